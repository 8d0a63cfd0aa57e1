// Number and date text conventions of the user's locale, taken from ICU's
// data so they are the same on every machine for one locale name.
//
// The locale comes from the environment (LC_ALL, then LC_NUMERIC for the
// number items or LC_TIME for the date items, then LANG); unset, "C" and
// "POSIX" mean en_US. Tests pin a locale with SetFormatLocale.
//
// Formats use the date/time format letters of the engine's date texts:
// d dd ddd dddd, M MM MMM MMMM, yy yyyy, h hh (with AMPM: 12-hour clock),
// mm (minutes after an hour), s ss, AMPM; quoted text is literal. Short dates
// always carry four-digit years.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qlv {

struct QLVFormatSettings {
  std::string localeName;  // the ICU locale id in use, e.g. "de_DE"
  char16_t decimalSeparator = u'.';
  char16_t thousandSeparator = u',';
  char16_t dateSeparator = u'/';
  char16_t timeSeparator = u':';
  std::u16string shortDateFormat;  // e.g. "M/d/yyyy", "dd.MM.yyyy"
  std::u16string longTimeFormat;   // e.g. "h:mm:ss AMPM", "HH:mm:ss" -> "hh:mm:ss"
  std::u16string timeAMString;
  std::u16string timePMString;
  std::array<std::u16string, 12> shortMonthNames;  // [0] = January
  std::array<std::u16string, 12> longMonthNames;
  std::array<std::u16string, 7> shortDayNames;  // [0] = Sunday
  std::array<std::u16string, 7> longDayNames;
};

// The settings in force. The reference stays valid for the life of the
// process, also across SetFormatLocale (which installs new settings without
// freeing the old ones), so callers on other threads never see them vanish.
const QLVFormatSettings& FormatSettings();

// Pins the settings to `localeName` ("de_DE", "en_US", "fr_FR.UTF-8" ...);
// an empty name returns to the environment's locale.
void SetFormatLocale(std::string_view localeName);

}  // namespace qlv
