#pragma once
// A command run as a shell runs a job in a terminal window: it leads a new
// session on a pseudo-terminal of its own, whose foreground process group it
// is, so the terminal's keys signal it and every process it starts in its
// group. Output goes to a file; the terminal is its standard input.
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class TerminalJob {
public:
    // Starts `argv` (argv[0] a path); Started() tells whether it did.
    TerminalJob(const std::vector<std::string>& argv, const std::string& outputFile);
    ~TerminalJob();
    TerminalJob(const TerminalJob&) = delete;
    TerminalJob& operator=(const TerminalJob&) = delete;

    bool Started() const { return pid_ > 0; }
    int Pid() const { return pid_; }
    // Types Ctrl+C: the terminal sends SIGINT to the whole foreground group.
    bool PressCtrlC();
    // Sends `signal` to the job's first process alone.
    bool Signal(int signal);
    // Sends `signal` to the job's whole process group, as kill -SIG -PGID,
    // timeout or a supervisor's stop do.
    bool SignalGroup(int signal);
    // Waits at most `limitMs` of real time; the exit code (128 + N when
    // killed by signal N) or nothing while it still runs.
    std::optional<int> Wait(int limitMs);

private:
    int pid_ = -1;
    int master_ = -1;
    std::optional<int> code_;
};

}  // namespace testsupport
