/*
 * Checks a catalog of stored functions held in memory: creating, dropping, altering and renaming
 * routines, listing and exporting them, writing them to a byte block and reading them back, and
 * compiling them when asked for. Most tests create routines through the catalog, then compare its
 * lists, its change counter State or its saved bytes with expected values. SavedBlock gives the
 * bytes the catalog writes, while TBlockBuilder lays out the same format by hand, so it can also
 * make blocks the catalog would not write itself. Expected failures are told apart by their error
 * codes.
 */
#include "engine/sql/QLVStoredFunctionManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"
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
using test::kP;

// Saves with the header and returns the bytes, so two calls around an operation show whether it
// changed the count, the State, a time, a CRC, a name or a text.
std::vector<uint8_t> SavedBlock(TQLVStoredFunctionManager& catalog) {
  TQLVMemoryStream ms;
  catalog.Save(ms);
  return StreamBytes(ms);
}

// Unsorted names come in the order of creation. Without texts the catalog gets a null script list,
// which it accepts; with texts, the scripts are returned in the same order as the names.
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
  // Bytes must stay declared before W: members are initialised in declaration order, and W appends
  // to Bytes.
  std::vector<uint8_t> Bytes;
  TQLVByteWriter W{Bytes};
  // The count is written as given and not tied to the routine headers that follow, so a test can
  // make the two disagree.
  void Header(int32_t count, uint32_t state) {
    W.Write(count);
    W.Write(state);
  }
  // Two 8-byte doubles and two 4-byte CRCs make up the 24 bytes. The doubles stand where a saved
  // block has the creation time and the time of the last change.
  void RoutineHeader(uint32_t nameCRC, uint32_t sqlCRC) {
    W.Write(1.5);
    W.Write(2.5);
    W.Write(nameCRC);
    W.Write(sqlCRC);
  }
  void Names(const std::vector<std::u16string>& names) {
    // The total includes itself and the count (4 + 4 bytes), then 4 bytes of length and 2 per
    // UTF-16 unit for each name. For "f" and "g" it is 8 + 6 + 6 = 20; an empty array is just the
    // total 8 and the count 0.
    int32_t total = 8;
    for (const auto& n : names) total += 4 + 2 * static_cast<int32_t>(n.size());
    W.Write(total);
    W.Write(static_cast<int32_t>(names.size()));
    for (const auto& n : names) {
      // The length is in bytes, not characters: "abc" is written with length 6.
      W.Write(2 * static_cast<int32_t>(n.size()));
      for (char16_t c : n) W.Write(static_cast<uint16_t>(c));
    }
  }
};


TEST(StoredFunctionCatalog, EmptyBlockWithAndWithoutHeader) {
  TMemoryTestCatalog catalog;
  EXPECT_EQ(SavedBlock(catalog), FromHex("00000000"
                                         "00000000"
                                         "0800000000000000"
                                         "0800000000000000"));
  // Without the header the stream is still sized for it; its last 8 bytes
  // stay zero.
  TQLVMemoryStream ms;
  // The stream starts with 40 nonzero bytes so that leftovers would show: Save must cut it to 24
  // bytes and clear the last 8.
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
  // Three creates and one drop each add 1 to the State, while the count goes up to 3 and back to
  // 2.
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
    // A routine that has not been altered carries the same time twice.
    EXPECT_EQ(r.Read<double>(), created);
    EXPECT_GT(created, 40000.0);  // a date of this century
    EXPECT_EQ(r.Read<uint32_t>(), WideNameCRC(text == &kF ? u"F" : u"G", false));
    EXPECT_EQ(r.Read<uint32_t>(), WideNameCRC(*text, false));
  }
  TBlockBuilder arrays;
  arrays.Names({u"f", u"g"});
  arrays.Names({kF, kG});
  // Skips the 8-byte block header and two routine headers of 24 bytes, leaving the two arrays.
  std::vector<uint8_t> rest(block.begin() + 8 + 48, block.end());
  EXPECT_EQ(rest, arrays.Bytes);

  // Loaded by another catalog it reads the same.
  TMemoryTestCatalog copy;
  TQLVMemoryStream ms;
  FillStream(ms, block);
  copy.Load(ms, false);
  // Equal bytes also mean that Load takes over the State and the times as stored and does not
  // count as a change itself.
  EXPECT_EQ(SavedBlock(copy), block);
  EXPECT_EQ(copy.FindStoredFunction(u"G"), kG);
}

TEST(StoredFunctionCatalog, RefusedChangesRaiseTheirCodesAndChangeNothing) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kF);
  const std::vector<uint8_t> before = SavedBlock(catalog);
  // F collides with the existing f because case is ignored; the message shows the name as the
  // refused text spells it.
  EXPECT_EQ(ExpectCode(12175, [&] { catalog.CreateStoredFunction(session, u"CREATE FUNCTION F();BEGIN END;"); }),
            "Error - stored function 'F' already exists - Native error: 12175");
  EXPECT_EQ(ExpectCode(12085, [&] { catalog.DropStoredFunction(session, u"x"); }),
            "Error - cannot find function 'x' - Native error: 12085");
  ExpectCode(12206, [&] { catalog.AlterStoredFunction(session, u"x", kG); });
  ExpectCode(12222, [&] { catalog.AlterStoredFunctionRename(session, u"x", u"y"); });
  // A text that does not parse has one code when creating and another when altering.
  ExpectCode(12012, [&] { catalog.CreateStoredFunction(session, u"CREATE FUNCTION h(: BEGIN END;"); });
  ExpectCode(12207, [&] { catalog.AlterStoredFunction(session, u"f", u"CREATE FUNCTION f BEGIN"); });
  // A new text must declare the catalog name.
  EXPECT_EQ(ExpectCode(50611, [&] { catalog.AlterStoredFunction(session, u"f", kG); }),
            "Error - the new text of function 'f' declares another name 'g' - Native error: 50611");
  catalog.CreateStoredFunction(session, kG);
  const std::vector<uint8_t> withG = SavedBlock(catalog);
  // The new name is taken by g, again ignoring case. Comparing the whole block afterwards shows
  // that the refused rename did not advance the State either.
  ExpectCode(12175, [&] { catalog.AlterStoredFunctionRename(session, u"f", u"G"); });
  EXPECT_EQ(SavedBlock(catalog), withG);
  catalog.DropStoredFunction(session, u"g");
  const std::vector<uint8_t> after = SavedBlock(catalog);
  // Only State differs: create and drop of g.
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 8, after.end()), std::vector<uint8_t>(before.begin() + 8, before.end()));
}

TEST(StoredFunctionCatalog, AlterAndRename) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kF);
  // The text declares F while the catalog holds f; ALTER accepts this because the names differ in
  // case alone.
  const std::u16string newText = u"create function F(): integer;\nbegin result := 3;\nend;";
  catalog.AlterStoredFunction(session, u"f", newText);
  EXPECT_EQ(catalog.FindStoredFunction(u"F"), newText);
  catalog.AlterStoredFunctionRename(session, u"f", u"g");
  // The text declares the new name, so that compiling it again gives g.
  const std::u16string renamed = u"create function g(): integer;\nbegin result := 3;\nend;";
  EXPECT_EQ(catalog.FindStoredFunction(u"g"), renamed);
  // An unknown name gives an empty text, not an error.
  EXPECT_EQ(catalog.FindStoredFunction(u"f"), u"");
  // Create, alter and rename count one each.
  EXPECT_EQ(catalog.Header().State, 3u);
  const std::vector<uint8_t> block = SavedBlock(catalog);
  TQLVBoundedReader r(block, 1);
  r.Skip(8);
  const double created = r.Read<double>();
  // Not a strict comparison, since the clock may not have moved between the create and the
  // changes.
  EXPECT_GE(r.Read<double>(), created);
  EXPECT_EQ(r.Read<uint32_t>(), WideNameCRC(u"G", false));
  EXPECT_EQ(r.Read<uint32_t>(), WideNameCRC(renamed, true));  // upper-cased after ALTER
}

TEST(StoredFunctionCatalog, RenameRewritesTheDeclaredName) {
  InstallSQLExprParserHost();
  test::TInertSession session;
  struct Case {
    std::u16string text, newName, expected;
  };
  // Just the declared name is replaced; spacing, line breaks and the rest of the text stay.
  // Brackets or quotes around the old name go with it, and the new name gets brackets when it has
  // a space or is a keyword: two words becomes [two words], Longer_Name stays bare.
  const Case cases[] = {
      {u"CREATE FUNCTION f(a: INTEGER): INTEGER;BEGIN RESULT := a;END;", u"Longer_Name",
       u"CREATE FUNCTION Longer_Name(a: INTEGER): INTEGER;BEGIN RESULT := a;END;"},
      {u"  CREATE PROCEDURE\r\n  [f x];BEGIN END;", u"g", u"  CREATE PROCEDURE\r\n  g;BEGIN END;"},
      {u"CREATE PROCEDURE \"f\"();BEGIN END;", u"two words", u"CREATE PROCEDURE [two words]();BEGIN END;"},
      {u"CREATE PROCEDURE f;BEGIN END;", u"select", u"CREATE PROCEDURE [select];BEGIN END;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    TMemoryTestCatalog catalog;
    catalog.CreateStoredFunction(session, c.text);
    TQLVWideStringList names;
    catalog.GetStoredFunctions(&names, nullptr, false);
    catalog.AlterStoredFunctionRename(session, names.GetStrings(0), c.newName);
    EXPECT_EQ(catalog.FindStoredFunction(c.newName), c.expected);
    // Fetches the routine from the rewritten text. Its name comes without brackets, so [select] in
    // the text must give select here.
    TQLVStoredFunctionHold routine(catalog.GetStoredFunctionByName(c.newName, session));
    ASSERT_TRUE(routine);
    EXPECT_EQ(routine->FunctionName(), c.newName);
  }
}

TEST(StoredFunctionCatalog, StateWrapsToZero) {
  TBlockBuilder b;
  // Starts at the largest 32-bit value, so a single create is enough to reach the wrap.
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
  // Created as g, p, f, so that creation order and sorted order differ. Sorting must move each
  // text along with its name.
  catalog.CreateStoredFunction(session, kG);
  catalog.CreateStoredFunction(session, kP);
  catalog.CreateStoredFunction(session, kF);
  std::vector<std::u16string> texts;
  EXPECT_EQ(NamesOf(catalog, true, &texts), (std::vector<std::u16string>{u"f", u"g", u"p"}));
  EXPECT_EQ(texts, (std::vector<std::u16string>{kF, kG, kP}));

  // The old entries must be gone afterwards: the lists are replaced, not extended.
  std::vector<std::string> names{"stale"}, scripts{"stale"};
  catalog.GetStoredFunctions(&names, &scripts, false);
  EXPECT_EQ(names, (std::vector<std::string>{"g", "p", "f"}));
  EXPECT_EQ(scripts.size(), 3u);
  // The casts choose between the two overloads, which a bare nullptr could not. Each overload
  // refuses a null name list with its own code.
  ExpectCode(12111,
             [&] { catalog.GetStoredFunctions(static_cast<std::vector<std::string>*>(nullptr), &scripts, false); });
  ExpectCode(12067, [&] { catalog.GetStoredFunctions(static_cast<TQLVWideStringList*>(nullptr), nullptr, false); });

  std::u16string sql;
  catalog.ExportStoredFunctionsToSQL(sql);
  // The line break stands between texts, with none after the last. Export appends to what the
  // string already holds, so a string that is not empty gets a break first.
  EXPECT_EQ(sql, kG + u"\r\n" + kP + u"\r\n" + kF);
  std::u16string appended = u"-- head";
  catalog.ExportStoredFunctionsToSQL(appended);
  EXPECT_EQ(appended, u"-- head\r\n" + sql);
}

TEST(StoredFunctionCatalog, RoutinesCompileOnFirstUseAndRun) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kF);
  // An unknown name is reported by false or a null pointer, not by an error.
  EXPECT_FALSE(catalog.ExecuteStoredFunction(session, u"nothing", nullptr, nullptr));
  EXPECT_EQ(catalog.GetStoredFunctionByName(u"nothing", session), nullptr);
  TQLVVariant result;
  EXPECT_TRUE(catalog.ExecuteStoredFunction(session, u"F", &result, nullptr));
  EXPECT_EQ(result.AsInteger(), 1);
  // A function needs somewhere to put its result.
  ExpectCode(12118, [&] { catalog.ExecuteStoredFunction(session, u"f", nullptr, nullptr); });

  // Loaded from a block, a routine is compiled when first asked for.
  TMemoryTestCatalog copy;
  TQLVMemoryStream ms;
  FillStream(ms, SavedBlock(catalog));
  copy.Load(ms, false);
  // CompiledStoredFunction looks without compiling, so it shows whether Load left the routine
  // uncompiled.
  EXPECT_EQ(copy.CompiledStoredFunction(u"f"), nullptr);
  {
    // The hold counts as one use until the end of this block. After that the count is back to 0,
    // but the catalog keeps the compiled routine.
    TQLVStoredFunctionHold routine(copy.GetStoredFunctionByName(u"f", session));
    ASSERT_TRUE(routine);
    EXPECT_EQ(routine->UseCount(), 1);
    EXPECT_EQ(copy.CompiledStoredFunction(u"f"), routine.Get());
  }
  EXPECT_EQ(copy.CompiledStoredFunction(u"f")->UseCount(), 0);

  // A stored text that no longer compiles fails where it is used.
  TBlockBuilder b;
  const std::u16string broken = u"CREATE FUNCTION x BEGIN";
  b.Header(1, 1);
  b.RoutineHeader(WideNameCRC(u"X", false), WideNameCRC(broken, false));
  b.Names({u"x"});
  b.Names({broken});
  TQLVMemoryStream bs;
  FillStream(bs, b.Bytes);
  // Load replaces the earlier contents and accepts the broken text, because it does not compile;
  // the error comes with the first request for x.
  copy.Load(bs, false);
  EXPECT_EQ(CodeOf([&] { copy.GetStoredFunctionByName(u"x", session); }), 12086);
}

TEST(StoredFunctionCatalog, LoadKeepsTheRoutinesWhoseTextsDidNotChange) {
  test::TInertSession session;
  TMemoryTestCatalog catalog;
  catalog.CreateStoredFunction(session, kF);
  catalog.CreateStoredFunction(session, kG);
  const std::vector<uint8_t> block = SavedBlock(catalog);
  // Creating a routine already leaves it compiled. These pointers serve as identity: the same
  // address after a load means the routine was kept, not rebuilt.
  TQLVStoredFunction* f = catalog.CompiledStoredFunction(u"f");
  TQLVStoredFunction* g = catalog.CompiledStoredFunction(u"g");
  ASSERT_NE(f, nullptr);
  TQLVMemoryStream ms;
  FillStream(ms, block);
  catalog.Load(ms, false);
  EXPECT_EQ(catalog.CompiledStoredFunction(u"f"), f);
  EXPECT_EQ(catalog.CompiledStoredFunction(u"g"), g);

  // g's text changed in the block: only g is compiled again, on first use.
  TMemoryTestCatalog other;
  other.CreateStoredFunction(session, kF);
  other.CreateStoredFunction(session, u"CREATE FUNCTION g(): INTEGER;\r\nBEGIN RESULT := 20;\r\nEND;");
  TQLVMemoryStream changed;
  FillStream(changed, SavedBlock(other));
  // A holder keeps the old g alive through the load.
  TQLVStoredFunctionHold oldG(catalog.GetStoredFunctionByName(u"g", session));
  catalog.Load(changed, false);
  EXPECT_EQ(catalog.CompiledStoredFunction(u"f"), f);
  EXPECT_EQ(catalog.CompiledStoredFunction(u"g"), nullptr);
  TQLVVariant result;
  catalog.ExecuteStoredFunction(session, u"g", &result, nullptr);
  EXPECT_EQ(result.AsInteger(), 20);
  // The replaced routine still runs its old code and gives 2, although the catalog now answers 20
  // for the same name.
  oldG->Execute(&session, oldG->GetParams().get(), &result);
  EXPECT_EQ(result.AsInteger(), 2);
}

// Damaged blocks: each refused with its code, nothing allocated by a count
// the stream cannot hold, and the catalog left empty.
TEST(StoredFunctionCatalog, DamagedBlocksAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // The count and the number of headers are separate arguments so that they can contradict each
  // other. The CRCs 1 and 2 are arbitrary.
  auto block = [](int32_t count, int32_t headers, std::vector<std::u16string> names,
                  std::vector<std::u16string> texts) {
    TBlockBuilder b;
    b.Header(count, 7);
    for (int32_t i = 0; i < headers; ++i) b.RoutineHeader(1, 2);
    b.Names(names);
    b.Names(texts);
    return b.Bytes;
  };
  // A count needing more bytes than remain has one code, a negative count or one that disagrees
  // with the arrays another. A billion headers would need 24,000,000,000 bytes, more than 32 bits
  // can express, so the size check must not overflow.
  std::vector<Case> cases = {
      {"short header", {1, 0, 0, 0, 7}, 12013},
      {"count 3, 20 bytes follow",
       [] {
         TBlockBuilder b;
         b.Header(3, 1);
         // 8 bytes of header and 20 zero bytes, where three routine headers would need 72.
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
  // The name array for "abc" takes 8 + 4 + 6 = 18 bytes. Keeping 10 ends it inside the length of
  // the name.
  cases.push_back({"names cut short", std::vector<uint8_t>(cut.begin(), cut.begin() + 8 + 24 + 10), 12015});
  // Drops the last character of "text", so the array is 2 bytes shorter than its total of 20 says.
  cases.push_back({"texts cut short", std::vector<uint8_t>(cut.begin(), cut.end() - 2), 12016});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryTestCatalog catalog;
    TQLVMemoryStream ms;
    FillStream(ms, c.bytes);
    const std::string text = ExpectCode(c.code, [&] { catalog.Load(ms, false); });
    // rfind with position 0 tests for a prefix: the message must begin with this line, whatever
    // detail follows.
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
