// A table's constraint block as its constraint manager reads it, then
// linked, named and checked against the records of a small table; and the
// 16 bytes of a table state. Whatever the block holds, every step either
// works or raises an engine error; a state decodes and encodes back to its
// bytes.
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVTableState.h"
#include "tests/support/CheckBounds.h"
#include "tests/support/TestTableData.h"

namespace qlv::fuzz {

namespace {

// T(ID Integer, NAME String(20), QTY Integer, PRICE Double) with a primary
// index on ID and two records in it.
struct TFuzzTable {
  // The fields are added in the order Record numbers them, and the table is created before the
  // inserts because Record asks it for the buffer size and field definitions.
  TFuzzTable() {
    TQLVFieldDefs fields;
    auto add = [&](std::u16string_view name, TQLVAdvancedFieldType type, int32_t size) {
      TQLVFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add(u"ID", aftInteger, 0);
    add(u"NAME", aftString, 20);
    add(u"QTY", aftInteger, 0);
    add(u"PRICE", aftDouble, 0);
    TQLVIndexDefs indexes;
    TQLVIndexDef* pk = indexes.AddCreated();
    pk->SetName(u"PK_T");
    pk->SetColumnCount(1);
    pk->GetIndexColumn(0).SetFieldName(u"ID");
    pk->FPrimary = 1;
    pk->FUnique = 1;
    table.SetIndexFactory(test::KeyScanIndexFactory());
    table.CreateTable(nullptr, &fields, &indexes, nullptr);
    for (int32_t id : {1, 2}) {
      // Record 1 gets QTY 10 and PRICE 1.5, record 2 gets QTY 20 and PRICE 3.0.
      std::vector<uint8_t> record = Record(id, id * 10, id * 1.5);
      table.Insert(record.data());
    }
  }
  // Fills a zeroed buffer field by field; 0 to 3 are the positions of ID, NAME, QTY and PRICE.
  // With nullName a null pointer takes the place of the text, which gives a not-null constraint on
  // NAME something to refuse.
  std::vector<uint8_t> Record(int32_t id, int32_t qty, double price, bool nullName = false) {
    const TQLVFieldDefs& defs = *table.FieldDefs();
    std::vector<uint8_t> r(static_cast<size_t>(table.GetRecordBufferSize()), 0);
    SetRecordFieldData(0, defs, &id, r.data());
    SetRecordFieldData(1, defs, nullName ? nullptr : "name", r.data());
    SetRecordFieldData(2, defs, &qty, r.data());
    SetRecordFieldData(3, defs, &price, r.data());
    return r;
  }

  // Must stay declared before table: members are initialized in declaration order, and table
  // refers to what db.NewTable returns.
  test::TTestDatabaseData db;
  test::TTestTableData& table = db.NewTable(u"T");
};

// Built on the first call and shared by all later inputs, so an input must not add or change
// records in it.
TFuzzTable& Table() {
  static TFuzzTable t;
  return t;
}

// Fewer bytes than one state are skipped. The comparison is byte for byte, so decoding may not
// drop or normalize a bit, even in a state no engine would write.
void FuzzState(std::span<const uint8_t> bytes) {
  if (bytes.size() < kTableStateSize) return;
  std::array<uint8_t, kTableStateSize> in{};
  std::memcpy(in.data(), bytes.data(), in.size());
  std::array<uint8_t, kTableStateSize> out{};
  EncodeTableState(DecodeTableState(in), out);
  Expect(in == out, "a table state encodes back to its bytes");
}

}  // namespace

std::vector<Bytes> Seeds() {
  TFuzzTable& t = Table();
  std::vector<Bytes> seeds;
  // Each seed gets its own scratch table and manager, so no definition carries over to the next
  // one. The definitions are saved just as build leaves them, without linking or automatic naming.
  auto seed = [&](auto&& build) {
    test::TTestDatabaseData db;
    test::TTestTableData& scratch = db.NewTable(u"S");
    TQLVBaseConstraintManager manager(&scratch);
    build(manager.ConstraintDefs());
    seeds.push_back(Saved([&](TStream& s) { manager.SaveToStream(s); }));
  };
  // The check has no name set, which leaves work for FillConstraintAutoNames. Of the QTY values
  // FuzzOne tries, 5 and 10 lie within 1 to 15, 0 below and 20 above.
  seed([](TQLVConstraintDefs& d) {
    TQLVConstraintDefNotNull* n = d.AddNotNull();
    n->SetName(u"NN_NAME");
    n->SetNames(u"NAME");
    TQLVConstraintDefCheck* c = d.AddCheck();
    c->SetNames(u"QTY");
    test::SetCheckRange(*c, 1, 15);
  });
  // The key names the index PK_T that the shared table really has. The lower bound is a string and
  // the upper a double, so the two ends of one check differ in type.
  seed([](TQLVConstraintDefs& d) {
    TQLVConstraintDefPrimary* pk = d.AddPK();
    pk->SetName(u"PK_T");
    pk->FIndexName = u"PK_T";
    pk->Columns.push_back({u"ID", 0});
    TQLVConstraintDefCheck* c = d.AddCheck();
    c->SetName(u"PRICE_RANGE");
    c->SetNames(u"PRICE");
    test::SetCheckMin(*c, [](TQLVVariant& v) { v.SetAsString("0.5"); });
    test::SetCheckMax(*c, [](TQLVVariant& v) { v.SetAsDouble(2.0); });
  });
  // The foreign key points back at T itself, while the action names OTHER, a table the fuzz
  // database does not hold.
  seed([](TQLVConstraintDefs& d) {
    TQLVConstraintDefForeignKey* fk = d.AddFK();
    fk->SetName(u"FK_T");
    fk->FReferencedTableName = u"T";
    fk->FReferencedFKName = u"FK_T_Action";
    fk->Columns.push_back({u"QTY", 0});
    TQLVConstraintDefForeignKeyAction* a = d.AddFKAction();
    a->FReferencedTableName = u"OTHER";
    a->Columns.push_back({u"ID", 0});
    d.AddNotNull()->SetNames(u"ID");
  });
  (void)t;
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  // The state comes from the tail of the same bytes whose start is the constraint block. The min
  // keeps last() within its precondition: 10 bytes of input give a span of 10, which FuzzState
  // then skips.
  FuzzState(data.last(std::min<size_t>(data.size(), kTableStateSize)));
  TFuzzTable& t = Table();
  TQLVMemoryStream in;
  Fill(in, data);
  TQLVBaseConstraintManager manager(&t.table);
  try {
    manager.LoadFromStream(in);
  } catch (const EQLVException&) { return; }
  Expect(in.Position() <= static_cast<int64_t>(data.size()), "a load reads no more than the stream holds");
  // A block can be well formed and still name things the table lacks, so linking and naming may
  // fail too, and that ends the run.
  try {
    manager.LinkObjectIds();
    manager.FillConstraintAutoNames();
  } catch (const EQLVException&) { return; }
  // IDs 1 and 2 are already in the table, 3 and 4 are not; the third record has no NAME.
  const std::vector<uint8_t> records[] = {t.Record(1, 5, 1.0), t.Record(3, 0, -1.0), t.Record(4, 20, 9.5, true),
                                          t.Record(2, 10, 3.0)};
  for (const std::vector<uint8_t>& r : records) {
    for (bool skipFK : {true, false}) {
      // The try sits inside both loops, so a refused record does not keep the remaining ones from
      // being checked: four records with two flag settings make eight calls.
      try {
        manager.CheckConstraints(nullptr, 1, r.data(), records[0].data(), skipFK, {1, 0}, skipFK);
      } catch (const EQLVException&) {}
    }
  }
}

}  // namespace qlv::fuzz
