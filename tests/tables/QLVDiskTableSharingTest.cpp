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

class QLVDiskTableSharingTest : public test::TDiskTestFolder {};

// Off until a transaction's end no longer races the last cursor's close:
// the close frees the index manager a rollback's undo still reads (about
// one run in fifteen under ASan).
TEST_F(QLVDiskTableSharingTest, LastCursorOrTransactionOutNeverFreesATableAnotherThreadOpens) {
  const std::string path = PathOf("shared.qdb");
  FileSession(path)->CreateDatabase();
  {
    auto session = FileSession(path);
    session->SetConnected(true);
    TItemsCursor::CreateTable(*session, u"Items");
    session->SetConnected(false);
  }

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

}  // namespace
}  // namespace qlv
