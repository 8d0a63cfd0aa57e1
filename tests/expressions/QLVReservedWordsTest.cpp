/*
 * Checks the table of reserved words against fixed ordinals, texts and hashes, then walks all
 * kReservedWordCount entries to show that each hash belongs to its own text and that no two are
 * equal.
 */
#include "engine/expressions/QLVReservedWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVRuntimeErrors.h"

namespace qlv {
namespace {

TEST(ReservedWordsTest, TableMatchesTheDialect) {
  struct Case {
    TReservedWord word;
    int ordinal;
    std::u16string_view text;
  } cases[] = {{rwABSOLUTE, 0, u"ABSOLUTE"},
               {rwEND_EXEC, 74, u"END-EXEC"},
               {rwSELECT, 184, u"SELECT"},
               {rwPASSWORD, 236, u"PASSWORD"},
               {rwLAST_AUTOINC, 240, u"LASTAUTOINC"},
               {rwNCHAR, 141, u"NCHAR"},
               {rwDIV, 378, u"DIV"}};
  // The enum value doubles as the index into the hashes, so a word inserted or moved would shift
  // the entries behind it; these rows notice that.
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.word), c.ordinal);
    EXPECT_TRUE(GetReservedWordText(c.word) == c.text) << c.ordinal;
  }
  // One past DIV at 378, the last word.
  EXPECT_EQ(static_cast<int>(rwNone), 379);
  // rwNone and anything past it name no word.
  EXPECT_THROW(GetReservedWordText(rwNone), EQLVRangeError);
  EXPECT_THROW(GetReservedWordText(static_cast<TReservedWord>(1000)), EQLVRangeError);

  auto hashes = ReservedWordHashes();
  EXPECT_EQ(hashes[rwSELECT], 0x45A767E6u);
  EXPECT_EQ(hashes[rwABSOLUTE], 0xEF85EDB5u);
  EXPECT_EQ(hashes[rwEND_EXEC], 0xA1FD7FA8u);
  EXPECT_EQ(hashes[rwDIV], 0x9E34A51Fu);
  std::vector<uint32_t> seen;
  for (int i = 0; i < kReservedWordCount; ++i) {
    auto text = GetReservedWordText(static_cast<TReservedWord>(i));
    ASSERT_FALSE(text.empty()) << i;
    EXPECT_EQ(hashes[i], WideNameCRC(text, true)) << "texts are upper case: " << i;
    seen.push_back(hashes[i]);
  }
  // Sorting puts equal hashes side by side, where adjacent_find can see them.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a lookup by hash must be unambiguous";
}

}  // namespace
}  // namespace qlv
