// The component-level definitions of a table's columns and foreign keys:
// TQLVAdvFieldDef holds what the framework's field definitions cannot (the
// engine's declared type, autoincrement sequence, BLOB compression,
// default, minimum and maximum); TQLVForeignKeyDef a foreign key. Every
// engine dataset carries one list of each; table creation, restructuring
// and the SQL statements fill them and convert them into engine
// definitions (QLVDefinitionConversions.h).
//
// Both lists own their definitions. Names match ignoring case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/QLVComponentTypes.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

class TQLVAdvFieldDef {
 public:
  TQLVAdvFieldDef() = default;
  TQLVAdvFieldDef(const TQLVAdvFieldDef&) = delete;
  TQLVAdvFieldDef& operator=(const TQLVAdvFieldDef&) = delete;

  // Copies everything; the three values are copied, not shared.
  void Assign(const TQLVAdvFieldDef& source);

  TQLVVariant& DefaultValue() { return FDefaultValue; }
  const TQLVVariant& DefaultValue() const { return FDefaultValue; }
  TQLVVariant& MinValue() { return FMinValue; }
  const TQLVVariant& MinValue() const { return FMinValue; }
  TQLVVariant& MaxValue() { return FMaxValue; }
  const TQLVVariant& MaxValue() const { return FMaxValue; }

  std::u16string Name;
  TQLVAdvancedFieldType DataType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 102400;

 private:
  TQLVVariant FDefaultValue;
  TQLVVariant FMinValue;
  TQLVVariant FMaxValue;
};

class TQLVAdvFieldDefs {
 public:
  TQLVAdvFieldDefs() = default;
  TQLVAdvFieldDefs(const TQLVAdvFieldDefs&) = delete;
  TQLVAdvFieldDefs& operator=(const TQLVAdvFieldDefs&) = delete;

  // Clear, then a copy of every source definition in order.
  void Assign(const TQLVAdvFieldDefs& source);
  int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
  // std::out_of_range ("List index out of bounds (%d)") outside 0..Count-1.
  TQLVAdvFieldDef& Items(int32_t index) const;
  // Frees the definition held at `index` and takes `def` over. Storing the
  // definition held already changes nothing; an index out of range raises
  // as Items and leaves `def` to the caller.
  void SetDef(int32_t index, TQLVAdvFieldDef* def);
  TQLVAdvFieldDef& AddFieldDef();
  TQLVAdvFieldDef& Add(std::u16string_view name, TQLVAdvancedFieldType dataType, int32_t size, bool required);
  // 30349 "Field '%s' not found" when there is none.
  void DeleteFieldDef(std::u16string_view fieldName);
  // The first definition of that name, ignoring case; -1 / nullptr when
  // none.
  int32_t IndexOf(std::u16string_view name) const;
  TQLVAdvFieldDef* Find(std::u16string_view name) const;
  // Some definition of type aftString or aftWideString.
  bool IsVarcharExists() const;
  void Clear() { FDefsList.clear(); }
  // Exchanges the definitions of the two collections; none is copied.
  void Swap(TQLVAdvFieldDefs& other) noexcept { FDefsList.swap(other.FDefsList); }

 private:
  std::vector<std::unique_ptr<TQLVAdvFieldDef>> FDefsList;
};

enum TQLVForeignKeyMatchType : uint8_t { fkmtDefault, fkmtFull, fkmtPartial };
enum TQLVForeignKeyAction : uint8_t { fkaDefault, fkaCascade, fkaSetNull, fkaSetDefault, fkaNoAction };

struct TQLVForeignKeyDef {
  void Assign(const TQLVForeignKeyDef& source) { *this = source; }

  std::u16string Name;
  std::u16string ReferencedTableName;
  // Field names separated by ";" or ",".
  std::u16string Columns;
  TQLVForeignKeyMatchType MatchType = fkmtDefault;
  TQLVForeignKeyAction DeleteAction = fkaDefault;
  TQLVForeignKeyAction UpdateAction = fkaDefault;
};

class TQLVForeignKeyDefs {
 public:
  TQLVForeignKeyDefs() = default;
  TQLVForeignKeyDefs(const TQLVForeignKeyDefs&) = delete;
  TQLVForeignKeyDefs& operator=(const TQLVForeignKeyDefs&) = delete;

  void Assign(const TQLVForeignKeyDefs& source);
  int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
  // nullptr outside 0..Count-1.
  TQLVForeignKeyDef* Items(int32_t index) const;
  // Frees the definition held at `index` and takes `def` over; the one held
  // already changes nothing. Out of range: 11397, `def` left to the caller.
  void SetDef(int32_t index, TQLVForeignKeyDef* def);
  TQLVForeignKeyDef& AddForeignKeyDef();
  TQLVForeignKeyDef& Add(std::u16string_view name, std::u16string_view columns, std::u16string_view referencedTableName,
                         TQLVForeignKeyMatchType matchType, TQLVForeignKeyAction deleteAction,
                         TQLVForeignKeyAction updateAction);
  // 11396 "Cannot find foreign key '%s'" when there is none.
  void DeleteForeignKeyDef(std::u16string_view name);
  // 11397 "Invalid item number - ItemNo = %d, ItemCount = %d" outside
  // 0..Count-1.
  void Delete(int32_t index);
  int32_t IndexOf(std::u16string_view name) const;
  TQLVForeignKeyDef* Find(std::u16string_view name) const;
  void Clear() { FDefsList.clear(); }

 private:
  std::vector<std::unique_ptr<TQLVForeignKeyDef>> FDefsList;
};

}  // namespace qlv
