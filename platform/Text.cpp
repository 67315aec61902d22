/*
 * Converts text between UTF-8, UTF-16 and Windows-1252. DecodeUtf8 reads one code point and moves
 * past it, passing a bad byte through on its own, and AppendUtf8 writes one back. The converters
 * loop over these two, using the table for bytes 0x80 to 0x9F.
 */
#include "platform/Text.h"

namespace platform {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has no character
// (those bytes stand for the C1 control of the same number).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// ASCII and U+00A0 to U+00FF map to the byte of the same value. Anything else is searched in the
// table, where a gap matches the C1 control of that number, and what is still unmatched becomes
// '?'.
char ToCp1252(uint32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (uint32_t i = 0; i < 32; ++i)
        if (kCp1252High[i] == 0 ? c == 0x80 + i : c == kCp1252High[i]) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

uint32_t DecodeUtf8(std::string_view text, size_t& pos, bool* valid) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    // The number of continuation bytes, read from the lead byte: 0 for ASCII, then 1, 2 or 3. The
    // value 9 marks a stray continuation byte or an invalid lead.
    const size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
    if (valid) *valid = true;
    if (extra == 0) {
        ++pos;
        return lead;
    }
    // Every continuation byte must lie inside the text; a sequence cut off at the end fails like a
    // malformed one.
    if (extra <= 3 && pos + extra < text.size()) {
        // The lead keeps its low 6 - extra bits; for example, lead 0xE2 with extra 2 keeps 0x02.
        uint32_t cp = lead & (0x3F >> extra);
        bool ok = true;
        for (size_t i = 1; i <= extra && ok; ++i) {
            uint8_t next = byte(pos + i);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values above U+10FFFF and surrogates; for example, C0 80 decodes
        // to 0, which is below the two-byte minimum of 0x80.
        if (ok && cp >= kSmallest[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            pos += extra + 1;
            return cp;
        }
    }
    // On failure only the lead byte is consumed and returned, so the caller starts again at the
    // next byte.
    if (valid) *valid = false;
    ++pos;
    return lead;
}

void AppendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one combines into one code point; for example, D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(c, out);
    }
    return out;
}

std::string Utf8ToWindows1252(std::string_view text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        bool valid = true;
        uint32_t cp = DecodeUtf8(text, pos, &valid);
        // Bytes that are not valid UTF-8 are copied unchanged rather than turned into '?'.
        out.push_back(valid ? ToCp1252(cp) : static_cast<char>(cp));
    }
    return out;
}

std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto byte = static_cast<uint8_t>(ch);
        // Bytes in the table's gaps, like all other bytes outside it, decode to the code point of
        // the same number.
        const bool high = byte >= 0x80 && byte < 0xA0 && kCp1252High[byte - 0x80] != 0;
        AppendUtf8(high ? kCp1252High[byte - 0x80] : byte, out);
    }
    return out;
}

}  // namespace platform
