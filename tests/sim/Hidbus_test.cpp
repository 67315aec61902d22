// The simulated HID devices: the bus's rules, profiles, and the same devices
// served over talvsim's socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Hid.h"
#include "platform/Lasterror.h"
#include "platform/Simprotocol.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/Server.h"
#include "sim/usb/Hidbus.h"
#include "support/Testsupport.h"

namespace {

using platform::HidAccess;
using platform::HidStatus;
using sim::HidReport;

// Report builds a zero-filled report with byte 0, the report number, left at 0 and the marker in
// byte 1. The tests tell reports apart by that byte. The default size of 65 matches the report
// length the bus uses when none is given.
HidReport Report(uint8_t marker, size_t size = 65) {
    HidReport r(size, 0);
    r[1] = marker;
    return r;
}

// Each test runs on a virtual clock, so platform::SleepMs moves simulated time and the delays
// below are exact. `program` is one connection to the shared bus and stands for one program. A
// second HidConnection stands for another program, as in the queue test.
class Hidbus : public testing::Test {
protected:
    testsupport::ScopedVirtualClock clock;
    std::shared_ptr<sim::HidBus> bus = std::make_shared<sim::HidBus>();
    sim::HidConnection program{bus};

    // Add gives every device vendor 0x26CE and the chosen product. With an empty path the bus
    // assigns a sim:hid#vid_…&pid_…#N path. If the bus refuses the device, the test is marked
    // failed but the device is still returned.
    std::shared_ptr<sim::HidDevice> Add(uint16_t product, std::shared_ptr<sim::HidModel> model, size_t report = 65,
                                        std::string path = "") {
        auto device = std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{0x26CE, product, path, report}, model);
        EXPECT_TRUE(bus->Add(device));
        return device;
    }
    // The marker of the next report, -1 when none came.
    static int Marker(platform::HidHandle& handle, uint32_t timeout = 0) {
        uint8_t buffer[65] = {};
        size_t count = 0;
        return handle.Read(buffer, sizeof buffer, &count, timeout, nullptr) == HidStatus::Ok ? buffer[1] : -1;
    }
    // Send writes the whole report, waiting up to 500 ms by default. It returns only the status
    // and throws away the written count.
    static HidStatus Send(platform::HidHandle& handle, const HidReport& report, uint32_t timeout = 500) {
        size_t count = 0;
        return handle.Write(report.data(), report.size(), &count, timeout, nullptr);
    }
};

// Paths number devices by their place on the bus, so a is #0 and c is #2: b holds place 1 even
// though it brought its own path. A second device at "custom/path" is refused although its ids
// differ, so paths must be unique whatever the ids.
TEST_F(Hidbus, EnumeratesPresentDevicesInTheOrderAdded) {
    auto a = Add(0x01A4, nullptr);
    auto b = Add(0x01A2, nullptr, 65, "custom/path");
    auto c = Add(0x01A4, nullptr);
    EXPECT_EQ(a->Path(), "sim:hid#vid_26ce&pid_01a4#0");
    EXPECT_EQ(c->Path(), "sim:hid#vid_26ce&pid_01a4#2");
    EXPECT_FALSE(bus->Add(std::make_shared<sim::HidDevice>(sim::HidDeviceSpec{1, 2, "custom/path"}, nullptr)));

    // An unplugged device drops out of enumeration but keeps its place, which is why c is still
    // #2.
    b->Unplug();
    auto list = program.Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (platform::HidDeviceInfo{a->Path(), 0x26CE, 0x01A4}));
    EXPECT_EQ(list[1].path, c->Path());
    // Back under the boot loader's id: its place again, a path of that id.
    a->Unplug(100, 0x01A1);
    platform::SleepMs(99);
    EXPECT_EQ(program.Enumerate().size(), 1u);
    platform::SleepMs(1);
    list = program.Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "sim:hid#vid_26ce&pid_01a1#0");
    EXPECT_EQ(list[0].productId, 0x01A1);
    // b comes back at its own place, after a and before c, under the path it was given.
    b->Replug();
    EXPECT_EQ(program.Enumerate()[1].path, "custom/path");
}

// The device has 16-byte reports. It is opened once for each kind of access, and all three handles
// are counted.
TEST_F(Hidbus, EveryReadHandleGetsEachReportPaddedToTheReportLength) {
    auto device = Add(0x01A4, std::make_shared<sim::HidEchoModel>(), 16);
    auto one = program.Open(device->Path(), HidAccess::Read);
    auto two = program.Open(device->Path(), HidAccess::ReadWrite);
    auto writer = program.Open(device->Path(), HidAccess::Write);
    ASSERT_TRUE(one && two && writer);
    EXPECT_EQ(device->OpenHandles(), 3u);
    EXPECT_FALSE(program.Open("sim:hid#nothing", HidAccess::Read));
    // A failed Open on an unknown path leaves 2 as the last error.
    EXPECT_EQ(platform::GetLastError(), 2u);

    // A two-byte report is written and echoed. Each handle that can read gets its own copy, padded
    // with zeros to the 16-byte report length. The count says 16, not 2.
    ASSERT_EQ(Send(*writer, {0x01, 0xD0}), HidStatus::Ok);
    uint8_t buffer[65];
    size_t count = 0;
    ASSERT_EQ(one->Read(buffer, sizeof buffer, &count, 0, nullptr), HidStatus::Ok);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0xD0);
    EXPECT_EQ(buffer[15], 0);
    EXPECT_EQ(Marker(*two), 0xD0);
    // A write-only handle reads nothing; a read-only one writes nothing.
    EXPECT_EQ(writer->Read(buffer, sizeof buffer, &count, 0, nullptr), HidStatus::Failed);
    EXPECT_EQ(Send(*one, Report(1)), HidStatus::Failed);
    // TakeOutputs holds the write exactly as sent, unpadded. The write refused on the read-only
    // handle never reached the device.
    EXPECT_EQ(device->TakeOutputs(), (std::vector<HidReport>{{0x01, 0xD0}}));
}

// Seventy reports go into queues that hold sixty-four. The oldest six, markers 0 to 5, are
// dropped, so theirs starts at 6.
TEST_F(Hidbus, QueuesHoldSixtyFourReportsAndAWriteDropsOnlyItsOwnersStaleOnes) {
    auto device = Add(0x01A2, std::make_shared<sim::HidEchoModel>());
    auto mine = program.Open(device->Path(), HidAccess::ReadWrite);
    sim::HidConnection otherProgram{bus};
    auto theirs = otherProgram.Open(device->Path(), HidAccess::Read);
    for (int i = 0; i < 70; ++i) device->Input(Report(static_cast<uint8_t>(i)));
    EXPECT_EQ(Marker(*theirs), 6);  // the oldest six were dropped

    // A write through mine clears the stale reports queued for mine. Its next read is therefore
    // the echo of 100, and after that nothing is queued. The other program's handle still holds 7
    // onward.
    ASSERT_EQ(Send(*mine, Report(100)), HidStatus::Ok);
    EXPECT_EQ(Marker(*mine), 100);
    EXPECT_EQ(Marker(*mine), -1);
    EXPECT_EQ(Marker(*theirs), 7);  // another program's queue is left alone
}

// As the expected markers show, the first answer passes, the second is swallowed, and the fault
// has worn off by the third.
TEST_F(Hidbus, FaultsSkipWearOffAndALateReportKeepsItsPlace) {
    auto device = Add(0x01A2, std::make_shared<sim::HidEchoModel>());
    auto handle = program.Open(device->Path(), HidAccess::ReadWrite);
    device->AddFault(sim::MakeHidFault(sim::HidFaultKind::NoAnswer, sim::Direction::Read, 0, 1, 1));
    const int expected[] = {1, -1, 3};  // the second answer is never sent
    for (uint8_t marker : {1, 2, 3}) {
        ASSERT_EQ(Send(*handle, Report(marker)), HidStatus::Ok);
        EXPECT_EQ(Marker(*handle), expected[marker - 1]);
    }

    // Report 10 is held back 50 ms while 11 is delivered at once. An immediate read after 11 finds
    // nothing, and a read that waits 50 ms gets 10.
    device->AddFault(sim::MakeHidFault(sim::HidFaultKind::Late, sim::Direction::Read, 50, 1));
    device->Input(Report(10));
    device->Input(Report(11));
    EXPECT_EQ(Marker(*handle), 11);
    EXPECT_EQ(Marker(*handle), -1);
    EXPECT_EQ(Marker(*handle, 50), 10);

    // Garbage written reaches the model as garbage, report number kept.
    HidReport seen;
    // The recorder model keeps the last report written to it, so the test can see what a write
    // fault turned it into.
    auto recorder = Add(0x01A3, std::make_shared<sim::HidFunctionModel>(
                                    [&](sim::HidDevice&, const HidReport& report) { seen = report; }));
    auto other = program.Open(recorder->Path(), HidAccess::Write);
    // A Garbage fault on writes with this 64-bit pattern: report number 7 stays in byte 0, and the
    // three data bytes become 8, 7, 6, which are the pattern's lowest bytes in little-endian
    // order.
    recorder->AddFault(sim::MakeHidFault(sim::HidFaultKind::Garbage, sim::Direction::Write, 0, 0, 0, 0x0102030405060708ULL));
    ASSERT_EQ(Send(*other, HidReport{7, 0, 0, 0}), HidStatus::Ok);
    EXPECT_EQ(seen, (HidReport{7, 8, 7, 6}));
}

// A Gone fault with a 200 ms delay. The write is accepted, but the device vanishes in place of
// answering, and the old handle answers Gone for reads and writes, even after the device is
// present again. Only a handle opened afterwards works. Destroying both handles brings the open
// count back to 0.
TEST_F(Hidbus, ADeviceGoneAtAReportComesBackAfterItsDelayAndOldHandlesStayDead) {
    auto device = Add(0x01A2, std::make_shared<sim::HidEchoModel>());
    auto handle = program.Open(device->Path(), HidAccess::ReadWrite);
    device->AddFault(sim::MakeHidFault(sim::HidFaultKind::Gone, sim::Direction::Read, 200, 1));
    ASSERT_EQ(Send(*handle, Report(1)), HidStatus::Ok);  // taken; vanishes instead of answering
    EXPECT_FALSE(device->Present());
    uint8_t buffer[65];
    size_t count = 0;
    EXPECT_EQ(handle->Read(buffer, 65, &count, 1000, nullptr), HidStatus::Gone);
    EXPECT_EQ(Send(*handle, Report(2)), HidStatus::Gone);
    platform::SleepMs(200);
    EXPECT_TRUE(device->Present());
    EXPECT_EQ(Send(*handle, Report(3)), HidStatus::Gone);
    auto again = program.Open(device->Path(), HidAccess::ReadWrite);
    ASSERT_TRUE(again);
    EXPECT_EQ(Send(*again, Report(4)), HidStatus::Ok);
    EXPECT_EQ(Marker(*again), 4);
    handle.reset();
    again.reset();
    EXPECT_EQ(device->OpenHandles(), 0u);
}

// Ids are hexadecimal in either case. path= and report= set the path and report length, and the
// length defaults to 65. An unknown attribute gives a warning naming the file and line, and is
// skipped instead of failing the parse.
TEST(HidProfile, HidLinesMakeDevices) {
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile("hid = 26ce:01a2 echo\n"
                                  "hid = 26CE:01A4 silent path=/dev/hidraw3 report=16\n"
                                  "hid = 26ce:01a6 echo colour=red\n",
                                  "t.profile", &p, &error))
        << error;
    ASSERT_EQ(p.hid.size(), 3u);
    EXPECT_EQ(p.hid[1].device.productId, 0x01A4);
    EXPECT_EQ(p.hid[1].device.path, "/dev/hidraw3");
    EXPECT_EQ(p.hid[1].device.reportSize, 16u);
    EXPECT_EQ(p.hid[0].device.reportSize, 65u);
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0], "t.profile:3: unknown HID device attribute 'colour' skipped");

    // BuildMachine turns the profile into a machine. Its devices enumerate in profile order, and a
    // path given in the profile is used as it stands.
    testsupport::ScopedVirtualClock clock;
    auto machine = sim::BuildMachine(p);
    auto list = machine->Hid()->Enumerate();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path, "sim:hid#vid_26ce&pid_01a2#0");
    EXPECT_EQ(list[1].path, "/dev/hidraw3");
    // The echo model answers a write with the same report, so the read gets marker 5 back.
    sim::HidConnection program{machine->Hid()};
    auto echo = program.Open(list[0].path, HidAccess::ReadWrite);
    HidReport request = Report(5);
    size_t count = 0;
    ASSERT_EQ(echo->Write(request.data(), request.size(), &count, 500, nullptr), HidStatus::Ok);
    uint8_t buffer[65];
    ASSERT_EQ(echo->Read(buffer, 65, &count, 500, nullptr), HidStatus::Ok);
    EXPECT_EQ(buffer[1], 5);
}

TEST(HidProfile, BadHidLinesNameTheirLine) {
    const char* cases[][2] = {
        {"hid = 26ce echo", "t.profile:1: expected 'hid = VVVV:PPPP MODEL ...' (ids in hexadecimal)"},
        {"hid = 26ce:1ffff echo", "t.profile:1: expected 'hid = VVVV:PPPP MODEL ...' (ids in hexadecimal)"},
        {"hid = 26ce:01a2", "t.profile:1: expected 'hid = VVVV:PPPP MODEL ...' (ids in hexadecimal)"},
        {"hid = 26ce:01a2 toaster", "t.profile:1: unknown HID device model 'toaster'"},
        {"hid = 26ce:01a2 echo report=0", "t.profile:1: report must be a number from 1 to 4097"},
        {"hid = 26ce:01a2 echo path=", "t.profile:1: path is empty"},
        {"hid = 26ce:01a2 echo path=a\nhid = 26ce:01a4 echo path=a", "t.profile:2: two HID devices at path a"},
    };
    // Each bad line makes the parse fail with a message that names the file and line. A duplicate
    // path is reported at the second line that uses it.
    for (const auto& c : cases) {
        sim::Profile p;
        std::string error;
        EXPECT_FALSE(sim::ParseProfile(c[0], "t.profile", &p, &error)) << c[0];
        EXPECT_EQ(error, c[1]);
    }
}

// The same bus through talvsim's socket, as another program sees it.
class HidOverSocket : public testing::Test {
protected:
    // Members are built in declaration order. The temporary directory holds the socket file, the
    // server is built on the machine declared before it, and path is built after dir.
    testsupport::TempDir dir;
    sim::Machine machine;
    sim::Server server{machine};
    std::string path = dir / "machine.sock";
    std::shared_ptr<sim::HidDevice> device = std::make_shared<sim::HidDevice>(
        sim::HidDeviceSpec{0x26CE, 0x01A2, "", 65}, std::make_shared<sim::HidEchoModel>());

    // The device is added before the bus is served. Then the server listens on the socket path and
    // starts serving; a failed Listen stops the test with its error.
    void SetUp() override {
        machine.Hid()->Add(device);
        server.ServeHid(machine.Hid());
        std::string error;
        ASSERT_TRUE(server.Listen(path, &error)) << error;
        server.Start();
    }
};

TEST_F(HidOverSocket, EnumeratesOpensWritesAndReads) {
    // CreateSimClientHid reaches the bus through the socket path and offers the same Enumerate and
    // Open calls as a local connection.
    auto hid = platform::CreateSimClientHid(path);
    ASSERT_TRUE(hid);
    auto list = hid->Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (platform::HidDeviceInfo{device->Path(), 0x26CE, 0x01A2}));
    // The last error of a failed Open, 2 here as on the local bus, is carried back across the
    // socket.
    EXPECT_FALSE(hid->Open("sim:hid#none", HidAccess::Read));
    EXPECT_EQ(platform::GetLastError(), 2u);

    auto handle = hid->Open(list[0].path, HidAccess::ReadWrite);
    ASSERT_TRUE(handle);
    EXPECT_EQ(device->OpenHandles(), 1u);
    HidReport request = Report(0x33);
    size_t count = 0;
    ASSERT_EQ(handle->Write(request.data(), request.size(), &count, 500, nullptr), HidStatus::Ok);
    // The written count covers all 65 bytes. The echoed read below also returns a full 65-byte
    // report.
    EXPECT_EQ(count, 65u);
    uint8_t buffer[65] = {};
    ASSERT_EQ(handle->Read(buffer, 65, &count, 2000, nullptr), HidStatus::Ok);
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(buffer[1], 0x33);
    EXPECT_EQ(device->TakeOutputs(), (std::vector<HidReport>{request}));

    // Real time here: a short wait for a report that never comes.
    EXPECT_EQ(handle->Read(buffer, 65, &count, 30, nullptr), HidStatus::Timeout);
    // The abort is set before the read, so the read returns Aborted instead of waiting out its
    // 2000 ms.
    platform::HidAbort abort;
    abort.Set();
    EXPECT_EQ(handle->Read(buffer, 65, &count, 2000, &abort), HidStatus::Aborted);

    // Over the socket an unplugged device also makes an open handle's read return Gone. After
    // Replug, destroying the old handle still brings the open count to 0.
    device->Unplug();
    EXPECT_EQ(handle->Read(buffer, 65, &count, 2000, nullptr), HidStatus::Gone);
    device->Replug();
    handle.reset();
    EXPECT_EQ(device->OpenHandles(), 0u);
}

TEST_F(HidOverSocket, AProgramThatGoesAwayLeavesNoHandleBehind) {
    using platform::simproto::Op;
    using platform::simproto::Writer;
    // A raw client that speaks the frame protocol itself. The HidOpen frame is an op byte, the
    // access value 3, a 16-bit path length and the path bytes.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string where = device->Path();
    std::vector<uint8_t> reply;
    ASSERT_TRUE(platform::simproto::SendFrame(
        fd, Writer().U8(uint8_t(Op::HidOpen)).U8(3).U16(uint16_t(where.size())).Bytes(where.data(), where.size()).Data()));
    ASSERT_EQ(platform::simproto::ReceiveFrame(fd, &reply), platform::simproto::Receive::Ok);
    // The 9-byte reply is a status byte, 0 for Ok, followed by the error and the handle.
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(reply[0], 0);  // Ok, error 0, a handle
    EXPECT_EQ(device->OpenHandles(), 1u);
    // Gone without closing its handle: the server closes it with the connection.
    ::close(fd);
    // The count is checked after Stop. By then the server has dropped the handle that belonged to
    // the closed connection.
    server.Stop();
    EXPECT_EQ(device->OpenHandles(), 0u);
}

}  // namespace
