// The pictures frames carry in their forms: the page background is painted
// once, as one column, and every frame shows those same pixels across its width.
#include <gtest/gtest.h>

#include "Uitest.h"
#include "ui/kit/Themedimage.h"
#include "ui/pages/Chromaformart.h"
#include "ui/pages/Formart.h"

namespace {

// Every column of what `image` draws equals `column`, over `width`.
void ExpectSpreadAcross(kit::TThemedImage& image, const QImage& column, int width) {
    const QImage drawn = image.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(drawn.size(), QSize(width, column.height()));
    for (int x : {0, 1, width / 2, width - 1})
        for (int y : {0, 1, column.height() / 2, column.height() - 1})
            ASSERT_EQ(drawn.pixel(x, y), column.pixel(0, y)) << "at " << x << "," << y;
}

TEST(FormArt, ThePageBackgroundIsPaintedOnceAndSharedByEveryFrame) {
    uitest::App();
    const QImage first = formart::PageBackgroundColumn();
    ASSERT_EQ(first.size(), QSize(1, formart::PageBackgroundSize().height()));
    EXPECT_EQ(formart::PageBackgroundColumn().constBits(), first.constBits());
    // Shown on several sub-panels: still the one buffer, drawn across the whole width.
    kit::TThemedImage left, right;
    formart::ShowPageBackground(&left);
    formart::ShowPageBackground(&right);
    EXPECT_EQ(left.Image().constBits(), first.constBits());
    EXPECT_EQ(right.Image().constBits(), first.constBits());
    EXPECT_EQ(left.size(), formart::PageBackgroundSize());
    ExpectSpreadAcross(left, first, formart::PageBackgroundSize().width());
    // An opaque shade, lighter at the top than at the bottom.
    EXPECT_EQ(qAlpha(first.pixel(0, 616)), 255);
    EXPECT_GT(qGray(first.pixel(0, 0)), qGray(first.pixel(0, 616)));
}

TEST(FormArt, TheChromaAndSettingsBackgroundsCoverTheirPagesUnderAnEdgeLine) {
    uitest::App();
    struct Case {
        const char* name;
        void (*show)(kit::TThemedImage*);
        QSize size;
    };
    for (const Case& c : {Case{"chroma", formart::ShowChromaBackground, QSize(950, 535)},
                          Case{"settings", formart::ShowSettingBackground, QSize(949, 516)}}) {
        kit::TThemedImage image;
        c.show(&image);
        EXPECT_EQ(image.size(), c.size) << c.name;
        const QImage column = image.Image();
        ExpectSpreadAcross(image, column, c.size.width());
        EXPECT_GT(qGray(column.pixel(0, 0)), qGray(column.pixel(0, 1))) << c.name << ": the edge line";
        EXPECT_GT(qGray(column.pixel(0, 1)), qGray(column.pixel(0, c.size.height() - 1))) << c.name;
    }
}

// A column picture keeps to the width it was given when the control is wider,
// as a whole picture keeps to its own.
TEST(FormArt, AColumnPictureCoversOnlyItsWidth) {
    uitest::App();
    kit::TThemedImage image;
    image.SetAutoSize(false);
    image.resize(950, 617);
    image.setAttribute(Qt::WA_NoSystemBackground);
    formart::ShowPageBackground(&image);
    QImage canvas(950, 617, QImage::Format_ARGB32);
    canvas.fill(Qt::magenta);
    image.render(&canvas);
    EXPECT_EQ(canvas.pixel(944, 300), formart::PageBackgroundColumn().pixel(0, 300));
    EXPECT_EQ(canvas.pixel(946, 300), QColor(Qt::magenta).rgb());
}

}  // namespace
