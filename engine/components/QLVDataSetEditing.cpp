// The dataset base's changes: edit, insert, post, add-record, cancel and
// delete through the engine cursor, with the record events of the database
// component, and the set-wide delete and update.
#include <cstring>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDataSet.h"
#include "engine/components/QLVDatabase.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/tables/QLVLocalCursorMessages.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The pointers are borrowed, so the vector that owns the values must outlive the list. They are
// not const: a handler that writes through one changes the dataset's own value.
std::vector<TQLVVariant*> Pointers(const std::vector<std::unique_ptr<TQLVVariant>>& values) {
  std::vector<TQLVVariant*> pointers;
  pointers.reserve(values.size());
  for (const auto& value : values) pointers.push_back(value.get());
  return pointers;
}

// Flags enter the message as text: a table that is temporary but not in memory gives "0" and then
// "-1".
const char* FlagText(bool value) { return value ? "-1" : "0"; }

// Clears the values read for one change whatever way it ends.
class TValuesClearScope {
 public:
  // The scope holds a reference, so it must end before the vector does. With `active` false the
  // destructor leaves the values alone.
  TValuesClearScope(std::vector<std::unique_ptr<TQLVVariant>>& values, bool active) : LValues(values), FActive(active) {}
  ~TValuesClearScope() {
    if (FActive) TQLVDataSet::ClearFieldValues(LValues);
  }
  // A copy would clear the same vector when it ended, while the first scope might still be
  // guarding it.
  TValuesClearScope(const TValuesClearScope&) = delete;
  TValuesClearScope& operator=(const TValuesClearScope&) = delete;

 private:
  std::vector<std::unique_ptr<TQLVVariant>>& LValues;
  bool FActive;
};

// Runs a cursor step; an exception of any kind becomes EDatabaseError with
// `prefix` and its message.
template <typename Step>
void WrapCursorStep(std::string_view prefix, Step&& step) {
  try {
    // Only exceptions are turned into errors here. A failure the cursor merely records in
    // ErrorCode() passes through, so callers test that code after the step.
    step();
  } catch (const std::exception& e) {
    DatabaseError(std::string(prefix) + e.what());
  } catch (...) {
    // An exception outside std::exception has no text to append, so the prefix stands alone.
    DatabaseError(std::string(prefix));
  }
}

}  // namespace

// ---------------------------------------------------------------- record events

bool TQLVDataSet::IsBeforeInsertRecordAssigned() const {
  // A missing database component counts as no handler. PostWithEvents asks this before it copies
  // field values, so a post nobody listens to is spared the copying.
  return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeInsertRecord);
}
bool TQLVDataSet::IsAfterInsertRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterInsertRecord);
}
bool TQLVDataSet::IsBeforeUpdateRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeUpdateRecord);
}
bool TQLVDataSet::IsAfterUpdateRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterUpdateRecord);
}
bool TQLVDataSet::IsBeforeDeleteRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeDeleteRecord);
}
bool TQLVDataSet::IsAfterDeleteRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterDeleteRecord);
}
bool TQLVDataSet::IsBeforeExecuteSQLAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeExecuteSQL);
}
bool TQLVDataSet::IsAfterExecuteSQLAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterExecuteSQL);
}

std::u16string TQLVDataSet::EventTableName() const {
  // Without a cursor the handlers get a placeholder name, not an error.
  return FHandle != nullptr ? FHandle->TableName() : AnsiToWide(msg::SUnknownTable);
}

bool TQLVDataSet::DoBeforeInsertRecord() {
  // With no database nobody can object, so the answer is true. PostWithEvents must have filled
  // FNewFieldValues before this runs, and turns a false result into the blocked error.
  if (FDatabase == nullptr) return true;
  bool abort = false;
  const std::vector<TQLVVariant*> values = Pointers(FNewFieldValues);
  FDatabase->DoBeforeInsertRecord(*this, EventTableName(), values, abort);
  return !abort;
}

// Runs once the cursor has posted, so there is no abort flag. FNewFieldValues is still filled
// because the clearing scope in PostWithEvents ends only after this call.
void TQLVDataSet::DoAfterInsertRecord() {
  if (FDatabase == nullptr) return;
  const std::vector<TQLVVariant*> values = Pointers(FNewFieldValues);
  FDatabase->DoAfterInsertRecord(*this, EventTableName(), values);
}

bool TQLVDataSet::DoBeforeUpdateRecord() {
  if (FDatabase == nullptr) return true;
  bool abort = false;
  // The two sets are read at different moments: the old values by InternalEdit when the edit
  // begins, the new ones by PostWithEvents just before this event.
  const std::vector<TQLVVariant*> oldValues = Pointers(FOldFieldValues);
  const std::vector<TQLVVariant*> newValues = Pointers(FNewFieldValues);
  FDatabase->DoBeforeUpdateRecord(*this, EventTableName(), oldValues, newValues, abort);
  return !abort;
}

void TQLVDataSet::DoAfterUpdateRecord() {
  if (FDatabase == nullptr) return;
  const std::vector<TQLVVariant*> oldValues = Pointers(FOldFieldValues);
  const std::vector<TQLVVariant*> newValues = Pointers(FNewFieldValues);
  FDatabase->DoAfterUpdateRecord(*this, EventTableName(), oldValues, newValues);
}

bool TQLVDataSet::DoBeforeDeleteRecord() {
  if (FDatabase == nullptr) return true;
  bool abort = false;
  // A delete has one set of values, and it travels in FOldFieldValues, which InternalDelete fills
  // first.
  const std::vector<TQLVVariant*> values = Pointers(FOldFieldValues);
  FDatabase->DoBeforeDeleteRecord(*this, EventTableName(), values, abort);
  return !abort;
}

void TQLVDataSet::DoAfterDeleteRecord() {
  if (FDatabase == nullptr) return;
  // These are the copies taken before the cursor deleted the record, so the handler can still see
  // what it held.
  const std::vector<TQLVVariant*> values = Pointers(FOldFieldValues);
  FDatabase->DoAfterDeleteRecord(*this, EventTableName(), values);
}

// Copies, not links into the record: the old values must outlive the edits
// made to the same buffer.
void TQLVDataSet::ReadFieldValues(std::vector<std::unique_ptr<TQLVVariant>>& values) {
  // Reset with each read, so that a true flag later means a field was set or a write stream was
  // opened since these values were taken.
  FValuesChangedByEventHandler = false;
  if (FHandle == nullptr) return;
  // The shorter list sets the limit: with 12 slots and 10 definitions, slots 0 to 9 are read and
  // the last two keep what they held.
  const int32_t count = std::min(static_cast<int32_t>(values.size()), FHandle->FieldDefs()->Count());
  for (int32_t i = 0; i < count; ++i) FHandle->GetFieldValue(*values[static_cast<size_t>(i)], i, true, true);
}

void TQLVDataSet::ClearFieldValues(std::vector<std::unique_ptr<TQLVVariant>>& values) {
  // Only the contents go. The slots stay, because ReadFieldValues fills existing ones and creates
  // none.
  for (auto& value : values) value->Clear();
}

// ---------------------------------------------------------------- hooks

void TQLVDataSet::InternalInsert() {
  // A read-only or closed dataset is passed over silently here, whereas InternalPost raises for
  // both.
  if (!FReadOnly && FHandle != nullptr) FHandle->InternalInsert();
}

void TQLVDataSet::InternalEdit() {
  if (FReadOnly) return;
  TQLVCursor& cursor = Cursor(10065);
  TRecordBuffer active = GetActiveRecordBuffer();
  if (active == nullptr) RaiseQLV(10067, msg::SNilPointer);
  // The cursor edits the record it stands on: the one shown.
  StandOnPendingRecord();
  cursor.SetCurrentRecordBuffer(active);
  WrapCursorStep(msg::SErrorEditingRecord, [&] { cursor.InternalEdit(); });
  // The cursor can also refuse by code, without an exception. The cases after 0 have no break
  // because DatabaseError throws.
  switch (cursor.ErrorCode()) {
    case 0:
      break;
    case -9:
      DatabaseError(msg::SUpdateInTemporaryMode);
    default:
      // An edit the cursor refused must not go on without the old record.
      DatabaseError(std::string(msg::SErrorEditingRecord) + WideToAnsi(cursor.ErrorMessage()));
  }
  // Keeps the record as it was before the edit. It is made only after the cursor accepted the
  // edit, so a refusal leaves no copy behind; PostWithEvents hands it to the cursor, and a
  // successful post or a cancel releases it.
  FEditRecordBuffer = cursor.AllocateRecordBuffer();
  std::memcpy(FEditRecordBuffer.Data(), active, static_cast<size_t>(cursor.RecordSize()));
  // Either handler is reason enough, since the after event is given the old values too.
  if (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()) ReadFieldValues(FOldFieldValues);
}

void TQLVDataSet::InternalPost() {
  if (!Active()) RaiseQLV(10029, msg::SDataSetNotOpened);
  if (State() != dsInsert && State() != dsEdit) RaiseQLV(10030, msg::SDataSetNotEditing);
  if (FReadOnly) RaiseQLV(10032, msg::SDataSetReadOnly);
  // PostWithEvents dereferences FHandle without a test of its own, so the cursor is asked for
  // first.
  Cursor(10048);
  // The cursor drops write streams as it posts: theirs go in first.
  FinishWriteBlobStreams();
  PostWithEvents(State() == dsInsert, false);
}

void TQLVDataSet::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  if (!Active()) RaiseQLV(10075, msg::SDataSetNotOpened);
  if (State() != dsInsert) RaiseQLV(10076, msg::SDataSetNotEditing);
  if (FReadOnly) RaiseQLV(10077, msg::SDataSetReadOnly);
  Cursor(10078);
  FinishWriteBlobStreams();
  // The caller's buffer is posted here, not the active one. PostWithEvents leaves this choice in
  // place when `addRecord` is true.
  FHandle->SetCurrentRecordBuffer(buffer);
  PostWithEvents(true, true);
}

void TQLVDataSet::PostWithEvents(bool inserting, bool addRecord) {
  TQLVCursor& cursor = *FHandle;
  if (!addRecord) {
    cursor.SetCurrentRecordBuffer(ActiveBuffer());
    // An update also needs the copy InternalEdit took. The cursor is given a bare pointer, so the
    // buffer must live until that pointer is taken back below.
    if (!inserting) cursor.SetEditRecordBuffer(FEditRecordBuffer.Data());
  }
  const bool before = inserting ? IsBeforeInsertRecordAssigned() : IsBeforeUpdateRecordAssigned();
  const bool after = inserting ? IsAfterInsertRecordAssigned() : IsAfterUpdateRecordAssigned();
  // The after event alone also needs the values, and they are read before the cursor posts.
  if (before || after) ReadFieldValues(FNewFieldValues);
  // Both scopes start ahead of the before event, so a blocked or failed post clears the values as
  // a successful one does.
  TValuesClearScope newValues(FNewFieldValues, true);
  TValuesClearScope oldValues(FOldFieldValues, !inserting && (before || after));
  if (before) {
    // A refusal throws before the cursor's post is called, so nothing has been stored.
    if (inserting && !DoBeforeInsertRecord()) DatabaseError(msg::SInsertBlocked, this);
    if (!inserting && !DoBeforeUpdateRecord()) DatabaseError(msg::SUpdateBlocked, this);
  }
  WrapCursorStep(inserting ? msg::SErrorInsertingRecord : msg::SCursorErrorUpdatingRecord,
                 [&] { cursor.InternalPost(inserting); });
  if (!inserting && cursor.ErrorCode() == 0) {
    // The cursor lets go of the pointer before its memory is released. After a failed post neither
    // happens, so the copy is still there for another try or for InternalCancel.
    cursor.SetEditRecordBuffer(nullptr);
    FEditRecordBuffer.Release();
  }
  if (cursor.ErrorCode() != 0) {
    // Code -1 from an add gets a message with the table name and its two flags. Other failures
    // show the cursor's own text.
    if (addRecord && cursor.ErrorCode() == -1) {
      std::string text;
      FormatMessage(msg::SCursorErrorAddingRecord,
                    {cursor.TableName(), FlagText(cursor.InMemory()), FlagText(cursor.Temporary())}, text);
      DatabaseError(text);
    }
    DatabaseError(WideToAnsi(cursor.ErrorMessage()));
  }
  // Reached only when the cursor reported no error, and set before the after event, which may
  // itself throw.
  FInsertOrEditComplete = true;
  if (!after) return;
  // The flag was cleared when the new values were read, so it is true here if a field was changed
  // since, for example by the before handler. The after event then gets fresh values instead of
  // outdated ones.
  if (FValuesChangedByEventHandler) ReadFieldValues(FNewFieldValues);
  if (inserting)
    DoAfterInsertRecord();
  else
    DoAfterUpdateRecord();
}

void TQLVDataSet::InternalCancel() {
  // The same test as in InternalEdit, which filled these values under that condition.
  if (State() == dsEdit && (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()))
    ClearFieldValues(FOldFieldValues);
  TQLVCursor& cursor = Cursor(10066);
  // The cursor drops write streams unwritten as it cancels.
  DetachBlobStreams(-1, true);
  // The pointer is withdrawn first, so the cursor does not hold the address of released memory.
  cursor.SetEditRecordBuffer(nullptr);
  FEditRecordBuffer.Release();
  cursor.SetCurrentRecordBuffer(GetActiveRecordBuffer());
  cursor.InternalCancel(State() == dsInsert);
}

void TQLVDataSet::InternalDelete() {
  if (!Active()) RaiseQLV(10068, msg::SDataSetNotOpened);
  if (FReadOnly) RaiseQLV(10069, msg::SDataSetReadOnly);
  TQLVCursor& cursor = Cursor(10070);
  if (GetActiveRecordBuffer() == nullptr) RaiseQLV(10071, msg::SNilPointer);
  // Pending edits are dropped first, so the handlers are not shown values that were never posted.
  if (State() == dsEdit) Cancel();
  const bool handlers = IsBeforeDeleteRecordAssigned() || IsAfterDeleteRecordAssigned();
  cursor.SetCurrentRecordBuffer(GetActiveRecordBuffer());
  if (handlers) ReadFieldValues(FOldFieldValues);
  TValuesClearScope oldValues(FOldFieldValues, true);
  if (IsBeforeDeleteRecordAssigned() && !DoBeforeDeleteRecord()) DatabaseError(msg::SDeleteBlocked, this);
  // Set again because a handler may have read fields through the dataset, and GetFieldValue
  // changes the cursor's current buffer.
  cursor.SetCurrentRecordBuffer(GetActiveRecordBuffer());
  WrapCursorStep(msg::SErrorDeletingRecord, [&] { cursor.InternalDelete(); });
  switch (cursor.ErrorCode()) {
    case 0:
      // Set only for code 0, and ahead of the after event, so a handler that throws does not hide
      // that the record is gone.
      FDeleteRecordFlag = true;
      if (IsAfterDeleteRecordAssigned()) DoAfterDeleteRecord();
      return;
    // The known refusals have their own texts. DatabaseError throws, so no case runs on into the
    // next.
    case -10:
      DatabaseError(msg::SDeleteInTemporaryMode);
    case -5:
      DatabaseError(msg::SDeleteModifiedByOther);
    case -7:
      DatabaseError(msg::SDeleteDeletedByOther);
    default:
      // Also a code the cursor leaves unnamed: the record was not deleted.
      DatabaseError(std::string(msg::SErrorDeletingRecord) + WideToAnsi(cursor.ErrorMessage()));
  }
}

// ---------------------------------------------------------------- set-wide changes

void TQLVDataSet::DeleteVisibleRecords() {
  if (!Active()) RaiseQLV(11304, msg::SDataSetNotOpened);
  if (FReadOnly) RaiseQLV(11305, msg::SDataSetReadOnly);
  TQLVCursor& cursor = Cursor(11306);
  // Moves to the first record before the cursor is handed the active buffer. This method calls
  // none of the record events itself.
  First();
  cursor.SetCurrentRecordBuffer(GetActiveRecordBuffer());
  cursor.DeleteVisibleRecords();
}

void TQLVDataSet::UpdateVisibleRecords(TQLVWideStringList* fieldNames, const std::vector<TQLVVariant*>& values) {
  if (!Active()) RaiseQLV(11463, msg::SDataSetNotOpened);
  if (FReadOnly) RaiseQLV(11464, msg::SDataSetReadOnly);
  TQLVCursor& cursor = Cursor(11465);
  First();
  cursor.SetCurrentRecordBuffer(GetActiveRecordBuffer());
  // The names and values are passed on as they came, without a check here that the two lists
  // match.
  cursor.UpdateVisibleRecords(fieldNames, values, false);
}

}  // namespace qlv
