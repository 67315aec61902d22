/*
 * Loads the graphics library, looks up its eight entry points by name and keeps one process-wide
 * instance behind a mutex. Detect asks for the GPU count and initialises up to kMaxGpus indices.
 * It keeps only the indices whose result has a non-zero low byte. SetEffect and Save then loop
 * over that list under lock_. When any step of Detect fails, supported_ stays false and both calls
 * return without calling into the library.
 */
#include "devices/outside/Evaggraphics.h"

#include <algorithm>
#include <string>

#include "core/Debugconsole.h"
#include "devices/outside/Outsidecommon.h"
#include "platform/Lasterror.h"

namespace {

constexpr const char* kTag = "EvagGraphics";
// The names are in the same order as Entry, whose values index entries_.
constexpr const char* kEntries[] = {"Initialize", "GetGpuCount", "SetLed", "StaticOff",
                                    "Breathing",  "Rainbow",     "Pulse",  "Save"};
enum Entry { InitializeEntry, GetGpuCountEntry, SetLedEntry, StaticOffEntry, BreathingEntry, RainbowEntry, PulseEntry,
             SaveEntry };

using CountFn = uint32_t (*)();
using InitializeFn = uint32_t (*)(uint32_t);
using IndexFn = void (*)(uint32_t);
using SetLedFn = void (*)(uint32_t, uint32_t);
using BreathingFn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
using PulseFn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
using RainbowFn = void (*)(uint32_t, uint32_t);

std::mutex instanceLock;
// Created on the first GetInstance and destroyed by FreeInstance; both hold instanceLock, so two
// first calls still create one object.
std::unique_ptr<EvagGraphics> instance;

}  // namespace

EvagGraphics* EvagGraphics::GetInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance) instance.reset(new EvagGraphics());
    return instance.get();
}

void EvagGraphics::FreeInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    instance.reset();
}

EvagGraphics::EvagGraphics() {
    supported_ = Detect();
    outside::Log(kTag, supported_ ? "Evag Graphics Support!" : "Evag Graphics Not Support!",
                 supported_ ? LogColour::Green : LogColour::Red);
}

EvagGraphics::~EvagGraphics() {
    // module_ stays set when a later Detect step failed, so a loaded library is unloaded whatever
    // the outcome.
    if (module_ != nullptr) platform::FreeLibrary(module_);
}

bool EvagGraphics::Detect() {
    module_ = platform::LoadProgramLibrary("LedCtrl.dll");
    if (module_ == nullptr) {
        outside::Log(kTag, "LoadLibrary Failed!" + std::to_string(platform::GetLastError()), LogColour::Red);
        return false;
    }
    if (!outside::LookUp(module_, kEntries, kEntryCount, entries_.data())) {
        outside::Log(kTag, "EvagGraphics DLL assign address failed", LogColour::Red);
        return false;
    }
    // The entry returns an unsigned count that is stored signed, so a value above INT32_MAX reads
    // as negative and fails the check below.
    gpuCount_ = static_cast<int32_t>(reinterpret_cast<CountFn>(entries_[GetGpuCountEntry])());
    outside::Log(kTag, "GpuCount = " + std::to_string(gpuCount_), LogColour::Green);
    if (gpuCount_ <= 0) {
        outside::Log(kTag, "EvagGraphics GpuCount = 0", LogColour::Red);
        return false;
    }
    // Only the indices that answered are addressed later, so a card that failed
    // its initialisation is never sent effects meant for another.
    const int32_t probed = std::min(gpuCount_, kMaxGpus);
    for (int32_t index = 0; index < probed; ++index)
        if ((reinterpret_cast<InitializeFn>(entries_[InitializeEntry])(static_cast<uint32_t>(index)) & 0xFF) != 0)
            ready_.push_back(static_cast<uint32_t>(index));
    if (ready_.empty()) {
        outside::Log(kTag, "LedDevCount = 0", LogColour::Red);
        return false;
    }
    outside::Log(kTag, "LedDevCount = " + std::to_string(ready_.size()), LogColour::Green);
    return true;
}

void EvagGraphics::SetEffect(uint8_t mode, int colour) {
    // Modes above 4 are dropped before the lock is taken, and outside::ToBgr converts the colour
    // once for all GPUs.
    if (!supported_ || mode > 4) return;
    const uint32_t bgr = outside::ToBgr(static_cast<uint32_t>(colour));
    std::lock_guard<std::mutex> guard(lock_);
    for (uint32_t index : ready_) {
        switch (mode) {
        case 0: reinterpret_cast<IndexFn>(entries_[StaticOffEntry])(index); break;
        case 1: reinterpret_cast<SetLedFn>(entries_[SetLedEntry])(index, bgr); break;
        case 2: reinterpret_cast<BreathingFn>(entries_[BreathingEntry])(index, bgr, 0, 3000); break;
        case 3: reinterpret_cast<PulseFn>(entries_[PulseEntry])(index, bgr, 0, 500, 500); break;
        case 4: reinterpret_cast<RainbowFn>(entries_[RainbowEntry])(index, 5); break;
        default: break;
        }
    }
}

void EvagGraphics::Save() {
    if (!supported_) return;
    std::lock_guard<std::mutex> guard(lock_);
    // Save holds the same lock_ as SetEffect, so it never interleaves with an effect being sent.
    for (uint32_t index : ready_) reinterpret_cast<IndexFn>(entries_[SaveEntry])(index);
}
