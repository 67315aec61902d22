// The host HID backend over a fake hidraw device: each open gives one end of
// a packet socket pair (one report per read, as hidraw), the test plays the
// device on the other end.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/Hidhost.h"
#include "platform/Lasterror.h"

namespace {

using platform::HidAccess;
using platform::HidStatus;

// A descriptor that HidReportsNumbered reads as unnumbered, per its case below: reads from such a
// device gain a leading report number 0.
const std::vector<uint8_t> kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
                                          0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0};
// A descriptor with a Report ID item, so reports pass through with the number the device sent
// first.
const std::vector<uint8_t> kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01,
                                        0x95, 0x0F, 0x81, 0x02, 0xC0};

// One fake hidraw node. A nonzero openError makes every open of it fail with that errno. far keeps
// the device end of each successful open, in open order, for Send and Receive.
struct FakeDevice {
    platform::HidDeviceInfo info;
    std::vector<uint8_t> descriptor;
    int openError = 0;
    std::vector<int> far;  // the device's end of every open
};

class FakeHidraw final : public platform::HidrawSystem {
public:
    // Holds a reference to the fixture's map, which must outlive it; order is what Enumerate
    // reports, duplicates and all.
    explicit FakeHidraw(std::map<std::string, FakeDevice>* devices, std::vector<std::string> order)
        : devices_(*devices), order_(std::move(order)) {}

    std::vector<platform::HidDeviceInfo> Enumerate() override {
        std::vector<platform::HidDeviceInfo> list;
        // at throws for a path that is not in the map; Start adds every listed path.
        for (const std::string& path : order_) list.push_back(devices_.at(path).info);
        return list;
    }
    int Open(const std::string& path, int flags) override {
        auto it = devices_.find(path);
        if (it == devices_.end()) {
            errno = ENOENT;
            return -1;
        }
        if (it->second.openError) {
            errno = it->second.openError;
            return -1;
        }
        int pair[2];
        // A sequenced-packet pair keeps message boundaries, so each read returns exactly one
        // report; the backend gets pair[0].
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        // Only the backend's end takes O_NONBLOCK; the device end stays blocking for Receive.
        if (flags & O_NONBLOCK) fcntl(pair[0], F_SETFL, O_NONBLOCK);
        it->second.far.push_back(pair[1]);
        return pair[0];
    }
    bool ReportDescriptor(int, std::vector<uint8_t>* descriptor) override {
        // Every fake device here answers with the first device's kind.
        *descriptor = devices_.begin()->second.descriptor;
        // An empty descriptor counts as a failure.
        return !descriptor->empty();
    }

private:
    std::map<std::string, FakeDevice>& devices_;
    std::vector<std::string> order_;
};

class Hidhost : public testing::Test {
protected:
    std::map<std::string, FakeDevice> devices;
    std::unique_ptr<platform::HidService> hid;

    void Start(const std::vector<uint8_t>& descriptor, std::vector<std::string> order = {"/dev/hidraw0"}) {
        // Filled in place: assigning a braced temporary trips GCC 12's -Wmaybe-uninitialized at -O3.
        for (const std::string& path : order) {
            FakeDevice& device = devices[path];
            device.info.path = path;
            device.info.vendorId = 0x26CE;
            device.info.productId = 0x01A2;
            device.descriptor = descriptor;
        }
        // The fake gets the same order, which may repeat a path, while the map holds each path
        // once.
        hid = platform::CreateHostHid(std::make_unique<FakeHidraw>(&devices, order));
    }
    ~Hidhost() override {
        // The service goes first, then the device ends, which nothing else closes.
        hid.reset();
        for (auto& [path, device] : devices)
            for (int fd : device.far) close(fd);
    }
    // The device sends `report` on the far end of open number `which`.
    void Send(const std::vector<uint8_t>& report, size_t which = 0, const std::string& path = "/dev/hidraw0") {
        // which counts the opens of that path from zero, so the second open of a device is
        // addressed as 1.
        ASSERT_EQ(write(devices[path].far.at(which), report.data(), report.size()), ssize_t(report.size()));
    }
    std::vector<uint8_t> Receive(size_t which = 0, const std::string& path = "/dev/hidraw0") {
        std::vector<uint8_t> report(4096);
        ssize_t n = read(devices[path].far.at(which), report.data(), report.size());
        // A failed or empty read gives an empty report.
        report.resize(n > 0 ? size_t(n) : 0);
        return report;
    }
};

// Counts up from first and wraps past 255: Payload(3, 0xFE) is FE FF 00.
std::vector<uint8_t> Payload(size_t size, uint8_t first) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

TEST_F(Hidhost, PutsReportNumberZeroInFrontForDevicesWithoutNumberedReports) {
    Start(kUnnumbered);
    auto handle = hid->Open("/dev/hidraw0", HidAccess::ReadWrite);
    ASSERT_TRUE(handle);
    Send(Payload(64, 1));
    // Starts with a nonzero byte so the check below shows that the backend wrote report number 0.
    uint8_t buffer[65] = {0xEE};
    size_t count = 0;
    ASSERT_EQ(handle->Read(buffer, 65, &count, 1000, nullptr), HidStatus::Ok);
    // 65 is the 64 bytes the device sent plus the report number put in front.
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer + 1, buffer + 65), Payload(64, 1));

    // Writes go out as the caller built them, report number first.
    auto request = Payload(65, 0);
    ASSERT_EQ(handle->Write(request.data(), request.size(), &count, 1000, nullptr), HidStatus::Ok);
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(Receive(), request);
}

TEST_F(Hidhost, LeavesNumberedReportsAsTheyCome) {
    Start(kNumbered);
    auto handle = hid->Open("/dev/hidraw0", HidAccess::Read);
    ASSERT_TRUE(handle);
    auto report = Payload(16, 1);  // report number 1 first
    Send(report);
    uint8_t buffer[16] = {};
    size_t count = 0;
    ASSERT_EQ(handle->Read(buffer, 16, &count, 1000, nullptr), HidStatus::Ok);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), report);

    // A longer report than the buffer is cut, as a short read buffer would.
    Send(Payload(16, 1));
    uint8_t small[8] = {};
    ASSERT_EQ(handle->Read(small, 8, &count, 1000, nullptr), HidStatus::Ok);
    // Only the first 8 of the 16 bytes are counted.
    EXPECT_EQ(count, 8u);
}

TEST_F(Hidhost, InputQueuedBeforeARequestIsDroppedOnEveryHandleOfTheDevice) {
    Start(kUnnumbered, {"/dev/hidraw0", "/dev/hidraw1"});
    auto read = hid->Open("/dev/hidraw0", HidAccess::Read);
    auto write = hid->Open("/dev/hidraw0", HidAccess::Write);
    auto otherDevice = hid->Open("/dev/hidraw1", HidAccess::Read);
    ASSERT_TRUE(read && write && otherDevice);

    // Late answers to earlier requests, waiting on the read handle.
    Send(Payload(64, 0x50), 0);
    Send(Payload(64, 0x60), 0);
    Send(Payload(64, 0x70), 0, "/dev/hidraw1");
    auto request = Payload(65, 0);
    size_t count = 0;
    // This write is the request that discards the 0x50 and 0x60 reports already waiting on
    // hidraw0; the 0x70 report on hidraw1 stays.
    ASSERT_EQ(write->Write(request.data(), request.size(), &count, 1000, nullptr), HidStatus::Ok);
    // The write handle was the second open of hidraw0, so its bytes arrive on far end 1.
    EXPECT_EQ(Receive(1), request);
    Send(Payload(64, 0x10), 0);

    uint8_t buffer[65] = {};
    ASSERT_EQ(read->Read(buffer, 65, &count, 1000, nullptr), HidStatus::Ok);
    // Only the report sent after the request is read; byte 1 is its first payload byte, after
    // report number 0.
    EXPECT_EQ(buffer[1], 0x10);
    // A zero timeout finds nothing else queued.
    EXPECT_EQ(read->Read(buffer, 65, &count, 0, nullptr), HidStatus::Timeout);
    // Another device's input is not ours to drop.
    ASSERT_EQ(otherDevice->Read(buffer, 65, &count, 1000, nullptr), HidStatus::Ok);
    EXPECT_EQ(buffer[1], 0x70);
}

TEST_F(Hidhost, TimeOutAbortCancelAndAVanishedDevice) {
    Start(kUnnumbered);
    auto handle = hid->Open("/dev/hidraw0", HidAccess::ReadWrite);
    ASSERT_TRUE(handle);
    uint8_t buffer[65];
    size_t count = 99;
    EXPECT_EQ(handle->Read(buffer, 65, &count, 20, nullptr), HidStatus::Timeout);
    // A timed-out read leaves count untouched.
    EXPECT_EQ(count, 99u);

    // The abort counts even with a report waiting, and is reset by the read it ended.
    platform::HidAbort abort;
    Send(Payload(64, 1));
    abort.Set();
    // The abort wins over the report already waiting and clears itself; the next read then gets
    // that report.
    EXPECT_EQ(handle->Read(buffer, 65, &count, 1000, &abort), HidStatus::Aborted);
    EXPECT_FALSE(abort.IsSet());
    EXPECT_EQ(handle->Read(buffer, 65, &count, 1000, &abort), HidStatus::Ok);

    // A handle without read access refuses to read.
    auto writeOnly = hid->Open("/dev/hidraw0", HidAccess::Write);
    ASSERT_TRUE(writeOnly);
    EXPECT_EQ(writeOnly->Read(buffer, 65, &count, 0, nullptr), HidStatus::Failed);

    // The device went away: its end closed.
    close(devices["/dev/hidraw0"].far[0]);
    devices["/dev/hidraw0"].far[0] = -1;
    EXPECT_EQ(handle->Read(buffer, 65, &count, 1000, nullptr), HidStatus::Gone);

    // After Cancel, the handle aborts both reads and writes at once.
    handle->Cancel();
    EXPECT_EQ(handle->Read(buffer, 65, &count, 1000, nullptr), HidStatus::Aborted);
    EXPECT_EQ(handle->Write(buffer, 65, &count, 1000, nullptr), HidStatus::Aborted);
}

TEST_F(Hidhost, OpenFailsCleanlyWithoutRightsOrDevice) {
    Start(kUnnumbered);
    devices["/dev/hidraw0"].openError = EACCES;
    EXPECT_FALSE(hid->Open("/dev/hidraw0", HidAccess::ReadWrite));
    // EACCES from the fake's open shows as last error 5; a path the fake does not know fails with
    // ENOENT and last error 2.
    EXPECT_EQ(platform::GetLastError(), 5u);
    EXPECT_FALSE(hid->Open("/dev/hidraw9", HidAccess::Read));
    EXPECT_EQ(platform::GetLastError(), 2u);
}

TEST_F(Hidhost, EnumeratesInPathOrderOncePerNode) {
    // Given out of order, with hidraw2 twice, the list comes back sorted by the number in the name
    // and with the duplicate dropped.
    Start(kUnnumbered, {"/dev/hidraw10", "/dev/hidraw2", "/dev/hidraw1", "/dev/hidraw2"});
    auto list = hid->Enumerate();
    std::vector<std::string> paths;
    for (const auto& d : list) paths.push_back(d.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw10"}));
    EXPECT_EQ(list[0].vendorId, 0x26CE);
    EXPECT_EQ(list[0].productId, 0x01A2);
}

TEST(HidPath, NaturalOrder) {
    EXPECT_TRUE(platform::HidPathLess("/dev/hidraw2", "/dev/hidraw10"));
    EXPECT_FALSE(platform::HidPathLess("/dev/hidraw10", "/dev/hidraw2"));
    // Equal numbers written differently still have one order.
    EXPECT_NE(platform::HidPathLess("/dev/hidraw2", "/dev/hidraw02"), platform::HidPathLess("/dev/hidraw02", "/dev/hidraw2"));
    EXPECT_FALSE(platform::HidPathLess("/dev/hidraw2", "/dev/hidraw2"));
    EXPECT_TRUE(platform::HidPathLess("a", "b"));
    // A path that is a prefix of another sorts first.
    EXPECT_TRUE(platform::HidPathLess("/dev/hidraw", "/dev/hidraw0"));
}

TEST(HidReportsNumbered, ReportIdItemsInAnySize) {
    struct Case {
        std::vector<uint8_t> descriptor;
        bool numbered;
    } cases[] = {
        {kUnnumbered, false},
        {kNumbered, true},
        {{}, false},
        {{0x86, 0x02, 0x00}, true},                    // Report ID with two data bytes
        {{0xFE, 0x02, 0x10, 0x85, 0x01, 0x09}, false},  // 0x85 inside a long item's data
        {{0x75}, false},                                 // cut short
    };
    for (const Case& c : cases) EXPECT_EQ(platform::HidReportsNumbered(c.descriptor), c.numbered);
}

TEST(HidHostSystem, EnumeratesNothingAndFailsCleanlyWithoutHidraw) {
    bool any = false;
    if (DIR* dev = opendir("/dev")) {
        while (dirent* entry = readdir(dev)) any = any || std::string(entry->d_name).starts_with("hidraw");
        closedir(dev);
    }
    auto hid = platform::CreateHostHid();
    ASSERT_TRUE(hid);
    // Opening a missing node through the real system reports last error 2, whichever devices
    // exist.
    EXPECT_FALSE(hid->Open("/dev/hidraw-none", HidAccess::ReadWrite));
    EXPECT_EQ(platform::GetLastError(), 2u);
    if (any) GTEST_SKIP() << "this machine has hidraw devices";
    EXPECT_TRUE(hid->Enumerate().empty());
}

}  // namespace
