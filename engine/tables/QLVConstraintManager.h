// TQLVBaseConstraintManager: the constraint definitions of one table and the
// check of a record against them before it is stored.
//
// The check visits the definitions once, in definition order, and raises the
// first violation; nothing is changed by it. Uniqueness and foreign keys are
// asked of the table object, which owns the indexes and reaches the other
// tables. The manager has no lock of its own: it runs under the table's.
//
// The check runs from a plan: one step per definition, NOT NULL and the
// CHECKs of a fixed-width number against bounds of its own type reduced to
// a null bit and bounds held in the step. A plan stands for one edition of
// the constraint definitions and one of the field definitions (editions
// change with every change of a definition, QLVMetaObjectDefs.h); a check
// finding either changed makes a new one first. A step keeps the field's
// number (its null bit), fixed while the field list's edition is; type,
// width and offset are read from the field at each check, as a field
// definition has writable members.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/containers/QLVRecordID.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVCursor;
class TQLVTableData;

// One step of a constraint check plan.
struct TQLVConstraintStep {
  enum TKind : uint8_t {
    kNotNull,     // the null bit must be clear
    kInt32Range,  // Integer field, bounds in Low / High
    kInt64Range,  // the other integers, bounds in WideLow / WideHigh
    kDoubleRange,
    kDefinition,  // anything else: read from the definition at Slot
  };
  TKind Kind = kDefinition;
  TQLVBaseFieldType FieldType = bftUnknown;  // the type the bounds were read for
  uint8_t NullMask = 0;
  uint32_t NullByte = 0;
  uint32_t Slot = 0;
  int32_t FieldNo = -1;
  // A null bound is the type's limit, which no value passes.
  int32_t Low = 0;
  int32_t High = 0;
  const TQLVFieldDef* Field = nullptr;
  union TBound {
    int64_t I;
    double D;
  };
  TBound WideLow{};
  TBound WideHigh{};
  bool HasLow = false;
  bool HasHigh = false;
};

struct TQLVConstraintPlan {
  uint64_t ConstraintsEdition = 0;
  uint64_t FieldsEdition = 0;
  const TQLVFieldDefs* Fields = nullptr;
  std::vector<TQLVConstraintStep> Steps;
};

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
  // The same with the table's field definitions at hand, for the table's
  // own call on every record stored.
  void CheckRecord(const TQLVFieldDefs* fieldDefs, TQLVCursor* cursor, int32_t sessionID,
                   const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                   const TQLVRecordID& currentRecordID, bool skipFKCheck);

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
  // The plan for these editions of the definitions, made when the one held
  // is of others. Plans once handed out are kept until the manager goes,
  // as a check on another thread may still run one; a new one is made only
  // after a definition changed.
  const TQLVConstraintPlan* Replan(const TQLVFieldDefs* fieldDefs) const;
  // The whole check after making the plan anew.
  [[gnu::noinline]] void CheckReplanning(const TQLVFieldDefs* fieldDefs, TQLVCursor* cursor, int32_t sessionID,
                                         const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                                         const TQLVRecordID& currentRecordID, bool skipFKCheck);
  // Every step from `first` on, of any kind.
  [[gnu::noinline]] void CheckFrom(const TQLVConstraintPlan& plan, size_t first, const TQLVFieldDefs* fieldDefs,
                                   TQLVCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                   const uint8_t* oldRecordBuffer, bool toInsert, const TQLVRecordID& currentRecordID,
                                   bool skipFKCheck);
  // One step of any kind.
  void RunStep(const TQLVConstraintStep& step, const TQLVFieldDefs* fieldDefs, TQLVCursor* cursor, int32_t sessionID,
               const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
               const TQLVRecordID& currentRecordID, bool skipFKCheck);
  // The definition at `slot` checked as it stands, of any kind.
  void CheckDefinition(size_t slot, TFieldItems fields, TQLVCursor* cursor, int32_t sessionID,
                       const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                       const TQLVRecordID& currentRecordID, bool skipFKCheck);
  [[noreturn, gnu::cold, gnu::noinline]] void RaiseStep(const TQLVConstraintStep& step, const TQLVFieldDefs* fieldDefs,
                                                        bool below) const;
  void CheckKey(const TQLVConstraintDefUnique& def, TFieldItems fields, int32_t sessionID,
                const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                const TQLVRecordID& currentRecordID);
  // Another definition than `self` carries that name.
  bool NameTaken(std::u16string_view name, const TQLVConstraintDef* self) const;

  mutable std::atomic<const TQLVConstraintPlan*> FPlan{nullptr};
  mutable std::mutex FPlansLock;
  mutable std::vector<std::unique_ptr<TQLVConstraintPlan>> FPlans;  // under FPlansLock

  TQLVConstraintDefs FConstraintDefs;
  TQLVTableData* LTableData;
};

// Only NOT NULL and Integer ranges are run here, and only raising calls
// are made, so the record's other arguments stay where the caller put them
// until a step of another kind hands everything on.
[[gnu::always_inline]] inline void TQLVBaseConstraintManager::CheckRecord(
    const TQLVFieldDefs* fieldDefs, TQLVCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
    const uint8_t* oldRecordBuffer, bool toInsert, const TQLVRecordID& currentRecordID, bool skipFKCheck) {
  const TQLVConstraintPlan* plan = FPlan.load(std::memory_order_acquire);
  if (plan == nullptr || plan->ConstraintsEdition != FConstraintDefs.Edition() || plan->Fields != fieldDefs ||
      (fieldDefs != nullptr && plan->FieldsEdition != fieldDefs->Edition())) {
    return CheckReplanning(fieldDefs, cursor, sessionID, newRecordBuffer, oldRecordBuffer, toInsert, currentRecordID,
                           skipFKCheck);
  }
  const TQLVConstraintStep* step = plan->Steps.data();
  const TQLVConstraintStep* const end = step + plan->Steps.size();
  for (; step != end; ++step) {
    if (step->Kind == TQLVConstraintStep::kNotNull) {
      if ((newRecordBuffer[step->NullByte] & step->NullMask) != 0) { RaiseStep(*step, fieldDefs, false); }
    } else if (step->Kind == TQLVConstraintStep::kInt32Range && step->Field->FBaseFieldType == bftSignedInt32 &&
               step->Field->FMemoryDataSize >= 4) {
      if ((newRecordBuffer[step->NullByte] & step->NullMask) != 0) { continue; }
      const int32_t value = DecodeFixed<int32_t>(newRecordBuffer + step->Field->FMemoryOffset);
      if (value < step->Low) { RaiseStep(*step, fieldDefs, true); }
      if (value > step->High) { RaiseStep(*step, fieldDefs, false); }
    } else {
      return CheckFrom(*plan, static_cast<size_t>(step - plan->Steps.data()), fieldDefs, cursor, sessionID,
                       newRecordBuffer, oldRecordBuffer, toInsert, currentRecordID, skipFKCheck);
    }
  }
}

}  // namespace qlv
