#pragma once
// One logical adapter of the display library that reports Overdrive 7 or 8.
// Adds to the base its Overdrive version, a map of hardware-monitor values and
// a map of Overdrive setting ranges, declares the tuning operations the two
// concrete adapters implement, and carries the display-I2C operations.
//
// Display I2C goes through one lock per card (PCI location), shared by every
// logical adapter of that card: each transfer holds it, and a request with its
// answer (I2CWriteRead, or any sequence under LockI2C) is one locked operation,
// so the UI thread and the worker threads never read each other's answers.
// Each library call inside also holds the library context's lock (see
// TAdlContextLock), always taken after the card's, so transfers on two cards
// never run inside the library at once.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gpu/Basevideoadapter.h"

enum _ADL_HWM_ID : int32_t {
    HWM_GPU_CORE_CLOCK = 0,
    HWM_GPU_MEMORY_CLOCK,
    HWM_GPU_TEMPERATURE,
    HWM_FAN_SPEED_PERCENT,
    HWM_FAN_SPEED_RPM,
    HWM_GPU_LOAD,
    HWM_MEMORY_CONTROLLER_LOAD,
    HWM_GPU_ONLY_POWER_DRAW,
    HWM_VDDC_POWER_DRAW,
    HWM_VDDCI_POWER_DRAW,
    HWM_VRM_EFFICIENCY,
    HWM_MEMORY_USAGE,
    HWM_MEMORY_USAGE_DEDICATED,
    HWM_MEMORY_USAGE_DYNAMIC,
    HWM_VDDC,
    HWM_CPU_USAGE,
    HWM_CPU_FREQUENCY,
    HWM_TEMPERATURE_LIMIT,
    HWM_TDP_LIMIT,
};
constexpr int32_t kHwmValueCount = 19;
extern const char* const kHwmValueNames[kHwmValueCount];

enum _ADL_SETTING_ID : int32_t {
    OD_GPU_CLOCK = 0,        // MHz, top performance level
    OD_MEMORY_CLOCK,         // MHz, top performance level
    OD_GPU_VOLTAGE,          // mV
    OD_MEMORY_VOLTAGE,       // mV
    OD_FAN_SPEED,            // as the library gives it
    OD_FAN_TEMPERATURE,      // degrees Celsius, fan control target
    OD_POWER_LIMIT,          // percent
    OD_TEMPERATURE_LIMIT,    // degrees Celsius
};
constexpr int32_t kODSettingCount = 8;

struct _ADL_HwmValue {
    double Value = -1.0;
    std::string Name;
    bool Set = false;
};

// Every byte 0xFF until the adapter's Initialize fills it.
struct ADL_ODRange {
    int32_t Supported;
    double Default;
    double Current;
    double Maximum;
    double Minimum;
};

struct _FAN_CURVE_POINT {
    int32_t FanSpeed;
    int32_t Temperature;
};

// A setting value as a whole number, truncated toward zero; false for a value
// that is unset (not a number) or does not fit.
bool SettingToInt(double value, int32_t* result);

using ADL_HwmValues = std::map<_ADL_HWM_ID, std::unique_ptr<_ADL_HwmValue>>;
using TODSettingValues = std::map<_ADL_SETTING_ID, std::unique_ptr<ADL_ODRange>>;

class IVideoAdapter : public TBaseVideoAdapter {
public:
    explicit IVideoAdapter(int32_t adapterIndex);
    ~IVideoAdapter() override;

    // Tuning operations, implemented by the Overdrive 7 and 8 adapters.
    virtual bool Initialize() = 0;
    virtual bool Release() = 0;
    virtual bool UpdateHwmValues() = 0;
    virtual bool SetFanSpeed(int32_t percent) = 0;
    virtual bool SetFanCurve(_FAN_CURVE_POINT* points, int32_t count) = 0;
    virtual bool ResetFanSpeed() = 0;
    virtual int32_t GetFanMode() = 0;  // 0 automatic, 1 fixed speed, 2 custom curve
    virtual ADL_ODRange* UpdateCurrentSettings(_ADL_SETTING_ID id) = 0;
    virtual bool SetPowerLimit(int32_t temperatureLimit, int32_t powerLimit) = 0;
    virtual bool ResetPowerLimit() = 0;
    // Clocks in 10 kHz units (MHz times 100), voltages in mV.
    virtual bool SetClocks(int32_t gpuClock, int32_t gpuVoltage, int32_t memoryClock, int32_t memoryVoltage) = 0;
    virtual bool SetPerformanceOC() = 0;
    virtual bool SetPerformanceDefault() = 0;
    virtual bool SetPerformanceSilent() = 0;

    // Display I2C. The address is the 8-bit form (0xD4, 0x6C), the offset the
    // device's register or command byte. Lines outside the library's range fail
    // without reaching it.
    virtual bool I2CRead(uint8_t address, uint8_t offset, uint8_t* data, int32_t length, int32_t line);
    virtual bool I2CReadLine4(uint8_t address, uint8_t offset, uint8_t* data, int32_t length);
    virtual bool I2CWrite(uint8_t address, uint8_t offset, const uint8_t* data, int32_t length, int32_t line);
    virtual bool I2CWriteLine4(uint8_t address, uint8_t offset, const uint8_t* data, int32_t length);
    // Count-prefixed transfers on line 4: a read of length + 1 bytes whose first
    // is dropped; a write of a count byte and the data. The count is one byte:
    // a length of 0 or above 255 fails without reaching the library.
    virtual bool I2CReadBlock(uint8_t address, uint8_t offset, uint8_t* data, uint32_t length);
    virtual bool I2CWriteBlock(uint8_t address, uint8_t offset, const uint8_t* data, uint32_t length);

    // A request and its answer as one locked operation on the card: the write,
    // then, only when it succeeded, the read.
    bool I2CWriteRead(uint8_t address, uint8_t writeOffset, const uint8_t* writeData, int32_t writeLength,
                      uint8_t readOffset, uint8_t* readData, int32_t readLength, int32_t line);
    // Holds the card's display-I2C lock for a longer exchange (say, with pauses
    // between request and answer). The transfers inside take it again freely.
    std::unique_lock<std::recursive_mutex> LockI2C() const;
    // Whether the library accepts this display I2C line: check a line that comes from outside.
    static bool IsI2CLineSupported(int32_t line);

    int32_t GetOverdriveVersion() const { return m_iOverdriveVersion; }

    bool SetHwmValue(ADL_HwmValues* values, _ADL_HWM_ID id, double value);
    bool IncludeDefaultInRange(ADL_ODRange* range);
    bool GetPresetFactors(float* ocGpuClock, float* ocMemoryClock, float* ocPowerLimit, float* silentGpuClock,
                          float* silentMemoryClock, float* silentPowerLimit);

    const ADL_HwmValues& GetHwmValues() const { return m_HwmValues; }
    const TODSettingValues& GetODSettingValues() const { return m_ODSettingValues; }

protected:
    // The record of a setting id; null outside 0 to 7.
    ADL_ODRange* SettingRecord(_ADL_SETTING_ID id);
    // The overclock or silent preset of both Overdrive generations: the power
    // limit and the top clocks from the defaults and the card's preset factors.
    // False, with nothing written, when the factors or a default are not known.
    bool ApplyPerformancePreset(bool overclock);

    int32_t m_iOverdriveVersion = 0;
    ADL_HwmValues m_HwmValues;
    TODSettingValues m_ODSettingValues;

private:
    // The display-I2C lock of the card at this PCI location.
    static std::recursive_mutex* CardI2CLock(const _PCI_INFO& pci);
    bool Transfer(uint8_t address, uint8_t offset, uint8_t* data, int32_t length, int32_t line, int32_t action);

    std::recursive_mutex* m_pI2CLock;  // the card's; lives as long as the process
};
