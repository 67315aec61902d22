/*
 * Stateless geometry and pixel helpers shared by the colour wheels. Hues are measured
 * counter-clockwise from the right around the wheel centre, the square is painted through
 * HslToRgb, and FillSwatch recolours a mask.
 */
#include "ui/pages/Wheelmath.h"

#include <cmath>

#include "ui/pages/Colorconv.h"

namespace wheelmath {
namespace {
constexpr float kRingInner = 102.5f;
constexpr float kRingOuter = 138.5f;
constexpr double ToRadians(double degrees) { return degrees * kPi / 180; }
}  // namespace

// For example, (130, 30) is 100 from the centre and misses the ring, while (130, 20) is 110 away
// and hits it.
bool IsOnRing(int x, int y) {
    const float dx = static_cast<float>(x - kWheelSize / 2);
    const float dy = static_cast<float>(y - kWheelSize / 2);
    const float distance = std::sqrt(dx * dx + dy * dy);
    return distance >= kRingInner && distance <= kRingOuter;
}

void HueOfPoint(QPoint centre, QPoint point, float& hue) {
    const float dx = static_cast<float>(point.x() - centre.x());
    const float dy = static_cast<float>(point.y() - centre.y());
    if (dx == 0 && dy == 0) return;
    // Points on an axis are handled on their own, so atan never divides by zero; screen y grows
    // downward, so dy < 0 means up.
    if (dx == 0) {
        hue = dy < 0 ? 90 : 270;
    } else if (dy == 0) {
        hue = dx > 0 ? 0 : 180;
    } else {
        // atan covers only -90 to 90 degrees, so the quadrant branches widen it to 0 to 360: dx =
        // -1, dy = -1 gives t = 45 and hue 135.
        const double t = std::atan(static_cast<double>(dy) / dx) * 180 / kPi;
        if (dx > 0 && dy < 0)
            hue = static_cast<float>(-t);
        else if (dx < 0)
            hue = static_cast<float>(180 - t);
        else
            hue = static_cast<float>(360 - t);
    }
}

QPoint PointOnRadius(QPoint centre, double hue) {
    // Shifting by 90 degrees and swapping sin and cos gives x = cx + 118·cos(hue) and y = cy -
    // 118·sin(hue), so hue 90 lands straight above the centre.
    const double a = ToRadians(hue + 90);
    return QPoint(static_cast<int>(kCursorRadius * std::sin(a) + centre.x()),
                  static_cast<int>(kCursorRadius * std::cos(a) + centre.y()));
}

void DrawSquare(QImage& target, double hue, int left, int bottom, QPoint origin) {
    uint8_t bgr[3];
    for (int i = 0; i < kSquareSize; ++i) {
        for (int j = 0; j < kSquareSize; ++j) {
            HslToRgb(hue, i / static_cast<double>(kSquareSize), j / static_cast<double>(kSquareSize), bgr);
            const int x = origin.x() + left + i;
            // Rows count up from `bottom`, so j = 0 is the square's lowest line.
            const int y = origin.y() + bottom - j;
            if (x >= 0 && y >= 0 && x < target.width() && y < target.height())
                target.setPixel(x, y, qRgb(bgr[2], bgr[1], bgr[0]));
        }
    }
}

QImage FillSwatch(QImage shape, int32_t rgb) {
    if (shape.isNull()) return shape;
    // ARGB32 keeps alpha apart from the colour bits, so replacing only the low 24 bits keeps the
    // shape's edges.
    shape = shape.convertToFormat(QImage::Format_ARGB32);
    // Any top byte of `rgb` is dropped: 0x12FF8040 fills with 0xFF8040.
    const QRgb colour = static_cast<QRgb>(rgb) & 0x00FFFFFFu;
    for (int y = 0; y < shape.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shape.scanLine(y));
        for (int x = 0; x < shape.width(); ++x) line[x] = (line[x] & 0xFF000000u) | colour;
    }
    return shape;
}

}  // namespace wheelmath
