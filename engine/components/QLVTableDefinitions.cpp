// The table component's definition operations: create, delete, empty and
// rename the table, rename a field, add and drop constraints and indexes,
// and the table's bookkeeping (last autoincrement values, state). Each runs
// on a work cursor made for the call, or on the open table's own cursor
// where it must, while the database component is held open.
#include <memory>

#include "engine/base/QLVException.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDefinitionConversions.h"
#include "engine/components/QLVTable.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVIndexDefs.h"
#include "platform/os/QLVText.h"

namespace qlv {

// Changes to a closed table share one path: CheckInactive, a flag hold, then work on an exclusive,
// writable cursor that MakeWorkCursor builds and the calling method owns. The hold is taken before
// the cursor is made and outlives it. Index changes go through WithIndexCursor instead, which also
// accepts an open table, and mark IndexDefs as out of date once they succeed. FTableName is shared
// by all of this, and CreateTable and RenameTable write it back. The autoincrement methods need an
// open handle, while GetTableState can fall back to the database component.
std::unique_ptr<TQLVCursor> TQLVTable::MakeWorkCursor(bool allowViews, int32_t code) {
  std::unique_ptr<TQLVCursor> cursor;
  // Without a session the pointer stays null, so a missing session and a cursor that was not made
  // end in the same error, told apart by operation through `code`.
  if (TQLVBaseSession* session = GetBaseSession()) cursor.reset(session->CreateCursor(FTableName, allowViews));
  if (cursor == nullptr) RaiseQLV(code, msg::SCannotCreateCursor);
  cursor->SetSession(GetBaseSession());
  cursor->SetTableName(FTableName);
  cursor->SetTemporary(Temporary());
  cursor->SetInMemory(InMemory());
  cursor->SetReadOnly(false);
  cursor->SetExclusive(true);
  return cursor;
}

// Passes when no database component is attached, so callers run it after taking the hold.
void TQLVTable::CheckWritableDatabase() {
  if (Database() != nullptr && Database()->ReadOnly()) DatabaseError(msg::SDatabaseReadOnly);
}

void TQLVTable::CreateTable() {
  CheckInactive();
  // Only a temporary table may start without a name; it takes the cursor's name at the end.
  if (!Temporary() && FTableName.empty()) DatabaseError(msg::SMissingTableName, this);
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  CheckWritableDatabase();
  std::unique_ptr<TQLVCursor> cursor = MakeWorkCursor(true, 10919);
  cursor->SetCreateTableStarted(true);
  cursor->SetComment(FComment);
  cursor->SetMemoryTableAllocBy(FMemoryTableAllocBy);
  AddPersistentFieldDefs(*this);
  // AdvFieldDefs win when there are any: with two of them and five FieldDefs, FieldDefs are
  // rewritten from the two. Only an empty AdvFieldDefs is filled from FieldDefs. The index
  // conversion below reads both lists, so this has to come first.
  if (AdvFieldDefs().Count() == 0)
    FieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs());
  else
    AdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
  // With no IndexDefs, whatever AdvIndexDefs already holds is kept and used for the new table.
  if (IndexDefs().Count() > 0) {
    AdvIndexDefs().Clear();
    IndexDefsToEngineIndexDefs(IndexDefs(), AdvIndexDefs(), &FieldDefs(), &AdvFieldDefs());
  }
  // A temporary table keeps no constraints but its foreign keys.
  AdvFieldDefsToEngineDefs(AdvFieldDefs(), QLVFieldDefs(), AdvIndexDefs(), Temporary(), QLVConstraintDefs());
  ForeignKeyDefsToConstraintDefs(ForeignKeyDefs(), QLVConstraintDefs());
  cursor->CreateTable(&QLVFieldDefs(), &AdvIndexDefs(), &QLVConstraintDefs());
  // Later calls on this component must find the table under the name it was really created with.
  if (Temporary()) FTableName = cursor->TableName();
}

void TQLVTable::DeleteTable(bool cascade) {
  CheckInactive();
  if (FTableName.empty()) DatabaseError(msg::SMissingTableName, this);
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  CheckWritableDatabase();
  // Delete, empty and rename ask for a cursor with views disallowed; the other definition
  // operations here allow them.
  MakeWorkCursor(false, 10920)->DeleteTable(cascade);
}

void TQLVTable::EmptyTable() {
  CheckInactive();
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  CheckWritableDatabase();
  MakeWorkCursor(false, 10921)->EmptyTable();
}

void TQLVTable::RenameTable(const std::u16string& newTableName) {
  CheckInactive();
  // Refuses early if a read-only database is already attached; the second check covers one that is
  // attached only once the hold is taken.
  CheckWritableDatabase();
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  CheckWritableDatabase();
  MakeWorkCursor(false, 10922)->RenameTable(newTableName);
  // Reached only if the rename did not throw, so a failure leaves the component on the old name.
  FTableName = newTableName;
}

void TQLVTable::RenameField(const std::u16string& fieldName, const std::u16string& newFieldName) {
  CheckInactive();
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  MakeWorkCursor(true, 10959)->RenameField(fieldName, newFieldName);
}

void TQLVTable::AddForeignKey(const TQLVForeignKeyDef& foreignKeyDef) {
  CheckInactive();
  if (!Exists()) DatabaseError(FormatText(msg::STableDoesNotExist, {FTableName}), this);
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  std::unique_ptr<TQLVCursor> cursor = MakeWorkCursor(true, 11580);
  // The key is added through an opened cursor with its field definitions set up, so both steps
  // precede AddForeignKey.
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  cursor->InternalInitFieldDefs();
  TQLVConstraintDefForeignKey constraint;
  ForeignKeyDefToConstraintDef(foreignKeyDef, constraint);
  cursor->AddForeignKey(&constraint);
}

void TQLVTable::DeleteConstraint(const std::u16string& name, bool cascade) {
  CheckInactive();
  if (!Exists()) DatabaseError(FormatText(msg::STableDoesNotExist, {FTableName}), this);
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  std::unique_ptr<TQLVCursor> cursor = MakeWorkCursor(true, 11579);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  cursor->DeleteConstraint(name, cascade, false);
}

// ---------------------------------------------------------------- indexes

void TQLVTable::WithIndexCursor(int32_t notExclusiveCode, const std::function<void(TQLVCursor&)>& step) {
  // AddIndex resolves its field names against these definitions, so they are brought up to date
  // before the step runs.
  FieldDefs().Update();
  TDBFlagHold hold(*this, kDBFlagIndex);
  const bool exclusive = FExclusive;
  // Runs on a throwing step too. The cursor made below is declared later and is therefore
  // destroyed before the flag is put back.
  TScopeExit restore([&] { FExclusive = exclusive; });
  if (Active()) {
    CheckBrowseMode();
    CursorPosChanged();
    TQLVCursor& cursor = KeyCursor(notExclusiveCode);
    // An open table stored on disk must already be held exclusively; in-memory and temporary
    // tables are exempt.
    if (!InMemory() && !Temporary() && !cursor.Exclusive())
      RaiseQLV(notExclusiveCode, msg::STableNotExclusive, {FTableName});
    step(cursor);
    return;
  }
  // Set before MakeOpenCursor, so a closed table is opened exclusively whatever the component's
  // own setting.
  FExclusive = true;
  std::unique_ptr<TQLVCursor> cursor = MakeOpenCursor();
  if (cursor == nullptr) RaiseQLV(10916, msg::SCannotCreateCursor);
  step(*cursor);
}

void TQLVTable::AddIndex(const std::u16string& name, const std::u16string& fields, uint8_t options,
                         const std::u16string& descFields, const std::u16string& caseInsFields) {
  WithIndexCursor(11617, [&](TQLVCursor& cursor) {
    // These checks run inside the step, so a table that is not exclusive is reported before an
    // empty name.
    if (name.empty()) RaiseQLV(20046, msg::SInvalidIndexName, {u""});
    if (fields.empty()) RaiseQLV(20047, msg::SIndexFieldNotFound, {u""});
    auto indexDef = std::make_unique<TQLVIndexDef>();
    FillEngineIndexDef(*indexDef, name, fields, &AdvFieldDefs(), &FieldDefs(), caseInsFields, descFields, options);
    cursor.AddIndex(indexDef.get());
  });
  // Makes the next IndexDefs().Update() read the indexes again; skipped when the step throws.
  IndexDefs().SetUpdated(false);
}

void TQLVTable::DeleteIndex(const std::u16string& name) {
  WithIndexCursor(11618, [&](TQLVCursor& cursor) { cursor.DeleteIndex(name); });
  IndexDefs().SetUpdated(false);
}

void TQLVTable::DeleteAllIndexes() {
  WithIndexCursor(11619, [&](TQLVCursor& cursor) { cursor.DeleteAllIndexes(); });
  IndexDefs().SetUpdated(false);
}

// ---------------------------------------------------------------- bookkeeping

int64_t TQLVTable::LastAutoincValue(int32_t fieldNo) {
  // A closed table answers -1, whereas the setter raises an error.
  return Handle() != nullptr ? Handle()->LastAutoincValue(fieldNo) : -1;
}

int64_t TQLVTable::LastAutoincValue(const std::string& fieldName) {
  // FieldNo counts from 1 and the cursor from 0: the third field, FieldNo 3, is passed as 2.
  return LastAutoincValue(FieldByName(fieldName).FieldNo() - 1);
}

void TQLVTable::SetLastAutoincValue(int64_t value, int32_t fieldNo) {
  if (Handle() == nullptr) DatabaseError(TDatabaseErrorText::DataSetClosed, this);
  Handle()->SetLastAutoincValue(value, fieldNo);
}

void TQLVTable::SetLastAutoincValue(int64_t value, const std::string& fieldName) {
  SetLastAutoincValue(value, FieldByName(fieldName).FieldNo() - 1);
}

TQLVTableState TQLVTable::GetTableState() {
  if (Handle() != nullptr) return Handle()->GetTableState();
  if (Database() != nullptr) return Database()->GetTableState(FTableName);
  TQLVDatabase* database = OpenDatabase();
  if (database == nullptr) return {};
  // Registered after the null test, so CloseDatabase is not called for a database that did not
  // open.
  TScopeExit closer([&] { CloseDatabase(database); });
  return database->GetTableState(FTableName);
}

bool TQLVTable::IsSystemTable() {
  // True for "tables" in any letter case, but only while this table is closed and Exists() finds
  // none of that name. Exists() comes last, so other names never reach it.
  return !Active() && WideUpperCase(FTableName) == u"TABLES" && !Exists();
}

}  // namespace qlv
