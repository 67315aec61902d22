#pragma once
// The component synchronisation a page runs: the nine component-sync buttons
// (one per CompChannel), the sync flags the thread reads, the SyncAllThread
// the page creates for the first switched-on channel and stops after the
// last, the title tabs held while a channel is synchronised, and the
// channel's AutoSync entry in the settings. Both motherboard pages and the
// sync-only page own one; what differs between them (where the mode and
// colour come from, their pauses, what they show when a sync starts or ends)
// comes in as timing and hooks.
//
// Everything runs on the UI thread; the thread reads the flags, mode and
// colour on its next pass.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/sync/Syncallthread.h"
#include "devices/vga/Imcuadapter.h"
#include "ui/kit/Events.h"
#include "ui/kit/Themedimage.h"

class TCOMPLedCtrl;
class TThemeConf;
class TConfig;

// Whether the synchronisation thread can run a board effect: Music, Wave,
// Spring, Stack, Cram and Scan it cannot.
bool SyncThreadRunsMode(uint8_t mode);

class TCompSync {
public:
    static constexpr size_t kButtons = kCompSyncFlagCount;
    using Buttons = std::array<kit::TThemedImage*, kButtons>;

    // The page's pauses on the UI thread.
    struct Timing {
        uint32_t afterThreadStartMs = 200;  // after resuming a new thread
        uint32_t afterStopMs = 1000;        // after each stop request from a button
        uint32_t restoreStepMs = 600;       // after each stop request when all syncs end
        uint32_t autoSyncStepMs = 0;        // after each channel AutoSync switches on
    };

    struct Hooks {
        // The LedMode and colour (0x00RRGGBB) a new thread starts with.
        std::function<uint8_t()> mode;
        std::function<uint32_t()> colour;
        // After a button switched its channel on; `created`: a new thread runs now.
        std::function<void(uint8_t channel, bool created)> switchedOn;
        // After a button switched its channel off; `last`: nothing is synchronised now.
        std::function<void(uint8_t channel, bool last)> switchedOff;
        // After AutoSync switched a channel on.
        std::function<void(uint8_t channel)> autoSynced;
    };

    // How the thread runs and how the page pauses: a running thread and UI
    // sleeps, or (tests) a thread stepped pass by pass during the pauses.
    class ThreadDriver {
    public:
        virtual ~ThreadDriver() = default;
        virtual void Start(SyncAllThread& thread) { thread.Resume(); }
        virtual void Pause(SyncAllThread* thread, uint32_t ms);
    };

    // `buttons` belong to the page (its form places them); `titleTab` is the
    // page's title-tab event; `logTag` names the page in the log.
    TCompSync(const Buttons& buttons, TCOMPLedCtrl* hub, TThemeConf* theme, TConfig* settings,
              kit::Event<bool, int>& titleTab, std::string logTag, Timing timing, Hooks hooks);
    ~TCompSync();
    TCompSync(const TCompSync&) = delete;
    TCompSync& operator=(const TCompSync&) = delete;

    // Not owned; nullptr goes back to the running thread and UI sleeps.
    void SetThreadDriver(ThreadDriver* driver);

    // The cards the next thread drives, from the builder's list: the adapters
    // handed in must be the builder's own (the thread keeps the list alive).
    void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters);
    void SetMcuAdapterList(std::shared_ptr<const McuAdapterList> adapters);
    void SetMcuType(uint8_t type) { mcuType_ = type; }

    // Buttons afresh from the hub's enabled channels; every flag cleared.
    void InitCompSyncItems();
    // false: "Unsupport" and disabled; true for a channel the hub has enabled:
    // "Normal", clickable and enabled.
    void SetCompSyncSupport(bool supported, uint8_t channel);
    // Every button of an enabled channel available, or all unavailable.
    void SetItemsEnabled(bool enabled);
    // A click on the channel's button: switches its sync on or off.
    void Switch(uint8_t channel);
    // Switches the channel off as its button does, when it is synchronised.
    void StopCompSync(uint8_t channel);
    // Ends every sync and the thread on the way out; tabs, buttons and
    // settings stay as they are.
    void SyncCompRestore();
    // Switches on the channels whose AutoSync entry is on and whose type is
    // still the detected one, while the mode is one the thread can run.
    void AutoSync();
    // After resume from sleep: the running thread re-applies its state.
    void ResumeSync();

    // What the user picks while syncing goes to the thread.
    void SetMode(uint8_t mode);
    void SetColour(uint32_t rgb);

    bool IsCompSync(uint8_t channel) const;
    bool IsSyncing() const { return syncing_; }
    bool IsComponentTabHeld() const { return componentTabHeld_; }
    SyncAllThread* Thread() const { return thread_.get(); }
    kit::TThemedImage* Button(uint8_t channel) const { return buttons_[channel]; }
    // The pair last written to or read from the settings: sync, type.
    std::array<int, 2> AutoSyncRecord() const { return {record_[0], record_[1]}; }
    bool McuExists() const;

private:
    void Show(uint8_t channel, const char* state);
    void Bind(uint8_t channel);
    void SwitchOn(uint8_t channel);
    void SwitchOff(uint8_t channel);
    void EndThread();
    void Pause(uint32_t ms);
    bool AnyFlag() const;
    bool AnyOf(std::initializer_list<uint8_t> channels) const;
    int SettingsType(uint8_t channel) const;
    void RaiseTab(bool enabled, int tab);

    Buttons buttons_;
    TCOMPLedCtrl* hub_;
    TThemeConf* theme_;
    TConfig* settings_;
    kit::Event<bool, int>& titleTab_;
    std::string logTag_;
    Timing timing_;
    Hooks hooks_;
    ThreadDriver defaultDriver_;
    ThreadDriver* driver_ = &defaultDriver_;

    SyncFlagArray flags_{};
    bool syncing_ = false;
    std::unique_ptr<SyncAllThread> thread_;
    std::shared_ptr<const McuAdapterList> adapters_;
    uint8_t mcuType_ = McuTypeNone;
    int record_[2] = {0, 0};
    bool componentTabHeld_ = false;
};
