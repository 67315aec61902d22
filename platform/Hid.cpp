/*
 * Holds the shared parts of the HID backends. HidAbort pairs an atomic flag with an eventfd so
 * waiters can either test the flag or poll the descriptor. GetHid returns the installed service,
 * or else the one TALV_MACHINE names. PollForReport and WaitHid are the timed loops for backends
 * that can only poll, checking the abort and the cancel flag before every try.
 */
#include "platform/Hid.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>

#include "platform/Clock.h"

namespace platform {

namespace {

// Caps each sleep, so an abort or cancel is seen within about 10 ms of the process clock.
constexpr uint32_t kMaxPauseMs = 10;

std::atomic<HidService*> installed{nullptr};

std::mutex namedLock;
// Services named by TALV_MACHINE, one per value seen; kept to the end of the
// process because callers hold their handles.
std::map<std::string, std::unique_ptr<HidService>>& Named() {
    // The map is never deleted, so services stay alive through the process's static destruction.
    static auto* named = new std::map<std::string, std::unique_ptr<HidService>>();
    return *named;
}

// "sim:" with nothing after it, like any other unknown value, gives null.
std::unique_ptr<HidService> CreateNamed(const std::string& choice) {
    if (choice.empty() || choice == "host") return CreateHostHid();
    constexpr std::string_view kSim = "sim:";
    if (choice.size() > kSim.size() && std::string_view(choice).substr(0, kSim.size()) == kSim)
        return CreateSimClientHid(choice.substr(kSim.size()));
    return nullptr;
}

// `cancelled` is checked first and leaves the abort alone. A set abort is consumed only when
// `cancelled` is not set.
bool Stop(HidAbort* abort, const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load()) return true;
    return abort && abort->Consume();
}

}  // namespace

// If eventfd fails, fd_ stays -1 and only the flag works. Non-blocking mode keeps Consume's read
// from ever waiting.
HidAbort::HidAbort() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HidAbort::~HidAbort() {
    if (fd_ >= 0) ::close(fd_);
}

void HidAbort::Set() {
    std::lock_guard guard(lock_);
    // The exchange makes a repeated Set a no-op, so the counter is written once per set. The lock
    // keeps the flag and the counter in step with Consume.
    if (set_.exchange(true) || fd_ < 0) return;
    const uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void HidAbort::Reset() { Consume(); }

bool HidAbort::Consume() {
    std::lock_guard guard(lock_);
    if (!set_.exchange(false)) return false;
    if (fd_ >= 0) {
        uint64_t value;
        // One read resets the eventfd counter to zero, so the descriptor stops being readable.
        while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
        }
    }
    return true;
}

std::vector<HidDeviceInfo> EnumerateHid(HidService& service, uint16_t vendorId,
                                        const std::vector<uint16_t>& productIds) {
    std::vector<HidDeviceInfo> found;
    for (HidDeviceInfo& info : service.Enumerate()) {
        if (info.vendorId == vendorId &&
            std::find(productIds.begin(), productIds.end(), info.productId) != productIds.end())
            found.push_back(std::move(info));
    }
    return found;
}

// No choice is cached here: each call reads TALV_MACHINE and looks it up under the lock. A failed
// creation stays as a null entry and is retried next time.
HidService* GetHid() {
    if (HidService* service = installed.load()) return service;
    const char* env = std::getenv("TALV_MACHINE");
    const std::string choice = env != nullptr ? env : "";
    std::lock_guard guard(namedLock);
    auto& service = Named()[choice];
    // A server that could not be reached is tried again on the next call.
    if (!service) service = CreateNamed(choice);
    return service.get();
}

void SetHid(HidService* service) { installed.store(service); }

// With a time-out of 5 ms, tries fall at 0, 1, 3 and 5 ms. The last sleep is cut from 4 ms to 2
// ms, and the try at 5 ms still runs before Timeout.
HidStatus PollForReport(const std::function<HidPoll()>& tryRead, uint32_t timeoutMs, HidAbort* abort,
                        const std::atomic<bool>* cancelled) {
    const bool infinite = timeoutMs == kInfiniteHid;
    const uint64_t deadline = infinite ? 0 : NowMs() + timeoutMs;
    uint32_t pause = 1;
    for (;;) {
        // When both are there, the abort counts.
        if (Stop(abort, cancelled)) return HidStatus::Aborted;
        switch (tryRead()) {
        case HidPoll::Report: return HidStatus::Ok;
        case HidPoll::Gone: return HidStatus::Gone;
        case HidPoll::Failed: return HidStatus::Failed;
        case HidPoll::Empty: break;
        }
        uint32_t step = pause;
        if (!infinite) {
            const uint64_t now = NowMs();
            if (now >= deadline) return HidStatus::Timeout;
            step = static_cast<uint32_t>(std::min<uint64_t>(pause, deadline - now));
        }
        // Pauses run 1, 2, 4, 8, then stay at 10.
        pause = std::min(pause * 2, kMaxPauseMs);
        SleepMs(step);
    }
}

// The abort is checked before the deadline, so even `ms` 0 reports a pending abort as Aborted.
HidStatus WaitHid(uint32_t ms, HidAbort* abort, const std::atomic<bool>* cancelled) {
    const uint64_t deadline = NowMs() + ms;
    for (;;) {
        if (Stop(abort, cancelled)) return HidStatus::Aborted;
        const uint64_t now = NowMs();
        if (now >= deadline) return HidStatus::Ok;
        SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kMaxPauseMs, deadline - now)));
    }
}

}  // namespace platform
