/*
 * Numbers go through std::to_chars and std::from_chars, which ignore the locale, so "." is always
 * the separator and no grouping appears. Parsing trims blanks, skips one leading "+" (from_chars
 * takes only "-"), and accepts a text only when every character was consumed.
 */
#include "ui/kit/Numbers.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kit {

QString FormatInt(long long value) { return QString::fromLatin1(std::to_string(value).c_str()); }

QString FormatFloat(double value, int decimals) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Fixed notation can need more than 64 characters (1e300 has 301 digits), and the caller then
    // gets an empty string.
    if (result.ec != std::errc()) return QString();
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

namespace {
std::string Trimmed(const QString& text) { return text.trimmed().toStdString(); }
}  // namespace

std::optional<long long> ParseInt(const QString& text) {
    const std::string s = Trimmed(text);
    if (s.empty()) return std::nullopt;
    const char* first = s.data();
    if (*first == '+') ++first;
    long long value = 0;
    auto result = std::from_chars(first, s.data() + s.size(), value);
    // "12a" stops at "a", so the end check rejects it; a value beyond long long gives
    // result_out_of_range.
    if (result.ec != std::errc() || result.ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<double> ParseFloat(const QString& text) {
    const std::string s = Trimmed(text);
    if (s.empty()) return std::nullopt;
    const char* first = s.data();
    if (*first == '+') ++first;
    double value = 0;
    // Under fixed format "1e5" parses as "1" and stops at "e", so the end check below rejects
    // exponents.
    auto result = std::from_chars(first, s.data() + s.size(), value, std::chars_format::fixed);
    // from_chars still accepts "inf" and "nan", which isfinite turns away.
    if (result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace kit
