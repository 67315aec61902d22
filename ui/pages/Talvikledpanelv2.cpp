/*
 * Builds the motherboard LED page: the channel items, the mode box that opens the mode list, the
 * colour wheel, the red/green swap and LED-count controls of the headers, and the component-sync
 * buttons. The constructor lays everything out, BuildUI creates the wheel and the mode list, and
 * InitUIProperty then reads the controller, so that order is fixed. A channel click flushes
 * pending writes, switches the controller's channel or sync flag, and has Timer1 read mode and
 * colour back. Wheel colours are kept in color_ as blue, green, red and go either to the running
 * sync or, through Timer3, to the channel they were chosen on.
 */
#include "ui/pages/Talvikledpanelv2.h"

#include <QFont>
#include <QPainter>

#include "core/Debugconsole.h"
#include "core/Smbiosbase.h"
#include "devices/sync/Comphub.h"
#include "devices/usb/Usbledctrl.h"
#include "ui/pages/Formart.h"
#include "ui/pages/Titlepanel.h"

namespace {

// Every message of the page goes to the shared debug console with the given colour.
void Log(const char* tag, const std::string& message, uint16_t colour) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

// The array is in blue, green, red order, so {10, 20, 30} gives " RED: 30 GREEN: 20 BLUE: 10".
std::string ColorText(const uint8_t bgr[3]) {
    return " RED: " + std::to_string(bgr[2]) + " GREEN: " + std::to_string(bgr[1]) + " BLUE: " + std::to_string(bgr[0]);
}

// Modes whose colour the page does not read back when they are shown.
constexpr uint8_t kColourlessModes[] = {0, 5, 6, 7, 14};
// RefreshColor returns early for these modes, so neither the wheel nor Timer2 is touched.
bool IsColourless(uint8_t mode) {
    for (uint8_t m : kColourlessModes)
        if (m == mode) return true;
    return false;
}

// Headings and separators are pictures of the page's own form.
QImage Heading(const char* text, int width) {
    // The heading is 20 px tall with a transparent background and takes the width of the panel it
    // titles. The bold 12 px text is drawn left-aligned and vertically centred.
    QImage image(width, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xDD, 0xE1, 0xE6));
    p.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}
// A solid separator of the given size. It is used here as 1 px wide or 1 px high lines.
QImage Line(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(0x3C, 0x43, 0x4E));
    return image;
}

// A widget rectangle: x and y on the page, then width and height.
struct Place {
    int x, y, w, h;
};
constexpr Place kSyncPanel{10, 20, 136, 430};
// Buttons of channels without a driver lie outside the page's visible area.
constexpr bool kSyncButtonShown[TCompSync::kButtons] = {true, false, false, false, true, true, true, true, true};
constexpr Place kChannelPanel{150, 20, 130, 430};
constexpr Place kModePanel{300, 20, 260, 70};
constexpr Place kWheel{300, 100, 260, 260};
// The header controls stand in the right column level with the mode box,
// above where the mode list opens (it reaches past the middle column), so
// the list never covers their captions.
constexpr Place kParaPanel{610, 20, 300, 78};
// Each channel item is 34 px high, so a 42 px step leaves an 8 px gap. Item 8 starts at 30 + 8 *
// 42 = 366 and ends at 400, inside the 430 px panel.
constexpr int kChannelItemTop = 30, kChannelItemStep = 42;
// The x of the right vertical separator, which is also where imgLine2 ends.
constexpr int kLine3Left = 595;

}  // namespace

// Every widget is parented to the page or to one of its panels. The sync buttons are created
// before sync_, because TCompSync is handed the filled compSyncItems array.
TTalvikLedPanelv2::TTalvikLedPanelv2(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      TLedColorPanel(new kit::TSmoothPanel(this)),
      imgLedChannelText(new kit::TThemedImage(TLedColorPanel)),
      TModePanel(new kit::TSmoothPanel(this)),
      imgLedModeText(new kit::TThemedImage(TModePanel)),
      imgModeItem(new kit::TThemedImage(TModePanel)),
      imgColorWheel(new kit::TThemedImage(this)),
      imgLine1(new kit::TThemedImage(this)),
      imgLine2(new kit::TThemedImage(this)),
      imgLine3(new kit::TThemedImage(this)),
      TCompSyncPanel(new kit::TSmoothPanel(this)),
      imgCompSyncText(new kit::TThemedImage(TCompSyncPanel)),
      TParaCtrlPanel(new kit::TSmoothPanel(this)),
      lblAddressableRGSwap(new kit::TKitLabel("Addressable RGSwap", TParaCtrlPanel)),
      imgSwapOnOff(new kit::TThemedImage(TParaCtrlPanel)),
      lblAddressableNum(new kit::TKitLabel("Addressable LED Number", TParaCtrlPanel)),
      editADSBLedNum(new kit::TKitSpinEdit(TParaCtrlPanel)),
      Timer1(200),
      Timer2(200),
      Timer3(200),
      ctrl_(TTalvUSBLedCtrl::GetInstance()),
      hub_(TCOMPLedCtrl::GetInstance()) {
    TCompSyncPanel->setGeometry(kSyncPanel.x, kSyncPanel.y, kSyncPanel.w, kSyncPanel.h);
    imgCompSyncText->SetImage(Heading("COMPONENT SYNC", kSyncPanel.w));
    imgCompSyncText->move(0, 0);
    // Counts only the shown buttons, so hidden ones leave no gap in the column.
    int shown = 0;
    for (size_t c = 0; c < TCompSync::kButtons; ++c) {
        auto* button = new kit::TThemedImage(TCompSyncPanel);
        button->SetHandCursor(true);
        if (kSyncButtonShown[c])
            button->move(10, kChannelItemTop + shown++ * kChannelItemStep);
        else
            button->move(-200, 0);
        compSyncItems[c] = button;
    }
    TLedColorPanel->setGeometry(kChannelPanel.x, kChannelPanel.y, kChannelPanel.w, kChannelPanel.h);
    imgLedChannelText->SetImage(Heading("LED CHANNEL", kChannelPanel.w));
    imgLedChannelText->move(0, 0);
    // Item i gets the picture index i and, in BuildUI, the tag i. The tag is how ChannelItemClick
    // knows which channel was clicked.
    for (int i = 0; i < kChannelItems; ++i) {
        auto* item = new kit::TThemedImage(TLedColorPanel);
        item->setGeometry(10, kChannelItemTop + i * kChannelItemStep, 110, 34);
        item->SetHandCursor(true);
        item->setObjectName(QString("ChannelItem%1").arg(i));
        channelItems_[static_cast<size_t>(i)] = item;
    }
    imgModeItem->setObjectName("imgModeItem");
    imgSwapOnOff->setObjectName("imgSwapOnOff");
    editADSBLedNum->setObjectName("editADSBLedNum");
    TModePanel->setGeometry(kModePanel.x, kModePanel.y, kModePanel.w, kModePanel.h);
    imgLedModeText->SetImage(Heading("LED MODE", kModePanel.w));
    imgLedModeText->move(0, 0);
    imgModeItem->move(0, 22);
    imgModeItem->SetHandCursor(true);
    imgModeItem->OnClick = [this](kit::TThemedImage*) { imgModeItemClick(); };
    imgColorWheel->setGeometry(kWheel.x, kWheel.y, kWheel.w, kWheel.h);
    imgLine1->SetImage(Line(1, 430));
    imgLine1->move(290, 20);
    // Under the mode box in the middle column: the effect grid opens here,
    // beside the channel list.
    imgLine2->SetImage(Line(kLine3Left - (kModePanel.x - 3), 1));
    imgLine2->move(kModePanel.x - 3, kWheel.y - 3);
    imgLine3->SetImage(Line(1, 430));
    imgLine3->move(kLine3Left, 20);
    TParaCtrlPanel->setGeometry(kParaPanel.x, kParaPanel.y, kParaPanel.w, kParaPanel.h);
    lblAddressableRGSwap->setGeometry(0, 2, 180, 24);
    imgSwapOnOff->move(190, 0);
    imgSwapOnOff->SetHandCursor(true);
    imgSwapOnOff->OnClick = [this](kit::TThemedImage*) { imgSwapOnOffClick(); };
    lblAddressableNum->setGeometry(0, 50, 180, 24);
    editADSBLedNum->setGeometry(190, 48, 70, 28);
    // The range is 0 to 100, which fits the uint8_t that editADSBLedNumChange sends.
    editADSBLedNum->setRange(0, kLedNumMax);
    // The count shows 80 until a channel with addressable LEDs reports its own.
    SetLedNumShown(80);
    editADSBLedNum->OnChange = [this](kit::TKitSpinEdit*, int value) { editADSBLedNumChange(value); };
    Timer1.OnTimer = [this](kit::TOneShotTimer*) { Timer1Timer(); };
    Timer2.OnTimer = [this](kit::TOneShotTimer*) { Timer2Timer(); };
    // Timer3 asks Where for the channel the pending colour belongs to. OnSend later gets that
    // channel back, even if channel_ has changed in the meantime.
    Timer3.Where = [this] { return static_cast<int>(channel_); };
    Timer3.OnSend = [this](int channel) { Timer3Timer(channel); };
    TCompSync::Hooks hooks;
    // The sync thread gets the mode list's index plus 16, the same offset SetSyncMode uses. For
    // example, mode 1 becomes 17.
    hooks.mode = [this] { return static_cast<uint8_t>(BoardLedMode() + 16); };
    hooks.colour = [this] { return static_cast<uint32_t>(CurrentColor()); };
    hooks.switchedOn = [this](uint8_t, bool created) { SyncSwitchedOn(created); };
    hooks.switchedOff = [this](uint8_t, bool last) { SyncSwitchedOff(last); };
    // All four delays are in milliseconds and are passed to TCompSync unchanged.
    TCompSync::Timing timing;
    timing.afterThreadStartMs = 200;
    timing.afterStopMs = 1000;
    timing.restoreStepMs = 600;
    timing.autoSyncStepMs = 500;
    sync_ = std::make_unique<TCompSync>(compSyncItems, hub_, m_Theme, m_Config, OnEnableTitleTab, "TTalvikLedPanelv2",
                                        timing, std::move(hooks));
    // InitUIProperty needs wheel_ and firstActive_, and both are set in BuildUI.
    BuildUI();
    InitUIProperty();
}

// The timers are stopped before ReleaseUI deletes the wheel and the mode list, which Timer1Timer
// and ShowChannelColor use.
TTalvikLedPanelv2::~TTalvikLedPanelv2() {
    Timer1.Stop();
    Timer2.Stop();
    Timer3.Stop();
    ReleaseUI();
}

// BuildUI applies the theme pictures and makes only the all-channels item and the controller's
// active channels clickable. It records the first active channel for InitUIProperty. It also
// creates the colour wheel at the hidden imgColorWheel's position, and the mode list.
bool TTalvikLedPanelv2::BuildUI() {
    imgBackgroung->SetPicture(m_Theme, "MainPanel", 0, "Normal");
    imgBackgroung->lower();
    Log("TTalvikLedPanelv2", "ProjectName: " + TSmbiosBase::GetInstance()->GetBoardModel(), LogColour::Green);
    // Board models with channel items of their own would choose them here;
    // every board known so far uses the common items.
    channelComponent_ = "HidMBChannelItem";
    for (int i = 0; i < kChannelItems; ++i) {
        kit::TThemedImage* item = channelItems_[static_cast<size_t>(i)];
        item->SetPicture(m_Theme, channelComponent_, i, "Normal");
        item->SetTag(i);
    }
    for (int i = 0; i < kChannelItems; ++i) {
        kit::TThemedImage* item = channelItems_[static_cast<size_t>(i)];
        // The all-channels item stays usable even when the controller reports no active channel.
        if (i == kAllChannels || ctrl_->IsChannelActive(static_cast<uint8_t>(i)) != 0) {
            item->OnClick = [this](kit::TThemedImage* clicked) { ChannelItemClick(clicked); };
            // Only the lowest active index is kept, and the all-channels item is never counted.
            if (i != kAllChannels && firstActive_ < 0) firstActive_ = i;
        } else {
            item->SetPicture(m_Theme, channelComponent_, i, "Unsupport");
            item->setEnabled(false);
        }
    }
    imgColorWheel->hide();
    wheel_ = new TColorWheelPanelv2(this);
    wheel_->move(imgColorWheel->pos());
    wheel_->OnColorChanging = [this](int32_t colour) { ColorWheelChanging(colour); };
    wheel_->OnColorChanged = [this](int32_t colour) { ColorWheelChanged(colour); };
    // The wheel frame spans the page's right side; the header controls stay on top.
    TParaCtrlPanel->raise();
    modeList_ = new TLedModePanelv2(this);
    // imgLine2 sits at (297, 97), so the mode list opens at (300, 100), the same corner as the
    // colour wheel. It covers the wheel while it is shown.
    modeList_->move(imgLine2->x() + 3, imgLine2->y() + 3);
    modeList_->hide();
    m_Built = true;
    return true;
}

// FlushPendingWrites checks modeList_ against the null set here. The SMBIOS instance used by
// BuildUI is released here as well.
void TTalvikLedPanelv2::ReleaseUI() {
    delete wheel_;
    wheel_ = nullptr;
    delete modeList_;
    modeList_ = nullptr;
    TSmbiosBase::FreeInstance();
}

// The mode list's events are bound only here, so they reach the page only after the first
// ResizeUI. Binding again on later calls replaces the same handlers.
bool TTalvikLedPanelv2::ResizeUI() {
    if (imgBackgroung->HasPicture()) resize(imgBackgroung->size());
    wheel_->ResizeUI();
    // The wheel's sizing makes it red; it shows the channel's colour again.
    wheel_->SetColorWheelPanelColor(color_[2], color_[1], color_[0], true);
    modeList_->ResizeUI();
    modeList_->OnColorEnable = [this](bool wheel, bool bars) { SetColorEnabled(wheel, bars); };
    modeList_->OnModeSelected = [this](uint8_t mode) { RefreshColor(mode); };
    modeList_->OnChannelEnable = [this](bool enabled) { SetChannelItemsEnabled(enabled); };
    modeList_->OnModeChanged = [this](uint8_t mode) { ModeChanged(mode); };
    modeList_->OnTitleTabEnable = [this](bool enabled, int tab) { ForwardTitleTab(enabled, tab); };
    modeList_->OnCompSyncEnable = [this](bool enabled) { SetCompSyncItemsEnabled(enabled); };
    modeList_->OnIsSyncing = [this] { return IsCompSyncRunning(); };
    modeList_->OnSyncModeChanged = [this](uint8_t mode) { SetSyncMode(mode); };
    return true;
}

// The colour comes from color_, the last colour read from the controller or chosen on the wheel.
int32_t TTalvikLedPanelv2::CurrentColor() const { return RgbOf(color_); }

// When the controller reports sync on, the page selects the all-channels item. Otherwise it probes
// each active channel with SetChannel and stops at the first one in Music. If none is in Music, it
// selects firstActive_. If there is no active channel either, channel_ stays kNoChannel and
// nothing is highlighted.
void TTalvikLedPanelv2::InitUIProperty() {
    Log("TTalvikLedPanelv2 ", "InitUIProperty entry", LogColour::Green);
    uint8_t sync = 0;
    if (ctrl_->GetSync(&sync) && sync != 0) {
        channel_ = kAllChannels;
    } else {
        // A channel in Music keeps the selection, so the level keeps feeding it.
        channel_ = kNoChannel;
        // The loop ends as soon as a Music channel is found, which leaves the controller's
        // selection on that channel.
        for (uint8_t ch = 0; ch < TTalvUSBLedCtrl::kChannelCount && channel_ == kNoChannel; ++ch) {
            if (ctrl_->IsChannelActive(ch) == 0) continue;
            if (!ctrl_->SetChannel(ch)) continue;
            uint8_t mode = 0;
            if (ctrl_->usbGetMode(&mode) && mode == TLedModePanelv2::kMusic) channel_ = ch;
        }
        if (channel_ == kNoChannel && firstActive_ >= 0) {
            if (!ctrl_->SetChannel(static_cast<uint8_t>(firstActive_))) Log("TTalvikLedPanelv2 ", "Channel not selected", LogColour::Red);
            uint8_t selected = static_cast<uint8_t>(firstActive_);
            // The controller's own report of its channel is preferred. If it cannot be read, the
            // requested channel is assumed.
            if (ctrl_->GetChannel(&selected)) channel_ = selected;
            else channel_ = static_cast<uint8_t>(firstActive_);
        }
    }
    // kNoChannel is 255, which is outside the nine items, so nothing is highlighted.
    if (channel_ < kChannelItems) ChannelItem(channel_)->SetPicture(m_Theme, channelComponent_, channel_, "Selected");
    // GetColor fills color_ in blue, green, red order, which is why the wheel gets the elements in
    // reverse.
    if (ctrl_->GetColor(color_)) wheel_->SetColorWheelPanelColor(color_[2], color_[1], color_[0], true);
    uint8_t mode = 0;
    if (ctrl_->usbGetMode(&mode)) imgModeItem->SetPicture(m_Theme, "ModeItemSel", mode, "Selected");
    SetLedNumShown(80);
    imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, "Normal");
    SetHeaderControls(channel_);
    Log("TTalvikLedPanelv2 ", "InitUIProperty end", LogColour::Green);
}

// On the first click, lastClicked_ takes the channel chosen by InitUIProperty. If that was channel
// 2, clicking item 2 writes nothing and only redraws the pictures. When channel_ is kNoChannel,
// lastClicked_ stays -1, so any item counts as a change.
void TTalvikLedPanelv2::ChannelItemClick(kit::TThemedImage* item) {
    const int t = item->Tag();
    Log("Section ", std::to_string(lastClicked_) + "->" + std::to_string(t), LogColour::Green);
    if (lastClicked_ == -1) lastClicked_ = channel_ == kNoChannel ? -1 : channel_;
    if (t != lastClicked_) {
        // Pending mode and colour writes must go out before the controller's channel changes, or
        // they would land on the new channel.
        FlushPendingWrites();
        if (t == kAllChannels) {
            // The controller copies the selected channel's effect to all of them.
            if (!ctrl_->SetSync(1)) Log("TTalvikLedPanelv2 ", "Sync not taken", LogColour::Red);
        } else {
            if (!ctrl_->SetChannel(static_cast<uint8_t>(t)) || !ctrl_->SetSync(0)) Log("TTalvikLedPanelv2 ", "Channel not taken", LogColour::Red);
            // Only a switch to one channel has Timer1 read that channel's mode and colour back.
            Timer1.Start();
        }
        channel_ = static_cast<uint8_t>(t);
        lastClicked_ = t;
    }
    // Disabled items are skipped, so they keep their Unsupport picture.
    for (kit::TThemedImage* each : channelItems_) {
        if (each->Tag() == t)
            each->SetPicture(m_Theme, channelComponent_, each->Tag(), "Selected");
        else if (each->isEnabled())
            each->SetPicture(m_Theme, channelComponent_, each->Tag(), "Normal");
    }
    SetHeaderControls(static_cast<uint8_t>(t));
}

// The flag makes editADSBLedNumChange ignore this value, so showing a count never writes it back.
void TTalvikLedPanelv2::SetLedNumShown(int count) {
    settingLedNum_ = true;
    editADSBLedNum->setValue(count);
    settingLedNum_ = false;
}

// Channels 0 and 1 get only the swap, labelled "RGSwap". Channels 2 and 3 also get the LED count.
// Any other value, including 8 and kNoChannel, hides all four controls.
void TTalvikLedPanelv2::SetHeaderControls(uint8_t channel) {
    const bool addressable = channel == 2 || channel == 3;
    const bool header = channel == 0 || channel == 1;
    if (addressable) {
        uint8_t count = 0;
        if (ctrl_->GetAddressableLedNum(&count)) SetLedNumShown(count);
    }
    if (addressable || header) {
        uint8_t swap = 0;
        if (!ctrl_->GetAddressableRGSwap(&swap)) swap = 0;  // not read: shown off
        imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, swap != 0 ? "Selected" : "Normal");
        lblAddressableRGSwap->setText(addressable ? "Addressable RGSwap" : "RGSwap");
    }
    lblAddressableNum->setVisible(addressable);
    editADSBLedNum->setVisible(addressable);
    lblAddressableRGSwap->setVisible(addressable || header);
    imgSwapOnOff->setVisible(addressable || header);
}

void TTalvikLedPanelv2::ShowChannelColor() {
    // A colour the user just chose and that is on its way to the channel wins.
    if (Timer3.IsActive()) return;
    // color_ changes only when the read succeeds.
    if (!ctrl_->GetColor(color_)) return;  // not read: the wheel keeps what it shows
    Log("Get Color", ColorText(color_), LogColour::Green);
    wheel_->SetColorWheelPanelColor(color_[2], color_[1], color_[0], true);
}

// Timer1 is one-shot; stopping it first keeps it from firing again. The mode is shown before the
// colour is read.
void TTalvikLedPanelv2::Timer1Timer() {
    Timer1.Stop();
    uint8_t mode = 0;
    if (ctrl_->usbGetMode(&mode)) modeList_->SelectMode(mode);
    ShowChannelColor();
}

void TTalvikLedPanelv2::Timer2Timer() {
    Timer2.Stop();
    ShowChannelColor();
}

// The mode list's pending mode and the pending colour are both sent now, each to the channel it
// was armed on.
void TTalvikLedPanelv2::FlushPendingWrites() {
    if (modeList_ != nullptr) modeList_->ModeWrite().Flush();
    Timer3.Flush();
}

// The write goes to the channel the colour was chosen on, but it sends color_ as it is now, which
// is the latest wheel colour. The Music check reads that same channel's mode.
void TTalvikLedPanelv2::Timer3Timer(int channel) {
    SelectWriteChannel(*ctrl_, channel);
    uint8_t mode = 0;
    // The music effect takes no colour.
    if (ctrl_->usbGetMode(&mode) && mode == TLedModePanelv2::kMusic) return;
    Log("Change Color", ColorText(color_), LogColour::Green);
    if (!ctrl_->SetColor(RgbOf(color_))) Log("Change Color", "not taken", LogColour::Red);
}

// Programmatic values are dropped here. Only the user's edits reach the controller.
void TTalvikLedPanelv2::editADSBLedNumChange(int value) {
    if (settingLedNum_) return;
    if (!ctrl_->SetAddressableLedNum(static_cast<uint8_t>(value))) Log("editADSBLedNumChange", "not taken", LogColour::Red);
}

void TTalvikLedPanelv2::imgSwapOnOffClick() {
    uint8_t swap = 0;
    // A swap that is not known, or not taken, leaves the switch as it is.
    if (!ctrl_->GetAddressableRGSwap(&swap)) return;
    // The current state is read from the controller, not from the picture, so the switch always
    // flips the stored value.
    const uint8_t next = swap != 0 ? 0 : 1;
    if (!ctrl_->SetAddressableRGSwap(next)) return;
    Log("imgSwapOnOffClick", "Swap->" + std::to_string(next), LogColour::Yellow);
    imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, next != 0 ? "Selected" : "Normal");
}

// The list is refreshed before it is shown and raised above the colour wheel it covers.
void TTalvikLedPanelv2::imgModeItemClick() {
    modeList_->RefreshUI();
    modeList_->show();
    modeList_->raise();
}

// If both flags are true, the whole panel is enabled; if both are false, it is disabled. Any mixed
// pair, such as (false, true), goes to SetColorWheelEnabled to enable one part only.
void TTalvikLedPanelv2::SetColorEnabled(bool wheel, bool bars) {
    if (wheel && bars)
        wheel_->SetEnabled(true);
    else if (!wheel && !bars)
        wheel_->SetEnabled(false);
    else
        wheel_->SetColorWheelEnabled(wheel, bars);
}

// While a sync runs, the stored color_ is shown at once. Otherwise Timer2 reads the channel's
// colour 200 ms later.
void TTalvikLedPanelv2::RefreshColor(uint8_t mode) {
    if (IsColourless(mode)) return;
    if (IsCompSyncRunning())
        wheel_->SetColorWheelPanelColor(color_[2], color_[1], color_[0], true);
    else
        Timer2.Start();
}

// With enabled false, every item goes to Unsupport. With enabled true, only the all-channels item
// and active channels come back, and the selected one is then highlighted again.
void TTalvikLedPanelv2::SetChannelItemsEnabled(bool enabled) {
    for (int i = 0; i < kChannelItems; ++i) {
        kit::TThemedImage* item = ChannelItem(i);
        const bool usable = enabled && (i == kAllChannels || ctrl_->IsChannelActive(static_cast<uint8_t>(i)) != 0);
        item->SetPicture(m_Theme, channelComponent_, i, usable ? "Normal" : "Unsupport");
        item->setEnabled(usable);
    }
    if (enabled && channel_ < kChannelItems)
        ChannelItem(channel_)->SetPicture(m_Theme, channelComponent_, channel_, "Selected");
}

void TTalvikLedPanelv2::ModeChanged(uint8_t mode) {
    Log("TTalvikLedPanelv2", "imgModeItemChange entry", LogColour::Red);
    imgModeItem->SetPicture(m_Theme, "ModeItemSel", mode, "Selected");
}

void TTalvikLedPanelv2::ForwardTitleTab(bool enabled, int tab) { OnEnableTitleTab(enabled, tab); }

// The sync buttons are set up before the mode list's items.
void TTalvikLedPanelv2::InitCompSyncItems() {
    sync_->InitCompSyncItems();
    modeList_->InitModeItems();
}

// A mode outside the list's range is reported as 1. The sync hook then sends 17.
uint8_t TTalvikLedPanelv2::BoardLedMode() {
    // The mode shown is the selected channel's; the controller's selection is
    // the thread's once it took the board over.
    const uint8_t mode = modeList_->CurrentMode();
    return mode < TLedModePanelv2::kModeCount ? mode : 1;
}

// The created flag comes from TCompSync. Only then are the list's sync modes turned off.
void TTalvikLedPanelv2::SyncSwitchedOn(bool created) {
    if (created) {
        modeList_->SetSyncModesEnabled(false);
        modeList_->RefreshUI();
    }
    // The thread drives the board: its header settings are not the page's to change now.
    if (channel_ <= 3) {
        lblAddressableNum->hide();
        editADSBLedNum->hide();
        lblAddressableRGSwap->hide();
        imgSwapOnOff->hide();
    }
}

// Only the last sync to stop gives the modes and the header controls back.
void TTalvikLedPanelv2::SyncSwitchedOff(bool last) {
    if (!last) return;
    modeList_->SetSyncModesEnabled(true);
    modeList_->RefreshUI();
    SetHeaderControls(channel_);
}

void TTalvikLedPanelv2::SetSyncMode(uint8_t mode) { sync_->SetMode(static_cast<uint8_t>(mode + 16)); }

// The low byte is blue, the next green, the next red. For example, 0x112233 becomes color_ =
// {0x33, 0x22, 0x11}. Each change re-arms Timer3, so dragging sends only the last colour.
void TTalvikLedPanelv2::ColorWheelChanging(int32_t colour) {
    color_[0] = static_cast<uint8_t>(colour);
    color_[1] = static_cast<uint8_t>(colour >> 8);
    color_[2] = static_cast<uint8_t>(colour >> 16);
    if (sync_->IsSyncing())
        sync_->SetColour(static_cast<uint32_t>(colour));
    else
        Timer3.Arm();
}
