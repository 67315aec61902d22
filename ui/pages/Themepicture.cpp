/*
 * Finds the theme's picture for component, item and state; no theme, no picture or an empty one
 * gives a null QImage.
 */
#include "ui/pages/Themepicture.h"

#include "core/Themeconf.h"
#include "core/picture/Qtpicture.h"

QImage ThemePictureImage(const TThemeConf* theme, const char* component, int item, const char* state) {
    const TPicture* picture = theme != nullptr ? theme->GetPicture(component, item, state) : nullptr;
    return picture != nullptr && !picture->IsEmpty() ? ToQImage(*picture) : QImage();
}
