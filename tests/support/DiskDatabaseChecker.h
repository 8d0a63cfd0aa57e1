// An offline check of a whole database file, for tests that must show a
// file is still sound after what they did to it (many processes writing at
// once, an interrupted commit).
//
//   TDiskCheckReport report = TDiskDatabaseChecker::Check(path, password);
//   EXPECT_TRUE(report.Sound()) << report.Text();
//
// The file is opened read-only through the engine's own database object,
// with no other process working on it. Every page gets at most one owner,
// found by walking what the file says it holds:
//   - the free-space maps (PFS, GAM, SGAM pages) and the system directory,
//     the files it lists (sessions, table list, stored functions) and the
//     table state pages;
//   - per table: its metadata, most-updated-data and lock file chains, its
//     table PFS pages and every page they mark as the table's (rows, row
//     continuations, data items and their chains), and every B-tree page
//     reached from each index root.
// What is checked: no page owned twice or outside the file; chains of the
// right page type and owner, without cycles; a page the maps call free
// owned by nobody, the GAM agreeing with the PFS bits, the SGAM calling no
// extent with a free page full, the free count agreeing with the bits; the
// table list parsing; table PFS counters against the rows found on each
// page and the free bytes of each item page;
// each index's entries equal to the rows (every row found under its key,
// no entry without its row); every data item a row refers to present.
//
// Not findings but counts: pages the maps call in use that nobody owns
// (LeakedPages) and data items no row refers to (LeakedItems). An
// interrupted commit may leave both behind and still be sound.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/btree/QLVKeyPath.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "engine/storage/QLVTableListFile.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVDiskRecordManager.h"
#include "engine/tables/QLVDiskTableData.h"
#include "engine/tables/QLVIndex.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVNavigationInfo.h"
#include "engine/values/QLVFieldTypes.h"

namespace qlv::test {

// Checks a database file by giving its pages owners and then comparing those owners with the
// free-space maps. Check builds one TDiskDatabaseChecker and calls Run, which opens the file,
// claims the map pages and system files, goes through the tables one by one, and ends with
// CheckFreeSpace. Faults go into the shared TDiskCheckReport as text and the walk goes on where it
// can, so one report can hold many of them. The order matters: FOwner must be complete before
// CheckFreeSpace reads it, because a page not claimed by then counts as leaked. Page reads share
// the single buffer FPage, so each read overwrites the one before.
struct TDiskCheckReport {
  // One line per fault found; empty for a sound file.
  std::vector<std::string> Findings;
  // Pages in use by the free-space maps that nothing owns.
  int64_t LeakedPages = 0;
  // Stored data items no row refers to.
  int64_t LeakedItems = 0;
  // A few of the leaked pages, for the text.
  std::vector<int32_t> LeakedPageSamples;

  bool Sound() const { return Findings.empty(); }
  // The findings, one a line, then the leak counts.
  std::string Text() const {
    std::ostringstream out;
    for (const std::string& line : Findings) out << line << "\n";
    out << "leaked pages: " << LeakedPages;
    for (int32_t page : LeakedPageSamples) out << " " << page;
    out << "\nleaked items: " << LeakedItems << "\n";
    return out.str();
  }
};

// An instance serves one run: FReport and FStatePages are only added to and never cleared, which
// is why Check makes a new checker for each call.
class TDiskDatabaseChecker {
 public:
  // Never throws for a damaged file: what cannot be read becomes a finding.
  // `password` empty for an unencrypted file; the cipher is the file's.
  static TDiskCheckReport Check(const std::string& path, const std::string& password = {}) {
    TDiskDatabaseChecker checker;
    // FReport is a member, so findings gathered before an exception stay in the report and the
    // exception adds one more line. Sound() is therefore false for a check that could not finish.
    try {
      checker.Run(path, password);
    } catch (const EQLVException& e) {
      checker.Find("check stopped: " + std::to_string(e.NativeError()) + " " + e.what());
    } catch (const std::exception& e) { checker.Find(std::string("check stopped: ") + e.what()); }
    return std::move(checker.FReport);
  }

 private:
  // Owns the session and the table cursors for the length of Run, so that each early return or
  // exception closes them too. The destructor drops the cursors first, while their session is
  // still connected, and swallows errors from disconnecting, since an exception leaving a
  // destructor would end the test process.
  struct TOpenFile {
    std::unique_ptr<TQLVLocalSession> Session;
    std::vector<std::unique_ptr<TQLVCursor>> Cursors;
    ~TOpenFile() {
      Cursors.clear();
      if (Session) {
        try {
          Session->SetConnected(false);
        } catch (...) {}
      }
    }
  };

  // Page types as int32_t, so that they compare directly with THeader::Type.
  static constexpr int32_t kRowPage = static_cast<int32_t>(TQLVPageTypeID::ptRow);
  static constexpr int32_t kItemPage = static_cast<int32_t>(TQLVPageTypeID::ptVarchar);
  static constexpr int32_t kItemChainPage = static_cast<int32_t>(TQLVPageTypeID::ptBLOB);

  void Find(const std::string& line) { FReport.Findings.push_back(line); }
  // For report text only. Characters outside ASCII become '?', so two tables can look alike in a
  // finding; lookups such as CreateCursor keep using the original UTF-16 name.
  static std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
  }
  static std::string RecordText(const TQLVRecordID& id) {
    return "(" + std::to_string(id.PageNo) + "," + std::to_string(id.PageItemNo) + ")";
  }

  // Records `owner` for `pageNo`; false (and a finding) when the page lies
  // outside the file or has an owner already.
  bool Claim(int32_t pageNo, const std::string& owner) {
    if (pageNo < 0 || pageNo >= FPageCount) {
      Find(owner + " names page " + std::to_string(pageNo) + " outside the file (" + std::to_string(FPageCount) +
           " pages)");
      return false;
    }
    // An empty string marks a page without an owner, so owner texts must not be empty. The first
    // owner stays in the slot when a second one turns up, and the finding names both.
    std::string& slot = FOwner[static_cast<size_t>(pageNo)];
    if (!slot.empty()) {
      Find("page " + std::to_string(pageNo) + " owned twice: " + slot + " and " + owner);
      return false;
    }
    slot = owner;
    return true;
  }

  // The page as the engine sees it: plain for the maps, state pages and the
  // page types kept in plain, decrypted otherwise.
  const std::vector<uint8_t>& ReadPage(int32_t pageNo) {
    // The first read, with true as its last argument, takes the bytes as stored. That is the final
    // answer for an unencrypted file, for map pages and for the pages in FStatePages, which Run
    // must have filled before such a page is read here.
    FPage.assign(static_cast<size_t>(FPageSize), 0);
    FPageManager->ReadFromPage(FPage.data(), pageNo, 0, FPageSize, true);
    if (!FEncrypted || FFreeSpace->IsMapPage(pageNo) || FStatePages.count(pageNo) != 0) return FPage;
    // These are still the stored bytes. The two page types kept in plain can be recognised without
    // decrypting, and signature and type must both match, since encrypted bytes could show one of
    // the type numbers by chance. Any other page is read a second time, with false, to get its
    // decrypted content.
    const bool signed_ = std::memcmp(FPage.data(), kPageSignature, 4) == 0;
    const auto type = DecodeFixed<uint16_t>(FPage.data() + 16);
    if (signed_ && (type == static_cast<uint16_t>(TQLVPageTypeID::ptActiveSessions) ||
                    type == static_cast<uint16_t>(TQLVPageTypeID::ptTableLockFile))) {
      return FPage;
    }
    FPageManager->ReadFromPage(FPage.data(), pageNo, 0, FPageSize, false);
    return FPage;
  }

  // The fields of the common page header that the checks use: signature at byte 0, next page at 4,
  // owning object at 8, type at 16. A Next of -1 ends a chain. B-tree pages have another layout,
  // which WalkTree decodes itself.
  struct THeader {
    bool Signed = false;
    int32_t Next = -1;
    int32_t ObjectID = -1;
    int32_t Type = 0;
  };
  // The header is returned by value, but the page itself stays in FPage afterwards. WalkChain,
  // CheckTable and CheckItems rely on this and read the body from FPage right after the call,
  // before anything else is read.
  THeader HeaderOf(int32_t pageNo) {
    const std::vector<uint8_t>& page = ReadPage(pageNo);
    THeader h;
    h.Signed = std::memcmp(page.data(), kPageSignature, 4) == 0;
    h.Next = DecodeFixed<int32_t>(page.data() + 4);
    h.ObjectID = DecodeFixed<int32_t>(page.data() + 8);
    h.Type = DecodeFixed<uint16_t>(page.data() + 16);
    return h;
  }

  // Walks an internal file's chain from `start`, claiming each page.
  // `objectID` -2: any owner.
  void WalkChain(int32_t start, int32_t pageType, int32_t objectID, const std::string& owner) {
    // The loop ends even on a damaged chain: a page met again already has an owner, so Claim
    // reports it and returns false. No more than FPageCount pages can be claimed.
    int32_t pageNo = start;
    int32_t length = 0;
    uint32_t size = 0;
    while (pageNo != -1) {
      // HeaderOf must not be called with a page number outside the file. Claim is called here only
      // for the finding it writes.
      if (pageNo < 0 || pageNo >= FPageCount) {
        Claim(pageNo, owner);
        return;
      }
      // A link to a foreign page is a broken chain, not a second owner.
      const THeader h = HeaderOf(pageNo);
      if (!h.Signed || h.Type != pageType || (objectID != -2 && h.ObjectID != objectID)) {
        Find(owner + ": page " + std::to_string(pageNo) + " has type " + std::to_string(h.Type) + " and owner " +
             std::to_string(h.ObjectID) + ", not " + std::to_string(pageType) + " and " + std::to_string(objectID));
        return;
      }
      if (!Claim(pageNo, owner)) return;
      // Only the first page carries the file header, its signature and then the length of the
      // content in bytes. FPage still holds this page, because Claim reads nothing.
      if (length == 0) {
        if (std::memcmp(FPage.data() + kDiskPageHeaderSize, kInternalFileSignature, 4) != 0) {
          Find(owner + ": page " + std::to_string(pageNo) + " does not start a file");
          return;
        }
        size = DecodeFixed<uint32_t>(FPage.data() + kDiskPageHeaderSize + 4);
      }
      ++length;
      pageNo = h.Next;
    }
    // The chain must have room for the file header and the stated content. With 4000 data bytes a
    // page, two pages hold 8000 bytes, header included, so a stated size of 8000 is a finding. A
    // longer chain than needed is accepted. The sum is done in 64 bits, since a damaged size can
    // be close to the 32-bit limit.
    if (int64_t{size} + kInternalFileHeaderSize > int64_t{length} * FPageDataSize)
      Find(owner + ": " + std::to_string(size) + " bytes on a chain of " + std::to_string(length) + " pages");
  }

  // Sets up the page geometry first, then claims from the outside in: maps, system files, table
  // states, tables. A return before the end skips CheckFreeSpace, so the leak counts are
  // meaningful only when the run got that far.
  void Run(const std::string& path, const std::string& password) {
    TOpenFile open;
    open.Session = std::make_unique<TQLVLocalSession>();
    TQLVLocalSession& session = *open.Session;
    session.SetDatabaseFileName(path);
    session.SetReadOnly(true);
    session.SetLockParams(TQLVLockParams{10, 10});
    if (!password.empty()) {
      session.CryptoParams()->Password = password;
      session.CryptoParams()->CryptoAlgorithm = craRijndael_256;
      session.CryptoParams()->CryptoMode = acmCTS;
    }
    session.SetConnected(true);
    auto* database = dynamic_cast<TQLVDiskDatabaseData*>(session.DatabaseData());
    if (database == nullptr || database->DiskPageManager() == nullptr) {
      Find("not a disk database");
      return;
    }
    // Borrowed from the open database, so they may be used only while `open` is alive, which is
    // until Run returns.
    FPageManager = database->DiskPageManager();
    FFreeSpace = FPageManager->FreeSpaceManager();
    // Taken from the page manager and not from whether a password was passed, so ReadPage follows
    // what the opened file uses.
    FEncrypted = FPageManager->CryptoInfo().CryptoAlgorithm != craNone;
    FPageSize = FPageManager->PageSize();
    FPageDataSize = FPageSize - kDiskPageHeaderSize;
    FPageCount = FPageManager->GetPageCount();
    // One slot for each page, needed before the first Claim. The map pages are claimed first, so a
    // chain or table that runs into one is reported as the second owner.
    FOwner.assign(static_cast<size_t>(FPageCount), std::string());

    for (int32_t p = 0; p < FPageCount; ++p)
      if (FFreeSpace->IsMapPage(p)) Claim(p, "free-space maps");

    // System files.
    TQLVSystemDirectory* directory = database->SystemDir();
    WalkChain(kSystemDirectoryPageNo, static_cast<int32_t>(TQLVPageTypeID::ptSystemDirectory), -2, "system directory");
    for (const TQLVSystemDirectoryListItem& item : directory->FileList()) {
      switch (item.FileID) {
        case dbftActiveSessionsList:
          WalkChain(item.FirstPageNo, static_cast<int32_t>(TQLVPageTypeID::ptActiveSessions), -2, "session slots");
          break;
        case dbftTablesList:
          WalkChain(item.FirstPageNo, static_cast<int32_t>(TQLVPageTypeID::ptTableList), -2, "table list");
          break;
        case dbftStoredFunctionManager:
          WalkChain(item.FirstPageNo, static_cast<int32_t>(TQLVPageTypeID::ptStoredFunctions), -2, "stored functions");
          break;
        // The pages of an unknown file type are not walked. Unless something else claims them,
        // those the PFS marks as used also turn up as leaked.
        default: Find("system directory lists file type " + std::to_string(item.FileID));
      }
    }

    // The table list, parsed by the engine's own reader.
    std::vector<std::pair<std::u16string, TQLVTableListItem>> tables;
    {
      // MarkNotLoaded makes Load parse the list again instead of relying on what the session
      // already holds. The names and items are copied into `tables`, so the checks below can run
      // after the lock is released.
      TQLVTableListLock lock(*database, false, 1);
      TQLVTableListFile* list = database->TableListFile();
      list->MarkNotLoaded();
      try {
        list->Load();
      } catch (const EQLVException& e) {
        // Without the list the tables are unknown and nearly all their pages would look leaked, so
        // the run stops here instead of adding misleading counts.
        Find("table list does not parse: " + std::to_string(e.NativeError()) + " " + e.what());
        return;
      }
      // State pages go into FStatePages as well as getting an owner, because ReadPage needs to
      // know that they are kept in plain.
      for (int32_t i = 0; i < list->StatePages().ItemCount(); ++i) {
        const int32_t pageNo = list->StatePages().GetItem(i);
        FStatePages.insert(pageNo);
        Claim(pageNo, "table states");
      }
      for (int32_t i = 0; i < list->TableCount(); ++i) tables.emplace_back(list->TableName(i), list->Item(i));
      lock.Release(2);
    }

    // The three internal files are walked from the page numbers in the table list, before the
    // engine opens the table, so their chains are checked even if opening fails. The lock file is
    // accepted with any object ID, the other two must carry the ID of the table.
    for (const auto& [name, item] : tables) {
      const std::string table = "table " + Narrow(name);
      WalkChain(item.MetaDataFilePageNo, static_cast<int32_t>(TQLVPageTypeID::ptTableMetaData), item.TableID,
                table + " metadata");
      WalkChain(item.MostUpdatedDataFilePageNo, static_cast<int32_t>(TQLVPageTypeID::ptTableMostUpdatedData),
                item.TableID, table + " most-updated data");
      WalkChain(item.LockFilePageNo, static_cast<int32_t>(TQLVPageTypeID::ptTableLockFile), -2, table + " lock file");
      std::unique_ptr<TQLVCursor> cursor(session.CreateCursor(name, false));
      try {
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      } catch (const EQLVException& e) {
        // A table that does not open costs only its own checks and the loop goes on. Its row, item
        // and index pages then stay without an owner and add to the leaked pages.
        Find(table + " does not open: " + std::to_string(e.NativeError()) + " " + e.what());
        continue;
      }
      auto* local = dynamic_cast<TQLVLocalCursor*>(cursor.get());
      auto* data = local ? dynamic_cast<TQLVDiskTableData*>(local->TableData()) : nullptr;
      if (data == nullptr || data->DiskRecordManager() == nullptr) {
        Find(table + " is no disk table");
        continue;
      }
      try {
        CheckTable(table, item.TableID, *data, session.SessionID());
      } catch (const EQLVException& e) {
        Find(table + ": check stopped: " + std::to_string(e.NativeError()) + " " + e.what());
      }
      // Keeps the table open until the end of Run, where TOpenFile closes the cursors ahead of the
      // session.
      open.Cursors.push_back(std::move(cursor));
    }

    CheckFreeSpace();
  }

  // ---- One table ----

  void CheckTable(const std::string& table, int32_t tableID, TQLVDiskTableData& data, int32_t sessionID) {
    TQLVDiskRecordManager& records = *data.DiskRecordManager();
    const TQLVTablePageMapsManager& maps = records.TablePageMapsManager();
    const int32_t ipp = maps.PFSItemsPerPage();
    // A table PFS page holds `ipp` two-byte counters and behind them the page types, two bits
    // each.
    const int32_t typeOffset = 2 * ipp;
    const int32_t rowsPerPage = records.RecordsPerPage();
    const int32_t rowSize = records.DiskRecordBufferSize();
    const bool largeRows = records.LargeRows();

    // Page maps: each entry names a page of the table and what it holds.
    std::map<int32_t, std::pair<TQLVTablePageType, uint16_t>> pages;
    const auto& items = maps.TablePFSPageMapItems();
    for (size_t position = 0; position < items.size(); ++position) {
      const int32_t pfsPageNo = items[position].PageNo;
      if (!Claim(pfsPageNo, table + " page map")) continue;
      const THeader h = HeaderOf(pfsPageNo);
      if (!h.Signed || h.Type != static_cast<int32_t>(TQLVPageTypeID::ptTablePageMap) || h.ObjectID != tableID) {
        Find(table + ": page map page " + std::to_string(pfsPageNo) + " has type " + std::to_string(h.Type) +
             " and owner " + std::to_string(h.ObjectID));
        continue;
      }
      const uint8_t* map = FPage.data() + kDiskPageHeaderSize;
      for (int32_t j = 0; j < ipp; ++j) {
        const uint16_t counter = DecodeFixed<uint16_t>(map + 2 * j);
        if (counter == kNoTablePage) continue;
        // Map pages cover the file in order, so the place of an entry gives its page number. With
        // ipp = 1000, entry 5 of map page 2 stands for page 2005; its counter is at byte 10 and
        // its type in bits 2 and 3 of byte 2001.
        const int64_t pageNo = int64_t{static_cast<int64_t>(position)} * ipp + j;
        const auto t = static_cast<TQLVTablePageType>((map[typeOffset + j / 4] >> (2 * (j % 4))) & 3);
        if (pageNo >= FPageCount) {
          Find(table + ": page map names page " + std::to_string(pageNo) + " outside the file");
          continue;
        }
        // What the counter means depends on the type: the number of rows for a row page, the free
        // bytes for an item page.
        pages[static_cast<int32_t>(pageNo)] = {t, counter};
      }
    }
    static const char* kTypeNames[4] = {"rows", "row continuation", "varchar items", "BLOB items"};
    // The type comes from two bits, so it cannot run past the four names. The result of Claim is
    // not used: a page with two owners is reported but its content is still checked below.
    for (const auto& [pageNo, entry] : pages) Claim(pageNo, table + " " + kTypeNames[entry.first]);

    // Rows, read raw from the pages the maps name.
    const TQLVFieldDefs& fields = *data.TableFieldDefs();
    std::set<std::pair<int32_t, int32_t>> rows;
    std::set<std::pair<int32_t, int32_t>> referenced;  // data items (page, item)
    std::vector<uint8_t> row(static_cast<size_t>(rowSize));
    // Rows found under each table PFS page, to compare with the PageRecordCount the engine keeps
    // for it.
    std::vector<int64_t> rowsPerMapItem(items.size(), 0);
    std::set<int32_t> continuationsSeen;
    for (const auto& [pageNo, entry] : pages) {
      const auto [t, counter] = entry;
      if (t != tptRowStart && t != tptRowContinue) continue;
      const THeader h = HeaderOf(pageNo);
      if (!h.Signed || h.Type != kRowPage || h.ObjectID != tableID) {
        Find(table + ": row page " + std::to_string(pageNo) + " has type " + std::to_string(h.Type) + " and owner " +
             std::to_string(h.ObjectID));
        continue;
      }
      // A continuation page gets only its header checked here. Its content is read from the row
      // that links to it.
      if (t == tptRowContinue) continue;
      const uint8_t* body = FPage.data() + kDiskPageHeaderSize;
      int32_t used = 0;
      // A large row has its first page to itself and is always item 0. With 10000-byte rows and
      // 4000 data bytes a page, it takes 4000 bytes from this page, 4000 from the next and 2000
      // from a third. The first part has to be copied before HeaderOf(next) overwrites FPage.
      if (largeRows) {
        used = 1;
        rows.insert({pageNo, 0});
        int32_t offset = std::min(rowSize, FPageDataSize);
        std::memcpy(row.data(), body, static_cast<size_t>(offset));
        int32_t next = h.Next;
        while (offset < rowSize) {
          auto it = pages.find(next);
          // A continuation must be in the table's own maps and may serve one row only. Because
          // continuationsSeen spans all rows, it catches a page shared by two rows as well as a
          // loop within one.
          if (it == pages.end() || it->second.first != tptRowContinue || !continuationsSeen.insert(next).second) {
            Find(table + ": large row at " + std::to_string(pageNo) + " continues on page " + std::to_string(next) +
                 ", not a row continuation of the table");
            break;
          }
          const THeader hn = HeaderOf(next);
          const int32_t chunk = std::min(rowSize - offset, FPageDataSize);
          std::memcpy(row.data() + offset, FPage.data() + kDiskPageHeaderSize, static_cast<size_t>(chunk));
          offset += chunk;
          next = hn.Next;
        }
        // An incomplete row leaves bytes of an earlier row in the buffer, and references read from
        // those would be wrong. The row itself still counts and must have its index entries.
        if (offset >= rowSize) CollectItems(fields, row.data(), referenced);
      } else {
        // Small rows lie behind a bitmap with one bit for each slot, rounded up to whole bytes.
        // With 20 rows a page the bitmap takes 3 bytes; slot 10 is bit 2 of byte 1, and its row
        // starts at 3 + 10 * rowSize.
        const int32_t bitmapBytes = (rowsPerPage + 7) / 8;
        for (int32_t slot = 0; slot < rowsPerPage; ++slot) {
          if ((body[slot >> 3] >> (slot & 7)) & 1) continue;  // 1 = free
          ++used;
          rows.insert({pageNo, slot});
          std::memcpy(row.data(), body + bitmapBytes + slot * rowSize, static_cast<size_t>(rowSize));
          CollectItems(fields, row.data(), referenced);
        }
      }
      if (used != counter) {
        Find(table + ": page map counts " + std::to_string(counter) + " rows on page " + std::to_string(pageNo) +
             ", the page holds " + std::to_string(used));
      }
      // The reverse of the numbering above: with ipp = 1000, page 2005 belongs to map page 2. A
      // page skipped for a bad header adds nothing, so the total of its map page can differ as
      // well.
      rowsPerMapItem[static_cast<size_t>(pageNo / ipp)] += used;
    }
    // Only now have all rows been followed, so a continuation not seen yet is one that no row
    // links to.
    for (const auto& [pageNo, entry] : pages) {
      if (entry.first == tptRowContinue && largeRows && continuationsSeen.count(pageNo) == 0)
        Find(table + ": row continuation page " + std::to_string(pageNo) + " belongs to no row");
    }
    for (size_t i = 0; i < items.size(); ++i) {
      if (rowsPerMapItem[i] != items[i].PageRecordCount) {
        Find(table + ": page map " + std::to_string(i) + " counts " + std::to_string(items[i].PageRecordCount) +
             " rows, its pages hold " + std::to_string(rowsPerMapItem[i]));
      }
    }
    // Row counts are compared at three levels: for each page, for each map page, and here for the
    // whole table. A wrong total can thus be traced down to the page that causes it.
    if (static_cast<int64_t>(rows.size()) != maps.GetRecordCount())
      Find(table + ": " + std::to_string(maps.GetRecordCount()) + " rows counted, " + std::to_string(rows.size()) +
           " found");

    CheckItems(table, tableID, pages, referenced);
    CheckIndexes(table, data, sessionID, rows);
  }

  // The data items a disk row refers to.
  static void CollectItems(const TQLVFieldDefs& fields, const uint8_t* row,
                           std::set<std::pair<int32_t, int32_t>>& referenced) {
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TQLVFieldDef& field = *fields.GetDef(i);
      const bool item = field.FBaseFieldType == bftVarchar || field.FBaseFieldType == bftWideVarchar ||
                        IsBLOBBaseFieldType(field.FBaseFieldType);
      if (!item || IsRecordFieldNull(row, i)) continue;
      referenced.insert(
          {DecodeFixed<int32_t>(row + field.FDiskOffset), DecodeFixed<uint16_t>(row + field.FDiskOffset + 4)});
    }
  }

  // Items are stored in two ways: several on one page with a directory, or one on a chain of
  // pages. The type in the page header decides which it is, while the type in the table map only
  // selects the pages to look at.
  void CheckItems(const std::string& table, int32_t tableID,
                  const std::map<int32_t, std::pair<TQLVTablePageType, uint16_t>>& pages,
                  const std::set<std::pair<int32_t, int32_t>>& referenced) {
    std::set<std::pair<int32_t, int32_t>> present;
    std::set<int32_t> chainPages;
    for (const auto& [pageNo, entry] : pages) {
      if (entry.first != tptVarchar && entry.first != tptBLOB) continue;
      const THeader h = HeaderOf(pageNo);
      if (!h.Signed || (h.Type != kItemPage && h.Type != kItemChainPage) || h.ObjectID != tableID) {
        Find(table + ": item page " + std::to_string(pageNo) + " has type " + std::to_string(h.Type) + " and owner " +
             std::to_string(h.ObjectID));
        continue;
      }
      if (h.Type == kItemChainPage) {
        chainPages.insert(pageNo);
        continue;
      }
      const uint8_t* body = FPage.data() + kDiskPageHeaderSize;
      // The directory grows from the end of the page: the last two bytes are the item count, and
      // before them stand four-byte entries of item number and size. With 4000 data bytes and 3
      // items it starts at 4000 - 2 - 12 = 3986; items of 900 bytes in total leave 3086 free,
      // which must be the counter in the page map. A page without items should not be in the map,
      // so a count of 0 is a finding.
      const int32_t count = DecodeFixed<uint16_t>(body + FPageDataSize - 2);
      const int32_t directory = FPageDataSize - 2 - 4 * count;
      if (count == 0 || directory < 0) {
        Find(table + ": item page " + std::to_string(pageNo) + " has a directory of " + std::to_string(count));
        continue;
      }
      int64_t total = 0;
      for (int32_t i = 0; i < count; ++i) {
        present.insert({pageNo, DecodeFixed<uint16_t>(body + directory + 4 * i)});
        total += DecodeFixed<uint16_t>(body + directory + 4 * i + 2);
      }
      if (total > directory) Find(table + ": items of page " + std::to_string(pageNo) + " overrun its directory");
      const int64_t free = directory - total;
      const int32_t counter = entry.second;
      if (counter != free) {
        Find(table + ": page map counts " + std::to_string(counter) + " free bytes on item page " +
             std::to_string(pageNo) + ", the page has " + std::to_string(free));
      }
    }
    // Chains: each one a referenced item reaches; pages left over are
    // chains nobody refers to.
    std::set<int32_t> reached;
    // The page decides how a reference is checked: on a chain page the whole chain is followed, on
    // any other page the item number must be in the directory.
    for (const auto& [pageNo, itemNo] : referenced) {
      if (chainPages.count(pageNo) == 0) {
        if (present.count({pageNo, itemNo}) == 0)
          Find(table + ": a row refers to item " + RecordText({pageNo, static_cast<uint16_t>(itemNo)}) +
               ", which is not stored");
        continue;
      }
      for (int32_t p = pageNo; p != -1;) {
        // `reached` is shared by all chains, so this stops a loop and also reports a chain that
        // runs into one already followed. Leaving the table's chain pages is a finding too.
        if (chainPages.count(p) == 0 || !reached.insert(p).second) {
          Find(table + ": item chain from " + std::to_string(pageNo) + " runs to page " + std::to_string(p));
          break;
        }
        p = HeaderOf(p).Next;
      }
    }
    for (const auto& item : present)
      if (referenced.count(item) == 0) ++FReport.LeakedItems;
    // A leftover chain counts once: at the page no other leftover links to.
    std::set<int32_t> leftover;
    for (int32_t p : chainPages)
      if (reached.count(p) == 0) leftover.insert(p);
    std::set<int32_t> linked;
    // Next of each leftover page marks the page behind it as not the head. For leftovers 40, 41
    // and 42 linked in that order, 41 and 42 are linked to and only 40 is counted, which makes one
    // leaked item.
    for (int32_t p : leftover) linked.insert(HeaderOf(p).Next);
    for (int32_t p : leftover)
      if (linked.count(p) == 0) ++FReport.LeakedItems;
  }

  // ---- Indexes ----

  void CheckIndexes(const std::string& table, TQLVDiskTableData& data, int32_t sessionID,
                    const std::set<std::pair<int32_t, int32_t>>& rows) {
    TQLVBaseIndexManager* manager = data.IndexManager();
    if (manager == nullptr) return;
    const TQLVIndexDefs& defs = manager->IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const TQLVIndexDef& def = *defs.GetIndexDef(i);
      const std::string index = table + " index " + Narrow(def.Name());
      // An index without a root page is sound only while the table has no rows.
      if (def.FRootPageNo == -1) {
        if (!rows.empty()) Find(index + " has no tree but the table has rows");
        continue;
      }
      // A multiset, so that a row entered twice is not hidden. The loop below steps with
      // upper_bound and thus visits each distinct row ID once, however often it occurs.
      std::multiset<std::pair<int32_t, int32_t>> entries;
      WalkTree(index, def.FRootPageNo, 0, true, entries);
      for (auto it = entries.begin(); it != entries.end(); it = entries.upper_bound(*it)) {
        const std::string where = RecordText({it->first, static_cast<uint16_t>(it->second)});
        if (rows.count(*it) == 0) Find(index + ": entry refers to " + where + ", no such row");
        if (const size_t n = entries.count(*it); n > 1)
          Find(index + ": row " + where + " entered " + std::to_string(n) + " times");
      }
      for (const auto& r : rows) {
        if (entries.count(r) == 0)
          Find(index + ": row " + RecordText({r.first, static_cast<uint16_t>(r.second)}) + " has no entry");
      }
    }
    // Each row found under its own key, through the engine's search.
    TQLVBaseRecordManager* store = data.RecordManager();
    std::vector<uint8_t> buffer(static_cast<size_t>(data.GetRecordBufferSize()));
    TQLVNavigationInfo nav;
    nav.SessionID = sessionID;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = buffer.data();
    // The limit allows one call more than there are rows, enough to meet the end of the table. If
    // damage sends the engine's scan round in circles, the loop still ends.
    for (int64_t guard = 0; guard <= static_cast<int64_t>(rows.size()); ++guard) {
      store->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) break;
      nav.FirstPosition = false;
      for (int32_t i = 0; i < defs.Count(); ++i) {
        const TQLVIndexDef& def = *defs.GetIndexDef(i);
        if (def.FRootPageNo == -1) continue;
        TQLVIndex* index = manager->OpenIndex(def.ObjectID());
        TQLVKeyPath path;
        if (index != nullptr && !index->GetIndexPosition(sessionID, nav.RecordID, buffer.data(), &path))
          Find(table + " index " + Narrow(def.Name()) + ": row " + RecordText(nav.RecordID) +
               " is not found under its key");
      }
    }
  }

  // Claims a page, checks its header and collects the row IDs of its leaves in `entries`. Claim
  // stops a child link that leads back to a page already visited, and the level limit bounds the
  // recursion on a damaged tree.
  void WalkTree(const std::string& index, int32_t pageNo, int32_t level, bool root,
                std::multiset<std::pair<int32_t, int32_t>>& entries) {
    if (level > 32) {
      Find(index + ": deeper than 32 levels at page " + std::to_string(pageNo));
      return;
    }
    if (!Claim(pageNo, index)) return;
    const std::vector<uint8_t>& page = ReadPage(pageNo);
    const bool isRoot = page[0] != 0;
    const int32_t leaf = page[1];
    const bool suffixes = page[11] != 0;
    const int32_t keySize = DecodeFixed<uint16_t>(page.data() + 12);
    const int32_t count = DecodeFixed<uint16_t>(page.data() + 14);
    const int32_t prefix = DecodeFixed<uint16_t>(page.data() + 16);
    // An entry is the key, then the reference, then six more bytes if the page has suffixes. The
    // reference is a six-byte row ID in a leaf and a four-byte child page otherwise.
    const int32_t entrySize = keySize + (leaf ? kRecordIDSizeOnPage : 4) + (suffixes ? 6 : 0);
    // Entries start behind 18 header bytes and the common prefix. A leaf with 8-byte keys, no
    // suffixes, a 4-byte prefix and 100 entries needs 18 + 4 + 1400 = 1422 bytes. This test must
    // come before the loop, as it keeps the reads below inside the page; the 64-bit product
    // matters because damaged counts and key sizes could overflow 32 bits.
    if (isRoot != root || leaf > 1 || 18 + prefix + int64_t{count} * entrySize > FPageSize) {
      Find(index + ": page " + std::to_string(pageNo) + " has a bad header");
      return;
    }
    // The child numbers are copied out before descending, because each recursive call reads its
    // page into the same FPage that `page` refers to.
    std::vector<int32_t> children;
    for (int32_t e = 0; e < count; ++e) {
      const uint8_t* ref = page.data() + 18 + prefix + e * entrySize + keySize;
      if (leaf) {
        entries.insert({DecodeFixed<int32_t>(ref), DecodeFixed<uint16_t>(ref + 4)});
      } else {
        children.push_back(DecodeFixed<int32_t>(ref));
      }
    }
    for (int32_t child : children) WalkTree(index, child, level + 1, false, entries);
  }

  static constexpr int32_t kRecordIDSizeOnPage = 6;

  // ---- Free-space maps against the owners ----

  void CheckFreeSpace() {
    const int32_t perPFS = FFreeSpace->PagePerPFSPage();
    const int32_t perGroup = FFreeSpace->PagePerExt();
    const int32_t extent = FFreeSpace->ExtentPageCount();
    std::vector<bool> used(static_cast<size_t>(FPageCount));
    // Each PFS page is the first page of the range it describes. With 1000 pages to a PFS page,
    // page 2013 is bit 5 of byte 1 in the map on page 2000. The last range may be cut short by the
    // end of the file.
    for (int32_t pfs = 0; pfs < FPageCount; pfs += perPFS) {
      const std::vector<uint8_t>& page = ReadPage(pfs);
      const uint8_t* bits = page.data() + kDiskPageHeaderSize;
      for (int32_t p = pfs; p < std::min(FPageCount, pfs + perPFS); ++p)
        used[static_cast<size_t>(p)] = (bits[(p - pfs) >> 3] >> ((p - pfs) & 7)) & 1;
    }
    int64_t freeCount = 0;
    for (int32_t p = 0; p < FPageCount; ++p) {
      const bool owned = !FOwner[static_cast<size_t>(p)].empty();
      if (!used[static_cast<size_t>(p)]) {
        ++freeCount;
        // An owned page marked free is a fault, since the engine could hand it out again; the
        // opposite case only wastes space and is counted as a leak. The samples stop at 20 pages
        // to keep the text short.
        if (owned) Find("page " + std::to_string(p) + " of " + FOwner[static_cast<size_t>(p)] + " is free in the PFS");
      } else if (!owned) {
        ++FReport.LeakedPages;
        if (FReport.LeakedPageSamples.size() < 20) FReport.LeakedPageSamples.push_back(p);
      }
    }
    for (int32_t group = 0; group < FPageCount; group += perGroup) {
      // Both are copies, not references: the second ReadPage would otherwise replace the GAM with
      // the SGAM in FPage.
      const std::vector<uint8_t> gam = ReadPage(group + 1);
      const std::vector<uint8_t> sgam = ReadPage(group + 2);
      for (int32_t first = group; first < std::min(FPageCount, group + perGroup); first += extent) {
        const int32_t e = (first - group) / extent;
        int32_t inUse = 0;
        for (int32_t p = first; p < std::min(FPageCount, first + extent); ++p) inUse += used[static_cast<size_t>(p)];
        const bool gamBit = (gam[kDiskPageHeaderSize + (e >> 3)] >> (e & 7)) & 1;
        const bool sgamBit = (sgam[kDiskPageHeaderSize + (e >> 3)] >> (e & 7)) & 1;
        // The GAM bit must be set exactly when the extent has a page in use. The SGAM is checked
        // one way only: a set bit requires a full extent, while a full extent with a clear bit is
        // accepted. With 5 of 8 pages in use, GAM must be 1 and SGAM 0. An extent cut off by the
        // end of the file can never count as full.
        if (gamBit != (inUse > 0))
          Find("GAM bit of extent at page " + std::to_string(first) + " is " + std::to_string(gamBit) + " with " +
               std::to_string(inUse) + " pages in use");
        if (sgamBit && inUse != extent)
          Find("SGAM calls the extent at page " + std::to_string(first) + " full with " + std::to_string(inUse) +
               " pages in use");
      }
    }
    TQLVFSMHeader header;
    FPageManager->ReadFSMHeader(header);
    if (header.TotalPageCount != FPageCount || header.FreePageCount != freeCount)
      Find("free-space header counts " + std::to_string(header.FreePageCount) + " free of " +
           std::to_string(header.TotalPageCount) + ", the maps show " + std::to_string(freeCount) + " of " +
           std::to_string(FPageCount));
  }

  TDiskCheckReport FReport;
  TQLVDiskPageManager* FPageManager = nullptr;
  TQLVDatabaseFreeSpaceManager* FFreeSpace = nullptr;
  bool FEncrypted = false;
  int32_t FPageSize = 0;
  // Bytes of a page behind the common header, the unit for chains, rows and item pages. B-tree
  // pages are measured against FPageSize instead.
  int32_t FPageDataSize = 0;
  int32_t FPageCount = 0;
  // Owner text by page number, written through Claim and read by CheckFreeSpace.
  std::vector<std::string> FOwner;
  std::set<int32_t> FStatePages;
  // Holds the page read last. A reference from ReadPage or a pointer into the body is good only
  // until the next ReadPage or HeaderOf.
  std::vector<uint8_t> FPage;
};

}  // namespace qlv::test
