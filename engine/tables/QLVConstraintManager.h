// TQLVBaseConstraintManager: the constraint definitions of one table and the
// check of a record against them before it is stored.
//
// The check visits the definitions once, in definition order, and raises the
// first violation; nothing is changed by it. Uniqueness and foreign keys are
// asked of the table object, which owns the indexes and reaches the other
// tables. The manager has no lock of its own: it runs under the table's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/containers/QLVRecordID.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVCursor;
class TQLVFieldDef;
class TQLVTableData;

class TQLVBaseConstraintManager {
 public:
  explicit TQLVBaseConstraintManager(TQLVTableData* aTableData);
  virtual ~TQLVBaseConstraintManager() = default;
  TQLVBaseConstraintManager(const TQLVBaseConstraintManager&) = delete;
  TQLVBaseConstraintManager& operator=(const TQLVBaseConstraintManager&) = delete;

  // Not empty afterwards when the stream brought a definition.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // Raises the first violation: 30329 / 30330 / 30319 (primary key), 11420
  // (foreign key, unless skipFKCheck), 30320 (unique), 30024 / 30026 (not
  // null), 30028 / 30029 / 30030 (check, null passes), 30036 (other kind).
  // A null field is its set bit in the bitmap at the start of the buffer.
  void CheckConstraints(TQLVCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                        const uint8_t* oldRecordBuffer, bool toInsert, const TQLVRecordID& currentRecordID,
                        bool skipFKCheck);

  // Resolve column and index names to object IDs (30325 / 30331 primary
  // key, 30326 / 30332 unique, 11419 foreign key, 30027 not null and check,
  // 30037 other kind). LinkObjectIds does all.
  void LinkObjectId(TQLVConstraintDef* constraintDef);
  void LinkObjectIds();
  // Names the unnamed definitions; an unnamed key constraint raises 30038.
  // A generated name already taken gets a random number appended.
  void FillConstraintAutoNames();
  // The key constraint of a primary or unique index, named like it; nothing
  // for other indexes.
  void AddConstraintFromIndex(TQLVIndexDef* indexDef);
  // Drops the first key constraint built on that index.
  void DeleteConstraintForIndexID(int32_t indexObjectID);
  // The action record a referenced table keeps for a foreign key pointing
  // at it; nullptr when the definitions cannot take one.
  TQLVConstraintDefForeignKeyAction* AddForeignKeyAction(TQLVConstraintDefForeignKey* constraintDef,
                                                         std::u16string_view referencedTableName,
                                                         int32_t referencedTableObjectID);

  TQLVConstraintDefs& ConstraintDefs() { return FConstraintDefs; }
  const TQLVConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }
  TQLVTableData* TableData() const { return LTableData; }
  // No definition: the table skips the whole check. Read from the
  // definitions themselves, which are also changed through ConstraintDefs().
  bool Empty() const { return FConstraintDefs.Items().empty(); }

 private:
  using TFieldItems = std::span<const std::unique_ptr<TQLVMetaObjectDef>>;
  // Checks the NOT NULL and Integer CHECK definitions from `slot` on, up to
  // the first definition of another form; answers its slot (the count when
  // none is left).
  size_t CheckSimple(size_t slot, TFieldItems fields, const uint8_t* newRecordBuffer) const;
  // Every kind, from a slot CheckSimple stopped at.
  [[gnu::noinline]] void CheckRest(size_t slot, TFieldItems fields, TQLVCursor* cursor, int32_t sessionID,
                                   const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                                   const TQLVRecordID& currentRecordID, bool skipFKCheck);
  void CheckKey(const TQLVConstraintDefUnique& def, TFieldItems fields, int32_t sessionID,
                const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                const TQLVRecordID& currentRecordID);
  // Another definition than `self` carries that name.
  bool NameTaken(std::u16string_view name, const TQLVConstraintDef* self) const;
  // The field number of the column of the constraint at `slot`, -1 when no
  // field has that object ID.
  int32_t ColumnFieldNo(size_t slot, int32_t columnObjectID, TFieldItems fields) const;

  // The last field number found for the column of the first constraints,
  // by position. Only a hint: the definitions can be changed through
  // ConstraintDefs() and the table's field manager without this object
  // hearing of it, so a hint is used only after the field at that number
  // shows the column's object ID, and is looked up again otherwise. Each
  // is one word, so checks of concurrent readers may refresh them.
  static constexpr size_t kFieldNoHints = 32;
  mutable std::array<std::atomic<int32_t>, kFieldNoHints> FFieldNoHints{};

  TQLVConstraintDefs FConstraintDefs;
  TQLVTableData* LTableData;
};

}  // namespace qlv
