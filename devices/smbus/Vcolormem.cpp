/*
 * Drives the memory LED controller found at the first of kCandidates that acknowledges two apply
 * writes half a second apart. Write finds the kEffects row for a mode and call kind, then rebuilds
 * block_ from ClearEffectBlock plus the row's words and the optional colour. It sends the block
 * and then the apply byte through one memleds::Writes. The row's timing is then published under
 * stateLock_ for the stepping thread, which collects it with TakeWritten.
 */
#include "devices/smbus/Vcolormem.h"

#include <optional>

#include "core/Debugconsole.h"
#include "core/Processinstance.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Memorybus.h"
#include "platform/Clock.h"

namespace {

// Rows are matched on coloured and mode together, so one mode number can name different effects
// for SetEffect and for SetMode.
struct EffectRow {
    bool coloured;  // SetEffect, else SetMode
    uint8_t mode;
    uint16_t word20, word22, word24;
    std::optional<uint8_t> byte28;  // none: as the previous effect left it
    bool timed;
    std::optional<int> periodMs;    // none: unchanged
};

const EffectRow kEffects[] = {
    {true, 1, 0, 0, 0, std::nullopt, false, std::nullopt},
    {true, 2, 1280, 1280, 180, 0, true, 2700},
    {true, 3, 300, 600, 0, 0, true, 3500},
    {true, 5, 500, 750, 0, 0, true, 7500},
    {false, 0, 0, 0, 0, std::nullopt, false, std::nullopt},
    {false, 3, 300, 600, 0, 7, true, 6500},
    {false, 4, 1000, 1000, 0, 7, true, 7000},
    {false, 5, 500, 750, 500, 7, true, 7500},
    {false, 6, 300, 300, 300, 7, true, 5000},
    {false, 7, 300, 600, 1800, 7, true, 12000},
};

constexpr uint32_t kProbeGapMs = 500;
constexpr uint8_t kApplyByte = 0x01;

// Little-endian: 1280 (0x0500) is stored as 0x00 and then 0x05.
void PutWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

TProcessInstance<VcolorMem> g_Instance;

}  // namespace

VcolorMem* VcolorMem::GetInstance() {
    return g_Instance.Get([] { return new VcolorMem(TSMBus::GetInstance()); });
}

void VcolorMem::FreeInstance() { g_Instance.Free(); }

// With no SMBus every candidate is skipped, leaving the object unsupported at address 0. Only the
// first candidate that acknowledges both writes is kept, and its block is cleared at once.
VcolorMem::VcolorMem(TSMBus* smbus) : smbus_(smbus) {
    for (uint8_t address : kCandidates) {
        if (smbus_ == nullptr || !smbus_->WriteBlock(address, &kApplyByte, kApply, 1)) continue;
        // Twice, half a second apart: a single acknowledge can be noise on the bus.
        platform::SleepMs(kProbeGapMs);
        if (!smbus_->WriteBlock(address, &kApplyByte, kApply, 1)) continue;
        address_ = address;
        supported_ = true;
        ClearEffectBlock();
        break;
    }
    TDebugConsole::GetInstance()->WriteLine("VcolorMem",
                                            supported_ ? "VcolorMem Mem Support!" : "VcolorMem Mem Not Support!",
                                            supported_ ? LogColour::Green : LogColour::Red);
}

VcolorMem::~VcolorMem() = default;

// lock_ is a recursive mutex, so Write can call this while it already holds the lock.
void VcolorMem::ClearEffectBlock() {
    std::lock_guard guard(lock_);
    // The mode byte (9) and bytes 28 and 29 stay as they were.
    for (size_t i = 0; i < kBlockSize; ++i)
        if (i != 9 && i != 28 && i != 29) block_[i] = 0;
    block_[0] = 0x1F;
    block_[10] = 100;
}

bool VcolorMem::SetEffect(uint8_t mode, uint32_t colour) { return Write(true, mode, colour); }

bool VcolorMem::SetMode(uint8_t mode) { return Write(false, mode, 0); }

// Only the first matching row is used; with no match nothing is written and the answer is false.
// The timing and the written flag are published even when a transfer failed, so the stepping
// thread still picks up the new effect.
bool VcolorMem::Write(bool coloured, uint8_t mode, uint32_t colour) {
    for (const EffectRow& row : kEffects) {
        if (row.coloured != coloured || row.mode != mode) continue;
        std::lock_guard guard(lock_);
        ClearEffectBlock();
        if (coloured) {
            block_[12] = BlueOf(colour);
            block_[13] = GreenOf(colour);
            block_[14] = RedOf(colour);
        }
        block_[9] = row.mode;
        PutWord(&block_[20], row.word20);
        PutWord(&block_[22], row.word22);
        PutWord(&block_[24], row.word24);
        if (row.byte28) block_[28] = *row.byte28;
        memleds::Writes writes(smbus_);
        writes.Block(address_, kBlock, block_.data(), static_cast<int>(kBlockSize));
        writes.Block(address_, kApply, &kApplyByte, 1);
        {
            std::lock_guard state(stateLock_);
            timing_.timed = row.timed;
            if (row.periodMs) timing_.periodMs = *row.periodMs;
            written_ = true;
        }
        return writes.Ok();
    }
    return false;
}

bool VcolorMem::IsTimedEffect() const {
    std::lock_guard state(stateLock_);
    return timing_.timed;
}

int VcolorMem::GetStepPeriod() const {
    std::lock_guard state(stateLock_);
    return timing_.periodMs;
}

bool VcolorMem::IsWritten() const {
    std::lock_guard state(stateLock_);
    return written_;
}

void VcolorMem::SetWritten(bool written) {
    std::lock_guard state(stateLock_);
    written_ = written;
}

std::optional<VcolorMem::Timing> VcolorMem::TakeWritten() {
    std::lock_guard state(stateLock_);
    if (!written_) return std::nullopt;
    written_ = false;
    return timing_;
}
