/*
 * Implements the scripted meter; one mutex guards all state, so tests may script while the program
 * reads.
 */
#include "sim/Audiometer.h"

#include <algorithm>

namespace sim {

void ScriptedAudioMeter::Script(std::deque<float> peaks) {
    std::lock_guard guard(lock_);
    for (float& peak : peaks) peak = std::clamp(peak, 0.0f, 1.0f);
    peaks_ = std::move(peaks);
}

void ScriptedAudioMeter::SetMuted(bool muted) {
    std::lock_guard guard(lock_);
    muted_ = muted;
}

void ScriptedAudioMeter::SetAvailable(bool available) {
    std::lock_guard guard(lock_);
    available_ = available;
}

uint32_t ScriptedAudioMeter::Opens() const {
    std::lock_guard guard(lock_);
    return opens_;
}

bool ScriptedAudioMeter::Open() {
    std::lock_guard guard(lock_);
    ++opens_;
    // Every call counts as an open, even one that fails while unavailable; a failed open also
    // closes a meter opened before.
    open_ = available_;
    return open_;
}

bool ScriptedAudioMeter::Muted() {
    std::lock_guard guard(lock_);
    return open_ && muted_;
}

float ScriptedAudioMeter::Peak() {
    std::lock_guard guard(lock_);
    // A closed meter reads silence without consuming the script.
    if (!open_) return 0.0f;
    if (!peaks_.empty()) {
        last_ = peaks_.front();
        peaks_.pop_front();
    }
    return last_;
}

}  // namespace sim
