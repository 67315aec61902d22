/*
 * Sets up the records of an Overdrive adapter: one hardware-monitor record and one setting range
 * per id, with both maps full from construction so a valid id always finds a record, plus the
 * card's display-I2C lock. The helpers fill a monitor record, widen a range to hold its default,
 * and pick the preset factors by the card's subsystem dword.
 */
#include "gpu/Ivideoadapter.h"

#include <cstring>

// Indexed by _ADL_HWM_ID, so the order must match the enum: SetHwmValue copies kHwmValueNames[id]
// into the record.
const char* const kHwmValueNames[kHwmValueCount] = {
    "GPU Core Clock",
    "GPU Memory Clock",
    "GPU Temperature",
    "Fan Speed(%)",
    "Fan Speed(RPM)",
    "GPU Load",
    "Memory Controller Load",
    "GPU only Power Draw",
    "VDDC Power Draw",
    "VDDCI Power Draw",
    "VRM Efficiency",
    "Memory Usage",
    "Memory Usage (Dedicated)",
    "Memory Usage (Dynamic)",
    "VDDC",
    "CPU Usage",
    "CPU Frequency",
    "Temperature Limit",
    "TDP Limit",
};

namespace {

struct PresetFactors {
    float ocGpuClock, ocMemoryClock, ocPowerLimit;
    float silentGpuClock, silentMemoryClock, silentPowerLimit;
};

constexpr PresetFactors kDefaultPreset = {1.04f, 1.004f, 50.0f, 0.96f, 0.996f, -15.0f};

struct PresetRow {
    uint32_t subsystem;
    PresetFactors factors;
};

// Cards whose clocks have less headroom than the usual preset assumes.
constexpr PresetRow kPresetRows[] = {
    {0x10011849, {1.02f, 1.02f, 15.0f, 0.98f, 0.98f, -15.0f}},
    {0x0B361002, {1.02f, 1.02f, 15.0f, 0.98f, 0.98f, -15.0f}},
    {0x50321849, {1.02f, 1.004f, 20.0f, 0.98f, 1.0f, -20.0f}},
    {0x50361849, {1.02f, 1.004f, 20.0f, 0.98f, 1.0f, -20.0f}},
    {0x50381849, {1.02f, 1.004f, 20.0f, 0.98f, 1.0f, -20.0f}},
    {0x50411849, {1.02f, 1.004f, 50.0f, 0.98f, 0.996f, -15.0f}},
};

}  // namespace

IVideoAdapter::IVideoAdapter(int32_t adapterIndex) : TBaseVideoAdapter(adapterIndex) {
    m_iOverdriveVersion = 0;
    for (int32_t id = 0; id < kHwmValueCount; ++id) {
        auto& record = m_HwmValues[static_cast<_ADL_HWM_ID>(id)];
        if (!record) record = std::make_unique<_ADL_HwmValue>();
        record->Value = -1.0;
        record->Name.clear();
        record->Set = false;
    }
    for (int32_t id = 0; id < kODSettingCount; ++id) {
        auto record = std::make_unique<ADL_ODRange>();
        // All bytes 0xFF make Supported -1 and every double a NaN, the unset value that
        // SettingToInt rejects.
        std::memset(record.get(), 0xFF, sizeof(ADL_ODRange));
        m_ODSettingValues[static_cast<_ADL_SETTING_ID>(id)] = std::move(record);
    }
    // The base constructor has already filled m_PciInfo, so the card's location is known here.
    m_pI2CLock = CardI2CLock(m_PciInfo);
}

IVideoAdapter::~IVideoAdapter() {
    m_HwmValues.clear();
    m_ODSettingValues.clear();
}

bool IVideoAdapter::SetHwmValue(ADL_HwmValues* values, _ADL_HWM_ID id, double value) {
    if (values == nullptr || id < 0 || id >= kHwmValueCount) return false;
    auto it = values->find(id);
    // A map passed in without this id, or with a null record, is left unchanged.
    if (it == values->end() || !it->second) return false;
    it->second->Value = value;
    it->second->Name = kHwmValueNames[id];
    it->second->Set = true;
    return true;
}

bool IVideoAdapter::IncludeDefaultInRange(ADL_ODRange* range) {
    if (range == nullptr) return false;
    // With Minimum 300, Maximum 1500 and Default 1600, Maximum becomes 1600. Comparisons with a
    // NaN are false, so a range whose values are still unset stays unchanged.
    if (range->Maximum < range->Default) range->Maximum = range->Default;
    if (range->Minimum > range->Default) range->Minimum = range->Default;
    return true;
}

bool IVideoAdapter::GetPresetFactors(float* ocGpuClock, float* ocMemoryClock, float* ocPowerLimit,
                                     float* silentGpuClock, float* silentMemoryClock, float* silentPowerLimit) {
    if (!ocGpuClock || !ocMemoryClock || !ocPowerLimit || !silentGpuClock || !silentMemoryClock || !silentPowerLimit)
        return false;
    PresetFactors factors = kDefaultPreset;
    // An unlisted card keeps the default factors and the call still succeeds. A card with
    // subsystem 0x50321849 gets an overclock GPU clock factor of 1.02 and a power limit of 20.
    for (const PresetRow& row : kPresetRows)
        if (row.subsystem == m_PciInfo.Subsystem) factors = row.factors;
    *ocGpuClock = factors.ocGpuClock;
    *ocMemoryClock = factors.ocMemoryClock;
    *ocPowerLimit = factors.ocPowerLimit;
    *silentGpuClock = factors.silentGpuClock;
    *silentMemoryClock = factors.silentMemoryClock;
    *silentPowerLimit = factors.silentPowerLimit;
    return true;
}

ADL_ODRange* IVideoAdapter::SettingRecord(_ADL_SETTING_ID id) {
    // The unsigned cast also rejects negative ids: -1 becomes 0xFFFFFFFF, which is not below 8.
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(kODSettingCount)) return nullptr;
    auto it = m_ODSettingValues.find(id);
    return it == m_ODSettingValues.end() ? nullptr : it->second.get();
}
