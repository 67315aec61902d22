// The HID device's shared record and lock: names, access rules, and two
// processes on one device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>

#include "Hidrig.h"
#include "devices/usb/Hidio.h"
#include "devices/usb/Hidnames.h"
#include "devices/usb/Oneinstance.h"
#include "devices/usb/Sharearea.h"
#include "platform/Forkedchild.h"

namespace {

// A Windows-style HID interface path used as input for the name rule.
const std::string kWindowsPath =
    "\\\\?\\hid#vid_26ce&pid_01a2#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(HidShareNames, FollowTheRuleBothProgramsUse) {
    // Every byte that is not an ASCII letter or digit becomes one '_'. For example, "/dev/hidraw3"
    // becomes "_dev_hidraw3", and the two UTF-8 bytes of 'ü' become "__".
    const std::string base = HidShareBaseName(kWindowsPath);
    EXPECT_EQ(base.substr(0, 26), "____hid_vid_26ce_pid_01a2_");
    EXPECT_EQ(base, "____hid_vid_26ce_pid_01a2_7_1a2b3c4d_0_0000__4d1e55b2_f16f_11cf_88cb_001111000030_");
    EXPECT_EQ(HidShareBaseName("/dev/hidraw3"), "_dev_hidraw3");
    EXPECT_EQ(HidShareBaseName("Gr\xc3\xbcn"), "Gr__n");  // letters beyond ASCII are no letters here

    ShareArea<CHidShare> area;
    // The memory name and the lock name are the base plus a dash and a fixed suffix, one suffix
    // each.
    area.SetName(base);
    EXPECT_EQ(area.GetName(), base + "-12d3688b-44c0-412a-85dd-5ebcfea9f503");
    EXPECT_EQ(area.GetLock().GetName(), base + "-5004780a-b256-43f3-88f5-1c1a798e40b3");
}

TEST(HidShareNames, LongPathsAreShortenedAlikeAndStayDistinct) {
    struct Case {
        size_t pathLength;
        bool shortened;
    } cases[] = {{218, false}, {219, true}, {400, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathLength);
        const std::string a = std::string(c.pathLength - 1, 'p') + "a";
        const std::string b = std::string(c.pathLength - 1, 'p') + "b";
        const std::string memoryA = HidShareObjectName(HidShareBaseName(a), kHidMemorySuffix);
        const std::string mutexA = HidShareObjectName(HidShareBaseName(a), kHidMutexSuffix);
        EXPECT_LE(memoryA.size(), 255u);
        EXPECT_LE(mutexA.size(), 255u);
        EXPECT_TRUE(memoryA.ends_with(kHidMemorySuffix));
        EXPECT_TRUE(mutexA.ends_with(kHidMutexSuffix));
        // Both names of one path share their shortened base.
        EXPECT_EQ(memoryA.substr(0, memoryA.size() - 37), mutexA.substr(0, mutexA.size() - 37));
        // Paths that differ only in their last byte must still give different names after
        // shortening.
        EXPECT_NE(memoryA, HidShareObjectName(HidShareBaseName(b), kHidMemorySuffix));
        EXPECT_EQ(memoryA.size() == 255u && memoryA.substr(0, c.pathLength) != a, c.shortened);
    }
}

class Sharearea : public testing::Test {
protected:
    testsupport::ScopedVirtualClock clock;
    ShareArea<CHidShare> area;
    // The shared record and its lock take their names from /dev/hidraw7. The clock is virtual for
    // the length of each test.
    Sharearea() { area.SetName(HidShareBaseName("/dev/hidraw7")); }
};

TEST_F(Sharearea, GetNeedsTheLock) {
    ASSERT_TRUE(area.Open());
    try {
        // Get is allowed only while the lock is held. Otherwise it throws runtime_error.
        area.Get();
        FAIL() << "Get without the lock";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "share area not locked");
    }
    // Lock returns the record, zeroed when it is created here. After Unlock, Get throws again and
    // the lock is no longer held.
    CHidShare* record = area.Lock();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(area.Get(), record);
    EXPECT_EQ(record->bytes[0], 0);
    record->bytes[2] = 0x5A;
    area.Unlock();
    EXPECT_THROW(area.Get(), std::runtime_error);
    EXPECT_FALSE(area.GetLock().IsLocked());
    // Open took the lock only inside: another handle waits for nothing.
    COneInstance2 other;
    other.SetName(HidShareBaseName("/dev/hidraw7"));
    // A second lock object with the same base can be taken at once, because Open did not keep the
    // lock.
    EXPECT_EQ(other.Lock(0), WAIT_OBJECT_0);
    other.Unlock();
}

TEST_F(Sharearea, CloseOfARecordNeverOpenedTakesNoLock) {
    // Closing a record that was never opened creates no handle. A later Lock still returns nullptr
    // and holds nothing.
    area.Close();
    EXPECT_FALSE(area.IsOpen());
    EXPECT_FALSE(area.GetLock().HasHandle());
    EXPECT_FALSE(area.GetLock().IsLocked());
    EXPECT_EQ(area.Lock(), nullptr);  // no lock, nothing held
    EXPECT_FALSE(area.GetLock().IsLocked());
}

TEST_F(Sharearea, ALockThatCannotBeCreatedIsReported) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFile(dir / "file", "x"));
    // The layer's objects would live under a regular file: nothing can be created.
    testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", dir / "file/runtime");
    COneInstance2 lock;
    lock.SetName("unusable");
    // Creation fails, so Lock(0) returns WAIT_FAILED and keeps no handle. An explicit Create
    // followed by an unbounded Wait fails the same way.
    EXPECT_EQ(lock.Lock(0), WAIT_FAILED);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(lock.HasHandle());
    lock.Create();
    EXPECT_EQ(lock.Wait(-1), WAIT_FAILED);

    ShareArea<CHidShare> unusable;
    unusable.SetName("unusable");
    // The record cannot be opened either, and Lock leaves no hold behind.
    EXPECT_FALSE(unusable.Open());
    EXPECT_EQ(unusable.Lock(), nullptr);
    EXPECT_FALSE(unusable.GetLock().IsLocked());
}

TEST_F(Sharearea, HoldsAreCountedAndReleasedOnce) {
    COneInstance2 lock;
    lock.SetName("counted");
    // Lock and Wait each add a hold, so two Releases are needed before IsLocked turns false.
    // CloseMutex succeeds only once.
    EXPECT_EQ(lock.Lock(0), WAIT_OBJECT_0);
    EXPECT_EQ(lock.Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(lock.IsLocked());
    lock.Release();
    EXPECT_TRUE(lock.IsLocked());
    lock.Release();
    EXPECT_FALSE(lock.IsLocked());
    lock.Release();  // nothing held: nothing to do
    EXPECT_TRUE(lock.CloseMutex());
    EXPECT_FALSE(lock.CloseMutex());
    // Held when destroyed: the destructor lets it go.
    {
        // A hold is still in place when the object goes out of scope. The destructor must release
        // it, or the Lock(0) below would time out.
        COneInstance2 held;
        held.SetName("counted");
        EXPECT_EQ(held.Lock(-1), WAIT_OBJECT_0);
    }
    EXPECT_EQ(lock.Lock(0), WAIT_OBJECT_0);
    lock.Unlock();
}

// A byte from the test to its forked child.
class Go {
public:
    // A pipe carries one byte from the parent to the forked child. If the pipe cannot be made, the
    // process aborts.
    Go() {
        if (pipe(fds_) != 0) std::abort();
    }
    ~Go() {
        close(fds_[0]);
        close(fds_[1]);
    }
    void Send() { EXPECT_EQ(write(fds_[1], "g", 1), 1); }
    void Wait() {
        char c;
        // A failed read ends the child at once with code 121.
        if (read(fds_[0], &c, 1) != 1) _exit(121);
    }

private:
    int fds_[2];
};

TEST(HidShareProcesses, TheSecondTransportSeesTheFirstOnesRecordUnzeroed) {
    HidRig rig;
    // The rig presents device 26CE:01A2 as /dev/hidraw4.
    rig.Echo(0x26CE, 0x01A2, "/dev/hidraw4");
    Go go;
    // Forked before anything is opened, so the child shares no handle with us.
    ForkedChild child([&](int tell) {
        // The child waits for the go byte, so the parent has created and filled the record first.
        // Codes 2 and 3 mark a failed open and a failed lock.
        go.Wait();
        CHidIO other;
        if (!other.Open(true, 0x26CE, 0x01A2)) return 2;
        CHidShare* record = other.GetShareArea().Lock();
        if (!record) return 3;
        const bool same = record->bytes[0] == 1 && record->bytes[1] == 2 && record->bytes[2] == 3 && record->bytes[3] == 4;
        record->bytes[0] = 9;
        other.GetShareArea().Unlock();
        // The child reports 's' only if it saw the parent's bytes 1..4, and 'd' otherwise.
        ForkedChild::Tell(tell, same ? 's' : 'd');
        return 0;
    });

    CHidIO hid;
    ASSERT_TRUE(hid.Open(true, 0x26CE, 0x01A2));
    CHidShare* record = hid.GetShareArea().Lock();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->bytes[0], 0);  // created here: zeroed
    for (uint8_t i = 0; i < 4; ++i) record->bytes[i] = static_cast<uint8_t>(i + 1);
    hid.GetShareArea().Unlock();
    go.Send();

    EXPECT_EQ(child.NextMessage(), 's');
    EXPECT_EQ(child.Join(), 0);
    record = hid.GetShareArea().Lock();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->bytes[0], 9);  // the child's write, in the same bytes
    hid.GetShareArea().Unlock();
}

TEST(HidShareProcesses, TheLockSerialisesTwoProcesses) {
    const std::string base = HidShareBaseName("/dev/hidraw5");
    Go go;
    // The child first tries the lock without waiting and must see a timeout, because the parent
    // holds it. It then waits without limit. The parent releases only after reading 't', so the
    // child's 'a' shows its blocking wait ended after that release.
    ForkedChild child([&](int tell) {
        go.Wait();
        COneInstance2 lock;
        lock.SetName(base);
        ForkedChild::Tell(tell, lock.Lock(0) == WAIT_TIMEOUT ? 't' : 'x');
        ForkedChild::Tell(tell, lock.Lock(-1) == WAIT_OBJECT_0 && lock.IsLocked() ? 'a' : 'x');
        lock.Unlock();
        return 0;
    });

    ShareArea<CHidShare> area;
    area.SetName(base);
    ASSERT_TRUE(area.Open());
    ASSERT_NE(area.Lock(), nullptr);
    go.Send();
    EXPECT_EQ(child.NextMessage(), 't');
    area.Unlock();
    EXPECT_EQ(child.NextMessage(), 'a');
    EXPECT_EQ(child.Join(), 0);
}

TEST(HidShareProcesses, AHolderKilledWhileHoldingDoesNotBlockTheOther) {
    const std::string base = HidShareBaseName("/dev/hidraw6");
    Go go;
    // The child takes the record's lock, reports 'h' and then blocks forever, so it is still
    // holding the lock when it is killed.
    ForkedChild child([&](int tell) {
        ShareArea<CHidShare> area;
        area.SetName(base);
        if (!area.Open() || !area.Lock()) return 2;
        ForkedChild::Tell(tell, 'h');
        go.Wait();  // never comes: killed while holding
        return 0;
    });
    ASSERT_EQ(child.NextMessage(), 'h');

    COneInstance2 lock;
    lock.SetName(base);
    // The lock times out while the child holds it, and a failed attempt keeps no handle.
    EXPECT_EQ(lock.Lock(0), WAIT_TIMEOUT);
    EXPECT_FALSE(lock.HasHandle());  // nothing held: the handle went again
    child.Kill();
    // Once the holder is dead, an unbounded wait obtains the lock.
    EXPECT_EQ(lock.Lock(-1), WAIT_OBJECT_0);
    EXPECT_TRUE(lock.IsLocked());
    lock.Unlock();

    // The record opens again for the next user.
    ShareArea<CHidShare> area;
    area.SetName(base);
    EXPECT_TRUE(area.Open());
    EXPECT_NE(area.Lock(), nullptr);
    area.Unlock();
}

}  // namespace
