// Sessions of one process share one table object per disk table: its last
// cursor or transaction out frees it while other threads find and open it.
// Threads open and close cursors on one table in a tight loop, some inside
// transactions that commit or roll back after their cursor closed (so the
// transaction is the last one out); the table must end up holding exactly
// the committed rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/tables/DiskFileTestSupport.h"

namespace qlv {
namespace {

using disktest::FileSession;
using disktest::TItemsCursor;

constexpr TQLVLockParams kLockParams{5, 2};
constexpr int32_t kThreads = 4;
constexpr int32_t kCannotLockToRead = 11896;
constexpr int32_t kCannotLockToCount = 11902;
constexpr int32_t kCannotLockToInsert = 11897;
constexpr int32_t kCommitFoundTablesLocked = 10826;

class QLVDiskTableSharingTest : public test::TDiskTestFolder {};

TEST_F(QLVDiskTableSharingTest, LastCursorOrTransactionOutNeverFreesATableAnotherThreadOpens) {
  const std::string path = PathOf("shared.qdb");
  disktest::MakeItemsFile(path, 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  std::vector<std::set<int32_t>> committed(kThreads);
  std::vector<std::string> failures(kThreads);
  std::atomic<int32_t> opens{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t * 31 + 7));
      auto session = FileSession(path, {}, kLockParams);
      int32_t nextID = (t + 1) * 1000000;
      try {
        session->SetConnected(true);
        while (std::chrono::steady_clock::now() < deadline) {
          // Odd threads only read: their closes are the frequent last ones out.
          if (t % 2 == 1) {
            TItemsCursor reader(*session, u"Items");
            ++opens;
            continue;
          }
          const int32_t id = nextID++;
          try {
            session->StartTransaction();
            {
              TItemsCursor writer(*session, u"Items");
              ++opens;
              writer.Insert(id, "row", id % 1000);
            }
            // The cursor is gone: the transaction is the table's last user.
            if (random() % 3 == 0) {
              session->Rollback();
            } else {
              session->Commit(false);
              committed[t].insert(id);
            }
          } catch (const disktest::TCursorError&) {
          } catch (const EQLVException&) {}
          if (session->GetInTransaction()) session->Rollback();
        }
        session->SetConnected(false);
      } catch (const std::exception& e) { failures[t] = e.what(); }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_GT(opens.load(), kThreads * 10) << "the threads hardly got through";

  std::set<int32_t> expected;
  for (const auto& ids : committed) expected.insert(ids.begin(), ids.end());
  EXPECT_FALSE(expected.empty());
  auto session = FileSession(path);
  session->SetConnected(true);
  std::set<int32_t> stored;
  {
    TItemsCursor cursor(*session, u"Items");
    for (const auto& [id, item] : cursor.ReadAll()) stored.insert(id);
  }
  EXPECT_EQ(stored, expected);
  session->SetConnected(false);
}

// Sessions outside a transaction that count and read the rows while it
// commits see whole commits only.
TEST_F(QLVDiskTableSharingTest, ReadersOutsideATransactionSeeWholeCommitsWhileItEnds) {
  const std::string path = PathOf("readers.qdb");
  FileSession(path)->CreateDatabase();
  {
    auto session = FileSession(path);
    session->SetConnected(true);
    TItemsCursor::CreateTable(*session, u"Items");
    session->SetConnected(false);
  }

  constexpr int32_t kBatch = 25;
  constexpr int32_t kCommits = 40;
  std::atomic<bool> writing{true};
  std::atomic<int32_t> scans{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    auto session = FileSession(path, {}, kLockParams);
    try {
      session->SetConnected(true);
      {
        TItemsCursor writer(*session, u"Items");
        for (int32_t c = 0, attempts = 0; c < kCommits; ++attempts) {
          if (attempts > kCommits * 50) throw std::runtime_error("the readers kept the writer out");
          try {
            session->StartTransaction();
            for (int32_t i = 0; i < kBatch; ++i) writer.Insert(c * kBatch + i, std::string(30 + i, 'w'), c);
            session->Commit(false);
            ++c;
            continue;
          } catch (const disktest::TCursorError& e) {
            if (e.NativeError != kCannotLockToInsert) throw;
          } catch (const EQLVException& e) {
            if (e.NativeError() != kCommitFoundTablesLocked) throw;
          }
          // Readers held the table past the lock's budget: the batch is
          // rolled back and goes again.
          if (session->GetInTransaction()) session->Rollback();
        }
      }
      session->SetConnected(false);
    } catch (const std::exception& e) { failures[0] = e.what(); }
    writing = false;
  });
  for (int32_t t = 1; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto session = FileSession(path, {}, kLockParams);
      try {
        session->SetConnected(true);
        for (TItemsCursor reader(*session, u"Items"); writing;) {
          // Rows come by ID, as they were inserted: a scan sees every batch
          // committed before it reaches the end, each of them whole.
          std::map<int32_t, disktest::TItem> rows;
          try {
            // The count comes from the page maps the commit takes back.
            const int64_t count = reader.Cursor().GetRecordCount();
            if (count % kBatch != 0) throw std::runtime_error("counted " + std::to_string(count));
            rows = reader.ReadAll();
          } catch (const EQLVException& e) {
            // The commit held the table past the lock's budget.
            if (e.NativeError() != kCannotLockToRead && e.NativeError() != kCannotLockToCount) throw;
            continue;
          }
          int32_t expected = 0;
          for (const auto& [id, item] : rows) {
            if (id != expected++ || item.Qty != id / kBatch) throw std::runtime_error("row " + std::to_string(id));
          }
          if (expected % kBatch != 0) throw std::runtime_error("part of a batch: " + std::to_string(expected));
          ++scans;
          // Room for the writer, whose locks wait within a small budget.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        session->SetConnected(false);
      } catch (const std::exception& e) { failures[t] = e.what(); }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_GT(scans.load(), 0);

  auto session = FileSession(path);
  session->SetConnected(true);
  EXPECT_EQ(TItemsCursor(*session, u"Items").ReadAll().size(), static_cast<size_t>(kBatch * kCommits));
  session->SetConnected(false);
}

}  // namespace
}  // namespace qlv
