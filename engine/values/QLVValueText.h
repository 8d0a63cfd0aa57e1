// Numbers and dates as text, the way values are shown and read back:
// the conventions of the user's locale (platform/QLVLocale.h) for decimal
// separators and date/time formats, and the number syntax the engine takes.
//
// The parsers answer false for text they do not take; they never raise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/values/QLVFieldTypes.h"

namespace qlv {

// Whole-text integer parse: optional leading blanks, an optional sign, then
// decimal digits, or hex digits after "$", "0x" or "x"; nothing may follow.
// Hex texts may use the full unsigned width (then wrap).
bool TextToInt32(std::string_view s, int32_t& out);
bool TextToInt64(std::string_view s, int64_t& out);

// Decimal number with optional fraction and exponent, blanks allowed around
// it. Both "." and the locale's decimal separator are taken as the point, so
// anything FloatToText wrote under any locale reads back. Out of range fails.
bool TextToFloat(std::string_view s, long double& out);
// A currency amount, scaled by 10,000 and rounded to the nearest (ties to
// even). The point is the locale's decimal separator.
bool TextToCurrency(std::string_view s, int64_t& scaled);

// General format: 15 significant digits, trailing zeros dropped, the
// locale's decimal separator; scientific form ("1.5E20", "1E-5") for more
// than 15 integer digits or values below 0.0001. "NAN", "INF", "-INF".
std::string FloatToText(long double v);
// General currency format: up to four decimals, trailing zeros dropped.
std::string CurrencyToText(int64_t scaled);

// Formats a platform date-time with the engine's format letters (see
// QLVLocale.h). Returns false when the date is outside years 1..9999.
bool FormatDateTimeText(std::u16string_view format, TDateTime dt, std::string& out);
// Short date, long time, and short date plus long time (the time left out
// at exactly midnight).
bool DateToText(TDateTime dt, std::string& out);
bool TimeToText(TDateTime dt, std::string& out);
bool DateTimeToText(TDateTime dt, std::string& out);

// The locale's date order and separator; two-digit years fall into the
// 100-year window around the current year; a missing year is the current
// year. Times: h:mm[:ss[.zzz]] with an optional AM/PM marker.
bool TextToDate(std::string_view s, TDateTime& out);
bool TextToTime(std::string_view s, TDateTime& out);
// A date, optionally followed by a time; or a time alone.
bool TextToDateTime(std::string_view s, TDateTime& out);

}  // namespace qlv
