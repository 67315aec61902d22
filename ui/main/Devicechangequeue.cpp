/*
 * Follows queued device changes one at a time through all steps, one timer shot each: Add arms the
 * first step, and RunStep runs one step and arms the next.
 */
#include "ui/main/Devicechangequeue.h"

TDeviceChangeQueue::TDeviceChangeQueue(std::vector<Step> steps, std::function<bool()> stopped)
    : steps_(std::move(steps)), stopped_(std::move(stopped)) {
    timer_.OnTimer = [this](kit::TOneShotTimer*) { RunStep(); };
}

void TDeviceChangeQueue::Add(const platform::DeviceEvent& event) {
    if (steps_.empty() || stopped_()) return;
    events_.push_back(event);
    // A step that is running (a box it shows serves events) arms the next itself.
    if (events_.size() == 1 && !running_) ArmNextStep();
}

void TDeviceChangeQueue::ArmNextStep() {
    timer_.SetInterval(steps_[step_].waitMs());
    timer_.Start();
}

void TDeviceChangeQueue::RunStep() {
    if (events_.empty()) return;
    if (stopped_()) {
        events_.clear();
        step_ = 0;
        return;
    }
    // Set while a step runs, so an Add from a box that the step shows leaves the arming to this
    // call.
    running_ = true;
    const platform::DeviceEvent event = events_.front();
    steps_[step_].run(event);
    running_ = false;
    if (stopped_()) {
        events_.clear();
        step_ = 0;
        return;
    }
    // After the last step, the front change is dropped and the next one starts at step 0.
    if (++step_ == steps_.size()) {
        step_ = 0;
        events_.pop_front();
        if (events_.empty()) return;
    }
    ArmNextStep();
}
