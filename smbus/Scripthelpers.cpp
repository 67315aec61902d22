/*
 * Formatting, text and number helpers for the script interpreter. They cover hexadecimal text of a
 * fixed or minimal width, hex dumps with an offset column and a printable-character column,
 * trimming and upper-casing, splitting into blank-separated tokens with quoted tokens, and parsing
 * of decimal and hexadecimal integers. Placeholder substitution builds the text that a
 * value-taking script runs.
 */
#include "smbus/Scripthelpers.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Text.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Upper-case hexadecimal digits of `value`, at least `minDigits`, after `prefix`.
std::string HexDigits(uint64_t value, int minDigits, const char* prefix = "") {
    // A 64-bit value has at most 16 hex digits. They are collected least significant first and
    // copied out in reverse.
    char buffer[17];
    int n = 0;
    // The do-while makes zero give one digit "0". For example, HexDigits(0x2A, 4, "0x") collects
    // "A2", pads two zeros and gives "0x002A".
    do {
        buffer[n++] = kHexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string out(prefix);
    if (minDigits > n) out.append(static_cast<size_t>(minDigits - n), '0');
    while (n > 0) out.push_back(buffer[--n]);
    return out;
}

uint32_t UpperCodePoint(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 0x20;
    // Latin-1 small letters map down by 0x20, except 0xF7, which is the division sign. 0xFF and
    // three Latin Extended-A letters map to their own capitals.
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
    switch (cp) {
        case 0xFF: return 0x178;
        case 0x153: return 0x152;
        case 0x161: return 0x160;
        case 0x17E: return 0x17D;
        default: return cp;
    }
}

}  // namespace

std::string FormatHex8(uint8_t value) { return HexDigits(value, 2, "0x"); }
std::string FormatHexByte(uint8_t value) { return FormatHex8(value); }
std::string FormatHex16(uint16_t value) { return HexDigits(value, 4, "0x"); }
std::string FormatHex32(uint32_t value) { return HexDigits(value, 8, "0x"); }
std::string FormatHex64(uint64_t value) { return HexDigits(value, 16, "0x"); }

// The decimal part reads the bits as signed, so 0xFFFFFFFF gives "0xFFFFFFFF (-1)".
std::string FormatHexDec32(uint32_t value) {
    return FormatHex32(value) + " (" + std::to_string(static_cast<int32_t>(value)) + ")";
}

// The short forms have no padding: 0 gives "0x0".
std::string FormatHex16Short(uint16_t value) { return HexDigits(value, 1, "0x"); }
std::string FormatHex32Short(uint32_t value) { return HexDigits(value, 1, "0x"); }

std::string TextAfter(std::string_view text, std::string_view delimiter) {
    size_t pos = text.find(delimiter);
    // A missing delimiter returns the whole text, not an empty one. TextBetween therefore gives
    // everything before the closing delimiter when the opening one is absent.
    if (pos == std::string_view::npos) return std::string(text);
    return std::string(text.substr(pos + delimiter.size()));
}

std::string TextBefore(std::string_view text, std::string_view delimiter) {
    size_t pos = text.find(delimiter);
    if (pos == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, pos));
}

std::string TextBetween(std::string_view text, std::string_view opening, std::string_view closing) {
    return TextBefore(TextAfter(text, opening), closing);
}

void DelayMs(uint32_t milliseconds) { platform::SleepMs(milliseconds); }

void HexDump(const uint8_t* buffer, size_t length, std::vector<std::string>& lines, bool header) {
    HexDumpRows(buffer, length, 16, header, lines);
}

void HexDumpRows(const uint8_t* buffer, size_t length, size_t bytesPerRow, bool header,
                 std::vector<std::string>& lines) {
    // Zero bytes per row returns nothing. Otherwise the row loop below would never end.
    if (bytesPerRow == 0) return;
    // The offset column is as wide as the last byte's offset needs.
    int width = 0;
    if (header) {
        // The width is that of the last offset in hex: 256 bytes end at 0xFF, giving 2; 257 bytes
        // end at 0x100, giving 3; an empty buffer gives 1.
        width = static_cast<int>(HexDigits(length == 0 ? 0 : length - 1, 1).size());
        std::string line(static_cast<size_t>(width), ' ');
        for (size_t i = 0; i < bytesPerRow; ++i) line += HexDigits(i, 2, " ");
        line.push_back('\t');
        // The header's character column repeats 0 to F, even for rows wider than 16.
        for (size_t i = 0; i < bytesPerRow; ++i) line.push_back(kHexDigits[i % 16]);
        lines.push_back(std::move(line));
    }
    // A short last row is padded with blanks in both columns, so its tab and text line up with
    // full rows.
    for (size_t row = 0; row * bytesPerRow < length; ++row) {
        size_t base = row * bytesPerRow;
        std::string line;
        if (header) line = HexDigits(base, width) + " ";
        for (size_t i = 0; i < bytesPerRow; ++i) {
            if (i != 0) line.push_back(' ');
            if (base + i < length)
                line += HexDigits(buffer[base + i], 2);
            else
                line += "  ";
        }
        line.push_back('\t');
        for (size_t i = 0; i < bytesPerRow; ++i) {
            if (base + i >= length) {
                line.push_back(' ');
                continue;
            }
            uint8_t b = buffer[base + i];
            // Only printable ASCII, 0x20 to 0x7E, is shown as itself; every other byte becomes
            // '.'.
            line.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
        }
        lines.push_back(std::move(line));
    }
}

std::string TrimText(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<uint8_t>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<uint8_t>(text[end - 1]) <= ' ') --end;
    return std::string(text.substr(begin, end - begin));
}

std::string AnsiUpperCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        uint8_t lead = static_cast<uint8_t>(text[pos]);
        if (lead < 0x80) {
            // ASCII is upper-cased by byte. Other bytes are decoded as UTF-8, mapped through
            // UpperCodePoint and encoded again.
            out.push_back(lead >= 'a' && lead <= 'z' ? static_cast<char>(lead - 0x20) : static_cast<char>(lead));
            ++pos;
            continue;
        }
        bool valid = true;
        uint32_t cp = platform::DecodeUtf8(text, pos, &valid);
        if (!valid) {
            out.push_back(static_cast<char>(lead));  // not UTF-8: keep the byte
            continue;
        }
        platform::AppendUtf8(UpperCodePoint(cp), out);
    }
    return out;
}

std::vector<std::string> SplitCommaText(std::string_view text) {
    std::vector<std::string> tokens;
    // Tokens are split at blanks only; a comma is an ordinary character.
    auto blank = [](char c) { return static_cast<uint8_t>(c) <= ' '; };
    size_t pos = 0;
    while (pos < text.size() && blank(text[pos])) ++pos;
    while (pos < text.size()) {
        std::string token;
        if (text[pos] == '"') {
            ++pos;
            while (pos < text.size()) {
                if (text[pos] == '"') {
                    // A doubled quote inside quotes gives one quote, and an unclosed quote takes
                    // the rest of the text. For example, a "b ""c""" d gives a, b "c", d.
                    if (pos + 1 < text.size() && text[pos + 1] == '"') {
                        token.push_back('"');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                token.push_back(text[pos++]);
            }
        } else {
            while (pos < text.size() && !blank(text[pos])) token.push_back(text[pos++]);
        }
        tokens.push_back(std::move(token));
        while (pos < text.size() && blank(text[pos])) ++pos;
    }
    return tokens;
}

bool ConvertScriptInteger(std::string_view text, uint32_t& value) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    bool hex = false;
    // The prefixes are "$", "X" or "x", and "0x" or "0X". A text with only a sign and a prefix
    // fails the check below.
    if (pos < text.size() && text[pos] == '$') {
        hex = true;
        ++pos;
    } else if (pos < text.size() && (text[pos] == 'X' || text[pos] == 'x')) {
        hex = true;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'X' || text[pos + 1] == 'x')) {
        hex = true;
        pos += 2;
    }
    if (pos >= text.size()) return false;
    uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Stopping as soon as the value passes 32 bits keeps the 64-bit accumulator from
        // overflowing.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    // Decimal is bounded as signed (2147483648 fails, -2147483648 gives 0x80000000). Hexadecimal
    // may use all 32 bits with either sign.
    if (!hex && magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    uint32_t v = static_cast<uint32_t>(magnitude);
    // Negation wraps as two's complement: "-$10" gives 0xFFFFFFF0.
    value = negative ? 0u - v : v;
    return true;
}

// Read as the conversion reads the text with "0x" put in front of it: a sign
// or a second prefix after "0x" makes it invalid.
bool ConvertHexDigits(std::string_view digits, uint32_t& value) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1;
        if (digit < 0) return false;
        v = v * 16 + static_cast<uint64_t>(digit);
        if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

bool ConvertWithHexSuffix(std::string_view text, uint32_t& value) {
    // Only an upper-case 'H' suffix counts: "66H" gives 0x66. "66h" goes to ConvertScriptInteger
    // and fails there.
    if (!text.empty() && text.back() == 'H') return ConvertHexDigits(text.substr(0, text.size() - 1), value);
    return ConvertScriptInteger(text, value);
}

// Only the lower-case form is detected. A script holding only "[X]" has the value appended instead
// of substituted.
bool HasValuePlaceholder(std::string_view script) { return script.find("[x]") != std::string_view::npos; }

std::string ScriptWithValue(std::string_view script, std::string_view value) {
    if (HasValuePlaceholder(script)) return ReplaceValuePlaceholders(script, value);
    std::string out;
    out.reserve(script.size() + value.size() + 1);
    // For example, "o 0x80" with value "5" becomes "o 0x80 5".
    out.append(script).append(" ").append(value);
    return out;
}

std::string ReplaceValuePlaceholders(std::string_view script, std::string_view value) {
    std::string out;
    out.reserve(script.size() + value.size());
    for (size_t at = 0; at < script.size();) {
        // Near the end, compare looks at the shorter remainder, which cannot match. Both cases are
        // replaced once a placeholder is known to be present.
        if (script.compare(at, 3, "[x]") == 0 || script.compare(at, 3, "[X]") == 0) {
            out.append(value);
            at += 3;
        } else {
            out.push_back(script[at++]);
        }
    }
    return out;
}
