#include "gpu/Videoadapterbuilder.h"

#include <atomic>
#include <memory>

#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"

namespace {

TVideoAdapterBuilder* instance = nullptr;
std::atomic<TAdapterFactory> factory{nullptr};

// No PCI location gives it: device numbers end at 31, function numbers at 7.
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

uint32_t PhysicalKey(const AdapterInfo& info) {
    return 0xFF000000u | (static_cast<uint32_t>(info.iBusNumber) & 0xFF) << 16 |
           (static_cast<uint32_t>(info.iDeviceNumber) & 0xFF) << 8 | (static_cast<uint32_t>(info.iFunctionNumber) & 0xFF);
}

}  // namespace

TVideoAdapterBuilder** TVideoAdapterBuilder::GetInstance() {
    if (instance == nullptr) instance = new TVideoAdapterBuilder();
    return &instance;
}

void TVideoAdapterBuilder::SetAdapterFactory(TAdapterFactory newFactory) { factory.store(newFactory); }

TVideoAdapterBuilder::TVideoAdapterBuilder() {
    // The video-card settings object (TVgaConfig::GetInstance with an empty
    // path) is taken here once it is part of the tree.
    m_pVgaConfig = nullptr;
    Enumerate();
}

TVideoAdapterBuilder::~TVideoAdapterBuilder() {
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

    TAdapterFactory create = factory.load();
    if (create == nullptr) create = CreateOverdriveAdapter;

    int32_t count = adl->GetNumberOfAdapters();
    uint32_t previousKey = kNoKey;
    TAdapterRegInfos regInfos;
    for (int32_t index = 0; index < count; ++index) {
        int supported = 0, enabled = 0, version = 0;
        if (caps(AdlContext, index, &supported, &enabled, &version) != platform::ADL_OK) continue;
        uint32_t key = PhysicalKey(infos[index]);
        if (version != 7 && version != 8) continue;
        IVideoAdapter* adapter = create(version, index);
        if (adapter == nullptr) continue;
        m_AllAdapters.push_back(adapter);
        // Only the most recent physical adapter is compared: A, B, A gives three cards.
        if (key == previousKey) continue;
        m_PhysicalAdapters.push_back(adapter);
        previousKey = key;
        regInfos.push_back(new TAdapterRegInfo{static_cast<int32_t>(adapter->GetBusNumber()), adapter->GetUDID(),
                                               adapter->GetAdapterName()});
    }
    if (!m_PhysicalAdapters.empty()) m_iActiveAdapterIndex = 0;
    if (!regInfos.empty()) RegisterAdapters(regInfos);
    for (TAdapterRegInfo* info : regInfos) delete info;
}

void TVideoAdapterBuilder::RegisterAdapters(const TAdapterRegInfos& infos) {
    // The video-card settings file (TVgaConfig::LoadAdapters, GetAdapterSetting,
    // SaveAdapterSetting) is filled here once it is part of the tree.
    (void)infos;
}
