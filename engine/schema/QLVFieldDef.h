// A field (column) definition: its types, declared size, layout in memory and
// disk records, default value, BLOB settings and auto-increment settings.
//
// Stream form, after the base part (name, ObjectID; QLVMetaObjectDef.h).
// Which items are present depends on the types and on FEngineVersion, the
// file-format version of the database the definition belongs to:
//
//   width  field                     read / write   present
//   1      BaseFieldType             10187 / 10170  always
//   1      AdvancedFieldType         10188 / 10171  always
//   4      FieldSize (Int32)         10189 / 10172  always
//   1      BLOBCompressionAlgorithm  10192 / 10175  BLOB base type, or varchar
//   1      BLOBCompressionMode       10193 / 10176    base type when
//   4      BLOBBlockSize (Int32)     10194 / 10177    FEngineVersion >= 2.099
//   4      SequenceDefObjectId       10195 / 10178  auto-increment advanced type
//   8      AutoincIncrement          10690 / 10685    "
//   8      AutoincInitialValue       10691 / 10686    "
//   8      AutoincMinValue           10692 / 10687    "
//   8      AutoincMaxValue           10693 / 10688    "
//   1      AutoincCycled             10694 / 10689    "
//   var    DefaultValue (value       QLVVariant.h   any other advanced type
//          stream: type, null byte,
//          [size, bytes])
//
// Older files (before 2.099) kept varchar values in the row and have no BLOB
// settings for them; those keep their defaults when read. A reader refuses
// type ordinals outside the enumerations, a negative FieldSize and any size
// that gives a field no bytes in memory (10189), and a field larger than a
// record may be (10190), before the field is laid out.
#pragma once

#include <cstdint>

#include "engine/schema/QLVMetaObjectDef.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

// First file-format version whose varchar fields carry BLOB settings.
inline constexpr double kVarcharBLOBSettingsVersion = 2.099;
// Bytes a row gives a value kept outside it (a stored TQLVRecordID).
inline constexpr int32_t kOutOfRowReferenceSize = 6;
// The engine's default BLOB block size.
inline constexpr int32_t kDefaultBLOBBlockSize = 102400;

// Largest record a table may have, in memory (null bitmap and every field's
// memory size) and on disk: 128 MiB. A temporary table's page is ten records
// sized in a signed 32-bit count, and a cursor's buffer adds bookmark and
// calculated-field bytes to the record; 2^27 leaves room for both.
inline constexpr int32_t kQLVMaxRecordSize = 134217728;

// Raises `code` when a record (or a field alone) of `size` bytes is larger
// than kQLVMaxRecordSize: 10190 for definitions read from a stream, 10191 for
// definitions being made.
void CheckRecordSize(int64_t size, int32_t code);

class TQLVFieldDef : public TQLVMetaObjectDef {
 public:
  TQLVFieldDef();

  // `source` must be a field definition (std::bad_cast otherwise).
  // FFieldNoReference and FEngineVersion are not copied.
  void Assign(const TQLVMetaObjectDef& source) override;
  // Uses FEngineVersion as set before the call.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  // Sets the advanced type, derives the base type, stores `fieldSize` and
  // recomputes the data sizes (CalcDataSizes). No base type: 30007 (the
  // advanced type is already stored). A size of 0 is accepted; a field
  // larger than a record may be raises 10191 (with its sizes stored).
  void SetFieldDefDataType(TQLVAdvancedFieldType advancedFieldType, int32_t fieldSize);
  // The same from the base type: 30008 when no advanced type maps to it.
  void SetFieldDefDataType(TQLVBaseFieldType baseFieldType, int32_t fieldSize);

  // Both data sizes from the base type and FieldSize; varchar and BLOB
  // values live outside the disk row, which keeps a 6-byte reference. A size
  // beyond Int32 raises EQLVIntOverflow; a negative one, which no record
  // layout can hold, EQLVRangeError. Reading a definition refuses more (a
  // field of no bytes) under its own code.
  void CalcDataSizes();

  bool HasBLOBSettingsInStream() const;

  TQLVBaseFieldType FBaseFieldType = bftUnknown;
  TQLVAdvancedFieldType FAdvancedFieldType = aftUnknown;
  int32_t FFieldSize = 0;
  int32_t FDiskDataSize = 0;
  int32_t FMemoryDataSize = 0;
  int32_t FDiskOffset = 0;
  int32_t FMemoryOffset = 0;
  // In a cursor's visible list: the number of the underlying table field.
  int32_t FFieldNoReference = 0;
  int32_t FSequenceDefObjectId = -1;
  // Null when there is no default.
  TQLVVariant FDefaultValue;
  // A TQLVCompressionAlgorithm ordinal: 0 none, 1 zlib, 2 bzip2, 3 PPM.
  uint8_t FBLOBCompressionAlgorithm = 0;
  uint8_t FBLOBCompressionMode = 0;
  int32_t FBLOBBlockSize = kDefaultBLOBBlockSize;
  int64_t FAutoincIncrement = 1;
  int64_t FAutoincInitialValue = 0;
  int64_t FAutoincMinValue = 0;
  int64_t FAutoincMaxValue = INT64_MAX;
  uint8_t FAutoincCycled = 0;
  double FEngineVersion = 0;
};

}  // namespace qlv
