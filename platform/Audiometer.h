#pragma once
// The sound level the music mode shows: whether the default output is muted
// and the peak of what it plays, in place of the system's endpoint meter.
//
// Backends: PulseAudio on the host (PipeWire serves it too; platform/
// Pulsemeter.cpp), a scripted meter for the simulated machine (sim/
// Audiometer.h). Without a sound server the meter reads silence (not muted,
// peak 0) and says why once (platform/Notice.h).
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class AudioMeter {
public:
    virtual ~AudioMeter() = default;
    // (Re)opens the meter on the default output; false when it cannot. A
    // meter that is open follows the default output when it changes.
    virtual bool Open() = 0;
    virtual bool Muted() = 0;
    // The highest level since the last call (or since Open), 0.0 to 1.0.
    virtual float Peak() = 0;
    // False while the meter has no sound server: never reached, or lost
    // since (the server stopped or restarted).
    virtual bool Connected() const { return true; }
};

// How often a meter without a sound server tries again, on the process clock.
constexpr uint64_t kAudioReopenMs = 3000;
// `inner` opened again while it is not Connected, at most once per
// kAudioReopenMs and only once the caller opened it: a sound server that
// starts after the program (an autostart before it) or restarts is heard
// from then on. The host meter is wrapped so.
std::unique_ptr<AudioMeter> CreateReopeningAudioMeter(std::unique_ptr<AudioMeter> inner);

// The level 0 to 100 of one reading: 0 when muted, else the peak times 100,
// truncated.
int MusicLevel(AudioMeter& meter);

// The meter of this process: the one a test installed, else the one
// TALV_MACHINE names (unset or "host": PulseAudio; "sim:SOCKET": the script
// TALV_SIM_AUDIO names, else silence). Never null.
AudioMeter* GetAudioMeter();
void SetAudioMeter(AudioMeter* meter);

// `server`: a PulseAudio server string ("unix:/run/x/native"); empty: the
// usual lookup ($PULSE_SERVER, the user's runtime folder). Never starts a
// server of its own. Not wrapped: GetAudioMeter reopens it.
std::unique_ptr<AudioMeter> CreatePulseAudioMeter(const std::string& server = {});
// A meter that reads silence.
std::unique_ptr<AudioMeter> CreateSilentAudioMeter();

// The simulated machine's sound, read from a script file at every Open: one
// reading per line, a peak from 0.0 to 1.0 or "muted"; '#' starts a comment.
// Each reading takes the next line (a muted one is taken by Muted, a peak by
// Peak) and the last one repeats. A missing or damaged script reads silence
// and says why once.
constexpr const char* kSimAudioVariable = "TALV_SIM_AUDIO";
std::unique_ptr<AudioMeter> CreateScriptAudioMeter(const std::string& path);

}  // namespace platform
