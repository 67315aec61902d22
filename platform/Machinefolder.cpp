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

constexpr mode_t kFolderMode = 0755;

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

std::string OthersWrite(mode_t mode) { return "is writable by other users (mode " + ModeText(mode) + ")"; }

// What about an entry only its removal puts right; empty when nothing is.
std::string Unfit(const struct stat& st, uid_t owner, bool folder) {
    if (S_ISLNK(st.st_mode)) return "is a link";
    if (folder && !S_ISDIR(st.st_mode)) return "is not a folder";
    if (!folder && S_ISDIR(st.st_mode)) return "is a folder";
    if (!folder && !S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != owner) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (!folder && st.st_nlink != 1) return "has other names (hard links)";
    return {};
}

// The command as whoever runs this process gives it.
std::string AsRoot(const std::string& command) { return geteuid() == 0 ? command : "sudo " + command; }

}  // namespace

MachineFolder::MachineFolder(std::string path, uid_t owner, const char* variable)
    : path_(std::move(path)), owner_(owner), variable_(variable) {}

MachineFolder MachineFolder::Objects() {
    const std::string given = FromVariable("TALV_OBJECT_DIR");
    if (!given.empty()) return MachineFolder(given, geteuid(), "TALV_OBJECT_DIR");
    return MachineFolder(HostPath("/run/talv"), 0, nullptr);
}

MachineFolder MachineFolder::State() {
    const std::string given = FromVariable("TALV_MACHINE_STATE_DIR");
    if (!given.empty()) return MachineFolder(given, geteuid(), "TALV_MACHINE_STATE_DIR");
    return MachineFolder(HostPath("/var/lib/talv"), 0, nullptr);
}

bool MachineFolder::MayWrite(std::string* why) const {
    if (geteuid() == owner_) return true;
    errno = EPERM;
    *why = variable_ ? path_ + " belongs to uid " + std::to_string(owner_) + ": run this program as that user"
                     : path_ + " belongs to root: run this program as root (sudo)";
    return false;
}

std::string MachineFolder::RemoveRemedy(const std::string& path, bool isFolder, bool mayRemove) const {
    const std::string command = (isFolder ? "rm -r " : "rm ") + path;
    if (mayRemove) return ": remove it (" + command + "), and the program makes it again as it must be";
    if (!variable_) return ": root can remove it (" + AsRoot(command) + "), and the program makes it again as it must be";
    return std::string(": set ") + variable_ + " to a folder in one of your own";
}

std::string MachineFolder::OwnerSetsItRight() const {
    if (!variable_) return ": a run of this program as root (sudo) sets it right";
    return ": a run of this program as uid " + std::to_string(owner_) + " sets it right";
}

std::string MachineFolder::ParentRemedy(const std::string& parent, bool othersWrite) const {
    const std::string notHere = ", so " + path_ + " is not kept there: ";
    if (variable_) return notHere + "set " + variable_ + " to a folder in one only you can write";
    return notHere + (othersWrite ? "make it root's alone (" + AsRoot("chmod go-w " + parent) + ")"
                                  : "make it root's (" + AsRoot("chown root: " + parent) + ")");
}

// Why an open without following links failed, looked at only to say so.
std::string MachineFolder::Refusal(int dir, const std::string& name, const std::string& path, bool folder, int err,
                                   bool mayRemove) const {
    struct stat st{};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const std::string unfit = Unfit(st, owner_, folder); !unfit.empty())
            return path + " " + unfit + RemoveRemedy(path, S_ISDIR(st.st_mode), mayRemove);
        if (err == EACCES && geteuid() != owner_)
            return path + " cannot be read by other users (mode " + ModeText(st.st_mode) + ")" + OwnerSetsItRight();
    }
    return path + " cannot be opened (" + std::strerror(err) + ")";
}

// `fd`, opened without following a link, when it is what the owner alone
// could have made; else invalid, with *why and errno (ENOENT when nothing is
// there).
UniqueFd MachineFolder::Checked(UniqueFd fd, int dir, const std::string& name, const std::string& path, bool folder,
                                mode_t mode, bool mayRemove, std::string* why) const {
    if (!fd) {
        const int err = errno;
        *why = err == ENOENT ? path + " does not exist" : Refusal(dir, name, path, folder, err, mayRemove);
        errno = err;
        return {};
    }
    struct stat st{};
    if (fstat(fd.Get(), &st) != 0) {
        *why = path + " cannot be examined (" + std::strerror(errno) + ")";
        return {};
    }
    if (const std::string unfit = Unfit(st, owner_, folder); !unfit.empty()) {
        *why = path + " " + unfit + RemoveRemedy(path, S_ISDIR(st.st_mode), mayRemove);
        errno = EPERM;
        return {};
    }
    const mode_t found = st.st_mode & 07777;
    if (found == mode) return fd;
    if (!folder && (found & ~mode & 066) != 0) {
        // Others may still have it open from before, with the rights it gave
        // them then, whatever its mode now: only a new file is safe.
        *why = path + " " +
               ((found & ~mode & 022) != 0 ? OthersWrite(found)
                                          : "can be opened by other users (mode " + ModeText(found) + ")") +
               RemoveRemedy(path, false, mayRemove);
        errno = EPERM;
        return {};
    }
    if (geteuid() == owner_) {
        // Inside a parent only the owner can write, an entry of the owner's
        // can only be the owner's own doing (made under a umask, or left so by
        // an earlier version), so the owner's run sets it right.
        if (fchmod(fd.Get(), mode) != 0) {
            *why = path + " cannot be given mode " + ModeText(mode) + " (" + std::strerror(errno) + ")";
            return {};
        }
    } else if ((found & 022) != 0) {
        *why = path + " " + OthersWrite(found) + OwnerSetsItRight();
        errno = EPERM;
        return {};
    }
    return fd;
}

UniqueFd MachineFolder::Open(bool make, std::string* why) const {
    if (make && !MayWrite(why)) return {};
    const size_t slash = path_.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // A host folder's parent is the system's; a given folder's is the user's.
    if (make && variable_) MakeDirs(parentPath, 0755);
    UniqueFd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        const int err = errno;
        *why = err == ENOENT && !make ? path_ + " does not exist"
                                      : parentPath + " cannot be opened (" + std::strerror(err) + ")";
        errno = err;
        return {};
    }
    struct stat st{};
    if (fstat(parent.Get(), &st) != 0) {
        *why = parentPath + " cannot be examined (" + std::strerror(errno) + ")";
        return {};
    }
    // Whoever else may write the parent could put the folder there first, or
    // swap it later, whatever its own mode.
    const bool othersWrite = (st.st_mode & 022) != 0;
    if ((st.st_uid != owner_ && st.st_uid != 0) || othersWrite) {
        *why = parentPath + " " +
               (othersWrite ? OthersWrite(st.st_mode)
                            : "belongs to another user (uid " + std::to_string(st.st_uid) + ")") +
               ParentRemedy(parentPath, othersWrite);
        errno = EPERM;
        return {};
    }
    if (make && mkdirat(parent.Get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        *why = path_ + " cannot be made (" + std::strerror(errno) + ")";
        return {};
    }
    const bool mayRemove = geteuid() == 0 || geteuid() == st.st_uid;
    return Checked(UniqueFd(openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                   parent.Get(), name, path_, true, kFolderMode, mayRemove, why);
}

UniqueFd MachineFolder::OpenFile(int dir, const std::string& name, int flags, mode_t mode, std::string* why) const {
    if ((flags & O_CREAT) != 0 && !MayWrite(why)) return {};
    // Not blocking on a pipe someone put there: it is refused.
    return Checked(UniqueFd(openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode)),
                   dir, name, path_ + "/" + name, false, mode, geteuid() == owner_ || geteuid() == 0, why);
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
