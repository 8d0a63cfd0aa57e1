// Memory tables in a memory database for tests: rows of T(ID, NAME, QTY[,
// DOC]) put straight into the record store, and BLOB values as the store
// holds them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVMemoryTableData.h"
#include "support/CatalogStandIn.h"
#include "tables/BLOBBlockTestSupport.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv::tabletest {

using test::TCatalogStandIn;

inline std::vector<uint8_t> StreamBytes(TQLVMemoryStream& stream) {
  const auto* data = reinterpret_cast<const uint8_t*>(stream.Buffer());
  return {data, data + stream.Size()};
}

inline void FillStream(TQLVMemoryStream& stream, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) WriteStreamBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), stream, 1);
  stream.SetPosition(0);
}

// Creates T(ID, NAME, QTY[, DOC blob]) in `db` under `name`.
inline TQLVMemoryTableData& MakeMemoryTable(TQLVMemoryDatabaseData& db, std::u16string_view name,
                                            bool withBLOB = false, int32_t allocBy = 8) {
  TQLVMemoryTableData* table = db.CreateMemoryTable(name, allocBy);
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
  AddTableFields(fields);
  if (withBLOB) AddField(fields, u"DOC", aftBlob)->FBLOBBlockSize = 4096;
  table->CreateTable(nullptr, &fields, &indexes, &constraints);
  return *table;
}

// Appends row (id, name, id * 10) straight into the store, as committed;
// `doc` gives the BLOB field a value.
inline void AddRow(TQLVMemoryTableData& table, int32_t id, const char* name, const std::string* doc = nullptr) {
  const TQLVFieldDefs& defs = *table.FieldDefs();
  std::vector<uint8_t> buffer(static_cast<size_t>(table.GetRecordBufferSize()), 0);
  for (int32_t i = 0; i < defs.Count(); ++i) SetRecordNullBit(buffer.data(), i, true);
  const int32_t qty = id * 10;
  SetRecordFieldData(kID, defs, &id, buffer.data());
  SetRecordFieldData(kName, defs, name, buffer.data());
  SetRecordFieldData(kQty, defs, &qty, buffer.data());
  if (doc != nullptr) {
    EncodeFixed<uint32_t>(buffer.data() + defs.GetDef(3)->FMemoryOffset, MakeBLOBBlock(1, 7, *doc));
    SetRecordNullBit(buffer.data(), 3, false);
  }
  TQLVRecordID id0;
  ASSERT_TRUE(table.MemoryRecordManager()->AddRecord(buffer.data(), id0, 1));
  table.MemoryRecordManager()->CommitChanges();
}

// The IDs of the live records in slot order.
inline std::vector<int32_t> RowIDs(TQLVMemoryTableData& table) {
  std::vector<int32_t> ids;
  TQLVMemoryRecordManager* store = table.MemoryRecordManager();
  if (store == nullptr || store->GetRecordCount() == 0) return ids;
  const int32_t offset = table.FieldDefs()->GetDef(kID)->FMemoryOffset;
  for (int32_t slot = store->FirstRecordID(); slot <= store->LastRecordID(); ++slot) {
    TQLVRecordID id{slot, 0};
    if (store->IsRecordExists(id, 1)) ids.push_back(DecodeFixed<int32_t>(store->SlotBuffer(slot) + offset));
  }
  return ids;
}

}  // namespace qlv::tabletest
