/*
 * Turns a profile's model kind and attributes into a HidModel. A fixed table maps each kind name
 * to a factory, the attributes it takes and its input report length. MakeHidModel finds the row
 * and calls its factory, which parses attribute text into numbers and reports a bad value through
 * `error`. HidModelTakes and HidModelReportSize answer from the same row.
 */
#include "sim/usb/Hidmodels.h"

#include <charconv>
#include <functional>
#include <utility>
#include <vector>

#include "sim/Profilenumber.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Compactacontroller.h"
#include "sim/usb/Headercontroller.h"

namespace sim {

namespace {

using Attributes = std::map<std::string, std::string>;

bool Number(std::string_view text, unsigned max, uint8_t* value) {
    uint64_t v = 0;
    if (!ProfileNumber(text, max, &v)) return false;
    *value = static_cast<uint8_t>(v);
    return true;
}

// "N,N,..." with exactly `count` numbers up to `max`.
template <size_t N>
bool NumberList(std::string_view text, unsigned max, std::array<uint8_t, N>* values) {
    for (size_t i = 0; i < N; ++i) {
        const size_t comma = text.find(',');
        // A comma must follow every number but the last: with N=3, "1,2" fails at the second
        // number and "1,2,3,4" fails at the third. Values before a failure may already be stored.
        if ((comma == std::string_view::npos) != (i + 1 == N)) return false;
        if (!Number(text.substr(0, comma), max, &(*values)[i])) return false;
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    return true;
}

const std::string* Find(const Attributes& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
}

// board: active=MASK leds=N,N,N,N,N,N,N,N
std::shared_ptr<HidModel> MakeBoard(const Attributes& attributes, std::string* error) {
    // Defaults stay when an attribute is absent; a missing attribute is not an error.
    uint8_t active = 0xFF;
    std::array<uint8_t, 8> leds = {0, 0, 80, 80, 0, 0, 0, 0};
    if (const std::string* v = Find(attributes, "active"); v && !Number(*v, 0xFF, &active)) {
        *error = "active must be a mask from 0 to 0xFF";
        return nullptr;
    }
    if (const std::string* v = Find(attributes, "leds"); v && !NumberList(*v, 0xFF, &leds)) {
        *error = "leds must be eight counts from 0 to 255, separated by commas";
        return nullptr;
    }
    return std::make_shared<BoardLedController>(active, leds);
}

// header: leds=N (1 to 100)
std::shared_ptr<HidModel> MakeHeader(const Attributes& attributes, std::string* error) {
    HeaderLedSettings settings;
    // Zero is rejected on top of ProfileNumber's upper bound.
    if (const std::string* v = Find(attributes, "leds");
        v && (!Number(*v, 100, &settings.ledCount) || settings.ledCount == 0)) {
        *error = "leds must be a count from 1 to 100";
        return nullptr;
    }
    return std::make_shared<HeaderLedController>(settings);
}

struct Kind {
    std::string_view name;
    std::function<std::shared_ptr<HidModel>(const Attributes&, std::string*)> make;
    std::vector<std::string_view> attributes = {};
    size_t reportSize = 0;
};

// A reportSize of 0 means the bus's default; only usbheader sets its own. Rows without a list take
// no attributes.
const Kind kKinds[] = {
    {"echo", [](const Attributes&, std::string*) { return std::make_shared<HidEchoModel>(); }},
    {"silent", [](const Attributes&, std::string*) { return std::make_shared<HidSilentModel>(); }},
    {"usbled", MakeBoard, {"active", "leds"}},
    {"compacta", [](const Attributes&, std::string*) { return std::make_shared<CompactaController>(); }},
    {"usbheader", MakeHeader, {"leds"}, HeaderLedController::kInputReportSize},
};

const Kind* FindKind(std::string_view kind) {
    for (const Kind& k : kKinds)
        if (k.name == kind) return &k;
    return nullptr;
}

}  // namespace

// Any error text is dropped; with no attributes, each factory uses its defaults.
std::shared_ptr<HidModel> MakeHidModel(std::string_view kind) {
    std::string error;
    return MakeHidModel(kind, {}, &error);
}

std::shared_ptr<HidModel> MakeHidModel(std::string_view kind, const Attributes& attributes, std::string* error) {
    std::string ignored;
    // A null `error` is redirected to a local, so factories can always write to it.
    if (!error) error = &ignored;
    const Kind* k = FindKind(kind);
    if (!k) {
        *error = "unknown HID device model '" + std::string(kind) + "'";
        return nullptr;
    }
    return k->make(attributes, error);
}

bool HidModelTakes(std::string_view kind, std::string_view attribute) {
    const Kind* k = FindKind(kind);
    if (!k) return false;
    for (std::string_view a : k->attributes)
        if (a == attribute) return true;
    return false;
}

size_t HidModelReportSize(std::string_view kind) {
    const Kind* k = FindKind(kind);
    return k ? k->reportSize : 0;
}

}  // namespace sim
