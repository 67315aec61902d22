/*
 * Derives everything about the entry table from one name list, TALV_ADL_ENTRIES, expanded with a
 * different macro each time: the AdlFn positions, the name array, the entry count and the family
 * sizes. AdlSignature gives a function-pointer type to each entry the system calls. AdlEntry<Id>()
 * casts the table slot to that type and wraps it in a TAdlEntry, whose call holds the
 * TAdlContextLock. The table must be filled by TADL::AdlLoadFunction before AdlEntry yields
 * anything but null entries; AdlEntry reads it without a lock.
 */
#pragma once
// The display library's entry points: one process-wide table of 122 entries in
// a fixed order, filled once by name when the library is bound. An entry the
// library lacks stays null and is never called; every caller tests its entry.
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/Displaylib.h"
#include "platform/Library.h"

// The seven families, each in table order.
#define TALV_ADL_FAMILY_CONTEXT(X)          \
    X(ADL_Main_Control_Create)              \
    X(ADL_Main_Control_Destroy)             \
    X(ADL2_Main_ControlX2_Create)           \
    X(ADL2_Main_Control_Create)             \
    X(ADL2_Main_Control_Refresh)            \
    X(ADL2_Main_Control_Destroy)            \
    X(ADL2_Main_Control_GetProcAddress)     \
    X(ADL2_Graphics_Versions_Get)           \
    X(ADL2_Graphics_VersionsX2_Get)         \
    X(ADL2_Graphics_Platform_Get)           \
    X(ADL2_Overdrive_Caps)

// Adapter family: positions 11 to 36, after the eleven context entries.
#define TALV_ADL_FAMILY_ADAPTER(X)          \
    X(ADL2_Adapter_Active_Get)              \
    X(ADL2_Adapter_Aspects_Get)             \
    X(ADL2_Adapter_NumberOfAdapters_Get)    \
    X(ADL2_Flush_Driver_Data)               \
    X(ADL2_Adapter_AdapterInfo_Get)         \
    X(ADL2_Adapter_AdapterInfoX2_Get)       \
    X(ADL2_Adapter_ASICFamilyType_Get)      \
    X(ADL2_Adapter_Speed_Caps)              \
    X(ADL2_Adapter_Speed_Get)               \
    X(ADL2_Adapter_Speed_Set)               \
    X(ADL2_Adapter_Accessibility_Get)       \
    X(ADL2_Adapter_VideoBiosInfo_Get)       \
    X(ADL2_Adapter_ID_Get)                  \
    X(ADL2_AdapterX2_Caps)                  \
    X(ADL2_Adapter_VariBright_Caps)         \
    X(ADL2_Adapter_VariBrightEnable_Set)    \
    X(ADL2_Adapter_VariBrightLevel_Get)     \
    X(ADL2_Adapter_VariBrightLevel_Set)     \
    X(ADL2_Adapter_DriverSettings_Get)      \
    X(ADL2_Adapter_DriverSettings_Set)      \
    X(ADL2_Adapter_TRNG_Get)                \
    X(ADL2_Adapter_DeviceID_Get)            \
    X(ADL2_Adapter_VRAMUsage_Get)           \
    X(ADL2_Adapter_AdapterInfoX4_Get)       \
    X(ADL2_Adapter_AdapterInfoX3_Get)       \
    X(ADL2_Adapter_MemoryInfo_Get)

// Overdrive 5 family: positions 37 to 53.
#define TALV_ADL_FAMILY_OVERDRIVE5(X)                  \
    X(ADL2_Overdrive5_CurrentActivity_Get)             \
    X(ADL2_Overdrive5_ThermalDevices_Enum)             \
    X(ADL2_Overdrive5_Temperature_Get)                 \
    X(ADL2_Overdrive5_FanSpeedInfo_Get)                \
    X(ADL2_Overdrive5_FanSpeed_Get)                    \
    X(ADL2_Overdrive5_FanSpeed_Set)                    \
    X(ADL2_Overdrive5_FanSpeedToDefault_Set)           \
    X(ADL2_Overdrive5_ODParameters_Get)                \
    X(ADL2_Overdrive5_ODPerformanceLevels_Get)         \
    X(ADL2_Overdrive5_ODPerformanceLevels_Set)         \
    X(ADL2_Overdrive5_PowerControl_Caps)               \
    X(ADL2_Overdrive5_PowerControlInfo_Get)            \
    X(ADL2_Overdrive5_PowerControl_Get)                \
    X(ADL2_Overdrive5_PowerControl_Set)                \
    X(ADL2_Overdrive5_PowerControlAbsValue_Caps)       \
    X(ADL2_Overdrive5_PowerControlAbsValue_Get)        \
    X(ADL2_Overdrive5_PowerControlAbsValue_Set)

// Overdrive 6 family: positions 54 to 85.
#define TALV_ADL_FAMILY_OVERDRIVE6(X)                    \
    X(ADL2_Overdrive6_Capabilities_Get)                  \
    X(ADL2_Overdrive6_StateInfo_Get)                     \
    X(ADL2_Overdrive6_State_Set)                         \
    X(ADL2_Overdrive6_State_Reset)                       \
    X(ADL2_Overdrive6_CurrentStatus_Get)                 \
    X(ADL2_Overdrive6_ThermalController_Caps)            \
    X(ADL2_Overdrive6_Temperature_Get)                   \
    X(ADL2_Overdrive6_FanSpeed_Get)                      \
    X(ADL2_Overdrive6_FanSpeed_Set)                      \
    X(ADL2_Overdrive6_FanSpeed_Reset)                    \
    X(ADL2_Overdrive6_PowerControl_Caps)                 \
    X(ADL2_Overdrive6_PowerControlInfo_Get)              \
    X(ADL2_Overdrive6_PowerControl_Get)                  \
    X(ADL2_Overdrive6_PowerControl_Set)                  \
    X(ADL2_Overdrive6_VoltageControlInfo_Get)            \
    X(ADL2_Overdrive6_VoltageControl_Get)                \
    X(ADL2_Overdrive6_VoltageControl_Set)                \
    X(ADL2_Overdrive6_CapabilitiesEx_Get)                \
    X(ADL2_Overdrive6_StateEx_Get)                       \
    X(ADL2_Overdrive6_StateEx_Set)                       \
    X(ADL2_Overdrive6_ThermalLimitUnlock_Set)            \
    X(ADL2_Overdrive6_ThermalLimitUnlock_Get)            \
    X(ADL2_Overdrive6_AdvancedFan_Caps)                  \
    X(ADL2_Overdrive6_TargetTemperatureRangeInfo_Get)    \
    X(ADL2_Overdrive6_TargetTemperatureData_Get)         \
    X(ADL2_Overdrive6_TargetTemperatureData_Set)         \
    X(ADL2_Overdrive6_FanPWMLimitRangeInfo_Get)          \
    X(ADL2_Overdrive6_FanPWMLimitData_Get)               \
    X(ADL2_Overdrive6_FanPWMLimitData_Set)               \
    X(ADL2_Overdrive6_CurrentPower_Get)                  \
    X(ADL2_Overdrive6_TemperatureEx_Get)                 \
    X(ADL2_Overdrive6_ControlI2C)

// OverdriveN family: positions 86 to 111, the three CustomFan entries included.
#define TALV_ADL_FAMILY_OVERDRIVEN(X)               \
    X(ADL2_OverdriveN_CapabilitiesX2_Get)           \
    X(ADL2_OverdriveN_SystemClocks_Get)             \
    X(ADL2_OverdriveN_SystemClocks_Set)             \
    X(ADL2_OverdriveN_SystemClocksX2_Get)           \
    X(ADL2_OverdriveN_SystemClocksX2_Set)           \
    X(ADL2_OverdriveN_MemoryClocksX2_Get)           \
    X(ADL2_OverdriveN_MemoryClocksX2_Set)           \
    X(ADL2_OverdriveN_MemoryClocks_Get)             \
    X(ADL2_OverdriveN_MemoryClocks_Set)             \
    X(ADL2_OverdriveN_FanControl_Get)               \
    X(ADL2_OverdriveN_FanControl_Set)               \
    X(ADL2_OverdriveN_PowerLimit_Get)               \
    X(ADL2_OverdriveN_PowerLimit_Set)               \
    X(ADL2_OverdriveN_Temperature_Get)              \
    X(ADL2_OverdriveN_PerformanceStatus_Get)        \
    X(ADL2_OverdriveN_Test_Set)                     \
    X(ADL2_OverdriveN_CountOfEvents_Get)            \
    X(ADL2_CustomFan_Caps)                          \
    X(ADL2_CustomFan_Get)                           \
    X(ADL2_CustomFan_Set)                           \
    X(ADL2_OverdriveN_MemoryTimingLevel_Get)        \
    X(ADL2_OverdriveN_MemoryTimingLevel_Set)        \
    X(ADL2_OverdriveN_ZeroRPMFan_Get)               \
    X(ADL2_OverdriveN_ZeroRPMFan_Set)               \
    X(ADL2_OverdriveN_SettingsExt_Get)              \
    X(ADL2_OverdriveN_SettingsExt_Set)

// Overdrive 8 family: positions 112 to 117; AdlLoadFunction also counts
// ADL2_New_QueryPMLogData_Get, placed here, as Overdrive 8.
#define TALV_ADL_FAMILY_OVERDRIVE8(X)           \
    X(ADL2_Overdrive8_Init_Setting_Get)         \
    X(ADL2_Overdrive8_Current_Setting_Get)      \
    X(ADL2_Overdrive8_Setting_Set)              \
    X(ADL2_New_QueryPMLogData_Get)              \
    X(ADL2_Overdrive8_Init_SettingX2_Get)       \
    X(ADL2_Overdrive8_Current_SettingX2_Get)

// I2C family, the last: positions 118 to 121, with ADL2_Display_WriteAndReadI2C at 120.
#define TALV_ADL_FAMILY_I2C(X)                  \
    X(ADL2_Display_WriteAndReadI2CRev_Get)      \
    X(ADL_Display_WriteAndReadI2CRev_Get)       \
    X(ADL2_Display_WriteAndReadI2C)             \
    X(ADL_Display_WriteAndReadI2C)

// The order of the families, and of the names inside them, fixes every position. Inserting a name
// shifts all later positions, which stays consistent because the enum, the names and the sizes are
// all expanded from this list. A name may appear only once: a repeat redeclares an enumerator and
// does not compile.
#define TALV_ADL_ENTRIES(X)        \
    TALV_ADL_FAMILY_CONTEXT(X)     \
    TALV_ADL_FAMILY_ADAPTER(X)     \
    TALV_ADL_FAMILY_OVERDRIVE5(X)  \
    TALV_ADL_FAMILY_OVERDRIVE6(X)  \
    TALV_ADL_FAMILY_OVERDRIVEN(X)  \
    TALV_ADL_FAMILY_OVERDRIVE8(X)  \
    TALV_ADL_FAMILY_I2C(X)

// Position of each entry in the table.
enum class AdlFn : size_t {
// Each name becomes an enumerator numbered from 0, so AdlFn::ADL2_Adapter_NumberOfAdapters_Get is
// 13: eleven context entries, then its place 2 in the adapter family.
#define TALV_ADL_ENUMERATOR(name) name,
    TALV_ADL_ENTRIES(TALV_ADL_ENUMERATOR)
#undef TALV_ADL_ENUMERATOR
};

#define TALV_ADL_COUNT_ONE(name) +1
// Each name expands to +1, so 0 followed by one +1 per name sums to the count.
constexpr size_t kAdlEntryCount = 0 TALV_ADL_ENTRIES(TALV_ADL_COUNT_ONE);
// Sizes in family order are 11, 26, 17, 32, 26, 6 and 4. AdlLoadFunction walks them with a running
// start, so their sum must equal kAdlEntryCount.
constexpr size_t kAdlFamilySizes[] = {
    0 TALV_ADL_FAMILY_CONTEXT(TALV_ADL_COUNT_ONE),    0 TALV_ADL_FAMILY_ADAPTER(TALV_ADL_COUNT_ONE),
    0 TALV_ADL_FAMILY_OVERDRIVE5(TALV_ADL_COUNT_ONE), 0 TALV_ADL_FAMILY_OVERDRIVE6(TALV_ADL_COUNT_ONE),
    0 TALV_ADL_FAMILY_OVERDRIVEN(TALV_ADL_COUNT_ONE), 0 TALV_ADL_FAMILY_OVERDRIVE8(TALV_ADL_COUNT_ONE),
    0 TALV_ADL_FAMILY_I2C(TALV_ADL_COUNT_ONE),
};
#undef TALV_ADL_COUNT_ONE
// A name added to or dropped from the list stops compilation here until this number is changed to
// match.
static_assert(kAdlEntryCount == 122);

// The names, in table order.
extern const std::array<const char*, kAdlEntryCount> kAdlEntryNames;

// The table itself: entry i holds the library's address of kAdlEntryNames[i],
// null when the library lacks it or was never bound. Written only while the
// binding is built; afterwards only read, from any thread.
extern std::array<platform::ProcAddress, kAdlEntryCount> AdlEntryPoints;

// Each entry the system calls, with its signature.
template <AdlFn Id>
struct AdlSignature;
// Specialises AdlSignature for one entry; the second argument must name a function-pointer type in
// namespace platform.
#define TALV_ADL_SIGNATURE(name, type) \
    template <>                        \
    struct AdlSignature<AdlFn::name> { \
        using Type = platform::type;   \
    };
// Only the entries listed here can be fetched through AdlEntry, because the primary template is
// only declared: AdlEntry<Id> for any other Id does not compile. One type may serve several
// entries, as Adl2OverdriveNLevelsX2 does for the four X2 clock entries.
TALV_ADL_SIGNATURE(ADL2_Main_Control_Create, Adl2MainControlCreate)
TALV_ADL_SIGNATURE(ADL2_Main_Control_Destroy, Adl2MainControlDestroy)
TALV_ADL_SIGNATURE(ADL2_Adapter_NumberOfAdapters_Get, Adl2AdapterNumberOfAdaptersGet)
TALV_ADL_SIGNATURE(ADL2_Adapter_AdapterInfo_Get, Adl2AdapterAdapterInfoGet)
TALV_ADL_SIGNATURE(ADL2_Adapter_MemoryInfo_Get, Adl2AdapterMemoryInfoGet)
TALV_ADL_SIGNATURE(ADL2_Adapter_VideoBiosInfo_Get, Adl2AdapterVideoBiosInfoGet)
TALV_ADL_SIGNATURE(ADL2_Overdrive_Caps, Adl2OverdriveCaps)
TALV_ADL_SIGNATURE(ADL2_Display_WriteAndReadI2C, Adl2DisplayWriteAndReadI2C)
TALV_ADL_SIGNATURE(ADL2_Adapter_VRAMUsage_Get, Adl2AdapterVRAMUsageGet)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_CapabilitiesX2_Get, Adl2OverdriveNCapabilitiesX2Get)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_SystemClocksX2_Get, Adl2OverdriveNLevelsX2)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_SystemClocksX2_Set, Adl2OverdriveNLevelsX2)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_MemoryClocksX2_Get, Adl2OverdriveNLevelsX2)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_MemoryClocksX2_Set, Adl2OverdriveNLevelsX2)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_PerformanceStatus_Get, Adl2OverdriveNPerformanceStatusGet)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_FanControl_Get, Adl2OverdriveNFanControl)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_FanControl_Set, Adl2OverdriveNFanControl)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_PowerLimit_Get, Adl2OverdriveNPowerLimit)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_PowerLimit_Set, Adl2OverdriveNPowerLimit)
TALV_ADL_SIGNATURE(ADL2_OverdriveN_Temperature_Get, Adl2OverdriveNTemperatureGet)
TALV_ADL_SIGNATURE(ADL2_Overdrive5_ThermalDevices_Enum, Adl2Overdrive5ThermalDevicesEnum)
TALV_ADL_SIGNATURE(ADL2_Overdrive5_FanSpeed_Get, Adl2Overdrive5FanSpeed)
TALV_ADL_SIGNATURE(ADL2_Overdrive5_FanSpeed_Set, Adl2Overdrive5FanSpeed)
TALV_ADL_SIGNATURE(ADL2_Overdrive5_FanSpeedToDefault_Set, Adl2Overdrive5FanSpeedToDefaultSet)
TALV_ADL_SIGNATURE(ADL2_Overdrive6_FanSpeed_Get, Adl2Overdrive6FanSpeedGet)
TALV_ADL_SIGNATURE(ADL2_Overdrive8_Init_SettingX2_Get, Adl2Overdrive8InitSettingX2Get)
TALV_ADL_SIGNATURE(ADL2_Overdrive8_Init_Setting_Get, Adl2Overdrive8InitSettingGet)
TALV_ADL_SIGNATURE(ADL2_Overdrive8_Current_SettingX2_Get, Adl2Overdrive8CurrentSettingX2Get)
TALV_ADL_SIGNATURE(ADL2_Overdrive8_Current_Setting_Get, Adl2Overdrive8CurrentSettingGet)
TALV_ADL_SIGNATURE(ADL2_Overdrive8_Setting_Set, Adl2Overdrive8SettingSet)
TALV_ADL_SIGNATURE(ADL2_New_QueryPMLogData_Get, Adl2NewQueryPMLogDataGet)
#undef TALV_ADL_SIGNATURE

// The lock of the process's library context. The context is one object inside
// the library, so no two calls on it may run at once, also when they concern
// two cards. Every call through TAdlEntry holds it for the call alone; nothing
// else is locked while it is held, so it always comes last after a card's
// display-I2C lock and cannot deadlock with it.
class TAdlContextLock {
public:
    // The counter rises before the wait and falls once the mutex is held, so Waiting counts the
    // threads blocked here plus any thread between the two steps.
    void lock() {
        m_iWaiting.fetch_add(1);
        m_Mutex.lock();
        m_iWaiting.fetch_sub(1);
    }
    // lock and unlock are what let std::lock_guard hold this class.
    void unlock() { m_Mutex.unlock(); }
    // Threads waiting for the context now (or about to): lets a test see that a
    // second call is held back while one runs.
    int Waiting() const { return m_iWaiting.load(); }

private:
    // Not recursive: a thread that already holds it, for example inside a TAdlEntry call, must not
    // make another TAdlEntry call.
    std::mutex m_Mutex;
    std::atomic<int> m_iWaiting{0};
};

// The process has one context (AdlContext), so one lock.
TAdlContextLock& AdlContextLock();

// An entry typed for calling, null when the library lacks it. Calling it
// holds the context's lock for the duration of the call.
template <class Fn>
class TAdlEntry;

// Defined only for plain function-pointer types R (*)(Args...); any other signature type leaves
// TAdlEntry incomplete and fails to compile.
template <class R, class... Args>
class TAdlEntry<R (*)(Args...)> {
public:
    using Pointer = R (*)(Args...);

    // A default-constructed entry is null.
    TAdlEntry() = default;
    explicit TAdlEntry(Pointer entry) : m_pEntry(entry) {}

    // operator() does not test for null, so a caller tests with this operator or with == nullptr,
    // as Transfer does, before calling.
    explicit operator bool() const { return m_pEntry != nullptr; }
    bool operator==(std::nullptr_t) const { return m_pEntry == nullptr; }

    // The arguments are taken by value with the entry's own parameter types and passed on
    // unchanged. The result is computed while the lock is held and returned after the guard
    // releases it.
    R operator()(Args... args) const {
        // The lock is held for this call only. Two threads calling any entries, whether for the
        // same card or for different cards, run inside the library one at a time.
        std::lock_guard<TAdlContextLock> guard(AdlContextLock());
        return m_pEntry(args...);
    }

private:
    Pointer m_pEntry = nullptr;
};

// The entry, typed for calling; null when the library lacks it.
template <AdlFn Id>
TAdlEntry<typename AdlSignature<Id>::Type> AdlEntry() {
    // The cast turns the untyped address into the signature's pointer type, and a null slot gives
    // a null entry. The table is read when AdlEntry is called, so an entry fetched before the
    // binding was built stays null.
    return TAdlEntry<typename AdlSignature<Id>::Type>(
        reinterpret_cast<typename AdlSignature<Id>::Type>(AdlEntryPoints[static_cast<size_t>(Id)]));
}
