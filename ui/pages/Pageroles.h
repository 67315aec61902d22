#pragma once
// What the main window asks of its pages, one role per kind of page. A page
// derives from TBasePanel and from its role; the main window holds pages by
// role, so it never needs a page's own class and can be tested with stand-in
// pages.
#include <cstdint>
#include <vector>

#include "devices/sync/Comphub.h"
#include "devices/vga/Imcuadapter.h"
#include "ui/kit/Events.h"

// Pages that run the component synchronisation: the first- and
// second-generation motherboard pages and the sync-only page.
class ISyncPage {
public:
    virtual ~ISyncPage() = default;

    // (enabled, PageTab): greys a title tab while the page holds a device.
    kit::Event<bool, int> OnEnableTitleTab;
    // (PageTab): brings that tab's page to the front, even when the tab is
    // hidden (the sync-only page's AutoSync).
    kit::Event<int> OnSelectTitleTab;

    // The graphics cards the synchronisation drives, and their kind.
    virtual void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) = 0;
    virtual void SetMcuType(McuType type) = 0;
    // Rebuilds the component-sync buttons from the hub's enabled channels.
    virtual void InitCompSyncItems() = 0;
    virtual bool IsCompSync(CompChannel channel) const = 0;
    // True while a synchronised channel keeps the Component tab disabled.
    virtual bool IsComponentTabHeld() const = 0;
    // True while the page's synchronisation runs: a component that comes
    // back then leaves the Component tab as the synchronisation set it.
    virtual bool IsSyncing() const = 0;
    // Switches that channel's sync off, as a click on its button does.
    virtual void StopCompSync(CompChannel channel) = 0;
    virtual void SetCompSyncSupport(bool supported, CompChannel channel) = 0;
    // Every component sync off, the synchronisation stopped, the board restored.
    virtual void SyncCompRestore() = 0;
    // Switches on again the component syncs saved in the settings.
    virtual void AutoSync() = 0;
    // Asks a running synchronisation to re-apply its state after resume.
    virtual void ResumeSync() = 0;
};

// The two graphics-card pages.
class IVgaPage {
public:
    virtual ~IVgaPage() = default;
    virtual void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) = 0;
    // Reads every card's state; the page counts as initialised afterwards.
    virtual void InitMcuAdapters() = 0;
    // When initialised: every card's microcontroller stores its settings.
    virtual void BackupAdapters() = 0;
};

// The two USB pages: the header controllers' page and the mini-PC's page.
class IUsbPage {
public:
    virtual ~IUsbPage() = default;
    // One item per opened device; the other items hidden and disabled.
    virtual void RefreshDevices() = 0;
    // Mini-PC page: each device's state kept in the settings and its LEDs
    // off before sleep or shutdown, and brought back after. The header page
    // does nothing.
    virtual void S3TurnOff() {}
    virtual void ResumeS3TurnOn() {}
    // Whether the last ResumeS3TurnOn gave every device its mode back.
    virtual bool LastRestoreSucceeded() const { return false; }
};

// The components page.
class IComponentPage {
public:
    virtual ~IComponentPage() = default;
    kit::Event<bool, int> OnEnableTitleTab;
    virtual void SetChannelSupport(bool supported, uint8_t channel) = 0;
    virtual void RefreshChannel(uint8_t channel) = 0;
};

// The Chroma broadcast page.
class IChromaPage {
public:
    virtual ~IChromaPage() = default;
    kit::Event<bool, int> OnEnableTitleTab;
    virtual void LoadChromaLibrary() = 0;
    virtual bool IsChromaLoaded() const = 0;
    virtual bool ChromaInit() = 0;
    virtual void ChromaSwitchOn() = 0;
    virtual void ChromaResume() = 0;
    // Chroma drives the devices now (starting or running).
    virtual bool IsChromaOn() const { return false; }
};
