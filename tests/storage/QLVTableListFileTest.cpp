/*
 * Checks the catalogue of tables and views: its byte layouts, the slots that hold table states,
 * the rules for names and views, sharing between processes, and damaged content. The fixture joins
 * an open database with a TQLVTableListFile on its page manager. A test loads the list, changes it
 * in memory and calls Save to store it, while state pages are taken and given back at once,
 * without waiting for Save. What was stored is then checked from outside the list, by raw bytes, a
 * Python reader, a second open or a forked process. The damage tests put chosen bytes under a
 * loaded list and check the error and what the list still holds.
 */
#include "engine/storage/QLVTableListFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVRandomTableID.h"
#include "engine/streams/QLVMemoryStream.h"
#include "storage/DiskDatabaseFixture.h"
#include "support/ErrorCodes.h"
#include "support/FaultFileSystem.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

constexpr auto kNoState = TQLVDBStateType::dbstNone;

// Widens byte by byte, which is right only for ASCII; the names made here are. Narrow is its
// reverse and has the same limit.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::u16string NameOf(int i) { return Wide("T" + std::to_string(i)); }

// Runs the outside reader of the catalogue and answers its lines.
std::vector<std::string> ParseCatalogue(const std::string& path) {
  // Standard error is joined to the output, so a reader that fails shows its message among the
  // compared lines. The path stands in single quotes and so must not contain one.
  const std::string line = "python3 '" + std::string(QLV_TEST_DATA_DIR) + "/storage/table_list.py' '" + path + "' 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  // A line that matches no expected catalogue, so the comparison fails and shows the cause.
  if (pipe == nullptr) return {"popen failed"};
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string ReprDouble(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  // Python's repr is the shortest form that reads back; these tests use
  // dates with few digits.
  std::string s = text;
  double back = 0;
  // Takes the first precision whose text reads back as the same value. For 45000.25 six digits
  // give 45000.2, which is another number, and seven give 45000.25. Seventeen digits are enough
  // for a finite double, so the loop finds one by then.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    std::sscanf(text, "%lf", &back);
    if (back == v) {
      s = text;
      break;
    }
  }
  // Python shows a float with a point even when it is whole: 0 is printed here as "0" and becomes
  // "0.0".
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Create leaves the list open on its file but not loaded, so a test calls Load before it uses the
// list.
class QLVTableListFileTest : public test::TDiskTestFolder {
 protected:
  void Create(const std::string& name, uint16_t pageSize = 4096, const TQLVCryptoInfo& crypto = {}) {
    FPath = PathOf(name);
    test::DiskDatabaseSettings settings;
    settings.PageSize = pageSize;
    settings.Crypto = crypto;
    test::CreateDiskDatabase(FPath, settings);
    Open(crypto);
  }
  // Close has to come before a second Open of the same file: the assignment to FDb opens the new
  // database before it lets go of the old one.
  void Open(const TQLVCryptoInfo& crypto = {}) {
    // The list works on the manager that FDb owns, so it goes first, here and in Close.
    FList.reset();
    FDb = test::OpenDiskDatabaseAt(FPath, false, crypto);
    FList = std::make_unique<TQLVTableListFile>(FDb->Manager.get());
    FList->OpenFile(FDb->Directory->GetFileFirstPageNo(dbftTablesList));
  }
  void Close() {
    FList.reset();
    FDb.reset();
  }
  TQLVDiskPageManager& Manager() { return *FDb->Manager; }

  // The table, created and its state written, as the table engine does.
  TQLVTableListItem AddTable(const std::u16string& name, const std::u16string& comment = u"", double created = 0) {
    TQLVTableListItem item;
    item.TableID = FList->GetNewTableID();
    item.CreationDate = created;
    TQLVTableState state;
    // The state carries the table's own ID, so a later read of the slot shows whether it still
    // belongs to that table.
    state.TableState = item.TableID;
    FList->CreateTable(item, state, name, comment);
    // Must follow CreateTable, which picks the slot and puts its address into the item.
    FList->SaveTableState(item, state);
    return item;
  }
  // The hash is taken without regard to case, so a name in other letters still finds its table.
  void Delete(const std::u16string& name) { FList->DeleteTable(WideNameCRC(name, true), name); }

  // Replaces the stored catalogue and its header with raw bytes.
  void WriteRaw(const std::string& content, const TQLVTLHeader& header) {
    // A second internal file on the same pages, so FList knows nothing of the change and meets it
    // at its next Load, as if another process had written it.
    TQLVInternalDBFile file(&Manager(), static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, false, false, nullptr);
    file.OpenFile(FList->StartPageNo());
    file.ReadFile(-1, kNoState, 0);
    file.DataStream()->Reset();
    file.DataStream()->Write(content.data(), static_cast<int32_t>(content.size()));
    file.WriteFile(-1, kNoState, 0);
    Manager().WriteTLHeader(header);
  }
  // Reads the pages through a file object of its own, so the answer is what is stored and not what
  // FList has in memory.
  std::string StoredCatalogue() {
    TQLVInternalDBFile file(&Manager(), static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, false, false, nullptr);
    file.OpenFile(FList->StartPageNo());
    file.ReadFile(-1, kNoState, 0);
    return {file.DataStream()->Buffer(), static_cast<size_t>(file.DataStream()->GetSize())};
  }

  // The view's own name stays empty because CreateView is given it. The children are the tables
  // and views it reads; refusals and cascades are tested against them.
  std::unique_ptr<TQLVViewDef> View(const std::u16string& select, std::initializer_list<std::u16string> children,
                                    const std::u16string& comment = u"") {
    TQLVWideStringList names;
    for (const auto& c : children) names.Add(c);
    return std::make_unique<TQLVViewDef>(u"", select, names, nullptr, false, comment);
  }

  std::string FPath;
  // Declared before FList and so destroyed after it: the list must not outlive the manager it
  // points to.
  std::unique_ptr<test::OpenDiskDatabase> FDb;
  std::unique_ptr<TQLVTableListFile> FList;
};

// ---- Stored forms ---------------------------------------------------------

TEST(QLVTableListFormatTest, ItemAndStateHaveTheirByteLayouts) {
  // The values make place and byte order visible: 0x11223344 is stored as 44 33 22 11, and -2 as
  // FE FF FF FF. The fields follow one another without padding: 4 + 4 + 4 + 2 + 8 + 4 + 4 + 4 = 34
  // bytes, with the state's page at offset 8 and its slot at 12. The damage tests patch those two
  // offsets.
  TQLVTableListItem item{0x11223344, -2, {0x01020304, 0x0FF0}, 1.5, 7, -1, 0x7FFFFFFF};
  uint8_t bytes[kTableListItemSize];
  EncodeTableListItem(item, bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kTableListItemSize),
            test::FromHex("44332211FEFFFFFF04030201F00F000000000000F83F07000000FFFFFFFFFFFFFF7F"));
  EXPECT_EQ(DecodeTableListItem(bytes), item);

  // Again without padding: 4 + 1 + 2 + 1 + 8 = 16 bytes, the size of a slot on a state page.
  TQLVTableState state{0xA1B2C3D4, 0x55, 0x6677, ltoCreateView, -2.0};
  uint8_t stateBytes[kTableStateSize];
  EncodeTableState(state, stateBytes);
  EXPECT_EQ(std::vector<uint8_t>(stateBytes, stateBytes + kTableStateSize),
            test::FromHex("D4C3B2A15577660F00000000000000C0"));
  const TQLVTableState back = DecodeTableState(stateBytes);
  EXPECT_EQ(back.TableState, state.TableState);
  EXPECT_EQ(back.TableMetaDataState, state.TableMetaDataState);
  EXPECT_EQ(back.TableFailureFlags, state.TableFailureFlags);
  EXPECT_EQ(back.LastTableOperation, state.LastTableOperation);
  EXPECT_EQ(back.LastModificationDate, state.LastModificationDate);
}

TEST(QLVTableListFormatTest, NilPageManagerIsRefused) {
  ExpectCode(11857, [] { TQLVTableListFile list(nullptr); });
}

TEST(QLVTableListFormatTest, RandomTableIDsAreNeverMinusOneAndVary) {
  std::set<int32_t> ids;
  for (int i = 0; i < 1000; ++i) {
    const int32_t id = NewRandomTableID();
    ASSERT_NE(id, -1);
    ids.insert(id);
  }
  // Up to nine repeats in a thousand are let through, so a chance match does not fail the test,
  // while a generator that keeps to a few values does.
  EXPECT_GT(ids.size(), 990u);
}

// ---- State slots ----------------------------------------------------------

TEST_F(QLVTableListFileTest, NewDatabaseHasNoTablesViewsOrStatePages) {
  Create("new.db");
  FList->Load();
  EXPECT_EQ(FList->TableCount(), 0);
  EXPECT_EQ(FList->StatePages().ItemCount(), 0);
  TQLVWideStringList list;
  FList->GetTablesList(list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(FList->GetTablesInfo(true).empty());
  EXPECT_FALSE(FList->TableExists(u"T"));
}

TEST_F(QLVTableListFileTest, StatePagesFillAndAreGivenBack) {
  Create("slots.db");
  FList->Load();
  // Given back: one more free page, or a shorter file when it was the last.
  auto expectGivenBack = [&](int32_t pageNo, int32_t totalBefore, int32_t freeBefore) {
    if (pageNo == totalBefore - 1) {
      // Only that the file got shorter is checked, not by how many pages.
      EXPECT_LT(Manager().GetTotalPageCount(), totalBefore);
    } else {
      EXPECT_EQ(Manager().GetTotalPageCount(), totalBefore);
      EXPECT_EQ(Manager().GetFreePageCount(), freeBefore + 1);
    }
  };
  const TQLVTableListItem first = AddTable(NameOf(0));
  const int32_t p = first.TableStateAddress.PageNo;
  // Pages 0 to 6 belong to the maps and system files of a new database.
  EXPECT_GE(p, 7);
  EXPECT_EQ(first.TableStateAddress.PageItemNo, 0);
  EXPECT_EQ(FList->Header().StatePageCount, 1u);
  // A page of 4096 bytes holds 4096 / 16 = 256 states. Table i gets the slot at 16 * i, the last
  // one at 4080, and all of them share one page.
  for (int i = 1; i < 256; ++i) {
    const TQLVTableListItem item = AddTable(NameOf(i));
    ASSERT_EQ(item.TableStateAddress.PageNo, p);
    ASSERT_EQ(item.TableStateAddress.PageItemNo, 16 * i);
  }
  // The 257th table finds no free slot and opens a second page at its first slot.
  const TQLVTableListItem second = AddTable(NameOf(256));
  const int32_t q = second.TableStateAddress.PageNo;
  EXPECT_NE(q, p);
  EXPECT_EQ(second.TableStateAddress.PageItemNo, 0);
  EXPECT_EQ(FList->Header().StatePageCount, 2u);
  FList->Save();

  // Counted after Save, which may itself take pages for the catalogue, so that the difference seen
  // below comes from the Delete alone.
  int32_t total = Manager().GetTotalPageCount();
  int32_t free = Manager().GetFreePageCount();
  Delete(NameOf(256));
  expectGivenBack(q, total, free);
  EXPECT_EQ(FList->StatePages().ItemCount(), 1);
  EXPECT_EQ(FList->Header().StatePageCount, 1u);

  // The first page emptied while the second is in use: its region leaves
  // the map and the second page's slots keep their tables.
  AddTable(NameOf(256));
  // T256 and T257 now hold slots 0 and 16 of the second page, which keeps that page in use while
  // the first one is emptied.
  const TQLVTableListItem last = AddTable(NameOf(257));
  FList->Save();
  total = Manager().GetTotalPageCount();
  free = Manager().GetFreePageCount();
  // The page can go only with the last of its 256 tables; until then one of its slots is still in
  // use.
  for (int i = 0; i < 256; ++i) Delete(NameOf(i));
  expectGivenBack(p, total, free);
  EXPECT_EQ(FList->StatePages().ItemCount(), 1);
  // The remaining page has moved from index 1 to index 0, and its number still matches the address
  // kept in its tables' items.
  EXPECT_EQ(FList->StatePages().GetItem(0), last.TableStateAddress.PageNo);
  // The next table takes the free slot of the remaining page, not a new one.
  const TQLVTableListItem next = AddTable(NameOf(258));
  EXPECT_EQ(next.TableStateAddress.PageNo, last.TableStateAddress.PageNo);
  // Slots 0 and 16 are taken by T256 and T257, so the first free one is at 32.
  EXPECT_EQ(next.TableStateAddress.PageItemNo, 32);
  FList->Save();
  FList->Load();
  EXPECT_EQ(FList->TableCount(), 3);
}

TEST_F(QLVTableListFileTest, TheOnlyTableGivesItsPageBackAndFreesTheMap) {
  Create("only.db");
  FList->Load();
  const int32_t total = Manager().GetTotalPageCount();
  const TQLVTableListItem item = AddTable(u"Only");
  // A new file has no free page: the state page is appended.
  EXPECT_EQ(item.TableStateAddress, (TQLVRecordID{total, 0}));
  EXPECT_EQ(Manager().GetTotalPageCount(), total + 1);
  FList->Save();
  Delete(u"Only");
  // The file is back to its old length before any Save, because the page is released by the Delete
  // itself.
  EXPECT_EQ(Manager().GetTotalPageCount(), total);
  EXPECT_EQ(FList->StatePages().ItemCount(), 0);
  EXPECT_EQ(FList->Header().StatePageCount, 0u);
  FList->Save();
  // Opened again so that the zero counts come from the file and not from this list's memory.
  Close();
  Open();
  FList->Load();
  EXPECT_EQ(FList->TableCount(), 0);
  EXPECT_EQ(FList->Header().StatePageCount, 0u);
}

TEST_F(QLVTableListFileTest, SlotsStayDistinctWhenAPageHoldsNoWholeMapBytes) {
  // 4,000 / 16 = 250 slots a page: the map bytes of a page end mid-byte.
  Create("odd.db", 4000);
  FList->Load();
  // 250 bits are 31 whole bytes and two bits more, so the slots of one page end inside a byte, and
  // an error in the bit arithmetic could mix them up with a neighbouring page's.
  ASSERT_EQ(FList->StatesPerPage(), 250);
  std::vector<std::u16string> names;
  for (int i = 0; i < 600; ++i) names.push_back(NameOf(i));
  for (const auto& n : names) AddTable(n);
  // The seed is fixed so that a failure can be repeated with the same tables deleted.
  std::mt19937 random(17);
  std::vector<std::u16string> order = names;
  std::shuffle(order.begin(), order.end(), random);
  for (int i = 0; i < 300; ++i) Delete(order[static_cast<size_t>(i)]);
  // 600 tables less 300 plus 300 leaves 600 again, the number that check expects.
  for (int i = 600; i < 900; ++i) AddTable(NameOf(i));
  FList->Save();

  auto check = [&] {
    std::set<std::pair<int32_t, int32_t>> addresses;
    std::set<int32_t> pages;
    for (int32_t i = 0; i < FList->TableCount(); ++i) {
      const TQLVRecordID a = FList->Item(i).TableStateAddress;
      EXPECT_EQ(a.PageItemNo % 16, 0);
      EXPECT_LT(a.PageItemNo, 4000);
      addresses.insert({a.PageNo, a.PageItemNo});
      pages.insert(a.PageNo);
    }
    // Fewer than 600 distinct addresses would mean that two tables share a slot.
    EXPECT_EQ(addresses.size(), 600u);
    // The pages found in the items must be as many as the list keeps, so a page without tables may
    // not stay listed.
    EXPECT_EQ(pages.size(), static_cast<size_t>(FList->StatePages().ItemCount()));
    // Every table still reads the state it wrote.
    for (int32_t i = 0; i < FList->TableCount(); ++i)
      ASSERT_EQ(FList->LoadTableState(FList->Item(i)).TableState, static_cast<uint32_t>(FList->Item(i).TableID));
  };
  check();
  // Another reader rebuilds the same map from the items.
  Close();
  Open();
  FList->Load();
  check();
  // Freeing a whole middle page moves the later regions down; new tables
  // then never land on a slot in use.
  for (int32_t i = FList->TableCount() - 1; i >= 0; --i) {
    // Deleting moves the later items down by one, so the loop runs from the end and does not skip
    // any.
    if (FList->Item(i).TableStateAddress.PageNo == FList->StatePages().GetItem(1)) Delete(FList->TableName(i));
  }
  // Stops as soon as 600 tables are reached, because check counts exactly that many addresses.
  for (int i = 900; i < 1200 && FList->TableCount() < 600; ++i) AddTable(NameOf(i));
  check();
}

TEST_F(QLVTableListFileTest, StatesAreStoredInPlainEvenInEncryptedFiles) {
  TQLVCryptoInfo crypto;
  crypto.Password = "secret";
  crypto.CryptoAlgorithm = craRijndael_256;
  Create("plain.db", 4096, crypto);
  FList->Load();
  TQLVTableListItem item = AddTable(u"Accounts");
  const TQLVTableState state{0xA1B2C3D4, 0x55, 0x6677, ltoUpdate, 2.25};
  // Overwrites the state AddTable stored in the same slot, so the bytes read from the file below
  // are these values.
  FList->SaveTableState(item, state);
  FList->Save();
  // The slot's offset is added straight to the page's position, with no page header size between:
  // slots start at the first byte of a state page, unlike the content of other system files.
  const int64_t at = Manager().GetPageFilePosition(item.TableStateAddress.PageNo) + item.TableStateAddress.PageItemNo;
  const std::string raw = test::ReadFileBytes(FPath).substr(static_cast<size_t>(at), kTableStateSize);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), test::FromHex("D4C3B2A1557766020000000000000240"));
  Close();
  Open(crypto);
  FList->Load();
  // Both the hash and the name are given in other letter cases than the stored one, and must still
  // find the table.
  ASSERT_TRUE(FList->GetTableItemIfExists(WideNameCRC(u"accounts", true), u"ACCOUNTS", item));
  EXPECT_EQ(FList->LoadTableState(item).LastModificationDate, 2.25);
}

// ---- The catalogue --------------------------------------------------------

TEST_F(QLVTableListFileTest, OutsideReaderSeesWhatWasCreated) {
  Create("parse.db");
  FList->Load();
  std::vector<TQLVTableListItem> items;
  const std::vector<std::pair<std::u16string, std::u16string>> tables = {
      {u"Accounts", u"every account"}, {u"Groups", u""}, {u"History", u"changes, newest last"}};
  for (size_t i = 0; i < tables.size(); ++i) {
    TQLVTableListItem item;
    item.TableID = FList->GetNewTableID();
    // Quarters and whole days are exact in a double, so the dates can be compared as text without
    // rounding.
    item.CreationDate = 45000.25 + static_cast<double>(i);
    item.MetaDataFilePageNo = 100 + static_cast<int32_t>(i);
    item.MostUpdatedDataFilePageNo = 200 + static_cast<int32_t>(i);
    item.LockFilePageNo = 300 + static_cast<int32_t>(i);
    FList->CreateTable(item, {}, tables[i].first, tables[i].second);
    // Copied only after CreateTable, when the item has its name hash and state address, both of
    // which the expected lines print.
    items.push_back(item);
  }
  FList->CreateView(u"RecentHistory", View(u"SELECT * FROM History", {u"History"}, u"last week"));
  FList->Save();

  // Builds the lines for the tables from index `from` on. The header's State is read when this
  // runs, so it must be called after the Save it describes; that is why the list is built anew for
  // the second check.
  auto expected = [&](size_t from) {
    std::vector<std::string> lines = {"header|" + std::to_string(tables.size() - from) + "|" +
                                      std::to_string(FList->Header().State) + "|1"};
    for (size_t i = from; i < tables.size(); ++i) {
      const TQLVTableListItem& t = items[i];
      lines.push_back("table|" + Narrow(tables[i].first) + "|" + Narrow(tables[i].second) + "|" +
                      std::to_string(t.TableNameCRC) + "|" + std::to_string(t.TableID) + "|" +
                      std::to_string(t.TableStateAddress.PageNo) + "|" +
                      std::to_string(t.TableStateAddress.PageItemNo) + "|" + ReprDouble(t.CreationDate) + "|" +
                      std::to_string(t.MetaDataFilePageNo) + "|" + std::to_string(t.MostUpdatedDataFilePageNo) + "|" +
                      std::to_string(t.LockFilePageNo));
    }
    return lines;
  };
  auto parsed = [&] {
    std::vector<std::string> lines = ParseCatalogue(FPath);
    // The size line depends on the encoder; the rest is compared.
    std::erase_if(lines, [](const std::string& l) { return l.rfind("size|", 0) == 0; });
    return lines;
  };
  std::vector<std::string> want = expected(0);
  want.push_back("view|RecentHistory|last week|SELECT * FROM History|0|History|");
  EXPECT_EQ(parsed(), want);

  // The former items 1 and 2 keep every field, dates included.
  Delete(u"accounts");
  EXPECT_EQ(FList->Item(0), items[1]);
  EXPECT_EQ(FList->Item(1), items[2]);
  // The outside reader sees only the file, so the deletion has to be saved before parsing again.
  FList->Save();
  want = expected(1);
  want.push_back("view|RecentHistory|last week|SELECT * FROM History|0|History|");
  EXPECT_EQ(parsed(), want);
}

TEST_F(QLVTableListFileTest, NameRulesAndTheirErrors) {
  Create("names.db");
  FList->Load();
  AddTable(u"Accounts", u"main");
  AddTable(u"Groups");
  FList->CreateView(u"Summary", View(u"SELECT * FROM Accounts", {u"Accounts"}, u"view note"));
  FList->CreateView(u"Outer", View(u"SELECT * FROM Summary", {u"Summary"}));

  struct Case {
    const char* what;
    int32_t code;
    std::function<void()> call;
  };
  // Tables and views share one set of names, compared without regard to case: a table may be
  // called neither ACCOUNTS nor summary here. For deleting, the two stay apart, so a view is not
  // found as a table.
  TQLVTableListItem item;
  const std::vector<Case> cases = {
      {"table name in other case", 30394, [&] { FList->CreateTable(item, {}, u"ACCOUNTS", u""); }},
      {"view name", 30394, [&] { FList->CreateTable(item, {}, u"summary", u""); }},
      {"delete missing", 40003, [&] { Delete(u"Nothing"); }},
      {"delete a view as a table", 40003, [&] { Delete(u"Summary"); }},
      {"rename missing", 40003, [&] { FList->RenameTable(u"Nothing", u"Other"); }},
      {"comment of missing", 11964, [&] { FList->SetTableComment(u"Nothing", u"x"); }},
      {"drop referenced view", 12583, [&] { FList->DropView(u"Summary", false); }},
      {"delete views of referenced table", 12580, [&] { FList->DeleteViewsByTable(u"accounts", false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectCode(c.code, c.call);
  }
  // The message shows the name as the caller wrote it, not as it is stored.
  EXPECT_EQ(ExpectCode(30394, [&] { FList->CreateTable(item, {}, u"ACCOUNTS", u""); }),
            "Cannot create table. Table 'ACCOUNTS' already exists - Native error: 30394");
  EXPECT_EQ(ExpectCode(40003, [&] { Delete(u"Nothing"); }), "Table 'Nothing' does not exist - Native error: 40003");
  // The refused calls must leave the list as it was.
  EXPECT_EQ(FList->TableCount(), 2);
  // Reading the comment of a missing name answers an empty text, while setting one raises 11964
  // above.
  EXPECT_EQ(FList->GetTableComment(u"Nothing"), u"");
  EXPECT_EQ(FList->GetTableComment(u"accounts"), u"main");
  EXPECT_EQ(FList->GetTableComment(u"summary"), u"view note");
  FList->SetTableComment(u"Summary", u"changed");
  EXPECT_EQ(FList->FindView(u"SUMMARY")->FComment, u"changed");
  EXPECT_TRUE(FList->TableExists(u"outer"));
  EXPECT_EQ(FList->FindView(u"Nothing"), nullptr);

  // Rename moves the name and its hash; the old name is gone.
  FList->RenameTable(u"groups", u"Teams");
  EXPECT_TRUE(FList->GetTableItemIfExists(WideNameCRC(u"TEAMS", true), u"teams", item));
  // The hash has to move with the name, since lookups are given both.
  EXPECT_EQ(item.TableNameCRC, WideNameCRC(u"Teams", true));
  EXPECT_FALSE(FList->TableExists(u"Groups"));

  // Cascades remove the readers, then the object.
  FList->DropView(u"Summary", true);
  // Outer reads Summary, so it has to go too; without the cascade the same drop was refused with
  // 12583.
  EXPECT_FALSE(FList->ViewExists(u"Outer"));
  EXPECT_FALSE(FList->ViewExists(u"Summary"));
  FList->CreateView(u"ByAccount", View(u"SELECT * FROM Accounts", {u"Accounts"}));
  FList->DeleteViewsByTable(u"Accounts", true);
  EXPECT_FALSE(FList->ViewExists(u"ByAccount"));
  // Dropping a view that does not exist raises nothing, unlike deleting a missing table.
  FList->DropView(u"Nothing", false);
}

TEST_F(QLVTableListFileTest, ListsAndInfoCoverTablesThenViews) {
  Create("info.db");
  FList->Load();
  AddTable(u"zeta", u"last", 45001);
  AddTable(u"Alpha", u"first", 45002);
  FList->CreateView(u"middle", View(u"SELECT * FROM zeta", {u"zeta"}, u"a view"));
  TQLVWideStringList list;
  FList->GetTablesList(list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetStrings(0), u"zeta");
  EXPECT_EQ(list.GetStrings(1), u"Alpha");
  EXPECT_EQ(list.GetStrings(2), u"middle");

  // With true the entries are sorted by name across tables and views; with false, as the last line
  // checks, the first table created comes first.
  const TQLVTableInfoArray info = FList->GetTablesInfo(true);
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0].TableName, u"Alpha");
  EXPECT_EQ(info[0].CreationDate, 45002);
  EXPECT_EQ(info[1].TableName, u"middle");
  EXPECT_EQ(info[1].Comment, u"a view");
  // A view takes no state slot, so its state is made up for the listing: the last operation is its
  // creation, TableState is 0, and the modification date repeats the creation date.
  EXPECT_EQ(info[1].TableState.LastTableOperation, ltoCreateView);
  EXPECT_EQ(info[1].TableState.TableState, 0u);
  // The test gives the view no date, so this one was set when the view was created.
  EXPECT_GT(info[1].CreationDate, 40000);
  EXPECT_EQ(info[1].TableState.LastModificationDate, info[1].CreationDate);
  EXPECT_EQ(info[2].TableName, u"zeta");
  EXPECT_EQ(info[2].Comment, u"last");
  TQLVTableListItem item;
  ASSERT_TRUE(FList->GetTableItemIfExists(WideNameCRC(u"zeta", true), u"zeta", item));
  EXPECT_EQ(info[2].TableState.TableState, static_cast<uint32_t>(item.TableID));
  EXPECT_EQ(FList->GetTablesInfo(false)[0].TableName, u"zeta");
}

TEST_F(QLVTableListFileTest, SaveWithoutTablesEmptiesTheFile) {
  Create("empty.db");
  FList->Load();
  AddTable(u"Only");
  FList->CreateView(u"V", View(u"SELECT * FROM Only", {u"Only"}));
  FList->Save();
  EXPECT_GT(StoredCatalogue().size(), 0u);
  // Deleting the table is not refused although V still reads it; only DeleteViewsByTable looks at
  // such views.
  Delete(u"Only");
  // With no tables left nothing is stored, not even the views. V is therefore gone once the file
  // is opened again.
  FList->Save();
  EXPECT_EQ(StoredCatalogue().size(), 0u);
  Close();
  Open();
  FList->Load();
  EXPECT_EQ(FList->TableCount(), 0);
  EXPECT_FALSE(FList->ViewExists(u"V"));
}

TEST_F(QLVTableListFileTest, ChangesNotSavedAreDroppedByTheNextLoad) {
  Create("dirty.db");
  FList->Load();
  AddTable(u"Kept");
  FList->Save();
  AddTable(u"Lost");
  FList->RenameTable(u"Kept", u"Renamed");
  // The stored State has not moved since the Save, yet Load may not stop at the header here: the
  // list in memory has changes that were never stored, and they have to give way to the file.
  FList->Load();
  EXPECT_EQ(FList->TableCount(), 1);
  EXPECT_EQ(FList->TableName(0), u"Kept");
  EXPECT_EQ(FList->Header().TableCount, 1u);
}

// ---- Two processes ------------------------------------------------------

TEST_F(QLVTableListFileTest, AnotherProcessSeesASaveAndAnUnchangedStateReadsOnlyTheHeader) {
  Create("shared.db");
  FList->Load();
  AddTable(u"Before");
  FList->Save();
  Close();

  // B: this process, counting its reads of the file.
  test::FaultFileSystem counting;
  // Opened over the counting file system, so that the sizes of this process's reads can be checked
  // after each Load.
  TQLVDiskPageManager manager(test::kDatabaseLockParams, counting);
  bool readOnly = false;
  manager.OpenDatabase(FPath, u"", readOnly, false, false);
  TQLVSystemDirectory directory(&manager);
  directory.LoadDirectory();
  TQLVTableListFile list(&manager);
  list.OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
  ASSERT_TRUE(manager.LockTableList(false));
  list.Load();
  manager.UnlockTableList();
  EXPECT_EQ(list.TableCount(), 1);

  // Cleared so that only the second Load is counted. With the stored State unchanged, a single
  // read of the header is enough.
  counting.Plan().readSizes.clear();
  list.Load();
  EXPECT_EQ(counting.Plan().readSizes, std::vector<size_t>{kTLHeaderSize});

  // A: a second process adds a table under the exclusive table-list lock.
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    // Stays 1 until all steps are done, so a lock not granted or an exception reaches the parent
    // as a failure. The child ends with _exit and so never goes on into the parent's tests or exit
    // handlers.
    int status = 1;
    try {
      // The child opens the database for itself and does not use the manager it inherited, so it
      // acts as a separate process with its own handles and locks.
      auto db = test::OpenDiskDatabaseAt(FPath, false);
      TQLVTableListFile other(db->Manager.get());
      other.OpenFile(db->Directory->GetFileFirstPageNo(dbftTablesList));
      if (db->Manager->LockTableList(true)) {
        // Loaded under the exclusive lock and before the change, so that Save stores the table
        // named Before as well, and no one else can save in between.
        other.Load();
        TQLVTableListItem item;
        item.TableID = other.GetNewTableID();
        other.CreateTable(item, {}, u"After", u"from A");
        other.Save();
        db->Manager->UnlockTableList();
        status = 0;
      }
    } catch (...) {}
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  counting.Plan().readSizes.clear();
  ASSERT_TRUE(manager.LockTableList(false));
  list.Load();
  manager.UnlockTableList();
  // More than the header was read: the changed State made Load fetch the catalogue again.
  EXPECT_GT(counting.Plan().readSizes.size(), 1u);
  ASSERT_EQ(list.TableCount(), 2);
  EXPECT_EQ(list.TableName(1), u"After");
  EXPECT_EQ(list.Comment(1), u"from A");
  // The child had to learn from the loaded items that the first slot is taken; otherwise both
  // tables would share it.
  EXPECT_NE(list.Item(1).TableStateAddress, list.Item(0).TableStateAddress);
  manager.CloseDatabase();
}

// ---- Damaged catalogues -------------------------------------------------

class QLVTableListDamageTest : public QLVTableListFileTest {
 protected:
  // A good catalogue of two tables and a view; answers its bytes.
  std::string MakeGood() {
    Create("damage.db");
    FList->Load();
    FFirst = AddTable(u"One");
    FSecond = AddTable(u"Two");
    FList->CreateView(u"V", View(u"SELECT * FROM One", {u"One"}));
    FList->Save();
    // Taken after Save, so its State and counts belong to the bytes that are returned.
    FHeader = FList->Header();
    return StoredCatalogue();
  }
  // Writes `content` with `header`, as another process would, and answers
  // the code the next Load raises.
  int32_t LoadOf(const std::string& content, const TQLVTLHeader& header) {
    TQLVTLHeader h = header;
    h.State += ++FSaves;  // so that the reader reads again
    WriteRaw(content, h);
    // The code is 0 when Load raises nothing, which the tests use for content that must be
    // accepted.
    return CodeOf([&] { FList->Load(); });
  }
  // Makes a name block in its stored form, for catalogues whose names are whole while what follows
  // them is not.
  static std::string NameArray(std::initializer_list<std::u16string> names) {
    TQLVObjectNameArray array;
    for (const auto& n : names) array.Add(n);
    TQLVMemoryStream stream;
    array.SaveToStream(stream, false);
    return {stream.Buffer(), static_cast<size_t>(stream.GetSize())};
  }

  TQLVTableListItem FFirst;
  TQLVTableListItem FSecond;
  TQLVTLHeader FHeader;
  // Goes up with each LoadOf and is never set back, so the States written are FHeader's plus 1,
  // plus 2 and so on, each different from the one before.
  uint32_t FSaves = 0;
};

TEST_F(QLVTableListDamageTest, CountsAndLengthsAreCheckedBeforeUse) {
  const std::string good = MakeGood();
  // names: 8 + 4 + 6 + 4 + 6 = 28 bytes; comments 16; items 68; views.
  const size_t namesSize = 28;
  // The comments of both tables are empty: the same 8 bytes at the front and two lengths of 4.
  const size_t commentsSize = 16;
  // Changes only the two counts; the State is left to LoadOf.
  auto withHeader = [&](uint32_t count, uint32_t pages) {
    TQLVTLHeader h = FHeader;
    h.TableCount = count;
    h.StatePageCount = pages;
    return h;
  };
  // Overwrites bytes in place, so the length stays the same and only the patched field is wrong.
  auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::string s = good;
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
    return s;
  };
  // Gives the offset of a field in an item: item(1, 8) is 28 + 16 + 34 + 8 = 86, the page of the
  // second table's state, and item(1, 12) is 90, its slot.
  auto item = [&](size_t index, size_t field) { return namesSize + commentsSize + index * kTableListItemSize + field; };
  struct Case {
    const char* what;
    std::string content;
    TQLVTLHeader header;
    int32_t code;
  };
  // Each entry breaks one rule. With a changed state page the header counts two pages, so that
  // only the page number is at fault. Slot 8 is no multiple of 16, 0x1000 is 4096 and thus just
  // past the page, and slot 0 already belongs to the first table. In "items missing" the long
  // names make 272 bytes in all, more than the 112 that two good tables take, yet only 40 of the
  // 68 item bytes are there.
  const std::vector<Case> cases = {
      {"a billion tables", good, withHeader(1000000000, 1), 50130},
      {"tables but an empty file", "", withHeader(2, 1), 50130},
      {"one table more than stored", good, withHeader(3, 1), 50131},
      {"one table fewer than stored", good, withHeader(1, 1), 50131},
      {"names cut short", good.substr(0, 20), withHeader(2, 1), 50130},
      {"name array larger than the file", patched(0, {0xFF, 0xFF, 0, 0}), withHeader(2, 1), 11956},
      {"items missing",
       NameArray({std::u16string(50, u'a'), std::u16string(50, u'b')}) + NameArray({u"", u""}) +
           good.substr(item(0, 0), 40),
       withHeader(2, 1), 11957},
      {"state page beyond the file", patched(item(1, 8), {0, 0, 0, 0x10}), withHeader(2, 2), 50132},
      {"state page is a map page", patched(item(1, 8), {1, 0, 0, 0}), withHeader(2, 2), 50132},
      {"state slot between slots", patched(item(1, 12), {8, 0}), withHeader(2, 1), 50132},
      {"state slot beyond the page", patched(item(1, 12), {0, 0x10}), withHeader(2, 1), 50132},
      {"two tables on one slot", patched(item(1, 12), {0, 0}), withHeader(2, 1), 50133},
      {"more state pages counted", good, withHeader(2, 2), 50134},
      {"no state pages counted", good, withHeader(2, 0), 50134},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadOf(c.content, c.header), c.code);
    // A refused catalogue leaves the last good one, not half of itself.
    ASSERT_EQ(FList->TableCount(), 2);
    EXPECT_EQ(FList->TableName(1), u"Two");
    // The whole item is compared, state address included, since several cases patch just that
    // field.
    EXPECT_EQ(FList->Item(1), FSecond);
  }
  // Nor does a Save write the lists of before over what it could not read.
  const std::string refused = good.substr(0, 20);
  // FHeader still counts two tables, while the content ends inside their names.
  EXPECT_EQ(LoadOf(refused, FHeader), 50130);
  // After a refused Load the list holds older content than the file. Saving it would replace what
  // another process wrote, so Save raises an error and the stored bytes stay.
  EXPECT_EQ(CodeOf([&] { FList->Save(); }), 11850);
  EXPECT_EQ(StoredCatalogue(), refused);
  // The good one still loads after all that.
  EXPECT_EQ(LoadOf(good, FHeader), 0);
  EXPECT_EQ(FList->TableCount(), 2);
  EXPECT_TRUE(FList->ViewExists(u"V"));
  // Counts that move without a new State are read again, not trusted.
  TQLVTLHeader moved = FList->Header();
  // The State is left as it was, so Load can notice the change only by comparing the counts too.
  // It then reads the catalogue and refuses it, and the two tables stay.
  moved.TableCount = 5;
  Manager().WriteTLHeader(moved);
  EXPECT_EQ(CodeOf([&] { FList->Load(); }), 50130);
  EXPECT_EQ(FList->TableCount(), 2);
}

TEST_F(QLVTableListDamageTest, ADamagedViewBlockStopsViewsAndSaves) {
  const std::string good = MakeGood();
  // 28 bytes of names, 16 of comments and 68 of items put the view count at offset 112.
  const size_t viewsAt = 28 + 16 + 2 * kTableListItemSize;
  // A view count beyond the bytes left.
  std::string damaged = good;
  // Changes the lowest byte of the count, so one view becomes 127.
  damaged[viewsAt] = '\x7F';
  // The load itself succeeds; the error of the view block is kept and raised by the first call
  // that needs the views.
  EXPECT_EQ(LoadOf(damaged, FHeader), 0);
  // The tables load.
  ASSERT_EQ(FList->TableCount(), 2);
  TQLVTableListItem item;
  EXPECT_TRUE(FList->GetTableItemIfExists(WideNameCRC(u"Two", true), u"Two", item));
  EXPECT_EQ(FList->LoadTableState(item).TableState, static_cast<uint32_t>(FSecond.TableID));
  // Found among the tables, so the views are not needed. Asking for a name that is no table has to
  // look at them and raises, as the list below checks.
  EXPECT_TRUE(FList->TableExists(u"One"));
  // Everything that needs the views, and every Save, raises the load error.
  const int32_t code = CodeOf([&] { FList->ViewExists(u"V"); });
  EXPECT_EQ(code, 10159);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"FindView", [&] { FList->FindView(u"V"); }},
      {"CreateView", [&] { FList->CreateView(u"W", View(u"SELECT 1", {})); }},
      {"DropView", [&] { FList->DropView(u"V", true); }},
      {"DeleteViewsByTable", [&] { FList->DeleteViewsByTable(u"One", true); }},
      {"TableExists of a non-table", [&] { FList->TableExists(u"V"); }},
      {"GetTablesList",
       [&] {
         TQLVWideStringList list;
         FList->GetTablesList(list);
       }},
      {"GetTablesInfo", [&] { FList->GetTablesInfo(false); }},
      {"Save", [&] { FList->Save(); }},
  };
  // Each call must raise the same code as the first one, so the kept error is not used up by being
  // raised.
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_EQ(CodeOf(call), code);
  }
  // The catalogue on disk was not touched by those Saves.
  EXPECT_EQ(StoredCatalogue(), damaged);
  // Trailing bytes too short for a view count are a damaged block as well.
  EXPECT_EQ(LoadOf(good.substr(0, viewsAt + 2), FHeader), 0);
  // Only two bytes of the view block are left. The tables load as before, but Save must refuse,
  // because it would write the catalogue without views it could not read.
  EXPECT_NE(CodeOf([&] { FList->Save(); }), 0);
}

}  // namespace
}  // namespace qlv
