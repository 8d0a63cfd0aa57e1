// Processes killed at random while the others go on: several processes,
// each with sessions on threads of its own, run transactions on one shared
// file; a supervisor kills one of them with SIGKILL now and then, often
// inside a commit, and starts it again at once while the survivors keep
// working, playing back what the dead one left. At the end a fresh open
// checks that every transaction is in the file wholly or not at all:
//
//   - Every transaction inserts a marker row, ID -(owner * 10^6 + sequence),
//     so the file itself tells whether it applied. Each session logs an
//     intent line just before Commit and a done line after it returns; a
//     transaction with only an intent line is decided by its marker, one
//     rolled back must have none.
//   - A session owns the rows it inserts (owner * 10^6 + n) and changes only
//     those, so replaying its applied transactions gives each of its rows.
//   - Sixteen shared counter rows take increments from everybody: each must
//     equal the sum of the applied increments.
//   - The primary index, the owner index and the record order list the same
//     rows, no key twice, and the offline checker finds the file sound.
//
// QLV_KILL_STRESS="procs,sessions,seconds,seed" runs a longer form (e.g.
// "4,2,120,7"), on a plain and an encrypted file; without it a short sample.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseChecker.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/tables/DiskFileTestSupport.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv::killstress {
namespace {

using disktest::FileSession;
using disktest::ThrowOnError;

constexpr const char* kPassword = "kill stress password";
constexpr std::u16string_view kTable = u"T";
// Lock waits of 40 x 5 ms: long enough that most transactions pass, short
// enough that a kill's leftovers are met often.
constexpr TQLVLockParams kLockParams{40, 5};
constexpr int32_t kCounters = 16;
constexpr int32_t kOwnerBase = 1000000;
constexpr int32_t kPayloadSize = 250;

constexpr int32_t kFieldID = 0;
constexpr int32_t kFieldOwner = 1;
constexpr int32_t kFieldCounter = 2;
constexpr int32_t kFieldPayload = 3;

struct TPreset {
  int32_t Processes = 3;
  int32_t Sessions = 2;
  int32_t Seconds = 4;
  uint32_t Seed = 20261215;
};

TPreset PresetFromEnvironment() {
  TPreset preset;
  if (const char* text = std::getenv("QLV_KILL_STRESS")) {
    char comma = 0;
    std::istringstream in(text);
    TPreset asked;
    if (in >> asked.Processes >> comma >> asked.Sessions >> comma >> asked.Seconds && asked.Processes > 0 &&
        asked.Sessions > 0 && asked.Seconds > 0) {
      if (!(in >> comma >> asked.Seed)) asked.Seed = preset.Seed;
      preset = asked;
    }
  }
  return preset;
}

struct TRow {
  int32_t Owner = 0;
  int32_t Counter = 0;
  std::string Payload;
  friend bool operator==(const TRow&, const TRow&) = default;
};

std::string Describe(const TRow& row) {
  return "owner " + std::to_string(row.Owner) + ", counter " + std::to_string(row.Counter) + ", payload " +
         std::to_string(row.Payload.size()) + " chars '" + row.Payload.substr(0, 24) + "'";
}

// The session's cursor on T, by its primary index unless told otherwise.
class TRowsCursor {
 public:
  TRowsCursor(TQLVLocalSession& session, std::u16string_view index = u"BY_ID")
      : FCursor(session.CreateCursor(kTable, false)) {
    FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    FCursor->SetIndexName(index);
    FBuffer = FCursor->AllocateRecordBuffer();
    FKey = FCursor->AllocateRecordBuffer();
    FOld = FCursor->AllocateRecordBuffer();
    FCursor->SetCurrentRecordBuffer(FBuffer.Data());
  }
  ~TRowsCursor() {
    FCursor->SetKeyBuffer(nullptr);
    FCursor->SetCurrentRecordBuffer(nullptr);
    FCursor->SetEditRecordBuffer(nullptr);
    FCursor->FreeRecordBuffer(FOld);
    FCursor->FreeRecordBuffer(FKey);
    FCursor->FreeRecordBuffer(FBuffer);
  }
  TRowsCursor(const TRowsCursor&) = delete;
  TRowsCursor& operator=(const TRowsCursor&) = delete;

  static void CreateTable(TQLVLocalSession& session) {
    std::unique_ptr<TQLVCursor> maker(session.CreateCursor(kTable, false));
    TQLVFieldDefs fields;
    tabletest::AddField(fields, u"ID", aftInteger);
    tabletest::AddField(fields, u"OWNER", aftInteger);
    tabletest::AddField(fields, u"COUNTER", aftInteger);
    tabletest::AddField(fields, u"PAYLOAD", aftString, kPayloadSize);
    TQLVIndexDefs indexes;
    tabletest::AddIndex(indexes, u"BY_ID", {u"ID"}, true, true);
    tabletest::AddIndex(indexes, u"BY_OWNER", {u"OWNER"});
    maker->CreateTable(&fields, &indexes, nullptr);
  }

  void Insert(int32_t id, const TRow& row) {
    FCursor->InternalInitRecord(FBuffer.Data(), true);
    Fill(id, row);
    FCursor->InternalPost(true);
    ThrowOnError(*FCursor, "insert");
  }
  bool Get(int32_t id, TRow& row) {
    if (!Seek(id)) return false;
    row = Current();
    return true;
  }
  // Edits the row under its record lock, from what it holds once locked.
  template <class F>
  bool Change(int32_t id, F change) {
    if (!Seek(id)) return false;
    std::copy(FBuffer.Span().begin(), FBuffer.Span().end(), FOld.Data());
    FCursor->SetEditRecordBuffer(FOld.Data());
    try {
      FCursor->InternalEdit();
      ThrowOnError(*FCursor, "edit");
    } catch (...) {
      FCursor->SetEditRecordBuffer(nullptr);
      throw;
    }
    try {
      if (FCursor->GetRecordBuffer(grmCurrent) != grrOK) throw std::runtime_error("row gone under its lock");
      std::copy(FBuffer.Span().begin(), FBuffer.Span().end(), FOld.Data());
      TRow row = Current();
      change(row);
      Fill(id, row);
      FCursor->InternalPost(false);
      ThrowOnError(*FCursor, "update");
    } catch (...) {
      try {
        FCursor->InternalCancel(false);
      } catch (...) {}
      FCursor->SetEditRecordBuffer(nullptr);
      throw;
    }
    FCursor->SetEditRecordBuffer(nullptr);
    return true;
  }
  bool Delete(int32_t id) {
    if (!Seek(id)) return false;
    FCursor->InternalDelete();
    ThrowOnError(*FCursor, "delete");
    return true;
  }
  // Every row in the cursor's order; IDs met twice go to `twice`.
  std::map<int32_t, TRow> ReadAll(std::vector<int32_t>& twice) {
    std::map<int32_t, TRow> rows;
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(kFieldID, *FCursor->FieldDefs(), &id, FBuffer.Data());
      if (!rows.emplace(id, Current()).second) twice.push_back(id);
    }
    ThrowOnError(*FCursor, "read");
    return rows;
  }

 private:
  bool Seek(int32_t id) {
    FCursor->InternalInitRecord(FKey.Data(), true);
    SetRecordFieldData(kFieldID, *FCursor->FieldDefs(), &id, FKey.Data());
    FCursor->SetKeyBuffer(FKey.Data());
    FCursor->SetKeyFieldCount(1);
    const bool found = FCursor->FindKey(scEqual);
    FCursor->SetKeyBuffer(nullptr);
    ThrowOnError(*FCursor, "seek");
    return found && FCursor->GetRecordBuffer(grmCurrent) == grrOK;
  }
  TRow Current() const {
    const TQLVFieldDefs& defs = *FCursor->FieldDefs();
    TRow row;
    GetRecordFieldData(kFieldOwner, defs, &row.Owner, FBuffer.Data());
    GetRecordFieldData(kFieldCounter, defs, &row.Counter, FBuffer.Data());
    char payload[kPayloadSize + 2] = {};
    if (!IsRecordFieldNull(FBuffer.Data(), kFieldPayload))
      GetRecordFieldData(kFieldPayload, defs, payload, FBuffer.Data());
    row.Payload = payload;
    return row;
  }
  void Fill(int32_t id, const TRow& row) {
    const TQLVFieldDefs& defs = *FCursor->FieldDefs();
    SetRecordFieldData(kFieldID, defs, &id, FBuffer.Data());
    SetRecordFieldData(kFieldOwner, defs, &row.Owner, FBuffer.Data());
    SetRecordFieldData(kFieldCounter, defs, &row.Counter, FBuffer.Data());
    SetRecordFieldData(kFieldPayload, defs, row.Payload.c_str(), FBuffer.Data());
  }

  std::unique_ptr<TQLVCursor> FCursor;
  TQLVMemoryBlock FBuffer;
  TQLVMemoryBlock FKey;
  TQLVMemoryBlock FOld;
};

// One step of a transaction, as its log writes it:
//   "i <id> <counter> <payload>"  insert an own row
//   "u <id> <counter> <payload>"  an own row's new values
//   "d <id>"                      delete an own row
//   "c <id> <add>"                add to a shared counter
struct TStep {
  char Kind = 'i';
  int32_t ID = 0;
  int32_t Value = 0;
  std::string Payload;
};

// A session's log, one line per write(2), so a kill never leaves half a
// line: "I <seq> <steps>" just before Commit, "D <seq>" after it returned,
// "R <seq> <steps>" for one rolled back on purpose or refused.
struct TLogLine {
  char Outcome = 'I';
  int32_t Seq = 0;
  std::vector<TStep> Steps;
};

std::string Encode(char outcome, int32_t seq, const std::vector<TStep>& steps) {
  std::string line = std::string(1, outcome) + " " + std::to_string(seq);
  for (const TStep& s : steps) {
    line += std::string(" ") + s.Kind + " " + std::to_string(s.ID);
    if (s.Kind != 'd') line += " " + std::to_string(s.Value);
    if (s.Kind == 'i' || s.Kind == 'u') line += " " + s.Payload;
  }
  return line + "\n";
}

std::vector<TLogLine> ReadLog(const std::string& path) {
  std::vector<TLogLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    if (in.eof()) break;  // no newline: never written whole
    std::istringstream words(text);
    TLogLine line;
    words >> line.Outcome >> line.Seq;
    TStep step;
    while (words >> step.Kind >> step.ID) {
      if (step.Kind != 'd') words >> step.Value;
      if (step.Kind == 'i' || step.Kind == 'u') words >> step.Payload;
      line.Steps.push_back(step);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void AppendLine(int fd, const std::string& line) {
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("log write failed");
}

int32_t MarkerOf(int32_t owner, int32_t seq) { return -(owner * kOwnerBase + seq); }

std::string PayloadFor(std::mt19937& random, int32_t owner) {
  const size_t length = 8 + random() % 201;
  std::string text = "o" + std::to_string(owner) + "-";
  while (text.size() < length) text.push_back(static_cast<char>('a' + random() % 26));
  return text.substr(0, length);
}

// One session's work, run until the process is killed.
void RunSession(const std::string& path, const std::string& password, int32_t owner, const std::string& logPath,
                uint32_t seed) {
  // What an earlier life of this owner used: numbers never come back.
  int32_t nextSeq = 1;
  int32_t nextID = owner * kOwnerBase + 1;
  for (const TLogLine& line : ReadLog(logPath)) {
    nextSeq = std::max(nextSeq, line.Seq + 1);
    for (const TStep& s : line.Steps)
      if (s.Kind == 'i') nextID = std::max(nextID, s.ID + 1);
  }
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + logPath);
  std::mt19937 random(seed);
  int32_t strangeFailures = 0;
  auto session = FileSession(path, password, kLockParams);
  for (;;) {
    try {
      session->SetConnected(true);
      break;
    } catch (const EQLVException&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  TRowsCursor cursor(*session);
  // The own rows as the file holds them: the last life's final transaction
  // may or may not have applied.
  std::vector<int32_t> own;
  for (;;) {
    try {
      own.clear();
      std::vector<int32_t> twice;
      TRowsCursor byOwner(*session, u"BY_OWNER");
      for (const auto& [id, row] : byOwner.ReadAll(twice))
        if (row.Owner == owner && id > 0) own.push_back(id);
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  for (;;) {
    const int32_t seq = nextSeq++;
    std::vector<TStep> steps;
    std::vector<int32_t> after = own;
    bool refused = false;
    try {
      session->StartTransaction();
      const int32_t count = 1 + static_cast<int32_t>(random() % 4);
      for (int32_t n = 0; n < count; ++n) {
        TStep s;
        const uint32_t pick = random() % 10;
        if (after.empty() || pick < 3) {
          s.Kind = 'i';
          s.ID = nextID++;
          s.Value = 0;
          s.Payload = PayloadFor(random, owner);
          cursor.Insert(s.ID, TRow{owner, 0, s.Payload});
          after.push_back(s.ID);
        } else if (pick < 5) {
          s.Kind = 'u';
          s.ID = after[random() % after.size()];
          s.Payload = PayloadFor(random, owner);
          if (!cursor.Change(s.ID, [&](TRow& row) {
                row.Counter += 1;
                row.Payload = s.Payload;
                s.Value = row.Counter;
              }))
            throw std::runtime_error("own row " + std::to_string(s.ID) + " not found");
        } else if (pick < 7) {
          s.Kind = 'd';
          const size_t at = random() % after.size();
          s.ID = after[at];
          if (!cursor.Delete(s.ID)) throw std::runtime_error("own row " + std::to_string(s.ID) + " not found");
          after.erase(after.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
          s.Kind = 'c';
          s.ID = 1 + static_cast<int32_t>(random() % kCounters);
          s.Value = 1 + static_cast<int32_t>(random() % 9);
          if (!cursor.Change(s.ID, [&](TRow& row) { row.Counter += s.Value; }))
            throw std::runtime_error("counter row " + std::to_string(s.ID) + " not found");
        }
        steps.push_back(s);
      }
      cursor.Insert(MarkerOf(owner, seq), TRow{owner, seq, "marker"});
      if (random() % 6 == 0) {
        session->Rollback();
        AppendLine(fd, Encode('R', seq, steps));
        continue;
      }
    } catch (const disktest::TCursorError&) {
      refused = true;
    } catch (const EQLVException&) { refused = true; }
    if (refused) {
      try {
        if (session->GetInTransaction()) session->Rollback();
      } catch (const EQLVException&) {}
      AppendLine(fd, Encode('R', seq, steps));
      continue;
    }
    AppendLine(fd, Encode('I', seq, steps));
    try {
      session->Commit(false);
    } catch (const EQLVException& e) {
      // Refused locks are the common case; anything else is worth a look.
      if (e.NativeError() != 10826 && ++strangeFailures <= 3)
        std::fprintf(stderr, "owner %d: commit %d failed: %s\n", owner, seq, e.what());
      try {
        if (session->GetInTransaction()) session->Rollback();
      } catch (const EQLVException&) {}
      AppendLine(fd, "R " + std::to_string(seq) + "\n");
      continue;
    }
    AppendLine(fd, "D " + std::to_string(seq) + "\n");
    own = after;
  }
}

// A worker process: its sessions on threads until it is killed.
[[noreturn]] void RunWorker(const std::string& path, const std::string& password, const std::string& folder,
                            int32_t slot, int32_t sessions, uint32_t seed) {
  std::vector<std::thread> threads;
  for (int32_t s = 0; s < sessions; ++s) {
    const int32_t owner = slot * sessions + s + 1;
    threads.emplace_back([=] {
      try {
        RunSession(path, password, owner, folder + "log-" + std::to_string(owner), seed + static_cast<uint32_t>(owner));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "owner %d stopped: %s\n", owner, e.what());
        ::_exit(2);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ::_exit(0);
}

class QLVDiskKillStressTest : public test::TDiskTestFolder, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FJournalByDefault = TQLVDiskPageManager::JournalByDefault();
    TQLVDiskPageManager::SetJournalByDefault(true);
  }
  void TearDown() override {
    TQLVDiskPageManager::SetJournalByDefault(FJournalByDefault);
    TDiskTestFolder::TearDown();
  }
  bool FJournalByDefault = false;
};

TEST_P(QLVDiskKillStressTest, KilledProcessesLeaveWholeTransactionsWhileTheOthersGoOn) {
  const TPreset preset = PresetFromEnvironment();
  const std::string password = GetParam() ? kPassword : "";
  const std::string path = PathOf("killstress.qdb");
  {
    FileSession(path, password)->CreateDatabase();
    auto session = FileSession(path, password);
    session->SetConnected(true);
    TRowsCursor::CreateTable(*session);
    TRowsCursor cursor(*session);
    for (int32_t id = 1; id <= kCounters; ++id) cursor.Insert(id, TRow{0, 0, "counter"});
    session->SetConnected(false);
  }

  std::mt19937 random(preset.Seed);
  uint32_t lives = 0;
  auto start = [&](int32_t slot) {
    const uint32_t seed = preset.Seed * 7919u + ++lives * 104729u;
    const pid_t pid = ::fork();
    if (pid == 0) RunWorker(path, password, FDir, slot, preset.Sessions, seed);
    return pid;
  };
  std::vector<pid_t> workers;
  for (int32_t slot = 0; slot < preset.Processes; ++slot) {
    workers.push_back(start(slot));
    ASSERT_GT(workers.back(), 0);
  }
  int32_t kills = 0;
  std::string stopped;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(preset.Seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + random() % 180000));
    // A worker that stopped by itself met something it could not go on from.
    for (int32_t slot = 0; slot < preset.Processes; ++slot) {
      int status = 0;
      if (::waitpid(workers[static_cast<size_t>(slot)], &status, WNOHANG) > 0) {
        stopped += " slot " + std::to_string(slot) + " status " + std::to_string(status);
        workers[static_cast<size_t>(slot)] = start(slot);
      }
    }
    const auto slot = static_cast<size_t>(random() % static_cast<uint32_t>(preset.Processes));
    ::kill(workers[slot], SIGKILL);
    ::waitpid(workers[slot], nullptr, 0);
    ++kills;
    workers[slot] = start(static_cast<int32_t>(slot));
  }
  // On a loaded machine the kills can come faster than a worker starts:
  // the workers then go on unkilled until one of them has committed.
  const int32_t owners = preset.Processes * preset.Sessions;
  const auto anyCommitted = [&] {
    for (int32_t owner = 1; owner <= owners; ++owner)
      for (const TLogLine& line : ReadLog(FDir + "log-" + std::to_string(owner)))
        if (line.Outcome == 'D') return true;
    return false;
  };
  const auto graceEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!anyCommitted() && std::chrono::steady_clock::now() < graceEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (pid_t pid : workers) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(stopped, "") << "workers stopped by themselves";

  // What the file must hold.
  std::map<int32_t, TRow> expected;
  for (int32_t id = 1; id <= kCounters; ++id) expected[id] = TRow{0, 0, "counter"};
  struct TTransaction {
    std::vector<TStep> Steps;
    bool Intended = false;
    bool Done = false;
    bool RolledBack = false;
  };
  std::map<int32_t, std::map<int32_t, TTransaction>> byOwner;
  for (int32_t owner = 1; owner <= owners; ++owner) {
    for (const TLogLine& line : ReadLog(FDir + "log-" + std::to_string(owner))) {
      TTransaction& t = byOwner[owner][line.Seq];
      if (line.Outcome == 'I') {
        t.Intended = true;
        t.Steps = line.Steps;
      } else if (line.Outcome == 'D') {
        t.Done = true;
      } else {
        t.RolledBack = true;
      }
    }
  }

  // The lock file may still show a killed worker waiting: its level counts
  // until it stood still for a whole lock wait of the workers'.
  auto session = FileSession(path, password, TQLVLockParams{400, 5});
  session->SetConnected(true);
  std::vector<int32_t> twice;
  std::map<int32_t, TRow> byID;
  {
    TRowsCursor cursor(*session);
    byID = cursor.ReadAll(twice);
  }
  int64_t applied = 0;
  int64_t undecided = 0;
  int64_t rolledBack = 0;
  int64_t failedCommits = 0;
  int32_t wrong = 0;
  auto fail = [&](const std::string& text) {
    if (++wrong <= 12) ADD_FAILURE() << text;
  };
  for (const auto& [owner, transactions] : byOwner) {
    for (const auto& [seq, t] : transactions) {
      const bool marked = byID.count(MarkerOf(owner, seq)) != 0;
      const std::string name = "owner " + std::to_string(owner) + " transaction " + std::to_string(seq);
      if (t.RolledBack) {
        ++rolledBack;
        if (t.Intended) ++failedCommits;
        if (marked) fail(name + " was rolled back, yet its marker is in the file");
        continue;
      }
      if (t.Done && !marked) fail(name + " was committed, yet its marker is missing");
      if (!t.Done) ++undecided;
      if (!marked) continue;
      ++applied;
      expected[MarkerOf(owner, seq)] = TRow{owner, seq, "marker"};
      for (const TStep& s : t.Steps) {
        if (s.Kind == 'i') expected[s.ID] = TRow{owner, 0, s.Payload};
        if (s.Kind == 'u') expected[s.ID] = TRow{owner, s.Value, s.Payload};
        if (s.Kind == 'd') expected.erase(s.ID);
        if (s.Kind == 'c') expected[s.ID].Counter += s.Value;
      }
    }
  }
  std::printf("%d kills, %lld transactions applied (%lld decided by their marker), %lld rolled back (%lld by a "
              "failed commit)\n",
              kills, static_cast<long long>(applied), static_cast<long long>(undecided),
              static_cast<long long>(rolledBack), static_cast<long long>(failedCommits));
  EXPECT_GT(applied, 0);

  for (const auto& [id, row] : expected) {
    auto found = byID.find(id);
    if (found == byID.end()) {
      fail("row " + std::to_string(id) + " (" + Describe(row) + ") is missing");
    } else if (!(found->second == row)) {
      fail("row " + std::to_string(id) + " holds " + Describe(found->second) + ", expected " + Describe(row));
    }
  }
  for (const auto& [id, row] : byID)
    if (expected.count(id) == 0) fail("row " + std::to_string(id) + " (" + Describe(row) + ") was never applied");
  for (int32_t id : twice) fail("the primary index lists row " + std::to_string(id) + " twice");

  // The other index and the record order list the same rows.
  for (std::u16string_view index : {std::u16string_view(u"BY_OWNER"), std::u16string_view(u"")}) {
    std::vector<int32_t> again;
    TRowsCursor cursor(*session, index);
    const std::map<int32_t, TRow> rows = cursor.ReadAll(again);
    const std::string order = index.empty() ? "record order" : "the owner index";
    for (int32_t id : again) fail(order + " lists row " + std::to_string(id) + " twice");
    for (const auto& [id, row] : byID)
      if (rows.count(id) == 0) fail(order + " misses row " + std::to_string(id));
    for (const auto& [id, row] : rows)
      if (byID.count(id) == 0) fail(order + " lists row " + std::to_string(id) + " the primary index does not");
  }
  session->SetConnected(false);
  EXPECT_EQ(wrong, 0);

  const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(path, password);
  EXPECT_TRUE(report.Sound()) << report.Text();
}

INSTANTIATE_TEST_SUITE_P(Files, QLVDiskKillStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace qlv::killstress
