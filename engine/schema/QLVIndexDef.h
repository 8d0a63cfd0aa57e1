// An index definition: kind, flags, root page and its ordered key columns.
//
// Stream form, after the base part (name, ObjectID; QLVMetaObjectDef.h):
//
//   width  field                    read / write code
//   1      IndexType (0 = B-tree)   10349 / 10344
//   1      Unique flag              10350 / 10345
//   1      Primary flag             10351 / 10346
//   4      ColumnCount (Int32)      10352 / 10347
//   4      RootPageNo (Int32)       10353 / 10348
//   then ColumnCount columns, each:
//   4+n    FieldName (wide string)  10358 / 10354
//   1      Descending flag          10360 / 10356
//   1      CaseInsensitive flag     10361 / 10357
//
// Flags are written as the byte they hold (0 false, anything else true).
// Temporary is not stored and reads as false. A reader refuses a negative
// ColumnCount, or one larger than the stream could hold (6 bytes at least a
// column), before any column is made; column name hashes are recomputed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/QLVMetaObjectDef.h"

namespace qlv {

enum TQLVIndexType : uint8_t { itBTree, itAnotherOne };

class TQLVIndexColumn {
 public:
  const std::u16string& FieldName() const { return FFieldName; }
  // Sets the name and its upper-cased hash together.
  void SetFieldName(std::u16string_view name);
  uint32_t NameCRC() const { return FNameCRC; }

  uint8_t FDescending = 0;
  uint8_t FCaseInsensitive = 0;

 private:
  std::u16string FFieldName;
  uint32_t FNameCRC = 0;
};

// A root page number that may be copied while another thread sets it: the
// first entry of an empty index makes its root under the table's lock, and
// cursors opening meanwhile copy the definitions without that lock.
class TQLVRootPageNo {
 public:
  TQLVRootPageNo(int32_t value = -1) : FValue(value) {}
  TQLVRootPageNo(const TQLVRootPageNo& other) : FValue(other) {}
  TQLVRootPageNo& operator=(const TQLVRootPageNo& other) { return *this = static_cast<int32_t>(other); }
  TQLVRootPageNo& operator=(int32_t value) {
    FValue.store(value, std::memory_order_release);
    return *this;
  }
  operator int32_t() const { return FValue.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> FValue;
};

class TQLVIndexDef : public TQLVMetaObjectDef {
 public:
  TQLVIndexDef();

  // Copies the base part and, from an index definition, its type, flags,
  // root page and columns (the column count becomes the source's).
  void Assign(const TQLVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  int32_t ColumnCount() const { return static_cast<int32_t>(FIndexColumns.size()); }
  // Appends empty columns or drops the ones beyond `count` (negative: 0).
  void SetColumnCount(int32_t count);
  // EQLVRangeError outside 0..ColumnCount-1.
  TQLVIndexColumn& GetIndexColumn(int32_t index);
  const TQLVIndexColumn& GetIndexColumn(int32_t index) const;

  // From three platform string lists (8-bit lines): column i gets name i,
  // Descending when AscDesc[i] is exactly "DESC", CaseInsensitive when
  // CaseSensitivity[i] is exactly "NO_CASE" (case-sensitive comparisons).
  // Lists of different counts raise 10278 (names against directions) or
  // 10279 (names against case sensitivity).
  void AssignByNames(const std::vector<std::string>& fieldNames, const std::vector<std::string>& ascDescList,
                     const std::vector<std::string>& caseSensitivityList);

  // Position of the first column of that name (upper-cased); -1 when none.
  int32_t FindField(std::u16string_view fieldName) const;

  TQLVIndexType FIndexType = itBTree;
  uint8_t FUnique = 0;
  uint8_t FPrimary = 0;
  TQLVRootPageNo FRootPageNo = -1;
  // Kept out of the collection's stream.
  uint8_t FTemporary = 0;

 private:
  std::vector<TQLVIndexColumn> FIndexColumns;
};

}  // namespace qlv
