/*
 * Supplies the process's sound meter: the one a test installed, else one built once from the
 * environment, which is PulseAudio wrapped in a reopener, a script player or silence. ScriptMeter
 * parses its file on each Open into a queue of readings that Muted and Peak take from under one
 * lock. ReopeningMeter forwards every call and, before Muted and Peak, reopens an inner meter that
 * is not connected, at most once per kAudioReopenMs. MusicLevel turns one Muted and Peak pair into
 * a level from 0 to 100.
 */
#include "platform/Audiometer.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Notice.h"

namespace platform {

namespace {

std::atomic<AudioMeter*> installed{nullptr};

class SilentMeter final : public AudioMeter {
public:
    bool Open() override { return true; }
    bool Muted() override { return false; }
    float Peak() override { return 0.0f; }
};

// A reading of a script: a peak, or nullopt for a muted one.
using Reading = std::optional<float>;

// Fills `readings` in line order. On the first bad line it sets `error` with that line's 1-based
// number and returns false, with the earlier lines already pushed; Open then clears them.
bool ParseScript(const std::string& text, std::deque<Reading>* readings, std::string* error) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line == "muted") {
            readings->push_back(std::nullopt);
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const float peak = std::strtof(line.c_str(), &end);
        // The whole trimmed line must be a number: "0.5x" stops strtof early and fails, as do
        // out-of-range, NaN, infinite and negative values.
        if (errno != 0 || end == line.c_str() || *end != '\0' || !std::isfinite(peak) || peak < 0.0f ||
            peak > 1.0f) {
            *error = "line " + std::to_string(number) + ": expected a peak from 0.0 to 1.0 or 'muted'";
            return false;
        }
        readings->push_back(peak);
    }
    return true;
}

class ScriptMeter final : public AudioMeter {
public:
    explicit ScriptMeter(std::string path) : path_(std::move(path)) {}

    bool Open() override {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::deque<Reading> readings;
        // Open reports success even for a missing or bad script, which then plays as silence from
        // an empty queue.
        std::string error = in ? "" : "unreadable";
        if (error.empty() && !ParseScript(text.str(), &readings, &error)) readings.clear();
        if (!error.empty()) NoticeOnce("audio", "the simulated sound script " + path_ + ": " + error + "; silence");
        std::lock_guard guard(lock_);
        readings_ = std::move(readings);
        last_ = 0.0f;
        return true;
    }

    bool Muted() override {
        std::lock_guard guard(lock_);
        // A muted reading at the front is consumed only while another reading follows it, so a
        // final "muted" keeps answering true.
        if (!readings_.empty() && !readings_.front()) {
            last_ = std::nullopt;
            if (readings_.size() > 1) readings_.pop_front();
            return true;
        }
        return readings_.empty() && !last_;
    }

    float Peak() override {
        std::lock_guard guard(lock_);
        // A muted front is left for Muted to take, and Peak repeats last_, which is 0 once Muted
        // has cleared it: for "0.5" then "muted", Peak gives 0.5, Muted gives true, then Peak
        // gives 0.
        if (!readings_.empty() && readings_.front()) {
            last_ = readings_.front();
            readings_.pop_front();
        }
        return last_.value_or(0.0f);
    }

private:
    const std::string path_;
    std::mutex lock_;
    std::deque<Reading> readings_;
    Reading last_ = 0.0f;
};

class ReopeningMeter final : public AudioMeter {
public:
    explicit ReopeningMeter(std::unique_ptr<AudioMeter> inner) : inner_(std::move(inner)) {}

    bool Open() override {
        opened_ = true;
        lastTry_ = NowMs();
        return inner_->Open();
    }
    bool Muted() override {
        Retry();
        return inner_->Muted();
    }
    float Peak() override {
        Retry();
        return inner_->Peak();
    }
    bool Connected() const override { return inner_->Connected(); }

private:
    void Retry() {
        if (!opened_ || inner_->Connected()) return;
        const uint64_t now = NowMs();
        // Open sets lastTry_, so the first retry comes kAudioReopenMs after it.
        if (now - lastTry_ < kAudioReopenMs) return;
        lastTry_ = now;
        inner_->Open();
    }

    std::unique_ptr<AudioMeter> inner_;
    bool opened_ = false;
    uint64_t lastTry_ = 0;
};

}  // namespace

int MusicLevel(AudioMeter& meter) {
    if (meter.Muted()) return 0;
    const float peak = meter.Peak();
    if (!(peak > 0.0f)) return 0;  // also NaN
    if (peak >= 1.0f) return 100;
    // Truncates: 0.457 gives 45.
    return static_cast<int>(peak * 100.0f);
}

AudioMeter* GetAudioMeter() {
    if (AudioMeter* meter = installed.load()) return meter;
    static std::mutex lock;
    static AudioMeter* made = nullptr;
    std::lock_guard guard(lock);
    // Built once and released, so it lives until the process ends; any TALV_MACHINE other than
    // empty or "host" gets the script or silence.
    if (!made) {
        const char* env = std::getenv("TALV_MACHINE");
        const std::string choice = env ? env : "";
        // The simulated machine plays what its script says, else nothing.
        const char* script = std::getenv(kSimAudioVariable);
        if (choice.empty() || choice == "host")
            made = CreateReopeningAudioMeter(CreatePulseAudioMeter()).release();
        else if (script != nullptr && *script != '\0')
            made = CreateScriptAudioMeter(script).release();
        else
            made = CreateSilentAudioMeter().release();
    }
    return made;
}

// The meter is not owned here; null goes back to the built meter.
void SetAudioMeter(AudioMeter* meter) { installed.store(meter); }

std::unique_ptr<AudioMeter> CreateReopeningAudioMeter(std::unique_ptr<AudioMeter> inner) {
    return std::make_unique<ReopeningMeter>(std::move(inner));
}

std::unique_ptr<AudioMeter> CreateSilentAudioMeter() { return std::make_unique<SilentMeter>(); }

std::unique_ptr<AudioMeter> CreateScriptAudioMeter(const std::string& path) {
    return std::make_unique<ScriptMeter>(path);
}

}  // namespace platform
