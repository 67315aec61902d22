#pragma once
// What both colour wheels compute the same way: the ring hit test, the hue of
// a ring point and the cursor place of a hue, the saturation/lightness square
// and the swatch filled with the colour.
#include <QImage>
#include <QPoint>
#include <cstdint>

namespace wheelmath {

// The wheels' angles use this value of pi; the cursor places depend on it.
constexpr double kPi = 3.14159;
constexpr int kWheelSize = 260;
constexpr int kCursorRadius = 118;
constexpr int kSquareSize = 114;

// Distance from the design wheel's centre (130, 130), in single precision, within [102.5, 138.5].
bool IsOnRing(int x, int y);
// The hue of the direction from `centre` to `point`: right 0, up 90, left 180,
// down 270. The centre itself has no direction: `hue` stays as it was.
void HueOfPoint(QPoint centre, QPoint point, float& hue);
// The point at radius 118 from `centre` in the hue's direction, truncated.
QPoint PointOnRadius(QPoint centre, double hue);
// The square of `hue`: column i, row j is HslToRgb(hue, i/114, j/114), drawn at
// (left + i, bottom - j) moved by `origin`; points outside the target are skipped.
void DrawSquare(QImage& target, double hue, int left, int bottom, QPoint origin);
// The swatch shape with every pixel's colour set to `rgb` (0x00RRGGBB), alpha kept.
QImage FillSwatch(QImage shape, int32_t rgb);

}  // namespace wheelmath
