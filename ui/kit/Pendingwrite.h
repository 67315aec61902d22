#pragma once
// A choice (a mode, a colour) waiting for its one-shot timer before it goes to
// a device, bound to the target it was made for: a channel, a controller, a
// card, an LED of a card. The page says where a choice made now would go
// (`Where`); a choice is sent to that target even when the page has turned to
// another one since. Pages flush their waiting writes before their selection
// changes, so a quick click elsewhere neither loses the choice nor hands it
// to the new target.
#include <cstdint>
#include <functional>

#include "ui/kit/Events.h"
#include "ui/kit/Timers.h"

namespace kit {

class TPendingWrite {
public:
    explicit TPendingWrite(uint32_t intervalMs);
    TPendingWrite(const TPendingWrite&) = delete;
    TPendingWrite& operator=(const TPendingWrite&) = delete;

    // Where a choice made now goes; unbound, every choice goes to target 0.
    std::function<int()> Where;
    // Sends the choice to the target it was armed for.
    Event<int> OnSend;

    // Arms the write for the target `Where` names; while that target stays, the
    // timer keeps its due time, so a burst of choices sends once. A write
    // still waiting for another target is sent there first.
    void Arm();
    // Sends a waiting write now; nothing when none waits.
    void Flush();
    // Drops a waiting write.
    void Stop() { timer_.Stop(); }
    bool IsActive() const { return timer_.IsActive(); }
    // The target of the waiting write (of the last one when none waits).
    int Target() const { return target_; }
    const TOneShotTimer& Timer() const { return timer_; }

private:
    void Fire();

    TOneShotTimer timer_;
    int target_ = 0;
};

}  // namespace kit
