/*
 * Checks the record keys built from the current time and a name: that they differ, what form they
 * have, which part of the name they take, and how the digits and the trimming come about.
 */
#include "app/vault/RecordKey.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/os/QLVText.h"

namespace qlv::vault {
namespace {

TEST(RecordKeyTest, KeysInALoopAreDistinctAndKeepTheirForm) {
  const std::regex form("^[0-9]{1,15}(_.{1,9})?$");
  std::set<std::u16string> seen;
  // Both names are cut to the same nine characters, "Christoph", so the digits alone must keep the
  // keys apart.
  for (int i = 0; i < 10000; ++i) {
    const std::u16string key = cf_GetNewKey(i % 2 ? u"Christopher" : u"Christophe");
    EXPECT_TRUE(std::regex_match(WideToUtf8(key), form)) << WideToUtf8(key);
    EXPECT_TRUE(seen.insert(key).second) << WideToUtf8(key);
  }
}

TEST(RecordKeyTest, TheNamePartFollowsTheName) {
  struct {
    const char16_t* Name;
    const char16_t* Prefix;
    const char* Pattern;
  } cases[] = {
      {u"Christopher", u"", "^[0-9]{15}_Christoph$"},
      {u"O'Brien", u"", "^[0-9]{15}_O'Brien$"},
      {u" O'Brien", u"", "^[0-9]{15}_ O'Brien$"},
      {u"   ", u"", "^[0-9]{15}$"},
      {u"", u"", "^[0-9]{15}$"},
      {u"Christopher", u"CATEGORY", "^CAT_[0-9]{15}_Chris$"},
  };
  for (const auto& c : cases) {
    const std::string key = WideToUtf8(cf_GetNewKey(c.Name, c.Prefix));
    EXPECT_TRUE(std::regex_match(key, std::regex(c.Pattern))) << key;
  }
}

TEST(RecordKeyTest, TheTimeDigitsAreTheDayNumbersSignificantDigits) {
  // The decimal point goes and trailing zeros are not written: 46006.5 gives 460065. Hence the
  // form above allows fewer than 15 digits.
  EXPECT_EQ(KeyTimeDigits(46006.60123456789), "460066012345679");
  EXPECT_EQ(KeyTimeDigits(46006.5), "460065");
  EXPECT_EQ(KeyTimeDigits(46006.0), "46006");
}

TEST(RecordKeyTest, TrimmingDropsBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(TrimBlanks(u"  a b \t\r\n"), u"a b");
  EXPECT_EQ(TrimBlanks(std::string("   ")), "");
}

}  // namespace
}  // namespace qlv::vault
