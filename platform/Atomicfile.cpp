#include "platform/Atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view content) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename itself durable.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name mkostemp gives a temporary of `base`: "base." and six letters or digits.
bool IsTemporaryOf(const std::string& name, const std::string& base) {
    constexpr size_t kSuffix = 6;
    if (name.size() != base.size() + 1 + kSuffix || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.')
        return false;
    return std::all_of(name.begin() + static_cast<long>(base.size() + 1), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A new temporary beside `target`, locked until its last descriptor closes.
// A cleaner may remove a temporary between its creation and its lock; then
// the name no longer leads to it, and another one is made.
int CreateLockedTemporary(const std::string& target, std::string* temp) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        *temp = target + ".XXXXXX";
        const int fd = ::mkostemp(temp->data(), O_CLOEXEC);
        if (fd < 0) return -1;
        // Where the file system has no locks, cleaners cannot lock it either and leave it alone.
        ::flock(fd, LOCK_EX);
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && ::lstat(temp->c_str(), &named) == 0 && SameFile(opened, named)) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

int RemoveStaleIn(const std::string& target) {
    const std::string folder = FolderOf(target), base = NameOf(target);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    const int dirFd = ::dirfd(dir);
    struct stat targetStat {};
    const bool targetExists = ::stat(target.c_str(), &targetStat) == 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryOf(name, base)) continue;
        // Looked at before it is opened, so no device, pipe or link is ever opened.
        struct stat seen {};
        if (::fstatat(dirFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            seen.st_nlink != 1 || (seen.st_uid != ::geteuid() && !(targetExists && seen.st_uid == targetStat.st_uid)))
            continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, now {};
        // A save still writing holds the lock; and the name must still lead to what was locked.
        if (::fstat(fd, &opened) == 0 && SameFile(opened, seen) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened) &&
            ::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& target) {
    if (target.empty()) return 0;
    char resolved[PATH_MAX];
    return RemoveStaleIn(::realpath(target.c_str(), resolved) != nullptr ? std::string(resolved) : target);
}

bool WriteFileAtomic(const std::string& path, std::string_view content, unsigned newFileMode) {
    if (path.empty()) return false;
    std::string target = path;
    struct stat old {};
    bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists) {
        if (!S_ISREG(old.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (::access(path.c_str(), W_OK) != 0) return false;
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
    }

    std::string temp;
    int fd = CreateLockedTemporary(target, &temp);
    if (fd < 0) return false;
    // Holds the lock past the close below, until the temporary has its final name.
    const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);

    bool ok = WriteAll(fd, content);
    if (ok) ok = ::fchmod(fd, exists ? (old.st_mode & 07777) : newFileMode) == 0;
    if (ok && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Only a privileged process may give the file back to its owner; others keep theirs.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
    }
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = lockFd >= 0 && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        const int err = errno;
        ::unlink(temp.c_str());
        if (lockFd >= 0) ::close(lockFd);
        errno = err;
        return false;
    }
    ::close(lockFd);
    SyncFolder(FolderOf(target));
    RemoveStaleIn(target);
    return true;
}

}  // namespace platform
