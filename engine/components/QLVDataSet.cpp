/*
 * Joins the framework's dataset to an engine cursor, FHandle: opening, buffers, bookmarks and
 * moves requested by the framework become cursor calls. OpenCursor gets the database, then the
 * cursor, and InternalOpen builds definitions and fields on it; CloseCursor undoes this and may
 * keep the definitions for the next open. Each record buffer carries its record ID and a flag at
 * the cursor's bookmark offset. A move to a buffer's record is only noted by InternalSetToRecord,
 * and StandOnPendingRecord carries it out before the next fetch.
 */
#include "engine/components/QLVDataSet.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVDefinitionConversions.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDef.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/tables/QLVTableRecordsMessages.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Within the bookmark area of a record buffer the record ID takes bytes 0 to 5 and the flag is
// byte 6.
constexpr int32_t kBookmarkFlagOffset = 6;
// Four bytes of page number and two of item number, as LoadRecordID and StoreRecordID lay them
// out.
constexpr int32_t kRecordIDSize = 6;
// Comes to 65514, the room for records that GetOptimalPageSize fills.
constexpr int32_t kPageSizeLimit = 65535 - 21;
constexpr int32_t kPageHeaderSize = 21;
// The record ID of a record not stored yet.
constexpr TQLVRecordID kUnstoredRecordID{-1, 0xFFFF};

TQLVRecordID LoadRecordID(const uint8_t* p) { return {DecodeFixed<int32_t>(p), DecodeFixed<uint16_t>(p + 4)}; }

void StoreRecordID(uint8_t* p, const TQLVRecordID& id) {
  EncodeFixed<int32_t>(p, id.PageNo);
  EncodeFixed<uint16_t>(p + 4, id.PageItemNo);
}

// The cursor stands on the record `id`, neither before the first nor after
// the last.
void PlaceCursor(TQLVCursor& cursor, const TQLVRecordID& id) {
  cursor.SetCurrentRecordID(id);
  cursor.SetFirstPosition(false);
  cursor.SetLastPosition(false);
}

// The cursor's current record buffer and position, given back on leaving.
class TCursorPositionScope {
 public:
  explicit TCursorPositionScope(TQLVCursor& cursor)
      : LCursor(cursor), FBuffer(cursor.CurrentRecordBuffer()), FPosition(cursor.SavePosition()) {}
  ~TCursorPositionScope() {
    LCursor.RestorePosition(FPosition.Data());
    LCursor.FreePosition(FPosition);
    LCursor.SetCurrentRecordBuffer(FBuffer);
  }
  // A copy would restore and free the same saved position a second time.
  TCursorPositionScope(const TCursorPositionScope&) = delete;
  TCursorPositionScope& operator=(const TCursorPositionScope&) = delete;

 private:
  TQLVCursor& LCursor;
  uint8_t* FBuffer;
  TQLVMemoryBlock FPosition;
};

}  // namespace

TQLVDataSet::TQLVDataSet(TComponent* owner)
    : TDataSet(owner),
      FIndexDefs(std::make_unique<TIndexDefs>()),
      FQLVFieldDefs(std::make_unique<TQLVFieldDefs>()),
      FAdvIndexDefs(std::make_unique<TQLVIndexDefs>()),
      FAdvFieldDefs(std::make_unique<TQLVAdvFieldDefs>()),
      FForeignKeyDefs(std::make_unique<TQLVForeignKeyDefs>()),
      FRestructureIndexDefs(std::make_unique<TIndexDefs>()),
      FRestructureFieldDefs(std::make_unique<TQLVAdvFieldDefs>()),
      FRestructureForeignKeyDefs(std::make_unique<TQLVForeignKeyDefs>()),
      FQLVConstraintDefs(std::make_unique<TQLVConstraintDefs>()) {
  if (owner != nullptr && owner->Designing()) MarkQLVDesignMode();
  // Announced last, when the definition objects of this class all exist.
  NotifyInserted();
}

// Virtual calls made from here reach this class's own versions, as any derived part is already
// gone. The close comes before the release of the database because closing still needs it.
TQLVDataSet::~TQLVDataSet() {
  Destroying_();
  FEditRecordBuffer.Release();
  try {
    SetActive(false);
  } catch (...) {
    // A close handler raised; the dataset goes all the same.
  }
  // Another flag may still hold the database: the component must not keep
  // a freed dataset in its list.
  try {
    ReleaseDatabase();
  } catch (...) {
    // The session's release of a component raises nothing the dataset could
    // act on while it goes.
  }
  DetachBlobStreams(-1, false);
  // Closing normally leaves FHandle null; this catches a cursor left over when the close raised.
  // An external cursor belongs to whoever supplied it and is not deleted.
  if (FExternalHandle == nullptr) delete FHandle;
}

// ---------------------------------------------------------------- properties

std::string TQLVDataSet::CurrentVersion() const { return FormatEngineVersion(); }

void TQLVDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  FSessionName = value;
  DataEvent(dePropertyChange);
}

void TQLVDataSet::SetInMemory(bool value) {
  // Tested before the comparison, so an open dataset refuses even its present value, whereas
  // SetDatabaseName lets an unchanged name pass.
  CheckInactive();
  if (value == FInMemory) return;
  FInMemory = value;
  if (value) FDatabaseName = "MEMORY";
  if (FDatabase != nullptr) FCaseInsensitive = FDatabase->CaseInsensitive();
}

void TQLVDataSet::SetDatabaseName(const std::string& value) {
  // While the component is being loaded the name is taken over without the checks and without a
  // change event.
  if (Loading()) {
    FDatabaseName = value;
  } else if (value != FDatabaseName) {
    CheckInactive();
    // An inactive dataset can still hold its database through a flag other than the open one; the
    // name must not change under it.
    if (FDatabase != nullptr) DatabaseError(std::string(msg::SDatabaseOpen) + " 1", this);
    FDatabaseName = value;
    DataEvent(dePropertyChange);
  }
  if (FDatabase != nullptr) FCaseInsensitive = FDatabase->CaseInsensitive();
}

void TQLVDataSet::SetCaseInsensitive(bool value) {
  FCaseInsensitive = value;
  if (FHandle != nullptr) FHandle->SetCaseInsensitive(value);
}

// ---------------------------------------------------------------- database

// The database is going away: whatever else held it, the dataset lets go.
void TQLVDataSet::Disconnect() {
  Close();
  ReleaseDatabase();
}

void TQLVDataSet::ReleaseDatabase() {
  if (FDatabase == nullptr) return;
  // Overwrites whatever flags are set with the open flag alone, so that clearing it brings the set
  // to zero and SetDBFlag really lets go. Clearing only the open flag would leave the database
  // held by the others.
  FDBFlags = 1u << kDBFlagOpen;
  SetDBFlag(kDBFlagOpen, false);
}

TQLVDatabase* TQLVDataSet::OpenDatabase() {
  TQLVSession* session = Sessions()->GetSessionByName(FSessionName);
  return session->DoOpenDatabase(FDatabaseName, FInMemory, Owner(), FTemporary);
}

void TQLVDataSet::CloseDatabase(TQLVDatabase* database) {
  if (database != nullptr) database->Session()->CloseDatabase(database);
}

TQLVSession* TQLVDataSet::GetSessionComponent() {
  if (FDatabase != nullptr) return FDatabase->Session();
  if (TQLVSession* session = Sessions()->FindSession(FSessionName)) return session;
  return DefaultSession();
}

TQLVBaseSession* TQLVDataSet::GetBaseSession() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

// A dataset naming its own session finds a component it left in the
// default session by moving that component to the session the component
// names.
void TQLVDataSet::MoveDatabaseToNamedSession() {
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TQLVSession* session = Sessions()->FindSession(FSessionName);
  // Nothing is moved when the named session already has a database of this name, or does not
  // exist.
  if (session == nullptr || session->FindDatabase(FDatabaseName, FInMemory, FTemporary, nullptr) != nullptr) return;
  TQLVSession* fallback = DefaultSession();
  if (fallback == nullptr || fallback == session) return;
  if (TQLVDatabase* database = fallback->FindDatabase(FDatabaseName, FInMemory, FTemporary, nullptr))
    database->CheckSessionName(true);
}

// FDBFlags is a set of up to 16 reasons to hold the database. The first one set opens it and the
// last one cleared releases it: setting flags 0 and 2 gives 5, clearing 0 leaves 4 with the
// database still held, and clearing 2 gives 0 and releases it. Numbers outside 0 to 15 are
// ignored.
void TQLVDataSet::SetDBFlag(int32_t flag, bool value) {
  if (flag < 0 || flag > 15) return;
  const uint16_t bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if ((FDBFlags & bit) != 0) return;
    if (FDBFlags == 0) {
      MoveDatabaseToNamedSession();
      TQLVDatabase* database = OpenDatabase();
      if (database == nullptr) {
        TComponent* owner = Owner();
        // Returns with the flag unset and FDatabase null, which OpenCursor takes as the sign to
        // put the open off.
        if (owner != nullptr && owner->Creating()) return;
        RaiseQLV(11245, msg::SCannotOpenDatabase, {FDatabaseName});
      }
      database->AddDataSet(this);
      FDatabase = database;
    }
    FDBFlags |= bit;
    return;
  }
  if ((FDBFlags & bit) == 0) return;
  FDBFlags &= static_cast<uint16_t>(~bit);
  if (FDBFlags != 0) return;
  TQLVDatabase* database = FDatabase;
  // Cleared before the database is told, so anything called back during the removal finds the
  // dataset already without a database.
  FDatabase = nullptr;
  database->RemoveDataset(this);
  // An engine session whose database object went away must not disconnect
  // from it.
  if (!DatabaseObjectExists(*database)) database->CloseHandleWithoutDatabase();
  CloseDatabase(database);
}

// ---------------------------------------------------------------- opening and closing

TQLVCursor& TQLVDataSet::Cursor(int32_t code) const {
  if (FHandle == nullptr) RaiseQLV(code, msg::SNilPointer);
  return *FHandle;
}

namespace {
// Thrown by the open-cursor hook to stop an open that waits for its owner
// form; the framework's clean-up runs, the caller sees nothing.
struct TOpenPutOff {};
}  // namespace

void TQLVDataSet::SetActive(bool value) {
  // A pending edit or insert is dropped, not posted, when the dataset is closed.
  if (!value && (State() == dsEdit || State() == dsInsert)) Cancel();
  try {
    TDataSet::SetActive(value);
  } catch (const TOpenPutOff&) {
  }
}

void TQLVDataSet::OpenCursor(bool infoQuery) {
  FDeleteRecordFlag = false;
  FSetToRecordBuffer = nullptr;
  SetDBFlag(kDBFlagOpen, true);
  if (FDatabase == nullptr) throw TOpenPutOff();  // the owner form is still being created
  if (FDatabase->ReadOnly()) FReadOnly = true;
  // A reopen on the cursor the dataset already has (a projection).
  if (FHandle == nullptr) FHandle = FExternalHandle;
  if (FHandle == nullptr) {
    // Reached only when there is neither a cursor from before nor an external one, so design mode
    // is set just for cursors made here.
    FHandle = CreateHandle();
    if (FHandle != nullptr) FHandle->SetIsDesignMode(QLVDesignMode());
  }
  FieldPlacesChanged();
  if (FHandle == nullptr) {
    TComponent* owner = Owner();
    if (owner != nullptr && owner->Creating()) throw TOpenPutOff();
    RaiseQLV(20001, msg::SCannotCreateTableHandle);
  }
  // FOpenReadLocked records that the lock is held: a reopen on the same cursor does not lock
  // twice, and FreeCursorHandle knows it has to unlock.
  if (FLockReadOnOpen && !FOpenReadLocked && !FHandle->IsTemporaryTable()) {
    FHandle->LockTable(false);
    FOpenReadLocked = true;
  }
  TDataSet::OpenCursor(infoQuery);
}

void TQLVDataSet::InternalOpen() {
  if (FHandle == nullptr) return;
  try {
    SetBookmarkSize(kDataSetBookmarkSize);
    InternalInitFieldDefs();
    UpdateIndexInfo();
    FEditRecordBuffer.Release();
    CreateFields();
    BindFields(true);
    FHandle->SetDataset(this);
  } catch (...) {
    // A failure while building definitions or fields frees the cursor, so no half-prepared handle
    // stays behind for the next open.
    FreeCursorHandle();
    throw;
  }
  // Done after the fields are bound, when the calculated fields are known. A buffer of 200 bytes
  // with 30 bytes of calculated fields becomes 230, the size AllocRecordBuffer then uses.
  FHandle->SetRecordBufferSize(FHandle->RecordBufferSize() + CalcFieldsSize());
  if (Filtered()) ActivateFilters();
  AllocateKeyBuffers();
  UpdateMasterRange();
  FInsertOrEditComplete = false;
  FHandle->InternalFirst();
}

void TQLVDataSet::InternalInitFieldDefs() {
  // Stays false until the definitions are complete; if building them raises, CloseCursor does not
  // keep a half-filled set.
  FDefinitionsCurrent = false;
  if (!TakeKeptDefinitions()) {
    FieldDefs().Clear();
    if (FHandle == nullptr) return;
    GetTableDefinitions(FHandle);
    // Taken after the definitions are filled, since the stamp also covers the dataset's own lists
    // that were just changed.
    if (KeepsDefinitions()) FDefinitionsStamp = DefinitionsStamp(*FHandle);
  }
  FDefinitionsCurrent = KeepsDefinitions();
  // The values of the last open serve again when there are as many.
  const size_t count = static_cast<size_t>(std::max(FAdvFieldDefs->Count(), 0));
  if (FOldFieldValues.size() == count && FNewFieldValues.size() == count) {
    ClearFieldValues(FOldFieldValues);
    ClearFieldValues(FNewFieldValues);
    return;
  }
  FreeFieldValues();
  for (size_t i = 0; i < count; ++i) {
    FOldFieldValues.push_back(std::make_unique<TQLVVariant>());
    FNewFieldValues.push_back(std::make_unique<TQLVVariant>());
  }
}

// Maps the active index's columns to 1-based field numbers and adds up their sizes in memory. An
// index on visible fields 2 and 0, of 4 and 20 bytes, gives the map 3, 1 and a key size of 24.
// Without an active index the map stays empty and both counts 0.
void TQLVDataSet::UpdateIndexInfo() {
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  if (FHandle == nullptr || FHandle->IndexName().empty()) return;
  const TQLVIndexDef* indexDef = FHandle->GetIndexDefs()->GetIndexDefByName(FHandle->IndexName());
  if (indexDef == nullptr) RaiseQLV(10325, msg::SDataSetIndexNotFound, {FHandle->IndexName()});
  const TQLVFieldDefs& fields = *FHandle->VisibleFieldDefs();
  for (int32_t i = 0; i < indexDef->ColumnCount(); ++i) {
    const std::u16string& name = indexDef->GetIndexColumn(i).FieldName();
    const int32_t number = fields.GetDefNumberByName(name);
    if (number < 0) {
      // A projection may leave out the index's columns; the index still
      // orders the records.
      if (FHandle->SettingProjection() || FHandle->IsProjectionSet()) continue;
      RaiseQLV(10325, msg::SDataSetIndexNotFound, {FHandle->IndexName()});
    }
    FIndexFieldMap.push_back(static_cast<uint16_t>(number + 1));
    FKeySize += fields.GetFieldDefByName(name)->FMemoryDataSize;
  }
  FIndexFieldCount = static_cast<int32_t>(FIndexFieldMap.size());
}

void TQLVDataSet::AllocateKeyBuffers() {
  // The cursor is required even when the dataset uses no key buffers, so a missing one raises
  // 10281 in either case.
  TQLVCursor& cursor = Cursor(10281);
  if (!UsesKeyBuffers()) return;
  try {
    for (TQLVMemoryBlock& key : FKeyBuffers) {
      key = cursor.AllocateKeyRecordBuffer();
      Cursor(10280).InternalInitKeyBuffer(key.Data());
    }
  } catch (...) {
    // Drops the buffers already made when a later one fails, so there are either all of them or
    // none.
    FreeKeyBuffers();
    throw;
  }
  // Points into the lookup block and owns nothing, which is why FreeKeyBuffers must set it to null
  // along with releasing the blocks.
  FKeyBuffer = FKeyBuffers[kiLookup].Data();
}

void TQLVDataSet::FreeKeyBuffers() {
  for (TQLVMemoryBlock& key : FKeyBuffers) key.Release();
  FKeyBuffer = nullptr;
}

void TQLVDataSet::FreeFieldValues() {
  FOldFieldValues.clear();
  FNewFieldValues.clear();
}

void TQLVDataSet::CloseCursor() {
  FDeleteRecordFlag = false;
  FSetToRecordBuffer = nullptr;
  TDataSet::CloseCursor();
  // The cursor goes only after the framework's close, because InternalClose releases the edit and
  // key buffers only while FHandle is set.
  if (FHandle != nullptr) FreeCursorHandle();
  // With an external cursor the open flag stays set, and the database stays held.
  if (FExternalHandle == nullptr) SetDBFlag(kDBFlagOpen, false);
  // Skipped when the definitions are current: those are kept for the next open below and must not
  // be swapped away.
  if (FRestructureDefsPending && !FDefinitionsCurrent) {
    // The field definitions are cleared below: their restructure copy takes
    // them over instead of copying them.
    FRestructureForeignKeyDefs->Assign(*FForeignKeyDefs);
    FRestructureFieldDefs->Swap(*FAdvFieldDefs);
    FRestructureDefsPending = false;
  }
  // A restructure copy still due must be made now, before the lists it copies are exchanged and
  // cleared.
  SettleRestructureDefs();
  if (FDefinitionsCurrent) {
    if (FKeptAdvFieldDefs == nullptr) FKeptAdvFieldDefs = std::make_unique<TQLVAdvFieldDefs>();
    if (FKeptAdvIndexDefs == nullptr) FKeptAdvIndexDefs = std::make_unique<TQLVIndexDefs>();
    // The current lists move into the kept pair, and the older ones that come back are emptied
    // below.
    std::swap(FAdvFieldDefs, FKeptAdvFieldDefs);
    std::swap(FAdvIndexDefs, FKeptAdvIndexDefs);
    FDefinitionsKept = true;
    FDefinitionsCurrent = false;
  }
  FAdvFieldDefs->Clear();
  FAdvIndexDefs->Clear();
}

void TQLVDataSet::InternalClose() {
  if (FHandle != nullptr) {
    FEditRecordBuffer.Release();
    FreeKeyBuffers();
  }
  BindFields(false);
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  FIsProjectionSet = false;
}

void TQLVDataSet::FreeCursorHandle() {
  // The wrapped streams belong to the cursor, so their wrappers must be detached before it is
  // deleted.
  DetachBlobStreams(-1, false);
  if (FOpenReadLocked && FHandle != nullptr) {
    // Cleared before the attempt, so a failing unlock is not tried again.
    FOpenReadLocked = false;
    try {
      FHandle->UnlockTable(false);
    } catch (...) {
      // The cursor goes either way.
    }
  }
  if (FExternalHandle == nullptr && FHandle != nullptr) {
    FHandle->SetSettingProjection(false);
    delete FHandle;
  }
  FHandle = nullptr;
  FieldPlacesChanged();
}

// Lets go of the cursor without deleting it, unlocking the table or releasing the buffers;
// ResetHandle also runs InternalClose.
void TQLVDataSet::ForgetHandle() {
  DetachBlobStreams(-1, false);
  FHandle = nullptr;
  FieldPlacesChanged();
}

void TQLVDataSet::ResetHandle() {
  DetachBlobStreams(-1, false);
  // Must run while FHandle is still set, as InternalClose skips the edit and key buffers without a
  // cursor.
  InternalClose();
  FHandle = nullptr;
  FieldPlacesChanged();
}

// ---------------------------------------------------------------- definitions

void TQLVDataSet::GetTableDefinitions(TQLVCursor* cursor) {
  if (cursor == nullptr) return;
  // A copy still due from the previous definitions has to be made before they are overwritten
  // here.
  SettleRestructureDefs();
  FQLVFieldDefs->Assign(*cursor->VisibleFieldDefs());
  EngineDefsToFieldDefs(*cursor->VisibleFieldDefs(), *cursor->ConstraintDefs(), FieldDefs());
  EngineDefsToAdvFieldDefs(*cursor->VisibleFieldDefs(), *cursor->FieldDefs(), *cursor->ConstraintDefs(),
                           *FAdvFieldDefs);
  UpdateIndexDefinitions(*cursor);
  ConstraintDefsToForeignKeyDefs(*cursor->ConstraintDefs(), *FForeignKeyDefs, true);
  FQLVConstraintDefs->Assign(*cursor->ConstraintDefs());
  // Only marks the restructure copies as due. CloseCursor can then often hand the field list over
  // by a swap instead of copying it.
  FRestructureDefsPending = true;
}

void TQLVDataSet::CopyRestructureDefs() {
  FRestructureFieldDefs->Assign(*FAdvFieldDefs);
  FRestructureForeignKeyDefs->Assign(*FForeignKeyDefs);
  FRestructureDefsPending = false;
}

// Describes the state the definitions were built from: the cursor, its four definition lists and
// nine edition numbers. Slots 0 to 3 belong to the cursor's lists, with 0 for a missing one, and 4
// to 8 to the dataset's own, so a change made to the dataset's lists also makes kept definitions
// stale.
TQLVDataSet::TDefinitionsStamp TQLVDataSet::DefinitionsStamp(TQLVCursor& cursor) {
  TDefinitionsStamp stamp;
  stamp.Cursor = &cursor;
  const TQLVMetaObjectDefs* sources[] = {cursor.FieldDefs(), cursor.VisibleFieldDefs(), cursor.GetIndexDefs(),
                                         cursor.ConstraintDefs()};
  for (size_t i = 0; i < std::size(sources); ++i) {
    stamp.Sources[i] = sources[i];
    stamp.Editions[i] = sources[i] != nullptr ? sources[i]->Edition() : 0;
  }
  stamp.Editions[4] = FQLVFieldDefs->Edition();
  stamp.Editions[5] = FQLVConstraintDefs->Edition();
  stamp.Editions[6] = FieldDefs().Changes();
  stamp.Editions[7] = FIndexDefs->Changes();
  stamp.Editions[8] = FRestructureIndexDefs->Changes();
  return stamp;
}

bool TQLVDataSet::TakeKeptDefinitions() {
  const bool kept = FDefinitionsKept;
  // Kept definitions get one chance: the mark goes even when the stamp does not match, and the
  // definitions are then built anew.
  FDefinitionsKept = false;
  if (!kept || FHandle == nullptr || !KeepsDefinitions() || !(DefinitionsStamp(*FHandle) == FDefinitionsStamp))
    return false;
  SettleRestructureDefs();
  std::swap(FAdvFieldDefs, FKeptAdvFieldDefs);
  std::swap(FAdvIndexDefs, FKeptAdvIndexDefs);
  // A root page moves in place as its tree grows, outside the editions.
  const TQLVIndexDefs* indexes = FHandle->GetIndexDefs();
  for (int32_t i = 0; indexes != nullptr && i < indexes->Count() && i < FAdvIndexDefs->Count(); ++i)
    FAdvIndexDefs->GetIndexDef(i)->FRootPageNo = indexes->GetIndexDef(i)->FRootPageNo;
  return true;
}

void TQLVDataSet::UpdateIndexDefinitions(TQLVCursor& cursor) {
  FAdvIndexDefs->Assign(*cursor.GetIndexDefs());
  // Each list is made from the one before it, engine definitions first and the restructure copy
  // last, so the order of these lines matters.
  EngineIndexDefsToIndexDefs(*FAdvIndexDefs, *FIndexDefs);
  IndexDefsAssign(*FIndexDefs, *FRestructureIndexDefs);
}

void TQLVDataSet::ClearDefinitions() {
  // Makes a due restructure copy while the lists still have their content.
  SettleRestructureDefs();
  FieldDefs().Clear();
  FIndexDefs->Clear();
  FAdvFieldDefs->Clear();
  FAdvIndexDefs->Clear();
  FForeignKeyDefs->Clear();
}

void TQLVDataSet::AssignDefinitions(TQLVDataSet& source) {
  SettleRestructureDefs();
  FAdvFieldDefs->Assign(*source.FAdvFieldDefs);
  IndexDefsAssign(*source.FIndexDefs, *FIndexDefs);
  FForeignKeyDefs->Assign(*source.FForeignKeyDefs);
}

// ---------------------------------------------------------------- table

void TQLVDataSet::LockTable(bool writeMode) {
  CheckActive();
  Cursor(11628).LockTable(writeMode);
}

void TQLVDataSet::UnlockTable(bool writeMode) {
  CheckActive();
  Cursor(11628).UnlockTable(writeMode);
}

// Both callers pass their own three codes. The result is always above 0, which the division in
// GetOptimalPageSize relies on.
int32_t TQLVDataSet::CheckedDiskRecordSize(int32_t notOpenCode, int32_t noCursorCode, int32_t zeroCode) {
  if (!Active()) RaiseQLV(notOpenCode, msg::SDataSetNotOpened);
  const int32_t size = Cursor(noCursorCode).GetDiskRecordSize();
  if (size <= 0) RaiseQLV(zeroCode, msg::SRecordSizeZero);
  return size;
}

int32_t TQLVDataSet::GetDiskRecordSize() { return CheckedDiskRecordSize(11627, 11628, 11629); }

int32_t TQLVDataSet::GetOptimalPageSize() {
  const int32_t size = CheckedDiskRecordSize(11623, 11624, 11626);
  if (size > kPageSizeLimit) return size + kPageHeaderSize;
  // Fits as many whole records as possible under the limit: for 100 bytes, 65514 / 100 is 655,
  // giving 65500 + 21 = 65521. A record of 70000 bytes is above the limit and gets a page of its
  // own size, 70021.
  return kPageSizeLimit / size * size + kPageHeaderSize;
}

// ---------------------------------------------------------------- buffers

TRecordBuffer TQLVDataSet::AllocRecordBuffer() {
  TQLVCursor& cursor = Cursor(10052);
  // Spare buffers all have the size they were last used with; when the cursor's size changes they
  // no longer fit and are dropped.
  if (cursor.RecordBufferSize() != FSpareRecordSize) FSpareRecordBuffers.clear();
  FSpareRecordSize = cursor.RecordBufferSize();
  // The cursor's own scratch buffer comes with its first record buffer.
  if (!FSpareRecordBuffers.empty() && cursor.TempRecordBuffer() != nullptr) {
    // The map node moves with its key, the buffer's address, so reuse needs no new memory and
    // FreeRecordBuffer finds the entry by that address again.
    auto spare = std::move(FSpareRecordBuffers.back());
    FSpareRecordBuffers.pop_back();
    uint8_t* data = spare.key();
    FRecordBuffers.insert(std::move(spare));
    return data;
  }
  TQLVMemoryBlock block = cursor.AllocateRecordBuffer();
  uint8_t* data = block.Data();
  FRecordBuffers.emplace(data, std::move(block));
  return data;
}

void TQLVDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  constexpr size_t kMostSpareRecordBuffers = 4;
  // An address that is not in the map gives an empty node and nothing is kept. At most four
  // buffers are saved as spares; a further one is freed when the node goes out of scope.
  auto held = FRecordBuffers.extract(buffer);
  if (!held.empty() && FSpareRecordSize > 0 && FSpareRecordBuffers.size() < kMostSpareRecordBuffers &&
      held.mapped().Size() >= FSpareRecordSize) {
    // A closed dataset keeps no record's bytes where they could be read.
    if (EncryptionInUse()) SecureFill(held.mapped().Data(), 0, static_cast<size_t>(FSpareRecordSize));
    FSpareRecordBuffers.push_back(std::move(held));
  }
  buffer = nullptr;
}

// The framework holds record sizes of 32 bits: a record of more than 64 KB
// opens like any other.
int32_t TQLVDataSet::GetRecordSize() { return Cursor(10055).RecordSize(); }

void TQLVDataSet::InternalInitRecord(TRecordBuffer buffer) { Cursor(10054).InternalInitRecord(buffer, true); }

void TQLVDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // Marks the new record as having no place in the table, which StandOnPendingRecord and RecNo
  // both look for.
  StoreRecordID(buffer + Cursor(10054).BookmarkOffset(), kUnstoredRecordID);
}

void TQLVDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr) RaiseQLV(10039, msg::SNilPointer);
  if (FHandle == nullptr || CalcFieldsSize() <= 0) return;
  std::memset(buffer + FHandle->CalculatedFieldsOffset(), 0, static_cast<size_t>(CalcFieldsSize()));
}

void TQLVDataSet::ClearAndGetCalcFields(uint8_t* buffer) { GetCalcFields(buffer); }

// Picks the buffer by the dataset's state. Null means there is no record to work on, as when
// browsing an empty dataset or in a state not listed, so callers must test for it.
TRecordBuffer TQLVDataSet::GetActiveRecordBuffer() {
  if (FHandle == nullptr) return nullptr;
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsSetKey:
      return FKeyBuffer;
    case dsCalcFields:
      return StateBuffer();
    case dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------- bookmarks

TBookmarkFlag TQLVDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  if (buffer == nullptr) RaiseQLV(10059, msg::SNilPointer);
  const uint8_t flag = buffer[Cursor(10060).BookmarkOffset() + kBookmarkFlagOffset];
  // The byte is raw buffer memory; a value outside the enumeration counts as bfCurrent.
  return flag >= bfBOF && flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
}

void TQLVDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  TQLVCursor& cursor = Cursor(10057);
  if (buffer == nullptr) RaiseQLV(10059, msg::SNilPointer);
  buffer[cursor.BookmarkOffset() + kBookmarkFlagOffset] = flag;
}

void TQLVDataSet::GetBookmarkData(TRecordBuffer buffer, std::span<uint8_t> bookmark) {
  if (buffer == nullptr) RaiseQLV(10034, msg::SNilPointer);
  if (bookmark.size() < kRecordIDSize) RaiseQLV(10035, msg::SNilPointer);
  std::memcpy(bookmark.data(), buffer + Cursor(10036).BookmarkOffset(), kRecordIDSize);
}

void TQLVDataSet::SetBookmarkData(TRecordBuffer buffer, std::span<const uint8_t> bookmark) {
  TQLVCursor& cursor = Cursor(10058);
  if (buffer == nullptr) RaiseQLV(10061, msg::SNilPointer);
  // A bookmark shorter than six bytes leaves the stored ID as it was, whereas GetBookmarkData
  // raises when its target is too short.
  if (bookmark.size() >= kRecordIDSize) std::memcpy(buffer + cursor.BookmarkOffset(), bookmark.data(), kRecordIDSize);
}

// ---------------------------------------------------------------- moves and the fetch

void TQLVDataSet::InternalFirst() {
  Cursor(10044).InternalFirst();
  // An explicit move replaces a noted one; otherwise the next fetch would take the cursor back to
  // the old record.
  FSetToRecordBuffer = nullptr;
}

void TQLVDataSet::InternalLast() {
  Cursor(10045).InternalLast();
  FSetToRecordBuffer = nullptr;
}

void TQLVDataSet::InternalGotoBookmark(std::span<const uint8_t> bookmark) {
  if (bookmark.size() < kRecordIDSize) RaiseQLV(10037, msg::SNilPointer);
  TQLVCursor& cursor = Cursor(10038);
  PlaceCursor(cursor, LoadRecordID(bookmark.data()));
  FSetToRecordBuffer = nullptr;
}

void TQLVDataSet::StandOnPendingRecord() {
  TRecordBuffer standOn = FSetToRecordBuffer;
  // Cleared before anything else, so a noted move is carried out at most once.
  FSetToRecordBuffer = nullptr;
  if (standOn == nullptr || FHandle == nullptr) return;
  // A record not stored yet has no place to stand on.
  const TQLVRecordID id = LoadRecordID(standOn + FHandle->BookmarkOffset());
  if (id == kUnstoredRecordID) return;
  PlaceCursor(*FHandle, id);
}

void TQLVDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // Called only for its check that there is a cursor.
  Cursor(10046);
  if (buffer == nullptr) RaiseQLV(10047, msg::SNilPointer);
  // Keeps the address and not the record ID, so the buffer has to stay valid until the next fetch
  // or move.
  FSetToRecordBuffer = buffer;
}

TGetResult TQLVDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TQLVCursor& cursor = Cursor(10041);
  const TQLVGetRecordMode engineMode = mode == gmNext ? grmNext : mode == gmPrior ? grmPrior : grmCurrent;
  // After a completed insert or edit, the current record is not read again: its bytes are already
  // in the cursor's buffer.
  const bool keepPosted = FInsertOrEditComplete && engineMode == grmCurrent;
  // Skipped when both are the same buffer, since memcpy must not be given overlapping memory. Only
  // the record part is copied; calculated fields and bookmark data are filled in below.
  if (keepPosted && cursor.CurrentRecordBuffer() != nullptr && cursor.CurrentRecordBuffer() != buffer)
    std::memcpy(buffer, cursor.CurrentRecordBuffer(), static_cast<size_t>(cursor.RecordSize()));
  // In both cases the cursor already stands where the fetch should start, so a move noted earlier
  // would lead it away.
  if (FDeleteRecordFlag || keepPosted) FSetToRecordBuffer = nullptr;
  StandOnPendingRecord();
  cursor.SetCurrentRecordBuffer(buffer);
  TQLVGetRecordResult result = grrOK;
  if (keepPosted) {
    cursor.GetCalcFieldsAndBookMarkData(false);
  } else {
    try {
      result = cursor.GetRecordBuffer(engineMode);
    } catch (...) {
      // An exception becomes an error result, and doCheck decides below whether the caller gets an
      // exception or just grError.
      result = grrError;
    }
  }
  // Both flags serve a single fetch, whatever its mode or result.
  FInsertOrEditComplete = false;
  FDeleteRecordFlag = false;
  switch (result) {
    case grrOK:
      return grOK;
    case grrBOF:
      return grBOF;
    case grrEOF:
      return grEOF;
    default:
      // The condition's error is taken even when doCheck is false, so it does not linger for a
      // later fetch. When it is reported, it goes ahead of the general 10026.
      if (std::exception_ptr conditionError = cursor.TakeConditionError(); conditionError && doCheck)
        std::rethrow_exception(conditionError);
      if (doCheck) RaiseQLV(10026, msg::SCannotRetrieveRecord);
      return grError;
  }
}

int32_t TQLVDataSet::RecordCount() {
  if (!Active()) return 0;
  TQLVCursor& cursor = Cursor(10056);
  try {
    const int64_t count = cursor.GetRecordCount();
    // A count that does not fit into 32 bits gives 0, the same answer as a failed count or a
    // closed dataset.
    return count >= 0 && count <= INT32_MAX ? static_cast<int32_t>(count) : 0;
  } catch (...) {
    return 0;
  }
}

// Gives -1 for a record being inserted, for no record and for a number that cannot be found or
// does not fit. Asking moves the cursor onto the active record, so this getter has a side effect
// on the position.
int32_t TQLVDataSet::RecNo() {
  TQLVCursor& cursor = Cursor(10043);
  if (State() == dsInsert) return -1;
  TRecordBuffer buffer = GetActiveRecordBuffer();
  if (buffer == nullptr) return -1;
  cursor.SetCurrentRecordBuffer(buffer);
  const TQLVRecordID id = LoadRecordID(buffer + cursor.BookmarkOffset());
  PlaceCursor(cursor, id);
  // The cursor left the record the window thinks it stands on.
  CursorPosChanged();
  // The inserted flag alone does not decide: a record that has a real ID still gets its number.
  if (GetBookmarkFlag(buffer) == bfInserted && id == kUnstoredRecordID) return -1;
  try {
    const int64_t number = cursor.GetRecNo();
    return number >= INT32_MIN && number <= INT32_MAX ? static_cast<int32_t>(number) : -1;
  } catch (...) {
    return -1;
  }
}

void TQLVDataSet::SetRecNo(int32_t value) {
  TQLVCursor& cursor = Cursor(10042);
  if (value < 1) RaiseQLV(11622, msg::SInvalidRecNo, {value});
  if (BeforeScroll) BeforeScroll(*this);
  cursor.SetRecNo(value);
  // Nothing was deleted here; the flag makes GetRecord ignore a record noted during Resync and
  // fetch from the position just set.
  FDeleteRecordFlag = true;
  FSetToRecordBuffer = nullptr;
  Resync(rmCenter);
  if (AfterScroll) AfterScroll(*this);
}

void TQLVDataSet::InternalRefresh() {
  FDeleteRecordFlag = false;
  FInsertOrEditComplete = false;
  if (!Active() || FHandle == nullptr) return;
  DataEvent(deDataSetChange);
  StandOnPendingRecord();
  FHandle->InternalRefresh();
}

bool TQLVDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (FHandle == nullptr || IsEmpty() || buffer == nullptr) return false;
  // Only a buffer flagged bfCurrent stands for a stored record that can be read again.
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  // UpdateCursorPos may only note the record, so the move has to be carried out before the read.
  StandOnPendingRecord();
  TQLVCursor& cursor = *FHandle;
  uint8_t* saved = cursor.CurrentRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer);
  bool ok = false;
  try {
    ok = cursor.GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    ok = false;
  }
  // The cursor gets its former buffer back on success and failure alike, so it does not go on
  // using the caller's memory.
  cursor.SetCurrentRecordBuffer(saved);
  return ok;
}

TQLVRecordID TQLVDataSet::GetCurrentRecordID() const { return Cursor(11352).CurrentRecordID(); }

bool TQLVDataSet::BookmarkValid(const TBookmark& bookmark) {
  TQLVCursor& cursor = Cursor(10064);
  if (bookmark.size() < kRecordIDSize) return false;
  // The test moves the cursor; the scope puts position and buffer back on either way out.
  TCursorPositionScope scope(cursor);
  PlaceCursor(cursor, LoadRecordID(bookmark.data()));
  try {
    return cursor.IsRecordExists();
  } catch (...) {
    return false;
  }
}

int32_t TQLVDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  TQLVCursor& cursor = Cursor(10063);
  const bool nilA = a.size() < kRecordIDSize;
  const bool nilB = b.size() < kRecordIDSize;
  // A missing bookmark sorts after a present one, and two missing ones are equal.
  if (nilA || nilB) return nilA && nilB ? 0 : nilA ? 1 : -1;
  TCursorPositionScope scope(cursor);
  // Reads made while finding the numbers land in this buffer, not in the record the dataset is
  // showing.
  TQLVMemoryBlock scratch = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(scratch.Data());
  // Bookmarks compare by record number in the cursor's present order: records 3 and 7 give -1. A
  // record that is gone counts as -1, so it sorts before those that exist, and two such records
  // are equal.
  auto numberOf = [&](const TBookmark& bookmark) -> int64_t {
    if (!BookmarkValid(bookmark)) return -1;
    // Needed again, because BookmarkValid gives the old position back when it returns.
    PlaceCursor(cursor, LoadRecordID(bookmark.data()));
    try {
      return cursor.GetRecNo();
    } catch (...) {
      return -1;
    }
  };
  const int64_t first = numberOf(a);
  const int64_t second = numberOf(b);
  return first == second ? 0 : first > second ? 1 : -1;
}

void TQLVDataSet::GotoCurrent(TQLVDataSet& source) {
  if (!Active() || !source.Active() || FHandle == nullptr || source.FHandle == nullptr)
    DatabaseError(msg::SGotoCurrentNotOpened);
  TQLVCursor& cursor = *FHandle;
  const TQLVCursor& other = *source.FHandle;
  // Names compare as the engine compares them: ignoring case.
  const bool same = UpperCaseWideString(AnsiToWide(FDatabaseName)) ==
                        UpperCaseWideString(AnsiToWide(source.FDatabaseName)) &&
                    UpperCaseWideString(cursor.TableName()) == UpperCaseWideString(other.TableName()) &&
                    cursor.Temporary() == other.Temporary() && cursor.InMemory() == other.InMemory();
  if (!same) DatabaseError(msg::SGotoCurrentDifferent);
  // The source's cursor may lag behind the record its dataset shows, so it is brought there before
  // its position is copied.
  source.UpdateCursorPos();
  source.StandOnPendingRecord();
  // Settles an edit in progress here before the cursor moves away from its record.
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  cursor.SetFirstPosition(other.FirstPosition());
  cursor.SetLastPosition(other.LastPosition());
  cursor.SetCurrentRecordID(other.CurrentRecordID());
  FSetToRecordBuffer = nullptr;
  Resync(rmExact | rmCenter);
  if (AfterScroll) AfterScroll(*this);
}

}  // namespace qlv
