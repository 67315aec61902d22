/*
 * Runs the graphics card LED page: a button for each IMcuAdapter card up to kCardItems, a fan
 * cover list for the selected card's section 0, a mode picture that opens a TVgaModePanel, and a
 * colour wheel. InitMcuAdapters sizes the per-card choices, builds the widgets and loads card 0.
 * ResizeUI then wires the mode panel's callbacks to the selected card. The selection lives in
 * m_CurrentCard, m_Sections and m_Items. Wheel edits land in m_Colour and arm Timer3, which writes
 * them to the LEDs packed by ChosenLeds, while Timer1 reads the selected LED's colour back into
 * the wheel.
 */
#include "ui/pages/Talvvgaledpanel.h"

#include <QAbstractItemView>
#include <QPalette>
#include <string>

#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "ui/pages/Ledpageparts.h"
#include "ui/pages/Vgamodepanel.h"

namespace {

// Writes one tagged line to the shared debug console, green unless a colour is given.
void Log(const char* tag, const std::string& message, uint16_t colour = LogColour::Green) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

// A card that does not answer keeps what it had and the page what it showed; the log says so.
void Took(bool ok, const char* what) {
    if (!ok) Log(what, "not taken", LogColour::Red);
}

// Formats a colour kept blue, green, red, so index 2 is printed as red and index 0 as blue.
std::string ColourMessage(const uint8_t bgr[3]) {
    return " RED: " + std::to_string(bgr[2]) + " GREEN: " + std::to_string(bgr[1]) + " BLUE: " + std::to_string(bgr[0]);
}

}  // namespace

// Places every widget at a fixed position on the page. It hooks Timer1 to the colour read-back and
// Timer3 to the colour write, with Timer3 taking its target from ChosenLeds. Pictures that depend
// on the card count are set later, in BuildUI.
TTalvVgaLedPanel::TTalvVgaLedPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      TCardListPanel(new kit::TSmoothPanel(this)),
      imgVgaCardText(new kit::TThemedImage(TCardListPanel)),
      TModePanel(new kit::TSmoothPanel(this)),
      imgLedModeText(new kit::TThemedImage(TModePanel)),
      imgModeItem(new kit::TThemedImage(TModePanel)),
      TLedColorPanel(new kit::TSmoothPanel(this)),
      imgLedColorText(new kit::TThemedImage(TLedColorPanel)),
      imgFanCoverItem(new kit::TThemedImage(TLedColorPanel)),
      cmbFanCover(new kit::TKitComboBox(TLedColorPanel)),
      imgColorWheel(new kit::TThemedImage(this)),
      imgLine1(new kit::TThemedImage(this)),
      imgLine2(new kit::TThemedImage(this)),
      imgLine3(new kit::TThemedImage(this)) {
    imgBackgroung->move(0, 0);
    TCardListPanel->setGeometry(10, 10, 160, 590);
    imgVgaCardText->SetImage(ledpageparts::CaptionPicture("GRAPHICS CARD", 160, 28));
    // The tag is the index into m_Adapters that CardItemClick uses. Buttons sit 48 px apart, so
    // button 2 starts at y = 36 + 96 = 132.
    for (int i = 0; i < kCardItems; ++i) {
        auto* item = new kit::TThemedImage(TCardListPanel);
        item->setGeometry(10, 36 + i * 48, 140, 40);
        item->SetTag(i);
        item->SetHandCursor(true);
        item->setObjectName(QString("CardItem%1").arg(i));
        m_CardItems.push_back(item);
    }
    ledpageparts::NumberDeviceButtons(m_CardItems, "Graphics Card", m_Theme);
    imgLine1->SetImage(ledpageparts::LinePicture(2, 590));
    imgLine1->move(178, 10);
    TModePanel->setGeometry(190, 10, 420, 90);
    imgLedModeText->SetImage(ledpageparts::CaptionPicture("LED MODE", 200, 28));
    imgModeItem->setGeometry(0, 36, 200, 44);
    imgModeItem->SetHandCursor(true);
    imgModeItem->setObjectName("imgModeItem");
    imgFanCoverItem->setObjectName("imgFanCoverItem");
    cmbFanCover->setObjectName("cmbFanCover");
    imgLine2->SetImage(ledpageparts::LinePicture(420, 2));
    imgLine2->move(190, 108);
    TLedColorPanel->setGeometry(196, 116, 414, 200);
    imgLedColorText->SetImage(ledpageparts::CaptionPicture("LED COLOR", 200, 28));
    imgFanCoverItem->setGeometry(0, 36, 110, 34);
    imgFanCoverItem->SetHandCursor(true);
    cmbFanCover->setGeometry(124, 38, 180, 30);
    cmbFanCover->view()->setMinimumWidth(180);
    cmbFanCover->setMaxVisibleItems(10);
    imgLine3->SetImage(ledpageparts::LinePicture(2, 590));
    imgLine3->move(626, 10);
    imgColorWheel->setGeometry(638, 19, 260, 260);
    // The background is sent to the bottom of the stacking order so the panels and lines drawn
    // over it stay visible.
    imgBackgroung->lower();
    Timer1.OnRead = [this](int) { Timer1Timer(); };
    Timer3.Where = [this] { return ChosenLeds(); };
    Timer3.OnSend = [this](int leds) { Timer3Timer(leds); };
}

// Both timers are stopped before the widgets are released, so no read or write fires while the
// page is being destroyed.
TTalvVgaLedPanel::~TTalvVgaLedPanel() {
    Timer1.Stop();
    Timer3.Stop();
    ReleaseUI();
}

void TTalvVgaLedPanel::SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) { m_Adapters = adapters; }

// Padding starts at the current m_Sections size, so a repeated call only adds zeroed choices for
// adapters that are new and keeps the existing ones. It must follow SetMcuAdapters. BuildUI comes
// before LoadCards because LoadCards marks card buttons and fills the wheel and list.
void TTalvVgaLedPanel::InitMcuAdapters() {
    m_Initialised = true;
    for (size_t i = m_Sections.size(); i < m_Adapters.size(); ++i) {
        m_Items.push_back({0, 0, 0, 0, 0});
        m_Sections.push_back(0);
    }
    BuildUI();
    LoadCards();
}

bool TTalvVgaLedPanel::BuildUI() {
    // A second call returns at once, so the wheel, mode panel and handlers are not created twice.
    if (m_Built) return true;
    imgBackgroung->SetPicture(m_Theme, "MainPanel", 0, "Normal");
    for (size_t i = 0; i < m_CardItems.size(); ++i) {
        kit::TThemedImage* item = m_CardItems[i];
        // Buttons past the adapter count are hidden and disabled, and they get no click handler.
        if (i < m_Adapters.size()) {
            item->SetPicture(m_Theme, "VgaCard", 0, "Normal");
            item->OnClick = [this](kit::TThemedImage* sender) { CardItemClick(sender); };
        } else {
            item->setVisible(false);
            item->setEnabled(false);
        }
    }
    imgFanCoverItem->SetPicture(m_Theme, "VGAChannelItem", 0, "Normal");
    imgFanCoverItem->SetTag(0);
    // The fan cover button is the only section button, and its tag 0 names section 0.
    m_SectionItems = {imgFanCoverItem};
    imgFanCoverItem->OnClick = [this](kit::TThemedImage* sender) { SectionItemClick(sender); };
    // The list sits on the dark page: a dark face under the theme's caption colour.
    QPalette palette = cmbFanCover->palette();
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
        palette.setColor(role, QColor(0x20, 0x24, 0x2B));
    cmbFanCover->setPalette(palette);
    cmbFanCover->SetItemColor(m_Theme != nullptr ? m_Theme->GetMainColor() : 0xFFFFFF);
    cmbFanCover->OnUserPick = [this](kit::TKitComboBox*, int entry) { cmbFanCoverItemSelectionChanged(entry); };
    imgModeItem->OnClick = [this](kit::TThemedImage*) { imgModeItemClick(); };

    imgColorWheel->setVisible(false);
    // The wheel takes the placeholder picture's position, and the placeholder is hidden. Both the
    // dragging and the final colour go through ColorChanged, so each one arms the write.
    m_ColorWheel = new TColorWheelPanelv2(this);
    m_ColorWheel->move(imgColorWheel->x(), imgColorWheel->y());
    m_ColorWheel->OnColorChanging = [this](int32_t colour) { ColorChanged(colour); };
    m_ColorWheel->OnColorChanged = [this](int32_t colour) { ColorChanged(colour); };
    m_ColorWheel->show();

    // The mode panel sits just inside the area below imgLine2 and stays hidden until
    // imgModeItemClick shows it. Its callbacks are bound in ResizeUI, not here.
    m_ModePanel = new TVgaModePanel(this);
    m_ModePanel->move(imgLine2->x() + 3, imgLine2->y() + 3);
    m_ModePanel->setVisible(false);
    m_Built = true;
    return true;
}

void TTalvVgaLedPanel::ReleaseUI() {
    // Cards are asked to back up their firmware settings only once InitMcuAdapters has run. A
    // failure is only logged.
    if (m_Initialised)
        for (IMcuAdapter* card : m_Adapters) Took(card->FWBackup(), "VGA FWBackup");
    delete m_ColorWheel;
    m_ColorWheel = nullptr;
    delete m_ModePanel;
    m_ModePanel = nullptr;
}

bool TTalvVgaLedPanel::ResizeUI() {
    resize(imgBackgroung->width(), imgBackgroung->height());
    if (m_ColorWheel != nullptr) m_ColorWheel->ResizeUI();
    // The mode panel's callbacks are assigned on each resize. A later resize replaces the same
    // handlers rather than adding more.
    if (m_ModePanel != nullptr) {
        m_ModePanel->ResizeUI();
        BindModePanel();
        m_ModePanel->InitModeItems();
    }
    return true;
}

void TTalvVgaLedPanel::BackupAdapters() {
    if (!m_Initialised) return;
    for (IMcuAdapter* card : m_Adapters) Took(card->FWBackup(), "VGA FWBackup");
}

// Every mode panel request is routed to the selected card through Card(). If no card is selected,
// the request is dropped and the value passed in is left untouched.
void TTalvVgaLedPanel::BindModePanel() {
    m_ModePanel->OnColorEnable = [this](bool wheel, bool bars) { SetColorEnabled(wheel, bars); };
    m_ModePanel->OnModeSelected = [this](uint8_t mode) { ModeSelected(mode); };
    m_ModePanel->OnLedSelectEnable = [this](bool enabled) { SetLedSelectEnabled(enabled); };
    m_ModePanel->OnModeChanged = [this](uint8_t mode) { imgModeItemChange(mode); };
    m_ModePanel->OnGetLedMode = [this](uint8_t* mode) {
        if (IMcuAdapter* card = Card()) Took(card->GetLedMode(mode), "VGA GetLedMode");
    };
    // The mode write records the card index that is current when it is armed. OnSetLedMode below
    // sends to that recorded index, which is checked against the adapter count.
    m_ModePanel->ModeWrite().Where = [this] { return static_cast<int>(m_CurrentCard); };
    m_ModePanel->OnSetLedMode = [this](uint8_t mode) {
        // The mode goes to the card it was chosen on.
        const auto card = static_cast<size_t>(m_ModePanel->ModeWrite().Target());
        if (card < m_Adapters.size()) Took(m_Adapters[card]->SetLedMode(mode), "VGA SetLedMode");
    };
    // The property index the panel passes is ignored, and 0 is always sent.
    m_ModePanel->OnGetLedProperty = [this](uint8_t mode, uint32_t, uint8_t* speed) {
        if (IMcuAdapter* card = Card()) Took(card->GetLedProperty(mode, 0, speed), "VGA GetLedProperty");
    };
    m_ModePanel->OnSetLedProperty = [this](uint8_t mode, uint32_t, const uint8_t* speed) {
        if (IMcuAdapter* card = Card()) Took(card->SetLedProperty(mode, 0, speed), "VGA SetLedProperty");
    };
}

// Returns null when no card is selected or the index is past the adapter list, so callers skip the
// request.
IMcuAdapter* TTalvVgaLedPanel::Card() const {
    return m_CurrentCard < m_Adapters.size() ? m_Adapters[m_CurrentCard] : nullptr;
}

// Returns 0 for a card index out of range as well as for a failed read. A section with 0 is
// treated as having no LEDs.
uint8_t TTalvVgaLedPanel::LedCount(size_t card, uint8_t section) const {
    uint8_t count = 0;
    // A layout not read shows no LEDs.
    if (card < m_Adapters.size() && !m_Adapters[card]->GetChannelLedNum(section, &count)) count = 0;
    return count;
}

// For each card, every section's chosen item is reset to 0, and the first section that reports
// LEDs becomes the selected one, pointed at item 0. If a card has no section with LEDs, its
// selected section keeps its earlier value.
void TTalvVgaLedPanel::LoadCards() {
    for (size_t card = 0; card < m_Adapters.size(); ++card) {
        bool found = false;
        for (uint8_t s = 0; s < kSections; ++s) {
            const uint8_t count = LedCount(card, s);
            m_Items[card][s] = 0;
            if (count != 0 && !found) {
                found = true;
                m_Sections[card] = s;
                Took(m_Adapters[card]->SetLedIndexAt(s, 0), "VGA SetLedIndexAt");
            }
        }
    }
    // With no cards, nothing is selected and the wheel and list keep their empty state.
    if (m_Adapters.empty()) return;
    m_CurrentCard = 0;
    m_CardItems[0]->SetPicture(m_Theme, "VgaCard", 0, "Selected");
    RefreshSections(0);
    Took(m_Adapters[0]->GetLedColorAt(m_Sections[0], m_Items[0][m_Sections[0]], m_Colour), "VGA GetLedColor");
    ShowColour();
    // A mode that cannot be read stays 0: no mode, no picture.
    uint8_t mode = 0;
    Took(m_Adapters[0]->GetLedMode(&mode), "VGA GetLedMode");
    ShowModePicture(mode);
    RefreshFanCoverList(0);
}

// Each section button shows Normal only when selection is enabled and its section has LEDs, and
// Unsupport otherwise. Disabled buttons cannot be clicked.
void TTalvVgaLedPanel::MarkSectionItems(size_t card, bool enabled) {
    for (kit::TThemedImage* item : m_SectionItems) {
        const auto section = static_cast<uint8_t>(item->Tag());
        const bool hasLeds = enabled && LedCount(card, section) != 0;
        item->SetPicture(m_Theme, "VGAChannelItem", section, hasLeds ? "Normal" : "Unsupport");
        item->setEnabled(hasLeds);
    }
    if (!enabled) return;
    // A selected section without an item of its own marks nothing.
    const uint8_t selected = m_Sections[card];
    for (kit::TThemedImage* item : m_SectionItems)
        if (item->Tag() == selected && item->isEnabled())
            item->SetPicture(m_Theme, "VGAChannelItem", selected, "Selected");
}

void TTalvVgaLedPanel::RefreshSections(size_t card) { MarkSectionItems(card, true); }

// The list holds one entry per LED in section 0 plus a final All Select entry whose value is the
// count. For 3 LEDs, the entries are FanCover 0 to 2 and All Select at index 3. With no LEDs, it
// keeps one blank entry and is hidden.
void TTalvVgaLedPanel::RefreshFanCoverList(size_t card) {
    cmbFanCover->clear();
    const uint8_t count = LedCount(card, 0);
    if (count == 0) {
        cmbFanCover->addItem(QString());
        cmbFanCover->setVisible(false);
        return;
    }
    for (int entry = 0; entry < count; ++entry) cmbFanCover->addItem(QString("  FanCover %1").arg(entry), entry);
    cmbFanCover->addItem("  All Select", static_cast<int>(count));
    cmbFanCover->SetItemIndex(m_Items[card][0]);
}

// The picture index is the mode's offset from the panel's first mode. A mode missing from the
// panel's table clears the picture.
void TTalvVgaLedPanel::ShowModePicture(uint8_t mode) {
    if (TVgaModePanel::FindMode(mode) != nullptr)
        imgModeItem->SetPicture(m_Theme, "ModeItemSel", mode - TVgaModePanel::kFirstMode, "Selected");
    else
        imgModeItem->ClearPicture();
}

void TTalvVgaLedPanel::ShowColour() {
    // The stored blue, green, red bytes are handed over in reverse, red first. The final argument
    // is true on every call from this page.
    if (m_ColorWheel != nullptr) m_ColorWheel->SetColorWheelPanelColor(m_Colour[2], m_Colour[1], m_Colour[0], true);
}

void TTalvVgaLedPanel::CardItemClick(kit::TThemedImage* sender) {
    const auto card = static_cast<uint8_t>(sender->Tag());
    // Clicking the card already shown, or a tag with no adapter, changes nothing.
    if (card == m_CurrentCard || card >= m_Adapters.size()) return;
    // Waiting writes are flushed before m_CurrentCard changes, so they reach the card they were
    // chosen on.
    FlushPendingWrites();
    m_CurrentCard = card;
    uint8_t mode = 0;
    Took(m_Adapters[card]->GetLedMode(&mode), "VGA GetLedMode");
    RefreshSections(card);
    RefreshFanCoverList(card);
    if (m_ModePanel != nullptr) m_ModePanel->SelectMode(mode);
    ShowModePicture(mode);
    // Only enabled buttons are repainted, so hidden spare buttons keep no picture.
    for (kit::TThemedImage* item : m_CardItems)
        if (item->isEnabled())
            item->SetPicture(m_Theme, "VgaCard", 0, item->Tag() == m_CurrentCard ? "Selected" : "Normal");
}

void TTalvVgaLedPanel::SectionItemClick(kit::TThemedImage* sender) {
    const auto section = static_cast<uint8_t>(sender->Tag());
    Log("VGA Card Index ", std::to_string(m_CurrentCard));
    Log("Section ", std::to_string(section));
    // A click on the section already selected only repaints the buttons. A new section first
    // flushes waiting writes to the old LEDs, then schedules a colour read for the new ones.
    if (m_Sections[m_CurrentCard] != section) {
        FlushPendingWrites();
        Timer1.Start();
        m_Sections[m_CurrentCard] = section;
    }
    for (kit::TThemedImage* item : m_SectionItems) {
        if (item == sender)
            item->SetPicture(m_Theme, "VGAChannelItem", item->Tag(), "Selected");
        else if (item->isEnabled())
            item->SetPicture(m_Theme, "VGAChannelItem", item->Tag(), "Normal");
    }
}

void TTalvVgaLedPanel::cmbFanCoverItemSelectionChanged(int entry) {
    // Valid entries run from 0 to the LED count inclusive, and the last one is All Select.
    if (entry < 0 || entry > LedCount(m_CurrentCard, 0)) return;
    const auto item = static_cast<uint8_t>(entry);
    Log("VGA SectionSelection", " Sel Section: 0 Sel Item: " + std::to_string(item));
    uint8_t& section = m_Sections[m_CurrentCard];
    uint8_t& chosen = m_Items[m_CurrentCard][0];
    // The flush happens before the section or item references change, so a waiting colour goes to
    // the LEDs it was picked for.
    if (section != 0 || item != chosen) FlushPendingWrites();
    if (section != 0) {
        Log("VGA SectionSelectionChanged", std::to_string(section) + "->0");
        section = 0;
        chosen = item;
        for (kit::TThemedImage* sectionItem : m_SectionItems)
            if (sectionItem->isEnabled())
                sectionItem->SetPicture(m_Theme, "VGAChannelItem", sectionItem->Tag(),
                                        sectionItem->Tag() == 0 ? "Selected" : "Normal");
    } else {
        if (item == chosen) return;
        Log("VGA ItemSelectionChanged", std::to_string(chosen) + "->" + std::to_string(item));
        chosen = item;
    }
    Timer1.Start();
}

void TTalvVgaLedPanel::imgModeItemClick() {
    if (m_ModePanel == nullptr) return;
    m_ModePanel->setVisible(true);
    m_ModePanel->raise();
}

// Reads the selected LED's colour into m_Colour. All Select, or a section with a single LED, reads
// item 0 instead. For example, a count of 4 with item 4 reads item 0.
void TTalvVgaLedPanel::Timer1Timer() {
    IMcuAdapter* card = Card();
    if (card == nullptr) return;
    const uint8_t section = m_Sections[m_CurrentCard];
    uint8_t item = m_Items[m_CurrentCard][section];
    const uint8_t count = LedCount(m_CurrentCard, section);
    if (item == count || count == 1) {
        Log("VGA ItemSelectionChanged", "Read Section All Select RGB");
        item = 0;
    }
    if (!card->GetLedColorAt(section, item, m_Colour)) return;  // the wheel keeps what it shows
    Log("VGA Get Color", ColourMessage(m_Colour));
    ShowColour();
}

// Packs the card, section and item as card << 16 | section << 8 | item. Card 1, section 0, item 3
// gives 0x010003. With no valid card, it returns 0.
int TTalvVgaLedPanel::ChosenLeds() const {
    if (m_CurrentCard >= m_Adapters.size()) return 0;
    const uint8_t section = m_Sections[m_CurrentCard];
    return m_CurrentCard << 16 | section << 8 | m_Items[m_CurrentCard][section];
}

void TTalvVgaLedPanel::FlushPendingWrites() {
    // Choices still waiting for their timer belong to the LEDs they were made for.
    if (m_ModePanel != nullptr) m_ModePanel->ModeWrite().Flush();
    Timer3.Flush();
}

// Unpacks the LEDs that ChosenLeds recorded. In the music mode, the colour is sent as that mode's
// property instead of to single LEDs. Otherwise the last flag is set when the item equals the
// section's LED count, which is the All Select entry.
void TTalvVgaLedPanel::Timer3Timer(int leds) {
    const auto index = static_cast<size_t>(leds >> 16);
    if (index >= m_Adapters.size()) return;
    IMcuAdapter* card = m_Adapters[index];
    uint8_t mode = 0;
    Took(card->GetLedMode(&mode), "VGA GetLedMode");
    if (mode == TVgaModePanel::kMusic) {
        Took(card->SetLedProperty(TVgaModePanel::kMusic, 0, m_Colour), "VGA SetLedProperty");
        return;
    }
    const auto section = static_cast<uint8_t>(leds >> 8);
    const auto item = static_cast<uint8_t>(leds);
    const bool whole = item == LedCount(index, section);
    Log("VGA Change Color", ColourMessage(m_Colour));
    Took(card->SetLedColorAt(section, item, Colour(), whole), "VGA SetLedColor");
}

void TTalvVgaLedPanel::SetColorEnabled(bool wheel, bool bars) {
    if (m_ColorWheel == nullptr) return;
    // Both parts on or both off switch the whole wheel. A mix is passed on part by part.
    if (wheel && bars)
        m_ColorWheel->SetEnabled(true);
    else if (!wheel && !bars)
        m_ColorWheel->SetEnabled(false);
    else
        m_ColorWheel->SetColorWheelEnabled(wheel, bars);
}

void TTalvVgaLedPanel::ModeSelected(uint8_t mode) {
    // The music mode keeps its colour as a mode property, so that property is read and shown now
    // rather than an LED colour.
    if (mode == TVgaModePanel::kMusic) {
        if (IMcuAdapter* card = Card()) Took(card->GetLedProperty(TVgaModePanel::kMusic, 0, m_Colour), "VGA GetLedProperty");
        ShowColour();
        return;
    }
    // Modes without any colour control (Off, Random, Wave, Rainbow) read none.
    const TVgaModePanel::ModeRow* row = TVgaModePanel::FindMode(mode);
    // A mode missing from the panel's table still schedules a colour read.
    if (row != nullptr && !row->wheel && !row->bars) return;
    Timer1.Start();
}

void TTalvVgaLedPanel::SetLedSelectEnabled(bool enabled) {
    MarkSectionItems(m_CurrentCard, enabled);
    // The list is shown only while selection is enabled and section 0 has LEDs.
    cmbFanCover->setVisible(enabled && LedCount(m_CurrentCard, 0) != 0);
}

void TTalvVgaLedPanel::imgModeItemChange(uint8_t mode) {
    Log("TTalvVgaLedPanel", "imgModeItemChange entry", LogColour::Red);
    ShowModePicture(mode);
}

// The low byte goes to m_Colour[0], which is reported as blue, and bits 16 to 23 go to
// m_Colour[2], which is reported as red. Arming Timer3 lets the write to the LEDs named by
// ChosenLeds happen on its timer instead of on every drag step.
void TTalvVgaLedPanel::ColorChanged(int32_t colour) {
    m_Colour[0] = static_cast<uint8_t>(colour);
    m_Colour[1] = static_cast<uint8_t>(colour >> 8);
    m_Colour[2] = static_cast<uint8_t>(colour >> 16);
    Timer3.Arm();
}
