#include "platform/Audiometer.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::atomic<AudioMeter*> installed{nullptr};

class SilentMeter final : public AudioMeter {
public:
    bool Open() override { return true; }
    bool Muted() override { return false; }
    float Peak() override { return 0.0f; }
};

}  // namespace

int MusicLevel(AudioMeter& meter) {
    if (meter.Muted()) return 0;
    const float peak = meter.Peak();
    if (!(peak > 0.0f)) return 0;  // also NaN
    if (peak >= 1.0f) return 100;
    return static_cast<int>(peak * 100.0f);
}

AudioMeter* GetAudioMeter() {
    if (AudioMeter* meter = installed.load()) return meter;
    static std::mutex lock;
    static AudioMeter* made = nullptr;
    std::lock_guard guard(lock);
    if (!made) {
        const char* env = std::getenv("TALV_MACHINE");
        const std::string choice = env ? env : "";
        // The simulated machine has no sound: a program under talvsim hears silence.
        made = (choice.empty() || choice == "host" ? CreatePulseAudioMeter() : CreateSilentAudioMeter()).release();
    }
    return made;
}

void SetAudioMeter(AudioMeter* meter) { installed.store(meter); }

std::unique_ptr<AudioMeter> CreateSilentAudioMeter() { return std::make_unique<SilentMeter>(); }

}  // namespace platform
