#include "engine/storage/QLVTableLockFile.h"

#include <algorithm>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVMessages.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVTableLockFileMessages.h"
#include "engine/streams/QLVMemoryStream.h"

namespace qlv {

namespace {

// Session IDs are 16-bit everywhere else (the database's MaxSessionCount).
constexpr uint32_t kMaxLockSessions = 65535;
constexpr int32_t kRecordSize = 6;
constexpr int32_t kRWLevelInHeader = 9;
constexpr auto kLockFileState = TQLVDBStateType::dbstTableLockFile;

int64_t LockFileSize(uint32_t sessionCount) { return 14 + int64_t{10} * sessionCount; }

// The file lock, released however the request ends.
class TFileLockGuard {
 public:
  explicit TFileLockGuard(TQLVInternalDBFile& handle) : FHandle(handle) { FHandle.LockFile(true); }
  ~TFileLockGuard() {
    try {
      FHandle.UnlockFile(true);
    } catch (...) {
      // a closed file holds no lock
    }
  }
  TFileLockGuard(const TFileLockGuard&) = delete;
  TFileLockGuard& operator=(const TFileLockGuard&) = delete;

 private:
  TQLVInternalDBFile& FHandle;
};

}  // namespace

TQLVTableLockFile::TQLVTableLockFile(TQLVDiskPageManager* pageManager, TQLVCache* cache, int32_t tableID,
                                     uint32_t maxWaitTime)
    : LPageManager(pageManager),
      FHandle(std::make_unique<TQLVInternalDBFile>(pageManager, static_cast<uint16_t>(TQLVPageTypeID::ptTableLockFile),
                                                   tableID, cache == nullptr, false, cache)),
      FMaxWaitTime(maxWaitTime) {}

TQLVTableLockFile::~TQLVTableLockFile() {
  // A byte kept past its holder would refuse the session number to the
  // next process that uses it.
  for (size_t s = 0; s < FParkedU.size(); ++s) {
    try {
      ReleaseParkedU(static_cast<int32_t>(s));
    } catch (...) {
      // a closed file holds no lock
    }
  }
}

int32_t TQLVTableLockFile::StartPageNo() const {
  if (!FHandle) RaiseQLV(10483, msg::SNilPointer);
  return FHandle->StartPageNo();
}

void TQLVTableLockFile::SetSessionCount(uint32_t count) {
  FMaxSessionCount = count;
  FLastSessionNo = static_cast<int32_t>(count) - 1;
  FSessionWatch.assign(count, TLevelWatch{});
  FResetArea.assign(size_t{count} * (1 + kRecordSize), 0xFF);
  std::fill_n(FResetArea.begin(), count, uint8_t{0});
  FParkedU.assign(count, 0);
  FUState.assign(count, usNone);
  FUActive = 0;
  FHeader = TQLVTableLockFileHeader{};
  for (auto& watch : FModeWatch) watch = TLevelWatch{};
}

int32_t TQLVTableLockFile::CreateFile(int32_t sessionID, uint32_t state) {
  const uint32_t count = LPageManager->DBHeader().MaxSessionCount;
  if (count == 0 || count > kMaxLockSessions) RaiseQLV(11889, msg::SInvalidMaxSessionsCount, {int64_t{count}});
  const int64_t size = LockFileSize(count);
  FHandle->CreateFile(static_cast<uint32_t>(size), sessionID, TQLVDBStateType::dbstNone, state);
  const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
  if (TQLVMemoryStream* stream = FHandle->DataStream()) {
    stream->Write(zeros.data(), static_cast<int32_t>(size));
    FHandle->WriteFile(sessionID, kLockFileState, state);
  } else {
    // Direct access writes no data bytes on creation.
    FHandle->DirectWriteBuffer(zeros.data(), static_cast<int32_t>(size), 0, true);
  }
  SetSessionCount(count);
  return FHandle->StartPageNo();
}

void TQLVTableLockFile::OpenFile(int32_t aStartPageNo) {
  SetSessionCount(0);
  FHandle->OpenFile(aStartPageNo);
  {
    TFileLockGuard guard(*FHandle);
    FHandle->ReadFile(-1, kLockFileState, 0);
  }
  // The size comes from the file: too short for one session, or more
  // sessions than a database has, and the positions below mean nothing.
  const uint32_t size = FHandle->Size();
  const int64_t count = size < 14 ? 0 : (int64_t{size} - 14) / 10;
  if (count == 0 || count > kMaxLockSessions) RaiseQLV(11890, msg::SInvalidMaxSessionsCount, {count});
  SetSessionCount(static_cast<uint32_t>(count));
}

void TQLVTableLockFile::DeleteFile(int32_t aStartPageNo, int32_t sessionID, uint32_t state) {
  FHandle->OpenFile(aStartPageNo);
  FHandle->ReadFile(sessionID, kLockFileState, state);
  FHandle->DeleteFile(sessionID, kLockFileState, state);
  SetSessionCount(0);
}

// ---- Header and session area ----

int32_t TQLVTableLockFile::CheckSession(int32_t sessionID) const {
  // A session outside the file would lock the bytes of another mode.
  if (sessionID < 0 || sessionID > FLastSessionNo)
    RaiseQLV(50140, msg::SInvalidLockSessionID, {sessionID, int64_t{FMaxSessionCount}});
  return sessionID;
}

bool TQLVTableLockFile::ReadOnly() const { return LPageManager->ReadOnly(); }

uint32_t TQLVTableLockFile::Now() const { return LPageManager->TickCount(); }

uint8_t TQLVTableLockFile::RequestLevel(const TQLVSessionLockInfo& info) const {
  return LockWaitLevelAt(Now(), info.WaitTime, FMaxWaitTime);
}

bool TQLVTableLockFile::Expired(TLevelWatch& watch, uint8_t level, uint32_t now) const {
  if (level != watch.Level || level == 0) {
    watch = {level, now};
    return false;
  }
  return TicksElapsed(now, watch.Since) >= FMaxWaitTime;
}

void TQLVTableLockFile::ReadHeader(const uint8_t* read) {
  if (ReadOnly()) {
    FHeader.MinSessionID = 0;
    FHeader.MaxSessionID = static_cast<uint32_t>(FLastSessionNo);
  } else {
    uint8_t own[kTableLockFileHeaderSize];
    if (read == nullptr) {
      FHandle->DirectLookAt(own, kTableLockFileHeaderSize, FHeaderOffset);
      read = own;
    }
    const uint8_t* bytes = read;
    const int32_t last = FLastSessionNo;
    auto clamp = [last](int32_t id) { return std::clamp(id, -1, last); };
    int32_t minID = clamp(DecodeFixed<int32_t>(bytes));
    int32_t maxID = clamp(DecodeFixed<int32_t>(bytes + 4));
    // Only "none" or an ordered pair is ever written; anything else is
    // damage, and every session then counts as registered.
    if ((minID == -1) != (maxID == -1) || minID > maxID) {
      minID = 0;
      maxID = last;
    }
    FHeader.MinSessionID = static_cast<uint32_t>(minID);
    FHeader.MaxSessionID = static_cast<uint32_t>(maxID);
    FHeader.IRWMaxWaitLevel = bytes[8];
    FHeader.RWMaxWaitLevel = bytes[9];
    FHeader.SMaxWaitLevel = bytes[10];
  }
  const uint32_t now = Now();
  bool cleared = false;
  for (auto [level, watch] :
       {std::pair{&FHeader.IRWMaxWaitLevel, &FModeWatch[mwIRW]}, std::pair{&FHeader.RWMaxWaitLevel, &FModeWatch[mwRW]},
        std::pair{&FHeader.SMaxWaitLevel, &FModeWatch[mwS]}}) {
    if (Expired(*watch, *level, now)) {
      *level = 0;
      cleared = true;
    }
  }
  if (cleared) WriteHeader();
}

void TQLVTableLockFile::WriteHeader() {
  // A level this process changes starts its lock wait anew.
  const uint32_t now = Now();
  Expired(FModeWatch[mwIRW], FHeader.IRWMaxWaitLevel, now);
  Expired(FModeWatch[mwRW], FHeader.RWMaxWaitLevel, now);
  Expired(FModeWatch[mwS], FHeader.SMaxWaitLevel, now);
  if (ReadOnly()) return;
  uint8_t bytes[kTableLockFileHeaderSize];
  EncodeFixed<uint32_t>(bytes, FHeader.MinSessionID);
  EncodeFixed<uint32_t>(bytes + 4, FHeader.MaxSessionID);
  bytes[8] = FHeader.IRWMaxWaitLevel;
  bytes[9] = FHeader.RWMaxWaitLevel;
  bytes[10] = FHeader.SMaxWaitLevel;
  FHandle->DirectWriteBuffer(bytes, kTableLockFileHeaderSize, FHeaderOffset, true);
}

void TQLVTableLockFile::ResetHeader() {
  FHeader = TQLVTableLockFileHeader{};
  FHeader.MinSessionID = UINT32_MAX;
  FHeader.MaxSessionID = UINT32_MAX;
}

void TQLVTableLockFile::ResetSessionArea() {
  std::fill(FSessionWatch.begin(), FSessionWatch.end(), TLevelWatch{});
  if (ReadOnly()) return;
  FHandle->DirectWriteBuffer(FResetArea.data(), static_cast<int32_t>(FResetArea.size()), WaitLevelByte(0), true);
}

void TQLVTableLockFile::SessionRange(int32_t& first, int32_t& last) const {
  first = static_cast<int32_t>(FHeader.MinSessionID);
  last = static_cast<int32_t>(FHeader.MaxSessionID);
  if (first < 0 || last < 0) {
    first = 0;
    last = -1;
  }
}

template <class ByteOf>
bool TQLVTableLockFile::AnyLockedExcept(ByteOf byteOf, int32_t first, int32_t last, int32_t skip) {
  auto locked = [&](int32_t from, int32_t to) {
    return from <= to && FHandle->IsRegionLocked(byteOf(from), to - from + 1);
  };
  if (skip < first || skip > last) return locked(first, last);
  return locked(first, skip - 1) || locked(skip + 1, last);
}

void TQLVTableLockFile::WriteSessionLevel(int32_t s, uint8_t level) {
  FSessionWatch[static_cast<size_t>(s)] = {level, Now()};
  if (!ReadOnly()) FHandle->DirectWriteBuffer(&level, 1, WaitLevelByte(s), true);
}

void TQLVTableLockFile::WriteSessionRecord(int32_t s, const TQLVRecordID& recordID) {
  if (ReadOnly()) return;
  uint8_t bytes[kRecordSize];
  EncodeFixed<int32_t>(bytes, recordID.PageNo);
  EncodeFixed<uint16_t>(bytes + 4, recordID.PageItemNo);
  FHandle->DirectWriteBuffer(bytes, kRecordSize, RecordByte(s), true);
}

TQLVTableLockFile::TSessionArea TQLVTableLockFile::AreaOf(int32_t first, int32_t last, const uint8_t* levels,
                                                          const uint8_t* records) {
  TSessionArea area;
  area.First = first;
  area.Last = last;
  const auto count = static_cast<size_t>(last - first + 1);
  area.Levels.assign(levels, levels + count);
  area.Records.reserve(count);
  for (size_t at = 0; at < count * kRecordSize; at += kRecordSize)
    area.Records.push_back({DecodeFixed<int32_t>(&records[at]), DecodeFixed<uint16_t>(&records[at + 4])});
  return area;
}

TQLVTableLockFile::TSessionArea TQLVTableLockFile::ReadSessionArea(int32_t first, int32_t last) {
  if (first > last) return TSessionArea{};
  const int32_t count = last - first + 1;
  // The levels of the sessions after `last` lie between the two runs: read
  // with them in one call while that costs less than a second call.
  const int32_t gap = RecordByte(first) - WaitLevelByte(last + 1);
  if (gap <= 4096) {
    std::vector<uint8_t> bytes(static_cast<size_t>(RecordByte(last + 1) - WaitLevelByte(first)));
    FHandle->DirectLookAt(bytes.data(), static_cast<int32_t>(bytes.size()), WaitLevelByte(first));
    return AreaOf(first, last, bytes.data(), bytes.data() + (RecordByte(first) - WaitLevelByte(first)));
  }
  std::vector<uint8_t> levels(static_cast<size_t>(count));
  std::vector<uint8_t> records(static_cast<size_t>(count) * kRecordSize);
  FHandle->DirectLookAt(levels.data(), count, WaitLevelByte(first));
  FHandle->DirectLookAt(records.data(), count * kRecordSize, RecordByte(first));
  return AreaOf(first, last, levels.data(), records.data());
}

TQLVTableLockFile::TSessionArea TQLVTableLockFile::ReadHeaderAndArea() {
  // One read from the header to the last record of the range this process
  // saw last time, while that is short; a range grown since then is read
  // again on its own.
  int32_t first = 0, last = 0;
  SessionRange(first, last);
  const int32_t end = first <= last ? RecordByte(last + 1) : FHeaderOffset + kTableLockFileHeaderSize;
  if (ReadOnly() || end - FHeaderOffset > kMaxJointRead) {
    ReadHeader();
    SessionRange(first, last);
    return ReadSessionArea(first, last);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(end - FHeaderOffset));
  FHandle->DirectLookAt(bytes.data(), static_cast<int32_t>(bytes.size()), FHeaderOffset);
  const int32_t seenFirst = first, seenLast = last;
  ReadHeader(bytes.data());
  SessionRange(first, last);
  if (first > last) return TSessionArea{};
  if (first < seenFirst || last > seenLast || seenFirst > seenLast) return ReadSessionArea(first, last);
  const uint8_t* base = bytes.data() - FHeaderOffset;
  return AreaOf(first, last, base + WaitLevelByte(first), base + RecordByte(first));
}

template <class Rest>
bool TQLVTableLockFile::LockByteThen(int32_t byteNo, Rest&& rest) {
  if (!FHandle->LockByte(byteNo)) return false;
  try {
    rest();
  } catch (...) {
    FHandle->UnlockByte(byteNo);
    throw;
  }
  return true;
}

void TQLVTableLockFile::KeepModeLevel(uint8_t& maxLevel, bool granted, uint8_t level) {
  if (granted ? maxLevel != 0 : level > maxLevel) {
    maxLevel = granted ? 0 : level;
    WriteHeader();
  }
}

// ---- Priority ----

bool TQLVTableLockFile::MustYield(const TQLVSessionLockInfo& info, uint8_t level) {
  if (FHeader.RWMaxWaitLevel > level) return true;
  const bool holdsSOrIRW = info.NumLocksS > 0 || info.NumLocksIRW > 0;
  switch (info.WaitLockType) {
    case TQLVLockType::ltRW: return !holdsSOrIRW && (FHeader.IRWMaxWaitLevel > level || FHeader.SMaxWaitLevel > level);
    case TQLVLockType::ltIRW: return !holdsSOrIRW && FHeader.IRWMaxWaitLevel > level;
    case TQLVLockType::ltU: {
      int32_t first = 0, last = 0;
      SessionRange(first, last);
      TSessionArea area = ReadSessionArea(first, last);
      return MustYieldU(info, level, area);
    }
    default: return false;
  }
}

bool TQLVTableLockFile::MustYieldU(const TQLVSessionLockInfo& info, uint8_t level, TSessionArea& area) {
  const uint32_t now = Now();
  bool yield = false;
  for (int32_t i = area.First; i <= area.Last; ++i) {
    const auto at = static_cast<size_t>(i - area.First);
    if (i == info.SessionID || area.Levels[at] == 0) continue;
    if (Expired(FSessionWatch[static_cast<size_t>(i)], area.Levels[at], now)) {
      // A waiter that died never clears its own level.
      WriteSessionLevel(i, 0);
      area.Levels[at] = 0;
    } else if (area.Levels[at] > level && area.Records[at] == info.LockedRecordID) {
      yield = true;
    }
  }
  return yield;
}

// ---- Requests ----

bool TQLVTableLockFile::LockIS(int32_t s) {
  if (FHandle->IsByteLocked(kXByte)) return false;
  return LockByteThen(ISByte(s), [&] {
    ReadHeader();
    int32_t first = 0, last = 0;
    SessionRange(first, last);
    if (first <= s && s <= last) return;
    if (first > last) {
      FHeader = TQLVTableLockFileHeader{};
      FHeader.MinSessionID = FHeader.MaxSessionID = static_cast<uint32_t>(s);
      ResetSessionArea();
    } else {
      FHeader.MinSessionID = static_cast<uint32_t>(std::min(first, s));
      FHeader.MaxSessionID = static_cast<uint32_t>(std::max(last, s));
    }
    WriteHeader();
  });
}

TQLVTableLockFile::TSFirst TQLVTableLockFile::TakeSFirst(int32_t s) {
  if (ReadOnly()) return TSFirst::None;
  // RW's and S's wait levels (header bytes 9 and 10): one would make the
  // request yield, or its grant clear it.
  uint8_t levels[2];
  FHandle->DirectLookAt(levels, 2, FHeaderOffset + 9);
  if (levels[0] != 0 || levels[1] != 0 || !FHandle->LockByte(SByte(s))) return TSFirst::None;
  // Only after the byte is held: see the top.
  try {
    return FHandle->IsFileLockOrHeadLocked(kRWByte) ? TSFirst::ByteHeld : TSFirst::Granted;
  } catch (...) {
    FHandle->UnlockByte(SByte(s));
    throw;
  }
}

bool TQLVTableLockFile::LockS(const TQLVSessionLockInfo& info, int32_t s, bool byteHeld) {
  ReadHeader();
  const uint8_t level = RequestLevel(info);
  const auto keep = [&] { KeepModeLevel(FHeader.SMaxWaitLevel, true, level); };
  bool granted = !MustYield(info, level) && !FHandle->IsByteLocked(kRWByte);
  if (granted) {
    if (byteHeld) {
      keep();
    } else {
      granted = LockByteThen(SByte(s), keep);
    }
  }
  if (!granted) KeepModeLevel(FHeader.SMaxWaitLevel, false, level);
  return granted;
}

bool TQLVTableLockFile::LockIRW(const TQLVSessionLockInfo& info) {
  ReadHeader();
  const uint8_t level = RequestLevel(info);
  bool granted = !MustYield(info, level) && !FHandle->IsByteLocked(kRWByte) && !FHandle->IsByteLocked(kIRWByte);
  if (granted) {
    auto keep = [&] { KeepModeLevel(FHeader.IRWMaxWaitLevel, true, level); };
    if (info.NumLocksIRW == 0) {
      granted = LockByteThen(kIRWByte, keep);
    } else {
      keep();
    }
  }
  if (!granted) KeepModeLevel(FHeader.IRWMaxWaitLevel, false, level);
  return granted;
}

bool TQLVTableLockFile::LockRW(const TQLVSessionLockInfo& info, int32_t s) {
  ReadHeader();
  const uint8_t level = RequestLevel(info);
  bool granted = !MustYield(info, level) && !FHandle->IsByteLocked(kRWByte) &&
                 (info.NumLocksIRW > 0 || !FHandle->IsByteLocked(kIRWByte));
  if (granted) {
    // No other session may hold S.
    if (FHeader.MinSessionID == FHeader.MaxSessionID) {
      granted = static_cast<int32_t>(FHeader.MinSessionID) == s;
    } else {
      int32_t first = 0, last = 0;
      SessionRange(first, last);
      granted = !AnyLockedExcept([&](int32_t i) { return SByte(i); }, first, last, info.NumLocksS > 0 ? s : -1);
    }
  }
  if (granted) granted = LockByteThen(kRWByte, [&] { KeepModeLevel(FHeader.RWMaxWaitLevel, true, level); });
  if (!granted) KeepModeLevel(FHeader.RWMaxWaitLevel, false, level);
  return granted;
}

bool TQLVTableLockFile::LockU(const TQLVSessionLockInfo& info, int32_t s) {
  // Read once: the yield, the conflicts and this session's own slot are
  // decided on the same bytes, which the file lock keeps still.
  TSessionArea area = ReadHeaderAndArea();
  const uint8_t level = RequestLevel(info);
  int32_t first = 0, last = 0;
  SessionRange(first, last);
  const bool own = area.Holds(s);
  const size_t at = static_cast<size_t>(s - area.First);
  bool granted = FHeader.RWMaxWaitLevel <= level && !MustYieldU(info, level, area);
  for (int32_t i = first; i <= last && granted; ++i) {
    const bool sameRecord = area.Records[static_cast<size_t>(i - first)] == info.LockedRecordID;
    if (i != s && sameRecord && FHandle->IsByteLocked(UByte(i))) granted = false;
  }
  const auto claim = [&] {
    if (!own || area.Records[at] != info.LockedRecordID) WriteSessionRecord(s, info.LockedRecordID);
    if (!own || area.Levels[at] != 0) {
      WriteSessionLevel(s, 0);
    } else {
      FSessionWatch[static_cast<size_t>(s)] = {0, Now()};
    }
  };
  if (granted && FParkedU[static_cast<size_t>(s)] != 0) {
    // The byte is held already; its record slot names no record yet.
    try {
      claim();
    } catch (...) {
      ReleaseParkedU(s);
      throw;
    }
    FParkedU[static_cast<size_t>(s)] = 0;
    return true;
  }
  // A refused request names its record in the slot: never beside a held byte.
  if (!granted) ReleaseParkedU(s);
  if (granted) granted = LockByteThen(UByte(s), claim);
  if (!granted) {
    uint8_t stored = 0;
    if (own) {
      stored = area.Levels[at];
    } else {
      FHandle->DirectLookAt(&stored, 1, WaitLevelByte(s));
    }
    if (level > stored) WriteSessionLevel(s, level);
    // The slot names the record waited for, so that newcomers to it yield;
    // never while the session holds a U lock, whose record it guards.
    if (!FHandle->IsByteLocked(UByte(s))) WriteSessionRecord(s, info.LockedRecordID);
  }
  return granted;
}

bool TQLVTableLockFile::LockX(const TQLVSessionLockInfo& info, int32_t s) {
  const bool othersHoldIS =
      AnyLockedExcept([&](int32_t i) { return ISByte(i); }, 0, FLastSessionNo, info.NumLocksIS > 0 ? s : -1);
  if (othersHoldIS) return false;
  return LockByteThen(kXByte, [&] {
    ResetHeader();
    WriteHeader();
    ResetSessionArea();
  });
}

void TQLVTableLockFile::SetUState(int32_t s, TUState state) {
  uint8_t& now = FUState[static_cast<size_t>(s)];
  if (now == usNone && state != usNone) ++FUActive;
  if (now != usNone && state == usNone) --FUActive;
  now = state;
}

bool TQLVTableLockFile::ClaimWhileAlone(const TQLVSessionLockInfo& info, int32_t s) {
  // Sessions of this object that hold or wait for U are weighed under the
  // file lock, as those of other processes are.
  if (FParkedU[static_cast<size_t>(s)] == 0 || FUActive != 0 || info.NumLocksIRW == 0 || ReadOnly()) return false;
  // Another process seen on the table is likely there for the next claims
  // too: they go under the file lock without asking first.
  if (FAloneSkips > 0) {
    --FAloneSkips;
    return false;
  }
  // A waiting RW request decides under the file lock as ever.
  uint8_t rwLevel = 0;
  FHandle->DirectLookAt(&rwLevel, 1, FHeaderOffset + kRWLevelInHeader);
  if (rwLevel != 0) return false;
  WriteSessionRecord(s, info.LockedRecordID);
  if (FHandle->IsRegionLockedElsewhere(ISByte(0), static_cast<int32_t>(FMaxSessionCount))) {
    // Taken back: the request decides under the file lock, and the slot
    // must not name a record that request may refuse.
    FHandle->DirectWriteBuffer(FResetArea.data() + FMaxSessionCount, kRecordSize, RecordByte(s), true);
    FAloneSkips = kAloneSkips;
    return false;
  }
  FParkedU[static_cast<size_t>(s)] = 0;
  SetUState(s, usHeld);
  return true;
}

bool TQLVTableLockFile::LockTable(const TQLVSessionLockInfo& info) {
  const int32_t s = CheckSession(info.SessionID);
  if (info.WaitLockType == TQLVLockType::ltS) {
    const TSFirst first = TakeSFirst(s);
    if (first == TSFirst::Granted) return true;
    if (first == TSFirst::ByteHeld) {
      bool granted = false;
      try {
        TFileLockGuard guard(*FHandle);
        granted = LockS(info, s, true);
      } catch (...) {
        FHandle->UnlockByte(SByte(s));
        throw;
      }
      if (!granted) FHandle->UnlockByte(SByte(s));
      return granted;
    }
  }
  if (info.WaitLockType == TQLVLockType::ltU && ClaimWhileAlone(info, s)) return true;
  TFileLockGuard guard(*FHandle);
  switch (info.WaitLockType) {
    case TQLVLockType::ltIS: return LockIS(s);
    case TQLVLockType::ltS: return LockS(info, s, false);
    case TQLVLockType::ltIRW: return LockIRW(info);
    case TQLVLockType::ltRW: return LockRW(info, s);
    case TQLVLockType::ltU: {
      const bool granted = LockU(info, s);
      if (granted || FUState[static_cast<size_t>(s)] != usHeld) SetUState(s, granted ? usHeld : usWaiting);
      return granted;
    }
    case TQLVLockType::ltX: return LockX(info, s);
  }
  return false;
}

bool TQLVTableLockFile::UnlockTable(const TQLVSessionLockInfo& info) {
  const int32_t s = CheckSession(info.SessionID);
  // A release needs no file lock: a byte that comes free while another
  // request decides can only make that request more careful, as the death
  // of a process does.
  switch (info.WaitLockType) {
    case TQLVLockType::ltIS: {
      ReleaseParkedU(s);
      const bool result = FHandle->UnlockByte(ISByte(s));
      // A reset clears the session area; only when this process last saw at
      // most this session registered, and then on the header as it is now,
      // so the range and U records of sessions registered since survive.
      auto alone = [&] {
        const auto minID = static_cast<int32_t>(FHeader.MinSessionID);
        return minID == -1 || (minID == static_cast<int32_t>(FHeader.MaxSessionID) && minID == s);
      };
      if (alone()) {
        TFileLockGuard guard(*FHandle);
        ReadHeader();
        if (alone()) {
          ResetHeader();
          ResetSessionArea();
          WriteHeader();
        }
      }
      return result;
    }
    case TQLVLockType::ltS: return FHandle->UnlockByte(SByte(s));
    case TQLVLockType::ltIRW:
      ReleaseParkedU(s);
      return FHandle->UnlockByte(kIRWByte);
    case TQLVLockType::ltRW: return FHandle->UnlockByte(kRWByte);
    case TQLVLockType::ltU:
      SetUState(s, usNone);
      if (info.NumLocksIRW > 0 && !ReadOnly()) {
        // The session edits on under its IRW: the byte stays, the slot
        // names no record from now on. Written without the file lock: a
        // request that reads the record before this write refuses, as it
        // would have a moment earlier.
        FHandle->DirectWriteBuffer(FResetArea.data() + FMaxSessionCount, kRecordSize, RecordByte(s), true);
        FParkedU[static_cast<size_t>(s)] = 1;
        return true;
      }
      return FHandle->UnlockByte(UByte(s));
    case TQLVLockType::ltX: return FHandle->UnlockByte(kXByte);
  }
  return false;
}

void TQLVTableLockFile::ReleaseParkedU(int32_t s) {
  if (FParkedU[static_cast<size_t>(s)] == 0) return;
  FParkedU[static_cast<size_t>(s)] = 0;
  FHandle->UnlockByte(UByte(s));
}

void TQLVTableLockFile::ClearWaitLevel(const TQLVSessionLockInfo& info) {
  const int32_t s = CheckSession(info.SessionID);
  uint8_t TQLVTableLockFileHeader::*mode = nullptr;
  switch (info.WaitLockType) {
    case TQLVLockType::ltS: mode = &TQLVTableLockFileHeader::SMaxWaitLevel; break;
    case TQLVLockType::ltIRW: mode = &TQLVTableLockFileHeader::IRWMaxWaitLevel; break;
    case TQLVLockType::ltRW: mode = &TQLVTableLockFileHeader::RWMaxWaitLevel; break;
    case TQLVLockType::ltU: {
      if (FUState[static_cast<size_t>(s)] == usWaiting) SetUState(s, usNone);
      TFileLockGuard guard(*FHandle);
      WriteSessionLevel(s, 0);
      return;
    }
    default: return;
  }
  TFileLockGuard guard(*FHandle);
  ReadHeader();
  FHeader.*mode = 0;
  WriteHeader();
}

}  // namespace qlv
