/*
 * Lays out the USB LED page and wires its device items, mode items, speed bar, colour wheel and
 * four timers to TTalvCompactaLedCtrl. RefreshDevices shows one item per channel and loads device
 * 0. Device and mode clicks go through imgUsbItemClick and imgModeItemClick, and SetUIProperty
 * then fits the wheel, speed bar and timers to the mode. Colour and mode writes wait in Timer2 and
 * Timer3 and are flushed before the device changes or the LEDs go to sleep. Every write selects
 * its channel under a Hold. S3TurnOff and ResumeS3TurnOn save each device's state to the settings
 * and give it back.
 */
#include "ui/pages/Talvcompactapanel.h"

#include <string>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "devices/usb/Compactaledctrl.h"
#include "platform/Audiometer.h"
#include "ui/pages/Ledpageparts.h"

namespace {

constexpr const char* kTag = "TTalvCompactaPanel";
// Some of the page's lines carry the class name with a blank after it.
constexpr const char* kTagBlank = "TTalvCompactaPanel ";

// Grid places of the mode items, in HidLedMode order: four to a row.
constexpr int kModeColumns = 4;
// Mode 5, for example, sits in column 1 of row 1: x = 0 + 1 * 104 = 104 and y = 36 + 1 * 48 = 84.
constexpr int kModeLeft = 0, kModeTop = 36, kColumnStep = 104, kRowStep = 48;

void Log(const char* tag, const std::string& message, uint16_t colour = LogColour::Green) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

// Takes m_Colour's blue, green, red byte order and prints red first.
std::string ColourMessage(const uint8_t bgr[3]) {
    return " RED: " + std::to_string(bgr[2]) + " GREEN: " + std::to_string(bgr[1]) + " BLUE: " + std::to_string(bgr[0]);
}

}  // namespace

TTalvCompactaPanel::TTalvCompactaPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      imgColorWheel(new kit::TThemedImage(this)),
      imgLine1(new kit::TThemedImage(this)),
      imgLine2(new kit::TThemedImage(this)),
      imgLine3(new kit::TThemedImage(this)),
      TCardListPanel(new kit::TSmoothPanel(this)),
      imgUsbHeaderText(new kit::TThemedImage(TCardListPanel)),
      TModePanel(new kit::TSmoothPanel(this)),
      imgLedModeText(new kit::TThemedImage(TModePanel)),
      imgModeItem(new kit::TThemedImage(TModePanel)),
      TLedModePanel(new kit::TSmoothPanel(this)),
      lblSpeed(new kit::TKitLabel("Speed", TLedModePanel)),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, TLedModePanel)) {
    Log(kTag, "Create");
    imgBackgroung->move(0, 0);
    imgColorWheel->setGeometry(638, 19, 260, 260);
    TCardListPanel->setGeometry(10, 10, 130, 590);
    imgUsbHeaderText->SetImage(ledpageparts::CaptionPicture("USB HEADER", 130, 28));
    // Items are made for the most devices the page can show, with the device number as the tag;
    // RefreshDevices later hides the ones past the controller's channel count.
    for (int i = 0; i < kDeviceItems; ++i) {
        auto* item = new kit::TThemedImage(TCardListPanel);
        item->setGeometry(10, 36 + i * 78, 110, 70);
        item->SetTag(i);
        item->SetHandCursor(true);
        item->setObjectName(QString("DeviceItem%1").arg(i));
        m_DeviceItems.push_back(item);
    }
    ledpageparts::NumberDeviceButtons(m_DeviceItems, "USB Header", m_Theme);
    imgLine1->SetImage(ledpageparts::LinePicture(2, 590));
    imgLine1->move(148, 10);
    TModePanel->setGeometry(160, 10, 450, 90);
    imgLedModeText->SetImage(ledpageparts::CaptionPicture("LED MODE", 200, 28));
    imgModeItem->setGeometry(0, 36, 200, 44);
    imgLine2->SetImage(ledpageparts::LinePicture(450, 2));
    imgLine2->move(160, 108);
    TLedModePanel->setGeometry(160, 116, 450, 300);
    // The fifteen mode items fill four rows of four columns, the last row holding three.
    for (int mode = 0; mode < kModeCount; ++mode) {
        auto* item = new kit::TThemedImage(TLedModePanel);
        item->setGeometry(kModeLeft + mode % kModeColumns * kColumnStep, kModeTop + mode / kModeColumns * kRowStep, 96,
                          40);
        item->SetHandCursor(true);
        item->setObjectName(QString("ModeItem%1").arg(mode));
        m_ModeItems.push_back(item);
    }
    imgModeItem->setObjectName("imgModeItem");
    trackSpeed->setObjectName("trackSpeed");
    // Row 4 is the first one below the mode items: 36 + 4 * 48 = 228.
    lblSpeed->setGeometry(2, kModeTop + 4 * kRowStep, 120, 20);
    trackSpeed->setGeometry(0, kModeTop + 4 * kRowStep + 24, 420, 24);
    trackSpeed->SetThumbLength(14);
    trackSpeed->SetTrackThickness(8);
    trackSpeed->SetRange(1, 255);
    trackSpeed->SetPosition(100);
    imgLine3->SetImage(ledpageparts::LinePicture(2, 590));
    imgLine3->move(626, 10);
    imgBackgroung->lower();
    // The colour read-back is tied to the colour write, so a colour the user picked is not
    // overwritten by a read from the device.
    Timer1.OnRead = [this](int) { Timer1Timer(); };
    // The pending writes take their device from Where and hand it to OnSend, so a write reaches
    // the device it was chosen for even after the selection moves on.
    Timer2.Where = [this] { return m_CurrentDevice; };
    Timer2.OnSend = [this](int device) { Timer2Timer(static_cast<uint8_t>(device)); };
    Timer3.Where = [this] { return m_CurrentDevice; };
    Timer3.OnSend = [this](int device) { Timer3Timer(static_cast<uint8_t>(device)); };
    Timer4.OnTimer = [this](kit::TOneShotTimer*) { Timer4Timer(); };
    trackSpeed->OnChange = [this](kit::TTrackBar*) { trackSpeedChange(); };
    // The controller is fetched before BuildUI; audio metering is opened last, and a failure there
    // leaves the rest of the page working.
    m_Controller = TTalvCompactaLedCtrl::GetInstance();
    BuildUI();
    AudioInitialize();
}

TTalvCompactaPanel::~TTalvCompactaPanel() {
    // Every timer stops first, so no handler runs while the page is being torn down.
    Timer1.Stop();
    Timer4.Stop();
    Timer2.Stop();
    Timer3.Stop();
    ReleaseUI();
    m_DeviceItems.clear();
    m_ModeItems.clear();
}

bool TTalvCompactaPanel::BuildUI() {
    imgBackgroung->SetPicture(m_Theme, "MainPanel", 0, "Normal");
    ledpageparts::SetSpeedBarPictures(trackSpeed, m_Theme);
    // The placeholder image only marks the wheel's place; the live TColorWheelPanelv2 is created
    // at that position.
    imgColorWheel->setVisible(false);
    m_ColorWheel = new TColorWheelPanelv2(this);
    m_ColorWheel->move(imgColorWheel->x(), imgColorWheel->y());
    // A colour still being dragged and a final colour take the same path into m_Colour and the
    // pending colour write.
    m_ColorWheel->OnColorChanging = [this](int32_t colour) { ColorWheelChanged(colour); };
    m_ColorWheel->OnColorChanged = [this](int32_t colour) { ColorWheelChanged(colour); };
    m_ColorWheel->show();
    for (size_t mode = 0; mode < m_ModeItems.size(); ++mode) {
        m_ModeItems[mode]->SetPicture(m_Theme, "ModeItem", static_cast<int>(mode), "Normal");
        m_ModeItems[mode]->SetTag(static_cast<int>(mode));
    }
    m_Built = true;
    return true;
}

void TTalvCompactaPanel::ReleaseUI() {
    delete m_ColorWheel;
    m_ColorWheel = nullptr;
}

bool TTalvCompactaPanel::ResizeUI() {
    resize(imgBackgroung->width(), imgBackgroung->height());
    // The wheel exists only between BuildUI and ReleaseUI, hence the null check.
    if (m_ColorWheel != nullptr) m_ColorWheel->ResizeUI();
    return true;
}

void TTalvCompactaPanel::AudioInitialize() {
    Log(kTagBlank, "AudioInitialize entry");
    m_Meter = nullptr;
    platform::AudioMeter* meter = platform::GetAudioMeter();
    // On failure m_Meter stays null, and Timer4Timer then sends no level.
    if (!meter->Open()) {
        Log(kTagBlank, "GetDefaultAudioEndpoint fail", LogColour::Red);
        return;
    }
    m_Meter = meter;
    Log(kTagBlank, "AudioInitialize end");
}

void TTalvCompactaPanel::RefreshDevices() {
    // The devices may have changed: writes still waiting belong to the old list.
    Timer2.Stop();
    Timer3.Stop();
    const int count = m_Controller->GetChannelCount();
    for (kit::TThemedImage* item : m_DeviceItems) {
        // The tag is the device number, so with a count of 3, items 0 to 2 show and items 3 to 6
        // are hidden and disabled; only the shown items get a click handler.
        const bool present = item->Tag() < count;
        item->setVisible(present);
        item->setEnabled(present);
        if (present) {
            item->SetPicture(m_Theme, "UsbHeader", 0, "Normal");
            item->OnClick = [this](kit::TThemedImage* sender) { imgUsbItemClick(sender); };
        }
    }
    // With no channels nothing is selected, and the mode items get no click handler.
    if (count <= 0) return;
    m_CurrentDevice = 0;
    m_Controller->SelectChannel(0);
    m_DeviceItems[0]->SetPicture(m_Theme, "UsbHeader", 0, "Selected");
    m_Controller->GetColor(0, m_Colour);
    // The wheel takes red, green, blue, while m_Colour holds them blue first.
    if (m_ColorWheel != nullptr) m_ColorWheel->SetColorWheelPanelColor(m_Colour[2], m_Colour[1], m_Colour[0], true);
    // m_Mode is set directly rather than through a click, so loading the device's mode arms no
    // mode write.
    m_Mode = m_Controller->GetMode(0);
    ShowModePicture(m_Mode);
    MarkModeItems();
    for (kit::TThemedImage* item : m_ModeItems)
        item->OnClick = [this](kit::TThemedImage* sender) { imgModeItemClick(sender); };
    SetUIProperty(m_Mode);
}

void TTalvCompactaPanel::ShowModePicture(uint8_t mode) {
    // A mode the page has no item for (a direct-colour mode another program set) shows no picture.
    if (mode < kModeCount)
        imgModeItem->SetPicture(m_Theme, "ModeItemSel", mode, "Selected");
    else
        imgModeItem->ClearPicture();
}

void TTalvCompactaPanel::MarkModeItems() {
    // Each item's tag equals its mode, so only the item for m_Mode is marked; a mode with no item
    // leaves every item unmarked.
    for (kit::TThemedImage* item : m_ModeItems)
        item->SetPicture(m_Theme, "ModeItem", item->Tag(), item->Tag() == m_Mode ? "Selected" : "Normal");
}

void TTalvCompactaPanel::FlushPendingWrites() {
    Timer3.Flush();
    Timer2.Flush();
}

void TTalvCompactaPanel::imgUsbItemClick(kit::TThemedImage* sender) {
    const auto device = static_cast<uint8_t>(sender->Tag());
    // Clicking the selected device, or a tag at or past the channel count, does nothing.
    if (device == m_CurrentDevice || device >= m_Controller->GetChannelCount()) return;
    // Flushed before m_CurrentDevice changes, so the old device still gets the colour or mode
    // chosen for it.
    FlushPendingWrites();
    Log("USB Item Changed", std::to_string(m_CurrentDevice) + "->" + std::to_string(device));
    m_CurrentDevice = device;
    m_Controller->SelectChannel(device);
    const uint8_t mode = m_Controller->GetMode(device);
    // For a listed mode this goes through imgModeItemClick, which arms a write of the device's own
    // mode back to it only when it differs from the mode shown so far.
    SelectMode(mode);
    ShowModePicture(mode);
    for (kit::TThemedImage* item : m_DeviceItems)
        if (item->isEnabled()) item->SetPicture(m_Theme, "UsbHeader", 0, item->Tag() == device ? "Selected" : "Normal");
}

void TTalvCompactaPanel::SelectMode(uint8_t mode) {
    if (mode < kModeCount) {
        imgModeItemClick(m_ModeItems[mode]);
    } else if (mode != m_Mode) {
        // No item to click: shown with no item marked, and never written back.
        Log("USB ModeChanged", std::to_string(m_Mode) + "->" + std::to_string(mode));
        m_Mode = mode;
        MarkModeItems();
    }
    // Runs even when the mode is unchanged, so the controls load the new device's colour and
    // speed.
    SetUIProperty(mode);
}

void TTalvCompactaPanel::imgModeItemClick(kit::TThemedImage* sender) {
    const auto mode = static_cast<uint8_t>(sender->Tag());
    // Clicking the marked mode again neither logs nor writes.
    if (mode == m_Mode) return;
    Log("USB ModeChanged", std::to_string(m_Mode) + "->" + std::to_string(mode));
    m_Mode = mode;
    Log("USB Select Mode", " Mode: " + std::to_string(mode));
    MarkModeItems();
    // The mode reaches the device only when Timer3 fires or is flushed.
    Timer3.Arm();
    SetUIProperty(mode);
}

void TTalvCompactaPanel::SetUIProperty(uint8_t mode) {
    Log(kTag, "SetUIProperty entry");
    // m_Updating keeps trackSpeedChange from writing while the range is reset.
    m_Updating = true;
    trackSpeed->SetRange(0, 255);
    // The music timer is stopped for every mode and restarted below only for music.
    Timer4.Stop();
    // A mode above 14 leaves the controls as they are; its colour and speed are still read.
    const ModeRow* row = mode < kModeCount ? &kModes[mode] : nullptr;
    if (row != nullptr && m_ColorWheel != nullptr) {
        // BarsOnly goes through SetColorWheelEnabled, while the other modes only switch the wheel
        // on or off.
        if (row->wheel == Wheel::BarsOnly)
            m_ColorWheel->SetColorWheelEnabled(false, true);
        else
            m_ColorWheel->SetEnabled(row->wheel == Wheel::On);
    }
    if (row != nullptr) {
        lblSpeed->setVisible(row->speed);
        trackSpeed->setVisible(row->speed);
    }
    if (mode == kMusic) Timer4.Start();
    // Unknown modes and modes that show a colour start one colour read-back.
    if (row == nullptr || row->readColour) Timer1.Start();
    m_Updating = false;
    // Modes without speed stop here and read no speed; unknown modes go on to read it.
    if (row != nullptr && !row->speed) {
        Log(kTag, "SetUIProperty end");
        return;
    }
    // The bar runs reversed: with the range 0 to 255, a device speed of 55 puts the thumb at 255 +
    // 0 - 55 = 200.
    const uint8_t speed = m_Controller->GetSpeed(m_CurrentDevice);
    Log("Read Speed", std::to_string(speed));
    Log("Max Speed", std::to_string(trackSpeed->Max()));
    Log("Min Speed", std::to_string(trackSpeed->Min()));
    // When the thumb moves, its change event sends the device's speed back.
    trackSpeed->SetPosition(trackSpeed->Max() + trackSpeed->Min() - speed);
    Log(kTag, "SetUIProperty end");
}

void TTalvCompactaPanel::trackSpeedChange() {
    if (m_Updating) return;
    Log(kTag, "trackSpeedChange entry");
    // The same reversal back: a thumb at 200 on 0 to 255 gives a speed of 55.
    m_Speed = trackSpeed->Max() + trackSpeed->Min() - trackSpeed->Position();
    // An unknown mode counts as having a speed.
    const bool hasSpeed = m_Mode >= kModeCount || kModes[m_Mode].speed;
    if (hasSpeed) {
        Log("USB Write Speed", std::to_string(m_Speed));
        auto hold = m_Controller->Hold();
        m_Controller->SelectChannel(m_CurrentDevice);
        if (!m_Controller->SetSpeed(m_CurrentDevice, static_cast<uint8_t>(m_Speed & 0xFF))) Log(kTagBlank, "Speed not taken", LogColour::Red);
    }
    // The 200 ms pause comes after every change that gets past m_Updating, whether or not a speed
    // was sent.
    kit::UiSleep(200);
}

void TTalvCompactaPanel::ColorWheelChanged(int32_t colour) {
    // The 0x00RRGGBB colour is split blue first, so 0x102030 gives m_Colour {0x30, 0x20, 0x10}.
    m_Colour[0] = static_cast<uint8_t>(colour);
    m_Colour[1] = static_cast<uint8_t>(colour >> 8);
    m_Colour[2] = static_cast<uint8_t>(colour >> 16);
    Timer2.Arm();
}

void TTalvCompactaPanel::Timer1Timer() {
    m_Controller->GetColor(m_CurrentDevice, m_Colour);
    Log("USB Header Get Color", ColourMessage(m_Colour));
    if (m_ColorWheel != nullptr) m_ColorWheel->SetColorWheelPanelColor(m_Colour[2], m_Colour[1], m_Colour[0], true);
}

void TTalvCompactaPanel::Timer2Timer(uint8_t device) {
    Log("USB Header Change Color", ColourMessage(m_Colour));
    auto hold = m_Controller->Hold();
    m_Controller->SelectChannel(device);
    // Sends the latest m_Colour, not the colour at the time the write was armed.
    if (!m_Controller->SetColor(device, Colour())) Log(kTagBlank, "Colour not taken", LogColour::Red);
}

// The Hold is scoped so it is released before the mode picture is redrawn.
void TTalvCompactaPanel::Timer3Timer(uint8_t device) {
    {
        auto hold = m_Controller->Hold();
        m_Controller->SelectChannel(device);
        if (!m_Controller->SetMode(device, m_Mode)) Log(kTagBlank, "Mode not taken", LogColour::Red);
    }
    ShowModePicture(m_Mode);
}

void TTalvCompactaPanel::Timer4Timer() {
    // Stopped and started again around each send, so levels follow one another 200 ms apart until
    // SetUIProperty stops the timer.
    Timer4.Stop();
    if (m_Meter != nullptr) {
        const auto level = static_cast<uint8_t>(platform::MusicLevel(*m_Meter));
        auto hold = m_Controller->Hold();
        m_Controller->SelectChannel(m_CurrentDevice);
        // A level not taken is followed by the next one within 50 ms.
        if (!m_Controller->SetMusicLevel(m_CurrentDevice, level)) Log(kTagBlank, "Music level not taken", LogColour::Red);
    }
    Timer4.Start();
}

void TTalvCompactaPanel::S3TurnOff() {
    Log(kTagBlank, "S3TurnOff entry");
    // What the user chose last is what sleeps, and nothing wakes the LEDs after.
    FlushPendingWrites();
    auto hold = m_Controller->Hold();
    const int count = m_Controller->GetChannelCount();
    for (int i = 0; i < count; ++i) {
        const auto device = static_cast<uint8_t>(i);
        m_Controller->SelectChannel(device);
        // A controller never read has nothing to keep: saving its zeros would bring it back dark.
        if (!m_Controller->Known(device)) continue;
        const uint8_t mode = m_Controller->GetMode(device);
        uint8_t bgr[3] = {0, 0, 0};
        m_Controller->GetColor(device, bgr);
        // The colour is stored as 0x00RRGGBB built from the blue-first bytes.
        m_Config->AddUsbHeaderChannel(device, mode, bgr[2] << 16 | bgr[1] << 8 | bgr[0]);
        // Mode 0 is off; a failure is logged, and the state is already saved.
        if (!m_Controller->SetMode(device, 0)) Log(kTagBlank, "Off not taken, DevNum : " + std::to_string(i), LogColour::Red);
    }
    // The selection returns to the device the page shows.
    m_Controller->SelectChannel(m_CurrentDevice);
}

void TTalvCompactaPanel::ResumeS3TurnOn() {
    Log(kTagBlank, "ResumeS3TurnOn entry");
    bool restored = true;
    auto hold = m_Controller->Hold();
    const int count = m_Controller->GetChannelCount();
    for (int i = 0; i < count; ++i) {
        const auto device = static_cast<uint8_t>(i);
        m_Controller->SelectChannel(device);
        const _USBHEADER_CHANNEL saved = m_Config->GetUsbHeaderChannel(device);
        // Skipped devices do not count against the result.
        if (!saved.Saved) {
            // Nothing of this device was ever kept: it stays as it is.
            Log(kTagBlank, "no saved state, DevNum : " + std::to_string(i), LogColour::Yellow);
            continue;
        }
        // The colour is sent only after its mode is taken; a colour that is not taken also clears
        // the result, though without a log line.
        if (m_Controller->SetMode(device, saved.LastMode)) {
            if (!m_Controller->SetColor(device, saved.Red << 16 | saved.Green << 8 | saved.Blue)) restored = false;
        } else {
            Log(kTagBlank, "usbSetMode false, DevNum : " + std::to_string(i), LogColour::Red);
            restored = false;
        }
    }
    m_Controller->SelectChannel(m_CurrentDevice);
    // The result covers only the devices that had a saved state.
    m_Restored = restored;
}
