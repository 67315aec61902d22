#pragma once
// Text and number helpers of the hardware script interpreter: the number forms
// its messages use, statement cutting, the delay, and hex dumps into lines.
// Stateless free functions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "0x" and a fixed number of upper-case digits (a minimum: nothing is cut off).
std::string FormatHex8(uint8_t value);
std::string FormatHexByte(uint8_t value);
std::string FormatHex16(uint16_t value);
std::string FormatHex32(uint32_t value);
std::string FormatHex64(uint64_t value);
// "0xFFFFFFFF (-1)": eight digits, then the value as signed decimal.
std::string FormatHexDec32(uint32_t value);
// "0x" and the digits without leading zeros, at least one ("0x0", "0x1F").
std::string FormatHex16Short(uint16_t value);
std::string FormatHex32Short(uint32_t value);

// Exact, case-sensitive cuts at the first occurrence of a delimiter; the whole
// text when the delimiter does not occur.
std::string TextAfter(std::string_view text, std::string_view delimiter);
std::string TextBefore(std::string_view text, std::string_view delimiter);
// The text after the first opening delimiter up to the first closing one after it.
std::string TextBetween(std::string_view text, std::string_view opening, std::string_view closing);

// Blocks the calling thread on the process clock (virtual time in tests).
void DelayMs(uint32_t milliseconds);

// Appends a hex dump of `length` bytes, 16 a row, with or without the header
// line and the row offsets.
void HexDump(const uint8_t* buffer, size_t length, std::vector<std::string>& lines, bool header);
void HexDumpRows(const uint8_t* buffer, size_t length, size_t bytesPerRow, bool header,
                 std::vector<std::string>& lines);

// Blanks and control characters (everything up to ' ') off both ends.
std::string TrimText(std::string_view text);
// Upper case as the Windows ANSI code page knows it: ASCII letters and the
// Latin letters of Windows-1252, given as UTF-8.
std::string AnsiUpperCase(std::string_view text);
// Tokens of a statement's operand text (commas are blanks by then): separated
// by runs of blanks and control characters; a token that starts with '"' runs
// to the matching quote, may hold blanks, loses its quotes and reads a doubled
// quote as one.
std::vector<std::string> SplitCommaText(std::string_view text);

// The script language's number forms. ConvertScriptInteger: an optional sign,
// then decimal digits (the 32-bit signed range) or hexadecimal digits after
// "$", "X" or "0X" (up to 0xFFFFFFFF). ConvertHexDigits: hexadecimal digits
// only. ConvertWithHexSuffix: "1FH" reads as hexadecimal 1F, anything else as
// ConvertScriptInteger. Each answers false for text that is no such number.
bool ConvertScriptInteger(std::string_view text, uint32_t& value);
bool ConvertHexDigits(std::string_view digits, uint32_t& value);
bool ConvertWithHexSuffix(std::string_view text, uint32_t& value);

// A value handed to a script: when "[x]" occurs in it, every "[x]" and "[X]"
// becomes the value's text; otherwise a blank and the text are appended.
bool HasValuePlaceholder(std::string_view script);
std::string ScriptWithValue(std::string_view script, std::string_view value);
// Every "[x]" and "[X]" as the value's text.
std::string ReplaceValuePlaceholders(std::string_view script, std::string_view value);
