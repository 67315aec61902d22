/*
 * Drives an Overdrive 8 card through the display library's indexed setting tables. Initialize
 * reads the initial settings once, recording whether that read succeeded, and fills the setting
 * map's supported flags, ranges and defaults from them. Every change is built as a TRequest in
 * which only the entries set are marked requested, and is sent through Send. Changes that must
 * keep the rest of a curve first read the current settings and copy them into the request. Monitor
 * values come from the power-management log and the memory-usage call, and are reset to unset
 * before each refresh.
 */
#include "gpu/Od8videoadapter.h"

#include <algorithm>
#include <cstring>

#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"

using namespace platform;

namespace {

// Size of every setting table and the count each cleared record starts with.
constexpr int32_t kFeatures = OD8_COUNT;

// Where each setting of the map takes its range from, and whether it is supported.
struct SettingSource {
    _ADL_SETTING_ID id;
    // Copied as is into the range's Supported flag.
    int32_t supported;
    // Index into the initial settings whose default, minimum and maximum the range takes.
    int32_t rangeFrom;
};
// Drives InitOverdrive8. Memory voltage and the temperature limit are marked unsupported but still
// take a range from the entry they name.
constexpr SettingSource kSettingSources[] = {
    {OD_GPU_CLOCK, 1, OD8_GFXCLK_FMAX},
    {OD_MEMORY_CLOCK, 1, OD8_UCLK_FMAX},
    // The first voltage point, as the driver reports the voltage range there.
    {OD_GPU_VOLTAGE, 1, OD8_GFXCLK_VOLTAGE1},
    {OD_MEMORY_VOLTAGE, 0, OD8_GFXCLK_VOLTAGE1},
    {OD_FAN_SPEED, 1, OD8_FAN_MIN_SPEED},
    {OD_FAN_TEMPERATURE, 1, OD8_FAN_TARGET_TEMP},
    {OD_POWER_LIMIT, 1, OD8_POWER_PERCENTAGE},
    {OD_TEMPERATURE_LIMIT, 0, OD8_FAN_TARGET_TEMP},
};

// The current value each refreshed setting shows.
struct CurrentSource {
    _ADL_SETTING_ID id;
    // Index into the current settings whose value becomes the setting's Current.
    int32_t currentFrom;
};
// Settings not listed here, such as the fans and memory voltage, keep their Current untouched on
// refresh.
constexpr CurrentSource kCurrentSources[] = {
    {OD_GPU_CLOCK, OD8_GFXCLK_FREQ3},
    {OD_MEMORY_CLOCK, OD8_UCLK_FMAX},
    {OD_GPU_VOLTAGE, OD8_GFXCLK_VOLTAGE3},
    {OD_POWER_LIMIT, OD8_POWER_PERCENTAGE},
    {OD_TEMPERATURE_LIMIT, OD8_FAN_TARGET_TEMP},
};

constexpr int32_t kFanCurveFirst = OD8_FAN_CURVE_TEMPERATURE_1;
// Loops from kFanCurveFirst to kFanCurveLast treat every id in between as a fan-curve entry.
constexpr int32_t kFanCurveLast = OD8_FAN_CURVE_SPEED_5;
constexpr int32_t kFanCurveSpeeds[] = {OD8_FAN_CURVE_SPEED_1, OD8_FAN_CURVE_SPEED_2, OD8_FAN_CURVE_SPEED_3,
                                       OD8_FAN_CURVE_SPEED_4, OD8_FAN_CURVE_SPEED_5};
constexpr int32_t kFanCurveTemperatures[] = {OD8_FAN_CURVE_TEMPERATURE_1, OD8_FAN_CURVE_TEMPERATURE_2,
                                             OD8_FAN_CURVE_TEMPERATURE_3, OD8_FAN_CURVE_TEMPERATURE_4,
                                             OD8_FAN_CURVE_TEMPERATURE_5};
// Point count SetFanCurve requires and writes.
constexpr int32_t kFanCurvePoints = 5;
// The clock and voltage settings a clock request re-sends.
constexpr int32_t kClockSettingsLast = OD8_UCLK_FMAX;
// What the presets request or scale: the clock and voltage settings and the power limit.
constexpr int32_t kPresetSettingsLast = OD8_POWER_PERCENTAGE;

// Sensors of the power-management log, and the monitor value each fills.
struct SensorSource {
    int sensor;
    // The monitor value filled when the sensor reports itself supported.
    _ADL_HWM_ID id;
};
// Each sensor value indexes the log's sensors array.
constexpr SensorSource kSensorSources[] = {
    {PMLOG_CLK_GFXCLK, HWM_GPU_CORE_CLOCK},
    {PMLOG_CLK_MEMCLK, HWM_GPU_MEMORY_CLOCK},
    {PMLOG_FAN_RPM, HWM_FAN_SPEED_RPM},
    {PMLOG_INFO_ACTIVITY_GFX, HWM_GPU_LOAD},
    // The edge sensor: the temperature the driver shows as the card's.
    {PMLOG_TEMPERATURE_EDGE, HWM_GPU_TEMPERATURE},
};

// A cleared record has every entry zero, so a failed read leaves zeros with the full count.
void ClearInitSetting(ADLOD8InitSetting* settings) {
    std::memset(settings, 0, sizeof *settings);
    settings->count = kFeatures;
}

void ClearCurrentSetting(ADLOD8CurrentSetting* settings) {
    std::memset(settings, 0, sizeof *settings);
    settings->count = kFeatures;
}

}  // namespace

// One settings request: cleared, count 29; an entry asks for something once requested.
class TOD8VideoAdapter::TRequest {
public:
    TRequest() {
        std::memset(&record_, 0, sizeof record_);
        record_.count = kFeatures;
    }
    // Marks the entry requested with the given value and reset flag; entries never set stay at
    // zero and unrequested.
    void Set(int32_t id, int32_t value, bool reset = false) { record_.od8SettingTable[id] = {value, 1, reset ? 1 : 0}; }
    ADLOD8SetSetting* Get() { return &record_; }

private:
    ADLOD8SetSetting record_;
};

TOD8VideoAdapter::TOD8VideoAdapter(int32_t adapterIndex) : IVideoAdapter(adapterIndex) {
    m_iOverdriveVersion = 8;
    // Initialize's result is not checked here; it always returns true.
    Initialize();
}

TOD8VideoAdapter::~TOD8VideoAdapter() { TOD8VideoAdapter::Release(); }

bool TOD8VideoAdapter::Initialize() {
    // Always reports true, even when the initial settings could not be read; m_bInitSettingRead
    // holds that outcome.
    InitOverdrive8();
    return true;
}

// Nothing is owned that needs freeing.
bool TOD8VideoAdapter::Release() { return true; }

bool TOD8VideoAdapter::GetInitSetting(int32_t adapterIndex, ADLOD8InitSetting* settings) {
    ClearInitSetting(settings);
    // The X2 variant is preferred. It returns a library-allocated list that is freed whether or
    // not the read succeeded, and a null list is accepted only when no features are reported.
    if (auto x2 = AdlEntry<AdlFn::ADL2_Overdrive8_Init_SettingX2_Get>()) {
        int capabilities = 0, features = kFeatures;
        ADLOD8SingleInitSetting* list = nullptr;
        bool ok = x2(AdlContext, adapterIndex, &capabilities, &features, &list) == ADL_OK &&
                  (list != nullptr || features <= 0);
        if (ok) {
            // A reported count above kFeatures is cut to it and a negative one becomes 0, so the
            // copy never overruns the fixed table.
            settings->count = std::clamp(features, 0, kFeatures);
            settings->overdrive8Capabilities = capabilities;
            std::copy_n(list, settings->count, settings->od8SettingTable);
        }
        void* buffer = list;
        AdlMemoryFree(&buffer);
        return ok;
    }
    if (auto get = AdlEntry<AdlFn::ADL2_Overdrive8_Init_Setting_Get>()) {
        if (get(AdlContext, adapterIndex, settings) == ADL_OK) return true;
        // A failed fixed-size read is cleared again so no partial data remains.
        ClearInitSetting(settings);
    }
    return false;
}

bool TOD8VideoAdapter::GetCurrentSetting(int32_t adapterIndex, ADLOD8CurrentSetting* settings) {
    ClearCurrentSetting(settings);
    // Same scheme as GetInitSetting: the X2 list is copied up to kFeatures and always freed, with
    // the fixed-size read as fallback.
    if (auto x2 = AdlEntry<AdlFn::ADL2_Overdrive8_Current_SettingX2_Get>()) {
        int features = kFeatures;
        int* list = nullptr;
        bool ok = x2(AdlContext, adapterIndex, &features, &list) == ADL_OK && (list != nullptr || features <= 0);
        if (ok) {
            settings->count = std::clamp(features, 0, kFeatures);
            std::copy_n(list, settings->count, settings->Od8SettingTable);
        }
        void* buffer = list;
        AdlMemoryFree(&buffer);
        return ok;
    }
    if (auto get = AdlEntry<AdlFn::ADL2_Overdrive8_Current_Setting_Get>()) {
        if (get(AdlContext, adapterIndex, settings) == ADL_OK) return true;
        ClearCurrentSetting(settings);
    }
    return false;
}

bool TOD8VideoAdapter::InitOverdrive8() {
    m_bInitSettingRead = GetInitSetting(m_iAdapterIndex, &m_InitSetting);
    // Ranges are filled even when the read failed, then from the zeroed table, so each range and
    // default is 0.
    for (const SettingSource& source : kSettingSources) {
        ADL_ODRange* range = SettingRecord(source.id);
        const ADLOD8SingleInitSetting& from = Init(source.rangeFrom);
        range->Supported = source.supported;
        range->Default = from.defaultValue;
        range->Minimum = from.minValue;
        range->Maximum = from.maxValue;
        IncludeDefaultInRange(range);
    }
    return true;
}

bool TOD8VideoAdapter::Send(TRequest& request) {
    auto set = AdlEntry<AdlFn::ADL2_Overdrive8_Setting_Set>();
    if (set == nullptr) return false;
    ADLOD8CurrentSetting current;
    ClearCurrentSetting(&current);
    // The current settings the library returns are discarded, and only the result code is
    // reported.
    return set(AdlContext, m_iAdapterIndex, request.Get(), &current) == ADL_OK;
}

bool TOD8VideoAdapter::UpdateHwmValues() {
    if (!m_bValid) return false;
    // Every record is first set to -1, unnamed and unset, so a sensor missing from this refresh
    // shows as unset rather than keeping an old value.
    for (int32_t id = 0; id < kHwmValueCount; ++id) {
        auto& record = m_HwmValues[static_cast<_ADL_HWM_ID>(id)];
        if (!record) record = std::make_unique<_ADL_HwmValue>();
        record->Value = -1.0;
        record->Name.clear();
        record->Set = false;
    }
    if (auto query = AdlEntry<AdlFn::ADL2_New_QueryPMLogData_Get>()) {
        // Cleared, its size left 0, as the driver takes it.
        auto log = std::make_unique<ADLPMLogDataOutput>();
        std::memset(log.get(), 0, sizeof *log);
        if (query(AdlContext, m_iAdapterIndex, log.get()) == ADL_OK) {
            for (const SensorSource& source : kSensorSources) {
                const ADLSingleSensorData& sensor = log->sensors[source.sensor];
                // Unsupported sensors are skipped and stay unset.
                if (sensor.supported != 0) SetHwmValue(&m_HwmValues, source.id, sensor.value);
            }
        }
    }
    if (auto usage = AdlEntry<AdlFn::ADL2_Adapter_VRAMUsage_Get>()) {
        int megabytes = 0;
        if (usage(AdlContext, m_iAdapterIndex, &megabytes) == ADL_OK)
            SetHwmValue(&m_HwmValues, HWM_MEMORY_USAGE, megabytes);
    }
    return true;
}

bool TOD8VideoAdapter::SetFanSpeed(int32_t speed) {
    bool reset = speed < 0;
    // A reset carries the defaults: never zeros standing in for defaults that were never read.
    if (reset && !m_bInitSettingRead) return false;
    ADLOD8CurrentSetting current;
    // The curve's temperatures come from this read: nothing is sent without it.
    if (!GetCurrentSetting(m_iAdapterIndex, &current)) return false;

    TRequest request;
    // The curve's temperatures, and for now its speeds, are sent as read, with the reset flag on
    // every entry when resetting.
    for (int32_t id = kFanCurveFirst; id <= kFanCurveLast; ++id) request.Set(id, current.Od8SettingTable[id], reset);
    // Without a reset, all five curve speeds become the one speed, giving a flat curve. The speed
    // is passed as given, with no clamping.
    for (int32_t id : kFanCurveSpeeds) request.Set(id, reset ? Init(id).defaultValue : speed, reset);
    if (HasCapability(ADL_OD8_TEMPERATURE_FAN)) {
        const auto& setting = Init(OD8_FAN_TARGET_TEMP);
        // Without a reset, the target temperature goes to its minimum, and the minimum fan speed
        // and acoustic limit go to their maximum.
        request.Set(OD8_FAN_TARGET_TEMP, reset ? setting.defaultValue : setting.minValue, reset);
    }
    if (HasCapability(ADL_OD8_FAN_SPEED_MIN)) {
        const auto& setting = Init(OD8_FAN_MIN_SPEED);
        request.Set(OD8_FAN_MIN_SPEED, reset ? setting.defaultValue : setting.maxValue, reset);
    }
    if (HasCapability(ADL_OD8_ACOUSTIC_LIMIT_SCLK)) {
        const auto& setting = Init(OD8_FAN_ACOUSTIC_LIMIT);
        request.Set(OD8_FAN_ACOUSTIC_LIMIT, reset ? setting.defaultValue : setting.maxValue, reset);
    }
    return Send(request);
}

bool TOD8VideoAdapter::SetFanCurve(_FAN_CURVE_POINT* points, int32_t count) {
    // The curve has five points and every one is written: fewer leave no curve to send.
    if (points == nullptr || count < kFanCurvePoints) return false;
    TRequest request;
    // Only the first five points are used, and none is sent with the reset flag.
    for (int32_t point = 0; point < kFanCurvePoints; ++point) {
        request.Set(kFanCurveSpeeds[point], points[point].FanSpeed);
        request.Set(kFanCurveTemperatures[point], points[point].Temperature);
    }
    return Send(request);
}

bool TOD8VideoAdapter::ResetFanSpeed() { return SetFanSpeed(-1); }

// Returns 1 when all five curve speeds are equal, checked first, so a flat default curve also
// gives 1. It returns 2 when any curve entry differs from its initial default, and 0 otherwise or
// when the read fails.
int32_t TOD8VideoAdapter::GetFanMode() {
    ADLOD8CurrentSetting current;
    if (!GetCurrentSetting(m_iAdapterIndex, &current)) return 0;
    const int32_t* values = current.Od8SettingTable;
    bool flat = std::all_of(std::begin(kFanCurveSpeeds), std::end(kFanCurveSpeeds),
                            [&](int32_t id) { return values[id] == values[kFanCurveSpeeds[0]]; });
    if (flat) return 1;
    for (int32_t id = kFanCurveFirst; id <= kFanCurveLast; ++id)
        if (values[id] != Init(id).defaultValue) return 2;
    return 0;
}

ADL_ODRange* TOD8VideoAdapter::UpdateCurrentSettings(_ADL_SETTING_ID id) {
    ADLOD8CurrentSetting current;
    // A failed read leaves the current values as they were.
    if (GetCurrentSetting(m_iAdapterIndex, &current))
        for (const CurrentSource& source : kCurrentSources)
            SettingRecord(source.id)->Current = current.Od8SettingTable[source.currentFrom];
    return SettingRecord(id);
}

bool TOD8VideoAdapter::RequestPowerLimit(bool reset, int32_t powerLimit) {
    // Builds a one-entry request for the power percentage: the initial default with the reset
    // flag, or powerLimit as given.
    if (!m_bValid) return false;
    // Without the capability the request would ask for nothing: no success to report.
    if (!HasCapability(ADL_OD8_POWER_LIMIT)) return false;
    TRequest request;
    request.Set(OD8_POWER_PERCENTAGE, reset ? Init(OD8_POWER_PERCENTAGE).defaultValue : powerLimit, reset);
    return Send(request);
}

bool TOD8VideoAdapter::SetPowerLimit(int32_t temperatureLimit, int32_t powerLimit) {
    (void)temperatureLimit;
    return RequestPowerLimit(false, powerLimit);
}

bool TOD8VideoAdapter::ResetPowerLimit() { return RequestPowerLimit(true, 0); }

bool TOD8VideoAdapter::SetClocks(int32_t gpuClock, int32_t gpuVoltage, int32_t memoryClock, int32_t memoryVoltage) {
    (void)memoryVoltage;
    if (!m_bValid) return false;
    // Clocks come in 10 kHz units and integer division cuts toward zero: 150000 and 150099 both
    // give 1500 MHz.
    int32_t gpuMHz = gpuClock / 100;
    int32_t memoryMHz = memoryClock / 100;
    ADLOD8CurrentSetting current;
    // The request re-sends the curve's other points as read: never zeros from a failed read.
    if (!GetCurrentSetting(m_iAdapterIndex, &current)) return false;
    TRequest request;
    // The clock and voltage entries are re-sent as read, so points outside the capabilities below
    // keep their values.
    for (int32_t id = 0; id <= kClockSettingsLast; ++id) request.Set(id, current.Od8SettingTable[id]);
    if (HasCapability(ADL_OD8_GFXCLK_CURVE) || HasCapability(ADL_OD8_GFXCLK_LIMITS)) {
        request.Set(OD8_GFXCLK_FMAX, gpuMHz);
        request.Set(OD8_GFXCLK_FREQ3, gpuMHz);
        // The voltage goes out as given, and memoryVoltage is not used.
        request.Set(OD8_GFXCLK_VOLTAGE3, gpuVoltage);
    }
    if (HasCapability(ADL_OD8_UCLK_MAX)) request.Set(OD8_UCLK_FMAX, memoryMHz);
    return Send(request);
}

bool TOD8VideoAdapter::HasPresetSettings() const {
    // Holds only when the initial read succeeded and covered every setting the presets touch.
    return m_bInitSettingRead && m_InitSetting.count > kPresetSettingsLast;
}

bool TOD8VideoAdapter::SetPerformanceDefault() {
    if (!m_bValid || !HasPresetSettings()) return false;
    // The power-limit reset's result is ignored. The clock entries are then re-sent as read, with
    // the top GPU point and memory maximum set back to their initial defaults under the reset
    // flag.
    ResetPowerLimit();
    ADLOD8CurrentSetting current;
    if (!GetCurrentSetting(m_iAdapterIndex, &current)) return false;
    TRequest request;
    for (int32_t id = 0; id <= kClockSettingsLast; ++id) request.Set(id, current.Od8SettingTable[id]);
    if (HasCapability(ADL_OD8_GFXCLK_CURVE) || HasCapability(ADL_OD8_GFXCLK_LIMITS))
        for (int32_t id : {OD8_GFXCLK_FMAX, OD8_GFXCLK_FREQ3, OD8_GFXCLK_VOLTAGE3})
            request.Set(id, Init(id).defaultValue, true);
    if (HasCapability(ADL_OD8_UCLK_MAX)) request.Set(OD8_UCLK_FMAX, Init(OD8_UCLK_FMAX).defaultValue, true);
    return Send(request);
}

// The presets scale the defaults of the initial settings: without them there is nothing to scale.
bool TOD8VideoAdapter::SetPerformanceOC() { return m_bValid && HasPresetSettings() && ApplyPerformancePreset(true); }

// Requires a valid adapter and preset settings before asking ApplyPerformancePreset for the silent
// preset.
bool TOD8VideoAdapter::SetPerformanceSilent() {
    return m_bValid && HasPresetSettings() && ApplyPerformancePreset(false);
}
