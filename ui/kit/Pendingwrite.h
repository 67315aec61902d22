#pragma once
// A choice (a mode, a colour) waiting for its one-shot timer before it goes to
// a device, bound to the target it was made for: a channel, a controller, a
// card, an LED of a card. The page says where a choice made now would go
// (`Where`); a choice is sent to that target even when the page has turned to
// another one since. Pages flush their waiting writes before their selection
// changes, so a quick click elsewhere neither loses the choice nor hands it
// to the new target.
//
// Each write keeps a table of its targets and the last pick armed for each,
// so a read-back of a target (TReadBack) can tell whether the user picked for
// it after the read-back was started. Every live write is known to the
// process: the orderly close and the sleep send what still waits before the
// controllers store their settings (FlushAll).
#include <cstdint>
#include <functional>
#include <map>

#include "ui/kit/Events.h"
#include "ui/kit/Timers.h"

namespace kit {

class TPendingWrite {
public:
    explicit TPendingWrite(uint32_t intervalMs);
    ~TPendingWrite();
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
    // The target a choice made now goes to.
    int Here() const { return Where ? Where() : 0; }
    const TOneShotTimer& Timer() const { return timer_; }

    // A mark of the picks armed so far, for PickedSince.
    uint64_t Mark() const { return picks_; }
    // True when a pick for `target` was armed after `mark` was taken.
    bool PickedSince(int target, uint64_t mark) const;

    // Sends every waiting write of the process now, the one due first first.
    static void FlushAll();

private:
    void Fire();

    TOneShotTimer timer_;
    int target_ = 0;
    uint64_t picks_ = 0;
    std::map<int, uint64_t> lastPick_;  // target -> the pick armed last for it
};

// The read-back of the chosen target's state into the page, due a while after
// the user chose the target (a device needs the time to switch). A pick the
// user made for that target since the read-back was started wins: the
// read-back then leaves the page as the user set it, and the pick goes to the
// device. Like the page timers, started again while it waits it keeps its due
// time; every pick made since the first start counts.
class TReadBack {
public:
    // `picks`: the write whose picks the read-back must not undo; its `Where`
    // names the target read back.
    TReadBack(uint32_t intervalMs, const TPendingWrite& picks);
    TReadBack(const TReadBack&) = delete;
    TReadBack& operator=(const TReadBack&) = delete;

    // Reads the target back into the page.
    Event<int> OnRead;

    void Start();
    void Stop() { timer_.Stop(); }
    // Runs a waiting read-back now, so a pick that follows is taken against
    // what it shows; nothing when none waits.
    void Settle();
    bool IsActive() const { return timer_.IsActive(); }
    const TOneShotTimer& Timer() const { return timer_; }

private:
    void Fire();

    TOneShotTimer timer_;
    const TPendingWrite& picks_;
    uint64_t mark_ = 0;
};

}  // namespace kit
