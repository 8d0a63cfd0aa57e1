// Many processes, each with several sessions on threads of its own, change
// two tables of one encrypted file at random: inserts, updates and deletes,
// alone or in transactions that commit or roll back. Each session logs what
// it committed and what it rolled back; afterwards the file holds exactly
// the committed changes and passes the checker.
//
// Every session owns the IDs it inserts (session number * 1,000,000 + n),
// so replaying each session's log in its own order gives the rows it must
// have left, whatever the other sessions did meanwhile.
//
// QLV_DISK_STRESS="procs,sessions,seconds" runs a longer preset (e.g.
// "6,4,80"); without it the run is short enough for every build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseChecker.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/tables/DiskFileTestSupport.h"

namespace qlv {
namespace {

using disktest::FileSession;
using disktest::TItem;
using disktest::TItemsCursor;

constexpr const char* kStressPassword = "stress password";
const std::u16string kStressTables[2] = {u"Left", u"Right"};
// A short lock wait: a refused change costs its whole wait, and the point
// is many changes racing, not long waits.
constexpr TQLVLockParams kStressLockParams{5, 2};

struct TPreset {
  int32_t Processes = 4;
  int32_t Sessions = 3;
  int32_t Seconds = 3;
};

TPreset PresetFromEnvironment() {
  TPreset preset;
  if (const char* text = std::getenv("QLV_DISK_STRESS")) {
    char comma = 0;
    std::istringstream in(text);
    TPreset asked;
    if (in >> asked.Processes >> comma >> asked.Sessions >> comma >> asked.Seconds && asked.Processes > 0 &&
        asked.Sessions > 0 && asked.Seconds > 0)
      preset = asked;
  }
  return preset;
}

// One change as a log line: "<C|R> <table> <I|U|D> <id> <qty> <name>".
struct TChange {
  int32_t Table = 0;
  char Kind = 'I';
  int32_t ID = 0;
  int32_t Qty = 0;
  std::string Name;
};

std::string LogLine(char outcome, const TChange& c) {
  return std::string(1, outcome) + " " + std::to_string(c.Table) + " " + c.Kind + " " + std::to_string(c.ID) + " " +
         std::to_string(c.Qty) + " " + c.Name;
}

// One session's work until `deadline`; its log goes to `logPath`.
void RunSession(const std::string& path, int32_t worker, std::chrono::steady_clock::time_point deadline,
                const std::string& logPath) {
  std::ofstream log(logPath, std::ios::trunc);
  std::mt19937 random(static_cast<uint32_t>(worker * 7919 + 17));
  auto session = FileSession(path, kStressPassword, kStressLockParams);
  session->SetConnected(true);
  {
    std::unique_ptr<TItemsCursor> cursors[2] = {std::make_unique<TItemsCursor>(*session, kStressTables[0]),
                                                std::make_unique<TItemsCursor>(*session, kStressTables[1])};
    // The IDs of the rows this session has committed, per table.
    std::vector<int32_t> live[2];
    int32_t nextID = worker * 1000000;
    // Under load the time can pass before a session has got a change in:
    // it goes on until it has, within a last limit that keeps a session
    // refused for good from running forever.
    const auto lastChance = deadline + std::chrono::seconds(60);
    bool committedAny = false;
    for (auto now = std::chrono::steady_clock::now(); now < deadline || (!committedAny && now < lastChance);
         now = std::chrono::steady_clock::now()) {
      const bool transaction = random() % 2 == 0;
      const int32_t steps = transaction ? 1 + static_cast<int32_t>(random() % 4) : 1;
      std::vector<TChange> changes;
      std::vector<int32_t> pending[2] = {live[0], live[1]};
      bool rolledBack = false;
      try {
        if (transaction) session->StartTransaction();
        for (int32_t s = 0; s < steps; ++s) {
          TChange c;
          c.Table = static_cast<int32_t>(random() % 2);
          std::vector<int32_t>& rows = pending[c.Table];
          const uint32_t pick = random() % 10;
          c.Kind = rows.empty() || pick < 4 ? 'I' : (pick < 7 ? 'U' : 'D');
          c.Qty = static_cast<int32_t>(random() % 100000);
          c.Name = "w" + std::to_string(worker) + "-" + std::to_string(c.Qty % 997);
          TItemsCursor& cursor = *cursors[c.Table];
          if (c.Kind == 'I') {
            c.ID = nextID++;
            cursor.Insert(c.ID, c.Name, c.Qty);
            rows.push_back(c.ID);
          } else {
            const size_t at = random() % rows.size();
            c.ID = rows[at];
            const bool done = c.Kind == 'U' ? cursor.Update(c.ID, c.Name, c.Qty) : cursor.Delete(c.ID);
            if (!done) throw std::runtime_error("own row " + std::to_string(c.ID) + " not found");
            if (c.Kind == 'D') rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
          }
          changes.push_back(c);
        }
        if (transaction) {
          if (random() % 4 == 0) {
            session->Rollback();
            rolledBack = true;
          } else {
            session->Commit(false);
          }
        }
      } catch (const disktest::TCursorError&) {
        // Refused (mostly a lock not given within the wait): a transaction
        // is rolled back; a change alone changed nothing and is not logged.
        rolledBack = true;
      } catch (const EQLVException&) { rolledBack = true; }
      if (rolledBack && transaction && session->GetInTransaction()) {
        try {
          session->Rollback();
        } catch (const EQLVException&) {}
      }
      if (rolledBack && transaction) {
        for (const TChange& c : changes) log << LogLine('R', c) << "\n";
      } else if (!rolledBack) {
        for (const TChange& c : changes) log << LogLine('C', c) << "\n";
        committedAny = true;
        live[0] = pending[0];
        live[1] = pending[1];
      }
      log.flush();
    }
  }
  session->SetConnected(false);
}

// Replays every session's log: the rows each table must hold. A rolled-back
// insert's ID is never used again, so its row showing up is an extra row.
struct TExpected {
  std::map<int32_t, TItem> Rows[2];
  // Every log line about each row, for the failure messages.
  std::map<int32_t, std::string> History[2];
  int64_t Committed = 0;
  int64_t RolledBack = 0;
};

void Replay(const std::string& logPath, TExpected& expected) {
  std::ifstream in(logPath);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    char outcome = 0;
    TChange c;
    fields >> outcome >> c.Table >> c.Kind >> c.ID >> c.Qty >> c.Name;
    if (c.Table != 0 && c.Table != 1) continue;
    expected.History[c.Table][c.ID] += "\n  " + line;
    if (outcome == 'R') {
      ++expected.RolledBack;
      continue;
    }
    ++expected.Committed;
    if (c.Kind == 'D') {
      expected.Rows[c.Table].erase(c.ID);
    } else {
      expected.Rows[c.Table][c.ID] = TItem{c.Name, c.Qty};
    }
  }
}

class QLVDiskMultiProcessTest : public test::TDiskTestFolder {};

TEST_F(QLVDiskMultiProcessTest, CommittedChangesAllStayAndRolledBackOnesNone) {
  const TPreset preset = PresetFromEnvironment();
  const std::string path = PathOf("stress.qdb");
  {
    FileSession(path, kStressPassword)->CreateDatabase();
    auto session = FileSession(path, kStressPassword);
    session->SetConnected(true);
    for (const std::u16string& table : kStressTables) TItemsCursor::CreateTable(*session, table);
    session->SetConnected(false);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(preset.Seconds);
  std::vector<pid_t> children;
  for (int32_t p = 0; p < preset.Processes; ++p) {
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      int status = 0;
      try {
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int32_t s = 0; s < preset.Sessions; ++s) {
          const int32_t worker = p * preset.Sessions + s + 1;
          threads.emplace_back([&, worker] {
            try {
              RunSession(path, worker, deadline, PathOf("log-" + std::to_string(worker)));
            } catch (const std::exception& e) {
              std::fprintf(stderr, "session %d stopped: %s\n", worker, e.what());
              ++failures;
            }
          });
        }
        for (std::thread& t : threads) t.join();
        status = failures == 0 ? 0 : 2;
      } catch (...) { status = 3; }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  TExpected expected;
  for (int32_t worker = 1; worker <= preset.Processes * preset.Sessions; ++worker)
    Replay(PathOf("log-" + std::to_string(worker)), expected);
  EXPECT_GT(expected.Committed, 0);
  std::printf("committed %lld changes, rolled back %lld\n", static_cast<long long>(expected.Committed),
              static_cast<long long>(expected.RolledBack));

  {
    auto session = FileSession(path, kStressPassword);
    session->SetConnected(true);
    for (int32_t t = 0; t < 2; ++t) {
      SCOPED_TRACE(std::string(kStressTables[t].begin(), kStressTables[t].end()));
      TItemsCursor cursor(*session, kStressTables[t]);
      const std::map<int32_t, TItem> found = cursor.ReadAll();
      int32_t missing = 0;
      int32_t changed = 0;
      for (const auto& [id, item] : expected.Rows[t]) {
        auto it = found.find(id);
        if (it == found.end()) {
          if (++missing <= 5) ADD_FAILURE() << "committed row " << id << " is missing" << expected.History[t][id];
        } else if (!(it->second == item)) {
          if (++changed <= 5)
            ADD_FAILURE() << "row " << id << " holds " << it->second.Name << "/" << it->second.Qty << ", committed "
                          << item.Name << "/" << item.Qty << expected.History[t][id];
        }
      }
      int32_t extra = 0;
      for (const auto& [id, item] : found)
        if (expected.Rows[t].count(id) == 0 && ++extra <= 5)
          ADD_FAILURE() << "row " << id << " was never committed" << expected.History[t][id];
      EXPECT_EQ(missing, 0);
      EXPECT_EQ(changed, 0);
      EXPECT_EQ(extra, 0);
    }
    session->SetConnected(false);
  }
  const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(path, kStressPassword);
  EXPECT_TRUE(report.Sound()) << report.Text();
}

}  // namespace
}  // namespace qlv
