#pragma once
// The pictures the Chroma and settings pages carry in their own forms (not
// from the theme), drawn in the shipped look at the forms' sizes.
#include <QImage>

namespace formart {

// The Chroma page's background (950 x 535).
QImage ChromaBackground();
// The broadcast emblem beside the Chroma caption (120 x 120).
QImage ChromaItem();
// The settings page's background (949 x 516).
QImage SettingBackground();

}  // namespace formart
