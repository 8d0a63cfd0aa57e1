// The catalogue of a disk database: names, comments and items of all tables,
// the view definitions, and one 16-byte state slot per table.
//
// Counters: the tables-list header (TQLVTLHeader, 12 bytes in the database
// header area): TableCount, State (raised by every Save, so that other
// processes know to read the catalogue again) and StatePageCount.
//
// Catalogue file: an internal file of page type 7, read and written whole.
// Empty when TableCount is 0; otherwise, back to back:
//
//   names      object-name array (QLVObjectNameArray.h), TableCount entries
//   comments   object-name array, TableCount entries ("" for none)
//   items      TableCount x 34 bytes, in the order of the names
//   views      view definitions (TQLVViewDefs stream form)
//
// Item, 34 bytes, little-endian:
//
//   offset  width  field
//   0       4      TableNameCRC    WideNameCRC of the upper-cased name
//   4       4      TableID
//   8       4      TableStateAddress.PageNo      the state page
//   12      2      TableStateAddress.PageItemNo  byte offset of the slot
//   14      8      CreationDate    TDateTime
//   22      4      MetaDataFilePageNo
//   26      4      MostUpdatedDataFilePageNo
//   30      4      LockFilePageNo
//
// State pages are whole pages without a page header, never encrypted, so a
// state can be read and written alone without rewriting the catalogue. A
// page holds PageSize div 16 slots; slot k lies at byte 16 k. The map of
// used slots is rebuilt from the items at every read and numbers them
// densely: bit (position of the page in FStatePages) x FStatesPerPage + k.
//
// What a reader checks, since the file may be damaged or hostile: TableCount
// against the bytes of the catalogue before anything is allocated; that
// names, comments and items are TableCount each; that every state address
// is a slot of a page that can be a state page; that no two tables share a
// slot; and that the pages the items use are the StatePageCount pages the
// header counts. A view block that does not load leaves the tables usable,
// but every view operation and every Save raise its error, so the catalogue
// is never written back without the views it could not read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/containers/QLVObjectNameArray.h"
#include "engine/containers/QLVRecordID.h"
#include "engine/schema/QLVMetaObjectDefs.h"
#include "engine/schema/QLVTableInfo.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVPageArray.h"
#include "engine/storage/QLVPlacedLook.h"

namespace qlv {

class TQLVDiskPageManager;
class TQLVInternalDBFile;
class TQLVWideStringList;

struct TQLVTableListItem {
  uint32_t TableNameCRC = 0;
  int32_t TableID = 0;
  TQLVRecordID TableStateAddress;
  double CreationDate = 0;  // TDateTime
  int32_t MetaDataFilePageNo = 0;
  int32_t MostUpdatedDataFilePageNo = 0;
  int32_t LockFilePageNo = 0;

  friend bool operator==(const TQLVTableListItem&, const TQLVTableListItem&) = default;
};

inline constexpr int32_t kTableListItemSize = 34;

// `out` / `in` hold kTableListItemSize bytes.
void EncodeTableListItem(const TQLVTableListItem& item, uint8_t* out);
TQLVTableListItem DecodeTableListItem(const uint8_t* in);
// 16 bytes: TableState (4), TableMetaDataState (1), TableFailureFlags (2),
// LastTableOperation (1), LastModificationDate (8).
void EncodeTableState(const TQLVTableState& state, uint8_t* out);
TQLVTableState DecodeTableState(const uint8_t* in);

class TQLVTableListFile {
 public:
  // 11857 for a nil page manager. The first Load always reads.
  explicit TQLVTableListFile(TQLVDiskPageManager* pageManager);
  ~TQLVTableListFile();
  TQLVTableListFile(const TQLVTableListFile&) = delete;
  TQLVTableListFile& operator=(const TQLVTableListFile&) = delete;

  // An empty catalogue file for a new database; answers its start page.
  // The in-memory header is zeroed.
  int32_t CreateFile();
  void OpenFile(int32_t startPageNo);

  // Reads the header; reads the catalogue only on the first call or when
  // another Save has raised State since. A catalogue that fails its checks
  // raises and leaves what was loaded before, to be read again next time.
  void Load();
  // Writes the catalogue (or empties it without tables) and raises State.
  // A failed Save leaves the stored State as it was.
  void Save();
  // The next Load reads the catalogue again, whatever the header says.
  void MarkNotLoaded() { FNotLoaded = true; }

  // The callers below hold the page manager's table-list lock and have
  // called Load.

  // The first item with this hash and name (upper-cased); -1 when none.
  // With `searchViews` a miss answers whether a view has the name: its
  // position among the views, or -1, good only as a yes or no.
  int32_t FindTableItemIndex(uint32_t tableNameCRC, std::u16string_view tableName, bool searchViews) const;
  bool GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName, TQLVTableListItem& tableItem) const;
  // `comment` is cleared when the table is missing.
  bool GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName, TQLVTableListItem& tableItem,
                            std::u16string& comment) const;
  // `itemIndex` is -1 when the table is missing.
  bool GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName, TQLVTableListItem& tableItem,
                            int32_t& itemIndex) const;
  // An index out of range is ignored.
  void UpdateTableItem(int32_t itemIndex, const TQLVTableListItem& tableItem, std::u16string_view comment);

  // 30394 when a table or view has the name. Fills the item's state
  // address with a free slot; the state itself is not written: the caller
  // follows with SaveTableState, and with Save for the list.
  void CreateTable(TQLVTableListItem& tableItem, const TQLVTableState& tableState, std::u16string_view tableName,
                   std::u16string_view comment);
  // 40003 for a missing table (views are not searched). Frees the slot and,
  // with its last slot, the state page.
  void DeleteTable(uint32_t tableNameCRC, std::u16string_view tableName);
  // 40003 for a missing table. Whether the new name is free is the
  // caller's concern.
  void RenameTable(std::u16string_view oldTableName, std::u16string_view newTableName);

  // Table names in item order, then view names.
  void GetTablesList(TQLVWideStringList& list);
  // One row per table (its state read from its slot), then per view.
  TQLVTableInfoArray GetTablesInfo(bool sortByTableName);
  // A random ID no item has.
  int32_t GetNewTableID() const;

  // The slot alone, in plain; no Load needed.
  TQLVTableState LoadTableState(const TQLVTableListItem& tableItem);
  // The slot's bytes as the file holds them, in one read.
  void ReadTableStateBytes(const TQLVTableListItem& tableItem, std::span<uint8_t, kTableStateSize> bytes);
  // The same bytes looked at in place, as readers without a lock compare
  // them (QLVReadAhead.cpp); `place` as TQLVDatabaseFile::LookAt sets it.
  void LookAtTableStateBytes(const TQLVTableListItem& tableItem, std::span<uint8_t, kTableStateSize> bytes,
                             TQLVPlacedLook* place = nullptr);
  void SaveTableState(const TQLVTableListItem& tableItem, const TQLVTableState& tableState);

  // The table's comment, else the view's, else "".
  std::u16string GetTableComment(std::u16string_view tableName);
  // 11964 when neither a table nor a view has the name.
  void SetTableComment(std::u16string_view tableName, std::u16string_view comment);

  // Takes the definition, named `viewName` and dated now. No duplicate check.
  void CreateView(std::u16string_view viewName, std::unique_ptr<TQLVViewDef> viewDef);
  // A copy; nullptr when there is no such view.
  std::unique_ptr<TQLVViewDef> FindView(std::u16string_view viewName);
  bool ViewExists(std::u16string_view viewName);
  // Without `cascade` 12583 when another view reads this one. A missing
  // view is no error.
  void DropView(std::u16string_view viewName, bool cascade);
  // Without `cascade` 12580 when a view reads the table; with it those
  // views are deleted.
  void DeleteViewsByTable(std::u16string_view tableName, bool cascade);
  // A table or a view has the name.
  bool TableExists(std::u16string_view tableName);

  const TQLVTLHeader& Header() const { return FHeader; }
  int32_t TableCount() const { return static_cast<int32_t>(FTableList.size()); }
  const TQLVTableListItem& Item(int32_t index) const { return FTableList[static_cast<size_t>(index)]; }
  std::u16string TableName(int32_t index) const { return FNames->GetString(index); }
  std::u16string Comment(int32_t index) const { return FComments->GetString(index); }
  const TQLVPageArray& StatePages() const { return FStatePages; }
  int32_t StatesPerPage() const { return FStatesPerPage; }
  int32_t StartPageNo() const;

 private:
  // Reads and checks the catalogue `header` describes; the members change
  // only when all of it passed.
  void ReadCatalogue(const TQLVTLHeader& header);
  // Raises the stored error of a view block that did not load.
  void CheckViews() const;
  // The state pages in the order the items first use them and the map of
  // used slots; 50132 to 50134 for addresses a reader must not trust.
  void BuildStateMap(const std::vector<TQLVTableListItem>& items, uint32_t statePageCount, TQLVPageArray& statePages,
                     TQLVMemoryBlock& stateMap);
  void ResizeStateMap(int32_t pageCount);
  int32_t StateBitCount() const { return FStatePages.ItemCount() * FStatesPerPage; }
  bool TestStateBit(int32_t bit) const;
  void SetStateBit(int32_t bit, bool value);
  TQLVRecordID AllocateTableState();
  void ReleaseTableState(const TQLVTableListItem& tableItem);
  bool IsValidStatePage(int32_t pageNo) const;

  TQLVDiskPageManager* const LPageManager;
  std::unique_ptr<TQLVInternalDBFile> FHandle;
  TQLVTLHeader FHeader;
  std::vector<TQLVTableListItem> FTableList;
  uint32_t FState = 0;
  bool FNotLoaded = true;
  // Changed since the last Load or Save.
  bool FDirty = false;
  TQLVReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  const uint16_t FStatesPerPage;
  const uint16_t FStateMapBytesPerPage;
  uint32_t FStateMapSize = 0;
  TQLVPageArray FStatePages;
  TQLVMemoryBlock FStateMap;
  std::unique_ptr<TQLVObjectNameArray> FNames;
  std::unique_ptr<TQLVObjectNameArray> FComments;
  std::unique_ptr<TQLVViewDefs> FViews;
  // The error of a view block that did not load, until a Load reads one.
  std::optional<EQLVException> FViewsError;
};

}  // namespace qlv
