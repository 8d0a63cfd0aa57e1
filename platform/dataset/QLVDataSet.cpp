/*
 * Drives a dataset through its states and keeps a sliding window of record buffers over a cursor
 * that descendants supply through hooks such as GetRecord. FBuffers holds FBufferCount window
 * slots and one spare behind them, into which a record is read before it is rotated in. The first
 * FRecordCount slots are filled, FActiveRecord is the current one, and FCurrentRecord tells which
 * slot the cursor stands on. Moves such as First and MoveBy settle a pending edit through
 * CheckBrowseMode, shift the window, then announce it through DataEvent. Where Notify returns
 * false, the method must return without touching the dataset again.
 */
#include "platform/dataset/QLVDataSet.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>
#include <utility>

#include "platform/dataset/QLVDataSource.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {
// Shared by all datasets: a field moved to another dataset never finds its
// old place under the new one's stamp.
std::atomic<uint64_t> gFieldPlaceStamps{0};
}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), FFieldDefs([this] { InternalInitFieldDefs(); }) {
  FieldPlacesChanged();
}

// fetch_add returns the old count, so the first stamp is 1 and 0 stays unused. Only uniqueness
// matters, so relaxed ordering is enough.
void TDataSet::FieldPlacesChanged() { FPlaceStamp = gFieldPlaceStamps.fetch_add(1, std::memory_order_relaxed) + 1; }

TDataSet::~TDataSet() {
  Destroying_();
  // The descendant's part is gone already; only the framework's own state
  // can be let go here, and no hook is called.
  FState = dsInactive;
  // The list is emptied before the calls, so a source that unregisters itself cannot disturb the
  // loop.
  std::vector<TDataSource*> sources;
  sources.swap(FDataSources);
  for (TDataSource* source : sources) source->DataSetGone();
  // Fields are only unlinked here. Those this dataset owns are deleted later by the base
  // destructor, when they must no longer point at it.
  for (TField* field : FFields) field->LDataSet = nullptr;
  FFields.clear();
}

// ---------------------------------------------------------------- state

void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  // Every change of state starts with a clean modified flag, so entering an edit never inherits an
  // older change.
  FModified = false;
  DataEvent(deUpdateState);
}

// Switches state and record buffer for one scope, with no event sent. StateBuffer then yields
// `buffer`, so field reads inside the scope see that record and not the active one.
TDataSet::TTempState::TTempState(TDataSet& dataSet, TDataSetState state, TRecordBuffer buffer)
    : LDataSet(dataSet), FOldState(dataSet.FState), FOldBuffer(dataSet.FTempBuffer) {
  LDataSet.FState = state;
  LDataSet.FTempBuffer = buffer;
}

// Runs on exceptions too, and since the old values are kept per object, nested scopes unwind
// correctly.
TDataSet::TTempState::~TTempState() {
  LDataSet.FState = FOldState;
  LDataSet.FTempBuffer = FOldBuffer;
}

// A null result means there is no record to read in this state; while browsing, an empty dataset
// has slots but no record.
TRecordBuffer TDataSet::StateBuffer() const {
  switch (FState) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCalcFields:
    case dsFilter:
    case dsInternalCalc: return FTempBuffer;
    default: return nullptr;
  }
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(TDatabaseErrorText::DataSetClosed, this);
}

// While loading or designing an open dataset is closed quietly; at run time it is an error.
void TDataSet::CheckInactive() {
  if (!Active()) return;
  if (Loading() || Designing()) {
    Close();
    return;
  }
  DatabaseError(TDatabaseErrorText::DataSetOpen, this);
}

// During loading the wish is only remembered, because other properties may not be set yet; Loaded
// acts on it.
void TDataSet::SetActive(bool value) {
  if (Loading()) {
    FStreamedActive = value;
    return;
  }
  if (value == Active()) return;
  if (value)
    DoOpen();
  else
    DoClose();
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    // Cleared before opening, so a later Loaded call doesn't open the dataset again.
    FStreamedActive = false;
    SetActive(true);
  }
}

void TDataSet::OpenCursor(bool /*infoQuery*/) { InternalOpen(); }

void TDataSet::CloseCursor() { InternalClose(); }

void TDataSet::DoOpen() {
  if (!Notify(BeforeOpen) || Active()) return;  // freed or opened by the handler
  try {
    OpenCursor(false);
    FieldPlacesChanged();
    FRecordSize = GetRecordSize();
    // Set directly and not through SetState, so that deUpdateState goes out only after the window
    // is filled.
    FState = dsBrowse;
    FModified = false;
    AllocateBuffers(FBufferCount);
    GetNextRecords();
    // Filling the window clears both flags, so they are set afterwards. An empty dataset is at
    // both ends at once.
    FBOF = true;
    FEOF = FRecordCount == 0;
  } catch (...) {
    // Undoes a partial open in order: state, buffers, cursor, fields. The inner try keeps a second
    // failure from replacing the first, which the final `throw` passes on.
    FState = dsInactive;
    FreeBuffers();
    try {
      CloseCursor();
    } catch (...) {
      // The open's own error is the one to report.
    }
    DestroyFields();
    throw;
  }
  DataEvent(deUpdateState);
  Notify(AfterOpen);
}

void TDataSet::DoClose() {
  if (!Notify(BeforeClose) || !Active()) return;  // freed or closed by the handler
  // The state changes before the cursor is closed, so code reached from there already finds the
  // dataset inactive.
  FState = dsInactive;
  FieldPlacesChanged();
  FModified = false;
  try {
    CloseCursor();
  } catch (...) {
    // Buffers and fields are released even when closing the cursor fails; the error then goes on
    // to the caller and AfterClose is not called.
    FreeBuffers();
    DestroyFields();
    DataEvent(deUpdateState);
    throw;
  }
  FreeBuffers();
  DestroyFields();
  FBOF = FEOF = true;
  FFound = false;
  DataEvent(deUpdateState);
  Notify(AfterClose);
}

// ---------------------------------------------------------------- fields

void TDataSet::AddField(TField* field) {
  if (std::find(FFields.begin(), FFields.end(), field) == FFields.end()) FFields.push_back(field);
}

void TDataSet::RemoveField(TField* field) {
  FFields.erase(std::remove(FFields.begin(), FFields.end(), field), FFields.end());
}

TField* TDataSet::FindField(const std::string& name) const {
  for (TField* field : FFields)
    if (SameDefName(field->FieldName(), name)) return field;
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseError(TDatabaseErrorText::FieldNotFound, this, name);
  return *field;
}

// Raises on the first unknown name, so the pointers returned are never null.
std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> out;
  for (const std::string& name : SplitFieldNames(names)) out.push_back(&FieldByName(name));
  return out;
}

void TDataSet::CreateFields() {
  // Fields that exist before the open were made by someone else and are kept; only when there are
  // none does the dataset make its own and take them down at close.
  FDefaultFields = FFields.empty();
  if (FDefaultFields && TakeSpareFields()) return;
  // Spares that did not fit the definitions are deleted before new fields are made.
  DropSpareFields();
  if (!FDefaultFields) return;
  FFields.reserve(static_cast<size_t>(std::max(FFieldDefs.Count(), 0)));
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs.Items(i);
    TField* field = qlv::CreateField(this, def.DataType, def.Size);
    field->SetFieldName(def.Name);
    field->SetRequired(def.Required);
    field->SetDataSet(this);
  }
}

// Takes down only the fields CreateFields made. Clearing the flag first makes a second call do
// nothing, as can happen on the error paths of open and close.
void TDataSet::DestroyFields() {
  if (!FDefaultFields) return;
  FDefaultFields = false;
  std::vector<TField*> fields;
  // Emptied before any field is deleted, so a field that removes itself from the dataset doesn't
  // change the list being walked.
  fields.swap(FFields);
  // Only plain fields nothing has named wait: a BLOB field's state and a
  // name another component may know by are not made afresh.
  const bool spare = FSpareFields.empty() && KeepsDefaultFields() &&
                     std::all_of(fields.begin(), fields.end(), [](const TField* field) {
                       return typeid(*field) == typeid(TField) && field->Name().empty() && field->ComponentCount() == 0;
                     });
  for (TField* field : fields) {
    // Unlinked before deletion or storage, so the field no longer refers to this dataset.
    field->LDataSet = nullptr;
    if (!spare) delete field;
  }
  if (spare) FSpareFields.swap(fields);
  // The list's room serves the next open's fields.
  fields.clear();
  if (FFields.empty()) FFields.swap(fields);
}

// Reuses the previous open's fields only if all match by position in name, type and size.
// Everything is checked before anything is changed, so a false result leaves the spares whole: two
// spares against three definitions are refused at once.
bool TDataSet::TakeSpareFields() {
  if (FSpareFields.empty() || FSpareFields.size() != static_cast<size_t>(std::max(FFieldDefs.Count(), 0))) return false;
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs.Items(i);
    const TField& field = *FSpareFields[static_cast<size_t>(i)];
    if (field.FFieldName != def.Name || field.FDataType != def.DataType || field.FSize != def.Size) return false;
  }
  std::vector<TField*> fields;
  fields.swap(FSpareFields);
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    TField& field = *fields[static_cast<size_t>(i)];
    field.LDataSet = this;
    FFields.push_back(&field);
    // From here on, whatever could have been changed during the previous open goes back to its
    // starting value, so a reused field behaves like a new one.
    field.FDisplayLabel.clear();
    field.FFieldNo = 0;
    field.FFieldKind = fkData;
    field.FRequired = FFieldDefs.Items(i).Required;
    field.FReadOnly = false;
    field.FOffset = 0;
    field.FValidating = nullptr;
    field.FIsValidating = false;
    field.OnValidate = nullptr;
    field.OnChange = nullptr;
  }
  // The list's room serves the next close's fields.
  fields.clear();
  FSpareFields.swap(fields);
  return true;
}

void TDataSet::DropSpareFields() {
  std::vector<TField*> fields;
  fields.swap(FSpareFields);
  for (TField* field : fields) delete field;
}

// Numbers the fields when binding and resets the numbers to 0 when unbinding. Data fields take the
// number of their definition; calculated ones count down from -1, so the two ranges are kept
// apart.
void TDataSet::BindFields(bool binding) {
  FieldPlacesChanged();
  FCalcFieldsSize = 0;
  int32_t calcNo = 0;
  for (TField* field : FFields) {
    if (!binding) {
      field->FFieldNo = 0;
      continue;
    }
    if (field->Calculated() || field->FieldKind() == fkInternalCalc) {
      // Each calculated value: a flag byte, then its data.
      field->FFieldNo = --calcNo;
      // Offsets run on without padding. Calculated fields of 4 and 8 bytes get offsets 0 and 5,
      // and FCalcFieldsSize ends at 14.
      field->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += 1 + field->DataSize();
      continue;
    }
    const TFieldDef* def = FFieldDefs.Find(field->FieldName());
    // A data field without a definition stops the binding here.
    if (def == nullptr) DatabaseError(TDatabaseErrorText::FieldNotFound, this, field->FieldName());
    field->FFieldNo = def->FieldNo;
  }
}

// The base class holds no data: reads report null, writes are ignored, and descendants override
// these.
bool TDataSet::GetFieldData(const TField& /*field*/, std::span<uint8_t> /*buffer*/) { return false; }

void TDataSet::SetFieldData(TField& /*field*/, const uint8_t* /*buffer*/) {}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode /*mode*/) {
  DatabaseError(TDatabaseErrorText::NotBlobField, this, field.FieldName());
}

bool TDataSet::GetCurrentRecord(TRecordBuffer /*buffer*/) { return false; }

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // The handler's field access goes to `buffer`, which need not be the active record.
  TTempState scope(*this, dsCalcFields, buffer);
  // A field the handler skips is null, not left from another record.
  ClearCalcFields(buffer);
  Notify(OnCalcFields);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize > 0 || OnCalcFields) CalculateFields(buffer);
}

// The order matters for a reused buffer: the descendant sets its part, then calculated values are
// cleared, then the record is marked as inserted.
void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Notify(OnNewRecord); }

// ---------------------------------------------------------------- buffers

void TDataSet::SetBufferCount(int32_t value) {
  // The window needs at least one slot besides the spare.
  if (value < 1) DatabaseError(TDatabaseErrorText::BufferCountInvalid, this);
  FOwnBufferCount = value;
  UpdateBufferCount();
}

// Takes the largest count asked for by the dataset or a link: an own count of 1 with links wanting
// 10 and 5 gives 10.
void TDataSet::UpdateBufferCount() {
  int32_t wanted = FOwnBufferCount;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->DataLinks()) wanted = std::max(wanted, link->BufferCount());
  if (wanted == FBufferCount) return;
  if (!Active()) {
    FBufferCount = wanted;
    return;
  }
  // Resized in place, in any state: the active record (perhaps one being
  // edited or inserted) keeps its buffer.
  const bool grown = wanted > FBufferCount;
  while (FBufferCount < wanted) {
    // New slots go in before the spare, which must stay at index FBufferCount.
    FBuffers.insert(FBuffers.begin() + FBufferCount, AllocRecordBuffer());
    ++FBufferCount;
  }
  while (FBufferCount > wanted) {
    int32_t drop = FBufferCount - 1;  // an unused slot while the window is not full
    if (FRecordCount == FBufferCount) {
      // A full window loses its last record unless that is the active one; then it loses the first
      // and the active index moves down. Shrinking 5 full slots to 3 with slot 4 active drops slot
      // 0 twice and leaves slot 2 active.
      if (FActiveRecord < FRecordCount - 1) {
        drop = FRecordCount - 1;
      } else {
        drop = 0;
        --FActiveRecord;
      }
      --FRecordCount;
    }
    FreeRecordBuffer(FBuffers[static_cast<size_t>(drop)]);
    FBuffers.erase(FBuffers.begin() + drop);
    --FBufferCount;
  }
  CursorPosChanged();
  // Refilled only while browsing, since fetching moves the cursor away from a record being edited.
  if (grown && FState == dsBrowse && FRecordCount > 0) {
    GetNextRecords();
    GetPriorRecords();
  }
  DataEvent(deDataSetChange);
}

void TDataSet::AllocateBuffers(int32_t count) {
  FBuffers.reserve(static_cast<size_t>(count) + 1);
  // The `<=` allocates count + 1 buffers, the last being the spare.
  for (int32_t i = 0; i <= count; ++i) FBuffers.push_back(AllocRecordBuffer());
  ClearBuffers();
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& buffer : FBuffers) FreeRecordBuffer(buffer);
  FBuffers.clear();
  ClearBuffers();
}

// Empties the window without freeing buffers. FCurrentRecord = -1 matches no slot, so the next
// UpdateCursorPos on a filled window repositions the cursor.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = FEOF = true;
}

// Starts a window with one record in slot 0, where the cursor also stands.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = FEOF = false;
}

// Call this before a hook that works on the cursor's record: after scrolling within the window the
// cursor may still stand elsewhere.
void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0 && FCurrentRecord != FActiveRecord) {
    InternalSetToRecord(ActiveBuffer());
    FCurrentRecord = FActiveRecord;
  }
}

// Appends the next record to the window, dropping the first when it is full.
bool TDataSet::GetNextRecord() {
  // gmNext is relative to the cursor, so the cursor must first stand on the last record held.
  if (FRecordCount > 0 && FCurrentRecord != FRecordCount - 1) InternalSetToRecord(FBuffers[FRecordCount - 1]);
  // A window with room reads into its next free slot, a full one into the spare, so a failed read
  // damages no record.
  const int32_t target = FRecordCount < FBufferCount ? FRecordCount : FBufferCount;
  if (GetRecord(FBuffers[target], gmNext, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
    return true;
  }
  if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    if (FBufferCount == 1) {
      std::swap(FBuffers[0], FBuffers[1]);
    } else {
      // Slots A B C with spare D become B C D with A as the new spare.
      std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.begin() + FBufferCount + 1);
    }
    // The active index follows its record down by one; if that record was the one dropped, the
    // index stays at 0.
    FActiveRecord = std::max(FActiveRecord - 1, 0);
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

// Puts the prior record in front of the window, dropping the last when full.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0 && FCurrentRecord != 0) InternalSetToRecord(FBuffers[0]);
  const int32_t target = FRecordCount < FBufferCount ? FRecordCount : FBufferCount;
  if (GetRecord(FBuffers[target], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
    return true;
  }
  // The record just read moves to slot 0 and the others shift up: A B C with spare D becomes D A B
  // with C as the spare. In a partly filled window only the slots up to `target` turn.
  std::rotate(FBuffers.begin(), FBuffers.begin() + target, FBuffers.begin() + target + 1);
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // The active index follows its record up, but stays on the last slot when that record fell out
  // of a full window.
  FActiveRecord = std::min(FActiveRecord + 1, FRecordCount - 1);
  FCurrentRecord = 0;
  return true;
}

// Ends when the window is full or a read fails, whichever comes first.
void TDataSet::GetNextRecords() {
  while (FRecordCount < FBufferCount && GetNextRecord()) {}
}

void TDataSet::GetPriorRecords() {
  while (FRecordCount < FBufferCount && GetPriorRecord()) {}
}

// The base answer makes each fetch fail, so a dataset without its own GetRecord shows an empty
// window.
TGetResult TDataSet::GetRecord(TRecordBuffer /*buffer*/, TGetMode /*mode*/, bool /*doCheck*/) { return grError; }

// ---------------------------------------------------------------- moves

void TDataSet::First() {
  CheckBrowseMode();
  if (!Notify(BeforeScroll)) return;
  ClearBuffers();
  // The window is filled with gmNext reads, so this hook has to leave the cursor ahead of the
  // first record.
  InternalFirst();
  GetNextRecords();
  // Set after the fill, because ActivateBuffers clears both flags on the first record read.
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange);
  Notify(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  if (!Notify(BeforeScroll)) return;
  ClearBuffers();
  InternalLast();
  GetPriorRecords();
  // The window was filled backwards, so the last record sits in the highest filled slot.
  FActiveRecord = std::max(FRecordCount - 1, 0);
  FBOF = FRecordCount == 0;
  FEOF = true;
  DataEvent(deDataSetChange);
  Notify(AfterScroll);
}

// Returns the signed number of records really moved. On record 8 of 10, MoveBy(5) steps twice,
// sets FEOF and returns 2.
int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  if ((distance > 0 && FEOF) || (distance < 0 && FBOF) || distance == 0) return 0;
  if (!Notify(BeforeScroll)) return 0;
  // A flag is set again only when a fetch fails, so landing exactly on the last record leaves FEOF
  // false.
  FBOF = FEOF = false;
  const int32_t oldActive = FActiveRecord;
  bool windowMoved = false;
  while (distance > 0) {
    if (FActiveRecord < FRecordCount - 1) {
      ++FActiveRecord;
    } else if (GetNextRecord()) {
      windowMoved = true;
      // GetNextRecord may have lowered the index while rotating a full window; the move goes to
      // the record just appended.
      FActiveRecord = FRecordCount - 1;
    } else {
      FEOF = true;
      break;
    }
    --distance;
    ++moved;
  }
  while (distance < 0) {
    if (FActiveRecord > 0) {
      --FActiveRecord;
    } else if (GetPriorRecord()) {
      windowMoved = true;
      FActiveRecord = 0;
    } else {
      FBOF = true;
      break;
    }
    ++distance;
    --moved;
  }
  // If the window shifted, the event carries the whole distance moved; a change of active slot
  // alone is sent with 0, and no movement sends nothing.
  if (windowMoved)
    DataEvent(deDataSetScroll, moved);
  else if (FActiveRecord != oldActive)
    DataEvent(deDataSetScroll, 0);
  Notify(AfterScroll);
  return moved;
}

// Rebuilds the window around the cursor's record. With rmExact that record must still exist;
// otherwise the next and then the prior one may take its place, and if none can be read the window
// ends up empty.
void TDataSet::Resync(uint8_t modes) {
  const int32_t oldActive = FActiveRecord;
  if ((modes & rmExact) != 0) {
    CursorPosChanged();
    TRecordBuffer spare = FBuffers[FBufferCount];
    // Read into the spare, so the old window is intact if this raises.
    if (GetRecord(spare, gmCurrent, false) != grOK) DatabaseError(TDatabaseErrorText::RecordNotFound, this);
    std::swap(FBuffers[0], FBuffers[FBufferCount]);
  } else {
    // A re-read of the current record; when it has gone, its neighbour.
    TRecordBuffer active = FBuffers[std::min(oldActive, FBufferCount - 1)];
    if (GetRecord(active, gmCurrent, false) != grOK && GetRecord(active, gmNext, false) != grOK &&
        GetRecord(active, gmPrior, false) != grOK) {
      ClearBuffers();
      DataEvent(deDataSetChange);
      return;
    }
    std::swap(FBuffers[0], FBuffers[std::min(oldActive, FBufferCount - 1)]);
  }
  ActivateBuffers();
  // The number of records wanted ahead of the active one: the middle with rmCenter, so 2 for 5
  // slots, or else the old position, so the row stays where it was if enough records precede it.
  const int32_t before = (modes & rmCenter) != 0 ? (FBufferCount - 1) / 2 : std::min(oldActive, FBufferCount - 1);
  for (int32_t i = 0; i < before && GetPriorRecord(); ++i) {}
  GetNextRecords();
  // When the records after the active one run out, the free slots are filled from before it.
  GetPriorRecords();
  DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  if (!Notify(BeforeRefresh)) return;
  // The cursor has to stand on the active record, since Resync re-reads from the cursor.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Notify(AfterRefresh);
}

// -1 means that the base class doesn't know the count; RecNo answers the same way.
int32_t TDataSet::RecordCount() { return -1; }

int32_t TDataSet::RecNo() { return -1; }

void TDataSet::SetRecNo(int32_t /*value*/) {}

// ---------------------------------------------------------------- bookmarks

TBookmark TDataSet::GetBookmark() {
  // A record still being inserted is not flagged bfCurrent and yields an empty bookmark, as does a
  // closed or empty dataset.
  if (!Active() || IsEmpty() || FBookmarkSize <= 0 || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return {};
  TBookmark bookmark(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(ActiveBuffer(), bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  // A bookmark of another size is never handed to the cursor.
  if (bookmark.empty() || bookmark.size() != static_cast<size_t>(FBookmarkSize))
    DatabaseError(TDatabaseErrorText::BookmarkInvalid, this);
  if (!Notify(BeforeScroll)) return;
  InternalGotoBookmark(bookmark);
  // An exact resync raises when the bookmarked record can't be read, so the caller never lands on
  // a neighbour.
  Resync(rmExact | rmCenter);
  Notify(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark& /*bookmark*/) { return false; }

int32_t TDataSet::CompareBookmarks(const TBookmark& /*a*/, const TBookmark& /*b*/) { return 0; }

// ---------------------------------------------------------------- editing

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& handler) {
  // Repeats the operation until it succeeds or the handler gives up. Without a handler the action
  // stays daFail and the original error goes on; daAbort replaces it with EAbort, and any other
  // action tries again.
  for (;;) {
    try {
      (this->*operation)();
      return;
    } catch (const EDatabaseError& error) {
      TDataAction action = daFail;
      if (handler) handler(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // There is nothing to edit in an empty dataset, so a new record is started.
  if (IsEmpty()) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError(TDatabaseErrorText::DataSetReadOnly, this);
  if (!Notify(BeforeEdit)) return;
  UpdateCursorPos();
  // The state changes only after this succeeds; a failure leaves the dataset browsing.
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Notify(AfterEdit);
}

void TDataSet::Insert() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError(TDatabaseErrorText::DataSetReadOnly, this);
  if (!Notify(BeforeInsert)) return;
  if (!Notify(BeforeScroll)) return;
  UpdateCursorPos();
  // The new record takes the active slot; the records from there move down.
  if (FRecordCount == 0) {
    FRecordCount = 1;
    FActiveRecord = 0;
  } else {
    // The spare becomes the new record: with slots A B C, spare S and slot 1 active, the order
    // becomes A S B and C is the new spare.
    std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FBufferCount, FBuffers.begin() + FBufferCount + 1);
    if (FRecordCount < FBufferCount) ++FRecordCount;
  }
  FBOF = FEOF = false;
  InitRecord(ActiveBuffer());
  CursorPosChanged();
  try {
    InternalInsert();
    SetState(dsInsert);
    DoOnNewRecord();
  } catch (...) {
    // A failure in the hook or in OnNewRecord takes the new record out again, so no half-made
    // insert stays in the window.
    FState = dsBrowse;
    RemoveActiveBuffer();
    throw;
  }
  // Values set by OnNewRecord don't count as changes, so CheckBrowseMode cancels an untouched new
  // record and doesn't post it.
  FModified = false;
  DataEvent(deDataSetChange);
  if (!Notify(AfterInsert)) return;
  Notify(AfterScroll);
}

void TDataSet::Append() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError(TDatabaseErrorText::DataSetReadOnly, this);
  if (!Notify(BeforeInsert)) return;
  if (!Notify(BeforeScroll)) return;
  ClearBuffers();
  // The new record starts in slot 0, and the prior reads below push it to the end of the window.
  InitRecord(FBuffers[0]);
  SetBookmarkFlag(FBuffers[0], bfEOF);
  FRecordCount = 1;
  // With FCurrentRecord at 0, GetPriorRecord doesn't try to place the cursor on this unposted
  // buffer.
  FCurrentRecord = 0;  // the cursor stands after the last record: priors come next
  InternalLast();
  GetPriorRecords();
  FActiveRecord = FRecordCount - 1;
  CursorPosChanged();
  FBOF = FEOF = false;
  try {
    InternalInsert();
    SetState(dsInsert);
    DoOnNewRecord();
  } catch (...) {
    FState = dsBrowse;
    RemoveActiveBuffer();
    throw;
  }
  FModified = false;
  DataEvent(deDataSetChange);
  if (!Notify(AfterInsert)) return;
  Notify(AfterScroll);
}

// Takes the active (inserted) buffer out of the window and refills it
// around the record the cursor stands on.
void TDataSet::RemoveActiveBuffer() {
  // Turns the active buffer to the very end, where it becomes the spare; the records behind it
  // close up.
  std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FActiveRecord + 1,
              FBuffers.begin() + FBufferCount + 1);
  --FRecordCount;
  CursorPosChanged();
  if (FRecordCount > 0) {
    FActiveRecord = std::min(FActiveRecord, FRecordCount - 1);
    UpdateCursorPos();
  } else {
    FActiveRecord = 0;
  }
  Resync(0);
  // Resync clears both flags when it finds a record, so they are set here from what is left.
  FBOF = FRecordCount == 0;
  FEOF = FRecordCount == 0;
}

void TDataSet::Post() {
  // Lets the data sources write pending input into the record before it is checked and stored.
  UpdateRecord();
  if (FState == dsSetKey) return;
  if (FState != dsEdit && FState != dsInsert) DatabaseError(TDatabaseErrorText::NotEditing, this);
  DataEvent(deCheckBrowseMode);
  if (!Notify(BeforePost)) return;
  // An error leaves through here before the state changes, so the dataset stays in edit or insert
  // with its buffer as it was.
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  SetState(dsBrowse);
  Resync(0);
  Notify(AfterPost);
}

void TDataSet::Cancel() {
  if (FState == dsSetKey) {
    CancelKeyEdit();
    return;
  }
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  if (!Notify(BeforeCancel)) return;
  // Remembered now, because SetState below overwrites the only trace of which kind of edit this
  // was.
  const bool wasInsert = FState == dsInsert;
  InternalCancel();
  SetState(dsBrowse);
  if (wasInsert) {
    RemoveActiveBuffer();
  } else {
    UpdateCursorPos();
    Resync(0);
  }
  Notify(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A record not yet posted exists only in the window, so deleting it means cancelling the insert.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (IsEmpty()) DatabaseError(TDatabaseErrorText::EmptyDataSet, this);
  DataEvent(deCheckBrowseMode);
  if (!Notify(BeforeDelete)) return;
  if (!Notify(BeforeScroll)) return;
  UpdateCursorPos();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  SetState(dsBrowse);
  // The deleted record can't be re-read, so its next or prior neighbour becomes active.
  Resync(0);
  if (!Notify(AfterDelete)) return;
  Notify(AfterScroll);
}

// Brings the dataset back to browsing before a move or setting change. A modified record is
// posted, and an error from that stops the caller; an unmodified one is cancelled.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (FState == dsEdit || FState == dsInsert) {
    // Must come before the FModified test, since the sources may hand over changes only now.
    UpdateRecord();
    if (FModified)
      Post();
    else
      Cancel();
  } else if (FState == dsSetKey) {
    Post();
    // A dataset that keeps no keys leaves key editing all the same.
    if (FState == dsSetKey) SetState(dsBrowse);
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(TDatabaseErrorText::NotEditing, this);
  DataEvent(deUpdateRecord);
}

// ---------------------------------------------------------------- filters, search

void TDataSet::SetFiltered(bool value) {
  if (value == FFiltered) return;
  // The pending edit is settled while the old filter still applies; then the window is rebuilt
  // from the first record under the new one.
  if (Active()) CheckBrowseMode();
  FFiltered = value;
  if (Active()) First();
}

void TDataSet::SetFilterOptions(uint8_t value) {
  if (value == FFilterOptions) return;
  if (Active()) CheckBrowseMode();
  FFilterOptions = value;
  // Re-read only if filtering is on; otherwise the new options wait until it is.
  if (Active() && FFiltered) First();
}

void TDataSet::SetFilterText(const std::string& value) {
  if (value == FFilterText) return;
  if (Active()) CheckBrowseMode();
  FFilterText = value;
  if (Active() && FFiltered) First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  FOnFilterRecord = std::move(handler);
  if (Active() && FFiltered) First();
}

bool TDataSet::RecordFilter(TRecordBuffer buffer) {
  bool accept = true;
  if (!FOnFilterRecord) return accept;
  TTempState scope(*this, dsFilter, buffer);
  try {
    // The handler reads fields from `buffer` through dsFilter. If it throws, the error goes to
    // InternalHandleException and `accept` keeps its value at that point, which is true unless the
    // handler changed it.
    FOnFilterRecord(*this, accept);
  } catch (...) { InternalHandleException(); }
  return accept;
}

bool TDataSet::FindRecord(bool /*restart*/, bool /*goForward*/) {
  FFound = false;
  return false;
}

bool TDataSet::Locate(const std::string& keyFields, const TQLVPlatformVariant& /*keyValues*/, uint8_t /*options*/) {
  CheckActive();
  // The result is not used; the call raises for unknown field names, although the base class finds
  // no record.
  GetFieldList(keyFields);
  return false;
}

TQLVPlatformVariant TDataSet::Lookup(const std::string& keyFields, const TQLVPlatformVariant& /*keyValues*/,
                                     const std::string& resultFields) {
  CheckActive();
  GetFieldList(keyFields);
  GetFieldList(resultFields);
  return TQLVPlatformVariant::Null();
}

namespace {

bool SameText(const std::u16string& value, const std::u16string& key, uint8_t options) {
  std::u16string a = value, b = key;
  if ((options & loCaseInsensitive) != 0) {
    a = WideUpperCase(a);
    b = WideUpperCase(b);
  }
  // The key must be a prefix of the value: "Sm" matches "Smith", but "Smith" doesn't match "Sm".
  // An empty key matches every text.
  if ((options & loPartialKey) != 0) return a.compare(0, b.size(), b) == 0;
  return a == b;
}

}  // namespace

// Tests the record in `buffer` against the key values, field by field, stopping at the first
// mismatch. Array items pair with fields by position; too few items are a mismatch, extra ones are
// ignored, and a single value suits only a single field.
bool TDataSet::RecordMatches(TRecordBuffer buffer, const std::vector<TField*>& fields,
                             const TQLVPlatformVariant& values, uint8_t options) {
  TTempState scope(*this, dsFilter, buffer);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TQLVPlatformVariant* key = &values;
    if (values.VarType() == varVariantArray) {
      const TQLVVariantArray& array = values.Array();
      if (i >= array.Items.size()) return false;
      key = &array.Items[i];
    } else if (fields.size() > 1) {
      return false;
    }
    const TField& field = *fields[i];
    // A null or empty key matches only a null field, and a null field matches no other key.
    if (key->IsNull() || key->IsEmpty()) {
      if (!field.IsNull()) return false;
      continue;
    }
    if (field.IsNull()) return false;
    if (key->VarType() == varString || key->VarType() == varOleStr || key->VarType() == varUString) {
      std::u16string want = key->VarType() == varString ? AnsiToWide(key->Ansi()) : key->Wide();
      if (!SameText(field.AsWideString(), want, options)) return false;
    } else if (key->VarType() == varBoolean) {
      if (field.AsBoolean() != key->Bool()) return false;
    } else if (key->VarType() == varDouble || key->VarType() == varSingle || key->VarType() == varDate) {
      if (field.AsFloat() != key->Float()) return false;
    } else if (key->VarType() == varCurrency) {
      // A currency key holds an integer scaled by 10000, so 25000 is compared as 2.5.
      if (field.AsFloat() != static_cast<double>(key->Int()) / 10000.0) return false;
    } else if (key->VarType() == varByteArray || key->VarType() == varVariantArray) {
      return false;
    } else if (field.AsLargeInt() != key->Int()) {
      return false;
    }
  }
  return true;
}

// Returns one plain value for one field and an array in field order for several, the same shapes
// RecordMatches accepts as keys.
TQLVPlatformVariant TDataSet::RecordValues(TRecordBuffer buffer, const std::vector<TField*>& fields) {
  TTempState scope(*this, dsFilter, buffer);
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<TQLVPlatformVariant> items;
  for (TField* field : fields) items.push_back(field->AsVariant());
  return TQLVPlatformVariant::VariantArray(std::move(items));
}

// ---------------------------------------------------------------- controls, events

void TDataSet::DisableControls() {
  // Only the outermost call notes the state; nested calls just count.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEventPending = false;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  // However much happened while disabled, the sources get at most one state event and one change
  // event. A state that changed and came back sends none.
  if (FState != FDisableState) SendEvent(deUpdateState, 0);
  if (FState != dsInactive && FEventPending) SendEvent(deDataSetChange, 0);
  FEventPending = false;
}

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(FDataSources.begin(), FDataSources.end(), source) == FDataSources.end()) FDataSources.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source), FDataSources.end());
  // During destruction the window is left alone, since resizing it would call record hooks of a
  // descendant that may be gone.
  if (!Destroying()) UpdateBufferCount();
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      // Changes to stored and internally calculated fields mark the record as modified; other
      // calculated fields don't.
      if (field != nullptr && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) FModified = true;
      // A changed data field can alter calculated ones, so these are worked out again before the
      // change is passed on.
      if (field != nullptr && field->FieldKind() == fkData && FState != dsSetKey && FAutoCalcFields &&
          FCalcFieldsSize > 0 && ActiveBuffer() != nullptr)
        CalculateFields(ActiveBuffer());
      if (field != nullptr) field->Change();
      break;
    }
    case dePropertyChange: FFieldDefs.SetUpdated(false); break;
    default: break;
  }
  if (FDisableCount == 0) {
    SendEvent(event, info);
  } else if (event != deUpdateState && event != deCheckBrowseMode && event != deUpdateRecord) {
    // While controls are disabled, events shrink to this one flag. State changes are left out
    // because EnableControls detects them by comparing states, and the two requests to settle or
    // update a record are not replayed.
    FEventPending = true;
  }
}

void TDataSet::SendEvent(TDataEvent event, intptr_t info) {
  // A handler may free a source or change the list: index the live list,
  // never a copy that could hold a freed source.
  for (size_t i = 0; i < FDataSources.size(); ++i) FDataSources[i]->DataEvent(event, info);
}

// ---- provider support

int32_t TDataSet::PSExecuteStatement(const std::string& /*sql*/, TParams* /*params*/) {
  DatabaseError("Operation not supported", this);
}

int32_t TDataSet::PSExecuteStatement(const std::string& sql, TParams* params, std::unique_ptr<TDataSet>& /*resultSet*/) {
  // Forwards to the simpler overload and leaves `resultSet` untouched; a descendant that returns
  // rows overrides this one.
  return PSExecuteStatement(sql, params);
}

}  // namespace qlv
