/*
 * Carries a cursor's work to a table object, which it finds or makes through the session's
 * database object, and keeps its own copies of the field, index and constraint definitions.
 * Operations such as emptying or renaming close the cursor and borrow the table object for one
 * task; the open methods keep it in LTableData until CloseTable. A claim holds a disk table object
 * while another thread could free it. A changed filter or range switches the record bitmap off.
 * BLOB streams belong to the cursor's list and go before the table object and the definitions.
 */
#include "engine/tables/QLVLocalCursor.h"

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <utility>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/storage/QLVCacheClock.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVFieldManager.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalBLOBStream.h"
#include "engine/tables/QLVLocalCursorMessages.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTemporaryTableData.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

constexpr int32_t kDefaultMemoryTableAllocBy = 1000;

// The text an engine error leaves in FErrorMessage.
std::u16string ErrorText(const std::exception& e) {
  // Engine errors give their text through Message(), other exceptions through what(); both are
  // widened from ANSI to fit FErrorMessage.
  if (const auto* qlvError = dynamic_cast<const EQLVException*>(&e)) return AnsiToWide(qlvError->Message());
  return AnsiToWide(e.what());
}

// True is written as -1, not 1, in the text of a failed insert.
const char* FlagText(bool value) { return value ? "-1" : "0"; }

bool IsWriteMode(TQLVBLOBOpenMode mode) { return mode == bomWrite || mode == bomReadWrite; }

// Open mode of a listed stream; streams the engine did not make count as
// written to, so they are never dropped silently as read-only.
TQLVBLOBOpenMode ModeOf(TStream* stream) {
  const auto* local = dynamic_cast<const TQLVLocalBLOBStream*>(stream);
  return local != nullptr ? local->OpenMode() : bomReadWrite;
}

// A stream the engine did not make answers -1. CloseTableFieldBLOB looks for field numbers of 0
// and up, so it passes over such a stream; clearing the whole list is what ends it.
int32_t TableFieldNoOf(TStream* stream) {
  const auto* local = dynamic_cast<const TQLVLocalBLOBStream*>(stream);
  return local != nullptr ? local->FieldNo() : -1;
}

// The class is final: one type comparison at every row operation instead of
// a dynamic_cast through the engine tables' several bases.
bool IsTemporaryTableData(const TQLVTableData& tableData) {
  return typeid(tableData) == typeid(TQLVTemporaryTableData);
}

}  // namespace

TQLVLocalCursor::TQLVLocalCursor() { FMemoryTableAllocBy = kDefaultMemoryTableAllocBy; }

TQLVLocalCursor::~TQLVLocalCursor() {
  // Each step below has a try block of its own, so a failure in one does not keep the next from
  // running and no exception leaves the destructor.
  try {
    CloseTable();
  } catch (...) {
    // A destructor cannot report; what CloseTable reached is released.
  }
  try {
    FreeRecordBuffer(FTempRecordBuffer);
  } catch (...) {
  }
  try {
    FreeSavedPosition();
  } catch (...) {
  }
  // Whatever a failed close left behind still goes.
  for (TStream* stream : FBLOBStreams) delete stream;
  FBLOBStreams.clear();
  // After a complete CloseTable the filter pointers are null and this does nothing. After a failed
  // one it still matters: the SQL filter hangs on a raw pointer that no member would delete.
  FreeSQLFilter();
}

// ---- Finding the table object ----

TQLVDatabaseData* TQLVLocalCursor::SessionDatabaseData() {
  // A null session, a session of another class and a session without a database object all end in
  // 50280, since dynamic_cast turns the first two into null.
  auto* session = dynamic_cast<TQLVLocalSession*>(FSession);
  if (session == nullptr || session->DatabaseData() == nullptr) RaiseQLV(50280, msg::SCursorNoDatabaseObject);
  return session->DatabaseData();
}

void TQLVLocalCursor::PrepareTableOperation() {
  // The cursor gives up whatever it has open before the operation looks up the table that
  // FTableName names now. It therefore stays closed even when the operation is refused a moment
  // later, for example by CheckNotInTransaction.
  CloseTable();
  LDatabaseData = SessionDatabaseData();
  if (LDatabaseData == nullptr) RaiseQLV(50280, msg::SCursorNoDatabaseObject);
}

TQLVTableData* TQLVLocalCursor::FindTableForOperation(bool newFromFile) {
  // Memory and temporary tables are looked up only, without a claim, and null tells the caller
  // that there is no such table. For a disk table the flag chooses between a newly made object and
  // one that may already be in use by others.
  if (FInMemory || FTemporary) return LDatabaseData->FindTableData(*this);
  // Claimed: ReleaseTableAfterOperation gives the claim back.
  return newFromFile ? LDatabaseData->CreateClaimedTableData(*this) : LDatabaseData->ClaimOrCreateTableData(*this);
}

void TQLVLocalCursor::CheckNotInTransaction(int32_t code) const {
  // Memory and temporary tables may be changed inside a transaction, and a cursor without a
  // session passes as well. The caller gives the error code, so each operation is told apart by
  // its number.
  if (FInMemory || FTemporary) return;
  if (FSession != nullptr && FSession->GetInTransaction()) RaiseQLV(code, msg::SCursorInsideTransaction);
}

void TQLVLocalCursor::ReleaseTableAfterOperation() {
  // LTableData is emptied before the release, because the release may free the object and the
  // cursor must not keep a pointer to it. Memory and temporary table objects are not claimed, so
  // for them only the pointer is dropped.
  TQLVTableData* tableData = std::exchange(LTableData, nullptr);
  if (tableData == nullptr || FInMemory || FTemporary) return;
  LDatabaseData->ReleaseTableData(tableData, true);
}

TQLVTableData& TQLVLocalCursor::RequireTableData() const {
  // The common gate of the methods that need an open table: they raise 50281 with the table name
  // instead of reaching through a null pointer.
  if (LTableData == nullptr) RaiseQLV(50281, msg::SCursorNotOpen, {FTableName});
  return *LTableData;
}

// Goes by the exact class of the table object, not by the cursor's FTemporary flag, and is false
// while no table is held.
bool TQLVLocalCursor::IsOverTemporaryTable() const {
  return LTableData != nullptr && IsTemporaryTableData(*LTableData);
}

// ---- Table-level operations ----

void TQLVLocalCursor::CreateTable(TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                                  TQLVConstraintDefs* constraintDefs) {
  PrepareTableOperation();
  // A memory or temporary table of the same name is replaced, so the old one goes first.
  // DeleteTable runs PrepareTableOperation again, which sets LDatabaseData anew for the lines
  // below.
  if ((FInMemory || FTemporary) && LDatabaseData->TableExists(FSession, FTableName)) DeleteTable(false);
  LTableData = LDatabaseData->FindOrCreateTableData(*this);
  if (LTableData == nullptr) RaiseQLV(10523, msg::SNilPointer);
  // Definitions taken from an existing table would still carry that table's page numbers, which
  // mean nothing in the new one. The reset to -1 is made in the caller's own objects, not in
  // copies.
  if (indexDefs != nullptr) {
    for (int32_t i = 0; i < indexDefs->Count(); ++i) {
      if (TQLVIndexDef* indexDef = indexDefs->GetIndexDef(i)) indexDef->FRootPageNo = -1;
    }
  }
  try {
    LTableData->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
  } catch (...) {
    // A memory table that could not be made (its foreign keys refused, say)
    // is not left half-made in the database.
    if (FInMemory && !FTemporary && LDatabaseData->HasTableData(LTableData)) delete LTableData;
    LTableData = nullptr;
    throw;
  }
}

void TQLVLocalCursor::DeleteTable(bool cascade) {
  PrepareTableOperation();
  CheckNotInTransaction(10838);
  TQLVTableData* tableData = FindTableForOperation(true);
  // In a memory database that is not temporary the name may belong to a view, so a missing table
  // is tried as a view before anything is reported. DropView needs a session; without one the
  // answer is 10027, as for a missing table.
  if (tableData == nullptr) {
    if (LDatabaseData->InMemory() && !LDatabaseData->Temporary()) {
      if (FSession == nullptr) RaiseQLV(10027, msg::SCursorTableNotFound, {FTableName});
      LDatabaseData->DropView(*FSession, FTableName, cascade);
      return;
    }
    RaiseQLV(10027, msg::SCursorTableNotFound, {FTableName});
  }
  LTableData = nullptr;
  if (!FInMemory && !FTemporary) {
    // The deleted table's object goes as its claim is given back, unless
    // another thread found it meanwhile: its open then fails and frees it.
    TQLVTableDataClaim claim(LDatabaseData, tableData);
    tableData->DeleteTable(FSession, cascade, false);
    return;
  }
  tableData->DeleteTable(FSession, cascade, false);
  // Some engines free the table object themselves as it is deleted; one
  // still listed is freed here.
  if (LDatabaseData->HasTableData(tableData)) delete tableData;
}

void TQLVLocalCursor::EmptyTable() {
  PrepareTableOperation();
  LTableData = FindTableForOperation(false);
  if (LTableData == nullptr) RaiseQLV(10073, msg::SCursorTableNotFound, {FTableName});
  // Both ways out pass through ReleaseTableAfterOperation. An exception that skipped it would
  // leave a disk table object claimed and the cursor holding LTableData without being open.
  try {
    LTableData->EmptyTable(this, false);
  } catch (...) {
    ReleaseTableAfterOperation();
    throw;
  }
  ReleaseTableAfterOperation();
}

bool TQLVLocalCursor::EmptyOpenTemporaryTable() {
  // False means that nothing was done and the caller has to empty the table in another way. On
  // true the cursor stays open, stands before the first row and has lost its range, its saved
  // position and its BLOB streams.
  if (!IsOverTemporaryTable()) return false;
  // The cast holds because IsOverTemporaryTable has just compared the exact class.
  auto* table = static_cast<TQLVTemporaryTableData*>(LTableData);
  // Everything that refers to existing rows goes before the rows do. The streams are deleted
  // without writing their values back, and FBLOBStreamListExists stays true, so new streams can be
  // opened afterwards.
  ClearBLOBStreamList();
  FreeSavedPosition();
  DeactivateFilters();
  ResetRange();
  table->EmptyOpenTable(this);
  InternalFirst();
  return true;
}

void TQLVLocalCursor::RenameTable(std::u16string_view newTableName) {
  PrepareTableOperation();
  CheckNotInTransaction(10839);
  LTableData = FindTableForOperation(false);
  if (LTableData == nullptr) RaiseQLV(10151, msg::SCursorTableNotFound, {FTableName});
  // An own copy, because the view may point into memory that changes during the rename, FTableName
  // itself included.
  const std::u16string newName(newTableName);
  try {
    LTableData->RenameTable(this, newName);
  } catch (...) {
    ReleaseTableAfterOperation();
    throw;
  }
  // Taken over only after the table object has succeeded; a failed rename leaves the cursor with
  // the old name.
  FTableName = newName;
  ReleaseTableAfterOperation();
}

void TQLVLocalCursor::RenameField(std::u16string_view fieldName, std::u16string_view newFieldName) {
  PrepareTableOperation();
  CheckNotInTransaction(11165);
  LTableData = FindTableForOperation(true);
  if (LTableData == nullptr) RaiseQLV(11166, msg::SCursorTableNotFound, {FTableName});
  // The inner block closes the table only if OpenTable succeeded, the outer one gives the object
  // back in every case. A failing CloseTable also lands in the outer block, so the claim is not
  // lost on that path either.
  try {
    LTableData->OpenTable(this);
    try {
      LTableData->RenameField(this, fieldName, newFieldName);
    } catch (...) {
      LTableData->CloseTable(this);
      throw;
    }
    LTableData->CloseTable(this);
  } catch (...) {
    FreeTableDefinitions();
    ReleaseTableAfterOperation();
    throw;
  }
  // The definitions belonged to the short open above; they must not outlast it, since they still
  // show the old field name.
  FreeTableDefinitions();
  ReleaseTableAfterOperation();
}

void TQLVLocalCursor::AddForeignKey(TQLVConstraintDefForeignKey* constraintDef) {
  // Works on the table this cursor already has open, unlike the operations above, which close it
  // first. The cursor must also have been opened exclusively; DeleteConstraint keeps the same two
  // rules with codes of its own.
  if (LTableData == nullptr) RaiseQLV(11582, msg::SCursorTableNotFound, {FTableName});
  if (!FExclusive) RaiseQLV(11583, msg::SCursorNotExclusive, {FTableName});
  LTableData->AddForeignKey(this, constraintDef);
}

void TQLVLocalCursor::DeleteConstraint(std::u16string_view name, bool cascade, bool fkPartialDelete) {
  if (LTableData == nullptr) RaiseQLV(11484, msg::SCursorTableNotFound, {FTableName});
  if (!FExclusive) RaiseQLV(11486, msg::SCursorNotExclusive, {FTableName});
  LTableData->DeleteConstraint(this, name, cascade, fkPartialDelete);
}

// ---- Definitions ----

void TQLVLocalCursor::InternalInitFieldDefs() {
  // Builds new copies of the field and constraint definitions and derives the layout of the record
  // buffer from them. All copies are finished before the first member is replaced, so an exception
  // while copying leaves the cursor with its old definitions. Pointers into the old copies are
  // dangling afterwards.
  TQLVTableData& tableData = RequireTableData();
  const TQLVFieldDefs* tableFields = tableData.FieldDefs();
  auto fields = std::make_unique<TQLVFieldDefs>();
  if (tableFields != nullptr) fields->Assign(*tableFields);
  fields->RecalcFieldOffsets();
  int32_t end = 0;
  if (fields->Count() > 0) {
    const TQLVFieldDef& last = *fields->GetDef(fields->Count() - 1);
    end = last.FMemoryOffset + last.FMemoryDataSize;
    FFieldValuesOffset = fields->GetDef(0)->FMemoryOffset;
  } else {
    FFieldValuesOffset = 0;
  }
  std::unique_ptr<TQLVFieldDefs> visible;
  // While a projection is being set, the visible fields stay as they are. Otherwise they mirror
  // the table, and field i refers to table field i, which is what VisibleToTableFieldNo reads.
  if (!FSettingProjection) {
    visible = std::make_unique<TQLVFieldDefs>();
    visible->Assign(*fields);
    for (int32_t i = 0; i < visible->Count(); ++i) visible->GetDef(i)->FFieldNoReference = i;
  }
  auto constraints = std::make_unique<TQLVConstraintDefs>();
  if (tableData.ConstraintManager() != nullptr) constraints->Assign(tableData.ConstraintManager()->ConstraintDefs());

  FOwnedFieldDefs = std::move(fields);
  FFieldDefs = FOwnedFieldDefs.get();
  if (visible != nullptr) {
    FOwnedVisibleFieldDefs = std::move(visible);
    FVisibleFieldDefs = FOwnedVisibleFieldDefs.get();
  }
  FOwnedConstraintDefs = std::move(constraints);
  FConstraintDefs = FOwnedConstraintDefs.get();
  // Behind the last field come six bytes of bookmark and one more byte, then the calculated
  // fields. If the last field starts at 20 and takes 4 bytes, end is 24: the bookmark lies at 24
  // to 29, the key buffer takes 30 bytes, the record 31, and calculated fields start at 31.
  // SetBookmarkFromRecordBuffer relies on the six bytes. Without any field, end is 0 and the
  // bookmark starts the buffer.
  FBookmarkOffset = end;
  FKeyOffset = end;
  FKeyBufferSize = end + 6;
  FRecordSize = end + 7;
  FRecordBufferSize = end + 7;
  FCalculatedFieldsOffset = end + 7;
}

void TQLVLocalCursor::RefreshIndexDefs() {
  // Replaces the cursor's copy by a new object, so a pointer got earlier from GetIndexDefs, or to
  // a definition in it, must not be used after this call. A table without an index manager gives
  // an empty list, not null.
  TQLVTableData& tableData = RequireTableData();
  auto indexes = std::make_unique<TQLVIndexDefs>();
  if (tableData.IndexManager() != nullptr) indexes->Assign(tableData.IndexManager()->IndexDefs());
  FOwnedIndexDefs = std::move(indexes);
  FIndexDefs = FOwnedIndexDefs.get();
}

void TQLVLocalCursor::RefreshIndexAndConstraintDefs() {
  // Used after index changes. The field definitions are left alone, so the layout of record
  // buffers already handed out does not move.
  RefreshIndexDefs();
  TQLVTableData& tableData = RequireTableData();
  auto constraints = std::make_unique<TQLVConstraintDefs>();
  if (tableData.ConstraintManager() != nullptr) constraints->Assign(tableData.ConstraintManager()->ConstraintDefs());
  FOwnedConstraintDefs = std::move(constraints);
  FConstraintDefs = FOwnedConstraintDefs.get();
}

void TQLVLocalCursor::UpdateTableDefinitions() {
  // Does nothing on a closed cursor, where RequireTableData would raise 50281.
  if (!FIsOpen || LTableData == nullptr) return;
  // The field definitions' refresh copies the constraints too.
  RefreshIndexDefs();
  InternalInitFieldDefs();
}

TQLVIndexDefs* TQLVLocalCursor::GetIndexDefs() {
  // Copies the table's definitions again only when something changed. The edition of the source
  // shows changes made in the table, the edition of the copy shows changes made to the cursor's
  // own list, and the address shows that the source is another object. Without a table or an index
  // manager the current copy is returned as it is, which may be null.
  if (FIndexDefs != nullptr && LTableData != nullptr && LTableData->IndexManager() != nullptr) {
    const TQLVIndexDefs& source = LTableData->IndexManager()->IndexDefs();
    if (&source != FIndexDefsSource || source.Edition() != FIndexDefsSourceEdition ||
        FIndexDefs->Edition() != FIndexDefsCopyEdition || FIndexDefs->Count() != source.Count()) {
      FIndexDefs->Assign(source);
      FIndexDefsSource = &source;
      FIndexDefsSourceEdition = source.Edition();
      // Read after Assign, so that the copying itself does not look like a foreign change at the
      // next call.
      FIndexDefsCopyEdition = FIndexDefs->Edition();
    } else {
      // The copy stands; only root pages move in place as trees grow.
      for (int32_t i = 0; i < source.Count(); ++i)
        if (const TQLVIndexDef* from = source.GetIndexDef(i)) FIndexDefs->GetIndexDef(i)->FRootPageNo = from->FRootPageNo;
    }
  }
  return FIndexDefs;
}

bool TQLVLocalCursor::TableDefinitionsDiffer(const TQLVFieldDefs* fieldDefs, const TQLVIndexDefs* indexDefs,
                                             const TQLVConstraintDefs* constraintDefs) const {
  // A missing list counts as an empty one, so null and a list of 0 entries are equal. Once the
  // counts match, neither list is null inside the loops that follow.
  const auto countOf = [](const TQLVMetaObjectDefs* defs) { return defs == nullptr ? 0 : defs->Count(); };
  // Entries are compared by position, so the same fields in another order count as a difference.
  // Names are compared by their CRC, not by their text.
  if (countOf(FFieldDefs) != countOf(fieldDefs)) return true;
  for (int32_t i = 0; i < countOf(fieldDefs); ++i) {
    const TQLVFieldDef* mine = FFieldDefs->GetDef(i);
    const TQLVFieldDef* given = fieldDefs->GetDef(i);
    if (mine == nullptr || given == nullptr) {
      // Two missing entries at the same position are equal; one missing entry is a difference.
      if (mine != given) return true;
      continue;
    }
    if (mine->NameCRC() != given->NameCRC() || mine->FAdvancedFieldType != given->FAdvancedFieldType ||
        mine->FFieldSize != given->FFieldSize) {
      return true;
    }
  }
  if (countOf(FIndexDefs) != countOf(indexDefs)) return true;
  for (int32_t i = 0; i < countOf(indexDefs); ++i) {
    const TQLVIndexDef* mine = FIndexDefs->GetIndexDef(i);
    const TQLVIndexDef* given = indexDefs->GetIndexDef(i);
    if (mine == nullptr || given == nullptr) {
      if (mine != given) return true;
      continue;
    }
    if (mine->NameCRC() != given->NameCRC() || mine->ColumnCount() != given->ColumnCount() ||
        mine->FIndexType != given->FIndexType || mine->FPrimary != given->FPrimary ||
        mine->FUnique != given->FUnique) {
      return true;
    }
  }
  if (countOf(FConstraintDefs) != countOf(constraintDefs)) return true;
  for (int32_t i = 0; i < countOf(constraintDefs); ++i) {
    const TQLVConstraintDef* mine = FConstraintDefs->GetDef(i);
    const TQLVConstraintDef* given = constraintDefs->GetDef(i);
    if (mine == nullptr || given == nullptr) {
      if (mine != given) return true;
      continue;
    }
    if (mine->NameCRC() != given->NameCRC() || mine->ConstraintType() != given->ConstraintType()) return true;
  }
  return false;
}

// ---- Opening and closing ----

void TQLVLocalCursor::ReplaceRecordBitmap() {
  // The bitmap is tied to the table object in LTableData, so this must run after LTableData is set
  // and again for every newly opened table.
  FOwnedRecordBitmap = std::make_unique<TQLVRecordBitmap>(LTableData);
  FRecordBitmap = FOwnedRecordBitmap.get();
}

void TQLVLocalCursor::OpenTableByFieldDefs(TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                                           TQLVConstraintDefs* constraintDefs) {
  // A view or a cursor that is already open is left untouched, without an error.
  if (FIsView || FIsOpen) return;
  FreeSavedPosition();
  LDatabaseData = SessionDatabaseData();
  if (LDatabaseData == nullptr) RaiseQLV(50280, msg::SCursorNoDatabaseObject);
  // A disk table object comes claimed: the last cursor of another thread
  // may close meanwhile, and the claim keeps the object until it is open.
  const bool claimed = !FInMemory && !FTemporary;
  // A disk table nobody has opened is named by the table list, which its
  // open reads under the list's lock: a missing one is reported there as
  // for every other kind of table, without a look of its own first.
  const bool firstOpen = claimed && LDatabaseData->FindTableData(*this) == nullptr;
  LTableData = claimed ? LDatabaseData->ClaimOrCreateTableData(*this) : LDatabaseData->FindTableData(*this);
  // Gives the claim back on every early exit from here on. For memory and temporary tables, which
  // are not claimed, it is made with a null database object.
  TQLVTableDataClaim claim(claimed ? LDatabaseData : nullptr, LTableData);
  const bool withFields = fieldDefs != nullptr && fieldDefs->Count() > 0;
  // Only a memory table that has no object yet is created on opening, and only when field
  // definitions are given. With two field definitions it is made from them; with none, TableExists
  // must answer true or the open ends in 12434.
  const bool createNow = FInMemory && withFields && LTableData == nullptr;
  if (LTableData == nullptr) {
    if (!createNow && !LDatabaseData->TableExists(FSession, FTableName)) {
      RaiseQLV(12434, msg::SCursorTableDoesNotExist, {FTableName});
    }
    LTableData = LDatabaseData->CreateTableData(*this);
    if (LTableData == nullptr) RaiseQLV(10523, msg::SNilPointer);
    if (createNow) {
      try {
        LTableData->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
      } catch (...) {
        // The object was made a few lines above and has no other user yet, so it is deleted here;
        // the exchange keeps LTableData from pointing at it.
        delete std::exchange(LTableData, nullptr);
        throw;
      }
    }
  }
  // Undoes a failed open. For a disk table only the pointer is dropped, because `claim` is still
  // in force and lets go of the object when the exception leaves this method; releasing it here as
  // well would do so twice.
  const auto giveBack = [&] {
    FreeTableDefinitions();
    // The claim's release frees a disk table object nothing else uses.
    if (claimed) {
      LTableData = nullptr;
    } else {
      ReleaseTableAfterOperation();
    }
  };
  try {
    LTableData->OpenTable(this);
  } catch (const EQLVException& e) {
    giveBack();
    // The missing-file error becomes 12434, the code that a missing memory table gives too. When
    // the database object already had a table object for this name, the error goes on unchanged.
    if (firstOpen && e.NativeError() == kDiskTableMissingCode)
      RaiseQLV(12434, msg::SCursorTableDoesNotExist, {FTableName});
    throw;
  } catch (...) {
    giveBack();
    throw;
  }
  // From here the cursor is among the table's users and keeps the object alive itself, so the
  // claim has done its work.
  claim.Release();
  // At design time an existing memory table is made again when the definitions given differ from
  // its own, but only while it has no rows; with one row or more it stays as it is. The table must
  // be closed before CreateTable and opened again after it. If a step fails, the object is
  // deleted, since it may be left between the old and the new definitions.
  if (!createNow && FInMemory && withFields && FIsDesignMode) {
    if (TableDefinitionsDiffer(fieldDefs, indexDefs, constraintDefs) && LTableData->GetRecordCount(this, false) <= 0) {
      try {
        LTableData->CloseTable(this);
        LTableData->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
        LTableData->OpenTable(this);
      } catch (...) {
        FreeTableDefinitions();
        delete std::exchange(LTableData, nullptr);
        FIsOpen = false;
        throw;
      }
    }
  }
  FFirstPosition = true;
  FLastPosition = false;
  ClearBLOBStreamList();
  FBLOBStreamListExists = true;
  ReplaceRecordBitmap();
  FIsOpen = true;
  FDoNotCloseTableData = false;
}

void TQLVLocalCursor::OpenTable(TQLVTableData* aTableData) {
  // Attaches the cursor to a table object that somebody else opened. LTableData is set first
  // because the refreshes and the record bitmap below read it, and FIsOpen last, after everything
  // that can throw.
  if (FIsView) return;
  if (aTableData == nullptr) RaiseQLV(50283, msg::SNilPointer);
  // A cursor still open elsewhere would stay in that table's cursor list.
  if (FIsOpen || LTableData != nullptr) CloseTable();
  FreeSavedPosition();
  LTableData = aTableData;
  FFirstPosition = true;
  FLastPosition = false;
  // The field definitions' refresh copies the constraints too.
  RefreshIndexDefs();
  ClearBLOBStreamList();
  FBLOBStreamListExists = true;
  InternalInitFieldDefs();
  ReplaceRecordBitmap();
  FIsOpen = true;
  // Tells CloseTableObject not to close a table this cursor did not open.
  FDoNotCloseTableData = true;
}

void TQLVLocalCursor::ClearBLOBStreamList() {
  // Deletes the streams without writing their values to the record buffer and without ending the
  // dataset's wrapping streams; ClearBLOBStreams is the one that looks after wrappers.
  for (TStream* stream : FBLOBStreams) delete stream;
  FBLOBStreams.clear();
}

void TQLVLocalCursor::FreeTableDefinitions() {
  // Ends everything that depends on the open table, the bitmap and the filters before the field
  // definitions. Each plain pointer is set to null along with its owner, because other code reads
  // the plain ones. LTableData is not touched here.
  FOwnedRecordBitmap.reset();
  FRecordBitmap = nullptr;
  FOwnedFilterExpression.reset();
  FFilterExpression = nullptr;
  FreeSQLFilter();
  FOwnedFieldDefs.reset();
  FFieldDefs = nullptr;
  // While a projection is being set, the visible fields must live through the close and the open
  // that follows, as InternalInitFieldDefs does not build them then.
  if (!FSettingProjection) {
    FOwnedVisibleFieldDefs.reset();
    FVisibleFieldDefs = nullptr;
  }
  FOwnedIndexDefs.reset();
  FIndexDefs = nullptr;
  FOwnedConstraintDefs.reset();
  FConstraintDefs = nullptr;
  FIsOpen = false;
}

void TQLVLocalCursor::CloseTable() {
  // On a cursor that is not open the stream part is skipped and CloseTableObject returns at once.
  // Once the streams are reached, every path runs FreeTableDefinitions, so the cursor counts as
  // closed even when an exception goes on to the caller.
  FreeSavedPosition();
  FreeRecordBuffer(FTempRecordBuffer);
  if (FBLOBStreamListExists) {
    // The streams go while the table object and the definitions they need
    // still exist; whatever a failing drop leaves is freed anyway.
    try {
      ClearBLOBStreams(false);
    } catch (...) {
      ClearBLOBStreamList();
      FBLOBStreamListExists = false;
      CloseTableObject();
      FreeTableDefinitions();
      throw;
    }
    ClearBLOBStreamList();
    FBLOBStreamListExists = false;
  }
  try {
    CloseTableObject();
  } catch (...) {
    FreeTableDefinitions();
    throw;
  }
  FreeTableDefinitions();
}

void TQLVLocalCursor::CloseTableObject() {
  // The pointer is taken out first: if the close throws or comes back to this cursor, the same
  // object is not closed a second time.
  TQLVTableData* tableData = std::exchange(LTableData, nullptr);
  if (tableData == nullptr) return;
  // Read and reset in one step, so that the mark from OpenTable(TQLVTableData*) does not carry
  // over to the next table.
  const bool leaveOpen = std::exchange(FDoNotCloseTableData, false);
  // A temporary table object frees itself with its last cursor: it must
  // not be reached after its close.
  const bool freesItself = IsTemporaryTableData(*tableData);
  if (FTemporary || freesItself) {
    if (!leaveOpen) tableData->CloseTable(this);
    return;
  }
  // Claimed while this cursor still keeps the object alive: once it is out
  // of the cursor list another thread may let go of the table's last other
  // user, and the database object then decides which of the two frees it.
  const bool claimed = LDatabaseData != nullptr && LDatabaseData->ClaimTableData(tableData);
  // If the claim was refused or there is no database object, this guard is empty and
  // ReleaseTableObject lets go of the table instead. Only one of the two ways runs.
  TQLVTableDataClaim claim(claimed ? LDatabaseData : nullptr, claimed ? tableData : nullptr);
  if (!leaveOpen) tableData->CloseTable(this);
  if (!claimed) ReleaseTableObject(tableData);
}

void TQLVLocalCursor::ReleaseTableObject(TQLVTableData* tableData) {
  // Without a database object nobody keeps a list of table objects, so the object itself checks
  // whether sessions are still connected before it goes.
  if (LDatabaseData != nullptr) {
    LDatabaseData->ReleaseTableData(tableData);
  } else {
    tableData->FreeIfNoSessionsConnected();
  }
}

void TQLVLocalCursor::FreeSavedPosition() {
  // The saved record buffer is freed only together with a saved position; null data means there is
  // neither.
  if (FSavedPosition.Data() == nullptr) return;
  FreePosition(FSavedPosition);
  FreeRecordBuffer(FSavedRecordBuffer);
}

// ---- Indexes ----

void TQLVLocalCursor::AddIndex(TQLVIndexDef* indexDef) {
  TQLVTableData& tableData = RequireTableData();
  if (indexDef == nullptr) RaiseQLV(50283, msg::SNilPointer);
  // The name is checked against the cursor's own copy, before the table object does any work.
  if (FIndexDefs != nullptr && FIndexDefs->GetIndexDefByName(indexDef->Name()) != nullptr) {
    RaiseQLV(20022, msg::SCursorIndexExists, {indexDef->Name()});
  }
  tableData.AddIndex(indexDef, this);
  RefreshIndexAndConstraintDefs();
}

void TQLVLocalCursor::DeleteIndex(std::u16string_view name) {
  TQLVTableData& tableData = RequireTableData();
  const TQLVIndexDef* indexDef = FIndexDefs != nullptr ? FIndexDefs->GetIndexDefByName(name) : nullptr;
  if (indexDef == nullptr) RaiseQLV(20021, msg::SCursorIndexNotFound, {name});
  // The object ID is read before the refresh below, which destroys the copy that `indexDef` points
  // into.
  tableData.DeleteIndex(indexDef->ObjectID(), this);
  RefreshIndexAndConstraintDefs();
}

void TQLVLocalCursor::DeleteAllIndexes() {
  RequireTableData().DeleteAllIndexes(this);
  RefreshIndexAndConstraintDefs();
}

std::u16string TQLVLocalCursor::FindIndex(TQLVWideStringList* fieldNamesList, TQLVWideStringList* ascDescList,
                                          TQLVWideStringList* caseSensitivityList) {
  return RequireTableData().FindIndex(this, fieldNamesList, ascDescList, caseSensitivityList);
}

// ---- Records ----

bool TQLVLocalCursor::IsTemporaryTable() const { return LTableData != nullptr && LTableData->Temporary(); }

// Answers false for a closed cursor, where the record operations below raise 50281.
bool TQLVLocalCursor::IsMemoryTable() const { return LTableData != nullptr && LTableData->InMemory(); }

bool TQLVLocalCursor::IsRecordExists() { return RequireTableData().IsRecordExists(this); }

int64_t TQLVLocalCursor::GetRecordCount() { return RequireTableData().GetRecordCount(this, false); }

TQLVGetRecordResult TQLVLocalCursor::GetRecordBuffer(TQLVGetRecordMode getRecordMode) {
  // Errors of an earlier row are cleared first, so the state after the call belongs to this read
  // alone. Calculated fields and bookmark data are worked out only for grrOK, as with other
  // results the buffer holds no row to take them from.
  FErrorCode = 0;
  FErrorMessage.clear();
  FConditionError = nullptr;
  const TQLVGetRecordResult result = RequireTableData().GetRecordBuffer(this, getRecordMode, true);
  if (result == grrOK) GetCalcFieldsAndBookMarkData(false);
  return result;
}

void TQLVLocalCursor::SetRecNo(int64_t value) { RequireTableData().SetRecNo(this, value); }

int64_t TQLVLocalCursor::GetRecNo() { return RequireTableData().GetRecNo(this); }

void TQLVLocalCursor::SetBookmarkFromRecordBuffer() {
  if (FCurrentRecordBuffer == nullptr) RaiseQLV(50283, msg::SNilPointer);
  // A record ID is stored as four bytes followed by two. With FBookmarkOffset 24 the first part is
  // read from bytes 24 to 27 and the second from 28 and 29. InternalPost and InternalDelete use
  // this so that they act on the row in the buffer, wherever the cursor has moved since.
  const uint8_t* bookmark = FCurrentRecordBuffer + FBookmarkOffset;
  FCurrentRecordID = {DecodeFixed<int32_t>(bookmark), DecodeFixed<uint16_t>(bookmark + 4)};
}

void TQLVLocalCursor::InternalEdit() {
  FErrorCode = 0;
  // Over a temporary table object a row edit is refused by code, not by exception: -9 here, -11
  // for cancel and -10 for delete. The caller must look at FErrorCode.
  if (IsOverTemporaryTable()) {
    FErrorCode = -9;
    return;
  }
  RequireTableData().EditRecord(this);
}

void TQLVLocalCursor::InternalCancel(bool toInsert) {
  FErrorCode = 0;
  if (IsOverTemporaryTable()) {
    FErrorCode = -11;
    return;
  }
  // Streams opened for writing end before the record is cancelled; those in read mode stay open.
  ClearBLOBStreams(true);
  RequireTableData().CancelRecord(this, toInsert);
}

void TQLVLocalCursor::InternalPost(bool toInsert) {
  FErrorCode = 0;
  FErrorMessage.clear();
  // A dataset stream still open closes its field as it goes, which puts its value into the record
  // buffer, so this must come before the buffer is stored. A failure here, or on a closed cursor,
  // is thrown; only failures of the insert or update itself become error codes.
  ClearBLOBStreams(true);
  TQLVTableData& tableData = RequireTableData();
  // A row's post puts back a dozen pages or more, as a delete does.
  const TQLVCacheTickScope oneClockReading;
  if (toInsert) {
    // Formatted only for a failure: an insert that succeeds pays nothing.
    const auto addingText = [this] {
      std::string text;
      FormatMessage(msg::SCursorErrorAddingRecord, {FTableName, FlagText(FInMemory), FlagText(FTemporary)}, text);
      return AnsiToWide(text);
    };
    try {
      if (!tableData.InsertRecord(this)) {
        FErrorCode = -1;
        FErrorMessage = addingText();
      }
    } catch (const std::exception& e) {
      // The table object may have set -8 before it threw, and that more exact code is kept. Any
      // other value becomes -1, and the cause follows the general text on a line of its own.
      if (FErrorCode != -8) FErrorCode = -1;
      FErrorMessage = addingText() + u"\r\n" + ErrorText(e);
    }
    // Runs after a failed insert too, since the errors above were caught.
    GetCalcFieldsAndBookMarkData(true);
    return;
  }
  // The update must find the row that is in the buffer. The code is cleared again afterwards, so
  // that a -8 seen below can only come from UpdateRecord.
  SetBookmarkFromRecordBuffer();
  FErrorCode = 0;
  try {
    if (!tableData.UpdateRecord(this)) {
      FErrorCode = -2;
      FErrorMessage = AnsiToWide(msg::SCursorErrorUpdatingRecord);
    }
  } catch (const std::exception& e) {
    if (FErrorCode != -8) FErrorCode = -2;
    FErrorMessage = AnsiToWide(msg::SCursorErrorUpdatingRecord) + ErrorText(e);
  }
}

void TQLVLocalCursor::InternalDelete() {
  FErrorMessage.clear();
  if (IsOverTemporaryTable()) {
    FErrorCode = -10;
    return;
  }
  TQLVTableData& tableData = RequireTableData();
  SetBookmarkFromRecordBuffer();
  FErrorCode = 0;
  // One clock reading serves the whole delete, as in InternalPost.
  const TQLVCacheTickScope oneClockReading;
  try {
    // A plain refusal gives -3 with an empty message; an exception gives -3 with its text.
    if (!tableData.DeleteRecord(this)) FErrorCode = -3;
  } catch (const std::exception& e) {
    FErrorCode = -3;
    FErrorMessage = ErrorText(e);
  }
}

void TQLVLocalCursor::DeleteVisibleRecords() { RequireTableData().DeleteVisibleRecords(this); }

void TQLVLocalCursor::UpdateVisibleRecords(TQLVWideStringList* fieldNames, const std::vector<TQLVVariant*>& values,
                                           bool skipFKCheck) {
  RequireTableData().UpdateVisibleRecords(this, fieldNames, values, skipFKCheck);
}

// ---- View restrictions ----

void TQLVLocalCursor::DisableRecordBitmap() {
  // The bitmap holds the rows chosen under the earlier filter or range, so each change of either
  // switches it off. Before a table is open there is no bitmap and nothing to do.
  if (FRecordBitmap != nullptr) FRecordBitmap->SetActive(false);
}

void TQLVLocalCursor::ApplyProjection(TQLVWideStringList* fieldNamesList, TQLVWideStringList* aliasList) {
  // The two lists run in parallel, one alias for each name. With table fields ID, Name and Price,
  // the names Price and ID and the aliases Cost and Key, visible field 0 is Price shown as Cost
  // with reference 2, and visible field 1 is ID shown as Key with reference 0. An empty alias
  // keeps the field's own name.
  const int32_t nameCount = fieldNamesList != nullptr ? fieldNamesList->Count() : 0;
  const int32_t aliasCount = aliasList != nullptr ? aliasList->Count() : 0;
  if (nameCount != aliasCount) RaiseQLV(10321, msg::SDifferentListsLength, {nameCount, aliasCount});
  if (nameCount == 0) RaiseQLV(10322, msg::SCursorNoFieldsForProjection);
  if (FFieldDefs == nullptr) RaiseQLV(50281, msg::SCursorNotOpen, {FTableName});
  // Built apart, so an unknown name leaves the visible fields as they were.
  auto visible = std::make_unique<TQLVFieldDefs>();
  for (int32_t i = 0; i < nameCount; ++i) {
    const std::u16string name = fieldNamesList->GetStrings(i);
    const int32_t fieldNo = FFieldDefs->GetDefNumberByName(name);
    if (fieldNo < 0) RaiseQLV(10323, msg::SCursorCannotFindField, {name});
    auto copy = std::make_unique<TQLVFieldDef>();
    copy->Assign(*FFieldDefs->GetDef(fieldNo));
    copy->FFieldNoReference = fieldNo;
    const std::u16string alias = aliasList->GetStrings(i);
    if (!alias.empty()) copy->SetName(alias);
    visible->Add(std::move(copy));
  }
  FOwnedVisibleFieldDefs = std::move(visible);
  FVisibleFieldDefs = FOwnedVisibleFieldDefs.get();
}

void TQLVLocalCursor::ActivateFilters(std::u16string_view filterText, bool caseInsensitive, bool partialKey) {
  // The old filter goes before the new text is parsed, so text that cannot be parsed leaves the
  // cursor without a text filter. The new one is stored only after a complete parse.
  FOwnedFilterExpression.reset();
  FFilterExpression = nullptr;
  auto expression = std::make_unique<TQLVExpression>(FSession, nullptr);
  expression->ParseForFilter(this, filterText, caseInsensitive, partialKey);
  FOwnedFilterExpression = std::move(expression);
  FFilterExpression = FOwnedFilterExpression.get();
  DisableRecordBitmap();
}

void TQLVLocalCursor::DeactivateFilters() {
  // While an SQL or view filter is set, the call changes nothing, and a text filter set earlier
  // stays in force too.
  if (FSQLFilterExpression != nullptr || FViewFilterExpression != nullptr) return;
  FOwnedFilterExpression.reset();
  FFilterExpression = nullptr;
  DisableRecordBitmap();
}

bool TQLVLocalCursor::Locate(std::u16string_view keyFields, const TQLVPlatformVariant& keyValues,
                             bool caseInsensitive, bool partialKey) {
  TQLVTableData& tableData = RequireTableData();
  // The expression lives for this one search only and does not touch the filters of the cursor.
  TQLVExpression expression(FSession, nullptr);
  expression.ParseForLocate(this, keyFields, keyValues, caseInsensitive, partialKey);
  return tableData.Locate(this, &expression);
}

bool TQLVLocalCursor::FindKey(TQLVSearchCondition searchCondition) {
  return RequireTableData().FindKey(this, searchCondition);
}

void TQLVLocalCursor::ResetRange() {
  // Only the pointers are dropped; the buffers are not freed here. The field counts and exclusive
  // flags keep their old values and mean nothing while both pointers are null.
  FRangeStartBuffer = nullptr;
  FRangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

void TQLVLocalCursor::ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount,
                                 int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
  // The buffers are kept by pointer, not copied, so they must stay alive and unchanged until
  // ResetRange or the next ApplyRange.
  FRangeStartBuffer = startBuffer;
  FRangeEndBuffer = endBuffer;
  FRangeStartKeyFieldCount = startKeyFieldCount;
  FRangeEndKeyFieldCount = endKeyFieldCount;
  FRangeStartExclusive = startExclusive;
  FRangeEndExclusive = endExclusive;
  DisableRecordBitmap();
}

void TQLVLocalCursor::SetSQLFilter(TQLVExpression* filterExpr) {
  // The cursor takes the expression over: FreeSQLFilter deletes it, at the latest when the cursor
  // closes. Null removes the filter from use.
  FSQLFilterExpression = filterExpr;
  if (filterExpr != nullptr) filterExpr->AssignCursor(this);
  // The visible records were chosen by the filter this one replaces.
  DisableRecordBitmap();
}

void TQLVLocalCursor::AddViewFilter(std::unique_ptr<TQLVExpression> filterExpr) {
  // Null or an empty expression adds no restriction and leaves the present view filter as it is.
  // Otherwise the new expression takes in a copy of the old root, so earlier restrictions are
  // carried along. The copy is made for the new expression because the old one is destroyed when
  // the new one takes its place.
  if (filterExpr == nullptr || filterExpr->IsEmpty()) return;
  if (FOwnedViewFilter != nullptr && !FOwnedViewFilter->IsEmpty())
    filterExpr->AddNode(FOwnedViewFilter->RootExprNode()->MakeCopy(filterExpr.get()).release());
  filterExpr->AssignCursor(this);
  FOwnedViewFilter = std::move(filterExpr);
  FViewFilterExpression = FOwnedViewFilter.get();
  DisableRecordBitmap();
}

void TQLVLocalCursor::FreeSQLFilter() {
  // The SQL filter is deleted by hand because a raw pointer holds it. The view filter has an
  // owner, so its plain pointer is set to null before the owner lets it go.
  delete std::exchange(FSQLFilterExpression, nullptr);
  FViewFilterExpression = nullptr;
  FOwnedViewFilter.reset();
}

// ---- BLOB streams ----

int32_t TQLVLocalCursor::VisibleToTableFieldNo(int32_t fieldNo) const {
  // Callers count in visible fields, the table and the stream list in table fields. After a
  // projection of Price and ID out of ID, Name and Price, visible field 0 gives 2. The number must
  // already have been checked against the visible count.
  return FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference;
}

TStream* TQLVLocalCursor::InternalCreateBlobStream(bool toInsert, int32_t fieldNo, TQLVBLOBOpenMode openMode) {
  const int32_t visibleCount = FVisibleFieldDefs != nullptr ? FVisibleFieldDefs->Count() : 0;
  if (fieldNo < 0 || fieldNo >= visibleCount) {
    RaiseQLV(10110, msg::SInvalidFieldNumber, {fieldNo, visibleCount});
  }
  return CreateTableFieldBlobStream(toInsert, VisibleToTableFieldNo(fieldNo), openMode);
}

TStream* TQLVLocalCursor::CreateTableFieldBlobStream(bool toInsert, int32_t tableFieldNo, TQLVBLOBOpenMode openMode) {
  const int32_t fieldCount = FFieldDefs != nullptr ? FFieldDefs->Count() : 0;
  if (tableFieldNo < 0 || tableFieldNo >= fieldCount) {
    RaiseQLV(10110, msg::SInvalidFieldNumber, {tableFieldNo, fieldCount});
  }
  if (!FBLOBStreamListExists) RaiseQLV(10113, msg::SNilPointer);
  // A field may have one stream open for writing at a time, since two would each write their own
  // value back. Streams for reading are neither counted nor refused.
  if (IsWriteMode(openMode)) {
    for (TStream* stream : FBLOBStreams) {
      if (stream == nullptr) RaiseQLV(10114, msg::SNilPointer);
      if (TableFieldNoOf(stream) == tableFieldNo && IsWriteMode(ModeOf(stream))) {
        const TQLVFieldDef* field = FFieldDefs != nullptr ? FFieldDefs->GetDef(tableFieldNo) : nullptr;
        RaiseQLV(10115, msg::SCursorBLOBFieldAlreadyOpened,
                 {tableFieldNo, field != nullptr ? field->Name() : std::u16string()});
      }
    }
  }
  TStream* stream = RequireTableData().InternalCreateBlobStream(this, toInsert, tableFieldNo, openMode);
  // The list owns the stream from here on, so the caller ends it through the cursor. If the list
  // cannot grow, the stream is deleted at once, as nobody else would know of it. A null answer is
  // passed on and not listed.
  if (stream != nullptr) {
    try {
      FBLOBStreams.push_back(stream);
    } catch (...) {
      delete stream;
      throw;
    }
  }
  return stream;
}

void TQLVLocalCursor::FreeBLOBStreamAt(size_t index) {
  TStream* stream = FBLOBStreams[index];
  // Taken out of the list before it is deleted, so the list does not hold a dead pointer while the
  // destructor runs.
  FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(index));
  delete stream;
}

void TQLVLocalCursor::InternalCloseBLOB(int32_t fieldNo) {
  const int32_t visibleCount = FVisibleFieldDefs != nullptr ? FVisibleFieldDefs->Count() : 0;
  if (fieldNo < 0 || fieldNo >= visibleCount) {
    RaiseQLV(10118, msg::SInvalidFieldNumber, {fieldNo, visibleCount});
  }
  CloseTableFieldBLOB(VisibleToTableFieldNo(fieldNo));
}

void TQLVLocalCursor::CloseTableFieldBLOB(int32_t tableFieldNo) {
  const int32_t fieldCount = FFieldDefs != nullptr ? FFieldDefs->Count() : 0;
  if (tableFieldNo < 0 || tableFieldNo >= fieldCount) {
    RaiseQLV(10118, msg::SInvalidFieldNumber, {tableFieldNo, fieldCount});
  }
  if (!FBLOBStreamListExists) RaiseQLV(10119, msg::SNilPointer);
  size_t i = 0;
  // Ends every stream of the field, those in read mode too. After a removal the next stream moves
  // into position i, so i stays. With streams of fields 3, 5 and 3 and field 3 to close, the first
  // goes, i remains 0 and finds 5, moves to 1 and removes the last.
  while (i < FBLOBStreams.size()) {
    TStream* stream = FBLOBStreams[i];
    if (stream == nullptr) RaiseQLV(10120, msg::SNilPointer);
    if (TableFieldNoOf(stream) != tableFieldNo) {
      ++i;
      continue;
    }
    // The stream ends whether or not its value could be written.
    try {
      if (IsWriteMode(ModeOf(stream))) RequireTableData().WriteBLOBFieldToRecordBuffer(this, tableFieldNo, stream);
    } catch (...) {
      FreeBLOBStreamAt(i);
      throw;
    }
    FreeBLOBStreamAt(i);
  }
}

namespace {

// A null entry counts as a match, which turns the direct read or write down and leaves the null to
// be reported by the methods that walk the list.
bool HasStreamOf(const std::vector<TStream*>& streams, int32_t tableFieldNo) {
  return std::any_of(streams.begin(), streams.end(),
                     [tableFieldNo](TStream* stream) { return stream == nullptr || TableFieldNoOf(stream) == tableFieldNo; });
}

}  // namespace

bool TQLVLocalCursor::ReadStoredBLOB(int32_t fieldNo, TQLVValueBuffer& data, int32_t& size, int32_t zeros) {
  // The direct way to a BLOB value without a stream. Unsuitable conditions give false, not an
  // exception, and the caller then has to go through a stream. An open stream on the field is such
  // a condition, because it may hold a value that the record buffer does not have yet.
  if (!FBLOBStreamListExists || FVisibleFieldDefs == nullptr || fieldNo < 0 || fieldNo >= FVisibleFieldDefs->Count() ||
      LTableData == nullptr)
    return false;
  const int32_t tableFieldNo = VisibleToTableFieldNo(fieldNo);
  return !HasStreamOf(FBLOBStreams, tableFieldNo) && LTableData->ReadStoredBLOB(this, tableFieldNo, data, size, zeros);
}

bool TQLVLocalCursor::WriteStoredBLOB(int32_t fieldNo, std::span<const uint8_t> bytes) {
  // Same conditions as in ReadStoredBLOB. Writing past an open stream would let that stream
  // overwrite the new value when it closes.
  if (!FBLOBStreamListExists || FVisibleFieldDefs == nullptr || fieldNo < 0 || fieldNo >= FVisibleFieldDefs->Count() ||
      LTableData == nullptr)
    return false;
  const int32_t tableFieldNo = VisibleToTableFieldNo(fieldNo);
  return !HasStreamOf(FBLOBStreams, tableFieldNo) && LTableData->WriteStoredBLOB(this, tableFieldNo, bytes);
}

void TQLVLocalCursor::ClearBLOBStreams(bool writeOnly) {
  if (!FBLOBStreamListExists) return;
  // Deleting a dataset stream can change the list from inside, so the search starts again from 0
  // after each removal instead of trusting an old index. It ends when no stream that has to go is
  // left.
  for (;;) {
    size_t i = 0;
    for (; i < FBLOBStreams.size(); ++i) {
      TStream* stream = FBLOBStreams[i];
      if (stream == nullptr) RaiseQLV(10121, msg::SNilPointer);
      // With writeOnly set, streams in read mode are passed over and stay open.
      if (!writeOnly || IsWriteMode(ModeOf(stream))) break;
    }
    if (i == FBLOBStreams.size()) return;
    TStream* stream = FBLOBStreams[i];
    auto* local = dynamic_cast<TQLVLocalBLOBStream*>(stream);
    if (TStream* wrapper = local != nullptr ? local->UserBLOBStream() : nullptr) {
      // The dataset's stream closes the field through the cursor as it
      // goes, which ends this stream too.
      local->SetUserBLOBStream(nullptr);
      delete wrapper;
      // Still in its place means that the wrapper did not end it. Only the pointer is compared,
      // because the stream itself may be gone already.
      if (i < FBLOBStreams.size() && FBLOBStreams[i] == stream) FreeBLOBStreamAt(i);
    } else {
      // Without a wrapper the stream is dropped and its value is not written to the record buffer;
      // CloseTableFieldBLOB is the way that writes it.
      FreeBLOBStreamAt(i);
    }
  }
}

// ---- Sequences, state and locks ----

int64_t TQLVLocalCursor::LastAutoincValue(int32_t fieldNo) const {
  // Here and below a closed cursor raises 50281, also for a mere question about the table's state.
  return RequireTableData().LastAutoincValue(fieldNo, FSession);
}

void TQLVLocalCursor::SetLastAutoincValue(int64_t value, int32_t fieldNo) {
  RequireTableData().SetLastAutoincValue(value, fieldNo, this);
}

TQLVTableState TQLVLocalCursor::GetTableState() const { return RequireTableData().LoadTableState(); }

void TQLVLocalCursor::LockTable(bool writeMode) { RequireTableData().LockTable(writeMode, FSession, 11892, true); }

void TQLVLocalCursor::UnlockTable(bool writeMode) { RequireTableData().UnlockTable(writeMode, FSession, true); }

}  // namespace qlv
