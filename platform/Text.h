#pragma once
// Text conversions shared by the whole system. Text is UTF-8 below the UI;
// where a result depends on the Windows code page, Utf8ToWindows1252 is the one
// place that converts.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// One code point from UTF-8 at `pos`, advancing `pos`. A byte that does not
// start a well-formed sequence (overlong forms and surrogates included) reads as
// itself, one byte long, so nothing is ever dropped; `valid` tells which.
uint32_t DecodeUtf8(std::string_view text, size_t& pos, bool* valid = nullptr);
void AppendUtf8(uint32_t codePoint, std::string& out);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Characters the code page lacks become "?"; bytes that are not UTF-8 pass
// through unchanged, as the bytes of an ANSI text would.
std::string Utf8ToWindows1252(std::string_view text);
// 8-bit text in the Windows code page (firmware strings, names in firmware
// blocks) as UTF-8; the five bytes the code page leaves undefined become the
// C1 controls of the same number, so Utf8ToWindows1252 gives every byte back.
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace platform
