/*
 * Checks the text helpers used by the SMBus script code: fixed-width and short hex formatting,
 * cutting text at delimiters, trimming and upper-casing, splitting blank-separated tokens with
 * quote rules, delays on the process clock, and hex dumps with an optional column header. Each
 * test feeds literal inputs and compares the exact output strings, so any change to padding or
 * spacing in the helpers shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "smbus/Scripthelpers.h"
#include "support/Testsupport.h"

// Fixed forms pad to the full width of their type, so 0x1F as 32 bits becomes 0x0000001F. The
// Short forms drop leading zeros but keep at least one digit. FormatHexDec32 also reads the same
// bits as a signed number, so 0xFFFFFFFF shows as -1 and 0x80000000 as the lowest 32-bit value.
TEST(ScriptFormat, HexForms) {
    struct Case {
        std::string got, expected;
    };
    const Case cases[] = {
        {FormatHex8(0x0A), "0x0A"},
        {FormatHexByte(0xFF), "0xFF"},
        {FormatHex16(0x1F), "0x001F"},
        {FormatHex32(0x1F), "0x0000001F"},
        {FormatHex32(0xDEADBEEF), "0xDEADBEEF"},
        {FormatHex64(0x123456789ABCDEF0ull), "0x123456789ABCDEF0"},
        {FormatHex64(0), "0x0000000000000000"},
        {FormatHex16Short(0), "0x0"},
        {FormatHex16Short(0xFFFF), "0xFFFF"},
        {FormatHex32Short(0x1F), "0x1F"},
        {FormatHex32Short(0), "0x0"},
        {FormatHex32Short(0x80000000), "0x80000000"},
        {FormatHexDec32(0xFFFFFFFF), "0xFFFFFFFF (-1)"},
        {FormatHexDec32(0x80000000), "0x80000000 (-2147483648)"},
        {FormatHexDec32(16), "0x00000010 (16)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// When the delimiter is absent, TextAfter and TextBefore both return the whole input. Only the
// first occurrence counts, so A=B=C splits into A and B=C.
TEST(ScriptText, Cuts) {
    EXPECT_EQ(TextAfter("A=B=C", "="), "B=C");
    EXPECT_EQ(TextBefore("A=B=C", "="), "A");
    EXPECT_EQ(TextAfter("ABC", "="), "ABC");
    EXPECT_EQ(TextBefore("ABC", "="), "ABC");
    EXPECT_EQ(TextAfter("A::B::C", "::"), "B::C");  // the whole delimiter is skipped
    EXPECT_EQ(TextAfter("a=b", "A"), "a=b");        // case-sensitive
    // TextBetween looks for the closing delimiter only after the opening one. With no closing
    // delimiter it takes the rest of the text, as the next line shows.
    EXPECT_EQ(TextBetween("X{A}B}", "{", "}"), "A");
    EXPECT_EQ(TextBetween("X{A", "{", "}"), "A");
    EXPECT_EQ(TextBetween("}X{A}", "{", "}"), "A");  // the closing one after the opening one
}

TEST(ScriptText, TrimAndUpperCase) {
    // The 0x01 control byte is trimmed along with tab, CR and LF, and input made only of blanks
    // becomes empty.
    EXPECT_EQ(TrimText(" \t\r\nA B\x01 "), "A B");
    EXPECT_EQ(TrimText("   "), "");
    // ASCII letters are upper-cased one by one, including the x of a hex prefix.
    EXPECT_EQ(AnsiUpperCase("local0=i(0x2e)"), "LOCAL0=I(0X2E)");
    // Latin letters of the ANSI code page, in UTF-8.
    EXPECT_EQ(AnsiUpperCase("d\xC3\xA9j\xC3\xA0 \xC3\xBF \xC5\x93"), "D\xC3\x89J\xC3\x80 \xC5\xB8 \xC5\x92");
    // Division sign and sharp s have no upper case; broken UTF-8 stays as it is.
    EXPECT_EQ(AnsiUpperCase("\xC3\xB7\xC3\x9F\xFFz"), "\xC3\xB7\xC3\x9F\xFFZ");
}


// Tokens split on runs of spaces and tabs. A double quote opens a quoted token only at a token's
// start, so A"B stays one token. Inside quotes, a doubled quote gives one quote, and an unclosed
// quote runs to the end. Text right after a closing quote starts a new token, and an empty quoted
// pair still yields one empty token.
TEST(ScriptText, CommaText) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"0 0X1F  3 0X20 0XC00 ", {"0", "0X1F", "3", "0X20", "0XC00"}},
        {"  A\tB ", {"A", "B"}},
        {"", {}},
        {"\"A B\" C", {"A B", "C"}},
        {"\"SAY \"\"HI\"\"\"", {"SAY \"HI\""}},
        {"\"OPEN", {"OPEN"}},
        {"A\"B", {"A\"B"}},
        {"\"AB\"CD", {"AB", "CD"}},
        {"\"\"", {""}},
    };
    // The input text is streamed after a failure, so a mismatch names its case.
    for (const Case& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.tokens) << c.text;
}

// Under a ScopedVirtualClock, the elapsed time read from platform::NowMs is exactly the requested
// delay, which allows an exact comparison. A zero delay leaves the clock where it was.
TEST(ScriptDelay, RunsOnTheProcessClock) {
    testsupport::ScopedVirtualClock clock;
    uint64_t start = platform::NowMs();
    DelayMs(10);
    EXPECT_EQ(platform::NowMs() - start, 10u);
    DelayMs(0);
    EXPECT_EQ(platform::NowMs() - start, 10u);
}

// Bytes count up from 0x41, with a few overwritten to test the text column: 0x7F, 0x80 and 0x1F
// print as dots and 0x20 as a blank. Twenty bytes at sixteen per row make two rows. The short row
// gets three blanks per missing byte and one per missing character, so its length matches the
// header's.
TEST(ScriptHexDump, TwentyBytesWithHeader) {
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
    bytes[2] = 0x7F;
    bytes[3] = 0x80;
    bytes[4] = 0x1F;
    bytes[17] = 0x20;
    // HexDump appends to the vector, so the existing line stays first.
    std::vector<std::string> lines{"kept"};
    HexDump(bytes.data(), bytes.size(), lines, true);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "kept");
    EXPECT_EQ(lines[1], "   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\t0123456789ABCDEF");
    EXPECT_EQ(lines[2], "00 41 42 7F 80 1F 46 47 48 49 4A 4B 4C 4D 4E 4F 50\tAB...FGHIJKLMNOP");
    EXPECT_EQ(lines[3], "10 51 20 53 54" + std::string(12 * 3, ' ') + "\tQ ST" + std::string(12, ' '));
    // Offset and byte columns of the header and the rows line up.
    EXPECT_EQ(lines[1].find("00"), lines[2].find("41"));
    EXPECT_EQ(lines[1].size(), lines[3].size());
}

// The offset column is as wide as the hex form of the last byte's offset. Here 0x1001 bytes end at
// offset 0x1000, which gives four digits, while a single byte at offset 0 gives one digit.
TEST(ScriptHexDump, OffsetColumnWidthFollowsTheLastByte) {
    std::vector<uint8_t> bytes(0x1001, 0);
    std::vector<std::string> lines;
    HexDump(bytes.data(), bytes.size(), lines, true);
    ASSERT_EQ(lines.size(), 1u + 0x101u);
    EXPECT_EQ(lines[0].substr(0, 8), "     00 ");  // last offset 0x1000: four digits
    EXPECT_EQ(lines[1].substr(0, 8), "0000 00 ");
    EXPECT_EQ(lines.back().substr(0, 8), "1000 00 ");

    lines.clear();
    uint8_t one = 0x30;
    HexDump(&one, 1, lines, true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 5), "0 30 ");
}

// HexDumpRows takes the row width as its third argument: with width 4 and two bytes, the row is
// padded for two missing bytes, and 0x00 shows as a dot. An empty input writes nothing without a
// header. When a header is asked for, it is still written, with a one-character offset column.
TEST(ScriptHexDump, WithoutHeaderAndEmpty) {
    const uint8_t bytes[] = {0x00, 0x61};
    std::vector<std::string> lines;
    HexDumpRows(bytes, 2, 4, false, lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "00 61" + std::string(2 * 3, ' ') + "\t.a  ");

    lines.clear();
    HexDump(bytes, 0, lines, false);
    EXPECT_TRUE(lines.empty());
    HexDump(bytes, 0, lines, true);
    ASSERT_EQ(lines.size(), 1u);  // the header alone
    EXPECT_EQ(lines[0].substr(0, 5), "  00 ");
}

TEST(ScriptHexDump, HeaderColumnNumbersAreNeverCut) {
    // Two digits are a minimum: the column after 0xFF reads 100, not 00.
    std::vector<uint8_t> bytes(0x101, 0x41);
    std::vector<std::string> lines;
    // The row width equals the byte count, so all 0x101 bytes fall in a single row and the header
    // runs up to column 0x100.
    HexDumpRows(bytes.data(), bytes.size(), bytes.size(), true, lines);
    ASSERT_EQ(lines.size(), 2u);
    const std::string& header = lines[0];
    const size_t tab = header.find('\t');
    ASSERT_NE(tab, std::string::npos);
    EXPECT_EQ(header.substr(tab - 7, 7), " FF 100");
    EXPECT_EQ(header.substr(0, 9), "    00 01");  // offset column three digits wide (last offset 0x100)
}
