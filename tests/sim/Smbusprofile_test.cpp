// The profile lines that place SMBus controllers and devices, and the two
// shipped boards' SMBus.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "sim/Profile.h"
#include "sim/Smbusslaves.h"
#include "sim/smbus/Ledmcu.h"
#include "support/Testsupport.h"

namespace {

using sim::Profile;

// Declares the PCI functions that later smbus lines name with at= and lpc=, because a controller
// whose function no pci line declares is rejected.
const char* const kSmbusFunction = "pci = 00:1f.3 vendor=0x8086 device=0x2930\n";
const char* const kLpc = "pci = 00:1f.0 vendor=0x8086 device=0x2918\n";

// A profile that must parse, with a check run on the parsed result.
struct GoodCase {
    std::string text;
    std::function<void(const Profile&)> check;
};

// A profile that must fail, with the exact error text expected.
struct BadCase {
    std::string text;
    const char* error;
};

}  // namespace

TEST(SmbusProfile, GoodLines) {
    const GoodCase cases[] = {
        {std::string(kSmbusFunction) + "smbus = intel at=00:1f.3",
         [](const Profile& p) {
             // Exactly one controller, with its family as written and at= parsed into bus, device
             // and function.
             ASSERT_EQ(p.smbus.size(), 1u);
             EXPECT_EQ(p.smbus[0].family, "intel");
             EXPECT_EQ(p.smbus[0].at, (sim::PciLocation{0, 0x1F, 3}));
             // Without lpc=, the optional stays empty.
             EXPECT_FALSE(p.smbus[0].lpc.has_value());
         }},
        {std::string(kSmbusFunction) + kLpc + "smbus = intel at=00:1f.3 lpc=00:1f.0 disable=fd hidden=1",
         [](const Profile& p) {
             // lpc=, disable= and hidden=1 are accepted together only when the intel controller's
             // lpc function is declared, which kLpc provides.
             EXPECT_EQ(p.smbus.at(0).lpc, (sim::PciLocation{0, 0x1F, 0}));
             EXPECT_EQ(p.smbus.at(0).disable, "fd");
             EXPECT_TRUE(p.smbus.at(0).hidden);
         }},
        {"pci = 00:14.0 vendor=0x1022 device=0x790B\nsmbus = amd at=00:14.0",
         [](const Profile& p) {
             EXPECT_EQ(p.smbus.at(0).decode, "pm00");  // the default
             EXPECT_FALSE(p.smbus.at(0).base.has_value());
         }},
        {"pci = 00:14.0 vendor=0x1022 device=0x790B\nsmbus = amd at=00:14.0 decode=pm2c base=0xB20",
         [](const Profile& p) {
             EXPECT_EQ(p.smbus.at(0).decode, "pm2c");
             // base=0xB20 is the same number written without the leading zero.
             EXPECT_EQ(p.smbus.at(0).base, 0x0B20);
         }},
        {"pci = 00:0a.1 vendor=0x10DE device=0x0368\nsmbus = nvidia at=00:0a.1 bases=0x20,0x24",
         [](const Profile& p) { EXPECT_EQ(p.smbus.at(0).bases, (std::vector<uint8_t>{0x20, 0x24})); }},
        {"smbus.slave = 0xD4 ledmcu version=0x0105 layout=2,3,4,5,6,80",
         [](const Profile& p) {
             // ledmcu takes version= as a 16-bit value and layout= as six byte values.
             ASSERT_EQ(p.smbusSlaves.size(), 1u);
             EXPECT_EQ(p.smbusSlaves[0].kind, sim::SmbusSlaveSpec::Kind::LedMcu);
             EXPECT_EQ(p.smbusSlaves[0].version, 0x0105);
             EXPECT_EQ(p.smbusSlaves[0].layout, (std::array<uint8_t, 6>{2, 3, 4, 5, 6, 80}));
         }},
        {"smbus.slave = 0xB0 corsair\nsmbus.slave = 0xB2 corsair-cmr\nsmbus.slave = 0x4E kingston\n"
         "smbus.slave = 0xCE vcolor",
         [](const Profile& p) {
             using Kind = sim::SmbusSlaveSpec::Kind;
             // Devices keep the order of their lines, and each kind name maps to its own Kind.
             ASSERT_EQ(p.smbusSlaves.size(), 4u);
             EXPECT_EQ(p.smbusSlaves[0].kind, Kind::Corsair);
             EXPECT_EQ(p.smbusSlaves[1].kind, Kind::CorsairCmr);
             EXPECT_EQ(p.smbusSlaves[2].kind, Kind::Kingston);
             EXPECT_EQ(p.smbusSlaves[3].kind, Kind::Vcolor);
             EXPECT_EQ(p.smbusSlaves[3].address, 0xCE);
         }},
        {"smbus.slave = 0xD4 registers block=8 announce=40 reg.0x30=0x12 reg.0x31=255",
         [](const Profile& p) {
             ASSERT_EQ(p.smbusSlaves.size(), 1u);
             const sim::SmbusSlaveSpec& s = p.smbusSlaves[0];
             EXPECT_EQ(s.address, 0xD4);
             EXPECT_EQ(s.kind, sim::SmbusSlaveSpec::Kind::Registers);
             EXPECT_EQ(s.blockLength, 8);
             EXPECT_EQ(s.announce, 40);
             // Register values parse in hex or decimal, so 255 becomes 0xFF, and the pairs keep
             // the order they were written in.
             EXPECT_EQ(s.registers, (std::vector<std::pair<uint8_t, uint8_t>>{{0x30, 0x12}, {0x31, 0xFF}}));
         }},
        {"smbus.slave = 0xA0 silent\nsmbus.slave = 0x60 holding hold=250",
         [](const Profile& p) {
             // silent needs no attributes; holding takes hold= into holdMs.
             EXPECT_EQ(p.smbusSlaves.at(0).kind, sim::SmbusSlaveSpec::Kind::Silent);
             EXPECT_EQ(p.smbusSlaves.at(1).kind, sim::SmbusSlaveSpec::Kind::Holding);
             EXPECT_EQ(p.smbusSlaves.at(1).holdMs, 250u);
         }},
        // Later builds' attributes load with a warning.
        {"smbus.slave = 0xD4 registers colour=red",
         [](const Profile& p) {
             // An unknown attribute does not fail the parse. The warning names the file and line
             // the way errors do.
             ASSERT_EQ(p.warnings.size(), 1u);
             EXPECT_EQ(p.warnings[0], "t.profile:1: unknown SMBus device attribute 'colour' skipped");
         }},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.text);
        Profile p;
        std::string error;
        // Every case is parsed under the name t.profile, which the messages then carry.
        ASSERT_TRUE(sim::ParseProfile(c.text, "t.profile", &p, &error)) << error;
        c.check(p);
    }
}

TEST(SmbusProfile, BadLinesNameFileLineAndProblem) {
    const std::string pch = kSmbusFunction;
    const BadCase cases[] = {
        {"smbus = intel", "t.profile:1: SMBus controller intel needs at="},
        {"smbus = piix4 at=00:1f.3", "t.profile:1: unknown SMBus controller 'piix4'"},
        {"smbus =", "t.profile:1: unknown SMBus controller ''"},
        {"smbus = intel at=00:1f", "t.profile:1: bad value for at: '00:1f' (expected BB:DD.F)"},
        {"smbus = intel at=00:1f.3 lpc", "t.profile:1: expected 'name=value', not 'lpc'"},
        {"smbus = intel at=00:1f.3", "t.profile:1: no pci line declares 00:1f.3"},
        {pch + "smbus = intel at=00:1f.3 lpc=00:1f.0", "t.profile:2: no pci line declares 00:1f.0"},
        {pch + "smbus = intel at=00:1f.3 disable=f2", "t.profile:2: disable= needs the intel controller with lpc="},
        {pch + kLpc + "smbus = intel at=00:1f.3 lpc=00:1f.0 disable=f3",
         "t.profile:3: bad value for disable: 'f3' (expected f2 or fd)"},
        {pch + kLpc + "smbus = intel at=00:1f.3 lpc=00:1f.0 hidden=1", "t.profile:3: hidden=1 needs disable="},
        {pch + kLpc + "smbus = intel at=00:1f.3 lpc=00:1f.0 disable=fd hidden=yes",
         "t.profile:3: bad value for hidden: 'yes' (expected 0 or 1)"},
        {pch + "smbus = intel at=00:1f.3 decode=pci", "t.profile:2: decode= and base= belong to the amd controller"},
        {pch + "smbus = intel at=00:1f.3 bases=0x20", "t.profile:2: bases= belongs to the nvidia controller"},
        {"smbus = amd at=00:14.0 decode=pm01", "t.profile:1: bad value for decode: 'pm01' (expected pci, pm2c or pm00)"},
        {"smbus = amd at=00:14.0 base=0x10000", "t.profile:1: bad value for base: '0x10000'"},
        {"smbus = nvidia at=00:01.1 bases=0x50,0x55", "t.profile:1: bad value for bases: '0x50,0x55'"},
        {"smbus = sis at=00:02.1", "t.profile:1: lpc= belongs to the intel and sis controllers, and sis needs it"},
        {"smbus = via at=00:11.0 lpc=00:11.1", "t.profile:1: lpc= belongs to the intel and sis controllers, and sis needs it"},
        {pch + "smbus = intel at=00:1f.3\nsmbus = intel at=00:1f.3", "t.profile:3: two SMBus controllers at one PCI function"},
        {"memory = ram 0xFED80000 0x1000\npci = 00:14.0 vendor=0x1022 device=0x790B\nsmbus = amd at=00:14.0",
         "t.profile:3: a memory region covers the AMD PM registers at 0xFED80300"},
        {"smbus.slave = 0xD4", "t.profile:1: expected 'smbus.slave = ADDRESS registers|silent|holding ...'"},
        {"smbus.slave = 0x1D4 registers", "t.profile:1: expected 'smbus.slave = ADDRESS registers|silent|holding ...'"},
        {"smbus.slave = 0xD5 registers", "t.profile:1: SMBus address 0xD5 is not an 8-bit address (bit 0 set)"},
        {"smbus.slave = 0xD4 eeprom", "t.profile:1: unknown SMBus device 'eeprom' (expected registers, silent, holding, ledmcu, corsair, "
                                       "corsair-cmr, kingston or vcolor)"},
        {"smbus.slave = 0xD4 ledmcu layout=1,2,3", "t.profile:1: bad value for layout: '1,2,3'"},
        {"smbus.slave = 0xD4 ledmcu layout=1,2,3,4,5,256", "t.profile:1: bad value for layout: '1,2,3,4,5,256'"},
        {"smbus.slave = 0xD4 ledmcu version=0x10000", "t.profile:1: bad value for version: '0x10000'"},
        {"smbus.slave = 0xD4 registers announce=256", "t.profile:1: bad value for announce: '256'"},
        {"smbus.slave = 0xD4 registers reg.0x100=1", "t.profile:1: bad register 'reg.0x100'"},
        {"smbus.slave = 0xD4 registers reg.0x10=0x1FF", "t.profile:1: bad value for reg.0x10: '0x1FF'"},
        {"smbus.slave = 0xD4 registers\nsmbus.slave = 0xD4 silent", "t.profile:2: two SMBus devices at 0xD4"},
    };
    // Each case must fail, and its error must match the expected text exactly, file name and line
    // included.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        Profile p;
        std::string error;
        EXPECT_FALSE(sim::ParseProfile(c.text, "t.profile", &p, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(SmbusProfile, ShippedBoardsCarryTheirLedController) {
    struct Case {
        const char* file;
        uint16_t base;  // where the SMBus registers decode as shipped
    };
    // Each shipped profile comes from TALV_PROFILE_DIR together with the port base its SMBus
    // registers decode at as shipped.
    for (const Case& c : {Case{"gen1-intel.profile", 0xF000}, Case{"gen1-amd.profile", 0x0B00}}) {
        SCOPED_TRACE(c.file);
        Profile p;
        std::string error;
        ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/" + c.file, &p, &error)) << error;
        // A shipped profile must not rely on attributes the parser skips.
        EXPECT_TRUE(p.warnings.empty());
        auto m = sim::BuildMachine(p);
        ASSERT_NE(m->Smbus(), nullptr);
        auto led = std::dynamic_pointer_cast<sim::SmbusLedMcu>(m->Smbus()->Find(0xD4));
        ASSERT_NE(led, nullptr);
        // A byte write through the controller's own registers reaches its effect register.
        m->PortWrite(c.base + 4, 1, 0xD4);
        m->PortWrite(c.base + 3, 1, 0x30);
        m->PortWrite(c.base + 5, 1, 0x1E);
        m->PortWrite(c.base + 2, 1, 0x48);
        EXPECT_EQ(led->Mode(), 0x1E);
        // Both shipped boards carry this same layout.
        EXPECT_EQ(led->Layout(), (std::array<uint8_t, 6>{1, 1, 4, 2, 3, 80}));
    }
}
