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

// One simulated machine, written as "pci =" lines (several may be concatenated), and the recipe
// name it should yield. An empty `expected` means the config getter must return null and no "Name"
// line may be logged.
struct DetectCase {
    const char* pci;       // the machine's pci lines
    const char* expected;  // the recipe detected; "" for none
};

std::string Function(const char* at, uint16_t vendor, uint16_t device, uint32_t classCode = 0) {
    // The fixed text plus the widest fields fits well within 128 bytes; snprintf would truncate
    // rather than overrun if `at` were unusually long.
    char line[128];
    std::snprintf(line, sizeof line, "pci = %s vendor=0x%04X device=0x%04X class=0x%06X\n", at, vendor, device,
                  classCode);
    return line;
}

// Runs every case on one reused SimBoard, reloading it with each case's lines. `dimm` chooses both
// the getter (GetDimmCfg or GetSmBusCfg) and the log tag that must name the result.
void ExpectDetections(const std::vector<DetectCase>& cases, bool dimm) {
    SimBoard board;
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.pci);
        // The capture is cleared per case so that only this case's detection lines are counted
        // below.
        testsupport::LogCapture().Clear();
        board.Load(c.pci);
        // A new TSMBus is built after Load, so its detection sees only the functions of the
        // current case.
        TSMBus smbus;
        // A null config is compared as the empty string, which matches the "" that DetectCase uses
        // for no recipe.
        TSMBusCfg* cfg = dimm ? smbus.GetDimmCfg() : smbus.GetSmBusCfg();
        EXPECT_EQ(cfg ? cfg->Name : std::string(), c.expected);
        // One log line names what was found; none when nothing was.
        const std::string tag = dimm ? "Detect DIMMCFG Name" : "Detect SMBus Name";
        std::vector<platform::CaptureConsole::Line> named;
        for (const auto& line : testsupport::LogCapture().Lines())
            if (line.tag == tag) named.push_back(line);
        // `*c.expected` tests for a non-empty string without building a std::string.
        if (*c.expected) {
            // This is an ASSERT so that named[0] is never read when the count is off. A second
            // line with the same tag fails here as well.
            ASSERT_EQ(named.size(), 1u);
            EXPECT_EQ(named[0].text, c.expected);
            EXPECT_EQ(named[0].colour, LogColour::Yellow);
        } else {
            EXPECT_TRUE(named.empty());
        }
    }
}

// One table of identifiers and the recipe each leads to, checked by family so
// the families run side by side.
enum class Family { IntelIchAndAtom, IntelPch, AmdAtiSisVia, ServerWorksUliNvidia, Unrecognised };

// `pci` is owned as a std::string because rows build it by concatenating Function results.
// DetectCase only borrows its c_str.
struct IdentifierRow {
    Family family;
    std::string pci;
    const char* expected;
};

// Builds the whole table on each call and keeps only the rows of `family`. The table also pins
// choices that hang on more than the device id. Device 0x00E4 at class 0x0C0500 gives "nVidia
// MCPxx", but at 0x0C0501 it gives "nVidia nForce3/CK804". Device 0x0052 gives "MCPxx" alone, but
// "nForce3/CK804" when a foreign function with class 0x0C0500 sits at 00:00.0 before it. The same
// ids under vendor 0x8087 instead of 0x8086 give nothing.
void ExpectIdentifierTable(Family family) {
    using enum Family;
    // Function 0 of a device is there whenever a scan has to find a later function.
    const std::string lpc18 = Function("00:1f.0", 0x8086, 0xA145);
    // An nVidia function 0 at 00:01.0 with class 0x060100, prepended to rows whose SMBus function
    // is 00:01.1.
    const std::string nvLpc = Function("00:01.0", 0x10DE, 0x0050, 0x060100);
    const std::vector<IdentifierRow> rows = {
        // Intel ICH and Atom-class parts at 00:1f.0 (the identifier of the LPC bridge).
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x2410), "Intel Avoton PCH"},  // 0x24xx: Avoton before ICHx
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x24D0), "Intel Avoton PCH"},
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x1F38), "Intel Avoton PCH"},
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x2640), "Intel ICHx"},
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x26FF), "Intel ICHx"},
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x27B8), "Intel ICH7/ICH8/ICH9/ICH10"},
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x2810), "Intel ICH7/ICH8/ICH9/ICH10"},
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x2918), "Intel ICH7/ICH8/ICH9/ICH10"},
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x3A18), "Intel ICH7/ICH8/ICH9/ICH10"},
        {IntelIchAndAtom, Function("00:1f.0", 0x8086, 0x8119), "Intel SCH"},
        // Atom-class SMBus functions.
        {IntelIchAndAtom, Function("00:1f.3", 0x8086, 0x2292, 0x0C0500), "Intel Braswell PCH"},  // 0x22xx: before PCH
        {IntelIchAndAtom, lpc18 + Function("00:1f.4", 0x8086, 0x19DF, 0x0C0500), "Denverton"},
        {IntelIchAndAtom, lpc18 + Function("00:1f.1", 0x8086, 0x31D4, 0x0C0500), "Intel Gemini Lake"},
        {IntelIchAndAtom, lpc18 + Function("00:1f.1", 0x8086, 0x5AD4, 0x0C0500), "Intel Apollo Lake"},
        // Intel PCH SMBus functions.
        {IntelPch, Function("00:1f.3", 0x8086, 0x3B30, 0x0C0500), "Intel PCH/P67/Z77/Z87"},
        {IntelPch, Function("00:1f.3", 0x8086, 0x1C22, 0x0C0500), "Intel PCH/P67/Z77/Z87"},
        {IntelPch, Function("00:1f.3", 0x8086, 0x1D22, 0x0C0500), "Intel PCH/P67/Z77/Z87"},
        {IntelPch, Function("00:1f.3", 0x8086, 0x1E22, 0x0C0500), "Intel PCH/P67/Z77/Z87"},
        {IntelPch, Function("00:1f.3", 0x8086, 0x8C22, 0x0C0500), "Intel PCH/P67/Z77/Z87"},
        {IntelPch, Function("00:1f.3", 0x8086, 0x0F12, 0x0C0500), "Intel PCH/P67/Z77/Z87"},
        {IntelPch, Function("00:1f.3", 0x8086, 0x8D22, 0x0C0500), "Intel PCH/P67/Z77/Z87"},
        {IntelPch, lpc18 + Function("00:1f.4", 0x8086, 0xA123, 0x0C0500), "Intel Skylake PCH"},
        {IntelPch, lpc18 + Function("00:1f.4", 0x8086, 0xA2A3, 0x0C0500), "Intel Kaby lake"},
        {IntelPch, lpc18 + Function("00:1f.4", 0x8086, 0x9D23, 0x0C0500), "Intel Kaby lake"},
        {IntelPch, lpc18 + Function("00:1f.4", 0x8086, 0xA323, 0x0C0500), "Intel Cannon Lake"},
        {IntelPch, lpc18 + Function("00:1f.4", 0x8086, 0x06A3, 0x0C0500), "Intel Comet Lake"},
        {IntelPch, lpc18 + Function("00:1f.4", 0x8086, 0x43A3, 0x0C0500), "Intel Rocket Lake"},
        // AMD and ATI at 00:14.0.
        {AmdAtiSisVia, Function("00:14.0", 0x1022, 0x790B, 0x0C0500), "AMD Promontory"},
        {AmdAtiSisVia, Function("00:14.0", 0x1022, 0x780B, 0x0C0500), "ATI SB400/SB600/SB700/SB800/Hudson"},
        {AmdAtiSisVia, Function("00:14.0", 0x1002, 0x4372, 0x0C0500), "ATI SB400/SB600/SB700/SB800/Hudson"},
        {AmdAtiSisVia, Function("00:14.0", 0x1002, 0x4385, 0x0C0500), "ATI SB400/SB600/SB700/SB800/Hudson"},
        // SiS at 00:02.0.
        {AmdAtiSisVia, Function("00:02.0", 0x1039, 0x0008), "SiS 962/963"},
        {AmdAtiSisVia, Function("00:02.0", 0x1039, 0x0964), "SiS 964"},
        {AmdAtiSisVia, Function("00:02.0", 0x1039, 0x0965), "SiS 965/966"},
        {AmdAtiSisVia, Function("00:02.0", 0x1039, 0x0966), "SiS 965/966"},
        {AmdAtiSisVia, Function("00:02.0", 0x1039, 0x0968), "SiS 968"},
        // VIA at device 17.
        {AmdAtiSisVia, Function("00:11.0", 0x1106, 0x3227), "VIA 8235/8237/8237A/8251"},
        {AmdAtiSisVia, Function("00:11.0", 0x1106, 0x3372), "VIA 8235/8237/8237A/8251"},
        {AmdAtiSisVia, Function("00:11.0", 0x1106, 0x8410), "VIA VX900"},
        // ServerWorks at 00:0f.0.
        {ServerWorksUliNvidia, Function("00:0f.0", 0x1166, 0x0201), "ServerWorks OSB4/CSB5"},
        {ServerWorksUliNvidia, Function("00:0f.0", 0x1166, 0x02FF), "ServerWorks OSB4/CSB5"},
        // ULi anywhere on the buses.
        {ServerWorksUliNvidia, Function("00:03.0", 0x10B9, 0x1563), "ULI M1563"},
        {ServerWorksUliNvidia, Function("02:05.0", 0x10B9, 0x1573), "ULI M1573"},
        {ServerWorksUliNvidia, Function("00:1e.0", 0x10B9, 0x1575), "ULI M1575"},
        // nVidia: MCP2 before MCPxx before nForce3/CK804.
        {ServerWorksUliNvidia, nvLpc + Function("00:01.1", 0x10DE, 0x0084, 0x0C0500), "nVidia MCP2"},
        {ServerWorksUliNvidia, nvLpc + Function("00:01.1", 0x10DE, 0x0052, 0x0C0500), "nVidia MCPxx"},
        {ServerWorksUliNvidia, nvLpc + Function("00:01.1", 0x10DE, 0x00E4, 0x0C0500), "nVidia MCPxx"},
        {ServerWorksUliNvidia, nvLpc + Function("00:01.1", 0x10DE, 0x00E4, 0x0C0501), "nVidia nForce3/CK804"},
        {ServerWorksUliNvidia,
         Function("00:00.0", 0x1234, 0x0001, 0x0C0500) + nvLpc + Function("00:01.1", 0x10DE, 0x0052, 0x0C0500),
         "nVidia nForce3/CK804"},
        {ServerWorksUliNvidia, Function("00:0a.0", 0x10DE, 0x0360) + Function("00:0a.1", 0x10DE, 0x0264, 0x0C0500),
         "nVidia MCPxx"},
        // Nobody's.
        {Unrecognised, "", ""},
        {Unrecognised, Function("00:1f.3", 0x8087, 0x3B30, 0x0C0500), ""},
        {Unrecognised, Function("00:1f.4", 0x8086, 0xA023, 0x0C0500), ""},
        {Unrecognised, Function("00:11.0", 0x1106, 0x4000), ""},
        {Unrecognised, Function("00:14.0", 0x1022, 0x790C, 0x0C0500), ""},
        {Unrecognised, Function("00:02.0", 0x1039, 0x0967), ""},
    };
    // The cases point into `rows`' strings, which stay alive until this function returns, and so
    // for the whole of ExpectDetections.
    std::vector<DetectCase> cases;
    for (const IdentifierRow& row : rows)
        if (row.family == family) cases.push_back({row.pci.c_str(), row.expected});
    // Guards against a family with no rows passing without checking anything.
    ASSERT_FALSE(cases.empty());
    // false selects the SMBus recipe and the "Detect SMBus Name" log tag.
    ExpectDetections(cases, false);
}

}  // namespace

TEST(SmbusDetect, IntelIchAndAtomIdentifiers) { ExpectIdentifierTable(Family::IntelIchAndAtom); }
TEST(SmbusDetect, IntelPchIdentifiers) { ExpectIdentifierTable(Family::IntelPch); }
TEST(SmbusDetect, AmdAtiSisAndViaIdentifiers) { ExpectIdentifierTable(Family::AmdAtiSisVia); }
TEST(SmbusDetect, ServerWorksUliAndNvidiaIdentifiers) { ExpectIdentifierTable(Family::ServerWorksUliNvidia); }
TEST(SmbusDetect, UnrecognisedIdentifiersTakeNoRecipe) { ExpectIdentifierTable(Family::Unrecognised); }

// Each machine pairs a host bridge at 00:00.0 with the same PCH SMBus function. The bridge's
// device id alone decides the DIMM recipe. Ids 0x2020 and 0x2021 differ by one yet only the first
// is recognised, and the PCH function alone yields none.
TEST(SmbusDetect, MemoryControllerRecipeFollowsTheHostBridge) {
    // A chipset found early keeps the SMBus pass short.
    const std::string pch = Function("00:1f.3", 0x8086, 0x1C22, 0x0C0500);
    const std::vector<std::string> pci = {
        Function("00:00.0", 0x8086, 0x3C00) + pch, Function("00:00.0", 0x8086, 0x0E00) + pch,
        Function("00:00.0", 0x8086, 0x2F00) + pch, Function("00:00.0", 0x8086, 0x6FFF) + pch,
        Function("00:00.0", 0x8086, 0x2020) + pch, Function("00:00.0", 0x8086, 0x7801) + pch,
        Function("00:00.0", 0x8086, 0x2021) + pch, Function("00:00.0", 0x8086, 0x191F) + pch, pch,
    };
    // Matched to `pci` by index, so both lists must keep the same length and order (nine entries
    // each).
    const char* expected[] = {"Ivy Bridge", "Ivy Bridge - E", "Haswell - E", "Broadwell - E", "Skylake - X",
                              "Knights Landing/Mill", "", "", ""};
    std::vector<DetectCase> cases;
    for (size_t i = 0; i < pci.size(); ++i) cases.push_back({pci[i].c_str(), expected[i]});
    // true selects GetDimmCfg and the "Detect DIMMCFG Name" log tag.
    ExpectDetections(cases, true);
}

// On a board with no functions nothing is detected. Each of the four operations then returns false
// without touching ports, config space or the caller's data.
TEST(SmbusDetect, NothingDetectedMeansEveryOperationFailsUntouched) {
    SimBoard board;
    TSMBus smbus;
    ASSERT_EQ(smbus.GetSmBusCfg(), nullptr);
    // Tracing starts after construction, so the trace below holds only what the four calls do.
    board.Machine().SetTracing(true);
    uint8_t buffer[4] = {1, 2, 3, 4};
    // ReadBlock takes `count` as an in-out value. With no recipe it must come back unchanged at 4.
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
    // Traced, the second case runs as follows. A answers 5 (Local6=1, Local7=5). B yields nothing,
    // so the result stays 5 and B is not taken. C computes Local6-1 = 0 from A's Local6 and is
    // chosen. In the third case A has no Detect and is passed over, while B answers 0. In the
    // first case nothing has answered yet, so the starting result is non-zero and nothing is
    // picked.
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
    // Each case gets a fresh board with its SMBUS.ini written before TSMBus is built, so detection
    // reads only this case's recipes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard board;
        ASSERT_TRUE(testsupport::WriteFile(board.ProgramDir() + "/SMBUS.ini", c.ini));
        TSMBus smbus;
        TSMBusCfg* cfg = smbus.GetSmBusCfg();
        EXPECT_EQ(cfg ? cfg->Name : std::string(), c.expected);
    }
}
