/*
 * Tests TConfig, the XML settings store read from Conf/<program base name>.xml beside the
 * program's bin folder. Switch getters answer 0 when the element is missing and -1 when the
 * attribute is missing or not a number. Setters save at once and report whether the file took the
 * change. Component, case (Kovrastar), USB header, auto-sync, firmware and LED records are read
 * with their parsing rules and written back in place. Forked children killed during saves show
 * that a save never leaves a broken file. The fixture points the program path into a temporary
 * root and uses a virtual clock, so the store's waits can be measured exactly.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "platform/Forkedchild.h"
#include "platform/Paths.h"
#include "support/Testsupport.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A settings file in the layout the store writes, so a save of unchanged
// content gives the same bytes.
std::string Settings(const std::string& body) {
    // Wraps a body in exactly the declaration and Root layout the store writes, so saving
    // unchanged content gives identical bytes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n" + body + "</Root>\n";
}

// Finds the shipped settings file relative to TALV_TEST_DATA. If that is unset the result is empty
// and the shipped-file test fails at its first assertion.
std::string ShippedSettings() {
    const char* data = std::getenv("TALV_TEST_DATA");
    return data ? ReadFile(std::string(data) + "/../../data/Conf/VantorixRGB.xml") : std::string();
}

// Reads the raw document, to check what the file holds beside the store's answers.
class RawFile : public TTalvXmlBase {
public:
    // Loads the file at construction so Find can inspect attributes the store has no getter for.
    explicit RawFile(const std::string& path) { LoadFile(path); }
};

// A program root in a temporary folder with the program file in bin/.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::LogCapture();
        UseProgram("VantorixRGB");
    }
    void TearDown() override { platform::SetModuleFileNameOverride(""); }

    // The settings path follows the program file: root/bin/<name> selects root/Conf/<base>.xml.
    void UseProgram(const std::string& name) { platform::SetModuleFileNameOverride(root / ("bin/" + name)); }
    std::string SettingsPath(const std::string& base = "VantorixRGB") const { return root / ("Conf/" + base + ".xml"); }
    void Install(const std::string& content) { ASSERT_TRUE(WriteFile(SettingsPath(), content)); }
    std::string Saved() const { return ReadFile(SettingsPath()); }

    TempDir root;
    // NowMs advances only as the store waits, so the elapsed times in the component tests are
    // exact.
    testsupport::ScopedVirtualClock clock;
};

}  // namespace

// Loads the shipped file and checks every switch, channel, case record, component and firmware
// element the store relies on. It then checks that each setter reaches its element.
TEST_F(ConfigTest, ShippedFileHoldsEveryElementTheStoreUses) {
    const std::string shipped = ShippedSettings();
    ASSERT_FALSE(shipped.empty()) << "data/Conf/VantorixRGB.xml not found";
    Install(shipped);
    {
        TConfig config;
        ASSERT_TRUE(config.IsLoaded());
        EXPECT_EQ(config.GetLedProperties().size(), 6u);

        // Switches exist with their attributes: off, not missing.
        EXPECT_EQ(config.GetRazerChromaOnOff(), 0);
        EXPECT_EQ(config.GetAutoRun(), 0);
        EXPECT_EQ(config.GetUsbHeaderS3Off(), 0);
        EXPECT_EQ(config.GetLastMode(), 17);
        // Written twice, so the file is the store's own writing of the same settings.
        ASSERT_TRUE(config.SetAutoRun(1));
        ASSERT_TRUE(config.SetAutoRun(0));
        EXPECT_EQ(Saved(), shipped) << "the shipped file is not in the layout the store writes";

        // Every channel from 0 to 8 has an auto-sync entry with Sync 0 and Type 255; the 99s prove
        // the outputs were written.
        for (uint8_t channel = 0; channel <= 8; ++channel) {
            int out[2] = {99, 99};
            config.GetAutoSync(channel, out);
            EXPECT_EQ(out[0], 0) << int(channel);
            EXPECT_EQ(out[1], 255) << int(channel);
        }
        for (uint8_t index = 0; index < 4; ++index) {
            _USBHEADER_CHANNEL channel = config.GetUsbHeaderChannel(index);
            EXPECT_EQ(channel.Red, 0xFF) << int(index);
        }

        _KOVRASTAR_CONF* kovrastar = config.GetKovrastarConf();
        ASSERT_NE(kovrastar, nullptr);
        EXPECT_EQ(kovrastar->Mode, 1);
        EXPECT_EQ(kovrastar->Off, 0);
        for (int mode = 0; mode <= 6; ++mode) EXPECT_EQ(kovrastar->Modes.count(mode), 1u) << mode;

        // Every channel and type the component hub loads.
        const std::pair<uint8_t, uint8_t> components[] = {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8},
                                                          {0, 9}, {5, 1}, {5, 2}, {5, 3}, {7, 1}, {8, 1}, {4, 1}};
        // Every listed channel and type pair must have a record whose current Mode is among its
        // modes, with each mode keyed by its own Index.
        for (auto [channel, type] : components) {
            auto map = config.GetComponentConfigs(channel, type);
            ASSERT_EQ(map.count(channel), 1u) << int(channel) << "/" << int(type);
            const _COMPONENT_CONF* record = map[channel];
            EXPECT_EQ(record->Type, type);
            EXPECT_EQ(record->Off, 0);
            EXPECT_EQ(record->Modes.count(record->Mode), 1u) << int(channel) << "/" << int(type);
            for (const auto& [index, mode] : record->Modes) {
                EXPECT_EQ(mode.Index, index);
                EXPECT_FALSE(mode.Name.empty());
                EXPECT_GE(mode.Speed, 0);
            }
        }
    }

    // Read after the store's scope has closed, so only the file's own content is inspected.
    RawFile raw(SettingsPath());
    for (const char* path : {"/Root/Firmware1", "/Root/Firmware2", "/Root/Firmware3"}) {
        pugi::xml_node e = raw.Find(path);
        ASSERT_TRUE(e) << path;
        EXPECT_TRUE(e.attribute("check")) << path;
        EXPECT_TRUE(e.attribute("file")) << path;
    }

    // Every setter finds its element: each change reaches the file.
    TConfig config;
    EXPECT_TRUE(config.SetRazerChromaOnOff(1));
    EXPECT_TRUE(config.SetAutoRun(1));
    EXPECT_TRUE(config.SetUsbHeaderS3Off(1));
    EXPECT_TRUE(config.SetLastMode(20));
    config.SetAutoSync(8, 1, 3);
    config.SetUsbHeaderChannel(3, 0xE1, 0x123456);
    config.GetKovrastarConf()->Off = 1;
    config.SaveKovrastarConf();
    config.GetComponentConfigs(5, 2)[5]->Off = 1;
    config.SaveComponentConfig(5, 2);

    TConfig reread;
    EXPECT_EQ(reread.GetRazerChromaOnOff(), 1);
    EXPECT_EQ(reread.GetAutoRun(), 1);
    EXPECT_EQ(reread.GetUsbHeaderS3Off(), 1);
    EXPECT_EQ(reread.GetLastMode(), 20);
    int sync[2] = {};
    reread.GetAutoSync(8, sync);
    EXPECT_EQ(sync[0], 1);
    EXPECT_EQ(sync[1], 3);
    _USBHEADER_CHANNEL usb = reread.GetUsbHeaderChannel(3);
    EXPECT_EQ(usb.LastMode, 0xE1);
    // SetUsbHeaderChannel's 0x123456 splits into red 0x12, green 0x34 and blue 0x56.
    EXPECT_EQ(usb.Red, 0x12);
    EXPECT_EQ(usb.Green, 0x34);
    EXPECT_EQ(usb.Blue, 0x56);
    EXPECT_EQ(reread.GetKovrastarConf()->Off, 1);
    EXPECT_EQ(reread.GetComponentConfigs(5, 2)[5]->Off, 1);
}

// A loaded file with none of the expected elements: getters give 0 or empty defaults, and no
// setter writes.
TEST_F(ConfigTest, MissingElementsAnswerZeroAndSettersWriteNothing) {
    // Not in the store's layout: any save would change the bytes.
    const std::string content = "<Root><Other OnOff=\"1\" Channel=\"0\" Index=\"0\"/></Root>";
    Install(content);
    TConfig config;
    ASSERT_TRUE(config.IsLoaded());
    EXPECT_EQ(config.GetRazerChromaOnOff(), 0);
    EXPECT_EQ(config.GetAutoRun(), 0);
    EXPECT_EQ(config.GetLastMode(), 0);
    EXPECT_EQ(config.GetUsbHeaderS3Off(), 0);
    int out[2] = {7, 8};
    config.GetAutoSync(0, out);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 8);
    _USBHEADER_CHANNEL usb = config.GetUsbHeaderChannel(0);
    EXPECT_EQ(usb.LastMode | usb.Red | usb.Green | usb.Blue, 0);
    // Firmware records default to check 0xFFFF and an empty file name.
    EXPECT_EQ(config.GetFirmwareInfo(1)->Check, 0xFFFF);
    EXPECT_EQ(config.GetFirmwareInfo(1)->File, "");
    EXPECT_EQ(config.GetKovrastarConf(), nullptr);
    EXPECT_TRUE(config.GetComponentConfigs(0, 2).empty());
    EXPECT_TRUE(config.GetLedProperties().empty());

    EXPECT_FALSE(config.SetRazerChromaOnOff(1));
    EXPECT_FALSE(config.SetAutoRun(1));
    EXPECT_FALSE(config.SetLastMode(1));
    EXPECT_FALSE(config.SetUsbHeaderS3Off(1));
    config.SetAutoSync(0, 1, 1);
    config.SetUsbHeaderChannel(0, 1, 0xFFFFFF);
    config.SaveComponentConfig(0, 2);
    // The bytes are unchanged, so none of the setters above saved the file.
    EXPECT_EQ(Saved(), content);
}

// Each switch is reached through member pointers: a missing attribute reads -1, and a set appends
// the attribute after the existing ones.
TEST_F(ConfigTest, SwitchWithoutAttributeAnswersMinusOneAndSetterAppendsIt) {
    const struct {
        const char* element;
        int (TConfig::*get)();
        bool (TConfig::*set)(int);
        const char* attribute;
    } switches[] = {
        {"RazerChroma", &TConfig::GetRazerChromaOnOff, &TConfig::SetRazerChromaOnOff, "OnOff"},
        {"AutoRun", &TConfig::GetAutoRun, &TConfig::SetAutoRun, "OnOff"},
        {"LastMode", &TConfig::GetLastMode, &TConfig::SetLastMode, "Mode"},
        {"UsbHeaderS3Off", &TConfig::GetUsbHeaderS3Off, &TConfig::SetUsbHeaderS3Off, "OnOff"},
    };
    for (const auto& s : switches) {
        const std::string e = s.element;
        // Note keeps the element present without the attribute. The following sibling shows the
        // save touches nothing else.
        Install(Settings("    <" + e + " Note=\"x\" />\n    <Next />\n"));
        TConfig config;
        EXPECT_EQ((config.*s.get)(), -1) << e;
        EXPECT_TRUE((config.*s.set)(-3)) << e;
        EXPECT_EQ(Saved(), Settings("    <" + e + " Note=\"x\" " + s.attribute + "=\"-3\" />\n    <Next />\n")) << e;
        EXPECT_TRUE((config.*s.set)(1)) << e;
        EXPECT_EQ((config.*s.get)(), 1) << e;

        // A non-numeric attribute value also reads as -1.
        Install(Settings("    <" + e + " " + s.attribute + "=\"on\" />\n"));
        TConfig notNumber;
        EXPECT_EQ((notNumber.*s.get)(), -1) << e;
    }
}

// A switch that cannot be stored (the settings folder on a full disk) says
// so, naming the file and the reason, and keeps its earlier value: a later
// save, once there is room, does not store it either.
TEST_F(ConfigTest, ASwitchThatCannotBeSavedKeepsItsEarlierValue) {
    // RazerChroma has no OnOff, so its getter answers -1 throughout.
    Install(Settings("    <AutoRun OnOff=\"0\" />\n    <LastMode Mode=\"1\" />\n    <RazerChroma />\n"));
    const std::string before = Saved();
    TempDir out;
    // The full disk is set up in a child, which writes its findings to out/report for the parent
    // to compare.
    ForkedChild full([&](int) {
        std::string why;
        const std::string folder = root / "Conf";
        TConfig config;
        // The store is built before the folder is filled, so it loads normally.
        if (!testsupport::MakeFolderFull(folder, &why)) return WriteFile(out / "report", "cannot: " + why) ? 0 : 1;
        // One step a line: the file is read after each save.
        std::string report = std::string("autorun ") + (config.SetAutoRun(1) ? "stored" : "not stored");
        report += " " + std::to_string(config.GetAutoRun()) + "\n";
        report += std::string("chroma ") + (config.SetRazerChromaOnOff(1) ? "stored" : "not stored");
        report += " " + std::to_string(config.GetRazerChromaOnOff()) + "\n";
        report += config.SaveFailure() + "\n";
        report += std::string("file ") + (Saved() == before ? "unchanged" : "changed") + "\n";
        // Removing the filler frees room. The next save then succeeds and shows AutoRun still 0
        // and RazerChroma still without OnOff, so the failed changes were dropped from memory too.
        std::filesystem::remove(testsupport::FullFolderFiller(folder));
        report += std::string("mode ") + (config.SetLastMode(2) ? "stored" : "not stored") + "\n";
        report += Saved();
        return WriteFile(out / "report", report) ? 0 : 1;
    });
    ASSERT_EQ(full.Join(), 0);
    const std::string report = ReadFile(out / "report");
    if (report.rfind("cannot: ", 0) == 0) GTEST_SKIP() << "no full folder here: " << report;
    // Both failed switches keep their earlier values, 0 and -1. SaveFailure names the path and the
    // system's reason.
    EXPECT_EQ(report, "autorun not stored 0\nchroma not stored -1\nthe settings file \"" + SettingsPath() +
                          "\" could not be written (No space left on device)\nfile unchanged\nmode stored\n" +
                          Settings("    <AutoRun OnOff=\"0\" />\n    <LastMode Mode=\"2\" />\n    <RazerChroma />\n"));
}

// "12abc" reads as 12, so parsing stops at the first non-digit. Only the first AutoRun element is
// read and written.
TEST_F(ConfigTest, SwitchesReadTheFirstElementOfTheirPath) {
    Install(Settings("    <AutoRun OnOff=\"12abc\" />\n    <AutoRun OnOff=\"0\" />\n"));
    TConfig config;
    EXPECT_EQ(config.GetAutoRun(), 12);
    EXPECT_TRUE(config.SetAutoRun(0));
    EXPECT_EQ(Saved(), Settings("    <AutoRun OnOff=\"0\" />\n    <AutoRun OnOff=\"0\" />\n"));
}

// Runs twice, with no file and then with a malformed file. Nothing loads, getters give defaults,
// and no setter or save creates or rewrites a file.
TEST_F(ConfigTest, StoreWithoutFileCreatesNothing) {
    for (bool malformed : {false, true}) {
        if (malformed) Install("<Root><AutoRun OnOff=\"1\"></Root>");
        TConfig config;
        EXPECT_FALSE(config.IsLoaded());
        EXPECT_EQ(config.GetAutoRun(), 0);
        EXPECT_EQ(config.GetKovrastarConf(), nullptr);
        EXPECT_TRUE(config.GetComponentConfigs(0, 2).empty());
        EXPECT_FALSE(config.SetRazerChromaOnOff(1));
        EXPECT_FALSE(config.SetAutoRun(1));
        EXPECT_FALSE(config.SetLastMode(1));
        EXPECT_FALSE(config.SetUsbHeaderS3Off(1));
        config.SetAutoSync(0, 1, 1);
        config.SetUsbHeaderChannel(0, 1, 0xFFFFFF);
        config.SaveComponentConfig(0, 2);
        config.SaveKovrastarConf();
        if (malformed) {
            EXPECT_EQ(Saved(), "<Root><AutoRun OnOff=\"1\"></Root>");
        } else {
            // Without a file the store does not even create the Conf folder.
            EXPECT_FALSE(std::filesystem::exists(root / "Conf"));
        }
    }
}

// "Other.exe" selects Conf/Other.xml, so the extension is dropped from the base name. The shared
// instance is created while the program is VantorixRGB and reads its file.
TEST_F(ConfigTest, SettingsFileIsNamedAfterTheProgramFile) {
    ASSERT_TRUE(WriteFile(SettingsPath("Other"), Settings("    <AutoRun OnOff=\"5\" />\n")));
    Install(Settings("    <AutoRun OnOff=\"1\" />\n"));
    UseProgram("Other.exe");
    TConfig other;
    EXPECT_EQ(other.GetAutoRun(), 5);
    UseProgram("VantorixRGB");
    TConfig main;
    EXPECT_EQ(main.GetAutoRun(), 1);
    EXPECT_EQ(TConfig::GetInstance(), TConfig::GetInstance());
    EXPECT_EQ(TConfig::GetInstance()->GetAutoRun(), 1);
}

// LED channels come from every child element of AURA, keyed by Index, or by 255 when Index is
// missing. A later element with the same index replaces the earlier one entirely. Missing colours
// default to 255, a missing speed to 0xFFFF and a missing saturation to 255.
TEST_F(ConfigTest, MotherboardChannelsAtConstruction) {
    Install(Settings(
        "    <AURA>\n"
        "        <Channel Index=\"0\" Mode=\"0x11\" Red=\"FF\" Green=\"0x80\" Blue=\"255\" Speed=\"300\" Saturation=\"50\" />\n"
        "        <Channel Index=\"2\" />\n"
        "        <!-- passed over -->\n"
        "        <Other Index=\"3\" Mode=\"1FF\" Speed=\"70000\" Saturation=\"-1\" />\n"
        "        <Channel Index=\"0\" Mode=\"12\" />\n"
        "        <Channel Mode=\"1\" />\n"
        "    </AURA>\n"));
    // Mode "12" reads as 0x12 and "1FF" as 0xFF. Speed 70000 is cut to 16 bits and saturation -1
    // becomes 255.
    TConfig config;
    const auto& channels = config.GetLedProperties();
    ASSERT_EQ(channels.size(), 4u);
    const struct {
        int key;
        _TALV_LED_PROPERTY p;
    } expected[] = {
        {0, {0x12, 0, 255, 255, 255, 0xFFFF, 255}},  // the later element with index 0 replaces the first
        {2, {255, 2, 255, 255, 255, 0xFFFF, 255}},
        {3, {0xFF, 3, 255, 255, 255, static_cast<uint16_t>(70000), 255}},
        {255, {1, 255, 255, 255, 255, 0xFFFF, 255}},
    };
    for (const auto& e : expected) {
        ASSERT_EQ(channels.count(e.key), 1u) << e.key;
        const _TALV_LED_PROPERTY& p = channels.at(e.key);
        EXPECT_EQ(p.Mode, e.p.Mode) << e.key;
        EXPECT_EQ(p.Index, e.p.Index) << e.key;
        EXPECT_EQ(p.Red, e.p.Red) << e.key;
        EXPECT_EQ(p.Green, e.p.Green) << e.key;
        EXPECT_EQ(p.Blue, e.p.Blue) << e.key;
        EXPECT_EQ(p.Speed, e.p.Speed) << e.key;
        EXPECT_EQ(p.Saturation, e.p.Saturation) << e.key;
    }

    Install(Settings(
        "    <AURA>\n"
        "        <Channel Index=\"1\" Mode=\"0x11\" Red=\"0x01\" Green=\"0x02\" Blue=\"255\" Speed=\"300\" "
        "Saturation=\"50\" />\n"
        "    </AURA>\n"));
    // Colours are read as hexadecimal: Blue "255" is 0x255, kept as 0x55. Speed and saturation are
    // read as decimal.
    TConfig full;
    const _TALV_LED_PROPERTY& p = full.GetLedProperties().at(1);
    EXPECT_EQ(p.Mode, 0x11);
    EXPECT_EQ(p.Red, 0x01);
    EXPECT_EQ(p.Green, 0x02);
    EXPECT_EQ(p.Blue, 0x55);
    EXPECT_EQ(p.Speed, 300);
    EXPECT_EQ(p.Saturation, 50);
}

namespace {

// Two components on channel 0 with types 4 and 3, and a bare channel 5 type 2. Channel 256 never
// equals a uint8 channel.
const std::string kComponents = Settings(
    "    <COMPONENT Channel=\"0\" Type=\"4\" Mode=\"2\" Off=\"0\">\n"
    "        <Mode Index=\"1\" Name=\"Static\" Red=\"255\" Green=\"0x10\" Blue=\"zz\" Speed=\"3\" />\n"
    "        <!-- a comment between modes -->\n"
    "        <Other Index=\"2\" Name=\"Pulse\" Red=\"0x01\" Green=\"0x02\" Blue=\"0x03\" />\n"
    "        <Mode Index=\"9\" Name=\"Kept\" Red=\"0x01\" Green=\"0x01\" Blue=\"0x01\" Speed=\"1\" />\n"
    "    </COMPONENT>\n"
    "    <COMPONENT Channel=\"0\" Type=\"3\" Mode=\"5\" Off=\"0\">\n"
    "        <Mode Index=\"1\" Red=\"0x00\" Green=\"0x00\" Blue=\"0x00\" Speed=\"0\" />\n"
    "    </COMPONENT>\n"
    "    <AutoRun OnOff=\"0\" />\n"
    "    <COMPONENT Channel=\"5\" Type=\"2\" />\n"
    "    <COMPONENT Channel=\"256\" Type=\"2\" Mode=\"7\" />\n");

}  // namespace

// Only elements whose Channel and Type both match are read, each costing 50 ms on the virtual
// clock. The returned map holds every channel read so far.
TEST_F(ConfigTest, ComponentRecordsAreReadPerChannelAndType) {
    Install(kComponents);
    auto& log = testsupport::LogCapture();
    log.Clear();
    TConfig config;
    uint64_t start = platform::NowMs();

    auto first = config.GetComponentConfigs(0, 4);
    EXPECT_EQ(platform::NowMs() - start, 50u);
    ASSERT_EQ(first.size(), 1u);
    _COMPONENT_CONF* dram = first.at(0);
    EXPECT_EQ(dram->Type, 4);
    EXPECT_EQ(dram->Mode, 2);
    EXPECT_EQ(dram->Off, 0);
    ASSERT_EQ(dram->Modes.size(), 3u);
    const _COMPONENT_MODE& stat = dram->Modes.at(1);
    EXPECT_EQ(stat.Name, "Static");
    // "255" read as hex is 0x255, stored as 0x55. "zz" falls back to 0xFF, and a missing Speed
    // gives -1.
    EXPECT_EQ(stat.Red, 0x55);  // decimal digits read as hexadecimal
    EXPECT_EQ(stat.Green, 0x10);
    EXPECT_EQ(stat.Blue, 0xFF);
    EXPECT_EQ(stat.Speed, 3);
    EXPECT_EQ(dram->Modes.at(2).Name, "Pulse");  // any child element is a mode
    EXPECT_EQ(dram->Modes.at(2).Speed, -1);

    auto both = config.GetComponentConfigs(5, 2);
    // (5, 2) matched one more element: 50 ms more. The channel 0 record from the first read is
    // kept.
    EXPECT_EQ(platform::NowMs() - start, 100u);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both.at(0), dram);
    EXPECT_EQ(both.at(5)->Mode, -1);
    EXPECT_TRUE(both.at(5)->Modes.empty());

    // A channel with no matching element keeps what it had; the wait is per element.
    EXPECT_EQ(config.GetComponentConfigs(8, 1).size(), 2u);
    EXPECT_EQ(config.GetComponentConfigs(0, 9).at(0), dram);
    // No element matched (8, 1) or (0, 9), so no time passed and the map is unchanged.
    EXPECT_EQ(platform::NowMs() - start, 100u);

    std::vector<std::string> texts;
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.tag, "GetComponentConfigs");
        EXPECT_EQ(line.colour, LogColour::Green);
        texts.push_back(line.text);
    }
    // Each element read logs its Type, Mode and Off; the missing values of channel 5 print as -1
    // taken as unsigned.
    EXPECT_EQ(texts, (std::vector<std::string>{"Type:4", "Mode:2", "Off:0", "Type:2", "Mode:4294967295",
                                                "Off:4294967295"}));
}

// Saving rewrites the matching element's Mode and Off. Each child whose Index the record holds
// gets its colours as 0x%02X and its Speed. The Pulse child gains Speed="-1", and Index 9, erased
// from the record, stays as written.
TEST_F(ConfigTest, SavingAComponentWritesModeOffColoursAndSpeed) {
    Install(kComponents);
    TConfig config;
    _COMPONENT_CONF* dram = config.GetComponentConfigs(0, 4).at(0);
    dram->Mode = 1;
    dram->Off = 1;
    dram->Modes.at(1).Red = 0xAB;
    dram->Modes.at(1).Speed = 4;
    dram->Modes.erase(9);  // a child whose mode the record lacks stays as it is
    config.SaveComponentConfig(0, 4);
    EXPECT_EQ(Saved(),
              Settings("    <COMPONENT Channel=\"0\" Type=\"4\" Mode=\"1\" Off=\"1\">\n"
                       "        <Mode Index=\"1\" Name=\"Static\" Red=\"0xAB\" Green=\"0x10\" Blue=\"0xFF\" Speed=\"4\" />\n"
                       "        <!-- a comment between modes -->\n"
                       "        <Other Index=\"2\" Name=\"Pulse\" Red=\"0x01\" Green=\"0x02\" Blue=\"0x03\" "
                       "Speed=\"-1\" />\n"
                       "        <Mode Index=\"9\" Name=\"Kept\" Red=\"0x01\" Green=\"0x01\" Blue=\"0x01\" Speed=\"1\" />\n"
                       "    </COMPONENT>\n"
                       "    <COMPONENT Channel=\"0\" Type=\"3\" Mode=\"5\" Off=\"0\">\n"
                       "        <Mode Index=\"1\" Red=\"0x00\" Green=\"0x00\" Blue=\"0x00\" Speed=\"0\" />\n"
                       "    </COMPONENT>\n"
                       "    <AutoRun OnOff=\"0\" />\n"
                       "    <COMPONENT Channel=\"5\" Type=\"2\" />\n"
                       "    <COMPONENT Channel=\"256\" Type=\"2\" Mode=\"7\" />\n"));

    // A channel the store never read has no record to write.
    const std::string before = Saved();
    // Channel 5 type 2 was never read by this store, so there is no record and the file is
    // unchanged.
    config.SaveComponentConfig(5, 2);
    EXPECT_EQ(Saved(), before);
}

// An effect the file has no place for is not kept, and the log says so.
TEST_F(ConfigTest, AnEffectTheFileCannotHoldIsLoggedAsNotKept) {
    // The log lines tagged SaveComponentConfig are collected and cleared after each save, so each
    // check sees only that save's messages.
    Install(kComponents);
    TConfig config;
    _COMPONENT_CONF* dram = config.GetComponentConfigs(0, 4).at(0);
    auto notKept = [] {
        std::vector<std::string> lines;
        for (const auto& line : testsupport::LogCapture().Lines())
            if (line.tag == "SaveComponentConfig") lines.push_back(line.text);
        testsupport::LogCapture().Clear();
        return lines;
    };
    testsupport::LogCapture().Clear();
    config.SaveComponentConfig(0, 4);
    EXPECT_TRUE(notKept().empty()) << "a mode the record has an entry for";
    // Mode 12 has no child element in the record, so its colour and speed cannot be written.
    dram->Mode = 12;
    config.SaveComponentConfig(0, 4);
    EXPECT_EQ(notKept(), (std::vector<std::string>{
                             "the COMPONENT record of channel 0 type 4 has no Mode entry 12: its colour and speed are "
                             "not kept"}));
    // The record read for type 4 saved under a type the file has no record of.
    config.SaveComponentConfig(0, 7);
    EXPECT_EQ(notKept(), (std::vector<std::string>{
                             "the settings file has no COMPONENT record of channel 0 type 7: its effect is not kept"}));
}

// Both matching elements are read (100 ms) and the later one wins. Saving writes the record into
// every matching element.
TEST_F(ConfigTest, RepeatedComponentElementsAreAllReadAndWritten) {
    Install(Settings("    <COMPONENT Channel=\"7\" Type=\"1\" Mode=\"1\" Off=\"0\">\n"
                     "        <Mode Index=\"1\" Red=\"0x01\" Green=\"0x01\" Blue=\"0x01\" Speed=\"0\" />\n"
                     "    </COMPONENT>\n"
                     "    <COMPONENT Channel=\"7\" Type=\"1\" Mode=\"2\" Off=\"1\">\n"
                     "        <Mode Index=\"1\" Red=\"0x02\" Green=\"0x02\" Blue=\"0x02\" Speed=\"0\" />\n"
                     "    </COMPONENT>\n"));
    TConfig config;
    uint64_t start = platform::NowMs();
    auto first = config.GetComponentConfigs(7, 1);
    EXPECT_EQ(platform::NowMs() - start, 100u);
    _COMPONENT_CONF* record = first.at(7);
    EXPECT_EQ(record->Mode, 2);
    EXPECT_EQ(record->Modes.at(1).Red, 2);

    // Reading again replaces the channel's record; the old one stays valid for whoever holds it.
    _COMPONENT_CONF* fresh = config.GetComponentConfigs(7, 1).at(7);
    EXPECT_NE(fresh, record);
    record->Mode = 99;
    EXPECT_EQ(fresh->Mode, 2);

    fresh->Modes.at(1).Green = 0xC0;
    config.SaveComponentConfig(7, 1);
    EXPECT_EQ(Saved(), Settings("    <COMPONENT Channel=\"7\" Type=\"1\" Mode=\"2\" Off=\"1\">\n"
                                "        <Mode Index=\"1\" Red=\"0x02\" Green=\"0xC0\" Blue=\"0x02\" Speed=\"0\" />\n"
                                "    </COMPONENT>\n"
                                "    <COMPONENT Channel=\"7\" Type=\"1\" Mode=\"2\" Off=\"1\">\n"
                                "        <Mode Index=\"1\" Red=\"0x02\" Green=\"0xC0\" Blue=\"0x02\" Speed=\"0\" />\n"
                                "    </COMPONENT>\n"));
}

// The case record's Mode is -1 when missing. Colours are hex, so Green "20" is 0x20; a mode
// without colours reads 0xFF and without Speed reads -1.
TEST_F(ConfigTest, CaseLedRecord) {
    Install(Settings("    <Kovrastar Off=\"0\">\n"
                     "        <Mode Index=\"1\" Name=\"Static\" Red=\"0x10\" Green=\"20\" Blue=\"FF\" Speed=\"2\" />\n"
                     "        <Mode Index=\"6\" Name=\"Rainbow\" />\n"
                     "        <Mode Index=\"7\" Name=\"Kept\" Red=\"0x07\" />\n"
                     "    </Kovrastar>\n"));
    TConfig config;
    _KOVRASTAR_CONF* kovrastar = config.GetKovrastarConf();
    ASSERT_NE(kovrastar, nullptr);
    EXPECT_EQ(kovrastar->Mode, -1);
    EXPECT_EQ(kovrastar->Off, 0);
    ASSERT_EQ(kovrastar->Modes.size(), 3u);
    EXPECT_EQ(kovrastar->Modes.at(1).Green, 0x20);
    EXPECT_EQ(kovrastar->Modes.at(1).Blue, 0xFF);
    EXPECT_EQ(kovrastar->Modes.at(6).Red, 0xFF);
    EXPECT_EQ(kovrastar->Modes.at(6).Speed, -1);

    kovrastar->Mode = 6;
    kovrastar->Off = 1;
    kovrastar->Modes.at(6) = {"ignored", 6, 0x0A, 0x0B, 0x0C, 4};
    kovrastar->Modes.erase(7);
    kovrastar->Modes[3] = {"No element", 3, 1, 2, 3, 4};
    // The save appends Mode after Off and updates the existing Mode children only. The Name is not
    // written, Index 7 stays as it was, and Index 3 has no element and is not added.
    config.SaveKovrastarConf();
    EXPECT_EQ(Saved(),
              Settings("    <Kovrastar Off=\"1\" Mode=\"6\">\n"
                       "        <Mode Index=\"1\" Name=\"Static\" Red=\"0x10\" Green=\"0x20\" Blue=\"0xFF\" Speed=\"2\" />\n"
                       "        <Mode Index=\"6\" Name=\"Rainbow\" Red=\"0x0A\" Green=\"0x0B\" Blue=\"0x0C\" Speed=\"4\" />\n"
                       "        <Mode Index=\"7\" Name=\"Kept\" Red=\"0x07\" />\n"
                       "    </Kovrastar>\n"));
}

// A store without a case record adopts one and writes it at save as a new Kovrastar element after
// the existing content.
TEST_F(ConfigTest, ACaseRecordAdoptedIntoAFileWithoutOneIsWrittenAtTheSave) {
    Install(Settings("    <AutoRun OnOff=\"0\" />\n"));
    TConfig config;
    ASSERT_EQ(config.GetKovrastarConf(), nullptr);
    auto record = std::make_unique<_KOVRASTAR_CONF>();
    record->Mode = 1;
    record->Off = 0;
    record->Modes[0] = {"Off", 0, 0xFF, 0, 0, 2};
    record->Modes[1] = {"Static", 1, 0xFF, 0, 0, 2};
    _KOVRASTAR_CONF* kept = config.AdoptKovrastarConf(std::move(record));
    ASSERT_EQ(config.GetKovrastarConf(), kept);
    kept->Mode = 1;
    kept->Modes.at(1).Blue = 0x40;
    config.SaveKovrastarConf();
    EXPECT_EQ(Saved(),
              Settings("    <AutoRun OnOff=\"0\" />\n"
                       "    <Kovrastar Mode=\"1\" Off=\"0\">\n"
                       "        <Mode Index=\"0\" Name=\"Off\" Red=\"0xFF\" Green=\"0x00\" Blue=\"0x00\" Speed=\"2\" />\n"
                       "        <Mode Index=\"1\" Name=\"Static\" Red=\"0xFF\" Green=\"0x00\" Blue=\"0x40\" Speed=\"2\" />\n"
                       "    </Kovrastar>\n"));
    // A store that has a case record keeps its own.
    TConfig reread;
    _KOVRASTAR_CONF* own = reread.GetKovrastarConf();
    ASSERT_NE(own, nullptr);
    // A store that already has a record returns its own from AdoptKovrastarConf and drops the one
    // passed in.
    EXPECT_EQ(reread.AdoptKovrastarConf(std::make_unique<_KOVRASTAR_CONF>()), own);
    EXPECT_EQ(own->Modes.at(1).Blue, 0x40);
}

// Firmware1 to Firmware3 are read with check as hex, with or without 0x; "v2" falls back to
// 0xFFFF. Any other kind gives the defaults.
TEST_F(ConfigTest, FirmwareRequirements) {
    Install(Settings("    <Firmware1 check=\"0105\" file=\"mb1.bin\" />\n"
                     "    <Firmware2 check=\"0x0105\" />\n"
                     "    <Firmware3 check=\"v2\" file=\"mb3.bin\" />\n"));
    TConfig config;
    const struct {
        int kind;
        uint16_t check;
        const char* file;
    } cases[] = {
        {1, 0x0105, "mb1.bin"}, {2, 0x0105, ""}, {3, 0xFFFF, "mb3.bin"},
        {0, 0xFFFF, ""},        {4, 0xFFFF, ""}, {-1, 0xFFFF, ""},
    };
    _FIRMWARE_CHK* previous = nullptr;
    for (const auto& c : cases) {
        _FIRMWARE_CHK* record = config.GetFirmwareInfo(c.kind);
        EXPECT_EQ(record->Check, c.check) << c.kind;
        EXPECT_EQ(record->File, c.file) << c.kind;
        // Every call returns the same record, overwritten each time.
        EXPECT_TRUE(previous == nullptr || record == previous);  // one record, overwritten by each call
        previous = record;
    }

    Install(Settings("    <Firmware1 check=\"1234567\" />\n"));
    TConfig wide;
    // "1234567" reads as 0x1234567 and keeps its low 16 bits, 0x4567.
    EXPECT_EQ(wide.GetFirmwareInfo(1)->Check, 0x4567);  // the low 16 bits
}

// The first Component with the channel answers, so channel 4's bare first element gives -1 for
// both. A channel with no element leaves the outputs untouched.
TEST_F(ConfigTest, AutoSyncEntries) {
    Install(Settings("    <AutoSync>\n"
                     "        <Component Channel=\"0\" Sync=\"1\" Type=\"8\" />\n"
                     "        <Component Channel=\"4\" />\n"
                     "        <Component Channel=\"4\" Sync=\"1\" Type=\"1\" />\n"
                     "    </AutoSync>\n"));
    TConfig config;
    const struct {
        uint8_t channel;
        int sync, type;
    } cases[] = {{0, 1, 8}, {4, -1, -1}, {5, 42, 43}};
    for (const auto& c : cases) {
        int out[2] = {42, 43};
        config.GetAutoSync(c.channel, out);
        EXPECT_EQ(out[0], c.sync) << int(c.channel);
        EXPECT_EQ(out[1], c.type) << int(c.channel);
    }

    // Writes into the first element for channel 4. Channel 5 has no element and nothing is added.
    config.SetAutoSync(4, 0, 255);
    config.SetAutoSync(5, 1, 1);  // no element: nothing written
    EXPECT_EQ(Saved(), Settings("    <AutoSync>\n"
                                "        <Component Channel=\"0\" Sync=\"1\" Type=\"8\" />\n"
                                "        <Component Channel=\"4\" Sync=\"0\" Type=\"255\" />\n"
                                "        <Component Channel=\"4\" Sync=\"1\" Type=\"1\" />\n"
                                "    </AutoSync>\n"));
}

// LastMode is decimal and cut to a byte: 300 becomes 44. Colours are hex: "34" is 0x34 and "ab" is
// 0xAB. Missing colours read 0xFF, and an absent channel reads all zeros.
TEST_F(ConfigTest, UsbHeaderChannels) {
    Install(Settings("    <UsbHeader>\n"
                     "        <Channel Index=\"0\" LastMode=\"300\" Red=\"0x12\" Green=\"34\" Blue=\"ab\" />\n"
                     "        <Channel Index=\"1\" Green=\"0x01\" />\n"
                     "    </UsbHeader>\n"));
    TConfig config;
    const struct {
        uint8_t index;
        _USBHEADER_CHANNEL expected;
    } cases[] = {
        {0, {300 & 0xFF, 0x12, 0x34, 0xAB}},
        {1, {0, 0xFF, 0x01, 0xFF}},
        {2, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        _USBHEADER_CHANNEL got = config.GetUsbHeaderChannel(c.index);
        EXPECT_EQ(got.LastMode, c.expected.LastMode) << int(c.index);
        EXPECT_EQ(got.Red, c.expected.Red) << int(c.index);
        EXPECT_EQ(got.Green, c.expected.Green) << int(c.index);
        EXPECT_EQ(got.Blue, c.expected.Blue) << int(c.index);
        // Entries the program never wrote (the shipped file's) are no device's state.
        EXPECT_FALSE(got.Saved) << int(c.index);
    }

    // 0x0A0B0C splits into the three colours. LastMode 0xE1 is written in decimal as 225, with
    // Saved="1" appended. Index 2 has no element and is skipped.
    config.SetUsbHeaderChannel(1, 0xE1, 0x0A0B0C);
    config.SetUsbHeaderChannel(2, 1, 0xFFFFFF);
    EXPECT_EQ(Saved(), Settings("    <UsbHeader>\n"
                                "        <Channel Index=\"0\" LastMode=\"300\" Red=\"0x12\" Green=\"34\" Blue=\"ab\" />\n"
                                "        <Channel Index=\"1\" Green=\"0x0B\" LastMode=\"225\" Red=\"0x0A\" "
                                "Blue=\"0x0C\" Saved=\"1\" />\n"
                                "    </UsbHeader>\n"));
    EXPECT_TRUE(TConfig().GetUsbHeaderChannel(1).Saved);
    EXPECT_FALSE(TConfig().GetUsbHeaderChannel(0).Saved);
}

// AddUsbHeaderChannel updates a matching Channel element, appends one beside the others, or
// creates the UsbHeader element after the existing content. In each case it saves at once.
TEST_F(ConfigTest, AddUsbHeaderChannelKeepsDevicesWithoutAnElement) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"existing element updated",
         "    <UsbHeader>\n        <Channel Index=\"1\" LastMode=\"0\" Red=\"0xFF\" Green=\"0x00\" Blue=\"0x00\" />\n"
         "    </UsbHeader>\n",
         "    <UsbHeader>\n        <Channel Index=\"1\" LastMode=\"2\" Red=\"0x12\" Green=\"0x34\" Blue=\"0x56\" "
         "Saved=\"1\" />\n"
         "    </UsbHeader>\n"},
        {"element added beside the others",
         "    <UsbHeader>\n        <Channel Index=\"0\" LastMode=\"0\" Red=\"0xFF\" Green=\"0x00\" Blue=\"0x00\" />\n"
         "    </UsbHeader>\n",
         "    <UsbHeader>\n        <Channel Index=\"0\" LastMode=\"0\" Red=\"0xFF\" Green=\"0x00\" Blue=\"0x00\" />\n"
         "        <Channel Index=\"1\" LastMode=\"2\" Red=\"0x12\" Green=\"0x34\" Blue=\"0x56\" Saved=\"1\" />\n"
         "    </UsbHeader>\n"},
        {"no UsbHeader element", "    <LastMode Mode=\"17\" />\n",
         "    <LastMode Mode=\"17\" />\n    <UsbHeader>\n"
         "        <Channel Index=\"1\" LastMode=\"2\" Red=\"0x12\" Green=\"0x34\" Blue=\"0x56\" Saved=\"1\" />\n"
         "    </UsbHeader>\n"},
    };
    for (const Case& c : cases) {
        Install(Settings(c.body));
        {
            TConfig config;
            config.AddUsbHeaderChannel(1, 2, 0x123456);
            _USBHEADER_CHANNEL got = config.GetUsbHeaderChannel(1);
            EXPECT_EQ(got.LastMode, 2) << c.name;
            EXPECT_EQ(got.Red, 0x12) << c.name;
            EXPECT_EQ(got.Blue, 0x56) << c.name;
        }
        EXPECT_EQ(Saved(), Settings(c.expected)) << c.name;
        // What was written reads back from the file.
        TConfig reread;
        EXPECT_EQ(reread.GetUsbHeaderChannel(1).Green, 0x34) << c.name;
    }
}

namespace {

// A settings file large enough that a save takes a while.
std::string LargeSettings() {
    std::string padding;
    for (int i = 0; i < 2000; ++i)
        padding += "    <Padding Index=\"" + std::to_string(i) + "\" Text=\"................\" />\n";
    return Settings("    <AutoRun OnOff=\"0\" />\n    <LastMode Mode=\"0\" />\n" + padding);
}

}  // namespace

// The child saves rising LastMode values and reports each one over a pipe once its save has
// returned. The parent kills it at a random point. The file must then load, hold AutoRun 1 and a
// LastMode no lower than the last value reported.
TEST_F(ConfigTest, SaveLoopKilledAtRandomLeavesALoadableFile) {
    Install(LargeSettings());
    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    int confirmed = 0;
    for (int round = 0; round < 8; ++round) {
        const int killAfter = std::uniform_int_distribution<int>(1, 20)(random);
        const uint64_t spins = std::uniform_int_distribution<uint64_t>(0, 400000)(random);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            TConfig config;
            // Each file after this save should hold AutoRun 1.
            if (!config.SetAutoRun(1)) _exit(1);
            // Starting above the value the file already holds keeps the values rising across
            // rounds.
            for (int value = confirmed + 1;; ++value) {
                if (!config.SetLastMode(value)) _exit(1);
                if (write(pipeFds[1], &value, sizeof value) != sizeof value) _exit(1);
            }
        }
        close(pipeFds[1]);
        int value = 0;
        // Waits for killAfter confirmed saves; value ends as the last one confirmed.
        for (int n = 0; n < killAfter; ++n) ASSERT_EQ(read(pipeFds[0], &value, sizeof value), sizeof value);
        // Let the child run on for a random stretch of its next saves, then kill it.
        std::atomic<uint64_t> spin{0};
        // A busy wait of random length lets the kill land at a random point in a later save.
        while (spin.fetch_add(1, std::memory_order_relaxed) < spins) {
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(pipeFds[0]);

        TConfig config;
        ASSERT_TRUE(config.IsLoaded()) << "seed " << seed << ", round " << round;
        EXPECT_EQ(config.GetAutoRun(), 1) << "seed " << seed;
        // At least the confirmed value: the child may have finished more saves before the kill.
        EXPECT_GE(config.GetLastMode(), value) << "seed " << seed;
        confirmed = config.GetLastMode();
    }
}

// A file-size limit kills the child with SIGXFSZ while it writes the third save. The file must
// still hold the two earlier saves.
TEST_F(ConfigTest, CrashInTheMiddleOfAWriteKeepsEveryEarlierChange) {
    Install(LargeSettings());
    const size_t size = Saved().size();
    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    for (int round = 1; round <= 5; ++round) {
        // The process dies (SIGXFSZ) once the new file reaches this many bytes.
        const rlim_t crashAt = std::uniform_int_distribution<rlim_t>(1, size - 1)(random);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TConfig config;
            if (!config.SetAutoRun(round % 2) || !config.SetLastMode(round * 10)) _exit(1);
            // The soft and hard limits are equal, so the process cannot raise the limit again.
            struct rlimit limit {crashAt, crashAt};
            setrlimit(RLIMIT_FSIZE, &limit);
            static_cast<void>(config.SetLastMode(round * 10 + 1));  // dies on the way
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "seed " << seed;
        // Dying by SIGXFSZ shows the crash came from the size limit during the write.
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

        TConfig config;
        ASSERT_TRUE(config.IsLoaded()) << "seed " << seed << ", round " << round;
        EXPECT_EQ(config.GetAutoRun(), round % 2) << "seed " << seed;
        EXPECT_EQ(config.GetLastMode(), round * 10) << "seed " << seed;
    }
}
