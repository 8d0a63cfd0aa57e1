// Constraint checks of a record before it is stored, and the naming and
// linking of constraint definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVConstraintManager.h"
#include "support/CheckBounds.h"
#include "support/RecordingIndex.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv::tabletest {
namespace {

using test::RecordingIndexFactory;

// The column is given by name only. CreateTable or LinkObjectId must turn the name into an object
// ID before a record is checked. No constraint name is set, so a CHECK made here ends up with a
// generated one such as $C_Check$QTY.
TQLVConstraintDefCheck* AddCheck(TQLVConstraintDefs& defs, std::u16string_view column, int32_t lo, int32_t hi) {
  TQLVConstraintDefCheck* check = defs.AddCheck();
  check->SetNames(column);
  test::SetCheckRange(*check, lo, hi);
  return check;
}

// With the default empty name the constraint is named on creation, as
// UnnamedConstraintsGetGeneratedNames shows.
TQLVConstraintDefNotNull* AddNotNull(TQLVConstraintDefs& defs, std::u16string_view column,
                                     std::u16string_view name = {}) {
  TQLVConstraintDefNotNull* notNull = defs.AddNotNull();
  notNull->SetNames(column);
  notNull->SetName(name);
  return notNull;
}

// The key goes in unlinked: index and column are given by name, with 0 beside the column name.
// LinkObjectId later fills FIndexObjectID and ColumnObjectID from those names and refuses the key
// if either is not found.
TQLVConstraintDefUnique* AddKey(TQLVConstraintDefs& defs, bool primary, std::u16string_view name,
                                std::u16string_view index, std::u16string_view column) {
  TQLVConstraintDefUnique* key = primary ? static_cast<TQLVConstraintDefUnique*>(defs.AddPK()) : defs.AddUnique();
  key->SetName(name);
  key->FIndexName.assign(index);
  key->Columns.push_back({std::u16string(column), 0});
  return key;
}

class ConstraintCheck : public TableCoreTest {
 protected:
  // Asks as for a new record: no cursor, no old record, an empty record ID, and foreign keys
  // skipped by the last argument. Nothing is stored, so a test can call this repeatedly without
  // changing what the next call meets. A refusal comes out as an exception, which CodeOf turns
  // into its number, with 0 for a pass.
  void Check(const std::vector<uint8_t>& record) {
    table.CheckConstraints(nullptr, 1, record.data(), nullptr, true, {}, true);
  }
};

TEST_F(ConstraintCheck, CheckBoundsAreInclusiveAndNullPasses) {
  AddCheck(constraints, u"QTY", 1, 10);
  Create();
  struct Case {
    std::optional<int32_t> qty;
    int32_t code;
  };
  // 30029 means below the lower bound and 30030 above the upper one. With 1..10 both 1 and 10
  // pass, while 0 and 11 are the nearest refused values. A null QTY has no value to compare and
  // passes.
  const Case cases[] = {{1, 0}, {10, 0}, {5, 0}, {std::nullopt, 0}, {0, 30029}, {-7, 30029}, {11, 30030}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qty ? std::to_string(*c.qty) : "NULL");
    EXPECT_EQ(CodeOf([&] { Check(Record(1, c.qty)); }), c.code);
  }
  // The message must name the constraint by its generated name and quote the bound, not the
  // offending 11.
  const std::string text = ExpectCode(30030, [&] { Check(Record(1, 11)); });
  EXPECT_NE(text.find("Constraint '$C_Check$QTY' violated. Value in field 'QTY' cannot be greater then '10'"),
            std::string::npos)
      << text;
}

TEST_F(ConstraintCheck, BoundsOfOtherTypesMeetTheFieldInTheirCommonType) {
  // PRICE Double and CODE String: same-typed bounds read in place, others
  // converted, texts in the locale's order.
  AddTableFields(fields);
  AddField(fields, u"PRICE", aftDouble);
  AddField(fields, u"CODE", aftString, 10);
  TQLVConstraintDefCheck* price = constraints.AddCheck();
  price->SetNames(u"PRICE");
  test::SetCheckMin(*price, [](TQLVVariant& v) { v.SetAsDouble(0.5); });
  test::SetCheckMax(*price, [](TQLVVariant& v) { v.SetAsInteger(2); });  // an integer bound on a double field
  TQLVConstraintDefCheck* code = constraints.AddCheck();
  code->SetNames(u"CODE");
  test::SetCheckMin(*code, [](TQLVVariant& v) { v.SetAsString("b"); });
  test::SetCheckMax(*code, [](TQLVVariant& v) { v.SetAsString("d"); });
  TQLVConstraintDefCheck* qty = constraints.AddCheck();
  qty->SetNames(u"QTY");
  // The text "3" has to be compared as a number with the 32-bit QTY: 3 passes and 2 gives 30029.
  test::SetCheckMin(*qty, [](TQLVVariant& v) { v.SetAsString("3"); });  // text bound on an integer field
  Create();
  struct Case {
    double price;
    const char* code;
    int32_t qty;
    int32_t error;
  };
  // In each refused row a single field is out of range, so the code can be traced to it. 2.01
  // against the integer bound 2 must give 30030; cutting the field down to the bound's type would
  // make it 2 and let it pass. For the texts, "cz" still sorts before "d", but "da" sorts after
  // it.
  const Case cases[] = {
      {0.5, "b", 3, 0},      {2.0, "d", 3, 0},     {1.25, "cz", 5, 0},    {0.49, "c", 3, 30029},
      {2.01, "c", 3, 30030}, {1.0, "a", 3, 30029}, {1.0, "da", 3, 30030}, {1.0, "c", 2, 30029},
  };
  const TQLVFieldDefs& defs = *table.FieldDefs();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.price) + " " + c.code + " " + std::to_string(c.qty));
    // Record fills the three standard fields. PRICE and CODE were added after ID, NAME and QTY, so
    // they are fields 3 and 4 and are written by number.
    auto record = Record(1, c.qty);
    SetRecordFieldData(3, defs, &c.price, record.data());
    SetRecordFieldData(4, defs, c.code, record.data());
    EXPECT_EQ(CodeOf([&] { Check(record); }), c.error);
  }
}

TEST_F(ConstraintCheck, NullPrimaryKeyIsRefusedBeforeTheIndexIsAsked) {
  log.CanInsert = false;  // every key would be a duplicate
  table.SetIndexFactory(RecordingIndexFactory(log));
  AddIndex(indexes, u"PK_T", {u"ID"}, true);
  AddKey(constraints, true, u"PK_T", u"PK_T", u"ID");
  Create();
  // A stored record is needed first. While the table is empty the index is not asked at all, so
  // the empty log further down would say nothing about the null test.
  table.Insert(Record(1).data());  // an empty table never asks the index
  EXPECT_TRUE(log.Only("caninsert").empty());

  // The index would have refused this key too, but with 30319. Code 30330 together with a log that
  // is still empty shows that the null was found first.
  const std::string text = ExpectCode(30330, [&] { Check(Record(std::nullopt, 3)); });
  EXPECT_NE(text.find("Constraint 'PK_T' violated. Value in field 'ID' cannot be null"), std::string::npos) << text;
  EXPECT_TRUE(log.Only("caninsert").empty());
  // With a key that is not null the same setup does reach the index, exactly once, and its fixed
  // "no" becomes the duplicate error.
  ExpectCode(30319, [&] { Check(Record(2)); });
  EXPECT_EQ(log.Only("caninsert").size(), 1u);
}

TEST_F(ConstraintCheck, EmptyTablePassesEveryUniquenessTest) {
  // The index would call every key a duplicate, so the two checks below can pass only if the empty
  // table keeps them from asking it.
  log.CanInsert = false;
  table.SetIndexFactory(RecordingIndexFactory(log));
  AddIndex(indexes, u"PK_T", {u"ID"}, true);
  AddIndex(indexes, u"U_NAME", {u"NAME"}, false, true);
  AddKey(constraints, true, u"PK_T", u"PK_T", u"ID");
  AddKey(constraints, false, u"U_NAME", u"U_NAME", u"NAME");
  Create();
  auto record = Record(1, 2, "a");
  table.CheckConstraints(nullptr, 1, record.data(), nullptr, true, {}, true);
  // The update form: an old record, the insert flag off and a record ID. It must take the same
  // shortcut as the insert form above.
  table.CheckConstraints(nullptr, 1, record.data(), record.data(), false, {1, 0}, true);
  EXPECT_TRUE(log.Calls().empty());
}

TEST_F(ConstraintCheck, KeysFindDuplicatesAndAnUpdateKeepingItsKeyPasses) {
  // Unlike the recording index with its preset answer, this one has to judge by the keys of the
  // records inserted below.
  table.SetIndexFactory(test::KeyScanIndexFactory());
  AddIndex(indexes, u"PK_T", {u"ID"}, true);
  AddIndex(indexes, u"U_NAME", {u"NAME"}, false, true);
  AddKey(constraints, true, u"PK_T", u"PK_T", u"ID");
  AddKey(constraints, false, u"U_NAME", u"U_NAME", u"NAME");
  Create();
  auto first = Record(1, 0, "a");
  auto second = Record(2, 0, "b");
  table.Insert(first.data());
  table.Insert(second.data());

  // Each probe clashes in one key only: ID 2 with the free name "c" hits the primary key, ID 3
  // with the taken name "b" hits the unique key. The two kinds report different codes and texts.
  const std::string pk = ExpectCode(30319, [&] { Check(Record(2, 0, "c")); });
  EXPECT_NE(pk.find("Primary Key constraint 'PK_T' violated. Duplicate found."), std::string::npos) << pk;
  const std::string unique = ExpectCode(30320, [&] { Check(Record(3, 0, "b")); });
  EXPECT_NE(unique.find("Constraint unique 'U_NAME' violated. Duplicate found."), std::string::npos) << unique;
  Check(Record(3, 0, "c"));

  // Record 1 keeps ID 1 and NAME "a" (both held by the indexes already) and
  // changes QTY: its own entries are no duplicates.
  TTestCursor cursor(&session1);
  auto edited = Record(1, 9, "a");
  // The current buffer holds the new contents and the edit buffer the old ones. The record ID says
  // whose index entries are the record's own; without it, ID 1 and NAME "a" would look like
  // duplicates.
  cursor.SetCurrentRecordBuffer(edited.data());
  cursor.SetEditRecordBuffer(first.data());
  cursor.SetCurrentRecordID({1, 0});
  EXPECT_TRUE(table.UpdateRecord(&cursor));
  // Taking record 2's key is one.
  auto clash = Record(2, 9, "a");
  // After the successful update the stored contents are those of `edited`, so that is now the old
  // record. NAME "a" still belongs to this record, which leaves ID 2 as the one clash and 30319 as
  // the code.
  cursor.SetCurrentRecordBuffer(clash.data());
  cursor.SetEditRecordBuffer(edited.data());
  ExpectCode(30319, [&] { table.UpdateRecord(&cursor); });
}

TEST_F(ConstraintCheck, ChecksRunInDefinitionOrder) {
  // One record violates both: the first definition decides the code.
  struct Case {
    bool notNullFirst;
    int32_t code;
  };
  for (const Case& c : {Case{true, 30026}, Case{false, 30029}}) {
    // Each pass has its own database, so both can create a table named T.
    TTestDatabaseData database;
    TTestTableData& t = database.NewTable(u"T");
    TQLVFieldDefs defs;
    AddTableFields(defs);
    TQLVConstraintDefs cons;
    if (c.notNullFirst) AddNotNull(cons, u"NAME");
    AddCheck(cons, u"QTY", 1, 10);
    if (!c.notNullFirst) AddNotNull(cons, u"NAME");
    t.CreateTable(nullptr, &defs, nullptr, &cons);
    // Filling with 0xFF sets every null bit, so NAME is null and breaks the NOT NULL. Writing QTY
    // as 0 makes that field non-null and puts it below the lower bound 1, so both constraints fail
    // on the same record.
    std::vector<uint8_t> record(static_cast<size_t>(t.GetRecordBufferSize()), 0xFF);
    const int32_t qty = 0;
    SetRecordFieldData(kQty, *t.FieldDefs(), &qty, record.data());
    EXPECT_EQ(CodeOf([&] { t.CheckConstraints(nullptr, 1, record.data(), nullptr, true, {}, true); }), c.code);
  }
}

TEST_F(ConstraintCheck, ChecksFollowDefinitionsChangedBetweenRecords) {
  // The check remembers where it found each column; every change the
  // definitions allow between two records must be seen by the next one.
  TQLVConstraintDefNotNull* notNull = AddNotNull(constraints, u"NAME");
  TQLVConstraintDefCheck* check = AddCheck(constraints, u"QTY", 1, 10);
  Create();
  TQLVConstraintDefs& defs = table.ConstraintManager()->ConstraintDefs();
  TQLVFieldDefs& fieldDefs = table.FieldManager()->FieldDefs();
  // The table works with its own definitions, not the ones handed to Create. The pointers are
  // fetched again here, because edits to the originals would not reach the check.
  notNull = static_cast<TQLVConstraintDefNotNull*>(defs.GetDef(0));
  check = static_cast<TQLVConstraintDefCheck*>(defs.GetDef(1));
  // A record in the field numbering of the moment: all null but the given.
  const size_t size = static_cast<size_t>(table.GetRecordBufferSize());
  auto record = [&](std::optional<int32_t> id, const char* name, std::optional<int32_t> qty) {
    std::vector<uint8_t> buffer(size, 0);
    for (int32_t i = 0; i < fieldDefs.Count(); ++i) SetRecordNullBit(buffer.data(), i, true);
    const auto put = [&](std::u16string_view field, const void* value) {
      // A field that is no longer in the table gets a negative number and is left out. The last
      // step relies on this, as it still passes an ID after that column is gone.
      const int32_t no = fieldDefs.GetDefNumberByName(field);
      if (no >= 0 && value != nullptr) SetRecordFieldData(no, fieldDefs, value, buffer.data());
    };
    put(u"ID", id ? &*id : nullptr);
    put(u"NAME", name);
    put(u"QTY", qty ? &*qty : nullptr);
    return buffer;
  };
  struct Case {
    std::optional<int32_t> id;
    const char* name;
    std::optional<int32_t> qty;
    int32_t code;
  };
  const auto expect = [&](const char* step, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(step) + " qty " + (c.qty ? std::to_string(*c.qty) : "NULL"));
      EXPECT_EQ(CodeOf([&] { Check(record(c.id, c.name, c.qty)); }), c.code);
    }
  };
  expect("as created", {{1, "a", 5, 0}, {1, "a", 11, 30030}, {1, nullptr, 5, 30026}});
  test::SetCheckMax(*check, [](TQLVVariant& v) { v.SetAsInteger(4); });
  expect("bound lowered", {{1, "a", 4, 0}, {1, "a", 5, 30030}});
  test::SetCheckMax(*check, [](TQLVVariant& v) { v.SetAsDouble(4.5); });
  // A variant with a type but no value means "no lower bound", so -3 now passes. The upper bound
  // 4.5 is compared with an integer field: 4 passes and 5 is refused, with no rounding of the
  // bound to 5.
  check->SetMinValue(TQLVVariant(bftSignedInt32));
  expect("bounds of another type", {{1, "a", 4, 0}, {1, "a", -3, 0}, {1, "a", 5, 30030}});
  fieldDefs.Move(2, 0);  // QTY, ID, NAME: every field has another number
  expect("fields moved", {{1, "a", 4, 0}, {1, nullptr, 4, 30026}, {1, "a", 5, 30030}, {std::nullopt, "a", 4, 0}});
  // The constraint finds its column by object ID, not by the name it was defined with. A null NAME
  // is accepted from here on and a null ID refused.
  notNull->SetColumnObjectID(fieldDefs.GetDefByName(u"ID")->ObjectID());
  expect("NOT NULL moved to ID", {{1, nullptr, 4, 0}, {std::nullopt, "a", 4, 30026}});
  // A record that breaks both now reports 30030 instead of 30026. The second case brings QTY back
  // into range, to show that the NOT NULL still runs after the CHECK.
  defs.Move(1, 0);  // the CHECK now runs first
  expect("constraints reordered", {{std::nullopt, "a", 5, 30030}, {std::nullopt, "a", 4, 30026}});
  // The slot stays in the list but holds nothing, and the check must step over it to the NOT NULL
  // behind it. The list owned the CHECK, so `check` must not be used after this line.
  defs.SetDef(0, nullptr);
  expect("CHECK emptied", {{1, "a", 50, 0}, {std::nullopt, "a", 50, 30026}});
  // The NOT NULL still refers to the object ID of ID, which no field has now. A lost column is an
  // error of its own, 30024, and does not count as a pass.
  fieldDefs.Delete(fieldDefs.GetDefNumberByName(u"ID"));
  expect("column dropped", {{1, "a", 4, 30024}});
}

TEST_F(ConstraintCheck, ChecksFollowDefinitionsAddedReplacedAndRetyped) {
  // Changes the definitions allow in place, each seen by the next record:
  // nothing the check remembers from one record may decide the next.
  Create();
  TQLVBaseConstraintManager& manager = *table.ConstraintManager();
  TQLVConstraintDefs& defs = manager.ConstraintDefs();
  TQLVFieldDefs& fieldDefs = table.FieldManager()->FieldDefs();
  const auto code = [&](const std::vector<uint8_t>& record) { return CodeOf([&] { Check(record); }); };

  // The table was made without constraints: one added later still counts.
  Check(Record(std::nullopt));
  TQLVConstraintDefNotNull* notNull = AddNotNull(defs, u"ID", u"NN_ID");
  // A definition added after creation knows its column by name only. Linking sets the object ID by
  // which the check finds the field.
  manager.LinkObjectId(notNull);
  EXPECT_EQ(code(Record(std::nullopt)), 30026);
  EXPECT_EQ(code(Record(1)), 0);

  // A bound is a copy: the bytes a linked value was set from can change
  // behind the definition's back and decide nothing.
  TQLVConstraintDefCheck* check = AddCheck(defs, u"QTY", 1, 10);
  manager.LinkObjectId(check);
  int32_t high = 10;
  // The last argument false makes the variant refer to `high` instead of copying it. The setter
  // has to take its own copy: if the definition kept the link, the later change to 9 would turn
  // the passing 10 into 30030.
  test::SetCheckMax(*check, [&](TQLVVariant& v) { v.SetData(&high, sizeof high, bftSignedInt32, false); });
  EXPECT_EQ(code(Record(1, 10)), 0);
  high = 9;
  EXPECT_EQ(code(Record(1, 10)), 0);
  EXPECT_EQ(code(Record(1, 11)), 30030);

  // A definition of another kind in the slot of the NOT NULL.
  auto range = std::make_unique<TQLVConstraintDefCheck>();
  range->SetName(u"ID_RANGE");
  range->SetColumnObjectID(fieldDefs.GetDefByName(u"ID")->ObjectID());
  test::SetCheckMin(*range, [](TQLVVariant& v) { v.SetAsInteger(5); });
  // Slot 0 keeps its place but changes from NOT NULL to CHECK. A null ID, refused with 30026
  // before, now passes, and ID 4 falls below the new minimum 5.
  defs.SetDef(0, std::move(range));
  EXPECT_EQ(code(Record(std::nullopt, 3)), 0);
  EXPECT_EQ(code(Record(4, 3)), 30029);

  // QTY retyped in place to a 64-bit integer: read as 32 bits, 2^32 + 5
  // would pass as 5.
  fieldDefs.GetDef(kQty)->SetFieldDefDataType(aftLargeint, 0);
  // Widening QTY changes the record layout. The offsets must be recalculated before the buffer
  // size is read and before any field is written.
  fieldDefs.RecalcFieldOffsets();
  std::vector<uint8_t> wide(static_cast<size_t>(table.GetRecordBufferSize()), 0);
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) SetRecordNullBit(wide.data(), i, true);
  // ID 7 satisfies ID_RANGE with its minimum of 5, so QTY alone decides the results below.
  const int32_t id = 7;
  SetRecordFieldData(kID, fieldDefs, &id, wide.data());
  // The bounds 1 and 10 are still 32-bit values while the field is now 64 bits wide. 2^32 + 5 must
  // give 30030 and -2^32 must give 30029.
  for (const int64_t qty : {int64_t{5}, (int64_t{1} << 32) + 5, int64_t{-1} << 32}) {
    SCOPED_TRACE(qty);
    SetRecordFieldData(kQty, fieldDefs, &qty, wide.data());
    EXPECT_EQ(code(wide), qty == 5 ? 0 : (qty > 0 ? 30030 : 30029));
  }

  // Every definition dropped: nothing is refused any more.
  defs.Clear();
  EXPECT_EQ(code(Record(std::nullopt, 500)), 0);
}

// A record of a table in the field numbering of the moment, found by
// name: every field null but the given. Bytes past the record are 0xFF, so
// a number read wider than its field shows.
struct TProbe {
  std::optional<int32_t> id;
  const char* name;
  std::optional<int32_t> qty;
};

// Size, numbering and offsets are taken from `fieldDefs` at the time of the call, so a record has
// to be built anew after each edit of the fields.
std::vector<uint8_t> ProbeRecord(const TQLVFieldDefs& fieldDefs, const TProbe& probe) {
  std::vector<uint8_t> buffer(static_cast<size_t>(fieldDefs.GetMemoryRecordBufferSize()) + 8, 0xFF);
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) SetRecordNullBit(buffer.data(), i, true);
  // The pointer carries neither type nor size, so the field's definition decides how the value is
  // read. The int32 5 of a probe still fits after QTY is narrowed to 16 bits, because its low
  // bytes come first on a little-endian machine.
  const auto put = [&](std::u16string_view field, const void* value) {
    const int32_t no = fieldDefs.GetDefNumberByName(field);
    if (no >= 0 && value != nullptr) SetRecordFieldData(no, fieldDefs, value, buffer.data());
  };
  put(u"ID", probe.id ? &*probe.id : nullptr);
  put(u"NAME", probe.name);
  put(u"QTY", probe.qty ? &*probe.qty : nullptr);
  return buffer;
}

TEST(ConstraintCheckEdits, NoRecordIsCheckedAgainstDefinitionsAsTheyWereBefore) {
  // Each edit on a fresh T(ID, NAME, QTY) with NOT NULL(NAME) and
  // CHECK(QTY 1..10), checked once before it: the same record checked
  // after it gets what the edited definitions say, where anything kept
  // from the first check would answer otherwise.
  using TTable = TTestTableData;
  const auto cons = [](TTable& t) -> TQLVConstraintDefs& { return t.ConstraintManager()->ConstraintDefs(); };
  const auto fieldsOf = [](TTable& t) -> TQLVFieldDefs& { return t.FieldManager()->FieldDefs(); };
  // These positions hold for the table as created: NOT NULL in slot 0, CHECK in slot 1. An edit
  // that inserts, deletes or replaces definitions must allow for the shift when it uses them
  // afterwards.
  const auto notNullOf = [&](TTable& t) { return static_cast<TQLVConstraintDefNotNull*>(cons(t).GetDef(0)); };
  const auto checkOf = [&](TTable& t) { return static_cast<TQLVConstraintDefCheck*>(cons(t).GetDef(1)); };
  const auto idOf = [&](TTable& t, std::u16string_view field) { return fieldsOf(t).GetDefByName(field)->ObjectID(); };
  // CHECK(QTY 20..30), alone, as another set of definitions.
  const auto otherSet = [&](TTable& t, TQLVConstraintDefs& defs) {
    TQLVConstraintDefCheck* check = AddCheck(defs, u"QTY", 20, 30);
    check->SetName(u"QTY_20_30");
    // This set is built outside the table's manager and copied or streamed in without a linking
    // step, so the column's object ID has to be set by hand.
    check->SetColumnObjectID(idOf(t, u"QTY"));
  };
  const auto otherCheck = [&](TTable& t, TQLVConstraintDefCheck& check) {
    check.SetName(u"QTY_20_30");
    check.SetNames(u"QTY");
    check.SetColumnObjectID(idOf(t, u"QTY"));
    test::SetCheckRange(check, 20, 30);
  };
  struct Case {
    const char* what;
    std::function<void(TTable&)> edit;
    TProbe probe;
    // Codes for the same probe before and after the edit. Equal codes still test something,
    // because a stale answer would differ from both.
    int32_t before;
    int32_t after;
  };
  // The two edits that take QTY's object ID away, by renumbering the field and by dropping it,
  // leave the CHECK without its column. That gives 30028, where a NOT NULL in the same position
  // gives 30024.
  const Case cases[] = {
      // Bounds, through every setter.
      {"upper bound lowered",
       [&](TTable& t) { test::SetCheckMax(*checkOf(t), [](TQLVVariant& v) { v.SetAsInteger(7); }); },
       {1, "a", 8},
       0,
       30030},
      {"lower bound raised",
       [&](TTable& t) { test::SetCheckMin(*checkOf(t), [](TQLVVariant& v) { v.SetAsInteger(3); }); },
       {1, "a", 2},
       0,
       30029},
      {"lower bound dropped",
       [&](TTable& t) { checkOf(t)->SetMinValue(TQLVVariant(bftSignedInt32)); },
       {1, "a", 0},
       30029,
       0},
      {"upper bound of another type",
       [&](TTable& t) { test::SetCheckMax(*checkOf(t), [](TQLVVariant& v) { v.SetAsDouble(7.5); }); },
       {1, "a", 8},
       0,
       30030},
      {"upper bound of another width",
       [&](TTable& t) { test::SetCheckMax(*checkOf(t), [](TQLVVariant& v) { v.SetAsInt64(7); }); },
       {1, "a", 8},
       0,
       30030},
      {"CHECK copied over",
       [&](TTable& t) {
         TQLVConstraintDefCheck source;
         otherCheck(t, source);
         // The definition object stays in its slot and only its contents change to 20..30. The
         // place in the list therefore gives no hint of the edit, yet QTY 5 must go from a pass to
         // 30029.
         checkOf(t)->Assign(source);
       },
       {1, "a", 5},
       0,
       30029},
      {"CHECK read from a stream",
       [&](TTable& t) {
         TQLVConstraintDefCheck source;
         otherCheck(t, source);
         TQLVMemoryStream stream;
         source.SaveToStream(stream);
         // Saving leaves the stream at its end, so it has to be rewound before loading.
         stream.Seek(0, soBeginning);
         checkOf(t)->LoadFromStream(stream);
       },
       {1, "a", 5},
       0,
       30029},
      // Columns.
      {"CHECK moved to ID", [&](TTable& t) { checkOf(t)->SetColumnObjectID(idOf(t, u"ID")); }, {50, "a", 5}, 0, 30030},
      {"NOT NULL moved to QTY",
       [&](TTable& t) { notNullOf(t)->SetColumnObjectID(idOf(t, u"QTY")); },
       {1, nullptr, 5},
       30026,
       0},
      // The list of definitions.
      {"NOT NULL dropped", [&](TTable& t) { cons(t).Delete(0); }, {1, nullptr, 5}, 30026, 0},
      {"CHECK added",
       [&](TTable& t) { t.ConstraintManager()->LinkObjectId(AddCheck(cons(t), u"ID", 100, 200)); },
       {1, "a", 5},
       0,
       30029},
      {"CHECK inserted first",
       [&](TTable& t) {
         auto check = std::make_unique<TQLVConstraintDefCheck>();
         otherCheck(t, *check);
         // The probe breaks both the new CHECK, with 5 below 20, and the NOT NULL. The code
         // changes from 30026 to 30029 because the inserted definition now runs first.
         cons(t).Insert(0, std::move(check));
       },
       {1, nullptr, 5},
       30026,
       30029},
      {"definitions copied over",
       [&](TTable& t) {
         TQLVConstraintDefs other;
         otherSet(t, other);
         // Afterwards the list holds the 20..30 CHECK alone. The null NAME is no longer looked at
         // and QTY 5 is below the minimum.
         cons(t).Assign(other);
       },
       {1, nullptr, 5},
       30026,
       30029},
      {"definitions read from a stream",
       [&](TTable& t) {
         TQLVConstraintDefs other;
         otherSet(t, other);
         TQLVMemoryStream stream;
         other.SaveToStream(stream);
         stream.Seek(0, soBeginning);
         cons(t).LoadFromStream(stream);
       },
       {1, nullptr, 5},
       30026,
       30029},
      {"foreign keys taken out before the NOT NULL",
       [&](TTable& t) {
         // FK, CHECK: the CHECK moves to the first place.
         auto fk = std::make_unique<TQLVConstraintDefForeignKey>();
         fk->SetName(u"FK");
         cons(t).SetDef(0, std::move(fk));
         // Checks once with the foreign key in slot 0, so that whatever is remembered describes
         // this middle state. It must pass: the NOT NULL is gone, foreign keys are skipped and 5
         // lies in 1..10.
         t.CheckConstraints(nullptr, 1, ProbeRecord(fieldsOf(t), {1, nullptr, 5}).data(), nullptr, true, {}, true);
         cons(t).ExtractForeignKeys(nullptr);
         // Brings the list back to two definitions, as many as at the check above, so the count
         // alone cannot reveal the change. The list is now CHECK 1..10 and then CHECK 20..30; QTY
         // 5 passes the first and fails the second with 30029.
         cons(t).Add(std::make_unique<TQLVConstraintDefCheck>());
         otherCheck(t, *static_cast<TQLVConstraintDefCheck*>(cons(t).GetDef(1)));
       },
       {1, nullptr, 5},
       30026,
       30029},
      {"definitions cleared", [&](TTable& t) { cons(t).Clear(); }, {1, nullptr, 0}, 30026, 0},
      // The fields.
      {"field inserted first",
       [&](TTable& t) {
         auto field = std::make_unique<TQLVFieldDef>();
         field->SetName(u"FIRST");
         field->SetFieldDefDataType(aftInteger, 0);
         field->SetObjectID(900);
         // The fields become FIRST, ID, NAME, QTY. With the old numbers, the NOT NULL would read
         // field 1, now ID with value 1, and the CHECK would read field 2, now the null NAME. Both
         // would pass and give 0 instead of 30026.
         fieldsOf(t).Insert(0, std::move(field));
         fieldsOf(t).RecalcFieldOffsets();
       },
       {1, nullptr, 11},
       30026,
       30026},
      {"QTY given another object ID",
       [&](TTable& t) { fieldsOf(t).GetDefByName(u"QTY")->SetObjectID(901); },
       {1, "a", 5},
       0,
       30028},
      {"QTY dropped",
       [&](TTable& t) { fieldsOf(t).Delete(fieldsOf(t).GetDefNumberByName(u"QTY")); },
       {1, "a", 5},
       0,
       30028},
      {"QTY narrowed through its setter",
       [&](TTable& t) {
         // The value 5 now takes two bytes, with 0xFF bytes behind it. Still read as 32 bits it
         // would be 0xFFFF0005, or -65531, and be refused with 30029.
         fieldsOf(t).GetFieldDefByName(u"QTY")->SetFieldDefDataType(aftSmallint, 0);
         fieldsOf(t).RecalcFieldOffsets();
       },
       {1, "a", 5},
       0,
       0},
      {"QTY narrowed in its members",
       [&](TTable& t) {
         TQLVFieldDef* qty = fieldsOf(t).GetFieldDefByName(u"QTY");
         // Writes the members directly, so no setter runs that could announce the change. The next
         // check has to notice the new type and width from the field itself.
         qty->FAdvancedFieldType = aftSmallint;
         qty->FBaseFieldType = bftSignedInt16;
         qty->FMemoryDataSize = 2;
       },
       {1, "a", 5},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestDatabaseData database;
    TTable& t = database.NewTable(u"T");
    TQLVFieldDefs fieldDefs;
    AddTableFields(fieldDefs);
    TQLVConstraintDefs defs;
    AddNotNull(defs, u"NAME");
    AddCheck(defs, u"QTY", 1, 10);
    t.CreateTable(nullptr, &fieldDefs, nullptr, &defs);
    const auto code = [&] {
      // The record is built inside the lambda because the edit may have changed the field numbers
      // or the layout between the two calls.
      const std::vector<uint8_t> record = ProbeRecord(fieldsOf(t), c.probe);
      return CodeOf([&] { t.CheckConstraints(nullptr, 1, record.data(), nullptr, true, {}, true); });
    };
    EXPECT_EQ(code(), c.before);
    // An edit that throws is reported here, apart from a wrong answer of the check after it.
    EXPECT_NO_THROW(c.edit(t));
    EXPECT_EQ(code(), c.after);
  }
}

TEST(ConstraintCheckEdits, BoundsOfTheFieldsOwnTypeHoldAtTheirEdges) {
  // T(ID Integer, V <type>) with CHECK(V low..high), bounds of V's type:
  // sign, width and the values past Int32 must all be read as V holds them.
  struct Case {
    TQLVAdvancedFieldType type;
    // One type wide enough to hold every value in the table exactly where it matters, from the
    // Int64 edges to the fractions. `below` and `above` must themselves fit the field's type,
    // because `put` casts them to it.
    long double below, low, high, above;
  };
  // The unsigned upper bounds lie beyond the signed range of the same width. Read as signed 16
  // bits, 60000 would be -5536 and fail the lower bound 10 instead of passing.
  const Case cases[] = {
      {aftShortint, -101, -100, 100, 101},
      {aftSmallint, -30001, -30000, 30000, 30001},
      {aftInteger, -2000000001, -2000000000, 2000000000, 2000000001},
      {aftLargeint, -(1LL << 40) - 1, -(1LL << 40), 1LL << 40, (1LL << 40) + 1},
      {aftByte, 9, 10, 200, 201},
      {aftWord, 9, 10, 60000, 60001},
      {aftCardinal, 9, 10, 4000000000.0L, 4000000001.0L},
      {aftSingle, -0.75L, -0.5L, 1.5L, 1.75L},
      {aftDouble, -0.5000001L, -0.5L, 1.5L, 1.5000001L},
  };
  const auto put = [](TQLVVariant& v, TQLVAdvancedFieldType type, long double x) {
    switch (type) {
      case aftShortint: return v.SetAsShortint(static_cast<int8_t>(x));
      case aftSmallint: return v.SetAsSmallint(static_cast<int16_t>(x));
      case aftInteger: return v.SetAsInteger(static_cast<int32_t>(x));
      case aftLargeint: return v.SetAsInt64(static_cast<int64_t>(x));
      case aftByte: return v.SetAsByte(static_cast<uint8_t>(x));
      case aftWord: return v.SetAsWord(static_cast<uint16_t>(x));
      case aftCardinal: return v.SetAsCardinal(static_cast<uint32_t>(x));
      case aftSingle: return v.SetAsSingle(static_cast<float>(x));
      default: return v.SetAsDouble(static_cast<double>(x));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TTestDatabaseData database;
    TTestTableData& t = database.NewTable(u"T");
    TQLVFieldDefs fieldDefs;
    AddField(fieldDefs, u"ID", aftInteger);
    AddField(fieldDefs, u"V", c.type);
    TQLVConstraintDefs defs;
    TQLVConstraintDefCheck* check = defs.AddCheck();
    check->SetNames(u"V");
    test::SetCheckMin(*check, [&](TQLVVariant& v) { put(v, c.type, c.low); });
    test::SetCheckMax(*check, [&](TQLVVariant& v) { put(v, c.type, c.high); });
    t.CreateTable(nullptr, &fieldDefs, nullptr, &defs);
    const TQLVFieldDefs& laid = *t.FieldDefs();
    const auto code = [&](std::optional<long double> x) {
      std::vector<uint8_t> record(static_cast<size_t>(t.GetRecordBufferSize()), 0xFF);
      SetRecordNullBit(record.data(), 1, true);
      if (x) {
        TQLVVariant value;
        put(value, c.type, *x);
        // Writes the value into V, which is field 1. V was marked null just before, so its null
        // bit is cleared in a separate step; otherwise the value would count as null and pass.
        StoreFieldValueBytes(value, static_cast<const TQLVFieldDef&>(*laid.GetDef(1)), record.data());
        SetRecordNullBit(record.data(), 1, false);
      }
      return CodeOf([&] { t.CheckConstraints(nullptr, 1, record.data(), nullptr, true, {}, true); });
    };
    EXPECT_EQ(code(c.below), 30029);
    EXPECT_EQ(code(c.low), 0);
    EXPECT_EQ(code(c.high), 0);
    EXPECT_EQ(code(c.above), 30030);
    EXPECT_EQ(code(std::nullopt), 0);
  }
}

TEST_F(ConstraintCheck, ThreadsCheckingTogetherAfterAChangeAllSeeIt) {
  // The first checks after a change find the old plan together and make
  // the new one while others may still run the old: every answer must be
  // the one the definitions give (and nothing freed while in use).
  AddNotNull(constraints, u"NAME");
  AddCheck(constraints, u"QTY", 1, 10);
  Create();
  auto* check = static_cast<TQLVConstraintDefCheck*>(table.ConstraintManager()->ConstraintDefs().GetDef(1));
  std::vector<std::vector<uint8_t>> records;
  // Built before any thread starts and only read afterwards, so the threads can share them. The
  // index of a record equals its QTY.
  for (int32_t qty = 0; qty <= 12; ++qty) records.push_back(Record(1, qty, "a"));
  for (int32_t high = 10; high >= 2; high -= 2) {
    SCOPED_TRACE(high);
    // The bound changes while no thread is running, since all threads of the previous pass have
    // been joined. The test covers many checks meeting a finished change together, not an edit
    // made during a check.
    test::SetCheckMax(*check, [&](TQLVVariant& v) { v.SetAsInteger(high); });
    // Threads only count mismatches, and the main thread reports them once after joining.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; ++n) {
      threads.emplace_back([&, n] {
        for (int i = 0; i < 400; ++i) {
          // The offset `n` starts the threads on different records, so passes and both kinds of
          // refusal overlap. With a high of 4, QTY 0 expects 30029, 4 expects 0 and 5 expects
          // 30030.
          const int32_t qty = (i + n) % 13;
          const int32_t expected = qty < 1 ? 30029 : (qty > high ? 30030 : 0);
          if (CodeOf([&] { Check(records[static_cast<size_t>(qty)]); }) != expected) ++wrong;
        }
      });
    }
    // The lambdas hold references to `wrong`, `high` and `records`, so every thread must end
    // before this pass does.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

TEST_F(ConstraintCheck, ForeignKeysAreSkippedOnRequestAndNeverPassedUnchecked) {
  TQLVConstraintDefForeignKey* fk = constraints.AddFK();
  fk->SetName(u"FK_T");
  fk->FReferencedTableName = u"OTHER";
  fk->Columns.push_back({u"QTY", 0});
  // Placed after the foreign key, so a refusal by the NOT NULL shows that skipping the key goes on
  // to the next definition and does not end the check.
  AddNotNull(constraints, u"ID");
  Create();
  // With SkipFKCheck the other kinds still run.
  ExpectCode(30026, [&] { Check(Record(std::nullopt, 1)); });
  Check(Record(1, 1));
  auto record = Record(1, 1);
  // A key asked without the cursor that would reach its parent is refused.
  ExpectCode(50321, [&] { table.CheckConstraints(nullptr, 1, record.data(), nullptr, true, {}, false); });
}

TEST_F(ConstraintCheck, TableWithoutConstraintsIsNeverTested) {
  log.CanInsert = false;
  table.SetIndexFactory(RecordingIndexFactory(log));
  AddIndex(indexes, u"PK_T", {u"ID"}, true);
  Create();
  // With a record stored, the empty-table shortcut no longer applies. The index stays unasked
  // because a primary index alone, without a key constraint, gives the check nothing to test.
  table.Insert(Record(1).data());
  EXPECT_TRUE(table.ConstraintManager()->Empty());
  Check(Record(1));
  EXPECT_TRUE(log.Calls().empty());
}

TEST_F(ConstraintCheck, UnnamedConstraintsGetGeneratedNames) {
  AddNotNull(constraints, u"QTY");
  AddNotNull(constraints, u"QTY");
  AddCheck(constraints, u"QTY", 1, 2);
  TQLVConstraintDefForeignKey* fk = constraints.AddFK();
  fk->Columns.push_back({u"ID", 0});
  Create();
  const TQLVConstraintDefs& defs = table.ConstraintManager()->ConstraintDefs();
  EXPECT_EQ(defs.GetDef(0)->Name(), u"$C_NotNull$QTY");
  const std::u16string second = defs.GetDef(1)->Name();
  const std::u16string base = u"$C_NotNull$QTY";
  // Guards the suffix: without any digits after the base, std::stoi below would throw instead of
  // reporting a failed expectation.
  ASSERT_GT(second.size(), base.size());
  EXPECT_EQ(second.substr(0, base.size()), base);
  const std::u16string suffix = second.substr(base.size());
  EXPECT_TRUE(std::all_of(suffix.begin(), suffix.end(), [](char16_t ch) { return ch >= u'0' && ch <= u'9'; }));
  // The second NOT NULL on the same column cannot reuse the plain name, so it gets the same base
  // plus a number of at most 65534.
  EXPECT_LE(std::stoi(std::string(suffix.begin(), suffix.end())), 65534);
  EXPECT_EQ(defs.GetDef(2)->Name(), u"$C_Check$QTY");
  EXPECT_EQ(defs.GetDef(3)->Name().substr(0, 12), u"FOREIGN_KEY_");
}

TEST_F(ConstraintCheck, UnnamedKeyConstraintIsRefused) {
  for (bool primary : {true, false}) {
    TTestDatabaseData database;
    TTestTableData& t = database.NewTable(u"T");
    TQLVFieldDefs defs;
    AddTableFields(defs);
    TQLVIndexDefs idx;
    // Index and column both exist and fit the kind of key, which leaves the empty name as the
    // reason for 30038. NOT NULL and CHECK get a generated name instead, as in the test above.
    AddIndex(idx, u"I", {u"ID"}, primary, !primary);
    TQLVConstraintDefs cons;
    AddKey(cons, primary, u"", u"I", u"ID");
    ExpectCode(30038, [&] { t.CreateTable(nullptr, &defs, &idx, &cons); });
  }
}

TEST_F(ConstraintCheck, LinkingNamesToObjectIDs) {
  Create();
  TQLVBaseConstraintManager& manager = *table.ConstraintManager();
  TQLVConstraintDefs& defs = manager.ConstraintDefs();
  struct Case {
    const char* what;
    std::function<TQLVConstraintDef*()> make;
    int32_t code;
  };
  // The table has no index yet, so a key fails on its index name even though its column ID exists.
  // A missing column gives 30027 for NOT NULL and CHECK but 11419 for a foreign key.
  const Case cases[] = {
      {"pk index", [&] { return AddKey(defs, true, u"K", u"NOPE", u"ID"); }, 30325},
      {"unique index", [&] { return AddKey(defs, false, u"K", u"NOPE", u"ID"); }, 30326},
      {"not null column", [&] { return AddNotNull(defs, u"NOPE"); }, 30027},
      {"check column", [&] { return AddCheck(defs, u"NOPE", 1, 2); }, 30027},
      {"fk column",
       [&] {
         TQLVConstraintDefForeignKey* fk = defs.AddFK();
         fk->Columns.push_back({u"NOPE", 0});
         return fk;
       },
       11419},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVConstraintDef* def = c.make();
    EXPECT_EQ(CodeOf([&] { manager.LinkObjectId(def); }), c.code);
    // A failed link leaves the definition in the list, so the one just added is removed from the
    // end before the next case.
    defs.Delete(defs.Count() - 1);
  }
  // Columns of a key whose index exists but whose field does not.
  TQLVIndexDefs idx;
  AddIndex(idx, u"PK_T", {u"ID"}, true);
  table.CreateIndexManager(&idx);
  EXPECT_EQ(CodeOf([&] { manager.LinkObjectId(AddKey(defs, true, u"K", u"PK_T", u"NOPE")); }), 30331);
  EXPECT_EQ(CodeOf([&] { manager.LinkObjectId(AddKey(defs, false, u"K2", u"PK_T", u"NOPE")); }), 30332);
  // The lower-case names must still find PK_T and ID, so linking ignores case.
  TQLVConstraintDefUnique* good = AddKey(defs, true, u"K3", u"pk_t", u"id");
  manager.LinkObjectId(good);
  EXPECT_EQ(good->FIndexObjectID, table.IndexDefs()->GetDef(0)->ObjectID());
  EXPECT_EQ(good->Columns[0].ColumnObjectID, table.FieldDefs()->GetDef(kID)->ObjectID());
}

TEST_F(ConstraintCheck, KeyConstraintsFollowTheirIndexes) {
  table.SetIndexFactory(RecordingIndexFactory(log));
  Create();
  TQLVBaseConstraintManager& manager = *table.ConstraintManager();
  EXPECT_TRUE(manager.Empty());
  TQLVIndexDefs idx;
  TQLVIndexDef* plain = AddIndex(idx, u"BY_QTY", {u"QTY"});
  TQLVIndexDef* unique = AddIndex(idx, u"U_NAME", {u"NAME"}, false, true);
  // The index manager has to exist first: a key made from an index is linked by looking that index
  // up in the table.
  table.CreateIndexManager(&idx);
  // BY_QTY is neither primary nor unique, so it leads to no constraint.
  manager.AddConstraintFromIndex(plain);
  EXPECT_TRUE(manager.Empty());
  manager.AddConstraintFromIndex(unique);
  ASSERT_EQ(manager.ConstraintDefs().Count(), 1);
  const auto* key = static_cast<const TQLVConstraintDefUnique*>(manager.ConstraintDefs().GetDef(0));
  EXPECT_EQ(key->ConstraintType(), ctUnique);
  EXPECT_EQ(key->Name(), u"U_NAME");
  EXPECT_EQ(key->FIndexObjectID, unique->ObjectID());
  EXPECT_EQ(key->Columns[0].ColumnObjectID, table.FieldDefs()->GetDef(kName)->ObjectID());
  EXPECT_FALSE(manager.Empty());

  // A key whose index the table does not know leaves nothing half made.
  TQLVIndexDef stray;
  stray.SetName(u"STRAY");
  stray.FUnique = 1;
  stray.SetColumnCount(1);
  stray.GetIndexColumn(0).SetFieldName(u"NOPE");
  // STRAY is unique, so a key is attempted, but linking finds no such index in the table. The
  // count below must still be 1: the half-made key has to be taken out again before the error
  // leaves.
  EXPECT_EQ(CodeOf([&] { manager.AddConstraintFromIndex(&stray); }), 30326);
  EXPECT_EQ(manager.ConstraintDefs().Count(), 1);

  manager.DeleteConstraintForIndexID(unique->ObjectID());
  EXPECT_EQ(manager.ConstraintDefs().Count(), 0);
  EXPECT_TRUE(manager.Empty());
}

TEST_F(ConstraintCheck, ForeignKeyActionsAreNamedAfterTheirKey) {
  Create();
  TQLVBaseConstraintManager& manager = *table.ConstraintManager();
  // The key stands alone and is not part of this manager. It plays the child table's foreign key,
  // for which this table, as the parent, gets an action entry.
  TQLVConstraintDefForeignKey fk;
  fk.SetName(u"FK_CHILD");
  fk.SetObjectID(77);
  fk.FDeleteAction = cfkaCascade;
  fk.FUpdateAction = cfkaSetNull;
  fk.FMatchType = cfkmtFull;
  fk.Columns.push_back({u"PARENT_ID", 5});
  // The action points back at the child: its referenced table is CHILD with ID 42, and its
  // referenced key is FK_CHILD with ID 77. The rules, match type and columns are copied from the
  // key.
  TQLVConstraintDefForeignKeyAction* first = manager.AddForeignKeyAction(&fk, u"CHILD", 42);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name(), u"FK_CHILD_Action");
  EXPECT_EQ(first->FReferencedTableName, u"CHILD");
  EXPECT_EQ(first->FReferencedTableObjectID, 42);
  EXPECT_EQ(first->FReferencedFKName, u"FK_CHILD");
  EXPECT_EQ(first->FReferencedFKObjectID, 77);
  EXPECT_EQ(first->FDeleteAction, cfkaCascade);
  EXPECT_EQ(first->FUpdateAction, cfkaSetNull);
  EXPECT_EQ(first->FMatchType, cfkmtFull);
  EXPECT_EQ(first->Columns, fk.Columns);
  TQLVConstraintDefForeignKeyAction* second = manager.AddForeignKeyAction(&fk, u"CHILD", 42);
  // The first action already holds the name FK_CHILD_Action, so a second one for the same key must
  // get a suffix and an object ID of its own.
  EXPECT_EQ(second->Name().substr(0, 16), u"FK_CHILD_Action_");
  EXPECT_NE(first->ObjectID(), second->ObjectID());
  EXPECT_TRUE(manager.ConstraintDefs().FForeignKeysActionsExists);
}

TEST_F(ConstraintCheck, DefinitionsRoundTripThroughAStream) {
  AddNotNull(constraints, u"ID", u"NN_ID");
  AddCheck(constraints, u"QTY", 1, 10);
  Create();
  TQLVMemoryStream stream;
  table.ConstraintManager()->SaveToStream(stream);
  stream.Seek(0, soBeginning);
  TQLVBaseConstraintManager copy(&table);
  copy.LoadFromStream(stream);
  EXPECT_FALSE(copy.Empty());
  ASSERT_EQ(copy.ConstraintDefs().Count(), 2);
  EXPECT_EQ(copy.ConstraintDefs().GetDef(0)->Name(), u"NN_ID");
  // The CHECK had no name when it was defined. Finding the generated name in the copy shows that
  // it was stored in the definition at creation and travels with the stream.
  EXPECT_EQ(copy.ConstraintDefs().GetDef(1)->Name(), u"$C_Check$QTY");
}

}  // namespace
}  // namespace qlv::tabletest
