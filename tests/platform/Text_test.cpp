#include <gtest/gtest.h>

#include "platform/Text.h"

TEST(Text, Utf8ToWindows1252) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"\xC3\xBC\xC3\x9F", "\xFC\xDF"},          // U+00FC U+00DF map to themselves
        {"\xC3\x89", "\xC9"},                      // E acute
        {"\xE2\x82\xAC", "\x80"},                  // euro sign
        {"\xE2\x80\x9C\xE2\x84\xA2", "\x93\x99"},  // quotes and trade mark from 0x80-0x9F
        {"\xC2\x81", "\x81"},                      // an unassigned byte's control passes through
        {"\xE4\xB8\xAD", "?"},                     // outside the code page
        {"\xF0\x9F\x98\x80", "?"},                 // outside the code page, four bytes
        // Bytes that are not UTF-8 are ANSI bytes already: kept as they are.
        {"a\xFF" "b", "a\xFF" "b"},
        {"\xE9t\xE9", "\xE9t\xE9"},
        {"\xC3", "\xC3"},                          // cut short
        {"\xC0\xAF", "\xC0\xAF"},                  // overlong form of "/", never a "/"
        {"\xED\xA0\x80", "\xED\xA0\x80"},          // a surrogate is no character
    };
    for (const auto& [utf8, expected] : cases) EXPECT_EQ(platform::Utf8ToWindows1252(utf8), expected) << utf8;
}

TEST(Text, DecodeAndAppendRoundTrip) {
    const uint32_t points[] = {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
    for (uint32_t cp : points) {
        std::string utf8;
        platform::AppendUtf8(cp, utf8);
        size_t pos = 0;
        bool valid = false;
        EXPECT_EQ(platform::DecodeUtf8(utf8, pos, &valid), cp);
        EXPECT_TRUE(valid);
        EXPECT_EQ(pos, utf8.size());
    }
}

TEST(Text, Utf16ToUtf8) {
    EXPECT_EQ(platform::Utf16ToUtf8(u"a\u00e9\u20ac"), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(platform::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    const char16_t lone[] = {0xD800, u'x', 0};
    EXPECT_EQ(platform::Utf16ToUtf8(lone), "\xEF\xBF\xBDx");
}

TEST(Text, Windows1252ToUtf8GivesEveryByteBack) {
    EXPECT_EQ(platform::Windows1252ToUtf8("TZ170 \x80\xAE\x99"), "TZ170 \xE2\x82\xAC\xC2\xAE\xE2\x84\xA2");
    EXPECT_EQ(platform::Windows1252ToUtf8("\x81\x9D"), "\xC2\x81\xC2\x9D");  // undefined bytes: C1 controls
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(platform::Utf8ToWindows1252(platform::Windows1252ToUtf8(all)), all);
}
