/*
 * Builds, on first request, one process-wide set of adapter objects from the display library's
 * adapter indices and registers the physical ones in the video-card settings file. The constructor
 * runs Enumerate, which asks each index for its Overdrive version, creates an object with the
 * current factory for versions 7 and 8, and keeps it as physical when its PCI key differs from the
 * previous one. RegisterAdapters pairs settings records with physical adapters by position.
 * m_AllAdapters owns every object.
 */
#include "gpu/Videoadapterbuilder.h"

#include <atomic>
#include <memory>

#include "core/Debugconsole.h"
#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"
#include "gpu/Vgaconfig.h"

namespace {

TVideoAdapterBuilder* instance = nullptr;
std::atomic<TAdapterFactory> factory{nullptr};

// No PCI location gives it: device numbers end at 31, function numbers at 7.
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

// Packs bus, device and function into the low three bytes under a fixed top byte; bus 1, device 0,
// function 0 gives 0xFF010000. Keys are only compared for equality.
uint32_t PhysicalKey(const AdapterInfo& info) {
    return 0xFF000000u | (static_cast<uint32_t>(info.iBusNumber) & 0xFF) << 16 |
           (static_cast<uint32_t>(info.iDeviceNumber) & 0xFF) << 8 | (static_cast<uint32_t>(info.iFunctionNumber) & 0xFF);
}

}  // namespace

// Callers may keep the returned address: after FreeInstance it holds null, and the next call here
// builds and enumerates again.
TVideoAdapterBuilder** TVideoAdapterBuilder::GetInstance() {
    if (instance == nullptr) instance = new TVideoAdapterBuilder();
    return &instance;
}

void TVideoAdapterBuilder::FreeInstance() {
    delete instance;
    instance = nullptr;
}

void TVideoAdapterBuilder::SetAdapterFactory(TAdapterFactory newFactory) { factory.store(newFactory); }

TVideoAdapterBuilder::TVideoAdapterBuilder() {
    // Each program creates it with the path of its settings file before it asks for the builder.
    m_pVgaConfig = TVgaConfig::GetInstance("");
    Enumerate();
}

TVideoAdapterBuilder::~TVideoAdapterBuilder() {
    // Deleting only m_AllAdapters is enough, since each physical adapter is one of these objects.
    for (IVideoAdapter* adapter : m_AllAdapters) delete adapter;
    m_AllAdapters.clear();
    m_PhysicalAdapters.clear();
}

void TVideoAdapterBuilder::Enumerate() {
    TADL** slot = TADL::GetInstance();
    if (slot == nullptr || *slot == nullptr || !(*slot)->IsReady()) return;
    auto caps = AdlEntry<AdlFn::ADL2_Overdrive_Caps>();
    if (caps == nullptr) return;
    TADL* adl = *slot;
    // Without adapter records no PCI location is known, and no adapter object could be valid.
    const AdapterInfo* infos = adl->GetAdapterInfo();
    if (infos == nullptr) return;

    // Read once per enumeration, so a factory set later takes effect only at the next one.
    TAdapterFactory create = factory.load();
    if (create == nullptr) create = CreateOverdriveAdapter;

    int32_t count = adl->GetNumberOfAdapters();
    uint32_t previousKey = kNoKey;
    TAdapterRegInfos regInfos;
    for (int32_t index = 0; index < count; ++index) {
        int supported = 0, enabled = 0, version = 0;
        if (caps(AdlContext, index, &supported, &enabled, &version) != platform::ADL_OK) continue;
        uint32_t key = PhysicalKey(infos[index]);
        // Indices that fail the caps query or report another version are skipped before
        // previousKey changes, so they do not split a run of one card's indices.
        if (version != 7 && version != 8) continue;
        IVideoAdapter* adapter = create(version, index);
        if (adapter == nullptr) continue;
        m_AllAdapters.push_back(adapter);
        // Only the most recent physical adapter is compared: A, B, A gives three cards.
        if (key == previousKey) continue;
        m_PhysicalAdapters.push_back(adapter);
        previousKey = key;
        // regInfos grows in step with m_PhysicalAdapters, so entry j of one describes entry j of
        // the other, which RegisterAdapters relies on.
        regInfos.push_back(new TAdapterRegInfo{static_cast<int32_t>(adapter->GetBusNumber()), adapter->GetUDID(),
                                               adapter->GetAdapterName()});
    }
    if (!m_PhysicalAdapters.empty()) m_iActiveAdapterIndex = 0;
    if (!regInfos.empty()) RegisterAdapters(regInfos);
    for (TAdapterRegInfo* info : regInfos) delete info;
}

void TVideoAdapterBuilder::RegisterAdapters(const TAdapterRegInfos& infos) {
    if (m_pVgaConfig == nullptr) return;
    m_pVgaConfig->LoadAdapters(&infos);
    TDebugConsole* console = TDebugConsole::GetInstance(false);
    for (size_t j = 0; j < infos.size(); ++j) {
        TCfgAdapterSetting* setting = m_pVgaConfig->GetAdapterSetting(AdapterSectionName(infos[j]->Bus, infos[j]->UDID));
        if (setting == nullptr) continue;
        IVideoAdapter* adapter = m_PhysicalAdapters[j];
        // A GPU clock of -1 marks a record without user values; it is logged and filled with
        // defaults, while every record found is saved either way.
        if (setting->UserGpuClock == -1) {
            console->WriteLine("Adapter[" + std::to_string(j) + "]", adapter->GetSectionName(), LogColour::Red);
            FillDefaults(adapter, setting);
        }
        m_pVgaConfig->SaveAdapterSetting(setting);
    }
}

void TVideoAdapterBuilder::FillDefaults(IVideoAdapter* adapter, TCfgAdapterSetting* setting) {
    // A default the adapter could not read stays unset (-1), never a number made of nothing.
    auto defaultOf = [adapter](_ADL_SETTING_ID id) {
        int32_t value = -1;
        ADL_ODRange* range = adapter->UpdateCurrentSettings(id);
        if (range == nullptr || !SettingToInt(range->Default, &value)) return -1;
        return value;
    };
    setting->UserGpuClock = defaultOf(OD_GPU_CLOCK);
    setting->UserGpuVoltage = defaultOf(OD_GPU_VOLTAGE);
    setting->UserMemClock = defaultOf(OD_MEMORY_CLOCK);
    setting->UserMemVoltage = defaultOf(OD_MEMORY_VOLTAGE);
    setting->FanMode = 0;
    int32_t powerLimit = defaultOf(OD_POWER_LIMIT);
    int32_t temperatureLimit = defaultOf(OD_TEMPERATURE_LIMIT);
    // Every profile gets the same pair: index 0 the power limit, index 1 the temperature limit.
    for (auto& limits : setting->ProfileLimits) {
        limits[0] = powerLimit;
        limits[1] = temperatureLimit;
    }
}
