/*
 * Drives the table operator and the datasets it produces over real table components, comparing
 * rows as text. The operator tests fill t through MakeT, set the select list, filter and order on
 * an operator, call Execute, and only then ask whether the result is live and read it. A live
 * result works on the table itself, while the other results are copies. Two tests skip the
 * operator and write to a temporary table dataset directly, reading stored rows back between
 * inserts. The last one binds an inner operator to the current row of an outer one and runs it
 * again for each outer row.
 */
#include "engine/sql/QLVTableAODataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "sql/TableOperatorFixture.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// Parses a condition into an expression tree. GetNextCommand runs first, so the parser is given a
// lexer that has already taken up the text. Callers pass the result on with release(), because
// SetFilter takes a raw pointer.
std::unique_ptr<TQLVExpression> Where(std::u16string_view text) {
  TQLVLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  auto e = std::make_unique<TQLVExpression>();
  e->ParseForBooleanExpression(lexer);
  return e;
}

// An empty list of names sends no items at all, which the tests use as the star: every column of
// the table comes back.
void Select(TQLVRelationalAO& ao, std::vector<std::u16string_view> names, bool distinct = false) {
  std::vector<TQLVSelectListItem> items;
  for (std::u16string_view n : names) {
    TQLVSelectListItem item;
    item.FieldName = n;
    items.push_back(item);
  }
  ao.SetResultFields(items, distinct);
}

class TableOperatorOverComponents : public test::TTableOperatorTest {};

TEST_F(TableOperatorOverComponents, WithoutRequestLiveACopyEvenOfStar) {
  MakeT(3);
  auto ao = Operator(false);
  Select(*ao, {});
  ao->Execute(true);
  EXPECT_FALSE(ao->Live());
  EXPECT_TRUE(ao->ResultDataset()->IsTemporaryTable());
  EXPECT_EQ(Rows(*ao->ResultDataset()), (std::vector<std::string>{"1|10|x", "2|20|x", "3|30|x"}));
}

TEST_F(TableOperatorOverComponents, ALiveFilteredProjectionEditsTheTable) {
  MakeT(4);
  auto ao = Operator(true);
  Select(*ao, {u"a", u"b"});
  // Hides the row with a = 1, so rows 2 to 4 remain, and the select list leaves out s.
  ao->SetFilter(Where(u"a > 1").release());
  ao->Execute(true);
  ASSERT_TRUE(ao->Live());
  EXPECT_EQ(ao->ResultDataset(), ao->SourceDataset());
  EXPECT_EQ(Rows(*ao->ResultDataset()), (std::vector<std::string>{"2|20", "3|30", "4|40"}));

  // An edit through the live result is an edit of t.
  TQLVVariant v;
  auto* live = static_cast<TQLVTableAODataset*>(ao->ResultDataset());
  live->Insert();
  v.SetAsInteger(9);
  live->SetFieldValue(v, 0);
  // The one variant serves both fields, so it is cleared of its first value and type before it
  // takes the second.
  v.Clear(bftUnknown);
  v.SetAsInteger(90);
  live->SetFieldValue(v, 1);
  live->Post();
  // The operator goes first, then a separate component counts t: the 4 rows made plus the one
  // inserted give 5. The count is unfiltered, so it includes the row with a = 1.
  ao.reset();
  auto t = Component(u"t");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 5);
}

TEST_F(TableOperatorOverComponents, AnIndexKeepsOrderByLiveAndNoIndexCopies) {
  // Here b falls as a rises: a = 1..4 gives b = 99, 98, 97, 96. Ascending b, which MakeT indexes,
  // therefore lists a as 4, 3, 2, 1, an order the table's own row order could not give by chance.
  MakeT(4, [](int32_t i) { return 100 - i; });
  TQLVSortSpecification byB;
  byB.ColumnName = u"b";
  auto live = Operator(true);
  Select(*live, {u"a"});
  live->SetOrderBy({byB}, u"");
  live->Execute(true);
  EXPECT_TRUE(live->Live());
  EXPECT_EQ(Rows(*live->ResultDataset()), (std::vector<std::string>{"4", "3", "2", "1"}));

  // No index covers a, so the operator falls back to a copy although a live result was requested.
  // Descending a = 4, 3, 2, 1 shows b as 96, 97, 98, 99.
  TQLVSortSpecification byA;
  byA.ColumnName = u"a";
  byA.Descending = true;
  auto copied = Operator(true);
  Select(*copied, {u"b"});
  copied->SetOrderBy({byA}, u"");
  copied->Execute(true);
  EXPECT_FALSE(copied->Live());
  EXPECT_EQ(Rows(*copied->ResultDataset()), (std::vector<std::string>{"96", "97", "98", "99"}));
}

TEST_F(TableOperatorOverComponents, DistinctTopAndOrderByOverARealTable) {
  // The third text repeats the first and must vanish under DISTINCT. The fourth differs from the
  // second only in the case of its first letter and must stay, so three rows are left in order of
  // first appearance.
  const char* texts[] = {"plumlessxyz", "buckerooxyz", "plumlessxyz", "Buckerooxyz"};
  MakeT(4, [](int32_t i) { return i % 2; }, [&](int32_t i) { return std::string(texts[i - 1]); });
  auto distinct = Operator(false);
  Select(*distinct, {u"s"}, true);
  distinct->Execute(true);
  EXPECT_EQ(Rows(*distinct->ResultDataset()),
            (std::vector<std::string>{"plumlessxyz", "buckerooxyz", "Buckerooxyz"}));

  TQLVSortSpecification byA;
  byA.ColumnName = u"a";
  byA.Descending = true;
  auto top = Operator(false);
  Select(*top, {u"a"});
  top->SetOrderBy({byA}, u"");
  // The limit applies after the sort: a descending is 4, 3, 2, 1, and the first two are kept.
  top->SetTopRowCount(-1, 2);
  top->Execute(true);
  EXPECT_EQ(Rows(*top->ResultDataset()), (std::vector<std::string>{"4", "3"}));
}

TEST_F(TableOperatorOverComponents, AMissingTableIsNamedWithItsCause) {
  // The error comes from constructing the operator; nothing is executed.
  const std::string text = ExpectCode(11505, [&] { Operator(false, u"nope"); });
  EXPECT_EQ(text, "Table 'nope' does not exist - Native error: 11505");
}

TEST_F(TableOperatorOverComponents, TheListOfTables) {
  MakeT(1);
  auto ao = Operator(false, u"TABLES");
  ASSERT_TRUE(ao->SystemTable());
  Select(*ao, {});
  ao->Execute(true);
  std::vector<std::u16string> names;
  for (const TQLVAOFieldDef& def : ao->ResultDataset()->VisibleFieldDefs()) names.push_back(def.Name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Table Name", u"Creation Date", u"Last Modification Date",
                                                u"Last Operation", u"Status", u"State", u"MetaData State",
                                                u"Comment"}));
  const std::vector<std::string> rows = Rows(*ao->ResultDataset());
  ASSERT_EQ(rows.size(), 1u);
  // Only the name is compared, since the dates that follow differ from run to run. The separator
  // is included so that a longer name starting with t would not match.
  EXPECT_EQ(rows[0].substr(0, 2), "t|");
}

// The root's cursor, handed to a view's user, outlives the tree, with a
// filter of its own that holds beside the user's.
TEST_F(TableOperatorOverComponents, TheRootCursorOutlivesTheTree) {
  MakeT(3);
  auto ao = Operator(true);
  Select(*ao, {u"a"});
  ao->SetFilter(Where(u"a > 1").release());
  ao->Execute(true);
  ASSERT_TRUE(ao->Live());
  // Takes ownership of the cursor. The result dataset therefore has to let go of it before the
  // operator is destroyed, or both would free it.
  std::unique_ptr<TQLVCursor> cursor(ao->ResultDataset()->Cursor());
  ASSERT_NE(cursor, nullptr);
  ao->ResetRootAOCursorInResultDataset();
  ao.reset();
  // The operator's condition sits in the view filter, leaving the SQL filter empty for the
  // cursor's user. Rows 2 and 3 of the three pass it.
  ASSERT_NE(cursor->ViewFilterExpression(), nullptr);
  EXPECT_EQ(cursor->SQLFilterExpression(), nullptr);
  EXPECT_EQ(cursor->GetRecordCount(), 2);  // still filtered: a > 1
}

// A result table takes rows one after another while its writer looks
// back at rows stored (DISTINCT compares with them) and counts them; with
// a BLOB column or without, every row is read back in the order stored,
// each value cast to its column's type.
TEST_F(TableOperatorOverComponents, AResultTableReadsBackEveryRowStoredBetweenLooksAtIt) {
  for (const bool withMemo : {false, true}) {
    SCOPED_TRACE(withMemo ? "with a memo column" : "without a BLOB column");
    std::unique_ptr<TQLVAODataset> table = CreateTableAODataset();
    table->ClearDefinitions();
    table->AddFieldDef({u"n", aftInteger, 0});
    table->AddFieldDef({u"s", aftString, 10});
    if (withMemo) table->AddFieldDef({u"m", aftMemo, 0});
    table->SetTemporary(true);
    table->SetInMemory(false);
    table->CreateTable();
    table->Open();
    std::vector<TQLVRecordID> stored;
    TQLVVariant v;
    // Posts row n and keeps its record ID, so stored[n - 1] belongs to row n.
    const auto store = [&](int32_t n) {
      table->Insert();
      v.Clear(bftUnknown);
      // Even rows give their number as a text: the column makes it one.
      if (n % 2 == 0)
        v.SetAsString(std::to_string(n));
      else
        v.SetAsInteger(n);
      table->SetSpentFieldValue(v, 0);
      v.Clear(bftUnknown);
      // Row 3 leaves the variant cleared, which stores NULL in s.
      if (n != 3) v.SetAsString("row " + std::to_string(n));
      table->SetFieldValue(v, 1);
      if (withMemo) {
        v.Clear(bftUnknown);
        v.SetAsString("memo " + std::to_string(n));
        table->SetFieldValue(v, 2);
      }
      stored.push_back(table->Post());
    };
    for (int32_t n = 1; n <= 3; ++n) store(n);
    // Reading an earlier row by its ID comes between two inserts on purpose: the row stored next
    // must still be appended after the others.
    table->GetRecordFieldValue(stored[1], v, 1);
    EXPECT_EQ(v.AsString(), "row 2");
    store(4);
    EXPECT_EQ(table->RecordCount(), 4);
    store(5);
    table->GetRecordFieldValue(stored[2], v, 1);
    EXPECT_TRUE(v.IsNull());
    store(6);
    const std::string memo = withMemo ? "|memo " : "";
    // Row 3 is expected as "3|NULL", or "3|NULL|memo 3" with the memo column.
    std::vector<std::string> expected;
    for (int32_t n = 1; n <= 6; ++n)
      expected.push_back(std::to_string(n) + "|" + (n == 3 ? "NULL" : "row " + std::to_string(n)) +
                         (withMemo ? memo + std::to_string(n) : ""));
    EXPECT_EQ(Rows(*table), expected);
    table->First();
    table->GetFieldValue(v, 0, true);
    EXPECT_EQ(v.DataType(), AdvancedToBaseFieldType(aftInteger)) << "the column's type, not the text given";
    // Stored after a full read: the next read sees it too.
    store(7);
    EXPECT_EQ(Rows(*table).size(), 7u);
    table->Close();
  }
}

// Every kind of BLOB value a result row may carry comes back as stored:
// texts of both widths, bytes with zeros among them, a value longer than
// a 64 KiB piece; an empty text or NULL reads as NULL. Looked at once
// between the rows, as a DISTINCT writer would.
TEST_F(TableOperatorOverComponents, AResultTableKeepsEachBLOBValueOfItsRows) {
  std::unique_ptr<TQLVAODataset> table = CreateTableAODataset();
  table->ClearDefinitions();
  table->AddFieldDef({u"n", aftInteger, 0});
  table->AddFieldDef({u"m", aftMemo, 0});
  table->AddFieldDef({u"w", aftWideMemo, 0});
  table->AddFieldDef({u"b", aftBlob, 0});
  table->SetTemporary(true);
  table->SetInMemory(false);
  table->CreateTable();
  table->Open();
  // 70000 characters exceed 65536, so the value needs a second piece, as does the 70001-byte blob
  // in the same row.
  const std::string longText(70000, 'L');
  // The length is given explicitly because a string built from the literal alone would end at its
  // first zero byte.
  const std::string bytes("a\0b\0\0c", 6);
  struct TRow {
    const char* memo;  // nullptr: NULL
    const char16_t* wide;
    std::string blob;  // empty: NULL
  };
  // Row 1 has empty texts and row 2 null pointers; both must read back as NULL. The last row
  // points into longText, which has to outlive this list.
  const std::vector<TRow> rows = {
      {"a short note", u"wide \u00e9t\u00e9", bytes},
      {"", u"", ""},
      {nullptr, nullptr, ""},
      {longText.c_str(), u"w", std::string(70001, '\x01')},
  };
  TQLVVariant v;
  for (size_t r = 0; r < rows.size(); ++r) {
    table->Insert();
    v.Clear(bftUnknown);
    v.SetAsInteger(static_cast<int32_t>(r));
    table->SetSpentFieldValue(v, 0);
    v.Clear(bftUnknown);
    if (rows[r].memo != nullptr) v.SetAsString(rows[r].memo);
    table->SetFieldValue(v, 1);
    v.Clear(bftUnknown);
    if (rows[r].wide != nullptr) v.SetAsWideString(rows[r].wide);
    table->SetSpentFieldValue(v, 2);
    v.Clear(bftBlob);
    if (!rows[r].blob.empty()) v.SetData(rows[r].blob.data(), static_cast<int32_t>(rows[r].blob.size()), bftBlob, true);
    table->SetFieldValue(v, 3);
    const TQLVRecordID id = table->Post();
    if (r == 0) {
      table->GetRecordFieldValue(id, v, 1);
      EXPECT_EQ(v.AsString(), "a short note");
    }
  }
  size_t r = 0;
  for (table->First(); !table->Eof(); table->Next(), ++r) {
    // Stops before rows[r] is read out of range if too many rows come back; the check after the
    // loop catches too few.
    ASSERT_LT(r, rows.size());
    SCOPED_TRACE("row " + std::to_string(r));
    table->GetFieldValue(v, 1, true);
    const bool memoNull = rows[r].memo == nullptr || *rows[r].memo == 0;
    EXPECT_EQ(v.IsNull(), memoNull);
    if (!memoNull) {
      EXPECT_EQ(v.AsString(), rows[r].memo);
    }
    table->GetFieldValue(v, 2, true);
    const bool wideNull = rows[r].wide == nullptr || *rows[r].wide == 0;
    EXPECT_EQ(v.IsNull(), wideNull);
    if (!wideNull) {
      EXPECT_EQ(v.AsWideString(), rows[r].wide);
    }
    table->GetFieldValue(v, 3, true);
    EXPECT_EQ(v.IsNull(), rows[r].blob.empty());
    if (!rows[r].blob.empty()) {
      // Built from pointer and size, so zero bytes inside the value take part in the comparison.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.PData()), static_cast<size_t>(v.DataSize())), rows[r].blob);
    }
  }
  EXPECT_EQ(r, rows.size());
  table->Close();
}

// An outer table operator read row by row, as its parent reads it.
class TOuterTable : public TQLVAOTable {
 public:
  using TQLVAOTable::TQLVAOTable;
  using TQLVAOTable::InternalFirst;
  using TQLVAOTable::InternalGetEof;
  using TQLVAOTable::InternalNext;
};

// For each row of t, an inner operator over s filtered by s.k = t.k gives
// the rows of s with that k: the outer reference reads t's cursor.
TEST_F(TableOperatorOverComponents, CorrelatedInnerOperatorOverTables) {
  MakeT(3);
  auto s = Component(u"s");
  s->FieldDefs().Add("k", ftInteger);
  s->FieldDefs().Add("v", ftInteger);
  s->CreateTable();
  s->Open();
  TQLVVariant value;
  for (int32_t i = 0; i < 6; ++i) {
    s->Insert();
    value.Clear(bftUnknown);
    // k runs 1, 2, 3, 1, 2, 3 while v is 0 to 5, so each k owns two rows: k = 1 has v = 0 and 3.
    value.SetAsInteger(i % 3 + 1);
    s->SetFieldValue(value, 0, false);
    value.Clear(bftUnknown);
    value.SetAsInteger(i);
    s->SetFieldValue(value, 1, false);
    s->Post();
  }
  s->Close();

  TOuterTable outer(nullptr, nullptr, "MEMORY", "", u"t", u"", true, false, false);
  auto inner = Operator(false, u"s");
  Select(*inner, {u"v"});
  // t.a does not belong to s, so it is found as an external field and then bound to the outer
  // operator. That binding must be in place before the loop asks for values.
  inner->SetFilter(Where(u"s.k = t.a").release());
  inner->SetupSubQuery();
  ASSERT_TRUE(inner->FindExternalFieldNodes());
  outer.AssignExternalFieldNodes(inner.get());

  std::vector<std::vector<std::string>> seen;
  for (outer.InternalFirst(); !outer.InternalGetEof(); outer.InternalNext()) {
    // Fetches a from the outer's current row, so it has to precede Execute. With a = 2 the inner
    // result is v = 1 and 4.
    inner->SetExternalFieldValues();
    // False on the first pass, when nothing has been materialized yet, and true afterwards, so
    // that each outer row gets a fresh result instead of the previous one.
    inner->SetRestartMaterialization(!seen.empty());
    inner->Execute(true);
    seen.push_back(Rows(*inner->ResultDataset()));
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"0", "3"}, {"1", "4"}, {"2", "5"}}));

  auto lacking = Operator(false, u"s");
  lacking->SetFilter(Where(u"s.k = t.zz").release());
  // The unknown name still counts as external here, because s only knows that it is not its own.
  // The error appears when the node is bound to t, which has no zz.
  ASSERT_TRUE(lacking->FindExternalFieldNodes());
  EXPECT_EQ(ExpectCode(12432, [&] { outer.AssignExternalFieldNodes(lacking.get()); }),
            "Cannot find field zz in table t - Native error: 12432");
}

}  // namespace
}  // namespace qlv
