/*
 * Each write registers itself in a process-wide list for its lifetime, so FlushAll can reach it.
 * Arm stamps a per-write pick counter per target; TReadBack takes a mark of that counter and
 * compares later.
 */
#include "ui/kit/Pendingwrite.h"

#include <algorithm>
#include <vector>

namespace kit {

namespace {
// Every live write, for FlushAll; the UI thread's alone.
std::vector<TPendingWrite*>& LiveWrites() {
    static std::vector<TPendingWrite*> writes;
    return writes;
}
}  // namespace

TPendingWrite::TPendingWrite(uint32_t intervalMs) : timer_(intervalMs) {
    timer_.OnTimer = [this](TOneShotTimer*) { Fire(); };
    // Paired with the erase in the destructor, so the list never holds a destroyed write.
    LiveWrites().push_back(this);
}

TPendingWrite::~TPendingWrite() { std::erase(LiveWrites(), this); }

void TPendingWrite::Arm() {
    const int target = Here();
    // A write waiting for target 1 while the page now names 2 is sent to 1 first, then armed for
    // 2.
    if (timer_.IsActive() && target != target_) Flush();
    target_ = target;
    // The counter starts at 1, so a mark of 0 taken before any Arm still sees the first pick.
    lastPick_[target] = ++picks_;
    timer_.Start();
}

void TPendingWrite::Flush() {
    if (!timer_.IsActive()) return;
    Fire();
}

void TPendingWrite::Fire() {
    // Stopped before OnSend, so an Arm made inside the handler finds the timer idle and starts
    // anew.
    timer_.Stop();
    OnSend(target_);
}

bool TPendingWrite::PickedSince(int target, uint64_t mark) const {
    const auto found = lastPick_.find(target);
    return found != lastPick_.end() && found->second > mark;
}

void TPendingWrite::FlushAll() {
    // A send may arm or end other writes: each round takes the one due first.
    for (;;) {
        TPendingWrite* first = nullptr;
        // Rescanned each round, as a send may change the list; each Fire stops its timer, so the
        // loop ends.
        for (TPendingWrite* write : LiveWrites())
            if (write->IsActive() && (first == nullptr || write->timer_.DueMs() < first->timer_.DueMs()))
                first = write;
        if (first == nullptr) return;
        first->Fire();
    }
}

TReadBack::TReadBack(uint32_t intervalMs, const TPendingWrite& picks) : timer_(intervalMs), picks_(picks) {
    timer_.OnTimer = [this](TOneShotTimer*) { Fire(); };
}

void TReadBack::Start() {
    // The mark is taken only on the first start, so later restarts keep counting picks from then.
    if (!timer_.IsActive()) mark_ = picks_.Mark();
    timer_.Start();
}

void TReadBack::Settle() {
    if (timer_.IsActive()) Fire();
}

void TReadBack::Fire() {
    timer_.Stop();
    // The target is named at fire time, not at start.
    const int target = picks_.Here();
    if (picks_.PickedSince(target, mark_)) return;
    OnRead(target);
}

}  // namespace kit
