/*
 * Translates between machine-profile statements and server specs. kKinds maps each short kind name
 * to a class id string; HalIdOf and HalStatement turn a spec into text, and HalClassOf and
 * ParseHalStatement read it back. ParseVendorStatement only checks a vendor-library line and keeps
 * it as written.
 */
#include "sim/outside/Outsideprofile.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "platform/Lightinghal.h"
#include "sim/vendorlibs/Vendorcontrol.h"

namespace sim {

namespace {

// Empty parts between separators are kept ("a,,b" gives three parts), but a trailing separator
// adds none.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in{std::string(text)};
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Base 0 reads "0x10" as 16 and a leading zero as octal, so "010" is 8.
bool SmallNumber(const std::string& text, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v < 0 || v > max) return false;
    *value = v;
    return true;
}

constexpr std::pair<const char*, const char*> kKinds[] = {
    {"memory", platform::kHalMemoryV2Class}, {"ssd", platform::kHalSsdClass},
    {"ssd.alt", platform::kHalSsdAltClass},  {"ssd.v1", platform::kHalSsdV1Class},
    {"exthdd", platform::kHalExtHddClass},   {"mousepad", platform::kHalMousePadClass},
};

}  // namespace

std::string HalIdOf(const platform::Guid& clsid) {
    for (const auto& [name, id] : kKinds)
        if (*platform::ParseGuid(id) == clsid) return name;
    std::string text = platform::GuidText(clsid);
    // An unknown class id becomes its GuidText with the first and last characters cut off.
    return text.substr(1, text.size() - 2);
}

std::string HalStatement(const HalServerSpec& spec) {
    std::string kind = HalIdOf(spec.clsid);
    // Only the class-id form holds a '-', so only it is wrapped in braces, which is the form
    // HalClassOf needs to read it back.
    if (kind.find('-') != std::string::npos) kind = "{" + kind + "}";
    std::string leds;
    // Two devices of 8 and 0 LEDs give "ssd leds=8,0"; a server with no devices gives "leds=none".
    for (const HalDeviceSpec& device : spec.devices) leds += (leds.empty() ? "" : ",") + std::to_string(device.leds);
    return kind + " leds=" + (leds.empty() ? "none" : leds);
}

bool HalClassOf(std::string_view kind, platform::Guid* clsid) {
    for (const auto& [name, id] : kKinds)
        if (kind == name) return (*clsid = *platform::ParseGuid(id)), true;
    if (!kind.starts_with("{")) return false;
    std::optional<platform::Guid> parsed = platform::ParseGuid(kind);
    if (parsed) *clsid = *parsed;
    return parsed.has_value();
}

bool ParseHalStatement(std::string_view value, HalServerSpec* spec, std::string* problem) {
    std::vector<std::string> words;
    for (const std::string& word : Split(value, ' '))
        if (!word.empty()) words.push_back(word);
    if (words.empty() || !HalClassOf(words[0], &spec->clsid)) {
        *problem = "expected 'hal = memory|ssd|ssd.alt|ssd.v1|exthdd|mousepad|{CLASS-ID} [leds=N,...]'";
        return false;
    }
    // Without a leds attribute the server has one device with the default LED count of
    // HalDeviceSpec.
    spec->devices = {HalDeviceSpec{}};
    for (size_t i = 1; i < words.size(); ++i) {
        if (!words[i].starts_with("leds=")) {
            *problem = "unknown attribute '" + words[i] + "'";
            return false;
        }
        std::string list = words[i].substr(5);
        // Each leds attribute replaces the list, so the last one wins, and "none" leaves no
        // devices.
        spec->devices.clear();
        if (list == "none") continue;
        for (const std::string& item : Split(list, ',')) {
            long leds = 0;
            if (!SmallNumber(item, 1024, &leds)) {
                *problem = "bad LED count '" + item + "' (0 to 1024)";
                return false;
            }
            HalDeviceSpec device;
            device.leds = static_cast<int>(leds);
            spec->devices.push_back(device);
        }
    }
    return true;
}

bool ParseVendorStatement(std::string_view value, std::string* line, std::string* problem) {
    std::vector<std::string> words;
    for (const std::string& word : Split(value, ' '))
        if (!word.empty()) words.push_back(word);
    const auto known = [](const std::string& file) {
        return std::find(std::begin(kVendorFiles), std::end(kVendorFiles), file) != std::end(kVendorFiles);
    };
    if (words.empty() || !known(words[0])) {
        *problem = "expected 'vendorlib = MsIo32.dll|MsIo32_Galax.dll|MsIo32_UH.dll|Phison.dll|LedCtrl.dll ENTRY=VALUE ...'";
        return false;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        // Both sides of the first '=' must be nonempty: "x=" and "=1" fail, while "a=b=c" passes.
        if (eq == std::string::npos || eq == 0 || eq + 1 == words[i].size()) {
            *problem = "expected 'ENTRY=VALUE', not '" + words[i] + "'";
            return false;
        }
    }
    *line = std::string(value);
    return true;
}

}  // namespace sim
