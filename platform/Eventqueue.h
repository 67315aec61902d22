#pragma once
// A queue whose descriptor is readable while it holds something: what the
// polled event sources (platform/Systemevents.h) hand to a program's loop.
// Safe from any thread.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

template <typename T>
class EventQueue {
public:
    EventQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventQueue() {
        if (fd_ >= 0) ::close(fd_);
    }
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    int Fd() const { return fd_; }

    void Push(T item) {
        std::lock_guard guard(lock_);
        items_.push_back(std::move(item));
        if (items_.size() == 1 && fd_ >= 0) {
            const uint64_t one = 1;
            while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    std::vector<T> Take() {
        std::lock_guard guard(lock_);
        std::vector<T> taken(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
        items_.clear();
        if (!taken.empty() && fd_ >= 0) {
            uint64_t count;
            while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        return taken;
    }

private:
    std::mutex lock_;
    std::deque<T> items_;
    int fd_;
};

}  // namespace platform
