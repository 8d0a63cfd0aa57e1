// Fixtures of the table component tests: table components on the test's
// database component, and readers of what a dataset shows straight from
// its cursor's record buffer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/DataSetTestSupport.h"
#include "engine/components/QLVTable.h"

namespace qlv::componenttest {

class TTableTest : public TDataSetTest {
 protected:
  void TearDown() override {
    for (TQLVTable* table : FTables) delete table;
    FTables.clear();
    TDataSetTest::TearDown();
  }

  // A table component `name` over `tableName` of "db".
  TQLVTable& MakeTable(const std::u16string& tableName = u"t", const std::string& name = "T1") {
    auto* table = new TQLVTable(FForm.get());
    table->SetName(name);
    table->SetDatabaseName("db");
    if (FDatabase != nullptr && FDatabase->InMemory()) table->SetInMemory(true);
    table->SetTableName(tableName);
    FTables.push_back(table);
    return *table;
  }

  // orders(id integer, pk on id) and lines(id integer, order_id integer,
  // by_order on order_id, foreign key to orders), both created through
  // the table component.
  void CreateOrdersAndLines() {
    TQLVTable& orders = MakeTable(u"orders", "Orders");
    orders.FieldDefs().Add("id", ftInteger, 0, true);
    orders.IndexDefs().Add({"pk", "id", "", "", ixPrimary});
    orders.CreateTable();
    TQLVTable& lines = MakeTable(u"lines", "Lines");
    lines.FieldDefs().Add("id", ftInteger);
    lines.FieldDefs().Add("order_id", ftInteger);
    lines.IndexDefs().Add({"by_order", "order_id", "", "", 0});
    lines.ForeignKeyDefs().Add(u"fk_order", u"order_id", u"orders", fkmtDefault, fkaDefault, fkaDefault);
    lines.CreateTable();
  }

  // Field `fieldNo` of the record shown, as an integer or a text.
  static int32_t ShownInt(TQLVDataSet& dataSet, int32_t fieldNo) {
    int32_t value = 0;
    dataSet.Handle()->GetFieldData(fieldNo, reinterpret_cast<uint8_t*>(&value), dataSet.GetActiveRecordBuffer());
    return value;
  }
  static std::string ShownText(TQLVDataSet& dataSet, int32_t fieldNo) {
    char text[64] = {};
    dataSet.Handle()->GetFieldData(fieldNo, reinterpret_cast<uint8_t*>(text), dataSet.GetActiveRecordBuffer());
    return text;
  }
  // Field 0 of every record from the first on.
  static std::vector<int32_t> ShownIDs(TQLVDataSet& dataSet) {
    std::vector<int32_t> ids;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(ShownInt(dataSet, 0));
    return ids;
  }
  // Writes `value` into field `fieldNo` of the key buffer being edited, and
  // tells the table a field changed, as a field's own write does.
  static void WriteKeyText(TQLVTable& table, TKeyIndex index, int32_t fieldNo, const std::string& value) {
    table.Handle()->SetFieldData(fieldNo, reinterpret_cast<const uint8_t*>(value.c_str()), table.KeyBuffer(index));
    table.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(table.Fields().at(static_cast<size_t>(fieldNo))));
  }

  // Owned by the form, freed before it.
  std::vector<TQLVTable*> FTables;
};

}  // namespace qlv::componenttest
