/*
 * Exercises the board LED page TTalvikLedPanel against a simulated SMBus LED microcontroller and a
 * simulated memory module on the same bus. The fixture constructor sets the microcontroller's
 * per-channel LED counts and effect register, has the global TTalvLedControl read that layout and
 * initialises the component hub. It then builds the page in a shown window and gives its component
 * sync the stepped thread driver; the destructor restores component syncs before deleting the
 * page. Tests choose channels, LEDs, effects and colours through the page's widgets and advance
 * time with rig.Pass to fire its timers. They read back the microcontroller's registers and colour
 * writes, the saved settings text and tagged log lines.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Pagerig.h"
#include "Quickclick.h"
#include "Syncpagerig.h"
#include "ui/main/Testdriverreach.h"
#include "core/Config.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/smbus/Memorymodules.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Ledmodepanel.h"
#include "ui/pages/Talvikledpanel.h"
#include "ui/pages/Titlepanel.h"

namespace {

using uitest::CodeOf;

// The Type value the settings entry is expected to carry for the memory module at bus address
// 0x4E.
constexpr uint8_t kKingston = 3;
using Layout = std::array<uint8_t, sim::SmbusLedMcu::kChannels>;

class TalvikLedPanelTest : public ::testing::Test {
protected:
    // `layout`: the LED counts the board's microcontroller reports.
    explicit TalvikLedPanelTest(Layout layout = {1, 1, 4, 2, 3, 80}, bool shipped = false)
        : rig(pagetest::RigSpec("gen1-intel.profile", "smbus.slave = 0x4E kingston\n")) {
        if (shipped) theme = std::make_unique<pagetest::ShippedTheme>();
        mcu = rig.LedMcu();
        mcu->SetLayout(layout);
        // Register 0x30 holds the effect the page reads from the board.
        mcu->SetRegister(0x30, {LedModeStatic});
        // The board as the main window leaves it: its controller made and the layout read.
        g_TalvLedControl = new TTalvLedControl();
        EXPECT_TRUE(g_TalvLedControl->InitLedProperty());
        // A header without LEDs takes no colour.
        EXPECT_EQ(g_TalvLedControl->SetColor(MbHeader, 0, 0x112233, false), layout[MbHeader] != 0);
        hub = TCOMPLedCtrl::GetInstance();
        EXPECT_TRUE(hub->Init());
        window = std::make_unique<QWidget>();
        window->resize(950, 700);
        page = new TTalvikLedPanel(window.get());
        page->move(0, 85);
        page->ResizeUI();
        // Installed right after the page is built and before any sync is switched on, so every
        // sync thread a test starts runs through the stepped driver.
        page->CompSync().SetThreadDriver(&stepped);
        // Records each title-tab enable call as (enabled, tab), in order, for the sync tests to
        // compare.
        page->OnEnableTitleTab = [this](bool enabled, int tab) { tabs.push_back({enabled, tab}); };
        window->show();
        // Cleared last, so Log sees only the lines a test causes and not those of setup.
        testsupport::LogCapture().Clear();
    }
    ~TalvikLedPanelTest() override {
        // SyncCompRestore runs while the page still exists. The page is deleted before window, so
        // the window's destruction does not delete it again.
        page->SyncCompRestore();
        delete page;
    }

    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }
    // The user picks an item of a list.
    void Pick(kit::TKitComboBox* list, int index) {
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
        // signal is emitted by hand to reach what the page does on a choice.
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    // The wheel keeps its colour as hue, saturation and lightness: a byte may move by one or two.
    static bool Near(int32_t a, int32_t b) {
        // Tolerance is 2 per byte: 0x132131 is near 0x112233 (differences 2, 1 and 2), but
        // 0x142233 is not, since its first byte is off by 3.
        for (int shift : {0, 8, 16})
            if (std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > 2) return false;
        return true;
    }
    // Hands the colour to the wheel's change handler as a finished change.
    void Wheel(int32_t colour) { page->ColorWheel()->OnColorChanged(colour); }
    std::string Shows(kit::TThemedImage* image) { return CodeOf(image->Shown()); }
    // Texts of captured lines whose tag equals tag exactly, trailing space included as in "Section
    // ", kept in log order.
    std::vector<std::string> Log(const std::string& tag) {
        std::vector<std::string> out;
        for (const auto& line : testsupport::LogCapture().Lines())
            if (line.tag == tag) out.push_back(line.text);
        return out;
    }
    // The effect that the simulated memory module at bus address 0x4E currently shows.
    sim::SmbusKingstonModule::Effect Memory() {
        return std::dynamic_pointer_cast<sim::SmbusKingstonModule>(rig.Machine().Smbus()->Find(0x4E))->Shown();
    }
    // Matches the first Component element of the settings text with this channel and returns its
    // Sync and Type numbers, so Sync="1" Type="3" gives {1, 3}. With no such entry it returns
    // {-100, -100}, which no expected pair equals.
    std::pair<int, int> Entry(int channel) {
        const std::regex entry("<Component Channel=\"" + std::to_string(channel) +
                               "\" Sync=\"(-?\\d+)\" Type=\"(-?\\d+)\"");
        std::smatch m;
        const std::string text = rig.SettingsText();
        if (!std::regex_search(text, m, entry)) return {-100, -100};
        return {std::stoi(m[1]), std::stoi(m[2])};
    }
    // True only when all four addressable-channel controls are visible; any one of them hidden
    // makes it false.
    bool AddressableShown() const {
        return page->lblAddressableNum->isVisible() && page->editADSBLedNum->isVisible() &&
               page->lblAddressableRGSwap->isVisible() && page->imgSwapOnOff->isVisible();
    }

    // Declared first, so it is built before the constructor body uses it and destroyed last.
    pagetest::PageRig rig;
    std::unique_ptr<pagetest::ShippedTheme> theme;
    std::shared_ptr<sim::SmbusLedMcu> mcu;
    TCOMPLedCtrl* hub = nullptr;
    std::unique_ptr<QWidget> window;
    TTalvikLedPanel* page = nullptr;
    pagetest::SteppedSync stepped;
    std::vector<std::pair<bool, int>> tabs;
};

TEST(TalvikLedPanelKey, ChannelPicturesByProcessorAndBoard) {
    struct Case {
        bool intel;
        const char* model;
        const char* key;
    };
    const Case cases[] = {{true, "TX470 Lumen", "MBChannelItem"},
                          {false, "TX470 Lumen", "AMD2ChannelItem"},
                          {false, "TX470 Lumen Pro", "AMD2ChannelItem"},
                          {false, "TB450 Lumen", "MB2ChannelItem"},
                          {false, "TX370 Lumen", "AMDChannelItem"},
                          {false, "", "AMDChannelItem"}};
    // With the first flag set, the model does not matter. An empty model gets the same key as the
    // last board model listed.
    for (const Case& c : cases) EXPECT_EQ(TTalvikLedPanel::ChannelItemKey(c.intel, c.model), c.key) << c.model;
}

TEST_F(TalvikLedPanelTest, TheStartShowsWhatTheBoardHolds) {
    EXPECT_EQ(page->size(), QSize(945, 617));
    EXPECT_EQ(page->ChannelKey(), "MBChannelItem");
    EXPECT_EQ(page->SelectedChannel(), MbHeader);
    EXPECT_EQ(Shows(page->ChannelItem(MbHeader)), "MBChannelItem/0/Selected");
    for (uint8_t c = 1; c < 6; ++c) EXPECT_EQ(Shows(page->ChannelItem(c)), "MBChannelItem/" + std::to_string(c) + "/Normal");
    // The colour the constructor wrote to the header is the one the page keeps and the wheel
    // shows.
    EXPECT_EQ(page->KeptColour(), 0x112233u);
    EXPECT_TRUE(Near(page->ColorWheel()->Color(), 0x112233)) << std::hex << page->ColorWheel()->Color();
    EXPECT_EQ(Shows(page->imgModeItem), "ModeItemSel/1/Selected");
    // The PCH list holds one entry per LED plus All Select, so its 2 LEDs give 3 entries with All
    // Select at index 2. The IO cover's 3 LEDs give 4 entries.
    ASSERT_EQ(page->cmbPCH->count(), 3);
    EXPECT_EQ(page->cmbPCH->itemText(0), "  PCH 0");
    EXPECT_EQ(page->cmbPCH->itemText(2), "  All Select");
    ASSERT_EQ(page->cmbIOCover->count(), 4);
    EXPECT_EQ(page->cmbIOCover->itemText(1), "  IOCover 1");
    EXPECT_EQ(page->editADSBLedNum->value(), 80);
    EXPECT_EQ(Shows(page->imgSwapOnOff), "SwapOnOffButton/0/Normal");
    EXPECT_FALSE(AddressableShown());
    EXPECT_FALSE(page->ModePanel()->isVisible());
    // Reading the device state wrote nothing back.
    rig.Pass(1000);
    // After a second of timers the addressable count is still the 80 the layout gave.
    EXPECT_EQ(mcu->Layout()[5], 80);
}

class TalvikLedPanelEmptyStart : public TalvikLedPanelTest {
protected:
    // Header, second header and PCH report no LEDs; audio, the IO cover and the addressable
    // channel keep theirs.
    TalvikLedPanelEmptyStart() : TalvikLedPanelTest({0, 0, 4, 0, 3, 80}) {}
};

TEST_F(TalvikLedPanelEmptyStart, TheFirstChannelWithLedsIsSelected) {
    // The selection falls to audio, the first channel by index that has LEDs, and the
    // microcontroller's index is moved to its section offset.
    EXPECT_EQ(page->SelectedChannel(), MbAudio);
    EXPECT_EQ(mcu->Index(), g_TalvLedControl->SectionOffset(MbAudio));
    EXPECT_EQ(Shows(page->ChannelItem(MbAudio)), "MBChannelItem/2/Selected");
    for (uint8_t c : {MbHeader, MbHeader2, MbPCH}) {
        EXPECT_EQ(Shows(page->ChannelItem(c)), "MBChannelItem/" + std::to_string(c) + "/Unsupport");
        EXPECT_FALSE(page->ChannelItem(c)->isEnabled());
    }
    // An empty PCH channel hides its list.
    EXPECT_FALSE(page->cmbPCH->isVisible());
    EXPECT_TRUE(page->cmbIOCover->isVisible());
    // The disabled header takes no click, so the selection stays and Section stays -1.
    Click(page->ChannelItem(MbHeader));
    EXPECT_EQ(page->SelectedChannel(), MbAudio);
    EXPECT_EQ(page->Section(), -1);
}

TEST_F(TalvikLedPanelTest, ChoosingAChannelReadsItsColourBack) {
    Click(page->ChannelItem(MbHeader));  // the selected one: nothing to read
    // Reselecting the shown header only logs the section change from -1 to 0 and starts no read
    // timer.
    EXPECT_EQ(Log("Section "), std::vector<std::string>{"-1->0"});
    EXPECT_FALSE(page->Timer1.IsActive());
    // The colour is put on the board directly, so only a read after the click can bring it to the
    // page.
    EXPECT_TRUE(g_TalvLedControl->SetColor(MbADSB, 0, 0x0000FF, true));
    Click(page->ChannelItem(MbADSB));
    EXPECT_TRUE(AddressableShown());
    EXPECT_EQ(Shows(page->ChannelItem(MbADSB)), "MBChannelItem/5/Selected");
    EXPECT_EQ(Shows(page->ChannelItem(MbHeader)), "MBChannelItem/0/Normal");
    // The read happens on the 200 ms timer; after it, the kept colour and the wheel follow the
    // board.
    rig.Pass(200);
    EXPECT_EQ(page->KeptColour(), 0x0000FFu);
    EXPECT_TRUE(Near(page->ColorWheel()->Color(), 0x0000FF)) << std::hex << page->ColorWheel()->Color();
    Click(page->ChannelItem(MbAudio));
    EXPECT_FALSE(AddressableShown());
}

TEST_F(TalvikLedPanelTest, WheelChangesReachTheLedAtMostEvery200Ms) {
    // Three changes at 0, 50 and 150 ms. None is written by 199 ms, and at 200 ms exactly one
    // write carries only the last one, 0x000040, so earlier colours are dropped, not queued.
    const size_t writes = mcu->ColourWrites().size();
    Wheel(0x400000);
    rig.Pass(50);
    Wheel(0x004000);
    rig.Pass(100);
    Wheel(0x000040);
    rig.Pass(49);
    EXPECT_EQ(mcu->ColourWrites().size(), writes);
    rig.Pass(1);
    ASSERT_EQ(mcu->ColourWrites().size(), writes + 1);
    EXPECT_EQ(mcu->ColourWrites().back().rgb, 0x000040u);
    EXPECT_EQ(mcu->ShownColour(MbHeader, 0), 0x000040u);
    // BLUE 64 is 0x40 in decimal.
    EXPECT_EQ(Log("Change Color"), std::vector<std::string>{" RED: 0 GREEN: 0 BLUE: 64"});
}

TEST_F(TalvikLedPanelTest, AllSelectWritesTheWholeChannel) {
    // Index 2 is All Select because the PCH has 2 LEDs; choosing it also moves the selection from
    // the header to the PCH.
    Pick(page->cmbPCH, 2);
    EXPECT_EQ(page->SelectedChannel(), MbPCH);
    EXPECT_EQ(page->SelectedLed(MbPCH), 2);
    EXPECT_EQ(Shows(page->ChannelItem(MbPCH)), "MBChannelItem/3/Selected");
    EXPECT_EQ(Shows(page->ChannelItem(MbHeader)), "MBChannelItem/0/Normal");
    rig.Pass(200);
    EXPECT_EQ(Log("ItemSelectionChanged"), std::vector<std::string>{"Read Section All Select RGB"});
    const uint32_t audio = mcu->ShownColour(MbAudio, 0);
    Wheel(0x123456);
    rig.Pass(200);
    // Both PCH LEDs take the colour, while audio keeps what it had.
    EXPECT_EQ(mcu->ShownColour(MbPCH, 0), 0x123456u);
    EXPECT_EQ(mcu->ShownColour(MbPCH, 1), 0x123456u);
    EXPECT_EQ(mcu->ShownColour(MbAudio, 0), audio);
    // One LED of the list.
    Pick(page->cmbPCH, 1);
    rig.Pass(200);
    Wheel(0x654321);
    rig.Pass(200);
    EXPECT_EQ(mcu->ShownColour(MbPCH, 0), 0x123456u);
    EXPECT_EQ(mcu->ShownColour(MbPCH, 1), 0x654321u);
    // The same item again: only its log line.
    testsupport::LogCapture().Clear();
    Pick(page->cmbPCH, 1);
    EXPECT_FALSE(page->Timer1.IsActive());
    EXPECT_EQ(Log("SectionSelection").size(), 1u);
    EXPECT_TRUE(Log("ItemSelectionChanged").empty());
}

// A colour picked, then other LEDs chosen before the 200 ms timer: the colour
// reaches the LEDs it was picked for, the others keep theirs. (The effect is
// the board's, one for every channel.)
TEST_F(TalvikLedPanelTest, AColourThenOtherLedsWithinTheTimerStaysOnItsLeds) {
    struct Led {
        uint8_t channel, led;
    };
    struct Case {
        const char* name;
        std::function<void()> before;  // where the pick is made
        Led picked;
        std::function<void()> turn;  // the user turns elsewhere
        Led other;
    };
    // Each case first sets up where the pick is made, then turns elsewhere before the 200 ms
    // write. The other LEDs' colour is read after setup and before the pick.
    const Case cases[] = {
        {"another channel", [] {}, {MbHeader, 0},
         [this] { EXPECT_TRUE(quickclick::ClickWhereDrawn(page->ChannelItem(MbADSB))); }, {MbADSB, 0}},
        {"another LED of the list",
         [this] {
             // The two PCH LEDs get different colours, so a write that reached the other LED would
             // show.
             ASSERT_TRUE(g_TalvLedControl->SetColor(MbPCH, 0, 0x204060, false));
             ASSERT_TRUE(g_TalvLedControl->SetColor(MbPCH, 1, 0x604020, false));
             Pick(page->cmbPCH, 0);
             // Lets the 200 ms read of LED 0 happen before the pick.
             rig.Pass(200);
         },
         {MbPCH, 0}, [this] { Pick(page->cmbPCH, 1); }, {MbPCH, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const uint32_t other = mcu->ShownColour(c.other.channel, c.other.led);
        // The ring's left end: hue 180.
        ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ColorWheel()->imgColorWheel, QPoint(10, 130)));
        // Only the low 24 bits are compared with the board's colour.
        const auto picked = static_cast<uint32_t>(page->ColorWheel()->Color()) & 0xFFFFFF;
        ASSERT_NE(mcu->ShownColour(c.picked.channel, c.picked.led), picked) << "the pick changes the LED";
        c.turn();
        // A second of timers lets every pending write and read finish.
        rig.Pass(1000);
        EXPECT_EQ(mcu->ShownColour(c.picked.channel, c.picked.led), picked);
        EXPECT_EQ(mcu->ShownColour(c.other.channel, c.other.led), other);
        // The wheel shows the LEDs chosen last.
        EXPECT_EQ(page->KeptColour(), other);
    }
}

// A pick and another channel within the timers, in either order: the colour
// lands on the channel it was picked for, the other keeps its own, and the
// wheel ends on the colour of the channel chosen last.
TEST_F(TalvikLedPanelTest, APickAndAnotherChannelInEitherOrderLandWhereTheyWereMade) {
    constexpr uint32_t kHeader = 0x802010, kAudio = 0x208010;
    for (const quickclick::PickOrder& order : quickclick::kPickOrders) {
        SCOPED_TRACE(order.name);
        // Each order starts with the header selected and a second of quiet, then both colours are
        // reset, so the second order does not see the first one's result.
        ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ChannelItem(MbHeader)));
        rig.Pass(1000);
        ASSERT_TRUE(g_TalvLedControl->SetColor(MbHeader, 0, kHeader, false));
        ASSERT_TRUE(g_TalvLedControl->SetColor(MbAudio, 0, kAudio, false));
        uint32_t picked = 0;
        quickclick::Perform(
            order,
            [&] { ASSERT_TRUE(quickclick::PickColour(page->ColorWheel(), &picked)); },
            [&] { ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ChannelItem(MbAudio))); },
            [&](uint64_t ms) { rig.Pass(ms); });
        rig.Pass(1000);
        ASSERT_NE(picked, kHeader);
        ASSERT_NE(picked, kAudio);
        EXPECT_EQ(mcu->ShownColour(MbHeader, 0), order.pickFirst ? picked : kHeader);
        EXPECT_EQ(mcu->ShownColour(MbAudio, 0), order.pickFirst ? kAudio : picked);
        // The kept colour follows the channel chosen last: audio's own when the pick came first,
        // otherwise the pick made on audio.
        EXPECT_EQ(page->KeptColour(), order.pickFirst ? kAudio : picked);
        EXPECT_TRUE(Near(page->ColorWheel()->Color(), static_cast<int32_t>(page->KeptColour())));
    }
}

TEST_F(TalvikLedPanelTest, InMusicTheWheelSetsTheMusicColour) {
    // In the music effect, the wheel colour goes to register 0x16 as red, green and blue bytes,
    // and the LED colour writes do not grow.
    mcu->SetRegister(0x30, {LedModeMusic});
    const size_t writes = mcu->ColourWrites().size();
    Wheel(0xA0B0C0);
    rig.Pass(200);
    EXPECT_EQ(mcu->Register(0x16), (std::vector<uint8_t>{0xA0, 0xB0, 0xC0}));
    EXPECT_EQ(mcu->ColourWrites().size(), writes);
}

TEST_F(TalvikLedPanelTest, AddressableHeaderCountAndSwap) {
    // The spin box and the swap button write through at once, with no Pass: one step takes the
    // count from 80 to 81.
    page->editADSBLedNum->stepBy(1);
    EXPECT_EQ(mcu->Layout()[5], 81);
    Click(page->imgSwapOnOff);
    EXPECT_TRUE(mcu->Swapped());
    EXPECT_EQ(Shows(page->imgSwapOnOff), "SwapOnOffButton/0/Selected");
    Click(page->imgSwapOnOff);
    EXPECT_FALSE(mcu->Swapped());
    EXPECT_EQ(Shows(page->imgSwapOnOff), "SwapOnOffButton/0/Normal");
    EXPECT_EQ(Log("imgSwapOnOffClick"), (std::vector<std::string>{"Swap->1", "Swap->0"}));
}

TEST_F(TalvikLedPanelTest, AnEffectOutsideTheListShowsTheNearestEntryAndTheGridStaysReachable) {
    // Register 0x30 is set before InitUIProperty, so the page reads each case's effect.
    // LedModeRainbow + 5 has no entry, and the picture shown is entry 14, the one Rainbow also
    // shows.
    page->InitCompSyncItems();
    struct Case {
        uint8_t mode;
        const char* shown;
    };
    // The simulated board starts with effect 0.
    const Case cases[] = {{0, "ModeItemSel/0/Selected"}, {LedModeRainbow + 5, "ModeItemSel/14/Selected"}};
    for (const Case& c : cases) {
        page->ModePanel()->hide();
        mcu->SetRegister(0x30, {c.mode});
        // What the page reads from the board when it is built.
        page->InitUIProperty();
        EXPECT_EQ(Shows(page->imgModeItem), c.shown) << int(c.mode);
        // A click in the middle of the mode picture must open the grid in both cases.
        EXPECT_EQ(testdriver::ClickAt(*page->imgModeItem, testdriver::Middle(*page->imgModeItem)), "") << int(c.mode);
        EXPECT_TRUE(page->ModePanel()->isVisible()) << int(c.mode);
        // Showing is not choosing: the board keeps its effect.
        rig.Pass(1000);
        EXPECT_EQ(mcu->Mode(), c.mode);
    }
}

TEST_F(TalvikLedPanelTest, TheModeGridOpensAndWritesThroughThePage) {
    page->InitCompSyncItems();
    Click(page->imgModeItem);
    TLedModePanel* grid = page->ModePanel();
    EXPECT_TRUE(grid->isVisible());
    // The grid opens at imgLine2's position, moved 3 right and 3 down.
    EXPECT_EQ(grid->pos(), QPoint(page->imgLine2->x() + 3, page->imgLine2->y() + 3));
    Click(grid->ModeItem(LedModeRainbow));
    // Rainbow uses neither wheel nor channel items.
    EXPECT_FALSE(page->ChannelItem(MbAudio)->isEnabled());
    EXPECT_FALSE(page->cmbPCH->isVisible());
    rig.Pass(1000);
    EXPECT_EQ(mcu->Mode(), LedModeRainbow);
    EXPECT_EQ(Shows(page->imgModeItem), "ModeItemSel/14/Selected");
    // Wave excludes the component syncs.
    Click(grid->ModeItem(LedModeWave));
    EXPECT_FALSE(page->imgDramItem->isEnabled());
    Click(grid->ModeItem(LedModeStatic));
    EXPECT_TRUE(page->imgDramItem->isEnabled());
    EXPECT_TRUE(page->ChannelItem(MbAudio)->isEnabled());
    // Back in static, the header is again shown as the selection.
    EXPECT_EQ(Shows(page->ChannelItem(MbHeader)), "MBChannelItem/0/Selected");
}

TEST_F(TalvikLedPanelTest, WhileTheMemoryFollowsEverythingGoesToTheSync) {
    page->InitCompSyncItems();
    // The addressable channel is chosen first, so the checks can see its controls hidden during
    // the sync and shown again after it.
    Click(page->ChannelItem(MbADSB));
    rig.Pass(200);
    // Clicking the memory item starts the sync: the module shows the kept colour, and the chroma
    // and component tabs are disabled, in that order.
    Click(page->imgDramItem);
    ASSERT_NE(page->CompSync().Thread(), nullptr);
    EXPECT_TRUE(page->IsSyncing());
    EXPECT_TRUE(page->IsCompSync(CompDram));
    EXPECT_EQ(Memory().rgb, page->KeptColour());
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{false, Chroma}, {false, Component}}));
    EXPECT_TRUE(page->IsComponentTabHeld());
    EXPECT_EQ(Entry(CompDram), std::make_pair(1, int{kKingston}));
    // The grid locks what the sync cannot follow; the page its channels.
    TLedModePanel* grid = page->ModePanel();
    EXPECT_FALSE(grid->ModeItem(LedModeMusic)->isEnabled());
    EXPECT_TRUE(grid->trackSpeed->isHidden());
    EXPECT_FALSE(page->ChannelItem(MbHeader)->isEnabled());
    EXPECT_FALSE(AddressableShown());
    // Colour and effect go only to the thread.
    const size_t writes = mcu->ColourWrites().size();
    Wheel(0x00FF00);
    // The wheel change starts no Timer3; it reaches only the thread's colour.
    EXPECT_FALSE(page->Timer3.IsActive());
    EXPECT_EQ(page->CompSync().Thread()->Color.load(), 0x00FF00u);
    Click(grid->ModeItem(LedModeBreathing));
    EXPECT_EQ(page->CompSync().Thread()->Mode.load(), LedModeBreathing);
    rig.Pass(1000);
    // The board itself stays static and takes no colour write while the sync runs.
    EXPECT_EQ(mcu->Mode(), LedModeStatic);
    EXPECT_EQ(mcu->ColourWrites().size(), writes);
    // The last sync off gives the board the sync's effect and colour.
    tabs.clear();
    // Turning off the last sync removes the thread and gives the board the breathing effect and
    // green the sync last held. It also re-enables both tabs and writes Sync 0.
    Click(page->imgDramItem);
    EXPECT_EQ(page->CompSync().Thread(), nullptr);
    EXPECT_EQ(mcu->Mode(), LedModeBreathing);
    EXPECT_EQ(mcu->ShownColour(MbAudio, 0), 0x00FF00u);
    EXPECT_EQ(tabs, (std::vector<std::pair<bool, int>>{{true, Chroma}, {true, Component}}));
    EXPECT_TRUE(grid->ModeItem(LedModeMusic)->isEnabled());
    EXPECT_FALSE(grid->trackSpeed->isHidden());
    EXPECT_TRUE(page->ChannelItem(MbHeader)->isEnabled());
    EXPECT_TRUE(AddressableShown());
    EXPECT_EQ(Entry(CompDram), std::make_pair(0, int{kKingston}));
}

TEST_F(TalvikLedPanelTest, AutoSyncFollowsTheSavedChoiceOnlyInAnEffectTheSyncRuns) {
    // The saved choice turns the memory sync on for CompDram.
    TConfig::GetInstance()->SetAutoSync(CompDram, 1, kKingston);
    mcu->SetRegister(0x30, {LedModeMusic});
    page->InitCompSyncItems();
    // Under the music effect AutoSync starts nothing, but the saved Sync 1 stays.
    page->AutoSync();
    EXPECT_FALSE(page->IsCompSync(CompDram));
    EXPECT_EQ(Entry(CompDram), std::make_pair(1, int{kKingston}));
    mcu->SetRegister(0x30, {LedModeNeon});
    // Under neon the same choice starts the sync, and its thread runs the board's effect.
    page->AutoSync();
    EXPECT_TRUE(page->IsCompSync(CompDram));
    EXPECT_EQ(page->CompSync().Thread()->Mode.load(), LedModeNeon);
    // Restoring at the end leaves the choice saved for the next start.
    page->SyncCompRestore();
    EXPECT_FALSE(page->IsCompSync(CompDram));
    EXPECT_EQ(Entry(CompDram), std::make_pair(1, int{kKingston}));
    EXPECT_EQ(mcu->Mode(), LedModeNeon);
}

class TalvikLedPanelShipped : public TalvikLedPanelTest {
protected:
    // The default layout again, this time with the shipped theme.
    TalvikLedPanelShipped() : TalvikLedPanelTest({1, 1, 4, 2, 3, 80}, true) {}
};

TEST_F(TalvikLedPanelShipped, Screenshots) {
    page->InitCompSyncItems();
    // Both the background and the memory item find images in the shipped theme. The second
    // screenshot is taken with the mode grid open.
    EXPECT_TRUE(page->imgBackgroung->Shown().found);
    EXPECT_TRUE(page->imgDramItem->Shown().found);
    pagetest::PageRig::Screenshot(page, "talvikledpanel.png");
    Click(page->imgModeItem);
    pagetest::PageRig::Screenshot(page, "talvikledpanel-modes.png");
}

}  // namespace
