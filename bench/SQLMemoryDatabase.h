// The MEMORY database of the SQL benchmarks: the database component "db"
// holding t (k INTEGER primary key, s VARCHAR(40), d FLOAT) with the rows of
// TableWorkload.h and RowAmount as d.
#pragma once

#include <cstdint>
#include <memory>

#include "bench/TableWorkload.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"

namespace qlv::bench {

// Gives amounts from 0.0 to 99.9 in steps of 0.1. Row 30, for example: 30 * 37 = 1110, modulo 1000
// is 110, so 11.0. The unsigned product may wrap without undefined behaviour.
inline double RowAmount(int32_t i) {
  return static_cast<double>((static_cast<uint32_t>(i) * 37u) % 1000u) / 10.0;
}

// form owns the database component, so database is valid only as long as form lives.
struct TSQLMemoryDatabase {
  std::unique_ptr<TComponent> form;
  TQLVDatabase* database = nullptr;

  explicit TSQLMemoryDatabase(int32_t rows) {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    form = std::make_unique<TComponent>();
    database = new TQLVDatabase(form.get());
    database->SetName("db");
    database->SetDatabaseName("MEMORY");
    database->SetInMemory(true);
    database->Open();
    // Finds the database by its component name "db", so that must be named and open first. This
    // table object is only used for filling and ends with the constructor.
    TQLVTable t;
    t.SetDatabaseName("db");
    t.SetInMemory(true);
    t.SetTableName(u"t");
    t.FieldDefs().Add("k", ftInteger);
    t.FieldDefs().Add("s", ftString, 40);
    t.FieldDefs().Add("d", ftFloat);
    t.IndexDefs().Add({"pk", "k", "", "", ixPrimary});
    t.CreateTable();
    t.Open();
    TQLVVariant v;
    char text[41];
    for (int32_t i = 0; i < rows; ++i) {
      t.Insert();
      // One variant serves all three columns, so it is cleared before it takes a value of another
      // type.
      v.Clear(bftUnknown);
      v.SetAsInteger(RowKey(i));
      t.SetFieldValue(v, 0, false);
      RowText(i, text);
      v.Clear(bftUnknown);
      v.SetAsString(text);
      t.SetFieldValue(v, 1, false);
      v.Clear(bftUnknown);
      v.SetAsDouble(RowAmount(i));
      t.SetFieldValue(v, 2, false);
      t.Post();
    }
    t.Close();
  }
};

}  // namespace qlv::bench
