/*
 * Runs the sync buttons that let component channels follow the board's lighting through one shared
 * SyncAllThread. The first channel switched on creates and starts the thread, and the last one
 * switched off ends it. The thread reads the per-channel atomic flags through SyncFlags. While a
 * channel is synced, the matching title tabs are disabled. Each switch saves the channel's on/off
 * state and brand type in the settings, and AutoSync uses these entries at start. Hooks supply the
 * board's mode and colour and hear of each switch; a ThreadDriver starts the thread and performs
 * the pauses.
 */
#include "ui/pages/Compsync.h"

#include <algorithm>
#include <climits>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "devices/Ledtypes.h"
#include "devices/sync/Comphub.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Titlepanel.h"

namespace {

constexpr const char* kPicture = "CompSync";

// Board effects the synchronisation thread animates or starts itself.
constexpr uint8_t kSyncModes[] = {LedModeOff,    LedModeStatic, LedModeBreathing, LedModeStrobe, LedModeCycling,
                                  LedModeRandom, LedModeNeon,   LedModeWater,     LedModeRainbow};

void Log(const std::string& tag, const std::string& text) {
    TDebugConsole::GetInstance()->WriteLine(tag, text, LogColour::Green);
}

}  // namespace

bool SyncThreadRunsMode(uint8_t mode) {
    return std::find(std::begin(kSyncModes), std::end(kSyncModes), mode) != std::end(kSyncModes);
}

// The thread argument is ignored; the pause just sleeps on the UI side.
void TCompSync::ThreadDriver::Pause(SyncAllThread*, uint32_t ms) { kit::UiSleep(ms); }

TCompSync::TCompSync(const Buttons& buttons, TCOMPLedCtrl* hub, TThemeConf* theme, TConfig* settings,
                     kit::Event<bool, int>& titleTab, std::string logTag, Timing timing, Hooks hooks)
    : buttons_(buttons),
      hub_(hub),
      theme_(theme),
      settings_(settings),
      titleTab_(titleTab),
      logTag_(std::move(logTag)),
      timing_(timing),
      hooks_(std::move(hooks)) {
    // The tags let Bind's click handler recover the channel from the sender.
    for (size_t c = 0; c < kButtons; ++c) buttons_[c]->SetTag(static_cast<int>(c));
    static constexpr const char* kButtonNames[kButtons] = {"SyncDram", "SyncHeadset", "SyncMouse",  "SyncKeyboard", "SyncVga",
                                                           "SyncSsd",  "SyncUsb",     "SyncExtHdd", "SyncMousePad"};
    for (size_t c = 0; c < kButtons; ++c) buttons_[c]->setObjectName(kButtonNames[c]);
}

TCompSync::~TCompSync() {
    // The page's owner ends the syncs first; a thread still here must not
    // outlive the flags it reads.
    if (thread_) {
        thread_->Terminate();
        thread_->WaitFor();
    }
}

// Passing null restores the built-in driver.
void TCompSync::SetThreadDriver(ThreadDriver* driver) { driver_ = driver ? driver : &defaultDriver_; }

void TCompSync::SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) {
    if (adapters.empty()) {
        adapters_.reset();
        return;
    }
    // The thread needs the owning list; the main window hands in the builder's.
    std::shared_ptr<TMCUAdapterBuilder> builder = hub_ ? hub_->McuBuilder() : nullptr;
    if (!builder) builder = TMCUAdapterBuilder::GetInstance();
    std::shared_ptr<const McuAdapterList> list = builder->GetAdapters();
    // Only the builder's own list is accepted, with the same pointers in the same order. For
    // example, its two adapters handed in reversed order fail the check and leave adapters_ empty.
    const bool same = list && list->size() == adapters.size() &&
                      std::equal(adapters.begin(), adapters.end(), list->begin(),
                                 [](IMcuAdapter* a, const std::unique_ptr<IMcuAdapter>& b) { return a == b.get(); });
    if (!same) {
        Log(logTag_, "SetMcuAdapters: not the builder's adapters");
        adapters_.reset();
        return;
    }
    // Holding the shared list keeps the adapters alive for as long as a thread created later holds
    // them.
    adapters_ = std::move(list);
}

void TCompSync::SetMcuAdapterList(std::shared_ptr<const McuAdapterList> adapters) { adapters_ = std::move(adapters); }

bool TCompSync::McuExists() const {
    std::shared_ptr<TMCUAdapterBuilder> builder = hub_ ? hub_->McuBuilder() : nullptr;
    return builder && builder->IsMcuExist();
}

void TCompSync::Show(uint8_t channel, const char* state) {
    buttons_[channel]->SetPicture(theme_, kPicture, channel, state);
}

void TCompSync::Bind(uint8_t channel) {
    buttons_[channel]->OnClick = [this](kit::TThemedImage* sender) { Switch(static_cast<uint8_t>(sender->Tag())); };
}

void TCompSync::InitCompSyncItems() {
    for (uint8_t c = 0; c < kButtons; ++c) {
        Show(c, "Normal");
        buttons_[c]->SetTag(c);
    }
    for (uint8_t c = 0; c < kButtons; ++c) {
        if (hub_->IsEnabled(c)) {
            Bind(c);
            buttons_[c]->setEnabled(true);
        } else {
            Show(c, "Unsupport");
            buttons_[c]->setEnabled(false);
        }
        // Every flag is cleared here, and no running thread is told.
        flags_[c] = false;
    }
}

void TCompSync::SetCompSyncSupport(bool supported, uint8_t channel) {
    if (channel >= kButtons) return;
    if (!supported) {
        Show(channel, "Unsupport");
        buttons_[channel]->setEnabled(false);
        return;
    }
    // A channel the hub does not report as enabled keeps its current picture and state.
    if (!hub_->IsEnabled(channel)) return;
    Show(channel, "Normal");
    Bind(channel);
    buttons_[channel]->setEnabled(true);
}

void TCompSync::SetItemsEnabled(bool enabled) {
    for (uint8_t c = 0; c < kButtons; ++c) {
        // This changes only pictures and enabled states; flags and click handlers stay as they
        // are.
        const bool on = enabled && hub_->IsEnabled(c);
        Show(c, on ? "Normal" : "Unsupport");
        buttons_[c]->setEnabled(on);
    }
}

bool TCompSync::IsCompSync(uint8_t channel) const { return channel < kButtons && flags_[channel].load(); }

bool TCompSync::AnyFlag() const {
    return std::any_of(flags_.begin(), flags_.end(), [](const std::atomic<bool>& f) { return f.load(); });
}

bool TCompSync::AnyOf(std::initializer_list<uint8_t> channels) const {
    // Every channel passed in must be below kButtons, because flags_ is indexed without a check.
    return std::any_of(channels.begin(), channels.end(), [this](uint8_t c) { return flags_[c].load(); });
}

// The type saved next to a channel's flag. USB, and VGA while an MCU card exists, save 0, and
// AutoSync starts a channel only when the saved type still matches.
int TCompSync::SettingsType(uint8_t channel) const {
    if (channel == CompUSB) return 0;
    if (channel == CompVGA && McuExists()) return 0;
    return hub_->GetType(channel);
}

void TCompSync::RaiseTab(bool enabled, int tab) { titleTab_(enabled, tab); }

void TCompSync::Pause(uint32_t ms) {
    if (ms > 0) driver_->Pause(thread_.get(), ms);
}

void TCompSync::Switch(uint8_t channel) {
    if (channel >= kButtons) return;
    if (flags_[channel])
        SwitchOff(channel);
    else
        SwitchOn(channel);
    // record_[0] was set to 1 or 0 by SwitchOn or SwitchOff. For example, switching on an SSD of
    // type 3 saves the entry (1, 3).
    record_[1] = SettingsType(channel);
    if (settings_) settings_->SetAutoSync(channel, record_[0], record_[1]);
}

void TCompSync::SwitchOn(uint8_t c) {
    // The flag is set before the thread is started, so its first pass already includes this
    // channel.
    flags_[c] = true;
    syncing_ = true;
    // Patriot memory gets its pattern again before the sync's first colour.
    hub_->PatternResend = true;
    const bool create = !thread_;
    if (create) {
        // Read before the thread exists: making it prepares the board for the
        // sync, which changes the board's effect.
        const uint8_t mode = hooks_.mode ? hooks_.mode() : static_cast<uint8_t>(LedModeStatic);
        const uint32_t colour = hooks_.colour ? hooks_.colour() : 0u;
        thread_ = std::make_unique<SyncAllThread>(true, hub_);
        thread_->McuAdapters = adapters_;
        thread_->McuType = mcuType_;
        thread_->Mode = mode;
        thread_->Color = colour;
        thread_->ModeInit();
    }
    thread_->StartCompSync(c);
    // The hub's own memory stepping is turned off while the thread drives Dram, and SwitchOff
    // turns it back on.
    if (c == CompDram) hub_->RunDimmSync(false);
    thread_->SyncFlags = &flags_;
    if (create) {
        driver_->Start(*thread_);
        Pause(timing_.afterThreadStartMs);
    }
    if (titleTab_.IsBound()) {
        // The Chroma tab is disabled for any synced channel; the second tab disabled depends on
        // which page owns the channel.
        RaiseTab(false, Chroma);
        if (c == CompVGA && McuExists()) {
            RaiseTab(false, VgaCard);
        } else if (c == CompUSB) {
            RaiseTab(false, UsbHeader);
        } else {
            RaiseTab(false, Component);
            componentTabHeld_ = true;
        }
    }
    Show(c, "Selected");
    // The hook is told whether this switch created the thread.
    if (hooks_.switchedOn) hooks_.switchedOn(c, create);
    record_[0] = 1;
}

void TCompSync::SwitchOff(uint8_t c) {
    // This relies on thread_ existing, which holds because a flag is set only in SwitchOn, after
    // the thread is created.
    flags_[c] = false;
    syncing_ = AnyFlag();
    thread_->SyncFlags = &flags_;
    thread_->StopCompSync(c);
    Pause(timing_.afterStopMs);
    const bool last = !syncing_;
    if (last) EndThread();
    if (c == CompDram) hub_->RunDimmSync(true);
    if (titleTab_.IsBound()) {
        // Chroma comes back only when no channel is synced any more.
        if (last) RaiseTab(true, Chroma);
        if (c == CompUSB) {
            RaiseTab(true, UsbHeader);
        } else if (McuExists()) {
            if (c == CompVGA) {
                RaiseTab(true, VgaCard);
            } else if (!AnyOf({CompDram, CompSSD, CompExtHdd, CompMousePad})) {
                RaiseTab(true, Component);
                componentTabHeld_ = false;
            }
        } else if (!AnyOf({CompDram, CompSSD, CompVGA, CompExtHdd, CompMousePad})) {
            RaiseTab(true, Component);
            componentTabHeld_ = false;
        }
    }
    Show(c, "Normal");
    if (hooks_.switchedOff) hooks_.switchedOff(c, last);
    record_[0] = 0;
}

void TCompSync::EndThread() {
    // The thread is stopped and joined first, so the extra Pass and MBRestore run here with no
    // worker running alongside.
    thread_->Terminate();
    thread_->WaitFor();
    // A stop the thread had no pass left to take would leave its component
    // in the sync's colours: one more pass here serves what is still queued.
    thread_->Pass();
    thread_->MBRestore();
    thread_.reset();
}

void TCompSync::StopCompSync(uint8_t channel) {
    if (IsCompSync(channel)) Switch(channel);
}

void TCompSync::SyncCompRestore() {
    Log(logTag_, "SyncCompRestore entry");
    if (!syncing_ || !thread_) return;
    // Flags are cleared directly rather than through Switch, so the saved auto-sync entries, the
    // buttons and the tabs are left as they were.
    for (uint8_t c = 0; c < kButtons; ++c) {
        if (!flags_[c]) continue;
        flags_[c] = false;
        thread_->StopCompSync(c);
        Pause(timing_.restoreStepMs);
    }
    syncing_ = false;
    EndThread();
}

void TCompSync::AutoSync() {
    Log("AutoSync", "entry");
    Pause(500);
    for (uint8_t c = 0; c < kButtons; ++c) {
        if (!hub_->IsEnabled(c) || flags_[c]) continue;
        int entry[2] = {INT_MIN, INT_MIN};
        if (settings_) settings_->GetAutoSync(c, entry);
        // INT_MIN marks a channel for which the settings hold no entry.
        if (entry[0] == INT_MIN) continue;  // no entry for the channel
        record_[0] = entry[0];
        record_[1] = entry[1];
        if (record_[0] == 0 || record_[1] != SettingsType(c)) continue;
        // A sync in an effect the thread cannot run would show nothing the
        // page promises; the saved entry stays for a later start.
        const uint8_t mode = thread_ ? thread_->Mode.load()
                                     : hooks_.mode ? hooks_.mode()
                                                   : static_cast<uint8_t>(LedModeStatic);
        if (!SyncThreadRunsMode(mode)) {
            Log("AutoSync", "Mode " + std::to_string(mode) + " cannot be synchronised");
            // This returns instead of skipping: the mode is the same for every channel, so no
            // later channel is started either.
            return;
        }
        // Switch writes the same entry back, because SwitchOn sets record_ to 1 and the current
        // type.
        Switch(c);
        if (hooks_.autoSynced) hooks_.autoSynced(c);
        Pause(timing_.autoSyncStepMs);
    }
}

void TCompSync::ResumeSync() {
    if (syncing_ && thread_) thread_->RequestS4Resume();
}

void TCompSync::SetMode(uint8_t mode) {
    // Without a thread the mode is not kept; SwitchOn asks hooks_.mode when it creates the thread.
    if (thread_) thread_->Mode = mode;
}

void TCompSync::SetColour(uint32_t rgb) {
    // Only the low 24 bits are kept, so 0xFF123456 becomes 0x123456; when nothing is syncing, the
    // call is ignored.
    if (syncing_ && thread_) thread_->Color = rgb & 0xFFFFFF;
}
