// talv_instance_probe NAME FILE: takes the instance of NAME, then creates FILE
// (the sign that it listens) and appends each message it receives as a
// hexadecimal line, until MsgClose (0x819E) arrives or 60 s pass.
// Exit code 0 after MsgClose, 2 when another instance runs, 3 on time-out.
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "platform/Singleinstance.h"

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    bool otherRuns = false;
    auto lock = platform::InstanceLock::Acquire(argv[1], &otherRuns);
    if (!lock) return otherRuns ? 2 : 1;
    std::ofstream(argv[2], std::ios::trunc).flush();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{lock->ListenFd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        for (uint32_t message : lock->TakeMessages()) {
            std::ofstream out(argv[2], std::ios::app);
            char line[16];
            std::snprintf(line, sizeof line, "%X\n", message);
            out << line;
            out.flush();
            if (message == 0x819E) return 0;
        }
    }
    return 3;
}
