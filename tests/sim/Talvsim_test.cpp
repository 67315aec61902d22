// `talvsim run` end to end: the real program serving a profile to a child.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Terminaljob.h"
#include "support/Testsupport.h"

extern char** environ;

namespace {

using Result = testsupport::ProgramResult;
using testsupport::RunProgram;

const std::string kProfile = std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile";

Result Talvsim(std::vector<std::string> args) {
    args.insert(args.begin(), TALVSIM_PATH);
    return RunProgram(args);
}

class TalvsimRun : public testing::Test {
protected:
    testsupport::ScopedStateDirs dirs;
    std::string state = dirs.State() + "/machine";

    Result Probe(const std::vector<std::string>& probeArgs, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"run", "--state", state};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(kProfile);
        args.push_back("--");
        args.push_back(TALVSIM_PROBE_PATH);
        args.insert(args.end(), probeArgs.begin(), probeArgs.end());
        return Talvsim(args);
    }
};

TEST_F(TalvsimRun, CommandSeesTheProfilesMachine) {
    Result r = Probe({"pci", "0", "1f", "4", "0"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "a1238086\n");
    r = Probe({"cpus"});
    EXPECT_EQ(r.out, "8\n");
}

TEST_F(TalvsimRun, SerialDevicesAreItsPseudoTerminals) {
    const std::string builder = std::string(TALV_PROFILE_DIR) + "/builder-intel.profile";
    auto probe = [&](std::vector<std::string> probeArgs) {
        std::vector<std::string> args = {"run", "--state", state, builder, "--", TALVSIM_PROBE_PATH};
        args.insert(args.end(), probeArgs.begin(), probeArgs.end());
        return Talvsim(args);
    };
    Result r = probe({"serial"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "USB-SERIAL CH340 (COM3)\nUSB Serial Device (COM11)\n");
    r = probe({"serialprobe", "COM11"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(probe({"serialprobe", "COM3"}).out, "none\n");
    EXPECT_EQ(probe({"serialprobe", "COM4"}).code, 4);
}

TEST_F(TalvsimRun, CommandsExitCodeIsTalvsimsOwn) {
    EXPECT_EQ(Probe({"exit", "42"}).code, 42);
    EXPECT_EQ(Probe({"memread", "ffffffffffff0000"}).code, 4);  // refused by the machine, not by talvsim
    Result r = Talvsim({"run", "--no-state", kProfile, "--", dirs.State() + "/no-such-program"});
    EXPECT_EQ(r.code, 127);
    EXPECT_NE(r.err.find("cannot run"), std::string::npos) << r.err;
}

TEST_F(TalvsimRun, MemoryWrittenOutlivesTheServer) {
    ASSERT_EQ(Probe({"memwrite", "1000", "c0ffee"}).code, 0);
    Result r = Probe({"memread", "1000"});
    EXPECT_EQ(r.out, "c0ffee\n") << r.err;
    r = Probe({"memread", "1000"}, {"--fresh"});
    EXPECT_EQ(r.out, "0\n");
    // --fresh still saved at its end: the write is gone for good now.
    r = Probe({"memread", "1000"});
    EXPECT_EQ(r.out, "0\n");
}

TEST_F(TalvsimRun, WithoutStateNothingIsKept) {
    ASSERT_EQ(Probe({"memwrite", "1000", "1234"}, {"--no-state"}).code, 0);
    EXPECT_EQ(Probe({"memread", "1000"}).out, "0\n");
}

// What programs keep for the whole machine lives with the simulated machine's
// state: kept from run to run, gone with --fresh; a folder given is kept.
TEST_F(TalvsimRun, MachineStateFolderBelongsToTheSimulatedMachine) {
    testsupport::ScopedEnv unset("TALV_MACHINE_STATE_DIR", std::nullopt);
    auto shell = [&](const std::string& script, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"run", "--state", state};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {kProfile, "--", "/bin/sh", "-c", script});
        return Talvsim(args);
    };
    const std::string keep = "mkdir -p \"$TALV_MACHINE_STATE_DIR\" && echo kept > \"$TALV_MACHINE_STATE_DIR/mark\"";
    const std::string show = "echo \"$TALV_MACHINE_STATE_DIR\"; cat \"$TALV_MACHINE_STATE_DIR/mark\" 2>/dev/null; true";
    ASSERT_EQ(shell(keep).code, 0);
    EXPECT_EQ(shell(show).out, state + "/machine\nkept\n");
    EXPECT_EQ(shell(show, {"--fresh"}).out, state + "/machine\n");
    testsupport::TempDir elsewhere;
    testsupport::ScopedEnv given("TALV_MACHINE_STATE_DIR", elsewhere.Path());
    EXPECT_EQ(shell(show).out, elsewhere.Path() + "\n");
}

// Machine-wide named objects of a command under talvsim belong to the
// simulated machine, never to the real one; a folder given is kept.
TEST_F(TalvsimRun, MachineWideObjectsBelongToTheSimulatedMachine) {
    testsupport::ScopedEnv unset("TALV_OBJECT_DIR", std::nullopt);
    const std::string name = "Global\\TALVSIM_RUN_OBJECT";
    Result r = Probe({"semaphore", name});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(state + "/objects/", 0), 0u) << r.out;
    // A state folder talvsim makes itself, under a umask that lets the group
    // write (a desktop's 002): it is still closed to others' writes, so the
    // objects in it are had.
    testsupport::TempDir top;
    const std::string made = top / "sim/gen1";
    const mode_t before = ::umask(002);
    // (with graphics cards, whose description talvsim writes there first)
    const std::string cards = std::string(TALV_PROFILE_DIR) + "/gen1-amd-vga.profile";
    r = Talvsim({"run", "--state", made, cards, "--", TALVSIM_PROBE_PATH, "semaphore", name});
    ::umask(before);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(made + "/objects/", 0), 0u) << r.out;
    // In a parent only this user can write, as the machine's folder must be.
    testsupport::TempDir elsewhere;
    testsupport::ScopedEnv given("TALV_OBJECT_DIR", elsewhere / "objects");
    r = Probe({"semaphore", name});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(elsewhere / "objects/", 0), 0u) << r.out;
}

TEST_F(TalvsimRun, ServesTheProfilesHidDevices) {
    const std::string profile = dirs.State() + "/hid.profile";
    ASSERT_TRUE(testsupport::WriteFile(profile, testsupport::ReadFile(kProfile) + "\nhid = 26ce:01a2 echo\n"));
    Result r = Talvsim({"run", "--no-state", profile, "--", TALVSIM_PROBE_PATH, "hid", "26ce", "1a2", "5a"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "5a\n");
    r = Talvsim({"run", "--no-state", profile, "--", TALVSIM_PROBE_PATH, "hid", "26ce", "1a4", "5a"});
    EXPECT_EQ(r.code, 4);  // no such device
}

// talvsim run in a terminal, as `make run` starts it: the terminal's Ctrl+C
// reaches the command itself (it runs in talvsim's group) and must not come a
// second time from talvsim; a signal aimed at talvsim alone is passed on once.
// The probe counts every delivery.
struct SignalCase {
    const char* what;
    std::function<bool(testsupport::TerminalJob&)> send;
    const char* counted;
};

TEST_F(TalvsimRun, OneSignalReachesTheCommandOnce) {
    const SignalCase cases[] = {
        {"Ctrl+C on the terminal", [](testsupport::TerminalJob& job) { return job.PressCtrlC(); }, "INT 1 TERM 0"},
        {"SIGINT to talvsim alone", [](testsupport::TerminalJob& job) { return job.Signal(SIGINT); }, "INT 1 TERM 0"},
        {"SIGTERM to talvsim alone", [](testsupport::TerminalJob& job) { return job.Signal(SIGTERM); }, "INT 0 TERM 1"},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir folder;
        const std::string output = folder / "job.out";
        testsupport::TerminalJob job({TALVSIM_PATH, "run", "--no-state", kProfile, "--", TALVSIM_PROBE_PATH, "signals"},
                                     output);
        ASSERT_TRUE(job.Started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (testsupport::ReadFile(output).find("ready") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(testsupport::ReadFile(output).find("ready\n"), std::string::npos) << testsupport::ReadFile(output);
        ASSERT_TRUE(c.send(job));
        EXPECT_EQ(job.Wait(30000), 0);
        EXPECT_NE(testsupport::ReadFile(output).find(std::string("ready\n") + c.counted + "\n"), std::string::npos)
            << testsupport::ReadFile(output);
    }
}

// Once the command ended, talvsim serves on for the programs it started that
// still use the machine, and says so once, naming each process once: one with
// two connections of its own, or a copy of the command that kept the
// command's own connection (no process of its own to name). It ends with the
// command's exit code once they are done.
TEST_F(TalvsimRun, ServesOnForWhatTheCommandLeftAndSaysWhoOnce) {
    struct Case {
        const char* what;
        bool inherit;
    };
    for (const Case c : {Case{"a program of its own", false}, Case{"a copy keeping the command's connection", true}}) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir folder;
        const std::string output = folder / "job.out";
        const std::string go = folder / "go";
        std::vector<std::string> argv = {TALVSIM_PATH,       "run",  "--no-state", kProfile, "--",
                                         TALVSIM_PROBE_PATH, "leave", go};
        if (c.inherit) argv.push_back("inherit");
        testsupport::TerminalJob job(argv, output);
        ASSERT_TRUE(job.Started());
        const std::string said = "talvsim: the command has ended;";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (testsupport::ReadFile(output).find(said) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = testsupport::ReadFile(output);
        const size_t at = text.find("left ");
        ASSERT_NE(at, std::string::npos) << text;
        const int left = std::atoi(text.c_str() + at + 5);
        ASSERT_GT(left, 0) << text;
        const std::string who = c.inherit ? "a process that kept the command's own connection"
                                          : "process " + std::to_string(left);
        EXPECT_NE(text.find(said + " the simulated machine is served on until the programs it started end (" + who +
                            "), so their work is not cut short. Ctrl+C again ends it now.\n"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(job.Wait(0).has_value()) << "served on";
        ASSERT_TRUE(testsupport::WriteFile(go, ""));
        EXPECT_EQ(job.Wait(30000), std::optional<int>(0));
        const std::string all = testsupport::ReadFile(output);
        EXPECT_EQ(all.find(said), all.rfind(said)) << "said once: " << all;
        EXPECT_EQ(all.find("lose the simulated machine"), std::string::npos) << all;
    }
}

// A runtime folder others may write to is no place for the machine's socket:
// run makes a folder of its own for the run and hands it to the command; serve,
// which is given a socket, says what the user can do and stops.
TEST(Talvsim, WithoutARuntimeFolderOfItsOwnRunMakesOneAndServeStops) {
    testsupport::ScopedStateDirs dirs;
    testsupport::TempDir shared;
    ASSERT_EQ(::chmod(shared.Path().c_str(), 0777), 0);
    testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", shared.Path());
    Result r = Talvsim({"run", "--no-state", kProfile, "--", "/bin/sh", "-c",
                        "echo \"$TALV_RUNTIME_DIR\"; stat -c %a \"$TALV_RUNTIME_DIR\"; \"$0\" cpus", TALVSIM_PROBE_PATH});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string own = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(own, shared.Path());
    EXPECT_EQ(r.out, own + "\n700\n8\n");
    EXPECT_NE(r.err.find("talvsim: the runtime folder " + shared.Path() +
                         " is writable by other users (mode 0777), so this run does not use it: its socket and the "
                         "command's instance lock and named objects go in a folder of this user's own, " +
                         own + ", removed when the run ends.\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(own)) << "removed at the end";

    r = Talvsim({"serve", "--no-state", kProfile});
    EXPECT_EQ(r.code, 125) << r.err;
    EXPECT_NE(r.err.find("talvsim: the runtime folder " + shared.Path() +
                         " is writable by other users (mode 0777), so it is not used. Make it yours alone (chmod 700 " +
                         shared.Path() + "), or give --socket PATH.\n"),
              std::string::npos)
        << r.err;
}

// Copies of what another user runs and reads, in a folder made for the test
// that every user may enter: the build and the sources may be in a folder
// only their owner can enter. Removed at the end.
class ReachableCopies {
public:
    ReachableCopies() { ::chmod(dir_.Path().c_str(), 0755); }
    // A copy of `path`, by its own name, readable (and, if `path` is, runnable) by all.
    std::string Copy(const std::string& path) {
        namespace fs = std::filesystem;
        const std::string copy = dir_ / fs::path(path).filename().string();
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        const bool runnable = (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
        fs::permissions(copy, runnable ? fs::perms(0755) : fs::perms(0644));
        return copy;
    }
    // An environment entry with the leak suppressions it names replaced by a copy.
    std::string Entry(const std::string& entry) {
        const std::string key = "suppressions=";
        const size_t at = entry.rfind("LSAN_OPTIONS=", 0) == 0 ? entry.find(key) : std::string::npos;
        if (at == std::string::npos) return entry;
        const size_t from = at + key.size(), to = std::min(entry.find(':', from), entry.size());
        return entry.substr(0, from) + Copy(entry.substr(from, to - from)) + entry.substr(to);
    }

private:
    testsupport::TempDir dir_;
};

// Another user made /tmp/talv-UID first (no XDG_RUNTIME_DIR): `talvsim run`,
// as `make run` starts it, still runs the command, in a folder of the user's
// own. Run as a real second user; root makes the ids.
TEST(Talvsim, ARuntimeFolderOfAnotherUserIsReplacedForTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing to other users' ids needs root";
    const uid_t user = 20000 + static_cast<uid_t>(::getpid() % 10000);  // nobody else's on this machine
    const uid_t squatter = 65534;
    const std::string shared = "/tmp/talv-" + std::to_string(user);
    ReachableCopies reachable;
    const std::string talvsim = reachable.Copy(TALVSIM_PATH), probe = reachable.Copy(TALVSIM_PROBE_PATH),
                      profile = reachable.Copy(kProfile);
    testsupport::TempDir home;
    ASSERT_EQ(::chown(home.Path().c_str(), user, user), 0);
    auto asUser = [](uid_t id, const std::function<int()>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(120);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    std::filesystem::remove_all(shared);
    ASSERT_EQ(asUser(squatter, [&] { return ::mkdir(shared.c_str(), 0700) == 0 ? 0 : 1; }), 0);

    // The user's environment: a home, no runtime folder named.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "TALV_RUNTIME_DIR" && name != "XDG_RUNTIME_DIR" && name != "TALV_STATE_DIR" && name != "HOME" &&
            name != "TMPDIR")
            env.push_back(reachable.Entry(entry));
    }
    env.push_back("HOME=" + home.Path());
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string out = home / "out", err = home / "err";
    std::vector<std::string> args = {talvsim, "run", "--no-state", profile, "--", "/bin/sh", "-c",
                                     "echo \"$TALV_RUNTIME_DIR\"; stat -c %u:%a \"$TALV_RUNTIME_DIR\"; \"$0\" cpus",
                                     probe};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int code = asUser(user, [&] {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) return 121;
        ::execve(argv[0], argv.data(), envp.data());
        return 122;
    });
    const std::string said = testsupport::ReadFile(err);
    EXPECT_EQ(code, 0) << said;
    const std::string text = testsupport::ReadFile(out);
    const std::string own = text.substr(0, text.find('\n'));
    EXPECT_TRUE(own.starts_with(shared + ".")) << text;
    EXPECT_EQ(text, own + "\n" + std::to_string(user) + ":700\n8\n");
    EXPECT_NE(said.find("talvsim: the runtime folder " + shared +
                        " belongs to another user (uid 65534), so this run does not use it: its socket and the "
                        "command's instance lock and named objects go in a folder of this user's own, " +
                        own + ", removed when the run ends.\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(std::filesystem::exists(own)) << "removed at the end";
    std::filesystem::remove_all(shared);
}

TEST(Talvsim, BadUseAndBadProfilesAreReported) {
    testsupport::ScopedStateDirs dirs;
    EXPECT_EQ(Talvsim({}).code, 125);
    EXPECT_EQ(Talvsim({"run", kProfile}).code, 125);                 // no command
    EXPECT_EQ(Talvsim({"run", kProfile, "--"}).code, 125);           // empty command
    EXPECT_EQ(Talvsim({"check", kProfile, "--socket", "x"}).code, 125);
    EXPECT_EQ(Talvsim({"fly", kProfile}).code, 125);

    std::string bad = dirs.State() + "/bad.profile";
    testsupport::WriteFile(bad, "name = bad\ncpu.count = many\n");
    Result r = Talvsim({"run", bad, "--", TALVSIM_PROBE_PATH, "exit", "0"});
    EXPECT_EQ(r.code, 125);
    EXPECT_EQ(r.err, "talvsim: bad.profile:2: cpu.count must be a number from 1 to 256\n");

    r = Talvsim({"check", kProfile});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("4 PCI functions"), std::string::npos) << r.out;
}

}  // namespace
