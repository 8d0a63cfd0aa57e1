// Power cuts under a whole encrypted database file: a fixed script of
// commits (auto-commits, transactions over several tables, a transaction
// that splits index pages, BLOB chains, tables made and dropped, a delete
// that cascades to children, a growing file) runs over files in memory and
// loses power at one write, size change or flush after another. After each
// cut the surviving files are opened afresh: every commit that returned is
// there, none that had not started, the interrupted one wholly or not at
// all, and the checker finds the file sound (pages an interrupted commit
// had allocated may leak: counted and printed).
//
// The same for the changes of definitions that are no commit: constraints
// added and dropped (reaching another table's definition too) and tables
// emptied, over plain and encrypted files.
//
// QLV_CRASH_EVERY=k cuts at every k-th event (1: every one); by default a
// sample of each cut mode, and of each change, keeps the test short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVJournal.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseChecker.h"
#include "tests/support/JournalBytes.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/tables/DiskCrashTestSupport.h"
#include "tests/tables/DiskFileTestSupport.h"

namespace qlv {
namespace {

using crashtest::TState;
using test::MemoryFileSystem;
using test::PowerCutMode;

const std::string kPath = "/qlv-memory/crash.qdb";
const std::string kJournalPath = TQLVJournal::PathFor(kPath);
constexpr const char* kPassword = "crash password";
// Cuts per mode without QLV_CRASH_EVERY.
constexpr int64_t kSampledCuts = 40;
// Cuts per constraint change or emptying without QLV_CRASH_EVERY.
constexpr int64_t kSampledChangeCuts = 6;

// The script's session and what its returned commits left in the tables.
class TScript {
 public:
  explicit TScript(TQLVLocalSession& session) : FSession(session) {}

  void Create(const std::string& table, const std::vector<std::u16string>& fields,
              const std::vector<fktest::TKeySpec>& keys = {}) {
    crashtest::CreateTable(FSession, crashtest::Widen(table), fields, keys);
    FModel[table];
  }
  void Drop(const std::string& table) {
    crashtest::DropTable(FSession, crashtest::Widen(table));
    FModel.erase(table);
  }
  crashtest::TRowWriter& Writer(const std::string& table) {
    auto& writer = FWriters[table];
    if (!writer) writer = std::make_unique<crashtest::TRowWriter>(FSession, crashtest::Widen(table));
    return *writer;
  }
  void Insert(const std::string& table, const std::vector<std::string>& values) {
    Writer(table).Insert(values);
    FModel[table][std::stoi(values[0])] = Joined(values);
  }
  void Update(const std::string& table, const std::vector<std::string>& values) {
    Writer(table).Update(std::stoi(values[0]), values);
    FModel[table][std::stoi(values[0])] = Joined(values);
  }
  void Delete(const std::string& table, int32_t id) {
    Writer(table).Delete(id);
    FModel[table].erase(id);
  }
  // A parent's children go with it.
  void DeleteParent(int32_t id) {
    Delete("Parent", id);
    std::erase_if(FModel["Child"], [&](const auto& row) { return row.second.ends_with("|" + std::to_string(id)); });
  }
  void Start() {
    FSession.StartTransaction();
    FBeforeTransaction = FModel;
  }
  void Commit(bool flush) { FSession.Commit(flush); }
  void Rollback() {
    FSession.Rollback();
    FModel = FBeforeTransaction;
  }
  // Cursors do not outlive a step: a dropped table must not stay open.
  void CloseWriters() { FWriters.clear(); }
  const TState& Model() const { return FModel; }

 private:
  static std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "|" : "") + values[i];
    return text;
  }

  TQLVLocalSession& FSession;
  TState FModel;
  TState FBeforeTransaction;
  std::map<std::string, std::unique_ptr<crashtest::TRowWriter>> FWriters;
};

std::string ItemName(int32_t id) { return "item-" + std::to_string(id) + "-" + crashtest::Noise(8, id); }

std::vector<std::string> Item(int32_t id, int32_t qty) { return {std::to_string(id), ItemName(id), std::to_string(qty)}; }

struct TStep {
  const char* Name;
  std::function<void(TScript&)> Run;
};

const std::vector<TStep>& Steps() {
  static const std::vector<TStep> steps = {
      {"create Items", [](TScript& s) { s.Create("Items", {u"ID", u"NAME", u"QTY"}); }},
      {"create Docs", [](TScript& s) { s.Create("Docs", {u"ID", u"DOC"}); }},
      {"create Parent", [](TScript& s) { s.Create("Parent", {u"ID"}); }},
      {"create Child",
       [](TScript& s) {
         s.Create("Child", {u"ID", u"PID"}, {{u"FK_CHILD", u"Parent", {u"PID"}, cfkaCascade}});
       }},
      {"auto-commit 1", [](TScript& s) { s.Insert("Items", Item(1, 10)); }},
      {"auto-commit 2", [](TScript& s) { s.Insert("Items", Item(2, 20)); }},
      {"auto-commit 3", [](TScript& s) { s.Insert("Items", Item(3, 30)); }},
      {"BLOB chain", [](TScript& s) { s.Insert("Docs", {"1", crashtest::Noise(9000, 1)}); }},
      {"parents and children",
       [](TScript& s) {
         s.Start();
         for (int32_t p = 1; p <= 3; ++p) s.Insert("Parent", {std::to_string(p)});
         const int32_t parents[] = {1, 1, 2, 2, 3, 1};
         for (int32_t c = 0; c < 6; ++c) s.Insert("Child", {std::to_string(10 + c), std::to_string(parents[c])});
         s.Commit(false);
       }},
      {"index splits",
       [](TScript& s) {
         s.Start();
         for (int32_t id = 100; id < 340; ++id) s.Insert("Items", Item(id, id));
         s.Commit(true);
       }},
      // Its pages go back to the maps; the next commits take them again.
      {"rolled-back transaction",
       [](TScript& s) {
         s.Start();
         for (int32_t id = 400; id < 480; ++id) s.Insert("Items", Item(id, id));
         s.Insert("Docs", {"9", crashtest::Noise(7000, 9)});
         s.Rollback();
       }},
      {"transaction over three tables",
       [](TScript& s) {
         s.Start();
         s.Update("Items", Item(3, 33));
         s.Delete("Items", 2);
         s.Insert("Docs", {"2", crashtest::Noise(5000, 2)});
         s.Update("Docs", {"1", crashtest::Noise(14000, 3)});
         s.Insert("Child", {"16", "3"});
         s.Commit(false);
       }},
      {"create Temp", [](TScript& s) { s.Create("Temp", {u"ID", u"QTY"}); }},
      {"Temp row", [](TScript& s) { s.Insert("Temp", {"1", "5"}); }},
      {"drop Temp", [](TScript& s) { s.Drop("Temp"); }},
      {"cascade delete", [](TScript& s) { s.DeleteParent(1); }},
      {"auto-commit update", [](TScript& s) { s.Update("Items", Item(1, 11)); }},
      {"auto-commit delete", [](TScript& s) { s.Delete("Items", 150); }},
      {"BLOB delete", [](TScript& s) { s.Delete("Docs", 2); }},
  };
  return steps;
}

// Texts of rows the script writes, each found in its plaintext only.
const std::vector<std::string>& Secrets() {
  static const std::vector<std::string> secrets = {ItemName(1), ItemName(150), crashtest::Noise(9000, 1).substr(4000, 24),
                                                   crashtest::Noise(14000, 3).substr(100, 24)};
  return secrets;
}

// `exclusive`: the file held by one process, whose writes outside commits
// wait in memory for the next commit.
std::unique_ptr<TQLVLocalSession> Session(bool exclusive = false) {
  auto session = disktest::FileSession(kPath, kPassword);
  session->SetExclusive(exclusive);
  return session;
}

// What a run of the script did.
struct TRun {
  // The state after each returned step; [0] before the first.
  std::vector<TState> States;
  // The error that stopped the script; empty when every step returned.
  std::string Error;
};

// Runs the script on the database in `fs` and closes it, whatever
// happens: a power cut makes every later call fail.
TRun RunScript(bool exclusive) {
  TRun run;
  run.States.push_back({});
  auto session = Session(exclusive);
  try {
    session->SetConnected(true);
    TScript script(*session);
    for (const TStep& step : Steps()) {
      try {
        step.Run(script);
      } catch (...) {
        script.CloseWriters();
        throw;
      }
      script.CloseWriters();
      run.States.push_back(script.Model());
    }
    session->SetConnected(false);
  } catch (const std::exception& e) { run.Error = e.what(); }
  try {
    if (session->GetInTransaction()) session->Rollback();
  } catch (...) {}
  try {
    session->SetConnected(false);
  } catch (...) {}
  session.reset();
  return run;
}

// The files of the database in `from`, as a new machine would find them.
std::unique_ptr<MemoryFileSystem> Copy(const MemoryFileSystem& from) {
  auto fs = std::make_unique<MemoryFileSystem>();
  fs->SetContent(kPath, from.Content(kPath));
  fs->SetContent(kJournalPath, from.Content(kJournalPath));
  return fs;
}

class QLVDiskPowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FJournalByDefault = TQLVDiskPageManager::JournalByDefault();
    TQLVDiskPageManager::SetJournalByDefault(true);
  }
  void TearDown() override {
    SetDiskDatabaseFileSystem(nullptr);
    TQLVDiskPageManager::SetJournalByDefault(FJournalByDefault);
  }

  // An empty encrypted database, closed.
  static std::unique_ptr<MemoryFileSystem> EmptyDatabase() {
    MemoryFileSystem fs;
    SetDiskDatabaseFileSystem(&fs);
    Session()->CreateDatabase();
    SetDiskDatabaseFileSystem(nullptr);
    return Copy(fs);
  }

  // Opens the database in `fs` for writing (a crashed commit is played
  // back), reads every table, then checks the file.
  static TState Reopen(MemoryFileSystem& fs, test::TDiskCheckReport& report, bool exclusive = false) {
    SetDiskDatabaseFileSystem(&fs);
    TState state;
    {
      auto session = Session(exclusive);
      session->SetConnected(true);
      state = crashtest::ReadState(*session);
      session->SetConnected(false);
    }
    report = test::TDiskDatabaseChecker::Check(kPath, kPassword);
    SetDiskDatabaseFileSystem(nullptr);
    return state;
  }

  bool FJournalByDefault = false;
};

class QLVDiskCrashTest : public QLVDiskPowerCutTest, public ::testing::WithParamInterface<PowerCutMode> {
 protected:
  void EveryCommitIsWhollyThereOrNotAtAll(bool exclusive);
};

TEST_P(QLVDiskCrashTest, EveryCommitIsWhollyThereOrNotAtAll) { EveryCommitIsWhollyThereOrNotAtAll(false); }

// Allocations before a commit (a post's new pages, a rollback's freed
// ones) reach the file only with the next commit's frame.
TEST_P(QLVDiskCrashTest, EveryCommitOfAnExclusiveFileIsWhollyThereOrNotAtAll) {
  EveryCommitIsWhollyThereOrNotAtAll(true);
}

void QLVDiskCrashTest::EveryCommitIsWhollyThereOrNotAtAll(bool exclusive) {
  const PowerCutMode mode = GetParam();
  const auto empty = EmptyDatabase();
  {
    test::TDiskCheckReport report;
    auto copy = Copy(*empty);
    EXPECT_EQ(Reopen(*copy, report, exclusive), TState{});
    EXPECT_TRUE(report.Sound()) << "before the script: " << report.Text();
  }

  // The whole script once: its states and the number of events it causes.
  auto fs = Copy(*empty);
  SetDiskDatabaseFileSystem(fs.get());
  const TRun whole = RunScript(exclusive);
  ASSERT_EQ(whole.Error, "");
  const int64_t events = fs->Events();
  const size_t steps = Steps().size();
  ASSERT_EQ(whole.States.size(), steps + 1);
  {
    test::TDiskCheckReport report;
    auto after = Copy(*fs);
    EXPECT_EQ(Reopen(*after, report, exclusive), whole.States.back());
    EXPECT_TRUE(report.Sound()) << report.Text();
    EXPECT_EQ(report.LeakedPages, 0) << "a clean run leaks nothing";
  }

  int64_t every = std::max<int64_t>(1, events / kSampledCuts);
  if (const char* text = std::getenv("QLV_CRASH_EVERY")) every = std::max(1, std::atoi(text));
  int64_t cuts = 0;
  int64_t leakedCuts = 0;
  int64_t leakedPages = 0;
  int64_t journals = 0;
  for (int64_t event = 1 + static_cast<int64_t>(mode) % every; event <= events; event += every) {
    SCOPED_TRACE("power cut at event " + std::to_string(event) + " of " + std::to_string(events));
    auto cut = Copy(*empty);
    cut->ArmPowerCut(event, mode, static_cast<uint32_t>(event * 7919));
    SetDiskDatabaseFileSystem(cut.get());
    const TRun run = RunScript(exclusive);
    SetDiskDatabaseFileSystem(nullptr);
    // A run may cause an event or two fewer than the first did (a few writes
    // depend on timing); one that ended before its cut must have run the
    // whole script, and is checked like a cut after its end.
    if (!cut->PowerIsOff()) {
      ASSERT_GE(event, events - 2) << "the script ended before event " << event;
      ASSERT_EQ(run.Error, "");
      ASSERT_EQ(run.States.size(), steps + 1) << "the script ended early before event " << event;
    }
    ++cuts;

    // The journal holds the file's own bytes: ciphertext, never a row.
    const std::vector<uint8_t> journal = cut->Content(kJournalPath);
    journals += test::JournalHoldsNoFrame(journal) ? 0 : 1;
    for (const std::string& secret : Secrets())
      EXPECT_EQ(std::search(journal.begin(), journal.end(), secret.begin(), secret.end()), journal.end())
          << "plaintext \"" << secret << "\" in the journal";

    // Steps that returned are there; the one that was running when the
    // power went may be, wholly; none after it.
    const size_t returned = run.States.size() - 1;
    auto after = Copy(*cut);
    test::TDiskCheckReport report;
    TState found;
    try {
      found = Reopen(*after, report, exclusive);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "reopen failed: " << e.what();
      continue;
    }
    const bool asBefore = found == whole.States[returned];
    const bool asAfter = returned < steps && found == whole.States[returned + 1];
    EXPECT_TRUE(asBefore || asAfter) << returned << " steps returned"
                                     << (returned < steps ? std::string(", cut in \"") + Steps()[returned].Name + "\""
                                                          : std::string(", cut while closing"))
                                     << " (" << run.Error << ")\nfound:\n"
                                     << crashtest::Describe(found) << "expected:\n"
                                     << crashtest::Describe(whole.States[returned]);
    EXPECT_TRUE(report.Sound()) << report.Text();
    if (report.LeakedPages > 0) {
      ++leakedCuts;
      leakedPages += report.LeakedPages;
    }
    if (HasFailure()) break;
  }
  std::printf("%lld events, %lld cuts (%lld left a journal); %lld cuts leaked %lld pages in all\n",
              static_cast<long long>(events), static_cast<long long>(cuts), static_cast<long long>(journals),
              static_cast<long long>(leakedCuts), static_cast<long long>(leakedPages));
}

// A table made or dropped is in the file once the call returns, like any
// commit.
TEST_F(QLVDiskPowerCutTest, AMadeOrDroppedTableOutlivesAPowerCutRightAfter) {
  const struct {
    const char* Name;
    std::function<void(TQLVLocalSession&)> Change;
    bool Exists;
  } cases[] = {
      {"create", [](TQLVLocalSession& s) { crashtest::CreateTable(s, u"T", {u"ID", u"NAME"}); }, true},
      {"drop", [](TQLVLocalSession& s) { crashtest::DropTable(s, u"T"); }, false},
  };
  auto fs = EmptyDatabase();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetDiskDatabaseFileSystem(fs.get());
    {
      auto session = Session();
      session->SetConnected(true);
      c.Change(*session);
      fs->CutPowerNow(PowerCutMode::LoseAll, 1);
    }
    fs = Copy(*fs);
    test::TDiskCheckReport report;
    const TState state = Reopen(*fs, report);
    EXPECT_EQ(state.count("T"), c.Exists ? 1u : 0u) << crashtest::Describe(state);
    EXPECT_TRUE(report.Sound()) << report.Text();
  }
}

// A commit the power cut off has rolled back; a rollback the program then
// asks for finds nothing left to do, not the tables that went meanwhile.
TEST_F(QLVDiskPowerCutTest, ARollbackAfterAFailedCommitIsHarmless) {
  auto fs = EmptyDatabase();
  SetDiskDatabaseFileSystem(fs.get());
  {
    auto session = Session();
    session->SetConnected(true);
    crashtest::CreateTable(*session, u"T", {u"ID", u"QTY"});
    session->StartTransaction();
    crashtest::TRowWriter(*session, u"T").Insert({"1", "2"});
    fs->CutPowerNow(PowerCutMode::LoseAll, 1);
    EXPECT_ANY_THROW(session->Commit(false));
    ASSERT_TRUE(session->GetInTransaction());
    session->Rollback();
    EXPECT_FALSE(session->GetInTransaction());
  }
  fs = Copy(*fs);
  test::TDiskCheckReport report;
  EXPECT_EQ(Reopen(*fs, report), (TState{{"T", {}}}));
  EXPECT_TRUE(report.Sound()) << report.Text();
}

// ---- Constraint changes and emptying ----

// A table's constraint names, as rows of a pseudo-table "<table>#constraints",
// so one state holds the rows and the definitions of every table.
TState ReadStateWithConstraints(TQLVLocalSession& session) {
  TState state = crashtest::ReadState(session);
  std::vector<std::string> tables;
  for (const auto& [table, rows] : state) tables.push_back(table);
  for (const std::string& table : tables) {
    std::unique_ptr<TQLVCursor> cursor(session.CreateCursor(crashtest::Widen(table), false));
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    crashtest::TRows& names = state[table + "#constraints"];
    const TQLVConstraintDefs* defs = cursor->ConstraintDefs();
    for (int32_t i = 0; defs != nullptr && i < defs->Count(); ++i)
      names[i] = crashtest::Narrow(defs->GetDef(i)->Name());
  }
  return state;
}

std::unique_ptr<TQLVCursor> ExclusiveCursor(TQLVLocalSession& session, std::u16string_view table) {
  std::unique_ptr<TQLVCursor> cursor(session.CreateCursor(table, false));
  cursor->SetExclusive(true);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  return cursor;
}

void AddChildKey(TQLVLocalSession& session) {
  auto child = ExclusiveCursor(session, u"Child");
  TQLVConstraintDefForeignKey key;
  fktest::FillKey(key, {u"FK_CHILD", u"Parent", {u"PID"}, cfkaCascade});
  child->AddForeignKey(&key);
}

void DropConstraint(TQLVLocalSession& session, std::u16string_view table, std::u16string_view name) {
  auto cursor = ExclusiveCursor(session, table);
  cursor->DeleteConstraint(name, true, false);
}

void EmptyTable(TQLVLocalSession& session, std::u16string_view table) {
  std::unique_ptr<TQLVCursor> cursor(session.CreateCursor(table, false));
  cursor->EmptyTable();
}

// Parents with children that may point at them, a table of BLOBs and an
// indexed items table, every one holding rows.
void MakeTables(TQLVLocalSession& session, bool childKey) {
  crashtest::CreateTable(session, u"Parent", {u"ID"});
  std::vector<fktest::TKeySpec> keys;
  if (childKey) keys.push_back({u"FK_CHILD", u"Parent", {u"PID"}, cfkaCascade});
  crashtest::CreateTable(session, u"Child", {u"ID", u"PID"}, keys);
  crashtest::CreateTable(session, u"Docs", {u"ID", u"DOC"});
  crashtest::CreateTable(session, u"Items", {u"ID", u"NAME", u"QTY"});
  session.StartTransaction();
  {
    crashtest::TRowWriter parents(session, u"Parent");
    for (int32_t p = 1; p <= 3; ++p) parents.Insert({std::to_string(p)});
    crashtest::TRowWriter children(session, u"Child");
    for (int32_t c = 0; c < 6; ++c) children.Insert({std::to_string(10 + c), std::to_string(1 + c % 3)});
    crashtest::TRowWriter docs(session, u"Docs");
    for (int32_t d = 1; d <= 3; ++d) docs.Insert({std::to_string(d), crashtest::Noise(6000, d)});
    crashtest::TRowWriter items(session, u"Items");
    for (int32_t id = 1; id <= 200; ++id) items.Insert(Item(id, id));
  }
  session.Commit(false);
}

struct TChangeCase {
  const char* Name;
  bool ChildKey;
  std::function<void(TQLVLocalSession&)> Change;
};

const std::vector<TChangeCase>& ChangeCases() {
  static const std::vector<TChangeCase> cases = {
      {"add a foreign key", false, [](TQLVLocalSession& s) { AddChildKey(s); }},
      {"drop a foreign key", true, [](TQLVLocalSession& s) { DropConstraint(s, u"Child", u"FK_CHILD"); }},
      // Its parent's action goes with it, and the primary index too.
      {"drop a referenced primary key", true, [](TQLVLocalSession& s) { DropConstraint(s, u"Parent", u"PK_Parent"); }},
      {"drop a primary key", false, [](TQLVLocalSession& s) { DropConstraint(s, u"Items", u"PK_Items"); }},
      {"empty an indexed table", false, [](TQLVLocalSession& s) { EmptyTable(s, u"Items"); }},
      {"empty a table of BLOBs", false, [](TQLVLocalSession& s) { EmptyTable(s, u"Docs"); }},
  };
  return cases;
}

class QLVDiskChangeCrashTest : public QLVDiskPowerCutTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::string Password() const { return GetParam() ? kPassword : ""; }
  std::unique_ptr<TQLVLocalSession> Session() const { return disktest::FileSession(kPath, Password()); }

  // Runs `work` on a connected session over `fs`; false when it raised
  // (a power cut makes every call fail).
  bool Run(MemoryFileSystem& fs, const std::function<void(TQLVLocalSession&)>& work) const {
    SetDiskDatabaseFileSystem(&fs);
    bool ran = true;
    {
      auto session = Session();
      try {
        session->SetConnected(true);
        work(*session);
        session->SetConnected(false);
      } catch (const std::exception&) { ran = false; }
      try {
        if (session->GetInTransaction()) session->Rollback();
        session->SetConnected(false);
      } catch (...) {}
    }
    SetDiskDatabaseFileSystem(nullptr);
    return ran;
  }

  TState Reopen(MemoryFileSystem& fs, test::TDiskCheckReport& report) const {
    TState state;
    EXPECT_TRUE(Run(fs, [&](TQLVLocalSession& s) { state = ReadStateWithConstraints(s); }));
    SetDiskDatabaseFileSystem(&fs);
    report = test::TDiskDatabaseChecker::Check(kPath, Password());
    SetDiskDatabaseFileSystem(nullptr);
    return state;
  }
};

// A constraint change reaches the table's definition, its state, maybe its
// index pages and another table's definition; emptying frees the table's
// pages and rewrites its most-updated data. A power cut at any write or
// flush of one leaves all of it or none, in a file the checker finds sound.
TEST_P(QLVDiskChangeCrashTest, EachChangeIsWhollyThereOrNotAtAll) {
  for (const TChangeCase& c : ChangeCases()) {
    SCOPED_TRACE(c.Name);
    MemoryFileSystem fresh;
    SetDiskDatabaseFileSystem(&fresh);
    Session()->CreateDatabase();
    SetDiskDatabaseFileSystem(nullptr);
    ASSERT_TRUE(Run(fresh, [&](TQLVLocalSession& s) { MakeTables(s, c.ChildKey); }));
    const auto setUp = Copy(fresh);
    test::TDiskCheckReport report;
    auto copy = Copy(*setUp);
    const TState before = Reopen(*copy, report);
    ASSERT_TRUE(report.Sound()) << report.Text();

    auto whole = Copy(*setUp);
    const int64_t eventsBefore = whole->Events();
    ASSERT_TRUE(Run(*whole, c.Change));
    const int64_t events = whole->Events() - eventsBefore;
    copy = Copy(*whole);
    const TState after = Reopen(*copy, report);
    ASSERT_TRUE(report.Sound()) << report.Text();
    ASSERT_NE(before, after) << "the change changed nothing";

    int64_t every = std::max<int64_t>(1, events / kSampledChangeCuts);
    if (const char* text = std::getenv("QLV_CRASH_EVERY")) every = std::max(1, std::atoi(text));
    int64_t asBefore = 0;
    int64_t asAfter = 0;
    // The two files' samples fall on different events.
    for (int64_t event = 1 + (GetParam() ? every / 2 : 0); event <= events; event += every) {
      SCOPED_TRACE("power cut at event " + std::to_string(event) + " of " + std::to_string(events));
      auto cut = Copy(*setUp);
      const auto mode = static_cast<PowerCutMode>(event % 3);
      cut->ArmPowerCut(event, mode, static_cast<uint32_t>(event * 104729));
      Run(*cut, c.Change);
      ASSERT_TRUE(cut->PowerIsOff()) << "the change ended before event " << event;
      auto reopened = Copy(*cut);
      const TState found = Reopen(*reopened, report);
      EXPECT_TRUE(found == before || found == after) << "found:\n"
                                                     << crashtest::Describe(found) << "before:\n"
                                                     << crashtest::Describe(before) << "after:\n"
                                                     << crashtest::Describe(after);
      EXPECT_TRUE(report.Sound()) << report.Text();
      asBefore += found == before ? 1 : 0;
      asAfter += found == after ? 1 : 0;
      if (HasFailure()) return;
    }
    std::printf("%s: %lld events, %lld cuts left it undone, %lld done\n", c.Name, static_cast<long long>(events),
                static_cast<long long>(asBefore), static_cast<long long>(asAfter));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, QLVDiskChangeCrashTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Encrypted" : "Plain"); });

INSTANTIATE_TEST_SUITE_P(Modes, QLVDiskCrashTest,
                         ::testing::Values(PowerCutMode::LoseAll, PowerCutMode::TornPrefix, PowerCutMode::Scramble),
                         [](const auto& info) {
                           switch (info.param) {
                             case PowerCutMode::LoseAll: return std::string("LoseAll");
                             case PowerCutMode::TornPrefix: return std::string("TornPrefix");
                             default: return std::string("Scramble");
                           }
                         });

}  // namespace
}  // namespace qlv
