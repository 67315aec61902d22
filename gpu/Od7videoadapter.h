#pragma once
// The adapter of a card that reports Overdrive 7: the display library's
// OverdriveN functions for capabilities, performance levels, fan control and
// power limit, its Overdrive 5 functions for the thermal controllers and their
// fans. Construction reads the capabilities, the default performance levels
// and the GPU thermal controllers and fills the Overdrive setting map.
//
// A setting whose value cannot be known (no capabilities, no top performance
// level) keeps the not-a-number default the interface starts with; users read
// such a default as unset. Every call tests its entry point first: an entry the
// library lacks is treated as an absent capability.
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/Adlfunctions.h"
#include "gpu/Ivideoadapter.h"
#include "platform/Displaylib.h"

using platform::ADLODNCapabilitiesX2;
using platform::ADLODNPerformanceLevelsX2;
using platform::ADLThermalControllerInfo;

// A performance-level buffer for a number of levels: iSize, iMode and the level
// count set, every level zero. Owns its storage.
class TOdnLevelBuffer {
public:
    TOdnLevelBuffer(int32_t levels, int32_t mode);

    ADLODNPerformanceLevelsX2* Get() { return reinterpret_cast<ADLODNPerformanceLevelsX2*>(storage_.data()); }
    platform::ADLODNPerformanceLevelX2& Level(int32_t index) { return platform::OdnLevels(Get())[index]; }
    // The levels the buffer holds room for.
    int32_t Capacity() const { return capacity_; }
    // The levels a read reported, never more than the buffer holds.
    int32_t ReportedLevels();
    // Levels from the first on, up to the first whose clock is 0.
    int32_t CountLevels();

private:
    int32_t capacity_;
    std::vector<int32_t> storage_;
};

// The OverdriveN level reads and writes, as the adapter calls them.
using TOdnLevelsEntry = TAdlEntry<platform::Adl2OverdriveNLevelsX2>;

// A GPU thermal controller with the index the library enumerated it at.
struct TThermalController {
    int32_t Index;
    ADLThermalControllerInfo Info;
};

class TOD7VideoAdapter : public IVideoAdapter {
public:
    explicit TOD7VideoAdapter(int32_t adapterIndex);
    ~TOD7VideoAdapter() override;

    bool Initialize() override;
    bool Release() override;
    bool UpdateHwmValues() override;
    // Percent of the fan's maximum, 0 to 100 (more counts as 100); a negative
    // value returns the fan to the driver's control.
    bool SetFanSpeed(int32_t percent) override;
    // The Overdrive 7 fan has no curve to set.
    bool SetFanCurve(_FAN_CURVE_POINT* points, int32_t count) override;
    bool ResetFanSpeed() override;
    int32_t GetFanMode() override;
    ADL_ODRange* UpdateCurrentSettings(_ADL_SETTING_ID id) override;
    bool SetPowerLimit(int32_t temperatureLimit, int32_t powerLimit) override;
    bool ResetPowerLimit() override;
    bool SetClocks(int32_t gpuClock, int32_t gpuVoltage, int32_t memoryClock, int32_t memoryVoltage) override;
    bool SetPerformanceOC() override;
    bool SetPerformanceDefault() override;
    bool SetPerformanceSilent() override;

    // The two halves of SetFanSpeed: true when one of their writes succeeded.
    bool SetOd5FanSpeed(int32_t percent);
    bool SetOdnFanSpeed(int32_t percent);

    const ADLODNCapabilitiesX2& GetOdnCapabilities() const { return m_OdnCapabilities; }
    int32_t GetSystemClockLevelCount() const { return m_iSystemClockLevelCount; }
    int32_t GetMemoryClockLevelCount() const { return m_iMemoryClockLevelCount; }
    const std::vector<TThermalController>& GetThermalControllers() const { return m_ThermalControllers; }

private:
    // Reads a default level curve; false when the entry is missing or the read fails.
    bool ReadDefaultLevels(TOdnLevelsEntry read, std::unique_ptr<TOdnLevelBuffer>* levels,
                           int32_t* count);
    void EnumerateThermalControllers(TAdlEntry<platform::Adl2Overdrive5ThermalDevicesEnum> enumerate);
    void FillSettings();
    // The current top level of one curve into the current values of two settings.
    void ReadCurrentTopLevel(TOdnLevelsEntry read, int32_t count, _ADL_SETTING_ID clock,
                             _ADL_SETTING_ID voltage);
    // Scales one default curve so that its top level lands on clock and voltage.
    void ScaleLevels(TOdnLevelsEntry read, TOdnLevelsEntry write, int32_t count,
                     int32_t clock, int32_t voltage, int32_t enabled);
    void RestoreDefaultLevels(TOdnLevelsEntry read, TOdnLevelsEntry write,
                              const char* readFailure, const char* writeFailure);
    bool SetPerformancePreset(bool overclock);
    // The fan reading of the Overdrive 5 and 6 functions, for a card whose
    // OverdriveN reading is 0.
    bool ReadFallbackFanSpeed(int32_t* rpm);

    ADLODNCapabilitiesX2 m_OdnCapabilities{};
    std::unique_ptr<TOdnLevelBuffer> m_pSystemClockLevels;
    std::unique_ptr<TOdnLevelBuffer> m_pMemoryClockLevels;
    std::vector<TThermalController> m_ThermalControllers;
    int32_t m_iSystemClockLevelCount = 0;
    int32_t m_iMemoryClockLevelCount = 0;
};
