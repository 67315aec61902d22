// The Overdrive 8 adapter over the stand-in library's Overdrive 8 state: the
// initial settings, the requests each operation sends, the sensor log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

#include "Simdisplay.h"
#include "gpu/Od8videoadapter.h"

using gputest::LogLines;
using gputest::SimDisplay;
using namespace platform;

namespace {

// The simulated display and its PCI function at 0C:00.0 are made on the first Start; each Start
// reloads card B with od=8 and vram 4096 and builds a new adapter 0.
class Od8 : public ::testing::Test {
protected:
    // Starting log capture in the constructor lets LogLines see everything an operation logs.
    Od8() { testsupport::LogCapture(); }

    // The library is bound once per process: a test may start again with another
    // description (same variant), never with another build of the library.
    TOD8VideoAdapter& Start(const std::string& od8 = "", const std::string& variant = "",
                            const std::string& more = "") {
        if (!sim_) {
            sim_ = std::make_unique<SimDisplay>(variant);
            // A subsystem with the usual preset factors.
            sim_->AddPciFunction(0x0C, 0, 0, 0x1002, 0x73BF, 0x1002, 0x0E3A);
        }
        sim_->Load("card B pci=0c:00.0 od=8 vram=4096\nadapter B\nod8 B " + od8 + "\n" + more);
        adapter_.reset();
        // Replacing adapter_ destroys the previous adapter, so an earlier reference from Start no
        // longer refers to a live adapter.
        adapter_ = std::make_unique<TOD8VideoAdapter>(0);
        return *adapter_;
    }

    SimDisplay& Sim() { return *sim_; }
    void Forget() { sim_->Control().ClearJournal(); }
    const ADL_ODRange& Setting(_ADL_SETTING_ID id) { return *adapter_->GetODSettingValues().at(id); }
    const _ADL_HwmValue& Hwm(_ADL_HWM_ID id) { return *adapter_->GetHwmValues().at(id); }
    // How many setting requests the card has received so far.
    int Requests() { return Sim().Od8("B").requests; }
    // The last request as (id, value, reset) of each requested entry.
    std::vector<std::tuple<int, int, int>> LastRequest() {
        ADLOD8SetSetting request = Sim().Od8("B").lastRequest;
        // Every request carries a count of 29, whatever number of features the card reports.
        EXPECT_EQ(request.count, 29);
        std::vector<std::tuple<int, int, int>> out;
        // Only entries flagged as requested are listed, in id order, so an expected request has to
        // be in id order too.
        for (int id = 0; id < OD8_COUNT; ++id) {
            const ADLOD8SingleSetSetting& entry = request.od8SettingTable[id];
            if (entry.requested) out.emplace_back(id, entry.value, entry.reset);
        }
        return out;
    }

    std::unique_ptr<SimDisplay> sim_;
    std::unique_ptr<TOD8VideoAdapter> adapter_;
};

using Request = std::vector<std::tuple<int, int, int>>;

// Current curve temperatures of the default settings, points 1 to 5.
constexpr int kCurveTemperatures[] = {35, 50, 60, 75, 90};

}  // namespace

TEST_F(Od8, ConstructionFillsTheSettingMapFromTheInitialSettings) {
    auto& adapter = Start();
    EXPECT_EQ(adapter.GetOverdriveVersion(), 8);
    ASSERT_TRUE(adapter.HasInitSettings());
    EXPECT_EQ(adapter.GetInitSettings().count, 29);
    // The default description reports 0x7F as its capabilities.
    EXPECT_EQ(adapter.GetInitSettings().overdrive8Capabilities, 0x7F);
    // The X2 read gets a feature count of 29 and a null list to fill.
    EXPECT_EQ(Sim().Args("ADL2_Overdrive8_Init_SettingX2_Get"), (std::vector<std::vector<int64_t>>{{29, 1}}));

    struct Expected {
        _ADL_SETTING_ID id;
        int supported;
        double def, min, max;
    };
    // Memory voltage and temperature limit report unsupported, yet still carry ranges.
    const Expected expected[] = {
        {OD_GPU_CLOCK, 1, 1750, 800, 2150},   {OD_MEMORY_CLOCK, 1, 1000, 625, 1075},
        {OD_GPU_VOLTAGE, 1, 750, 700, 1200},  {OD_MEMORY_VOLTAGE, 0, 750, 700, 1200},
        {OD_FAN_SPEED, 1, 800, 500, 3000},    {OD_FAN_TEMPERATURE, 1, 85, 25, 95},
        {OD_POWER_LIMIT, 1, 0, -50, 50},      {OD_TEMPERATURE_LIMIT, 0, 85, 25, 95},
    };
    for (const Expected& e : expected) {
        const ADL_ODRange& range = Setting(e.id);
        EXPECT_EQ(range.Supported, e.supported) << e.id;
        EXPECT_DOUBLE_EQ(range.Default, e.def) << e.id;
        EXPECT_DOUBLE_EQ(range.Minimum, e.min) << e.id;
        EXPECT_DOUBLE_EQ(range.Maximum, e.max) << e.id;
        EXPECT_TRUE(std::isnan(range.Current)) << e.id;
    }
}

TEST_F(Od8, ReportedFeatureCountsAreKeptUpTo29) {
    // 35 reported features are held to 29; entry 28 is still filled, with its own id and a default
    // of 100.
    auto& many = Start("features=35");
    EXPECT_EQ(many.GetInitSettings().count, 29);
    const ADLOD8SingleInitSetting& last = many.GetInitSettings().od8SettingTable[28];
    EXPECT_EQ(last.featureID, 28);
    EXPECT_EQ(last.defaultValue, 100);

    // With 20 features the count is 20 and entries 20 to 28 stay zero.
    auto& few = Start("features=20");
    EXPECT_EQ(few.GetInitSettings().count, 20);
    EXPECT_EQ(few.GetInitSettings().od8SettingTable[19].featureID, 19);
    for (int id = 20; id < OD8_COUNT; ++id) {
        const ADLOD8SingleInitSetting& entry = few.GetInitSettings().od8SettingTable[id];
        EXPECT_EQ(entry.featureID + entry.minValue + entry.maxValue + entry.defaultValue, 0) << id;
    }
}

// Each setting statement gives id, minimum, maximum and default, as these checks show: the GPU
// clock default 2100 above 2000 raises the maximum to 2100, and the memory clock default 700 below
// 900 lowers the minimum to 700.
TEST_F(Od8, ADefaultOutsideItsBoundsWidensThem) {
    Start("setting=0:800:2000:2100 setting=8:900:1200:700");
    EXPECT_DOUBLE_EQ(Setting(OD_GPU_CLOCK).Default, 2100);
    EXPECT_DOUBLE_EQ(Setting(OD_GPU_CLOCK).Minimum, 800);
    EXPECT_DOUBLE_EQ(Setting(OD_GPU_CLOCK).Maximum, 2100);
    EXPECT_DOUBLE_EQ(Setting(OD_MEMORY_CLOCK).Minimum, 700);
    EXPECT_DOUBLE_EQ(Setting(OD_MEMORY_CLOCK).Maximum, 1200);
}

// Without the X2 read the record read runs once and gives the same defaults; current settings then
// come from the other read too, 1100 for the GPU voltage.
TEST_F(Od8, WithoutTheX2ReadTheRecordReadFillsTheSettings) {
    auto& adapter = Start("", "no_od8_x2");
    EXPECT_TRUE(adapter.HasInitSettings());
    EXPECT_EQ(Sim().Calls("ADL2_Overdrive8_Init_Setting_Get").size(), 1u);
    EXPECT_DOUBLE_EQ(Setting(OD_GPU_CLOCK).Default, 1750);
    EXPECT_DOUBLE_EQ(adapter.UpdateCurrentSettings(OD_GPU_VOLTAGE)->Current, 1100);
    EXPECT_EQ(Sim().Calls("ADL2_Overdrive8_Current_Setting_Get").size(), 1u);
}

// Without initial settings the count still reads 29, capabilities read 0, every range is zero, and
// Supported follows a fixed pattern per id.
TEST_F(Od8, WithoutInitialSettingsTheMapHoldsZerosAndNothingIsBuiltFromThem) {
    auto& adapter = Start("", "no_od8_init");
    EXPECT_FALSE(adapter.HasInitSettings());
    EXPECT_EQ(adapter.GetInitSettings().count, 29);
    EXPECT_EQ(adapter.GetInitSettings().overdrive8Capabilities, 0);
    const int supported[] = {1, 1, 1, 0, 1, 1, 1, 0};
    for (int id = 0; id < kODSettingCount; ++id) {
        const ADL_ODRange& range = Setting(static_cast<_ADL_SETTING_ID>(id));
        EXPECT_EQ(range.Supported, supported[id]) << id;
        EXPECT_EQ(range.Default, 0.0);
        EXPECT_EQ(range.Minimum, 0.0);
        EXPECT_EQ(range.Maximum, 0.0);
    }
    // A reset would carry zeros for defaults: the fan curve would stop the fan.
    EXPECT_FALSE(adapter.ResetFanSpeed());
    // Both presets are refused as well, and no request at all is sent.
    EXPECT_FALSE(adapter.SetPerformanceOC());
    EXPECT_FALSE(adapter.SetPerformanceSilent());
    EXPECT_EQ(Requests(), 0);
    // Index 20, the first curve speed, keeps its default of 20.
    EXPECT_EQ(Sim().Od8("B").current[20], 20);
}

// The initial settings were read, but hold fewer features than the presets request
// (the clock and voltage settings 0 to 8 and the power limit 9).
class Od8PresetFeatures : public Od8, public ::testing::WithParamInterface<int> {};

// With 0, 1 or 9 features, fewer than the 10 settings the presets request, each preset fails
// without a request or a log line.
TEST_P(Od8PresetFeatures, TooFewFeaturesRefuseEveryPresetWithoutARequest) {
    auto& adapter = Start("features=" + std::to_string(GetParam()));
    ASSERT_TRUE(adapter.HasInitSettings());
    EXPECT_EQ(adapter.GetInitSettings().count, GetParam());
    EXPECT_FALSE(adapter.SetPerformanceOC());
    EXPECT_FALSE(adapter.SetPerformanceSilent());
    EXPECT_FALSE(adapter.SetPerformanceDefault());
    EXPECT_EQ(Requests(), 0);
    EXPECT_TRUE(LogLines("SetPerformanceOC").empty());
    EXPECT_TRUE(LogLines("SetPerformanceSilent").empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, Od8PresetFeatures, ::testing::Values(0, 1, 9),
                         [](const auto& info) { return "features" + std::to_string(info.param); });

// Ten features suffice; the overclock sends 2 requests, 1750 * 1.04f is just under 1820 and
// truncates to 1819, and 1000 * 1.004f gives 1003.
TEST_F(Od8, TheFeaturesThePresetsRequestAreEnough) {
    auto& adapter = Start("features=10");
    ASSERT_TRUE(adapter.SetPerformanceOC());
    sim::Od8State state = Sim().Od8("B");
    EXPECT_EQ(state.requests, 2);
    EXPECT_EQ(state.current[OD8_POWER_PERCENTAGE], 50);
    EXPECT_EQ(state.current[OD8_GFXCLK_FMAX], 1819);
    EXPECT_EQ(state.current[OD8_UCLK_FMAX], 1003);
    // The default preset returns every setting to the library's defaults.
    ASSERT_TRUE(adapter.SetPerformanceDefault());
    state = Sim().Od8("B");
    EXPECT_EQ(state.current, sim::Od8Defaults(state.features));
}

TEST_F(Od8, MonitorValuesComeFromSupportedSensorsOnly) {
    // Sensor 1 gives the core clock; sensor 27 alone sets nothing, and memory usage 4096 comes
    // from the card's vram.
    auto& adapter = Start("sensor=1:1800 sensor=27:71");
    ASSERT_TRUE(adapter.UpdateHwmValues());
    EXPECT_EQ(Hwm(HWM_GPU_CORE_CLOCK).Value, 1800.0);
    EXPECT_EQ(Hwm(HWM_GPU_CORE_CLOCK).Name, "GPU Core Clock");
    EXPECT_TRUE(Hwm(HWM_GPU_CORE_CLOCK).Set);
    EXPECT_EQ(Hwm(HWM_MEMORY_USAGE).Value, 4096.0);
    for (int id = 0; id < kHwmValueCount; ++id) {
        if (id == HWM_GPU_CORE_CLOCK || id == HWM_MEMORY_USAGE) continue;
        // The hot spot alone does not stand for the card's temperature.
        EXPECT_EQ(Hwm(static_cast<_ADL_HWM_ID>(id)).Value, -1.0) << id;
        EXPECT_FALSE(Hwm(static_cast<_ADL_HWM_ID>(id)).Set) << id;
    }

    // Every reading starts from the initial records: a failed log read leaves them so.
    Start("sensor=1:1800 sensor=2:1000 sensor=8:48 sensor=14:1300 sensor=19:9", "",
          "result ADL2_New_QueryPMLogData_Get -1 times=1\n");
    // With the first log read answering -1 the update still succeeds but every record stays as
    // initialised; the next read fills memory clock, temperature, fan RPM and load from sensors 2,
    // 8, 14 and 19.
    ASSERT_TRUE(adapter_->UpdateHwmValues());
    EXPECT_FALSE(Hwm(HWM_GPU_CORE_CLOCK).Set);
    ASSERT_TRUE(adapter_->UpdateHwmValues());
    EXPECT_EQ(Hwm(HWM_GPU_MEMORY_CLOCK).Value, 1000.0);
    EXPECT_EQ(Hwm(HWM_GPU_TEMPERATURE).Value, 48.0);
    EXPECT_EQ(Hwm(HWM_FAN_SPEED_RPM).Value, 1300.0);
    EXPECT_EQ(Hwm(HWM_GPU_LOAD).Value, 9.0);
}

// A fixed speed puts every curve point at 60 with the temperatures as currently read, and the
// target temperature at its minimum of 25, all without the reset flag.
TEST_F(Od8, SetFanSpeedFlattensTheCurveAndPushesTheFanLimits) {
    auto& adapter = Start("caps=0x40");
    ASSERT_TRUE(adapter.SetFanSpeed(60));
    Request expected;
    for (int point = 0; point < 5; ++point) {
        expected.emplace_back(OD8_FAN_CURVE_TEMPERATURE_1 + 2 * point, kCurveTemperatures[point], 0);
        expected.emplace_back(OD8_FAN_CURVE_SPEED_1 + 2 * point, 60, 0);
    }
    // Inserted first because requests are listed by id and the target temperature's id is below
    // the curve ids.
    expected.insert(expected.begin(), {OD8_FAN_TARGET_TEMP, 25, 0});  // its minimum
    EXPECT_EQ(LastRequest(), expected);
    EXPECT_EQ(adapter.GetFanMode(), 1);
}

TEST_F(Od8, ResetFanSpeedReturnsCurveAndLimitsToTheirDefaults) {
    // The curve speeds are raised to 60 and the first temperature moved to 40 before the reset.
    auto& adapter = Start("current=20:60 current=22:60 current=24:60 current=26:60 current=28:60 current=19:40");
    ASSERT_TRUE(adapter.ResetFanSpeed());
    // Every entry carries the reset flag: minimum speed, acoustic limit and target temperature at
    // their defaults, curve temperatures as read, curve speeds at their defaults.
    Request expected{{OD8_FAN_MIN_SPEED, 800, 1}, {OD8_FAN_ACOUSTIC_LIMIT, 2200, 1}, {OD8_FAN_TARGET_TEMP, 85, 1}};
    const int defaultSpeeds[] = {20, 30, 45, 65, 100};
    const int temperatures[] = {40, 50, 60, 75, 90};  // as read: the first was moved
    for (int point = 0; point < 5; ++point) {
        expected.emplace_back(OD8_FAN_CURVE_TEMPERATURE_1 + 2 * point, temperatures[point], 1);
        expected.emplace_back(OD8_FAN_CURVE_SPEED_1 + 2 * point, defaultSpeeds[point], 1);
    }
    EXPECT_EQ(LastRequest(), expected);
    // The first curve speed is back at 20 and the fan mode reads 0.
    EXPECT_EQ(Sim().Od8("B").current[OD8_FAN_CURVE_SPEED_1], 20);
    EXPECT_EQ(adapter.GetFanMode(), 0);
}

struct FailedRead {
    const char* name;
    const char* variant;
    const char* more;
};

void PrintTo(const FailedRead& c, std::ostream* out) { *out << c.name; }

class Od8FailedCurrentRead : public Od8, public ::testing::WithParamInterface<FailedRead> {};

// When the current settings cannot be read, each operation that copies them fails before sending
// anything.
TEST_P(Od8FailedCurrentRead, SendsNothingBuiltFromIt) {
    auto& adapter = Start("", GetParam().variant, GetParam().more);
    // Every request would re-send zeros for the curve points it copies.
    EXPECT_FALSE(adapter.SetFanSpeed(60));
    EXPECT_FALSE(adapter.ResetFanSpeed());
    EXPECT_FALSE(adapter.SetClocks(181900, 1100, 100000, 0));
    EXPECT_FALSE(adapter.SetPerformanceDefault());  // its power-limit reset asks for no read and goes
    // The only request is SetPerformanceDefault's power reset, which sends 0 with the reset flag.
    EXPECT_EQ(Requests(), 1);
    EXPECT_EQ(LastRequest(), (Request{{OD8_POWER_PERCENTAGE, 0, 1}}));
    sim::Od8State state = Sim().Od8("B");
    EXPECT_EQ(state.current, sim::Od8Defaults(state.features)) << "no setting changed";

    // No reading is no fixed fan speed, and leaves the current values alone.
    EXPECT_EQ(adapter.GetFanMode(), 0);
    EXPECT_TRUE(std::isnan(adapter.UpdateCurrentSettings(OD_GPU_CLOCK)->Current));
}

INSTANTIATE_TEST_SUITE_P(Cases, Od8FailedCurrentRead,
                         ::testing::Values(FailedRead{"noentries", "no_od8_current", ""},
                                           FailedRead{"fails", "", "result ADL2_Overdrive8_Current_SettingX2_Get -1\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null array, a count of 0 or a count of 4 is refused without a call.
TEST_F(Od8, SetFanCurveNeedsAllFivePoints) {
    auto& adapter = Start();
    _FAN_CURVE_POINT points[] = {{30, 40}, {40, 50}, {50, 60}, {70, 70}, {100, 80}};
    EXPECT_FALSE(adapter.SetFanCurve(nullptr, 5));
    EXPECT_FALSE(adapter.SetFanCurve(points, 0));
    EXPECT_FALSE(adapter.SetFanCurve(points, 4)) << "a fifth point would be read past the caller's array";
    EXPECT_TRUE(Sim().Calls("ADL2_Overdrive8_Setting_Set").empty());

    ASSERT_TRUE(adapter.SetFanCurve(points, 5));
    Request expected;
    for (int point = 0; point < 5; ++point) {
        expected.emplace_back(OD8_FAN_CURVE_TEMPERATURE_1 + 2 * point, points[point].Temperature, 0);
        expected.emplace_back(OD8_FAN_CURVE_SPEED_1 + 2 * point, points[point].FanSpeed, 0);
    }
    // Sorted because LastRequest lists entries by id.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(LastRequest(), expected);
    // A curve set by the caller makes the fan mode read 2.
    EXPECT_EQ(adapter.GetFanMode(), 2);
}

TEST_F(Od8, FanModeFromTheCurrentCurve) {
    struct Case {
        const char* od8;
        int mode;
    };
    const Case cases[] = {
        {"current=20:45 current=22:45 current=24:45 current=26:45 current=28:45", 1},
        {"", 0},
        {"current=19:36", 2},
        {"current=24:46", 2},
    };
    // Five equal speeds read as 1, the defaults as 0, and a moved first temperature (id 19) or a
    // changed third speed (id 24) as 2.
    for (const Case& c : cases) EXPECT_EQ(Start(c.od8).GetFanMode(), c.mode) << c.od8;
}

TEST_F(Od8, UpdateCurrentSettingsRefreshesFiveSettings) {
    auto& adapter = Start("current=6:1700 current=7:1050 current=8:950 current=9:-10 current=12:80");
    // Only out-of-range ids are asked for, yet the values below are refreshed, so the refresh runs
    // before the id is checked.
    EXPECT_EQ(adapter.UpdateCurrentSettings(static_cast<_ADL_SETTING_ID>(8)), nullptr);
    EXPECT_EQ(adapter.UpdateCurrentSettings(static_cast<_ADL_SETTING_ID>(-1)), nullptr);
    // Setting 6 feeds the GPU clock, 8 the memory clock, 7 the GPU voltage, 9 the power limit and
    // 12 the temperature limit.
    EXPECT_DOUBLE_EQ(Setting(OD_GPU_CLOCK).Current, 1700);
    EXPECT_DOUBLE_EQ(Setting(OD_MEMORY_CLOCK).Current, 950);
    EXPECT_DOUBLE_EQ(Setting(OD_GPU_VOLTAGE).Current, 1050);
    EXPECT_DOUBLE_EQ(Setting(OD_POWER_LIMIT).Current, -10);
    EXPECT_DOUBLE_EQ(Setting(OD_TEMPERATURE_LIMIT).Current, 80);
    // The fan record comes back although its current value is never filled.
    ADL_ODRange* fan = adapter.UpdateCurrentSettings(OD_FAN_SPEED);
    EXPECT_EQ(fan, &Setting(OD_FAN_SPEED));
    EXPECT_TRUE(std::isnan(fan->Current));
    EXPECT_TRUE(std::isnan(Setting(OD_MEMORY_VOLTAGE).Current));
}

TEST_F(Od8, SetClocksWritesTheLimitsAndTheTopCurvePoint) {
    struct Case {
        const char* caps;
        int fmax, freq3, voltage3, uclk;
    };
    const Case cases[] = {
        {"caps=0x05", 1819, 1819, 1100, 1000},
        {"caps=0x02", 1819, 1819, 1100, 900},   // no memory capability: the memory clock as read
        {"caps=0x04", 1750, 1750, 1100, 1000},  // no GPU-clock capability: only the memory clock changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        auto& adapter = Start(std::string(c.caps) + " current=8:900");
        // 181999 in 10 kHz units truncates to 1819 MHz, and 100000 becomes 1000.
        ASSERT_TRUE(adapter.SetClocks(1819 * 100 + 99, 1100, 1000 * 100, 0));
        // The request always covers ids 0 to 8: the GPU maximum, ids 1 to 5 as read, the top
        // point's clock and voltage, and the memory clock.
        Request expected{{0, c.fmax, 0}, {1, 800, 0}, {2, 800, 0}, {3, 750, 0}, {4, 1300, 0},
                         {5, 900, 0},    {6, c.freq3, 0}, {7, c.voltage3, 0}, {8, c.uclk, 0}};
        EXPECT_EQ(LastRequest(), expected);
    }
}

TEST_F(Od8, PowerLimitNeedsItsCapability) {
    // Without the power capability both calls fail with no library call.
    auto& adapter = Start("caps=0x37");
    // Without the capability the request would ask for nothing: that is no success.
    EXPECT_FALSE(adapter.SetPowerLimit(90, 20));
    EXPECT_FALSE(adapter.ResetPowerLimit());
    EXPECT_TRUE(Sim().Calls("ADL2_Overdrive8_Setting_Set").empty());

    // With caps=0x08 the power limit is written, and the reset sends 0 with the reset flag.
    auto& capable = Start("caps=0x08");
    ASSERT_TRUE(capable.SetPowerLimit(90, 20));
    EXPECT_EQ(LastRequest(), (Request{{OD8_POWER_PERCENTAGE, 20, 0}}));
    EXPECT_EQ(Sim().Od8("B").current[OD8_POWER_PERCENTAGE], 20);
    ASSERT_TRUE(capable.ResetPowerLimit());
    EXPECT_EQ(LastRequest(), (Request{{OD8_POWER_PERCENTAGE, 0, 1}}));
    EXPECT_EQ(Sim().Od8("B").current[OD8_POWER_PERCENTAGE], 0);
    // A value the library refuses is a failure.
    EXPECT_FALSE(capable.SetPowerLimit(90, 60));
}

TEST_F(Od8, OverclockPresetScalesTheDefaultsAndHoldsThePowerLimit) {
    auto& adapter = Start();
    ASSERT_TRUE(adapter.SetPerformanceOC());
    auto lines = LogLines("SetPerformanceOC");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "GpuClock=1.03999996185303, MemClock=1.00399994850159");
    // 1750 * 1.04f is just under 1820 and truncates to 1819; 1000 * 1.004f is just under 1004 and
    // gives 1003.
    EXPECT_EQ(lines[1].text, "GpuClock=1819, MemClock=1003");
    EXPECT_EQ(lines[1].colour, 10);
    sim::Od8State state = Sim().Od8("B");
    EXPECT_EQ(state.current[OD8_POWER_PERCENTAGE], 50);
    EXPECT_EQ(state.current[OD8_GFXCLK_FMAX], 1819);
    EXPECT_EQ(state.current[OD8_GFXCLK_FREQ3], 1819);
    EXPECT_EQ(state.current[OD8_GFXCLK_VOLTAGE3], 750);  // the default of the first voltage point
    EXPECT_EQ(state.current[OD8_UCLK_FMAX], 1003);

    // Back to the defaults.
    ASSERT_TRUE(adapter.SetPerformanceDefault());
    state = Sim().Od8("B");
    EXPECT_EQ(state.current, sim::Od8Defaults(state.features));

    // Start replaces the adapter, so the test goes through adapter_; a maximum of 20 holds the
    // overclock's 50 at 20.
    Start("setting=9:-50:20:0");
    ASSERT_TRUE(adapter_->SetPerformanceOC());
    EXPECT_EQ(Sim().Od8("B").current[OD8_POWER_PERCENTAGE], 20);
}

// The silent preset asks for -15, raised to the minimum 0 when the range starts there.
TEST_F(Od8, SilentPresetRaisesItsPowerLimitToTheMinimum) {
    struct Case {
        const char* od8;
        int power;
    };
    const Case cases[] = {{"", -15}, {"setting=9:0:50:0", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Start(c.od8).SetPerformanceSilent());
        EXPECT_EQ(Sim().Od8("B").current[OD8_POWER_PERCENTAGE], c.power) << c.od8;
    }
    auto lines = LogLines("SetPerformanceSilent");
    // Two runs log two lines each; 1750 * 0.96f is just under 1680 and truncates to 1679, and 1000
    // * 0.996f gives 995.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "GpuClock=0.959999978542328, MemClock=0.995999991893768");
    EXPECT_EQ(lines[1].text, "GpuClock=1679, MemClock=995");
}

// Without the settings entry every write fails and no request reaches the card.
TEST_F(Od8, WithoutTheSettingsEntryEveryWriteFails) {
    auto& adapter = Start("", "no_od8_set");
    _FAN_CURVE_POINT points[] = {{30, 40}, {40, 50}, {50, 60}, {70, 70}, {100, 80}};
    EXPECT_FALSE(adapter.SetFanSpeed(50));
    EXPECT_FALSE(adapter.SetFanCurve(points, 5));
    EXPECT_FALSE(adapter.SetPowerLimit(90, 10));
    EXPECT_FALSE(adapter.ResetPowerLimit());
    EXPECT_FALSE(adapter.SetClocks(180000, 1000, 100000, 0));
    EXPECT_FALSE(adapter.SetPerformanceDefault());
    // The presets report reaching their writes, whatever those answered.
    EXPECT_TRUE(adapter.SetPerformanceOC());
    EXPECT_EQ(Sim().Od8("B").requests, 0);
}

// Index 3 is past the single adapter loaded, so every operation fails with no library call.
TEST_F(Od8, AnInvalidAdapterWritesNothing) {
    Start();
    TOD8VideoAdapter invalid(3);
    ASSERT_FALSE(invalid.IsValid());
    Forget();
    EXPECT_FALSE(invalid.UpdateHwmValues());
    EXPECT_FALSE(invalid.SetPowerLimit(90, 10));
    EXPECT_FALSE(invalid.ResetPowerLimit());
    EXPECT_FALSE(invalid.SetClocks(180000, 1000, 100000, 0));
    EXPECT_FALSE(invalid.SetPerformanceOC());
    EXPECT_FALSE(invalid.SetPerformanceDefault());
    EXPECT_FALSE(invalid.SetPerformanceSilent());
    EXPECT_TRUE(Sim().Control().Journal().empty());
}
