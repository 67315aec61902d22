#pragma once
// A graphics adapter whose tuning operations do nothing, for tests and
// benchmarks that only need a card's enumeration or its display I2C line.
#include "gpu/Ivideoadapter.h"

namespace testsupport {

class QuietVideoAdapter : public IVideoAdapter {
public:
    using IVideoAdapter::IVideoAdapter;

    bool Initialize() override { return true; }
    bool Release() override { return true; }
    bool UpdateHwmValues() override { return false; }
    bool SetFanSpeed(int32_t) override { return false; }
    bool SetFanCurve(_FAN_CURVE_POINT*, int32_t) override { return false; }
    bool ResetFanSpeed() override { return false; }
    int32_t GetFanMode() override { return 0; }
    ADL_ODRange* UpdateCurrentSettings(_ADL_SETTING_ID id) override { return SettingRecord(id); }
    bool SetPowerLimit(int32_t, int32_t) override { return false; }
    bool ResetPowerLimit() override { return false; }
    bool SetClocks(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool SetPerformanceOC() override { return false; }
    bool SetPerformanceDefault() override { return false; }
    bool SetPerformanceSilent() override { return false; }
};

}  // namespace testsupport
