/*
 * Runs the case LED page: a style list, a speed bar, an on/off button, a colour wheel and a case
 * picture, all driving mode_, colour_ (blue, green, red) and speed_. The settings hold one record
 * per device mode plus the chosen mode and an off flag. Picking a style loads that mode's record,
 * and each change arms Timer1, whose tick sends the command to the controller and saves while a
 * mode is on. The constructor reads or adopts the record and restores the page from it. ReleaseUI,
 * guarded to run once, sends the final command and frees the controller.
 */
#include "ui/pages/Kovraledpanel.h"

#include <QFont>
#include <cstdio>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "core/picture/Qtpicture.h"
#include "devices/serial/Kovraledcontrol.h"
#include "ui/pages/Colorwheelpanel.h"
#include "ui/pages/Kovrastarpanel.h"

namespace {

// What the shipped settings file holds for every case mode.
constexpr const char* kModeNames[] = {"Off", "Static", "Breathing", "Marquee Left", "Marquee Right", "Rainbow",
                                      "Rainbow"};
// Must equal the number of kModeNames entries, one per device mode 0 to 6.
constexpr int kModeCount = 7;
constexpr uint8_t kDefaultRed = 0xFF;
constexpr int kDefaultSpeed = 2;

// A missing theme, a missing picture or an empty one all give a null QImage.
QImage ThemeImage(const TThemeConf* theme, const char* component, int item, const char* state) {
    const TPicture* picture = theme != nullptr ? theme->GetPicture(component, item, state) : nullptr;
    return picture != nullptr && !picture->IsEmpty() ? ToQImage(*picture) : QImage();
}

kit::TKitLabel* Caption(QWidget* parent, const QString& text) {
    auto* label = new kit::TKitLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(14);
    label->setFont(font);
    label->SetFontColor(0xFFFFFF);
    return label;
}

// Mode 1 chosen, not off, and every mode red at speed 2.
std::unique_ptr<_KOVRASTAR_CONF> DefaultRecord() {
    auto record = std::make_unique<_KOVRASTAR_CONF>();
    record->Mode = 1;
    record->Off = 0;
    for (int mode = 0; mode < kModeCount; ++mode) {
        _KOVRASTAR_MODE& entry = record->Modes[mode];
        entry.Index = mode;
        entry.Name = kModeNames[mode];
        entry.Red = kDefaultRed;
        entry.Green = 0;
        entry.Blue = 0;
        entry.Speed = kDefaultSpeed;
    }
    return record;
}

}  // namespace

// Maps a device mode to its 1-based style: 1 to 4 map to themselves, 5 and 6 both to 5, and
// anything else, 0 included, to 0 (no style); so mode 6 ends up on combo item 4.
int TKovraLedPanel::StyleOfMode(int mode) {
    if (mode >= 1 && mode <= 4) return mode;
    if (mode == 5 || mode == 6) return 5;  // both Rainbow
    return 0;
}

TKovraLedPanel::TKovraLedPanel(QWidget* owner)
    : TBasePanel(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      imgColorWheel(new kit::TThemedImage(this)),
      imgOnOff(new kit::TThemedImage(this)),
      lblStyle(Caption(this, "Style")),
      cmbStyle(new kit::TKitComboBox(this)),
      lblSpeed(Caption(this, "Speed")),
      trackSpeed(new kit::TTrackBar(Qt::Horizontal, this)),
      imgDot1(new kit::TThemedImage(this)),
      imgDot2(new kit::TThemedImage(this)),
      lblChannel(Caption(this, "LED Channel: Unspecified")) {
    // The form's size: the main window places the page without sizing it.
    resize(949, 516);
    imgBackgroung->setGeometry(0, 0, 949, 516);
    imgColorWheel->setGeometry(526, 18, 260, 260);
    imgOnOff->setGeometry(526, 300, 60, 35);
    imgOnOff->SetAutoSize(false);
    imgOnOff->SetHandCursor(true);
    imgDot1->setGeometry(526, 352, 13, 13);
    imgDot2->setGeometry(526, 390, 13, 13);
    lblStyle->setGeometry(546, 385, 80, 24);
    cmbStyle->setGeometry(640, 382, 200, 28);
    lblSpeed->setGeometry(546, 423, 80, 24);
    trackSpeed->setGeometry(640, 422, 200, 26);
    lblChannel->setGeometry(546, 462, 300, 24);
    lblChannel->setVisible(false);
    trackSpeed->SetRange(0, kSpeedMax);
    trackSpeed->SetPosition(0);
    imgOnOff->setObjectName("imgOnOff");
    cmbStyle->setObjectName("cmbStyle");
    trackSpeed->setObjectName("trackSpeed");

    imgOnOff->OnClick = [this](kit::TThemedImage*) { imgOnOffClick(); };
    cmbStyle->OnUserPick = [this](kit::TKitComboBox*, int item) { cmbStyleItemSelectionChanged(item); };
    trackSpeed->OnChange = [this](kit::TTrackBar*) { trackSpeedChange(); };
    trackSpeed->OnMouseUp = [this](kit::TTrackBar*, const kit::MouseArgs& args) { trackSpeedMouseUp(args); };
    Timer1.OnSend = [this](int) { Timer1Timer(); };

    // saved_ points into the settings, so changes made here are what SaveKovrastarConf writes.
    saved_ = Settings()->GetKovrastarConf();
    if (saved_ == nullptr) {
        // No case record in the file: the shipped defaults, kept with the
        // user's picks from the first save on.
        saved_ = Settings()->AdoptKovrastarConf(DefaultRecord());
        TDebugConsole::GetInstance()->WriteLine("Kovrastar", "no saved state, defaults used", LogColour::Red);
    }
    // Starts on; RestoreState switches it off when the saved record says Off.
    on_ = 1;
    speed_ = 0;
    BuildUI();
    AfterBuildUI();
    controller_ = TKovraLEDControl::GetInstance();

    // A negative saved mode becomes 1 and one above 6 becomes 1. Mode 0 is kept, so the page then
    // skips the restore, leaves the speed bar at 0 and has the speed row hidden by ApplyStyle(0).
    mode_ = saved_->Mode < 0 ? 1 : saved_->Mode;
    if (mode_ > 6) mode_ = 1;  // no style makes it
    if (mode_ != 0) {
        RestoreState();
        // The combo is 0-based and styles 1-based: saved mode 3 selects item 2.
        cmbStyle->SetItemIndex(StyleOfMode(mode_) - 1);
        trackSpeed->SetPosition(speed_);
        TDebugConsole::GetInstance()->WriteLine(
            "Kovrastar Restore", "Mode:" + std::to_string(mode_) + ", Speed:" + std::to_string(speed_), LogColour::Green);
    }
    // Only an applied style counts as picked: started in mode 0, the shown
    // first item still applies when the user picks it.
    lastStyleItem_ = mode_ != 0 ? cmbStyle->currentIndex() : -1;
    ApplyStyle(StyleOfMode(mode_));
    // colour_ is stored blue, green, red, so its indices go in reverse to the wheel's red, green,
    // blue.
    wheel_->SetColorWheelPanelColor(colour_[2], colour_[1], colour_[0], true);
    SetOnOffUI(on_ != 0);
}

TKovraLedPanel::~TKovraLedPanel() { ReleaseUI(); }

bool TKovraLedPanel::BuildUI() {
    imgBackgroung->SetPicture(Theme(), "MainPanel", 0, "Normal");
    imgBackgroung->lower();
    imgOnOff->SetPicture(Theme(), "OnOffButton", 0, "Normal");
    // TrackBar item 3 is the bar, 4 its completed part, and 5 the thumb in its normal, selected
    // and hot states.
    const QImage slider = ThemeImage(Theme(), "TrackBar", 3, "Normal");
    trackSpeed->SetPictures(slider, ThemeImage(Theme(), "TrackBar", 4, "Normal"),
                            ThemeImage(Theme(), "TrackBar", 5, "Normal"), ThemeImage(Theme(), "TrackBar", 5, "Selected"),
                            ThemeImage(Theme(), "TrackBar", 5, "Hot"));
    lblChannel->SetFontColor(Theme()->GetMainColor());
    cmbStyle->SetItemColor(Theme()->GetMainColor());
    // A dark list, so the captions in the theme's main colour stay readable.
    cmbStyle->setStyleSheet(QString("QComboBox, QComboBox QAbstractItemView { background: #2B3039; color: #%1; "
                                    "border: 1px solid #3C434E; padding-left: 4px; }")
                                .arg(Theme()->GetMainColor() & 0xFFFFFF, 6, 16, QChar('0')));
    // The style row takes the place of the hidden effect row.
    imgDot1->setVisible(false);
    // With the dots at 352 and 390 the lift is 38: the second dot moves to 352 and the style and
    // speed rows rise by 38, the combo from 382 to 344.
    const int lift = imgDot2->y() - imgDot1->y();
    imgDot2->move(imgDot2->x(), imgDot1->y());
    for (QWidget* row : {static_cast<QWidget*>(lblStyle), static_cast<QWidget*>(cmbStyle),
                         static_cast<QWidget*>(lblSpeed), static_cast<QWidget*>(trackSpeed)})
        row->move(row->x(), row->y() - lift);
    cmbStyle->clear();
    for (const Style& style : kStyles) cmbStyle->addItem(style.caption);
    cmbStyle->SetItemIndex(0);

    // Parented to the page and deleted by ReleaseUI.
    casePicture_ = new TKovrastarPanel(this);
    casePicture_->ResizeUI();
    casePicture_->move(70, 80);
    casePicture_->setVisible(true);

    // The form's wheel image only marks the place; the working wheel is put at its position, (526,
    // 18).
    imgColorWheel->setVisible(false);
    wheel_ = new TColorWheelPanel(this);
    wheel_->ResizeUI();
    wheel_->move(imgColorWheel->x(), imgColorWheel->y());
    wheel_->OnColorChanged = [this](int32_t colour) { OnWheelColorChanged(colour); };
    wheel_->setVisible(true);
    return true;
}

bool TKovraLedPanel::AfterBuildUI() {
    m_Built = true;
    return true;
}

bool TKovraLedPanel::ResizeUI() {
    // Follows the background, so the page stays 949 x 516.
    resize(imgBackgroung->width(), imgBackgroung->height());
    return true;
}

void TKovraLedPanel::ReleaseUI() {
    // The destructor calls this too, so the flag makes every later call return at once.
    if (released_) return;
    released_ = true;
    // Stopped first so no tick reaches the wheel or the controller after they are freed.
    Timer1.Stop();
    delete wheel_;
    wheel_ = nullptr;
    delete casePicture_;
    casePicture_ = nullptr;
    if (controller_ != nullptr) {
        // The controller keeps the last effect as its start-up one.
        const int result = controller_->SendCommand(mode_, speed_, colour_[2], colour_[1], colour_[0], true, true);
        TDebugConsole::GetInstance()->WriteLine("Result", std::to_string(result), LogColour::Green);
        TKovraLEDControl::FreeInstance();
        controller_ = nullptr;
    }
}

// Packs colour_ as 0x00RRGGBB: {0x00, 0x80, 0xFF} gives 0xFF8000.
int32_t TKovraLedPanel::Colour() const { return (colour_[2] << 16) | (colour_[1] << 8) | colour_[0]; }

_KOVRASTAR_MODE& TKovraLedPanel::Entry(int mode) {
    // Returns the saved entry, or inserts one with the shipped defaults; a mode outside 0 to 6
    // gets an empty name.
    auto found = saved_->Modes.find(mode);
    if (found != saved_->Modes.end()) return found->second;
    _KOVRASTAR_MODE& entry = saved_->Modes[mode];
    entry.Index = mode;
    entry.Name = mode >= 0 && mode < kModeCount ? kModeNames[mode] : "";
    entry.Red = kDefaultRed;
    entry.Green = 0;
    entry.Blue = 0;
    entry.Speed = kDefaultSpeed;
    return entry;
}

void TKovraLedPanel::RestoreState() {
    // Unlike the constructor, mode 0 also becomes 1 here, so switching on always restores a real
    // style.
    mode_ = saved_->Mode < 1 ? 1 : saved_->Mode;
    if (mode_ > 6) mode_ = 1;
    const _KOVRASTAR_MODE& entry = Entry(mode_);
    colour_[0] = entry.Blue;
    colour_[1] = entry.Green;
    colour_[2] = entry.Red;
    // Speed is clamped to 0..kSpeedMax whatever the file holds.
    speed_ = entry.Speed < 0 ? 0 : entry.Speed > kSpeedMax ? kSpeedMax : entry.Speed;
    // Only switches off; switching on is left to the caller, which is why imgOnOffClick sets on_
    // after this call.
    if (saved_->Off == 1) on_ = 0;
}

void TKovraLedPanel::LoadStyleSettings(int mode) {
    // Loads colour and speed only; mode_ is set by ApplyStyle afterwards.
    const _KOVRASTAR_MODE& entry = Entry(mode < 1 ? 1 : mode);
    colour_[0] = entry.Blue;
    colour_[1] = entry.Green;
    colour_[2] = entry.Red;
    speed_ = entry.Speed < 0 ? 0 : entry.Speed > kSpeedMax ? kSpeedMax : entry.Speed;
}

void TKovraLedPanel::SaveState() {
    if (saved_ == nullptr) return;
    TDebugConsole::GetInstance()->WriteStamped("Default Mode", static_cast<uint16_t>(saved_->Mode), true);
    // While off (mode 0) the chosen mode stays the last style, so switching on restores it; the
    // colours and speed then go to entry 0.
    if (mode_ != 0) saved_->Mode = mode_;
    saved_->Off = on_ != 0 ? 0 : 1;
    _KOVRASTAR_MODE& entry = Entry(mode_);
    entry.Red = colour_[2];
    entry.Green = colour_[1];
    entry.Blue = colour_[0];
    entry.Speed = speed_;
    Settings()->SaveKovrastarConf();
}

void TKovraLedPanel::ShowSpeedRow(bool shown) {
    lblSpeed->setVisible(shown);
    trackSpeed->setVisible(shown);
}

void TKovraLedPanel::ApplyStyle(int style) {
    // Style 0 only hides the speed row and keeps mode_; an unknown style changes nothing and logs
    // nothing.
    if (style == 0) {
        ShowSpeedRow(false);
    } else if (style >= 1 && style <= static_cast<int>(kStyles.size())) {
        const Style& row = kStyles[static_cast<size_t>(style - 1)];
        wheel_->SetEnabled(row.wheel);
        ShowSpeedRow(row.speedRow);
        mode_ = row.deviceMode;
    } else {
        return;
    }
    TDebugConsole::GetInstance()->WriteLine("Mode", std::to_string(mode_), LogColour::Yellow);
}

void TKovraLedPanel::SetOnOffUI(bool on) {
    // The button shows its Normal picture when on and Selected when off.
    imgOnOff->SetPicture(Theme(), "OnOffButton", 0, on ? "Normal" : "Selected");
    cmbStyle->setEnabled(on);
    trackSpeed->setEnabled(on);
    TDebugConsole::GetInstance()->WriteText(on ? "LED TURN ON" : "LED TURN OFF");
    wheel_->SetEnabled(on);
}

void TKovraLedPanel::ScheduleApply() { Timer1.Arm(); }

void TKovraLedPanel::OnWheelColorChanged(int32_t colour) {
    // Example: 0xFF8000 gives blue 0x00, green 0x80, red 0xFF.
    colour_[0] = static_cast<uint8_t>(colour);
    colour_[1] = static_cast<uint8_t>(colour >> 8);
    colour_[2] = static_cast<uint8_t>(colour >> 16);
    ScheduleApply();
}

void TKovraLedPanel::cmbStyleItemSelectionChanged(int item) {
    // Picking the item last applied again does nothing, so that mode's record is not reloaded over
    // the current colour.
    if (item == lastStyleItem_ || item < 0 || item >= static_cast<int>(kStyles.size())) return;
    lastStyleItem_ = item;
    // Loaded before ApplyStyle, so the wheel and speed bar below show that mode's saved colour and
    // speed.
    LoadStyleSettings(kStyles[static_cast<size_t>(item)].deviceMode);
    ApplyStyle(item + 1);
    wheel_->SetColorWheelPanelColor(colour_[2], colour_[1], colour_[0], true);
    trackSpeed->SetPosition(speed_);
    ScheduleApply();
}

void TKovraLedPanel::imgOnOffClick() {
    if (on_ != 0) {
        // Off sends mode 0 on the next tick; SaveState records Off and keeps the last style as the
        // chosen mode.
        on_ = 0;
        mode_ = 0;
        SaveState();
    } else {
        // The saved record still says Off after turning off, so RestoreState leaves on_ at 0, and
        // on_ is set after it.
        RestoreState();
        on_ = 1;
        const int style = StyleOfMode(mode_);
        cmbStyle->SetItemIndex(style - 1);
        lastStyleItem_ = style - 1;
        trackSpeed->SetPosition(speed_);
        ApplyStyle(style);
        wheel_->SetColorWheelPanelColor(colour_[2], colour_[1], colour_[0], true);
        SaveState();
    }
    SetOnOffUI(on_ != 0);
    ScheduleApply();
}

// speed_ follows the bar during a drag; only a left release arms the send.
void TKovraLedPanel::trackSpeedChange() { speed_ = trackSpeed->Position(); }

void TKovraLedPanel::trackSpeedMouseUp(const kit::MouseArgs& args) {
    if (args.button != Qt::LeftButton) return;
    speed_ = trackSpeed->Position();
    ScheduleApply();
}

void TKovraLedPanel::Timer1Timer() {
    char text[64];
    std::snprintf(text, sizeof text, "Mode:%d, R:%02X G:%02X B:%02X", mode_, colour_[2], colour_[1], colour_[0]);
    TDebugConsole::GetInstance()->WriteLine("Apply", text, LogColour::Yellow);
    const int result = controller_ != nullptr
                           ? controller_->SendCommand(mode_, speed_, colour_[2], colour_[1], colour_[0], false, false)
                           : kKovraNotFound;
    TDebugConsole::GetInstance()->WriteLine("Result", std::to_string(result), LogColour::Green);
    // While off nothing is saved here; the off state was saved by the click.
    if (mode_ > 0) SaveState();
}
