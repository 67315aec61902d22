// The overclock and silent presets, shared by the Overdrive 7 and 8 adapters.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/Debugconsole.h"
#include "gpu/Ivideoadapter.h"

namespace {

int32_t Clamp32(long double value) {
    if (value >= static_cast<long double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<long double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// A single-precision factor as the log shows it: 1.04 reads 1.03999996185303.
std::string Factor(float value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", static_cast<double>(value));
    return text;
}

}  // namespace

bool SettingToInt(double value, int32_t* result) {
    if (std::isnan(value)) return false;
    double truncated = std::trunc(value);
    if (truncated < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        truncated > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return false;
    *result = static_cast<int32_t>(truncated);
    return true;
}

bool IVideoAdapter::ApplyPerformancePreset(bool overclock) {
    float ocGpu = 0, ocMemory = 0, ocPower = 0, silentGpu = 0, silentMemory = 0, silentPower = 0;
    if (!GetPresetFactors(&ocGpu, &ocMemory, &ocPower, &silentGpu, &silentMemory, &silentPower)) return false;
    const char* tag = overclock ? "SetPerformanceOC" : "SetPerformanceSilent";
    float gpuFactor = overclock ? ocGpu : silentGpu;
    float memoryFactor = overclock ? ocMemory : silentMemory;
    float powerLimit = overclock ? ocPower : silentPower;

    TDebugConsole* console = TDebugConsole::GetInstance(false);
    console->WriteLine(tag, "GpuClock=" + Factor(gpuFactor) + ", MemClock=" + Factor(memoryFactor), LogColour::Green);

    // Each read refreshes the current values, as every caller of the presets expects.
    int32_t gpuClock = 0, gpuVoltage = 0, memoryClock = 0, memoryVoltage = 0, temperature = 0;
    int32_t powerMax = 0, powerMin = 0;
    auto defaultOf = [this](_ADL_SETTING_ID id, int32_t* value) {
        ADL_ODRange* range = UpdateCurrentSettings(id);
        return range != nullptr && SettingToInt(range->Default, value);
    };
    // A default that was never read is no number: scaling it would request nonsense clocks.
    if (!defaultOf(OD_GPU_CLOCK, &gpuClock) || !defaultOf(OD_GPU_VOLTAGE, &gpuVoltage) ||
        !defaultOf(OD_MEMORY_CLOCK, &memoryClock) || !defaultOf(OD_MEMORY_VOLTAGE, &memoryVoltage) ||
        !defaultOf(OD_TEMPERATURE_LIMIT, &temperature))
        return false;
    ADL_ODRange* power = UpdateCurrentSettings(OD_POWER_LIMIT);
    if (power == nullptr || !SettingToInt(power->Maximum, &powerMax)) return false;
    power = UpdateCurrentSettings(OD_POWER_LIMIT);
    if (power == nullptr || !SettingToInt(power->Minimum, &powerMin)) return false;

    if (overclock && static_cast<float>(powerMax) < powerLimit) powerLimit = static_cast<float>(powerMax);
    if (!overclock && static_cast<float>(powerMin) > powerLimit) powerLimit = static_cast<float>(powerMin);
    SetPowerLimit(temperature, static_cast<int32_t>(powerLimit));

    int32_t newGpuClock = Clamp32(static_cast<long double>(gpuClock) * gpuFactor);
    int32_t newMemoryClock = Clamp32(static_cast<long double>(memoryClock) * memoryFactor);
    console->WriteLine(tag,
                       "GpuClock=" + std::to_string(newGpuClock) + ", MemClock=" + std::to_string(newMemoryClock),
                       LogColour::Green);
    SetClocks(Clamp32(static_cast<long double>(newGpuClock) * 100), gpuVoltage,
              Clamp32(static_cast<long double>(newMemoryClock) * 100), memoryVoltage);
    return true;
}
