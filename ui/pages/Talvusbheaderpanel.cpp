/*
 * Drives the USB-header LED page: up to seven channel buttons, fifteen mode pictures, a speed
 * slider, the colour wheel, and the red/green swap and LED count of the selected channel.
 * RefreshChannels must run before any channel or mode picture reacts, because it binds their
 * clicks and reads channel 0. Mode choices and wheel colours are written late through Timer3 and
 * Timer2, each bound to the channel current when it was armed, while Timer1 reads the colour back.
 * The flags m_Updating and m_ShowingCount keep values the page shows itself from being written
 * back.
 */
#include "ui/pages/Talvusbheaderpanel.h"

#include <algorithm>
#include <string>

#include "core/Debugconsole.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Ledpageparts.h"

namespace {

// The tag under which the page logs to the debug console.
constexpr const char* kTag = "TTalvUsbHeaderPanel";

constexpr int kButtonLeft = 42;
// The buttons are 66 px apart: 52 + 6 * 66 = 448 for the seventh.
constexpr int kButtonTops[TTalvUsbHeaderPanel::kChannelButtons] = {52, 118, 184, 250, 316, 382, 448};

// Where each mode picture sits, by LedMode minus 16: on the mode-list panel
// in rows of four, or on the page below the background's design height.
struct ModePlace {
    bool onPage;
    int left;
    int top;
};
// Columns are 108 px apart, so column 3 starts at x 334.
constexpr int ListLeft(int column) { return 10 + column * 108; }
// Rows are 52 px apart, so row 2 starts at y 114.
constexpr int ListTop(int row) { return 10 + row * 52; }
constexpr ModePlace kModePlaces[TTalvUsbHeaderPanel::kModeCount] = {
    {false, ListLeft(0), ListTop(0)},  // Off
    {false, ListLeft(1), ListTop(0)},  // Static
    {false, ListLeft(2), ListTop(0)},  // Breathing
    {false, ListLeft(3), ListTop(0)},  // Strobe
    {false, ListLeft(0), ListTop(1)},  // Cycling
    {false, ListLeft(1), ListTop(1)},  // Random
    {true, 395, 595},                  // Music
    {false, ListLeft(2), ListTop(1)},  // Wave
    {false, ListLeft(3), ListTop(1)},  // Spring
    {true, 84, 541},                   // Stack
    {true, 188, 541},                  // Cram
    {true, 291, 541},                  // Scan
    {true, 395, 541},                  // Neon
    {false, ListLeft(0), ListTop(2)},  // Water
    {false, ListLeft(1), ListTop(2)},  // Rainbow
};

// What a mode uses, by LedMode minus 16.
enum class Wheel { Disabled, Enabled, BarsOnly };
// wheel sets what the colour wheel allows, speed shows or hides the slider, and reloadColor has
// Timer1 read the colour back after the mode is set.
struct ModeControls {
    Wheel wheel;
    bool speed;
    bool reloadColor;
};
constexpr ModeControls kModeControls[TTalvUsbHeaderPanel::kModeCount] = {
    {Wheel::Disabled, false, false},  // Off
    {Wheel::Enabled, false, true},    // Static
    {Wheel::Enabled, true, true},     // Breathing
    {Wheel::Enabled, true, true},     // Strobe
    {Wheel::BarsOnly, true, true},    // Cycling
    {Wheel::Disabled, true, false},   // Random
    {Wheel::Enabled, false, true},    // Music
    {Wheel::Disabled, true, false},   // Wave
    {Wheel::Enabled, true, true},     // Spring
    {Wheel::Enabled, true, true},     // Stack
    {Wheel::Enabled, true, true},     // Cram
    {Wheel::Enabled, true, true},     // Scan
    {Wheel::Enabled, true, true},     // Neon
    {Wheel::Disabled, true, false},   // Water
    {Wheel::Disabled, true, false},   // Rainbow
};

// Both ends are included. Only modes in this range are written to the controller.
bool InList(uint8_t mode) { return mode >= TTalvUsbHeaderPanel::kFirstMode && mode <= TTalvUsbHeaderPanel::kLastMode; }

void Log(const std::string& tag, const std::string& message, uint16_t colour = LogColour::Green) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

}  // namespace

// A mode outside the range gets the nearest picture: a mode below kFirstMode maps to 0, and one
// above kLastMode maps to the last index.
int TTalvUsbHeaderPanel::ShownIndex(uint8_t mode) {
    return std::clamp<int>(mode, kFirstMode, kLastMode) - kFirstMode;
}

// The buttons get no click handler here, so nothing reacts until RefreshChannels. Timer2 and
// Timer3 ask Where for m_Channel when armed, which keeps each write bound to the channel it was
// made on.
TTalvUsbHeaderPanel::TTalvUsbHeaderPanel(QWidget* owner)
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
      TModeListPanel(new kit::TSmoothPanel(this)),
      lblSpeed(new kit::TKitLabel("Speed", TModeListPanel)),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, TModeListPanel)),
      TParaCtrlPanel(new kit::TSmoothPanel(this)),
      lblAddressableRGSwap(new kit::TKitLabel("Addressable RGSwap", TParaCtrlPanel)),
      imgSwapOnOff(new kit::TThemedImage(TParaCtrlPanel)),
      lblAddressableNum(new kit::TKitLabel("Addressable LED Number", TParaCtrlPanel)),
      editADSBLedNum(new kit::TKitSpinEdit(TParaCtrlPanel)),
      m_Driver(nullptr) {
    Log(kTag, "Create");
    m_Driver = TTalvUSBHeaderLedCtrl::GetInstance();
    // This fixed size holds until ResizeUI takes the background's. The on-page mode pictures at y
    // 541 and 595 lie below the mode-list panel, which ends at 152 + 366 = 518.
    resize(992, 648);
    imgBackgroung->move(0, 0);
    imgColorWheel->setGeometry(638, 19, 260, 260);
    imgLine1->setGeometry(157, 12, 2, 506);
    imgLine1->SetImage(ledpageparts::LinePicture(2, 506));
    imgLine2->setGeometry(161, 147, 455, 2);
    imgLine2->SetImage(ledpageparts::LinePicture(455, 2));
    imgLine3->setGeometry(625, 12, 2, 506);
    imgLine3->SetImage(ledpageparts::LinePicture(2, 506));
    TCardListPanel->setGeometry(0, 0, 155, 516);
    imgUsbHeaderText->setGeometry(20, 14, 130, 26);
    imgUsbHeaderText->SetImage(ledpageparts::CaptionPicture("USB HEADER", 130, 26));
    TModePanel->setGeometry(161, 3, 445, 141);
    imgLedModeText->setGeometry(10, 11, 150, 26);
    imgLedModeText->SetImage(ledpageparts::CaptionPicture("LED MODE", 150, 26));
    imgModeItem->move(10, 56);
    TModeListPanel->setGeometry(161, 152, 455, 366);
    lblSpeed->setGeometry(10, 190, 56, 24);
    trackSpeed->setGeometry(70, 188, 360, 28);
    trackSpeed->SetThumbLength(14);
    // SetUIProperty narrows the range to kSpeedMin and kSpeedMax later.
    trackSpeed->SetRange(1, 255);
    trackSpeed->SetPosition(100);
    TParaCtrlPanel->setGeometry(638, 446, 259, 77);
    lblAddressableRGSwap->setGeometry(0, 6, 190, 26);
    imgSwapOnOff->move(196, 6);
    imgSwapOnOff->SetHandCursor(true);
    lblAddressableNum->setGeometry(0, 44, 190, 26);
    editADSBLedNum->setGeometry(196, 44, 60, 26);
    editADSBLedNum->setRange(1, 100);
    editADSBLedNum->setSingleStep(1);
    // OnChange is bound only at 755, so this starting 80 is never written.
    editADSBLedNum->setValue(80);

    for (int i = 0; i < kChannelButtons; ++i) {
        auto* item = new kit::TThemedImage(TCardListPanel);
        item->move(kButtonLeft, kButtonTops[i]);
        item->SetTag(i);
        item->SetHandCursor(true);
        item->setObjectName(QString("ChannelItem%1").arg(i));
        m_ChannelItems[static_cast<size_t>(i)] = item;
    }
    ledpageparts::NumberDeviceButtons(m_ChannelItems, "USB Header", m_Theme);
    for (int i = 0; i < kModeCount; ++i) {
        const ModePlace& place = kModePlaces[i];
        // Entries with onPage set are children of the page itself, so their positions are page
        // coordinates.
        auto* item = new kit::TThemedImage(place.onPage ? static_cast<QWidget*>(this) : TModeListPanel);
        item->move(place.left, place.top);
        item->SetHandCursor(true);
        item->setObjectName(QString("ModeItem%1").arg(kFirstMode + i));
        m_ModeItems[static_cast<size_t>(i)] = item;
    }
    imgModeItem->setObjectName("imgModeItem");
    trackSpeed->setObjectName("trackSpeed");
    imgSwapOnOff->setObjectName("imgSwapOnOff");
    editADSBLedNum->setObjectName("editADSBLedNum");
    imgBackgroung->lower();

    trackSpeed->OnChange = [this](kit::TTrackBar*) { trackSpeedChange(); };
    editADSBLedNum->OnChange = [this](kit::TKitSpinEdit*, int) { editADSBLedNumChange(); };
    imgSwapOnOff->OnClick = [this](kit::TThemedImage*) { imgSwapOnOffClick(); };
    Timer1.OnRead = [this](int) { Timer1Timer(); };
    Timer2.Where = [this] { return m_Channel; };
    Timer2.OnSend = [this](int channel) { Timer2Timer(channel); };
    Timer3.Where = [this] { return m_Channel; };
    Timer3.OnSend = [this](int channel) { Timer3Timer(channel); };
    BuildUI();
}

TTalvUsbHeaderPanel::~TTalvUsbHeaderPanel() {
    Timer1.Stop();
    Timer2.Stop();
    Timer3.Stop();
    ReleaseUI();
}

// Each mode picture's tag is its mode value, kFirstMode + i, which ModeItemClick reads directly.
bool TTalvUsbHeaderPanel::BuildUI() {
    imgBackgroung->SetPicture(m_Theme, "MainPanel", 0, "Normal");
    imgColorWheel->hide();
    m_ColorWheel = new TColorWheelPanelv2(this);
    m_ColorWheel->move(imgColorWheel->x(), imgColorWheel->y());
    m_ColorWheel->OnColorChanging = [this](int32_t colour) { WheelColorChanging(colour); };
    m_ColorWheel->OnColorChanged = [this](int32_t colour) { WheelColorChanged(colour); };
    // The wheel's frame reaches down over the strip controls, which stay on top.
    TParaCtrlPanel->raise();
    ledpageparts::SetSpeedBarPictures(trackSpeed, m_Theme);
    for (int i = 0; i < kModeCount; ++i) {
        kit::TThemedImage* item = m_ModeItems[static_cast<size_t>(i)];
        item->SetPicture(m_Theme, "ModeItem", i, "Normal");
        item->SetTag(kFirstMode + i);
    }
    m_Built = true;
    return true;
}

void TTalvUsbHeaderPanel::ReleaseUI() {
    delete m_ColorWheel;
    m_ColorWheel = nullptr;
}

// The wheel is checked for null because ReleaseUI clears it.
bool TTalvUsbHeaderPanel::ResizeUI() {
    resize(imgBackgroung->size());
    if (m_ColorWheel != nullptr) m_ColorWheel->ResizeUI();
    return true;
}

// Pending writes are dropped here, not flushed. Channel indexes of the old list may no longer mean
// the same controllers. At most seven buttons are used: a count of 9 shows seven, while 0 hides
// all and stops early.
void TTalvUsbHeaderPanel::RefreshChannels() {
    // The controllers may have changed: writes still waiting belong to the old list.
    Timer2.Stop();
    Timer3.Stop();
    const int count = std::min(m_Driver->GetChannelCount(), kChannelButtons);
    for (int i = 0; i < kChannelButtons; ++i) {
        kit::TThemedImage* item = m_ChannelItems[static_cast<size_t>(i)];
        const bool shown = i < count;
        item->setVisible(shown);
        item->setEnabled(shown);
        if (!shown) {
            // A hidden button loses its handler, so it cannot be clicked once it is shown again.
            item->OnClick.Clear();
            continue;
        }
        item->SetPicture(m_Theme, "UsbHeader", 0, "Normal");
        item->OnClick = [this](kit::TThemedImage* sender) { ChannelItemClick(sender); };
    }
    m_Channel = 0;
    // Without a controller there is nothing to show.
    if (count == 0) return;
    m_Driver->SelectChannel(0);
    m_ChannelItems[0]->SetPicture(m_Theme, "UsbHeader", 0, "Selected");

    // The colour is copied into m_Color. Element 2 is passed to the wheel as red, as everywhere on
    // this page.
    const auto colour = m_Driver->GetColor(0);
    std::copy(colour.begin(), colour.end(), m_Color);
    m_ColorWheel->SetColorWheelPanelColor(m_Color[2], m_Color[1], m_Color[0], true);

    m_Mode = m_Driver->GetMode(0);
    ShowCurrentMode();
    ShowModeSelected(ShownIndex(m_Mode));
    // The mode pictures become clickable only once a channel exists to take their writes.
    for (kit::TThemedImage* item : m_ModeItems)
        item->OnClick = [this](kit::TThemedImage* sender) { ModeItemClick(sender); };
    SetUIProperty(m_Mode);
    ShowChannelSettings();
}

void TTalvUsbHeaderPanel::ShowModeSelected(int index) {
    for (int i = 0; i < kModeCount; ++i)
        m_ModeItems[static_cast<size_t>(i)]->SetPicture(m_Theme, "ModeItem", i, i == index ? "Selected" : "Normal");
}

void TTalvUsbHeaderPanel::ShowCurrentMode() {
    imgModeItem->SetPicture(m_Theme, "ModeItemSel", ShownIndex(m_Mode), "Selected");
}

// The flag stops editADSBLedNumChange from writing back the count just read.
void TTalvUsbHeaderPanel::ShowChannelSettings() {
    const auto channel = static_cast<uint8_t>(m_Channel);
    m_ShowingCount = true;
    editADSBLedNum->setValue(m_Driver->GetLedNum(channel));
    m_ShowingCount = false;
    imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, m_Driver->GetRGSwap(channel) != 0 ? "Selected" : "Normal");
}

void TTalvUsbHeaderPanel::ShowSpeedControls(bool shown) {
    lblSpeed->setVisible(shown);
    trackSpeed->setVisible(shown);
}

// m_Updating makes trackSpeedChange ignore the events SetRange may raise. A mode outside the list
// leaves the wheel, the slider and the colour as they were.
void TTalvUsbHeaderPanel::SetUIProperty(uint8_t mode) {
    Log(kTag, "SetUIProperty entry");
    m_Updating = true;
    trackSpeed->SetRange(kSpeedMin, kSpeedMax);
    const bool known = InList(mode);
    const ModeControls* controls = known ? &kModeControls[mode - kFirstMode] : nullptr;
    if (controls != nullptr) {
        switch (controls->wheel) {
            case Wheel::Disabled: m_ColorWheel->SetEnabled(false); break;
            case Wheel::Enabled: m_ColorWheel->SetEnabled(true); break;
            case Wheel::BarsOnly: m_ColorWheel->SetColorWheelEnabled(false, true); break;
        }
        ShowSpeedControls(controls->speed);
        if (controls->reloadColor) Timer1.Start();
    }
    m_Updating = false;
    // A mode the controller should not have reported has no speed to read.
    if (controls != nullptr && controls->speed) {
        const uint8_t speed = m_Driver->GetSpeed(static_cast<uint8_t>(m_Channel));
        Log("Read Speed", std::to_string(speed));
        Log("Max Speed", std::to_string(kSpeedMax));
        Log("Min Speed", std::to_string(kSpeedMin));
        // With the updating flag clear, a moved slider writes the speed read.
        trackSpeed->SetPosition(kSpeedMax + kSpeedMin - speed);
    }
    Log(kTag, "SetUIProperty end");
}

// Flushing before m_Channel changes sends pending writes to the old channel. If the new channel's
// mode is in the list and differs from m_Mode, SelectMode arms a write of that same mode to the
// new channel.
void TTalvUsbHeaderPanel::ChannelItemClick(kit::TThemedImage* item) {
    const int channel = item->Tag();
    if (channel == m_Channel) return;
    FlushPendingWrites();
    Log("USB Item Changed", ledpageparts::ChangeText(m_Channel, channel));
    m_Channel = channel;
    m_Driver->SelectChannel(static_cast<uint8_t>(channel));
    SelectMode(m_Driver->GetMode(static_cast<uint8_t>(channel)));
    for (kit::TThemedImage* button : m_ChannelItems)
        if (button->isEnabled())
            button->SetPicture(m_Theme, "UsbHeader", 0, button->Tag() == channel ? "Selected" : "Normal");
    ShowChannelSettings();
}

// A listed mode goes through ModeItemClick, so it is shown and written, and SetUIProperty runs
// once there and again below. An unlisted mode is only shown, on its nearest picture, and never
// written.
void TTalvUsbHeaderPanel::SelectMode(uint8_t mode) {
    if (InList(mode)) {
        ModeItemClick(m_ModeItems[static_cast<size_t>(mode - kFirstMode)]);
    } else if (mode != m_Mode) {
        // The channel keeps the mode it reported; the nearest picture shows it.
        Log("USB ModeChanged", ledpageparts::ChangeText(m_Mode, mode));
        m_Mode = mode;
        ShowModeSelected(ShownIndex(mode));
        ShowCurrentMode();
    }
    SetUIProperty(mode);
}

// The mode box picture changes only when Timer3 writes the mode.
void TTalvUsbHeaderPanel::ModeItemClick(kit::TThemedImage* item) {
    const auto mode = static_cast<uint8_t>(item->Tag());
    if (mode == m_Mode) return;
    Log("USB ModeChanged", ledpageparts::ChangeText(m_Mode, mode));
    m_Mode = mode;
    Log("USB Select Mode", " Mode: " + std::to_string(mode));
    ShowModeSelected(ShownIndex(mode));
    Timer3.Arm();
    SetUIProperty(mode);
}

// The mode goes out before the colour.
void TTalvUsbHeaderPanel::FlushPendingWrites() {
    Timer3.Flush();
    Timer2.Flush();
}

// The mode box follows m_Mode even when the controller rejects the write.
void TTalvUsbHeaderPanel::Timer3Timer(int channel) {
    if (!InList(m_Mode)) return;
    if (!m_Driver->SetMode(static_cast<uint8_t>(channel), m_Mode)) Log(kTag, "Mode not taken", LogColour::Red);
    ShowCurrentMode();
}

// The low byte goes to m_Color[0], which is passed as blue. Each call re-arms Timer2, so a drag
// sends only its last colour.
void TTalvUsbHeaderPanel::KeepColor(int32_t colour) {
    m_Color[0] = static_cast<uint8_t>(colour);
    m_Color[1] = static_cast<uint8_t>(colour >> 8);
    m_Color[2] = static_cast<uint8_t>(colour >> 16);
    Timer2.Arm();
}

void TTalvUsbHeaderPanel::WheelColorChanging(int32_t colour) { KeepColor(colour); }

void TTalvUsbHeaderPanel::WheelColorChanged(int32_t colour) { KeepColor(colour); }

// The colour is packed back as m_Color[2] << 16 | m_Color[1] << 8 | m_Color[0]. For example,
// {0x33, 0x22, 0x11} becomes 0x112233.
void TTalvUsbHeaderPanel::Timer2Timer(int channel) {
    Log("USB Header Change Color", ledpageparts::ColorText(m_Color[2], m_Color[1], m_Color[0]));
    if (!m_Driver->SetColor(static_cast<uint8_t>(channel), m_Color[2] << 16 | m_Color[1] << 8 | m_Color[0])) Log(kTag, "Colour not taken", LogColour::Red);
}

// The colour is read for the channel selected when the timer fires.
void TTalvUsbHeaderPanel::Timer1Timer() {
    const auto colour = m_Driver->GetColor(static_cast<uint8_t>(m_Channel));
    std::copy(colour.begin(), colour.end(), m_Color);
    Log("USB Header Get Color", ledpageparts::ColorText(m_Color[2], m_Color[1], m_Color[0]));
    m_ColorWheel->SetColorWheelPanelColor(m_Color[2], m_Color[1], m_Color[0], true);
}

// The written speed is max + min - position, so the leftmost thumb means the highest speed. Modes
// without speed, and modes outside the list, write nothing.
void TTalvUsbHeaderPanel::trackSpeedChange() {
    if (m_Updating) return;
    Log(kTag, "trackSpeedChange entry");
    m_Speed = trackSpeed->Max() + trackSpeed->Min() - trackSpeed->Position();
    const bool hasSpeed = InList(m_Mode) && kModeControls[m_Mode - kFirstMode].speed;
    if (hasSpeed) {
        Log("USB Write Speed", std::to_string(m_Speed));
        if (!m_Driver->SetSpeed(static_cast<uint8_t>(m_Channel), static_cast<uint8_t>(m_Speed))) Log(kTag, "Speed not taken", LogColour::Red);
    }
    // Paces the writes while the slider is dragged.
    kit::UiSleep(200);
}

// Programmatic values are skipped. The 1 to 100 range fits the uint8_t that is sent.
void TTalvUsbHeaderPanel::editADSBLedNumChange() {
    if (m_ShowingCount) return;
    if (!m_Driver->SetLedNum(static_cast<uint8_t>(m_Channel), static_cast<uint8_t>(editADSBLedNum->value()))) Log(kTag, "LED count not taken", LogColour::Red);
}

// The swap is read from the controller and inverted, and the picture changes only if the write is
// taken.
void TTalvUsbHeaderPanel::imgSwapOnOffClick() {
    const auto channel = static_cast<uint8_t>(m_Channel);
    const uint8_t swap = m_Driver->GetRGSwap(channel) != 0 ? 0 : 1;
    if (!m_Driver->SetRGSwap(channel, swap)) return;  // not taken: the switch stays as it is
    Log("imgSwapOnOffClick", "Swap->" + std::to_string(swap), LogColour::Yellow);
    imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, swap != 0 ? "Selected" : "Normal");
}
