/*
 * Saving goes twice over the start of the stream. The header and identity are written with
 * provisional sizes, then the data part, straight to the stream or through memory and a
 * compressor, and then the header and identity again with the final sizes. Loading checks the
 * header, reads the identity, inflates the data part if needed and hands it to LoadDataPart, which
 * must read the sections in the order WriteDataPart wrote them. BLOB values change form on the
 * way: a record slot holds a TQLVBLOBBlocks handle in memory and a position within the data part
 * in the stream.
 */
#include "engine/tables/QLVTableStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVMemoryTableMessages.h"
#include "engine/tables/QLVSequenceManager.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableState.h"

namespace qlv {

namespace {

constexpr std::array<uint8_t, 4> kSignature = {'A', 'C', 'S', '5'};
// A BLOB item: NumBlocks Int32, uncompressed size Int64, data length Int64.
constexpr int32_t kBLOBItemSize = 20;

// The header in memory. Its layout here is free, since EncodeHeader and DecodeHeader place each
// field by explicit offset and the compiler's padding never reaches the stream. The reserved bytes
// have no field.
struct TTableStreamHeader {
  std::array<uint8_t, 4> Signature = kSignature;
  double Version = kTableStreamVersion;
  int64_t RecordCount = 0;
  int64_t UncompressedSize = 0;
  int32_t CompressedSize = 0;
  uint8_t CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 1;
};

// The array starts zeroed and nothing is stored at offsets 28 to 35, which is how the reserved
// bytes go out as zero.
std::array<uint8_t, kTableStreamHeaderSize> EncodeHeader(const TTableStreamHeader& header) {
  std::array<uint8_t, kTableStreamHeaderSize> bytes{};
  std::memcpy(bytes.data(), header.Signature.data(), 4);
  EncodeFixed<double>(bytes.data() + 4, header.Version);
  EncodeFixed<int64_t>(bytes.data() + 12, header.RecordCount);
  EncodeFixed<int64_t>(bytes.data() + 20, header.UncompressedSize);
  EncodeFixed<int32_t>(bytes.data() + 36, header.CompressedSize);
  bytes[40] = header.CompressionAlgorithm;
  bytes[41] = header.CompressionMode;
  return bytes;
}

// Takes the bytes as they are and checks nothing. LoadTableStream must test the signature,
// version, count, algorithm and sizes before it uses them.
TTableStreamHeader DecodeHeader(const std::array<uint8_t, kTableStreamHeaderSize>& bytes) {
  TTableStreamHeader header;
  std::memcpy(header.Signature.data(), bytes.data(), 4);
  header.Version = DecodeFixed<double>(bytes.data() + 4);
  header.RecordCount = DecodeFixed<int64_t>(bytes.data() + 12);
  header.UncompressedSize = DecodeFixed<int64_t>(bytes.data() + 20);
  header.CompressedSize = DecodeFixed<int32_t>(bytes.data() + 36);
  header.CompressionAlgorithm = bytes[40];
  header.CompressionMode = bytes[41];
  return header;
}

// SaveTableStream calls this twice at the same position. The length depends on the table name and
// comment, so neither may change during a save: a longer second writing would run over the start
// of the data part.
void WriteHeaderAndIdentity(TQLVTableData& table, TStream& stream, const TTableStreamHeader& header) {
  const auto bytes = EncodeHeader(header);
  WriteStreamBuffer(bytes.data(), kTableStreamHeaderSize, stream, 10156);
  WriteStreamWideString(table.TableName(), stream, 10157);
  uint8_t date[8];
  EncodeFixed<double>(date, table.CreationDate());
  WriteStreamBuffer(date, 8, stream, 11982);
  std::array<uint8_t, kTableStateSize> state{};
  EncodeTableState(table.TableStateRecord(), state);
  WriteStreamBuffer(state.data(), kTableStateSize, stream, 11983);
  WriteStreamWideString(table.Comment(), stream, 11962);
  // A table without a database writes 0. The loader only ever raises its counter, so a 0 changes
  // nothing in a counter that is at 0 or above.
  const int64_t sequenceValue =
      table.DatabaseData() != nullptr ? table.DatabaseData()->ObjectIdSequence().FLastValue : 0;
  WriteStreamInt64(sequenceValue, stream, 10416);
}

// Writes the record at `data`'s position: the buffer with each non-null
// BLOB field's slot holding the position of its item within the data part
// (which starts at `dataStart`), then the items in field order. `record` is
// a scratch copy the slots may be rewritten in.
void WriteRecordWithBLOBs(const TQLVFieldDefs& fields, uint8_t* record, int32_t recordSize, TStream& data,
                          int64_t dataStart) {
  // For a 100-byte record at position 500 with BLOB values of 30 and 0 bytes, the first item is at
  // 600, the second at 600 + 20 + 30 = 650, and the next record starts at 670.
  const int64_t recordPos = data.Position() - dataStart;
  int64_t itemPos = recordPos + recordSize;
  struct TItem {
    uint32_t Handle;
    int64_t Length;
  };
  // Two passes are needed because the slots go out before the items, so every length must be known
  // first. The handles are kept here since the slots that held them are overwritten.
  std::vector<TItem> items;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQLVFieldDef* field = fields.GetDef(i);
    if (field == nullptr || !IsBLOBBaseFieldType(field->FBaseFieldType) || IsRecordFieldNull(record, i)) continue;
    // The handle takes the first 4 bytes of the 8-byte slot and must be read before the position
    // is stored over it.
    const uint32_t handle = DecodeFixed<uint32_t>(record + field->FMemoryOffset);
    int64_t length = -1;
    TQLVBLOBBlocks::Instance().Read(handle, [&length](std::span<const uint8_t> block) {
      length = static_cast<int64_t>(block.size()) - kBLOBBlockHeaderBytes;
    });
    // The length is still -1 when Read did not call back, and it is also negative for a block
    // shorter than its own header. An empty value has length 0 and passes.
    if (length < 0) RaiseQLV(10196, msg::SNilPointer);
    items.push_back({handle, length});
    EncodeFixed<int64_t>(record + field->FMemoryOffset, itemPos);
    itemPos += kBLOBItemSize + length;
  }
  WriteStreamBuffer(record, recordSize, data, 10197);
  for (const TItem& item : items) {
    bool written = false;
    // The block in memory starts with the same two fields as the item, NumBlocks and the
    // uncompressed size. The item adds the data length after them, because in the stream nothing
    // else tells where the value ends.
    TQLVBLOBBlocks::Instance().Read(item.Handle, [&](std::span<const uint8_t> block) {
      uint8_t head[kBLOBItemSize];
      EncodeFixed<int32_t>(head, DecodeFixed<int32_t>(block.data()));
      EncodeFixed<int64_t>(head + 4, DecodeFixed<int64_t>(block.data() + 4));
      EncodeFixed<int64_t>(head + 12, item.Length);
      WriteStreamBuffer(head, kBLOBItemSize, data, 10198);
      if (item.Length > 0) {
        WriteStreamBuffer(block.data() + kBLOBBlockHeaderBytes, static_cast<int32_t>(item.Length), data, 10199);
      }
      written = true;
    });
    // The slot already written points to this item, so a value that can no longer be read must
    // stop the save.
    if (!written) RaiseQLV(10196, msg::SNilPointer);
  }
}

void WriteDataPart(TQLVTableData& table, TStream& data, int64_t recordCount) {
  // Item positions count from here, so a stream reads the same wherever it
  // is copied to.
  const int64_t dataStart = data.Position();
  if (table.FieldManager() == nullptr || table.ConstraintManager() == nullptr || table.IndexManager() == nullptr) {
    RaiseQLV(10196, msg::SNilPointer);
  }
  // LoadDataPart reads these four sections in the same order. A change here needs the same change
  // there.
  table.SaveSequencesToStream(data);
  table.FieldManager()->SaveToStream(data);
  table.ConstraintManager()->SaveToStream(data);
  table.IndexManager()->SaveToStream(data);
  // Without records not even the store's state is written. The loader returns at the same point,
  // so both sides must test the same count.
  if (recordCount == 0) { return; }
  TQLVBaseRecordManager* store = table.RecordManager();
  if (store == nullptr) { RaiseQLV(10196, msg::SNilPointer); }
  store->SaveToStream(data);
  const int32_t recordSize = store->RecordBufferSize();
  const bool blobFields = table.BLOBFieldsPresent();
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  // FirstPosition with grmNext makes the first call deliver the first record, and nav then carries
  // the place from call to call. Each call refills the one scratch buffer, so WriteRecordWithBLOBs
  // can rewrite slots in it. The loader reads exactly the number of records in the header, so this
  // walk has to yield that many.
  TQLVNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = record.data();
  for (;;) {
    store->GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) { break; }
    if (blobFields) {
      WriteRecordWithBLOBs(*table.TableFieldDefs(), record.data(), recordSize, data, dataStart);
    } else {
      WriteStreamBuffer(record.data(), recordSize, data, 10200);
    }
  }
}

}  // namespace

void SaveTableStream(TQLVTableData& table, TStream& stream, TQLVCompressionAlgorithm compressionAlgorithm,
                     uint8_t compressionMode, int32_t blockSize) {
  const int64_t startPos = stream.Position();
  TTableStreamHeader header;
  header.CompressionAlgorithm = compressionAlgorithm;
  // Mode 0 is recorded and used as 1, the lowest mode the format knows.
  header.CompressionMode = compressionMode == 0 ? 1 : compressionMode;
  header.CompressedSize = blockSize;
  header.RecordCount = table.RecordManager() != nullptr ? table.RecordManager()->GetRecordCount() : 0;
  WriteHeaderAndIdentity(table, stream, header);

  std::exception_ptr failure;
  try {
    // Without compression the data part goes straight to the caller's stream and UncompressedSize
    // stays 0.
    if (compressionAlgorithm == acaNone) {
      WriteDataPart(table, stream, header.RecordCount);
    } else {
      TQLVMemoryStream data;
      // A fresh stream grown write by write costs more than the save itself.
      const int64_t recordBytes =
          header.RecordCount * (table.RecordManager() != nullptr ? table.RecordManager()->RecordBufferSize() : 0);
      // The size is only an estimate: 1000 records of 200 bytes give 200000 + 65536 = 265536, with
      // BLOB data not counted. The cap of 1 << 30 keeps the value within Int32.
      data.SetApproximateSize(static_cast<int32_t>(std::min<int64_t>(recordBytes + 65536, 1 << 30)));
      WriteDataPart(table, data, header.RecordCount);
      std::vector<uint8_t> packed;
      const std::span<const uint8_t> plain(reinterpret_cast<const uint8_t*>(data.Buffer()), static_cast<size_t>(data.Size()));
      // The header holds the compressed size as Int32, so a block above 2147483647 bytes counts as
      // a failed compression too.
      if (!CompressBuffer(compressionAlgorithm, header.CompressionMode, plain, packed) ||
          packed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        RaiseQLV(50242, msg::STableStreamCompressFailed, {compressionAlgorithm, header.CompressionMode});
      }
      // Both sizes are set before the block is written, so that the second header carries them
      // even if that write fails.
      header.CompressedSize = static_cast<int32_t>(packed.size());
      header.UncompressedSize = data.Size();
      WriteStreamBuffer(packed.data(), header.CompressedSize, stream, 10156);
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // The header goes back with the final sizes also after a failure, so that
  // a reader never takes the caller's block size for a compressed size.
  try {
    const int64_t endPos = stream.Position();
    // The end is noted first, because the caller's stream must be left behind the data part and
    // not behind the rewritten identity.
    SetStreamPosition(stream, 10155, startPos);
    WriteHeaderAndIdentity(table, stream, header);
    SetStreamPosition(stream, 10155, endPos);
  } catch (...) {
    // When the save itself failed, that first error is the one the caller gets. An error from the
    // rewriting is raised only if there was none before.
    if (!failure) { throw; }
  }
  if (failure) { std::rethrow_exception(failure); }
}

namespace {

// Replaces the item positions in the BLOB slots of `record`, just read
// from `data`, by blocks made from the items that follow it. Positions count
// from `dataStart`; the items must follow the buffer in field order, each
// inside the bytes left; `handles` gets every block made, for the caller to
// release on failure.
void ReadRecordBLOBs(const TQLVFieldDefs& fields, uint8_t* record, int32_t recordSize, TStream& data,
                     int64_t dataStart, std::vector<uint32_t>& handles) {
  // The first item has to start where the record buffer ended. With the record at 500 and 100
  // bytes long this is 600, and after a 30-byte value it becomes 650. Since each position must
  // equal this value, items can neither overlap nor leave gaps.
  int64_t expected = data.Position() - dataStart;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQLVFieldDef* field = fields.GetDef(i);
    if (field == nullptr || !IsBLOBBaseFieldType(field->FBaseFieldType) || IsRecordFieldNull(record, i)) continue;
    // The whole 8-byte slot must lie inside the record before it is read or written. In a 100-byte
    // record, offset 92 is the last one accepted.
    if (field->FMemoryOffset < 0 || field->FMemoryOffset + 8 > recordSize) {
      RaiseQLV(50241, msg::SInvalidTableStreamSize, {"BLOB field offset", field->FMemoryOffset, recordSize});
    }
    const int64_t position = DecodeFixed<int64_t>(record + field->FMemoryOffset);
    if (position != expected) {
      RaiseQLV(50241, msg::SInvalidTableStreamSize, {"BLOB position", position, StreamBytesLeft(data)});
    }
    SetStreamPosition(data, 10202, dataStart + position);
    uint8_t head[kBLOBItemSize];
    ReadStreamBuffer(head, kBLOBItemSize, data, 10203);
    const int32_t numBlocks = DecodeFixed<int32_t>(head);
    const int64_t uncompressedSize = DecodeFixed<int64_t>(head + 4);
    const int64_t length = DecodeFixed<int64_t>(head + 12);
    // Measured after the item's head was read, so the length is compared with the bytes that can
    // really follow.
    const int64_t left = StreamBytesLeft(data);
    // All three numbers come from the stream and are checked before the allocation. The last test
    // keeps the data plus the block header within Int32.
    if (numBlocks < 0 || uncompressedSize < 0 || length < 0 || length > left ||
        length > std::numeric_limits<int32_t>::max() - kBLOBBlockHeaderBytes) {
      RaiseQLV(50241, msg::SInvalidTableStreamSize, {"BLOB length", length, left});
    }
    // Rebuilds the block in the layout WriteRecordWithBLOBs takes apart: NumBlocks at 0, the
    // uncompressed size at 4, the data after the block header. The length itself is not stored, as
    // it follows from the block's size.
    TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(length + kBLOBBlockHeaderBytes);
    EncodeFixed<int32_t>(block.Data(), numBlocks);
    EncodeFixed<int64_t>(block.Data() + 4, uncompressedSize);
    if (length > 0) ReadStreamBuffer(block.Data() + kBLOBBlockHeaderBytes, static_cast<int32_t>(length), data, 10204);
    const uint32_t handle = TQLVBLOBBlocks::Instance().Add(std::move(block));
    handles.push_back(handle);
    // The position filled 8 bytes and the handle fills only 4, so the slot is cleared first.
    // Otherwise the upper half of a large position would stay behind the handle.
    EncodeFixed<int64_t>(record + field->FMemoryOffset, 0);
    EncodeFixed<uint32_t>(record + field->FMemoryOffset, handle);
    TQLVTableData::SetBLOBModified(false, record, *field);
    expected = position + kBLOBItemSize + length;
  }
}


// Works on managers that LoadTableStream has already made. The definitions come first because they
// fix the record size and the BLOB slots by which the records are then read.
void LoadDataPart(TQLVTableData& table, TStream& data, int64_t recordCount, double version) {
  const int64_t dataStart = data.Position();
  table.LoadSequencesFromStream(data);
  TQLVFieldDefs& fields = table.FieldManager()->FieldDefs();
  // The version is set before the definitions are read, since LoadFromStream is not given it.
  table.FieldManager()->SetEngineVersion(version);
  table.FieldManager()->LoadFromStream(data);
  // The offsets must be settled before the record manager is made and before ReadRecordBLOBs looks
  // for slots.
  fields.RecalcFieldOffsets();
  bool blobFields = false;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQLVFieldDef* field = fields.GetDef(i);
    if (field != nullptr && IsBLOBBaseFieldType(field->FBaseFieldType)) { blobFields = true; }
  }
  // The flag comes from the fields just loaded. It has to agree with the one the saver used,
  // because only then do items follow the record buffers.
  table.SetBLOBFieldsPresent(blobFields);
  table.ConstraintManager()->LoadFromStream(data);
  table.IndexManager()->LoadFromStream(data);
  // The store is made for the loaded record size, whatever was there.
  table.CreateRecordManager();
  if (recordCount == 0) { return; }
  TQLVBaseRecordManager* store = table.RecordManager();
  store->LoadFromStream(data);
  const int32_t recordSize = store->RecordBufferSize();
  const int64_t left = StreamBytesLeft(data);
  // Dividing avoids an overflow of count times size: with 1000 bytes left and 300-byte records, 3
  // records pass and 4 are refused. BLOB items only add to the bytes needed, so this is a lower
  // bound. The size test comes first to rule out a division by zero.
  if (recordSize <= 0 || recordCount > left / recordSize) {
    RaiseQLV(50241, msg::SInvalidTableStreamSize, {"record count", recordCount, left});
  }
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  int32_t recordPos = -1;
  for (int64_t r = 0; r < recordCount; ++r) {
    ReadStreamBuffer(record.data(), recordSize, data, 10201);
    if (!blobFields) {
      store->AddLoadedRecord(record.data(), recordPos);
      continue;
    }
    // The list is new for each record. Its blocks are released here only if this record fails;
    // once the store has accepted the record, they are reached through its slots.
    std::vector<uint32_t> handles;
    try {
      ReadRecordBLOBs(fields, record.data(), recordSize, data, dataStart, handles);
      store->AddLoadedRecord(record.data(), recordPos);
    } catch (...) {
      for (uint32_t handle : handles) TQLVBLOBBlocks::Instance().Release(handle);
      throw;
    }
  }
  // For a memory store, the place of the last record added must be the store's last record ID. For
  // another kind of store the cast gives null and the test is skipped.
  if (const auto* memoryStore = dynamic_cast<const TQLVMemoryRecordManager*>(store);
      memoryStore != nullptr && recordPos != memoryStore->LastRecordID()) {
    RaiseQLV(50240, msg::SInvalidStoreState,
             {memoryStore->AllocatedRecordCount(), memoryStore->FirstRecordID(), memoryStore->LastRecordID(),
              recordCount});
  }
}

// A table whose load failed: no definitions, no records.
void ClearTable(TQLVTableData& table) {
  // The BLOB values go first, because their handles lie in the record slots, at offsets given by
  // the field definitions that are dropped below.
  table.ReleaseStoredBLOBValues();
  if (table.RecordManager() != nullptr) { table.RecordManager()->Empty(0); }
  table.CreateSequenceManager();
  table.CreateFieldManager(nullptr);
  table.CreateConstraintManager(nullptr);
  table.CreateIndexManager(nullptr);
}

}  // namespace

// The two try blocks part the two kinds of failure. Up to the inflated data part only the name is
// put back; from LoadDataPart on, the table is cleared.
int64_t LoadTableStream(TQLVTableData& table, TStream& stream) {
  const std::u16string keptName = table.TableName();
  // LoadDataPart uses these managers without a null test, so they must exist before it runs. An
  // existing constraint manager is kept and loaded over.
  table.CreateSequenceManager();
  table.CreateFieldManager(nullptr);
  if (table.ConstraintManager() == nullptr) { table.CreateConstraintManager(nullptr); }
  table.CreateIndexManager(nullptr);

  TTableStreamHeader header;
  std::unique_ptr<TQLVMemoryStream> unpacked;
  try {
    std::array<uint8_t, kTableStreamHeaderSize> bytes{};
    ReadStreamBuffer(bytes.data(), kTableStreamHeaderSize, stream, 10160);
    header = DecodeHeader(bytes);
    if (header.Signature != kSignature) {
      const std::string read(reinterpret_cast<const char*>(header.Signature.data()), 4);
      RaiseQLV(10161, msg::SInvalidTableStreamSignature, {read, std::string("ACS5")});
    }
    // Written as negations so that a NaN version is refused too.
    const double version = header.Version;
    if (!(version <= 11.2001)) { RaiseQLV(10162, msg::SInvalidTableStreamVersion, {version, kTableStreamVersion}); }
    // Each lower bound has its own error code: 1.0 raises 10443, 1.01 raises 10454 and 1.02 raises
    // 10455, while 1.03 passes. The small margins absorb the rounding of a version stored as
    // Double.
    if (!(version >= 1.0001)) { RaiseQLV(10443, msg::SInvalidTableStreamVersion, {version, kTableStreamVersion}); }
    if (!(version >= 1.010001)) { RaiseQLV(10454, msg::SInvalidTableStreamVersion, {version, kTableStreamVersion}); }
    if (!(version >= 1.020001)) { RaiseQLV(10455, msg::SInvalidTableStreamVersion, {version, kTableStreamVersion}); }
    // Record places are Int32 in LoadDataPart, so a larger count is refused here.
    if (header.RecordCount < 0 || header.RecordCount > std::numeric_limits<int32_t>::max()) {
      RaiseQLV(50241, msg::SInvalidTableStreamSize, {"record count", header.RecordCount, StreamBytesLeft(stream)});
    }
    // The byte is unsigned, so the upper bound alone is enough.
    if (header.CompressionAlgorithm > acaPPM) {
      RaiseQLV(50241, msg::SInvalidTableStreamSize,
               {"compression algorithm", header.CompressionAlgorithm, StreamBytesLeft(stream)});
    }

    table.SetTableName(ReadStreamWideString(stream, 10163));
    // In an older stream the sequence value follows the name at once. The comment is then emptied
    // so that the table does not keep its former one.
    if (version >= 5.0) {
      uint8_t date[8];
      ReadStreamBuffer(date, 8, stream, 11980);
      table.SetCreationDate(DecodeFixed<double>(date));
      std::array<uint8_t, kTableStateSize> state{};
      ReadStreamBuffer(state.data(), kTableStateSize, stream, 11981);
      table.SetTableStateRecord(DecodeTableState(state));
      table.SetComment(ReadStreamWideString(stream, 11963));
    } else {
      table.SetComment({});
    }
    // Read even when there is no database, because the data part starts behind it.
    const int64_t sequenceValue = ReadStreamInt64(stream, 10417);
    if (TQLVDatabaseData* database = table.DatabaseData(); database != nullptr) {
      TQLVSequenceDef& objectIds = database->ObjectIdSequence();
      // The counter only goes up: at 50 it stays 50 for a stream value of 40 and becomes 70 for
      // 70. Lowering it could hand out object IDs already in use.
      if (sequenceValue > objectIds.FLastValue) { objectIds.FLastValue = sequenceValue; }
    }

    if (header.CompressionAlgorithm != acaNone) {
      const int64_t left = StreamBytesLeft(stream);
      // Checked before the buffer is sized by it, and against the bytes the stream still has.
      if (header.CompressedSize <= 0 || header.CompressedSize > left) {
        RaiseQLV(50241, msg::SInvalidTableStreamSize, {"compressed size", header.CompressedSize, left});
      }
      if (header.UncompressedSize <= 0 || header.UncompressedSize > std::numeric_limits<int32_t>::max()) {
        RaiseQLV(50241, msg::SInvalidTableStreamSize, {"uncompressed size", header.UncompressedSize, left});
      }
      std::vector<uint8_t> packed(static_cast<size_t>(header.CompressedSize));
      ReadStreamBuffer(packed.data(), header.CompressedSize, stream, 10160);
      std::vector<uint8_t> plain;
      auto size = static_cast<int32_t>(header.UncompressedSize);
      // The stated size goes in, and afterwards both it and the length of the result must equal
      // the header's value. A block that inflates to less or more is refused.
      if (!DecompressBuffer(header.CompressionAlgorithm, packed, plain, size, true) ||
          size != header.UncompressedSize || plain.size() != static_cast<size_t>(size)) {
        RaiseQLV(50243, msg::STableStreamDecompressFailed,
                 {header.CompressionAlgorithm, header.UncompressedSize, static_cast<int64_t>(plain.size())});
      }
      unpacked = std::make_unique<TQLVMemoryStream>();
      WriteStreamBuffer(plain.data(), size, *unpacked, 10160);
      // Back to 0, so that LoadDataPart counts positions from the start of the inflated bytes,
      // just as the saver counted them from the start of its memory stream.
      unpacked->SetPosition(0);
    }
  } catch (...) {
    table.SetTableName(keptName);
    throw;
  }

  try {
    LoadDataPart(table, unpacked != nullptr ? static_cast<TStream&>(*unpacked) : stream, header.RecordCount,
                 header.Version);
  } catch (...) {
    unpacked.reset();
    ClearTable(table);
    throw;
  }
  return header.RecordCount;
}

// When even the position cannot be asked for, nothing has been read and there is nothing to put
// back.
void ReadTableNameFromStream(TStream& stream, std::u16string& tableName) {
  tableName.clear();
  int64_t startPos = 0;
  try {
    startPos = stream.Position();
  } catch (...) {
    return;
  }
  try {
    std::array<uint8_t, kTableStreamHeaderSize> bytes{};
    // The header is read only to get past it. The name follows it directly in every version, so
    // the version is not needed here.
    ReadStreamBuffer(bytes.data(), kTableStreamHeaderSize, stream, 11723);
    tableName = ReadStreamWideString(stream, 11724);
  } catch (...) {
    tableName.clear();
  }
  try {
    stream.SetPosition(startPos);
  } catch (...) {
    // A name is answered only if the stream is back where it was, so a caller with a non-empty
    // name can go on to load from there.
    tableName.clear();
  }
}

}  // namespace qlv
