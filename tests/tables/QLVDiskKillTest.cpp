// Real crashes of a writing process: a child commits numbered transactions
// over three indexed tables of an encrypted file (transaction n inserts row
// n into each and sets a counter row of the first to n), reports each
// number once its commit returned, and is killed with SIGKILL at a random
// moment. The file then holds every reported number in all three tables
// and at most the one after it, each transaction wholly or not at all, and
// passes the checker. A writer frozen within its frame keeps it: another
// process that looks meanwhile leaves the journal alone.
//
// A commit killed at each of its writes, size changes and flushes in turn,
// while other processes that hold the tables cached go on at once, one of
// them playing the dead commit back over slow flushes: every process sees
// the transaction wholly or not at all, and builds on it soundly.
//
// QLV_CRASH_ITERATIONS sets the number of kills (thousands for a long run);
// QLV_CRASH_EVERY=k kills the commit at every k-th event (by default a
// sample).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/base/QLVException.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVJournal.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseChecker.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/ChildProcessTestSupport.h"
#include "tests/tables/DiskFileTestSupport.h"

namespace qlv {
namespace {

using disktest::FileSession;
using disktest::TItem;
using disktest::TItemsCursor;
using test::TChild;

constexpr const char* kKillPassword = "kill password";
const std::u16string kTables[3] = {u"A", u"B", u"C"};
constexpr TQLVLockParams kKillLockParams{5, 2};
constexpr int32_t kCounterID = 0;

std::string NameOf(int32_t n) { return "row-" + std::to_string(n); }

int32_t IterationsFromEnvironment(int32_t byDefault) {
  if (const char* text = std::getenv("QLV_CRASH_ITERATIONS")) {
    const int32_t asked = std::atoi(text);
    if (asked > 0) return asked;
  }
  return byDefault;
}

// Whether the journal beside `path` holds a frame whose writer is gone,
// seen without playing it back.
bool JournalIsHot(const std::string& path) {
  QLVFileSystem& fs = QLVFileSystem::Default();
  int error = 0;
  auto database = fs.Open(path, QLVFileAccess::ReadOnly, false, error);
  if (!database) throw std::runtime_error("cannot open " + path);
  TQLVJournal journal;
  journal.Open(TQLVJournal::PathFor(path), true);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    try {
      if (journal.Recover(*database, TQLVJournalFit{4096, 0}, false) != TQLVRecoverResult::Busy) return false;
    } catch (const EQLVException& e) {
      if (e.NativeError() == 50364) return true;
      throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("journal busy");
}

class QLVDiskKillTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FJournalByDefault = TQLVDiskPageManager::JournalByDefault();
    TQLVDiskPageManager::SetJournalByDefault(true);
    FPath = PathOf("kill.qdb");
    FileSession(FPath, kKillPassword)->CreateDatabase();
    auto session = FileSession(FPath, kKillPassword);
    session->SetConnected(true);
    for (const std::u16string& table : kTables) TItemsCursor::CreateTable(*session, table);
    TItemsCursor(*session, kTables[0]).Insert(kCounterID, "counter", 0);
    session->SetConnected(false);
  }
  void TearDown() override {
    TQLVDiskPageManager::SetJournalByDefault(FJournalByDefault);
    TDiskTestFolder::TearDown();
  }

  // The child's work: transactions from `first` on, each number answered
  // once its commit returned. A refused lock (a reader in the way) retries.
  static int Write(TChild& child, const std::string& path, int32_t first) {
    auto session = FileSession(path, kKillPassword, kKillLockParams);
    session->SetConnected(true);
    TItemsCursor a(*session, kTables[0]), b(*session, kTables[1]), c(*session, kTables[2]);
    child.Answer("ready");
    for (int32_t n = first;;) {
      try {
        session->StartTransaction();
        a.Insert(n, NameOf(n), n);
        b.Insert(n, NameOf(n), n);
        c.Insert(n, NameOf(n), n);
        a.Update(kCounterID, "counter", n);
        session->Commit(n % 2 == 0);
      } catch (const std::exception&) {
        try {
          if (session->GetInTransaction()) session->Rollback();
        } catch (const std::exception&) {}
        continue;
      }
      child.Answer(std::to_string(n));
      ++n;
    }
  }

  // The last transaction in the file, after checking that every table
  // holds rows 1 to it and nothing else, and the counter agrees.
  int32_t LastInFile(const std::string& context) {
    auto session = FileSession(FPath, kKillPassword);
    session->SetConnected(true);
    int32_t last = -1;
    for (const std::u16string& table : kTables) {
      const std::map<int32_t, TItem> rows = TItemsCursor(*session, table).ReadAll();
      int32_t count = 0;
      for (const auto& [id, item] : rows) {
        if (id == kCounterID) continue;
        ++count;
        EXPECT_EQ(item, (TItem{NameOf(id), id})) << context << " row " << id;
      }
      const int32_t top = rows.empty() ? 0 : rows.rbegin()->first;
      EXPECT_EQ(count, top) << context << ": table " << Narrow(table) << " has gaps below " << top;
      if (last == -1) {
        last = top;
        EXPECT_EQ(rows.count(kCounterID) ? rows.at(kCounterID).Qty : -1, top) << context << ": counter";
      }
      EXPECT_EQ(top, last) << context << ": table " << Narrow(table) << " ends elsewhere";
    }
    session->SetConnected(false);
    return last;
  }
  static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

  void ExpectSound(const std::string& context) {
    const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(FPath, kKillPassword);
    EXPECT_TRUE(report.Sound()) << context << "\n" << report.Text();
    FLeakedPages += report.LeakedPages;
  }

  std::string FPath;
  bool FJournalByDefault = false;
  int64_t FLeakedPages = 0;
};

TEST_F(QLVDiskKillTest, ReportedCommitsSurviveAKillAndTheNextIsAllOrNothing) {
  const int32_t iterations = IterationsFromEnvironment(30);
  std::mt19937 random(20261213);
  int32_t last = 0;
  int64_t interrupted = 0;
  int64_t hot = 0;
  for (int32_t i = 0; i < iterations && !HasFailure(); ++i) {
    const std::string context = "kill " + std::to_string(i);
    const int32_t first = last + 1;
    TChild writer([&](TChild& self) { return Write(self, FPath, first); });
    ASSERT_TRUE(writer.Started());
    ASSERT_EQ(writer.Reply(), "ready") << context;
    // Mostly once commits flow, now and then while the first is made.
    int32_t reported = last;
    if (i % 4 != 0) {
      const std::string line = writer.Reply();
      ASSERT_EQ(line, std::to_string(first)) << context;
      reported = first;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    writer.Kill();
    for (std::string line = writer.Reply(); !line.empty(); line = writer.Reply()) {
      const int32_t n = std::stoi(line);
      EXPECT_EQ(n, reported + 1) << context;
      reported = n;
    }
    // A read-only open cannot play a hot journal back and must not read
    // past it.
    if (JournalIsHot(FPath)) {
      ++hot;
      auto session = FileSession(FPath, kKillPassword);
      session->SetReadOnly(true);
      EXPECT_EQ(test::CodeOf([&] { session->SetConnected(true); }), 50364) << context;
      EXPECT_TRUE(JournalIsHot(FPath)) << context;
    }
    const int32_t found = LastInFile(context);
    EXPECT_TRUE(found == reported || found == reported + 1)
        << context << ": " << reported << " reported, the file ends at " << found;
    interrupted += found == reported ? 0 : 1;
    ExpectSound(context);
    last = found;
  }
  std::printf("%d kills, %d transactions; %lld left a hot journal, %lld ended between commit and report; %lld leaked "
              "pages\n",
              iterations, last, static_cast<long long>(hot), static_cast<long long>(interrupted),
              static_cast<long long>(FLeakedPages));
}

// The reader's view: "ok <last of A> <last of B> <last of C>" when each
// table holds rows 1 to its last, "bad ..." when not, "busy ..." when a
// lock or the file refused.
std::string ReadPass(TQLVLocalSession& session) {
  std::string answer = "ok";
  try {
    for (const std::u16string& table : kTables) {
      const std::map<int32_t, TItem> rows = TItemsCursor(session, table).ReadAll();
      int32_t count = 0;
      for (const auto& [id, item] : rows) {
        if (id == kCounterID) continue;
        ++count;
        if (!(item == TItem{NameOf(id), id})) return "bad row " + std::to_string(id) + " " + item.Name;
      }
      const int32_t top = rows.empty() ? 0 : rows.rbegin()->first;
      if (count != top) return "bad gaps below " + std::to_string(top);
      answer += " " + std::to_string(top);
    }
  } catch (const std::exception& e) { return std::string("busy ") + e.what(); }
  return answer;
}

TEST_F(QLVDiskKillTest, AReaderNeverSeesTheInterruptedTransactionAndPlaysTheJournalBack) {
  const int32_t iterations = std::max(1, IterationsFromEnvironment(30) / 3);
  std::mt19937 random(1213);
  int32_t last = 0;
  int64_t playedBack = 0;
  for (int32_t i = 0; i < iterations && !HasFailure(); ++i) {
    const std::string context = "kill " + std::to_string(i);
    TChild reader([&](TChild& self) {
      auto session = FileSession(FPath, kKillPassword, kKillLockParams);
      session->SetConnected(true);
      self.Answer("ready");
      while (self.Receive() == "read") self.Answer(ReadPass(*session));
      session->SetConnected(false);
      return 0;
    });
    ASSERT_TRUE(reader.Started());
    ASSERT_EQ(reader.Reply(), "ready") << context;
    const int32_t first = last + 1;
    TChild writer([&](TChild& self) { return Write(self, FPath, first); });
    ASSERT_TRUE(writer.Started());
    ASSERT_EQ(writer.Reply(), "ready") << context;

    // Reads while the writer commits; the writer dies during one of them.
    const int32_t reads = 1 + static_cast<int32_t>(random() % 6);
    std::string during;
    for (int32_t r = 0; r < reads; ++r) {
      reader.Send("read");
      if (r == reads - 1) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        writer.Kill();
      }
      const std::string seen = reader.Reply();
      EXPECT_NE(seen.rfind("bad", 0), 0u) << context << ": " << seen;
      during += " [" + seen + "]";
    }
    int32_t reported = last;
    for (std::string line = writer.Reply(); !line.empty(); line = writer.Reply()) reported = std::stoi(line);

    // The reader looks first, with the writer gone: one state in all three
    // tables, the reported one or the next; the journal no longer hot.
    const bool hot = JournalIsHot(FPath);
    std::string seen;
    for (int attempt = 0; attempt < 20; ++attempt) {
      reader.Send("read");
      seen = reader.Reply();
      if (seen.rfind("busy", 0) != 0) break;
    }
    std::istringstream words(seen);
    std::string ok;
    int32_t tops[3] = {-1, -1, -1};
    words >> ok >> tops[0] >> tops[1] >> tops[2];
    EXPECT_EQ(ok, "ok") << context << ": " << seen;
    EXPECT_TRUE(tops[0] == tops[1] && tops[1] == tops[2])
        << context << ": " << seen << (hot ? ", journal hot" : "") << ", while the writer ran:" << during;
    EXPECT_TRUE(tops[0] == reported || tops[0] == reported + 1) << context << ": reported " << reported << ", " << seen;
    if (hot) {
      ++playedBack;
      EXPECT_FALSE(JournalIsHot(FPath)) << context << ": the reader left the journal hot";
    }
    if (!(tops[0] == tops[1] && tops[1] == tops[2])) {
      auto session = FileSession(FPath, kKillPassword);
      session->SetConnected(true);
      std::string view;
      for (const std::u16string& table : kTables) {
        const auto rows = TItemsCursor(*session, table).ReadAll();
        view += " " + std::to_string(rows.empty() ? 0 : rows.rbegin()->first);
      }
      session->SetConnected(false);
      reader.Send("read");
      std::printf("another process sees%s; the reader again: %s\n", view.c_str(), reader.Reply().c_str());
    }
    reader.Send("stop");
    EXPECT_EQ(reader.Wait(), 0) << context;

    const int32_t found = LastInFile(context);
    EXPECT_EQ(found, tops[0]) << context;
    ExpectSound(context);
    last = found;
  }
  std::printf("%d kills with a reader, %d transactions, %lld journals played back by the reader\n", iterations, last,
              static_cast<long long>(playedBack));
}

// One transaction of the Write script, with its lock waits retried: "ok" once
// committed, or why not.
std::string CommitOne(TQLVLocalSession& session, int32_t n) {
  std::string why;
  for (int attempt = 0; attempt < 50; ++attempt) {
    try {
      TItemsCursor a(session, kTables[0]), b(session, kTables[1]), c(session, kTables[2]);
      session.StartTransaction();
      a.Insert(n, NameOf(n), n);
      b.Insert(n, NameOf(n), n);
      c.Insert(n, NameOf(n), n);
      a.Update(kCounterID, "counter", n);
      session.Commit(false);
      return "ok";
    } catch (const std::exception& e) {
      why = e.what();
      try {
        if (session.GetInTransaction()) session.Rollback();
      } catch (const std::exception&) {}
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "refused " + why;
}

int32_t CrashEvery() {
  const char* text = std::getenv("QLV_CRASH_EVERY");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 0;
}

TEST_F(QLVDiskKillTest, ACommitKilledAtEachEventLeavesTheOthersAWholeTransaction) {
  // A few committed transactions first, so the tables span pages the
  // others hold cached.
  {
    auto session = FileSession(FPath, kKillPassword, kKillLockParams);
    session->SetConnected(true);
    for (int32_t n = 1; n <= 40; ++n) ASSERT_EQ(CommitOne(*session, n), "ok");
    session->SetConnected(false);
  }
  int32_t last = 40;
  // The victim: transaction `n` killed as event `killAt` of its commit
  // starts (never when 0); answers the commit's event count when it returns.
  auto victim = [this](int32_t n, int killAt) {
    return [this, n, killAt](TChild& self) {
      test::FaultFileSystem fs;
      SetDiskDatabaseFileSystem(&fs);
      auto session = FileSession(FPath, kKillPassword, kKillLockParams);
      session->SetConnected(true);
      TItemsCursor a(*session, kTables[0]), b(*session, kTables[1]), c(*session, kTables[2]);
      a.ReadAll();
      session->StartTransaction();
      a.Insert(n, NameOf(n), n);
      b.Insert(n, NameOf(n), n);
      c.Insert(n, NameOf(n), n);
      a.Update(kCounterID, "counter", n);
      fs.Plan().killAt = killAt > 0 ? killAt : INT32_MAX;
      session->Commit(n % 2 == 0);
      self.Answer(std::to_string(fs.Plan().events));
      fs.Plan().killAt = 0;
      session->SetConnected(false);
      return 0;
    };
  };
  // The others: they read every table first, then wait; "read" reads, "write
  // <n>" commits transaction n. `slowFlushMs` slows the flushes of one.
  auto other = [this](int slowFlushMs) {
    return [this, slowFlushMs](TChild& self) {
      test::FaultFileSystem fs;
      SetDiskDatabaseFileSystem(&fs);
      auto session = FileSession(FPath, kKillPassword, kKillLockParams);
      session->SetConnected(true);
      const std::string warm = ReadPass(*session);
      fs.Plan().flushDelayMs = slowFlushMs;
      self.Answer(warm);
      for (std::string command = self.Receive(); command != "stop" && !command.empty(); command = self.Receive()) {
        if (command == "read") {
          self.Answer(ReadPass(*session));
        } else {
          self.Answer(CommitOne(*session, std::stoi(command.substr(6))));
        }
      }
      fs.Plan().flushDelayMs = 0;
      session->SetConnected(false);
      return 0;
    };
  };

  // How many events the commit has.
  int events = 0;
  {
    TChild counter(victim(++last, 0));
    ASSERT_TRUE(counter.Started());
    events = std::stoi(counter.Reply());
    ASSERT_EQ(counter.Wait(), 0);
  }
  ASSERT_GT(events, 3);
  const int32_t every = CrashEvery();
  const int step = every > 0 ? every : std::max(1, events / 12);
  int32_t undone = 0;
  int32_t kills = 0;
  for (int killAt = 1; killAt <= events && !HasFailure(); killAt += step) {
    const std::string context = "kill at event " + std::to_string(killAt) + " of " + std::to_string(events);
    TChild player(other(150));
    TChild reader(other(0));
    ASSERT_TRUE(player.Started() && reader.Started());
    ASSERT_EQ(player.Reply(), "ok " + std::to_string(last) + " " + std::to_string(last) + " " + std::to_string(last))
        << context;
    ASSERT_EQ(reader.Reply().rfind("ok", 0), 0u) << context;
    const int32_t n = last + 1;
    {
      TChild dying(victim(n, killAt));
      ASSERT_TRUE(dying.Started());
      const std::string answer = dying.Reply();
      EXPECT_EQ(answer, "") << context << ": the victim's commit returned";
      dying.Wait();
    }
    ++kills;
    // At once: one plays the journal back (slowly), the other reads as it
    // does; each sees the transaction wholly or not at all.
    player.Send("read");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reader.Send("read");
    const std::string played = player.Reply();
    const std::string read = reader.Reply();
    const std::string undoneView = "ok " + std::to_string(last) + " " + std::to_string(last) + " " + std::to_string(last);
    const std::string doneView = "ok " + std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(n);
    EXPECT_TRUE(played == undoneView || played == doneView) << context << ": the player sees " << played;
    EXPECT_TRUE(read == undoneView || read == doneView || read.rfind("busy", 0) == 0)
        << context << ": the reader sees " << read;
    const int32_t top = played == doneView ? n : last;
    undone += top == last ? 1 : 0;
    // Both build on it at once.
    player.Send("write " + std::to_string(top + 1));
    EXPECT_EQ(player.Reply(), "ok") << context;
    reader.Send("write " + std::to_string(top + 2));
    EXPECT_EQ(reader.Reply(), "ok") << context;
    const std::string after =
        "ok " + std::to_string(top + 2) + " " + std::to_string(top + 2) + " " + std::to_string(top + 2);
    player.Send("read");
    EXPECT_EQ(player.Reply(), after) << context;
    reader.Send("stop");
    player.Send("stop");
    EXPECT_EQ(reader.Wait(), 0) << context;
    EXPECT_EQ(player.Wait(), 0) << context;
    EXPECT_EQ(LastInFile(context), top + 2);
    ExpectSound(context);
    last = top + 2;
  }
  std::printf("%d kills over the %d events of a commit, %d undone\n", kills, events, undone);
}

// A commit that fails at one of its writes is undone; another process then
// commits the next transaction, which gives the table the very state number
// the failed one had taken. The failed process must read that commit, not
// what it had kept of its own.
TEST_F(QLVDiskKillTest, AFailedCommitKeepsNothingForTheNextCommitsStateNumber) {
  {
    auto session = FileSession(FPath, kKillPassword, kKillLockParams);
    session->SetConnected(true);
    for (int32_t n = 1; n <= 40; ++n) ASSERT_EQ(CommitOne(*session, n), "ok");
    session->SetConnected(false);
  }
  int32_t last = 40;
  for (int failAt = 1; failAt <= 24 && !HasFailure(); failAt += 3) {
    const std::string context = "commit failing at its write " + std::to_string(failAt);
    // Fails a transaction of five rows, then reads on command.
    TChild failing([&](TChild& self) {
      test::FaultFileSystem fs;
      SetDiskDatabaseFileSystem(&fs);
      auto session = FileSession(FPath, kKillPassword, kKillLockParams);
      session->SetConnected(true);
      const std::string warm = ReadPass(*session);
      std::string outcome = "committed";
      {
        TItemsCursor a(*session, kTables[0]), b(*session, kTables[1]), c(*session, kTables[2]);
        session->StartTransaction();
        for (int32_t n = last + 1; n <= last + 5; ++n) {
          a.Insert(n, NameOf(n), n);
          b.Insert(n, NameOf(n), n);
          c.Insert(n, NameOf(n), n);
        }
        a.Update(kCounterID, "counter", last + 5);
        fs.Plan().failWriteAt = fs.Plan().writes + failAt;
        try {
          session->Commit(false);
        } catch (const EQLVException&) {
          outcome = "failed";
        }
        fs.Plan().failWriteAt = 0;
        try {
          if (session->GetInTransaction()) session->Rollback();
        } catch (const EQLVException&) {}
      }
      self.Answer(outcome + " " + ReadPass(*session));
      while (self.Receive() == "read") self.Answer(ReadPass(*session));
      session->SetConnected(false);
      return 0;
    });
    ASSERT_TRUE(failing.Started());
    const std::string first = failing.Reply();
    if (first.rfind("committed", 0) == 0) {
      // The commit has fewer writes than that: it went through whole.
      failing.Send("stop");
      failing.Wait();
      last = LastInFile(context);
      break;
    }
    EXPECT_EQ(first, "failed ok " + std::to_string(last) + " " + std::to_string(last) + " " + std::to_string(last))
        << context;
    {
      auto session = FileSession(FPath, kKillPassword, kKillLockParams);
      session->SetConnected(true);
      EXPECT_EQ(CommitOne(*session, last + 1), "ok") << context;
      session->SetConnected(false);
    }
    ++last;
    failing.Send("read");
    const std::string view = "ok " + std::to_string(last) + " " + std::to_string(last) + " " + std::to_string(last);
    EXPECT_EQ(failing.Reply(), view) << context;
    failing.Send("stop");
    EXPECT_EQ(failing.Wait(), 0) << context;
    EXPECT_EQ(LastInFile(context), last);
    ExpectSound(context);
  }
}

TEST_F(QLVDiskKillTest, AFrameWhoseWriterStillRunsIsLeftAlone) {
  const int32_t pauses = 40;
  std::mt19937 random(4242);
  TChild writer([&](TChild& self) { return Write(self, FPath, 1); });
  ASSERT_TRUE(writer.Started());
  ASSERT_EQ(writer.Reply(), "ready");
  // The writer frozen at random moments, often within a commit: another
  // process that checks the journal then must not undo the frame.
  QLVFileSystem& fs = QLVFileSystem::Default();
  int error = 0;
  auto database = fs.Open(FPath, QLVFileAccess::ReadWrite, false, error);
  ASSERT_NE(database, nullptr);
  TQLVJournal journal;
  journal.Open(TQLVJournal::PathFor(FPath), false);
  int32_t live = 0;
  for (int32_t p = 0; p < pauses; ++p) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    writer.Stop();
    const TQLVRecoverResult result = journal.Recover(*database, TQLVJournalFit{4096, 0}, false);
    EXPECT_NE(result, TQLVRecoverResult::PlayedBack) << "pause " << p;
    live += result == TQLVRecoverResult::LiveWriter ? 1 : 0;
    writer.Continue();
  }
  journal.Close();
  database->Close();
  writer.Kill();
  int32_t reported = 0;
  for (std::string line = writer.Reply(); !line.empty(); line = writer.Reply()) reported = std::stoi(line);
  const int32_t found = LastInFile("after the pauses");
  EXPECT_TRUE(found == reported || found == reported + 1) << reported << " reported, the file ends at " << found;
  ExpectSound("after the pauses");
  std::printf("%d of %d pauses within a frame, %d transactions\n", live, pauses, found);
}

}  // namespace
}  // namespace qlv
