#include "ui/kit/Pendingwrite.h"

namespace kit {

TPendingWrite::TPendingWrite(uint32_t intervalMs) : timer_(intervalMs) {
    timer_.OnTimer = [this](TOneShotTimer*) { Fire(); };
}

void TPendingWrite::Arm() {
    const int target = Here();
    if (timer_.IsActive() && target != target_) Flush();
    target_ = target;
    lastPick_[target] = ++picks_;
    timer_.Start();
}

void TPendingWrite::Flush() {
    if (!timer_.IsActive()) return;
    Fire();
}

void TPendingWrite::Fire() {
    timer_.Stop();
    OnSend(target_);
}

bool TPendingWrite::PickedSince(int target, uint64_t mark) const {
    const auto found = lastPick_.find(target);
    return found != lastPick_.end() && found->second > mark;
}

TReadBack::TReadBack(uint32_t intervalMs, const TPendingWrite& picks) : timer_(intervalMs), picks_(picks) {
    timer_.OnTimer = [this](TOneShotTimer*) { Fire(); };
}

void TReadBack::Start() {
    if (!timer_.IsActive()) mark_ = picks_.Mark();
    timer_.Start();
}

void TReadBack::Settle() {
    if (timer_.IsActive()) Fire();
}

void TReadBack::Fire() {
    timer_.Stop();
    const int target = picks_.Here();
    if (picks_.PickedSince(target, mark_)) return;
    OnRead(target);
}

}  // namespace kit
