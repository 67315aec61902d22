/*
 * Implements the register operations of the board's LED microcontroller on top of SMBus block
 * transfers. Construction runs Probe, whose version read sets the support flag. GetRegister and
 * SetRegister check that flag before touching the bus. Reads go through ReadExact, which needs
 * exactly the width mcu::Width gives for the register, and writes send that width. Both directions
 * take the object's recursive lock inside ReadRegister or WriteRegister, and most operations also
 * write a debug line.
 */
#include "devices/smbus/Nv76e885.h"

#include <cstdio>
#include <string>

#include "core/Debugconsole.h"
#include "devices/Mcuregisters.h"
#include "smbus/Smbus.h"

namespace {

void Log(const char* tag, const std::string& message, uint16_t colour) {
    TDebugConsole::GetInstance()->WriteLine(tag, message.c_str(), colour);
}

// snprintf cuts the text to fit 32 bytes; Hex2("Mode", 5) gives "Mode = 0x05".
std::string Hex2(const char* label, uint8_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%s = 0x%02X", label, value);
    return text;
}

}  // namespace

// Delegates, so both constructors end in Probe.
TNV76E885::TNV76E885() : TNV76E885(TSMBus::GetInstance()) {}

TNV76E885::TNV76E885(TSMBus* smbus) : smbus_(smbus) { Probe(); }

void TNV76E885::Probe() {
    Log("NV51", "TNV76E885 Create", LogColour::Green);
    supported_ = false;
    uint16_t version = 0;
    // GetVersion does not check supported_, so the probe can use it. Bytes 0x02, 0x03 give 0x0203,
    // logged as 2.3(515.
    supported_ = GetVersion(version);
    if (!supported_) {
        Log("NV51", "NV51 Not Support!", LogColour::Red);
        return;
    }
    // The parenthesis stays open, as the log has always shown it.
    Log("NV51",
        "NV51 Version: " + std::to_string(version >> 8) + "." + std::to_string(version & 0xFF) + "(" +
            std::to_string(version),
        LogColour::Green);
}

bool TNV76E885::GetVersion(uint16_t& version) {
    uint8_t bytes[2] = {0, 0};
    const bool ok = ReadExact(mcu::kVersion, bytes);
    // High byte first. The bytes stay 0 when the read fails or comes short, and version is set
    // either way.
    version = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return ok;
}

bool TNV76E885::ReadRegister(uint8_t reg, uint8_t* buffer, int& count) {
    // The null checks come before the lock, so a null buffer or bus fails without waiting for
    // another thread's sequence.
    if (buffer == nullptr || smbus_ == nullptr) return false;
    // Recursive, so a caller holding Guard() can run this again on the same thread.
    std::lock_guard guard(lock_);
    return smbus_->ReadBlock(mcu::kSlaveAddress, buffer, reg, count);
}

bool TNV76E885::WriteRegister(uint8_t reg, const uint8_t* buffer, int count) {
    if (buffer == nullptr || smbus_ == nullptr) return false;
    std::lock_guard guard(lock_);
    return smbus_->WriteBlock(mcu::kSlaveAddress, buffer, reg, count);
}

bool TNV76E885::ReadExact(uint8_t reg, uint8_t* buffer) {
    const int width = mcu::Width(reg);
    int count = width;
    // A device that announces any other count fails the read, even if the transfer itself
    // succeeded; buffer must hold the full width.
    return ReadRegister(reg, buffer, count) && count == width;
}

bool TNV76E885::GetRegister(uint8_t reg, uint8_t* buffer) {
    // Without a version answer at construction, every register operation through here returns
    // false without touching the bus.
    if (!supported_ || buffer == nullptr) return false;
    return ReadExact(reg, buffer);
}

bool TNV76E885::SetRegister(uint8_t reg, const uint8_t* buffer) {
    if (!supported_ || buffer == nullptr) return false;
    return WriteRegister(reg, buffer, mcu::Width(reg));
}

bool TNV76E885::GetLogged(const char* name, uint8_t reg, uint8_t* buffer) {
    // The line carries only the operation's name, in red, and is written before the transaction
    // whatever its result.
    Log(name, "", LogColour::Red);
    return GetRegister(reg, buffer);
}

bool TNV76E885::SetLogged(const char* name, uint8_t reg, const uint8_t* buffer) {
    Log(name, "", LogColour::Red);
    return SetRegister(reg, buffer);
}

bool TNV76E885::GetLedMode(uint8_t* mode) { return GetRegister(mcu::kMode, mode); }

bool TNV76E885::SetLedMode(const uint8_t* mode) {
    // The value is logged before the write. A null pointer logs 0, and SetRegister then returns
    // false.
    Log("SetLedMode", Hex2("Mode", mode ? *mode : 0), LogColour::Red);
    return SetRegister(mcu::kMode, mode);
}

bool TNV76E885::GetLedIndex(uint8_t* index) {
    const bool ok = GetRegister(mcu::kLedIndex, index);
    // Logged after the read: on success the line shows the device's byte, on failure whatever the
    // buffer then holds.
    Log("GetLedIndex", Hex2("Index", index ? *index : 0), LogColour::Red);
    return ok;
}

bool TNV76E885::SetLedIndex(const uint8_t* index) {
    Log("SetLedIndex", Hex2("Index", index ? *index : 0), LogColour::Red);
    return SetRegister(mcu::kLedIndex, index);
}

// Unlike SetLedNumAftIdx, this read logs no value.
bool TNV76E885::GetLedNumAftIdx(uint8_t* count) { return GetLogged("GetLedNumAftIdx", mcu::kLedsAfterIndex, count); }

bool TNV76E885::SetLedNumAftIdx(const uint8_t* count) {
    Log("SetLedNumAftIdx", Hex2("NumAftIdx", count ? *count : 0), LogColour::Red);
    return SetRegister(mcu::kLedsAfterIndex, count);
}

bool TNV76E885::GetLedColor(uint8_t* rgb) { return GetLogged("GetLedColor", mcu::kColour, rgb); }
bool TNV76E885::SetLedColor(const uint8_t* rgb) { return SetLogged("SetLedColor", mcu::kColour, rgb); }

bool TNV76E885::GetLedCHControllerNum(uint8_t* counts) {
    return GetLogged("GetLedCHControllerNum", mcu::kChannelCounts, counts);
}
bool TNV76E885::SetLedCHControllerNum(const uint8_t* counts) {
    return SetLogged("SetLedCHControllerNum", mcu::kChannelCounts, counts);
}

bool TNV76E885::GetLedADSBRGSwap(uint8_t* swap) { return GetLogged("GetLedADSBRGSwap", mcu::kAdsbRgSwap, swap); }
bool TNV76E885::SetLedADSBRGSwap(const uint8_t* swap) { return SetLogged("SetLedADSBRGSwap", mcu::kAdsbRgSwap, swap); }

// One pair per effect property, each at the register numbered like its mode.
#define TALV_PROPERTY_PAIR(Name, Mode)                                                                   \
    bool TNV76E885::GetLed##Name##Property(uint8_t* value) {                                            \
        return GetLogged("GetLed" #Name "Property", mcu::PropertyRegister(Mode), value);               \
    }                                                                                                    \
    bool TNV76E885::SetLed##Name##Property(const uint8_t* value) {                                      \
        return SetLogged("SetLed" #Name "Property", mcu::PropertyRegister(Mode), value);               \
    }

// Each line defines one Get and Set pair. Wave, for example, gives GetLedWaveProperty and
// SetLedWaveProperty, and each logs its own name.
TALV_PROPERTY_PAIR(Breathing, LedModeBreathing)
TALV_PROPERTY_PAIR(Strobe, LedModeStrobe)
TALV_PROPERTY_PAIR(Cycling, LedModeCycling)
TALV_PROPERTY_PAIR(Random, LedModeRandom)
TALV_PROPERTY_PAIR(Music, LedModeMusic)
TALV_PROPERTY_PAIR(Wave, LedModeWave)
TALV_PROPERTY_PAIR(Spring, LedModeSpring)
TALV_PROPERTY_PAIR(Stack, LedModeStack)
TALV_PROPERTY_PAIR(Cram, LedModeCram)
TALV_PROPERTY_PAIR(Scan, LedModeScan)
TALV_PROPERTY_PAIR(Neon, LedModeNeon)
TALV_PROPERTY_PAIR(Water, LedModeWater)
TALV_PROPERTY_PAIR(Rainbow, LedModeRainbow)

#undef TALV_PROPERTY_PAIR
