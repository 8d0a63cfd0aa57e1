// Foreign keys through a local session and cursors, against SQLite with
// foreign_keys=ON doing the same on the same schema: P(ID primary key) and
// C(ID primary key, P references P on delete cascade).
//   - 10^5 child inserts in one transaction, each checked against a parent
//     of 10^4 rows;
//   - the delete of one parent row whose 10^4 children go with it.
// Both in memory (our memory database, SQLite's ":memory:") and in a file
// (our database file, an SQLite file in the same folder).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/AllocationCounter.h"
#include "bench/RatioReporter.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"

namespace {

using namespace qlv;

constexpr int32_t kParents = 10000;
// Ten children for each parent, as the inserts hand the parents out in turn.
constexpr int32_t kChildren = 100000;
constexpr int32_t kCascadeChildren = 10000;

std::string Folder() {
  // The lambda runs on the first call, so one folder serves the whole program. mkdtemp writes the
  // final name over the X characters in place, hence the modifiable string. The closing slash lets
  // callers append a file name directly.
  static const std::string folder = [] {
    std::string path = (std::filesystem::temp_directory_path() / "qlvfkbench-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return path + "/";
  }();
  return folder;
}

void RemoveFile(const std::string& path) {
  // With an error code the call does not throw on a failure, which matters because the destructors
  // below use it. A file that does not exist is no error either.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// ---- Ours ----

class TOurs {
 public:
  // Makes a new database with empty tables P and C; no cursor is kept open on them yet. With
  // withKey false, C keeps its P column but has no foreign key, so the rows inserted are the same
  // in both cases.
  TOurs(bool inMemory, const std::string& name, bool withKey = true) : FInMemory(inMemory), FWithKey(withKey) {
    FSession = std::make_unique<TQLVLocalSession>();
    if (inMemory) {
      FSession->SetInMemory(true);
      FSession->SetDatabaseName(name);
      FSession->SetDatabaseFileName(name);
    } else {
      FPath = Folder() + name;
      // CreateDatabase below has to start without a file left under this name.
      RemoveFile(FPath);
      FSession->SetDatabaseFileName(FPath);
      TQLVOptions options;
      options.PageSize = 4096;
      options.MaxSessionCount = 5;
      options.ExtentPageCount = 8;
      options.RandomSearchRetryCount = 10;
      FSession->SetOptions(options);
      FSession->CreateDatabase();
    }
    FSession->SetConnected(true);
    // P comes first because the foreign key of C refers to it.
    Create(u"P", false);
    Create(u"C", true);
  }
  ~TOurs() {
    // The cursors and their buffers go first, while the session is still connected. The file is
    // removed last, once the session has let go of it; an in-memory database has an empty path and
    // nothing to remove.
    Close(FParent);
    Close(FChild);
    FSession->SetConnected(false);
    if (!FPath.empty()) RemoveFile(FPath);
  }

  void StartTransaction() { FSession->StartTransaction(); }
  void Commit() { FSession->Commit(false); }

  // The 0 is a filler: P has a single field, so Insert does not use it.
  void InsertParent(int32_t id) { Insert(Parent(), id, 0); }
  void InsertChild(int32_t id, int32_t parent) { Insert(Child(), id, parent); }
  // Deletes the first parent row (the one with ID 0).
  void DeleteFirstParent() {
    TQLVLocalCursor& cursor = Parent();
    // InternalFirst places the cursor ahead of the rows, and the read with grmNext then steps onto
    // the first one, which InternalDelete takes as the current record.
    cursor.InternalFirst();
    if (cursor.GetRecordBuffer(grmNext) != grrOK) throw std::runtime_error("no parent");
    cursor.InternalDelete();
    if (cursor.ErrorCode() != 0) throw std::runtime_error("delete refused");
  }
  int64_t ChildCount() { return Child().GetRecordCount(); }
  // No cursor of the session holds the parent any more.
  void CloseParent() { Close(FParent); }

 private:
  // An open table: the cursor and the record buffer it allocated. A null Cursor means closed;
  // OpenTable fills both members and Close releases both.
  struct TOpen {
    std::unique_ptr<TQLVLocalCursor> Cursor;
    TQLVMemoryBlock Buffer;
  };

  void Create(std::u16string_view name, bool child) {
    TQLVFieldDefs fields;
    for (const char16_t* column : {u"ID", u"P"}) {
      // The column P belongs to the child table alone.
      if (!child && std::u16string_view(column) == u"P") continue;
      TQLVFieldDef* field = fields.AddCreated();
      field->SetName(column);
      field->SetFieldDefDataType(aftInteger, 0);
    }
    TQLVIndexDefs indexes;
    TQLVIndexDef* index = indexes.AddCreated();
    // One name, such as PK_C for table C, ties the primary key constraint to the unique index that
    // serves it: it goes to the index, the constraint and the constraint's FIndexName.
    const std::u16string pk = u"PK_" + std::u16string(name);
    index->SetName(pk);
    index->SetColumnCount(1);
    index->GetIndexColumn(0).SetFieldName(u"ID");
    index->FPrimary = 1;
    index->FUnique = 1;
    TQLVConstraintDefs constraints;
    TQLVConstraintDefPrimary* primary = constraints.AddPK();
    primary->SetName(pk);
    primary->FIndexName = pk;
    primary->Columns.push_back({u"ID", 0});
    if (child && FWithKey) {
      TQLVConstraintDefForeignKey* key = constraints.AddFK();
      key->SetName(u"C_P");
      key->FReferencedTableName = u"P";
      key->Columns.push_back({u"P", 0});
      // Without this action, deleting the parent in DeleteFirstParent would not take its children
      // along.
      key->FDeleteAction = cfkaCascade;
    }
    // This cursor serves to create the table and is destroyed on return; rows go through the
    // cursors that OpenTable makes later.
    std::unique_ptr<TQLVCursor> creator(FSession->CreateCursor(name, false));
    creator->SetInMemory(FInMemory);
    creator->CreateTable(&fields, &indexes, &constraints);
  }
  TQLVLocalCursor& OpenTable(TOpen& open, std::u16string_view name) {
    // Opened on first use and reused afterwards, so each insert after the first pays just this
    // test. After CloseParent the next use would open the table again.
    if (open.Cursor != nullptr) return *open.Cursor;
    open.Cursor.reset(static_cast<TQLVLocalCursor*>(FSession->CreateCursor(name, false)));
    open.Cursor->SetInMemory(FInMemory);
    open.Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    open.Buffer = open.Cursor->AllocateRecordBuffer();
    // Insert fetches this buffer back through CurrentRecordBuffer, so a cursor must come from here
    // before rows are inserted with it.
    open.Cursor->SetCurrentRecordBuffer(open.Buffer.Data());
    return *open.Cursor;
  }
  static void Close(TOpen& open) {
    // Makes a second call harmless, as when the destructor follows CloseParent, or when the table
    // was not opened at all.
    if (open.Cursor == nullptr) return;
    // The order matters: the cursor lets go of the buffer, then frees it, and is destroyed last
    // because freeing needs it.
    open.Cursor->SetCurrentRecordBuffer(nullptr);
    open.Cursor->FreeRecordBuffer(open.Buffer);
    open.Cursor.reset();
  }
  TQLVLocalCursor& Parent() { return OpenTable(FParent, u"P"); }
  TQLVLocalCursor& Child() { return OpenTable(FChild, u"C"); }
  static void Insert(TQLVLocalCursor& cursor, int32_t id, int32_t parent) {
    uint8_t* buffer = cursor.CurrentRecordBuffer();
    // The buffer is reused from row to row, so it is initialized afresh before the fields are set.
    cursor.InternalInitRecord(buffer, true);
    const TQLVFieldDefs& defs = *cursor.FieldDefs();
    SetRecordFieldData(0, defs, &id, buffer);
    SetRecordNullBit(buffer, 0, false);
    // Tells the tables apart by their field count: C has ID and P, while P has ID alone.
    if (defs.Count() > 1) {
      SetRecordFieldData(1, defs, &parent, buffer);
      SetRecordNullBit(buffer, 1, false);
    }
    cursor.InternalPost(true);
    // A refused row shows in the cursor's error code, so it is turned into an exception here;
    // otherwise the benchmark would go on and time inserts that did not happen.
    if (cursor.ErrorCode() != 0) throw std::runtime_error("insert refused");
  }

  bool FInMemory;
  bool FWithKey;
  std::string FPath;
  // Declared before the two open tables, so it is destroyed after them.
  std::unique_ptr<TQLVLocalSession> FSession;
  TOpen FParent;
  TOpen FChild;
};

std::string NextName() {
  // Gives FKBENCH0, FKBENCH1 and so on, so each database of a run has its own name, in memory as
  // well as in the folder.
  static int32_t counter = 0;
  return "FKBENCH" + std::to_string(counter++);
}

// ---- SQLite ----

class TSQLite {
 public:
  explicit TSQLite(bool inMemory) {
    if (!inMemory) {
      FPath = Folder() + NextName() + ".sqlite";
      RemoveFile(FPath);
    }
    if (sqlite3_open(inMemory ? ":memory:" : FPath.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("open");
    // SQLite leaves enforcement off by default and the setting belongs to the connection. Without
    // this line the REFERENCES clause below would be accepted but neither checked nor cascaded.
    Exec("PRAGMA foreign_keys=ON");
    Exec("CREATE TABLE P(ID INTEGER PRIMARY KEY)");
    // SQLite makes no index of its own for the referencing column, so a cascade finds the children
    // by scanning C.
    Exec("CREATE TABLE C(ID INTEGER PRIMARY KEY, P INTEGER REFERENCES P(ID) ON DELETE CASCADE)");
  }
  ~TSQLite() {
    // The connection is closed before its files are removed. The second file is the rollback
    // journal, which SQLite names after the database.
    sqlite3_close(FDb);
    if (!FPath.empty()) {
      RemoveFile(FPath);
      RemoveFile(FPath + "-journal");
    }
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is copied before sqlite3_free releases it, as the exception needs the text
      // afterwards.
      std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  // Inserts rows numbered 0 to count - 1 through one prepared statement. A second parameter, if
  // the statement has one, gets the parent: with modulo 10000 row 12345 refers to parent 2345, and
  // with modulo 0 all rows refer to parent 0. It opens no transaction itself, so callers put BEGIN
  // and COMMIT around it.
  void InsertMany(const char* sql, int32_t count, int32_t modulo) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr);
    for (int32_t i = 0; i < count; ++i) {
      sqlite3_bind_int(statement, 1, i);
      if (sqlite3_bind_parameter_count(statement) > 1) sqlite3_bind_int(statement, 2, modulo > 0 ? i % modulo : 0);
      if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }

 private:
  sqlite3* FDb = nullptr;
  std::string FPath;
};

// ---- Benchmarks ----

void OursInserts(benchmark::State& state, bool inMemory, bool withKey, bool parentOpen = true) {
  int64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>(inMemory, NextName(), withKey);
    ours->StartTransaction();
    // The parents are inserted and committed untimed, so they are in place when the children are
    // checked. This also leaves the parent cursor open, unless it is closed below.
    for (int32_t i = 0; i < kParents; ++i) ours->InsertParent(i);
    ours->Commit();
    if (!parentOpen) ours->CloseParent();
    state.ResumeTiming();
    ours->StartTransaction();
    // Counted around the inserts alone, without the start and the commit of the transaction. The
    // first InsertChild also opens the child cursor, so that one opening is part of both the count
    // and the time.
    const int64_t before = gAllocations.load(std::memory_order_relaxed);
    // Neighbouring rows refer to different parents: children 0, 10000 and 20000 belong to parent
    // 0, child 1 to parent 1.
    for (int32_t i = 0; i < kChildren; ++i) ours->InsertChild(i, i % kParents);
    allocations = gAllocations.load(std::memory_order_relaxed) - before;
    ours->Commit();
    state.PauseTiming();
    // Destroyed while the clock is stopped, so closing the tables and removing the file are not
    // timed.
    ours.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChildren);
  // Compare with and without the key: what a check allocates.
  state.counters["allocations/row"] = static_cast<double>(allocations) / kChildren;
}

void SQLiteInserts(benchmark::State& state, bool inMemory) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<TSQLite>(inMemory);
    db->Exec("BEGIN");
    db->InsertMany("INSERT INTO P(ID) VALUES(?)", kParents, 0);
    db->Exec("COMMIT");
    state.ResumeTiming();
    db->Exec("BEGIN");
    // Preparing and finalizing the statement are timed too, once for all the rows.
    db->InsertMany("INSERT INTO C(ID, P) VALUES(?, ?)", kChildren, kParents);
    db->Exec("COMMIT");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChildren);
}

void OursCascade(benchmark::State& state, bool inMemory) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ours = std::make_unique<TOurs>(inMemory, NextName());
    ours->StartTransaction();
    // The parents go in before the children that refer to them. The second parent has no children
    // and stays, so the delete does not empty P.
    ours->InsertParent(0);
    ours->InsertParent(1);
    for (int32_t i = 0; i < kCascadeChildren; ++i) ours->InsertChild(i, 0);
    ours->Commit();
    state.ResumeTiming();
    // No transaction is started for the delete, and the SQLite side likewise runs its DELETE
    // outside BEGIN and COMMIT, so SQLite commits it within the timed statement.
    ours->DeleteFirstParent();
    state.PauseTiming();
    // Confirms that the cascade reached the children; a delete that left some behind would
    // otherwise be reported as a fast one.
    if (ours->ChildCount() != 0) state.SkipWithError("children left");
    ours.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCascadeChildren);
}

void SQLiteCascade(benchmark::State& state, bool inMemory) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<TSQLite>(inMemory);
    db->Exec("BEGIN");
    // Makes parents 0 and 1, and the next line gives all children to parent 0, the same data as in
    // OursCascade.
    db->InsertMany("INSERT INTO P(ID) VALUES(?)", 2, 0);
    db->InsertMany("INSERT INTO C(ID, P) VALUES(?, ?)", kCascadeChildren, 0);
    db->Exec("COMMIT");
    state.ResumeTiming();
    db->Exec("DELETE FROM P WHERE ID = 0");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCascadeChildren);
}

// The arguments after the capture name are inMemory, withKey and, where given, parentOpen. The
// text passed to Name is what main uses to pick the two sides of a ratio, so a change here has to
// be made there as well.
BENCHMARK_CAPTURE(OursInserts, memory, true, true)
    ->Name("ours: 10^5 checked child inserts, memory")
    ->Unit(benchmark::kMillisecond);
// The same rows without the key: what the check adds.
BENCHMARK_CAPTURE(OursInserts, memory_nokey, true, false)
    ->Name("ours: 10^5 child inserts without key, memory")
    ->Unit(benchmark::kMillisecond);
// As an SQL insert runs them: no cursor holds the parent open.
BENCHMARK_CAPTURE(OursInserts, memory_closed, true, true, false)
    ->Name("ours: 10^5 checked child inserts, parent not open, memory")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteInserts, memory, true)
    ->Name("SQLite: 10^5 checked child inserts, memory")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursCascade, memory, true)
    ->Name("ours: cascade delete of 10^4 children, memory")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteCascade, memory, true)
    ->Name("SQLite: cascade delete of 10^4 children, memory")
    ->Unit(benchmark::kMillisecond);
// The file variants repeat the memory ones with inMemory false, apart from the line with the
// parent not open.
BENCHMARK_CAPTURE(OursInserts, disk, false, true)
    ->Name("ours: 10^5 checked child inserts, file")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursInserts, disk_nokey, false, false)
    ->Name("ours: 10^5 child inserts without key, file")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteInserts, disk, false)
    ->Name("SQLite: 10^5 checked child inserts, file")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursCascade, disk, false)
    ->Name("ours: cascade delete of 10^4 children, file")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLiteCascade, disk, false)
    ->Name("SQLite: cascade delete of 10^4 children, file")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("10^5 checked child inserts, memory (ours / SQLite)", "ours: 10^5 checked child inserts, memory",
                 "SQLite: 10^5 checked child inserts, memory", 2.0);
  reporter.Ratio("10^5 child inserts, memory: with the key / without", "ours: 10^5 checked child inserts, memory",
                 "ours: 10^5 child inserts without key, memory");
  // Both sides are our own engine and differ just in whether a cursor holds P open during the
  // inserts.
  reporter.Ratio("10^5 checked child inserts, memory: parent not open / open",
                 "ours: 10^5 checked child inserts, parent not open, memory",
                 "ours: 10^5 checked child inserts, memory");
  reporter.Ratio("cascade delete of 10^4 children, memory (ours / SQLite)",
                 "ours: cascade delete of 10^4 children, memory", "SQLite: cascade delete of 10^4 children, memory");
  reporter.Ratio("10^5 checked child inserts, file (ours / SQLite)", "ours: 10^5 checked child inserts, file",
                 "SQLite: 10^5 checked child inserts, file", 2.0);
  reporter.Ratio("10^5 child inserts, file: with the key / without", "ours: 10^5 checked child inserts, file",
                 "ours: 10^5 child inserts without key, file");
  reporter.Ratio("cascade delete of 10^4 children, file (ours / SQLite)", "ours: cascade delete of 10^4 children, file",
                 "SQLite: cascade delete of 10^4 children, file");
  benchmark::Shutdown();
  std::error_code ignored;
  // The databases remove their own files when destroyed; this takes the folder itself and whatever
  // is still in it, and ignores a failure.
  std::filesystem::remove_all(Folder(), ignored);
  return 0;
}
