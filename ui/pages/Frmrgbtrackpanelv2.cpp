/*
 * Lays four horizontal trackbars over a slice of the page background and keeps two colours: base_,
 * read from the three colour bars, and adjusted_, which is that colour with brightness applied.
 * Every bar move runs OnTrackBarChange, which updates the other bars while their change events are
 * unbound. A left press copies base_ into adjusted_. The next left release, if a bar changed,
 * takes the bars as the new base_ and raises OnRgbChanged.
 */
#include "ui/pages/Frmrgbtrackpanelv2.h"

#include <QTransform>

#include "ui/pages/Colorconv.h"
#include "ui/pages/Formart.h"

namespace {

// Where a bar sits (its y), the top of its range, and the colour of its completed part.
struct BarPlace {
    int top;
    int max;
    int rgb;  // the completed part's colour
};
// By Tag: blue, green, red, brightness.
constexpr BarPlace kBars[] = {{3, 255, 0x3070E0}, {34, 255, 0x30C050}, {65, 255, 0xE03030}, {96, 100, 0xD8D8D8}};
constexpr int kBarWidth = 257;
constexpr int kBarHeight = 25;

// The form's bar pieces lie along a vertical bar; these bars are horizontal.
QImage Across(const QImage& image) { return image.transformed(QTransform().rotate(90)); }

// Example: Byte(0xFF8000, 8) is 0x80.
uint8_t Byte(int32_t rgb, int shift) { return static_cast<uint8_t>((rgb >> shift) & 0xFF); }

}  // namespace

// bars_ is built from the four track pointers, so it has to stay declared after them for the list
// to read initialised pointers.
TRgbTrackPanelv2::TRgbTrackPanelv2(QWidget* owner)
    : TWheelBars(owner),
      imgBackground(new kit::TThemedImage(this)),
      trackBlue(new kit::TTrackBar(Qt::Horizontal, this)),
      trackGreen(new kit::TTrackBar(Qt::Horizontal, this)),
      trackRed(new kit::TTrackBar(Qt::Horizontal, this)),
      trackBrightness(new kit::TTrackBar(Qt::Horizontal, this)),
      bars_{trackBlue, trackGreen, trackRed, trackBrightness} {
    // The same 950 x 535 size as the wheel frame's background, lowered so the bars draw on top of
    // it.
    imgBackground->setGeometry(0, 0, 950, 535);
    imgBackground->SetAutoSize(false);
    formart::ShowPageBackground(imgBackground);
    imgBackground->lower();
    trackBlue->setObjectName("trackBlue");
    trackGreen->setObjectName("trackGreen");
    trackRed->setObjectName("trackRed");
    trackBrightness->setObjectName("trackBrightness");
    for (int tag = 0; tag < 4; ++tag) {
        kit::TTrackBar* bar = bars_[tag];
        bar->setGeometry(0, kBars[tag].top, kBarWidth, kBarHeight);
        bar->SetRange(0, kBars[tag].max);
        // The 20 x 10 thumb turned a quarter lies 10 along the bar, and the 6-wide track turned
        // lies 6 thick, matching these two settings.
        bar->SetThumbLength(10);
        bar->SetTrackThickness(6);
        bar->SetPictures(Across(formart::BarTrack()), Across(formart::BarDone(kBars[tag].rgb)),
                         Across(formart::BarThumb()), Across(formart::BarThumb()), Across(formart::BarThumb()));
        bar->OnMouseDown = [this](kit::TTrackBar* b, const kit::MouseArgs& a) { OnTrackBarMouseDown(b, a); };
        bar->OnMouseUp = [this](kit::TTrackBar* b, const kit::MouseArgs& a) { OnTrackBarMouseUp(b, a); };
    }
    BindChange(true);
    BuildUI();
}

TRgbTrackPanelv2::~TRgbTrackPanelv2() { ReleaseUI(); }

void TRgbTrackPanelv2::SetEnabled(bool enabled) {
    m_Enabled = enabled;
    for (kit::TTrackBar* bar : bars_) bar->setEnabled(enabled);
}

bool TRgbTrackPanelv2::ResizeUI() {
    const QWidget* parent = parentWidget();
    const QPoint parentPos = parent != nullptr ? parent->pos() : QPoint();
    // Moves the background back by its own and its parent's offsets: with the parent at (10, 20)
    // and this panel at (0, 300) it lands at (-10, -320), the page's origin.
    imgBackground->move(-x() - parentPos.x(), -y() - parentPos.y());
    if (parent != nullptr) resize(parent->width(), parent->height() - y());
    return true;
}

void TRgbTrackPanelv2::SetRgbPanelColor(int32_t rgb) {
    trackRed->SetPosition(Byte(rgb, 16));
    trackGreen->SetPosition(Byte(rgb, 8));
    trackBlue->SetPosition(Byte(rgb, 0));
    double hsl[3];
    RgbToHsl(rgb & 0xFFFFFF, hsl);
    // Brightness is the lightness fraction times 100, truncated, matching the bar's 0..100 range.
    trackBrightness->SetPosition(static_cast<int>(hsl[2] * 100));
}

int32_t TRgbTrackPanelv2::BaseColor() const { return RgbOf(base_); }
int32_t TRgbTrackPanelv2::AdjustedColor() const { return RgbOf(adjusted_); }
int32_t TRgbTrackPanelv2::BarsColor() const {
    return trackRed->Position() << 16 | trackGreen->Position() << 8 | trackBlue->Position();
}

void TRgbTrackPanelv2::BindChange(bool bound) {
    for (kit::TTrackBar* bar : bars_) {
        if (bound)
            bar->OnChange = [this](kit::TTrackBar* b) { OnTrackBarChange(b); };
        else
            bar->OnChange.Clear();
    }
}

// Any bar move, the program's too. The bars set each other here, so their
// change events are unbound meanwhile.
void TRgbTrackPanelv2::OnTrackBarChange(kit::TTrackBar* bar) {
    changed_ = 1;
    // Without unbinding, each SetPosition below would re-enter this handler and the bars would
    // keep resetting each other.
    BindChange(false);
    // Keeps base_'s hue and saturation with the bar's lightness and leaves base_ alone, so moving
    // brightness back and forth always starts from the same colour rather than from the last
    // result.
    if (bar == trackBrightness) {
        double hsl[3];
        RgbToHsl(RgbOf(base_), hsl);
        HslToRgb(hsl[0], hsl[1], trackBrightness->Position() / 100.0, adjusted_);
        trackRed->SetPosition(adjusted_[2]);
        trackGreen->SetPosition(adjusted_[1]);
        trackBlue->SetPosition(adjusted_[0]);
    } else {
        base_[0] = static_cast<uint8_t>(trackBlue->Position());
        base_[1] = static_cast<uint8_t>(trackGreen->Position());
        base_[2] = static_cast<uint8_t>(trackRed->Position());
        double hsl[3];
        RgbToHsl(RgbOf(base_), hsl);
        trackBrightness->SetPosition(static_cast<int>(hsl[2] * 100));
    }
    BindChange(true);
}

void TRgbTrackPanelv2::OnTrackBarMouseDown(kit::TTrackBar*, const kit::MouseArgs& args) {
    if (args.button != Qt::LeftButton) return;
    // Before any drag, adjusted_ equals base_, so AdjustedColor reads the base until brightness
    // moves.
    for (int i = 0; i < 3; ++i) adjusted_[i] = base_[i];
}

void TRgbTrackPanelv2::OnTrackBarMouseUp(kit::TTrackBar*, const kit::MouseArgs& args) {
    if (args.button != Qt::LeftButton || changed_ == 0) return;
    changed_ = 0;
    if (!OnRgbChanged.IsBound()) return;
    // After a brightness drag the bars show the adjusted colour, so this makes it the base for the
    // next brightness move.
    base_[0] = static_cast<uint8_t>(trackBlue->Position());
    base_[1] = static_cast<uint8_t>(trackGreen->Position());
    base_[2] = static_cast<uint8_t>(trackRed->Position());
    OnRgbChanged(RgbOf(base_));
}
