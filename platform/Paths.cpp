#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex overrideLock;
std::string moduleOverride;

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
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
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

std::string RuntimeDir() {
    std::string dir = EnvOr("TALV_RUNTIME_DIR");
    if (dir.empty()) {
        std::string xdg = EnvOr("XDG_RUNTIME_DIR");
        if (!xdg.empty())
            dir = xdg + "/talv";
        else
            dir = "/tmp/talv-" + std::to_string(getuid());
    }
    MakeDirs(dir, 0700);
    return dir;
}

}  // namespace platform
