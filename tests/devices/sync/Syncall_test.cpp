// The synchronisation thread pass by pass in virtual time, judged by what the
// simulated board, memory, lighting-HAL devices and graphics cards show: the
// board's preparation and restore, the software effects, the request queue,
// taking channels in and giving them back exactly, and hot-plugs.
#include <gtest/gtest.h>

#include "Syncrig.h"
#include "devices/sync/Syncallthread.h"
#include "devices/vga/Nu121adapter.h"
#include "devices/vga/Nu51adapter.h"
#include "platform/Clock.h"
#include "sim/vga/Mcudevice.h"
#include "../vga/Mcucard.h"

using synctest::RigSpec;
using synctest::SyncRig;

namespace {

// Default sync colour for Make. Its three bytes all differ, so a wrong byte order in the BGR
// checks on the lighting-HAL devices shows up as a mismatch.
constexpr uint32_t kColour = 0x40A0FF;

// Kingston memory, an ASUS-type SSD, an external drive.
const RigSpec kParts{"smbus.slave = 0x4E kingston\n", {}, {"ssd", "exthdd"}};
// Indices into rig_.HalDevice. They follow the order "ssd", "exthdd" in kParts.
constexpr size_t kSsdServer = 0, kExtHddServer = 1;

// Each test gets its own rig and an initialised hub whose DIMM stepping thread is stopped. Every
// sync thread made here is driven pass by pass with Pass() in virtual time, so nothing runs on its
// own.
class SyncAll : public ::testing::Test {
protected:
    // SyncAllCards uses this constructor with the default spec. RunDimmSync(false) keeps the hub's
    // own memory stepping from adding writes that the tests count.
    explicit SyncAll(const RigSpec& spec = kParts) : rig_(spec), hub_(rig_.Hub()) {
        EXPECT_TRUE(hub_.Init());
        hub_.RunDimmSync(false);
        mcu_ = rig_.Board().Mcu();
    }
    // Mode and Color are set before ModeInit, which prepares the board from them. The thread is
    // returned unresumed; the test calls Pass() itself.
    std::unique_ptr<SyncAllThread> Make(uint8_t mode, uint32_t colour = kColour) {
        auto thread = std::make_unique<SyncAllThread>(true, &hub_);
        thread->Mode = mode;
        thread->Color = colour;
        thread->ModeInit();
        // The thread reads the fixture's flags_, so Join and Leave change what it sees. The
        // fixture outlives every thread a test makes.
        thread->SyncFlags = &flags_;
        return thread;
    }
    // The channel's flag is set before the start request is queued. By the time a pass serves the
    // request, the flag already agrees with it.
    void Join(SyncAllThread& thread, uint8_t channel) {
        flags_[channel] = true;
        thread.StartCompSync(channel);
    }
    // Mirror of Join: the flag is cleared first, then the stop request is queued.
    void Leave(SyncAllThread& thread, uint8_t channel) {
        flags_[channel] = false;
        thread.StopCompSync(channel);
    }
    // The board colour writes since the last call.
    std::vector<uint32_t> BoardWrites() {
        // seen_ is a cursor into the MCU's colour-write log. For example, with 3 writes logged and
        // seen_ at 1, this returns writes 1 and 2 and moves seen_ to 3. A second call with nothing
        // new returns an empty vector.
        std::vector<uint32_t> out;
        auto writes = mcu_->ColourWrites();
        for (size_t i = seen_; i < writes.size(); ++i) out.push_back(writes[i].rgb);
        seen_ = writes.size();
        return out;
    }
    uint32_t KingstonColour() { return rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shown().rgb; }
    uint32_t HalColour(size_t server) {
        auto shown = rig_.HalDevice(server).Shown();
        // An empty colour list maps to 0xFFFFFFFF. No colour compared in these tests has that
        // value, so an unpainted device fails every check.
        return shown.colours.empty() ? 0xFFFFFFFF : shown.colours[0];
    }
    // Swaps the red and blue bytes of a 0xRRGGBB value. For example, Bgr(0x40A0FF) is 0xFFA040,
    // the order the HAL devices report.
    static uint32_t Bgr(uint32_t rgb) { return BlueOf(rgb) << 16 | GreenOf(rgb) << 8 | RedOf(rgb); }

    SyncRig rig_;
    TCOMPLedCtrl& hub_;
    std::shared_ptr<sim::SmbusLedMcu> mcu_;
    // Zero-initialised, so no channel is in sync until Join sets its flag.
    SyncFlagArray flags_{};
    size_t seen_ = 0;
};

}  // namespace

TEST_F(SyncAll, ConstructionPreparesTheBoardAndMBRestoreGivesItBack) {
    struct Reg {
        uint8_t number, value;
    };
    // Distinct values make each restored register identifiable. The log below pairs them: 0x31
    // index, 0x32 after-index, 0x12 breath, 0x15 random, 0x17 wave, 0x1C neon, 0x1D water and 0x1E
    // rainbow speed.
    const Reg before[] = {{0x31, 3}, {0x32, 4}, {0x12, 5}, {0x15, 6}, {0x17, 7}, {0x1C, 8}, {0x1D, 9}, {0x1E, 11}};
    for (const Reg& r : before) mcu_->SetRegister(r.number, {r.value});
    // Cleared so that only the thread's own log lines are compared at the end.
    testsupport::LogCapture().Clear();
    {
        auto thread = Make(LedModeWater, 0x112233);
        EXPECT_EQ(mcu_->Mode(), LedModeStatic);
        EXPECT_EQ(mcu_->Index(), 0);
        EXPECT_EQ(mcu_->After(), 255);
        // While syncing, the random, neon, water and rainbow speeds are overwritten (40, 30, 12,
        // 10). Breath (0x12) and wave (0x17) keep their earlier values 5 and 7.
        const Reg sync[] = {{0x15, 40}, {0x1C, 30}, {0x1D, 12}, {0x1E, 10}, {0x12, 5}, {0x17, 7}};
        for (const Reg& r : sync) EXPECT_EQ(mcu_->Register(r.number), std::vector<uint8_t>{r.value}) << int{r.number};
        // The thread is ended and joined before MBRestore. The block's end then destroys it, which
        // logs last.
        thread->Resume();
        thread->Terminate();
        thread->WaitFor();
        thread->MBRestore();
    }
    // The restore brings back the mode passed to Make (Water), not the Static used during the
    // sync.
    EXPECT_EQ(mcu_->Mode(), LedModeWater);
    for (const Reg& r : before) EXPECT_EQ(mcu_->Register(r.number), std::vector<uint8_t>{r.value}) << int{r.number};
    // The last sync colour over the whole board.
    for (uint8_t index : {0, 5, 10, 25, 104}) EXPECT_EQ(mcu_->LedColour(index), 0x112233u) << int{index};
    std::vector<std::string> lines;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == "SyncAllThread") lines.push_back(line.text);
    // The constructor's register reads come first, then ModeInit. MBRestore logs each restored
    // value with a "~" prefix, and the destructor logs last.
    const std::vector<std::string> expected = {
        " tIndex: 3", " tNumAftIdx: 4", " tBreathSpeed: 5", " tRandomSpeed: 6", " tWaveSpeed: 7", " tNeonSpeed: 8",
        " tWaterSpeed: 9", " tRainbowSpeed: 11", "ModeInit entry", "MBRestore entry", " ~tIndex: 3",
        " ~tNumAftIdx: 4", " ~tBreathSpeed: 5", " ~tRandomSpeed: 6", " ~tWaveSpeed: 7", " ~tNeonSpeed: 8",
        " ~tWaterSpeed: 9", " ~tRainbowSpeed: 11", "~SyncAllThread entry"};
    EXPECT_EQ(lines, expected);
}

TEST_F(SyncAll, StaticColourReachesEveryChannelOnceWhenItChanges) {
    auto thread = Make(LedModeStatic);
    Join(*thread, CompDram);
    Join(*thread, CompSSD);
    // The first pass after both joins paints each joined channel once. That is one board write,
    // and the Kingston memory goes to mode 9 with the colour.
    thread->Pass();
    EXPECT_EQ(BoardWrites(), std::vector<uint32_t>{kColour});
    EXPECT_EQ(mcu_->LedColour(30), kColour);
    EXPECT_EQ(KingstonColour(), kColour);
    EXPECT_EQ(rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shown().mode, 9);
    EXPECT_EQ(HalColour(kSsdServer), Bgr(kColour));
    const int shows = rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shows();
    // Five more passes with the colour unchanged add no board write and no Kingston show.
    for (int i = 0; i < 5; ++i) thread->Pass();
    EXPECT_TRUE(BoardWrites().empty());
    EXPECT_EQ(rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shows(), shows);
    thread->Color = 0x010203;
    // A pass that repaints still takes exactly kPassMs of virtual time.
    const uint64_t start = thread->PausedMs();
    thread->Pass();
    EXPECT_EQ(thread->PausedMs() - start, SyncAllThread::kPassMs);
    EXPECT_EQ(BoardWrites(), std::vector<uint32_t>{0x010203});
    EXPECT_EQ(KingstonColour(), 0x010203u);
    EXPECT_EQ(rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shows(), shows + 1);
    // A second channel joining paints everything again.
    Join(*thread, CompExtHdd);
    thread->Pass();
    EXPECT_EQ(BoardWrites(), std::vector<uint32_t>{0x010203});
    EXPECT_EQ(HalColour(kExtHddServer), Bgr(0x010203));
}

TEST_F(SyncAll, BreathingRisesFallsAndRestsInTheDark) {
    auto thread = Make(LedModeBreathing, 0xFF8040);
    Join(*thread, CompDram);
    // Expected brightness per pass: 1..32, then 32..0, a second 0, then 1, which is 67 passes.
    // Each pass writes one board colour scaled by the level.
    std::vector<int> levels;
    for (int level = 1; level <= 32; ++level) levels.push_back(level);
    for (int level = 32; level >= 0; --level) levels.push_back(level);
    levels.push_back(0);
    levels.push_back(1);
    // The entering pass already shows level 1, so the loop starts at index 1.
    thread->Pass();  // enters the mode
    std::vector<uint32_t> shown = BoardWrites();
    uint64_t dark = 0;
    for (size_t i = 1; i < levels.size(); ++i) {
        const uint64_t start = thread->PausedMs();
        thread->Pass();
        // Only the step from level 1 to the first 0 is timed. The later 0-to-0 and 0-to-1 steps
        // are not.
        if (levels[i] == 0 && levels[i - 1] == 1) dark = thread->PausedMs() - start;
        for (uint32_t w : BoardWrites()) shown.push_back(w);
    }
    ASSERT_EQ(shown.size(), levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        const auto l = static_cast<uint8_t>(levels[i]);
        // For 0xFF8040 one level is (7, 4, 2). Level 32 is therefore (224, 128, 64), and level 0
        // is black.
        EXPECT_EQ(shown[i], MakeColour(static_cast<uint8_t>(7 * l), static_cast<uint8_t>(4 * l),
                                       static_cast<uint8_t>(2 * l)))
            << i;
    }
    // The memory holds the last level shown, 1.
    EXPECT_EQ(KingstonColour(), MakeColour(7, 4, 2));
    EXPECT_EQ(dark, 20u + 400);  // the first dark step rests 400 ms
}

TEST_F(SyncAll, StrobeAndCyclingPaceAndColours) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t colour;
        uint32_t passMs;
        std::vector<uint32_t> shown;
    };
    // Each case lists the board writes pass by pass, the first from the entering pass. Every later
    // pass must take passMs: 255 ms for strobe and 300 ms for cycling.
    const Case cases[] = {
        {"strobe starts dark", LedModeStrobe, kColour, 255, {0, kColour, 0, kColour}},
        {"cycling pure red", LedModeCycling, 0xFF0000, 300, {0xFF0000, 0, 0, 0xFF0000, 0, 0}},
        {"cycling two colours", LedModeCycling, 0x00FF01, 300, {0x00FF00, 0x000001, 0x00FF00, 0x000001}},
        {"cycling black", LedModeCycling, 0, 300, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto thread = Make(c.mode, c.colour);
        Join(*thread, CompSSD);
        thread->Pass();
        std::vector<uint32_t> shown = BoardWrites();
        for (size_t i = 1; i < c.shown.size(); ++i) {
            const uint64_t start = thread->PausedMs();
            thread->Pass();
            EXPECT_EQ(thread->PausedMs() - start, c.passMs);
            for (uint32_t w : BoardWrites()) shown.push_back(w);
        }
        EXPECT_EQ(shown, c.shown);
        // The SSD ends on the last board colour, in BGR order.
        EXPECT_EQ(HalColour(kSsdServer), Bgr(c.shown.back()));
    }
}

TEST_F(SyncAll, BackToBackRequestsAreServedInOrder) {
    auto thread = Make(LedModeStatic);
    // Three requests before the thread has looked once.
    Join(*thread, CompDram);
    Join(*thread, CompSSD);
    Leave(*thread, CompDram);
    thread->Pass();
    EXPECT_FALSE(thread->IsTakenIn(CompDram));
    EXPECT_TRUE(thread->IsTakenIn(CompSSD));
    // The memory got its own stored effect back (Kingston's default: mode 2).
    auto memory = rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shown();
    EXPECT_EQ(memory.mode, 2);
    EXPECT_EQ(HalColour(kSsdServer), Bgr(kColour));
    // A stop for a channel never taken in gives nothing back.
    const int calls = rig_.HalDevice(kExtHddServer).Shown().colourCalls + rig_.HalDevice(kExtHddServer).Shown().effectCalls;
    thread->StopCompSync(CompExtHdd);
    thread->Pass();
    EXPECT_EQ(rig_.HalDevice(kExtHddServer).Shown().colourCalls + rig_.HalDevice(kExtHddServer).Shown().effectCalls,
              calls);
}

TEST_F(SyncAll, ReleaseBringsBackTheStoredEffectOrOff) {
    // The SSD stores effect 5 and the external drive is set off. The release must bring back
    // exactly these.
    hub_.SetMode(CompSSD, 5);
    hub_.SetMode(CompExtHdd, CompModeOff);
    auto thread = Make(LedModeStatic);
    Join(*thread, CompSSD);
    Join(*thread, CompExtHdd);
    thread->Pass();
    EXPECT_EQ(HalColour(kExtHddServer), Bgr(kColour));
    Leave(*thread, CompSSD);
    Leave(*thread, CompExtHdd);
    thread->Pass();
    auto ssd = rig_.HalDevice(kSsdServer).Shown();
    EXPECT_EQ(ssd.how, "effect");
    EXPECT_EQ(ssd.code, 5u);
    // The drive stays dark after release, and the hub still reports it as off.
    EXPECT_EQ(HalColour(kExtHddServer), 0u);
    EXPECT_EQ(hub_.GetOffFlag(CompExtHdd), 1);
}

TEST_F(SyncAll, HotPlugDuringSyncJoinsTheNewDeviceAndReleasesIt) {
    auto thread = Make(LedModeStatic);
    Join(*thread, CompSSD);
    thread->Pass();
    // The external drive comes and goes again while the sync runs.
    hub_.Disable(CompExtHdd);
    hub_.InitHotPlugComponent(CompExtHdd, 1);
    thread->Pass();
    Join(*thread, CompExtHdd);
    thread->Pass();
    EXPECT_EQ(HalColour(kExtHddServer), Bgr(kColour));
    Leave(*thread, CompExtHdd);
    thread->Pass();
    // After release the drive shows plain colours again, not the sync colour. The SSD, still
    // joined, keeps the sync colour.
    EXPECT_EQ(rig_.HalDevice(kExtHddServer).Shown().how, "colors");
    EXPECT_NE(HalColour(kExtHddServer), Bgr(kColour));
    EXPECT_EQ(HalColour(kSsdServer), Bgr(kColour));
}

TEST_F(SyncAll, UnanimatedModesLeaveDevicesAndStillServeRequests) {
    auto thread = Make(LedModeStatic);
    Join(*thread, CompSSD);
    thread->Pass();
    BoardWrites();
    // Modes from Music to Scan animate nothing: each pass only waits kPassMs. There are no board
    // writes, and the SSD keeps the last sync colour.
    for (uint8_t mode = LedModeMusic; mode <= LedModeScan; ++mode) {
        thread->Mode = mode;
        const uint64_t start = thread->PausedMs();
        thread->Pass();
        EXPECT_EQ(thread->PausedMs() - start, SyncAllThread::kPassMs);
    }
    EXPECT_TRUE(BoardWrites().empty());
    EXPECT_EQ(HalColour(kSsdServer), Bgr(kColour));
    // Requests are still served in these modes: the SSD is released.
    Leave(*thread, CompSSD);
    thread->Pass();
    EXPECT_FALSE(thread->IsTakenIn(CompSSD));
}

TEST_F(SyncAll, ResumeReentersTheMode) {
    auto thread = Make(LedModeStatic);
    Join(*thread, CompSSD);
    thread->Pass();
    BoardWrites();
    // The next pass re-enters the current mode before its normal work.
    thread->RequestS4Resume();
    const uint64_t start = thread->PausedMs();
    thread->Pass();
    // 200 ms settle, the Static entry's two 50 ms waits, one pass.
    EXPECT_EQ(thread->PausedMs() - start, 200u + 100 + SyncAllThread::kPassMs);
    // Re-entering repaints the board once and sets the MCU's mode back to Static.
    EXPECT_EQ(BoardWrites(), std::vector<uint32_t>{kColour});
    EXPECT_EQ(mcu_->Mode(), LedModeStatic);
}

TEST(SyncAllRainbow, AsusMemoryStepsAndOtherPartsRunTheirOwnRainbow) {
    // HAL server 0 is the ASUS-type memory and server 1 is the SSD. Both are set to sync in
    // rainbow.
    SyncRig rig({"", {}, {"memory", "ssd"}});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    hub.RunDimmSync(false);
    SyncFlagArray flags{};
    SyncAllThread thread(true, &hub);
    thread.Mode = LedModeRainbow;
    thread.ModeInit();
    thread.SyncFlags = &flags;
    flags[CompDram] = true;
    flags[CompSSD] = true;
    thread.StartCompSync(CompDram);
    thread.StartCompSync(CompSSD);
    thread.Pass();
    // The board MCU runs the rainbow itself, and the SSD gets effect code 5.
    EXPECT_EQ(rig.Board().Mcu()->Mode(), LedModeRainbow);
    EXPECT_EQ(rig.HalDevice(1).Shown().how, "effect");
    EXPECT_EQ(rig.HalDevice(1).Shown().code, 5u);
    const uint64_t start = thread.PausedMs();
    for (int i = 0; i < 10; ++i) thread.Pass();
    // Each rainbow pass takes 48 ms plus 10 ms, so 10 passes take 580 ms. The memory step is that
    // elapsed time times 30, divided by the effect's period.
    EXPECT_EQ(thread.PausedMs() - start, 10u * (48 + 10));
    auto memory = rig.HalDevice(0).Shown();
    EXPECT_EQ(memory.code, 5u);
    const uint64_t period = ASUSTypeMemV2::EffectPeriod(5, 0, 8);
    ASSERT_GT(period, 0u);
    // The last step carries the 10 passes of 58 ms since the start.
    EXPECT_EQ(memory.step, 580 * 30 / period);
}

// ---- graphics cards ----

namespace {

constexpr uint32_t kSubsystem = 0x50411849;

// The channel counts 2+3+0+1+4 give ten counted LEDs. The LED colour is 0x010101 times ((index +
// seed) mod 200), so the two seeds give the cards different LEDs. The four properties get 1..4, so
// their restore can be checked.
sim::Nu51State Nu51Before(uint8_t seed) {
    sim::Nu51State s;
    s.mode = LedModeWave;
    s.index = 2;
    s.after = 3;
    s.counts = {2, 3, 0, 1, 4};
    for (size_t i = 0; i < s.leds.size(); ++i) s.leds[i] = static_cast<uint32_t>(0x010101 * ((i + seed) % 200));
    s.properties[0x15] = 1;
    s.properties[0x1C] = 2;
    s.properties[0x1D] = 3;
    s.properties[0x1E] = 4;
    return s;
}

// Every counted LED's colour as the adapter reads it, channel by channel.
std::vector<uint32_t> CountedLeds(IMcuAdapter& adapter) {
    std::vector<uint32_t> out;
    for (uint8_t channel = 0; channel < 5; ++channel) {
        uint8_t count = 0;
        EXPECT_TRUE(adapter.GetChannelLedNum(channel, &count));
        for (uint8_t led = 0; led < count; ++led) {
            uint8_t bgr[3] = {};
            EXPECT_TRUE(adapter.GetLedColorAt(channel, led, bgr));
            out.push_back(MakeColour(bgr[2], bgr[1], bgr[0]));
        }
    }
    return out;
}

// The cards' display library and adapters come first: the board's machine
// installed after them is the one the SMBus parts answer on.
struct TwoCards {
    // Both cards share kSubsystem. Their construction is checked by the physical handles not being
    // null.
    TwoCards() : cards_({{"a", 0x03, 8, kSubsystem}, {"b", 0x0C, 7, kSubsystem}}) {
        EXPECT_NE(cards_.Physical(0), nullptr);
        EXPECT_NE(cards_.Physical(1), nullptr);
    }
    vgatest::McuCards cards_;
};

// Base classes are built in the order listed. TwoCards comes first, so cards_ exists before
// SyncAll builds rig_ and is destroyed after it.
class SyncAllCards : public TwoCards, public SyncAll {};

}  // namespace

TEST_F(SyncAllCards, RegisterMapCardsComeBackExactly) {
    auto first = cards_.AttachNu51(0, Nu51Before(1));
    auto second = cards_.AttachNu51(1, Nu51Before(7));
    auto list = std::make_shared<McuAdapterList>();
    list->push_back(std::make_unique<TNU51Adapter>(cards_.Physical(0)));
    list->push_back(std::make_unique<TNU51Adapter>(cards_.Physical(1)));
    // Reading the LEDs moves the index; what the thread saves comes after.
    const std::vector<uint32_t> leds0 = CountedLeds(*(*list)[0]);
    const std::vector<uint32_t> leds1 = CountedLeds(*(*list)[1]);
    ASSERT_EQ(leds0.size(), 10u);
    // The card states are captured after the LED reads, since those reads move the index.
    const sim::Nu51State state0 = first->State();
    const sim::Nu51State state1 = second->State();

    auto thread = Make(LedModeStatic);
    thread->McuAdapters = list;
    thread->McuType = McuTypeNu51;
    Join(*thread, CompVGA);
    thread->Pass();
    sim::Nu51State during = first->State();
    EXPECT_EQ(during.mode, LedModeStatic);
    // While taken in, the card is in Static with the sync speeds in 0x15 and 0x1E.
    EXPECT_EQ(during.properties[0x15], 40);
    EXPECT_EQ(during.properties[0x1E], 10);
    // The second card shows the sync colour on all ten LEDs.
    EXPECT_EQ(CountedLeds(*(*list)[1]), std::vector<uint32_t>(10, kColour));

    // Neon: the cards run it themselves with the colour.
    thread->Mode = LedModeNeon;
    thread->Pass();
    EXPECT_EQ(first->State().mode, LedModeNeon);

    Leave(*thread, CompVGA);
    thread->Pass();
    struct Card {
        std::shared_ptr<sim::Nu51Device> device;
        sim::Nu51State before;
        std::vector<uint32_t> leds;
    };
    const Card both[] = {{first, state0, leds0}, {second, state1, leds1}};
    // After release, each card has its Wave mode, index, after-index, the four properties and
    // every LED back as captured.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const sim::Nu51State after = both[i].device->State();
        EXPECT_EQ(after.mode, LedModeWave);
        EXPECT_EQ(after.index, both[i].before.index);
        EXPECT_EQ(after.after, both[i].before.after);
        for (uint8_t reg : {0x15, 0x1C, 0x1D, 0x1E}) EXPECT_EQ(after.properties[reg], both[i].before.properties[reg]);
        EXPECT_EQ(CountedLeds(*(*list)[i]), both[i].leds);
    }
}

// The card does not answer the mode and colour reads while the thread takes
// it in: the release restores what it read and writes nothing in place of the
// rest (no black LEDs, no effect 0).
TEST_F(SyncAllCards, RegisterMapCardRestoresOnlyWhatTheTakeInRead) {
    auto device = std::make_shared<sim::Nu51Device>(Nu51Before(1));
    auto refusing = std::make_shared<bool>(false);
    // The read hook refuses offsets 0x30 and 0x34 only while *refusing is set. The shared bool
    // lets the test switch the refusal off after the take-in.
    cards_.Attach(0, 0xD4, std::make_shared<vgatest::RefusingDevice>(
                               device, [](uint8_t, const uint8_t*, size_t) { return false; },
                               [refusing](uint8_t offset) { return *refusing && (offset == 0x30 || offset == 0x34); }));
    auto list = std::make_shared<McuAdapterList>();
    list->push_back(std::make_unique<TNU51Adapter>(cards_.Physical(0)));
    const sim::Nu51State before = device->State();

    auto thread = Make(LedModeStatic);
    thread->McuAdapters = list;
    thread->McuType = McuTypeNu51;
    *refusing = true;
    Join(*thread, CompVGA);
    thread->Pass();
    *refusing = false;
    EXPECT_EQ(CountedLeds(*(*list)[0]), std::vector<uint32_t>(10, kColour));

    Leave(*thread, CompVGA);
    thread->Pass();
    const sim::Nu51State after = device->State();
    // What was read comes back.
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(after.after, before.after);
    for (uint8_t reg : {0x15, 0x1C, 0x1D, 0x1E}) EXPECT_EQ(after.properties[reg], before.properties[reg]) << +reg;
    // What was not read stays as the sync left it.
    EXPECT_EQ(after.mode, LedModeStatic);
    EXPECT_EQ(CountedLeds(*(*list)[0]), std::vector<uint32_t>(10, kColour));
}

TEST_F(SyncAllCards, CommandPacketCardsComeBackExactly) {
    sim::Nu121State state;
    // The ten channels get distinct effects (c mod 15), colours and speeds. A channel restored
    // from another's saved values would therefore fail.
    for (uint8_t c = 0; c < 10; ++c) {
        state.channels[c].effect = static_cast<uint8_t>(c % 15);
        state.channels[c].red = static_cast<uint8_t>(10 * c);
        state.channels[c].green = static_cast<uint8_t>(20 + c);
        state.channels[c].blue = static_cast<uint8_t>(200 - c);
        state.channels[c].speed = static_cast<uint8_t>(c + 1);
    }
    auto device = cards_.AttachNu121(0, state);
    auto list = std::make_shared<McuAdapterList>();
    list->push_back(std::make_unique<TNU121Adapter>(cards_.Physical(0)));
    const sim::Nu121State before = device->State();

    auto thread = Make(LedModeStatic);
    thread->McuAdapters = list;
    thread->McuType = McuTypeNu121;
    Join(*thread, CompVGA);
    thread->Pass();
    // Taken in: the card is left to direct colour and every channel shows
    // the sync colour.
    for (size_t c = 0; c < 10; ++c) EXPECT_EQ(device->Shown(c), kColour) << c;
    // A colour change while taken in reaches all ten channels on the next pass.
    thread->Color = 0x0A0B0C;
    thread->Pass();
    for (size_t c = 0; c < 10; ++c) EXPECT_EQ(device->Shown(c), 0x0A0B0Cu) << c;

    Leave(*thread, CompVGA);
    thread->Pass();
    const sim::Nu121State after = device->State();
    // After release, each channel's effect, colour and speed return, and its shown colour is its
    // stored colour again.
    for (size_t c = 0; c < 10; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(after.channels[c].effect, before.channels[c].effect);
        EXPECT_EQ(after.channels[c].red, before.channels[c].red);
        EXPECT_EQ(after.channels[c].green, before.channels[c].green);
        EXPECT_EQ(after.channels[c].blue, before.channels[c].blue);
        EXPECT_EQ(after.channels[c].speed, before.channels[c].speed);
        EXPECT_EQ(device->Shown(c), MakeColour(before.channels[c].red, before.channels[c].green,
                                               before.channels[c].blue));
    }
}

TEST_F(SyncAllCards, ReleaseAfterACardWentAwayRestoresOnlyWhatIsLeft) {
    auto first = cards_.AttachNu51(0, Nu51Before(1));
    cards_.AttachNu51(1, Nu51Before(7));
    auto list = std::make_shared<McuAdapterList>();
    list->push_back(std::make_unique<TNU51Adapter>(cards_.Physical(0)));
    list->push_back(std::make_unique<TNU51Adapter>(cards_.Physical(1)));
    const std::vector<uint32_t> leds0 = CountedLeds(*(*list)[0]);

    auto thread = Make(LedModeStatic);
    thread->McuAdapters = list;
    thread->McuType = McuTypeNu51;
    Join(*thread, CompVGA);
    thread->Pass();
    // The second card is gone: the page hands the thread the shorter list.
    auto shorter = std::make_shared<McuAdapterList>();
    shorter->push_back(std::make_unique<TNU51Adapter>(cards_.Physical(0)));
    thread->McuAdapters = shorter;
    Leave(*thread, CompVGA);
    thread->Pass();
    EXPECT_EQ(first->State().mode, LedModeWave);
    EXPECT_EQ(CountedLeds(*(*shorter)[0]), leds0);
}
