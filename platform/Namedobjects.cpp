#include "platform/Namedobjects.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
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
constexpr uint32_t kErrorInvalidHandle = 6;

// File names stay well below NAME_MAX so every suffix still fits.
constexpr size_t kMaxFileName = 120;
// Longest pause between two attempts of a timed wait.
constexpr uint32_t kMaxPollMs = 10;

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

// Lock files of machine-wide objects must be usable by every user: their lock
// word is shared by every process. Everything else stays private to its owner.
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
// 1, and one on its own byte at kProcessBytes + its pid, which tells whether
// the process that holds the lock word is still alive. Byte 0 is an exclusive
// guard held while a process opens the object, so that the "already existed"
// answer and first-time set-up are atomic.
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr off_t kProcessBytes = 2;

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

// Whether another open file description holds a lock on `byte`; a failed
// query counts as present, so a live holder is never taken for dead.
bool OthersLock(int fd, off_t byte) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

bool OthersPresent(int fd) { return OthersLock(fd, kPresenceByte); }

off_t ProcessByte(uint32_t pid) { return kProcessBytes + static_cast<off_t>(pid); }

class CreationGuard {
public:
    explicit CreationGuard(int fd) : fd_(fd) { LockByte(fd_, F_WRLCK, kGuardByte, true); }
    ~CreationGuard() { LockByte(fd_, F_UNLCK, kGuardByte, false); }
    CreationGuard(const CreationGuard&) = delete;
    CreationGuard& operator=(const CreationGuard&) = delete;

private:
    int fd_;
};

// A machine-wide object's file can be written by every user, so another user
// could truncate it under the mapping, and touching the word would then raise
// SIGBUS. The pages of the mapped words are known here: a fault on one of them
// puts a private zero page in its place and marks that word damaged, so the
// process goes on (the object fails its waits from then on) instead of dying.
// Faults anywhere else go to the handler that was there before.
class WordPages {
public:
    static constexpr size_t kSlots = 64;

    // A slot for the word at `page`; kSlots when none is free (unguarded).
    static size_t Add(void* page) {
        InstallOnce();
        for (size_t i = 0; i < kSlots; ++i) {
            uintptr_t free = 0;
            if (pages_[i].compare_exchange_strong(free, reinterpret_cast<uintptr_t>(page))) {
                damaged_[i].store(false);
                return i;
            }
        }
        return kSlots;
    }
    static void Remove(size_t slot) {
        if (slot < kSlots) pages_[slot].store(0);
    }
    static bool Damaged(size_t slot) { return slot < kSlots && damaged_[slot].load(); }

private:
    static void InstallOnce() {
        static std::once_flag once;
        std::call_once(once, [] {
            struct sigaction action{};
            action.sa_sigaction = OnFault;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(SIGBUS, &action, &previous_);
        });
    }

    static void OnFault(int signal, siginfo_t* info, void* context) {
        const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~static_cast<uintptr_t>(PageSize() - 1);
        for (size_t i = 0; i < kSlots; ++i) {
            if (page == 0 || pages_[i].load() != page) continue;
            damaged_[i].store(true);
            // mmap is async-signal-safe; the faulting access then runs on the private page.
            if (mmap(reinterpret_cast<void*>(page), PageSize(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
                return;
        }
        if (previous_.sa_flags & SA_SIGINFO) {
            previous_.sa_sigaction(signal, info, context);
        } else if (previous_.sa_handler != SIG_DFL && previous_.sa_handler != SIG_IGN) {
            previous_.sa_handler(signal);
        } else {
            // The fault comes back at once and ends the process as it would have.
            RestoreDefault(signal);
        }
    }

    static void RestoreDefault(int signal) {
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }

    static size_t PageSize() {
        static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return size;
    }

    static inline std::atomic<uintptr_t> pages_[kSlots]{};
    static inline std::atomic<bool> damaged_[kSlots]{};
    static inline struct sigaction previous_{};
};

// The machine-wide part of a mutex or semaphore: a 32-bit word at the start of
// its file, mapped shared by every process that has it open. 0 is free;
// otherwise it is the holder's pid, plus kWaiters once a process sleeps on it.
// Taking and giving it back uncontended cost one atomic operation each and no
// system call; the futex is a shared one, so it works across processes. A
// holder that dies leaves its pid behind: its process byte in the presence
// file is then unlocked, and a waiter takes the word over.
class LockWord {
public:
    static constexpr uint32_t kWaiters = 0x80000000u;

    LockWord() = default;
    ~LockWord() {
        if (word_ == nullptr) return;
        WordPages::Remove(slot_);
        munmap(word_, sizeof(uint32_t));
    }
    LockWord(const LockWord&) = delete;
    LockWord& operator=(const LockWord&) = delete;

    // Maps the word of `file`; called under the creation guard. A word that
    // carries this very pid while no other process holds this pid's byte was
    // left by an earlier process that had the same pid: it is freed.
    bool Open(int file, int presence, uint32_t pid) {
        struct stat st{};
        if (fstat(file, &st) != 0) return false;
        if (st.st_size < static_cast<off_t>(sizeof(uint32_t)) && ftruncate(file, sizeof(uint32_t)) != 0) return false;
        void* data = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (data == MAP_FAILED) return false;
        word_ = static_cast<uint32_t*>(data);
        slot_ = WordPages::Add(data);
        presence_ = presence;
        pid_ = pid;
        uint32_t seen = Ref().load();
        if ((seen & ~kWaiters) == pid_ && !OthersLock(presence_, ProcessByte(pid_)) &&
            Ref().compare_exchange_strong(seen, 0) && (seen & kWaiters))
            Wake();
        return true;
    }

    // The file was cut under the mapping: the word no longer reaches other processes.
    bool Damaged() const { return WordPages::Damaged(slot_); }

    // One attempt: takes the word when it is free or its holder is gone.
    bool TryTake() {
        uint32_t seen = 0;
        if (Damaged()) return false;
        if (Ref().compare_exchange_strong(seen, pid_, std::memory_order_acquire)) return !Damaged();
        return HolderGone(seen) &&
               Ref().compare_exchange_strong(seen, pid_ | (seen & kWaiters), std::memory_order_acquire) &&
               !Damaged();
    }

    // Takes the word, however long that lasts; false once it is damaged.
    // Sleeps in slices, so a holder that dies is noticed within one.
    bool Take() {
        for (;;) {
            uint32_t seen = 0;
            if (Damaged()) return false;
            if (Ref().compare_exchange_strong(seen, pid_, std::memory_order_acquire)) return !Damaged();
            if (HolderGone(seen)) {
                if (Ref().compare_exchange_strong(seen, pid_ | (seen & kWaiters), std::memory_order_acquire))
                    return !Damaged();
                continue;
            }
            if (!(seen & kWaiters)) {
                if (!Ref().compare_exchange_strong(seen, seen | kWaiters)) continue;
                seen |= kWaiters;
            }
            timespec slice{0, kSliceNs};
            syscall(SYS_futex, word_, FUTEX_WAIT, seen, &slice, nullptr, 0);
        }
    }

    void Give() {
        if (Ref().exchange(0, std::memory_order_release) & kWaiters) Wake();
    }

private:
    // How long an endless wait sleeps before it looks at the holder again.
    static constexpr long kSliceNs = 50'000'000;

    std::atomic_ref<uint32_t> Ref() const { return std::atomic_ref<uint32_t>(*word_); }

    bool HolderGone(uint32_t seen) const {
        const uint32_t holder = seen & ~kWaiters;
        return holder != 0 && !OthersLock(presence_, ProcessByte(holder));
    }

    void Wake() { syscall(SYS_futex, word_, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

    uint32_t* word_ = nullptr;
    size_t slot_ = WordPages::kSlots;
    int presence_ = -1;
    uint32_t pid_ = 0;
};

// One per name and kind in a process, shared by every handle of that name.
// Held means: this process holds the lock word. A mutex is also owned by one
// thread (recursively); a semaphore is held by the process.
class LockObject : public std::enable_shared_from_this<LockObject> {
public:
    LockObject(UniqueFd lock, UniqueFd presence, bool threadOwned)
        : lock_(std::move(lock)), presence_(std::move(presence)), threadOwned_(threadOwned) {}
    // Closing the last handle gives the word back, as a process's end does.
    ~LockObject() {
        if (held_) word_.Give();
    }

    // Maps the lock word and marks this process present; under the creation guard.
    bool Open() {
        const auto pid = static_cast<uint32_t>(getpid());
        return word_.Open(lock_.Get(), presence_.Get(), pid) &&
               LockByte(presence_.Get(), F_RDLCK, ProcessByte(pid), false) &&
               LockByte(presence_.Get(), F_RDLCK, kPresenceByte, false);
    }

    WaitResult Wait(uint32_t timeoutMs);
    bool Release();
    // The owning thread ended while holding the mutex: it is released, as an
    // abandoned mutex is on Windows.
    void Abandon(std::thread::id thread);

private:
    void ReleaseLocked();

    UniqueFd lock_;
    UniqueFd presence_;
    LockWord word_;
    const bool threadOwned_;

    std::mutex m_;
    std::condition_variable changed_;
    bool held_ = false;
    bool acquiring_ = false;  // one thread is taking the word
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
    uint32_t pause = 1;

    std::unique_lock<std::mutex> lock(m_);
    if (threadOwned_ && held_ && owner_ == me) {
        ++count_;
        return WaitResult::Signaled;
    }
    for (;;) {
        if (!held_ && !acquiring_) {
            // Free in this process: try the other processes. Only an endless
            // wait sleeps on the word; a timed one polls on the process clock.
            bool taken = word_.TryTake();
            if (!taken && infinite) {
                acquiring_ = true;
                lock.unlock();
                taken = word_.Take();
                lock.lock();
                acquiring_ = false;
            }
            if (word_.Damaged()) {
                changed_.notify_all();
                SetLastError(kErrorInvalidHandle);
                return WaitResult::Failed;
            }
            if (taken) {
                held_ = true;
                owner_ = me;
                count_ = 1;
                if (threadOwned_) TrackOwned(shared_from_this());
                return WaitResult::Signaled;
            }
        }
        if (infinite) {
            changed_.wait(lock);
            continue;
        }
        const uint64_t now = NowMs();
        if (now >= deadline) return WaitResult::Timeout;
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(pause, deadline - now));
        pause = std::min(pause * 2, kMaxPollMs);
        lock.unlock();
        SleepMs(step);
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
    word_.Give();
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
std::string ObjectPath(std::string_view windowsName, std::string_view suffix) {
    const std::string dir = ObjectDir(IsGlobalName(windowsName));
    return dir.empty() ? dir : dir + "/" + ObjectFileName(windowsName) + std::string(suffix);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool initialOwner, bool* alreadyExisted) {
    auto object = OpenLockObject(name, ".mutex", true, initialOwner, alreadyExisted);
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
