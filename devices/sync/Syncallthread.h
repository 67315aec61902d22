#pragma once
// Makes the attached components follow the board's effect. Components cannot
// run the board's effects in step with it, so the thread animates them in
// software: each pass computes the colour of the moment and writes it to the
// board and to every synchronised component channel. Effects the board and
// the graphics cards' microcontrollers run themselves (Random, Neon, Water,
// Rainbow) are started on them and only the rest is animated.
//
// Pages talk to it through an ordered, locked queue of start, stop and resume
// requests, served in posting order at the top of each pass, so back-to-back
// requests are never lost. A channel is animated only once its take-in has
// saved its state, and only a channel that was taken in is ever released.
// Mode, colour and the page's sync flags are atomics.
//
// The body is Pass() until the thread is asked to end, so tests can step it
// pass by pass on a virtual clock. A pass with nothing to do (Static with its
// colour shown, Off, effects the devices run themselves) is followed by a wait
// for a request or a change of Mode or Color, never by passes that send nothing.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/Workerthread.h"
#include "devices/Ledtypes.h"
#include "devices/sync/Comphub.h"
#include "devices/sync/Failurelog.h"
#include "devices/vga/Imcuadapter.h"

class TNV76E885;
class TTalvUSBLedCtrl;

// A page's sync flags, one per CompChannel; the page owns the array and
// keeps it alive as long as the thread.
using SyncFlagArray = std::array<std::atomic<bool>, kCompSyncFlagCount>;

class SyncAllThread : public TThread {
public:
    // Software effect pacing.
    static constexpr uint32_t kPassMs = 10;
    static constexpr uint32_t kSettleMs = 50;

    // The board path is fixed here: the board's USB LED controller when it is
    // open, else the register path through a protocol object of the thread's
    // own on the hub's SMBus.
    SyncAllThread(bool createSuspended, TCOMPLedCtrl* hub);
    ~SyncAllThread() override;

    // Setting either wakes a thread that waits with nothing to do.
    TWakingValue<uint8_t> Mode{*this, LedModeStatic};
    TWakingValue<uint32_t> Color{*this, 0};  // 0x00RRGGBB
    std::atomic<const SyncFlagArray*> SyncFlags{nullptr};
    // Set before the thread is resumed.
    std::shared_ptr<const McuAdapterList> McuAdapters;
    uint8_t McuType = McuTypeNone;

    void ModeInit();
    void StartCompSync(uint8_t channel);
    void StopCompSync(uint8_t channel);
    void RequestS4Resume();
    // Puts the board back; after the thread has ended, on the caller's thread.
    void MBRestore();

    // One pass of the body. False when it had nothing to do: the mode's
    // devices show what they must until a request, a new mode or colour, so
    // the body then waits for one of them instead of passing again.
    bool Pass();
    // Channels whose take-in has run and whose release has not.
    bool IsTakenIn(uint8_t channel) const;

protected:
    void Execute() override;

private:
    enum class Kind { Start, Stop, Resume };
    struct Request {
        Kind kind;
        uint8_t channel;
    };
    // A register-map card as it was before the sync; only what was read is restored.
    struct Nu51Saved {
        std::optional<uint8_t> mode, index, after;
        std::array<std::optional<uint8_t>, 4> properties{};  // Random, Neon, Water, Rainbow
        std::array<uint8_t, 5> counts{};                     // 0 for a channel whose count was not read
        std::vector<std::optional<std::array<uint8_t, 3>>> colours;  // blue, green, red, channel by channel
    };
    // A command-packet card as it was before the sync; only what was read is restored.
    struct Nu121Channel {
        uint8_t mode = 0, speed = 0;
        std::array<uint8_t, 3> colour{};  // blue, green, red
    };
    struct Nu121Saved {
        std::optional<uint8_t> channel, sync;
        std::array<std::optional<Nu121Channel>, 10> channels{};
    };

    void Post(const Request& request);
    void Serve(const Request& request);
    void DoStartCompSync(uint8_t channel);
    void DoStopCompSync(uint8_t channel);
    void S4Resume();
    void Enter(uint8_t mode);
    // False when the step sent nothing and has nothing to time.
    bool Step(uint8_t mode);

    // A device that did not take a write stays as it was; the log says so.
    void Check(bool ok, std::string_view key);
    bool Synced(uint8_t channel) const;
    bool McuPresent() const;
    void Hold(bool hold);
    void WriteBoardMode(uint8_t mode);
    void SetMbColor(uint32_t rgb);
    void BoardColour(uint32_t rgb);
    void SetCompColor(uint8_t channel, uint32_t rgb);
    void SetCompRainbow(uint8_t channel);
    // The component writes of a step: Dram, SSD, ExtHdd, MousePad, VGA, USB.
    void SendComps(uint32_t rgb, bool withVga);
    void Send(uint32_t rgb);
    void PrepareStatic(uint8_t boardMode);
    void PrepareCards(uint8_t nu51Mode);
    void AdaptersColour(uint32_t rgb);
    void TakeInNu51(IMcuAdapter& adapter, Nu51Saved& saved);
    void ReleaseNu51(IMcuAdapter& adapter, const Nu51Saved& saved);
    void TakeInNu121(IMcuAdapter& adapter, Nu121Saved& saved);
    void ReleaseNu121(IMcuAdapter& adapter, const Nu121Saved& saved);
    void PrepareNu51ForSync(IMcuAdapter& adapter);

    // The USB LED headers, else the mini-PC controller; what each device was.
    // Kept by device path: a device unplugged meanwhile moves the others'
    // indexes, and each must get its own state back.
    struct UsbSaved {
        uint8_t mode = 0, speed = 0;
        std::array<uint8_t, 3> colour{};  // blue, green, red
        std::string path;
    };
    // What device `index` with `path` was; null for one not taken in.
    const UsbSaved* SavedUsb(const std::string& path, size_t index) const;
    void UsbChannelColour(uint32_t rgb);
    void UsbChannelRainbow();
    void TakeInUsb();
    void ReleaseUsb();
    void BoardUsbModeEachChannel(uint8_t mode, bool colour);

    void StepBreathing();
    void StepStrobe();
    void StepCycling();
    void StepNeon();
    void StepWater();

    TCOMPLedCtrl* hub_;
    std::unique_ptr<TNV76E885> nv_;
    TTalvUSBLedCtrl* usb_ = nullptr;  // the board's USB controller, when open
    // What the board was; a value that was not read is not restored.
    std::array<std::optional<uint8_t>, 8> savedSpeeds_{};
    std::optional<uint8_t> savedChannel_, savedSync_;
    std::vector<UsbSaved> usbSaved_;
    bool usbHeader_ = false;  // the saved devices are USB LED headers

    mutable std::mutex requestLock_;
    std::deque<Request> requests_;
    std::array<std::atomic<bool>, kCompSyncFlagCount> takenIn_{};

    // The board as it was.
    std::optional<uint8_t> savedIndex_, savedAfter_;
    std::optional<uint8_t> savedBreath_, savedRandom_, savedWave_, savedNeon_, savedWater_, savedRainbow_;
    // A device that keeps refusing is logged once, not on every pass.
    FailureLog failures_{"SyncAllThread"};
    // The graphics cards as they were while VGA is synchronised.
    std::vector<Nu51Saved> nu51Saved_;
    std::vector<Nu121Saved> nu121Saved_;

    // Animation state.
    uint8_t boardMode_ = LedModeStatic;
    std::array<uint8_t, 3> boardColour_{};  // red, green, blue
    int lastMode_ = 255;
    bool reapply_ = true;
    uint32_t lastColour_ = 0;
    int breathLevel_ = 1;
    bool breathRising_ = true;
    bool strobeOn_ = false;
    uint32_t strobeHalfMs_ = 255;
    uint32_t cycleColour_ = 0;
    bool cycleRestart_ = true;
    bool neonOn_ = false;
    bool waterRestart_ = true;
    int waterStep_ = 0;
    uint32_t waterDim_ = 0;
    uint64_t rainbowStartMs_ = 0;
    std::minstd_rand random_;
};
