#include "platform/Machinefolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Paths.h"

namespace platform {

namespace {

std::mutex overrideLock;
std::string hostRoot;

std::string HostPath(const char* path) {
    std::lock_guard<std::mutex> guard(overrideLock);
    return hostRoot + path;
}

std::string FromVariable(const char* name) {
    const char* value = std::getenv(name);
    std::string dir = value != nullptr ? value : "";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What is wrong with an opened entry the owner alone must be able to change;
// empty when nothing is.
std::string Fault(const struct stat& st, uid_t owner, bool folder) {
    if (folder && !S_ISDIR(st.st_mode)) return "is not a folder";
    if (!folder && S_ISDIR(st.st_mode)) return "is a folder";
    if (!folder && !S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != owner) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 022) != 0) return "is writable by other users (mode " + ModeText(st.st_mode) + ")";
    if (!folder && st.st_nlink != 1) return "has other names (hard links)";
    return {};
}

// Why an open without following links failed, looked at only to say so.
std::string OpenFault(int dir, const char* name, int err, bool folder) {
    struct stat st{};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return "is a link";
        if (folder && !S_ISDIR(st.st_mode)) return "is not a folder";
        if (!folder && S_ISDIR(st.st_mode)) return "is a folder";
        if (!folder && !S_ISREG(st.st_mode)) return "is not a regular file";
    }
    return std::string("cannot be opened (") + std::strerror(err) + ")";
}

const char* kRemedy = ": remove it, and the program makes it again as it must be";

// `fd`, opened without following a link, when it is what the owner alone
// could have made; else invalid, with *why and errno (ENOENT when nothing is
// there).
UniqueFd Checked(UniqueFd fd, int dir, const char* name, const std::string& path, uid_t owner, bool folder,
                 std::string* why) {
    if (!fd) {
        const int err = errno;
        *why = err == ENOENT ? path + " does not exist" : path + " " + OpenFault(dir, name, err, folder) + kRemedy;
        errno = err;
        return {};
    }
    struct stat st{};
    if (fstat(fd.Get(), &st) != 0) {
        *why = path + " cannot be examined (" + std::strerror(errno) + ")";
        return {};
    }
    if (const std::string fault = Fault(st, owner, folder); !fault.empty()) {
        *why = path + " " + fault + kRemedy;
        errno = EPERM;
        return {};
    }
    return fd;
}

}  // namespace

MachineFolder::MachineFolder(std::string path, uid_t owner, bool hostFolder)
    : path_(std::move(path)), owner_(owner), hostFolder_(hostFolder) {}

MachineFolder MachineFolder::Objects() {
    const std::string given = FromVariable("TALV_OBJECT_DIR");
    if (!given.empty()) return MachineFolder(given, geteuid(), false);
    return MachineFolder(HostPath("/run/lock/talv"), 0, true);
}

MachineFolder MachineFolder::State() {
    const std::string given = FromVariable("TALV_MACHINE_STATE_DIR");
    if (!given.empty()) return MachineFolder(given, geteuid(), false);
    return MachineFolder(HostPath("/var/lib/talv"), 0, true);
}

bool MachineFolder::MayWrite(std::string* why) const {
    if (geteuid() == owner_) return true;
    errno = EPERM;
    *why = path_ + " belongs to " + (hostFolder_ ? std::string("root") : "uid " + std::to_string(owner_)) +
           ": run this program as root (sudo)";
    return false;
}

UniqueFd MachineFolder::Open(bool make, std::string* why) const {
    if (make) {
        if (!MayWrite(why)) return {};
        const size_t slash = path_.rfind('/');
        if (slash != std::string::npos && slash > 0) MakeDirs(path_.substr(0, slash), 0755);
        if (mkdir(path_.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = path_ + " cannot be made (" + std::strerror(errno) + ")";
            return {};
        }
    }
    return Checked(UniqueFd(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), AT_FDCWD,
                   path_.c_str(), path_, owner_, true, why);
}

UniqueFd MachineFolder::OpenFile(int dir, const std::string& name, int flags, unsigned mode, std::string* why) const {
    if ((flags & O_CREAT) != 0 && !MayWrite(why)) return {};
    // Not blocking on a pipe someone put there: it is refused.
    return Checked(UniqueFd(openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode)),
                   dir, name.c_str(), path_ + "/" + name, owner_, false, why);
}

bool MachineFolder::Remove(int dir, const std::string& name, std::string* why) const {
    if (!MayWrite(why)) return false;
    if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    *why = path_ + "/" + name + " cannot be removed (" + std::strerror(errno) + ")";
    return false;
}

void SetMachineRootOverride(const std::string& root) {
    std::lock_guard<std::mutex> guard(overrideLock);
    hostRoot = root;
}

}  // namespace platform
