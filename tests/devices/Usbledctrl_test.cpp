// The board's USB LED controller driver against the simulated controller.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "Hidrig.h"
#include "Usbledcheck.h"
#include "devices/usb/Usbledctrl.h"
#include "sim/usb/Boardledcontroller.h"

namespace {

using sim::BoardLedController;
using sim::BoardLedSettings;
using sim::HidFaultKind;
using Channel = sim::usbled::UsbLedChannel;

// A board whose channels differ from each other, so a value on the wrong
// channel shows.
BoardLedSettings DistinctSettings() {
    BoardLedSettings s;
    // Channel i gets mode i+2, red 0x10+i, green 0x20+i, blue 0x30+i and speed 0x40+i. Channel 3,
    // for example, is mode 5 with colour 0x132333 and speed 0x43. The status starts at 0x01 rather
    // than the 0xFF that writes carry, so a record that was sent shows.
    for (uint8_t i = 0; i < 8; ++i) {
        s.channels[i] = {static_cast<uint8_t>(i + 2), static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>(0x20 + i),
                         static_cast<uint8_t>(0x30 + i), static_cast<uint8_t>(0x40 + i), 0x01, 0, 0};
        // The LED counts run from 10 to 17, so a count read from the wrong channel is off by at
        // least one. Channel 5's count is 15.
        s.ledCounts[i] = static_cast<uint8_t>(10 + i);
    }
    // Only bit 0 is set, so only channel 0 reports a red-green swap.
    s.swapMask = 0x01;
    return s;
}

class UsbLedCtrl : public testing::Test {
protected:
    // This runs after the members are built, so the controller holds the distinct settings before
    // any test detects it.
    UsbLedCtrl() { model->SetSettings(DistinctSettings()); }

    // Detects and initialises; the outputs of the start are dropped.
    void Start() {
        // Every other driver call needs detection and init first. Before them the driver answers
        // false, as the not-supported test shows.
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        // The start-up reads and init's writes are dropped here, so each test counts only the
        // reports that its own calls cause.
        device->TakeOutputs();
    }
    // This reads the controller's own record, not the driver's copy. Tests compare the two to tell
    // a driver-side record from what was sent.
    Channel DeviceChannel(uint8_t channel) const { return model->Settings().channels[channel]; }
    // The driver hands a colour back in blue, green, red order, so 0x123456 comes back as {0x56,
    // 0x34, 0x12}.
    std::array<uint8_t, 3> DriverColour() {
        std::array<uint8_t, 3> bgr{};
        EXPECT_TRUE(ctrl.GetColor(bgr.data()));
        return bgr;
    }
    uint8_t DriverMode() {
        // No mode in these settings is 0xAA, so the returned mode must have come from the driver.
        uint8_t mode = 0xAA;
        EXPECT_TRUE(ctrl.usbGetMode(&mode));
        return mode;
    }

    // Members are built in declaration order, so the log capture exists before the rig and the
    // driver below it.
    CaptureLog capture;
    HidRig rig;
    // The constructor argument is the active-channel mask that the controller reports. 0x05 marks
    // channels 0 and 2, which the init test checks through IsChannelActive and the logged ReadData
    // = 5.
    std::shared_ptr<BoardLedController> model = std::make_shared<BoardLedController>(0x05);
    // The driver finds the controller by this vendor and product pair. The absent-controller test
    // adds the same vendor with product 0x01A6, which the driver does not take.
    std::shared_ptr<sim::HidDevice> device = rig.Add(0x26CE, 0x01A2, model);
    TTalvUSBLedCtrl ctrl;
};

TEST(UsbLedCtrlDetect, AbsentControllerIsOneTryAndNotSupported) {
    testsupport::LogCapture();
    HidRig rig;
    rig.Add(0x26CE, 0x01A6, std::make_shared<sim::HidSilentModel>());  // another product
    TTalvUSBLedCtrl ctrl;
    const uint64_t before = rig.Clock().NowMs();
    EXPECT_FALSE(ctrl.Detect());
    EXPECT_FALSE(ctrl.IsSupported());
    // The rig clock is simulated, so an unchanged reading shows that detection made no timed wait
    // when the product was missing.
    EXPECT_EQ(rig.Clock().NowMs(), before);
    // Exactly one not-supported line is logged, with colour 12, and no support line.
    EXPECT_EQ(CountLogLines("TTalvUSBLedCtrl", "Talv USB Onboard led Not Support!", 12), 1);
    EXPECT_EQ(CountLogLines("TTalvUSBLedCtrl", "Talv USB Onboard led Support!"), 0);
}

TEST_F(UsbLedCtrl, DetectFindsTheControllerAndCloseLetsItGo) {
    EXPECT_TRUE(ctrl.Detect());
    EXPECT_TRUE(ctrl.IsSupported());
    EXPECT_EQ(CountLogLines("TTalvUSBLedCtrl", "Talv USB Onboard led Support!", 10), 1);
    EXPECT_EQ(device->OpenHandles(), 2u);  // separate read and write handles
    // After Close the driver reports itself unsupported with no devices, the same state as before
    // detection.
    ctrl.Close();
    EXPECT_FALSE(ctrl.IsSupported());
    EXPECT_EQ(ctrl.GetDeviceCount(), 0);
}

TEST_F(UsbLedCtrl, InitTakesEveryChannelAndTableFromTheController) {
    Start();
    uint8_t selected = 0;
    ASSERT_TRUE(ctrl.GetChannel(&selected));
    // With active mask 0x05, init leaves channel 2 selected.
    EXPECT_EQ(selected, 2);
    const BoardLedSettings s = DistinctSettings();
    for (uint8_t ch = 0; ch < 8; ++ch) {
        SCOPED_TRACE(ch);
        // Selecting a channel switches which driver record the getters below read. Each getter
        // must match that channel's distinct values.
        ASSERT_TRUE(ctrl.SetChannel(ch));
        uint8_t speed = 0, sync = 9, count = 0, swap = 9;
        EXPECT_EQ(DriverMode(), s.channels[ch].mode);
        EXPECT_EQ(DriverColour(), (std::array<uint8_t, 3>{s.channels[ch].blue, s.channels[ch].green, s.channels[ch].red}));
        ASSERT_TRUE(ctrl.GetSpeed(&speed));
        EXPECT_EQ(speed, s.channels[ch].speed);
        ASSERT_TRUE(ctrl.GetSync(&sync));
        // Sync reads 0 on every channel because DistinctSettings leaves it 0.
        EXPECT_EQ(sync, 0);
        ASSERT_TRUE(ctrl.GetAddressableLedNum(&count));
        EXPECT_EQ(count, s.ledCounts[ch]);
        ASSERT_TRUE(ctrl.GetAddressableRGSwap(&swap));
        // Swap mask 0x01 yields 1 for channel 0 only.
        EXPECT_EQ(swap, ch == 0 ? 1 : 0);
        // Active mask 0x05: channels 0 and 2.
        EXPECT_EQ(ctrl.IsChannelActive(ch), (ch == 0 || ch == 2) ? 1 : 0);
    }
    // The channels are 0 to 7, so index 8 reads as inactive.
    EXPECT_EQ(ctrl.IsChannelActive(8), 0);
    EXPECT_EQ(CountLogLines("hidGetActiveChannel", "ReadData = 5", 10), 1);
    EXPECT_EQ(CountLogLines("TTalvUSBLedCtrl", "InitLedProperty entry", 10), 1);
    // Init reads only: the controller is as it was.
    EXPECT_EQ(model->Settings(), DistinctSettings());
}

TEST_F(UsbLedCtrl, InitTurnsDirectColourModesIntoStaticWithOneWriteEach) {
    BoardLedSettings s = DistinctSettings();
    // Init turns these two modes into static mode 1.
    s.channels[4].mode = 0xE2;
    s.channels[6].mode = 0xE1;
    model->SetSettings(s);
    ASSERT_TRUE(ctrl.Detect());
    ctrl.InitLedProperty();
    int writes = 0;
    // Byte 1 holds the command, and 0x10 is the channel write, as the SetColor report shows. Two
    // writes therefore means one per converted channel and none for the others.
    for (const auto& r : device->TakeOutputs()) writes += r[1] == 0x10;
    EXPECT_EQ(writes, 2);
    for (uint8_t ch : {4, 6}) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(DeviceChannel(ch).mode, 1);
        // The write carries the status byte the driver sets at start-up.
        EXPECT_EQ(DeviceChannel(ch).status, 0xFF);
        ASSERT_TRUE(ctrl.SetChannel(ch));
        // The driver's own record agrees with the controller after the conversion.
        EXPECT_EQ(DriverMode(), 1);
    }
    // Channel 5 keeps its mode 7 and is not rewritten.
    EXPECT_EQ(DeviceChannel(5), s.channels[5]);
}

TEST_F(UsbLedCtrl, SetColorSendsTheWholeChannelAndTheControllerShowsIt) {
    BoardLedSettings s = DistinctSettings();
    // Channel 3 starts as mode 2, black, speed 0x40 and status 0, so every other non-zero byte in
    // the report comes from the colour or from the driver.
    s.channels[3] = {2, 0, 0, 0, 0x40, 0x00, 0, 0};
    model->SetSettings(s);
    Start();
    ASSERT_TRUE(ctrl.SetChannel(3));
    ASSERT_TRUE(ctrl.SetColor(0x123456));
    const auto outputs = device->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    sim::HidReport expected(65, 0);
    // Byte 0 is report number 0, byte 1 is command 0x10 and byte 3 is the channel. Then come mode,
    // red, green, blue, speed, status, sync and music level. The status goes out as 0xFF although
    // the record held 0, and the remaining 53 bytes stay zero.
    const uint8_t head[] = {0x00, 0x10, 0x00, 0x03, 0x02, 0x12, 0x34, 0x56, 0x40, 0xFF, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), expected.begin());
    EXPECT_EQ(outputs[0], expected);
    EXPECT_EQ(DriverColour(), (std::array<uint8_t, 3>{0x56, 0x34, 0x12}));
    EXPECT_EQ(DeviceChannel(3), (Channel{2, 0x12, 0x34, 0x56, 0x40, 0xFF, 0, 0}));
    // The untouched neighbour shows that the write reached channel 3 only.
    EXPECT_EQ(DeviceChannel(2), s.channels[2]);
}

// Each setter changes the selected channel on the controller and nothing else.
TEST_F(UsbLedCtrl, EverySetterReachesTheSelectedChannel) {
    struct Case {
        const char* name;
        // Each case pairs a setter with the change it should make to channel 5's record.
        std::function<bool(TTalvUSBLedCtrl&)> set;
        std::function<void(Channel&)> expect;
    };
    const Case cases[] = {
        {"mode", [](auto& c) { return c.usbSetMode(7); }, [](Channel& ch) { ch.mode = 7; }},
        {"speed", [](auto& c) { return c.SetSpeed(0x99); }, [](Channel& ch) { ch.speed = 0x99; }},
        {"colour", [](auto& c) { return c.SetColor(0xA1B2C3); },
         [](Channel& ch) { ch = {ch.mode, 0xA1, 0xB2, 0xC3, ch.speed, ch.status, ch.sync, ch.music}; }},
        {"music", [](auto& c) { return c.SetMusicLevel(73); }, [](Channel& ch) { ch.music = 73; }},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The snapshot is taken anew for each case, so earlier cases carry over; the speed case
        // still sees mode 7.
        const BoardLedSettings before = model->Settings();
        ASSERT_TRUE(ctrl.SetChannel(5));
        ASSERT_TRUE(c.set(ctrl));
        BoardLedSettings expected = before;
        // Every channel write also sets the status to 0xFF.
        expected.channels[5].status = 0xFF;
        c.expect(expected.channels[5]);
        EXPECT_EQ(model->Settings(), expected);
        // Exactly one report per case, so selecting channel 5 sends nothing and the setter sends
        // one write.
        EXPECT_EQ(device->TakeOutputs().size(), 1u);
    }
    uint8_t mode = 0, speed = 0;
    ASSERT_TRUE(ctrl.usbGetMode(&mode));
    ASSERT_TRUE(ctrl.GetSpeed(&speed));
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(speed, 0x99);
    // The check allows further log lines with the same text.
    EXPECT_GE(CountLogLines("usbSetMode", "Mode = 7", 10), 1);
}

TEST_F(UsbLedCtrl, SyncCopiesTheSelectedChannelToAllButKeepsCountsSwapAndMusic) {
    Start();
    ASSERT_TRUE(ctrl.SetChannel(6));
    // Channel 6 gets music level 40 before sync is turned on, to show that sync does not copy
    // music levels.
    ASSERT_TRUE(ctrl.SetMusicLevel(40));
    device->TakeOutputs();
    ASSERT_TRUE(ctrl.SetChannel(2));
    // Turning sync on from channel 2 is a single report. Yet the driver and the controller both
    // give every channel channel 2's mode, colour, speed and sync flag.
    ASSERT_TRUE(ctrl.SetSync(1));
    EXPECT_EQ(device->TakeOutputs().size(), 1u);
    const Channel source = DistinctSettings().channels[2];
    for (uint8_t ch = 0; ch < 8; ++ch) {
        SCOPED_TRACE(ch);
        ASSERT_TRUE(ctrl.SetChannel(ch));
        uint8_t sync = 0, speed = 0, count = 0;
        EXPECT_EQ(DriverMode(), source.mode);
        EXPECT_EQ(DriverColour(), (std::array<uint8_t, 3>{source.blue, source.green, source.red}));
        ASSERT_TRUE(ctrl.GetSpeed(&speed));
        EXPECT_EQ(speed, source.speed);
        ASSERT_TRUE(ctrl.GetSync(&sync));
        EXPECT_EQ(sync, 1);
        ASSERT_TRUE(ctrl.GetAddressableLedNum(&count));
        // The counts stay per channel, at 10 + ch from DistinctSettings.
        EXPECT_EQ(count, 10 + ch);
        // The controller applies the synchronised channel to all of them.
        EXPECT_EQ(DeviceChannel(ch).mode, source.mode);
        EXPECT_EQ(DeviceChannel(ch).red, source.red);
        EXPECT_EQ(DeviceChannel(ch).sync, 1);
        // Channel 6 keeps 40 and the rest keep 0.
        EXPECT_EQ(DeviceChannel(ch).music, ch == 6 ? 40 : 0);
    }
    EXPECT_EQ(model->Settings().ledCounts, DistinctSettings().ledCounts);

    // With sync on, a speed goes to every record but only the selected channel is sent.
    ASSERT_TRUE(ctrl.SetChannel(4));
    ASSERT_TRUE(ctrl.SetSpeed(0x21));
    const auto outputs = device->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    // Byte 3 of the one report is 4, the selected channel.
    EXPECT_EQ(outputs[0][3], 4);
    for (uint8_t ch = 0; ch < 8; ++ch) {
        uint8_t speed = 0;
        ASSERT_TRUE(ctrl.SetChannel(ch));
        ASSERT_TRUE(ctrl.GetSpeed(&speed));
        // Every record in the driver took the speed, not only channel 4's.
        EXPECT_EQ(speed, 0x21) << int(ch);
    }

    // Sync off clears the flag everywhere and keeps the effect.
    ASSERT_TRUE(ctrl.SetSync(0));
    for (uint8_t ch = 0; ch < 8; ++ch) {
        uint8_t sync = 9;
        ASSERT_TRUE(ctrl.SetChannel(ch));
        ASSERT_TRUE(ctrl.GetSync(&sync));
        EXPECT_EQ(sync, 0);
        EXPECT_EQ(DeviceChannel(ch).sync, 0);
        // Channel 2's mode stays on every channel after sync is cleared.
        EXPECT_EQ(DeviceChannel(ch).mode, source.mode);
    }
}

TEST_F(UsbLedCtrl, TableWritesCarryAllEightChannels) {
    Start();
    ASSERT_TRUE(ctrl.SetChannel(3));
    ASSERT_TRUE(ctrl.SetAddressableRGSwap(1));
    auto outputs = device->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    // Command 0x15 writes the swap table, and byte 4 carries the whole mask. The 0x01 from
    // DistinctSettings plus bit 3 for channel 3 gives 0x09.
    EXPECT_EQ(outputs[0][1], 0x15);
    EXPECT_EQ(outputs[0][3], 3);
    EXPECT_EQ(outputs[0][4], 0x09);
    EXPECT_EQ(model->Settings().swapMask, 0x09);

    ASSERT_TRUE(ctrl.SetAddressableRGSwap(7));  // any non-zero flag is 1
    uint8_t swap = 0;
    ASSERT_TRUE(ctrl.GetAddressableRGSwap(&swap));
    EXPECT_EQ(swap, 1);

    // The count write replaces entry 3 only; the other seven counts stay as they were.
    ASSERT_TRUE(ctrl.SetAddressableLedNum(120));
    auto counts = DistinctSettings().ledCounts;
    counts[3] = 120;
    EXPECT_EQ(model->Settings().ledCounts, counts);
}

TEST_F(UsbLedCtrl, DirectColoursGoOutRedGreenBlueForEveryChannel) {
    Start();
    ASSERT_TRUE(ctrl.SetChannel(1));
    // The input is 24 bytes: blue, green and red for each of eight channels. Blue varies by
    // channel, so the order of the channels shows.
    std::array<uint8_t, 24> bgr{};
    for (size_t i = 0; i < 8; ++i) {
        bgr[3 * i] = 0x10;
        bgr[3 * i + 1] = 0x20;
        bgr[3 * i + 2] = static_cast<uint8_t>(0x30 + i);
    }
    ASSERT_TRUE(ctrl.SetDirectColors(bgr.data()));
    const auto outputs = device->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    // This is one report. Byte 3 is the selected channel and byte 4 is mode 0xE2. Channel i's red,
    // green and blue then sit at bytes 5+3i to 7+3i.
    EXPECT_EQ(outputs[0][3], 1);
    EXPECT_EQ(outputs[0][4], 0xE2);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(outputs[0][5 + 3 * i], 0x30 + i);
        EXPECT_EQ(outputs[0][6 + 3 * i], 0x20);
        EXPECT_EQ(outputs[0][7 + 3 * i], 0x10);
        EXPECT_EQ(model->Settings().direct[i], (std::array<uint8_t, 3>{static_cast<uint8_t>(0x30 + i), 0x20, 0x10}));
    }
    // Byte 29, just past the 24 colour bytes, stays zero.
    EXPECT_EQ(outputs[0][29], 0);
    // The controller switches only the selected channel to mode 0xE2.
    EXPECT_EQ(DeviceChannel(1).mode, 0xE2);
}

TEST_F(UsbLedCtrl, SaveMakesTheControllerKeepItsSettings) {
    Start();
    ASSERT_TRUE(ctrl.SetChannel(0));
    ASSERT_TRUE(ctrl.SetColor(0x00FF00));
    ASSERT_TRUE(ctrl.Save());
    // Save makes one store of the controller's full current settings.
    EXPECT_EQ(model->StoreCount(), 1u);
    EXPECT_EQ(model->Stored(), model->Settings());
    // After a power cycle the controller starts from what was stored, so the green written before
    // Save survives.
    model->PowerCycle();
    EXPECT_EQ(DeviceChannel(0).green, 0xFF);
}

TEST_F(UsbLedCtrl, NotSupportedAnswersFalseAndSendsNothing) {
    // Never detected: nothing is open and nothing may be sent.
    uint8_t out = 0xAA;
    std::array<uint8_t, 24> colours{};
    const std::function<bool()> calls[] = {
        [&] { return ctrl.GetChannel(&out); },         [&] { return ctrl.SetChannel(1); },
        [&] { return ctrl.usbGetMode(&out); },         [&] { return ctrl.usbSetMode(3); },
        [&] { return ctrl.GetSpeed(&out); },           [&] { return ctrl.SetSpeed(3); },
        [&] { return ctrl.GetColor(colours.data()); }, [&] { return ctrl.SetColor(0x010203); },
        [&] { return ctrl.GetSync(&out); },            [&] { return ctrl.SetSync(1); },
        [&] { return ctrl.SetMusicLevel(5); },         [&] { return ctrl.GetAddressableLedNum(&out); },
        [&] { return ctrl.SetAddressableLedNum(9); },  [&] { return ctrl.GetAddressableRGSwap(&out); },
        [&] { return ctrl.SetAddressableRGSwap(1); },  [&] { return ctrl.SetDirectColors(colours.data()); },
        [&] { return ctrl.Save(); },
    };
    // The index names the call in a failure message.
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_FALSE(calls[i]()) << i;
    EXPECT_EQ(out, 0xAA);
    EXPECT_EQ(colours, (std::array<uint8_t, 24>{}));
    EXPECT_EQ(ctrl.IsChannelActive(0), 0);
    // No report reached the device from any of the calls.
    EXPECT_TRUE(device->TakeOutputs().empty());

    // Detected, then closed: the same.
    Start();
    // Close returns the driver to the undetected state, so calls fail again and send nothing.
    ctrl.Close();
    EXPECT_FALSE(ctrl.Save());
    EXPECT_FALSE(ctrl.SetColor(0x010203));
    EXPECT_EQ(ctrl.IsChannelActive(0), 0);
    EXPECT_TRUE(device->TakeOutputs().empty());
}

TEST_F(UsbLedCtrl, AChannelPastSevenIsRefused) {
    Start();
    ASSERT_TRUE(ctrl.SetChannel(5));
    // Only channels 0 to 7 are taken, and a refused selection leaves channel 5 selected.
    EXPECT_FALSE(ctrl.SetChannel(8));
    EXPECT_FALSE(ctrl.SetChannel(255));
    uint8_t selected = 0;
    ASSERT_TRUE(ctrl.GetChannel(&selected));
    EXPECT_EQ(selected, 5);
}

// Each fault on a request: false, the records as they were, the controller's
// settings and stored settings as they were.
const HidFaultCase kFaults[] = {
    {"no answer", HidFaultKind::NoAnswer, sim::Direction::Read, 0},
    {"late answer", HidFaultKind::Late, sim::Direction::Read, 800},
    {"write not taken", HidFaultKind::NoAnswer, sim::Direction::Write, 0},
    {"write too late", HidFaultKind::Late, sim::Direction::Write, 800},
    {"unplugged", HidFaultKind::Gone, sim::Direction::Write, 0},
};

TEST_F(UsbLedCtrl, AFailedReadChangesNoRecord) {
    for (const HidFaultCase& f : kFaults) {
        SCOPED_TRACE(f.name);
        // Each case starts from a replug and a fresh detect and init, so an unplug in the last
        // case does not carry over.
        device->Replug();
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        ASSERT_TRUE(ctrl.SetChannel(4));
        // The controller's channel 4 is changed behind the driver. Any record taken from a reply
        // would therefore show mode 9 and colour 0x010203.
        BoardLedSettings changed = model->Settings();
        changed.channels[4] = {9, 1, 2, 3, 4, 5, 0, 0};
        model->SetSettings(changed);
        const BoardLedSettings stored = model->Stored();
        // The fault covers one request. In write-direction cases that is the read request itself;
        // in read cases it is the reply.
        device->AddFault(sim::MakeHidFault(f.kind, f.direction, f.delayMs, 1));
        EXPECT_FALSE(ctrl.ReadChannel());
        device->ClearFaults();
        const Channel was = DistinctSettings().channels[4];
        // The driver's record still holds the values read at init.
        EXPECT_EQ(DriverMode(), was.mode);
        EXPECT_EQ(DriverColour(), (std::array<uint8_t, 3>{was.blue, was.green, was.red}));
        EXPECT_EQ(model->Stored(), stored);
        // This restores the controller for the next case.
        model->SetSettings(DistinctSettings());
    }
}

TEST_F(UsbLedCtrl, AFailedWriteChangesNothingAnywhere) {
    for (const HidFaultCase& f : kFaults) {
        // Only the three write-direction faults apply here, each making the channel write fail.
        if (f.direction != sim::Direction::Write) continue;
        SCOPED_TRACE(f.name);
        device->Replug();
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        ASSERT_TRUE(ctrl.SetChannel(1));
        // Sync is on, so a SetColor would reach every channel's record.
        ASSERT_TRUE(ctrl.SetSync(1));
        const BoardLedSettings settings = model->Settings();
        device->AddFault(sim::MakeHidFault(f.kind, f.direction, f.delayMs, 1));
        EXPECT_FALSE(ctrl.SetColor(0x777777));
        device->ClearFaults();
        // The records of every channel (sync on) are as before.
        const Channel was = DistinctSettings().channels[1];
        for (uint8_t ch = 0; ch < 8; ++ch) {
            ASSERT_TRUE(ctrl.SetChannel(ch));
            // Sync had copied channel 1 to every channel, so each record still shows channel 1's
            // original colour.
            EXPECT_EQ(DriverColour(), (std::array<uint8_t, 3>{was.blue, was.green, was.red})) << int(ch);
        }
        // The controller's settings are unchanged too.
        EXPECT_EQ(model->Settings(), settings);
        // The device is replugged and detected again, and sync is turned off before the next case.
        device->Replug();
        ASSERT_TRUE(ctrl.Detect());
        ASSERT_TRUE(ctrl.SetChannel(1));
        ASSERT_TRUE(ctrl.SetSync(0));
    }
}

TEST_F(UsbLedCtrl, ReadChannelWithoutReplyGivesUpAfterHalfASecond) {
    Start();
    ASSERT_TRUE(ctrl.SetChannel(3));
    device->AddFault(sim::MakeHidFault(HidFaultKind::NoAnswer, sim::Direction::Read, 0, 1));
    const uint64_t before = rig.Clock().NowMs();
    EXPECT_FALSE(ctrl.ReadChannel());
    // The simulated clock moved by exactly 500 ms while waiting for the lost reply.
    EXPECT_EQ(rig.Clock().NowMs() - before, 500u);
    // The record read at init is kept.
    EXPECT_EQ(DriverMode(), DistinctSettings().channels[3].mode);
}

// A table read that fails at start-up must not let zeros reach the
// controller's table through a later table write and a save.
TEST_F(UsbLedCtrl, LedCountsSurviveAFailedTableReadAndASave) {
    // The first reply, the LED-count table, lost.
    device->AddFault(sim::MakeHidFault(HidFaultKind::NoAnswer, sim::Direction::Read, 0, 1));
    // Detection still succeeds with the table reply lost.
    ASSERT_TRUE(ctrl.Detect());
    ctrl.InitLedProperty();
    device->TakeOutputs();
    ASSERT_TRUE(ctrl.SetChannel(3));
    // Not answered again either: nothing to write from.
    device->AddFault(sim::MakeHidFault(HidFaultKind::NoAnswer, sim::Direction::Read, 0, 2));
    uint8_t count = 0xAA;
    EXPECT_FALSE(ctrl.GetAddressableLedNum(&count));
    EXPECT_EQ(count, 0xAA);
    // The setter fails rather than write a table whose counts were never read.
    EXPECT_FALSE(ctrl.SetAddressableLedNum(50));
    device->ClearFaults();
    // Only the two table reads went out.
    EXPECT_EQ(device->TakeOutputs().size(), 2u);
    // The table was never read, yet the stored counts are still the controller's own.
    ASSERT_TRUE(ctrl.Save());
    EXPECT_EQ(model->Stored().ledCounts, DistinctSettings().ledCounts);
    // Answered now: the table is read before the one entry changes.
    ASSERT_TRUE(ctrl.SetAddressableLedNum(51));
    ASSERT_TRUE(ctrl.Save());
    auto read = DistinctSettings().ledCounts;
    read[3] = 51;
    // Only entry 3 differs from DistinctSettings.
    EXPECT_EQ(model->Stored().ledCounts, read);

    // Read once, then a re-initialisation whose table read fails: the counts
    // held before are what a table write sends.
    ctrl.InitLedProperty();
    device->AddFault(sim::MakeHidFault(HidFaultKind::NoAnswer, sim::Direction::Read, 0, 1));
    // The first init read the table; this second one loses that reply.
    ctrl.InitLedProperty();
    ASSERT_TRUE(ctrl.SetChannel(3));
    // This succeeds without a fresh read, using the counts held since the first init. Entry 3
    // becomes 50 and the others keep their read values.
    ASSERT_TRUE(ctrl.SetAddressableLedNum(50));
    ASSERT_TRUE(ctrl.Save());
    auto counts = DistinctSettings().ledCounts;
    counts[3] = 50;
    EXPECT_EQ(model->Stored().ledCounts, counts);
}

TEST_F(UsbLedCtrl, UnpluggedDuringInitKeepsWhatWasReadAndRecoversAfterReplug) {
    // Gone at the fifth request (the second read-channel request).
    device->AddFault(sim::MakeHidFault(HidFaultKind::Gone, sim::Direction::Write, 0, 1, 4));
    ASSERT_TRUE(ctrl.Detect());
    ctrl.InitLedProperty();
    ASSERT_TRUE(ctrl.SetChannel(0));
    // Channel 0 was read before the device went away.
    EXPECT_EQ(DriverMode(), DistinctSettings().channels[0].mode);
    ASSERT_TRUE(ctrl.SetChannel(1));
    uint8_t mode = 0xAA;
    EXPECT_FALSE(ctrl.usbGetMode(&mode));  // never read
    EXPECT_EQ(mode, 0xAA);
    // With the device gone, writes and Save fail, and the controller keeps its settings with
    // nothing stored.
    EXPECT_FALSE(ctrl.SetColor(0x445566));
    EXPECT_FALSE(ctrl.Save());
    EXPECT_EQ(model->Settings(), DistinctSettings());
    EXPECT_EQ(model->StoreCount(), 0u);

    device->Replug();
    // Close, then a fresh detect and init, brings the driver back: channel 1 is read this time and
    // a colour reaches the controller.
    ctrl.Close();
    ASSERT_TRUE(ctrl.Detect());
    ctrl.InitLedProperty();
    ASSERT_TRUE(ctrl.SetChannel(1));
    EXPECT_EQ(DriverMode(), DistinctSettings().channels[1].mode);
    EXPECT_TRUE(ctrl.SetColor(0x445566));
    EXPECT_EQ(DeviceChannel(1).red, 0x44);
}

// A read-channel reply lost at start-up: the record is not taken as mode 0
// (off). The next change reads the channel first; while that fails nothing
// is sent, so the lights never go off for it.
TEST_F(UsbLedCtrl, AChannelLostAtStartIsReadBeforeItIsChanged) {
    struct Case {
        const char* name;
        uint32_t lostReplies;  // read-channel replies lost from channel 3's first on
        bool changed;
    };
    // A count of 1 loses only the init reply. The "stays silent" case passes 0, and its later
    // reads keep failing.
    const Case cases[] = {{"answers again", 1, true}, {"stays silent", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->SetSettings(DistinctSettings());
        // Requests before channel 3's read: three tables, channels 0 to 2.
        device->AddFault(sim::MakeHidFault(HidFaultKind::NoAnswer, sim::Direction::Read, 0, c.lostReplies, 6));
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        ASSERT_TRUE(ctrl.SetChannel(3));
        // SetColor reads channel 3 first. It succeeds when that read is answered, and fails
        // without sending when it is not.
        EXPECT_EQ(ctrl.SetColor(0x445566), c.changed);
        device->ClearFaults();
        const Channel was = DistinctSettings().channels[3];
        Channel expected = was;
        // When the colour changes, it is new, but the mode is the one read rather than 0, and the
        // status is 0xFF.
        if (c.changed) expected = {was.mode, 0x44, 0x55, 0x66, was.speed, 0xFF, 0, 0};
        EXPECT_EQ(DeviceChannel(3), expected);
        EXPECT_NE(DeviceChannel(3).mode, 0);
        // Close so that the next case detects from scratch.
        ctrl.Close();
    }
}

// A controller that does not echo the request in its replies (bytes 1 to 4
// mean nothing) is read like one that does.
TEST_F(UsbLedCtrl, AControllerThatDoesNotEchoWorks) {
    // Replies then carry no copy of the command and channel in bytes 1 to 4.
    model->SetEcho(false);
    Start();
    ASSERT_TRUE(ctrl.SetChannel(5));
    EXPECT_EQ(DriverMode(), DistinctSettings().channels[5].mode);
    EXPECT_TRUE(ctrl.IsChannelActive(0));
    EXPECT_TRUE(ctrl.IsChannelActive(2));
    EXPECT_FALSE(ctrl.IsChannelActive(1));
    uint8_t count = 0;
    ASSERT_TRUE(ctrl.GetAddressableLedNum(&count));
    // 15 is channel 5's count, 10 + 5.
    EXPECT_EQ(count, 15);
    ASSERT_TRUE(ctrl.SetColor(0x123456));
    EXPECT_EQ(DeviceChannel(5).red, 0x12);
    // The write kept channel 5's mode, so the record was taken correctly from the unechoed reply.
    EXPECT_EQ(DeviceChannel(5).mode, DistinctSettings().channels[5].mode);
}

}  // namespace
