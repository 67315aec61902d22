#pragma once
// Finds the graphics cards' LED microcontrollers, once, and owns one adapter
// per card that answers. Every microcontroller kept is of the kind found first
// and sits on a card with the first one's PCI subsystem id.
//
// Reached from the UI thread and the worker threads: the first GetInstance
// builds under a lock, so concurrent callers get one builder and one set of
// adapters. The builder lives while anyone holds it or its adapter list, so a
// FreeInstance never frees adapters under a thread that still uses them; the
// next GetInstance after a release probes every card again.
#include <cstdint>
#include <memory>
#include <string>

#include "devices/vga/Imcuadapter.h"

class TVideoAdapterBuilder;

class TMCUAdapterBuilder : public std::enable_shared_from_this<TMCUAdapterBuilder> {
public:
    static std::shared_ptr<TMCUAdapterBuilder> GetInstance();
    // Lets go of the process's builder; it is destroyed (deleting the settings
    // file "TalvISP.ini" in the program folder, then its adapters) when the last holder lets go.
    static void FreeInstance();

    ~TMCUAdapterBuilder();
    TMCUAdapterBuilder(const TMCUAdapterBuilder&) = delete;
    TMCUAdapterBuilder& operator=(const TMCUAdapterBuilder&) = delete;

    bool IsMcuExist() const { return m_McuExist; }
    uint8_t GetMcuType() const { return m_McuType; }
    // The adapters in probe order; holding the list keeps the builder alive.
    std::shared_ptr<const McuAdapterList> GetAdapters();

    // The probes of one card.
    static bool CheckMcuNu51(IVideoAdapter* adapter);
    static bool CheckMcuNu121(IVideoAdapter* adapter);

    const std::string& GetIniPath() const { return m_IniPath; }

private:
    TMCUAdapterBuilder();
    void Build();
    // Whether a card of this kind and subsystem id may join the list.
    bool Accept(uint8_t type, IVideoAdapter* adapter);

    McuAdapterList m_Adapters;
    TVideoAdapterBuilder** m_ppAdapterBuilder = nullptr;
    bool m_McuExist = false;
    uint8_t m_McuType = McuTypeNone;
    uint32_t m_SubDeviceId = 0xFFFFFFFFu;
    std::string m_ExeDir;
    std::string m_IniPath;
};
