#pragma once
// Numbers shown and read by the program, always with "." as the decimal
// separator and no grouping, whatever the user's locale says.
#include <QString>
#include <optional>

namespace kit {

QString FormatInt(long long value);
// Fixed notation with `decimals` digits after the point.
QString FormatFloat(double value, int decimals);
// The whole text (blanks around it allowed) as a decimal integer; nothing
// for an empty text, other characters or a value out of range.
std::optional<long long> ParseInt(const QString& text);
// A decimal number with an optional "." fraction; nothing when the text is not one.
std::optional<double> ParseFloat(const QString& text);

}  // namespace kit
