#pragma once
// Small pieces the LED pages of the USB controllers and the graphics cards
// share: the speed slider's themed pictures, the pictures their
// forms carry themselves (caption texts and divider lines) and the texts of
// their log lines.
#include <QImage>
#include <QString>
#include <cstdint>
#include <string>
#include <span>

class QLabel;
class QWidget;
class TThemeConf;

namespace kit {
class TThemedImage;
class TTrackBar;
}

namespace ledpageparts {

// The speed slider's pictures: thumb ("TrackBar", 5) normal, pressed and hot;
// track ("TrackBar", 3) and completed part ("TrackBar", 4).
void SetSpeedBarPictures(kit::TTrackBar* bar, const TThemeConf* theme);
// A caption the form carries as a picture.
QImage CaptionPicture(const QString& text, int width, int height);
// A divider line the form carries as a picture.
QImage LinePicture(int width, int height);
// Lays a button's caption label over the button: the button's picture
// carries the caption, so the label draws no text of its own, and a click on
// it goes through to the button. Call once the button has its size.
void LayCaptionOnButton(QLabel* caption, const QWidget* button);

// Writes "NOUN 1", "NOUN 2", ... over the buttons of a device list in list
// order, in the theme's main colour: the devices share one picture, so the
// number tells them apart.
void NumberDeviceButtons(std::span<kit::TThemedImage* const> buttons, const QString& noun, const TThemeConf* theme);

// " RED: r GREEN: g BLUE: b", the colour text of the colour log lines.
std::string ColorText(uint8_t red, uint8_t green, uint8_t blue);
// "old->new", decimal.
std::string ChangeText(int from, int to);

}  // namespace ledpageparts
