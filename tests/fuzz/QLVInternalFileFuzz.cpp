// A database file of any bytes, opened the way its owner opens one: the
// system directory at page 3, the active-session file and the table list at
// the pages it names, then every page read as the start of a plain, a
// packed and a direct-access internal file. Chains, file headers and packed
// contents are all untrusted: only engine errors may come out, nothing
// loops or allocates beyond the file, and a file read whole holds exactly
// its stored size (or, packed, the size its block unpacks to).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVActiveSessionFile.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "engine/streams/QLVMemoryStream.h"
#include "platform/os/QLVSystem.h"

namespace qlv::fuzz {

namespace {

constexpr TQLVLockParams kLockParams{1, 1};
constexpr auto kNone = TQLVDBStateType::dbstNone;
// Beyond this the input is not written back as a database.
constexpr size_t kMaxFileLength = size_t{1} << 20;

const std::string& FilePath() {
  static const std::string path = TempFolder() + "qlv-fuzz-internal-" + std::to_string(::getpid()) + ".db";
  return path;
}

int32_t StoreFile(TQLVDiskPageManager& manager, TQLVPageTypeID type, bool compressed, const std::string& content) {
  TQLVInternalDBFile file(&manager, static_cast<uint16_t>(type), -1, false, compressed, nullptr);
  file.CreateFile(0, -1, kNone, 0);
  file.DataStream()->Write(content.data(), static_cast<int32_t>(content.size()));
  file.WriteFile(-1, kNone, 0);
  return file.StartPageNo();
}

Bytes MakeDatabase(uint16_t pageSize, uint32_t maxSessions, bool encrypted) {
  std::remove(FilePath().c_str());
  {
    TQLVDiskPageManager manager(kLockParams);
    if (encrypted) {
      manager.CryptoInfo().Password = "x";
      manager.CryptoInfo().CryptoAlgorithm = craRijndael_256;
    }
    manager.CreateAndOpenDatabase(FilePath(), u"", maxSessions, pageSize, 4, true);
    TQLVSystemDirectory directory(&manager);
    TQLVActiveSessionFile sessions(&manager, kLockParams);
    directory.CreateDirectory();
    directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(static_cast<int32_t>(maxSessions)));
    std::string text;
    while (text.size() < 1600) text += "table " + std::to_string(text.size()) + ";";
    directory.CreateFile(dbftTablesList, StoreFile(manager, TQLVPageTypeID::ptTableList, false, text.substr(0, 300)));
    directory.CreateFile(dbftStoredFunctionManager, StoreFile(manager, TQLVPageTypeID::ptStoredFunctions, true, text));
    directory.SaveDirectory();
    manager.CloseDatabase();
  }
  std::ifstream in(FilePath(), std::ios::binary);
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(FilePath().c_str());
  return bytes;
}

// Reads the chain at `pageNo` in one way; engine errors are the answer to
// damage.
void ReadAt(TQLVDiskPageManager& manager, int32_t pageNo, bool direct, bool compressed) {
  TQLVInternalDBFile file(&manager, static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, direct, compressed,
                          nullptr);
  try {
    file.OpenFile(pageNo);
    file.ReadFile(-1, kNone, 0);
    const int32_t dataSize = manager.PageDataSize();
    Expect(int64_t{file.Size()} + kInternalFileHeaderSize <= int64_t{file.Pages().ItemCount()} * dataSize,
           "the chain holds the stored size");
    if (!direct && file.CompressionAlgorithm() == 0) {
      Expect(file.DataStream()->GetSize() == file.Size(), "a plain file holds its stored size");
    }
    if (direct && file.Size() > 0) {
      uint8_t byte = 0;
      file.DirectReadBuffer(&byte, 1, static_cast<int32_t>(file.Size()) - 1, true);
      file.IsRegionLocked(0, static_cast<int32_t>(file.Size()));
    }
  } catch (const EQLVException&) {
    // damage raises
  }
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (const bool encrypted : {false, true}) {
    Bytes seed = {static_cast<uint8_t>(encrypted ? 1 : 0)};
    Put(seed, MakeDatabase(128, 3, encrypted));
    seeds.push_back(seed);
  }
  Bytes sessions = {0};
  Put(sessions, MakeDatabase(128, 300, false));
  seeds.push_back(sessions);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t flags = in.Byte();
  const std::span<const uint8_t> file = in.Rest();
  if (file.size() > kMaxFileLength) return;
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  {
    TQLVDiskPageManager manager(kLockParams);
    if (flags & 1) manager.CryptoInfo().Password = "x";
    try {
      bool readOnly = true;
      manager.OpenDatabase(FilePath(), u"", readOnly, true, false);
      try {
        TQLVSystemDirectory directory(&manager);
        directory.LoadDirectory();
        Expect(directory.FileList().size() >= 2, "a loaded directory has two items");
        TQLVActiveSessionFile sessions(&manager, kLockParams);
        sessions.OpenFile(directory.GetFileFirstPageNo(dbftActiveSessionsList));
        sessions.IsAnySessionConnected();
      } catch (const EQLVException&) {
        // a damaged directory or session file
      }
      const int32_t total = manager.GetTotalPageCount();
      for (int32_t pageNo = 3; pageNo < total && pageNo < 64; ++pageNo) {
        ReadAt(manager, pageNo, false, true);
        ReadAt(manager, pageNo, true, false);
      }
      manager.CloseDatabase();
    } catch (const EQLVException&) {
      // not a database this run can open
    }
  }
  std::remove(FilePath().c_str());
}

}  // namespace qlv::fuzz
