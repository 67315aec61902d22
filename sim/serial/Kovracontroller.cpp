/*
 * Models the case LED controller on one serial line. Receive sorts incoming bytes into the
 * one-byte store command or 74-byte frames, updates the current and kept effects, and logs each
 * item as an event, all under one mutex. Both effects persist through SaveState and LoadState as a
 * fixed 150-byte image written by Put and read back by Get. Reset, called at each new session,
 * drops only a half-built frame. MuteSerialDevice only counts what it receives and never answers.
 */
#include "sim/serial/Kovracontroller.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kProbeByte = 0xC0;
constexpr uint8_t kStoreCommand = 0x55;
constexpr uint8_t kAnswer = 0x01;
constexpr uint8_t kEffectTypes[] = {0, 1, 2, 3, 4, 6};

// An absent effect still writes a zero presence byte and zeros for the rest, so every saved effect
// has the same size.
void Put(std::string& out, const std::optional<KovraEffect>& effect) {
    out.push_back(effect ? 1 : 0);
    out.push_back(static_cast<char>(effect ? effect->type : 0));
    out.push_back(static_cast<char>(effect ? effect->speed : 0));
    for (size_t i = 0; i < kKovraLedCount; ++i)
        for (size_t c = 0; c < 3; ++c) out.push_back(static_cast<char>(effect ? effect->leds[i][c] : 0));
}

// 3 + 3 * 24 = 75 bytes per effect, so a saved state is exactly 150 bytes.
constexpr size_t kSavedEffectSize = 3 + 3 * kKovraLedCount;

// The caller must leave 75 bytes from `at`. A presence byte of 0 yields no effect, and the stored
// bytes are then ignored.
std::optional<KovraEffect> Get(const std::string& data, size_t at) {
    if (data[at] == 0) return std::nullopt;
    KovraEffect effect;
    effect.type = static_cast<uint8_t>(data[at + 1]);
    effect.speed = static_cast<uint8_t>(data[at + 2]);
    for (size_t i = 0; i < kKovraLedCount; ++i)
        for (size_t c = 0; c < 3; ++c) effect.leds[i][c] = static_cast<uint8_t>(data[at + 3 + 3 * i + c]);
    return effect;
}

}  // namespace

void KovraController::Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* answer) {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        // 0x55 counts as the store command only where a frame would begin. Inside a frame it is an
        // ordinary data byte.
        if (frame_.empty() && byte == kStoreCommand) {
            stored_ = effect_;
            events_.push_back({KovraEvent::Kind::Store, {byte}});
            answer->push_back(kAnswer);
            continue;
        }
        frame_.push_back(byte);
        // Bytes pile up across Receive calls until a whole frame is in, so a frame may arrive
        // split over several writes.
        if (frame_.size() < kKovraFrameSize) continue;
        if (std::all_of(frame_.begin(), frame_.end(), [](uint8_t b) { return b == kProbeByte; })) {
            events_.push_back({KovraEvent::Kind::Probe, frame_});
            answer->push_back(kAnswer);
        } else if (std::find(std::begin(kEffectTypes), std::end(kEffectTypes), frame_[0]) != std::end(kEffectTypes)) {
            KovraEffect effect;
            effect.type = frame_[0];
            effect.speed = frame_[1];
            for (size_t led = 0; led < kKovraLedCount; ++led)
                for (size_t c = 0; c < 3; ++c) effect.leds[led][c] = frame_[2 + 3 * led + c];
            effect_ = effect;
            events_.push_back({KovraEvent::Kind::Effect, frame_});
            answer->push_back(kAnswer);
        } else {
            events_.push_back({KovraEvent::Kind::Dropped, frame_});
        }
        // Every complete frame is cleared, whatever its kind, so the next byte starts a new frame.
        frame_.clear();
    }
}

void KovraController::Reset() {
    std::lock_guard guard(lock_);
    // Only the half-heard frame goes. The effects and the event log stay.
    frame_.clear();
}

std::optional<KovraEffect> KovraController::Effect() const {
    std::lock_guard guard(lock_);
    return effect_;
}

std::optional<KovraEffect> KovraController::StoredEffect() const {
    std::lock_guard guard(lock_);
    return stored_;
}

std::vector<KovraEvent> KovraController::Events() const {
    std::lock_guard guard(lock_);
    return events_;
}

void KovraController::ClearEvents() {
    std::lock_guard guard(lock_);
    events_.clear();
}

// The kept effect, then the current one: a presence byte, type, speed, 72 colour bytes each.
std::string KovraController::SaveState() {
    std::lock_guard guard(lock_);
    std::string data;
    Put(data, stored_);
    Put(data, effect_);
    return data;
}

bool KovraController::LoadState(const std::string& data) {
    // The size is checked before locking. A wrong size leaves both effects untouched.
    if (data.size() != 2 * kSavedEffectSize) return false;
    std::lock_guard guard(lock_);
    stored_ = Get(data, 0);
    effect_ = Get(data, kSavedEffectSize);
    return true;
}

void MuteSerialDevice::Receive(const uint8_t*, size_t size, std::vector<uint8_t>*) {
    std::lock_guard guard(lock_);
    // Counts bytes only; SerialLines calls this solely when the line settings match.
    heard_ += size;
}

uint64_t MuteSerialDevice::Heard() const {
    std::lock_guard guard(lock_);
    return heard_;
}

}  // namespace sim
