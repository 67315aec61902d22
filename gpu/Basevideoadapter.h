#pragma once
// What ties one adapter object to one adapter index of the display library:
// the library's adapter record, the card's PCI location and identity dwords,
// the memory and video BIOS information, and the card's settings section name.
// Nothing changes after construction, so every accessor is safe from any thread.
#include <cstdint>
#include <string>

#include "platform/Displaylib.h"

using platform::AdapterInfo;
using platform::ADLBiosInfo;
using platform::ADLMemoryInfo;

class TVgaConfig;

// All bytes 0xFF until construction fills it; an invalid adapter keeps it so.
struct _PCI_INFO {
    uint8_t Function;
    uint8_t Device;
    uint8_t Bus;
    uint32_t VendorDevice;  // configuration dword 0: vendor id low, device id high
    uint32_t Subsystem;     // configuration dword 0x2C: subsystem vendor id low, subsystem id high
};

class TBaseVideoAdapter {
public:
    explicit TBaseVideoAdapter(int32_t adapterIndex);
    virtual ~TBaseVideoAdapter();
    TBaseVideoAdapter(const TBaseVideoAdapter&) = delete;
    TBaseVideoAdapter& operator=(const TBaseVideoAdapter&) = delete;

    bool IsValid() const { return m_bValid; }
    int32_t GetAdapterIndex() const { return m_iAdapterIndex; }
    const _PCI_INFO* GetPciInfo() const { return &m_PciInfo; }
    // The library's texts; empty on an invalid adapter.
    std::string GetAdapterName() const;
    std::string GetUDID() const;
    // 255 on an invalid adapter.
    uint32_t GetBusNumber() const { return m_PciInfo.Bus; }
    // Decimal bus number, "_", UDID: the card's section in the video-card settings file.
    std::string GetSectionName() const;
    const ADLMemoryInfo& GetMemoryInfo() const { return m_MemoryInfo; }
    const ADLBiosInfo& GetBiosInfo() const { return m_BiosInfo; }

protected:
    bool InitAdlInfo(int32_t adapterIndex);
    bool InitPciInfo();

    bool m_bValid = false;
    int32_t m_iAdapterIndex = -1;
    _PCI_INFO m_PciInfo;
    AdapterInfo* m_pAdapterInfo = nullptr;  // in the binding's array; not owned
    ADLMemoryInfo m_MemoryInfo;
    ADLBiosInfo m_BiosInfo;
    TVgaConfig* m_pVgaConfig = nullptr;  // not owned
};
