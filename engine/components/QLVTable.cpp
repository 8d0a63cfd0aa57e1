/*
 * A dataset component over one engine table: it builds and opens the engine cursor, selects an
 * index on it, and turns key values into searches and ranges. Opening goes through CreateHandle
 * and MakeOpenCursor; the same builder makes a short-lived cursor when a closed table's
 * definitions are read. Keys are edited by pointing FKeyBuffer at one of the base's key buffers
 * and entering dsSetKey, so that ordinary field assignments fill the key. GotoKey and GotoNearest
 * hand the lookup buffer to the cursor, while ApplyRange hands over the two range buffers. A
 * master link feeds the same range buffers, so master-detail and user ranges share one path and
 * overwrite each other.
 */
#include "engine/components/QLVTable.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDefinitionConversions.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVIndexDefs.h"
#include "platform/os/QLVText.h"
#include "platform/os/QLVThread.h"

namespace qlv {

namespace {

// Key header offsets from the cursor's KeyOffset.
constexpr int32_t kKeyModified = 0;
constexpr int32_t kKeyExclusive = 1;
// Four bytes wide at offset 2, so it need not be aligned; it is accessed through DecodeFixed and
// EncodeFixed.
constexpr int32_t kKeyFieldCount = 2;

}  // namespace

// The callbacks capture `this`, so the link's callbacks have to be cleared before the table goes,
// as the destructor does.
TQLVTable::TQLVTable(TComponent* owner)
    : TQLVDataSet(owner), FMasterLink(std::make_unique<TMasterDataLink>(this)) {
  SetIsTable(true);
  FMasterLink->OnMasterChange = [this] { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
  // Assigned before OnChange is set below; replacing the whole object later would lose that
  // handler.
  IndexDefs() = TIndexDefs([this] { ReadClosedTableDefinitions(); });
  // Definitions the table reads from its cursor are not the user's.
  auto changed = [this] {
    // A change made by the application marks the definitions to be stored with the component;
    // FReadingDefinitions suppresses this while they are filled from a cursor.
    if (!FReadingDefinitions) SetStoreDefs(true);
  };
  FieldDefs().OnChange = changed;
  IndexDefs().OnChange = changed;
}

TQLVTable::~TQLVTable() {
  // The link must not call back into a table that is going.
  FMasterLink->OnMasterChange = nullptr;
  FMasterLink->OnMasterDisable = nullptr;
  FMasterLink->SetDataSource(nullptr);
}

// ---------------------------------------------------------------- naming

void TQLVTable::SetTableName(const std::u16string& value) {
  // While loading or designing, the name is stored without the closed-table check and without a
  // change event.
  if (Loading() || Designing()) {
    FTableName = value;
    return;
  }
  if (value == FTableName) return;
  CheckInactive();
  FTableName = value;
  // Reaches this class's DataEvent, which marks the index definitions out of date, since they
  // described the table under the old name.
  DataEvent(dePropertyChange);
}

// On thread 4120 the database name becomes "TEMP_4120". Passing false does not touch the database
// name.
void TQLVTable::SetTemporary(bool value) {
  CheckInactive();
  TQLVDataSet::SetTemporary(value);
  if (value) ChangeCurrentDatabaseName("TEMP_" + std::to_string(CurrentThreadId()));
}

void TQLVTable::DataEvent(TDataEvent event, intptr_t info) {
  if (event == dePropertyChange) IndexDefs().SetUpdated(false);
  TQLVDataSet::DataEvent(event, info);
}

// An open table answers at once and a nameless one is absent. Otherwise an attached database
// component is asked, or one is opened just for the question.
bool TQLVTable::Exists() {
  if (Handle() != nullptr) return true;
  if (FTableName.empty()) return false;
  if (Database() != nullptr) return Database()->TableExists(FTableName);
  TQLVDatabase* database = OpenDatabase();
  if (database == nullptr) return false;
  // Lets go of the database on every way out, including when TableExists raises.
  TScopeExit closer([&] { CloseDatabase(database); });
  return database->TableExists(FTableName);
}

// Without a session component the list is left as it was.
void TQLVTable::GetTableNames(std::vector<std::u16string>& list) {
  if (TQLVSession* session = GetSessionComponent())
    session->GetTableNames(DatabaseName(), InMemory(), Temporary(), list);
}

void TQLVTable::DoProgress(double progress, TQLVTableOperation operation, bool& abort) {
  if (OnProgress) OnProgress(*this, progress, operation, abort);
}

// ---------------------------------------------------------------- the cursor

TQLVCursor* TQLVTable::CreateHandle() {
  // Only a temporary table may be opened without a name.
  if (!Temporary() && FTableName.empty()) DatabaseError(msg::SMissingTableName, this);
  // A cursor supplied from outside is used as it is: no definitions are applied and no index is
  // selected here.
  if (ExternalHandle() != nullptr) return ExternalHandle();
  std::unique_ptr<TQLVCursor> cursor = MakeOpenCursor();
  if (cursor == nullptr) return nullptr;
  // Applies the index chosen while the table was closed. Handle() is still null here, so
  // EngineIndexName neither refreshes the definitions nor checks that a named index exists; the
  // name goes to the cursor unchanged.
  if (!FIndexName.empty()) {
    // The cursor is not the dataset's yet: its index list is read from it.
    if (cursor->GetIndexDefs() != nullptr) UpdateIndexDefinitions(*cursor);
    IndexDefs().SetUpdated(true);
    cursor->SetIndexName(EngineIndexName(FIndexName, FFieldsIndex));
  }
  // Ownership passes to the caller only here; if an earlier step raises, the unique_ptr frees the
  // cursor.
  return cursor.release();
}

// Returns nullptr instead of raising while the owner is still being created, so callers must test
// for it. At other times a missing database raises 10915 and a cursor that cannot be made raises
// 10916.
std::unique_ptr<TQLVCursor> TQLVTable::MakeOpenCursor() {
  QLVFieldDefs().Clear();
  AdvIndexDefs().Clear();
  QLVConstraintDefs().Clear();
  TComponent* owner = Owner();
  const bool ownerCreating = owner != nullptr && owner->Creating();
  if (Database() == nullptr) {
    if (ownerCreating) return nullptr;
    RaiseQLV(10915, msg::SNilPointer);
  }
  std::unique_ptr<TQLVCursor> cursor;
  if (TQLVBaseSession* session = GetBaseSession()) cursor.reset(session->CreateCursor(FTableName, true));
  if (cursor == nullptr) {
    if (ownerCreating) return nullptr;
    RaiseQLV(10916, msg::SCannotCreateCursor);
  }
  cursor->SetIsDesignMode(QLVDesignMode());
  cursor->SetCaseInsensitive(CaseInsensitive());
  cursor->SetRepair(Repair());
  // A view takes only the three settings above. What follows, including the open with field and
  // index definitions, is for tables.
  if (cursor->IsView()) return cursor;
  cursor->SetExclusive(FExclusive);
  cursor->SetReadOnly(ReadOnly());
  cursor->SetInMemory(InMemory());
  cursor->SetMemoryTableAllocBy(FMemoryTableAllocBy);
  cursor->SetTemporary(Temporary());
  // Has to run before the count below, so that definitions it adds to FieldDefs are included.
  AddPersistentFieldDefs(*this);
  const bool withFields = FieldDefs().Count() > 0;
  const bool withIndexes = IndexDefs().Count() > 0;
  if (withFields) FieldDefsToEngineFieldDefs(FieldDefs(), QLVFieldDefs());
  if (withIndexes) {
    IndexDefsToEngineIndexDefs(IndexDefs(), AdvIndexDefs(), &FieldDefs(), &AdvFieldDefs());
    IndexDefsAssign(IndexDefs(), RestructureIndexDefs());
  }
  // A null list tells the engine that the component has no definitions of that kind.
  cursor->OpenTableByFieldDefs(withFields ? &QLVFieldDefs() : nullptr, withIndexes ? &AdvIndexDefs() : nullptr,
                               &QLVConstraintDefs());
  // Takes over the cursor's own answer, which may differ from what was requested above.
  SetReadOnly(cursor->ReadOnly());
  FComment = cursor->Comment();
  return cursor;
}

void TQLVTable::UpdateIndexDefinitions(TQLVCursor& cursor) {
  // The previous value is kept because these scopes nest: InternalInitFieldDefs sets the flag,
  // then ReadClosedTableDefinitions saves true and restores true, and only the outer scope puts
  // false back. Resetting to false directly would end the outer scope's protection early.
  const bool reading = std::exchange(FReadingDefinitions, true);
  TScopeExit restore([&] { FReadingDefinitions = reading; });
  TQLVDataSet::UpdateIndexDefinitions(cursor);
}

void TQLVTable::InternalInitFieldDefs() {
  const bool reading = std::exchange(FReadingDefinitions, true);
  TScopeExit restore([&] { FReadingDefinitions = reading; });
  if (Handle() != nullptr) {
    TQLVDataSet::InternalInitFieldDefs();
    return;
  }
  ReadClosedTableDefinitions();
}

void TQLVTable::ReadClosedTableDefinitions() {
  if (Handle() != nullptr) {
    UpdateIndexDefinitions(*Handle());
    return;
  }
  // Declared before the cursor, so it is destroyed after it and the hold outlasts the cursor.
  TDBFlagHold hold(*this, kDBFlagIndex);
  std::unique_ptr<TQLVCursor> cursor = MakeOpenCursor();
  if (cursor == nullptr) return;
  const bool reading = std::exchange(FReadingDefinitions, true);
  TScopeExit restore([&] { FReadingDefinitions = reading; });
  GetTableDefinitions(cursor.get());
  cursor->CloseTable();
}

// Unlike ApplyRange this does not move to the first record; positioning is left to the caller, as
// SetIndex does with Resync. Without an active master or linked fields the range stays untouched.
void TQLVTable::UpdateMasterRange() {
  if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return;
  SetMasterRange();
  SetCursorRange();
}

// ---------------------------------------------------------------- index selection

std::u16string TQLVTable::EngineIndexName(const std::u16string& name, bool fieldsIndex) {
  // An empty name means physical order, so there is nothing to look up.
  if (name.empty()) return {};
  if (Handle() != nullptr) {
    IndexDefs().SetUpdated(false);
    IndexDefs().Update();
  }
  if (fieldsIndex) return AnsiToWide(IndexDefs().FindIndexForFields(WideToAnsi(name)).Name);
  // An open cursor is not switched to an index it does not have.
  if (Handle() != nullptr && IndexDefs().Find(WideToAnsi(name)) == nullptr)
    DatabaseError(TDatabaseErrorText::IndexNotFound, this, WideToAnsi(name));
  return name;
}

// On a closed table the choice is only stored, and CreateHandle applies it at the next open. On an
// open table the cursor is switched first, so a name that raises leaves the stored selection as it
// was.
void TQLVTable::SetIndex(const std::u16string& value, bool fieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (value == FIndexName && fieldsIndex == FFieldsIndex) return;
  if (Active()) {
    SwitchToIndex(EngineIndexName(value, fieldsIndex));
    // The key buffers follow the active index, so a master range has to be rebuilt from the new
    // index's fields.
    UpdateMasterRange();
  }
  FIndexName = value;
  FFieldsIndex = fieldsIndex;
  if (Active()) Resync(0);
}

void TQLVTable::GetIndexNames(std::vector<std::u16string>& list) {
  // Marking the list out of date first makes Update read it again, so the names reflect the table
  // as it is now.
  IndexDefs().SetUpdated(false);
  IndexDefs().Update();
  list.clear();
  for (int32_t i = 0; i < IndexDefs().Count(); ++i) list.push_back(AnsiToWide(IndexDefs().Items(i).Name));
}

std::u16string TQLVTable::FindIndex(TQLVWideStringList* fieldNames, TQLVWideStringList* ascDesc,
                                    TQLVWideStringList* caseSensitivity) {
  return KeyCursor(11382).FindIndex(fieldNames, ascDesc, caseSensitivity);
}

TField* TQLVTable::IndexFields(int32_t index) {
  if (index < 0 || index >= IndexFieldCount()) DatabaseError(msg::SFieldIndexOutOfRange, this);
  // The map turns an index column into a field number: with a map of {3, 1}, column 0 is field 3.
  // The loop then looks for the field object carrying that number.
  const int32_t fieldNo = IndexFieldMap()[static_cast<size_t>(index)];
  for (TField* field : Fields())
    if (field->FieldNo() == fieldNo) return field;
  // The index column has no field object in the dataset; its name is looked up only for the error
  // text.
  std::string name;
  for (int32_t i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs().Items(i).FieldNo == fieldNo) name = FieldDefs().Items(i).Name;
  DatabaseError(FormatText(msg::SCannotAccessIndexField, {name}), this);
}

void TQLVTable::SetIndexFields(int32_t index, TField* value) {
  TField* field = IndexFields(index);
  if (value == nullptr)
    field->Clear();
  else
    field->SetAsVariant(value->AsVariant());
}

// ---------------------------------------------------------------- keys

TQLVCursor& TQLVTable::KeyCursor(int32_t code) const {
  // The code tells which operation was called without an open cursor.
  if (Handle() == nullptr) RaiseQLV(code, msg::SNilPointer);
  return *Handle();
}

// Points into the live buffer, so writes through the result change the key itself. FKeyBuffer
// stays null until a key has first been edited or filled.
uint8_t* TQLVTable::CurrentKeyHeader(int32_t code) const {
  TQLVCursor& cursor = KeyCursor(code);
  if (FKeyBuffer == nullptr) RaiseQLV(code, msg::SNilPointer);
  return FKeyBuffer + cursor.KeyOffset();
}

// Shared by the SetKey, EditKey and range-editing calls. With `clear` the key starts empty,
// without it the earlier values stay for editing. Editing ends in Post, which keeps the key, or in
// CancelKeyEdit, which restores it.
void TQLVTable::EditKeyBuffer(TKeyIndex index, bool clear, int32_t code) {
  TQLVCursor& cursor = KeyCursor(code);
  CheckBrowseMode();
  FKeyBuffer = KeyBuffer(index);
  // Kept for Cancel, which gives the key back as it was.
  std::memcpy(KeyBuffer(kiSave), FKeyBuffer, static_cast<size_t>(cursor.KeyBufferSize()));
  // Must follow the copy to kiSave, or Cancel would bring back an empty key.
  if (clear) cursor.InternalInitKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  // Starts from the flag stored in the buffer, so posting an existing key without changes keeps it
  // marked as holding a key.
  SetModified(FKeyBuffer[cursor.KeyOffset() + kKeyModified] != 0);
  DataEvent(deDataSetChange);
}

void TQLVTable::CancelKeyEdit() {
  if (Handle() != nullptr && FKeyBuffer != nullptr)
    std::memcpy(FKeyBuffer, KeyBuffer(kiSave), static_cast<size_t>(Handle()->KeyBufferSize()));
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

void TQLVTable::CheckSetKeyMode() {
  if (State() != dsSetKey) DatabaseError(TDatabaseErrorText::NotEditing, this);
}

bool TQLVTable::KeyExclusive() {
  uint8_t* header = CurrentKeyHeader(10282);
  CheckSetKeyMode();
  return header[kKeyExclusive] != 0;
}

void TQLVTable::SetKeyExclusive(bool value) {
  uint8_t* header = CurrentKeyHeader(10283);
  CheckSetKeyMode();
  header[kKeyExclusive] = value ? 1 : 0;
}

int32_t TQLVTable::KeyFieldCount() {
  uint8_t* header = CurrentKeyHeader(10284);
  CheckSetKeyMode();
  return DecodeFixed<int32_t>(header + kKeyFieldCount);
}

// Accepts 0 up to the number of index fields, where 0 selects all of them. On a three-field index
// 2 compares the leading two fields, and 4 raises.
void TQLVTable::SetKeyFieldCount(int32_t value) {
  uint8_t* header = CurrentKeyHeader(10285);
  CheckSetKeyMode();
  // The cursor compares this many index fields.
  if (value < 0 || value > IndexFieldCount()) DatabaseError(msg::SFieldIndexOutOfRange, this);
  EncodeFixed<int32_t>(header + kKeyFieldCount, value);
}

void TQLVTable::Post() {
  TQLVDataSet::Post();
  if (State() != dsSetKey) return;
  // Sent before Modified is read, so that a field changed in response to the event still counts.
  DataEvent(deCheckBrowseMode);
  FKeyBuffer[Handle()->KeyOffset() + kKeyModified] = Modified() ? 1 : 0;
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

// Fills a key buffer in one call, without leaving the dataset in dsSetKey. Values go to the index
// fields by position, and there may be fewer than the index has, but not more.
void TQLVTable::SetKeyFields(TKeyIndex index, std::span<const TQLVPlatformVariant> values) {
  TQLVCursor& cursor = KeyCursor(10289);
  if (!cursor.IsIndexApplied()) DatabaseError(msg::SNoIndexActive, this);
  if (values.size() > static_cast<size_t>(IndexFieldCount())) DatabaseError(msg::SFieldIndexOutOfRange, this);
  uint8_t* buffer = KeyBuffer(index);
  // For this scope field assignments write into the key buffer instead of a record; the state is
  // put back on return or on an exception.
  TTempState scope(*this, dsSetKey, buffer);
  FKeyBuffer = buffer;
  cursor.InternalInitKeyBuffer(buffer);
  for (size_t i = 0; i < values.size(); ++i) IndexFields(static_cast<int32_t>(i))->SetAsVariant(values[i]);
  uint8_t* header = buffer + cursor.KeyOffset();
  // Limits the comparison to the values given: two values on a three-field index store 2, so the
  // third field is ignored.
  EncodeFixed<int32_t>(header + kKeyFieldCount, static_cast<int32_t>(values.size()));
  header[kKeyModified] = Modified() ? 1 : 0;
}

void TQLVTable::HandKeyToCursor(int32_t code) {
  TQLVCursor& cursor = KeyCursor(code);
  uint8_t* key = KeyBuffer(kiLookup);
  const int32_t count = DecodeFixed<int32_t>(key + cursor.KeyOffset() + kKeyFieldCount);
  cursor.SetKeyBuffer(key);
  // A stored 0 is expanded here: on a three-field index the cursor is given 3, while a stored 2 is
  // passed on as 2.
  cursor.SetKeyFieldCount(count == 0 ? IndexFieldCount() : count);
}

bool TQLVTable::GotoKey() {
  TQLVCursor& cursor = KeyCursor(10290);
  CheckBrowseMode();
  // Fires before the search, so it is also called when the key is not found; AfterScroll below
  // runs only after a hit.
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  HandKeyToCursor(10290);
  // A miss returns before Resync, so the fetched records are not refreshed.
  if (!cursor.FindKey(scEqual)) return false;
  // The search placed the cursor: the next fetch reads where it stands.
  FDeleteRecordFlag = true;
  Resync(rmExact | rmCenter);
  if (AfterScroll) AfterScroll(*this);
  return true;
}

void TQLVTable::GotoNearest() {
  TQLVCursor& cursor = KeyCursor(10291);
  CheckBrowseMode();
  CursorPosChanged();
  HandKeyToCursor(10291);
  const bool exclusive = KeyBuffer(kiLookup)[cursor.KeyOffset() + kKeyExclusive] != 0;
  // With ascending keys 10, 20, 30 and a lookup of 20, the search lands on 20, or on 30 when the
  // key is exclusive. A lookup of 35 matches nothing and falls back to the end.
  if (!cursor.FindKey(exclusive ? scGreater : scGreaterEqual)) cursor.InternalLast();
  FDeleteRecordFlag = true;
  Resync(rmCenter);
}

bool TQLVTable::FindKey(std::span<const TQLVPlatformVariant> keyValues) {
  CheckBrowseMode();
  // The values stay in the lookup buffer after the search, so a later EditKey starts from them.
  SetKeyFields(kiLookup, keyValues);
  return GotoKey();
}

void TQLVTable::FindNearest(std::span<const TQLVPlatformVariant> keyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, keyValues);
  GotoNearest();
}

// ---------------------------------------------------------------- ranges

bool TQLVTable::SetCursorRange() {
  TQLVCursor& cursor = KeyCursor(10296);
  const size_t size = static_cast<size_t>(cursor.KeyBufferSize());
  uint8_t* start = KeyBuffer(kiRangeStart);
  uint8_t* end = KeyBuffer(kiRangeEnd);
  uint8_t* currentStart = KeyBuffer(kiCurRangeStart);
  uint8_t* currentEnd = KeyBuffer(kiCurRangeEnd);
  // Whole buffers are compared, header included, so a change of Exclusive or FieldCount alone
  // counts as a new range. False tells ApplyRange that the cursor was left alone.
  if (std::memcmp(start, currentStart, size) == 0 && std::memcmp(end, currentEnd, size) == 0) return false;
  // The cursor keeps the buffers it is given: it gets the current ones,
  // which change only here and when the range is dropped.
  std::memcpy(currentStart, start, size);
  std::memcpy(currentEnd, end, size);
  const int32_t offset = cursor.KeyOffset();
  auto fieldCount = [&](const uint8_t* buffer) {
    const int32_t count = DecodeFixed<int32_t>(buffer + offset + kKeyFieldCount);
    return count == 0 ? IndexFieldCount() : count;
  };
  // A side never given a key leaves the range open on that side.
  auto side = [&](uint8_t* buffer) { return buffer[offset + kKeyModified] != 0 ? buffer : nullptr; };
  cursor.ApplyRange(side(currentStart), side(currentEnd), fieldCount(currentStart), fieldCount(currentEnd),
                    currentStart[offset + kKeyExclusive] != 0, currentEnd[offset + kKeyExclusive] != 0);
  return true;
}

void TQLVTable::ApplyRange() {
  CheckBrowseMode();
  // Moves to the first record only if the range changed; applying the same range again keeps the
  // current record.
  if (SetCursorRange()) First();
}

void TQLVTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is put on the current record before the range goes, so that Resync can stay on that
  // record among the newly visible ones.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(0);
}

void TQLVTable::SetRange(std::span<const TQLVPlatformVariant> startValues,
                         std::span<const TQLVPlatformVariant> endValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, startValues);
  SetKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

// ---------------------------------------------------------------- master-detail

void TQLVTable::SetMasterSource(TDataSource* value) {
  // The link itself refuses a source whose chain of masters leads here.
  FMasterLink->SetDataSource(value);
}

// Builds a range whose two ends are the same key, taken from the master's current record. It only
// fills the wanted range buffers; SetCursorRange passes them to the cursor.
void TQLVTable::SetMasterRange() {
  TQLVCursor& cursor = KeyCursor(10299);
  const std::vector<TField*>& masterFields = FMasterLink->Fields();
  // Each master field is paired with the index field at the same position, so there cannot be more
  // of them than the index has.
  if (masterFields.size() > static_cast<size_t>(IndexFieldCount())) DatabaseError(msg::SFieldIndexOutOfRange, this);
  uint8_t* start = KeyBuffer(kiRangeStart);
  {
    TTempState scope(*this, dsSetKey, start);
    FKeyBuffer = start;
    cursor.InternalInitKeyBuffer(start);
    // Set outright instead of from Modified, so the range stays closed on both sides even when the
    // master's values are null.
    start[cursor.KeyOffset() + kKeyModified] = 1;
    for (size_t i = 0; i < masterFields.size(); ++i) {
      const TField& master = *masterFields[i];
      TField& field = *IndexFields(static_cast<int32_t>(i));
      // Large integers are copied as such, with null handled separately, rather than through a
      // variant.
      if (master.DataType() == ftLargeint) {
        if (master.IsNull())
          field.Clear();
        else
          field.SetAsLargeInt(master.AsLargeInt());
      } else {
        field.SetAsVariant(master.AsVariant());
      }
    }
    EncodeFixed<int32_t>(start + cursor.KeyOffset() + kKeyFieldCount, static_cast<int32_t>(masterFields.size()));
  }
  // Equal ends select the records whose leading index fields match the master. With one linked
  // field of value 7 on a two-field index, both ends hold 7 with a count of 1, so every record
  // with 7 in the first field is shown.
  std::memcpy(KeyBuffer(kiRangeEnd), start, static_cast<size_t>(cursor.KeyBufferSize()));
}

// The link calls whether or not the detail is open; a closed detail takes
// its range as it opens.
void TQLVTable::MasterChanged() {
  if (!Active()) return;
  // Settles a pending edit of the detail record while the old range is still in force.
  CheckBrowseMode();
  SetMasterRange();
  ApplyRange();
}

// The master's source may be going as it tells: a detail whose pending
// record cannot be posted reports that to the application instead of
// unwinding through the source.
void TQLVTable::MasterDisabled() {
  if (!Active()) return;
  try {
    CancelRange();
  } catch (...) {
    ApplicationHandleException(std::current_exception());
  }
}

// Copies the master's values into the linked index fields before the base runs, so a new-record
// handler called there finds them filled and can still change them.
void TQLVTable::DoOnNewRecord() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const std::vector<TField*>& masterFields = FMasterLink->Fields();
    for (size_t i = 0; i < masterFields.size(); ++i)
      IndexFields(static_cast<int32_t>(i))->SetAsVariant(masterFields[i]->AsVariant());
  }
  TQLVDataSet::DoOnNewRecord();
}

}  // namespace qlv
