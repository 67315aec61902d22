#include "platform/Namedobjects.h"

#include <fcntl.h>
#include <pthread.h>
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
#include <system_error>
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

// Whether another open file description has the object open (keeps its
// presence byte); a failed query counts as yes.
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

// What a forked child finds of its parent and must never use, free or
// destroy: a mutex or condition variable a thread of the parent may have been
// inside, a table the parent may have been changing. Kept here for good, so
// it stays reachable for the leak checker too.
void KeepForGood(void* what) {
    struct Kept {
        void* what;
        Kept* next;
    };
    static std::atomic<Kept*> kept{nullptr};
    auto* entry = new Kept{what, kept.load(std::memory_order_relaxed)};
    while (!kept.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

// Which process a piece of state belongs to, told without a system call: a
// page the kernel empties in the child of every fork or clone
// (MADV_WIPEONFORK) holds this process's number, and a child that finds it
// empty takes its parent's number plus one. A pid cannot tell them apart: a
// child in a pid namespace of its own can have its parent's. On a kernel
// without such pages the pid stands in, asked at each call.
class ProcessEpoch {
public:
    static uint64_t Current() {
        Page* page = Instance();
        if (page == nullptr) return static_cast<uint64_t>(getpid());
        const uint64_t epoch = page->value.load(std::memory_order_acquire);
        return epoch != 0 ? epoch : Next(page);
    }

private:
    struct Page {
        std::atomic<uint64_t> value;
    };
    static Page* Instance() {
        static Page* page = Map();
        return page;
    }
    static Page* Map() {
        const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        if (madvise(memory, size, MADV_WIPEONFORK) != 0) {
            munmap(memory, size);
            return nullptr;
        }
        auto* page = new (memory) Page{};
        page->value.store(last_.load());
        return page;
    }
    static uint64_t Next(Page* page) {
        uint64_t current = 0;
        const uint64_t next = last_.load(std::memory_order_relaxed) + 1;
        if (!page->value.compare_exchange_strong(current, next, std::memory_order_acq_rel)) return current;
        last_.store(next, std::memory_order_relaxed);
        return next;
    }
    // The last number this process took, in memory a child inherits.
    static inline std::atomic<uint64_t> last_{1};
};

// Without a waker, a timed wait tries again at pauses growing up to this.
constexpr uint64_t kPollStepMs = 100;

// What one process knows of an object: its own open file description of the
// object's file, whose flock is the object's ownership, which of its threads
// holds it, and the waker: a thread that sleeps in the kernel's lock (a
// second description of the same file) while threads of the process wait for
// it, and hands it to them as soon as another process lets go, so waiters
// wake for a release or their time-out and nothing else, and a release costs
// the releaser only its own flock. A forked child makes one of its own.
struct Core {
    Core(UniqueFd f, uint64_t e) : epoch(e), file(std::move(f)) {}

    // Through the waker's description while it sleeps in the kernel's lock:
    // once another process lets go the kernel gives it to that description,
    // and a try through this process's own would find it held by itself.
    int TryingFile() const { return wakerInKernel ? wakerFile.Get() : file.Get(); }
    static int Lock(int fd, int how) {
        int rc;
        do rc = flock(fd, how);
        while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : errno;
    }

    const uint64_t epoch;
    UniqueFd file;

    std::mutex m;
    std::condition_variable changed;  // let go here, or got by the waker
    bool held = false;                // this process holds the kernel lock
    bool unclaimed = false;           // ... got by the waker, not yet taken by a waiter
    int holding = -1;                 // the description that holds it
    std::thread::id owner;
    uint32_t count = 0;
    uint64_t releases = 0;  // let go by this process
    int sleeping = 0;       // threads in a wait that sleep

    std::condition_variable wanted;  // the waker's: a waiter sleeps, or the object closes
    UniqueFd wakerFile;
    std::thread waker;
    bool wakerInKernel = false;
    bool wakerFailed = false;
    bool closing = false;
    bool orphaned = false;  // the object went while the waker slept in the kernel: it frees this
};

void RunWaker(Core* core) {
    std::unique_lock<std::mutex> lock(core->m);
    for (;;) {
        core->wanted.wait(lock, [core] { return core->closing || (core->sleeping > 0 && !core->held); });
        if (core->closing) break;
        core->wakerInKernel = true;
        lock.unlock();
        const int err = Core::Lock(core->wakerFile.Get(), LOCK_EX);
        lock.lock();
        core->wakerInKernel = false;
        if (err != 0) {
            core->wakerFailed = true;
            core->changed.notify_all();
            break;
        }
        // A thread that tried meanwhile went through this same description:
        // holding, it is that thread's; let go, the grant may have gone with
        // it, so a try says whether it is still this description's.
        if (core->held) continue;
        if (core->sleeping > 0 && !core->closing) {
            if (Core::Lock(core->wakerFile.Get(), LOCK_EX | LOCK_NB) != 0) continue;
            core->held = core->unclaimed = true;
            core->holding = core->wakerFile.Get();
            core->changed.notify_all();
        } else {
            Core::Lock(core->wakerFile.Get(), LOCK_UN);  // nobody waits for it any more
        }
    }
    const bool orphaned = core->orphaned;
    lock.unlock();
    if (orphaned) delete core;
}

// One per name and kind in a process, shared by every handle of that name.
// Held means: this process holds the file lock. A mutex is also owned by one
// thread (recursively); a semaphore is held by the process.
class LockObject : public std::enable_shared_from_this<LockObject> {
public:
    LockObject(std::string name, std::string suffix, UniqueFd file, bool threadOwned)
        : name_(std::move(name)),
          suffix_(std::move(suffix)),
          threadOwned_(threadOwned),
          core_(new Core(std::move(file), ProcessEpoch::Current())) {}
    ~LockObject();

    WaitResult Wait(uint32_t timeoutMs);
    bool Release();
    // The owning thread ended while holding the mutex: it is released, as an
    // abandoned mutex is on Windows.
    void Abandon(std::thread::id thread);
    // In a forked child, before anything else runs: its copies of the
    // descriptors the parent (of `parentEpoch`) opened are closed while they
    // are still those.
    void LeaveToParent(uint64_t parentEpoch);

private:
    // This process's core: a forked child's first call makes its own.
    Core& Mine() {
        Core* core = core_.load(std::memory_order_acquire);
        const uint64_t epoch = ProcessEpoch::Current();
        return core->epoch == epoch ? *core : TakeOver(core, epoch);
    }
    Core& TakeOver(Core* inherited, uint64_t epoch);
    bool StartWaker(Core& core);
    void Take(Core& core, int holding);
    void ReleaseLocked(Core& core);

    const std::string name_, suffix_;  // to open the file again in a forked child
    const bool threadOwned_;
    std::atomic<Core*> core_;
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

// The child's own description of the object's file; the inherited core, its
// locks perhaps held by threads the child does not have, is never touched.
// Opened by name as any process opens it: none, and the child's waits fail.
Core& LockObject::TakeOver(Core* inherited, uint64_t epoch) {
    UniqueFd file = OpenObjectFile(name_, suffix_);
    if (file && threadOwned_) LockByte(file.Get(), F_RDLCK, kPresenceByte, false);
    auto* fresh = new Core(std::move(file), epoch);
    Core* seen = inherited;
    if (core_.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) {
        KeepForGood(inherited);
        return *fresh;
    }
    delete fresh;  // another thread of the child was first
    return *seen;
}

void LockObject::LeaveToParent(uint64_t parentEpoch) {
    Core* core = core_.load(std::memory_order_acquire);
    if (core->epoch != parentEpoch) return;  // not the parent's own: its numbers may be anything's now
    core->file.Reset();
    core->wakerFile.Reset();
}

// The waker's description is the same file as the object's own (opened
// through /proc, never by name, which another file may have taken since).
// Without one, waits try again at growing pauses, and the log says once why.
bool LockObject::StartWaker(Core& core) {
    if (core.wakerFailed) return false;
    if (core.waker.joinable()) return true;
    std::string why;
    const std::string self = "/proc/self/fd/" + std::to_string(core.file.Get());
    core.wakerFile = UniqueFd(open(self.c_str(), O_RDWR | O_CLOEXEC));
    if (!core.wakerFile) {
        why = std::strerror(errno);
    } else {
        try {
            core.waker = std::thread(RunWaker, &core);
            return true;
        } catch (const std::system_error& error) {
            why = error.what();
            core.wakerFile.Reset();
        }
    }
    core.wakerFailed = true;
    NoticeOnce("named objects", "a wait cannot sleep until the release (" + why +
                                    "); waits try again at pauses of up to " + std::to_string(kPollStepMs) + " ms");
    return false;
}

void LockObject::Take(Core& core, int holding) {
    core.held = true;
    core.unclaimed = false;
    core.holding = holding;
    core.owner = std::this_thread::get_id();
    core.count = 1;
    if (threadOwned_) TrackOwned(shared_from_this());
}

// A try first; held by another process, a timed wait sleeps until the waker
// hands it over, a thread of this process lets go, or its time-out. Under
// virtual time, which passes only when waited on, it tries again at every
// step of the clock instead, so it still ends at once.
WaitResult LockObject::Wait(uint32_t timeoutMs) {
    Core& core = Mine();
    std::unique_lock<std::mutex> lock(core.m);
    if (threadOwned_ && core.held && !core.unclaimed && core.owner == std::this_thread::get_id()) {
        ++core.count;
        return WaitResult::Signaled;
    }
    const bool infinite = timeoutMs == kInfinite;
    std::optional<uint64_t> deadline;
    bool mayTry = true;
    Backoff pauses(kPollStepMs);
    for (;;) {
        if (core.unclaimed) {
            Take(core, core.holding);
            return WaitResult::Signaled;
        }
        if (mayTry && !core.held) {
            // Free in this process: asked without waiting, under the core's
            // lock, so the waker sees the answer before it hands anything on.
            const int fd = core.TryingFile();
            const int err = Core::Lock(fd, LOCK_EX | LOCK_NB);
            if (err == 0) {
                Take(core, fd);
                return WaitResult::Signaled;
            }
            if (err != EWOULDBLOCK) {
                SetLastError(ErrorFromErrno(err));
                return WaitResult::Failed;
            }
            mayTry = false;  // another process holds it: the waker says when that ends
        }
        if (!deadline) deadline = infinite ? 0 : NowMs() + timeoutMs;
        uint64_t left = 0;
        if (!infinite) {
            const uint64_t now = NowMs();
            if (now >= *deadline) return WaitResult::Timeout;
            left = *deadline - now;
        }
        if (!infinite && VirtualTime()) {
            lock.unlock();
            SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kVirtualStepMs, left)));
            lock.lock();
            mayTry = true;
            continue;
        }
        if (!core.held && !StartWaker(core)) {
            lock.unlock();
            SleepRealMs(infinite ? pauses.Next() : std::min(RealMs(left), pauses.Next()));
            lock.lock();
            mayTry = true;
            continue;
        }
        const uint64_t seen = core.releases;
        const auto woken = [&] { return core.unclaimed || core.releases != seen || core.wakerFailed; };
        ++core.sleeping;
        core.wanted.notify_one();
        if (infinite)
            core.changed.wait(lock, woken);
        else
            core.changed.wait_for(lock, std::chrono::milliseconds(RealMs(left)), woken);
        --core.sleeping;
        if (core.releases != seen || core.wakerFailed) mayTry = true;
    }
}

bool LockObject::Release() {
    Core& core = Mine();
    std::lock_guard<std::mutex> lock(core.m);
    if (!core.held || core.unclaimed) {
        SetLastError(threadOwned_ ? kErrorNotOwner : kErrorTooManyPosts);
        return false;
    }
    if (threadOwned_) {
        if (core.owner != std::this_thread::get_id()) {
            SetLastError(kErrorNotOwner);
            return false;
        }
        if (--core.count > 0) return true;
        UntrackOwned(this);
    }
    ReleaseLocked(core);
    return true;
}

void LockObject::Abandon(std::thread::id thread) {
    Core& core = Mine();
    std::lock_guard<std::mutex> lock(core.m);
    if (core.held && !core.unclaimed && core.owner == thread) ReleaseLocked(core);
}

void LockObject::ReleaseLocked(Core& core) {
    Core::Lock(core.holding, LOCK_UN);
    core.held = false;
    core.holding = -1;
    core.owner = {};
    core.count = 0;
    ++core.releases;
    core.changed.notify_all();
}

// A forked copy of a parent's core is kept for good. This process's own lets
// go of what it holds (a forked child may share the description, whose close
// would then not let go), and goes with its waker, or is left to the waker
// still asleep in the kernel's lock.
LockObject::~LockObject() {
    Core* core = core_.load(std::memory_order_acquire);
    if (core->epoch != ProcessEpoch::Current()) {
        KeepForGood(core);
        return;
    }
    std::unique_lock<std::mutex> lock(core->m);
    if (core->held) Core::Lock(core->holding, LOCK_UN);
    core->held = false;
    core->closing = true;
    core->wanted.notify_all();
    if (core->wakerInKernel) {
        core->orphaned = true;
        core->waker.detach();
        return;
    }
    lock.unlock();
    if (core->waker.joinable()) core->waker.join();
    delete core;
}

// The in-process table: every handle of one name shares one LockObject. A
// fork waits until no thread of the parent changes it; the child of a bare
// clone, which runs no fork handler, starts a table of its own.
struct ObjectTable {
    explicit ObjectTable(uint64_t e) : epoch(e) {}
    uint64_t epoch;
    std::mutex m;
    std::map<std::string, std::weak_ptr<LockObject>> entries;
};

std::atomic<ObjectTable*> currentTable{nullptr};
ObjectTable* tableAtFork = nullptr;
uint64_t epochAtFork = 0;

void BeforeFork();
void AfterForkInParent();
void AfterForkInChild();

ObjectTable& Table() {
    static const bool handlers = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
    (void)handlers;
    const uint64_t epoch = ProcessEpoch::Current();
    ObjectTable* table = currentTable.load(std::memory_order_acquire);
    while (table == nullptr || table->epoch != epoch) {
        auto* fresh = new ObjectTable(epoch);
        if (currentTable.compare_exchange_strong(table, fresh, std::memory_order_acq_rel)) {
            if (table != nullptr) KeepForGood(table);
            return *fresh;
        }
        delete fresh;
    }
    return *table;
}

void BeforeFork() {
    ObjectTable& table = Table();
    table.m.lock();
    tableAtFork = &table;
    epochAtFork = table.epoch;
}

void AfterForkInParent() { tableAtFork->m.unlock(); }

void AfterForkInChild() {
    ObjectTable* table = tableAtFork;
    for (auto& [path, entry] : table->entries)
        if (auto object = entry.lock()) object->LeaveToParent(epochAtFork);
    table->epoch = ProcessEpoch::Current();
    table->m.unlock();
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
    auto object = std::make_shared<LockObject>(std::string(name), suffix, std::move(file), threadOwned);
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
