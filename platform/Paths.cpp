#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Notice.h"

namespace platform {

namespace {
std::mutex overrideLock;
std::string moduleOverride;
std::string temporaryRoot;

std::string EnvOr(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}
}  // namespace

std::string GetModuleFileName() {
    {
        std::lock_guard<std::mutex> guard(overrideLock);
        if (!moduleOverride.empty()) return moduleOverride;
    }
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

void SetModuleFileNameOverride(const std::string& path) {
    std::lock_guard<std::mutex> guard(overrideLock);
    moduleOverride = path;
}

std::string NativePath(std::string_view windowsPath) {
    std::string path(windowsPath);
    for (char& c : path)
        if (c == '\\') c = kPathSeparator;
    static const std::string kExe = ".exe";
    if (path.size() >= kExe.size()) {
        bool exe = true;
        for (size_t i = 0; i < kExe.size(); ++i) {
            char c = path[path.size() - kExe.size() + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != kExe[i]) exe = false;
        }
        if (exe) path.resize(path.size() - kExe.size());
    }
    return path;
}

bool MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) == 0) {
            // What was just made gets its mode, never through a link put in its place.
            const int made = open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st{};
            if (made >= 0 && fstat(made, &st) == 0 && st.st_uid == geteuid()) static_cast<void>(fchmod(made, mode));
            if (made >= 0) close(made);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StateDir() {
    std::string dir = EnvOr("TALV_STATE_DIR");
    if (dir.empty()) {
        std::string xdg = EnvOr("XDG_STATE_HOME");
        if (!xdg.empty())
            dir = xdg + "/talv";
        else
            dir = EnvOr("HOME") + "/.local/state/talv";
    }
    MakeDirs(dir, 0700);
    return dir;
}

void SetTemporaryRootOverride(const std::string& path) {
    std::lock_guard<std::mutex> guard(overrideLock);
    temporaryRoot = path;
}

namespace {

// A folder of this user's alone: a folder (a link to one when `followLink`), owned by
// the effective user, writable by nobody else. Otherwise `why` says what is
// wrong and `remedy` what the user can do about it.
bool PrivateDir(const std::string& dir, bool followLink, std::string* why, std::string* remedy) {
    struct stat st{};
    if ((followLink ? stat(dir.c_str(), &st) : lstat(dir.c_str(), &st)) != 0) {
        *why = dir + " cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    const bool ours = st.st_uid == geteuid();
    if (!S_ISDIR(st.st_mode)) {
        *why = dir + " is not a folder";
        if (ours) *remedy = "Remove it (rm " + dir + ")";
        return false;
    }
    if (!ours) {
        *why = dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    if ((st.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *why = dir + " is writable by other users (mode " + mode + ")";
        *remedy = "Make it yours alone (chmod 700 " + dir + ")";
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The runtime folder to use, or why there is none and what the user can do.
struct RuntimeChoice {
    std::string tried;
    std::string dir;  // empty when `tried` cannot be used
    std::string why;
    std::string remedy;
};

RuntimeChoice ChooseRuntimeDir() {
    std::string dir = EnvOr("TALV_RUNTIME_DIR");
    // A folder the user cannot mend or remove is replaced through the
    // variable that chose it.
    const char* variable = dir.empty() ? "XDG_RUNTIME_DIR" : "TALV_RUNTIME_DIR";
    // The shared temporary folder's entry may have been made by anyone: only
    // the entry itself counts, never where a link of it points.
    bool shared = false;
    if (dir.empty()) {
        std::string xdg = EnvOr("XDG_RUNTIME_DIR");
        if (!xdg.empty()) {
            dir = xdg + "/talv";
        } else {
            std::string root;
            {
                std::lock_guard<std::mutex> guard(overrideLock);
                root = temporaryRoot;
            }
            dir = (root.empty() ? std::string("/tmp") : root) + "/talv-" + std::to_string(getuid());
            shared = true;
        }
    }
    MakeDirs(dir, 0700);
    // Another user's folder (or one others may write to) would let them hold
    // our locks, answer on our sockets and plant files: it is not used.
    RuntimeChoice choice;
    choice.tried = dir;
    if (PrivateDir(dir, !shared, &choice.why, &choice.remedy)) {
        choice.dir = dir;
    } else if (choice.remedy.empty()) {
        choice.remedy = std::string("Give the program a runtime folder of your own (export ") + variable +
                        "=\"$(mktemp -d)\" in the shell that starts it)";
    }
    return choice;
}

}  // namespace

std::string RuntimeDir() {
    RuntimeChoice choice = ChooseRuntimeDir();
    if (!choice.why.empty()) {
        NoticeOnce("runtime folder " + choice.tried, choice.why +
                                                         ", so it is not used: the instance lock and named objects "
                                                         "need a runtime folder of this user's own. " +
                                                         choice.remedy + ", and start the program again.");
    }
    return choice.dir;
}

std::string RuntimeDirProblem() { return ChooseRuntimeDir().why; }

std::string RuntimeDirRemedy() { return ChooseRuntimeDir().remedy; }

std::string UnderRuntimeDir(std::string_view relative) {
    std::string dir = RuntimeDir();
    return dir.empty() ? dir : dir + "/" + std::string(relative);
}

}  // namespace platform
