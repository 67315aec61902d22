#pragma once
// Child processes: started from an argument vector (no shell, no inherited
// descriptors beyond stdin/stdout/stderr), waited for on the process clock,
// with their exit code.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Namedobjects.h"

namespace platform {

constexpr uint32_t kStillActive = 259;

struct StartOptions {
    std::string workingDir;  // empty: the caller's
    bool newConsole = false; // accepted; a Linux child shares the terminal
    bool hidden = false;     // accepted; nothing to hide on Linux
};

class Process {
public:
    // argv[0] is the program path (native form). Null when it cannot start;
    // the last error then says why (2 for a missing file).
    static std::unique_ptr<Process> Start(const std::vector<std::string>& argv, const StartOptions& options = {});
    virtual ~Process() = default;
    // Returns as soon as the child ends. Under virtual time the child still
    // gets a few real milliseconds, then the time-out passes at once.
    virtual WaitResult Wait(uint32_t timeoutMs) = 0;
    // kStillActive while running, else the exit code (128 + signal when killed).
    virtual uint32_t ExitCode() = 0;
    // Kills the child (SIGKILL); true also when it had already ended.
    virtual bool Terminate() = 0;
    virtual int Pid() const = 0;
};

}  // namespace platform
