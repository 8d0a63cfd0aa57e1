// Disk databases as the local sessions use them: one shared object per
// file, session slots and numbering, the file's settings shown to the
// session, and two processes committing to one file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVTableData.h"
#include "tests/support/DiskDatabaseChecker.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/ChildProcessTestSupport.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using tabletest::kID;
using test::CodeOf;

std::unique_ptr<TQLVLocalSession> SessionOn(const std::string& path, bool exclusive = false) {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetDatabaseFileName(path);
  session->SetExclusive(exclusive);
  session->SetLockParams(test::kDiskLockParams);
  TQLVOptions options;
  options.MaxSessionCount = 5;
  options.PageSize = 4096;
  options.ExtentPageCount = 8;
  options.RandomSearchRetryCount = 10;
  session->SetOptions(options);
  return session;
}

class QLVDiskDatabaseSessionTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FPath = PathOf("sessions.qdb");
    SessionOn(FPath)->CreateDatabase();
  }
  TQLVDatabaseData* Registered() { return FindDatabaseData(false, false, FPath, u""); }
  // Small pages give a tree nodes between the root and the leaves early.
  std::string SmallPagesDatabase() {
    const std::string path = PathOf("small-pages.qdb");
    auto maker = SessionOn(path);
    TQLVOptions options = maker->Options();
    options.PageSize = 1024;
    maker->SetOptions(options);
    maker->CreateDatabase();
    return path;
  }

  std::string FPath;
};

TEST_F(QLVDiskDatabaseSessionTest, SessionsShareOneObjectAndTheSixthFindsNoSlot) {
  EXPECT_EQ(Registered(), nullptr) << "creating leaves no object behind";
  std::vector<std::unique_ptr<TQLVLocalSession>> sessions;
  for (int32_t id = 0; id < 5; ++id) {
    sessions.push_back(SessionOn(FPath));
    sessions.back()->SetConnected(true);
    EXPECT_EQ(sessions.back()->SessionID(), id);
    EXPECT_EQ(sessions.back()->DatabaseData(), sessions.front()->DatabaseData());
  }
  ASSERT_NE(Registered(), nullptr);
  EXPECT_EQ(Registered(), sessions.front()->DatabaseData());

  auto sixth = SessionOn(FPath);
  EXPECT_EQ(CodeOf([&] { sixth->SetConnected(true); }), 10842);
  EXPECT_FALSE(sixth->Connected());
  EXPECT_EQ(Registered()->SessionsCount(), 5);

  sessions[3]->SetConnected(false);
  sixth->SetConnected(true);
  EXPECT_EQ(sixth->SessionID(), 3);
  sixth->SetConnected(false);
  for (auto& session : sessions) session->SetConnected(false);
  // The last one out closed the file and freed the object.
  EXPECT_EQ(Registered(), nullptr);
}

TEST_F(QLVDiskDatabaseSessionTest, ExclusiveSessionsAreNumberedAndSeeTheFilesSettings) {
  auto first = SessionOn(FPath, true);
  TQLVOptions asked = first->Options();
  asked.MaxSessionCount = 1000;
  asked.PageSize = 8192;
  first->SetOptions(asked);
  first->SetConnected(true);
  EXPECT_EQ(first->SessionID(), 1);
  EXPECT_EQ(first->Options().MaxSessionCount, 5u);
  EXPECT_EQ(first->Options().PageSize, 4096u);
  EXPECT_EQ(first->Options().RandomSearchRetryCount, 10u);
  auto second = SessionOn(FPath, true);
  second->SetConnected(true);
  EXPECT_EQ(second->SessionID(), 2);
  EXPECT_EQ(second->Options().MaxSessionCount, 5u);
  second->SetConnected(false);
  first->SetConnected(false);
  EXPECT_EQ(Registered(), nullptr);
}

TEST_F(QLVDiskDatabaseSessionTest, WrongPasswordLeavesNoObjectAndTheRightOneConnects) {
  const std::string path = PathOf("secret.qdb");
  {
    auto maker = SessionOn(path);
    maker->CryptoParams()->Password = "right";
    maker->CryptoParams()->CryptoAlgorithm = craRijndael_256;
    maker->CreateDatabase();
  }
  auto session = SessionOn(path);
  session->CryptoParams()->Password = "wrong";
  EXPECT_EQ(CodeOf([&] { session->SetConnected(true); }), 10712);
  EXPECT_FALSE(session->Connected());
  EXPECT_EQ(FindDatabaseData(false, false, path, u""), nullptr);
  session->CryptoParams()->Password = "right";
  session->SetConnected(true);
  EXPECT_EQ(session->CryptoParams()->CryptoAlgorithm, craRijndael_256);
  session->SetConnected(false);
}

int32_t CountRows(TQLVCursor& cursor, int64_t& sum) {
  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer.Data());
  cursor.InternalFirst();
  int32_t count = 0;
  sum = 0;
  while (cursor.GetRecordBuffer(grmNext) == grrOK) {
    int32_t id = 0;
    GetRecordFieldData(kID, *cursor.FieldDefs(), &id, buffer.Data());
    sum += id;
    ++count;
  }
  return count;
}

void Post(TQLVCursor& cursor, int32_t id) {
  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer.Data());
  cursor.InternalInitRecord(buffer.Data(), true);
  SetRecordFieldData(kID, *cursor.FieldDefs(), &id, buffer.Data());
  cursor.InternalPost(true);
  if (cursor.ErrorCode() != 0) throw std::runtime_error("post refused: " + std::to_string(cursor.ErrorCode()));
}

// The session's own cursor on `table`, as a dataset gets it.
std::unique_ptr<TQLVCursor> SessionCursor(TQLVLocalSession& session, std::u16string_view table) {
  return std::unique_ptr<TQLVCursor>(session.CreateCursor(table, false));
}

// Journal flushes of the session's file so far.
uint64_t JournalFlushes(TQLVLocalSession& session) {
  auto* store = dynamic_cast<TQLVDiskPageManager*>(session.DatabaseData()->PageManager());
  if (store == nullptr || store->DatabaseFile().Journal() == nullptr) throw std::runtime_error("no journal");
  return store->DatabaseFile().Journal()->FlushCount();
}

// A commit keeps everything it overwrites (pages of both indexes, the
// table state, the maps) with one journal flush before its writes, and one
// more to empty the journal after them: not one flush per page, however
// many rows it holds.
TEST_F(QLVDiskDatabaseSessionTest, CommitsFlushTheJournalAFewTimesWhateverTheirSize) {
  struct TJournalOn {
    const bool was = TQLVDiskPageManager::JournalByDefault();
    TJournalOn() { TQLVDiskPageManager::SetJournalByDefault(true); }
    ~TJournalOn() { TQLVDiskPageManager::SetJournalByDefault(was); }
  } journalOn;
  const std::string path = PathOf("journal.qdb");
  auto session = SessionOn(path, true);
  session->CreateDatabase();
  session->SetConnected(true);
  auto cursor = SessionCursor(*session, u"Items");
  TQLVFieldDefs fields;
  tabletest::AddTableFields(fields);
  TQLVIndexDefs indexes;
  tabletest::AddIndex(indexes, u"PK", {u"ID"}, true);
  tabletest::AddIndex(indexes, u"IX_NAME", {u"NAME"});
  cursor->CreateTable(&fields, &indexes, nullptr);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  int32_t next = 0;
  auto post = [&] {
    const int32_t id = next++;
    // Names in an order unrelated to the key, so the second index is written
    // all over.
    const std::string name = std::to_string(static_cast<uint32_t>(id) * 2654435761u);
    cursor->InternalInitRecord(buffer.Data(), true);
    SetRecordFieldData(kID, *cursor->FieldDefs(), &id, buffer.Data());
    SetRecordFieldData(tabletest::kName, *cursor->FieldDefs(), name.c_str(), buffer.Data());
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->ErrorCode(), 0);
  };
  // Enough rows first that both indexes have several pages.
  session->StartTransaction();
  for (int i = 0; i < 2000; ++i) post();
  session->Commit(true);

  constexpr int kAutoCommits = 40;
  uint64_t before = JournalFlushes(*session);
  for (int i = 0; i < kAutoCommits; ++i) post();
  const double perAutoCommit = static_cast<double>(JournalFlushes(*session) - before) / kAutoCommits;
  constexpr int kTransactions = 10;
  before = JournalFlushes(*session);
  for (int i = 0; i < kTransactions; ++i) {
    session->StartTransaction();
    for (int row = 0; row < 100; ++row) post();
    session->Commit(i % 2 == 0);
  }
  const double perTransaction = static_cast<double>(JournalFlushes(*session) - before) / kTransactions;
  // Two per commit, the batch and the emptying. The maps' writes of an
  // allocation between commits (a split, a new data page) wait for the
  // next commit's batch.
  EXPECT_DOUBLE_EQ(perAutoCommit, 2.0);
  EXPECT_DOUBLE_EQ(perTransaction, 2.0);

  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
  cursor.reset();
  session->SetConnected(false);
  session->SetConnected(true);
  auto reader = SessionCursor(*session, u"Items");
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  int64_t sum = 0;
  EXPECT_EQ(CountRows(*reader, sum), next);
  reader.reset();
  session->SetConnected(false);
}

// The last cursors of a table closed by several threads at once: the one
// table object is freed exactly once, after every close is done with it,
// and a later open makes a new one. Each cursor has read the rows, so a
// close has cached pages to hand back and takes a while.
TEST_F(QLVDiskDatabaseSessionTest, LastCursorsClosedAtOnceFreeTheTableOnce) {
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<TQLVLocalSession>> sessions;
  for (int i = 0; i < kThreads; ++i) {
    sessions.push_back(SessionOn(FPath));
    sessions.back()->SetConnected(true);
  }
  {
    auto maker = SessionCursor(*sessions[0], u"Items");
    TQLVFieldDefs fields;
    tabletest::AddTableFields(fields);
    maker->CreateTable(&fields, nullptr, nullptr);
    maker->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    sessions[0]->StartTransaction();
    for (int32_t id = 0; id < 100; ++id) Post(*maker, id);
    sessions[0]->Commit(false);
  }
  for (int round = 0; round < 60; ++round) {
    std::vector<std::unique_ptr<TQLVCursor>> cursors;
    for (auto& session : sessions) {
      cursors.push_back(SessionCursor(*session, u"Items"));
      cursors.back()->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      int64_t sum = 0;
      ASSERT_EQ(CountRows(*cursors.back(), sum), 100);
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        cursors[static_cast<size_t>(i)].reset();
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(sessions[0]->DatabaseData()->TableDataCount(), 0) << "round " << round;
  }
  for (auto& session : sessions) session->SetConnected(false);
}

// ---- Two processes -----------------------------------------------------------

TEST_F(QLVDiskDatabaseSessionTest, RowsCommittedInOneProcessAreReadInTheOther) {
  // Started before this process opens anything, so nothing open is shared.
  test::TChild child([&](test::TChild& self) {
    if (self.Receive() != "committed") return 90;
    auto session = SessionOn(FPath);
    session->SetConnected(true);
    auto cursor = SessionCursor(*session, u"Items");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    int64_t sum = 0;
    const int32_t count = CountRows(*cursor, sum);
    self.Answer(std::to_string(count) + " " + std::to_string(sum));
    // This process commits too; the other reads it.
    session->StartTransaction();
    Post(*cursor, 500);
    session->Commit(true);
    self.Answer("committed");
    const int status = self.Receive() == "done" ? 0 : 2;
    cursor.reset();
    session->SetConnected(false);
    return status;
  });
  ASSERT_TRUE(child.Started());
  auto session = SessionOn(FPath);
  session->SetConnected(true);
  auto cursor = SessionCursor(*session, u"Items");
  TQLVFieldDefs fields;
  tabletest::AddTableFields(fields);
  cursor->CreateTable(&fields, nullptr, nullptr);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  session->StartTransaction();
  for (int32_t id : {1, 2, 3, 4}) Post(*cursor, id);
  session->Commit(true);
  child.Send("committed");
  EXPECT_EQ(child.Reply(), "4 10");
  EXPECT_EQ(child.Reply(), "committed");
  int64_t sum = 0;
  EXPECT_EQ(CountRows(*cursor, sum), 5);
  EXPECT_EQ(sum, 510);
  child.Send("done");
  EXPECT_EQ(child.Wait(), 0);
  cursor.reset();
  session->SetConnected(false);
}

// While one session's transaction has rows pending, another session's
// cursor reads only the committed rows: in a scan and in the count, before
// the rollback and after it; the rows appear once the transaction commits.
TEST_F(QLVDiskDatabaseSessionTest, AnotherSessionReadsOnlyCommittedRowsOfAPendingTransaction) {
  auto writer = SessionOn(FPath);
  writer->SetConnected(true);
  auto reader = SessionOn(FPath);
  reader->SetConnected(true);
  auto cursor = SessionCursor(*writer, u"T");
  TQLVFieldDefs fields;
  tabletest::AddTableFields(fields);
  TQLVIndexDefs indexes;
  tabletest::AddIndex(indexes, u"PK", {u"ID"}, true);
  cursor->CreateTable(&fields, &indexes, nullptr);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  Post(*cursor, 1);
  auto other = SessionCursor(*reader, u"T");
  other->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  int64_t sum = 0;
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    writer->StartTransaction();
    Post(*cursor, 2);
    Post(*cursor, 3);
    EXPECT_EQ(CountRows(*other, sum), 1);
    EXPECT_EQ(sum, 1);
    EXPECT_EQ(other->GetRecordCount(), 1);
    if (commit) {
      writer->Commit(false);
    } else {
      writer->Rollback();
    }
    EXPECT_EQ(CountRows(*other, sum), commit ? 3 : 1);
    EXPECT_EQ(other->GetRecordCount(), commit ? 3 : 1);
  }
  cursor.reset();
  other.reset();
  reader->SetConnected(false);
  writer->SetConnected(false);
}

// A scan steps through one row page in many calls; whatever is changed
// between two of them, by another session or another cursor of the
// scanning one, is what the next steps read, and a change still pending in
// a transaction is not.
TEST_F(QLVDiskDatabaseSessionTest, AScanReadsEveryChangeMadeBetweenTwoOfItsSteps) {
  struct TCase {
    const char* Name;
    bool SameSession;
    bool InTransaction;
    bool Commit;
    bool Delete;
  };
  const TCase cases[] = {
      {"edit of another session", false, false, false, false},
      {"delete of another session", false, false, false, true},
      {"edit committed by another session", false, true, true, false},
      {"edit pending in another session", false, true, false, false},
      {"delete committed by another session", false, true, true, true},
      {"edit of another cursor of the session", true, false, false, false},
      {"delete of another cursor of the session", true, false, false, true},
  };
  constexpr int32_t kRows = 20;
  constexpr int32_t kStop = 5;  // the row the scan stands on meanwhile
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = PathOf(std::string("scan-") + std::to_string(&c - cases) + ".qdb");
    SessionOn(path)->CreateDatabase();
    auto writer = SessionOn(path, true);
    writer->SetConnected(true);
    auto reader = SessionOn(path, true);
    reader->SetConnected(true);
    {
      auto maker = SessionCursor(*writer, u"T");
      TQLVFieldDefs fields;
      tabletest::AddTableFields(fields);
      maker->CreateTable(&fields, nullptr, nullptr);
    }
    auto changer = SessionCursor(c.SameSession ? *reader : *writer, u"T");
    changer->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    {
      TQLVMemoryBlock row = changer->AllocateRecordBuffer();
      changer->SetCurrentRecordBuffer(row.Data());
      for (int32_t id = 1; id <= kRows; ++id) {
        changer->InternalInitRecord(row.Data(), true);
        SetRecordFieldData(kID, *changer->FieldDefs(), &id, row.Data());
        SetRecordFieldData(tabletest::kQty, *changer->FieldDefs(), &id, row.Data());
        changer->InternalPost(true);
        ASSERT_EQ(changer->ErrorCode(), 0);
      }
    }
    auto scan = SessionCursor(*reader, u"T");
    scan->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = scan->AllocateRecordBuffer();
    scan->SetCurrentRecordBuffer(buffer.Data());
    const TQLVFieldDefs& defs = *scan->FieldDefs();
    // ID -> QTY of the rows read; a null QTY reads as -1.
    auto step = [&](std::map<int32_t, int32_t>& read) {
      if (scan->GetRecordBuffer(grmNext) != grrOK) return false;
      int32_t id = 0;
      int32_t qty = -1;
      GetRecordFieldData(kID, defs, &id, buffer.Data());
      if (!IsRecordFieldNull(buffer.Data(), tabletest::kQty)) {
        GetRecordFieldData(tabletest::kQty, defs, &qty, buffer.Data());
      }
      read[id] = qty;
      return true;
    };
    std::map<int32_t, int32_t> before;
    scan->InternalFirst();
    for (int32_t i = 0; i < kStop; ++i) ASSERT_TRUE(step(before));
    // Store order is the order of the posts: the changed row is still ahead.
    std::map<int32_t, int32_t> first;
    for (int32_t id = 1; id <= kStop; ++id) first[id] = id;
    ASSERT_EQ(before, first);
    const int32_t target = kStop + 1;
    TQLVMemoryBlock changed = changer->AllocateRecordBuffer();
    changer->SetCurrentRecordBuffer(changed.Data());
    changer->InternalFirst();
    bool found = false;
    while (!found && changer->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(kID, *changer->FieldDefs(), &id, changed.Data());
      found = id == target;
    }
    ASSERT_TRUE(found);
    if (c.InTransaction) writer->StartTransaction();
    if (c.Delete) {
      changer->InternalDelete();
    } else {
      changer->InternalEdit();
      ASSERT_EQ(changer->ErrorCode(), 0);
      const int32_t qty = 1000;
      SetRecordFieldData(tabletest::kQty, *changer->FieldDefs(), &qty, changed.Data());
      changer->InternalPost(false);
    }
    ASSERT_EQ(changer->ErrorCode(), 0);
    if (c.InTransaction && c.Commit) writer->Commit(false);
    std::map<int32_t, int32_t> after;
    while (step(after)) {}
    if (c.InTransaction && !c.Commit) writer->Rollback();
    const bool seen = !c.InTransaction || c.Commit;
    std::map<int32_t, int32_t> expected;
    for (int32_t id = kStop + 1; id <= kRows; ++id) expected[id] = id;
    if (seen && c.Delete) expected.erase(target);
    if (seen && !c.Delete) expected[target] = 1000;
    EXPECT_EQ(after, expected);
    scan.reset();
    changer.reset();
    reader->SetConnected(false);
    writer->SetConnected(false);
  }
}

// Two sessions of one exclusive file: the maps' writes of the pages one
// allocates in its transaction wait in memory, and the other's commits
// take them in with their own. The first one's rollback frees the pages
// again. The file they leave is sound, leaks nothing, and holds every row
// the second committed and none of the first's.
TEST_F(QLVDiskDatabaseSessionTest, AllocationsHeldForOneSessionGoWithAnothersCommits) {
  struct TJournalOn {
    const bool was = TQLVDiskPageManager::JournalByDefault();
    TJournalOn() { TQLVDiskPageManager::SetJournalByDefault(true); }
    ~TJournalOn() { TQLVDiskPageManager::SetJournalByDefault(was); }
  } journalOn;
  const std::string path = PathOf("held.qdb");
  auto first = SessionOn(path, true);
  first->CreateDatabase();
  first->SetConnected(true);
  auto second = SessionOn(path, true);
  second->SetConnected(true);
  ASSERT_EQ(first->DatabaseData(), second->DatabaseData());
  auto makeTable = [](TQLVLocalSession& session, std::u16string_view name) {
    auto cursor = SessionCursor(session, name);
    TQLVFieldDefs fields;
    tabletest::AddTableFields(fields);
    TQLVIndexDefs indexes;
    tabletest::AddIndex(indexes, u"PK", {u"ID"}, true);
    cursor->CreateTable(&fields, &indexes, nullptr);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return cursor;
  };
  auto rolledBack = makeTable(*first, u"Rolled");
  auto kept = makeTable(*second, u"Kept");
  first->StartTransaction();
  for (int32_t id = 0; id < 400; ++id) {
    Post(*rolledBack, id);
    if (id % 10 == 0) Post(*kept, id);
  }
  first->Rollback();
  for (int32_t id = 400; id < 410; ++id) Post(*kept, id);
  rolledBack.reset();
  kept.reset();
  first->SetConnected(false);
  second->SetConnected(false);

  const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(path);
  EXPECT_TRUE(report.Sound()) << report.Text();
  EXPECT_EQ(report.LeakedPages, 0);
  first->SetConnected(true);
  int64_t sum = 0;
  auto reader = SessionCursor(*first, u"Kept");
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(CountRows(*reader, sum), 50);
  reader = SessionCursor(*first, u"Rolled");
  reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(CountRows(*reader, sum), 0);
  reader.reset();
  first->SetConnected(false);
}

// ---- Index searches and the root page they keep ----

// A cursor on a table with the ID primary key "PK" that finds and deletes
// rows by ID through that index.
class TKeyFinder {
 public:
  TKeyFinder(TQLVLocalSession& session, std::u16string_view table) {
    Cursor = SessionCursor(session, table);
    Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    Cursor->SetIndexName(u"PK");
    FKey = Cursor->AllocateRecordBuffer();
    Cursor->InternalInitRecord(FKey.Data(), true);
    Cursor->SetKeyBuffer(FKey.Data());
    Cursor->SetKeyFieldCount(1);
    FRow = Cursor->AllocateRecordBuffer();
  }
  bool Finds(int32_t id) {
    Cursor->SetCurrentRecordBuffer(FRow.Data());
    SetRecordFieldData(kID, *Cursor->FieldDefs(), &id, FKey.Data());
    if (!Cursor->FindKey(scEqual) || Cursor->GetRecordBuffer(grmCurrent) != grrOK) return false;
    int32_t found = 0;
    GetRecordFieldData(kID, *Cursor->FieldDefs(), &found, FRow.Data());
    return found == id;
  }
  void DeleteAll() {
    Cursor->SetCurrentRecordBuffer(FRow.Data());
    for (;;) {
      Cursor->InternalFirst();
      if (Cursor->GetRecordBuffer(grmNext) != grrOK) break;
      Cursor->InternalDelete();
      if (Cursor->ErrorCode() != 0) throw std::runtime_error("delete refused");
    }
  }
  void Delete(int32_t id) {
    if (!Finds(id)) throw std::runtime_error("no row " + std::to_string(id));
    Cursor->InternalDelete();
    if (Cursor->ErrorCode() != 0) throw std::runtime_error("delete refused: " + std::to_string(Cursor->ErrorCode()));
  }

  // The buffers go after the cursor that points at them.
  TQLVMemoryBlock FKey;
  TQLVMemoryBlock FRow;
  std::unique_ptr<TQLVCursor> Cursor;
};

// With `nameIndex`, NAME is indexed as well ("IX_NAME").
void CreateKeyedTable(TQLVLocalSession& session, std::u16string_view table, bool nameIndex = false) {
  auto maker = SessionCursor(session, table);
  TQLVFieldDefs fields;
  tabletest::AddTableFields(fields);
  TQLVIndexDefs indexes;
  tabletest::AddIndex(indexes, u"PK", {u"ID"}, true);
  if (nameIndex) tabletest::AddIndex(indexes, u"IX_NAME", {u"NAME"});
  maker->CreateTable(&fields, &indexes, nullptr);
}

// The depth of the primary index of `table`, from its pages as cached.
int32_t IndexDepth(TQLVLocalSession& session, std::u16string_view table) {
  TQLVTableData* data = session.DatabaseData()->FindTableDataByName(table);
  if (data == nullptr || data->IndexDefs() == nullptr) throw std::runtime_error("no index");
  int32_t pageNo = data->IndexDefs()->GetIndexDef(0)->FRootPageNo;
  for (int32_t depth = 1;; ++depth) {
    const TQLVPage* page = data->Cache()->PeekSharedPage(pageNo);
    if (page == nullptr) throw std::runtime_error("index page not cached");
    const uint8_t* b = page->PageBuffer();
    if (b[1] != 0) return depth;
    // A node: the first entry's child follows its key.
    pageNo = DecodeFixed<int32_t>(b + 18 + DecodeFixed<uint16_t>(b + 16) + DecodeFixed<uint16_t>(b + 12));
  }
}

// A reading session's searches start at the root and node pages kept from
// its last search. Whatever a writer changes, rolls back, commits, splits
// or deletes in between, each search sees what is committed then, and the
// writer its own changes. A root that is the only leaf changes with every
// row; the pages above the leaves only when a leaf splits or merges.
void SearchesFollowEveryChangeOfAnotherSession(const std::string& path, std::u16string_view table, int32_t rows,
                                               int32_t depth) {
  auto writerSession = SessionOn(path);
  writerSession->SetConnected(true);
  auto readerSession = SessionOn(path);
  readerSession->SetConnected(true);
  CreateKeyedTable(*writerSession, table);
  {
    TKeyFinder writer(*writerSession, table);
    TKeyFinder reader(*readerSession, table);
    // Even IDs 2 .. 2 x rows; odd ones come later between them.
    writerSession->StartTransaction();
    for (int32_t i = 1; i <= rows; ++i) Post(*writer.Cursor, 2 * i);
    writerSession->Commit(false);
    const int32_t last = 2 * rows;
    EXPECT_TRUE(reader.Finds(2));
    EXPECT_TRUE(reader.Finds(last));
    EXPECT_FALSE(reader.Finds(3));
    EXPECT_EQ(IndexDepth(*readerSession, table), depth);

    // Pending: the reader sees the committed rows, the writer its own.
    writerSession->StartTransaction();
    Post(*writer.Cursor, 3);
    writer.Delete(2);
    EXPECT_FALSE(reader.Finds(3));
    EXPECT_TRUE(reader.Finds(2));
    EXPECT_TRUE(writer.Finds(3));
    EXPECT_FALSE(writer.Finds(2));
    writerSession->Rollback();
    EXPECT_FALSE(reader.Finds(3));
    EXPECT_TRUE(reader.Finds(2));
    EXPECT_FALSE(writer.Finds(3));
    EXPECT_TRUE(writer.Finds(2));

    writerSession->StartTransaction();
    Post(*writer.Cursor, 3);
    writer.Delete(2);
    writerSession->Commit(false);
    EXPECT_TRUE(reader.Finds(3));
    EXPECT_FALSE(reader.Finds(2));

    // Enough rows past the end to split the root (and the leaves) again.
    writerSession->StartTransaction();
    for (int32_t id = last + 1; id <= last + 900; ++id) Post(*writer.Cursor, id);
    writerSession->Commit(false);
    for (int32_t id : {3, last, last + 1, last + 450, last + 900}) EXPECT_TRUE(reader.Finds(id)) << id;
    // A change of its own, without a transaction.
    Post(*writer.Cursor, -5);
    EXPECT_TRUE(reader.Finds(-5));

    // Every row deleted: the tree shrinks, its pages are freed, and new
    // rows take them again.
    writerSession->StartTransaction();
    writer.DeleteAll();
    writerSession->Commit(false);
    EXPECT_FALSE(reader.Finds(3));
    EXPECT_FALSE(reader.Finds(-5));
    writerSession->StartTransaction();
    for (int32_t id = 5001; id <= 5010; ++id) Post(*writer.Cursor, id);
    writerSession->Commit(false);
    EXPECT_TRUE(reader.Finds(5005));
    EXPECT_FALSE(reader.Finds(3));
    EXPECT_FALSE(reader.Finds(last + 450));
  }
  readerSession->SetConnected(false);
  writerSession->SetConnected(false);
}

TEST_F(QLVDiskDatabaseSessionTest, IndexSearchesFollowEveryChangeOfAnotherSessionToTheRoot) {
  {
    SCOPED_TRACE("root is the leaf");
    SearchesFollowEveryChangeOfAnotherSession(FPath, u"Small", 4, 1);
  }
  {
    SCOPED_TRACE("root above the leaves");
    SearchesFollowEveryChangeOfAnotherSession(FPath, u"Large", 1500, 2);
  }
}

// Small pages give a tree with nodes between the root and the leaves.
TEST_F(QLVDiskDatabaseSessionTest, IndexSearchesFollowEveryChangeOfAnotherSessionToTheNodes) {
  const std::string path = SmallPagesDatabase();
  SearchesFollowEveryChangeOfAnotherSession(path, u"Deep", 12000, 3);
}

// Another process's commit changes the file beneath the kept pages: this
// process learns of it by the table's stamp at its next lock, and its next
// search reads the root and the nodes again. Small pages give the tree
// nodes between the root and the leaves; the other process splits the
// last leaves, and so changes the last node.
TEST_F(QLVDiskDatabaseSessionTest, IndexSearchesSeeAnotherProcessCommitOverKeptPages) {
  const std::string path = SmallPagesDatabase();
  constexpr int32_t kRows = 12000;
  constexpr int32_t kLast = 2 * kRows;
  test::TChild child([&](test::TChild& self) {
    if (self.Receive() != "go") return 90;
    auto session = SessionOn(path);
    session->SetConnected(true);
    {
      TKeyFinder writer(*session, u"T");
      session->StartTransaction();
      Post(*writer.Cursor, 3);
      writer.Delete(2);
      for (int32_t id = kLast + 1; id <= kLast + 900; ++id) Post(*writer.Cursor, id);
      session->Commit(true);
    }
    self.Answer("committed");
    const int status = self.Receive() == "done" ? 0 : 2;
    session->SetConnected(false);
    return status;
  });
  ASSERT_TRUE(child.Started());
  auto session = SessionOn(path);
  session->SetConnected(true);
  CreateKeyedTable(*session, u"T");
  {
    TKeyFinder reader(*session, u"T");
    session->StartTransaction();
    for (int32_t i = 1; i <= kRows; ++i) Post(*reader.Cursor, 2 * i);
    session->Commit(true);
    // Twice each, so the second search starts at the kept pages.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_TRUE(reader.Finds(2));
      EXPECT_FALSE(reader.Finds(3));
      EXPECT_TRUE(reader.Finds(kLast));
      EXPECT_FALSE(reader.Finds(kLast + 450));
    }
    EXPECT_EQ(IndexDepth(*session, u"T"), 3);
    child.Send("go");
    EXPECT_EQ(child.Reply(), "committed");
    EXPECT_TRUE(reader.Finds(3));
    EXPECT_FALSE(reader.Finds(2));
    EXPECT_TRUE(reader.Finds(6));
    for (int32_t id : {kLast, kLast + 1, kLast + 450, kLast + 900}) EXPECT_TRUE(reader.Finds(id)) << id;
  }
  child.Send("done");
  EXPECT_EQ(child.Wait(), 0);
  session->SetConnected(false);
}

// A dropped cache (as after a journal undone beneath it) takes the kept
// root with it even though the table's stamp stays: the next search reads
// the root from the file, here damaged on purpose, and says so.
TEST_F(QLVDiskDatabaseSessionTest, ADroppedCacheTakesTheKeptRootWithIt) {
  auto session = SessionOn(FPath);
  session->SetConnected(true);
  CreateKeyedTable(*session, u"T");
  TKeyFinder reader(*session, u"T");
  for (int32_t id : {2, 4, 6}) Post(*reader.Cursor, id);
  ASSERT_TRUE(reader.Finds(4));

  TQLVTableData* table = session->DatabaseData()->FindTableDataByName(u"T");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->IndexDefs()->Count(), 1);
  const int32_t root = table->IndexDefs()->GetIndexDef(0)->FRootPageNo;
  const TQLVPage* cached = table->Cache()->PeekSharedPage(root);
  ASSERT_NE(cached, nullptr);
  // The file holds the page as cached (no encryption): found by its bytes.
  const std::string file = test::ReadFileBytes(FPath);
  const std::string page(reinterpret_cast<const char*>(cached->PageBuffer()), static_cast<size_t>(cached->PageSize()));
  const size_t at = file.find(page);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(file.find(page, at + 1), std::string::npos);
  // IsLeaf 7: no page of any tree.
  test::PatchFileBytes(FPath, static_cast<int64_t>(at) + 1, std::string(1, '\x07'));

  // Same stamp, still cached: the search does not look at the file.
  EXPECT_TRUE(reader.Finds(4));
  table->Cache()->ClearAllSharedPages();
  EXPECT_EQ(CodeOf([&] { reader.Finds(4); }), 20083);
  test::PatchFileBytes(FPath, static_cast<int64_t>(at) + 1, std::string(1, '\x01'));
  table->Cache()->ClearAllSharedPages();
  EXPECT_TRUE(reader.Finds(4));
  reader.Cursor.reset();
  session->SetConnected(false);
}

// Deletes by key of two sessions on one shared file, over a text index of
// long runs of equal names: a rolled-back batch, another session's commit
// between one session's deletes, and pages emptied and taken again by new
// rows. Each delete must take its own row, its own entry of each index and
// its own text item: the rows and names read back are the model's, and the
// file is sound with no item or page left over.
TEST_F(QLVDiskDatabaseSessionTest, DeletesByKeyTakeTheirOwnEntriesAndItemsWhateverHappensBetween) {
  auto first = SessionOn(FPath);
  first->SetConnected(true);
  auto second = SessionOn(FPath);
  second->SetConnected(true);
  struct TSide {
    std::unique_ptr<TQLVCursor> cursor;
    TQLVMemoryBlock buffer;
    TQLVMemoryBlock key;
  };
  const auto open = [](TQLVLocalSession& session, bool create) {
    TSide side;
    side.cursor = SessionCursor(session, u"T");
    if (create) {
      TQLVFieldDefs fields;
      tabletest::AddTableFields(fields);
      TQLVIndexDefs indexes;
      tabletest::AddIndex(indexes, u"PK", {u"ID"}, true);
      tabletest::AddIndex(indexes, u"IX_NAME", {u"NAME"});
      side.cursor->CreateTable(&fields, &indexes, nullptr);
    }
    side.cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    side.buffer = side.cursor->AllocateRecordBuffer();
    side.key = side.cursor->AllocateRecordBuffer();
    side.cursor->SetCurrentRecordBuffer(side.buffer.Data());
    side.cursor->SetIndexName(u"PK");
    side.cursor->InternalInitRecord(side.key.Data(), true);
    side.cursor->SetKeyBuffer(side.key.Data());
    side.cursor->SetKeyFieldCount(1);
    return side;
  };
  TSide a = open(*first, true);
  TSide b = open(*second, false);
  // Seven names only, of lengths that pack their items unevenly.
  const auto nameOf = [](int32_t id) { return std::string(1 + id % 7 * 2, static_cast<char>('a' + id % 7)); };
  std::map<int32_t, std::string> model;
  const auto post = [&](TSide& side, int32_t id) {
    const std::string name = nameOf(id);
    side.cursor->InternalInitRecord(side.buffer.Data(), true);
    SetRecordFieldData(kID, *side.cursor->FieldDefs(), &id, side.buffer.Data());
    SetRecordFieldData(tabletest::kName, *side.cursor->FieldDefs(), name.c_str(), side.buffer.Data());
    side.cursor->InternalPost(true);
    ASSERT_EQ(side.cursor->ErrorCode(), 0) << id;
    model[id] = name;
  };
  const auto remove = [&](TSide& side, int32_t id) {
    SetRecordFieldData(kID, *side.cursor->FieldDefs(), &id, side.key.Data());
    ASSERT_TRUE(side.cursor->FindKey(scEqual)) << id;
    ASSERT_EQ(side.cursor->GetRecordBuffer(grmCurrent), grrOK) << id;
    side.cursor->InternalDelete();
    ASSERT_EQ(side.cursor->ErrorCode(), 0) << id;
    model.erase(id);
  };
  first->StartTransaction();
  for (int32_t id = 0; id < 900; ++id) post(a, id);
  first->Commit(false);

  // A rolled-back batch leaves every row, entry and item as it was.
  const std::map<int32_t, std::string> before = model;
  first->StartTransaction();
  for (int32_t id = 5; id < 900; id += 4) remove(a, id);
  first->Rollback();
  model = before;
  // The same rows again, the other session's commits between them.
  for (int32_t id = 5; id < 300; id += 4) {
    remove(a, id);
    remove(b, id + 2);
  }
  // Whole pages of rows and items emptied, then taken by new rows, which go
  // as well.
  first->StartTransaction();
  for (int32_t id = 300; id < 600; ++id) remove(a, id);
  first->Commit(false);
  for (int32_t id = 1000; id < 1200; ++id) post(b, id);
  first->StartTransaction();
  for (int32_t id = 1000; id < 1200; id += 3) remove(a, id);
  first->Commit(false);

  // What both sessions read: every row by its key, with its name.
  for (TSide* side : {&a, &b}) {
    for (const auto& [id, name] : model) {
      int32_t key = id;
      SetRecordFieldData(kID, *side->cursor->FieldDefs(), &key, side->key.Data());
      ASSERT_TRUE(side->cursor->FindKey(scEqual)) << id;
      ASSERT_EQ(side->cursor->GetRecordBuffer(grmCurrent), grrOK) << id;
      char read[21] = {};
      GetRecordFieldData(tabletest::kName, *side->cursor->FieldDefs(), read, side->buffer.Data());
      ASSERT_EQ(std::string(read), name) << id;
    }
    EXPECT_EQ(side->cursor->GetRecordCount(), static_cast<int64_t>(model.size()));
  }
  for (TSide* side : {&a, &b}) {
    side->cursor->SetCurrentRecordBuffer(nullptr);
    side->cursor->FreeRecordBuffer(side->buffer);
    side->cursor->FreeRecordBuffer(side->key);
    side->cursor.reset();
  }
  first->SetConnected(false);
  second->SetConnected(false);

  const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(FPath);
  EXPECT_TRUE(report.Sound()) << report.Text();
  EXPECT_EQ(report.LeakedItems, 0);
  EXPECT_EQ(report.LeakedPages, 0);
}

// A delete takes the index entries of the row as stored. The buffer the
// find just before filled holds that row only while nothing changed since:
// not after an edit of the buffer that was never posted, a change of the
// row another session committed, or a rollback of the session's own change.
TEST_F(QLVDiskDatabaseSessionTest, ADeleteTakesTheEntriesOfTheStoredRowWhateverItsBufferHolds) {
  auto first = SessionOn(FPath);
  first->SetConnected(true);
  auto second = SessionOn(FPath);
  second->SetConnected(true);
  CreateKeyedTable(*first, u"T", true);
  {
    TKeyFinder a(*first, u"T");
    TKeyFinder b(*second, u"T");
    const TQLVFieldDefs& defs = *a.Cursor->FieldDefs();
    TQLVMemoryBlock old = a.Cursor->AllocateRecordBuffer();
    const auto name = [&](TKeyFinder& side, const std::string& text) {
      SetRecordFieldData(tabletest::kName, defs, text.c_str(), side.FRow.Data());
    };
    const auto rename = [&](TKeyFinder& side, int32_t id, const std::string& text) {
      ASSERT_TRUE(side.Finds(id)) << id;
      std::copy_n(side.FRow.Data(), side.Cursor->RecordBufferSize(), old.Data());
      side.Cursor->SetEditRecordBuffer(old.Data());
      side.Cursor->InternalEdit();
      name(side, text);
      side.Cursor->InternalPost(false);
      side.Cursor->SetEditRecordBuffer(nullptr);
      ASSERT_EQ(side.Cursor->ErrorCode(), 0) << id;
    };
    first->StartTransaction();
    a.Cursor->SetCurrentRecordBuffer(a.FRow.Data());
    for (int32_t id = 1; id <= 40; ++id) {
      a.Cursor->InternalInitRecord(a.FRow.Data(), true);
      SetRecordFieldData(kID, defs, &id, a.FRow.Data());
      name(a, "n" + std::to_string(id));
      a.Cursor->InternalPost(true);
      ASSERT_EQ(a.Cursor->ErrorCode(), 0) << id;
    }
    first->Commit(false);

    // The find keeps a copy of the row for a session that changes the
    // table: each case's transaction deletes another row first.
    int32_t other = 30;
    int32_t deleted = 0;
    const auto beginChange = [&] {
      first->StartTransaction();
      a.Delete(++other);
      ++deleted;
    };
    struct TCase {
      const char* Between;
      int32_t ID;
      std::function<void()> FindAndChange;
    };
    const std::vector<TCase> cases = {
        {"nothing", 5,
         [&] {
           beginChange();
           ASSERT_TRUE(a.Finds(5));
         }},
        {"an edit of the buffer, not posted", 6,
         [&] {
           beginChange();
           ASSERT_TRUE(a.Finds(6));
           name(a, "edited");
         }},
        {"a commit, then another session's rename of the row", 7,
         [&] {
           beginChange();
           ASSERT_TRUE(a.Finds(7));
           first->Commit(false);
           rename(b, 7, "renamed");
         }},
        {"a rename read back, then rolled back", 8,
         [&] {
           beginChange();
           rename(a, 8, "rolled back");
           ASSERT_TRUE(a.Finds(8));
           first->Rollback();
           --deleted;
           --other;
         }},
        {"a rename in the transaction of the delete", 9,
         [&] {
           beginChange();
           rename(a, 9, "renamed in");
           ASSERT_TRUE(a.Finds(9));
         }},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Between);
      c.FindAndChange();
      a.Cursor->InternalDelete();
      EXPECT_EQ(a.Cursor->ErrorCode(), 0);
      ++deleted;
      if (first->GetInTransaction()) first->Commit(false);
      EXPECT_FALSE(a.Finds(c.ID));
      EXPECT_FALSE(b.Finds(c.ID));
    }
    EXPECT_EQ(b.Cursor->GetRecordCount(), 40 - deleted);
    a.Cursor->FreeRecordBuffer(old);
  }
  first->SetConnected(false);
  second->SetConnected(false);

  // Every entry left names a row under its stored key, and every row has
  // its entries.
  const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(FPath);
  EXPECT_TRUE(report.Sound()) << report.Text();
}

// Lookups by key of one session keep its row and text pages, and ask for
// the next row's page while the search ends; the other session's commits
// between two lookups replace those pages, move texts to other pages, and
// free whole pages that new rows take again. Every lookup must read the
// row and name committed last.
TEST_F(QLVDiskDatabaseSessionTest, ALookupReadsWhatCommittedSinceTheLastOne) {
  auto reading = SessionOn(FPath, true);
  reading->SetConnected(true);
  auto writing = SessionOn(FPath, true);
  writing->SetConnected(true);
  CreateKeyedTable(*writing, u"T");
  TKeyFinder reader(*reading, u"T");
  TKeyFinder writer(*writing, u"T");
  const TQLVFieldDefs& defs = *writer.Cursor->FieldDefs();
  // The row as it was, for an edit.
  TQLVMemoryBlock old = writer.Cursor->AllocateRecordBuffer();
  std::map<int32_t, std::string> model;
  const auto put = [&](int32_t id, const std::string& name, bool fresh) {
    writer.Cursor->SetCurrentRecordBuffer(writer.FRow.Data());
    if (fresh) {
      writer.Cursor->InternalInitRecord(writer.FRow.Data(), true);
      SetRecordFieldData(kID, defs, &id, writer.FRow.Data());
    } else {
      ASSERT_TRUE(writer.Finds(id)) << id;
      std::copy_n(writer.FRow.Data(), writer.Cursor->RecordBufferSize(), old.Data());
      writer.Cursor->SetEditRecordBuffer(old.Data());
      writer.Cursor->InternalEdit();
    }
    SetRecordFieldData(tabletest::kName, defs, name.c_str(), writer.FRow.Data());
    writer.Cursor->InternalPost(fresh);
    writer.Cursor->SetEditRecordBuffer(nullptr);
    ASSERT_EQ(writer.Cursor->ErrorCode(), 0) << id;
    model[id] = name;
  };
  const auto expectRead = [&](int32_t id) {
    const auto it = model.find(id);
    ASSERT_EQ(reader.Finds(id), it != model.end()) << id;
    if (it == model.end()) return;
    char read[21] = {};
    GetRecordFieldData(tabletest::kName, defs, read, reader.FRow.Data());
    EXPECT_EQ(std::string(read), it->second) << id;
  };
  writing->StartTransaction();
  for (int32_t id = 0; id < 600; ++id) put(id, std::string(1 + id % 5, 'a'), true);
  writing->Commit(false);
  for (int32_t id = 0; id < 600; id += 7) {
    expectRead(id);
    expectRead(id + 1);
    // A longer name goes to another item; a row of the next page goes.
    put(id, std::string(16, static_cast<char>('b' + id % 20)), false);
    if (id + 300 < 600) {
      writer.Delete(id + 300);
      model.erase(id + 300);
    }
    expectRead(id);
    expectRead(id + 300);
  }
  // Whole pages freed at once, and taken by new rows with new names.
  writing->StartTransaction();
  for (int32_t id = 100; id < 300; ++id) {
    if (!model.contains(id)) continue;
    writer.Delete(id);
    model.erase(id);
  }
  writing->Commit(false);
  for (int32_t id = 100; id < 300; id += 9) expectRead(id);
  writing->StartTransaction();
  for (int32_t id = 1000; id < 1200; ++id) put(id, std::string(3, static_cast<char>('k' + id % 9)), true);
  writing->Commit(false);
  for (int32_t id = 0; id < 1200; ++id) expectRead(id);
  writer.Cursor->FreeRecordBuffer(old);
}

}  // namespace
}  // namespace qlv
