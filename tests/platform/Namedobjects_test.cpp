#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Flockseam.h"
#include "Forkedchild.h"
#include "platform/Lasterror.h"
#include "platform/Machinefolder.h"
#include "platform/Namedobjects.h"
#include "platform/Notice.h"
#include "platform/Paths.h"
#include "support/Otheruser.h"
#include "support/Planted.h"
#include "support/Testsupport.h"

using platform::kInfinite;
using platform::NamedMutex;
using platform::NamedSemaphore;
using platform::SharedMemory;
using platform::WaitResult;

namespace {

bool OnlySafeChars(const std::string& name) {
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// State, runtime and machine-wide object folders in a fresh temp folder; the
// machine's folder made as the programs make it.
class ObjectDirs {
public:
    ObjectDirs() : objects_("TALV_OBJECT_DIR", dir_ / "global") { mkdir((dir_ / "global").c_str(), 0755); }

private:
    testsupport::ScopedStateDirs dirs_;
    testsupport::TempDir dir_;
    testsupport::ScopedEnv objects_;
};

// Runs `body` on a thread of its own and gives back its result.
template <class Body>
auto OnOtherThread(Body body) {
    decltype(body()) result{};
    std::thread thread([&] { result = body(); });
    thread.join();
    return result;
}

// A bound in real time on waiting for a child's answer, so a wait that never
// ends fails the test instead of hanging it; no answer is expected to take
// anywhere near as long.
constexpr int kHangGuardMs = 10000;

// Whether an endless waiter (WaitsEndlessly) gets the object and ends well;
// one that is still waiting after the guard is ended.
bool GetsThrough(ForkedChild& waiter) {
    if (waiter.NextMessage(kHangGuardMs) == 'G') return waiter.Join() == 0;
    waiter.Kill();
    return false;
}

// Puts `word` at the start of an object's file, as anyone who may write it can.
bool PutWord(int fd, uint32_t word) { return pwrite(fd, &word, sizeof word, 0) == sizeof word; }

bool PutWordInFile(const std::string& path, uint32_t word) {
    std::string content(sizeof word, '\0');
    std::memcpy(content.data(), &word, sizeof word);
    return testsupport::WriteFile(path, content);
}

// A child process that takes `name` and holds it until it is killed; it says
// 'H' once it holds it.
template <typename Object>
std::function<int(int)> HoldsUntilKilled(const char* name) {
    return [name](int tell) -> int {
        auto object = Object::Create(name);
        if (!object || object->Wait(0) != WaitResult::Signaled) return 1;
        ForkedChild::Tell(tell, 'H');
        for (;;) pause();
    };
}

// A child process that only keeps `name` open; it says 'O' once it has.
template <typename Object>
std::function<int(int)> KeepsItOpen(const char* name) {
    return [name](int tell) -> int {
        auto object = Object::Create(name);
        if (!object) return 1;
        ForkedChild::Tell(tell, 'O');
        for (;;) pause();
    };
}

// A child process that waits for `name` with no time-out: it says 'W' before
// the wait and 'G' once it got it, then gives it back.
template <typename Object>
std::function<int(int)> WaitsEndlessly(const char* name) {
    return [name](int tell) -> int {
        auto object = Object::Create(name);
        if (!object) return 1;
        ForkedChild::Tell(tell, 'W');
        if (object->Wait(kInfinite) != WaitResult::Signaled) return 2;
        ForkedChild::Tell(tell, 'G');
        return object->Release() ? 0 : 3;
    };
}

// Runs `body` as pid 1 of a pid namespace of its own, as a container's main
// process is; it dies with the forked child. Answers 'N' when the system
// allows no new pid namespace.
std::function<int(int)> AsPidOne(std::function<int(int)> body) {
    return [body](int tell) -> int {
        if (unshare(CLONE_NEWPID) != 0) {
            ForkedChild::Tell(tell, 'N');
            return 100;
        }
        const pid_t child = fork();
        if (child < 0) return 101;
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            _exit(getpid() == 1 ? body(tell) : 102);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
}

// What another user may do to a machine-wide object's file, which every user
// can write: `live` is the pid of a live process that has the object open.
struct Tampering {
    const char* what;
    std::function<bool(int fd, pid_t live)> act;
};

const Tampering kTamperings[] = {
    {"0 written", [](int fd, pid_t) { return PutWord(fd, 0); }},
    {"the waiters bit written", [](int fd, pid_t) { return PutWord(fd, 0x80000000u); }},
    {"a live process's pid written", [](int fd, pid_t live) { return PutWord(fd, static_cast<uint32_t>(live)); }},
    {"cut short", [](int fd, pid_t) { return ftruncate(fd, 0) == 0; }},
    {"rewritten with other content",
     [](int fd, pid_t) {
         const std::string other(4096, '\xff');
         return ftruncate(fd, 0) == 0 && pwrite(fd, other.data(), other.size(), 0) == ssize_t(other.size());
     }},
};

// Another process does `tampering` to the file through a descriptor of its own.
void TamperInAnotherProcess(const Tampering& tampering, const std::string& file, pid_t live) {
    ForkedChild writer([&](int) -> int {
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 && tampering.act(fd, live) ? 0 : 1;
    });
    ASSERT_EQ(writer.Join(), 0);
}

// A holder, a process that only has it open and an endless waiter, each a
// process of its own; another process tampers with the file while it is held
// and again once nobody holds it. Nobody gets in beside the holder, and every
// wait gets through once the holder is gone.
template <typename Object>
void TamperingNeitherAddsAHolderNorWedgesIt(const char* suffix) {
    ObjectDirs dirs;
    int round = 0;
    for (const Tampering& tampering : kTamperings) {
        SCOPED_TRACE(tampering.what);
        const std::string name = "Global\\TalvTestTampered" + std::to_string(++round);
        const std::string file = platform::ObjectPath(name, suffix);
        ForkedChild holder(HoldsUntilKilled<Object>(name.c_str()));
        ASSERT_EQ(holder.NextMessage(), 'H');
        ForkedChild bystander(KeepsItOpen<Object>(name.c_str()));
        ASSERT_EQ(bystander.NextMessage(), 'O');
        ForkedChild waiter(WaitsEndlessly<Object>(name.c_str()));
        ASSERT_EQ(waiter.NextMessage(), 'W');

        TamperInAnotherProcess(tampering, file, bystander.Pid());
        {
            testsupport::ScopedVirtualClock clock;
            auto mine = Object::Create(name.c_str());
            ASSERT_TRUE(mine);
            EXPECT_EQ(mine->Wait(3000), WaitResult::Timeout);  // the holder still holds it alone
        }
        EXPECT_FALSE(waiter.HasMessage());

        holder.Kill();
        EXPECT_TRUE(GetsThrough(waiter));

        TamperInAnotherProcess(tampering, file, bystander.Pid());
        testsupport::ScopedVirtualClock clock;
        auto mine = Object::Create(name.c_str());
        ASSERT_TRUE(mine);
        EXPECT_EQ(mine->Wait(3000), WaitResult::Signaled);
        EXPECT_TRUE(mine->Release());
    }
}

}  // namespace

TEST(ObjectFileName, TableOfNames) {
    const std::string longName(300, 'x');
    struct Case {
        std::string windows;
        std::string expected;  // the whole name, or the part before the hash
        bool hashed;
    } cases[] = {
        {"Global\\TALVIK_SMBUS_CONTROLLER", "TALVIK_SMBUS_CONTROLLER", false},
        {"Local\\TalvISP", "TalvISP", false},
        {"global\\lower", "lower", false},
        {"VantorixRGB.exe", "VantorixRGB.exe", false},
        {"_dev_hidraw3-5004780a-b256-43f3-88f5-1c1a798e40b3", "_dev_hidraw3-5004780a-b256-43f3-88f5-1c1a798e40b3",
         false},
        {"a b", "a_b", true},
        {"../../etc/passwd", "_._.._etc_passwd", true},
        {"dir/file", "dir_file", true},
        {"Session\\1\\Name", "Session_1_Name", true},
        {".hidden", "_hidden", true},
        {".", "_", true},
        {"", "_", true},
        {"Gr\xc3\xbcn*?", "Gr__n__", true},
        {"tab\there\nnewline", "tab_here_newline", true},
        {longName, std::string(103, 'x'), true},
    };
    for (const Case& c : cases) {
        const std::string name = platform::ObjectFileName(c.windows);
        SCOPED_TRACE(c.windows.substr(0, 40));
        EXPECT_EQ(name, platform::ObjectFileName(c.windows));  // the same every time
        EXPECT_TRUE(OnlySafeChars(name)) << name;
        EXPECT_NE(name.front(), '.');
        EXPECT_LE(name.size(), 120u);
        if (c.hashed) {
            ASSERT_EQ(name.size(), c.expected.size() + 17) << name;
            EXPECT_EQ(name.substr(0, c.expected.size() + 1), c.expected + "-");
        } else {
            EXPECT_EQ(name, c.expected);
        }
    }
    // Every program must agree on the hash, so it is pinned.
    EXPECT_EQ(platform::ObjectFileName("a b"), "a_b-e63f991904833892");
}

TEST(ObjectFileName, DistinctNamesGiveDistinctFiles) {
    const std::string longA = std::string(200, 'y') + "A";
    const std::string longB = std::string(200, 'y') + "B";
    const std::string names[] = {"a b", "a_b", "a/b", "A B", "abc", "ABC", "a\\b", longA, longB, "", "_"};
    std::set<std::string> files;
    for (const std::string& name : names) files.insert(platform::ObjectFileName(name));
    EXPECT_EQ(files.size(), std::size(names));
}

TEST(ObjectPath, GlobalNamesInTheMachineFolderOthersPerUser) {
    testsupport::ScopedStateDirs dirs;
    testsupport::TempDir machine;
    testsupport::ScopedEnv objects("TALV_OBJECT_DIR", machine.Path() + "/");
    EXPECT_EQ(platform::ObjectPath("Global\\TALVIK_SMBUS_CONTROLLER"),
              machine.Path() + "/TALVIK_SMBUS_CONTROLLER.lock");
    EXPECT_EQ(platform::ObjectPath("Local\\TalvISP", ".mutex"), dirs.Runtime() + "/objects/TalvISP.mutex");
    EXPECT_EQ(platform::ObjectPath("VantorixRGB.exe", ""), dirs.Runtime() + "/objects/VantorixRGB.exe");
}

TEST(NamedMutex, RecursiveForItsOwnerAndClosedToOtherThreads) {
    ObjectDirs dirs;
    testsupport::ScopedVirtualClock clock;
    auto mutex = NamedMutex::Create("TalvTestRecursive");
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex->Wait(0), WaitResult::Signaled);
    ASSERT_EQ(mutex->Wait(kInfinite), WaitResult::Signaled);

    // Another thread, through the same handle or another one of the name.
    EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(250); }), WaitResult::Timeout);
    EXPECT_EQ(OnOtherThread([&] { return NamedMutex::Create("TalvTestRecursive")->Wait(0); }), WaitResult::Timeout);
    EXPECT_FALSE(OnOtherThread([&] { return mutex->Release(); }));  // not the owner

    EXPECT_TRUE(mutex->Release());  // one of two
    EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), WaitResult::Timeout);
    EXPECT_TRUE(mutex->Release());
    EXPECT_FALSE(mutex->Release());
    EXPECT_EQ(platform::GetLastError(), 288u);

    EXPECT_EQ(OnOtherThread([&] {
                  bool ok = mutex->Wait(0) == WaitResult::Signaled;
                  return ok && mutex->Release();
              }),
              true);
}

TEST(NamedMutex, AnEndlessWaitOnAnotherThreadEndsWithTheRelease) {
    ObjectDirs dirs;
    auto mutex = NamedMutex::Create("TalvTestEndless");
    ASSERT_EQ(mutex->Wait(0), WaitResult::Signaled);
    std::promise<void> waiting;
    WaitResult result = WaitResult::Failed;
    std::thread other([&] {
        auto mine = NamedMutex::Create("TalvTestEndless");
        waiting.set_value();
        result = mine->Wait(kInfinite);
        mine->Release();
    });
    waiting.get_future().wait();
    EXPECT_TRUE(mutex->Release());
    other.join();
    EXPECT_EQ(result, WaitResult::Signaled);
}

TEST(NamedMutex, TimedWaitOnAHeldMutexRunsOnVirtualTime) {
    ObjectDirs dirs;
    testsupport::ScopedVirtualClock clock;
    auto mutex = NamedMutex::Create("TalvTestTimed");
    ASSERT_EQ(mutex->Wait(0), WaitResult::Signaled);
    const uint64_t start = platform::NowMs();
    EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(3000); }), WaitResult::Timeout);
    EXPECT_EQ(platform::NowMs() - start, 3000u);
}

TEST(NamedMutex, InitialOwnerOnlyWhenNew) {
    ObjectDirs dirs;
    bool existed = true;
    auto first = NamedMutex::Create("TalvTestInitial", true, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_EQ(OnOtherThread([&] { return first->Wait(0); }), WaitResult::Timeout);

    // A second creation on another thread opens it without taking it.
    auto ownerTest = OnOtherThread([&] {
        bool again = false;
        auto second = NamedMutex::Create("TalvTestInitial", true, &again);
        bool lastError = platform::GetLastError() == 183;
        return again && lastError && second->Wait(0) == WaitResult::Timeout;
    });
    EXPECT_TRUE(ownerTest);
    EXPECT_TRUE(first->Release());
    EXPECT_FALSE(first->Release());
}

TEST(NamedMutex, AThreadThatEndsHoldingItLetsItGo) {
    ObjectDirs dirs;
    auto mutex = NamedMutex::Create("TalvTestAbandoned");
    EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), WaitResult::Signaled);
    EXPECT_EQ(mutex->Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(mutex->Release());
}

TEST(NamedMutex, SecondProcessBlocksUntilTheHolderIsKilled) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestCrossProcess";
    ForkedChild holder(HoldsUntilKilled<NamedMutex>(name));
    ASSERT_EQ(holder.NextMessage(), 'H');
    ForkedChild waiter(WaitsEndlessly<NamedMutex>(name));
    ASSERT_EQ(waiter.NextMessage(), 'W');

    {
        testsupport::ScopedVirtualClock clock;
        bool existed = false;
        auto mine = NamedMutex::Create(name, false, &existed);
        ASSERT_TRUE(mine);
        EXPECT_TRUE(existed);
        EXPECT_EQ(mine->Wait(1000), WaitResult::Timeout);
    }
    EXPECT_FALSE(waiter.HasMessage());

    holder.Kill();
    EXPECT_EQ(waiter.NextMessage(), 'G');
    EXPECT_EQ(waiter.Join(), 0);
}

TEST(NamedMutex, AlreadyExistedWhileAnyHandleIsOpenAnywhere) {
    ObjectDirs dirs;
    const char* name = "TalvTestExists";
    ForkedChild other([&](int tell) -> int {
        bool existed = true;
        auto mutex = NamedMutex::Create(name, false, &existed);
        ForkedChild::Tell(tell, !mutex ? 'F' : existed ? 'E' : 'N');
        for (;;) pause();
    });
    ASSERT_EQ(other.NextMessage(), 'N');

    bool existed = false;
    auto first = NamedMutex::Create(name, false, &existed);
    EXPECT_TRUE(existed);
    other.Kill();
    auto second = NamedMutex::Create(name, false, &existed);
    EXPECT_TRUE(existed);  // `first` is still open here
    first.reset();
    second.reset();
    auto fresh = NamedMutex::Create(name, false, &existed);
    EXPECT_FALSE(existed);
}

TEST(NamedSemaphore, TimedWaitReturnsAfterItsTimeOutInVirtualTime) {
    ObjectDirs dirs;
    testsupport::ScopedVirtualClock clock;
    auto semaphore = NamedSemaphore::Create("Global\\TALVIK_SMBUS_CONTROLLER");
    ASSERT_TRUE(semaphore);
    ASSERT_EQ(semaphore->Wait(3000), WaitResult::Signaled);
    const uint64_t start = platform::NowMs();
    EXPECT_EQ(semaphore->Wait(3000), WaitResult::Timeout);  // count 1: not even its holder gets it twice
    EXPECT_EQ(platform::NowMs() - start, 3000u);
    EXPECT_EQ(OnOtherThread([&] { return semaphore->Wait(0); }), WaitResult::Timeout);
    EXPECT_EQ(platform::NowMs() - start, 3000u);
}

TEST(NamedSemaphore, AnyThreadReleasesItOnce) {
    ObjectDirs dirs;
    auto semaphore = NamedSemaphore::Create("TalvTestRelease");
    ASSERT_EQ(semaphore->Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(OnOtherThread([&] { return semaphore->Release(); }));
    EXPECT_FALSE(semaphore->Release());
    EXPECT_EQ(platform::GetLastError(), 298u);
    EXPECT_EQ(OnOtherThread([&] { return semaphore->Wait(0); }), WaitResult::Signaled);
    EXPECT_TRUE(semaphore->Release());
}

TEST(NamedSemaphore, HeldByAnotherProcessUntilItDies) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestSemaphore";
    ForkedChild holder(HoldsUntilKilled<NamedSemaphore>(name));
    ASSERT_EQ(holder.NextMessage(), 'H');
    auto semaphore = NamedSemaphore::Create(name);
    {
        testsupport::ScopedVirtualClock clock;
        const uint64_t start = platform::NowMs();
        EXPECT_EQ(semaphore->Wait(3000), WaitResult::Timeout);
        EXPECT_EQ(platform::NowMs() - start, 3000u);
    }
    holder.Kill();
    EXPECT_EQ(semaphore->Wait(kInfinite), WaitResult::Signaled);
    EXPECT_TRUE(semaphore->Release());
}

TEST(NamedSemaphore, AKilledHolderLetsTimedAndEndlessWaitsThrough) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestKilledHolder";
    for (const uint32_t timeoutMs : {kInfinite, 5000u}) {
        SCOPED_TRACE(timeoutMs);
        ForkedChild holder(HoldsUntilKilled<NamedSemaphore>(name));
        ASSERT_EQ(holder.NextMessage(), 'H');
        auto semaphore = NamedSemaphore::Create(name);
        ASSERT_TRUE(semaphore);
        testsupport::ScopedVirtualClock clock;
        EXPECT_EQ(semaphore->Wait(0), WaitResult::Timeout);
        holder.Kill();
        EXPECT_EQ(semaphore->Wait(timeoutMs), WaitResult::Signaled);
        EXPECT_TRUE(semaphore->Release());
        EXPECT_EQ(OnOtherThread([&] { return semaphore->Wait(0); }), WaitResult::Signaled);
        EXPECT_TRUE(semaphore->Release());
    }
}

TEST(NamedSemaphore, AnEndlessWaitAsleepWhenTheHolderIsKilledEnds) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestKilledWhileWaiting";
    ForkedChild holder(HoldsUntilKilled<NamedSemaphore>(name));
    ASSERT_EQ(holder.NextMessage(), 'H');
    ForkedChild waiter(WaitsEndlessly<NamedSemaphore>(name));
    ASSERT_EQ(waiter.NextMessage(), 'W');
    EXPECT_FALSE(waiter.HasMessage());
    holder.Kill();
    EXPECT_EQ(waiter.NextMessage(), 'G');
    EXPECT_EQ(waiter.Join(), 0);
}

TEST(NamedSemaphore, TamperingWithItsFileNeitherAddsAHolderNorWedgesIt) {
    TamperingNeitherAddsAHolderNorWedgesIt<NamedSemaphore>(".sem");
}

TEST(NamedMutex, TamperingWithItsFileNeitherAddsAHolderNorWedgesIt) {
    TamperingNeitherAddsAHolderNorWedgesIt<NamedMutex>(".mutex");
}

// Every user may write a machine-wide object's file, so one could cut it short
// while a process holds many objects: the process goes on, and every object
// still works through the handles it had open.
TEST(NamedSemaphore, FilesCutShortUnderManyHeldObjectsCrashNothingAndFailNoWait) {
    ObjectDirs dirs;
    constexpr int kObjects = 80;
    EXPECT_EXIT(
        {
            std::vector<std::unique_ptr<NamedSemaphore>> semaphores;
            for (int i = 0; i < kObjects; ++i) {
                semaphores.push_back(NamedSemaphore::Create("Global\\TalvTestCutShort" + std::to_string(i)));
                if (!semaphores.back() || semaphores.back()->Wait(0) != WaitResult::Signaled) _exit(1);
            }
            for (int i = 0; i < kObjects; ++i)
                if (truncate(platform::ObjectPath("Global\\TalvTestCutShort" + std::to_string(i), ".sem").c_str(),
                             0) != 0)
                    _exit(2);
            for (auto& semaphore : semaphores)
                if (!semaphore->Release() || semaphore->Wait(0) != WaitResult::Signaled || !semaphore->Release() ||
                    semaphore->Wait(kInfinite) != WaitResult::Signaled || !semaphore->Release())
                    _exit(3);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Nothing needs a SIGBUS handler, so none is installed to swallow one that was
// sent. The process is fresh (re-executed), so whatever the objects install
// comes after the default disposition set here.
TEST(NamedSemaphore, ASigbusSentWithKillStillEndsTheProcess) {
    ObjectDirs dirs;
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            signal(SIGBUS, SIG_DFL);
            auto semaphore = NamedSemaphore::Create("Global\\TalvTestSigbus");
            if (!semaphore || semaphore->Wait(0) != WaitResult::Signaled || !semaphore->Release()) _exit(1);
            kill(getpid(), SIGBUS);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// Containers' main processes are each pid 1 of their own pid namespace and may
// share the machine's object folder: one dying while it holds the object lets
// the others in.
TEST(NamedSemaphore, AHolderInAnotherPidNamespaceWithTheSamePidDiesAndTheWaitersGetThrough) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestPidNamespaces";
    ForkedChild holder(AsPidOne(HoldsUntilKilled<NamedSemaphore>(name)));
    const char held = holder.NextMessage();
    if (held == 'N') GTEST_SKIP() << "no new pid namespace allowed here";
    ASSERT_EQ(held, 'H');
    ForkedChild first(AsPidOne(WaitsEndlessly<NamedSemaphore>(name)));
    ASSERT_EQ(first.NextMessage(), 'W');
    ForkedChild second(AsPidOne(WaitsEndlessly<NamedSemaphore>(name)));
    ASSERT_EQ(second.NextMessage(), 'W');
    EXPECT_FALSE(first.HasMessage());
    EXPECT_FALSE(second.HasMessage());

    holder.Kill();
    EXPECT_TRUE(GetsThrough(first));
    EXPECT_TRUE(GetsThrough(second));
}

// What an earlier process left in the file holds nothing: its pid (as if it
// died holding it), and the pid of a live process that does not have the
// object open (the parent).
TEST(NamedSemaphore, APidLeftInTheFileByAnEarlierProcessHoldsNothing) {
    ObjectDirs dirs;
    const auto me = static_cast<uint32_t>(getpid());
    auto memory = SharedMemory::Create("TalvTestLeftOverGate", sizeof(uint32_t));
    ASSERT_TRUE(memory);
    auto* opened = static_cast<volatile uint32_t*>(memory->Data());
    const uint32_t leftOver[] = {me, me | 0x80000000u, static_cast<uint32_t>(getppid())};
    uint32_t round = 0;
    for (const uint32_t word : leftOver) {
        SCOPED_TRACE(word);
        ++round;
        const std::string name = "Global\\TalvTestLeftOver" + std::to_string(round);
        const std::string file = platform::ObjectPath(name, ".sem");
        ASSERT_TRUE(PutWordInFile(file, word));
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);  // as the program makes it
        // Forked before this process opens it, so it shares none of its files.
        ForkedChild other([&](int tell) -> int {
            auto semaphore = NamedSemaphore::Create(name);
            if (!semaphore) return 1;
            ForkedChild::Tell(tell, 'R');
            while (*opened != round) sched_yield();
            if (semaphore->Wait(0) != WaitResult::Signaled) return 2;
            ForkedChild::Tell(tell, 'G');
            for (;;) pause();
        });
        ASSERT_EQ(other.NextMessage(), 'R');
        auto semaphore = NamedSemaphore::Create(name);
        ASSERT_TRUE(semaphore);
        *opened = round;
        EXPECT_EQ(other.NextMessage(), 'G');
        EXPECT_EQ(semaphore->Wait(0), WaitResult::Timeout);
        other.Kill();
        EXPECT_EQ(semaphore->Wait(0), WaitResult::Signaled);
        EXPECT_TRUE(semaphore->Release());
    }
}

TEST(NamedMutex, ClosingTheLastHandleWhileHoldingItFreesItForOtherProcesses) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestClosedHolding";
    auto mutex = NamedMutex::Create(name);
    ASSERT_EQ(mutex->Wait(0), WaitResult::Signaled);
    mutex.reset();
    ForkedChild other([&](int) -> int {
        auto mine = NamedMutex::Create(name);
        return mine && mine->Wait(0) == WaitResult::Signaled && mine->Release() ? 0 : 1;
    });
    EXPECT_EQ(other.Join(), 0);
}

TEST(NamedSemaphore, TwoProcessesContendingNeverHoldItTogether) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestContended";
    constexpr uint32_t kRounds = 3000;
    struct Shared {
        uint32_t go;
        uint32_t counter;
    };
    auto memory = SharedMemory::Create("TalvTestContendedCounter", sizeof(Shared));
    ASSERT_TRUE(memory);
    auto* shared = static_cast<volatile Shared*>(memory->Data());
    // Read, give the other process a chance, write: only exclusion keeps the count.
    auto rounds = [&](NamedSemaphore& semaphore) {
        for (uint32_t i = 0; i < kRounds; ++i) {
            if (semaphore.Wait(kInfinite) != WaitResult::Signaled) return false;
            const uint32_t seen = shared->counter;
            if (i % 8 == 0) sched_yield();
            shared->counter = seen + 1;
            if (!semaphore.Release()) return false;
        }
        return true;
    };
    ForkedChild other([&](int tell) -> int {
        auto semaphore = NamedSemaphore::Create(name);
        if (!semaphore) return 1;
        ForkedChild::Tell(tell, 'R');
        while (shared->go == 0) sched_yield();
        return rounds(*semaphore) ? 0 : 2;
    });
    ASSERT_EQ(other.NextMessage(), 'R');
    auto semaphore = NamedSemaphore::Create(name);
    ASSERT_TRUE(semaphore);
    shared->go = 1;
    EXPECT_TRUE(rounds(*semaphore));
    EXPECT_EQ(other.Join(), 0);
    EXPECT_EQ(shared->counter, 2 * kRounds);
}

TEST(SharedMemory, ZeroFilledWhenNewAndSharedByEveryHandle) {
    ObjectDirs dirs;
    const char* name = "_dev_hidraw0-12d3688b-44c0-412a-85dd-5ebcfea9f503";
    // What a previous user left behind is not the new object's content.
    ASSERT_TRUE(testsupport::WriteFile(platform::ObjectPath(name, ".shm"), "left over"));

    bool existed = true;
    auto first = SharedMemory::Create(name, 4, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    ASSERT_EQ(first->Size(), 4u);
    uint32_t value = 0xFFFFFFFF;
    std::memcpy(&value, first->Data(), 4);
    EXPECT_EQ(value, 0u);

    value = 0x12345678;
    std::memcpy(first->Data(), &value, 4);
    auto second = SharedMemory::Create(name, 4, &existed);
    ASSERT_TRUE(second);
    EXPECT_TRUE(existed);
    EXPECT_EQ(std::memcmp(second->Data(), &value, 4), 0);

    ForkedChild other([&](int) -> int {
        bool there = false;
        auto memory = SharedMemory::Create(name, 4, &there);
        if (!memory || !there) return 1;
        uint32_t seen;
        std::memcpy(&seen, memory->Data(), 4);
        if (seen != 0x12345678) return 2;
        seen = 0xCAFEF00D;
        std::memcpy(memory->Data(), &seen, 4);
        return 0;
    });
    EXPECT_EQ(other.Join(), 0);
    std::memcpy(&value, first->Data(), 4);
    EXPECT_EQ(value, 0xCAFEF00Du);

    first.reset();
    second.reset();
    auto fresh = SharedMemory::Create(name, 4, &existed);
    EXPECT_FALSE(existed);
    std::memcpy(&value, fresh->Data(), 4);
    EXPECT_EQ(value, 0u);
}

// A machine-wide file someone else could cut short under the mapping is
// refused rather than mapped.
TEST(SharedMemory, AMachineWideFileAnotherUserCouldWriteIsNeverMapped) {
    ObjectDirs dirs;
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;  // needs the rights to give a file away
    } cases[] = {
        {"writable by everyone", 0666, false},
        {"writable by the group", 0620, false},
        {"another user's", 0600, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Global\\TalvTestForeignMemory" + std::to_string(++round);
        const std::string file = platform::ObjectPath(name, ".shm");
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        const bool given = c.otherOwner && fchown(fd, 65534, 65534) == 0;
        close(fd);
        if (c.otherOwner && !given) continue;  // no rights to make another user's file here
        EXPECT_FALSE(SharedMemory::Create(name, 4));
        EXPECT_EQ(platform::GetLastError(), 5u);
    }
    // This user's own file, closed to others, is used.
    const std::string name = "Global\\TalvTestOwnMemory";
    ASSERT_TRUE(testsupport::WriteFile(platform::ObjectPath(name, ".shm"), "left over"));
    ASSERT_EQ(chmod(platform::ObjectPath(name, ".shm").c_str(), 0600), 0);
    auto own = SharedMemory::Create(name, 4);
    ASSERT_TRUE(own);
    uint32_t value = 0xFFFFFFFF;
    std::memcpy(&value, own->Data(), 4);
    EXPECT_EQ(value, 0u);
}

TEST(SharedMemory, EmptySizeFails) {
    ObjectDirs dirs;
    EXPECT_FALSE(SharedMemory::Create("TalvTestEmpty", 0));
    EXPECT_EQ(platform::GetLastError(), 87u);
}

namespace {

// What the layer told the log, and under which source.
class Notices {
public:
    Notices() {
        platform::ForgetNotices();
        platform::SetNoticeSink([this](const std::string& source, const std::string& text) {
            sources.push_back(source);
            said.push_back(text);
        });
    }
    ~Notices() {
        platform::SetNoticeSink(nullptr);
        platform::ForgetNotices();
    }
    std::vector<std::string> sources;
    std::vector<std::string> said;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// The mode and owner of what is at `path`, not following a link.
struct stat StatOf(const std::string& path) {
    struct stat st{};
    lstat(path.c_str(), &st);
    return st;
}

// The machine's folder of objects at "talv" in a folder only the test's user
// can write (and everyone may pass through), as the programs need it.
class MachineParent {
public:
    MachineParent() : objects_("TALV_OBJECT_DIR", dir_ / "talv") { chmod(dir_.Path().c_str(), 0755); }
    std::string Parent() const { return dir_.Path(); }
    std::string Folder() const { return dir_ / "talv"; }
    std::string File(const char* name, const char* suffix = ".sem") const {
        return Folder() + "/" + platform::ObjectFileName(name) + suffix;
    }

private:
    testsupport::ScopedStateDirs dirs_;
    testsupport::TempDir dir_;
    testsupport::ScopedEnv objects_;
};

// The real host's folders under a folder of the test's own: /run root's (here
// the test user's) with mode 0755, /run/lock open to everyone (1777), where an
// earlier version kept the machine's objects in /run/lock/talv.
class HostRun {
public:
    HostRun() : objects_("TALV_OBJECT_DIR", std::nullopt) {
        chmod(root_.Path().c_str(), 0755);
        mkdir((root_ / "run").c_str(), 0755);
        chmod((root_ / "run").c_str(), 0755);
        mkdir((root_ / "run/lock").c_str(), 01777);
        chmod((root_ / "run/lock").c_str(), 01777);
        platform::SetMachineRootOverride(root_.Path());
    }
    ~HostRun() { platform::SetMachineRootOverride(""); }
    std::string Run() const { return root_ / "run"; }
    std::string Folder() const { return root_ / "run/talv"; }
    std::string Earlier() const { return root_ / "run/lock/talv"; }

private:
    testsupport::ScopedStateDirs dirs_;
    testsupport::TempDir root_;
    testsupport::ScopedEnv objects_;
};

// Whether none of the three kinds of machine-wide object can be had.
bool NoneCanBeHad(const std::string& name) {
    return !NamedSemaphore::Create(name) && !NamedMutex::Create(name) && !SharedMemory::Create(name, 4);
}

uint64_t MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Whether `done` came true within the hang guard.
bool Eventually(const std::function<bool()>& done) {
    for (const uint64_t end = MonotonicUs() + kHangGuardMs * 1000u; !done();) {
        if (MonotonicUs() >= end) return false;
        sched_yield();
    }
    return true;
}

std::string RemoveRemedy(const std::string& command) {
    return ": remove it (" + command + "), and the program makes it again as it must be";
}

}  // namespace

// On a real host the folder is /run/talv, in a parent only root can write:
// no other user can make it first, and what they make where an earlier
// version kept it (/run/lock/talv, open to everyone) changes nothing. A
// process without root rights gets no machine-wide object (it could not reach
// what they guard), says why once, and makes nothing anywhere else.
TEST(MachineWideObjects, OnAHostNoOtherUserCanMakeTheFolderFirst) {
    HostRun host;
    const char* name = "Global\\TalvTestOnTheHost";
    const std::string noRights = host.Folder() + " belongs to root: run this program as root (sudo)";
    // Runs as an ordinary user: 0 when they got nothing, were told so, and made nothing.
    auto ordinaryUserGetsNothing = [&] {
        Notices notices;
        if (!NoneCanBeHad(name)) return 10;
        if (platform::ObjectProblem() != noRights) return 11;
        if (notices.said != std::vector<std::string>{noRights}) return 12;
        if (Exists(host.Folder()) && StatOf(host.Folder()).st_uid != 0) return 13;
        if (Exists(platform::UnderRuntimeDir("objects") + "/" + platform::ObjectFileName(name) + ".sem")) return 14;
        return 0;
    };
    if (!testsupport::CanActAsOtherUser()) {
        EXPECT_EQ(ordinaryUserGetsNothing(), 0) << platform::ObjectProblem();
        EXPECT_FALSE(Exists(host.Folder()));
        GTEST_SKIP() << "an ordinary user gets nothing; what root's run does: " << testsupport::kCannotActAsOtherUser;
    }
    const std::string earlierFile = host.Earlier() + "/" + platform::ObjectFileName(name) + ".sem";
    EXPECT_EQ(testsupport::AsOtherUser([&] {
                  if (mkdir(host.Folder().c_str(), 01777) == 0) return 1;
                  if (mkdir(host.Earlier().c_str(), 01777) != 0 || chmod(host.Earlier().c_str(), 01777) != 0) return 2;
                  const int fd = open(earlierFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                  if (fd < 0 || fchmod(fd, 0666) != 0) return 3;
                  return ordinaryUserGetsNothing();
              }),
              0);
    auto semaphore = NamedSemaphore::Create(name);
    ASSERT_TRUE(semaphore) << platform::ObjectProblem();
    EXPECT_EQ(StatOf(host.Folder()).st_uid, 0u);
    EXPECT_EQ(StatOf(host.Folder()).st_mode & 07777, 0755u);
    EXPECT_EQ(StatOf(host.Folder() + "/" + platform::ObjectFileName(name) + ".sem").st_mode & 07777, 0600u);
    semaphore.reset();  // the other user's process is a fork of this one
    EXPECT_EQ(testsupport::AsOtherUser(ordinaryUserGetsNothing), 0);
}

// Wherever the folder is, a parent another user may write (or owns) is never
// used: they could make the folder first or swap it later, whatever its own
// mode. Nothing is had there, and the log says once which parent, why and
// where the folder may be kept.
TEST(MachineWideObjects, AFolderInAParentOthersMayWriteIsNeverUsed) {
    const char* name = "Global\\TalvTestSharedParent";
    struct Case {
        const char* what;
        bool host;             // the host's /run, else a folder given by TALV_OBJECT_DIR
        mode_t mode;           // the parent's
        bool otherUsersParent; // needs root to give it away
        bool folderMadeFirst;  // a folder of the test user's already in it
    } cases[] = {
        {"given, sticky and open to everyone", false, 01777, false, false},
        {"given, open to everyone, the folder already made", false, 0777, false, true},
        {"given, writable by the group", false, 0775, false, false},
        {"given, another user's", false, 0755, true, false},
        {"the host's, open to everyone", true, 01777, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.otherUsersParent || c.host) && !testsupport::CanActAsOtherUser()) {
            testsupport::SkipPart(c.what, c.host ? "only root's run makes the host's folder"
                                                 : testsupport::kCannotActAsOtherUser);
            continue;
        }
        std::optional<MachineParent> given;
        std::optional<HostRun> host;
        std::string parent, folder;
        if (c.host) {
            host.emplace();
            parent = host->Run();
            folder = host->Folder();
        } else {
            given.emplace();
            parent = given->Parent();
            folder = given->Folder();
        }
        ASSERT_EQ(chmod(parent.c_str(), c.mode), 0);
        if (c.otherUsersParent) {
            ASSERT_EQ(chown(parent.c_str(), testsupport::kOtherUser, testsupport::kOtherGroup), 0);
        }
        if (c.folderMadeFirst) {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        Notices notices;
        EXPECT_TRUE(NoneCanBeHad(name));
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        const std::string why =
            parent + (c.otherUsersParent ? " belongs to another user (uid 65534)"
                                         : std::string(" is writable by other users (mode ") + mode + ")") +
            ", so " + folder + " is not kept there: " +
            (c.host ? "make it root's alone (chmod go-w " + parent + ")"
                    : "set TALV_OBJECT_DIR to a folder in one only you can write");
        EXPECT_EQ(platform::ObjectProblem(), why);
        EXPECT_EQ(notices.said, std::vector<std::string>{why});  // once, however often it is asked for
        EXPECT_EQ(Exists(folder), c.folderMadeFirst);
        EXPECT_FALSE(Exists(platform::UnderRuntimeDir("objects") + "/" + platform::ObjectFileName(name) + ".sem"));
    }
}

// Only a folder of the owner's (here the test's own user) is used: a link to
// one, a plain file or another user's folder is refused, with the path, why
// and the command that removes it, said once.
TEST(MachineWideObjects, AFolderNotAsItMustBeIsRefusedAndNamed) {
    const char* name = "Global\\TalvTestWrongFolder";
    struct Case {
        const char* what;
        std::function<bool(const std::string& folder, const std::string& elsewhere)> plant;
        const char* why;
        const char* remove;
        bool needsRoot;
    } cases[] = {
        {"a link to a good folder",
         [](const std::string& folder, const std::string& elsewhere) {
             return mkdir(elsewhere.c_str(), 0755) == 0 && symlink(elsewhere.c_str(), folder.c_str()) == 0;
         },
         " is a link", "rm ", false},
        {"a plain file",
         [](const std::string& folder, const std::string&) { return testsupport::WriteFile(folder, "x"); },
         " is not a folder", "rm ", false},
        {"another user's folder",
         [](const std::string& folder, const std::string&) {
             return mkdir(folder.c_str(), 0755) == 0 &&
                    chown(folder.c_str(), testsupport::kOtherUser, testsupport::kOtherGroup) == 0;
         },
         " belongs to another user (uid 65534)", "rm -r ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            testsupport::SkipPart(c.what, "only root can give a folder away");
            continue;
        }
        MachineParent machine;
        Notices notices;
        const std::string elsewhere = machine.Folder() + ".elsewhere";
        ASSERT_TRUE(c.plant(machine.Folder(), elsewhere));
        EXPECT_TRUE(NoneCanBeHad(name));
        const std::string why = machine.Folder() + c.why + RemoveRemedy(c.remove + machine.Folder());
        EXPECT_EQ(platform::ObjectProblem(), why);
        EXPECT_EQ(notices.said, std::vector<std::string>{why});
        EXPECT_EQ(notices.sources, std::vector<std::string>{"Machine-wide objects"});
        // Nothing made through the link, nor in a folder of the process's own.
        EXPECT_FALSE(Exists(elsewhere + "/" + platform::ObjectFileName(name) + ".sem"));
        EXPECT_FALSE(Exists(platform::UnderRuntimeDir("global-objects")));
    }
}

// What stands at an object's name in a good folder must be a regular file of
// the owner's with one name that nobody else may write; anything else is
// refused, named with the command that removes it, and left as it was (a file
// of root's hard-linked there is not opened up to everyone).
TEST(MachineWideObjects, AnythingButTheOwnersOwnFileAtItsNameIsRefused) {
    int round = 0;
    for (const testsupport::Planting& c : testsupport::PlantingsAtAName()) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            testsupport::SkipPart(c.what, "only root can give a file away");
            continue;
        }
        MachineParent machine;
        ASSERT_EQ(mkdir(machine.Folder().c_str(), 0755), 0);
        const std::string elsewhere = machine.Folder() + ".target";
        ASSERT_TRUE(testsupport::MakeElsewhere(elsewhere));
        for (const auto& [suffix, create] :
             std::vector<std::pair<const char*, std::function<bool(const std::string&)>>>{
                 {".sem", [](const std::string& n) { return NamedSemaphore::Create(n) != nullptr; }},
                 {".mutex", [](const std::string& n) { return NamedMutex::Create(n) != nullptr; }}}) {
            SCOPED_TRACE(suffix);
            Notices notices;
            const std::string name = "Global\\TalvTestPlanted" + std::to_string(++round);
            const std::string at = machine.File(name.c_str(), suffix);
            ASSERT_TRUE(c.plant(at, elsewhere));
            EXPECT_FALSE(create(name));
            EXPECT_EQ(platform::ObjectProblem(), at + c.why + testsupport::RemoveRemedy(c, at));
            EXPECT_EQ(notices.said, std::vector<std::string>{platform::ObjectProblem()});
            EXPECT_TRUE(testsupport::ElsewhereUntouched(elsewhere));
        }
    }
}

// What the owner's own runs left with another mode (a folder made under a
// umask of 077, open to everyone, or closed to its owner's writes; a file
// with execute bits) is set right by the owner's run and used; a file that gave
// others more than its mode is not, since they may have it open still. Under
// a umask of 077 the folder and files are made with their modes all the same.
TEST(MachineWideObjects, TheOwnersOwnLeftoversAreSetRightWhateverTheUmask) {
    testsupport::ScopedUmask mask(077);
    struct Case {
        const char* what;
        mode_t folder;  // 0: none there yet
        mode_t file;    // 0: none there yet
        const char* why;  // the refusal of the file, empty when it is used
    } cases[] = {
        {"nothing there", 0, 0, ""},
        {"a folder made under umask 077", 0700, 0, ""},
        {"a folder open to everyone", 01777, 0, ""},
        {"a folder without the owner's write", 0555, 0, ""},
        {"a file with execute bits", 0755, 0700, ""},
        {"a file open to everyone", 0755, 0666, " is writable by other users (mode 0666)"},
        {"a file others could read", 0755, 0644, " can be opened by other users (mode 0644)"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineParent machine;
        const std::string name = "Global\\TalvTestLeftover" + std::to_string(++round);
        const std::string file = machine.File(name.c_str());
        if (c.folder != 0) {
            ASSERT_EQ(mkdir(machine.Folder().c_str(), 0700), 0);
        }
        if (c.file != 0) {
            ASSERT_TRUE(testsupport::WriteFile(file, ""));
            ASSERT_EQ(chmod(file.c_str(), c.file), 0);
        }
        if (c.folder != 0) {
            ASSERT_EQ(chmod(machine.Folder().c_str(), c.folder), 0);
        }
        auto semaphore = NamedSemaphore::Create(name);
        EXPECT_EQ(StatOf(machine.Folder()).st_mode & 07777, 0755u);
        if (*c.why != '\0') {
            EXPECT_FALSE(semaphore);
            EXPECT_EQ(platform::ObjectProblem(), file + c.why + RemoveRemedy("rm " + file));
            EXPECT_EQ(StatOf(file).st_mode & 07777, c.file);
            continue;
        }
        ASSERT_TRUE(semaphore) << platform::ObjectProblem();
        EXPECT_EQ(StatOf(file).st_mode & 07777, 0600u);
        EXPECT_EQ(semaphore->Wait(0), WaitResult::Signaled);
        EXPECT_TRUE(semaphore->Release());
    }
}

// A folder given by the variable whose parents are not there yet (a first
// talvsim or make run): the parents made for it get mode 0755 whatever the
// umask, as the folder itself does, and the parent check lets it be used.
TEST(MachineWideObjects, TheParentsMadeForAGivenFolderPassItsCheckWhateverTheUmask) {
    for (mode_t umaskNow : {mode_t{002}, mode_t{000}, mode_t{077}}) {
        SCOPED_TRACE(umaskNow);
        testsupport::ScopedStateDirs dirs;
        testsupport::TempDir top;
        const std::string parent = top / "machines/gen1/state";
        testsupport::ScopedEnv objects("TALV_OBJECT_DIR", parent + "/objects");
        testsupport::ScopedUmask mask(umaskNow);
        auto semaphore = NamedSemaphore::Create("Global\\TalvTestNewParents");
        ASSERT_TRUE(semaphore) << platform::ObjectProblem();
        EXPECT_EQ(semaphore->Wait(0), WaitResult::Signaled);
        EXPECT_TRUE(semaphore->Release());
        for (const std::string& folder : {top / "machines", top / "machines/gen1", parent, parent + "/objects"})
            EXPECT_EQ(StatOf(folder).st_mode & 07777, 0755u) << folder;
    }
}

// What an earlier version left on a host (/run/lock/talv open to everyone,
// with files anyone may write) no longer stands in the way: root's run keeps
// its objects in /run/talv, made with its mode under root's umask of 077.
TEST(MachineWideObjects, AnEarlierVersionsFolderIsNoLongerInTheWay) {
    if (geteuid() != 0) GTEST_SKIP() << "only root's run makes the host's folder";
    testsupport::ScopedUmask mask(077);
    HostRun host;
    const char* name = "Global\\TalvTestEarlier";
    ASSERT_EQ(mkdir(host.Earlier().c_str(), 01777), 0);
    ASSERT_EQ(chmod(host.Earlier().c_str(), 01777), 0);
    for (const char* suffix : {".sem", ".mutex"}) {
        const std::string left = host.Earlier() + "/" + platform::ObjectFileName(name) + suffix;
        ASSERT_TRUE(testsupport::WriteFile(left, ""));
        ASSERT_EQ(chmod(left.c_str(), 0666), 0);
    }
    auto semaphore = NamedSemaphore::Create(name);
    auto mutex = NamedMutex::Create(name);
    ASSERT_TRUE(semaphore) << platform::ObjectProblem();
    ASSERT_TRUE(mutex) << platform::ObjectProblem();
    EXPECT_EQ(StatOf(host.Folder()).st_mode & 07777, 0755u);
    EXPECT_EQ(StatOf(host.Folder() + "/" + platform::ObjectFileName(name) + ".sem").st_mode & 07777, 0600u);
}

// A folder the program makes itself is root's and closed to others, and so
// is every object file in it: another user can neither open, replace nor add
// one, so while a root process holds the object no other gets it.
TEST(MachineWideObjects, AnotherUserCanNeitherReachNorReplaceAHeldObject) {
    if (!testsupport::CanActAsOtherUser()) GTEST_SKIP() << testsupport::kCannotActAsOtherUser;
    MachineParent machine;
    const char* name = "Global\\TalvTestGuarded";
    ForkedChild holder(HoldsUntilKilled<NamedSemaphore>(name));
    ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'H');
    EXPECT_EQ(StatOf(machine.Folder()).st_mode & 07777, 0755u);
    EXPECT_EQ(StatOf(machine.File(name)).st_mode & 0777, 0600u);

    const std::string path = machine.File(name);
    EXPECT_EQ(testsupport::AsOtherUser([&] {
                  if (open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0) return 1;  // cannot even lock a byte of it
                  if (rename(path.c_str(), (path + ".aside").c_str()) == 0) return 2;
                  if (unlink(path.c_str()) == 0) return 3;
                  if (open((path + ".new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666) >= 0) return 4;
                  if (rename(machine.Folder().c_str(), (machine.Folder() + ".aside").c_str()) == 0) return 5;
                  return 0;
              }),
              0);
    testsupport::ScopedVirtualClock clock;
    auto mine = NamedSemaphore::Create(name);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->Wait(3000), WaitResult::Timeout);
}

// Another process that keeps the bytes opening a mutex locks (one that
// stopped while opening it, say) neither hangs the next open nor holds up any
// other object of that process, and the object still works.
TEST(MachineWideObjects, LockedBookkeepingBytesHangNothingAndBreakNoObject) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestBookkeeping";
    auto made = NamedMutex::Create(name);
    ASSERT_TRUE(made);
    const std::string file = platform::ObjectPath(name, ".mutex");
    made.reset();
    // Whichever of the object's files keeps its bookkeeping.
    ForkedChild keeper([&](int tell) -> int {
        int kept = 0;
        for (const std::string& path : {file, file + ".ref"}) {
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 2;
            if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0) ++kept;
        }
        if (kept == 0) return 1;
        ForkedChild::Tell(tell, 'K');
        for (;;) pause();
    });
    ASSERT_EQ(keeper.NextMessage(kHangGuardMs), 'K');

    auto locked = std::async(std::launch::async, [&] {
        auto mutex = NamedMutex::Create(name);
        const bool works = mutex && mutex->Wait(0) == WaitResult::Signaled && mutex->Release();
        return std::make_pair(works, MonotonicUs());
    });
    auto other = std::async(std::launch::async, [] {
        auto mutex = NamedMutex::Create("Global\\TalvTestBookkeepingOther");
        return std::make_pair(mutex != nullptr, MonotonicUs());
    });
    const bool otherDone = other.wait_for(std::chrono::milliseconds(kHangGuardMs)) == std::future_status::ready;
    const bool lockedDone = locked.wait_for(std::chrono::milliseconds(kHangGuardMs)) == std::future_status::ready;
    keeper.Kill();  // lets a hung open go, so the test ends either way
    ASSERT_TRUE(otherDone);
    ASSERT_TRUE(lockedDone);
    const auto [otherMade, otherAt] = other.get();
    const auto [lockedWorks, lockedAt] = locked.get();
    EXPECT_TRUE(otherMade);
    EXPECT_TRUE(lockedWorks);
    EXPECT_LT(otherAt, lockedAt);  // not held up behind the waiting open
}

namespace {

// Whether the process `holder` is alive and still holds the semaphore `name`
// (a handle of this process cannot have it either).
bool StillHolds(ForkedChild& holder, const char* name) {
    auto mine = NamedSemaphore::Create(name);
    return kill(holder.Pid(), 0) == 0 && mine && mine->Wait(0) == WaitResult::Timeout;
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A block of memory the test process and its forked children share.
template <typename T>
class SharedBlock {
public:
    SharedBlock()
        : data_(static_cast<T*>(mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        if (data_ == MAP_FAILED) std::abort();
        new (data_) T{};
    }
    ~SharedBlock() { munmap(data_, sizeof(T)); }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;
    T* operator->() { return data_; }
    T& operator*() { return *data_; }
    T* Get() { return data_; }

private:
    T* data_;
};

// A holder that lets go when the test says so, through the library or as any
// process (an earlier version of the programs, another tool) does: a bare
// flock on the object's file and LOCK_UN.
struct ReleaseOnCue {
    std::atomic<int> release;
    std::atomic<int> released;
};

std::function<int(int)> HoldsUntilCue(const char* name, ReleaseOnCue* cue, bool bare) {
    return [=](int tell) -> int {
        auto semaphore = NamedSemaphore::Create(name);
        if (!semaphore) return 1;
        const std::string file = platform::ObjectPath(name, ".sem");
        const int fd = bare ? open(file.c_str(), O_RDWR | O_CLOEXEC) : -1;
        const bool holds = bare ? fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 : semaphore->Wait(0) == WaitResult::Signaled;
        if (!holds) return 2;
        ForkedChild::Tell(tell, 'H');
        while (cue->release == 0) sched_yield();
        cue->released = 1;
        if (bare ? flock(fd, LOCK_UN) != 0 : !semaphore->Release()) return 3;
        ForkedChild::Tell(tell, 'R');
        for (;;) pause();
    };
}

// Opens and closes the object's file and handles of it until told to stop,
// as other programs do while it is held.
std::function<int(int)> OpensAndCloses(const char* name, std::atomic<int>* stop, std::atomic<int>* rounds) {
    return [=](int) -> int {
        const std::string file = platform::ObjectPath(name, ".sem");
        while (*stop == 0) {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) close(fd);
            NamedSemaphore::Create(name).reset();
            ++*rounds;
            const timespec pause{0, 2 * 1000000L};
            nanosleep(&pause, nullptr);
        }
        return 0;
    };
}

}  // namespace

// A waiter sleeps while another process holds the object and gets in at its
// release, by the library or by a bare flock: it wakes for that release, not
// for the hundreds of opens and closes of the object's file by others
// meanwhile, nor at pauses of its own.
TEST(NamedSemaphore, AWaiterWakesForTheReleaseAndNothingElse) {
    ObjectDirs dirs;
    struct Shared {
        ReleaseOnCue cue;
        std::atomic<int> stop;
        std::atomic<int> rounds;
    };
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare ? "a bare flock's release" : "the library's release");
        const char* name = bare ? "Global\\TalvTestWakesBare" : "Global\\TalvTestWakes";
        SharedBlock<Shared> shared;
        ForkedChild holder(HoldsUntilCue(name, &shared->cue, bare));
        ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'H');
        auto semaphore = NamedSemaphore::Create(name);
        ASSERT_TRUE(semaphore);
        ForkedChild others(OpensAndCloses(name, &shared->stop, &shared->rounds));
        auto waiter = std::async(std::launch::async, [&] {
            const long before = VoluntarySwitches();
            const WaitResult result = semaphore->Wait(kHangGuardMs);
            return std::make_tuple(result, VoluntarySwitches() - before, shared->cue.released.load());
        });
        // The others' opens and closes, while the waiter sleeps.
        EXPECT_TRUE(Eventually([&] { return shared->rounds >= 200; }));
        shared->stop = 1;
        EXPECT_EQ(others.Join(), 0);
        shared->cue.release = 1;
        ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(2 * kHangGuardMs)), std::future_status::ready);
        const auto [result, switches, released] = waiter.get();
        EXPECT_EQ(result, WaitResult::Signaled) << "not woken by the release";
        EXPECT_EQ(released, 1) << "got in before the holder let go";
        EXPECT_LE(switches, 4) << "the waiter's wake-ups over " << shared->rounds << " opens and closes";
        EXPECT_EQ(holder.NextMessage(kHangGuardMs), 'R');
        EXPECT_TRUE(semaphore->Release());
    }
}

// Taking a free semaphore or mutex and giving it back make the kernel lock's
// two calls and nothing else: a process that may make only flock (and
// write, to report) takes and gives each a thousand times and lives.
TEST(NamedObjects, TakingAFreeObjectAndGivingItBackAreTheKernelLocksTwoCallsAlone) {
    ObjectDirs dirs;
    ForkedChild child([](int tell) -> int {
        auto semaphore = NamedSemaphore::Create("Global\\TalvTestTwoCalls");
        auto mutex = NamedMutex::Create("Global\\TalvTestTwoCallsMutex");
        if (!semaphore || !mutex) return 1;
        auto round = [&] {
            return semaphore->Wait(3000) == WaitResult::Signaled && semaphore->Release() &&
                   mutex->Wait(3000) == WaitResult::Signaled && mutex->Release();
        };
        if (!round()) return 2;  // what a first use sets up is done
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return 3;
        int done = 0;
        while (done < 1000 && round()) ++done;
        ForkedChild::Tell(tell, done == 1000 ? 'D' : 'F');
        // The bare call: the C library's _exit is a no-return call, before
        // which the address sanitizer makes calls of its own.
        syscall(SYS_exit_group, 0);
        return 0;
    });
    const char said = child.NextMessage(kHangGuardMs);
    if (said != 'D') child.Kill();
    EXPECT_EQ(said, 'D') << "F: a take or give failed; nothing: killed (by SIGSYS for a call other than flock)";
    EXPECT_EQ(child.Join(), 0);
}

// A timed wait ends at its time-out, asleep, whatever the process does with
// SIGRTMIN+5, before or after its first wait, or inherited from whoever
// started it; the holder still holds the object when the wait ends.
TEST(NamedSemaphore, ATimedWaitEndsAsleepWhateverTheProcessDoesWithSignals) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestDispositions";
    ForkedChild holder(HoldsUntilKilled<NamedSemaphore>(name));
    ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'H');
    testsupport::TempDir out;
    struct Disposition {
        const char* what;
        const char* when;
        const char* how;
    };
    // What a process did to SIGRTMIN+5, a signal the library once cut its
    // waits short with: `when` and `how` as tests/platform/child/Waitchild.cpp takes them.
    const Disposition dispositions[] = {
        {"a handler with SA_RESTART set after the first wait", "later", "restart"},
        {"SIG_IGN set after the first wait", "later", "ignore"},
        {"SIG_IGN inherited across exec", "inherited", "ignore"},
        {"a handler of its own set before the first wait", "first", "handler"},
        {"a handler with SA_RESTART set before the first wait", "first", "restart"},
    };
    for (const Disposition& disposition : dispositions) {
        SCOPED_TRACE(disposition.what);
        const std::string result = out / "result";
        ForkedChild waiter([&](int) -> int {
            if (std::string(disposition.when) == "inherited") signal(SIGRTMIN + 5, SIG_IGN);
            execl(TALV_TEST_WAIT_CHILD, TALV_TEST_WAIT_CHILD, name, "1000", disposition.when, disposition.how,
                  result.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        waiter.NextMessage(kHangGuardMs);  // none is sent: returns when the program ends, or at the guard
        waiter.Kill();
        if (waiter.Join() != 0) {
            ADD_FAILURE() << "the wait did not end";
            continue;
        }
        const std::string said = testsupport::ReadFile(result);
        char ended[16] = {};
        long switches = -1;
        ASSERT_EQ(std::sscanf(said.c_str(), "%15s %ld", ended, &switches), 2) << said;
        EXPECT_STREQ(ended, "Timeout");
        EXPECT_LT(switches, 10) << "voluntary context switches during a wait of 1 s";
        EXPECT_TRUE(StillHolds(holder, name));
    }
}

// A process forked while a thread of its parent waits for the object, or
// holds it, takes none of that along: it waits as any other process, and gets
// the object once it is free; forked by the C library or the bare system call.
TEST(NamedSemaphore, AChildForkedWhileItsParentWaitsOrHoldsGetsItOnceItIsFree) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestForkedWhileWaiting";
    struct Gate {
        std::atomic<int> go;
    };
    for (const auto how : {ForkedChild::How::Library, ForkedChild::How::BareClone}) {
        for (const bool parentWaits : {true, false}) {
            SCOPED_TRACE(std::string(parentWaits ? "waiting" : "holding") +
                         (how == ForkedChild::How::Library ? ", library fork" : ", bare clone"));
            std::unique_ptr<ForkedChild> holder;
            if (parentWaits) {
                holder = std::make_unique<ForkedChild>(HoldsUntilKilled<NamedSemaphore>(name));
                ASSERT_EQ(holder->NextMessage(kHangGuardMs), 'H');
            }
            auto semaphore = NamedSemaphore::Create(name);
            ASSERT_TRUE(semaphore);
            std::future<WaitResult> parentWait;
            std::promise<void> asleep;
            auto inKernel = asleep.get_future();
            flockseam::Once seam(flockseam::Moment::BeforeBlockingLock, [&] { asleep.set_value(); });
            if (parentWaits) {
                parentWait = std::async(std::launch::async, [&] { return semaphore->Wait(60000); });
                ASSERT_EQ(inKernel.wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready);
            } else {
                ASSERT_EQ(semaphore->Wait(0), WaitResult::Signaled);
            }
            SharedBlock<Gate> gate;
            ForkedChild child(
                [&](int tell) -> int {
                    ForkedChild::Tell(tell, semaphore->Wait(200) == WaitResult::Timeout ? 'T' : 'X');
                    while (gate->go == 0) sched_yield();
                    const WaitResult result = semaphore->Wait(5000);
                    ForkedChild::Tell(tell, result == WaitResult::Signaled ? 'G' : 'N');
                    return result == WaitResult::Signaled && semaphore->Release() ? 0 : 1;
                },
                how);
            EXPECT_EQ(child.NextMessage(kHangGuardMs), 'T') << "the child got it while the parent's side had it";
            if (parentWaits) {
                holder->Kill();
                ASSERT_EQ(parentWait.wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready);
                ASSERT_EQ(parentWait.get(), WaitResult::Signaled);
            }
            EXPECT_TRUE(semaphore->Release());
            gate->go = 1;
            EXPECT_EQ(child.NextMessage(kHangGuardMs), 'G');
            EXPECT_EQ(child.Join(), 0);
        }
    }
}

namespace {

// What a forked child and its parent, both using one semaphore, see of each
// other: while one holds it the other cannot have it, and neither can let go
// of what the other holds.
struct Exchange {
    std::atomic<int> step;
    std::atomic<int> parentGot;  // 1 got it, 2 timed out
    std::atomic<int> childGot;
};

// The child's side: takes it once the parent held it and let go, while the
// parent waits (steps 1 and 2 are the parent's).
int ChildSide(NamedSemaphore& semaphore, Exchange& exchange, int tell) {
    while (exchange.step != 1) sched_yield();
    exchange.childGot = semaphore.Wait(200) == WaitResult::Signaled ? 1 : 2;  // the parent holds it
    if (semaphore.Release()) return 10;                                        // not the child's to give
    exchange.step = 2;
    while (exchange.step != 3) sched_yield();
    if (semaphore.Wait(5000) != WaitResult::Signaled) return 11;
    ForkedChild::Tell(tell, 'G');
    while (exchange.step != 4) sched_yield();
    return semaphore.Release() ? 0 : 12;
}

// The parent's side of the same exchange.
void ParentSide(NamedSemaphore& semaphore, Exchange& exchange, ForkedChild& child) {
    ASSERT_EQ(semaphore.Wait(0), WaitResult::Signaled);
    exchange.step = 1;
    ASSERT_TRUE(Eventually([&] { return exchange.step == 2; }))
        << "the child ended with " << (child.Kill(), child.Join());
    EXPECT_EQ(exchange.childGot, 2) << "the child got what its parent held";
    EXPECT_TRUE(semaphore.Release());
    exchange.step = 3;
    ASSERT_EQ(child.NextMessage(kHangGuardMs), 'G');
    EXPECT_EQ(semaphore.Wait(200), WaitResult::Timeout) << "the parent got it beside the child";
    EXPECT_FALSE(semaphore.Release());
    exchange.step = 4;
    EXPECT_EQ(child.Join(), 0);
    EXPECT_EQ(semaphore.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(semaphore.Release());
}

}  // namespace

// A forked child that first closes every descriptor it has (close_range) and
// opens files of its own, which take its parent's old numbers: its waits
// close none of its files, and it and its parent never hold the object
// together; forked by the C library or the bare system call.
TEST(NamedSemaphore, AChildThatClosesItsDescriptorsAndOpensItsOwnKeepsThemAndHoldsAlone) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestCloseRange";
    for (const auto how : {ForkedChild::How::Library, ForkedChild::How::BareClone}) {
        SCOPED_TRACE(how == ForkedChild::How::Library ? "library fork" : "bare clone");
        auto semaphore = NamedSemaphore::Create(name);
        ASSERT_TRUE(semaphore);
        ASSERT_EQ(semaphore->Wait(0), WaitResult::Signaled);  // a waker or anything else a use sets up is there
        ASSERT_TRUE(semaphore->Release());
        testsupport::TempDir files;
        SharedBlock<Exchange> exchange;
        ForkedChild child(
            [&](int tell) -> int {
                constexpr int kTell = 900;
                if (dup2(tell, kTell) != kTell) return 20;
                if (syscall(SYS_close_range, 3u, kTell - 1u, 0u) != 0 || syscall(SYS_close_range, kTell + 1u, ~0u, 0u) != 0)
                    return 21;
                std::vector<std::pair<int, ino_t>> own;
                for (int i = 0; i < 8; ++i) {
                    const std::string path = files / ("own" + std::to_string(i));
                    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                    struct stat st{};
                    if (fd < 0 || fstat(fd, &st) != 0) return 22;
                    own.emplace_back(fd, st.st_ino);
                }
                const int result = ChildSide(*semaphore, *exchange, kTell);
                for (const auto& [fd, inode] : own) {
                    struct stat st{};
                    if (fstat(fd, &st) != 0 || st.st_ino != inode) return 23;  // closed or replaced by a wait
                }
                return result;
            },
            how);
        ParentSide(*semaphore, *exchange, child);
    }
}

// A child forked into a pid namespace of its own by a process that is pid 1
// of its own, as containers nest: the child is pid 1 too, and still neither
// shares its parent's lock nor lets go of it.
TEST(NamedSemaphore, AChildWithItsParentsPidInANestedNamespaceHoldsAlone) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestNestedPidOne";
    for (const auto how : {ForkedChild::How::Library, ForkedChild::How::BareClone}) {
        SCOPED_TRACE(how == ForkedChild::How::Library ? "library fork" : "bare clone");
        ForkedChild outer(AsPidOne([name, how](int tell) -> int {
            auto semaphore = NamedSemaphore::Create(name);
            if (!semaphore) return 1;
            SharedBlock<Exchange> exchange;
            if (unshare(CLONE_NEWPID) != 0) {
                ForkedChild::Tell(tell, 'N');
                return 100;
            }
            ForkedChild inner(
                [&](int innerTell) -> int {
                    if (getpid() != 1) return 30;
                    return ChildSide(*semaphore, *exchange, innerTell);
                },
                how);
            ParentSide(*semaphore, *exchange, inner);
            ForkedChild::Tell(tell, ::testing::Test::HasFailure() ? 'F' : 'P');
            return 0;
        }));
        const char outcome = outer.NextMessage(3 * kHangGuardMs);
        if (outcome != 'P' && outcome != 'F') outer.Kill();
        if (outcome == 'N') GTEST_SKIP() << "no new pid namespace allowed here";
        EXPECT_EQ(outcome, 'P') << "what the two pid-1 processes saw of each other failed (their lines above)";
        EXPECT_EQ(outer.Join(), 0);
    }
}

// A fork while another thread of the parent is inside the library, holding
// its table of objects: a child forked by the C library gets the table as it
// was once that thread was done, and one forked by the bare system call a
// table of its own; either makes and uses objects at once, never waiting for
// a thread it does not have.
TEST(NamedObjects, AChildForkedWhileAThreadOfItsParentIsInsideTheLibraryUsesItAtOnce) {
    ObjectDirs dirs;
    for (const auto how : {ForkedChild::How::Library, ForkedChild::How::BareClone}) {
        SCOPED_TRACE(how == ForkedChild::How::Library ? "library fork" : "bare clone");
        std::promise<void> inside;
        auto entered = inside.get_future();
        // A new mutex owned from the start is tried with the table held.
        flockseam::Once seam(flockseam::Moment::BeforeTry, [&] {
            inside.set_value();
            const timespec busy{0, 300 * 1000000L};
            nanosleep(&busy, nullptr);
        });
        bool madeAndHeld = false;
        std::thread maker([&] {
            auto made = NamedMutex::Create("Global\\TalvTestTableBusy", true);
            madeAndHeld = made && made->Release();
        });
        ASSERT_EQ(entered.wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready);
        ForkedChild child(
            [](int tell) -> int {
                auto other = NamedSemaphore::Create("Global\\TalvTestTableBusyOther");
                const bool used = other && other->Wait(1000) == WaitResult::Signaled && other->Release();
                if (used) ForkedChild::Tell(tell, 'U');
                // The maker thread is not in this copy: the race detector's
                // exit would report it as never joined and change the code.
                syscall(SYS_exit_group, used ? 0 : 1);
                return 1;
            },
            how);
        const char said = child.NextMessage(kHangGuardMs);
        if (said != 'U') child.Kill();
        maker.join();
        EXPECT_EQ(said, 'U') << "the child waits for a thread it does not have";
        EXPECT_EQ(child.Join(), 0);
        EXPECT_TRUE(madeAndHeld);
    }
}

// The moment between a try that found the object held and the sleep after
// it: a time-out that passes there still ends the wait, and a release that
// lands there lets the waiter in without its time-out.
TEST(NamedSemaphore, ATimeOutOrAReleaseBetweenTheTryAndTheSleepIsNotMissed) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestBetweenTryAndSleep";
    {
        SCOPED_TRACE("the time-out passes");
        ForkedChild holder(HoldsUntilKilled<NamedSemaphore>(name));
        ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'H');
        auto semaphore = NamedSemaphore::Create(name);
        ASSERT_TRUE(semaphore);
        flockseam::Once seam(flockseam::Moment::TryFoundHeld, [] {
            const timespec pastTheTimeOut{0, 200 * 1000000L};
            nanosleep(&pastTheTimeOut, nullptr);
        });
        auto wait = std::async(std::launch::async, [&] { return semaphore->Wait(50); });
        const bool ended = wait.wait_for(std::chrono::milliseconds(kHangGuardMs)) == std::future_status::ready;
        const bool held = StillHolds(holder, name);
        holder.Kill();  // lets a wait that never ends go, so the test ends either way
        ASSERT_TRUE(ended) << "the wait did not end";
        EXPECT_TRUE(seam.Reached());
        EXPECT_EQ(wait.get(), WaitResult::Timeout);
        EXPECT_TRUE(held);
    }
    {
        SCOPED_TRACE("the holder lets go");
        SharedBlock<ReleaseOnCue> cue;
        ForkedChild holder(HoldsUntilCue(name, cue.Get(), false));
        ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'H');
        auto semaphore = NamedSemaphore::Create(name);
        ASSERT_TRUE(semaphore);
        bool letGo = false;
        flockseam::Once seam(flockseam::Moment::TryFoundHeld, [&] {
            cue->release = 1;
            letGo = holder.NextMessage(kHangGuardMs) == 'R';
        });
        auto wait = std::async(std::launch::async, [&] { return semaphore->Wait(60000); });
        const bool ended = wait.wait_for(std::chrono::milliseconds(kHangGuardMs)) == std::future_status::ready;
        holder.Kill();
        ASSERT_TRUE(ended) << "the release was missed: the wait sleeps on";
        ASSERT_TRUE(letGo) << "the holder did not let go";
        EXPECT_EQ(wait.get(), WaitResult::Signaled);
        EXPECT_TRUE(semaphore->Release());
    }
}

namespace {

// Whether a process of its own gets the object at once (and lets it go).
bool AnotherProcessGetsIt(const char* name) {
    ForkedChild other([name](int) -> int {
        auto mine = NamedSemaphore::Create(name);
        if (!mine) return 2;
        return mine->Wait(0) == WaitResult::Signaled && mine->Release() ? 0 : 1;
    });
    return other.Join() == 0;
}

// Runs timed waits that run out until the waker sleeps in the kernel's lock
// (it may see a waiter only once that waiter is gone); false if it never does.
bool WakerAsleepInTheKernel(NamedSemaphore& semaphore) {
    flockseam::Once asleep(flockseam::Moment::BeforeBlockingLock, [] {});
    for (int i = 0; i < 100 && !asleep.Reached(); ++i)
        if (semaphore.Wait(100) != WaitResult::Timeout) return false;
    return asleep.Reached();
}

}  // namespace

// A wait that ran out leaves the waker asleep in the kernel's lock, and the
// kernel gives the object to it as soon as the holder lets go: a try of this
// process at that moment gets it, and holds it alone.
TEST(NamedSemaphore, ATryOnAnotherThreadAsTheHolderLetsGoGetsItThoughAWaitRanOutBefore) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestTryAfterRunOut";
    SharedBlock<ReleaseOnCue> cue;
    ForkedChild holder(HoldsUntilCue(name, cue.Get(), false));
    ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'H');
    auto semaphore = NamedSemaphore::Create(name);
    ASSERT_TRUE(semaphore);
    ASSERT_TRUE(WakerAsleepInTheKernel(*semaphore));
    std::promise<WaitResult> tried;
    auto result = tried.get_future();
    flockseam::Once got(flockseam::Moment::BlockingLockGot, [&] {
        tried.set_value(OnOtherThread([&] { return semaphore->Wait(0); }));
    });
    cue->release = 1;
    ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'R');
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready)
        << "the waker did not get it";
    EXPECT_EQ(result.get(), WaitResult::Signaled) << "refused while only this process's waker had it";
    EXPECT_FALSE(AnotherProcessGetsIt(name)) << "another process got it beside this one";
    EXPECT_TRUE(semaphore->Release());
    EXPECT_TRUE(AnotherProcessGetsIt(name)) << "still held once let go";
}

// The waker has the object from the kernel, a thread of this process takes
// it through the waker's description and lets go, and another process takes
// it before the waker hands it on: the waiter waits on for that process, and
// gets in after its release.
TEST(NamedSemaphore, AGrantThatAThreadLetGoIsNotHandedToAWaiter) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestGrantLetGo";
    struct Taker {
        std::atomic<int> take;
        std::atomic<int> release;
        std::atomic<int> released;
    };
    SharedBlock<ReleaseOnCue> first;
    ForkedChild holder(HoldsUntilCue(name, first.Get(), false));
    ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'H');
    SharedBlock<Taker> taker;
    ForkedChild other([&](int tell) -> int {
        auto mine = NamedSemaphore::Create(name);
        if (!mine) return 1;
        while (taker->take == 0) sched_yield();
        if (mine->Wait(0) != WaitResult::Signaled) {
            ForkedChild::Tell(tell, 'T');
            return 2;
        }
        ForkedChild::Tell(tell, 'G');
        while (taker->release == 0) sched_yield();
        taker->released = 1;
        return mine->Release() ? 0 : 3;
    });
    auto semaphore = NamedSemaphore::Create(name);
    ASSERT_TRUE(semaphore);
    std::optional<flockseam::Once> seam;
    std::promise<void> asleep;
    seam.emplace(flockseam::Moment::BeforeBlockingLock, [&] { asleep.set_value(); });
    auto waiter = std::async(std::launch::async, [&] {
        const WaitResult result = semaphore->Wait(kHangGuardMs);
        return std::make_pair(result, taker->released.load());
    });
    ASSERT_EQ(asleep.get_future().wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready);
    WaitResult tried = WaitResult::Failed;
    bool letGo = false;
    char otherGot = 0;
    std::promise<void> waiterTried, wakerAsleepAgain;
    auto waiterHasTried = waiterTried.get_future();
    auto wakerBackInTheKernel = wakerAsleepAgain.get_future();
    std::optional<flockseam::Once> next;
    seam.reset();
    seam.emplace(flockseam::Moment::BlockingLockGot, [&] {
        tried = OnOtherThread([&] { return semaphore->Wait(0); });
        // The release wakes the waiter, whose try comes after the other process's.
        next.emplace(flockseam::Moment::BeforeTry, [&] {
            taker->take = 1;
            otherGot = other.NextMessage(kHangGuardMs);
            waiterTried.set_value();
        });
        letGo = OnOtherThread([&] { return semaphore->Release(); });
        waiterHasTried.wait_for(std::chrono::milliseconds(kHangGuardMs));
        // Handing on what it no longer has would leave it out of the kernel.
        next.emplace(flockseam::Moment::BeforeBlockingLock, [&] { wakerAsleepAgain.set_value(); });
    });
    first->release = 1;
    ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'R');
    const bool wakerWaitsAgain =
        wakerBackInTheKernel.wait_for(std::chrono::milliseconds(kHangGuardMs)) == std::future_status::ready;
    EXPECT_EQ(tried, WaitResult::Signaled);
    EXPECT_TRUE(letGo);
    EXPECT_EQ(otherGot, 'G') << "the other process did not get it once let go";
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the waiter got in while the other process held it";
    EXPECT_TRUE(wakerWaitsAgain) << "the waker did not wait for the other process's release";
    taker->release = 1;
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(2 * kHangGuardMs)), std::future_status::ready);
    const auto [result, released] = waiter.get();
    EXPECT_EQ(result, WaitResult::Signaled);
    EXPECT_EQ(released, 1) << "the waiter got in while the other process held it";
    if (otherGot == 'G')
        EXPECT_EQ(other.Join(), 0);
    else
        other.Kill();  // never told to take it, or refused: it would wait on
    EXPECT_EQ(result == WaitResult::Signaled, semaphore->Release());
}

// Where no thread can sleep in the kernel's lock for the waiters (here: no
// descriptor left for its own description of the file), a timed wait says so
// once in the log and looks again in growing steps: it still ends at its
// time-out, sleeps meanwhile, and gets in once the holder lets go.
TEST(NamedSemaphore, WithoutAWakerAWaitSaysSoOnceAndStillSleeps) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestNoWaker";
    struct Seen {
        int timeouts;
        int signaled;
        int notices;
        long switches;
        char line[256];
    };
    SharedBlock<Seen> seen;
    SharedBlock<ReleaseOnCue> cue;
    ForkedChild holder(HoldsUntilCue(name, cue.Get(), false));
    ASSERT_EQ(holder.NextMessage(kHangGuardMs), 'H');
    ForkedChild waiter([&](int tell) -> int {
        Notices notices;
        auto semaphore = NamedSemaphore::Create(name);
        if (!semaphore || semaphore->Wait(0) != WaitResult::Timeout) return 1;
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 2;
        const long before = VoluntarySwitches();
        for (int i = 0; i < 2; ++i) seen->timeouts += semaphore->Wait(1000) == WaitResult::Timeout;
        seen->switches = VoluntarySwitches() - before;
        ForkedChild::Tell(tell, 'T');
        seen->signaled = semaphore->Wait(kHangGuardMs) == WaitResult::Signaled;
        seen->notices = static_cast<int>(notices.said.size());
        if (!notices.said.empty())
            std::snprintf(seen->line, sizeof seen->line, "%s: %s", notices.sources[0].c_str(),
                          notices.said[0].c_str());
        return 0;
    });
    ASSERT_EQ(waiter.NextMessage(2 * kHangGuardMs), 'T');
    cue->release = 1;
    EXPECT_EQ(waiter.Join(), 0);
    EXPECT_EQ(seen->timeouts, 2);
    EXPECT_EQ(seen->signaled, 1);
    EXPECT_EQ(seen->notices, 1);
    const std::string line = seen->line;
    EXPECT_EQ(line.rfind("named objects: a wait cannot sleep until the release (", 0), 0u) << line;
    EXPECT_TRUE(Contains(line, "); waits try again at pauses of up to 100 ms")) << line;
    EXPECT_LT(seen->switches, 60) << "voluntary context switches during two waits of 1 s";
}

// The threads of one process wait for an object another description holds
// (as another process would): one thread sleeps in the kernel's lock for
// them, hands the object over at each release, and none of them ever holds it
// beside another; the waits that run out end, the others get in one by one.
TEST(NamedObjectsThreads, ThreadsWaitingForAnotherHolderGetItOneAtATime) {
    ObjectDirs dirs;
    const char* name = "Global\\TalvTestThreadsWaiting";
    auto semaphore = NamedSemaphore::Create(name);
    ASSERT_TRUE(semaphore);
    const std::string file = platform::ObjectPath(name, ".sem");
    const int other = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::atomic<int> inside{0}, together{0}, got{0}, ranOut{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // One thread only waits briefly, while the other description holds it.
            if (t == 0) ranOut += semaphore->Wait(20) == WaitResult::Timeout;
            for (int i = 0; i < kRounds; ++i) {
                if (semaphore->Wait(kInfinite) != WaitResult::Signaled) return;
                if (inside.fetch_add(1) != 0) ++together;
                std::this_thread::yield();
                inside.fetch_sub(1);
                ++got;
                if (!semaphore->Release()) return;
                if (i % 10 == 0) {
                    // The other holder takes it back now and then, so the waits meet it again.
                    if (flock(other, LOCK_EX | LOCK_NB) == 0) {
                        std::this_thread::yield();
                        flock(other, LOCK_UN);
                    }
                }
            }
        });
    }
    const timespec held{0, 100 * 1000000L};
    nanosleep(&held, nullptr);
    ASSERT_EQ(flock(other, LOCK_UN), 0);
    for (auto& thread : threads) thread.join();
    close(other);
    EXPECT_EQ(ranOut, 1);
    EXPECT_EQ(together, 0);
    EXPECT_EQ(got, kThreads * kRounds);
}
