// The USB paths of the synchronisation and Chroma threads on a board with the
// second-generation USB LED controller and a USB LED header: the board taken
// over and given back, the header taken in and restored, direct colours.
#include <gtest/gtest.h>

#include "../Hidrig.h"
#include "Syncrig.h"
#include "devices/sync/Chromasetcolorthread.h"
#include "devices/sync/Syncallthread.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "devices/usb/Usbledctrl.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Headercontroller.h"

using synctest::SyncRig;

namespace {

constexpr uint32_t kColour = 0x40A0FF;

// Fixture: a rig with a Kingston module at 0x4E, plus a USB board controller and a USB header
// controller registered on the HID rig, which the two driver singletons then detect and
// initialise.
class UsbBoard : public ::testing::Test {
protected:
    UsbBoard() : rig_({"smbus.slave = 0x4E kingston\n"}), hub_(rig_.Hub()) {
        EXPECT_TRUE(hub_.Init());
        hub_.RunDimmSync(false);
        sim::BoardLedSettings settings;
        // Each channel gets a distinct speed (0x10 to 0x17), so the test can check that every
        // channel gets its own speed back after the sync, not a shared one.
        for (uint8_t c = 0; c < 8; ++c) settings.channels[c].speed = static_cast<uint8_t>(0x10 + c);
        // board_ is already built here because default member initialisers run before the
        // constructor body, even though board_ is declared after hub_.
        board_->SetSettings(settings);
        hid_.Add(0x26CE, 0x01A2, board_);
        sim::HeaderLedSettings header;
        // The header starts on wave with colour 1, 2, 3 and speed 0x33, all different from what
        // the sync writes, so a restore is visible as a return to exactly these settings.
        header.mode = LedModeWave;
        header.red = 1;
        header.green = 2;
        header.blue = 3;
        header.speed = 0x33;
        header_ = std::make_shared<sim::HeaderLedController>(header);
        hid_.Add(0x26CE, 0x01A4, header_, "", sim::HeaderLedController::kInputReportSize);
        TTalvUSBLedCtrl* usb = TTalvUSBLedCtrl::GetInstance();
        EXPECT_TRUE(usb->Detect());
        usb->InitLedProperty();
        TTalvUSBHeaderLedCtrl* headers = TTalvUSBHeaderLedCtrl::GetInstance();
        EXPECT_TRUE(headers->Detect());
        headers->InitLedProperty();
    }
    // Each singleton is closed and then freed, so the next test's Detect starts from a fresh
    // instance.
    ~UsbBoard() override {
        TTalvUSBLedCtrl::GetInstance()->Close();
        TTalvUSBLedCtrl::FreeInstance();
        TTalvUSBHeaderLedCtrl::GetInstance()->Close();
        TTalvUSBHeaderLedCtrl::FreeInstance();
    }

    HidRig hid_;  // first: the rig's virtual clock is the one in force
    SyncRig rig_;
    TCOMPLedCtrl& hub_;
    std::shared_ptr<sim::BoardLedController> board_ = std::make_shared<sim::BoardLedController>();
    std::shared_ptr<sim::HeaderLedController> header_;
    SyncFlagArray flags_{};
};

}  // namespace

TEST_F(UsbBoard, SyncDrivesEveryChannelAndGivesTheBoardAndHeaderBack) {
    const sim::HeaderLedSettings headerBefore = header_->Settings();
    const uint8_t mcuModeBefore = rig_.Board().Mcu()->Mode();
    {
        SyncAllThread thread(true, &hub_);
        // The board's channels run at the sync speed, one by one.
        for (uint8_t c = 0; c < 8; ++c) EXPECT_EQ(board_->Settings().channels[c].speed, 140) << int{c};
        thread.Mode = LedModeStatic;
        thread.Color = kColour;
        thread.ModeInit();
        thread.SyncFlags = &flags_;
        flags_[CompUSB] = true;
        thread.StartCompSync(CompUSB);
        // Resume is never called, so the test drives each pass itself on this thread and can check
        // the devices between passes.
        thread.Pass();
        for (size_t c = 0; c < 8; ++c) EXPECT_EQ(board_->Shown(c), kColour) << c;
        sim::HeaderLedSettings during = header_->Settings();
        EXPECT_EQ(during.mode, LedModeStatic);
        EXPECT_EQ(MakeColour(during.red, during.green, during.blue), kColour);
        EXPECT_EQ(during.speed, 200);
        // The register path is not used.
        EXPECT_EQ(rig_.Board().Mcu()->Mode(), mcuModeBefore);

        thread.Color = 0x010203;
        thread.Pass();
        for (size_t c = 0; c < 8; ++c) EXPECT_EQ(board_->Shown(c), 0x010203u) << c;

        // Clearing the flag and moving to a non-static mode makes the next pass hand the header
        // back its stored settings.
        flags_[CompUSB] = false;
        thread.StopCompSync(CompUSB);
        thread.Mode = LedModeWave;
        thread.Pass();
        EXPECT_EQ(header_->Settings(), headerBefore);
        thread.Terminate();
        thread.WaitFor();
        thread.MBRestore();
    }
    // Each channel: the last sync mode and colour, its own speed again.
    const sim::BoardLedSettings after = board_->Settings();
    for (uint8_t c = 0; c < 8; ++c) {
        const auto& channel = after.channels[c];
        // The board stores a channel's mode as an offset from LedModeOff.
        EXPECT_EQ(channel.mode, LedModeWave - LedModeOff) << int{c};
        EXPECT_EQ(channel.speed, 0x10 + c) << int{c};
        EXPECT_EQ(MakeColour(channel.red, channel.green, channel.blue), 0x010203u) << int{c};
    }
}

TEST_F(UsbBoard, ChromaWritesDirectColours) {
    ChromaSetColorThread thread(true, &hub_);
    thread.MemType = comptype::Kingston;
    const std::array<uint32_t, 5> equal = {0, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF};  // pure red
    thread.StoreColors(equal.data());
    // A single pass writes both the USB board and the memory module; the board shows the stored
    // value with its bytes reversed (0x0000FF shows as 0xFF0000).
    thread.Pass();
    for (size_t c = 0; c < 8; ++c) EXPECT_EQ(board_->Shown(c), 0xFF0000u) << c;
    EXPECT_EQ(rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shown().rgb, 0xFF0000u);

    const std::array<uint32_t, 5> zones = {0x000011, 0x000022, 0x000033, 0x000044, 0x000055};
    thread.StoreColors(zones.data());
    thread.Pass();
    // The channels take the first four entries in pairs: channel 5 gives c / 2 = 2, so zones[2] =
    // 0x000033, shown as 0x330000.
    for (size_t c = 0; c < 8; ++c) EXPECT_EQ(board_->Shown(c), (0x11u * (c / 2 + 1)) << 16) << c;
    // The memory takes the last entry, 0x000055, shown as 0x550000.
    EXPECT_EQ(rig_.Module<sim::SmbusKingstonModule>(0x4E)->Shown().rgb, 0x550000u);
}
