/*
 * Holds what the sessions share about one table: its managers, its state counters, the list of
 * open cursors and, when there is a page manager, a page cache. A new table passes the name checks
 * first. The sequence manager then comes before the field manager, which is given a pointer to it,
 * and CreateAutoincSequences needs both. Index and field changes refuse what they cannot do before
 * they alter anything, and advance FTableState last so that the change shows. Page calls go
 * through RequireCache to the cache. Of the methods that use the cursor list, CloseOpenCursors and
 * CheckCannotOpenExclusive lock it themselves.
 */
#include "engine/tables/QLVTableData.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/storage/QLVRandomTableID.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVFieldManager.h"
#include "engine/tables/QLVFindRecordCache.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVRecordBufferCache.h"
#include "engine/tables/QLVRecordManager.h"
#include "engine/tables/QLVSequenceManager.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "engine/tables/QLVTableState.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVRandom.h"

namespace qlv {

namespace {

// Up to this many fields, a new table's names are checked pair by pair.
constexpr size_t kPairwiseFieldNameCheckLimit = 64;

// Gives -1 for a null cursor or one without a session, so callers can compare session IDs without
// null checks of their own.
int32_t CursorSessionID(const TQLVCursor* cursor) {
  return cursor != nullptr && cursor->Session() != nullptr ? cursor->Session()->SessionID() : -1;
}

// A null definition counts as no foreign key. RenameField casts whatever passes here to
// TQLVConstraintDefForeignKeyAction, so a kind added to this test must be of that class too.
bool IsForeignKeyKind(const TQLVConstraintDef* def) {
  return def != nullptr && (def->ConstraintType() == ctFK || def->ConstraintType() == ctFKAction);
}

}  // namespace

// The managers stay null until the Create and Set methods fill them. Without a database object, or
// one without a page manager, FCache stays null as well, and every call that goes through
// RequireCache raises 50181.
TQLVTableData::TQLVTableData(TQLVDatabaseData* aDatabaseData)
    : FThreadSync(this, "TQLVTableData", "Main"),
      LDatabaseData(aDatabaseData),
      FCursorListThreadSync(this, "TQLVTableData", "CursorList") {
  FTableState.LastModificationDate = NowLocal();
  TQLVPageManager* pageManager = aDatabaseData != nullptr ? aDatabaseData->PageManager() : nullptr;
  if (pageManager != nullptr) { FCache = std::make_unique<TQLVTableCache>(pageManager, &pageManager->Cache()); }
}

// The order matters: the field manager holds a plain pointer to the sequence manager and so goes
// before it, and the page cache outlives the managers and the two record caches made for this
// table.
TQLVTableData::~TQLVTableData() {
  FRecordBufferCache.reset();
  FFindRecordCache.reset();
  FIndexManager.reset();
  FFieldManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
  FSequenceManager.reset();
  FCursorList.clear();
  FCache.reset();
  if (LDatabaseData != nullptr) {
    try {
      // The flag is passed inverted: with FDoNotLockDatabaseData set, the database object is told
      // not to lock for the removal.
      LDatabaseData->RemoveTableData(this, !FDoNotLockDatabaseData);
    } catch (...) {
      // A destructor cannot report; the database object drops the entry
      // with its list.
    }
  }
}

// ---- State ----

TQLVTableState TQLVTableData::LoadTableState() { return FTableState; }

TQLVLastTableOperation TQLVTableData::GetLastTableOperation() {
  return static_cast<TQLVLastTableOperation>(FTableState.LastTableOperation);
}

// Marks a change of the table's contents, while IncrementTableMetaDataState marks one of its
// definitions. AddIndex and DeleteIndex advance both, the two renames only the definitions, and
// EmptyIndex only the contents.
void TQLVTableData::IncrementTableState(TQLVLastTableOperation operation) {
  AdvanceTableState(FTableState, operation, NowLocal());
}

void TQLVTableData::IncrementTableMetaDataState(TQLVLastTableOperation operation) {
  AdvanceTableMetaDataState(FTableState, operation, NowLocal());
}

// With skip set the flags stay as they are, whatever `failed` says. Otherwise only the writing bit
// is set or cleared, and other failure bits keep their value.
void TQLVTableData::SetTableFailureFlag(bool failed, bool skip) {
  if (skip) { return; }
  if (failed) {
    FTableState.TableFailureFlags |= kTableFailureFlagWriting;
  } else {
    // The operator ~ works on an int for small types, so the mask is cut back to 16 bits before it
    // is applied.
    FTableState.TableFailureFlags &= static_cast<uint16_t>(~kTableFailureFlagWriting);
  }
}

uint32_t TQLVTableData::GetRandomTableState() { return static_cast<uint32_t>(NewRandomTableID()); }

// Takes up to eight bits of one random number from a position chosen by a second one. With r2 = 35
// the shift is 35 & 31 = 3, so r1 = 0x7F8 gives 255. The mask keeps the shift below 32, since
// shifting a 32-bit value by 32 or more is undefined. Shifts above 24 leave fewer than eight bits:
// a shift of 28 gives at most 15.
uint8_t TQLVTableData::GetRandomTableMetaDataState() {
  const auto r1 = static_cast<uint32_t>(NewRandomTableID());
  const auto r2 = static_cast<uint32_t>(NewRandomTableID());
  return static_cast<uint8_t>((r1 >> (r2 & 31u)) & 255u);
}

// ---- Locks ----

void TQLVTableData::LockThreadSync(bool bWriteMode) { FThreadSync.Lock(bWriteMode); }

void TQLVTableData::UnlockThreadSync() { FThreadSync.Unlock(); }

// The cursor list has a lock of its own, apart from the table's main one. The two methods here
// that only read the list under it ask for the shared mode.
void TQLVTableData::LockCursorList(bool bWriteMode) { FCursorListThreadSync.Lock(bWriteMode); }

void TQLVTableData::UnlockCursorList() { FCursorListThreadSync.Unlock(); }

// ---- Properties ----

void TQLVTableData::SetTableName(std::u16string_view value) {
  // Opening a table names it again; the same name is not written, since
  // other threads read it under the database's lock, not the table's.
  if (FTableName == value) return;
  FTableName.assign(value);
  // The hash is derived from the name, so both must change together, and the database object is
  // told only when both are new. The comparison above is exact, so a change of letter case alone
  // also gets here.
  FTableNameCRC = WideNameCRC(FTableName, true);
  if (LDatabaseData != nullptr) LDatabaseData->TableRenamed();
}

// Null until an index manager exists, so callers test the result as RenameField does.
const TQLVIndexDefs* TQLVTableData::IndexDefs() const {
  return FIndexManager != nullptr ? &FIndexManager->IndexDefs() : nullptr;
}

// Needs a database object: LDatabaseData is used without a null test, so a table made without one
// cannot number its definitions.
int32_t TQLVTableData::GetNewObjectId() { return LDatabaseData->GetNewObjectId(); }

// The previous manager is destroyed by the assignment, so no pointer to it may be kept across this
// call.
void TQLVTableData::SetRecordManager(std::unique_ptr<TQLVBaseRecordManager> value) {
  FRecordManager = std::move(value);
}

void TQLVTableData::SetIndexManager(std::unique_ptr<TQLVBaseIndexManager> value) { FIndexManager = std::move(value); }

// A table without a record manager counts as empty, which also makes IsUniqueConstraintFailed
// answer false for it.
int64_t TQLVTableData::InternalGetRecordCount() {
  return FRecordManager != nullptr ? FRecordManager->GetRecordCount() : 0;
}

// ---- Building the managers ----

int32_t TQLVTableData::GetRecordBufferSize() const {
  // Asked at every row a shared reader takes from its read-ahead: the last
  // definition is read in place.
  const TQLVFieldDefs* fieldDefs = TableFieldDefs();
  // A null last entry is treated like an empty list and ends in 10131 as well.
  const auto* last = fieldDefs != nullptr && !fieldDefs->Items().empty()
                         ? static_cast<const TQLVFieldDef*>(fieldDefs->Items().back().get())
                         : nullptr;
  if (last == nullptr) { RaiseQLV(10131, msg::SNoFieldsSpecified); }
  // The record ends where its last field ends, so nothing is summed: a last field at offset 24
  // with 8 bytes gives 32. This holds only while the offsets rise in list order, which is why the
  // definitions have RecalcFieldOffsets run after each Assign.
  return last->FMemoryOffset + last->FMemoryDataSize;
}

// The IDs are written into the definitions passed in, so a caller's own list is changed too. Null
// entries use up no ID.
void TQLVTableData::AssignNewObjectIds(TQLVMetaObjectDefs* defs) {
  if (defs == nullptr) { return; }
  for (int32_t i = 0; i < defs->Count(); ++i) {
    if (TQLVMetaObjectDef* def = defs->GetDef(i)) { def->SetObjectID(GetNewObjectId()); }
  }
}

// The new manager starts without sequences; those of the old one are not carried over. Both
// managers are built in local variables first, so an exception on the way leaves the current pair
// in place.
void TQLVTableData::CreateSequenceManager() {
  auto sequenceManager = std::make_unique<TQLVBaseSequenceManager>(LDatabaseData);
  if (FFieldManager != nullptr) {
    // The field manager draws automatic-increment values through the
    // sequence manager it was made with: it moves to the new one, so that it
    // never reaches a freed manager.
    auto fieldManager = std::make_unique<TQLVBaseFieldManager>(this, sequenceManager.get());
    fieldManager->SetEngineVersion(FFieldManager->EngineVersion());
    fieldManager->FieldDefs().Assign(FFieldManager->FieldDefs());
    fieldManager->FieldDefs().RecalcFieldOffsets();
    // The old field manager must go before the next assignment frees the sequence manager it
    // points to.
    FFieldManager = std::move(fieldManager);
  }
  FSequenceManager = std::move(sequenceManager);
}

// A null list means no fields. The sequence manager should exist by now, because its pointer is
// handed over here; if it is made later, CreateSequenceManager builds the field manager anew.
void TQLVTableData::CreateFieldManager(TQLVFieldDefs* fieldDefs) {
  TQLVFieldDefs empty;
  TQLVFieldDefs& source = fieldDefs != nullptr ? *fieldDefs : empty;
  // Refused definitions leave the current manager in place.
  bool blobFieldsPresent = false;
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TQLVFieldDef* field = source.GetDef(i);
    if (field != nullptr && IsBLOBBaseFieldType(field->FBaseFieldType)) {
      blobFieldsPresent = true;
      // The whole list is checked before any ID is drawn, so a BLOB field with a block size of
      // zero or less costs nothing but the exception.
      if (field->FBLOBBlockSize <= 0) { RaiseQLV(10421, msg::SBLOBBlockSizeZero, {field->Name()}); }
    }
  }
  auto fieldManager = std::make_unique<TQLVBaseFieldManager>(this, FSequenceManager.get());
  AssignNewObjectIds(&source);
  fieldManager->FieldDefs().Assign(source);
  // GetRecordBufferSize and InitCursorRecordLayout rely on such offsets instead of adding up field
  // sizes, so they must be right before the manager is put in place.
  fieldManager->FieldDefs().RecalcFieldOffsets();
  FFieldManager = std::move(fieldManager);
  FBLOBFieldsPresent = blobFieldsPresent;
}

// A null list makes a manager without indexes, which is how AddIndex gets one. Unlike the field
// and constraint managers, the old index manager is freed first and does not survive a failure in
// here.
void TQLVTableData::CreateIndexManager(TQLVIndexDefs* indexDefs) {
  TQLVIndexDefs empty;
  TQLVIndexDefs& source = indexDefs != nullptr ? *indexDefs : empty;
  FIndexManager.reset();
  AssignNewObjectIds(&source);
  FIndexManager = std::make_unique<TQLVBaseIndexManager>(this);
  FIndexManager->CreateIndexDefs(source);
}

void TQLVTableData::CreateConstraintManager(TQLVConstraintDefs* constraintDefs) {
  TQLVConstraintDefs empty;
  TQLVConstraintDefs& source = constraintDefs != nullptr ? *constraintDefs : empty;
  AssignNewObjectIds(&source);
  auto constraintManager = std::make_unique<TQLVBaseConstraintManager>(this);
  constraintManager->ConstraintDefs().Assign(source);
  // Linking and naming work on the manager's own copy, not on the caller's list, and the table
  // takes the manager over only when both have succeeded.
  constraintManager->LinkObjectIds();
  constraintManager->FillConstraintAutoNames();
  FConstraintManager = std::move(constraintManager);
}

// Does nothing unless both managers exist. It writes into the field manager's own definitions, so
// it must run after CreateFieldManager, and the table name must be set because it becomes part of
// the sequence names.
void TQLVTableData::CreateAutoincSequences() {
  if (FFieldManager == nullptr || FSequenceManager == nullptr) { return; }
  TQLVFieldDefs& fieldDefs = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    TQLVFieldDef* field = fieldDefs.GetDef(i);
    if (field == nullptr || !IsAutoIncAdvancedFieldType(field->FAdvancedFieldType)) { continue; }
    // For table Orders and column Id this gives $S_Autoinc$Orders$Id. Each sequence is added and
    // named before the next name is made, so a later field sees the earlier names as taken.
    const std::u16string name = FSequenceManager->GenerateSequenceName(true, field->Name(), FTableName);
    TQLVSequenceDef* sequence = FSequenceManager->SequenceDefs().AddCreated();
    sequence->SetName(name);
    sequence->SetObjectID(GetNewObjectId());
    sequence->FDataType = field->FBaseFieldType;
    sequence->FMinValue = field->FAutoincMinValue;
    sequence->FMaxValue = field->FAutoincMaxValue;
    // The initial value is stored as the last one handed out, and GetNextVal advances before it
    // answers: with an initial value of 0 and an increment of 1, the first value drawn is 1.
    sequence->FLastValue = field->FAutoincInitialValue;
    sequence->FIncrement = field->FAutoincIncrement;
    sequence->FCycled = field->FAutoincCycled;
    // This ID is the only link from the field to its sequence, and SaveSequencesToStream follows
    // it; a sequence that no field points to is not saved.
    field->FSequenceDefObjectId = sequence->ObjectID();
  }
}

void TQLVTableData::LoadSequencesFromStream(TStream& stream) {
  // Creating the manager here also replaces an existing field manager, so pointers to its field
  // definitions taken before this call are no longer valid.
  if (FSequenceManager == nullptr) { CreateSequenceManager(); }
  FSequenceManager->LoadFromStream(stream);
}

// Writes the sequences in the order of the fields that use them, not in the manager's order. With
// three sequences of which automatic-increment fields use two, the count is 2 and the third is
// left out.
void TQLVTableData::SaveSequencesToStream(TStream& stream) {
  std::vector<const TQLVSequenceDef*> sequences;
  // Saved with every row written: a table without sequences skips the walk
  // of its fields.
  if (FFieldManager != nullptr && FSequenceManager != nullptr && FSequenceManager->SequenceDefs().Count() > 0) {
    const TQLVFieldDefs& fieldDefs = FFieldManager->FieldDefs();
    const TQLVSequenceDefs& sequenceDefs = FSequenceManager->SequenceDefs();
    for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
      const TQLVFieldDef* field = fieldDefs.GetDef(i);
      if (field == nullptr || !IsAutoIncAdvancedFieldType(field->FAdvancedFieldType)) { continue; }
      const auto* sequence =
          static_cast<const TQLVSequenceDef*>(sequenceDefs.GetDefByObjectId(field->FSequenceDefObjectId));
      // Two fields may point to the same sequence, which must be written and counted once. The
      // linear search looks only through the sequences collected so far.
      if (sequence != nullptr && std::find(sequences.begin(), sequences.end(), sequence) == sequences.end()) {
        sequences.push_back(sequence);
      }
    }
  }
  // The count is what follows, so that a field without its sequence cannot
  // make the block unreadable.
  WriteStreamInt32(static_cast<int32_t>(sequences.size()), stream, 10205);
  // Must write exactly as many definitions as the count above says, since a reader takes the next
  // bytes for whatever follows the block.
  for (const TQLVSequenceDef* sequence : sequences) { sequence->SaveToStream(stream); }
}

// ---- Name checks of a new table ----

void TQLVTableData::CheckFieldDefsForCreate(const TQLVFieldDefs* fieldDefs) const {
  if (fieldDefs == nullptr || fieldDefs->Count() == 0) { RaiseQLV(11429, msg::SNoFieldsDefined, {FTableName}); }
  // The first field in order that has a namesake is the one named. A narrow
  // table compares name hashes pair by pair (a result table is made for
  // every statement); a wide one counts upper-cased names first, so that
  // not every pair is compared.
  const auto items = fieldDefs->Items();
  // At the limit of 64 fields the pair check makes at most 64 * 63 = 4032 comparisons; from 65
  // fields on, the names are counted in the map instead.
  const bool pairwise = items.size() <= kPairwiseFieldNameCheckLimit;
  std::unordered_map<std::u16string, int32_t> uses;
  if (!pairwise) {
    uses.reserve(items.size());
    for (const auto& field : items)
      if (field != nullptr) ++uses[ObjectNameKey(field->Name())];
  }
  const auto hasNamesake = [&](size_t i) {
    const TQLVMetaObjectDef& field = *items[i];
    // The count includes the field itself, so a unique name has 1, while Id and ID share one key
    // and both have 2.
    if (!pairwise) return uses[ObjectNameKey(field.Name())] > 1;
    for (size_t j = 0; j < items.size(); ++j)
      if (j != i && items[j] != nullptr && items[j]->HasName(field.Name(), field.NameCRC())) return true;
    return false;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const TQLVMetaObjectDef* field = items[i].get();
    if (field == nullptr) { continue; }
    // Tested before the namesakes, so two unnamed fields are reported as unnamed (11432) and not
    // as duplicates of each other (11430).
    if (field->Name().empty()) { RaiseQLV(11432, msg::SUnnamedField, {FTableName}); }
    if (hasNamesake(i)) {
      RaiseQLV(11430, msg::SCreateDuplicateFieldName, {FTableName, UpperCaseWideString(field->Name())});
    }
  }
}

// A null list passes, since a table needs no index. Each index is checked for a name, for columns
// and for a namesake, in that order, and the first failure ends the check.
void TQLVTableData::CheckIndexDefsForCreate(const TQLVIndexDefs* indexDefs) const {
  if (indexDefs == nullptr) { return; }
  int32_t primaryCount = 0;
  for (int32_t i = 0; i < indexDefs->Count(); ++i) {
    const TQLVIndexDef* index = indexDefs->GetIndexDef(i);
    if (index == nullptr) { continue; }
    if (index->Name().empty()) { RaiseQLV(11433, msg::SUnnamedIndex, {FTableName}); }
    if (index->ColumnCount() == 0) { RaiseQLV(11434, msg::SNoFieldsInIndex, {FTableName, index->Name()}); }
    for (int32_t j = 0; j < indexDefs->Count(); ++j) {
      const TQLVIndexDef* other = indexDefs->GetIndexDef(j);
      if (j != i && other != nullptr && SameObjectName(other->Name(), index->Name())) {
        RaiseQLV(11428, msg::SDuplicateIndexName, {FTableName, UpperCaseWideString(index->Name())});
      }
    }
    if (index->FPrimary != 0) { ++primaryCount; }
  }
  // Counted over the whole list and judged last, so a bad name or an index without columns is
  // reported before a second primary index.
  if (primaryCount > 1) { RaiseQLV(11427, msg::SMultiplePrimaryIndexes, {FTableName}); }
}

void TQLVTableData::CheckConstraintDefsForCreate(const TQLVConstraintDefs* constraintDefs) const {
  if (constraintDefs == nullptr) { return; }
  for (int32_t i = 0; i < constraintDefs->Count(); ++i) {
    const TQLVConstraintDef* def = constraintDefs->GetDef(i);
    // Unlike fields and indexes, constraints may come without a name; these are left out, so that
    // several unnamed ones do not count as duplicates.
    if (def == nullptr || def->Name().empty()) { continue; }
    for (int32_t j = 0; j < constraintDefs->Count(); ++j) {
      const TQLVConstraintDef* other = constraintDefs->GetDef(j);
      if (j != i && other != nullptr && SameObjectName(other->Name(), def->Name())) {
        RaiseQLV(11431, msg::SDuplicateConstraintName, {FTableName, UpperCaseWideString(def->Name())});
      }
    }
  }
}

// ---- Cursors ----

int32_t TQLVTableData::InitCursorRecordLayout(TQLVCursor* cursor) {
  // The size is asked first because it raises 10131 when there are no fields, before the first
  // definition is read for its offset.
  const int32_t size = GetRecordBufferSize();
  cursor->SetRecordLayout(FieldDefs()->GetDef(0)->FMemoryOffset, size);
  return size;
}

void TQLVTableData::OpenTable(TQLVCursor* cursor) {
  // The caches come first: a table whose record size cannot be told does
  // not keep the cursor.
  if (FRecordBufferCache == nullptr) {
    // Made for the first cursor and shared by the later ones. Its record size is fixed here, and
    // CloseTable drops the cache with the last cursor, so the next opening measures the record
    // again.
    FRecordBufferCache = std::make_unique<TQLVRecordBufferCache>(GetRecordBufferSize());
  }
  if (FFindRecordCache == nullptr) { FFindRecordCache = std::make_unique<TQLVFindRecordCache>(this); }
  FCursorList.push_back(cursor);
  cursor->SetIsOpen(true);
  cursor->UpdateTableDefinitions();
  cursor->SetComment(FComment);
}

void TQLVTableData::CloseOpenCursors() noexcept {
  // The cursors are closed from a copy and after the lock is released: a closing cursor that
  // reaches CloseTable is erased from FCursorList, which would upset a walk over the list itself.
  std::vector<TQLVCursor*> open;
  try {
    TQLVThreadSyncGuard guard(FCursorListThreadSync, false);
    open = FCursorList;
  } catch (...) {
    // Only the lock can fail, and nobody may hold it while the table goes.
    open = FCursorList;
  }
  for (TQLVCursor* cursor : open) {
    try {
      cursor->CloseTable();
    } catch (...) {
      // Going anyway: the cursor must not keep a table that is gone.
    }
  }
}

void TQLVTableData::CloseTable(TQLVCursor* cursor) {
  // A cursor that is not in the list is accepted, and removal comes before anything that can
  // raise, so even a refused cursor does not stay listed.
  auto it = std::find(FCursorList.begin(), FCursorList.end(), cursor);
  if (it != FCursorList.end()) { FCursorList.erase(it); }
  if (cursor != nullptr) { cursor->SetIsOpen(false); }
  if (cursor == nullptr || cursor->Session() == nullptr) {
    // The last cursor out frees the caches even when it is refused here.
    if (FCursorList.empty()) {
      FRecordBufferCache.reset();
      FFindRecordCache.reset();
    }
    RaiseQLV(11631, msg::SNilPointer);
  }
  const int32_t sessionID = cursor->Session()->SessionID();
  if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) {
    bool sessionStillOpen = false;
    bool otherExclusive = false;
    // The closing cursor is already out of the list, so this looks only at those that remain;
    // entries without a session count for neither side.
    for (const TQLVCursor* other : FCursorList) {
      if (other == nullptr || other->Session() == nullptr) { continue; }
      if (other->Session()->SessionID() == sessionID) {
        sessionStillOpen = true;
      } else if (other->Exclusive()) {
        otherExclusive = true;
      }
    }
    // Index caches are kept by session and go with its last cursor. If session 5 has two cursors
    // here, closing the first keeps its cache and closing the second clears it.
    if (!sessionStillOpen) { FIndexManager->ClearIndexCache(sessionID); }
    FExclusive = otherExclusive;
  }
  if (FCursorList.empty()) {
    FRecordBufferCache.reset();
    FFindRecordCache.reset();
  }
}

// True means the opening must be refused. Only a cursor that asks for exclusive use is tested, and
// other cursors of its own session do not stand in its way.
bool TQLVTableData::CheckCannotOpenExclusive(TQLVCursor* cursor) {
  if (cursor == nullptr || !cursor->Exclusive()) { return false; }
  // A cursor without a session gets -1 here, so a listed cursor with any other session ID blocks
  // it.
  const int32_t sessionID = CursorSessionID(cursor);
  TQLVThreadSyncGuard guard(FCursorListThreadSync, false);
  for (const TQLVCursor* other : FCursorList) {
    if (other != nullptr && other->Session() != nullptr && other->Session()->SessionID() != sessionID) { return true; }
  }
  return false;
}

// ---- Definition changes ----

void TQLVTableData::EmptyTable(TQLVCursor* cursor, bool /*skipFKCheck*/) {
  if (IsTableOpened()) { RaiseQLV(10072, msg::SCannotDeleteTableOpened, {FTableName}); }
  if (cursor == nullptr) { RaiseQLV(11887, msg::SNilPointer); }
  // Only the indexes are emptied here, and the table state is not advanced.
  EmptyAllIndexes(CursorSessionID(cursor));
}

void TQLVTableData::RenameTable(TQLVCursor* cursor, std::u16string_view newTableName) {
  if (IsTableOpened()) { RaiseQLV(10150, msg::SCannotRenameTableOpened, {FTableName}); }
  if (FConstraintManager != nullptr && (FConstraintManager->ConstraintDefs().FForeignKeysExists ||
                                        FConstraintManager->ConstraintDefs().FForeignKeysActionsExists)) {
    // Runs while FTableName still holds the old name, which the other tables' references carry. If
    // it raises, this table keeps its name and state.
    RenameReferencesInOtherTables(cursor, FTableName, newTableName);
  }
  SetTableName(newTableName);
  IncrementTableMetaDataState(ltoRenameTable);
}

void TQLVTableData::RenameField(TQLVCursor* /*cursor*/, std::u16string_view fieldName,
                                std::u16string_view newFieldName) {
  // Everything that can refuse the rename is tested before SetName, so a refused rename leaves the
  // field, the indexes and the constraints unchanged.
  TQLVFieldDef* field = FFieldManager != nullptr ? FFieldManager->FieldDefs().GetFieldDefByName(fieldName) : nullptr;
  if (field == nullptr) { RaiseQLV(30343, msg::SFieldNotFound, {fieldName}); }
  // The field itself is found too, so renaming a field to the name it already has raises 30344.
  if (FFieldManager->FieldDefs().GetFieldDefByName(newFieldName) != nullptr) {
    RaiseQLV(30344, msg::SCannotRenameField, {fieldName, newFieldName});
  }
  if (const TQLVIndexDefs* indexDefs = IndexDefs()) {
    for (int32_t i = 0; i < indexDefs->Count(); ++i) {
      const TQLVIndexDef* index = indexDefs->GetIndexDef(i);
      if (index == nullptr) { continue; }
      for (int32_t c = 0; c < index->ColumnCount(); ++c) {
        // Index columns are compared by name, whereas the foreign keys below are compared by the
        // object ID of the column.
        if (SameObjectName(index->GetIndexColumn(c).FieldName(), fieldName)) {
          RaiseQLV(11489, msg::SRenameFieldInIndex, {fieldName, FTableName, index->Name()});
        }
      }
    }
  }
  if (FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().FForeignKeysExists) {
    const TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const TQLVConstraintDef* def = defs.GetDef(i);
      if (!IsForeignKeyKind(def)) { continue; }
      for (const TQLVConstraintColumn& column : static_cast<const TQLVConstraintDefForeignKeyAction*>(def)->Columns) {
        if (column.ColumnObjectID == field->ObjectID()) {
          RaiseQLV(11488, msg::SRenameFieldInForeignKey, {fieldName, FTableName, def->Name()});
        }
      }
    }
  }
  field->SetName(newFieldName);
  if (FConstraintManager != nullptr) {
    // NOT NULL and CHECK name their column too; they must still link when
    // the table's definitions are read back.
    TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    // The columns are matched by object ID, which the rename does not change, so this works
    // although the field already carries its new name.
    for (int32_t i = 0; i < defs.Count(); ++i) {
      TQLVConstraintDef* def = defs.GetDef(i);
      if (def == nullptr) { continue; }
      if (def->ConstraintType() == ctNotNull) {
        auto* notNull = static_cast<TQLVConstraintDefNotNull*>(def);
        if (notNull->ColumnObjectID() == field->ObjectID()) { notNull->FColumnName.assign(newFieldName); }
      } else if (def->ConstraintType() == ctCheck) {
        auto* check = static_cast<TQLVConstraintDefCheck*>(def);
        if (check->ColumnObjectID() == field->ObjectID()) { check->FColumnName.assign(newFieldName); }
      }
    }
  }
  IncrementTableMetaDataState(ltoRenameField);
}

// Cursors hold index definitions of their own, so each added or dropped index must be copied to
// them; otherwise they would go on offering the old set. UpdateIndexDefinitions runs even for a
// cursor that has none.
void TQLVTableData::RefreshCursorsIndexDefs() {
  for (TQLVCursor* cursor : FCursorList) {
    if (cursor == nullptr) { continue; }
    if (TQLVIndexDefs* cursorIndexDefs = cursor->GetIndexDefs(); cursorIndexDefs != nullptr && FIndexManager) {
      cursorIndexDefs->Assign(FIndexManager->IndexDefs());
    }
    cursor->UpdateIndexDefinitions();
  }
}

void TQLVTableData::AddIndex(TQLVIndexDef* indexDef, TQLVCursor* cursor) {
  if (cursor == nullptr || indexDef == nullptr) { RaiseQLV(11888, msg::SNilPointer); }
  if (FIndexManager == nullptr) { CreateIndexManager(nullptr); }
  // Building the index may move the cursor. Its position is restored and the block freed on both
  // ways out, once each, so any new exit must do the same.
  TQLVMemoryBlock position = cursor->SavePosition();
  try {
    const int32_t indexID = FIndexManager->CreateIndex(cursor, *indexDef);
    // Temporary indexes, and indexes made through a temporary cursor, get no constraint;
    // DeleteIndex uses the same rule when it decides whether to remove one.
    if (indexDef->FTemporary == 0 && !cursor->Temporary() && FConstraintManager != nullptr) {
      try {
        FConstraintManager->AddConstraintFromIndex(indexDef);
      } catch (...) {
        // An index without the key constraint it stands for would not be
        // enforced: it goes again.
        try {
          // A failure of this drop is swallowed so that the caller gets the exception of the
          // constraint, which the rethrow below passes on.
          FIndexManager->DropIndex(CursorSessionID(cursor), indexID);
        } catch (...) {}
        throw;
      }
    }
    RefreshCursorsIndexDefs();
    IncrementTableMetaDataState(ltoAddIndex);
    IncrementTableState(ltoAddIndex);
  } catch (...) {
    cursor->RestorePosition(position.Data());
    cursor->FreePosition(position);
    throw;
  }
  cursor->RestorePosition(position.Data());
  cursor->FreePosition(position);
}

void TQLVTableData::DeleteIndex(int32_t indexID, TQLVCursor* cursor) {
  if (cursor == nullptr) { RaiseQLV(11888, msg::SNilPointer); }
  if (FIndexManager == nullptr) { RaiseQLV(11384, msg::SCannotFindIndexByID, {indexID}); }
  const auto* index = static_cast<const TQLVIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(indexID));
  // Must be worked out before the drop, because the definition that `index` points to may be gone
  // afterwards.
  const bool keepConstraint = (index != nullptr && index->FTemporary != 0) || cursor->Temporary();
  // The index goes first: a drop that fails keeps its key constraint, so
  // the index is never left unenforced.
  FIndexManager->DropIndex(CursorSessionID(cursor), indexID);
  if (!keepConstraint && FConstraintManager != nullptr) { FConstraintManager->DeleteConstraintForIndexID(indexID); }
  RefreshCursorsIndexDefs();
  IncrementTableMetaDataState(ltoDeleteIndex);
  IncrementTableState(ltoDeleteIndex);
}

// The definition stays, so only the contents state advances and the cursors' index definitions
// need no refresh.
void TQLVTableData::EmptyIndex(int32_t indexID, int32_t sessionID) {
  if (FIndexManager == nullptr) { RaiseQLV(11384, msg::SCannotFindIndexByID, {indexID}); }
  FIndexManager->EmptyIndex(sessionID, indexID);
  IncrementTableState(ltoEmptyIndex);
}

void TQLVTableData::DeleteAllIndexes(TQLVCursor* cursor) {
  if (FIndexManager == nullptr) { return; }
  TQLVIndexDefs& defs = FIndexManager->IndexDefs();
  // Takes the first index until none is left, since each drop shortens the list. Every round
  // through DeleteIndex refreshes the cursors and advances both states, and a failure part way
  // leaves the remaining indexes in place.
  while (defs.Count() > 0) {
    const int32_t before = defs.Count();
    const TQLVIndexDef* first = defs.GetIndexDef(0);
    // A null entry has no ID to drop by, so it is removed from the list directly.
    if (first == nullptr) {
      defs.Delete(0);
      continue;
    }
    DeleteIndex(first->ObjectID(), cursor);
    if (defs.Count() >= before) {
      // A drop that removes nothing would never end the loop.
      RaiseQLV(11384, msg::SCannotFindIndexByID, {first->ObjectID()});
    }
  }
}

void TQLVTableData::EmptyAllIndexes(int32_t sessionID) {
  if (FIndexManager != nullptr) { FIndexManager->EmptyAllIndexes(sessionID); }
}

void TQLVTableData::LoadTableFromStream(TQLVCursor* /*cursor*/, TStream& /*stream*/) {
  // Only the refusal happens here; neither the cursor nor the stream is touched.
  if (IsTableOpened()) { RaiseQLV(10152, msg::SCannotLoadTableOpened, {FTableName}); }
}

void TQLVTableData::SaveTableToStream(TStream& /*stream*/, TQLVCompressionAlgorithm /*compressionAlgorithm*/,
                                      uint8_t /*compressionMode*/, int32_t /*blockSize*/, bool skipCheckIsTableOpened) {
  // A caller that passes skipCheckIsTableOpened may save while cursors are open; nothing is
  // written to the stream here.
  if (!skipCheckIsTableOpened && IsTableOpened()) { RaiseQLV(10153, msg::SCannotSaveTableOpened, {FTableName}); }
}

// ---- Indexes and constraints ----

std::u16string TQLVTableData::FindIndex(TQLVCursor* /*cursor*/, TQLVWideStringList* fieldNamesList,
                                        TQLVWideStringList* ascDescList, TQLVWideStringList* caseSensitivityList) {
  if (FIndexManager == nullptr) { return {}; }
  const int32_t indexID = FIndexManager->FindIndex(fieldNamesList, ascDescList, caseSensitivityList);
  // No matching index is an ordinary result and gives an empty name, while an ID that has no
  // definition raises 11384.
  if (indexID == -1) { return {}; }
  const TQLVMetaObjectDef* index = FIndexManager->IndexDefs().GetDefByObjectId(indexID);
  if (index == nullptr) { RaiseQLV(11384, msg::SCannotFindIndexByID, {indexID}); }
  return index->Name();
}

bool TQLVTableData::IsUniqueConstraintFailed(int32_t sessionID, int32_t indexID, const uint8_t* newRecordBuffer,
                                             const uint8_t* oldRecordBuffer, bool toInsert,
                                             const TQLVRecordID& /*currentRecordID*/) {
  // An empty table cannot hold a duplicate, so the index is not even opened and an unknown index
  // ID goes unnoticed.
  if (InternalGetRecordCount() == 0) { return false; }
  if (FIndexManager == nullptr) { RaiseQLV(11384, msg::SCannotFindIndexByID, {indexID}); }
  TQLVIndex* index = FIndexManager->OpenIndex(indexID);
  // Without the old record an update is judged like an insert. Otherwise the index gets both
  // buffers, so it can tell the record's own old key from a foreign one.
  if (toInsert || oldRecordBuffer == nullptr) { return !index->CanInsertRecord(sessionID, newRecordBuffer); }
  return !index->CanUpdateRecord(sessionID, oldRecordBuffer, newRecordBuffer);
}

// ---- Page access ----

TQLVTableCache& TQLVTableData::RequireCache() const {
  // The single gate to the page cache: page calls raise 50181 here instead of following a null
  // pointer.
  if (FCache == nullptr) { RaiseQLV(50181, msg::SNoPageCache, {FTableName}); }
  return *FCache;
}

// A cache without a page manager gives 0, as in the two counts below, while a table without a
// cache raises.
int32_t TQLVTableData::PageSize() const {
  TQLVPageManager* pageManager = RequireCache().PageManager();
  return pageManager != nullptr ? pageManager->PageSize() : 0;
}

int32_t TQLVTableData::PageCount() const {
  TQLVPageManager* pageManager = RequireCache().PageManager();
  return pageManager != nullptr ? pageManager->PageNumberLimit() : 0;
}

int32_t TQLVTableData::PageCountCovering(int32_t pageNo) const {
  TQLVPageManager* pageManager = RequireCache().PageManager();
  return pageManager != nullptr ? pageManager->PageCountCovering(pageNo) : 0;
}

TQLVPage* TQLVTableData::AddPage(int32_t sessionID, TQLVDBStateType stateType, uint32_t state, bool doNotUse) {
  return RequireCache().AddPage(sessionID, stateType, state, doNotUse);
}

void TQLVTableData::RemovePage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state) {
  RequireCache().RemovePage(sessionID, pageNo, stateType, state);
}

void TQLVTableData::AddPages(TQLVPageArray& pages, int32_t numPagesToAdd, bool consecutiveOrder, int32_t sessionID,
                             TQLVDBStateType stateType, uint32_t state, bool doNotUse) {
  RequireCache().AddPages(pages, numPagesToAdd, consecutiveOrder, sessionID, stateType, state, doNotUse);
}

void TQLVTableData::RemovePages(TQLVPageArray& pages, int32_t sessionID, TQLVDBStateType stateType, uint32_t state,
                                int32_t numPagesFromEnd) {
  RequireCache().RemovePages(pages, sessionID, stateType, state, numPagesFromEnd);
}

TQLVPage* TQLVTableData::GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state,
                                 bool readPage, bool updatePage, bool makeCopy) {
  return RequireCache().GetPage(sessionID, pageNo, stateType, state, readPage, updatePage, makeCopy);
}

TQLVPage* TQLVTableData::GetPageForRead(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state,
                                        TQLVPageTouch touch) {
  // The fixed flags ask for the page to be read, with no update and no copy; a caller that means
  // to change the page uses GetPage with its own flags.
  return RequireCache().GetPage(sessionID, pageNo, stateType, state, true, false, false, touch);
}

void TQLVTableData::PutPage(TQLVPage* page) { RequireCache().PutPage(page); }

void TQLVTableData::UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state,
                               bool makeCopy) {
  RequireCache().UpdatePage(sessionID, page, stateType, state, makeCopy);
}

void TQLVTableData::ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2) {
  RequireCache().ApplyChanges(state1, stateType2, state2);
}

void TQLVTableData::CancelChanges() {
  // The index pages go back to what they were without a change of the table
  // state: positions and references the indexes keep for navigation would
  // point into the discarded versions.
  try {
    RequireCache().CancelChanges();
  } catch (...) {
    // Cleared on failure as well, since some pages may already be reverted, and always after the
    // page cache has acted, so that nothing cached earlier outlives the discarded pages.
    if (FIndexManager != nullptr) FIndexManager->ClearIndexCache(-1);
    throw;
  }
  if (FIndexManager != nullptr) FIndexManager->ClearIndexCache(-1);
}

}  // namespace qlv
