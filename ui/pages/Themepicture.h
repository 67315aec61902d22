#pragma once
// A theme picture as an image a frame draws with or hands to a track bar.
#include <QImage>

class TThemeConf;

// The theme's picture (component, item, state); a null image when there is none.
QImage ThemePictureImage(const TThemeConf* theme, const char* component, int item, const char* state);
