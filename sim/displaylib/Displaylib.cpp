// The exported entry points of the stand-in display library. Which of them a
// build really exports is decided by its export list (see CMakeLists.txt).
#include <type_traits>

#include "platform/Displaylib.h"
#include "sim/displaylib/Displaystate.h"

using namespace platform;
using sim::DisplayState;

// Gives each entry C linkage, so its symbol carries the bare name that callers resolve, and
// default visibility, so it stays exportable even when the rest of the library is built with
// hidden visibility.
#define TALV_EXPORT extern "C" __attribute__((visibility("default")))

// Returns the same process-wide DisplayState that every entry below forwards to, converted to its
// sim::DisplayControl base. A host in the same process can then load descriptions, inject faults
// and read the journal through one resolvable symbol.
TALV_EXPORT sim::DisplayControl* TalvSimDisplayControl() { return &DisplayState::Instance(); }

// Only this entry hands out context handles. The forwarders below that take a context answer
// ADL_ERR_NOT_INIT for a handle this entry did not return, or one already destroyed, unless a
// forced result for that entry answers first.
TALV_EXPORT int ADL2_Main_Control_Create(AdlMallocCallback callback, int connectedOnly, AdlContextHandle* context) {
    return DisplayState::Instance().MainControlCreate(callback, connectedOnly, context);
}

// After a successful destroy the handle is forgotten, so a second destroy of the same handle
// reports ADL_ERR_NOT_INIT.
TALV_EXPORT int ADL2_Main_Control_Destroy(AdlContextHandle context) {
    return DisplayState::Instance().MainControlDestroy(context);
}

// Counts adapter statements of the loaded description, not card statements, so two adapters on one
// card count twice; with nothing loaded the count is 0.
TALV_EXPORT int ADL2_Adapter_NumberOfAdapters_Get(AdlContextHandle context, int* count) {
    return DisplayState::Instance().NumberOfAdaptersGet(context, count);
}

// inputSize is a byte count that must cover one record per adapter. The callee also journals
// whether the caller's buffer arrived all zero.
TALV_EXPORT int ADL2_Adapter_AdapterInfo_Get(AdlContextHandle context, AdapterInfo* info, int inputSize) {
    return DisplayState::Instance().AdapterInfoGet(context, info, inputSize);
}

// index is a position in the adapter list. A value outside it gives ADL_ERR_INVALID_ADL_IDX before
// the output pointer is looked at.
TALV_EXPORT int ADL2_Adapter_MemoryInfo_Get(AdlContextHandle context, int index, ADLMemoryInfo* info) {
    return DisplayState::Instance().MemoryInfoGet(context, index, info);
}

// Checked in the same order as the memory entry: forced result, context, index, then the output
// pointer.
TALV_EXPORT int ADL2_Adapter_VideoBiosInfo_Get(AdlContextHandle context, int index, ADLBiosInfo* info) {
    return DisplayState::Instance().BiosInfoGet(context, index, info);
}

// Besides the pointer checks, a caps option on the adapter statement can replace the result, and
// then none of the three outputs is written.
TALV_EXPORT int ADL2_Overdrive_Caps(AdlContextHandle context, int index, int* supported, int* enabled, int* version) {
    return DisplayState::Instance().OverdriveCaps(context, index, supported, enabled, version);
}

// The request's fields are journaled as given, before validation, so a rejected transfer still
// shows what the caller asked for.
TALV_EXPORT int ADL2_Display_WriteAndReadI2C(AdlContextHandle context, int index, ADLI2C* request) {
    return DisplayState::Instance().WriteAndReadI2C(context, index, request);
}

// The callers' signatures and ours must agree.
static_assert(std::is_same_v<decltype(&ADL2_Main_Control_Create), Adl2MainControlCreate>);
// decltype of a function's address is a pointer-to-function type, so each alias here must name
// such a pointer. A drift in any parameter or return type stops the build instead of surfacing as
// a bad call at run time.
static_assert(std::is_same_v<decltype(&ADL2_Main_Control_Destroy), Adl2MainControlDestroy>);
static_assert(std::is_same_v<decltype(&ADL2_Adapter_NumberOfAdapters_Get), Adl2AdapterNumberOfAdaptersGet>);
static_assert(std::is_same_v<decltype(&ADL2_Adapter_AdapterInfo_Get), Adl2AdapterAdapterInfoGet>);
static_assert(std::is_same_v<decltype(&ADL2_Adapter_MemoryInfo_Get), Adl2AdapterMemoryInfoGet>);
static_assert(std::is_same_v<decltype(&ADL2_Adapter_VideoBiosInfo_Get), Adl2AdapterVideoBiosInfoGet>);
static_assert(std::is_same_v<decltype(&ADL2_Overdrive_Caps), Adl2OverdriveCaps>);
static_assert(std::is_same_v<decltype(&ADL2_Display_WriteAndReadI2C), Adl2DisplayWriteAndReadI2C>);

// Entries the system resolves but this library does not carry out. They take
// whatever arguments their callers pass and read none of them.
#define TALV_UNSUPPORTED(name) \
    TALV_EXPORT int name() { return DisplayState::Instance().Unsupported(#name); }

// Each of these reports ADL_ERR_NOT_SUPPORTED and is journaled with index -1 and no arguments. A
// result statement or SetResult can force another code, but only when keyed by exactly the
// stringized name, which is what TakeForced looks up.
TALV_UNSUPPORTED(ADL_Main_Control_Create)
TALV_UNSUPPORTED(ADL_Main_Control_Destroy)
TALV_UNSUPPORTED(ADL2_Main_ControlX2_Create)
TALV_UNSUPPORTED(ADL2_Main_Control_Refresh)
TALV_UNSUPPORTED(ADL2_Main_Control_GetProcAddress)
TALV_UNSUPPORTED(ADL2_Graphics_Versions_Get)
TALV_UNSUPPORTED(ADL2_Graphics_VersionsX2_Get)
TALV_UNSUPPORTED(ADL2_Graphics_Platform_Get)

TALV_UNSUPPORTED(ADL2_Adapter_Active_Get)
TALV_UNSUPPORTED(ADL2_Adapter_Aspects_Get)
TALV_UNSUPPORTED(ADL2_Flush_Driver_Data)
TALV_UNSUPPORTED(ADL2_Adapter_AdapterInfoX2_Get)
TALV_UNSUPPORTED(ADL2_Adapter_ASICFamilyType_Get)
TALV_UNSUPPORTED(ADL2_Adapter_Speed_Caps)
TALV_UNSUPPORTED(ADL2_Adapter_Speed_Get)
TALV_UNSUPPORTED(ADL2_Adapter_Speed_Set)
TALV_UNSUPPORTED(ADL2_Adapter_Accessibility_Get)
TALV_UNSUPPORTED(ADL2_Adapter_ID_Get)
TALV_UNSUPPORTED(ADL2_AdapterX2_Caps)
TALV_UNSUPPORTED(ADL2_Adapter_VariBright_Caps)
TALV_UNSUPPORTED(ADL2_Adapter_VariBrightEnable_Set)
TALV_UNSUPPORTED(ADL2_Adapter_VariBrightLevel_Get)
TALV_UNSUPPORTED(ADL2_Adapter_VariBrightLevel_Set)
TALV_UNSUPPORTED(ADL2_Adapter_DriverSettings_Get)
TALV_UNSUPPORTED(ADL2_Adapter_DriverSettings_Set)
TALV_UNSUPPORTED(ADL2_Adapter_TRNG_Get)
TALV_UNSUPPORTED(ADL2_Adapter_DeviceID_Get)
TALV_UNSUPPORTED(ADL2_Adapter_VRAMUsage_Get)
TALV_UNSUPPORTED(ADL2_Adapter_AdapterInfoX4_Get)
TALV_UNSUPPORTED(ADL2_Adapter_AdapterInfoX3_Get)

TALV_UNSUPPORTED(ADL2_Overdrive5_CurrentActivity_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_ThermalDevices_Enum)
TALV_UNSUPPORTED(ADL2_Overdrive5_Temperature_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_FanSpeedInfo_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_FanSpeed_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_FanSpeed_Set)
TALV_UNSUPPORTED(ADL2_Overdrive5_FanSpeedToDefault_Set)
TALV_UNSUPPORTED(ADL2_Overdrive5_ODParameters_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_ODPerformanceLevels_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_ODPerformanceLevels_Set)
TALV_UNSUPPORTED(ADL2_Overdrive5_PowerControl_Caps)
TALV_UNSUPPORTED(ADL2_Overdrive5_PowerControlInfo_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_PowerControl_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_PowerControl_Set)
TALV_UNSUPPORTED(ADL2_Overdrive5_PowerControlAbsValue_Caps)
TALV_UNSUPPORTED(ADL2_Overdrive5_PowerControlAbsValue_Get)
TALV_UNSUPPORTED(ADL2_Overdrive5_PowerControlAbsValue_Set)

TALV_UNSUPPORTED(ADL2_Overdrive6_Capabilities_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_StateInfo_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_State_Set)
TALV_UNSUPPORTED(ADL2_Overdrive6_State_Reset)
TALV_UNSUPPORTED(ADL2_Overdrive6_CurrentStatus_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_ThermalController_Caps)
TALV_UNSUPPORTED(ADL2_Overdrive6_Temperature_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_FanSpeed_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_FanSpeed_Set)
TALV_UNSUPPORTED(ADL2_Overdrive6_FanSpeed_Reset)
TALV_UNSUPPORTED(ADL2_Overdrive6_PowerControl_Caps)
TALV_UNSUPPORTED(ADL2_Overdrive6_PowerControlInfo_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_PowerControl_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_PowerControl_Set)
TALV_UNSUPPORTED(ADL2_Overdrive6_VoltageControlInfo_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_VoltageControl_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_VoltageControl_Set)
TALV_UNSUPPORTED(ADL2_Overdrive6_CapabilitiesEx_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_StateEx_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_StateEx_Set)
TALV_UNSUPPORTED(ADL2_Overdrive6_ThermalLimitUnlock_Set)
TALV_UNSUPPORTED(ADL2_Overdrive6_ThermalLimitUnlock_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_AdvancedFan_Caps)
TALV_UNSUPPORTED(ADL2_Overdrive6_TargetTemperatureRangeInfo_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_TargetTemperatureData_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_TargetTemperatureData_Set)
TALV_UNSUPPORTED(ADL2_Overdrive6_FanPWMLimitRangeInfo_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_FanPWMLimitData_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_FanPWMLimitData_Set)
TALV_UNSUPPORTED(ADL2_Overdrive6_CurrentPower_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_TemperatureEx_Get)
TALV_UNSUPPORTED(ADL2_Overdrive6_ControlI2C)

TALV_UNSUPPORTED(ADL2_OverdriveN_CapabilitiesX2_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_SystemClocks_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_SystemClocks_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_SystemClocksX2_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_SystemClocksX2_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_MemoryClocksX2_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_MemoryClocksX2_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_MemoryClocks_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_MemoryClocks_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_FanControl_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_FanControl_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_PowerLimit_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_PowerLimit_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_Temperature_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_PerformanceStatus_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_Test_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_CountOfEvents_Get)
TALV_UNSUPPORTED(ADL2_CustomFan_Caps)
TALV_UNSUPPORTED(ADL2_CustomFan_Get)
TALV_UNSUPPORTED(ADL2_CustomFan_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_MemoryTimingLevel_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_MemoryTimingLevel_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_ZeroRPMFan_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_ZeroRPMFan_Set)
TALV_UNSUPPORTED(ADL2_OverdriveN_SettingsExt_Get)
TALV_UNSUPPORTED(ADL2_OverdriveN_SettingsExt_Set)

TALV_UNSUPPORTED(ADL2_Overdrive8_Init_Setting_Get)
TALV_UNSUPPORTED(ADL2_Overdrive8_Current_Setting_Get)
TALV_UNSUPPORTED(ADL2_Overdrive8_Setting_Set)
TALV_UNSUPPORTED(ADL2_New_QueryPMLogData_Get)
TALV_UNSUPPORTED(ADL2_Overdrive8_Init_SettingX2_Get)
TALV_UNSUPPORTED(ADL2_Overdrive8_Current_SettingX2_Get)

TALV_UNSUPPORTED(ADL2_Display_WriteAndReadI2CRev_Get)
TALV_UNSUPPORTED(ADL_Display_WriteAndReadI2CRev_Get)
TALV_UNSUPPORTED(ADL_Display_WriteAndReadI2C)
