// talvsim: serves a simulated machine described by a profile over a Unix
// socket, keeping what programs changed in a state folder between runs.
//
//   talvsim run [OPTIONS] PROFILE -- COMMAND [ARG...]
//       serves PROFILE on a fresh socket, runs COMMAND with
//       TALV_MACHINE=sim:SOCKET, and exits with COMMAND's exit code
//   talvsim serve [OPTIONS] [--socket PATH] PROFILE
//       serves until interrupted; prints TALV_MACHINE=sim:SOCKET
//   talvsim check PROFILE
//       reads the profile and reports what is wrong with it
//   talvsim event [--socket PATH] sleep|resume|arrive ID|remove ID
//       makes the served machine sleep, resume, or unplug / plug back the
//       device ID: a HID device (its path or VVVV:PPPP), or the devices of a
//       lighting-HAL server (its kind: exthdd, mousepad, memory, ssd, ssd.alt,
//       ssd.v1, or its class id); the programs it serves hear of it.
//       PATH defaults to the server TALV_MACHINE names (as in a run's COMMAND).
//       sleep returns once the machine sleeps: as with logind's delay
//       inhibitors, after every program listening for power events said its
//       pre-sleep work is done, or went away, or after 5 s (of the run's time
//       scale, TALV_TIME_SCALE); talvsim names each program it did not wait for.
//
// A profile with graphics cards (vga lines) also describes them to the
// stand-in display library: "display.desc" in the state folder (or beside the
// socket without one) names them with their LED microcontrollers, whose state
// is kept as "vga-ID.state" in the state folder. run gives COMMAND
// TALV_SIM_DISPLAY naming it, unless that variable is already set; serve
// prints it. Likewise a profile's vendorlib lines reach the stand-in vendor
// libraries as "vendor.desc" (TALV_SIM_VENDOR), and its hal lines the
// stand-in lighting-HAL server library as "hal.desc" (TALV_SIM_HAL), whose
// devices keep what they show as "hal-ID-N.state" in the state folder
// (sim/outside/Halstate.h). What the programs keep for the whole machine
// (platform::MachineFolder::State) lives in "machine" in the state folder
// (TALV_MACHINE_STATE_DIR, unless already set; emptied by --fresh), and its
// machine-wide named objects in "objects" (TALV_OBJECT_DIR, unless already
// set). Without a state folder these files live in folders beside the socket,
// removed at the end.
//
// The socket lives in the user's runtime folder (platform::RuntimeDir). Where
// that folder is refused (another user made /tmp/talv-UID first), run makes a
// folder of the user's own for the run, hands it to COMMAND as
// TALV_RUNTIME_DIR and removes it at the end; serve says what to do and stops.
// COMMAND runs in talvsim's process group: a terminal's Ctrl+C reaches it
// directly and is not passed on again; INT, TERM and HUP sent to talvsim alone
// are passed on. Once COMMAND ended, programs it started that still use the
// machine (a firmware programmer) are served until they end; another Ctrl+C
// or signal to talvsim ends that wait.
//
// PROFILE is a file, or the name of one in the program root's SimProfiles.
// OPTIONS: --state DIR (default: the layer's state folder, sim/NAME),
//          --fresh (start as the profile builds it; still save at the end),
//          --no-state (neither load nor save),
//          --audio SCRIPT (the machine's sound: the program's meter reads the
//          script, TALV_SIM_AUDIO; platform/Audiometer.h says its form).
// Exit codes besides COMMAND's: 125 talvsim itself failed, 126 COMMAND could
// not be started, 127 COMMAND was not found, 128+N COMMAND died of signal N;
// a COMMAND that succeeded while the state could not be saved gives 125.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Audiometer.h"
#include "platform/Classregistry.h"
#include "platform/Paths.h"
#include "platform/Simclient.h"
#include "platform/Simevents.h"
#include "platform/Simprotocol.h"
#include "platform/Timescale.h"
#include "sim/Events.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/Server.h"
#include "sim/outside/Halhotplug.h"
#include "sim/outside/Halstate.h"
#include "sim/usb/Hidbus.h"

extern char** environ;

namespace {

constexpr int kFailed = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

volatile sig_atomic_t gChild = 0;
// Set once a close request of its own reached talvsim after the command ended.
volatile sig_atomic_t gEndNow = 0;
// When the last of INT, TERM and HUP reached talvsim, and when the command
// ended (monotonic ms; -1 before).
std::atomic<int64_t> gLastSignalMs{-1};
std::atomic<int64_t> gCommandEndMs{-1};
// Signals this close together are one request (a group's stop reaches the
// command and talvsim; a logout sends HUP and TERM).
constexpr int64_t kTogetherMs = 1000;
// How long talvsim serves on for the programs the command left running.
constexpr int64_t kServeOnLimitMs = 15 * 60 * 1000;

int64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The command runs in talvsim's process group: what a terminal sends (its
// Ctrl+C, its hang-up) reaches it directly, the kernel being the sender. Sent
// again, that one key press would be two signals to the command. Only what was
// aimed at talvsim (kill, a TERM) is passed on. Once the command has ended, a
// request of its own ends talvsim's wait for the programs it left.
void Forward(int signal, siginfo_t* info, void*) {
    const int64_t now = MonotonicMs();
    const int64_t last = gLastSignalMs.exchange(now);
    if (gChild > 0) {
        if (info != nullptr && info->si_code == SI_KERNEL) return;
        ::kill(gChild, signal);
        return;
    }
    // The signal that ended the command may reach talvsim just after it.
    const int64_t ended = gCommandEndMs.load();
    if ((last < 0 || now - last >= kTogetherMs) && (ended < 0 || now - ended >= kTogetherMs)) gEndNow = 1;
}

void Say(const std::string& text) { std::fprintf(stderr, "talvsim: %s\n", text.c_str()); }

int Usage() {
    std::fprintf(stderr,
                 "usage: talvsim run [--state DIR | --no-state] [--fresh] [--audio SCRIPT] PROFILE -- COMMAND [ARG...]\n"
                 "       talvsim serve [--state DIR | --no-state] [--fresh] [--audio SCRIPT] [--socket PATH] PROFILE\n"
                 "       talvsim check PROFILE\n"
                 "       talvsim event [--socket PATH] sleep|resume|arrive ID|remove ID\n"
                 "         ID: a HID device's path or VVVV:PPPP, or a lighting-HAL server:\n"
                 "         exthdd, mousepad, memory, ssd, ssd.alt, ssd.v1 or {CLASS-ID}\n");
    return kFailed;
}

struct Options {
    std::string mode;
    std::string profile;
    std::string stateDir;
    std::string socket;
    std::string audio;
    bool noState = false;
    bool fresh = false;
    std::vector<std::string> command;
};

bool ParseArguments(const std::vector<std::string>& args, Options* o) {
    if (args.empty()) return false;
    o->mode = args[0];
    if (o->mode != "run" && o->mode != "serve" && o->mode != "check") return false;
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        if ((a == "--state" || a == "--socket" || a == "--audio") && i + 1 < args.size()) {
            (a == "--state" ? o->stateDir : a == "--socket" ? o->socket : o->audio) = args[++i];
        } else if (a == "--no-state") {
            o->noState = true;
        } else if (a == "--fresh") {
            o->fresh = true;
        } else if (!a.empty() && a[0] != '-' && o->profile.empty()) {
            o->profile = a;
        } else {
            Say("unexpected argument '" + a + "'");
            return false;
        }
    }
    if (o->profile.empty()) return false;
    if (o->mode == "run") {
        if (i + 1 >= args.size()) return false;  // needs "--" and a command
        o->command.assign(args.begin() + static_cast<long>(i) + 1, args.end());
    } else if (i < args.size()) {
        return false;
    }
    if (!o->socket.empty() && o->mode != "serve") return false;
    return true;
}

std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A bare name is one of the shipped profiles beside the program folder.
std::string ProfilePath(const std::string& arg) {
    if (arg.find('/') != std::string::npos || arg.ends_with(".profile")) return arg;
    return Parent(Parent(platform::GetModuleFileName())) + "/SimProfiles/" + arg + ".profile";
}

std::string SafeName(std::string name) {
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) c = '_';
    if (name.empty() || name[0] == '.') name.insert(0, "profile");
    return name;
}

std::string StemOf(const std::string& path) {
    std::string file = path.substr(path.find_last_of('/') + 1);
    size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// Passes INT, TERM and HUP on to the command while it runs (Forward); the
// previous handlers come back at the end of the scope.
class ForwardedSignals {
public:
    ForwardedSignals() {
        struct sigaction forward{};
        forward.sa_sigaction = Forward;
        forward.sa_flags = SA_SIGINFO;
        sigemptyset(&forward.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &forward, &previous_[i]);
    }
    ~ForwardedSignals() {
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    ForwardedSignals(const ForwardedSignals&) = delete;
    ForwardedSignals& operator=(const ForwardedSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(kSignals)] = {};
};

// Runs the command to its end; its exit code. `pid` gets its process id (0
// when it did not start).
int RunCommand(const std::vector<std::string>& command, pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    *pid = 0;
    int error = ::posix_spawnp(pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        *pid = 0;
        Say("cannot run " + command[0] + ": " + std::strerror(error));
        return error == ENOENT ? kNotFound : kCannotRun;
    }
    gChild = *pid;
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    gCommandEndMs.store(MonotonicMs());
    gChild = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kFailed;
}

// Programs the command started may still use the machine once it ended (the
// firmware programmer, which runs in a session of its own, when the command was
// killed during an update): the machine is served on until they end, so their
// work is never cut short by the machine going away. A request of its own to
// talvsim (another Ctrl+C, a kill) ends the wait at once, and so does a limit.
void ServeOnForTheRest(sim::Server& server, pid_t command) {
    const int64_t end = MonotonicMs() + kServeOnLimitMs;
    bool said = false;
    while (gEndNow == 0 && MonotonicMs() < end) {
        std::vector<int> left = server.ServedPids();
        if (left.empty()) return;
        if (!said) {
            // The command is gone, and its own connections closed with it: one
            // still open is held by a process it started that inherited it.
            const bool inherited = std::erase(left, static_cast<int>(command)) > 0;
            std::string who;
            if (!left.empty()) who = left.size() == 1 ? "process " : "processes ";
            for (size_t i = 0; i < left.size(); ++i) who += (i == 0 ? "" : ", ") + std::to_string(left[i]);
            if (inherited)
                who += std::string(who.empty() ? "" : " and ") + "a process that kept the command's own connection";
            Say("the command has ended; the simulated machine is served on until the programs it started end (" + who +
                "), so their work is not cut short. Ctrl+C again ends it now.");
            said = true;
        }
        ::poll(nullptr, 0, 100);
    }
    if (said)
        Say(gEndNow != 0 ? "asked to end: the programs the command started lose the simulated machine now."
                         : "the programs the command started did not end in time: they lose the simulated machine now.");
}

// A runtime folder of this user's alone where the shared one is refused (another
// user made it first): a fresh name nobody can have taken, mode 0700.
std::string MakeOwnRuntimeDir(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talv-" + std::to_string(::getuid()) + ".XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    *error = "no folder of its own can be made at " + pattern + " (" + std::strerror(errno) + ")";
    return {};
}

// Removed with everything in it when the run ends, however it ends.
struct FolderOfTheRun {
    std::string path;
    ~FolderOfTheRun() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// A description handed to the program's stand-in libraries; false when it cannot be written.
bool WriteDescription(const std::string& path, const std::string& text, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (out.flush()) return true;
    *error = "cannot write " + path;
    return false;
}

// The display description of the profile's graphics cards; false when it cannot be written.
bool WriteDisplayDescription(const sim::Profile& profile, const std::string& stateDir, bool fresh,
                             const std::string& path, std::string* error) {
    std::error_code ec;
    if (!stateDir.empty()) {
        std::filesystem::create_directories(stateDir, ec);
        if (fresh)
            for (const sim::VgaSpec& card : profile.vga) std::filesystem::remove(sim::McuStateFile(stateDir, card.id), ec);
    }
    return WriteDescription(path, sim::DisplayDescription(profile.vga, stateDir), error);
}

// talvsim event: one request to a running server.
int RaiseEvent(std::vector<std::string> args) {
    std::string socket;
    if (args.size() >= 2 && args[0] == "--socket") {
        socket = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else if (const char* machine = std::getenv("TALV_MACHINE"); machine && std::strncmp(machine, "sim:", 4) == 0) {
        socket = machine + 4;
    }
    using platform::simproto::Raise;
    Raise what;
    std::string id;
    if (args.size() == 1 && (args[0] == "sleep" || args[0] == "resume")) {
        what = args[0] == "sleep" ? Raise::Sleep : Raise::Resume;
    } else if (args.size() == 2 && (args[0] == "arrive" || args[0] == "remove") && !args[1].empty()) {
        what = args[0] == "arrive" ? Raise::Arrive : Raise::Remove;
        id = args[1];
    } else {
        return Usage();
    }
    if (socket.empty()) {
        Say("no server: give --socket or run under talvsim (TALV_MACHINE=sim:SOCKET)");
        return kFailed;
    }
    platform::SimConnection connection(socket);
    std::string error;
    if (!connection.Open(&error)) {
        Say(error);
        return kFailed;
    }
    platform::simproto::Status status = platform::simproto::Status::Failed;
    std::vector<uint8_t> answer;
    if (!connection.Exchange(platform::simproto::Writer().U8(uint8_t(platform::simproto::Op::EventRaise)).U8(uint8_t(what)).Text(id),
                             &status, &answer)) {
        Say("the server at " + socket + " did not answer");
        return kFailed;
    }
    if (status == platform::simproto::Status::Failed) {
        Say("no HID device '" + id + "' nor a lighting-HAL server of that name on the simulated machine");
        return kFailed;
    }
    if (status != platform::simproto::Status::Ok) {
        Say("the server at " + socket + " does not raise events");
        return kFailed;
    }
    return 0;
}

// The HAL servers' description; their unplug markers of an earlier run are
// cleared (every server starts plugged in), with --fresh their device states too.
bool WriteHalDescription(const sim::HalSetup& setup, bool fresh, const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(setup.folder, ec);
    for (const sim::HalServerSpec& server : setup.servers) {
        const std::string id = sim::HalIdOf(server.clsid);
        std::filesystem::remove(sim::HalGoneFile(setup.folder, id), ec);
        if (fresh)
            for (size_t i = 0; i < server.devices.size(); ++i)
                std::filesystem::remove(sim::HalStateFile(setup.folder, id, i), ec);
    }
    return WriteDescription(path, sim::HalSetupText(setup), error);
}

// The machine's wait for its programs' pre-sleep work, at the pace of the
// programs it serves: talvsim itself keeps real time.
uint32_t SuspendWaitOfRun() {
    const double scale = platform::TimeScaleFrom(std::getenv(platform::kTimeScaleVariable));
    return static_cast<uint32_t>(std::ceil(sim::kSuspendWaitMs * scale));
}

int WaitForSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    int signal = 0;
    sigwait(&set, &signal);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "event") == 0) return RaiseEvent(std::vector<std::string>(argv + 2, argv + argc));
    Options o;
    if (!ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &o)) return Usage();

    std::string path = ProfilePath(o.profile);
    sim::Profile profile;
    std::string error;
    if (!sim::LoadProfileFile(path, &profile, &error)) {
        Say(error);
        return kFailed;
    }
    for (const std::string& warning : profile.warnings) Say(warning);
    if (o.mode == "check") {
        std::printf("%s: %zu PCI functions, %zu memory regions, %u processors\n", path.c_str(), profile.pci.size(),
                    profile.memory.size(), profile.cpu.count);
        return 0;
    }

    std::unique_ptr<sim::Machine> machine = sim::BuildMachine(profile);
    std::string name = SafeName(profile.name.empty() ? StemOf(path) : profile.name);
    std::string stateDir;
    if (!o.noState) {
        stateDir = o.stateDir.empty() ? platform::StateDir() + "/sim/" + name : o.stateDir;
        // Made closed to others' writes whatever the umask: it is the parent of the machine's own folders.
        platform::MakeDirs(stateDir, 0755);
        if (!o.fresh && !machine->LoadState(stateDir, &error)) Say("state folder " + stateDir + ": " + error);
    }

    // serve waits for its signals with sigwait: block them before any thread starts.
    if (o.mode == "serve") {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

    std::string socket = o.socket;
    FolderOfTheRun ownRuntime;  // made for this run where the shared one is refused
    if (socket.empty()) {
        // Without a runtime folder of this user's own the socket would land in
        // the root folder, or anywhere others may write.
        std::string runtime;
        if (const std::string problem = platform::RuntimeDirProblem(); problem.empty()) {
            runtime = platform::RuntimeDir();
        } else if (o.mode == "run") {
            ownRuntime.path = MakeOwnRuntimeDir(&error);
            if (ownRuntime.path.empty()) {
                Say("the runtime folder " + problem + ", so this run cannot use it, and " + error + ".");
                return kFailed;
            }
            // The command uses it too, for its instance lock and named objects.
            ::setenv("TALV_RUNTIME_DIR", ownRuntime.path.c_str(), 1);
            Say("the runtime folder " + problem + ", so this run does not use it: its socket and the command's "
                "instance lock and named objects go in a folder of this user's own, " + ownRuntime.path +
                ", removed when the run ends.");
            runtime = ownRuntime.path;
        } else {
            Say("the runtime folder " + problem + ", so it is not used. " + platform::RuntimeDirRemedy() +
                ", or give --socket PATH.");
            return kFailed;
        }
        socket = runtime + "/talvsim-" + std::to_string(::getpid()) + ".sock";
    }
    sim::Server server(*machine);
    server.ServeHid(machine->Hid());
    server.ServeEvents(machine->Events());
    machine->Events()->SetLog([](const std::string& line) { Say(line); });
    machine->Events()->SetSuspendWait(SuspendWaitOfRun());
    if (!server.Listen(socket, &error)) {
        Say(error);
        return kFailed;
    }
    std::string display;
    if (!profile.vga.empty()) {
        display = stateDir.empty() ? socket + ".display" : stateDir + "/display.desc";
        if (!WriteDisplayDescription(profile, stateDir, o.fresh, display, &error)) {
            Say(error);
            return kFailed;
        }
    }
    std::string vendor;
    if (!profile.vendorDescription.empty()) {
        vendor = stateDir.empty() ? socket + ".vendor" : stateDir + "/vendor.desc";
        if (!WriteDescription(vendor, profile.vendorDescription, &error)) {
            Say(error);
            return kFailed;
        }
    }
    // The program may run in another folder: the script is named absolutely.
    std::string audio;
    if (!o.audio.empty()) {
        std::error_code ec;
        audio = std::filesystem::absolute(o.audio, ec).string();
        if (ec || !std::filesystem::is_regular_file(audio, ec)) {
            Say("no sound script " + o.audio);
            return kFailed;
        }
    }
    // The machine's own state folder for the programs: a fresh machine keeps nothing.
    const std::string machineState = stateDir.empty() ? socket + ".machine" : stateDir + "/machine";
    // Its machine-wide named objects too: never the real machine's, whose folder is root's.
    const std::string machineObjects = stateDir.empty() ? socket + ".objects" : stateDir + "/objects";
    if (o.fresh || stateDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(machineState, ec);
    }
    std::string hal;
    sim::HalSetup halSetup;
    if (!profile.halServers.empty()) {
        halSetup.folder = stateDir.empty() ? socket + ".hal" : stateDir;
        halSetup.servers = profile.halServers;
        hal = halSetup.folder + "/" + sim::kHalDescriptionFile;
        if (!WriteHalDescription(halSetup, o.fresh, hal, &error)) {
            Say(error);
            return kFailed;
        }
        std::shared_ptr<sim::EventHub> events = machine->Events();
        server.ServeHotPlug([halSetup, events](const std::string& id, bool present) {
            return sim::HotPlugHalFolder(halSetup, id, present, events.get());
        });
    }
    if (!stateDir.empty()) {
        // Each program that leaves may have been the last: keep what it changed.
        server.OnDisconnect([&machine, stateDir] {
            std::string saveError;
            if (!machine->SaveState(stateDir, &saveError)) Say(saveError);
        });
    }
    server.Start();

    int code;
    if (o.mode == "run") {
        ::setenv("TALV_MACHINE", ("sim:" + socket).c_str(), 1);
        if (!display.empty()) ::setenv("TALV_SIM_DISPLAY", display.c_str(), 0);
        if (!vendor.empty()) ::setenv("TALV_SIM_VENDOR", vendor.c_str(), 0);
        if (!hal.empty()) ::setenv(platform::kSimClassVariable, hal.c_str(), 0);
        if (!audio.empty()) ::setenv(platform::kSimAudioVariable, audio.c_str(), 1);
        ::setenv("TALV_MACHINE_STATE_DIR", machineState.c_str(), 0);
        ::setenv("TALV_OBJECT_DIR", machineObjects.c_str(), 0);
        ForwardedSignals forwarded;
        pid_t pid = 0;
        code = RunCommand(o.command, &pid);
        if (pid > 0) ServeOnForTheRest(server, pid);
    } else {
        std::printf("TALV_MACHINE=sim:%s\n", socket.c_str());
        if (!display.empty()) std::printf("TALV_SIM_DISPLAY=%s\n", display.c_str());
        if (!vendor.empty()) std::printf("TALV_SIM_VENDOR=%s\n", vendor.c_str());
        if (!hal.empty()) std::printf("%s=%s\n", platform::kSimClassVariable, hal.c_str());
        if (!audio.empty()) std::printf("%s=%s\n", platform::kSimAudioVariable, audio.c_str());
        std::printf("TALV_MACHINE_STATE_DIR=%s\n", machineState.c_str());
        std::printf("TALV_OBJECT_DIR=%s\n", machineObjects.c_str());
        std::fflush(stdout);
        code = WaitForSignal();
    }
    server.Stop();
    if (stateDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(machineState, ec);
        std::filesystem::remove_all(machineObjects, ec);
        if (!display.empty()) std::remove(display.c_str());
        if (!vendor.empty()) std::remove(vendor.c_str());
        if (!hal.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(halSetup.folder, ec);
        }
    }
    if (!stateDir.empty() && !machine->SaveState(stateDir, &error)) {
        Say(error);
        if (code == 0) code = kFailed;
    }
    return code;
}
