#pragma once
// Turns the display library's logical adapters into adapter objects, once, when
// the process first asks for it: one object per adapter index that reports
// Overdrive 7 or 8, and the list of physical adapters, the first object of each
// run of consecutive indices at one PCI location. Lists and objects stay as
// they are until the process ends, so users keep plain pointers.
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/Ivideoadapter.h"

class TVgaConfig;
struct TCfgAdapterSetting;

using VideoAdapters = std::vector<IVideoAdapter*>;

// The registration record of one physical adapter for the video-card settings file.
struct TAdapterRegInfo {
    int32_t Bus;
    std::string UDID;
    std::string Name;
};
using TAdapterRegInfos = std::vector<TAdapterRegInfo*>;

// Creates the adapter object of an Overdrive version (7 or 8) for an adapter
// index; null when this build has no adapter of that version.
using TAdapterFactory = IVideoAdapter* (*)(int32_t overdriveVersion, int32_t adapterIndex);
IVideoAdapter* CreateOverdriveAdapter(int32_t overdriveVersion, int32_t adapterIndex);

class TVideoAdapterBuilder {
public:
    // The address of the process-wide builder pointer; the first call builds and
    // enumerates. Not guarded: each program makes its first call from one thread.
    static TVideoAdapterBuilder** GetInstance();
    // Deletes the builder and its adapters; the next GetInstance enumerates again.
    static void FreeInstance();
    // The factory the enumeration creates adapters with; nullptr restores
    // CreateOverdriveAdapter. Set it before the first GetInstance.
    static void SetAdapterFactory(TAdapterFactory factory);

    TVideoAdapterBuilder();
    virtual ~TVideoAdapterBuilder();
    TVideoAdapterBuilder(const TVideoAdapterBuilder&) = delete;
    TVideoAdapterBuilder& operator=(const TVideoAdapterBuilder&) = delete;

    // Never null; empty when nothing was found.
    VideoAdapters* GetPhysicalAdapters() { return &m_PhysicalAdapters; }
    const VideoAdapters& GetAllAdapters() const { return m_AllAdapters; }
    // Index into the physical adapters: -1 until an enumeration found one, then 0.
    int32_t GetActiveAdapterIndex() const { return m_iActiveAdapterIndex; }
    // Makes a physical adapter the active one; false for an index outside the list.
    bool SetActiveAdapter(int32_t index) {
        if (index < 0 || static_cast<size_t>(index) >= m_PhysicalAdapters.size()) return false;
        m_iActiveAdapterIndex = index;
        return true;
    }
    // The active physical adapter; null while there is none.
    IVideoAdapter* GetActiveAdapter() const {
        return m_iActiveAdapterIndex < 0 ? nullptr : m_PhysicalAdapters[static_cast<size_t>(m_iActiveAdapterIndex)];
    }

private:
    void Enumerate();
    // Records the physical adapters in the video-card settings file and gives
    // a card seen for the first time its default Overdrive values.
    void RegisterAdapters(const TAdapterRegInfos& infos);
    // A record that has no user values yet takes the adapter's default Overdrive values.
    static void FillDefaults(IVideoAdapter* adapter, TCfgAdapterSetting* setting);

    VideoAdapters m_AllAdapters;       // owned
    VideoAdapters m_PhysicalAdapters;  // not owned; each also in m_AllAdapters
    int32_t m_iActiveAdapterIndex = -1;
    TVgaConfig* m_pVgaConfig = nullptr;  // not owned
};
