// The HID transport over simulated devices.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "Hidrig.h"
#include "devices/usb/Hidio.h"
#include "devices/usb/Hidnames.h"
#include "platform/Namedobjects.h"

namespace {

// The vendor id and three product ids used below: header, board, and board loader. The one-id Open
// form matches the exact product id only.
constexpr uint16_t kVendor = 0x26CE;
constexpr uint16_t kHeader = 0x01A4;
constexpr uint16_t kBoard = 0x01A2;
constexpr uint16_t kBoardLoader = 0x01A1;

using Report = std::array<uint8_t, 65>;

// Builds a 65-byte report with byte 0 at 0 and byte 1 at 0x11, carrying the marker in byte 2. An
// echo device sends the report back, so a read can be matched to the write that caused it.
Report Request(uint8_t marker) {
    Report r{};
    r[1] = 0x11;
    r[2] = marker;
    return r;
}

// Name of the shared record the transport opens for a device path, built with the same helpers the
// transport uses.
std::string MemoryName(const std::string& path) {
    return HidShareObjectName(HidShareBaseName(path), kHidMemorySuffix);
}

// rig is declared before hid, so the simulated HID service is installed before hid is built, and
// hid is destroyed while it is still installed.
class Hidio : public testing::Test {
protected:
    HidRig rig;
    CHidIO hid;

    // True only when Write succeeds and reports all 65 bytes sent.
    bool WriteRequest(uint8_t marker, uint32_t timeout = 500) {
        Report r = Request(marker);
        int count = -1;
        return hid.Write(r.data(), 65, &count, static_cast<int>(timeout)) && count == 65;
    }
    // The marker of the report read, or -1 when the read failed.
    int ReadMarker(int timeout = 500) {
        Report r{};
        int count = -1;
        if (!hid.Read(r.data(), 65, &count, timeout)) {
            // Zeroed when a device is current, else left alone.
            EXPECT_EQ(count, hid.GetCurrentDevice() < hid.GetDeviceCount() ? 0 : -1);
            return -1;
        }
        EXPECT_EQ(count, 65);
        return r[2];
    }
};

// Only a device of another vendor is present, so Open fails: count and current index are 0, the
// path is empty, and there is no share area. Write and Read then fail without advancing the
// virtual clock, so no time-out is waited out, and the count is left at 77.
TEST_F(Hidio, NoDeviceOpensNothingAndEveryTransferFailsAtOnce) {
    rig.Echo(0x1234, kHeader);
    EXPECT_FALSE(hid.Open(true, kVendor, kHeader));
    EXPECT_EQ(hid.GetDeviceCount(), 0);
    EXPECT_EQ(hid.GetCurrentDevice(), 0);
    EXPECT_EQ(hid.GetDevicePath(), "");
    EXPECT_FALSE(hid.GetShareArea().IsOpen());

    const uint64_t before = rig.Clock().NowMs();
    Report r = Request(1);
    int count = 77;
    EXPECT_FALSE(hid.Write(r.data(), 65, &count, 500));
    EXPECT_FALSE(hid.Read(r.data(), 65, &count, 500));
    EXPECT_EQ(count, 77);  // no device current: left alone
    EXPECT_EQ(rig.Clock().NowMs(), before);
}

// Both header devices are kept, in enumeration order, while the board device and the other
// vendor's device are skipped. Device 0 becomes current, its path names the share area, and a
// write reaches that device only.
TEST_F(Hidio, KeepsEveryDeviceOfTheIdInEnumerationOrder) {
    auto first = rig.Echo(kVendor, kHeader);
    auto board = rig.Echo(kVendor, kBoard);
    auto second = rig.Echo(kVendor, kHeader);
    rig.Echo(0x1234, kHeader);

    ASSERT_TRUE(hid.Open(true, kVendor, kHeader));
    ASSERT_EQ(hid.GetDeviceCount(), 2);
    EXPECT_EQ(hid.GetDevicePath(0), first->Path());
    EXPECT_EQ(hid.GetDevicePath(1), second->Path());
    EXPECT_EQ(hid.GetDevicePath(), first->Path());
    EXPECT_EQ(hid.GetCurrentDevice(), 0);
    EXPECT_TRUE(hid.GetShareArea().IsOpen());
    EXPECT_EQ(hid.GetShareArea().GetName(), MemoryName(first->Path()));

    ASSERT_TRUE(WriteRequest(5));
    EXPECT_EQ(first->TakeOutputs().size(), 1u);
    EXPECT_TRUE(second->TakeOutputs().empty());
    EXPECT_TRUE(board->TakeOutputs().empty());
}

// SelectDevice returns the previous index. Create reporting the mutex and record as new shows that
// the transport closed device 0's objects on switching. Index 2 is past the end: the share area
// and lock close and transfers fail, and selecting 0 again restores them.
TEST_F(Hidio, SelectDeviceRebindsTheRecordAndAnIndexPastTheEndLeavesNoDevice) {
    auto first = rig.Echo(kVendor, kHeader);
    auto second = rig.Echo(kVendor, kHeader);
    ASSERT_TRUE(hid.Open(true, kVendor, kHeader));

    EXPECT_EQ(hid.SelectDevice(1), 0);
    EXPECT_EQ(hid.GetCurrentDevice(), 1);
    EXPECT_EQ(hid.GetShareArea().GetName(), MemoryName(second->Path()));
    // Device 0's record and lock are let go: nobody has them open any more.
    bool existed = true;
    auto oldMutex = platform::NamedMutex::Create(
        HidShareObjectName(HidShareBaseName(first->Path()), kHidMutexSuffix), false, &existed);
    EXPECT_FALSE(existed);
    auto oldRecord = platform::SharedMemory::Create(MemoryName(first->Path()), 4, &existed);
    EXPECT_FALSE(existed);
    ASSERT_TRUE(WriteRequest(7));
    EXPECT_EQ(ReadMarker(), 7);
    EXPECT_EQ(second->TakeOutputs().size(), 1u);
    EXPECT_TRUE(first->TakeOutputs().empty());

    EXPECT_EQ(hid.SelectDevice(2), 1);
    EXPECT_EQ(hid.GetCurrentDevice(), 2);
    EXPECT_FALSE(hid.GetShareArea().IsOpen());
    EXPECT_FALSE(hid.GetShareArea().GetLock().HasHandle());
    EXPECT_FALSE(WriteRequest(8));
    EXPECT_EQ(ReadMarker(), -1);

    EXPECT_EQ(hid.SelectDevice(0), 2);
    EXPECT_TRUE(WriteRequest(9));
    EXPECT_EQ(ReadMarker(), 9);
}

// Separate handles mean two open handles on every enumerated device, not only the current one.
// Close releases them all and empties the list, and shared mode uses one handle per device.
// Reopening without Close still counts 2 rather than 4.
TEST_F(Hidio, SeparateHandlesOpenTwoPerDeviceSharedOneAndCloseLetsAllGo) {
    auto a = rig.Echo(kVendor, kHeader);
    auto b = rig.Echo(kVendor, kHeader);

    ASSERT_TRUE(hid.Open(true, kVendor, kHeader));
    EXPECT_TRUE(hid.UsesSeparateHandles());
    EXPECT_EQ(a->OpenHandles(), 2u);
    EXPECT_EQ(b->OpenHandles(), 2u);
    ASSERT_TRUE(WriteRequest(1));
    EXPECT_EQ(ReadMarker(), 1);
    hid.Close();
    EXPECT_EQ(a->OpenHandles(), 0u);
    EXPECT_EQ(b->OpenHandles(), 0u);
    EXPECT_EQ(hid.GetDeviceCount(), 0);
    EXPECT_FALSE(WriteRequest(2));

    ASSERT_TRUE(hid.Open(false, kVendor, kHeader));
    EXPECT_FALSE(hid.UsesSeparateHandles());
    EXPECT_EQ(a->OpenHandles(), 1u);
    ASSERT_TRUE(WriteRequest(3));
    EXPECT_EQ(ReadMarker(), 3);

    // A second Open without Close does not leave the first one's handles behind.
    ASSERT_TRUE(hid.Open(true, kVendor, kHeader));
    EXPECT_EQ(a->OpenHandles(), 2u);
    EXPECT_EQ(b->OpenHandles(), 2u);
    EXPECT_EQ(hid.GetDeviceCount(), 2);
}

// A 400-character path still gets a record, but its name is cut to 255 characters. Transfers work
// as usual.
TEST_F(Hidio, PathsOfAnyLengthGetARecord) {
    const std::string longPath = "sim:hid#" + std::string(400, 'x') + "#0";
    rig.Echo(kVendor, kBoard, longPath);
    ASSERT_TRUE(hid.Open(false, kVendor, kBoard));
    EXPECT_EQ(hid.GetDevicePath(), longPath);
    EXPECT_TRUE(hid.GetShareArea().IsOpen());
    EXPECT_EQ(hid.GetShareArea().GetName().size(), 255u);
    EXPECT_TRUE(WriteRequest(1));
    EXPECT_EQ(ReadMarker(), 1);
}

// The three-id form matches the loader and the board in enumeration order, skipping the product-0
// device when no id is 0. Passing 0 as an id also takes that device, while the one-id form finds
// only the board.
TEST_F(Hidio, ProgrammerFormMatchesAnyOfThreeProductIds) {
    auto loader = rig.Echo(kVendor, kBoardLoader);
    auto unnumbered = rig.Echo(kVendor, 0x0000);
    auto board = rig.Echo(kVendor, kBoard);

    ASSERT_TRUE(hid.Open(false, kVendor, kBoard, kBoardLoader, 0x01A3));
    ASSERT_EQ(hid.GetDeviceCount(), 2);
    EXPECT_EQ(hid.GetDevicePath(), loader->Path());
    EXPECT_EQ(hid.GetDevicePath(1), board->Path());

    // An id given as 0 also matches product id 0; the one-id form never does.
    ASSERT_TRUE(hid.Open(false, kVendor, kBoard, 0, 0));
    ASSERT_EQ(hid.GetDeviceCount(), 2);
    EXPECT_EQ(hid.GetDevicePath(), unnumbered->Path());
    ASSERT_TRUE(hid.Open(false, kVendor, kBoard));
    EXPECT_EQ(hid.GetDeviceCount(), 1);
    EXPECT_EQ(hid.GetDevicePath(), board->Path());
}

// The written report reaches the device byte for byte, including the last byte, and the echo reads
// back identical. Write also accepts a null count.
TEST_F(Hidio, WritesReachTheDeviceAndItsAnswerIsRead) {
    auto device = rig.Echo(kVendor, kBoard);
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));
    Report r = Request(0x42);
    r[64] = 0x99;
    int count = 0;
    ASSERT_TRUE(hid.Write(r.data(), 65, &count, 500));
    EXPECT_EQ(count, 65);
    auto outputs = device->TakeOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], std::vector<uint8_t>(r.begin(), r.end()));

    Report answer{};
    ASSERT_TRUE(hid.Read(answer.data(), 65, &count, 500));
    EXPECT_EQ(count, 65);
    EXPECT_EQ(answer, r);
    // A null count is allowed.
    EXPECT_TRUE(hid.Write(r.data(), 65, nullptr, 500));
}

// A device that never answers makes the read fail after exactly the 500 ms time-out on virtual
// time. ReadMarker checks that the count is zeroed.
TEST_F(Hidio, ReadOfAReportNeverSentTimesOutWithCountZero) {
    rig.Add(kVendor, kBoard, std::make_shared<sim::HidSilentModel>());
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));
    ASSERT_TRUE(WriteRequest(1));
    const uint64_t before = rig.Clock().NowMs();
    EXPECT_EQ(ReadMarker(500), -1);
    EXPECT_EQ(rig.Clock().NowMs() - before, 500u);
}

// An answer delayed 300 ms arrives within the 500 ms time-out and is read, so the call takes at
// least 300 ms and less than 500.
TEST_F(Hidio, ALateAnswerWithinTheTimeOutIsRead) {
    auto device = rig.Echo(kVendor, kBoard);
    device->AddFault(sim::MakeHidFault(sim::HidFaultKind::Late, sim::Direction::Read, 300));
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));
    const uint64_t before = rig.Clock().NowMs();
    ASSERT_TRUE(WriteRequest(4));
    EXPECT_EQ(ReadMarker(500), 4);
    const uint64_t took = rig.Clock().NowMs() - before;
    EXPECT_GE(took, 300u);
    EXPECT_LT(took, 500u);
}

// Runs in both handle modes on the same device, opened again each round. The answer to request 1
// is 700 ms late, so its read times out at 500. The 300 ms sleep lets it arrive, but the next read
// must return marker 2, and a further read finds nothing: the stale report is dropped, not queued.
TEST_F(Hidio, AReportArrivingAfterItsReadTimedOutNeverAnswersTheNextRequest) {
    auto device = rig.Echo(kVendor, kBoard);
    for (bool separate : {true, false}) {
        SCOPED_TRACE(separate ? "separate handles" : "one handle");
        device->AddFault(sim::MakeHidFault(sim::HidFaultKind::Late, sim::Direction::Read, 700, 1));
        ASSERT_TRUE(hid.Open(separate, kVendor, kBoard));
        ASSERT_TRUE(WriteRequest(1));
        EXPECT_EQ(ReadMarker(500), -1);
        // The driver's retry spacing: the late answer to request 1 arrives meanwhile.
        platform::SleepMs(300);
        ASSERT_TRUE(WriteRequest(2));
        EXPECT_EQ(ReadMarker(500), 2);
        EXPECT_EQ(ReadMarker(100), -1);  // nothing else was left queued
    }
}

// A write the device never takes fails after exactly 500 ms and delivers nothing. One taken 800 ms
// late also fails and is lost, while one taken 200 ms late succeeds after exactly 200 ms and is
// echoed.
TEST_F(Hidio, WriteTimeOutsAndLateWrites) {
    auto device = rig.Echo(kVendor, kBoard);
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));

    int stall = device->AddFault(sim::MakeHidFault(sim::HidFaultKind::NoAnswer, sim::Direction::Write));
    uint64_t before = rig.Clock().NowMs();
    EXPECT_FALSE(WriteRequest(1, 500));
    EXPECT_EQ(rig.Clock().NowMs() - before, 500u);
    EXPECT_TRUE(device->TakeOutputs().empty());
    device->RemoveFault(stall);

    // Taken later than the time-out allows: lost.
    int late = device->AddFault(sim::MakeHidFault(sim::HidFaultKind::Late, sim::Direction::Write, 800));
    EXPECT_FALSE(WriteRequest(2, 500));
    EXPECT_TRUE(device->TakeOutputs().empty());
    device->RemoveFault(late);

    // Taken within it: delivered, after the delay.
    device->AddFault(sim::MakeHidFault(sim::HidFaultKind::Late, sim::Direction::Write, 200));
    before = rig.Clock().NowMs();
    EXPECT_TRUE(WriteRequest(3, 500));
    EXPECT_EQ(rig.Clock().NowMs() - before, 200u);
    EXPECT_EQ(device->TakeOutputs().size(), 1u);
    EXPECT_EQ(ReadMarker(), 3);
}

// With the garbage fault, the read still succeeds. Byte 0 stays 0 and every later byte is 0xA5.
TEST_F(Hidio, GarbageAnswerKeepsItsReportNumber) {
    auto device = rig.Echo(kVendor, kBoard);
    device->AddFault(sim::MakeHidFault(sim::HidFaultKind::Garbage, sim::Direction::Read, 0, 0, 0, 0xA5A5A5A5A5A5A5A5ULL));
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));
    ASSERT_TRUE(WriteRequest(3));
    Report r{};
    int count = 0;
    ASSERT_TRUE(hid.Read(r.data(), 65, &count, 500));
    EXPECT_EQ(r[0], 0);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i], 0xA5) << i;
}

// After AbortTransfer, the next read returns at once with no clock change, even with a 5000 ms
// time-out. The echoed report stays queued for the read after. An abort before a write fails only
// that write: the device receives reports 6 and 8, but not 7.
TEST_F(Hidio, AbortFailsTheTransferOnceAndIsReset) {
    auto device = rig.Echo(kVendor, kBoard);
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));
    ASSERT_TRUE(WriteRequest(6));

    hid.AbortTransfer();
    const uint64_t before = rig.Clock().NowMs();
    EXPECT_EQ(ReadMarker(5000), -1);
    EXPECT_EQ(rig.Clock().NowMs(), before);
    // The report stayed queued and the event is reset.
    EXPECT_EQ(ReadMarker(), 6);

    hid.AbortTransfer();
    EXPECT_FALSE(WriteRequest(7));
    EXPECT_TRUE(WriteRequest(8));
    auto outputs = device->TakeOutputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1][2], 8);
}

// After an unplug, reads and writes fail, and replugging does not revive the old handles. The
// device list keeps its entry until Open is called again.
TEST_F(Hidio, ADeviceUnpluggedBetweenCallsFailsUntilOpenedAgain) {
    auto device = rig.Echo(kVendor, kBoard);
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));
    ASSERT_TRUE(WriteRequest(1));
    device->Unplug();
    EXPECT_EQ(ReadMarker(), -1);
    EXPECT_FALSE(WriteRequest(2));
    device->Replug();
    EXPECT_FALSE(WriteRequest(3));  // the old handles stay dead
    EXPECT_EQ(hid.GetDeviceCount(), 1);

    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));
    EXPECT_TRUE(WriteRequest(4));
    EXPECT_EQ(ReadMarker(), 4);
}

// Unplug(1500, kBoardLoader) brings the device back after 1500 ms as its loader. Until then,
// writes fail and opening the loader id finds nothing. After the wait, the three-id form finds it
// at a new path, and a Gone fault on a write removes it from the bus.
TEST_F(Hidio, ADeviceThatVanishesAtARequestAndComesBackAsItsBootLoader) {
    auto device = rig.Echo(kVendor, kBoard);
    ASSERT_TRUE(hid.Open(false, kVendor, kBoard));
    const std::string before = hid.GetDevicePath();
    device->Unplug(1500, kBoardLoader);
    EXPECT_FALSE(WriteRequest(1));
    EXPECT_FALSE(hid.Open(false, kVendor, kBoardLoader));

    platform::SleepMs(1500);
    ASSERT_TRUE(hid.Open(false, kVendor, kBoard, kBoardLoader, 0));
    EXPECT_NE(hid.GetDevicePath(), before);
    EXPECT_EQ(hid.GetDevicePath(), device->Path());
    EXPECT_EQ(device->ProductId(), kBoardLoader);
    EXPECT_TRUE(WriteRequest(2));

    device->AddFault(sim::MakeHidFault(sim::HidFaultKind::Gone, sim::Direction::Write));
    EXPECT_FALSE(WriteRequest(3));
    EXPECT_FALSE(device->Present());
}

// Refuses to open devices for writing, as a system may.
class NoWriteService final : public platform::HidService {
public:
    // Wraps another service: enumeration passes through, and any open for Write access returns
    // null.
    explicit NoWriteService(platform::HidService& inner) : inner_(inner) {}
    std::vector<platform::HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
    std::unique_ptr<platform::HidHandle> Open(const std::string& path, platform::HidAccess access) override {
        if (access == platform::HidAccess::Write) return nullptr;
        return inner_.Open(path, access);
    }

private:
    platform::HidService& inner_;
};

// Wraps the rig's bus with a no-op deleter, because the rig's own shared pointer keeps the bus
// alive. Open still succeeds and counts the device although its write handle failed. Writes fail
// but unsolicited input is read. Close runs before the local service goes out of scope.
TEST_F(Hidio, ADeviceWhoseWriteHandleFailedStillCountsAndReads) {
    auto device = rig.Echo(kVendor, kBoard);
    sim::HidConnection inner(std::shared_ptr<sim::HidBus>(&rig.Bus(), [](sim::HidBus*) {}));
    NoWriteService service(inner);
    platform::SetHid(&service);
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));
    EXPECT_EQ(hid.GetDeviceCount(), 1);
    EXPECT_FALSE(WriteRequest(1));
    const Report unsolicited = Request(9);
    device->Input(std::vector<uint8_t>(unsolicited.begin(), unsolicited.end()));
    EXPECT_EQ(ReadMarker(), 9);
    hid.Close();
    platform::SetHid(nullptr);
}

// Runs twice on one open device, ending with it closed. The reader waits with a time-out of -1
// while the main thread spins until the device's poll count rises, so the abort or close lands
// during the wait. Either one makes the read return false, and after Close no handle remains.
TEST(HidioThreads, AbortAndCloseEndAWaitingRead) {
    HidRig rig;
    auto device = rig.Add(kVendor, kBoard, std::make_shared<sim::HidSilentModel>());
    CHidIO hid;
    ASSERT_TRUE(hid.Open(true, kVendor, kBoard));

    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "abort");
        const uint64_t polls = device->ReadPolls();
        std::atomic<int> result{-1};
        std::thread reader([&] {
            Report r{};
            int count = 0;
            result = hid.Read(r.data(), 65, &count, -1) ? 1 : 0;
        });
        while (device->ReadPolls() == polls) std::this_thread::yield();  // the reader waits now
        if (close)
            hid.Close();
        else
            hid.AbortTransfer();
        reader.join();
        EXPECT_EQ(result.load(), 0);
    }
    EXPECT_EQ(device->OpenHandles(), 0u);
}

}  // namespace
