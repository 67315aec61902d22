#include "platform/Namedobjects.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Lasterror.h"
#include "platform/Machinefolder.h"
#include "platform/Notice.h"
#include "platform/Paths.h"
#include "platform/Timescale.h"
#include "platform/Uniquefd.h"

namespace platform {

namespace {

constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorNotOwner = 288;
constexpr uint32_t kErrorTooManyPosts = 298;

// File names stay well below NAME_MAX so every suffix still fits.
constexpr size_t kMaxFileName = 120;
// Under virtual time a timed wait tries again at every millisecond of the
// clock, which passes at once.
constexpr uint32_t kVirtualStepMs = 1;
// How long opening a mutex waits for another process that is opening it at
// the same moment; past it, the open goes on without the guard.
constexpr uint64_t kGuardWaitMs = 1000;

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

thread_local std::string lastProblem;

// Says once in the log why a machine-wide object cannot be had: every
// object of a process meets the same folder, so once is enough.
void Refuse(const std::string& why) {
    lastProblem = why;
    NoticeOnce("Machine-wide objects", why);
}

std::string PrivateObjectDir() {
    std::string dir = UnderRuntimeDir("objects");
    MakeDirs(dir, 0700);
    return dir;
}

// An object's file: a machine-wide one in the machine's folder, only ever a
// regular file of the machine's owner that nobody else may open; the others
// in this user's private folder. Errno and lastProblem tell why it failed.
UniqueFd OpenObjectFile(std::string_view name, std::string_view suffix) {
    lastProblem.clear();
    if (!IsGlobalName(name)) {
        const std::string path = ObjectPath(name, suffix);
        if (path.empty()) {
            lastProblem = "there is no private folder for this user's objects: " + RuntimeDirProblem();
            errno = EACCES;
            return {};
        }
        return UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    }
    const MachineFolder folder = MachineFolder::Objects();
    std::string why;
    UniqueFd dir = folder.Open(true, &why);
    UniqueFd file = dir ? folder.OpenFile(dir.Get(), ObjectFileName(name) + std::string(suffix), O_RDWR | O_CREAT,
                                          0600, &why)
                        : UniqueFd();
    if (!file) {
        Refuse(why);
        errno = EACCES;
    }
    return file;
}

// Whether timed waits run on virtual time, which passes only when waited on.
bool VirtualTime() { return dynamic_cast<VirtualClock*>(&GetClock()) != nullptr; }

// A kernel wait of the calling thread is cut short by a signal whose handler
// does nothing (no SA_RESTART, so the call ends with EINTR), sent by a
// one-shot timer to that thread alone. The handler is installed once, and only
// over the default disposition.
const int kCutSignal = SIGRTMIN + 5;

void DoNothing(int) {}

bool CutSignalReady() {
    static const bool ready = [] {
        struct sigaction current{};
        if (sigaction(kCutSignal, nullptr, &current) != 0) return false;
        if (current.sa_handler == DoNothing) return true;
        if (current.sa_handler != SIG_DFL) return false;
        struct sigaction action{};
        action.sa_handler = DoNothing;
        sigemptyset(&action.sa_mask);
        return sigaction(kCutSignal, &action, nullptr) == 0;
    }();
    return ready;
}

// Runs `call` (a blocking system call answering 0 or an errno) for at most
// `realMs`: EINTR when it was cut short, ENOTSUP (without calling it) when no
// timer could be set.
template <typename Call>
int BlockAtMost(uint64_t realMs, Call call) {
    timer_t timer{};
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = kCutSignal;
    event._sigev_un._tid = gettid();
    if (realMs == 0 || !CutSignalReady() || timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return ENOTSUP;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(realMs / 1000);
    when.it_value.tv_nsec = static_cast<long>(realMs % 1000) * 1000000;
    // Again every 10 ms after that: a cut that lands before the call blocks
    // would otherwise leave it waiting without a bound.
    when.it_interval.tv_nsec = 10 * 1000000L;
    sigset_t cut, before;
    sigemptyset(&cut);
    sigaddset(&cut, kCutSignal);
    pthread_sigmask(SIG_UNBLOCK, &cut, &before);
    const int err = timer_settime(timer, 0, &when, nullptr) == 0 ? call() : ENOTSUP;
    timer_delete(timer);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return err;
}

// Who has a mutex or a shared memory open is tracked with
// open-file-description locks on bytes of its own file (apart from the flock
// that is a mutex's ownership): each process that has it open keeps a shared
// lock on byte 1. Byte 0 is an exclusive guard held while a process opens it,
// so that the "already existed" answer and first-time set-up are atomic. Only
// processes that may open the file can lock its bytes, and none of them can
// keep an object from being opened: the guard is waited for a bounded time.
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;

bool LockByte(int fd, short type, off_t byte, bool wait) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR || !wait) return false;
    return true;
}

// Whether another open file description has the object open (or keeps its
// presence byte); a failed query counts as present.
bool OthersPresent(int fd) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kPresenceByte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

// Holds the guard byte, when it can be had within kGuardWaitMs.
class CreationGuard {
public:
    explicit CreationGuard(int fd) : fd_(fd) {
        held_ = LockByte(fd_, F_WRLCK, kGuardByte, false);
        if (held_) return;
        const int err = BlockAtMost(kGuardWaitMs, [this] {
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = kGuardByte;
            fl.l_len = 1;
            return fcntl(fd_, F_OFD_SETLKW, &fl) == 0 ? 0 : errno;
        });
        held_ = err == 0;
    }
    ~CreationGuard() {
        if (held_) LockByte(fd_, F_UNLCK, kGuardByte, false);
    }
    CreationGuard(const CreationGuard&) = delete;
    CreationGuard& operator=(const CreationGuard&) = delete;

private:
    int fd_;
    bool held_ = false;
};

// Ownership of a mutex or semaphore across processes: an flock on its file.
// The kernel keeps it for this process's open file description and drops it
// when the process lets go, closes the file or dies, whatever its pid or pid
// namespace; no write to the file, its truncation or its content can take it
// away or hand it to anyone else.
class FileLock {
public:
    explicit FileLock(UniqueFd file) : file_(std::move(file)) {}

    int Fd() const { return file_.Get(); }
    // One attempt: 0, EWOULDBLOCK when another holds it, or the errno of the failure.
    int Try() { return Take(LOCK_NB); }
    // Until it is had.
    int Block() { return Take(0); }
    // Sleeping in the kernel until it is had or `realMs` passed: EWOULDBLOCK
    // then; ENOTSUP when the wait cannot be bounded.
    int BlockAtMostMs(uint64_t realMs) {
        const int err = BlockAtMost(realMs, [this] { return flock(file_.Get(), LOCK_EX) == 0 ? 0 : errno; });
        return err == EINTR ? EWOULDBLOCK : err;
    }
    void Give() { flock(file_.Get(), LOCK_UN); }

private:
    int Take(int how) {
        int rc;
        do rc = flock(file_.Get(), LOCK_EX | how);
        while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : errno;
    }

    UniqueFd file_;
};

// One per name and kind in a process, shared by every handle of that name.
// Held means: this process holds the file lock. A mutex is also owned by one
// thread (recursively); a semaphore is held by the process.
class LockObject : public std::enable_shared_from_this<LockObject> {
public:
    LockObject(UniqueFd lock, bool threadOwned) : lock_(std::move(lock)), threadOwned_(threadOwned) {}

    WaitResult Wait(uint32_t timeoutMs);
    bool Release();
    // The owning thread ended while holding the mutex: it is released, as an
    // abandoned mutex is on Windows.
    void Abandon(std::thread::id thread);

private:
    void ReleaseLocked();

    // Attempts to take the file lock for a wait that ends at `deadline`
    // (0: endless): 0, EWOULDBLOCK, or the errno of a failure.
    int TakeFileLock(bool infinite, uint64_t deadline);

    FileLock lock_;  // closing it with the last handle gives the object back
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

// A waiting thread sleeps in the kernel until the holder lets go (or dies)
// or its time is up, so it costs nothing while it waits and gets in at once.
// Under virtual time, which passes only when waited on, it tries again at
// every step of the clock instead.
int LockObject::TakeFileLock(bool infinite, uint64_t deadline) {
    int err = lock_.Try();
    if (err != EWOULDBLOCK) return err;
    if (infinite) return lock_.Block();
    const uint64_t now = NowMs();
    if (now >= deadline || VirtualTime()) return EWOULDBLOCK;
    err = lock_.BlockAtMostMs(RealMs(deadline - now));
    if (err != ENOTSUP) return err;
    SleepMs(kVirtualStepMs);  // no timer to bound a kernel wait: a short pause instead
    return EWOULDBLOCK;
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
            // Free in this process: one thread at a time waits for the other processes.
            acquiring_ = true;
            lock.unlock();
            const int err = TakeFileLock(infinite, deadline);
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
            if (held_ || acquiring_) changed_.wait(lock);
            continue;
        }
        const uint64_t now = NowMs();
        if (now >= deadline) return WaitResult::Timeout;
        if (VirtualTime()) {
            lock.unlock();
            SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kVirtualStepMs, deadline - now)));
            lock.lock();
        } else if (held_ || acquiring_) {
            // Another thread of this process holds it or waits in the kernel: until it is done.
            changed_.wait_for(lock, std::chrono::milliseconds(RealMs(deadline - now)));
        }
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

std::shared_ptr<LockObject> FindObject(ObjectTable& table, const std::string& path) {
    auto it = table.entries.find(path);
    return it != table.entries.end() ? it->second.lock() : nullptr;
}

// `bookkeeping`: whether the object answers "already existed" and can be made
// owned, which needs the presence bytes; a semaphore needs neither.
std::shared_ptr<LockObject> OpenLockObject(std::string_view name, const char* suffix, bool threadOwned,
                                           bool bookkeeping, bool initialOwner, bool* alreadyExisted) {
    const std::string path = ObjectPath(name, suffix);
    ObjectTable& table = Table();
    auto answer = [&](std::shared_ptr<LockObject> object, bool existed) {
        if (alreadyExisted) *alreadyExisted = existed;
        SetLastError(existed ? kErrorAlreadyExists : 0);
        return object;
    };
    {
        std::lock_guard<std::mutex> tableLock(table.m);
        if (auto object = FindObject(table, path)) return answer(object, true);
    }
    // The file is opened without the table lock held: whatever it waits for
    // holds up no other object of this process.
    UniqueFd file = OpenObjectFile(name, suffix);
    if (!file) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    const int fd = file.Get();
    std::optional<CreationGuard> guard;
    bool existed = false;
    if (bookkeeping) {
        guard.emplace(fd);
        existed = OthersPresent(fd);
        // A byte someone else keeps locked leaves only the "already existed" answer less sure.
        LockByte(fd, F_RDLCK, kPresenceByte, false);
    }
    auto object = std::make_shared<LockObject>(std::move(file), threadOwned);
    std::lock_guard<std::mutex> tableLock(table.m);
    // Another thread may have opened it meanwhile: its object is the one.
    if (auto other = FindObject(table, path)) return answer(other, true);
    table.entries[path] = object;
    if (initialOwner && !existed) object->Wait(0);  // under the guard, so no other process slips in between
    return answer(object, existed);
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
    const std::string dir = IsGlobalName(windowsName) ? MachineFolder::Objects().Path() : PrivateObjectDir();
    return dir.empty() ? dir : dir + "/" + ObjectFileName(windowsName) + std::string(suffix);
}

std::string NamedMutexPath(std::string_view windowsName) { return ObjectPath(windowsName, kMutexSuffix); }

std::string ObjectProblem() { return lastProblem; }

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool initialOwner, bool* alreadyExisted) {
    auto object = OpenLockObject(name, kMutexSuffix, true, true, initialOwner, alreadyExisted);
    if (!object) return nullptr;
    return std::make_unique<MutexHandle>(std::move(object));
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(std::string_view name) {
    auto object = OpenLockObject(name, ".sem", false, false, false, nullptr);
    if (!object) return nullptr;
    return std::make_unique<SemaphoreHandle>(std::move(object));
}

std::unique_ptr<SharedMemory> SharedMemory::Create(std::string_view name, size_t size, bool* alreadyExisted) {
    if (size == 0) {
        SetLastError(87);
        return nullptr;
    }
    UniqueFd file = OpenObjectFile(name, ".shm");
    if (!file) {
        SetLastError(ErrorFromErrno(errno));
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
            (static_cast<uint64_t>(st.st_size) < size && ftruncate(file.Get(), static_cast<off_t>(size)) != 0)) {
            SetLastError(ErrorFromErrno(errno));
            return nullptr;
        }
        LockByte(file.Get(), F_RDLCK, kPresenceByte, false);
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
