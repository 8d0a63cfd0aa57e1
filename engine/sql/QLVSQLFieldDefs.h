// The columns of a table definition statement as they were written.
//
// Each property of TSQLFieldDef comes with a flag (new + its name) that is
// set only when the statement wrote it: only flagged properties reach a
// field definition, so ALTER TABLE changes exactly what it names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVComponentTypes.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

// One column of an index or key as written: name, DESC, NOCASE.
struct TQLVIndexField {
  std::u16string FieldName;
  bool desc = false;
  bool nocase = false;
};

class TSQLFieldDef {
 public:
  TSQLFieldDef() = default;
  TSQLFieldDef(const TSQLFieldDef&) = delete;
  TSQLFieldDef& operator=(const TSQLFieldDef&) = delete;

  // Copies every property, the values by copy; 12187 for nullptr.
  void Assign(const TSQLFieldDef* source);

  std::u16string FieldName;
  bool newFieldType = false;
  TQLVAdvancedFieldType FieldType = aftUnknown;
  bool newLength = false;
  int32_t Length = 0;
  bool newRequired = false;
  bool Required = false;
  bool newAutoincIncrement = false;
  int64_t AutoincIncrement = 0;
  bool newAutoincLastValue = false;
  int64_t AutoincLastValue = 0;
  bool newAutoincMinValue = false;
  int64_t AutoincMinValue = 0;
  bool newAutoincMaxValue = false;
  int64_t AutoincMaxValue = 0;
  bool newAutoincCycled = false;
  bool AutoincCycled = false;
  bool newBlobBlockSize = false;
  int32_t BlobBlockSize = 0;
  bool newBlobCompressionAlgorithm = false;
  TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
  bool newBlobCompressionMode = false;
  uint8_t BlobCompressionMode = 0;
  bool newDefaultValue = false;
  TQLVVariant DefaultValue;
  bool newMinValue = false;
  TQLVVariant MinValue;
  bool newMaxValue = false;
  TQLVVariant MaxValue;
  bool newPrimaryKey = false;
  bool PrimaryKey = false;
  bool newUnique = false;
  bool Unique = false;
};

class TSQLFieldDefs {
 public:
  TSQLFieldDefs() = default;
  TSQLFieldDefs(const TSQLFieldDefs&) = delete;
  TSQLFieldDefs& operator=(const TSQLFieldDefs&) = delete;

  TSQLFieldDef& GetDef(int32_t index) const { return *FList.at(static_cast<size_t>(index)); }
  int32_t GetCount() const { return static_cast<int32_t>(FList.size()); }
  // A new, empty definition at the end.
  TSQLFieldDef& AddCreated();
  void Clear() { FList.clear(); }
  // Clear, then a copy of each source definition in order.
  void Assign(const TSQLFieldDefs& source);

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> FList;
};

}  // namespace qlv
