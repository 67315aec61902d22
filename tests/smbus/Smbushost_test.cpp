// SMBus detection on a Linux host, over a fake kernel (the host backend's
// system-call seam): a controller whose PCI function has a kernel driver
// bound belongs to that driver, which uses it at any time without a lock the
// program could share. Such a controller is left untouched and not reported,
// and the log says once who holds it and how to free it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Debugconsole.h"
#include "platform/Hardware.h"
#include "platform/Hostsyscalls.h"
#include "smbus/Smbus.h"
#include "Simboard.h"
#include "tests/platform/Fakehostsyscalls.h"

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
    };
}

class SmbusOnHost : public ::testing::TestWithParam<HostCase> {
protected:
    SimBoard board{"memory = ram 0x00000000 0x00001000\n"};
    hosttest::FakeHostSyscalls kernel;
    std::unique_ptr<platform::HardwareBackend> host;

    void SetUp() override {
        kernel.ioplError = 0;  // root: the ports are there to be touched
        for (const Function& f : GetParam().functions) {
            kernel.AddPciFunction(0, f.device, f.function, f.id, f.classCode, f.driver);
            // The register bases the recipes read: I/O base 0xEFA0 wherever they look.
            kernel.SetPciConfig(0, f.device, f.function, 0x20, 0xEFA1, 2);
            kernel.SetPciConfig(0, f.device, f.function, 0xD0, 0xEFA1, 2);
        }
        host = platform::CreateHostHardware(kernel);
        board.UseHardware(host.get());
    }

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

    std::vector<std::string> named;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == "Detect SMBus Name") named.push_back(line.text);
    ASSERT_EQ(named.size(), 1u);

    if (c.holder == nullptr) {
        ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
        EXPECT_EQ(smbus.GetSmBusCfg()->Name, c.recipe);
        EXPECT_EQ(named[0], c.recipe);
        EXPECT_GT(kernel.PortInstructions(), 0) << "an unbound controller is the program's to drive";
        return;
    }
    EXPECT_EQ(smbus.GetSmBusCfg(), nullptr);
    const std::string expected = std::string(c.recipe) + " - held by the kernel driver " + c.holder + " (PCI " +
                                 c.where + "); not used. Unbinding it (echo " + c.where + " > /sys/bus/pci/drivers/" +
                                 c.holder + "/unbind) lets this program use the controller";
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
