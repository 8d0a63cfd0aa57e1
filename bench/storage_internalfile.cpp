// Internal files and session slots against what they stand on.
//
// A 1 MB compressible file on a Rijndael_256/CTS database: WriteFile then
// ReadFile of a whole-page, compressible handle (pack, pages written and
// read through the page cipher, unpack), against zlib called directly on
// the same bytes plus DirectWritePage and DirectReadPage of as many pages.
//
// Connect with the lowest 1,000 slots held by another handle on the file
// (1,000 refused byte locks, then one granted, and its Disconnect), against
// 1,000 bare refused lock attempts on the same bytes plus one lock and
// unlock.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "engine/storage/QLVActiveSessionFile.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVPage.h"
#include "engine/storage/QLVPageArray.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "engine/streams/QLVMemoryStream.h"
#include "platform/os/QLVSystem.h"

namespace {

using namespace qlv;

constexpr TQLVLockParams kLockParams{10, 10};
constexpr auto kNone = TQLVDBStateType::dbstNone;
// Serves as a count and as an expected slot: slots are numbered from 0, so with 0 to 999 held the
// next one granted is 1,000.
constexpr int32_t kHeldSlots = 1000;

std::string TempPath(const std::string& name) {
  return TempFolder() + "qlv-bench-" + name + "-" + std::to_string(::getpid());
}

TQLVCryptoInfo Cipher() {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = craRijndael_256;
  info.CryptoMode = acmCTS;
  info.Password = "correct horse battery staple";
  return info;
}

// Text of table-list-like records: compresses about 5:1 with zlib.
const std::string& Content() {
  static const std::string content = [] {
    std::string s;
    uint32_t seed = 11;
    while (s.size() < (1u << 20)) {
      // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run. From 11
      // the first new seed is 3,548,745,448, giving "table_448;id=13862286;pages=72".
      seed = seed * 1103515245u + 12345u;
      s += "table_" + std::to_string(seed % 5000) + ";id=" + std::to_string(seed >> 8) +
           ";pages=" + std::to_string(seed % 977) + "\n";
    }
    s.resize(1u << 20);
    return s;
  }();
  return content;
}

// Creates a database with a session list and a table list, closes it, then holds a freshly opened
// manager on it until the destructor removes the file.
struct Database {
  std::string path;
  std::unique_ptr<TQLVDiskPageManager> manager;
  Database(const std::string& name, const TQLVCryptoInfo& crypto, uint32_t maxSessions, bool exclusive)
      : path(TempPath(name)) {
    {
      TQLVDiskPageManager creator(kLockParams);
      // CreateAndOpenDatabase takes no cipher argument, so the settings have to be in place before
      // the call; Open does the same.
      creator.CryptoInfo() = crypto;
      creator.CreateAndOpenDatabase(path, u"", maxSessions, 4096, 8, true);
      TQLVSystemDirectory directory(&creator);
      TQLVActiveSessionFile sessions(&creator, kLockParams);
      directory.CreateDirectory();
      // sessions.CreateFile hands back the page number that the directory records under this type,
      // and SlotsHeld looks it up again after LoadDirectory. SaveDirectory has to follow once both
      // entries are made.
      directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(static_cast<int32_t>(maxSessions)));
      TQLVInternalDBFile tableList(&creator, static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, false, false,
                                   nullptr);
      tableList.CreateFile(0, -1, kNone, 0);
      directory.CreateFile(dbftTablesList, tableList.StartPageNo());
      directory.SaveDirectory();
      creator.CloseDatabase();
    }
    manager = Open(crypto, exclusive);
  }
  // Returns a new handle at each call and leaves manager alone, which lets SlotsHeld have two on
  // one file. That needs exclusive to be false for both.
  std::unique_ptr<TQLVDiskPageManager> Open(const TQLVCryptoInfo& crypto, bool exclusive) const {
    auto m = std::make_unique<TQLVDiskPageManager>(kLockParams);
    m->CryptoInfo() = crypto;
    bool readOnly = false;
    m->OpenDatabase(path, u"", readOnly, exclusive, false);
    return m;
  }
  ~Database() {
    manager.reset();
    std::remove(path.c_str());
  }
};

int32_t gPackedPages = 0;

void BM_InternalFileWriteRead(benchmark::State& state) {
  Database db("internal", Cipher(), 5, true);
  TQLVInternalDBFile file(db.manager.get(), static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, false, true,
                          nullptr);
  file.CreateFile(0, -1, kNone, 0);
  const std::string& content = Content();
  file.DataStream()->Write(content.data(), static_cast<int32_t>(content.size()));
  for (auto _ : state) {
    // The stream holds the content read back last time.
    file.WriteFile(-1, kNone, 0);
    file.ReadFile(-1, kNone, 0);
    benchmark::DoNotOptimize(file.DataStream()->Buffer()[4096]);
  }
  gPackedPages = file.Pages().ItemCount();
  if (file.DataStream()->GetSize() != static_cast<int64_t>(content.size())) state.SkipWithError("content lost");
  state.counters["pages"] = gPackedPages;
}

void BM_ZlibAndPages(benchmark::State& state) {
  Database db("pages", Cipher(), 5, true);
  const std::string& content = Content();
  // As many pages as the packed file takes.
  uLongf bound = compressBound(content.size());
  std::vector<uint8_t> packed(bound);
  // Turns bound from the worst-case size into the actual packed size, which the page count below
  // is based on.
  compress2(packed.data(), &bound, reinterpret_cast<const Bytef*>(content.data()), content.size(), 1);
  const int32_t dataSize = db.manager->PageDataSize();
  // Rounds up, with 14 bytes on top of the packed data. With 4,000 data bytes a page and 200,000
  // packed bytes, (200,000 + 14 + 3,999) / 4,000 is 51, not 50.
  const int32_t count = static_cast<int32_t>((bound + 14 + dataSize - 1) / dataSize);
  TQLVPageArray pages;
  db.manager->InternalAddPages(pages, count, true);
  TQLVPage page(db.manager.get(), nullptr);
  db.manager->InitPage(&page);
  std::vector<uint8_t> unpacked(content.size());
  for (auto _ : state) {
    // compress2 reads this as the room available and overwrites it with the packed length, so it
    // starts at the full buffer size in each pass.
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(content.data()), content.size(), 1);
    for (int32_t i = 0; i < count; ++i) {
      page.SetPageNo(pages.GetItem(i));
      const size_t at = static_cast<size_t>(i) * dataSize;
      // The 14 extra bytes can leave the last page with no packed data. The test then skips the
      // copy and keeps packedSize - at from wrapping; the page is written all the same.
      if (at < packedSize) {
        std::memcpy(page.PageData(), packed.data() + at, std::min<size_t>(dataSize, packedSize - at));
      }
      db.manager->DirectWritePage(&page);
    }
    for (int32_t i = 0; i < count; ++i) {
      page.SetPageNo(pages.GetItem(i));
      db.manager->DirectReadPage(&page);
      const size_t at = static_cast<size_t>(i) * dataSize;
      if (at < packedSize) {
        std::memcpy(packed.data() + at, page.PageData(), std::min<size_t>(dataSize, packedSize - at));
      }
    }
    uLongf size = unpacked.size();
    uncompress(unpacked.data(), &size, packed.data(), packedSize);
    benchmark::DoNotOptimize(unpacked[4096]);
  }
  state.counters["pages"] = count;
}

// The lowest kHeldSlots slots held by a second handle on the file.
struct SlotsHeld {
  Database db{"sessions", {}, 2000, false};
  // Members are destroyed in reverse order, so each session file goes before its manager, and this
  // second handle is closed before db removes the file.
  std::unique_ptr<TQLVDiskPageManager> holder = db.Open({}, false);
  TQLVActiveSessionFile holderSessions{holder.get(), kLockParams};
  TQLVActiveSessionFile sessions{db.manager.get(), kLockParams};
  SlotsHeld() {
    TQLVSystemDirectory directory(db.manager.get());
    directory.LoadDirectory();
    // Both session files open at this same page, so they compete for the same slot bytes.
    const int32_t start = directory.GetFileFirstPageNo(dbftActiveSessionsList);
    holderSessions.OpenFile(start);
    sessions.OpenFile(start);
    for (int32_t i = 0; i < kHeldSlots; ++i) holderSessions.Connect();
  }
  // One byte per slot, after page 4's disk-page header and the internal-file header. The session
  // list must start at page 4 for this to hold; BM_BareByteLocks reports "wrong slot" if the first
  // free byte is not 1,000 past slot 0.
  int64_t SlotOffset(int32_t slot) const {
    return db.manager->GetPageFilePosition(4) + kDiskPageHeaderSize + kInternalFileHeaderSize + slot;
  }
};

void BM_Connect(benchmark::State& state) {
  SlotsHeld held;
  for (auto _ : state) {
    const int32_t id = held.sessions.Connect();
    if (id != kHeldSlots) state.SkipWithError("wrong slot");
    // Frees slot 1,000 again, so the next pass meets the same 1,000 refusals.
    held.sessions.Disconnect(id);
  }
}

// Tries without waiting, and releases when type is F_UNLCK. False means any failure of fcntl, not
// just a byte held elsewhere.
bool OfdLock(int fd, short type, int64_t offset) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void BM_BareByteLocks(benchmark::State& state) {
  SlotsHeld held;
  // A separate open has its own file description, so the holder's locks refuse it even within one
  // process.
  const int fd = ::open(held.db.path.c_str(), O_RDWR);
  const int64_t first = held.SlotOffset(0);
  for (auto _ : state) {
    int64_t offset = first;
    while (!OfdLock(fd, F_WRLCK, offset)) ++offset;
    if (offset != first + kHeldSlots) state.SkipWithError("wrong slot");
    OfdLock(fd, F_UNLCK, offset);
  }
  ::close(fd);
}

BENCHMARK(BM_InternalFileWriteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibAndPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareByteLocks)->Unit(benchmark::kMicrosecond);

}  // namespace

// Each benchmark builds its own database before its timed loop, so nothing is set up here.
int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("WriteFile + ReadFile of 1 MB, packed, Rijndael_256/CTS / zlib + page writes and reads",
                 "BM_InternalFileWriteRead", "BM_ZlibAndPages", 1.2);
  reporter.Ratio("Connect past 1,000 held slots / 1,000 bare byte-lock attempts", "BM_Connect", "BM_BareByteLocks",
                 1.2);
  benchmark::Shutdown();
  return 0;
}
