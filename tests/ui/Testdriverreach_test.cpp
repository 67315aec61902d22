// The test driver's clicks land as a user's: at the control's place in its
// window, on whatever widget the window has there.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <map>
#include <string>

#include "Uitest.h"
#include "ui/kit/Themedimage.h"
#include "ui/main/Testdriverreach.h"

namespace {

class TestDriverReach : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window_ = std::make_unique<QWidget>();
        window_->resize(200, 100);
        // Named pictures that count their clicks.
        Picture("open", QRect(10, 10, 40, 20));
        Picture("covered", QRect(60, 10, 40, 20));
        Picture("cover", QRect(70, 5, 40, 30));  // made later, so it lies on top
        Picture("hidden", QRect(10, 50, 40, 20))->hide();
        Picture("outside", QRect(185, 50, 40, 20));  // its middle is past the window's edge
        Picture("underCaption", QRect(60, 50, 40, 20));
        // A caption a click passes through lies on the last one.
        auto* caption = new QLabel("caption", window_.get());
        caption->setGeometry(60, 50, 40, 20);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        window_->show();
    }
    void TearDown() override {
        window_.reset();
        UiTest::TearDown();
    }
    kit::TThemedImage* Picture(const std::string& name, QRect place) {
        auto* picture = new kit::TThemedImage(window_.get());
        picture->SetAutoSize(false);
        picture->setGeometry(place);
        picture->setObjectName(QString::fromStdString(name));
        picture->OnClick = [this, name](kit::TThemedImage*) { ++clicks_[name]; };
        pictures_[name] = picture;
        return picture;
    }

    std::unique_ptr<QWidget> window_;
    std::map<std::string, kit::TThemedImage*> pictures_;
    std::map<std::string, int> clicks_;
};

TEST_F(TestDriverReach, AClickReachesOnlyWhatIsDrawnThere) {
    struct Case {
        const char* control;
        std::string why;               // empty: the click reached it
        std::map<std::string, int> clicked;  // who got the click
    };
    const Case cases[] = {
        {"open", "", {{"open", 1}}},
        {"covered", "is covered by cover", {{"cover", 1}}},
        {"hidden", "is hidden", {}},
        {"outside", "lies outside the window", {}},
        {"underCaption", "", {{"underCaption", 1}}},
    };
    for (const Case& c : cases) {
        clicks_.clear();
        kit::TThemedImage* control = pictures_.at(c.control);
        EXPECT_EQ(testdriver::WhyUnreachable(*control, testdriver::Middle(*control)), c.why) << c.control;
        EXPECT_EQ(testdriver::ClickAt(*control, testdriver::Middle(*control)), c.why) << c.control;
        EXPECT_EQ(clicks_, c.clicked) << c.control;
    }
    // A covered control is still reachable where nothing lies on it.
    kit::TThemedImage* covered = pictures_.at("covered");
    clicks_.clear();
    EXPECT_EQ(testdriver::ClickAt(*covered, QPoint(3, 10)), "");
    EXPECT_EQ(clicks_, (std::map<std::string, int>{{"covered", 1}}));
}

TEST_F(TestDriverReach, NothingReachesWhereTheWindowIsSeeThrough) {
    kit::TThemedImage* open = pictures_.at("open");
    // The window keeps only its right half.
    window_->setMask(QRegion(100, 0, 100, 100));
    clicks_.clear();
    EXPECT_EQ(testdriver::ClickAt(*open, testdriver::Middle(*open)), "lies where the window is see-through");
    EXPECT_TRUE(clicks_.empty());
}

}  // namespace
