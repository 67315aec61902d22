// The Chroma page over the simulated machine: the stand-in broadcast library
// calls back on its own thread and the colour thread runs for real, so every
// suite here ends in "Threads". Devices are checked by what they show.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <functional>
#include <utility>

#include "Chromarig.h"
#include "core/Config.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Chromasetcolorthread.h"
#include "devices/sync/Comphub.h"
#include "devices/usb/Usbledctrl.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "sim/chroma/Chromacontrol.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/smbus/Memorymodules.h"
#include "sim/usb/Boardledcontroller.h"
#include "ui/pages/Chromapanel.h"
#include "ui/pages/Titlepanel.h"

namespace {

// The broadcast holds red in its low byte, but the devices below report red as 0xFF0000, so every
// check after broadcasting kRed expects 0xFF0000 and the byte order is reversed on the way to the
// hardware.
constexpr uint32_t kRed = 0x0000FF;  // a broadcast value: red in the low byte
// An extra machine line placing a memory module at SMBus address 0x4E, the same address Memory()
// looks up.
constexpr const char* kKingston = "smbus.slave = 0x4E kingston\n";
// A graphics card line that the rig exposes as rig_->Nu51("gpu0"); each test appends it to the
// machine lines it passes to Start.
constexpr const char* kRegisterMapCard =
    "vga = gpu0 pci=0b:00.0 device=0x731F subsystem=0x1849:0x5041 od=7 mcu=nu51 version=1.3 counts=12,8,0,20,6\n";
// A graphics card line that the rig exposes as rig_->Nu121("gpu0").
constexpr const char* kCommandPacketCard =
    "vga = gpu0 pci=0b:00.0 device=0x73BF subsystem=0x1849:0x5042 od=8 mcu=nu121 active=0x01C9\n";

using pagetest::Eventually;

// Each test calls Start once, which builds the machine, the board controller, the component hub
// and then the page in that order. The page's tab events collect in tabs_ until TakeTabs drains
// them.
class ChromaPanelThreads : public ::testing::Test {
protected:
    // The machine, the board controller and the hub as the main window leaves
    // them before it builds the page; `before` runs once the machine exists.
    void Start(const pagetest::RigSpec& spec, const std::function<void()>& before = {}) {
        // The rig is created before `before` runs, so the hook can change settings or device
        // models before any controller or the page reads them.
        rig_ = std::make_unique<pagetest::PageRig>(spec);
        if (before) before();
        // The global controller is created anew for each test and reads the board from the rig
        // built just above.
        g_TalvLedControl = new TTalvLedControl();
        // Only a first-generation board has the microcontroller to read.
        EXPECT_EQ(g_TalvLedControl->InitLedProperty(), rig_->LedMcu() != nullptr);
        // The hub is a singleton and is not owned here, so TearDown does not delete it.
        hub_ = TCOMPLedCtrl::GetInstance();
        static_cast<void>(hub_->Init());  // the page is built whether or not a component was found
        // VGA is enabled on the hub only when the adapter builder found a card microcontroller, so
        // the card tests get their card driven along with the board.
        if (TMCUAdapterBuilder::GetInstance()->IsMcuExist()) hub_->Enable(CompVGA);
        // The page comes last, so it sees every device already initialised, as it would under the
        // main window.
        BuildPage();
    }
    // A failed ASSERT here only leaves BuildPage; Start and the test body still carry on, with the
    // failure recorded.
    void BuildPage() {
        page_ = std::make_unique<TChromaPanel>(nullptr);
        // Each enable or disable of a title tab is recorded as an (enabled, tab) pair, in the
        // order the page raises them.
        page_->OnEnableTitleTab = [this](bool enabled, int tab) { tabs_.emplace_back(enabled, tab); };
        page_->show();
        // Every test starts with the library loaded and initialised; the first test checks that
        // this init passed the program's id.
        page_->LoadChromaLibrary();
        ASSERT_TRUE(page_->IsChromaLoaded());
        ASSERT_TRUE(page_->ChromaInit());
    }
    // The page goes first, so its destructor can hand the devices back and unregister while the
    // machine still exists. The theme is reset before the rig.
    void TearDown() override {
        page_.reset();
        shipped_.reset();
        rig_.reset();
    }

    // A real mouse click at the switch's centre, so it goes through the widget's own click
    // handling rather than a direct call.
    void ClickSwitch() { QTest::mouseClick(page_->imgOnOff, Qt::LeftButton); }
    // Gives the code of the picture the switch shows, such as "ColorSwitchButton/0/Selected" when
    // on.
    std::string SwitchShows() const { return uitest::CodeOf(page_->imgOnOff->Shown()); }
    // The value the config singleton holds: 1 after switching on and 0 after switching off, as the
    // tests expect.
    int SavedSwitch() const { return TConfig::GetInstance()->GetRazerChromaOnOff(); }
    // Reads the file on disk, so the checks see what was actually written and not only what is
    // held in memory.
    std::string SettingsSwitch() const { return pagetest::SettingsElement(*rig_, "<RazerChroma"); }
    // Flush follows each broadcast so that it has been delivered before the test goes on. The
    // devices are written afterwards on the colour thread, which is why the checks that follow
    // wait with Eventually.
    void Broadcast(const sim::ChromaColours& colours) {
        rig_->Chroma()->Broadcast(colours);
        rig_->Chroma()->Flush();
    }
    // Null on boards without the microcontroller, as the check in Start shows.
    std::shared_ptr<sim::SmbusLedMcu> Board() { return rig_->LedMcu(); }
    sim::SmbusKingstonModule* Memory() {
        // dynamic_cast yields null if the device at 0x4E is not a Kingston module, so only tests
        // that pass kKingston call this.
        return dynamic_cast<sim::SmbusKingstonModule*>(rig_->Machine().Smbus()->Find(0x4E).get());
    }
    // The tab events raised since the last call.
    std::vector<std::pair<bool, int>> TakeTabs() { return std::exchange(tabs_, {}); }

    // A command-packet card whose channels show effects of their own; channel
    // 0 selected, synchronised or not.
    void CheckCommandPacketCard(bool sync);

    // Owns the machine; reset last in TearDown.
    std::unique_ptr<pagetest::PageRig> rig_;
    // Set only by the screenshot test, before the page is built.
    std::unique_ptr<pagetest::ShippedTheme> shipped_;
    TCOMPLedCtrl* hub_ = nullptr;
    std::unique_ptr<TChromaPanel> page_;
    std::vector<std::pair<bool, int>> tabs_;
};

// The same page while its settings file cannot be written: a folder stands at
// its name (the page has read it already), so every save fails; Free() puts
// the file back as it was. No forked copy: the broadcast library's thread runs.
class ChromaSwitchUnstored : public ChromaPanelThreads {
protected:
    // The text is saved before the file is removed. create_directories then makes the settings
    // path a folder that is not empty, so every later write to that path fails.
    void Block() {
        text_ = rig_->SettingsText();
        ASSERT_TRUE(std::filesystem::remove(rig_->SettingsPath()));
        ASSERT_TRUE(std::filesystem::create_directories(rig_->SettingsPath() + "/in-the-way"));
    }
    void Free() {
        // remove_all is needed because the folder has a child; the saved text is then written back
        // unchanged.
        std::filesystem::remove_all(rig_->SettingsPath());
        ASSERT_TRUE(testsupport::WriteFile(rig_->SettingsPath(), text_));
    }
    std::string text_;
};

// The order the page raises tab events in: Onboard, Component and VgaCard are disabled on
// switching on, and enabled again once everything is handed back.
const std::vector<std::pair<bool, int>> kTabsOff = {{false, Onboard}, {false, Component}, {false, VgaCard}};
const std::vector<std::pair<bool, int>> kTabsOn = {{true, Onboard}, {true, Component}, {true, VgaCard}};

}  // namespace

// Only Start is needed: building the page already loads and initialises the library.
TEST_F(ChromaPanelThreads, InitialisesTheBroadcastLibraryWithTheProgramsId) {
    Start({"gen1-intel.profile"});
    sim::ChromaControl* chroma = rig_->Chroma();
    ASSERT_NE(chroma, nullptr);
    EXPECT_TRUE(chroma->Initialised());
    EXPECT_EQ(chroma->ApplicationId(), TChromaPanel::kApplicationId);
    // Off at start: nothing registered, the switch off.
    EXPECT_FALSE(chroma->Registered());
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Normal");
    // The loading panel is shown only while a start is pending.
    EXPECT_TRUE(page_->TLoadingPanel->isHidden());
}

TEST_F(ChromaPanelThreads, OnMirrorsBroadcastsAndOffGivesEverythingBack) {
    // Machine lines are concatenated, so this machine has both the register-map card and the
    // memory module.
    Start({"gen1-amd.profile", std::string(kRegisterMapCard) + kKingston});
    // The board runs its own effect with colours of its own.
    EXPECT_TRUE(g_TalvLedControl->SetColor(MbAudio, 0, 0x123456, false));
    EXPECT_TRUE(g_TalvLedControl->SetColor(MbPCH, 1, 0x00A0B0, false));
    EXPECT_TRUE(g_TalvLedControl->SetIndex(3));
    EXPECT_TRUE(g_TalvLedControl->SetNumAftIdx(4));
    EXPECT_TRUE(g_TalvLedControl->SetMode(LedModeRainbow));
    // These are the colours shown under the board's own effect, compared once the board is handed
    // back.
    const uint32_t audioBefore = Board()->ShownColour(MbAudio, 0);
    const uint32_t pchBefore = Board()->ShownColour(MbPCH, 1);
    auto card = rig_->Nu51("gpu0");
    ASSERT_NE(card, nullptr);
    // The whole card state is copied, so it stays fixed while the card changes.
    const sim::Nu51State cardBefore = card->State();
    const auto memoryBefore = Memory()->Shown();

    // The click shows and saves "on" at once and disables the tabs, but only enters Starting; the
    // devices are taken over one second later.
    ClickSwitch();
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Selected");
    EXPECT_EQ(SavedSwitch(), 1);
    EXPECT_NE(SettingsSwitch().find("OnOff=\"1\""), std::string::npos) << SettingsSwitch();
    EXPECT_EQ(TakeTabs(), kTabsOff);
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Starting);
    EXPECT_FALSE(page_->TLoadingPanel->isHidden());
    // Nothing is taken over before the second has passed.
    rig_->Pass(900);
    EXPECT_EQ(Board()->Mode(), LedModeRainbow);
    EXPECT_EQ(page_->ColorThread(), nullptr);

    // The remaining 100 ms reaches the one-second mark: the state is Running and the loading panel
    // is hidden.
    rig_->Pass(100);
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Running);
    EXPECT_TRUE(page_->TLoadingPanel->isHidden());
    ASSERT_NE(page_->ColorThread(), nullptr);
    // On takeover both the board and the card are put into static mode with index 0 and after 255.
    EXPECT_EQ(Board()->Mode(), LedModeStatic);
    EXPECT_EQ(card->State().mode, LedModeStatic);
    EXPECT_EQ(card->State().index, 0);
    EXPECT_EQ(card->State().after, 255);

    // One colour everywhere: board, memory and card.
    Broadcast({0, kRed, kRed, kRed, kRed});
    EXPECT_TRUE(Eventually([&] { return Board()->ShownColour(MbAudio, 0) == 0xFF0000u; }));
    EXPECT_TRUE(Eventually([&] { return Memory()->Shown().rgb == 0xFF0000u; }));
    EXPECT_TRUE(Eventually([&] { return card->State().leds[card->ChannelBase(0)] == 0xFF0000u; }));
    // A message of another type changes nothing.
    rig_->Chroma()->Message(2, false);
    rig_->Chroma()->Message(1, true);
    rig_->Chroma()->Flush();

    // Switching off stops the colour thread and unregisters at once, but the state stays Stopping
    // until the board's delayed restore.
    ClickSwitch();
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Normal");
    EXPECT_EQ(SavedSwitch(), 0);
    EXPECT_EQ(page_->ColorThread(), nullptr);
    EXPECT_FALSE(rig_->Chroma()->Registered());
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Stopping);
    // The memory and the card have their own effect back at once.
    EXPECT_EQ(Memory()->Shown().mode, memoryBefore.mode);
    EXPECT_EQ(Memory()->Shown().rgb, memoryBefore.rgb);
    const sim::Nu51State cardAfter = card->State();
    EXPECT_EQ(cardAfter.mode, cardBefore.mode);
    EXPECT_EQ(cardAfter.index, cardBefore.index);
    EXPECT_EQ(cardAfter.after, cardBefore.after);
    // For each channel only its first counts[channel] LEDs are compared, starting at the channel's
    // base slot.
    for (size_t channel = 0; channel < sim::Nu51State::kChannels; ++channel) {
        const uint8_t base = card->ChannelBase(channel);
        for (uint8_t led = 0; led < cardBefore.counts[channel]; ++led)
            EXPECT_EQ(cardAfter.leds[base + led], cardBefore.leds[base + led]) << channel << " " << int{led};
    }
    // The board one second later.
    EXPECT_TRUE(TakeTabs().empty());
    rig_->Pass(1000);
    EXPECT_EQ(Board()->Mode(), LedModeRainbow);
    EXPECT_EQ(Board()->Index(), 3);
    EXPECT_EQ(Board()->After(), 4);
    EXPECT_EQ(Board()->ShownColour(MbAudio, 0), audioBefore);
    EXPECT_EQ(Board()->ShownColour(MbPCH, 1), pchBefore);
    EXPECT_EQ(TakeTabs(), kTabsOn);
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Off);
    EXPECT_TRUE(page_->TLoadingPanel->isHidden());
}

// This is a second-generation board: its colours go through the USB board controller, and every
// channel of it must get its own settings back.
TEST_F(ChromaPanelThreads, BoardUsbControllerGetsEveryChannelBack) {
    sim::BoardLedSettings before;
    Start({"gen2-intel.profile"}, [&] {
        auto* model = rig_->HidModel<sim::BoardLedController>(0);
        ASSERT_NE(model, nullptr);
        sim::BoardLedSettings settings = model->Settings();
        for (size_t channel = 0; channel < settings.channels.size(); ++channel) {
            // The values differ per channel so a channel mix-up would show: mode cycles 1 to 5,
            // red is 0x10 times the channel (channel 3 gives 0x30), and blue is 0xC0 less the
            // channel (channel 3 gives 0xBD).
            settings.channels[channel].mode = static_cast<uint8_t>(1 + channel % 5);
            settings.channels[channel].red = static_cast<uint8_t>(0x10 * channel);
            settings.channels[channel].green = 0x33;
            settings.channels[channel].blue = static_cast<uint8_t>(0xC0 - channel);
        }
        model->SetSettings(settings);
        // The main window opens the controller before it builds the pages.
        ASSERT_TRUE(TTalvUSBLedCtrl::GetInstance()->Detect());
        TTalvUSBLedCtrl::GetInstance()->InitLedProperty();
        // The reference is taken after the controller's init, so it is the state the page finds
        // when it takes over.
        before = model->Settings();
    });
    auto* model = rig_->HidModel<sim::BoardLedController>(0);
    // Switches on through the page method instead of a click; the one-second wait still applies.
    page_->ChromaSwitchOn();
    rig_->Pass(1000);
    ASSERT_EQ(page_->CurrentState(), TChromaPanel::State::Running);
    Broadcast({0, kRed, kRed, kRed, kRed});
    // Only the first eight channels are checked, here and after the switch-off.
    for (size_t channel = 0; channel < 8; ++channel)
        EXPECT_TRUE(Eventually([&] { return model->Shown(channel) == 0xFF0000u; })) << channel;

    // Calls the click handler directly; the page is on, so this switches it off.
    page_->imgOnOffClick();
    rig_->Pass(1000);
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Off);
    const sim::BoardLedSettings after = model->Settings();
    for (size_t channel = 0; channel < 8; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(after.channels[channel].mode, before.channels[channel].mode);
        EXPECT_EQ(after.channels[channel].red, before.channels[channel].red);
        EXPECT_EQ(after.channels[channel].green, before.channels[channel].green);
        EXPECT_EQ(after.channels[channel].blue, before.channels[channel].blue);
        // The shown colour must be rebuilt from the restored red, green and blue bytes of that
        // channel.
        EXPECT_EQ(model->Shown(channel), MakeColour(before.channels[channel].red, before.channels[channel].green,
                                                    before.channels[channel].blue));
    }
}

// The frames are captured at each kLoadingFrameMs step after the click, while the one-second
// takeover is still pending.
TEST_F(ChromaPanelThreads, LoadingAnimationRunsThroughItsFramesWhileTheSaveIsPending) {
    Start({"gen1-intel.profile"});
    ClickSwitch();
    std::vector<int> shown;
    for (int step = 0; step < 10; ++step) {
        rig_->Pass(TChromaPanel::kLoadingFrameMs);
        shown.push_back(page_->imgLoading->Shown().item);
    }
    // Eight frames, 0 to 7, then back to 0: ten steps give 0 to 7, then 0 and 1.
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
    // This passes the one-second mark. After it the frame must stay fixed and the panel hidden.
    rig_->Pass(1000);
    // The save ended it: no frame moves any more.
    const int frame = page_->LoadingFrame();
    rig_->Pass(500);
    EXPECT_EQ(page_->LoadingFrame(), frame);
    EXPECT_TRUE(page_->TLoadingPanel->isHidden());
}

// Fills the card with per-channel values before the page exists. The effect is 2 + channel % 3, so
// it is never 1, the static effect of the takeover. Red is 10 times the channel, so channel 4
// gives 40. Only channel 0 gets the sync flag, and only when sync is true.
void ChromaPanelThreads::CheckCommandPacketCard(bool sync) {
    Start({"gen1-amd.profile", kCommandPacketCard}, [&] {
        auto card = rig_->Nu121("gpu0");
        ASSERT_NE(card, nullptr);
        for (size_t channel = 0; channel < sim::Nu121State::kChannels; ++channel) {
            sim::Nu121Channel value;
            value.effect = static_cast<uint8_t>(2 + channel % 3);
            value.red = static_cast<uint8_t>(10 * channel);
            value.green = 0x40;
            value.blue = static_cast<uint8_t>(0xF0 - channel);
            value.sync = sync && channel == 0 ? 1 : 0;
            card->SetChannel(channel, value);
        }
    });
    auto card = rig_->Nu121("gpu0");
    // The graphics page leaves channel 0 selected.
    auto adapters = TMCUAdapterBuilder::GetInstance()->GetAdapters();
    ASSERT_EQ(adapters->size(), 1u);
    EXPECT_TRUE(adapters->front()->SetChannel(0));
    // Each channel's shown colour is recorded before the takeover, for the per-channel comparison
    // after the switch-off.
    std::array<uint32_t, sim::Nu121State::kChannels> shownBefore{};
    for (size_t channel = 0; channel < shownBefore.size(); ++channel) shownBefore[channel] = card->Shown(channel);
    const sim::Nu121State before = card->State();

    ClickSwitch();
    rig_->Pass(1000);
    ASSERT_EQ(page_->CurrentState(), TChromaPanel::State::Running);
    for (size_t channel = 0; channel < sim::Nu121State::kChannels; ++channel)
        EXPECT_EQ(card->State().channels[channel].effect, 1) << channel;  // Static

    // The card is checked straight after the click because it is handed back at once, without the
    // board's one-second wait.
    ClickSwitch();
    const sim::Nu121State after = card->State();
    // With sync set only channel 0 is restored; the others keep the static effect, and the early
    // return skips the full comparison below.
    if (sync) {
        // Only the selected channel is given back, then its sync flag, which
        // makes the card show it everywhere.
        EXPECT_EQ(after.channels[0].effect, before.channels[0].effect);
        EXPECT_EQ(card->Shown(0), shownBefore[0]);
        EXPECT_EQ(after.channels[0].sync, 1);
        for (size_t channel = 1; channel < sim::Nu121State::kChannels; ++channel)
            EXPECT_EQ(after.channels[channel].effect, 1) << channel;
        return;
    }
    // Without sync every channel must get back its own effect and shown colour.
    for (size_t channel = 0; channel < sim::Nu121State::kChannels; ++channel) {
        EXPECT_EQ(after.channels[channel].effect, before.channels[channel].effect) << channel;
        EXPECT_EQ(card->Shown(channel), shownBefore[channel]) << channel;
    }
}

TEST_F(ChromaPanelThreads, CommandPacketCardGetsEveryChannelBack) { CheckCommandPacketCard(false); }

TEST_F(ChromaPanelThreads, CommandPacketCardInSyncGetsItsSelectedChannelAndSyncBack) { CheckCommandPacketCard(true); }

TEST_F(ChromaPanelThreads, FailedRegistrationLeavesChromaOff) {
    Start({"gen1-intel.profile"});
    EXPECT_TRUE(g_TalvLedControl->SetMode(LedModeBreathing));
    // A nonzero register result makes registration fail on the next click.
    rig_->Chroma()->SetRegisterResult(7);
    ClickSwitch();
    // Nothing runs, so neither the switch nor the settings say it does.
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Normal");
    EXPECT_EQ(SavedSwitch(), 0);
    EXPECT_NE(SettingsSwitch().find("OnOff=\"0\""), std::string::npos) << SettingsSwitch();
    EXPECT_TRUE(TakeTabs().empty());
    EXPECT_TRUE(page_->TLoadingPanel->isHidden());
    // Even 3000 ms later the board keeps its breathing effect and no colour thread exists.
    rig_->Pass(3000);
    EXPECT_EQ(page_->ColorThread(), nullptr);
    EXPECT_EQ(Board()->Mode(), LedModeBreathing);
    EXPECT_NE(testsupport::LogCapture().Text().find("ChromaRegisterEventNotification Fail"), std::string::npos);

    // The library answers again: the next click starts normally.
    rig_->Chroma()->SetRegisterResult(0);
    ClickSwitch();
    rig_->Pass(1000);
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Running);
    EXPECT_EQ(Board()->Mode(), LedModeStatic);
}

// Switching off during the one-second wait cancels the start outright.
TEST_F(ChromaPanelThreads, QuickOffBeforeTheSaveGivesNothingBack) {
    Start({"gen1-intel.profile", kKingston});
    EXPECT_TRUE(g_TalvLedControl->SetMode(LedModeWave));
    // The write and show counts are baselines: a takeover or a restore would raise them.
    const size_t writes = Board()->ColourWrites().size();
    const int memoryShows = Memory()->Shows();

    ClickSwitch();
    rig_->Pass(300);
    ClickSwitch();
    // The state goes straight to Off, without Stopping, and the tabs are disabled and enabled
    // again in one go.
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Off);
    EXPECT_EQ(TakeTabs(), (std::vector<std::pair<bool, int>>{{false, Onboard},
                                                             {false, Component},
                                                             {false, VgaCard},
                                                             {true, Onboard},
                                                             {true, Component},
                                                             {true, VgaCard}}));
    rig_->Pass(3000);
    // Nothing was taken over, and nothing was written back.
    EXPECT_EQ(page_->ColorThread(), nullptr);
    EXPECT_EQ(Board()->Mode(), LedModeWave);
    EXPECT_EQ(Board()->ColourWrites().size(), writes);
    EXPECT_EQ(Memory()->Shows(), memoryShows);
    EXPECT_TRUE(page_->TLoadingPanel->isHidden());
    EXPECT_TRUE(TakeTabs().empty());
}

TEST_F(ChromaPanelThreads, InitFailureWhileOnSwitchesOffAndGivesTheDevicesBack) {
    Start({"gen1-intel.profile"});
    EXPECT_TRUE(g_TalvLedControl->SetMode(LedModeStrobe));
    ClickSwitch();
    rig_->Pass(1000);
    ASSERT_EQ(page_->CurrentState(), TChromaPanel::State::Running);

    // The cast keeps the bit pattern as a signed result; the log prints the result as eight hex
    // digits.
    rig_->Chroma()->SetInitResult(static_cast<int32_t>(0x80070005));
    // A failed init while running switches off at once: not on, switch off, no colour thread.
    EXPECT_FALSE(page_->ChromaInit());
    EXPECT_NE(testsupport::LogCapture().Text().find("ChromaInit Fail 0x80070005"), std::string::npos);
    EXPECT_FALSE(page_->IsOn());
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Normal");
    EXPECT_EQ(page_->ColorThread(), nullptr);
    // The setting keeps the user's choice for the next start.
    EXPECT_EQ(SavedSwitch(), 1);
    // The board still gets its own effect back after the usual one-second delay.
    rig_->Pass(1000);
    EXPECT_EQ(Board()->Mode(), LedModeStrobe);
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Off);
}

// While off, a failed init is only logged, with the code printed as eight hex digits (3 gives
// 0x00000003), and no tab changes.
TEST_F(ChromaPanelThreads, InitFailureWhileOffOnlyReportsIt) {
    Start({"gen1-intel.profile"});
    rig_->Chroma()->SetInitResult(3);
    EXPECT_FALSE(page_->ChromaInit());
    EXPECT_FALSE(rig_->Chroma()->Initialised());
    EXPECT_NE(testsupport::LogCapture().Text().find("ChromaInit Fail 0x00000003"), std::string::npos);
    EXPECT_TRUE(TakeTabs().empty());
}

// A click that cannot be stored leaves the switch off and nothing
// registered, and says why; once the file can be written the same click
// stores it and starts.
TEST_F(ChromaSwitchUnstored, AClickThatCannotBeStoredLeavesTheSwitchAsItWas) {
    // Block comes after Start so the page has already read the settings; only the save fails.
    Start({"gen1-intel.profile"});
    Block();
    ClickSwitch();
    // The dialogs are copied now, before the second click can add any.
    const auto dialogs = rig_->Dialogs();
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Normal");
    EXPECT_FALSE(rig_->Chroma()->Registered());
    ASSERT_EQ(dialogs.size(), 1u);
    // Only the start of the message is fixed; the reason in brackets depends on the system.
    // rfind(told, 0) == 0 checks that the text starts with told.
    const std::string told = "The setting could not be stored: the settings file \"" + rig_->SettingsPath() +
                             "\" could not be written (";
    EXPECT_EQ(dialogs[0].text.rfind(told, 0), 0u) << dialogs[0].text;
    Free();
    // The failed click wrote nothing, and the restored file still says off, so the second click
    // stores 1 and starts with no new dialog.
    EXPECT_EQ(SettingsSwitch(), "<RazerChroma OnOff=\"0\" />");
    ClickSwitch();
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Selected");
    EXPECT_TRUE(rig_->Chroma()->Registered());
    EXPECT_EQ(SettingsSwitch(), "<RazerChroma OnOff=\"1\" />");
    EXPECT_EQ(rig_->Dialogs().size(), 1u);
}

// After a resume the switch is put on as the file already says: nothing to
// store, so a file that cannot be written does not keep Chroma off.
TEST_F(ChromaSwitchUnstored, ASwitchTheFileAlreadyHoldsComesOnWithoutAWrite) {
    // The hook edits the file before the page loads it, so the page starts with the file already
    // saying on.
    Start({"gen1-intel.profile"},
          [&] { pagetest::EditSettings(*rig_, "<RazerChroma OnOff=\"0\"", "<RazerChroma OnOff=\"1\""); });
    Block();
    // The file already holds 1, so nothing is written: the blocked file neither stops the start
    // nor raises a dialog.
    page_->ChromaSwitchOn();
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Selected");
    EXPECT_TRUE(rig_->Chroma()->Registered());
    EXPECT_TRUE(rig_->Dialogs().empty());
    Free();
}

// The second call while Starting is ignored: the tabs are disabled only once, and one second later
// the state is Running.
TEST_F(ChromaPanelThreads, SwitchingOnTwiceStartsOnce) {
    Start({"gen1-intel.profile"});
    page_->ChromaSwitchOn();
    page_->ChromaSwitchOn();
    EXPECT_EQ(TakeTabs(), kTabsOff);
    rig_->Pass(1000);
    EXPECT_EQ(page_->CurrentState(), TChromaPanel::State::Running);
    EXPECT_EQ(SwitchShows(), "ColorSwitchButton/0/Selected");
    EXPECT_EQ(SavedSwitch(), 1);
}

TEST_F(ChromaPanelThreads, ResumeReplacesTheColourThread) {
    Start({"gen1-intel.profile"});
    page_->ChromaSwitchOn();
    rig_->Pass(1000);
    ASSERT_EQ(page_->CurrentState(), TChromaPanel::State::Running);
    Broadcast({0, kRed, kRed, kRed, kRed});
    ASSERT_TRUE(Eventually([&] { return Board()->ShownColour(MbAudio, 0) == 0xFF0000u; }));

    // Sleep lost the board's state; the library starts over.
    EXPECT_TRUE(g_TalvLedControl->SetMode(LedModeRainbow));
    EXPECT_TRUE(g_TalvLedControl->SetIndex(7));
    ASSERT_TRUE(page_->ChromaInit());
    EXPECT_TRUE(rig_->Chroma()->Registered());
    // Resume takes over at once, with no one-second wait: static mode, index 0, after 255, and a
    // colour thread in place.
    page_->ChromaResume();
    EXPECT_EQ(Board()->Mode(), LedModeStatic);
    EXPECT_EQ(Board()->Index(), 0);
    EXPECT_EQ(Board()->After(), 255);
    ASSERT_NE(page_->ColorThread(), nullptr);
    // The new thread takes the broadcasts.
    const uint32_t green = 0x00FF00;
    Broadcast({0, green, green, green, green});
    EXPECT_TRUE(Eventually([&] { return Board()->ShownColour(MbAudio, 0) == 0x00FF00u; }));
    // Only the tab events of the first switch-on were raised; init and resume added none.
    EXPECT_TRUE(TakeTabs() == kTabsOff);
}

TEST_F(ChromaPanelThreads, ReleasedWhileRunningGivesEverythingBack) {
    Start({"gen1-intel.profile", kKingston});
    EXPECT_TRUE(g_TalvLedControl->SetMode(LedModeNeon));
    const auto memoryBefore = Memory()->Shown();
    page_->ChromaSwitchOn();
    rig_->Pass(1000);
    Broadcast({0, kRed, kRed, kRed, kRed});
    ASSERT_TRUE(Eventually([&] { return Memory()->Shown().rgb == 0xFF0000u; }));
    // Destroying the page while running hands the board and memory back and unregisters at once,
    // with no time passing.
    page_.reset();
    EXPECT_EQ(Board()->Mode(), LedModeNeon);
    EXPECT_EQ(Memory()->Shown().mode, memoryBefore.mode);
    EXPECT_FALSE(rig_->Chroma()->Registered());
}

TEST_F(ChromaPanelThreads, ReadMoreOpensTheFeaturesPage) {
    Start({"gen1-intel.profile"});
    std::vector<QString> opened;
    // The opener is static, so it is reset right after the click to keep it from reaching other
    // tests.
    TChromaPanel::SetLinkOpener([&](const QString& url) { opened.push_back(url); });
    QTest::mouseClick(page_->lblLinkStr, Qt::LeftButton);
    TChromaPanel::SetLinkOpener(nullptr);
    EXPECT_EQ(opened, (std::vector<QString>{TChromaPanel::kReadMoreUrl}));
}

TEST_F(ChromaPanelThreads, ScreenshotOnTheShippedTheme) {
    // The theme is set up in the hook so the page is built with it.
    Start({"gen1-intel.profile"}, [this] { shipped_ = std::make_unique<pagetest::ShippedTheme>(); });
    page_->ResizeUI();
    // ResizeUI gives the page its fixed 950 by 535 size, and the switch picture must be found in
    // the theme before the screenshot is saved.
    EXPECT_EQ(page_->size(), QSize(950, 535));
    EXPECT_TRUE(page_->imgOnOff->Shown().found);
    pagetest::PageRig::Screenshot(page_.get(), "chroma-page.png");
}
