/*
 * Checks each record to be stored against a table's constraints, and links constraint definitions
 * to the fields and indexes they name. Checks find fields by object ID, so a definition has to be
 * linked before records are checked against it. Replan turns the definitions into steps in
 * definition order: RunStep answers NOT NULL and typed numeric ranges from the record bytes, and
 * hands the other steps to CheckDefinition, which works from the definition itself. A broken
 * constraint raises, so the first one in that order is the one reported. A plan is valid only for
 * the editions and field list it was made from.
 */
#include "engine/tables/QLVConstraintManager.h"

#include <algorithm>
#include <climits>
#include <string>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVRandom.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The table's field of that name, or nullptr.
const TQLVFieldDef* FieldByName(const TQLVFieldDefs* fieldDefs, std::u16string_view name) {
  // Callers have to test for nullptr, which stands both for an unknown name and for a table
  // without field definitions.
  return fieldDefs != nullptr ? fieldDefs->GetFieldDefByName(name) : nullptr;
}

// The field's bytes (linked, never copied) against the bound through the
// value comparison, which converts to the common type.
[[gnu::noinline]] int CompareAsValues(const uint8_t* bytes, const TQLVFieldDef& field, const TQLVVariant& bound) {
  // The variant only points at the record's bytes, so it must not outlive the record buffer; here
  // it ends with the call.
  TQLVVariant value;
  value.SetData(bytes, field.FMemoryDataSize, field.FBaseFieldType, false);
  switch (value.Compare(bound)) {
    case cmprLower: return -1;
    case cmprEqual: return 0;
    case cmprGreater: return 1;
    // A comparison with no order, as with a null on either side, is an error and not a verdict.
    // The range checks skip null bounds, and null fields are passed over before a range is looked
    // at.
    default: RaiseQLV(30140, msg::SValueIsNull);
  }
}

// A name made unique the way internal objects are.
std::u16string UniqueObjectName(std::u16string_view name) { return Utf8ToWide(MakeUniqueObjectName(WideToUtf8(name))); }

}  // namespace

TQLVBaseConstraintManager::TQLVBaseConstraintManager(TQLVTableData* aTableData) : LTableData(aTableData) {}

void TQLVBaseConstraintManager::LoadFromStream(TStream& stream) { FConstraintDefs.LoadFromStream(stream); }

void TQLVBaseConstraintManager::SaveToStream(TStream& stream) const { FConstraintDefs.SaveToStream(stream); }

// ---- The check of a record. It runs for every record stored: a plan is
// made once per edition of the definitions, the raising is out of line. ----

namespace {

using TFieldItems = std::span<const std::unique_ptr<TQLVMetaObjectDef>>;
using TStep = TQLVConstraintStep;

// -1 when no field has that object ID.
int32_t FindFieldNo(TFieldItems fields, int32_t objectID) {
  // The result is the position in the list, which is also the number of the field's bit in the
  // record's null flags. Empty slots are stepped over but still counted, so the numbers of later
  // fields do not shift.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] != nullptr && fields[i]->ObjectID() == objectID) { return static_cast<int32_t>(i); }
  }
  return -1;
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseFieldNoNotFound(int32_t code, int32_t objectID) {
  RaiseQLV(code, msg::SFieldNoNotFound, {objectID});
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseNullValue(int32_t code, const TQLVConstraintDef& def,
                                                           const TQLVMetaObjectDef& field) {
  RaiseQLV(code, msg::SConstraintNullValue, {def.Name(), field.Name()});
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseOutOfRange(const TQLVConstraintDefCheck& def,
                                                            const TQLVMetaObjectDef& field, bool below) {
  // Callers pass `below` as true only after a non-null minimum was failed, so the bound named in
  // the message exists; the same holds for the maximum. The first raise does not return, so the
  // second needs no else.
  if (below) { RaiseQLV(30029, msg::SCheckLower, {def.Name(), field.Name(), def.MinValue().AsString()}); }
  RaiseQLV(30030, msg::SCheckGreater, {def.Name(), field.Name(), def.MaxValue().AsString()});
}

int32_t RequireFieldNo(TFieldItems fields, int32_t objectID, int32_t code) {
  const int32_t fieldNo = FindFieldNo(fields, objectID);
  // The code comes from the caller, so that the error tells which kind of constraint names the
  // missing column.
  if (fieldNo < 0) { RaiseFieldNoNotFound(code, objectID); }
  return fieldNo;
}

// Field against bound: -1 below, 0 equal, 1 above. A bound of the field's
// own numeric type compares as a number read in place; every other pair
// goes through the value comparison.
template <class T>
int CompareBound(const TQLVFieldDef& field, const uint8_t* bytes, T value, const TQLVVariant& bound) {
  // The size test keeps DecodeFixed from reading past a bound whose data is shorter than its type.
  // With an Int16 field holding 5 and an Int16 bound of 7 the result is -1; the same 7 held as an
  // Int32 takes the slower path below.
  if (bound.DataType() == field.FBaseFieldType && bound.DataSize() >= static_cast<int32_t>(sizeof(T))) {
    const T limit = DecodeFixed<T>(bound.PData());
    return value < limit ? -1 : (limit < value ? 1 : 0);
  }
  return CompareAsValues(bytes, field, bound);
}

template <class T>
void CheckTypedRange(const TQLVConstraintDefCheck& def, const TQLVFieldDef& field, const uint8_t* bytes) {
  // The value is decoded once for both bounds. T must match the field's base type, and the caller
  // must have made sure that the field has at least sizeof(T) bytes.
  const T value = DecodeFixed<T>(bytes);
  if (!def.MinValue().IsNull() && CompareBound(field, bytes, value, def.MinValue()) < 0) {
    RaiseOutOfRange(def, field, true);
  }
  if (!def.MaxValue().IsNull() && CompareBound(field, bytes, value, def.MaxValue()) > 0) {
    RaiseOutOfRange(def, field, false);
  }
}

// Any type: both bounds through the value comparison.
void CheckValueRange(const TQLVConstraintDefCheck& def, const TQLVFieldDef& field, const uint8_t* bytes) {
  if (!def.MinValue().IsNull() && CompareAsValues(bytes, field, def.MinValue()) < 0) {
    RaiseOutOfRange(def, field, true);
  }
  if (!def.MaxValue().IsNull() && CompareAsValues(bytes, field, def.MaxValue()) > 0) {
    RaiseOutOfRange(def, field, false);
  }
}

// The width of a fixed-width number of that type read in place; 0 for the
// other types.
size_t NumberWidth(TQLVBaseFieldType type) {
  switch (type) {
    case bftSignedInt8:
    case bftUnsignedInt8: return 1;
    case bftSignedInt16:
    case bftUnsignedInt16: return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle: return 4;
    case bftSignedInt64:
    case bftDouble: return 8;
    default: return 0;
  }
}

// Both bounds inclusive; a null bound is not tested.
void CheckRange(const TQLVConstraintDefCheck& def, const uint8_t* recordBuffer, const TQLVFieldDef& field) {
  const uint8_t* bytes = recordBuffer + field.FMemoryOffset;
  // Numbers of the field's own width are read straight from the record.
  const size_t width = NumberWidth(field.FBaseFieldType);
  // A field with fewer bytes than its type needs is not decoded in place, since that would read
  // into whatever follows it in the record.
  if (width == 0 || field.FMemoryDataSize < static_cast<int32_t>(width)) { return CheckValueRange(def, field, bytes); }
  switch (field.FBaseFieldType) {
    case bftSignedInt8: return CheckTypedRange<int8_t>(def, field, bytes);
    case bftSignedInt16: return CheckTypedRange<int16_t>(def, field, bytes);
    case bftSignedInt32: return CheckTypedRange<int32_t>(def, field, bytes);
    case bftSignedInt64: return CheckTypedRange<int64_t>(def, field, bytes);
    case bftUnsignedInt8: return CheckTypedRange<uint8_t>(def, field, bytes);
    case bftUnsignedInt16: return CheckTypedRange<uint16_t>(def, field, bytes);
    case bftUnsignedInt32: return CheckTypedRange<uint32_t>(def, field, bytes);
    case bftSingle: return CheckTypedRange<float>(def, field, bytes);
    case bftDouble: return CheckTypedRange<double>(def, field, bytes);
    default: return CheckValueRange(def, field, bytes);
  }
}

// A number of that type at `bytes`, widened: every integer type read in
// place fits an Int64, and a Single a Double, with their order kept.
int64_t ReadInteger(TQLVBaseFieldType type, const uint8_t* bytes) {
  // Only the integer types NumberWidth knows may come here, because the default branch reads four
  // unsigned bytes for whatever else is passed. Widening keeps large unsigned values positive: an
  // UnsignedInt32 of 4294967295 stays above 0 instead of turning into -1.
  switch (type) {
    case bftSignedInt8: return DecodeFixed<int8_t>(bytes);
    case bftSignedInt16: return DecodeFixed<int16_t>(bytes);
    case bftSignedInt32: return DecodeFixed<int32_t>(bytes);
    case bftSignedInt64: return DecodeFixed<int64_t>(bytes);
    case bftUnsignedInt8: return DecodeFixed<uint8_t>(bytes);
    case bftUnsignedInt16: return DecodeFixed<uint16_t>(bytes);
    default: return DecodeFixed<uint32_t>(bytes);
  }
}

double ReadReal(TQLVBaseFieldType type, const uint8_t* bytes) {
  // Anything but a Single is read as eight bytes, so callers test with IsRealType first.
  return type == bftSingle ? DecodeFixed<float>(bytes) : DecodeFixed<double>(bytes);
}

bool IsRealType(TQLVBaseFieldType type) { return type == bftSingle || type == bftDouble; }

// A bound the plan may hold: null, or of the field's own type and width.
bool PlannableBound(const TQLVVariant& bound, TQLVBaseFieldType type, size_t width) {
  // The type test comes before the plan decodes the bound with the field's own type; a bound of
  // another type would have its bytes misread. A null bound passes because the plan records it as
  // absent.
  return bound.IsNull() || (bound.DataType() == type && bound.DataSize() >= static_cast<int32_t>(width));
}

// The step for a CHECK on `field`: a typed range when field and bounds
// allow one, otherwise the definition's own check.
void PlanRange(TStep& step, const TQLVConstraintDefCheck& check, const TQLVFieldDef& field) {
  const TQLVBaseFieldType type = field.FBaseFieldType;
  const size_t width = NumberWidth(type);
  const TQLVVariant& low = check.MinValue();
  const TQLVVariant& high = check.MaxValue();
  if (width == 0 || field.FMemoryDataSize < static_cast<int32_t>(width) || !PlannableBound(low, type, width) ||
      !PlannableBound(high, type, width)) {
    // Leaving the step's Kind as it was is what selects the fallback: RunStep sends a step that is
    // neither NOT NULL nor a typed range to CheckDefinition. One unsuitable bound is enough to
    // give up the typed range for both.
    return;
  }
  // The step points at the field definition instead of copying its offset, so RunStep reads the
  // offset as it is at the time of the check. FieldType remembers what the bounds were decoded as,
  // for RunStep to compare with the field's current type.
  step.Field = &field;
  step.FieldType = type;
  if (type == bftSignedInt32) {
    step.Kind = TStep::kInt32Range;
    // A missing bound becomes the end of the type's range, which no value can pass, so this kind
    // needs no flags. A minimum of 1 without a maximum gives Low 1 and High 2147483647: the value
    // 0 is refused and 2147483647 is accepted.
    step.Low = low.IsNull() ? INT32_MIN : DecodeFixed<int32_t>(low.PData());
    step.High = high.IsNull() ? INT32_MAX : DecodeFixed<int32_t>(high.PData());
    return;
  }
  // The wide kinds mark a missing bound with a flag. WideLow and WideHigh are filled only where
  // the flag is set, and only in the member that fits the Kind, so RunStep must test the flag
  // before it reads them.
  step.HasLow = !low.IsNull();
  step.HasHigh = !high.IsNull();
  if (IsRealType(type)) {
    step.Kind = TStep::kDoubleRange;
    if (step.HasLow) step.WideLow.D = ReadReal(type, low.PData());
    if (step.HasHigh) step.WideHigh.D = ReadReal(type, high.PData());
  } else {
    step.Kind = TStep::kInt64Range;
    if (step.HasLow) step.WideLow.I = ReadInteger(type, low.PData());
    if (step.HasHigh) step.WideHigh.I = ReadInteger(type, high.PData());
  }
}

bool PlanStands(const TQLVConstraintPlan* plan, const TQLVConstraintDefs& defs, const TQLVFieldDefs* fieldDefs) {
  // The field list is compared by address as well as by edition, because two different lists can
  // carry the same edition number. The address is compared first, and the edition is read only
  // from the list in use now.
  return plan != nullptr && plan->ConstraintsEdition == defs.Edition() && plan->Fields == fieldDefs &&
         (fieldDefs == nullptr || plan->FieldsEdition == fieldDefs->Edition());
}

}  // namespace

void TQLVBaseConstraintManager::CheckConstraints(TQLVCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                                 const uint8_t* oldRecordBuffer, bool toInsert,
                                                 const TQLVRecordID& currentRecordID, bool skipFKCheck) {
  // There is no result to test: a record that breaks a constraint raises, and a normal return
  // means that it may be stored.
  return CheckRecord(LTableData->TableFieldDefs(), cursor, sessionID, newRecordBuffer, oldRecordBuffer, toInsert,
                     currentRecordID, skipFKCheck);
}

const TQLVConstraintPlan* TQLVBaseConstraintManager::Replan(const TQLVFieldDefs* fieldDefs) const {
  // The lock is for making plans only. It is released before any step runs, so slow index or
  // foreign key checks do not hold up other sessions that need a plan.
  std::lock_guard<std::mutex> lock(FPlansLock);
  // Another check may have made it meanwhile.
  const TQLVConstraintPlan* current = FPlan.load(std::memory_order_acquire);
  if (PlanStands(current, FConstraintDefs, fieldDefs)) { return current; }

  auto plan = std::make_unique<TQLVConstraintPlan>();
  // The editions are noted together with the list's address, since PlanStands compares all three
  // to decide whether the plan can still be used.
  plan->ConstraintsEdition = FConstraintDefs.Edition();
  plan->Fields = fieldDefs;
  plan->FieldsEdition = fieldDefs != nullptr ? fieldDefs->Edition() : 0;
  const TFieldItems fields = fieldDefs != nullptr ? fieldDefs->Items() : TFieldItems{};
  const auto items = FConstraintDefs.Items();
  plan->Steps.reserve(items.size());
  for (size_t slot = 0; slot < items.size(); ++slot) {
    const auto* def = static_cast<const TQLVConstraintDef*>(items[slot].get());
    // An empty slot gets no step, so a step's index in the plan can differ from its slot. This is
    // why each step carries its own Slot.
    if (def == nullptr) { continue; }
    TStep step;
    step.Slot = static_cast<uint32_t>(slot);
    const TQLVConstraintType type = def->ConstraintType();
    if (type == ctNotNull || type == ctCheck) {
      // A column no field has is the definition's own check: it raises in
      // its turn.
      const int32_t columnID = type == ctNotNull ? static_cast<const TQLVConstraintDefNotNull*>(def)->ColumnObjectID()
                                                 : static_cast<const TQLVConstraintDefCheck*>(def)->ColumnObjectID();
      const int32_t fieldNo = FindFieldNo(fields, columnID);
      if (fieldNo >= 0) {
        step.FieldNo = fieldNo;
        // The null flags start at the record's first byte, one bit per field, lowest bit first.
        // Field 10 gives byte 10 / 8 = 1 and mask 1 << (10 % 8) = 4, so the test is
        // newRecordBuffer[1] & 4.
        step.NullByte = static_cast<uint32_t>(fieldNo) / 8;
        step.NullMask = static_cast<uint8_t>(1u << (fieldNo % 8));
        if (type == ctNotNull) {
          step.Kind = TStep::kNotNull;
        } else {
          PlanRange(step, static_cast<const TQLVConstraintDefCheck&>(*def),
                    static_cast<const TQLVFieldDef&>(*fields[static_cast<size_t>(fieldNo)]));
        }
      }
    }
    // Each definition gets a step, even a foreign key or one whose column was not found. Steps
    // keep the order of the definitions, which decides the error reported for a record that breaks
    // several of them.
    plan->Steps.push_back(step);
  }
  // The pointer is taken before the move, which leaves `plan` empty.
  const TQLVConstraintPlan* made = plan.get();
  // The plan gets its lasting owner before it is published. Earlier plans stay in the list,
  // because another thread may still be walking one it loaded before this one was made.
  FPlans.push_back(std::move(plan));
  // The release store makes the filled steps visible to a thread that loads the pointer with
  // acquire, so a reader without the lock never sees a half-built plan.
  FPlan.store(made, std::memory_order_release);
  return made;
}

void TQLVBaseConstraintManager::CheckReplanning(const TQLVFieldDefs* fieldDefs, TQLVCursor* cursor, int32_t sessionID,
                                                const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer,
                                                bool toInsert, const TQLVRecordID& currentRecordID, bool skipFKCheck) {
  // The check starts at step 0, since progress made under another plan says nothing about this
  // one: its steps may stand for other definitions.
  CheckFrom(*Replan(fieldDefs), 0, fieldDefs, cursor, sessionID, newRecordBuffer, oldRecordBuffer, toInsert,
            currentRecordID, skipFKCheck);
}

void TQLVBaseConstraintManager::CheckFrom(const TQLVConstraintPlan& plan, size_t first, const TQLVFieldDefs* fieldDefs,
                                          TQLVCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                          const uint8_t* oldRecordBuffer, bool toInsert,
                                          const TQLVRecordID& currentRecordID, bool skipFKCheck) {
  // Steps before `first` are taken as already passed by the caller. With `first` at or beyond the
  // number of steps nothing is checked.
  for (size_t i = first; i < plan.Steps.size(); ++i) {
    RunStep(plan.Steps[i], fieldDefs, cursor, sessionID, newRecordBuffer, oldRecordBuffer, toInsert, currentRecordID,
            skipFKCheck);
  }
}

void TQLVBaseConstraintManager::RunStep(const TQLVConstraintStep& step, const TQLVFieldDefs* fieldDefs,
                                        TQLVCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                        const uint8_t* oldRecordBuffer, bool toInsert,
                                        const TQLVRecordID& currentRecordID, bool skipFKCheck) {
  if (step.Kind == TStep::kNotNull) {
    // A set bit means that the field is null. The value bytes are not looked at.
    if ((newRecordBuffer[step.NullByte] & step.NullMask) != 0) { RaiseStep(step, fieldDefs, false); }
    return;
  }
  // A typed range holds while the field keeps the type and width its
  // bounds were read for; one retyped in place is checked as it now is.
  const bool typed =
      step.Kind == TStep::kInt32Range || step.Kind == TStep::kInt64Range || step.Kind == TStep::kDoubleRange;
  // Type and size are tested again on each record, because the plan holds a pointer to a
  // definition that can be altered in place. When they no longer fit, control falls through to
  // CheckDefinition, which reads the field and the bounds afresh.
  if (typed && step.Field->FBaseFieldType == step.FieldType &&
      step.Field->FMemoryDataSize >= static_cast<int32_t>(NumberWidth(step.FieldType))) {
    // A null value satisfies a CHECK range; refusing nulls is the task of NOT NULL and primary key
    // constraints. The test must come before the decoding, as the bytes of a null field are no
    // value to compare.
    if ((newRecordBuffer[step.NullByte] & step.NullMask) != 0) { return; }
    const uint8_t* bytes = newRecordBuffer + step.Field->FMemoryOffset;
    if (step.Kind == TStep::kInt32Range) {
      const int32_t value = DecodeFixed<int32_t>(bytes);
      // Both bounds are inclusive: with Low 1 and High 10 the values 1 and 10 pass, 0 raises 30029
      // and 11 raises 30030.
      if (value < step.Low) { RaiseStep(step, fieldDefs, true); }
      if (value > step.High) { RaiseStep(step, fieldDefs, false); }
    } else if (step.Kind == TStep::kInt64Range) {
      const int64_t value = ReadInteger(step.FieldType, bytes);
      if (step.HasLow && value < step.WideLow.I) { RaiseStep(step, fieldDefs, true); }
      if (step.HasHigh && value > step.WideHigh.I) { RaiseStep(step, fieldDefs, false); }
    } else {
      const double value = ReadReal(step.FieldType, bytes);
      if (step.HasLow && value < step.WideLow.D) { RaiseStep(step, fieldDefs, true); }
      if (step.HasHigh && value > step.WideHigh.D) { RaiseStep(step, fieldDefs, false); }
    }
    return;
  }
  // Without field definitions an empty list is passed on, so a constraint that needs a column
  // raises its field-not-found error there instead of reading through a null pointer.
  CheckDefinition(step.Slot, fieldDefs != nullptr ? fieldDefs->Items() : TFieldItems{}, cursor, sessionID,
                  newRecordBuffer, oldRecordBuffer, toInsert, currentRecordID, skipFKCheck);
}

void TQLVBaseConstraintManager::RaiseStep(const TQLVConstraintStep& step, const TQLVFieldDefs* fieldDefs,
                                          bool below) const {
  // The plan is of the definitions as they stand: slot and field number
  // still name them.
  const auto& def = static_cast<const TQLVConstraintDef&>(*FConstraintDefs.Items()[step.Slot]);
  // `fieldDefs` cannot be null here: only steps whose column was found in the field list get a
  // kind that leads to this method.
  const TQLVMetaObjectDef& field = *fieldDefs->Items()[static_cast<size_t>(step.FieldNo)];
  if (step.Kind == TStep::kNotNull) { RaiseNullValue(30026, def, field); }
  RaiseOutOfRange(static_cast<const TQLVConstraintDefCheck&>(def), field, below);
}

void TQLVBaseConstraintManager::CheckDefinition(size_t slot, TFieldItems fields, TQLVCursor* cursor, int32_t sessionID,
                                                const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer,
                                                bool toInsert, const TQLVRecordID& currentRecordID, bool skipFKCheck) {
  // The slot is resolved anew for each record, so this path uses the definition's current bounds
  // and columns, whatever the plan recorded.
  auto& def = static_cast<TQLVConstraintDef&>(*FConstraintDefs.Items()[slot]);
  switch (def.ConstraintType()) {
    case ctNotNull: {
      // Planned NOT NULL steps are answered in RunStep, so this case is mainly reached when the
      // column matched no field, and then raises 30024.
      const int32_t fieldNo =
          RequireFieldNo(fields, static_cast<const TQLVConstraintDefNotNull&>(def).ColumnObjectID(), 30024);
      if (IsRecordFieldNull(newRecordBuffer, fieldNo)) {
        RaiseNullValue(30026, def, *fields[static_cast<size_t>(fieldNo)]);
      }
      break;
    }
    case ctCheck: {
      const auto& check = static_cast<const TQLVConstraintDefCheck&>(def);
      const int32_t fieldNo = RequireFieldNo(fields, check.ColumnObjectID(), 30028);
      // A null passes, as it does in the typed path of RunStep; the two have to agree, since the
      // types of field and bounds alone decide which of them runs.
      if (IsRecordFieldNull(newRecordBuffer, fieldNo)) { break; }
      CheckRange(check, newRecordBuffer, static_cast<const TQLVFieldDef&>(*fields[static_cast<size_t>(fieldNo)]));
      break;
    }
    case ctPK:
    case ctUnique:
      CheckKey(static_cast<const TQLVConstraintDefUnique&>(def), fields, sessionID, newRecordBuffer, oldRecordBuffer,
               toInsert, currentRecordID);
      break;
    case ctFK:
      // The skip flag is tested first, so a caller that sets it also saves the lookup. Other
      // constraints are still checked when it is set.
      if (!skipFKCheck &&
          LTableData->IsForeignKeyConstraintFailed(cursor, static_cast<TQLVConstraintDefForeignKey*>(&def))) {
        RaiseQLV(11420, msg::SForeignKeyViolated, {def.Name(), LTableData->TableName()});
      }
      break;
    case ctFKAction:
      // Actions run when the referenced record changes, not here.
      break;
    default: RaiseQLV(30036, msg::SNotImplementedYet);
  }
}

void TQLVBaseConstraintManager::CheckKey(const TQLVConstraintDefUnique& def, TFieldItems fields, int32_t sessionID,
                                         const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                                         const TQLVRecordID& currentRecordID) {
  const bool primary = def.ConstraintType() == ctPK;
  if (primary) {
    // A null key is refused before the index is asked about duplicates.
    for (const TQLVConstraintColumn& column : def.Columns) {
      // Only primary keys are tested for nulls here. For a unique constraint, a null in the key is
      // left to the table's uniqueness check below.
      const int32_t fieldNo = RequireFieldNo(fields, column.ColumnObjectID, 30329);
      if (IsRecordFieldNull(newRecordBuffer, fieldNo)) {
        RaiseNullValue(30330, def, *fields[static_cast<size_t>(fieldNo)]);
      }
    }
  }
  // The old record and `toInsert` go along so that the table can tell an insert from an update of
  // the record that already holds the key.
  if (LTableData->IsUniqueConstraintFailed(sessionID, def.FIndexObjectID, newRecordBuffer, oldRecordBuffer, toInsert,
                                           currentRecordID)) {
    if (primary) { RaiseQLV(30319, msg::SPrimaryKeyDuplicate, {def.Name()}); }
    RaiseQLV(30320, msg::SUniqueDuplicate, {def.Name()});
  }
}

// Resolves the names in a definition to object IDs, which are what the record checks use. The
// fields must exist before this runs, and for a key its index too. A name that is not found raises
// with a code that tells the kind of constraint; columns linked before the failing one keep their
// new IDs.
void TQLVBaseConstraintManager::LinkObjectId(TQLVConstraintDef* constraintDef) {
  const TQLVFieldDefs* fieldDefs = LTableData->FieldDefs();
  switch (constraintDef->ConstraintType()) {
    case ctPK:
    case ctUnique: {
      auto* key = static_cast<TQLVConstraintDefUnique*>(constraintDef);
      const bool primary = key->ConstraintType() == ctPK;
      const TQLVIndexDefs* indexDefs = LTableData->IndexDefs();
      const TQLVIndexDef* index = indexDefs != nullptr ? indexDefs->GetIndexDefByName(key->FIndexName) : nullptr;
      if (index == nullptr) { RaiseQLV(primary ? 30325 : 30326, msg::SIndexNotFound, {key->FIndexName}); }
      // The ID found by name replaces whatever the definition held before, so the index name is
      // what decides here.
      key->FIndexObjectID = index->ObjectID();
      for (TQLVConstraintColumn& column : key->Columns) {
        const TQLVFieldDef* field = FieldByName(fieldDefs, column.ColumnName);
        if (field == nullptr) { RaiseQLV(primary ? 30331 : 30332, msg::SFieldNotFound, {column.ColumnName}); }
        column.ColumnObjectID = field->ObjectID();
      }
      break;
    }
    case ctFK: {
      auto* foreignKey = static_cast<TQLVConstraintDefForeignKey*>(constraintDef);
      for (TQLVConstraintColumn& column : foreignKey->Columns) {
        const TQLVFieldDef* field = FieldByName(fieldDefs, column.ColumnName);
        if (field == nullptr) { RaiseQLV(11419, msg::SFieldNotFound, {column.ColumnName}); }
        column.ColumnObjectID = field->ObjectID();
      }
      break;
    }
    case ctNotNull: {
      auto* notNull = static_cast<TQLVConstraintDefNotNull*>(constraintDef);
      const TQLVFieldDef* field = FieldByName(fieldDefs, notNull->FColumnName);
      if (field == nullptr) { RaiseQLV(30027, msg::SFieldNotFound, {notNull->FColumnName}); }
      notNull->SetColumnObjectID(field->ObjectID());
      break;
    }
    case ctCheck: {
      auto* check = static_cast<TQLVConstraintDefCheck*>(constraintDef);
      const TQLVFieldDef* field = FieldByName(fieldDefs, check->FColumnName);
      if (field == nullptr) { RaiseQLV(30027, msg::SFieldNotFound, {check->FColumnName}); }
      check->SetColumnObjectID(field->ObjectID());
      break;
    }
    case ctFKAction: break;
    default: RaiseQLV(30037, msg::SNotImplementedYet);
  }
}

void TQLVBaseConstraintManager::LinkObjectIds() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    // The first definition that cannot be linked raises and ends the loop, leaving those after it
    // unlinked.
    if (TQLVConstraintDef* def = FConstraintDefs.GetDef(i)) { LinkObjectId(def); }
  }
}

bool TQLVBaseConstraintManager::NameTaken(std::u16string_view name, const TQLVConstraintDef* self) const {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    // `self` is left out so that a definition does not collide with its own name. With nullptr the
    // name is tested against all of them, which suits a definition not yet added.
    if (def != nullptr && def != self && SameObjectName(def->Name(), name)) { return true; }
  }
  return false;
}

void TQLVBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    // Names already given are kept, so calling this again changes only definitions that still have
    // none.
    if (def == nullptr || !def->Name().empty()) { continue; }
    std::u16string base;
    switch (def->ConstraintType()) {
      case ctFK:
      case ctFKAction: base = UniqueObjectName(u"FOREIGN_KEY_"); break;
      case ctNotNull: base = u"$C_NotNull$" + static_cast<TQLVConstraintDefNotNull*>(def)->FColumnName; break;
      case ctCheck: base = u"$C_Check$" + static_cast<TQLVConstraintDefCheck*>(def)->FColumnName; break;
      default:
        // A key constraint is named after its index; one without is a
        // definition error of the caller.
        RaiseQLV(30038, msg::SNotImplementedYet);
    }
    // The suffix is added to the base on each try, so a name does not grow with repeated
    // collisions. A second unnamed NOT NULL on column Qty finds $C_NotNull$Qty taken and becomes,
    // say, $C_NotNull$Qty4711. Names set earlier in this loop count as taken too.
    std::u16string name = base;
    while (NameTaken(name, def)) {
      const std::string suffix = std::to_string(RandomInt(65535));
      // Copying char by char into UTF-16 is correct because the suffix holds only ASCII digits.
      name = base + std::u16string(suffix.begin(), suffix.end());
    }
    def->SetName(name);
  }
}

void TQLVBaseConstraintManager::AddConstraintFromIndex(TQLVIndexDef* indexDef) {
  TQLVConstraintDefUnique* key = nullptr;
  // The primary flag is tested first, so an index marked both primary and unique gives one primary
  // key constraint. An index with neither flag adds nothing.
  if (indexDef->FPrimary != 0) {
    key = FConstraintDefs.AddPK();
  } else if (indexDef->FUnique != 0) {
    key = FConstraintDefs.AddUnique();
  } else {
    return;
  }
  try {
    key->SetName(indexDef->Name());
    key->FIndexName = indexDef->Name();
    key->FIndexObjectID = indexDef->ObjectID();
    key->Columns.clear();
    for (int32_t c = 0; c < indexDef->ColumnCount(); ++c) {
      // The column's object ID starts as 0 and is filled in by LinkObjectId below.
      key->Columns.push_back({indexDef->GetIndexColumn(c).FieldName(), 0});
    }
    key->SetObjectID(LTableData->GetNewObjectId());
    // Linking looks the index up by name among the table's index definitions, so the index must be
    // listed there before this method is called.
    LinkObjectId(key);
  } catch (...) {
    // A key that cannot be linked is not left behind half made.
    FConstraintDefs.Delete(FConstraintDefs.Count() - 1);
    throw;
  }
}

void TQLVBaseConstraintManager::DeleteConstraintForIndexID(int32_t indexObjectID) {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    // The type test must come before the cast, since only key constraints have an index ID.
    if (def != nullptr && (def->ConstraintType() == ctPK || def->ConstraintType() == ctUnique) &&
        static_cast<const TQLVConstraintDefUnique*>(def)->FIndexObjectID == indexObjectID) {
      FConstraintDefs.Delete(i);
      // At most one constraint is removed, and the loop ends at once because the deletion changes
      // the list it is walking. Without a match nothing happens.
      break;
    }
  }
}

TQLVConstraintDefForeignKeyAction* TQLVBaseConstraintManager::AddForeignKeyAction(
    TQLVConstraintDefForeignKey* constraintDef, std::u16string_view referencedTableName,
    int32_t referencedTableObjectID) {
  std::u16string name = constraintDef->Name() + u"_Action";
  // The plain name is tried first: FK1 gives FK1_Action. Only when that is taken is a unique name
  // made from FK1_Action_, and it is tested again in the same way.
  while (NameTaken(name, nullptr)) { name = UniqueObjectName(constraintDef->Name() + u"_Action_"); }
  TQLVConstraintDefForeignKeyAction* action = FConstraintDefs.AddFKAction();
  if (action == nullptr) { return nullptr; }
  action->SetName(name);
  action->SetObjectID(LTableData->GetNewObjectId());
  action->FReferencedTableName.assign(referencedTableName);
  action->FReferencedTableObjectID = referencedTableObjectID;
  // The foreign key's name and ID are copied as they are now, so it must have both before this
  // call. The columns and rules below are copies as well: a later change to the foreign key does
  // not reach the action.
  action->FReferencedFKName = constraintDef->Name();
  action->FReferencedFKObjectID = constraintDef->ObjectID();
  action->Columns = constraintDef->Columns;
  action->FDeleteAction = constraintDef->FDeleteAction;
  action->FUpdateAction = constraintDef->FUpdateAction;
  action->FMatchType = constraintDef->FMatchType;
  return action;
}

}  // namespace qlv
