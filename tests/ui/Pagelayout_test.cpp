// Every page of every shipped machine shows whole: the real program in
// process on the profile's machine, each page brought to the front by a
// click on its title tab where the tab is drawn. A page covers the window's
// client area (nothing of the pages behind it shows), each control a user
// sees lies inside the page, and the lists are readable. A picture of each
// page is left in build/screenshots/layout/PROFILE/TAB.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Layoutcheck.h"
#include "Scenerig.h"
#include "Shippedprofiles.h"
#include "ui/kit/Combobox.h"
#include "ui/main/Testdriverreach.h"
#include "ui/pages/Talvikledpanelv2.h"
#include "ui/pages/Titlepanel.h"

namespace {

constexpr std::array<const char*, kPageTabCount> kTabNames = {"Onboard",   "VgaCard", "UsbHeader", "Kovrastar",
                                                              "Component", "Chroma",  "Sync",      "Setting"};

// WCAG's contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The lists of the page whose captions are hard to read on their face.
std::vector<std::string> UnreadableLists(const QWidget& page) {
    std::vector<std::string> lists;
    for (const auto* list : page.findChildren<kit::TKitComboBox*>()) {
        if (!list->isVisible()) continue;
        const QPalette& look = list->palette();
        if (Contrast(look.color(QPalette::Text), look.color(QPalette::Base)) < 4.5 ||
            Contrast(look.color(QPalette::ButtonText), look.color(QPalette::Button)) < 4.5)
            lists.push_back(list->objectName().toStdString());
    }
    return lists;
}

// How many pixels of `a` differ from `b` (both the same size).
int Differing(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size()) return x.width() * x.height();
    int count = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column)
            if (x.pixel(column, row) != y.pixel(column, row)) ++count;
    return count;
}

class PageLayout : public ::testing::TestWithParam<std::string> {};

TEST_P(PageLayout, EveryPageShowsWholeAndCoversTheClientArea) {
    const std::string profile = GetParam();
    scenetest::SceneRig scene(pagetest::RigSpec(profile + ".profile"));
    pagetest::ShippedTheme shipped;
    scene.Start();
    TMainForm& form = scene.Form();
    ASSERT_FALSE(form.IsTerminated());
    ASSERT_TRUE(form.isVisible());
    TTitlePanel* title = form.Title();
    ASSERT_NE(title, nullptr);
    const QRect client(0, title->height(), form.width(), form.height() - title->height());
    ASSERT_GT(client.height(), 0);
    const QString folder = QString(TALV_SCREENSHOT_DIR) + "/layout/" + QString::fromStdString(profile);
    QDir().mkpath(folder);

    int pages = 0;
    for (const auto& [tab, page] : form.PageMap()) {
        if (page == nullptr) continue;
        ++pages;
        SCOPED_TRACE(kTabNames.at(static_cast<size_t>(tab)));
        kit::TThemedImage* button = title->TabButton(tab);
        if (button->isVisible() && button->isEnabled())
            EXPECT_EQ(testdriver::ClickAt(*button, testdriver::Middle(*button)), "");
        else
            title->SelectTab(tab);  // a hidden tab's page comes forward by the program's own choice
        ASSERT_EQ(form.FrontPage(), page);

        EXPECT_TRUE(page->geometry().contains(client)) << "page at " << page->x() << "," << page->y() << " "
                                                       << page->width() << "x" << page->height();
        EXPECT_EQ(layoutcheck::ControlsOutside(*page), std::vector<std::string>{});
        EXPECT_EQ(layoutcheck::CoveredCaptions(*page), std::vector<std::string>{});
        EXPECT_EQ(UnreadableLists(*page), std::vector<std::string>{});
        // The client area shows this page and nothing of what lies behind it.
        const QImage window = form.grab().toImage();
        const QImage alone = page->grab(QRect(QPoint(0, 0), client.size())).toImage();
        EXPECT_EQ(Differing(window.copy(client), alone), 0);
        EXPECT_TRUE(window.save(folder + "/" + kTabNames.at(static_cast<size_t>(tab)) + ".png", "PNG"));
    }
    EXPECT_GT(pages, 0);
}

// The second-generation board's mode list, opened by a click on the mode box
// with a channel of each kind selected: it covers no caption of the page (the
// header controls among them) and the controls it leaves in view keep theirs.
struct ModeListCase {
    const char* name;
    int channel;
    std::vector<std::string> captions;  // the header controls' captions shown
};

void PrintTo(const ModeListCase& c, std::ostream* out) { *out << c.name; }

class Gen2ModeList : public ::testing::TestWithParam<ModeListCase> {};

TEST_P(Gen2ModeList, OpensWithoutCoveringACaption) {
    const ModeListCase& c = GetParam();
    scenetest::SceneRig scene(pagetest::RigSpec("gen2-intel.profile"));
    pagetest::ShippedTheme shipped;
    scene.Start();
    auto* page = scene.PageAt<TTalvikLedPanelv2>(Onboard);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(testdriver::ClickAt(*page->ChannelItem(c.channel), testdriver::Middle(*page->ChannelItem(c.channel))), "");
    scene.Rig().Pass(200);
    EXPECT_EQ(testdriver::ClickAt(*page->imgModeItem, testdriver::Middle(*page->imgModeItem)), "");
    ASSERT_TRUE(page->ModeList()->isVisible());

    EXPECT_EQ(layoutcheck::CoveredCaptions(*page), std::vector<std::string>{});
    std::vector<std::string> captions;
    for (const QLabel* label : page->TParaCtrlPanel->findChildren<QLabel*>())
        if (label->isVisible()) captions.push_back(label->text().toStdString());
    EXPECT_EQ(captions, c.captions);
    // The switch the captions name is shown and reached where it is drawn.
    EXPECT_EQ(testdriver::ClickAt(*page->imgSwapOnOff, testdriver::Middle(*page->imgSwapOnOff)), "");

    const QString folder = QString(TALV_SCREENSHOT_DIR) + "/layout/gen2-intel";
    QDir().mkpath(folder);
    EXPECT_TRUE(scene.Form().grab().toImage().save(folder + "/ModeList-" + c.name + ".png", "PNG"));
}

INSTANTIATE_TEST_SUITE_P(Channels, Gen2ModeList,
                         ::testing::Values(ModeListCase{"Header", 0, {"RGSwap"}},
                                           ModeListCase{"Addressable", 2,
                                                        {"Addressable RGSwap", "Addressable LED Number"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every shipped profile the program runs on.
INSTANTIATE_TEST_SUITE_P(ShippedProfiles, PageLayout, ::testing::ValuesIn(shippedprofiles::ProgramRunsOn()),
                         [](const auto& info) { return shippedprofiles::TestName(info.param); });

}  // namespace
