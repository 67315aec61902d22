/*
 * Tests for TCompSync, the row of component sync buttons, run over a simulated Intel board with
 * Kingston memory on the SMBus and a lighting-HAL external drive. The fixture builds plain themed
 * images as buttons and hands them, with the hub, theme and settings singletons, to TCompSync. Its
 * hooks read the fixture's mode and colour and record each switch-on, switch-off and auto-sync
 * call, while the title event records each tab change. The sync thread runs under a stepped
 * driver, so starts and pauses are counted instead of waited out, except where a test removes that
 * driver. Results are read from the simulated memory module, the LED microcontroller, the button
 * pictures and the Component entries in the settings text.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <atomic>
#include <memory>
#include <regex>
#include <utility>
#include <vector>

#include "Pagerig.h"
#include "Syncpagerig.h"
#include "core/Config.h"
#include "core/Themeconf.h"
#include "devices/Ledtypes.h"
#include "devices/outside/Haldriver.h"
#include "devices/sync/Comphub.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/smbus/Memorymodules.h"
#include "ui/pages/Compsync.h"
#include "ui/pages/Titlepanel.h"

namespace {

using uitest::CodeOf;

// The board with Kingston memory and a lighting-HAL external drive.
const char* const kParts = "smbus.slave = 0x4E kingston\nhal = exthdd leds=12\n";
// The colour hook returns this until a test changes `colour`, so a newly started sync should show
// it on the memory and the board.
constexpr uint32_t kColour = 0x3080F0;
// The Type that the Component entries are expected to record for the Kingston memory.
constexpr uint8_t kKingston = 3;

// Takes the first Component entry for the channel and returns its Sync and Type; the attributes
// must appear in this order. The closing quote after the channel keeps channel 1 from matching
// Channel="10". `Channel="0" Sync="1" Type="3"` gives {1, 3}, and no entry gives {-100, -100}, a
// pair no test expects.
std::pair<int, int> AutoSyncEntry(const std::string& settings, int channel) {
    const std::regex entry("<Component Channel=\"" + std::to_string(channel) + "\" Sync=\"(-?\\d+)\" Type=\"(-?\\d+)\"");
    std::smatch m;
    if (!std::regex_search(settings, m, entry)) return {-100, -100};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

class CompSyncTest : public ::testing::Test {
protected:
    // `extra` defaults to kParts; the card fixture passes its own parts. The hub is initialised
    // before TCompSync is given it.
    explicit CompSyncTest(const char* extra = kParts) : rig(pagetest::RigSpec("gen1-intel.profile", extra)) {
        hub = TCOMPLedCtrl::GetInstance();
        EXPECT_TRUE(hub->Init());
        page = std::make_unique<QWidget>();
        page->resize(400, 300);
        TCompSync::Buttons buttons{};
        // Buttons sit 32 px apart and are 30 px tall, so a click at (3, 3) lands on exactly one of
        // them.
        for (size_t c = 0; c < buttons.size(); ++c) {
            buttons[c] = new kit::TThemedImage(page.get());
            buttons[c]->setGeometry(0, static_cast<int>(c) * 32, 90, 30);
        }
        TCompSync::Hooks hooks;
        // The hooks read the fixture's fields when TCompSync calls them, so a test can change
        // `mode` or `colour` between calls.
        hooks.mode = [this] { return mode; };
        hooks.colour = [this] { return colour; };
        // Kind 1 for on, 0 for off and 2 for auto, with the hook's bool kept as the flag.
        hooks.switchedOn = [this](uint8_t c, bool created) { calls.push_back({1, c, created}); };
        hooks.switchedOff = [this](uint8_t c, bool last) { calls.push_back({0, c, last}); };
        hooks.autoSynced = [this](uint8_t c) { calls.push_back({2, c, false}); };
        titleTab = [this](bool enabled, int tab) { tabs.push_back({enabled, tab}); };
        sync = std::make_unique<TCompSync>(buttons, hub, TThemeConf::GetInstance(), TConfig::GetInstance(), titleTab,
                                           "TestPage", TCompSync::Timing{}, hooks);
        // Under the stepped driver, thread starts are counted in `starts` and pauses are summed in
        // `pausedMs`.
        sync->SetThreadDriver(&stepped);
        page->show();
    }
    // Ends every sync while the rig's simulated devices still exist, then frees the sync object.
    ~CompSyncTest() override {
        sync->SyncCompRestore();
        sync.reset();
    }

    void Click(uint8_t channel) { QTest::mouseClick(sync->Button(channel), Qt::LeftButton, {}, QPoint(3, 3)); }
    std::string Shows(uint8_t channel) { return CodeOf(sync->Button(channel)->Shown()); }
    // The Kingston module sits at SMBus address 0x4E. A missing module yields a default Effect, so
    // assertions fail instead of dereferencing null.
    sim::SmbusKingstonModule::Effect Memory() {
        auto module = std::dynamic_pointer_cast<sim::SmbusKingstonModule>(rig.Machine().Smbus()->Find(0x4E));
        return module ? module->Shown() : sim::SmbusKingstonModule::Effect{};
    }
    std::pair<int, int> Entry(int channel) { return AutoSyncEntry(rig.SettingsText(), channel); }

    struct Call {
        int kind;  // 1 on, 0 off, 2 auto
        int channel;
        bool flag;
        bool operator==(const Call&) const = default;
    };

    pagetest::PageRig rig;
    TCOMPLedCtrl* hub = nullptr;
    std::unique_ptr<QWidget> page;
    kit::Event<bool, int> titleTab;
    pagetest::SteppedSync stepped;
    std::unique_ptr<TCompSync> sync;
    uint8_t mode = LedModeStatic;
    uint32_t colour = kColour;
    std::vector<Call> calls;
    std::vector<std::pair<bool, int>> tabs;
};

TEST_F(CompSyncTest, ButtonsOfferOnlyTheChannelsTheHubEnabled) {
    sync->InitCompSyncItems();
    for (uint8_t c = 0; c < TCompSync::kButtons; ++c) {
        // Only these two are offered, because kParts supplies only Kingston memory and a HAL
        // external drive. Each button's Tag is its channel number.
        const bool offered = c == CompDram || c == CompExtHdd;
        EXPECT_EQ(Shows(c), "CompSync/" + std::to_string(c) + (offered ? "/Normal" : "/Unsupport")) << int{c};
        EXPECT_EQ(sync->Button(c)->isEnabled(), offered) << int{c};
        EXPECT_EQ(sync->Button(c)->Tag(), c);
    }
    // A click on an unsupported button starts nothing.
    Click(CompSSD);
    Click(CompHeadset);
    EXPECT_EQ(sync->Thread(), nullptr);
    EXPECT_FALSE(sync->IsSyncing());
    EXPECT_TRUE(tabs.empty());
}

TEST_F(CompSyncTest, SwitchingOnMakesTheMemoryFollowAndOffGivesEverythingBack) {
    sync->InitCompSyncItems();
    auto mcu = rig.LedMcu();
    const auto before = Memory();
    // Cleared here so the check after the click shows that starting a sync sets it.
    hub->PatternResend = false;

    Click(CompDram);
    ASSERT_NE(sync->Thread(), nullptr);
    EXPECT_EQ(stepped.starts, 1);
    EXPECT_EQ(sync->Thread()->Mode.load(), LedModeStatic);
    EXPECT_EQ(sync->Thread()->Color.load(), kColour);
    EXPECT_TRUE(sync->Thread()->IsTakenIn(CompDram));
    EXPECT_TRUE(sync->IsCompSync(CompDram));
    EXPECT_TRUE(sync->IsSyncing());
    EXPECT_TRUE(hub->PatternResend.load());
    // The memory and the board show the sync's colour.
    EXPECT_EQ(Memory().rgb, kColour);
    EXPECT_EQ(mcu->LedColour(0), kColour);
    EXPECT_EQ(Shows(CompDram), "CompSync/0/Selected");
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{false, Chroma}, {false, Component}}));
    EXPECT_TRUE(sync->IsComponentTabHeld());
    EXPECT_EQ(calls, (std::vector<Call>{{1, CompDram, true}}));
    // Sync 1 with the Kingston Type is written as soon as the channel is switched on.
    EXPECT_EQ(Entry(CompDram), std::make_pair(1, int{kKingston}));

    // A new colour goes to the thread and from there to the memory.
    sync->SetColour(0x102030);
    // Runs one step of the thread by hand, because the stepped driver does not run it.
    sync->Thread()->Pass();
    EXPECT_EQ(Memory().rgb, 0x102030u);

    tabs.clear();
    calls.clear();
    Click(CompDram);
    EXPECT_EQ(sync->Thread(), nullptr);
    EXPECT_FALSE(sync->IsSyncing());
    EXPECT_EQ(Memory().mode, before.mode);  // its own effect again
    EXPECT_EQ(mcu->Mode(), LedModeStatic);
    EXPECT_EQ(mcu->LedColour(0), 0x102030u);
    EXPECT_EQ(Shows(CompDram), "CompSync/0/Normal");
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{true, Chroma}, {true, Component}}));
    EXPECT_FALSE(sync->IsComponentTabHeld());
    EXPECT_EQ(calls, (std::vector<Call>{{0, CompDram, true}}));
    EXPECT_EQ(Entry(CompDram), std::make_pair(0, int{kKingston}));
    // Button pauses: 200 ms after the new thread, 1000 ms after the stop.
    EXPECT_EQ(stepped.pausedMs, 1200u);
}

TEST_F(CompSyncTest, TabsComeBackOnlyWhenTheirLastChannelEnds) {
    // Enabled before InitCompSyncItems, so the USB button is offered from the start.
    hub->Enable(CompUSB);
    sync->InitCompSyncItems();
    Click(CompDram);
    Click(CompExtHdd);
    Click(CompUSB);
    // Only the first channel reports `created`, because it is the one that made the thread; the
    // later two join it.
    EXPECT_EQ(calls, (std::vector<Call>{{1, CompDram, true}, {1, CompExtHdd, false}, {1, CompUSB, false}}));
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{false, Chroma},
                                                       {false, Component},
                                                       {false, Chroma},
                                                       {false, Component},
                                                       {false, Chroma},
                                                       {false, UsbHeader}}));
    tabs.clear();
    Click(CompDram);  // the external drive still holds the Component tab
    EXPECT_TRUE(tabs.empty());
    EXPECT_TRUE(sync->IsComponentTabHeld());
    Click(CompUSB);
    // The USB channel gives back only its own UsbHeader tab. Chroma stays held by the external
    // drive.
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{true, UsbHeader}}));
    tabs.clear();
    Click(CompExtHdd);
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{true, Chroma}, {true, Component}}));
    EXPECT_FALSE(sync->IsComponentTabHeld());
    EXPECT_EQ(sync->Thread(), nullptr);
}

TEST_F(CompSyncTest, WithoutTheTitleEventTabsAndTheHeldFlagStayAlone) {
    // With no handler bound, tab changes go nowhere, and the held flag is never set.
    titleTab.Clear();
    sync->InitCompSyncItems();
    Click(CompExtHdd);
    EXPECT_TRUE(sync->IsCompSync(CompExtHdd));
    EXPECT_FALSE(sync->IsComponentTabHeld());
}

TEST_F(CompSyncTest, AutoSyncSwitchesOnOnlySavedChannelsOfTheDetectedType) {
    TConfig* settings = TConfig::GetInstance();
    settings->SetAutoSync(CompDram, 1, kKingston);
    settings->SetAutoSync(CompExtHdd, 1, 7);  // saved for another kind of drive
    settings->SetAutoSync(CompSSD, 1, 1);     // not enabled on this board
    sync->InitCompSyncItems();
    sync->AutoSync();
    EXPECT_TRUE(sync->IsCompSync(CompDram));
    EXPECT_FALSE(sync->IsCompSync(CompExtHdd));
    EXPECT_FALSE(sync->IsCompSync(CompSSD));
    // The switch-on hook fires first, then the auto-sync hook, for the one channel whose saved
    // Type matches.
    EXPECT_EQ(calls, (std::vector<Call>{{1, CompDram, true}, {2, CompDram, false}}));
    EXPECT_EQ(Memory().rgb, kColour);
    EXPECT_EQ(Entry(CompExtHdd), std::make_pair(1, 7));
}

TEST_F(CompSyncTest, AutoSyncStartsNothingInAnEffectTheThreadCannotRun) {
    TConfig::GetInstance()->SetAutoSync(CompDram, 1, kKingston);
    sync->InitCompSyncItems();
    struct Case {
        uint8_t mode;
        bool synced;
    };
    // Music, Wave and Scan start no sync, while Rainbow and Off do. In every case the saved entry
    // stays (1, Kingston).
    const Case cases[] = {{LedModeMusic, false}, {LedModeWave, false}, {LedModeScan, false},
                          {LedModeRainbow, true}, {LedModeOff, true}};
    for (const Case& c : cases) {
        mode = c.mode;
        sync->AutoSync();
        EXPECT_EQ(sync->IsCompSync(CompDram), c.synced) << int{c.mode};
        EXPECT_EQ(Entry(CompDram), std::make_pair(1, int{kKingston})) << int{c.mode};
        // Ends any sync from this case, so the next case starts with none.
        sync->SyncCompRestore();
    }
}

TEST_F(CompSyncTest, RestoreEndsEverySyncButKeepsTheSavedChoices) {
    sync->InitCompSyncItems();
    Click(CompDram);
    Click(CompExtHdd);
    tabs.clear();
    calls.clear();
    const uint64_t paused = stepped.pausedMs;
    sync->SyncCompRestore();
    EXPECT_EQ(sync->Thread(), nullptr);
    EXPECT_FALSE(sync->IsSyncing());
    EXPECT_FALSE(sync->IsCompSync(CompDram));
    EXPECT_FALSE(sync->IsCompSync(CompExtHdd));
    EXPECT_EQ(stepped.pausedMs - paused, 1200u);  // 600 ms per channel
    EXPECT_NE(Memory().rgb, kColour);
    EXPECT_TRUE(tabs.empty());
    EXPECT_TRUE(calls.empty());
    // The button keeps its Selected picture after a restore, in line with the saved choice that
    // stays 1.
    EXPECT_EQ(Shows(CompDram), "CompSync/0/Selected");
    EXPECT_EQ(Entry(CompDram).first, 1);
    EXPECT_EQ(Entry(CompExtHdd).first, 1);
}

TEST_F(CompSyncTest, StopCompSyncActsOnlyOnASynchronisedChannel) {
    sync->InitCompSyncItems();
    sync->StopCompSync(CompDram);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Entry(CompDram), std::make_pair(0, 255));  // untouched
    Click(CompDram);
    sync->StopCompSync(CompDram);
    EXPECT_FALSE(sync->IsCompSync(CompDram));
    EXPECT_EQ(sync->Thread(), nullptr);
    EXPECT_EQ(Entry(CompDram), std::make_pair(0, int{kKingston}));
}

TEST_F(CompSyncTest, SupportChangesOneButton) {
    sync->InitCompSyncItems();
    sync->SetCompSyncSupport(false, CompExtHdd);
    EXPECT_EQ(Shows(CompExtHdd), "CompSync/7/Unsupport");
    EXPECT_FALSE(sync->Button(CompExtHdd)->isEnabled());
    Click(CompExtHdd);
    EXPECT_FALSE(sync->IsCompSync(CompExtHdd));
    // A channel the hub has not enabled stays as it is.
    sync->SetCompSyncSupport(true, CompMousePad);
    EXPECT_EQ(Shows(CompMousePad), "CompSync/8/Unsupport");
    EXPECT_FALSE(sync->Button(CompMousePad)->isEnabled());
    // A channel enabled after start-up answers clicks like the others.
    hub->Enable(CompUSB);
    sync->SetCompSyncSupport(true, CompUSB);
    EXPECT_EQ(Shows(CompUSB), "CompSync/6/Normal");
    Click(CompUSB);
    EXPECT_TRUE(sync->IsCompSync(CompUSB));
}

TEST_F(CompSyncTest, ItemsEnabledFollowsTheHub) {
    sync->InitCompSyncItems();
    sync->SetItemsEnabled(false);
    for (uint8_t c = 0; c < TCompSync::kButtons; ++c) {
        EXPECT_EQ(Shows(c), "CompSync/" + std::to_string(c) + "/Unsupport");
        EXPECT_FALSE(sync->Button(c)->isEnabled());
    }
    Click(CompDram);
    EXPECT_FALSE(sync->IsSyncing());
    sync->SetItemsEnabled(true);
    EXPECT_EQ(Shows(CompDram), "CompSync/0/Normal");
    EXPECT_TRUE(sync->Button(CompDram)->isEnabled());
    EXPECT_EQ(Shows(CompSSD), "CompSync/5/Unsupport");
    Click(CompDram);
    EXPECT_TRUE(sync->IsSyncing());
}

TEST_F(CompSyncTest, ModeAndColourReachOnlyARunningSync) {
    sync->InitCompSyncItems();
    sync->SetMode(LedModeBreathing);
    sync->SetColour(0x123456);
    // With no thread, the mode and colour above reach no thread, and resuming starts none.
    sync->ResumeSync();
    EXPECT_EQ(sync->Thread(), nullptr);
    Click(CompDram);
    EXPECT_EQ(sync->Thread()->Color.load(), kColour);  // the page's colour when it started
    sync->SetMode(LedModeCycling);
    sync->SetColour(0xFF123456);
    EXPECT_EQ(sync->Thread()->Mode.load(), LedModeCycling);
    // The top byte of 0xFF123456 is dropped, so the thread holds 0x123456.
    EXPECT_EQ(sync->Thread()->Color.load(), 0x123456u);
}

// A stop the running thread could not take before it ended is still served.
class CompSyncThreads : public CompSyncTest {};

TEST_F(CompSyncThreads, TheRunningThreadGivesTheMemoryBack) {
    // A real thread here, not the stepped one; three rounds check that start and stop can repeat.
    sync->SetThreadDriver(nullptr);
    sync->InitCompSyncItems();
    const auto before = Memory();
    for (int round = 0; round < 3; ++round) {
        Click(CompDram);
        ASSERT_NE(sync->Thread(), nullptr);
        EXPECT_TRUE(sync->Thread()->Started());
        Click(CompDram);
        EXPECT_EQ(sync->Thread(), nullptr);
        EXPECT_EQ(Memory().mode, before.mode) << round;
        EXPECT_EQ(rig.LedMcu()->Mode(), LedModeStatic);
    }
}

// The graphics cards' microcontrollers on a machine that has them.
class CompSyncCardTest : public CompSyncTest {
protected:
    // What each channel shows: effect and colour.
    static std::vector<uint32_t> Look(const sim::Nu121State& state) {
        std::vector<uint32_t> look;
        for (const sim::Nu121Channel& c : state.channels)
            look.push_back(uint32_t{c.effect} << 24 | MakeColour(c.red, c.green, c.blue));
        return look;
    }

    // Adds a graphics card with an nu121 microcontroller to the Kingston memory. The external
    // drive is left out.
    CompSyncCardTest()
        : CompSyncTest("smbus.slave = 0x4E kingston\nvga = gpu0 pci=0b:00.0 device=0x73BF subsystem=0x1849:0x5042 od=8 mcu=nu121 active=0x01C9\n") {}
};

TEST_F(CompSyncCardTest, TheCardFollowsWithItsOwnTabHeld) {
    auto builder = hub->McuBuilder();
    ASSERT_TRUE(builder && builder->IsMcuExist());
    hub->Enable(CompVGA);
    std::vector<IMcuAdapter*> adapters;
    for (const auto& adapter : *builder->GetAdapters()) adapters.push_back(adapter.get());
    // These adapters come from the hub's builder, so the thread below receives a list of exactly
    // one.
    sync->SetMcuAdapters(adapters);
    sync->SetMcuType(builder->GetMcuType());
    sync->InitCompSyncItems();
    auto card = rig.Nu121("gpu0");
    const auto before = card->State();
    Click(CompVGA);
    ASSERT_NE(sync->Thread(), nullptr);
    ASSERT_NE(sync->Thread()->McuAdapters, nullptr);
    EXPECT_EQ(sync->Thread()->McuAdapters->size(), 1u);
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{false, Chroma}, {false, VgaCard}}));
    EXPECT_FALSE(sync->IsComponentTabHeld());
    // The card's entry is recorded with Type 0.
    EXPECT_EQ(Entry(CompVGA), std::make_pair(1, 0));
    EXPECT_NE(Look(card->State()), Look(before));
    tabs.clear();
    Click(CompVGA);
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{true, Chroma}, {true, VgaCard}}));
    EXPECT_EQ(Look(card->State()), Look(before));
    EXPECT_EQ(Entry(CompVGA), std::make_pair(0, 0));
}

TEST_F(CompSyncCardTest, AdaptersThatAreNotTheBuildersReachNoThread) {
    auto builder = hub->McuBuilder();
    ASSERT_TRUE(builder);
    hub->Enable(CompVGA);
    // An address the builder never handed out; the test expects the thread to get no adapter list
    // at all.
    std::vector<IMcuAdapter*> strangers{reinterpret_cast<IMcuAdapter*>(0x1000)};
    sync->SetMcuAdapters(strangers);
    sync->InitCompSyncItems();
    Click(CompVGA);
    ASSERT_NE(sync->Thread(), nullptr);
    EXPECT_EQ(sync->Thread()->McuAdapters, nullptr);
}

}  // namespace
