/*
 * Converts between hue, saturation and lightness and colour bytes in blue, green, red order, using
 * the six hue sectors and truncating each channel to a byte.
 */
#include "ui/pages/Colorconv.h"

#include <algorithm>

void HslToRgb(double hue, double saturation, double lightness, uint8_t out[3]) {
    double d = 2 * lightness;
    // d becomes |2L − 1|, so chroma peaks at lightness 0.5 and is zero at 0 and 1.
    d = d < 1 ? 1 - d : d - 1;
    const double chroma = (1 - d) * saturation;
    const double h = hue * (1.0 / 60);
    const int k = static_cast<int>(h);
    // Adding k % 2 and folding about 1 gives the rising or falling edge inside sector k: hue 90,
    // saturation 1, lightness 0.5 gives k 1, f 0.5, x 0.5 and bytes 0, 255, 127.
    double f = (h - k) + (k % 2);
    f = f < 1 ? 1 - f : f - 1;
    const double x = (1 - f) * chroma;
    const double m = lightness - chroma * 0.5;
    double r = 0, g = 0, b = 0;
    // Hue 360 gives k 6, which wraps to sector 0 like hue 0.
    switch (k % 6) {
        case 0: r = chroma, g = x, b = 0; break;
        case 1: r = x, g = chroma, b = 0; break;
        case 2: r = 0, g = chroma, b = x; break;
        case 3: r = 0, g = x, b = chroma; break;
        case 4: r = x, g = 0, b = chroma; break;
        default: r = chroma, g = 0, b = x; break;
    }
    out[0] = static_cast<uint8_t>(static_cast<int>((b + m) * 255));
    out[1] = static_cast<uint8_t>(static_cast<int>((g + m) * 255));
    out[2] = static_cast<uint8_t>(static_cast<int>((r + m) * 255));
}

void RgbToHsl(int32_t rgb, double out[3]) {
    const double r = ((rgb >> 16) & 0xFF) * (1.0 / 255);
    const double g = ((rgb >> 8) & 0xFF) * (1.0 / 255);
    const double b = (rgb & 0xFF) * (1.0 / 255);
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    const double l = (max + min) * 0.5;
    double s = 0;
    // Greys keep saturation 0, which also avoids dividing by zero.
    if (l != 0 && max != min) s = l <= 0.5 ? delta / (2 * l) : delta / (2 - 2 * l);
    double h = 0;
    if (delta > 0) {
        if (max == r) {
            h = (g - b) / delta * 60;
            // Keeps red-led hues in [0, 360): 0xFF0080 gives about −30 + 360 = 330.
            if (g < b) h += 360;
        } else if (max == g) {
            h = (b - r) / delta * 60 + 120;
        } else {
            h = (r - g) / delta * 60 + 240;
        }
    }
    out[0] = h;
    out[1] = s;
    out[2] = l;
}
