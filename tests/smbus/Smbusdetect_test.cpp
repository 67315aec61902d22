// Detection: the recipe each chipset's identifiers lead to, over simulated
// PCI functions, and the memory-controller recipe of the processor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Debugconsole.h"
#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"
#include "Simboard.h"

namespace {

struct DetectCase {
    const char* pci;       // the machine's pci lines
    const char* expected;  // the recipe detected; "" for none
};

std::string Function(const char* at, uint16_t vendor, uint16_t device, uint32_t classCode = 0) {
    char line[128];
    std::snprintf(line, sizeof line, "pci = %s vendor=0x%04X device=0x%04X class=0x%06X\n", at, vendor, device,
                  classCode);
    return line;
}

void ExpectDetections(const std::vector<DetectCase>& cases, bool dimm) {
    SimBoard board;
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.pci);
        testsupport::LogCapture().Clear();
        board.Load(c.pci);
        TSMBus smbus;
        TSMBusCfg* cfg = dimm ? smbus.GetDimmCfg() : smbus.GetSmBusCfg();
        EXPECT_EQ(cfg ? cfg->Name : std::string(), c.expected);
        // One log line names what was found; none when nothing was.
        const std::string tag = dimm ? "Detect DIMMCFG Name" : "Detect SMBus Name";
        std::vector<platform::CaptureConsole::Line> named;
        for (const auto& line : testsupport::LogCapture().Lines())
            if (line.tag == tag) named.push_back(line);
        if (*c.expected) {
            ASSERT_EQ(named.size(), 1u);
            EXPECT_EQ(named[0].text, c.expected);
            EXPECT_EQ(named[0].colour, LogColour::Yellow);
        } else {
            EXPECT_TRUE(named.empty());
        }
    }
}

// One table, checked in three parts so they run side by side.
void ExpectIdentifierTable(size_t part) {
    // Function 0 of a device is there whenever a scan has to find a later function.
    const std::string lpc18 = Function("00:1f.0", 0x8086, 0xA145);
    const std::string nvLpc = Function("00:01.0", 0x10DE, 0x0050, 0x060100);
    const std::vector<std::string> pci = {
        // Intel ICH and Atom-class parts at 00:1f.0 (the identifier of the LPC bridge).
        Function("00:1f.0", 0x8086, 0x2410),  // 0x24xx: Avoton before ICHx
        Function("00:1f.0", 0x8086, 0x24D0),
        Function("00:1f.0", 0x8086, 0x1F38),
        Function("00:1f.0", 0x8086, 0x2640),
        Function("00:1f.0", 0x8086, 0x26FF),
        Function("00:1f.0", 0x8086, 0x27B8),
        Function("00:1f.0", 0x8086, 0x2810),
        Function("00:1f.0", 0x8086, 0x2918),
        Function("00:1f.0", 0x8086, 0x3A18),
        Function("00:1f.0", 0x8086, 0x8119),
        // Intel PCH SMBus functions.
        Function("00:1f.3", 0x8086, 0x3B30, 0x0C0500),
        Function("00:1f.3", 0x8086, 0x1C22, 0x0C0500),
        Function("00:1f.3", 0x8086, 0x1D22, 0x0C0500),
        Function("00:1f.3", 0x8086, 0x1E22, 0x0C0500),
        Function("00:1f.3", 0x8086, 0x8C22, 0x0C0500),
        Function("00:1f.3", 0x8086, 0x0F12, 0x0C0500),
        Function("00:1f.3", 0x8086, 0x8D22, 0x0C0500),
        Function("00:1f.3", 0x8086, 0x2292, 0x0C0500),  // 0x22xx: Braswell before PCH
        lpc18 + Function("00:1f.4", 0x8086, 0xA123, 0x0C0500),
        lpc18 + Function("00:1f.4", 0x8086, 0xA2A3, 0x0C0500),
        lpc18 + Function("00:1f.4", 0x8086, 0x9D23, 0x0C0500),
        lpc18 + Function("00:1f.4", 0x8086, 0xA323, 0x0C0500),
        lpc18 + Function("00:1f.4", 0x8086, 0x19DF, 0x0C0500),
        lpc18 + Function("00:1f.4", 0x8086, 0x06A3, 0x0C0500),
        lpc18 + Function("00:1f.4", 0x8086, 0x43A3, 0x0C0500),
        lpc18 + Function("00:1f.1", 0x8086, 0x31D4, 0x0C0500),
        lpc18 + Function("00:1f.1", 0x8086, 0x5AD4, 0x0C0500),
        // AMD and ATI at 00:14.0.
        Function("00:14.0", 0x1022, 0x790B, 0x0C0500),
        Function("00:14.0", 0x1022, 0x780B, 0x0C0500),
        Function("00:14.0", 0x1002, 0x4372, 0x0C0500),
        Function("00:14.0", 0x1002, 0x4385, 0x0C0500),
        // SiS at 00:02.0.
        Function("00:02.0", 0x1039, 0x0008),
        Function("00:02.0", 0x1039, 0x0964),
        Function("00:02.0", 0x1039, 0x0965),
        Function("00:02.0", 0x1039, 0x0966),
        Function("00:02.0", 0x1039, 0x0968),
        // VIA at device 17.
        Function("00:11.0", 0x1106, 0x3227),
        Function("00:11.0", 0x1106, 0x3372),
        Function("00:11.0", 0x1106, 0x8410),
        // ServerWorks at 00:0f.0.
        Function("00:0f.0", 0x1166, 0x0201),
        Function("00:0f.0", 0x1166, 0x02FF),
        // ULi anywhere on the buses.
        Function("00:03.0", 0x10B9, 0x1563),
        Function("02:05.0", 0x10B9, 0x1573),
        Function("00:1e.0", 0x10B9, 0x1575),
        // nVidia: MCP2 before MCPxx before nForce3/CK804.
        nvLpc + Function("00:01.1", 0x10DE, 0x0084, 0x0C0500),
        nvLpc + Function("00:01.1", 0x10DE, 0x0052, 0x0C0500),
        nvLpc + Function("00:01.1", 0x10DE, 0x00E4, 0x0C0500),
        nvLpc + Function("00:01.1", 0x10DE, 0x00E4, 0x0C0501),
        Function("00:00.0", 0x1234, 0x0001, 0x0C0500) + nvLpc + Function("00:01.1", 0x10DE, 0x0052, 0x0C0500),
        Function("00:0a.0", 0x10DE, 0x0360) + Function("00:0a.1", 0x10DE, 0x0264, 0x0C0500),
        // Nobody's.
        "",
        Function("00:1f.3", 0x8087, 0x3B30, 0x0C0500),
        Function("00:1f.4", 0x8086, 0xA023, 0x0C0500),
        Function("00:11.0", 0x1106, 0x4000),
        Function("00:14.0", 0x1022, 0x790C, 0x0C0500),
        Function("00:02.0", 0x1039, 0x0967),
    };
    const char* expected[] = {
        "Intel Avoton PCH", "Intel Avoton PCH", "Intel Avoton PCH", "Intel ICHx", "Intel ICHx",
        "Intel ICH7/ICH8/ICH9/ICH10", "Intel ICH7/ICH8/ICH9/ICH10", "Intel ICH7/ICH8/ICH9/ICH10",
        "Intel ICH7/ICH8/ICH9/ICH10", "Intel SCH",
        "Intel PCH/P67/Z77/Z87", "Intel PCH/P67/Z77/Z87", "Intel PCH/P67/Z77/Z87", "Intel PCH/P67/Z77/Z87",
        "Intel PCH/P67/Z77/Z87", "Intel PCH/P67/Z77/Z87", "Intel PCH/P67/Z77/Z87", "Intel Braswell PCH",
        "Intel Skylake PCH", "Intel Kaby lake", "Intel Kaby lake", "Intel Cannon Lake", "Denverton",
        "Intel Comet Lake", "Intel Rocket Lake", "Intel Gemini Lake", "Intel Apollo Lake",
        "AMD Promontory", "ATI SB400/SB600/SB700/SB800/Hudson", "ATI SB400/SB600/SB700/SB800/Hudson",
        "ATI SB400/SB600/SB700/SB800/Hudson",
        "SiS 962/963", "SiS 964", "SiS 965/966", "SiS 965/966", "SiS 968",
        "VIA 8235/8237/8237A/8251", "VIA 8235/8237/8237A/8251", "VIA VX900",
        "ServerWorks OSB4/CSB5", "ServerWorks OSB4/CSB5",
        "ULI M1563", "ULI M1573", "ULI M1575",
        "nVidia MCP2", "nVidia MCPxx", "nVidia MCPxx", "nVidia nForce3/CK804", "nVidia nForce3/CK804", "nVidia MCPxx",
        "", "", "", "", "", "",
    };
    ASSERT_EQ(std::size(expected), pci.size());
    std::vector<DetectCase> cases;
    for (size_t i = part; i < pci.size(); i += 3) cases.push_back({pci[i].c_str(), expected[i]});
    ExpectDetections(cases, false);
}

}  // namespace

TEST(SmbusDetect, EveryIdentifierTheRecipesAcceptPart1) { ExpectIdentifierTable(0); }
TEST(SmbusDetect, EveryIdentifierTheRecipesAcceptPart2) { ExpectIdentifierTable(1); }
TEST(SmbusDetect, EveryIdentifierTheRecipesAcceptPart3) { ExpectIdentifierTable(2); }

TEST(SmbusDetect, MemoryControllerRecipeFollowsTheHostBridge) {
    // A chipset found early keeps the SMBus pass short.
    const std::string pch = Function("00:1f.3", 0x8086, 0x1C22, 0x0C0500);
    const std::vector<std::string> pci = {
        Function("00:00.0", 0x8086, 0x3C00) + pch, Function("00:00.0", 0x8086, 0x0E00) + pch,
        Function("00:00.0", 0x8086, 0x2F00) + pch, Function("00:00.0", 0x8086, 0x6FFF) + pch,
        Function("00:00.0", 0x8086, 0x2020) + pch, Function("00:00.0", 0x8086, 0x7801) + pch,
        Function("00:00.0", 0x8086, 0x2021) + pch, Function("00:00.0", 0x8086, 0x191F) + pch, pch,
    };
    const char* expected[] = {"Ivy Bridge", "Ivy Bridge - E", "Haswell - E", "Broadwell - E", "Skylake - X",
                              "Knights Landing/Mill", "", "", ""};
    std::vector<DetectCase> cases;
    for (size_t i = 0; i < pci.size(); ++i) cases.push_back({pci[i].c_str(), expected[i]});
    ExpectDetections(cases, true);
}

TEST(SmbusDetect, NothingDetectedMeansEveryOperationFailsUntouched) {
    SimBoard board;
    TSMBus smbus;
    ASSERT_EQ(smbus.GetSmBusCfg(), nullptr);
    board.Machine().SetTracing(true);
    uint8_t buffer[4] = {1, 2, 3, 4};
    int count = 4;
    EXPECT_FALSE(smbus.ReadBytes(0xD4, buffer, 0, 4));
    EXPECT_FALSE(smbus.WriteBytes(0xD4, buffer, 0, 4));
    EXPECT_FALSE(smbus.ReadBlock(0xD4, buffer, 0, count));
    EXPECT_FALSE(smbus.WriteBlock(0xD4, buffer, 0, 4));
    EXPECT_TRUE(board.Machine().TakeTrace().empty());
    EXPECT_EQ(count, 4);
    EXPECT_EQ(buffer[0], 1);
}

// One interpreter and one result for the whole walk: a Detect script that
// yields nothing keeps the previous, non-zero result and takes nothing, and
// locals an earlier script set reach the later ones.
TEST(SmbusDetect, DetectScriptsShareOneResultAndTheirLocals) {
    struct Case {
        const char* name;
        const char* ini;
        const char* expected;  // "" for none
    } cases[] = {
        {"nothing yielded first", "[SMBUS1]\nName=A\nDetect=o(0x80,1)\n", ""},
        // C answers 0 only with the Local6 that A set.
        {"nothing yielded after a non-zero answer",
         "[SMBUS1]\nName=A\nDetect=Local6=1; Local7=5; Local7=\n"
         "[SMBUS2]\nName=B\nDetect=o(0x80,1)\n"
         "[SMBUS3]\nName=C\nDetect=Local8=Sub(Local6,1); Local8=\n",
         "C"},
        {"empty Detect", "[SMBUS1]\nName=A\n[SMBUS2]\nName=B\nDetect=Local0=0; Local0=\n", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard board;
        ASSERT_TRUE(testsupport::WriteFile(board.ProgramDir() + "/SMBUS.ini", c.ini));
        TSMBus smbus;
        TSMBusCfg* cfg = smbus.GetSmBusCfg();
        EXPECT_EQ(cfg ? cfg->Name : std::string(), c.expected);
    }
}
