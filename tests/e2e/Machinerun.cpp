/*
 * Drives the real program on a simulated machine for end-to-end tests. A MachineRun makes a
 * private work folder with a linked copy of the program root. It parses a profile into a simulated
 * machine served on a Unix socket and sets the environment that points the program at it. It also
 * listens on a second socket, where the program's test driver connects. Launch starts the program
 * either directly or under talvsim, Accept takes the driver's connection, and Send and Do exchange
 * one text line per command. Start, Close, Kill, Signal and AwaitEnd end the program or wait for
 * its end, and the destructor ends whatever is left before it removes the work folder.
 */
#include "Machinerun.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/Classregistry.h"
#include "platform/Singleinstance.h"
#include "platform/Timescale.h"
#include "sim/Server.h"
#include "sim/isp/Ispimages.h"
#include "sim/isp/Usbloader.h"
#include "sim/outside/Halstate.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/Smbusslaves.h"
#include "sim/vga/Vgacards.h"
#include "ui/main/Mainwindowseam.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Real-time bounds: generous, since the program runs under the sanitizers on
// a busy machine; a run that keeps to them never waits them out.
constexpr int kStartLimitMs = 180000;
// Longest real wait for one reply line in Send, counted afresh for each command.
constexpr int kAnswerLimitMs = 60000;
// Longest real wait for the program or talvsim job to end, used by End, Signal, AwaitEnd and Kill.
constexpr uint32_t kCloseLimitMs = 60000;

// The parent of process `pid` as /proc shows it; -1 when unknown.
int ParentOf(int pid) {
    // Only the first line is read; for a process that is gone the text stays empty, no ')' is
    // found and -1 is returned.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The fields after the name begin at the last ')': for "42 (a) b) S 7 ..." the rest is " S 7
    // ...", which gives state S and parent 7.
    const size_t close = text.rfind(')');  // the name may hold spaces and parentheses
    int parent = -1;
    char state = 0;
    if (close != std::string::npos) std::istringstream(text.substr(close + 1)) >> state >> parent;
    return parent;
}

int64_t RealNowMs() {
    // Real elapsed time from the steady clock, not the program's scaled clock; the deadlines below
    // are all measured in it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The build's program root, linked file by file into `to`; the settings and
// the programs' ini files are copied, since the program writes them.
void LinkRoot(const fs::path& from, const fs::path& to) {
    // The iterator meets a directory before its contents, so each target folder already exists
    // when a file is linked or copied into it.
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_directory()) {
            fs::create_directories(target);
            continue;
        }
        // The first component of the relative path: "Conf/VantorixRGB.xml" gives "Conf", so every
        // file under Conf is copied.
        const std::string top = fs::relative(it->path(), from).begin()->string();
        std::error_code ec;
        // A hard link shares the build's file, so only files the program does not write are
        // linked; a failed link leaves ec set and falls through to a copy.
        if (top != "Conf" && it->path().extension() != ".ini") fs::create_hard_link(it->path(), target, ec);
        if (top == "Conf" || it->path().extension() == ".ini" || ec) {
            // Other tests' programs write their files in the build's root at
            // the same time: a file replaced meanwhile (its temporary name
            // gone) is not part of the root.
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            // A copy that failed because its source vanished is skipped; any other failure throws
            // out of the constructor.
            if (ec && fs::exists(it->path())) throw fs::filesystem_error("cannot copy", it->path(), target, ec);
        }
    }
}

}  // namespace

// Entries without a readable cmdline fail the first getline and are skipped; the first
// NUL-separated field must equal program exactly, so the same file named by another path does not
// match.
bool RunningFrom(const std::string& program, const std::string& arguments) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string first;
        if (!std::getline(cmdline, first, '\0') || first != program) continue;
        if (arguments.empty()) return true;
        std::string rest, argument;
        while (std::getline(cmdline, argument, '\0')) rest += (rest.empty() ? "" : " ") + argument;
        if (rest == arguments) return true;
    }
    return false;
}

sim::IspChip* BoardChip(sim::Machine& machine) {
    for (const auto& device : machine.Hid()->Devices())
        if (auto* loader = dynamic_cast<sim::IspUsbLoader*>(&device->Model())) return &loader->Chip();
    return nullptr;
}

std::vector<uint8_t> ShippedImage(const std::string& file) {
    // Matched by file name; an empty vector means no shipped image has that name.
    for (const sim::ShippedIspImage& image : sim::ShippedIspImages())
        if (file == image.file) return sim::BuildShippedImage(image);
    return {};
}

MachineRun::MachineRun(std::string profile, const std::string& extraLines) : name_(std::move(profile)) {
    // mkdtemp replaces the six X's in place, so each run has its own folder even when runs of one
    // profile overlap.
    std::string pattern = std::string(TALV_E2E_WORK_DIR) + "/" + name_ + "-XXXXXX";
    fs::create_directories(TALV_E2E_WORK_DIR);
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    work_ = pattern;  // mode 0700: the driver's socket folder must be this user's alone
    root_ = work_ + "/root";
    MakeRoot();

    std::string error;
    const std::string file = std::string(TALV_SHIPPED_ROOT) + "/SimProfiles/" + name_ + ".profile";
    const std::string text = testsupport::ReadFile(file);
    // The extra lines follow a newline, so they parse after the profile's own lines even if the
    // file lacks a final newline.
    profileText_ = text + "\n" + extraLines;
    // An empty or unreadable profile file also throws here, and error may then be empty.
    if (text.empty() || !sim::ParseProfile(profileText_, file, &profile_, &error))
        throw std::runtime_error("profile " + file + ": " + error);
    machine_ = sim::BuildMachine(profile_);
    server_ = std::make_unique<sim::Server>(*machine_);
    server_->ServeHid(machine_->Hid());
    server_->ServeEvents(machine_->Events());
    const std::string socket = work_ + "/machine.sock";
    if (!server_->Listen(socket, &error)) throw std::runtime_error(error);
    // Listen must succeed before Start; a failure throws before any environment variable is set.
    server_->Start();

    // What talvsim hands the programs it runs.
    auto set = [this](const std::string& name, std::optional<std::string> value) {
        // Each setting stays owned by env_ until the destructor clears it, after the program has
        // ended and the server has stopped.
        env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::move(value)));
    };
    set("TALV_MACHINE", "sim:" + socket);
    // Each run its own autostart folder: an entry, or whatever a test left at
    // its place, never meets the next run's start-up.
    set("TALV_AUTOSTART_DIR", work_ + "/autostart");
    // The display, vendor and HAL description files go in work_/sim, and each variable is set only
    // when the profile has that part.
    const std::string state = work_ + "/sim";
    fs::create_directories(state);
    if (!profile_.vga.empty()) {
        const std::string display = state + "/display.desc";
        testsupport::WriteFile(display, sim::DisplayDescription(profile_.vga, state));
        set("TALV_SIM_DISPLAY", display);
    }
    if (!profile_.vendorDescription.empty()) {
        const std::string vendor = state + "/vendor.desc";
        testsupport::WriteFile(vendor, profile_.vendorDescription);
        set("TALV_SIM_VENDOR", vendor);
    }
    if (!profile_.halServers.empty()) {
        sim::HalSetup hal;
        hal.folder = state;
        hal.servers = profile_.halServers;
        const std::string description = state + "/" + sim::kHalDescriptionFile;
        testsupport::WriteFile(description, sim::HalSetupText(hal));
        set(platform::kSimClassVariable, description);
    }
    set("QT_QPA_PLATFORM", "offscreen");
    set(platform::kTimeScaleVariable, kTimeScale);
    // scale_ turns program-clock milliseconds into real ones in Pass and WaitFor.
    scale_ = platform::TimeScaleFrom(kTimeScale);
    set("TALV_SCREENSHOT", std::nullopt);

    // The driver's socket: this process listens, the program connects.
    const std::string driver = work_ + "/driver.sock";
    set("TALV_TEST_DRIVER", driver);
    // SOCK_CLOEXEC keeps the listening socket out of the programs started from here.
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sun_path minus one bytes are copied into the zeroed address, so the path always ends
    // in NUL.
    std::strncpy(address.sun_path, driver.c_str(), sizeof address.sun_path - 1);
    // listen_ is tested first, so bind never gets a failed socket; a backlog of one matches the
    // single connection Accept takes per launch.
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 1) != 0)
        throw std::runtime_error("cannot listen at " + driver);
}

MachineRun::~MachineRun() {
    // The program is ended first, while its machine's server still answers; only then are the
    // sockets, the server, the environment and the work folder taken down.
    End();
    if (listen_ >= 0) ::close(listen_);
    server_->Stop();
    server_.reset();
    env_.clear();
    std::error_code ec;
    fs::remove_all(work_, ec);
}

void MachineRun::MakeRoot() { LinkRoot(TALV_SHIPPED_ROOT, root_); }

void MachineRun::End() {
    if (driver_ >= 0) ::close(driver_);
    driver_ = -1;
    if (job_) {
        // The close message goes only to a program still running, and the job is reset after the
        // wait whatever that wait gave.
        if (Running()) platform::PostInstanceMessage("VantorixRGB", MsgClose);
        job_->Wait(kCloseLimitMs);
        job_.reset();  // kills what is left of its group
        return;
    }
    // A direct program that never started, or has already ended, needs nothing more.
    if (!program_ || program_->ExitCode() != platform::kStillActive) return;
    // Whatever happened, nothing outlives the test.
    platform::PostInstanceMessage("VantorixRGB", MsgClose);
    // Unless the wait reports Signaled within kCloseLimitMs, the program is terminated.
    if (program_->Wait(kCloseLimitMs) != platform::WaitResult::Signaled) program_->Terminate();
}

bool MachineRun::Running() {
    // Wait(0) yields a value once the job has ended, so no value means it still runs.
    if (job_) return !job_->Wait(0).has_value();
    return program_ && program_->ExitCode() == platform::kStillActive;
}

uint32_t MachineRun::ExitCode() {
    // An unfinished job, a running program and a run with no program all report kStillActive.
    if (job_) return static_cast<uint32_t>(job_->Wait(0).value_or(static_cast<int>(platform::kStillActive)));
    return program_ ? program_->ExitCode() : platform::kStillActive;
}

::testing::AssertionResult MachineRun::Launch() {
    const std::string program = root_ + "/bin/VantorixRGB";
    // talvsim gets this run's profile text, extra lines included, and keeps its machine's state
    // under work_/talvsim, which TalvsimMachine reads back.
    if (underTalvsim_) {
        // The profile as this run fits it, served by talvsim itself.
        const std::string profile = work_ + "/" + name_ + ".profile";
        testsupport::WriteFile(profile, profileText_);
        std::vector<std::string> argv = {TALVSIM_PATH, "run", "--state", work_ + "/talvsim", profile, "--", program};
        argv.insert(argv.end(), args_.begin(), args_.end());
        job_ = std::make_unique<testsupport::TerminalJob>(argv, errorFile_.empty() ? work_ + "/terminal.out"
                                                                                   : errorFile_);
        if (!job_->Started()) return ::testing::AssertionFailure() << "talvsim did not start";
        return Accept();
    }
    std::vector<std::string> argv = {program};
    if (!errorFile_.empty()) {
        // The shell only points stderr at the file; the program takes its place (and its pid).
        argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", errorFile_, program};
    }
    argv.insert(argv.end(), args_.begin(), args_.end());
    program_ = platform::Process::Start(argv);
    if (!program_) return ::testing::AssertionFailure() << "VantorixRGB did not start";
    return Accept();
}

// Asks once, unlike Start; any reply other than one starting "ok started=1" counts as not started.
bool MachineRun::StartedUp() { return Send("state").rfind("ok started=1", 0) == 0; }

bool MachineRun::PressCtrlC() { return job_ && job_->PressCtrlC(); }

bool MachineRun::SignalGroup(int signal) { return job_ && job_->SignalGroup(signal); }

bool MachineRun::SignalOnly(int signal) { return program_ && ::kill(program_->Pid(), signal) == 0; }

std::unique_ptr<sim::Machine> MachineRun::TalvsimMachine() const {
    std::unique_ptr<sim::Machine> machine = sim::BuildMachine(profile_);
    std::string error;
    // talvsim's saved state is loaded into a fresh machine of the same profile; this throws when
    // the state cannot be loaded.
    if (!machine->LoadState(work_ + "/talvsim", &error)) throw std::runtime_error("talvsim's state: " + error);
    return machine;
}

::testing::AssertionResult MachineRun::Start() {
    if (auto launched = Launch(); !launched) return launched;
    const int64_t deadline = RealNowMs() + kStartLimitMs;
    // Asks for the state every 50 ms, and each Send can itself wait up to kAnswerLimitMs.
    while (RealNowMs() < deadline) {
        const std::string state = Send("state");
        if (state.rfind("ok started=1", 0) == 0) return ::testing::AssertionSuccess();
        if (!Running()) return ::testing::AssertionFailure() << "the program ended with " << ExitCode();
        // A reply that does not start with "ok", such as "error no driver", ends the wait at once.
        if (state.rfind("ok", 0) != 0) return ::testing::AssertionFailure() << "state: " << state;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << "the start-up did not end";
}

::testing::AssertionResult MachineRun::Accept() {
    const int64_t deadline = RealNowMs() + kStartLimitMs;
    while (RealNowMs() < deadline) {
        pollfd wait{listen_, POLLIN, 0};
        // Polls in 100 ms steps, so a program that ends before it connects is reported instead of
        // waiting out kStartLimitMs.
        if (::poll(&wait, 1, 100) > 0) {
            driver_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (driver_ < 0) return ::testing::AssertionFailure() << "accept: " << std::strerror(errno);
            ucred peer{};
            socklen_t size = sizeof peer;
            // A direct program must be the peer itself; under talvsim the peer's parent must be
            // the job's process.
            if (::getsockopt(driver_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                (job_ ? ParentOf(peer.pid) != job_->Pid() : peer.pid != program_->Pid()))
                return ::testing::AssertionFailure() << "the driver's peer is not the program";
            return ::testing::AssertionSuccess();
        }
        if (!Running())
            return ::testing::AssertionFailure() << "the program ended with " << ExitCode()
                                                 << " before its test driver connected";
    }
    return ::testing::AssertionFailure() << "the test driver never connected";
}

std::string MachineRun::Send(const std::string& command) {
    if (driver_ < 0) return "error no driver";
    const std::string line = command + "\n";
    // MSG_NOSIGNAL makes a closed peer a failed send instead of a SIGPIPE.
    if (::send(driver_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return "error not sent";
    const int64_t deadline = RealNowMs() + kAnswerLimitMs;
    for (;;) {
        // Replies are taken line by line from pending_, and bytes past the first newline wait for
        // the next Send; after SendOnly, the next Send returns the oldest unread reply, not its
        // own.
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string reply = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return reply;
        }
        const int64_t left = deadline - RealNowMs();
        if (left <= 0) return "error no answer";
        pollfd wait{driver_, POLLIN, 0};
        // Waits at most 200 ms at a time, so a program that has ended is reported instead of
        // waiting out the full minute.
        if (::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left, 200))) <= 0) {
            if (!Running()) return "error the program ended";
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(driver_, buffer, sizeof buffer, 0);
        if (got <= 0) return "error the driver went away";
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

::testing::AssertionResult MachineRun::Do(const std::string& command, std::string* answer) {
    const std::string reply = Send(command);
    if (reply != "ok" && reply.rfind("ok ", 0) != 0)
        return ::testing::AssertionFailure() << "\"" << command << "\" answered \"" << reply << "\"";
    // The text after "ok ": "ok front=Setting" gives "front=Setting", and a bare "ok" gives an
    // empty string.
    if (answer) *answer = reply.size() > 3 ? reply.substr(3) : std::string();
    return ::testing::AssertionSuccess();
}

void MachineRun::Pass(uint32_t clockMs) {
    // The added millisecond keeps a tiny scaled wait from truncating to zero: were scale_ 0.001,
    // Pass(500) would still sleep 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(clockMs * scale_) + 1));
    // The program has served its events up to here once it answers.
    Send("state");
}

bool MachineRun::WaitFor(const std::function<bool()>& done, uint32_t clockMs) {
    // At least a few real seconds: a sanitised program on a busy machine lags.
    const int64_t deadline = RealNowMs() + std::max<int64_t>(static_cast<int64_t>(clockMs * scale_), 5000);
    while (!done()) {
        if (RealNowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

::testing::AssertionResult MachineRun::Close() {
    if (!program_ && !job_) return ::testing::AssertionFailure() << "not started";
    // The close goes by the single-instance message, not the driver; a program that takes no
    // message is left running here.
    if (!platform::PostInstanceMessage("VantorixRGB", MsgClose))
        return ::testing::AssertionFailure() << "the program took no close message";
    const uint32_t code = AwaitEnd();
    if (code == platform::kStillActive) {
        // Only a direct program is terminated here; a talvsim job is left for End to reset.
        if (program_) program_->Terminate();
        return ::testing::AssertionFailure() << "the program did not end on the close message";
    }
    if (code != 0) return ::testing::AssertionFailure() << "exit code " << code;
    return ::testing::AssertionSuccess();
}

uint32_t MachineRun::Signal(int signal) {
    // Only a direct program can be signalled; otherwise kStillActive is returned without waiting.
    if (!program_ || ::kill(program_->Pid(), signal) != 0) return platform::kStillActive;
    program_->Wait(kCloseLimitMs);
    // The connection is dropped and unread replies discarded, so a later Launch starts with an
    // empty pending_.
    if (driver_ >= 0) ::close(driver_);
    driver_ = -1;
    pending_.clear();
    return program_->ExitCode();
}

std::shared_ptr<sim::SmbusLedMcu> MachineRun::LedMcu() {
    auto bus = machine_->Smbus();
    // nullptr when the machine has no SMBus, or the slave at 0xD4 is missing or is not an LED MCU.
    return bus ? std::dynamic_pointer_cast<sim::SmbusLedMcu>(bus->Find(0xD4)) : nullptr;
}

std::string MachineRun::SettingsText() const { return testsupport::ReadFile(root_ + "/Conf/VantorixRGB.xml"); }

std::string MachineRun::CardState(const std::string& card) const {
    return testsupport::ReadFile(sim::McuStateFile(work_ + "/sim", card));
}

void MachineRun::SetChromaScript(const std::string& script) {
    const std::string file = work_ + "/chroma.script";
    testsupport::WriteFile(file, script);
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("TALV_SIM_CHROMA", file));
}

std::string MachineRun::HalStateFile(const std::string& id, size_t index) const {
    return sim::HalStateFile(work_ + "/sim", id, index);
}

std::string MachineRun::ShotDir() const {
    const std::string dir = std::string(TALV_SCREENSHOT_DIR) + "/e2e/" + name_;
    fs::create_directories(dir);
    return dir;
}

// --- faults injected into a run ---

bool MachineRun::SendOnly(const std::string& command) {
    const std::string line = command + "\n";
    // Queues a command without reading its reply, so several clicks reach the program faster than
    // Do would send them.
    return driver_ >= 0 &&
           ::send(driver_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Only the server stops; the program keeps running, and AwaitEnd shows whether it ends on its own.
void MachineRun::KillMachine() { server_->Stop(); }

uint32_t MachineRun::AwaitEnd() {
    if (job_) {
        job_->Wait(kCloseLimitMs);
    } else if (program_) {
        program_->Wait(kCloseLimitMs);
    } else {
        return platform::kStillActive;
    }
    if (driver_ >= 0) ::close(driver_);
    driver_ = -1;
    pending_.clear();
    // kStillActive here means the program outlived kCloseLimitMs.
    return ExitCode();
}

uint32_t MachineRun::Kill() {
    // A talvsim job has no program_, so Kill does nothing for it; the tests here expect 137 (128 +
    // 9) from a direct program.
    if (!program_) return platform::kStillActive;
    program_->Terminate();
    program_->Wait(kCloseLimitMs);
    if (driver_ >= 0) ::close(driver_);
    driver_ = -1;
    pending_.clear();
    return program_->ExitCode();
}

}  // namespace e2e
