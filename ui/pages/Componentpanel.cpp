/*
 * Builds the components page, puts one channel's effect, colour and speed on it, and passes the
 * user's choices to the hub. A click on a channel item only highlights it and starts Timer2. When
 * Timer2 runs, Timer2Timer makes the highlighted channel the selected one, rebuilds the effect
 * list and reads the channel's state back. Effect picks go out through Timer3, and colour and
 * speed changes through Timer1. Both timers take their target channel from highlighted_, so each
 * handler drops a send that no longer matches the channel shown. The on/off and colour switches
 * call the hub at once.
 */
#include "ui/pages/Componentpanel.h"

#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "devices/sync/Comphub.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "ui/pages/Colorwheelpanel.h"
#include "ui/pages/Themepicture.h"

namespace {

constexpr const char* kTag = "TComponentPanel";
constexpr int kFormWidth = 1101;
constexpr int kFormHeight = 812;
constexpr int kItemWidth = 110;
constexpr int kItemHeight = 34;

// Where the items sit: two columns in the channel panel (Dram and Headset,
// Mouse and Keyboard, SSD and VGA, ExtHDD and MousePad); USB lies below the
// designed area.
struct ItemPlace {
    int x, y;
};
// Indexed by the same tag as items_ and kItemNames, which is also compared with CompUSB and
// CompVGA, so all three lists must keep one channel order.
constexpr ItemPlace kItemPlaces[TComponentPanel::kItemCount] = {
    {10, 10},   // Dram
    {130, 10},  // Headset
    {10, 60},   // Mouse
    {130, 60},  // Keyboard
    {130, 110}, // VGA
    {10, 110},  // SSD
    {30, 560},  // USB, on the page itself (never shown)
    {10, 160},  // ExtHDD
    {130, 160}, // MousePad
};

void Log(const std::string& tag, const std::string& message, uint16_t colour = LogColour::Green) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

// The small bullet in front of a row's label (a picture of the form).
QImage Dot() {
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0x32, 0x40));
    p.drawEllipse(QRectF(1, 1, 8, 8));
    return image;
}

// Without a builder instance this answers false, so the VGA item is treated like any other
// channel.
bool McuCardPresent() {
    auto builder = TMCUAdapterBuilder::GetInstance();
    return builder != nullptr && builder->IsMcuExist();
}

}  // namespace

TComponentPanel::TComponentPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      TComponentChannelPanel(new kit::TSmoothPanel(this)),
      ImgDramItem(new kit::TThemedImage(TComponentChannelPanel)),
      ImgHeadsetItem(new kit::TThemedImage(TComponentChannelPanel)),
      ImgMouseItem(new kit::TThemedImage(TComponentChannelPanel)),
      ImgKeyboardItem(new kit::TThemedImage(TComponentChannelPanel)),
      ImgVGAItem(new kit::TThemedImage(TComponentChannelPanel)),
      ImgSSDItem(new kit::TThemedImage(TComponentChannelPanel)),
      ImgUSBItem(new kit::TThemedImage(this)),
      ImgExtHDDItem(new kit::TThemedImage(TComponentChannelPanel)),
      ImgMousePadItem(new kit::TThemedImage(TComponentChannelPanel)),
      TParaCtrlPanel(new kit::TSmoothPanel(this)),
      imgOnOff(new kit::TThemedImage(TParaCtrlPanel)),
      lblEffect(new kit::TKitLabel("Effect", TParaCtrlPanel)),
      imgDot1(new kit::TThemedImage(TParaCtrlPanel)),
      cmbEffect(new kit::TKitComboBox(TParaCtrlPanel)),
      imgDot2(new kit::TThemedImage(TParaCtrlPanel)),
      lblStyle(new kit::TKitLabel("Style", TParaCtrlPanel)),
      cmbStyle(new kit::TKitComboBox(TParaCtrlPanel)),
      lblSetColorSwitch(new kit::TKitLabel("Color Select Enabled", TParaCtrlPanel)),
      imgSwitchOnOff(new kit::TThemedImage(TParaCtrlPanel)),
      lblSpeed(new kit::TKitLabel("Speed", TParaCtrlPanel)),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, TParaCtrlPanel)),
      imgColorWheel(new kit::TThemedImage(this)),
      hub_(nullptr) {
    Log(kTag, "Create");
    // The hub must be known before BuildUI, which asks it which channels are enabled.
    hub_ = TCOMPLedCtrl::GetInstance();
    // Order matters: PlaceControls fills items_, BuildUI picks the first usable channel and builds
    // its list and the wheel, and InitChannelState reads that channel's state into these controls.
    PlaceControls();
    BuildUI();
    InitChannelState();
}

// A second call finds wheel_ and hub_ already null, so it deletes nothing and does not shut the
// hub down again.
TComponentPanel::~TComponentPanel() { ReleaseUI(); }

void TComponentPanel::PlaceControls() {
    resize(kFormWidth, kFormHeight);
    imgBackgroung->SetAutoSize(false);
    imgBackgroung->setGeometry(0, 0, 950, 535);
    TComponentChannelPanel->setGeometry(30, 40, 250, 210);
    // Every later loop indexes this array by the channel tag, so it must be filled before BuildUI
    // runs.
    items_ = {ImgDramItem, ImgHeadsetItem, ImgMouseItem, ImgKeyboardItem, ImgVGAItem,
              ImgSSDItem,  ImgUSBItem,     ImgExtHDDItem, ImgMousePadItem};
    static constexpr const char* kItemNames[kItemCount] = {
        "ImgDramItem", "ImgHeadsetItem", "ImgMouseItem",  "ImgKeyboardItem", "ImgVGAItem",
        "ImgSSDItem",  "ImgUSBItem",     "ImgExtHDDItem", "ImgMousePadItem"};
    for (int tag = 0; tag < kItemCount; ++tag) items_[static_cast<size_t>(tag)]->setObjectName(kItemNames[tag]);
    imgOnOff->setObjectName("imgOnOff");
    cmbStyle->setObjectName("cmbStyle");
    imgSwitchOnOff->setObjectName("imgSwitchOnOff");
    trackSpeed->setObjectName("trackSpeed");
    for (int tag = 0; tag < kItemCount; ++tag) {
        kit::TThemedImage* item = items_[static_cast<size_t>(tag)];
        item->setGeometry(kItemPlaces[tag].x, kItemPlaces[tag].y, kItemWidth, kItemHeight);
        // The USB item gets no click handler, so it can never become the highlighted channel.
        if (tag != CompUSB) item->OnClick = [this](kit::TThemedImage* sender) { imgChannelItemClick(sender); };
    }
    // The USB controllers have a page of their own: here their item would be
    // a button that does nothing, so it is not shown.
    ImgUSBItem->hide();
    TParaCtrlPanel->setGeometry(300, 40, 260, 260);
    imgOnOff->setGeometry(10, 8, 54, 26);
    imgOnOff->SetHandCursor(true);
    imgOnOff->OnClick = [this](kit::TThemedImage*) { imgOnOffClick(); };
    // The effect row stays hidden; only its enabled state follows the switch.
    imgDot1->setGeometry(10, 58, 10, 10);
    lblEffect->setGeometry(26, 50, 60, 26);
    cmbEffect->setGeometry(90, 50, 160, 26);
    for (QWidget* hidden : {static_cast<QWidget*>(imgDot1), static_cast<QWidget*>(lblEffect),
                            static_cast<QWidget*>(cmbEffect)})
        hidden->hide();
    imgDot2->setGeometry(10, 98, 10, 10);
    lblStyle->setGeometry(26, 90, 60, 26);
    cmbStyle->setGeometry(90, 90, 160, 26);
    cmbStyle->OnUserPick = [this](kit::TKitComboBox*, int position) { cmbStyleItemSelectionChanged(position); };
    lblSetColorSwitch->setGeometry(10, 140, 170, 26);
    imgSwitchOnOff->setGeometry(190, 140, 54, 26);
    imgSwitchOnOff->SetHandCursor(true);
    imgSwitchOnOff->OnClick = [this](kit::TThemedImage*) { imgSwitchOnOffClick(); };
    lblSpeed->setGeometry(10, 190, 60, 24);
    trackSpeed->setGeometry(90, 190, 160, 24);
    // The form's range, until the first channel is shown.
    trackSpeed->SetRange(1, 255);
    trackSpeed->SetPosition(100);
    trackSpeed->OnChange = [this](kit::TTrackBar*) { trackSpeedChange(); };
    imgColorWheel->SetAutoSize(false);
    imgColorWheel->setGeometry(570, 40, 260, 260);
    // Timer1 and Timer3 read their target from highlighted_ through Where and get that channel
    // back in OnSend, where Timer1Timer and Timer3Timer compare it with selected_.
    Timer1.Where = [this] { return highlighted_; };
    Timer1.OnSend = [this](int channel) { Timer1Timer(channel); };
    Timer2.OnRead = [this](int) { Timer2Timer(); };
    Timer3.Where = [this] { return highlighted_; };
    Timer3.OnSend = [this](int channel) { Timer3Timer(channel); };
}

bool TComponentPanel::BuildUI() {
    imgBackgroung->SetPicture(m_Theme, "MainPanel", 0, "Normal");
    imgOnOff->SetPicture(m_Theme, "OnOffButton", 0, "Normal");
    imgDot1->SetImage(Dot());
    imgDot2->SetImage(Dot());
    trackSpeed->SetPictures(ThemePictureImage(m_Theme, "TrackBar", 3, "Normal"), ThemePictureImage(m_Theme, "TrackBar", 4, "Normal"),
                            ThemePictureImage(m_Theme, "TrackBar", 5, "Normal"), ThemePictureImage(m_Theme, "TrackBar", 5, "Selected"),
                            ThemePictureImage(m_Theme, "TrackBar", 5, "Hot"));
    for (int tag = 0; tag < kItemCount; ++tag) {
        kit::TThemedImage* item = items_[static_cast<size_t>(tag)];
        item->SetPicture(m_Theme, "CompChannelItem", tag, "Normal");
        // The tag is the channel number, which imgChannelItemClick reads back from the sender.
        item->SetTag(tag);
    }
    // Graphics cards with the maker's LED microcontroller belong to the
    // graphics page: the VGA item stays unsupported here while one exists.
    const bool mcuCard = McuCardPresent();
    for (int tag = 0; tag < kItemCount; ++tag) {
        if (tag == CompUSB) continue;
        kit::TThemedImage* item = items_[static_cast<size_t>(tag)];
        // If Dram is not enabled but Headset is, the loop leaves Dram unsupported and selected_
        // becomes 1, the lowest usable tag.
        const bool usable = !(tag == CompVGA && mcuCard) && hub_->IsEnabled(static_cast<uint8_t>(tag));
        clickable_[static_cast<size_t>(tag)] = usable;
        item->setEnabled(usable);
        item->SetHandCursor(usable);
        if (!usable)
            item->SetPicture(m_Theme, "CompChannelItem", tag, "Unsupport");
        else if (selected_ == kNoChannel)
            selected_ = tag;
    }
    cmbStyle->SetItemColor(m_Theme != nullptr ? m_Theme->GetMainColor() : 0xFFFFFF);
    cmbStyle->setMaxVisibleItems(10);  // a drop-down of about 250 pixels
    // The list built here belongs to the channel chosen just above, or is empty when none is
    // usable.
    StyleItemFlash();
    cmbStyle->SetItemIndex(0);

    imgColorWheel->hide();
    // The hidden imgColorWheel only lends its position to the real wheel panel.
    wheel_ = new TColorWheelPanel(this);
    wheel_->ResizeUI();
    wheel_->move(imgColorWheel->x(), imgColorWheel->y());
    // Dragging and releasing take the same path, so every step of a drag updates colour_ and arms
    // Timer1 again.
    wheel_->OnColorChanging = [this](int32_t colour) { ColorWheelChanged(colour); };
    wheel_->OnColorChanged = [this](int32_t colour) { ColorWheelChanged(colour); };
    m_Built = true;
    return true;
}

void TComponentPanel::ReleaseUI() {
    Timer1.Stop();
    Timer2.Stop();
    // The timers stop before the hub is released, so no pending write reaches a hub that has been
    // shut down.
    Timer3.Stop();
    delete wheel_;
    wheel_ = nullptr;
    if (hub_ != nullptr) hub_->Shutdown();
    hub_ = nullptr;
    ReleaseOwnedPictures();
}

uint32_t TComponentPanel::Colour() const {
    // colour_ is stored blue first: {0x10, 0x20, 0x30} gives 0x302010.
    return static_cast<uint32_t>(colour_[2]) << 16 | static_cast<uint32_t>(colour_[1]) << 8 | colour_[0];
}

void TComponentPanel::ReadChannelState() {
    // An off flag of 1 reports the channel as off without asking for its mode; the mode saved by
    // StoreMode stays with the hub for imgOnOffClick to restore. Callers must make sure HasChannel
    // holds.
    if (hub_->GetOffFlag(static_cast<uint8_t>(selected_)) == 1) {
        on_ = false;
        mode_ = CompModeOff;
    } else {
        on_ = true;
        mode_ = hub_->GetMode(static_cast<uint8_t>(selected_));
    }
}

void TComponentPanel::InitChannelState() {
    if (!HasChannel()) {
        // Nothing to show: no hub question about a channel without a record.
        on_ = false;
        mode_ = CompModeOff;
        SetUIProperty(mode_);
        // The on/off button stays disabled until Timer2Timer shows a channel.
        imgOnOff->setEnabled(false);
        imgSwitchOnOff->SetPicture(m_Theme, "ColorSwitchButton", 0, "Normal");
        return;
    }
    ReadChannelState();
    SetUIProperty(mode_);
    imgSwitchOnOff->SetPicture(m_Theme, "ColorSwitchButton", 0, hub_->GetColorSwitch() ? "Selected" : "Normal");
    // Making the shown channel the highlighted one points the timers at it before the user clicks
    // anything.
    highlighted_ = selected_;
    items_[static_cast<size_t>(selected_)]->SetPicture(m_Theme, "CompChannelItem", selected_, "Selected");
}

void TComponentPanel::StyleItemFlash() {
    Log(kTag, "StyleItemFlash entry");
    cmbStyle->clear();
    positions_.clear();
    if (!HasChannel()) return;
    const auto channel = static_cast<uint8_t>(selected_);
    const auto effects = CompEffectsFor(channel, hub_->GetType(channel));
    for (size_t position = 0; position < effects.size(); ++position) {
        cmbStyle->addItem(QString::fromUtf8(effects[position].caption), effects[position].mode);
        // emplace does not overwrite, so a mode listed twice maps to its first position.
        positions_.emplace(effects[position].mode, static_cast<int>(position));
    }
}

void TComponentPanel::SetUIProperty(int mode) {
    Log("Mode1 ", std::to_string(mode));
    auto found = positions_.find(mode);
    // With list modes {1, 2, 5}, mode 5 selects position 2, while mode 7 falls back to position 0,
    // or to -1 when the list is empty.
    cmbStyle->SetItemIndex(found == positions_.end() ? (cmbStyle->count() > 0 ? 0 : -1) : found->second);
    if (mode == CompModeOff) {
        for (QWidget* control : {static_cast<QWidget*>(cmbStyle), static_cast<QWidget*>(lblStyle),
                                 static_cast<QWidget*>(imgDot2), static_cast<QWidget*>(lblSpeed),
                                 static_cast<QWidget*>(trackSpeed), static_cast<QWidget*>(lblSetColorSwitch),
                                 static_cast<QWidget*>(imgSwitchOnOff)})
            control->hide();
        speedShown_ = false;
    } else {
        // The off state, which hides these controls, is set later, and only when the channel has
        // an effect list.
        SetOnOffState(true);
        cmbStyle->show();
        lblStyle->show();
        imgDot2->show();
    }
    if (HasChannel()) {
        const auto channel = static_cast<uint8_t>(selected_);
        const int type = hub_->GetType(channel);
        const auto effects = CompEffectsFor(channel, type);
        if (!effects.empty()) {
            if (mode == CompModeOff) {
                SetOnOffState(false);
            } else {
                // A stored mode the list lacks shows as the first entry,
                // which the list then shows selected.
                const size_t position = found == positions_.end() ? 0 : static_cast<size_t>(found->second);
                ApplyEffect(effects[position]);
            }
        }
        // Only a Phison SSD reads its speed back from the hub; other channels keep the speed_ the
        // page already had.
        if (channel == CompSSD && type == comptype::Phison) speed_ = hub_->GetSpeed(channel);
    } else {
        SetOnOffState(false);
    }
    // Runs in every case, so the bar always ends up with the 0..kSpeedMax range.
    ShowSpeedBar();
}

void TComponentPanel::ApplyEffect(const CompEffect& effect) {
    // The page's colour is the channel's own even where the wheel does not
    // show it, so a speed change never stores another channel's colour; a
    // channel without a record has none, and shows black.
    if (!hub_->GetColor(static_cast<uint8_t>(selected_), colour_)) std::fill(std::begin(colour_), std::end(colour_), 0);
    // The colour switch row is shown only for Switch entries and hidden for every other kind.
    const bool switchShown = effect.colour == CompColorControl::Switch;
    lblSetColorSwitch->setVisible(switchShown);
    imgSwitchOnOff->setVisible(switchShown);
    switch (effect.colour) {
    case CompColorControl::Colour:
        ShowStoredColour();
        wheel_->SetColorWheelEnabled(true, true);
        break;
    case CompColorControl::Switch: {
        // If the hub-wide switch is off, the wheel is disabled and keeps the picture it already
        // had, not the channel's colour.
        const bool own = hub_->GetColorSwitch();
        if (own) ShowStoredColour();
        wheel_->SetColorWheelEnabled(own, own);
        break;
    }
    case CompColorControl::Bars:
        wheel_->SetColorWheelEnabled(false, true);
        ShowStoredColour();
        break;
    case CompColorControl::None:
        wheel_->SetColorWheelEnabled(false, false);
        break;
    }
    // Timer1Timer reads this flag to decide whether the bar's speed or the hub's stored speed goes
    // out.
    speedShown_ = effect.speed;
    lblSpeed->setVisible(effect.speed);
    trackSpeed->setVisible(effect.speed);
}

void TComponentPanel::ShowStoredColour() {
    // The wheel takes red, green and blue in that order, the reverse of how colour_ stores them.
    wheel_->SetColorWheelPanelColor(colour_[2], colour_[1], colour_[0], true);
    // The bars show the stored colour as well, whether or not the wheel is usable.
    wheel_->RgbTrackPanel()->SetRgbPanelColor(static_cast<int>(Colour()));
}

void TComponentPanel::ShowSpeedBar() {
    // The flag stops trackSpeedChange from treating the range and position changes made here as a
    // user pick.
    updatingSpeedBar_ = true;
    trackSpeed->SetRange(0, kSpeedMax);
    // The bar runs backwards: with kSpeedMax 5 and speed_ 1, the knob sits at position 4.
    trackSpeed->SetPosition(kSpeedMax - speed_);
    updatingSpeedBar_ = false;
}

void TComponentPanel::SetOnOffState(bool on) {
    // The on state shows the Normal picture and the off state shows Selected.
    imgOnOff->SetPicture(m_Theme, "OnOffButton", 0, on ? "Normal" : "Selected");
    cmbEffect->setEnabled(on);
    cmbStyle->setEnabled(on);
    trackSpeed->setEnabled(on);
    TDebugConsole::GetInstance()->WriteText(on ? "LED ON" : "LED OFF");
    if (wheel_ != nullptr) wheel_->SetEnabled(on);
}

void TComponentPanel::SetChannelSupport(bool supported, uint8_t channel) {
    // Out-of-range numbers and USB are ignored; nothing else is changed.
    if (channel >= kItemCount || channel == CompUSB) return;
    kit::TThemedImage* item = items_[channel];
    // Disabling an item leaves selected_ as it is, so the page keeps showing that channel.
    if (!supported) {
        clickable_[channel] = false;
        item->setEnabled(false);
        item->SetHandCursor(false);
        item->SetPicture(m_Theme, "CompChannelItem", channel, "Unsupport");
        return;
    }
    clickable_[channel] = true;
    item->setEnabled(true);
    item->SetHandCursor(true);
    RefreshChannel(channel);
}

void TComponentPanel::RefreshChannel(uint8_t channel) {
    if (channel >= kItemCount || !clickable_[channel]) return;
    // The click below starts Timer2 only for a channel other than the last one clicked, so the
    // channel already shown needs this explicit start to be read again.
    if (channel == selected_) Timer2.Start();
    imgChannelItemClick(items_[channel]);
}

void TComponentPanel::imgChannelItemClick(kit::TThemedImage* sender) {
    const int tag = sender->Tag();
    if (tag < 0 || tag >= kItemCount || !clickable_[static_cast<size_t>(tag)]) return;
    Log("Channhel ", std::to_string(lastClicked_) + "->" + std::to_string(tag));
    // On the first click, the channel InitChannelState highlighted stands in as the last one
    // clicked. Clicking that same channel then only repaints the items.
    if (lastClicked_ == kNoChannel) lastClicked_ = highlighted_;
    if (tag != lastClicked_) {
        // Pending writes must be flushed before highlighted_ changes, because their Where would
        // otherwise name the new channel.
        FlushPendingWrites();
        // With nothing shown yet (no usable channel at start), the first
        // channel that becomes usable is shown too.
        if (lastClicked_ != kNoChannel || selected_ == kNoChannel) Timer2.Start();
        lastClicked_ = highlighted_ = tag;
    }
    // Disabled items keep their Unsupport picture; only enabled ones go back to Normal.
    for (int other = 0; other < kItemCount; ++other) {
        kit::TThemedImage* item = items_[static_cast<size_t>(other)];
        if (other == tag)
            item->SetPicture(m_Theme, "CompChannelItem", other, "Selected");
        else if (item->isEnabled())
            item->SetPicture(m_Theme, "CompChannelItem", other, "Normal");
    }
}

void TComponentPanel::FlushPendingWrites() {
    Timer1.Flush();
    Timer3.Flush();
}

void TComponentPanel::Timer2Timer() {
    if (hub_ == nullptr || highlighted_ == kNoChannel) return;
    // The channel the user clicked last becomes the one the page shows and writes to.
    selected_ = highlighted_;
    StyleItemFlash();
    ReadChannelState();
    // This re-enables the button that InitChannelState disabled when no channel was usable.
    imgOnOff->setEnabled(true);
    SetUIProperty(mode_);
}

void TComponentPanel::imgOnOffClick() {
    if (!HasChannel()) return;
    const auto channel = static_cast<uint8_t>(selected_);
    if (on_) {
        // Saving the running mode before writing CompModeOff lets the hub's GetMode return it when
        // the channel is switched back on.
        hub_->StoreMode(channel, static_cast<uint8_t>(mode_));
        mode_ = CompModeOff;
    } else {
        mode_ = hub_->GetMode(channel);
    }
    hub_->SetMode(channel, static_cast<uint8_t>(mode_));
    SetUIProperty(mode_);
    // on_ flips only after the hub and the controls have been updated.
    on_ = !on_;
}

void TComponentPanel::cmbStyleItemSelectionChanged(int position) {
    Log("ItemSelectionChanged", std::to_string(lastPicked_) + "->" + std::to_string(position));
    // Every pick of the user counts, the first one after start and one at
    // the position of an earlier pick on another channel's list included.
    lastPicked_ = position;
    // The mode is read before Settle, which may rebuild the list for the channel now highlighted.
    const QVariant picked = cmbStyle->itemData(position);
    Timer2.Settle();
    // The channel shown now is the one highlighted: the effect goes to it
    // when its list has that effect.
    const auto found = positions_.find(picked.isValid() ? picked.toInt() : -1);
    // Example: position 3 held mode 5 on the old list, and the new list has mode 5 at position 1,
    // so index 1 is selected and Timer3 is armed. If mode 5 is missing from the new list, nothing
    // is sent.
    if (found == positions_.end()) {
        Log(kTag, "Effect not in this channel's list", LogColour::Yellow);
        return;
    }
    cmbStyle->SetItemIndex(found->second);
    Timer3.Arm();
}

void TComponentPanel::Timer3Timer(int channel) {
    // A send for a channel that is no longer selected, or a send with no entry selected, is
    // dropped.
    if (channel != selected_ || !HasChannel() || cmbStyle->currentIndex() < 0) return;
    mode_ = cmbStyle->currentData().toInt();
    hub_->SetMode(static_cast<uint8_t>(channel), static_cast<uint8_t>(mode_));
    char hex[8];
    // Only the low byte is logged, so mode 18 shows as "0x12"; the buffer holds the longest text
    // plus its terminator.
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(mode_) & 0xFFu);
    Log("ChangeMode", hex);
    SetUIProperty(mode_);
}

void TComponentPanel::imgSwitchOnOffClick() {
    if (!HasChannel()) return;
    const bool on = !hub_->GetColorSwitch();
    hub_->SetColorSwitch(on);
    imgSwitchOnOff->SetPicture(m_Theme, "ColorSwitchButton", 0, on ? "Selected" : "Normal");
    // The current mode is written again so the hub applies the new switch state. SetUIProperty
    // then reads the switch once more to enable or disable the wheel.
    hub_->SetMode(static_cast<uint8_t>(selected_), static_cast<uint8_t>(mode_));
    SetUIProperty(mode_);
}

void TComponentPanel::ColorWheelChanged(int32_t colour) {
    const bool switching = Timer2.IsActive();
    Timer2.Settle();
    // A colour of 0x00FF8000 becomes colour_ {0x00, 0x80, 0xFF}.
    colour_[0] = static_cast<uint8_t>(colour);
    colour_[1] = static_cast<uint8_t>(colour >> 8);
    colour_[2] = static_cast<uint8_t>(colour >> 16);
    // Showing the channel put its stored colour on the wheel: the pick stands.
    if (switching && wheel_ != nullptr) ShowStoredColour();
    Timer1.Arm();
}

void TComponentPanel::trackSpeedChange() {
    if (updatingSpeedBar_) return;
    Log(kTag, "trackSpeedChange entry");
    // This inverts ShowSpeedBar's mapping: on the 0..5 range, position 4 gives 5 + 0 - 4 = 1. On
    // the form's 1..255 range it gives 256 minus the position.
    const int picked = trackSpeed->Max() + trackSpeed->Min() - trackSpeed->Position();
    const bool switching = Timer2.IsActive();
    Timer2.Settle();
    speed_ = picked;
    // Showing the channel put its stored speed on the bar: the pick stands.
    if (switching) ShowSpeedBar();
    Timer1.Arm();
}

void TComponentPanel::Timer1Timer(int channel) {
    if (channel == kNoChannel || hub_ == nullptr) return;
    // Only the channel that shows the speed bar takes the bar's speed; the
    // others keep the speed their record holds.
    const bool bar = channel == selected_ && speedShown_;
    const int speed = bar ? speed_ : hub_->GetSpeed(static_cast<uint8_t>(channel));
    // The colour always comes from colour_, which ApplyEffect loads from the shown channel.
    hub_->SetColorAndSpeed(static_cast<uint8_t>(channel), speed, Colour());
}
