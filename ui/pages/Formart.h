#pragma once
// The pictures that frames carry in their own forms (not from the theme):
// drawn by the program in the shipped look, at the forms' sizes.
#include <QColor>
#include <QImage>
#include <QSize>

namespace kit {
class TThemedImage;
}

namespace formart {

// The page background behind a frame (945 x 617): a shade from top to bottom,
// the same all across, so it is kept as one column (drawn once for the
// process) that every frame showing it spreads over the width.
QSize PageBackgroundSize();
QImage PageBackgroundColumn();
void ShowPageBackground(kit::TThemedImage* image);
// The pages' face where no picture lies: the page background's darkest shade.
QColor PageFace();
// The case-edition board picture (378 x 409).
QImage CaseBoard();
// The panel under the three colour bars (73 x 285).
QImage TrackPanel();
// Bar pieces of the colour bars: track, completed part, thumb.
QImage BarTrack();
QImage BarDone(int rgb);
QImage BarThumb();

}  // namespace formart
