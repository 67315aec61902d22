/*
 * Builds the shared table of controller and memory-controller recipes. Memory-controller recipes
 * always start from the built-in set. Controller recipes come from SMBUS.ini beside the executable
 * when that file exists, and from the built-in set otherwise. An ini section named SMBUS... or
 * DIMMSMBUS... adds a recipe or replaces one of the same name. kFields ties each ini key to its
 * TSMBusCfg member, and recipe names are ordered by UTF-16 code units. One table per process is
 * handed out as a shared pointer, so it outlives FreeInstance while any user still holds a share.
 */
#include "smbus/Smbusconfig.h"

#include <sys/stat.h>

#include <string_view>

#include "core/Debugconsole.h"
#include "core/System.h"
#include "platform/Inifile.h"
#include "platform/Text.h"

namespace {

// The character at `at` of UTF-8 text as UTF-16 code units (1 or 2 in
// *count); returns its length in bytes. A byte that starts no valid sequence
// is a character of its own, the unit 0xDC00 + byte, so distinct texts stay
// distinct.
size_t DecodeChar(std::string_view text, size_t at, uint16_t units[2], size_t* count) {
    size_t next = at;
    bool valid = false;
    const uint32_t cp = platform::DecodeUtf8(text, next, &valid);
    *count = 1;
    if (!valid) {
        units[0] = static_cast<uint16_t>(0xDC00 + cp);  // cp is the byte itself
    } else if (cp >= 0x10000) {
        // A supplementary character becomes a surrogate pair: for U+1F600, subtracting 0x10000
        // leaves 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        units[0] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
        units[1] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        *count = 2;
    } else {
        units[0] = static_cast<uint16_t>(cp);
    }
    // DecodeUtf8 moves next past the sequence it read, so the difference is that sequence's length
    // in bytes.
    return next - at;
}

// Hands out the UTF-16 code units of UTF-8 text one at a time.
class Utf16Units {
public:
    explicit Utf16Units(std::string_view text) : text_(text) {}
    bool Next(uint16_t* unit) {
        // Both counters start at 0, so the first call decodes; a surrogate pair is handed out over
        // two calls before the next character is decoded.
        if (used_ == count_) {
            if (at_ >= text_.size()) return false;
            at_ += DecodeChar(text_, at_, units_, &count_);
            used_ = 0;
        }
        *unit = units_[used_++];
        return true;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
    uint16_t units_[2] = {};
    size_t count_ = 0, used_ = 0;
};

// Each entry sets exactly one of the three member pointers, and ReadIniFile uses that choice to
// pick how to read the key; #name makes the ini key equal the member's name.
#define TEXT_FIELD(name) {#name, &TSMBusCfg::name, nullptr, nullptr}
#define BYTE_FIELD(name) {#name, nullptr, &TSMBusCfg::name, nullptr}
#define WORD_FIELD(name) {#name, nullptr, nullptr, &TSMBusCfg::name}

const std::vector<TSMBusCfgField> kFields = {
    TEXT_FIELD(Name),
    TEXT_FIELD(Detect),
    TEXT_FIELD(InitSmBus),
    TEXT_FIELD(GetBase),
    TEXT_FIELD(GetBase2),
    TEXT_FIELD(GetBase3),
    TEXT_FIELD(GetBase4),
    TEXT_FIELD(ClearStatus),
    TEXT_FIELD(SetAddress),
    TEXT_FIELD(SetCommand),
    TEXT_FIELD(SetCounter),
    TEXT_FIELD(ByteSetByte),
    TEXT_FIELD(GetCounter),
    TEXT_FIELD(StartByteReadCmd),
    TEXT_FIELD(StartByteWriteCmd),
    TEXT_FIELD(WaitByteCmd),
    TEXT_FIELD(ByteGetByte),
    TEXT_FIELD(StartBlockReadCmd),
    TEXT_FIELD(StartBlockWriteCmd),
    TEXT_FIELD(WaitBlockCmd),
    TEXT_FIELD(BlockOffset),
    TEXT_FIELD(BlockSetByte),
    TEXT_FIELD(BlockGetByte),
    BYTE_FIELD(BlockCount),
    TEXT_FIELD(BlockNextCmd),
    TEXT_FIELD(BlockNextOffset),
    TEXT_FIELD(RestoreSmBus),
    BYTE_FIELD(StatusOk),
    WORD_FIELD(SmBusError),
    BYTE_FIELD(ClockGenAddress),
    TEXT_FIELD(RetryCmd),
    BYTE_FIELD(RetryCode),
    TEXT_FIELD(StartWordReadCmd),
    TEXT_FIELD(StartWordWriteCmd),
    TEXT_FIELD(WaitWordCmd),
    TEXT_FIELD(WordGetByte0),
    TEXT_FIELD(WordGetByte1),
    TEXT_FIELD(WordSetByte0),
    TEXT_FIELD(WordSetByte1),
    TEXT_FIELD(SetPageBegin),
    TEXT_FIELD(SetPageNum),
    TEXT_FIELD(SetPageEnd),
    BYTE_FIELD(Page0Address),
    BYTE_FIELD(Page1Address),
    BYTE_FIELD(DimmSlotNum),
    BYTE_FIELD(Dimm1Address),
    BYTE_FIELD(Dimm2Address),
    BYTE_FIELD(Dimm3Address),
    BYTE_FIELD(Dimm4Address),
    BYTE_FIELD(Dimm5Address),
    BYTE_FIELD(Dimm6Address),
    BYTE_FIELD(Dimm7Address),
    BYTE_FIELD(Dimm8Address),
};

#undef TEXT_FIELD
#undef BYTE_FIELD
#undef WORD_FIELD

// At most kSmBusCfgMaxText UTF-16 code units, never splitting a character.
std::string CutText(const std::string& text) {
    size_t at = 0, units = 0;
    while (at < text.size()) {
        uint16_t scratch[2];
        size_t count = 0;
        size_t length = DecodeChar(text, at, scratch, &count);
        // A character that would pass the cap is dropped whole: with kSmBusCfgMaxText - 1 units
        // taken and a two-unit character next, the result stops one unit short of the cap.
        if (units + count > kSmBusCfgMaxText) break;
        units += count;
        at += length;
    }
    return text.substr(0, at);
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal.
    return std::string_view(text).substr(0, prefix.size()) == prefix;
}

}  // namespace

bool TSMBusNameLess::operator()(const std::string& a, const std::string& b) const {
    Utf16Units left(a), right(b);
    for (;;) {
        uint16_t l = 0, r = 0;
        bool hasLeft = left.Next(&l), hasRight = right.Next(&r);
        // A name that is a prefix of the other sorts first, and equal names are not less.
        // Comparing UTF-16 units rather than bytes puts U+10000 (unit 0xD800) before U+FFFD (unit
        // 0xFFFD), the reverse of UTF-8 byte order.
        if (!hasLeft || !hasRight) return !hasLeft && hasRight;
        if (l != r) return l < r;
    }
}

const std::vector<TSMBusCfgField>& SmBusCfgFields() { return kFields; }

std::mutex TSMBusConfig::instanceLock_;
std::shared_ptr<TSMBusConfig> TSMBusConfig::instance_;

TSMBusConfig* TSMBusConfig::GetInstance() { return Share().get(); }

std::shared_ptr<TSMBusConfig> TSMBusConfig::Share() {
    std::lock_guard<std::mutex> guard(instanceLock_);
    if (!instance_) instance_ = std::make_shared<TSMBusConfig>();
    return instance_;
}

void TSMBusConfig::FreeInstance() {
    // The table is moved out under the lock and is destroyed only at the function's end, after the
    // lock is released.
    std::shared_ptr<TSMBusConfig> dropped;
    {
        std::lock_guard<std::mutex> guard(instanceLock_);
        dropped = std::move(instance_);
    }
    // Freed here unless a user still holds a share.
}

void TSMBusConfig::Release(std::shared_ptr<TSMBusConfig>& share) {
    std::shared_ptr<TSMBusConfig> dropped;
    {
        std::lock_guard<std::mutex> guard(instanceLock_);
        // When the caller's share was the process table and only instance_ still holds it, the
        // table is dropped so that it is freed here; any other share goes without touching
        // instance_.
        const bool processTable = share && share == instance_;
        share.reset();
        if (processTable && instance_.use_count() == 1) dropped = std::move(instance_);
    }
}

TSMBusConfig::TSMBusConfig() {
    // DIMM recipes load first, so DIMMSMBUS sections read from the ini by LoadSmBusCfgs replace
    // built-in DIMM recipes of the same name.
    LoadDimmCfgs();
    LoadSmBusCfgs();
}

TSMBusConfig::~TSMBusConfig() = default;

void TSMBusConfig::ResetCfg(TSMBusCfg* cfg) {
    if (cfg != nullptr) *cfg = TSMBusCfg{};
}

void TSMBusConfig::LoadDimmCfgs() {
    // insert_or_assign keeps the last recipe given for a name.
    for (TSMBusCfg& cfg : BuiltInDimmCfgs()) dimmCfgs_.insert_or_assign(cfg.Name, std::move(cfg));
}

void TSMBusConfig::LoadSmBusCfgs() {
    std::string path = GetExeDir() + "/SMBUS.ini";
    struct stat st {};
    // A directory of that name falls back to the built-in recipes. An existing file replaces the
    // built-in SMBus recipes entirely, even when it holds no SMBUS section.
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        TDebugConsole::GetInstance()->WriteLine("Read IniFile", path, LogColour::Yellow);
        ReadIniFile(path);
        return;
    }
    TDebugConsole::GetInstance()->WriteLine("Read TSMBusCfg", "TSMBusCfg", LogColour::Yellow);
    for (TSMBusCfg& cfg : BuiltInSmBusCfgs()) smbusCfgs_.insert_or_assign(cfg.Name, std::move(cfg));
}

void TSMBusConfig::ReadIniFile(const std::string& path) {
    platform::IniFile ini(path);
    TSMBusCfg work;
    for (const std::string& section : ini.ReadSections()) {
        bool smbus = StartsWith(section, "SMBUS");
        if (!smbus && !StartsWith(section, "DIMMSMBUS")) continue;
        // Resetting for each section means a key the section lacks takes TSMBusCfg's default
        // rather than the previous section's value; a missing text key becomes empty.
        ResetCfg(&work);
        for (const TSMBusCfgField& field : kFields) {
            if (field.text != nullptr) {
                work.*field.text = CutText(ini.ReadString(section, field.key, ""));
            } else if (field.byte != nullptr) {
                // The integer is truncated to the field's width, so 0x1FF stored in a byte field
                // becomes 0xFF.
                work.*field.byte = static_cast<uint8_t>(ini.ReadInteger(section, field.key, work.*field.byte));
            } else {
                // The current value is passed as an int32_t default and the result cast back to
                // uint32_t, so a missing key leaves the default in place.
                work.*field.word = static_cast<uint32_t>(
                    ini.ReadInteger(section, field.key, static_cast<int32_t>(work.*field.word)));
            }
        }
        (smbus ? smbusCfgs_ : dimmCfgs_).insert_or_assign(work.Name, work);
    }
}
