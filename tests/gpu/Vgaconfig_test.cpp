// The video-card settings file: preferences, the adapter list and the adapter
// sections, read and written through the one INI layer.
#include <gtest/gtest.h>

#include <memory>

#include "Settingsfile.h"
#include "Simdisplay.h"
#include "gpu/Vgaconfig.h"
#include "gpu/Videoadapterbuilder.h"
#include "platform/Inifile.h"
#include "support/Displaylayer.h"
#include "support/Testsupport.h"

using gputest::ExpectedSection;
using gputest::KeyValues;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The settings file in a fresh folder, and the registration records of cards.
class VgaConfig : public ::testing::Test {
protected:
    // The log capture is made before any TVgaConfig, so lines its constructor logs are captured.
    VgaConfig() : path_(dir_ / "TalvISP.ini") { testsupport::LogCapture(); }

    // The object is a process-wide instance, and the first path given to GetInstance stays in use.
    TVgaConfig& Config() { return *TVgaConfig::GetInstance(path_); }

    // A list of cards: (bus, UDID, name).
    TAdapterRegInfos& List(std::vector<TAdapterRegInfo> cards) {
        // infos_ owns the records and list_ holds raw pointers to them. Each call appends to list_
        // every record made so far.
        for (const TAdapterRegInfo& card : cards) infos_.push_back(std::make_unique<TAdapterRegInfo>(card));
        for (auto& info : infos_) list_.push_back(info.get());
        return list_;
    }

    // The file is read anew on each call, so this shows exactly what TVgaConfig has written.
    KeyValues Section(const std::string& name) { return platform::IniFile(path_).ReadSectionValues(name); }
    std::vector<std::string> Sections() { return platform::IniFile(path_).ReadSections(); }

    testsupport::TempDir dir_;
    // The object is the process's: the next test makes it on its own path.
    testsupport::ScopedDisplayLayer layer_;
    // path_ is declared after dir_ because its initializer uses dir_.
    std::string path_;
    std::vector<std::unique_ptr<TAdapterRegInfo>> infos_;
    TAdapterRegInfos list_;
};

// The section name of a card is its bus and UDID joined by an underscore, here "3_UDID-A".
const TAdapterRegInfo kCardA{3, "UDID-A", "Card A"};
const TAdapterRegInfo kCardB{8, "UDID-B", "Card B"};

}  // namespace

TEST_F(VgaConfig, TheFirstPathHolds) {
    TVgaConfig* first = TVgaConfig::GetInstance(path_);
    // An empty path on a later call returns the instance made with the first path.
    TVgaConfig* second = TVgaConfig::GetInstance("");
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->GetIniPath(), path_);
}

TEST_F(VgaConfig, ANewFileStartsWithItsPreferences) {
    TVgaConfig& config = Config();
    // A missing file gets only the Preferences section, with three zeros and an empty active
    // adapter.
    EXPECT_EQ(ReadFile(path_), "[Preferences]\nAutorun=0\nMinimize=0\nAutoApply=0\nActiveAdapter=\n");
    EXPECT_TRUE(config.GetFileExisted());
    EXPECT_EQ(config.GetAutorun(), 0);
    EXPECT_EQ(config.GetActiveAdapter(), "");
}

TEST_F(VgaConfig, AnExistingFileIsReadNotRewritten) {
    const std::string text = "; kept\n[Preferences]\nAutorun=1\nMinimize=2\nAutoApply=x\nActiveAdapter=3_UDID-A\n";
    ASSERT_TRUE(WriteFile(path_, text));
    TVgaConfig& config = Config();
    EXPECT_EQ(config.GetAutorun(), 1);
    EXPECT_EQ(config.GetMinimize(), 2);
    EXPECT_EQ(config.GetAutoApply(), 0);  // no number
    EXPECT_EQ(config.GetActiveAdapter(), "3_UDID-A");
    // The file stays byte-for-byte the same, comment line included.
    EXPECT_EQ(ReadFile(path_), text);
}

TEST_F(VgaConfig, AnExistingFileWithoutPreferencesGetsNone) {
    ASSERT_TRUE(WriteFile(path_, "[Other]\nKey=1\n"));
    TVgaConfig& config = Config();
    EXPECT_EQ(config.GetAutorun(), 0);
    EXPECT_EQ(config.GetMinimize(), 0);
    EXPECT_EQ(config.GetAutoApply(), 0);
    EXPECT_EQ(ReadFile(path_), "[Other]\nKey=1\n");
}

TEST_F(VgaConfig, NewlySeenAdaptersGetSectionsOf45Keys) {
    TVgaConfig& config = Config();
    ASSERT_TRUE(config.LoadAdapters(&List({kCardA, kCardB})));
    // Keys are list positions, and values are section names.
    EXPECT_EQ(Section("Adapters"), (KeyValues{{"0", "3_UDID-A"}, {"1", "8_UDID-B"}}));
    EXPECT_EQ(Section("3_UDID-A"), ExpectedSection({3, "UDID-A", "Card A"}));
    EXPECT_EQ(Section("8_UDID-B"), ExpectedSection({8, "UDID-B", "Card B"}));
    // 9 leading keys plus 3 profiles × 12 keys gives 45.
    EXPECT_EQ(Section("3_UDID-A").size(), 45u);

    TCfgAdapterSetting* a = config.GetAdapterSetting("3_UDID-A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Bus, 3);
    EXPECT_EQ(a->AdapterName, "Card A");
    EXPECT_EQ(a->TweakerMode, 1);
    EXPECT_EQ(a->UserGpuClock, -1);
    EXPECT_EQ(a->FanCurve[2][4][0], 100);
    EXPECT_EQ(a->FanCurve[2][4][1], 90);
    // A profile limit takes the power default of -1.
    EXPECT_EQ(a->ProfileLimits[2][0], -1);
    EXPECT_NE(config.GetAdapterSetting("8_UDID-B"), nullptr);
}

TEST_F(VgaConfig, TheAdapterListHoldsTheLatestCardsOnly) {
    ASSERT_TRUE(WriteFile(path_, "[Adapters]\n0=3_UDID-A\n1=8_UDID-B\n2=9_UDID-C\n"));
    ASSERT_TRUE(Config().LoadAdapters(&List({kCardB})));
    // Entries 1 and 2 from the old file are dropped, and the one card present is renumbered 0.
    EXPECT_EQ(Section("Adapters"), (KeyValues{{"0", "8_UDID-B"}}));
}

TEST_F(VgaConfig, AnEmptyListEntryIsSkippedAndTheOthersKeepTheirIndex) {
    TAdapterRegInfos& list = List({kCardA, kCardB});
    // A null record at position 1 leaves a gap, so Card B keeps key "2".
    list.insert(list.begin() + 1, nullptr);
    TVgaConfig& config = Config();
    ASSERT_TRUE(config.LoadAdapters(&list));
    EXPECT_EQ(Section("Adapters"), (KeyValues{{"0", "3_UDID-A"}, {"2", "8_UDID-B"}}));
    EXPECT_EQ(Section("3_UDID-A"), ExpectedSection({3, "UDID-A", "Card A"}));
    EXPECT_EQ(Section("8_UDID-B"), ExpectedSection({8, "UDID-B", "Card B"}));
    ASSERT_NE(config.GetAdapterSetting("8_UDID-B"), nullptr);
    EXPECT_EQ(config.GetAdapterSetting("8_UDID-B")->AdapterName, "Card B");
}

TEST_F(VgaConfig, AnExistingSectionIsReadWithDefaultsForMissingKeys) {
    const std::string text =
        "[3_UDID-A]\nBus=3\nUDID=UDID-A\nUserGpuClock=1800\nFanSpeed2_4=90\nPowerLimit1=junk\n";
    ASSERT_TRUE(WriteFile(path_, text));
    TVgaConfig& config = Config();
    ASSERT_TRUE(config.LoadAdapters(&List({kCardA})));
    TCfgAdapterSetting* a = config.GetAdapterSetting("3_UDID-A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->UserGpuClock, 1800);
    EXPECT_EQ(a->AdapterName, "") << "from the file, not from the list";
    EXPECT_EQ(a->TweakerMode, 1);
    EXPECT_EQ(a->UserMemClock, -1);
    EXPECT_EQ(a->FanMode, -1);
    EXPECT_EQ(a->FanCurve[2][4][0], 90);
    // Points missing from an existing section default to -1, not to the new-adapter curve, where
    // FanSpeed1_0 would be 20.
    EXPECT_EQ(a->FanCurve[1][0][0], -1);
    EXPECT_EQ(a->ProfileLimits[1][0], -1);
    // Loading writes the list, not the section.
    EXPECT_EQ(Section("3_UDID-A").size(), 5u);
}

TEST_F(VgaConfig, ASectionWithoutKeysCountsAsAbsent) {
    // With no keys, the section is filled as for a new card, all 45 keys.
    ASSERT_TRUE(WriteFile(path_, "[3_UDID-A]\n; nothing yet\n"));
    ASSERT_TRUE(Config().LoadAdapters(&List({kCardA})));
    EXPECT_EQ(Section("3_UDID-A"), ExpectedSection({3, "UDID-A", "Card A"}));
}

TEST_F(VgaConfig, ASectionWithoutItsIdentityIsSavedUnderItsOwnName) {
    // A section that lost "Bus" (and one that lost "UDID") must not give "-1_UDID-B" or "8_" beside it.
    ASSERT_TRUE(WriteFile(path_, "[3_UDID-A]\nUDID=UDID-A\nUserGpuClock=1800\n[8_UDID-B]\nBus=8\nUserGpuClock=1700\n"));
    TVgaConfig& config = Config();
    ASSERT_TRUE(config.LoadAdapters(&List({kCardA, kCardB})));
    for (const char* name : {"3_UDID-A", "8_UDID-B"}) {
        TCfgAdapterSetting* setting = config.GetAdapterSetting(name);
        ASSERT_NE(setting, nullptr) << name;
        config.SaveAdapterSetting(setting);
    }
    // No section named after a lost identity appears, and the adapter list stays last.
    EXPECT_EQ(Sections(), (std::vector<std::string>{"3_UDID-A", "8_UDID-B", "Adapters"}));
    // Saving keeps the existing key order, so UDID stays first and the missing Bus is added later
    // with 3, taken from the section name.
    EXPECT_EQ(Section("3_UDID-A")[0], (std::pair<std::string, std::string>{"UDID", "UDID-A"}));
    EXPECT_EQ(platform::IniFile(path_).ReadInteger("3_UDID-A", "Bus", -1), 3);
    EXPECT_EQ(platform::IniFile(path_).ReadString("8_UDID-B", "UDID", ""), "UDID-B");
    EXPECT_EQ(platform::IniFile(path_).ReadInteger("8_UDID-B", "UserGpuClock", -1), 1700);
}

TEST_F(VgaConfig, AStoredIdentityThatDiffersMovesTheRecordOnSave) {
    // The stored Bus of 4 disagrees with the section name, which says 3.
    ASSERT_TRUE(WriteFile(path_, "[3_UDID-A]\nBus=4\nUDID=UDID-A\nUserGpuClock=1800\n"));
    TVgaConfig& config = Config();
    ASSERT_TRUE(config.LoadAdapters(&List({kCardA})));
    TCfgAdapterSetting* a = config.GetAdapterSetting("3_UDID-A");
    ASSERT_NE(a, nullptr);
    // Before the save, the record is found only under the name from the list.
    EXPECT_EQ(config.GetAdapterSetting("4_UDID-A"), nullptr);
    config.SaveAdapterSetting(a);
    TCfgAdapterSetting* moved = config.GetAdapterSetting("4_UDID-A");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->UserGpuClock, 1800);
    EXPECT_EQ(platform::IniFile(path_).ReadInteger("4_UDID-A", "UserGpuClock", -1), 1800);
}

TEST_F(VgaConfig, SaveStoresACopyUnderTheRecordsOwnName) {
    TVgaConfig& config = Config();
    ASSERT_TRUE(config.LoadAdapters(&List({kCardA})));
    // A copy, so the held record changes only through SaveAdapterSetting.
    TCfgAdapterSetting changed = *config.GetAdapterSetting("3_UDID-A");
    changed.UserGpuClock = 2000;
    changed.FanCurve[0][0][0] = 33;
    config.SaveAdapterSetting(&changed);
    EXPECT_EQ(config.GetAdapterSetting("3_UDID-A")->UserGpuClock, 2000);
    gputest::SectionValues expected{3, "UDID-A", "Card A"};
    expected.gpuClock = 2000;
    KeyValues values = ExpectedSection(expected);
    // Index 9 is the first key after the nine leading ones.
    values[9].second = "33";  // FanSpeed0_0
    EXPECT_EQ(Section("3_UDID-A"), values);
}

TEST_F(VgaConfig, NullAndUnknownChangeNothing) {
    TVgaConfig& config = Config();
    std::string before = ReadFile(path_);
    // A null list is rejected without touching the file.
    EXPECT_FALSE(config.LoadAdapters(nullptr));
    config.SaveAdapterSetting(nullptr);
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(config.GetAdapterSetting("3_UDID-A"), nullptr);
    ASSERT_TRUE(config.LoadAdapters(&List({kCardA})));
    EXPECT_EQ(config.GetAdapterSetting("9_UDID-X"), nullptr);
    // Looking up an unknown name twice still gives null, so a lookup does not create a record.
    EXPECT_EQ(config.GetAdapterSetting("9_UDID-X"), nullptr);
}

TEST_F(VgaConfig, AFileThatCannotBeWrittenIsLoggedAndTheObjectGoesOn) {
    // The folder does not exist, so the file cannot be created.
    std::string path = dir_ / "missing-folder/TalvISP.ini";
    TVgaConfig* config = TVgaConfig::GetInstance(path);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(TVgaConfig::GetInstance(""), config) << "constructed once, not again at the next call";
    EXPECT_FALSE(config->GetFileExisted());
    auto lines = gputest::LogLines("TVgaConfig");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Unable to write to " + path);
    EXPECT_EQ(lines[0].colour, 12);

    // The records are held all the same.
    ASSERT_TRUE(config->LoadAdapters(&List({kCardA})));
    ASSERT_NE(config->GetAdapterSetting("3_UDID-A"), nullptr);
    EXPECT_EQ(config->GetAdapterSetting("3_UDID-A")->TweakerMode, 1);
    // The one line from construction plus two from loading gives 3.
    EXPECT_EQ(gputest::LogLines("TVgaConfig").size(), 3u);  // the list, then the new section
}
