#pragma once
// The pictures that frames carry in their own forms (not from the theme):
// drawn by the program in the shipped look, at the forms' sizes.
#include <QColor>
#include <QImage>

namespace formart {

// The page background behind a frame (945 x 617): one picture for the
// process, shared by every frame that shows it.
QImage PageBackground();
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
