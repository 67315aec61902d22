/*
 * Runs the board-LED page: the constructor lays out the widgets, wires the three timers, takes or
 * creates the shared board controller and builds the component-sync helper, then calls BuildUI and
 * InitUIProperty. BuildUI picks the channel pictures and disables channels with no LEDs;
 * InitUIProperty loads the selection, colour, mode, lists and addressable settings from the board.
 * A colour picked on the wheel goes into colour_ and arms Timer3, which later writes it to the
 * LEDs packed by ChosenLeds. Changing the channel or LED first flushes any waiting write, then
 * starts Timer1 to read the new target's colour back into colour_ and the wheel. Every controller
 * call goes through Board, which holds off the hub's memory updates for its duration.
 */
#include "ui/pages/Talvikledpanel.h"

#include <QAbstractItemView>
#include <QPalette>
#include <QSignalBlocker>
#include <algorithm>
#include <string>

#include "core/Cpubase.h"
#include "core/Debugconsole.h"
#include "core/Smbiosbase.h"
#include "core/Themeconf.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Ledmodepanel.h"
#include "ui/pages/Titlepanel.h"

namespace {

// Used both as the page's log tag and as the name handed to the component-sync helper.
constexpr const char* kTag = "TTalvikLedPanel";

// AMD boards whose channel items have their own pictures.
constexpr const char* kAmd2Models[] = {"TX470 Lumen", "TX470 Lumen Pro"};
// Models are matched by exact, case-sensitive string equality against the SMBIOS board model.
constexpr const char* kMb2Models[] = {"TB450 Lumen"};

// Where the channel items and the sync buttons stand in their panels.
struct Place {
    // Pixel offsets inside the widget's parent.
    int left, top;
};
// Indexed by channel number in the order header, header 2, audio, PCH, I/O cover, addressable:
// three items per row, 118 pixels apart, in two rows.
constexpr Place kChannelPlaces[] = {{0, 30}, {118, 30}, {236, 30}, {0, 70}, {118, 70}, {236, 70}};
// Dram, VGA, SSD, USB, external drive, mouse pad in the panel, one under the
// other; headset, mouse and keyboard lie on the page below its visible area.
constexpr Place kSyncPlaces[] = {{10, 36}, {10, 620}, {110, 620}, {210, 620}, {10, 72},
                                 {10, 108}, {10, 144}, {10, 180}, {10, 216}};

// Green unless the caller passes another colour.
void Log(const std::string& tag, const std::string& text, uint16_t colour = LogColour::Green) {
    TDebugConsole::GetInstance()->WriteLine(tag, text, colour);
}

// True when the model equals any entry of the fixed list; N is deduced from the array, so lists of
// any length work.
template <size_t N>
bool In(const char* const (&list)[N], const std::string& model) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* m) { return model == m; });
}

// The label goes at the top-left of its panel, and its Qt parent takes ownership.
kit::TKitLabel* Heading(const char* text, QWidget* parent) {
    auto* label = new kit::TKitLabel(text, parent);
    label->move(0, 0);
    label->resize(300, 22);
    return label;
}

}  // namespace

// Intel wins over any model. For example, an AMD CPU with "TB450 Lumen" gives "MB2ChannelItem",
// and an AMD CPU with an unlisted or empty model gives "AMDChannelItem".
std::string TTalvikLedPanel::ChannelItemKey(bool intel, const std::string& boardModel) {
    if (intel) return "MBChannelItem";
    if (In(kAmd2Models, boardModel)) return "AMD2ChannelItem";
    if (In(kMb2Models, boardModel)) return "MB2ChannelItem";
    return "AMDChannelItem";
}

// Members are built in the header's declaration order, so each panel exists before the widgets
// parented to it, and Timer3 exists before Timer1, which takes it.
TTalvikLedPanel::TTalvikLedPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      imgColorWheel(new kit::TThemedImage(this)),
      imgLine1(new kit::TThemedImage(this)),
      imgLine2(new kit::TThemedImage(this)),
      imgLine3(new kit::TThemedImage(this)),
      TModePanel(new kit::TSmoothPanel(this)),
      imgLedModeText(Heading("LED Mode", TModePanel)),
      imgModeItem(new kit::TThemedImage(TModePanel)),
      TLedColorPanel(new kit::TSmoothPanel(this)),
      imgLedColorText(Heading("LED Color", TLedColorPanel)),
      imgHeaderItem(new kit::TThemedImage(TLedColorPanel)),
      imgHeader2Item(new kit::TThemedImage(TLedColorPanel)),
      imgAudioItem(new kit::TThemedImage(TLedColorPanel)),
      imgPCHItem(new kit::TThemedImage(TLedColorPanel)),
      imgIOCoverItem(new kit::TThemedImage(TLedColorPanel)),
      imgADSBItem(new kit::TThemedImage(TLedColorPanel)),
      cmbPCH(new kit::TKitComboBox(TLedColorPanel)),
      cmbIOCover(new kit::TKitComboBox(TLedColorPanel)),
      TCompSyncPanel(new kit::TSmoothPanel(this)),
      imgCompSyncText(Heading("Component Sync", TCompSyncPanel)),
      imgDramItem(new kit::TThemedImage(TCompSyncPanel)),
      imgHeadsetItem(new kit::TThemedImage(this)),
      imgMouseItem(new kit::TThemedImage(this)),
      imgKeyboardItem(new kit::TThemedImage(this)),
      imgVGAItem(new kit::TThemedImage(TCompSyncPanel)),
      imgSSDItem(new kit::TThemedImage(TCompSyncPanel)),
      imgUSBItem(new kit::TThemedImage(TCompSyncPanel)),
      imgExtHddItem(new kit::TThemedImage(TCompSyncPanel)),
      imgMousePadItem(new kit::TThemedImage(TCompSyncPanel)),
      TParaCtrlPanel(new kit::TSmoothPanel(this)),
      lblAddressableRGSwap(new kit::TKitLabel("Addressable RGSwap", TParaCtrlPanel)),
      imgSwapOnOff(new kit::TThemedImage(TParaCtrlPanel)),
      lblAddressableNum(new kit::TKitLabel("Addressable LED Number", TParaCtrlPanel)),
      editADSBLedNum(new kit::TKitSpinEdit(TParaCtrlPanel)),
      lblSpeed(new kit::TKitLabel("Speed", this)),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, this)),
      Timer3(200),
      Timer1(200, Timer3),
      Timer2(200) {
    // The form.
    imgBackgroung->move(0, 0);
    // Only a placeholder: BuildUI hides it and puts the real wheel at its position.
    imgColorWheel->setGeometry(680, 19, 260, 260);
    imgLine1->setGeometry(218, 12, 2, 500);
    imgLine2->setGeometry(226, 98, 440, 2);
    imgLine3->setGeometry(672, 12, 2, 500);
    // With auto-size off, each divider keeps the geometry set above, and a solid image of exactly
    // that size paints it.
    for (kit::TThemedImage* line : {imgLine1, imgLine2, imgLine3}) {
        line->SetAutoSize(false);
        QImage ink(line->size(), QImage::Format_ARGB32);
        ink.fill(QColor(0x3C, 0x43, 0x4E));
        line->SetImage(ink);
    }
    TModePanel->setGeometry(230, 12, 430, 80);
    imgModeItem->setObjectName("imgModeItem");
    imgModeItem->move(0, 28);
    imgModeItem->SetHandCursor(true);
    TLedColorPanel->setGeometry(230, 106, 430, 160);
    // Position in this array is the channel number; it gives both the object name suffix and the
    // place in kChannelPlaces.
    const std::array<kit::TThemedImage*, 6> channels = {imgHeaderItem, imgHeader2Item, imgAudioItem,
                                                         imgPCHItem,    imgIOCoverItem, imgADSBItem};
    for (size_t c = 0; c < channels.size(); ++c) {
        channels[c]->setObjectName(QString("ChannelItem%1").arg(c));
        channels[c]->move(kChannelPlaces[c].left, kChannelPlaces[c].top);
        channels[c]->SetHandCursor(true);
    }
    cmbPCH->setObjectName("cmbPCH");
    cmbIOCover->setObjectName("cmbIOCover");
    imgSwapOnOff->setObjectName("imgSwapOnOff");
    editADSBLedNum->setObjectName("editADSBLedNum");
    cmbPCH->setGeometry(0, 118, 180, 26);
    // The tags 3 and 4 match the PCH and I/O cover items' positions in the channel array.
    cmbPCH->setProperty("Tag", 3);
    cmbIOCover->setGeometry(190, 118, 180, 26);
    cmbIOCover->setProperty("Tag", 4);
    TCompSyncPanel->setGeometry(12, 12, 200, 260);
    // This order must match kSyncPlaces. The headset, mouse and keyboard buttons are parented to
    // the page, not the sync panel, so their offsets are page coordinates.
    const TCompSync::Buttons buttons = {imgDramItem, imgHeadsetItem, imgMouseItem,  imgKeyboardItem, imgVGAItem,
                                        imgSSDItem,  imgUSBItem,     imgExtHddItem, imgMousePadItem};
    for (size_t c = 0; c < buttons.size(); ++c) {
        buttons[c]->move(kSyncPlaces[c].left, kSyncPlaces[c].top);
        buttons[c]->SetHandCursor(true);
    }
    TParaCtrlPanel->setGeometry(230, 280, 430, 80);
    lblAddressableRGSwap->setGeometry(0, 4, 180, 22);
    imgSwapOnOff->move(190, 0);
    imgSwapOnOff->SetHandCursor(true);
    lblAddressableNum->setGeometry(0, 44, 180, 22);
    editADSBLedNum->setGeometry(190, 40, 80, 26);
    // 80 holds only until InitUIProperty loads the board's own count.
    editADSBLedNum->setRange(0, 100);
    editADSBLedNum->setValue(80);
    // Form controls the page never uses, below the visible area.
    lblSpeed->move(300, 640);
    trackSpeed->setGeometry(340, 640, 200, 30);
    trackSpeed->SetRange(1, 255);
    trackSpeed->SetPosition(100);
    // The read-back ignores its argument and rereads whatever LED is selected when it fires.
    Timer1.OnRead = [this](int) { Timer1Timer(); };
    Timer2.OnTimer = [this](kit::TOneShotTimer* timer) { timer->Stop(); };
    // The target is packed as channel << 8 | LED, and Timer3Timer unpacks it. Channel 3 with LED 2
    // gives 0x0302.
    Timer3.Where = [this] { return ChosenLeds(); };
    Timer3.OnSend = [this](int leds) { Timer3Timer(leds); };

    // The page's state.
    if (g_TalvLedControl == nullptr) {
        g_TalvLedControl = new TTalvLedControl();
        // A controller made here has not read the board's layout yet.
        if (!g_TalvLedControl->InitLedProperty()) Log(kTag, "Board LED layout not read", LogColour::Red);
    }
    controller_ = g_TalvLedControl;
    hub_ = TCOMPLedCtrl::GetInstance();
    // The hooks let the sync helper ask for the board's effect and the kept colour, and tell the
    // page when a component starts or stops following.
    TCompSync::Hooks hooks;
    hooks.mode = [this] { return BoardMode(); };
    hooks.colour = [this] { return KeptColour(); };
    hooks.switchedOn = [this](uint8_t c, bool created) { CompSyncSwitchedOn(c, created); };
    hooks.switchedOff = [this](uint8_t c, bool last) { CompSyncSwitchedOff(c, last); };
    compSync_ = std::make_unique<TCompSync>(buttons, hub_, m_Theme, m_Config, OnEnableTitleTab, kTag,
                                            TCompSync::Timing{}, std::move(hooks));
    // InitUIProperty uses the channel items, the wheel and the mode box, all of which BuildUI sets
    // up, so it must run second.
    BuildUI();
    InitUIProperty();
}

// Stops the timers and deletes the wheel and grid before the sync helper goes away.
TTalvikLedPanel::~TTalvikLedPanel() {
    ReleaseUI();
    compSync_.reset();
}

// With no controller it returns false without touching the hub. Otherwise the hub's memory updates
// are off only while access runs, and the result of access is returned.
template <typename F>
bool TTalvikLedPanel::Board(F&& access) {
    if (controller_ == nullptr) return false;
    hub_->AllowDimmUpdate(false);
    const bool ok = access(*controller_);
    hub_->AllowDimmUpdate(true);
    return ok;
}

// Returns 0 alike for no controller, a failed read or a channel without LEDs, and callers treat 0
// as unsupported.
uint8_t TTalvikLedPanel::LedCount(uint8_t channel) {
    uint8_t count = 0;
    if (controller_ == nullptr || !controller_->GetChannelLedNum(channel, count)) return 0;
    return count;
}

// colour_ is stored blue, green, red, so it is passed reversed. Red 0x12, green 0x34, blue 0x56
// gives 0x123456.
uint32_t TTalvikLedPanel::KeptColour() const { return MakeColour(colour_[2], colour_[1], colour_[0]); }

bool TTalvikLedPanel::IsSyncing() const { return compSync_->IsSyncing(); }

bool TTalvikLedPanel::BuildUI() {
    imgBackgroung->SetPicture(m_Theme, "MainPanel", 0, "Normal");
    std::string model;
    // Without an SMBIOS instance the model stays empty, and the key then depends only on the CPU.
    if (TSmbiosBase* smbios = TSmbiosBase::GetInstance()) model = smbios->GetBoardModel();
    Log(kTag, "ProjectName: " + model);
    {
        // The CPU object lives only long enough to ask for the vendor.
        TCpuBase cpu;
        channelKey_ = ChannelItemKey(cpu.IsIntel(), model);
    }
    channelItems_ = {imgHeaderItem, imgHeader2Item, imgAudioItem, imgPCHItem, imgIOCoverItem, imgADSBItem};
    // The tag equals the index, and ChannelItemClick reads it back as the channel number.
    for (uint8_t c = 0; c < channelItems_.size(); ++c) {
        ShowChannelItem(c, "Normal");
        channelItems_[c]->SetTag(c);
    }
    // A channel with no LEDs gets the unsupported picture, is disabled and never gets a click
    // handler.
    for (uint8_t c = 0; c < channelItems_.size(); ++c) {
        if (LedCount(c) != 0) {
            channelItems_[c]->OnClick = [this](kit::TThemedImage* sender) { ChannelItemClick(sender); };
        } else {
            ShowChannelItem(c, "Unsupport");
            channelItems_[c]->setEnabled(false);
        }
    }
    // White when there is no theme. A theme colour of 0x332211 gives red 0x11, green 0x22 and blue
    // 0x33, so the lists get 0x112233.
    const int main = m_Theme != nullptr ? m_Theme->GetMainColor() : 0xFFFFFF;
    // The theme's colour is red in the low byte; the lists take 0x00RRGGBB.
    const int rgb = MakeColour(static_cast<uint8_t>(main), static_cast<uint8_t>(main >> 8),
                               static_cast<uint8_t>(main >> 16));
    for (kit::TKitComboBox* list : {cmbPCH, cmbIOCover}) list->SetItemColor(rgb);
    cmbPCH->OnUserPick = [this](kit::TKitComboBox*, int index) { ListSelectionChanged(MbPCH, index); };
    cmbIOCover->OnUserPick = [this](kit::TKitComboBox*, int index) { ListSelectionChanged(MbIOCover, index); };
    editADSBLedNum->OnChange = [this](kit::TKitSpinEdit*, int value) { editADSBLedNumChange(value); };
    imgSwapOnOff->OnClick = [this](kit::TThemedImage*) { imgSwapOnOffClick(); };
    // modePanel_ is created further down, but a click can arrive only after BuildUI returns, so it
    // is set by then.
    imgModeItem->OnClick = [this](kit::TThemedImage*) {
        modePanel_->show();
        modePanel_->raise();
    };

    imgColorWheel->hide();
    colorWheel_ = new TColorWheelPanelv2(this);
    colorWheel_->move(imgColorWheel->x(), imgColorWheel->y());
    // Dragging and releasing both go through the same handler, so every step arms the delayed
    // write.
    colorWheel_->OnColorChanging = [this](int32_t colour) { ColorWheelChanged(colour); };
    colorWheel_->OnColorChanged = [this](int32_t colour) { ColorWheelChanged(colour); };

    modePanel_ = new TLedModePanel(this);
    // The grid sits just inside the horizontal divider, hidden until the mode box is clicked.
    modePanel_->move(imgLine2->x() + 3, imgLine2->y() + 3);
    modePanel_->hide();
    m_Built = true;
    return true;
}

// The timers stop first because their callbacks use the wheel and the controller, which are
// released next.
void TTalvikLedPanel::ReleaseUI() {
    Timer1.Stop();
    Timer2.Stop();
    Timer3.Stop();
    delete colorWheel_;
    colorWheel_ = nullptr;
    delete modePanel_;
    modePanel_ = nullptr;
    TSmbiosBase::FreeInstance();
    // Borrowed: the main window deletes the board controller once.
    controller_ = nullptr;
}

// Uses the wheel and the grid, so it must follow BuildUI. The grid's events reach the page only
// once this has run.
bool TTalvikLedPanel::ResizeUI() {
    resize(imgBackgroung->width(), imgBackgroung->height());
    colorWheel_->ResizeUI();
    // Sizing the wheel shows red; the board's colour read at building stays in front.
    ShowWheelColour();
    modePanel_->ResizeUI();
    modePanel_->OnColorWheelEnable = [this](bool wheel, bool sliders) { SetColorWheelEnabled(wheel, sliders); };
    modePanel_->OnModeShown = [this](uint8_t mode) { ModeShown(mode); };
    modePanel_->OnChannelItemsEnable = [this](bool enabled) { SetChannelItemsEnabled(enabled); };
    modePanel_->OnCompSyncEnable = [this](bool enabled) { SetCompSyncItemsEnabled(enabled); };
    modePanel_->OnModeItemChange = [this](uint8_t mode) { imgModeItemChange(mode); };
    modePanel_->OnIsSyncing = [this] { return IsSyncing(); };
    modePanel_->OnSyncModeChange = [this](uint8_t mode) { compSync_->SetMode(mode); };
    return true;
}

// The picture is chosen by the board's key, with the channel as the index and the state name
// ("Normal", "Selected" or "Unsupport").
void TTalvikLedPanel::ShowChannelItem(uint8_t channel, const char* state) {
    channelItems_[channel]->SetPicture(m_Theme, channelKey_, channel, state);
}

// Only the addressable header's channel shows these controls.
void TTalvikLedPanel::ShowAddressable(bool shown) {
    for (QWidget* control : std::initializer_list<QWidget*>{lblAddressableNum, editADSBLedNum, lblAddressableRGSwap,
                                                             imgSwapOnOff})
        control->setVisible(shown);
}

// The picture index is mode minus LedModeOff, so LedModeOff shows picture 0, and any mode above
// LedModeRainbow shows Rainbow's picture.
void TTalvikLedPanel::ShowMode(uint8_t mode) {
    // An effect outside the list shows the nearest entry, as the other pages'
    // lists do: the box keeps a picture, so the grid it opens stays reachable.
    imgModeItem->SetPicture(m_Theme, "ModeItemSel", std::clamp<int>(mode, LedModeOff, LedModeRainbow) - LedModeOff,
                            "Selected");
}

// The wheel takes red, green, blue, the reverse of colour_'s storage.
void TTalvikLedPanel::ShowWheelColour() {
    colorWheel_->SetColorWheelPanelColor(colour_[2], colour_[1], colour_[0], true);
}

// Each LED's entry carries its index as data, and "All Select" carries the count, which IsWhole
// recognises. A count of 3 gives "PCH 0" to "PCH 2" plus "All Select" with data 3. A count of 0
// gives one blank entry and hides the list.
void TTalvikLedPanel::FillList(kit::TKitComboBox* list, uint8_t channel, const char* caption) {
    list->clear();
    const uint8_t count = LedCount(channel);
    if (count > 0) {
        for (int i = 0; i < count; ++i) list->addItem(QString("  %1 %2").arg(caption).arg(i), i);
        list->addItem("  All Select", count);
        list->setVisible(true);
    } else {
        list->addItem("", 0);
        list->setVisible(false);
    }
    list->view()->setMinimumWidth(180);
    // 250 / 20 shows 12 rows before scrolling.
    list->setMaxVisibleItems(250 / 20);
    list->SetItemIndex(0);
}

// Every channel's LED choice resets to 0, and the first channel with LEDs becomes selected. If
// none has LEDs, selectedChannel_ keeps its current value, 0 on first use.
void TTalvikLedPanel::InitUIProperty() {
    Log("TTalvikLedPanel ", "InitUIProperty entry");
    bool found = false;
    for (uint8_t c = 0; c < channelItems_.size(); ++c) {
        selectedLed_[c] = 0;
        if (!found && LedCount(c) != 0) {
            found = true;
            selectedChannel_ = c;
            // Selects LED 0 of the chosen channel on the board.
            Board([&](TTalvLedControl& board) { return board.SelectLed(c, 0); });
        }
    }
    ShowChannelItem(selectedChannel_, "Selected");
    uint8_t blue = 0, green = 0, red = 0;
    // A failed read leaves the kept colour as it was.
    if (Board([&](TTalvLedControl& board) {
            return board.GetColor(selectedChannel_, selectedLed_[selectedChannel_], blue, green, red);
        })) {
        colour_[0] = blue;
        colour_[1] = green;
        colour_[2] = red;
    }
    ShowWheelColour();
    uint8_t mode = 0;
    // The mode box changes only when the board's effect could be read.
    if (Board([&](TTalvLedControl& board) { return board.GetMode(mode); })) ShowMode(mode);
    FillList(cmbPCH, MbPCH, "PCH");
    FillList(cmbIOCover, MbIOCover, "IOCover");
    uint8_t count = 0;
    if (Board([&](TTalvLedControl& board) { return board.GetAddressableLedNum(count); })) {
        const QSignalBlocker quiet(editADSBLedNum);
        editADSBLedNum->setValue(count);
    }
    ShowAddressable(selectedChannel_ == MbADSB);
    uint8_t swap = 0;
    if (Board([&](TTalvLedControl& board) { return board.GetADSBRGSwap(swap); }))
        imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, swap != 0 ? "Selected" : "Normal");
    Log("TTalvikLedPanel ", "InitUIProperty end");
}

// Disabled items keep their unsupported picture, because only enabled ones are reset to "Normal".
void TTalvikLedPanel::ShowSelectedChannel() {
    for (uint8_t c = 0; c < channelItems_.size(); ++c) {
        if (c == selectedChannel_)
            ShowChannelItem(c, "Selected");
        else if (channelItems_[c]->isEnabled())
            ShowChannelItem(c, "Normal");
    }
}

// section_ of -1 means nothing has been clicked or picked yet, so the first click adopts the
// current channel. A different channel flushes the waiting colour to its old target before
// switching, then reads the new one back. Clicking the same channel only repaints, and each
// channel keeps its own LED choice.
void TTalvikLedPanel::ChannelItemClick(kit::TThemedImage* sender) {
    const int tag = sender->Tag();
    Log("Section ", std::to_string(section_) + "->" + std::to_string(tag));
    if (section_ == -1) section_ = selectedChannel_;
    if (tag != section_) {
        FlushPendingWrites();
        Timer1.Start();
        section_ = tag;
        selectedChannel_ = static_cast<uint8_t>(tag);
    }
    // The clicked item is the selected channel from here on.
    for (uint8_t c = 0; c < channelItems_.size(); ++c) {
        if (channelItems_[c] == sender)
            ShowChannelItem(c, "Selected");
        else if (channelItems_[c]->isEnabled())
            ShowChannelItem(c, "Normal");
    }
    ShowAddressable(tag == MbADSB);
}

// A negative index comes from a cleared list and is ignored. If the channel or the LED differs,
// the waiting colour is flushed first. Picking the same LED on the current channel does nothing
// more. For example, with section_ 3 and LED 0, picking index 2 flushes, stores LED 2 and starts
// the read-back.
void TTalvikLedPanel::ListSelectionChanged(uint8_t channel, int index) {
    if (index < 0) return;
    Log("SectionSelection", " Sel Section: " + std::to_string(channel) + " Sel Item: " + std::to_string(index));
    if (channel != section_ || index != selectedLed_[channel]) FlushPendingWrites();
    if (channel == section_) {
        if (index == selectedLed_[channel]) return;
        Log("ItemSelectionChanged", std::to_string(selectedLed_[channel]) + "->" + std::to_string(index));
        selectedLed_[channel] = static_cast<uint8_t>(index);
    } else {
        Log("SectionSelectionChanged", std::to_string(section_) + "->" + std::to_string(channel));
        section_ = channel;
        selectedLed_[channel] = static_cast<uint8_t>(index);
        selectedChannel_ = channel;
        ShowSelectedChannel();
    }
    Timer1.Start();
}

// An LED number equal to the channel's count is the "All Select" entry, so the write covers the
// whole channel.
bool TTalvikLedPanel::IsWhole(uint8_t channel, uint8_t led) const {
    uint8_t count = 0;
    return controller_ != nullptr && controller_->GetChannelLedNum(channel, count) && led == count;
}

// "All Select", or a channel with a single LED, reads LED 0 as the colour to show. A failed read
// leaves colour_ and the wheel unchanged.
void TTalvikLedPanel::Timer1Timer() {
    const uint8_t channel = selectedChannel_;
    uint8_t led = selectedLed_[channel];
    const uint8_t count = LedCount(channel);
    if (led == count || count == 1) {
        Log("ItemSelectionChanged", "Read Section All Select RGB");
        led = 0;
    }
    uint8_t blue = 0, green = 0, red = 0;
    if (!Board([&](TTalvLedControl& board) { return board.GetColor(channel, led, blue, green, red); })) return;
    colour_[0] = blue;
    colour_[1] = green;
    colour_[2] = red;
    Log("Get Color", " RED: " + std::to_string(red) + " GREEN: " + std::to_string(green) +
                         " BLUE: " + std::to_string(blue));
    ShowWheelColour();
}

// While a component follows the board, the colour goes to the sync helper instead of a delayed
// board write.
void TTalvikLedPanel::ColorWheelChanged(int32_t colour) {
    colour_[0] = BlueOf(static_cast<uint32_t>(colour));
    colour_[1] = GreenOf(static_cast<uint32_t>(colour));
    colour_[2] = RedOf(static_cast<uint32_t>(colour));
    if (IsSyncing())
        compSync_->SetColour(KeptColour());
    else
        Timer3.Arm();
}

// If the effect can't be read, the write is dropped. In the music effect the colour is stored as
// that effect's property, with speed 0, rather than per LED.
void TTalvikLedPanel::Timer3Timer(int leds) {
    uint8_t mode = 0;
    if (!Board([&](TTalvLedControl& board) { return board.GetMode(mode); })) return;
    if (mode == LedModeMusic) {
        Board([&](TTalvLedControl& board) {
            return board.SetLedProperty(LedModeMusic, colour_[0], colour_[1], colour_[2], 0);
        });
        return;
    }
    // 0x0402 unpacks to channel 4, LED 2.
    const auto channel = static_cast<uint8_t>(leds >> 8);
    const auto led = static_cast<uint8_t>(leds);
    const bool whole = IsWhole(channel, led);
    Log("Change Color", " RED: " + std::to_string(colour_[2]) + " GREEN: " + std::to_string(colour_[1]) +
                            " BLUE: " + std::to_string(colour_[0]));
    Board([&](TTalvLedControl& board) { return board.SetColor(channel, led, KeptColour(), whole); });
}

// Effects without a user colour change nothing here. Music shows its stored colour. Any other
// effect rereads the selected LED, unless syncing, when the kept colour is shown as it is.
void TTalvikLedPanel::ModeShown(uint8_t mode) {
    switch (mode) {
    case LedModeOff:
    case LedModeRandom:
    case LedModeWave:
    case LedModeRainbow:
        return;
    case LedModeMusic: {
        uint8_t blue = 0, green = 0, red = 0, speed = 0;
        if (Board([&](TTalvLedControl& board) {
                return board.GetLedProperty(LedModeMusic, blue, green, red, speed);
            })) {
            colour_[0] = blue;
            colour_[1] = green;
            colour_[2] = red;
        }
        ShowWheelColour();
        return;
    }
    default:
        if (IsSyncing())
            ShowWheelColour();
        else
            Timer1.Start();
    }
}

// Both true or both false switch the whole wheel panel; a mixed pair goes to the wheel and the
// sliders separately.
void TTalvikLedPanel::SetColorWheelEnabled(bool wheel, bool sliders) {
    if (wheel && sliders)
        colorWheel_->SetEnabled(true);
    else if (!wheel && !sliders)
        colorWheel_->SetEnabled(false);
    else
        colorWheel_->SetColorWheelEnabled(wheel, sliders);
}

// Even when enabling, channels without LEDs stay unsupported. The selected item gets its
// "Selected" picture back only if it is enabled, and each list shows only when its channel has
// LEDs.
void TTalvikLedPanel::SetChannelItemsEnabled(bool enabled) {
    for (uint8_t c = 0; c < channelItems_.size(); ++c) {
        const bool on = enabled && LedCount(c) != 0;
        ShowChannelItem(c, on ? "Normal" : "Unsupport");
        channelItems_[c]->setEnabled(on);
    }
    if (enabled) {
        if (channelItems_[selectedChannel_]->isEnabled()) ShowChannelItem(selectedChannel_, "Selected");
        cmbPCH->setVisible(LedCount(MbPCH) != 0);
        cmbIOCover->setVisible(LedCount(MbIOCover) != 0);
    } else {
        cmbPCH->setVisible(false);
        cmbIOCover->setVisible(false);
    }
}

void TTalvikLedPanel::SetCompSyncItemsEnabled(bool enabled) { compSync_->SetItemsEnabled(enabled); }

void TTalvikLedPanel::imgModeItemChange(uint8_t mode) {
    Log(kTag, "imgModeItemChange entry", LogColour::Red);
    ShowMode(mode);
}

// The spin edit's range of 0 to 100 keeps the value within uint8_t.
void TTalvikLedPanel::editADSBLedNumChange(int value) {
    Board([&](TTalvLedControl& board) { return board.SetAddressableLedNum(static_cast<uint8_t>(value)); });
}

// The current swap is read from the board, not taken from the picture, so a failed read or write
// leaves the switch unchanged.
void TTalvikLedPanel::imgSwapOnOffClick() {
    uint8_t swap = 0;
    // The switch follows only what the board took.
    if (!Board([&](TTalvLedControl& board) { return board.GetADSBRGSwap(swap); })) return;
    const uint8_t flipped = swap != 0 ? 0 : 1;
    if (!Board([&](TTalvLedControl& board) { return board.SetADSBRGSwap(flipped); })) return;
    Log("imgSwapOnOffClick", std::string("Swap->") + (flipped != 0 ? "1" : "0"), LogColour::Yellow);
    imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, flipped != 0 ? "Selected" : "Normal");
}

uint8_t TTalvikLedPanel::BoardMode() {
    uint8_t mode = 0;
    // A failed read starts the sync in the effect the grid shows.
    if (!Board([&](TTalvLedControl& board) { return board.GetMode(mode); })) mode = modePanel_->CurrentMode();
    return mode;
}

// When the hook reports created, the grid's sync modes are turned off and the grid refreshed.
// While a component follows, the addressable controls are hidden if that channel is selected.
void TTalvikLedPanel::CompSyncSwitchedOn(uint8_t, bool created) {
    if (created) {
        modePanel_->SetSyncModesEnabled(false);
        modePanel_->RefreshUIProperty();
    }
    if (selectedChannel_ == MbADSB) ShowAddressable(false);
}

// Only the last component to stop restores the grid's sync modes and the addressable controls.
void TTalvikLedPanel::CompSyncSwitchedOff(uint8_t, bool last) {
    if (!last) return;
    modePanel_->SetSyncModesEnabled(true);
    modePanel_->RefreshUIProperty();
    if (selectedChannel_ == MbADSB) ShowAddressable(true);
}

// The sync items are set up before the grid loads its mode.
void TTalvikLedPanel::InitCompSyncItems() {
    compSync_->InitCompSyncItems();
    modePanel_->InitMode();
}

// These calls go straight to the sync helper.
void TTalvikLedPanel::SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) { compSync_->SetMcuAdapters(adapters); }
void TTalvikLedPanel::SetMcuType(McuType type) { compSync_->SetMcuType(type); }
bool TTalvikLedPanel::IsCompSync(CompChannel channel) const { return compSync_->IsCompSync(channel); }
bool TTalvikLedPanel::IsComponentTabHeld() const { return compSync_->IsComponentTabHeld(); }
void TTalvikLedPanel::StopCompSync(CompChannel channel) { compSync_->StopCompSync(channel); }
void TTalvikLedPanel::SetCompSyncSupport(bool supported, CompChannel channel) {
    compSync_->SetCompSyncSupport(supported, channel);
}
void TTalvikLedPanel::SyncCompRestore() { compSync_->SyncCompRestore(); }
void TTalvikLedPanel::AutoSync() { compSync_->AutoSync(); }
void TTalvikLedPanel::ResumeSync() { compSync_->ResumeSync(); }
