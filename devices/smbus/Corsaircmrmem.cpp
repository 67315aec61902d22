/*
 * Drives the LED controllers of CMR-type memory modules over the SMBus, with every operation taken
 * from a fixed table. The constructor keeps the slots whose identity register reads 0xBA.
 * SetEffect and SetMode both call Write, which picks the table row by its coloured flag and mode.
 * Write runs that row's first pass on every module and then writes each module's start register.
 * It also leaves the active flag and step period that the stepping thread reads.
 */
#include "devices/smbus/Corsaircmrmem.h"

#include <mutex>
#include <optional>

#include "core/Debugconsole.h"
#include "core/Processinstance.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Memorybus.h"

namespace {

// A first-pass value: fixed, or one of the caller's colour bytes.
enum Source : int16_t { Red = -1, Green = -2, Blue = -3 };

struct RegisterWrite {
    uint8_t reg;
    // The two ranges never collide: fixed values are 0..255 and the Source values are negative.
    int16_t value;  // 0..255, or a Source
};

struct EffectRow {
    bool coloured;  // SetEffect, else SetMode
    uint8_t mode;
    std::initializer_list<RegisterWrite> first;
    uint8_t start;  // the second pass's 0xA6 value
    bool active;
    // Empty keeps whatever step period the previous effect set.
    std::optional<int> periodMs;
};

const EffectRow kEffects[] = {
    {true, 0, {{0xA4, 0x00}, {0xB0, Red}, {0xB1, Green}, {0xB2, Blue}}, 0x00, false, std::nullopt},
    {true, 1, {{0xA4, 0x09}, {0xA5, 0x09}, {0xB0, Red}, {0xB1, Green}, {0xB2, Blue}}, 0x00, true, 7202},
    {false, 2, {{0xA4, 0x09}, {0xA5, 0x09}, {0xA7, 0x07}, {0xB0, 0xFF}, {0xB1, 0x00}, {0xB2, 0x00}}, 0x01, true, 16805},
    {false, 3, {{0xA4, 0x09}, {0xA5, 0x09}, {0xA7, 0x07}, {0xB0, 0xFF}, {0xB1, 0x00}, {0xB2, 0x00}}, 0x02, true, 50416},
    {false, 255, {{0xA4, 0x00}, {0xB0, 0x00}, {0xB1, 0x00}, {0xB2, 0x00}}, 0x00, false, std::nullopt},
};

// A negative value picks that byte of `colour`; any other value is written as it stands. For
// example, {0xB0, Red} writes RedOf(colour) and {0xB0, 0xFF} writes 0xFF.
uint8_t ValueOf(int16_t value, uint32_t colour) {
    switch (value) {
    case Red: return RedOf(colour);
    case Green: return GreenOf(colour);
    case Blue: return BlueOf(colour);
    default: return static_cast<uint8_t>(value);
    }
}

TProcessInstance<CorsairCMRMem> g_Instance;

}  // namespace

CorsairCMRMem* CorsairCMRMem::GetInstance() {
    return g_Instance.Get([] { return new CorsairCMRMem(TSMBus::GetInstance()); });
}

void CorsairCMRMem::FreeInstance() { g_Instance.Free(); }

CorsairCMRMem::CorsairCMRMem(TSMBus* smbus) : smbus_(smbus) {
    for (uint8_t address : memleds::kSlotAddresses) {
        uint8_t identity = 0;
        // A failed read leaves the slot out, the same as a wrong identity.
        if (memleds::ReadByte(smbus_, address, kIdentity, identity) && identity == 0xBA) modules_.push_back(address);
    }
    if (!modules_.empty()) {
        supported_ = true;
        memleds::Writes writes(smbus_);
        // The result of these writes is not checked, so support rests on the identity reads alone.
        for (uint8_t address : modules_) writes.Byte(address, kStart, kStartAfterProbe);
    }
    TDebugConsole::GetInstance()->WriteLine(
        "CorsairCMRMem", supported_ ? "Corsair CMR Mem Support!" : "Corsair CMR Mem Not Support!",
        supported_ ? LogColour::Green : LogColour::Red);
}

CorsairCMRMem::~CorsairCMRMem() = default;

bool CorsairCMRMem::SetEffect(uint8_t mode, uint32_t colour) { return Write(true, mode, colour); }

bool CorsairCMRMem::SetMode(uint8_t mode) { return Write(false, mode, 0); }

bool CorsairCMRMem::Write(bool coloured, uint8_t mode, uint32_t colour) {
    // SetEffect(1, c) matches the second row: five writes per module, then 0xA6 = 0, period 7202,
    // active. SetMode(0) matches no row, because the mode-0 row is coloured, so it returns false
    // with nothing written.
    for (const EffectRow& row : kEffects) {
        if (row.coloured != coloured || row.mode != mode) continue;
        std::lock_guard guard(lock_);
        // Cleared before the first write, so the flag reads false for the whole sequence and ends
        // as the row's value.
        effectActive_ = false;
        memleds::Writes writes(smbus_);
        for (uint8_t address : modules_)
            for (const RegisterWrite& w : row.first) writes.Byte(address, w.reg, ValueOf(w.value, colour));
        // This is a separate loop, so every module's start write comes after all modules have had
        // their first pass.
        for (uint8_t address : modules_) writes.Byte(address, kStart, row.start);
        if (row.periodMs) stepPeriod_ = *row.periodMs;
        effectActive_ = row.active;
        return writes.Ok();
    }
    return false;
}
