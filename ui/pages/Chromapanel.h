#pragma once
// The Chroma page: mirrors the colours Chroma applications broadcast onto the
// board, the memory, the SSD and the graphics cards with the maker's LED
// microcontroller. It loads the broadcast library from the program folder,
// registers a callback that hands the colours to ChromaSetColorThread, and
// around that saves the devices' own state when Chroma goes on and gives it
// back when Chroma goes off.
//
// What it gives back is only what it saved: switched off before the save ran
// (a quick second click), nothing is restored; a failed registration leaves
// Chroma off, in the switch and in the settings. The callback runs on the
// library's thread; the thread it feeds is handed over under one lock, so a
// broadcast never reaches a thread that is being stopped.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "devices/vga/Imcuadapter.h"
#include "platform/Library.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Pageroles.h"

class ChromaSetColorThread;
class TCOMPLedCtrl;
class TTalvLedControl;
class TTalvUSBLedCtrl;

class TChromaPanel : public TBasePanel, public IChromaPage {
public:
    static constexpr const char* kLibraryFile = "RzChromaBroadcastAPI.dll";
    // The application's id the broadcast service knows the program by.
    static constexpr std::array<uint8_t, 16> kApplicationId = {0x5C, 0x9E, 0x27, 0x41, 0xB3, 0x0D, 0x4A, 0x8F,
                                                               0x91, 0x6E, 0xD2, 0x38, 0x7A, 0x15, 0xC4, 0x60};
    static constexpr const char* kReadMoreUrl = "https://www.razer.com/chroma-connect";
    static constexpr uint8_t kBoardMode = 17;  // Static, on the first-generation board
    static constexpr uint32_t kSaveDelayMs = 1000;
    static constexpr uint32_t kRestoreDelayMs = 1000;
    static constexpr uint32_t kLoadingFrameMs = 50;
    static constexpr int kLoadingFrames = 8;

    enum class State { Off, Starting, Running, Stopping };

    explicit TChromaPanel(QWidget* owner);
    ~TChromaPanel() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    // Sizes the page to its background.
    bool ResizeUI() override;

    // IChromaPage.
    void LoadChromaLibrary() override;
    bool IsChromaLoaded() const override { return loaded_; }
    bool ChromaInit() override;
    void ChromaSwitchOn() override;
    void ChromaResume() override;
    bool IsChromaOn() const override { return state_ == State::Starting || state_ == State::Running; }

    bool IsOn() const { return on_; }
    State CurrentState() const { return state_; }
    int LoadingFrame() const { return loadingFrame_; }
    // The colour thread while Chroma runs; null otherwise.
    ChromaSetColorThread* ColorThread() const { return thread_.get(); }

    // How "Read more" opens its web page (tests record it); null restores the desktop's handler.
    static void SetLinkOpener(std::function<void(const QString&)> opener);

    // The form's handlers.
    void imgOnOffClick();
    void lblLinkStrClick();
    void Timer2Timer();
    void Timer3Timer();
    void Timer4Timer();

    kit::TThemedImage* imgBackgroung;
    kit::TThemedImage* ImgChromaItem;
    kit::TKitLabel* lblChromaTitle;
    kit::TKitLabel* lblChromaStr1;
    kit::TKitLabel* lblLinkStr;
    kit::TKitLabel* lblChromaStr2;
    kit::TThemedImage* imgOnOff;
    kit::TSmoothPanel* TLoadingPanel;
    kit::TThemedImage* imgLoading;
    kit::TOneShotTimer Timer2{kLoadingFrameMs};
    kit::TOneShotTimer Timer3{kSaveDelayMs};
    kit::TOneShotTimer Timer4{kRestoreDelayMs};

private:
    // One LED's colour as read: blue, green, red.
    struct SavedColour {
        uint8_t bgr[3] = {0, 0, 0};
        bool read = false;
    };
    // A register-map card: mode, LED range and every LED of its five channels.
    struct SavedNu51 {
        std::optional<uint8_t> mode, index, after;
        std::array<std::vector<SavedColour>, 5> leds;
    };
    // A command-packet card: ten channels, its sync flag and selected channel.
    struct SavedNu121 {
        std::optional<uint8_t> channel, sync;
        std::array<std::optional<uint8_t>, 10> modes;
        std::array<SavedColour, 10> colours;
    };
    // The first-generation board: every LED of channels 0 to 5, mode and LED range.
    struct SavedBoard {
        bool saved = false;
        std::optional<uint8_t> mode, index, after;
        std::array<std::vector<SavedColour>, 6> leds;
    };
    // The board's USB controller: eight channels, the selected one and the sync flag.
    struct SavedUsbBoard {
        bool saved = false;
        std::optional<uint8_t> channel, sync;
        std::array<std::optional<uint8_t>, 8> modes;
        std::array<SavedColour, 8> colours;
    };

    void ChromaStart();
    void ChromaStop();
    void SetSwitch(bool on);
    void ShowLoading(bool shown);
    void EnableDeviceTabs(bool enabled);
    void StartColorThread();
    void StopColorThread();
    void SaveBoard();
    void RestoreBoard();
    void SaveGraphics();
    void RestoreGraphics();
    void RestoreComponents();
    void FreeLibrary();

    // The id as Init takes it: 16 bytes by value.
    struct AppId {
        uint8_t bytes[16];
    };
    using InitFn = int32_t (*)(AppId);
    using PlainFn = int32_t (*)();
    using CallbackFn = int32_t (*)(int32_t type, void* data);
    using RegisterFn = int32_t (*)(CallbackFn);

    platform::ModuleHandle library_ = nullptr;
    InitFn init_ = nullptr;
    PlainFn unInit_ = nullptr;
    RegisterFn register_ = nullptr;
    PlainFn unregister_ = nullptr;
    bool loaded_ = false;

    bool on_ = false;
    State state_ = State::Off;
    int loadingFrame_ = 0;
    std::array<bool, 9> enabled_{};
    uint8_t memType_ = 255;
    uint8_t ssdType_ = 255;
    uint8_t vgaType_ = 255;
    uint8_t mcuType_ = McuTypeNone;
    std::shared_ptr<const McuAdapterList> adapters_;
    TCOMPLedCtrl* hub_;
    TTalvUSBLedCtrl* usbBoard_ = nullptr;
    TTalvLedControl* board_ = nullptr;
    std::array<uint8_t, 6> ledCounts_{};
    SavedBoard savedBoard_;
    SavedUsbBoard savedUsb_;
    bool graphicsSaved_ = false;
    std::vector<SavedNu51> savedNu51_;
    std::vector<SavedNu121> savedNu121_;
    std::unique_ptr<ChromaSetColorThread> thread_;
};
