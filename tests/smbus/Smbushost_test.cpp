// SMBus detection on a Linux host, over a fake kernel (the host backend's
// system-call seam): a controller whose PCI function has a kernel driver
// bound belongs to that driver, which uses it at any time without a lock the
// program could share. Such a controller is left untouched and not reported,
// and the log says once who holds it and how to free it. A driver that binds
// while the program runs gets the controller at once where udev announces the
// bind, and otherwise from the program's next look.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Debugconsole.h"
#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Hostsyscalls.h"
#include "platform/Namedobjects.h"
#include "platform/Notice.h"
#include "smbus/Smbus.h"
#include "Simboard.h"
#include "support/Testsupport.h"
#include "tests/platform/Fakehostsyscalls.h"
#include "tests/platform/Fakeudev.h"

namespace {

struct Function {
    uint8_t device, function;
    uint32_t id, classCode;
    const char* driver;  // bound kernel driver, "" for none
};

struct HostCase {
    const char* name;
    std::vector<Function> functions;
    const char* recipe;
    const char* holder;  // the driver that keeps the controller, or null when the program may use it
    const char* where;
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }

// 00:1f.0 is the LPC bridge (lpc_ich is bound to it on every such host); the
// controller is the SMBus function beside it, or a bridge function that holds
// the controller itself.
std::vector<HostCase> Cases() {
    const Function lpc{0x1F, 0, 0xA1438086, 0x060100, "lpc_ich"};
    return {
        {"SkylakeBoundToI801", {lpc, {0x1F, 4, 0xA1238086, 0x0C0500, "i801_smbus"}}, "Intel Skylake PCH", "i801_smbus",
         "0000:00:1f.4"},
        {"SkylakeUnbound", {lpc, {0x1F, 4, 0xA1238086, 0x0C0500, ""}}, "Intel Skylake PCH", nullptr, nullptr},
        {"Ich10BoundThroughTheBridgeItRecognises",
         {{0x1F, 0, 0x3A168086, 0x060100, "lpc_ich"}, {0x1F, 3, 0x3A308086, 0x0C0500, "i801_smbus"}},
         "Intel ICH7/ICH8/ICH9/ICH10", "i801_smbus", "0000:00:1f.3"},
        {"PromontoryBoundToPiix4", {{0x14, 0, 0x790B1022, 0x0C0500, "piix4_smbus"}}, "AMD Promontory", "piix4_smbus",
         "0000:00:14.0"},
        {"ViaBridgeHoldingTheController", {{0x11, 0, 0x32271106, 0x060100, "vt596_smbus"}},
         "VIA 8235/8237/8237A/8251", "vt596_smbus", "0000:00:11.0"},
        // Found by its id alone (FPCI), never read by bus, device and function.
        {"UliBridgeFoundBySearchBoundToAli1563", {{0x07, 0, 0x156310B9, 0x060100, "ali1563_smbus"}}, "ULI M1563",
         "ali1563_smbus", "0000:00:07.0"},
        {"UliBridgeFoundBySearchUnbound", {{0x07, 0, 0x156310B9, 0x060100, ""}}, "ULI M1563", nullptr, nullptr},
    };
}

// The register bases the recipes read: I/O base 0xEFA0 wherever they look.
void AddFunctions(hosttest::FakeHostSyscalls& kernel, const std::vector<Function>& functions) {
    for (const Function& f : functions) {
        kernel.AddPciFunction(0, f.device, f.function, f.id, f.classCode, f.driver);
        for (uint16_t base : {0x20, 0x80, 0xD0}) kernel.SetPciConfig(0, f.device, f.function, base, 0xEFA1, 2);
    }
}

std::vector<std::string> Logged(const std::string& tag) {
    std::vector<std::string> texts;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == tag) texts.push_back(line.text);
    return texts;
}


// A board reached through the host backend over the fake kernel, run as
// root (the ports are there to be touched), with the case's PCI functions.
// The host hears no driver binds unless a fixture gives it udev.
template <typename Case>
class HostBoard : public ::testing::TestWithParam<Case> {
protected:
    SimBoard board{"memory = ram 0x00000000 0x00001000\n"};
    testsupport::NoticeCapture notices;
    hosttest::FakeHostSyscalls kernel;
    hosttest::FakeUdev udev;
    std::unique_ptr<platform::HardwareBackend> host;

    virtual platform::PciMonitorMaker PciMonitors() { return nullptr; }

    void SetUp() override {
        kernel.euid = 0;
        kernel.ioplError = 0;
        AddFunctions(kernel, this->GetParam().functions);
        host = platform::CreateHostHardware(kernel, PciMonitors());
        board.UseHardware(host.get());
    }

    // udev's word of a driver bound to the function.
    void AnnounceBind(uint8_t device, uint8_t function) {
        char path[64];
        std::snprintf(path, sizeof path, "/sys/devices/pci0000:00/0000:00:%02x.%x", device, function);
        udev.Feed({"bind", "pci", "", "", path});
    }
};

class SmbusOnHost : public HostBoard<HostCase> {
protected:
    std::vector<std::vector<uint8_t>> Configs() {
        std::vector<std::vector<uint8_t>> configs;
        for (const Function& f : GetParam().functions) configs.push_back(kernel.PciConfig(0, f.device, f.function));
        return configs;
    }
};

std::string CaseName(const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; }

}  // namespace

TEST_P(SmbusOnHost, AControllerAKernelDriverHoldsIsLeftToIt) {
    const HostCase& c = GetParam();
    const auto before = Configs();
    TSMBus smbus;

    const std::vector<std::string> named = Logged("Detect SMBus Name");
    ASSERT_EQ(named.size(), 1u);

    if (c.holder == nullptr) {
        ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
        EXPECT_EQ(smbus.GetSmBusCfg()->Name, c.recipe);
        EXPECT_EQ(named[0], c.recipe);
        uint8_t value = 0;
        smbus.ReadBytes(0xD4, &value, 0, 1);
        EXPECT_GT(kernel.PortInstructions(), 0) << "an unbound controller is the program's to drive";
        return;
    }
    EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
    // A command a user can paste into a shell as it stands: the unbind file is opened by tee under sudo.
    const std::string expected = std::string(c.recipe) + " - held by the kernel driver " + c.holder + " (PCI " +
                                 c.where + "); not used. Unbinding it (echo " + c.where +
                                 " | sudo tee /sys/bus/pci/drivers/" + c.holder +
                                 "/unbind) lets this program use the controller from its next start";
    EXPECT_EQ(named[0], expected);
    // None of the controller's registers was touched: no port, no configuration write.
    EXPECT_EQ(kernel.PortInstructions(), 0);
    EXPECT_EQ(kernel.IoplCalls(), 0);
    EXPECT_EQ(kernel.FileWrites(), 0);
    EXPECT_EQ(Configs(), before);
    uint8_t value = 0xEE;
    EXPECT_FALSE(smbus.ReadBytes(0xD4, &value, 0, 1));
    EXPECT_EQ(kernel.PortInstructions(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SmbusOnHost, ::testing::ValuesIn(Cases()), CaseName);

// --- a run without the rights: it says it needs them, whatever else keeps the controller from it

namespace {

struct RightsCase {
    const char* name;
    const char* driver;  // bound to the controller's function, "" for none
    const char* said;
};

void PrintTo(const RightsCase& c, std::ostream* out) { *out << c.name; }

class SmbusWithoutRights : public ::testing::TestWithParam<RightsCase> {};

std::string RightsName(const ::testing::TestParamInfo<RightsCase>& info) { return info.param.name; }

}  // namespace

TEST_P(SmbusWithoutRights, TheLogSaysTheRunNeedsThem) {
    SimBoard board{"memory = ram 0x00000000 0x00001000\n"};
    hosttest::FakeHostSyscalls kernel;  // an ordinary user: no iopl, no /dev/port
    kernel.openErrors["/dev/port"] = EACCES;
    AddFunctions(kernel, {{0x1F, 0, 0xA1438086, 0x060100, "lpc_ich"},
                          {0x1F, 4, 0xA1238086, 0x0C0500, GetParam().driver}});
    auto host = platform::CreateHostHardware(kernel);
    board.UseHardware(host.get());
    TSMBus smbus;
    EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
    EXPECT_EQ(Logged("Detect SMBus Name"), std::vector<std::string>{GetParam().said});
    EXPECT_EQ(kernel.PortInstructions(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SmbusWithoutRights,
    ::testing::Values(
        RightsCase{"HeldByTheKernel", "i801_smbus",
                   "Intel Skylake PCH - held by the kernel driver i801_smbus (PCI 0000:00:1f.4); not used. Unbinding "
                   "it (echo 0000:00:1f.4 | sudo tee /sys/bus/pci/drivers/i801_smbus/unbind) lets this program, run "
                   "as root, use the controller from its next start"},
        RightsCase{"Free", "",
                   "Intel Skylake PCH - no register access (this program needs root rights for the controller)"}),
    RightsName);

// --- a driver that binds while the program runs

namespace {

struct LaterCase {
    const char* name;
    std::vector<Function> functions;
    uint8_t device, function;  // where the driver binds
    const char* driver;
    const char* said;
};

void PrintTo(const LaterCase& c, std::ostream* out) { *out << c.name; }

std::vector<LaterCase> LaterCases() {
    return {
        {"I801OnTheSkylakeSmbusFunction",
         {{0x1F, 0, 0xA1438086, 0x060100, "lpc_ich"}, {0x1F, 4, 0xA1238086, 0x0C0500, ""}}, 0x1F, 4, "i801_smbus",
         "Intel Skylake PCH - taken by the kernel driver i801_smbus (PCI 0000:00:1f.4) during the run; no longer "
         "used. Unbinding it (echo 0000:00:1f.4 | sudo tee /sys/bus/pci/drivers/i801_smbus/unbind) and starting this "
         "program again lets it use the controller"},
        {"Ali1563OnTheUliBridge", {{0x07, 0, 0x156310B9, 0x060100, ""}}, 0x07, 0, "ali1563_smbus",
         "ULI M1563 - taken by the kernel driver ali1563_smbus (PCI 0000:00:07.0) during the run; no longer used. "
         "Unbinding it (echo 0000:00:07.0 | sudo tee /sys/bus/pci/drivers/ali1563_smbus/unbind) and starting this "
         "program again lets it use the controller"},
    };
}

// The program drives the controller every quarter second; 2 s into the run
// the kernel's module binds and nothing announces it. From the next look on
// (at most a second later) the controller is the kernel's alone.
class UnannouncedBind : public HostBoard<LaterCase> {
protected:
    void DrivenUntilTheNextLook() {
        const LaterCase& c = GetParam();
        TSMBus smbus;
        ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
        constexpr uint64_t kStepMs = 250;
        uint8_t value = 0;
        auto use = [&] {
            const int ports = kernel.PortInstructions();
            smbus.ReadBytes(0xD4, &value, 0, 1);
            return kernel.PortInstructions() > ports;
        };

        const uint64_t start = platform::NowMs();
        int looks = 0, calls = 0;
        while (platform::NowMs() - start < 2000) {
            const int asked = kernel.Readlinks();
            EXPECT_TRUE(use()) << "the controller is the program's while no driver holds it";
            looks += kernel.Readlinks() > asked ? 1 : 0;
            ++calls;
            board.Clock().Advance(kStepMs);
        }
        EXPECT_GE(looks, 1);
        EXPECT_LE(looks, 2) << "looked again in " << looks << " of " << calls << " calls within 2 s";

        kernel.BindDriver(0, c.device, c.function, c.driver);
        const uint64_t bound = platform::NowMs();
        uint64_t lastTouch = bound;
        while (platform::NowMs() - bound < 3000) {
            if (use()) lastTouch = platform::NowMs();
            board.Clock().Advance(kStepMs);
        }
        EXPECT_LE(lastTouch - bound, TSMBus::kLookAgainMs) << "the controller was driven after the next look";
        EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
        EXPECT_FALSE(smbus.ReadBytes(0xD4, &value, 0, 1));
        EXPECT_FALSE(smbus.WriteBlock(0xD4, &value, 0, 1));
        EXPECT_EQ(Logged("SMBus"), std::vector<std::string>{c.said}) << "said once";
        EXPECT_EQ(notices.said, std::vector<std::string>{c.said});
    }
};

// A host whose udev cannot be heard (no netlink socket, say).
class SmbusOnHostLater : public UnannouncedBind {
protected:
    platform::PciMonitorMaker PciMonitors() override {
        udev.starts = false;
        return [this] { return udev.Monitor(); };
    }
};

// udev's monitor started, but nothing comes of it: udevd paused or killed,
// or a kernel older than 4.14, which sends no "bind".
class SmbusOnHostSilentUdev : public UnannouncedBind {
protected:
    platform::PciMonitorMaker PciMonitors() override {
        return [this] { return udev.Monitor(); };
    }
};

class SmbusOnHostAnnounced : public HostBoard<LaterCase> {
protected:
    platform::PciMonitorMaker PciMonitors() override {
        return [this] { return udev.Monitor(); };
    }
};

std::string LaterName(const ::testing::TestParamInfo<LaterCase>& info) { return info.param.name; }

}  // namespace

TEST_P(SmbusOnHostLater, ADriverBoundDuringTheRunGetsTheControllerAtTheNextLook) { DrivenUntilTheNextLook(); }

TEST_P(SmbusOnHostSilentUdev, ADriverBoundWhileUdevSaysNothingGetsTheControllerAtTheNextLook) {
    DrivenUntilTheNextLook();
}

INSTANTIATE_TEST_SUITE_P(Hosts, SmbusOnHostSilentUdev, ::testing::ValuesIn(LaterCases()), LaterName);
INSTANTIATE_TEST_SUITE_P(Hosts, SmbusOnHostLater, ::testing::ValuesIn(LaterCases()), LaterName);

// Where udev announces binds, the controller is the kernel's from the bind
// on: the first call after it touches none of its registers, whatever the
// clock says. A bind elsewhere leaves the controller to the program, and
// without any bind it does not look again within the second.
TEST_P(SmbusOnHostAnnounced, ABindUdevAnnouncesEndsTheUseAtOnce) {
    const LaterCase& c = GetParam();
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
    uint8_t value = 0;
    auto use = [&] {
        const int ports = kernel.PortInstructions();
        smbus.ReadBytes(0xD4, &value, 0, 1);
        return kernel.PortInstructions() > ports;
    };

    const int looks = kernel.Readlinks();
    for (int i = 0; i < 3; ++i) {
        board.Clock().Advance(TSMBus::kLookAgainMs / 4);
        EXPECT_TRUE(use());
    }
    EXPECT_EQ(kernel.Readlinks(), looks) << "looked again within the second with nothing announced";

    // A disk's driver binds: looked at once, and the controller stays the program's.
    kernel.AddPciFunction(0, 0x17, 0, 0x282A8086, 0x010601, "ahci");
    AnnounceBind(0x17, 0);
    EXPECT_TRUE(use());
    EXPECT_GT(kernel.Readlinks(), looks);
    EXPECT_NE(smbus.GetSmBusCfg(), nullptr);

    kernel.BindDriver(0, c.device, c.function, c.driver);
    AnnounceBind(c.device, c.function);
    const int ports = kernel.PortInstructions();
    const auto configs = kernel.FileWrites();
    EXPECT_FALSE(smbus.ReadBytes(0xD4, &value, 0, 1));
    EXPECT_FALSE(smbus.WriteBlock(0xD4, &value, 0, 1));
    EXPECT_FALSE(smbus.WithControllerHeld([] { ADD_FAILURE() << "ran beside the kernel's driver"; }));
    EXPECT_EQ(kernel.PortInstructions(), ports) << "a register was touched after the bind";
    EXPECT_EQ(kernel.FileWrites(), configs);
    EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
    EXPECT_EQ(Logged("SMBus"), std::vector<std::string>{c.said}) << "said once";
    EXPECT_EQ(notices.said, std::vector<std::string>{c.said});
}

INSTANTIATE_TEST_SUITE_P(Hosts, SmbusOnHostAnnounced, ::testing::ValuesIn(LaterCases()), LaterName);

// Two threads drive the controller when the driver binds: the first call after
// udev's word of it, or without udev after the look interval, finds it, both
// threads stop there, and it is said once.
class SmbusOnHostThreads : public ::testing::TestWithParam<bool> {};  // udev announces the bind

TEST_P(SmbusOnHostThreads, TwoThreadsDrivingTheControllerStopAtOneLookThatIsSaidOnce) {
    const bool announced = GetParam();
    SimBoard board{"memory = ram 0x00000000 0x00001000\n"};
    testsupport::NoticeCapture notices;
    hosttest::FakeHostSyscalls kernel;
    hosttest::FakeUdev udev;
    kernel.euid = 0;
    kernel.ioplError = 0;
    AddFunctions(kernel, {{0x1F, 0, 0xA1438086, 0x060100, "lpc_ich"}, {0x1F, 4, 0xA1238086, 0x0C0500, ""}});
    auto host = platform::CreateHostHardware(
        kernel, announced ? platform::PciMonitorMaker([&udev] { return udev.Monitor(); }) : nullptr);
    board.UseHardware(host.get());
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> calls[2] = {0, 0};  // each thread's finished calls
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            uint8_t value = 0;
            while (!stop.load()) {
                smbus.ReadBytes(0xD4, &value, 0, 1);
                ++calls[t];
            }
        });
    // Until each thread finished `more` calls from now on: the first may have begun before now.
    auto eachCalls = [&](int more) {
        const int until[2] = {calls[0].load() + more, calls[1].load() + more};
        while (calls[0].load() < until[0] || calls[1].load() < until[1]) std::this_thread::yield();
    };

    eachCalls(1);
    kernel.BindDriver(0, 0x1F, 4, "i801_smbus");
    if (announced)
        udev.Feed({"bind", "pci", "", "", "/sys/devices/pci0000:00/0000:00:1f.4"});
    else
        board.Clock().Advance(TSMBus::kLookAgainMs);
    eachCalls(2);  // a call begun after the bind looked
    EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
    eachCalls(2);  // a call already past its look when the driver was found is over
    const int ports = kernel.PortInstructions();
    eachCalls(10);
    stop = true;
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(kernel.PortInstructions(), ports) << "a thread drove the controller after the look";
    EXPECT_EQ(Logged("SMBus").size(), 1u);
    EXPECT_EQ(notices.said.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SmbusOnHostThreads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Announced" : "LookedFor");
                         });

// --- work beside the controller: the AMD register that chooses the SMBus port

namespace {

struct BesideCase {
    const char* name;
    std::vector<Function> functions;
    bool busy;    // another process holds the semaphore throughout
    bool known;   // a controller recipe answers for the machine's functions
    bool runs;
};

void PrintTo(const BesideCase& c, std::ostream* out) { *out << c.name; }

std::string BesideName(const ::testing::TestParamInfo<BesideCase>& info) { return info.param.name; }

using SmbusBeside = HostBoard<BesideCase>;

}  // namespace

// The work runs as a transaction does: holding the semaphore, never while a
// kernel driver holds the controller, and not at all when the semaphore stays
// busy past its wait. Where no recipe knows the controller, an SMBus driver
// bound anywhere on the chipset's bus keeps it from running all the same.
TEST_P(SmbusBeside, WorkOnTheControllersRegistersRunsOnlyWhereATransactionWould) {
    const BesideCase& c = GetParam();
    TSMBus smbus;
    EXPECT_EQ(Logged("Detect SMBus Name").empty(), !c.known) << "the case's premise";
    auto other = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
    if (c.busy) {
        ASSERT_EQ(other->Wait(0), platform::WaitResult::Signaled);
    }
    const uint64_t before = platform::NowMs();
    int ran = 0;
    bool heldWhileRunning = false;
    const bool done = smbus.WithControllerHeld([&] {
        ++ran;
        heldWhileRunning = other->Wait(0) == platform::WaitResult::Timeout;
    });
    EXPECT_EQ(done, c.runs);
    EXPECT_EQ(ran, c.runs ? 1 : 0);
    if (c.runs) {
        EXPECT_TRUE(heldWhileRunning) << "ran without the semaphore";
    }
    if (c.busy) {
        EXPECT_EQ(platform::NowMs() - before, TSMBus::kSemaphoreWaitMs);
        other->Release();
    }
    // Given back afterwards.
    ASSERT_EQ(other->Wait(0), platform::WaitResult::Signaled);
    other->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SmbusBeside,
    ::testing::Values(
        BesideCase{"PromontoryFree", {{0x14, 0, 0x790B1022, 0x0C0500, ""}}, false, true, true},
        BesideCase{"PromontoryHeldByPiix4", {{0x14, 0, 0x790B1022, 0x0C0500, "piix4_smbus"}}, false, true, false},
        BesideCase{"PromontoryFreeSemaphoreBusy", {{0x14, 0, 0x790B1022, 0x0C0500, ""}}, true, true, false},
        BesideCase{"NoControllerFound", {}, false, false, true},
        // An AMD chipset newer than every recipe.
        BesideCase{"UnknownAmdFree", {{0x14, 0, 0x14EB1022, 0x0C0500, ""}}, false, false, true},
        BesideCase{"UnknownAmdHeldByPiix4", {{0x14, 0, 0x14EB1022, 0x0C0500, "piix4_smbus"}}, false, false, false},
        BesideCase{"UnknownAmdOnlyADiskDriverBound",
                   {{0x14, 0, 0x14EB1022, 0x0C0500, ""}, {0x11, 0, 0x79011022, 0x010601, "ahci"}}, false, false, true},
        // An SMBus driver on a bridge function that holds the controller itself.
        BesideCase{"UnknownBridgeHeldByItsSmbusDriver", {{0x07, 0, 0x157010B9, 0x060100, "ali1563_smbus"}}, false,
                   false, false}),
    BesideName);

// --- the AMD port-selection step looks afresh

namespace {

struct FreshCase {
    const char* name;
    std::vector<Function> functions;
    bool udev;  // udev's monitor runs, but tells of no bind
};

void PrintTo(const FreshCase& c, std::ostream* out) { *out << c.name; }

class SmbusBesideUnannounced : public HostBoard<FreshCase> {
protected:
    platform::PciMonitorMaker PciMonitors() override {
        if (!GetParam().udev) return nullptr;
        return [this] { return udev.Monitor(); };
    }
};

}  // namespace

// The step runs once, at the start-up, where a bind nobody announced may have
// come since the last look, even within the second in which transactions do
// not look again: the step looks itself, finds the driver and leaves the
// register alone, and the controller is the kernel's from then on.
TEST_P(SmbusBesideUnannounced, TheStepFindsADriverBoundSinceTheLastLook) {
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
    uint8_t value = 0;
    kernel.BindDriver(0, 0x14, 0, "piix4_smbus");
    board.Clock().Advance(TSMBus::kLookAgainMs / 4);
    const int ports = kernel.PortInstructions();
    // The case's premise: a transaction this soon does not look again.
    smbus.ReadBytes(0xD4, &value, 0, 1);
    ASSERT_GT(kernel.PortInstructions(), ports) << "a transaction looked again within the second";

    EXPECT_FALSE(smbus.WithControllerHeld([] { ADD_FAILURE() << "ran beside the kernel's driver"; }));
    const std::string said =
        "AMD Promontory - taken by the kernel driver piix4_smbus (PCI 0000:00:14.0) during the run; no longer used. "
        "Unbinding it (echo 0000:00:14.0 | sudo tee /sys/bus/pci/drivers/piix4_smbus/unbind) and starting this "
        "program again lets it use the controller";
    EXPECT_EQ(Logged("SMBus"), std::vector<std::string>{said});
    EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
    const int after = kernel.PortInstructions();
    EXPECT_FALSE(smbus.ReadBytes(0xD4, &value, 0, 1));
    EXPECT_EQ(kernel.PortInstructions(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SmbusBesideUnannounced,
    ::testing::Values(FreshCase{"WithoutUdev", {{0x14, 0, 0x790B1022, 0x0C0500, ""}}, false},
                      FreshCase{"UdevSilent", {{0x14, 0, 0x790B1022, 0x0C0500, ""}}, true}),
    [](const ::testing::TestParamInfo<FreshCase>& info) { return std::string(info.param.name); });
