// Two threads sharing one USB LED controller driver: each selects a channel
// and sets it while holding the driver, so no colour lands on the other
// thread's channel.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Hidrig.h"
#include "devices/usb/Compactaledctrl.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "devices/usb/Usbledctrl.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Compactacontroller.h"
#include "sim/usb/Headercontroller.h"
#include "support/Testsupport.h"

namespace {

constexpr int kRounds = 2000;
// Selecting a header or mini-PC device rebinds its shared record, which costs
// far more than a board channel switch.
constexpr int kDeviceRounds = 200;

struct Side {
    uint8_t channel;
    int32_t colour;
};
// Even colours: each round adds its parity, so consecutive writes differ.
constexpr Side kSides[] = {{1, 0x110000}, {5, 0x000054}};

TEST(UsbLedCtrlThreads, ASelectAndSetNeverInterleaves) {
    testsupport::LogCapture();
    HidRig rig;
    auto model = std::make_shared<sim::BoardLedController>();
    auto device = rig.Add(0x26CE, 0x01A2, model);
    TTalvUSBLedCtrl ctrl;
    ASSERT_TRUE(ctrl.Detect());
    ctrl.InitLedProperty();
    device->TakeOutputs();

    std::atomic<int> ready{0};
    auto run = [&](const Side& side) {
        // Both start together, so their rounds overlap.
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            auto hold = ctrl.Hold();
            EXPECT_TRUE(ctrl.SetChannel(side.channel));
            // Gives the other thread every chance to slip in between.
            std::this_thread::yield();
            EXPECT_TRUE(ctrl.SetColor(side.colour + i % 2));
        }
    };
    std::thread a(run, kSides[0]), b(run, kSides[1]);
    a.join();
    b.join();

    // Every write the controller took carries the colour of its own channel's thread.
    const auto outputs = device->TakeOutputs();
    ASSERT_EQ(outputs.size(), 2u * kRounds);
    for (const auto& r : outputs) {
        const bool first = r[3] == kSides[0].channel;
        ASSERT_TRUE(first || r[3] == kSides[1].channel);
        const int32_t colour = (r[5] << 16 | r[6] << 8 | r[7]) & ~1;
        EXPECT_EQ(colour, first ? kSides[0].colour : kSides[1].colour);
    }
    for (const Side& side : kSides) {
        const auto channel = model->Settings().channels[side.channel];
        EXPECT_EQ((channel.red << 16 | channel.green << 8 | channel.blue) & ~1, side.colour);
    }
}

TEST(UsbLedCtrlThreads, ReinitialisingTheHeaderControllersWaitsForASelectAndSet) {
    testsupport::LogCapture();
    HidRig rig;
    auto first = std::make_shared<sim::HeaderLedController>();
    auto second = std::make_shared<sim::HeaderLedController>();
    auto firstDevice = rig.Add(0x26CE, 0x01A4, first, "sim:hid#a", 16);
    auto secondDevice = rig.Add(0x26CE, 0x01A4, second, "sim:hid#b", 16);
    TTalvUSBHeaderLedCtrl ctrl;
    ASSERT_TRUE(ctrl.Detect());
    ctrl.InitLedProperty();

    // The synchronisation side paints strip 1; the main window re-detects meanwhile.
    int refused = 0;
    std::thread painter([&] {
        for (int i = 0; i < kDeviceRounds; ++i) {
            auto hold = ctrl.Hold();
            ctrl.SelectChannel(1);
            std::this_thread::yield();
            refused += !ctrl.SetColor(1, 0x0000AA + i % 2);
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto hold = ctrl.Hold();
        ctrl.Close();
        EXPECT_TRUE(ctrl.Detect());
        ctrl.InitLedProperty();
    }
    painter.join();
    EXPECT_EQ(refused, 0);
    // Strip 0 heard only state queries; strip 1 every effect.
    for (const auto& r : firstDevice->TakeOutputs()) EXPECT_EQ(r[0], 0x01);
    int effects = 0;
    for (const auto& r : secondDevice->TakeOutputs()) effects += r[0] == 0x03;
    EXPECT_EQ(effects, kDeviceRounds);
    EXPECT_EQ(first->Settings(), sim::HeaderLedSettings{});
    EXPECT_EQ(second->Settings().blue & ~1, 0xAA);
}

TEST(UsbLedCtrlThreads, MiniPcChannelsKeepTheirOwnColours) {
    testsupport::LogCapture();
    HidRig rig;
    auto first = std::make_shared<sim::CompactaController>();
    auto second = std::make_shared<sim::CompactaController>();
    std::shared_ptr<sim::HidDevice> devices[] = {rig.Add(0x26CE, 0x01A6, first), rig.Add(0x26CE, 0x01A6, second)};
    TTalvCompactaLedCtrl ctrl;
    ASSERT_TRUE(ctrl.Detect());
    ctrl.InitLedProperty();
    for (auto& d : devices) d->TakeOutputs();

    auto run = [&](uint8_t channel, int32_t colour) {
        for (int i = 0; i < kDeviceRounds; ++i) {
            auto hold = ctrl.Hold();
            ctrl.SelectChannel(channel);
            std::this_thread::yield();
            EXPECT_TRUE(ctrl.SetColor(channel, colour));
        }
    };
    std::thread a(run, 0, 0x00AA00), b(run, 1, 0x0000BB);
    a.join();
    b.join();
    // Each controller heard exactly its own thread's writes.
    for (auto& d : devices) EXPECT_EQ(d->TakeOutputs().size(), static_cast<size_t>(kDeviceRounds));
    EXPECT_EQ(first->Settings().green, 0xAA);
    EXPECT_EQ(first->Settings().blue, 0);
    EXPECT_EQ(second->Settings().blue, 0xBB);
    EXPECT_EQ(second->Settings().green, 0);
}

}  // namespace
