#include "engine/storage/QLVTableLockFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "storage/DiskDatabaseFixture.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;
using LT = TQLVLockType;

constexpr int32_t kTableID = 77;
// A lock wait whose level step is 101 ms: level L is L * 101 ms of waiting.
constexpr uint32_t kMaxWait = 25500;
constexpr uint32_t kStep = kMaxWait / 255 + 1;
constexpr auto kLockType = static_cast<uint16_t>(TQLVPageTypeID::ptTableLockFile);
const TQLVRecordID kRecordA{4711, 3};
const TQLVRecordID kRecordB{4711, 4};

// Levels 1 to 252 and 255 only: 253 * 101 ms is past the lock wait.
uint32_t ElapsedFor(uint8_t level) { return level == 255 ? kMaxWait : level * kStep; }

// A request of session `s` for `type` that has waited long enough for
// `level` at `now`.
TQLVSessionLockInfo Request(int32_t s, LT type, uint32_t now, uint8_t level = 0, TQLVRecordID record = {}) {
  TQLVSessionLockInfo info;
  info.SessionID = s;
  info.WaitLockType = type;
  info.WaitTime = now - ElapsedFor(level);
  info.LockedRecordID = record;
  return info;
}

TQLVSessionLockInfo Holding(TQLVSessionLockInfo info, uint32_t is, uint32_t s = 0, uint32_t irw = 0) {
  info.NumLocksIS = is;
  info.NumLocksS = s;
  info.NumLocksIRW = irw;
  return info;
}

void WriteByte(int fd, char c) { ASSERT_EQ(::write(fd, &c, 1), 1); }
char ReadByte(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : '?';
}

class QLVTableLockFileTest : public test::TDiskTestFolder {
 protected:
  void TearDown() override {
    FLock.reset();
    FManager.reset();
    TDiskTestFolder::TearDown();
  }

  // A shared database of `sessions` sessions with one lock file, open in
  // FLock; the clock of this "process" is FTicks.
  void CreateLockFile(uint32_t sessions = 5, uint16_t pageSize = 4096, const std::string& name = "locks.db") {
    FPath = PathOf(name);
    test::DiskDatabaseSettings settings;
    settings.MaxSessionCount = sessions;
    settings.PageSize = pageSize;
    settings.Crypto = FCrypto;
    test::CreateDiskDatabase(FPath, settings);
    FManager = OpenShared(FPath);
    FManager->SetTickSource([this] { return FTicks; });
    FStart = TQLVTableLockFile(FManager.get(), nullptr, kTableID, kMaxWait).CreateFile(-1, 0);
    FLock = OpenLock(*FManager);
  }

  std::unique_ptr<TQLVDiskPageManager> OpenShared(const std::string& path) const {
    auto manager = std::make_unique<TQLVDiskPageManager>(test::kDatabaseLockParams);
    manager->CryptoInfo() = FCrypto;
    bool readOnly = false;
    manager->OpenDatabase(path, u"", readOnly, false, false);
    return manager;
  }
  std::unique_ptr<TQLVTableLockFile> OpenLock(TQLVDiskPageManager& manager) const {
    auto lock = std::make_unique<TQLVTableLockFile>(&manager, nullptr, kTableID, kMaxWait);
    lock->OpenFile(FStart);
    return lock;
  }

  bool Lock(const TQLVSessionLockInfo& info) { return FLock->LockTable(info); }
  bool Lock(int32_t s, LT type, uint8_t level = 0, TQLVRecordID record = {}) {
    return Lock(Request(s, type, FTicks, level, record));
  }
  bool Unlock(int32_t s, LT type) { return FLock->UnlockTable(Request(s, type, FTicks)); }

  // File bytes [from, from + count) of the lock file as the database file
  // holds them, read outside the engine; the file's first page only.
  std::vector<uint8_t> RawBytes(int32_t from, int32_t count) const {
    const std::string all = test::ReadFileBytes(FPath);
    const size_t at = static_cast<size_t>(FManager->GetPageFilePosition(FStart)) + kDiskPageHeaderSize +
                      kInternalFileHeaderSize + static_cast<size_t>(from);
    if (at + static_cast<size_t>(count) > all.size()) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + count)};
  }
  // The same through the page chain, for files longer than a page.
  std::vector<uint8_t> ChainBytes(int32_t from, int32_t count) const {
    TQLVInternalDBFile handle(FManager.get(), kLockType, kTableID, true, false, nullptr);
    handle.OpenFile(FStart);
    handle.ReadFile(-1, TQLVDBStateType::dbstNone, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    handle.DirectReadBuffer(bytes.data(), count, from, true);
    return bytes;
  }
  void WriteChainBytes(int32_t from, const std::vector<uint8_t>& bytes) const {
    TQLVInternalDBFile handle(FManager.get(), kLockType, kTableID, true, false, nullptr);
    handle.OpenFile(FStart);
    handle.ReadFile(-1, TQLVDBStateType::dbstNone, 0);
    handle.DirectWriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), from, true);
  }
  // The bytes of the lock file some handle holds, as a second open of the
  // database (another process for the byte locks) sees them.
  std::vector<int32_t> LockedBytes() const {
    auto other = OpenShared(FPath);
    TQLVInternalDBFile handle(other.get(), kLockType, kTableID, true, false, nullptr);
    handle.OpenFile(FStart);
    handle.ReadFile(-1, TQLVDBStateType::dbstNone, 0);
    std::vector<int32_t> locked;
    for (int32_t i = 0; i < static_cast<int32_t>(handle.Size()); ++i)
      if (handle.IsByteLocked(i)) locked.push_back(i);
    return locked;
  }

  std::string FPath;
  TQLVCryptoInfo FCrypto;
  uint32_t FTicks = 5'000'000;
  std::unique_ptr<TQLVDiskPageManager> FManager;
  int32_t FStart = -1;
  std::unique_ptr<TQLVTableLockFile> FLock;
};

std::vector<uint8_t> ByteList(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> RecordBytes(const TQLVRecordID& record) {
  std::vector<uint8_t> bytes(6);
  EncodeFixed<int32_t>(bytes.data(), record.PageNo);
  EncodeFixed<uint16_t>(bytes.data() + 4, record.PageItemNo);
  return bytes;
}

// ---- Layout ----------------------------------------------------------------

TEST_F(QLVTableLockFileTest, FiveSessionsLayOutSixtyFourBytes) {
  CreateLockFile(5);
  EXPECT_EQ(FLock->MaxSessionCount(), 5u);
  EXPECT_EQ(RawBytes(0, 64), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(RawBytes(-10, 10), ByteList({'A', 'C', 'S', 'F', 64, 0, 0, 0, 0, 0}));

  // Each mode's byte, as another process sees it held.
  struct Case {
    int32_t session;
    LT type;
    int32_t byte;
  };
  for (const Case& c : {Case{0, LT::ltIS, 14}, Case{4, LT::ltIS, 18}, Case{1, LT::ltS, 20}, Case{4, LT::ltS, 23},
                        Case{2, LT::ltU, 26}, Case{0, LT::ltIRW, 1}, Case{0, LT::ltX, 0}}) {
    SCOPED_TRACE(c.byte);
    ASSERT_TRUE(Lock(c.session, c.type, 0, kRecordA));
    EXPECT_EQ(LockedBytes(), std::vector<int32_t>{c.byte});
    ASSERT_TRUE(Unlock(c.session, c.type));
  }
  ASSERT_TRUE(Lock(3, LT::ltIS));
  ASSERT_TRUE(Lock(3, LT::ltRW));
  EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{2, 17}));
  ASSERT_TRUE(Unlock(3, LT::ltRW));

  // The U lock of session 4 leaves its record at 34 + 6 * 4; a refused one
  // of session 3 its wait level at 29 + 3.
  ASSERT_TRUE(Lock(4, LT::ltIS));
  ASSERT_TRUE(Lock(4, LT::ltU, 0, kRecordA));
  EXPECT_FALSE(Lock(3, LT::ltU, 9, kRecordA));
  EXPECT_EQ(RawBytes(58, 6), RecordBytes(kRecordA));
  EXPECT_EQ(RawBytes(29, 5), ByteList({0, 0, 0, 9, 0}));
  EXPECT_EQ(RawBytes(3, 8), ByteList({3, 0, 0, 0, 4, 0, 0, 0}));
}

TEST_F(QLVTableLockFileTest, ISRangeAndXExcludeEachOther) {
  CreateLockFile(5);
  ASSERT_TRUE(Lock(0, LT::ltIS));
  EXPECT_EQ(RawBytes(3, 11), ByteList({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(Lock(1, LT::ltIS));
  EXPECT_EQ(RawBytes(3, 11), ByteList({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(FLock->Header().MinSessionID, 0u);
  EXPECT_EQ(FLock->Header().MaxSessionID, 1u);

  const auto x1 = Holding(Request(1, LT::ltX, FTicks), 1);
  EXPECT_FALSE(Lock(x1)) << "X granted while session 0 holds IS";
  // A session without IS of its own counts every IS byte, its own included.
  EXPECT_FALSE(Lock(Request(2, LT::ltX, FTicks)));
  ASSERT_TRUE(Unlock(0, LT::ltIS));
  ASSERT_TRUE(Lock(x1));
  EXPECT_EQ(RawBytes(3, 11), ByteList({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
  EXPECT_EQ(RawBytes(29, 5), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(RawBytes(34, 30), std::vector<uint8_t>(30, 0xFF));
  // IS waits for X.
  EXPECT_FALSE(Lock(0, LT::ltIS));
  ASSERT_TRUE(Unlock(1, LT::ltX));
  EXPECT_TRUE(Lock(0, LT::ltIS));
  EXPECT_EQ(RawBytes(3, 8), ByteList({0, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- Wait levels -----------------------------------------------------------

TEST_F(QLVTableLockFileTest, LongWaitingRWRequestHoldsOffNewReaders) {
  CreateLockFile(5);
  for (int32_t s : {1, 2, 3}) ASSERT_TRUE(Lock(s, LT::ltIS));
  ASSERT_TRUE(Lock(1, LT::ltS));

  EXPECT_FALSE(Lock(2, LT::ltRW, 40));
  EXPECT_EQ(FLock->Header().RWMaxWaitLevel, 40);
  EXPECT_EQ(RawBytes(12, 1), ByteList({40}));
  // No RW lock is held, yet a younger S request gives way.
  EXPECT_TRUE(FLock->MustYield(Request(3, LT::ltS, FTicks), 10));
  EXPECT_FALSE(Lock(3, LT::ltS, 10));
  EXPECT_TRUE(Lock(4, LT::ltIS));
  // An older one does not.
  EXPECT_TRUE(Lock(4, LT::ltS, 41));
  ASSERT_TRUE(Unlock(4, LT::ltS));

  FLock->ClearWaitLevel(Request(2, LT::ltRW, FTicks));
  EXPECT_EQ(RawBytes(12, 1), ByteList({0}));
  EXPECT_TRUE(Lock(3, LT::ltS, 10));

  // RW waits for the other sessions' S, not for its own.
  ASSERT_TRUE(Unlock(1, LT::ltS));
  EXPECT_FALSE(Lock(2, LT::ltRW, 50));
  ASSERT_TRUE(Unlock(3, LT::ltS));
  ASSERT_TRUE(Lock(2, LT::ltS, 60));
  EXPECT_TRUE(Lock(Holding(Request(2, LT::ltRW, FTicks, 60), 1, 1)));
  EXPECT_EQ(RawBytes(12, 1), ByteList({0})) << "a grant clears the mode's level";
  EXPECT_FALSE(Lock(3, LT::ltS));
  EXPECT_FALSE(Lock(3, LT::ltIRW));
}

TEST_F(QLVTableLockFileTest, IRWWaitsForIRWAndRW) {
  CreateLockFile(5);
  for (int32_t s : {0, 1}) ASSERT_TRUE(Lock(s, LT::ltIS));
  ASSERT_TRUE(Lock(0, LT::ltIRW));
  EXPECT_FALSE(Lock(1, LT::ltIRW, 30));
  EXPECT_EQ(RawBytes(11, 1), ByteList({30}));
  EXPECT_FALSE(Lock(1, LT::ltRW, 31)) << "RW granted past another session's IRW";
  FLock->ClearWaitLevel(Request(1, LT::ltRW, FTicks));
  // The IRW holder's own RW passes its IRW byte.
  EXPECT_TRUE(Lock(Holding(Request(0, LT::ltRW, FTicks), 1, 0, 1)));
  ASSERT_TRUE(Unlock(0, LT::ltRW));
  ASSERT_TRUE(Unlock(0, LT::ltIRW));
  // A younger IRW request still yields to session 1's.
  EXPECT_FALSE(Lock(0, LT::ltIRW, 5));
  EXPECT_TRUE(Lock(1, LT::ltIRW, 31));
  EXPECT_EQ(RawBytes(11, 1), ByteList({0}));
}

TEST_F(QLVTableLockFileTest, URequestsOnOneRecordQueue) {
  CreateLockFile(5);
  for (int32_t s : {0, 1, 2}) ASSERT_TRUE(Lock(s, LT::ltIS));
  ASSERT_TRUE(Lock(0, LT::ltU, 0, kRecordA));
  EXPECT_EQ(RawBytes(34, 6), RecordBytes(kRecordA));

  EXPECT_FALSE(Lock(1, LT::ltU, 100, kRecordA));
  EXPECT_EQ(RawBytes(30, 1), ByteList({100}));
  EXPECT_EQ(RawBytes(40, 6), RecordBytes(kRecordA)) << "the record waited for";
  // A lower level leaves the stored one.
  EXPECT_FALSE(Lock(1, LT::ltU, 20, kRecordA));
  EXPECT_EQ(RawBytes(30, 1), ByteList({100}));
  // Another record is free.
  EXPECT_TRUE(Lock(2, LT::ltU, 0, kRecordB));
  ASSERT_TRUE(Unlock(2, LT::ltU));

  // Once the record is free, the long waiter goes before the newcomer.
  ASSERT_TRUE(Unlock(0, LT::ltU));
  EXPECT_FALSE(Lock(2, LT::ltU, 5, kRecordA));
  EXPECT_TRUE(Lock(1, LT::ltU, 101, kRecordA));
  EXPECT_EQ(RawBytes(30, 1), ByteList({0}));
  EXPECT_EQ(RawBytes(40, 6), RecordBytes(kRecordA));

  // Session 2's level counts for record A only; a given-up request no
  // longer counts at all.
  ASSERT_TRUE(Unlock(1, LT::ltU));
  ASSERT_TRUE(Lock(0, LT::ltU, 0, kRecordB));
  EXPECT_FALSE(Lock(1, LT::ltU, 200, kRecordB));
  ASSERT_TRUE(Unlock(0, LT::ltU));
  EXPECT_FALSE(Lock(2, LT::ltU, 0, kRecordB));
  FLock->ClearWaitLevel(Request(1, LT::ltU, FTicks));
  EXPECT_EQ(RawBytes(30, 1), ByteList({0}));
  EXPECT_TRUE(Lock(2, LT::ltU, 0, kRecordB));
}

// A writer under IRW edits record after record: each record is held from
// its U to the release, and no longer, though the writer's byte stays
// until its IRW goes.
TEST_F(QLVTableLockFileTest, UReleasedUnderIRWFreesTheRecordAndKeepsTheByteUntilIRWGoes) {
  CreateLockFile(5);
  for (int32_t s : {0, 1}) ASSERT_TRUE(Lock(s, LT::ltIS));
  ASSERT_TRUE(Lock(Holding(Request(0, LT::ltIRW, FTicks), 1)));
  const auto writer = [&](LT type, TQLVRecordID record = {}) {
    return Holding(Request(0, type, FTicks, 0, record), 1, 0, 1);
  };
  const std::vector<uint8_t> none(6, 0xFF);

  ASSERT_TRUE(Lock(writer(LT::ltU, kRecordA)));
  EXPECT_FALSE(Lock(1, LT::ltU, 0, kRecordA));
  ASSERT_TRUE(FLock->UnlockTable(writer(LT::ltU)));
  EXPECT_EQ(RawBytes(34, 6), none);
  EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{1, 14, 15, 24})) << "IRW, two IS, the writer's U";
  EXPECT_TRUE(Lock(1, LT::ltU, 0, kRecordA));
  ASSERT_TRUE(Unlock(1, LT::ltU));

  // The kept byte holds the next record as a fresh lock would.
  ASSERT_TRUE(Lock(writer(LT::ltU, kRecordB)));
  EXPECT_EQ(RawBytes(34, 6), RecordBytes(kRecordB));
  EXPECT_FALSE(Lock(1, LT::ltU, 0, kRecordB));
  ASSERT_TRUE(FLock->UnlockTable(writer(LT::ltU)));

  // Refused, the writer names the record it waits for and holds no byte.
  ASSERT_TRUE(Lock(1, LT::ltU, 0, kRecordA));
  EXPECT_FALSE(Lock(writer(LT::ltU, kRecordA)));
  EXPECT_EQ(RawBytes(34, 6), RecordBytes(kRecordA));
  EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{1, 14, 15, 25}));
  ASSERT_TRUE(Unlock(1, LT::ltU));

  // Once IRW goes, so does the byte: the session number is free for a
  // process that takes it next.
  ASSERT_TRUE(Lock(writer(LT::ltU, kRecordA)));
  ASSERT_TRUE(FLock->UnlockTable(writer(LT::ltU)));
  ASSERT_TRUE(FLock->UnlockTable(writer(LT::ltIRW)));
  EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{14, 15}));
}

TEST_F(QLVTableLockFileTest, AStaleWaitLevelCountsForOneLockWait) {
  CreateLockFile(5);
  for (int32_t s : {0, 1, 2, 3}) ASSERT_TRUE(Lock(s, LT::ltIS));
  // Levels left behind by waiters that never came back.
  WriteChainBytes(3 + 9, ByteList({200}));
  WriteChainBytes(14 + 15 + 2, ByteList({200}));
  WriteChainBytes(14 + 20 + 12, RecordBytes(kRecordA));

  EXPECT_FALSE(Lock(0, LT::ltS, 1));
  FTicks += kMaxWait - 1;
  EXPECT_FALSE(Lock(0, LT::ltS, 1));
  FTicks += 1;
  EXPECT_TRUE(Lock(0, LT::ltS, 1));
  EXPECT_EQ(RawBytes(12, 1), ByteList({0}));

  EXPECT_FALSE(Lock(1, LT::ltU, 1, kRecordA));
  FTicks += kMaxWait - 1;
  EXPECT_FALSE(Lock(1, LT::ltU, 1, kRecordA));
  FTicks += 1;
  EXPECT_TRUE(Lock(1, LT::ltU, 1, kRecordA));
  EXPECT_EQ(RawBytes(31, 1), ByteList({0}));

  // A level that keeps changing belongs to a live waiter and stays.
  ASSERT_TRUE(Unlock(0, LT::ltS));
  ASSERT_TRUE(Lock(3, LT::ltS));
  for (uint8_t level = 10; level < 20; ++level) {
    EXPECT_FALSE(Lock(2, LT::ltRW, level));
    FTicks += kMaxWait / 4;
    EXPECT_FALSE(Lock(0, LT::ltS, 1)) << int{level};
  }
}

TEST_F(QLVTableLockFileTest, AReadOnlyDatabaseLocksWithoutWriting) {
  CreateLockFile(5);
  ASSERT_TRUE(Lock(4, LT::ltIS));
  FLock.reset();
  FManager.reset();
  const std::string before = test::ReadFileBytes(FPath);

  FManager = std::make_unique<TQLVDiskPageManager>(test::kDatabaseLockParams);
  bool readOnly = true;
  FManager->OpenDatabase(FPath, u"", readOnly, false, false);
  FManager->SetTickSource([this] { return FTicks; });
  FLock = OpenLock(*FManager);
  // Every session counts as registered.
  ASSERT_TRUE(Lock(1, LT::ltIS));
  EXPECT_EQ(FLock->Header().MinSessionID, 0u);
  EXPECT_EQ(FLock->Header().MaxSessionID, 4u);
  ASSERT_TRUE(Lock(1, LT::ltS));
  EXPECT_FALSE(Lock(2, LT::ltRW, 30));
  EXPECT_FALSE(Lock(3, LT::ltS, 10)) << "the refused RW request still has priority in this process";
  FLock->ClearWaitLevel(Request(2, LT::ltRW, FTicks));
  ASSERT_TRUE(Lock(3, LT::ltS, 10));
  ASSERT_TRUE(Lock(2, LT::ltU, 0, kRecordA));
  ASSERT_TRUE(Unlock(1, LT::ltS));
  ASSERT_TRUE(Unlock(3, LT::ltS));
  ASSERT_TRUE(Unlock(2, LT::ltU));
  ASSERT_TRUE(Unlock(1, LT::ltIS));
  EXPECT_TRUE(Lock(Holding(Request(1, LT::ltX, FTicks), 0)));
  ASSERT_TRUE(Unlock(1, LT::ltX));
  EXPECT_TRUE(test::ReadFileBytes(FPath) == before) << "a read-only database was written";
}

// ---- Damaged files ---------------------------------------------------------

TEST_F(QLVTableLockFileTest, DamagedSessionRangeIsClampedOrWidened) {
  CreateLockFile(5);
  struct Case {
    uint32_t min, max;
    uint32_t afterMin, afterMax;  // after session 2 takes IS
  };
  for (const Case& c : {Case{0xFFFFFFFF, 0xFFFFFFFF, 2, 2}, Case{7, 1000, 2, 4}, Case{0x80000000, 0x80000000, 2, 2},
                        Case{0xFFFFFFFE, 3, 0, 4}, Case{3, 1, 0, 4}, Case{0xFFFFFFFF, 1, 0, 4}}) {
    SCOPED_TRACE(c.min);
    std::vector<uint8_t> header(8);
    EncodeFixed<uint32_t>(header.data(), c.min);
    EncodeFixed<uint32_t>(header.data() + 4, c.max);
    WriteChainBytes(3, header);
    ASSERT_TRUE(Lock(2, LT::ltIS));
    EXPECT_EQ(FLock->Header().MinSessionID, c.afterMin);
    EXPECT_EQ(FLock->Header().MaxSessionID, c.afterMax);
    ASSERT_TRUE(Unlock(2, LT::ltIS));
  }

  // A reversed range hides nobody's S lock from RW.
  auto other = OpenShared(FPath);
  auto otherLock = OpenLock(*other);
  ASSERT_TRUE(otherLock->LockTable(Request(4, LT::ltIS, 0)));
  ASSERT_TRUE(otherLock->LockTable(Request(4, LT::ltS, 0)));
  ASSERT_TRUE(Lock(0, LT::ltIS));
  WriteChainBytes(3, ByteList({3, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_FALSE(Lock(0, LT::ltRW));
}

TEST_F(QLVTableLockFileTest, FilesWithoutASessionAreRefused) {
  CreateLockFile(5);
  for (uint32_t size : {0u, 13u, 20u, 23u, 24u}) {
    SCOPED_TRACE(size);
    TQLVInternalDBFile file(FManager.get(), kLockType, kTableID, true, false, nullptr);
    file.CreateFile(size, -1, TQLVDBStateType::dbstNone, 0);
    TQLVTableLockFile lock(FManager.get(), nullptr, kTableID, kMaxWait);
    if (size < 24) {
      EXPECT_EQ(ExpectCode(11890, [&] { lock.OpenFile(file.StartPageNo()); }),
                "Error - invalid MaxSessionsCount = 0 - Native error: 11890");
    } else {
      lock.OpenFile(file.StartPageNo());
      EXPECT_EQ(lock.MaxSessionCount(), 1u);
    }
  }
  for (int32_t s : {-1, 5}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(ExpectCode(50140, [&] { Lock(s, LT::ltIS); }),
              "Invalid session ID " + std::to_string(s) +
                  " for the table lock file, MaxSessionCount = 5 - Native error: 50140");
    ExpectCode(50140, [&] { Unlock(s, LT::ltIS); });
  }
}

TEST_F(QLVTableLockFileTest, CreateRefusesABadMaxSessionCount) {
  CreateLockFile(5);
  const int64_t at = FManager->OffsetToDBHeader() + 18;
  FLock.reset();
  FManager.reset();
  for (uint32_t count : {0u, 65536u}) {
    SCOPED_TRACE(count);
    std::string bytes(4, '\0');
    EncodeFixed<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), count);
    test::PatchFileBytes(FPath, at, bytes);
    auto manager = OpenShared(FPath);
    TQLVTableLockFile lock(manager.get(), nullptr, kTableID, kMaxWait);
    EXPECT_EQ(ExpectCode(11889, [&] { lock.CreateFile(-1, 0); }),
              "Error - invalid MaxSessionsCount = " + std::to_string(count) + " - Native error: 11889");
  }
}

// ---- Creation through a cache ----------------------------------------------

TEST_F(QLVTableLockFileTest, CachedCreateAndDeleteTakeEffectAtCommitAndStayPlain) {
  // The pages stay plain in an enciphered database, for processes without
  // the key.
  FCrypto.CryptoAlgorithm = craRijndael_256;
  FCrypto.CryptoMode = acmCTS;
  FCrypto.Password = "lock file";
  CreateLockFile(3);
  const int32_t usedBefore = FManager->GetTotalPageCount() - FManager->GetFreePageCount();
  TQLVTableCache cache(FManager.get(), &FManager->Cache());
  TQLVTableLockFile creator(FManager.get(), &cache, kTableID, kMaxWait);
  FStart = creator.CreateFile(1, 1);
  EXPECT_EQ(creator.StartPageNo(), FStart);
  cache.ApplyChanges(2, TQLVDBStateType::dbstNone, 0);
  EXPECT_EQ(RawBytes(-10, 10 + 44), [] {
    auto bytes = ByteList({'A', 'C', 'S', 'F', 44, 0, 0, 0, 0, 0});
    bytes.resize(54, 0);
    return bytes;
  }());
  FLock = OpenLock(*FManager);
  EXPECT_EQ(FLock->MaxSessionCount(), 3u);
  ASSERT_TRUE(Lock(2, LT::ltIS));
  EXPECT_EQ(RawBytes(3, 8), ByteList({0, 0, 0, 0, 2, 0, 0, 0}));
  ASSERT_TRUE(Unlock(2, LT::ltIS));

  TQLVTableLockFile deleter(FManager.get(), &cache, kTableID, kMaxWait);
  deleter.DeleteFile(FStart, 1, 3);
  cache.ApplyChanges(4, TQLVDBStateType::dbstNone, 0);
  EXPECT_EQ(FManager->GetTotalPageCount() - FManager->GetFreePageCount(), usedBefore);
}

// ---- Processes -------------------------------------------------------------

// A child process with its own open of the database; `body` gets its lock
// file and the pipe ends, and its result is the exit status.
class LockFileChild {
 public:
  LockFileChild(const std::string& path, int32_t start, std::function<int(TQLVTableLockFile&, int in, int out)> body) {
    if (::pipe(FToChild) != 0 || ::pipe(FToParent) != 0) return;
    FPid = ::fork();
    if (FPid != 0) return;
    int status = 90;
    try {
      auto manager = std::make_unique<TQLVDiskPageManager>(test::kDatabaseLockParams);
      bool readOnly = false;
      manager->OpenDatabase(path, u"", readOnly, false, false);
      TQLVTableLockFile lock(manager.get(), nullptr, kTableID, kMaxWait);
      lock.OpenFile(start);
      status = body(lock, FToChild[0], FToParent[1]);
    } catch (...) { status = 91; }
    ::_exit(status);
  }
  ~LockFileChild() {
    if (FPid > 0 && !FReaped) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    for (int fd : {FToChild[0], FToChild[1], FToParent[0], FToParent[1]})
      if (fd >= 0) ::close(fd);
  }
  char Receive() const { return ReadByte(FToParent[0]); }
  void Send(char c) const { WriteByte(FToChild[1], c); }
  int Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FReaped = true;
  }

 private:
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  pid_t FPid = -1;
  bool FReaped = false;
};

TEST_F(QLVTableLockFileTest, AnotherProcessKeepsItsULockWhenISIsReleased) {
  CreateLockFile(5);
  ASSERT_TRUE(Lock(0, LT::ltIS));
  // Session 0 takes X and lets it go, so its copy of the header says
  // nobody is registered.
  ASSERT_TRUE(Lock(Holding(Request(0, LT::ltX, FTicks), 1)));
  ASSERT_TRUE(Unlock(0, LT::ltX));

  LockFileChild child(FPath, FStart, [](TQLVTableLockFile& lock, int in, int out) {
    const bool ok = lock.LockTable(Request(1, LT::ltIS, 0)) && lock.LockTable(Request(1, LT::ltU, 0, 0, kRecordA));
    WriteByte(out, ok ? 'L' : 'F');
    return ReadByte(in) == 'q' ? 0 : 1;
  });
  ASSERT_EQ(child.Receive(), 'L');
  EXPECT_EQ(RawBytes(3, 8), ByteList({1, 0, 0, 0, 1, 0, 0, 0}));

  ASSERT_TRUE(Unlock(0, LT::ltIS));
  EXPECT_EQ(RawBytes(3, 8), ByteList({1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(RawBytes(40, 6), RecordBytes(kRecordA));
  ASSERT_TRUE(Lock(2, LT::ltIS));
  EXPECT_EQ(RawBytes(3, 8), ByteList({1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_FALSE(Lock(2, LT::ltU, 0, kRecordA)) << "a second U on the child's record";
  EXPECT_TRUE(Lock(2, LT::ltU, 0, kRecordB));
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

// An S request looks at the file lock and RW only after it took its S byte,
// and without the file lock when it finds no wait level: it must still
// never share the table with a writer in another process.
TEST_F(QLVTableLockFileTest, SWithoutTheFileLockNeverMeetsAWriter) {
  CreateLockFile(5);
  ASSERT_TRUE(Lock(1, LT::ltIS));

  // A writer that checked the S bytes under the file lock and takes RW a
  // moment later: the request made meanwhile waits for the file lock and is
  // refused, its byte let go and its level kept.
  {
    LockFileChild writer(FPath, FStart, [this](TQLVTableLockFile&, int in, int out) {
      auto manager = OpenShared(FPath);
      TQLVInternalDBFile handle(manager.get(), kLockType, kTableID, true, false, nullptr);
      handle.OpenFile(FStart);
      handle.ReadFile(-1, TQLVDBStateType::dbstNone, 0);
      handle.LockFile(true);
      WriteByte(out, 'G');
      ::usleep(300'000);
      const bool ok = handle.LockByte(2);
      handle.UnlockFile(true);
      WriteByte(out, ok ? 'R' : 'F');
      return ReadByte(in) == 'q' ? 0 : 1;
    });
    ASSERT_EQ(writer.Receive(), 'G');
    EXPECT_FALSE(Lock(1, LT::ltS, 20)) << "S granted beside a writer's RW";
    ASSERT_EQ(writer.Receive(), 'R');
    EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{2, 15}));
    EXPECT_EQ(RawBytes(13, 1), ByteList({20}));
    writer.Send('q');
    EXPECT_EQ(writer.Wait(), 0);
  }
  ASSERT_TRUE(Lock(1, LT::ltS, 21));
  EXPECT_EQ(RawBytes(13, 1), ByteList({0})) << "a grant clears the mode's level";
  ASSERT_TRUE(Unlock(1, LT::ltS));

  // A writer in another process, with and without its IRW (which lies in
  // the look's run but refuses no reader), finds the S byte held.
  LockFileChild writer(FPath, FStart, [](TQLVTableLockFile& lock, int in, int out) {
    const auto rw = [&](uint32_t irw) { return lock.LockTable(Holding(Request(2, LT::ltRW, GetTicks()), 1, 0, irw)); };
    if (!lock.LockTable(Request(2, LT::ltIS, GetTicks()))) return 2;
    WriteByte(out, 'a');
    if (ReadByte(in) != 'b') return 3;
    WriteByte(out, rw(0) ? 'y' : 'n');
    if (!lock.LockTable(Holding(Request(2, LT::ltIRW, GetTicks()), 1))) return 4;
    WriteByte(out, 'c');
    if (ReadByte(in) != 'd') return 5;
    WriteByte(out, rw(1) ? 'y' : 'n');
    return ReadByte(in) == 'q' ? 0 : 1;
  });
  ASSERT_EQ(writer.Receive(), 'a');
  ASSERT_TRUE(Lock(1, LT::ltS));
  writer.Send('b');
  EXPECT_EQ(writer.Receive(), 'n') << "RW granted beside S";
  ASSERT_TRUE(Unlock(1, LT::ltS));
  ASSERT_EQ(writer.Receive(), 'c');
  ASSERT_TRUE(Lock(1, LT::ltS)) << "another process's IRW refused S";
  EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{1, 15, 16, 20}));
  writer.Send('d');
  EXPECT_EQ(writer.Receive(), 'n') << "RW granted beside S";
  ASSERT_TRUE(Unlock(1, LT::ltS));
  writer.Send('q');
  EXPECT_EQ(writer.Wait(), 0);
}

// A writer under IRW that is alone on the table claims record after record
// without the file lock; a process that comes to the table sees each claim
// while it is held and none after it, and while such a process is there
// the claims decide under the file lock again.
TEST_F(QLVTableLockFileTest, AWriterAloneClaimsWithoutTheFileLockAndALaterProcessSeesEachClaim) {
  CreateLockFile(5);
  auto advancing = std::make_shared<bool>(false);
  FManager->SetTickSource([this, advancing] { return *advancing ? (FTicks += 500) : FTicks; });
  // Session 1 of another process: i/I IS, a/b U on record A/B, u U's release.
  LockFileChild child(FPath, FStart, [](TQLVTableLockFile& lock, int in, int out) {
    for (char c = ReadByte(in); c != 'q' && c != '?'; c = ReadByte(in)) {
      bool ok = true;
      switch (c) {
        case 'i': ok = lock.LockTable(Request(1, LT::ltIS, 0)); break;
        case 'I': ok = lock.UnlockTable(Request(1, LT::ltIS, 0)); break;
        case 'a':
        case 'b':
          ok = lock.LockTable(Request(1, LT::ltU, 0, 0, c == 'a' ? kRecordA : kRecordB));
          if (!ok) lock.ClearWaitLevel(Request(1, LT::ltU, 0));
          break;
        case 'u': ok = lock.UnlockTable(Request(1, LT::ltU, 0)); break;
        default: ok = false;
      }
      WriteByte(out, ok ? 'L' : 'F');
    }
    return 0;
  });
  const auto ask = [&](char c) {
    child.Send(c);
    return child.Receive();
  };
  const auto writer = [&](LT type, TQLVRecordID record = {}) {
    return Holding(Request(0, type, FTicks, 0, record), 1, 0, 1);
  };
  const auto claim = [&](const TQLVRecordID& record) { return Lock(writer(LT::ltU, record)); };
  const auto release = [&] { return FLock->UnlockTable(writer(LT::ltU)); };
  const std::vector<uint8_t> none(6, 0xFF);
  auto other = OpenShared(FPath);  // another open, holding the file lock when asked to

  ASSERT_TRUE(Lock(0, LT::ltIS));
  ASSERT_TRUE(Lock(Holding(Request(0, LT::ltIRW, FTicks), 1)));
  ASSERT_TRUE(claim(kRecordA));
  ASSERT_TRUE(release());
  // Alone: the file lock held elsewhere does not hold the claim up.
  ASSERT_TRUE(other->LockPageByte(FStart, 0, true));
  *advancing = true;
  bool granted = false;
  EXPECT_EQ(test::CodeOf([&] { granted = claim(kRecordB); }), 0) << "waited for the file lock";
  ASSERT_TRUE(granted);
  *advancing = false;
  ASSERT_TRUE(other->UnlockPageByte(FStart, 0, true));
  EXPECT_EQ(RawBytes(34, 6), RecordBytes(kRecordB));

  ASSERT_EQ(ask('i'), 'L');
  EXPECT_EQ(ask('b'), 'F') << "the claim, seen while held";
  EXPECT_EQ(ask('a'), 'L');
  EXPECT_EQ(ask('u'), 'L');
  ASSERT_TRUE(release());
  EXPECT_EQ(RawBytes(34, 6), none);
  EXPECT_EQ(ask('b'), 'L') << "none after its release";
  EXPECT_EQ(ask('u'), 'L');

  // The other process on the table: the first claim that finds it and
  // cannot have the file lock leaves its slot naming no record...
  ASSERT_TRUE(other->LockPageByte(FStart, 0, true));
  *advancing = true;
  ExpectCode(50122, [&] { claim(kRecordB); });
  *advancing = false;
  ASSERT_TRUE(other->UnlockPageByte(FStart, 0, true));
  EXPECT_EQ(RawBytes(34, 6), none);
  EXPECT_EQ(ask('b'), 'L');
  EXPECT_EQ(ask('u'), 'L');
  // ...and claims decide under the file lock.
  ASSERT_EQ(ask('a'), 'L');
  EXPECT_FALSE(claim(kRecordA));
  EXPECT_TRUE(claim(kRecordB));
  EXPECT_EQ(ask('b'), 'F');
  ASSERT_TRUE(release());
  ASSERT_EQ(ask('u'), 'L');
  ASSERT_TRUE(claim(kRecordA));
  EXPECT_EQ(ask('a'), 'F');
  ASSERT_TRUE(release());

  // The other process leaves and comes back while the writer holds a
  // claim; the transaction's end gives back the claim and the byte.
  ASSERT_EQ(ask('I'), 'L');
  ASSERT_TRUE(claim(kRecordB));
  ASSERT_EQ(ask('i'), 'L');
  EXPECT_EQ(ask('b'), 'F');
  EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{1, 14, 15, 24})) << "IRW, two IS, the writer's U";
  ASSERT_TRUE(release());
  ASSERT_TRUE(FLock->UnlockTable(writer(LT::ltIRW)));
  EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{14, 15}));
  for (char c : {'a', 'u', 'b', 'u'}) EXPECT_EQ(ask(c), 'L') << c;
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(QLVTableLockFileTest, AKilledWaiterBlocksForOneLockWaitAtMost) {
  struct Case {
    const char* name;
    LT waiterType;
    TQLVRecordID record;
    LT blockedType;
  };
  for (const Case& c :
       {Case{"RW waiter, S request", LT::ltRW, {}, LT::ltS}, Case{"U waiter, U request", LT::ltU, kRecordA, LT::ltU}}) {
    SCOPED_TRACE(c.name);
    CreateLockFile(5, 4096, std::string(c.name) + ".db");
    for (int32_t s : {0, 1, 3}) ASSERT_TRUE(Lock(s, LT::ltIS));
    ASSERT_TRUE(Lock(0, LT::ltS));
    ASSERT_TRUE(Lock(0, LT::ltU, 0, kRecordA));

    LockFileChild child(FPath, FStart, [&](TQLVTableLockFile& lock, int, int out) {
      const bool ok = lock.LockTable(Request(2, LT::ltIS, GetTicks())) &&
                      !lock.LockTable(Request(2, c.waiterType, GetTicks(), 255, c.record));
      WriteByte(out, ok ? 'W' : 'F');
      for (;;) ::pause();
      return 0;
    });
    ASSERT_EQ(child.Receive(), 'W');
    child.Kill();

    ASSERT_TRUE(Unlock(0, LT::ltS));
    ASSERT_TRUE(Unlock(0, LT::ltU));

    EXPECT_FALSE(Lock(3, c.blockedType, 250, kRecordA));
    FTicks += kMaxWait - 1;
    EXPECT_FALSE(Lock(3, c.blockedType, 250, kRecordA));
    FTicks += 1;
    EXPECT_TRUE(Lock(3, c.blockedType, 0, kRecordA));
    EXPECT_EQ(RawBytes(12, 1), ByteList({0}));
    EXPECT_EQ(RawBytes(31, 1), ByteList({0}));
    FLock.reset();
    FManager.reset();
  }
}

TEST_F(QLVTableLockFileTest, SessionSlotsBeyondTheFirstPage) {
  CreateLockFile(800, 1024);
  EXPECT_EQ(FLock->MaxSessionCount(), 800u);
  ASSERT_TRUE(Lock(799, LT::ltIS));
  ASSERT_TRUE(Lock(799, LT::ltU, 0, kRecordA));
  EXPECT_EQ(ChainBytes(14 + 4 * 800 + 6 * 799, 6), RecordBytes(kRecordA));

  LockFileChild child(FPath, FStart, [](TQLVTableLockFile& lock, int, int out) {
    const bool ok =
        lock.LockTable(Request(0, LT::ltIS, 0)) && !lock.LockTable(Request(0, LT::ltU, GetTicks(), 0, kRecordA)) &&
        lock.LockTable(Request(0, LT::ltU, GetTicks(), 0, kRecordB)) && !lock.LockTable(Request(798, LT::ltX, 0));
    WriteByte(out, ok ? 'Y' : 'N');
    return 0;
  });
  EXPECT_EQ(child.Receive(), 'Y');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ChainBytes(3, 8), ByteList({0, 0, 0, 0, 0x1F, 0x03, 0, 0}));
  EXPECT_EQ(ChainBytes(14 + 4 * 800, 6), RecordBytes(kRecordB));

  // Session 799's wait level and record, as a refused request leaves them.
  ASSERT_TRUE(Unlock(799, LT::ltU));
  ASSERT_TRUE(Lock(798, LT::ltIS));
  ASSERT_TRUE(Lock(798, LT::ltU, 0, kRecordB));
  EXPECT_FALSE(Lock(799, LT::ltU, 44, kRecordB));
  EXPECT_EQ(ChainBytes(14 + 3 * 800 + 798, 2), ByteList({0, 44}));
  EXPECT_EQ(ChainBytes(14 + 4 * 800 + 6 * 798, 12), [] {
    auto bytes = RecordBytes(kRecordB);
    auto more = RecordBytes(kRecordB);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
  }());
  EXPECT_EQ(LockedBytes(), (std::vector<int32_t>{14 + 798, 14 + 799, 14 + 2 * 800 + 798}));
}

}  // namespace
}  // namespace qlv
