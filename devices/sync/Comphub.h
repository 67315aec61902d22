#pragma once
// The component LED hub: detects the LED-bearing parts attached to the board
// (memory, SSD, graphics through a vendor library, external drive, mouse
// pad), keeps each channel's saved effect record and turns it into the calls
// of the channel's driver. It also owns the memory stepping thread.
//
// Pages and all three worker threads call it, so one lock guards the records,
// the channel table and the flags, and driver calls run under it too (a
// multi-call sequence such as the Patriot pattern selection is never cut by
// another thread). The process's hub is never freed: Shutdown does what the
// components page's deletion does (records written, stepping stopped) and the
// object stays valid for pages and threads that still call it.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/sync/Failurelog.h"

class TSMBus;
class TConfig;
class CorsairMem;
class KingstonMem;
class VcolorMem;
class CorsairCMRMem;
class TMCUAdapterBuilder;
class DimmSyncThread;
struct _COMPONENT_CONF;
struct _COMPONENT_MODE;

// Component channel: the index shared by the hub, the sync thread, the
// settings ("Channel") and the pages' sync buttons.
enum CompChannel : uint8_t {
    CompDram = 0,
    CompHeadset = 1,
    CompMouse = 2,
    CompKeyboard = 3,
    CompVGA = 4,
    CompSSD = 5,
    CompUSB = 6,
    CompExtHdd = 7,
    CompMousePad = 8,
};
constexpr uint8_t kCompChannelCount = 10;  // enabled flags; 9 has no component
constexpr uint8_t kCompSyncFlagCount = 9;  // a page's sync flags, by channel

// The one device mode with a hub-wide meaning: the component is switched off.
constexpr uint8_t CompModeOff = 238;

// CompType values detection produces, per channel.
namespace comptype {
constexpr uint8_t None = 255;
// memory
constexpr uint8_t Patriot = 2, Kingston = 3, Vcolor = 4, Corsair = 5, Galax = 6, CorsairCMR = 7, AsusV2 = 8, UH = 9;
// SSD
constexpr uint8_t AsusSsd = 1, Phison = 2, AsusSsdV1 = 3;
// graphics: 1 through the vendor library, 0 the maker's LED microcontroller
constexpr uint8_t Evag = 1, TalvMcu = 0;
// external drive, mouse pad
constexpr uint8_t Ene = 1;
}  // namespace comptype

// Set by the main window when the companion launcher ran and failed; the
// hub's detection then skips two SSD probes.
extern std::atomic<bool> g_LauncherFailed;

// Where the hub gets the drivers it probes. The process uses the drivers'
// singletons; tests hand in drivers built over their own simulated bus.
struct ComponentDrivers {
    std::function<TSMBus*()> smbus;
    std::function<CorsairMem*()> corsair;
    std::function<KingstonMem*()> kingston;
    std::function<VcolorMem*()> vcolor;
    std::function<CorsairCMRMem*()> corsairCmr;
    std::function<std::shared_ptr<TMCUAdapterBuilder>()> mcuBuilder;

    static ComponentDrivers Process();
};

class TCOMPLedCtrl {
public:
    // The process's hub: the first call detects. Kept until FreeInstance, which
    // shuts it down; no other thread may use it then.
    static TCOMPLedCtrl* GetInstance();
    static void FreeInstance();

    // Detects every component through `drivers`; records come from `config`.
    TCOMPLedCtrl(const ComponentDrivers& drivers, TConfig* config);
    virtual ~TCOMPLedCtrl();
    TCOMPLedCtrl(const TCOMPLedCtrl&) = delete;
    TCOMPLedCtrl& operator=(const TCOMPLedCtrl&) = delete;

    // False when no component was found.
    [[nodiscard]] bool Init();
    void InitHotPlugComponent(uint8_t channel, uint8_t type);
    void Apply(uint8_t channel);
    void SetDeviceEffect(uint8_t channel, uint8_t mode, uint32_t colour);

    void SetMode(uint8_t channel, uint8_t mode);
    void SetColorAndSpeed(uint8_t channel, int speed, uint32_t colour);
    void StoreMode(uint8_t channel, uint8_t mode);
    void SetOffFlag(uint8_t channel, uint8_t flag);
    void StoreColor(uint8_t channel, uint32_t colour);

    // A channel without a record answers 255 (type) or -1.
    int GetType(uint8_t channel);
    int GetMode(uint8_t channel);
    int GetOffFlag(uint8_t channel);
    int GetSpeed(uint8_t channel);
    // Blue, green, red; false and untouched without a record.
    [[nodiscard]] bool GetColor(uint8_t channel, uint8_t* bgr);

    bool IsEnabled(uint8_t channel);
    void Enable(uint8_t channel);
    void Disable(uint8_t channel);
    bool GetColorSwitch();
    void SetColorSwitch(bool on);

    void RunDimmSync(bool run);
    bool IsDimmSyncRunning();
    void AllowDimmUpdate(bool allow);
    bool IsDimmUpdateAllowed();

    // The type detection found: 0 memory, 1 SSD, 2 graphics, 3 external drive, 4 mouse pad.
    uint8_t DetectedType(int kind) const { return detected_[kind]; }

    // Writes every enabled channel's record back and stops the stepping
    // thread: what deleting the hub did. The hub stays usable.
    void Shutdown();

    // Set while the Patriot memory pattern has to be selected again before
    // the next direct colour; the pages set it when they switch a sync on.
    std::atomic<bool> PatternResend{true};

    // The drivers detection settled on, for the worker threads.
    TSMBus* Smbus() const { return smbus_; }
    CorsairMem* Corsair() const { return corsair_; }
    VcolorMem* Vcolor() const { return vcolor_; }
    CorsairCMRMem* CorsairCmr() const { return corsairCmr_; }
    std::shared_ptr<TMCUAdapterBuilder> McuBuilder() const { return mcuBuilder_; }

private:
    void Detect();
    bool Probe(uint8_t kind, uint8_t type, bool supported);
    // Loads (or makes) the record of `channel` for `type`.
    void LoadRecord(uint8_t channel, uint8_t type);
    void StartDimmSync(uint8_t type, int mode);
    void StopDimmSync();
    _COMPONENT_CONF* Record(uint8_t channel);
    _COMPONENT_MODE* CurrentMode(_COMPONENT_CONF& record);
    void ApplyMemory(const _COMPONENT_CONF& record, uint8_t mode, uint32_t rgb);
    void ApplyOther(uint8_t channel, const _COMPONENT_CONF& record, uint8_t mode, uint32_t rgb, int speed);
    // A memory module that did not take an effect stays as it was; the log
    // says so once while it keeps refusing (the stepping thread writes every frame).
    void MemoryWritten(bool ok, int type);
    // Writes the record to the settings when it changed and the channel is one
    // the settings keep.
    void Changed(uint8_t channel);
    bool Saved(uint8_t channel, const _COMPONENT_CONF& record) const;

    mutable std::recursive_mutex lock_;
    // Serialises starting and stopping the stepping thread; taken before lock_.
    std::mutex dimmControl_;
    ComponentDrivers drivers_;
    TConfig* config_;
    bool anyComponent_ = false;
    uint32_t lastColour_ = 0;
    std::array<bool, kCompChannelCount> enabled_{};
    std::map<int, _COMPONENT_CONF*> channels_;
    bool colourSwitch_ = false;
    std::array<uint8_t, 5> detected_{};
    TSMBus* smbus_ = nullptr;
    bool dimmUpdateAllowed_ = true;
    CorsairMem* corsair_ = nullptr;
    VcolorMem* vcolor_ = nullptr;
    KingstonMem* kingston_ = nullptr;
    CorsairCMRMem* corsairCmr_ = nullptr;
    std::shared_ptr<TMCUAdapterBuilder> mcuBuilder_;
    std::unique_ptr<DimmSyncThread> dimmSync_;
    // Records the hub made for channels the settings have no element for.
    std::vector<std::unique_ptr<_COMPONENT_CONF>> ownRecords_;
    bool shutDown_ = false;
    FailureLog failures_{"TCOMPLedCtrl"};  // under lock_
};
