/*
 * Exercises the mini-PC LED page TTalvCompactaPanel against simulated USB HID controllers driven
 * through a PageRig. Each test calls MakeMachine first to build the rig and register the scripted
 * audio meter, may preset device settings with Preset, then calls MakePage, which has the
 * controller singleton detect the devices before the page is created. Time only moves when a test
 * calls rig->Pass, so the page's timer-driven writes land there. They are checked through the
 * simulated devices' settings, their drained output reports and the captured log. TearDown undoes
 * setup in reverse: page, owner widget, controller singleton, audio meter, then the rig.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "Pagerig.h"
#include "Quickclick.h"
#include "core/Config.h"
#include "devices/usb/Compactaledctrl.h"
#include "sim/Audiometer.h"
#include "sim/usb/Compactacontroller.h"
#include "ui/pages/Talvcompactapanel.h"

namespace {

using uitest::CodeOf;

// The wheel shows a colour through hue, saturation and lightness, so each
// byte it gives back may be off by a little.
testing::AssertionResult WheelShows(const TColorWheelPanelv2* wheel, int32_t rgb) {
    const int32_t shown = wheel->Color();
    // Each of the three bytes (red at shift 16, green at 8, blue at 0) must be within 3 of the
    // expected one: 0x425363 passes for 0x405060 with differences 2, 3 and 3, while 0x405464 fails
    // on green with a difference of 4. The message gives the whole values, not the byte that
    // failed.
    for (int shift : {16, 8, 0}) {
        const int diff = ((shown >> shift) & 0xFF) - ((rgb >> shift) & 0xFF);
        if (diff < -3 || diff > 3)
            return testing::AssertionFailure() << std::hex << "wheel shows 0x" << shown << ", not 0x" << rgb;
    }
    return testing::AssertionSuccess();
}

// Further mini-PC controller devices beside the profile's one.
std::string MoreDevices(int count) {
    // Numbering starts at 1, so MoreDevices(2) yields the paths compacta-1 and compacta-2. A count
    // of 0 or less yields an empty string, which leaves only the profile's own device.
    std::string lines;
    for (int i = 1; i <= count; ++i)
        lines += "hid = 26CE:01A6 compacta path=sim:hid#compacta-" + std::to_string(i) + "\n";
    return lines;
}

class CompactaPageTest : public ::testing::Test {
protected:
    // The page is deleted before owner is reset; as a Qt child of owner it leaves owner's children
    // when deleted, so resetting owner afterwards does not delete it again. page, owner and rig
    // end empty, so when the pick-order test has already called TearDown, the framework's own
    // later call finds none of them to delete.
    void TearDown() override {
        delete page;
        page = nullptr;
        owner.reset();
        TTalvCompactaLedCtrl::FreeInstance();
        platform::SetAudioMeter(nullptr);
        rig.reset();
    }

    void MakeMachine(int devices) {
        // The machine holds the profile's one controller plus devices - 1 more, so indexes in
        // Device, Model and Writes run from 0 to devices - 1. The meter is registered once the rig
        // exists and is unset in TearDown before the rig goes.
        rig = std::make_unique<pagetest::PageRig>(pagetest::RigSpec("minipc-intel.profile", MoreDevices(devices - 1)));
        platform::SetAudioMeter(&meter);
    }
    // Returns the settings by value: a snapshot taken now, so tests call it again after each Pass
    // to see later writes.
    sim::usbled::UsbLedChannel Device(size_t i) { return Model(i)->Settings(); }
    sim::CompactaController* Model(size_t i) { return rig->HidModel<sim::CompactaController>(i); }
    void Preset(size_t i, uint8_t mode, uint32_t rgb, uint8_t speed) {
        // Starts from the device's current settings, so fields not set here, such as music, keep
        // their value. 0x405060 splits into red 0x40, green 0x50 and blue 0x60, and bits above 23
        // are dropped by the uint8_t casts.
        sim::usbled::UsbLedChannel c = Model(i)->Settings();
        c.mode = mode;
        c.red = uint8_t(rgb >> 16);
        c.green = uint8_t(rgb >> 8);
        c.blue = uint8_t(rgb);
        c.speed = speed;
        Model(i)->SetSettings(c);
    }
    // The page as the main window makes it after the controller's detection.
    void MakePage() {
        // Detect and InitLedProperty run on the controller singleton before the page is made. If
        // Detect fails, ASSERT_TRUE returns from MakePage with page still null.
        TTalvCompactaLedCtrl* controller = TTalvCompactaLedCtrl::GetInstance();
        ASSERT_TRUE(controller->Detect());
        controller->InitLedProperty();
        owner = std::make_unique<QWidget>();
        page = new TTalvCompactaPanel(owner.get());
        page->RefreshDevices();
        page->move(0, 85);
        page->ResizeUI();
    }
    // Left click at (3, 3) in the widget's own coordinates.
    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }
    std::vector<int> MarkedModes() const {
        // Walks every mode index below kModeCount and keeps those whose item reports the state
        // Selected. Tests compare the result with a one-element vector to require exactly one
        // marked item, or with an empty one when no item matches the device's mode.
        std::vector<int> marked;
        for (uint8_t mode = 0; mode < TTalvCompactaPanel::kModeCount; ++mode)
            if (page->ModeItem(mode)->Shown().state == "Selected") marked.push_back(mode);
        return marked;
    }
    // Channel writes the device took since the last call.
    size_t Writes(size_t i) {
        // TakeOutputs drains the reports, so a call whose result is ignored resets the count. Only
        // reports longer than one byte whose second byte is 0x10 are counted.
        size_t writes = 0;
        for (const auto& report : rig->HidDevice(i)->TakeOutputs())
            if (report.size() > 1 && report[1] == 0x10) ++writes;
        return writes;
    }
    bool Logged(const std::string& text) const {
        // Searches all captured log text, so tests that check a line clear the capture first to
        // keep earlier lines from matching.
        return testsupport::LogCapture().Text().find(text) != std::string::npos;
    }

    // Owned by the fixture and handed to the platform by pointer in MakeMachine; TearDown unsets
    // it before the rig is dropped.
    sim::ScriptedAudioMeter meter;
    std::unique_ptr<pagetest::PageRig> rig;
    std::unique_ptr<QWidget> owner;
    // Raw pointer: the page is a child of owner and is deleted in TearDown.
    TTalvCompactaPanel* page = nullptr;
};

TEST_F(CompactaPageTest, ShowsOneItemPerDeviceAndTheFirstDevicesState) {
    MakeMachine(2);
    Preset(0, 3, 0x405060, 0x40);  // Strobe
    MakePage();
    for (int i = 0; i < TTalvCompactaPanel::kDeviceItems; ++i) {
        // Items past the device count are hidden and disabled, so with two devices only items 0
        // and 1 show.
        EXPECT_EQ(page->DeviceItem(i)->isVisibleTo(page), i < 2) << i;
        EXPECT_EQ(page->DeviceItem(i)->isEnabled(), i < 2) << i;
    }
    EXPECT_EQ(CodeOf(page->DeviceItem(0)->Shown()), "UsbHeader/0/Selected");
    EXPECT_EQ(CodeOf(page->DeviceItem(1)->Shown()), "UsbHeader/0/Normal");
    EXPECT_EQ(MarkedModes(), std::vector<int>{3});
    EXPECT_EQ(CodeOf(page->imgModeItem->Shown()), "ModeItemSel/3/Selected");
    EXPECT_TRUE(page->trackSpeed->isVisibleTo(page));
    // The bar is inverted: speed 0x40 (64) shows as position 191.
    EXPECT_EQ(page->trackSpeed->Position(), 255 - 0x40);
    // The wheel turned red on resize; the device's colour is back 200 ms later.
    rig->Pass(200);
    EXPECT_EQ(page->Colour(), 0x405060);
    EXPECT_TRUE(WheelShows(page->ColorWheel(), 0x405060));
    // Showing the device changed nothing on it.
    EXPECT_EQ(Device(0).mode, 3);
    EXPECT_EQ(Device(0).speed, 0x40);
}

TEST_F(CompactaPageTest, EachModeSetsTheControlsAndGoesToTheSelectedDeviceOnly) {
    MakeMachine(2);
    Preset(1, 1, 0xFF0000, 0x40);
    MakePage();
    rig->Pass(200);
    // For each mode: whether the speed bar and its label show, whether choosing the mode logs a
    // colour read, and whether the wheel and its bars are enabled.
    struct Case {
        uint8_t mode;
        bool speed;
        bool colourRead;
        bool wheel, bars;
    };
    // Each case's mode differs from the case before it, so every click is a change. Device 1 is
    // preset to mode 1, so the final check can see that none of these clicks reached it.
    const Case cases[] = {
        {0, false, false, false, false}, {1, false, true, true, true},  {2, true, true, true, true},
        {3, true, true, true, true},     {4, true, true, false, true},  {5, true, false, false, false},
        {7, true, false, false, false},  {8, true, true, true, true},   {9, true, true, true, true},
        {10, true, true, true, true},    {11, true, true, true, true},  {12, true, true, true, true},
        {13, true, false, false, false}, {14, true, false, false, false}, {6, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        testsupport::LogCapture().Clear();
        Click(page->ModeItem(c.mode));
        EXPECT_EQ(MarkedModes(), std::vector<int>{c.mode});
        EXPECT_EQ(page->trackSpeed->isVisibleTo(page), c.speed);
        EXPECT_EQ(page->lblSpeed->isVisibleTo(page), c.speed);
        EXPECT_EQ(page->ColorWheel()->IsWheelEnabled(), c.wheel);
        EXPECT_EQ(page->ColorWheel()->AreBarsEnabled(), c.bars);
        // Right after the click the device still has the previous mode; the write waits for the
        // page's timer, which the 200 ms Pass lets fire.
        EXPECT_NE(Device(0).mode, c.mode);
        rig->Pass(200);
        EXPECT_EQ(Device(0).mode, c.mode);
        EXPECT_EQ(CodeOf(page->imgModeItem->Shown()), "ModeItemSel/" + std::to_string(c.mode) + "/Selected");
        // The capture is cleared at the top of each case, so this reflects only this click.
        EXPECT_EQ(Logged("USB Header Get Color"), c.colourRead);
    }
    EXPECT_EQ(Device(1).mode, 1);
}

TEST_F(CompactaPageTest, ClickingTheShownDeviceOrModeDoesNothing) {
    MakeMachine(2);
    Preset(0, 2, 0x00FF00, 0x20);
    MakePage();
    rig->Pass(1000);
    // Drains the reports from setup and the first second, so only what the two clicks below cause
    // is counted.
    Writes(0);
    testsupport::LogCapture().Clear();
    Click(page->ModeItem(2));
    Click(page->DeviceItem(0));
    rig->Pass(1000);
    EXPECT_EQ(Writes(0), 0u);
    EXPECT_FALSE(Logged("USB ModeChanged"));
    EXPECT_FALSE(Logged("USB Item Changed"));
}

TEST_F(CompactaPageTest, SpeedBarIsInvertedAndWrittenAtOnce) {
    MakeMachine(1);
    Preset(0, 2, 0xFF0000, 0x40);
    MakePage();
    kit::TTrackBar* bar = page->trackSpeed;
    // Targets are bar positions and the speed written is 255 minus the position: 55 gives speed
    // 200, and 200 gives speed 55, which is the value checked at the end.
    for (int target : {55, 200}) {
        for (int x = 0; x < bar->width(); ++x) {
            // Scans the bar's pixels for the x whose position equals the target; if none does,
            // nothing is clicked for that target.
            if (bar->PositionAt(x, 5) != target) continue;
            const uint64_t before = rig->Clock().NowMs();
            QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, 5));
            EXPECT_EQ(Device(0).speed, 255 - target);
            // The click itself moves the rig's clock by exactly 200 ms, so the speed is already on
            // the device when mouseClick returns, with no Pass needed.
            EXPECT_EQ(rig->Clock().NowMs() - before, 200u);
            break;
        }
    }
    EXPECT_EQ(Device(0).speed, 55);
}

TEST_F(CompactaPageTest, SwitchingDevicesShowsTheOtherDeviceAndSendsItsOwnSpeedBack) {
    MakeMachine(2);
    Preset(0, 1, 0x112233, 0x40);
    Preset(1, 5, 0x445566, 30);  // Random
    MakePage();
    rig->Pass(200);
    // Drains device 1's earlier reports so the final Writes counts only what the switch sends.
    Writes(1);
    Click(page->DeviceItem(1));
    EXPECT_EQ(page->CurrentDevice(), 1);
    EXPECT_EQ(CodeOf(page->DeviceItem(1)->Shown()), "UsbHeader/0/Selected");
    EXPECT_EQ(CodeOf(page->DeviceItem(0)->Shown()), "UsbHeader/0/Normal");
    EXPECT_EQ(MarkedModes(), std::vector<int>{5});
    EXPECT_EQ(CodeOf(page->imgModeItem->Shown()), "ModeItemSel/5/Selected");
    // Speed 30 shows as position 225.
    EXPECT_EQ(page->trackSpeed->Position(), 255 - 30);
    rig->Pass(1000);
    // Its mode and speed went back unchanged; the first device kept its own.
    EXPECT_EQ(Device(1).mode, 5);
    EXPECT_EQ(Device(1).speed, 30);
    EXPECT_EQ(Device(1).red, 0x44);
    EXPECT_EQ(Device(0).mode, 1);
    EXPECT_EQ(Device(0).red, 0x11);
    // Device 1's values are unchanged, yet it received channel writes: the switch sends its own
    // settings back to it.
    EXPECT_GT(Writes(1), 0u);
}

TEST_F(CompactaPageTest, ChoicesMadeJustBeforeASwitchReachTheirOwnDevice) {
    MakeMachine(2);
    Preset(0, 1, 0x112233, 0x40);
    Preset(1, 1, 0x445566, 0x40);
    MakePage();
    rig->Pass(200);
    // Mode 8 and the colour are chosen for device 0, and the switch follows before any timer
    // fires. After the second they are found on device 0 and device 1 keeps its preset, so pending
    // writes stay with the device they were made for.
    Click(page->ModeItem(8));
    page->ColorWheel()->OnColorChanged(0x0A0B0C);
    Click(page->DeviceItem(1));
    rig->Pass(1000);
    EXPECT_EQ(Device(0).mode, 8);
    EXPECT_EQ(Device(0).red, 0x0A);
    EXPECT_EQ(Device(0).blue, 0x0C);
    EXPECT_EQ(Device(1).mode, 1);
    EXPECT_EQ(Device(1).red, 0x44);
}

// A colour picked and the other device clicked within the timers, in either
// order: the colour lands on the device it was picked for, the other keeps its
// own, and the wheel ends on the colour of the device clicked last.
TEST_F(CompactaPageTest, AColourAndAnotherDeviceInEitherOrderLandWhereTheyWereMade) {
    constexpr uint32_t kFirst = 0x802010, kSecond = 0x208010;
    // Packs a device's bytes back into 0xRRGGBB: red 0x80, green 0x20 and blue 0x10 give 0x802010.
    const auto colourOf = [this](size_t i) {
        const sim::usbled::UsbLedChannel c = Device(i);
        return static_cast<uint32_t>(c.red << 16 | c.green << 8 | c.blue);
    };
    // Every order builds a fresh machine and page and ends with TearDown, so no state carries into
    // the next order; the framework's own TearDown still runs after the last one.
    for (const quickclick::PickOrder& order : quickclick::kPickOrders) {
        SCOPED_TRACE(order.name);
        MakeMachine(2);
        Preset(0, 1, kFirst, 0x40);
        Preset(1, 1, kSecond, 0x40);
        MakePage();
        // The owner is sized and shown so the clicks act on widgets laid out on screen.
        owner->resize(1000, 800);
        owner->show();
        rig->Pass(200);
        uint32_t picked = 0;
        quickclick::Perform(
            order,
            [&] { ASSERT_TRUE(quickclick::PickColour(page->ColorWheel(), &picked)); },
            [&] { ASSERT_TRUE(quickclick::ClickWhereDrawn(page->DeviceItem(1))); },
            [&](uint64_t ms) { rig->Pass(ms); });
        rig->Pass(1000);
        // A pick equal to either preset would make the placement checks meaningless, so it stops
        // the test.
        ASSERT_NE(picked, kFirst);
        ASSERT_NE(picked, kSecond);
        EXPECT_EQ(colourOf(0), order.pickFirst ? picked : kFirst);
        EXPECT_EQ(colourOf(1), order.pickFirst ? kSecond : picked);
        // With pickFirst the colour was picked while device 0 showed, so it belongs to device 0
        // and the wheel ends on device 1's own colour. Otherwise it was picked for device 1, which
        // is then the device shown.
        EXPECT_TRUE(WheelShows(page->ColorWheel(), static_cast<int32_t>(order.pickFirst ? kSecond : picked)));
        TearDown();
    }
}

TEST_F(CompactaPageTest, DraggingTheWheelForASecondWritesAboutFiveTimes) {
    MakeMachine(1);
    Preset(0, 1, 0xFF0000, 0x40);
    MakePage();
    rig->Pass(200);
    Writes(0);
    // Twenty-one changes 50 ms apart take 1050 ms, with green equal to the step, so step 20 is
    // 0x001400. The release then sets green to 21.
    for (int step = 0; step <= 20; ++step) {
        page->ColorWheel()->OnColorChanging(0x000100 * step);
        rig->Pass(50);
    }
    page->ColorWheel()->OnColorChanged(0x000100 * 21);
    rig->Pass(1000);
    // At 200, 400, 600, 800 and 1000 ms, and once after the release.
    EXPECT_EQ(Writes(0), 6u);
    // 0x000100 * 21 is 0x001500, which is green 21.
    EXPECT_EQ(Device(0).green, 21);
}

TEST_F(CompactaPageTest, MusicSendsTheSoundLevelUntilAnotherModeIsChosen) {
    MakeMachine(2);
    // Levels 0.5, 0.257 and 1.0 come back as music 50, 25 and 100: the level times 100 with the
    // fraction dropped, since 25.7 gives 25.
    meter.Script({0.5f, 0.257f, 1.0f});
    MakePage();
    rig->Pass(200);
    // Mode 6 hides the speed bar and, 200 ms later, starts sending the level every 200 ms.
    Click(page->ModeItem(6));
    EXPECT_FALSE(page->trackSpeed->isVisibleTo(page));
    rig->Pass(200);
    EXPECT_EQ(Device(0).mode, 6);
    EXPECT_EQ(Device(0).music, 50);
    rig->Pass(200);
    EXPECT_EQ(Device(0).music, 25);
    rig->Pass(200);
    EXPECT_EQ(Device(0).music, 100);
    // Muted: level 0 every 200 ms.
    meter.SetMuted(true);
    rig->Pass(200);
    EXPECT_EQ(Device(0).music, 0);
    Writes(0);
    rig->Pass(1000);
    // 1000 ms at one write per 200 ms is 5 writes, even though each sends level 0.
    EXPECT_EQ(Writes(0), 5u);
    // Another mode stops it.
    meter.SetMuted(false);
    Click(page->ModeItem(1));
    rig->Pass(200);
    Writes(0);
    rig->Pass(1000);
    // Drained after the mode-1 write, so 0 here means the level writes stopped.
    EXPECT_EQ(Writes(0), 0u);
    EXPECT_EQ(Device(0).mode, 1);
    // Device 1 was never shown, so it never received a level.
    EXPECT_EQ(Device(1).music, 0);
}

TEST_F(CompactaPageTest, MusicSendsNothingWithoutASoundOutput) {
    MakeMachine(1);
    meter.SetAvailable(false);
    MakePage();
    // With the meter unavailable, the page reports no audio from creation and logs the failed
    // endpoint lookup.
    EXPECT_FALSE(page->AudioReady());
    EXPECT_TRUE(Logged("GetDefaultAudioEndpoint fail"));
    Click(page->ModeItem(6));
    rig->Pass(200);
    Writes(0);
    rig->Pass(1000);
    EXPECT_EQ(Writes(0), 0u);
}

TEST_F(CompactaPageTest, SleepKeepsEveryDevicesStateAndResumeBringsItBack) {
    // Five devices: the shipped settings have elements for the first four only.
    MakeMachine(5);
    const uint8_t modes[] = {2, 8, 1, 12, 3};
    const uint32_t colours[] = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0};
    // The presets differ per device, so each restored value can be traced to its own device.
    for (size_t i = 0; i < 5; ++i) Preset(i, modes[i], colours[i], 0x40);
    MakePage();
    rig->Pass(1000);
    // A mode chosen just before sleep is what sleeps, and nothing wakes the LEDs after.
    Click(page->ModeItem(9));

    page->S3TurnOff();
    rig->Pass(1000);
    // After sleep every device, the fifth included, is in mode 0.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Device(i).mode, 0) << i;
    const std::string saved = rig->SettingsText();
    // Channel 0 keeps mode 9, clicked just before sleep with no Pass, and colour bytes 0x10, 0x20
    // and 0x30 from 0x102030; channel 4 gets an entry too.
    EXPECT_NE(saved.find("<Channel Index=\"0\" LastMode=\"9\" Red=\"0x10\" Green=\"0x20\" Blue=\"0x30\" Saved=\"1\" />"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("<Channel Index=\"4\" LastMode=\"3\" Red=\"0xD0\" Green=\"0xE0\" Blue=\"0xF0\" Saved=\"1\" />"),
              std::string::npos)
        << saved;
    // The page still shows what it showed.
    EXPECT_EQ(MarkedModes(), std::vector<int>{9});

    page->ResumeS3TurnOn();
    // The restore runs within the call, without any Pass. Device 0 comes back in mode 9 and the
    // others in their preset modes, all with their preset colours.
    EXPECT_TRUE(page->LastRestoreSucceeded());
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Device(i).mode, i == 0 ? 9 : modes[i]);
        EXPECT_EQ(Device(i).red, uint8_t(colours[i] >> 16));
        EXPECT_EQ(Device(i).green, uint8_t(colours[i] >> 8));
        EXPECT_EQ(Device(i).blue, uint8_t(colours[i]));
    }
}

// A device that never answered at start has nothing to keep: sleep leaves its
// settings entry as it was (kept zeros would bring it back dark), while the
// devices that were read are kept.
TEST_F(CompactaPageTest, SleepKeepsNothingOfADeviceNeverRead) {
    MakeMachine(2);
    Preset(0, 2, 0x102030, 0x40);
    Preset(1, 8, 0x405060, 0x40);
    sim::HidFault silent;
    silent.kind = sim::HidFaultKind::NoAnswer;
    silent.direction = sim::Direction::Read;
    // The read fault is added before MakePage, so device 1 never answers the page's start-up read.
    rig->HidDevice(1)->AddFault(silent);
    MakePage();
    const std::string entry = "<Channel Index=\"1\"";
    const std::string before = rig->SettingsText();
    // Finds the first channel-1 entry after the UsbHeader element and keeps its text up to, but
    // not including, the next '>'.
    const size_t at = before.find(entry, before.find("<UsbHeader>"));
    ASSERT_NE(at, std::string::npos) << before;
    const std::string entryBefore = before.substr(at, before.find('>', at) - at);

    page->S3TurnOff();
    // Cleared only after S3TurnOff, so the whole sleep ran with the read fault in place.
    rig->HidDevice(1)->ClearFaults();
    const std::string saved = rig->SettingsText();
    EXPECT_NE(saved.find("<Channel Index=\"0\" LastMode=\"2\" Red=\"0x10\" Green=\"0x20\" Blue=\"0x30\" Saved=\"1\" />"),
              std::string::npos)
        << saved;
    // Both searches start after UsbHeader. The first channel-1 entry must sit exactly where the
    // unchanged text followed by '>' sits, so the entry is byte for byte as before.
    EXPECT_EQ(saved.find(entry, saved.find("<UsbHeader>")), saved.find(entryBefore + ">", saved.find("<UsbHeader>")))
        << saved;
    EXPECT_EQ(Device(0).mode, 0);
}

TEST_F(CompactaPageTest, ResumeReportsADeviceThatDidNotTakeItsMode) {
    MakeMachine(3);
    for (size_t i = 0; i < 3; ++i) Preset(i, 2, 0x0000FF, 0x40);
    MakePage();
    page->S3TurnOff();
    sim::HidFault fault;
    fault.kind = sim::HidFaultKind::NoAnswer;
    fault.direction = sim::Direction::Write;
    // The write fault goes on device 1 after sleep, so only the restore meets it.
    rig->HidDevice(1)->AddFault(fault);
    page->ResumeS3TurnOn();
    EXPECT_FALSE(page->LastRestoreSucceeded());
    EXPECT_TRUE(Logged("usbSetMode false, DevNum : 1"));
    EXPECT_EQ(Device(0).mode, 2);
    // Device 1 stays in the mode 0 that sleep left, while devices 0 and 2 are restored in full.
    EXPECT_EQ(Device(1).mode, 0);
    EXPECT_EQ(Device(2).mode, 2);
    EXPECT_EQ(Device(2).blue, 0xFF);
    // Once the device answers again, the next restore succeeds.
    rig->HidDevice(1)->ClearFaults();
    // A second resume, with no new sleep, restores device 1 from what was kept.
    page->ResumeS3TurnOn();
    EXPECT_TRUE(page->LastRestoreSucceeded());
    EXPECT_EQ(Device(1).mode, 2);
}

TEST_F(CompactaPageTest, AModeThePageHasNoItemForIsShownAsNoneAndKept) {
    MakeMachine(2);
    // 0xE1 is a mode the page has no item for.
    Preset(1, 0xE1, 0x010203, 0x40);
    MakePage();
    Click(page->DeviceItem(1));
    EXPECT_TRUE(MarkedModes().empty());
    // The mode picture finds no image for it.
    EXPECT_FALSE(page->imgModeItem->Shown().found);
    rig->Pass(1000);
    // The unlisted mode survives a second of timers, so showing the device wrote no listed mode
    // over it.
    EXPECT_EQ(Device(1).mode, 0xE1);
    // Any item is a change from it.
    Click(page->ModeItem(1));
    rig->Pass(200);
    EXPECT_EQ(Device(1).mode, 1);
}

TEST_F(CompactaPageTest, ScreenshotOnTheShippedTheme) {
    MakeMachine(3);
    Preset(0, 2, 0x30A0FF, 0x40);
    // Created before the page so the page is built with the shipped theme; it lives until the end
    // of the test.
    pagetest::ShippedTheme shipped;
    MakePage();
    rig->Pass(200);
    page->show();
    pagetest::PageRig::Screenshot(page, "minipc-page.png");
    EXPECT_EQ(page->Colour(), 0x30A0FF);
    EXPECT_TRUE(WheelShows(page->ColorWheel(), 0x30A0FF));
}

}  // namespace
