#pragma once
// What the window tests share: the offscreen application, the program root
// with the coded theme, and reading back which theme picture an image shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPoint>
#include <string>

#include "platform/Clock.h"
#include "support/Testsupport.h"
#include "ui/kit/Themedimage.h"

namespace uitest {

// The process's application object on the offscreen platform, created once.
QApplication& App();

// What a coded picture names at (x, y) of an image: "Component/item/State",
// or "" where the pixel names nothing.
std::string CodeAt(const QImage& image, QPoint at = QPoint(0, 0));
// The same for a recorded picture.
std::string CodeOf(const kit::ShownPicture& shown);

// What every window test starts with: the log captured, the application, the
// running program placed at `programFile` (its root holds the theme, model and
// settings), pictures decoded by Qt, the drawing helper. StopUi undoes it.
void StartUi(const std::string& programFile);
void StopUi();

// Every window test: the application, the program root with the coded theme
// (the theme, model and settings singletons come from it), virtual time.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    testsupport::ScopedVirtualClock clock;
};

}  // namespace uitest
