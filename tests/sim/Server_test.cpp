/*
 * Runs a simulated machine behind sim::Server on a Unix socket in a temporary directory and checks
 * it from outside: through the platform client, through raw frames built with the simproto
 * helpers, and by calling sim::HandleRequest directly. Rig builds the machine, listens and starts
 * serving, and the tests built on it talk to rig.path while reading or changing the machine
 * directly to see that both sides agree. The tests cover the client's operations, how refusals and
 * malformed requests are answered, taking over a stale socket file and removing it, the disconnect
 * hook, the peer-user check, selection through TALV_MACHINE and concurrent clients.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/Simclient.h"
#include "platform/Simprotocol.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "sim/Server.h"
#include "support/Testsupport.h"

namespace {

using platform::simproto::Op;
using platform::simproto::Receive;
using platform::simproto::Status;
using platform::simproto::Writer;

// Builds the machine the tests depend on: two processors, 1 MiB of RAM from address 0, one PCI
// function at bus 0, device 0x1F, function 4, whose byte at 0x40 takes only the bits 0x1F, an MSR
// set on processor 1 alone, and CPUID leaf 0 for all processors and subleaves. Later expectations
// such as 0xA1238086, and the refusals on processor 0, follow from these exact values.
std::unique_ptr<sim::Machine> SmallMachine() {
    auto m = std::make_unique<sim::Machine>(2);
    m->AddMemory(0, 0x100000, sim::MemoryKind::Ram);
    auto f = std::make_shared<sim::BasicPciFunction>();
    f->SetIds(0x8086, 0xA123, 0x0C0500, 0x31);
    f->SetWriteMask(0x40, 1, 0x1F);
    m->AddPciFunction(0, 0x1F, 4, f);
    m->SetMsr(1, 0x1A2, 0x640000);
    m->SetCpuid(sim::kAllCpus, 0, sim::kAnySubleaf, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
    return m;
}

// Members are built in declaration order, so the directory exists before path is formed and the
// machine exists before the server that gets a reference to it. They are destroyed in reverse, so
// the server goes before the machine. A failed Listen is only an EXPECT, reported with its error
// text.
struct Rig {
    testsupport::TempDir dir;
    std::unique_ptr<sim::Machine> machine = SmallMachine();
    sim::Server server{*machine};
    std::string path = dir / "machine.sock";
    Rig() {
        std::string error;
        EXPECT_TRUE(server.Listen(path, &error)) << error;
        server.Start();
    }
};

// Opens a raw stream connection for tests that must send bytes the client never would. strncpy
// copies at most sun_path minus one byte into the zeroed address, so the path stays NUL-terminated
// and a longer path is cut short. Answers -1 when connect fails, closing the socket first.
int Connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one body and answers the reply's status byte (-1 when none came).
int Ask(int fd, const std::vector<uint8_t>& body) {
    // A failed send, a reply that is not received whole, or an empty reply all map to -1, which no
    // status byte can equal.
    if (!platform::simproto::SendFrame(fd, body)) return -1;
    std::vector<uint8_t> reply;
    if (platform::simproto::ReceiveFrame(fd, &reply) != Receive::Ok || reply.empty()) return -1;
    return reply[0];
}

TEST(SimServer, EveryOperationRoundTripsThroughTheClient) {
    Rig rig;
    std::string error;
    auto client = platform::ConnectSimMachine(rig.path, &error);
    ASSERT_TRUE(client) << error;
    sim::Machine& m = *rig.machine;

    EXPECT_EQ(client->ProcessorCount(), 2u);
    uint32_t v = 0;
    EXPECT_TRUE(client->PciRead(0, 0x1F, 4, 0, 4, &v));
    // A 4-byte read at offset 0 returns the device ID in the high half and the vendor ID in the
    // low half: 0xA123 << 16 | 0x8086.
    EXPECT_EQ(v, 0xA1238086u);
    EXPECT_TRUE(client->PciWrite(0, 0x1F, 4, 0x40, 1, 0xFF));
    // Read straight from the machine: the write mask 0x1F at offset 0x40 lets only those bits
    // through, so the client's 0xFF lands as 0x1F.
    m.PciRead(0, 0x1F, 4, 0x40, 1, &v);
    EXPECT_EQ(v, 0x1Fu);
    // Port 0xCF8 takes a PCI configuration address. Bit 31 enables it, device 0x1F in bits 15..11
    // gives 0xF800, function 4 in bits 10..8 gives 0x400, and offset 0 adds nothing, which makes
    // 0x8000FC00. The read at 0xCFC then returns the same ID dword as the direct configuration
    // read.
    EXPECT_TRUE(client->PortWrite(0xCF8, 4, 0x8000FC00));
    EXPECT_TRUE(client->PortRead(0xCFC, 4, &v));
    EXPECT_EQ(v, 0xA1238086u);

    // Larger than one protocol chunk, across chunk edges.
    std::vector<uint8_t> data(3 * platform::simproto::kMaxMemoryChunk + 12);
    // i / 251 adds a slowly growing offset to i * 7, so the pattern does not simply repeat every
    // 256 bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // The write goes out with a last argument of 4, is checked against the machine's own memory
    // with 1 and read back through the client with 2. The extra 12 bytes keep the size a multiple
    // of 4.
    EXPECT_TRUE(client->MemWrite(0x1000, data.data(), static_cast<uint32_t>(data.size()), 4));
    std::vector<uint8_t> back(data.size());
    EXPECT_TRUE(m.MemRead(0x1000, back.data(), static_cast<uint32_t>(back.size()), 1));
    EXPECT_EQ(back, data);
    std::fill(back.begin(), back.end(), 0);
    EXPECT_TRUE(client->MemRead(0x1000, back.data(), static_cast<uint32_t>(back.size()), 2));
    EXPECT_EQ(back, data);

    uint64_t q = 0;
    EXPECT_TRUE(client->MsrRead(1, 0x1A2, &q));
    EXPECT_EQ(q, 0x640000u);
    EXPECT_TRUE(client->MsrWrite(1, 0x1A2, 0x550000));
    m.MsrRead(1, 0x1A2, &q);
    EXPECT_EQ(q, 0x550000u);
    EXPECT_TRUE(client->WriteCr(0, 4, 0x1234));
    EXPECT_TRUE(client->ReadCr(0, 4, &q));
    EXPECT_EQ(q, 0x1234u);
    // Only the success of the time-stamp read is checked, not its value.
    m.SetTscTicksPerMs(1);
    EXPECT_TRUE(client->ReadTsc(1, &q));
    m.SetPmc(0, 0, 1000000);
    EXPECT_TRUE(client->ReadPmc(0, 0, &q));
    // The counter reads as its set value plus the machine's access count. AccessCount is taken
    // after ReadPmc with no machine access in between, so both see the same count.
    EXPECT_EQ(q, 1000000 + m.AccessCount());
    uint32_t regs[4];
    EXPECT_TRUE(client->Cpuid(1, 0, 0, regs));
    // regs[1] of leaf 0, subleaf 0 on processor 1 is the second value given to SetCpuid for all
    // processors.
    EXPECT_EQ(regs[1], 0x756E6547u);
}

TEST(SimServer, RefusalsOfTheMachineReachTheClientAsFalse) {
    Rig rig;
    auto client = platform::ConnectSimMachine(rig.path, nullptr);
    ASSERT_TRUE(client);
    uint64_t q = 77;
    EXPECT_FALSE(client->MsrRead(0, 0x1A2, &q));  // only processor 1 has it
    // A refused read leaves its output untouched, so the sentinel 77 survives.
    EXPECT_EQ(q, 77u);
    uint32_t v = 5;
    // 0x200000 lies past the 1 MiB of RAM that SmallMachine maps.
    EXPECT_FALSE(client->MemRead(0x200000, &v, 4, 4));
    EXPECT_EQ(v, 5u);
    // No function exists at device 40.
    EXPECT_FALSE(client->PciRead(0, 40, 0, 0, 4, &v));
    // Control register 1 is refused, while register 4 was accepted in the round-trip test.
    EXPECT_FALSE(client->ReadCr(0, 1, &q));
    // Processor index 2 is past the machine's two processors, 0 and 1.
    EXPECT_FALSE(client->Cpuid(2, 0, 0, nullptr));

    // A Fault with only its path set makes the machine refuse port accesses. The client reports
    // false and v keeps 5.
    sim::Fault fault;
    fault.path = sim::Path::Port;
    rig.machine->AddFault(fault);
    EXPECT_FALSE(client->PortRead(0x80, 1, &v));
    EXPECT_EQ(v, 5u);
}

TEST(SimServer, MalformedRequestsGetBadRequestAndTheServerGoesOn) {
    Rig rig;
    int fd = Connect(rig.path);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
    };
    // Each body breaks one rule: no body, an op the server does not know, missing or extra bytes
    // for its op, a byte count the payload does not carry, a count above kMaxMemoryChunk, or a
    // Hello with the wrong magic. All of them go through one connection.
    const Case cases[] = {
        {"empty body", {}},
        {"unknown op", Writer().U8(0xEE).Data()},
        {"op zero", Writer().U8(0).Data()},
        {"port read without width", Writer().U8(uint8_t(Op::PortRead)).U16(0x80).Data()},
        {"port read with a byte too many", Writer().U8(uint8_t(Op::PortRead)).U16(0x80).U8(1).U8(0).Data()},
        {"memory write shorter than its count",
         Writer().U8(uint8_t(Op::MemWrite)).U64(0).U32(16).U8(1).Bytes("abc", 3).Data()},
        {"memory read beyond a chunk",
         Writer().U8(uint8_t(Op::MemRead)).U64(0).U32(platform::simproto::kMaxMemoryChunk + 1).U8(1).Data()},
        {"hello with a wrong magic", Writer().U8(uint8_t(Op::Hello)).U32(0x12345678).U32(1).Data()},
        {"cpuid without subleaf", Writer().U8(uint8_t(Op::Cpuid)).U32(0).U32(0).Data()},
    };
    // Ask answers -1 once the server has dropped the connection, so each case also shows that the
    // connection outlived the case before it.
    for (const Case& c : cases) EXPECT_EQ(Ask(fd, c.body), int(Status::BadRequest)) << c.name;

    // The same connection still serves.
    EXPECT_EQ(Ask(fd, Writer().U8(uint8_t(Op::PortRead)).U16(0x80).U8(1).Data()), int(Status::Ok));
    // A well-formed request the machine refuses is Failed, not BadRequest.
    EXPECT_EQ(Ask(fd, Writer().U8(uint8_t(Op::PortRead)).U16(0x80).U8(3).Data()), int(Status::Failed));

    // A frame too long to follow: an answer, then the connection ends.
    const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    // The first four bytes announce a length no frame may have. The server answers BadRequest once
    // and then closes, as the second ReceiveFrame shows.
    ASSERT_EQ(::send(fd, huge, sizeof huge, MSG_NOSIGNAL), ssize_t(sizeof huge));
    std::vector<uint8_t> reply;
    ASSERT_EQ(platform::simproto::ReceiveFrame(fd, &reply), Receive::Ok);
    EXPECT_EQ(reply, std::vector<uint8_t>{uint8_t(Status::BadRequest)});
    EXPECT_EQ(platform::simproto::ReceiveFrame(fd, &reply), Receive::Closed);
    ::close(fd);

    // A half-sent frame and a vanished peer harm nobody either.
    fd = Connect(rig.path);
    // The peer closes before the body announced in these bytes has arrived.
    const uint8_t half[] = {10, 0, 0, 0, 1};
    ::send(fd, half, sizeof half, MSG_NOSIGNAL);
    ::close(fd);

    // A fresh client still reads the fixture's ID, so neither broken connection disturbed the
    // server.
    auto client = platform::ConnectSimMachine(rig.path, nullptr);
    ASSERT_TRUE(client);
    uint32_t v = 0;
    EXPECT_TRUE(client->PciRead(0, 0x1F, 4, 0, 4, &v));
    EXPECT_EQ(v, 0xA1238086u);
}

TEST(SimServer, HandleRequestTakesAnyBytes) {
    auto m = SmallMachine();
    // Every short body of every op: no crash, and only whole requests are served.
    for (int op = 0; op < 256; ++op) {
        for (size_t size = 0; size < 24; ++size) {
            // size + 1 bytes are the op byte followed by 0 to 23 zero bytes, so each of the 256 op
            // values is tried with every payload length from 0 to 23.
            std::vector<uint8_t> body(size + 1, 0);
            body[0] = static_cast<uint8_t>(op);
            std::vector<uint8_t> reply = sim::HandleRequest(*m, body);
            ASSERT_FALSE(reply.empty());
            // Each reply must carry a status no higher than BadRequest, so no body produces a
            // value outside the defined statuses.
            EXPECT_LE(reply[0], uint8_t(Status::BadRequest));
        }
    }
}

TEST(SimServer, ClientGetsAClearErrorWithoutAServer) {
    testsupport::TempDir dir;
    std::string error;
    EXPECT_FALSE(platform::ConnectSimMachine(dir / "none.sock", &error));
    // rfind at position 0 can match only at the start, so this checks that the message begins with
    // the unreachable path.
    EXPECT_EQ(error.rfind("cannot connect to " + dir / "none.sock", 0), 0u) << error;
    // 200 characters do not fit in sockaddr_un's sun_path, and the factory answers with nothing.
    EXPECT_FALSE(platform::CreateSimClientHardware(std::string(200, 'x')));
}

TEST(SimServer, ClientReconnectsWhenTheServerComesBack) {
    Rig rig;
    auto client = platform::ConnectSimMachine(rig.path, nullptr);
    ASSERT_TRUE(client);
    uint32_t v = 0;
    EXPECT_TRUE(client->PortRead(0x80, 1, &v));
    rig.server.Stop();
    // With the server stopped, the call fails.
    EXPECT_FALSE(client->PortRead(0x80, 1, &v));

    // A second server on the same path and machine. The same client object then succeeds without
    // another ConnectSimMachine, so it reconnects on its own.
    sim::Server again(*rig.machine);
    ASSERT_TRUE(again.Listen(rig.path, nullptr));
    again.Start();
    EXPECT_TRUE(client->PciRead(0, 0x1F, 4, 0, 4, &v));
    EXPECT_EQ(v, 0xA1238086u);
}

TEST(SimServer, ListenTakesOverOnlyAStaleSocket) {
    testsupport::TempDir dir;
    auto m = SmallMachine();
    std::string error;

    // Listen never replaces a regular file at the path; it fails and names the file.
    testsupport::WriteFile(dir / "file", "x");
    sim::Server onFile(*m);
    EXPECT_FALSE(onFile.Listen(dir / "file", &error));
    EXPECT_EQ(error, dir / "file" + " exists and is not a socket");

    // A socket file left by a server that died.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir / "stale.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    sim::Server first(*m);
    ASSERT_TRUE(first.Listen(path, &error)) << error;
    first.Start();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read and write the new socket file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    sim::Server second(*m);
    // A socket with a live listener is detected and left in place, and the first server keeps
    // serving.
    EXPECT_FALSE(second.Listen(path, &error));
    EXPECT_EQ(error, "a server already listens at " + path);
    EXPECT_TRUE(platform::ConnectSimMachine(path, nullptr));  // the first one still serves

    first.Stop();
    // Stop removes the socket file.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);  // the socket file went with it
}

TEST(SimServer, DisconnectHookRunsWhenAProgramLeaves) {
    Rig rig;
    std::promise<void> left;
    // The hook runs on a server thread, so the count is atomic. Only the first call sets the
    // promise, because a second set_value would throw.
    std::atomic<int> calls{0};
    rig.server.OnDisconnect([&] {
        if (calls++ == 0) left.set_value();
    });
    {
        // The client is destroyed at the end of this block, which closes its connection.
        auto client = platform::ConnectSimMachine(rig.path, nullptr);
        ASSERT_TRUE(client);
    }
    // A guard against hanging, not a timing: the hook runs as soon as the peer is gone.
    ASSERT_EQ(left.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // One connection gives exactly one hook call.
    EXPECT_EQ(calls.load(), 1);
}

// Whom talvsim still serves once its command ended: each process once,
// however many connections it has, and none that hung up, even while the
// server still finishes with its connection (talvsim saves the machine's
// state then, which takes a while).
TEST(SimServer, EachProcessServedIsNamedOnceAndNoneThatHungUp) {
    // Made before the rig, which waits for the connections' threads as it goes.
    std::promise<void> saving;
    std::promise<void> saved;
    std::shared_future<void> done = saved.get_future().share();
    std::atomic<int> calls{0};
    Rig rig;
    // The hook signals its first call and then blocks until saved is set, which keeps the server
    // inside its end-of-connection work.
    rig.server.OnDisconnect([&] {
        if (calls++ == 0) saving.set_value();
        done.wait();
    });
    // Declared after the rig, Release is destroyed before it and sets saved, so the blocked hooks
    // return and the rig's shutdown can finish waiting for its connection threads.
    struct Release {
        std::promise<void>& saved;
        ~Release() { saved.set_value(); }
    } release{saved};  // before the rig goes

    auto first = platform::ConnectSimMachine(rig.path, nullptr);
    auto second = platform::ConnectSimMachine(rig.path, nullptr);
    ASSERT_TRUE(first && second);
    // Two connections from this one process yield a single pid.
    EXPECT_EQ(rig.server.ServedPids(), std::vector<int>{::getpid()});

    first.reset();
    second.reset();
    // A guard against hanging, not a timing: the hook runs as soon as the peer is gone.
    ASSERT_EQ(saving.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // While at least one hook is still blocked, both hung-up connections are already left out of
    // ServedPids.
    EXPECT_EQ(rig.server.ServedPids(), std::vector<int>{}) << "served while only its state is saved";
}

TEST(SimServer, OtherUsersAreTurnedAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Rig rig;
    // Open the way for the other user, so only the peer check stands.
    ::chmod(rig.dir.Path().c_str(), 0755);
    ::chmod(rig.path.c_str(), 0666);
    // The child switches to group and user 65534, group first because a process that has given up
    // root can no longer change its group, then connects and sends a well-formed Hello.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each failure exits with its own code: 10 for the switch, 11 for the connect, 12 if the
        // server answered. 0 means the server hung up.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        int fd = Connect(rig.path);
        if (fd < 0) ::_exit(11);
        // The server hangs up instead of answering.
        int status = Ask(fd, Writer().U8(uint8_t(Op::Hello)).U32(platform::simproto::kMagic).U32(1).Data());
        ::_exit(status == -1 ? 0 : 12);
    }
    int status = 0;
    // The parent requires a normal exit with 0 and exactly one refusal counted by the server.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(rig.server.Refused(), 1u);
    EXPECT_TRUE(platform::ConnectSimMachine(rig.path, nullptr));  // the owner is still served
}

TEST(SimServer, TalvMachineNamesTheServerForTheWholeLayer) {
    Rig rig;
    // With the sim: prefix and this rig's socket path in TALV_MACHINE, GetHardware hands back a
    // backend served by the rig, as the fixture's PCI ID and processor count show.
    testsupport::ScopedEnv env("TALV_MACHINE", "sim:" + rig.path);
    platform::HardwareBackend* machine = platform::GetHardware();
    ASSERT_NE(machine, nullptr);
    uint32_t v = 0;
    EXPECT_TRUE(machine->PciRead(0, 0x1F, 4, 0, 4, &v));
    EXPECT_EQ(v, 0xA1238086u);
    EXPECT_EQ(machine->ProcessorCount(), 2u);
}

TEST(SimServer, SeveralProgramsAtOnce) {
    Rig rig;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Three threads each open their own client, write and read back 200 words in an address range
    // of their own, and read the PCI ID in between.
    for (uint32_t t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            auto client = platform::ConnectSimMachine(rig.path, nullptr);
            if (!client) {
                ++wrong;
                return;
            }
            for (uint32_t i = 0; i < 200; ++i) {
                // value puts the thread in the high half and the step in the low half. For t = 1
                // and i = 33, 0x10021 is stored at 0x20000 + 4 * 1 = 0x20004, because addresses
                // wrap every 32 steps inside each thread's range.
                uint32_t value = t << 16 | i, back = 0, id = 0;
                uint64_t address = 0x10000 * (t + 1) + 4 * (i % 32);
                if (!client->MemWrite(address, &value, 4, 4) || !client->MemRead(address, &back, 4, 4) ||
                    !client->PciRead(0, 0x1F, 4, 0, 4, &id) || back != value || id != 0xA1238086)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Every failed call or wrong value in any thread adds to wrong, so zero means no thread saw
    // either.
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
