/*
 * Implements the shared test fixtures. It makes and removes scratch folders and scopes environment
 * variables. It hooks the process logger into a capture that a googletest listener resets before
 * each test. It reads and writes files, runs a program over pipes, and turns a folder read-only or
 * full inside a private mount namespace. It also records skipped parts of a test and collects
 * notices.
 */
#include "support/Testsupport.h"

#include "platform/Notice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/Debugconsole.h"

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
    // mkdtemp fills the XXXXXX in place, so `pattern` becomes the path of the folder it made.
    std::string pattern = (std::filesystem::temp_directory_path() / "talvtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv can change it; an empty `old_` makes the destructor
    // unset the variable.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// `dir_` is declared before `state_` and `runtime_`, so it exists first, and it is removed only
// after both variables are restored.
ScopedStateDirs::ScopedStateDirs()
    : state_("TALV_STATE_DIR", dir_ / "state"), runtime_("TALV_RUNTIME_DIR", dir_ / "runtime") {}

namespace {

// The process logger enabled over the capture, whatever an earlier test or
// production code reaching it first left: a logger created off, or routed to
// a console that test has since dropped.
void LogInto(platform::CaptureConsole& capture) {
    // The console is set first, so the restarted logger writes into the capture.
    platform::SetConsole(&capture);
    TDebugConsole::Restart(true);
}

// Each test of a process starts with that logger and reads only its own log lines.
class FreshLogAtTestStart : public ::testing::EmptyTestEventListener {
public:
    explicit FreshLogAtTestStart(platform::CaptureConsole& capture) : capture_(capture) {}
    void OnTestStart(const ::testing::TestInfo&) override {
        LogInto(capture_);
        // Cleared after the restart, so the test reads only the lines it logs itself.
        capture_.Clear();
    }

private:
    platform::CaptureConsole& capture_;
};

}  // namespace

platform::CaptureConsole& LogCapture() {
    static platform::CaptureConsole capture;
    // The static initialiser runs once, so the listener is appended once; googletest owns it from
    // then on.
    static bool installed = [] {
        LogInto(capture);
        ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLogAtTestStart(capture));
        return true;
    }();
    (void)installed;
    return capture;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
    // Missing parent folders are made first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

ProgramResult RunProgram(const std::vector<std::string>& args) {
    ProgramResult result;
    int out[2], err[2];
    // O_CLOEXEC keeps these ends out of programs that other threads start; adddup2 gives the child
    // plain copies on 1 and 2.
    if (args.empty() || ::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    auto drain = [](int fd, std::string* text) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
        ::close(fd);
    };
    drain(out[0], &result.out);
    drain(err[0], &result.err);
    // A failed spawn keeps code -1; the drains only closed the read ends.
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // For example, SIGKILL (9) gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool MakeFolderReadOnly(const std::string& folder, std::string* why) {
    auto fail = [&](const char* step) {
        *why = std::string(step) + ": " + std::strerror(errno);
        return false;
    };
    // A mount table of the process's own; this fails without the right to mount or in a process
    // with more than one thread.
    if (::unshare(CLONE_NEWNS) != 0) return fail("unshare");
    // Private first, so nothing of this reaches the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("private mounts");
    // The read-only flag can be set on a bind mount only by remounting it, so there are two steps.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return fail("bind");
    if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return fail("read-only");
    return true;
}

std::string FullFolderFiller(const std::string& folder) { return folder + "/.filler"; }

bool MakeFolderFull(const std::string& folder, std::string* why) {
    auto fail = [&](const char* step) {
        *why = std::string(step) + ": " + std::strerror(errno);
        return false;
    };
    // The files it holds (a settings folder: small ones), put back on the small disk.
    std::vector<std::pair<std::string, std::string>> files;
    // The files are read before the mount hides them; only regular files are carried over, not
    // subfolders.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files.emplace_back(entry.path().filename().string(), ReadFile(entry.path().string()));
    if (::unshare(CLONE_NEWNS) != 0) return fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("private mounts");
    if (::mount("full", folder.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) return fail("tmpfs");
    for (const auto& [name, content] : files)
        if (!WriteFile(folder + "/" + name, content)) return fail("copy");
    const int filler = ::open(FullFolderFiller(folder).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (filler < 0) return fail("filler");
    const std::string block(4096, 'x');
    // The loop writes until a write fails; a full disk shows as ENOSPC, and any other error is
    // reported as a failure.
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(filler);
    if (error != ENOSPC) {
        errno = error;
        return fail("fill");
    }
    return true;
}

void SkipPart(const std::string& what, const std::string& why) {
    std::printf("[  PART SKIPPED ] %s: %s\n", what.c_str(), why.c_str());
    std::fflush(stdout);
    // A property of the same name is replaced: the test's parts so far are kept together.
    static const ::testing::TestInfo* test = nullptr;
    static std::string parts;
    const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
    if (now != test) parts.clear();
    test = now;
    parts += (parts.empty() ? "" : "; ") + what + ": " + why;
    ::testing::Test::RecordProperty("skipped_parts", parts);
}

NoticeCapture::NoticeCapture() {
    // Notices that earlier tests already triggered once per process are said again.
    platform::ForgetNotices();
    platform::SetNoticeSink([this](const std::string& source, const std::string& text) {
        said.push_back(text);
        bySource.emplace_back(source, text);
    });
}

// The sink is removed so that the lambda holding `this` is not called after the capture ends.
NoticeCapture::~NoticeCapture() { platform::SetNoticeSink(nullptr); }

}  // namespace testsupport
