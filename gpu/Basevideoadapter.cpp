/*
 * Binds one adapter object to its index. The constructor first copies the adapter's record details
 * and library information, then, only if that worked, reads the card's identity dwords from PCI
 * configuration space. Every field is reset before any check, so a failed step leaves a defined
 * invalid state.
 */
#include "gpu/Basevideoadapter.h"

#include <cstring>

#include "core/Readwrite.h"
#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"

namespace {

// The library's fixed-size texts need not end in a zero.
std::string LibraryText(const char* text) { return std::string(text, strnlen(text, platform::kAdlTextSize)); }

}  // namespace

TBaseVideoAdapter::TBaseVideoAdapter(int32_t adapterIndex) {
    InitAdlInfo(adapterIndex);
    InitPciInfo();
}

TBaseVideoAdapter::~TBaseVideoAdapter() = default;

bool TBaseVideoAdapter::InitAdlInfo(int32_t adapterIndex) {
    m_bValid = false;
    m_iAdapterIndex = adapterIndex;
    // All ones until the record is found, so an invalid adapter reports bus 255, and VendorDevice
    // and Subsystem 0xFFFFFFFF.
    std::memset(&m_PciInfo, 0xFF, sizeof m_PciInfo);
    m_pAdapterInfo = nullptr;
    std::memset(&m_MemoryInfo, 0, sizeof m_MemoryInfo);
    std::memset(&m_BiosInfo, 0, sizeof m_BiosInfo);
    // The video-card settings object is taken here once it is part of the tree
    // (TVgaConfig::GetInstance with an empty path); nothing here reads it.
    m_pVgaConfig = nullptr;

    if (adapterIndex < 0) return false;
    TADL** slot = TADL::GetInstance();
    if (slot == nullptr || *slot == nullptr || !(*slot)->IsReady()) return false;
    TADL* adl = *slot;
    // Also rejects every index while the count is still -1; with two adapters, indices 0 and 1
    // pass and 2 fails.
    if (adapterIndex >= adl->GetNumberOfAdapters()) return false;
    AdapterInfo* infos = adl->GetAdapterInfo();
    if (infos == nullptr) return false;

    m_pAdapterInfo = &infos[adapterIndex];
    // Each number is truncated to its low 8 bits.
    m_PciInfo.Bus = static_cast<uint8_t>(m_pAdapterInfo->iBusNumber);
    m_PciInfo.Device = static_cast<uint8_t>(m_pAdapterInfo->iDeviceNumber);
    m_PciInfo.Function = static_cast<uint8_t>(m_pAdapterInfo->iFunctionNumber);

    // Either query may be missing; its structure then stays zeroed, and the adapter is still
    // valid.
    if (auto memory = AdlEntry<AdlFn::ADL2_Adapter_MemoryInfo_Get>())
        memory(AdlContext, adapterIndex, &m_MemoryInfo);
    if (auto bios = AdlEntry<AdlFn::ADL2_Adapter_VideoBiosInfo_Get>()) bios(AdlContext, adapterIndex, &m_BiosInfo);

    m_bValid = true;
    return true;
}

bool TBaseVideoAdapter::InitPciInfo() {
    if (!m_bValid) return false;
    // The hardware-access object exists long before; its flag only matters to the first call.
    TReadWrite* readWrite = TReadWrite::GetInstance(false);
    m_PciInfo.VendorDevice = readWrite->ReadPcieDword(m_PciInfo.Bus, m_PciInfo.Device, m_PciInfo.Function, 0x00);
    m_PciInfo.Subsystem = readWrite->ReadPcieDword(m_PciInfo.Bus, m_PciInfo.Device, m_PciInfo.Function, 0x2C);
    return true;
}

std::string TBaseVideoAdapter::GetAdapterName() const {
    return m_bValid && m_pAdapterInfo != nullptr ? LibraryText(m_pAdapterInfo->strAdapterName) : std::string();
}

std::string TBaseVideoAdapter::GetUDID() const {
    return m_bValid && m_pAdapterInfo != nullptr ? LibraryText(m_pAdapterInfo->strUDID) : std::string();
}

// An adapter on bus 3 gives "3_" followed by its UDID; an invalid one gives "255_".
std::string TBaseVideoAdapter::GetSectionName() const { return std::to_string(GetBusNumber()) + "_" + GetUDID(); }
