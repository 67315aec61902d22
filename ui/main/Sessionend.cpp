#include "ui/main/Sessionend.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Clock.h"

namespace entry {
namespace {

// The pipe's writing end while handlers are installed; -1 otherwise.
std::atomic<int> g_write{-1};
// Handlers running now, on any thread: the writing end stays open for them.
std::atomic<int> g_inHandler{0};
std::atomic<TSessionEndSignals::HandlerStep> g_step{nullptr};
std::atomic<TSessionEndSignals::HandlerClock> g_clock{nullptr};
// When the first close request was caught (handler clock); -1 before.
std::atomic<int64_t> g_firstMs{-1};

int64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void OnSignal(int signal) {
    const int saved = errno;
    // Counted before the look at the pipe: the destructor hides the pipe
    // first and then waits for the count, so no write outlives the pipe.
    g_inHandler.fetch_add(1);
    const int fd = g_write.load();
    if (fd >= 0) {
        const TSessionEndSignals::HandlerClock clock = g_clock.load();
        const int64_t now = clock ? clock() : MonotonicMs();
        int64_t first = -1;
        if (g_firstMs.compare_exchange_strong(first, now)) {
            if (TSessionEndSignals::HandlerStep step = g_step.load()) step();
            const auto byte = static_cast<unsigned char>(signal);
            // A full pipe already holds enough to wake the loop.
            [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
        } else if (now - first >= TSessionEndSignals::kTogetherMs) {
            // A request of its own while the close runs: the program ends now.
            // Blocked while its handler runs, the signal is taken on return.
            struct sigaction fallback = {};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            ::sigaction(signal, &fallback, nullptr);
            ::raise(signal);
        }
        // Else the same request as the first (another sender, another signal of the same end).
    }
    g_inHandler.fetch_sub(1);
    errno = saved;
}

}  // namespace

TSessionEndSignals::TSessionEndSignals(int read, int write) : read_(read), write_(write) {}

void TSessionEndSignals::SetHandlerStep(HandlerStep step) { g_step.store(step); }

void TSessionEndSignals::SetHandlerClock(HandlerClock clock) { g_clock.store(clock); }

std::unique_ptr<TSessionEndSignals> TSessionEndSignals::Install() {
    if (g_write.load() >= 0) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    std::unique_ptr<TSessionEndSignals> signals(new TSessionEndSignals(fds[0], fds[1]));
    g_firstMs.store(-1);
    g_write.store(fds[1]);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    size_t i = 0;
    for (int signal : kSignals) ::sigaction(signal, &action, &signals->previous_[i++]);
    return signals;
}

TSessionEndSignals* TSessionEndSignals::InstallForTheProcess() {
    // Held here, never deleted: its handlers and pipe last as long as the process.
    static TSessionEndSignals* const kept = Install().release();
    return kept;
}

TSessionEndSignals::~TSessionEndSignals() {
    size_t i = 0;
    for (int signal : kSignals) ::sigaction(signal, &previous_[i++], nullptr);
    g_write.store(-1);
    // A handler on another thread may have taken the descriptor just before:
    // closed now, its number could be another file's by the time it writes.
    while (g_inHandler.load() != 0) platform::SleepMs(1);
    ::close(write_);
    ::close(read_);
}

std::vector<int> TSessionEndSignals::Take() {
    std::vector<int> taken;
    unsigned char buffer[64];
    for (;;) {
        const ssize_t got = ::read(read_, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) taken.push_back(buffer[i]);
    }
    return taken;
}

}  // namespace entry
