#include "ui/kit/Pendingwrite.h"

namespace kit {

TPendingWrite::TPendingWrite(uint32_t intervalMs) : timer_(intervalMs) {
    timer_.OnTimer = [this](TOneShotTimer*) { Fire(); };
}

void TPendingWrite::Arm() {
    const int target = Where ? Where() : 0;
    if (timer_.IsActive() && target != target_) Flush();
    target_ = target;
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

}  // namespace kit
