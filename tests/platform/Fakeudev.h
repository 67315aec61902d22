#pragma once
// A udev the test speaks for: its monitors hand out the records the test
// feeds, readable through a pipe as the netlink socket is. Every monitor made
// reads the one queue, so make one per test unless they are to share it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Udevdevices.h"

namespace hosttest {

class FakeUdev {
public:
    FakeUdev() { EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0); }
    ~FakeUdev() {
        for (int fd : pipe_) ::close(fd);
    }
    FakeUdev(const FakeUdev&) = delete;
    FakeUdev& operator=(const FakeUdev&) = delete;

    // Whether monitors start; a refused one says so as a netlink socket refused.
    bool starts = true;

    void Feed(const platform::UdevRecord& record) {
        std::lock_guard guard(lock_);
        records_.push_back(record);
        EXPECT_EQ(::write(pipe_[1], "x", 1), 1);
    }

    // A monitor reading what is fed from now on (not owned by the udev; it must not outlive it).
    std::unique_ptr<platform::UdevMonitor> Monitor() { return std::make_unique<FedMonitor>(*this); }

    int ReadEnd() const { return pipe_[0]; }

private:
    class FedMonitor final : public platform::UdevMonitor {
    public:
        explicit FedMonitor(FakeUdev& udev) : udev_(udev) {}
        bool Start(std::string* why) override {
            if (!udev_.starts && why) *why = "socket: Permission denied";
            return udev_.starts;
        }
        int Fd() override { return udev_.pipe_[0]; }
        std::optional<platform::UdevRecord> Receive() override {
            std::lock_guard guard(udev_.lock_);
            if (udev_.records_.empty()) return std::nullopt;
            char byte;
            EXPECT_EQ(::read(udev_.pipe_[0], &byte, 1), 1);
            platform::UdevRecord record = udev_.records_.front();
            udev_.records_.pop_front();
            return record;
        }

    private:
        FakeUdev& udev_;
    };

    std::mutex lock_;
    std::deque<platform::UdevRecord> records_;
    int pipe_[2] = {-1, -1};
};

}  // namespace hosttest
