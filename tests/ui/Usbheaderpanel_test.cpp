#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pagerig.h"
#include "Quickclick.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "sim/usb/Headercontroller.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Talvusbheaderpanel.h"

namespace {

using uitest::CodeOf;

// The wheel keeps a colour as hue, saturation and lightness: what it shows
// comes back within a step or two per byte.
::testing::AssertionResult WheelShows(const TColorWheelPanelv2* wheel, uint32_t rgb) {
    const auto shown = static_cast<uint32_t>(wheel->Color());
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((shown >> shift) & 0xFF), b = static_cast<int>((rgb >> shift) & 0xFF);
        if (a - b > 2 || b - a > 2)
            return ::testing::AssertionFailure() << std::hex << "the wheel shows 0x" << shown << ", not 0x" << rgb;
    }
    return ::testing::AssertionSuccess();
}

// LedMode minus 16: the mode pictures' indices.
enum ModeIndex { Off = 0, Static = 1, Breathing = 2, Strobe = 3, Cycling = 4, Random = 5, Music = 6, Rainbow = 14 };

// The USB header page over the simulated header controllers, built as the
// main window builds it: driver detected and read, page made, channels
// refreshed, placed under the title bar, resized and shown.
class HeaderPage {
public:
    using Prepare = std::function<void(pagetest::PageRig&)>;

    explicit HeaderPage(const std::string& extraLines = "", const Prepare& prepare = nullptr, bool shippedTheme = false)
        : rig(pagetest::RigSpec("header-intel.profile", extraLines)) {
        if (prepare) prepare(rig);
        // The shipped theme after the rig, whose start installs the picture decoder.
        if (shippedTheme) shipped = std::make_unique<pagetest::ShippedTheme>();
        driver = TTalvUSBHeaderLedCtrl::GetInstance();
        EXPECT_TRUE(driver->Detect());
        driver->InitLedProperty();
        window = std::make_unique<QWidget>();
        window->resize(992, 720);
        page = new TTalvUsbHeaderPanel(window.get());
        page->RefreshDevices();
        page->move(0, 85);
        page->ResizeUI();
        window->show();
        testsupport::LogCapture().Clear();
    }
    ~HeaderPage() {
        window.reset();
        TTalvUSBHeaderLedCtrl::FreeInstance();
    }

    sim::HeaderLedController& Device(size_t index) {
        auto* device = rig.HidModel<sim::HeaderLedController>(index);
        EXPECT_NE(device, nullptr);
        return *device;
    }
    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }
    void ClickMode(int index) { Click(page->m_ModeItems[static_cast<size_t>(index)]); }
    void ClickChannel(int index) { Click(page->m_ChannelItems[static_cast<size_t>(index)]); }
    // The lines logged under a tag since the last Clear.
    static std::vector<std::string> Logged(const std::string& tag) {
        std::vector<std::string> texts;
        for (const auto& line : testsupport::LogCapture().Lines())
            if (line.tag == tag) texts.push_back(line.text);
        return texts;
    }

    pagetest::PageRig rig;
    std::unique_ptr<pagetest::ShippedTheme> shipped;
    TTalvUSBHeaderLedCtrl* driver = nullptr;
    std::unique_ptr<QWidget> window;
    TTalvUsbHeaderPanel* page = nullptr;
};

sim::HeaderLedSettings Settings(uint8_t mode, uint8_t red, uint8_t green, uint8_t blue, uint8_t speed,
                                uint8_t ledCount = 30, uint8_t swap = 0) {
    sim::HeaderLedSettings s;
    s.mode = mode;
    s.red = red;
    s.green = green;
    s.blue = blue;
    s.speed = speed;
    s.ledCount = ledCount;
    s.swap = swap;
    return s;
}

// Two controllers: the first breathing blue-ish with swap on, the second static orange.
void TwoStrips(pagetest::PageRig& rig) {
    rig.HidModel<sim::HeaderLedController>(0)->SetSettings(Settings(18, 0x10, 0x20, 0x30, 200, 30, 1));
    rig.HidModel<sim::HeaderLedController>(1)->SetSettings(Settings(17, 0xFF, 0x80, 0x00, 90, 60, 0));
}

TEST(UsbHeaderPage, ShowsOneButtonPerControllerAndTheFirstOnesState) {
    HeaderPage h("", TwoStrips);
    TTalvUsbHeaderPanel& page = *h.page;
    EXPECT_EQ(page.size(), QSize(945, 617)) << "the page takes the background's size";
    for (int i = 0; i < TTalvUsbHeaderPanel::kChannelButtons; ++i) {
        EXPECT_EQ(page.m_ChannelItems[static_cast<size_t>(i)]->isVisible(), i < 2) << i;
        EXPECT_EQ(page.m_ChannelItems[static_cast<size_t>(i)]->isEnabled(), i < 2) << i;
    }
    EXPECT_EQ(CodeOf(page.m_ChannelItems[0]->Shown()), "UsbHeader/0/Selected");
    EXPECT_EQ(CodeOf(page.m_ChannelItems[1]->Shown()), "UsbHeader/0/Normal");
    EXPECT_EQ(page.SelectedChannel(), 0);
    EXPECT_EQ(CodeOf(page.imgModeItem->Shown()), "ModeItemSel/2/Selected");
    for (int i = 0; i < TTalvUsbHeaderPanel::kModeCount; ++i)
        EXPECT_EQ(CodeOf(page.m_ModeItems[static_cast<size_t>(i)]->Shown()),
                  "ModeItem/" + std::to_string(i) + (i == Breathing ? "/Selected" : "/Normal"));
    EXPECT_EQ(page.editADSBLedNum->value(), 30);
    EXPECT_EQ(CodeOf(page.imgSwapOnOff->Shown()), "SwapOnOffButton/0/Selected");
    // A device speed of 200 shows inverted.
    EXPECT_EQ(page.trackSpeed->Position(), 55);
    EXPECT_TRUE(page.trackSpeed->isVisible());
    // The wheel shows red until the colour reload puts the channel's colour back.
    EXPECT_TRUE(WheelShows(page.ColorWheel(), 0xFF0000));
    h.rig.Pass(200);
    EXPECT_TRUE(WheelShows(page.ColorWheel(), 0x102030));
    // Showing the state changed nothing on the devices.
    h.rig.Pass(1000);
    EXPECT_EQ(h.Device(0).Settings(), Settings(18, 0x10, 0x20, 0x30, 200, 30, 1));
    EXPECT_EQ(h.Device(1).Settings(), Settings(17, 0xFF, 0x80, 0x00, 90, 60, 0));
}

TEST(UsbHeaderPage, OnlySevenControllersGetAButton) {
    std::string lines;
    for (int i = 3; i <= 8; ++i)
        lines += "hid = 26CE:01A4 usbheader leds=20 path=sim:hid#usbheader-" + std::to_string(i) + "\n";
    HeaderPage h(lines);
    ASSERT_EQ(h.driver->GetChannelCount(), 8);
    for (kit::TThemedImage* button : h.page->m_ChannelItems) EXPECT_TRUE(button->isVisible());
    // The last button reaches the seventh controller.
    h.ClickChannel(6);
    h.ClickMode(Rainbow);
    h.rig.Pass(200);
    EXPECT_EQ(h.Device(6).Settings().mode, 30);
    EXPECT_EQ(h.Device(7).Settings().mode, 17);
}

TEST(UsbHeaderPage, PickedModeReachesTheControllerAfter200Ms) {
    struct Case {
        int index;
        bool wheel;         // the wheel enabled
        bool bars;          // the colour bars enabled
        bool speed;         // the speed controls shown
        bool reloadsColor;  // the wheel takes the channel's colour again
    };
    const Case cases[] = {
        {Rainbow, false, false, true, false}, {Static, true, true, false, true}, {Cycling, false, true, true, true},
        {Music, true, true, false, true},     {Off, false, false, false, false}, {Strobe, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        HeaderPage h("", TwoStrips);
        h.rig.Pass(200);
        h.ClickMode(c.index);
        EXPECT_EQ(CodeOf(h.page->m_ModeItems[static_cast<size_t>(c.index)]->Shown()),
                  "ModeItem/" + std::to_string(c.index) + "/Selected");
        EXPECT_EQ(CodeOf(h.page->m_ModeItems[Breathing]->Shown()), "ModeItem/2/Normal");
        EXPECT_EQ(h.page->ColorWheel()->IsWheelEnabled(), c.wheel);
        EXPECT_EQ(h.page->ColorWheel()->AreBarsEnabled(), c.bars);
        EXPECT_EQ(h.page->trackSpeed->isVisible(), c.speed);
        EXPECT_EQ(h.page->lblSpeed->isVisible(), c.speed);
        EXPECT_EQ(h.page->Timer1.IsActive(), c.reloadsColor);
        h.rig.Pass(199);
        EXPECT_EQ(h.Device(0).Settings().mode, 18);
        EXPECT_EQ(CodeOf(h.page->imgModeItem->Shown()), "ModeItemSel/2/Selected");
        h.rig.Pass(1);
        EXPECT_EQ(h.Device(0).Settings().mode, 16 + c.index);
        EXPECT_EQ(CodeOf(h.page->imgModeItem->Shown()), "ModeItemSel/" + std::to_string(c.index) + "/Selected");
        EXPECT_EQ(h.Device(1).Settings().mode, 17) << "the other controller keeps its mode";
    }
}

TEST(UsbHeaderPage, ClickingTheSelectedModeOrChannelDoesNothing) {
    HeaderPage h("", TwoStrips);
    h.rig.Pass(200);
    testsupport::LogCapture().Clear();
    h.ClickMode(Breathing);
    h.ClickChannel(0);
    EXPECT_TRUE(testsupport::LogCapture().Lines().empty());
    EXPECT_FALSE(h.page->Timer1.IsActive());
    EXPECT_FALSE(h.page->Timer3.IsActive());
    // Proof that nothing is sent: the device changed behind the page stays so.
    h.Device(0).SetSettings(Settings(30, 1, 2, 3, 4, 30, 1));
    h.rig.Pass(1000);
    EXPECT_EQ(h.Device(0).Settings().mode, 30);
}

TEST(UsbHeaderPage, QuickClicksSendOneModeTheLastOne) {
    HeaderPage h("", TwoStrips);
    h.ClickMode(Strobe);
    h.rig.Pass(100);
    h.ClickMode(Rainbow);
    h.rig.Pass(99);
    EXPECT_EQ(h.Device(0).Settings().mode, 18);
    h.rig.Pass(1);
    EXPECT_EQ(h.Device(0).Settings().mode, 30);
    // One write only: a change behind the page is not overwritten later.
    h.Device(0).SetSettings(Settings(20, 1, 2, 3, 4, 30, 1));
    h.rig.Pass(1000);
    EXPECT_EQ(h.Device(0).Settings().mode, 20);
}

TEST(UsbHeaderPage, SpeedSliderWritesTheInvertedSpeed) {
    HeaderPage h("", TwoStrips);
    h.rig.Pass(200);
    const uint64_t before = h.rig.Clock().NowMs();
    h.page->trackSpeed->SetPosition(100);
    EXPECT_EQ(h.Device(0).Settings().speed, 155);
    EXPECT_EQ(h.rig.Clock().NowMs(), before + 200) << "each slider change waits 200 ms";
    EXPECT_EQ(HeaderPage::Logged("USB Write Speed"), std::vector<std::string>{"155"});

    // In Static the slider writes nothing (and still waits).
    h.ClickMode(Static);
    h.rig.Pass(200);
    const uint8_t speed = h.Device(0).Settings().speed;
    h.page->trackSpeed->SetPosition(10);
    EXPECT_EQ(h.Device(0).Settings().speed, speed);
}

TEST(UsbHeaderPage, WheelDragWritesAtMostEvery200MsAndEndsOnTheLastColour) {
    HeaderPage h("", TwoStrips);
    h.ClickMode(Static);
    h.rig.Pass(200);
    TColorWheelPanelv2* wheel = h.page->ColorWheel();
    std::vector<uint32_t> seen;
    int32_t colour = 0x000010;
    // A drag of 500 ms, a move every 20 ms, then the release.
    for (int step = 0; step < 25; ++step) {
        colour += 0x000100;
        wheel->OnColorChanging(colour);
        h.rig.Pass(20);
        const auto s = h.Device(0).Settings();
        const uint32_t shown = s.red << 16 | s.green << 8 | s.blue;
        if (seen.empty() || seen.back() != shown) seen.push_back(shown);
    }
    wheel->OnColorChanged(colour + 0x000100);
    h.rig.Pass(200);
    const auto s = h.Device(0).Settings();
    EXPECT_EQ(static_cast<int32_t>(s.red << 16 | s.green << 8 | s.blue), colour + 0x000100);
    // 500 ms of moves: writes at 200 and 400 ms after the first move.
    EXPECT_EQ(seen.size(), 3u) << "the starting colour and two writes";
    EXPECT_EQ(HeaderPage::Logged("USB Header Change Color").size(), 3u);
    EXPECT_EQ(HeaderPage::Logged("USB Header Change Color").back(),
              " RED: 0 GREEN: " + std::to_string(((colour + 0x100) >> 8) & 0xFF) + " BLUE: 16");
}

TEST(UsbHeaderPage, SwapToggleWritesOnThenOff) {
    HeaderPage h("", TwoStrips);
    h.ClickChannel(1);
    ASSERT_EQ(h.Device(1).Settings().swap, 0);
    h.Click(h.page->imgSwapOnOff);
    EXPECT_EQ(h.Device(1).Settings().swap, 1);
    EXPECT_EQ(CodeOf(h.page->imgSwapOnOff->Shown()), "SwapOnOffButton/0/Selected");
    h.Click(h.page->imgSwapOnOff);
    EXPECT_EQ(h.Device(1).Settings().swap, 0);
    EXPECT_EQ(CodeOf(h.page->imgSwapOnOff->Shown()), "SwapOnOffButton/0/Normal");
    EXPECT_EQ(HeaderPage::Logged("imgSwapOnOffClick"), (std::vector<std::string>{"Swap->1", "Swap->0"}));
    EXPECT_EQ(h.Device(0).Settings().swap, 1) << "the other controller keeps its swap";
}

TEST(UsbHeaderPage, LedCountButtonsWriteTheSelectedController) {
    HeaderPage h("", TwoStrips);
    h.page->editADSBLedNum->stepBy(1);
    EXPECT_EQ(h.Device(0).Settings().ledCount, 31);
    h.ClickChannel(1);
    EXPECT_EQ(h.page->editADSBLedNum->value(), 60);
    h.page->editADSBLedNum->stepBy(-2);
    EXPECT_EQ(h.Device(1).Settings().ledCount, 58);
    EXPECT_EQ(h.Device(0).Settings().ledCount, 31);
    // At the top of the range the buttons stop.
    h.page->editADSBLedNum->setValue(100);
    h.page->editADSBLedNum->stepBy(1);
    EXPECT_EQ(h.Device(1).Settings().ledCount, 100);
}

TEST(UsbHeaderPage, ShowingAChannelWritesNothingBack) {
    HeaderPage h("", TwoStrips);
    h.rig.Pass(200);
    // The count shown for channel 1 is not sent back, to it or to channel 0.
    h.Device(0).SetSettings(Settings(18, 0x10, 0x20, 0x30, 200, 44, 1));
    h.Device(1).SetSettings(Settings(17, 0xFF, 0x80, 0x00, 90, 45, 0));
    h.ClickChannel(1);
    h.rig.Pass(1000);
    EXPECT_EQ(h.Device(0).Settings().ledCount, 44);
    EXPECT_EQ(h.Device(1).Settings().ledCount, 45);
}

TEST(UsbHeaderPage, SwitchingChannelsResendsOnlyADifferentMode) {
    struct Case {
        uint8_t secondMode;
        bool resent;
    };
    for (const Case c : {Case{18, false}, Case{19, true}}) {
        SCOPED_TRACE(c.secondMode);
        HeaderPage h("", [&](pagetest::PageRig& rig) {
            TwoStrips(rig);
            // The same speed as the first: the slider does not move, so no speed is written either.
            rig.HidModel<sim::HeaderLedController>(1)->SetSettings(Settings(c.secondMode, 0x40, 0x50, 0x60, 200));
        });
        h.rig.Pass(200);
        // The device drifts behind the page; a mode sent puts it back.
        h.Device(1).SetSettings(Settings(30, 0x40, 0x50, 0x60, 200));
        h.ClickChannel(1);
        EXPECT_EQ(CodeOf(h.page->m_ChannelItems[1]->Shown()), "UsbHeader/0/Selected");
        EXPECT_EQ(CodeOf(h.page->m_ChannelItems[0]->Shown()), "UsbHeader/0/Normal");
        EXPECT_EQ(HeaderPage::Logged("USB Item Changed"), std::vector<std::string>{"0->1"});
        h.rig.Pass(200);
        EXPECT_EQ(h.Device(1).Settings().mode, c.resent ? c.secondMode : 30);
        // The wheel shows the new channel's colour.
        EXPECT_TRUE(WheelShows(h.page->ColorWheel(), 0x405060));
        EXPECT_EQ(h.Device(0).Settings().mode, 18);
    }
}

// A mode or colour picked, then the other controller clicked before the
// 200 ms timer: the pick reaches the controller it was made on, the other
// keeps what it had.
TEST(UsbHeaderPage, APickThenAnotherControllerWithinTheTimerStaysOnItsController) {
    struct Case {
        const char* name;
        // Makes the pick on controller 0; answers what that controller must hold.
        sim::HeaderLedSettings (*pick)(HeaderPage& h);
    };
    const Case cases[] = {
        {"mode",
         [](HeaderPage& h) {
             EXPECT_TRUE(quickclick::ClickWhereDrawn(h.page->m_ModeItems[Strobe]));
             return Settings(19, 0x10, 0x20, 0x30, 200, 30, 1);
         }},
        {"colour",
         [](HeaderPage& h) {
             // The ring's left end: hue 180 at the controller's saturation and lightness.
             EXPECT_TRUE(quickclick::ClickWhereDrawn(h.page->ColorWheel()->imgColorWheel, QPoint(10, 130)));
             const auto colour = static_cast<uint32_t>(h.page->ColorWheel()->Color());
             return Settings(18, static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                             static_cast<uint8_t>(colour), 200, 30, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderPage h("", TwoStrips);
        const sim::HeaderLedSettings first = h.Device(0).Settings(), second = h.Device(1).Settings();
        const sim::HeaderLedSettings expected = c.pick(h);
        ASSERT_NE(expected, first) << "the pick changes the controller";
        ASSERT_TRUE(quickclick::ClickWhereDrawn(h.page->m_ChannelItems[1]));
        h.rig.Pass(1000);
        EXPECT_EQ(h.Device(0).Settings(), expected);
        EXPECT_EQ(h.Device(1).Settings(), second);
        // The page shows the controller clicked last.
        EXPECT_EQ(h.page->SelectedChannel(), 1);
        EXPECT_EQ(h.page->Mode(), second.mode);
        EXPECT_TRUE(WheelShows(h.page->ColorWheel(), second.red << 16 | second.green << 8 | second.blue));
    }
}

// A colour picked and the other controller clicked within the timers, in
// either order: the colour lands on the controller it was picked for, the
// other keeps its own, and the wheel ends on the colour of the one clicked last.
TEST(UsbHeaderPage, AColourAndAnotherControllerInEitherOrderLandWhereTheyWereMade) {
    const auto colourOf = [](const sim::HeaderLedSettings& s) {
        return static_cast<uint32_t>(s.red << 16 | s.green << 8 | s.blue);
    };
    for (const quickclick::PickOrder& order : quickclick::kPickOrders) {
        SCOPED_TRACE(order.name);
        HeaderPage h("", TwoStrips);
        h.rig.Pass(200);
        const uint32_t first = colourOf(h.Device(0).Settings()), second = colourOf(h.Device(1).Settings());
        uint32_t picked = 0;
        quickclick::Perform(
            order,
            [&] {
                ASSERT_TRUE(quickclick::PickOnWheel(h.page->ColorWheel()->imgColorWheel));
                picked = static_cast<uint32_t>(h.page->ColorWheel()->Color()) & 0xFFFFFF;
            },
            [&] { ASSERT_TRUE(quickclick::ClickWhereDrawn(h.page->m_ChannelItems[1])); },
            [&](uint64_t ms) { h.rig.Pass(ms); });
        h.rig.Pass(1000);
        ASSERT_NE(picked, first);
        ASSERT_NE(picked, second);
        EXPECT_EQ(colourOf(h.Device(0).Settings()), order.pickFirst ? picked : first);
        EXPECT_EQ(colourOf(h.Device(1).Settings()), order.pickFirst ? second : picked);
        EXPECT_TRUE(WheelShows(h.page->ColorWheel(), order.pickFirst ? second : picked));
    }
}

TEST(UsbHeaderPage, ModeOutsideTheListShowsTheNearestPictureAndSendsNothing) {
    struct Case {
        uint8_t mode;  // as the controller reports it
        int shown;
    };
    for (const Case c : {Case{40, Rainbow}, Case{200, Rainbow}}) {
        SCOPED_TRACE(int(c.mode));
        HeaderPage h("", [&](pagetest::PageRig& rig) {
            rig.HidModel<sim::HeaderLedController>(0)->SetSettings(Settings(c.mode, 1, 2, 3, 77));
        });
        ASSERT_EQ(h.driver->GetMode(0), c.mode);
        EXPECT_EQ(CodeOf(h.page->imgModeItem->Shown()), "ModeItemSel/" + std::to_string(c.shown) + "/Selected");
        EXPECT_EQ(CodeOf(h.page->m_ModeItems[static_cast<size_t>(c.shown)]->Shown()),
                  "ModeItem/" + std::to_string(c.shown) + "/Selected");
        h.rig.Pass(1000);
        EXPECT_EQ(h.Device(0).Settings(), Settings(c.mode, 1, 2, 3, 77));
        // Its picture is still a choice: picking it sends it.
        h.ClickMode(c.shown);
        h.rig.Pass(200);
        EXPECT_EQ(h.Device(0).Settings().mode, 16 + c.shown);
    }
}

TEST(UsbHeaderPage, SilentControllerShowsOffAndSendsNothing) {
    HeaderPage h("", [](pagetest::PageRig& rig) {
        rig.HidDevice(0)->AddFault(sim::MakeHidFault(sim::HidFaultKind::NoAnswer, sim::Direction::Read));
    });
    EXPECT_EQ(CodeOf(h.page->imgModeItem->Shown()), "ModeItemSel/0/Selected");
    h.rig.Pass(1000);
    EXPECT_EQ(h.Device(0).Settings(), sim::HeaderLedSettings{});
}

TEST(UsbHeaderPage, ScreenshotOnTheShippedTheme) {
    HeaderPage h("", TwoStrips, true);
    h.rig.Pass(200);
    EXPECT_EQ(h.page->size(), QSize(945, 617)) << "the shipped background sizes the page";
    pagetest::PageRig::Screenshot(h.page, "usbheaderpage.png");
}

}  // namespace
