/*
 * Tests `TDebugConsole`, the coloured line logger, against a capture console that records each
 * written piece with its attribute. Tagged lines, plain and wide text, and timestamped lines are
 * checked as text. The stamps come from a virtual clock. The tests also cover the last-error line
 * and a disabled logger that writes nothing. Further tests check `SetColour`'s returned value and
 * the process-wide instance, whose first `GetInstance` flag decides whether it is enabled.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/Debugconsole.h"
#include "platform/Lasterror.h"
#include "support/Testsupport.h"

namespace {

using Piece = platform::CaptureConsole::Piece;

// A logger of its own over a fresh capture console.
class LoggerTest : public ::testing::Test {
protected:
    // Each test gets its own capture console. `TearDown` clears it, so no later write reaches a
    // destroyed capture.
    void SetUp() override { platform::SetConsole(&capture); }
    void TearDown() override { platform::SetConsole(nullptr); }
    platform::CaptureConsole capture;
};

void ExpectPieces(const std::vector<Piece>& actual, const std::vector<Piece>& expected) {
    // The size check stops the test before the loop could index past either vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << "piece " << i;
        EXPECT_EQ(actual[i].attribute, expected[i].attribute) << "piece " << i;
    }
}

}  // namespace

TEST_F(LoggerTest, TaggedLineColoursOnlyTheMessageAndRestoresDefault) {
    TDebugConsole logger(true);
    logger.WriteLine("TReadWrite", "GetInstance", LogColour::Yellow);
    // Only the message takes the line's colour; here `Yellow` is attribute 14. The tag, separator
    // and closing bracket stay at 7, and the console is left at 7 afterwards.
    ExpectPieces(capture.Pieces(), {{"TReadWrite ... [", 7}, {"GetInstance", 14}, {"]\n", 7}});
    EXPECT_EQ(capture.Attribute(), 7);
}

TEST_F(LoggerTest, LineFormsOfEveryWriter) {
    testsupport::ScopedVirtualClock clock;  // starts at 2021-05-11 09:04:07.031
    TDebugConsole logger(true);
    // An empty tag still writes the " ... [" separator, so the line starts with a space.
    logger.WriteLine("", "empty tag", LogColour::Green);
    logger.WriteText("plain");
    // Wide text is written out as UTF-8, so é becomes the two bytes C3 A9.
    logger.WriteTextW(u"wide \u00e9");
    logger.WriteLineW(u"TWide", u"\u00fc", LogColour::Red);
    // Passing false omits the timestamp, leaving just the bracketed message.
    logger.WriteStamped("M", LogColour::Green, false);
    logger.WriteStamped("M", LogColour::Green, true);
    EXPECT_EQ(capture.Text(),
              " ... [empty tag]\n"
              "plain\n"
              "wide \xc3\xa9\n"
              "TWide ... [\xc3\xbc]\n"
              "[M]\n"
              "[2021-05-11 09:04:07.031] [M]\n");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].colour, LogColour::Red);
}

TEST_F(LoggerTest, StampAdvancesWithTheClock) {
    testsupport::ScopedVirtualClock clock;
    TDebugConsole logger(true);
    // Fifteen hours and 969 ms move 09:04:07.031 past midnight to exactly 00:04:08.000.
    clock->Advance(1000 * 60 * 60 * 15 + 969);  // to 2021-05-12 00:04:08.000
    logger.WriteStamped("x", LogColour::Blue, true);
    EXPECT_EQ(capture.Text(), "[2021-05-12 00:04:08.000] [x]\n");
}

TEST_F(LoggerTest, LastErrorLineCarriesTheSystemText) {
    TDebugConsole logger(true);
    // `WriteLastError` reads this code and writes the system's message for it under the tag
    // "LastError".
    platform::SetLastError(2);
    logger.WriteLastError(LogColour::Yellow);
    std::string text = platform::SystemMessage(2);
    ASSERT_FALSE(text.empty());
    ExpectPieces(capture.Pieces(), {{"LastError ... [", 7}, {text, 14}, {"]\n", 7}});
}

TEST_F(LoggerTest, DisabledLoggerWritesNothingAtAll) {
    TDebugConsole logger(false);
    platform::SetLastError(5);
    logger.WriteLine("T", "m", 14);
    logger.WriteLineW(u"T", u"m", 14);
    logger.WriteLineStr(u"T", u"m", 14);
    logger.WriteText("t");
    logger.WriteTextW(u"t");
    logger.WriteTextStr(u"t");
    logger.WriteStamped("s", 10, true);
    logger.WriteLastError(14);
    // While disabled, `SetColour` still returns 7 but leaves the console's attribute untouched.
    EXPECT_EQ(logger.SetColour(12), 7);
    EXPECT_TRUE(capture.Pieces().empty());
    EXPECT_EQ(capture.Attribute(), 7);
}

TEST_F(LoggerTest, SetColourAnswersThePreviousAttribute) {
    TDebugConsole logger(true);
    EXPECT_EQ(logger.SetColour(12), 7);
    // Each call returns the attribute that was set before it.
    EXPECT_EQ(logger.SetColour(14), 12);
    EXPECT_EQ(logger.SetColour(0), 7);  // a new attribute of 0 answers 7
    EXPECT_EQ(capture.Attribute(), 0);
}

// The process logger must be fresh, so this runs in a re-executed process of its own.
TEST(Logger, FirstInstanceFlagWins) {
    // The threadsafe style runs the block in a freshly started copy of the test program, so
    // `GetInstance` is called there for the first time. The child exits with 0 only if both calls
    // return the same disabled object and nothing was written.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::CaptureConsole capture;
            platform::SetConsole(&capture);
            TDebugConsole* first = TDebugConsole::GetInstance(false);
            TDebugConsole* second = TDebugConsole::GetInstance(true);
            second->WriteLine("T", "m", 14);
            bool ok = first == second && !second->IsEnabled() && capture.Pieces().empty();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
