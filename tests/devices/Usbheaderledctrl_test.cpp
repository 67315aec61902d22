// The USB LED header controller driver against simulated header controllers.
#include <gtest/gtest.h>

#include <array>

#include "Hidrig.h"
#include "Usbledcheck.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "sim/usb/Headercontroller.h"

namespace {

using sim::HeaderLedController;
using sim::HeaderLedSettings;
using sim::HidFaultKind;
using Bgr = std::array<uint8_t, 3>;

// Builds settings in which only the LED count, mode and red vary. Green 0x22, blue 0x33, swap 1,
// effect option 0x5A and speed 0x60 are fixed, so two Strip calls with the same arguments compare
// equal.
HeaderLedSettings Strip(uint8_t leds, uint8_t mode, uint8_t red) {
    HeaderLedSettings s;
    s.ledCount = leds;
    s.swap = 1;
    s.option1 = 1;
    s.option2 = 0;
    s.mode = mode;
    s.red = red;
    s.green = 0x22;
    s.blue = 0x33;
    s.effectOption = 0x5A;
    s.speed = 0x60;
    return s;
}

class UsbHeaderLedCtrl : public testing::Test {
protected:
    // Registers a simulated controller under vendor 0x26CE and product 0x01A4. devices keeps the
    // order of adding, which the tests take as channel order.
    std::shared_ptr<HeaderLedController> AddStrip(const HeaderLedSettings& s, const std::string& path) {
        auto model = std::make_shared<HeaderLedController>(s);
        devices.push_back(rig.Add(0x26CE, 0x01A4, model, path, HeaderLedController::kInputReportSize));
        return model;
    }
    // Detect and InitLedProperty send the state queries. Draining every device's outputs
    // afterwards leaves each test seeing only the reports it causes.
    void Start() {
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        for (auto& d : devices) d->TakeOutputs();
    }

    CaptureLog capture;
    HidRig rig;
    std::vector<std::shared_ptr<sim::HidDevice>> devices;
    TTalvUSBHeaderLedCtrl ctrl;
};

// With no controller, Detect logs the refusal once; channel 0 then reads mode 0, and SetMode is
// refused.
TEST_F(UsbHeaderLedCtrl, WithoutControllerNothingIsSupportedAndNoRecordMade) {
    EXPECT_FALSE(ctrl.Detect());
    EXPECT_FALSE(ctrl.IsSupported());
    EXPECT_EQ(CountLogLines("TTalvUSBHeaderLedCtrl", "TalvUSBHeader Not Support!", 12), 1);
    ctrl.InitLedProperty();
    EXPECT_EQ(ctrl.GetChannelCount(), 0);
    EXPECT_EQ(ctrl.GetMode(0), 0);
    EXPECT_FALSE(ctrl.SetMode(0, 17));
}

TEST_F(UsbHeaderLedCtrl, InitQueriesEveryControllerAndNumbersModesFromSixteen) {
    auto first = AddStrip(Strip(40, 19, 0x11), "sim:hid#header-a");
    auto second = AddStrip(Strip(100, 30, 0x44), "sim:hid#header-b");
    ASSERT_TRUE(ctrl.Detect());
    EXPECT_EQ(CountLogLines("TTalvUSBHeaderLedCtrl", "TalvUSBHeader Support!", 10), 1);
    ctrl.InitLedProperty();
    ASSERT_EQ(ctrl.GetChannelCount(), 2);
    EXPECT_EQ(ctrl.GetCurrentChannel(), 0);
    // Each controller receives exactly one query during InitLedProperty: a 16-byte report
    // beginning 0x01, 0xD0.
    for (size_t i = 0; i < 2; ++i) {
        const auto outputs = devices[i]->TakeOutputs();
        ASSERT_EQ(outputs.size(), 1u) << i;
        EXPECT_EQ(outputs[0].size(), 16u);
        EXPECT_EQ(outputs[0][0], 0x01);
        EXPECT_EQ(outputs[0][1], 0xD0);
    }
    struct Expect {
        uint8_t mode, leds, swap;
        Bgr colour;
    };
    // Colours read back blue first: red 0x11 with the fixed green and blue gives {0x33, 0x22,
    // 0x11}.
    const Expect expected[] = {{19, 40, 1, {0x33, 0x22, 0x11}}, {30, 100, 1, {0x33, 0x22, 0x44}}};
    for (uint8_t ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(ctrl.GetMode(ch), expected[ch].mode);
        EXPECT_EQ(ctrl.GetLedNum(ch), expected[ch].leds);
        EXPECT_EQ(ctrl.GetRGSwap(ch), expected[ch].swap);
        EXPECT_EQ(ctrl.GetSpeed(ch), 0x60);
        EXPECT_EQ(ctrl.GetColor(ch), expected[ch].colour);
    }
    EXPECT_EQ(ctrl.GetMode(2), 0);  // past the count

    // The effect report carries the mode as taken (19), not counted from 0.
    ASSERT_TRUE(ctrl.SetSpeed(0, 0x61));
    const auto outputs = devices[0]->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0][2], 19);
    EXPECT_EQ(first->Settings().mode, 19);
    EXPECT_EQ(first->Settings().speed, 0x61);
    EXPECT_EQ(second->Settings(), Strip(100, 30, 0x44));
}

TEST_F(UsbHeaderLedCtrl, SetColorSendsTheEffectReportAndTheStripShowsIt) {
    auto strip = AddStrip(Strip(40, 20, 0x00), "");
    Start();
    ASSERT_TRUE(ctrl.SetColor(0, 0x123456));
    const auto outputs = devices[0]->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    // The effect report is 0x03, then 0x01, the mode, red, green and blue from 0x123456, effect
    // option 0x5A and speed 0x60.
    EXPECT_EQ(outputs[0], (sim::HidReport{0x03, 0x01, 20, 0x12, 0x34, 0x56, 0x5A, 0x60}));
    EXPECT_EQ(ctrl.GetColor(0), (Bgr{0x56, 0x34, 0x12}));
    HeaderLedSettings expected = Strip(40, 20, 0x12);
    expected.green = 0x34;
    expected.blue = 0x56;
    EXPECT_EQ(strip->Settings(), expected);
}

TEST_F(UsbHeaderLedCtrl, ConfigurationTakesOnlyValidValues) {
    auto strip = AddStrip(Strip(40, 20, 0x00), "");
    Start();
    struct Case {
        uint8_t leds;
        bool sent;
    };
    // The cases run in order on one strip, so a refused count leaves the last accepted one: 101
    // and 0 both find 1, set just before them. An accepted count goes out in report 0x02 as byte
    // 2.
    for (const Case& c : {Case{100, true}, Case{1, true}, Case{101, false}, Case{0, false}, Case{77, true}}) {
        SCOPED_TRACE(int(c.leds));
        const HeaderLedSettings before = strip->Settings();
        EXPECT_EQ(ctrl.SetLedNum(0, c.leds), c.sent);
        const auto outputs = devices[0]->TakeOutputs();
        ASSERT_EQ(outputs.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(outputs[0], (sim::HidReport{0x02, 0x01, c.leds, 1, 1, 0, 0, 0}));
            EXPECT_EQ(strip->Settings().ledCount, c.leds);
            EXPECT_EQ(ctrl.GetLedNum(0), c.leds);
        } else {
            EXPECT_EQ(strip->Settings(), before);
            EXPECT_EQ(ctrl.GetLedNum(0), before.ledCount);
        }
    }
    // A refused value is not kept, so the swap still goes through.
    ASSERT_FALSE(ctrl.SetLedNum(0, 0));
    EXPECT_TRUE(ctrl.SetRGSwap(0, 0));
    EXPECT_EQ(strip->Settings().swap, 0);
    // Swap takes 0 and refuses 2, so the 0 stays.
    EXPECT_FALSE(ctrl.SetRGSwap(0, 2));
    EXPECT_EQ(ctrl.GetRGSwap(0), 0);
    // An effect mode outside 16 to 30 is refused the same way.
    EXPECT_FALSE(ctrl.SetMode(0, 31));
    EXPECT_FALSE(ctrl.SetMode(0, 15));
    EXPECT_EQ(ctrl.GetMode(0), 20);
    // After the refused modes the mode is still 20, and a colour still goes through.
    EXPECT_TRUE(ctrl.SetColor(0, 0x010203));
    EXPECT_EQ(strip->Settings().red, 0x01);
}

TEST_F(UsbHeaderLedCtrl, ASetterOnAnotherChannelSendsTheCurrentChannelUnchanged) {
    auto first = AddStrip(Strip(40, 20, 0x11), "sim:hid#a");
    auto second = AddStrip(Strip(50, 21, 0x22), "sim:hid#b");
    Start();
    ctrl.SelectChannel(0);
    // With channel 0 selected, a setter for channel 1 stores the colour in channel 1's record but
    // sends channel 0's unchanged settings to the first controller. The second controller receives
    // nothing.
    ASSERT_TRUE(ctrl.SetColor(1, 0xABCDEF));
    EXPECT_EQ(ctrl.GetColor(1), (Bgr{0xEF, 0xCD, 0xAB}));
    const auto outputs = devices[0]->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], (sim::HidReport{0x03, 0x01, 20, 0x11, 0x22, 0x33, 0x5A, 0x60}));
    EXPECT_TRUE(devices[1]->TakeOutputs().empty());
    EXPECT_EQ(second->Settings(), Strip(50, 21, 0x22));

    // Selected first, as every caller does: the second strip changes.
    ctrl.SelectChannel(1);
    // Setting the mode on channel 1 also delivers the colour stored earlier, so red is now 0xAB.
    ASSERT_TRUE(ctrl.SetMode(1, 28));
    EXPECT_EQ(second->Settings().mode, 28);
    EXPECT_EQ(second->Settings().red, 0xAB);
    EXPECT_EQ(first->Settings(), Strip(40, 20, 0x11));
}

TEST_F(UsbHeaderLedCtrl, AFailedQueryLeavesTheRecordAndRefusesConfiguration) {
    // The cases cover a query that is not taken, one never answered, one answered 150 ms late and
    // a controller that is gone.
    const HidFaultCase cases[] = {
        {"query not taken", HidFaultKind::NoAnswer, sim::Direction::Write, 0},
        {"no answer", HidFaultKind::NoAnswer, sim::Direction::Read, 0},
        {"late answer", HidFaultKind::Late, sim::Direction::Read, 150},
        {"unplugged", HidFaultKind::Gone, sim::Direction::Write, 0},
    };
    auto strip = AddStrip(Strip(40, 20, 0x11), "");
    for (const HidFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Replugging and restoring the settings puts the controller back before each case, so an
        // earlier case leaves nothing behind.
        devices[0]->Replug();
        strip->SetSettings(Strip(40, 20, 0x11));
        // A late answer still answers the next query, so it stays late once only.
        const bool silent = c.kind != HidFaultKind::Late;
        devices[0]->AddFault(sim::MakeHidFault(c.kind, c.direction, c.delayMs, silent ? 0 : 1));
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        // A new record that was never filled: zeros, and while the strip does
        // not answer no report goes out, only queries.
        EXPECT_EQ(ctrl.GetLedNum(0), 0);
        EXPECT_EQ(ctrl.GetMode(0), 0);
        if (silent) {
            EXPECT_FALSE(ctrl.Known(0));
            devices[0]->TakeOutputs();
            EXPECT_FALSE(ctrl.SetLedNum(0, 30));
            EXPECT_FALSE(ctrl.SetColor(0, 0x010203));
            // Every report sent while the strip is silent begins with the query's 0x01, so neither
            // setter sent a configuration or an effect report.
            for (const auto& out : devices[0]->TakeOutputs()) EXPECT_EQ(out[0], 0x01);
            EXPECT_EQ(strip->Settings(), Strip(40, 20, 0x11));
        }
        devices[0]->ClearFaults();
        // Answering again: read before it is changed, so only the count changes.
        devices[0]->Replug();
        ASSERT_TRUE(ctrl.Detect());
        // After Detect alone, without InitLedProperty, the setter succeeds and the strip keeps its
        // mode and colours.
        EXPECT_TRUE(ctrl.SetLedNum(0, 30));
        EXPECT_EQ(strip->Settings(), Strip(30, 20, 0x11));
        strip->SetSettings(Strip(40, 20, 0x11));

        // A record that was filled keeps its values when a later query fails.
        devices[0]->Replug();
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        // This time the fault meets a record that was already filled. ReadState returns false, and
        // the record keeps 40, mode 20 and its colours.
        devices[0]->AddFault(sim::MakeHidFault(c.kind, c.direction, c.delayMs, 1));
        EXPECT_FALSE(ctrl.ReadState());
        devices[0]->ClearFaults();
        EXPECT_EQ(ctrl.GetLedNum(0), 40);
        EXPECT_EQ(ctrl.GetMode(0), 20);
        EXPECT_EQ(ctrl.GetColor(0), (Bgr{0x33, 0x22, 0x11}));
    }
}

TEST_F(UsbHeaderLedCtrl, AFailedReportPutsTheRecordBack) {
    auto strip = AddStrip(Strip(40, 20, 0x11), "");
    Start();
    // A write fault set for two reports makes both setters fail. The record returns to its earlier
    // colour and count, and the controller's settings stay as they were.
    devices[0]->AddFault(sim::MakeHidFault(HidFaultKind::NoAnswer, sim::Direction::Write, 0, 2));
    EXPECT_FALSE(ctrl.SetColor(0, 0x998877));
    EXPECT_FALSE(ctrl.SetLedNum(0, 12));
    EXPECT_EQ(ctrl.GetColor(0), (Bgr{0x33, 0x22, 0x11}));
    EXPECT_EQ(ctrl.GetLedNum(0), 40);
    EXPECT_EQ(strip->Settings(), Strip(40, 20, 0x11));
}

TEST_F(UsbHeaderLedCtrl, CloseDiscardsEveryChannel) {
    AddStrip(Strip(40, 20, 0x11), "sim:hid#a");
    AddStrip(Strip(40, 20, 0x11), "sim:hid#b");
    Start();
    // Close drops every channel: channel 1 reads 0 LEDs, and SetColor on channel 0 fails.
    ctrl.Close();
    EXPECT_FALSE(ctrl.IsSupported());
    EXPECT_EQ(ctrl.GetChannelCount(), 0);
    EXPECT_EQ(ctrl.GetLedNum(1), 0);
    EXPECT_FALSE(ctrl.SetColor(0, 1));
}

// A strip whose state reply does not echo the query's 0xD0 (byte 1 means
// nothing) is read by its report number and length.
TEST_F(UsbHeaderLedCtrl, AControllerThatDoesNotEchoWorks) {
    auto strip = AddStrip(Strip(40, 20, 0x11), "");
    strip->SetEcho(false);
    Start();
    EXPECT_TRUE(ctrl.Known(0));
    EXPECT_EQ(ctrl.GetLedNum(0), 40);
    EXPECT_EQ(ctrl.GetMode(0), 20);
    // The colour still reaches the strip: 0x445566 shows as red 0x44, green 0x55 and blue 0x66.
    ASSERT_TRUE(ctrl.SetColor(0, 0x445566));
    HeaderLedSettings expected = Strip(40, 20, 0x44);
    expected.green = 0x55;
    expected.blue = 0x66;
    EXPECT_EQ(strip->Settings(), expected);
}

}  // namespace
