/*
 * Runs one worker thread that drives the board's lighting and the taken-in component channels with
 * a single mode and colour. The constructor picks the board path: the board's USB controller when
 * it is supported, otherwise the register chip on the hub's bus. It saves that path's state and
 * sets the sync speeds. Other threads post start, stop and resume requests to a locked queue. Each
 * pass drains that queue on the thread, runs Enter once per mode change, then runs one Step of the
 * mode's animation. Taking a channel in saves its cards' or USB strips' state, stopping it writes
 * that state back, and MBRestore gives the board back what was read at construction.
 */
#include "devices/sync/Syncallthread.h"

#include <string>

#include "core/Debugconsole.h"
#include "devices/outside/Haldriver.h"
#include "devices/smbus/Nv76e885.h"
#include "devices/usb/Compactaledctrl.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "devices/usb/Usbledctrl.h"
#include "platform/Clock.h"

namespace {

constexpr uint8_t kBlack[3] = {0, 0, 0};
// The LED channels walked on a Nu51 card at take-in: saved counts and colours cover exactly these
// five.
constexpr uint8_t kNu51Channels = 5;
// A Nu121 card has ten selectable channels; ReleaseNu121 also uses this count as the "no valid
// saved channel" value.
constexpr uint8_t kNu121Channels = 10;
// The effect code whose property is a command-packet channel's speed.
constexpr uint8_t kNu121SpeedMode = 14;
// Written as each Nu121 channel's speed property on take-in; the channel's earlier speed is saved
// first.
constexpr uint8_t kNu121Speed = 140;
// Nu121 effect codes: static on take-in, neon in Enter, rainbow in SetCompRainbow.
constexpr uint8_t kNu121Static = 1;
constexpr uint8_t kNu121Neon = 12;
constexpr uint8_t kNu121Rainbow = 14;
// The effect value that leaves a command-packet channel to direct colours.
constexpr uint8_t kNu121Driven = 17;

// Effect speeds the board and the register-map cards run with during a sync.
struct PropertyValue {
    uint8_t mode;
    uint8_t value;
};
// Nu51 cards get these four values in PrepareNu51ForSync, and TakeInNu51 saves the earlier values
// in the same order, so Nu51Saved::properties is indexed like this table. The constructor's
// register path writes the same four numbers through separate setters.
constexpr PropertyValue kSyncProperties[] = {
    {LedModeRandom, 40}, {LedModeNeon, 30}, {LedModeWater, 12}, {LedModeRainbow, 10}};

// The USB controllers' codes: direct colour, and the speed a synchronisation runs them at.
constexpr uint8_t kUsbDirect = 0xE1;
// Each board USB channel that accepts selection gets this speed at construction; MBRestore writes
// back the saved one.
constexpr uint8_t kBoardUsbSpeed = 140;
// Each known USB strip or controller channel gets this speed on take-in.
constexpr uint8_t kUsbChannelSpeed = 200;
// The board's USB channels walked at construction, in BoardUsbModeEachChannel and in MBRestore; a
// channel that refuses selection is skipped each time.
constexpr uint8_t kUsbChannels = 8;

// The order in which a step reaches the synchronised channels.
constexpr uint8_t kStepOrder[] = {CompDram, CompSSD, CompExtHdd, CompMousePad, CompVGA, CompUSB};

// Informational console lines in green; refusals go through FailureLog instead, so they are logged
// once per run.
void Log(const char* tag, const std::string& text) {
    TDebugConsole::GetInstance()->WriteLine(tag, text, LogColour::Green);
}

// Each component is divided before it is multiplied, so the result is a multiple of factor: red
// 200 with divisor 32 and factor 16 gives 200/32 = 6, times 16 = 96, and 255 at factor 32 gives
// 224. With factor at most divisor, as in every call here, the cast never wraps.
uint32_t Scaled(uint32_t rgb, int divisor, int factor) {
    return MakeColour(static_cast<uint8_t>(RedOf(rgb) / divisor * factor),
                      static_cast<uint8_t>(GreenOf(rgb) / divisor * factor),
                      static_cast<uint8_t>(BlueOf(rgb) / divisor * factor));
}

// Saved colours are kept blue first; this reorders them into MakeColour's red, green, blue.
uint32_t FromBgr(const std::array<uint8_t, 3>& bgr) { return MakeColour(bgr[2], bgr[1], bgr[0]); }

// By reference: the value is taken after the read that fills it has run.
std::optional<uint8_t> IfRead(bool ok, const uint8_t& value) {
    return ok ? std::optional<uint8_t>(value) : std::nullopt;
}

// For the log lines only: a value that was not read prints as "not read" instead of a number.
std::string Text(const std::optional<uint8_t>& value) { return value ? std::to_string(*value) : "not read"; }

}  // namespace

// Both paths end in StartIfNotSuspended, so the thread never runs before the saved state and sync
// settings are in place.
SyncAllThread::SyncAllThread(bool createSuspended, TCOMPLedCtrl* hub) : TThread(createSuspended), hub_(hub) {
    boardMode_ = LedModeStatic;
    // A value the board did not give is not saved, so MBRestore writes nothing for it.
    const auto read = IfRead;
    uint8_t value = 0;
    // When the USB controller is supported, the register chip is never created and nv_ stays
    // empty; every board write afterwards branches on usb_.
    if (TTalvUSBLedCtrl* usb = TTalvUSBLedCtrl::GetInstance(); usb->IsSupported()) {
        usb_ = usb;
        // The controller stays held for the whole read-and-set walk; the guard releases it when
        // the block ends.
        auto hold = usb_->Hold();
        savedChannel_ = read(usb_->GetChannel(&value), value);
        savedSync_ = read(usb_->GetSync(&value), value);
        // Sync goes off before the per-channel speed writes; MBRestore writes the saved sync back
        // only if it was read.
        Check(usb_->SetSync(0), "Board sync off");
        for (uint8_t channel = 0; channel < kUsbChannels; ++channel) {
            // A channel that refuses selection gets neither a saved speed nor a write, so
            // MBRestore later skips its speed.
            if (!usb_->SetChannel(channel)) continue;
            savedSpeeds_[channel] = read(usb_->GetSpeed(&value), value);
            Check(usb_->SetSpeed(kBoardUsbSpeed), "Board speed");
        }
        StartIfNotSuspended();
        return;
    }
    // Memory updates from the hub are held off while the chip is read and set up, the same as
    // Hold(true) does later.
    hub_->AllowDimmUpdate(false);
    nv_ = std::make_unique<TNV76E885>(hub_->Smbus());
    savedIndex_ = read(nv_->GetLedIndex(&value), value);
    savedAfter_ = read(nv_->GetLedNumAftIdx(&value), value);
    savedBreath_ = read(nv_->GetLedBreathingProperty(&value), value);
    savedRandom_ = read(nv_->GetLedRandomProperty(&value), value);
    savedWave_ = read(nv_->GetLedWaveProperty(&value), value);
    savedNeon_ = read(nv_->GetLedNeonProperty(&value), value);
    savedWater_ = read(nv_->GetLedWaterProperty(&value), value);
    savedRainbow_ = read(nv_->GetLedRainbowProperty(&value), value);
    Log("SyncAllThread", " tIndex: " + Text(savedIndex_));
    Log("SyncAllThread", " tNumAftIdx: " + Text(savedAfter_));
    Log("SyncAllThread", " tBreathSpeed: " + Text(savedBreath_));
    Log("SyncAllThread", " tRandomSpeed: " + Text(savedRandom_));
    Log("SyncAllThread", " tWaveSpeed: " + Text(savedWave_));
    Log("SyncAllThread", " tNeonSpeed: " + Text(savedNeon_));
    Log("SyncAllThread", " tWaterSpeed: " + Text(savedWater_));
    Log("SyncAllThread", " tRainbowSpeed: " + Text(savedRainbow_));
    boardMode_ = LedModeStatic;
    const uint8_t zero = 0, all = 255;
    // Index 0 with a count of 255 after it makes one write cover the board's whole LED range.
    Check(nv_->SetLedIndex(&zero) && nv_->SetLedNumAftIdx(&all), "Board LED range");
    Check(nv_->SetLedMode(&boardMode_), "Board mode");
    // The same four speeds as kSyncProperties, written to the board chip.
    const uint8_t random = 40, neon = 30, water = 12, rainbow = 10;
    Check(nv_->SetLedRandomProperty(&random) && nv_->SetLedNeonProperty(&neon) && nv_->SetLedWaterProperty(&water) &&
              nv_->SetLedRainbowProperty(&rainbow),
          "Board effect speeds");
    hub_->AllowDimmUpdate(true);
    StartIfNotSuspended();
}

// The thread is stopped and joined before the members its pass uses are destroyed.
SyncAllThread::~SyncAllThread() {
    Log("SyncAllThread", "~SyncAllThread entry");
    TerminateAndWait();
}

// Resets the animation state. lastMode_ at 255 makes the next pass run Enter for any stored mode
// but 255, the strobe starts dark with 255 ms halves, and breathing starts at level 1 and rising.
void SyncAllThread::ModeInit() {
    Log("SyncAllThread", "ModeInit entry");
    strobeOn_ = false;
    strobeHalfMs_ = 255;
    neonOn_ = false;
    reapply_ = true;
    lastMode_ = 255;
    lastColour_ = 0;
    breathLevel_ = 1;
    breathRising_ = true;
}

// Called from other threads. The lock covers only the push, so Wake runs without holding it.
void SyncAllThread::Post(const Request& request) {
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        requests_.push_back(request);
    }
    Wake();
}

void SyncAllThread::StartCompSync(uint8_t channel) { Post({Kind::Start, channel}); }

void SyncAllThread::StopCompSync(uint8_t channel) { Post({Kind::Stop, channel}); }

void SyncAllThread::RequestS4Resume() { Post({Kind::Resume, 0}); }

// A channel outside the flag range reads as not taken in.
bool SyncAllThread::IsTakenIn(uint8_t channel) const {
    return channel < kCompSyncFlagCount && takenIn_[channel].load();
}

// A pass that animated loops straight on, its own pauses setting the pace. One that found nothing
// to do waits for work, given the mark read before that pass began.
void SyncAllThread::Execute() {
    while (!Terminated()) {
        const uint64_t mark = WorkMark();
        if (!Pass()) WaitForWork(mark);
    }
}

// Each request is popped under the lock but served outside it, so posters never wait on device
// writes.
bool SyncAllThread::Pass() {
    for (;;) {
        Request request;
        {
            std::lock_guard<std::mutex> guard(requestLock_);
            if (requests_.empty()) break;
            request = requests_.front();
            requests_.pop_front();
        }
        Serve(request);
    }
    const uint8_t mode = Mode.load();
    // Enter runs once per change of the stored mode; every later pass of that mode goes only to
    // Step.
    if (mode != lastMode_) {
        Enter(mode);
        lastMode_ = mode;
    }
    return Step(mode);
}

// Serve runs only on the worker thread, so the take-in state and saved records are touched by one
// thread.
void SyncAllThread::Serve(const Request& request) {
    switch (request.kind) {
    case Kind::Start:
        DoStartCompSync(request.channel);
        lastMode_ = 0;  // enter the mode again, now with the new channel
        break;
    case Kind::Stop:
        DoStopCompSync(request.channel);
        break;
    case Kind::Resume:
        S4Resume();
        // As after a start, the stored mode is entered again once the resume is done, unless it is
        // 0 itself.
        lastMode_ = 0;
        break;
    }
}

// A channel counts only when the shared flag list exists, its flag is set and this thread has
// taken it in. With no flag list yet, nothing is synced.
bool SyncAllThread::Synced(uint8_t channel) const {
    const SyncFlagArray* flags = SyncFlags.load();
    return channel < kCompSyncFlagCount && flags != nullptr && (*flags)[channel].load() && takenIn_[channel].load();
}

// With no card list, or an empty one, the graphics channel falls back to the hub's own Evag
// device.
bool SyncAllThread::McuPresent() const { return McuAdapters != nullptr && !McuAdapters->empty(); }

// Holding blocks the hub's memory updates while the board chip is written on the same bus.
void SyncAllThread::Hold(bool hold) { hub_->AllowDimmUpdate(!hold); }

void SyncAllThread::Check(bool ok, std::string_view key) { failures_.Check(ok, key); }

// Selects each board USB channel in turn and writes either the stored board colour or the given
// mode code to it.
void SyncAllThread::BoardUsbModeEachChannel(uint8_t mode, bool colour) {
    auto hold = usb_->Hold();
    for (uint8_t channel = 0; channel < kUsbChannels; ++channel) {
        if (!usb_->SetChannel(channel)) continue;
        if (colour)
            Check(usb_->SetColor(static_cast<int32_t>(MakeColour(boardColour_[0], boardColour_[1], boardColour_[2]))),
                  "Board colour");
        else
            Check(usb_->usbSetMode(mode), "Board mode");
    }
}

// boardMode_ is stored before any write, because BoardColour reads it to choose between
// per-channel and single colour writes.
void SyncAllThread::WriteBoardMode(uint8_t mode) {
    boardMode_ = mode;
    if (usb_ != nullptr) {
        // The board's own effects run on each channel; the rest is direct colour.
        if (mode == LedModeNeon || mode == LedModeWater || mode == LedModeRainbow)
            BoardUsbModeEachChannel(static_cast<uint8_t>(mode - LedModeOff), false);
        else
            Check(usb_->usbSetMode(kUsbDirect), "Board mode");
        return;
    }
    Hold(true);
    Check(nv_->SetLedMode(&boardMode_), "Board mode");
    Hold(false);
}

// Only stores the colour; nothing reaches the board until a later write uses boardColour_.
void SyncAllThread::SetMbColor(uint32_t rgb) { boardColour_ = {RedOf(rgb), GreenOf(rgb), BlueOf(rgb)}; }

void SyncAllThread::BoardColour(uint32_t rgb) {
    SetMbColor(rgb);
    if (usb_ != nullptr) {
        // Under the board's Neon or Water effect the colour goes to each channel separately; in
        // any other mode it goes as one write.
        if (boardMode_ == LedModeNeon || boardMode_ == LedModeWater)
            BoardUsbModeEachChannel(0, true);
        else
            Check(usb_->SetColor(static_cast<int32_t>(rgb)), "Board colour");
        return;
    }
    Hold(true);
    Check(nv_->SetLedColor(boardColour_.data()), "Board colour");
    Hold(false);
}

// ---- component writes ----

void SyncAllThread::SetCompColor(uint8_t channel, uint32_t rgb) {
    // Each device type takes a static colour under its own effect number. A channel or type
    // without an entry below gets no write.
    const int type = hub_->GetType(channel);
    switch (channel) {
    case CompDram:
        switch (type) {
        case 1: case comptype::Vcolor: case comptype::Galax: case comptype::AsusV2: case comptype::UH:
            hub_->SetDeviceEffect(channel, 1, rgb);
            break;
        case comptype::Patriot: hub_->SetDeviceEffect(channel, 7, rgb); break;
        case comptype::Kingston: hub_->SetDeviceEffect(channel, 9, rgb); break;
        case comptype::Corsair: hub_->SetDeviceEffect(channel, 16, rgb); break;
        default: break;  // Corsair CMR keeps its own effect
        }
        break;
    case CompVGA:
        // When card microcontrollers are present, they take the colour; the hub's Evag device
        // takes it only otherwise.
        if (McuPresent())
            AdaptersColour(rgb);
        else if (type == comptype::Evag)
            hub_->SetDeviceEffect(channel, 1, rgb);
        break;
    case CompSSD:
        if (type == comptype::AsusSsd || type == comptype::AsusSsdV1) hub_->SetDeviceEffect(channel, 1, rgb);
        if (type == comptype::Phison) hub_->SetDeviceEffect(channel, 3, rgb);
        break;
    case CompExtHdd:
    case CompMousePad:
        if (type == comptype::Ene) hub_->SetDeviceEffect(channel, 1, rgb);
        break;
    case CompUSB:
        // The USB channel goes by the USB controllers found, not by the hub's type.
        UsbChannelColour(rgb);
        break;
    default:
        break;
    }
}

void SyncAllThread::UsbChannelColour(uint32_t rgb) {
    // A supported header controller is used alone; the other USB controller is tried only when
    // there is none. Each failing channel gets its own key, "USB header channel 1 colour" for
    // device 0.
    if (TTalvUSBHeaderLedCtrl* header = TTalvUSBHeaderLedCtrl::GetInstance(); header->IsSupported()) {
        auto hold = header->Hold();
        for (int i = 0; i < header->GetChannelCount(); ++i) {
            const auto device = static_cast<uint8_t>(i);
            header->SelectChannel(device);
            // The header takes the static mode with the colour, while the other controller takes
            // the direct-colour code.
            Check(header->SetMode(device, LedModeStatic) && header->SetColor(device, static_cast<int32_t>(rgb)),
                  FailureLog::Key("USB header channel", device, "colour"));
        }
    } else if (TTalvCompactaLedCtrl* compacta = TTalvCompactaLedCtrl::GetInstance(); compacta->IsSupported()) {
        auto hold = compacta->Hold();
        for (int i = 0; i < compacta->GetChannelCount(); ++i) {
            const auto device = static_cast<uint8_t>(i);
            compacta->SelectChannel(device);
            Check(compacta->SetMode(device, kUsbDirect) && compacta->SetColor(device, static_cast<int32_t>(rgb)),
                  FailureLog::Key("USB controller channel", device, "colour"));
        }
    }
}

void SyncAllThread::UsbChannelRainbow() {
    if (TTalvUSBHeaderLedCtrl* header = TTalvUSBHeaderLedCtrl::GetInstance(); header->IsSupported()) {
        auto hold = header->Hold();
        for (int i = 0; i < header->GetChannelCount(); ++i) {
            header->SelectChannel(static_cast<uint8_t>(i));
            Check(header->SetMode(static_cast<uint8_t>(i), LedModeRainbow),
                  FailureLog::Key("USB header channel", static_cast<size_t>(i), "rainbow"));
        }
    } else if (TTalvCompactaLedCtrl* compacta = TTalvCompactaLedCtrl::GetInstance(); compacta->IsSupported()) {
        auto hold = compacta->Hold();
        for (int i = 0; i < compacta->GetChannelCount(); ++i) {
            compacta->SelectChannel(static_cast<uint8_t>(i));
            // This controller counts its modes from LedModeOff, as the board's USB controller
            // does; the header takes LedModeRainbow itself.
            Check(compacta->SetMode(static_cast<uint8_t>(i), LedModeRainbow - LedModeOff),
                  FailureLog::Key("USB controller channel", static_cast<size_t>(i), "rainbow"));
        }
    }
}

void SyncAllThread::TakeInUsb() {
    // Earlier saves are dropped, and usbHeader_ records which kind was taken in, so ReleaseUsb
    // writes back to that kind only.
    usbSaved_.clear();
    usbHeader_ = false;
    if (TTalvUSBHeaderLedCtrl* header = TTalvUSBHeaderLedCtrl::GetInstance(); header->IsSupported()) {
        auto hold = header->Hold();
        usbHeader_ = true;
        for (int i = 0; i < header->GetChannelCount(); ++i) {
            const auto device = static_cast<uint8_t>(i);
            header->SelectChannel(device);
            // A strip whose state was never read has nothing to give back (and takes no report either).
            if (!header->Known(device)) continue;
            // Each entry keeps the device path, which ReleaseUsb uses to match a saved state to
            // its device even if the channel order changed.
            usbSaved_.push_back({header->GetMode(device), header->GetSpeed(device), header->GetColor(device),
                                 header->GetDevicePath(device)});
            Check(header->SetSpeed(device, kUsbChannelSpeed) && header->SetMode(device, LedModeStatic),
                  FailureLog::Key("USB header channel", device, "take-in"));
        }
    } else if (TTalvCompactaLedCtrl* compacta = TTalvCompactaLedCtrl::GetInstance(); compacta->IsSupported()) {
        auto hold = compacta->Hold();
        for (int i = 0; i < compacta->GetChannelCount(); ++i) {
            const auto device = static_cast<uint8_t>(i);
            compacta->SelectChannel(device);
            // A controller whose channel was never read has nothing to give back (and takes no write either).
            if (!compacta->Known(device)) continue;
            // This controller fills the colour through a pointer, so the entry is built first and
            // its colour array filled in place.
            UsbSaved saved{compacta->GetMode(device), compacta->GetSpeed(device), {}, compacta->GetDevicePath(device)};
            compacta->GetColor(device, saved.colour.data());
            usbSaved_.push_back(saved);
            Check(compacta->SetSpeed(device, kUsbChannelSpeed) && compacta->SetMode(device, kUsbDirect),
                  FailureLog::Key("USB controller channel", device, "take-in"));
        }
    }
}

// Matches by device path first. A device that reports no path gets the entry at its own position,
// and only if that entry had no path either. Device 2 with an empty path gets usbSaved_[2] only
// when that entry's path is empty, and nothing otherwise.
const SyncAllThread::UsbSaved* SyncAllThread::SavedUsb(const std::string& path, size_t index) const {
    for (const UsbSaved& saved : usbSaved_)
        if (!path.empty() && saved.path == path) return &saved;
    // A transport that names no device keeps them in their places.
    return path.empty() && index < usbSaved_.size() && usbSaved_[index].path.empty() ? &usbSaved_[index] : nullptr;
}

void SyncAllThread::ReleaseUsb() {
    // Only the kind that was taken in, and only devices both saved and still
    // there: one that went away has nothing to get back.
    if (usbHeader_) {
        TTalvUSBHeaderLedCtrl* header = TTalvUSBHeaderLedCtrl::GetInstance();
        auto hold = header->Hold();
        // The hold is taken before the support check, and the early return releases it.
        if (!header->IsSupported()) return;
        for (int i = 0; i < header->GetChannelCount(); ++i) {
            const auto device = static_cast<uint8_t>(i);
            const UsbSaved* kept = SavedUsb(header->GetDevicePath(device), device);
            if (kept == nullptr) continue;
            const UsbSaved& saved = *kept;
            header->SelectChannel(device);
            // Speed and colour go first and the saved mode last, each channel with its own failure
            // key.
            Check(header->SetSpeed(device, saved.speed) &&
                      header->SetColor(device, static_cast<int32_t>(FromBgr(saved.colour))) &&
                      header->SetMode(device, saved.mode),
                  FailureLog::Key("USB header channel", device, "restore"));
        }
        return;
    }
    // If TakeInUsb found neither kind, usbSaved_ is empty, SavedUsb returns null for every
    // channel, and nothing is written.
    TTalvCompactaLedCtrl* compacta = TTalvCompactaLedCtrl::GetInstance();
    auto hold = compacta->Hold();
    if (!compacta->IsSupported()) return;
    for (int i = 0; i < compacta->GetChannelCount(); ++i) {
        const auto device = static_cast<uint8_t>(i);
        const UsbSaved* kept = SavedUsb(compacta->GetDevicePath(device), device);
        if (kept == nullptr) continue;
        const UsbSaved& saved = *kept;
        compacta->SelectChannel(device);
        Check(compacta->SetSpeed(device, saved.speed) &&
                  compacta->SetColor(device, static_cast<int32_t>(FromBgr(saved.colour))) &&
                  compacta->SetMode(device, saved.mode),
              FailureLog::Key("USB controller channel", device, "restore"));
    }
}

// The same per-type table as SetCompColor but with rainbow effect numbers. Types not named,
// Corsair memory among them, get no write.
void SyncAllThread::SetCompRainbow(uint8_t channel) {
    const int type = hub_->GetType(channel);
    // The colour means nothing to the device rainbows; the sync colour goes along.
    const uint32_t rgb = Color.load();
    switch (channel) {
    case CompDram:
        if (type == 1 || type == comptype::Kingston || type == comptype::AsusV2) hub_->SetDeviceEffect(channel, 5, rgb);
        if (type == comptype::Patriot || type == comptype::Vcolor || type == comptype::Galax)
            hub_->SetDeviceEffect(channel, 6, rgb);
        if (type == comptype::UH) hub_->SetDeviceEffect(channel, 7, rgb);
        break;
    case CompVGA:
        if (McuPresent()) {
            for (size_t card = 0; card < McuAdapters->size(); ++card) {
                IMcuAdapter& adapter = *(*McuAdapters)[card];
                auto hold = adapter.Hold();
                // Nu51 cards take LedModeRainbow directly; any other card type takes its own
                // rainbow code with sync switched on.
                if (McuType == McuTypeNu51)
                    Check(adapter.SetLedMode(LedModeRainbow), FailureLog::Key("Card", card, "rainbow"));
                else
                    Check(adapter.SetLedMode(kNu121Rainbow) && adapter.SetSync(1),
                          FailureLog::Key("Card", card, "rainbow"));
            }
        } else if (type == comptype::Evag) {
            hub_->SetDeviceEffect(channel, 4, rgb);
        }
        break;
    case CompSSD:
        if (type == comptype::AsusSsd || type == comptype::AsusSsdV1) hub_->SetDeviceEffect(channel, 5, rgb);
        if (type == comptype::Phison) hub_->SetDeviceEffect(channel, 2, rgb);
        break;
    case CompExtHdd:
    case CompMousePad:
        if (type == comptype::Ene) hub_->SetDeviceEffect(channel, 5, rgb);
        break;
    case CompUSB:
        UsbChannelRainbow();
        break;
    default:
        break;
    }
}

// Writes to every card without checking Synced; each caller checks it first. Card 0's failure key
// is "Card 1 colour".
void SyncAllThread::AdaptersColour(uint32_t rgb) {
    for (size_t card = 0; card < McuAdapters->size(); ++card)
        Check((*McuAdapters)[card]->SetLedColor(static_cast<int32_t>(rgb)), FailureLog::Key("Card", card, "colour"));
}

// Channels go in kStepOrder. withVga false leaves out cards that run the current effect
// themselves.
void SyncAllThread::SendComps(uint32_t rgb, bool withVga) {
    for (uint8_t channel : kStepOrder) {
        if (channel == CompVGA && !withVga) continue;
        if (Synced(channel)) SetCompColor(channel, rgb);
    }
}

// Components go first and the board last, in every animation step that uses Send.
void SyncAllThread::Send(uint32_t rgb) {
    SendComps(rgb, true);
    BoardColour(rgb);
}

// ---- entering a mode ----

void SyncAllThread::PrepareCards(uint8_t nu51Mode) {
    // Nu51 cards take the board's mode number, while Nu121 cards leave sync and go to directly
    // driven colours for the steps to fill.
    if (!Synced(CompVGA) || !McuPresent()) return;
    for (size_t card = 0; card < McuAdapters->size(); ++card) {
        IMcuAdapter& adapter = *(*McuAdapters)[card];
        auto hold = adapter.Hold();
        if (McuType == McuTypeNu51)
            Check(adapter.SetLedMode(nu51Mode), FailureLog::Key("Card", card, "mode"));
        else
            Check(adapter.SetSync(0) && adapter.SetLedMode(kNu121Driven), FailureLog::Key("Card", card, "mode"));
    }
}

// The pause lets earlier writes settle before the board mode and the cards change.
void SyncAllThread::PrepareStatic(uint8_t boardMode) {
    Pause(kSettleMs);
    WriteBoardMode(boardMode);
    PrepareCards(boardMode);
}

// The one-time setup when a mode is entered; Step then animates it pass by pass.
void SyncAllThread::Enter(uint8_t mode) {
    const uint32_t colour = Color.load();
    switch (mode) {
    case LedModeOff:
        // Off is shown as the static mode with black, on the board and on every synced channel.
        boardMode_ = LedModeStatic;
        SetMbColor(0);
        if (usb_ != nullptr) {
            Check(usb_->usbSetMode(kUsbDirect) && usb_->SetColor(0), "Board off");
        } else {
            Hold(true);
            Check(nv_->SetLedMode(&boardMode_) && nv_->SetLedColor(kBlack), "Board off");
            Hold(false);
        }
        // Black is recorded as the shown colour, so the colour checks in Step start from 0
        // afterwards.
        lastColour_ = 0;
        for (uint8_t channel : {CompDram, CompSSD, CompExtHdd, CompMousePad})
            if (Synced(channel)) SetCompColor(channel, 0);
        // The cards are first switched to a static mode, with a pause on each side, and only then
        // sent black.
        if (Synced(CompVGA)) {
            Pause(kSettleMs);
            PrepareCards(LedModeStatic);
            Pause(kSettleMs);
            SetCompColor(CompVGA, 0);
        }
        if (Synced(CompUSB)) SetCompColor(CompUSB, 0);
        break;
    case LedModeStatic:
        PrepareStatic(LedModeStatic);
        // Forces the first Static pass to write even when the colour equals the one last shown.
        reapply_ = true;
        Pause(kSettleMs);
        break;
    case LedModeBreathing:
    case LedModeStrobe:
        PrepareStatic(LedModeStatic);
        Pause(kSettleMs);
        break;
    case LedModeCycling:
        PrepareStatic(LedModeStatic);
        // The next StepCycling starts again from the first non-zero component of the colour.
        cycleRestart_ = true;
        Pause(kSettleMs);
        break;
    case LedModeRandom:
        // The register-path board is set to its own Random effect. On the USB path WriteBoardMode
        // writes the direct code instead, and Step sends the board the random colours.
        PrepareStatic(LedModeRandom);
        Pause(kSettleMs);
        break;
    case LedModeNeon:
        Pause(kSettleMs);
        WriteBoardMode(LedModeNeon);
        // BoardColour comes after WriteBoardMode, so boardMode_ is already Neon and the USB path
        // writes the colour per channel.
        BoardColour(colour);
        if (Synced(CompVGA) && McuPresent()) {
            for (size_t card = 0; card < McuAdapters->size(); ++card) {
                IMcuAdapter& adapter = *(*McuAdapters)[card];
                auto hold = adapter.Hold();
                if (McuType == McuTypeNu51)
                    Check(adapter.SetLedMode(LedModeNeon) && adapter.SetLedColor(static_cast<int32_t>(colour)),
                          FailureLog::Key("Card", card, "neon"));
                else
                    Check(adapter.SetLedMode(kNu121Neon) && adapter.SetLedColor(static_cast<int32_t>(colour)) &&
                              adapter.SetSync(1),
                          FailureLog::Key("Card", card, "neon"));
            }
        }
        lastColour_ = colour;
        Pause(kSettleMs);
        break;
    case LedModeWater:
        Pause(kSettleMs);
        WriteBoardMode(LedModeWater);
        waterRestart_ = true;
        BoardColour(colour);
        if (Synced(CompVGA) && McuPresent()) {
            for (size_t card = 0; card < McuAdapters->size(); ++card) {
                IMcuAdapter& adapter = *(*McuAdapters)[card];
                auto hold = adapter.Hold();
                if (McuType == McuTypeNu51)
                    Check(adapter.SetLedMode(LedModeWater) && adapter.SetLedColor(static_cast<int32_t>(colour)),
                          FailureLog::Key("Card", card, "water"));
                else
                    Check(adapter.SetSync(0) && adapter.SetLedMode(kNu121Driven), FailureLog::Key("Card", card, "water"));
            }
        }
        lastColour_ = colour;
        Pause(kSettleMs);
        break;
    case LedModeRainbow:
        Pause(kSettleMs);
        WriteBoardMode(LedModeRainbow);
        if (Synced(CompDram)) {
            // The AsusV2 memory rainbow is timed from this start; each Rainbow pass in Step gives
            // it the milliseconds elapsed since then.
            if (hub_->GetType(CompDram) == comptype::AsusV2) rainbowStartMs_ = platform::NowMs();
            SetCompRainbow(CompDram);
        }
        // These channels, and other memory types, run the rainbow themselves once told.
        for (uint8_t channel : {CompSSD, CompExtHdd, CompMousePad, CompVGA, CompUSB})
            if (Synced(channel)) SetCompRainbow(channel);
        break;
    default:
        break;  // Music to Scan and unknown values leave the devices as they are
    }
}

// ---- a pass of the current mode ----

bool SyncAllThread::Step(uint8_t mode) {
    const uint32_t colour = Color.load();
    switch (mode) {
    case LedModeStatic:
        // A new colour while in Static is written once on the next pass and then left alone.
        if (colour != lastColour_) {
            lastColour_ = colour;
            reapply_ = true;
        }
        if (!reapply_) {
            Pause(kPassMs);
            return false;  // the colour is shown: nothing to do until something changes
        }
        BoardColour(colour);
        for (uint8_t channel : kStepOrder)
            if (Synced(channel)) SetCompColor(channel, colour);
        reapply_ = false;
        Pause(kPassMs);
        break;
    case LedModeBreathing: StepBreathing(); break;
    case LedModeStrobe: StepStrobe(); break;
    case LedModeCycling: StepCycling(); break;
    case LedModeRandom: {
        // Each pass sends a new colour made of three random bytes, one per component.
        const uint32_t rgb = MakeColour(static_cast<uint8_t>(random_()), static_cast<uint8_t>(random_()),
                                        static_cast<uint8_t>(random_()));
        // Cards are left out only when Nu51 cards are present, since PrepareCards set those to
        // their own Random effect.
        SendComps(rgb, !McuPresent() || McuType == McuTypeNu121);
        if (usb_ != nullptr) BoardColour(rgb);  // the register path's board runs Random itself
        // One new random colour every 400 ms.
        Pause(400);
        break;
    }
    case LedModeNeon:
        // A colour change while in Neon or Water is written to the board and the cards at once,
        // without running Enter again.
        if (colour != lastColour_) {
            lastColour_ = colour;
            BoardColour(colour);
            if (Synced(CompVGA) && McuPresent()) AdaptersColour(colour);
        }
        StepNeon();
        break;
    case LedModeWater:
        if (colour != lastColour_) {
            lastColour_ = colour;
            // Water also restarts its four-step cycle with a dim level taken from the new colour.
            waterRestart_ = true;
            BoardColour(colour);
            if (Synced(CompVGA) && McuPresent()) AdaptersColour(colour);
        }
        StepWater();
        break;
    case LedModeRainbow:
        if (Synced(CompDram) && hub_->GetType(CompDram) == comptype::AsusV2) {
            // Passes the time elapsed since Enter, and each step is followed by 48 ms plus a
            // normal pass pause.
            ASUSTypeMemV2::GetInstance()->StepEffect(5, platform::NowMs() - rainbowStartMs_, 0);
            Pause(48);
            Pause(kPassMs);
            break;
        }
        Pause(kPassMs);
        return false;  // the devices run the rainbow themselves
    default:
        Pause(kPassMs);
        return false;  // Off, Music to Scan and unknown values: nothing to animate
    }
    // True lets Execute loop again without waiting for work.
    return true;
}

// The level runs from 0 to 32. Each pass sends the colour scaled to the current level, then moves
// it by one. Both ends are sent twice: level 32 on the pass that turns it down, and 0 on the pass
// that turns it up, which also waits a further 400 ms.
void SyncAllThread::StepBreathing() {
    Pause(20);
    Send(Scaled(Color.load(), 32, breathLevel_));
    if (breathRising_) {
        if (breathLevel_ >= 32)
            breathRising_ = false;
        else
            ++breathLevel_;
    } else if (breathLevel_ <= 0) {
        breathRising_ = true;
        Pause(400);
    } else {
        --breathLevel_;
    }
}

void SyncAllThread::StepStrobe() {
    // strobeOn_ starts false after ModeInit, so the first half sent is black; each half lasts
    // strobeHalfMs_.
    const bool on = strobeOn_;
    strobeOn_ = !strobeOn_;
    Send(on ? Color.load() : 0);
    Pause(strobeHalfMs_);
}

// Walks the red, green and blue parts of the colour in that order, skipping zero parts, one every
// 300 ms. Colour 0xFF0080 (red 255, green 0, blue 128) gives red, blue, red and so on. A black
// colour sends black and restarts on every pass.
void SyncAllThread::StepCycling() {
    const uint32_t colour = Color.load();
    const uint32_t red = MakeColour(RedOf(colour), 0, 0);
    const uint32_t green = MakeColour(0, GreenOf(colour), 0);
    const uint32_t blue = MakeColour(0, 0, BlueOf(colour));
    if (cycleRestart_) {
        cycleColour_ = RedOf(colour) ? red : GreenOf(colour) ? green : blue;
        cycleRestart_ = false;
    } else if (RedOf(cycleColour_)) {
        cycleColour_ = GreenOf(colour) ? green : blue;
    } else if (GreenOf(cycleColour_)) {
        cycleColour_ = BlueOf(colour) ? blue : red;
    } else if (BlueOf(cycleColour_)) {
        cycleColour_ = RedOf(colour) ? red : green;
    } else {
        cycleRestart_ = true;
        cycleColour_ = 0;
    }
    Send(cycleColour_);
    Pause(300);
}

void SyncAllThread::StepNeon() {
    // Alternates black and the colour every 300 ms, starting dark after ModeInit.
    const bool on = neonOn_;
    neonOn_ = !neonOn_;
    // The board and the cards' microcontrollers run Neon themselves.
    SendComps(on ? Color.load() : 0, !McuPresent());
    Pause(300);
}

void SyncAllThread::StepWater() {
    const uint32_t colour = Color.load();
    // The dim level is a twentieth of each component: red 200 gives 10.
    if (waterRestart_) {
        waterStep_ = 0;
        waterDim_ = Scaled(colour, 20, 1);
        waterRestart_ = false;
    }
    // Three passes of the dim colour and then one of the full colour, 100 ms each, so a full cycle
    // takes 400 ms.
    SendComps(waterStep_ == 3 ? colour : waterDim_, !McuPresent() || McuType == McuTypeNu121);
    waterStep_ = (waterStep_ + 1) % 4;
    Pause(100);
}

// ---- taking channels in and giving them back ----

void SyncAllThread::PrepareNu51ForSync(IMcuAdapter& adapter) {
    bool ok = true;
    // Every property write is tried even after one fails. The mode, index and range writes that
    // follow stop at the first refusal.
    for (const PropertyValue& p : kSyncProperties) ok = adapter.SetLedProperty(p.mode, 0, &p.value) && ok;
    Check(ok && adapter.SetLedMode(LedModeStatic) && adapter.SetLedIndex(0) && adapter.SetLedNumAftIdx(255),
          "Card take-in");
}

// Saves what the card shows before PrepareNu51ForSync overwrites it; the entry's fields are filled
// only from reads that succeeded.
void SyncAllThread::TakeInNu51(IMcuAdapter& adapter, Nu51Saved& saved) {
    auto hold = adapter.Hold();
    // A value the card did not give is not saved, so its release writes nothing in its place.
    const auto read = IfRead;
    uint8_t value = 0;
    saved.index = read(adapter.GetLedIndex(&value), value);
    saved.after = read(adapter.GetLedNumAftIdx(&value), value);
    saved.mode = read(adapter.GetLedMode(&value), value);
    for (size_t i = 0; i < saved.properties.size(); ++i)
        saved.properties[i] = read(adapter.GetLedProperty(kSyncProperties[i].mode, 0, &value), value);
    Log("VGA SyncAllThread", " tMode: " + Text(saved.mode));
    Log("VGA SyncAllThread", " tIndex: " + Text(saved.index));
    Log("VGA SyncAllThread", " tNumAftIdx: " + Text(saved.after));
    for (uint8_t channel = 0; channel < kNu51Channels; ++channel)
        if (!adapter.GetChannelLedNum(channel, &saved.counts[channel])) saved.counts[channel] = 0;
    for (uint8_t channel = 0; channel < kNu51Channels; ++channel) {
        // Colours are kept in one flat list in channel order. A failed read still adds an empty
        // entry, so the positions stay aligned with the counts for ReleaseNu51.
        for (uint8_t led = 0; led < saved.counts[channel]; ++led) {
            std::array<uint8_t, 3> bgr{};
            if (adapter.GetLedColorAt(channel, led, bgr.data()))
                saved.colours.emplace_back(bgr);
            else
                saved.colours.emplace_back(std::nullopt);
        }
    }
    PrepareNu51ForSync(adapter);
}

// Walks the flat colour list in the same channel order as the take-in, never past its end. Then
// come the index and range, the properties, and the mode last. Refusals here are counted and
// logged once as a total, not through FailureLog.
void SyncAllThread::ReleaseNu51(IMcuAdapter& adapter, const Nu51Saved& saved) {
    auto hold = adapter.Hold();
    int failed = 0;
    const auto count = [&failed](bool ok) { failed += ok ? 0 : 1; };
    size_t at = 0;
    for (uint8_t channel = 0; channel < kNu51Channels; ++channel) {
        for (uint8_t led = 0; led < saved.counts[channel] && at < saved.colours.size(); ++led, ++at)
            if (saved.colours[at])
                count(adapter.SetLedColorAt(channel, led, static_cast<int32_t>(FromBgr(*saved.colours[at])), false));
    }
    if (saved.index) count(adapter.SetLedIndex(*saved.index));
    if (saved.after) count(adapter.SetLedNumAftIdx(*saved.after));
    for (size_t i = 0; i < saved.properties.size(); ++i)
        if (saved.properties[i]) count(adapter.SetLedProperty(kSyncProperties[i].mode, 0, &*saved.properties[i]));
    if (saved.mode) count(adapter.SetLedMode(*saved.mode));
    if (failed != 0) Log("VGA SyncAllThread", " restore: " + std::to_string(failed) + " writes failed");
}

void SyncAllThread::TakeInNu121(IMcuAdapter& adapter, Nu121Saved& saved) {
    auto hold = adapter.Hold();
    uint8_t value = 0;
    // The selected channel and sync state are saved first, since the walk below leaves another
    // channel selected and sync off.
    saved.channel = IfRead(adapter.GetChannel(&value), value);
    saved.sync = IfRead(adapter.GetSync(&value), value);
    Check(adapter.SetSync(0), "Card sync off");
    for (uint8_t channel = 0; channel < kNu121Channels; ++channel) {
        if (!adapter.SetChannel(channel)) continue;
        // A channel the card did not give is not saved, so its release writes nothing in its place.
        Nu121Channel c;
        // A channel is saved only when all three reads succeed, but it gets the take-in speed and
        // static mode either way.
        if (adapter.GetLedMode(&c.mode) && adapter.GetLedProperty(kNu121SpeedMode, 0, &c.speed) &&
            adapter.GetChannelColor(c.colour.data()))
            saved.channels[channel] = c;
        Check(adapter.SetLedProperty(kNu121SpeedMode, 0, &kNu121Speed) && adapter.SetLedMode(kNu121Static),
              "Card take-in");
    }
}

void SyncAllThread::ReleaseNu121(IMcuAdapter& adapter, const Nu121Saved& saved) {
    auto hold = adapter.Hold();
    Check(adapter.SetSync(0), "Card sync off");
    // Mode, speed and colour go twice: the first write after a sync change
    // may meet the channel still following the old one.
    const auto restore = [&](uint8_t channel) {
        // Does nothing for a channel that was not saved or that refuses selection.
        if (!saved.channels[channel] || !adapter.SetChannel(channel)) return;
        const Nu121Channel& c = *saved.channels[channel];
        for (int round = 0; round < 2; ++round)
            Check(adapter.SetLedMode(c.mode) && adapter.SetLedProperty(kNu121SpeedMode, 0, &c.speed) &&
                      adapter.SetLedColor(static_cast<int32_t>(FromBgr(c.colour))),
                  "Card restore");
    };
    // A card that was synced on a valid channel gets back only that channel and then its sync.
    // Saved sync 1 on channel 3 restores channel 3, reselects it and writes sync 1. Otherwise
    // every saved channel is restored. A missing channel reads as 10, which fails the bound.
    if (saved.sync.value_or(0) != 0 && saved.channel.value_or(kNu121Channels) < kNu121Channels) {
        restore(*saved.channel);
        Check(adapter.SetChannel(*saved.channel) && adapter.SetSync(*saved.sync), "Card sync restore");
    } else {
        for (uint8_t channel = 0; channel < kNu121Channels; ++channel) restore(channel);
    }
    // Reselects the channel the card had selected at take-in, whenever it was read.
    if (saved.channel) Check(adapter.SetChannel(*saved.channel), "Card channel restore");
}

void SyncAllThread::DoStartCompSync(uint8_t channel) {
    // Memory, drive and mouse pad channels are only marked here; cards and USB strips also get
    // their state saved.
    if (channel >= kCompSyncFlagCount) return;
    // A second start keeps what the first one saved.
    if (takenIn_[channel].load()) return;
    if (channel == CompVGA && McuPresent()) {
        if (McuType == McuTypeNu51) {
            // The saved list is rebuilt to match the current card list, one record per card, in
            // the same order ReleaseNu51 and ReleaseNu121 use.
            nu51Saved_.assign(McuAdapters->size(), {});
            for (size_t i = 0; i < McuAdapters->size(); ++i) TakeInNu51(*(*McuAdapters)[i], nu51Saved_[i]);
        } else if (McuType == McuTypeNu121) {
            nu121Saved_.assign(McuAdapters->size(), {});
            for (size_t i = 0; i < McuAdapters->size(); ++i) TakeInNu121(*(*McuAdapters)[i], nu121Saved_[i]);
        }
    }
    if (channel == CompUSB) TakeInUsb();
    // The flag is set only after the saves, so the steps treat the channel as synced only once its
    // state is kept.
    takenIn_[channel] = true;
}

void SyncAllThread::DoStopCompSync(uint8_t channel) {
    // Only a channel that was taken in has anything to give back.
    if (channel >= kCompSyncFlagCount || !takenIn_[channel].exchange(false)) return;
    const int type = hub_->GetType(channel);
    // Hands the channel back to the hub's own stored mode, or to off when its off flag is 1.
    const auto reapply = [&] {
        hub_->SetMode(channel, hub_->GetOffFlag(channel) == 1 ? CompModeOff : static_cast<uint8_t>(hub_->GetMode(channel)));
    };
    switch (channel) {
    case CompDram:
        if (type >= 1 && type <= 9 && type != comptype::CorsairCMR) reapply();
        break;
    case CompSSD:
        if (type >= 1 && type <= 3) reapply();
        break;
    case CompExtHdd:
    case CompMousePad:
        if (type == comptype::Ene) reapply();
        break;
    case CompVGA:
        if (McuPresent()) {
            // Cards that went away since the take-in are skipped; the saved
            // records are never walked past.
            const size_t count = McuAdapters->size();
            // Only one of the two record lists is filled by a take-in, so at most one of these
            // loops does anything.
            for (size_t i = 0; i < nu51Saved_.size() && i < count; ++i) ReleaseNu51(*(*McuAdapters)[i], nu51Saved_[i]);
            for (size_t i = 0; i < nu121Saved_.size() && i < count; ++i)
                ReleaseNu121(*(*McuAdapters)[i], nu121Saved_[i]);
        } else if (type == comptype::Evag) {
            reapply();
        }
        // The records are dropped whatever was released, so a later start saves afresh.
        nu51Saved_.clear();
        nu121Saved_.clear();
        break;
    case CompUSB:
        ReleaseUsb();
        usbSaved_.clear();
        break;
    default:
        break;
    }
}

// On the register path the board's current mode is read after a 200 ms pause and written back; on
// the USB path nothing is written to the board.
void SyncAllThread::S4Resume() {
    Log("SyncAllThread", "S4Resume entry");
    if (usb_ == nullptr) {
        Pause(200);
        Hold(true);
        uint8_t mode = boardMode_;
        // Only a mode the board gave is written back.
        if (nv_->GetLedMode(&mode)) Check(nv_->SetLedMode(&mode), "Board mode after resume");
        Hold(false);
    }
    // Nu51 cards get their sync speeds, static mode and full range written again.
    if (Synced(CompVGA) && McuPresent() && McuType == McuTypeNu51) {
        for (const auto& adapter : *McuAdapters) {
            auto hold = adapter->Hold();
            PrepareNu51ForSync(*adapter);
        }
    }
}

// The stored mode and colour go back, not ones saved at construction; only speeds, channel, sync,
// range and properties come from the saved values.
void SyncAllThread::MBRestore() {
    Log("SyncAllThread", "MBRestore entry");
    if (usb_ != nullptr) {
        auto hold = usb_->Hold();
        for (uint8_t channel = 0; channel < kUsbChannels; ++channel) {
            if (!usb_->SetChannel(channel)) continue;
            // Each selectable channel gets the stored mode counted from LedModeOff, its saved
            // speed if read, and the stored colour.
            Check(usb_->usbSetMode(static_cast<uint8_t>(Mode.load() - LedModeOff)), "Board mode restore");
            if (savedSpeeds_[channel]) Check(usb_->SetSpeed(*savedSpeeds_[channel]), "Board speed restore");
            Check(usb_->SetColor(static_cast<int32_t>(Color.load())), "Board colour restore");
        }
        if (savedChannel_) Check(usb_->SetChannel(*savedChannel_), "Board channel restore");
        if (savedSync_) Check(usb_->SetSync(*savedSync_), "Board sync restore");
        return;
    }
    Hold(true);
    SetMbColor(Color.load());
    Check(nv_->SetLedColor(boardColour_.data()), "Board colour restore");
    Log("SyncAllThread", " ~tIndex: " + Text(savedIndex_));
    Log("SyncAllThread", " ~tNumAftIdx: " + Text(savedAfter_));
    Log("SyncAllThread", " ~tBreathSpeed: " + Text(savedBreath_));
    Log("SyncAllThread", " ~tRandomSpeed: " + Text(savedRandom_));
    Log("SyncAllThread", " ~tWaveSpeed: " + Text(savedWave_));
    Log("SyncAllThread", " ~tNeonSpeed: " + Text(savedNeon_));
    Log("SyncAllThread", " ~tWaterSpeed: " + Text(savedWater_));
    Log("SyncAllThread", " ~tRainbowSpeed: " + Text(savedRainbow_));
    const uint8_t mode = Mode.load();
    // The mode is written before the saved range and properties go back.
    Check(nv_->SetLedMode(&mode), "Board mode restore");
    // Only what was read at the start goes back.
    using Setter = bool (TNV76E885::*)(const uint8_t*);
    // Pairs each saved value with the chip setter that writes it back, in the order the values
    // were read.
    const std::pair<const std::optional<uint8_t>*, Setter> restore[] = {
        {&savedIndex_, &TNV76E885::SetLedIndex},
        {&savedAfter_, &TNV76E885::SetLedNumAftIdx},
        {&savedBreath_, &TNV76E885::SetLedBreathingProperty},
        {&savedRandom_, &TNV76E885::SetLedRandomProperty},
        {&savedWave_, &TNV76E885::SetLedWaveProperty},
        {&savedNeon_, &TNV76E885::SetLedNeonProperty},
        {&savedWater_, &TNV76E885::SetLedWaterProperty},
        {&savedRainbow_, &TNV76E885::SetLedRainbowProperty},
    };
    for (const auto& [saved, set] : restore)
        if (*saved) Check(((*nv_).*set)(&**saved), "Board restore");
    Hold(false);
}
