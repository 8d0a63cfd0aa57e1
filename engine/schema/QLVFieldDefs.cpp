#include "engine/schema/QLVFieldDefs.h"

#include <cstdint>

#include "engine/base/QLVRuntimeErrors.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

void TQLVFieldDefs::LoadFromStream(TStream& stream) {
  const int32_t count = LoadCount(stream);
  // The record these fields describe must be addressable: refused here, so
  // that laying them out later cannot overflow.
  int64_t recordSize = qlv::NullBitmapSize(count);
  for (int32_t i = 0; i < count; ++i) {
    auto def = std::make_unique<TQLVFieldDef>();
    def->FEngineVersion = FEngineVersion;
    def->LoadFromStream(stream);
    recordSize += def->FMemoryDataSize;
    if (recordSize > INT32_MAX) RaiseInvalidDefinition(10189, "FieldSize", def->FFieldSize);
    FDefsList.push_back(std::move(def));
  }
}

void TQLVFieldDefs::SaveToStream(TStream& stream) const {
  WriteStreamInt32(DefinedCount(), stream, 10158);
  for (const auto& def : FDefsList) {
    auto* field = static_cast<TQLVFieldDef*>(def.get());
    if (field == nullptr) continue;
    field->FEngineVersion = FEngineVersion;
    field->SaveToStream(stream);
  }
}

void TQLVFieldDefs::RecalcFieldOffsets() {
  FVarcharOrBLOBFieldsExists = false;
  FAutoIncFieldsExists = false;
  FDefaultValuesExists = false;
  int32_t m = NullBitmapSize();
  int32_t d = m;
  for (const auto& def : FDefsList) {
    auto* field = static_cast<TQLVFieldDef*>(def.get());
    if (field == nullptr) continue;
    if (IsBLOBBaseFieldType(field->FBaseFieldType) || IsVarcharBaseFieldType(field->FBaseFieldType))
      FVarcharOrBLOBFieldsExists = true;
    if (IsAutoIncAdvancedFieldType(field->FAdvancedFieldType)) FAutoIncFieldsExists = true;
    if (!field->FDefaultValue.IsNull()) FDefaultValuesExists = true;
    field->FMemoryOffset = m;
    field->FDiskOffset = d;
    if (__builtin_add_overflow(m, field->FMemoryDataSize, &m) || __builtin_add_overflow(d, field->FDiskDataSize, &d))
      throw EQLVIntOverflow();
  }
}

int32_t TQLVFieldDefs::GetMemoryRecordBufferSize() const {
  int32_t size = NullBitmapSize();
  for (const auto& def : FDefsList)
    if (def != nullptr && __builtin_add_overflow(size, static_cast<const TQLVFieldDef&>(*def).FMemoryDataSize, &size))
      throw EQLVIntOverflow();
  return size;
}

void TQLVFieldDefs::ApplyDefaultValuesToRecordBuffer(uint8_t* recordBuffer) const {
  if (!FDefaultValuesExists || recordBuffer == nullptr) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const auto* field = static_cast<const TQLVFieldDef*>(FDefsList[static_cast<size_t>(i)].get());
    if (field == nullptr || field->FDefaultValue.IsNull() || IsBLOBBaseFieldType(field->FBaseFieldType)) continue;
    // Cast a copy: the definition's own default keeps its type.
    TQLVVariant value(bftUnknown);
    value.Assign(&field->FDefaultValue, true);
    value.Cast(field->FBaseFieldType);
    if (value.IsNull()) continue;
    StoreFieldValueBytes(value, *field, recordBuffer);
    SetRecordNullBit(recordBuffer, i, false);
  }
}

}  // namespace qlv
