// The case LED page of the system-builder edition over the simulated case
// controller: which frames the controller receives after the user's picks,
// clicks and drags, and what the settings file keeps.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Chromarig.h"
#include "Layoutcheck.h"
#include "ui/main/Testdriverreach.h"
#include "devices/serial/Kovraledcontrol.h"
#include "sim/serial/Kovracontroller.h"
#include "sim/serial/Seriallines.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/pages/Colorwheelpanel.h"
#include "ui/pages/Kovraledpanel.h"
#include "core/Config.h"
#include "ui/pages/Kovrastarpanel.h"

namespace {

using pagetest::EditSettings;
using pagetest::PageRig;

// Green, red, blue of the 24 LEDs the controller shows, from 0x00RRGGBB.
std::array<std::array<uint8_t, 3>, sim::kKovraLedCount> AllLeds(uint32_t rgb, size_t lit = sim::kKovraLedCount) {
    // Each LED's three bytes come out green, red, blue, each the low byte of a shift: 0x008040
    // gives {0x80, 0x00, 0x40}, and 0xFF0000 gives {0x00, 0xFF, 0x00}.
    std::array<std::array<uint8_t, 3>, sim::kKovraLedCount> leds{};
    // Only the first `lit` LEDs are filled; the rest keep the all-zero value from `leds{}`, which
    // is how the Marquee cases expect 7 lit LEDs and 17 dark ones.
    for (size_t led = 0; led < lit; ++led)
        leds[led] = {static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb)};
    return leds;
}

// Each test calls Start once before touching the page; the members stay null until then.
class KovraPage : public ::testing::Test {
protected:
    // The system-builder machine; `edit` changes the settings file before the page loads it.
    void Start(const std::function<void(PageRig&)>& edit = {}, bool shipped = false) {
        rig_ = std::make_unique<PageRig>(pagetest::RigSpec("builder-intel.profile"));
        // The edit runs after the rig is built and before the page exists, so the page's load sees
        // the edited settings.
        if (edit) edit(*rig_);
        if (shipped) shipped_ = std::make_unique<pagetest::ShippedTheme>();
        // The simulated controller sits on COM11 of the machine's serial lines; the cast gives
        // null if the device found there is of another kind, which the assert catches.
        controller_ = std::dynamic_pointer_cast<sim::KovraController>(rig_->Machine().Serial()->Find("COM11"));
        ASSERT_NE(controller_, nullptr);
        // The main window finds the controller before it builds the page.
        ASSERT_EQ(TKovraLEDControl::GetInstance()->DetectPort(), kKovraOk);
        // Whatever detection sent is cleared, so a test's first TakeEvents holds only frames the
        // page caused.
        controller_->ClearEvents();
        page_ = std::make_unique<TKovraLedPanel>(nullptr);
        page_->show();
    }
    void TearDown() override {
        // The page goes first, while the rig and theme it was built over still exist; its release
        // sends frames of its own, as the release test shows.
        page_.reset();
        shipped_.reset();
        rig_.reset();
    }

    // The user picks a style from the list.
    void Pick(int item) {
        page_->cmbStyle->setCurrentIndex(item);
        // setCurrentIndex alone does not raise `activated`, which Qt emits only for user picks, so
        // the signal is raised by hand to act like a user's choice.
        emit page_->cmbStyle->activated(item);
    }
    // With no position given, QTest clicks the middle of the switch.
    void ClickSwitch() { QTest::mouseClick(page_->imgOnOff, Qt::LeftButton); }
    // The effect frames the controller received since the last call.
    std::vector<sim::KovraEvent> TakeEvents() {
        // Copying and then clearing makes each call return only the frames since the previous
        // call.
        auto events = controller_->Events();
        controller_->ClearEvents();
        return events;
    }
    // Each frame is read as a type byte, a speed byte, then three bytes per LED from offset 2: LED
    // 23's last byte sits at 2 + 69 + 2 = 73, so a frame needs 74 bytes or `at` throws. A frame of
    // another kind fails the check but is still decoded.
    std::vector<sim::KovraEffect> TakeEffects() {
        std::vector<sim::KovraEffect> effects;
        for (const sim::KovraEvent& event : TakeEvents()) {
            EXPECT_EQ(event.kind, sim::KovraEvent::Kind::Effect);
            sim::KovraEffect effect;
            effect.type = event.bytes.at(0);
            effect.speed = event.bytes.at(1);
            for (size_t led = 0; led < sim::kKovraLedCount; ++led)
                for (size_t byte = 0; byte < 3; ++byte) effect.leds[led][byte] = event.bytes.at(2 + 3 * led + byte);
            effects.push_back(effect);
        }
        return effects;
    }
    std::string Element() { return pagetest::SettingsElement(*rig_, "<Kovrastar "); }
    // Builds the opening of a mode's entry; every index other than 0 to 4 is given the name
    // Rainbow.
    std::string Entry(int mode) {
        return pagetest::SettingsElement(*rig_, "<Mode Index=\"" + std::to_string(mode) + "\" Name=\"" +
                                                    std::string(mode == 0   ? "Off"
                                                                : mode == 1 ? "Static"
                                                                : mode == 2 ? "Breathing"
                                                                : mode == 3 ? "Marquee Left"
                                                                : mode == 4 ? "Marquee Right"
                                                                            : "Rainbow") +
                                                    "\"");
    }

    // `controller_` shares ownership of the simulated device, so it outlives `rig_` in TearDown;
    // `page_` has no Qt parent, so this pointer alone deletes it.
    std::unique_ptr<PageRig> rig_;
    std::unique_ptr<pagetest::ShippedTheme> shipped_;
    std::shared_ptr<sim::KovraController> controller_;
    std::unique_ptr<TKovraLedPanel> page_;
};

}  // namespace

TEST(KovraPageStyles, DeviceModesMapToTheirStyles) {
    // Modes 0 to 4 keep their number, modes 5 and 6 both give style 5, and modes 7, 8 and negative
    // modes fall back to 0.
    const int styles[] = {0, 1, 2, 3, 4, 5, 5, 0, 0};
    for (int mode = 0; mode < 9; ++mode) EXPECT_EQ(TKovraLedPanel::StyleOfMode(mode), styles[mode]) << mode;
    EXPECT_EQ(TKovraLedPanel::StyleOfMode(-1), 0);
}

TEST_F(KovraPage, StartsFromTheSavedStateAndSendsNothing) {
    Start();
    // Saved mode 1 shows as item 0: the list holds five items, and item 0 stands for mode 1
    // (Pick(0) sends type 1).
    EXPECT_EQ(page_->cmbStyle->currentIndex(), 0);
    EXPECT_EQ(page_->cmbStyle->count(), 5);
    EXPECT_EQ(page_->cmbStyle->itemText(4).toStdString(), "  Rainbow");
    EXPECT_TRUE(page_->IsOn());
    EXPECT_EQ(page_->Mode(), 1);
    EXPECT_EQ(page_->Colour(), 0xFF0000);
    EXPECT_EQ(page_->ColorWheel()->Color(), 0xFF0000);
    EXPECT_TRUE(page_->trackSpeed->isHidden()) << "Static has no speed";
    // The Normal face is the on state; switching off shows Selected.
    EXPECT_EQ(uitest::CodeOf(page_->imgOnOff->Shown()), "OnOffButton/0/Normal");
    EXPECT_TRUE(page_->imgColorWheel->isHidden());
    ASSERT_NE(page_->CasePicture(), nullptr);
    EXPECT_EQ(page_->CasePicture()->pos(), QPoint(70, 80));
    EXPECT_EQ(page_->ColorWheel()->pos(), QPoint(526, 18));
    // A full second passes after loading with no frame, so showing the saved state writes nothing
    // to the controller.
    rig_->Pass(1000);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(KovraPage, PlacedAsTheMainWindowPlacesItThePageHoldsItsControls) {
    Start({}, true);
    // The main window gives the page its parent and place, not a size.
    QWidget window;
    window.resize(950, 702);
    page_->setParent(&window);
    page_->move(0, 85);
    window.show();
    page_->show();
    // Placed in the window, the page is 949x516; ResizeUI on a page with no parent gives 945x617
    // instead.
    EXPECT_EQ(page_->size(), QSize(949, 516));
    EXPECT_EQ(layoutcheck::ControlsOutside(*page_), std::vector<std::string>{});
    // The switch, the list and the bar are where a click lands.
    for (QWidget* control : std::initializer_list<QWidget*>{page_->imgOnOff, page_->cmbStyle, page_->ColorWheel()})
        EXPECT_EQ(testdriver::WhyUnreachable(*control, testdriver::Middle(*control)), "") << control->objectName().toStdString();
    pagetest::PageRig::Screenshot(&window, "case-page-placed.png");
    // The page is detached before `window` goes out of scope: a Qt parent deletes its children,
    // and `page_` would then be deleted a second time by its unique_ptr.
    page_->setParent(nullptr);
}

TEST_F(KovraPage, FirstStylePickAppliesItsEntry100msLater) {
    Start([](PageRig& rig) {
        // Only the Breathing entry (index 2) is changed, to green 0x80, blue 0x40 and speed 3, so
        // the frame must carry that entry rather than the page's red.
        EditSettings(rig, "<Mode Index=\"2\" Name=\"Breathing\" Red=\"0xFF\" Green=\"0x00\" Blue=\"0x00\" Speed=\"2\"",
                     "<Mode Index=\"2\" Name=\"Breathing\" Red=\"0x00\" Green=\"0x80\" Blue=\"0x40\" Speed=\"3\"");
    });
    // Item 1 is mode 2, Breathing; its saved speed shows on the bar at once, before anything is
    // sent.
    Pick(1);
    EXPECT_FALSE(page_->trackSpeed->isHidden());
    EXPECT_EQ(page_->trackSpeed->Position(), 3);
    // The write waits 100 ms from the pick: nothing is sent at 99 ms, and one frame at 100 ms.
    rig_->Pass(99);
    EXPECT_TRUE(TakeEvents().empty());
    rig_->Pass(1);
    const auto effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].type, 2);
    EXPECT_EQ(effects[0].speed, 3);
    EXPECT_EQ(effects[0].leds, AllLeds(0x008040));
    EXPECT_NE(Element().find("Mode=\"2\""), std::string::npos) << Element();
    // The pick also saves Mode 2 and clears Off in the case record.
    EXPECT_NE(Element().find("Off=\"0\""), std::string::npos) << Element();
}

TEST_F(KovraPage, EachStyleSendsItsDeviceMode) {
    Start();
    struct Case {
        int item;
        uint8_t type;
        bool wheel;
        size_t lit;
    };
    // Item to type: 1→2, 2→3, 3→4, 4→6 (Rainbow), 0→1. The Marquee items light only 7 LEDs,
    // Rainbow turns the wheel off, and only the Static item hides the speed bar.
    for (const Case& c : {Case{1, 2, true, 24}, Case{2, 3, true, 7}, Case{3, 4, true, 7}, Case{4, 6, false, 24},
                          Case{0, 1, true, 24}}) {
        SCOPED_TRACE(c.item);
        Pick(c.item);
        // Passing the full 100 ms each round lets every pick's frame go out before the next pick.
        rig_->Pass(100);
        const auto effects = TakeEffects();
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(effects[0].type, c.type);
        // The page's colour goes out with every style, Rainbow too.
        EXPECT_EQ(effects[0].leds, AllLeds(0xFF0000, c.lit));
        EXPECT_EQ(page_->ColorWheel()->PanelEnabled(), c.wheel);
        EXPECT_EQ(page_->trackSpeed->isHidden(), c.item == 0);
    }
}

TEST_F(KovraPage, BurstOfChangesGivesOneCommandWithTheLastState) {
    Start();
    Pick(1);
    // The second pick lands 40 ms after the first, inside the first pick's delay, and the single
    // frame carries its mode 3.
    rig_->Pass(40);
    Pick(2);
    rig_->Pass(100);
    const auto effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].type, 3);
}

TEST_F(KovraPage, SpeedBarSendsItsPositionAsItIs) {
    Start();
    Pick(1);
    rig_->Pass(100);
    // Drops the pick's frame so that only the drag's result is counted.
    TakeEvents();
    // A known width makes x=5 and x=195 the bar's two ends.
    page_->trackSpeed->resize(200, 26);
    QTest::mousePress(page_->trackSpeed, Qt::LeftButton, {}, QPoint(5, 13));
    QTest::mouseMove(page_->trackSpeed, QPoint(195, 13));
    // Moving alone sends nothing.
    rig_->Pass(200);
    EXPECT_TRUE(TakeEvents().empty());
    QTest::mouseRelease(page_->trackSpeed, Qt::LeftButton, {}, QPoint(195, 13));
    // The right end gives kSpeedMax, which goes out as 4 and is saved in the Breathing entry,
    // index 2.
    EXPECT_EQ(page_->Speed(), TKovraLedPanel::kSpeedMax);
    rig_->Pass(100);
    const auto effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].speed, 4) << "position 4 goes out uninverted";
    EXPECT_NE(Entry(2).find("Speed=\"4\""), std::string::npos) << Entry(2);
}

TEST_F(KovraPage, ReleaseOnTheWheelSendsItsColourWhileTheBarsDoNot) {
    Start();
    TColorWheelPanel* wheel = page_->ColorWheel();
    // A bar moved: the wheel changes, nothing goes out.
    TRgbTrackPanel* bars = wheel->RgbTrackPanel();
    ASSERT_NE(bars, nullptr);
    // A press and release on the green bar moves the wheel's own colour but not the page's, and
    // nothing goes out even after 300 ms.
    QTest::mousePress(bars->trackGreen, Qt::LeftButton, {}, QPoint(11, 12));
    QTest::mouseRelease(bars->trackGreen, Qt::LeftButton, {}, QPoint(11, 12));
    rig_->Pass(300);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_NE(wheel->Color(), 0xFF0000);
    EXPECT_EQ(page_->Colour(), 0xFF0000);

    // A click on the ring: its colour goes out 100 ms later and is kept.
    QTest::mousePress(wheel->imgColorWheel, Qt::LeftButton, {}, QPoint(130, 20));
    QTest::mouseRelease(wheel->imgColorWheel, Qt::LeftButton, {}, QPoint(130, 20));
    const auto colour = static_cast<uint32_t>(wheel->Color());
    EXPECT_EQ(static_cast<uint32_t>(page_->Colour()), colour);
    rig_->Pass(100);
    const auto effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].type, 1);
    EXPECT_EQ(effects[0].leds, AllLeds(colour));
    // `red` holds the red byte as the file writes it, so colour 0x12AB34 gives "0x12"; eight bytes
    // hold the four characters and the terminator.
    char red[8];
    std::snprintf(red, sizeof red, "0x%02X", (colour >> 16) & 0xFF);
    EXPECT_NE(Entry(1).find(std::string("Red=\"") + red + "\""), std::string::npos) << Entry(1);
}

// The program's close (or a sleep) sends every waiting write at once: a
// colour picked on the case page just before goes out then, and is kept.
TEST_F(KovraPage, AColourWaitingAtTheCloseGoesOutWithTheClosesFlush) {
    Start();
    TColorWheelPanel* wheel = page_->ColorWheel();
    QTest::mousePress(wheel->imgColorWheel, Qt::LeftButton, {}, QPoint(130, 20));
    QTest::mouseRelease(wheel->imgColorWheel, Qt::LeftButton, {}, QPoint(130, 20));
    const auto colour = static_cast<uint32_t>(wheel->Color());
    // At half the 100 ms delay the frame is still pending.
    rig_->Pass(50);
    ASSERT_TRUE(TakeEvents().empty()) << "the colour still waits";
    // FlushAll sends the pending frame at once and saves the colour in the Static entry.
    kit::TPendingWrite::FlushAll();
    const auto effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].leds, AllLeds(colour));
    char red[8];
    std::snprintf(red, sizeof red, "0x%02X", (colour >> 16) & 0xFF);
    EXPECT_NE(Entry(1).find(std::string("Red=\"") + red + "\""), std::string::npos) << Entry(1);
    // Sent once: nothing follows when its timer would have been due.
    rig_->Pass(300);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(KovraPage, SwitchOffSendsModeZeroAndOnGoesBackToTheSavedStyle) {
    // Saved mode 3, Marquee Left, shows as item 2.
    Start([](PageRig& rig) { EditSettings(rig, "<Kovrastar Mode=\"1\"", "<Kovrastar Mode=\"3\""); });
    EXPECT_EQ(page_->cmbStyle->currentIndex(), 2);
    ClickSwitch();
    EXPECT_FALSE(page_->IsOn());
    EXPECT_EQ(uitest::CodeOf(page_->imgOnOff->Shown()), "OnOffButton/0/Selected");
    // Switching off disables the list, the speed bar and the wheel.
    EXPECT_FALSE(page_->cmbStyle->isEnabled());
    EXPECT_FALSE(page_->trackSpeed->isEnabled());
    EXPECT_FALSE(page_->ColorWheel()->PanelEnabled());
    rig_->Pass(100);
    auto effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    // Off goes out as type 0 but keeps the saved speed 2 and the red LEDs.
    EXPECT_EQ(effects[0].type, 0);
    EXPECT_EQ(effects[0].speed, 2);
    EXPECT_EQ(effects[0].leds, AllLeds(0xFF0000));
    // Off is saved; the saved mode stays the last style's.
    EXPECT_NE(Element().find("Mode=\"3\""), std::string::npos) << Element();
    EXPECT_NE(Element().find("Off=\"1\""), std::string::npos) << Element();

    // Switched back on, the frame returns to saved mode 3 with the same speed, and Off is cleared.
    ClickSwitch();
    EXPECT_TRUE(page_->IsOn());
    EXPECT_EQ(page_->cmbStyle->currentIndex(), 2);
    rig_->Pass(100);
    effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].type, 3);
    EXPECT_EQ(effects[0].speed, 2);
    EXPECT_NE(Element().find("Off=\"0\""), std::string::npos) << Element();
}

TEST_F(KovraPage, SavedOffStartsOffAndSendsNothing) {
    // Saved Mode 2 with Off=1 shows item 1 disabled, and 500 ms pass with no frame.
    Start([](PageRig& rig) { EditSettings(rig, "<Kovrastar Mode=\"1\" Off=\"0\"", "<Kovrastar Mode=\"2\" Off=\"1\""); });
    EXPECT_FALSE(page_->IsOn());
    EXPECT_EQ(page_->cmbStyle->currentIndex(), 1);
    EXPECT_FALSE(page_->cmbStyle->isEnabled());
    rig_->Pass(500);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(KovraPage, SavedRainbowStartsOnTheRainbowItemWithTheWheelOn) {
    // Mode 6 shows as the last item; unlike picking Rainbow, which turns the wheel off, starting
    // on Rainbow leaves the wheel on and the speed bar shown.
    Start([](PageRig& rig) { EditSettings(rig, "<Kovrastar Mode=\"1\"", "<Kovrastar Mode=\"6\""); });
    EXPECT_EQ(page_->cmbStyle->currentIndex(), 4);
    EXPECT_EQ(page_->Mode(), 6);
    EXPECT_TRUE(page_->ColorWheel()->PanelEnabled());
    EXPECT_FALSE(page_->trackSpeed->isHidden());
}

TEST_F(KovraPage, SavedModeZeroStartsOnTheFirstItemInBlack) {
    // Mode 0 has no item of its own: the page shows item 0, hides the speed bar and takes colour
    // 0.
    Start([](PageRig& rig) { EditSettings(rig, "<Kovrastar Mode=\"1\"", "<Kovrastar Mode=\"0\""); });
    EXPECT_TRUE(page_->IsOn());
    EXPECT_EQ(page_->cmbStyle->currentIndex(), 0);
    EXPECT_TRUE(page_->trackSpeed->isHidden());
    EXPECT_EQ(page_->Colour(), 0);
    // Picking the shown item is a pick like any other.
    Pick(0);
    // Picking the item already shown still sends, with item 0's type 1.
    rig_->Pass(100);
    const auto effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].type, 1);
}

TEST_F(KovraPage, FileWithoutTheCaseRecordStartsFromTheDefaults) {
    Start([](PageRig& rig) {
        // The record is cut from its opening tag through the end of its closing tag, and the file
        // is written back before the page loads it.
        std::string text = rig.SettingsText();
        const size_t from = text.find("<Kovrastar ");
        const size_t to = text.find("</Kovrastar>");
        ASSERT_NE(from, std::string::npos);
        text.erase(from, to + std::string("</Kovrastar>").size() - from);
        ASSERT_TRUE(testsupport::WriteFile(rig.SettingsPath(), text));
    });
    // With no record the page starts switched on, in mode 1, with red.
    EXPECT_TRUE(page_->IsOn());
    EXPECT_EQ(page_->Mode(), 1);
    EXPECT_EQ(page_->Colour(), 0xFF0000);
    // Item 4 sends Rainbow, type 6, with the default speed 2.
    Pick(4);
    rig_->Pass(100);
    const auto effects = TakeEffects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].type, 6);
    EXPECT_EQ(effects[0].speed, 2);
    // The pick is kept: the file has a case record now, with every mode's entry.
    const int picked = page_->Mode();
    // The page is released before a new TConfig is built to read what was kept.
    page_.reset();
    TConfig saved;
    ASSERT_NE(saved.GetKovrastarConf(), nullptr) << rig_->SettingsText();
    EXPECT_EQ(saved.GetKovrastarConf()->Mode, picked);
    EXPECT_EQ(saved.GetKovrastarConf()->Off, 0);
    // The seven entries are indices 0 to 6, so picked mode 6 is the last; its red 0xFF and speed 2
    // are the defaults seen above.
    ASSERT_EQ(saved.GetKovrastarConf()->Modes.size(), 7u);
    EXPECT_EQ(saved.GetKovrastarConf()->Modes.at(picked).Red, 0xFF);
    EXPECT_EQ(saved.GetKovrastarConf()->Modes.at(picked).Speed, 2);
    EXPECT_EQ(saved.GetKovrastarConf()->Modes.at(3).Name, "Marquee Left");
}

TEST_F(KovraPage, ReleaseSendsTheStateThenKeepsItAsTheStartUpEffect) {
    Start();
    Pick(1);
    rig_->Pass(100);
    // The pick's own frame is dropped, so only the release's frames follow.
    TakeEvents();
    page_.reset();
    const auto events = TakeEvents();
    // The release sends the current effect, stores it, then sends the same bytes again; the stored
    // effect is Breathing's type 2 from Pick(1).
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, sim::KovraEvent::Kind::Effect);
    EXPECT_EQ(events[1].kind, sim::KovraEvent::Kind::Store);
    EXPECT_EQ(events[2].kind, sim::KovraEvent::Kind::Effect);
    EXPECT_EQ(events[0].bytes, events[2].bytes);
    ASSERT_TRUE(controller_->StoredEffect().has_value());
    EXPECT_EQ(controller_->StoredEffect()->type, 2);
}

TEST_F(KovraPage, ScreenshotOnTheShippedTheme) {
    Start({}, true);
    // ResizeUI on a page with no parent gives 945x617.
    page_->ResizeUI();
    EXPECT_EQ(page_->size(), QSize(945, 617));
    PageRig::Screenshot(page_.get(), "kovra-page.png");
}
