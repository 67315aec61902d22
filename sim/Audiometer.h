#pragma once
// A meter whose readings a test scripts: each Peak() takes the next scripted
// value, the last one repeats; muting and the number of opens are visible.
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/Audiometer.h"

namespace sim {

class ScriptedAudioMeter final : public platform::AudioMeter {
public:
    // Replaces the script; values outside 0.0 to 1.0 are kept within it.
    void Script(std::deque<float> peaks);
    void SetMuted(bool muted);
    // Makes Open fail (no sound server) or succeed again.
    void SetAvailable(bool available);
    uint32_t Opens() const;

    bool Open() override;
    bool Muted() override;
    float Peak() override;

private:
    mutable std::mutex lock_;
    std::deque<float> peaks_;
    float last_ = 0.0f;
    bool muted_ = false;
    bool available_ = true;
    bool open_ = false;
    uint32_t opens_ = 0;
};

}  // namespace sim
