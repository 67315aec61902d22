#pragma once
// Small fixtures shared by every test program.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Console.h"

namespace testsupport {

// Installs virtual time for the life of the object.
class ScopedVirtualClock {
public:
    ScopedVirtualClock() { platform::SetClock(&clock_); }
    ~ScopedVirtualClock() { platform::SetClock(nullptr); }
    platform::VirtualClock& operator*() { return clock_; }
    platform::VirtualClock* operator->() { return &clock_; }

private:
    platform::VirtualClock clock_;
};

// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The process's umask for a scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(before_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

// Sets (or with nullopt unsets) an environment variable; restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points the layer's state and runtime folders into a TempDir.
class ScopedStateDirs {
public:
    ScopedStateDirs();
    std::string State() const { return dir_ / "state"; }
    std::string Runtime() const { return dir_ / "runtime"; }

private:
    TempDir dir_;
    ScopedEnv state_, runtime_;
};

// The console every enabled logger of this test process writes to. It makes
// the process logger enabled over it, however production code or an earlier
// test first made it, so log lines of every component are captured. From the
// first call on, each test starts with that logger and an empty capture.
platform::CaptureConsole& LogCapture();

// The layer's notices of one test, as a fresh program gives them: the
// once-per-process memory is forgotten first, and each notice is kept here
// with its source until the capture ends.
struct NoticeCapture {
    std::vector<std::string> said;
    std::vector<std::pair<std::string, std::string>> bySource;
    NoticeCapture();
    ~NoticeCapture();
    NoticeCapture(const NoticeCapture&) = delete;
    NoticeCapture& operator=(const NoticeCapture&) = delete;
};

// A part of the running test left out here (`what`, because `why`): said in
// the test's output and kept in its recorded properties ("skipped_parts"), so
// a run that passes without that part says so.
void SkipPart(const std::string& what, const std::string& why);

// Reads a whole file; empty when it cannot.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);

// Makes `folder` read-only for this process and the ones it starts, as a home
// on a read-only file system is (writes fail with EROFS, for root too): a
// read-only bind mount in a mount namespace of the process's own. Needs a
// process of one thread (a forked child) and the right to mount; false with
// `why` set when either is missing.
bool MakeFolderReadOnly(const std::string& folder, std::string* why);
// Makes `folder` what a folder on a full disk is (writes fail with ENOSPC): a
// small file system of the process's own mounted over it, holding the files
// it held, its free space taken by the file FullFolderFiller(folder); removing
// that file frees the space. The same needs as MakeFolderReadOnly.
bool MakeFolderFull(const std::string& folder, std::string* why);
std::string FullFolderFiller(const std::string& folder);

// Runs a program from an argument vector (no shell) with this process's
// environment and collects what it wrote. `code` is the exit code, 128 + N for
// a death by signal N, -1 when it could not be started.
struct ProgramResult {
    int code = -1;
    std::string out;
    std::string err;
};
ProgramResult RunProgram(const std::vector<std::string>& args);

}  // namespace testsupport
