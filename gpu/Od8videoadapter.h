#pragma once
// The adapter of a card that reports Overdrive 8: the display library's
// initial settings (capabilities, minimum, maximum and default of every
// setting), its current settings, one request that sets any subset of them,
// and the power-management sensor log.
//
// Every writing operation builds its request from what it reads at that moment.
// A request is sent only when every value it carries is known: after a failed
// read of the current or the initial settings nothing built from that read
// goes to the library, and a request that would ask for nothing is not sent.
#include <cstdint>

#include "gpu/Ivideoadapter.h"
#include "platform/Displaylib.h"

using platform::ADLOD8CurrentSetting;
using platform::ADLOD8InitSetting;
using platform::ADLOD8SetSetting;

class TOD8VideoAdapter : public IVideoAdapter {
public:
    explicit TOD8VideoAdapter(int32_t adapterIndex);
    ~TOD8VideoAdapter() override;

    bool Initialize() override;
    bool Release() override;
    bool UpdateHwmValues() override;
    // The fan curve flattened at that speed; a negative speed returns the curve
    // and the fan limits to their defaults.
    bool SetFanSpeed(int32_t speed) override;
    // Five points (fan speed, temperature), the curve's five; fewer fail.
    bool SetFanCurve(_FAN_CURVE_POINT* points, int32_t count) override;
    bool ResetFanSpeed() override;
    // 1 fixed speed, 0 default curve, 2 custom curve; 0 when the settings cannot be read.
    int32_t GetFanMode() override;
    ADL_ODRange* UpdateCurrentSettings(_ADL_SETTING_ID id) override;
    // The temperature limit is not used: Overdrive 8 sets the power limit only.
    bool SetPowerLimit(int32_t temperatureLimit, int32_t powerLimit) override;
    bool ResetPowerLimit() override;
    // Clocks in 10 kHz units, the GPU voltage in mV; the memory voltage is not used.
    bool SetClocks(int32_t gpuClock, int32_t gpuVoltage, int32_t memoryClock, int32_t memoryVoltage) override;
    // The three presets need the initial settings of the features they request
    // (the clock and voltage settings and the power limit): a library that
    // reports fewer features, none, or no initial settings at all gets no
    // request, and the preset answers false.
    bool SetPerformanceOC() override;
    bool SetPerformanceDefault() override;
    bool SetPerformanceSilent() override;
    // Reads the initial settings into the setting map; always true.
    virtual bool InitOverdrive8();

    // The capabilities and initial settings; false (record cleared, count 29)
    // when the library could not give them.
    bool GetInitSetting(int32_t adapterIndex, ADLOD8InitSetting* settings);
    // The current settings; false (every value 0) when they could not be read.
    bool GetCurrentSetting(int32_t adapterIndex, ADLOD8CurrentSetting* settings);

    const ADLOD8InitSetting& GetInitSettings() const { return m_InitSetting; }
    bool HasInitSettings() const { return m_bInitSettingRead; }

private:
    class TRequest;
    // The initial settings were read and cover every feature a preset requests.
    bool HasPresetSettings() const;
    bool HasCapability(int32_t bit) const { return (m_InitSetting.overdrive8Capabilities & bit) != 0; }
    const platform::ADLOD8SingleInitSetting& Init(int32_t id) const { return m_InitSetting.od8SettingTable[id]; }
    bool Send(TRequest& request);
    // The power limit as a request of its own, to a value or back to its default.
    bool RequestPowerLimit(bool reset, int32_t powerLimit);

    ADLOD8InitSetting m_InitSetting{};
    bool m_bInitSettingRead = false;
};
