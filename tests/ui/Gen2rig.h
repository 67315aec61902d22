#pragma once
// The second-generation board under a page: the page rig on the gen2 profile,
// the board's USB LED controller opened as the main window opens it, and a
// scripted sound meter as the process's meter.
#include "devices/outside/Outsidedrivers.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pagerig.h"
#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"
#include "devices/usb/Usbledctrl.h"
#include "platform/Audiometer.h"
#include "sim/Audiometer.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Usbledframe.h"

namespace gen2test {

// Channels that differ, so a value on the wrong channel shows; none in Music.
inline sim::BoardLedSettings DistinctBoard() {
    constexpr uint8_t kModes[8] = {1, 2, 3, 4, 5, 8, 9, 12};
    sim::BoardLedSettings s;
    for (uint8_t i = 0; i < 8; ++i) {
        s.channels[i] = {kModes[i], static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>(0x20 + i),
                         static_cast<uint8_t>(0x30 + i), static_cast<uint8_t>(0x40 + i), 0xFF, 0, 0};
        s.ledCounts[i] = static_cast<uint8_t>(10 + i);
    }
    return s;
}

class Gen2Board {
public:
    // Without settings the controller keeps what the profile gives it.
    explicit Gen2Board(const std::optional<sim::BoardLedSettings>& settings = DistinctBoard(),
                       const pagetest::RigSpec& spec = pagetest::RigSpec("gen2-intel.profile"))
        : rig_(spec) {
        board_ = rig_.HidModel<sim::BoardLedController>(0);
        if (board_ != nullptr && settings) board_->SetSettings(*settings);
        ctrl_ = TTalvUSBLedCtrl::GetInstance();
        const bool found = ctrl_->Detect();
        EXPECT_EQ(found, board_ != nullptr);
        ctrl_->InitLedProperty();
        platform::SetAudioMeter(&meter_);
        TakeWrites();
    }
    ~Gen2Board() {
        platform::SetAudioMeter(nullptr);
        ctrl_->Close();
        TTalvUSBLedCtrl::FreeInstance();
        // The hub's detection loaded the program folder's vendor libraries;
        // their drivers let go while the libraries' own state still lives,
        // not at process exit after it.
        FreeOutsideDrivers();
    }
    Gen2Board(const Gen2Board&) = delete;
    Gen2Board& operator=(const Gen2Board&) = delete;

    pagetest::PageRig& Rig() { return rig_; }
    sim::BoardLedController& Board() { return *board_; }
    TTalvUSBLedCtrl& Ctrl() { return *ctrl_; }
    sim::ScriptedAudioMeter& Meter() { return meter_; }
    sim::usbled::UsbLedChannel Channel(size_t channel) const { return board_->Settings().channels[channel]; }

    // The reports the program sent since the last call, by command byte.
    std::vector<uint8_t> TakeWrites() {
        std::vector<uint8_t> commands;
        for (const sim::HidReport& report : rig_.HidDevice(0)->TakeOutputs())
            if (report.size() > sim::usbled::kCommandByte) commands.push_back(report[sim::usbled::kCommandByte]);
        return commands;
    }
    // How many channel writes (0x10) the program sent since the last call.
    size_t TakeChannelWrites() {
        size_t n = 0;
        for (uint8_t command : TakeWrites()) n += command == sim::usbled::WriteChannel ? 1 : 0;
        return n;
    }

private:
    pagetest::PageRig rig_;
    sim::BoardLedController* board_ = nullptr;
    TTalvUSBLedCtrl* ctrl_ = nullptr;
    sim::ScriptedAudioMeter meter_;
};

}  // namespace gen2test
