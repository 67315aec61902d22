// The entry-point table: its 122 names in order, and the start-up report of
// the names a library lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Simdisplay.h"
#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"

using gputest::SimDisplay;

namespace {

// Written out independently of the table, family by family.
const std::vector<std::string> kExpectedNames = {
    // context, versions and Overdrive version
    "ADL_Main_Control_Create", "ADL_Main_Control_Destroy", "ADL2_Main_ControlX2_Create", "ADL2_Main_Control_Create",
    "ADL2_Main_Control_Refresh", "ADL2_Main_Control_Destroy", "ADL2_Main_Control_GetProcAddress",
    "ADL2_Graphics_Versions_Get", "ADL2_Graphics_VersionsX2_Get", "ADL2_Graphics_Platform_Get", "ADL2_Overdrive_Caps",
    // adapter queries
    "ADL2_Adapter_Active_Get", "ADL2_Adapter_Aspects_Get", "ADL2_Adapter_NumberOfAdapters_Get",
    "ADL2_Flush_Driver_Data", "ADL2_Adapter_AdapterInfo_Get", "ADL2_Adapter_AdapterInfoX2_Get",
    "ADL2_Adapter_ASICFamilyType_Get", "ADL2_Adapter_Speed_Caps", "ADL2_Adapter_Speed_Get", "ADL2_Adapter_Speed_Set",
    "ADL2_Adapter_Accessibility_Get", "ADL2_Adapter_VideoBiosInfo_Get", "ADL2_Adapter_ID_Get", "ADL2_AdapterX2_Caps",
    "ADL2_Adapter_VariBright_Caps", "ADL2_Adapter_VariBrightEnable_Set", "ADL2_Adapter_VariBrightLevel_Get",
    "ADL2_Adapter_VariBrightLevel_Set", "ADL2_Adapter_DriverSettings_Get", "ADL2_Adapter_DriverSettings_Set",
    "ADL2_Adapter_TRNG_Get", "ADL2_Adapter_DeviceID_Get", "ADL2_Adapter_VRAMUsage_Get",
    "ADL2_Adapter_AdapterInfoX4_Get", "ADL2_Adapter_AdapterInfoX3_Get", "ADL2_Adapter_MemoryInfo_Get",
    // Overdrive 5
    "ADL2_Overdrive5_CurrentActivity_Get", "ADL2_Overdrive5_ThermalDevices_Enum", "ADL2_Overdrive5_Temperature_Get",
    "ADL2_Overdrive5_FanSpeedInfo_Get", "ADL2_Overdrive5_FanSpeed_Get", "ADL2_Overdrive5_FanSpeed_Set",
    "ADL2_Overdrive5_FanSpeedToDefault_Set", "ADL2_Overdrive5_ODParameters_Get",
    "ADL2_Overdrive5_ODPerformanceLevels_Get", "ADL2_Overdrive5_ODPerformanceLevels_Set",
    "ADL2_Overdrive5_PowerControl_Caps", "ADL2_Overdrive5_PowerControlInfo_Get", "ADL2_Overdrive5_PowerControl_Get",
    "ADL2_Overdrive5_PowerControl_Set", "ADL2_Overdrive5_PowerControlAbsValue_Caps",
    "ADL2_Overdrive5_PowerControlAbsValue_Get", "ADL2_Overdrive5_PowerControlAbsValue_Set",
    // Overdrive 6
    "ADL2_Overdrive6_Capabilities_Get", "ADL2_Overdrive6_StateInfo_Get", "ADL2_Overdrive6_State_Set",
    "ADL2_Overdrive6_State_Reset", "ADL2_Overdrive6_CurrentStatus_Get", "ADL2_Overdrive6_ThermalController_Caps",
    "ADL2_Overdrive6_Temperature_Get", "ADL2_Overdrive6_FanSpeed_Get", "ADL2_Overdrive6_FanSpeed_Set",
    "ADL2_Overdrive6_FanSpeed_Reset", "ADL2_Overdrive6_PowerControl_Caps", "ADL2_Overdrive6_PowerControlInfo_Get",
    "ADL2_Overdrive6_PowerControl_Get", "ADL2_Overdrive6_PowerControl_Set", "ADL2_Overdrive6_VoltageControlInfo_Get",
    "ADL2_Overdrive6_VoltageControl_Get", "ADL2_Overdrive6_VoltageControl_Set", "ADL2_Overdrive6_CapabilitiesEx_Get",
    "ADL2_Overdrive6_StateEx_Get", "ADL2_Overdrive6_StateEx_Set", "ADL2_Overdrive6_ThermalLimitUnlock_Set",
    "ADL2_Overdrive6_ThermalLimitUnlock_Get", "ADL2_Overdrive6_AdvancedFan_Caps",
    "ADL2_Overdrive6_TargetTemperatureRangeInfo_Get", "ADL2_Overdrive6_TargetTemperatureData_Get",
    "ADL2_Overdrive6_TargetTemperatureData_Set", "ADL2_Overdrive6_FanPWMLimitRangeInfo_Get",
    "ADL2_Overdrive6_FanPWMLimitData_Get", "ADL2_Overdrive6_FanPWMLimitData_Set", "ADL2_Overdrive6_CurrentPower_Get",
    "ADL2_Overdrive6_TemperatureEx_Get", "ADL2_Overdrive6_ControlI2C",
    // OverdriveN and custom fan
    "ADL2_OverdriveN_CapabilitiesX2_Get", "ADL2_OverdriveN_SystemClocks_Get", "ADL2_OverdriveN_SystemClocks_Set",
    "ADL2_OverdriveN_SystemClocksX2_Get", "ADL2_OverdriveN_SystemClocksX2_Set", "ADL2_OverdriveN_MemoryClocksX2_Get",
    "ADL2_OverdriveN_MemoryClocksX2_Set", "ADL2_OverdriveN_MemoryClocks_Get", "ADL2_OverdriveN_MemoryClocks_Set",
    "ADL2_OverdriveN_FanControl_Get", "ADL2_OverdriveN_FanControl_Set", "ADL2_OverdriveN_PowerLimit_Get",
    "ADL2_OverdriveN_PowerLimit_Set", "ADL2_OverdriveN_Temperature_Get", "ADL2_OverdriveN_PerformanceStatus_Get",
    "ADL2_OverdriveN_Test_Set", "ADL2_OverdriveN_CountOfEvents_Get", "ADL2_CustomFan_Caps", "ADL2_CustomFan_Get",
    "ADL2_CustomFan_Set", "ADL2_OverdriveN_MemoryTimingLevel_Get", "ADL2_OverdriveN_MemoryTimingLevel_Set",
    "ADL2_OverdriveN_ZeroRPMFan_Get", "ADL2_OverdriveN_ZeroRPMFan_Set", "ADL2_OverdriveN_SettingsExt_Get",
    "ADL2_OverdriveN_SettingsExt_Set",
    // Overdrive 8
    "ADL2_Overdrive8_Init_Setting_Get", "ADL2_Overdrive8_Current_Setting_Get", "ADL2_Overdrive8_Setting_Set",
    "ADL2_New_QueryPMLogData_Get", "ADL2_Overdrive8_Init_SettingX2_Get", "ADL2_Overdrive8_Current_SettingX2_Get",
    // display I2C
    "ADL2_Display_WriteAndReadI2CRev_Get", "ADL_Display_WriteAndReadI2CRev_Get", "ADL2_Display_WriteAndReadI2C",
    "ADL_Display_WriteAndReadI2C"};

// A linear search of the table; a name that is not found gives kAdlEntryNames.size(), one past the
// last index.
size_t IndexOf(const std::string& name) {
    for (size_t i = 0; i < kAdlEntryNames.size(); ++i)
        if (name == kAdlEntryNames[i]) return i;
    return kAdlEntryNames.size();
}

// One report line as the tests compare it; the defaulted == compares tag, text and colour in turn,
// and the << below lets gtest print mismatches readably.
struct ReportLine {
    std::string tag, text;
    uint16_t colour;
    bool operator==(const ReportLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReportLine& line) {
    return out << line.tag << " ... [" << line.text << "] colour " << line.colour;
}

// Keeps the per-entry Fail lines, whose tags are entry names starting with "ADL", and the group
// lines tagged AdlLoadFunction; the match is case-sensitive, so the "AdlInitialize" count lines
// are dropped.
std::vector<ReportLine> Report() {
    std::vector<ReportLine> out;
    for (auto& line : testsupport::LogCapture().Lines())
        if (line.tag.rfind("ADL", 0) == 0 || line.tag == "AdlLoadFunction")
            out.push_back({line.tag, line.text, line.colour});
    return out;
}

// As the cases below show, the OD8 line goes missing when ADL2_New_QueryPMLogData_Get or
// ADL2_Overdrive8_Setting_Set is absent, and the I2C line when ADL2_Overdrive6_ControlI2C or
// ADL_Display_WriteAndReadI2C is absent.
const ReportLine kOd8Line{"AdlLoadFunction", "OD8 APIs ... Support", LogColour::Green};
const ReportLine kI2cLine{"AdlLoadFunction", "I2C APIs ... Support", LogColour::Green};

}  // namespace

// The family sizes sum to 122 (11+26+17+32+26+6+4); the adapter family ends at index 11+26-1 = 36,
// and the I2C family starts at 118, which puts its third name at 120.
TEST(AdlEntryTable, HoldsTheNamesInTableOrder) {
    ASSERT_EQ(kAdlEntryNames.size(), kExpectedNames.size());
    for (size_t i = 0; i < kExpectedNames.size(); ++i) EXPECT_EQ(kAdlEntryNames[i], kExpectedNames[i]) << "entry " << i;
    EXPECT_EQ(std::vector<size_t>(std::begin(kAdlFamilySizes), std::end(kAdlFamilySizes)),
              (std::vector<size_t>{11, 26, 17, 32, 26, 6, 4}));
    EXPECT_EQ(static_cast<size_t>(AdlFn::ADL2_Display_WriteAndReadI2C), 120u);
    EXPECT_EQ(static_cast<size_t>(AdlFn::ADL2_Adapter_MemoryInfo_Get), 36u);
}

TEST(AdlEntryTable, AllNullBeforeBinding) {
    for (auto entry : AdlEntryPoints) EXPECT_EQ(entry, nullptr);
}

// A complete library fills every slot and logs no Fail line, only the two group lines, OD8 before
// I2C.
TEST(AdlEntryTable, CompleteLibraryResolvesEveryEntryAndReportsBothGroups) {
    testsupport::LogCapture();
    SimDisplay sim;
    sim.Load("card a pci=01:00.0\nadapter a\n");
    // Called only to bind; the slot it returns is not needed here.
    TADL::GetInstance();

    for (size_t i = 0; i < kAdlEntryCount; ++i) EXPECT_NE(AdlEntryPoints[i], nullptr) << kAdlEntryNames[i];
    EXPECT_EQ(Report(), (std::vector<ReportLine>{kOd8Line, kI2cLine}));
}

// A case: the variant's missing entries, the Fail lines expected in report order, and which group
// lines remain.
struct LackingCase {
    const char* variant;
    std::vector<std::string> missing;     // as the library lacks them
    std::vector<std::string> failLines;   // in the order the report gives
    bool od8Line;
    bool i2cLine;
};

void PrintTo(const LackingCase& c, std::ostream* out) { *out << c.variant; }

class AdlLacking : public ::testing::TestWithParam<LackingCase> {};

TEST_P(AdlLacking, ReportsWhatIsMissing) {
    const LackingCase& c = GetParam();
    testsupport::LogCapture();
    SimDisplay sim(c.variant);
    sim.Load("card a pci=01:00.0\nadapter a\n");
    TADL::GetInstance();

    // Exactly the listed entries must be null: a slot left null for an entry the library has fails
    // the test just as a filled slot for a missing name does.
    for (size_t i = 0; i < kAdlEntryCount; ++i) {
        bool missing = std::find(c.missing.begin(), c.missing.end(), kAdlEntryNames[i]) != c.missing.end();
        EXPECT_EQ(AdlEntryPoints[i] == nullptr, missing) << kAdlEntryNames[i];
    }
    // The report gives the Fail lines first, then the OD8 and I2C group lines.
    std::vector<ReportLine> expected;
    for (const std::string& name : c.failLines) expected.push_back({name, "Fail", LogColour::Red});
    if (c.od8Line) expected.push_back(kOd8Line);
    if (c.i2cLine) expected.push_back(kI2cLine);
    EXPECT_EQ(Report(), expected);
}

// A missing ADL_Main_Control_Create or ADL_Main_Control_Destroy gives no Fail line and keeps both
// groups, while each of the other single misses gives one Fail line; in "several", byte order puts
// "ADL2_AdapterX2_Caps" before "ADL2_Adapter_ASICFamilyType_Get" because 'X' (0x58) sorts below
// '_' (0x5F), and "ADL2_Overdrive8_Setting_Set" before "ADL_Display_WriteAndReadI2C" because '2'
// sorts below '_'.
INSTANTIATE_TEST_SUITE_P(
    Variants, AdlLacking,
    ::testing::Values(
        LackingCase{"no_od6_i2c", {"ADL2_Overdrive6_ControlI2C"}, {"ADL2_Overdrive6_ControlI2C"}, true, false},
        LackingCase{"no_adl1_i2c", {"ADL_Display_WriteAndReadI2C"}, {"ADL_Display_WriteAndReadI2C"}, true, false},
        LackingCase{"no_adl1_create", {"ADL_Main_Control_Create"}, {}, true, true},
        LackingCase{"no_adl1_destroy", {"ADL_Main_Control_Destroy"}, {}, true, true},
        LackingCase{"no_pmlog", {"ADL2_New_QueryPMLogData_Get"}, {"ADL2_New_QueryPMLogData_Get"}, false, true},
        LackingCase{"no_speed_set", {"ADL2_Adapter_Speed_Set"}, {"ADL2_Adapter_Speed_Set"}, true, true},
        // Byte order of the names, not table order.
        LackingCase{"several",
                    {"ADL2_Overdrive8_Setting_Set", "ADL_Display_WriteAndReadI2C", "ADL2_AdapterX2_Caps",
                     "ADL2_Adapter_ASICFamilyType_Get"},
                    {"ADL2_AdapterX2_Caps", "ADL2_Adapter_ASICFamilyType_Get", "ADL2_Overdrive8_Setting_Set",
                     "ADL_Display_WriteAndReadI2C"},
                    false,
                    false}),
    [](const auto& info) { return std::string(info.param.variant); });

// A library without any name still yields a binding object, only not ready; every name except the
// first two, the ADL_ create and destroy that are never reported, gets a Fail line, so 122 - 2 =
// 120 lines.
TEST(AdlEntryTable, LibraryWithoutAnyNameReports120FailuresAndStillBinds) {
    testsupport::LogCapture();
    SimDisplay sim("no_adl");
    TADL* adl = *TADL::GetInstance();
    EXPECT_FALSE(adl->IsReady());

    // std::sort on strings orders them by bytes, which is the order the report uses.
    std::vector<std::string> names(kExpectedNames.begin() + 2, kExpectedNames.end());
    std::sort(names.begin(), names.end());
    std::vector<ReportLine> expected;
    for (const std::string& name : names) expected.push_back({name, "Fail", LogColour::Red});
    EXPECT_EQ(Report(), expected);
    for (auto entry : AdlEntryPoints) EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(IndexOf("ADL2_Display_WriteAndReadI2C"), 120u);
}

// Turning the console off must also silence the Fail lines that the four missing entries of the
// "several" variant would log, while the binding still comes up ready with those slots null.
TEST(AdlEntryTable, DisabledConsoleWritesNothing) {
    platform::CaptureConsole capture;
    platform::SetConsole(&capture);
    // Off as a program without "/DEBUG" makes it, though an earlier test made it on.
    TDebugConsole::Restart(false);
    SimDisplay sim("several");
    sim.Load("card a pci=01:00.0\nadapter a\n");

    TADL* adl = *TADL::GetInstance();
    EXPECT_TRUE(adl->IsReady());
    EXPECT_EQ(AdlEntryPoints[IndexOf("ADL2_AdapterX2_Caps")], nullptr);
    EXPECT_TRUE(capture.Pieces().empty());
    // Clears the console hook so that the capture, which is local to this test, is not written to
    // after the test ends.
    platform::SetConsole(nullptr);
}
