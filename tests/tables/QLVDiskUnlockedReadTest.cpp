// Cursor moves on a shared file outside a transaction and outside any lock
// the session holds: each move is a read of its own, and what it returns
// must be what a read taking the table's lock at that moment could return,
// however many rows the cursor read ahead under an earlier move's lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/tables/DiskFileTestSupport.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv::unlockedread {
namespace {

using disktest::FileSession;
using disktest::TItemsCursor;

constexpr int32_t kCannotLockToRead = 11896;
constexpr int32_t kCannotLockToSearch = 11894;

// The name a row carries in the commit `generation`: a row is whole when
// its name and its quantity name the same commit.
std::string NameOf(int32_t id, int32_t generation) {
  return "g" + std::to_string(generation) + "-" + std::to_string(id);
}

struct TRow {
  int32_t ID = -1;
  std::string Name;
  int32_t Qty = -1;
};

TRow RowOf(TQLVCursor& cursor) {
  TRow row;
  const uint8_t* buffer = cursor.CurrentRecordBuffer();
  GetRecordFieldData(tabletest::kID, *cursor.FieldDefs(), &row.ID, buffer);
  GetRecordFieldData(tabletest::kQty, *cursor.FieldDefs(), &row.Qty, buffer);
  char name[64] = {};
  if (!IsRecordFieldNull(buffer, tabletest::kName)) GetRecordFieldData(tabletest::kName, *cursor.FieldDefs(), name, buffer);
  row.Name = name;
  return row;
}

// Another process's part: commits every row of the table again, `commits`
// times, writing each commit's number to `told` once it has returned.
// Answers its exit status.
int RunWriter(const std::string& path, int32_t rows, int32_t commits, int told) {
  int status = 0;
  try {
    auto session = FileSession(path);
    session->SetConnected(true);
    {
      TItemsCursor writer(*session, u"Items");
      for (int32_t generation = 1, attempts = 0; generation <= commits; ++attempts) {
        if (attempts > commits * 50) throw std::runtime_error("the reader kept the writer out");
        try {
          session->StartTransaction();
          for (int32_t id = 0; id < rows; ++id) {
            if (!writer.Update(id, NameOf(id, generation), generation)) throw std::runtime_error("row gone");
          }
          session->Commit(false);
        } catch (const disktest::TCursorError&) {
          // The reader held the table past the lock's wait: again.
          if (session->GetInTransaction()) session->Rollback();
          continue;
        } catch (const EQLVException&) {
          if (session->GetInTransaction()) session->Rollback();
          continue;
        }
        if (::write(told, &generation, sizeof generation) != sizeof generation) status = 4;
        ++generation;
      }
    }
    session->SetConnected(false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
    status = 3;
  }
  ::close(told);
  return status;
}

// A process running RunWriter, and the last commit it has told of.
class TWriterProcess {
 public:
  TWriterProcess(const std::string& path, int32_t rows, int32_t commits) {
    int told[2];
    if (::pipe(told) != 0) throw std::runtime_error("no pipe");
    FPid = ::fork();
    if (FPid == -1) throw std::runtime_error("no fork");
    if (FPid == 0) {
      ::close(told[0]);
      ::_exit(RunWriter(path, rows, commits, told[1]));
    }
    ::close(told[1]);
    FTold = told[0];
    if (::fcntl(FTold, F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
  }
  ~TWriterProcess() { Wait(); }
  // Reads what the writer has told since; Done() once it is gone.
  void Listen() {
    int32_t generation = 0;
    for (;;) {
      const ssize_t got = ::read(FTold, &generation, sizeof generation);
      if (got != sizeof generation) {
        FDone = got == 0;
        return;
      }
      FFinished = generation;
    }
  }
  int32_t Finished() const { return FFinished; }
  bool Done() const { return FDone; }
  // The writer's exit status once it has ended.
  int Wait() {
    if (FTold >= 0) ::close(FTold);
    FTold = -1;
    if (FPid > 0 && ::waitpid(FPid, &FStatus, 0) != FPid) FStatus = -1;
    FPid = -1;
    return FStatus;
  }

 private:
  pid_t FPid = -1;
  int FTold = -1;
  int32_t FFinished = 0;
  bool FDone = false;
  int FStatus = -1;
};

class QLVDiskUnlockedReadTest : public test::TDiskTestFolder {
 protected:
  // A new shared file with the items table holding rows 0 .. rows - 1 of
  // generation 0.
  std::string MakeFile(const char* name, int32_t rows) {
    const std::string path = PathOf(name);
    disktest::MakeItemsFile(path, rows, [](int32_t id) { return disktest::TItem{NameOf(id, 0), 0}; });
    return path;
  }
};

// Two cursors of two sessions of this process step alike, one without a
// lock and one holding a statement lock around each move (which reads
// nothing ahead), while a third session changes rows between the steps:
// every step lands both on the same row with the same values.
TEST_F(QLVDiskUnlockedReadTest, MovesWithoutALockMatchMovesUnderAHeldLockWhileAnotherSessionCommits) {
  constexpr int32_t kRows = 200;
  const std::string path = MakeFile("steps.qdb", kRows);
  auto readerSession = FileSession(path);
  auto lockedSession = FileSession(path);
  auto writerSession = FileSession(path);
  for (auto* s : {readerSession.get(), lockedSession.get(), writerSession.get()}) s->SetConnected(true);
  {
    TItemsCursor reader(*readerSession, u"Items");
    TItemsCursor locked(*lockedSession, u"Items");
    TItemsCursor writer(*writerSession, u"Items");
    // A step: a move, or a change through the writer ('u' a row ahead of
    // the cursors, 'd' deletes one, 'i' inserts one), or another order.
    struct TCase {
      const char* name;
      const char16_t* index;
      const char* steps;
    };
    const TCase cases[] = {
        {"forward through runs", u"BY_ID", "FNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
        {"changes ahead while stepping", u"BY_ID", "FNNNuNNNNNdNNNNiNNNNNNNuNNNNNNNNNNNNNdNNNNNNNNNNNNNN"},
        {"turning back", u"BY_ID", "FNNNNNNNNNNPPPPNNNNNNNNPPPuPPPPPPPNNNNNN"},
        {"backward from the end", u"BY_ID", "LPPPPPPPPPPPPPPPPPPPPPPuPPPPPPPPPPPdPPPPPPPPPPPPPP"},
        {"by name", u"BY_NAME", "FNNNNNNNNNNNNNNNNNNNuNNNNNNNNNNNNNNNNNNNNNNNNNNNiNNNNNN"},
        {"storage order", u"", "FNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNuNNNNNNNNNNNNNNNNNNNNNNNNNNdNNNNNNNN"},
    };
    int32_t generation = 0;
    int32_t nextID = kRows;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.name);
      for (TItemsCursor* items : {&reader, &locked}) items->Cursor().SetIndexName(c.index);
      int32_t step = 0;
      for (const char* s = c.steps; *s != '\0'; ++s, ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (*s == 'u' || *s == 'd' || *s == 'i') {
          // A row some moves ahead of where the cursors stand.
          const TRow at = RowOf(reader.Cursor());
          const int32_t target = (at.ID + 5) % kRows;
          ++generation;
          if (*s == 'u') writer.Update(target, NameOf(target, generation), generation);
          if (*s == 'd') writer.Delete(target);
          if (*s == 'i') {
            writer.Insert(nextID, NameOf(nextID, generation), generation);
            ++nextID;
          }
          continue;
        }
        TQLVGetRecordResult results[2];
        TRow rows[2];
        int32_t n = 0;
        for (TItemsCursor* items : {&reader, &locked}) {
          TQLVCursor& cursor = items->Cursor();
          const bool holds = items == &locked;
          if (holds) cursor.LockTable(false);
          if (*s == 'F') cursor.InternalFirst();
          if (*s == 'L') cursor.InternalLast();
          const TQLVGetRecordMode mode = *s == 'P' || *s == 'L' ? grmPrior : grmNext;
          results[n] = cursor.GetRecordBuffer(mode);
          if (results[n] == grrOK) rows[n] = RowOf(cursor);
          if (holds) cursor.UnlockTable(false);
          ++n;
        }
        ASSERT_EQ(results[0], results[1]);
        EXPECT_EQ(rows[0].ID, rows[1].ID);
        EXPECT_EQ(rows[0].Name, rows[1].Name);
        EXPECT_EQ(rows[0].Qty, rows[1].Qty);
      }
    }
  }
  for (auto* s : {readerSession.get(), lockedSession.get(), writerSession.get()}) s->SetConnected(false);
}

// Two cursors of one session on one table step without a lock, in turns
// of different lengths and directions: each reads ahead for itself, so each
// goes on from where it stood and never from where the other did.
TEST_F(QLVDiskUnlockedReadTest, CursorsOfOneTableEachGoOnFromTheirOwnPlace) {
  constexpr int32_t kRows = 120;
  const std::string path = MakeFile("two-cursors.qdb", kRows);
  auto session = FileSession(path);
  session->SetConnected(true);
  {
    TItemsCursor first(*session, u"Items");
    TItemsCursor second(*session, u"Items");
    for (TItemsCursor* items : {&first, &second}) items->Cursor().SetIndexName(u"BY_ID");
    first.Cursor().InternalFirst();
    second.Cursor().InternalLast();
    // Where each stands: the first walks up from the start, the second down
    // from the end.
    int32_t at[2] = {-1, kRows};
    // Moves by turn: how many each makes, and the first's way ('N' or 'P').
    struct TTurn {
      int32_t firstMoves;
      char firstWay;
      int32_t secondMoves;
    };
    const TTurn turns[] = {{1, 'N', 1}, {20, 'N', 3}, {2, 'N', 40}, {5, 'P', 5}, {30, 'N', 1}, {1, 'P', 30}};
    for (const TTurn& turn : turns) {
      for (int32_t i = 0; i < turn.firstMoves; ++i) {
        at[0] += turn.firstWay == 'N' ? 1 : -1;
        ASSERT_EQ(first.Cursor().GetRecordBuffer(turn.firstWay == 'N' ? grmNext : grmPrior), grrOK);
        ASSERT_EQ(RowOf(first.Cursor()).ID, at[0]);
      }
      for (int32_t i = 0; i < turn.secondMoves; ++i) {
        --at[1];
        ASSERT_EQ(second.Cursor().GetRecordBuffer(grmPrior), grrOK);
        ASSERT_EQ(RowOf(second.Cursor()).ID, at[1]);
      }
    }
  }
  session->SetConnected(false);
}

// A search by key and the look at the row found, without a lock, against
// the same two steps of a cursor that holds a statement lock around each,
// while another session of this process changes the row, or another,
// between the search and the look: both looks answer alike.
TEST_F(QLVDiskUnlockedReadTest, ALookAfterASearchWithoutALockMatchesOneUnderAHeldLockWhenTheRowChangesBetween) {
  constexpr int32_t kRows = 50;
  const std::string path = MakeFile("lookups.qdb", kRows);
  auto readerSession = FileSession(path);
  auto lockedSession = FileSession(path);
  auto writerSession = FileSession(path);
  for (auto* s : {readerSession.get(), lockedSession.get(), writerSession.get()}) s->SetConnected(true);
  {
    TItemsCursor reader(*readerSession, u"Items");
    TItemsCursor locked(*lockedSession, u"Items");
    TItemsCursor writer(*writerSession, u"Items");
    struct TCase {
      const char* name;
      char change;  // 'u' updates, 'd' deletes, 'n' leaves it
      int32_t changed;  // the row changed, from the one looked up
    };
    const TCase cases[] = {
        {"nothing changes", 'n', 0}, {"the row is updated", 'u', 0}, {"another row is updated", 'u', 1},
        {"the row is deleted", 'd', 0}, {"another row is deleted", 'd', 1},
    };
    int32_t generation = 0;
    int32_t id = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.name);
      id += 3;
      ASSERT_TRUE(reader.Find(id));
      locked.Cursor().LockTable(false);
      ASSERT_TRUE(locked.Find(id));
      locked.Cursor().UnlockTable(false);
      const int32_t target = id + c.changed;
      ++generation;
      if (c.change == 'u') {
        ASSERT_TRUE(writer.Update(target, NameOf(target, generation), generation));
      } else if (c.change == 'd') {
        ASSERT_TRUE(writer.Delete(target));
      }
      const TQLVGetRecordResult unlockedResult = reader.Cursor().GetRecordBuffer(grmCurrent);
      locked.Cursor().LockTable(false);
      const TQLVGetRecordResult lockedResult = locked.Cursor().GetRecordBuffer(grmCurrent);
      locked.Cursor().UnlockTable(false);
      ASSERT_EQ(unlockedResult, lockedResult);
      if (lockedResult != grrOK) continue;
      const TRow a = RowOf(reader.Cursor());
      const TRow b = RowOf(locked.Cursor());
      EXPECT_EQ(a.ID, b.ID);
      EXPECT_EQ(a.Name, b.Name);
      EXPECT_EQ(a.Qty, b.Qty);
    }
  }
  for (auto* s : {readerSession.get(), lockedSession.get(), writerSession.get()}) s->SetConnected(false);
}

// Another process commits the whole table again and again, telling each
// commit once it has returned; this process steps through the table without
// a lock all the while. Every row read is whole (its name and quantity from
// one commit), never older than a commit already told finished before the
// move, and never older than a row read before it.
TEST_F(QLVDiskUnlockedReadTest, ReaderWithoutALockSeesWholeRowsOfFinishedCommitsWhileAnotherProcessCommits) {
  constexpr int32_t kRows = 300;
  constexpr int32_t kCommits = 40;
  const std::string path = MakeFile("process.qdb", kRows);
  TWriterProcess writer(path, kRows, kCommits);
  int32_t finished = 0;
  bool writerDone = false;
  // What the writer has told so far; false once it is gone.
  const auto listen = [&] {
    writer.Listen();
    finished = writer.Finished();
    writerDone = writer.Done();
  };

  auto session = FileSession(path);
  session->SetConnected(true);
  int64_t rowsRead = 0;
  int32_t scans = 0;
  std::vector<std::string> failures;
  {
    TItemsCursor reader(*session, u"Items");
    int32_t newest = 0;
    // Whole scans until the writer is gone, and one after.
    for (bool last = false; !last && failures.size() < 5; ++scans) {
      last = writerDone;
      int32_t expectedID = 0;
      bool refused = false;
      try {
        reader.Cursor().InternalFirst();
      } catch (const EQLVException& e) {
        // The writer's commit outlasted the lock's wait.
        if (e.NativeError() != kCannotLockToRead) throw;
        continue;
      }
      for (;;) {
        listen();
        const int32_t before = finished;
        TQLVGetRecordResult result = grrError;
        try {
          result = reader.Cursor().GetRecordBuffer(grmNext);
        } catch (const EQLVException& e) {
          // The writer's commit outlasted the lock's wait.
          if (e.NativeError() != kCannotLockToRead) throw;
          refused = true;
          break;
        }
        if (result == grrEOF) break;
        if (result != grrOK) {
          try {
            disktest::ThrowOnError(reader.Cursor(), "read");
            failures.push_back("read failed without an error");
          } catch (const disktest::TCursorError& e) {
            // The writer's commit outlasted the lock's wait.
            refused = e.NativeError == kCannotLockToRead;
            if (!refused) failures.push_back(e.what());
          }
          break;
        }
        const TRow row = RowOf(reader.Cursor());
        ++rowsRead;
        std::string fault;
        if (row.ID != expectedID) fault = "expected row " + std::to_string(expectedID);
        if (row.Name != NameOf(row.ID, row.Qty)) fault = "a row of two commits";
        if (row.Qty < before) fault = "older than commit " + std::to_string(before) + ", finished before the move";
        if (row.Qty < newest) fault = "older than commit " + std::to_string(newest) + ", read before";
        if (!fault.empty()) {
          failures.push_back("row " + std::to_string(row.ID) + " \"" + row.Name + "\" qty " +
                             std::to_string(row.Qty) + ": " + fault);
          break;
        }
        newest = row.Qty;
        ++expectedID;
      }
      if (!refused && failures.empty()) {
        EXPECT_EQ(expectedID, kRows) << "scan " << scans;
      }
    }
  }
  session->SetConnected(false);
  const int status = writer.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  EXPECT_EQ(finished, kCommits);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_GT(rowsRead, int64_t{kRows});
}

// Lookups by key without a lock (a search and a look at the row found)
// while another process commits the whole table again and again: every
// row found is whole, never older than a commit told finished before the
// lookup, and never older than a row found before it.
TEST_F(QLVDiskUnlockedReadTest, LookupsWithoutALockSeeWholeRowsOfFinishedCommitsWhileAnotherProcessCommits) {
  constexpr int32_t kRows = 300;
  constexpr int32_t kCommits = 40;
  const std::string path = MakeFile("process-lookups.qdb", kRows);
  TWriterProcess writer(path, kRows, kCommits);
  auto session = FileSession(path);
  session->SetConnected(true);
  int64_t lookups = 0;
  int64_t refusals = 0;
  std::vector<std::string> failures;
  {
    TItemsCursor reader(*session, u"Items");
    int32_t newest = 0;
    // Until the writer is gone, and a round after.
    for (bool last = false; !last && failures.size() < 5;) {
      writer.Listen();
      last = writer.Done();
      for (int32_t i = 0; i < kRows && failures.size() < 5; ++i, ++lookups) {
        const int32_t id = (i * 37 + static_cast<int32_t>(lookups % 7)) % kRows;
        writer.Listen();
        const int32_t before = writer.Finished();
        bool found = false;
        try {
          found = reader.Find(id);
        } catch (const EQLVException& e) {
          // The writer's commit outlasted the lock's wait.
          if (e.NativeError() != kCannotLockToSearch) throw;
          ++refusals;
          continue;
        }
        try {
          found = found && reader.Cursor().GetRecordBuffer(grmCurrent) == grrOK;
        } catch (const EQLVException& e) {
          // A commit after the search made the row it read along stale;
          // the look at the row waits for the table again, and the next
          // commit may outlast that wait too.
          if (e.NativeError() != kCannotLockToRead) throw;
          ++refusals;
          continue;
        }
        if (!found) {
          try {
            disktest::ThrowOnError(reader.Cursor(), "lookup");
            failures.push_back("row " + std::to_string(id) + " not found");
          } catch (const disktest::TCursorError& e) {
            // The writer's commit outlasted the lock's wait.
            if (e.NativeError != kCannotLockToRead) failures.push_back(e.what());
          }
          continue;
        }
        const TRow row = RowOf(reader.Cursor());
        std::string fault;
        if (row.ID != id) fault = "another row";
        if (row.Name != NameOf(row.ID, row.Qty)) fault = "a row of two commits";
        if (row.Qty < before) fault = "older than commit " + std::to_string(before) + ", finished before the lookup";
        if (row.Qty < newest) fault = "older than commit " + std::to_string(newest) + ", found before";
        if (!fault.empty()) {
          failures.push_back("row " + std::to_string(id) + " \"" + row.Name + "\" qty " + std::to_string(row.Qty) +
                             ": " + fault);
        }
        newest = std::max(newest, row.Qty);
      }
    }
    EXPECT_EQ(newest, kCommits);
  }
  EXPECT_LT(refusals, lookups);
  session->SetConnected(false);
  const int status = writer.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  EXPECT_EQ(writer.Finished(), kCommits);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace qlv::unlockedread
