#include "sim/displaylib/Displaystate.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

using namespace platform;

// Enough for any test and for hours of a running program's traffic.
constexpr size_t kJournalLimit = 1 << 16;

struct Parsed {
    std::vector<DisplayCard> cards;
    std::vector<DisplayAdapter> adapters;
    std::map<std::string, ForcedResult> forced;
};

// Splits a line into words; double quotes keep spaces inside a word.
bool Words(const std::string& line, std::vector<std::string>* words, std::string* error) {
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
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
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = parsed;
    return true;
}

bool NumberIn(const std::string& text, int64_t low, int64_t high, int64_t* value) {
    return Number(text, value) && *value >= low && *value <= high;
}

// "BB:DD.F", hexadecimal.
bool PciLocation(const std::string& text, DisplayCard* card) {
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3) return false;
    if (bus > 0xFF || device > 0x1F || function > 7) return false;
    card->bus = static_cast<uint8_t>(bus);
    card->device = static_cast<uint8_t>(device);
    card->function = static_cast<uint8_t>(function);
    return true;
}

bool CardOption(const std::string& key, const std::string& value, DisplayCard* card) {
    int64_t n = 0;
    if (key == "pci") return PciLocation(value, card);
    if (key == "vendor" && NumberIn(value, 0, 0xFFFF, &n)) return card->vendorId = static_cast<uint16_t>(n), true;
    if (key == "device" && NumberIn(value, 0, 0xFFFF, &n)) return card->deviceId = static_cast<uint16_t>(n), true;
    if (key == "subsystem" && NumberIn(value, 0, 0xFFFFFFFFll, &n))
        return card->subsystem = static_cast<uint32_t>(n), true;
    if (key == "od" && NumberIn(value, 0, 99, &n)) return card->overdrive = static_cast<int>(n), true;
    if (key == "memory" && NumberIn(value, 0, INT64_MAX, &n)) return card->memorySize = n, true;
    if (key == "bandwidth" && NumberIn(value, 0, INT64_MAX, &n)) return card->memoryBandwidth = n, true;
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

bool ParseLine(const std::vector<std::string>& words, Parsed* out, std::string* error) {
    const std::string& kind = words[0];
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
        for (const DisplayCard& other : out->cards)
            if (other.id == card.id) return *error = "card " + card.id + " given twice", false;
        for (size_t i = 2; i < words.size(); ++i) {
            if (!option(i, &key, &value) || !CardOption(key, value, &card))
                return *error = "bad card option '" + words[i] + "'", false;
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
            if (key == "od" && NumberIn(value, 0, 99, &n))
                adapter.overdrive = static_cast<int>(n);
            else if (key == "caps" && NumberIn(value, INT32_MIN, INT32_MAX, &n))
                adapter.capsResult = static_cast<int>(n);
            else
                return *error = "bad adapter option '" + words[i] + "'", false;
        }
        out->adapters.push_back(adapter);
        return true;
    }
    if (kind == "result") {
        int64_t code = 0, times = -1;
        if (words.size() < 3 || !NumberIn(words[2], INT32_MIN, INT32_MAX, &code))
            return *error = "result needs an entry and a code", false;
        for (size_t i = 3; i < words.size(); ++i)
            if (!option(i, &key, &value) || key != "times" || !NumberIn(value, 1, INT32_MAX, &times))
                return *error = "bad result option '" + words[i] + "'", false;
        out->forced[words[1]] = {static_cast<int>(code), static_cast<int>(times)};
        return true;
    }
    return *error = "unknown statement '" + kind + "'", false;
}

void CopyText(char* field, const std::string& text) {
    std::memset(field, 0, kAdlTextSize);
    std::memcpy(field, text.data(), std::min(text.size(), kAdlTextSize - 1));
}

}  // namespace

DisplayState& DisplayState::Instance() {
    // Lives as long as the library stays loaded.
    static DisplayState state;
    return state;
}

DisplayState::DisplayState() {
    const char* path = std::getenv(kDisplayDescriptionVariable);
    if (path == nullptr || *path == '\0') return;
    std::string error;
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
    std::lock_guard<std::mutex> guard(lock_);
    cards_ = std::move(parsed.cards);
    adapters_ = std::move(parsed.adapters);
    forced_ = std::move(parsed.forced);
    lines_.clear();
    heldLines_.clear();
    journal_.clear();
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
    slot->fault = fault;
    slot->faultCount = count;
    return true;
}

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

void DisplayState::ClearFaults() {
    std::lock_guard<std::mutex> guard(lock_);
    forced_.clear();
    heldLines_.clear();
    for (auto& [card, lines] : lines_)
        for (auto& [line, slots] : lines)
            for (auto& [address, slot] : slots) slot.fault = I2cFault::None;
}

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

bool DisplayState::TakeForced(const std::string& entry, int* code) {
    auto it = forced_.find(entry);
    if (it == forced_.end()) return false;
    *code = it->second.code;
    if (it->second.times > 0 && --it->second.times == 0) forced_.erase(it);
    return true;
}

bool DisplayState::IsContext(AdlContextHandle context) const { return contexts_.count(context) == 1; }

int DisplayState::CheckAdapter(AdlContextHandle context, int index) const {
    if (!IsContext(context)) return ADL_ERR_NOT_INIT;
    if (index < 0 || static_cast<size_t>(index) >= adapters_.size()) return ADL_ERR_INVALID_ADL_IDX;
    return ADL_OK;
}

int DisplayState::Record(DisplayCall call) {
    int result = call.result;
    if (journal_.size() >= kJournalLimit) journal_.pop_front();
    journal_.push_back(std::move(call));
    return result;
}

std::string DisplayState::Udid(const DisplayCard& card) const {
    if (!card.udid.empty()) return card.udid;
    char text[96];
    std::snprintf(text, sizeof text, "PCI_VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_00_%02X&%02X&%X", card.vendorId,
                  card.deviceId, card.subsystem, card.bus, card.device, card.function);
    return text;
}

int DisplayState::Unsupported(const char* entry) {
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{entry, -1, ADL_ERR_NOT_SUPPORTED, {}, {}};
    TakeForced(entry, &call.result);
    return Record(std::move(call));
}

int DisplayState::MainControlCreate(AdlMallocCallback callback, int connectedOnly, AdlContextHandle* context) {
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Main_Control_Create", -1, ADL_OK, {callback != nullptr ? 1 : 0, connectedOnly}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    if (context == nullptr) {
        call.result = ADL_ERR_NULL_POINTER;
    } else if (callback == nullptr) {
        call.result = ADL_ERR_INVALID_CALLBACK;
    } else {
        // A context is an opaque token, never dereferenced; this library keeps nothing per context.
        *context = reinterpret_cast<AdlContextHandle>(static_cast<uintptr_t>(0xC0DE0000u + 16u * ++contextSerial_));
        contexts_.insert(*context);
    }
    return Record(std::move(call));
}

int DisplayState::MainControlDestroy(AdlContextHandle context) {
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Main_Control_Destroy", -1, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    if (!IsContext(context)) {
        call.result = ADL_ERR_NOT_INIT;
    } else {
        contexts_.erase(context);
    }
    return Record(std::move(call));
}

int DisplayState::NumberOfAdaptersGet(AdlContextHandle context, int* count) {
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
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Adapter_AdapterInfo_Get", -1, ADL_OK, {inputSize, 0}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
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
        for (size_t i = 0; i < needed && zero; ++i) zero = bytes[i] == 0;
        call.args[1] = zero ? 1 : 0;
        for (size_t i = 0; i < adapters_.size(); ++i) {
            const DisplayCard& card = cards_[adapters_[i].card];
            platform::AdapterInfo& record = info[i];
            std::memset(static_cast<void*>(&record), 0, sizeof record);
            record.iSize = static_cast<int32_t>(kAdapterInfoSize);
            record.iAdapterIndex = static_cast<int32_t>(i);
            CopyText(record.strUDID, Udid(card));
            record.iBusNumber = card.bus;
            record.iDeviceNumber = card.device;
            record.iFunctionNumber = card.function;
            record.iVendorID = card.vendorId;
            CopyText(record.strAdapterName, card.name);
            CopyText(record.strDisplayName, "\\\\.\\DISPLAY" + std::to_string(i + 1));
            record.iPresent = 1;
            record.iExist = 1;
            CopyText(record.strDriverPath, "\\REGISTRY\\Machine\\System\\CurrentControlSet\\Control\\Video\\" +
                                               card.id + "\\" + std::to_string(i));
            CopyText(record.strPNPString, "PCI\\" + Udid(card));
            record.iOSDisplayIndex = static_cast<int32_t>(i);
        }
    }
    return Record(std::move(call));
}

int DisplayState::MemoryInfoGet(AdlContextHandle context, int index, platform::ADLMemoryInfo* info) {
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Adapter_MemoryInfo_Get", index, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    call.result = CheckAdapter(context, index);
    if (call.result == ADL_OK && info == nullptr) call.result = ADL_ERR_NULL_POINTER;
    if (call.result == ADL_OK) {
        const DisplayCard& card = cards_[adapters_[static_cast<size_t>(index)].card];
        info->iMemorySize = card.memorySize;
        CopyText(info->strMemoryType, card.memoryType);
        info->iMemoryBandwidth = card.memoryBandwidth;
    }
    return Record(std::move(call));
}

int DisplayState::BiosInfoGet(AdlContextHandle context, int index, platform::ADLBiosInfo* info) {
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Adapter_VideoBiosInfo_Get", index, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    call.result = CheckAdapter(context, index);
    if (call.result == ADL_OK && info == nullptr) call.result = ADL_ERR_NULL_POINTER;
    if (call.result == ADL_OK) {
        const DisplayCard& card = cards_[adapters_[static_cast<size_t>(index)].card];
        CopyText(info->strPartNumber, card.biosPart);
        CopyText(info->strVersion, card.biosVersion);
        CopyText(info->strDate, card.biosDate);
    }
    return Record(std::move(call));
}

int DisplayState::OverdriveCaps(AdlContextHandle context, int index, int* supported, int* enabled, int* version) {
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Overdrive_Caps", index, ADL_OK, {}, {}};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    call.result = CheckAdapter(context, index);
    if (call.result == ADL_OK && (supported == nullptr || enabled == nullptr || version == nullptr))
        call.result = ADL_ERR_NULL_POINTER;
    if (call.result == ADL_OK) call.result = adapters_[static_cast<size_t>(index)].capsResult;
    if (call.result == ADL_OK) {
        *supported = 1;
        *enabled = 1;
        *version = adapters_[static_cast<size_t>(index)].overdrive;
    }
    return Record(std::move(call));
}

int DisplayState::I2cTransfer(const DisplayAdapter& adapter, ADLI2C& request, std::vector<uint8_t>* data) {
    if (heldLines_[adapter.card].count(request.iLine) == 1) return ADL_ERR;
    auto& slots = lines_[adapter.card][request.iLine];
    auto it = slots.find(static_cast<uint8_t>(request.iAddress));
    if (it == slots.end()) return ADL_ERR;  // nobody acknowledges the address
    DeviceSlot& slot = it->second;
    auto* bytes = reinterpret_cast<uint8_t*>(request.pcData);
    size_t length = static_cast<size_t>(request.iDataSize);
    bool read = request.iAction == ADL_DL_I2C_ACTIONREAD;
    if (!read) data->assign(bytes, bytes + length);

    switch (slot.fault) {
        case I2cFault::Silent:
            return ADL_ERR;
        case I2cFault::Late:
            if (slot.faultCount > 0) {
                --slot.faultCount;
                return ADL_ERR;
            }
            break;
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
    bool acknowledged = read ? slot.device->Read(offset, bytes, length) : slot.device->Write(offset, bytes, length);
    if (!acknowledged) return ADL_ERR;
    if (read) data->assign(bytes, bytes + length);
    return ADL_OK;
}

int DisplayState::WriteAndReadI2C(AdlContextHandle context, int index, ADLI2C* request) {
    std::lock_guard<std::mutex> guard(lock_);
    DisplayCall call{"ADL2_Display_WriteAndReadI2C", index, ADL_OK, {}, {}};
    if (request != nullptr)
        call.args = {request->iSize,   request->iLine,  request->iAddress, request->iOffset,
                     request->iAction, request->iSpeed, request->iDataSize};
    if (TakeForced(call.entry, &call.result)) return Record(std::move(call));
    call.result = CheckAdapter(context, index);
    if (call.result != ADL_OK) return Record(std::move(call));
    if (request == nullptr || (request->iDataSize > 0 && request->pcData == nullptr))
        call.result = ADL_ERR_NULL_POINTER;
    else if (request->iSize != kAdlI2cRecordSize)
        call.result = ADL_ERR_INVALID_PARAM_SIZE;
    else if (request->iLine < ADL_DL_I2C_LINE_FIRST || request->iLine > ADL_DL_I2C_LINE_LAST ||
             (request->iAction != ADL_DL_I2C_ACTIONREAD && request->iAction != ADL_DL_I2C_ACTIONWRITE) ||
             request->iDataSize < 0 || request->iAddress < 0 || request->iAddress > 0xFF || request->iOffset < 0 ||
             request->iOffset > 0xFF)
        call.result = ADL_ERR_INVALID_PARAM;
    else
        call.result = I2cTransfer(adapters_[static_cast<size_t>(index)], *request, &call.data);
    return Record(std::move(call));
}

}  // namespace sim
