/*
 * Runs the graphics-card LED page for command-packet microcontrollers. The constructor lays out
 * the fixed controls and the card and channel buttons. InitMcuAdapters then sizes the per-card
 * channel table and calls BuildUI, which sets pictures and handlers and creates the colour wheel
 * and mode grid once. It then calls RefreshAll, which reads every card's channel and shows card 0.
 * ResizeUI wires the mode grid to the page. Card and channel clicks flush queued writes before
 * switching, because effect and colour writes carry a target packing card and channel; the wheel,
 * Timer1 and Timer3 share m_PageColor, held as blue, green, red.
 */
#include "ui/pages/Talvvganu121panel.h"

#include <algorithm>

#include "core/Debugconsole.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Ledpageparts.h"
#include "ui/pages/Vganu121modepanel.h"

namespace {

constexpr const char* kTag = "TTalvVgaNU121Panel";

// Card buttons by PCI subsystem id.
struct CardSkinEntry {
    uint32_t subsystemId;
    uint8_t skin;
};
// Searched linearly by CardSkin; the first matching id wins and an id not listed gets skin 0.
constexpr CardSkinEntry kCardSkins[] = {
    {0x50431849, 2}, {0x51031849, 1}, {0x51041849, 1}, {0x51111849, 1}, {0x51121849, 1}, {0x51161849, 3},
    {0x51211849, 4}, {0x51221849, 4}, {0x52011849, 5}, {0x52021849, 5}, {0x52031849, 5}, {0x52041849, 5},
    {0x52051849, 5}, {0x52061849, 7}, {0x52121849, 6}, {0x52131849, 6}, {0x52141849, 6},
};
// Cards whose channel buttons have pictures of their own.
constexpr uint32_t kSecondChannelArt[] = {0x52021849, 0x52121849, 0x52061849};

// Card button i sits at x = 8, y = 52 + 66 * i, so the seventh button (i = 6) lands at y = 448,
// inside the 516-high card list panel.
constexpr int kCardLeft = 8, kCardTop = 52, kCardStep = 66;

// The channel buttons: shown after building or not, and where they sit on
// the channel panel.
struct ChannelButton {
    bool shown;
    int row;
    int column;
};
// Indexed by button tag, so the order here is the tag order; hidden entries get a place too and
// keep it if later shown.
constexpr ChannelButton kChannelPlaces[TTalvVgaNU121Panel::kChannelButtons] = {
    {true, 0, 0},   // 0 back plate
    {false, 2, 0},  // 1
    {false, 2, 1},  // 2
    {true, 0, 1},   // 3 ARGB pin header
    {false, 2, 2},  // 4
    {false, 3, 0},  // 5
    {true, 0, 2},   // 6 top side
    {true, 1, 0},   // 7 front cover
    {true, 1, 1},   // 8 fan
    {false, 3, 1},  // 9
    {true, 1, 2},   // 10 all channels
};
// Tag 10 (row 1, column 2) lands at x = 10 + 2 * 145 = 300 and y = 44 + 1 * 50 = 94.
constexpr int ChannelLeft(int column) { return 10 + column * 145; }
constexpr int ChannelTop(int row) { return 44 + row * 50; }

// Channels with an addressable strip.
constexpr bool IsAddressable(uint8_t selection) { return selection == 2 || selection == 3; }

// Effects whose colour the wheel shows: after one of them is set up the
// wheel takes the channel's colour.
constexpr bool ReloadsColour(uint8_t mode) {
    // Every mode outside 0, 4 to 7, 14 and 15 gives true, and then OnModeUI starts Timer1 so the
    // wheel reads back the channel's colour.
    return mode != 0 && mode != 4 && mode != 5 && mode != 6 && mode != 7 && mode != 14 && mode != 15;
}

// Writes through the debug console singleton; messages are green unless a colour is given.
void Log(const std::string& tag, const std::string& message, uint16_t colour = LogColour::Green) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

// A card that does not answer keeps what it had and the page what it showed; the log says so.
void Took(bool ok, const char* what) {
    // Only logs, and only on failure; callers carry on the same way whether the card took the call
    // or not.
    if (!ok) Log(what, "not taken", LogColour::Red);
}

}  // namespace

uint8_t TTalvVgaNU121Panel::CardSkin(uint32_t subsystemId) {
    for (const CardSkinEntry& entry : kCardSkins)
        if (entry.subsystemId == subsystemId) return entry.skin;
    return 0;
}

// Only channels 0 to 9 are counted, not the all-channels tag. With fewer than two active the older
// art is used; otherwise ids in kSecondChannelArt get the second art and the rest the standard
// one.
std::string TTalvVgaNU121Panel::ChannelItemComponent(IMcuAdapter* firstCard) {
    int active = 0;
    for (uint8_t channel = 0; channel < kAllChannels; ++channel)
        if (firstCard->IsChannelActive(channel)) ++active;
    if (active < 2) return "VGAChannelItemOld";
    const uint32_t id = firstCard->GetSubDeviceId();
    return std::find(std::begin(kSecondChannelArt), std::end(kSecondChannelArt), id) != std::end(kSecondChannelArt)
               ? "VGAChannelItem2"
               : "VGAChannelItem";
}

// Builds the fixed layout only. Channel tags, pictures and card and channel click handlers come in
// BuildUI, and the channel table stays empty until InitMcuAdapters.
TTalvVgaNU121Panel::TTalvVgaNU121Panel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      imgLine1(new kit::TThemedImage(this)),
      imgLine2(new kit::TThemedImage(this)),
      imgLine3(new kit::TThemedImage(this)),
      TCardListPanel(new kit::TSmoothPanel(this)),
      imgVgaCardText(new kit::TThemedImage(TCardListPanel)),
      TLedColorPanel(new kit::TSmoothPanel(this)),
      imgLedColorText(new kit::TThemedImage(TLedColorPanel)),
      TModePanel(new kit::TSmoothPanel(this)),
      imgLedModeText(new kit::TThemedImage(TModePanel)),
      imgModeItem(new kit::TThemedImage(TModePanel)),
      imgColorWheel(new kit::TThemedImage(this)),
      TParaCtrlPanel(new kit::TSmoothPanel(this)),
      lblAddressableRGSwap(new kit::TKitLabel("Addressable RGSwap", TParaCtrlPanel)),
      imgSwapOnOff(new kit::TThemedImage(TParaCtrlPanel)),
      lblAddressableNum(new kit::TKitLabel("Addressable LED Number", TParaCtrlPanel)),
      editADSBLedNum(new kit::TKitSpinEdit(TParaCtrlPanel)) {
    resize(992, 648);
    imgLine1->setGeometry(157, 12, 2, 506);
    imgLine1->SetImage(ledpageparts::LinePicture(2, 506));
    imgLine2->setGeometry(161, 147, 455, 2);
    imgLine2->SetImage(ledpageparts::LinePicture(455, 2));
    imgLine3->setGeometry(625, 12, 2, 506);
    imgLine3->SetImage(ledpageparts::LinePicture(2, 506));
    TCardListPanel->setGeometry(0, 0, 155, 516);
    imgVgaCardText->setGeometry(10, 14, 140, 26);
    imgVgaCardText->SetImage(ledpageparts::CaptionPicture("VGA CARD", 140, 26));
    TModePanel->setGeometry(161, 3, 445, 141);
    imgLedModeText->setGeometry(10, 11, 150, 26);
    imgLedModeText->SetImage(ledpageparts::CaptionPicture("LED MODE", 150, 26));
    imgModeItem->move(10, 56);
    imgModeItem->SetHandCursor(true);
    TLedColorPanel->setGeometry(161, 152, 455, 366);
    imgLedColorText->setGeometry(10, 8, 150, 26);
    imgLedColorText->SetImage(ledpageparts::CaptionPicture("LED CHANNEL", 150, 26));
    imgColorWheel->setGeometry(638, 19, 260, 260);
    TParaCtrlPanel->setGeometry(638, 446, 259, 77);
    lblAddressableRGSwap->setGeometry(0, 6, 190, 26);
    imgSwapOnOff->move(196, 6);
    imgSwapOnOff->SetHandCursor(true);
    lblAddressableNum->setGeometry(0, 44, 190, 26);
    editADSBLedNum->setGeometry(196, 44, 60, 26);
    // The range 1 to 100 keeps the value inside the byte editADSBLedNumChange sends; RefreshAll
    // puts the default 80 back.
    editADSBLedNum->setRange(1, 100);
    editADSBLedNum->setValue(80);
    // Each card button's tag is its index, which imgCardItemClick reads back as the card to
    // select.
    for (int i = 0; i < kCardButtons; ++i) {
        auto* item = new kit::TThemedImage(TCardListPanel);
        item->move(kCardLeft, kCardTop + i * kCardStep);
        item->SetTag(i);
        item->SetHandCursor(true);
        item->setObjectName(QString("CardItem%1").arg(i));
        m_CardItems[static_cast<size_t>(i)] = item;
    }
    ledpageparts::NumberDeviceButtons(m_CardItems, "Graphics Card", m_Theme);
    for (int tag = 0; tag < kChannelButtons; ++tag) {
        auto* item = new kit::TThemedImage(TLedColorPanel);
        item->move(ChannelLeft(kChannelPlaces[tag].column), ChannelTop(kChannelPlaces[tag].row));
        item->SetHandCursor(true);
        item->setObjectName(QString("ChannelItem%1").arg(tag));
        m_ChannelItems[static_cast<size_t>(tag)] = item;
    }
    // Puts the background under every sibling, so the panels and lines created before it still
    // draw on top.
    imgBackgroung->lower();

    imgModeItem->setObjectName("imgModeItem");
    imgSwapOnOff->setObjectName("imgSwapOnOff");
    editADSBLedNum->setObjectName("editADSBLedNum");
    imgModeItem->OnClick = [this](kit::TThemedImage*) { imgModeItemClick(); };
    imgSwapOnOff->OnClick = [this](kit::TThemedImage*) { imgSwapOnOffClick(); };
    editADSBLedNum->OnChange = [this](kit::TKitSpinEdit*, int) { editADSBLedNumChange(); };
    // Whatever target Where returns is the one Timer3Timer receives, so a colour reaches the card
    // and channel it was chosen on.
    Timer1.OnRead = [this](int) { Timer1Timer(); };
    Timer3.Where = [this] { return CurrentTarget(); };
    Timer3.OnSend = [this](int target) { Timer3Timer(target); };
}

// The timers stop before ReleaseUI, which lets initialised cards store their settings and deletes
// the wheel and grid. ReleaseUI nulls both pointers, so calling it again deletes nothing.
TTalvVgaNU121Panel::~TTalvVgaNU121Panel() {
    Timer1.Stop();
    Timer3.Stop();
    ReleaseUI();
}

// Only stores the list; InitMcuAdapters must follow before the page reads any card.
void TTalvVgaNU121Panel::SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) { m_pAdapters = adapters; }

// The flag is set first so BackupAdapters works from here on. The table gets one 0 per card for
// RefreshAll to fill. BuildUI must run before RefreshAll because RefreshAll uses the colour wheel
// BuildUI creates.
void TTalvVgaNU121Panel::InitMcuAdapters() {
    m_Initialized = true;
    m_CardSelection.assign(m_pAdapters.size(), 0);
    BuildUI();
    RefreshAll();
}

// A card that fails is logged and the remaining cards still store theirs.
void TTalvVgaNU121Panel::BackupAdapters() {
    if (!m_Initialized) return;
    for (IMcuAdapter* card : m_pAdapters) Took(card->FWBackup(), "VGA FWBackup");
}

// Null when m_CurCard is outside the list, for example when there are no cards.
IMcuAdapter* TTalvVgaNU121Panel::Card() const {
    return static_cast<size_t>(m_CurCard) < m_pAdapters.size() ? m_pAdapters[static_cast<size_t>(m_CurCard)] : nullptr;
}

// Can run again: skins are reset and each button's visibility, enabled state and handler are set
// anew, while the wheel and mode grid are created only when absent.
bool TTalvVgaNU121Panel::BuildUI() {
    imgBackgroung->SetPicture(m_Theme, "MainPanel", 0, "Normal");

    m_CardSkin.fill(0);
    for (size_t i = 0; i < m_CardItems.size(); ++i) {
        kit::TThemedImage* item = m_CardItems[i];
        // Buttons beyond the number of cards are hidden and disabled.
        if (i >= m_pAdapters.size()) {
            item->hide();
            item->setEnabled(false);
            continue;
        }
        m_CardSkin[i] = CardSkin(m_pAdapters[i]->GetSubDeviceId());
        item->SetPicture(m_Theme, "VgaCard", m_CardSkin[i], "Normal");
        item->OnClick = [this](kit::TThemedImage* sender) { imgCardItemClick(sender); };
    }

    IMcuAdapter* first = m_pAdapters.empty() ? nullptr : m_pAdapters.front();
    // With no cards the standard channel art is used.
    m_ChannelItemComponent = first != nullptr ? ChannelItemComponent(first) : "VGAChannelItem";
    for (int tag = 0; tag < kChannelButtons; ++tag) {
        kit::TThemedImage* item = m_ChannelItems[static_cast<size_t>(tag)];
        item->SetTag(tag);
        const bool shown = kChannelPlaces[tag].shown;
        item->setVisible(shown);
        item->setEnabled(shown);
        if (shown) item->SetPicture(m_Theme, m_ChannelItemComponent, tag, "Normal");
    }
    // What the first card has holds for every card.
    for (int tag = 0; tag < kChannelButtons; ++tag) {
        kit::TThemedImage* item = m_ChannelItems[static_cast<size_t>(tag)];
        // Tag 10 is always clickable, and the other tags follow the first card. An unsupported
        // button gets the Unsupport picture, is disabled and loses its handler; ShowChannelButtons
        // repaints only enabled buttons, so it keeps that picture.
        const bool active = tag == kAllChannels || (first != nullptr && first->IsChannelActive(static_cast<uint8_t>(tag)));
        if (active) {
            item->OnClick = [this](kit::TThemedImage* sender) { imgChannelItemClick(sender); };
        } else {
            item->SetPicture(m_Theme, m_ChannelItemComponent, tag, "Unsupport");
            item->setEnabled(false);
            item->OnClick.Clear();
        }
    }

    // The placeholder image only marks the wheel's position.
    imgColorWheel->hide();
    if (m_ColorWheel == nullptr) {
        m_ColorWheel = new TColorWheelPanelv2(this);
        m_ColorWheel->move(imgColorWheel->x(), imgColorWheel->y());
        m_ColorWheel->OnColorChanging = [this](int32_t colour) { ColorWheelChange(colour); };
        m_ColorWheel->OnColorChanged = [this](int32_t colour) { ColorWheelChange(colour); };
        // The wheel's frame reaches down over the strip controls, which stay on top.
        TParaCtrlPanel->raise();
    }
    if (m_ModePanel == nullptr) {
        // With imgLine2 at (161, 147) the grid sits at (164, 150); it stays hidden until
        // imgModeItemClick shows it.
        m_ModePanel = new TVgaNU121ModePanel(this);
        m_ModePanel->move(imgLine2->x() + 3, imgLine2->y() + 3);
        m_ModePanel->hide();
    }
    m_Built = true;
    return true;
}

// Cards store their settings first, if initialised. Nulling the pointers lets BuildUI create the
// frames again and keeps a second call from deleting them twice.
void TTalvVgaNU121Panel::ReleaseUI() {
    BackupAdapters();
    delete m_ColorWheel;
    m_ColorWheel = nullptr;
    delete m_ModePanel;
    m_ModePanel = nullptr;
}

// The page takes the background picture's size. BindModePanel runs on every resize and assigns the
// grid's handlers again before RefreshMode is called.
bool TTalvVgaNU121Panel::ResizeUI() {
    resize(imgBackgroung->size());
    if (m_ColorWheel != nullptr) m_ColorWheel->ResizeUI();
    if (m_ModePanel != nullptr) {
        m_ModePanel->ResizeUI();
        BindModePanel();
        m_ModePanel->RefreshMode();
    }
    return true;
}

void TTalvVgaNU121Panel::BindModePanel() {
    TVgaNU121ModePanel* grid = m_ModePanel;
    // Both flags on enable the whole wheel and both off disable it; a mixed pair enables the wheel
    // and the bars separately.
    grid->OnColorEnable = [this](bool wheel, bool bars) {
        if (wheel && bars)
            m_ColorWheel->SetEnabled(true);
        else if (!wheel && !bars)
            m_ColorWheel->SetEnabled(false);
        else
            m_ColorWheel->SetColorWheelEnabled(wheel, bars);
    };
    grid->OnModeUI = [this](uint8_t mode) {
        if (ReloadsColour(mode)) Timer1.Start();
    };
    grid->OnModeApplied = [this](uint8_t mode) {
        Log(kTag, "imgModeItemChange entry", LogColour::Red);
        ShowCurrentMode(mode);
    };
    grid->OnGetMode = [this](uint8_t* mode) {
        IMcuAdapter* card = Card();
        return card != nullptr && card->GetLedMode(mode);
    };
    // The grid's delayed effect write records its target the same way Timer3 does. OnSetMode
    // resolves it with CardOf and writes nothing when the index is past the list.
    grid->ModeWrite().Where = [this] { return CurrentTarget(); };
    grid->OnSetMode = [this](uint8_t mode) {
        // The effect goes to the card it was chosen on.
        if (IMcuAdapter* card = CardOf(m_ModePanel->ModeWrite().Target())) Took(card->SetLedMode(mode), "VGA SetLedMode");
    };
    grid->OnGetSpeed = [this](uint8_t mode, uint8_t zero, uint8_t* speed) {
        IMcuAdapter* card = Card();
        return card != nullptr && card->GetLedProperty(mode, zero, speed);
    };
    // Speed reads and writes go to the current card. The int speed is cut to its low byte, so 300
    // would send 44.
    grid->OnSetSpeed = [this](uint8_t mode, uint8_t zero, int* speed) {
        const auto value = static_cast<uint8_t>(*speed);
        if (IMcuAdapter* card = Card()) Took(card->SetLedProperty(mode, zero, &value), "VGA SetLedProperty");
    };
}

void TTalvVgaNU121Panel::ShowCurrentMode(uint8_t mode) {
    imgModeItem->SetPicture(m_Theme, "ModeItemSel", TVgaNU121ModePanel::ShownIndex(mode), "Selected");
}

// A failed channel read keeps the stored value, which is 0 right after InitMcuAdapters. With no
// cards the method stops after resetting m_CurCard.
void TTalvVgaNU121Panel::RefreshAll() {
    for (size_t card = 0; card < m_pAdapters.size(); ++card) {
        uint8_t channel = m_CardSelection[card];
        if (m_pAdapters[card]->GetChannel(&channel)) m_CardSelection[card] = channel;
    }
    m_CurCard = 0;
    if (m_pAdapters.empty()) return;
    m_CardItems[0]->SetPicture(m_Theme, "VgaCard", m_CardSkin[0], "Selected");
    // m_ShowingCount keeps editADSBLedNumChange from writing the default 80 to a card.
    m_ShowingCount = true;
    editADSBLedNum->setValue(80);
    m_ShowingCount = false;
    // The swap switch starts off; ShowAddressableControls shows the card's value once an
    // addressable channel is selected.
    imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, "Normal");
    RefreshChannelItems(0);
    TakeCardColor();
    uint8_t mode = 0;
    Took(m_pAdapters[0]->GetLedMode(&mode), "VGA GetLedMode");
    ShowCurrentMode(mode);
}

// Reads into the shared m_PageColor, so a successful read replaces the colour the wheel last set;
// the wheel must already exist.
void TTalvVgaNU121Panel::TakeCardColor() {
    IMcuAdapter* card = Card();
    // A colour not read leaves the wheel as it is.
    if (card == nullptr || !card->GetChannelColor(m_PageColor)) return;
    m_ColorWheel->SetColorWheelPanelColor(m_PageColor[2], m_PageColor[1], m_PageColor[0], true);
}

// Only enabled buttons are repainted, so unsupported ones keep Unsupport; tag 10 shows Selected
// while sync is on.
void TTalvVgaNU121Panel::ShowChannelButtons(uint8_t selection) {
    for (kit::TThemedImage* item : m_ChannelItems)
        if (item->isEnabled())
            item->SetPicture(m_Theme, m_ChannelItemComponent, item->Tag(), item->Tag() == selection ? "Selected" : "Normal");
}

// The hold keeps the sync and channel reads together. With sync set the card shows as all channels
// (10) and its channel register is not read; a failed channel read keeps the stored selection.
void TTalvVgaNU121Panel::RefreshChannelItems(size_t card) {
    if (card >= m_pAdapters.size()) return;
    IMcuAdapter* adapter = m_pAdapters[card];
    uint8_t sync = 0;
    uint8_t channel = m_CardSelection[card];
    {
        auto hold = adapter->Hold();
        if (!adapter->GetSync(&sync)) sync = 0;  // not read: shown as the selected channel alone
        if (sync == 0) Took(adapter->GetChannel(&channel), "VGA GetChannel");
    }
    m_CardSelection[card] = sync != 0 ? kAllChannels : channel;
    ShowChannelButtons(m_CardSelection[card]);
    ShowAddressableControls(m_CardSelection[card]);
}

// Only selections 2 and 3 read the card's LED count and swap into the controls, under
// m_ShowingCount so the count isn't written back. Other selections just hide all four controls.
void TTalvVgaNU121Panel::ShowAddressableControls(uint8_t selection) {
    const bool addressable = IsAddressable(selection);
    if (addressable) {
        IMcuAdapter* card = Card();
        uint8_t count = static_cast<uint8_t>(editADSBLedNum->value());
        bool swap = false;
        if (card != nullptr) {
            // Not read: the edit keeps its value and the switch shows off.
            Took(card->GetAddressableLedNum(&count), "VGA GetAddressableLedNum");
            Took(card->GetAddressableRGSwap(&swap), "VGA GetAddressableRGSwap");
        }
        m_ShowingCount = true;
        editADSBLedNum->setValue(count);
        m_ShowingCount = false;
        imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, swap ? "Selected" : "Normal");
        lblAddressableRGSwap->setText("Addressable RGSwap");
    }
    lblAddressableRGSwap->setVisible(addressable);
    imgSwapOnOff->setVisible(addressable);
    lblAddressableNum->setVisible(addressable);
    editADSBLedNum->setVisible(addressable);
}

// A click on the current card, or on a tag past the card count, does nothing. Writes flush before
// m_CurCard changes, so they still reach the card they were chosen on. The mode grid must exist by
// now.
void TTalvVgaNU121Panel::imgCardItemClick(kit::TThemedImage* item) {
    const int index = item->Tag();
    if (index == m_CurCard || static_cast<size_t>(index) >= m_pAdapters.size()) return;
    FlushPendingWrites();
    m_CurCard = index;
    uint8_t mode = 0;
    Took(Card()->GetLedMode(&mode), "VGA GetLedMode");
    RefreshChannelItems(static_cast<size_t>(index));
    m_ModePanel->SelectMode(mode);
    // Repaints only buttons that have a card, with the clicked one Selected.
    for (size_t i = 0; i < m_CardItems.size() && i < m_pAdapters.size(); ++i)
        m_CardItems[i]->SetPicture(m_Theme, "VgaCard", m_CardSkin[i], static_cast<int>(i) == index ? "Selected" : "Normal");
}

void TTalvVgaNU121Panel::imgChannelItemClick(kit::TThemedImage* item) {
    IMcuAdapter* card = Card();
    if (card == nullptr) return;
    const auto tag = static_cast<uint8_t>(item->Tag());
    // A reference into m_CardSelection, so assigning it updates the current card's entry.
    uint8_t& selection = m_CardSelection[static_cast<size_t>(m_CurCard)];
    Log("VGA Card Index ", std::to_string(m_CurCard));
    Log("Section ", ledpageparts::ChangeText(selection, tag));
    // Clicking the channel already selected only repaints.
    if (tag != selection) {
        FlushPendingWrites();
        if (tag < kAllChannels) {
            uint8_t mode = 0;
            {
                // Selecting and reading belong together on a card other threads also drive.
                auto hold = card->Hold();
                // && skips SetSync(0) when SetChannel fails, and either failure gives a single log
                // line.
                Took(card->SetChannel(tag) && card->SetSync(0), "VGA SetChannel");
                Took(card->GetLedMode(&mode), "VGA GetLedMode");
            }
            m_ModePanel->SelectMode(mode);
            // Timer1 then reads the new channel's colour into the wheel.
            Timer1.Start();
        } else {
            // All channels only sets the sync flag; the card's channel register keeps its last
            // single channel, which RefreshChannelItems ignores while sync is on.
            Took(card->SetSync(1), "VGA SetSync");
        }
        // The page records the click even when the card refused it; only the log shows the
        // refusal.
        selection = tag;
    }
    ShowChannelButtons(tag);
    ShowAddressableControls(tag);
}

// Does nothing before BuildUI creates the grid. raise puts the grid above the colour panel it
// overlaps.
void TTalvVgaNU121Panel::imgModeItemClick() {
    if (m_ModePanel == nullptr) return;
    m_ModePanel->show();
    m_ModePanel->raise();
}

// Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xFF8000 stores blue 0x00,
// green 0x80, red 0xFF. Both the changing and changed events arrive here and arm Timer3.
void TTalvVgaNU121Panel::ColorWheelChange(int32_t colour) {
    m_PageColor[0] = static_cast<uint8_t>(colour);
    m_PageColor[1] = static_cast<uint8_t>(colour >> 8);
    m_PageColor[2] = static_cast<uint8_t>(colour >> 16);
    Timer3.Arm();
}

// The card index goes in the high bits and the selection in the low byte: card 2 on channel 3
// gives 2 << 8 | 3 = 515, and CardOf(515) gives back card 2. A card past the table gets selection
// 0.
int TTalvVgaNU121Panel::CurrentTarget() const {
    const auto card = static_cast<size_t>(m_CurCard);
    return m_CurCard << 8 | (card < m_CardSelection.size() ? m_CardSelection[card] : 0);
}

IMcuAdapter* TTalvVgaNU121Panel::CardOf(int target) const {
    const auto card = static_cast<size_t>(target >> 8);
    return card < m_pAdapters.size() ? m_pAdapters[card] : nullptr;
}

// The grid's effect write flushes first when the grid exists, then the colour write.
void TTalvVgaNU121Panel::FlushPendingWrites() {
    if (m_ModePanel != nullptr) m_ModePanel->ModeWrite().Flush();
    Timer3.Flush();
}

// The card comes from the target, not the current card. A card in kMusicMode gets no colour, but a
// failed mode read lets the colour through. The value is rebuilt from m_PageColor in the wheel's
// red, green, blue layout.
void TTalvVgaNU121Panel::Timer3Timer(int target) {
    IMcuAdapter* card = CardOf(target);
    if (card == nullptr) return;
    uint8_t mode = 0;
    // The Music effect takes its colours from the sound.
    if (card->GetLedMode(&mode) && mode == kMusicMode) return;
    Log("VGA Change Color", ledpageparts::ColorText(m_PageColor[2], m_PageColor[1], m_PageColor[0]));
    Took(card->SetLedColor(m_PageColor[2] << 16 | m_PageColor[1] << 8 | m_PageColor[0]), "VGA SetLedColor");
}

// A failed read leaves both m_PageColor and the wheel as they were.
void TTalvVgaNU121Panel::Timer1Timer() {
    IMcuAdapter* card = Card();
    if (card == nullptr || !card->GetChannelColor(m_PageColor)) return;
    Log("VGA Get Color", ledpageparts::ColorText(m_PageColor[2], m_PageColor[1], m_PageColor[0]));
    m_ColorWheel->SetColorWheelPanelColor(m_PageColor[2], m_PageColor[1], m_PageColor[0], true);
}

// The card's new value comes from the one just read, not from the picture: a swap read as false is
// written as true and the switch shows Selected.
void TTalvVgaNU121Panel::imgSwapOnOffClick() {
    IMcuAdapter* card = Card();
    if (card == nullptr) return;
    bool swap = false;
    // A swap not known, or not taken, leaves the switch as it is.
    if (!card->GetAddressableRGSwap(&swap) || !card->SetAddressableRGSwap(!swap)) return;
    Log("imgSwapOnOffClick", std::string("Swap->") + (swap ? "0" : "1"), LogColour::Yellow);
    imgSwapOnOff->SetPicture(m_Theme, "SwapOnOffButton", 0, swap ? "Normal" : "Selected");
}

// Ignored while the page fills the box itself; otherwise the value, 1 to 100, goes to the current
// card.
void TTalvVgaNU121Panel::editADSBLedNumChange() {
    if (m_ShowingCount) return;
    if (IMcuAdapter* card = Card()) Took(card->SetAddressableLedNum(static_cast<uint8_t>(editADSBLedNum->value())), "VGA SetAddressableLedNum");
}
