// TQLVScratchTable: the table component calls that aggregates and system
// values make, so that the expression engine reaches the dataset layer's
// table component without depending on it.
//
// Aggregates keep the distinct values of a group (and the values of
// STDDEV and GROUP_CONCAT) in a temporary table of one column "Expr" with
// one index "Index" over it, and read it back in index order; LASTAUTOINC
// reads the last auto-increment value of a column through an open table.
// The dataset layer implements the interface and sets the factory at
// start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/values/QLVFieldTypes.h"

namespace qlv {

class TQLVVariant;

class TQLVScratchTable {
 public:
  virtual ~TQLVScratchTable() = default;

  // ---- What the component opens ----
  virtual void SetSessionName(std::string_view name) = 0;
  virtual void SetDatabaseName(std::string_view name) = 0;
  virtual void SetTableName(std::u16string_view name) = 0;
  virtual void SetInMemory(bool value) = 0;
  // True puts the table into the calling thread's temporary database.
  virtual void SetTemporary(bool value) = 0;
  virtual void SetReadOnly(bool value) = 0;
  // Whether a table of the set name exists in the set database.
  virtual bool GetExists() = 0;

  // ---- Definitions, then CreateTable ----
  // Forgets the field, advanced field, index and advanced index definitions.
  virtual void ClearDefinitions() = 0;
  virtual void AddFieldDef(std::u16string_view name, TQLVAdvancedFieldType dataType, int32_t size) = 0;
  // The declared type of the advanced field definition of that name; false
  // when there is none.
  virtual bool FindFieldDef(std::u16string_view name, TQLVAdvancedFieldType& dataType) = 0;
  // A non-unique index over `fieldName`.
  virtual void AddIndexDef(std::u16string_view name, std::u16string_view fieldName, bool descending) = 0;
  virtual void CreateTable() = 0;
  // Makes the named index the current order.
  virtual void SetIndexName(std::u16string_view name) = 0;

  // ---- Reading and writing ----
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  virtual bool IsEmpty() = 0;
  // A key search on the current index: SetKey, the key fields through
  // SetFieldValue, then GotoKey (positions on the record found).
  virtual void SetKey() = 0;
  virtual bool GotoKey() = 0;
  virtual void Insert() = 0;
  virtual void Post() = 0;
  // Field `index` of the active record.
  virtual void GetFieldValue(TQLVVariant& value, int32_t index) = 0;
  // Field `fieldNo` of the record being inserted, or of the search key.
  virtual void SetFieldValue(const TQLVVariant& value, int32_t fieldNo) = 0;
  // The last auto-increment value of the named field of the open table.
  virtual int64_t LastAutoincValue(std::u16string_view fieldName) = 0;
};

using TQLVScratchTableFactory = std::unique_ptr<TQLVScratchTable> (*)();

// Set once at start-up; nullptr unsets.
void SetScratchTableFactory(TQLVScratchTableFactory factory);
// A new, closed table component; raises 30348 "Nil pointer occured" while
// no factory is set (an engine built without its dataset layer).
std::unique_ptr<TQLVScratchTable> CreateScratchTable();

}  // namespace qlv
