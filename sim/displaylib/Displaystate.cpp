/*
 * Simulates a display library whose state comes from a text description. The description is parsed
 * into cards, adapters, overdrive settings, forced results and I2C device placements, then swapped
 * into the singleton under lock_. Each exported entry becomes a DisplayState method that checks
 * its context and adapter, consults any forced result, acts on that state and appends a
 * DisplayCall to a bounded journal. Most adapter entries go through AdapterCall, which fixes that
 * order of checks before running the entry's own body. A Flight object, registered outside lock_,
 * notes calls that overlap on one context, and control methods such as Attach, SetI2cFault,
 * HoldLine and SetResult let a host change devices and failures between calls.
 */
#include "sim/displaylib/Displaystate.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "sim/vga/Vgacards.h"

namespace sim {

namespace {

using namespace platform;

// Enough for any test and for hours of a running program's traffic.
constexpr size_t kJournalLimit = 1 << 16;

// Collects everything one description yields, so Load can reject a bad line before any of it
// reaches the live state. Adapters refer to cards by their position in cards.
struct Parsed {
    std::vector<DisplayCard> cards;
    std::vector<DisplayAdapter> adapters;
    std::map<std::string, ForcedResult> forced;
    std::vector<McuPlacement> mcus;  // LED microcontrollers on the cards' lines
};

// Splits a line into words; double quotes keep spaces inside a word.
bool Words(const std::string& line, std::vector<std::string>* words, std::string* error) {
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        // A quote toggles quoting and marks a word as started. So "" alone yields an empty word,
        // and a"b c"d yields the single word ab cd.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord) words->push_back(word);
            word.clear();
            inWord = false;
        } else if (!quoted && c == '#') {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote fails the line instead of swallowing the rest of it into one word.
    if (quoted) {
        *error = "unterminated quote";
        return false;
    }
    if (inWord) words->push_back(word);
    return true;
}

bool Number(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets strtoll take 0x hex, a leading 0 as octal (so 010 reads as 8) and plain decimal.
    // errno catches out-of-range values, and the end checks reject an empty parse and any trailing
    // text such as 12kb.
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = parsed;
    return true;
}

bool NumberIn(const std::string& text, int64_t low, int64_t high, int64_t* value) {
    // Both bounds are inclusive, and a value that parses but lies outside them fails just like
    // text that does not parse.
    return Number(text, value) && *value >= low && *value <= high;
}

// "BB:DD.F", hexadecimal.
bool PciLocation(const std::string& text, DisplayCard* card) {
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    // sscanf returns 3 only when the text ends right after the function number; any trailing
    // character is taken by %c and makes the count 4. Example: 0a:1f.7 gives bus 10, device 31,
    // function 7.
    if (std::sscanf(text.c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3) return false;
    // The limits follow the widths of the PCI fields: 8-bit bus, 5-bit device, 3-bit function.
    if (bus > 0xFF || device > 0x1F || function > 7) return false;
    card->bus = static_cast<uint8_t>(bus);
    card->device = static_cast<uint8_t>(device);
    card->function = static_cast<uint8_t>(function);
    return true;
}

bool CardOption(const std::string& key, const std::string& value, DisplayCard* card) {
    int64_t n = 0;
    // Returns false for an unknown key or a bad value. A numeric key whose value fails its range
    // falls through the remaining checks and ends at the final false.
    if (key == "pci") return PciLocation(value, card);
    if (key == "vendor" && NumberIn(value, 0, 0xFFFF, &n)) return card->vendorId = static_cast<uint16_t>(n), true;
    if (key == "device" && NumberIn(value, 0, 0xFFFF, &n)) return card->deviceId = static_cast<uint16_t>(n), true;
    if (key == "subsystem" && NumberIn(value, 0, 0xFFFFFFFFll, &n))
        return card->subsystem = static_cast<uint32_t>(n), true;
    if (key == "od" && NumberIn(value, 0, 99, &n)) return card->overdrive = static_cast<int>(n), true;
    if (key == "memory" && NumberIn(value, 0, INT64_MAX, &n)) return card->memorySize = n, true;
    if (key == "bandwidth" && NumberIn(value, 0, INT64_MAX, &n)) return card->memoryBandwidth = n, true;
    if (key == "vram" && NumberIn(value, 0, INT32_MAX, &n)) return card->vramMb = static_cast<int>(n), true;
    // Texts go into 256-byte fields that keep a terminating zero.
    if (value.size() >= kAdlTextSize) return false;
    if (key == "name") return card->name = value, true;
    if (key == "udid") return card->udid = value, true;
    if (key == "memtype") return card->memoryType = value, true;
    if (key == "bios.part") return card->biosPart = value, true;
    if (key == "bios.version") return card->biosVersion = value, true;
    if (key == "bios.date") return card->biosDate = value, true;
    return false;
}

// "A<sep>B<sep>...": each part a number of the int range.
bool Ints(const std::string& text, char separator, std::vector<int>* values) {
    // Splits on every separator, so empty parts fail: 1::2, a trailing separator and an empty text
    // are all rejected. Example: 10:20:5 with ':' gives {10, 20, 5}.
    values->clear();
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        int64_t n = 0;
        if (!NumberIn(text.substr(start, end == std::string::npos ? std::string::npos : end - start), INT32_MIN,
                      INT32_MAX, &n))
            return false;
        values->push_back(static_cast<int>(n));
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// "MIN:MAX", or with `withDefault` "MIN:MAX:DEFAULT".
bool RangeOption(const std::string& text, bool withDefault, Od7Range* range) {
    std::vector<int> parts;
    // The count must match exactly and min may not exceed max. Example: 50:150:100 with
    // withDefault gives min 50, max 150, default 100, while 150:50 is refused.
    if (!Ints(text, ':', &parts) || parts.size() != (withDefault ? 3u : 2u) || parts[0] > parts[1]) return false;
    range->min = parts[0];
    range->max = parts[1];
    if (withDefault) range->defaultValue = parts[2];
    return true;
}

// "CLOCK:VDDC,...".
bool LevelsOption(const std::string& text, std::vector<Od7Level>* levels) {
    levels->clear();
    // An empty value is allowed and gives an empty curve. Any other value must be comma-separated
    // CLOCK:VDDC pairs, for example 300:800,600:900.
    if (text.empty()) return true;
    size_t start = 0;
    while (true) {
        size_t end = text.find(',', start);
        std::vector<int> parts;
        if (!Ints(text.substr(start, end == std::string::npos ? std::string::npos : end - start), ':', &parts) ||
            parts.size() != 2)
            return false;
        // Only clock and vddc come from the text; the level's other fields keep the defaults of
        // Od7Level.
        levels->push_back(Od7Level{parts[0], parts[1]});
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool Od7Option(const std::string& key, const std::string& value, Od7State* od7) {
    int64_t n = 0;
    std::vector<int> list;
    // Each key overwrites its field, so a key repeated on the line keeps its last value. A key
    // matching no branch, or a number out of range, returns false.
    if (key == "levels" && NumberIn(value, 0, 64, &n)) return od7->maxLevels = static_cast<int>(n), true;
    if (key == "sclk") return LevelsOption(value, &od7->defaultSclk);
    if (key == "mclk") return LevelsOption(value, &od7->defaultMclk);
    if (key == "sclk.range") return RangeOption(value, false, &od7->sclkRange);
    if (key == "mclk.range") return RangeOption(value, false, &od7->mclkRange);
    if (key == "vddc.range") return RangeOption(value, false, &od7->vddcRange);
    if (key == "power") return RangeOption(value, true, &od7->power);
    if (key == "temperature") return RangeOption(value, true, &od7->powerTuneTemperature);
    if (key == "fan.temperature") return RangeOption(value, true, &od7->fanTemperature);
    if (key == "fan.speed") return RangeOption(value, true, &od7->fanSpeed);
    // fan lists the readings that OdnFanControlGet reports in turn, one per call.
    if (key == "fan") return Ints(value, ',', &od7->fanReadings);
    if (key == "thermal") {
        od7->controllers.clear();
        if (value.empty()) return true;
        std::string::size_type start = 0;
        while (true) {
            size_t end = value.find(',', start);
            std::string part = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
            Od7Controller controller;
            // Each thermal part is x, for a controller whose lookups fail, or a thermal domain
            // number. Example: 1,x,1 gives three controllers, the second failing.
            if (part == "x")
                controller.fails = true;
            else if (NumberIn(part, 0, INT32_MAX, &n))
                controller.domain = static_cast<int>(n);
            else
                return false;
            od7->controllers.push_back(controller);
            if (end == std::string::npos) return true;
            start = end + 1;
        }
    }
    // thermal.more is the domain Od5ThermalDevicesEnum reports for controller indices past the
    // thermal list.
    if (key == "thermal.more" && NumberIn(value, 0, INT32_MAX, &n))
        return od7->moreControllers = static_cast<int>(n), true;
    if (key == "temp" && NumberIn(value, INT32_MIN, INT32_MAX, &n)) return od7->temperature = static_cast<int>(n), true;
    if (key == "activity" && NumberIn(value, 0, 100, &n)) return od7->activity = static_cast<int>(n), true;
    return false;
}

// Options of an od8 statement, applied after the feature count: settings, then current values.
struct Od8Options {
    // Kept as id/value pairs, so their position on the line relative to features= does not matter.
    // ParseLine checks each id against the final feature count.
    std::vector<std::pair<int, Od8Feature>> settings;
    std::vector<std::pair<int, int>> current;
};

bool Od8Option(const std::string& key, const std::string& value, Od8State* od8, Od8Options* later) {
    int64_t n = 0;
    std::vector<int> parts;
    if (key == "caps" && NumberIn(value, 0, 0xFFFFFFFFll, &n)) return od8->capabilities = static_cast<int>(n), true;
    // features resets the list to the built-in defaults, then truncates it or pads it with {0,
    // 100, 0} entries to n. A second features= on the line therefore starts over.
    if (key == "features" && NumberIn(value, 0, 64, &n)) {
        od8->features = DefaultOd8Features();
        od8->features.resize(static_cast<size_t>(n), Od8Feature{0, 100, 0});
        return true;
    }
    // setting takes ID:MIN:MAX:DEFAULT. Negative ids are refused here, and ids past the feature
    // count are refused in ParseLine.
    if (key == "setting" && Ints(value, ':', &parts) && parts.size() == 4 && parts[0] >= 0) {
        later->settings.push_back({parts[0], Od8Feature{parts[1], parts[2], parts[3]}});
        return true;
    }
    if (key == "current" && Ints(value, ':', &parts) && parts.size() == 2 && parts[0] >= 0) {
        later->current.push_back({parts[0], parts[1]});
        return true;
    }
    // sensor takes TYPE:VALUE with TYPE below ADL_PMLOG_MAX_SENSORS; a repeated TYPE keeps its
    // last value.
    if (key == "sensor" && Ints(value, ':', &parts) && parts.size() == 2 && parts[0] >= 0 &&
        static_cast<size_t>(parts[0]) < ADL_PMLOG_MAX_SENSORS) {
        od8->sensors[parts[0]] = parts[1];
        return true;
    }
    return false;
}

bool ParseLine(const std::vector<std::string>& words, Parsed* out, std::string* error) {
    // words is never empty here, because Load skips blank and comment-only lines before calling.
    const std::string& kind = words[0];
    // option splits NAME=VALUE at the first '=', so a value may itself contain '='. A word without
    // '=' is not an option.
    auto option = [&](size_t i, std::string* key, std::string* value) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos) return false;
        *key = words[i].substr(0, eq);
        *value = words[i].substr(eq + 1);
        return true;
    };
    std::string key, value;
    if (kind == "card") {
        if (words.size() < 2) return *error = "card without a name", false;
        DisplayCard card;
        card.id = words[1];
        bool located = false;
        // Card ids must be unique, which lets every later statement find its card by id alone.
        for (const DisplayCard& other : out->cards)
            if (other.id == card.id) return *error = "card " + card.id + " given twice", false;
        for (size_t i = 2; i < words.size(); ++i) {
            if (!option(i, &key, &value) || !CardOption(key, value, &card))
                return *error = "bad card option '" + words[i] + "'", false;
            // pci is the only required option; it may appear more than once, and the last one
            // wins.
            located = located || key == "pci";
        }
        if (!located) return *error = "card " + card.id + " has no pci location", false;
        out->cards.push_back(card);
        return true;
    }
    if (kind == "adapter") {
        if (words.size() < 2) return *error = "adapter without a card", false;
        DisplayAdapter adapter;
        bool found = false;
        // adapter.card is the card's position in cards, and the adapter starts with the card's od
        // value, which its own od option may replace. Several adapters may name one card and then
        // share that card's state.
        for (size_t c = 0; c < out->cards.size(); ++c) {
            if (out->cards[c].id != words[1]) continue;
            adapter.card = c;
            adapter.overdrive = out->cards[c].overdrive;
            found = true;
        }
        if (!found) return *error = "adapter on unknown card " + words[1], false;
        for (size_t i = 2; i < words.size(); ++i) {
            int64_t n = 0;
            if (!option(i, &key, &value)) return *error = "bad adapter option '" + words[i] + "'", false;
            // caps sets the code ADL2_Overdrive_Caps returns for this adapter; any code other than
            // ADL_OK leaves that entry's outputs unwritten.
            if (key == "od" && NumberIn(value, 0, 99, &n))
                adapter.overdrive = static_cast<int>(n);
            else if (key == "caps" && NumberIn(value, INT32_MIN, INT32_MAX, &n))
                adapter.capsResult = static_cast<int>(n);
            else
                return *error = "bad adapter option '" + words[i] + "'", false;
        }
        // Adapters keep the order of their statements, and that order is the index callers pass.
        out->adapters.push_back(adapter);
        return true;
    }
    // od7 and od8 must follow the card statement they name, and each replaces any earlier od7 or
    // od8 state of that card as a whole.
    if (kind == "od7" || kind == "od8") {
        if (words.size() < 2) return *error = kind + " without a card", false;
        DisplayCard* card = nullptr;
        for (DisplayCard& candidate : out->cards)
            if (candidate.id == words[1]) card = &candidate;
        if (card == nullptr) return *error = kind + " on unknown card " + words[1], false;
        if (kind == "od7") {
            Od7State od7;
            for (size_t i = 2; i < words.size(); ++i)
                if (!option(i, &key, &value) || !Od7Option(key, value, &od7))
                    return *error = "bad od7 option '" + words[i] + "'", false;
            // The current curves and limits start equal to the configured defaults, so a freshly
            // loaded card reads as if nothing had been set.
            od7.sclk = od7.defaultSclk;
            od7.mclk = od7.defaultMclk;
            od7.tdpLimit = od7.power.defaultValue;
            od7.maxTemperature = od7.powerTuneTemperature.defaultValue;
            od7.fanTargetTemperature = od7.fanTemperature.defaultValue;
            card->od7 = od7;
            return true;
        }
        Od8State od8;
        // Sensors are emptied so that only the listed ones exist; if none was listed, the defaults
        // of a fresh Od8State are put back.
        od8.sensors.clear();
        Od8Options later;
        bool sensors = false;
        for (size_t i = 2; i < words.size(); ++i) {
            if (!option(i, &key, &value) || !Od8Option(key, value, &od8, &later))
                return *error = "bad od8 option '" + words[i] + "'", false;
            sensors = sensors || key == "sensor";
        }
        if (!sensors) od8.sensors = Od8State{}.sensors;
        // Settings go in first because od8.current is then rebuilt by Od8Defaults from the final
        // feature list. Only after that do current options overwrite single entries.
        for (const auto& [id, feature] : later.settings) {
            if (static_cast<size_t>(id) >= od8.features.size())
                return *error = "od8 setting " + std::to_string(id) + " past the feature count", false;
            od8.features[static_cast<size_t>(id)] = feature;
        }
        od8.current = Od8Defaults(od8.features);
        for (const auto& [id, current] : later.current) {
            if (static_cast<size_t>(id) >= od8.current.size())
                return *error = "od8 current " + std::to_string(id) + " past the feature count", false;
            od8.current[static_cast<size_t>(id)] = current;
        }
        card->od8 = od8;
        return true;
    }
    if (kind == "result") {
        // times defaults to -1, which TakeForced never counts down, so a result without times=N
        // stays in force until cleared. When given, times must be at least 1. Example: result
        // ADL2_Adapter_MemoryInfo_Get -1 times=2 forces code -1 on the next two calls.
        int64_t code = 0, times = -1;
        if (words.size() < 3 || !NumberIn(words[2], INT32_MIN, INT32_MAX, &code))
            return *error = "result needs an entry and a code", false;
        for (size_t i = 3; i < words.size(); ++i)
            if (!option(i, &key, &value) || key != "times" || !NumberIn(value, 1, INT32_MAX, &times))
                return *error = "bad result option '" + words[i] + "'", false;
        // A later result for the same entry replaces the earlier one.
        out->forced[words[1]] = {static_cast<int>(code), static_cast<int>(times)};
        return true;
    }
    if (kind == "mcu") {
        const DisplayCard* card = nullptr;
        for (const DisplayCard& candidate : out->cards)
            if (words.size() > 1 && candidate.id == words[1]) card = &candidate;
        if (card == nullptr) return *error = "mcu on unknown card " + (words.size() > 1 ? words[1] : ""), false;
        McuPlacement placement;
        // The card's overdrive is handed to ParseMcuStatement along with the words; it either
        // fills placement or sets error.
        if (!ParseMcuStatement(words, card->overdrive, &placement, error)) return false;
        out->mcus.push_back(std::move(placement));
        return true;
    }
    return *error = "unknown statement '" + kind + "'", false;
}

// Zeroes the whole field first and copies at most kAdlTextSize - 1 bytes, so the text always ends
// in a zero and longer text is cut.
void CopyText(char* field, const std::string& text) {
    std::memset(field, 0, kAdlTextSize);
    std::memcpy(field, text.data(), std::min(text.size(), kAdlTextSize - 1));
}

}  // namespace

// Every exported entry and TalvSimDisplayControl reach the state through here. The function-local
// static is built on the first call, with thread-safe initialisation, so that first call also
// reads the description file.
DisplayState& DisplayState::Instance() {
    // Lives as long as the library stays loaded.
    static DisplayState state;
    return state;
}

DisplayState::DisplayState() {
    // Without the variable, or with it empty, the state stays empty: no cards and no adapters, so
    // NumberOfAdaptersGet reports 0.
    const char* path = std::getenv(kDisplayDescriptionVariable);
    if (path == nullptr || *path == '\0') return;
    std::string error;
    // A bad file is reported on stderr and leaves the state empty; construction itself does not
    // fail.
    if (!LoadFile(path, &error))
        std::fprintf(stderr, "simulated display library: %s: %s\n", path, error.c_str());
}

bool DisplayState::Load(const std::string& description, std::string* error) {
    Parsed parsed;
    std::istringstream in(description);
    std::string line, message;
    for (int number = 1; std::getline(in, line); ++number) {
        std::vector<std::string> words;
        if (!Words(line, &words, &message) || (!words.empty() && !ParseLine(words, &parsed, &message))) {
            if (error) *error = "line " + std::to_string(number) + ": " + message;
            return false;
        }
    }
    // The swap happens in one locked step, so a concurrent call sees either the old description or
    // the new one. Forced results are replaced by the description's, and device slots, held lines
    // and the journal are dropped. Live contexts survive the reload.
    std::lock_guard<std::mutex> guard(lock_);
    cards_ = std::move(parsed.cards);
    adapters_ = std::move(parsed.adapters);
    forced_ = std::move(parsed.forced);
    lines_.clear();
    heldLines_.clear();
    journal_.clear();
    // Each mcu placement is keyed by card position, I2C line and address; a later placement at the
    // same address replaces an earlier one.
    for (McuPlacement& mcu : parsed.mcus)
        for (size_t c = 0; c < cards_.size(); ++c)
            if (cards_[c].id == mcu.card)
                lines_[c][mcu.line][mcu.address] = DeviceSlot{std::move(mcu.device), I2cFault::None, 0};
    return true;
}

bool DisplayState::LoadFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return Load(text.str(), error);
}

// Callers must already hold lock_. Returns nullptr for an unknown card, line or address. The
// pointer stays valid until the slot is erased or a Load clears lines_.
DeviceSlot* DisplayState::FindSlot(const std::string& card, int line, uint8_t address) {
    for (size_t c = 0; c < cards_.size(); ++c) {
        if (cards_[c].id != card) continue;
        auto lineIt = lines_[c].find(line);
        if (lineIt == lines_[c].end()) return nullptr;
        auto slot = lineIt->second.find(address);
        return slot == lineIt->second.end() ? nullptr : &slot->second;
    }
    return nullptr;
}

bool DisplayState::Attach(const std::string& card, int line, uint8_t address, std::shared_ptr<I2cDevice> device) {
    // The line must lie in the same ADL I2C range that WriteAndReadI2C enforces. A new device
    // replaces whatever was attached at that address, and its fault starts as None.
    if (!device || line < ADL_DL_I2C_LINE_FIRST || line > ADL_DL_I2C_LINE_LAST) return false;
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t c = 0; c < cards_.size(); ++c) {
        if (cards_[c].id != card) continue;
        lines_[c][line][address] = DeviceSlot{std::move(device), I2cFault::None, 0};
        return true;
    }
    return false;
}

bool DisplayState::Detach(const std::string& card, int line, uint8_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t c = 0; c < cards_.size(); ++c)
        if (cards_[c].id == card) return lines_[c][line].erase(address) == 1;
    return false;
}

bool DisplayState::SetI2cFault(const std::string& card, int line, uint8_t address, I2cFault fault, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    DeviceSlot* slot = FindSlot(card, line, address);
    if (slot == nullptr) return false;
    // faultCount is read only under I2cFault::Late, where it is the number of transfers still to
    // fail.
    slot->fault = fault;
    slot->faultCount = count;
    return true;
}

// A held line fails every transfer on it with ADL_ERR, even to addresses with a device. Holding is
// per card, is unaffected by Attach and Detach, and lasts until released, ClearFaults or Load.
bool DisplayState::HoldLine(const std::string& card, int line, bool held) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t c = 0; c < cards_.size(); ++c) {
        if (cards_[c].id != card) continue;
        if (held)
            heldLines_[c].insert(line);
        else
            heldLines_[c].erase(line);
        return true;
    }
    return false;
}

void DisplayState::SetResult(const std::string& entry, int code, int times) {
    std::lock_guard<std::mutex> guard(lock_);
    forced_[entry] = {code, times};
}

// Drops forced results and held lines and sets every slot's fault back to None; attached devices
// and the journal stay.
void DisplayState::ClearFaults() {
    std::lock_guard<std::mutex> guard(lock_);
    forced_.clear();
    heldLines_.clear();
    for (auto& [card, lines] : lines_)
        for (auto& [line, slots] : lines)
            for (auto& [address, slot] : slots) slot.fault = I2cFault::None;
}

// Returns a copy, so the caller can read it while further calls append to the live journal.
std::vector<DisplayCall> DisplayState::Journal() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {journal_.begin(), journal_.end()};
}

void DisplayState::ClearJournal() {
    std::lock_guard<std::mutex> guard(lock_);
    journal_.clear();
}

int DisplayState::LiveContexts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(contexts_.size());
}

// Guarded by flightLock_ rather than lock_, because Flight updates these before lock_ is taken and
// after it is released.
std::vector<std::string> DisplayState::Overlaps() const {
    std::lock_guard<std::mutex> guard(flightLock_);
    return overlaps_;
}

void DisplayState::ClearOverlaps() {
    std::lock_guard<std::mutex> guard(flightLock_);
    overlaps_.clear();
}

int DisplayState::CallsInFlight() const {
    std::lock_guard<std::mutex> guard(flightLock_);
    return callsInFlight_;
}

// Registration happens before the calling method takes lock_ and lasts until after it releases it.
// So a call arriving on a context while another is inside sees it here, even though lock_
// serializes their bodies. The note names the alphabetically first running entry, as in
// ADL2_Adapter_MemoryInfo_Get during ADL2_Display_WriteAndReadI2C.
DisplayState::Flight::Flight(DisplayState& state, AdlContextHandle context, const char* entry)
    : state_(state), context_(context), entry_(entry) {
    std::lock_guard<std::mutex> guard(state_.flightLock_);
    std::multiset<std::string>& running = state_.inFlight_[context_];
    // The overlap list is capped at kJournalLimit entries; later overlaps still enter inFlight_
    // but are no longer recorded.
    if (!running.empty() && state_.overlaps_.size() < kJournalLimit)
        state_.overlaps_.push_back(std::string(entry_) + " during " + *running.begin());
    running.insert(entry_);
    ++state_.callsInFlight_;
}

// Runs after the method's lock guard, which is declared later and so destroyed first. find then
// erase removes one copy only, so the same entry running twice on a context unwinds once per call.
// An emptied context is removed from the map.
DisplayState::Flight::~Flight() {
    std::lock_guard<std::mutex> guard(state_.flightLock_);
    std::multiset<std::string>& running = state_.inFlight_[context_];
    running.erase(running.find(entry_));
    if (running.empty()) state_.inFlight_.erase(context_);
    --state_.callsInFlight_;
}

// Chooses the family from the entry name alone. An ADL2_Overdrive8_ entry on an adapter with
// overdrive 7 gets ADL_ERR_NOT_SUPPORTED, as does an ADL2_OverdriveN_ entry on overdrive 8.
// Entries of neither family always pass.
int DisplayState::CheckOverdrive(const char* entry, const DisplayAdapter& adapter) {
    std::string_view name(entry);
    bool overdrive8 = name.starts_with("ADL2_Overdrive8_") || name.starts_with("ADL2_New_QueryPMLogData");
    bool overdrive7 = name.starts_with("ADL2_OverdriveN_") || name.starts_with("ADL2_Overdrive5_") ||
                      name.starts_with("ADL2_Overdrive6_");
    if (overdrive8 && adapter.overdrive != 8) return ADL_ERR_NOT_SUPPORTED;
    if (overdrive7 && adapter.overdrive == 8) return ADL_ERR_NOT_SUPPORTED;
    return ADL_OK;
}

// Caller holds lock_, and *code is written only on a hit. A positive times counts down, and the
// entry is removed when it reaches 0; zero or negative counts are never decremented. Example:
// times 2 forces the next two calls, and the third runs normally.
bool DisplayState::TakeForced(const std::string& entry, int* code) {
    auto it = forced_.find(entry);
    if (it == forced_.end()) return false;
    *code = it->second.code;
    if (it->second.times > 0 && --it->second.times == 0) forced_.erase(it);
    return true;
}

bool DisplayState::IsContext(AdlContextHandle context) const { return contexts_.count(context) == 1; }

// The context is checked before the index, so an unknown context reports ADL_ERR_NOT_INIT even
// with a bad index.
int DisplayState::CheckAdapter(AdlContextHandle context, int index) const {
    if (!IsContext(context)) return ADL_ERR_NOT_INIT;
    if (index < 0 || static_cast<size_t>(index) >= adapters_.size()) return ADL_ERR_INVALID_ADL_IDX;
    return ADL_OK;
}

// The result is read before the move. Once the journal holds kJournalLimit calls, the oldest is
// dropped for each new one, so it keeps the most recent 65536.
int DisplayState::Record(DisplayCall call) {
    int result = call.result;
    if (journal_.size() >= kJournalLimit) journal_.pop_front();
    journal_.push_back(std::move(call));
    return result;
}

// A udid option wins; otherwise the id is built from the PCI fields in hexadecimal. Example:
// vendor 0x1234, device 0x5678, subsystem 0 at 03:00.1 gives
// PCI_VEN_1234&DEV_5678&SUBSYS_00000000&REV_00_03&00&1.
std::string DisplayState::Udid(const DisplayCard& card) const {
    if (!card.udid.empty()) return card.udid;
    char text[96];
    std::snprintf(text, sizeof text, "PCI_VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_00_%02X&%02X&%X", card.vendorId,
                  card.deviceId, card.subsystem, card.bus, card.device, card.function);
    return text;
}

// The call is journaled even though nothing is done, so the journal shows which unsupported
// entries a program reached.
int DisplayState::Unsupported(const char* entry) {
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{entry, -1, ADL_ERR_NOT_SUPPORTED, {}, {}};
    TakeForced(entry, &call.result);
    return Record(std::move(call));
}

int DisplayState::MainControlCreate(AdlMallocCallback callback, int connectedOnly, AdlContextHandle* context) {
    std::lock_guard<std::mutex> guard(lock_);
    // There is no Flight here because no context exists yet. The journal records whether a
    // callback was given, and connectedOnly, which has no other effect.
    DisplayCall call{"ADL2_Main_Control_Create", -1, ADL_OK, {callback != nullptr ? 1 : 0, connectedOnly}, {}};
    // A forced result returns before a handle is made, so *context is not written.
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    if (context == nullptr) {
        call.result = ADL_ERR_NULL_POINTER;
    } else if (callback == nullptr) {
        call.result = ADL_ERR_INVALID_CALLBACK;
    } else {
        // A context is an opaque token, never dereferenced; this library keeps nothing per context.
        *context = reinterpret_cast<AdlContextHandle>(static_cast<uintptr_t>(0xC0DE0000u + 16u * ++contextSerial_));
        // The callback is kept per handle; the Overdrive8 X2 getters allocate the lists they
        // return through it.
        contexts_[*context] = callback;
    }
    return Record(std::move(call));
}

int DisplayState::MainControlDestroy(AdlContextHandle context) {
    Flight flight(*this, context, "ADL2_Main_Control_Destroy");
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Main_Control_Destroy", -1, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    // Destroying an unknown or already destroyed handle reports ADL_ERR_NOT_INIT and changes
    // nothing.
    if (!IsContext(context)) {
        call.result = ADL_ERR_NOT_INIT;
    } else {
        contexts_.erase(context);
    }
    return Record(std::move(call));
}

int DisplayState::NumberOfAdaptersGet(AdlContextHandle context, int* count) {
    Flight flight(*this, context, "ADL2_Adapter_NumberOfAdapters_Get");
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Adapter_NumberOfAdapters_Get", -1, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    if (!IsContext(context))
        call.result = ADL_ERR_NOT_INIT;
    else if (count == nullptr)
        call.result = ADL_ERR_NULL_POINTER;
    else
        *count = static_cast<int>(adapters_.size());
    return Record(std::move(call));
}

int DisplayState::AdapterInfoGet(AdlContextHandle context, platform::AdapterInfo* info, int inputSize) {
    Flight flight(*this, context, "ADL2_Adapter_AdapterInfo_Get");
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Adapter_AdapterInfo_Get", -1, ADL_OK, {inputSize, 0}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    // needed is in bytes. Example: two adapters need 2 * kAdapterInfoSize, and a smaller inputSize
    // fails with ADL_ERR_INVALID_PARAM_SIZE, leaving the buffer untouched. With no adapters,
    // needed is 0 and any non-negative size succeeds.
    size_t needed = adapters_.size() * kAdapterInfoSize;
    if (!IsContext(context)) {
        call.result = ADL_ERR_NOT_INIT;
    } else if (info == nullptr) {
        call.result = ADL_ERR_NULL_POINTER;
    } else if (inputSize < 0 || static_cast<size_t>(inputSize) < needed) {
        call.result = ADL_ERR_INVALID_PARAM_SIZE;
    } else {
        const auto* bytes = reinterpret_cast<const uint8_t*>(info);
        bool zero = true;
        // args[1] records whether the first needed bytes arrived all zero; the scan stops at the
        // first non-zero byte.
        for (size_t i = 0; i < needed && zero; ++i) zero = bytes[i] == 0;
        call.args[1] = zero ? 1 : 0;
        for (size_t i = 0; i < adapters_.size(); ++i) {
            const DisplayCard& card = cards_[adapters_[i].card];
            platform::AdapterInfo& record = info[i];
            // Each record is zeroed before filling, so fields not set below read 0 and earlier
            // buffer contents do not show through.
            std::memset(static_cast<void*>(&record), 0, sizeof record);
            record.iSize = static_cast<int32_t>(kAdapterInfoSize);
            record.iAdapterIndex = static_cast<int32_t>(i);
            CopyText(record.strUDID, Udid(card));
            record.iBusNumber = card.bus;
            record.iDeviceNumber = card.device;
            record.iFunctionNumber = card.function;
            record.iVendorID = card.vendorId;
            CopyText(record.strAdapterName, card.name);
            // Display names count from 1 while adapter indices count from 0, so adapter 0 is named
            // \\.\DISPLAY1.
            CopyText(record.strDisplayName, "\\\\.\\DISPLAY" + std::to_string(i + 1));
            record.iPresent = 1;
            record.iExist = 1;
            // The driver path ends in the card id and adapter index, so two adapters on one card
            // still get different paths.
            CopyText(record.strDriverPath, "\\REGISTRY\\Machine\\System\\CurrentControlSet\\Control\\Video\\" +
                                               card.id + "\\" + std::to_string(i));
            CopyText(record.strPNPString, "PCI\\" + Udid(card));
            record.iOSDisplayIndex = static_cast<int32_t>(i);
        }
    }
    return Record(std::move(call));
}

int DisplayState::MemoryInfoGet(AdlContextHandle context, int index, platform::ADLMemoryInfo* info) {
    Flight flight(*this, context, "ADL2_Adapter_MemoryInfo_Get");
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Adapter_MemoryInfo_Get", index, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    // Checks run in a fixed order: forced result, context and index, then the output pointer. The
    // first failure is what is journaled and returned.
    call.result = CheckAdapter(context, index);
    if (call.result == ADL_OK && info == nullptr) call.result = ADL_ERR_NULL_POINTER;
    if (call.result == ADL_OK) {
        // The data comes from the card, so two adapters on one card report the same memory.
        const DisplayCard& card = cards_[adapters_[static_cast<size_t>(index)].card];
        info->iMemorySize = card.memorySize;
        CopyText(info->strMemoryType, card.memoryType);
        info->iMemoryBandwidth = card.memoryBandwidth;
    }
    return Record(std::move(call));
}

int DisplayState::BiosInfoGet(AdlContextHandle context, int index, platform::ADLBiosInfo* info) {
    Flight flight(*this, context, "ADL2_Adapter_VideoBiosInfo_Get");
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Adapter_VideoBiosInfo_Get", index, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    call.result = CheckAdapter(context, index);
    if (call.result == ADL_OK && info == nullptr) call.result = ADL_ERR_NULL_POINTER;
    if (call.result == ADL_OK) {
        const DisplayCard& card = cards_[adapters_[static_cast<size_t>(index)].card];
        // None of these texts can overflow, since CardOption refused values of kAdlTextSize bytes
        // or more.
        CopyText(info->strPartNumber, card.biosPart);
        CopyText(info->strVersion, card.biosVersion);
        CopyText(info->strDate, card.biosDate);
    }
    return Record(std::move(call));
}

int DisplayState::OverdriveCaps(AdlContextHandle context, int index, int* supported, int* enabled, int* version) {
    Flight flight(*this, context, "ADL2_Overdrive_Caps");
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Overdrive_Caps", index, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    call.result = CheckAdapter(context, index);
    if (call.result == ADL_OK && (supported == nullptr || enabled == nullptr || version == nullptr))
        call.result = ADL_ERR_NULL_POINTER;
    // The adapter's caps option replaces the result; if it is anything but ADL_OK, the outputs
    // stay as the caller left them.
    if (call.result == ADL_OK) call.result = adapters_[static_cast<size_t>(index)].capsResult;
    // The reported version is the adapter's overdrive value, the same one CheckOverdrive uses to
    // pick families.
    if (call.result == ADL_OK) {
        *supported = 1;
        *enabled = 1;
        *version = adapters_[static_cast<size_t>(index)].overdrive;
    }
    return Record(std::move(call));
}

// Caller holds lock_ and has validated the request, so the address and offset fit a byte and the
// length lies between 0 and kMaxI2cTransferSize. data receives what gets journaled: written bytes
// up front, and read bytes only when a read returns ADL_OK.
int DisplayState::I2cTransfer(const DisplayAdapter& adapter, ADLI2C& request, std::vector<uint8_t>* data) {
    // A held line fails before the address is looked up, and an address with no device fails too.
    if (heldLines_[adapter.card].count(request.iLine) == 1) return ADL_ERR;
    auto& slots = lines_[adapter.card][request.iLine];
    auto it = slots.find(static_cast<uint8_t>(request.iAddress));
    if (it == slots.end()) return ADL_ERR;  // nobody acknowledges the address
    DeviceSlot& slot = it->second;
    auto* bytes = reinterpret_cast<uint8_t*>(request.pcData);
    size_t length = static_cast<size_t>(request.iDataSize);
    bool read = request.iAction == ADL_DL_I2C_ACTIONREAD;
    // Written bytes are captured before fault handling, so even a failed write shows its payload
    // in the journal.
    if (!read) data->assign(bytes, bytes + length);

    switch (slot.fault) {
        case I2cFault::Silent:
            return ADL_ERR;
        case I2cFault::Late:
            // Example: faultCount 2 fails two transfers while counting down to 0, and the third
            // reaches the device; the fault itself stays Late.
            if (slot.faultCount > 0) {
                --slot.faultCount;
                return ADL_ERR;
            }
            break;
        // Reads get pseudo-random bytes from a linear congruential step, taking the top byte of
        // each state, and noise_ carries on across calls. Writes are swallowed. Both return ADL_OK
        // without reaching the device.
        case I2cFault::Garbage:
            if (read) {
                for (size_t i = 0; i < length; ++i) {
                    noise_ = noise_ * 1664525u + 1013904223u;
                    bytes[i] = static_cast<uint8_t>(noise_ >> 24);
                }
                data->assign(bytes, bytes + length);
            }
            return ADL_OK;
        case I2cFault::None:
            break;
    }
    uint8_t offset = static_cast<uint8_t>(request.iOffset);
    // The device decides acknowledgement; a refused read leaves no data in the journal.
    bool acknowledged = read ? slot.device->Read(offset, bytes, length) : slot.device->Write(offset, bytes, length);
    if (!acknowledged) return ADL_ERR;
    if (read) data->assign(bytes, bytes + length);
    return ADL_OK;
}

int DisplayState::WriteAndReadI2C(AdlContextHandle context, int index, ADLI2C* request) {
    Flight flight(*this, context, "ADL2_Display_WriteAndReadI2C");
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Display_WriteAndReadI2C", index, ADL_OK, {}, {}};
    // The request is journaled as given, before any check, and only when the pointer is non-null.
    if (request != nullptr)
        call.args = {request->iSize,   request->iLine,  request->iAddress, request->iOffset,
                     request->iAction, request->iSpeed, request->iDataSize};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    call.result = CheckAdapter(context, index);
    // A failed context or index check returns before the request is examined, so a null request
    // with a bad context reports the context error.
    if (call.result != ADL_OK) return Record(std::move(call));
    // A zero-length transfer may pass a null buffer. Line, action, length, address and offset
    // ranges are all checked here, because I2cTransfer relies on them.
    if (request == nullptr || (request->iDataSize > 0 && request->pcData == nullptr))
        call.result = ADL_ERR_NULL_POINTER;
    else if (request->iSize != kAdlI2cRecordSize)
        call.result = ADL_ERR_INVALID_PARAM_SIZE;
    else if (request->iLine < ADL_DL_I2C_LINE_FIRST || request->iLine > ADL_DL_I2C_LINE_LAST ||
             (request->iAction != ADL_DL_I2C_ACTIONREAD && request->iAction != ADL_DL_I2C_ACTIONWRITE) ||
             request->iDataSize < 0 || request->iDataSize > kMaxI2cTransferSize || request->iAddress < 0 || request->iAddress > 0xFF || request->iOffset < 0 ||
             request->iOffset > 0xFF)
        call.result = ADL_ERR_INVALID_PARAM;
    else
        call.result = I2cTransfer(adapters_[static_cast<size_t>(index)], *request, &call.data);
    return Record(std::move(call));
}

// Returns a copy taken under lock_, so a host can inspect the state while calls continue; false
// for an unknown card or a null state.
bool DisplayState::Overdrive7(const std::string& card, Od7State* state) const {
    std::lock_guard<std::mutex> guard(lock_);
    const DisplayCard* found = FindCard(card);
    if (found == nullptr || state == nullptr) return false;
    *state = found->od7;
    return true;
}

bool DisplayState::Overdrive8(const std::string& card, Od8State* state) const {
    std::lock_guard<std::mutex> guard(lock_);
    const DisplayCard* found = FindCard(card);
    if (found == nullptr || state == nullptr) return false;
    *state = found->od8;
    return true;
}

// Caller holds lock_; the pointer is valid until the next Load replaces cards_.
const DisplayCard* DisplayState::FindCard(const std::string& id) const {
    for (const DisplayCard& card : cards_)
        if (card.id == id) return &card;
    return nullptr;
}

// Shared path of the adapter entries. It registers the flight, takes lock_ and journals args under
// entry; a forced result, the context and index check and the overdrive family check can each end
// the call before body runs. body gets the adapter's card, mutable and still under lock_, so
// adapters on one card share what it changes. Its return value becomes the journaled result.
template <class Body>
int DisplayState::AdapterCall(const char* entry, AdlContextHandle context, int index, std::vector<int64_t> args,
                              Body body) {
    Flight flight(*this, context, entry);
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{entry, index, ADL_OK, std::move(args), {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    call.result = CheckAdapter(context, index);
    if (call.result == ADL_OK) call.result = CheckOverdrive(entry, adapters_[static_cast<size_t>(index)]);
    if (call.result == ADL_OK) call.result = body(cards_[adapters_[static_cast<size_t>(index)].card], call);
    return Record(std::move(call));
}

namespace {

// Copies min, max and default, with 0 in the first position and 1 in the fourth.
ADLODNParameterRange OdnRange(const Od7Range& range) { return {0, range.min, range.max, 1, range.defaultValue}; }

// The level shown at a position of a curve; past its end a level of clock 0.
Od7Level LevelAt(const std::vector<Od7Level>& levels, int index) {
    // Example: with a curve of two levels, index 2 and beyond read as zeros, which lets
    // OdnLevelsGet fill any requested count.
    return static_cast<size_t>(index) < levels.size() ? levels[static_cast<size_t>(index)] : Od7Level{0, 0, 0, 0};
}

// The top level: the last before the first of clock 0.
Od7Level TopLevel(const std::vector<Od7Level>& levels) {
    // Example: {300, 800}, {600, 900}, {0, 0}, {900, 1000} gives the 600 level. An empty curve, or
    // one that starts at clock 0, gives all zeros.
    Od7Level top{0, 0, 0, 0};
    for (const Od7Level& level : levels) {
        if (level.clock == 0) break;
        top = level;
    }
    return top;
}

bool LevelsRecordFits(const ADLODNPerformanceLevelsX2& levels) {
    // iSize must equal OdnLevelsSize for the declared count, and counts outside 0..64 never fit.
    // The callers check this before any level is read or written through OdnLevels.
    int n = levels.iNumberOfPerformanceLevels;
    return n >= 0 && n <= 64 && levels.iSize == static_cast<int>(OdnLevelsSize(static_cast<size_t>(n)));
}

}  // namespace

int DisplayState::VramUsageGet(AdlContextHandle context, int index, int* megabytes) {
    // Reports the card's vram option. The name belongs to no overdrive family, so CheckOverdrive
    // lets it through on any adapter.
    return AdapterCall("ADL2_Adapter_VRAMUsage_Get", context, index, {}, [&](DisplayCard& card, DisplayCall&) {
        if (megabytes == nullptr) return ADL_ERR_NULL_POINTER;
        *megabytes = card.vramMb;
        return ADL_OK;
    });
}

int DisplayState::OdnCapabilitiesGet(AdlContextHandle context, int index, ADLODNCapabilitiesX2* caps) {
    return AdapterCall("ADL2_OverdriveN_CapabilitiesX2_Get", context, index, {}, [&](DisplayCard& card, DisplayCall&) {
        if (caps == nullptr) return ADL_ERR_NULL_POINTER;
        const Od7State& od7 = card.od7;
        std::memset(caps, 0, sizeof *caps);
        caps->iMaximumNumberOfPerformanceLevels = od7.maxLevels;
        Od7Range engine = od7.sclkRange, memory = od7.mclkRange;
        // The engine and memory defaults are replaced by the top clock of the default curves, not
        // the range option's default; the other ranges pass their configured defaults through.
        engine.defaultValue = TopLevel(od7.defaultSclk).clock;
        memory.defaultValue = TopLevel(od7.defaultMclk).clock;
        caps->sEngineClockRange = OdnRange(engine);
        caps->sMemoryClockRange = OdnRange(memory);
        caps->svddcRange = OdnRange(od7.vddcRange);
        caps->power = OdnRange(od7.power);
        caps->powerTuneTemperature = OdnRange(od7.powerTuneTemperature);
        caps->fanTemperature = OdnRange(od7.fanTemperature);
        caps->fanSpeed = OdnRange(od7.fanSpeed);
        return ADL_OK;
    });
}

int DisplayState::OdnLevelsGet(const char* entry, AdlContextHandle context, int index,
                               ADLODNPerformanceLevelsX2* levels, bool memory) {
    std::vector<int64_t> args;
    // Header fields are journaled only when levels is non-null; the body then refuses null with
    // ADL_ERR_NULL_POINTER.
    if (levels != nullptr) args = {levels->iSize, levels->iMode, levels->iNumberOfPerformanceLevels};
    return AdapterCall(entry, context, index, std::move(args), [&](DisplayCard& card, DisplayCall&) {
        if (levels == nullptr) return ADL_ERR_NULL_POINTER;
        if (!LevelsRecordFits(*levels)) return ADL_ERR_INVALID_PARAM_SIZE;
        const Od7State& od7 = card.od7;
        const std::vector<Od7Level>* source = nullptr;
        // Default reads the configured curve and Current the curve last set; every other mode is
        // refused.
        if (levels->iMode == ODNControlType_Default)
            source = memory ? &od7.defaultMclk : &od7.defaultSclk;
        else if (levels->iMode == ODNControlType_Current)
            source = memory ? &od7.mclk : &od7.sclk;
        else
            return ADL_ERR_INVALID_PARAM;
        ADLODNPerformanceLevelX2* out = OdnLevels(levels);
        // Exactly iNumberOfPerformanceLevels entries are written, with zero levels past the end of
        // the curve. Example: a curve of 3 read with a count of 5 gives 3 levels and 2 zero
        // entries.
        for (int i = 0; i < levels->iNumberOfPerformanceLevels; ++i) {
            Od7Level level = LevelAt(*source, i);
            out[i] = {level.clock, level.vddc, level.enabled, level.control};
        }
        return ADL_OK;
    });
}

int DisplayState::OdnLevelsSet(const char* entry, AdlContextHandle context, int index,
                               ADLODNPerformanceLevelsX2* levels, bool memory) {
    std::vector<int64_t> args;
    if (levels != nullptr) {
        args = {levels->iSize, levels->iMode, levels->iNumberOfPerformanceLevels};
        // Levels are journaled only when the record fits, so the journal never reads past the
        // record. Each level contributes clock, vddc and enabled.
        if (LevelsRecordFits(*levels))
            for (int i = 0; i < levels->iNumberOfPerformanceLevels; ++i) {
                const ADLODNPerformanceLevelX2& level = OdnLevels(levels)[i];
                args.insert(args.end(), {level.iClock, level.iVddc, level.iEnabled});
            }
    }
    return AdapterCall(entry, context, index, std::move(args), [&](DisplayCard& card, DisplayCall&) {
        if (levels == nullptr) return ADL_ERR_NULL_POINTER;
        if (!LevelsRecordFits(*levels)) return ADL_ERR_INVALID_PARAM_SIZE;
        Od7State& od7 = card.od7;
        std::vector<Od7Level>& target = memory ? od7.mclk : od7.sclk;
        // Default restores the configured curve and ignores the supplied levels. Manual replaces
        // the curve with exactly the supplied levels, in order, and any other mode is refused.
        if (levels->iMode == ODNControlType_Default) {
            target = memory ? od7.defaultMclk : od7.defaultSclk;
            return ADL_OK;
        }
        if (levels->iMode != ODNControlType_Manual) return ADL_ERR_INVALID_PARAM;
        target.clear();
        // Levels are stored as given, with no range check; a zero clock among them ends the curve
        // for TopLevel.
        for (int i = 0; i < levels->iNumberOfPerformanceLevels; ++i) {
            const ADLODNPerformanceLevelX2& level = OdnLevels(levels)[i];
            target.push_back({level.iClock, level.iVddc, level.iEnabled, level.iControl});
        }
        return ADL_OK;
    });
}

int DisplayState::OdnPerformanceStatusGet(AdlContextHandle context, int index, ADLODNPerformanceStatus* status) {
    return AdapterCall("ADL2_OverdriveN_PerformanceStatus_Get", context, index, {},
                       [&](DisplayCard& card, DisplayCall&) {
                           if (status == nullptr) return ADL_ERR_NULL_POINTER;
                           std::memset(status, 0, sizeof *status);
                           // Clocks and vddc come from the top levels of the current curves, so a
                           // Manual levels set shows up here.
                           status->iCoreClock = TopLevel(card.od7.sclk).clock;
                           status->iMemoryClock = TopLevel(card.od7.mclk).clock;
                           status->iGPUActivityPercent = card.od7.activity;
                           status->iVDDC = TopLevel(card.od7.sclk).vddc;
                           return ADL_OK;
                       });
}

int DisplayState::OdnFanControlGet(AdlContextHandle context, int index, ADLODNFanControl* fan) {
    return AdapterCall("ADL2_OverdriveN_FanControl_Get", context, index, {}, [&](DisplayCard& card, DisplayCall&) {
        if (fan == nullptr) return ADL_ERR_NULL_POINTER;
        Od7State& od7 = card.od7;
        std::memset(fan, 0, sizeof *fan);
        fan->iMode = od7.fanMode;
        fan->iFanControlMode = od7.fanMode;
        fan->iCurrentFanSpeedMode = od7.fanMode == ODNControlType_Manual ? 2 : 1;
        // Each call reports the next configured reading and then stays on the last one. Example:
        // readings 30,40,50 give 30, 40, 50, 50 over successive calls. With no readings, the field
        // stays 0.
        if (!od7.fanReadings.empty())
            fan->iCurrentFanSpeed = od7.fanReadings[std::min(od7.fanReads, od7.fanReadings.size() - 1)];
        ++od7.fanReads;
        fan->iTargetFanSpeed = od7.fanTarget;
        fan->iTargetTemperature = od7.fanTargetTemperature;
        fan->iMinPerformanceClock = TopLevel(od7.defaultSclk).clock;
        fan->iMinFanLimit = od7.fanMinLimit;
        return ADL_OK;
    });
}

int DisplayState::OdnFanControlSet(AdlContextHandle context, int index, ADLODNFanControl* fan) {
    std::vector<int64_t> args;
    if (fan != nullptr)
        args = {fan->iMode,           fan->iFanControlMode,    fan->iCurrentFanSpeedMode, fan->iCurrentFanSpeed,
                fan->iTargetFanSpeed, fan->iTargetTemperature, fan->iMinPerformanceClock, fan->iMinFanLimit};
    return AdapterCall("ADL2_OverdriveN_FanControl_Set", context, index, std::move(args),
                       [&](DisplayCard& card, DisplayCall&) {
                           if (fan == nullptr) return ADL_ERR_NULL_POINTER;
                           Od7State& od7 = card.od7;
                           // Auto changes only the mode, keeping the last manual target, limit and
                           // temperature. Manual needs a target of at least 0 and stores the
                           // target, minimum limit and target temperature.
                           if (fan->iMode == ODNControlType_Auto) {
                               od7.fanMode = ODNControlType_Auto;
                               return ADL_OK;
                           }
                           if (fan->iMode != ODNControlType_Manual || fan->iTargetFanSpeed < 0)
                               return ADL_ERR_INVALID_PARAM;
                           od7.fanMode = ODNControlType_Manual;
                           od7.fanTarget = fan->iTargetFanSpeed;
                           od7.fanMinLimit = fan->iMinFanLimit;
                           od7.fanTargetTemperature = fan->iTargetTemperature;
                           return ADL_OK;
                       });
}

int DisplayState::OdnPowerLimitGet(AdlContextHandle context, int index, ADLODNPowerLimitSetting* limit) {
    return AdapterCall("ADL2_OverdriveN_PowerLimit_Get", context, index, {}, [&](DisplayCard& card, DisplayCall&) {
        if (limit == nullptr) return ADL_ERR_NULL_POINTER;
        limit->iMode = card.od7.powerMode;
        limit->iTDPLimit = card.od7.tdpLimit;
        limit->iMaxOperatingTemperature = card.od7.maxTemperature;
        return ADL_OK;
    });
}

int DisplayState::OdnPowerLimitSet(AdlContextHandle context, int index, ADLODNPowerLimitSetting* limit) {
    std::vector<int64_t> args;
    if (limit != nullptr) args = {limit->iMode, limit->iTDPLimit, limit->iMaxOperatingTemperature};
    return AdapterCall("ADL2_OverdriveN_PowerLimit_Set", context, index, std::move(args),
                       [&](DisplayCard& card, DisplayCall&) {
                           if (limit == nullptr) return ADL_ERR_NULL_POINTER;
                           Od7State& od7 = card.od7;
                           // Default restores both limits from the configured defaults. Manual
                           // must keep both values inside their configured ranges, bounds
                           // included, or nothing changes.
                           if (limit->iMode == ODNControlType_Default) {
                               od7.powerMode = ODNControlType_Default;
                               od7.tdpLimit = od7.power.defaultValue;
                               od7.maxTemperature = od7.powerTuneTemperature.defaultValue;
                               return ADL_OK;
                           }
                           if (limit->iMode != ODNControlType_Manual || limit->iTDPLimit < od7.power.min ||
                               limit->iTDPLimit > od7.power.max ||
                               limit->iMaxOperatingTemperature < od7.powerTuneTemperature.min ||
                               limit->iMaxOperatingTemperature > od7.powerTuneTemperature.max)
                               return ADL_ERR_INVALID_PARAM;
                           od7.powerMode = ODNControlType_Manual;
                           od7.tdpLimit = limit->iTDPLimit;
                           od7.maxTemperature = limit->iMaxOperatingTemperature;
                           return ADL_OK;
                       });
}

int DisplayState::OdnTemperatureGet(AdlContextHandle context, int index, int type, int* temperature) {
    return AdapterCall("ADL2_OverdriveN_Temperature_Get", context, index, {type}, [&](DisplayCard& card, DisplayCall&) {
        if (temperature == nullptr) return ADL_ERR_NULL_POINTER;
        // Only the core temperature type is served; every other type gets ADL_ERR_INVALID_PARAM.
        if (type != ODNTemperatureType_Core) return ADL_ERR_INVALID_PARAM;
        *temperature = card.od7.temperature;
        return ADL_OK;
    });
}

// Returns nullptr both for an index outside the thermal list and for a controller marked x, so
// callers treat the two cases alike.
Od7Controller* DisplayState::Controller(DisplayCard& card, int controller) {
    if (controller < 0 || static_cast<size_t>(controller) >= card.od7.controllers.size()) return nullptr;
    Od7Controller& found = card.od7.controllers[static_cast<size_t>(controller)];
    return found.fails ? nullptr : &found;
}

int DisplayState::Od5ThermalDevicesEnum(AdlContextHandle context, int index, int controller,
                                        ADLThermalControllerInfo* info) {
    return AdapterCall("ADL2_Overdrive5_ThermalDevices_Enum", context, index, {controller},
                       [&](DisplayCard& card, DisplayCall&) {
                           if (info == nullptr) return ADL_ERR_NULL_POINTER;
                           // iSize must equal the record's own size, and this is checked before
                           // the controller index.
                           if (info->iSize != static_cast<int>(sizeof *info)) return ADL_ERR_INVALID_PARAM_SIZE;
                           if (controller < 0) return ADL_ERR_INVALID_PARAM;
                           const std::vector<Od7Controller>& list = card.od7.controllers;
                           int domain = card.od7.moreControllers;
                           // Indices past the thermal list report the thermal.more domain, or
                           // ADL_WARNING_NO_DATA while that value is negative.
                           if (static_cast<size_t>(controller) < list.size()) {
                               // A failing index leaves the record as it was handed in.
                               if (list[static_cast<size_t>(controller)].fails) return ADL_ERR;
                               domain = list[static_cast<size_t>(controller)].domain;
                           } else if (domain < 0) {
                               return ADL_WARNING_NO_DATA;
                           }
                           // domainIndex counts the earlier working controllers in the same
                           // domain. Example: thermal=1,x,1 with controller 2 gives domain 1 and
                           // domain index 1, because the failing controller 1 is not counted.
                           int domainIndex = 0;
                           for (int i = 0; i < controller && static_cast<size_t>(i) < list.size(); ++i)
                               domainIndex += !list[static_cast<size_t>(i)].fails &&
                                              list[static_cast<size_t>(i)].domain == domain;
                           info->iThermalDomain = domain;
                           info->iDomainIndex = domainIndex;
                           info->iFlags = 1;  // has a fan
                           return ADL_OK;
                       });
}

int DisplayState::Od5FanSpeedGet(AdlContextHandle context, int index, int controller, ADLFanSpeedValue* value) {
    std::vector<int64_t> args{controller};
    if (value != nullptr) args.insert(args.end(), {value->iSize, value->iSpeedType});
    return AdapterCall("ADL2_Overdrive5_FanSpeed_Get", context, index, std::move(args),
                       [&](DisplayCard& card, DisplayCall&) {
                           if (value == nullptr) return ADL_ERR_NULL_POINTER;
                           // The controller is resolved before the record size is checked, so a
                           // bad index wins over a bad iSize.
                           Od7Controller* fan = Controller(card, controller);
                           if (fan == nullptr) return ADL_ERR_INVALID_PARAM;
                           if (value->iSize != static_cast<int>(sizeof *value)) return ADL_ERR_INVALID_PARAM_SIZE;
                           // Only the percent is stored; the RPM reading is that percent times
                           // kRpmPerPercent.
                           if (value->iSpeedType == ADL_DL_FANCTRL_SPEED_TYPE_PERCENT)
                               value->iFanSpeed = fan->percent;
                           else if (value->iSpeedType == ADL_DL_FANCTRL_SPEED_TYPE_RPM)
                               value->iFanSpeed = fan->percent * Od7Controller::kRpmPerPercent;
                           else
                               return ADL_ERR_INVALID_PARAM;
                           value->iFlags = fan->userDefined ? ADL_DL_FANCTRL_FLAG_USER_DEFINED_SPEED : 0;
                           return ADL_OK;
                       });
}

int DisplayState::Od5FanSpeedSet(AdlContextHandle context, int index, int controller, ADLFanSpeedValue* value) {
    std::vector<int64_t> args{controller};
    if (value != nullptr) args.insert(args.end(), {value->iSize, value->iSpeedType, value->iFanSpeed, value->iFlags});
    return AdapterCall("ADL2_Overdrive5_FanSpeed_Set", context, index, std::move(args),
                       [&](DisplayCard& card, DisplayCall&) {
                           if (value == nullptr) return ADL_ERR_NULL_POINTER;
                           Od7Controller* fan = Controller(card, controller);
                           if (fan == nullptr) return ADL_ERR_INVALID_PARAM;
                           if (value->iSize != static_cast<int>(sizeof *value)) return ADL_ERR_INVALID_PARAM_SIZE;
                           int percent = value->iFanSpeed;
                           // RPM input is divided by kRpmPerPercent with integer division, so it
                           // truncates. The resulting percent must lie in 0..100 inclusive, or
                           // nothing is stored.
                           if (value->iSpeedType == ADL_DL_FANCTRL_SPEED_TYPE_RPM)
                               percent /= Od7Controller::kRpmPerPercent;
                           else if (value->iSpeedType != ADL_DL_FANCTRL_SPEED_TYPE_PERCENT)
                               return ADL_ERR_INVALID_PARAM;
                           if (percent < 0 || percent > 100) return ADL_ERR_INVALID_PARAM;
                           fan->percent = percent;
                           // The user-defined flag is taken from iFlags, and Od5FanSpeedGet
                           // reports it back.
                           fan->userDefined = (value->iFlags & ADL_DL_FANCTRL_FLAG_USER_DEFINED_SPEED) != 0;
                           return ADL_OK;
                       });
}

int DisplayState::Od5FanSpeedToDefaultSet(AdlContextHandle context, int index, int controller) {
    return AdapterCall("ADL2_Overdrive5_FanSpeedToDefault_Set", context, index, {controller},
                       [&](DisplayCard& card, DisplayCall&) {
                           Od7Controller* fan = Controller(card, controller);
                           if (fan == nullptr) return ADL_ERR_INVALID_PARAM;
                           // Resets the percent to kDefaultPercent and clears the user-defined
                           // flag; no record is read, so there is no pointer check.
                           fan->percent = Od7Controller::kDefaultPercent;
                           fan->userDefined = false;
                           return ADL_OK;
                       });
}

int DisplayState::Od6FanSpeedGet(AdlContextHandle context, int index, ADLOD6FanSpeedInfo* info) {
    return AdapterCall("ADL2_Overdrive6_FanSpeed_Get", context, index, {}, [&](DisplayCard& card, DisplayCall&) {
        if (info == nullptr) return ADL_ERR_NULL_POINTER;
        // Reports the first working controller in the GPU domain; without one, the entry answers
        // ADL_ERR_NOT_SUPPORTED.
        for (const Od7Controller& fan : card.od7.controllers) {
            if (fan.fails || fan.domain != ADL_DL_THERMAL_DOMAIN_GPU) continue;
            std::memset(info, 0, sizeof *info);
            info->iSpeedType = ADL_OD6_FANSPEED_TYPE_PERCENT | ADL_OD6_FANSPEED_TYPE_RPM;
            info->iFanSpeedPercent = fan.percent;
            info->iFanSpeedRPM = fan.percent * Od7Controller::kRpmPerPercent;
            return ADL_OK;
        }
        return ADL_ERR_NOT_SUPPORTED;
    });
}

int DisplayState::Od8InitSettingX2Get(AdlContextHandle context, int index, int* capabilities, int* features,
                                      ADLOD8SingleInitSetting** list) {
    std::vector<int64_t> args;
    // The journal keeps the incoming *features and whether *list arrived null.
    if (features != nullptr && list != nullptr) args = {*features, *list == nullptr ? 1 : 0};
    return AdapterCall("ADL2_Overdrive8_Init_SettingX2_Get", context, index, std::move(args),
                       [&](DisplayCard& card, DisplayCall&) {
                           if (capabilities == nullptr || features == nullptr || list == nullptr)
                               return ADL_ERR_NULL_POINTER;
                           const Od8State& od8 = card.od8;
                           size_t count = od8.features.size();
                           // The list comes from the callback given at creation for this context,
                           // which CheckAdapter has already confirmed exists. At least one element
                           // is requested, so an empty feature list still asks for a non-zero
                           // size. The memory goes to the caller, and the library keeps no pointer
                           // to it.
                           auto* out = static_cast<ADLOD8SingleInitSetting*>(
                               contexts_[context](static_cast<int>(std::max<size_t>(count, 1) * sizeof **list)));
                           // If the callback returns null, none of the outputs is written.
                           if (out == nullptr) return ADL_ERR;
                           for (size_t i = 0; i < count; ++i) {
                               const Od8Feature& feature = od8.features[i];
                               // Each entry's id is its position in the feature list.
                               out[i] = {static_cast<int>(i), feature.min, feature.max, feature.defaultValue};
                           }
                           *capabilities = od8.capabilities;
                           *features = static_cast<int>(count);
                           *list = out;
                           return ADL_OK;
                       });
}

int DisplayState::Od8InitSettingGet(AdlContextHandle context, int index, ADLOD8InitSetting* settings) {
    return AdapterCall("ADL2_Overdrive8_Init_Setting_Get", context, index, {}, [&](DisplayCard& card, DisplayCall&) {
        if (settings == nullptr) return ADL_ERR_NULL_POINTER;
        const Od8State& od8 = card.od8;
        // The fixed table holds at most OD8_COUNT entries, so longer feature lists are cut there,
        // and count says how many entries were filled.
        size_t count = std::min<size_t>(od8.features.size(), OD8_COUNT);
        std::memset(settings, 0, sizeof *settings);
        settings->count = static_cast<int>(count);
        settings->overdrive8Capabilities = od8.capabilities;
        for (size_t i = 0; i < count; ++i) {
            const Od8Feature& feature = od8.features[i];
            settings->od8SettingTable[i] = {static_cast<int>(i), feature.min, feature.max, feature.defaultValue};
        }
        return ADL_OK;
    });
}

int DisplayState::Od8CurrentSettingX2Get(AdlContextHandle context, int index, int* features, int** list) {
    std::vector<int64_t> args;
    if (features != nullptr && list != nullptr) args = {*features, *list == nullptr ? 1 : 0};
    return AdapterCall("ADL2_Overdrive8_Current_SettingX2_Get", context, index, std::move(args),
                       [&](DisplayCard& card, DisplayCall&) {
                           if (features == nullptr || list == nullptr) return ADL_ERR_NULL_POINTER;
                           const std::vector<int>& current = card.od8.current;
                           // Allocated like the init list, through this context's callback and
                           // never smaller than one int.
                           auto* out = static_cast<int*>(contexts_[context](
                               static_cast<int>(std::max<size_t>(current.size(), 1) * sizeof(int))));
                           if (out == nullptr) return ADL_ERR;
                           std::copy(current.begin(), current.end(), out);
                           *features = static_cast<int>(current.size());
                           *list = out;
                           return ADL_OK;
                       });
}

int DisplayState::Od8CurrentSettingGet(AdlContextHandle context, int index, ADLOD8CurrentSetting* settings) {
    return AdapterCall("ADL2_Overdrive8_Current_Setting_Get", context, index, {}, [&](DisplayCard& card, DisplayCall&) {
        if (settings == nullptr) return ADL_ERR_NULL_POINTER;
        const std::vector<int>& current = card.od8.current;
        // As with the init settings, only the first OD8_COUNT current values fit in the fixed
        // table.
        size_t count = std::min<size_t>(current.size(), OD8_COUNT);
        std::memset(settings, 0, sizeof *settings);
        settings->count = static_cast<int>(count);
        std::copy_n(current.begin(), count, settings->Od8SettingTable);
        return ADL_OK;
    });
}

int DisplayState::Od8SettingSet(AdlContextHandle context, int index, ADLOD8SetSetting* request,
                                ADLOD8CurrentSetting* current) {
    std::vector<int64_t> args;
    if (request != nullptr) {
        args.push_back(request->count);
        for (const ADLOD8SingleSetSetting& entry : request->od8SettingTable)
            args.insert(args.end(), {entry.value, entry.requested, entry.reset});
    }
    return AdapterCall("ADL2_Overdrive8_Setting_Set", context, index, std::move(args),
                       [&](DisplayCard& card, DisplayCall&) {
                           if (request == nullptr || current == nullptr) return ADL_ERR_NULL_POINTER;
                           Od8State& od8 = card.od8;
                           // requests and lastRequest change even when the request is then
                           // rejected, so a host can see what was asked.
                           ++od8.requests;
                           od8.lastRequest = *request;
                           // count is clamped to 0..OD8_COUNT, and entries past it are ignored
                           // even if marked requested.
                           size_t entries = static_cast<size_t>(std::clamp(request->count, 0, int{OD8_COUNT}));
                           int result = ADL_OK;
                           // The first pass only validates. A requested id past the feature list,
                           // or a value outside min..max without reset, stops the loop with
                           // ADL_ERR_INVALID_PARAM.
                           for (size_t id = 0; id < entries && result == ADL_OK; ++id) {
                               const ADLOD8SingleSetSetting& entry = request->od8SettingTable[id];
                               if (entry.requested == 0) continue;
                               if (id >= od8.features.size())
                                   result = ADL_ERR_INVALID_PARAM;
                               else if (entry.reset == 0 && (entry.value < od8.features[id].min ||
                                                             entry.value > od8.features[id].max))
                                   result = ADL_ERR_INVALID_PARAM;
                           }
                           // The second pass runs only if every entry passed, so a rejected
                           // request changes no current value. Reset entries take the feature's
                           // default and ignore value.
                           if (result == ADL_OK)
                               for (size_t id = 0; id < entries; ++id) {
                                   const ADLOD8SingleSetSetting& entry = request->od8SettingTable[id];
                                   if (entry.requested == 0) continue;
                                   od8.current[id] = entry.reset != 0 ? od8.features[id].defaultValue : entry.value;
                               }
                           // current is filled on success and on failure alike, with the state as
                           // it stands after the call.
                           size_t count = std::min<size_t>(od8.current.size(), OD8_COUNT);
                           std::memset(current, 0, sizeof *current);
                           current->count = static_cast<int>(count);
                           std::copy_n(od8.current.begin(), count, current->Od8SettingTable);
                           return result;
                       });
}

int DisplayState::PmLogDataGet(AdlContextHandle context, int index, ADLPMLogDataOutput* log) {
    return AdapterCall("ADL2_New_QueryPMLogData_Get", context, index, {}, [&](DisplayCard& card, DisplayCall&) {
        if (log == nullptr) return ADL_ERR_NULL_POINTER;
        // Every sensor slot is cleared first; then each configured type gets 1 and its value, and
        // types outside the table are skipped.
        for (ADLSingleSensorData& sensor : log->sensors) sensor = {0, 0};
        for (const auto& [type, value] : card.od8.sensors)
            if (type >= 0 && static_cast<size_t>(type) < ADL_PMLOG_MAX_SENSORS)
                log->sensors[type] = {1, value};
        return ADL_OK;
    });
}

}  // namespace sim
