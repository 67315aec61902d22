#pragma once
// The pictures the Chroma and settings pages carry in their own forms (not
// from the theme), drawn in the shipped look at the forms' sizes.
#include <QImage>

namespace kit {
class TThemedImage;
}

namespace formart {

// The Chroma page's background (950 x 535), shown on `image` as one column
// spread across, as the page background is.
void ShowChromaBackground(kit::TThemedImage* image);
// The broadcast emblem beside the Chroma caption (120 x 120).
QImage ChromaItem();
// The settings page's background (949 x 516), the same way.
void ShowSettingBackground(kit::TThemedImage* image);

}  // namespace formart
