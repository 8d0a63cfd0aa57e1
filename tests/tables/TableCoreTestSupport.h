// A table T(ID Integer, NAME String(20), QTY Integer) over the test table,
// with record buffers built field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/schema/QLVRecordBuffer.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"
#include "support/RecordingIndex.h"
#include "support/SchemaTestSupport.h"
#include "support/TestTableData.h"

namespace qlv::tabletest {

using schematest::AddField;
using test::CodeOf;
using test::ExpectCode;
using test::TInertSession;
using test::TTestCursor;
using test::TTestDatabaseData;
using test::TTestTableData;

inline constexpr int32_t kID = 0;
inline constexpr int32_t kName = 1;
inline constexpr int32_t kQty = 2;

inline void AddTableFields(TQLVFieldDefs& fields) {
  AddField(fields, u"ID", aftInteger);
  AddField(fields, u"NAME", aftString, 20);
  AddField(fields, u"QTY", aftInteger);
}

inline TQLVIndexDef* AddIndex(TQLVIndexDefs& indexes, std::u16string_view name,
                              std::initializer_list<std::u16string_view> columns, bool primary = false,
                              bool unique = false) {
  TQLVIndexDef* index = indexes.AddCreated();
  index->SetName(name);
  index->SetColumnCount(static_cast<int32_t>(columns.size()));
  int32_t c = 0;
  for (std::u16string_view column : columns) index->GetIndexColumn(c++).SetFieldName(column);
  index->FPrimary = primary ? 1 : 0;
  index->FUnique = unique || primary ? 1 : 0;
  return index;
}

class TableCoreTest : public ::testing::Test {
 protected:
  // Makes T with the definitions the test added to fields / indexes /
  // constraints (the three fields when it added none).
  void Create() {
    if (fields.Count() == 0) AddTableFields(fields);
    table.CreateTable(nullptr, &fields, &indexes, &constraints);
  }

  // A record of T: every field null unless given.
  std::vector<uint8_t> Record(std::optional<int32_t> id, std::optional<int32_t> qty = std::nullopt,
                              const char* name = nullptr) const {
    const TQLVFieldDefs& defs = *table.FieldDefs();
    std::vector<uint8_t> buffer(static_cast<size_t>(table.GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < defs.Count(); ++i) SetRecordNullBit(buffer.data(), i, true);
    if (id) SetRecordFieldData(kID, defs, &*id, buffer.data());
    if (qty) SetRecordFieldData(kQty, defs, &*qty, buffer.data());
    if (name) SetRecordFieldData(kName, defs, name, buffer.data());
    return buffer;
  }

  // Outlives the table, whose open indexes write to it until they go.
  test::TRecordingIndexLog log;
  TTestDatabaseData db;
  TTestTableData& table = db.NewTable(u"T");
  TInertSession session1{1};
  TInertSession session2{2};
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
};

}  // namespace qlv::tabletest
