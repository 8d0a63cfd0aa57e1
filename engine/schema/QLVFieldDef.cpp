/*
 * Describes one table column and moves it between memory and a stream. Both ways of filling in a
 * type, reading a stored definition and SetFieldDefDataType, go through CalcDataSizes, which turns
 * base type and declared size into the bytes the value takes in a memory record and in a disk row.
 * CheckRecordSize then holds the larger of the two to the record limit. FEngineVersion has to be
 * set before loading or saving, because it decides whether a varchar column has BLOB settings in
 * the stream. The offsets are just carried along here; the collection of fields computes them.
 */
#include "engine/schema/QLVFieldDef.h"

#include <algorithm>
#include <string>
#include <typeinfo>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

// The limit itself is allowed: 134217728 bytes pass and 134217729 raise. The size is 64-bit so
// that callers can hand over a running sum before narrowing it to Int32.
void CheckRecordSize(int64_t size, int32_t code) {
  if (size > kQLVMaxRecordSize) RaiseQLV(code, msg::SRecordSizeTooLarge, {size, kQLVMaxRecordSize});
}

TQLVFieldDef::TQLVFieldDef() : FDefaultValue(bftUnknown) {}

void TQLVFieldDef::Assign(const TQLVMetaObjectDef& source) {
  // No class derives from this one: the exact type is the common case, and
  // the cast (which raises std::bad_cast) is left for the others.
  const auto& s = typeid(source) == typeid(TQLVFieldDef) ? static_cast<const TQLVFieldDef&>(source)
                                                         : dynamic_cast<const TQLVFieldDef&>(source);
  // The cast above comes first, so a source of the wrong class raises before the base part of this
  // definition has changed.
  TQLVMetaObjectDef::Assign(source);
  if (&s == this) return;
  FBaseFieldType = s.FBaseFieldType;
  FAdvancedFieldType = s.FAdvancedFieldType;
  FFieldSize = s.FFieldSize;
  FDiskDataSize = s.FDiskDataSize;
  FMemoryDataSize = s.FMemoryDataSize;
  FDiskOffset = s.FDiskOffset;
  FMemoryOffset = s.FMemoryOffset;
  FSequenceDefObjectId = s.FSequenceDefObjectId;
  FDefaultValue.Assign(&s.FDefaultValue, true);
  FBLOBCompressionAlgorithm = s.FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = s.FBLOBCompressionMode;
  FBLOBBlockSize = s.FBLOBBlockSize;
  FAutoincIncrement = s.FAutoincIncrement;
  FAutoincInitialValue = s.FAutoincInitialValue;
  FAutoincMinValue = s.FAutoincMinValue;
  FAutoincMaxValue = s.FAutoincMaxValue;
  FAutoincCycled = s.FAutoincCycled;
}

// Loading and saving both ask this, which keeps the two forms in step. A varchar column at version
// 2.05 has no settings, while at 2.099 it has six bytes of them (1 + 1 + 4); a wrong version would
// shift every later read by those six bytes.
bool TQLVFieldDef::HasBLOBSettingsInStream() const {
  return IsBLOBBaseFieldType(FBaseFieldType) ||
         (IsVarcharBaseFieldType(FBaseFieldType) && FEngineVersion >= kVarcharBLOBSettingsVersion);
}

void TQLVFieldDef::LoadFromStream(TStream& stream) {
  TQLVMetaObjectDef::LoadFromStream(stream);
  // Both type bytes are tested against the enumeration counts before they are cast, and no type
  // member is stored until all three values have passed.
  const uint8_t base = ReadStreamByte(stream, 10187);
  if (base >= kQLVBaseFieldTypeCount) RaiseInvalidDefinition(10187, "BaseFieldType", base);
  const uint8_t advanced = ReadStreamByte(stream, 10188);
  if (advanced >= kQLVAdvancedFieldTypeCount) RaiseInvalidDefinition(10188, "AdvancedFieldType", advanced);
  const int32_t fieldSize = ReadStreamInt32(stream, 10189);
  if (fieldSize < 0) RaiseInvalidDefinition(10189, "FieldSize", fieldSize);
  FBaseFieldType = static_cast<TQLVBaseFieldType>(base);
  FAdvancedFieldType = static_cast<TQLVAdvancedFieldType>(advanced);
  FFieldSize = fieldSize;
  // The size is checked against the type now, so a damaged field is refused
  // before anything reads on or lays out a record from it.
  try {
    // The size errors carry no stream code of their own, so they are turned into 10189, the code
    // of the FieldSize just read.
    CalcDataSizes();
  } catch (const EQLVIntOverflow&) {
    RaiseInvalidDefinition(10189, "FieldSize", FFieldSize);
  } catch (const EQLVRangeError&) { RaiseInvalidDefinition(10189, "FieldSize", FFieldSize); }
  if (FMemoryDataSize <= 0) RaiseInvalidDefinition(10189, "FieldSize", FFieldSize);
  // Either size can be the larger one: a varchar whose value takes under 6 bytes in memory still
  // takes 6 on disk.
  CheckRecordSize(std::max(FMemoryDataSize, FDiskDataSize), 10190);
  // An auto-increment column has no default in the stream, so without this a definition loaded a
  // second time could keep its earlier default.
  FDefaultValue.Clear(FBaseFieldType);
  if (HasBLOBSettingsInStream()) {
    FBLOBCompressionAlgorithm = ReadStreamByte(stream, 10192);
    FBLOBCompressionMode = ReadStreamByte(stream, 10193);
    FBLOBBlockSize = ReadStreamInt32(stream, 10194);
  }
  // The stream holds either the 37 bytes of auto-increment settings (4 + 4 * 8 + 1) or a default
  // value, not both. The advanced type read above decides which.
  if (IsAutoIncAdvancedFieldType(FAdvancedFieldType)) {
    FSequenceDefObjectId = ReadStreamInt32(stream, 10195);
    FAutoincIncrement = ReadStreamInt64(stream, 10690);
    FAutoincInitialValue = ReadStreamInt64(stream, 10691);
    FAutoincMinValue = ReadStreamInt64(stream, 10692);
    FAutoincMaxValue = ReadStreamInt64(stream, 10693);
    FAutoincCycled = ReadStreamByte(stream, 10694);
  } else {
    FDefaultValue.LoadFromStream(stream);
  }
}

// Order, widths and conditions must match LoadFromStream item for item, since nothing in the
// stream marks which optional items are present.
void TQLVFieldDef::SaveToStream(TStream& stream) const {
  TQLVMetaObjectDef::SaveToStream(stream);
  WriteStreamByte(FBaseFieldType, stream, 10170);
  WriteStreamByte(FAdvancedFieldType, stream, 10171);
  WriteStreamInt32(FFieldSize, stream, 10172);
  if (HasBLOBSettingsInStream()) {
    WriteStreamByte(FBLOBCompressionAlgorithm, stream, 10175);
    WriteStreamByte(FBLOBCompressionMode, stream, 10176);
    WriteStreamInt32(FBLOBBlockSize, stream, 10177);
  }
  if (IsAutoIncAdvancedFieldType(FAdvancedFieldType)) {
    WriteStreamInt32(FSequenceDefObjectId, stream, 10178);
    WriteStreamInt64(FAutoincIncrement, stream, 10685);
    WriteStreamInt64(FAutoincInitialValue, stream, 10686);
    WriteStreamInt64(FAutoincMinValue, stream, 10687);
    WriteStreamInt64(FAutoincMaxValue, stream, 10688);
    WriteStreamByte(FAutoincCycled, stream, 10689);
  } else {
    FDefaultValue.SaveToStream(stream);
  }
}

void TQLVFieldDef::CalcDataSizes() {
  const int32_t size = GetBaseFieldTypeDataSize(FBaseFieldType, FFieldSize);
  // Tested before either member is assigned, so a refused size leaves the previous data sizes in
  // place.
  if (size < 0) throw EQLVRangeError();
  FMemoryDataSize = size;
  FDiskDataSize = size;
  // With a value of 200 bytes in memory, a varchar column gets a memory size of 200 and a disk
  // size of 6.
  if (IsBLOBBaseFieldType(FBaseFieldType) || IsVarcharBaseFieldType(FBaseFieldType))
    FDiskDataSize = kOutOfRowReferenceSize;
}

void TQLVFieldDef::SetFieldDefDataType(TQLVAdvancedFieldType advancedFieldType, int32_t fieldSize) {
  FAdvancedFieldType = advancedFieldType;
  const TQLVBaseFieldType base = AdvancedToBaseFieldType(advancedFieldType);
  // Raised before the base type, field size and data sizes are touched, so on 30007 those still
  // describe the former type.
  if (base == bftUnknown) RaiseQLV(30007, msg::SUnsupportedDataType, {AdvancedFieldTypeToSQLName(advancedFieldType)});
  FBaseFieldType = base;
  FFieldSize = fieldSize;
  CalcDataSizes();
  NoteChanged();
  CheckRecordSize(std::max(FMemoryDataSize, FDiskDataSize), 10191);
}

void TQLVFieldDef::SetFieldDefDataType(TQLVBaseFieldType baseFieldType, int32_t fieldSize) {
  FBaseFieldType = baseFieldType;
  FFieldSize = fieldSize;
  const TQLVAdvancedFieldType advanced = BaseToAdvancedFieldType(baseFieldType);
  // On 30008 the new base type and field size are already stored, while the advanced type and data
  // sizes are still the former ones.
  if (advanced == aftUnknown) RaiseQLV(30008, msg::SUnsupportedDataType, {BaseFieldTypeToSQLName(baseFieldType)});
  FAdvancedFieldType = advanced;
  CalcDataSizes();
  NoteChanged();
  CheckRecordSize(std::max(FMemoryDataSize, FDiskDataSize), 10191);
}

}  // namespace qlv
