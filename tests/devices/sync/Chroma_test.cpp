// The Chroma colour thread pass by pass on the first-generation board: which
// broadcasts are written, one colour or five zones, the colour forms each
// target takes, and the parts that keep their own effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Syncrig.h"
#include "devices/sync/Chromasetcolorthread.h"

using synctest::RigSpec;
using synctest::ScopedBoardController;
using synctest::SyncRig;

namespace {

constexpr uint32_t kRed = 0x0000FF;  // a broadcast value: red in the low byte

class Chroma : public ::testing::Test {
protected:
    explicit Chroma(const RigSpec& spec = {"smbus.slave = 0x4E kingston\n", {}, {"ssd"}})
        : rig_(spec), hub_(rig_.Hub()), board_(rig_.Board().Smbus()) {
        EXPECT_TRUE(hub_.Init());
        mcu_ = rig_.Board().Mcu();
    }
    std::unique_ptr<ChromaSetColorThread> Make() {
        auto thread = std::make_unique<ChromaSetColorThread>(true, &hub_);
        thread->MemType = static_cast<uint8_t>(hub_.GetType(CompDram));
        thread->SsdType = static_cast<uint8_t>(hub_.GetType(CompSSD));
        seen_ = mcu_->ColourWrites().size();
        return thread;
    }
    static void Broadcast(ChromaSetColorThread& thread, std::array<uint32_t, 5> values) {
        thread.StoreColors(values.data());
    }
    size_t NewBoardWrites() {
        const size_t now = mcu_->ColourWrites().size();
        const size_t n = now - seen_;
        seen_ = now;
        return n;
    }
    // The colour LED `led` of board channel `channel` shows.
    uint32_t Led(uint8_t channel, uint8_t led = 0) { return mcu_->ShownColour(channel, led); }

    SyncRig rig_;
    TCOMPLedCtrl& hub_;
    ScopedBoardController board_;
    std::shared_ptr<sim::SmbusLedMcu> mcu_;
    size_t seen_ = 0;
};

}  // namespace

TEST_F(Chroma, ConstructionPutsTheBoardInStatic) {
    mcu_->SetRegister(0x30, {LedModeRainbow});
    auto thread = Make();
    EXPECT_EQ(mcu_->Mode(), LedModeStatic);
}

TEST_F(Chroma, NothingIsWrittenUntilValuesOneToFourChange) {
    auto thread = Make();
    thread->Pass();
    EXPECT_EQ(NewBoardWrites(), 0u);
    Broadcast(*thread, {0x123456, 0, 0, 0, 0});  // value 0 takes no part
    const uint64_t start = thread->PausedMs();
    thread->Pass();
    EXPECT_EQ(thread->PausedMs() - start, ChromaSetColorThread::kPassMs);
    EXPECT_EQ(NewBoardWrites(), 0u);
    Broadcast(*thread, {0x123456, 0, 0, 0x10, 0});
    thread->Pass();
    EXPECT_GT(NewBoardWrites(), 0u);
    thread->Pass();
    EXPECT_EQ(NewBoardWrites(), 0u);
}

TEST_F(Chroma, FourEqualValuesPaintEverythingWithValueOne) {
    auto thread = Make();
    Broadcast(*thread, {0x00FF00, kRed, kRed, kRed, kRed});
    thread->Pass();
    EXPECT_EQ(mcu_->Index(), 0);
    EXPECT_EQ(mcu_->After(), 255);
    for (uint8_t channel = 0; channel < 6; ++channel) EXPECT_EQ(Led(channel), 0xFF0000u) << int{channel};
    // Pure red reaches the hub's parts as 0x00RRGGBB.
    auto memory = rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shown();
    EXPECT_EQ(memory.mode, 9);
    EXPECT_EQ(memory.rgb, 0xFF0000u);
    EXPECT_EQ(rig_.HalDevice(0).Shown().colours.at(0), 0x0000FFu);  // the device's own order
}

TEST_F(Chroma, DifferentValuesPaintFiveZones) {
    auto thread = Make();
    const std::array<uint32_t, 5> values = {0x000011, 0x000022, 0x000033, 0x000044, 0x000055};
    Broadcast(*thread, values);
    thread->Pass();
    // Zone 0: the two headers and the addressable header; zones 1 to 3: one channel each.
    EXPECT_EQ(Led(MbHeader), 0x110000u);
    EXPECT_EQ(Led(MbHeader2), 0x110000u);
    EXPECT_EQ(Led(MbADSB), 0x110000u);
    EXPECT_EQ(Led(MbAudio), 0x220000u);
    const auto layout = mcu_->Layout();
    for (uint8_t led = 0; led < layout[MbAudio]; ++led) EXPECT_EQ(Led(MbAudio, led), 0x220000u);
    for (uint8_t led = 0; led < layout[MbPCH]; ++led) EXPECT_EQ(Led(MbPCH, led), 0x330000u);
    for (uint8_t led = 0; led < layout[MbIOCover]; ++led) EXPECT_EQ(Led(MbIOCover, led), 0x440000u);
    EXPECT_EQ(rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shown().rgb, 0x550000u);

    // Back to one colour: the whole board is selected again first.
    Broadcast(*thread, {0, kRed, kRed, kRed, kRed});
    thread->Pass();
    EXPECT_EQ(mcu_->Index(), 0);
    EXPECT_EQ(mcu_->After(), 255);
    for (uint8_t led = 0; led < layout[MbIOCover]; ++led) EXPECT_EQ(Led(MbIOCover, led), 0xFF0000u);
}

TEST_F(Chroma, ChannelWithoutLedsGetsNothing) {
    auto layout = mcu_->Layout();
    layout[MbPCH] = 0;
    mcu_->SetLayout(layout);
    EXPECT_TRUE(g_TalvLedControl->InitLedProperty());
    auto thread = Make();
    Broadcast(*thread, {0, 1, 2, 3, 4});
    thread->Pass();
    // Zone 0 has three channels, zones 1 and 3 one each; zone 2 none.
    EXPECT_EQ(NewBoardWrites(), 3u + 1 + 1);
}

// A board that refuses a write: no colour goes out over a selection it did not
// take (it would paint whatever range was selected before), and what it did
// not take is sent again at its next try, with no new broadcast.
TEST_F(Chroma, WhatTheBoardRefusedIsSentAgainAndNeverOverAnotherRange) {
    struct Case {
        const char* name;
        uint32_t refusals;  // board writes refused; 0: every write of the pass
    };
    for (const Case& c : {Case{"the first write of the pass", 1}, Case{"the whole pass", 0}}) {
        SCOPED_TRACE(c.name);
        auto thread = Make();
        // Five zones first: the board is left with the last zone's range selected.
        Broadcast(*thread, {0, 0x000011, 0x000022, 0x000033, 0x000044});
        thread->Pass();
        ASSERT_EQ(Led(MbIOCover), 0x330000u);

        sim::Fault refuse = synctest::RefuseBoardWrites();
        refuse.times = c.refusals;
        const int fault = rig_.Board().Machine().AddFault(refuse);
        Broadcast(*thread, {0, kRed, kRed, kRed, kRed});
        thread->Pass();
        rig_.Board().Machine().RemoveFault(fault);
        const auto layout = mcu_->Layout();
        for (uint8_t led = 0; led < layout[MbIOCover]; ++led)
            EXPECT_EQ(Led(MbIOCover, led), 0x330000u) << "painted over the old range, LED " << int{led};

        // The next try comes after the first back-off, within two passes.
        thread->Pass();
        thread->Pass();
        for (uint8_t channel = 0; channel < 6; ++channel) EXPECT_EQ(Led(channel), 0xFF0000u) << int{channel};
        for (uint8_t led = 0; led < layout[MbIOCover]; ++led) EXPECT_EQ(Led(MbIOCover, led), 0xFF0000u) << int{led};
    }
}

// A board that keeps refusing is not sent the colour again every 20 ms: the
// time before each try doubles up to a bound, and the first write it takes
// brings back the 20 ms pace. The thread itself keeps its 20 ms pace.
TEST_F(Chroma, ABoardThatKeepsRefusingIsTriedLessAndLessOften) {
    auto thread = Make();
    sim::Machine& machine = rig_.Board().Machine();
    const int fault = machine.AddFault(synctest::RefuseBoardWrites());
    machine.SetTracing(true);
    machine.TakeTrace();
    Broadcast(*thread, {0, kRed, kRed, kRed, kRed});

    // Ten seconds of a refusing board: when each try came.
    constexpr uint64_t kRefusingMs = 10000;
    const uint64_t start = thread->PausedMs();
    std::vector<uint64_t> tries;
    while (thread->PausedMs() - start < kRefusingMs) {
        const uint64_t at = thread->PausedMs();
        EXPECT_TRUE(thread->Pass());
        EXPECT_EQ(thread->PausedMs() - at, ChromaSetColorThread::kPassMs);
        // One refused write a try: the whole board's selection.
        for (const sim::Access& a : machine.TakeTrace())
            if (a.path == sim::Path::Smbus && a.write && a.address == 0xD4) tries.push_back(at);
    }
    ASSERT_GE(tries.size(), 2u);
    uint64_t expected = ChromaSetColorThread::kPassMs;
    for (size_t i = 1; i < tries.size(); ++i) {
        expected = std::min<uint64_t>(2 * expected, ChromaSetColorThread::kLongestPauseMs);
        EXPECT_EQ(tries[i] - tries[i - 1], expected) << "try " << i;
    }
    // Some ten tries in ten seconds where a 20 ms pace would make five hundred.
    EXPECT_LE(tries.size(), kRefusingMs / ChromaSetColorThread::kLongestPauseMs + 6);

    // The board takes writes again: the colour is shown at its next try, and
    // the pace is 20 ms again.
    machine.RemoveFault(fault);
    for (uint64_t waited = 0; Led(MbHeader) != 0xFF0000u && waited <= ChromaSetColorThread::kLongestPauseMs;
         waited += ChromaSetColorThread::kPassMs)
        thread->Pass();
    for (uint8_t channel = 0; channel < 6; ++channel) EXPECT_EQ(Led(channel), 0xFF0000u) << int{channel};
    Broadcast(*thread, {0, 0x000011, 0x000011, 0x000011, 0x000011});
    EXPECT_TRUE(thread->Pass());
    EXPECT_EQ(Led(MbAudio), 0x110000u);
}

// While the board refuses, the memory and the cards go on following Chroma
// at the pass's pace: only the board's writes are backed off.
TEST(ChromaParts, PartsFollowEveryPassWhileTheBoardRefuses) {
    synctest::Nu51Cards cards(1);
    SyncRig rig({"smbus.slave = 0x4E kingston\n"});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    ScopedBoardController board(rig.Board().Smbus());
    ChromaSetColorThread thread(true, &hub);
    thread.MemType = static_cast<uint8_t>(hub.GetType(CompDram));
    thread.VgaType = comptype::TalvMcu;
    thread.SetMcuAdapters(cards.Adapters());
    rig.Board().Machine().AddFault(synctest::RefuseBoardWrites());
    // Four seconds of a refusing board, past its longest back-off, with a new
    // colour every 20 ms: each is shown by the pass that follows it.
    constexpr uint64_t kRefusingMs = 4000;
    const uint64_t start = thread.PausedMs();
    uint32_t red = 0;
    while (thread.PausedMs() - start < kRefusingMs) {
        ++red;
        const std::array<uint32_t, 5> values = {0, red, red, red, red};
        thread.StoreColors(values.data());
        thread.Pass();
        ASSERT_EQ(rig.Module<sim::SmbusKingstonModule>(0x4E)->Shown().rgb, red << 16) << "memory, pass " << red;
        ASSERT_EQ(cards.Device(0).State().leds[0], red << 16) << "card, pass " << red;
    }
    EXPECT_EQ(red, kRefusingMs / ChromaSetColorThread::kPassMs) << "colours shown in four seconds";
}

TEST(ChromaParts, PartsThatKeepTheirOwnEffect) {
    struct Case {
        const char* name;
        RigSpec spec;
    };
    for (const Case& c : {Case{"corsair", {"smbus.slave = 0xB0 corsair\n"}},
                          Case{"cmr", {"smbus.slave = 0xB2 corsair-cmr\n"}},
                          Case{"phison", {"", {{"Phison.dll", "Phison.dll scan_driver=0 fw=0x2A"}}}}}) {
        SCOPED_TRACE(c.name);
        SyncRig rig(c.spec);
        TCOMPLedCtrl& hub = rig.Hub();
        ASSERT_TRUE(hub.Init());
        hub.RunDimmSync(false);
        ScopedBoardController board(rig.Board().Smbus());
        ChromaSetColorThread thread(true, &hub);
        thread.MemType = static_cast<uint8_t>(hub.GetType(CompDram));
        thread.SsdType = static_cast<uint8_t>(hub.GetType(CompSSD));
        rig.Board().Machine().SetTracing(true);
        rig.Board().Machine().TakeTrace();
        rig.Vendor("Phison.dll").Control().ClearJournal();
        const std::array<uint32_t, 5> values = {1, 2, 2, 2, 2};
        thread.StoreColors(values.data());
        thread.Pass();
        for (const sim::Access& a : rig.Board().Machine().TakeTrace())
            if (a.path == sim::Path::Smbus) {
                EXPECT_EQ(a.address, 0xD4u) << "memory written";
            }
        EXPECT_TRUE(rig.Vendor("Phison.dll").Control().Journal().empty());
    }
}

TEST(ChromaCards, GraphicsCardsTakeTheFifthValue) {
    synctest::Nu51Cards cards(1);
    SyncRig rig;
    TCOMPLedCtrl& hub = rig.Hub();
    static_cast<void>(hub.Init());  // the cards are driven whether or not the hub found a part
    ScopedBoardController board(rig.Board().Smbus());
    ChromaSetColorThread thread(true, &hub);
    thread.VgaType = comptype::TalvMcu;
    thread.SetMcuAdapters(cards.Adapters());
    const std::array<uint32_t, 5> values = {0, 1, 2, 3, kRed};
    thread.StoreColors(values.data());
    thread.Pass();
    EXPECT_EQ(cards.Device(0).State().leds[0], 0xFF0000u);
    // Without the microcontroller kind the cards are left alone.
    thread.VgaType = comptype::None;
    const std::array<uint32_t, 5> next = {0, 1, 2, 3, 0x00FF00};
    thread.StoreColors(next.data());
    thread.Pass();
    EXPECT_EQ(cards.Device(0).State().leds[0], 0xFF0000u);
}
