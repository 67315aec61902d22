/*
 * Drives the single Kingston-type memory LED controller at 0x4E, with one SMBus byte write per
 * register. The constructor counts the device as present only when two control writes, half a
 * second apart, both succeed. SetMode and SetEffect share Write. Write places the mode, the fixed
 * parameters listed for that mode and kind, and the colour for effects between a control write of
 * 1 and control writes of 2 then 3.
 */
#include "devices/smbus/Kingstonmem.h"

#include "core/Debugconsole.h"
#include "core/Processinstance.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Memorybus.h"
#include "platform/Clock.h"

namespace {

struct RegisterWrite {
    uint8_t reg;
    uint8_t value;
};

// The fixed parameters of each mode, in write order. 16-bit values are
// register pairs, high byte first.
struct ParameterRow {
    uint8_t mode;
    bool plain;     // written by SetMode
    bool coloured;  // written by SetEffect
    std::initializer_list<RegisterWrite> writes;
};

// Some rows apply to one kind only: the mode 4 and 5 rows are written only by SetMode, and mode 9
// only by SetEffect. A register pair reads as one value, so 0xDB/0xDC = 0x01, 0x2C gives 300.
const ParameterRow kParameters[] = {
    {2, true, true, {{0xD1, 0x00}, {0xD2, 0x64}, {0xDD, 0x64}}},
    {3, true, true,
     {{0xD7, 0x05}, {0xD8, 0x00}, {0xD9, 0x05}, {0xDA, 0x00}, {0xDB, 0x01}, {0xDC, 0x2C}, {0xDE, 0x64}, {0xDF, 0x00}}},
    {4, true, false, {{0xD3, 0x00}, {0xD4, 0x64}, {0xD5, 0x00}, {0xD6, 0x64}, {0xDD, 0x64}}},
    {5, true, false, {{0xD1, 0x00}, {0xD2, 0x64}, {0xDD, 0x64}}},
    {6, true, true, {{0xDB, 0x00}, {0xDC, 0xC8}, {0xD3, 0x00}, {0xD4, 0xC8}, {0xDD, 0x64}}},
    {7, true, true,
     {{0xDB, 0x00}, {0xDC, 0xC8}, {0xD3, 0x00}, {0xD4, 0xC8}, {0xEA, 0x01}, {0xEB, 0x90}, {0xDD, 0x64}}},
    {8, true, true, {{0xD1, 0x00}, {0xD2, 0x64}, {0xDD, 0x64}, {0xDE, 0x46}, {0xDF, 0x28}}},
    {9, false, true, {{0xDD, 0x64}}},
};

constexpr uint32_t kProbeGapMs = 500;

TProcessInstance<KingstonMem> g_Instance;

}  // namespace

KingstonMem* KingstonMem::GetInstance() {
    return g_Instance.Get([] { return new KingstonMem(TSMBus::GetInstance()); });
}

void KingstonMem::FreeInstance() { g_Instance.Free(); }

KingstonMem::KingstonMem(TSMBus* smbus) : smbus_(smbus) {
    const uint8_t one = 1;
    // Twice, half a second apart: a single acknowledge can be noise on the bus.
    if (smbus_ != nullptr && smbus_->WriteBytes(kAddress, &one, kControl, 1)) {
        platform::SleepMs(kProbeGapMs);
        // The second write alone decides support; a null bus leaves it false.
        supported_ = smbus_->WriteBytes(kAddress, &one, kControl, 1);
    }
    TDebugConsole::GetInstance()->WriteLine("KingstonMem",
                                            supported_ ? "Kingston Mem Support!" : "Kingston Mem Not Support!",
                                            supported_ ? LogColour::Green : LogColour::Red);
}

KingstonMem::~KingstonMem() = default;

bool KingstonMem::SetMode(uint8_t mode) { return Write(false, mode, 0); }

bool KingstonMem::SetEffect(uint8_t mode, uint32_t colour) { return Write(true, mode, colour); }

bool KingstonMem::Write(bool coloured, uint8_t mode, uint32_t colour) {
    std::lock_guard guard(lock_);
    memleds::Writes writes(smbus_);
    writes.Byte(kAddress, kControl, 1);
    // The mode is written even when no row matches it, so SetMode(9) writes 0xE3 = 9 and no
    // parameters.
    writes.Byte(kAddress, coloured ? kColourMode : kPlainMode, mode);
    // Every matching row is applied in table order; the table lists each mode once.
    for (const ParameterRow& row : kParameters)
        if (row.mode == mode && (coloured ? row.coloured : row.plain))
            for (const RegisterWrite& w : row.writes) writes.Byte(kAddress, w.reg, w.value);
    if (coloured) {
        writes.Byte(kAddress, kRed, RedOf(colour));
        writes.Byte(kAddress, kGreen, GreenOf(colour));
        writes.Byte(kAddress, kBlue, BlueOf(colour));
    }
    // These run even after an earlier write failed; Ok() reports the failure afterwards.
    writes.Byte(kAddress, kControl, 2);
    writes.Byte(kAddress, kControl, 3);
    return writes.Ok();
}
