#pragma once
// Hue, saturation, lightness and the program's colours. Hue in degrees
// (0 to 360), saturation and lightness 0 to 1; colour bytes in the order
// blue, green, red (the little-endian bytes of 0x00RRGGBB). Bytes are the
// component times 255 truncated, never rounded: the pages' colours depend on it.
#include <cstdint>

// out[0] blue, out[1] green, out[2] red. Defined for 0 <= hue <= 360.
void HslToRgb(double hue, double saturation, double lightness, uint8_t out[3]);
// out[0] hue in [0, 360), out[1] saturation, out[2] lightness.
void RgbToHsl(int32_t rgb, double out[3]);

// 0x00RRGGBB of the bytes in blue, green, red order.
inline int32_t RgbOf(const uint8_t bgr[3]) { return bgr[2] << 16 | bgr[1] << 8 | bgr[0]; }
