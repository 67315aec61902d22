// The pictures frames carry in their forms: the page background is painted
// once and every frame shows those same pixels.
#include <gtest/gtest.h>

#include "Uitest.h"
#include "ui/kit/Themedimage.h"
#include "ui/pages/Formart.h"

namespace {

TEST(FormArt, ThePageBackgroundIsPaintedOnceAndSharedByEveryFrame) {
    uitest::App();
    const QImage first = formart::PageBackground();
    ASSERT_EQ(first.size(), QSize(945, 617));
    EXPECT_EQ(formart::PageBackground().constBits(), first.constBits());
    // Shown on several sub-panels: still the one buffer.
    kit::TThemedImage left, right;
    left.SetImage(formart::PageBackground());
    right.SetImage(formart::PageBackground());
    EXPECT_EQ(left.Image().constBits(), first.constBits());
    EXPECT_EQ(right.Image().constBits(), first.constBits());
    // An opaque gradient, lighter at the top than at the bottom.
    EXPECT_EQ(qAlpha(first.pixel(10, 616)), 255);
    EXPECT_GT(qGray(first.pixel(10, 0)), qGray(first.pixel(10, 616)));
}

}  // namespace
