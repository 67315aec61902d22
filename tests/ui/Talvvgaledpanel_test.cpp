#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pagerig.h"
#include "Quickclick.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "sim/displaylib/Displaycontrol.h"
#include "ui/pages/Talvvgaledpanel.h"
#include "ui/pages/Vgamodepanel.h"

namespace {

using uitest::CodeOf;

// The wheel shows a colour through hue, saturation and lightness, so each
// byte it gives back may be off by a little.
testing::AssertionResult WheelShows(const TColorWheelPanelv2* wheel, int32_t rgb) {
    const int32_t shown = wheel->Color();
    for (int shift : {16, 8, 0}) {
        const int diff = ((shown >> shift) & 0xFF) - ((rgb >> shift) & 0xFF);
        if (diff < -3 || diff > 3)
            return testing::AssertionFailure() << std::hex << "wheel shows 0x" << shown << ", not 0x" << rgb;
    }
    return testing::AssertionSuccess();
}

// Card 0: sections of 12, 8, 0, 20 and 6 LEDs; card 1: no fan-cover LEDs,
// its first LEDs in section 1.
const char* const kTwoCards =
    "vga = gpu0 pci=0b:00.0 device=0x731F subsystem=0x1849:0x5041 od=7 mcu=nu51 version=1.3 counts=12,8,0,20,6\n"
    "vga = gpu1 pci=0c:00.0 device=0x731F subsystem=0x1849:0x5041 od=7 mcu=nu51 version=1.3 counts=0,6,0,0,0\n";
const char* const kOneCard =
    "vga = gpu0 pci=0b:00.0 device=0x731F subsystem=0x1849:0x5041 od=7 mcu=nu51 version=1.3 counts=1,8,0,0,0\n";

// A register write in the microcontroller's own form: count byte, then the data.
void Put(sim::Nu51Device& mcu, uint8_t reg, std::vector<uint8_t> data) {
    data.insert(data.begin(), static_cast<uint8_t>(data.size()));
    ASSERT_TRUE(mcu.Write(reg, data.data(), data.size())) << int(reg);
}
void PutLed(sim::Nu51Device& mcu, uint8_t index, uint32_t rgb) {
    Put(mcu, 0x31, {index});
    Put(mcu, 0x32, {0});
    Put(mcu, 0x34, {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
}

class VgaPageTest : public ::testing::Test {
protected:
    void TearDown() override {
        delete page;
        page = nullptr;
        adapters.reset();
        TMCUAdapterBuilder::FreeInstance();
        rig.reset();
    }

    // The machine, with the cards' state set before the page reads it.
    void MakeMachine(const std::string& cards) {
        rig = std::make_unique<pagetest::PageRig>(pagetest::RigSpec("gen1-amd.profile", cards));
    }
    // The page as the main window makes it.
    void MakePage() {
        auto builder = TMCUAdapterBuilder::GetInstance();
        ASSERT_TRUE(builder->IsMcuExist());
        ASSERT_EQ(builder->GetMcuType(), McuTypeNu51);
        adapters = builder->GetAdapters();
        std::vector<IMcuAdapter*> list;
        for (const auto& adapter : *adapters) list.push_back(adapter.get());
        owner = std::make_unique<QWidget>();
        page = new TTalvVgaLedPanel(owner.get());
        page->SetMcuAdapters(list);
        page->InitMcuAdapters();
        page->move(0, 85);
        page->ResizeUI();
    }
    sim::Nu51State Card(const char* id) { return rig->Nu51(id)->State(); }

    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }
    void ClickMode(uint8_t mode) {
        Click(page->imgModeItem);
        Click(page->ModePanel()->ModeItem(mode));
    }
    // The user picks a fan-cover list entry: the list shows it and reports the pick.
    void Pick(int entry) {
        kit::TKitComboBox* list = page->cmbFanCover;
        ASSERT_LT(entry, list->count());
        list->setCurrentIndex(entry);
        emit list->activated(entry);
    }
    // The wheel reports a colour as a drag on it does.
    void Choose(int32_t rgb) { page->ColorWheel()->OnColorChanged(rgb); }
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (int i = 0; i < page->cmbFanCover->count(); ++i)
            entries.push_back(page->cmbFanCover->itemText(i).toStdString());
        return entries;
    }
    bool Logged(const std::string& text) const {
        return testsupport::LogCapture().Text().find(text) != std::string::npos;
    }

    std::unique_ptr<pagetest::PageRig> rig;
    std::shared_ptr<const McuAdapterList> adapters;
    std::unique_ptr<QWidget> owner;
    TTalvVgaLedPanel* page = nullptr;
};

TEST_F(VgaPageTest, OpensOnCardZeroWithItsLedsModeAndColour) {
    MakeMachine(kTwoCards);
    PutLed(*rig->Nu51("gpu0"), 0, 0x204060);
    Put(*rig->Nu51("gpu0"), 0x30, {24});  // Spring
    MakePage();
    // Two cards: two items, the others hidden and disabled.
    for (int i = 0; i < TTalvVgaLedPanel::kCardItems; ++i) {
        EXPECT_EQ(page->CardItem(i)->isVisibleTo(page), i < 2) << i;
        EXPECT_EQ(page->CardItem(i)->isEnabled(), i < 2) << i;
    }
    EXPECT_EQ(CodeOf(page->CardItem(0)->Shown()), "VgaCard/0/Selected");
    EXPECT_EQ(CodeOf(page->CardItem(1)->Shown()), "VgaCard/0/Normal");
    EXPECT_EQ(CodeOf(page->imgFanCoverItem->Shown()), "VGAChannelItem/0/Selected");
    EXPECT_EQ(CodeOf(page->imgModeItem->Shown()), "ModeItemSel/8/Selected");
    // Section 0's twelve LEDs and the whole section.
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) expected.push_back("  FanCover " + std::to_string(i));
    expected.push_back("  All Select");
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(page->cmbFanCover->currentIndex(), 0);
    EXPECT_TRUE(page->cmbFanCover->isVisibleTo(page));
    // The wheel turned red on resize; the LED's own colour comes back 200 ms later.
    EXPECT_TRUE(WheelShows(page->ColorWheel(), 0xFF0000));
    rig->Pass(200);
    EXPECT_EQ(page->Colour(), 0x204060);
    EXPECT_TRUE(WheelShows(page->ColorWheel(), 0x204060));
    EXPECT_EQ(page->ModePanel()->CurrentMode(), 24);
    EXPECT_TRUE(page->ModePanel()->isHidden());
    // Opening the page writes nothing but the read selection.
    EXPECT_EQ(Card("gpu0").mode, 24);
    EXPECT_EQ(Card("gpu0").leds[0], 0x204060u);
}

TEST_F(VgaPageTest, ModeAndSpeedGoToTheCurrentCardClampedToTheModesRange) {
    MakeMachine(kTwoCards);
    auto mcu = rig->Nu51("gpu0");
    struct Case {
        uint8_t mode;
        uint8_t cardSpeed;  // in the card's property register before the click
        int position;       // where the bar shows it
        uint8_t written;    // what the card holds afterwards
    };
    // Each case follows the one before on the same bar.
    const Case cases[] = {
        {18, 100, 2, 10},   // Breathing 2..10: 100 shows at the fast end and 10 goes back
        {19, 0, 160, 5},    // Strobe 5..160: 0 shows at the slow end and 5 goes back
        {20, 50, 120, 50},  // Cycling 10..160: in range, the same speed goes back
        {23, 9, 1, 6},      // Wave 1..6
        {30, 1, 18, 2},     // Rainbow 2..18
        {21, 7, 158, 7},    // Random 5..160
        {24, 40, 2, 32},    // Spring 2..32
    };
    for (const Case& c : cases) Put(*mcu, c.mode, {c.cardSpeed});
    const uint8_t otherSpeed = Card("gpu1").properties[0x12];
    MakePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        ClickMode(c.mode);
        EXPECT_EQ(page->ModePanel()->trackSpeed->Position(), c.position);
        EXPECT_EQ(Card("gpu0").properties[c.mode], c.written);
        rig->Pass(200);
        EXPECT_EQ(Card("gpu0").mode, c.mode);
        EXPECT_EQ(CodeOf(page->imgModeItem->Shown()), "ModeItemSel/" + std::to_string(c.mode - 16) + "/Selected");
    }
    // The other card kept its own.
    EXPECT_EQ(Card("gpu1").mode, 17);
    EXPECT_EQ(Card("gpu1").properties[0x12], otherSpeed);
    // The panel stays until Back.
    EXPECT_FALSE(page->ModePanel()->isHidden());
    Click(page->ModePanel()->imgBackItem);
    EXPECT_TRUE(page->ModePanel()->isHidden());
}

TEST_F(VgaPageTest, FanCoverEntriesChooseOneLedOrTheWholeSection) {
    MakeMachine(kTwoCards);
    auto mcu = rig->Nu51("gpu0");
    auto led = [](uint32_t i) { return 0x204080u + 0x080000u * i; };
    for (uint8_t i = 0; i < 20; ++i) PutLed(*mcu, i, led(i));
    MakePage();
    rig->Pass(200);

    // One LED: its colour comes to the wheel, a new colour goes to it alone.
    Pick(3);
    EXPECT_EQ(page->SelectedItem(0, 0), 3);
    rig->Pass(200);
    EXPECT_EQ(page->Colour(), int32_t(led(3)));
    EXPECT_TRUE(WheelShows(page->ColorWheel(), int32_t(led(3))));
    Choose(0x00A0B0);
    rig->Pass(200);
    EXPECT_EQ(Card("gpu0").leds[3], 0x00A0B0u);
    EXPECT_EQ(Card("gpu0").leds[2], led(2));
    EXPECT_EQ(Card("gpu0").leds[4], led(4));

    // All Select reads LED 0 and paints the whole section, nothing beyond it.
    testsupport::LogCapture().Clear();
    Pick(12);
    rig->Pass(200);
    EXPECT_TRUE(Logged("Read Section All Select RGB"));
    EXPECT_EQ(page->Colour(), int32_t(led(0)));
    EXPECT_TRUE(WheelShows(page->ColorWheel(), int32_t(led(0))));
    Choose(0x123456);
    rig->Pass(200);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Card("gpu0").leds[size_t(i)], 0x123456u) << i;
    EXPECT_EQ(Card("gpu0").leds[12], led(12));

    // The entry already chosen again: nothing is read.
    testsupport::LogCapture().Clear();
    Pick(12);
    rig->Pass(200);
    EXPECT_FALSE(Logged("VGA ItemSelectionChanged"));
    EXPECT_FALSE(Logged("VGA Get Color"));
}

TEST_F(VgaPageTest, ColourDragWritesAtMostOncePer200Ms) {
    MakeMachine(kTwoCards);
    MakePage();
    rig->Pass(200);
    Pick(1);
    rig->Pass(200);
    testsupport::LogCapture().Clear();
    // A drag of one second, an event every 50 ms.
    for (int step = 0; step <= 20; ++step) {
        page->ColorWheel()->OnColorChanging(0x000100 * step);
        rig->Pass(50);
    }
    // Writes at 200, 400, 600, 800 and 1000 ms, and one after the last event.
    rig->Pass(1000);
    const std::string log = testsupport::LogCapture().Text();
    size_t writes = 0;
    for (size_t at = 0; (at = log.find("VGA Change Color", at)) != std::string::npos; ++at) ++writes;
    EXPECT_EQ(writes, 6u);
    EXPECT_EQ(Card("gpu0").leds[1], 0x001400u);
}

TEST_F(VgaPageTest, SwitchingCardsShowsEachCardsOwnStateAndKeepsItsChoice) {
    MakeMachine(kTwoCards);
    auto second = rig->Nu51("gpu1");
    Put(*second, 0x30, {30});  // Rainbow
    Put(*second, 30, {10});
    MakePage();
    rig->Pass(200);
    Pick(5);
    rig->Pass(200);

    Click(page->CardItem(1));
    EXPECT_EQ(page->CurrentCard(), 1);
    EXPECT_EQ(CodeOf(page->CardItem(1)->Shown()), "VgaCard/0/Selected");
    EXPECT_EQ(CodeOf(page->CardItem(0)->Shown()), "VgaCard/0/Normal");
    EXPECT_EQ(page->ModePanel()->CurrentMode(), 30);
    EXPECT_EQ(CodeOf(page->imgModeItem->Shown()), "ModeItemSel/14/Selected");
    EXPECT_EQ(page->ModePanel()->trackSpeed->Position(), 10);
    // No fan-cover LEDs: the item is unusable and the list hidden with one empty entry.
    EXPECT_EQ(CodeOf(page->imgFanCoverItem->Shown()), "VGAChannelItem/0/Unsupport");
    EXPECT_FALSE(page->imgFanCoverItem->isEnabled());
    EXPECT_FALSE(page->cmbFanCover->isVisibleTo(page));
    EXPECT_EQ(Entries(), std::vector<std::string>{""});
    EXPECT_EQ(page->SelectedSection(1), 1);
    rig->Pass(200);
    // The same mode went back to the card, and only to it.
    EXPECT_EQ(Card("gpu1").mode, 30);
    EXPECT_EQ(Card("gpu0").mode, 17);

    // Static on the second card: the colour goes to LED 0 of its first section.
    ClickMode(17);
    rig->Pass(200);
    Choose(0x445566);
    rig->Pass(200);
    EXPECT_EQ(Card("gpu1").mode, 17);
    EXPECT_EQ(Card("gpu1").leds[rig->Nu51("gpu1")->ChannelBase(1)], 0x445566u);

    // Back to the first card: its list entry is the one chosen before.
    Click(page->CardItem(0));
    EXPECT_EQ(page->cmbFanCover->currentIndex(), 5);
    EXPECT_EQ(page->SelectedItem(0, 0), 5);
    EXPECT_EQ(CodeOf(page->imgFanCoverItem->Shown()), "VGAChannelItem/0/Selected");
    // Clicking the current card does nothing.
    testsupport::LogCapture().Clear();
    Click(page->CardItem(0));
    rig->Pass(1000);
    EXPECT_FALSE(Logged("VGA ModeChanged"));
}

TEST_F(VgaPageTest, ChoicesMadeJustBeforeASwitchReachTheirOwnCard) {
    MakeMachine(kTwoCards);
    MakePage();
    rig->Pass(200);
    Pick(2);
    rig->Pass(200);
    const sim::Nu51State before = Card("gpu1");
    // Within the timers' 200 ms the user turns to the other card.
    ClickMode(18);
    Choose(0x0A0B0C);
    Click(page->CardItem(1));
    rig->Pass(1000);
    EXPECT_EQ(Card("gpu0").mode, 18);
    EXPECT_EQ(Card("gpu0").leds[2], 0x0A0B0Cu);
    EXPECT_EQ(Card("gpu1").mode, before.mode);
    EXPECT_EQ(Card("gpu1").leds, before.leds);
}

TEST_F(VgaPageTest, AColourThenOtherLedsWithinTheTimerStaysOnItsLeds) {
    MakeMachine(kTwoCards);
    auto mcu = rig->Nu51("gpu0");
    auto led = [](uint32_t i) { return 0x204080u + 0x080000u * i; };
    for (uint8_t i = 0; i < 20; ++i) PutLed(*mcu, i, led(i));
    MakePage();
    rig->Pass(200);
    // One fan-cover LED, then another before the colour's timer.
    Pick(3);
    rig->Pass(200);
    Choose(0x00A0B0);
    Pick(5);
    rig->Pass(1000);
    EXPECT_EQ(Card("gpu0").leds[3], 0x00A0B0u);
    EXPECT_EQ(Card("gpu0").leds[5], led(5));
    EXPECT_EQ(page->Colour(), int32_t(led(5)));
    // One LED, then the whole section: the LED alone takes the colour.
    Choose(0x0C0D0E);
    Pick(12);
    rig->Pass(1000);
    EXPECT_EQ(Card("gpu0").leds[5], 0x0C0D0Eu);
    for (uint32_t i : {0u, 4u, 6u, 11u}) EXPECT_EQ(Card("gpu0").leds[i], led(i)) << i;
}

// A pick and another LED or card within the timers, in either order: the
// colour lands on the LEDs it was picked for, the others keep theirs, and the
// wheel ends on the colour of the LEDs chosen last.
TEST_F(VgaPageTest, APickAndAnotherLedOrCardInEitherOrderLandWhereTheyWereMade) {
    auto led = [](uint32_t i) { return 0x802010u + 0x000800u * i; };
    constexpr uint32_t kOtherCard = 0x208010;
    struct Target {
        const char* name;
        std::function<void()> turn;
        std::function<uint32_t()> shown;  // what the other target holds
    };
    const Target targets[] = {
        {"another LED", [this] { Pick(5); }, [this] { return Card("gpu0").leds[5]; }},
        {"another card", [this] { ASSERT_TRUE(quickclick::ClickWhereDrawn(page->CardItem(1))); },
         [this] { return Card("gpu1").leds[rig->Nu51("gpu1")->ChannelBase(1)]; }},
    };
    for (const Target& target : targets) {
        for (const quickclick::PickOrder& order : quickclick::kPickOrders) {
            SCOPED_TRACE(std::string(target.name) + ": " + order.name);
            MakeMachine(kTwoCards);
            for (uint8_t i = 0; i < 12; ++i) PutLed(*rig->Nu51("gpu0"), i, led(i));
            PutLed(*rig->Nu51("gpu1"), rig->Nu51("gpu1")->ChannelBase(1), kOtherCard);
            MakePage();
            owner->resize(1000, 800);
            owner->show();
            rig->Pass(200);
            Pick(3);
            rig->Pass(200);
            const uint32_t other = target.shown();
            uint32_t picked = 0;
            quickclick::Perform(
                order,
                [&] { ASSERT_TRUE(quickclick::PickColour(page->ColorWheel(), &picked)); },
                [&] { target.turn(); }, [&](uint64_t ms) { rig->Pass(ms); });
            rig->Pass(1000);
            ASSERT_NE(picked, led(3));
            ASSERT_NE(picked, other);
            EXPECT_EQ(Card("gpu0").leds[3], order.pickFirst ? picked : led(3));
            EXPECT_EQ(target.shown(), order.pickFirst ? other : picked);
            EXPECT_EQ(static_cast<uint32_t>(page->Colour()), order.pickFirst ? other : picked);
            EXPECT_TRUE(WheelShows(page->ColorWheel(), page->Colour()));
            TearDown();
        }
    }
}

TEST_F(VgaPageTest, ModesWithoutColourReadNoneAndMusicWritesNoColour) {
    MakeMachine(kTwoCards);
    PutLed(*rig->Nu51("gpu0"), 0, 0x336699);
    MakePage();
    rig->Pass(200);
    // Off, Random, Wave, Rainbow: the LEDs cannot be chosen and no colour is read.
    for (uint8_t mode : {16, 21, 23, 30}) {
        testsupport::LogCapture().Clear();
        ClickMode(mode);
        rig->Pass(400);
        EXPECT_FALSE(Logged("VGA Get Color")) << int(mode);
        EXPECT_FALSE(page->ColorWheel()->IsWheelEnabled()) << int(mode);
        EXPECT_FALSE(page->ColorWheel()->AreBarsEnabled()) << int(mode);
        EXPECT_EQ(CodeOf(page->imgFanCoverItem->Shown()), "VGAChannelItem/0/Unsupport") << int(mode);
        EXPECT_FALSE(page->cmbFanCover->isVisibleTo(page)) << int(mode);
    }
    // Cycling: the wheel is off but the bars still set the colour.
    ClickMode(20);
    rig->Pass(200);
    EXPECT_FALSE(page->ColorWheel()->IsWheelEnabled());
    EXPECT_TRUE(page->ColorWheel()->AreBarsEnabled());
    Choose(0x0000EE);
    rig->Pass(200);
    EXPECT_EQ(Card("gpu0").leds[0], 0x0000EEu);
    PutLed(*rig->Nu51("gpu0"), 0, 0x336699);
    // Static brings the LED choice back and reads the colour.
    ClickMode(17);
    rig->Pass(200);
    EXPECT_EQ(CodeOf(page->imgFanCoverItem->Shown()), "VGAChannelItem/0/Selected");
    EXPECT_TRUE(page->cmbFanCover->isVisibleTo(page));
    EXPECT_EQ(page->Colour(), 0x336699);
    EXPECT_TRUE(WheelShows(page->ColorWheel(), 0x336699));
    EXPECT_TRUE(page->ColorWheel()->IsWheelEnabled());
    // Music: the card has no colour property, so a colour change writes nothing.
    Put(*rig->Nu51("gpu0"), 0x30, {22});
    Click(page->CardItem(1));
    Click(page->CardItem(0));
    EXPECT_EQ(page->ModePanel()->CurrentMode(), 22);
    const sim::Nu51State before = Card("gpu0");
    Choose(0xFFFFFF);
    rig->Pass(400);
    EXPECT_EQ(Card("gpu0").leds, before.leds);
    EXPECT_EQ(Card("gpu0").properties, before.properties);
}

TEST_F(VgaPageTest, EveryCardStoresItsSettingsAtBackupAndRelease) {
    MakeMachine(kTwoCards);
    MakePage();
    const uint32_t first = Card("gpu0").backups, second = Card("gpu1").backups;
    page->BackupAdapters();
    EXPECT_EQ(Card("gpu0").backups, first + 1);
    EXPECT_EQ(Card("gpu1").backups, second + 1);
    delete page;
    page = nullptr;
    EXPECT_EQ(Card("gpu0").backups, first + 2);
    EXPECT_EQ(Card("gpu1").backups, second + 2);
}

TEST_F(VgaPageTest, APageNeverInitialisedStoresNothing) {
    MakeMachine(kTwoCards);
    auto builder = TMCUAdapterBuilder::GetInstance();
    adapters = builder->GetAdapters();
    {
        QWidget owner;
        auto* idle = new TTalvVgaLedPanel(&owner);
        idle->SetMcuAdapters({(*adapters)[0].get(), (*adapters)[1].get()});
        idle->BackupAdapters();
    }
    EXPECT_EQ(Card("gpu0").backups, 0u);
    EXPECT_EQ(Card("gpu1").backups, 0u);
}

TEST_F(VgaPageTest, OneCardHidesTheOtherItemsAndAOneLedSectionReadsLedZero) {
    MakeMachine(kOneCard);
    PutLed(*rig->Nu51("gpu0"), 0, 0x00FF00);
    MakePage();
    for (int i = 1; i < TTalvVgaLedPanel::kCardItems; ++i) {
        EXPECT_FALSE(page->CardItem(i)->isVisibleTo(page)) << i;
        EXPECT_FALSE(page->CardItem(i)->isEnabled()) << i;
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"  FanCover 0", "  All Select"}));
    testsupport::LogCapture().Clear();
    rig->Pass(200);
    EXPECT_TRUE(Logged("Read Section All Select RGB"));
    EXPECT_EQ(page->Colour(), 0x00FF00);
    EXPECT_TRUE(WheelShows(page->ColorWheel(), 0x00FF00));
}

TEST_F(VgaPageTest, ACardWhoseModeCannotBeReadShowsNoModeAndKeepsItsOwn) {
    MakeMachine(kTwoCards);
    MakePage();
    rig->Pass(200);
    // The second card's microcontroller stops answering.
    Put(*rig->Nu51("gpu1"), 0x30, {19});
    ASSERT_NE(rig->Display(), nullptr);
    ASSERT_TRUE(rig->Display()->Detach("gpu1", 4, 0xD4));
    Click(page->CardItem(1));
    EXPECT_EQ(page->ModePanel()->CurrentMode(), 0);
    EXPECT_FALSE(page->imgModeItem->Shown().found);
    rig->Pass(1000);
    EXPECT_EQ(Card("gpu1").mode, 19);
}

TEST_F(VgaPageTest, ScreenshotOnTheShippedTheme) {
    MakeMachine(kTwoCards);
    pagetest::ShippedTheme shipped;
    MakePage();
    rig->Pass(200);
    page->show();
    pagetest::PageRig::Screenshot(page, "vga-led-page.png");
    Click(page->imgModeItem);
    pagetest::PageRig::Screenshot(page, "vga-led-page-modes.png");
    EXPECT_FALSE(page->ModePanel()->isHidden());
}

}  // namespace
