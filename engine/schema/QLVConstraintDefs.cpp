/*
 * Manages a table's constraints as an owning list, creating each one from its type value. Adding,
 * loading and copying all go through NewConstraint and NoteType, which keeps two flags telling
 * whether plain foreign keys and foreign keys with actions are present. Adding can only raise a
 * flag, so removals recompute both from the remaining items. In a stream, a count comes first,
 * then a type byte and the body of each constraint.
 */
#include "engine/schema/QLVConstraintDefs.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

namespace {

// Takes a raw byte so that a stored value outside the enumeration reaches the default case. The
// null result leaves the reaction to the caller: AddByType passes it on, loading raises.
std::unique_ptr<TQLVConstraintDef> NewConstraint(uint8_t type) {
  switch (type) {
    case ctPK: return std::make_unique<TQLVConstraintDefPrimary>();
    case ctFK: return std::make_unique<TQLVConstraintDefForeignKey>();
    case ctUnique: return std::make_unique<TQLVConstraintDefUnique>();
    case ctNotNull: return std::make_unique<TQLVConstraintDefNotNull>();
    case ctCheck: return std::make_unique<TQLVConstraintDefCheck>();
    case ctFKAction: return std::make_unique<TQLVConstraintDefForeignKeyAction>();
    default: return nullptr;
  }
}

// Some FK-with-actions definition whose `action` is not cfkaNoAction.
bool AnyForeignKeyAction(std::span<const std::unique_ptr<TQLVMetaObjectDef>> defs,
                         TQLVConstraintForeignKeyAction TQLVConstraintDefForeignKeyAction::*action) {
  for (const auto& def : defs) {
    const auto* fk = dynamic_cast<const TQLVConstraintDefForeignKeyAction*>(def.get());
    // A plain foreign key passes the cast too, because its class derives from this one, hence the
    // type test. Only cfkaNoAction counts as no action; cfkaDefault counts as one.
    if (fk != nullptr && fk->ConstraintType() == ctFKAction && fk->*action != cfkaNoAction) return true;
  }
  return false;
}

}  // namespace

void TQLVConstraintDefs::NoteType(TQLVConstraintType type) {
  if (type == ctFK) FForeignKeysExists = true;
  if (type == ctFKAction) FForeignKeysActionsExists = true;
}

TQLVConstraintDef* TQLVConstraintDefs::AddByType(TQLVConstraintType type) {
  std::unique_ptr<TQLVConstraintDef> def = NewConstraint(type);
  if (def == nullptr) return nullptr;
  NoteType(type);
  // The list owns the object; the returned pointer is for filling it in and must not be deleted.
  return static_cast<TQLVConstraintDef*>(Append(std::move(def)));
}

TQLVConstraintDefNotNull* TQLVConstraintDefs::AddNotNull() {
  // This downcast, like those below, relies on NewConstraint creating exactly this class for the
  // type; change the two together.
  return static_cast<TQLVConstraintDefNotNull*>(AddByType(ctNotNull));
}
TQLVConstraintDefCheck* TQLVConstraintDefs::AddCheck() {
  return static_cast<TQLVConstraintDefCheck*>(AddByType(ctCheck));
}
TQLVConstraintDefPrimary* TQLVConstraintDefs::AddPK() {
  return static_cast<TQLVConstraintDefPrimary*>(AddByType(ctPK));
}
TQLVConstraintDefUnique* TQLVConstraintDefs::AddUnique() {
  return static_cast<TQLVConstraintDefUnique*>(AddByType(ctUnique));
}
TQLVConstraintDefForeignKey* TQLVConstraintDefs::AddFK() {
  return static_cast<TQLVConstraintDefForeignKey*>(AddByType(ctFK));
}
TQLVConstraintDefForeignKeyAction* TQLVConstraintDefs::AddFKAction() {
  return static_cast<TQLVConstraintDefForeignKeyAction*>(AddByType(ctFKAction));
}

void TQLVConstraintDefs::LoadFromStream(TStream& stream) {
  const int32_t count = LoadCount(stream);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t type = ReadStreamByte(stream, 10220);
    std::unique_ptr<TQLVConstraintDef> def = NewConstraint(type);
    if (def == nullptr) RaiseQLV(30316, msg::SUnknownConstraintType, {int32_t{type}});
    def->LoadFromStream(stream);
    NoteType(def->ConstraintType());
    // Appended only once fully loaded: if the body raises, the half-read object is destroyed and
    // does not enter the list.
    Append(std::move(def));
  }
}

void TQLVConstraintDefs::SaveToStream(TStream& stream) const {
  WriteStreamInt32(DefinedCount(), stream, 10158);
  for (const auto& def : Items()) {
    // Empty slots write nothing, so the count in front must cover filled slots only, or a reader
    // would run out of step.
    if (def == nullptr) continue;
    WriteStreamByte(static_cast<const TQLVConstraintDef&>(*def).ConstraintType(), stream, 10219);
    def->SaveToStream(stream);
  }
}

void TQLVConstraintDefs::Assign(const TQLVMetaObjectDefs& source) {
  // Without this test, Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const auto* def = dynamic_cast<const TQLVConstraintDef*>(source.GetDef(i));
    if (def == nullptr) continue;
    TQLVConstraintDef* added = AddByType(def->ConstraintType());
    if (added == nullptr) RaiseQLV(30035, msg::SNotImplementedYet);
    // The new object has the source's own type, so the virtual Assign copies every member of that
    // kind, not just the base part.
    added->Assign(*def);
  }
}

void TQLVConstraintDefs::Delete(int32_t index) {
  TQLVMetaObjectDefs::Delete(index);
  // The deleted item may have been the last foreign key of its kind, which only a scan of the rest
  // can tell.
  RecalcFlags();
}

void TQLVConstraintDefs::Clear() {
  TQLVMetaObjectDefs::Clear();
  FForeignKeysExists = false;
  FForeignKeysActionsExists = false;
}

void TQLVConstraintDefs::RecalcFlags() {
  FForeignKeysExists = false;
  FForeignKeysActionsExists = false;
  for (const auto& def : Items())
    if (def != nullptr) NoteType(static_cast<const TQLVConstraintDef&>(*def).ConstraintType());
}

bool TQLVConstraintDefs::ForeignKeysActionsUpdateExists() const {
  // The flag spares the scan when there is no foreign key with actions.
  return FForeignKeysActionsExists && AnyForeignKeyAction(Items(), &TQLVConstraintDefForeignKeyAction::FUpdateAction);
}

bool TQLVConstraintDefs::ForeignKeysActionsDeleteExists() const {
  return FForeignKeysActionsExists && AnyForeignKeyAction(Items(), &TQLVConstraintDefForeignKeyAction::FDeleteAction);
}

// Removes both foreign key kinds, but copies only plain ones to `dest`, which may be null. From
// PK, FK, FKAction, CHECK, the list keeps PK and CHECK, and `dest` gains the FK. `dest` must be
// another collection, since keys added here would be met again by the loop.
void TQLVConstraintDefs::ExtractForeignKeys(TQLVConstraintDefs* dest) {
  for (int32_t i = 0; i < GetCount();) {
    const auto* def = static_cast<const TQLVConstraintDef*>(Items()[static_cast<size_t>(i)].get());
    const bool fk = def != nullptr && (def->ConstraintType() == ctFK || def->ConstraintType() == ctFKAction);
    if (!fk) {
      ++i;
      continue;
    }
    // The copy has to come before EraseAt, which ends the life of `def`. The index then stays put,
    // because the next item moves into this slot.
    if (dest != nullptr && def->ConstraintType() == ctFK) dest->AddFK()->Assign(*def);
    EraseAt(i);
  }
  RecalcFlags();
}

}  // namespace qlv
