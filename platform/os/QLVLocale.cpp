/*
 * Turns ICU's locale data into the separators, formats and names that the engine's number and date
 * texts use. Build asks ICU for its patterns, rewrites them in the engine's format letters and
 * takes the separators from the result, with fixed fallbacks where ICU fails. Install keeps each
 * finished object and publishes its address through an atomic pointer. Readers therefore need the
 * mutex only for the first build, while every change of locale happens under it.
 */
#include "platform/os/QLVLocale.h"

#include <unicode/udat.h>
#include <unicode/unum.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace qlv {

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; C, POSIX and nothing -> en_US.
std::string CleanLocaleName(std::string_view name) {
  // The cut comes before the tests, so "C.UTF-8" also becomes en_US, as does a name with nothing
  // before its '.' or '@'.
  const size_t cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return std::string(name);
}

std::string EnvironmentLocale(const char* category) {
  // The first variable that is not empty decides, even when it says "C": the result is then en_US
  // and later variables are not consulted.
  for (const char* var : {"LC_ALL", category, "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return CleanLocaleName(v);
  }
  return "en_US";
}

std::u16string FromUChars(const UChar* s, int32_t len) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), static_cast<size_t>(len));
}

// No-break spaces become plain ones because the trimming in TranslatePattern and the skipping in
// FirstSeparator know only u' '.
char16_t PlainSpace(char16_t c) { return (c == 0x00A0 || c == 0x202F) ? u' ' : c; }

// ICU pattern -> the engine's format letters (see the header).
std::u16string TranslatePattern(std::u16string_view p, bool dateOnly) {
  std::u16string out;
  size_t i = 0;
  while (i < p.size()) {
    const char16_t c = p[i];
    if (c == u'\'') {
      // Quoted literal; '' is a quote, inside and outside a literal.
      if (i + 1 < p.size() && p[i + 1] == u'\'') {
        // Tested before the literal branch, which would take '' for an empty literal and drop it.
        // The engine's literals stand in double quotes, hence "'" in the output.
        out.append(u"\"'\"");
        i += 2;
        continue;
      }
      size_t j = i + 1;
      std::u16string lit;
      while (j < p.size()) {
        if (p[j] == u'\'') {
          if (j + 1 < p.size() && p[j + 1] == u'\'') {
            lit.push_back(u'\'');
            j += 2;
            continue;
          }
          break;
        }
        lit.push_back(PlainSpace(p[j]));
        ++j;
      }
      if (!lit.empty()) out.append(u"\"").append(lit).append(u"\"");
      // j stands on the closing quote, or at the end of the pattern if the literal is never
      // closed; i then passes the end and the loop stops.
      i = j + 1;
      continue;
    }
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
      out.push_back(PlainSpace(c));
      ++i;
      continue;
    }
    // A run of one letter is one field and its length picks the form: "EEEE" gives dddd, "EEE"
    // gives ddd.
    size_t n = 1;
    while (i + n < p.size() && p[i + n] == c) ++n;
    i += n;
    const size_t n2 = n > 2 ? 2 : n;
    switch (c) {
      case u'y':
      // Short dates get four digits whatever ICU says: "M/d/yy" becomes "M/d/yyyy".
      case u'u': out.append(dateOnly ? u"yyyy" : (n == 2 ? u"yy" : u"yyyy")); break;
      case u'M':
      case u'L': out.append(n > 4 ? 4 : n, u'M'); break;
      case u'd': out.append(n2, u'd'); break;
      case u'E':
      case u'c':
      case u'e': out.append(n >= 4 ? u"dddd" : u"ddd"); break;
      case u'H':
      case u'k':
      case u'h':
      // All ICU hour letters become h, since only AMPM marks a 12-hour clock: "HH:mm:ss" gives
      // "hh:mm:ss", "h:mm:ss a" gives "h:mm:ss AMPM".
      case u'K': out.append(n2, u'h'); break;
      case u'm': out.append(n2, u'm'); break;
      case u's': out.append(n2, u's'); break;
      case u'a':
      case u'b':
      case u'B': out.append(u"AMPM"); break;
      default: break;  // eras, zones and the like have no counterpart
    }
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  while (!out.empty() && out.front() == u' ') out.erase(out.begin());
  // The trims above matter because a dropped field leaves its space behind: "HH:mm:ss z" would end
  // in a blank.
  return out;
}

// First character of a translated format that is neither a letter, a space
// nor a quote.
char16_t FirstSeparator(std::u16string_view f, char16_t fallback) {
  // Skips whole literals, not just their quotes, so punctuation inside quoted text is never taken
  // for the separator. "dd.MM.yyyy" gives '.'.
  bool quoted = false;
  for (char16_t c : f) {
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u' ') continue;
    return c;
  }
  return fallback;
}

// The time style comes first, and UDAT_NONE leaves that half out. Any failure, including a pattern
// longer than the buffer, gives an empty string, which Build replaces with a fixed format.
std::u16string Pattern(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const char* locale) {
  UErrorCode err = U_ZERO_ERROR;
  UDateFormat* fmt = udat_open(timeStyle, dateStyle, locale, nullptr, 0, nullptr, 0, &err);
  if (U_FAILURE(err)) return {};
  UChar buf[128];
  const int32_t len = udat_toPattern(fmt, false, buf, 128, &err);
  udat_close(fmt);
  if (U_FAILURE(err)) return {};
  return FromUChars(buf, len);
}

std::u16string Symbol(const UDateFormat* fmt, UDateFormatSymbolType type, int32_t index) {
  UErrorCode err = U_ZERO_ERROR;
  UChar buf[64];
  const int32_t len = udat_getSymbols(fmt, type, index, buf, 64, &err);
  if (U_FAILURE(err) || len > 64) return {};
  return FromUChars(buf, len);
}

// Only the first code unit is kept, as the settings hold a single char16_t for each separator.
char16_t NumberSymbol(const UNumberFormat* fmt, UNumberFormatSymbol sym, char16_t fallback) {
  UErrorCode err = U_ZERO_ERROR;
  UChar buf[8];
  const int32_t len = unum_getSymbol(fmt, sym, buf, 8, &err);
  if (U_FAILURE(err) || len < 1) return fallback;
  // A narrow no-break space has no 8-bit form; the ordinary one does.
  return buf[0] == 0x202F ? u'\u00A0' : static_cast<char16_t>(buf[0]);
}

// Numbers and dates may follow different locales; localeName records only the one for dates. If
// the number formatter cannot be opened, the separators keep the struct's defaults.
std::unique_ptr<QLVFormatSettings> Build(const std::string& numberLocale, const std::string& timeLocale) {
  auto s = std::make_unique<QLVFormatSettings>();
  s->localeName = timeLocale;

  UErrorCode err = U_ZERO_ERROR;
  UNumberFormat* num = unum_open(UNUM_DECIMAL, nullptr, 0, numberLocale.c_str(), nullptr, &err);
  if (U_SUCCESS(err)) {
    s->decimalSeparator = NumberSymbol(num, UNUM_DECIMAL_SEPARATOR_SYMBOL, u'.');
    s->thousandSeparator = NumberSymbol(num, UNUM_GROUPING_SEPARATOR_SYMBOL, u',');
    unum_close(num);
  }

  const char* loc = timeLocale.c_str();
  s->shortDateFormat = TranslatePattern(Pattern(UDAT_NONE, UDAT_SHORT, loc), true);
  s->longTimeFormat = TranslatePattern(Pattern(UDAT_MEDIUM, UDAT_NONE, loc), false);
  if (s->shortDateFormat.empty()) s->shortDateFormat = u"M/d/yyyy";
  if (s->longTimeFormat.empty()) s->longTimeFormat = u"hh:mm:ss";
  // Taken after the fallbacks are in place, so separator and format agree.
  s->dateSeparator = FirstSeparator(s->shortDateFormat, u'/');
  s->timeSeparator = FirstSeparator(s->longTimeFormat, u':');

  // ICU calls do nothing when handed a failed status, so an earlier failure must be cleared first.
  err = U_ZERO_ERROR;
  UDateFormat* fmt = udat_open(UDAT_MEDIUM, UDAT_MEDIUM, loc, nullptr, 0, nullptr, 0, &err);
  if (U_SUCCESS(err)) {
    s->timeAMString = Symbol(fmt, UDAT_AM_PMS, 0);
    s->timePMString = Symbol(fmt, UDAT_AM_PMS, 1);
    for (int i = 0; i < 12; ++i) {
      // Standalone forms are the names as they appear by themselves; some languages inflect them
      // inside a full date.
      s->shortMonthNames[static_cast<size_t>(i)] = Symbol(fmt, UDAT_STANDALONE_SHORT_MONTHS, i);
      s->longMonthNames[static_cast<size_t>(i)] = Symbol(fmt, UDAT_STANDALONE_MONTHS, i);
    }
    // ICU counts weekdays from 1 = Sunday.
    for (int i = 0; i < 7; ++i) {
      s->shortDayNames[static_cast<size_t>(i)] = Symbol(fmt, UDAT_STANDALONE_SHORT_WEEKDAYS, i + 1);
      s->longDayNames[static_cast<size_t>(i)] = Symbol(fmt, UDAT_STANDALONE_WEEKDAYS, i + 1);
    }
    udat_close(fmt);
  }
  return s;
}

std::mutex gMutex;
// Every settings object ever installed; kept so references stay valid.
std::vector<std::unique_ptr<QLVFormatSettings>> gAll;
std::atomic<const QLVFormatSettings*> gCurrent{nullptr};

// The caller holds gMutex, which guards gAll. The object is stored before it is published, and the
// release store pairs with the acquire load in FormatSettings, so a reader sees it fully built.
// Growth of the vector moves only the owning pointers.
const QLVFormatSettings* Install(std::unique_ptr<QLVFormatSettings> s) {
  const QLVFormatSettings* p = s.get();
  gAll.push_back(std::move(s));
  gCurrent.store(p, std::memory_order_release);
  return p;
}

}  // namespace

const QLVFormatSettings& FormatSettings() {
  if (const QLVFormatSettings* p = gCurrent.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::mutex> lock(gMutex);
  // Checked again under the lock, because another thread may have installed settings while this
  // one waited.
  if (const QLVFormatSettings* p = gCurrent.load(std::memory_order_acquire)) return *p;
  return *Install(Build(EnvironmentLocale("LC_NUMERIC"), EnvironmentLocale("LC_TIME")));
}

void SetFormatLocale(std::string_view localeName) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (localeName.empty()) {
    Install(Build(EnvironmentLocale("LC_NUMERIC"), EnvironmentLocale("LC_TIME")));
  } else {
    const std::string name = CleanLocaleName(localeName);
    Install(Build(name, name));
  }
}

}  // namespace qlv
