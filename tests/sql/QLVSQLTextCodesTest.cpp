// Text beyond ASCII reaching 8-bit, memo and wide columns through SQL string
// literals, parameters and INSERT ... SELECT: every column holds the bytes of
// its own code (Windows-1252, '?' for a character it lacks; UTF-16LE).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DataChangeFixture.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"

namespace qlv {
namespace {

// Expected bytes from an outside codec (Python's cp1252 with '?' for what
// it lacks, and utf-16-le).
struct TTextCodesCase {
  const char16_t* Text;
  const char* AnsiHex;
  const char* WideHex;
  const char* WideOfAnsiHex;  // the wide column given the 8-bit text
};
constexpr TTextCodesCase kTextCodesCases[] = {
    {u"€", "80", "AC20", "AC20"},
    {u"é", "E9", "E900", "E900"},
    {u"Ω", "3F", "A903", "3F00"},
    {u"€éΩ", "80E93F", "AC20E900A903", "AC20E9003F00"},
    {u"ŠœŸ", "8A9C9F", "600153017801", "600153017801"},
    {u"Aa", "4161", "41006100", "41006100"},
    {u"", "", "", ""},
};

std::string TextCodesHex(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

class SQLTextCodesTest : public test::TDataChangeTest {
 protected:
  void SetUp() override {
    TDataChangeTest::SetUp();
    Exec(u"CREATE TABLE MEMORY x (k INTEGER, v VARCHAR(20), m MEMO, w WIDESTRING(20), wm WIDEMEMO)");
  }

  // The bytes each text column of row `k` holds: v, m, w, wm.
  std::vector<std::string> StoredHex(int32_t k) {
    auto table = Component(u"x");
    table->Open();
    for (table->First(); !table->Eof(); table->Next()) {
      TQLVVariant key;
      table->GetFieldValue(key, 0, false, true);
      if (key.AsInteger() != k) continue;
      std::vector<std::string> hex;
      for (int32_t c = 1; c <= 4; ++c) {
        TQLVVariant v;
        table->GetFieldValue(v, c, false, true);
        if (v.IsWideStringDataType()) {
          const std::u16string w = v.AsWideString();
          hex.push_back(TextCodesHex(w.data(), w.size() * 2));
        } else {
          const std::string a = v.AsString();
          hex.push_back(TextCodesHex(a.data(), a.size()));
        }
      }
      return hex;
    }
    ADD_FAILURE() << "no row " << k;
    return {};
  }
  static std::vector<std::string> Expected(const TTextCodesCase& c) {
    return {c.AnsiHex, c.AnsiHex, c.WideHex, c.WideHex};
  }

  // INSERT with the text in four parameters, set as wide or as 8-bit text.
  void InsertByParameters(int32_t k, const TTextCodesCase& c, bool wide) {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = "MEMORY";
    defaults.InMemory = true;
    TQLVLocalSQLProcessor processor(nullptr, false, &defaults);
    processor.PrepareStatement(
        (u"INSERT INTO MEMORY x VALUES (" + AnsiToWide(std::to_string(k)) + u", :v, :m, :w, :wm)").c_str());
    for (const char16_t* name : {u"v", u"m", u"w", u"wm"}) {
      TQLVSQLParam* p = processor.SQLParams()->AddCreated();
      p->SetName(name);
      if (wide)
        p->SetAsWideString(c.Text);
      else
        p->SetAsString(WideToAnsi(c.Text));
    }
    processor.OpenQuery(nullptr);
  }
};

TEST_F(SQLTextCodesTest, LiteralsStoreTheBytesOfEachColumnsCode) {
  int32_t k = 0;
  for (const TTextCodesCase& c : kTextCodesCases) {
    SCOPED_TRACE(WideToUtf8(c.Text));
    const std::u16string q = u"'" + std::u16string(c.Text) + u"'";
    ++k;
    Exec(u"INSERT INTO MEMORY x VALUES (" + AnsiToWide(std::to_string(k)) + u", " + q + u", " + q + u", " + q +
         u", " + q + u")");
    EXPECT_EQ(StoredHex(k), Expected(c));
    // UPDATE goes the same way, over other text first.
    ++k;
    Exec(u"INSERT INTO MEMORY x VALUES (" + AnsiToWide(std::to_string(k)) + u", 'z', 'z', 'z', 'z')");
    Exec(u"UPDATE MEMORY x SET v = " + q + u", m = " + q + u", w = " + q + u", wm = " + q +
         u" WHERE k = " + AnsiToWide(std::to_string(k)));
    EXPECT_EQ(StoredHex(k), Expected(c));
  }
}

TEST_F(SQLTextCodesTest, ParametersOfEitherWidthStoreTheBytesOfEachColumnsCode) {
  int32_t k = 0;
  for (const TTextCodesCase& c : kTextCodesCases) {
    SCOPED_TRACE(WideToUtf8(c.Text));
    InsertByParameters(++k, c, true);
    EXPECT_EQ(StoredHex(k), Expected(c));
    // 8-bit text can only carry what Windows-1252 has: Ω arrives as '?'.
    InsertByParameters(++k, c, false);
    EXPECT_EQ(StoredHex(k), (std::vector<std::string>{c.AnsiHex, c.AnsiHex, c.WideOfAnsiHex, c.WideOfAnsiHex}));
  }
}

// Values copied from column to column change width on the way.
TEST_F(SQLTextCodesTest, InsertSelectConvertsBetweenNarrowAndWideColumns) {
  const TTextCodesCase& c = kTextCodesCases[3];
  Exec(u"INSERT INTO MEMORY x VALUES (1, '€éΩ', '€éΩ', '€éΩ', '€éΩ')");
  Exec(u"INSERT INTO MEMORY x SELECT 2, w, wm, wm, w FROM x WHERE k = 1");
  EXPECT_EQ(StoredHex(2), Expected(c));
  Exec(u"INSERT INTO MEMORY x SELECT 3, m, v, v, m FROM x WHERE k = 1");
  EXPECT_EQ(StoredHex(3), (std::vector<std::string>{c.AnsiHex, c.AnsiHex, c.WideOfAnsiHex, c.WideOfAnsiHex}));
}

}  // namespace
}  // namespace qlv
