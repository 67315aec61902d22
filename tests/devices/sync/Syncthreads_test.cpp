// The worker threads running for real while another thread hammers them with
// requests, mode and colour changes and broadcasts: nothing is lost, every
// channel ends released and restored, and (under ThreadSanitizer) nothing
// races. Time is virtual, so the threads' pauses cost nothing.
#include <gtest/gtest.h>

#include <thread>

#include "Syncrig.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Chromasetcolorthread.h"
#include "devices/sync/Dimmsyncthread.h"
#include "devices/sync/Syncallthread.h"

using synctest::RigSpec;
using synctest::SyncRig;

namespace {

// Waits, without sleeping, until `done` holds.
template <typename Predicate>
bool Eventually(Predicate done) {
    for (int i = 0; i < 2'000'000; ++i) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

}  // namespace

TEST(SyncThreads, HammeredRequestsEndWithEveryChannelRestored) {
    SyncRig rig({"smbus.slave = 0x4E kingston\n", {}, {"ssd", "exthdd", "mousepad"}});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    hub.RunDimmSync(false);
    auto mcu = rig.Board().Mcu();
    mcu->SetRegister(0x31, {3});
    mcu->SetRegister(0x1E, {9});
    const auto memoryBefore = rig.Module<sim::SmbusKingstonModule>(0x4E)->Shown();

    SyncFlagArray flags{};
    auto thread = std::make_unique<SyncAllThread>(true, &hub);
    thread->Mode = LedModeStatic;
    thread->Color = 0x102030;
    thread->ModeInit();
    thread->SyncFlags = &flags;
    thread->Resume();

    const uint8_t channels[] = {CompDram, CompSSD, CompExtHdd, CompMousePad};
    const uint8_t modes[] = {LedModeStatic, LedModeBreathing, LedModeStrobe, LedModeCycling, LedModeRandom,
                             LedModeNeon,   LedModeWater,     LedModeRainbow, LedModeMusic, LedModeOff};
    std::thread page([&] {
        for (int round = 0; round < 200; ++round) {
            const uint8_t channel = channels[round % 4];
            if (!flags[channel]) {
                flags[channel] = true;
                thread->StartCompSync(channel);
            } else {
                flags[channel] = false;
                thread->StopCompSync(channel);
            }
            thread->Mode = modes[round % 10];
            thread->Color = static_cast<uint32_t>(round * 0x010305);
            if (round % 50 == 0) thread->RequestS4Resume();
            hub.AllowDimmUpdate(round % 2 == 0);
        }
        for (uint8_t channel : channels) {
            if (flags[channel]) {
                flags[channel] = false;
                thread->StopCompSync(channel);
            }
        }
    });
    page.join();
    ASSERT_TRUE(Eventually([&] {
        for (uint8_t channel : channels)
            if (thread->IsTakenIn(channel)) return false;
        return true;
    }));
    thread->Mode = LedModeStatic;
    thread->Terminate();
    thread->WaitFor();
    thread->MBRestore();
    thread.reset();

    EXPECT_EQ(mcu->Index(), 3);
    EXPECT_EQ(mcu->Register(0x1E), std::vector<uint8_t>{9});
    EXPECT_EQ(mcu->Mode(), LedModeStatic);
    // Each part shows its own stored effect again.
    EXPECT_EQ(rig.Module<sim::SmbusKingstonModule>(0x4E)->Shown().mode, memoryBefore.mode);
    for (size_t server = 0; server < 3; ++server) {
        const auto shown = rig.HalDevice(server).Shown();
        EXPECT_EQ(shown.how, "colors") << server;
    }
}

TEST(SyncThreads, ChromaTakesBroadcastsFromAnotherThread) {
    SyncRig rig({"smbus.slave = 0x4E kingston\n"});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    g_TalvLedControl = new TTalvLedControl(rig.Board().Smbus());
    EXPECT_TRUE(g_TalvLedControl->InitLedProperty());
    {
        ChromaSetColorThread thread(true, &hub);
        thread.MemType = comptype::Kingston;
        thread.Resume();
        std::thread library([&] {
            for (uint32_t i = 1; i <= 300; ++i) {
                const std::array<uint32_t, 5> values = {i, i, i + (i % 3), i, i};
                thread.StoreColors(values.data());
            }
            const std::array<uint32_t, 5> last = {0, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF};
            thread.StoreColors(last.data());
        });
        library.join();
        auto memory = rig.Module<sim::SmbusKingstonModule>(0x4E);
        // The pass writes the memory before the board: wait for both, or a stop
        // between the two leaves the board a pass behind.
        ASSERT_TRUE(Eventually([&] {
            return memory->Shown().rgb == 0xFF0000u && rig.Board().Mcu()->LedColour(40) == 0xFF0000u;
        }));
        thread.Terminate();
        thread.WaitFor();
    }
    EXPECT_EQ(rig.Board().Mcu()->LedColour(40), 0xFF0000u);
    delete g_TalvLedControl;
    g_TalvLedControl = nullptr;
}

// While the board refuses, the running thread keeps the memory following the
// broadcasts another thread stores; once the board takes writes again it
// catches up, and the thread goes back to waiting for broadcasts.
TEST(SyncThreads, ChromaMemoryFollowsWhileTheBoardRefuses) {
    SyncRig rig({"smbus.slave = 0x4E kingston\n"});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    synctest::ScopedBoardController board(rig.Board().Smbus());
    const int fault = rig.Board().Machine().AddFault(synctest::RefuseBoardWrites());
    {
        ChromaSetColorThread thread(true, &hub);
        thread.MemType = comptype::Kingston;
        thread.Resume();
        auto memory = rig.Module<sim::SmbusKingstonModule>(0x4E);
        for (uint32_t value : {0x0000FFu, 0x00FF00u, 0x0000FEu}) {
            std::thread library([&] {
                const std::array<uint32_t, 5> values = {0, value, value, value, value};
                thread.StoreColors(values.data());
            });
            library.join();
            const uint32_t shown = ((value & 0xFF) << 16) | (value & 0xFF00) | (value >> 16);
            ASSERT_TRUE(Eventually([&] { return memory->Shown().rgb == shown; })) << std::hex << value;
        }
        EXPECT_NE(rig.Board().Mcu()->LedColour(40), 0xFE0000u);
        rig.Board().Machine().RemoveFault(fault);
        ASSERT_TRUE(Eventually([&] { return rig.Board().Mcu()->LedColour(40) == 0xFE0000u; }));
        ASSERT_TRUE(Eventually([&] { return thread.WaitingForWork(); }));
        thread.Terminate();
        thread.WaitFor();
    }
}

// Chroma with no new broadcast has nothing to write: the thread waits for the
// next one instead of passing every 20 ms.
TEST(SyncThreads, ChromaWaitsForTheNextBroadcast) {
    SyncRig rig({"smbus.slave = 0x4E kingston\n"});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    g_TalvLedControl = new TTalvLedControl(rig.Board().Smbus());
    ASSERT_TRUE(g_TalvLedControl->InitLedProperty());
    {
        ChromaSetColorThread thread(true, &hub);
        thread.MemType = comptype::Kingston;
        thread.Resume();
        ASSERT_TRUE(Eventually([&] { return thread.WaitingForWork(); }));
        const uint64_t paused = thread.PausedMs();
        for (int i = 0; i < 100'000; ++i) std::this_thread::yield();
        EXPECT_EQ(thread.PausedMs(), paused);

        const std::array<uint32_t, 5> values = {0, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00};
        thread.StoreColors(values.data());
        auto memory = rig.Module<sim::SmbusKingstonModule>(0x4E);
        ASSERT_TRUE(Eventually([&] {
            return memory->Shown().rgb == 0x00FF00u && rig.Board().Mcu()->LedColour(40) == 0x00FF00u;
        }));
        ASSERT_TRUE(Eventually([&] { return thread.WaitingForWork(); }));
        thread.Terminate();
        thread.WaitFor();
    }
    delete g_TalvLedControl;
    g_TalvLedControl = nullptr;
}

TEST(SyncThreads, SteppingRestartsLeaveOneThread) {
    SyncRig rig({"", {}, {"memory"}});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    std::thread pages([&] {
        for (int i = 0; i < 50; ++i) {
            hub.RunDimmSync(i % 3 != 0);
            hub.AllowDimmUpdate(i % 2 == 0);
            hub.StoreMode(CompDram, static_cast<uint8_t>(2 + i % 5));
        }
    });
    for (int i = 0; i < 50; ++i) hub.RunDimmSync(true);
    pages.join();
    // Left running, released and on an effect with a period, it steps.
    uint8_t timed = 2;
    while (ASUSTypeMemV2::EffectPeriod(timed, 0, 8) == 0) ++timed;
    hub.StoreMode(CompDram, timed);
    hub.AllowDimmUpdate(true);
    hub.RunDimmSync(true);
    EXPECT_TRUE(hub.IsDimmSyncRunning());
    const int calls = rig.HalDevice(0).Shown().advanceCalls;
    ASSERT_TRUE(Eventually([&] { return rig.HalDevice(0).Shown().advanceCalls > calls; }));
    hub.Shutdown();
    EXPECT_FALSE(hub.IsDimmSyncRunning());
}

// Static with its colour shown has nothing to send: the thread waits for a
// request or a new colour instead of passing every 10 ms (on virtual time a
// thread that kept passing would run its clock on without end).
TEST(SyncThreads, StaticWithTheColourShownWaitsForTheNextChange) {
    SyncRig rig({"smbus.slave = 0x4E kingston\n", {}, {"ssd"}});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    hub.RunDimmSync(false);
    auto mcu = rig.Board().Mcu();
    auto memory = [&] { return rig.Module<sim::SmbusKingstonModule>(0x4E)->Shown().rgb; };

    SyncFlagArray flags{};
    auto thread = std::make_unique<SyncAllThread>(true, &hub);
    thread->Mode = LedModeStatic;
    thread->Color = 0x102030;
    thread->ModeInit();
    flags[CompDram] = true;
    thread->StartCompSync(CompDram);
    thread->SyncFlags = &flags;
    thread->Resume();

    ASSERT_TRUE(Eventually([&] { return thread->WaitingForWork(); }));
    EXPECT_EQ(mcu->LedColour(30), 0x102030u);
    EXPECT_EQ(memory(), 0x102030u);
    const uint64_t paused = thread->PausedMs();
    const size_t writes = mcu->ColourWrites().size();
    for (int i = 0; i < 100'000; ++i) std::this_thread::yield();
    EXPECT_TRUE(thread->WaitingForWork());
    EXPECT_EQ(thread->PausedMs(), paused);
    EXPECT_EQ(mcu->ColourWrites().size(), writes);

    // A new colour wakes it: shown on the board and the memory, then it waits again.
    thread->Color = 0x405060;
    ASSERT_TRUE(Eventually([&] { return mcu->LedColour(30) == 0x405060u && memory() == 0x405060u; }));
    ASSERT_TRUE(Eventually([&] { return thread->WaitingForWork(); }));
    // So does a request: the SSD joins and shows the colour.
    flags[CompSSD] = true;
    thread->StartCompSync(CompSSD);
    // The drive shows blue, green, red.
    EXPECT_TRUE(Eventually([&] {
        const auto shown = rig.HalDevice(0).Shown();
        return !shown.colours.empty() && shown.colours[0] == 0x605040u;
    }));

    // And the end request: a waiting thread ends at once.
    thread->Terminate();
    thread->WaitFor();
    EXPECT_TRUE(thread->Finished());
}
