/*
 * Runs a table whose rows lie in an append-only record store and whose BLOB values lie in a
 * separate temporary stream, each BLOB field's record slot holding the byte position of its value.
 * Creating or loading a table sets up fields, indexes and constraints before the record store,
 * since the store is sized by the record the fields make up. An insert appends the record, makes
 * its number the cursor's position and then feeds the indexes. BLOB values are appended first and
 * the record slot is set afterwards, so a failed write leaves the old value in place. Emptying
 * drops the records and the BLOB stream together, because positions in one mean nothing without
 * the other.
 */
#include "engine/tables/QLVTemporaryTableData.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVTemporaryPageManager.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/streams/QLVTemporaryStream.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalBLOBStream.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "engine/tables/QLVTemporaryRecordManager.h"
#include "engine/tables/QLVTemporaryTableMessages.h"
#include "engine/values/QLVFieldTypes.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

// Every session on "TEMP" has ID 0.
constexpr int32_t kTempSessionID = 0;

}  // namespace

TQLVTemporaryTableData::TQLVTemporaryTableData(TQLVDatabaseData* aDatabaseData, int32_t recordsPerPage,
                                               int32_t allocRecordsBy, int64_t recordMemoryBudget)
    : TQLVTableData(aDatabaseData),
      FRecordsPerPage(recordsPerPage),
      FAllocRecordsBy(allocRecordsBy),
      FRecordMemoryBudget(recordMemoryBudget),
      FPageManager(std::make_unique<TQLVTemporaryPageManager>()) {
  // The cache keeps a plain pointer to the page manager, so the page manager must exist before it,
  // which the initializer list sees to, and must outlive it, which the destructor sees to.
  FCache = std::make_unique<TQLVTableCache>(FPageManager.get(), nullptr);
  FInMemory = false;
  FTemporary = true;
}

TQLVTemporaryTableData::~TQLVTemporaryTableData() {
  // The indexes and the cache reach the page store while they go.
  FIndexManager.reset();
  // FPageManager is destroyed after this body ends, so it is still there for whatever the two
  // resets do with pages.
  FCache.reset();
}

TQLVPageManager* TQLVTemporaryTableData::GetPageManager() { return FPageManager.get(); }

TQLVTemporaryRecordManager* TQLVTemporaryTableData::TemporaryRecordManager() const {
  // The cast is unchecked: it holds because CreateRecordManager below puts in this type. Before
  // that the result is nullptr, which callers test for.
  return static_cast<TQLVTemporaryRecordManager*>(FRecordManager.get());
}

void TQLVTemporaryTableData::CreateRecordManager() {
  // The old store goes before the new one is built, so the buffers of both are not held at once.
  // If the constructor then raises, as it does for a record size of 0 or less, the table is left
  // without a store.
  FRecordManager.reset();
  SetRecordManager(std::make_unique<TQLVTemporaryRecordManager>(GetRecordBufferSize(), FRecordsPerPage,
                                                                FAllocRecordsBy, FRecordMemoryBudget));
}

void TQLVTemporaryTableData::CreateBLOBFile() {
  // Callers also use this to throw away the old values: the stream is replaced, not cut back. A
  // table without BLOB fields ends with a null FBLOBFile, which the stream methods answer with an
  // error and the direct ones with false.
  FBLOBFile.reset();
  if (FBLOBFieldsPresent) FBLOBFile = std::make_unique<TQLVTemporaryStream>();
}

void TQLVTemporaryTableData::FreeBLOBFile() { FBLOBFile.reset(); }

void TQLVTemporaryTableData::TakeUniqueName() {
  std::u16string name;
  do {
    const std::string ansi = MakeUniqueObjectName("TEMPORARY_TABLE_");
    // Widens the name byte by byte to UTF-16, which is right for ASCII characters. With no
    // database there is nothing to clash with, and the first name is taken.
    name.assign(ansi.begin(), ansi.end());
  } while (LDatabaseData != nullptr && LDatabaseData->TableExists(nullptr, name));
  SetTableName(name);
}

void TQLVTemporaryTableData::CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                                         TQLVConstraintDefs* constraintDefs) {
  // A table without fields is refused before anything is changed; the three definition checks
  // below likewise come before the first manager is built.
  if (fieldDefs == nullptr || fieldDefs->Count() == 0) RaiseQLV(10132, msg::SNoFieldsSpecified);
  if (cursor != nullptr) SetTableName(cursor->TableName());
  CheckFieldDefsForCreate(fieldDefs);
  CheckIndexDefsForCreate(indexDefs);
  CheckConstraintDefsForCreate(constraintDefs);
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  // The flag is read from the constraint manager's own definitions, so this test has to follow its
  // creation. It still comes before the record store, so a refused table gets no new store.
  if (FConstraintManager->ConstraintDefs().FForeignKeysExists) {
    RaiseQLV(11426, msg::STempForeignKeysNotSupported);
  }
  // Needs the field manager made above, from which the record size follows.
  CreateRecordManager();
  if (cursor != nullptr) InitCursorRecordLayout(cursor);
  CreateBLOBFile();
  FCreationDate = NowLocal();
}

void TQLVTemporaryTableData::DeleteTable(TQLVBaseSession* session, bool cascade, bool designMode) {
  TQLVTableData::DeleteTable(session, cascade, designMode);
  try {
    // Serves a table without indexes, for which no session is asked for here. With indexes the
    // session's own ID replaces it, and a null session raises.
    int32_t sessionID = kTempSessionID;
    if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) {
      if (session == nullptr) RaiseQLV(11886, msg::SNilPointer);
      sessionID = session->SessionID();
      FIndexManager->DropAllIndexes(sessionID);
    }
    if (FRecordManager != nullptr) FRecordManager->Empty(sessionID);
    FreeBLOBFile();
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
  // The object frees itself, so neither the caller nor code after a call may touch it again. It
  // survives in one case: in design mode with the table still open. Outside design mode it goes
  // even if cursors are open.
  if (!(designMode && IsTableOpened())) delete this;
}

void TQLVTemporaryTableData::EmptyTable(TQLVCursor* cursor, bool skipFKCheck) {
  // The base refuses first, so a refused empty keeps the BLOB values the
  // records refer to.
  TQLVTableData::EmptyTable(cursor, skipFKCheck);
  try {
    if (FRecordManager != nullptr) FRecordManager->Empty(kTempSessionID);
    // With the records gone no slot refers to the old values, so the whole stream can be replaced.
    CreateBLOBFile();
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

void TQLVTemporaryTableData::EmptyOpenTable(TQLVCursor* cursor) {
  const std::vector<TQLVCursor*>& cursors = CursorList();
  // Refused unless the given cursor is the sole one open, since another cursor would be left
  // standing on records that no longer exist.
  if (cursors.size() != 1 || cursors.front() != cursor) RaiseQLV(10072, msg::SCannotDeleteTableOpened, {FTableName});
  EmptyAllIndexes(kTempSessionID);
  try {
    // Unlike EmptyTable, this leaves the first record buffer allocated, which pays off when an
    // open table is emptied and refilled again and again with few rows.
    if (TQLVTemporaryRecordManager* records = TemporaryRecordManager()) records->EmptyKeepingFirstBuffer();
    CreateBLOBFile();
    ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    CancelChanges();
    throw;
  }
}

void TQLVTemporaryTableData::AddForeignKey(TQLVCursor* /*cursor*/, TQLVConstraintDefForeignKey* /*constraintDef*/) {
  // Raises in every case, matching the refusal in CreateTable, so no foreign key can be added
  // later by this way either.
  RaiseQLV(11426, msg::STempForeignKeysNotSupported);
}

TQLVConstraintDefForeignKeyAction* TQLVTemporaryTableData::AddForeignKeyAction(
    TQLVCursor* /*cursor*/, TQLVConstraintDefForeignKey* /*constraintDef*/,
    std::u16string_view /*referencingTableName*/, int32_t /*objectID*/) {
  RaiseQLV(11426, msg::STempForeignKeysNotSupported);
}

void TQLVTemporaryTableData::OpenTable(TQLVCursor* cursor) {
  if (cursor != nullptr) SetTableName(cursor->TableName());
  TQLVTableData::OpenTable(cursor);
}

void TQLVTemporaryTableData::CloseTable(TQLVCursor* cursor) {
  TQLVTableData::CloseTable(cursor);
  // The last cursor to close takes the table with it: DeleteTable is called outside design mode
  // and so frees this object, and nothing may follow this line. A cursor still in the middle of
  // creating the table is exempt.
  if (!IsTableOpened() && !cursor->CreateTableStarted()) DeleteTable(cursor->Session(), true, false);
}

void TQLVTemporaryTableData::AddIndex(TQLVIndexDef* indexDef, TQLVCursor* cursor) {
  TQLVTableData::AddIndex(indexDef, cursor);
  ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
}

int64_t TQLVTemporaryTableData::GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) {
  // The bitmap number is the record number itself, counted from 0. PageNo 5 with PageItemNo 1
  // gives 1 x 2^32 + 5 = 4294967301, and GetRecordIDByBitmapRecNo turns that back into the same
  // pair.
  return TQLVTemporaryRecordManager::RecordNoOf(recordID);
}

TQLVRecordID TQLVTemporaryTableData::GetRecordIDByBitmapRecNo(int64_t recordNo) {
  return TQLVTemporaryRecordManager::RecordIDOf(recordNo);
}

int32_t TQLVTemporaryTableData::CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2) {
  // Compares whole record numbers, not the two parts: PageNo is signed, so record 2^31 has a
  // negative PageNo and would sort before record 0. The result is chosen by comparison because a
  // 64-bit difference need not fit the int32_t returned.
  const int64_t a = TQLVTemporaryRecordManager::RecordNoOf(recordID1);
  const int64_t b = TQLVTemporaryRecordManager::RecordNoOf(recordID2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

namespace {

// The BLOB field `fieldNo` of the table, with room for the 8-byte position
// of its item in the record.
const TQLVFieldDef& BLOBFieldOf(const TQLVTableData& table, int32_t fieldNo) {
  const TQLVFieldDefs* fields = table.TableFieldDefs();
  // The range test must stand before GetDef is called with the number. The size test guards the
  // 8-byte position callers read and write at the field's offset, which in a narrower slot would
  // run into the bytes behind it.
  if (fields == nullptr || fieldNo < 0 || fieldNo >= fields->Count() ||
      !IsBLOBBaseFieldType(fields->GetDef(fieldNo)->FBaseFieldType) ||
      fields->GetDef(fieldNo)->FMemoryDataSize < static_cast<int32_t>(sizeof(int64_t))) {
    const std::u16string& name = table.TableName();
    RaiseQLV(50256, msg::STempNotABLOBField, {fieldNo, std::string(name.begin(), name.end())});
  }
  return *fields->GetDef(fieldNo);
}

}  // namespace

TStream* TQLVTemporaryTableData::InternalCreateBlobStream(TQLVCursor* cursor, bool toInsert, int32_t fieldNo,
                                                          TQLVBLOBOpenMode openMode) {
  if (FBLOBFile == nullptr) RaiseQLV(10140, msg::SNilPointer);
  const TQLVFieldDef& field = BLOBFieldOf(*this, fieldNo);
  // The stream works on its own copy of the value's stored bytes. Changes stay there until
  // WriteBLOBFieldToRecordBuffer appends them to FBLOBFile.
  auto storage = std::make_unique<TQLVTemporaryStream>();
  TQLVBLOBDescriptor descriptor;
  descriptor.BlockSize = field.FBLOBBlockSize;
  descriptor.CompressionAlgorithm = field.FBLOBCompressionAlgorithm;
  descriptor.CompressionMode = field.FBLOBCompressionMode;
  const uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  // The value starts empty for an insert, for write mode, without a record buffer or when the
  // field is null. In the other cases the slot holds a position that can be read, so the null test
  // must come before it is decoded.
  const bool toCreate = toInsert || openMode == bomWrite || buffer == nullptr || IsRecordFieldNull(buffer, fieldNo);
  if (!toCreate) {
    descriptor = ReadBLOBItem(DecodeFixed<int64_t>(buffer + field.FMemoryOffset), field, *storage);
    // ReadBLOBItem leaves the copy positioned behind its last byte, so it is put back to the start
    // before the BLOB stream is built on it.
    storage->SetPosition(0);
  }
  auto blob = std::make_unique<TQLVCompressedBLOBStream>(*storage, descriptor, toCreate, false);
  // `blob` refers to the stream owned by `storage`. Moving the owner does not move the stream
  // itself, so the reference stays good, provided both live in the same object. The caller gets a
  // raw pointer that nothing here keeps.
  return new TQLVLocalBLOBStream(std::move(storage), std::move(blob), cursor, openMode, fieldNo);
}

void TQLVTemporaryTableData::WriteBLOBFieldToRecordBuffer(TQLVCursor* cursor, int32_t fieldNo,
                                                          TStream* blobStream) {
  if (FBLOBFile == nullptr) RaiseQLV(10144, msg::SNilPointer);
  const TQLVFieldDef& field = BLOBFieldOf(*this, fieldNo);
  auto* local = dynamic_cast<TQLVLocalBLOBStream*>(blobStream);
  uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  if (local == nullptr || buffer == nullptr) RaiseQLV(10144, msg::SNilPointer);
  // An untouched stream leaves slot and null bit alone, so saving a row does not append a second
  // copy of an unchanged value.
  if (!local->Modified()) return;
  // An empty value is stored as null and takes no room in the BLOB stream. The old position stays
  // in the slot, but readers test the null bit first.
  if (local->GetSize() == 0) {
    SetRecordNullBit(buffer, fieldNo, true);
    return;
  }
  // A changed value gets a new item at the end. The former item stays in the stream, unreferenced
  // by this record, until the BLOB stream is replaced.
  const int64_t position = AppendBLOBItem(local->BLOBStream());
  EncodeFixed<int64_t>(buffer + field.FMemoryOffset, position);
  SetRecordNullBit(buffer, fieldNo, false);
}

namespace {

// The item in front of each value in the BLOB stream.
constexpr int32_t kBLOBItemSize = 20;

// `count` bytes from the position of `source` to the position of `dest`.
void CopyStreamBytes(TStream& source, TStream& dest, int64_t count, int32_t readCode, int32_t writeCode) {
  constexpr int64_t kChunk = 65536;
  // One buffer serves the whole copy and is no larger than the count needs: 150000 bytes go as
  // 65536, 65536 and 18928. A count of 0 allocates nothing and skips the loop. Both streams end up
  // behind the copied bytes.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kChunk)));
  for (int64_t left = count; left > 0;) {
    const int32_t n = static_cast<int32_t>(std::min(left, kChunk));
    ReadStreamBuffer(chunk.data(), n, source, readCode);
    WriteStreamBuffer(chunk.data(), n, dest, writeCode);
    left -= n;
  }
}

}  // namespace

int64_t TQLVTemporaryTableData::AppendBLOBItem(TQLVCompressedBLOBStream& value) {
  if (FBLOBFile == nullptr) RaiseQLV(10144, msg::SNilPointer);
  // Items are appended at the end. With 500 bytes in the stream, a value of 100 bytes compressed
  // to 60 has its item at 500, its data at 520 to 579, and the next item starts at 580.
  const int64_t position = FBLOBFile->Size();
  const int64_t compressedLength = value.CompressedSize();
  std::array<uint8_t, kBLOBItemSize> item{};
  // The 20 bytes are the block count at 0 (4 bytes), the uncompressed size at 4 and the stored
  // length at 12 (8 bytes each). ReadBLOBItem, ReadStoredBLOB and WriteStoredBLOB use the same
  // offsets, and saved table streams contain them, so they must change together.
  EncodeFixed<uint32_t>(item.data(), static_cast<uint32_t>(value.BLOBDescriptor().NumBlocks));
  EncodeFixed<int64_t>(item.data() + 4, value.Size());
  EncodeFixed<int64_t>(item.data() + 12, compressedLength);
  // Reads share this stream and leave its position anywhere, so it is set to the end before
  // writing.
  SetStreamPosition(*FBLOBFile, 10422, position);
  try {
    WriteStreamBuffer(item.data(), kBLOBItemSize, *FBLOBFile, 10145);
    TStream& source = value.CompressedStream();
    SetStreamPosition(source, 10422, 0);
    CopyStreamBytes(source, *FBLOBFile, compressedLength, 10142, 10145);
  } catch (...) {
    // A half-written item would sit in front of the next one.
    FBLOBFile->SetSize(position);
    throw;
  }
  return position;
}

namespace {

// The uncompressed BLOB field `fieldNo` of the table, as BLOBFieldOf would
// accept it; null for any other field.
const TQLVFieldDef* UncompressedBLOBField(const TQLVTableData& table, int32_t fieldNo) {
  const TQLVFieldDefs* fields = table.TableFieldDefs();
  const TQLVFieldDef* field =
      fields != nullptr && fieldNo >= 0 && fieldNo < fields->Count() ? fields->GetDef(fieldNo) : nullptr;
  // Null, where BLOBFieldOf raises, lets ReadStoredBLOB and WriteStoredBLOB return false so that
  // the caller can go through a BLOB stream instead.
  if (field == nullptr || !IsBLOBBaseFieldType(field->FBaseFieldType) ||
      field->FMemoryDataSize < static_cast<int32_t>(sizeof(int64_t)) || field->FBLOBCompressionAlgorithm != acaNone)
    return nullptr;
  return field;
}

}  // namespace

bool TQLVTemporaryTableData::ReadStoredBLOB(TQLVCursor* cursor, int32_t fieldNo, TQLVValueBuffer& data,
                                            int32_t& size, int32_t zeros) {
  const uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  const TQLVFieldDef* field = UncompressedBLOBField(*this, fieldNo);
  // Every false return comes before `size` and `data` are set, so the caller's variables are
  // unchanged when it turns to the stream instead.
  if (FBLOBFile == nullptr || buffer == nullptr || field == nullptr) return false;
  if (IsRecordFieldNull(buffer, fieldNo)) {
    size = 0;
    // A null value reads as size 0, yet the buffer still has the `zeros` zero bytes the caller
    // wants behind a value.
    data.AllocateZeroed(zeros);
    return true;
  }
  // The item as ReadBLOBItem checks it; an uncompressed value is the first
  // bytes of its item's data. Anything else is left to the stream.
  const int64_t position = DecodeFixed<int64_t>(buffer + field->FMemoryOffset);
  // A stream still in memory is read where its bytes lie: a result's rows
  // read their values one after another, each through no seek and reads.
  const TQLVMemoryStream* memory = FBLOBFile->MemoryStream();
  const int64_t fileSize = memory != nullptr ? memory->StreamSize() : FBLOBFile->Size();
  // Subtracting on the size side keeps a huge position from overflowing a sum. In a stream of 500
  // bytes the last position accepted is 480, where an item with no data just fits; a stream
  // shorter than an item accepts none.
  if (position < 0 || position > fileSize - kBLOBItemSize) return false;
  const uint8_t* at = memory != nullptr ? reinterpret_cast<const uint8_t*>(memory->Buffer()) + position : nullptr;
  std::array<uint8_t, kBLOBItemSize> item{};
  if (at != nullptr) {
    std::memcpy(item.data(), at, kBLOBItemSize);
  } else {
    SetStreamPosition(*FBLOBFile, 10141, position);
    ReadStreamBuffer(item.data(), kBLOBItemSize, *FBLOBFile, 10142);
  }
  const int64_t valueSize = DecodeFixed<int64_t>(item.data() + 4);
  const int64_t length = DecodeFixed<int64_t>(item.data() + 12);
  // The stored length must fit between the item and the end of the stream, and the value within
  // that length. The last test keeps size + zeros within int32_t: with 2 zero bytes the largest
  // value is 2147483645 bytes.
  if (length < 0 || length > fileSize - position - kBLOBItemSize || valueSize < 0 || valueSize > length ||
      valueSize > std::numeric_limits<int32_t>::max() - zeros)
    return false;
  size = static_cast<int32_t>(valueSize);
  // Allocates the trailing zeros along with the value; the copy below fills just the first `size`
  // bytes.
  data.AllocateZeroed(size + zeros);
  if (size > 0 && at != nullptr) {
    std::memcpy(data.Data(), at + kBLOBItemSize, static_cast<size_t>(size));
  } else if (size > 0) {
    // No seek is needed, because reading the item left the stream at the first byte of the data.
    ReadStreamBuffer(data.Data(), size, *FBLOBFile, 10142);
  }
  return true;
}

bool TQLVTemporaryTableData::WriteStoredBLOB(TQLVCursor* cursor, int32_t fieldNo, std::span<const uint8_t> bytes) {
  uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  const TQLVFieldDef* field = UncompressedBLOBField(*this, fieldNo);
  // False means nothing was written and the record is as before. The size limit is there because
  // the length is passed to WriteStreamBuffer as an int32_t.
  if (FBLOBFile == nullptr || buffer == nullptr || field == nullptr ||
      bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  // The same outcome as in WriteBLOBFieldToRecordBuffer: empty becomes null, without an item.
  if (bytes.empty()) {
    SetRecordNullBit(buffer, fieldNo, true);
    return true;
  }
  // The item an uncompressed stream's value gets: no blocks, its size
  // twice, then its bytes.
  const int64_t position = FBLOBFile->Size();
  const auto size = static_cast<int64_t>(bytes.size());
  std::array<uint8_t, kBLOBItemSize> item{};
  EncodeFixed<uint32_t>(item.data(), 0);
  EncodeFixed<int64_t>(item.data() + 4, size);
  EncodeFixed<int64_t>(item.data() + 12, size);
  SetStreamPosition(*FBLOBFile, 10422, position);
  try {
    WriteStreamBuffer(item.data(), kBLOBItemSize, *FBLOBFile, 10145);
    WriteStreamBuffer(bytes.data(), static_cast<int32_t>(size), *FBLOBFile, 10145);
  } catch (...) {
    // Cuts off whatever part of the item got written, so the stream again ends where the last
    // complete item does. The slot is set after this block and still holds its old content.
    FBLOBFile->SetSize(position);
    throw;
  }
  EncodeFixed<int64_t>(buffer + field->FMemoryOffset, position);
  SetRecordNullBit(buffer, fieldNo, false);
  return true;
}

TQLVBLOBDescriptor TQLVTemporaryTableData::ReadBLOBItem(int64_t position, const TQLVFieldDef& field,
                                                        TStream& compressed) {
  if (FBLOBFile == nullptr) RaiseQLV(10140, msg::SNilPointer);
  SetStreamPosition(*FBLOBFile, 10141, position);
  std::array<uint8_t, kBLOBItemSize> item{};
  ReadStreamBuffer(item.data(), kBLOBItemSize, *FBLOBFile, 10142);
  const int64_t length = DecodeFixed<int64_t>(item.data() + 12);
  // Taken to hold the length against what really follows the item: in a stream of 600 bytes, an
  // item at 500 can have at most 80 bytes of data. Without this a bad length would be caught only
  // in the middle of the copy.
  const int64_t size = FBLOBFile->Size();
  // The slot and the stream may both come from a loaded table stream.
  if (length < 0 || length > size - position - kBLOBItemSize) {
    RaiseQLV(50255, msg::STempBLOBItemInvalid, {position, length, size});
  }
  TQLVBLOBDescriptor descriptor;
  // Block size and compression come from the field, as they are not part of the item. Values
  // already stored can therefore be read only while the field keeps the settings they were written
  // with.
  descriptor.BlockSize = field.FBLOBBlockSize;
  descriptor.CompressionAlgorithm = field.FBLOBCompressionAlgorithm;
  descriptor.CompressionMode = field.FBLOBCompressionMode;
  descriptor.NumBlocks = DecodeFixed<uint32_t>(item.data());
  descriptor.UncompressedSize = DecodeFixed<int64_t>(item.data() + 4);
  // Taken before the copy, so it names where the data begins in `compressed`, not its place in
  // FBLOBFile.
  descriptor.StartPosition = compressed.Position();
  CopyStreamBytes(*FBLOBFile, compressed, length, 10142, 10145);
  return descriptor;
}

bool TQLVTemporaryTableData::InsertRecord(TQLVCursor* cursor) {
  if (FRecordManager == nullptr) RaiseQLV(10134, msg::SNilPointer);
  if (cursor == nullptr || cursor->CurrentRecordBuffer() == nullptr) RaiseQLV(10135, msg::SNilPointer);
  // The position before the insert serves only a cursor's set of visible
  // records; saving it costs an engine buffer every row.
  TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
  // Stays empty unless the cursor has an active bitmap, and its emptiness later decides whether
  // the bitmap is updated.
  TQLVMemoryBlock position;
  if (bitmap != nullptr && bitmap->Active()) position = cursor->SavePosition();
  bool stored = false;
  try {
    TQLVRecordID recordID;
    try {
      // An engine exception from the store counts as a record that was not stored and turns into a
      // false result. Other exceptions pass to the outer handler, which frees the saved position
      // and raises them again.
      stored = FRecordManager->AddRecord(cursor->CurrentRecordBuffer(), recordID, -1);
    } catch (const EQLVException&) {
      stored = false;
    }
    if (stored) {
      // Must precede the index insert, which is handed just the cursor and has no other way to
      // learn the new record's ID.
      cursor->SetCurrentRecordID(recordID);
      if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) {
        FIndexManager->InsertRecord(*cursor);
        ApplyChanges(FTableState.TableState, TQLVDBStateType::dbstNone, 0);
      }
      cursor->SetFirstPosition(false);
      cursor->SetLastPosition(false);
      if (!position.Empty()) UpdateBitmapAfterInsert(cursor, position.Data());
    }
  } catch (...) {
    cursor->FreePosition(position);
    throw;
  }
  // The saved position is released on success and on a false result; the handler above does it
  // when an exception leaves.
  cursor->FreePosition(position);
  return stored;
}

bool TQLVTemporaryTableData::AdoptRecords(TQLVCursor* cursor, TQLVRecordBlocks& records) {
  TQLVTemporaryRecordManager* store = TemporaryRecordManager();
  // Adopted records bypass InsertRecord, so no index entries would be made for them. A table with
  // indexes is therefore refused, and so is a cursor with an active bitmap, which would not learn
  // of the new rows.
  if (store == nullptr || cursor == nullptr || (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0))
    return false;
  if (const TQLVRecordBitmap* bitmap = cursor->RecordBitmap(); bitmap != nullptr && bitmap->Active()) return false;
  // The slot width is tested first because a successful AdoptRecords takes the blocks over at
  // once. On false they are still the caller's, who can insert the rows singly.
  if (records.SlotSize < cursor->RecordBufferSize() || !store->AdoptRecords(records)) return false;
  // Leaves the cursor on the last record, as a run of single inserts would: after 3 records it
  // stands on record 2, counting from 0.
  cursor->SetCurrentRecordID(TQLVTemporaryRecordManager::RecordIDOf(store->GetRecordCount() - 1));
  cursor->SetFirstPosition(false);
  cursor->SetLastPosition(false);
  return true;
}

void TQLVTemporaryTableData::DeleteVisibleRecords(TQLVCursor* /*cursor*/) {
  // A record's ID is its place in an append-only store, so single rows cannot be taken out; the
  // table can only be emptied as a whole.
  RaiseQLV(11301, msg::SOperationNotSupported);
}

void TQLVTemporaryTableData::InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) {
  if (FRecordManager == nullptr) RaiseQLV(10136, msg::SNilPointer);
  // Row numbers count from 1, record numbers from 0: row 5 is record 4, and 1, 0 and negative
  // numbers all give record 0. The upper end is not checked here.
  cursor->SetCurrentRecordID(TQLVTemporaryRecordManager::RecordIDOf(recNo < 2 ? 0 : recNo - 1));
}

int64_t TQLVTemporaryTableData::InternalGetRecNo(TQLVCursor* cursor) {
  if (FRecordManager == nullptr) RaiseQLV(10137, msg::SNilPointer);
  // The reverse of InternalSetRecNo: record 4 is row 5.
  return TQLVTemporaryRecordManager::RecordNoOf(cursor->CurrentRecordID()) + 1;
}

void TQLVTemporaryTableData::SaveTableToStream(TStream& stream, TQLVCompressionAlgorithm /*compressionAlgorithm*/,
                                               uint8_t /*compressionMode*/, int32_t /*blockSize*/,
                                               bool /*skipCheckIsTableOpened*/) {
  if (FFieldManager == nullptr || FIndexManager == nullptr || FRecordManager == nullptr) {
    RaiseQLV(10153, msg::SNilPointer);
  }
  // The order fields, indexes, records, BLOB size, BLOB bytes is the stream's format, and
  // LoadTableFromStream reads in the same order. Constraints are not written. The compression
  // arguments are ignored.
  FFieldManager->SaveToStream(stream);
  FIndexManager->SaveToStream(stream);
  FRecordManager->SaveToStream(stream);
  // The size is written even when it is 0, since the reader expects it in every stream. The BLOB
  // stream is copied whole, replaced values included, so the positions in the records remain right
  // without being rewritten.
  const int64_t blobSize = FBLOBFile != nullptr ? FBLOBFile->Size() : 0;
  WriteStreamInt64(blobSize, stream, 11194);
  if (blobSize > 0) {
    // The copy puts the stream's position back where it started.
    FBLOBFile->SaveToStream(stream);
    stream.Seek(blobSize, soCurrent);
  }
}

void TQLVTemporaryTableData::LoadTableFromStream(TQLVCursor* cursor, TStream& stream) {
  TQLVTableData::LoadTableFromStream(cursor, stream);
  // The loaded table gets a generated name, so it cannot clash with a table already in the
  // database.
  TakeUniqueName();
  // Held locally until the fields have been checked, so a bad BLOB block size raises before
  // FFieldManager is replaced.
  auto fieldManager = std::make_unique<TQLVBaseFieldManager>(this, nullptr);
  fieldManager->LoadFromStream(stream);
  TQLVFieldDefs& fields = fieldManager->FieldDefs();
  // The offsets must be settled before CreateRecordManager asks for the record size.
  fields.RecalcFieldOffsets();
  bool blobFieldsPresent = false;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQLVFieldDef* field = fields.GetDef(i);
    if (field == nullptr || !IsBLOBBaseFieldType(field->FBaseFieldType)) continue;
    blobFieldsPresent = true;
    if (field->FBLOBBlockSize <= 0) RaiseQLV(11333, msg::SBLOBBlockSizeZero, {field->Name()});
  }
  FFieldManager = std::move(fieldManager);
  // CreateBLOBFile looks at this flag, so it has to be set from the loaded fields before that
  // call.
  FBLOBFieldsPresent = blobFieldsPresent;
  // The stream has no constraints, so this manager is made without definitions. The index manager
  // starts the same way and then loads its own.
  CreateConstraintManager(nullptr);
  CreateIndexManager(nullptr);
  FIndexManager->LoadFromStream(stream);
  CreateRecordManager();
  // The store refuses a stream whose record size differs from its own, so it must already have
  // been built from the loaded fields.
  FRecordManager->LoadFromStream(stream);
  const int64_t blobSize = ReadStreamInt64(stream, 11195);
  // Measured after the 8-byte size has been read, so it counts just what is left for the BLOB
  // data.
  const int64_t bytesLeft = StreamBytesLeft(stream);
  // A BLOB stream without BLOB fields could never be read back.
  if (blobSize < 0 || blobSize > bytesLeft || (blobSize > 0 && !FBLOBFieldsPresent)) {
    RaiseQLV(50254, msg::STempBLOBSizeInvalid, {blobSize, bytesLeft});
  }
  CreateBLOBFile();
  if (blobSize > 0) {
    // Loads the bytes from position 0 of the new stream, which keeps the positions in the loaded
    // records right. The seek below then moves the source past them.
    FBLOBFile->LoadFromStreamWithPosition(stream, stream.Position(), blobSize);
    stream.Seek(blobSize, soCurrent);
  }
}

}  // namespace qlv
