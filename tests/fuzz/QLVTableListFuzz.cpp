// The table catalogue of a disk database, of any bytes: the 12-byte
// tables-list header and the content of the catalogue file are the input,
// laid into a small database that holds 40 tables (two state pages). Load
// must refuse with an engine error or give lists that agree; a catalogue
// that loads with its views is changed, saved and loaded again by a second
// reader, which must see the same tables with distinct state slots.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVActiveSessionFile.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "engine/storage/QLVTableListFile.h"
#include "engine/streams/QLVMemoryStream.h"
#include "platform/os/QLVSystem.h"

namespace qlv::fuzz {

namespace {

constexpr TQLVLockParams kLockParams{1, 1};
constexpr auto kNone = TQLVDBStateType::dbstNone;
// FuzzOne drops a catalogue longer than 65,536 bytes, which bounds the work of one input.
constexpr size_t kMaxContent = size_t{1} << 16;

// The process ID keeps fuzzers running side by side off each other's file. Within a process the
// templates and the inputs share this one path, so each user has to finish with the file before
// the next one starts.
const std::string& FilePath() {
  static const std::string path = TempFolder() + "qlv-fuzz-tablelist-" + std::to_string(::getpid()) + ".db";
  return path;
}

// Widening char by char is enough, since the name is only a T and decimal digits: 7 gives T7.
std::u16string NameOf(int i) {
  const std::string s = "T" + std::to_string(i);
  return {s.begin(), s.end()};
}

// The whole file image, and the catalogue content and header taken from that same build, so the
// three agree until an input changes them.
struct Template {
  Bytes File;
  Bytes Catalogue;
  TQLVTLHeader Header;
};

// A database of 512-byte pages with `tables` tables and, with any, a view.
Template MakeDatabase(int tables) {
  std::remove(FilePath().c_str());
  Template t;
  {
    TQLVDiskPageManager manager(kLockParams);
    manager.CreateAndOpenDatabase(FilePath(), u"", 3, 512, 4, true);
    TQLVSystemDirectory directory(&manager);
    TQLVActiveSessionFile sessions(&manager, kLockParams);
    // Each file's start page is recorded in the directory under its type and the directory is
    // saved; Opened later finds the table list only through that entry.
    directory.CreateDirectory();
    directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(3));
    TQLVTableListFile list(&manager);
    directory.CreateFile(dbftTablesList, list.CreateFile());
    TQLVInternalDBFile functions(&manager, static_cast<uint16_t>(TQLVPageTypeID::ptStoredFunctions), -1, false, false,
                                 nullptr);
    functions.CreateFile(0, -1, kNone, 0);
    directory.CreateFile(dbftStoredFunctionManager, functions.StartPageNo());
    directory.SaveDirectory();
    list.Load();
    // IDs start at 1 while names start at T0, so T0 has ID 1. Every third table, T0, T3, T6 and so
    // on, carries a note.
    for (int i = 0; i < tables; ++i) {
      TQLVTableListItem item;
      item.TableID = i + 1;
      list.CreateTable(item, {}, NameOf(i), i % 3 == 0 ? u"note" : u"");
    }
    // The view selects from T0 and lists it as a child, so it needs at least one table.
    if (tables > 0) {
      TQLVWideStringList children;
      children.Add(NameOf(0));
      list.CreateView(u"V", std::make_unique<TQLVViewDef>(u"", u"SELECT * FROM T0", children, nullptr, false, u""));
    }
    list.Save();
    // Taken after Save, so that the header belongs to the catalogue bytes read back below.
    t.Header = list.Header();
    TQLVInternalDBFile file(&manager, static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, false, false, nullptr);
    file.OpenFile(list.StartPageNo());
    file.ReadFile(-1, kNone, 0);
    const auto* data = reinterpret_cast<const uint8_t*>(file.DataStream()->Buffer());
    t.Catalogue.assign(data, data + file.DataStream()->GetSize());
    manager.CloseDatabase();
  }
  // Read only once the database is closed and its manager gone, so the image includes whatever
  // closing writes.
  std::ifstream in(FilePath(), std::ios::binary);
  t.File.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(FilePath().c_str());
  return t;
}

const Template& Base() {
  static const Template base = MakeDatabase(40);
  return base;
}

// The layout FuzzOne takes apart: one byte of flags, the encoded header, then the catalogue up to
// the end. A change here needs the same change there.
Bytes Input(uint8_t flags, const TQLVTLHeader& header, const Bytes& catalogue) {
  Bytes input = {flags};
  uint8_t h[kTLHeaderSize];
  EncodeTLHeader(header, std::span<uint8_t, kTLHeaderSize>(h, kTLHeaderSize));
  input.insert(input.end(), h, h + kTLHeaderSize);
  Put(input, catalogue);
  return input;
}

// Manager is declared before List, so List, which was given a pointer to it, is destroyed first.
// The list is opened but not loaded: FuzzOne still has to replace the content under it, and the
// caller decides what a failed Load means.
struct Opened {
  TQLVDiskPageManager Manager{kLockParams};
  std::unique_ptr<TQLVTableListFile> List;
  Opened() {
    bool readOnly = false;
    Manager.OpenDatabase(FilePath(), u"", readOnly, true, false);
    TQLVSystemDirectory directory(&Manager);
    directory.LoadDirectory();
    List = std::make_unique<TQLVTableListFile>(&Manager);
    List->OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
  }
};

// The lists agree and no two tables share a state slot.
void CheckLists(const TQLVTableListFile& list) {
  std::set<std::pair<int32_t, int32_t>> slots;
  Expect(list.Header().TableCount == static_cast<uint32_t>(list.TableCount()), "header counts the items");
  for (int32_t i = 0; i < list.TableCount(); ++i) {
    const TQLVRecordID a = list.Item(i).TableStateAddress;
    // insert reports false in second when the page and offset pair is already there, which would
    // mean two tables writing one state.
    Expect(slots.insert({a.PageNo, a.PageItemNo}).second, "distinct state slots");
    // PageItemNo is a byte offset, not a slot number. With 16-byte states, offset 32 is slot 2,
    // and offset 40 would straddle two slots.
    Expect(a.PageItemNo % kTableStateSize == 0 && a.PageItemNo / kTableStateSize < list.StatesPerPage(),
           "slot inside its page");
  }
}

}  // namespace

std::vector<Bytes> Seeds() {
  const Template& base = Base();
  std::vector<Bytes> seeds;
  seeds.push_back(Input(0, base.Header, base.Catalogue));
  seeds.push_back(Input(3, base.Header, base.Catalogue));
  // Only the header and catalogue of the smaller databases go into the seeds. FuzzOne lays them
  // over the file with 40 tables, so they meet state pages made for another catalogue.
  const Template none = MakeDatabase(0);
  seeds.push_back(Input(0, none.Header, none.Catalogue));
  const Template few = MakeDatabase(3);
  seeds.push_back(Input(1, few.Header, few.Catalogue));
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  // Bit 0 is passed to GetTablesInfo, bit 1 deletes the first table, and the high four bits count
  // the tables to add. 0x23 does both and adds two.
  const uint8_t flags = in.Byte();
  const std::span<const uint8_t> headerBytes = in.Take(kTLHeaderSize);
  if (headerBytes.size() != kTLHeaderSize) return;
  TQLVTLHeader header = DecodeTLHeader(std::span<const uint8_t, kTLHeaderSize>(headerBytes.data(), kTLHeaderSize));
  const std::span<const uint8_t> catalogue = in.Rest();
  if (catalogue.size() > kMaxContent) return;
  {
    // Base() has to run before the stream opens: its first call creates and then removes a file at
    // this same path.
    const Bytes& file = Base().File;
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  bool saved = false;
  std::vector<std::u16string> names;
  {
    Opened db;
    {
      // A plain internal file on the list's start page replaces the content, bypassing the list's
      // own code. The header is written separately, so its count and the content may contradict
      // each other. Both must be in place before Load.
      TQLVInternalDBFile file(&db.Manager, static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, false, false,
                              nullptr);
      file.OpenFile(db.List->StartPageNo());
      file.ReadFile(-1, kNone, 0);
      file.DataStream()->Reset();
      file.DataStream()->Write(catalogue.data(), static_cast<int32_t>(catalogue.size()));
      file.WriteFile(-1, kNone, 0);
      db.Manager.WriteTLHeader(header);
    }
    try {
      db.List->Load();
    } catch (const EQLVException&) {
      // a catalogue that fails its checks
      db.Manager.CloseDatabase();
      // This path returns early, so it removes the file itself.
      std::remove(FilePath().c_str());
      return;
    }
    // Whatever Load accepts must already be consistent, before any change is made to it.
    CheckLists(*db.List);
    try {
      TQLVWideStringList list;
      db.List->GetTablesList(list);
      db.List->GetTablesInfo((flags & 1) != 0);
      if (db.List->TableCount() > 0 && (flags & 2) != 0) {
        // A copy, because the item the name belongs to goes away in the delete.
        const std::u16string first = db.List->TableName(0);
        db.List->DeleteTable(WideNameCRC(first, true), first);
      }
      for (int i = 0; i < (flags >> 4); ++i) {
        TQLVTableListItem item;
        item.TableID = db.List->GetNewTableID();
        const std::u16string name = u"new" + NameOf(i);
        // The loaded catalogue may already hold a name such as newT0, so a taken name is passed
        // over.
        if (!db.List->TableExists(name)) db.List->CreateTable(item, {}, name, u"");
      }
      CheckLists(*db.List);
      db.List->Save();
      saved = true;
      // Collected after Save in list order, the order in which the second reader's names are
      // compared.
      for (int32_t i = 0; i < db.List->TableCount(); ++i) names.push_back(db.List->TableName(i));
    } catch (const EQLVException&) {
      // a damaged view block stops every view operation and every Save;
      // state pages a damaged file names may not be freed
    }
    db.Manager.CloseDatabase();
  }
  // An engine error before Save returns leaves saved false, and there is nothing to read back. The
  // first manager is gone by now, so the second reader sees only what reached the file.
  if (saved) {
    Opened again;
    try {
      // Refusing the input's catalogue is allowed, but refusing one the engine has just saved is a
      // failure.
      again.List->Load();
    } catch (const EQLVException& e) { Fail(std::string("a saved catalogue does not load: ") + e.what()); }
    CheckLists(*again.List);
    // Compared before the loop, which indexes names by the count of the reloaded list.
    Expect(again.List->TableCount() == static_cast<int32_t>(names.size()), "saved table count reads back");
    for (int32_t i = 0; i < again.List->TableCount(); ++i)
      Expect(again.List->TableName(i) == names[static_cast<size_t>(i)], "saved names read back");
    again.Manager.CloseDatabase();
  }
  std::remove(FilePath().c_str());
}

}  // namespace qlv::fuzz
