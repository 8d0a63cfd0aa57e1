// The lock file of a table: how the processes sharing a database share the
// table and record locks of their sessions. It is a small internal file
// (page type 9, object ID the table's, never enciphered) whose bytes are
// held with byte-range locks of the database file; a few of them also carry
// data. With N = MaxSessionCount, in file byte numbers:
//
//   bytes              content                      kind
//   0                  X byte                       lock: a session holds X
//   1                  IRW byte                     lock: a session holds IRW
//   2                  RW byte                      lock: a session holds RW
//   3 .. 13            TQLVTableLockFileHeader      data
//   14 + i             IS byte of session i         lock
//   14 + N + i         S byte of session i          lock
//   14 + 2N + i        U byte of session i          lock
//   14 + 3N + i        wait level of session i      data: its waiting U
//                                                   request, 0 when none
//   14 + 4N + 6i       record of session i          data: TQLVRecordID it
//                                                   holds or waits for in U
//                                                   (page 32-bit, item
//                                                   16-bit), FF.. after a reset
//
// The header (11 bytes, little-endian):
//
//   offset  width  field
//   0       4      MinSessionID    range of the sessions that took IS since
//   4       4      MaxSessionID    the last reset; -1 (FF FF FF FF) = none
//   8       1      IRWMaxWaitLevel highest wait level of a refused request of
//   9       1      RWMaxWaitLevel  that mode since the mode was last granted
//   10      1      SMaxWaitLevel
//
// Every request and clearing runs under the file lock (the lock byte of the
// start page), so one process at a time reads and changes the data bytes;
// an S request first tries without it. Finding no RW or S wait level, it
// takes its S byte and then looks at the file lock and bytes 0 .. 2 in one
// look. An RW request checks the S bytes and takes RW under the file lock:
// it saw this S byte and refused, or it held the file lock before the S
// byte was taken, and the look finds the file lock or RW held, or RW given
// back already. Nothing held there grants S; else the request goes on under
// the file lock with its byte held (a peer that always takes the file lock
// first interoperates, as an RW request decides the same way).
// The next U request of a session whose U byte is kept (below) may go
// without it too.
// A release only lets its byte go (and, for the last IS, resets under the
// file lock): a byte coming free can only make a deciding request more
// careful. A request makes one attempt and answers at once; the lock
// manager repeats it within its lock wait. Wait levels give long waiters
// priority over newcomers (MustYield). One object serves the sessions of a
// process; the lock manager serialises its calls. The data bytes are read
// and written through the database file's shared view where it gives one:
// the same bytes a read or write call would see or leave at that moment,
// without the system calls that a request and release of every edited
// record would otherwise pay.
//
// A U lock given back by a session that holds IRW (a transaction that
// edits record after record) keeps its byte: the release writes FF bytes
// over the session's record instead, and the session's next U request
// writes its record under the file lock without locking the byte again. A
// U byte counts only together with a record that matches, so the byte kept
// shows nothing to anyone; it goes with the session's IRW or IS, or when a
// U request of the session is refused.
//
// Such a next U request needs no file lock while no other session of this
// object holds or waits for U and no other open of the database (another
// process, or another open in this one: each has a handle of its own)
// holds an IS byte: the session writes its record into its slot first,
// then asks the kernel once whether another handle holds any IS byte. None
// does: granted. Every U request comes from a session that holds IS, whose
// slot lies in the registered range; the sessions of this open share its
// handle, whose own locks the kernel does not count, and this object knows
// which of them hold or wait for U. A process that takes IS after that
// look reads the slot after the write (its lock is ordered after the look,
// which comes after the write), finds the record beside a held byte and
// refuses, as it would under the file lock. One does: the slot is written
// back to FF bytes and the request goes the way above under the file lock;
// a request of another process that read the slot in between refused a
// moment too early, as it may after any release. The next 63 claims of
// this object then go under the file lock without asking first: the
// process found is likely still there. The bytes and what they mean stay
// the same, so processes that always take the file lock share the file
// with those that do not.
//
// What a reader must not trust: the session range is clamped to -1 and
// 0 .. N - 1, and a range that is not "none" or an ordered pair counts as
// every session, so a damaged header can only make requests more careful. A
// wait level that has not changed for one MaxWaitTime (as this process saw
// it) belongs to a waiter that died and is cleared: live waiters raise their
// level as their wait goes on and give up after MaxWaitTime.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/containers/QLVRecordID.h"

namespace qlv {

class TQLVCache;
class TQLVDiskPageManager;
class TQLVInternalDBFile;

enum class TQLVLockType : uint8_t { ltIS = 0, ltS = 1, ltIRW = 2, ltRW = 3, ltU = 4, ltX = 5 };

// A session's request as the lock manager describes it.
struct TQLVSessionLockInfo {
  int32_t SessionID = -1;
  // Locks of these modes the session holds already.
  uint32_t NumLocksIS = 0;
  uint32_t NumLocksS = 0;
  uint32_t NumLocksIRW = 0;
  TQLVRecordID LockedRecordID;
  // Tick count at which the waiting request began.
  uint32_t WaitTime = 0;
  // The mode requested or released.
  TQLVLockType WaitLockType = TQLVLockType::ltIS;
  bool IsWaiting = false;
  bool LockX = false;
  bool LockRW = false;
  bool LockU = false;
  // Kept by the lock manager: a number given each time the session's S
  // lock is taken among processes, 0 while it holds none so taken. While
  // it stays the same, no other process can have committed the table.
  uint64_t SharedHoldSerial = 0;
};

struct TQLVTableLockFileHeader {
  uint32_t MinSessionID = 0;
  uint32_t MaxSessionID = 0;
  uint8_t IRWMaxWaitLevel = 0;
  uint8_t RWMaxWaitLevel = 0;
  uint8_t SMaxWaitLevel = 0;
};

inline constexpr int32_t kTableLockFileHeaderSize = 11;

class TQLVTableLockFile {
 public:
  // `cache` is the table's cache to create and delete the file, nil to open
  // it for locking (the bytes are then read and written in place).
  // `maxWaitTime` is the lock manager's lock wait in milliseconds.
  TQLVTableLockFile(TQLVDiskPageManager* pageManager, TQLVCache* cache, int32_t tableID, uint32_t maxWaitTime);
  ~TQLVTableLockFile();
  TQLVTableLockFile(const TQLVTableLockFile&) = delete;
  TQLVTableLockFile& operator=(const TQLVTableLockFile&) = delete;

  // A new, all-zero file for the database's MaxSessionCount (11889 for 0 or
  // more than 65,535); answers its start page.
  int32_t CreateFile(int32_t sessionID, uint32_t state);
  // Binds the file for locking; 11890 when it holds no session (shorter
  // than 24 bytes) or more than 65,535.
  void OpenFile(int32_t aStartPageNo);
  void DeleteFile(int32_t aStartPageNo, int32_t sessionID, uint32_t state);
  int32_t StartPageNo() const;
  uint32_t MaxSessionCount() const { return FMaxSessionCount; }

  // One attempt; false when refused (only the wait bookkeeping changes
  // then). 50140 for a session outside 0 .. N - 1.
  bool LockTable(const TQLVSessionLockInfo& info);
  // Whether the byte of the mode was released.
  bool UnlockTable(const TQLVSessionLockInfo& info);
  // The request was given up: its wait level no longer counts.
  void ClearWaitLevel(const TQLVSessionLockInfo& info);

  // Whether the request at `level` must give way to an older request of
  // another session. Decides on the header last read; for U it reads the
  // other sessions' wait levels and records. Under the file lock.
  bool MustYield(const TQLVSessionLockInfo& info, uint8_t level);
  // The header as last read or written.
  const TQLVTableLockFileHeader& Header() const { return FHeader; }

 private:
  // When a wait level was first seen at its value, in this process.
  struct TLevelWatch {
    uint8_t Level = 0;
    uint32_t Since = 0;
  };
  enum TModeWatch { mwIRW, mwRW, mwS, mwCount };
  enum TUState : uint8_t { usNone, usWaiting, usHeld };

  int32_t CheckSession(int32_t sessionID) const;
  void SetSessionCount(uint32_t count);
  int32_t ISByte(int32_t s) const { return kFirstSessionByte + s; }
  int32_t SByte(int32_t s) const { return kFirstSessionByte + static_cast<int32_t>(FMaxSessionCount) + s; }
  int32_t UByte(int32_t s) const { return kFirstSessionByte + 2 * static_cast<int32_t>(FMaxSessionCount) + s; }
  int32_t WaitLevelByte(int32_t s) const { return kFirstSessionByte + 3 * static_cast<int32_t>(FMaxSessionCount) + s; }
  int32_t RecordByte(int32_t s) const { return kFirstSessionByte + 4 * static_cast<int32_t>(FMaxSessionCount) + 6 * s; }
  bool ReadOnly() const;
  uint32_t Now() const;
  uint8_t RequestLevel(const TQLVSessionLockInfo& info) const;

  // The header from `read` (its 11 bytes), else from the file.
  void ReadHeader(const uint8_t* read = nullptr);
  void WriteHeader();
  void ResetHeader();
  void ResetSessionArea();
  // Whether a level seen now has stood for a whole lock wait; keeps `watch`.
  bool Expired(TLevelWatch& watch, uint8_t level, uint32_t now) const;
  // The registered range as [first, last]; first > last when none.
  void SessionRange(int32_t& first, int32_t& last) const;
  // Whether any of `byte(first) .. byte(last)` but `skip`'s is locked.
  template <class ByteOf>
  bool AnyLockedExcept(ByteOf byteOf, int32_t first, int32_t last, int32_t skip);
  void WriteSessionLevel(int32_t s, uint8_t level);
  void WriteSessionRecord(int32_t s, const TQLVRecordID& recordID);
  // The U wait levels and records of sessions first .. last, as one U
  // request reads them under the file lock.
  struct TSessionArea {
    int32_t First = 0;
    int32_t Last = -1;
    std::vector<uint8_t> Levels;
    std::vector<TQLVRecordID> Records;
    bool Holds(int32_t s) const { return First <= s && s <= Last; }
  };
  TSessionArea ReadSessionArea(int32_t first, int32_t last);
  static TSessionArea AreaOf(int32_t first, int32_t last, const uint8_t* levels, const uint8_t* records);
  // The header, then the area of the sessions it registers.
  TSessionArea ReadHeaderAndArea();
  // A U request of a session whose byte is kept, granted without the file
  // lock when no other handle holds an IS byte (see above); false when it
  // must decide under the file lock.
  bool ClaimWhileAlone(const TQLVSessionLockInfo& info, int32_t s);
  void SetUState(int32_t s, TUState state);
  // Lets go of the U byte kept for session `s`, if any.
  void ReleaseParkedU(int32_t s);
  bool MustYieldU(const TQLVSessionLockInfo& info, uint8_t level, TSessionArea& area);
  // Locks `byteNo`, then runs `rest`; the byte goes again when `rest` throws.
  template <class Rest>
  bool LockByteThen(int32_t byteNo, Rest&& rest);
  // Stores a refused request's level, or clears the mode's after a grant.
  void KeepModeLevel(uint8_t& maxLevel, bool granted, uint8_t level);

  bool LockIS(int32_t s);
  // The first step of an S request, without the file lock (see the top).
  enum class TSFirst { None, Granted, ByteHeld };
  TSFirst TakeSFirst(int32_t s);
  // Under the file lock; `byteHeld`: the S byte was taken already.
  bool LockS(const TQLVSessionLockInfo& info, int32_t s, bool byteHeld);
  bool LockIRW(const TQLVSessionLockInfo& info);
  bool LockRW(const TQLVSessionLockInfo& info, int32_t s);
  bool LockU(const TQLVSessionLockInfo& info, int32_t s);
  bool LockX(const TQLVSessionLockInfo& info, int32_t s);

  static constexpr int32_t kXByte = 0;
  static constexpr int32_t kIRWByte = 1;
  static constexpr int32_t kRWByte = 2;
  static constexpr int32_t kFirstSessionByte = 3 + kTableLockFileHeaderSize;
  static constexpr int32_t kMaxJointRead = 8192;

  TQLVDiskPageManager* const LPageManager;
  std::unique_ptr<TQLVInternalDBFile> FHandle;
  uint32_t FMaxSessionCount = 0;
  int32_t FLastSessionNo = -1;
  TQLVTableLockFileHeader FHeader;
  const int32_t FHeaderOffset = 3;
  const uint32_t FMaxWaitTime;
  TLevelWatch FModeWatch[mwCount];
  std::vector<TLevelWatch> FSessionWatch;
  // N zero wait levels and N records of FF bytes, as a reset writes them.
  std::vector<uint8_t> FResetArea;
  // Per session: 1 while its U byte is held with no U lock (see above).
  std::vector<uint8_t> FParkedU;
  // Per session of this object: whether it holds a U lock or waits for one
  // (a TUState); and how many do.
  std::vector<uint8_t> FUState;
  uint32_t FUActive = 0;
  // Claims left that go under the file lock without asking first, after a
  // claim found another open on the table.
  uint32_t FAloneSkips = 0;
  static constexpr uint32_t kAloneSkips = 63;
};

}  // namespace qlv
