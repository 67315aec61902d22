// The components page over the simulated machine: what the component devices
// and the settings file show after the user's clicks, picks, drags and speed
// changes, with virtual time running the page's timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "Pagerig.h"
#include "Quickclick.h"
#include "core/Config.h"
#include "devices/outside/Haldriver.h"
#include "devices/sync/Comphub.h"
#include "sim/outside/Halservers.h"
#include "sim/vendorlibs/Vendorcontrol.h"
#include "ui/pages/Colorwheelpanel.h"
#include "ui/pages/Componentpanel.h"

namespace {

using uitest::CodeOf;

constexpr const char* kGalax = "MsIo32_Galax.dll";
constexpr const char* kPhison = "Phison.dll";

// The record the settings file holds now, read as a new process would.
_COMPONENT_CONF SavedRecord(uint8_t channel, uint8_t type) {
    TConfig fresh;
    auto records = fresh.GetComponentConfigs(channel, type);
    auto found = records.find(channel);
    return found != records.end() && found->second != nullptr ? *found->second : _COMPONENT_CONF{};
}

std::string Picture(const kit::TThemedImage* image) { return CodeOf(image->Shown()); }

// The wheel holds a colour as hue, saturation and lightness: shown again, a
// byte of it may move by a little.
testing::AssertionResult Near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int diff = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
        if (diff < -3 || diff > 3) return testing::AssertionFailure() << std::hex << "0x" << a << " is not 0x" << b;
    }
    return testing::AssertionSuccess();
}

std::vector<std::string> Captions(const kit::TKitComboBox* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->itemText(i).toStdString());
    return out;
}

class ComponentPageTest : public ::testing::Test {
protected:
    // `edit` changes the shipped settings text before anything reads it.
    void Build(const pagetest::RigSpec& spec, const std::function<void(std::string&)>& edit = nullptr) {
        rig = std::make_unique<pagetest::PageRig>(spec);
        // The shipped pictures decode once the rig has the program's picture decoder in place.
        if (shippedTheme) shipped = std::make_unique<pagetest::ShippedTheme>();
        if (edit) {
            std::string text = rig->SettingsText();
            edit(text);
            ASSERT_TRUE(testsupport::WriteFile(rig->SettingsPath(), text));
        }
        // The page is built whether or not a component was found.
        static_cast<void>(TCOMPLedCtrl::GetInstance()->Init());
        window = std::make_unique<QWidget>();
        page = new TComponentPanel(window.get());
        window->resize(page->size());
        window->show();
    }
    void BuildComponents() { Build(pagetest::RigSpec("gen1-components.profile")); }

    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5)); }
    // A pick in the style list as the user makes it.
    void Pick(int position) {
        page->cmbStyle->setCurrentIndex(position);
        page->cmbStyle->activated(position);
    }
    // A channel click and the 200 ms until the page shows it.
    void ShowChannel(int channel) {
        Click(page->ChannelItem(channel));
        rig->Pass(200);
    }
    QWidget* Wheel() { return page->ColorWheel()->imgColorWheel; }
    void WheelPress(QPoint at) { QTest::mousePress(Wheel(), Qt::LeftButton, {}, at); }
    void WheelMove(QPoint at) {
        QMouseEvent event(QEvent::MouseMove, at, Wheel()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(Wheel(), &event);
    }
    void WheelRelease(QPoint at) { QTest::mouseRelease(Wheel(), Qt::LeftButton, {}, at); }
    sim::VendorDevice Shown(const char* library) { return rig->Vendor(library)->Devices()[0]; }
    size_t Calls(const char* library, const std::string& entry) {
        size_t n = 0;
        for (const sim::VendorCall& call : rig->Vendor(library)->Journal()) n += call.entry == entry;
        return n;
    }

    void TearDown() override {
        window.reset();
        shipped.reset();
        rig.reset();
    }

    bool shippedTheme = false;
    std::unique_ptr<pagetest::PageRig> rig;
    std::unique_ptr<pagetest::ShippedTheme> shipped;
    std::unique_ptr<QWidget> window;
    TComponentPanel* page = nullptr;
};

TEST_F(ComponentPageTest, ShowsTheFirstComponentWithItsBrandsList) {
    BuildComponents();
    EXPECT_EQ(page->SelectedChannel(), CompDram);
    EXPECT_EQ(Picture(page->ImgDramItem), "CompChannelItem/0/Selected");
    // The hub never enables headset, mouse or keyboard; the USB item only keeps its picture.
    struct Item {
        int channel;
        std::string picture;
        bool clickable;
    };
    const Item items[] = {
        {CompHeadset, "CompChannelItem/1/Unsupport", false}, {CompMouse, "CompChannelItem/2/Unsupport", false},
        {CompKeyboard, "CompChannelItem/3/Unsupport", false}, {CompVGA, "CompChannelItem/4/Normal", true},
        {CompSSD, "CompChannelItem/5/Normal", true},          {CompUSB, "CompChannelItem/6/Normal", false},
        {CompExtHdd, "CompChannelItem/7/Normal", true},       {CompMousePad, "CompChannelItem/8/Normal", true},
    };
    for (const Item& item : items) {
        EXPECT_EQ(Picture(page->ChannelItem(item.channel)), item.picture) << item.channel;
        EXPECT_EQ(page->IsChannelClickable(item.channel), item.clickable) << item.channel;
    }
    // The USB item does nothing here (the USB controllers have their own page): it is not shown.
    EXPECT_FALSE(page->ChannelItem(CompUSB)->isVisible());
    EXPECT_FALSE(page->ChannelItem(CompUSB)->OnClick.IsBound());
    // Galax memory, stored Static in red: the colour controls, no switch, no speed.
    EXPECT_EQ(Captions(page->cmbStyle).size(), 12u);
    EXPECT_EQ(page->cmbStyle->currentText().toStdString(), "  Static");
    EXPECT_EQ(page->Colour(), 0xFF0000u);
    EXPECT_EQ(page->ColorWheel()->Color(), 0xFF0000);
    EXPECT_EQ(Picture(page->imgOnOff), "OnOffButton/0/Normal");
    EXPECT_FALSE(page->imgSwitchOnOff->isVisible());
    EXPECT_FALSE(page->trackSpeed->isVisible());
    EXPECT_TRUE(page->cmbStyle->isVisible());
    EXPECT_EQ(page->trackSpeed->Min(), 0);
    EXPECT_EQ(page->trackSpeed->Max(), 5);
}

TEST_F(ComponentPageTest, StoredStaticAtTheListsEndShowsTheColourControls) {
    // Kingston memory stored in "Static", its driver's mode 9, the list's last entry.
    Build(pagetest::RigSpec("gen1-intel.profile", "smbus.slave = 0x4E kingston"), [](std::string& text) {
        const std::string from = "<COMPONENT Channel=\"0\" Type=\"3\" Mode=\"2\"";
        text.replace(text.find(from), from.size(), "<COMPONENT Channel=\"0\" Type=\"3\" Mode=\"9\"");
    });
    EXPECT_EQ(Picture(page->ImgDramItem), "CompChannelItem/0/Selected");
    EXPECT_EQ(page->cmbStyle->currentIndex(), 7);
    EXPECT_EQ(page->cmbStyle->currentText().toStdString(), "  Static");
    EXPECT_FALSE(page->imgSwitchOnOff->isVisible());
    EXPECT_FALSE(page->trackSpeed->isVisible());
    EXPECT_EQ(Picture(page->imgOnOff), "OnOffButton/0/Normal");
    EXPECT_EQ(page->ColorWheel()->Color(), 0xFF0000);
    EXPECT_NE(Picture(page->ColorWheel()->imgColorWheel), "ColorWheelPanel/0/Disabled");
    // The first entry is the driver's mode 2, and "Static" sends 9 again.
    Pick(0);
    rig->Pass(200);
    EXPECT_EQ(SavedRecord(CompDram, comptype::Kingston).Mode, 2);
    Pick(7);
    rig->Pass(200);
    EXPECT_EQ(SavedRecord(CompDram, comptype::Kingston).Mode, 9);
}

TEST_F(ComponentPageTest, EveryPickAppliesTwoHundredMillisecondsLater) {
    BuildComponents();
    rig->Vendor(kGalax)->ClearJournal();
    // The first pick after start counts like any other.
    Pick(1);
    rig->Pass(199);
    EXPECT_EQ(Calls(kGalax, "SetGalaxEffect"), 0u);
    rig->Pass(1);
    EXPECT_EQ(Shown(kGalax).effect, "galax 2");
    EXPECT_EQ(SavedRecord(CompDram, comptype::Galax).Mode, 2);
    EXPECT_NE(testsupport::LogCapture().Text().find("0x02"), std::string::npos);
    // A pick at the same position on another channel's list changes that channel too.
    ShowChannel(CompSSD);
    EXPECT_EQ(page->cmbStyle->currentText().toStdString(), "  Breathing");
    Pick(1);
    rig->Pass(200);
    EXPECT_EQ(Shown(kPhison).effect, "default");
    EXPECT_EQ(SavedRecord(CompSSD, comptype::Phison).Mode, 2);
    // Picks within the interval end in one write of the last one.
    ShowChannel(CompDram);
    rig->Vendor(kGalax)->ClearJournal();
    Pick(3);
    rig->Pass(50);
    Pick(4);
    rig->Pass(150);
    EXPECT_EQ(Calls(kGalax, "SetGalaxEffect"), 1u);
    EXPECT_EQ(Shown(kGalax).effect, "galax 5");
    EXPECT_EQ(SavedRecord(CompDram, comptype::Galax).Mode, 5);
}

TEST_F(ComponentPageTest, SwitchingOffKeepsTheStoredModeAndOnReappliesIt) {
    BuildComponents();
    Pick(2);  // Galax "Flash", mode 3
    rig->Pass(200);
    Click(page->imgOnOff);
    // At once, without a timer.
    EXPECT_EQ(Shown(kGalax).effect, "galax 0");
    EXPECT_FALSE(page->IsOn());
    EXPECT_EQ(Picture(page->imgOnOff), "OnOffButton/0/Selected");
    EXPECT_FALSE(page->cmbStyle->isVisible());
    EXPECT_FALSE(page->ColorWheel()->PanelEnabled());
    _COMPONENT_CONF saved = SavedRecord(CompDram, comptype::Galax);
    EXPECT_EQ(saved.Off, 1);
    EXPECT_EQ(saved.Mode, 3);

    Click(page->imgOnOff);
    EXPECT_EQ(Shown(kGalax).effect, "galax 3");
    EXPECT_TRUE(page->IsOn());
    EXPECT_EQ(page->cmbStyle->currentText().toStdString(), "  Flash");
    saved = SavedRecord(CompDram, comptype::Galax);
    EXPECT_EQ(saved.Off, 0);
    EXPECT_EQ(saved.Mode, 3);
}

TEST_F(ComponentPageTest, ChannelClicksShowTheLastChannelTwoHundredMillisecondsLater) {
    BuildComponents();
    // The highlighted item itself: only its picture.
    Click(page->ImgDramItem);
    rig->Pass(300);
    EXPECT_EQ(page->SelectedChannel(), CompDram);
    Click(page->ImgSSDItem);
    EXPECT_EQ(Picture(page->ImgSSDItem), "CompChannelItem/5/Selected");
    EXPECT_EQ(Picture(page->ImgDramItem), "CompChannelItem/0/Normal");
    EXPECT_EQ(Picture(page->ImgHeadsetItem), "CompChannelItem/1/Unsupport");
    rig->Pass(100);
    Click(page->ImgExtHDDItem);
    EXPECT_EQ(page->SelectedChannel(), CompDram);
    rig->Pass(100);
    EXPECT_EQ(page->SelectedChannel(), CompExtHdd);
    EXPECT_EQ(Captions(page->cmbStyle).front(), "  Static");
    EXPECT_EQ(Captions(page->cmbStyle).back(), "  Starry Night");
    EXPECT_EQ(Picture(page->ImgSSDItem), "CompChannelItem/5/Normal");
    // Unsupported items do not answer.
    Click(page->ImgHeadsetItem);
    rig->Pass(200);
    EXPECT_EQ(page->SelectedChannel(), CompExtHdd);
}

// A colour picked and another channel clicked within the timers, in either
// order: the colour goes to the item that was highlighted when it was picked,
// the other keeps its own, in the device and in the settings file, and the
// page ends on the colour of the item clicked last.
TEST_F(ComponentPageTest, AColourAndAnotherChannelInEitherOrderGoToTheItemHighlighted) {
    constexpr uint32_t kPad = 0x802010, kDrive = 0x208010;
    // What a drive or pad shows on its first LED, and what the settings file keeps for it in Static.
    const auto shown = [this](const char* kind) {
        const uint32_t bgr = rig->Hal().Find(kind)->Device(0).Shown().colours.at(0);
        return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
    };
    const auto saved = [](uint8_t channel) {
        const _COMPONENT_MODE stat = SavedRecord(channel, comptype::Ene).Modes.at(1);
        return static_cast<uint32_t>(stat.Red << 16 | stat.Green << 8 | stat.Blue);
    };
    for (const quickclick::PickOrder& order : quickclick::kPickOrders) {
        SCOPED_TRACE(order.name);
        BuildComponents();
        TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
        // The drive's and the pad's servers, reached as the main window's start reaches them.
        EneExtHDD::GetInstance()->Init();
        EneMousePad::GetInstance()->Init();
        for (const auto& [channel, colour] : {std::pair{CompMousePad, kPad}, std::pair{CompExtHdd, kDrive}}) {
            hub->SetMode(channel, 1);  // Static
            hub->SetColorAndSpeed(channel, 0, colour);
        }
        ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ImgMousePadItem));
        rig->Pass(1000);
        ASSERT_EQ(shown("mousepad"), kPad);
        ASSERT_EQ(shown("exthdd"), kDrive);
        uint32_t picked = 0;
        quickclick::Perform(
            order,
            [&] {
                ASSERT_TRUE(quickclick::PickOnWheel(Wheel()));
                picked = static_cast<uint32_t>(page->ColorWheel()->Color()) & 0xFFFFFF;
            },
            [&] {
                ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ImgExtHDDItem));
                EXPECT_EQ(Picture(page->ImgExtHDDItem), "CompChannelItem/7/Selected");
            },
            [&](uint64_t ms) { rig->Pass(ms); });
        rig->Pass(1000);
        ASSERT_FALSE(Near(picked, kPad));
        ASSERT_FALSE(Near(picked, kDrive));
        EXPECT_EQ(page->SelectedChannel(), CompExtHdd);
        EXPECT_TRUE(Near(shown("mousepad"), order.pickFirst ? picked : kPad));
        EXPECT_TRUE(Near(shown("exthdd"), order.pickFirst ? kDrive : picked));
        EXPECT_TRUE(Near(saved(CompMousePad), order.pickFirst ? picked : kPad));
        EXPECT_TRUE(Near(saved(CompExtHdd), order.pickFirst ? kDrive : picked));
        EXPECT_TRUE(Near(page->Colour(), order.pickFirst ? kDrive : picked));
        EXPECT_TRUE(Near(static_cast<uint32_t>(page->ColorWheel()->Color()), page->Colour()));
        TearDown();
    }
}

// An effect picked and another channel clicked within the timers, in either
// order: the effect goes to the item highlighted when it was picked, in the
// device and in the settings file; the other keeps its own.
TEST_F(ComponentPageTest, AnEffectAndAnotherChannelInEitherOrderGoToTheItemHighlighted) {
    constexpr int kStatic = 1, kFlashing = 3;
    for (const quickclick::PickOrder& order : quickclick::kPickOrders) {
        SCOPED_TRACE(order.name);
        BuildComponents();
        TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
        EneExtHDD::GetInstance()->Init();
        EneMousePad::GetInstance()->Init();
        for (uint8_t channel : {CompMousePad, CompExtHdd}) hub->SetMode(channel, kStatic);
        ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ImgMousePadItem));
        rig->Pass(1000);
        ASSERT_EQ(page->cmbStyle->currentData().toInt(), kStatic);
        quickclick::Perform(
            order, [&] { Pick(page->cmbStyle->findData(kFlashing)); },
            [&] { ASSERT_TRUE(quickclick::ClickWhereDrawn(page->ImgExtHDDItem)); },
            [&](uint64_t ms) { rig->Pass(ms); });
        rig->Pass(1000);
        const uint8_t picked = order.pickFirst ? CompMousePad : CompExtHdd;
        const uint8_t other = order.pickFirst ? CompExtHdd : CompMousePad;
        EXPECT_EQ(rig->Hal().Find(picked == CompMousePad ? "mousepad" : "exthdd")->Device(0).Shown().code,
                  static_cast<uint32_t>(kFlashing));
        EXPECT_EQ(rig->Hal().Find(other == CompMousePad ? "mousepad" : "exthdd")->Device(0).Shown().code,
                  static_cast<uint32_t>(kStatic));
        EXPECT_EQ(SavedRecord(picked, comptype::Ene).Mode, kFlashing);
        EXPECT_EQ(SavedRecord(other, comptype::Ene).Mode, kStatic);
        EXPECT_EQ(page->SelectedChannel(), CompExtHdd);
        EXPECT_EQ(page->cmbStyle->currentData().toInt(), order.pickFirst ? kStatic : kFlashing);
        TearDown();
    }
}

TEST_F(ComponentPageTest, ColourDragWritesOnceEveryHundredMilliseconds) {
    BuildComponents();
    rig->Vendor(kGalax)->ClearJournal();
    WheelPress(QPoint(245, 130));
    int writes = 0;
    uint32_t lastColour = 0;
    for (int step = 0; step < 100; ++step) {
        // Round the ring: a new colour on every move.
        const double a = step * 0.03;
        WheelMove(QPoint(130 + static_cast<int>(115 * std::cos(a)), 130 - static_cast<int>(115 * std::sin(a))));
        const size_t before = Calls(kGalax, "SetGalaxEffect");
        rig->Pass(10);
        if (Calls(kGalax, "SetGalaxEffect") > before) {
            ++writes;
            // Each write carries the colour of the moment it is made.
            EXPECT_EQ(Shown(kGalax).colour, page->Colour());
            lastColour = page->Colour();
        }
    }
    EXPECT_EQ(writes, 10);
    const _COMPONENT_CONF saved = SavedRecord(CompDram, comptype::Galax);
    const _COMPONENT_MODE& stat = saved.Modes.at(1);
    EXPECT_EQ(static_cast<uint32_t>(stat.Red << 16 | stat.Green << 8 | stat.Blue), lastColour);
    EXPECT_NE(lastColour, 0xFF0000u);
}

TEST_F(ComponentPageTest, PhisonSpeedBarSendsTheInvertedSpeed) {
    BuildComponents();
    ShowChannel(CompSSD);
    // Stored Breathing at speed 2: the bar shows it at 5 - 2.
    EXPECT_TRUE(page->trackSpeed->isVisible());
    EXPECT_EQ(page->trackSpeed->Position(), 3);
    EXPECT_EQ(page->Speed(), 2);
    rig->Vendor(kPhison)->ClearJournal();
    page->trackSpeed->SetPosition(5);
    rig->Pass(99);
    EXPECT_TRUE(rig->Vendor(kPhison)->Journal().empty());
    rig->Pass(1);
    EXPECT_EQ(Shown(kPhison).effect, "breathing");
    EXPECT_EQ(Shown(kPhison).values, (std::vector<int64_t>{1}));  // the fastest level
    EXPECT_EQ(Shown(kPhison).colour, 0xFF0000u);
    EXPECT_EQ(SavedRecord(CompSSD, comptype::Phison).Modes.at(1).Speed, 0);

    // Another channel: the bar stays and nothing is sent.
    rig->Vendor(kPhison)->ClearJournal();
    rig->Vendor(kGalax)->ClearJournal();
    ShowChannel(CompDram);
    EXPECT_EQ(page->trackSpeed->Position(), 5);
    EXPECT_FALSE(page->trackSpeed->isVisible());
    EXPECT_TRUE(rig->Vendor(kPhison)->Journal().empty());
    EXPECT_TRUE(rig->Vendor(kGalax)->Journal().empty());
    // A colour on a channel without the bar keeps that channel's own speed.
    WheelPress(QPoint(130, 20));
    WheelRelease(QPoint(130, 20));
    rig->Pass(100);
    const _COMPONENT_CONF galax = SavedRecord(CompDram, comptype::Galax);
    EXPECT_EQ(galax.Modes.at(1).Speed, 2);
    EXPECT_NE(galax.Modes.at(1).Red << 16 | galax.Modes.at(1).Green << 8 | galax.Modes.at(1).Blue, 0xFF0000);
}

TEST_F(ComponentPageTest, PhisonStaticHidesTheBarAndDefaultDisablesTheWheel) {
    BuildComponents();
    ShowChannel(CompSSD);
    struct Case {
        int position;
        bool bar, wheel;
    };
    const Case cases[] = {{2, false, true}, {1, true, false}, {0, true, true}, {5, true, false}};
    for (const Case& c : cases) {
        Pick(c.position);
        rig->Pass(200);
        EXPECT_EQ(page->trackSpeed->isVisible(), c.bar) << c.position;
        EXPECT_EQ(Picture(page->ColorWheel()->imgColorWheel) == "ColorWheelPanel/0/Disabled", !c.wheel)
            << c.position;
    }
}

TEST_F(ComponentPageTest, ASpeedChangeOnAnEntryWithoutColourKeepsTheStoredColour) {
    // The SSD stored in "Default": speed bar, no colour.
    Build(pagetest::RigSpec("gen1-components.profile"), [](std::string& text) {
        const std::string from = "<COMPONENT Channel=\"5\" Type=\"2\" Mode=\"1\"";
        text.replace(text.find(from), from.size(), "<COMPONENT Channel=\"5\" Type=\"2\" Mode=\"2\"");
    });
    // A colour on the memory first, so the page's last picked colour is not the SSD's.
    WheelPress(QPoint(130, 20));
    WheelRelease(QPoint(130, 20));
    rig->Pass(100);
    ASSERT_NE(page->Colour(), 0xFF0000u);
    ShowChannel(CompSSD);
    EXPECT_EQ(page->cmbStyle->currentText().toStdString(), "  Default");
    page->trackSpeed->SetPosition(1);
    rig->Pass(100);
    const _COMPONENT_MODE def = SavedRecord(CompSSD, comptype::Phison).Modes.at(2);
    EXPECT_EQ(def.Speed, 4);
    EXPECT_EQ(def.Red << 16 | def.Green << 8 | def.Blue, 0xFF0000);
    EXPECT_EQ(Shown(kPhison).effect, "default");
}

TEST_F(ComponentPageTest, VgaItemBelongsToTheGraphicsPageWhenAnLedCardExists) {
    Build(pagetest::RigSpec("gen1-components.profile",
                            "vga = gpu0 pci=0b:00.0 device=0x73BF subsystem=0x1849:0x5042 od=8 mcu=nu121 "
                            "active=0x01C9"));
    ASSERT_TRUE(TCOMPLedCtrl::GetInstance()->IsEnabled(CompVGA));
    EXPECT_EQ(Picture(page->ImgVGAItem), "CompChannelItem/4/Unsupport");
    EXPECT_FALSE(page->IsChannelClickable(CompVGA));
    Click(page->ImgVGAItem);
    rig->Pass(200);
    EXPECT_EQ(page->SelectedChannel(), CompDram);
}

TEST_F(ComponentPageTest, ColourSwitchDecidesBetweenOwnAndPickedColours) {
    Build(pagetest::RigSpec("gen1-intel.profile", "smbus.slave = 0x4E kingston"));
    // Kingston "Running" (mode 2) is a switch entry; the switch starts off.
    EXPECT_EQ(page->cmbStyle->currentText().toStdString(), "  Running");
    EXPECT_TRUE(page->imgSwitchOnOff->isVisible());
    EXPECT_EQ(Picture(page->imgSwitchOnOff), "ColorSwitchButton/0/Normal");
    EXPECT_EQ(Picture(page->ColorWheel()->imgColorWheel), "ColorWheelPanel/0/Disabled");
    Click(page->imgSwitchOnOff);
    EXPECT_TRUE(TCOMPLedCtrl::GetInstance()->GetColorSwitch());
    EXPECT_EQ(Picture(page->imgSwitchOnOff), "ColorSwitchButton/0/Selected");
    EXPECT_NE(Picture(page->ColorWheel()->imgColorWheel), "ColorWheelPanel/0/Disabled");
    // The static entry hides the switch; the switch stays on for the hub.
    Pick(7);
    rig->Pass(200);
    EXPECT_FALSE(page->imgSwitchOnOff->isVisible());
    Pick(0);
    rig->Pass(200);
    EXPECT_TRUE(page->imgSwitchOnOff->isVisible());
    EXPECT_EQ(Picture(page->imgSwitchOnOff), "ColorSwitchButton/0/Selected");
    Click(page->imgSwitchOnOff);
    EXPECT_FALSE(TCOMPLedCtrl::GetInstance()->GetColorSwitch());
    EXPECT_EQ(Picture(page->ColorWheel()->imgColorWheel), "ColorWheelPanel/0/Disabled");
}

TEST_F(ComponentPageTest, KingstonStoredModeOneShowsTheFirstEntry) {
    Build(pagetest::RigSpec("gen1-intel.profile", "smbus.slave = 0x4E kingston"), [](std::string& text) {
        const std::string from = "<COMPONENT Channel=\"0\" Type=\"3\" Mode=\"2\"";
        text.replace(text.find(from), from.size(), "<COMPONENT Channel=\"0\" Type=\"3\" Mode=\"1\"");
    });
    EXPECT_EQ(page->cmbStyle->currentIndex(), 0);
    EXPECT_EQ(page->cmbStyle->currentText().toStdString(), "  Running");
    EXPECT_EQ(page->CurrentMode(), 1);
}

TEST_F(ComponentPageTest, HotPluggedChannelComesAndGoes) {
    BuildComponents();
    page->SetChannelSupport(false, CompExtHdd);
    EXPECT_EQ(Picture(page->ImgExtHDDItem), "CompChannelItem/7/Unsupport");
    EXPECT_FALSE(page->IsChannelClickable(CompExtHdd));
    Click(page->ImgExtHDDItem);
    rig->Pass(200);
    EXPECT_EQ(page->SelectedChannel(), CompDram);

    page->SetChannelSupport(true, CompExtHdd);
    EXPECT_EQ(Picture(page->ImgExtHDDItem), "CompChannelItem/7/Selected");
    rig->Pass(200);
    EXPECT_EQ(page->SelectedChannel(), CompExtHdd);
    EXPECT_EQ(Captions(page->cmbStyle).size(), 13u);

    // Refreshing the shown channel reads the hub's state again.
    TCOMPLedCtrl::GetInstance()->SetMode(CompExtHdd, 11);
    page->RefreshChannel(CompExtHdd);
    EXPECT_EQ(page->CurrentMode(), 1);
    rig->Pass(200);
    EXPECT_EQ(page->CurrentMode(), 11);
    EXPECT_EQ(page->cmbStyle->currentText().toStdString(), "  Wave");
}

TEST_F(ComponentPageTest, WithoutComponentsNothingIsAskedOrSent) {
    Build(pagetest::RigSpec("gen1-intel.profile"));
    EXPECT_EQ(page->SelectedChannel(), TComponentPanel::kNoChannel);
    for (int channel = 0; channel < TComponentPanel::kItemCount; ++channel)
        EXPECT_FALSE(page->IsChannelClickable(channel)) << channel;
    EXPECT_EQ(page->cmbStyle->count(), 0);
    const std::string before = rig->SettingsText();
    Click(page->imgOnOff);
    Click(page->imgSwitchOnOff);
    rig->Pass(500);
    EXPECT_FALSE(TCOMPLedCtrl::GetInstance()->GetColorSwitch());
    EXPECT_EQ(rig->SettingsText(), before);
}

TEST_F(ComponentPageTest, ReleasingThePageEndsTheHubsLife) {
    BuildComponents();
    testsupport::LogCapture().Clear();
    window.reset();
    EXPECT_NE(testsupport::LogCapture().Text().find("~TCOMPLedCtrl"), std::string::npos);
    // The records stay as the user left them.
    EXPECT_EQ(SavedRecord(CompDram, comptype::Galax).Mode, 1);
}

TEST_F(ComponentPageTest, ScreenshotOnTheShippedTheme) {
    shippedTheme = true;
    BuildComponents();
    ShowChannel(CompSSD);
    pagetest::PageRig::Screenshot(page, "componentpanel.png");
    EXPECT_EQ(page->imgBackgroung->Shown().component, "MainPanel");
}

}  // namespace
