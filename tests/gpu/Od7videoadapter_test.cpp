// The Overdrive 7 adapter over the stand-in library's OverdriveN state: what
// construction reads, the monitor values, fans, power limits, clocks and presets.
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstring>
#include <memory>

#include "Simdisplay.h"
#include "gpu/Od7videoadapter.h"

using gputest::LogLines;
using gputest::SimDisplay;

namespace {

// Colour values the captured log reports with each line; tests compare against them by these
// names.
constexpr int kRed = 12;
constexpr int kGreen = 10;

// A simulated card at 03:00.0 and one adapter of it; `od7` completes its od7 statement.
class Od7 : public ::testing::Test {
protected:
    // Starting log capture in the constructor lets LogLines see everything an operation logs
    // during the test.
    Od7() { testsupport::LogCapture(); }

    // The library is bound once per process: a test may start again with another
    // description (same variant), never with another build of the library.
    TOD7VideoAdapter& Start(const std::string& od7 = "", const std::string& variant = "",
                            const std::string& card = "", const std::string& more = "") {
        // The simulated display and its PCI function are made only on the first Start, so the
        // subsystem fields must be changed before it, as PresetFactorsInSinglePrecision does;
        // later Starts reuse both.
        if (!sim_) {
            sim_ = std::make_unique<SimDisplay>(variant);
            sim_->AddPciFunction(3, 0, 0, 0x1002, 0x731F, subsystemVendor_, subsystemId_);
        }
        // Each Start reloads the whole description: card A at 03:00.0 with any extra card options,
        // its adapter, the od7 statement completed by od7, then the extra lines in more, such as a
        // forced result for one call.
        sim_->Load("card A pci=03:00.0 " + card + "\nadapter A\nod7 A " + od7 + "\n" + more);
        // The previous adapter is destroyed before the next one is built, so a reference returned
        // by an earlier Start no longer refers to a live adapter.
        adapter_.reset();
        adapter_ = std::make_unique<TOD7VideoAdapter>(0);
        return *adapter_;
    }

    SimDisplay& Sim() { return *sim_; }
    // Forgets the calls so far: what an operation sends is then all there is.
    void Forget() { sim_->Control().ClearJournal(); }
    // Both accessors use at(), so an id without a record throws instead of quietly inserting one.
    const ADL_ODRange& Setting(_ADL_SETTING_ID id) { return *adapter_->GetODSettingValues().at(id); }
    const _ADL_HwmValue& Hwm(_ADL_HWM_ID id) { return *adapter_->GetHwmValues().at(id); }

    // The card's PCI subsystem: by default one with the usual preset factors.
    uint16_t subsystemVendor_ = 0x1002;
    uint16_t subsystemId_ = 0x0E3A;
    std::unique_ptr<SimDisplay> sim_;
    std::unique_ptr<TOD7VideoAdapter> adapter_;
};

// True while a setting record still holds the all-0xFF fill it gets at construction, that is while
// nothing has been written to it.
bool AllOnes(const ADL_ODRange& range) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&range);
    for (size_t i = 0; i < sizeof range; ++i)
        if (bytes[i] != 0xFF) return false;
    return true;
}

// Clocks, Voltages and Enabled each take one field from every level in order, so a whole curve
// compares as a single vector.
std::vector<int> Clocks(const std::vector<sim::Od7Level>& levels) {
    std::vector<int> out;
    for (const auto& level : levels) out.push_back(level.clock);
    return out;
}

std::vector<int> Voltages(const std::vector<sim::Od7Level>& levels) {
    std::vector<int> out;
    for (const auto& level : levels) out.push_back(level.vddc);
    return out;
}

std::vector<int> Enabled(const std::vector<sim::Od7Level>& levels) {
    std::vector<int> out;
    for (const auto& level : levels) out.push_back(level.enabled);
    return out;
}

}  // namespace

TEST_F(Od7, ConstructionFillsTheSettingsFromCapabilitiesAndDefaultLevels) {
    auto& adapter = Start();
    EXPECT_EQ(adapter.GetOverdriveVersion(), 7);
    // The level counts come from the default curves read, 3 system and 2 memory levels, although 8
    // levels were requested.
    EXPECT_EQ(adapter.GetSystemClockLevelCount(), 3);
    EXPECT_EQ(adapter.GetMemoryClockLevelCount(), 2);
    ASSERT_EQ(adapter.GetThermalControllers().size(), 1u);
    EXPECT_EQ(adapter.GetThermalControllers()[0].Index, 0);

    // Default levels are read for the capabilities' 8 levels: 16 * 8 + 12 bytes, mode 1 (default).
    auto reads = Sim().Args("ADL2_OverdriveN_SystemClocksX2_Get");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], (std::vector<int64_t>{140, 1, 8}));

    struct Expected {
        _ADL_SETTING_ID id;
        double def, min, max;
    };
    // Clocks in MHz from 10 kHz units; both voltages take the one vddc range.
    const Expected expected[] = {
        {OD_GPU_CLOCK, 1905, 800, 2500},     {OD_MEMORY_CLOCK, 875, 675, 1000}, {OD_GPU_VOLTAGE, 1150, 750, 1200},
        {OD_MEMORY_VOLTAGE, 1350, 750, 1200}, {OD_FAN_SPEED, 500, 500, 3200},    {OD_FAN_TEMPERATURE, 90, 25, 110},
        {OD_POWER_LIMIT, 0, -50, 50},        {OD_TEMPERATURE_LIMIT, 95, 80, 110},
    };
    for (const Expected& e : expected) {
        const ADL_ODRange& range = Setting(e.id);
        EXPECT_EQ(range.Supported, 1) << e.id;
        EXPECT_DOUBLE_EQ(range.Default, e.def) << e.id;
        EXPECT_DOUBLE_EQ(range.Minimum, e.min) << e.id;
        EXPECT_DOUBLE_EQ(range.Maximum, e.max) << e.id;
        // Construction leaves Current as NaN; only UpdateCurrentSettings fills it.
        EXPECT_TRUE(std::isnan(range.Current)) << e.id;
    }
}

// A construction failure: its name for the test name, a library variant with an entry missing, and
// extra description lines.
struct InitFailure {
    const char* name;
    const char* variant;
    const char* more;
};

void PrintTo(const InitFailure& c, std::ostream* out) { *out << c.name; }

class Od7InitFailure : public Od7, public ::testing::WithParamInterface<InitFailure> {};

// Whatever fails, Initialize reports it, no setting record is written, and the adapter still
// serves I2C on the card.
TEST_P(Od7InitFailure, LeavesTheSettingsUnsetAndTheAdapterUsable) {
    auto& adapter = Start("", GetParam().variant, "", GetParam().more);
    EXPECT_FALSE(adapter.Initialize());
    for (const auto& [id, range] : adapter.GetODSettingValues()) EXPECT_TRUE(AllOnes(*range)) << id;
    // Still a card: display I2C on line 4 reaches its devices.
    auto device = std::make_shared<gputest::RegisterDevice>();
    ASSERT_TRUE(Sim().Control().Attach("A", 4, 0xD4, device));
    uint8_t byte = 0x5A;
    EXPECT_TRUE(adapter.I2CWrite(0xD4, 0x10, &byte, 1, 4));
    EXPECT_EQ(device->Registers(0x10, 1), std::vector<uint8_t>{0x5A});
}

// The four cases: no capabilities entry, a capabilities call answering -1, no level-reading entry,
// and no thermal enumeration entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, Od7InitFailure,
    ::testing::Values(InitFailure{"nocapsentry", "no_odn_caps", ""},
                      InitFailure{"capsfail", "", "result ADL2_OverdriveN_CapabilitiesX2_Get -1\n"},
                      InitFailure{"nolevelentry", "no_odn_clock_get", ""},
                      InitFailure{"nothermalentry", "no_thermal_enum", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Od7, ThermalControllersAreListedOnceEachWithTheirOwnIndex) {
    // CPU, GPU, an index whose enumeration fails, GPU.
    auto& adapter = Start("thermal=2,1,x,1");
    const auto& controllers = adapter.GetThermalControllers();
    // Only the two GPU controllers are kept, each with its own enumeration index, 1 and 3; index
    // 2, whose enumeration fails, adds nothing.
    ASSERT_EQ(controllers.size(), 2u) << "a failing index must not add the previous controller again";
    EXPECT_EQ(controllers[0].Index, 1);
    EXPECT_EQ(controllers[1].Index, 3);
    // Five calls: indices 0 to 3 from the description and then index 4, whose answer ends the
    // enumeration.
    EXPECT_EQ(Sim().Calls("ADL2_Overdrive5_ThermalDevices_Enum").size(), 5u);

    // The fans are set on the controllers' own indices, not on their places in the list.
    Forget();
    // Clearing the journal first means the sets checked next are all this call sent, one per
    // listed controller.
    EXPECT_TRUE(adapter.SetOd5FanSpeed(40));
    auto sets = Sim().Args("ADL2_Overdrive5_FanSpeed_Set");
    ASSERT_EQ(sets.size(), 2u);
    // Each set names the controller's own index first and the percent fourth.
    EXPECT_EQ(sets[0], (std::vector<int64_t>{1, 16, 1, 40, 1}));
    EXPECT_EQ(sets[1], (std::vector<int64_t>{3, 16, 1, 40, 1}));
    // The controller at index 0 is not listed, so it keeps its default, while the one at index 1
    // takes 40.
    EXPECT_EQ(Sim().Od7("A").controllers[0].percent, sim::Od7Controller::kDefaultPercent);
    EXPECT_EQ(Sim().Od7("A").controllers[1].percent, 40);
}

// With no controllers there is a single enumeration call; a fan write then fails, the fan mode
// reads 0, and neither makes a library call.
TEST_F(Od7, EnumerationStopsAtNoDataOrAfter255Indices) {
    auto& none = Start("thermal=");
    EXPECT_TRUE(none.GetThermalControllers().empty());
    EXPECT_EQ(Sim().Calls("ADL2_Overdrive5_ThermalDevices_Enum").size(), 1u);
    Forget();
    EXPECT_FALSE(none.SetOd5FanSpeed(50));
    EXPECT_EQ(none.GetFanMode(), 0);
    EXPECT_TRUE(Sim().Control().Journal().empty());

    // When every index keeps answering, enumeration stops after 255 calls, indices 0 through 254,
    // and here still lists no controller.
    auto& endless = Start("thermal= thermal.more=2");
    EXPECT_TRUE(endless.GetThermalControllers().empty());
    auto indices = Sim().Args("ADL2_Overdrive5_ThermalDevices_Enum");
    ASSERT_EQ(indices.size(), 255u);
    EXPECT_EQ(indices.back(), std::vector<int64_t>{254});
}

// Each value has its own source: fan 1500 RPM as given, temp 61500 read as 61.5 degrees, activity
// 33 as the load, vram 2048 as memory usage, the clocks from the top levels in force (190500 to
// 1905, 87500 to 875) and both limits from the limits in force.
TEST_F(Od7, HardwareMonitorValuesFromEachSource) {
    auto& adapter = Start("fan=1500 temp=61500 activity=33", "", "vram=2048");
    ASSERT_TRUE(adapter.UpdateHwmValues());
    struct Expected {
        _ADL_HWM_ID id;
        double value;
    };
    const Expected expected[] = {
        {HWM_GPU_CORE_CLOCK, 1905}, {HWM_GPU_MEMORY_CLOCK, 875}, {HWM_GPU_LOAD, 33},
        {HWM_FAN_SPEED_RPM, 1500},  {HWM_MEMORY_USAGE, 2048},    {HWM_GPU_TEMPERATURE, 61.5},
        {HWM_TEMPERATURE_LIMIT, 95}, {HWM_TDP_LIMIT, 0},
    };
    for (const Expected& e : expected) {
        EXPECT_DOUBLE_EQ(Hwm(e.id).Value, e.value) << e.id;
        EXPECT_EQ(Hwm(e.id).Name, kHwmValueNames[e.id]);
        EXPECT_TRUE(Hwm(e.id).Set);
    }
    // Fan percent, VDDC and CPU usage have no source on this adapter and stay unset.
    for (_ADL_HWM_ID id : {HWM_FAN_SPEED_PERCENT, HWM_VDDC, HWM_CPU_USAGE}) {
        EXPECT_EQ(Hwm(id).Value, -1.0);
        EXPECT_FALSE(Hwm(id).Set);
    }
    // The temperature is read once, with the single argument 1.
    EXPECT_EQ(Sim().Args("ADL2_OverdriveN_Temperature_Get"), std::vector<std::vector<int64_t>>{{1}});
}

TEST_F(Od7, ASteadyFanIsReportedAsReadEveryTime) {
    // The Overdrive 5 reading (35 % = 1050 RPM) differs, so a swap to it would show.
    auto& adapter = Start("fan=1500");
    // Twelve readings in a row must all give 1500, so none of them switches to the other source.
    for (int reading = 1; reading <= 12; ++reading) {
        ASSERT_TRUE(adapter.UpdateHwmValues());
        EXPECT_EQ(Hwm(HWM_FAN_SPEED_RPM).Value, 1500.0) << "reading " << reading;
    }
    EXPECT_TRUE(Sim().Calls("ADL2_Overdrive5_FanSpeed_Get").empty());
}

TEST_F(Od7, AFanReadingOfZeroFallsBackToTheOlderReadings) {
    auto& adapter = Start("fan=0 thermal=2,1");
    ASSERT_TRUE(adapter.UpdateHwmValues());
    // The Overdrive 5 reading of 35 % is converted with the simulator's RPM per percent; with
    // thermal=2,1 the GPU controller is at index 1.
    EXPECT_EQ(Hwm(HWM_FAN_SPEED_RPM).Value, 35.0 * sim::Od7Controller::kRpmPerPercent);
    // A complete request for RPM, on the GPU controller's own index.
    EXPECT_EQ(Sim().Args("ADL2_Overdrive5_FanSpeed_Get"), (std::vector<std::vector<int64_t>>{{1, 16, 2}}));

    // When the Overdrive 5 reading fails, the Overdrive 6 one stands in.
    Sim().Control().SetResult("ADL2_Overdrive5_FanSpeed_Get", -1, -1);
    ASSERT_TRUE(adapter.SetOd5FanSpeed(60));
    // With the Overdrive 5 read answering -1, the reading that follows reflects the 60 % just set
    // through Overdrive 5.
    ASSERT_TRUE(adapter.UpdateHwmValues());
    EXPECT_EQ(Hwm(HWM_FAN_SPEED_RPM).Value, 60.0 * sim::Od7Controller::kRpmPerPercent);
}

// SetFanSpeed writes both fans: the Overdrive 5 controller's percent, marked user-defined, and the
// OverdriveN fan in mode 3 with its target and minimum limit at that share of the range maximum.
TEST_F(Od7, SetFanSpeedFixesBothFansAndResetReturnsThemToTheDriver) {
    auto& adapter = Start();
    ASSERT_TRUE(adapter.SetFanSpeed(50));
    sim::Od7State state = Sim().Od7("A");
    EXPECT_EQ(state.controllers[0].percent, 50);
    EXPECT_TRUE(state.controllers[0].userDefined);
    EXPECT_EQ(state.fanMode, 3);
    EXPECT_EQ(state.fanTarget, 1600);  // 50 % of the 3200 maximum
    EXPECT_EQ(state.fanMinLimit, 1600);
    // GetFanMode reads 1 once a fixed speed has been set by the user.
    EXPECT_EQ(adapter.GetFanMode(), 1);
    // The mode query asks for a percentage on a complete record.
    EXPECT_EQ(Sim().Args("ADL2_Overdrive5_FanSpeed_Get").back(), (std::vector<int64_t>{0, 16, 1}));

    // Clearing the journal makes the checks below cover the reset alone.
    Forget();
    // The reset restores the controller's default through its own call, puts the OverdriveN fan
    // back in mode 2, and GetFanMode reads 0 again.
    ASSERT_TRUE(adapter.ResetFanSpeed());
    state = Sim().Od7("A");
    EXPECT_EQ(state.controllers[0].percent, sim::Od7Controller::kDefaultPercent);
    EXPECT_FALSE(state.controllers[0].userDefined);
    EXPECT_EQ(state.fanMode, 2);
    EXPECT_TRUE(Sim().Calls("ADL2_Overdrive5_FanSpeed_Set").empty()) << "no user speed of 0 on the way back";
    EXPECT_EQ(adapter.GetFanMode(), 0);
}

struct StuckDefault {
    const char* name;
    const char* variant;
    const char* more;
};

void PrintTo(const StuckDefault& c, std::ostream* out) { *out << c.name; }

class Od7ResetWithoutDefault : public Od7, public ::testing::WithParamInterface<StuckDefault> {};

// When the Overdrive 5 default cannot be restored, ResetFanSpeed still succeeds and returns the
// OverdriveN fan to mode 2, but writes no speed, leaving the controller at 60.
TEST_P(Od7ResetWithoutDefault, NeverLeavesTheFanStopped) {
    auto& adapter = Start("", GetParam().variant, "", GetParam().more);
    ASSERT_TRUE(adapter.SetFanSpeed(60));
    Forget();
    // A percent of -1 is refused.
    EXPECT_FALSE(adapter.SetOd5FanSpeed(-1));
    EXPECT_TRUE(adapter.ResetFanSpeed());
    sim::Od7State state = Sim().Od7("A");
    EXPECT_EQ(state.controllers[0].percent, 60) << "the fan keeps turning when its default cannot be restored";
    EXPECT_TRUE(Sim().Calls("ADL2_Overdrive5_FanSpeed_Set").empty());
    EXPECT_EQ(state.fanMode, 2);  // the OverdriveN fan is back to automatic all the same
}

// One library build lacks the default-restore entry; in the other that call answers -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Od7ResetWithoutDefault,
    ::testing::Values(StuckDefault{"noentry", "no_fan_default", ""},
                      StuckDefault{"fails", "", "result ADL2_Overdrive5_FanSpeedToDefault_Set -1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case: the percent asked for, the percent the Overdrive 5 controller must hold, and the
// OverdriveN target it must end with.
TEST_F(Od7, FanSpeedZeroAndTheOverdriveNTarget) {
    struct Case {
        const char* od7;
        int percent;
        int od5Percent;
        int target;
    };
    const Case cases[] = {
        {"", 0, 0, 32},                        // a target of 0 counts as 1 % of 3200
        {"fan.speed=0:90:0", 0, 0, 0},         // 1 % of 90, truncated
        {"", 150, 100, 3200},                  // more than 100 % is 100 %
        {"", 25, 25, 800},
    };
    // Each case starts again from a fresh description and adapter, so no fan state carries over;
    // for 25 %, 25 % of the 3200 maximum is 800.
    for (const Case& c : cases) {
        auto& adapter = Start(c.od7);
        ASSERT_TRUE(adapter.SetFanSpeed(c.percent));
        sim::Od7State state = Sim().Od7("A");
        EXPECT_EQ(state.controllers[0].percent, c.od5Percent) << c.percent;
        EXPECT_EQ(state.fanMode, 3) << c.percent;
        EXPECT_EQ(state.fanTarget, c.target) << c.percent;
    }
}

// Temperature 110 and power -50 are the top and bottom of the ranges 80..110 and -50..50, so both
// ends are accepted.
TEST_F(Od7, SetPowerLimitTakesBothEndsOfItsRangesAndRefusesBeyond) {
    auto& adapter = Start();
    ASSERT_TRUE(adapter.SetPowerLimit(110, -50));
    // The single red log line shows the limits read before the write, 95 and 0, not the new ones.
    auto lines = LogLines("Adapter TDP");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Temp:95, Power:0");
    EXPECT_EQ(lines[0].colour, kRed);
    // A set sends a first field of 3, then power, then temperature.
    EXPECT_EQ(Sim().Args("ADL2_OverdriveN_PowerLimit_Set").back(), (std::vector<int64_t>{3, -50, 110}));

    Forget();
    // 111 and 79 lie outside 80..110 and 51 outside -50..50; each is refused before any call or
    // log line.
    EXPECT_FALSE(adapter.SetPowerLimit(111, 0));
    EXPECT_FALSE(adapter.SetPowerLimit(95, 51));
    EXPECT_FALSE(adapter.SetPowerLimit(79, 0));
    EXPECT_EQ(LogLines("Adapter TDP").size(), 1u);
    EXPECT_TRUE(Sim().Control().Journal().empty());

    // The default comes back.
    ASSERT_TRUE(adapter.ResetPowerLimit());
    sim::Od7State state = Sim().Od7("A");
    EXPECT_EQ(state.tdpLimit, 0);
    EXPECT_EQ(state.maxTemperature, 95);
    // The reset sends back the -50 and 110 it has just read, with a first field of 1 rather than
    // 3, yet the state above holds the defaults 0 and 95.
    EXPECT_EQ(Sim().Args("ADL2_OverdriveN_PowerLimit_Set").back(), (std::vector<int64_t>{1, -50, 110}));
}

// Without the power-limit reading entry the write still goes through; the log line shows zeros for
// the values it could not read.
TEST_F(Od7, PowerLimitWithoutItsReading) {
    auto& adapter = Start("", "no_odn_power_get");
    // The write does not depend on the reading, which only feeds the log line.
    ASSERT_TRUE(adapter.SetPowerLimit(100, 20));
    EXPECT_EQ(Sim().Od7("A").tdpLimit, 20);
    ASSERT_EQ(LogLines("Adapter TDP").size(), 1u);
    EXPECT_EQ(LogLines("Adapter TDP")[0].text, "Temp:0, Power:0");
    // Resetting writes back what it read: without the reading it writes nothing.
    Forget();
    // The reset needs that reading for the values it sends, so it fails with no call at all.
    EXPECT_FALSE(adapter.ResetPowerLimit());
    EXPECT_TRUE(Sim().Control().Journal().empty());
}

// A reading answering -1 stops the reset just as a missing entry does.
TEST_F(Od7, ResetPowerLimitWritesNothingAfterAFailedRead) {
    auto& adapter = Start("", "", "", "result ADL2_OverdriveN_PowerLimit_Get -1\n");
    EXPECT_FALSE(adapter.ResetPowerLimit());
    EXPECT_TRUE(Sim().Calls("ADL2_OverdriveN_PowerLimit_Set").empty());
}

// SetClocks keeps level 0 as it is, scales every higher default level by target over default top,
// and writes the result as a manual curve.
TEST_F(Od7, SetClocksScalesTheDefaultCurvesAboveTheirFirstLevel) {
    auto& adapter = Start();
    // Twice the top levels: every scaled level doubles.
    ASSERT_TRUE(adapter.SetClocks(381000, 2300, 175000, 2700));
    sim::Od7State state = Sim().Od7("A");
    ASSERT_EQ(state.sclk.size(), 8u);
    // 381000 over the default top 190500 is 2, so 130000 becomes 260000, while level 0 stays 30000
    // at 750; the rest of the 8-entry buffer stays zero.
    EXPECT_EQ(Clocks(state.sclk), (std::vector<int>{30000, 260000, 381000, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Voltages(state.sclk), (std::vector<int>{750, 1800, 2300, 0, 0, 0, 0, 0}));
    // Scaled system levels are written with enabled 3, while the memory levels keep 1.
    EXPECT_EQ(Enabled(state.sclk), (std::vector<int>{1, 3, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Clocks(state.mclk), (std::vector<int>{10000, 175000, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Voltages(state.mclk), (std::vector<int>{750, 2700, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Enabled(state.mclk), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Sim().Args("ADL2_OverdriveN_SystemClocksX2_Set")[0][1], 3) << "written as a manual curve";

    // The current values follow the curve in force.
    EXPECT_DOUBLE_EQ(adapter.UpdateCurrentSettings(OD_GPU_CLOCK)->Current, 3810);
    EXPECT_DOUBLE_EQ(adapter.UpdateCurrentSettings(OD_MEMORY_VOLTAGE)->Current, 2700);

    // The default preset writes the default curves back and logs nothing when both writes succeed.
    ASSERT_TRUE(adapter.SetPerformanceDefault());
    state = Sim().Od7("A");
    EXPECT_EQ(Clocks(state.sclk), (std::vector<int>{30000, 130000, 190500}));
    EXPECT_EQ(Clocks(state.mclk), (std::vector<int>{10000, 87500}));
    EXPECT_TRUE(LogLines("SetPerformanceDefault").empty());
}

// The default curve's top voltage is 0, so scaling voltages by it would divide by zero; the clocks
// still double, 190500 to 381000, and the voltages stay 0.
TEST_F(Od7, ATopVoltageOfZeroIsNoDivisor) {
    auto& adapter = Start("sclk=30000:0,190500:0");
    ASSERT_TRUE(adapter.SetClocks(381000, 1200, 175000, 2700));
    sim::Od7State state = Sim().Od7("A");
    EXPECT_EQ(Clocks(state.sclk)[1], 381000);
    EXPECT_EQ(Voltages(state.sclk), std::vector<int>(8, 0)) << "voltages stay as they are, never a converted infinity";
}

TEST_F(Od7, ALevelCountOfZeroReadsNoLevelBeforeTheFirst) {
    // Three ways to a level count of 0: no levels, a first level with clock 0 (the later level is
    // then not counted), and an explicit count of 0.
    for (const char* od7 : {"sclk=", "sclk=0:800,150000:1000", "levels=0"}) {
        SCOPED_TRACE(od7);
        auto& adapter = Start(od7);
        EXPECT_TRUE(adapter.Initialize());
        EXPECT_EQ(adapter.GetSystemClockLevelCount(), 0);
        // Ranges are known, the defaults are not.
        EXPECT_TRUE(std::isnan(Setting(OD_GPU_CLOCK).Default));
        EXPECT_TRUE(std::isnan(Setting(OD_GPU_VOLTAGE).Default));
        EXPECT_DOUBLE_EQ(Setting(OD_GPU_CLOCK).Maximum, 2500);
        EXPECT_DOUBLE_EQ(Setting(OD_POWER_LIMIT).Maximum, 50);

        EXPECT_TRUE(std::isnan(adapter.UpdateCurrentSettings(OD_GPU_CLOCK)->Current));
        Forget();
        // With no levels SetClocks reports success yet writes no curve.
        EXPECT_TRUE(adapter.SetClocks(200000, 1100, 100000, 1350));
        EXPECT_TRUE(Sim().Calls("ADL2_OverdriveN_SystemClocksX2_Set").empty());
        // A preset has no default clock to scale: it changes nothing.
        Forget();
        // Both presets scale the default top clock, unknown here, so they fail before writing a
        // power limit or a curve.
        EXPECT_FALSE(adapter.SetPerformanceOC());
        EXPECT_FALSE(adapter.SetPerformanceSilent());
        EXPECT_TRUE(Sim().Calls("ADL2_OverdriveN_PowerLimit_Set").empty());
        EXPECT_TRUE(Sim().Calls("ADL2_OverdriveN_MemoryClocksX2_Set").empty());
    }
}

TEST_F(Od7, UpdateCurrentSettingsRefreshesThenReturnsTheRecord) {
    auto& adapter = Start();
    // Each call refreshes the settings and returns a pointer to the same stored record.
    ADL_ODRange* first = adapter.UpdateCurrentSettings(OD_POWER_LIMIT);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(adapter.UpdateCurrentSettings(OD_POWER_LIMIT), first);
    EXPECT_DOUBLE_EQ(first->Current, 0);
    ASSERT_TRUE(adapter.SetPowerLimit(100, 25));
    Forget();
    // Both ids are out of range and give null, yet each call still refreshes first: two curve
    // reads follow Forget, and the values checked below are the new ones.
    EXPECT_EQ(adapter.UpdateCurrentSettings(static_cast<_ADL_SETTING_ID>(8)), nullptr);
    EXPECT_EQ(adapter.UpdateCurrentSettings(static_cast<_ADL_SETTING_ID>(-1)), nullptr);
    // After SetPowerLimit(100, 25) power reads 25 and temperature 100; clocks and voltages come
    // from the top levels in force, and the fan speed has no current value, so it stays NaN.
    EXPECT_DOUBLE_EQ(Setting(OD_POWER_LIMIT).Current, 25);
    EXPECT_DOUBLE_EQ(Setting(OD_TEMPERATURE_LIMIT).Current, 100);
    EXPECT_DOUBLE_EQ(Setting(OD_GPU_CLOCK).Current, 1905);
    EXPECT_DOUBLE_EQ(Setting(OD_MEMORY_VOLTAGE).Current, 1350);
    EXPECT_TRUE(std::isnan(Setting(OD_FAN_SPEED).Current));
    EXPECT_EQ(Sim().Calls("ADL2_OverdriveN_SystemClocksX2_Get").size(), 2u);
    EXPECT_EQ(Sim().Args("ADL2_OverdriveN_SystemClocksX2_Get")[0][1], 0) << "the levels in force";
}

// The overclock preset logs its factors and resulting clocks in green, raises the power limit to
// 50, keeps the temperature limit and scales the curves from their defaults.
TEST_F(Od7, OverclockPresetLogsFactorsAndClocksAndSetsPowerAndCurves) {
    auto& adapter = Start();
    ASSERT_TRUE(adapter.SetPerformanceOC());
    auto lines = LogLines("SetPerformanceOC");
    ASSERT_EQ(lines.size(), 2u);
    // The float factors printed as doubles show their single-precision values.
    EXPECT_EQ(lines[0].text, "GpuClock=1.03999996185303, MemClock=1.00399994850159");
    EXPECT_EQ(lines[0].colour, kGreen);
    // 1905 * 1.04f and 875 * 1.004f, truncated.
    EXPECT_EQ(lines[1].text, "GpuClock=1981, MemClock=878");
    sim::Od7State state = Sim().Od7("A");
    EXPECT_EQ(state.tdpLimit, 50);
    EXPECT_EQ(state.maxTemperature, 95);
    // Level 0 is kept, the top clock lands within 1 of 198100, and the top voltage stays 1150.
    EXPECT_EQ(Clocks(state.sclk)[0], 30000);
    EXPECT_NEAR(Clocks(state.sclk)[2], 198100, 1);
    EXPECT_NEAR(Clocks(state.mclk)[1], 87800, 1);
    EXPECT_EQ(Voltages(state.sclk)[2], 1150);
}

// Each case: the power range given in the od7 statement, which preset runs, and the power limit it
// must leave.
TEST_F(Od7, PresetPowerLimitsAreHeldInsideTheRange) {
    struct Case {
        const char* od7;
        bool overclock;
        int tdp;
    };
    const Case cases[] = {
        {"power=-50:20:0", true, 20},   // 50 lowered to the maximum
        {"power=-50:50:0", false, -15},
        {"power=0:50:0", false, 0},     // -15 raised to the minimum
    };
    for (const Case& c : cases) {
        auto& adapter = Start(c.od7);
        ASSERT_TRUE(c.overclock ? adapter.SetPerformanceOC() : adapter.SetPerformanceSilent());
        EXPECT_EQ(Sim().Od7("A").tdpLimit, c.tdp) << c.od7;
    }
    // Both silent runs log; the first factor line shows 0.96f and 0.996f widened to double.
    auto lines = LogLines("SetPerformanceSilent");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "GpuClock=0.959999978542328, MemClock=0.995999991893768");
}

TEST_F(Od7, PresetFactorsInSinglePrecision) {
    // Subsystem 0x0B361002 takes 1.02, held as slightly less: 1500 MHz gives 1529, not 1530.
    subsystemId_ = 0x0B36;
    auto& adapter = Start("sclk=30000:750,150000:1000");
    // The combined subsystem puts the id 0x0B36 above the vendor 0x1002.
    ASSERT_EQ(adapter.GetPciInfo()->Subsystem, 0x0B361002u);
    ASSERT_TRUE(adapter.SetPerformanceOC());
    auto lines = LogLines("SetPerformanceOC");
    ASSERT_EQ(lines.size(), 2u);
    // 1500 * 1.02f is just under 1530, so it truncates to 1529; 875 * 1.02f is just under 892.5
    // and gives 892; this subsystem's power limit is 15.
    EXPECT_EQ(lines[1].text, "GpuClock=1529, MemClock=892");
    EXPECT_EQ(Sim().Od7("A").tdpLimit, 15);
}

struct MissingClockEntry {
    const char* name;
    const char* variant;
    std::vector<std::string> failures;
};

void PrintTo(const MissingClockEntry& c, std::ostream* out) { *out << c.name; }

class Od7MissingClockEntries : public Od7, public ::testing::WithParamInterface<MissingClockEntry> {};

// With either the set or the get entry missing, SetClocks and SetPerformanceDefault still return
// true, the default preset logs one red line per missing call, and the curves in force keep their
// defaults.
TEST_P(Od7MissingClockEntries, AreNeverCalledAndAreReported) {
    auto& adapter = Start("", GetParam().variant);
    EXPECT_TRUE(adapter.SetClocks(200000, 1100, 90000, 1350));
    EXPECT_TRUE(adapter.SetPerformanceDefault());
    std::vector<std::string> texts;
    for (const auto& line : LogLines("SetPerformanceDefault")) {
        texts.push_back(line.text);
        EXPECT_EQ(line.colour, kRed);
    }
    EXPECT_EQ(texts, GetParam().failures);
    // The curves in force are untouched.
    sim::Od7State state = Sim().Od7("A");
    EXPECT_EQ(Clocks(state.sclk), Clocks(state.defaultSclk));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Od7MissingClockEntries,
    ::testing::Values(
        MissingClockEntry{"set",
                          "no_odn_clock_set",
                          {"ADL2_OverdriveN_SystemClocksX2_Set Fail", "ADL2_OverdriveN_MemoryClocksX2_Set Fail"}},
        MissingClockEntry{"get",
                          "no_odn_clock_get",
                          {"ADL2_OverdriveN_SystemClocksX2_Get Fail", "ADL2_OverdriveN_MemoryClocksX2_Get Fail"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Index 5 is past the single adapter loaded, so this adapter is invalid; every operation fails
// with no library call, except SetFanCurve with no points, which reports success.
TEST_F(Od7, AnInvalidAdapterChangesNothing) {
    Start();
    TOD7VideoAdapter invalid(5);
    ASSERT_FALSE(invalid.IsValid());
    Forget();
    EXPECT_FALSE(invalid.UpdateHwmValues());
    EXPECT_FALSE(invalid.SetFanSpeed(50));
    EXPECT_FALSE(invalid.SetPowerLimit(95, 0));
    EXPECT_FALSE(invalid.ResetPowerLimit());
    EXPECT_FALSE(invalid.SetClocks(200000, 1100, 90000, 1350));
    EXPECT_FALSE(invalid.SetPerformanceOC());
    EXPECT_FALSE(invalid.SetPerformanceDefault());
    EXPECT_FALSE(invalid.SetPerformanceSilent());
    EXPECT_TRUE(invalid.SetFanCurve(nullptr, 0));
    EXPECT_TRUE(Sim().Control().Journal().empty());
}

// A capability record can report any level count; operations size their buffers
// from it, so an absurd count must not become an absurd allocation.
TEST(OdnLevelBuffer, CapacityIsBoundedWhateverTheCountReported) {
    // Counts below 0 give 0 and counts above 64 are held at 64, up to INT32_MAX; the header's
    // level count, Capacity and ReportedLevels agree, and a freshly zeroed buffer counts no level.
    const struct {
        int32_t reported;
        int32_t capacity;
    } cases[] = {{-5, 0}, {0, 0}, {3, 3}, {64, 64}, {65, 64}, {std::numeric_limits<int32_t>::max(), 64}};
    for (const auto& c : cases) {
        TOdnLevelBuffer levels(c.reported, 0);
        EXPECT_EQ(levels.Capacity(), c.capacity) << c.reported;
        EXPECT_EQ(levels.Get()->iNumberOfPerformanceLevels, c.capacity) << c.reported;
        EXPECT_EQ(levels.ReportedLevels(), c.capacity) << c.reported;
        EXPECT_EQ(levels.CountLevels(), 0) << c.reported;  // zeroed levels: no clock set
    }
}
