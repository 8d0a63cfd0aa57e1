// A table lock file of any content and any stored size, then any sequence
// of requests, releases and clearings by any session at any wait level and
// time. The header and session slots are untrusted: only engine errors may
// come out, and the session range the file works with is always "none" or
// an ordered pair of real sessions.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVTableLockFile.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVSystem.h"

namespace qlv::fuzz {

namespace {

constexpr TQLVLockParams kLockParams{1, 1};
constexpr uint32_t kSessions = 12;
constexpr uint32_t kMaxWait = 1000;
constexpr int32_t kTableID = 5;
constexpr size_t kMaxOps = 64;

const std::string& FilePath() {
  static const std::string path = TempFolder() + "qlv-fuzz-tablelock-" + std::to_string(::getpid()) + ".db";
  return path;
}

struct TTemplate {
  Bytes File;
  int32_t StartPageNo = -1;
};

// A database of 128-byte pages whose lock file spans two pages.
const TTemplate& Template() {
  static const TTemplate made = [] {
    TTemplate t;
    std::remove(FilePath().c_str());
    {
      TQLVDiskPageManager manager(kLockParams);
      manager.CreateAndOpenDatabase(FilePath(), u"", kSessions, 128, 4, true);
      t.StartPageNo = TQLVTableLockFile(&manager, nullptr, kTableID, kMaxWait).CreateFile(-1, 0);
      manager.CloseDatabase();
    }
    std::ifstream in(FilePath(), std::ios::binary);
    t.File.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(FilePath().c_str());
    return t;
  }();
  return made;
}

void CheckRange(const TQLVTableLockFileHeader& header, uint32_t sessions) {
  const auto minID = static_cast<int32_t>(header.MinSessionID);
  const auto maxID = static_cast<int32_t>(header.MaxSessionID);
  const bool none = minID == -1 && maxID == -1;
  Expect(none || (minID >= 0 && minID <= maxID && maxID < static_cast<int32_t>(sessions)),
         "the session range is none or an ordered pair of sessions");
}

}  // namespace

std::vector<Bytes> Seeds() {
  Template();
  std::vector<Bytes> seeds;
  // Flags, then content bytes, then operations.
  Bytes plain = {0, 0};
  for (uint8_t op : {0, 0, 0, 1, 0, 1, 0, 0, 2, 0, 1, 4, 0, 3, 3, 0, 5, 1, 1, 0, 2, 2, 3, 4, 9, 0, 4, 1, 1})
    plain.push_back(op);
  seeds.push_back(plain);
  Bytes damaged = {1, 16, 0xFF, 0xFF, 0xFF, 0x7F, 3, 0, 0, 0, 200, 200, 200, 1, 2, 3, 4, 5};
  for (uint8_t op : {0, 2, 0, 0, 0, 1, 3, 3, 50, 0, 4, 2, 7, 1}) damaged.push_back(op);
  seeds.push_back(damaged);
  Bytes shortFile = {2, 0, 20, 0, 0, 0};
  seeds.push_back(shortFile);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  const TTemplate& made = Template();
  TFuzzInput in(data);
  const uint8_t flags = in.Byte();
  const std::span<const uint8_t> content = in.Sized();
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(made.File.data()), static_cast<std::streamsize>(made.File.size()));
  }
  try {
    TQLVDiskPageManager writer(kLockParams);
    bool readOnly = false;
    writer.OpenDatabase(FilePath(), u"", readOnly, false, false);
    if (flags & 2) {
      // The stored size of the file, from the next four bytes.
      const uint32_t size = in.Int<uint32_t>();
      writer.WriteToPage(&size, made.StartPageNo, kDiskPageHeaderSize + 4, 4, true);
    }
    if (flags & 1 && !content.empty()) {
      TQLVInternalDBFile raw(&writer, static_cast<uint16_t>(TQLVPageTypeID::ptTableLockFile), kTableID, true, false,
                             nullptr);
      raw.OpenFile(made.StartPageNo);
      raw.ReadFile(-1, TQLVDBStateType::dbstNone, 0);
      const auto count = static_cast<int32_t>(std::min<size_t>(content.size(), raw.Size()));
      if (count > 0) raw.DirectWriteBuffer(content.data(), count, 0, true);
    }
    writer.CloseDatabase();
  } catch (const EQLVException&) {
    // a stored size the chain cannot hold
  }
  uint32_t ticks = 1000;
  {
    TQLVDiskPageManager manager(kLockParams);
    manager.SetTickSource([&ticks] { return ticks; });
    try {
      bool readOnly = (flags & 4) != 0;
      manager.OpenDatabase(FilePath(), u"", readOnly, false, false);
      TQLVTableLockFile lock(&manager, nullptr, kTableID, kMaxWait);
      lock.OpenFile(made.StartPageNo);
      const uint32_t sessions = lock.MaxSessionCount();
      Expect(sessions >= 1 && sessions <= 65535, "an opened file holds a session");
      for (size_t op = 0; op < kMaxOps && in.Left() > 0; ++op) {
        const uint8_t what = in.Byte();
        TQLVSessionLockInfo info;
        info.SessionID = static_cast<int32_t>(in.Range(-1, static_cast<int64_t>(sessions)));
        info.WaitLockType = static_cast<TQLVLockType>(what % 6);
        info.NumLocksIS = in.Byte() & 1;
        info.NumLocksS = in.Byte() & 1;
        info.NumLocksIRW = in.Byte() & 1;
        info.LockedRecordID = {static_cast<int32_t>(in.Byte() % 3), 0};
        info.WaitTime = ticks - static_cast<uint32_t>(in.Range(0, kMaxWait));
        try {
          switch ((what / 6) % 4) {
            case 0: lock.LockTable(info); break;
            case 1: lock.UnlockTable(info); break;
            case 2: lock.ClearWaitLevel(info); break;
            default: ticks += static_cast<uint32_t>(in.Range(0, 2 * kMaxWait)); break;
          }
        } catch (const EQLVException&) {
          // a session outside the file
        }
        CheckRange(lock.Header(), sessions);
      }
      manager.CloseDatabase();
    } catch (const EQLVException&) {
      // a file too short for one session, or damage below it
    }
  }
  std::remove(QLVFile::SidecarPathFor(FilePath()).c_str());
  std::remove(FilePath().c_str());
}

}  // namespace qlv::fuzz
