/*
 * Checks that the number, date and text formats follow the locale chosen with SetFormatLocale. A
 * name passed to it pins that locale, and an empty name lets LC_ALL decide. The choice outlives a
 * call, so each test first sets a locale and then reads FormatSettings, and the fixture puts en_US
 * back afterwards.
 */
#include "platform/os/QLVLocale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace qlv {
namespace {

class QLVLocaleTest : public ::testing::Test {
 protected:
  // Without this, tests run later in the same process would inherit the last locale set here.
  void TearDown() override { SetFormatLocale("en_US"); }
};

TEST_F(QLVLocaleTest, PinnedLocales) {
  struct Case {
    const char* name;
    char16_t decimal, thousand, dateSep, timeSep;
    std::u16string shortDate, longTime, am, longMonth1, shortDay0;
  };
  const Case cases[] = {
      {"en_US", u'.', u',', u'/', u':', u"M/d/yyyy", u"h:mm:ss AMPM", u"AM", u"January", u"Sun"},
      {"de_DE", u',', u'.', u'.', u':', u"dd.MM.yyyy", u"hh:mm:ss", u"AM", u"Januar", u"So"},
      {"en_GB.UTF-8", u'.', u',', u'/', u':', u"dd/MM/yyyy", u"hh:mm:ss", u"am", u"January", u"Sun"},
      // The narrow no-break space of French grouping is given as U+00A0.
      {"fr_FR", u',', u'\u00A0', u'/', u':', u"dd/MM/yyyy", u"hh:mm:ss", u"AM", u"janvier", u"dim."},
  };
  for (const Case& c : cases) {
    SetFormatLocale(c.name);
    const QLVFormatSettings& s = FormatSettings();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.decimalSeparator, c.decimal);
    EXPECT_EQ(s.thousandSeparator, c.thousand);
    EXPECT_EQ(s.dateSeparator, c.dateSep);
    EXPECT_EQ(s.timeSeparator, c.timeSep);
    EXPECT_EQ(s.shortDateFormat, c.shortDate);
    EXPECT_EQ(s.longTimeFormat, c.longTime);
    EXPECT_EQ(s.timeAMString, c.am);
    EXPECT_EQ(s.longMonthNames[0], c.longMonth1);
    EXPECT_EQ(s.shortDayNames[0], c.shortDay0);
  }
}

TEST_F(QLVLocaleTest, EnvironmentDecidesWhenNotPinned) {
  const char* old = std::getenv("LC_ALL");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "de_DE.UTF-8@euro", 1);
  SetFormatLocale("");
  // Kept as a reference on purpose: it is read again after the locale has changed twice.
  const QLVFormatSettings& german = FormatSettings();
  EXPECT_EQ(german.localeName, "de_DE");
  EXPECT_EQ(german.decimalSeparator, u',');
  setenv("LC_ALL", "C", 1);
  SetFormatLocale("");
  // The codeset and modifier are dropped from de_DE.UTF-8@euro above, while the C locale falls
  // back to en_US.
  EXPECT_EQ(FormatSettings().localeName, "en_US");
  EXPECT_EQ(FormatSettings().shortDateFormat, u"M/d/yyyy");
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  // Settings handed out earlier stay readable after a switch.
  EXPECT_EQ(german.longMonthNames[2], u"M\u00E4rz");
}

}  // namespace
}  // namespace qlv
