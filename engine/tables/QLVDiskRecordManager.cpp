#include "engine/tables/QLVDiskRecordManager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/compression/QLVCompression.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVPageManager.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVDiskRecordMessages.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableRecordsMessages.h"
#include "engine/values/QLVFieldTypes.h"

namespace qlv {

namespace {

constexpr int32_t kNextPageNoOffset = 4;
constexpr int32_t kObjectIDOffset = 8;
constexpr int32_t kPageTypeOffset = 16;
constexpr int32_t kRecordIDSize = 6;
constexpr uint16_t kRowPageType = static_cast<uint16_t>(TQLVPageTypeID::ptRow);
constexpr uint16_t kItemPageType = static_cast<uint16_t>(TQLVPageTypeID::ptVarchar);
// The end of an item page a read asks for at once: the item count and the
// directory of a page of short items.
constexpr int32_t kItemDirectoryTouch = 320;
constexpr uint16_t kItemChainPageType = static_cast<uint16_t>(TQLVPageTypeID::ptBLOB);

bool IsVarcharField(const TQLVFieldDef& field) {
  return field.FBaseFieldType == bftVarchar || field.FBaseFieldType == bftWideVarchar;
}

bool IsDataItemField(const TQLVFieldDef& field) {
  return IsVarcharField(field) || IsBLOBBaseFieldType(field.FBaseFieldType);
}

int32_t NextPageNoOf(const TQLVPage* page) { return DecodeFixed<int32_t>(page->PageHeader() + kNextPageNoOffset); }

void SetPageHeader(TQLVPage* page, int32_t nextPageNo, int32_t objectID, uint16_t pageType) {
  EncodeFixed<int32_t>(page->PageHeader() + kNextPageNoOffset, nextPageNo);
  EncodeFixed<int32_t>(page->PageHeader() + kObjectIDOffset, objectID);
  EncodeFixed<uint16_t>(page->PageHeader() + kPageTypeOffset, pageType);
}

// Sums the sizes of a directory's entries from its first on, four at a time,
// while none of the four is `itemID` (-1: no ID) or smaller than an item
// header; answers how many entries were summed. A page holds some hundred
// short items, and a walk one entry at a time was a good share of reading
// or deleting a row.
int32_t SumPlainEntries(const uint8_t* entries, int32_t count, int32_t itemID, int32_t& sum) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi32(itemID);
  const __m128i idBits = _mm_set1_epi32(0xFFFF);
  const __m128i header = _mm_set1_epi32(kDataItemHeaderSize);
  __m128i sums = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i entry = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 4 * i));
    const __m128i sizes = _mm_srli_epi32(entry, 16);
    const __m128i stop =
        _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(entry, idBits), wanted), _mm_cmplt_epi32(sizes, header));
    if (_mm_movemask_epi8(stop) != 0) break;
    sums = _mm_add_epi32(sums, sizes);
  }
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  sum = _mm_cvtsi128_si32(sums);
  return i;
#else
  (void)entries;
  (void)count;
  (void)itemID;
  sum = 0;
  return 0;
#endif
}

// What a delete needs of an item page's directory (`count` entries of
// item ID in the low half, size in the high half, in the order of the
// items' bytes): the sum of the sizes, whether any is short of a header,
// the first entry of `itemID` (-1 when none is) and the sizes before it.
struct TItemDirectoryWalk {
  int64_t Used = 0;
  bool ShortEntry = false;
  int32_t Position = -1;
  int64_t Before = 0;
};

TItemDirectoryWalk WalkItemDirectory(const uint8_t* list, int32_t count, uint16_t itemID) {
  TItemDirectoryWalk walk;
  for (int32_t i = 0; i < count; ++i) {
    // Fast up to the group of four that holds the item or a short entry;
    // past the item, only short entries stop it.
    int32_t part = 0;
    i += SumPlainEntries(list + 4 * i, count - i, walk.Position < 0 ? itemID : -1, part);
    walk.Used += part;
    if (i == count) break;
    const uint32_t entry = DecodeFixed<uint32_t>(list + 4 * i);
    const auto size = static_cast<int32_t>(entry >> 16);
    walk.ShortEntry = walk.ShortEntry || size < kDataItemHeaderSize;
    if (walk.Position < 0 && static_cast<uint16_t>(entry) == itemID) {
      walk.Position = i;
      walk.Before = walk.Used;
    }
    walk.Used += size;
  }
  return walk;
}

TQLVRecordID DecodeRecordID(const uint8_t* p) {
  return {DecodeFixed<int32_t>(p), DecodeFixed<uint16_t>(p + 4)};
}

void EncodeRecordID(uint8_t* p, const TQLVRecordID& id) {
  EncodeFixed<int32_t>(p, id.PageNo);
  EncodeFixed<uint16_t>(p + 4, id.PageItemNo);
}

TQLVDataItemHeader DecodeItemHeader(const uint8_t* p) {
  return {DecodeFixed<int32_t>(p), DecodeFixed<int64_t>(p + 4), DecodeFixed<int64_t>(p + 12)};
}

void EncodeItemHeader(uint8_t* p, const TQLVDataItemHeader& h) {
  EncodeFixed<int32_t>(p, h.NumBlocks);
  EncodeFixed<int64_t>(p + 4, h.UncompressedSize);
  EncodeFixed<int64_t>(p + 12, h.DataSize);
}

// The lowest free slot of a row page's bitmap (a set bit), `slots` when
// none is. A page fills from its first slot on: the bytes of used slots,
// all zero, are passed eight at a time. Bits past the last slot do not
// count.
int32_t FirstFreeSlot(const uint8_t* bits, int32_t bitmapBytes, int32_t slots) {
  int32_t i = 0;
  for (; i + 8 <= bitmapBytes; i += 8) {
    const auto word = DecodeFixed<uint64_t>(bits + i);
    if (word != 0) return std::min(i * 8 + std::countr_zero(word), slots);
  }
  for (; i < bitmapBytes; ++i) {
    if (bits[i] != 0) return std::min(i * 8 + std::countr_zero(static_cast<uint32_t>(bits[i])), slots);
  }
  return slots;
}

int32_t BitLength(int32_t value) {
  int32_t bits = 0;
  for (uint32_t v = static_cast<uint16_t>(value); v != 0; v >>= 1) ++bits;
  return bits;
}

}  // namespace

TQLVDiskRecordManager::TQLVDiskRecordManager(int32_t recordBufferSize, int32_t diskRecordBufferSize,
                                             TQLVTableData* aTableData, int32_t randomSearchRetryCount)
    : LTableData(aTableData) {
  if (aTableData == nullptr) RaiseQLV(11876, msg::SNilPointer);
  TQLVPageManager* pageManager = aTableData->PageManager();
  if (pageManager == nullptr) RaiseQLV(11877, msg::SNilPointer);
  FRepair = false;
  FKeepsReadCopies = true;
  FRecordBufferSize = recordBufferSize;
  FDiskRecordBufferSize = diskRecordBufferSize;
  FPageDataSize = static_cast<uint16_t>(pageManager->PageDataSize());
  if (diskRecordBufferSize <= 0) {
    RaiseQLV(10522, msg::SErrorCalculatingRecordsPerPage, {0, diskRecordBufferSize, int32_t{FPageDataSize}});
  }
  FDiskRecordBuffer.assign(static_cast<size_t>(diskRecordBufferSize), 0);
  FTablePageMapsManager = std::make_unique<TQLVTablePageMapsManager>(aTableData, randomSearchRetryCount);
  FLargeRows = diskRecordBufferSize > (FPageDataSize - 1) / 2;
  if (FLargeRows) {
    FRecordsPerPage = 1;
  } else {
    int32_t rpp = FPageDataSize / diskRecordBufferSize;
    while (rpp > 0 && (rpp + 7) / 8 + rpp * diskRecordBufferSize > FPageDataSize) --rpp;
    // The counters of the page maps are 16-bit, 0xFFFF meaning no page.
    rpp = std::min<int32_t>(rpp, kNoTablePage - 1);
    if (rpp <= 1) {
      RaiseQLV(10522, msg::SErrorCalculatingRecordsPerPage, {rpp, diskRecordBufferSize, int32_t{FPageDataSize}});
    }
    FRecordsPerPage = rpp;
    FBitmapBytes = (rpp + 7) / 8;
  }
}

TQLVDiskRecordManager::~TQLVDiskRecordManager() { DropPageHints(); }

// ---- Contract ----

int64_t TQLVDiskRecordManager::GetRecordCount() { return FTablePageMapsManager->GetRecordCount(); }

void TQLVDiskRecordManager::Empty(int32_t sessionID) {
  DropPageHints();
  FTablePageMapsManager->Empty(sessionID);
}

bool TQLVDiskRecordManager::AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) {
  DropPageHints();
  FWrittenItems.clear();
  FWrittenBLOBValues.clear();
  FStoredRow = nullptr;
  try {
    MemoryRecordToDiskRecord(sessionID, recordBuffer);
    if (FLargeRows) {
      AddLargeRow(sessionID, recordID);
    } else {
      AddPageRow(sessionID, recordID);
    }
  } catch (...) {
    UndoWrittenItems(sessionID);
    throw;
  }
  KeepWrittenBLOBValues(sessionID);
  return true;
}

bool TQLVDiskRecordManager::UpdateRecord(const uint8_t* recordBuffer, const TQLVRecordID& recordID,
                                         int32_t sessionID) {
  DropPageHints();
  CheckSlot(recordID);
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  const bool items = fields != nullptr && fields->FVarcharOrBLOBFieldsExists;
  std::vector<uint8_t> stored;
  FStoredValuesRead = false;
  if (items) {
    ReadDiskRecord(sessionID, recordID, FDiskRecordBuffer.data());
    stored = FDiskRecordBuffer;
    FStoredValues.resize(static_cast<size_t>(FRecordBufferSize));
    try {
      DiskRecordToMemoryRecord(sessionID, stored.data(), FStoredValues.data());
      FStoredValuesRead = true;
    } catch (const EQLVException&) {
      // A value that cannot be read is written anew, as any changed one.
    }
    // The reads leave no hint behind for the writes that follow.
    DropPageHints();
  }
  FWrittenItems.clear();
  FWrittenBLOBValues.clear();
  FStoredRow = items ? stored.data() : nullptr;
  try {
    MemoryRecordToDiskRecord(sessionID, recordBuffer);
    FStoredRow = nullptr;
    FStoredValuesRead = false;
    if (FLargeRows) {
      UpdateLargeRow(sessionID, recordID);
    } else {
      UpdatePageRow(sessionID, recordID);
    }
  } catch (...) {
    FStoredRow = nullptr;
    FStoredValuesRead = false;
    UndoWrittenItems(sessionID);
    throw;
  }
  if (items) {
    // The old row's items go once the new row is in place, save one the new
    // row still names (a BLOB value or a varchar left as it was): a value
    // cleared or replaced leaves nothing behind.
    for (int32_t i = 0; i < fields->Count(); ++i) {
      const TQLVFieldDef& field = *fields->GetDef(i);
      if (!IsDataItemField(field) || IsRecordFieldNull(stored.data(), i)) continue;
      const TQLVRecordID address = DecodeRecordID(stored.data() + field.FDiskOffset);
      if (!IsRecordFieldNull(FDiskRecordBuffer.data(), i) &&
          DecodeRecordID(FDiskRecordBuffer.data() + field.FDiskOffset) == address) {
        continue;
      }
      DeleteDataItem(sessionID, field, address);
    }
  }
  KeepWrittenBLOBValues(sessionID);
  return true;
}

void TQLVDiskRecordManager::KeepWrittenBLOBValues(int32_t sessionID) {
  if (FWrittenBLOBValues.empty() && FPendingCount.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(FPendingSync);
  // A row without BLOB values hands over nothing, as no entry does; erasing
  // instead of listing an empty one keeps a map node off every such row.
  if (FWrittenBLOBValues.empty()) {
    FPendingBLOBValues.erase(sessionID);
  } else {
    FPendingBLOBValues[sessionID] = std::move(FWrittenBLOBValues);
  }
  FPendingCount.store(FPendingBLOBValues.size(), std::memory_order_relaxed);
}

void TQLVDiskRecordManager::HandOverBLOBValues(int32_t sessionID, uint8_t* recordBuffer) {
  if (FPendingCount.load(std::memory_order_relaxed) == 0) return;
  std::vector<TQLVStoredBLOBValue> values;
  {
    std::lock_guard lock(FPendingSync);
    auto it = FPendingBLOBValues.find(sessionID);
    if (it == FPendingBLOBValues.end()) return;
    values = std::move(it->second);
    FPendingBLOBValues.erase(it);
    FPendingCount.store(FPendingBLOBValues.size(), std::memory_order_relaxed);
  }
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  if (recordBuffer == nullptr || fields == nullptr) return;
  for (const TQLVStoredBLOBValue& value : values) {
    if (value.FieldNo < 0 || value.FieldNo >= fields->Count()) continue;
    const TQLVFieldDef& field = *fields->GetDef(value.FieldNo);
    TQLVBLOBBlocks::Instance().Release(value.Handle);
    EncodeRecordID(recordBuffer + field.FMemoryOffset, value.Address);
    TQLVTableData::SetBLOBModified(false, recordBuffer, field);
  }
}

void TQLVDiskRecordManager::DropBLOBValues(int32_t sessionID) {
  if (FPendingCount.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(FPendingSync);
  FPendingBLOBValues.erase(sessionID);
  FPendingCount.store(FPendingBLOBValues.size(), std::memory_order_relaxed);
}

bool TQLVDiskRecordManager::DeleteRecord(TQLVRecordID& recordID, int32_t sessionID) {
  TQLVHeldPage row(LTableData, TakeOwnChecked(FCheckedPage, sessionID, recordID.PageNo));
  TQLVHeldPage pfs(LTableData, TakeOwnChecked(FCheckedPFS, sessionID, -1));
  DropPageHints();
  CheckSlot(recordID);
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  const bool items = fields != nullptr && fields->FVarcharOrBLOBFieldsExists;
  if (FLargeRows) {
    if (items) {
      ReadDiskRecord(sessionID, recordID, FDiskRecordBuffer.data());
      DeleteRowDataItems(sessionID, FDiskRecordBuffer.data(), nullptr);
    }
    DeleteLargeRow(sessionID, recordID);
  } else {
    DeletePageRow(sessionID, recordID, items, row, pfs);
  }
  return true;
}

bool TQLVDiskRecordManager::IsRecordExists(TQLVRecordID& recordID, int32_t sessionID) {
  if (GetRecordCount() == 0) return false;
  if (FCheckedPage != nullptr && FCheckedSessionID == sessionID && FCheckedPage->PageNo() == recordID.PageNo)
    return recordID.PageItemNo < FRecordsPerPage && SlotUsed(FCheckedPage, recordID.PageItemNo);
  TQLVTablePageType t = tptRowStart;
  uint16_t count = 0;
  if (!FKeepChecked) {
    FTablePageMapsManager->GetPageTypeAndRecordCount(sessionID, recordID.PageNo, t, count);
  } else {
    if (FCheckedSessionID != sessionID) {
      DropHint(FCheckedPage);
      DropHint(FCheckedPFS);
    }
    FCheckedSessionID = sessionID;
    TQLVHeldPage pfs(LTableData, std::exchange(FCheckedPFS, nullptr));
    FTablePageMapsManager->GetPageTypeAndRecordCount(sessionID, recordID.PageNo, t, count, pfs);
    FCheckedPFS = pfs.Detach();
  }
  if (t != tptRowStart) return false;
  if (FLargeRows) return count == 1 && recordID.PageItemNo == 0;
  if (count == 0 || count == kNoTablePage || recordID.PageItemNo >= FRecordsPerPage) return false;
  TQLVHeldPage page(LTableData, GetRowPage(sessionID, recordID.PageNo, false));
  const bool used = SlotUsed(page.get(), recordID.PageItemNo);
  if (FKeepChecked) {
    DropHint(FCheckedPage);
    FCheckedPage = page.Detach();
  }
  return used;
}

void TQLVDiskRecordManager::KeepCheckedPages(bool keep) noexcept {
  FKeepChecked = keep;
  if (keep) return;
  DropHint(FCheckedPage);
  DropHint(FCheckedPFS);
}

TQLVPage* TQLVDiskRecordManager::TakeOwnChecked(TQLVPage*& kept, int32_t sessionID, int32_t pageNo) {
  TQLVPage* page = kept;
  if (page == nullptr || FCheckedSessionID != sessionID || (pageNo >= 0 && page->PageNo() != pageNo) ||
      !page->Updated() || page->SessionID() != sessionID || page->Deleted())
    return nullptr;
  kept = nullptr;
  return page;
}

int64_t TQLVDiskRecordManager::GetApproximateRecNo(const TQLVRecordID& recordID, int32_t sessionID) {
  return FTablePageMapsManager->GetRecNoByRecordID(sessionID, recordID) + 1;
}

// ---- Record numbers ----

int64_t TQLVDiskRecordManager::GetRecNoByRecordID(const TQLVRecordID& recordID, int32_t sessionID) {
  const int64_t before = FTablePageMapsManager->GetRecNoByRecordID(sessionID, recordID);
  if (before < 0) return -1;
  if (FLargeRows) return before + 1;
  if (recordID.PageItemNo >= FRecordsPerPage) return -1;
  TQLVHeldPage page(LTableData, GetRowPage(sessionID, recordID.PageNo, false));
  int64_t used = 0;
  for (int32_t slot = 0; slot < FRecordsPerPage; ++slot) {
    if (!SlotUsed(page.get(), slot)) continue;
    ++used;
    if (slot >= recordID.PageItemNo) break;
  }
  return before + used;
}

TQLVRecordID TQLVDiskRecordManager::GetRecordIDByRecNo(int64_t recNo, int32_t sessionID) {
  TQLVRecordID id = FTablePageMapsManager->GetRecordIDByRecNo(sessionID, recNo - 1);
  if (id.PageNo == -1 || FLargeRows) return id;
  TQLVHeldPage page(LTableData, GetRowPage(sessionID, id.PageNo, false));
  int32_t ordinal = id.PageItemNo;
  for (int32_t slot = 0; slot < FRecordsPerPage; ++slot) {
    if (SlotUsed(page.get(), slot) && ordinal-- == 0) return {id.PageNo, static_cast<uint16_t>(slot)};
  }
  return {-1, 0};
}

int64_t TQLVDiskRecordManager::GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) const {
  const int32_t bits = BitLength(FRecordsPerPage);
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  return static_cast<int64_t>((static_cast<uint64_t>(int64_t{recordID.PageNo}) << bits) |
                              (recordID.PageItemNo & mask));
}

TQLVRecordID TQLVDiskRecordManager::GetRecordIDByBitmapRecNo(int64_t recordNo) const {
  const int32_t bits = BitLength(FRecordsPerPage);
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  const uint64_t n = static_cast<uint64_t>(recordNo);
  return {static_cast<int32_t>(n >> bits), static_cast<uint16_t>(n & mask)};
}

int32_t TQLVDiskRecordManager::CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2) {
  if (recordID1.PageNo != recordID2.PageNo) return recordID1.PageNo < recordID2.PageNo ? -1 : 1;
  if (recordID1.PageItemNo != recordID2.PageItemNo) return recordID1.PageItemNo < recordID2.PageItemNo ? -1 : 1;
  return 0;
}

// ---- Pages ----

bool TQLVDiskRecordManager::PageInFile(int32_t pageNo) const {
  if (pageNo < 0) return false;
  if (pageNo < FKnownPageCount.load(std::memory_order_relaxed)) return true;
  const int32_t count = LTableData->PageManager()->PageCountCovering(pageNo);
  FKnownPageCount.store(count, std::memory_order_relaxed);
  return pageNo < count;
}

void TQLVDiskRecordManager::CheckLink(int32_t pageNo, int32_t errorCode) const {
  if (!PageInFile(pageNo)) {
    RaiseQLV(errorCode, msg::SInvalidPageNo, {pageNo});
  }
}

TQLVPage* TQLVDiskRecordManager::GetTablePage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType,
                                              bool forUpdate, uint16_t pageType, int32_t errorCode,
                                              int32_t prefetchOffset) {
  // Fetched together with the header: a page met for the first time is
  // mostly not in the processor's cache.
  const TQLVPageTouch touch{prefetchOffset < FPageDataSize ? prefetchOffset : -1, FDiskRecordBufferSize};
  TQLVHeldPage page(LTableData,
                    forUpdate ? LTableData->GetPage(sessionID, pageNo, stateType, LTableData->TableState(), true, true,
                                                    false)
                              : LTableData->GetPageForRead(sessionID, pageNo, stateType, LTableData->TableState(), touch));
  if (forUpdate && touch.Offset >= 0) __builtin_prefetch(page->PageData() + touch.Offset);
  const TQLVDiskPageHeader header = DecodeDiskPageHeader(page->PageHeader());
  if (header.PageType != pageType || header.ObjectID != LTableData->TableID()) {
    if (errorCode == 50233) {
      RaiseQLV(50233, msg::SInvalidRowPage, {LTableData->TableName(), pageNo, int32_t{header.PageType}, header.ObjectID});
    }
    RaiseQLV(errorCode, msg::SInvalidPageType, {int32_t{header.PageType}, LTableData->TableName(), pageNo});
  }
  return page.Detach();
}

TQLVPage* TQLVDiskRecordManager::GetRowPage(int32_t sessionID, int32_t pageNo, bool forUpdate, int32_t slot) {
  if (!PageInFile(pageNo)) {
    RaiseQLV(50233, msg::SInvalidRowPage, {LTableData->TableName(), pageNo, -1, -1});
  }
  return GetTablePage(sessionID, pageNo, TQLVDBStateType::dbstRow, forUpdate, kRowPageType, 50233, RowOffset(slot));
}

void TQLVDiskRecordManager::TQLVReadPage::Release() { LTableData->PutPage(std::exchange(Held, nullptr)); }

// Asked twice per row of a scan, so kept in line.
[[gnu::always_inline]] inline bool TQLVDiskRecordManager::UseHint(TQLVPage*& hint, TQLVReadPage& out, int32_t sessionID,
                                                                  int32_t pageNo, TQLVDBStateType stateType) {
  TQLVPage* const page = hint;
  if (page == nullptr || page->PageNo() != pageNo) return false;
  const TQLVTableCache* cache = LTableData->Cache();
  if (cache == nullptr || !cache->IsCurrentForRead(page, sessionID, stateType, LTableData->TableState())) {
    DropHint(hint);
    return false;
  }
  if (out.Held != nullptr) out.Release();
  out.Page = page;
  return true;
}

void TQLVDiskRecordManager::KeepAsHint(TQLVPage*& hint, TQLVReadPage& out, int32_t sessionID,
                                       TQLVDBStateType stateType) {
  const TQLVTableCache* cache = LTableData->Cache();
  // A page of the session's own change, or one the cache no longer shares,
  // is only this read's.
  if (cache == nullptr || !cache->IsCurrentForRead(out.Held, sessionID, stateType, LTableData->TableState())) {
    return;
  }
  DropHint(hint);
  hint = std::exchange(out.Held, nullptr);
}

[[gnu::always_inline]] inline void TQLVDiskRecordManager::ReadRowPage(TQLVReadPage& out, int32_t sessionID,
                                                                      int32_t pageNo, int32_t slot) {
  // A kept page was checked (type, owner, place in the file) when it was read.
  if (UseHint(FRowPageHint, out, sessionID, pageNo, TQLVDBStateType::dbstRow)) return;
  out.Hold(GetRowPage(sessionID, pageNo, false, slot));
  KeepAsHint(FRowPageHint, out, sessionID, TQLVDBStateType::dbstRow);
}

void TQLVDiskRecordManager::ReadItemPage(TQLVReadPage& out, int32_t sessionID, int32_t pageNo, int32_t itemNo) {
  CheckLink(pageNo, 10248);
  // A page met for the first time is mostly not in the processor's cache:
  // the directory at its end is asked for together with the header, and
  // the item where the items' sizes so far place it, not after the walk of
  // the directory found it.
  const int32_t directoryBytes = std::min<int32_t>(kItemDirectoryTouch, FPageDataSize);
  const int64_t guess = int64_t{FItemStride} * itemNo;
  out.Hold(LTableData->GetPageForRead(
      sessionID, pageNo, TQLVDBStateType::dbstVarchar, LTableData->TableState(),
      {FPageDataSize - directoryBytes, directoryBytes, guess < FPageDataSize ? static_cast<int32_t>(guess) : -1}));
  // Only a page of shared items of this table is kept, so a kept page needs
  // no check of its header again.
  const TQLVDiskPageHeader header = DecodeDiskPageHeader(out.Page->PageHeader());
  if (header.PageType == kItemPageType && header.ObjectID == LTableData->TableID()) {
    KeepAsHint(FItemPageHint, out, sessionID, TQLVDBStateType::dbstVarchar);
  }
}

void TQLVDiskRecordManager::DropHint(TQLVPage*& hint) noexcept {
  if (hint == nullptr) return;
  if (&hint == &FItemPageHint) FItemDirectory.Page = nullptr;
  if (&hint == &FBLOBPageHint) FBLOBDirectory.Page = nullptr;
  TQLVPage* page = std::exchange(hint, nullptr);
  try {
    LTableData->PutPage(page);
  } catch (...) {
    // Only a table without a cache refuses; no hint is kept then.
  }
}

void TQLVDiskRecordManager::DropPageHints() noexcept {
  FReadCopyValid = false;
  DropHint(FRowPageHint);
  DropHint(FItemPageHint);
  DropHint(FBLOBPageHint);
  // A kept hold would make the change copy the page instead of taking it.
  DropHint(FCheckedPage);
  DropHint(FCheckedPFS);
}

bool TQLVDiskRecordManager::SlotUsed(const TQLVPage* page, int32_t slot) const {
  return (page->PageData()[slot / 8] & (1u << (slot % 8))) == 0;
}

void TQLVDiskRecordManager::CheckSlot(const TQLVRecordID& recordID) const {
  if (recordID.PageNo < 0 || recordID.PageItemNo >= FRecordsPerPage) {
    RaiseQLV(50238, msg::SInvalidSlot, {LTableData->TableName(), recordID.PageNo, int32_t{recordID.PageItemNo}});
  }
}

// ---- Row conversion ----

void TQLVDiskRecordManager::MemoryRecordToDiskRecord(int32_t sessionID, const uint8_t* recordBuffer) {
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  if (fields == nullptr) {
    std::memcpy(FDiskRecordBuffer.data(), recordBuffer,
                static_cast<size_t>(std::min(FRecordBufferSize, FDiskRecordBufferSize)));
    return;
  }
  const int32_t bitmap = fields->NullBitmapSize();
  std::memcpy(FDiskRecordBuffer.data(), recordBuffer, static_cast<size_t>(std::min(bitmap, FDiskRecordBufferSize)));
  for (int32_t i = 0; i < fields->Count(); ++i) {
    if (IsRecordFieldNull(recordBuffer, i)) continue;
    const TQLVFieldDef& field = *fields->GetDef(i);
    const bool dataItem = IsDataItemField(field);
    const int32_t diskSize = dataItem ? kRecordIDSize : field.FMemoryDataSize;
    if ((!dataItem && field.FMemoryDataSize != field.FDiskDataSize) || field.FDiskDataSize < diskSize ||
        field.FDiskOffset + field.FDiskDataSize > FDiskRecordBufferSize ||
        field.FMemoryOffset + field.FMemoryDataSize > FRecordBufferSize) {
      RaiseInvalidFieldSize(10517, field);
    }
    if (IsVarcharField(field)) {
      if (KeepsStoredVarchar(i, field, recordBuffer)) {
        std::memcpy(FDiskRecordBuffer.data() + field.FDiskOffset, FStoredRow + field.FDiskOffset, kRecordIDSize);
      } else {
        WriteVarcharField(sessionID, field, recordBuffer);
      }
    } else if (dataItem) {
      WriteBLOBField(sessionID, i, field, recordBuffer);
    } else {
      std::memcpy(FDiskRecordBuffer.data() + field.FDiskOffset, recordBuffer + field.FMemoryOffset,
                  static_cast<size_t>(diskSize));
    }
  }
}

void TQLVDiskRecordManager::RaiseInvalidFieldSize(int32_t code, const TQLVFieldDef& field) const {
  RaiseQLV(code, msg::SInvalidFieldDataSize,
           {field.Name(), int32_t{field.FBaseFieldType}, int32_t{field.FAdvancedFieldType}, field.FMemoryDataSize,
            field.FDiskDataSize});
}

const TQLVDiskRecordManager::TQLVRowLayout& TQLVDiskRecordManager::MakeRowLayout(const TQLVFieldDefs& fields) {
  TQLVRowLayout& layout = FRowLayout;
  layout.Fields = nullptr;
  layout.HasItems = false;
  layout.BitmapSize = std::max(0, std::min({fields.NullBitmapSize(), FDiskRecordBufferSize, FRecordBufferSize}));
  layout.Steps.clear();
  const std::span<const std::unique_ptr<TQLVMetaObjectDef>> defs = fields.Items();
  for (int32_t i = 0; i < static_cast<int32_t>(defs.size()); ++i) {
    TQLVRowField step;
    step.FieldNo = i;
    step.Field = static_cast<const TQLVFieldDef*>(defs[static_cast<size_t>(i)].get());
    // A field that does not fit both buffers is refused when a row holds a
    // value of it, as before any layout was kept.
    if (step.Field != nullptr) {
      const TQLVFieldDef& field = *step.Field;
      const bool dataItem = IsDataItemField(field);
      const int32_t diskSize = dataItem ? kRecordIDSize : field.FMemoryDataSize;
      // Only a BLOB field keeps the item's address in the record buffer; a
      // varchar keeps its text there, however short.
      const bool addressInMemory = dataItem && !IsVarcharField(field);
      const bool fits = (dataItem || field.FMemoryDataSize == field.FDiskDataSize) && field.FDiskDataSize >= diskSize &&
                        (!addressInMemory || field.FMemoryDataSize >= diskSize) && diskSize >= 0 &&
                        field.FDiskOffset >= 0 && field.FMemoryOffset >= 0 &&
                        int64_t{field.FDiskOffset} + field.FDiskDataSize <= FDiskRecordBufferSize &&
                        int64_t{field.FMemoryOffset} + field.FMemoryDataSize <= FRecordBufferSize;
      if (fits) {
        step.Kind = IsVarcharField(field) ? TQLVRowField::TKind::Varchar
                    : dataItem            ? TQLVRowField::TKind::Item
                                          : TQLVRowField::TKind::Copy;
        if (step.Kind == TQLVRowField::TKind::Item) layout.HasItems = true;
        step.MemoryOffset = field.FMemoryOffset;
        step.DiskOffset = field.FDiskOffset;
        step.DiskSize = diskSize;
        step.MemorySize = field.FMemoryDataSize;
      }
    }
    layout.Steps.push_back(step);
  }
  for (size_t i = layout.Steps.size(); i-- > 0;) {
    TQLVRowField& step = layout.Steps[i];
    if (step.Kind != TQLVRowField::TKind::Copy) continue;
    step.RunFields = 1;
    step.RunBytes = step.DiskSize;
    if (i + 1 == layout.Steps.size()) continue;
    const TQLVRowField& next = layout.Steps[i + 1];
    // A copy's disk and memory sizes are equal (checked above).
    if (next.Kind == TQLVRowField::TKind::Copy && next.MemoryOffset == step.MemoryOffset + step.MemorySize &&
        next.DiskOffset == step.DiskOffset + step.DiskSize) {
      step.RunFields += next.RunFields;
      step.RunBytes += next.RunBytes;
    }
  }
  layout.Fields = &fields;
  layout.Edition = fields.Edition();
  layout.RecordBufferSize = FRecordBufferSize;
  return layout;
}

// Once per field of a row read, so kept in line with it.
[[gnu::always_inline]] inline void TQLVDiskRecordManager::ConvertRowField(int32_t sessionID, const TQLVRowField& step,
                                                                        const uint8_t* row, uint8_t* recordBuffer) {
  if (IsRecordFieldNull(recordBuffer, step.FieldNo)) return;
  switch (step.Kind) {
    case TQLVRowField::TKind::Varchar:
      try {
        ReadVarcharField(sessionID, step, row, recordBuffer);
      } catch (const EQLVException&) {
        if (!FRepair) throw;
        SetRecordNullBit(recordBuffer, step.FieldNo, true);
      }
      break;
    case TQLVRowField::TKind::Copy:
    case TQLVRowField::TKind::Item: {
      // Only an item's address is shorter than its field; the rest of such
      // a field is cleared.
      uint8_t* dest = recordBuffer + step.MemoryOffset;
      const uint8_t* from = row + step.DiskOffset;
      // The usual sizes as fixed copies, not a call each.
      switch (step.DiskSize) {
        case 4: std::memcpy(dest, from, 4); break;
        case 8: std::memcpy(dest, from, 8); break;
        case 2: std::memcpy(dest, from, 2); break;
        default: std::memcpy(dest, from, static_cast<size_t>(step.DiskSize));
      }
      if (step.MemorySize > step.DiskSize) {
        std::memset(dest + step.DiskSize, 0, static_cast<size_t>(step.MemorySize - step.DiskSize));
      }
      if (step.Kind == TQLVRowField::TKind::Item) TQLVTableData::SetBLOBModified(false, recordBuffer, *step.Field);
      break;
    }
    case TQLVRowField::TKind::Invalid:
      if (step.Field == nullptr) RaiseQLV(10520, msg::SNilPointer);
      RaiseInvalidFieldSize(10520, *step.Field);
  }
}

namespace {

// How many of the `count` fields from `first` on come before the first
// one the buffer's null bitmap marks null (`count` when none is).
inline int32_t FieldsBeforeNull(const uint8_t* recordBuffer, int32_t first, int32_t count) {
  for (int32_t n = 0; n < count;) {
    const int32_t field = first + n;
    const int32_t bit = field % 8;
    const int32_t take = std::min(8 - bit, count - n);
    const uint32_t nulls = (static_cast<uint32_t>(recordBuffer[field / 8]) >> bit) & ((1u << take) - 1);
    if (nulls != 0) return n + std::countr_zero(nulls);
    n += take;
  }
  return count;
}

}  // namespace

// Once per row read, so kept in line with it.
[[gnu::always_inline]] inline void TQLVDiskRecordManager::DiskRecordToMemoryRecord(
    int32_t sessionID, const uint8_t* row, uint8_t* recordBuffer, const std::vector<int32_t>* fieldNos) {
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  if (fields == nullptr) {
    std::memcpy(recordBuffer, row, static_cast<size_t>(std::min(FRecordBufferSize, FDiskRecordBufferSize)));
    return;
  }
  const TQLVRowLayout& layout = FRowLayout.Fields == fields && FRowLayout.Edition == fields->Edition() &&
                                         FRowLayout.RecordBufferSize == FRecordBufferSize
                                     ? FRowLayout
                                     : MakeRowLayout(*fields);
  if (layout.BitmapSize == 1) {
    recordBuffer[0] = row[0];
  } else {
    std::memcpy(recordBuffer, row, static_cast<size_t>(layout.BitmapSize));
  }
  // Only the fields asked for (a scan's conditions read no others): the
  // rest of the buffer keeps whatever it held.
  if (fieldNos != nullptr && std::all_of(fieldNos->begin(), fieldNos->end(), [&](int32_t fieldNo) {
        return fieldNo >= 0 && static_cast<size_t>(fieldNo) < layout.Steps.size();
      })) {
    for (const int32_t fieldNo : *fieldNos)
      ConvertRowField(sessionID, layout.Steps[static_cast<size_t>(fieldNo)], row, recordBuffer);
    return;
  }
  // The fields of a run of copies up to its first null one go in one copy,
  // the same bytes the copies field by field would write; the null one
  // keeps what the buffer held, and the run goes on after it.
  const size_t count = layout.Steps.size();
  for (size_t i = 0; i < count;) {
    const TQLVRowField& step = layout.Steps[i];
    if (step.RunFields == 0) {
      ConvertRowField(sessionID, step, row, recordBuffer);
      ++i;
      continue;
    }
    const int32_t valued = FieldsBeforeNull(recordBuffer, step.FieldNo, step.RunFields);
    if (valued > 0) {
      const int32_t bytes = valued == step.RunFields
                                ? step.RunBytes
                                : layout.Steps[i + static_cast<size_t>(valued)].MemoryOffset - step.MemoryOffset;
      std::memcpy(recordBuffer + step.MemoryOffset, row + step.DiskOffset, static_cast<size_t>(bytes));
      i += static_cast<size_t>(valued);
    }
    if (valued < step.RunFields) ++i;
  }
}

namespace {

// The length in bytes of a varchar's text in a record buffer: up to its
// terminator, or `limit` when none comes first.
int32_t VarcharTextLength(const uint8_t* text, int32_t unit, int32_t limit) {
  if (unit == 1) {
    const void* end = limit > 0 ? std::memchr(text, 0, static_cast<size_t>(limit)) : nullptr;
    return end != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - text) : limit;
  }
  int32_t length = 0;
  while (length < limit && (text[length] != 0 || text[length + 1] != 0)) length += unit;
  return length;
}

}  // namespace

bool TQLVDiskRecordManager::KeepsStoredVarchar(int32_t fieldNo, const TQLVFieldDef& field,
                                               const uint8_t* recordBuffer) const {
  if (!FStoredValuesRead || FStoredRow == nullptr || IsRecordFieldNull(FStoredRow, fieldNo)) return false;
  const int32_t unit = field.FBaseFieldType == bftWideVarchar ? 2 : 1;
  const int32_t limit = std::max(0, field.FMemoryDataSize - unit);
  const uint8_t* stored = FStoredValues.data() + field.FMemoryOffset;
  const int32_t length = VarcharTextLength(stored, unit, limit);
  // A stored text that fills the field may have been cut to fit it.
  if (length >= limit) return false;
  const uint8_t* text = recordBuffer + field.FMemoryOffset;
  return VarcharTextLength(text, unit, limit) == length && std::memcmp(text, stored, static_cast<size_t>(length)) == 0;
}

void TQLVDiskRecordManager::WriteVarcharField(int32_t sessionID, const TQLVFieldDef& field,
                                              const uint8_t* recordBuffer) {
  const uint8_t* text = recordBuffer + field.FMemoryOffset;
  const int32_t unit = field.FBaseFieldType == bftWideVarchar ? 2 : 1;
  // The memory field is ours, yet its length is still found within it.
  const int32_t length = VarcharTextLength(text, unit, std::max(0, field.FMemoryDataSize - unit));
  // Kept between calls: every new row converts its varchars.
  std::vector<uint8_t>& bytes = FVarcharBytes;
  bytes.assign(text, text + length);
  bytes.resize(static_cast<size_t>(length + unit), 0);
  TQLVDataItemHeader header{-1, static_cast<int64_t>(bytes.size()), static_cast<int64_t>(bytes.size())};
  TQLVRecordID address;
  if (field.FBLOBCompressionAlgorithm != 0) {
    std::vector<uint8_t> packed;
    // A value that cannot be packed is refused: it could not be read back.
    if (!CompressBuffer(field.FBLOBCompressionAlgorithm, field.FBLOBCompressionMode, bytes, packed)) {
      RaiseQLV(50237, msg::SVarcharNotCompressed,
               {field.Name(), int32_t{field.FBLOBCompressionAlgorithm}, static_cast<int32_t>(bytes.size())});
    }
    header.DataSize = static_cast<int64_t>(packed.size());
    address = AddDataItem(sessionID, header, true, packed.data());
  } else {
    address = AddDataItem(sessionID, header, true, bytes.data());
  }
  FWrittenItems.push_back({address, true});
  EncodeRecordID(FDiskRecordBuffer.data() + field.FDiskOffset, address);
}

void TQLVDiskRecordManager::WriteBLOBField(int32_t sessionID, int32_t fieldNo, const TQLVFieldDef& field,
                                           const uint8_t* recordBuffer) {
  // The marker sits after the address; a field without room for both is no
  // BLOB field of this table.
  if (field.FMemoryDataSize < kRecordIDSize + 2) {
    RaiseInvalidFieldSize(10517, field);
  }
  TQLVRecordID address;
  if (TQLVTableData::IsBLOBModified(recordBuffer, field)) {
    const uint32_t handle = DecodeFixed<uint32_t>(recordBuffer + field.FMemoryOffset);
    // Copied out first: the page writes below must not run under the lock
    // of every BLOB block in the process.
    std::vector<uint8_t> block;
    const bool live = TQLVBLOBBlocks::Instance().Read(
        handle, [&](std::span<const uint8_t> bytes) { block.assign(bytes.begin(), bytes.end()); });
    if (!live) RaiseQLV(10112, msg::SNilPointer);
    if (block.size() < static_cast<size_t>(kBLOBBlockHeaderBytes)) {
      RaiseQLV(50221, msg::SBLOBBlockDamaged, {handle, static_cast<int64_t>(block.size()), 0});
    }
    const TQLVDataItemHeader header{DecodeFixed<int32_t>(block.data()), DecodeFixed<int64_t>(block.data() + 4),
                                    static_cast<int64_t>(block.size()) - kBLOBBlockHeaderBytes};
    address = AddDataItem(sessionID, header, false, block.data() + kBLOBBlockHeaderBytes);
    FWrittenItems.push_back({address, false});
    FWrittenBLOBValues.push_back({fieldNo, handle, address});
  } else {
    address = DecodeRecordID(recordBuffer + field.FMemoryOffset);
    const bool ownItem = FStoredRow != nullptr && !IsRecordFieldNull(FStoredRow, fieldNo) &&
                         DecodeRecordID(FStoredRow + field.FDiskOffset) == address;
    if (!ownItem) {
      address = CopyBLOBItem(sessionID, address);
      FWrittenItems.push_back({address, false});
    }
  }
  EncodeRecordID(FDiskRecordBuffer.data() + field.FDiskOffset, address);
}

TQLVRecordID TQLVDiskRecordManager::CopyBLOBItem(int32_t sessionID, const TQLVRecordID& address) {
  std::vector<uint8_t> data;
  // No value can be larger than the file that holds it.
  const int64_t fileBytes = int64_t{LTableData->PageManager()->GetPageCount()} * FPageDataSize;
  const TQLVDataItemHeader header = ReadDataItem(sessionID, address, data, false, fileBytes);
  return AddDataItem(sessionID, header, false, data.data());
}

void TQLVDiskRecordManager::UndoWrittenItems(int32_t sessionID) noexcept {
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  for (auto it = FWrittenItems.rbegin(); it != FWrittenItems.rend(); ++it) {
    try {
      // Only the kind of the field matters to the delete.
      for (int32_t i = 0; fields != nullptr && i < fields->Count(); ++i) {
        const TQLVFieldDef& field = *fields->GetDef(i);
        if (IsDataItemField(field) && IsVarcharField(field) == it->IsVarchar) {
          DeleteDataItem(sessionID, field, it->Address);
          break;
        }
      }
    } catch (...) {}
  }
  FWrittenItems.clear();
  FWrittenBLOBValues.clear();
}

void TQLVDiskRecordManager::DeleteRowDataItems(int32_t sessionID, const uint8_t* row, TQLVHeldPage* pfs) {
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  if (fields == nullptr) return;
  for (int32_t i = 0; i < fields->Count(); ++i) {
    const TQLVFieldDef& field = *fields->GetDef(i);
    if (IsDataItemField(field) && !IsRecordFieldNull(row, i)) {
      DeleteDataItem(sessionID, field, DecodeRecordID(row + field.FDiskOffset), pfs);
    }
  }
}

// ---- Data items ----

bool TQLVDiskRecordManager::FindDataItem(int32_t errorCode, const TQLVPage* page, uint16_t itemID, int32_t& offset,
                                         int32_t& size) const {
  const uint8_t* data = page->PageData();
  const int32_t count = DecodeFixed<uint16_t>(data + FPageDataSize - 2);
  if (count == 0) RaiseQLV(errorCode, msg::SInvalidItemCount, {count});
  const int32_t directory = FPageDataSize - 2 - 4 * count;
  if (directory >= 0) {
    // The checks below, taken together: every entry up to the wanted one
    // holds a header, and their sum ends before the directory. A page that
    // fails them is walked again below for the error to raise.
    const uint8_t* entries = data + directory;
    int32_t sum = 0;
    int32_t least = kDataItemHeaderSize;
    for (int32_t i = SumPlainEntries(entries, count, itemID, sum); i < count; ++i) {
      const uint32_t entry = DecodeFixed<uint32_t>(entries + 4 * i);
      const int32_t itemSize = static_cast<int32_t>(entry >> 16);
      least = std::min(least, itemSize);
      if (static_cast<uint16_t>(entry) == itemID) {
        if (least < kDataItemHeaderSize || sum + itemSize > directory) break;
        offset = sum;
        size = itemSize;
        return true;
      }
      sum += itemSize;
    }
    if (least >= kDataItemHeaderSize && sum <= directory) {
      offset = sum;
      return false;
    }
  }
  offset = 0;
  for (int32_t i = 0; directory >= 0 && i < count; ++i) {
    const uint16_t id = DecodeFixed<uint16_t>(data + directory + 4 * i);
    const int32_t itemSize = DecodeFixed<uint16_t>(data + directory + 4 * i + 2);
    // The entries up to the wanted one hold at least a header each and end
    // before the directory: that is all its offset and size rely on.
    if (itemSize < kDataItemHeaderSize || offset + itemSize > directory) break;
    if (id == itemID) {
      size = itemSize;
      return true;
    }
    offset += itemSize;
    if (i + 1 == count) return false;
  }
  RaiseQLV(50235, msg::SInvalidDataItemDirectory, {LTableData->TableName(), page->PageNo(), count, offset});
}

[[gnu::always_inline]] inline bool TQLVDiskRecordManager::FindKeptDataItem(TQLVItemDirectory& known,
                                                                           int32_t errorCode, const TQLVPage* page,
                                                                           uint16_t itemID, int32_t& offset,
                                                                           int32_t& size) {
  // A scan's next item: the next entry of a directory in order, checked as
  // WalkKeptDirectory checks it, which answers for everything else.
  if (known.Page == page && known.State == page->State() && !known.Listed && itemID == known.Walked &&
      known.Walked < known.Count) {
    const uint32_t entry = DecodeFixed<uint32_t>(page->PageData() + known.Directory + 4 * known.Walked);
    const auto itemSize = static_cast<int32_t>(entry >> 16);
    if (static_cast<uint16_t>(entry) == itemID && itemSize >= kDataItemHeaderSize &&
        known.Offset + itemSize <= known.Directory) {
      offset = known.Offset;
      size = itemSize;
      known.Offset += itemSize;
      ++known.Walked;
      return true;
    }
  }
  return WalkKeptDirectory(known, errorCode, page, itemID, offset, size);
}

bool TQLVDiskRecordManager::WalkKeptDirectory(TQLVItemDirectory& known, int32_t errorCode, const TQLVPage* page,
                                              uint16_t itemID, int32_t& offset, int32_t& size) {
  const uint8_t* data = page->PageData();
  if (known.Page != page || known.State != page->State()) {
    const int32_t count = DecodeFixed<uint16_t>(data + FPageDataSize - 2);
    const int32_t directory = FPageDataSize - 2 - 4 * count;
    // What FindDataItem refuses, it refuses alike.
    if (count == 0 || directory < 0 || itemID >= count) return FindDataItem(errorCode, page, itemID, offset, size);
    known.Page = page;
    known.State = page->State();
    known.Count = count;
    known.Directory = directory;
    known.Walked = 0;
    known.Offset = 0;
    known.Listed = false;
  } else if (itemID >= known.Count) {
    return FindDataItem(errorCode, page, itemID, offset, size);
  }
  // The walks go on where the last one stopped, checking each entry as
  // FindDataItem does.
  const uint8_t* entries = data + known.Directory;
  auto nextEntry = [&] {
    const uint32_t entry = DecodeFixed<uint32_t>(entries + 4 * known.Walked);
    const auto itemSize = static_cast<int32_t>(entry >> 16);
    if (itemSize < kDataItemHeaderSize || known.Offset + itemSize > known.Directory) {
      RaiseQLV(50235, msg::SInvalidDataItemDirectory,
               {LTableData->TableName(), page->PageNo(), known.Count, known.Offset});
    }
    return entry;
  };
  if (!known.Listed) {
    // In order, entry i is item i and the first of its ID: a scan takes one
    // entry a row and lists nothing.
    while (itemID >= known.Walked) {
      const uint32_t entry = nextEntry();
      if (static_cast<uint16_t>(entry) != known.Walked) break;
      offset = known.Offset;
      size = static_cast<int32_t>(entry >> 16);
      known.Offset += size;
      if (known.Walked++ == itemID) return true;
    }
    // IDs out of order, or a read back: the entries are listed from the
    // first on.
    known.Listed = true;
    known.Walked = 0;
    known.Offset = 0;
    known.ItemOffset.assign(static_cast<size_t>(known.Count), -1);
    known.ItemSize.assign(static_cast<size_t>(known.Count), 0);
  }
  // An ID met is the first entry of that ID, every entry before it checked.
  while (known.ItemOffset[itemID] < 0 && known.Walked < known.Count) {
    const uint32_t entry = nextEntry();
    const uint16_t id = static_cast<uint16_t>(entry);
    if (id < known.Count && known.ItemOffset[id] < 0) {
      known.ItemOffset[id] = known.Offset;
      known.ItemSize[id] = static_cast<uint16_t>(entry >> 16);
    }
    known.Offset += static_cast<int32_t>(entry >> 16);
    ++known.Walked;
  }
  if (known.ItemOffset[itemID] < 0) return false;
  offset = known.ItemOffset[itemID];
  size = known.ItemSize[itemID];
  return true;
}

uint16_t TQLVDiskRecordManager::LowestFreeItemID(const uint8_t* entries, int32_t count) {
  // Kept between calls: a page whose items were deleted comes back to this
  // with every value added to it.
  std::vector<bool>& taken = FItemIDsTaken;
  taken.assign(static_cast<size_t>(count) + 1, false);
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t id = DecodeFixed<uint16_t>(entries + 4 * i);
    if (id < taken.size()) taken[id] = true;
  }
  uint16_t itemID = 0;
  while (taken[itemID]) ++itemID;
  return itemID;
}

TQLVRecordID TQLVDiskRecordManager::AddDataItem(int32_t sessionID, const TQLVDataItemHeader& header, bool isVarchar,
                                                const uint8_t* data) {
  DropPageHints();
  const TQLVTablePageType t = isVarchar ? tptVarchar : tptBLOB;
  const int64_t total = header.DataSize + kDataItemHeaderSize;
  TQLVRecordID address{-1, 0};
  if (total < FPageDataSize - 6) {
    uint16_t free = 0;
    TQLVHeldPage pfs(LTableData, nullptr);
    TQLVHeldPage page(LTableData, FTablePageMapsManager->GetPageForAddingNewData(
                                      sessionID, t, static_cast<uint16_t>(total + 4), free, &pfs));
    if (page.get() == nullptr) RaiseQLV(11878, msg::SNilPointer);
    address.PageNo = page->PageNo();
    uint8_t* bytes = page->PageData();
    int32_t count = 0;
    int32_t offset = 0;
    // The lowest ID no item holds: among 0 .. count, one is always free.
    uint16_t itemID = 0;
    if (free == kNoTablePage) {
      SetPageHeader(page.get(), -1, LTableData->TableID(), kItemPageType);
    } else {
      const TQLVDiskPageHeader pageHeader = DecodeDiskPageHeader(page->PageHeader());
      if (pageHeader.PageType != kItemPageType || pageHeader.ObjectID != LTableData->TableID()) {
        RaiseQLV(10536, msg::SInvalidPageType, {int32_t{pageHeader.PageType}, LTableData->TableName(), address.PageNo});
      }
      // One walk of the directory: the bytes in use and the IDs taken,
      // checked against the page.
      count = DecodeFixed<uint16_t>(bytes + FPageDataSize - 2);
      if (count == 0) RaiseQLV(10535, msg::SInvalidItemCount, {count});
      const int32_t directory = FPageDataSize - 2 - 4 * count;
      int64_t used = 0;
      // A page only ever added to lists its IDs as 0, 1, 2 ... in order,
      // and then count is the lowest free one: the IDs are collected only
      // for a page that differs.
      uint32_t outOfOrder = 0;
      const uint8_t* entries = bytes + std::max(directory, 0);
      const int32_t listed = directory >= 0 ? count : 0;
      for (int32_t i = 0; i < listed; ++i) {
        const uint32_t entry = DecodeFixed<uint32_t>(entries + 4 * i);
        const int32_t size = static_cast<int32_t>(entry >> 16);
        outOfOrder |= (entry & 0xFFFF) ^ static_cast<uint32_t>(i);
        // Every entry holds at least a header; together they stay before
        // the directory.
        if (size < kDataItemHeaderSize) used = FPageDataSize;
        used += size;
      }
      if (directory < 0 || used > directory) {
        RaiseQLV(50235, msg::SInvalidDataItemDirectory,
                 {LTableData->TableName(), address.PageNo, count, static_cast<int32_t>(used)});
      }
      offset = static_cast<int32_t>(used);
      itemID = outOfOrder == 0 ? static_cast<uint16_t>(count) : LowestFreeItemID(entries, count);
    }
    // The free bytes come from the directory; the counter only chose the page.
    const int64_t room = FPageDataSize - 2 - 4 * static_cast<int64_t>(count) - offset;
    if (room < total + 4) {
      RaiseQLV(50235, msg::SInvalidDataItemDirectory, {LTableData->TableName(), address.PageNo, count, offset});
    }
    address.PageItemNo = itemID;
    EncodeItemHeader(bytes + offset, header);
    if (header.DataSize > 0) {
      std::memcpy(bytes + offset + kDataItemHeaderSize, data, static_cast<size_t>(header.DataSize));
    }
    // The directory grows downwards by one entry, the new one last: the
    // entries move as they are, four bytes lower.
    const int32_t directory = FPageDataSize - 2 - 4 * count;
    std::memmove(bytes + directory - 4, bytes + directory, 4 * static_cast<size_t>(count));
    EncodeFixed<uint16_t>(bytes + FPageDataSize - 6, itemID);
    EncodeFixed<uint16_t>(bytes + FPageDataSize - 4, static_cast<uint16_t>(total));
    EncodeFixed<uint16_t>(bytes + FPageDataSize - 2, static_cast<uint16_t>(count + 1));
    page.Release();
    FTablePageMapsManager->SetPageRecordCount(sessionID, address.PageNo, t,
                                              static_cast<uint16_t>(room - total - 4), pfs);
    return address;
  }
  const int64_t pages = (total + FPageDataSize - 1) / FPageDataSize;
  TQLVHeldPage page(LTableData, FTablePageMapsManager->AddPage(sessionID, t));
  if (page.get() == nullptr) RaiseQLV(11878, msg::SNilPointer);
  address.PageNo = page->PageNo();
  int64_t written = 0;
  for (int64_t k = 1; k <= pages; ++k) {
    uint8_t* dest = page->PageData();
    int64_t at = 0;
    if (k == 1) {
      EncodeItemHeader(dest, header);
      at = kDataItemHeaderSize;
    }
    const int64_t chunk = std::min<int64_t>(header.DataSize - written, FPageDataSize - at);
    if (chunk > 0) std::memcpy(dest + at, data + written, static_cast<size_t>(chunk));
    written += chunk;
    const int32_t pageNo = page->PageNo();
    int32_t next = -1;
    TQLVPage* nextPage = nullptr;
    if (k < pages) {
      nextPage = FTablePageMapsManager->AddPage(sessionID, t);
      next = nextPage->PageNo();
    }
    SetPageHeader(page.get(), next, LTableData->TableID(), kItemChainPageType);
    page.Release();
    TQLVHeldPage following(LTableData, nextPage);
    FTablePageMapsManager->SetPageRecordCount(sessionID, pageNo, t, 0);
    if (nextPage != nullptr) {
      page.Reset(following.Detach());
    }
  }
  return address;
}

void TQLVDiskRecordManager::CopyItemInto(void* context, const TQLVDataItemHeader& /*header*/,
                                         std::span<const uint8_t> data) {
  auto& into = *static_cast<std::vector<uint8_t>*>(context);
  if (data.data() != into.data()) into.assign(data.begin(), data.end());
}

TQLVDataItemHeader TQLVDiskRecordManager::ReadDataItem(int32_t sessionID, const TQLVRecordID& address,
                                                       std::vector<uint8_t>& buffer, bool isVarchar,
                                                       int64_t maxDataSize) {
  return ReadDataItem(sessionID, address, buffer, isVarchar, maxDataSize, &CopyItemInto, &buffer);
}

TQLVDataItemHeader TQLVDiskRecordManager::ReadDataItem(int32_t sessionID, const TQLVRecordID& address,
                                                       std::vector<uint8_t>& buffer, bool isVarchar,
                                                       int64_t maxDataSize, TItemTaker take, void* context) {
  const TQLVDBStateType stateType = isVarchar ? TQLVDBStateType::dbstVarchar : TQLVDBStateType::dbstBLOB;
  TQLVReadPage page(LTableData);
  TQLVDataItemHeader header;
  std::span<const uint8_t> bytes;
  // A BLOB item page is kept as the varchar one is: the memos of a scan's
  // rows mostly share a page, taken in turn.
  if (!isVarchar && UseHint(FBLOBPageHint, page, sessionID, address.PageNo, stateType)) {
    bytes = SharedItemBytes(sessionID, page.Page, address, maxDataSize, header, &FBLOBDirectory);
  } else {
    CheckLink(address.PageNo, 10248);
    page.Hold(LTableData->GetPage(sessionID, address.PageNo, stateType, LTableData->TableState(), true, false, false));
    bytes = ItemBytes(sessionID, page.Page, address, stateType, maxDataSize, buffer, header);
    // Only a page of shared items of this table, which ItemBytes checked.
    if (!isVarchar && DecodeDiskPageHeader(page.Page->PageHeader()).PageType == kItemPageType) {
      KeepAsHint(FBLOBPageHint, page, sessionID, stateType);
    }
  }
  take(context, header, bytes);
  return header;
}

void TQLVDiskRecordManager::RaiseItemHeader(const TQLVRecordID& address, const TQLVDataItemHeader& header) const {
  RaiseQLV(
      50236, msg::SInvalidDataItemHeader,
      {LTableData->TableName(), address.PageNo, int32_t{address.PageItemNo}, header.DataSize, header.UncompressedSize});
}

// Kept in line with a scan's read of a varchar.
[[gnu::always_inline]] inline std::span<const uint8_t> TQLVDiskRecordManager::SharedItemBytes(
    int32_t sessionID, const TQLVPage* page, const TQLVRecordID& address, int64_t maxDataSize,
    TQLVDataItemHeader& header, TQLVItemDirectory* kept) {
  int32_t offset = 0;
  int32_t size = 0;
  const bool found = kept != nullptr ? FindKeptDataItem(*kept, 10537, page, address.PageItemNo, offset, size)
                          : FindDataItem(10537, page, address.PageItemNo, offset, size);
  if (!found) {
    RaiseQLV(10549, msg::SErrorLoadingRecordSession,
             {LTableData->TableName(), sessionID, address.PageNo, int32_t{address.PageItemNo}});
  }
  // Items mostly follow their entries in number order. A page read again
  // needs no guess.
  if (kept == nullptr && address.PageItemNo > 0) FItemStride = offset / address.PageItemNo;
  const uint8_t* item = page->PageData() + offset;
  header = DecodeItemHeader(item);
  if (header.DataSize != size - kDataItemHeaderSize || header.DataSize > maxDataSize) RaiseItemHeader(address, header);
  return {item + kDataItemHeaderSize, static_cast<size_t>(header.DataSize)};
}

std::span<const uint8_t> TQLVDiskRecordManager::ItemBytes(int32_t sessionID, const TQLVPage* page,
                                                          const TQLVRecordID& address, TQLVDBStateType stateType,
                                                          int64_t maxDataSize, std::vector<uint8_t>& buffer,
                                                          TQLVDataItemHeader& header) {
  const TQLVDiskPageHeader pageHeader = DecodeDiskPageHeader(page->PageHeader());
  const bool shared = pageHeader.PageType == kItemPageType;
  if ((!shared && pageHeader.PageType != kItemChainPageType) || pageHeader.ObjectID != LTableData->TableID()) {
    RaiseQLV(10536, msg::SInvalidPageType, {int32_t{pageHeader.PageType}, LTableData->TableName(), address.PageNo});
  }
  if (shared) return SharedItemBytes(sessionID, page, address, maxDataSize, header, nullptr);
  header = DecodeItemHeader(page->PageData());
  // A chain holds only what did not fit a shared page, and never more than
  // the file or the caller allows.
  const int64_t fileBytes = int64_t{LTableData->PageManager()->GetPageCount()} * FPageDataSize;
  if (address.PageItemNo != 0 || header.DataSize < FPageDataSize - 6 - kDataItemHeaderSize ||
      header.DataSize > std::min(maxDataSize, fileBytes)) {
    RaiseItemHeader(address, header);
  }
  buffer.resize(static_cast<size_t>(header.DataSize));
  int64_t read = std::min<int64_t>(header.DataSize, FPageDataSize - kDataItemHeaderSize);
  std::memcpy(buffer.data(), page->PageData() + kDataItemHeaderSize, static_cast<size_t>(read));
  int32_t next = NextPageNoOf(page);
  // Every page adds at least one byte, so a cycle ends with the data.
  while (next != -1 && read < header.DataSize) {
    CheckLink(next, 10247);
    TQLVHeldPage chain(LTableData, GetTablePage(sessionID, next, stateType, false, kItemChainPageType, 10536));
    const int64_t chunk = std::min<int64_t>(header.DataSize - read, FPageDataSize);
    std::memcpy(buffer.data() + read, chain->PageData(), static_cast<size_t>(chunk));
    read += chunk;
    next = NextPageNoOf(chain.get());
  }
  // A chain that goes on after its data is damaged, a cycle among them.
  if (read != header.DataSize || next != -1) {
    RaiseQLV(10538, msg::SInvalidRowDataSize, {read, header.DataSize, LTableData->TableName(), address.PageNo});
  }
  return buffer;
}

void TQLVDiskRecordManager::ReadVarcharField(int32_t sessionID, const TQLVRowField& step, const uint8_t* row,
                                             uint8_t* recordBuffer) {
  const TQLVFieldDef& field = *step.Field;
  const TQLVRecordID address = DecodeRecordID(row + step.DiskOffset);
  const int32_t unit = field.FBaseFieldType == bftWideVarchar ? 2 : 1;
  // A packed value may come out a little larger than the text it holds.
  const int64_t maxDataSize = int64_t{step.MemorySize} * 2 + 4096;
  TQLVReadPage page(LTableData);
  TQLVDataItemHeader header;
  // Kept between rows: a scan would otherwise allocate once a row.
  std::vector<uint8_t>& data = FItemData;
  std::span<const uint8_t> bytes;
  // The directory of a page read again is learnt for the reads after: a
  // scan reads every item of a page in turn, a look-up mostly one.
  if (UseHint(FItemPageHint, page, sessionID, address.PageNo, TQLVDBStateType::dbstVarchar)) {
    bytes = SharedItemBytes(sessionID, page.Page, address, maxDataSize, header, &FItemDirectory);
  } else {
    ReadItemPage(page, sessionID, address.PageNo, address.PageItemNo);
    bytes = ItemBytes(sessionID, page.Page, address, TQLVDBStateType::dbstVarchar, maxDataSize, data, header);
  }
  if (header.UncompressedSize < unit || header.UncompressedSize > maxDataSize) RaiseItemHeader(address, header);
  if (field.FBLOBCompressionAlgorithm != 0) {
    if (bytes.data() != data.data()) data.assign(bytes.begin(), bytes.end());
    std::vector<uint8_t> unpacked;
    int32_t size = static_cast<int32_t>(header.UncompressedSize);
    if (!DecompressBuffer(field.FBLOBCompressionAlgorithm, data, unpacked, size, true) ||
        size != header.UncompressedSize) {
      RaiseQLV(50239, msg::SVarcharNotDecompressed,
               {field.Name(), int32_t{field.FBLOBCompressionAlgorithm}, static_cast<int32_t>(data.size())});
    }
    data.swap(unpacked);
    bytes = data;
  }
  // Never more than the field holds, and always terminated. An item that
  // shares a page goes straight from the page into the field.
  uint8_t* dest = recordBuffer + step.MemoryOffset;
  const size_t size = std::min(bytes.size(), static_cast<size_t>(step.MemorySize));
  std::memcpy(dest, bytes.data(), size);
  if (size < static_cast<size_t>(step.MemorySize)) {
    std::memset(dest + size, 0, static_cast<size_t>(step.MemorySize) - size);
  }
  const int32_t end = static_cast<int32_t>(size) & -unit;
  if (end >= unit) {
    dest[end - 1] = 0;
    if (unit == 2) dest[end - 2] = 0;
  }
}

void TQLVDiskRecordManager::DeleteDataItem(int32_t sessionID, const TQLVFieldDef& field, const TQLVRecordID& address,
                                           TQLVHeldPage* pfs) {
  TQLVHeldPage ownPFS(LTableData, nullptr);
  TQLVHeldPage& maps = pfs != nullptr ? *pfs : ownPFS;
  const bool isVarchar = IsVarcharField(field);
  const TQLVTablePageType t = isVarchar ? tptVarchar : tptBLOB;
  const TQLVDBStateType stateType = TablePageStateType(t);
  const uint32_t state = LTableData->TableState();
  CheckLink(address.PageNo, 10248);
  TQLVHeldPage page(LTableData, LTableData->GetPage(sessionID, address.PageNo, stateType, state, true, false, false));
  const TQLVDiskPageHeader pageHeader = DecodeDiskPageHeader(page->PageHeader());
  const bool shared = pageHeader.PageType == kItemPageType;
  if ((!shared && pageHeader.PageType != kItemChainPageType) || pageHeader.ObjectID != LTableData->TableID()) {
    RaiseQLV(10544, msg::SInvalidPageType, {int32_t{pageHeader.PageType}, LTableData->TableName(), address.PageNo});
  }
  if (shared) {
    // One walk of the directory finds the item and the bytes in use, with
    // the checks an added item's walk makes: the first entry of the ID is
    // the item, as for a read.
    const uint8_t* entries = page->PageData();
    const int32_t count = DecodeFixed<uint16_t>(entries + FPageDataSize - 2);
    if (count == 0) RaiseQLV(10545, msg::SInvalidItemCount, {count});
    const int32_t directory = FPageDataSize - 2 - 4 * count;
    int64_t used = 0;
    int32_t position = -1;
    int32_t offset = 0;
    int32_t size = 0;
    if (directory >= 0) {
      const uint8_t* const list = entries + directory;
      const TItemDirectoryWalk walk = WalkItemDirectory(list, count, address.PageItemNo);
      used = walk.Used;
      position = walk.Position;
      if (position >= 0) {
        offset = static_cast<int32_t>(walk.Before);
        size = static_cast<int32_t>(DecodeFixed<uint32_t>(list + 4 * position) >> 16);
      }
      // A size short of a header makes the directory damaged; the sum then
      // counts the page's whole size from there on, which the error names.
      if (walk.ShortEntry) {
        used = 0;
        for (int32_t i = 0; i < count; ++i) {
          const int32_t itemSize = static_cast<int32_t>(DecodeFixed<uint32_t>(list + 4 * i) >> 16);
          if (itemSize < kDataItemHeaderSize) used = FPageDataSize;
          used += itemSize;
        }
      }
    }
    if (directory < 0 || used > directory) {
      RaiseQLV(50235, msg::SInvalidDataItemDirectory,
               {LTableData->TableName(), address.PageNo, count, static_cast<int32_t>(used)});
    }
    if (position < 0) {
      RaiseQLV(10546, msg::SCannotDeleteDataItem,
               {LTableData->TableName(), field.Name(), address.PageNo, int32_t{address.PageItemNo}, count});
    }
    if (count == 1) {
      page.Release();
      FTablePageMapsManager->SetPageRecordCount(sessionID, address.PageNo, t, kNoTablePage, maps);
      LTableData->RemovePage(sessionID, address.PageNo, stateType, state);
      return;
    }
    LTableData->UpdatePage(sessionID, page.get(), stateType, state, false);
    // Taking the page over may have given it a buffer of its own.
    uint8_t* data = page->PageData();
    std::memmove(data + offset, data + offset + size, static_cast<size_t>(used - offset - size));
    // The directory loses the entry: the ones before it move up by one
    // entry, the ones after it stay where they are.
    std::memmove(data + directory + 4, data + directory, static_cast<size_t>(4 * position));
    EncodeFixed<uint16_t>(data + FPageDataSize - 2, static_cast<uint16_t>(count - 1));
    page.Release();
    const int32_t free = FPageDataSize - (static_cast<int32_t>(used) - size + 4 * (count - 1) + 2);
    FTablePageMapsManager->SetPageRecordCount(sessionID, address.PageNo, t, static_cast<uint16_t>(free), maps);
    return;
  }
  const TQLVDataItemHeader header = DecodeItemHeader(page->PageData());
  const int64_t fileBytes = int64_t{LTableData->PageManager()->GetPageCount()} * FPageDataSize;
  if (header.DataSize < 0 || header.DataSize > fileBytes) {
    RaiseQLV(50236, msg::SInvalidDataItemHeader,
             {LTableData->TableName(), address.PageNo, int32_t{address.PageItemNo}, header.DataSize,
              header.UncompressedSize});
  }
  const int64_t maxPages = (header.DataSize + kDataItemHeaderSize + FPageDataSize - 1) / FPageDataSize;
  int32_t pageNo = address.PageNo;
  for (int64_t k = 1;; ++k) {
    const int32_t next = NextPageNoOf(page.get());
    page.Release();
    FTablePageMapsManager->RemovePage(sessionID, pageNo, t);
    LTableData->RemovePage(sessionID, pageNo, stateType, state);
    if (next == -1) break;
    CheckLink(next, 10247);
    if (k >= maxPages) {
      RaiseQLV(50236, msg::SInvalidDataItemHeader,
               {LTableData->TableName(), address.PageNo, int32_t{address.PageItemNo}, header.DataSize,
                header.UncompressedSize});
    }
    pageNo = next;
    TQLVHeldPage following(LTableData, GetTablePage(sessionID, next, stateType, false, kItemChainPageType, 10544));
    page.Reset(following.Detach());
  }
}

// ---- Rows ----

void TQLVDiskRecordManager::AddPageRow(int32_t sessionID, TQLVRecordID& recordID) {
  uint16_t count = 0;
  TQLVHeldPage pfs(LTableData, nullptr);
  TQLVHeldPage page(LTableData, FTablePageMapsManager->GetPageForAddingNewData(
                                    sessionID, tptRowStart, static_cast<uint16_t>(FRecordsPerPage), count, &pfs));
  const int32_t pageNo = page->PageNo();
  if (!page->Updated()) RaiseQLV(11880, msg::SPageIsNotUpdated, {pageNo});
  uint8_t* data = page->PageData();
  if (count == kNoTablePage) {
    std::memset(data, 0xFF, static_cast<size_t>(FBitmapBytes));
  } else {
    const TQLVDiskPageHeader header = DecodeDiskPageHeader(page->PageHeader());
    if (header.PageType != kRowPageType || header.ObjectID != LTableData->TableID()) {
      RaiseQLV(50233, msg::SInvalidRowPage, {LTableData->TableName(), pageNo, int32_t{header.PageType}, header.ObjectID});
    }
    if (count >= FRecordsPerPage) {
      RaiseQLV(10529, msg::SInvalidPageRecordCount, {LTableData->TableName(), int32_t{count}, FRecordsPerPage});
    }
  }
  const int32_t slot = FirstFreeSlot(data, FBitmapBytes, FRecordsPerPage);
  if (slot == FRecordsPerPage) RaiseQLV(10527, msg::SErrorAddingRecordToPage, {LTableData->TableName(), pageNo});
  // Checked before the slot is taken: a refused row leaves no used slot.
  const int32_t offset = FBitmapBytes + slot * FDiskRecordBufferSize;
  if (offset + FDiskRecordBufferSize > FPageDataSize) {
    RaiseQLV(10528, msg::SErrorLoadingRecordFromDisk,
             {LTableData->TableName(), offset, FDiskRecordBufferSize, pageNo, -1});
  }
  SetPageHeader(page.get(), -1, LTableData->TableID(), kRowPageType);
  count = count == kNoTablePage ? 1 : static_cast<uint16_t>(count + 1);
  data[slot / 8] = static_cast<uint8_t>(data[slot / 8] & ~(1u << (slot % 8)));
  std::memcpy(data + offset, FDiskRecordBuffer.data(), static_cast<size_t>(FDiskRecordBufferSize));
  page.Release();
  FTablePageMapsManager->SetPageRecordCount(sessionID, pageNo, tptRowStart, count, pfs);
  recordID = {pageNo, static_cast<uint16_t>(slot)};
}

void TQLVDiskRecordManager::AddLargeRow(int32_t sessionID, TQLVRecordID& recordID) {
  const int32_t pages = (FDiskRecordBufferSize + FPageDataSize - 1) / FPageDataSize;
  TQLVHeldPage page(LTableData, FTablePageMapsManager->AddPage(sessionID, tptRowStart));
  recordID = {page->PageNo(), 0};
  int32_t offset = 0;
  for (int32_t k = 1; k <= pages; ++k) {
    const int32_t pageNo = page->PageNo();
    if (!page->Updated()) RaiseQLV(11879, msg::SPageIsNotUpdated, {pageNo});
    const int32_t chunk = std::min<int32_t>(FPageDataSize, FDiskRecordBufferSize - offset);
    std::memcpy(page->PageData(), FDiskRecordBuffer.data() + offset, static_cast<size_t>(chunk));
    offset += chunk;
    TQLVPage* nextPage = k < pages ? FTablePageMapsManager->AddPage(sessionID, tptRowContinue) : nullptr;
    TQLVHeldPage following(LTableData, nextPage);
    SetPageHeader(page.get(), nextPage != nullptr ? nextPage->PageNo() : -1, LTableData->TableID(), kRowPageType);
    page.Release();
    FTablePageMapsManager->SetPageRecordCount(sessionID, pageNo, k == 1 ? tptRowStart : tptRowContinue,
                                              k == 1 ? 1 : 0);
    if (nextPage != nullptr) {
      page.Reset(following.Detach());
    }
  }
}

void TQLVDiskRecordManager::ReadDiskRecord(int32_t sessionID, const TQLVRecordID& recordID, uint8_t* dest) {
  if (FLargeRows) {
    ReadLargeRow(sessionID, recordID, dest);
  } else {
    ReadPageRow(sessionID, recordID, dest);
  }
}

void TQLVDiskRecordManager::ReadPageRow(int32_t sessionID, const TQLVRecordID& recordID, uint8_t* dest) {
  CheckSlot(recordID);
  TQLVHeldPage page(LTableData, GetRowPage(sessionID, recordID.PageNo, false, recordID.PageItemNo));
  std::memcpy(dest, PageRow(page.get(), recordID), static_cast<size_t>(FDiskRecordBufferSize));
}

const uint8_t* TQLVDiskRecordManager::PageRow(const TQLVPage* page, const TQLVRecordID& recordID) const {
  CheckSlot(recordID);
  if (!SlotUsed(page, recordID.PageItemNo)) {
    RaiseQLV(10525, msg::SRecordIsDeleted, {LTableData->TableName(), recordID.PageNo, int32_t{recordID.PageItemNo}});
  }
  const int32_t offset = FBitmapBytes + recordID.PageItemNo * FDiskRecordBufferSize;
  if (offset + FDiskRecordBufferSize > FPageDataSize) {
    RaiseQLV(10526, msg::SErrorLoadingRecordFromDisk,
             {LTableData->TableName(), offset, FDiskRecordBufferSize, recordID.PageNo, -1});
  }
  return page->PageData() + offset;
}

void TQLVDiskRecordManager::ReadLargeRow(int32_t sessionID, const TQLVRecordID& recordID, uint8_t* dest) {
  CheckSlot(recordID);
  int32_t pageNo = recordID.PageNo;
  int32_t offset = 0;
  // The row's length bounds the chain, so a link back ends the walk.
  while (true) {
    TQLVHeldPage page(LTableData, GetRowPage(sessionID, pageNo, false));
    const int32_t next = NextPageNoOf(page.get());
    const int32_t chunk = next == -1 ? FDiskRecordBufferSize - offset : FPageDataSize;
    if (chunk <= 0 || offset + chunk > FDiskRecordBufferSize || chunk > FPageDataSize) {
      RaiseQLV(10524, msg::SErrorLoadingRecordFromDisk, {LTableData->TableName(), offset, chunk, pageNo, next});
    }
    std::memcpy(dest + offset, page->PageData(), static_cast<size_t>(chunk));
    offset += chunk;
    if (next == -1) break;
    if (!PageInFile(next)) {
      RaiseQLV(50234, msg::SInvalidRowChain,
               {LTableData->TableName(), pageNo, next, LTableData->PageManager()->GetPageCount()});
    }
    pageNo = next;
  }
}

void TQLVDiskRecordManager::UpdatePageRow(int32_t sessionID, const TQLVRecordID& recordID) {
  TQLVHeldPage page(LTableData, GetRowPage(sessionID, recordID.PageNo, true));
  if (!SlotUsed(page.get(), recordID.PageItemNo)) {
    RaiseQLV(10525, msg::SRecordIsDeleted, {LTableData->TableName(), recordID.PageNo, int32_t{recordID.PageItemNo}});
  }
  const int32_t offset = FBitmapBytes + recordID.PageItemNo * FDiskRecordBufferSize;
  if (offset + FDiskRecordBufferSize > FPageDataSize) {
    RaiseQLV(10547, msg::SErrorLoadingRecordFromDisk,
             {LTableData->TableName(), offset, FDiskRecordBufferSize, recordID.PageNo, -1});
  }
  std::memcpy(page->PageData() + offset, FDiskRecordBuffer.data(), static_cast<size_t>(FDiskRecordBufferSize));
}

void TQLVDiskRecordManager::UpdateLargeRow(int32_t sessionID, const TQLVRecordID& recordID) {
  int32_t pageNo = recordID.PageNo;
  int32_t offset = 0;
  while (offset < FDiskRecordBufferSize) {
    TQLVHeldPage page(LTableData, GetRowPage(sessionID, pageNo, true));
    const int32_t chunk = std::min<int32_t>(FDiskRecordBufferSize - offset, FPageDataSize);
    std::memcpy(page->PageData(), FDiskRecordBuffer.data() + offset, static_cast<size_t>(chunk));
    offset += chunk;
    const int32_t next = NextPageNoOf(page.get());
    if (offset < FDiskRecordBufferSize && !PageInFile(next)) {
      RaiseQLV(50234, msg::SInvalidRowChain,
               {LTableData->TableName(), pageNo, next, LTableData->PageManager()->GetPageCount()});
    }
    pageNo = next;
  }
}

void TQLVDiskRecordManager::DeletePageRow(int32_t sessionID, const TQLVRecordID& recordID, bool withItems,
                                          TQLVHeldPage& row, TQLVHeldPage& pfs) {
  // The map's page is taken for the change at once: the row's counter and
  // its items' counters change through one hold of it.
  const uint16_t count = FTablePageMapsManager->GetPageRecordCountForChange(sessionID, recordID.PageNo, pfs);
  if (count == 0 || count == kNoTablePage || count > FRecordsPerPage) {
    RaiseQLV(count == 0 ? 10539 : 10540, msg::SInvalidPageRecordCount,
             {LTableData->TableName(), int32_t{count}, FRecordsPerPage});
  }
  TQLVHeldPage page(LTableData, row.get() != nullptr ? row.Detach()
                                                     : GetRowPage(sessionID, recordID.PageNo, count > 1, recordID.PageItemNo));
  // Freeing a free slot would make the counter lie.
  if (!SlotUsed(page.get(), recordID.PageItemNo)) {
    RaiseQLV(10525, msg::SRecordIsDeleted, {LTableData->TableName(), recordID.PageNo, int32_t{recordID.PageItemNo}});
  }
  // The row's items are found in the held page, not in a copy read first;
  // the row stays in place until they are gone.
  if (withItems) DeleteRowDataItems(sessionID, PageRow(page.get(), recordID), &pfs);
  if (count == 1) {
    page.Release();
    FTablePageMapsManager->SetPageRecordCount(sessionID, recordID.PageNo, tptRowStart, kNoTablePage, pfs);
    pfs.Release();
    LTableData->RemovePage(sessionID, recordID.PageNo, TQLVDBStateType::dbstRow, LTableData->TableState());
    return;
  }
  uint8_t& bits = page->PageData()[recordID.PageItemNo / 8];
  bits = static_cast<uint8_t>(bits | (1u << (recordID.PageItemNo % 8)));
  page.Release();
  FTablePageMapsManager->SetPageRecordCount(sessionID, recordID.PageNo, tptRowStart, static_cast<uint16_t>(count - 1),
                                            pfs);
}

void TQLVDiskRecordManager::DeleteLargeRow(int32_t sessionID, const TQLVRecordID& recordID) {
  const uint16_t count = FTablePageMapsManager->GetPageRecordCount(sessionID, recordID.PageNo);
  if (count != 1) {
    RaiseQLV(10541, msg::SInvalidPageRecordCount, {LTableData->TableName(), int32_t{count}, FRecordsPerPage});
  }
  const uint32_t state = LTableData->TableState();
  int32_t pageNo = recordID.PageNo;
  int64_t freed = 0;
  bool first = true;
  while (pageNo != -1) {
    if (freed >= FDiskRecordBufferSize) {
      RaiseQLV(10542, msg::SRowChainTooLong, {LTableData->TableName(), recordID.PageNo, pageNo});
    }
    if (!PageInFile(pageNo)) {
      RaiseQLV(10543, msg::SCannotRemoveRowPage,
               {LTableData->TableName(), recordID.PageNo, pageNo, freed, FDiskRecordBufferSize});
    }
    TQLVHeldPage page(LTableData, GetRowPage(sessionID, pageNo, false));
    FTablePageMapsManager->RemovePage(sessionID, pageNo, first ? tptRowStart : tptRowContinue);
    const int32_t next = NextPageNoOf(page.get());
    freed += FPageDataSize;
    page.Release();
    LTableData->RemovePage(sessionID, pageNo, TQLVDBStateType::dbstRow, state);
    pageNo = next;
    first = false;
  }
}

// ---- Navigation ----

[[gnu::always_inline]] inline int32_t TQLVDiskRecordManager::FindUsedSlot(int32_t sessionID, int32_t pageNo,
                                                                          int32_t from, int32_t step,
                                                                          TQLVReadPage& rowPage) {
  ReadRowPage(rowPage, sessionID, pageNo);
  rowPage.UsedSlot = -1;
  for (int32_t slot = from; slot >= 0 && slot < FRecordsPerPage; slot += step) {
    if (SlotUsed(rowPage.Page, slot)) return rowPage.UsedSlot = slot;
  }
  return -1;
}

TQLVGetRecordResult TQLVDiskRecordManager::GetFirstRecordID(TQLVNavigationInfo& navigationInfo,
                                                            TQLVReadPage& rowPage) {
  if (navigationInfo.GetRecordMode == grmCurrent) return grrError;
  if (navigationInfo.GetRecordMode == grmPrior) return grrBOF;
  const int32_t pageNo = FTablePageMapsManager->GetFirstRowBeginPageNo(navigationInfo.SessionID);
  navigationInfo.RecordID.PageNo = pageNo;
  if (pageNo == -1) return grrEOF;
  if (FLargeRows) {
    navigationInfo.RecordID.PageItemNo = 0;
    return grrOK;
  }
  return EdgeRecordOfPage(navigationInfo, pageNo, true, rowPage);
}

TQLVGetRecordResult TQLVDiskRecordManager::GetLastRecordID(TQLVNavigationInfo& navigationInfo,
                                                           TQLVReadPage& rowPage) {
  if (navigationInfo.GetRecordMode == grmNext) return grrEOF;
  if (navigationInfo.GetRecordMode == grmCurrent) return grrError;
  const int32_t pageNo = FTablePageMapsManager->GetLastRowBeginPageNo(navigationInfo.SessionID);
  navigationInfo.RecordID.PageNo = pageNo;
  if (pageNo == -1) return grrBOF;
  if (FLargeRows) {
    navigationInfo.RecordID.PageItemNo = 0;
    return grrOK;
  }
  return EdgeRecordOfPage(navigationInfo, pageNo, false, rowPage);
}

TQLVGetRecordResult TQLVDiskRecordManager::EdgeRecordOfPage(TQLVNavigationInfo& navigationInfo, int32_t pageNo,
                                                            bool first, TQLVReadPage& rowPage) {
  int32_t slot = -1;
  try {
    slot = first ? FindUsedSlot(navigationInfo.SessionID, pageNo, 0, 1, rowPage)
                 : FindUsedSlot(navigationInfo.SessionID, pageNo, FRecordsPerPage - 1, -1, rowPage);
  } catch (const EQLVException&) {
    slot = -1;
  }
  navigationInfo.RecordID.PageItemNo = slot < 0 ? kNoTablePage : static_cast<uint16_t>(slot);
  return slot < 0 ? grrError : grrOK;
}

TQLVGetRecordResult TQLVDiskRecordManager::GetNextOrPriorRecordID(TQLVNavigationInfo& navigationInfo,
                                                                  TQLVReadPage& rowPage) {
  if (navigationInfo.GetRecordMode == grmCurrent) return grrOK;
  const bool forward = navigationInfo.GetRecordMode == grmNext;
  const int32_t step = forward ? 1 : -1;
  const int32_t sessionID = navigationInfo.SessionID;
  TQLVRecordID id = navigationInfo.RecordID;
  try {
    if (!FLargeRows) {
      const int32_t slot = FindUsedSlot(sessionID, id.PageNo, id.PageItemNo + step, step, rowPage);
      if (slot >= 0) {
        navigationInfo.RecordID.PageItemNo = static_cast<uint16_t>(slot);
        return grrOK;
      }
    }
    const int32_t pageNo = forward ? FTablePageMapsManager->GetNextRowBeginPageNo(sessionID, id.PageNo)
                                   : FTablePageMapsManager->GetPriorRowBeginPageNo(sessionID, id.PageNo);
    if (pageNo == -1) return forward ? grrEOF : grrBOF;
    int32_t slot = 0;
    if (!FLargeRows) {
      slot = FindUsedSlot(sessionID, pageNo, forward ? 0 : FRecordsPerPage - 1, step, rowPage);
      if (slot < 0) return grrError;
    }
    navigationInfo.RecordID = {pageNo, static_cast<uint16_t>(slot)};
    return grrOK;
  } catch (const EQLVException&) {
    return grrError;
  }
}

void TQLVDiskRecordManager::ReadNavigationRecord(TQLVNavigationInfo& navigationInfo, TQLVReadPage& rowPage) {
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  const bool items = fields != nullptr && fields->FVarcharOrBLOBFieldsExists;
  const bool direct = !items && FRecordBufferSize == FDiskRecordBufferSize && navigationInfo.Fields == nullptr;
  const int32_t sessionID = navigationInfo.SessionID;
  try {
    const uint8_t* row = nullptr;
    if (FLargeRows) {
      uint8_t* dest = direct ? navigationInfo.RecordBuffer : FDiskRecordBuffer.data();
      ReadDiskRecord(sessionID, navigationInfo.RecordID, dest);
      row = dest;
    } else {
      // The row page the slot was found on is read once, and the row is
      // converted straight from it: the page stays held (here or by the
      // kept row page, which only a change drops) until the row is in.
      const TQLVRecordID& id = navigationInfo.RecordID;
      if (rowPage.Page == nullptr || rowPage.Page->PageNo() != id.PageNo) {
        CheckSlot(id);
        ReadRowPage(rowPage, sessionID, id.PageNo, id.PageItemNo);
        rowPage.UsedSlot = -1;
      }
      // A slot the navigation found used on this page lies below RPP, and
      // so does its row within the page: only another one is checked.
      row = rowPage.UsedSlot == id.PageItemNo ? rowPage.Page->PageData() + RowOffset(id.PageItemNo)
                                              : PageRow(rowPage.Page, id);
    }
    if (!direct) {
      DiskRecordToMemoryRecord(sessionID, row, navigationInfo.RecordBuffer, navigationInfo.Fields);
    } else if (row != navigationInfo.RecordBuffer) {
      std::memcpy(navigationInfo.RecordBuffer, row, static_cast<size_t>(FDiskRecordBufferSize));
    }
    if (rowPage.Held != nullptr) rowPage.Release();
    rowPage.Page = nullptr;
  } catch (const EQLVException&) {
    RaiseQLV(items ? 10519 : 10518, msg::SErrorLoadingRecordSession,
             {LTableData->TableName(), sessionID, navigationInfo.RecordID.PageNo,
              int32_t{navigationInfo.RecordID.PageItemNo}});
  }
}

void TQLVDiskRecordManager::PrefetchRecord(const TQLVRecordID& recordID) {
  // A row page met at random is mostly in no processor cache, nor is where
  // the cache lists it, nor its object: those and the row, as GetRowPage
  // asks for it, are fetched while the search that found the record winds
  // up. The slot is not checked yet.
  const int32_t offset = recordID.PageItemNo < FRecordsPerPage ? RowOffset(recordID.PageItemNo) : -1;
  if (TQLVTableCache* cache = LTableData->Cache())
    cache->PrefetchSharedPage(recordID.PageNo, {offset < FPageDataSize ? offset : -1, FDiskRecordBufferSize});
}

bool TQLVDiskRecordManager::StampRead(const TQLVNavigationInfo& navigationInfo, TQLVReadStamp& stamp) const {
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  const TQLVTableCache* cache = LTableData->Cache();
  if (fields == nullptr || cache == nullptr || FLargeRows || navigationInfo.GetRecordMode != grmCurrent ||
      navigationInfo.FirstPosition || navigationInfo.LastPosition || navigationInfo.RecordBuffer == nullptr ||
      FRecordBufferSize <= 0) {
    return false;
  }
  // Rows with texts or BLOB values: only by the layout the read converted
  // with, and without BLOB fields.
  if (fields->FVarcharOrBLOBFieldsExists &&
      (FRowLayout.Fields != fields || FRowLayout.Edition != fields->Edition() ||
       FRowLayout.RecordBufferSize != FRecordBufferSize || FRowLayout.HasItems)) {
    return false;
  }
  stamp.SessionID = navigationInfo.SessionID;
  stamp.RecordID = navigationInfo.RecordID;
  stamp.Repair = FRepair;
  stamp.Fields = fields;
  stamp.Edition = fields->Edition();
  stamp.BufferSize = FRecordBufferSize;
  stamp.Versions = cache->Versions();
  stamp.Modifications = cache->Modifications();
  stamp.TableState = LTableData->TableState();
  return true;
}

void TQLVDiskRecordManager::KeepCopyOfRead(const TQLVNavigationInfo& navigationInfo) {
  // Only for the session changing the table: a reader's lookups would pay
  // for a copy no delete of theirs takes, and readers on other threads
  // leave the copy alone (only its owner's changes touch it).
  const TQLVTableCache* cache = LTableData->Cache();
  if (cache == nullptr || cache->ActiveSessionID() != navigationInfo.SessionID) return;
  FReadCopyValid = StampRead(navigationInfo, FReadCopyStamp);
  if (FReadCopyValid)
    FReadCopy.assign(navigationInfo.RecordBuffer, navigationInfo.RecordBuffer + FRecordBufferSize);
}

bool TQLVDiskRecordManager::ReadMatchesCopy(const TQLVNavigationInfo& navigationInfo) {
  // Under an equal stamp the read writes what it wrote then, at the places
  // it wrote then, and nothing else: a buffer still equal to the copy
  // already holds it.
  if (!FReadCopyValid || navigationInfo.SessionID != FReadCopyStamp.SessionID ||
      navigationInfo.RecordID != FReadCopyStamp.RecordID) {
    return false;
  }
  TQLVReadStamp stamp;
  return StampRead(navigationInfo, stamp) && stamp == FReadCopyStamp &&
         std::memcmp(navigationInfo.RecordBuffer, FReadCopy.data(), FReadCopy.size()) == 0;
}

void TQLVDiskRecordManager::GetRecordBuffer(TQLVNavigationInfo& navigationInfo) {
  TQLVReadPage rowPage(LTableData);
  TQLVGetRecordResult result;
  if (navigationInfo.FirstPosition) {
    result = GetFirstRecordID(navigationInfo, rowPage);
    if (result == grrOK) navigationInfo.FirstPosition = false;
  } else if (navigationInfo.LastPosition) {
    result = GetLastRecordID(navigationInfo, rowPage);
    if (result == grrOK) navigationInfo.LastPosition = false;
  } else {
    result = GetNextOrPriorRecordID(navigationInfo, rowPage);
  }
  navigationInfo.GetRecordResult = result;
  if (result == grrOK && navigationInfo.RecordBuffer != nullptr) ReadNavigationRecord(navigationInfo, rowPage);
}

}  // namespace qlv
