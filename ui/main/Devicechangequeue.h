#pragma once
// Device changes followed one after another, each in steps with a fixed wait
// before each step, on the kit's one-shot timers: the window goes on
// answering while a change waits (a plug raises two events, and each waits
// seconds for the device to settle).
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/Systemevents.h"
#include "ui/kit/Timers.h"

class TDeviceChangeQueue {
public:
    struct Step {
        // The wait before the step, asked when it is due to start.
        std::function<uint32_t()> waitMs;
        std::function<void(const platform::DeviceEvent&)> run;
    };

    // `stopped` answers true once nothing more is to be followed (the
    // program ends): what waits then is dropped.
    TDeviceChangeQueue(std::vector<Step> steps, std::function<bool()> stopped);
    TDeviceChangeQueue(const TDeviceChangeQueue&) = delete;
    TDeviceChangeQueue& operator=(const TDeviceChangeQueue&) = delete;

    // Follows `event` after those before it.
    void Add(const platform::DeviceEvent& event);
    // Whether a change waits or is being followed.
    bool Pending() const { return !events_.empty(); }

private:
    void ArmNextStep();
    void RunStep();

    std::vector<Step> steps_;
    std::function<bool()> stopped_;
    std::deque<platform::DeviceEvent> events_;
    size_t step_ = 0;  // the front change's next step
    bool running_ = false;
    kit::TOneShotTimer timer_{0};
};
