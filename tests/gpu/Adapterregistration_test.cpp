// The enumeration with the real Overdrive 7 and 8 adapters: the physical list
// and what it records in the video-card settings file, key by key.
#include <gtest/gtest.h>

#include <memory>

#include "Settingsfile.h"
#include "Simdisplay.h"
#include "gpu/Od7videoadapter.h"
#include "gpu/Od8videoadapter.h"
#include "gpu/Vgaconfig.h"
#include "gpu/Videoadapterbuilder.h"
#include "platform/Inifile.h"

using gputest::ExpectedSection;
using gputest::KeyValues;
using gputest::LogLines;
using gputest::SectionValues;
using gputest::SimDisplay;

namespace {

// Card A: Overdrive 7 at 03:00.0, card B: Overdrive 8 at 0c:00.0.
const char* kCards =
    "card A pci=03:00.0 name=\"Card A\" udid=UDID-A\n"
    "card B pci=0c:00.0 name=\"Card B\" udid=UDID-B od=8\n";

// What the two cards record when seen for the first time: their default Overdrive values.
const SectionValues kNewA{3, "UDID-A", "Card A", 1905, 1150, 875, 1350, 0, 0, 95};
// The first value follows the card's PCI bus in decimal, 03 giving 3 and 0c giving 12, and
// together with the udid it makes the section names "3_UDID-A" and "12_UDID-B" that the tests look
// for.
const SectionValues kNewB{12, "UDID-B", "Card B", 1750, 750, 1000, 750, 0, 0, 85};

// Builds a section as the settings file holds it: the header, then one key=value line per pair in
// the given order, with no blank line after, so callers add "\n" where sections are separated;
// SectionText("X", {{"a","1"}}) gives "[X]\na=1\n".
std::string SectionText(const std::string& name, const KeyValues& values) {
    std::string text = "[" + name + "]\n";
    for (const auto& [key, value] : values) text += key + "=" + value + "\n";
    return text;
}

// Each test builds its own simulated display and settings path through Start; the log capture is
// taken in the constructor, before Start, so lines the builder logs are there for LogLines to
// read.
class Registration : public ::testing::Test {
protected:
    Registration() { testsupport::LogCapture(); }

    // The program's settings file (created first, as each program does), then the builder.
    TVideoAdapterBuilder& Start(const std::string& description, const std::string& variant = "",
                                const std::string& existing = "") {
        // The settings path lies in the simulated display's program folder, so the display has to
        // exist before the path can be formed.
        sim_ = std::make_unique<SimDisplay>(variant);
        ini_ = sim_->ProgramDir() + "/TalvISP.ini";
        // An empty existing text means a first start with no file; otherwise the file is written
        // before the config reads it, as a later start would find it.
        if (!existing.empty()) {
            EXPECT_TRUE(testsupport::WriteFile(ini_, existing));
        }
        // Two PCI functions at buses 0x03 and 0x0C, matching the pci= fields of kCards.
        sim_->AddPciFunction(0x03, 0, 0, 0x1002, 0x731F, 0x1002, 0x0E3A);
        sim_->AddPciFunction(0x0C, 0, 0, 0x1002, 0x73BF, 0x1002, 0x0E3B);
        sim_->Load(description);
        // The config instance is made over this file before the builder, which is why later tests
        // can fetch it again with an empty path.
        TVgaConfig::GetInstance(ini_);
        TVideoAdapterBuilder** slot = TVideoAdapterBuilder::GetInstance();
        // EXPECT rather than ASSERT, since a fatal gtest assertion returns from the function and
        // needs a void return type.
        EXPECT_NE(*slot, nullptr);
        return **slot;
    }

    // Reads the pairs back from the file on disk in file order, so comparisons check the order of
    // the keys too.
    KeyValues Section(const std::string& name) { return platform::IniFile(ini_).ReadSectionValues(name); }

    std::unique_ptr<SimDisplay> sim_;
    std::string ini_;
};

}  // namespace

// A appears twice in a row and B once: the full list keeps all three entries and the physical list
// one per card, and the log names cards by physical index, so B, entry 2 of the full list, logs as
// Adapter[1].
TEST_F(Registration, FirstStartRecordsEachCardWithItsDefaults) {
    auto& builder = Start(std::string(kCards) + "adapter A\nadapter A\nadapter B\n");
    const VideoAdapters& all = builder.GetAllAdapters();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(dynamic_cast<TOD7VideoAdapter*>(all[0]), nullptr);
    EXPECT_NE(dynamic_cast<TOD7VideoAdapter*>(all[1]), nullptr);
    EXPECT_NE(dynamic_cast<TOD8VideoAdapter*>(all[2]), nullptr);
    const VideoAdapters& physical = *builder.GetPhysicalAdapters();
    ASSERT_EQ(physical.size(), 2u);
    EXPECT_EQ(physical[0], all[0]);
    EXPECT_EQ(physical[1], all[2]);
    EXPECT_EQ(physical[0]->GetOverdriveVersion(), 7);
    EXPECT_EQ(physical[1]->GetOverdriveVersion(), 8);
    EXPECT_EQ(builder.GetActiveAdapterIndex(), 0);

    platform::IniFile file(ini_);
    // On a first start the sections come in creation order: preferences, the list, then one
    // section per card, with ActiveAdapter left empty.
    EXPECT_EQ(file.ReadSections(), (std::vector<std::string>{"Preferences", "Adapters", "3_UDID-A", "12_UDID-B"}));
    EXPECT_EQ(Section("Preferences"),
              (KeyValues{{"Autorun", "0"}, {"Minimize", "0"}, {"AutoApply", "0"}, {"ActiveAdapter", ""}}));
    EXPECT_EQ(Section("Adapters"), (KeyValues{{"0", "3_UDID-A"}, {"1", "12_UDID-B"}}));
    EXPECT_EQ(Section("3_UDID-A"), ExpectedSection(kNewA));
    EXPECT_EQ(Section("12_UDID-B"), ExpectedSection(kNewB));

    auto first = LogLines("Adapter[0]");
    auto second = LogLines("Adapter[1]");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].text, "3_UDID-A");
    EXPECT_EQ(first[0].colour, 12);
    EXPECT_EQ(second[0].text, "12_UDID-B");
}

// Card A, then B, then A again at the next index: three physical entries, two
// sections, and the list naming A twice; what the first start writes, the
// second keeps, the user's values with it.
const std::string kAbaFile = "[Preferences]\nAutorun=0\nMinimize=0\nAutoApply=0\nActiveAdapter=\n\n"
                             "[Adapters]\n0=3_UDID-A\n1=12_UDID-B\n2=3_UDID-A\n\n" +
                             SectionText("3_UDID-A", ExpectedSection(kNewA)) + "\n" +
                             SectionText("12_UDID-B", ExpectedSection(kNewB));

// Unlike the repeat in a row above, A coming back after B gets its own physical entry with index
// 2, yet it reuses A's section, so the file holds two card sections and the list names three
// entries.
TEST_F(Registration, CardsInTheOrderABAFirstStart) {
    auto& builder = Start(std::string(kCards) + "adapter A\nadapter B\nadapter A\n");
    const VideoAdapters& physical = *builder.GetPhysicalAdapters();
    ASSERT_EQ(physical.size(), 3u);
    EXPECT_EQ(physical[0]->GetAdapterIndex(), 0);
    EXPECT_EQ(physical[1]->GetAdapterIndex(), 1);
    EXPECT_EQ(physical[2]->GetAdapterIndex(), 2);
    EXPECT_EQ(physical[2]->GetSectionName(), "3_UDID-A");
    EXPECT_EQ(testsupport::ReadFile(ini_), kAbaFile);
    // A's record was filled once, at its first index.
    EXPECT_EQ(LogLines("Adapter[0]").size(), 1u);
    EXPECT_EQ(LogLines("Adapter[1]").size(), 1u);
    EXPECT_TRUE(LogLines("Adapter[2]").empty());
    TCfgAdapterSetting* a = TVgaConfig::GetInstance("")->GetAdapterSetting("3_UDID-A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->UserGpuClock, kNewA.gpuClock);
}

TEST_F(Registration, CardsInTheOrderABALaterStart) {
    std::string existing = kAbaFile;
    const std::string clock = "UserGpuClock=" + std::to_string(kNewA.gpuClock) + "\n";
    // A's section comes before B's in kAbaFile, so find hits A's clock line; 1800 then marks a
    // user value that the start must not overwrite.
    existing.replace(existing.find(clock), clock.size(), "UserGpuClock=1800\n");
    Start(std::string(kCards) + "adapter A\nadapter B\nadapter A\n", "", existing);
    // The list is rewritten, and so moves to the end; every value stays.
    const std::string list = "[Adapters]\n0=3_UDID-A\n1=12_UDID-B\n2=3_UDID-A\n\n";
    // The expected file: the list is cut from its place and appended after a newline, minus its
    // final blank line, since substr drops the last of the two trailing "\n".
    std::string expected = existing;
    expected.erase(expected.find(list), list.size());
    expected += "\n" + list.substr(0, list.size() - 1);
    EXPECT_EQ(testsupport::ReadFile(ini_), expected);
    EXPECT_TRUE(LogLines("Adapter[0]").empty());
    EXPECT_TRUE(LogLines("Adapter[2]").empty());
    EXPECT_EQ(TVgaConfig::GetInstance("")->GetAdapterSetting("3_UDID-A")->UserGpuClock, 1800);
}

TEST_F(Registration, ALaterStartKeepsTheUsersValues) {
    // The user's GPU clock is set; the memory clock was never filled and stays so.
    KeyValues a = ExpectedSection(kNewA);
    // These index into ExpectedSection's key list; -1 marks a value never filled, which a later
    // start keeps rather than replacing it with the default.
    a[4].second = "1800";  // UserGpuClock
    a[6].second = "-1";    // UserMemClock
    // As the previous start left it: the list, rewritten, stands last.
    const std::string existing = "[Preferences]\nAutorun=1\nMinimize=0\nAutoApply=0\nActiveAdapter=3_UDID-A\n" +
                                 SectionText("3_UDID-A", a) + SectionText("12_UDID-B", ExpectedSection(kNewB)) +
                                 "\n[Adapters]\n0=3_UDID-A\n1=12_UDID-B\n";
    Start(std::string(kCards) + "adapter A\nadapter B\n", "", existing);
    // The list already stands last here, so rewriting it leaves the file byte for byte as it was,
    // Autorun=1 and the active adapter included.
    EXPECT_EQ(testsupport::ReadFile(ini_), existing);
    EXPECT_TRUE(LogLines("Adapter[0]").empty());
    EXPECT_TRUE(LogLines("Adapter[1]").empty());
    TCfgAdapterSetting* setting = TVgaConfig::GetInstance("")->GetAdapterSetting("3_UDID-A");
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->UserGpuClock, 1800);
    EXPECT_EQ(setting->UserMemClock, -1);
}

TEST_F(Registration, ACardThatIsGoneLeavesItsSectionAndTheListFollows) {
    const std::string existing = "[Adapters]\n0=3_UDID-A\n1=12_UDID-B\n" +
                                 SectionText("3_UDID-A", ExpectedSection(kNewA)) +
                                 SectionText("12_UDID-B", ExpectedSection(kNewB));
    // Only B is present: the list is renumbered to B alone at 0, while A's section stays as it
    // was.
    Start(std::string(kCards) + "adapter B\n", "", existing);
    EXPECT_EQ(Section("Adapters"), (KeyValues{{"0", "12_UDID-B"}}));
    EXPECT_EQ(Section("3_UDID-A"), ExpectedSection(kNewA));
}

TEST_F(Registration, NoCardLeavesTheFileAsItWas) {
    const std::string existing = "[Adapters]\n0=3_UDID-A\n";
    // Adapters reporting od=6 and od=5 join no physical list; with none, the active index is -1
    // and nothing is written, not even the preferences.
    auto& builder = Start(std::string(kCards) + "adapter A od=6\nadapter B od=5\n", "", existing);
    EXPECT_TRUE(builder.GetPhysicalAdapters()->empty());
    EXPECT_EQ(builder.GetActiveAdapterIndex(), -1);
    EXPECT_EQ(testsupport::ReadFile(ini_), existing);
}

// One case: name gives the test name, variant the simulated library's variant, od7 extra
// description lines for card A, and expected the section the start must write.
struct UnsetDefaults {
    const char* name;
    const char* variant;
    const char* od7;
    SectionValues expected;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const UnsetDefaults& c, std::ostream* out) { *out << c.name; }

class RegistrationWithoutDefaults : public Registration, public ::testing::WithParamInterface<UnsetDefaults> {};

// -1 in the expected values stands for unset; each case still fills A's record once, so one
// Adapter[0] line is logged.
TEST_P(RegistrationWithoutDefaults, RecordsThemUnsetNeverAsConvertedNotANumber) {
    Start(std::string(kCards) + "adapter A\nod7 A " + GetParam().od7 + "\n", GetParam().variant);
    EXPECT_EQ(Section("3_UDID-A"), ExpectedSection(GetParam().expected));
    ASSERT_EQ(LogLines("Adapter[0]").size(), 1u);
}

// The first two cases differ only in how capabilities fail, through the variant or through the
// call's -1 result, and they expect the same section; "sclk=" with no levels unsets only the first
// two values and keeps 875, 1350 and the rest as in kNewA.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationWithoutDefaults,
    ::testing::Values(
        // Initialisation failed: no default at all.
        UnsetDefaults{"nocapabilities", "no_odn_caps", "", {3, "UDID-A", "Card A", -1, -1, -1, -1, 0, -1, -1}},
        UnsetDefaults{"capabilitiesfail", "", "levels=8\nresult ADL2_OverdriveN_CapabilitiesX2_Get -1",
                      {3, "UDID-A", "Card A", -1, -1, -1, -1, 0, -1, -1}},
        // No GPU-clock level: only that curve's values are unknown.
        UnsetDefaults{"nogpulevels", "", "sclk=", {3, "UDID-A", "Card A", -1, -1, 875, 1350, 0, 0, 95}}),
    [](const auto& info) { return std::string(info.param.name); });
