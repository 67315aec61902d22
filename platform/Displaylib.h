#pragma once
// The calling interface of the display library (AMD's, "atiadlxx.dll"): the
// records, codes and entry-point signatures the system and the simulated
// library share. Records keep their Windows layout and size; the declarations
// are our own and cover only what is used.
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr const char* kDisplayLibraryName = "atiadlxx.dll";
// The older name the driver installs on some systems.
constexpr const char* kDisplayLibraryAltName = "atiadlxy.dll";

// Results. Every call succeeds with ADL_OK.
constexpr int ADL_OK = 0;
constexpr int ADL_ERR = -1;
constexpr int ADL_ERR_NOT_INIT = -2;
constexpr int ADL_ERR_INVALID_PARAM = -3;
constexpr int ADL_ERR_INVALID_PARAM_SIZE = -4;
constexpr int ADL_ERR_INVALID_ADL_IDX = -5;
constexpr int ADL_ERR_NOT_SUPPORTED = -8;
constexpr int ADL_ERR_NULL_POINTER = -9;
constexpr int ADL_ERR_INVALID_CALLBACK = -11;

// Display I2C transfers.
constexpr int ADL_DL_I2C_ACTIONREAD = 1;
constexpr int ADL_DL_I2C_ACTIONWRITE = 2;
// The display I2C lines the library knows: 1 (first OEM line) to 8 (GPIO).
constexpr int ADL_DL_I2C_LINE_FIRST = 1;
constexpr int ADL_DL_I2C_LINE_LAST = 8;

constexpr size_t kAdlTextSize = 256;

struct AdapterInfo {
    int32_t iSize;
    int32_t iAdapterIndex;
    char strUDID[kAdlTextSize];
    int32_t iBusNumber;
    int32_t iDeviceNumber;
    int32_t iFunctionNumber;
    int32_t iVendorID;
    char strAdapterName[kAdlTextSize];
    char strDisplayName[kAdlTextSize];
    int32_t iPresent;
    int32_t iExist;
    char strDriverPath[kAdlTextSize];
    char strDriverPathExt[kAdlTextSize];
    char strPNPString[kAdlTextSize];
    int32_t iOSDisplayIndex;
};
constexpr size_t kAdapterInfoSize = 1572;
static_assert(sizeof(AdapterInfo) == kAdapterInfoSize);
static_assert(offsetof(AdapterInfo, strUDID) == 8 && offsetof(AdapterInfo, iBusNumber) == 264 &&
              offsetof(AdapterInfo, iVendorID) == 276 && offsetof(AdapterInfo, strAdapterName) == 280 &&
              offsetof(AdapterInfo, iPresent) == 792 && offsetof(AdapterInfo, strDriverPath) == 800 &&
              offsetof(AdapterInfo, iOSDisplayIndex) == 1568);

struct ADLMemoryInfo {
    int64_t iMemorySize;  // bytes
    char strMemoryType[kAdlTextSize];
    int64_t iMemoryBandwidth;  // MB/s
};
static_assert(sizeof(ADLMemoryInfo) == 272 && offsetof(ADLMemoryInfo, iMemoryBandwidth) == 264);

struct ADLBiosInfo {
    char strPartNumber[kAdlTextSize];
    char strVersion[kAdlTextSize];
    char strDate[kAdlTextSize];
};
static_assert(sizeof(ADLBiosInfo) == 768);

struct ADLI2C {
    int32_t iSize;
    int32_t iLine;
    int32_t iAddress;  // 8-bit form: the 7-bit address shifted left by one
    int32_t iOffset;
    int32_t iAction;
    int32_t iSpeed;  // kHz
    int32_t iDataSize;
    char* pcData;
};
static_assert(offsetof(ADLI2C, iDataSize) == 24);
// What iSize says: the record's size in the library's 32-bit layout, whatever
// the pointer size of this build.
constexpr int32_t kAdlI2cRecordSize = 32;

// Overdrive capability ranges. Clocks in 10 kHz units, voltages in mV.
struct ADLODNParameterRange {
    int32_t iMode;
    int32_t iMin;
    int32_t iMax;
    int32_t iStep;
    int32_t iDefault;
};

struct ADLODNCapabilitiesX2 {
    int32_t iMaximumNumberOfPerformanceLevels;
    int32_t iFlags;
    ADLODNParameterRange sEngineClockRange;
    ADLODNParameterRange sMemoryClockRange;
    ADLODNParameterRange svddcRange;
    ADLODNParameterRange power;
    ADLODNParameterRange powerTuneTemperature;
    ADLODNParameterRange fanTemperature;
    ADLODNParameterRange fanSpeed;
    ADLODNParameterRange minimumPerformanceClock;
    ADLODNParameterRange throttleNotificaion;
    ADLODNParameterRange autoSystemClock;
};
static_assert(sizeof(ADLODNCapabilitiesX2) == 208 && offsetof(ADLODNCapabilitiesX2, fanSpeed) == 128);

// Control modes of the OverdriveN records.
constexpr int32_t ODNControlType_Current = 0;
constexpr int32_t ODNControlType_Default = 1;
constexpr int32_t ODNControlType_Auto = 2;
constexpr int32_t ODNControlType_Manual = 3;
// The temperature type of ADL2_OverdriveN_Temperature_Get the system reads.
constexpr int ODNTemperatureType_Core = 1;

struct ADLODNPerformanceLevelX2 {
    int32_t iClock;  // 10 kHz units
    int32_t iVddc;   // mV
    int32_t iEnabled;
    int32_t iControl;
};

// A variable-length record: the header, then iNumberOfPerformanceLevels levels;
// iSize is 12 + 16 * levels. Reach the levels through OdnLevels.
struct ADLODNPerformanceLevelsX2 {
    int32_t iSize;
    int32_t iMode;
    int32_t iNumberOfPerformanceLevels;
    ADLODNPerformanceLevelX2 aLevels[1];
};
constexpr size_t kOdnLevelsHeaderSize = offsetof(ADLODNPerformanceLevelsX2, aLevels);
static_assert(kOdnLevelsHeaderSize == 12 && sizeof(ADLODNPerformanceLevelX2) == 16);
constexpr size_t OdnLevelsSize(size_t levels) { return kOdnLevelsHeaderSize + levels * sizeof(ADLODNPerformanceLevelX2); }
inline ADLODNPerformanceLevelX2* OdnLevels(ADLODNPerformanceLevelsX2* record) {
    return reinterpret_cast<ADLODNPerformanceLevelX2*>(reinterpret_cast<char*>(record) + kOdnLevelsHeaderSize);
}

struct ADLODNPerformanceStatus {
    int32_t iCoreClock;    // 10 kHz units
    int32_t iMemoryClock;  // 10 kHz units
    int32_t iDCEFClock;
    int32_t iGFXClock;
    int32_t iUVDClock;
    int32_t iVCEClock;
    int32_t iGPUActivityPercent;
    int32_t iCurrentCorePerformanceLevel;
    int32_t iCurrentMemoryPerformanceLevel;
    int32_t iCurrentDCEFPerformanceLevel;
    int32_t iCurrentGFXPerformanceLevel;
    int32_t iUVDPerformanceLevel;
    int32_t iVCEPerformanceLevel;
    int32_t iCurrentBusSpeed;
    int32_t iCurrentBusLanes;
    int32_t iMaximumBusLanes;
    int32_t iVDDC;
    int32_t iVDDCI;
};
static_assert(sizeof(ADLODNPerformanceStatus) == 72);

struct ADLODNFanControl {
    int32_t iMode;
    int32_t iFanControlMode;
    int32_t iCurrentFanSpeedMode;
    int32_t iCurrentFanSpeed;  // RPM
    int32_t iTargetFanSpeed;
    int32_t iTargetTemperature;
    int32_t iMinPerformanceClock;
    int32_t iMinFanLimit;
};
static_assert(sizeof(ADLODNFanControl) == 32);

struct ADLODNPowerLimitSetting {
    int32_t iMode;
    int32_t iTDPLimit;                 // percent
    int32_t iMaxOperatingTemperature;  // degrees Celsius
};

// Overdrive 5 thermal controllers and fans.
constexpr int ADL_WARNING_NO_DATA = -100;  // past the last thermal controller
constexpr int32_t ADL_DL_THERMAL_DOMAIN_GPU = 1;
constexpr int32_t ADL_DL_FANCTRL_SPEED_TYPE_PERCENT = 1;
constexpr int32_t ADL_DL_FANCTRL_SPEED_TYPE_RPM = 2;
constexpr int32_t ADL_DL_FANCTRL_FLAG_USER_DEFINED_SPEED = 1;

struct ADLThermalControllerInfo {
    int32_t iSize;
    int32_t iThermalDomain;
    int32_t iDomainIndex;
    int32_t iFlags;
};
static_assert(sizeof(ADLThermalControllerInfo) == 16);

struct ADLFanSpeedValue {
    int32_t iSize;
    int32_t iSpeedType;
    int32_t iFanSpeed;
    int32_t iFlags;
};
static_assert(sizeof(ADLFanSpeedValue) == 16);

// Overdrive 6 fan reading: which of the two values are valid, as flags.
constexpr int32_t ADL_OD6_FANSPEED_TYPE_PERCENT = 1;
constexpr int32_t ADL_OD6_FANSPEED_TYPE_RPM = 2;

struct ADLOD6FanSpeedInfo {
    int32_t iSpeedType;
    int32_t iFanSpeedPercent;
    int32_t iFanSpeedRPM;
    int32_t iExtValue;
    int32_t iExtMask;
};
static_assert(sizeof(ADLOD6FanSpeedInfo) == 20);

// Overdrive 8 settings, by id.
enum ADLOD8SettingId : int32_t {
    OD8_GFXCLK_FMAX = 0,
    OD8_GFXCLK_FMIN,
    OD8_GFXCLK_FREQ1,
    OD8_GFXCLK_VOLTAGE1,
    OD8_GFXCLK_FREQ2,
    OD8_GFXCLK_VOLTAGE2,
    OD8_GFXCLK_FREQ3,
    OD8_GFXCLK_VOLTAGE3,
    OD8_UCLK_FMAX,
    OD8_POWER_PERCENTAGE,
    OD8_FAN_MIN_SPEED,
    OD8_FAN_ACOUSTIC_LIMIT,
    OD8_FAN_TARGET_TEMP,
    OD8_OPERATING_TEMP_MAX,
    OD8_AC_TIMING,
    OD8_FAN_ZERORPM_CONTROL,
    OD8_AUTO_UV_ENGINE_CONTROL,
    OD8_AUTO_OC_ENGINE_CONTROL,
    OD8_AUTO_OC_MEMORY_CONTROL,
    OD8_FAN_CURVE_TEMPERATURE_1,
    OD8_FAN_CURVE_SPEED_1,
    OD8_FAN_CURVE_TEMPERATURE_2,
    OD8_FAN_CURVE_SPEED_2,
    OD8_FAN_CURVE_TEMPERATURE_3,
    OD8_FAN_CURVE_SPEED_3,
    OD8_FAN_CURVE_TEMPERATURE_4,
    OD8_FAN_CURVE_SPEED_4,
    OD8_FAN_CURVE_TEMPERATURE_5,
    OD8_FAN_CURVE_SPEED_5,
    OD8_COUNT
};
static_assert(OD8_COUNT == 29);

// Bits of the Overdrive 8 capability mask.
constexpr int32_t ADL_OD8_GFXCLK_LIMITS = 0x01;
constexpr int32_t ADL_OD8_GFXCLK_CURVE = 0x02;
constexpr int32_t ADL_OD8_UCLK_MAX = 0x04;
constexpr int32_t ADL_OD8_POWER_LIMIT = 0x08;
constexpr int32_t ADL_OD8_ACOUSTIC_LIMIT_SCLK = 0x10;
constexpr int32_t ADL_OD8_FAN_SPEED_MIN = 0x20;
constexpr int32_t ADL_OD8_TEMPERATURE_FAN = 0x40;

struct ADLOD8SingleInitSetting {
    int32_t featureID;
    int32_t minValue;
    int32_t maxValue;
    int32_t defaultValue;
};

struct ADLOD8InitSetting {
    int32_t count;
    int32_t overdrive8Capabilities;
    ADLOD8SingleInitSetting od8SettingTable[OD8_COUNT];
};
static_assert(sizeof(ADLOD8InitSetting) == 472);

struct ADLOD8CurrentSetting {
    int32_t count;
    int32_t Od8SettingTable[OD8_COUNT];
};
static_assert(sizeof(ADLOD8CurrentSetting) == 120);

struct ADLOD8SingleSetSetting {
    int32_t value;
    int32_t requested;  // 1: set this entry
    int32_t reset;      // 1: back to its default
};

struct ADLOD8SetSetting {
    int32_t count;
    ADLOD8SingleSetSetting od8SettingTable[OD8_COUNT];
};
static_assert(sizeof(ADLOD8SetSetting) == 352);

// The power-management log, indexed by sensor type.
constexpr size_t ADL_PMLOG_MAX_SENSORS = 256;
constexpr int PMLOG_CLK_GFXCLK = 1;
constexpr int PMLOG_CLK_MEMCLK = 2;
constexpr int PMLOG_TEMPERATURE_EDGE = 8;
constexpr int PMLOG_FAN_RPM = 14;
constexpr int PMLOG_INFO_ACTIVITY_GFX = 19;
constexpr int PMLOG_TEMPERATURE_HOTSPOT = 27;

struct ADLSingleSensorData {
    int32_t supported;
    int32_t value;
};

struct ADLPMLogDataOutput {
    int32_t size;
    ADLSingleSensorData sensors[ADL_PMLOG_MAX_SENSORS];
};
static_assert(sizeof(ADLPMLogDataOutput) == 4 + 8 * ADL_PMLOG_MAX_SENSORS);

using AdlContextHandle = void*;
// The library allocates every buffer it hands out through this callback.
using AdlMallocCallback = void* (*)(int size);

// Signatures of the entry points the system calls.
using Adl2MainControlCreate = int (*)(AdlMallocCallback callback, int connectedOnly, AdlContextHandle* context);
using Adl2MainControlDestroy = int (*)(AdlContextHandle context);
using Adl2AdapterNumberOfAdaptersGet = int (*)(AdlContextHandle context, int* count);
using Adl2AdapterAdapterInfoGet = int (*)(AdlContextHandle context, AdapterInfo* info, int inputSize);
using Adl2AdapterMemoryInfoGet = int (*)(AdlContextHandle context, int adapterIndex, ADLMemoryInfo* info);
using Adl2AdapterVideoBiosInfoGet = int (*)(AdlContextHandle context, int adapterIndex, ADLBiosInfo* info);
using Adl2OverdriveCaps = int (*)(AdlContextHandle context, int adapterIndex, int* supported, int* enabled,
                                  int* version);
using Adl2DisplayWriteAndReadI2C = int (*)(AdlContextHandle context, int adapterIndex, ADLI2C* request);

using Adl2OverdriveNCapabilitiesX2Get = int (*)(AdlContextHandle context, int adapterIndex,
                                                 ADLODNCapabilitiesX2* capabilities);
// SystemClocksX2 and MemoryClocksX2, Get and Set.
using Adl2OverdriveNLevelsX2 = int (*)(AdlContextHandle context, int adapterIndex, ADLODNPerformanceLevelsX2* levels);
using Adl2OverdriveNPerformanceStatusGet = int (*)(AdlContextHandle context, int adapterIndex,
                                                   ADLODNPerformanceStatus* status);
using Adl2OverdriveNFanControl = int (*)(AdlContextHandle context, int adapterIndex, ADLODNFanControl* fan);
using Adl2OverdriveNPowerLimit = int (*)(AdlContextHandle context, int adapterIndex, ADLODNPowerLimitSetting* limit);
using Adl2OverdriveNTemperatureGet = int (*)(AdlContextHandle context, int adapterIndex, int temperatureType,
                                             int* temperature);
using Adl2Overdrive5ThermalDevicesEnum = int (*)(AdlContextHandle context, int adapterIndex, int controllerIndex,
                                                 ADLThermalControllerInfo* info);
// Overdrive 5 FanSpeed Get and Set.
using Adl2Overdrive5FanSpeed = int (*)(AdlContextHandle context, int adapterIndex, int controllerIndex,
                                       ADLFanSpeedValue* value);
using Adl2Overdrive5FanSpeedToDefaultSet = int (*)(AdlContextHandle context, int adapterIndex, int controllerIndex);
using Adl2Overdrive6FanSpeedGet = int (*)(AdlContextHandle context, int adapterIndex, ADLOD6FanSpeedInfo* info);
using Adl2AdapterVRAMUsageGet = int (*)(AdlContextHandle context, int adapterIndex, int* megabytes);
// The list is allocated through the context's allocation callback; the caller frees it.
using Adl2Overdrive8InitSettingX2Get = int (*)(AdlContextHandle context, int adapterIndex, int* capabilities,
                                               int* numberOfFeatures, ADLOD8SingleInitSetting** list);
using Adl2Overdrive8InitSettingGet = int (*)(AdlContextHandle context, int adapterIndex, ADLOD8InitSetting* settings);
using Adl2Overdrive8CurrentSettingX2Get = int (*)(AdlContextHandle context, int adapterIndex, int* numberOfFeatures,
                                                  int** list);
using Adl2Overdrive8CurrentSettingGet = int (*)(AdlContextHandle context, int adapterIndex,
                                                ADLOD8CurrentSetting* settings);
// Fills `current` with the settings in force afterwards.
using Adl2Overdrive8SettingSet = int (*)(AdlContextHandle context, int adapterIndex, ADLOD8SetSetting* request,
                                         ADLOD8CurrentSetting* current);
using Adl2NewQueryPMLogDataGet = int (*)(AdlContextHandle context, int adapterIndex, ADLPMLogDataOutput* log);

}  // namespace platform
