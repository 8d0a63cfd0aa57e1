/*
 * Drives a table lock manager through grants, refusals, waits and releases, and reads its session
 * and table records back after them. Most tests use the fixture: Make builds the table with a
 * simulated clock and must come first, then Lock sends a request whose pauses are logged and cost
 * no real time. With a budget of zero a request makes a single attempt, which lets one thread play
 * several sessions. File-server mode is tested with callbacks that stand for the lock file. The
 * last tests use real threads, then compare 20000 random steps with a small model of the lock
 * rules.
 */
#include "engine/tables/QLVTableLockManager.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "support/ErrorCodes.h"
#include "tables/LockTestSupport.h"

namespace qlv {
namespace {

using LT = TQLVLockType;
using locktest::TFlushCountingDatabase;
using locktest::TTransactionTestTable;
using test::ExpectCode;

const TQLVRecordID kRecord53{5, 3};
const TQLVRecordID kRecord54{5, 4};

// A manager on table T whose clock is FTicks; every pause is logged with the
// time it began and moves the clock by its length (a 0 pause, giving up the
// time slice, by 1 ms).
class LockManagerTest : public ::testing::Test {
 protected:
  // The parameters are set before the table is made, because its lock manager takes its budget and
  // delays from them on creation. The manager belongs to the table; later calls reach it through
  // the member table.
  TQLVTableLockManager& Make(TQLVLockParams params, bool fileServer = false) {
    db.SetLockParams(params);
    table = &db.NewTransactionTable(u"T", fileServer);
    TQLVTableLockManager& m = table->LockManager();
    m.SetTickSource([this] { return FTicks; });
    // Nothing sleeps here: a pause is logged with its start relative to FStart, then the clock is
    // moved. A pause of 0 has to move it too, or a request waiting with such pauses would never
    // use up its budget.
    m.SetSleeper([this](uint32_t ms) {
      FPauses.push_back({FTicks - FStart, ms});
      FTicks += ms == 0 ? 1 : ms;
    });
    return m;
  }
  // Restarts the measurement, so FPauses and FTicks - FStart describe the latest request alone.
  bool Lock(int32_t s, LT type, const TQLVRecordID* record = nullptr, bool inTransaction = false) {
    FStart = FTicks;
    FPauses.clear();
    return table->LockManager().LockTable(s, type, record, inTransaction);
  }
  // A missing entry is reported as a failure, but the test goes on with a default record.
  TQLVSessionLockInfo Entry(int32_t s) {
    TQLVSessionLockInfo info;
    EXPECT_TRUE(table->LockManager().SessionLockInfo(s, info)) << "no entry of session " << s;
    return info;
  }
  bool HasEntry(int32_t s) {
    TQLVSessionLockInfo info;
    return table->LockManager().SessionLockInfo(s, info);
  }

  TFlushCountingDatabase db;
  TTransactionTestTable* table = nullptr;
  uint32_t FTicks = 100000;
  uint32_t FStart = 0;
  std::vector<std::pair<uint32_t, uint32_t>> FPauses;  // (elapsed, pause)
};

// The budget is the first parameter times the second, where a second of 0 counts as 1: {10, 10}
// gives 100 and {20, 0} gives 20. The second is also the normal delay. File-server mode raises
// both delays to at least 1.
TEST_F(LockManagerTest, CreationTakesTheBudgetFromTheDatabaseLockParameters) {
  struct Case {
    TQLVLockParams params;
    bool fileServer;
    uint32_t budget, normal, min;
  };
  for (const Case& c : {Case{{1000, 1}, false, 1000, 1, 0}, Case{{20, 0}, false, 20, 0, 0},
                        Case{{20, 0}, true, 20, 1, 1}, Case{{10, 10}, true, 100, 10, 1}}) {
    TFlushCountingDatabase d;
    d.SetLockParams(c.params);
    TQLVTableLockManager& m = d.NewTransactionTable(u"T", c.fileServer).LockManager();
    EXPECT_EQ(m.MaxWaitLockTime(), c.budget);
    EXPECT_EQ(m.NormalDelay(), c.normal);
    EXPECT_EQ(m.MinDelay(), c.min);
    EXPECT_EQ(m.FileServer(), c.fileServer);
  }
  // A manager without a table is refused by the constructor.
  ExpectCode(11944, [] { TQLVTableLockManager(nullptr, false); });
}

// Granted requests are counted even when X already covers them, so each needs its own release.
TEST_F(LockManagerTest, AnXHolderGetsEveryFurtherLockAndEachGrantCounts) {
  TQLVTableLockManager& m = Make({0, 0});
  ASSERT_TRUE(Lock(1, LT::ltX));
  ASSERT_TRUE(Lock(1, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltIS));
  EXPECT_EQ(Entry(1).NumLocksIS, 2u);
  EXPECT_EQ(m.TableLockInfo().NumLockIS, 2u);
  // S, IRW, RW, U and a second X in a row, all granted to the session that holds X.
  for (LT type : {LT::ltS, LT::ltIRW, LT::ltRW, LT::ltU, LT::ltX}) EXPECT_TRUE(Lock(1, type, &kRecord53));
  // Another session is kept out entirely, even from IS.
  EXPECT_FALSE(Lock(2, LT::ltIS));
  // A refused session that holds nothing else must not leave an entry behind.
  EXPECT_FALSE(HasEntry(2));
  // One call drops every lock and count of the session; the table record must then show no holder,
  // with -1 for each session ID.
  m.UnlockSessionAll(1);
  EXPECT_FALSE(HasEntry(1));
  const TQLVTableLockInfo t = m.TableLockInfo();
  EXPECT_EQ(t.NumLockIS + t.NumLockS + t.NumLockU, 0u);
  EXPECT_EQ(t.LockXSessionID, -1);
  EXPECT_EQ(t.LockRWSessionID, -1);
  EXPECT_EQ(t.LockIRWSessionID, -1);
  EXPECT_TRUE(Lock(2, LT::ltIS));
}

// Zero budget still means one real attempt and one pause, which is the shortest delay and not the
// normal delay of 5.
TEST_F(LockManagerTest, ABudgetOfZeroMakesOneAttemptAndPausesForTheShortestDelay) {
  TQLVTableLockManager& m = Make({0, 5});
  ASSERT_TRUE(Lock(1, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltX));
  // With nothing to wait for, a request is at the highest level, 255, from its first moment.
  EXPECT_EQ(m.WaitLevel(FTicks), 255);
  EXPECT_FALSE(Lock(2, LT::ltIS));
  ASSERT_EQ(FPauses.size(), 1u);
  EXPECT_EQ(FPauses[0].second, m.MinDelay());
  EXPECT_EQ(m.WaitingCount(), 0);
}

// Another session's IS is enough to stop X, although the asking session has an IS of its own. The
// refusal must take nothing from either of them.
TEST_F(LockManagerTest, XOfASecondSessionIsRefusedAfterTheBudgetAndLeavesTheFirstsIS) {
  TQLVTableLockManager& m = Make({20, 0});
  ASSERT_TRUE(Lock(1, LT::ltIS));
  ASSERT_TRUE(Lock(2, LT::ltIS));
  EXPECT_FALSE(Lock(2, LT::ltX));
  EXPECT_GT(FTicks - FStart, 20u);
  EXPECT_EQ(Entry(1).NumLocksIS, 1u);
  EXPECT_EQ(Entry(2).NumLocksIS, 1u);
  EXPECT_FALSE(Entry(2).IsWaiting);
  EXPECT_FALSE(Entry(2).LockX);
  EXPECT_EQ(m.TableLockInfo().NumLockIS, 2u);
  EXPECT_EQ(m.TableLockInfo().LockXSessionID, -1);
  EXPECT_EQ(m.WaitingCount(), 0);
  // Without its IS the refused session leaves no entry behind.
  m.UnlockTable(2, LT::ltIS);
  // The same refusal for a session that holds nothing: the entry made for the wait is removed
  // again.
  EXPECT_FALSE(Lock(2, LT::ltX));
  EXPECT_FALSE(HasEntry(2));
}

// Each released entry is used again by the next session: whatever the
// last holder had, held or asked for, must not come along.
TEST_F(LockManagerTest, AnEntryUsedAgainCarriesNothingOfItsLastSession) {
  TQLVTableLockManager& m = Make({0, 0});
  for (LT type : {LT::ltIS, LT::ltS, LT::ltIRW, LT::ltRW, LT::ltU, LT::ltX}) {
    SCOPED_TRACE(std::string(LockTypeName(type)));
    ASSERT_TRUE(Lock(1, LT::ltIS));
    // X is granted here because the only IS on the table is the session's own.
    ASSERT_TRUE(Lock(1, type, &kRecord53));
    m.UnlockSessionAll(1);
    ASSERT_FALSE(HasEntry(1));
    // A refused request also frees its entry, with its wait recorded.
    ASSERT_TRUE(Lock(3, LT::ltIS));
    // Session 3's IS stops this X, so the wait of session 1 is recorded and then withdrawn.
    EXPECT_FALSE(Lock(1, LT::ltX));
    ASSERT_FALSE(HasEntry(1));
    m.UnlockSessionAll(3);
    ASSERT_TRUE(Lock(2, LT::ltU, &kRecord53));
    const TQLVSessionLockInfo e = Entry(2);
    EXPECT_EQ(e.SessionID, 2);
    EXPECT_EQ(e.NumLocksIS + e.NumLocksS + e.NumLocksIRW, 0u);
    EXPECT_FALSE(e.LockX || e.LockRW || e.IsWaiting);
    EXPECT_TRUE(e.LockU);
    EXPECT_EQ(m.WaitingCount(), 0);
    // Nothing of session 1 keeps others out.
    EXPECT_TRUE(Lock(4, LT::ltRW));
    // X passes beside session 2's U, because only another X or another session's IS stops it, and
    // session 2 was given its U without an IS.
    EXPECT_TRUE(Lock(4, LT::ltX));
    m.UnlockSessionAll(4);
    m.UnlockSessionAll(2);
    EXPECT_EQ(m.SessionCount(), 0);
  }
}

// Two U locks conflict only when page and item are both equal: (5, 3) against (5, 3) is refused,
// against (5, 4) it is granted.
TEST_F(LockManagerTest, ULocksExcludeEachOtherOnOneRecordOnly) {
  TQLVTableLockManager& m = Make({10, 0});
  ASSERT_TRUE(Lock(1, LT::ltIS));
  ASSERT_TRUE(Lock(2, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltU, &kRecord53));
  EXPECT_FALSE(Lock(2, LT::ltU, &kRecord53));
  EXPECT_TRUE(Lock(2, LT::ltU, &kRecord54));
  EXPECT_EQ(m.TableLockInfo().NumLockU, 2u);
  // U goes whatever the record; then the record is free for the other.
  m.UnlockTable(1, LT::ltU);
  m.UnlockTable(2, LT::ltU);
  EXPECT_TRUE(Lock(2, LT::ltU, &kRecord53));
  EXPECT_EQ(m.TableLockInfo().NumLockU, 1u);
}

TEST_F(LockManagerTest, TheTransactionKeepsTheLastISUntilItFinishes) {
  TQLVTableLockManager& m = Make({10, 0});
  EXPECT_FALSE(m.HoldsLockIS(1));
  ASSERT_TRUE(Lock(1, LT::ltIS));  // the cursor opens
  EXPECT_TRUE(m.HoldsLockIS(1));
  EXPECT_FALSE(m.HoldsLockIS(2));
  // From here the transaction keeps IS and IRW for itself, as the record read below shows.
  ASSERT_TRUE(table->UseInTransaction(1, true, 7));
  m.UnlockTable(1, LT::ltIS);  // the last cursor closes
  TQLVTransactionLockInfo kept;
  ASSERT_TRUE(m.TransactionLockInfo(1, kept));
  EXPECT_TRUE(kept.LockIS);
  EXPECT_TRUE(kept.LockIRW);
  // The unlock did not lower the count: the last IS passed to the transaction instead of being
  // released.
  EXPECT_EQ(Entry(1).NumLocksIS, 1u);
  EXPECT_TRUE(m.HoldsLockIS(1));
  // IRW kept: a second IRW of the transaction is answered without counting.
  EXPECT_TRUE(Lock(1, LT::ltIRW, nullptr, true));
  EXPECT_EQ(Entry(1).NumLocksIRW, 1u);
  // Releases what the transaction kept. The cursor is already closed, so nothing remains and the
  // entry goes.
  m.FinishTransaction(1);
  EXPECT_FALSE(HasEntry(1));
  EXPECT_FALSE(m.HoldsLockIS(1));
  EXPECT_FALSE(m.TransactionLockInfo(1, kept));
  EXPECT_EQ(m.TableLockInfo().NumLockIS, 0u);
  EXPECT_EQ(m.TableLockInfo().LockIRWSessionID, -1);
}

// A refused commit lock, unlike a refused LockTable, leaves the session waiting between attempts.
// Finishing the transaction has to end that wait.
TEST_F(LockManagerTest, FinishingAfterARefusedCommitLockEndsTheWait) {
  TQLVTableLockManager& m = Make({50, 0});
  ASSERT_TRUE(Lock(1, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltS));
  ASSERT_TRUE(Lock(2, LT::ltIS));
  // IRW may be taken beside session 1's S; only the RW of the commit is stopped by it.
  ASSERT_TRUE(table->UseInTransaction(2, true, 1));
  const uint32_t firstAttempt = FTicks;
  EXPECT_FALSE(m.TryToLockRWForCommit(2));
  FTicks += 10;
  EXPECT_FALSE(m.TryToLockRWForCommit(2));
  EXPECT_TRUE(Entry(2).IsWaiting);
  // The second attempt came 10 ms later but keeps the start time of the first, so the request
  // gains level from one attempt to the next.
  EXPECT_EQ(Entry(2).WaitTime, firstAttempt);  // it ages while the commit retries
  m.FinishTransaction(2);
  EXPECT_EQ(m.WaitingCount(), 0);
  EXPECT_FALSE(HasEntry(2) && Entry(2).IsWaiting);
  // The next request starts a wait of its own.
  ASSERT_TRUE(Lock(2, LT::ltIS));
  FTicks += 30;
  EXPECT_FALSE(Lock(2, LT::ltRW));
  EXPECT_EQ(FPauses.front().first, 0u);
  // A new wait begins at the lowest level, whose pause is (50 >> 8) + 1 = 1 ms.
  EXPECT_EQ(FPauses.front().second, (50u >> 8) + 1);
}

// One refused RW with a budget of 1000 ms gives the whole series of pauses. Even entries follow
// the wait level, odd ones are always 1 ms.
TEST_F(LockManagerTest, PausesFollowTheWaitLevelAndAlternateWithOneMillisecond) {
  TQLVTableLockManager& m = Make({1000, 1});
  ASSERT_TRUE(Lock(1, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltS));
  ASSERT_TRUE(Lock(2, LT::ltIS));
  EXPECT_FALSE(Lock(2, LT::ltRW));
  ASSERT_GT(FPauses.size(), 100u);
  for (size_t i = 0; i < FPauses.size(); ++i) {
    const auto [elapsed, pause] = FPauses[i];
    if (i % 2 == 1) {
      EXPECT_EQ(pause, 1u) << "pause " << i;
    } else {
      // Below 512 ms the pause is (1000 >> 8) + 1 = 4; up to 771 ms it is the normal delay of 1;
      // after that it is the shortest delay, 0.
      const uint32_t expected = elapsed < 512 ? 4 : elapsed <= 771 ? 1 : 0;
      EXPECT_EQ(pause, expected) << "at " << elapsed << " ms";
    }
  }
  EXPECT_GT(FTicks - FStart, 1000u);
  // The last pause still begins within the budget; its length is what carries the clock past the
  // end.
  EXPECT_LE(FPauses.back().first, 1000u);
  // The caller raises its own code with the refusal text.
  const std::string text = ExpectCode(11899, [&] {
    if (!Lock(2, LT::ltRW)) RaiseCannotLockTable(11899, LT::ltRW, table->TableName(), table->InMemory(), 2);
  });
  EXPECT_EQ(text.rfind("Error - cannot lock table in 'RW' mode, table name = 'T', FInMemory = True, SessionID = 2", 0),
            0u)
      << text;
  EXPECT_EQ(m.WaitingCount(), 0);
}

// Two sessions read with S, a third's commit asks for RW and waits; a
// newcomer's S that no granted lock stops waits behind it while its level
// is lower.
TEST_F(LockManagerTest, ANewcomerYieldsToAnOlderConflictingWaiter) {
  TQLVTableLockManager& m = Make({1000, 1});
  for (int32_t s : {1, 2, 3, 4}) ASSERT_TRUE(Lock(s, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltS));
  ASSERT_TRUE(Lock(2, LT::ltS));
  ASSERT_TRUE(table->UseInTransaction(3, false));
  const uint32_t rwStart = FTicks;
  // A single attempt that leaves session 3 waiting for RW, so the waiter exists without a second
  // thread.
  ASSERT_FALSE(m.TryToLockRWForCommit(3));
  // A single attempt for the newcomer: each pause outlasts the budget.
  m.SetSleeper([this](uint32_t) { FTicks += 2000; });
  FTicks = rwStart + 100;  // the RW request is at level 25
  // The S locks held by sessions 1 and 2 would allow this one; only the older waiting RW stops it.
  EXPECT_FALSE(Lock(4, LT::ltS));
  // Sets the clock back, since the refused request moved it by 2000. At equal level the newcomer
  // does not have to give way.
  FTicks = rwStart + 1;  // both at level 0
  EXPECT_TRUE(Lock(4, LT::ltS));
  m.UnlockTable(4, LT::ltS);
  // The writer gets RW once both readers are gone, not before.
  m.UnlockTable(1, LT::ltS);
  // One S of another session is still held, so RW stays out.
  EXPECT_FALSE(m.TryToLockRWForCommit(3));
  m.UnlockTable(2, LT::ltS);
  EXPECT_TRUE(m.TryToLockRWForCommit(3));
  EXPECT_EQ(m.TableLockInfo().LockRWSessionID, 3);
  m.FinishTransaction(3);
  EXPECT_EQ(m.TableLockInfo().LockRWSessionID, -1);
  EXPECT_EQ(m.TableLockInfo().LockIRWSessionID, -1);
  // The transaction's RW and IRW are gone, while the IS taken at the start remains.
  EXPECT_EQ(Entry(3).NumLocksIS, 1u);
}

// Checks the two rules between waiters directly on hand-made entries: whether the first one's
// request can stand beside the second, and whether the first goes ahead of it.
TEST(LockManagerFairness, PriorityAndCompatibilityOfWaiters) {
  // Sets the requested type and the locks already held, since both take part in the rules.
  auto info = [](LT wait, uint32_t s = 0, uint32_t irw = 0, bool x = false, bool u = false,
                 TQLVRecordID rec = {}) {
    TQLVSessionLockInfo e;
    e.WaitLockType = wait;
    e.NumLocksS = s;
    e.NumLocksIRW = irw;
    e.LockX = x;
    e.LockU = u;
    e.LockedRecordID = rec;
    return e;
  };
  const TQLVSessionLockInfo rw = info(LT::ltRW);
  // Two waiting RW requests do not count as a conflict here, although only one can be granted.
  EXPECT_TRUE(AreWaitingLocksCompatible(rw, rw));
  EXPECT_FALSE(AreWaitingLocksCompatible(info(LT::ltS), rw));
  EXPECT_TRUE(AreWaitingLocksCompatible(info(LT::ltS), info(LT::ltU)));
  EXPECT_TRUE(AreWaitingLocksCompatible(info(LT::ltIS), rw));
  // The second entry merely asks for IS, but it already holds X, and that is what conflicts.
  EXPECT_FALSE(AreWaitingLocksCompatible(info(LT::ltIS), info(LT::ltIS, 0, 0, true)));
  EXPECT_FALSE(AreWaitingLocksCompatible(info(LT::ltX), info(LT::ltIS)));
  // Same record, and the second session already holds its U; with (5, 4) in the next check there
  // is no conflict.
  EXPECT_FALSE(AreWaitingLocksCompatible(info(LT::ltU, 0, 0, false, false, kRecord53),
                                         info(LT::ltU, 0, 0, false, true, kRecord53)));
  EXPECT_TRUE(AreWaitingLocksCompatible(info(LT::ltU, 0, 0, false, false, kRecord54),
                                        info(LT::ltU, 0, 0, false, true, kRecord53)));

  EXPECT_TRUE(HasLockPriority(info(LT::ltX), info(LT::ltIS)));
  // Locks already held do not help a session that asks for U or IS: it does not go ahead of RW.
  EXPECT_FALSE(HasLockPriority(info(LT::ltU, 1, 1), rw));
  EXPECT_FALSE(HasLockPriority(info(LT::ltIS, 1, 1), rw));
  // Here the held locks decide between RW and IRW: S against nothing wins, S against S is a tie
  // and gives false, and S with IRW against S wins again.
  EXPECT_TRUE(HasLockPriority(info(LT::ltRW, 1), info(LT::ltIRW)));
  EXPECT_FALSE(HasLockPriority(info(LT::ltRW, 1), info(LT::ltIRW, 1)));
  EXPECT_TRUE(HasLockPriority(info(LT::ltRW, 1, 1), info(LT::ltIRW, 1)));
  EXPECT_FALSE(HasLockPriority(info(LT::ltS), rw));
}

// Session 9 has no entry at all, and session 1 holds only IS. No count may drop below zero and no
// entry may appear.
TEST_F(LockManagerTest, ReleasesOfLocksNotHeldAndUnknownSessionsChangeNothing) {
  TQLVTableLockManager& m = Make({5, 0});
  ASSERT_TRUE(Lock(1, LT::ltIS));
  for (LT type : {LT::ltIS, LT::ltS, LT::ltIRW, LT::ltRW, LT::ltU, LT::ltX}) m.UnlockTable(9, type);
  // IS is left out of this list, because session 1 does hold that one.
  for (LT type : {LT::ltS, LT::ltIRW, LT::ltRW, LT::ltU, LT::ltX}) m.UnlockTable(1, type);
  m.FinishTransaction(9);
  EXPECT_FALSE(m.UnlockSessionAll(9));
  EXPECT_FALSE(m.TryToLockRWForCommit(9));
  EXPECT_EQ(Entry(1).NumLocksIS, 1u);
  EXPECT_EQ(m.TableLockInfo().NumLockIS, 1u);
  EXPECT_EQ(m.SessionCount(), 1);
}

// ---- File-server mode without the lock file ----

TEST_F(LockManagerTest, AMissingCallbackIsAnErrorAndTheRequestIsWithdrawn) {
  TQLVTableLockManager& m = Make({5, 0}, true);
  ExpectCode(50210, [&] { Lock(1, LT::ltIS); });
  EXPECT_TRUE(m.FileServer());
  EXPECT_EQ(m.SessionCount(), 0);
  EXPECT_EQ(m.WaitingCount(), 0);
}

// A lock file double: grants what the test allows, fails releases on request.
struct TFileDouble {
  void Bind(TQLVTableLockManager& m) {
    m.SetLockTableInFileServer([this](TQLVSessionLockInfo& e) {
      locks.push_back(e.WaitLockType);
      if (failLock) throw EQLVException(50296, "lock file request failed");
      return grant;
    });
    m.SetUnlockTableInFileServer([this](TQLVSessionLockInfo& e) {
      unlocks.push_back(e.WaitLockType);
      if (failUnlock) throw EQLVException(50297, "lock file release failed");
      return true;
    });
    m.SetClearWaitLevelInFileServer([this](TQLVSessionLockInfo& e) { clears.push_back(e.WaitLockType); });
  }
  // Read at each call, so a test can change the answers midway.
  bool grant = true;
  bool failLock = false;
  bool failUnlock = false;
  std::vector<LT> locks, unlocks, clears;
};

// The lock file hears of a lock type when the session first needs it and when its last one is
// released; counts in between stay within the process.
TEST_F(LockManagerTest, TheLockFileIsAskedForEveryNewLockAndToldOfEveryLastRelease) {
  TQLVTableLockManager& m = Make({5, 0}, true);
  TFileDouble file;
  file.Bind(m);
  ASSERT_TRUE(Lock(1, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltIS));  // covered: not asked again
  ASSERT_TRUE(Lock(1, LT::ltS));
  // Three requests, two questions: the second IS was covered by the first.
  EXPECT_EQ(file.locks, (std::vector<LT>{LT::ltIS, LT::ltS}));
  file.grant = false;
  EXPECT_FALSE(Lock(1, LT::ltRW));
  EXPECT_EQ(file.clears, (std::vector<LT>{LT::ltRW}));  // the refused waiter's level goes
  // A failing lock file fails the request, which is withdrawn first.
  file.grant = true;
  file.failLock = true;
  ExpectCode(50296, [&] { Lock(1, LT::ltU, &kRecord53); });
  EXPECT_FALSE(Entry(1).IsWaiting);
  EXPECT_FALSE(Entry(1).LockU);
  EXPECT_EQ(m.WaitingCount(), 0);
  // The failed request also has its wait level cleared in the lock file, as the refused one had.
  EXPECT_EQ(file.clears, (std::vector<LT>{LT::ltRW, LT::ltU}));
  file.failLock = false;
  // Two IS were granted, so this leaves one and the lock file is not told.
  m.UnlockTable(1, LT::ltIS);
  EXPECT_TRUE(file.unlocks.empty());
  m.UnlockTable(1, LT::ltS);
  m.UnlockTable(1, LT::ltIS);
  EXPECT_EQ(file.unlocks, (std::vector<LT>{LT::ltS, LT::ltIS}));
  EXPECT_EQ(m.SessionCount(), 0);
}

// An error from the lock file must not leave the manager's own records locked, so it reaches the
// caller only after these have been updated.
TEST_F(LockManagerTest, AFailedLockFileReleaseIsRaisedAfterTheLocksAreReleased) {
  TQLVTableLockManager& m = Make({5, 0}, true);
  TFileDouble file;
  file.Bind(m);
  ASSERT_TRUE(Lock(1, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltS));
  file.failUnlock = true;
  ExpectCode(50297, [&] { m.UnlockTable(1, LT::ltS); });
  EXPECT_EQ(Entry(1).NumLocksS, 0u);
  EXPECT_EQ(m.TableLockInfo().NumLockS, 0u);
  ExpectCode(50297, [&] { m.UnlockSessionAll(1); });
  EXPECT_EQ(m.SessionCount(), 0);
  EXPECT_EQ(m.TableLockInfo().NumLockIS, 0u);

  // A transaction's kept locks all go although each release fails.
  file.failUnlock = false;
  ASSERT_TRUE(Lock(2, LT::ltIS));
  ASSERT_TRUE(table->UseInTransaction(2, true, 3));
  ASSERT_TRUE(m.TryToLockRWForCommit(2));
  // The transaction keeps this last IS, so it is still there for the finish to release.
  m.UnlockTable(2, LT::ltIS);
  file.failUnlock = true;
  file.unlocks.clear();
  ExpectCode(50297, [&] { m.FinishTransaction(2); });
  // All three releases are attempted although the first already failed, with IS last, so that no
  // other lock is held without it.
  EXPECT_EQ(file.unlocks, (std::vector<LT>{LT::ltRW, LT::ltIRW, LT::ltIS}));
  EXPECT_EQ(m.SessionCount(), 0);
  TQLVTransactionLockInfo kept;
  EXPECT_FALSE(m.TransactionLockInfo(2, kept));
  const TQLVTableLockInfo t = m.TableLockInfo();
  EXPECT_EQ(t.LockRWSessionID, -1);
  EXPECT_EQ(t.LockIRWSessionID, -1);
  EXPECT_EQ(t.NumLockIS, 0u);
}

// Giving up X inside a transaction must not open the table to writers: the transaction is left
// with IS and S instead.
TEST_F(LockManagerTest, ReleasingXInATransactionKeepsTheTableForIt) {
  TQLVTableLockManager& m = Make({5, 0});
  ASSERT_TRUE(Lock(1, LT::ltX));  // an exclusive open
  EXPECT_FALSE(m.HoldsLockIS(1));  // X grants IS, but is not one
  ASSERT_TRUE(Lock(1, LT::ltIS, nullptr, true));
  m.UnlockTable(1, LT::ltX);
  TQLVTransactionLockInfo kept;
  ASSERT_TRUE(m.TransactionLockInfo(1, kept));
  EXPECT_TRUE(kept.LockIS);
  EXPECT_TRUE(kept.LockS);  // not the writer: S
  EXPECT_EQ(Entry(1).NumLocksS, 1u);
  // The S that took the place of X keeps another session's RW out until the transaction finishes.
  EXPECT_FALSE(Lock(2, LT::ltRW));
  m.FinishTransaction(1);
  EXPECT_FALSE(HasEntry(1));
  EXPECT_EQ(m.TableLockInfo().NumLockS, 0u);
  EXPECT_EQ(m.TableLockInfo().NumLockIS, 0u);
}

// Readers and writers on real threads and the real clock: S and RW never
// overlap across sessions, and every request ends within its budget.
TEST(LockManagerThreads, ReadersAndWritersExcludeEachOther) {
  TFlushCountingDatabase db;
  db.SetLockParams({500, 1});
  TQLVTableLockManager& m = db.NewTransactionTable(u"T").LockManager();
  // The counters are kept by the threads themselves, apart from the manager, so they show an
  // overlap that the manager's records would not.
  std::atomic<int32_t> readers{0}, writers{0}, violations{0}, granted{0};
  std::vector<std::thread> threads;
  for (int32_t s = 1; s <= 4; ++s) {
    threads.emplace_back([&, s] {
      if (!m.LockTable(s, LT::ltIS, nullptr, false)) return;
      for (int i = 0; i < 150; ++i) {
        // A quarter of the rounds write, shifted by session: session 1 in rounds 3, 7, 11 and
        // session 4 in rounds 0, 4, 8.
        const bool write = (i + s) % 4 == 0;
        // A refusal after the budget is allowed and only skips the round.
        if (!m.LockTable(s, write ? LT::ltRW : LT::ltS, nullptr, false)) continue;
        ++granted;
        if (write) {
          if (++writers != 1 || readers.load() != 0) ++violations;
          std::this_thread::yield();
          // The counter goes down before the lock is released. The other way round, the next
          // holder could still see it raised and report an overlap that never happened.
          --writers;
          m.UnlockTable(s, LT::ltRW);
        } else {
          ++readers;
          if (writers.load() != 0) ++violations;
          std::this_thread::yield();
          --readers;
          m.UnlockTable(s, LT::ltS);
        }
      }
      m.UnlockTable(s, LT::ltIS);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  // Out of 600 requests; without a lower bound, a manager that refused nearly everything would
  // pass.
  EXPECT_GT(granted.load(), 150);
  EXPECT_EQ(m.SessionCount(), 0);
  const TQLVTableLockInfo t = m.TableLockInfo();
  EXPECT_EQ(t.NumLockIS + t.NumLockS, 0u);
  EXPECT_EQ(t.LockRWSessionID, -1);
}

// ---- A model of the lock tables ----

// Locks of one session as the tables describe them.
struct TModelSession {
  uint32_t is = 0, s = 0, irw = 0;
  bool rw = false, u = false, x = false;
  TQLVRecordID record;
  bool tx = false, kIS = false, kS = false, kIRW = false, kRW = false;
  bool Holds() const { return is || s || irw || rw || u || x; }

};

// The lock rules without waiting, levels or lock file: each request is answered at once from the
// state of four sessions, whose IDs are the indexes 0 to 3.
class TLockModel {
 public:
  std::array<TModelSession, 4> ss;

  // RW includes IRW and S, and IRW includes S, but none of them includes IS. A U request is
  // covered only by X, as it depends on the record.
  bool Covered(const TModelSession& m, LT type) const {
    if (m.x) return true;
    switch (type) {
      case LT::ltIS: return m.is > 0;
      case LT::ltS: return m.s > 0 || m.irw > 0 || m.rw;
      case LT::ltIRW: return m.irw > 0 || m.rw;
      case LT::ltRW: return m.rw;
      default: return false;
    }
  }
  // Looks at the other sessions through the flags and at all of them, including the asking one,
  // through the totals.
  bool Compatible(int32_t me, LT type, const TQLVRecordID& record) const {
    const TModelSession& m = ss[me];
    bool otherX = false, otherRW = false, otherIRW = false, otherS = false, otherU = false;
    uint32_t totalS = 0, totalIS = 0;
    for (int32_t i = 0; i < 4; ++i) {
      totalS += ss[i].s;
      totalIS += ss[i].is;
      if (i == me) continue;
      otherX |= ss[i].x;
      otherRW |= ss[i].rw;
      otherIRW |= ss[i].irw > 0;
      otherS |= ss[i].s > 0;
      otherU |= ss[i].u && ss[i].record.PageNo == record.PageNo && ss[i].record.PageItemNo == record.PageItemNo;
    }
    switch (type) {
      case LT::ltIS: return !otherX;
      case LT::ltS: return m.s > 0 || !otherRW;
      case LT::ltIRW: return m.irw > 0 || (!otherIRW && !otherRW);
      // S is no obstacle when nobody holds it or when only the asking session does.
      case LT::ltRW: return !otherRW && !otherIRW && (totalS == 0 || (m.s > 0 && !otherS));
      case LT::ltU: return !otherU;
      // All IS on the table must be the session's own: with 2 in total and 1 of its own, X is
      // refused. The other types need no check, since their holders also have IS or X.
      case LT::ltX: return !otherX && totalIS <= m.is;
    }
    return false;
  }
  // Meant for IS, S, IRW and RW only; any other type would end up at the RW flag.
  static bool& Kept(TModelSession& m, LT type) {
    return type == LT::ltIS ? m.kIS : type == LT::ltS ? m.kS : type == LT::ltIRW ? m.kIRW : m.kRW;
  }
  static void Add(TModelSession& m, LT type) {
    switch (type) {
      case LT::ltIS: ++m.is; break;
      case LT::ltS: ++m.s; break;
      case LT::ltIRW: ++m.irw; break;
      case LT::ltRW: m.rw = true; break;
      case LT::ltU: m.u = true; break;
      case LT::ltX: m.x = true; break;
    }
  }
  bool Lock(int32_t i, LT type, const TQLVRecordID& record, bool inTx) {
    TModelSession& m = ss[i];
    // U and X are never kept by a transaction; the comparison relies on their coming after RW in
    // the enumeration.
    const bool kept = inTx && type <= LT::ltRW;
    // A lock the transaction already keeps is granted again without being counted, so one release
    // at the end is enough.
    if (kept && m.tx && Kept(m, type)) return true;
    const bool granted = Covered(m, type) || Compatible(i, type, record);
    // A refusal leaves the model as it was.
    if (!granted) return false;
    if (type == LT::ltU) m.record = record;
    Add(m, type);
    if (kept) {
      m.tx = true;
      Kept(m, type) = true;
    }
    return true;
  }
  // Releasing a lock that is not held changes nothing: each subtraction takes 1 or 0, so the
  // unsigned counts cannot wrap.
  void Release(int32_t i, LT type) {
    TModelSession& m = ss[i];
    if (!m.Holds()) return;
    // The last IS is handed to the transaction. With is at 2 the count drops to 1; with is at 1 it
    // stays and kIS is set.
    if (m.tx && type == LT::ltIS && m.is == 1) {
      m.kIS = true;
      return;
    }
    // Before X goes, the transaction gets an IS and an S of its own unless it already keeps them.
    if (m.tx && type == LT::ltX && m.x) {
      if (!m.kIS) ++m.is, m.kIS = true;
      if (!m.kS) ++m.s, m.kS = true;
    }
    switch (type) {
      case LT::ltIS: m.is -= m.is > 0; break;
      case LT::ltS: m.s -= m.s > 0; break;
      case LT::ltIRW: m.irw -= m.irw > 0; break;
      case LT::ltRW: m.rw = false; break;
      case LT::ltU: m.u = false; break;
      case LT::ltX: m.x = false; break;
    }
  }
  // The transaction and its k flags stay set, so a later Finish still finds them and releases
  // locks that may no longer be there.
  void ReleaseAll(int32_t i) {
    TModelSession& m = ss[i];
    m.is = m.s = m.irw = 0;
    m.rw = m.u = m.x = false;
  }
  bool CommitLock(int32_t i) {
    TModelSession& m = ss[i];
    // The commit can raise its lock to RW only when its transaction already keeps IRW.
    if (!m.tx || !m.kIRW) return false;
    if (!(Covered(m, LT::ltRW) || Compatible(i, LT::ltRW, {}))) return false;
    m.rw = true;
    m.kRW = true;
    return true;
  }
  void Finish(int32_t i) {
    TModelSession& m = ss[i];
    if (!m.tx) return;
    const TModelSession keep = m;
    // Cleared before the releases, because Release would otherwise still see a transaction and
    // hand the last IS back to it. The saved copy says what to release, with IS last.
    m.tx = m.kIS = m.kS = m.kIRW = m.kRW = false;
    if (keep.kRW) Release(i, LT::ltRW);
    if (keep.kIRW) Release(i, LT::ltIRW);
    if (keep.kS) Release(i, LT::ltS);
    if (keep.kIS) Release(i, LT::ltIS);
  }
};

// Whether `step` would leave a session holding locks without IS or X, which
// the tables' callers never do: the last IS or X goes after the others.
template <class Step>
bool Orphans(const TLockModel& model, Step&& step) {
  TLockModel copy = model;
  step(copy);
  for (const TModelSession& m : copy.ss) {
    if (m.Holds() && m.is == 0 && !m.x) return true;
  }
  return false;
}

// Each step is applied to the model and the manager, then all sessions and the table record are
// compared, so a difference is reported at the step where it arises.
TEST_F(LockManagerTest, RandomRequestsOfFourSessionsFollowTheLockTables) {
  // With no budget each request is decided in one attempt, which is all the model can predict.
  TQLVTableLockManager& m = Make({0, 0});
  TLockModel model;
  // A fixed seed repeats the same steps on each run, so the step number in a message can be
  // reached again.
  std::mt19937 random(28);
  const TQLVRecordID records[2] = {kRecord53, kRecord54};
  int32_t grants = 0, refusals = 0;
  for (int step = 0; step < 20000; ++step) {
    const int32_t i = static_cast<int32_t>(random() % 4);
    const auto type = static_cast<LT>(random() % 6);
    std::string what;
    // Four parts in ten lock, four unlock, one commits and one releases everything.
    switch (random() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: {
        // As the tables do: S, IRW, RW and U come from sessions that have
        // the table open (IS or X), and a session has at most one U.
        if (type == LT::ltU && model.ss[i].u) break;
        if (type != LT::ltIS && type != LT::ltX && !model.ss[i].is && !model.ss[i].x) break;
        const TQLVRecordID& record = records[random() % 2];
        const bool inTx = random() % 3 == 0;
        what = "lock " + std::string(LockTypeName(type)) + (inTx ? " in transaction" : "");
        const bool expected = model.Lock(i, type, record, inTx);
        ASSERT_EQ(Lock(i, type, &record, inTx), expected) << what << " by " << i << " at step " << step;
        (expected ? grants : refusals) += 1;
        break;
      }
      case 4:
      case 5:
      case 6:
      case 7:
        what = "unlock " + std::string(LockTypeName(type));
        // Skipped before either side has acted, so both still agree.
        if (Orphans(model, [&](TLockModel& copy) { copy.Release(i, type); })) break;
        model.Release(i, type);
        m.UnlockTable(i, type);
        break;
      case 8:
        what = "commit";
        // Commit lock and finish are tried together, since the finish is what may release the last
        // IS.
        if (Orphans(model, [&](TLockModel& copy) {
              copy.CommitLock(i);
              copy.Finish(i);
            })) {
          break;
        }
        ASSERT_EQ(m.TryToLockRWForCommit(i), model.CommitLock(i)) << "commit lock of " << i << " at step " << step;
        model.Finish(i);
        m.FinishTransaction(i);
        break;
      default:
        what = "unlock all";
        // Needs no trial: with every lock gone, nothing can be left without IS.
        model.ReleaseAll(i);
        m.UnlockSessionAll(i);
        break;
    }
    // Built anew from the sessions at each step instead of being kept up to date, so it cannot
    // drift from them. A lock type that nobody holds leaves its session ID at the default.
    TQLVTableLockInfo expectedTable;
    for (int32_t k = 0; k < 4; ++k) {
      const TModelSession& ms = model.ss[k];
      expectedTable.NumLockIS += ms.is;
      expectedTable.NumLockS += ms.s;
      expectedTable.NumLockU += ms.u;
      if (ms.x) expectedTable.LockXSessionID = k;
      if (ms.rw) expectedTable.LockRWSessionID = k;
      if (ms.irw > 0) expectedTable.LockIRWSessionID = k;
      TQLVSessionLockInfo e;
      const bool has = m.SessionLockInfo(k, e);
      // An entry exists exactly as long as the session holds a lock, including one its transaction
      // keeps.
      ASSERT_EQ(has, ms.Holds()) << what << ", session " << k << " at step " << step;
      if (has) {
        ASSERT_EQ(e.NumLocksIS, ms.is) << what << " at step " << step;
        ASSERT_EQ(e.NumLocksS, ms.s) << what << " at step " << step;
        ASSERT_EQ(e.NumLocksIRW, ms.irw) << what << " at step " << step;
        ASSERT_EQ(e.LockRW, ms.rw) << what << " at step " << step;
        ASSERT_EQ(e.LockU, ms.u) << what << " at step " << step;
        ASSERT_EQ(e.LockX, ms.x) << what << " at step " << step;
        ASSERT_FALSE(e.IsWaiting);
      }
      TQLVTransactionLockInfo kept;
      ASSERT_EQ(m.TransactionLockInfo(k, kept), ms.tx) << what << " at step " << step;
      if (ms.tx) {
        ASSERT_EQ(std::make_tuple(kept.LockIS, kept.LockS, kept.LockIRW, kept.LockRW),
                  std::make_tuple(ms.kIS, ms.kS, ms.kIRW, ms.kRW))
            << what << " by " << i << ", session " << k << " at step " << step;
      }
    }
    const TQLVTableLockInfo t = m.TableLockInfo();
    ASSERT_EQ(std::make_tuple(t.NumLockIS, t.NumLockS, t.NumLockU, t.LockXSessionID, t.LockRWSessionID,
                              t.LockIRWSessionID),
              std::make_tuple(expectedTable.NumLockIS, expectedTable.NumLockS, expectedTable.NumLockU,
                              expectedTable.LockXSessionID, expectedTable.LockRWSessionID,
                              expectedTable.LockIRWSessionID))
        << what << " by " << i << " at step " << step;
    // After a single attempt nobody may be left waiting, whether the request was granted or
    // refused.
    ASSERT_EQ(m.WaitingCount(), 0);
  }
  // Makes sure that the random steps really reached both outcomes often, as many of them are
  // skipped.
  EXPECT_GT(grants, 1000);
  EXPECT_GT(refusals, 1000);
}

}  // namespace
}  // namespace qlv
