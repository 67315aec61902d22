/*
 * Tests ShowDialog in two modes: with a service installed, every request goes to it and its answer
 * is returned; with none installed, the text is written to stderr and the first button's answer is
 * taken.
 */
#include "platform/Dialogs.h"

#include <gtest/gtest.h>


namespace {

using namespace platform;

TEST(DialogsTest, TheInstalledServiceSeesEveryDialogAndAnswers) {
    DialogRecorder recorder;
    // The service is process-wide, so it is removed again before the checks to keep it out of
    // later tests.
    SetDialogService(&recorder);
    recorder.SetAnswer(kAnswerNo);
    // The last field sets systemModal, which the recorder must preserve.
    DialogRequest request{"Error 0xFFFC", "This utility is not for this platform!", DialogIcon::Error, kButtonsYesNo,
                          true};
    EXPECT_EQ(ShowDialog(request), kAnswerNo);
    SetDialogService(nullptr);
    const auto all = recorder.Shown();
    ASSERT_EQ(all.size(), 1u);
    const auto& shown = all[0];
    EXPECT_EQ(shown.caption, "Error 0xFFFC");
    EXPECT_EQ(shown.text, "This utility is not for this platform!");
    EXPECT_EQ(shown.icon, DialogIcon::Error);
    EXPECT_TRUE(shown.systemModal);
}

TEST(DialogsTest, WithoutAServiceTheTextGoesToStderrAndTheFirstButtonIsTaken) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowDialog({"Error", "Something failed.", DialogIcon::Error, kButtonsOk, false}), kAnswerOk);
    // Without a service, Yes/No answers Yes and Ok answers Ok, the first button of each set.
    EXPECT_EQ(ShowDialog({"Question", "Go on?", DialogIcon::Question, kButtonsYesNo, false}), kAnswerYes);
    const std::string err = testing::internal::GetCapturedStderr();
    // Stderr shows the caption and the text joined by ": ".
    EXPECT_NE(err.find("Error: Something failed."), std::string::npos);
}

}  // namespace
