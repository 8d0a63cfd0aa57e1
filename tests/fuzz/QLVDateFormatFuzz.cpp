// The date format model over any format and any text: cutting a format
// keeps every character but the delimiting quotes, in order; ToDate answers
// a date-time of the calendar or one of its two errors; TOString of any
// number stays within the longest text the format declares.
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/expressions/QLVDateFormat.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVLocale.h"

namespace qlv::fuzz {

namespace {

// The format's characters without the quotes that open and close literal
// texts; a quote of the other kind inside one is kept.
std::u16string WithoutQuotes(std::u16string_view f) {
  std::u16string out;
  char16_t open = 0;
  for (char16_t c : f) {
    if (open == 0 && (c == u'\'' || c == u'"')) {
      open = c;
    } else if (open != 0 && c == open) {
      open = 0;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Bytes Seed(std::u16string_view format, std::u16string_view text, double dt) {
  Bytes b;
  PutInt(b, static_cast<uint16_t>(format.size() * 2));
  Put(b, {reinterpret_cast<const uint8_t*>(format.data()), format.size() * 2});
  PutInt(b, dt);
  Put(b, {reinterpret_cast<const uint8_t*>(text.data()), text.size() * 2});
  return b;
}

}  // namespace

std::vector<Bytes> Seeds() {
  return {Seed(u"DD.MM.YYYY HH24:NN:SS.ZZZ", u"31.01.2024 13:45:06.789", 45322.5),
          Seed(u"HH12:NN AMPM", u"12:30 PM", 0.25),
          Seed(u"'Day' DAY, DD \"of\" MONTH YYYY", u"Day Wednesday, 03 of April 2024", -693593.75),
          Seed(u"RM/YY Q DDD DW", u"XII/29 4 365 7", 2958465.999),
          Seed(u"D/M/YEAR H:N:S.Z 'open", u"1/2/3 4:5:6.7", 1e300)};
}

void FuzzOne(std::span<const uint8_t> data) {
  static const bool pinned = [] {
    SetFormatLocale("en_US");
    return true;
  }();
  (void)pinned;
  TFuzzInput in(data);
  const std::u16string format = WideChars(in.Sized(true));
  const double dt = in.Int<double>();
  const std::u16string text = WideChars(in.Rest());

  const TDateFormater f(format);
  std::u16string joined;
  for (const TDateFormatToken& t : f.Tokens()) joined += t.Text;
  Expect(joined == WithoutQuotes(format), "the tokens keep the format's characters");
  Expect(f.GetStringMaxSize() >= 0, "the longest text is not negative");

  const std::u16string written = f.TOString(dt);
  Expect(static_cast<int32_t>(written.size()) <= f.GetStringMaxSize(), "TOString stays within the longest text");

  try {
    const double read = f.ToDate(text);
    Expect(std::isfinite(read), "ToDate gives a finite date-time");
    int32_t y, m, d;
    Expect(DecodeDate(read, y, m, d), "ToDate gives a date of the calendar");
  } catch (const EQLVException& e) {
    Expect(e.NativeError() == 30129 || e.NativeError() == 30288, "ToDate fails only with its own errors");
  }
}

}  // namespace qlv::fuzz
