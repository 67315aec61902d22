// The driver object behind "\\.\TalvDrv104" and its builds, driven through
// CreateFile and DeviceIoControl over a fake machine.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Drvinterface.h"
#include "platform/Fileio.h"
#include "platform/Hostsyscalls.h"
#include "platform/Lasterror.h"
#include "platform/Osidentity.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "sim/Faults.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "support/Envelope.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"
#include "tests/platform/Fakehostsyscalls.h"

namespace {

using namespace platform;
class TalvDriverTest : public ::testing::Test {
protected:
    // The handles_ field is declared after machine_, and hardware_ after machine_ too, so machine_
    // is fully built before hardware_ receives its address. Reordering those field declarations
    // would hand ScopedHardware an unconstructed machine.
    TalvDriverTest() : machine_(2), hardware_(&machine_) {
        // The port block is indexed from 0 and attached at base 0x60 with length 0x40, so it
        // covers ports 0x60 to 0x9F. Port 0x80 is therefore byte 0x20, which is what SetPort
        // computes and what the ports_->Get(0x20) check reads.
        ports_ = std::make_shared<testsupport::PortBytes>(0x40);
        machine_.AttachPorts(0x60, 0x40, ports_);
        // The ROM spans 0xE0000 to 0xFFFFF and the RAM spans 0 to 0x9FFFF. The memory read at
        // 0xE0000 and the VxD window at 0x9F000 both depend on these ranges.
        machine_.AddMemory(0xE0000, 0x20000, sim::MemoryKind::Rom);
        machine_.AddMemory(0, 0xA0000, sim::MemoryKind::Ram);
        // Tracing lets Untouched show that a refused request never reached ports, memory or
        // registers.
        machine_.SetTracing(true);
    }
    ~TalvDriverTest() override {
        // Every handle Open recorded is closed here. The OS identity is reset so a Windows 9x
        // identity set by one test does not carry into the next.
        for (Handle h : handles_) CloseHandle(h);
        ResetOsIdentity();
    }

    // Installs and starts a build, then opens its device.
    template <size_t N>
    Handle Open(const char (&build)[N], DriverTarget target, bool sealed) {
        // The image is written as <build>.sys in the state directory, and the kernel service is
        // created pointing at that path.
        const auto image = MakeDriverImage(build, target, sealed);
        const std::string path = dirs_.State() + "/" + build + ".sys";
        testsupport::WriteFile(path, std::string(image.begin(), image.end()));
        auto manager = ServiceManager::Open(kScManagerAllAccess);
        auto service = manager->CreateService(build, build, kServiceAllAccess, kServiceKernelDriver,
                                              kServiceDemandStart, kServiceErrorNormal, path);
        // EXPECT rather than ASSERT because the helper returns a value. A failed start is
        // reported, but Open still goes on to CreateFile.
        EXPECT_TRUE(service && service->Start());
        Handle h = CreateFile(std::string(kDevicePrefix) + build, kGenericRead | kGenericWrite,
                              kFileShareRead | kFileShareWrite, kOpenExisting, kFileAttributeNormal);
        // Any handle is recorded, even an invalid one. Tests that close a handle themselves clear
        // handles_ first, so the destructor does not close it a second time.
        handles_.push_back(h);
        return h;
    }

    // The same block serves as input and output, so the driver's reply overwrites the request
    // fields in place. The returned byte count is not checked here.
    static bool Send(Handle h, uint32_t code, void* block, uint32_t size) {
        uint32_t returned = 0;
        return DeviceIoControl(h, code, block, size, block, size, &returned, nullptr);
    }

    // The plain block is sealed with key and code into a packet sent as IOCTL_ENVELOPE. The reply
    // lands back in the plain block, and its length is only checked when the driver accepted the
    // packet.
    static bool SendSealed(Handle h, const testsupport::Key& key, uint32_t code, void* block, uint32_t size) {
        auto packet = testsupport::SealRequest(key, code, block, size);
        uint32_t returned = 0;
        const bool ok = DeviceIoControl(h, IOCTL_ENVELOPE, packet.data(), packet.size(), block, size, &returned, nullptr);
        if (ok) {
            EXPECT_EQ(returned, size);
        }
        return ok;
    }

    // Port numbers are made relative to the 0x60 base, so port 0x80 becomes index 0x20.
    void SetPort(uint16_t port, uint8_t value) { ports_->Set(static_cast<uint16_t>(port - 0x60), value); }
    // TakeTrace empties the trace, so each call sees only the accesses made since the previous
    // call.
    bool Untouched() { return machine_.TakeTrace().empty(); }

    testsupport::ScopedVirtualClock clock_;
    testsupport::ScopedStateDirs dirs_;
    sim::Machine machine_;
    testsupport::ScopedHardware hardware_;
    std::shared_ptr<testsupport::PortBytes> ports_;
    std::vector<Handle> handles_;
};

TEST_F(TalvDriverTest, ADeviceOpensOnlyWhileItsServiceRuns) {
    // No service has been started yet, so the device name does not exist and the error is
    // file-not-found.
    EXPECT_EQ(CreateFile("\\\\.\\TalvDrv104", kGenericRead, 0, kOpenExisting, 0), kInvalidHandleValue);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorFileNotFound));
    EXPECT_NE(Open("TalvDrv104", DriverTarget::X64, true), kInvalidHandleValue);
    // The device carries the build's name: another name finds nothing.
    EXPECT_EQ(CreateFile("\\\\.\\TalvDrv103", kGenericRead, 0, kOpenExisting, 0), kInvalidHandleValue);
}

TEST_F(TalvDriverTest, SealedBuildsRefusePlainRequestsAndServeSealedOnes) {
    // With 0x5C preloaded on port 0x80, a read that reaches the machine is distinguishable from
    // the 0xFFFFFFFF value the request starts with.
    SetPort(0x80, 0x5C);
    const Handle h = Open("TalvDrv104", DriverTarget::X64, true);
    _PORT_REQUEST request{0x80, 0xFFFFFFFF};
    EXPECT_FALSE(Send(h, IOCTL_READ_PORT_BYTE, &request, sizeof(request)));
    EXPECT_EQ(request.Value, 0xFFFFFFFFu);
    EXPECT_TRUE(Untouched());  // nothing reached the machine

    // The very same request succeeds once it is sealed with DriverKey().
    ASSERT_TRUE(SendSealed(h, DriverKey(), IOCTL_READ_PORT_BYTE, &request, sizeof(request)));
    EXPECT_EQ(request.Value, 0x5Cu);
}

TEST_F(TalvDriverTest, EveryPlainCodeIsRefusedBySealedBuilds) {
    const Handle h = Open("TalvDrv103", DriverTarget::X64, true);
    // The list covers reads and writes of memory, ports, PCI, MSRs and control registers, plus TSC
    // and PMC reads. Each code is sent with its own RequestBlockSize, so the refusal is not merely
    // a size mismatch.
    for (uint32_t code : {IOCTL_READ_MEMORY, IOCTL_WRITE_MEMORY, IOCTL_READ_PORT_BYTE, IOCTL_WRITE_PORT_WORD,
                          IOCTL_READ_PCI_DWORD, IOCTL_WRITE_PCI_BYTE, IOCTL_READ_MSR, IOCTL_WRITE_MSR, IOCTL_READ_TSC,
                          IOCTL_READ_PMC, IOCTL_READ_CR, IOCTL_WRITE_CR}) {
        uint8_t block[32] = {};
        EXPECT_FALSE(Send(h, code, block, RequestBlockSize(code))) << std::hex << code;
    }
    EXPECT_TRUE(Untouched());
}

TEST_F(TalvDriverTest, ThePlainBuildServesPlainRequests) {
    auto smbus = std::make_shared<sim::BasicPciFunction>();
    // Device 31, function 4 on bus 0 gets vendor 0x8086 and device 0xA323. The dword at offset 0
    // then reads as 0xA323 << 16 | 0x8086 = 0xA3238086.
    smbus->SetIds(0x8086, 0xA323, 0x0C0500, 1);
    machine_.AddPciFunction(0, 31, 4, smbus);
    const Handle h = Open("TalvDrv104n", DriverTarget::X64, false);
    _PCI_REQUEST request{0, 31, 4, 0, 0, 0, 0};
    ASSERT_TRUE(Send(h, IOCTL_READ_PCI_DWORD, &request, sizeof(request)));
    EXPECT_EQ(request.Value, 0xA3238086u);
}

TEST_F(TalvDriverTest, APacketSealedWithAnotherKeyIsRefused) {
    SetPort(0x80, 0x5C);
    const Handle h = Open("TalvDrv104", DriverTarget::X64, true);
    auto wrong = DriverKey();
    // Only the first byte changes, and it is forced to differ whatever DriverKey() holds, so the
    // wrong key differs from the right one in exactly one byte.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    _PORT_REQUEST request{0x80, 0xFFFFFFFF};
    EXPECT_FALSE(SendSealed(h, wrong, IOCTL_WRITE_PORT_BYTE, &request, sizeof(request)));
    EXPECT_TRUE(Untouched());
}

TEST_F(TalvDriverTest, TheDriverHoldsTheKeySetting) {
    // driver.key is written before Open starts the driver. A packet sealed with that key is
    // served, while one sealed with a different key is refused.
    ASSERT_TRUE(testsupport::WriteFile(StateDir() + "/driver.key", "0123456789ABCDEF0123456789ABCDEF"));
    SetPort(0x80, 0x5C);
    const Handle h = Open("TalvDrv104", DriverTarget::X64, true);
    _PORT_REQUEST request{0x80, 0};
    EXPECT_TRUE(SendSealed(h, testsupport::KeyFromText("0123456789ABCDEF0123456789ABCDEF"), IOCTL_READ_PORT_BYTE,
                           &request, sizeof(request)));
    EXPECT_FALSE(SendSealed(h, testsupport::KeyFromText("7A3F09C1E5B84D62A91C0F57D3E8B4A6"), IOCTL_READ_PORT_BYTE,
                            &request, sizeof(request)));
}

TEST_F(TalvDriverTest, MalformedEnvelopesAreRefused) {
    const Handle h = Open("TalvDrv104", DriverTarget::X64, true);
    _PORT_REQUEST request{0x80, 0};
    const auto good = testsupport::SealRequest(DriverKey(), IOCTL_WRITE_PORT_BYTE, &request, sizeof(request));
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Each case overwrites 4 bytes at offset at in a copy of a packet that is otherwise good. As
    // the names say, offset 2 holds the IV length and offset 98 the cipher length.
    const Case cases[] = {
        {"IV length 8", 2, 8},       {"IV length huge", 2, 0xFFFFFFFF}, {"cipher length 0", 98, 0},
        {"cipher length 47", 98, 47}, {"cipher length 112", 98, 112},   {"cipher length 32", 98, 32},
    };
    for (const Case& c : cases) {
        auto packet = good;
        std::memcpy(packet.data() + c.at, &c.value, 4);
        uint32_t returned = 0;
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_ENVELOPE, packet.data(), packet.size(), &request, sizeof(request),
                                     &returned, nullptr))
            << c.what;
    }
    auto packet = good;
    uint32_t returned = 0;
    // 103 bytes is one short of the 104 that succeed at the end of this test. The next call sends
    // a full packet but offers only 4 bytes of output, less than sizeof(request).
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ENVELOPE, packet.data(), 103, &request, sizeof(request), &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ENVELOPE, packet.data(), 104, &request, 4, &returned, nullptr));
    // This is checked before the final send, because that send is accepted and does reach the
    // port.
    EXPECT_TRUE(Untouched());
    // The unchanged packet passes, so every earlier refusal came from the change made to it.
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_ENVELOPE, packet.data(), 104, &request, sizeof(request), &returned, nullptr));
}

TEST_F(TalvDriverTest, AnEnvelopeCannotCarryAnEnvelopeOrAWindowRequest) {
    const Handle h = Open("TalvDrv104", DriverTarget::X64, true);
    // Envelopes carrying an envelope or a map/unmap code are refused even with the correct key.
    for (uint32_t code : {IOCTL_ENVELOPE, IOCTL_MAP_MEMORY, IOCTL_UNMAP_MEMORY, 0x22E828u}) {
        uint8_t block[32] = {};
        EXPECT_FALSE(SendSealed(h, DriverKey(), code, block, 4)) << std::hex << code;
    }
}

TEST_F(TalvDriverTest, RequestsReachTheMachine) {
    // MSR 0x1B is preset with low half 0xFEE00900 and high half 0x12. The read returns these as
    // EAX and EDX, and writing EAX 0x11 with EDX 0x22 stores 0x22 << 32 | 0x11 = 0x2200000011.
    machine_.SetMsr(0, 0x1B, 0xFEE00900ull | (uint64_t{0x12} << 32));
    machine_.SetCr(sim::kAllCpus, 4, 0x3406F8);
    machine_.SetPmc(0, 1, 777);
    // At 1000 ticks per ms and a clock advanced by 5 ms, the TSC read comes back as 5000.
    machine_.SetTscTicksPerMs(1000);
    clock_->Advance(5);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    machine_.LoadMemory(0xE0000, bytes, sizeof(bytes));
    const Handle h = Open("TalvDrv104n", DriverTarget::X64, false);

    _MSR_REQUEST msr{0, 0, 0x1B, 0};
    ASSERT_TRUE(Send(h, IOCTL_READ_MSR, &msr, sizeof(msr)));
    EXPECT_EQ(msr.EAX, 0xFEE00900u);
    EXPECT_EQ(msr.EDX, 0x12u);
    msr.EAX = 0x11;
    msr.EDX = 0x22;
    ASSERT_TRUE(Send(h, IOCTL_WRITE_MSR, &msr, sizeof(msr)));
    uint64_t value = 0;
    ASSERT_TRUE(machine_.MsrRead(0, 0x1B, &value));
    EXPECT_EQ(value, 0x2200000011ull);

    _CR_REQUEST cr{4, 0, 0};
    ASSERT_TRUE(Send(h, IOCTL_READ_CR, &cr, sizeof(cr)));
    EXPECT_EQ(cr.Value, 0x3406F8u);
    // The PMC read reuses the _CR_REQUEST shape, with counter index 1 in the first field.
    _CR_REQUEST pmc{1, 0, 0};
    ASSERT_TRUE(Send(h, IOCTL_READ_PMC, &pmc, sizeof(pmc)));
    EXPECT_GT(pmc.Value, 777u);  // the preset plus the accesses served
    uint64_t tsc = 0;
    ASSERT_TRUE(Send(h, IOCTL_READ_TSC, &tsc, sizeof(tsc)));
    EXPECT_EQ(tsc, 5000u);

    uint8_t buffer[8] = {};
    // The driver copies the 8 bytes at 0xE0000 into the memory that the last field points to, not
    // into the request block itself.
    _MEM_REQUEST mem{0xE0000, 8, 0, reinterpret_cast<uintptr_t>(buffer)};
    ASSERT_TRUE(Send(h, IOCTL_READ_MEMORY, &mem, sizeof(mem)));
    EXPECT_EQ(std::memcmp(buffer, bytes, 8), 0);
}

TEST_F(TalvDriverTest, RequestsTheMachineCannotServeFail) {
    const Handle h = Open("TalvDrv104n", DriverTarget::X64, false);
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> block;
    };
    // The lambda copies a request struct into a byte vector, so cases of different request types
    // fit in one table.
    auto bytes = [](const auto& block) {
        std::vector<uint8_t> v(sizeof(block));
        std::memcpy(v.data(), &block, sizeof(block));
        return v;
    };
    uint8_t buffer[8];
    // As the case names say, the cases cover an unknown CR or MSR, PMC 9, unit 3, an odd count
    // with unit 1, no buffer, an address outside both memory ranges and a port above 0xFFFF. They
    // also include device 32 and a dword at offset 4094, which would end at 4097, beyond 4095.
    const Case cases[] = {
        {"read CR1", IOCTL_READ_CR, bytes(_CR_REQUEST{1, 0, 0})},
        {"write CR2", IOCTL_WRITE_CR, bytes(_CR_REQUEST{2, 0, 0})},
        {"unknown MSR", IOCTL_READ_MSR, bytes(_MSR_REQUEST{0, 0, 0x1234, 0})},
        {"unknown PMC", IOCTL_READ_PMC, bytes(_CR_REQUEST{9, 0, 0})},
        {"memory unit 3", IOCTL_READ_MEMORY, bytes(_MEM_REQUEST{0, 8, 3, reinterpret_cast<uintptr_t>(buffer)})},
        {"odd count for words", IOCTL_READ_MEMORY, bytes(_MEM_REQUEST{0, 3, 1, reinterpret_cast<uintptr_t>(buffer)})},
        {"no buffer", IOCTL_READ_MEMORY, bytes(_MEM_REQUEST{0, 4, 0, 0})},
        {"memory beyond the machine", IOCTL_READ_MEMORY,
         bytes(_MEM_REQUEST{0x200000000ull, 4, 0, reinterpret_cast<uintptr_t>(buffer)})},
        {"port above 16 bits", IOCTL_READ_PORT_BYTE, bytes(_PORT_REQUEST{0x10080, 0})},
        {"device 32", IOCTL_READ_PCI_BYTE, bytes(_PCI_REQUEST{0, 32, 0, 0, 0, 0, 0})},
        {"offset past 4095", IOCTL_READ_PCI_DWORD, bytes(_PCI_REQUEST{0, 0, 0, 0, 4094, 0, 0})},
    };
    for (Case c : cases) EXPECT_FALSE(Send(h, c.code, c.block.data(), static_cast<uint32_t>(c.block.size()))) << c.what;

    // A short buffer or an overlapped request is refused before anything happens.
    _PORT_REQUEST port{0x80, 0};
    uint32_t returned = 0;
    // Input only 4 bytes, then output only 4 bytes, then a non-null overlapped pointer; each is
    // refused.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_READ_PORT_BYTE, &port, 4, &port, 8, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_READ_PORT_BYTE, &port, 8, &port, 4, &returned, nullptr));
    int overlapped = 0;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_READ_PORT_BYTE, &port, 8, &port, 8, &returned, &overlapped));

    // A fault with only its path set to Port is enough to make the next port read fail.
    sim::Fault fault;
    fault.path = sim::Path::Port;
    machine_.AddFault(fault);
    EXPECT_FALSE(Send(h, IOCTL_READ_PORT_BYTE, &port, sizeof(port)));
}

// A port request the machine refuses fails as a whole, in every build: no
// value comes back and the caller sees the failure.
TEST_F(TalvDriverTest, RefusedPortRequestsFailInEveryBuild) {
    const Handle plain = Open("TalvDrv104n", DriverTarget::X64, false);
    const Handle sealed = Open("TalvDrv104", DriverTarget::X64, true);
    // For each of the four port codes, both the plain and the sealed build must fail with
    // ERROR_GEN_FAILURE and leave the 0xFFFFFFFF value untouched. Last error is zeroed first, so a
    // stale value cannot satisfy the check.
    auto expectRefused = [&](const char* machine) {
        SCOPED_TRACE(machine);
        for (uint32_t code : {IOCTL_READ_PORT_BYTE, IOCTL_READ_PORT_DWORD, IOCTL_WRITE_PORT_BYTE, IOCTL_WRITE_PORT_WORD}) {
            _PORT_REQUEST request{0x80, 0xFFFFFFFF};
            SetLastError(0);
            EXPECT_FALSE(Send(plain, code, &request, sizeof(request))) << std::hex << code;
            EXPECT_EQ(GetLastError(), kErrorGenFailure);
            EXPECT_EQ(request.Value, 0xFFFFFFFFu);
            SetLastError(0);
            EXPECT_FALSE(SendSealed(sealed, DriverKey(), code, &request, sizeof(request))) << std::hex << code;
            EXPECT_EQ(GetLastError(), kErrorGenFailure);
            EXPECT_EQ(request.Value, 0xFFFFFFFFu);
        }
    };

    SetPort(0x80, 0x5C);
    sim::Fault fault;
    fault.path = sim::Path::Port;
    fault.kind = sim::FaultKind::Fail;
    machine_.AddFault(fault);
    expectRefused("a simulated machine told to fail its ports");
    // The write codes would have changed port 0x80, which is byte 0x20, so its unchanged 0x5C
    // shows that no write landed.
    EXPECT_EQ(ports_->Get(0x20), 0x5C);  // no write reached the device

    // The hardware backend is swapped for host hardware over fake syscalls that offer no
    // /dev/port. It is switched back to machine_ before the counts are checked, so later code uses
    // the simulation again.
    hosttest::FakeHostSyscalls kernel;  // no iopl, no /dev/port
    kernel.hasDevPort = false;
    auto host = CreateHostHardware(kernel);
    SetHardware(host.get());
    expectRefused("a host without port access");
    SetHardware(&machine_);
    // Across all eight refused requests, the host tried iopl once and opened /dev/port once.
    EXPECT_EQ(kernel.IoplCalls(), 1);
    EXPECT_EQ(kernel.Opens("/dev/port"), 1);
}

TEST_F(TalvDriverTest, WindowRequestsBelongToTheVxdAlone) {
    const Handle nt = Open("TalvDrv104", DriverTarget::X64, true);
    _MAP_REQUEST map{0xF0000};
    uint32_t returned = 0;
    // The NT build answers a map request with ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(nt, IOCTL_MAP_MEMORY, &map, 4, &map, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), kErrorInvalidFunction);
}

TEST_F(TalvDriverTest, AVxdLoadsFromItsFileOnWindows9xAndMapsWindows) {
    // platformId 1 with major version 4 gives the Windows 9x identity the VxD needs to load.
    OsIdentity os;
    os.platformId = 1;
    os.majorVersion = 4;
    SetOsIdentity(os);
    const auto image = MakeDriverImage("TalvDrv104", DriverTarget::Vxd, true);
    const std::string path = dirs_.State() + "/TalvDrv104.vxd";
    testsupport::WriteFile(path, std::string(image.begin(), image.end()));
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(machine_.LoadMemory(0x9F010, bytes, sizeof(bytes)));

    // The VxD is opened straight from its file path behind kDevicePrefix, with delete-on-close,
    // and not through the service manager.
    const Handle h = CreateFile(kDevicePrefix + path, 0, 0, 0, kFileFlagDeleteOnClose);
    ASSERT_NE(h, kInvalidHandleValue);
    handles_.push_back(h);
    _MAP_REQUEST map{0x9F000};
    uint32_t returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_MAP_MEMORY, &map, 4, &map, 4, &returned, nullptr));
    // Address 0x9F010 shows up at linear + 0x10. It reads little-endian as 0x44332211, and writing
    // 0xBEEF at + 0x12 stores EF BE at 0x9F012.
    const uint32_t linear = map.Address;
    uint32_t value = 0;
    ASSERT_TRUE(LinearRead(linear + 0x10, 4, &value));
    EXPECT_EQ(value, 0x44332211u);
    ASSERT_TRUE(LinearWrite(linear + 0x12, 2, 0xBEEF));
    uint8_t written[2] = {};
    ASSERT_TRUE(machine_.MemRead(0x9F012, written, 2, 1));
    EXPECT_EQ(written[0], 0xEF);
    EXPECT_EQ(written[1], 0xBE);
    EXPECT_FALSE(LinearRead(linear + 0x2000, 1, &value));  // outside the window

    _MAP_REQUEST unmap{linear};
    // After unmapping, the window cannot be read, and unmapping it again fails.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_UNMAP_MEMORY, &unmap, 4, nullptr, 0, &returned, nullptr));
    EXPECT_FALSE(LinearRead(linear + 0x10, 4, &value));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_UNMAP_MEMORY, &unmap, 4, nullptr, 0, &returned, nullptr));

    // Closing the VxD's handle unloads it with its windows.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_MAP_MEMORY, &map, 4, &map, 4, &returned, nullptr));
    // handles_ is cleared so the destructor does not close h after this explicit close.
    handles_.clear();
    ASSERT_TRUE(CloseHandle(h));
    // Closing the handle also removes the window that was mapped just before.
    EXPECT_FALSE(LinearRead(map.Address, 1, &value));
}

TEST_F(TalvDriverTest, AVxdDoesNotLoadOnNtOrFromADamagedFile) {
    const auto image = MakeDriverImage("TalvDrv104", DriverTarget::Vxd, true);
    const std::string path = dirs_.State() + "/TalvDrv104.vxd";
    testsupport::WriteFile(path, std::string(image.begin(), image.end()));
    // The fixture has not set a 9x identity here, so the VxD is refused even though the file is
    // intact.
    EXPECT_EQ(CreateFile(kDevicePrefix + path, 0, 0, 0, kFileFlagDeleteOnClose), kInvalidHandleValue);

    OsIdentity os;
    os.platformId = 1;
    os.majorVersion = 4;
    SetOsIdentity(os);
    // On 9x, a file that is not a driver image fails with ERROR_BAD_EXE_FORMAT.
    testsupport::WriteFile(path, "garbage");
    EXPECT_EQ(CreateFile(kDevicePrefix + path, 0, 0, 0, kFileFlagDeleteOnClose), kInvalidHandleValue);
    EXPECT_EQ(GetLastError(), kErrorBadExeFormat);
}

TEST_F(TalvDriverTest, AClosedHandleServesNothing) {
    const Handle h = Open("TalvDrv104n", DriverTarget::X64, false);
    handles_.clear();
    // A closed handle fails with ERROR_INVALID_HANDLE. Closing it again fails, and
    // kInvalidHandleValue itself is refused as well.
    ASSERT_TRUE(CloseHandle(h));
    _PORT_REQUEST request{0x80, 0};
    EXPECT_FALSE(Send(h, IOCTL_READ_PORT_BYTE, &request, sizeof(request)));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_FALSE(Send(kInvalidHandleValue, IOCTL_READ_PORT_BYTE, &request, sizeof(request)));
}

}  // namespace
