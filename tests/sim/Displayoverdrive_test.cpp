// The stand-in display library's Overdrive state: its description, what its
// reads give, what its writes change and what it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Displaylib.h"
#include "sim/Displaylibrary.h"

using namespace platform;

namespace {

// Shared by all tests and never reset, so a test compares against the value it read before its
// calls.
int allocations = 0;

// The context's allocation callback; counting its calls shows which entries allocate through the
// context.
void* CountingAlloc(int size) {
    ++allocations;
    return std::malloc(static_cast<size_t>(size));
}

class StandInOverdrive : public ::testing::Test {
protected:
    StandInOverdrive() : library_(std::string(TALV_PROGRAM_DIR) + "/atiadlxx.dll") {}

    template <class Fn>
    Fn Entry(const char* name) {
        auto entry = reinterpret_cast<Fn>(GetProcAddress(library_.Module(), name));
        // Unlike the library tests' helper, a missing export fails the test here and names the
        // entry.
        EXPECT_NE(entry, nullptr) << name;
        return entry;
    }

    sim::DisplayControl& Control() { return *library_.Control(); }

    // Loads the description and creates a context.
    void Start(const std::string& description) {
        std::string error;
        ASSERT_TRUE(Control().Load(description, &error)) << error;
        // Start may run twice in one test, and each run creates a new context into context_.
        context_ = nullptr;
        ASSERT_EQ(Entry<Adl2MainControlCreate>("ADL2_Main_Control_Create")(CountingAlloc, 1, &context_), ADL_OK);
    }

    sim::Od7State Od7() {
        sim::Od7State state;
        // Always card "a"; the state is read through the control, not through an entry.
        EXPECT_TRUE(Control().Overdrive7("a", &state));
        return state;
    }

    sim::Od8State Od8() {
        sim::Od8State state;
        // Also card "a": EachGenerationsEntriesRefuseTheOtherGenerationsAdapters counts only card
        // a's requests through it.
        EXPECT_TRUE(Control().Overdrive8("a", &state));
        return state;
    }

    // A level record for n levels in a mode.
    static std::vector<int32_t> Levels(int n, int mode) {
        // Three header ints (size, mode, count), then four per level, with room for at least one
        // level even when n is 0. For n = 4 that is 3 + 16 = 19 ints.
        std::vector<int32_t> record(3 + 4 * static_cast<size_t>(std::max(n, 1)), 0);
        // The size comes from OdnLevelsSize for n levels, so any other size in record[0] no longer
        // matches the count.
        record[0] = static_cast<int32_t>(OdnLevelsSize(static_cast<size_t>(n)));
        record[1] = mode;
        record[2] = n;
        return record;
    }
    static ADLODNPerformanceLevelsX2* Record(std::vector<int32_t>& levels) {
        // Views the int buffer as the level record the entries take; the header layout follows
        // Levels.
        return reinterpret_cast<ADLODNPerformanceLevelsX2*>(levels.data());
    }

    sim::DisplayLibrary library_;
    // Null until Start creates a context.
    AdlContextHandle context_ = nullptr;
};

// As BadDescription: name labels the case, text is the statement under test, error the exact
// message.
struct BadStatement {
    std::string name;
    std::string text;
    std::string error;
};

void PrintTo(const BadStatement& c, std::ostream* out) { *out << c.name; }

class StandInOverdriveDescription : public StandInOverdrive, public ::testing::WithParamInterface<BadStatement> {};

}  // namespace

TEST_P(StandInOverdriveDescription, IsRefusedWithItsLine) {
    std::string error;
    EXPECT_FALSE(Control().Load("card a pci=01:00.0\nadapter a\n" + GetParam().text, &error));
    EXPECT_EQ(error, GetParam().error);
}

// levels=65 is over the limit. sclk levels take clock:voltage pairs, and a third part is refused.
// A power minimum of 50 over a maximum of -50 is refused. features=65 and sensor=256 are out of
// range. A setting or current index at or past the feature count is refused: 25 against
// features=20, and 29 with no features option.
INSTANTIATE_TEST_SUITE_P(
    Errors, StandInOverdriveDescription,
    ::testing::Values(
        BadStatement{"unknowncard", "od7 z levels=2\n", "line 3: od7 on unknown card z"},
        BadStatement{"nocard", "od8\n", "line 3: od8 without a card"},
        BadStatement{"levels", "od7 a levels=65\n", "line 3: bad od7 option 'levels=65'"},
        BadStatement{"level", "od7 a sclk=30000:750:1\n", "line 3: bad od7 option 'sclk=30000:750:1'"},
        BadStatement{"range", "od7 a power=50:-50:0\n", "line 3: bad od7 option 'power=50:-50:0'"},
        BadStatement{"thermal", "od7 a thermal=1,y\n", "line 3: bad od7 option 'thermal=1,y'"},
        BadStatement{"features", "od8 a features=65\n", "line 3: bad od8 option 'features=65'"},
        BadStatement{"sensor", "od8 a sensor=256:1\n", "line 3: bad od8 option 'sensor=256:1'"},
        BadStatement{"setting", "od8 a features=20 setting=25:0:1:0\n", "line 3: od8 setting 25 past the feature count"},
        BadStatement{"current", "od8 a current=29:1\n", "line 3: od8 current 29 past the feature count"}),
    [](const auto& info) { return info.param.name; });

TEST_F(StandInOverdrive, CapabilitiesAndLevelsAsDescribed) {
    // power is minimum:maximum:default, so the default power below is 5. The card has two engine
    // clock levels, while levels=4 reports four at most.
    Start("card a pci=01:00.0\nadapter a\n"
          "od7 a levels=4 sclk=30000:750,150000:1000 mclk=20000:800 sclk.range=50000:200000 power=-20:30:5\n");
    ADLODNCapabilitiesX2 caps{};
    ASSERT_EQ(Entry<Adl2OverdriveNCapabilitiesX2Get>("ADL2_OverdriveN_CapabilitiesX2_Get")(context_, 0, &caps),
              ADL_OK);
    EXPECT_EQ(caps.iMaximumNumberOfPerformanceLevels, 4);
    EXPECT_EQ(caps.sEngineClockRange.iMin, 50000);
    EXPECT_EQ(caps.sEngineClockRange.iMax, 200000);
    EXPECT_EQ(caps.power.iDefault, 5);

    auto get = Entry<Adl2OverdriveNLevelsX2>("ADL2_OverdriveN_SystemClocksX2_Get");
    auto set = Entry<Adl2OverdriveNLevelsX2>("ADL2_OverdriveN_SystemClocksX2_Set");
    std::vector<int32_t> levels = Levels(4, ODNControlType_Default);
    // Read with room for all four levels.
    ASSERT_EQ(get(context_, 0, Record(levels)), ADL_OK);
    EXPECT_EQ(OdnLevels(Record(levels))[1].iClock, 150000);
    // Levels beyond the card's two come back zero.
    EXPECT_EQ(OdnLevels(Record(levels))[2].iClock, 0) << "past the card's levels";

    // A record whose size does not match its level count is refused.
    levels[0] += 4;
    // After four more in the size field, size and count disagree and the read is refused.
    EXPECT_EQ(get(context_, 0, Record(levels)), ADL_ERR_INVALID_PARAM_SIZE);

    // A manual curve is in force for reads of the current levels; the defaults stay.
    std::vector<int32_t> manual = Levels(2, ODNControlType_Manual);
    OdnLevels(Record(manual))[0] = {30000, 750, 1, 0};
    OdnLevels(Record(manual))[1] = {160000, 1050, 3, 0};
    // A two-level manual curve is taken.
    ASSERT_EQ(set(context_, 0, Record(manual)), ADL_OK);
    std::vector<int32_t> current = Levels(4, ODNControlType_Current);
    ASSERT_EQ(get(context_, 0, Record(current)), ADL_OK);
    // Reads in the current mode give the manual curve.
    EXPECT_EQ(OdnLevels(Record(current))[1].iClock, 160000);
    std::vector<int32_t> defaults = Levels(4, ODNControlType_Default);
    ASSERT_EQ(get(context_, 0, Record(defaults)), ADL_OK);
    // Reads in the default mode still give the described levels.
    EXPECT_EQ(OdnLevels(Record(defaults))[1].iClock, 150000);
    // Writing with the default mode restores them.
    ASSERT_EQ(set(context_, 0, Record(defaults)), ADL_OK);
    // Od7 reads the card state directly and shows the described clock back in place.
    EXPECT_EQ(Od7().sclk[1].clock, 150000);
    std::vector<int32_t> automatic = Levels(2, ODNControlType_Auto);
    // Writes in the automatic mode are refused.
    EXPECT_EQ(set(context_, 0, Record(automatic)), ADL_ERR_INVALID_PARAM);
}

TEST_F(StandInOverdrive, FanReadingsComeOnePerReadTheLastRepeated) {
    Start("card a pci=01:00.0\nadapter a\nod7 a fan=100,200\n");
    auto get = Entry<Adl2OverdriveNFanControl>("ADL2_OverdriveN_FanControl_Get");
    std::vector<int> readings;
    for (int i = 0; i < 4; ++i) {
        ADLODNFanControl fan{};
        ASSERT_EQ(get(context_, 0, &fan), ADL_OK);
        readings.push_back(fan.iCurrentFanSpeed);
    }
    // Each read takes the next fan=100,200 value, and the last one is repeated once the list runs
    // out.
    EXPECT_EQ(readings, (std::vector<int>{100, 200, 200, 200}));
}

TEST_F(StandInOverdrive, ThermalControllersByIndex) {
    // Each entry of the thermal list answers the index of its position. The "x" at index 1 makes
    // that index fail.
    Start("card a pci=01:00.0\nadapter a\nod7 a thermal=2,x,1,1\n");
    auto enumerate = Entry<Adl2Overdrive5ThermalDevicesEnum>("ADL2_Overdrive5_ThermalDevices_Enum");
    // Size 16 with 7s as markers, so changed fields show.
    ADLThermalControllerInfo info{16, 7, 7, 7};
    ASSERT_EQ(enumerate(context_, 0, 0, &info), ADL_OK);
    EXPECT_EQ(info.iThermalDomain, 2);
    ADLThermalControllerInfo untouched{16, 7, 7, 7};
    // The failing index returns ADL_ERR without writing the record.
    EXPECT_EQ(enumerate(context_, 0, 1, &untouched), ADL_ERR);
    EXPECT_EQ(untouched.iThermalDomain, 7) << "a failing index leaves the record as it was";
    ASSERT_EQ(enumerate(context_, 0, 3, &info), ADL_OK);
    EXPECT_EQ(info.iThermalDomain, 1);
    EXPECT_EQ(info.iDomainIndex, 1);
    // An index past the list gives a no-data warning, not an error.
    EXPECT_EQ(enumerate(context_, 0, 4, &info), ADL_WARNING_NO_DATA);

    // With an empty list and thermal.more=1 even index 200 is answered, with domain 1.
    Start("card a pci=01:00.0\nadapter a\nod7 a thermal= thermal.more=1\n");
    ASSERT_EQ(enumerate(context_, 0, 200, &info), ADL_OK);
    EXPECT_EQ(info.iThermalDomain, 1);
}

TEST_F(StandInOverdrive, Overdrive5FansTakePercentagesOnCompleteRecords) {
    // Controller 0 has a fan; controller 1 is the "x" entry and has none.
    Start("card a pci=01:00.0\nadapter a\nod7 a thermal=1,x\n");
    auto set = Entry<Adl2Overdrive5FanSpeed>("ADL2_Overdrive5_FanSpeed_Set");
    auto get = Entry<Adl2Overdrive5FanSpeed>("ADL2_Overdrive5_FanSpeed_Get");
    auto toDefault = Entry<Adl2Overdrive5FanSpeedToDefaultSet>("ADL2_Overdrive5_FanSpeedToDefault_Set");
    struct Case {
        ADLFanSpeedValue value;
        int controller;
        int result;
    };
    // In order: a percentage over 100, a zero second field and a size of 0 are each refused. So is
    // controller 1, which has no fan. 50 on controller 0 is accepted.
    const Case cases[] = {
        {{16, 1, 101, 1}, 0, ADL_ERR_INVALID_PARAM},
        {{16, 0, 50, 1}, 0, ADL_ERR_INVALID_PARAM},
        {{0, 1, 50, 1}, 0, ADL_ERR_INVALID_PARAM_SIZE},
        {{16, 1, 50, 1}, 1, ADL_ERR_INVALID_PARAM},  // the failing index has no fan
        {{16, 1, 50, 1}, 0, ADL_OK},
    };
    for (const Case& c : cases) {
        ADLFanSpeedValue value = c.value;
        // The speed and controller are printed so a failing case can be found in the output.
        EXPECT_EQ(set(context_, 0, c.controller, &value), c.result) << value.iFanSpeed << " " << c.controller;
    }
    ADLFanSpeedValue read{16, ADL_DL_FANCTRL_SPEED_TYPE_RPM, 0, 0};
    ASSERT_EQ(get(context_, 0, 0, &read), ADL_OK);
    // The 50 percent set above reads back in RPM, scaled by kRpmPerPercent.
    EXPECT_EQ(read.iFanSpeed, 50 * sim::Od7Controller::kRpmPerPercent);
    // A speed set through the entry is marked as user-defined.
    EXPECT_EQ(read.iFlags, ADL_DL_FANCTRL_FLAG_USER_DEFINED_SPEED);
    ASSERT_EQ(toDefault(context_, 0, 0), ADL_OK);
    // The reset restores kDefaultPercent and clears the user-defined mark.
    EXPECT_EQ(Od7().controllers[0].percent, sim::Od7Controller::kDefaultPercent);
    EXPECT_FALSE(Od7().controllers[0].userDefined);
}

TEST_F(StandInOverdrive, PowerLimitsInsideTheirRanges) {
    // power and temperature are both minimum:maximum:default.
    Start("card a pci=01:00.0\nadapter a\nod7 a power=-20:30:5 temperature=80:100:90\n");
    auto set = Entry<Adl2OverdriveNPowerLimit>("ADL2_OverdriveN_PowerLimit_Set");
    ADLODNPowerLimitSetting limit{ODNControlType_Manual, 31, 90};
    // 31 is over the power maximum of 30.
    EXPECT_EQ(set(context_, 0, &limit), ADL_ERR_INVALID_PARAM);
    limit = {ODNControlType_Manual, 30, 101};
    // 101 is over the temperature maximum of 100.
    EXPECT_EQ(set(context_, 0, &limit), ADL_ERR_INVALID_PARAM);
    limit = {ODNControlType_Manual, -20, 80};
    // Both minimums, -20 and 80, are accepted, so the bounds are inclusive.
    ASSERT_EQ(set(context_, 0, &limit), ADL_OK);
    EXPECT_EQ(Od7().tdpLimit, -20);
    limit = {ODNControlType_Default, 0, 0};
    // The default mode ignores the values passed and takes the defaults, 5 and 90.
    ASSERT_EQ(set(context_, 0, &limit), ADL_OK);
    EXPECT_EQ(Od7().tdpLimit, 5);
    EXPECT_EQ(Od7().maxTemperature, 90);
}

TEST_F(StandInOverdrive, Overdrive8ListsComeFromTheContextsAllocator) {
    // setting 0 gives minimum 900, maximum 2000 and default 1500, as the checks below read them
    // back.
    Start("card a pci=01:00.0 od=8\nadapter a\nod8 a features=31 caps=0x0C setting=0:900:2000:1500\n");
    auto init = Entry<Adl2Overdrive8InitSettingX2Get>("ADL2_Overdrive8_Init_SettingX2_Get");
    int before = allocations;
    // features goes in as 29 and comes back as the card's 31.
    int caps = 0, features = 29;
    ADLOD8SingleInitSetting* list = nullptr;
    ASSERT_EQ(init(context_, 0, &caps, &features, &list), ADL_OK);
    // The list was allocated through the context's callback, exactly once.
    EXPECT_EQ(allocations, before + 1);
    EXPECT_EQ(caps, 0x0C);
    EXPECT_EQ(features, 31);
    EXPECT_EQ(list[0].minValue, 900);
    EXPECT_EQ(list[0].defaultValue, 1500);
    // The list holds 31 entries, the last one with feature ID 30.
    EXPECT_EQ(list[30].featureID, 30);
    // Freed with std::free, since CountingAlloc took it from std::malloc.
    std::free(list);

    int* current = nullptr;
    ASSERT_EQ(Entry<Adl2Overdrive8CurrentSettingX2Get>("ADL2_Overdrive8_Current_SettingX2_Get")(context_, 0,
                                                                                               &features, &current),
              ADL_OK);
    // The current-settings list is also allocated through the callback, once.
    EXPECT_EQ(allocations, before + 2);
    // With no current option, setting 0 starts at its default of 1500.
    EXPECT_EQ(current[0], 1500);
    std::free(current);

    // The fixed-size record keeps the first 29.
    ADLOD8InitSetting record{};
    ASSERT_EQ(Entry<Adl2Overdrive8InitSettingGet>("ADL2_Overdrive8_Init_Setting_Get")(context_, 0, &record), ADL_OK);
    // The fixed-size record holds 29 settings even though the card has 31.
    EXPECT_EQ(record.count, 29);
    EXPECT_EQ(record.od8SettingTable[0].maxValue, 2000);
}

TEST_F(StandInOverdrive, ARequestOutsideARangeChangesNothing) {
    // features=20 and no setting options, so each setting keeps its built-in range; the
    // maximum-clock limit here is 2150 and its default 1750.
    Start("card a pci=01:00.0 od=8\nadapter a\nod8 a features=20\n");
    auto set = Entry<Adl2Overdrive8SettingSet>("ADL2_Overdrive8_Setting_Set");
    ADLOD8SetSetting request{};
    request.count = OD8_COUNT;
    request.od8SettingTable[OD8_POWER_PERCENTAGE] = {20, 1, 0};
    request.od8SettingTable[OD8_GFXCLK_FMAX] = {2500, 1, 0};  // above its 2150
    ADLOD8CurrentSetting current{};
    // One setting out of range refuses the whole request.
    EXPECT_EQ(set(context_, 0, &request, &current), ADL_ERR_INVALID_PARAM);
    sim::Od8State state = Od8();
    // The in-range power value was not applied either.
    EXPECT_EQ(state.current[OD8_POWER_PERCENTAGE], 0);
    // A refused request still counts as a request and is kept as lastRequest with its values.
    EXPECT_EQ(state.requests, 1);
    EXPECT_EQ(state.lastRequest.od8SettingTable[OD8_GFXCLK_FMAX].value, 2500);
    // Even a refused call fills the current-settings output, here with the card's 20 features.
    EXPECT_EQ(current.count, 20);

    // A reset takes the default whatever the value; a setting past the feature count is refused.
    request.od8SettingTable[OD8_GFXCLK_FMAX] = {2500, 1, 1};
    // The third field set to 1 resets the setting to its default whatever its value, so the
    // request now passes.
    ASSERT_EQ(set(context_, 0, &request, &current), ADL_OK);
    EXPECT_EQ(Od8().current[OD8_GFXCLK_FMAX], 1750);
    // Without the out-of-range value, the power setting is applied too.
    EXPECT_EQ(Od8().current[OD8_POWER_PERCENTAGE], 20);
    // The output record shows the settings now in force.
    EXPECT_EQ(current.Od8SettingTable[OD8_POWER_PERCENTAGE], 20);
    request = {};
    request.count = OD8_COUNT;
    // A fan curve setting past features=20 is refused even though its value is modest.
    request.od8SettingTable[OD8_FAN_CURVE_SPEED_1] = {50, 1, 0};
    EXPECT_EQ(set(context_, 0, &request, &current), ADL_ERR_INVALID_PARAM);
}

TEST_F(StandInOverdrive, TheSensorLogSupportsTheDescribedSensorsOnly) {
    // sensor=1:1650 appears at PMLOG_CLK_GFXCLK and sensor=27:70 at PMLOG_TEMPERATURE_HOTSPOT.
    Start("card a pci=01:00.0 od=8\nadapter a\nod8 a sensor=1:1650 sensor=27:70\n");
    auto log = std::make_unique<ADLPMLogDataOutput>();
    // The record is filled with 0xAB first, so a supported sum of exactly 2 shows every other
    // sensor was written as unsupported.
    std::memset(log.get(), 0xAB, sizeof *log);
    ASSERT_EQ(Entry<Adl2NewQueryPMLogDataGet>("ADL2_New_QueryPMLogData_Get")(context_, 0, log.get()), ADL_OK);
    int supported = 0;
    for (const ADLSingleSensorData& sensor : log->sensors) supported += sensor.supported;
    EXPECT_EQ(supported, 2);
    EXPECT_EQ(log->sensors[PMLOG_CLK_GFXCLK].value, 1650);
    EXPECT_EQ(log->sensors[PMLOG_TEMPERATURE_HOTSPOT].value, 70);
    EXPECT_EQ(log->sensors[PMLOG_TEMPERATURE_EDGE].supported, 0);
}

// Card a reports Overdrive 7, card b Overdrive 8, and the logical adapter's own
// version counts: adapter 2 lies on card a but reports 8.
TEST_F(StandInOverdrive, EachGenerationsEntriesRefuseTheOtherGenerationsAdapters) {
    // Adapter 2 sits on card a but carries its own od=8, which decides what it reports.
    Start("card a pci=01:00.0 od=7\ncard b pci=02:00.0 od=8\nadapter a\nadapter b\nadapter a od=8\n");
    auto odnCaps = Entry<Adl2OverdriveNCapabilitiesX2Get>("ADL2_OverdriveN_CapabilitiesX2_Get");
    auto thermal = Entry<Adl2Overdrive5ThermalDevicesEnum>("ADL2_Overdrive5_ThermalDevices_Enum");
    auto od6Fan = Entry<Adl2Overdrive6FanSpeedGet>("ADL2_Overdrive6_FanSpeed_Get");
    auto od8Init = Entry<Adl2Overdrive8InitSettingGet>("ADL2_Overdrive8_Init_Setting_Get");
    auto od8Set = Entry<Adl2Overdrive8SettingSet>("ADL2_Overdrive8_Setting_Set");
    auto pmlog = Entry<Adl2NewQueryPMLogDataGet>("ADL2_New_QueryPMLogData_Get");
    auto vram = Entry<Adl2AdapterVRAMUsageGet>("ADL2_Adapter_VRAMUsage_Get");

    struct Expected {
        int index;
        int overdrive7;  // result of the Overdrive 7 entries
        int overdrive8;  // result of the Overdrive 8 entries
    };
    // Adapter 0 answers only the Overdrive 7 entries; adapters 1 and 2 answer only the Overdrive 8
    // ones. The rest are refused with ADL_ERR_NOT_SUPPORTED.
    for (const Expected& e : {Expected{0, ADL_OK, ADL_ERR_NOT_SUPPORTED}, Expected{1, ADL_ERR_NOT_SUPPORTED, ADL_OK},
                              Expected{2, ADL_ERR_NOT_SUPPORTED, ADL_OK}}) {
        ADLODNCapabilitiesX2 caps{};
        EXPECT_EQ(odnCaps(context_, e.index, &caps), e.overdrive7) << e.index;
        ADLThermalControllerInfo info{16, 0, 0, 0};
        EXPECT_EQ(thermal(context_, e.index, 0, &info), e.overdrive7) << e.index;
        ADLOD6FanSpeedInfo fan{};
        EXPECT_EQ(od6Fan(context_, e.index, &fan), e.overdrive7) << e.index;
        ADLOD8InitSetting init{};
        EXPECT_EQ(od8Init(context_, e.index, &init), e.overdrive8) << e.index;
        ADLOD8SetSetting request{};
        // An all-zero table with the full count, so the request contains nothing out of range.
        request.count = OD8_COUNT;
        ADLOD8CurrentSetting current{};
        EXPECT_EQ(od8Set(context_, e.index, &request, &current), e.overdrive8) << e.index;
        auto log = std::make_unique<ADLPMLogDataOutput>();
        EXPECT_EQ(pmlog(context_, e.index, log.get()), e.overdrive8) << e.index;
        int megabytes = 0;
        // Memory usage answers on every adapter, whatever its Overdrive version.
        EXPECT_EQ(vram(context_, e.index, &megabytes), ADL_OK) << "every adapter has its memory";
    }
    // Card a counted one request, from adapter 2; adapter 1's request went to card b.
    EXPECT_EQ(Od8().requests, 1) << "card a took the request of adapter 2 only";
}

TEST_F(StandInOverdrive, ThermalRecordsMustGiveTheirSize) {
    Start("card a pci=01:00.0\nadapter a\n");
    auto enumerate = Entry<Adl2Overdrive5ThermalDevicesEnum>("ADL2_Overdrive5_ThermalDevices_Enum");
    // A zero, short, long or negative size is refused.
    for (int size : {0, 12, 20, -16}) {
        ADLThermalControllerInfo info{size, 7, 7, 7};
        EXPECT_EQ(enumerate(context_, 0, 0, &info), ADL_ERR_INVALID_PARAM_SIZE) << size;
        // A refused record is left unwritten.
        EXPECT_EQ(info.iThermalDomain, 7) << "a refused record is left as it was";
    }
    ADLThermalControllerInfo info{static_cast<int>(sizeof info), 7, 7, 7};
    // Only a size equal to the record's own is accepted.
    ASSERT_EQ(enumerate(context_, 0, 0, &info), ADL_OK);
    // With no thermal option, controller 0 reports the GPU domain.
    EXPECT_EQ(info.iThermalDomain, ADL_DL_THERMAL_DOMAIN_GPU);
}
