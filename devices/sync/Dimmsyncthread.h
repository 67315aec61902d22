#pragma once
// Steps the time-based memory effects the hub's memory channel runs: the
// ASUS-type effect by elapsed time every 48 ms, the Corsair timed register
// write, and the periodic restarts of Corsair CMR and V-Color effects. One
// thread serves the one memory type found; other types end at once.
//
// The body is Begin() and then Pass() until the thread is asked to end, so
// tests can step it pass by pass on a virtual clock. Waits with nothing to
// do are short pauses on the clock, never a spin.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/Workerthread.h"

class TCOMPLedCtrl;

class DimmSyncThread : public TThread {
public:
    // Pause of a pass that found nothing to time.
    static constexpr uint32_t kIdleMs = 10;
    static constexpr uint32_t kAsusStepMs = 48;
    static constexpr uint32_t kSliceMs = 200;

    DimmSyncThread(bool createSuspended, TCOMPLedCtrl* hub);
    ~DimmSyncThread() override;

    // The memory channel's stored mode (refreshed by the ASUS-type loop) and
    // its type, set by the hub before the start.
    std::atomic<uint8_t> Mode{2};
    std::atomic<uint8_t> MemType{255};

    // Reads the type and the module list; false when the type has no loop.
    bool Begin();
    void Pass();

protected:
    void Execute() override;

private:
    void PassAsus();
    void PassCorsair();
    void PassCorsairCmr();
    void PassVcolor();
    // Sleeps the rest of a period in slices; true when the period ended.
    bool Slice();

    TCOMPLedCtrl* hub_;
    uint8_t type_ = 255;
    std::vector<uint8_t> addresses_;
    bool first_ = true;
    int lastMode_ = -1;
    uint64_t startMs_ = 0;
    int remaining_ = 0;
    int period_ = 0;
    bool active_ = false;
    bool timed_ = false;
};
