/*
 * Builds three vertical red, green and blue bars over a bar-panel picture and turns their
 * positions into one 0x00RRGGBB colour. Each bar's change event copies the positions into color_
 * and marks the colour changed. Releasing the left button on a bar after such a change raises
 * OnColorChanged once with the stored colour. SetRgbPanelColor moves the bars from outside, and
 * the constructor keeps the design positions as the starting colour without marking a change.
 */
#include "ui/pages/Rgbtrackpanel.h"

#include "ui/pages/Formart.h"

namespace {
struct BarPlace {
    int x;
    int position;
    int rgb;
};
// One entry per bar, in red, green, blue order: the bar's left edge inside the panel, its starting
// position on the 0 to 255 range, and the colour of the filled part of its track.
constexpr BarPlace kBars[] = {{5, 128, 0xE03030}, {27, 150, 0x30C050}, {49, 80, 0x3070E0}};
}  // namespace

TRgbTrackPanel::TRgbTrackPanel(QWidget* owner)
    : TWheelBars(owner),
      imgBackgroung(new kit::TThemedImage(this)),
      imgTrackPanel(new kit::TThemedImage(this)),
      trackRed(new kit::TTrackBar(Qt::Vertical, this)),
      trackGreen(new kit::TTrackBar(Qt::Vertical, this)),
      trackBlue(new kit::TTrackBar(Qt::Vertical, this)) {
    resize(210, 689);
    imgBackgroung->setGeometry(-482, -1, 945, 617);
    formart::ShowPageBackground(imgBackgroung);
    imgTrackPanel->setGeometry(0, 0, 73, 285);
    imgTrackPanel->SetImage(formart::TrackPanel());
    kit::TTrackBar* bars[] = {trackRed, trackGreen, trackBlue};
    for (size_t i = 0; i < 3; ++i) {
        kit::TTrackBar* bar = bars[i];
        bar->setGeometry(kBars[i].x, 12, 22, 261);
        bar->SetRange(0, 255);
        bar->SetThumbLength(25);
        bar->SetTrackThickness(10);
        bar->SetPictures(formart::BarTrack(), formart::BarDone(kBars[i].rgb), formart::BarThumb(),
                         formart::BarThumb(), formart::BarThumb());
        bar->SetPosition(kBars[i].position);
        // Bound only after the starting position is set, so placing the thumb here runs none of
        // these handlers.
        bar->OnChange = [this](kit::TTrackBar* b) { OnTrackBarChange(b); };
        bar->OnMouseDown = [this](kit::TTrackBar* b, const kit::MouseArgs& a) { OnTrackBarMouseDown(b, a); };
        bar->OnMouseUp = [this](kit::TTrackBar* b, const kit::MouseArgs& a) { OnTrackBarMouseUp(b, a); };
    }
    // The design positions are no change of the user's.
    StoreColor();
    // StoreColor alone does not set the flag, but it is cleared here so the first release after
    // construction raises nothing unless a bar really moved.
    changed_ = false;
    BuildUI();
}

TRgbTrackPanel::~TRgbTrackPanel() { ReleaseUI(); }

void TRgbTrackPanel::SetEnabled(bool enabled) {
    m_Enabled = enabled;
    trackRed->setEnabled(enabled);
    trackGreen->setEnabled(enabled);
    trackBlue->setEnabled(enabled);
}

bool TRgbTrackPanel::ResizeUI() {
    resize(imgTrackPanel->width(), imgTrackPanel->height());
    return true;
}

void TRgbTrackPanel::SetRgbPanelColor(int32_t rgb) {
    trackRed->SetPosition((rgb >> 16) & 0xFF);
    trackGreen->SetPosition((rgb >> 8) & 0xFF);
    trackBlue->SetPosition(rgb & 0xFF);
}

void TRgbTrackPanel::StoreColor() {
    // The bytes are kept blue first, so with red 128, green 150 and blue 80 Color() gives
    // 0x809650.
    color_[0] = static_cast<uint8_t>(trackBlue->Position());
    color_[1] = static_cast<uint8_t>(trackGreen->Position());
    color_[2] = static_cast<uint8_t>(trackRed->Position());
}

void TRgbTrackPanel::OnTrackBarChange(kit::TTrackBar*) {
    changed_ = true;
    StoreColor();
}

void TRgbTrackPanel::OnTrackBarMouseDown(kit::TTrackBar*, const kit::MouseArgs& args) {
    if (args.button == Qt::LeftButton) dragging_ = true;
}

void TRgbTrackPanel::OnTrackBarMouseUp(kit::TTrackBar*, const kit::MouseArgs& args) {
    if (args.button != Qt::LeftButton) return;
    dragging_ = false;
    if (!changed_) return;
    // Cleared even when nothing is bound, so a change made with no listener is not raised at a
    // later release.
    changed_ = false;
    if (!OnColorChanged.IsBound()) return;
    StoreColor();
    OnColorChanged(Color());
}
