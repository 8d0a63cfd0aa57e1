/*
 * Reads and writes the columns of a table, places them in the record and fills a record with their
 * defaults. Loading produces sizes but no offsets or flags, so RecalcFieldOffsets has to run
 * before ApplyDefaultValuesToRecordBuffer can do its work. Memory and disk layouts both start
 * after the same null bitmap and differ in the size each column adds. Running totals are kept in
 * 64 bits and checked after each column.
 */
#include "engine/schema/QLVFieldDefs.h"

#include <algorithm>
#include <cstdint>

#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

void TQLVFieldDefs::LoadFromStream(TStream& stream) {
  const int32_t count = LoadCount(stream);
  // The record these fields describe must be one a table can hold: refused
  // here, before anything lays it out or allocates it.
  int64_t memorySize = qlv::NullBitmapSize(count);
  int64_t diskSize = memorySize;
  for (int32_t i = 0; i < count; ++i) {
    auto def = std::make_unique<TQLVFieldDef>();
    // Must precede the load, as the version decides which items the definition expects in the
    // stream.
    def->FEngineVersion = FEngineVersion;
    def->LoadFromStream(stream);
    memorySize += def->FMemoryDataSize;
    diskSize += def->FDiskDataSize;
    CheckRecordSize(std::max(memorySize, diskSize), 10190);
    Append(std::move(def));
  }
}

void TQLVFieldDefs::SaveToStream(TStream& stream) const {
  WriteStreamInt32(DefinedCount(), stream, 10158);
  for (const auto& def : Items()) {
    auto* field = static_cast<TQLVFieldDef*>(def.get());
    if (field == nullptr) continue;
    // Saving stamps the collection's version on the definition itself, even though this method is
    // const, so that the form written matches the one this collection reads.
    field->FEngineVersion = FEngineVersion;
    field->SaveToStream(stream);
  }
}

void TQLVFieldDefs::RecalcFieldOffsets() {
  FVarcharOrBLOBFieldsExists = false;
  FAutoIncFieldsExists = false;
  FDefaultValuesExists = false;
  NoteChange();
  // Summed in 64 bits and held to the maximum record size, so every offset
  // fits its Int32.
  int64_t m = NullBitmapSize();
  // With 9 fields both totals start at 2. If the first is a varchar of 50 bytes in memory, the
  // second lands at memory offset 52 and disk offset 8.
  int64_t d = m;
  for (const auto& def : Items()) {
    auto* field = static_cast<TQLVFieldDef*>(def.get());
    // An empty slot takes no value bytes, yet its position still counts in the bitmap, so the bit
    // numbers of later fields stay equal to their positions.
    if (field == nullptr) continue;
    if (IsBLOBBaseFieldType(field->FBaseFieldType) || IsVarcharBaseFieldType(field->FBaseFieldType))
      FVarcharOrBLOBFieldsExists = true;
    if (IsAutoIncAdvancedFieldType(field->FAdvancedFieldType)) FAutoIncFieldsExists = true;
    if (!field->FDefaultValue.IsNull()) FDefaultValuesExists = true;
    field->FMemoryOffset = static_cast<int32_t>(m);
    field->FDiskOffset = static_cast<int32_t>(d);
    m += field->FMemoryDataSize;
    d += field->FDiskDataSize;
    // Checking at the end of each round keeps both totals within the limit when the next field's
    // offsets are narrowed to Int32.
    CheckRecordSize(std::max(m, d), 10191);
  }
}

int32_t TQLVFieldDefs::GetMemoryRecordBufferSize() const {
  int64_t size = NullBitmapSize();
  for (const auto& def : Items()) {
    if (def == nullptr) continue;
    size += static_cast<const TQLVFieldDef&>(*def).FMemoryDataSize;
    CheckRecordSize(size, 10191);
  }
  return static_cast<int32_t>(size);
}

void TQLVFieldDefs::ApplyDefaultValuesToRecordBuffer(uint8_t* recordBuffer) const {
  // The flag is as of the last RecalcFieldOffsets; a default set since then may be skipped until
  // it runs again.
  if (!FDefaultValuesExists || recordBuffer == nullptr) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const auto* field = static_cast<const TQLVFieldDef*>(Items()[static_cast<size_t>(i)].get());
    if (field == nullptr || field->FDefaultValue.IsNull() || IsBLOBBaseFieldType(field->FBaseFieldType)) continue;
    // Cast a copy: the definition's own default keeps its type.
    TQLVVariant value(bftUnknown);
    value.Assign(&field->FDefaultValue, true);
    value.Cast(field->FBaseFieldType);
    // A default that becomes null through the cast leaves both the field's bytes and its null bit
    // as they were.
    if (value.IsNull()) continue;
    StoreFieldValueBytes(value, *field, recordBuffer);
    SetRecordNullBit(recordBuffer, i, false);
  }
}

}  // namespace qlv
