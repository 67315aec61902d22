#pragma once
// For tests of the pages that run the component synchronisation: the sync
// thread is never started; each pause of the page instead runs the thread's
// passes on the test's thread, as the running thread would meanwhile, so a
// test sees the devices as they stand after the page's pause.
#include <cstdint>

#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Haldriver.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"
#include "devices/sync/Syncallthread.h"
#include "platform/Clock.h"
#include "ui/pages/Compsync.h"

namespace pagetest {

class SteppedSync : public TCompSync::ThreadDriver {
public:
    // Passes run per pause at most; a pause shorter than one pass runs one.
    explicit SteppedSync(int maxPasses = 4) : maxPasses_(maxPasses) {}

    void Start(SyncAllThread&) override { ++starts; }
    void Pause(SyncAllThread* thread, uint32_t ms) override {
        ++pauses;
        pausedMs += ms;
        const uint64_t end = platform::GetClock().NowMs() + ms;
        for (int i = 0; thread != nullptr && i < maxPasses_ && (i == 0 || platform::GetClock().NowMs() < end); ++i)
            thread->Pass();
        const uint64_t now = platform::GetClock().NowMs();
        if (now < end) platform::SleepMs(static_cast<uint32_t>(end - now));
    }

    int starts = 0;
    int pauses = 0;
    uint64_t pausedMs = 0;

private:
    int maxPasses_;
};

}  // namespace pagetest
