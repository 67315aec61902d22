/*
 * The Chroma page: a switch that hands the board, memory, SSD and graphics lights to an external
 * colour library's broadcasts, and later gives them back. Turning on registers a callback and
 * shows a spinner. When Timer3 fires, it saves each device's state, puts the devices into a mode
 * the colour thread drives, and starts that thread, which the callback feeds under a shared lock.
 * Turning off stops the thread, unregisters, restores components and graphics at once, and
 * restores the board when Timer4 fires. state_ (Off, Starting, Running, Stopping) decides which
 * steps a stop or ReleaseUI still owes.
 */
#include "ui/pages/Chromapanel.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Chromasetcolorthread.h"
#include "devices/sync/Comphub.h"
#include "devices/usb/Usbledctrl.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "ui/pages/Chromaformart.h"
#include "ui/pages/Titlepanel.h"

namespace {

constexpr const char* kTag = "TChromaPanel";
// Channels per graphics adapter of each MCU kind and per USB board; the save and restore loops
// cover exactly these.
constexpr uint8_t kNu51Channels = 5;
constexpr uint8_t kNu121Channels = 10;
constexpr uint8_t kUsbChannels = 8;
constexpr uint8_t kNu121Static = 1;  // HidLedMode Static
// Memory whose own effect comes back when Chroma goes off; Corsair CMR and UH
// memory keep theirs throughout.
constexpr uint8_t kRestoredMemory[] = {1, comptype::Patriot, comptype::Kingston, comptype::Vcolor, comptype::Corsair,
                                       comptype::Galax, comptype::AsusV2};
// The tabs whose devices the colour thread drives while Chroma runs.
constexpr int kDeviceTabs[] = {Onboard, Component, VgaCard};

// The colour thread the broadcast callback feeds. The callback runs on the
// library's thread; the page hands a thread over and takes it back under the
// lock, so a broadcast never reaches a thread that is being stopped.
struct BroadcastTarget {
    std::mutex lock;
    ChromaSetColorThread* thread = nullptr;
    // Set by ChromaStart after a successful registration; until then the callback ignores
    // broadcasts.
    bool registered = false;  // a registration succeeded once
};

BroadcastTarget& Target() {
    // A function-local static: one target for the whole process, shared by every page.
    static BroadcastTarget target;
    return target;
}

std::function<void(const QString&)>& LinkOpener() {
    // Empty until SetLinkOpener fills it; while empty the link opens through the desktop's URL
    // handler.
    static std::function<void(const QString&)> opener;
    return opener;
}

int32_t ChromaBroadcastCallback(int32_t type, void* data) {
    // Only type 1 with data is forwarded; every broadcast returns 0.
    if (type != 1 || data == nullptr) return 0;
    BroadcastTarget& target = Target();
    std::lock_guard<std::mutex> guard(target.lock);
    // The pointer is read and used under the same lock StopColorThread takes to clear it, so a
    // thread being stopped gets no more colours.
    if (target.registered && target.thread != nullptr) target.thread->StoreColors(static_cast<const uint32_t*>(data));
    return 0;
}

void Log(const char* message, uint16_t colour) { TDebugConsole::GetInstance()->WriteLine(kTag, message, colour); }

// A device that does not take a write while Chroma starts, gives back or resumes stays as it was; the log says so.
void Took(bool ok) {
    if (!ok) Log("A device did not take a write", LogColour::Red);
}

// Saved colours are stored blue, green, red; they are passed to MakeColour in reverse, so
// {0x10,0x20,0x30} becomes MakeColour(0x30,0x20,0x10).
int32_t Rgb(const uint8_t bgr[3]) { return static_cast<int32_t>(MakeColour(bgr[2], bgr[1], bgr[0])); }

// Makes a label clickable: a left-button release on it runs the handler.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> handler) : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Consumes the left release so the label does nothing more with it; all other events pass
        // on.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            handler_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};

// A bold white caption at a fixed place, with its size set in pixels rather than points.
kit::TKitLabel* Caption(QWidget* parent, const QString& text, int x, int y, int w, int h, int pixels) {
    auto* label = new kit::TKitLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(pixels);
    label->setFont(font);
    label->SetFontColor(0xFFFFFF);
    label->setGeometry(x, y, w, h);
    return label;
}

}  // namespace

// Replaces how the Read more link is opened for every page; an empty function brings back the
// desktop handler.
void TChromaPanel::SetLinkOpener(std::function<void(const QString&)> opener) { LinkOpener() = std::move(opener); }

TChromaPanel::TChromaPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      ImgChromaItem(new kit::TThemedImage(this)),
      lblChromaTitle(Caption(this, "CHROMA CONNECT", 200, 60, 500, 30, 22)),
      lblChromaStr1(Caption(this,
                            "Enable your RGB device to synchronize with Razer Chroma enabled games and devices for a "
                            "unified lighting experience",
                            200, 100, 560, 48, 13)),
      lblLinkStr(Caption(this, "Read more", 200, 152, 120, 20, 13)),
      lblChromaStr2(Caption(this,
                            "Inactive. Please ensure Razer Synapse is running and Chroma Connect is enabled for LWS.",
                            200, 250, 620, 40, 13)),
      imgOnOff(new kit::TThemedImage(this)),
      TLoadingPanel(new kit::TSmoothPanel(this)),
      imgLoading(new kit::TThemedImage(TLoadingPanel)),
      hub_(TCOMPLedCtrl::GetInstance()) {
    // The page starts larger than its 950 x 535 background; ResizeUI later sizes it to the
    // background.
    resize(1099, 651);
    imgBackgroung->setGeometry(0, 0, 950, 535);
    formart::ShowChromaBackground(imgBackgroung);
    // Kept below every other child so the captions and switch draw over it.
    imgBackgroung->lower();
    ImgChromaItem->setGeometry(60, 56, 120, 120);
    ImgChromaItem->SetImage(formart::ChromaItem());
    lblChromaStr1->setWordWrap(true);
    lblChromaStr2->setWordWrap(true);
    lblChromaStr2->SetFontColor(0x800000);  // maroon
    QFont link = lblLinkStr->font();
    link.setUnderline(true);
    lblLinkStr->setFont(link);
    lblLinkStr->setCursor(Qt::PointingHandCursor);
    imgOnOff->setObjectName("imgOnOff");
    imgOnOff->setGeometry(200, 196, 54, 26);
    imgOnOff->SetHandCursor(true);
    TLoadingPanel->setGeometry(270, 185, 48, 48);
    imgLoading->setGeometry(0, 0, 48, 48);

    Log("Create", LogColour::Green);
    // Which hub channels are enabled is read once here. Types are read only for enabled channels,
    // so a disabled one keeps its member's initial value.
    for (uint8_t channel = 0; channel < enabled_.size(); ++channel) enabled_[channel] = hub_->IsEnabled(channel);
    if (enabled_[CompDram]) memType_ = static_cast<uint8_t>(hub_->GetType(CompDram));
    if (enabled_[CompSSD]) ssdType_ = static_cast<uint8_t>(hub_->GetType(CompSSD));
    if (enabled_[CompVGA]) {
        std::shared_ptr<TMCUAdapterBuilder> builder = hub_->McuBuilder();
        // Falls back to the process-wide builder when the hub has none. Without an MCU, vgaType_
        // is never set to the MCU type and SaveGraphics returns early.
        if (builder == nullptr) builder = TMCUAdapterBuilder::GetInstance();
        if (builder != nullptr && builder->IsMcuExist()) {
            vgaType_ = comptype::TalvMcu;
            mcuType_ = builder->GetMcuType();
            adapters_ = builder->GetAdapters();
        }
    }

    imgOnOff->OnClick = [this](kit::TThemedImage*) { imgOnOffClick(); };
    // The filter is parented to the label, so it is deleted with it.
    lblLinkStr->installEventFilter(new ClickFilter(lblLinkStr, [this] { lblLinkStrClick(); }));
    Timer2.OnTimer = [this](kit::TOneShotTimer*) { Timer2Timer(); };
    Timer3.OnTimer = [this](kit::TOneShotTimer*) { Timer3Timer(); };
    Timer4.OnTimer = [this](kit::TOneShotTimer*) { Timer4Timer(); };
    // Built from the constructor, as the base protocol allows; the destructor calls ReleaseUI.
    BuildUI();
    AfterBuildUI();
}

TChromaPanel::~TChromaPanel() { ReleaseUI(); }


bool TChromaPanel::BuildUI() {
    // A supported USB board is used instead of the bus-driven board; this call sets only one of
    // usbBoard_ and board_.
    if (TTalvUSBLedCtrl* usb = TTalvUSBLedCtrl::GetInstance(); usb->IsSupported()) {
        usbBoard_ = usb;
    } else {
        // The bus controller is a process-wide global, created once and reused by later pages.
        if (g_TalvLedControl == nullptr)
            g_TalvLedControl = hub_->Smbus() != nullptr ? new TTalvLedControl(hub_->Smbus()) : new TTalvLedControl();
        board_ = g_TalvLedControl;
        for (uint8_t channel = 0; channel < MbADSB; ++channel) {
            // A channel whose count cannot be read counts 0 and so saves no colours.
            if (!board_->GetChannelLedNum(channel, ledCounts_[channel])) ledCounts_[channel] = 0;
        }
        ledCounts_[MbADSB] = 1;  // the addressable header, addressed as one LED
        // One buffer per channel, sized by that channel's own count.
        for (uint8_t channel = 0; channel < ledCounts_.size(); ++channel)
            savedBoard_.leds[channel].resize(ledCounts_[channel]);
    }
    imgOnOff->SetPicture(Theme(), "ColorSwitchButton", 0, "Normal");
    // A fresh build is off and idle: the switch shows off, and the spinner is at frame 0, stopped
    // and hidden.
    on_ = false;
    loadingFrame_ = 0;
    Timer2.Stop();
    imgLoading->SetPicture(Theme(), "Loading", 0, "Normal");
    ShowLoading(false);
    m_Built = true;
    return true;
}

bool TChromaPanel::ResizeUI() {
    // Shrinks the page to the background drawn in the constructor.
    resize(imgBackgroung->width(), imgBackgroung->height());
    return true;
}

void TChromaPanel::LoadChromaLibrary() {
    loaded_ = false;
    // The library is loaded once and its handle reused; the four entry points are looked up again
    // on each call.
    if (library_ == nullptr) library_ = platform::LoadProgramLibrary(kLibraryFile);
    if (library_ != nullptr) {
        init_ = reinterpret_cast<InitFn>(platform::GetProcAddress(library_, "Init"));
        unInit_ = reinterpret_cast<PlainFn>(platform::GetProcAddress(library_, "UnInit"));
        register_ = reinterpret_cast<RegisterFn>(platform::GetProcAddress(library_, "RegisterEventNotification"));
        unregister_ = reinterpret_cast<PlainFn>(platform::GetProcAddress(library_, "UnRegisterEventNotification"));
    }
    // loaded_ is set only when all four entry points were found.
    if (init_ != nullptr && unInit_ != nullptr && register_ != nullptr && unregister_ != nullptr) {
        Log("Initialize PASS", LogColour::Green);
        loaded_ = true;
    } else {
        Log("Initialize FAIL", LogColour::Red);
    }
}

bool TChromaPanel::ChromaInit() {
    if (init_ == nullptr) {
        Log("ChromaInit is NULL", LogColour::Red);
        return false;
    }
    // Any earlier registration and session are ended first, so Init opens a new one.
    if (unregister_ != nullptr) unregister_();
    if (unInit_ != nullptr) unInit_();
    AppId id{};
    std::copy(kApplicationId.begin(), kApplicationId.end(), id.bytes);
    const int32_t result = init_(id);
    if (result == 0) {
        Log("ChromaInit Pass", LogColour::Green);
        // When the switch is already on, the callback is registered again for the new session.
        if (on_ && register_ != nullptr) register_(&ChromaBroadcastCallback);
        return true;
    }
    // A failed Init while on turns the switch off and stops, so the page does not show on with
    // nothing behind it.
    if (on_) {
        SetSwitch(false);
        ChromaStop();
    }
    if (unInit_ != nullptr) unInit_();
    char text[32];
    // Prints the code as eight hex digits, so -1 appears as 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "ChromaInit Fail 0x%08X", static_cast<uint32_t>(result));
    Log(text, LogColour::Red);
    return false;
}

void TChromaPanel::SetSwitch(bool on) {
    on_ = on;
    imgOnOff->SetPicture(Theme(), "ColorSwitchButton", 0, on ? "Selected" : "Normal");
}

void TChromaPanel::imgOnOffClick() {
    const bool on = !on_;
    // The setting is stored first; when it cannot be, the switch and the devices stay as they
    // were.
    if (!SettingStored(kTag, Settings()->SetRazerChromaOnOff(on ? 1 : 0))) return;
    SetSwitch(on);
    imgOnOff->setEnabled(false);
    if (on)
        ChromaStart();
    else
        ChromaStop();
    imgOnOff->setEnabled(true);
}

// Turns Chroma on from outside the switch; does nothing if it is already on.
void TChromaPanel::ChromaSwitchOn() {
    if (on_) return;
    if (!SettingStored(kTag, Settings()->SetRazerChromaOnOff(1))) return;
    SetSwitch(true);
    ChromaStart();
}

void TChromaPanel::lblLinkStrClick() {
    const QString url = QString::fromLatin1(kReadMoreUrl);
    // A set opener takes the link instead of the desktop.
    if (LinkOpener())
        LinkOpener()(url);
    else
        QDesktopServices::openUrl(QUrl(url));
}

void TChromaPanel::ShowLoading(bool shown) {
    // The panel and its spinner image are shown and hidden together.
    TLoadingPanel->setVisible(shown);
    imgLoading->setVisible(shown);
}

void TChromaPanel::EnableDeviceTabs(bool enabled) {
    // The onboard, component and graphics tabs are locked while the colour thread owns those
    // devices.
    for (int tab : kDeviceTabs) OnEnableTitleTab(enabled, tab);
}

void TChromaPanel::ChromaStart() {
    // A board restore still pending goes first, so it never lands on a board
    // this start has just taken over.
    if (Timer4.IsActive()) Timer4Timer();
    // -1 stands in for a missing register function, so both that case and a refusal end here.
    const int32_t result = register_ != nullptr ? register_(&ChromaBroadcastCallback) : -1;
    if (result != 0) {
        Log("ChromaRegisterEventNotification Fail", LogColour::Red);
        // Nothing runs, so nothing may say it does.
        SetSwitch(false);
        // Off whatever the disk says: a setting left on only tries again at the next start.
        static_cast<void>(SettingStored(kTag, Settings()->SetRazerChromaOnOff(0)));
        return;
    }
    Log("ChromaRegisterEventNotification Pass", LogColour::Green);
    {
        // Registration is marked under the lock the callback reads it with.
        std::lock_guard<std::mutex> guard(Target().lock);
        Target().registered = true;
    }
    // Saving waits for Timer3; until then a stop only has to undo the spinner and the tab lock.
    state_ = State::Starting;
    Timer2.Start();
    ShowLoading(true);
    Timer3.Start();
    EnableDeviceTabs(false);
}

void TChromaPanel::Timer2Timer() {
    Log("Timer2Timer entry", LogColour::Green);
    imgLoading->SetPicture(Theme(), "Loading", loadingFrame_, "Normal");
    // Cycles from 0 up to kLoadingFrames - 1 and back; with 12 frames, frame 11 is followed by 0.
    loadingFrame_ = loadingFrame_ + 1 < kLoadingFrames ? loadingFrame_ + 1 : 0;
    Timer2.Start();  // repeating
}

void TChromaPanel::Timer3Timer() {
    Log("Timer3Timer entry", LogColour::Green);
    Timer3.Stop();
    // Does nothing if a stop came in before the timer fired.
    if (state_ != State::Starting) return;
    // Board and graphics state are saved before the thread starts writing to them.
    SaveBoard();
    SaveGraphics();
    Timer2.Stop();
    ShowLoading(false);
    // Memory sync is turned off here and back on in ChromaStop and ReleaseUI, all under the same
    // memType_ test.
    if (memType_ != 255) hub_->RunDimmSync(false);
    StartColorThread();
    state_ = State::Running;
}

void TChromaPanel::SaveBoard() {
    if (usbBoard_ != nullptr) {
        // Built in a local and copied in only at the end, with saved set last.
        SavedUsbBoard saved;
        auto hold = usbBoard_->Hold();
        uint8_t value = 0;
        if (usbBoard_->GetChannel(&value)) saved.channel = value;
        if (usbBoard_->GetSync(&value)) saved.sync = value;
        // Sync is cleared before the per-channel reads; RestoreBoard puts the saved value back
        // last.
        Took(usbBoard_->SetSync(0));
        for (uint8_t channel = 0; channel < kUsbChannels; ++channel) {
            // A channel that cannot be selected saves no mode or colour, and RestoreBoard skips it
            // too.
            if (!usbBoard_->SetChannel(channel)) continue;
            if (usbBoard_->usbGetMode(&value)) saved.modes[channel] = value;
            saved.colours[channel].read = usbBoard_->GetColor(saved.colours[channel].bgr);
        }
        saved.saved = true;
        savedUsb_ = saved;
        return;
    }
    if (board_ == nullptr) return;
    auto guard = board_->Guard();
    // Mode and LED range first: reading the colours moves the LED index.
    uint8_t value = 0;
    // A failed read leaves the field empty, so RestoreBoard writes nothing for it.
    savedBoard_.mode = board_->GetMode(value) ? std::optional<uint8_t>(value) : std::nullopt;
    savedBoard_.index = board_->GetIndex(value) ? std::optional<uint8_t>(value) : std::nullopt;
    savedBoard_.after = board_->GetNumAftIdx(value) ? std::optional<uint8_t>(value) : std::nullopt;
    for (uint8_t channel = 0; channel < savedBoard_.leds.size(); ++channel) {
        auto& leds = savedBoard_.leds[channel];
        for (size_t led = 0; led < leds.size(); ++led) {
            SavedColour& c = leds[led];
            // Each LED's read flag records whether its colour may be written back.
            c.read = board_->GetColor(channel, static_cast<uint8_t>(led), c.bgr[0], c.bgr[1], c.bgr[2]);
        }
    }
    savedBoard_.saved = true;
    // The board's mode is changed only after everything has been saved.
    Took(board_->SetMode(kBoardMode));
}

void TChromaPanel::RestoreBoard() {
    if (usbBoard_ != nullptr) {
        if (!savedUsb_.saved) return;
        auto hold = usbBoard_->Hold();
        for (uint8_t channel = 0; channel < kUsbChannels; ++channel) {
            if (!usbBoard_->SetChannel(channel)) continue;
            if (savedUsb_.modes[channel]) Took(usbBoard_->usbSetMode(*savedUsb_.modes[channel]));
            if (savedUsb_.colours[channel].read) Took(usbBoard_->SetColor(Rgb(savedUsb_.colours[channel].bgr)));
        }
        // Channel and sync come back after the colours, so the channel left selected is the one
        // saved.
        if (savedUsb_.channel) Took(usbBoard_->SetChannel(*savedUsb_.channel));
        if (savedUsb_.sync) Took(usbBoard_->SetSync(*savedUsb_.sync));
        // Cleared so a second restore does nothing.
        savedUsb_.saved = false;
        return;
    }
    if (board_ == nullptr || !savedBoard_.saved) return;
    auto guard = board_->Guard();
    for (uint8_t channel = 0; channel < savedBoard_.leds.size(); ++channel) {
        const auto& leds = savedBoard_.leds[channel];
        for (size_t led = 0; led < leds.size(); ++led)
            if (leds[led].read) Took(board_->SetColor(channel, static_cast<uint8_t>(led), Rgb(leds[led].bgr), false));
    }
    // Index and LED range follow the colours, and the mode is written last.
    if (savedBoard_.index) Took(board_->SetIndex(*savedBoard_.index));
    if (savedBoard_.after) Took(board_->SetNumAftIdx(*savedBoard_.after));
    if (savedBoard_.mode) Took(board_->SetMode(*savedBoard_.mode));
    savedBoard_.saved = false;
}

void TChromaPanel::SaveGraphics() {
    // Earlier saves are dropped even when nothing is saved now, so RestoreGraphics then returns
    // early.
    savedNu51_.clear();
    savedNu121_.clear();
    graphicsSaved_ = false;
    if (vgaType_ != comptype::TalvMcu || adapters_ == nullptr) return;
    TDebugConsole* log = TDebugConsole::GetInstance();
    for (const auto& adapter : *adapters_) {
        auto hold = adapter->Hold();
        uint8_t value = 0;
        // For Nu51 adapters, an index, an LED range and per-LED colours are saved; any other MCU
        // type is handled as Nu121, with one mode and colour per channel.
        if (mcuType_ == McuTypeNu51) {
            SavedNu51 saved;
            if (adapter->GetLedIndex(&value)) saved.index = value;
            if (adapter->GetLedNumAftIdx(&value)) saved.after = value;
            if (adapter->GetLedMode(&value)) saved.mode = value;
            // A value that could not be read is logged as 0.
            log->WriteLine("VGA SyncAllThread", " tMode: " + std::to_string(saved.mode.value_or(0)), LogColour::Green);
            log->WriteLine("VGA SyncAllThread", " tIndex: " + std::to_string(saved.index.value_or(0)),
                           LogColour::Green);
            log->WriteLine("VGA SyncAllThread", " tNumAftIdx: " + std::to_string(saved.after.value_or(0)),
                           LogColour::Green);
            for (uint8_t channel = 0; channel < kNu51Channels; ++channel) {
                uint8_t count = 0;
                // A channel whose count cannot be read saves no LEDs.
                if (!adapter->GetChannelLedNum(channel, &count)) count = 0;
                saved.leds[channel].resize(count);
                for (uint8_t led = 0; led < count; ++led) {
                    SavedColour& c = saved.leds[channel][led];
                    c.read = adapter->GetLedColorAt(channel, led, c.bgr);
                }
            }
            // Static over the full range, index 0 with 255 after it, the same range ChromaResume
            // gives the board.
            Took(adapter->SetLedMode(LedModeStatic));
            Took(adapter->SetLedIndex(0));
            Took(adapter->SetLedNumAftIdx(255));
            savedNu51_.push_back(std::move(saved));
        } else {
            SavedNu121 saved;
            if (adapter->GetChannel(&value)) saved.channel = value;
            if (adapter->GetSync(&value)) saved.sync = value;
            Took(adapter->SetSync(0));
            for (uint8_t channel = 0; channel < kNu121Channels; ++channel) {
                // Only channels that can be selected are saved and switched to static.
                if (!adapter->SetChannel(channel)) continue;
                if (adapter->GetLedMode(&value)) saved.modes[channel] = value;
                saved.colours[channel].read = adapter->GetChannelColor(saved.colours[channel].bgr);
                Took(adapter->SetLedMode(kNu121Static));
            }
            savedNu121_.push_back(saved);
        }
    }
    // Set even when there were no adapters, so RestoreGraphics runs its loop, which then does
    // nothing.
    graphicsSaved_ = true;
}

void TChromaPanel::RestoreGraphics() {
    if (!graphicsSaved_ || adapters_ == nullptr) return;
    for (size_t card = 0; card < adapters_->size(); ++card) {
        IMcuAdapter* adapter = (*adapters_)[card].get();
        auto hold = adapter->Hold();
        if (mcuType_ == McuTypeNu51) {
            // Cards beyond those saved are left untouched, since the loop stops here.
            if (card >= savedNu51_.size()) break;
            const SavedNu51& saved = savedNu51_[card];
            for (uint8_t channel = 0; channel < kNu51Channels; ++channel) {
                const auto& leds = saved.leds[channel];
                for (size_t led = 0; led < leds.size(); ++led)
                    if (leds[led].read)
                        Took(adapter->SetLedColorAt(channel, static_cast<uint8_t>(led), Rgb(leds[led].bgr), false));
            }
            if (saved.index) Took(adapter->SetLedIndex(*saved.index));
            if (saved.after) Took(adapter->SetLedNumAftIdx(*saved.after));
            if (saved.mode) Took(adapter->SetLedMode(*saved.mode));
            continue;
        }
        if (card >= savedNu121_.size()) break;
        const SavedNu121& saved = savedNu121_[card];
        // Mode and colour, then both once more.
        auto give = [&](uint8_t channel) {
            for (int pass = 0; pass < 2; ++pass) {
                if (saved.modes[channel]) Took(adapter->SetLedMode(*saved.modes[channel]));
                if (saved.colours[channel].read) Took(adapter->SetLedColor(Rgb(saved.colours[channel].bgr)));
            }
        };
        // With sync on and a saved channel below 10, only that channel is restored, then sync is
        // set again; for example, sync 1 with channel 3 writes channel 3 only. Otherwise each
        // selectable channel is restored and the saved channel is selected again.
        if (saved.sync.value_or(0) != 0 && saved.channel && *saved.channel < kNu121Channels) {
            // The channel's state goes only where the card selected it.
            if (adapter->SetChannel(*saved.channel)) {
                give(*saved.channel);
                Took(adapter->SetSync(*saved.sync));
            }
        } else {
            for (uint8_t channel = 0; channel < kNu121Channels; ++channel) {
                if (!adapter->SetChannel(channel)) continue;
                give(channel);
            }
            if (saved.channel) Took(adapter->SetChannel(*saved.channel));
        }
    }
    // Cleared so a later restore without a new save does nothing.
    savedNu51_.clear();
    savedNu121_.clear();
    graphicsSaved_ = false;
}

void TChromaPanel::RestoreComponents() {
    auto giveBack = [this](uint8_t channel) {
        // A component whose off flag is 1 goes back to off; any other goes to the hub's current
        // mode for that channel.
        hub_->SetMode(channel, hub_->GetOffFlag(channel) == 1 ? CompModeOff : static_cast<uint8_t>(hub_->GetMode(channel)));
    };
    // Only the listed memory types and one SSD type have their effect given back; other kinds are
    // left as the thread left them.
    if (std::find(std::begin(kRestoredMemory), std::end(kRestoredMemory), memType_) != std::end(kRestoredMemory))
        giveBack(CompDram);
    if (ssdType_ == comptype::AsusSsd) giveBack(CompSSD);
    RestoreGraphics();
}

void TChromaPanel::StartColorThread() {
    // A new thread each time, with the device types set before it resumes.
    auto thread = std::make_unique<ChromaSetColorThread>(true, hub_);
    thread->MemType = memType_;
    thread->SsdType = ssdType_;
    thread->VgaType = vgaType_;
    // Adapters go to the thread only when VGA is enabled and an MCU was found.
    if (enabled_[CompVGA] && vgaType_ == comptype::TalvMcu) thread->SetMcuAdapters(adapters_);
    thread_ = std::move(thread);
    {
        std::lock_guard<std::mutex> guard(Target().lock);
        // Published under the lock before Resume, so broadcasts can store colours before the
        // thread runs.
        Target().thread = thread_.get();
    }
    kit::UiSleep(100);
    thread_->Resume();
}

void TChromaPanel::StopColorThread() {
    {
        std::lock_guard<std::mutex> guard(Target().lock);
        // Cleared first, and only while it still points at this page's thread, so the callback
        // drops broadcasts before the thread is stopped.
        if (Target().thread == thread_.get()) Target().thread = nullptr;
    }
    if (thread_ == nullptr) return;
    thread_->TerminateAndWait();
    kit::UiSleep(200);
    // The thread is destroyed only after it has terminated and the pause has passed.
    thread_.reset();
}

void TChromaPanel::ChromaStop() {
    // The thread stops and the callback is unregistered before anything is restored, so no colour
    // lands after a restore.
    StopColorThread();
    if (unregister_ != nullptr) unregister_();
    if (state_ == State::Starting) {
        // Switched off before anything was saved: nothing to give back.
        Timer3.Stop();
        Timer2.Stop();
        ShowLoading(false);
        state_ = State::Off;
        EnableDeviceTabs(true);
        return;
    }
    // Off or Stopping: there is nothing more to undo.
    if (state_ != State::Running) return;
    // Components and graphics come back now; the board waits for Timer4, with the spinner shown
    // until then.
    RestoreComponents();
    state_ = State::Stopping;
    ShowLoading(true);
    Timer2.Start();
    Timer4.Start();
    // Memory sync resumes only after the memory's own effect has been given back.
    if (memType_ != 255) hub_->RunDimmSync(true);
}

void TChromaPanel::Timer4Timer() {
    Timer4.Stop();
    RestoreBoard();
    Timer2.Stop();
    ShowLoading(false);
    // Only Stopping moves to Off; any other state is left as it is.
    if (state_ == State::Stopping) state_ = State::Off;
    EnableDeviceTabs(true);
}

void TChromaPanel::ChromaResume() {
    // Acts only while running: it restarts the thread after putting the board back into the mode
    // and full LED range the thread uses.
    if (!on_ || state_ != State::Running) return;
    StopColorThread();
    if (board_ != nullptr) {
        auto guard = board_->Guard();
        Took(board_->SetIndex(0));
        Took(board_->SetNumAftIdx(255));
        Took(board_->SetCurrentColor(0));
        Took(board_->SetMode(kBoardMode));
    }
    StartColorThread();
}

// Unlike ChromaStop, this restores the board at once for a running page instead of waiting for
// Timer4.
void TChromaPanel::ReleaseUI() {
    Timer2.Stop();
    Timer3.Stop();
    // A page still in Starting saved nothing, so it only stops the thread and unregisters.
    if (state_ == State::Running || state_ == State::Starting) {
        StopColorThread();
        if (unregister_ != nullptr) unregister_();
        if (state_ == State::Running) {
            RestoreComponents();
            RestoreBoard();
            if (memType_ != 255) hub_->RunDimmSync(true);
        }
        state_ = State::Off;
    }
    // A board restore still pending runs now: the page will not be there later.
    if (Timer4.IsActive()) {
        Timer4.Stop();
        RestoreBoard();
    }
    // The library goes last, after every path that may still call into it.
    FreeLibrary();
}

void TChromaPanel::FreeLibrary() {
    // Ends the session before the library is freed; every entry point is cleared, so ChromaInit
    // and the stop paths find none afterwards.
    if (unInit_ != nullptr) unInit_();
    if (library_ != nullptr) platform::FreeLibrary(library_);
    library_ = nullptr;
    init_ = nullptr;
    unInit_ = nullptr;
    register_ = nullptr;
    unregister_ = nullptr;
    loaded_ = false;
}
