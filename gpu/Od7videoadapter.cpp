/*
 * Drives an Overdrive 7 card through the display library. Construction reads the OverdriveN
 * capability record, the default GPU and memory clock curves and the GPU thermal controllers, and
 * FillSettings then turns them into the setting map's ranges and defaults. Each step of Initialize
 * needs the one before it: the level buffers are sized from the capability record, and the
 * defaults come from the top counted level of each curve. Later calls read fresh level buffers of
 * the same size, scale or reset them and write them back. Fan calls go to both the Overdrive 5
 * controllers and the OverdriveN fan control, and the level counts found at start index the top
 * level of every later read.
 */
#include "gpu/Od7videoadapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/Debugconsole.h"
#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"

using namespace platform;

namespace {

// The library counts at most a handful of levels; more is no capability record.
constexpr int32_t kMaxPerformanceLevels = 64;
// Upper bound on the indices EnumerateThermalControllers tries when the library never answers with
// ADL_WARNING_NO_DATA.
constexpr int32_t kMaxThermalControllers = 255;
// Clock values of the level buffers are in 10 kHz units.
constexpr long double kClockToMHz = 0.01L;
// Temperatures arrive in thousandths of a degree, so 65000 becomes 65.0.
constexpr long double kMilliToUnit = 0.001L;
// Written to iEnabled of every scaled GPU level by SetClocks; kMemoryLevelEnabled is the memory
// curve's counterpart.
constexpr int32_t kGpuLevelEnabled = 3;
constexpr int32_t kMemoryLevelEnabled = 1;

// Converts to int32_t with saturation instead of undefined overflow: NaN gives 0, 3e9 gives
// INT32_MAX and -3e9 gives INT32_MIN. Anything in range is cut toward zero, so 1099.9 becomes
// 1099.
int32_t Truncate(long double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<long double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<long double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The product is a long double, so no int32_t overflow can occur before the conversion; a clock of
// 150000 gives 1500.0 MHz.
double Mhz(int32_t clock) { return static_cast<double>(clock * kClockToMHz); }

}  // namespace

// A capability record may report any count: the buffer never holds more than the library can have.
TOdnLevelBuffer::TOdnLevelBuffer(int32_t levels, int32_t mode) : capacity_(std::clamp(levels, 0, kMaxPerformanceLevels)) {
    // Room for at least one level, so the record's header and first level are always there.
    size_t bytes = OdnLevelsSize(static_cast<size_t>(std::max(capacity_, 1)));
    // The vector of int32_t zero-fills every level and keeps the record 4-byte aligned for the
    // reinterpret_cast in Get.
    storage_.assign(bytes / sizeof(int32_t), 0);
    // iSize describes only the capacity_ levels, not the one spare level kept when capacity_ is 0,
    // so the library is told the true size of the level array.
    Get()->iSize = static_cast<int32_t>(OdnLevelsSize(static_cast<size_t>(capacity_)));
    Get()->iMode = mode;
    Get()->iNumberOfPerformanceLevels = capacity_;
}

// The library may report a count beyond the buffer or a negative one. With capacity 8, a reported
// 10 gives 8 and -1 gives 0, so Level never indexes past the storage.
int32_t TOdnLevelBuffer::ReportedLevels() {
    return std::clamp(Get()->iNumberOfPerformanceLevels, 0, capacity_);
}

// Clocks 300, 600, 0, 900 count as 2: levels after the first zero clock are ignored even when
// nonzero.
int32_t TOdnLevelBuffer::CountLevels() {
    int32_t count = 0;
    while (count < capacity_ && Level(count).iClock != 0) ++count;
    return count;
}

TOD7VideoAdapter::TOD7VideoAdapter(int32_t adapterIndex) : IVideoAdapter(adapterIndex) {
    m_iOverdriveVersion = 7;
    // Initialize's result is dropped here, so a failed step only leaves the members it did not
    // reach empty or zero.
    Initialize();
}

TOD7VideoAdapter::~TOD7VideoAdapter() { TOD7VideoAdapter::Release(); }

// Each call replaces *levels with a new buffer in Default mode, sized from the capability record
// that must already have been read. On failure *count is left untouched.
bool TOD7VideoAdapter::ReadDefaultLevels(TOdnLevelsEntry read, std::unique_ptr<TOdnLevelBuffer>* levels,
                                         int32_t* count) {
    *levels = std::make_unique<TOdnLevelBuffer>(m_OdnCapabilities.iMaximumNumberOfPerformanceLevels,
                                                ODNControlType_Default);
    if (read == nullptr || read(AdlContext, m_iAdapterIndex, (*levels)->Get()) != ADL_OK) return false;
    *count = (*levels)->CountLevels();
    return true;
}

bool TOD7VideoAdapter::Initialize() {
    // Zeroed first, so a missing entry point leaves the same all-zero record as a failed read.
    std::memset(&m_OdnCapabilities, 0, sizeof m_OdnCapabilities);
    auto capabilities = AdlEntry<AdlFn::ADL2_OverdriveN_CapabilitiesX2_Get>();
    if (capabilities == nullptr || capabilities(AdlContext, m_iAdapterIndex, &m_OdnCapabilities) != ADL_OK) {
        // Nothing of a failed read is used later (fan targets, power ranges).
        std::memset(&m_OdnCapabilities, 0, sizeof m_OdnCapabilities);
        return false;
    }
    int32_t levels = m_OdnCapabilities.iMaximumNumberOfPerformanceLevels;
    // Checked before any level buffer is built. A count the buffer would clamp is refused, so the
    // start-up counts never exceed what later reads can hold.
    if (levels < 0 || levels > kMaxPerformanceLevels) return false;

    // The system curve is read before the memory curve, and a failure of either stops start-up
    // before FillSettings.
    if (!ReadDefaultLevels(AdlEntry<AdlFn::ADL2_OverdriveN_SystemClocksX2_Get>(), &m_pSystemClockLevels,
                           &m_iSystemClockLevelCount))
        return false;
    if (!ReadDefaultLevels(AdlEntry<AdlFn::ADL2_OverdriveN_MemoryClocksX2_Get>(), &m_pMemoryClockLevels,
                           &m_iMemoryClockLevelCount))
        return false;

    auto enumerate = AdlEntry<AdlFn::ADL2_Overdrive5_ThermalDevices_Enum>();
    if (enumerate == nullptr) return false;
    // Only a missing enumerator fails start-up; an empty controller list is kept and the Overdrive
    // 5 fan calls then do nothing.
    EnumerateThermalControllers(enumerate);

    FillSettings();
    return true;
}

void TOD7VideoAdapter::EnumerateThermalControllers(TAdlEntry<Adl2Overdrive5ThermalDevicesEnum> enumerate) {
    m_ThermalControllers.clear();
    for (int32_t index = 0; index < kMaxThermalControllers; ++index) {
        // A fresh record per index, and a failing index skipped: a controller is listed once.
        ADLThermalControllerInfo info{};
        info.iSize = sizeof info;
        int result = enumerate(AdlContext, m_iAdapterIndex, index, &info);
        // NO_DATA marks the end of the list, while any other error skips only that index. Only
        // GPU-domain controllers are kept, with the index the library used for them.
        if (result == ADL_WARNING_NO_DATA) break;
        if (result != ADL_OK) continue;
        if (info.iThermalDomain == ADL_DL_THERMAL_DOMAIN_GPU) m_ThermalControllers.push_back({index, info});
    }
}

void TOD7VideoAdapter::FillSettings() {
    const ADLODNCapabilitiesX2& caps = m_OdnCapabilities;
    // Marks a setting supported with the given range and returns its record, so the caller can add
    // a Default only when one is known.
    auto fill = [this](_ADL_SETTING_ID id, double minimum, double maximum) {
        ADL_ODRange* range = SettingRecord(id);
        range->Supported = 1;
        range->Minimum = minimum;
        range->Maximum = maximum;
        return range;
    };
    // Without a top level the clock and voltage defaults stay unset.
    auto top = [](const std::unique_ptr<TOdnLevelBuffer>& levels, int32_t count) {
        // The top level is the last counted one; with 3 counted levels that is Level(2).
        return count > 0 ? &levels->Level(count - 1) : nullptr;
    };
    const ADLODNPerformanceLevelX2* gpuTop = top(m_pSystemClockLevels, m_iSystemClockLevelCount);
    const ADLODNPerformanceLevelX2* memoryTop = top(m_pMemoryClockLevels, m_iMemoryClockLevelCount);

    ADL_ODRange* range = fill(OD_GPU_CLOCK, Mhz(caps.sEngineClockRange.iMin), Mhz(caps.sEngineClockRange.iMax));
    if (gpuTop) range->Default = Mhz(gpuTop->iClock);
    range = fill(OD_MEMORY_CLOCK, Mhz(caps.sMemoryClockRange.iMin), Mhz(caps.sMemoryClockRange.iMax));
    if (memoryTop) range->Default = Mhz(memoryTop->iClock);
    // The GPU and memory voltages share the one svddcRange and are passed in the library's units
    // with no conversion.
    range = fill(OD_GPU_VOLTAGE, caps.svddcRange.iMin, caps.svddcRange.iMax);
    if (gpuTop) range->Default = gpuTop->iVddc;
    range = fill(OD_MEMORY_VOLTAGE, caps.svddcRange.iMin, caps.svddcRange.iMax);
    if (memoryTop) range->Default = memoryTop->iVddc;
    // The fan, power and temperature settings take their defaults straight from the capability
    // record, which is all zero after a failed read.
    fill(OD_FAN_SPEED, caps.fanSpeed.iMin, caps.fanSpeed.iMax)->Default = caps.fanSpeed.iDefault;
    fill(OD_FAN_TEMPERATURE, caps.fanTemperature.iMin, caps.fanTemperature.iMax)->Default =
        caps.fanTemperature.iDefault;
    fill(OD_POWER_LIMIT, caps.power.iMin, caps.power.iMax)->Default = caps.power.iDefault;
    fill(OD_TEMPERATURE_LIMIT, caps.powerTuneTemperature.iMin, caps.powerTuneTemperature.iMax)->Default =
        caps.powerTuneTemperature.iDefault;
}

bool TOD7VideoAdapter::Release() {
    // Clears everything Initialize filled; it is called again from the destructor and always
    // reports true.
    m_ThermalControllers.clear();
    m_pMemoryClockLevels.reset();
    m_pSystemClockLevels.reset();
    return true;
}

// Tries the Overdrive 5 reading of the first listed controller and then the Overdrive 6 reading.
// The Overdrive 6 value is only taken when the RPM bit is set in iSpeedType, and false leaves *rpm
// unchanged.
bool TOD7VideoAdapter::ReadFallbackFanSpeed(int32_t* rpm) {
    // The first GPU thermal controller carries the card's fan.
    auto od5 = AdlEntry<AdlFn::ADL2_Overdrive5_FanSpeed_Get>();
    if (od5 != nullptr && !m_ThermalControllers.empty()) {
        ADLFanSpeedValue value{};
        value.iSize = sizeof value;
        value.iSpeedType = ADL_DL_FANCTRL_SPEED_TYPE_RPM;
        if (od5(AdlContext, m_iAdapterIndex, m_ThermalControllers.front().Index, &value) == ADL_OK) {
            *rpm = value.iFanSpeed;
            return true;
        }
    }
    auto od6 = AdlEntry<AdlFn::ADL2_Overdrive6_FanSpeed_Get>();
    if (od6 != nullptr) {
        ADLOD6FanSpeedInfo info{};
        if (od6(AdlContext, m_iAdapterIndex, &info) == ADL_OK && (info.iSpeedType & ADL_OD6_FANSPEED_TYPE_RPM)) {
            *rpm = info.iFanSpeedRPM;
            return true;
        }
    }
    return false;
}

bool TOD7VideoAdapter::UpdateHwmValues() {
    // Every reading below is independent: a missing entry or failed call leaves that monitor value
    // as it was and does not stop the others.
    if (!m_bValid) return false;
    if (auto status = AdlEntry<AdlFn::ADL2_OverdriveN_PerformanceStatus_Get>()) {
        ADLODNPerformanceStatus values{};
        if (status(AdlContext, m_iAdapterIndex, &values) == ADL_OK) {
            SetHwmValue(&m_HwmValues, HWM_GPU_CORE_CLOCK, Mhz(values.iCoreClock));
            SetHwmValue(&m_HwmValues, HWM_GPU_MEMORY_CLOCK, Mhz(values.iMemoryClock));
            SetHwmValue(&m_HwmValues, HWM_GPU_LOAD, values.iGPUActivityPercent);
        }
    }
    if (auto fan = AdlEntry<AdlFn::ADL2_OverdriveN_FanControl_Get>()) {
        ADLODNFanControl control{};
        if (fan(AdlContext, m_iAdapterIndex, &control) == ADL_OK) {
            // A steady fan is reported as read; only a reading of 0 asks the older functions.
            int32_t rpm = control.iCurrentFanSpeed;
            SetHwmValue(&m_HwmValues, HWM_FAN_SPEED_RPM, rpm);
            // A fallback that also fails keeps the 0 already written.
            if (rpm == 0 && ReadFallbackFanSpeed(&rpm)) SetHwmValue(&m_HwmValues, HWM_FAN_SPEED_RPM, rpm);
        }
    }
    if (auto usage = AdlEntry<AdlFn::ADL2_Adapter_VRAMUsage_Get>()) {
        int megabytes = 0;
        if (usage(AdlContext, m_iAdapterIndex, &megabytes) == ADL_OK)
            SetHwmValue(&m_HwmValues, HWM_MEMORY_USAGE, megabytes);
    }
    if (auto temperature = AdlEntry<AdlFn::ADL2_OverdriveN_Temperature_Get>()) {
        int millidegrees = 0;
        if (temperature(AdlContext, m_iAdapterIndex, ODNTemperatureType_Core, &millidegrees) == ADL_OK)
            SetHwmValue(&m_HwmValues, HWM_GPU_TEMPERATURE, static_cast<double>(millidegrees * kMilliToUnit));
    }
    if (auto limit = AdlEntry<AdlFn::ADL2_OverdriveN_PowerLimit_Get>()) {
        ADLODNPowerLimitSetting setting{};
        if (limit(AdlContext, m_iAdapterIndex, &setting) == ADL_OK) {
            SetHwmValue(&m_HwmValues, HWM_TEMPERATURE_LIMIT, setting.iMaxOperatingTemperature);
            SetHwmValue(&m_HwmValues, HWM_TDP_LIMIT, setting.iTDPLimit);
        }
    }
    return true;
}

bool TOD7VideoAdapter::SetFanSpeed(int32_t percent) {
    if (!m_bValid) return false;
    // Both halves take -1 for the driver's control and at most 100 percent.
    percent = percent < 0 ? -1 : std::min(percent, 100);
    SetOd5FanSpeed(percent);
    SetOdnFanSpeed(percent);
    return true;
}

bool TOD7VideoAdapter::SetOd5FanSpeed(int32_t percent) {
    // With no controllers there is nothing to write, so this half reports failure.
    if (m_ThermalControllers.empty()) return false;
    auto set = AdlEntry<AdlFn::ADL2_Overdrive5_FanSpeed_Set>();
    auto toDefault = AdlEntry<AdlFn::ADL2_Overdrive5_FanSpeedToDefault_Set>();
    bool result = false;
    for (const TThermalController& controller : m_ThermalControllers) {
        if (controller.Info.iThermalDomain != ADL_DL_THERMAL_DOMAIN_GPU) continue;
        if (percent < 0) {
            // Back to the driver's control directly: a user speed of 0 written first
            // would leave the fan stopped whenever the default cannot be restored.
            if (toDefault != nullptr && toDefault(AdlContext, m_iAdapterIndex, controller.Index) == ADL_OK)
                result = true;
            // Restoring the default never falls through to the percentage write, even when it
            // fails.
            continue;
        }
        if (set == nullptr) continue;
        ADLFanSpeedValue value{};
        value.iSize = sizeof value;
        value.iSpeedType = ADL_DL_FANCTRL_SPEED_TYPE_PERCENT;
        value.iFanSpeed = percent;
        value.iFlags = ADL_DL_FANCTRL_FLAG_USER_DEFINED_SPEED;
        // The result is true when any controller accepted the write.
        if (set(AdlContext, m_iAdapterIndex, controller.Index, &value) == ADL_OK) result = true;
    }
    return result;
}

bool TOD7VideoAdapter::SetOdnFanSpeed(int32_t percent) {
    auto get = AdlEntry<AdlFn::ADL2_OverdriveN_FanControl_Get>();
    if (get == nullptr) return false;
    ADLODNFanControl control{};
    // The current control record is read first, so every field not set below goes back to the
    // driver unchanged.
    if (get(AdlContext, m_iAdapterIndex, &control) != ADL_OK) return false;
    if (percent == -1) {
        control.iMode = ODNControlType_Auto;
    } else {
        control.iMode = ODNControlType_Manual;
        // The driver takes no manual target of 0.
        long double share = (percent == 0 ? 1 : percent) * 0.01L;
        // The target is a share of the capability maximum: 40 percent of an iMax of 3000 gives
        // 1200, and 0 percent is sent as 1 percent, giving 30.
        int32_t target = Truncate(share * m_OdnCapabilities.fanSpeed.iMax);
        control.iTargetFanSpeed = target;
        // The minimum fan limit is pinned to the target as well.
        control.iMinFanLimit = target;
    }
    auto set = AdlEntry<AdlFn::ADL2_OverdriveN_FanControl_Set>();
    if (set == nullptr) return false;
    return set(AdlContext, m_iAdapterIndex, &control) == ADL_OK;
}

// Nothing is written, and the call still reports success.
bool TOD7VideoAdapter::SetFanCurve(_FAN_CURVE_POINT* points, int32_t count) {
    (void)points;
    (void)count;
    return true;
}

bool TOD7VideoAdapter::ResetFanSpeed() { return SetFanSpeed(-1); }

// Returns 1 when the first controller that answers carries the user-defined speed flag, 0 when it
// does not, and also 0 when no entry point or controller answers.
int32_t TOD7VideoAdapter::GetFanMode() {
    auto get = AdlEntry<AdlFn::ADL2_Overdrive5_FanSpeed_Get>();
    if (get == nullptr) return 0;
    for (const TThermalController& controller : m_ThermalControllers) {
        if (controller.Info.iThermalDomain != ADL_DL_THERMAL_DOMAIN_GPU) continue;
        ADLFanSpeedValue value{};
        value.iSize = sizeof value;
        value.iSpeedType = ADL_DL_FANCTRL_SPEED_TYPE_PERCENT;
        if (get(AdlContext, m_iAdapterIndex, controller.Index, &value) == ADL_OK)
            return (value.iFlags & ADL_DL_FANCTRL_FLAG_USER_DEFINED_SPEED) != 0 ? 1 : 0;
    }
    return 0;
}

void TOD7VideoAdapter::ReadCurrentTopLevel(TOdnLevelsEntry read, int32_t count, _ADL_SETTING_ID clock,
                                           _ADL_SETTING_ID voltage) {
    // The count is the one found at start-up. Its top level is read from a fresh Current-mode
    // buffer, and a count above that buffer's capacity reads nothing.
    if (read == nullptr || count < 1) return;
    TOdnLevelBuffer levels(m_OdnCapabilities.iMaximumNumberOfPerformanceLevels, ODNControlType_Current);
    if (count > levels.Capacity() || read(AdlContext, m_iAdapterIndex, levels.Get()) != ADL_OK) return;
    // With a start-up count of 3, the current clock and voltage come from Level(2) of this read.
    const ADLODNPerformanceLevelX2& top = levels.Level(count - 1);
    SettingRecord(clock)->Current = Mhz(top.iClock);
    SettingRecord(voltage)->Current = top.iVddc;
}

// Refreshes every current value on each call, whatever id is asked for, and returns that id's
// record. A failed or missing read leaves its Current values as they were.
ADL_ODRange* TOD7VideoAdapter::UpdateCurrentSettings(_ADL_SETTING_ID id) {
    ReadCurrentTopLevel(AdlEntry<AdlFn::ADL2_OverdriveN_SystemClocksX2_Get>(), m_iSystemClockLevelCount, OD_GPU_CLOCK,
                        OD_GPU_VOLTAGE);
    ReadCurrentTopLevel(AdlEntry<AdlFn::ADL2_OverdriveN_MemoryClocksX2_Get>(), m_iMemoryClockLevelCount,
                        OD_MEMORY_CLOCK, OD_MEMORY_VOLTAGE);
    if (auto get = AdlEntry<AdlFn::ADL2_OverdriveN_PowerLimit_Get>()) {
        ADLODNPowerLimitSetting setting{};
        if (get(AdlContext, m_iAdapterIndex, &setting) == ADL_OK) {
            SettingRecord(OD_POWER_LIMIT)->Current = setting.iTDPLimit;
            SettingRecord(OD_TEMPERATURE_LIMIT)->Current = setting.iMaxOperatingTemperature;
        }
    }
    return SettingRecord(id);
}

bool TOD7VideoAdapter::SetPowerLimit(int32_t temperatureLimit, int32_t powerLimit) {
    if (!m_bValid) return false;
    auto set = AdlEntry<AdlFn::ADL2_OverdriveN_PowerLimit_Set>();
    if (set == nullptr) return false;
    const ADLODNParameterRange& temperature = m_OdnCapabilities.powerTuneTemperature;
    const ADLODNParameterRange& power = m_OdnCapabilities.power;
    // Both limits must lie inside the capability ranges, bounds included. With a power range of
    // -50 to 50, a limit of 60 is refused before anything is written.
    if (temperatureLimit < temperature.iMin || temperatureLimit > temperature.iMax) return false;
    if (powerLimit < power.iMin || powerLimit > power.iMax) return false;

    // The setting in force, for the log; every field written is set below.
    ADLODNPowerLimitSetting setting{};
    // A missing entry or failed read leaves the logged values at zero.
    if (auto get = AdlEntry<AdlFn::ADL2_OverdriveN_PowerLimit_Get>()) get(AdlContext, m_iAdapterIndex, &setting);
    TDebugConsole::GetInstance(false)->WriteLine("Adapter TDP",
                                                 "Temp:" + std::to_string(setting.iMaxOperatingTemperature) +
                                                     ", Power:" + std::to_string(setting.iTDPLimit),
                                                 LogColour::Red);
    setting.iMode = ODNControlType_Manual;
    setting.iTDPLimit = powerLimit;
    setting.iMaxOperatingTemperature = temperatureLimit;
    return set(AdlContext, m_iAdapterIndex, &setting) == ADL_OK;
}

bool TOD7VideoAdapter::ResetPowerLimit() {
    if (!m_bValid) return false;
    auto get = AdlEntry<AdlFn::ADL2_OverdriveN_PowerLimit_Get>();
    auto set = AdlEntry<AdlFn::ADL2_OverdriveN_PowerLimit_Set>();
    if (get == nullptr || set == nullptr) return false;
    ADLODNPowerLimitSetting setting{};
    // Nothing is written back from a read that failed.
    if (get(AdlContext, m_iAdapterIndex, &setting) != ADL_OK) return false;
    // The read values go back with Default mode, so the driver takes its own limits.
    setting.iMode = ODNControlType_Default;
    return set(AdlContext, m_iAdapterIndex, &setting) == ADL_OK;
}

void TOD7VideoAdapter::ScaleLevels(TOdnLevelsEntry read, TOdnLevelsEntry write, int32_t count,
                                   int32_t clock, int32_t voltage, int32_t enabled) {
    if (read == nullptr || write == nullptr) return;
    // The curve is read again here, in Default mode, so the scaling always starts from the
    // driver's default curve and not from an earlier scaled one.
    TOdnLevelBuffer levels(m_OdnCapabilities.iMaximumNumberOfPerformanceLevels, ODNControlType_Default);
    if (read(AdlContext, m_iAdapterIndex, levels.Get()) != ADL_OK) return;
    int32_t reported = levels.ReportedLevels();
    // No top level, or a top clock of 0: no ratio to scale the curve by.
    if (count < 1 || count > reported) return;
    const ADLODNPerformanceLevelX2 top = levels.Level(count - 1);
    if (top.iClock == 0) return;
    // With a top clock of 150000 and a requested 165000 the ratio is 1.1, so a level at 100000
    // becomes 110000.
    float clockRatio = static_cast<float>(static_cast<double>(clock) / top.iClock);
    // A top voltage of 0 gives no ratio either; the voltages then stay as they are.
    bool scaleVoltage = top.iVddc != 0;
    float voltageRatio = scaleVoltage ? static_cast<float>(static_cast<double>(voltage) / top.iVddc) : 1.0f;
    // Level 0 is left as read, and zero-clock levels are skipped. The enabled value is written
    // only to levels that were scaled.
    for (int32_t i = 1; i < reported; ++i) {
        ADLODNPerformanceLevelX2& level = levels.Level(i);
        if (level.iClock == 0) continue;
        level.iClock = Truncate(static_cast<long double>(level.iClock) * clockRatio);
        if (scaleVoltage) level.iVddc = Truncate(static_cast<long double>(level.iVddc) * voltageRatio);
        level.iEnabled = enabled;
    }
    levels.Get()->iMode = ODNControlType_Manual;
    // The write's result is not checked, and the caller is not told of it.
    write(AdlContext, m_iAdapterIndex, levels.Get());
}

// The two curves are scaled independently, and true is returned whenever the adapter is valid,
// whatever the writes did.
bool TOD7VideoAdapter::SetClocks(int32_t gpuClock, int32_t gpuVoltage, int32_t memoryClock, int32_t memoryVoltage) {
    if (!m_bValid) return false;
    ScaleLevels(AdlEntry<AdlFn::ADL2_OverdriveN_SystemClocksX2_Get>(),
                AdlEntry<AdlFn::ADL2_OverdriveN_SystemClocksX2_Set>(), m_iSystemClockLevelCount, gpuClock, gpuVoltage,
                kGpuLevelEnabled);
    ScaleLevels(AdlEntry<AdlFn::ADL2_OverdriveN_MemoryClocksX2_Get>(),
                AdlEntry<AdlFn::ADL2_OverdriveN_MemoryClocksX2_Set>(), m_iMemoryClockLevelCount, memoryClock,
                memoryVoltage, kMemoryLevelEnabled);
    return true;
}

// Requires a valid adapter before asking ApplyPerformancePreset for the overclocking preset; the
// silent preset below passes false.
bool TOD7VideoAdapter::SetPerformanceOC() { return m_bValid && ApplyPerformancePreset(true); }

bool TOD7VideoAdapter::SetPerformanceSilent() { return m_bValid && ApplyPerformancePreset(false); }

// Reads the curve in Default mode and writes it back in that mode. A missing entry or failed call
// is logged under the caller's text and is not reported back.
void TOD7VideoAdapter::RestoreDefaultLevels(TOdnLevelsEntry read, TOdnLevelsEntry write,
                                            const char* readFailure, const char* writeFailure) {
    TDebugConsole* console = TDebugConsole::GetInstance(false);
    TOdnLevelBuffer levels(m_OdnCapabilities.iMaximumNumberOfPerformanceLevels, ODNControlType_Default);
    if (read == nullptr || read(AdlContext, m_iAdapterIndex, levels.Get()) != ADL_OK) {
        console->WriteLine("SetPerformanceDefault", readFailure, LogColour::Red);
        return;
    }
    levels.Get()->iMode = ODNControlType_Default;
    if (write == nullptr || write(AdlContext, m_iAdapterIndex, levels.Get()) != ADL_OK)
        console->WriteLine("SetPerformanceDefault", writeFailure, LogColour::Red);
}

bool TOD7VideoAdapter::SetPerformanceDefault() {
    if (!m_bValid) return false;
    // The power limit is reset first and its result ignored; the two curve resets follow, and true
    // is returned whenever the adapter is valid.
    ResetPowerLimit();
    RestoreDefaultLevels(AdlEntry<AdlFn::ADL2_OverdriveN_SystemClocksX2_Get>(),
                         AdlEntry<AdlFn::ADL2_OverdriveN_SystemClocksX2_Set>(),
                         "ADL2_OverdriveN_SystemClocksX2_Get Fail", "ADL2_OverdriveN_SystemClocksX2_Set Fail");
    RestoreDefaultLevels(AdlEntry<AdlFn::ADL2_OverdriveN_MemoryClocksX2_Get>(),
                         AdlEntry<AdlFn::ADL2_OverdriveN_MemoryClocksX2_Set>(),
                         "ADL2_OverdriveN_MemoryClocksX2_Get Fail", "ADL2_OverdriveN_MemoryClocksX2_Set Fail");
    return true;
}
