#include "platform/Namedobjects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Lasterror.h"
#include "platform/Paths.h"
#include "platform/Uniquefd.h"

namespace platform {

namespace {

constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorNotOwner = 288;
constexpr uint32_t kErrorTooManyPosts = 298;
constexpr uint32_t kErrorAccessDenied = 5;

// File names stay well below NAME_MAX so every suffix still fits.
constexpr size_t kMaxFileName = 120;
// Pause between two attempts of a timed wait: a holder that lets go or dies
// is noticed within it.
constexpr uint32_t kPollMs = 1;

constexpr const char* kSharedObjectDir = "/run/lock/talv";

bool IsSafeChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Removes a "Global\" or "Local\" namespace prefix; true for "Global\".
bool StripNamespace(std::string_view& name) {
    if (StartsWithNoCase(name, "Global\\")) {
        name.remove_prefix(7);
        return true;
    }
    if (StartsWithNoCase(name, "Local\\")) name.remove_prefix(6);
    return false;
}

bool IsGlobalName(std::string_view name) { return StripNamespace(name); }


// A folder that every user can create objects in: sticky and world-writable,
// as /run/lock itself is.
bool UsableSharedDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 01777) == 0) chmod(dir.c_str(), 01777);  // umask narrowed the mode
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string ObjectDir(bool global) {
    if (!global) {
        std::string dir = UnderRuntimeDir("objects");
        MakeDirs(dir, 0700);
        return dir;
    }
    if (const char* env = std::getenv("TALV_OBJECT_DIR"); env && *env) {
        std::string dir = env;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        MakeDirs(dir, 0755);
        return dir;
    }
    if (UsableSharedDir(kSharedObjectDir)) return kSharedObjectDir;
    std::string dir = UnderRuntimeDir("global-objects");
    MakeDirs(dir, 0700);
    return dir;
}

// A mutex's or semaphore's file must be usable by every user when the object
// is machine-wide; it holds no data, since ownership is a kernel lock on it,
// so whatever anyone writes into it decides nothing. Everything else stays
// private to its owner.
UniqueFd OpenObjectFile(const std::string& path, bool everyone) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, everyone ? 0666 : 0600));
    if (fd && everyone) {
        struct stat st{};
        if (fstat(fd.Get(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) != 0666)
            fchmod(fd.Get(), 0666);
    }
    return fd;
}

// Who has an object open is tracked with open-file-description locks on one
// byte of a file: each process holding the object keeps a shared lock on byte
// 1. Byte 0 is an exclusive guard held while a process opens the object, so
// that the "already existed" answer and first-time set-up are atomic.
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;

bool LockByte(int fd, short type, off_t byte, bool wait) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Whether another open file description has the object open; a failed query
// counts as present.
bool OthersPresent(int fd) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kPresenceByte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

// Only a file that no one but this user can cut short is mapped: touching a
// mapping whose file was cut under it ends the process with SIGBUS. A
// per-user folder is closed to everyone else, so only the machine-wide one
// needs the check.
bool OnlyOwnerWrites(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

class CreationGuard {
public:
    explicit CreationGuard(int fd) : fd_(fd) { LockByte(fd_, F_WRLCK, kGuardByte, true); }
    ~CreationGuard() { LockByte(fd_, F_UNLCK, kGuardByte, false); }
    CreationGuard(const CreationGuard&) = delete;
    CreationGuard& operator=(const CreationGuard&) = delete;

private:
    int fd_;
};

// Ownership of a mutex or semaphore across processes: an flock on its file.
// The kernel keeps it for this process's open file description and drops it
// when the process lets go, closes the file or dies, whatever its pid or pid
// namespace; no write to the file, its truncation or its content can take it
// away or hand it to anyone else.
class FileLock {
public:
    explicit FileLock(UniqueFd file) : file_(std::move(file)) {}

    // One attempt, or (wait) until it is had. 0 or the errno of the failure;
    // EWOULDBLOCK when another holds it.
    int Take(bool wait) {
        int rc;
        do rc = flock(file_.Get(), LOCK_EX | (wait ? 0 : LOCK_NB));
        while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : errno;
    }
    void Give() { flock(file_.Get(), LOCK_UN); }

private:
    UniqueFd file_;
};

// One per name and kind in a process, shared by every handle of that name.
// Held means: this process holds the file lock. A mutex is also owned by one
// thread (recursively); a semaphore is held by the process.
class LockObject : public std::enable_shared_from_this<LockObject> {
public:
    LockObject(UniqueFd lock, UniqueFd presence, bool threadOwned)
        : lock_(std::move(lock)), presence_(std::move(presence)), threadOwned_(threadOwned) {}

    // Marks this process present; under the creation guard.
    bool Open() { return LockByte(presence_.Get(), F_RDLCK, kPresenceByte, false); }

    WaitResult Wait(uint32_t timeoutMs);
    bool Release();
    // The owning thread ended while holding the mutex: it is released, as an
    // abandoned mutex is on Windows.
    void Abandon(std::thread::id thread);

private:
    void ReleaseLocked();

    FileLock lock_;  // closing it with the last handle gives the object back
    UniqueFd presence_;
    const bool threadOwned_;

    std::mutex m_;
    std::condition_variable changed_;
    bool held_ = false;
    bool acquiring_ = false;  // one thread is inside the file lock
    std::thread::id owner_;
    uint32_t count_ = 0;
};

// The mutexes the current thread owns, released when the thread ends.
struct OwnedMutexes {
    std::vector<std::weak_ptr<LockObject>> held;
    ~OwnedMutexes() {
        const auto me = std::this_thread::get_id();
        for (auto& entry : held)
            if (auto object = entry.lock()) object->Abandon(me);
    }
};
thread_local OwnedMutexes ownedByThread;

void TrackOwned(const std::shared_ptr<LockObject>& object) {
    auto& held = ownedByThread.held;
    held.erase(std::remove_if(held.begin(), held.end(), [](const auto& entry) { return entry.expired(); }),
               held.end());
    held.push_back(object);
}

void UntrackOwned(const LockObject* object) {
    auto& held = ownedByThread.held;
    held.erase(std::remove_if(held.begin(), held.end(),
                              [object](const std::weak_ptr<LockObject>& entry) {
                                  auto locked = entry.lock();
                                  return !locked || locked.get() == object;
                              }),
               held.end());
}

WaitResult LockObject::Wait(uint32_t timeoutMs) {
    const auto me = std::this_thread::get_id();
    const bool infinite = timeoutMs == kInfinite;
    const uint64_t deadline = infinite ? 0 : NowMs() + timeoutMs;

    std::unique_lock<std::mutex> lock(m_);
    if (threadOwned_ && held_ && owner_ == me) {
        ++count_;
        return WaitResult::Signaled;
    }
    for (;;) {
        if (!held_ && !acquiring_) {
            // Free in this process: try the other processes. Only an endless
            // wait blocks in the kernel, which lets it in the moment the
            // holder lets go or dies; a timed one polls on the process clock.
            acquiring_ = true;
            lock.unlock();
            const int err = lock_.Take(infinite);
            lock.lock();
            acquiring_ = false;
            if (err == 0) {
                held_ = true;
                owner_ = me;
                count_ = 1;
                if (threadOwned_) TrackOwned(shared_from_this());
                return WaitResult::Signaled;
            }
            changed_.notify_all();
            if (err != EWOULDBLOCK) {
                SetLastError(ErrorFromErrno(err));
                return WaitResult::Failed;
            }
        }
        if (infinite) {
            changed_.wait(lock);
            continue;
        }
        const uint64_t now = NowMs();
        if (now >= deadline) return WaitResult::Timeout;
        lock.unlock();
        SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kPollMs, deadline - now)));
        lock.lock();
    }
}

bool LockObject::Release() {
    std::lock_guard<std::mutex> lock(m_);
    if (!held_) {
        SetLastError(threadOwned_ ? kErrorNotOwner : kErrorTooManyPosts);
        return false;
    }
    if (threadOwned_) {
        if (owner_ != std::this_thread::get_id()) {
            SetLastError(kErrorNotOwner);
            return false;
        }
        if (--count_ > 0) return true;
        UntrackOwned(this);
    }
    ReleaseLocked();
    return true;
}

void LockObject::Abandon(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_);
    if (held_ && owner_ == thread) ReleaseLocked();
}

void LockObject::ReleaseLocked() {
    held_ = false;
    owner_ = {};
    count_ = 0;
    lock_.Give();
    changed_.notify_all();
}

// The in-process table: every handle of one name shares one LockObject.
struct ObjectTable {
    std::mutex m;
    std::map<std::string, std::weak_ptr<LockObject>> entries;
};

ObjectTable& Table() {
    static ObjectTable* table = new ObjectTable;  // never destroyed: handles may outlive statics
    return *table;
}

std::shared_ptr<LockObject> OpenLockObject(std::string_view name, const char* suffix, bool threadOwned,
                                           bool initialOwner, bool* alreadyExisted) {
    const std::string path = ObjectPath(name, suffix);
    ObjectTable& table = Table();
    std::lock_guard<std::mutex> tableLock(table.m);
    auto it = table.entries.find(path);
    if (it != table.entries.end()) {
        if (auto object = it->second.lock()) {
            if (alreadyExisted) *alreadyExisted = true;
            SetLastError(kErrorAlreadyExists);
            return object;
        }
    }

    const bool everyone = IsGlobalName(name);
    UniqueFd lockFile = OpenObjectFile(path, everyone);
    UniqueFd presence = lockFile ? OpenObjectFile(path + ".ref", everyone) : UniqueFd();
    if (!presence) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    bool existed;
    int openError = 0;
    std::shared_ptr<LockObject> object;
    {
        CreationGuard guard(presence.Get());
        existed = OthersPresent(presence.Get());
        object = std::make_shared<LockObject>(std::move(lockFile), std::move(presence), threadOwned);
        if (!object->Open())
            openError = errno != 0 ? errno : EIO;
        else if (initialOwner && !existed)
            object->Wait(0);  // taken under the guard so no other process can slip in between
    }
    // A failed object is dropped only now: its files outlive the guard.
    if (openError != 0) {
        SetLastError(ErrorFromErrno(openError));
        return nullptr;
    }
    table.entries[path] = object;
    if (alreadyExisted) *alreadyExisted = existed;
    SetLastError(existed ? kErrorAlreadyExists : 0);
    return object;
}

// Drops a handle's share under the table lock, so a LockObject is gone (its
// files closed) before another one for the same name can be made.
void DropLockObject(std::shared_ptr<LockObject>& object) {
    ObjectTable& table = Table();
    std::lock_guard<std::mutex> tableLock(table.m);
    object.reset();
    for (auto it = table.entries.begin(); it != table.entries.end();)
        it = it->second.expired() ? table.entries.erase(it) : std::next(it);
}

class MutexHandle final : public NamedMutex {
public:
    explicit MutexHandle(std::shared_ptr<LockObject> object) : object_(std::move(object)) {}
    ~MutexHandle() override { DropLockObject(object_); }
    WaitResult Wait(uint32_t timeoutMs) override { return object_->Wait(timeoutMs); }
    bool Release() override { return object_->Release(); }

private:
    std::shared_ptr<LockObject> object_;
};

class SemaphoreHandle final : public NamedSemaphore {
public:
    explicit SemaphoreHandle(std::shared_ptr<LockObject> object) : object_(std::move(object)) {}
    ~SemaphoreHandle() override { DropLockObject(object_); }
    WaitResult Wait(uint32_t timeoutMs) override { return object_->Wait(timeoutMs); }
    bool Release() override { return object_->Release(); }

private:
    std::shared_ptr<LockObject> object_;
};

class MappedMemory final : public SharedMemory {
public:
    MappedMemory(UniqueFd file, void* data, size_t size) : file_(std::move(file)), data_(data), size_(size) {}
    ~MappedMemory() override { munmap(data_, size_); }
    void* Data() override { return data_; }
    size_t Size() const override { return size_; }

private:
    UniqueFd file_;  // keeps this process's presence lock
    void* data_;
    size_t size_;
};

}  // namespace

std::string ObjectFileName(std::string_view windowsName) {
    std::string_view name = windowsName;
    StripNamespace(name);
    std::string out;
    bool changed = false;
    for (char c : name) {
        if (IsSafeChar(c)) {
            out += c;
        } else {
            out += '_';
            changed = true;
        }
    }
    if (out.empty()) {
        out = "_";
        changed = true;
    }
    if (out.front() == '.') {
        out.front() = '_';
        changed = true;
    }
    // A name that had to change, or is too long, keeps a readable prefix and
    // gets the hash of the whole name, so distinct names stay distinct.
    if (changed || out.size() > kMaxFileName) {
        out.resize(std::min(out.size(), kMaxFileName - 1 - kNameHashDigits));
        out += '-';
        out += NameHashText(name);
    }
    return out;
}

// FNV-1a: small, and stable across programs and builds.
std::string NameHashText(std::string_view name) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out(kNameHashDigits, '0');
    for (size_t i = kNameHashDigits; i-- > 0; hash >>= 4) out[i] = digits[hash & 0xF];
    return out;
}

// Empty when there is no folder to keep the object in: opening it then fails.
constexpr const char* kMutexSuffix = ".mutex";

std::string ObjectPath(std::string_view windowsName, std::string_view suffix) {
    const std::string dir = ObjectDir(IsGlobalName(windowsName));
    return dir.empty() ? dir : dir + "/" + ObjectFileName(windowsName) + std::string(suffix);
}

std::string NamedMutexPath(std::string_view windowsName) { return ObjectPath(windowsName, kMutexSuffix); }

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool initialOwner, bool* alreadyExisted) {
    auto object = OpenLockObject(name, kMutexSuffix, true, initialOwner, alreadyExisted);
    if (!object) return nullptr;
    return std::make_unique<MutexHandle>(std::move(object));
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(std::string_view name, bool* alreadyExisted) {
    auto object = OpenLockObject(name, ".sem", false, false, alreadyExisted);
    if (!object) return nullptr;
    return std::make_unique<SemaphoreHandle>(std::move(object));
}

std::unique_ptr<SharedMemory> SharedMemory::Create(std::string_view name, size_t size, bool* alreadyExisted) {
    if (size == 0) {
        SetLastError(87);
        return nullptr;
    }
    UniqueFd file = OpenObjectFile(ObjectPath(name, ".shm"), false);
    if (!file) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    if (IsGlobalName(name) && !OnlyOwnerWrites(file.Get())) {
        SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    bool existed;
    {
        CreationGuard guard(file.Get());
        existed = OthersPresent(file.Get());
        // Nobody else has it open: whatever a previous user left is stale,
        // and a new object starts zero-filled.
        if (!existed && ftruncate(file.Get(), 0) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return nullptr;
        }
        struct stat st{};
        if (fstat(file.Get(), &st) != 0 ||
            (static_cast<uint64_t>(st.st_size) < size && ftruncate(file.Get(), static_cast<off_t>(size)) != 0) ||
            !LockByte(file.Get(), F_RDLCK, kPresenceByte, false)) {
            SetLastError(ErrorFromErrno(errno));
            return nullptr;
        }
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
    if (data == MAP_FAILED) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    if (alreadyExisted) *alreadyExisted = existed;
    SetLastError(existed ? kErrorAlreadyExists : 0);
    return std::make_unique<MappedMemory>(std::move(file), data, size);
}

}  // namespace platform
