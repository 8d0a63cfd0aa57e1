/*
 * Gives the operators of an SQL statement one table to define, open, filter, read and fill, on top
 * of a table component and its cursor. Rows are read by one of three routes: the component's own
 * moves, a list of record ids found by key and read one at a time, or runs of many records read
 * into two alternating blocks. New rows are built straight in a record buffer and posted on the
 * cursor when the table allows it, and go through the component otherwise. The faster routes move
 * the cursor without the component knowing, so methods first end the modes they cannot work under.
 * Ending an append can send the component back to the first row, so code that fills a table and
 * then reads it starts at the top.
 */
#include "engine/sql/QLVTableAODataset.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <utility>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVBlobStream.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVFieldDef.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTemporaryRecordManager.h"
#include "engine/tables/QLVTemporaryTableData.h"
#include "engine/tables/QLVTableRecordsMessages.h"
#include "engine/values/QLVValueBuffer.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVText.h"

namespace qlv {

// The table component with the calls the operators need of its base.
class TQLVTableAODataset::TComponent : public TQLVTable {
 public:
  using TQLVDataSet::CloseDatabase;
  using TQLVDataSet::OpenDatabase;
  using TQLVDataSet::ResetHandle;

 protected:
  // A statement finds keys through its cursors and buffers of its own, never
  // through the component's keys, ranges or master links: the component
  // makes no key buffers (each a whole record, cleared at the open and wiped
  // at the close).
  bool UsesKeyBuffers() const override { return false; }
};

namespace {

// Copies the strings in their order into the list class the component takes; the caller owns the
// list and has to keep it alive during the call it is passed to.
std::unique_ptr<TQLVWideStringList> ListOf(const std::vector<std::u16string>& items) {
  auto list = std::make_unique<TQLVWideStringList>(0, 100, 10);
  for (const std::u16string& item : items) list->Add(item);
  return list;
}

}  // namespace

TQLVTableAODataset::TQLVTableAODataset() : FTable(std::make_unique<TComponent>()) {}

// The filter belongs to whoever set it, so it is taken off the cursor while FTable still exists;
// members are destroyed after this body has run.
TQLVTableAODataset::~TQLVTableAODataset() {
  DetachFilter();
  ReleaseRuns();
}

// Each block goes back by the release that matches its flag, and the flag is then cleared so that
// a block allocated later starts without a claim about its content. The cursor may still point
// into a block, so EndRuns has to come first when a scan is under way.
void TQLVTableAODataset::ReleaseRuns() {
  for (size_t i = 0; i < 2; ++i) {
    if (FRunsInClear[i])
      FRuns[i].ReleaseInClear();
    else
      FRuns[i].Release();
    FRunsInClear[i] = false;
  }
}

// Callers work on the component directly, so an append is ended and the component put on the first
// row before it is handed out.
TQLVTable& TQLVTableAODataset::Table() {
  EndAppend(true);
  return *FTable;
}

void TQLVTableAODataset::DetachFilter() {
  TQLVCursor* cursor = FTable->Handle();
  // The identity test leaves alone a filter that something else has put on the cursor. LFilter
  // itself keeps its value, which lets SetProjection take the filter off and set it again.
  if (cursor != nullptr && LFilter != nullptr && cursor->SQLFilterExpression() == LFilter) cursor->SetSQLFilter(nullptr);
}

void TQLVTableAODataset::SetTemporary(bool value) { FTable->SetTemporary(value); }
void TQLVTableAODataset::SetInMemory(bool value) { FTable->SetInMemory(value); }
void TQLVTableAODataset::SetDatabaseName(std::string_view name) { FTable->SetDatabaseName(std::string(name)); }
void TQLVTableAODataset::SetTableName(std::u16string_view name) { FTable->SetTableName(std::u16string(name)); }
void TQLVTableAODataset::SetCaseInsensitive(bool value) { FTable->SetCaseInsensitive(value); }
void TQLVTableAODataset::SetSessionName(std::string_view name) { FTable->SetSessionName(std::string(name)); }
bool TQLVTableAODataset::GetExists() { return FTable->Exists(); }
bool TQLVTableAODataset::IsSystemTableName() { return FTable->IsSystemTable(); }

// The database opened here is closed on both ways out, by the handler if listing the tables throws
// and by the plain call otherwise, so each open has its close.
TQLVTableInfoArray TQLVTableAODataset::GetTablesInfo() {
  TQLVDatabase* database = FTable->OpenDatabase();
  TQLVTableInfoArray infos;
  try {
    infos = database->GetTablesInfo(true);
  } catch (...) {
    FTable->CloseDatabase(database);
    throw;
  }
  FTable->CloseDatabase(database);
  return infos;
}

void TQLVTableAODataset::ClearDefinitions() {
  EndRuns();
  EndAppend(false);
  FTable->ClearDefinitions();
  FTable->IndexDefs().Clear();
}

bool TQLVTableAODataset::FieldDefExists(std::u16string_view name) {
  return FTable->AdvFieldDefs().Find(name) != nullptr;
}

void TQLVTableAODataset::AddFieldDef(const TQLVAOFieldDef& def) {
  TQLVAdvFieldDef& added = FTable->AdvFieldDefs().Add(def.Name, def.DataType, def.Size, false);
  added.BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(def.BLOBCompressionAlgorithm);
  added.BlobCompressionMode = def.BLOBCompressionMode;
  // A block size of zero or less means none was given, and the definition keeps the one it got
  // from Add.
  if (def.BLOBBlockSize > 0) added.BlobBlockSize = def.BLOBBlockSize;
}

// Works from the open cursor, so the result follows a projection; with no cursor it is an empty
// list, not an error.
std::vector<TQLVAOFieldDef> TQLVTableAODataset::VisibleFieldDefs() {
  std::vector<TQLVAOFieldDef> out;
  TQLVCursor* cursor = FTable->Handle();
  if (cursor == nullptr || cursor->VisibleFieldDefs() == nullptr) return out;
  const TQLVFieldDefs& defs = *cursor->VisibleFieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQLVFieldDef& d = *defs.GetDef(i);
    TQLVAOFieldDef def;
    def.Name = d.Name();
    def.DataType = d.FAdvancedFieldType;
    def.Size = d.FFieldSize;
    def.BLOBCompressionAlgorithm = d.FBLOBCompressionAlgorithm;
    def.BLOBCompressionMode = d.FBLOBCompressionMode;
    def.BLOBBlockSize = d.FBLOBBlockSize;
    out.push_back(def);
  }
  return out;
}

bool TQLVTableAODataset::IndexDefExists(std::u16string_view name) {
  // Definitions hold their names in the converted form that AddIndexDef stores, so the name sought
  // is converted the same way. The comparison is exact, and names that differ in case count as
  // different.
  const std::string wanted = WideToAnsi(name);
  for (int32_t i = 0; i < FTable->IndexDefs().Count(); ++i)
    if (FTable->IndexDefs().Items(i).Name == wanted) return true;
  return false;
}

void TQLVTableAODataset::AddIndexDef(std::u16string_view name, std::u16string_view fields,
                                     std::u16string_view descFields, std::u16string_view caseInsFields) {
  TIndexDef def;
  def.Name = WideToAnsi(name);
  def.Fields = WideToAnsi(fields);
  def.DescFields = WideToAnsi(descFields);
  def.CaseInsFields = WideToAnsi(caseInsFields);
  FTable->IndexDefs().Add(def);
}

int32_t TQLVTableAODataset::IndexDefCount() { return FTable->IndexDefs().Count(); }

std::u16string TQLVTableAODataset::IndexDefName(int32_t index) {
  return AnsiToWide(FTable->IndexDefs().Items(index).Name);
}

void TQLVTableAODataset::SetIndexName(std::u16string_view name) {
  EndRuns();
  EndAppend(true);
  FTable->SetIndexName(std::u16string(name));
}

std::u16string TQLVTableAODataset::FindIndex(const std::vector<std::u16string>& fields,
                                             const std::vector<std::u16string>& ascDesc,
                                             const std::vector<std::u16string>& caseIns) {
  auto f = ListOf(fields), a = ListOf(ascDesc), c = ListOf(caseIns);
  return FTable->FindIndex(f.get(), a.get(), c.get());
}

void TQLVTableAODataset::CreateTable() {
  EndRuns();
  // Nothing of the previous position is worth restoring before a create or an open, so the append
  // ends without the move to the first row.
  EndAppend(false);
  FTable->CreateTable();
}

void TQLVTableAODataset::Open() {
  EndRuns();
  EndAppend(false);
  FTable->Open();
  if (TQLVCursor* cursor = FTable->Handle()) {
    // EmptyKeptTable puts these two settings back on the cursor, so they are noted while they are
    // as the open left them.
    FOpenRecordBufferSize = cursor->RecordBufferSize();
    FOpenReadOnly = cursor->ReadOnly();
  }
}

// The order matters: EndFindByKey also ends a scan in runs and takes the cursor off the run
// blocks, and just then are the blocks released. The filter is detached before the component
// closes, since it is the caller's object. FAppendRecord is kept, for BeginAppend to reuse after
// another open if it is large enough.
void TQLVTableAODataset::Close() {
  EndAppend(false);
  EndFindByKey();
  ReleaseRuns();
  KeepKeyRecords(false);
  FKeyRecord.Release();
  DetachFilter();
  LFilter = nullptr;
  FTable->Close();
}

bool TQLVTableAODataset::Active() { return FTable->Active(); }
void TQLVTableAODataset::First() {
  EndRuns();
  // EndAppend(true) already puts the component on its first row, so a second move is not needed.
  if (FAppending) return EndAppend(true);
  if (!FByKey) return FTable->First();
  // A search by key is rewound over the ids already found. The records are read and filtered
  // again, but the index is not searched again.
  FKeyAt = 0;
  SettleOnKeyRecord();
}

// A scan in runs moves within the block in memory and reads the table just when the block is used
// up. With a run of 65 records, the moves to indexes 1 to 64 cost no read, and the next one calls
// ReadRun. After the last run FRunAt stays equal to FRunLength, which is the end.
void TQLVTableAODataset::Next() {
  if (FInRuns) {
    if (RunsEnd()) return;
    if (++FRunAt < FRunLength) return SettleOnRunRecord();
    if (!FLastRun) ReadRun();
    return;
  }
  EndAppend(true);
  if (!FByKey) return FTable->Next();
  if (KeyRecordsEnd()) return;
  ++FKeyAt;
  SettleOnKeyRecord();
}

bool TQLVTableAODataset::Eof() {
  if (FInRuns) return RunsEnd();
  // Asking for the end after rows were appended also moves the component to the first row, so a
  // loop may begin with Eof right after the last Post.
  EndAppend(true);
  return FByKey ? KeyRecordsEnd() : FTable->Eof();
}

int64_t TQLVTableAODataset::RecordCount() {
  EndAppend(true);
  return FTable->RecordCount();
}

std::u16string TQLVTableAODataset::FieldName(int32_t column) {
  TQLVCursor* cursor = FTable->Handle();
  // With a cursor open the column number counts the visible fields, which a projection may have
  // changed; without one it counts the component's own definitions.
  if (cursor != nullptr && cursor->VisibleFieldDefs() != nullptr) return cursor->VisibleFieldDefs()->GetDef(column)->Name();
  return AnsiToWide(FTable->FieldDefs().Items(column).Name);
}

// Reads from whichever record the current mode stands on, and past the end of a run or key list
// gives a cleared value. The cursor's buffer pointer is set at each call in those two modes,
// because other use of the cursor may have moved it since the last one.
void TQLVTableAODataset::GetFieldValue(TQLVVariant& value, int32_t column, bool copy) {
  if (FInRuns) {
    if (RunsEnd()) {
      value.Clear(bftUnknown);
      return;
    }
    TQLVCursor* cursor = FTable->Handle();
    cursor->SetCurrentRecordBuffer(FRuns[FRunSlot].Data() + static_cast<size_t>(FRunAt) * FRunStride);
    // The direct read handles BLOB columns and returns false for others, which then take the
    // ordinary path.
    if (!ReadStoredBLOBValue(*cursor, value, column)) cursor->GetFieldValue(value, column, false, copy);
    return;
  }
  EndAppend(true);
  if (FByKey) {
    TQLVCursor* cursor = FTable->Handle();
    if (KeyRecordsEnd()) {
      value.Clear(bftUnknown);
      return;
    }
    cursor->SetCurrentRecordBuffer(FKeyRecord.Data());
    cursor->GetFieldValue(value, column, false, copy);
    return;
  }
  FTable->GetFieldValue(value, column, false, copy);
}

// Reads a BLOB of the cursor's current record without opening a stream. False means that this way
// does not apply and the caller must read the value otherwise. True with a size of -1 means a
// null, and type is then still set.
bool TQLVTableAODataset::ReadStoredBLOBOf(TQLVCursor& cursor, int32_t column, TQLVValueBuffer& data, int32_t& size,
                                          TQLVBaseFieldType& type) {
  const TQLVFieldDefs* visible = cursor.VisibleFieldDefs();
  if (visible == nullptr || column < 0 || column >= visible->Count()) return false;
  const TQLVFieldDef& def = *visible->GetDef(column);
  // The column counts visible fields while the null flags are kept by table field. If a projection
  // shows table field 4 as column 0, the null test must ask for field 4.
  const int32_t tableFieldNo = def.FFieldNoReference;
  auto* local = dynamic_cast<TQLVLocalCursor*>(&cursor);
  if (!IsBLOBBaseFieldType(def.FBaseFieldType) || local == nullptr || cursor.CurrentRecordBuffer() == nullptr ||
      tableFieldNo < 0 || cursor.FieldDefs() == nullptr || tableFieldNo >= cursor.FieldDefs()->Count())
    return false;
  type = def.FBaseFieldType;
  if (IsRecordFieldNull(cursor.CurrentRecordBuffer(), tableFieldNo)) {
    size = -1;
    return true;
  }
  return local->ReadStoredBLOB(column, data, size, 2);
}

// Turns the three outcomes into a value: false leaves it untouched for the caller to fill, a null
// clears it to an unknown type, and an empty BLOB clears it but keeps the BLOB's own type.
bool TQLVTableAODataset::ReadStoredBLOBValue(TQLVCursor& cursor, TQLVVariant& value, int32_t column) {
  TQLVValueBuffer stored;
  int32_t size = 0;
  TQLVBaseFieldType type = bftUnknown;
  if (!ReadStoredBLOBOf(cursor, column, stored, size, type)) return false;
  if (size < 0) {
    value.Clear(bftUnknown);
    return true;
  }
  value.Clear(type);
  if (size > 0) {
    value.SetData(std::move(stored), type);
    value.SetDataSize(size);
  }
  return true;
}

bool TQLVTableAODataset::ReadStoredBLOB(int32_t column, TQLVValueBuffer& data, int32_t& size,
                                        TQLVBaseFieldType& type) {
  // Only where GetFieldValue reads a run's record itself.
  if (!FInRuns || RunsEnd()) return false;
  TQLVCursor* cursor = FTable->Handle();
  cursor->SetCurrentRecordBuffer(FRuns[FRunSlot].Data() + static_cast<size_t>(FRunAt) * FRunStride);
  return ReadStoredBLOBOf(*cursor, column, data, size, type);
}

void TQLVTableAODataset::GetRecordFieldValue(const TQLVRecordID& recordID, TQLVVariant& value, int32_t column) {
  EndRuns();
  // The bookmark sets the position by itself, so moving to the first row before it would be
  // wasted.
  EndAppend(false);
  // A bookmark is the record's address and a flag byte (0: a stored record).
  TBookmark bookmark(7, 0);
  // Bytes 0 to 3 take the page number and bytes 4 and 5 the item number; byte 6 keeps the zero the
  // bookmark was filled with.
  EncodeFixed<int32_t>(bookmark.data(), recordID.PageNo);
  EncodeFixed<uint16_t>(bookmark.data() + 4, recordID.PageItemNo);
  FTable->GotoBookmark(bookmark);
  FTable->GetFieldValue(value, column, false, true);
}

void TQLVTableAODataset::SetProjection(const std::vector<std::u16string>& fields,
                                       const std::vector<std::u16string>& aliases) {
  EndRuns();
  EndAppend(true);
  // The projection rebuilds the cursor's definitions, which would free the
  // filter it holds.
  TQLVExpression* filter = LFilter;
  DetachFilter();
  auto f = ListOf(fields), a = ListOf(aliases);
  FTable->ApplyProjection(f.get(), a.get());
  if (filter != nullptr) SetSQLFilter(filter);
}

// Remembers the result of the cast together with the handle it was made from, so the cast is
// repeated only when the component has another handle. A cursor of another kind is remembered too,
// as null.
TQLVLocalCursor* TQLVTableAODataset::LocalCursor() {
  TQLVCursor* handle = FTable->Handle();
  if (handle != LCastHandle) {
    LCastCursor = dynamic_cast<TQLVLocalCursor*>(handle);
    LCastHandle = handle;
  }
  return LCastCursor;
}

TQLVLocalCursor& TQLVTableAODataset::RequireLocalCursor() {
  TQLVLocalCursor* cursor = LocalCursor();
  if (cursor == nullptr) throw std::bad_cast();
  return *cursor;
}

// Decides whether rows may skip the component. It needs a writable temporary table in browse
// state, with no projection and no search by key, and nobody listening to inserts, posts or
// scrolling, since a direct append raises none of those events.
bool TQLVTableAODataset::CanAppendDirectly() {
  auto* cursor = LocalCursor();
  if (cursor == nullptr || !FTable->Active() || FTable->State() != dsBrowse || FByKey || !cursor->IsTemporaryTable() ||
      cursor->ReadOnly() || cursor->IsProjectionSet() || cursor->FieldDefs() == nullptr)
    return false;
  if (FTable->BeforeInsert || FTable->AfterInsert || FTable->BeforePost || FTable->AfterPost || FTable->OnNewRecord ||
      FTable->BeforeScroll || FTable->AfterScroll || FTable->IsBeforeInsertRecordAssigned() ||
      FTable->IsAfterInsertRecordAssigned())
    return false;
  // A BLOB goes through a stream of the row being stored, opened and closed
  // on the cursor; closing ends every stream of the field, so none of the
  // component's may be open.
  const TQLVFieldDefs* visible = cursor->VisibleFieldDefs();
  if (visible == nullptr) return false;
  const TQLVLayoutStamp stamp = LayoutStamp();
  // The marks for BLOB columns are built again just when the layout stamp changes, so asking again
  // for the same table costs one comparison. An empty stamp never counts as a match.
  if (stamp.Empty() || !(stamp == FAppendLayout)) {
    FAppendBLOBs.assign(static_cast<size_t>(visible->Count()), 0);
    FAppendHasBLOBs = false;
    for (int32_t i = 0; i < visible->Count(); ++i) {
      if (!IsBLOBAdvancedFieldType(visible->GetDef(i)->FAdvancedFieldType)) continue;
      FAppendBLOBs[static_cast<size_t>(i)] = 1;
      FAppendHasBLOBs = true;
    }
    FAppendLayout = stamp;
  }
  return !FAppendHasBLOBs || cursor->BLOBStreams().empty();
}

// Ends the append but leaves the component where it was, with FComponentBehind set for a later
// EndAppend. The cursor must let go of the row buffer, which may be the caller's record and be
// freed or reused after this.
void TQLVTableAODataset::LeaveAppend() {
  if (!std::exchange(FAppending, false)) return;
  FComponentBehind = true;
  TQLVCursor* cursor = FTable->Handle();
  if (cursor != nullptr && (cursor->CurrentRecordBuffer() == FAppendRecord.Data() ||
                            cursor->CurrentRecordBuffer() == FAppendAt))
    cursor->SetCurrentRecordBuffer(nullptr);
  FAppendAt = nullptr;
}

// The flag is cleared whether or not the component is moved. Pass false where the next step closes
// the table or sets a position itself, and true where the component's current row is about to be
// used.
void TQLVTableAODataset::EndAppend(bool resync) {
  LeaveAppend();
  if (!std::exchange(FComponentBehind, false)) return;
  if (resync && FTable->Active()) FTable->First();
}

// The conditions are tested once, on entering the mode; while FAppending stays set, further rows
// go on without asking again. The row buffer of an earlier append is reused unless the cursor's
// records have become larger.
bool TQLVTableAODataset::BeginAppend() {
  if (!FAppending && CanAppendDirectly()) {
    TQLVCursor& cursor = *FTable->Handle();
    if (FAppendRecord.Empty() || FAppendRecordSize < cursor.RecordBufferSize()) {
      FAppendRecord = cursor.AllocateRecordBuffer();
      FAppendRecordSize = cursor.RecordBufferSize();
    }
    FAppending = true;
  }
  return FAppending;
}

// Starts a row that SetFieldValue fills and Post stores. When direct appending is refused the same
// three calls go through the component, so callers need not know which way was taken.
void TQLVTableAODataset::Insert() {
  if (!BeginAppend()) {
    EndAppend(true);
    return FTable->Insert();
  }
  // A row of a result goes into a table no one else reads yet: the
  // component's buffers, events and re-reads after each row are not needed.
  TQLVCursor& cursor = *FTable->Handle();
  FAppendAt = FAppendRecord.Data();
  cursor.SetCurrentRecordBuffer(FAppendAt);
  cursor.InternalInitRecord(FAppendAt, true);
}

// Gives the bytes a caller needs for each row it builds itself, and starts the append as a side
// effect. Zero means rows cannot be added directly, and the caller has to use Insert.
size_t TQLVTableAODataset::AppendedRecordSize() {
  if (!BeginAppend()) return 0;
  return static_cast<size_t>(std::max(FTable->Handle()->RecordBufferSize(), 0));
}

void TQLVTableAODataset::InitAppendedRecord(uint8_t* record) { FTable->Handle()->InternalInitRecord(record, true); }

// Makes a record the caller has built the current row, without copying it. The memory must stay
// valid until Post, which then returns the cursor to the table's own row buffer.
void TQLVTableAODataset::InsertRecord(uint8_t* record) {
  if (!BeginAppend()) RaiseQLV(30348, msg::SNilPointer);
  FAppendAt = record;
  FTable->Handle()->SetCurrentRecordBuffer(record);
}

// Hands whole blocks of rows to a temporary table in place of an Insert and Post for each. It
// works only during an append; on false from the first test the records have not been touched.
bool TQLVTableAODataset::AdoptRecords(TQLVRecordBlocks& records) {
  TQLVLocalCursor* cursor = FAppending ? LocalCursor() : nullptr;
  auto* table = cursor == nullptr ? nullptr : dynamic_cast<TQLVTemporaryTableData*>(cursor->TableData());
  if (table == nullptr) return false;
  // The caller's rows are the table's now: the cursor goes back to its own.
  FAppendAt = FAppendRecord.Data();
  cursor->SetCurrentRecordBuffer(FAppendAt);
  return table->AdoptRecords(cursor, records);
}

void TQLVTableAODataset::SetFieldValue(const TQLVVariant& value, int32_t column) {
  // The component casts the value it is given in place: it gets a copy.
  TQLVVariant copy;
  copy.Assign(&value, true);
  SetSpentFieldValue(copy, column);
}

// The value may be changed by the call, so it suits callers who no longer need it; SetFieldValue
// makes a copy for the others. During an append the value is written into the row at FAppendAt,
// and a BLOB that is not null takes a route of its own.
void TQLVTableAODataset::SetSpentFieldValue(TQLVVariant& value, int32_t column) {
  if (!FAppending) return FTable->SetFieldValue(value, column, false);
  TQLVCursor& cursor = *FTable->Handle();
  const bool blob = column >= 0 && static_cast<size_t>(column) < FAppendBLOBs.size() &&
                    FAppendBLOBs[static_cast<size_t>(column)] != 0;
  if (!blob || value.IsNull()) return cursor.SetFieldValue(value, column, false, FAppendAt);
  cursor.SetCurrentRecordBuffer(FAppendAt);
  // The direct write is tried first, and a stream is opened just when it is refused.
  // WriteStoredBLOB works on the cursor's current record, which is why the line before sets the
  // buffer.
  if (TQLVLocalCursor* local = LocalCursor(); local != nullptr && local->WriteStoredBLOB(column, BlobBytes(value)))
    return;
  TStream* stream = cursor.InternalCreateBlobStream(true, column, bomWrite);
  try {
    if (stream != nullptr) WriteBlobBytes(value, *stream);
  } catch (...) {
    // The stream is closed on failure too, since a stream left open on the field would make
    // CanAppendDirectly refuse the table later.
    cursor.InternalCloseBLOB(column);
    throw;
  }
  // Closing puts the value into the row.
  cursor.InternalCloseBLOB(column);
}

// Stores the current row and gives its id. The cursor can fail by an exception or by an error
// code, and both become a database error here. The id is read before the guard's destructor puts
// the cursor back on the table's own row.
TQLVRecordID TQLVTableAODataset::Post() {
  if (!FAppending) {
    FTable->Post();
    return FTable->GetCurrentRecordID();
  }
  TQLVCursor& cursor = *FTable->Handle();
  cursor.SetCurrentRecordBuffer(FAppendAt);
  // A record of the caller's is theirs again once stored: the cursor is
  // left on the table's own row, as after Insert.
  struct TBackToOwnRow {
    TQLVTableAODataset& Self;
    TQLVCursor& Cursor;
    ~TBackToOwnRow() {
      if (Self.FAppendAt == Self.FAppendRecord.Data()) return;
      Self.FAppendAt = Self.FAppendRecord.Data();
      Cursor.SetCurrentRecordBuffer(Self.FAppendAt);
    }
  } back{*this, cursor};
  try {
    cursor.InternalPost(true);
  } catch (const std::exception& e) {
    DatabaseError(std::string(msg::SErrorInsertingRecord) + e.what());
  }
  if (cursor.ErrorCode() != 0) DatabaseError(WideToAnsi(cursor.ErrorMessage()));
  return cursor.CurrentRecordID();
}

// Empties an open temporary table so that it can be filled again without closing and creating it.
// False means the caller has to take the long way. Afterwards the cursor gets back its dataset,
// record size and read-only setting, and FComponentBehind makes the next resync move the component
// off its old row.
bool TQLVTableAODataset::EmptyKeptTable() {
  EndAppend(false);
  auto* cursor = LocalCursor();
  if (cursor == nullptr || !FTable->Active() || cursor->IsProjectionSet()) return false;
  if (!cursor->EmptyOpenTemporaryTable()) return false;
  cursor->SetDataset(FTable.get());
  cursor->SetRecordBufferSize(FOpenRecordBufferSize);
  cursor->SetReadOnly(FOpenReadOnly);
  cursor->InternalFirst();
  FComponentBehind = true;
  return true;
}

// Tells where a visible column lies inside a record buffer, so a caller can read or write it there
// directly. It goes from the column to the table field behind it, and takes offset, size and base
// type from that field. BLOB columns and numbers out of range give false and leave slot unchanged.
// The answer holds as long as LayoutStamp gives an equal stamp.
bool TQLVTableAODataset::ColumnSlot(int32_t column, TQLVColumnSlot& slot) {
  TQLVCursor* cursor = FTable->Handle();
  if (cursor == nullptr || cursor->FieldDefs() == nullptr || cursor->VisibleFieldDefs() == nullptr) return false;
  const TQLVFieldDefs& visible = *cursor->VisibleFieldDefs();
  const TQLVFieldDefs& defs = *cursor->FieldDefs();
  if (column < 0 || column >= visible.Count()) return false;
  const TQLVFieldDef& shown = *visible.GetDef(column);
  const int32_t fieldNo = shown.FFieldNoReference;
  if (fieldNo < 0 || fieldNo >= defs.Count()) return false;
  const TQLVFieldDef& field = *defs.GetDef(fieldNo);
  if (IsBLOBAdvancedFieldType(shown.FAdvancedFieldType) || IsBLOBBaseFieldType(field.FBaseFieldType)) return false;
  slot = {fieldNo, field.FMemoryOffset, field.FMemoryDataSize, field.FBaseFieldType};
  return true;
}

// Identifies a layout by both definition lists and the edition of each, so a list changed in place
// is told apart as well as a replaced one. Without a cursor the stamp is empty, which the caches
// here treat as no match.
TQLVLayoutStamp TQLVTableAODataset::LayoutStamp() {
  TQLVCursor* cursor = FTable->Handle();
  if (cursor == nullptr || cursor->FieldDefs() == nullptr || cursor->VisibleFieldDefs() == nullptr) return {};
  return {cursor->FieldDefs(), cursor->FieldDefs()->Edition(), cursor->VisibleFieldDefs(),
          cursor->VisibleFieldDefs()->Edition()};
}

uint8_t* TQLVTableAODataset::InsertedRecordBuffer() { return FAppending ? FAppendAt : nullptr; }

bool TQLVTableAODataset::RecordsInClear() {
  const TQLVLocalCursor* cursor = LocalCursor();
  const TQLVTableData* table = cursor == nullptr ? nullptr : cursor->TableData();
  return table != nullptr && table->DatabaseData() != nullptr && table->DatabaseData()->RecordsInClear();
}

void TQLVTableAODataset::TakeRecordsInClear() {
  TQLVLocalCursor* cursor = LocalCursor();
  auto* table = cursor == nullptr ? nullptr : dynamic_cast<TQLVTemporaryTableData*>(cursor->TableData());
  if (table != nullptr && table->TemporaryRecordManager() != nullptr) table->TemporaryRecordManager()->TakeRecordsInClear();
}

// The caller keeps ownership and must keep the filter alive until it is replaced or the table is
// closed or its handle reset. A null takes the current filter off. A search by key ends too, as
// its list was made before this filter.
void TQLVTableAODataset::SetSQLFilter(TQLVExpression* filter) {
  EndAppend(true);
  EndFindByKey();
  DetachFilter();
  LFilter = filter;
  if (FTable->Handle() != nullptr) FTable->SetSQLFilter(filter);
}

TQLVExpression* TQLVTableAODataset::SQLFilter() { return LFilter; }

// Gives the indexes that may be searched by key, or null when the caller must scan. A cursor with
// a filter, view filter or range of its own is refused, because SettleOnKeyRecord tests just the
// filter passed with the search.
const TQLVIndexDefs* TQLVTableAODataset::KeyLookupIndexes() {
  auto* cursor = LocalCursor();
  if (cursor == nullptr || cursor->TableData() == nullptr || cursor->TableData()->IndexManager() == nullptr ||
      !FTable->Active() || cursor->FieldDefs() == nullptr)
    return nullptr;
  if (cursor->FilterExpression() != nullptr || cursor->FilterRecord() || cursor->ViewFilterExpression() != nullptr ||
      cursor->IsRangeApplied())
    return nullptr;
  // A BLOB is read through a stream of the record the cursor stands on.
  // Asked at every run of a prepared statement: the answer stays while the
  // layout does.
  const TQLVLayoutStamp stamp = LayoutStamp();
  if (stamp.Empty() || !(stamp == FKeyLookupLayout)) {
    const TQLVFieldDefs& defs = *cursor->FieldDefs();
    FKeyLookupBLOBs = false;
    for (int32_t i = 0; i < defs.Count() && !FKeyLookupBLOBs; ++i)
      FKeyLookupBLOBs = IsBLOBAdvancedFieldType(defs.GetDef(i)->FAdvancedFieldType);
    FKeyLookupLayout = stamp;
  }
  if (FKeyLookupBLOBs) return nullptr;
  return &cursor->TableData()->IndexManager()->IndexDefs();
}

void TQLVTableAODataset::TakeKeyRecord(TQLVCursor& cursor) {
  if (!FKeyRecord.Empty() && FKeyRecordSize >= cursor.RecordBufferSize()) return;
  FKeyRecord = cursor.AllocateRecordBuffer();
  FKeyRecordSize = cursor.RecordBufferSize();
}

// Finds the records of a key and stands on the first one that passes the filter. Next and Eof then
// follow the list. A scan in runs must be over before this, since those methods look at FInRuns
// first.
void TQLVTableAODataset::FindByKey(int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount,
                                   TQLVExpression* filter) {
  EndAppend(true);
  auto& cursor = RequireLocalCursor();
  FByKey = true;
  FKeyAt = 0;
  LKeyFilter = filter;
  TQLVTableData& table = *cursor.TableData();
  TakeKeyRecord(cursor);
  const auto* index = static_cast<const TQLVIndexDef*>(table.IndexManager()->IndexDefs().GetDefByObjectId(indexID));
  // A unique index on two columns searched with both values has one record at most, and it is read
  // right away; with just the first value it may have several, so their ids are collected.
  if (index != nullptr && (index->FUnique != 0 || index->FPrimary != 0) && keyFieldCount >= index->ColumnCount()) {
    // One record at most: found and read under one lock.
    FKeyRecords.clear();
    TQLVRecordID id;
    if (table.ReadKeyRecord(&cursor, indexID, keyBuffer, keyFieldCount, id, FKeyRecord.Data())) {
      FKeyRecords.push_back(id);
      // The record is already in FKeyRecord, and this flag spares SettleOnKeyRecord a second read
      // of it.
      FKeyRecordRead = true;
    }
  } else {
    table.FindKeyRecords(&cursor, indexID, keyBuffer, keyFieldCount, FKeyRecords);
  }
  SettleOnKeyRecord();
}

bool TQLVTableAODataset::HasKeyRecord(int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount) {
  EndAppend(true);
  auto& cursor = RequireLocalCursor();
  return cursor.TableData()->HasKeyRecord(&cursor, indexID, keyBuffer, keyFieldCount);
}

// Walks ids the caller already has, in the order given, with the same steps as a search by key.
// The list is copied, so the caller may change its own afterwards.
void TQLVTableAODataset::FollowKeyRecords(const std::vector<TQLVRecordID>& recordIDs, TQLVExpression* filter) {
  EndAppend(true);
  auto& cursor = RequireLocalCursor();
  FByKey = true;
  FKeyAt = 0;
  LKeyFilter = filter;
  FKeyRecords = recordIDs;
  TakeKeyRecord(cursor);
  SettleOnKeyRecord();
}

namespace {

// The most bytes of records a search by key keeps in memory.
constexpr size_t kMostKeptRecordBytes = size_t{16} << 20;

// Packs an id into one number with the page above the 16 bits of the item: page 3, item 5 gives 3
// * 65536 + 5 = 196613. The cast to uint32_t keeps a negative page from spreading its sign into
// the upper bits.
uint64_t RecordIDKey(const TQLVRecordID& id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.PageItemNo;
}

// The slot an id's look starts at in a table of `slots` (a power of two).
size_t KeptSlotOf(uint64_t id, size_t slots) {
  // The product is shifted so that its upper half picks the slot, and the mask cuts it to the
  // table. With 64 slots, id 1 gives 0x9E3779B9 & 63 = 57.
  return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
}

}  // namespace

// Either value forgets what was kept, so true also starts afresh. Turning it off in addition drops
// the slot table and asks for the record memory back.
void TQLVTableAODataset::KeepKeyRecords(bool keep) {
  FKeepKeyRecords = keep;
  std::fill(FKeptSlots.begin(), FKeptSlots.end(), TKeptSlot{kNoKeptID, 0});
  FKeptCount = 0;
  FKeptBytes.clear();
  if (!keep) {
    FKeptBytes.shrink_to_fit();
    FKeptSlots = {};
  }
}

const uint8_t* TQLVTableAODataset::KeptRecord(uint64_t id) const {
  if (FKeptSlots.empty()) return nullptr;
  const size_t mask = FKeptSlots.size() - 1;
  // The look starts at the id's slot and goes on, wrapping at the end, until the id or a free slot
  // turns up. It ends because KeepRecord leaves at least half of the slots free. The pointer
  // returned is good until another record is kept, as FKeptBytes may move when it grows.
  for (size_t slot = KeptSlotOf(id, FKeptSlots.size()); FKeptSlots[slot].ID != kNoKeptID; slot = (slot + 1) & mask)
    if (FKeptSlots[slot].ID == id) return FKeptBytes.data() + FKeptSlots[slot].At;
  return nullptr;
}

// Adds a record that is not kept yet. It does not look for the id itself, and ReadKeyRecord calls
// it just after KeptRecord has found nothing.
void TQLVTableAODataset::KeepRecord(uint64_t id, const uint8_t* bytes, size_t size) {
  // The table doubles before it would be more than half full: 64 slots take 32 records, and the
  // 33rd makes it 128. The old entries are placed anew, since their slots depend on the table's
  // size.
  if ((FKeptCount + 1) * 2 > FKeptSlots.size()) {
    std::vector<TKeptSlot> old = std::exchange(FKeptSlots, {});
    FKeptSlots.assign(std::max<size_t>(old.size() * 2, 64), TKeptSlot{kNoKeptID, 0});
    const size_t mask = FKeptSlots.size() - 1;
    for (const TKeptSlot& kept : old) {
      if (kept.ID == kNoKeptID) continue;
      size_t slot = KeptSlotOf(kept.ID, FKeptSlots.size());
      while (FKeptSlots[slot].ID != kNoKeptID) slot = (slot + 1) & mask;
      FKeptSlots[slot] = kept;
    }
  }
  const size_t mask = FKeptSlots.size() - 1;
  size_t slot = KeptSlotOf(id, FKeptSlots.size());
  while (FKeptSlots[slot].ID != kNoKeptID) slot = (slot + 1) & mask;
  // The offset is the length before the bytes are added, so it points at the start of this record.
  // An offset stays right when the vector moves, where a pointer would not.
  FKeptSlots[slot] = {id, FKeptBytes.size()};
  ++FKeptCount;
  FKeptBytes.insert(FKeptBytes.end(), bytes, bytes + size);
}

bool TQLVTableAODataset::ReadKeyRecord(TQLVLocalCursor& cursor, const TQLVRecordID& recordID, uint8_t* buffer) {
  const size_t size = static_cast<size_t>(cursor.RecordBufferSize());
  if (!FKeepKeyRecords) return cursor.TableData()->ReadRecordAt(&cursor, recordID, buffer);
  const uint64_t id = RecordIDKey(recordID);
  // A record once kept is served from memory until KeepKeyRecords is called again, so later
  // changes to it in the table do not show here.
  if (const uint8_t* kept = KeptRecord(id)) {
    std::memcpy(buffer, kept, size);
    return true;
  }
  if (!cursor.TableData()->ReadRecordAt(&cursor, recordID, buffer)) return false;
  // Past the limit records are still read, just not kept. With records of 1000 bytes, 16777 fit
  // into the 16777216 bytes and the next one does not.
  if (FKeptBytes.size() + size <= kMostKeptRecordBytes) KeepRecord(id, buffer, size);
  return true;
}

// Goes forward from FKeyAt to the first record that can still be read and passes the filter, and
// puts the cursor on it. If none is left FKeyAt runs to the end of the list and the cursor stays
// where it was.
void TQLVTableAODataset::SettleOnKeyRecord() {
  auto& cursor = RequireLocalCursor();
  uint8_t* const record = FKeyRecord.Data();
  for (; !KeyRecordsEnd(); ++FKeyAt) {
    // Gone since the search (a record this session deleted meanwhile).
    if (!std::exchange(FKeyRecordRead, false) && !ReadKeyRecord(cursor, FKeyRecords[FKeyAt], record)) continue;
    if (LKeyFilter != nullptr) {
      // The filter takes its fields from the buffer it is given, so it must be pointed at this
      // record before it is evaluated.
      LKeyFilter->AssignCursorBuffer(record);
      if (!LKeyFilter->GetResult()) continue;
    }
    cursor.SetCurrentRecordID(FKeyRecords[FKeyAt]);
    cursor.SetFirstPosition(false);
    cursor.SetLastPosition(false);
    FMovedByKey = true;
    return;
  }
}

// Forgets the search and any scan in runs. The result tells whether either of them had been at
// work on the cursor, so that the caller knows the component's position no longer matches it.
bool TQLVTableAODataset::EndFindByKey() {
  const bool ranInRuns = EndRuns();
  FByKey = false;
  FKeyRecordRead = false;
  FKeyRecords.clear();
  FKeyAt = 0;
  LKeyFilter = nullptr;
  return std::exchange(FMovedByKey, false) || ranInRuns;
}

namespace {

// A run is at most this many records and about this many bytes.
constexpr int32_t kMostRunRecords = 256;
constexpr size_t kRunBytes = size_t{64} << 10;

}  // namespace

// Starts a scan that fills whole blocks of records and stands on the first one. False means that
// the caller has to go through First and Next of the component; any append or search by key has
// been ended by then as well.
bool TQLVTableAODataset::ScanInRuns() {
  EndAppend(true);
  EndFindByKey();
  auto* cursor = dynamic_cast<TQLVLocalCursor*>(FTable->Handle());
  if (cursor == nullptr || cursor->TableData() == nullptr || !FTable->Active() || FTable->State() != dsBrowse ||
      cursor->FieldDefs() == nullptr || cursor->RecordBufferSize() <= 0)
    return false;
  // Someone is told of each move of the component, or a record filter of
  // the component's decides.
  if (FTable->BeforeScroll || FTable->AfterScroll || cursor->FilterRecord()) return false;
  const size_t stride = static_cast<size_t>(cursor->RecordBufferSize());
  if (stride != FRunStride) {
    // The blocks were sized for the old record length, so they are dropped and ReadRun allocates
    // new ones.
    ReleaseRuns();
    FRunStride = stride;
  }
  FInRuns = true;
  FLastRun = false;
  FRunLength = 0;
  FRunAt = 0;
  cursor->InternalFirst();
  ReadRun();
  return true;
}

void TQLVTableAODataset::ReadRun() {
  auto& cursor = static_cast<TQLVLocalCursor&>(*FTable->Handle());
  // The byte limit is divided by the record size and held between 1 and 256. Records of 100 bytes
  // would give 655 and get 256, those of 1000 bytes get 65, and one larger than 65536 bytes still
  // gets a run of 1.
  const int32_t most = static_cast<int32_t>(
      std::clamp<size_t>(kRunBytes / FRunStride, 1, static_cast<size_t>(kMostRunRecords)));
  // Reading into the other block leaves the rows of the run just finished in place until the run
  // after this one, so a pointer to its last row stays good over one more read.
  FRunSlot ^= 1;
  TQLVMemoryBlock& rows = FRuns[FRunSlot];
  // A block counts as in clear just while every run read into it was. One run read when
  // RecordsInClear is false turns the flag off, and it stays off until the block is released.
  FRunsInClear[FRunSlot] = (rows.Empty() || FRunsInClear[FRunSlot]) && RecordsInClear();
  if (rows.Empty()) rows = TQLVMemoryBlock::Allocate(static_cast<int64_t>(FRunStride) * most);
  FRunIDs.resize(static_cast<size_t>(most));
  // The next run goes on from the last record of the one before.
  if (FRunLength > 0) {
    cursor.SetCurrentRecordID(FRunIDs[static_cast<size_t>(FRunLength) - 1]);
    cursor.SetFirstPosition(false);
    cursor.SetLastPosition(false);
  }
  // The counters are reset before the read, so a run that fails leaves an empty one, which reads
  // as the end.
  FRunAt = 0;
  FRunLength = 0;
  TQLVGetRecordResult end = grrOK;
  int32_t read = 0;
  cursor.SetErrorCode(0);
  // Takes away an error left over from earlier work, so that one found after the read belongs to
  // this run.
  cursor.TakeConditionError();
  try {
    read = cursor.TableData()->ReadRecordRun(&cursor, most, rows.Data(), FRunStride, FRunIDs.data(), end);
  } catch (...) {
    end = grrError;
  }
  if (end == grrError) {
    // As the component reports a record it cannot read.
    FLastRun = true;
    // An error raised while a condition was evaluated says more than the general message, so it is
    // passed on first.
    if (std::exception_ptr conditionError = cursor.TakeConditionError()) std::rethrow_exception(conditionError);
    RaiseQLV(10026, msg::SCannotRetrieveRecord);
  }
  // The last run may still hold records: if 20 are read and the end is met, they are served first,
  // and Next then stops without another read.
  FLastRun = end != grrOK;
  FRunLength = read;
  if (read > 0) SettleOnRunRecord();
}

// The buffer and id are set first, so that the last call finds the cursor on this record.
void TQLVTableAODataset::SettleOnRunRecord() {
  TQLVCursor& cursor = *FTable->Handle();
  cursor.SetCurrentRecordBuffer(FRuns[FRunSlot].Data() + static_cast<size_t>(FRunAt) * FRunStride);
  cursor.SetCurrentRecordID(FRunIDs[static_cast<size_t>(FRunAt)]);
  cursor.GetCalcFieldsAndBookMarkData(false);
}

// Gives true when a scan in runs was under way. A cursor pointing into either block is set to no
// record, because the blocks may be released or overwritten next.
bool TQLVTableAODataset::EndRuns() {
  if (!std::exchange(FInRuns, false)) return false;
  FRunLength = 0;
  FRunAt = 0;
  TQLVCursor* cursor = FTable->Handle();
  if (cursor == nullptr) return true;
  const uint8_t* current = cursor->CurrentRecordBuffer();
  for (const TQLVMemoryBlock& rows : FRuns)
    if (!rows.Empty() && current >= rows.Data() && current < rows.Data() + rows.Size())
      cursor->SetCurrentRecordBuffer(nullptr);
  return true;
}

void TQLVTableAODataset::DropVisibleRecords() {
  EndAppend(true);
  if (TQLVCursor* cursor = FTable->Handle()) cursor->DisableRecordBitmap();
}

// The append is left without moving the component, so the caller gets the cursor where it stands.
// FComponentBehind stays set, and a later EndAppend(true) puts the component on the first row.
TQLVCursor* TQLVTableAODataset::Cursor() {
  LeaveAppend();
  return FTable->Handle();
}

// Gives the record the current mode stands on, or null at its end. The memory belongs to the
// dataset or its cursor and may be overwritten by later moves, so a caller who needs the record
// longer must copy it.
uint8_t* TQLVTableAODataset::CurrentRecordBuffer() {
  if (FInRuns) return RunsEnd() ? nullptr : FRuns[FRunSlot].Data() + static_cast<size_t>(FRunAt) * FRunStride;
  EndAppend(true);
  if (FByKey) return KeyRecordsEnd() ? nullptr : FKeyRecord.Data();
  return FTable->Handle() != nullptr && !FTable->Eof() ? FTable->GetActiveRecordBuffer() : nullptr;
}
bool TQLVTableAODataset::HasCursor() { return FTable->Handle() != nullptr; }

bool TQLVTableAODataset::IsTemporaryTable() {
  TQLVCursor* cursor = FTable->Handle();
  return cursor != nullptr && cursor->IsTemporaryTable();
}

void TQLVTableAODataset::LockTable(bool writeMode) {
  EndAppend(true);
  FTable->LockTable(writeMode);
}

void TQLVTableAODataset::UnlockTable(bool writeMode) {
  EndAppend(true);
  FTable->UnlockTable(writeMode);
}

// Gives up the cursor without closing it. The operators' filter may go away with the statement, so
// the cursor gets a deep copy. The buffers are released, and the cursor taken off the run blocks,
// while the handle can still be reached.
void TQLVTableAODataset::ResetHandle() {
  EndAppend(true);
  // The cursor outlives the operators: it keeps a filter of its own, which
  // a query reading the cursor as a view filters further.
  TQLVCursor* cursor = FTable->Handle();
  if (cursor != nullptr && LFilter != nullptr && cursor->SQLFilterExpression() == LFilter) {
    auto copy = std::make_unique<TQLVExpression>();
    copy->Assign(*LFilter, true);
    if (auto* local = dynamic_cast<TQLVLocalCursor*>(cursor)) {
      local->SetSQLFilter(nullptr);
      local->AddViewFilter(std::move(copy));
    } else {
      // A cursor of another kind has no view filter to take the copy, so it becomes the SQL
      // filter; release() hands over ownership along with the pointer.
      cursor->SetSQLFilter(copy.release());
    }
  }
  LFilter = nullptr;
  EndFindByKey();
  KeepKeyRecords(false);
  FKeyRecord.Release();
  ReleaseRuns();
  FTable->ResetHandle();
}

std::unique_ptr<TQLVAODataset> CreateTableAODataset() { return std::make_unique<TQLVTableAODataset>(); }

}  // namespace qlv
