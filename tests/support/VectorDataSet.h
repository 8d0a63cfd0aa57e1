// A dataset over an in-memory vector of records whose hooks can record each
// call, for the framework's tests and benchmark.
//
// Record image: one null byte per field, then each field's value buffer.
// Record buffer: the image (L bytes), a 7-byte bookmark (row id as 32 bits,
// item 16 bits, flag byte), then the calculated-fields area. Row ids never
// change; FOrder is the logical order, the cursor a position in it (-1
// before the first, FOrder.size() after the last). A row marked Vanished has
// been deleted behind the dataset's back: fetches skip it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/QLVDataSet.h"
#include "platform/dataset/QLVDataSource.h"

namespace qlv::test {

// SetColumns turns Type and Size into the byte layout of a row, and InternalInitFieldDefs passes
// the same four values to the field definitions, so layout and definitions cannot drift apart.
struct TVectorColumn {
  std::string Name;
  TFieldType Type;
  int32_t Size = 0;
  bool Required = false;
};

// A stream over a byte vector it does not own.
class TVectorStream : public TStream {
 public:
  // Holds a reference, so the vector must outlive the stream.
  explicit TVectorStream(std::vector<uint8_t>& bytes, bool writable) : LBytes(bytes), FWritable(writable) {}
  int32_t Read(void* buffer, int32_t count) override {
    // A seek may have left the position beyond the end; without this test the count below would
    // turn negative.
    if (count <= 0 || FPosition >= static_cast<int64_t>(LBytes.size())) return 0;
    // With 10 bytes, position 7 and count 8, this gives 3.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(LBytes.size()) - FPosition));
    std::memcpy(buffer, LBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (!FWritable || count <= 0) return 0;
    // Writing beyond the end fills the gap with zeros: 4 bytes, position 6 and count 2 give size
    // 8, with bytes 4 and 5 zero.
    if (FPosition + count > static_cast<int64_t>(LBytes.size())) LBytes.resize(static_cast<size_t>(FPosition + count));
    std::memcpy(LBytes.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t target = SeekTarget(offset, origin, FPosition, static_cast<int64_t>(LBytes.size()));
    // A negative target is a refusal: it goes back to the caller and the position stays.
    if (target >= 0) FPosition = target;
    return target;
  }
  void SetSize(int64_t newSize) override {
    // Shrinking leaves FPosition alone, so it may then lie beyond the end, where Read answers 0.
    if (FWritable && newSize >= 0) LBytes.resize(static_cast<size_t>(newSize));
  }

 private:
  std::vector<uint8_t>& LBytes;
  bool FWritable;
  int64_t FPosition = 0;
};

// Rows live in FRows and are addressed by id. Fetches walk FOrder from FCursor and copy a row into
// a record buffer through LoadRow; edits change only that buffer and FPendingBlobs until
// InternalPost copies them back. FCursor is separate from the active buffer, so
// InternalSetToRecord and InternalGotoBookmark bring it back to a given row.
class TVectorDataSet : public TDataSet {
 public:
  explicit TVectorDataSet(TComponent* owner = nullptr) : TDataSet(owner), FMasterLink(this) {}
  ~TVectorDataSet() override {
    // Closing needs the hooks of this class, so it happens here.
    Destroying_();
    FMasterLink.SetDataSource(nullptr);
    if (Active()) SetActive(false);
  }

  // --- the table
  void SetColumns(std::vector<TVectorColumn> columns) {
    // Rows already added keep their old images, so the columns must be set before the first
    // AddRow.
    FColumns = std::move(columns);
    FOffsets.clear();
    // Values start after the null bytes. Three columns of 4, 21 and 4 bytes get offsets 3, 7 and
    // 28, and the image takes 32 bytes.
    int32_t offset = static_cast<int32_t>(FColumns.size());
    for (const TVectorColumn& c : FColumns) {
      FOffsets.push_back(offset);
      offset += FieldDataSize(c.Type, c.Size);
    }
    FImageSize = offset;
  }
  int32_t ImageSize() const { return FImageSize; }
  // Appends a row of nulls; answers its id.
  int32_t AddRow() {
    // The id is the index in FRows. Nothing is ever erased from that vector, which is what keeps
    // ids stable.
    FRows.push_back({std::vector<uint8_t>(static_cast<size_t>(FImageSize), 0), false});
    for (size_t i = 0; i < FColumns.size(); ++i) FRows.back().Image[i] = 1;
    FOrder.push_back(static_cast<int32_t>(FRows.size() - 1));
    return static_cast<int32_t>(FRows.size() - 1);
  }
  // Writes straight into the stored row, without events or state checks; buffers fetched earlier
  // keep the old value. `data` must supply the column's full data size, since that many bytes are
  // copied.
  void SetRowValue(int32_t row, int32_t column, const void* data) {
    std::vector<uint8_t>& image = FRows.at(static_cast<size_t>(row)).Image;
    image[static_cast<size_t>(column)] = 0;
    std::memcpy(image.data() + FOffsets[static_cast<size_t>(column)], data,
                static_cast<size_t>(FieldDataSize(FColumns[static_cast<size_t>(column)].Type,
                                                  FColumns[static_cast<size_t>(column)].Size)));
  }
  void SetRowInt(int32_t row, int32_t column, int32_t value) { SetRowValue(row, column, &value); }
  void SetRowText(int32_t row, int32_t column, const std::string& text) {
    std::vector<uint8_t> b(static_cast<size_t>(FieldDataSize(ftString, FColumns[static_cast<size_t>(column)].Size)));
    // The buffer starts zeroed and its last byte is never written, so the text stays terminated:
    // an 11-byte buffer takes at most 10 bytes of text.
    std::memcpy(b.data(), text.data(), std::min(text.size(), b.size() - 1));
    SetRowValue(row, column, b.data());
  }
  // Doesn't look at the null byte. A field set to null through SetFieldData keeps its old value
  // bytes, so ask RowNull first where null matters.
  int32_t RowInt(int32_t row, int32_t column) const {
    int32_t v = 0;
    std::memcpy(&v, FRows.at(static_cast<size_t>(row)).Image.data() + FOffsets[static_cast<size_t>(column)], 4);
    return v;
  }
  bool RowNull(int32_t row, int32_t column) const {
    return FRows.at(static_cast<size_t>(row)).Image[static_cast<size_t>(column)] != 0;
  }
  const std::vector<uint8_t>& RowImage(int32_t row) const { return FRows.at(static_cast<size_t>(row)).Image; }
  int32_t ColumnOffset(int32_t column) const { return FOffsets.at(static_cast<size_t>(column)); }
  // The row stays in FOrder and still takes up a position; LoadRow is what refuses it.
  void Vanish(int32_t row) { FRows.at(static_cast<size_t>(row)).Vanished = true; }
  const std::vector<int32_t>& Order() const { return FOrder; }

  // --- the trace
  bool FTracing = true;
  std::vector<std::string> FTrace;
  void Trace(const std::string& entry) {
    if (FTracing) FTrace.push_back(entry);
  }
  std::vector<std::string> TakeTrace() {
    std::vector<std::string> out;
    // The swap empties the trace, so the next call answers only what was recorded in between.
    out.swap(FTrace);
    return out;
  }
  // Also traces the named events.
  void TraceEvents() {
    auto add = [this](TDataSetNotifyEvent& event, const char* name) {
      // Replaces a handler the test assigned before. Only the pointer to the name is captured,
      // which is fine for string literals.
      event = [this, name](TDataSet&) { Trace(name); };
    };
    add(BeforeOpen, "BeforeOpen");
    add(AfterOpen, "AfterOpen");
    add(BeforeClose, "BeforeClose");
    add(AfterClose, "AfterClose");
    add(BeforeScroll, "BeforeScroll");
    add(AfterScroll, "AfterScroll");
    add(BeforeEdit, "BeforeEdit");
    add(AfterEdit, "AfterEdit");
    add(BeforeInsert, "BeforeInsert");
    add(AfterInsert, "AfterInsert");
    add(BeforePost, "BeforePost");
    add(AfterPost, "AfterPost");
    add(BeforeCancel, "BeforeCancel");
    add(AfterCancel, "AfterCancel");
    add(BeforeDelete, "BeforeDelete");
    add(AfterDelete, "AfterDelete");
  }
  // The row id in a window buffer, or -1 for an inserted record.
  int32_t WindowRow(int32_t index) const { return BufferRow(Buffer(index)); }
  // Answers -1 both without an active buffer and for an inserted record not yet posted.
  int32_t ActiveRow() const { return ActiveBuffer() != nullptr ? BufferRow(ActiveBuffer()) : -1; }
  std::vector<int32_t> WindowRows() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < WindowRecordCount(); ++i) out.push_back(WindowRow(i));
    return out;
  }
  // Ids are given out by AllocRecordBuffer; -1 means the buffer is not currently allocated here.
  int32_t BufferId(TRecordBuffer buffer) const {
    auto it = FBufferIds.find(buffer);
    return it == FBufferIds.end() ? -1 : it->second;
  }
  int32_t ActiveBufferId() const { return BufferId(ActiveBuffer()); }
  int32_t CursorPos() const { return FCursor; }
  // Buffers allocated and not yet freed, so a test can check that closing gives them all back.
  int32_t LiveBuffers() const { return static_cast<int32_t>(FBufferIds.size()); }

  // --- master-detail
  void SetMasterSource(TDataSource* source) { FMasterLink.SetDataSource(source); }
  TDataSource* MasterSource() const override { return FMasterLink.DataSource(); }
  TMasterDataLink& MasterLink() { return FMasterLink; }

  bool FReadOnly = false;
  int32_t FFailPosts = 0;  // the next posts that raise "Record locked"
  bool FFindAnswer = true;

  void CheckClosed() { CheckInactive(); }
  using TDataSet::CalculateFields;
  using TDataSet::Resync;

  // --- hooks
  void SetActive(bool value) override {
    Trace(std::string("SetActive ") + (value ? "1" : "0"));
    // Closing while editing gives up the edit through this class's own cancel.
    if (!value && (State() == dsEdit || State() == dsInsert)) InternalCancel();
    TDataSet::SetActive(value);
  }
  bool FindRecord(bool restart, bool goForward) override {
    Trace(std::string("FindRecord ") + (restart ? "1" : "0") + " " + (goForward ? "1" : "0"));
    // No search takes place and the cursor stays; the test chooses the answer through FFindAnswer.
    SetFound(FFindAnswer);
    return FFindAnswer;
  }
  void SetFiltered(bool value) override {
    Trace(std::string("SetFiltered ") + (value ? "1" : "0"));
    TDataSet::SetFiltered(value);
  }
  void SetFilterText(const std::string& value) override {
    Trace("SetFilterText " + value);
    TDataSet::SetFilterText(value);
  }
  void SetFilterOptions(uint8_t value) override {
    Trace("SetFilterOptions " + std::to_string(value));
    TDataSet::SetFilterOptions(value);
  }
  void SetOnFilterRecord(TFilterRecordEvent handler) override {
    Trace("SetOnFilterRecord");
    TDataSet::SetOnFilterRecord(std::move(handler));
  }

  bool Locate(const std::string& keyFields, const TQLVPlatformVariant& keyValues, uint8_t options) override {
    CheckBrowseMode();
    std::vector<TField*> fields = GetFieldList(keyFields);
    // Full buffer size, because LoadRow also fills the bookmark and the calculated fields behind
    // the image.
    std::vector<uint8_t> temp(static_cast<size_t>(BufferSize()));
    for (size_t pos = 0; pos < FOrder.size(); ++pos) {
      // Vanished and filtered-out rows can't be found. The scan uses only `temp`, so a search
      // without a match leaves the cursor where it was and raises no scroll event.
      if (!LoadRow(temp.data(), FOrder[pos])) continue;
      if (!RecordMatches(temp.data(), fields, keyValues, options)) continue;
      if (BeforeScroll) BeforeScroll(*this);
      // Must come before Resync, which refills the window around the cursor.
      FCursor = static_cast<int32_t>(pos);
      Resync(rmExact | rmCenter);
      if (AfterScroll) AfterScroll(*this);
      return true;
    }
    return false;
  }
  TQLVPlatformVariant Lookup(const std::string& keyFields, const TQLVPlatformVariant& keyValues,
                             const std::string& resultFields) override {
    CheckActive();
    std::vector<TField*> keys = GetFieldList(keyFields);
    std::vector<TField*> results = GetFieldList(resultFields);
    std::vector<uint8_t> temp(static_cast<size_t>(BufferSize()));
    for (int32_t id : FOrder) {
      if (!LoadRow(temp.data(), id)) continue;
      // Unlike Locate, this neither moves the cursor nor raises scroll events, and it matches with
      // no options set.
      if (RecordMatches(temp.data(), keys, keyValues, 0)) return RecordValues(temp.data(), results);
    }
    return TQLVPlatformVariant::Null();
  }

  // BLOB columns live beside the image, per row; an edit works on a copy
  // that the post stores and the cancel drops.
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override {
    CheckActive();
    const bool editing = State() == dsEdit || State() == dsInsert;
    if (mode != bmRead && !editing) DatabaseError(TDatabaseErrorText::NotEditing, this);
    const int32_t column = field.FieldNo() - 1;
    auto pending = FPendingBlobs.find(column);
    // The first open of a column during an edit copies the stored bytes, and later opens share
    // that copy. A record being inserted has row id -1 and starts empty.
    if (editing && pending == FPendingBlobs.end()) {
      const int32_t row = ActiveBuffer() != nullptr ? BufferRow(ActiveBuffer()) : -1;
      pending = FPendingBlobs.emplace(column, row >= 0 ? FBlobs[{row, column}] : std::vector<uint8_t>{}).first;
    }
    if (editing) {
      // bmWrite starts over from nothing; the other modes keep the bytes.
      if (mode == bmWrite) pending->second.clear();
      if (mode != bmRead) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
      // The stream refers to the vector inside the map. Opening other columns does not move it,
      // but post and cancel clear the map, so the stream must be gone by then.
      return std::make_unique<TVectorStream>(pending->second, mode != bmRead);
    }
    TRecordBuffer record = StateBuffer();
    // Outside an edit the stream reads a copy in FReadBlob, which the next such open refills.
    FReadBlob = record != nullptr ? FBlobs[{BufferRow(record), column}] : std::vector<uint8_t>{};
    return std::make_unique<TVectorStream>(FReadBlob, false);
  }

  // False means null. With an empty span only the null question is answered and nothing is copied.
  bool GetFieldData(const TField& field, std::span<uint8_t> buffer) override {
    TRecordBuffer record = StateBuffer();
    if (record == nullptr) return false;
    if (IsBlobType(field.DataType())) {
      const int32_t column = field.FieldNo() - 1;
      auto pending = FPendingBlobs.find(column);
      // A BLOB has no null flag of its own in use here: it counts as null when it holds no bytes.
      // During an edit the pending copy decides, if there is one.
      if ((State() == dsEdit || State() == dsInsert) && pending != FPendingBlobs.end()) return !pending->second.empty();
      auto stored = FBlobs.find({BufferRow(record), column});
      return stored != FBlobs.end() && !stored->second.empty();
    }
    if (field.FieldNo() < 0) {
      // Calculated fields have negative numbers and lie behind the bookmark, a flag byte before
      // each value. With a 32-byte image and offset 5, the flag is at 44 and the value starts at
      // 45. Here 0 means null, the reverse of the image's null bytes.
      const uint8_t* at = record + FImageSize + 7 + field.Offset();
      if (*at == 0) return false;
      if (!buffer.empty()) std::memcpy(buffer.data(), at + 1, static_cast<size_t>(field.DataSize()));
      return true;
    }
    // Field numbers count from 1, columns from 0.
    const size_t column = static_cast<size_t>(field.FieldNo() - 1);
    if (record[column] != 0) return false;
    if (!buffer.empty()) std::memcpy(buffer.data(), record + FOffsets[column], static_cast<size_t>(field.DataSize()));
    return true;
  }
  void SetFieldData(TField& field, const uint8_t* buffer) override {
    const TDataSetState state = State();
    if (state == dsInactive || state == dsBrowse) DatabaseError(TDatabaseErrorText::NotEditing, this);
    TRecordBuffer record = StateBuffer();
    if (record == nullptr) DatabaseError(TDatabaseErrorText::NotEditing, this);
    if (field.FieldNo() < 0) {
      uint8_t* at = record + FImageSize + 7 + field.Offset();
      *at = buffer != nullptr ? 0xFF : 0;
      if (buffer != nullptr) std::memcpy(at + 1, buffer, static_cast<size_t>(field.DataSize()));
    } else {
      // Runs before the record is touched, so an exception from it leaves the old value in place.
      field.Validate(buffer);
      const size_t column = static_cast<size_t>(field.FieldNo() - 1);
      record[column] = buffer != nullptr ? 0 : 1;
      // Setting null changes only the null byte; the value bytes stay as they were.
      if (buffer != nullptr) std::memcpy(record + FOffsets[column], buffer, static_cast<size_t>(field.DataSize()));
    }
    // Handlers that calculate or filter run while rows are being loaded, so their writes are not
    // announced as edits.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
  }

 protected:
  // Image, 7 bookmark bytes and calculated area: 32 + 7 + 10 gives 49.
  int32_t BufferSize() const { return FImageSize + 7 + CalcFieldsSize(); }

  TRecordBuffer AllocRecordBuffer() override {
    Trace("Alloc");
    auto* buffer = new uint8_t[static_cast<size_t>(BufferSize())]();
    // Ids only count up, so a new buffer gets a new id even when the allocator reuses an address.
    FBufferIds[buffer] = FNextBufferId++;
    return buffer;
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    Trace("Free");
    FBufferIds.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }
  int32_t GetRecordSize() override {
    Trace("GetRecordSize");
    return FImageSize;
  }
  bool IsCursorOpen() override { return FCursorOpen; }
  void OpenCursor(bool infoQuery) override {
    Trace("OpenCursor");
    TDataSet::OpenCursor(infoQuery);
  }
  void CloseCursor() override {
    Trace("CloseCursor");
    TDataSet::CloseCursor();
  }
  void InternalOpen() override {
    Trace("InternalOpen");
    // Marks the definitions as out of date, so that Update takes the columns as they are now.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    CreateFields();
    BindFields(true);
    // 4 bytes of row id, 2 of item and 1 flag byte, as laid out in the record buffer.
    SetBookmarkSize(7);
    FCursorOpen = true;
    // Before the first row, so the first fetch of the next record reads position 0.
    FCursor = -1;
  }
  void InternalClose() override {
    Trace("InternalClose");
    BindFields(false);
    // Rows, order and stored BLOBs are kept, so a reopened dataset shows the same data.
    FCursorOpen = false;
  }
  void InternalInitFieldDefs() override {
    Trace("InitFieldDefs");
    FieldDefs().Clear();
    for (const TVectorColumn& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
  }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    // Indexed by the enum values, as is kResults below; the order of the names must follow the
    // enums.
    static const char* const kModes[] = {"current", "next", "prior"};
    TGetResult result = Fetch(buffer, mode);
    static const char* const kResults[] = {"", "BOF", "EOF", "error"};
    // The fetch has already run, as the entry ends in its outcome: "GetRecord next 1 b2: 5" is row
    // 5 loaded into buffer 2, and "EOF" stands there when no row was left. The test spares an
    // untraced run from building the text.
    if (FTracing)
      Trace(std::string("GetRecord ") + kModes[mode] + " " + (doCheck ? "1" : "0") + " b" +
            std::to_string(BufferId(buffer)) + ": " +
            (result == grOK ? std::to_string(BufferRow(buffer)) : kResults[result]));
    // Only grError raises; running off either end is an ordinary answer.
    if (result == grError && doCheck) DatabaseError(TDatabaseErrorText::RecordNotFound, this);
    return result;
  }
  void InternalFirst() override {
    Trace("InternalFirst");
    FCursor = -1;
  }
  void InternalLast() override {
    Trace("InternalLast");
    FCursor = static_cast<int32_t>(FOrder.size());
  }
  void InternalSetToRecord(TRecordBuffer buffer) override {
    if (FTracing) Trace("SetToRecord " + std::to_string(BufferRow(buffer)));
    Position(BufferRow(buffer));
  }
  void InternalGotoBookmark(std::span<const uint8_t> bookmark) override {
    int32_t row = 0;
    // The row id alone finds the row; the item part is not used.
    std::memcpy(&row, bookmark.data(), 4);
    Trace("GotoBookmark " + std::to_string(row));
    Position(row);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    uint8_t flag = buffer[FImageSize + 6];
    // A byte above the last known flag is read as bfCurrent instead of being cast to a value the
    // enum doesn't name.
    return flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { buffer[FImageSize + 6] = flag; }
  void GetBookmarkData(TRecordBuffer buffer, std::span<uint8_t> bookmark) override {
    // Row id and item only. The flag byte travels through GetBookmarkFlag and SetBookmarkFlag.
    std::memcpy(bookmark.data(), buffer + FImageSize, 6);
  }
  void SetBookmarkData(TRecordBuffer buffer, std::span<const uint8_t> bookmark) override {
    std::memcpy(buffer + FImageSize, bookmark.data(), 6);
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    Trace("InitRecord");
    std::memset(buffer, 0, static_cast<size_t>(FImageSize));
    // Must follow the clearing above, which covers the null bytes too; now every column is null.
    std::memset(buffer, 1, FColumns.size());
    const int32_t none = -1;
    // Row id -1 marks a record that has no stored row yet; InternalPost replaces it.
    std::memcpy(buffer + FImageSize, &none, 4);
    std::memset(buffer + FImageSize + 4, 0xFF, 2);
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    // A zero flag byte makes each calculated field null until it is set again.
    if (CalcFieldsSize() > 0) std::memset(buffer + FImageSize + 7, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  bool GetCanModify() override {
    Trace("CanModify");
    return !FReadOnly;
  }
  void InternalEdit() override {
    Trace("InternalEdit");
    FPendingBlobs.clear();
  }
  void InternalInsert() override {
    Trace("InternalInsert");
    FPendingBlobs.clear();
    // The new row goes in front of the cursor's row. With 3 rows, cursor 1 gives 1, cursor 3 gives
    // 3 (the end), and a cursor before the first row gives 0.
    FInsertAt = std::clamp(FCursor, 0, static_cast<int32_t>(FOrder.size()));
  }
  void InternalPost() override {
    Trace("InternalPost");
    if (FFailPosts > 0) {
      // Raised before anything is stored, so the buffer and pending BLOBs survive and the post can
      // be tried again.
      --FFailPosts;
      DatabaseError("Record locked", this);
    }
    TRecordBuffer buffer = ActiveBuffer();
    if (State() == dsEdit) {
      // Only the image is stored; the row keeps its id and its place in the order.
      FRows.at(static_cast<size_t>(BufferRow(buffer))).Image.assign(buffer, buffer + FImageSize);
      for (auto& [column, bytes] : FPendingBlobs) FBlobs[{BufferRow(buffer), column}] = std::move(bytes);
      FPendingBlobs.clear();
      return;
    }
    FRows.push_back({std::vector<uint8_t>(buffer, buffer + FImageSize), false});
    const int32_t id = static_cast<int32_t>(FRows.size() - 1);
    // A buffer flagged bfEOF is appended whatever the cursor was; otherwise the place noted by
    // InternalInsert is used.
    const int32_t at = GetBookmarkFlag(buffer) == bfEOF ? static_cast<int32_t>(FOrder.size()) : FInsertAt;
    FOrder.insert(FOrder.begin() + at, id);
    // From here on the buffer names its stored row, so InternalSetToRecord can find it.
    std::memcpy(buffer + FImageSize, &id, 4);
    for (auto& [column, bytes] : FPendingBlobs) FBlobs[{id, column}] = std::move(bytes);
    FPendingBlobs.clear();
    FCursor = at;
  }
  void InternalCancel() override {
    Trace("InternalCancel");
    FPendingBlobs.clear();
  }
  void InternalDelete() override {
    Trace("InternalDelete");
    const int32_t row = BufferRow(ActiveBuffer());
    for (size_t pos = 0; pos < FOrder.size(); ++pos)
      if (FOrder[pos] == row) {
        // Only the order loses the row. Its entry in FRows stays, or every later id would shift.
        FOrder.erase(FOrder.begin() + static_cast<std::ptrdiff_t>(pos));
        // The cursor now stands on the row that followed. Deleting 6 from 5, 6, 7 leaves it at 1,
        // on 7; after deleting the last row it equals the row count.
        FCursor = static_cast<int32_t>(pos);
        return;
      }
  }
  void InternalRefresh() override { Trace("InternalRefresh"); }

 private:
  struct TRow {
    std::vector<uint8_t> Image;
    bool Vanished;
  };

  int32_t BufferRow(TRecordBuffer buffer) const {
    int32_t row = 0;
    // Copied bytewise, since the image size need not be a multiple of 4.
    std::memcpy(&row, buffer + FImageSize, 4);
    return row;
  }
  void Position(int32_t row) {
    for (size_t pos = 0; pos < FOrder.size(); ++pos)
      if (FOrder[pos] == row) {
        FCursor = static_cast<int32_t>(pos);
        return;
      }
    // Distinct from -1, so that Fetch reports an error in every mode rather than starting again at
    // the first row. InternalFirst and InternalLast end this state.
    FCursor = -2;  // a row the order no longer holds
  }
  // Fills the buffer with a stored row and answers whether the row may be seen. On false for a
  // filtered-out row, the buffer has been overwritten all the same.
  bool LoadRow(TRecordBuffer buffer, int32_t id) {
    const TRow& row = FRows[static_cast<size_t>(id)];
    if (row.Vanished) return false;
    std::memcpy(buffer, row.Image.data(), static_cast<size_t>(FImageSize));
    std::memcpy(buffer + FImageSize, &id, 4);
    buffer[FImageSize + 4] = buffer[FImageSize + 5] = 0;
    buffer[FImageSize + 6] = bfCurrent;
    // Calculated after image and bookmark are in place and before the filter, which may look at
    // calculated fields.
    GetCalcFields(buffer);
    return !Filtered() || RecordFilter(buffer);
  }
  TGetResult Fetch(TRecordBuffer buffer, TGetMode mode) {
    const int32_t count = static_cast<int32_t>(FOrder.size());
    if (mode == gmCurrent) {
      // The current row is never skipped over: if it has vanished or is filtered out, the answer
      // is an error.
      if (FCursor < 0 || FCursor >= count) return grError;
      return LoadRow(buffer, FOrder[static_cast<size_t>(FCursor)]) ? grOK : grError;
    }
    if (FCursor == -2) return grError;
    const int32_t step = mode == gmNext ? 1 : -1;
    // Refused rows are stepped over. With rows 4, 5, 6, row 5 vanished and the cursor at 0, next
    // loads row 6 at position 2; another next leaves the cursor at 3 and answers grEOF, and prior
    // then loads row 6 again.
    for (int32_t pos = FCursor + step; pos >= 0 && pos < count; pos += step) {
      FCursor = pos;
      if (LoadRow(buffer, FOrder[static_cast<size_t>(pos)])) return grOK;
    }
    FCursor = mode == gmNext ? count : -1;
    return mode == gmNext ? grEOF : grBOF;
  }

  std::vector<TVectorColumn> FColumns;
  std::vector<int32_t> FOffsets;
  int32_t FImageSize = 0;
  std::vector<TRow> FRows;
  std::vector<int32_t> FOrder;
  int32_t FCursor = -1;
  int32_t FInsertAt = 0;
  bool FCursorOpen = false;
  std::map<TRecordBuffer, int32_t> FBufferIds;
  // Keyed by row id rather than position, so inserts and deletes in FOrder don't disturb it.
  std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> FBlobs;  // (row, column)
  std::map<int32_t, std::vector<uint8_t>> FPendingBlobs;               // column
  std::vector<uint8_t> FReadBlob;
  int32_t FNextBufferId = 0;
  TMasterDataLink FMasterLink;
};

}  // namespace qlv::test
