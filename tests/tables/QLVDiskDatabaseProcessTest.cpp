// Two processes on one database file, each with its own database object,
// session and cursor: a table one creates opens in the other, and rows one
// writes are read by the other.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/InertSession.h"
#include "tests/support/ChildProcessTestSupport.h"
#include "tests/tables/DiskFileTestSupport.h"
#include "tests/tables/LocalCursorTestSupport.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using cursortest::TBoundCursor;
using tabletest::kID;
using tabletest::kName;
using tabletest::kQty;
using test::TChild;

// A shared-mode session on the file, outside any transaction: every post
// is committed as it is made.
class TFileSession : public test::TInertSession {
 public:
  explicit TFileSession(const std::string& path) : TInertSession(-1) {
    SetDatabaseFileName(path);
    SetLockParams(test::kDiskLockParams);
    TQLVOptions options;
    options.RandomSearchRetryCount = 10;
    SetOptions(options);
  }
};

// One process's view of the file: database object, session, cursor.
struct TProcessView {
  explicit TProcessView(const std::string& path) : Session(path) { Database.ConnectSession(Session); }
  ~TProcessView() {
    Cursor.reset();
    Database.DisconnectSession(Session);
  }
  void Open(const std::u16string& table) {
    Cursor = std::make_unique<TBoundCursor>(&Session, &Database);
    Cursor->SetTableName(table);
    Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  }
  // Creates the test table "Items" and opens it.
  void CreateAndOpenItems() {
    {
      TBoundCursor maker(&Session, &Database);
      maker.SetTableName(u"Items");
      TQLVFieldDefs fields;
      tabletest::AddTableFields(fields);
      maker.CreateTable(&fields, nullptr, nullptr);
    }
    Open(u"Items");
  }
  void Post(int32_t id) {
    TQLVMemoryBlock buffer = Cursor->AllocateRecordBuffer();
    Cursor->SetCurrentRecordBuffer(buffer.Data());
    Cursor->InternalInitRecord(buffer.Data(), true);
    const int32_t qty = id * 10;
    SetRecordFieldData(kID, *Cursor->FieldDefs(), &id, buffer.Data());
    SetRecordFieldData(kQty, *Cursor->FieldDefs(), &qty, buffer.Data());
    Cursor->InternalPost(true);
    if (Cursor->ErrorCode() != 0) {
      const auto& text = Cursor->ErrorMessage();
      throw std::runtime_error("post failed: " + std::to_string(Cursor->ErrorCode()) + " " +
                               std::string(text.begin(), text.end()));
    }
  }
  void PostNamed(int32_t id, const std::string& name) {
    TQLVMemoryBlock buffer = Cursor->AllocateRecordBuffer();
    Cursor->SetCurrentRecordBuffer(buffer.Data());
    Cursor->InternalInitRecord(buffer.Data(), true);
    SetRecordFieldData(kID, *Cursor->FieldDefs(), &id, buffer.Data());
    SetRecordFieldData(kName, *Cursor->FieldDefs(), name.c_str(), buffer.Data());
    Cursor->InternalPost(true);
    if (Cursor->ErrorCode() != 0) throw std::runtime_error("post failed: " + std::to_string(Cursor->ErrorCode()));
  }
  void DeleteAll() {
    TQLVMemoryBlock buffer = Cursor->AllocateRecordBuffer();
    Cursor->SetCurrentRecordBuffer(buffer.Data());
    for (;;) {
      Cursor->InternalFirst();
      if (Cursor->GetRecordBuffer(grmNext) != grrOK) break;
      Cursor->InternalDelete();
      if (Cursor->ErrorCode() != 0) throw std::runtime_error("delete failed");
    }
  }
  // "ID=NAME" of every record in storage order, separated by spaces.
  std::string Listing() {
    TQLVMemoryBlock buffer = Cursor->AllocateRecordBuffer();
    Cursor->SetCurrentRecordBuffer(buffer.Data());
    Cursor->InternalFirst();
    std::string out;
    TQLVGetRecordResult result;
    while ((result = Cursor->GetRecordBuffer(grmNext)) == grrOK) {
      int32_t id = 0;
      char name[21] = {};
      GetRecordFieldData(kID, *Cursor->FieldDefs(), &id, buffer.Data());
      GetRecordFieldData(kName, *Cursor->FieldDefs(), name, buffer.Data());
      out += (out.empty() ? "" : " ") + std::to_string(id) + "=" + name;
    }
    return result == grrEOF ? out : out + " error";
  }
  // The sum of ID over every record, read from the first.
  int64_t SumOfIDs() {
    TQLVMemoryBlock buffer = Cursor->AllocateRecordBuffer();
    Cursor->SetCurrentRecordBuffer(buffer.Data());
    Cursor->InternalFirst();
    int64_t sum = 0;
    while (Cursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(kID, *Cursor->FieldDefs(), &id, buffer.Data());
      sum += id;
    }
    return sum;
  }

  TQLVDiskDatabaseData Database;
  TFileSession Session;
  std::unique_ptr<TBoundCursor> Cursor;
};

class QLVDiskDatabaseProcessTest : public test::TDiskTestFolder {};

TEST_F(QLVDiskDatabaseProcessTest, TableMadeInOneProcessOpensAndFillsInTheOther) {
  const std::string path = PathOf("shared.qdb");
  test::CreateDiskDatabaseFile(path);

  // The child starts before the parent opens anything, so it shares no open
  // file or lock with it.
  TChild child([&](TChild& self) {
    if (self.Receive() != "created") return 1;
    TProcessView view(path);
    view.Open(u"Items");
    self.Answer(std::to_string(view.SumOfIDs()));
    if (self.Receive() != "posted") return 2;
    self.Answer(std::to_string(view.SumOfIDs()));
    // And what this process writes, the other reads.
    view.Post(1000);
    self.Answer("posted");
    if (self.Receive() != "done") return 3;
    return 0;
  });
  ASSERT_TRUE(child.Started());

  TProcessView view(path);
  view.CreateAndOpenItems();
  for (int32_t id : {1, 2, 3}) view.Post(id);
  child.Send("created");
  EXPECT_EQ(child.Reply(), "6");

  for (int32_t id : {10, 20}) view.Post(id);
  child.Send("posted");
  EXPECT_EQ(child.Reply(), "36");

  EXPECT_EQ(child.Reply(), "posted");
  EXPECT_EQ(view.SumOfIDs(), 1036);
  child.Send("done");
  EXPECT_EQ(child.Wait(), 0);
}

// A reading process keeps the pages of its last read for the next one;
// the other process empties the table, freeing those pages, and fills it
// again into the same page numbers. The reader then reads the new rows and
// texts, not the bytes it kept.
TEST_F(QLVDiskDatabaseProcessTest, ReaderSeesRowsWrittenOverPagesItReadBefore) {
  const std::string path = PathOf("shared.qdb");
  test::CreateDiskDatabaseFile(path);

  TChild child([&](TChild& self) {
    if (self.Receive() != "filled") return 1;
    TProcessView view(path);
    view.Open(u"Items");
    self.Answer(view.Listing());
    if (self.Receive() != "refilled") return 2;
    self.Answer(view.Listing());
    if (self.Receive() != "done") return 3;
    return 0;
  });
  ASSERT_TRUE(child.Started());

  TProcessView view(path);
  view.CreateAndOpenItems();
  std::string before;
  for (int32_t id = 1; id <= 8; ++id) {
    view.PostNamed(id, "old " + std::to_string(id));
    before += (id == 1 ? "" : " ") + std::to_string(id) + "=old " + std::to_string(id);
  }
  child.Send("filled");
  EXPECT_EQ(child.Reply(), before);

  view.DeleteAll();
  std::string after;
  for (int32_t id = 1; id <= 5; ++id) {
    view.PostNamed(100 + id, "new text " + std::to_string(id));
    after += (id == 1 ? "" : " ") + std::to_string(100 + id) + "=new text " + std::to_string(id);
  }
  ASSERT_EQ(view.Listing(), after);
  child.Send("refilled");
  EXPECT_EQ(child.Reply(), after);
  child.Send("done");
  EXPECT_EQ(child.Wait(), 0);
}


// Round after round the other process commits changes to rows on pages this
// one has read, and so holds as current, under the commits before: rows
// changed in place (their row page and their texts' item page), a row
// deleted and one inserted (the page map and both indexes). Each round this
// process finds every row by key and scans them all, twice, and sees
// exactly what the other left.
TEST_F(QLVDiskDatabaseProcessTest, EveryCommitOfTheOtherProcessIsSeenOnPagesReadBefore) {
  const std::string path = PathOf("shared.qdb");
  constexpr int32_t kRounds = 4;
  auto name = [](int32_t id, int32_t round) { return "r" + std::to_string(round) + " " + std::to_string(id); };

  TChild child([&](TChild& self) {
    if (self.Receive() != "created") return 1;
    auto session = disktest::FileSession(path);
    session->SetConnected(true);
    {
      disktest::TItemsCursor items(*session, u"Items");
      for (int32_t round = 1; round <= kRounds; ++round) {
        if (self.Receive() != "change") return 2;
        session->StartTransaction();
        for (int32_t id : {10, 17}) {
          if (!items.Update(id, name(id, round), id * 10 + round)) return 3;
        }
        if (!items.Delete(round)) return 4;
        items.Insert(100 + round, name(100 + round, round), round);
        session->Commit(false);
        self.Answer("committed");
      }
      if (self.Receive() != "done") return 5;
    }
    session->SetConnected(false);
    return 0;
  });
  ASSERT_TRUE(child.Started());

  auto session = disktest::FileSession(path);
  session->CreateDatabase();
  session->SetConnected(true);
  disktest::TItemsCursor::CreateTable(*session, u"Items");
  {
    disktest::TItemsCursor items(*session, u"Items");
    std::map<int32_t, disktest::TItem> expected;
    for (int32_t id = 1; id <= 20; ++id) {
      items.Insert(id, name(id, 0), id * 10);
      expected[id] = {name(id, 0), id * 10};
    }
    child.Send("created");
    for (int32_t round = 0; round <= kRounds; ++round) {
      SCOPED_TRACE(round);
      if (round > 0) {
        child.Send("change");
        ASSERT_EQ(child.Reply(), "committed");
        for (int32_t id : {10, 17}) expected[id] = {name(id, round), id * 10 + round};
        expected.erase(round);
        expected[100 + round] = {name(100 + round, round), round};
      }
      for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(items.ReadAll(), expected);
        for (const auto& [id, item] : expected) {
          disktest::TItem found;
          EXPECT_TRUE(items.Get(id, found)) << id;
          EXPECT_EQ(found, item) << id;
        }
        disktest::TItem gone;
        if (round > 0) {
          EXPECT_FALSE(items.Get(round, gone));
        }
      }
    }
    child.Send("done");
  }
  EXPECT_EQ(child.Wait(), 0);
  session->SetConnected(false);
}

// The rows after `turns` turns of ProcessesTakingTurns: each turn changes the
// quantity of rows 1..10, the name of one of them, and adds a row.
std::map<int32_t, disktest::TItem> RowsAfterTurns(int32_t turns) {
  std::map<int32_t, disktest::TItem> rows;
  for (int32_t id = 1; id <= 10; ++id) rows[id] = {"n" + std::to_string(id), turns * 100 + id};
  for (int32_t turn = 1; turn <= turns; ++turn) {
    rows[(turn - 1) % 10 + 1].Name = "t" + std::to_string(turn);
    rows[100 + turn] = {"turn " + std::to_string(turn), turn};
  }
  return rows;
}

// One turn's changes, committed.
void TakeTurn(TQLVLocalSession& session, disktest::TItemsCursor& items, int32_t turn) {
  const std::map<int32_t, disktest::TItem> rows = RowsAfterTurns(turn);
  session.StartTransaction();
  for (int32_t id = 1; id <= 10; ++id) {
    if (!items.Update(id, rows.at(id).Name, rows.at(id).Qty)) throw std::runtime_error("row missing");
  }
  items.Insert(100 + turn, rows.at(100 + turn).Name, turn);
  session.Commit(false);
}

// What this process reads: every row by a scan and by key, under one table
// lock held for the whole statement, and then by a scan without it; "ok"
// when each is exactly `expected`.
std::string CheckRows(disktest::TItemsCursor& items, const std::map<int32_t, disktest::TItem>& expected) {
  items.Cursor().LockTable(false);
  std::map<int32_t, disktest::TItem> byKey;
  for (const auto& [id, item] : expected) {
    if (!items.Get(id, byKey[id])) byKey.erase(id);
  }
  const std::map<int32_t, disktest::TItem> scanned = items.ReadAll();
  items.Cursor().UnlockTable(false);
  if (scanned != expected) return "scan under the statement's lock differs";
  if (byKey != expected) return "lookups under the statement's lock differ";
  if (items.ReadAll() != expected) return "scan differs";
  return "ok";
}

// The two processes take turns: one commits a change of the table, the
// other reads it and commits the next. Both hold pages, page maps and a
// table state from their own last turn; every read must see exactly the
// other's last commit, never its own older view.
TEST_F(QLVDiskDatabaseProcessTest, ProcessesTakingTurnsEachReadTheOthersLastCommit) {
  const std::string path = PathOf("shared.qdb");
  constexpr int32_t kTurns = 8;

  TChild child([&](TChild& self) {
    if (self.Receive() != "created") return 1;
    auto session = disktest::FileSession(path);
    session->SetConnected(true);
    {
      disktest::TItemsCursor items(*session, u"Items");
      for (int32_t turn = 2; turn <= kTurns; turn += 2) {
        if (self.Receive() != "turn " + std::to_string(turn - 1)) return 2;
        const std::string seen = CheckRows(items, RowsAfterTurns(turn - 1));
        if (seen != "ok") {
          self.Answer(seen);
          return 3;
        }
        TakeTurn(*session, items, turn);
        self.Answer("turn " + std::to_string(turn));
      }
    }
    session->SetConnected(false);
    return 0;
  });
  ASSERT_TRUE(child.Started());

  auto session = disktest::FileSession(path);
  session->CreateDatabase();
  session->SetConnected(true);
  disktest::TItemsCursor::CreateTable(*session, u"Items");
  {
    disktest::TItemsCursor items(*session, u"Items");
    for (const auto& [id, item] : RowsAfterTurns(0)) items.Insert(id, item.Name, item.Qty);
    child.Send("created");
    for (int32_t turn = 1; turn < kTurns; turn += 2) {
      SCOPED_TRACE(turn);
      if (turn > 1) {
        ASSERT_EQ(CheckRows(items, RowsAfterTurns(turn - 1)), "ok");
      }
      TakeTurn(*session, items, turn);
      child.Send("turn " + std::to_string(turn));
      ASSERT_EQ(child.Reply(), "turn " + std::to_string(turn + 1));
    }
    EXPECT_EQ(CheckRows(items, RowsAfterTurns(kTurns)), "ok");
  }
  EXPECT_EQ(child.Wait(), 0);
  session->SetConnected(false);
}

// A statement holds the table's lock among processes for all its reads: the
// other process's commit waits for it, the statement reads the same rows
// throughout, and the next statement reads the commit.
TEST_F(QLVDiskDatabaseProcessTest, CommitOfTheOtherProcessWaitsForAStatementAndShowsInTheNext) {
  const std::string path = PathOf("shared.qdb");
  // Long enough for the commit to outlast the statement on a busy machine.
  constexpr TQLVLockParams kPatient{500, 10};

  TChild child([&](TChild& self) {
    if (self.Receive() != "created") return 1;
    auto session = disktest::FileSession(path, {}, kPatient);
    session->SetConnected(true);
    {
      disktest::TItemsCursor items(*session, u"Items");
      if (self.Receive() != "commit") return 2;
      self.Answer("committing");
      TakeTurn(*session, items, 1);
      self.Answer("committed");
    }
    session->SetConnected(false);
    return 0;
  });
  ASSERT_TRUE(child.Started());

  auto session = disktest::FileSession(path, {}, kPatient);
  session->CreateDatabase();
  session->SetConnected(true);
  disktest::TItemsCursor::CreateTable(*session, u"Items");
  {
    disktest::TItemsCursor items(*session, u"Items");
    for (const auto& [id, item] : RowsAfterTurns(0)) items.Insert(id, item.Name, item.Qty);
    child.Send("created");
    items.Cursor().LockTable(false);
    EXPECT_EQ(items.ReadAll(), RowsAfterTurns(0));
    child.Send("commit");
    EXPECT_EQ(child.Reply(), "committing");
    // The commit is under way in the other process meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(items.ReadAll(), RowsAfterTurns(0));
    disktest::TItem row;
    ASSERT_TRUE(items.Get(1, row));
    EXPECT_EQ(row, RowsAfterTurns(0).at(1));
    items.Cursor().UnlockTable(false);
    EXPECT_EQ(child.Reply(), "committed");
    EXPECT_EQ(items.ReadAll(), RowsAfterTurns(1));
  }
  EXPECT_EQ(child.Wait(), 0);
  session->SetConnected(false);
}

}  // namespace
}  // namespace qlv
