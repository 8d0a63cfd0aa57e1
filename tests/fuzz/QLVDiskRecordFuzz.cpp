// A database file holding two disk tables (rows with a varchar and a BLOB
// column whose values share item pages or take chains, and large rows), with
// bytes of the
// input written over any of its pages and, at will, over the saved page-map
// list. The row store then walks, reads rows and their BLOB items, counts,
// updates, deletes and adds. Only
// engine errors may come out: no crash, no endless walk, no huge buffer.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVDiskRecordManager.h"
#include "engine/tables/QLVTableData.h"
#include "platform/os/QLVSystem.h"
#include "tests/support/TestTableData.h"

namespace qlv::fuzz {

namespace {

// Base() builds an image of the database file once per process, together with the saved page map
// of both stores, and keeps them unchanged. FuzzOne() works on copies: the input may replace the
// maps and patch the pages, and the result is written to FilePath() and opened by a new page
// manager. Load() then gives a store its map, and Exercise() runs the row operations on it.
// TTables builds the same tables and stores for both sides, so that table numbers and row layouts
// agree.
constexpr TQLVLockParams kLockParams{1, 1};
constexpr uint16_t kPageSize = 512;
// A row of 1200 bytes is longer than two pages of 512, so it cannot be stored without spanning
// pages.
constexpr int32_t kLargeRowSize = 1200;
// Zero-based place of NOTE in the field list TTables builds. NOTE must stay the last field,
// because the record sizes are computed from where it ends.
constexpr int32_t kNoteField = 2;

const std::string& FilePath() {
  // The process id keeps fuzzers running side by side from overwriting each other's file.
  static const std::string path = TempFolder() + "qlv-fuzz-rows-" + std::to_string(::getpid()) + ".db";
  return path;
}

// Puts the pages of a real disk manager under the test table. The manager is only pointed to, so
// it must outlive the table; both users declare it before their TTables.
class TFuzzTable : public test::TTestTableData {
 public:
  TFuzzTable(TQLVDatabaseData* db, TQLVDiskPageManager* manager, int32_t tableID)
      : TTestTableData(db), LManager(manager), FTableID(tableID) {
    FCache = std::make_unique<TQLVTableCache>(manager, &manager->Cache());
  }
  TQLVPageManager* GetPageManager() override { return LManager; }
  int32_t GetTableID() override { return FTableID; }

 private:
  TQLVDiskPageManager* LManager;
  int32_t FTableID;
};

struct TTables {
  test::TTestDatabaseData Database;
  std::unique_ptr<TFuzzTable> Text;
  std::unique_ptr<TFuzzTable> Large;
  std::unique_ptr<TQLVDiskRecordManager> TextStore;
  std::unique_ptr<TQLVDiskRecordManager> LargeStore;

  explicit TTables(TQLVDiskPageManager& manager) {
    Text = std::make_unique<TFuzzTable>(&Database, &manager, 11);
    Large = std::make_unique<TFuzzTable>(&Database, &manager, 12);
    TQLVFieldDefs defs;
    TQLVFieldDef* id = defs.AddCreated();
    id->SetName(u"ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQLVFieldDef* name = defs.AddCreated();
    name->SetName(u"NAME");
    // 700 characters are more than a page of 512 bytes, so a long name cannot be held by one page.
    name->SetFieldDefDataType(aftString, 700);
    TQLVFieldDef* note = defs.AddCreated();
    note->SetName(u"NOTE");
    note->SetFieldDefDataType(aftBlob, 0);
    defs.RecalcFieldOffsets();
    Text->CreateFieldManager(&defs);
    const TQLVFieldDef& last = *Text->TableFieldDefs()->GetDef(kNoteField);
    // A record ends where its last field ends, in memory and on disk alike. The two sizes differ,
    // as each layout has its own offsets.
    TextStore = std::make_unique<TQLVDiskRecordManager>(last.FMemoryOffset + last.FMemoryDataSize,
                                                        last.FDiskOffset + last.FDiskDataSize, Text.get(), 3);
    LargeStore = std::make_unique<TQLVDiskRecordManager>(kLargeRowSize, kLargeRowSize, Large.get(), 3);
  }
  ~TTables() {
    // The stores hold plain pointers to the tables, so they go first. Database is a member and is
    // destroyed only after this body, when the tables that point to it are gone.
    TextStore.reset();
    LargeStore.reset();
    Text.reset();
    Large.reset();
  }
};

std::vector<uint8_t> MapOf(TQLVDiskRecordManager& store) {
  TQLVMemoryStream stream;
  store.SaveTablePFSMapToStream(stream);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
  // Saving leaves the position behind the data, so it is set back before the bytes are read.
  stream.SetPosition(0);
  stream.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

struct TBase {
  Bytes File;
  Bytes TextMap;
  Bytes LargeMap;
};

// The static is filled on the first call, and every later run shares it; callers must copy what
// they want to damage.
const TBase& Base() {
  static const TBase base = [] {
    TBase b;
    std::remove(FilePath().c_str());
    {
      // The manager lives in a scope of its own, so that it is gone before the file is read back
      // as bytes.
      TQLVDiskPageManager manager(kLockParams);
      manager.CreateAndOpenDatabase(FilePath(), u"", 3, kPageSize, 4, true);
      TTables tables(manager);
      TQLVRecordID id;
      std::vector<uint8_t> row(static_cast<size_t>(tables.TextStore->RecordBufferSize()), 0);
      for (int32_t i = 0; i < 6; ++i) {
        EncodeFixed<int32_t>(row.data() + 1, i);
        // Rows 0 to 5 get names of 5, 25, 600, 65, 85 and 600 characters, so rows 2 and 5 outgrow
        // a page.
        const size_t length = i % 3 == 2 ? 600 : static_cast<size_t>(5 + 20 * i);
        std::memset(row.data() + 5, 'a' + i, length);
        row[5 + length] = 0;
        // BLOB values on a shared item page, on a chain, and none.
        const TQLVFieldDef& note = *tables.Text->TableFieldDefs()->GetDef(kNoteField);
        SetRecordNullBit(row.data(), kNoteField, i % 3 == 1);
        // Rows 0 and 3 carry 40 bytes, rows 2 and 5 carry 900, which is more than a page. Rows 1
        // and 4 are null, though a block is made for them as well.
        const size_t noteSize = i % 3 == 0 ? 40 : 900;
        TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(static_cast<int64_t>(kBLOBBlockHeaderBytes + noteSize));
        // The block starts with a 32-bit 1 and the 64-bit length of the value at byte 4; the value
        // itself follows the block header.
        EncodeFixed<int32_t>(block.Data(), 1);
        EncodeFixed<int64_t>(block.Data() + 4, static_cast<int64_t>(noteSize));
        std::memset(block.Data() + kBLOBBlockHeaderBytes, 'A' + i, noteSize);
        // In a row to be written the field holds the number of the block in the shared block list,
        // not an address in the file.
        EncodeFixed<uint32_t>(row.data() + note.FMemoryOffset, TQLVBLOBBlocks::Instance().Add(std::move(block)));
        TQLVTableData::SetBLOBModified(true, row.data(), note);
        tables.TextStore->AddRecord(row.data(), id, 1);
        if (i % 3 == 1) {
          // A null row does not hand its block over, so the block is released here through the
          // number still in the row.
          TQLVBLOBBlocks::Instance().Release(DecodeFixed<uint32_t>(row.data() + note.FMemoryOffset));
        } else {
          tables.TextStore->HandOverBLOBValues(1, row.data());
        }
      }
      std::vector<uint8_t> large(kLargeRowSize, 0x5A);
      for (int32_t i = 0; i < 2; ++i) tables.LargeStore->AddRecord(large.data(), id, 1);
      // The changes are applied before the maps are saved, so that map and file describe the same
      // pages.
      tables.Text->ApplyChanges(0, TQLVDBStateType::dbstNone, 0);
      tables.Large->ApplyChanges(0, TQLVDBStateType::dbstNone, 0);
      b.TextMap = MapOf(*tables.TextStore);
      b.LargeMap = MapOf(*tables.LargeStore);
    }
    std::ifstream in(FilePath(), std::ios::binary);
    b.File.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(FilePath().c_str());
    return b;
  }();
  return base;
}

void Load(TQLVDiskRecordManager& store, const Bytes& map) {
  TQLVMemoryStream stream;
  stream.Write(map.data(), static_cast<int32_t>(map.size()));
  stream.SetPosition(0);
  store.LoadTablePFSMapFromStream(stream);
}

// The row's BLOB item, read as the disk table reads it.
void ReadNote(TQLVDiskRecordManager& store, const TQLVFieldDef* note, const uint8_t* row) {
  // The large table passes no field. In a row that was read, the NOTE field holds the address of
  // its item: a 32-bit page number and, 4 bytes on, a 16-bit item number.
  if (note == nullptr || IsRecordFieldNull(row, kNoteField)) return;
  const uint8_t* p = row + note->FMemoryOffset;
  std::vector<uint8_t> data;
  store.ReadDataItem(1, {DecodeFixed<int32_t>(p), DecodeFixed<uint16_t>(p + 4)}, data, false, 1 << 20);
}

// Each operation has its own try block, so an engine error in one still lets the next run on the
// same damaged store.
void Exercise(TQLVDiskRecordManager& store, const TQLVFieldDef* note, bool repair) {
  store.SetRepair(repair);
  std::vector<uint8_t> row(static_cast<size_t>(store.RecordBufferSize()));
  TQLVNavigationInfo nav;
  nav.SessionID = 1;
  nav.RecordBuffer = row.data();
  nav.FirstPosition = true;
  nav.GetRecordMode = grmNext;
  // A negative page number means that the walk has found no row yet.
  TQLVRecordID first{-1, 0};
  // More steps than rows the base holds: a walk that does not end is a fault.
  int32_t steps = 0;
  try {
    // The loop changes nothing in nav itself; GetRecordBuffer moves the position on and refills
    // the same row buffer each time.
    for (store.GetRecordBuffer(nav); nav.GetRecordResult == grrOK; store.GetRecordBuffer(nav)) {
      Expect(++steps < 4000, "storage-order walk does not end");
      if (first.PageNo < 0) first = nav.RecordID;
      store.GetRecNoByRecordID(nav.RecordID, 1);
      // A damaged BLOB item costs only that item, and the walk goes on. An error from the row
      // itself ends the walk.
      try {
        ReadNote(store, note, row.data());
      } catch (const EQLVException&) {
      }
    }
  } catch (const EQLVException&) {
  }
  try {
    store.GetRecordIDByRecNo(2, 1);
  } catch (const EQLVException&) {
  }
  if (first.PageNo >= 0) {
    // The row written back as read keeps its BLOB item.
    try {
      nav.GetRecordMode = grmCurrent;
      nav.RecordID = first;
      // The buffer still holds the last row walked, so the first row must be read again before it
      // is written back under its own address.
      store.GetRecordBuffer(nav);
      if (nav.GetRecordResult == grrOK) store.UpdateRecord(row.data(), first, 1);
    } catch (const EQLVException&) {
    }
    try {
      TQLVRecordID id = first;
      if (store.IsRecordExists(id, 1)) store.DeleteRecord(id, 1);
    } catch (const EQLVException&) {
    }
  }
  // The add runs even when the walk found no row, so the search for room meets damaged or empty
  // maps too.
  try {
    std::vector<uint8_t> fresh(row.size(), 0);
    TQLVRecordID id;
    store.AddRecord(fresh.data(), id, 1);
  } catch (const EQLVException&) {
  }
}

}  // namespace

std::vector<Bytes> Seeds() {
  const int32_t pages = static_cast<int32_t>(Base().File.size() / kPageSize);
  std::vector<Bytes> seeds = {{0x00}, {0x01}};
  // One patch on every page: a header field or the end of the data.
  for (int32_t p = 0; p < pages; ++p) {
    // Byte by byte: flags, page p, offset 4 (low byte first), length 4, then the largest 32-bit
    // signed number.
    seeds.push_back({0x00, static_cast<uint8_t>(p), 4, 0, 4, 0xFF, 0xFF, 0xFF, 0x7F});
    // The offset 0xFE 0x01 is 510, so the two bytes that follow fill the page exactly to its end
    // at 512.
    seeds.push_back({0x01, static_cast<uint8_t>(p), 0xFE, 0x01, 2, 0xFF, 0x0F});
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  // Base() must run before the input file is written: on its first call it creates and removes a
  // file at the same path.
  const TBase& base = Base();
  TFuzzInput in(data);
  const uint8_t flags = in.Byte();
  Bytes textMap = base.TextMap;
  Bytes largeMap = base.LargeMap;
  // The replacement maps come first in the input, text before large; all that remains is read as
  // patches.
  if (flags & 0x04) {
    const std::span<const uint8_t> map = in.Sized();
    textMap.assign(map.begin(), map.end());
  }
  if (flags & 0x08) {
    const std::span<const uint8_t> map = in.Sized();
    largeMap.assign(map.begin(), map.end());
  }
  Bytes file = base.File;
  // The pages stand at the end of the file, so the remainder is where the first one begins,
  // provided that what precedes them is shorter than a page.
  const size_t firstPage = file.size() % kPageSize;
  const size_t pages = file.size() / kPageSize;
  // A patch takes at least 4 bytes: one for the page, two for the offset and one for the length.
  // Without the page check, the remainder below could divide by zero.
  while (in.Left() >= 4 && pages > 0) {
    const size_t page = in.Byte() % pages;
    const size_t at = in.Int<uint16_t>() % kPageSize;
    const std::span<const uint8_t> bytes = in.Sized();
    // A patch stops at the end of its page: 4 bytes at offset 510 write only 2. Bytes before the
    // first page are out of reach.
    for (size_t i = 0; i < bytes.size() && at + i < kPageSize; ++i) file[firstPage + page * kPageSize + at + i] = bytes[i];
  }
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  {
    TQLVDiskPageManager manager(kLockParams);
    bool readOnly = false;
    try {
      manager.OpenDatabase(FilePath(), u"", readOnly, true, false);
    } catch (const EQLVException&) {
      return;
    }
    TTables tables(manager);
    const bool repair = (flags & 0x02) != 0;
    // The map may be any bytes, so loading can raise. The large table has its own try block and
    // runs whatever became of the text table.
    try {
      Load(*tables.TextStore, textMap);
      Exercise(*tables.TextStore, tables.Text->TableFieldDefs()->GetDef(kNoteField), repair);
    } catch (const EQLVException&) {
    }
    try {
      Load(*tables.LargeStore, largeMap);
      Exercise(*tables.LargeStore, nullptr, repair);
    } catch (const EQLVException&) {
    }
    // Nothing here applies what Exercise() changed; the changes are cancelled while the stores and
    // the manager still exist.
    tables.Text->CancelChanges();
    tables.Large->CancelChanges();
  }
  std::remove(FilePath().c_str());
}

}  // namespace qlv::fuzz
