/*
 * Holds the table catalogue in memory as parallel lists of items, names and comments that share
 * one index, next to the view definitions and a bitmap of used state slots. Load compares the
 * stored header with the one in memory and rereads the catalogue only when they differ, and Save
 * writes the lists first and the raised State last. Creating or deleting a table changes the lists
 * and the bitmap in memory, though state pages are added and removed at once. Table states bypass
 * the catalogue: they are read and written directly at the address in the item.
 */
#include "engine/storage/QLVTableListFile.h"

#include <unordered_map>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVRandomTableID.h"
#include "engine/storage/QLVTableListMessages.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

constexpr auto kNoState = TQLVDBStateType::dbstNone;
constexpr int32_t kErrReadItems = 11957;
constexpr int32_t kErrWriteItems = 11958;
// An empty object-name array: TotalSize and Count.
constexpr int64_t kEmptyNameArraySize = 8;
// Per table at least: a name length, a comment length and the item.
constexpr int64_t kMinBytesPerTable = 4 + 4 + kTableListItemSize;

// Called from the first member initialiser, so the nil check runs before a later initialiser asks
// the page manager for its page size.
TQLVDiskPageManager* RequirePageManager(TQLVDiskPageManager* pageManager) {
  if (pageManager == nullptr) RaiseQLV(11857, msg::SNilPointer);
  return pageManager;
}

}  // namespace

// The fields are packed without padding, so CreationDate starts at 14, right after the 2-byte slot
// offset, and the last field ends at 30 + 4 = 34. Copying the struct whole would give another
// layout. DecodeTableListItem has to use the same offsets.
void EncodeTableListItem(const TQLVTableListItem& item, uint8_t* out) {
  EncodeFixed<uint32_t>(out + 0, item.TableNameCRC);
  EncodeFixed<int32_t>(out + 4, item.TableID);
  EncodeFixed<int32_t>(out + 8, item.TableStateAddress.PageNo);
  EncodeFixed<uint16_t>(out + 12, item.TableStateAddress.PageItemNo);
  EncodeFixed<double>(out + 14, item.CreationDate);
  EncodeFixed<int32_t>(out + 22, item.MetaDataFilePageNo);
  EncodeFixed<int32_t>(out + 26, item.MostUpdatedDataFilePageNo);
  EncodeFixed<int32_t>(out + 30, item.LockFilePageNo);
}

TQLVTableListItem DecodeTableListItem(const uint8_t* in) {
  TQLVTableListItem item;
  item.TableNameCRC = DecodeFixed<uint32_t>(in + 0);
  item.TableID = DecodeFixed<int32_t>(in + 4);
  item.TableStateAddress.PageNo = DecodeFixed<int32_t>(in + 8);
  item.TableStateAddress.PageItemNo = DecodeFixed<uint16_t>(in + 12);
  item.CreationDate = DecodeFixed<double>(in + 14);
  item.MetaDataFilePageNo = DecodeFixed<int32_t>(in + 22);
  item.MostUpdatedDataFilePageNo = DecodeFixed<int32_t>(in + 26);
  item.LockFilePageNo = DecodeFixed<int32_t>(in + 30);
  return item;
}

// The 2-byte failure flags sit at the odd offset 5 between two single bytes, which lets the 8-byte
// date start at 8 and end the slot at 16.
void EncodeTableState(const TQLVTableState& state, uint8_t* out) {
  EncodeFixed<uint32_t>(out + 0, state.TableState);
  out[4] = state.TableMetaDataState;
  EncodeFixed<uint16_t>(out + 5, state.TableFailureFlags);
  out[7] = state.LastTableOperation;
  EncodeFixed<double>(out + 8, state.LastModificationDate);
}

TQLVTableState DecodeTableState(const uint8_t* in) {
  TQLVTableState state;
  state.TableState = DecodeFixed<uint32_t>(in + 0);
  state.TableMetaDataState = in[4];
  state.TableFailureFlags = DecodeFixed<uint16_t>(in + 5);
  state.LastTableOperation = in[7];
  state.LastModificationDate = DecodeFixed<double>(in + 8);
  return state;
}

// A 4096-byte page gives 4096 / 16 = 256 slots and 32 map bytes; 62 slots would round up to (62 +
// 7) / 8 = 8 bytes. FStateMapBytesPerPage is computed from FStatesPerPage, so that member must
// stay declared before it.
TQLVTableListFile::TQLVTableListFile(TQLVDiskPageManager* pageManager)
    : LPageManager(RequirePageManager(pageManager)),
      FHandle(std::make_unique<TQLVInternalDBFile>(pageManager, static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1,
                                                   false, false, nullptr)),
      FStatesPerPage(static_cast<uint16_t>(pageManager->PageSize() / kTableStateSize)),
      FStateMapBytesPerPage(static_cast<uint16_t>((FStatesPerPage + 7) / 8)),
      FNames(std::make_unique<TQLVObjectNameArray>()),
      FComments(std::make_unique<TQLVObjectNameArray>()),
      FViews(std::make_unique<TQLVViewDefs>()) {}

TQLVTableListFile::~TQLVTableListFile() = default;

int32_t TQLVTableListFile::StartPageNo() const { return FHandle->StartPageNo(); }

// Only the header is cleared here. FNotLoaded is left alone, so on a new object the first Load
// still goes through ReadCatalogue.
int32_t TQLVTableListFile::CreateFile() {
  FHandle->CreateFile(0, -1, kNoState, 0);
  FHeader = {};
  return FHandle->StartPageNo();
}

void TQLVTableListFile::OpenFile(int32_t startPageNo) { FHandle->OpenFile(startPageNo); }

// ---- Reading and writing the catalogue ----

void TQLVTableListFile::Load() {
  // Load and Save take this guard. The other methods touch the same lists without it and rely on
  // the lock their caller holds.
  TQLVThreadSyncGuard guard(FThreadSync, true);
  TQLVTLHeader header;
  // The header is fetched on every call because another process may have saved. With State 7 both
  // here and in the file the lists are kept; once the file says 8 the catalogue is read again.
  LPageManager->ReadTLHeader(header);
  // A change made here but not saved is dropped too: the stored header no
  // longer describes the lists in memory. So are counts that moved without
  // a new State, which only a damaged or foreign writer leaves.
  if (!FNotLoaded && !FDirty && header.State == FState && header.TableCount == FHeader.TableCount &&
      header.StatePageCount == FHeader.StatePageCount) {
    FHandle->SetFileRead(true);
    return;
  }
  // Until this read succeeds, the next Load reads again, and Save refuses
  // (11850) to write the lists of before over a catalogue it could not read.
  FNotLoaded = true;
  // ReadCatalogue clears FNotLoaded as one of its last steps, so an exception on the way leaves it
  // set.
  try {
    ReadCatalogue(header);
  } catch (...) {
    FHandle->SetFileRead(false);
    throw;
  }
  FHandle->SetFileRead(true);
}

// Parses and checks everything into local objects, then moves them into the members in one block
// at the end. New checks belong before that block, or a bad catalogue could replace part of the
// good lists.
void TQLVTableListFile::ReadCatalogue(const TQLVTLHeader& header) {
  FHandle->ReadFile(-1, kNoState, 0);
  TQLVMemoryStream& stream = *FHandle->DataStream();
  stream.SetPosition(0);
  const int64_t size = stream.GetSize();

  auto names = std::make_unique<TQLVObjectNameArray>();
  auto comments = std::make_unique<TQLVObjectNameArray>();
  auto views = std::make_unique<TQLVViewDefs>();
  std::optional<EQLVException> viewsError;
  std::vector<TQLVTableListItem> items;
  const int64_t count = header.TableCount;
  // With a count of 0 the content is not parsed and the lists stay empty. Otherwise the size
  // bounds the count: two tables need 16 bytes for the empty arrays plus 2 x 42, so 100 bytes
  // pass, while 99 give 83 / 42 = 1 and are refused.
  if (count > 0) {
    // Before anything is sized by the count: every table takes bytes.
    if (size < 2 * kEmptyNameArraySize || count > (size - 2 * kEmptyNameArraySize) / kMinBytesPerTable)
      RaiseQLV(50130, msg::STableCountBeyondCatalogue, {count, size});
    names->LoadFromStream(stream);
    comments->LoadFromStream(stream);
    // Lookups use an item's index directly in the names and comments, so lists of different
    // lengths would pair a table with the wrong entry or none.
    if (names->Count() != count || comments->Count() != count)
      RaiseQLV(50131, msg::STableListCountsDiffer, {names->Count(), comments->Count(), count});
    const int64_t itemBytes = count * kTableListItemSize;
    const int64_t position = stream.Position();
    // The names and comments vary in length, so the earlier size check does not prove that the
    // items fit. The reader is limited to the bytes left after them.
    TQLVBoundedReader reader(
        {reinterpret_cast<const uint8_t*>(stream.Buffer()) + position, static_cast<size_t>(size - position)},
        kErrReadItems);
    const std::span<const uint8_t> itemData = reader.ReadSpan(static_cast<size_t>(itemBytes));
    items.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) items.push_back(DecodeTableListItem(itemData.data() + i * kTableListItemSize));
    // The items were decoded from the buffer without moving the stream, so it is stepped over them
    // here; three tables take 3 x 34 = 102 bytes. The views would otherwise be parsed from item
    // bytes.
    stream.SetPosition(position + itemBytes);
    // A catalogue that ends after the items simply has no views.
    if (StreamBytesLeft(stream) > 0) {
      try {
        views->LoadFromStream(stream);
      } catch (const EQLVException& e) {
        // Only an EQLVException is kept for CheckViews; other exceptions fail the whole load.
        // Clearing drops views read before the error, so no partial set remains.
        viewsError = e;
        views->Clear();
      }
    }
  }
  TQLVPageArray statePages;
  TQLVMemoryBlock stateMap;
  BuildStateMap(items, header.StatePageCount, statePages, stateMap);

  // From here on the members are replaced. The slot addresses had to pass BuildStateMap first, as
  // it can still refuse the catalogue.
  FHeader = header;
  FTableList = std::move(items);
  FNames = std::move(names);
  FComments = std::move(comments);
  FViews = std::move(views);
  FViewsError = std::move(viewsError);
  FStatePages.Assign(statePages);
  FStateMap = std::move(stateMap);
  FStateMapSize = static_cast<uint32_t>(FStatePages.ItemCount()) * FStateMapBytesPerPage;
  FState = header.State;
  FNotLoaded = false;
  FDirty = false;
}

void TQLVTableListFile::Save() {
  TQLVThreadSyncGuard guard(FThreadSync, true);
  CheckViews();
  // The counts and the new State go into a copy. FHeader and FState take them over only after the
  // header is written, so a failed write does not make this object believe it is up to date.
  TQLVTLHeader header = FHeader;
  header.TableCount = static_cast<uint32_t>(FTableList.size());
  header.StatePageCount = static_cast<uint32_t>(FStatePages.ItemCount());
  if (!FTableList.empty()) {
    TQLVMemoryStream& stream = *FHandle->DataStream();
    stream.Reset();
    const int64_t itemBytes = static_cast<int64_t>(FTableList.size()) * kTableListItemSize;
    // The calls with true serve only to add up the size, and those with false below do the
    // writing. The views are not counted, which is why the size is approximate.
    stream.SetApproximateSize(
        static_cast<int32_t>(FNames->SaveToStream(stream, true) + FComments->SaveToStream(stream, true) + itemBytes));
    FNames->SaveToStream(stream, false);
    FComments->SaveToStream(stream, false);
    std::vector<uint8_t> bytes(static_cast<size_t>(itemBytes));
    for (size_t i = 0; i < FTableList.size(); ++i)
      EncodeTableListItem(FTableList[i], bytes.data() + i * kTableListItemSize);
    WriteStreamBuffer(bytes.data(), static_cast<int32_t>(itemBytes), stream, kErrWriteItems);
    // The views come last because ReadCatalogue takes whatever follows the items as the view
    // block.
    FViews->SaveToStream(stream);
    FHandle->WriteFile(-1, kNoState, 0);
  } else {
    // No tables, no views: the views are kept only beside tables.
    FHandle->EmptyFile(-1, kNoState, 0);
    FViews->Clear();
  }
  // The header follows the catalogue, so a process that sees the higher State finds the new
  // content already written. Writing it first would let a reader pair the new State with old
  // lists. Storing the same State here spares this object a reread at its next Load.
  ++header.State;
  LPageManager->WriteTLHeader(header);
  FHeader = header;
  FState = header.State;
  FDirty = false;
}

void TQLVTableListFile::CheckViews() const {
  if (FViewsError) throw *FViewsError;
}

// ---- State slots ----

bool TQLVTableListFile::IsValidStatePage(int32_t pageNo) const {
  // A state page carries no header that would identify it, so only its number can be checked. The
  // tests run in this order so that IsSystemPage is asked only about numbers that passed the range
  // test.
  if (pageNo < 0 || pageNo >= LPageManager->PageCountCovering(pageNo) || LPageManager->IsSystemPage(pageNo))
    return false;
  // Without a free-space manager there are no map pages to compare with, and the page is accepted.
  const TQLVDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  return fsm == nullptr || !fsm->IsMapPage(pageNo);
}

// Works out pages and bits from the item addresses alone. With 256 slots per page, items at page
// 40 offset 32, page 12 offset 0 and page 40 offset 0 give the pages {40, 12} and the bits 2, 256
// and 0.
void TQLVTableListFile::BuildStateMap(const std::vector<TQLVTableListItem>& items, uint32_t statePageCount,
                                      TQLVPageArray& statePages, TQLVMemoryBlock& stateMap) {
  statePages.Clear();
  if (items.empty()) {
    if (statePageCount != 0) RaiseQLV(50134, msg::SStatePageCountDiffers, {0, statePageCount});
    return;
  }
  // Page -> its position in statePages, and slot -> the item that holds it.
  std::unordered_map<int32_t, int32_t> pagePositions;
  std::unordered_map<int64_t, int32_t> slotOwners;
  // The bits wait in a list because the map can be sized only once the number of distinct pages is
  // known.
  std::vector<int32_t> bits;
  bits.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const TQLVRecordID& address = items[i].TableStateAddress;
    // Offset 48 is slot 3; offset 50 leaves a remainder of 2 and is refused.
    const int32_t slot = address.PageItemNo / kTableStateSize;
    if (address.PageItemNo % kTableStateSize != 0 || slot >= FStatesPerPage ||
        !IsValidStatePage(address.PageNo)) {
      RaiseQLV(50132, msg::SInvalidTableStateAddress,
               {static_cast<int32_t>(i), address.PageNo, int32_t{address.PageItemNo}});
    }
    // The page number fills the bits above the 16-bit offset, so two different addresses cannot
    // give the same key.
    const int64_t slotKey = (int64_t{address.PageNo} << 16) | address.PageItemNo;
    const auto [owner, freshSlot] = slotOwners.emplace(slotKey, static_cast<int32_t>(i));
    if (!freshSlot) {
      RaiseQLV(50133, msg::SSharedTableStateSlot,
               {owner->second, static_cast<int32_t>(i), address.PageNo, int32_t{address.PageItemNo}});
    }
    // emplace stores the offered position only for a page not seen before, and otherwise answers
    // the old one. The page has to be appended right after, so that its index in statePages equals
    // that position.
    const auto [page, freshPage] = pagePositions.emplace(address.PageNo, statePages.ItemCount());
    if (freshPage) statePages.Append(address.PageNo);
    bits.push_back(page->second * FStatesPerPage + slot);
  }
  if (static_cast<uint32_t>(statePages.ItemCount()) != statePageCount)
    RaiseQLV(50134, msg::SStatePageCountDiffers, {statePages.ItemCount(), statePageCount});
  stateMap = TQLVMemoryBlock::AllocateZeroed(int64_t{statePages.ItemCount()} * FStateMapBytesPerPage);
  // Bit 258 lies in byte 258 >> 3 = 32 under the mask 1 << 2 = 4.
  for (const int32_t bit : bits) stateMap.Data()[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
}

// Each page adds a rounded-up number of bytes while the bits are packed without gaps, so the map
// is at least large enough: three pages of 62 slots get 24 bytes, or 192 bits, for 186 slots.
// Shrinking cuts off the tail, so ReleaseTableState moves later bits down before calling this.
void TQLVTableListFile::ResizeStateMap(int32_t pageCount) {
  const int64_t size = int64_t{pageCount} * FStateMapBytesPerPage;
  if (size == 0) {
    FStateMap.Release();
  } else if (FStateMap.Empty()) {
    FStateMap = TQLVMemoryBlock::AllocateZeroed(size);
  } else {
    FStateMap.Resize(size, true);
  }
  FStateMapSize = static_cast<uint32_t>(size);
}

// There is no range check here or in SetStateBit; callers pass only bits below StateBitCount, for
// which the map has a byte.
bool TQLVTableListFile::TestStateBit(int32_t bit) const { return (FStateMap.Data()[bit >> 3] >> (bit & 7)) & 1; }

void TQLVTableListFile::SetStateBit(int32_t bit, bool value) {
  uint8_t& byte = FStateMap.Data()[bit >> 3];
  const auto mask = static_cast<uint8_t>(1u << (bit & 7));
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

TQLVRecordID TQLVTableListFile::AllocateTableState() {
  // Only bits below StateBitCount are slots: with PageSize div 16 not a
  // multiple of 8 the last map byte has bits that belong to no page.
  const int32_t bitCount = StateBitCount();
  int32_t bit = 0;
  while (bit < bitCount) {
    // A full byte is skipped in one step, but only from a byte boundary and only when its eight
    // bits are all slots. The last partial byte is tested bit by bit.
    if ((bit & 7) == 0 && bit + 8 <= bitCount && FStateMap.Data()[bit >> 3] == 0xFF) {
      bit += 8;
    } else if (TestStateBit(bit)) {
      ++bit;
    } else {
      break;
    }
  }
  // No slot is free, so a page is added. bitCount still holds the count from before, which makes
  // it the first slot of the new page: with two full pages of 256 slots that is bit 512.
  if (bit >= bitCount) {
    const int32_t pageNo = LPageManager->DirectAddPage();
    // A page the free-space maps hand out twice must not give two tables
    // one slot: 11812.
    FStatePages.Insert(pageNo, false);
    ResizeStateMap(FStatePages.ItemCount());
    FHeader.StatePageCount = static_cast<uint32_t>(FStatePages.ItemCount());
    bit = bitCount;
  }
  SetStateBit(bit, true);
  // The reverse of the numbering in BuildStateMap: bit 515 with 256 slots per page is page
  // position 2 and slot 3, so offset 48.
  return {FStatePages.GetItem(bit / FStatesPerPage), static_cast<uint16_t>(kTableStateSize * (bit % FStatesPerPage))};
}

// Clears one bit while other tables use the page. When the slot is the last one used, the page
// itself is given back and its whole region is taken out of the map.
void TQLVTableListFile::ReleaseTableState(const TQLVTableListItem& tableItem) {
  const TQLVRecordID& address = tableItem.TableStateAddress;
  const int32_t position = FStatePages.Find(address.PageNo);
  // Both checks run before anything changes, so an address that does not fit the map leaves the
  // map and the pages untouched.
  if (position < 0) RaiseQLV(11861, msg::SStatePageNotFound, {address.PageNo, FStatePages.ItemCount()});
  const int32_t bitCount = StateBitCount();
  const int32_t slot = address.PageItemNo / kTableStateSize;
  const int32_t first = position * FStatesPerPage;
  const int32_t bit = first + slot;
  if (slot >= FStatesPerPage || bit >= bitCount) RaiseQLV(11862, msg::SInvalidBitNo, {bit, bitCount});
  bool pageInUse = false;
  // The scan leaves out the slot being released, whose own bit is still set.
  for (int32_t b = first; b < first + FStatesPerPage && !pageInUse; ++b) pageInUse = b != bit && TestStateBit(b);
  if (pageInUse) {
    SetStateBit(bit, false);
    return;
  }
  // The page goes back first: should that fail, the slot is still held.
  LPageManager->DirectRemovePage(address.PageNo);
  // The later pages' regions move down by one page.
  for (int32_t b = first + FStatesPerPage; b < bitCount; ++b) SetStateBit(b - FStatesPerPage, TestStateBit(b));
  // Clears the region the move left behind, or the page's own bit if it was the last page. This
  // matters even though the map shrinks: going from three to two pages of 62 slots keeps 16 bytes,
  // whose bits 124 to 127 belonged to the third page and would look used once a page is added.
  for (int32_t b = bitCount - FStatesPerPage; b < bitCount; ++b) SetStateBit(b, false);
  // The list has to close the gap in order, as the bits were just moved to match each later page
  // at one position lower.
  FStatePages.DeleteByPosition(position);
  ResizeStateMap(FStatePages.ItemCount());
  FHeader.StatePageCount = static_cast<uint32_t>(FStatePages.ItemCount());
}

TQLVTableState TQLVTableListFile::LoadTableState(const TQLVTableListItem& tableItem) {
  uint8_t bytes[kTableStateSize];
  ReadTableStateBytes(tableItem, bytes);
  return DecodeTableState(bytes);
}

void TQLVTableListFile::ReadTableStateBytes(const TQLVTableListItem& tableItem,
                                            std::span<uint8_t, kTableStateSize> bytes) {
  LPageManager->ReadFromPage(bytes.data(), tableItem.TableStateAddress.PageNo, tableItem.TableStateAddress.PageItemNo,
                             kTableStateSize, true);
}

void TQLVTableListFile::LookAtTableStateBytes(const TQLVTableListItem& tableItem,
                                              std::span<uint8_t, kTableStateSize> bytes, TQLVPlacedLook* place) {
  LPageManager->LookAtPage(bytes.data(), tableItem.TableStateAddress.PageNo, tableItem.TableStateAddress.PageItemNo,
                           kTableStateSize, place);
}

// Goes directly to the slot and touches neither FDirty nor State, so other processes are not made
// to reread the catalogue for a changed state.
void TQLVTableListFile::SaveTableState(const TQLVTableListItem& tableItem, const TQLVTableState& tableState) {
  uint8_t bytes[kTableStateSize];
  EncodeTableState(tableState, bytes);
  LPageManager->WriteToPage(bytes, tableItem.TableStateAddress.PageNo, tableItem.TableStateAddress.PageItemNo,
                            kTableStateSize, true);
}

// ---- Tables ----

int32_t TQLVTableListFile::FindTableItemIndex(uint32_t tableNameCRC, std::u16string_view tableName,
                                              bool searchViews) const {
  // The hash is a cheap first filter. The name is compared as well because two names can share a
  // CRC.
  for (size_t i = 0; i < FTableList.size(); ++i) {
    if (FTableList[i].TableNameCRC == tableNameCRC &&
        SameObjectName(FNames->GetString(static_cast<int32_t>(i)), tableName))
      return static_cast<int32_t>(i);
  }
  if (!searchViews) return -1;
  // Checked only after the tables gave no match, so existing tables can still be found when the
  // view block did not load.
  CheckViews();
  for (int32_t i = 0; i < FViews->Count(); ++i) {
    const TQLVViewDef* view = FViews->GetDef(i);
    if (view != nullptr && view->HasName(tableName, tableNameCRC)) return i;
  }
  return -1;
}

bool TQLVTableListFile::GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName,
                                             TQLVTableListItem& tableItem) const {
  int32_t itemIndex = -1;
  return GetTableItemIfExists(tableNameCRC, tableName, tableItem, itemIndex);
}

bool TQLVTableListFile::GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName,
                                             TQLVTableListItem& tableItem, std::u16string& comment) const {
  int32_t itemIndex = -1;
  const bool found = GetTableItemIfExists(tableNameCRC, tableName, tableItem, itemIndex);
  comment = found ? FComments->GetString(itemIndex) : std::u16string();
  return found;
}

// The other two overloads come down to this one. Views are left out of the search because the
// index is used on FTableList. On a miss tableItem keeps what the caller had in it.
bool TQLVTableListFile::GetTableItemIfExists(uint32_t tableNameCRC, std::u16string_view tableName,
                                             TQLVTableListItem& tableItem, int32_t& itemIndex) const {
  itemIndex = FindTableItemIndex(tableNameCRC, tableName, false);
  if (itemIndex < 0) return false;
  tableItem = FTableList[static_cast<size_t>(itemIndex)];
  return true;
}

// The item is replaced whole, including its name hash and slot address, but the name is not.
// Callers should start from the item they were given: a different hash makes the table impossible
// to find, and a different address no longer matches the slot map.
void TQLVTableListFile::UpdateTableItem(int32_t itemIndex, const TQLVTableListItem& tableItem,
                                        std::u16string_view comment) {
  if (itemIndex < 0 || static_cast<size_t>(itemIndex) >= FTableList.size()) return;
  FTableList[static_cast<size_t>(itemIndex)] = tableItem;
  FComments->SetString(itemIndex, comment);
  FDirty = true;
}

void TQLVTableListFile::CreateTable(TQLVTableListItem& tableItem, const TQLVTableState& /*tableState*/,
                                    std::u16string_view tableName, std::u16string_view comment) {
  const uint32_t crc = WideNameCRC(tableName, true);
  // Tested before a slot is taken, so a refused name neither uses a slot nor adds a page.
  if (FindTableItemIndex(crc, tableName, true) >= 0) RaiseQLV(30394, msg::STableAlreadyExists, {tableName});
  tableItem.TableNameCRC = crc;
  tableItem.TableStateAddress = AllocateTableState();
  // Set before the lists grow. Should one of the additions below throw, the lists may differ in
  // length, and the next Load sees the flag and rebuilds them from the file.
  FDirty = true;
  FTableList.push_back(tableItem);
  FNames->Add(tableName);
  FComments->Add(comment);
  FHeader.TableCount = static_cast<uint32_t>(FTableList.size());
}

// Views that read the table are not looked at here; DeleteViewsByTable deals with those.
void TQLVTableListFile::DeleteTable(uint32_t tableNameCRC, std::u16string_view tableName) {
  const int32_t index = FindTableItemIndex(tableNameCRC, tableName, false);
  if (index < 0) RaiseQLV(40003, msg::STableDoesNotExist, {tableName});
  // The slot goes first because it needs the item, and because an error here leaves the three
  // lists intact. They are then shortened at the same index to stay parallel.
  ReleaseTableState(FTableList[static_cast<size_t>(index)]);
  FDirty = true;
  FTableList.erase(FTableList.begin() + index);
  FNames->Delete(index);
  FComments->Delete(index);
  FHeader.TableCount = static_cast<uint32_t>(FTableList.size());
}

void TQLVTableListFile::RenameTable(std::u16string_view oldTableName, std::u16string_view newTableName) {
  const int32_t index = FindTableItemIndex(WideNameCRC(oldTableName, true), oldTableName, false);
  if (index < 0) RaiseQLV(40003, msg::STableDoesNotExist, {oldTableName});
  // Hash and name change together, since a lookup needs both to match. The item keeps its
  // position, ID and state slot.
  FTableList[static_cast<size_t>(index)].TableNameCRC = WideNameCRC(newTableName, true);
  FNames->SetString(index, newTableName);
  FDirty = true;
}

void TQLVTableListFile::GetTablesList(TQLVWideStringList& list) {
  // Raised before anything is added, so the caller's list is not left half filled.
  CheckViews();
  for (int32_t i = 0; i < FNames->Count(); ++i) list.Add(FNames->GetString(i));
  for (int32_t i = 0; i < FViews->Count(); ++i) {
    if (const TQLVViewDef* view = FViews->GetDef(i)) list.Add(view->Name());
  }
}

TQLVTableInfoArray TQLVTableListFile::GetTablesInfo(bool sortByTableName) {
  CheckViews();
  TQLVTableInfoArray info;
  info.reserve(FTableList.size() + static_cast<size_t>(FViews->Count()));
  for (size_t i = 0; i < FTableList.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    // Each table costs a page read here, because states are not kept in memory.
    info.push_back({FNames->GetString(index), FComments->GetString(index), LoadTableState(FTableList[i]),
                    FTableList[i].CreationDate});
  }
  for (int32_t i = 0; i < FViews->Count(); ++i) {
    const TQLVViewDef* view = FViews->GetDef(i);
    if (view == nullptr) continue;
    // Views have no state slot, so their row gets a default state with only the operation and the
    // date filled in.
    TQLVTableState state;
    state.LastTableOperation = ltoCreateView;
    state.LastModificationDate = view->FCreationDate;
    info.push_back({view->Name(), view->FComment, state, view->FCreationDate});
  }
  // The sort takes the first and last index, both inclusive. An empty array would give -1 as the
  // last one, hence the test.
  if (sortByTableName && !info.empty()) SortTableInfoArray(info, 0, static_cast<int32_t>(info.size()) - 1);
  return info;
}

// Draws again until no item in memory has the ID. Nothing is reserved: the ID counts as used only
// once CreateTable has added an item with it.
int32_t TQLVTableListFile::GetNewTableID() const {
  for (;;) {
    const int32_t id = NewRandomTableID();
    bool used = false;
    for (const TQLVTableListItem& item : FTableList) used = used || item.TableID == id;
    if (!used) return id;
  }
}

std::u16string TQLVTableListFile::GetTableComment(std::u16string_view tableName) {
  const int32_t index = FindTableItemIndex(WideNameCRC(tableName, true), tableName, false);
  if (index >= 0) return FComments->GetString(index);
  // Reached only when no table has the name, so comments of tables stay readable after a view
  // block failed to load.
  CheckViews();
  const int32_t view = FViews->GetDefNumberByName(tableName);
  return view >= 0 ? FViews->GetDef(view)->FComment : std::u16string();
}

void TQLVTableListFile::SetTableComment(std::u16string_view tableName, std::u16string_view comment) {
  const int32_t index = FindTableItemIndex(WideNameCRC(tableName, true), tableName, false);
  if (index >= 0) {
    FComments->SetString(index, comment);
  } else {
    CheckViews();
    const int32_t view = FViews->GetDefNumberByName(tableName);
    if (view < 0) RaiseQLV(11964, msg::STableDoesNotExist, {tableName});
    FViews->GetDef(view)->FComment = comment;
  }
  FDirty = true;
}

bool TQLVTableListFile::TableExists(std::u16string_view tableName) {
  // A match among the views answers a position in another list, so only the sign is used.
  return FindTableItemIndex(WideNameCRC(tableName, true), tableName, true) >= 0;
}

// ---- Views ----

void TQLVTableListFile::CreateView(std::u16string_view viewName, std::unique_ptr<TQLVViewDef> viewDef) {
  if (viewDef == nullptr) RaiseQLV(11857, msg::SNilPointer);
  CheckViews();
  // Replaces whatever name and creation date the definition came with, before FViews takes
  // ownership of it.
  viewDef->SetName(viewName);
  viewDef->FCreationDate = NowLocal();
  FViews->Add(std::move(viewDef));
  FDirty = true;
}

std::unique_ptr<TQLVViewDef> TQLVTableListFile::FindView(std::u16string_view viewName) {
  CheckViews();
  const int32_t index = FViews->GetDefNumberByName(viewName);
  if (index < 0) return nullptr;
  // The caller gets its own copy, since a later Load or DropView can destroy the definition held
  // in FViews.
  auto copy = std::make_unique<TQLVViewDef>();
  copy->Assign(*FViews->GetDef(index));
  return copy;
}

bool TQLVTableListFile::ViewExists(std::u16string_view viewName) {
  CheckViews();
  return FViews->GetDefNumberByName(viewName) >= 0;
}

void TQLVTableListFile::DropView(std::u16string_view viewName, bool cascade) {
  CheckViews();
  // Cascading first deletes the views that depend on this one. Without it, a single dependent view
  // stops the call before anything changes.
  if (cascade) {
    FViews->DeleteChildren(viewName);
  } else if (FViews->FindChildren(viewName)) {
    RaiseQLV(12583, msg::SViewReferencedByViews, {viewName});
  }
  // Looked up only now, because deleting the dependent views can shift the positions.
  const int32_t index = FViews->GetDefNumberByName(viewName);
  if (index >= 0) FViews->Delete(index);
  FDirty = true;
}

// Without cascade this is only a check: it raises or does nothing, and FDirty stays as it was. The
// table itself is left to DeleteTable.
void TQLVTableListFile::DeleteViewsByTable(std::u16string_view tableName, bool cascade) {
  CheckViews();
  if (cascade) {
    FViews->DeleteChildren(tableName);
    FDirty = true;
  } else if (FViews->FindChildren(tableName)) {
    RaiseQLV(12580, msg::STableReferencedByViews, {tableName});
  }
}

}  // namespace qlv
