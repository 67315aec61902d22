/*
 * Drives the LED controllers of Corsair-type memory modules by streaming a 20-byte effect block to
 * each module and then committing it on all of them. The constructor keeps the slots whose
 * identity register reads 2, clears the block and sends the init write. SetEffect and SetMode
 * rebuild the block from a table row. SetColor first streams and commits a ten-entry colour table
 * with the static mode. All three end in WriteEffect, which waits on the hold flag set through
 * SetHold before committing.
 */
#include "devices/smbus/Corsairmem.h"

#include <mutex>
#include <chrono>

#include "core/Debugconsole.h"
#include "core/Processinstance.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Memorybus.h"
#include "platform/Clock.h"

namespace {

// Mode byte (block byte 0) and parameter byte (byte 3) per mode.
struct EffectRow {
    uint8_t mode;
    uint8_t modeByte;
    uint8_t parameter;
};

// With a colour; any other mode streams mode byte 0, parameter 0.
constexpr EffectRow kColourEffects[] = {{1, 1, 0}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1}, {7, 7, 1}};
// Without a colour.
constexpr EffectRow kPlainEffects[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 4}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1},
                                       {6, 6, 1}, {7, 7, 1}, {8, 8, 0}, {9, 9, 1}};

// Linear search. A mode missing from the table yields mode byte 0 and parameter 0, so SetEffect(2,
// c) streams byte 0 = 0.
template <size_t N>
EffectRow Find(const EffectRow (&table)[N], uint8_t mode) {
    for (const EffectRow& row : table)
        if (row.mode == mode) return row;
    return {mode, 0, 0};
}

constexpr int kWaitMs = 100;
constexpr int kColourTableEntries = 10;

TProcessInstance<CorsairMem> g_Instance;

}  // namespace

CorsairMem* CorsairMem::GetInstance() {
    return g_Instance.Get([] { return new CorsairMem(TSMBus::GetInstance()); });
}

void CorsairMem::FreeInstance() { g_Instance.Free(); }

CorsairMem::CorsairMem(TSMBus* smbus) : smbus_(smbus) {
    for (uint8_t address : memleds::kSlotAddresses) {
        uint8_t identity = 0;
        if (memleds::ReadByte(smbus_, address, kIdentity, identity) && identity == 2) modules_.push_back(address);
    }
    if (!modules_.empty()) {
        supported_ = true;
        ClearEffectBlock();
        // A failed init is only logged; supported_ stays true.
        if (!InitModules()) TDebugConsole::GetInstance()->WriteLine("CorsairMem", "InitModules failed", LogColour::Red);
    }
    TDebugConsole::GetInstance()->WriteLine("CorsairMem",
                                            supported_ ? "Corsair Mem Support!" : "Corsair Mem Not Support!",
                                            supported_ ? LogColour::Green : LogColour::Red);
}

CorsairMem::~CorsairMem() = default;

void CorsairMem::GetAddresses(std::vector<uint8_t>& addresses) const { addresses = modules_; }

bool CorsairMem::InitModules() {
    std::lock_guard guard(lock_);
    memleds::Writes writes(smbus_);
    for (uint8_t address : modules_) writes.Byte(address, kInit, 0x64);
    platform::SleepMs(kWaitMs);
    return writes.Ok();
}

void CorsairMem::ClearEffectBlock() {
    std::lock_guard guard(lock_);
    block_.fill(0);
    // Every rebuild starts from this base: all bytes zero except byte 1, which is 2.
    block_[1] = 0x02;
}

bool CorsairMem::SetEffect(uint8_t mode, uint32_t colour) {
    // lock_ is recursive, so ClearEffectBlock and WriteEffect can lock it again on this thread
    // without blocking.
    std::lock_guard guard(lock_);
    ClearEffectBlock();
    const uint8_t rgba[4] = {RedOf(colour), GreenOf(colour), BlueOf(colour), 0xFF};
    // The colour goes in twice, at bytes 4 to 7 and again at 8 to 11, each time as red, green,
    // blue, 0xFF.
    for (int i = 0; i < 4; ++i) block_[4 + i] = block_[8 + i] = rgba[i];
    // Byte 2 is 1 for a coloured effect; SetMode sets it to 0.
    block_[2] = 1;
    const EffectRow row = Find(kColourEffects, mode);
    block_[0] = row.modeByte;
    block_[3] = row.parameter;
    return WriteEffect();
}

bool CorsairMem::SetMode(uint8_t mode) {
    std::lock_guard guard(lock_);
    ClearEffectBlock();
    block_[2] = 0;
    const EffectRow row = Find(kPlainEffects, mode);
    block_[0] = row.modeByte;
    block_[3] = row.parameter;
    return WriteEffect();
}

bool CorsairMem::SetColor(uint32_t colour) {
    std::lock_guard guard(lock_);
    // The rest of the block stays as the previous effect left it.
    block_[0] = kStaticMode;
    memleds::Writes writes(smbus_);
    for (uint8_t address : modules_) {
        writes.Byte(address, kRestart, 0);
        // Ten RGBA entries, so 40 data bytes per module, sent after the stream restart.
        for (int entry = 0; entry < kColourTableEntries; ++entry) {
            writes.Byte(address, kData, RedOf(colour));
            writes.Byte(address, kData, GreenOf(colour));
            writes.Byte(address, kData, BlueOf(colour));
            writes.Byte(address, kData, 0xFF);
        }
    }
    for (uint8_t address : modules_) writes.Byte(address, kCommit, 2);
    platform::SleepMs(kWaitMs);
    // WriteEffect runs even when a table write failed; the call returns true only when both the
    // table and the effect went through.
    const bool effect = WriteEffect();
    return writes.Ok() && effect;
}

void CorsairMem::SetHold(bool hold) {
    {
        std::lock_guard guard(holdLock_);
        hold_ = hold;
    }
    // Notified after the flag's lock is released. WaitWhileHeld also rechecks on its own every 5
    // ms.
    holdChanged_.notify_all();
}

void CorsairMem::WaitWhileHeld() {
    std::unique_lock held(holdLock_);
    const uint64_t started = platform::NowMs();
    // Returns at once when no hold is set. Otherwise it returns when the flag clears or when
    // kHoldLimitMs (8200 ms) have passed since it started, whichever comes first.
    while (hold_ && platform::NowMs() - started < kHoldLimitMs)
        holdChanged_.wait_for(held, std::chrono::milliseconds(5));
}

bool CorsairMem::WriteEffect() {
    std::lock_guard guard(lock_);
    // Stays false for the whole write and is set again only at the end.
    effectActive_ = false;
    memleds::Writes writes(smbus_);
    // There are at most eight slot addresses, so the count fits in a byte.
    const auto count = static_cast<uint8_t>(modules_.size());
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t address = modules_[i];
        writes.Byte(address, kRestart, 0);
        for (int b = 0; b < 16; ++b) writes.Byte(address, kData, block_[b]);
        // Byte 16 carries the module's place. In mode 6 it is the index; in mode 9 it is the index
        // plus 16 times the count, so two modules get 32 and 33. The changed byte stays in block_
        // after the call.
        if (block_[0] == 6) block_[16] = i;
        if (block_[0] == 9) block_[16] = static_cast<uint8_t>(i + 16 * count);
        for (int b = 16; b < 20; ++b) writes.Byte(address, kData, block_[b]);
    }
    // The streamed blocks wait here, uncommitted, until the hold clears. lock_ is still held, but
    // SetHold takes only holdLock_, so it can still clear the flag.
    WaitWhileHeld();
    for (uint8_t address : modules_) writes.Byte(address, kCommit, 1);
    platform::SleepMs(kWaitMs);
    // After the commit and the 100 ms wait, each module's stream restarts and gets four zero
    // bytes; then every module gets the finish write.
    for (uint8_t address : modules_) {
        writes.Byte(address, kRestart, 0);
        for (int b = 0; b < 4; ++b) writes.Byte(address, kData, 0);
    }
    for (uint8_t address : modules_) writes.Byte(address, kFinish, 0);
    // The static block written by SetColor leaves the flag false.
    if (block_[0] != kStaticMode) effectActive_ = true;
    return writes.Ok();
}
