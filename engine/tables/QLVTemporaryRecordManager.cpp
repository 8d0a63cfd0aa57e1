/*
 * Keeps records of one fixed size, numbered from 0 in the order they were added. The first
 * FCachedRecordCount lie in memory buffers and the rest in a temporary file, so FRecordCount is
 * the sum of both parts. Buffers are added until the memory budget is reached or an allocation
 * fails; from then on records go to the file until the store is emptied. A finished set of blocks
 * can also be adopted whole, with its own slot size and order, and reads then go through that
 * order. Saving writes both parts as one run of records, and loading divides them anew.
 */
#include "engine/tables/QLVTemporaryRecordManager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/storage/QLVTemporaryPageManager.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/streams/QLVTempFileStream.h"
#include "engine/tables/QLVTemporaryTableMessages.h"

namespace qlv {

// FAllocRecordsBy and FSlotSize describe the buffers held now and change with adopted blocks;
// FOwnAllocRecordsBy and FRecordBufferSize are what FreeBuffers sets them back to. A budget below
// 0 selects the engine's temporary budget, while 0 is a real budget that sends every added record
// to the file.
TQLVTemporaryRecordManager::TQLVTemporaryRecordManager(int32_t recordBufferSize, int32_t recordsPerPage,
                                                       int32_t allocRecordsBy, int64_t memoryBudget)
    : FRecordsPerPage(std::max(recordsPerPage, 1)),
      FPageSize(0),
      FAllocRecordsBy(std::max(allocRecordsBy, 1)),
      FOwnAllocRecordsBy(FAllocRecordsBy),
      FSlotSize(recordBufferSize),
      FMemoryBudget(memoryBudget >= 0 ? memoryBudget : int64_t{TempPageBudget()} * kTemporaryPageSize) {
  if (recordBufferSize <= 0) RaiseQLV(10124, msg::SInvalidRecordSize, {recordBufferSize});
  FRecordBufferSize = recordBufferSize;
  // Computed in 64 bits and capped, so that a large record size cannot overflow: 10 records of 300
  // bytes give 3000.
  FPageSize = static_cast<int32_t>(std::min<int64_t>(int64_t{FRecordsPerPage} * recordBufferSize, INT32_MAX));
}

TQLVTemporaryRecordManager::~TQLVTemporaryRecordManager() { Empty(0); }

void TQLVTemporaryRecordManager::FreeBuffers() noexcept {
  // Only the records stored were ever written: a buffer's unused part is
  // neither wiped nor touched (a fresh buffer's pages stay unmapped).
  int64_t left = FCachedRecordCount;
  // With 2500 records in buffers of 1000, the used parts are 1000, 1000 and 500, and a buffer
  // beyond them gets 0. Adopted records marked as in clear are not wiped.
  for (uint8_t*& buffer : FBufferList) {
    const int64_t used = std::clamp<int64_t>(left, 0, FAllocRecordsBy);
    left -= used;
    if (!FInClear) ZeroFillIfEncrypted(std::span<uint8_t>(buffer, static_cast<size_t>(used * FSlotSize)));
    try {
      SharedMemoryManager().FreeAndNilMem(buffer);
    } catch (...) {
      // A damaged block is released by the manager all the same.
    }
  }
  FBufferList.clear();
  FInClear = false;
  FOrder.clear();
  FAdopted = false;
  // Set back only after the loop, which needs the sizes of the buffers it frees. The record counts
  // are left alone; the callers reset or replace them.
  FAllocRecordsBy = FOwnAllocRecordsBy;
  FSlotSize = FRecordBufferSize;
}

void TQLVTemporaryRecordManager::Empty(int32_t /*sessionID*/) {
  // Must come before the counts are cleared, because FreeBuffers uses FCachedRecordCount to know
  // how much to wipe.
  FreeBuffers();
  FTempPageFile.reset();
  FRecordCount = 0;
  FCachedRecordCount = 0;
  FAllocatedRecordCount = 0;
  FTempPageRecordCount = 0;
}

void TQLVTemporaryRecordManager::EmptyKeepingFirstBuffer() {
  // An adopted buffer is not of the size the next records are stored by.
  if (FBufferList.empty() || FAdopted) {
    Empty(0);
    return;
  }
  uint8_t* first = FBufferList.front();
  const int64_t used = std::min<int64_t>(FCachedRecordCount, FAllocRecordsBy);
  if (!FInClear) ZeroFillIfEncrypted(std::span<uint8_t>(first, static_cast<size_t>(used * FSlotSize)));
  // Taken out of the list so that Empty does not free it, then put back as the only buffer. The
  // allocated count becomes one buffer's worth, so AddRecord fills it before it asks for another.
  // Erasing and clearing keep the list's capacity, so putting it back allocates nothing.
  FBufferList.erase(FBufferList.begin());
  Empty(0);
  FBufferList.push_back(first);
  FAllocatedRecordCount = FAllocRecordsBy;
}

// Null means that the record belongs in the file, whether the budget is used up or the memory
// manager refused. Buffers of 1000 records of 200 bytes take 200000 bytes each, so a budget of
// 500000 allows two; a third would make 600000.
uint8_t* TQLVTemporaryRecordManager::TryAddBuffer() {
  const int64_t bufferBytes = int64_t{FAllocRecordsBy} * FSlotSize;
  if (bufferBytes > INT32_MAX || static_cast<int64_t>(FBufferList.size() + 1) * bufferBytes > FMemoryBudget) {
    return nullptr;
  }
  // Room in the list is made before the buffer is, so that push_back cannot fail and lose the
  // buffer.
  FBufferList.reserve(FBufferList.size() + 1);
  void* buffer = nullptr;
  try {
    buffer = SharedMemoryManager().GetMem(bufferBytes);
  } catch (const EQLVException&) {
    return nullptr;
  }
  FBufferList.push_back(static_cast<uint8_t*>(buffer));
  FAllocatedRecordCount += FAllocRecordsBy;
  return static_cast<uint8_t*>(buffer);
}

// The file is made on first need, so a store that fits in memory never has one.
TQLVTempFileStream& TQLVTemporaryRecordManager::RequireTempPageFile() {
  if (FTempPageFile == nullptr) {
    TQLVMemoryStream empty;
    FTempPageFile = std::make_unique<TQLVTempFileStream>(empty);
  }
  return *FTempPageFile;
}

bool TQLVTemporaryRecordManager::AdoptRecords(TQLVRecordBlocks& records) {
  const int64_t perBlock = records.RecordsPerBlock, slot = records.SlotSize;
  const int64_t blocks = static_cast<int64_t>(records.Blocks.size());
  // A refusal leaves `records` untouched with the caller. The number of blocks must match the
  // count exactly: 2500 records at 1000 per block need (2500 + 999) / 1000 = 3. The slots may be
  // wider than a record but not narrower, and the budget is tested by division to avoid an
  // overflow.
  if (FRecordCount != 0 || perBlock < 1 || slot < FRecordBufferSize || records.Count < 1 ||
      records.Count >= kMaxRecordCount || blocks != (records.Count + perBlock - 1) / perBlock ||
      perBlock * slot > INT32_MAX || blocks > FMemoryBudget / (perBlock * slot) ||
      (!records.Order.empty() && static_cast<int64_t>(records.Order.size()) != records.Count))
    return false;
  // A first buffer kept from the last fill goes.
  FreeBuffers();
  // From here the store owns the blocks and frees them in FreeBuffers. The caller's lists are
  // cleared as well, so that no block has two owners.
  FBufferList = std::move(records.Blocks);
  records.Blocks.clear();
  FOrder = std::move(records.Order);
  records.Order.clear();
  FAllocRecordsBy = static_cast<int32_t>(perBlock);
  FSlotSize = static_cast<int32_t>(slot);
  FInClear = records.InClear;
  FAdopted = true;
  FRecordCount = FCachedRecordCount = records.Count;
  // Counts the free tail of the last block too: 3 blocks of 1000 give 3000, so with 2500 records
  // AddRecord can still put 500 into it.
  FAllocatedRecordCount = blocks * perBlock;
  return true;
}

// Answers false instead of raising an engine error, and the counts then still describe only
// complete records.
bool TQLVTemporaryRecordManager::AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID,
                                           int32_t /*sessionID*/) {
  if (recordBuffer == nullptr || FRecordCount >= kMaxRecordCount - 1) return false;
  try {
    const size_t size = static_cast<size_t>(FRecordBufferSize);
    // Once records lie in the file, every later one does too: record
    // numbers map to the file by CachedRecordCount alone.
    bool stored = false;
    // Adopted records' order names places by 32 bits.
    if (FTempPageRecordCount == 0 && (FOrder.empty() || FCachedRecordCount < UINT32_MAX)) {
      if (FCachedRecordCount < FAllocatedRecordCount) {
        // A new buffer is added only when the others are full, so the free place is always in the
        // last one. With 2500 records and buffers of 1000 it is place 500 of the third.
        const int64_t place = FCachedRecordCount % FAllocRecordsBy;
        std::memcpy(FBufferList.back() + place * FSlotSize, recordBuffer, size);
        stored = true;
      } else if (uint8_t* buffer = TryAddBuffer()) {
        std::memcpy(buffer, recordBuffer, size);
        stored = true;
      }
      if (stored) {
        // Without an order, record number and place are the same. With one, the new record's place
        // must be appended, or its number would have no entry.
        if (!FOrder.empty()) FOrder.push_back(static_cast<uint32_t>(FCachedRecordCount));
        ++FCachedRecordCount;
      }
    }
    if (!stored) {
      TQLVTempFileStream& file = RequireTempPageFile();
      // The end follows from the count and not from the file's size: 3 records of 200 bytes put
      // the next one at 600. The count goes up only after a complete write, so a failed record's
      // place is used again.
      const int64_t end = FTempPageRecordCount * FRecordBufferSize;
      try {
        SetStreamPosition(file, 50250, end);
        WriteStreamBuffer(recordBuffer, FRecordBufferSize, file, 50250);
      } catch (const EQLVException&) {
        // A partly written record must not stay: the file is saved whole.
        try {
          file.SetSize(end);
        } catch (const EQLVException&) {}
        throw;
      }
      ++FTempPageRecordCount;
    }
    // The ID comes from the count before it is raised, so the first record gets number 0.
    recordID = RecordIDOf(FRecordCount);
    ++FRecordCount;
    return true;
  } catch (const EQLVException&) {
    return false;
  }
}

bool TQLVTemporaryRecordManager::ReadRecord(int64_t recordNo, uint8_t* recordBuffer) {
  if (recordNo < 0 || recordNo >= FRecordCount || recordBuffer == nullptr) return false;
  if (recordNo < FCachedRecordCount) {
    std::memcpy(recordBuffer, Place(PlaceOf(recordNo)), static_cast<size_t>(FRecordBufferSize));
    return true;
  }
  try {
    if (FTempPageFile == nullptr) RaiseQLV(12365, msg::SNilPointer);
    // The file's first record has number FCachedRecordCount. With 2000 records in memory and
    // 200-byte records, number 2003 is at 3 * 200 = 600.
    SetStreamPosition(*FTempPageFile, 10129, (recordNo - FCachedRecordCount) * FRecordBufferSize);
    ReadStreamBuffer(recordBuffer, FRecordBufferSize, *FTempPageFile, 10130);
    return true;
  } catch (const EQLVException&) {
    return false;
  }
}

bool TQLVTemporaryRecordManager::IsRecordExists(TQLVRecordID& recordID, int32_t /*sessionID*/) {
  const int64_t k = RecordNoOf(recordID);
  return k < FRecordCount;
}

int64_t TQLVTemporaryRecordManager::GetApproximateRecNo(const TQLVRecordID& recordID, int32_t /*sessionID*/) {
  const int64_t k = RecordNoOf(recordID);
  // Counts from 1, so record number 0 answers 1; a record that is not there answers -1.
  return k < FRecordCount ? k + 1 : -1;
}

// FirstPosition and LastPosition stand for the places before the first and after the last record,
// and outrank the record ID. Each is dropped only by a move into the records. At either end the
// record number stays as it was, so a walk can turn round from there. An empty store answers
// grrEOF in every mode.
void TQLVTemporaryRecordManager::GetRecordBuffer(TQLVNavigationInfo& nav) {
  int64_t k = RecordNoOf(nav.RecordID);
  TQLVGetRecordResult result = grrOK;
  if (FRecordCount == 0) {
    result = grrEOF;
  } else if (nav.FirstPosition) {
    if (nav.GetRecordMode == grmNext) {
      k = 0;
      nav.FirstPosition = false;
    } else {
      result = nav.GetRecordMode == grmPrior ? grrBOF : grrError;
    }
  } else if (nav.LastPosition) {
    if (nav.GetRecordMode == grmPrior) {
      k = FRecordCount - 1;
      nav.LastPosition = false;
    } else {
      result = nav.GetRecordMode == grmNext ? grrEOF : grrError;
    }
  } else if (nav.GetRecordMode == grmCurrent) {
    if (k >= FRecordCount) result = grrError;
  } else if (nav.GetRecordMode == grmNext) {
    if (k >= FRecordCount - 1) {
      result = grrEOF;
    } else {
      ++k;
    }
  } else if (k <= 0) {
    result = grrBOF;
  } else {
    --k;
  }
  // The buffer is filled only for a valid place. A failed read, or a null buffer, turns the result
  // into grrError.
  if (result == grrOK && !ReadRecord(k, nav.RecordBuffer)) result = grrError;
  nav.RecordID = RecordIDOf(k);
  nav.GetRecordResult = result;
}

void TQLVTemporaryRecordManager::SaveToStream(TStream& stream) {
  WriteStreamInt32(FRecordBufferSize, stream, 11215);
  WriteStreamInt64(FRecordCount, stream, 11216);
  WriteStreamInt32(FRecordsPerPage, stream, 11208);
  WriteStreamInt32(FPageSize, stream, 11209);
  // The store's own setting is saved, not the block size of adopted records, because the loader
  // allocates its buffers by it.
  WriteStreamInt32(FOwnAllocRecordsBy, stream, 11213);
  int64_t written = 0;
  // Adopted slots may be wider than a record and in another order, so these go out one by one by
  // record number. That brings `written` up to the cached count, and the buffer loop below ends at
  // once.
  if (FAdopted) {
    for (; written < FCachedRecordCount; ++written)
      WriteStreamBuffer(Place(PlaceOf(written)), FRecordBufferSize, stream, 11211);
  }
  for (const uint8_t* buffer : FBufferList) {
    if (written >= FCachedRecordCount) break;
    const int64_t records = std::min<int64_t>(FAllocRecordsBy, FCachedRecordCount - written);
    const int32_t code = records == FAllocRecordsBy ? 11211 : 11210;
    // Whole buffers can be written in one go because, outside adopted blocks, a slot is exactly
    // one record wide.
    WriteStreamBuffer(buffer, static_cast<int32_t>(records * FRecordBufferSize), stream, code);
    written += records;
  }
  if (FTempPageRecordCount > 0 && written < FRecordCount) {
    TQLVTempFileStream& file = RequireTempPageFile();
    const int64_t bytes = file.Size();
    // The copy puts the stream's position back where it started.
    file.SaveToStream(stream);
    // The position must therefore be moved past the copied records, or whatever is written next
    // would overwrite them.
    stream.Seek(bytes, soCurrent);
  }
}

void TQLVTemporaryRecordManager::LoadFromStream(TStream& stream) {
  Empty(0);
  const int32_t recordBufferSize = ReadStreamInt32(stream, 11217);
  const int64_t recordCount = ReadStreamInt64(stream, 11218);
  const int32_t recordsPerPage = ReadStreamInt32(stream, 11219);
  const int32_t pageSize = ReadStreamInt32(stream, 11220);
  const int32_t allocRecordsBy = ReadStreamInt32(stream, 11224);
  // The table's field definitions decide the record layout; records of any
  // other size would be read as the wrong fields or past their buffers.
  if (recordBufferSize != FRecordBufferSize) {
    RaiseQLV(50251, msg::STempRecordSizeMismatch, {recordBufferSize, FRecordBufferSize});
  }
  const int64_t bytesLeft = StreamBytesLeft(stream);
  // The count is compared by division, so a huge value cannot overflow. With 1000 bytes left and
  // 300-byte records, at most 3 are accepted.
  if (recordCount < 0 || recordCount >= kMaxRecordCount || recordCount > bytesLeft / FRecordBufferSize) {
    RaiseQLV(50252, msg::STempRecordCountInvalid, {recordCount, bytesLeft});
  }
  if (allocRecordsBy < 1) RaiseQLV(50253, msg::STempAllocRecordsByInvalid, {allocRecordsBy});
  FRecordsPerPage = std::max(recordsPerPage, 1);
  FPageSize = pageSize;
  FAllocRecordsBy = FOwnAllocRecordsBy = allocRecordsBy;
  try {
    int64_t loaded = 0;
    // Loading 2500 records by 1000 reads 1000, 1000 and 500. If a buffer is refused on the way,
    // the loop ends and the records not yet read go to the file.
    while (loaded < recordCount) {
      uint8_t* buffer = TryAddBuffer();
      if (buffer == nullptr) break;
      const int64_t records = std::min<int64_t>(FAllocRecordsBy, recordCount - loaded);
      const int32_t code = records == FAllocRecordsBy ? 11222 : 11221;
      // Counted before the read: a read cut short is wiped with the rest.
      FCachedRecordCount = loaded + records;
      ReadStreamBuffer(buffer, static_cast<int32_t>(records * FRecordBufferSize), stream, code);
      loaded += records;
    }
    if (loaded < recordCount) {
      const int64_t bytes = (recordCount - loaded) * FRecordBufferSize;
      // The rest is copied in one piece, and the stream is then set behind it for the caller. The
      // file was empty before, so its first record is the one right after those in memory, as
      // ReadRecord expects.
      RequireTempPageFile().LoadFromStreamWithPosition(stream, stream.Position(), bytes);
      stream.Seek(bytes, soCurrent);
      FTempPageRecordCount = recordCount - loaded;
    }
    FRecordCount = recordCount;
  } catch (...) {
    // A failed load leaves an empty store, with the buffers wiped by the count set before each
    // read.
    Empty(0);
    throw;
  }
}

}  // namespace qlv
