#include "engine/tables/QLVTransaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ErrorCodes.h"
#include "support/InertSession.h"
#include "tables/LockTestSupport.h"

namespace qlv {
namespace {

using LT = TQLVLockType;
using locktest::TFlushCountingDatabase;
using locktest::TTransactionTestTable;
using locktest::TUndoingStore;
using test::ExpectCode;
using test::TInertSession;

// Two transactional tables A and B of one database; the budget is 20 ms
// of real time (the commit spins without pauses).
class TransactionTest : public ::testing::Test {
 protected:

  // Session 1's transaction with both tables joined as the transactional
  // table joins them: AddTableData, then IRW kept by the transaction.
  std::unique_ptr<TQLVTransaction> Start(bool writeA, bool writeB) {
    auto transaction = std::make_unique<TQLVTransaction>(&session1, &db);
    for (auto [table, write, value] : {std::tuple{&a, writeA, 11}, std::tuple{&b, writeB, 22}}) {
      EXPECT_TRUE(transaction->AddTableData(table));
      EXPECT_TRUE(table->UseInTransaction(1, write, value));
    }
    return transaction;
  }
  // Nothing of session 1 is left in either lock manager.
  void ExpectNoLocksOf(int32_t sessionID) {
    for (TTransactionTestTable* table : {&a, &b}) {
      TQLVSessionLockInfo info;
      EXPECT_FALSE(table->LockManager().SessionLockInfo(sessionID, info)) << "table " << std::string(1, char(table->TableName()[0]));
      TQLVTransactionLockInfo kept;
      EXPECT_FALSE(table->LockManager().TransactionLockInfo(sessionID, kept));
      EXPECT_EQ(table->FWriter, -1);
    }
  }

  TFlushCountingDatabase db;
  // The tables' lock managers take the budget as they are made.
  bool budgetSet = (db.SetLockParams({20, 0}), true);
  TTransactionTestTable& a = db.NewTransactionTable(u"A");
  TTransactionTestTable& b = db.NewTransactionTable(u"B");
  TInertSession session1{1};
  TInertSession session2{2};
};

TEST_F(TransactionTest, AReadOnlyTransactionCommitsWithoutWriteLocksOrWrites) {
  auto transaction = Start(false, false);
  transaction->Commit(false);
  EXPECT_TRUE(transaction->IsFinished());
  for (TTransactionTestTable* table : {&a, &b}) {
    EXPECT_EQ(table->FCommitLockAttempts, 0);
    EXPECT_EQ(table->FWrites, 0);
    EXPECT_EQ(table->FCommits, 1);
  }
  ExpectNoLocksOf(1);
  EXPECT_EQ(db.FFlushes, 0);
}

TEST_F(TransactionTest, WrittenTablesAreLockedForWritingAndWrittenAtCommit) {
  auto transaction = Start(true, false);
  transaction->Commit(true);
  EXPECT_EQ(a.FCommitted, 11);
  EXPECT_EQ(a.FWrites, 1);
  EXPECT_EQ(b.FWrites, 0);
  EXPECT_EQ(a.FCommitLockAttempts, 1);
  EXPECT_EQ(b.FCommitLockAttempts, 0);
  EXPECT_EQ(db.FFlushes, 1);
  ExpectNoLocksOf(1);
}

TEST_F(TransactionTest, AnotherSessionsSPastTheBudgetFailsTheCommitAndChangesNothing) {
  TQLVTableLockManager& m = b.LockManager();
  ASSERT_TRUE(m.LockTable(2, LT::ltIS, nullptr, false));
  ASSERT_TRUE(m.LockTable(2, LT::ltS, nullptr, false));
  auto transaction = Start(true, true);
  // A clock of 1 ms per pass keeps a loaded machine from ending the budget early.
  uint32_t ticks = 0;
  transaction->SetTickSource([&] { return ++ticks; });
  const std::string text = ExpectCode(10826, [&] { transaction->Commit(true); });
  EXPECT_NE(text.find("Commit operation failed - rollback called. Some of modified tables are locked by other "
                      "sessions"),
            std::string::npos);
  EXPECT_TRUE(transaction->IsFinished());
  EXPECT_GT(b.FCommitLockAttempts, 1);  // retried within the budget
  for (TTransactionTestTable* table : {&a, &b}) {
    EXPECT_EQ(table->FWrites, 0);
    EXPECT_EQ(table->FCommitted, 0);
    EXPECT_EQ(table->FRollbacks, 1);
  }
  EXPECT_EQ(db.FFlushes, 0);
  ExpectNoLocksOf(1);
  // The reader keeps what it had.
  EXPECT_EQ(m.TableLockInfo().NumLockS, 1u);
  EXPECT_EQ(m.TableLockInfo().NumLockIS, 1u);
}

TEST_F(TransactionTest, TablesJoinOnceAndOnlyTransactionalOnes) {
  TQLVTransaction transaction(&session1, &db);
  EXPECT_EQ(transaction.SessionID(), 1);
  EXPECT_TRUE(transaction.AddTableData(&a));
  EXPECT_FALSE(transaction.AddTableData(&a));
  EXPECT_TRUE(transaction.AddTableData(&b));
  EXPECT_FALSE(transaction.AddTableData(&db.NewTable(u"PLAIN")));
  EXPECT_EQ(transaction.TableCount(), 2);
  ExpectCode(11908, [&] { transaction.AddTableData(nullptr); });
}

// A parent remembered by a foreign-key check is found again only under the
// name it was remembered by, and only while no table object came, went or
// was renamed in the database since, and never once the transaction ended.
TEST_F(TransactionTest, ACheckedParentIsFoundOnlyWhileTheTableListIsAsItWas) {
  struct TChange {
    const char* What;
    std::function<void()> Make;
  };
  const std::vector<TChange> changes = {
      {"a table added", [&] { db.NewTable(u"ADDED"); }},
      {"a table renamed", [&] { b.SetTableName(u"B2"); }},
      {"a table removed", [&] { delete &db.NewTable(u"GONE"); }},
  };
  auto transaction = Start(false, false);
  EXPECT_EQ(transaction->CheckedParent(u"A", db.TableListGeneration()), nullptr);
  for (const TChange& change : changes) {
    const uint64_t before = db.TableListGeneration();
    transaction->RememberCheckedParent(u"A", &a, before);
    EXPECT_EQ(transaction->CheckedParent(u"A", db.TableListGeneration()), &a) << change.What;
    EXPECT_EQ(transaction->CheckedParent(u"a", db.TableListGeneration()), nullptr) << change.What;
    change.Make();
    EXPECT_EQ(transaction->CheckedParent(u"A", db.TableListGeneration()), nullptr) << change.What;
  }
  // Opening a table names it again with the same name: nothing changes.
  const uint64_t before = db.TableListGeneration();
  a.SetTableName(u"A");
  EXPECT_EQ(db.TableListGeneration(), before);
  transaction->RememberCheckedParent(u"A", &a, before);
  transaction->Commit(false);
  EXPECT_EQ(transaction->CheckedParent(u"A", before), nullptr);
}

TEST_F(TransactionTest, FreeingAnUnfinishedTransactionRollsItBack) {
  Start(true, true).reset();
  EXPECT_EQ(a.FRollbacks, 1);
  EXPECT_EQ(b.FRollbacks, 1);
  EXPECT_EQ(a.FWrites + b.FWrites, 0);
  ExpectNoLocksOf(1);
  // Another session's transaction can write now.
  EXPECT_TRUE(a.UseInTransaction(2, true, 5));
}

// End hooks run once, before any table is touched, however the
// transaction ends; a hook its owner let go of is passed over, and an
// abandoned transaction runs none.
TEST_F(TransactionTest, EndHooksRunOnceBeforeTheTablesAsTheTransactionEnds) {
  enum class End { Commit, Rollback, Free, FailedCommit, Abandon };
  for (End end : {End::Commit, End::Rollback, End::Free, End::FailedCommit, End::Abandon}) {
    SCOPED_TRACE(static_cast<int>(end));
    a.FRollbacks = b.FRollbacks = a.FWrites = b.FWrites = 0;
    auto transaction = Start(true, true);
    int32_t runs = 0;
    int32_t tableCallsSeen = -1;
    auto hook = std::make_shared<std::function<void()>>([&] {
      ++runs;
      tableCallsSeen = a.FRollbacks + b.FRollbacks + a.FWrites + b.FWrites;
      throw std::runtime_error("ignored");
    });
    auto dropped = std::make_shared<std::function<void()>>([&] { ADD_FAILURE() << "a dropped hook ran"; });
    transaction->AddEndHook(hook);
    transaction->AddEndHook(dropped);
    dropped.reset();
    switch (end) {
      case End::Commit: transaction->Commit(false); break;
      case End::Rollback: transaction->Rollback(); break;
      case End::Free: transaction.reset(); break;
      case End::FailedCommit:
        transaction->MarkChangeFailed(&a);
        ExpectCode(50211, [&] { transaction->Commit(false); });
        break;
      case End::Abandon: transaction->Abandon(); break;
    }
    if (transaction != nullptr) transaction->Rollback();
    EXPECT_EQ(runs, end == End::Abandon ? 0 : 1);
    EXPECT_EQ(tableCallsSeen, end == End::Abandon ? -1 : 0);
  }
}

TEST_F(TransactionTest, AFailedChangeMakesTheCommitRollBack) {
  auto transaction = Start(true, true);
  transaction->MarkChangeFailed(&b);
  const std::string text = ExpectCode(50211, [&] { transaction->Commit(false); });
  EXPECT_NE(text.find("table 'B'"), std::string::npos) << text;
  EXPECT_TRUE(transaction->IsFinished());
  EXPECT_EQ(a.FWrites + b.FWrites, 0);
  EXPECT_EQ(a.FCommitLockAttempts + b.FCommitLockAttempts, 0);
  ExpectNoLocksOf(1);
}

TEST_F(TransactionTest, ATableFailingToWriteRollsTheWholeTransactionBack) {
  auto transaction = Start(true, true);
  b.FFailCommit = true;
  ExpectCode(50299, [&] { transaction->Commit(true); });
  EXPECT_TRUE(transaction->IsFinished());
  // A was written before B failed; both were then rolled back.
  EXPECT_EQ(a.FWrites, 1);
  EXPECT_EQ(b.FWrites, 0);
  EXPECT_EQ(b.FRollbacks, 1);
  EXPECT_EQ(db.FFlushes, 0);
  ExpectNoLocksOf(1);
}

// A store that undid the failed commit's writes no longer holds what the
// tables written before the failure published: every table drops it, and
// none does when the store undid nothing.
TEST_F(TransactionTest, TablesDropWhatAFailedCommitPublishedOnlyWhenTheStoreUndidIt) {
  for (bool undoes : {true, false}) {
    SCOPED_TRACE(undoes ? "store undid the frame" : "store undid nothing");
    TUndoingStore& store = db.UseUndoingStore();
    store.FUndoes = undoes;
    a.FDrops = b.FDrops = a.FWrites = 0;
    auto transaction = Start(true, true);
    b.FFailCommit = true;
    ExpectCode(50299, [&] { transaction->Commit(true); });
    EXPECT_EQ(a.FWrites, 1) << "A is written before B fails";
    EXPECT_EQ(store.FAborts, 1);
    EXPECT_EQ(a.FDrops, undoes ? 1 : 0);
    EXPECT_EQ(b.FDrops, undoes ? 1 : 0);
    ExpectNoLocksOf(1);
  }
}

TEST_F(TransactionTest, AFailedFlushIsRaisedAfterTheTransactionFinished) {
  auto transaction = Start(true, false);
  db.FFailFlush = true;
  ExpectCode(50298, [&] { transaction->Commit(true); });
  EXPECT_TRUE(transaction->IsFinished());
  EXPECT_EQ(a.FCommitted, 11);
  EXPECT_EQ(a.FRollbacks, 0);
  ExpectNoLocksOf(1);
}

TEST_F(TransactionTest, TheCommitLockWaitsForAReaderThatLeavesWithinTheBudget) {
  db.SetLockParams({1000, 1});
  TFlushCountingDatabase other;
  other.SetLockParams({1000, 1});
  TTransactionTestTable& t = other.NewTransactionTable(u"T");
  TQLVTableLockManager& m = t.LockManager();
  ASSERT_TRUE(m.LockTable(2, LT::ltIS, nullptr, false));
  ASSERT_TRUE(m.LockTable(2, LT::ltS, nullptr, false));
  TQLVTransaction transaction(&session1, &other);
  ASSERT_TRUE(transaction.AddTableData(&t));
  ASSERT_TRUE(t.UseInTransaction(1, true, 9));
  // The clock moves 1 ms per pass; the reader leaves after 50 passes.
  uint32_t ticks = 0;
  transaction.SetTickSource([&] {
    if (++ticks == 50) m.UnlockTable(2, LT::ltS);
    return ticks;
  });
  transaction.Commit(false);
  EXPECT_EQ(t.FCommitted, 9);
  EXPECT_GE(t.FCommitLockAttempts, 2);
}

}  // namespace
}  // namespace qlv
