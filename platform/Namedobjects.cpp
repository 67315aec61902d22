#include "platform/Namedobjects.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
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
// The longest pause between two tries for the guard.
constexpr uint64_t kGuardStepMs = 20;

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

uint64_t RealNowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Sleeps `ms` of real time; a signal that arrives meanwhile does not shorten it.
void SleepRealMs(uint64_t ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Pauses that double up to a cap, from `firstMs`, or from 1 ms after Restart.
class Backoff {
public:
    explicit Backoff(uint64_t capMs, uint64_t firstMs = 1) : capMs_(capMs), nextMs_(firstMs) {}
    uint64_t Next() {
        const uint64_t step = nextMs_;
        nextMs_ = std::min(nextMs_ * 2, capMs_);
        return step;
    }
    void Restart() { nextMs_ = 1; }

private:
    uint64_t capMs_;
    uint64_t nextMs_;
};

std::atomic<void (*)()> betweenTryAndSleep{nullptr};

void BetweenTryAndSleep() {
    if (auto hook = betweenTryAndSleep.load()) hook();
}

// A timed wait sleeps on inotify events of the object's file that may mean
// its lock went: the close of an open file description (a holder that closed
// its last handle or died) and the touch a releaser gives the file after
// letting go. The kernel queues them from the moment the watch exists, so
// one set before a try is not missed however late the sleep starts.
constexpr uint32_t kLockEvents = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB;

class LockWatch {
public:
    // Sets the watch on the file open at `fd` (itself, whatever its name is
    // now) unless it is set; false when it cannot be, Error() tells why. It
    // stays for later waits: closing an inotify instance waits for the kernel.
    bool Ready(int fd) {
        if (inotify_) return true;
        inotify_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (!inotify_ || inotify_add_watch(inotify_.Get(), self.c_str(), kLockEvents) < 0) {
            error_ = errno;
            inotify_.Reset();
        }
        return bool(inotify_);
    }
    int Error() const { return error_; }
    // Forgets events that came before now.
    void Drain() {
        alignas(inotify_event) char events[4096];
        while (read(inotify_.Get(), events, sizeof events) > 0) {
        }
    }
    // Sleeps until an event came or `ms` passed; true when events came (all read).
    bool SleepUntilEvent(uint64_t ms) {
        pollfd entry{inotify_.Get(), POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(std::min<uint64_t>(ms, INT32_MAX))) <= 0) return false;
        Drain();
        return true;
    }
    // Lets go of a forked child's copy: the instance is its parent's too.
    void Forget() { inotify_.Reset(); }

private:
    UniqueFd inotify_;
    int error_ = 0;
};

// How long a timed wait sleeps at most without an event before it tries
// again: a release that sends none (a program of an earlier version lets go
// without the touch) still lets it in, at one wake-up a second.
constexpr uint64_t kLookAgainMs = 1000;
// Without a watch, a timed wait tries again at pauses growing up to this.
constexpr uint64_t kUnwatchedStepMs = 100;

// Who has a mutex or a shared memory open is tracked with
// open-file-description locks on bytes of its own file (apart from the flock
// that is a mutex's ownership): each process that has it open keeps a shared
// lock on byte 1. Byte 0 is an exclusive guard held while a process opens it,
// so that the "already existed" answer and first-time set-up are atomic. Only
// processes that may open the file can lock its bytes, and none of them can
// keep an object from being opened: the guard is waited for a bounded time.
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;
// A timed waiter keeps a shared lock on byte 2 while it waits, so that a
// releaser touches the file (which writes its inode) only when one waits.
constexpr off_t kWaitingByte = 2;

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

// Whether another open file description keeps a lock on `byte`; a failed
// query counts as kept.
bool OthersKeep(int fd, off_t byte) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

// Whether another open file description has the object open (or keeps its
// presence byte).
bool OthersPresent(int fd) { return OthersKeep(fd, kPresenceByte); }

// Marks this process as a timed waiter of the object at `fd` (none for -1)
// while it lives.
class WaitingMark {
public:
    explicit WaitingMark(int fd) : fd_(fd >= 0 && LockByte(fd, F_RDLCK, kWaitingByte, false) ? fd : -1) {}
    ~WaitingMark() {
        if (fd_ >= 0) LockByte(fd_, F_UNLCK, kWaitingByte, false);
    }
    WaitingMark(const WaitingMark&) = delete;
    WaitingMark& operator=(const WaitingMark&) = delete;

private:
    int fd_;
};

// Holds the guard byte, when it can be had within kGuardWaitMs.
class CreationGuard {
public:
    explicit CreationGuard(int fd) : fd_(fd) {
        // Byte locks send no event when they go, and the guard is held only
        // while a process opens the object: short pauses until it is had.
        const uint64_t end = RealNowMs() + kGuardWaitMs;
        Backoff pauses(kGuardStepMs);
        while (!(held_ = LockByte(fd_, F_WRLCK, kGuardByte, false)) && (errno == EAGAIN || errno == EACCES)) {
            const uint64_t now = RealNowMs();
            if (now >= end) break;
            SleepRealMs(std::min(pauses.Next(), end - now));
        }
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
    // Lets go, then touches the file when a timed waiter is there: the event
    // wakes it. A waiter marks itself before its try, so one whose try came
    // before the release is seen here.
    void Give() {
        flock(file_.Get(), LOCK_UN);
        if (OthersKeep(file_.Get(), kWaitingByte)) futimens(file_.Get(), nullptr);
    }
    // A file description of this process's own in place of one it shares with
    // the process it was forked from, whose lock is that process's.
    void OpenAgain(bool presence) {
        const std::string self = "/proc/self/fd/" + std::to_string(file_.Get());
        file_ = UniqueFd(open(self.c_str(), O_RDWR | O_CLOEXEC));  // none: its waits fail
        if (file_ && presence) LockByte(file_.Get(), F_RDLCK, kPresenceByte, false);
    }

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
    ~LockObject();

    WaitResult Wait(uint32_t timeoutMs);
    bool Release();
    // The owning thread ended while holding the mutex: it is released, as an
    // abandoned mutex is on Windows.
    void Abandon(std::thread::id thread);

private:
    void ReleaseLocked();
    // Makes the object this process's own again after a fork (see there).
    void OwnProcess();
    // A timed attempt that found the file lock held: sleeps until it is had or
    // the deadline passed.
    int AwaitFileLock(uint64_t deadline);

    // Attempts to take the file lock for a wait that ends at `deadline`
    // (0: endless): 0, EWOULDBLOCK, or the errno of a failure.
    int TakeFileLock(bool infinite, uint64_t deadline);

    FileLock lock_;  // closing it with the last handle gives the object back
    LockWatch watch_;  // used by the thread inside the file lock only
    const bool threadOwned_;

    std::mutex m_;
    std::condition_variable changed_;
    bool held_ = false;
    bool acquiring_ = false;  // one thread is inside the file lock
    std::thread::id owner_;
    uint32_t count_ = 0;
    // The process the state above belongs to; minus a pid while that process
    // takes over a forked copy.
    std::atomic<pid_t> pid_{getpid()};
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

// An endless wait sleeps in a blocking flock until the holder lets go (or
// dies). A timed one sleeps on the file's events and the time left, both
// kernel time-outs, so it needs no signal and gets in right after a release.
// Under virtual time, which passes only when waited on, it tries again at
// every step of the clock instead.
int LockObject::TakeFileLock(bool infinite, uint64_t deadline) {
    const int err = lock_.Try();
    if (err != EWOULDBLOCK) return err;
    if (infinite) return lock_.Block();
    if (NowMs() >= deadline || VirtualTime()) return EWOULDBLOCK;
    return AwaitFileLock(deadline);
}

int LockObject::AwaitFileLock(uint64_t deadline) {
    const bool watched = watch_.Ready(lock_.Fd());
    WaitingMark mark(watched ? lock_.Fd() : -1);
    if (watched)
        watch_.Drain();  // what they tell of came before the try below
    else
        NoticeOnce("named objects: watch", std::string("Named objects: a timed wait cannot watch its object's file (") +
                                               std::strerror(watch_.Error()) +
                                               "); timed waits try again at pauses of up to " +
                                               std::to_string(kUnwatchedStepMs) + " ms");
    // A holder's close is told just before the kernel drops its lock: after an
    // event, short pauses growing back to the longest.
    Backoff pauses = watched ? Backoff(kLookAgainMs, kLookAgainMs) : Backoff(kUnwatchedStepMs);
    for (;;) {
        const int err = lock_.Try();
        if (err != EWOULDBLOCK) return err;
        BetweenTryAndSleep();
        const uint64_t now = NowMs();
        if (now >= deadline) return EWOULDBLOCK;
        const uint64_t left = RealMs(deadline - now);
        if (!watched) {
            SleepRealMs(std::min(left, pauses.Next()));
        } else if (watch_.SleepUntilEvent(std::min(left, pauses.Next()))) {
            pauses.Restart();
        }
    }
}

WaitResult LockObject::Wait(uint32_t timeoutMs) {
    const auto me = std::this_thread::get_id();
    const bool infinite = timeoutMs == kInfinite;
    const uint64_t deadline = infinite ? 0 : NowMs() + timeoutMs;

    OwnProcess();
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
    OwnProcess();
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
    OwnProcess();
    std::lock_guard<std::mutex> lock(m_);
    if (held_ && owner_ == thread) ReleaseLocked();
}

// A forked child gets this object as its parent's threads left it: held by a
// thread or waited for by one that the child does not have, its mutex and
// condition perhaps mid-use by them, and the parent's open file description,
// whose flock is the parent's. The child's first call drops all of that (no
// lock another thread had is taken) and opens the file again as its own.
void LockObject::OwnProcess() {
    const pid_t me = getpid();
    pid_t seen = pid_.load(std::memory_order_acquire);
    while (seen != me) {
        if (seen == -me) {  // another thread of this process is at it
            sched_yield();
            seen = pid_.load(std::memory_order_acquire);
            continue;
        }
        if (!pid_.compare_exchange_weak(seen, -me, std::memory_order_acq_rel)) continue;
        new (&m_) std::mutex;  // the copy may be locked for good: never unlocked or destroyed
        new (&changed_) std::condition_variable;
        held_ = acquiring_ = false;
        owner_ = {};
        count_ = 0;
        lock_.OpenAgain(threadOwned_);
        watch_.Forget();
        pid_.store(me, std::memory_order_release);
        return;
    }
}

LockObject::~LockObject() {
    // A forked child's copy it never used: its condition may count the
    // parent's waiters, which would hold up its end for good.
    if (pid_.load(std::memory_order_acquire) != getpid()) {
        new (&m_) std::mutex;
        new (&changed_) std::condition_variable;
    }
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

void SetBetweenTryAndSleepHook(void (*hook)()) { betweenTryAndSleep = hook; }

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
