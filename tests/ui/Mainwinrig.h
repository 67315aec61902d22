#pragma once
// What the main window's tests add on top of the page rig: the child
// programs played in-process against the simulated machine, one ordered trace
// of what the start-up did (its log lines, child command lines, message boxes
// and page calls), and recording pages standing in for every page class.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Process.h"
#include "ui/main/Pagefactory.h"
#include "ui/main/Startupservices.h"
#include "ui/pages/Pageroles.h"

namespace mainwintest {

// The start-up's trace: every entry one line, in the order it happened.
class Trace {
public:
    // Paths under `root` in log lines read "ROOT/...".
    explicit Trace(std::string root) : root_(std::move(root)) {}
    // Takes in the log lines of the start-up's own tags written since the last call.
    void Sync();
    void Add(const std::string& entry);
    // Sync()ed entries.
    std::vector<std::string> Entries();

private:
    std::string root_;
    size_t logSeen_ = 0;
    std::vector<std::string> entries_;
};

// Message boxes into the trace ("box CAPTION|TEXT").
class TraceDialogs final : public platform::DialogService {
public:
    explicit TraceDialogs(Trace& trace);
    ~TraceDialogs() override;
    int Show(const platform::DialogRequest& request) override;
    std::vector<platform::DialogRequest> Shown() const { return shown_; }

private:
    Trace& trace_;
    std::vector<platform::DialogRequest> shown_;
};

// The child programs: "run ARGS" entries with paths relative to the program
// root. The launcher and the flash tools do what their stand-ins do, on the
// process's simulated machine (launcher exit code and hang from the profile,
// flash tools programming the board's MCU); TalvISP answers from `isp` by
// its arguments (a missing entry: the program is absent, start error 2).
class ChildPrograms {
public:
    ChildPrograms(Trace& trace, std::string rootDir);
    TStartupServices Services();

    std::map<std::string, uint32_t> isp;
    // Device notification errors by class (absent: registered).
    std::map<platform::DeviceClass, uint32_t> notificationErrors;
    // Errors giving a registration back, by handle (absent: given back);
    // every handle given back is traced ("unregister HANDLE").
    std::map<int, uint32_t> unregisterErrors;
    // The broadcasts the window listens to (not owned; null: none).
    platform::PowerEvents* power = nullptr;
    platform::DeviceEvents* devices = nullptr;
    // Options of every run, by program file name.
    std::map<std::string, platform::StartOptions> options;

private:
    platform::ChildRun Run(const std::vector<std::string>& argv, const platform::StartOptions& options,
                           uint32_t limitMs, const std::function<void()>& onStep);
    platform::ChildRun Launcher(uint32_t limitMs);
    platform::ChildRun FlashTool(const std::vector<std::string>& argv, uint8_t kind, uint32_t limitMs,
                                 const std::function<void()>& onStep);

    Trace& trace_;
    std::string root_;
};

// Pages that record every call the main window makes ("page CLASS.Call ARGS").
class RecordingPages {
public:
    explicit RecordingPages(Trace& trace);
    TPageFactory Factory();

    // The Chroma page's answers.
    bool chromaLoads = false;
    bool chromaInits = false;
    // The sync pages' answers, read at each call: the channels whose sync
    // runs (StopCompSync takes one out) and whether the synchronisation runs.
    std::set<int> syncedChannels;
    bool syncing = false;
    // The mini-PC page's answer after ResumeS3TurnOn.
    bool restoreSucceeds = true;

private:
    Trace& trace_;
};

// The page class a recording or placeholder page stands for; "" otherwise.
std::string PageClassOf(const QWidget* page);

}  // namespace mainwintest
