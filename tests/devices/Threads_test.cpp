// Several threads on one driver object: each driver's lock keeps a sequence
// of transactions (select, then write) whole, and the Corsair commit waits
// for the stepping thread's hold flag. The virtual clock is shared, so a
// transaction that had to wait for another thread's would time out at once:
// without the locks these tests fail both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devices/smbus/Corsairmem.h"
#include "devices/smbus/Kingstonmem.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/smbus/Vcolormem.h"
#include "Ledboard.h"
#include "sim/smbus/Memorymodules.h"

namespace {

constexpr int kRounds = 40;

// Spins (yielding) until `done` says so; the thread it waits for makes progress on its own.
template <typename Done>
void Until(Done done) {
    while (!done()) std::this_thread::yield();
}

}  // namespace

TEST(TalvLedControlThreads, SelectAndWriteNeverInterleave) {
    LedBoard board;
    auto device = board.Mcu();
    device->SetLayout({2, 3, 4, 5, 6, 80});  // Audio: index 5, 4 LEDs; PCH: index 9, 5 LEDs
    TTalvLedControl control(board.Smbus());
    ASSERT_TRUE(control.InitLedProperty());

    std::atomic<int> failures{0};
    std::thread audio([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!control.SetColor(MbAudio, 0, 0xA00000u | static_cast<uint32_t>(i), true)) ++failures;
    });
    // The other writer drives the same object's registers itself, holding its lock.
    std::thread pch([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto guard = control.Guard();
            const uint8_t index = 9, after = 4;
            const uint8_t rgb[3] = {0xB0, 0x00, static_cast<uint8_t>(i)};
            if (!control.SetLedIndex(&index) || !control.SetLedNumAftIdx(&after) || !control.SetLedColor(rgb))
                ++failures;
        }
    });
    audio.join();
    pch.join();

    EXPECT_EQ(failures.load(), 0);
    const auto writes = device->ColourWrites();
    EXPECT_EQ(writes.size(), 2u * kRounds);
    for (const auto& w : writes) {
        const bool fromAudio = (w.rgb >> 16) == 0xA0;
        EXPECT_EQ(w.index, fromAudio ? 5 : 9) << std::hex << w.rgb;
        EXPECT_EQ(w.after, fromAudio ? 3 : 4) << std::hex << w.rgb;
    }
    EXPECT_EQ(device->ShownColour(MbAudio, 3), 0xA00000u | (kRounds - 1));
    EXPECT_EQ(device->ShownColour(MbPCH, 4), 0xB00000u | (kRounds - 1));
}

TEST(KingstonMemThreads, EffectBracketsNeverInterleave) {
    LedBoard board("smbus.slave = 0x4E kingston\n");
    auto module = board.Slave<sim::SmbusKingstonModule>(0x4E);
    KingstonMem mem(board.Smbus());
    ASSERT_TRUE(mem.IsSupported());
    std::atomic<int> failures{0};
    auto writer = [&](uint8_t mode, uint32_t colour) {
        for (int i = 0; i < kRounds; ++i)
            if (!mem.SetEffect(mode, colour)) ++failures;
    };
    std::thread a(writer, 3, 0x0000FFu);
    std::thread b(writer, 6, 0x00FF00u);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(module->Shows(), 2 * kRounds);
    EXPECT_EQ(module->Rejected(), 0u);
    const auto shown = module->Shown();
    EXPECT_EQ(shown.rgb, shown.mode == 3 ? 0x0000FFu : 0x00FF00u);
}

// The stepping thread's side of the handshake: hold set, the writer streams
// its block and then waits; the commit comes only after the flag clears.
TEST(CorsairMemThreads, CommitWaitsForTheHoldFlag) {
    LedBoard board("smbus.slave = 0xB0 corsair\nsmbus.slave = 0xB2 corsair\n");
    auto first = board.Slave<sim::SmbusCorsairModule>(0xB0);
    auto second = board.Slave<sim::SmbusCorsairModule>(0xB2);
    CorsairMem mem(board.Smbus());
    ASSERT_TRUE(mem.IsSupported());

    mem.SetHold(true);
    std::atomic<bool> ok{false};
    std::thread writer([&] { ok = mem.SetMode(9); });
    Until([&] { return second->Stream().size() == 20 || second->EffectCommits() > 0; });
    // Time passing short of the limit does not end the wait.
    board.Clock().Advance(CorsairMem::kHoldLimitMs / 2);
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_EQ(first->EffectCommits(), 0);
    EXPECT_EQ(second->EffectCommits(), 0);
    EXPECT_FALSE(mem.IsEffectActive());

    const uint64_t released = board.Clock().NowMs();
    mem.SetHold(false);
    writer.join();
    EXPECT_TRUE(ok.load());
    EXPECT_EQ(first->EffectCommits(), 1);
    EXPECT_GE(first->LastCommitMs(), released);
    EXPECT_EQ(second->Shown().Mode(), 9);
    EXPECT_EQ(second->Shown().ModuleByte(), 0x21);
    EXPECT_TRUE(mem.IsEffectActive());
}

// A stepping thread that never clears the flag keeps the commit back no
// longer than two stepping periods.
TEST(CorsairMemThreads, AHoldLeftSetEndsAtItsLimit) {
    LedBoard board("smbus.slave = 0xB0 corsair\n");
    auto module = board.Slave<sim::SmbusCorsairModule>(0xB0);
    CorsairMem mem(board.Smbus());
    mem.SetHold(true);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_TRUE(mem.SetEffect(4, 0x102030));
        done = true;
    });
    Until([&] { return module->Stream().size() == 20 || module->EffectCommits() > 0; });
    const uint64_t streamed = board.Clock().NowMs();
    // Time passes in steps until the writer gives up waiting.
    while (!done) {
        board.Clock().Advance(100);
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(module->EffectCommits(), 1);
    EXPECT_GE(module->LastCommitMs() - streamed, CorsairMem::kHoldLimitMs);
    EXPECT_EQ(module->Shown().Mode(), 4);
}

// The stepping thread takes each new V-Color effect's timing while effects
// are written: whatever it took last, once the writes end and it takes once
// more, it holds the last effect's timing (a flag cleared between its reads
// would leave it with the one before).
TEST(VcolorMemThreads, AWriteNeverLosesItsFlagToTheSteppingThread) {
    LedBoard board("smbus.slave = 0xCC vcolor\n");
    VcolorMem mem(board.Smbus());
    ASSERT_TRUE(mem.IsSupported());
    const VcolorMem::Timing mode4{true, 7000}, mode6{true, 5000};
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int i = 0; i < 4 * kRounds; ++i)
            if (!mem.SetMode(i % 2 == 0 ? 4 : 6)) ++failures;
        writing = false;
    });
    VcolorMem::Timing taken;
    int takes = 0;
    while (writing.load()) {
        if (const auto timing = mem.TakeWritten()) {
            taken = *timing;
            ++takes;
            // Never a mix of two effects.
            EXPECT_TRUE(taken == mode4 || taken == mode6);
        }
        std::this_thread::yield();
    }
    writer.join();
    if (const auto timing = mem.TakeWritten()) {
        taken = *timing;
        ++takes;
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(takes, 0);
    EXPECT_EQ(taken, mode6);  // the last write was mode 6
    EXPECT_FALSE(mem.TakeWritten().has_value());
}
