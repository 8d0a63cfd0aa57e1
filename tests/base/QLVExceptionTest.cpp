/*
 * Fixes the text and code carried by the engine's exception: arguments are put into a message
 * template, then the native error code is appended with at least five digits. Templates and
 * arguments that do not fit together still yield an exception with the right code, so reporting
 * one error never turns into another.
 */
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

#include <gtest/gtest.h>

namespace qlv {
namespace {

TEST(QLVException, TextEndsWithFiveDigitCode) {
  struct Case {
    int32_t code;
    const char* msg;
    const char* expected;
  };
  // Short codes are padded with zeros, 2011 to 02011, and an empty message still gets the
  // separator and code.
  const Case cases[] = {
      {30286, "Cannot alocate 0 bytes", "Cannot alocate 0 bytes - Native error: 30286"},
      {2011, "x", "x - Native error: 02011"},
      {12362, "", " - Native error: 12362"},
  };
  for (const auto& c : cases) {
    EQLVException e(c.code, c.msg);
    EXPECT_STREQ(e.what(), c.expected);
    EXPECT_EQ(e.NativeError(), c.code);
  }
}

TEST(QLVException, FormatsArguments) {
  EQLVException e(12362, msg::SCriticalSectionTimeout, {40961, 40960});
  EXPECT_EQ(e.Message(),
            "Error - critical section timeout exceeded. Elapsed time, ms = 40961. "
            "Maximum wait time, ms = 40960. - Native error: 12362");
  // %s accepts both wide and narrow text, and %d takes the full 64 bits: 1 << 40 prints as
  // 1099511627776.
  EQLVException s(10000, "Table '%s' of %s rows %d", {u"T\u00e4", std::string("many"), int64_t{1} << 40});
  EXPECT_EQ(s.Message(), "Table 'T\xc3\xa4' of many rows 1099511627776 - Native error: 10000");
  // Wide texts go out as UTF-8: a pair is one code point, a lone half U+FFFD.
  const std::u16string wide{u'a', 0xD83D, 0xDE00, 0xDC00, u'b', 0xD800};
  EQLVException w(1, "%s", {wide});
  // The literal is split before the b, which would otherwise be read as another hex digit of \xBD.
  EXPECT_EQ(w.Message(),
            "a\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "b\xEF\xBF\xBD - Native error: 00001");
}

TEST(QLVException, MismatchedArgumentsKeepCodeAndFlagText) {
  const std::string text(msg::SCriticalSectionTimeout);
  // One argument for two placeholders: the template is kept as it stands and marked, not half
  // filled in.
  EQLVException few(12362, msg::SCriticalSectionTimeout, {40961});
  EXPECT_EQ(few.Message(), text + " Arguments are invalid! - Native error: 12362");
  EQLVException wrongKind(7, "%d", {"abc"});
  EXPECT_EQ(wrongKind.Message(), "%d Arguments are invalid! - Native error: 00007");
  EXPECT_EQ(wrongKind.NativeError(), 7);
  // A percent sign with nothing after it makes the template invalid even without arguments.
  EQLVException trailing(8, "50%", {});
  EXPECT_EQ(trailing.Message(), "50% Arguments are invalid! - Native error: 00008");
}

TEST(QLVException, RaiseThrowsTheException) {
  try {
    RaiseQLV(30004, "limit %d", {100});
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const EQLVException& e) {
    EXPECT_EQ(e.NativeError(), 30004);
    EXPECT_EQ(e.Message(), "limit 100 - Native error: 30004");
  }
}

}  // namespace
}  // namespace qlv
