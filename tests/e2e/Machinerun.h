#pragma once
// One run of the real VantorixRGB on a simulated machine, for the end-to-end
// tests: the machine of a shipped profile is built and served in this process
// (so a test reads every device's state at any step), the program runs
// offscreen from a program root of its own (the build's programs linked, the
// settings file copied), on the run's time scale, with its test driver
// connected to this process. Each run has its own folders, sockets and
// instance lock, so runs go in parallel.
//
// The program runs in real time (its waits shortened by the time scale);
// every wait here is bounded and polls the program's answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/usb/Hidbus.h"
#include "support/Hidapplication.h"
#include "support/Terminaljob.h"
#include "support/Testsupport.h"

namespace sim {
class IspChip;
class Server;
class SmbusLedMcu;
}  // namespace sim

namespace e2e {

// Whether a process of `program` (its first argument) runs now; with
// `arguments`, one whose later arguments, joined by blanks, are those.
bool RunningFrom(const std::string& program, const std::string& arguments = "");
// The chip behind the board controller's boot loader on `machine`; null without one.
sim::IspChip* BoardChip(sim::Machine& machine);
// The shipped firmware image of that name as the programmer writes it; empty when unknown.
std::vector<uint8_t> ShippedImage(const std::string& file);

// The time scale of a run: the program and the programmer it starts keep
// their logic, with every fixed wait twenty times shorter.
constexpr const char* kTimeScale = "0.05";

class MachineRun {
public:
    // `extraLines` are profile lines added to the shipped profile (parts
    // fitted to the machine: memory modules, components).
    explicit MachineRun(std::string profile, const std::string& extraLines = "");
    ~MachineRun();
    MachineRun(const MachineRun&) = delete;
    MachineRun& operator=(const MachineRun&) = delete;

    // Starts the program and waits until its start-up has run.
    ::testing::AssertionResult Start();
    // Starts the program and waits only for its test driver, early in the start-up.
    ::testing::AssertionResult Launch();
    // Whether the start-up has run (the window stands); false also without an answer.
    bool StartedUp();
    // One driver command; its reply line ("ok ...", "error ..."), or
    // "error no answer" when none came in time.
    std::string Send(const std::string& command);
    // A command that must answer "ok"; the text after "ok ".
    ::testing::AssertionResult Do(const std::string& command, std::string* answer = nullptr);
    // Lets the program's clock pass `clockMs` (real time at the run's scale).
    void Pass(uint32_t clockMs);
    // Waits until `done` holds, polling while the program's clock passes at
    // most `clockMs`; whether it held.
    bool WaitFor(const std::function<bool()>& done, uint32_t clockMs);
    // The close message of a later start; the program must end with 0.
    ::testing::AssertionResult Close();
    // Sends the program `signal` (SIGTERM at shutdown, SIGHUP at logout) and
    // waits for its end; its exit code, or kStillActive when it did not end.
    uint32_t Signal(int signal);
    bool Running();
    // The exit code once it ended (of talvsim under UnderTalvsim), else kStillActive.
    uint32_t ExitCode();

    // --- what the simulated machine and the program's files hold ---
    const sim::Profile& Profile() const { return profile_; }
    sim::Machine& Machine() { return *machine_; }
    std::shared_ptr<sim::SmbusLedMcu> LedMcu();
    // The model of the `index`-th hid line as `Model`, behind its boot loader
    // where it has one (null for another kind).
    template <typename Model>
    Model* Hid(size_t index) {
        auto devices = machine_->Hid()->Devices();
        return index < devices.size() ? testsupport::HidApplication<Model>(devices[index]->Model()) : nullptr;
    }
    std::string ProgramRoot() const { return root_; }
    std::string SettingsText() const;
    // What the graphics card `card` (its vga line's id) keeps in its state file.
    std::string CardState(const std::string& card) const;
    // Where device `index` of the lighting-HAL server `id` keeps what it shows.
    std::string HalStateFile(const std::string& id, size_t index) const;
    // The colour broadcasts the stand-in Chroma library plays once the
    // program registers with it (the script's form: sim/chroma/Chromacontrol.h).
    // Call before Start.
    void SetChromaScript(const std::string& script);
    // The folder this run's screenshots go to: build/screenshots/e2e/PROFILE.
    std::string ShotDir() const;

    // --- faults injected into a run ---
    // Sends a command and does not wait for its answer (a kill may come first).
    bool SendOnly(const std::string& command);
    // Kills the program (SIGKILL) wherever it is; its exit code (128 + 9), or
    // kStillActive when it did not end in time. Start may follow on the same root.
    uint32_t Kill();
    // The machine's server goes away under the running program, as a killed
    // talvsim does: every connection closed, the socket gone.
    void KillMachine();
    // Waits for the program's own end; its exit code, or kStillActive when
    // it did not end in time.
    uint32_t AwaitEnd();
    // Call before Start: the program's stderr goes to this file.
    void SetErrorFile(const std::string& path) { errorFile_ = path; }
    // Call before Start: the program runs as `make run` runs it, under
    // `talvsim run` (which then serves the profile) on a terminal of its own.
    // Its output and talvsim's go to the error file.
    void UnderTalvsim() { underTalvsim_ = true; }
    // Types Ctrl+C on that terminal.
    bool PressCtrlC();
    // Sends `signal` to the run's whole process group (talvsim's, the program
    // in it) and does not wait.
    bool SignalGroup(int signal);
    // Sends the program alone `signal` and does not wait.
    bool SignalOnly(int signal);
    // The simulated machine as talvsim kept it in its state folder at the end of the run.
    std::unique_ptr<sim::Machine> TalvsimMachine() const;
    // The state folder (registry, services, system folders) the program keeps.
    std::string StateFolder() const { return dirs_.State(); }
    // The runtime folder (instance lock, the running drivers' markers).
    std::string RuntimeFolder() const { return dirs_.Runtime(); }
    // Call before Start: the program's command line after its path ("/DEBUG" for its log).
    void SetArguments(std::vector<std::string> args) { args_ = std::move(args); }

private:
    ::testing::AssertionResult Accept();
    void MakeRoot();
    void End();

    std::string name_;
    testsupport::ScopedStateDirs dirs_;
    std::string work_;  // mkdtemp'd, owner-only: sockets, descriptions, the program root
    std::string root_;
    std::string profileText_;
    sim::Profile profile_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<sim::Server> server_;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
    int listen_ = -1;
    int driver_ = -1;
    std::string pending_;
    std::unique_ptr<platform::Process> program_;
    bool underTalvsim_ = false;
    std::unique_ptr<testsupport::TerminalJob> job_;  // the talvsim run on its terminal
    double scale_ = 1.0;
    std::string errorFile_;
    std::vector<std::string> args_;
};

}  // namespace e2e
