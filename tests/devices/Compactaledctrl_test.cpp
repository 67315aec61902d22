// The mini-PC's USB LED controller driver against simulated controllers.
#include <gtest/gtest.h>

#include <array>

#include "Hidrig.h"
#include "Usbledcheck.h"
#include "devices/usb/Compactaledctrl.h"
#include "sim/usb/Compactacontroller.h"

namespace {

using sim::CompactaController;
using sim::HidFaultKind;
using Channel = sim::usbled::UsbLedChannel;
using Bgr = std::array<uint8_t, 3>;

// Log tag of the driver's lines, used by CountLogLines.
constexpr const char* kTag = "TTalvCompactaLedCtrl";

class CompactaLedCtrl : public testing::Test {
protected:
    // Each controller is added to the rig and to devices in order, so devices[i] is the one behind
    // channel i in the tests.
    std::shared_ptr<CompactaController> AddController(const Channel& settings) {
        auto model = std::make_shared<CompactaController>();
        model->SetSettings(settings);
        devices.push_back(rig.Add(0x26CE, 0x01A6, model));
        return model;
    }
    void Start() {
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        // Drains the start-up traffic, so later checks see only the writes the test itself causes.
        for (auto& d : devices) d->TakeOutputs();
    }
    // GetColor fills three bytes in reverse of the record's colour order: record bytes
    // 0x21,0x22,0x23 come back as {0x23,0x22,0x21}.
    Bgr Colour(uint8_t channel) {
        Bgr bgr{};
        ctrl.GetColor(channel, bgr.data());
        return bgr;
    }

    CaptureLog capture;
    HidRig rig;
    std::vector<std::shared_ptr<sim::HidDevice>> devices;
    // Declared last, so it is destroyed before the rig and the devices it talks to.
    TTalvCompactaLedCtrl ctrl;
};

TEST_F(CompactaLedCtrl, WithoutControllerDetectTriesFiveTimesATenthOfASecondApart) {
    const uint64_t before = rig.Clock().NowMs();
    EXPECT_FALSE(ctrl.Detect());
    // Five tries with 100 ms between them and no wait after the last give 4 x 100 = 400 ms.
    EXPECT_EQ(rig.Clock().NowMs() - before, 400u);
    EXPECT_EQ(CountLogLines(kTag, "TalvCompactaLed Not Support!", 12), 5);
    EXPECT_EQ(CountLogLines(kTag, "TalvCompactaLed Support!"), 0);
    ctrl.InitLedProperty();
    // After a failed Detect, InitLedProperty finds no channels, so every setter is refused.
    EXPECT_EQ(ctrl.GetChannelCount(), 0);
    EXPECT_FALSE(ctrl.SetColor(0, 0x010203));
}

TEST_F(CompactaLedCtrl, AControllerThatAppearsLateIsFoundAtTheThirdTry) {
    auto model = AddController({3, 1, 2, 3, 4, 5, 0, 0});
    // Away for 150 ms, so the tries at 0 and 100 ms miss it and the one at 200 ms finds it, which
    // is also the elapsed time checked below.
    devices[0]->Unplug(150);  // back between the second and the third try
    const uint64_t before = rig.Clock().NowMs();
    EXPECT_TRUE(ctrl.Detect());
    EXPECT_EQ(rig.Clock().NowMs() - before, 200u);
    EXPECT_EQ(CountLogLines(kTag, "TalvCompactaLed Not Support!", 12), 2);
    EXPECT_EQ(CountLogLines(kTag, "TalvCompactaLed Support!", 10), 1);
}

TEST_F(CompactaLedCtrl, InitReadsEveryControllerOnChannelTwoAndLeavesTheFirstCurrent) {
    auto first = AddController({3, 0x11, 0x12, 0x13, 0x40, 0x05, 0, 9});
    auto second = AddController({7, 0x21, 0x22, 0x23, 0x50, 0x06, 1, 9});
    ASSERT_TRUE(ctrl.Detect());
    ctrl.InitLedProperty();
    EXPECT_EQ(CountLogLines(kTag, "InitLedProperty entry", 10), 1);
    ASSERT_EQ(ctrl.GetChannelCount(), 2);
    EXPECT_EQ(ctrl.GetCurrentChannel(), 0);
    // Each controller gets exactly one request, with 0x11 in byte 1 and 2 in byte 3.
    for (size_t i = 0; i < 2; ++i) {
        const auto outputs = devices[i]->TakeOutputs();
        ASSERT_EQ(outputs.size(), 1u) << i;
        EXPECT_EQ(outputs[0][1], 0x11);
        EXPECT_EQ(outputs[0][3], 2);
    }
    EXPECT_EQ(ctrl.GetMode(0), 3);
    EXPECT_EQ(ctrl.GetMode(1), 7);
    EXPECT_EQ(ctrl.GetSpeed(1), 0x50);
    EXPECT_EQ(Colour(1), (Bgr{0x23, 0x22, 0x21}));
    // The status byte and music level the driver sets at start-up show in the next write.
    ASSERT_TRUE(ctrl.SetSpeed(0, 0x41));
    EXPECT_EQ(first->Settings(), (Channel{3, 0x11, 0x12, 0x13, 0x41, 0xA0, 0, 0}));
    EXPECT_EQ(second->Settings(), (Channel{7, 0x21, 0x22, 0x23, 0x50, 0x06, 1, 9}));
}

TEST_F(CompactaLedCtrl, SetColorSendsTheCurrentRecordAndTheControllerShowsIt) {
    auto model = AddController({4, 0, 0, 0, 0x33, 0x00, 0, 0});
    Start();
    ASSERT_TRUE(ctrl.SetColor(0, 0x123456));
    const auto outputs = devices[0]->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    sim::HidReport expected(65, 0);
    // Byte 4 is the mode, bytes 5 to 7 are the colour in its 0x12,0x34,0x56 order, byte 8 is the
    // speed and byte 9 the status 0xA0; the other bytes of the 65 are zero.
    const uint8_t head[] = {0x00, 0x10, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x33, 0xA0, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), expected.begin());
    EXPECT_EQ(outputs[0], expected);
    EXPECT_EQ(Colour(0), (Bgr{0x56, 0x34, 0x12}));
    EXPECT_EQ(model->Settings(), (Channel{4, 0x12, 0x34, 0x56, 0x33, 0xA0, 0, 0}));

    ASSERT_TRUE(ctrl.SetMode(0, 0xE1));
    ASSERT_TRUE(ctrl.SetMusicLevel(0, 66));
    // Mode and music level are the first and last fields of the record; each setter sends the
    // whole record.
    EXPECT_EQ(model->Settings(), (Channel{0xE1, 0x12, 0x34, 0x56, 0x33, 0xA0, 0, 66}));
}

TEST_F(CompactaLedCtrl, ASetterOnAnotherChannelSendsTheCurrentRecordUnchanged) {
    auto first = AddController({3, 0x11, 0x12, 0x13, 0x40, 0x05, 0, 0});
    auto second = AddController({7, 0x21, 0x22, 0x23, 0x50, 0x06, 0, 0});
    Start();
    ctrl.SelectChannel(0);
    // The setter stores mode 9 for channel 1 but sends the current channel 0 record, unchanged
    // apart from the start-up status byte; the second controller gets nothing.
    ASSERT_TRUE(ctrl.SetMode(1, 9));
    EXPECT_EQ(ctrl.GetMode(1), 9);
    EXPECT_EQ(first->Settings(), (Channel{3, 0x11, 0x12, 0x13, 0x40, 0xA0, 0, 0}));
    EXPECT_TRUE(devices[1]->TakeOutputs().empty());
    EXPECT_EQ(second->Settings(), (Channel{7, 0x21, 0x22, 0x23, 0x50, 0x06, 0, 0}));

    ctrl.SelectChannel(1);
    ASSERT_TRUE(ctrl.SetColor(1, 0x010203));
    // Once channel 1 is current, its pending mode 9 goes out with the new colour.
    EXPECT_EQ(second->Settings(), (Channel{9, 0x01, 0x02, 0x03, 0x50, 0xA0, 0, 0}));
}

TEST_F(CompactaLedCtrl, SaveStoresTheSettingsOnlyWhenSupported) {
    auto model = AddController({3, 0x11, 0x12, 0x13, 0x40, 0x05, 0, 0});
    // Before Detect, Save and the setters fail and send nothing.
    EXPECT_FALSE(ctrl.Save());
    EXPECT_FALSE(ctrl.SetMusicLevel(0, 3));
    EXPECT_TRUE(devices[0]->TakeOutputs().empty());
    Start();
    ASSERT_TRUE(ctrl.SetColor(0, 0x00FF00));
    ASSERT_TRUE(ctrl.Save());
    EXPECT_EQ(model->StoreCount(), 1u);
    EXPECT_EQ(model->Stored(), model->Settings());
    ctrl.Close();
    EXPECT_FALSE(ctrl.IsSupported());
    // Close drops support and channels, so a later Save neither succeeds nor stores.
    EXPECT_EQ(ctrl.GetChannelCount(), 0);
    EXPECT_FALSE(ctrl.Save());
    EXPECT_EQ(model->StoreCount(), 1u);
}

TEST_F(CompactaLedCtrl, ChannelsPastTheCountAreRefused) {
    AddController({3, 0x11, 0x12, 0x13, 0x40, 0x05, 0, 0});
    Start();
    EXPECT_FALSE(ctrl.SetMode(1, 2));
    EXPECT_FALSE(ctrl.SetColor(5, 2));
    // Refused channels read back as mode 0, and GetColor leaves the caller's buffer as it was.
    EXPECT_EQ(ctrl.GetMode(1), 0);
    Bgr untouched{7, 7, 7};
    ctrl.GetColor(1, untouched.data());
    EXPECT_EQ(untouched, (Bgr{7, 7, 7}));
    EXPECT_TRUE(devices[0]->TakeOutputs().empty());
}

TEST_F(CompactaLedCtrl, FaultsLeaveTheRecordsAndTheControllerAsTheyWere) {
    const HidFaultCase cases[] = {
        {"no answer", HidFaultKind::NoAnswer, sim::Direction::Read, 0},
        {"late answer", HidFaultKind::Late, sim::Direction::Read, 700},
        {"write not taken", HidFaultKind::NoAnswer, sim::Direction::Write, 0},
        {"unplugged", HidFaultKind::Gone, sim::Direction::Write, 0},
    };
    const Channel start{3, 0x11, 0x12, 0x13, 0x40, 0x05, 0, 0};
    auto model = AddController(start);
    for (const HidFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass replugs, resets the settings and restarts, so the previous fault leaves
        // nothing behind.
        devices[0]->Replug();
        model->SetSettings(start);
        Start();
        const Channel stored = model->Stored();
        devices[0]->AddFault(sim::MakeHidFault(c.kind, c.direction, c.delayMs, 1));
        // Gives the controller different settings, so a read that wrongly succeeded would show in
        // the mode and colour below.
        model->SetSettings({8, 1, 1, 1, 1, 1, 0, 0});
        EXPECT_FALSE(ctrl.ReadChannel());
        devices[0]->ClearFaults();
        EXPECT_EQ(ctrl.GetMode(0), 3);
        EXPECT_EQ(Colour(0), (Bgr{0x13, 0x12, 0x11}));

        // After a write fault, Detect runs again, because the unplugged case leaves the device
        // gone.
        if (c.direction == sim::Direction::Write) {
            devices[0]->Replug();
            ASSERT_TRUE(ctrl.Detect());
            devices[0]->AddFault(sim::MakeHidFault(c.kind, c.direction, c.delayMs, 1));
            const Channel now = model->Settings();
            EXPECT_FALSE(ctrl.SetColor(0, 0x445566));
            devices[0]->ClearFaults();
            EXPECT_EQ(model->Settings(), now);
        }
        EXPECT_EQ(Colour(0), (Bgr{0x13, 0x12, 0x11}));
        // No fault case stores settings into the controller.
        EXPECT_EQ(model->Stored(), stored);
    }
}

// A reply lost while the driver starts: the record is not taken as mode 0
// (off). The next change reads the controller first; while that fails
// nothing is sent, so the lights never go off for it.
TEST_F(CompactaLedCtrl, AReplyLostAtStartDoesNotSwitchTheLightsOff) {
    struct Case {
        const char* name;
        // Each case injects one NoAnswer read fault, lost replies counting as the test's comment
        // describes.
        uint32_t lostReplies;  // 0: every reply lost
        bool changed;
    };
    const Case cases[] = {{"answers again", 1, true}, {"stays silent", 0, false}};
    const Channel start{3, 0x11, 0x12, 0x13, 0x40, 0xA0, 0, 0};
    auto model = AddController(start);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->SetSettings(start);
        devices[0]->AddFault(sim::MakeHidFault(HidFaultKind::NoAnswer, sim::Direction::Read, 0, c.lostReplies));
        ASSERT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
        // If the start-up read was lost, SetColor first reads the controller again; only if that
        // succeeds is the new colour sent, with the mode 3 read back.
        EXPECT_EQ(ctrl.SetColor(0, 0x445566), c.changed);
        devices[0]->ClearFaults();
        const Channel expected = c.changed ? Channel{3, 0x44, 0x55, 0x66, 0x40, 0xA0, 0, 0} : start;
        EXPECT_EQ(model->Settings(), expected);
        // Close ends each case, so the next one detects afresh.
        ctrl.Close();
    }
}

// A controller that does not echo the request in its replies works.
TEST_F(CompactaLedCtrl, AControllerThatDoesNotEchoWorks) {
    auto model = AddController({4, 0x21, 0x22, 0x23, 0x50, 0x05, 0, 0});
    model->SetEcho(false);
    Start();
    EXPECT_EQ(ctrl.GetMode(0), 4);
    EXPECT_EQ(Colour(0), (Bgr{0x23, 0x22, 0x21}));
    ASSERT_TRUE(ctrl.SetColor(0, 0x010203));
    // Without echoes the record still reads and writes correctly; 0x010203 goes out as 1,2,3.
    EXPECT_EQ(model->Settings(), (Channel{4, 1, 2, 3, 0x50, 0xA0, 0, 0}));
}

}  // namespace
