/*
 * Checks how the frame window answers messages from other instances and its own system buttons.
 * The fixture installs a kit::TWindowOpsRecorder as the window-ops hook before each test and
 * removes it after, so every restore, minimise or move request a window makes can be read back
 * from ops. Each case builds and shows a fresh window, so one case's hidden state does not carry
 * into the next.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Uitest.h"
#include "ui/kit/Windowops.h"
#include "ui/main/Titleframewindow.h"

namespace {

class TitleFrameWindowTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        kit::SetWindowOps(&ops);
    }
    void TearDown() override {
        kit::SetWindowOps(nullptr);
        UiTest::TearDown();
    }
    kit::TWindowOpsRecorder ops;
};

TEST_F(TitleFrameWindowTest, InstanceMessagesRestoreOrCloseTheWindow) {
    struct Case {
        uint32_t message;
        bool handled;
        const char* request;  // window request made, "" for none
        bool visibleAfter;
    };
    const Case cases[] = {
        {MsgRestore, true, "Restore", true},
        {MsgClose, true, "", false},
        {MsgUninstall, true, "", false},
        {0x8000, false, "", true},
    };
    for (const Case& c : cases) {
        // ops lives across the loop, so requests left by the previous case are cleared first.
        ops.Clear();
        TTitleFrameWindow window;
        window.ShowMainWindow();
        // Once shown, the window takes exactly the title panel's size.
        EXPECT_EQ(window.size(), window.Title()->size());
        EXPECT_EQ(window.HandleInstanceMessage(c.message), c.handled) << std::hex << c.message;
        const auto requests = ops.Requests();
        // An empty request string means the message must make no window request at all.
        if (*c.request == 0) {
            EXPECT_TRUE(requests.empty()) << std::hex << c.message;
        } else {
            ASSERT_EQ(requests.size(), 1u) << std::hex << c.message;
            EXPECT_EQ(requests[0].op, c.request);
            EXPECT_EQ(requests[0].window, &window);
        }
        EXPECT_EQ(window.isVisible(), c.visibleAfter) << std::hex << c.message;
    }
}

TEST_F(TitleFrameWindowTest, SystemButtonsMinimiseAndHide) {
    TTitleFrameWindow window;
    window.ShowMainWindow();
    QTest::mouseClick(window.Title()->SysButton(0), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(ops.Requests().size(), 1u);
    EXPECT_EQ(ops.Requests()[0].op, "Minimize");
    EXPECT_TRUE(window.isVisible());
    QTest::mouseClick(window.Title()->SysButton(1), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(window.isVisible()) << "close hides; a later start brings it back";
    // MsgRestore after the close button still makes a Restore request on the hidden window.
    window.HandleInstanceMessage(MsgRestore);
    EXPECT_EQ(ops.Requests().back().op, "Restore");
}

}  // namespace
