#include "engine/sql/QLVStoredFunctionManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "sql/TestCatalog.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::FillStream;
using test::FromHex;
using test::StreamBytes;
using test::TMemoryTestCatalog;
using test::kF;
using test::kG;

std::vector<uint8_t> SavedBlock(TQLVStoredFunctionManager& catalog) {
  TQLVMemoryStream ms;
  catalog.Save(ms);
  return StreamBytes(ms);
}

std::vector<std::u16string> NamesOf(TQLVStoredFunctionManager& catalog, bool sorted = false,
                                    std::vector<std::u16string>* texts = nullptr) {
  TQLVWideStringList names, scripts;
  catalog.GetStoredFunctions(&names, texts ? &scripts : nullptr, sorted);
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < names.Count(); ++i) out.push_back(names.GetStrings(i));
  if (texts) {
    texts->clear();
    for (int32_t i = 0; i < scripts.Count(); ++i) texts->push_back(scripts.GetStrings(i));
  }
  return out;
}

// Builds a block by hand: header, 24-byte routine headers, two name arrays.
struct TBlockBuilder {
  std::vector<uint8_t> Bytes;
  TQLVByteWriter W{Bytes};
  void Header(int32_t count, uint32_t state) {
    W.Write(count);
    W.Write(state);
  }
  void RoutineHeader(uint32_t nameCRC, uint32_t sqlCRC) {
    W.Write(1.5);
    W.Write(2.5);
    W.Write(nameCRC);
    W.Write(sqlCRC);
  }
  void Names(const std::vector<std::u16string>& names) {
    int32_t total = 8;
    for (const auto& n : names) total += 4 + 2 * static_cast<int32_t>(n.size());
    W.Write(total);
    W.Write(static_cast<int32_t>(names.size()));
    for (const auto& n : names) {
      W.Write(2 * static_cast<int32_t>(n.size()));
      for (char16_t c : n) W.Write(static_cast<uint16_t>(c));
    }
  }
};

const std::u16string kP = u"CREATE PROCEDURE p() BEGIN END;";

TEST(StoredFunctionCatalog, EmptyBlockWithAndWithoutHeader) {
  TMemoryTestCatalog catalog;
  EXPECT_EQ(SavedBlock(catalog), FromHex("00000000"
                                         "00000000"
                                         "0800000000000000"
                                         "0800000000000000"));
  // Without the header the stream is still sized for it; its last 8 bytes
  // stay zero.
  TQLVMemoryStream ms;
  FillStream(ms, std::string(40, '\x7f'));
  catalog.Save(ms, true);
  EXPECT_EQ(StreamBytes(ms), FromHex("0800000000000000"
                                     "0800000000000000"
                                     "0000000000000000"));
  EXPECT_TRUE(NamesOf(catalog).empty());
}

TEST(StoredFunctionCatalog, CreateAndDropKeepOrderAndCountChanges) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kF);
  catalog.CreateStoredFunction(session, kP);
  catalog.CreateStoredFunction(session, kG);
  catalog.DropStoredFunction(session, u"P");  // names compare without case
  EXPECT_EQ(catalog.Header().Count, 2);
  EXPECT_EQ(catalog.Header().State, 4u);
  std::vector<std::u16string> texts;
  EXPECT_EQ(NamesOf(catalog, false, &texts), (std::vector<std::u16string>{u"f", u"g"}));
  EXPECT_EQ(texts, (std::vector<std::u16string>{kF, kG}));

  // The block, read field by field: f's header then g's, CRCs of the
  // upper-cased name and of the text as written, then the two arrays.
  const std::vector<uint8_t> block = SavedBlock(catalog);
  TQLVBoundedReader r(block, 1);
  EXPECT_EQ(r.Read<int32_t>(), 2);
  EXPECT_EQ(r.Read<uint32_t>(), 4u);
  for (const std::u16string* text : {&kF, &kG}) {
    const double created = r.Read<double>();
    EXPECT_EQ(r.Read<double>(), created);
    EXPECT_GT(created, 40000.0);  // a date of this century
    EXPECT_EQ(r.Read<uint32_t>(), WideNameCRC(text == &kF ? u"F" : u"G", false));
    EXPECT_EQ(r.Read<uint32_t>(), WideNameCRC(*text, false));
  }
  TBlockBuilder arrays;
  arrays.Names({u"f", u"g"});
  arrays.Names({kF, kG});
  std::vector<uint8_t> rest(block.begin() + 8 + 48, block.end());
  EXPECT_EQ(rest, arrays.Bytes);

  // Loaded by another catalog it reads the same.
  TMemoryTestCatalog copy;
  TQLVMemoryStream ms;
  FillStream(ms, block);
  copy.Load(ms, false);
  EXPECT_EQ(SavedBlock(copy), block);
  EXPECT_EQ(copy.FindStoredFunction(u"G"), kG);
}

TEST(StoredFunctionCatalog, RefusedChangesRaiseTheirCodesAndChangeNothing) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kF);
  const std::vector<uint8_t> before = SavedBlock(catalog);
  EXPECT_EQ(ExpectCode(12175, [&] { catalog.CreateStoredFunction(session, u"CREATE FUNCTION F() BEGIN END;"); }),
            "Error - stored function 'F' already exists - Native error: 12175");
  EXPECT_EQ(ExpectCode(12085, [&] { catalog.DropStoredFunction(session, u"x"); }),
            "Error - cannot find function 'x' - Native error: 12085");
  ExpectCode(12206, [&] { catalog.AlterStoredFunction(session, u"x", kG); });
  ExpectCode(12222, [&] { catalog.AlterStoredFunctionRename(session, u"x", u"y"); });
  EXPECT_EQ(SavedBlock(catalog), before);
}

TEST(StoredFunctionCatalog, AlterAndRename) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kF);
  const std::u16string newText = u"create function f() returns integer begin return 3; end;";
  catalog.AlterStoredFunction(session, u"f", newText);
  EXPECT_EQ(catalog.FindStoredFunction(u"F"), newText);
  catalog.AlterStoredFunctionRename(session, u"f", u"g");
  // The text still declares f; only the catalog name moved.
  EXPECT_EQ(catalog.FindStoredFunction(u"g"), newText);
  EXPECT_EQ(catalog.FindStoredFunction(u"f"), u"");
  EXPECT_EQ(catalog.Header().State, 3u);
  const std::vector<uint8_t> block = SavedBlock(catalog);
  TQLVBoundedReader r(block, 1);
  r.Skip(8);
  const double created = r.Read<double>();
  EXPECT_GE(r.Read<double>(), created);
  EXPECT_EQ(r.Read<uint32_t>(), WideNameCRC(u"G", false));
  EXPECT_EQ(r.Read<uint32_t>(), WideNameCRC(newText, true));  // upper-cased after ALTER
}

TEST(StoredFunctionCatalog, StateWrapsToZero) {
  TBlockBuilder b;
  b.Header(0, 0xFFFFFFFFu);
  b.Names({});
  b.Names({});
  TQLVMemoryStream ms;
  FillStream(ms, b.Bytes);
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.Load(ms, false);
  EXPECT_EQ(catalog.Header().State, 0xFFFFFFFFu);
  catalog.CreateStoredFunction(session, kF);
  EXPECT_EQ(catalog.Header().State, 0u);
}

TEST(StoredFunctionCatalog, ListsAndExport) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kG);
  catalog.CreateStoredFunction(session, kP);
  catalog.CreateStoredFunction(session, kF);
  std::vector<std::u16string> texts;
  EXPECT_EQ(NamesOf(catalog, true, &texts), (std::vector<std::u16string>{u"f", u"g", u"p"}));
  EXPECT_EQ(texts, (std::vector<std::u16string>{kF, kG, kP}));

  std::vector<std::string> names{"stale"}, scripts{"stale"};
  catalog.GetStoredFunctions(&names, &scripts, false);
  EXPECT_EQ(names, (std::vector<std::string>{"g", "p", "f"}));
  EXPECT_EQ(scripts.size(), 3u);
  ExpectCode(12111,
             [&] { catalog.GetStoredFunctions(static_cast<std::vector<std::string>*>(nullptr), &scripts, false); });
  ExpectCode(12067, [&] { catalog.GetStoredFunctions(static_cast<TQLVWideStringList*>(nullptr), nullptr, false); });

  std::u16string sql;
  catalog.ExportStoredFunctionsToSQL(sql);
  EXPECT_EQ(sql, kG + u"\r\n" + kP + u"\r\n" + kF);
  std::u16string appended = u"-- head";
  catalog.ExportStoredFunctionsToSQL(appended);
  EXPECT_EQ(appended, u"-- head\r\n" + sql);
}

TEST(StoredFunctionCatalog, LookupsHandTheTextToTheSQLLayer) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kF);
  EXPECT_FALSE(catalog.ExecuteStoredFunction(session, u"nothing", nullptr, nullptr));
  EXPECT_TRUE(catalog.Runs.empty());
  EXPECT_TRUE(catalog.ExecuteStoredFunction(session, u"F", nullptr, nullptr));
  EXPECT_EQ(catalog.Runs, std::vector<std::u16string>{kF});
  EXPECT_EQ(catalog.GetStoredFunctionByName(u"nothing", session), nullptr);
  EXPECT_TRUE(catalog.Compiles.empty());
  catalog.GetStoredFunctionByName(u"f", session);
  EXPECT_EQ(catalog.Compiles, std::vector<std::u16string>{kF});
}

// Damaged blocks: each refused with its code, nothing allocated by a count
// the stream cannot hold, and the catalog left empty.
TEST(StoredFunctionCatalog, DamagedBlocksAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  auto block = [](int32_t count, int32_t headers, std::vector<std::u16string> names,
                  std::vector<std::u16string> texts) {
    TBlockBuilder b;
    b.Header(count, 7);
    for (int32_t i = 0; i < headers; ++i) b.RoutineHeader(1, 2);
    b.Names(names);
    b.Names(texts);
    return b.Bytes;
  };
  std::vector<Case> cases = {
      {"short header", {1, 0, 0, 0, 7}, 12013},
      {"count 3, 20 bytes follow",
       [] {
         TBlockBuilder b;
         b.Header(3, 1);
         b.Bytes.resize(28);
         return b.Bytes;
       }(),
       12471},
      {"count of a billion", block(1000000000, 1, {u"a"}, {u"x"}), 12471},
      {"negative count", block(-1, 0, {}, {}), 50150},
      {"fewer names than routines", block(2, 2, {u"a"}, {u"x", u"y"}), 50150},
      {"more texts than routines", block(1, 1, {u"a"}, {u"x", u"y"}), 50150},
  };
  std::vector<uint8_t> cut = block(1, 1, {u"abc"}, {u"text"});
  cases.push_back({"names cut short", std::vector<uint8_t>(cut.begin(), cut.begin() + 8 + 24 + 10), 12015});
  cases.push_back({"texts cut short", std::vector<uint8_t>(cut.begin(), cut.end() - 2), 12016});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryTestCatalog catalog;
    TQLVMemoryStream ms;
    FillStream(ms, c.bytes);
    const std::string text = ExpectCode(c.code, [&] { catalog.Load(ms, false); });
    if (c.code == 12015) { EXPECT_EQ(text.rfind("Error loading stored functions: \r\n", 0), 0u) << text; }
    TQLVWideStringList names;
    // The lists are empty; a count read from the block stays in the header
    // and the next operation refuses it.
    if (catalog.Header().Count == 0) {
      EXPECT_TRUE(NamesOf(catalog).empty());
    } else {
      EXPECT_NE(CodeOf([&] { catalog.GetStoredFunctions(&names, nullptr, false); }), 0);
    }
  }
}

}  // namespace
}  // namespace qlv
