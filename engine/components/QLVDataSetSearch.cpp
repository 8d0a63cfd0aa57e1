// The dataset base's filters and searches: the filter text and handler
// handed to the cursor, the find calls, Locate and Lookup, the index and
// range services of the table component, the SQL layer's filter and
// projection.
#include <algorithm>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVDataSet.h"
#include "engine/containers/QLVWideStringList.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Gives the cursor back its current record buffer on leaving.
class TCurrentBufferScope {
 public:
  // The member initialiser reads the cursor's buffer before the body replaces it, so FSaved holds
  // the old pointer.
  TCurrentBufferScope(TQLVCursor& cursor, uint8_t* buffer) : LCursor(cursor), FSaved(cursor.CurrentRecordBuffer()) {
    cursor.SetCurrentRecordBuffer(buffer);
  }
  ~TCurrentBufferScope() { LCursor.SetCurrentRecordBuffer(FSaved); }
  TCurrentBufferScope(const TCurrentBufferScope&) = delete;
  TCurrentBufferScope& operator=(const TCurrentBufferScope&) = delete;

 private:
  TQLVCursor& LCursor;
  uint8_t* FSaved;
};

}  // namespace

// ---------------------------------------------------------------- filters

void TQLVDataSet::ActivateFilters() {
  TQLVCursor& cursor = Cursor(10269);
  // Text and handler are set independently: with empty text and a handler, the cursor loses its
  // text filter but still gets the record filter below. The last argument is inverted, being true
  // when foNoPartialCompare is absent.
  if (Filter().empty())
    cursor.DeactivateFilters();
  else
    cursor.ActivateFilters(AnsiToWide(Filter()), (FilterOptions() & foCaseInsensitive) != 0,
                           (FilterOptions() & foNoPartialCompare) == 0);
  if (OnFilterRecord())
    cursor.SetFilterRecord(
        [this](TQLVCursor& from, bool& accept) { accept = InternalFilterRecord(from.CurrentRecordBuffer()); });
  else
    cursor.SetFilterRecord(nullptr);
}

// The record filter goes too: a cursor with one set takes every record
// through it, even when it accepts all.
void TQLVDataSet::DeactivateFilters() {
  TQLVCursor& cursor = Cursor(10270);
  cursor.DeactivateFilters();
  cursor.SetFilterRecord(nullptr);
}

// Accepts every record while filtering is off or no handler is set. Otherwise FFilterBuffer points
// at the candidate record while the handler runs, and the scope's destructor puts the former
// buffer back even if the handler throws.
bool TQLVDataSet::InternalFilterRecord(TRecordBuffer buffer) {
  if (!Filtered() || !OnFilterRecord()) return true;
  struct TFilterBufferScope {
    TRecordBuffer& Slot;
    TRecordBuffer Saved;
    ~TFilterBufferScope() { Slot = Saved; }
  } scope{FFilterBuffer, std::exchange(FFilterBuffer, buffer)};
  return RecordFilter(buffer);
}

// The new text must be stored before ActivateFilters, which reads it back through Filter(). On an
// open, filtered dataset the position goes to the first record even when nothing changed.
void TQLVDataSet::SetFilterData(const std::string& text, uint8_t options) {
  if (Active()) {
    CheckBrowseMode();
    Cursor(10266);
  }
  const bool changed = text != Filter() || options != FilterOptions();
  StoreFilter(text, options);
  if (!Active() || !Filtered()) return;
  if (changed) ActivateFilters();
  First();
}

void TQLVDataSet::SetFiltered(bool value) {
  if (!Active()) {
    StoreFiltered(value);
    return;
  }
  CheckBrowseMode();
  Cursor(10267);
  if (value != Filtered()) {
    if (value)
      ActivateFilters();
    else
      DeactivateFilters();
    // Stored only after the cursor took the change: if ActivateFilters throws, for instance, the
    // flag keeps its old value.
    StoreFiltered(value);
  }
  First();
}

void TQLVDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    StoreOnFilterRecord(std::move(handler));
    return;
  }
  Cursor(10275);
  CheckBrowseMode();
  // Read before the store below, which replaces the handler this is compared with.
  const bool wasAssigned = static_cast<bool>(OnFilterRecord());
  StoreOnFilterRecord(std::move(handler));
  // Filtered, also a new handler in place of another: the cursor may keep
  // what the old one accepted.
  if (Filtered()) {
    ActivateFilters();
    First();
  } else if (wasAssigned != static_cast<bool>(OnFilterRecord())) {
    DeactivateFilters();
  }
}

// ---------------------------------------------------------------- searches

bool TQLVDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  SetFound(false);
  TQLVCursor& cursor = Cursor(10268);
  UpdateCursorPos();
  CursorPosChanged();
  StandOnPendingRecord();
  const bool filtered = Filtered();
  if (!filtered) ActivateFilters();
  TGetResult result = grError;
  try {
    TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
    // Declared after the memory block and so destroyed first: the cursor has its former buffer
    // back before the block is freed.
    TCurrentBufferScope current(cursor, buffer.Data());
    if (goForward) {
      if (restart) cursor.InternalFirst();
      // Whatever is not grrOK counts as the end of the data, or as its beginning when going
      // backwards, and leaves Found() false.
      result = cursor.GetRecordBuffer(grmNext) == grrOK ? grOK : grEOF;
    } else {
      if (restart) cursor.InternalLast();
      result = cursor.GetRecordBuffer(grmPrior) == grrOK ? grOK : grBOF;
    }
  } catch (...) {
    if (!filtered) DeactivateFilters();
    throw;
  }
  if (!filtered) DeactivateFilters();
  if (result == grOK) {
    FSetToRecordBuffer = nullptr;
    Resync(rmExact | rmCenter);
    SetFound(true);
  }
  if (Found() && AfterScroll) AfterScroll(*this);
  return Found();
}

// Common part of Locate and Lookup. The record found lands in the spare buffer behind the window's
// own: with a BufferCount() of 10 the window uses 0 to 9 and the search uses 10. The window is not
// resynchronised here; Locate does that itself.
bool TQLVDataSet::LocateRecord(const std::string& keyFields, const TQLVPlatformVariant& keyValues, uint8_t options) {
  TQLVCursor& cursor = Cursor(10271);
  CheckBrowseMode();
  CursorPosChanged();
  // Whatever the search does, the cursor no longer stands where the window
  // last asked it to.
  FSetToRecordBuffer = nullptr;
  TRecordBuffer spare = Buffer(BufferCount());
  TTempState state(*this, dsFilter, spare);
  FFilterBuffer = spare;
  cursor.SetCurrentRecordBuffer(spare);
  return cursor.Locate(AnsiToWide(keyFields), keyValues, (options & loCaseInsensitive) != 0,
                       (options & loPartialKey) != 0);
}

// BeforeScroll fires before the outcome is known, so a failed search raises it without a matching
// AfterScroll.
bool TQLVDataSet::Locate(const std::string& keyFields, const TQLVPlatformVariant& keyValues, uint8_t options) {
  if (BeforeScroll) BeforeScroll(*this);
  const bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    Resync(rmExact | rmCenter);
    if (AfterScroll) AfterScroll(*this);
  }
  return found;
}

// Reads the values out of the spare buffer without a Resync or scroll events, so the window keeps
// its records. Options of 0 make the match case-sensitive and on the full key; no match gives a
// Null variant.
TQLVPlatformVariant TQLVDataSet::Lookup(const std::string& keyFields, const TQLVPlatformVariant& keyValues,
                                        const std::string& resultFields) {
  TQLVPlatformVariant result = TQLVPlatformVariant::Null();
  if (!LocateRecord(keyFields, keyValues, 0)) return result;
  const std::vector<TField*> fields = GetFieldList(resultFields);
  TRecordBuffer spare = Buffer(BufferCount());
  // Must precede RecordValues, because the result fields may include calculated ones.
  GetCalcFields(spare);
  FFilterBuffer = spare;
  return RecordValues(spare, fields);
}

// ---------------------------------------------------------------- index and range

bool TQLVDataSet::IsIndexField(const TField& field) const {
  const int32_t number = field.FieldNo();
  if (number <= 0) return false;
  return std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), number) != FIndexFieldMap.end();
}

// The range is dropped and the cursor brought to the window's record while the old index is still
// in force; only then does the name change. Key size and field count are zeroed before
// UpdateIndexInfo works out the new index.
void TQLVDataSet::SwitchToIndex(const std::u16string& indexName) {
  ResetCursorRange();
  UpdateCursorPos();
  StandOnPendingRecord();
  if (FHandle != nullptr) {
    FHandle->DisableRecordBitmap();
    FHandle->SetIndexName(indexName);
  }
  FKeySize = 0;
  FIndexFieldCount = 0;
  UpdateIndexInfo();
}

// Returns true only if a key buffer held a range. With an SQL or view filter expression on the
// cursor, the range is left untouched and the answer is false.
bool TQLVDataSet::ResetCursorRange() {
  TQLVCursor& cursor = Cursor(10287);
  if (cursor.SQLFilterExpression() != nullptr || cursor.ViewFilterExpression() != nullptr) return false;
  bool wasSet = false;
  const auto holdsKey = [&](TKeyIndex index) {
    const uint8_t* key = KeyBuffer(index);
    return key != nullptr && key[cursor.KeyOffset()] != 0;
  };
  // One filled end is enough to reinitialise both, so a half-open range leaves no stale key
  // behind.
  if (holdsKey(kiCurRangeStart) || holdsKey(kiCurRangeEnd)) {
    cursor.InternalInitKeyBuffer(KeyBuffer(kiCurRangeStart));
    cursor.InternalInitKeyBuffer(KeyBuffer(kiCurRangeEnd));
    wasSet = true;
  }
  cursor.ResetRange();
  return wasSet;
}

bool TQLVDataSet::IsIndexApplied() const { return Cursor(10381).IsIndexApplied(); }

void TQLVDataSet::SetSQLFilter(TQLVExpression* filterExpr) { Cursor(10300).SetSQLFilter(filterExpr); }

// ---------------------------------------------------------------- projection

void TQLVDataSet::ApplyProjection(TQLVWideStringList* fieldNamesList, TQLVWideStringList* aliasList) {
  TQLVCursor& cursor = Cursor(10320);
  cursor.SetSettingProjection(false);
  FIsProjectionSet = false;
  const int32_t count = fieldNamesList != nullptr ? fieldNamesList->Count() : 0;
  // The projection counts as unchanged only if the field definitions match the aliases in number,
  // name and order. Spare aliases are ignored: 2 field names and 3 aliases compare just the first
  // 2. A missing alias list always forces the reopening below.
  bool same = FieldDefs().Count() == count && aliasList != nullptr && aliasList->Count() >= count;
  for (int32_t i = 0; same && i < count; ++i)
    same = FieldDefs().Items(i).Name == WideToAnsi(aliasList->GetStrings(i));
  if (!same) {
    cursor.ApplyProjection(fieldNamesList, aliasList);
    FieldPlacesChanged();
    cursor.SetSettingProjection(true);
    // Closed and opened again on the same cursor, which the close must not
    // free nor let its database go.
    SetExternalHandle(&cursor);
    try {
      Close();
      Open();
    } catch (...) {
      FExternalHandle = nullptr;
      // With FHandle null the dataset no longer holds the cursor, and as an external handle it was
      // not freed by the close, so it is deleted here. Otherwise the dataset still has it and it
      // must live on.
      if (FHandle == nullptr) {
        cursor.SetSettingProjection(false);
        delete &cursor;
        SetDBFlag(kDBFlagOpen, false);
      }
      throw;
    }
    FExternalHandle = nullptr;
    cursor.SetSettingProjection(false);
  }
  FIsProjectionSet = true;
  cursor.SetIsProjectionSet(true);
}

}  // namespace qlv
