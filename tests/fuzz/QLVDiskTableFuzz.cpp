// A database file holding one disk table (an integer, a varchar, an
// automatic-increment column and a BLOB, three rows), with the content of
// its metadata file, of its most-updated data file and of its state slot
// replaced by input bytes and further bytes written over those pages. The
// table is then opened, counted, positioned and closed. Only engine errors
// may come out: no crash, no endless loop, no huge buffer.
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
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVDiskRecordManager.h"
#include "engine/tables/QLVDiskTableData.h"
#include "platform/os/QLVSystem.h"
#include "tests/support/InertSession.h"
#include "tests/support/TestTableData.h"

namespace qlv::fuzz {

namespace {

// Base() creates a database with one table through the engine itself, and notes where in the file
// the metadata, the most-updated data and the table state lie. FuzzOne() copies that image and
// changes it in a fixed order: whole contents first, as the flags choose, then patches on the
// three pages, which may overwrite the new contents. The result is written to FilePath() and
// opened by a new database and session, and Exercise() takes the table from opening to closing.
// Seeds() writes its inputs in the same order as FuzzOne() reads them.
constexpr TQLVLockParams kLockParams{1, 1};
constexpr uint16_t kPageSize = 4096;
// Content of an internal file starts behind two headers, that of the page and that of the file.
constexpr int32_t kHeaderSize = kDiskPageHeaderSize + kInternalFileHeaderSize;

const std::string& FilePath() {
  static const std::string path = TempFolder() + "qlv-fuzz-table-" + std::to_string(::getpid()) + ".db";
  return path;
}

using TFuzzDatabase = TQLVDiskDatabaseData;

// Base() creates the database with these options and FuzzOne() connects with the same ones. The
// page size must be kPageSize, since Replace() and the patches reckon with it.
class TFuzzSession : public test::TInertSession {
 public:
  TFuzzSession() : TInertSession(-1) {
    SetDatabaseFileName(FilePath());
    SetLockParams(kLockParams);
    SetExclusive(true);
    TQLVOptions options;
    options.MaxSessionCount = 2;
    options.PageSize = kPageSize;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 4;
    SetOptions(options);
  }
};

struct TBase {
  Bytes File;
  int64_t MetaDataAt = 0;
  int64_t MostUpdatedAt = 0;
  int64_t StateAt = 0;
  int64_t StatePageAt = 0;
  Bytes MetaData;
  Bytes MostUpdated;
  Bytes State;
};

// Takes the content of an internal file straight from the image. The length is the 32-bit number 4
// bytes into the file header. The bytes are read as one run, so the content must fit into its
// single page.
Bytes Content(const Bytes& file, int64_t pageAt) {
  const uint32_t size = DecodeFixed<uint32_t>(file.data() + pageAt + kDiskPageHeaderSize + 4);
  const auto* start = file.data() + pageAt + kHeaderSize;
  return Bytes(start, start + size);
}

const TBase& Base() {
  static const TBase base = [] {
    TBase b;
    std::remove(FilePath().c_str());
    TQLVTableListItem item;
    {
      // Database and session end with this scope, before the file is read back.
      TFuzzDatabase db;
      TFuzzSession session;
      db.CreateDatabase(session);
      db.ConnectSession(session);
      test::TTestCursor cursor(&session);
      cursor.SetTableName(u"T");
      cursor.SetExclusive(true);
      TQLVFieldDefs fields;
      auto add = [&](std::u16string_view name, TQLVAdvancedFieldType type, int32_t size) {
        TQLVFieldDef* f = fields.AddCreated();
        f->SetName(name);
        f->SetFieldDefDataType(type, size);
        return f;
      };
      add(u"ID", aftInteger, 0);
      add(u"NAME", aftString, 40);
      add(u"SEQ", aftAutoIncInteger, 0);
      add(u"NOTE", aftBlob, 0)->FBLOBBlockSize = 256;
      TQLVIndexDefs indexes;
      TQLVConstraintDefs constraints;
      auto* table = static_cast<TQLVDiskTableData*>(db.FindOrCreateTableData(cursor));
      table->CreateTable(&cursor, &fields, &indexes, &constraints);
      table->OpenTable(&cursor);
      std::vector<uint8_t> row(static_cast<size_t>(table->GetRecordBufferSize()), 0);
      // Field 3 is NOTE, so the three rows carry no BLOB value.
      SetRecordNullBit(row.data(), 3, true);
      for (int32_t i = 0; i < 3; ++i) {
        EncodeFixed<int32_t>(row.data() + table->TableFieldDefs()->GetDef(0)->FMemoryOffset, i);
        // The row starts as zeros, so the five letters written here are followed by a zero that
        // ends the string.
        std::memset(row.data() + table->TableFieldDefs()->GetDef(1)->FMemoryOffset, 'a' + i, 5);
        TQLVRecordID id;
        table->RecordManager()->AddRecord(row.data(), id, session.SessionID());
      }
      // The state is raised first, so that ApplyChanges is given the state as it stands after the
      // insert, and SaveTableState comes last.
      table->IncrementTableState(ltoInsert);
      table->SaveMostUpdatedData(session.SessionID());
      table->ApplyChanges(table->TableState(), TQLVDBStateType::dbstNone, 0);
      table->SaveTableState();
      item = table->TableItem();
      table->CloseTable(&cursor);
      TQLVDiskPageManager& manager = *db.DiskPageManager();
      // Positions are asked for while the database is still connected. They count from the start
      // of the file, so they serve as indexes into the image.
      b.MetaDataAt = manager.GetPageFilePosition(item.MetaDataFilePageNo);
      b.MostUpdatedAt = manager.GetPageFilePosition(item.MostUpdatedDataFilePageNo);
      b.StatePageAt = manager.GetPageFilePosition(item.TableStateAddress.PageNo);
      // The item number of the state address is used as a byte offset from the start of its page.
      b.StateAt = b.StatePageAt + item.TableStateAddress.PageItemNo;
      db.DisconnectSession(session);
    }
    std::ifstream in(FilePath(), std::ios::binary);
    b.File.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(FilePath().c_str());
    b.MetaData = Content(b.File, b.MetaDataAt);
    b.MostUpdated = Content(b.File, b.MostUpdatedAt);
    b.State.assign(b.File.begin() + b.StateAt, b.File.begin() + b.StateAt + 16);
    return b;
  }();
  return base;
}

// The one-page file at `pageAt` holds `content` from now on.
void Replace(Bytes& file, int64_t pageAt, std::span<const uint8_t> content) {
  const size_t room = kPageSize - kHeaderSize;
  const size_t n = std::min(content.size(), room);
  // The full length is recorded even when the content is cut to the room in the page. A content of
  // 5000 bytes claims 5000 in a page of 4096, so the engine meets a file that promises more than
  // its page holds.
  EncodeFixed<uint32_t>(file.data() + pageAt + kDiskPageHeaderSize + 4, static_cast<uint32_t>(content.size()));
  std::memcpy(file.data() + pageAt + kHeaderSize, content.data(), n);
}

void Exercise(TFuzzDatabase& db, TFuzzSession& session) {
  test::TTestCursor cursor(&session);
  cursor.SetTableName(u"T");
  TQLVTableData* table = db.FindOrCreateTableData(cursor);
  try {
    table->OpenTable(&cursor);
  } catch (const EQLVException&) {
    // A table that did not open is neither counted nor closed.
    return;
  }
  try {
    const int64_t count = table->InternalGetRecordCount();
    if (count > 0) {
      // Record numbers count from 1 here, so the count itself is the number of the last record; an
      // empty table is not positioned.
      table->InternalSetRecNo(&cursor, count);
      table->InternalGetRecNo(&cursor);
    }
  } catch (const EQLVException&) {
  }
  // Closing has its own try block, so it is attempted even when counting or positioning raised.
  try {
    table->CloseTable(&cursor);
  } catch (const EQLVException&) {
  }
}

}  // namespace

std::vector<Bytes> Seeds() {
  const TBase& base = Base();
  std::vector<Bytes> seeds = {{0x00}};
  // Flags 0x07 replace all three parts, here with their own bytes, so this seed gives the base
  // file again while showing the whole input format.
  Bytes all = {0x07};
  for (const Bytes* part : {&base.MetaData, &base.MostUpdated}) {
    PutInt<uint16_t>(all, static_cast<uint16_t>(part->size()));
    Put(all, *part);
  }
  // The state has a one-byte length, unlike the two contents before it, whose lengths take two
  // bytes.
  all.push_back(16);
  Put(all, base.State);
  seeds.push_back(all);
  Bytes meta = {0x01};
  PutInt<uint16_t>(meta, static_cast<uint16_t>(base.MetaData.size()));
  Put(meta, base.MetaData);
  seeds.push_back(meta);
  Bytes mud = {0x02};
  PutInt<uint16_t>(mud, static_cast<uint16_t>(base.MostUpdated.size()));
  Put(mud, base.MostUpdated);
  seeds.push_back(mud);
  // Patches on the page headers and the file headers.
  for (uint8_t target = 0; target < 3; ++target) {
    // Two bytes of 0xFF go to offset 16 of the page; the next seed puts the largest 32-bit signed
    // number at offset 25.
    seeds.push_back({0x00, target, 16, 0, 2, 0xFF, 0xFF});
    seeds.push_back({0x00, target, 25, 0, 4, 0xFF, 0xFF, 0xFF, 0x7F});
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  // The first call creates and removes a file at the path used below, so it has to come before the
  // input is written there.
  const TBase& base = Base();
  TFuzzInput in(data);
  const uint8_t flags = in.Byte();
  Bytes file = base.File;
  if (flags & 0x01) Replace(file, base.MetaDataAt, in.Sized(true));
  if (flags & 0x02) Replace(file, base.MostUpdatedAt, in.Sized(true));
  if (flags & 0x04) {
    const std::span<const uint8_t> state = in.Sized();
    // At most the 16 bytes of the slot are written; a shorter input leaves the rest of the state
    // as it was.
    std::memcpy(file.data() + base.StateAt, state.data(), std::min<size_t>(state.size(), 16));
  }
  const int64_t targets[] = {base.MetaDataAt, base.MostUpdatedAt, base.StatePageAt};
  while (in.Left() >= 4) {
    // The page is one of the three noted by Base(), so patches never reach the database header or
    // other tables' pages.
    const int64_t page = targets[in.Byte() % 3];
    const size_t at = in.Int<uint16_t>() % kPageSize;
    const std::span<const uint8_t> bytes = in.Sized();
    // Bytes beyond the end of the page are dropped: at offset 4094 only two are written.
    for (size_t i = 0; i < bytes.size() && at + i < kPageSize; ++i) file[static_cast<size_t>(page) + at + i] = bytes[i];
  }
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  {
    TFuzzDatabase db;
    TFuzzSession session;
    try {
      db.ConnectSession(session);
    } catch (const EQLVException&) {
      std::remove(FilePath().c_str());
      return;
    }
    Exercise(db, session);
    // The session is disconnected even when the table could not be opened, and before session and
    // database are destroyed.
    db.DisconnectSession(session);
  }
  std::remove(FilePath().c_str());
}

}  // namespace qlv::fuzz
