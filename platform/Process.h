#pragma once
// Child processes: started from an argument vector (no shell, no inherited
// descriptors beyond stdin/stdout/stderr), waited for on the process clock,
// with their exit code.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Namedobjects.h"

namespace platform {

constexpr uint32_t kStillActive = 259;

struct StartOptions {
    std::string workingDir;  // empty: the caller's
    // A console of its own: the child runs in a session of its own with no
    // controlling terminal, so the user's Ctrl+C or a closing terminal never
    // reaches it, and it can neither clear nor change the user's terminal.
    // Its input is /dev/null; its output (stdout and stderr) goes to `output`.
    bool newConsole = false;
    bool hidden = false;     // accepted; nothing to hide on Linux
    // With newConsole: gets the child's output line by line (without the line
    // end; empty lines left out) on the thread that waits for the child.
    // Without one the output is dropped.
    std::function<void(const std::string& line)> output = {};
    // With newConsole: the log the child writes its lines to itself, as
    // "logTag ... [line]", once this process is gone (killed, crashed): the
    // child finishes its work whatever becomes of its caller. -1: none, the
    // child then goes on without its output.
    int logFd = -1;
    std::string logTag = {};
};

class Process {
public:
    // argv[0] is the program path (native form). Null when it cannot start;
    // the last error then says why (2 for a missing file).
    static std::unique_ptr<Process> Start(const std::vector<std::string>& argv, const StartOptions& options = {});
    virtual ~Process() = default;
    // Returns as soon as the child ends. Under virtual time the child still
    // gets a few real milliseconds, then the time-out passes at once. The
    // output of a child of its own console is handed over meanwhile.
    virtual WaitResult Wait(uint32_t timeoutMs) = 0;
    // kStillActive while running, else the exit code (128 + signal when killed).
    virtual uint32_t ExitCode() = 0;
    // Kills the child (SIGKILL); true also when it had already ended.
    virtual bool Terminate() = 0;
    virtual int Pid() const = 0;

    // Waits in steps of `stepMs` on the process clock, at most `limitMs` in
    // all; `onStep` runs after each step in which the child still runs. A
    // child still running at the limit is killed and the answer is Timeout.
    WaitResult WaitBounded(uint32_t limitMs, uint32_t stepMs, const std::function<void()>& onStep = {});
};

// How a bounded run of a child ended.
struct ChildRun {
    enum class Outcome { Exited, TimedOut, NotStarted };
    Outcome outcome = Outcome::NotStarted;
    uint32_t exitCode = 0;   // Exited: the child's code (128 + signal when killed)
    uint32_t error = 0;      // NotStarted: the start's error number
    bool Succeeded() const { return outcome == Outcome::Exited && exitCode == 0; }
};

// Starts `argv` (each element one argument, never split or given to a shell)
// and waits for it as WaitBounded does. A child that times out counts as failed.
ChildRun RunChild(const std::vector<std::string>& argv, uint32_t limitMs, uint32_t stepMs,
                  const StartOptions& options = {}, const std::function<void()>& onStep = {});

}  // namespace platform
