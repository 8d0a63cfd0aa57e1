// The table the row benchmarks of our engine fill: ROWS(ID integer primary
// key, TXT 40 characters, indexed), see TableWorkload.h for its rows; with
// `withValue` a third column VAL double.
#pragma once

#include <tuple>

#include "engine/tables/QLVLocalCursor.h"

namespace qlv::bench {

// Creates ROWS through `cursor`, which names the table and its session.
inline void CreateRowsTable(TQLVLocalCursor& cursor, bool withValue = false) {
  TQLVFieldDefs fields;
  TQLVFieldDef* id = fields.AddCreated();
  id->SetName(u"ID");
  id->SetFieldDefDataType(aftInteger, 0);
  TQLVFieldDef* txt = fields.AddCreated();
  txt->SetName(u"TXT");
  txt->SetFieldDefDataType(aftString, 40);
  if (withValue) {
    TQLVFieldDef* value = fields.AddCreated();
    value->SetName(u"VAL");
    value->SetFieldDefDataType(aftDouble, 0);
  }
  TQLVIndexDefs indexes;
  for (auto [name, column, primary] : {std::tuple{u"PK", u"ID", true}, std::tuple{u"IX_TXT", u"TXT", false}}) {
    TQLVIndexDef* index = indexes.AddCreated();
    index->SetName(name);
    index->SetColumnCount(1);
    index->GetIndexColumn(0).SetFieldName(column);
    index->FPrimary = primary ? 1 : 0;
    index->FUnique = primary ? 1 : 0;
  }
  TQLVConstraintDefs constraints;
  auto* pk = constraints.AddPK();
  pk->SetName(u"PK");
  pk->FIndexName = u"PK";
  pk->Columns.push_back({u"ID", 0});
  cursor.CreateTable(&fields, &indexes, &constraints);
}

}  // namespace qlv::bench
