// The field definitions of a table and the record layout computed from them.
//
// Memory record buffer for n fields, numbered 0..n-1 in collection order:
//
//   offset           width            content
//   0                B = ceil(n / 8)  null bitmap: field i owns bit (i mod 8),
//                                     counted from the least significant bit,
//                                     of byte (i div 8); a set bit = NULL
//   B                FMemoryDataSize  field 0's value in its base type's layout
//   B + size0        FMemoryDataSize  field 1's value ... no gaps, no alignment
//
// The disk row uses the same bitmap size with FDiskOffset / FDiskDataSize
// (varchar and BLOB values are kept outside the row: 6-byte reference).
// Example: 9 fields give a 2-byte bitmap and the first value at offset 2.
//
// Stream: Count (Int32; read 10159 / write 10158), then Count field
// definitions (QLVFieldDef.h), each streamed with this collection's
// FEngineVersion. Reading does not lay the fields out: the reader calls
// RecalcFieldOffsets afterwards. A reader refuses fields whose memory or disk
// record would be larger than kQLVMaxRecordSize (10190).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/schema/QLVFieldDef.h"
#include "engine/schema/QLVMetaObjectDefs.h"

namespace qlv {

// Bytes of the null bitmap of a record of `fieldCount` fields.
constexpr int32_t NullBitmapSize(int32_t fieldCount) { return fieldCount <= 0 ? 0 : (fieldCount + 7) / 8; }

class TQLVFieldDefs : public TQLVMetaObjectDefs {
 public:
  // Every definition is read / written with this collection's version.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  TQLVFieldDef* GetDef(int32_t index) const { return static_cast<TQLVFieldDef*>(TQLVMetaObjectDefs::GetDef(index)); }
  TQLVFieldDef* AddCreated() { return static_cast<TQLVFieldDef*>(InternalAddCreated()); }
  TQLVFieldDef* GetFieldDefByName(std::u16string_view name) const {
    return static_cast<TQLVFieldDef*>(GetDefByName(name));
  }

  // Lays the fields out after the null bitmap (memory and disk offsets) and
  // recomputes the three flags. A record larger than kQLVMaxRecordSize
  // raises 10191.
  void RecalcFieldOffsets();
  int32_t NullBitmapSize() const { return qlv::NullBitmapSize(GetCount()); }
  // Bitmap plus every field's memory size; 0 for no fields; 10191 beyond
  // kQLVMaxRecordSize.
  int32_t GetMemoryRecordBufferSize() const;
  // Only when FDefaultValuesExists: every field with a default (BLOB fields
  // excepted: their slot holds a reference, not a value) gets the default
  // cast to its base type, at most FMemoryDataSize bytes of it (texts always
  // keep their terminator), and its null bit cleared. A default that cannot
  // be cast raises the conversion error before that field is touched.
  // `recordBuffer` holds at least GetMemoryRecordBufferSize bytes.
  void ApplyDefaultValuesToRecordBuffer(uint8_t* recordBuffer) const;

  bool FVarcharOrBLOBFieldsExists = false;
  bool FAutoIncFieldsExists = false;
  bool FDefaultValuesExists = false;
  double FEngineVersion = 0;

 protected:
  std::unique_ptr<TQLVMetaObjectDef> CreateItem() const override { return std::make_unique<TQLVFieldDef>(); }
  const char* ClassName() const override { return "TQLVFieldDefs"; }
};

}  // namespace qlv
