/*
 * Checks console output. TerminalConsole::AnsiFor turns a console colour attribute into an ANSI
 * sequence. In that attribute the low four bits are the foreground and the next four the
 * background; 1 is blue, 2 green and 4 red, and 8 makes the colour bright. On a descriptor that is
 * not a terminal, TerminalConsole writes only the text but still remembers the attribute.
 * CaptureConsole records each Write as a piece with the attribute set at the time, keeps the whole
 * text, and turns lines of the form "Tag ... [text]" into tag, text and colour. SetConsole chooses
 * what OpenConsole returns, and clearing it brings back a console of its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Console.h"

// Attribute 7 alone is a plain reset. Every other sequence starts with a reset, then the colour:
// for 0x1F the foreground 0xF gives 97 and the background 0x1 gives 44.
TEST(TerminalConsole, AnsiForAttributes) {
    struct Case {
        uint16_t attribute;
        const char* expected;
    } cases[] = {
        {7, "\x1b[0m"},           // default grey: reset
        {9, "\x1b[0;94m"},        // bright blue
        {10, "\x1b[0;92m"},       // bright green
        {12, "\x1b[0;91m"},       // bright red
        {14, "\x1b[0;93m"},       // bright yellow
        {4, "\x1b[0;31m"},        // dark red
        {0x1F, "\x1b[0;97;44m"},  // bright white on blue
    };
    for (const Case& c : cases) EXPECT_EQ(platform::TerminalConsole::AnsiFor(c.attribute), c.expected) << c.attribute;
}

TEST(TerminalConsole, PlainTextWhenNotATerminal) {
    int fds[2];
    // The write end of a pipe is not a terminal, so the console must not emit escapes to it.
    ASSERT_EQ(pipe(fds), 0);
    {
        platform::TerminalConsole console(fds[1]);
        EXPECT_FALSE(console.IsTerminal());
        console.Write("tag ... [");
        console.SetAttribute(14);
        console.Write("text");
        console.SetAttribute(7);
        console.Write("]\n");
        uint16_t attribute = 0;
        EXPECT_TRUE(console.GetAttribute(&attribute));
        // The attribute is remembered even though nothing was sent for it.
        EXPECT_EQ(attribute, 7);
    }
    // Closing the write end ends the pipe's data, so the read gets only what the console wrote.
    close(fds[1]);
    char buffer[64] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "tag ... [text]\n");
}

TEST(CaptureConsole, RecordsPiecesWithAttributesAndSplitsTaggedLines) {
    platform::CaptureConsole capture;
    capture.Write("plain\n");
    capture.Write("TSMBus ... [");
    capture.SetAttribute(9);
    capture.Write("0x12");
    capture.SetAttribute(7);
    capture.Write("]\n");
    capture.Write("[");  // a stamped line is not a tagged line
    capture.SetAttribute(10);
    capture.Write("x");
    capture.SetAttribute(7);
    capture.Write("]\n");

    // Only the tag-prefixed line is split out.
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "TSMBus");
    EXPECT_EQ(lines[0].text, "0x12");
    EXPECT_EQ(lines[0].colour, 9);
    EXPECT_EQ(capture.Text(), "plain\nTSMBus ... [0x12]\n[x]\n");
    auto pieces = capture.Pieces();
    // Seven pieces, one per Write: "plain\n", "TSMBus ... [", "0x12", "]\n", "[", "x", "]\n". The
    // sixth piece, "x", carries attribute 10.
    ASSERT_EQ(pieces.size(), 7u);
    EXPECT_EQ(pieces[0].attribute, 7);
    EXPECT_EQ(pieces[5].attribute, 10);
    capture.Clear();
    EXPECT_TRUE(capture.Pieces().empty());
}

TEST(Console, RoutedSinkIsWhatOpenConsoleGives) {
    platform::CaptureConsole capture;
    platform::SetConsole(&capture);
    EXPECT_EQ(platform::OpenConsole(), &capture);
    // Clearing the routed sink makes OpenConsole return a console of its own again, never null.
    platform::SetConsole(nullptr);
    EXPECT_NE(platform::OpenConsole(), &capture);
    EXPECT_NE(platform::OpenConsole(), nullptr);
}
