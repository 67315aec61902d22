#pragma once
// Pieces the LED pages of the mini-PC and the graphics cards share: the
// themed speed bar, and the pictures their forms carry themselves (section
// captions, separator lines).
#include <QImage>
#include <QSize>
#include <QString>

class TThemeConf;
namespace kit {
class TTrackBar;
}

namespace pagepieces {

// The speed bar's theme pictures: track "TrackBar" 3, completed part 4,
// thumb 5 ("Normal", pressed "Selected", hot "Hot").
void LoadSpeedBarPictures(kit::TTrackBar* bar, const TThemeConf* theme);

// A section caption ("LED MODE") of the form, left aligned.
QImage SectionCaption(const QString& text, QSize size);
// A separator line of the form, horizontal or vertical by its size.
QImage SeparatorLine(QSize size);

}  // namespace pagepieces
