#include "ui/main/Sessionend.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace entry {
namespace {

// The pipe's writing end while handlers are installed; -1 otherwise.
std::atomic<int> g_write{-1};

void OnSignal(int signal) {
    const int saved = errno;
    const int fd = g_write.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds enough to wake the loop.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TSessionEndSignals::TSessionEndSignals(int read, int write) : read_(read), write_(write) {}

std::unique_ptr<TSessionEndSignals> TSessionEndSignals::Install() {
    if (g_write.load() >= 0) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    std::unique_ptr<TSessionEndSignals> signals(new TSessionEndSignals(fds[0], fds[1]));
    g_write.store(fds[1]);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    size_t i = 0;
    for (int signal : kSignals) ::sigaction(signal, &action, &signals->previous_[i++]);
    return signals;
}

TSessionEndSignals::~TSessionEndSignals() {
    size_t i = 0;
    for (int signal : kSignals) ::sigaction(signal, &previous_[i++], nullptr);
    g_write.store(-1);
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
