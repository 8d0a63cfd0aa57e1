// The record store of a disk table: fixed-size rows on row pages, rows of
// more than half a page on page chains, varchar and BLOB values as data
// items on pages of their own. Every page taken is recorded in the table's
// page maps (QLVTablePageMapsManager.h).
//
// Row page (type 12): a slot bitmap of ceil(RPP / 8) bytes (1 = free), then
// RPP rows of DRBS bytes. A large row (DRBS > (PDS - 1) div 2) is a chain of
// ceil(DRBS / PDS) row pages linked by NextPageNo, full pages first.
//
// Disk row: the null bitmap, then each field at its disk offset; a varchar
// or BLOB field holds the 6-byte address of its data item (PageNo 4,
// PageItemNo 2).
//
// Data item: a 20-byte header (NumBlocks 4, UncompressedSize 8, DataSize 8)
// and DataSize bytes. An item of total size T < PDS - 6 shares a data-item
// page (type 10):
//
//   offset                    size            content
//   0                         sum of sizes    the items, packed in order
//   PDS - 2 - 4 * ItemCount   4 * ItemCount   directory: ItemID 2, size 2
//   PDS - 2                   2               ItemCount, never 0
//
// A larger item gets a chain of its own (type 11): the header and data on
// the first page, the rest from offset 0 of the following ones.
//
// Everything read from a page is checked before use: page type and owner,
// slots against RPP, the directory against the page, an item's sizes
// against its entry, its field and the file, every link against the file
// and every chain against the length its row or header gives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/containers/QLVRecordID.h"
#include "engine/tables/QLVRecordManager.h"
#include "engine/tables/QLVTablePageMapsManager.h"

namespace qlv {

class TQLVFieldDef;
class TQLVFieldDefs;
class TQLVPage;
class TQLVTableData;

inline constexpr int32_t kDataItemHeaderSize = 20;

struct TQLVDataItemHeader {
  int32_t NumBlocks = -1;
  int64_t UncompressedSize = 0;
  int64_t DataSize = 0;
};

class TQLVDiskRecordManager : public TQLVBaseRecordManager {
 public:
  // Raises 11876 without a table, 11877 without its page manager, 10522
  // when no two rows fit a page yet the row is no large row.
  TQLVDiskRecordManager(int32_t recordBufferSize, int32_t diskRecordBufferSize, TQLVTableData* aTableData,
                        int32_t randomSearchRetryCount);
  // Gives back the pages kept between reads; the table's cache is still
  // there.
  ~TQLVDiskRecordManager() override;

  int64_t GetRecordCount() override;
  void Empty(int32_t sessionID) override;
  bool AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) override;
  bool UpdateRecord(const uint8_t* recordBuffer, const TQLVRecordID& recordID, int32_t sessionID) override;
  bool DeleteRecord(TQLVRecordID& recordID, int32_t sessionID) override;
  bool IsRecordExists(TQLVRecordID& recordID, int32_t sessionID) override;
  void KeepCheckedPages(bool keep) noexcept override;
  void GetRecordBuffer(TQLVNavigationInfo& navigationInfo) override;
  void PrefetchRecord(const TQLVRecordID& recordID) override;
  int64_t GetApproximateRecNo(const TQLVRecordID& recordID, int32_t sessionID) override;

  // 1-based numbers in storage order; -1 / PageNo -1 outside the rows.
  int64_t GetRecNoByRecordID(const TQLVRecordID& recordID, int32_t sessionID);
  TQLVRecordID GetRecordIDByRecNo(int64_t recNo, int32_t sessionID);

  // Bitmap record numbers: the page number shifted left by the bit length
  // of RPP, or the slot. 64-bit, so page numbers of any file fit.
  int64_t GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) const;
  TQLVRecordID GetRecordIDByBitmapRecNo(int64_t recordNo) const;
  // By page number (signed), then slot: -1, 0, 1.
  static int32_t CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2);

  void LoadTablePFSMapFromStream(TStream& stream) { FTablePageMapsManager->LoadFileFromStream(stream); }
  void SaveTablePFSMapToStream(TStream& stream) { FTablePageMapsManager->SaveFileToStream(stream); }

  // Stores one value as a data item; its address comes back.
  TQLVRecordID AddDataItem(int32_t sessionID, const TQLVDataItemHeader& header, bool isVarchar, const uint8_t* data);
  // Reads the item at `address` into `buffer` (resized to its data).
  // `maxDataSize` bounds what a header may claim.
  TQLVDataItemHeader ReadDataItem(int32_t sessionID, const TQLVRecordID& address, std::vector<uint8_t>& buffer,
                                  bool isVarchar, int64_t maxDataSize);
  // The same, its data handed to `take` where it lies, while the page is
  // held: in the page for an item that shares one (no copy), else
  // gathered into `buffer`.
  using TItemTaker = void (*)(void* context, const TQLVDataItemHeader& header, std::span<const uint8_t> data);
  // The taker that copies the data into `context`, a std::vector<uint8_t>
  // (the buffer itself, where the data was gathered there).
  static void CopyItemInto(void* context, const TQLVDataItemHeader& header, std::span<const uint8_t> data);
  TQLVDataItemHeader ReadDataItem(int32_t sessionID, const TQLVRecordID& address, std::vector<uint8_t>& buffer,
                                  bool isVarchar, int64_t maxDataSize, TItemTaker take, void* context);

  // A BLOB value that AddRecord or UpdateRecord stored from a block the
  // record buffer owned. The buffer keeps its block until the change as a
  // whole has succeeded: a change that fails leaves the buffer as it was,
  // so posting again stores the value again.
  struct TQLVStoredBLOBValue {
    int32_t FieldNo = -1;
    uint32_t Handle = 0;
    TQLVRecordID Address;
  };
  // After the session's change succeeded: releases each stored value's
  // block and puts the item's address into `recordBuffer`, marked stored.
  void HandOverBLOBValues(int32_t sessionID, uint8_t* recordBuffer);
  // After the session's change failed: the items went with the change.
  void DropBLOBValues(int32_t sessionID);

  // Gives back the pages kept from one read to the next (see FRowPageHint)
  // and forgets the kept read copy. Every change calls it first: a kept
  // page would make the change copy the page instead of taking it over.
  void DropPageHints() noexcept;

  int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  bool LargeRows() const { return FLargeRows; }
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  uint16_t PageDataSize() const { return FPageDataSize; }
  TQLVTablePageMapsManager& TablePageMapsManager() const { return *FTablePageMapsManager; }

 private:
  // Rows with BLOB fields are not kept: their read sets marks beside the
  // addresses.
  void KeepCopyOfRead(const TQLVNavigationInfo& navigationInfo) override;
  bool ReadMatchesCopy(const TQLVNavigationInfo& navigationInfo) override;

  // A page for one read: kept by a hint (not held here) or held here until
  // the read ends. A read of a kept page, most of a scan's, holds nothing
  // and gives nothing back.
  struct TQLVReadPage {
    explicit TQLVReadPage(TQLVTableData* table) : LTableData(table) {}
    ~TQLVReadPage() {
      if (Held != nullptr) Release();
    }
    TQLVReadPage(const TQLVReadPage&) = delete;
    TQLVReadPage& operator=(const TQLVReadPage&) = delete;
    // Holds `page`, whose hold the caller hands over, in place of the one
    // before.
    void Hold(TQLVPage* page) {
      if (Held != nullptr) Release();
      Held = page;
      Page = page;
    }
    void Release();
    const TQLVPage* Page = nullptr;
    TQLVPage* Held = nullptr;
    // A slot of Page that this navigation found used; -1 for none.
    int32_t UsedSlot = -1;
    TQLVTableData* const LTableData;
  };

  // Row conversion.
  void MemoryRecordToDiskRecord(int32_t sessionID, const uint8_t* recordBuffer);
  // `row` is the disk row: the record manager's buffer, or the row in a page
  // held until the conversion ends. With `fieldNos`, only the null bitmap
  // and those fields (a navigation's Fields).
  void DiskRecordToMemoryRecord(int32_t sessionID, const uint8_t* row, uint8_t* recordBuffer,
                                const std::vector<int32_t>* fieldNos = nullptr);
  // Whether the update's new value of a varchar is the one the row holds
  // (see FStoredValues).
  bool KeepsStoredVarchar(int32_t fieldNo, const TQLVFieldDef& field, const uint8_t* recordBuffer) const;
  void WriteVarcharField(int32_t sessionID, const TQLVFieldDef& field, const uint8_t* recordBuffer);
  // Stores a modified value as a new item; a stored one keeps its item.
  void WriteBLOBField(int32_t sessionID, int32_t fieldNo, const TQLVFieldDef& field, const uint8_t* recordBuffer);
  // A stored value a new row refers to is copied, so that no two rows
  // share an item and deleting one never takes the other's value.
  TQLVRecordID CopyBLOBItem(int32_t sessionID, const TQLVRecordID& address);
  // Deletes the items written since the row conversion began; errors are
  // dropped, the caller's own error is the one that counts.
  void UndoWrittenItems(int32_t sessionID) noexcept;
  // The BLOB values of the row just written wait for the session's change
  // to end (HandOverBLOBValues).
  void KeepWrittenBLOBValues(int32_t sessionID);
  // How a disk row becomes a record buffer, field by field, worked out once
  // per edition of the table's field definitions and record sizes: every
  // offset and size in it was checked against both buffers when it was
  // made, so a row's conversion trusts them.
  struct TQLVRowField {
    enum class TKind : uint8_t { Copy, Varchar, Item, Invalid };
    TKind Kind = TKind::Invalid;
    int32_t FieldNo = 0;
    int32_t MemoryOffset = 0;
    int32_t DiskOffset = 0;
    // Bytes taken from the disk row (an item's address for Item), and the
    // field's size in the record buffer, whose rest is cleared.
    int32_t DiskSize = 0;
    int32_t MemorySize = 0;
    const TQLVFieldDef* Field = nullptr;
    // For a Copy: the fields from this one on that lie side by side in both
    // buffers, all copies, and their bytes; a row whose fields of the run
    // are none null takes them in one copy.
    int32_t RunFields = 0;
    int32_t RunBytes = 0;
  };
  struct TQLVRowLayout {
    const TQLVFieldDefs* Fields = nullptr;
    uint64_t Edition = 0;
    int32_t RecordBufferSize = -1;
    int32_t BitmapSize = 0;
    bool HasItems = false;
    std::vector<TQLVRowField> Steps;
  };
  const TQLVRowLayout& MakeRowLayout(const TQLVFieldDefs& fields);
  void ConvertRowField(int32_t sessionID, const TQLVRowField& step, const uint8_t* row, uint8_t* recordBuffer);
  [[noreturn]] void RaiseInvalidFieldSize(int32_t code, const TQLVFieldDef& field) const;
  void ReadVarcharField(int32_t sessionID, const TQLVRowField& step, const uint8_t* row, uint8_t* recordBuffer);
  // The data of the item at `address`, whose first page is `page`: a span
  // into the page for an item that shares one, else the chain's bytes
  // gathered into `buffer`. The page's type and owner are checked here.
  std::span<const uint8_t> ItemBytes(int32_t sessionID, const TQLVPage* page, const TQLVRecordID& address,
                                     TQLVDBStateType stateType, int64_t maxDataSize, std::vector<uint8_t>& buffer,
                                     TQLVDataItemHeader& header);
  // ItemBytes for an item of a page of shared items of this table (type and
  // owner checked). A `kept` page is FItemPageHint's, current for this read
  // (ReadItemPage keeps no other page).
  struct TQLVItemDirectory;
  // `kept`: what the reads before learnt of the page's directory (a page a
  // hint keeps), or nullptr.
  std::span<const uint8_t> SharedItemBytes(int32_t sessionID, const TQLVPage* page, const TQLVRecordID& address,
                                           int64_t maxDataSize, TQLVDataItemHeader& header, TQLVItemDirectory* kept);
  [[noreturn]] void RaiseItemHeader(const TQLVRecordID& address, const TQLVDataItemHeader& header) const;
  // `pfs`, when given, holds the page map's page the counters change
  // through (TQLVTablePageMapsManager::GetPageRecordCountForChange).
  void DeleteDataItem(int32_t sessionID, const TQLVFieldDef& field, const TQLVRecordID& address,
                      TQLVHeldPage* pfs = nullptr);
  // Deletes the items of every stored varchar / BLOB of the disk row `row`.
  void DeleteRowDataItems(int32_t sessionID, const uint8_t* row, TQLVHeldPage* pfs);

  // Pages.
  // `prefetchOffset`, when not -1, is where in its data the caller reads
  // next.
  TQLVPage* GetTablePage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, bool forUpdate,
                         uint16_t pageType, int32_t errorCode, int32_t prefetchOffset = -1);
  // `slot`, when not -1, is the row the caller reads next.
  TQLVPage* GetRowPage(int32_t sessionID, int32_t pageNo, bool forUpdate, int32_t slot = -1);
  // Where the row of `slot` starts in a row page's data; -1 for none.
  int32_t RowOffset(int32_t slot) const { return slot < 0 ? -1 : FBitmapBytes + slot * FDiskRecordBufferSize; }
  // Page `pageNo` for a read into `out`: the page `hint` keeps while the
  // cache still shares it unchanged (TQLVCache::IsCurrentForRead), else
  // looked up, and kept by `hint` in place of the one before when it may
  // be. `out.Page` stays valid until the hint is next changed.
  bool UseHint(TQLVPage*& hint, TQLVReadPage& out, int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType);
  void KeepAsHint(TQLVPage*& hint, TQLVReadPage& out, int32_t sessionID, TQLVDBStateType stateType);
  void ReadRowPage(TQLVReadPage& out, int32_t sessionID, int32_t pageNo, int32_t slot = -1);
  // An item page the hint did not keep, for a read of item `itemNo`; kept
  // by the hint from now on when it is a page of shared items of this
  // table.
  void ReadItemPage(TQLVReadPage& out, int32_t sessionID, int32_t pageNo, int32_t itemNo);
  void DropHint(TQLVPage*& hint) noexcept;
  // Finds item `itemID` of a data-item page (its offset and size) reading
  // the directory only up to it; false when the page has no such item.
  // A read needs no more: the rest of the directory is checked where the
  // page is changed.
  bool FindDataItem(int32_t errorCode, const TQLVPage* page, uint16_t itemID, int32_t& offset, int32_t& size) const;
  // FindDataItem on a page a hint keeps, answered from what the reads
  // before learnt of its directory (`known`) where they can.
  bool FindKeptDataItem(TQLVItemDirectory& known, int32_t errorCode, const TQLVPage* page, uint16_t itemID,
                        int32_t& offset, int32_t& size);
  bool WalkKeptDirectory(TQLVItemDirectory& known, int32_t errorCode, const TQLVPage* page, uint16_t itemID,
                         int32_t& offset, int32_t& size);
  // The lowest item ID that none of the `count` directory entries at
  // `entries` holds (at most count).
  uint16_t LowestFreeItemID(const uint8_t* entries, int32_t count);
  void CheckLink(int32_t pageNo, int32_t errorCode) const;
  // Whether the page lies inside the file. A shared file's page count costs
  // a locked header read, so the count last seen answers for lower numbers
  // and is asked again only past it; a page of a file that shrank since is
  // refused by its read.
  bool PageInFile(int32_t pageNo) const;

  // Rows.
  void AddPageRow(int32_t sessionID, TQLVRecordID& recordID);
  void AddLargeRow(int32_t sessionID, TQLVRecordID& recordID);
  void ReadDiskRecord(int32_t sessionID, const TQLVRecordID& recordID, uint8_t* dest);
  void ReadPageRow(int32_t sessionID, const TQLVRecordID& recordID, uint8_t* dest);
  // The row at `recordID` of the row page `page`, checked like a read: a
  // pointer into the page.
  const uint8_t* PageRow(const TQLVPage* page, const TQLVRecordID& recordID) const;
  void ReadLargeRow(int32_t sessionID, const TQLVRecordID& recordID, uint8_t* dest);
  void UpdatePageRow(int32_t sessionID, const TQLVRecordID& recordID);
  void UpdateLargeRow(int32_t sessionID, const TQLVRecordID& recordID);
  // `withItems`: the row's varchar / BLOB items go first.
  // `row` and `pfs` may hold the row's page and a PFS page already, as the
  // session's own changed copies.
  void DeletePageRow(int32_t sessionID, const TQLVRecordID& recordID, bool withItems, TQLVHeldPage& row,
                     TQLVHeldPage& pfs);
  void DeleteLargeRow(int32_t sessionID, const TQLVRecordID& recordID);
  void CheckSlot(const TQLVRecordID& recordID) const;

  // Navigation.
  bool SlotUsed(const TQLVPage* page, int32_t slot) const;
  // First used slot from `from` stepping by `step`; -1 when none. The row
  // page stays in `rowPage` (held there, or kept by FRowPageHint), so the
  // row found is read without a second look-up; a hold there ends within
  // the same navigation call.
  int32_t FindUsedSlot(int32_t sessionID, int32_t pageNo, int32_t from, int32_t step, TQLVReadPage& rowPage);
  // The first (or last) used slot of the row page `pageNo` into the
  // navigation's record ID; a page that cannot be read or has none is grrError.
  TQLVGetRecordResult EdgeRecordOfPage(TQLVNavigationInfo& navigationInfo, int32_t pageNo, bool first,
                                       TQLVReadPage& rowPage);
  TQLVGetRecordResult GetFirstRecordID(TQLVNavigationInfo& navigationInfo, TQLVReadPage& rowPage);
  TQLVGetRecordResult GetLastRecordID(TQLVNavigationInfo& navigationInfo, TQLVReadPage& rowPage);
  TQLVGetRecordResult GetNextOrPriorRecordID(TQLVNavigationInfo& navigationInfo, TQLVReadPage& rowPage);
  // Reads the navigation's row, from `rowPage` when that is its page.
  void ReadNavigationRecord(TQLVNavigationInfo& navigationInfo, TQLVReadPage& rowPage);

  struct TQLVWrittenItem {
    TQLVRecordID Address;
    bool IsVarchar = false;
  };

  std::vector<uint8_t> FDiskRecordBuffer;
  TQLVRowLayout FRowLayout;
  // Scratch of the row conversions and item writes, kept for their
  // capacity only: the bytes of the varchar item last read, of the varchar
  // last written and the item IDs of the last item page that needed them.
  std::vector<uint8_t> FItemData;
  // The mean size of the items before the one last read from an item page
  // (0 before any): an item's place on the next page is guessed from it.
  int32_t FItemStride = 0;
  std::vector<uint8_t> FVarcharBytes;
  std::vector<bool> FItemIDsTaken;
  // Items of the row being written, and the BLOB values among them.
  std::vector<TQLVWrittenItem> FWrittenItems;
  std::vector<TQLVStoredBLOBValue> FWrittenBLOBValues;
  // While an update converts its row: the row it replaces, whose BLOB items
  // the new row may keep.
  const uint8_t* FStoredRow = nullptr;
  // Its values as a record buffer, when they could all be read: a varchar
  // the update leaves as it was keeps its item.
  std::vector<uint8_t> FStoredValues;
  bool FStoredValuesRead = false;
  // Values waiting for their change to end, by session. Handed over after
  // the table's lock is gone, so guarded by their own mutex.
  std::mutex FPendingSync;
  std::map<int32_t, std::vector<TQLVStoredBLOBValue>> FPendingBLOBValues;
  // The map's size, read without the mutex: only a session's own change
  // lists its entry, and a thread sees its own writes, so a zero read means
  // the session has none (rows without BLOB values skip the mutex).
  std::atomic<size_t> FPendingCount{0};
  std::unique_ptr<TQLVTablePageMapsManager> FTablePageMapsManager;
  TQLVTableData* const LTableData;
  int32_t FDiskRecordBufferSize = 0;
  bool FLargeRows = false;
  int32_t FRecordsPerPage = 0;
  uint16_t FPageDataSize = 0;
  int32_t FBitmapBytes = 0;
  // The page count last asked (see PageInFile).
  mutable std::atomic<int32_t> FKnownPageCount{0};
  // The row page, the varchar item page and the BLOB item page of the last
  // read, held from one read to the next: a scan reads many rows of one
  // page, and their texts or memos from one item page, in turn. A change of
  // the table drops them.
  TQLVPage* FRowPageHint = nullptr;
  TQLVPage* FItemPageHint = nullptr;
  TQLVPage* FBLOBPageHint = nullptr;
  // The row page IsRecordExists last looked at while checks keep their
  // pages (KeepCheckedPages), held, with the session that read it: its map
  // entry said it holds rows, and nothing has changed it since.
  bool FKeepChecked = false;
  TQLVPage* FCheckedPage = nullptr;
  // The PFS page the last of those checks read, held too.
  TQLVPage* FCheckedPFS = nullptr;
  int32_t FCheckedSessionID = -1;
  // A kept page of the checks (`kept`, given up) when it is `sessionID`'s
  // own changed copy (of `pageNo`, unless -1): the change would only find
  // it again; else nullptr.
  TQLVPage* TakeOwnChecked(TQLVPage*& kept, int32_t sessionID, int32_t pageNo);
  // What a read of one record depended on: the session, the record, the
  // store's repair flag, the field layout, and the cache's counts and the
  // table state, which every change of a page any session reads moves.
  struct TQLVReadStamp {
    int32_t SessionID = -1;
    TQLVRecordID RecordID;
    bool Repair = false;
    const TQLVFieldDefs* Fields = nullptr;
    uint64_t Edition = 0;
    int32_t BufferSize = 0;
    uint64_t Versions = 0;
    uint64_t Modifications = 0;
    uint32_t TableState = 0;
    friend bool operator==(const TQLVReadStamp&, const TQLVReadStamp&) = default;
  };
  // False for a read it cannot vouch for: not a grmCurrent read of a
  // record, large rows, BLOB fields, or a layout not made yet.
  bool StampRead(const TQLVNavigationInfo& navigationInfo, TQLVReadStamp& stamp) const;
  // The stamp and the buffer bytes of the last kept read (KeepCopyOfRead).
  bool FReadCopyValid = false;
  TQLVReadStamp FReadCopyStamp;
  std::vector<uint8_t> FReadCopy;
  // What the reads learnt of the directory of FItemPageHint's page (of
  // FBLOBPageHint's: FBLOBDirectory) while
  // the cache shared it under one stamp (its bytes cannot change then): its
  // `Count` entries start at `Directory`; the first `Walked` are checked,
  // the next starts at `Offset`. While not `Listed`, those entries hold
  // the IDs 0 .. Walked - 1 in order, as on a page only ever added to, and
  // a scan reads on from there; once `Listed`, an ID below `Count` met
  // among them has its first item's offset (-1: not met) and size.
  struct TQLVItemDirectory {
    const TQLVPage* Page = nullptr;
    uint32_t State = 0;
    int32_t Count = 0;
    int32_t Directory = 0;
    int32_t Walked = 0;
    int32_t Offset = 0;
    bool Listed = false;
    std::vector<int32_t> ItemOffset;
    std::vector<uint16_t> ItemSize;
  };
  TQLVItemDirectory FItemDirectory;
  TQLVItemDirectory FBLOBDirectory;
};

}  // namespace qlv
