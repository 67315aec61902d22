// The memory stepping thread pass by pass in virtual time: the ASUS-type
// steps by elapsed time and the hold flag, the Corsair timed step write, the
// Corsair CMR and V-Color periodic restarts, and the types without a loop.
#include <gtest/gtest.h>

#include "../Smbustrace.h"
#include "Syncrig.h"
#include "devices/sync/Dimmsyncthread.h"
#include "platform/Clock.h"

using synctest::RigSpec;
using synctest::SyncRig;

namespace {

// The hub over `spec`, initialised, with its own stepping thread stopped so
// the test steps one of its own.
TCOMPLedCtrl& QuietHub(SyncRig& rig) {
    TCOMPLedCtrl& hub = rig.Hub();
    EXPECT_TRUE(hub.Init());
    hub.RunDimmSync(false);
    return hub;
}

// Writes of `value` to register `reg` among the traced SMBus writes.
size_t Count(const std::vector<SmbusWrite>& writes, uint8_t reg, uint8_t value) {
    size_t n = 0;
    for (const SmbusWrite& w : writes) n += w.reg == reg && w.value == value;
    return n;
}

}  // namespace

TEST(DimmSync, TypesWithoutLoopEndAtOnce) {
    SyncRig rig({"smbus.slave = 0x4E kingston\n"});
    TCOMPLedCtrl& hub = QuietHub(rig);
    for (uint8_t type : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{6}, uint8_t{9}, uint8_t{255}}) {
        DimmSyncThread thread(true, &hub);
        thread.MemType = type;
        EXPECT_FALSE(thread.Begin()) << int{type};
        thread.Resume();
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
    }
}

TEST(DimmSync, AsusStepsCarryTheElapsedTimeAndObeyTheHoldFlag) {
    SyncRig rig({"", {}, {"memory leds=8"}});
    TCOMPLedCtrl& hub = QuietHub(rig);
    // Two effects the device steps with a period.
    std::vector<uint8_t> timed;
    for (uint8_t code = 2; code <= 13 && timed.size() < 2; ++code)
        if (ASUSTypeMemV2::EffectPeriod(code, 0, 8) > 0) timed.push_back(code);
    ASSERT_EQ(timed.size(), 2u);
    const uint64_t period = ASUSTypeMemV2::EffectPeriod(timed[0], 0, 8);
    hub.StoreMode(CompDram, timed[0]);

    DimmSyncThread thread(true, &hub);
    thread.MemType = comptype::AsusV2;
    ASSERT_TRUE(thread.Begin());
    sim::HalDevice& device = rig.HalDevice(0);
    const uint64_t start = platform::NowMs();
    thread.Pass();
    EXPECT_EQ(platform::NowMs() - start, DimmSyncThread::kAsusStepMs);
    EXPECT_EQ(device.Shown().step, 0u);
    EXPECT_EQ(thread.Mode.load(), timed[0]);
    for (int i = 0; i < 20; ++i) thread.Pass();
    EXPECT_EQ(device.Shown().step, 20 * 48 * 30 / period);

    // Held: nothing is sent, but time runs on.
    hub.AllowDimmUpdate(false);
    const int calls = device.Shown().advanceCalls;
    thread.Pass();
    thread.Pass();
    EXPECT_EQ(device.Shown().advanceCalls, calls);
    hub.AllowDimmUpdate(true);
    thread.Pass();
    EXPECT_EQ(device.Shown().step, 23 * 48 * 30 / period);

    // Another mode starts from 0 again.
    hub.StoreMode(CompDram, timed[1]);
    thread.Pass();
    EXPECT_EQ(device.Shown().code, timed[1]);
    EXPECT_EQ(device.Shown().step, 0u);
    EXPECT_EQ(thread.Mode.load(), timed[1]);
}

TEST(DimmSync, CorsairStepFollowsEveryTimedWait) {
    SyncRig rig({"smbus.slave = 0xB0 corsair\nsmbus.slave = 0xB4 corsair\n"});
    TCOMPLedCtrl& hub = QuietHub(rig);
    hub.SetColorSwitch(true);
    hub.SetMode(CompDram, 1);  // an effect: the driver marks itself active
    ASSERT_TRUE(rig.Corsair()->IsEffectActive());
    DimmSyncThread thread(true, &hub);
    thread.MemType = comptype::Corsair;
    ASSERT_TRUE(thread.Begin());
    auto first = rig.Module<sim::SmbusCorsairModule>(0xB0);
    auto second = rig.Module<sim::SmbusCorsairModule>(0xB4);
    const int steps = first->Steps();
    for (int pass = 1; pass <= 3; ++pass) {
        const uint64_t start = thread.PausedMs();
        thread.Pass();
        EXPECT_EQ(thread.PausedMs() - start, 4096u - 2 * 20);  // 4,096,000 µs less 20,000 µs per module
        EXPECT_EQ(first->Steps(), steps + pass);
        EXPECT_EQ(second->Steps(), first->Steps());
    }
    // The static colour has no steps; the loop only looks again after a short pause.
    hub.SetMode(CompDram, 16);
    ASSERT_FALSE(rig.Corsair()->IsEffectActive());
    const int after = first->Steps();
    const uint64_t start = thread.PausedMs();
    thread.Pass();
    EXPECT_EQ(thread.PausedMs() - start, DimmSyncThread::kIdleMs);
    EXPECT_EQ(first->Steps(), after);
}

TEST(DimmSync, CorsairCmrRestartsOncePerPeriodAndNoticesANewPeriod) {
    SyncRig rig({"smbus.slave = 0xB2 corsair-cmr\n"});
    TCOMPLedCtrl& hub = QuietHub(rig);
    hub.SetMode(CompDram, 1);  // 7202 ms period
    ASSERT_TRUE(rig.CorsairCmr()->IsEffectActive());
    DimmSyncThread thread(true, &hub);
    thread.MemType = comptype::CorsairCMR;
    ASSERT_TRUE(thread.Begin());
    rig.Board().Machine().SetTracing(true);
    TakeByteWrites(rig.Board().Machine());

    // 36 slices of 200 ms, then 2 ms, then the restart writes.
    const uint64_t start = thread.PausedMs();
    for (int pass = 0; pass < 36; ++pass) thread.Pass();
    EXPECT_EQ(thread.PausedMs() - start, 7200u);
    EXPECT_EQ(Count(TakeByteWrites(rig.Board().Machine()), 0xA4, 0x09), 0u);
    thread.Pass();
    EXPECT_EQ(thread.PausedMs() - start, 7202u);
    EXPECT_EQ(Count(TakeByteWrites(rig.Board().Machine()), 0xA4, 0x09), 1u);

    // Another active effect with its own period: counted from its start.
    for (int pass = 0; pass < 10; ++pass) thread.Pass();
    hub.SetMode(CompDram, 2);  // 16805 ms
    TakeByteWrites(rig.Board().Machine());
    const uint64_t second = thread.PausedMs();
    while (Count(TakeByteWrites(rig.Board().Machine()), 0xA4, 0x09) == 0) thread.Pass();
    EXPECT_EQ(thread.PausedMs() - second, 16805u);
}

TEST(DimmSync, VcolorReappliesTimedEffectsOncePerPeriod) {
    SyncRig rig({"smbus.slave = 0xCC vcolor\n"});
    TCOMPLedCtrl& hub = QuietHub(rig);
    auto module = rig.Module<sim::SmbusVcolorModule>(0xCC);
    DimmSyncThread thread(true, &hub);
    thread.MemType = comptype::Vcolor;
    ASSERT_TRUE(thread.Begin());

    // Static (mode 1) is not timed: never re-applied.
    hub.SetMode(CompDram, 1);
    int applies = module->Applies();
    for (int pass = 0; pass < 100; ++pass) thread.Pass();
    EXPECT_EQ(module->Applies(), applies);

    // A timed effect comes back once per its period (2700 ms for mode 2).
    hub.SetMode(CompDram, 2);
    applies = module->Applies();
    const uint64_t start = thread.PausedMs();
    while (module->Applies() == applies) thread.Pass();
    EXPECT_EQ(thread.PausedMs() - start, 2700u);
    EXPECT_EQ(module->Shown().Mode(), 2);
    const uint64_t again = thread.PausedMs();
    applies = module->Applies();
    while (module->Applies() == applies) thread.Pass();
    EXPECT_EQ(thread.PausedMs() - again, 2700u);
}
