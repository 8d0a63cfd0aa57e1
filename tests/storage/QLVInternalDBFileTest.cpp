/*
 * Exercises TQLVInternalDBFile, a file kept inside a database as a chain of linked pages, against
 * a real database on disk. A typical test builds the database with Create, fills a handle's memory
 * stream, writes it through the page manager, then checks the result twice: as a fresh handle
 * reads it back, and as the raw page bytes stand on disk. Handles work either on whole content
 * through the stream or, when made direct, on byte ranges. Damage is made by patching raw pages,
 * and failures are told apart by their native error codes. Handles hold a plain pointer to the
 * fixture's manager, so none may be used once that manager is replaced.
 */
#include "engine/storage/QLVInternalDBFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/streams/QLVMemoryStream.h"
#include "storage/DiskDatabaseFixture.h"
#include "support/ErrorCodes.h"
#include "support/FaultFileSystem.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::ReadFileBytes;

constexpr int32_t kFilePageSize = 4096;
// The page header takes 21 bytes. An internal file adds 10 bytes of its own in its first page
// only, so n pages hold n * 4075 - 10 bytes of content: 3 * kDataSize needs four pages, not three.
constexpr int32_t kDataSize = kFilePageSize - kDiskPageHeaderSize;  // 4075
constexpr auto kNone = TQLVDBStateType::dbstNone;
constexpr uint16_t kTableListType = static_cast<uint16_t>(TQLVPageTypeID::ptTableList);

// Bytes no compressor can shrink much, and bytes any can.
std::string Noise(size_t size, uint32_t seed = 1) {
  // The result depends on size and seed alone, so tests call this again for the expected bytes
  // instead of keeping them. With one seed, a shorter result is a prefix of a longer one.
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 23 to 30, because the low bits of a generator that wraps at 32 bits repeat after
    // short cycles and would give patterns a compressor can use.
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

std::string Text(size_t size) {
  std::string s;
  while (s.size() < size) s += "the quick brown fox jumps over the lazy dog ";
  // The loop adds whole phrases of 44 characters and may overshoot; the cut gives the exact size
  // that the threshold tests depend on.
  s.resize(size);
  return s;
}

// Replaces what the handle holds in memory. Nothing reaches a page until WriteFile is called.
void SetContent(TQLVInternalDBFile& file, const std::string& bytes) {
  TQLVMemoryStream& stream = *file.DataStream();
  stream.Reset();
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::string Content(const TQLVInternalDBFile& file) {
  const TQLVMemoryStream& stream = *file.DataStream();
  // Built from pointer and length, since content such as Noise may hold zero bytes that would end
  // a C string early.
  return {stream.Buffer(), static_cast<size_t>(stream.StreamSize())};
}

// Holds one database per test and the helpers to write, read, inspect and damage internal files in
// it. Tests that loop over several databases reuse the same path, so they must close the manager
// and remove the file before calling Create again.
class QLVInternalDBFileTest : public test::TDiskTestFolder {
 protected:
  // An open, exclusive database with no system files.
  TQLVDiskPageManager& Create(const TQLVCryptoInfo& crypto = {}, uint32_t maxSessions = 5,
                              QLVFileSystem& fileSystem = QLVFileSystem::Default()) {
    FPath = PathOf("files.db");
    FManager = std::make_unique<TQLVDiskPageManager>(test::kDatabaseLockParams, fileSystem);
    // Set before the database is created, so that its pages are enciphered from the start; the
    // default value means no cipher.
    FManager->CryptoInfo() = crypto;
    FManager->CreateAndOpenDatabase(FPath, u"", maxSessions, kFilePageSize, 8, true);
    return *FManager;
  }
  // Closes the database and opens it again under a new manager. The crypto settings are not
  // carried over, so a test with a cipher has to pass them again.
  void Reopen(bool exclusive = true, const TQLVCryptoInfo& crypto = {}) {
    // Dropping the old manager first makes sure that later reads come from the file, not from
    // pages it still held in memory.
    FManager.reset();
    FManager = std::make_unique<TQLVDiskPageManager>(test::kDatabaseLockParams);
    FManager->CryptoInfo() = crypto;
    bool readOnly = false;
    FManager->OpenDatabase(FPath, u"", readOnly, exclusive, false);
  }
  std::unique_ptr<TQLVInternalDBFile> NewFile(bool direct = false, bool compressed = false,
                                              TQLVCache* cache = nullptr) {
    // The arguments leave the handle without a start page; CreateFile or OpenFile has to give it
    // one. Without a cache, writes go to the database file directly.
    return std::make_unique<TQLVInternalDBFile>(FManager.get(), kTableListType, -1, direct, compressed, cache);
  }
  // A whole-page file holding `bytes`; answers its start page.
  int32_t Store(const std::string& bytes, bool compressed = false) {
    auto file = NewFile(false, compressed);
    // Session -1 with state kNone is how these tests work outside any transaction, so the bytes
    // are on disk when WriteFile returns.
    file->CreateFile(0, -1, kNone, 0);
    SetContent(*file, bytes);
    file->WriteFile(-1, kNone, 0);
    return file->StartPageNo();
  }
  // Reads through a new handle, so nothing comes from the writer's stream. The handle is made
  // without compression, yet packed files load as well: reading follows the algorithm byte stored
  // in the file header, not the handle's flag.
  std::string Load(int32_t startPageNo) {
    auto file = NewFile();
    file->OpenFile(startPageNo);
    file->ReadFile(-1, kNone, 0);
    return Content(*file);
  }
  // The raw bytes of a page in the file (the database has no cipher).
  std::string RawPage(int32_t pageNo) {
    const std::string all = ReadFileBytes(FPath);
    // Reads around the manager, so it shows only what has been written out. A page whose position
    // is at or past the end of the file gives an empty string, not an error.
    const auto at = static_cast<size_t>(FManager->GetPageFilePosition(pageNo));
    return at < all.size() ? all.substr(at, kFilePageSize) : std::string();
  }
  // Overwrites bytes on disk below the level of pages. The offset counts from the page's first
  // byte, so damage to the data area has to add kDiskPageHeaderSize.
  void PatchPage(int32_t pageNo, int32_t offset, const std::vector<uint8_t>& bytes) {
    FManager->WriteFileBuffer(bytes.data(), 1, FManager->GetPageFilePosition(pageNo) + offset,
                              static_cast<int32_t>(bytes.size()));
  }
  static std::vector<uint8_t> Int32(int32_t value) {
    std::vector<uint8_t> bytes(4);
    EncodeFixed<int32_t>(bytes.data(), value);
    return bytes;
  }

  std::string FPath;
  // Declared before the manager: a manager made over it must die first.
  test::FaultFileSystem FFaults;
  std::unique_ptr<TQLVDiskPageManager> FManager;
};

// ---- Layout -------------------------------------------------------------

TEST_F(QLVInternalDBFileTest, FileBytesLieAfterTheHeaderAcrossPages) {
  Create();
  // 4,065 bytes and the 10-byte header fill one data area exactly.
  const int32_t one = Store(Noise(4065, 3));
  // One byte more than fits: 4066 + 10 = 4076 against 4075, so a second page is needed for a
  // single byte.
  const int32_t two = Store(Noise(4066, 4));
  auto check = NewFile();
  check->OpenFile(one);
  check->ReadFile(-1, kNone, 0);
  EXPECT_EQ(check->Pages().ItemCount(), 1);
  check->OpenFile(two);
  check->ReadFile(-1, kNone, 0);
  ASSERT_EQ(check->Pages().ItemCount(), 2);

  const std::string first = RawPage(two);
  const std::string second = RawPage(check->Pages().GetItem(1));
  const std::string content = Noise(4066, 4);
  // The page header starts with its own signature and the file header follows with another. In the
  // file header come the size at 4, then two compression bytes at 8 and 9, both 0 for content
  // stored plain.
  EXPECT_EQ(first.substr(0, 4), "ACSP");
  EXPECT_EQ(first.substr(kDiskPageHeaderSize, 4), "ACSF");
  EXPECT_EQ(DecodeFixed<uint32_t>(reinterpret_cast<const uint8_t*>(first.data()) + kDiskPageHeaderSize + 4), 4066u);
  EXPECT_EQ(first[kDiskPageHeaderSize + 8], 0);
  EXPECT_EQ(first[kDiskPageHeaderSize + 9], 0);
  // Offset 4 of the page header holds the number of the next page; -1 there ends the chain, as the
  // second page shows below.
  EXPECT_EQ(DecodeFixed<int32_t>(reinterpret_cast<const uint8_t*>(first.data()) + 4), check->Pages().GetItem(1));
  EXPECT_EQ(DecodeFixed<uint16_t>(reinterpret_cast<const uint8_t*>(first.data()) + 16), kTableListType);
  EXPECT_EQ(DecodeFixed<int32_t>(reinterpret_cast<const uint8_t*>(first.data()) + 8), -1);
  // Byte 0 at data offset 10 of the first page, byte 4,065 at data offset 0
  // of the second.
  EXPECT_EQ(first.substr(kDiskPageHeaderSize + 10), content.substr(0, 4065));
  EXPECT_EQ(second[kDiskPageHeaderSize], content[4065]);
  EXPECT_EQ(DecodeFixed<int32_t>(reinterpret_cast<const uint8_t*>(second.data()) + 4), -1);
  EXPECT_EQ(Content(*check), content);
}

TEST_F(QLVInternalDBFileTest, ContentSurvivesReopenInEveryMode) {
  struct Case {
    const char* name;
    bool cipher;
    size_t size;
  };
  for (const Case& c : {Case{"plain, empty", false, 0}, Case{"plain, 3 pages", false, 3 * kDataSize},
                        Case{"cipher, 3 pages", true, 3 * kDataSize}, Case{"cipher, 1 byte", true, 1}}) {
    SCOPED_TRACE(c.name);
    TQLVCryptoInfo crypto;
    if (c.cipher) {
      crypto.CryptoAlgorithm = craRijndael_256;
      crypto.CryptoMode = acmCTS;
      crypto.Password = "secret";
    }
    Create(crypto);
    const int32_t start = Store(Noise(c.size, 7));
    // Searches the whole database file for the plain text. Short content is left out, because a
    // single byte would turn up somewhere by chance.
    if (c.cipher && c.size >= 64) { EXPECT_EQ(ReadFileBytes(FPath).find(Noise(c.size, 7).substr(0, 64)), std::string::npos); }
    Reopen(true, crypto);
    EXPECT_EQ(Load(start), Noise(c.size, 7));
    // The manager must let go of the file before it is removed, and the next case creates its
    // database at the same path.
    FManager.reset();
    std::filesystem::remove(FPath);
  }
}

TEST_F(QLVInternalDBFileTest, CachedFileIsWrittenAtCommit) {
  Create();
  TQLVTableCache cache(FManager.get(), &FManager->Cache());
  auto file = NewFile(false, false, &cache);
  file->CreateFile(0, 1, TQLVDBStateType::dbstTableMetaData, 1);
  SetContent(*file, Text(9000));
  file->WriteFile(1, TQLVDBStateType::dbstTableMetaData, 1);
  const int32_t start = file->StartPageNo();
  // Until the commit the content lives only in the cache, so the page on disk carries no file
  // signature yet.
  EXPECT_EQ(RawPage(start).find("ACSF"), std::string::npos);
  // The commit writes the changed pages out. Load then finds them through a handle that has no
  // cache.
  cache.ApplyChanges(2, TQLVDBStateType::dbstNone, 0);
  EXPECT_EQ(Load(start), Text(9000));

  // Shrinking by two pages frees them at commit.
  const int32_t before = FManager->GetTotalPageCount() - FManager->GetFreePageCount();
  // 9000 + 10 bytes took three pages, 100 + 10 take one. The two spare pages stay counted as used
  // until the commit, so that the old content is not given up before the change is final.
  SetContent(*file, Text(100));
  file->WriteFile(1, TQLVDBStateType::dbstTableMetaData, 2);
  EXPECT_EQ(FManager->GetTotalPageCount() - FManager->GetFreePageCount(), before);
  cache.ApplyChanges(3, TQLVDBStateType::dbstNone, 0);
  EXPECT_EQ(FManager->GetTotalPageCount() - FManager->GetFreePageCount(), before - 2);
  EXPECT_EQ(Load(start), Text(100));
}

// A rewrite over a page that still holds longer content leaves nothing of
// it after the file's end: in the same transaction, after a commit (the
// committed page is taken over as it is), and without a cache.
TEST_F(QLVInternalDBFileTest, RewritesClearTheBytesAfterTheEnd) {
  constexpr auto kMeta = TQLVDBStateType::dbstTableMetaData;
  struct Case {
    const char* name;
    bool cached;
    bool commitBetween;
  };
  for (const Case& c : {Case{"cached, one transaction", true, false}, Case{"cached, across commits", true, true},
                        Case{"whole page", false, false}}) {
    SCOPED_TRACE(c.name);
    Create();
    TQLVTableCache cache(FManager.get(), &FManager->Cache());
    auto file = NewFile(false, false, c.cached ? &cache : nullptr);
    const int32_t session = c.cached ? 1 : -1;
    const auto state = c.cached ? kMeta : kNone;
    file->CreateFile(0, session, state, 1);
    // Counts up from 2 so that each commit in a case gets a number of its own, above the 1 the
    // file was created with.
    uint32_t commit = 2;
    auto write = [&](const std::string& bytes) {
      SetContent(*file, bytes);
      file->WriteFile(session, state, 1);
      if (c.cached && c.commitBetween) cache.ApplyChanges(commit++, kNone, 0);
    };
    // Two pages, then less of the second, then less of the first: each
    // write finds the longer one's bytes in its pages.
    write(Noise(kDataSize + 1000, 5));
    const int32_t first = file->StartPageNo();
    write(Noise(kDataSize + 10, 6));
    write(Noise(kDataSize + 10, 6));  // nothing to clear this time
    write(Noise(50, 7));
    if (c.cached && !c.commitBetween) cache.ApplyChanges(commit++, kNone, 0);
    const std::string page = RawPage(first);
    ASSERT_EQ(page.size(), static_cast<size_t>(kFilePageSize));
    EXPECT_EQ(page.substr(kDiskPageHeaderSize + 10, 50), Noise(50, 7));
    // File header and content end at data offset 60, so the remaining 4015 bytes of the data area
    // must all be zero.
    EXPECT_EQ(page.substr(kDiskPageHeaderSize + 60), std::string(kDataSize - 60, '\0'));
    EXPECT_EQ(Load(first), Noise(50, 7));

    // Old bytes only far after the end, behind a long run of zeros.
    for (const size_t zeros : {size_t{1500}, size_t{3000}}) {
      // Fills the page exactly: for 1500 zeros, 50 + 1500 + 2515 = 4065 bytes plus the header.
      // Clearing that stopped at the first run of zeros would leave the noise behind it in place.
      write(Noise(50, 7) + std::string(zeros, '\0') + Noise(kDataSize - 60 - zeros, 9));
      write(Noise(50, 7));
      if (c.cached && !c.commitBetween) cache.ApplyChanges(commit++, kNone, 0);
      EXPECT_EQ(RawPage(first).substr(kDiskPageHeaderSize + 60), std::string(kDataSize - 60, '\0')) << zeros;
    }

    // Growing again over the freed page's old bytes shows only the new ones.
    write(Noise(kDataSize + 20, 8));
    if (c.cached && !c.commitBetween) cache.ApplyChanges(commit++, kNone, 0);
    const int32_t next = file->Pages().GetItem(1);
    const std::string tail = RawPage(next);
    // The first page takes 4065 of the 4095 content bytes, so the second starts with content byte
    // kDataSize - 10 and holds 30 bytes.
    EXPECT_EQ(tail.substr(kDiskPageHeaderSize, 30), Noise(kDataSize + 20, 8).substr(kDataSize - 10));
    EXPECT_EQ(tail.substr(kDiskPageHeaderSize + 30), std::string(kDataSize - 30, '\0'));
    EXPECT_EQ(Load(first), Noise(kDataSize + 20, 8));
    // The handle points to the manager, so it goes first.
    file.reset();
    FManager.reset();
    std::filesystem::remove(FPath);
  }
}

TEST_F(QLVInternalDBFileTest, ShrinkEndsTheChainAndFreesThePages) {
  Create();
  auto file = NewFile();
  file->CreateFile(0, -1, kNone, 0);
  SetContent(*file, Noise(3 * kDataSize));
  file->WriteFile(-1, kNone, 0);
  // 12,225 bytes and the header take four pages. The numbers are copied now, because the shorter
  // write below takes two of them out of the chain.
  const std::vector<int32_t> pages = {file->Pages().GetItem(0), file->Pages().GetItem(1), file->Pages().GetItem(2),
                                      file->Pages().GetItem(3)};
  const int32_t usedBefore = FManager->GetTotalPageCount() - FManager->GetFreePageCount();
  SetContent(*file, Noise(kDataSize));
  file->WriteFile(-1, kNone, 0);
  ASSERT_EQ(file->Pages().ItemCount(), 2);
  // The new last page must be relinked to -1; a link left to a freed page would lead readers into
  // pages that another file may own later.
  EXPECT_EQ(DecodeFixed<int32_t>(reinterpret_cast<const uint8_t*>(RawPage(pages[1]).data()) + 4), -1);
  EXPECT_EQ(FManager->GetTotalPageCount() - FManager->GetFreePageCount(), usedBefore - 2);
  // The freed pages come back first.
  EXPECT_EQ(FManager->DirectAddPage(), pages[2]);
}

TEST_F(QLVInternalDBFileTest, GrowthTakesConsecutivePagesAtTheEnd) {
  Create();
  const int32_t gap = FManager->DirectAddPage();
  const int32_t kept = FManager->DirectAddPage();
  FManager->DirectRemovePage(gap);  // a free page below the end
  ASSERT_GT(kept, gap);
  auto file = NewFile();
  file->CreateFile(0, -1, kNone, 0);
  // The single start page fills the hole below the end of the file.
  EXPECT_EQ(file->StartPageNo(), gap);
  SetContent(*file, Noise(3 * kDataSize));
  file->WriteFile(-1, kNone, 0);
  ASSERT_EQ(file->Pages().ItemCount(), 4);
  // The three pages added by one write are taken as a run above every page in use, not from
  // scattered free ones, so the content can be read in sequence.
  for (int32_t i = 2; i < 4; ++i) EXPECT_EQ(file->Pages().GetItem(i), file->Pages().GetItem(1) + i - 1);
  EXPECT_GT(file->Pages().GetItem(1), kept);
}

TEST_F(QLVInternalDBFileTest, DeleteReleasesEveryPageAndEmptyKeepsTheStart) {
  Create();
  // Total minus free is the number of pages in use. The test compares that, since a delete may
  // also shorten the file and so change both counts.
  const int32_t freeBefore = FManager->GetFreePageCount();
  const int32_t totalBefore = FManager->GetTotalPageCount();
  auto file = NewFile();
  file->CreateFile(0, -1, kNone, 0);
  SetContent(*file, Noise(5 * kDataSize));
  file->WriteFile(-1, kNone, 0);
  const int32_t start = file->StartPageNo();
  // Cuts the six pages down to one. Keeping the start page matters, because that number is how
  // others find the file.
  file->EmptyFile(-1, kNone, 0);
  EXPECT_EQ(file->Pages().ItemCount(), 1);
  EXPECT_EQ(file->StartPageNo(), start);
  EXPECT_EQ(Load(start), "");
  SetContent(*file, Noise(5 * kDataSize));
  file->WriteFile(-1, kNone, 0);
  file->DeleteFile(-1, kNone, 0);
  EXPECT_EQ(file->StartPageNo(), -1);
  // Every page is free again; the pages at the end go back to the file.
  EXPECT_EQ(FManager->GetTotalPageCount() - FManager->GetFreePageCount(), totalBefore - freeBefore);
}

// ---- Compression ----------------------------------------------------------

// What Python's zlib makes of the bytes: "ok" when they inflate to `plain`.
std::string InflatesTo(const std::string& dir, const std::string& packed, const std::string& plain) {
  // Checks the packed stream with a zlib outside the engine, so a matching error in the engine's
  // own packing and unpacking cannot hide. The directory must end in a separator, as the names are
  // simply appended.
  test::WriteFileBytes(dir + "packed.bin", packed);
  test::WriteFileBytes(dir + "plain.bin", plain);
  const std::string line =
      "python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); "
      "p=open(sys.argv[2],'rb').read(); print('ok' if zlib.decompress(d)==p else 'differs')\" '" +
      dir + "packed.bin' '" + dir + "plain.bin' 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Anything but "ok" is a failure. Error output is joined to the normal output, so a missing
  // python3 or a broken stream shows its message in the failed expectation.
  return out;
}

TEST_F(QLVInternalDBFileTest, CompressibleFilesArePackedAboveTheThreshold) {
  Create();
  // 1433 bytes is the largest content stored as it is; 1434 is the first to be packed.
  for (size_t size : {size_t{1433}, size_t{1434}, size_t{20000}}) {
    SCOPED_TRACE(size);
    auto file = NewFile(false, true);
    file->CreateFile(0, -1, kNone, 0);
    SetContent(*file, Text(size));
    file->WriteFile(-1, kNone, 0);
    EXPECT_EQ(Content(*file), Text(size));  // the caller keeps the plain content
    const std::string page = RawPage(file->StartPageNo());
    const auto* data = reinterpret_cast<const uint8_t*>(page.data()) + kDiskPageHeaderSize;
    const uint32_t stored = DecodeFixed<uint32_t>(data + 4);
    if (size <= 1433) {
      EXPECT_EQ(stored, size);
      EXPECT_EQ(data[8], 0);
      EXPECT_EQ(data[9], 0);
    } else {
      EXPECT_EQ(data[8], 1);
      EXPECT_EQ(data[9], 1);
      ASSERT_LT(stored, 4000u);  // one page
      // Packed content starts with its unpacked size in 4 bytes at data offset 10, and the zlib
      // stream follows at 14. The stored size counts both, hence stored - 4 for the stream.
      EXPECT_EQ(DecodeFixed<uint32_t>(data + 10), size);
      EXPECT_EQ(InflatesTo(FDir, page.substr(kDiskPageHeaderSize + 14, stored - 4), Text(size)), "ok");
    }
    EXPECT_EQ(Load(file->StartPageNo()), Text(size));
  }
  // Not compressible: stored as it is.
  auto plain = NewFile(false, false);
  plain->CreateFile(0, -1, kNone, 0);
  SetContent(*plain, Text(20000));
  plain->WriteFile(-1, kNone, 0);
  // 20,000 + 10 bytes over 4075 gives five pages, so nothing was packed.
  EXPECT_EQ(plain->Pages().ItemCount(), 5);
  EXPECT_EQ(plain->CompressionAlgorithm(), 0);
}

// One handle reading file after file: a packed content may go into the
// block of the content before it, and none may show bytes of another.
TEST_F(QLVInternalDBFileTest, ReadingAgainGivesEachContentExactly) {
  for (const bool cipher : {false, true}) {
    SCOPED_TRACE(cipher);
    TQLVCryptoInfo crypto;
    if (cipher) {
      crypto.CryptoAlgorithm = craRijndael_256;
      crypto.CryptoMode = acmCTS;
      crypto.Password = "secret";
    }
    Create(crypto);
    const std::string big = Text(300000) + Noise(5000);
    const std::string small = Noise(2000) + Text(6000);
    const std::string plain = Noise(9000, 7);
    const int32_t bigStart = Store(big, true);
    const int32_t smallStart = Store(small, true);
    const int32_t plainStart = Store(plain, false);
    auto reader = NewFile(false, true);
    // The order makes the reused block shrink, grow, switch between packed and plain content, and
    // meet the same file twice in a row.
    for (const auto& [start, content] : std::vector<std::pair<int32_t, const std::string*>>{
             {bigStart, &big}, {smallStart, &small}, {bigStart, &big}, {plainStart, &plain},
             {bigStart, &big}, {bigStart, &big}, {smallStart, &small}}) {
      reader->OpenFile(start);
      reader->ReadFile(-1, kNone, 0);
      ASSERT_EQ(Content(*reader), *content) << start;
    }
    // Written back from the reused block and read by another handle.
    SetContent(*reader, Text(7000));
    reader->OpenFile(bigStart);
    reader->ReadFile(-1, kNone, 0);
    reader->WriteFile(-1, kNone, 0);
    EXPECT_EQ(Load(bigStart), big);
    reader.reset();
    FManager.reset();
    std::filesystem::remove(FPath);
  }
}

TEST_F(QLVInternalDBFileTest, DamagedPackedContentRaises) {
  Create();
  const int32_t start = Store(Noise(3 * kDataSize) + Text(3000), true);
  ASSERT_EQ(Load(start), Noise(3 * kDataSize) + Text(3000));
  const auto u32 = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    EncodeFixed<uint32_t>(b.data(), v);
    return b;
  };
  struct Case {
    const char* name;
    // Within this area the stored size is at 4, the algorithm at 8, the unpacked size at 10 and
    // the packed stream from 14 on.
    int32_t offset;  // in the first page's data area
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const Case cases[] = {
      {"unpacked size claims 2 GB", 10, u32(0x7FFFFFFF), 11873},
      {"unpacked size negative", 10, u32(0x80000000u), 11873},
      {"unpacked size too small", 10, u32(100), 11873},
      {"deflate stream broken", 12, {0xFF, 0xFF, 0xFF, 0xFF}, 11873},
      {"stored size 0", 4, u32(0), 11872},
      {"unknown algorithm", 8, {7}, 12250},
  };
  const std::string saved = RawPage(start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchPage(start, kDiskPageHeaderSize + c.offset, c.bytes);
    EXPECT_EQ(CodeOf([&] { Load(start); }), c.code);
    // Puts the whole page back, so each case meets exactly one kind of damage.
    PatchPage(start, 0, std::vector<uint8_t>(saved.begin(), saved.end()));
  }
}

// ---- Byte ranges ----------------------------------------------------------

TEST_F(QLVInternalDBFileTest, DirectRangesReachTheLastByteOfTheFile) {
  TQLVCryptoInfo crypto;
  crypto.CryptoAlgorithm = craRijndael_256;
  crypto.CryptoMode = acmCTS;
  crypto.Password = "pw";
  Create(crypto);
  // 4,065 + 10 fill the page exactly: the last byte must not ask for a
  // second page.
  for (uint32_t size : {4065u, 4066u, 3u * kDataSize}) {
    SCOPED_TRACE(size);
    auto file = NewFile(true);
    file->CreateFile(size, -1, kNone, 0);
    // Seeding with the size gives each file its own bytes; the files of earlier rounds stay in the
    // same database.
    const std::string bytes = Noise(size, size);
    file->DirectWriteBuffer(bytes.data(), static_cast<int32_t>(size), 0, false);
    EXPECT_EQ(ReadFileBytes(FPath).find(bytes.substr(0, 32)), std::string::npos);
    std::string back(size, '\0');
    file->DirectReadBuffer(back.data(), static_cast<int32_t>(size), 0, false);
    EXPECT_EQ(back, bytes);
    std::string tail(20, '\0');
    // With true as the last argument the bytes come back as they are stored, without deciphering.
    // Positions count from the first content byte, so size - 20 is the start of the last twenty.
    file->DirectReadBuffer(tail.data(), 20, static_cast<int32_t>(size) - 20, true);
    EXPECT_NE(tail, bytes.substr(size - 20));  // stored enciphered
    EXPECT_FALSE(file->IsRegionLocked(0, static_cast<int32_t>(size)));
    EXPECT_TRUE(file->LockByte(static_cast<int32_t>(size) - 1));
    // Reopened by its start page: the chain comes from the file.
    TQLVInternalDBFile again(FManager.get(), kTableListType, -1, true, false, nullptr);
    again.OpenFile(file->StartPageNo());
    again.ReadFile(-1, kNone, 0);
    EXPECT_EQ(again.Size(), size);
    EXPECT_EQ(again.Pages().ItemCount(), file->Pages().ItemCount());
  }
}

TEST_F(QLVInternalDBFileTest, ErrorsOfStateAndRange) {
  Create();
  auto file = NewFile();
  // A file can't start on any of the first three pages, nor at -1, the number that stands for no
  // page.
  for (int32_t page : {0, 1, 2, -1}) EXPECT_EQ(CodeOf([&] { file->OpenFile(page); }), 10698) << page;
  EXPECT_EQ(ExpectCode(10698, [&] { file->OpenFile(2); }),
            "Error - cannot open internal file, type = 7, pageNo = 2 - Native error: 10698");
  EXPECT_EQ(CodeOf([&] { file->ReadFile(-1, kNone, 0); }), 11849);
  const int32_t start = Store("abc");
  file->OpenFile(start);
  char byte = 0;
  // Opening alone isn't enough: without a ReadFile in between, writing, emptying and deleting are
  // refused.
  EXPECT_EQ(CodeOf([&] { file->WriteFile(-1, kNone, 0); }), 11850);
  EXPECT_EQ(CodeOf([&] { file->EmptyFile(-1, kNone, 0); }), 11852);
  EXPECT_EQ(CodeOf([&] { file->DeleteFile(-1, kNone, 0); }), 11835);
  // Byte ranges are refused on a handle that was not made direct, just as WriteFile is refused on
  // a direct one below.
  EXPECT_EQ(CodeOf([&] { file->DirectReadBuffer(&byte, 1, 0, true); }), 11853);
  EXPECT_EQ(CodeOf([&] { file->DirectWriteBuffer(&byte, 1, 0, true); }), 11854);

  auto direct = NewFile(true);
  direct->CreateFile(kDataSize, -1, kNone, 0);  // two pages, 4,075 bytes
  EXPECT_EQ(CodeOf([&] { direct->WriteFile(-1, kNone, 0); }), 11851);
  std::string buffer(2 * kDataSize, '\0');
  struct RangeCase {
    int32_t position, count, read, write, region;
  };
  for (const RangeCase& c :
       {RangeCase{-11, 1, 10647, 10651, 10658}, RangeCase{2 * kDataSize, 1, 10647, 10651, 10658},
        RangeCase{0, 2 * kDataSize, 10648, 10652, 10659}, RangeCase{kDataSize - 5, 6, 10649, 10653, 10660}}) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(CodeOf([&] { direct->DirectReadBuffer(buffer.data(), c.count, c.position, true); }), c.read);
    EXPECT_EQ(CodeOf([&] { direct->DirectWriteBuffer(buffer.data(), c.count, c.position, true); }), c.write);
    EXPECT_EQ(CodeOf([&] { direct->IsRegionLocked(c.position, c.count); }), c.region);
  }
  EXPECT_EQ(ExpectCode(10649, [&] { direct->DirectReadBuffer(buffer.data(), 6, kDataSize - 5, true); }),
            "Cannot read from file. Position = 4070, Count = 6, PageCount = 2, FSize = 4075 - Native error: 10649");
  EXPECT_EQ(CodeOf([&] { direct->IsRegionLocked(0, 0); }), 10729);
  EXPECT_EQ(CodeOf([&] { direct->LockByte(kDataSize); }), 10655);
  EXPECT_EQ(CodeOf([&] { direct->UnlockByte(2 * kDataSize); }), 10656);
  EXPECT_EQ(CodeOf([&] { direct->IsByteLocked(-11); }), 10657);
  // The header bytes carry locks too.
  EXPECT_TRUE(direct->LockByte(-10));
  EXPECT_TRUE(direct->UnlockByte(-10));
}

TEST_F(QLVInternalDBFileTest, BadSignatureIsReported) {
  Create();
  const int32_t start = Store("abc");
  PatchPage(start, kDiskPageHeaderSize, {'X', 'Y', 'Z', 'W'});
  EXPECT_EQ(ExpectCode(11847, [&] { Load(start); }), "Invalid signature = XYZW. Should be ACSF - Native error: 11847");
}

// ---- Damaged chains ---------------------------------------------------------

TEST_F(QLVInternalDBFileTest, DamagedChainsRaiseWithoutLoopingOrAllocating) {
  Create();
  const int32_t start = Store(Noise(3 * kDataSize));
  // Page numbers start at 0, so the total is the first number past the end.
  const int32_t total = FManager->GetTotalPageCount();
  struct Case {
    const char* name;
    int32_t page;  // chain index of the page to patch
    int32_t offset;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const auto u32 = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    EncodeFixed<uint32_t>(b.data(), v);
    return b;
  };
  const Case cases[] = {
      {"cycle to the start", 2, 4, Int32(start), 11812},
      {"next page past the file", 1, 4, Int32(total), 50120},
      {"next page far past the file", 1, 4, Int32(0x7FFFFFFF), 50120},
      {"next page is page 1", 1, 4, Int32(1), 50120},
      {"next page is a negative number", 1, 4, Int32(-2), 50120},
      {"next page is a PFS page", 1, 4, Int32(0), 50120},
      {"size claims 4 GB", 0, kDiskPageHeaderSize + 4, u32(0xFFFFFFFFu), 50121},
      {"size beyond the chain", 0, kDiskPageHeaderSize + 4, u32(4 * kDataSize), 50121},
  };
  auto file = NewFile();
  file->OpenFile(start);
  file->ReadFile(-1, kNone, 0);
  const std::vector<int32_t> chain = {file->Pages().GetItem(0), file->Pages().GetItem(1), file->Pages().GetItem(2),
                                      file->Pages().GetItem(3)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = RawPage(chain[c.page]);
    PatchPage(chain[c.page], c.offset, c.bytes);
    EXPECT_EQ(CodeOf([&] { Load(start); }), c.code);
    PatchPage(chain[c.page], 0, std::vector<uint8_t>(saved.begin(), saved.end()));
  }
  EXPECT_EQ(Load(start), Noise(3 * kDataSize));
}

// ---- File lock ------------------------------------------------------------

TEST_F(QLVInternalDBFileTest, FileLockWaitsForTheHolderThenGivesUp) {
  Create();
  const int32_t start = Store("abc");
  // Opened shared, because an exclusive open would keep the second manager out.
  Reopen(false);
  // A second handle on the file: its locks meet ours as another process's.
  TQLVDiskPageManager other(test::kDatabaseLockParams);
  bool readOnly = false;
  other.OpenDatabase(FPath, u"", readOnly, false, false);
  auto mine = NewFile();
  mine->OpenFile(start);
  TQLVInternalDBFile theirs(&other, kTableListType, -1, false, false, nullptr);
  theirs.OpenFile(start);

  ASSERT_TRUE(mine->LockFile(true));
  EXPECT_TRUE(mine->ExclusiveLock());
  std::atomic<bool> released{false};
  std::atomic<bool> gotItEarly{false};
  std::thread waiter([&] {
    // Blocks until the other handle gives up its exclusive lock.
    theirs.LockFile(false);
    gotItEarly = !released.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Set before the unlock: the waiter may get the lock at once, and must then already see true, or
  // it would be reported as early.
  released = true;
  EXPECT_TRUE(mine->UnlockFile(true));
  EXPECT_FALSE(mine->ExclusiveLock());
  waiter.join();
  EXPECT_FALSE(gotItEarly);
  EXPECT_TRUE(theirs.UnlockFile(false));
  // Taken again so that the next attempt meets a holder that never lets go.
  ASSERT_TRUE(mine->LockFile(true));

  // Past the byte-lock wait the holder counts as hung.
  uint32_t now = 0;
  // A clock that moves 1000 ms per reading lets the wait run out without waiting for real time to
  // pass. now / 1000 therefore counts the readings: from 1000 at the first to 12,000 at the
  // twelfth is 11,000 ms.
  other.SetTickSource([&] { return now += 1000; });
  EXPECT_EQ(CodeOf([&] { theirs.LockFile(true); }), 50122);
  EXPECT_EQ(now / 1000, 12u);  // 10,000 ms at least, in steps of the clock
  EXPECT_TRUE(mine->UnlockFile(true));
}

// ---- Failures ---------------------------------------------------------------

TEST_F(QLVInternalDBFileTest, FailingPageWriteKeepsTheContent) {
  test::FaultPlan& plan = FFaults.Plan();
  Create({}, 5, FFaults);
  auto file = NewFile(false, true);
  file->CreateFile(0, -1, kNone, 0);
  SetContent(*file, Text(3 * kDataSize));
  file->WriteFile(-1, kNone, 0);
  // Same size again: no page changes hands, the first write is a page's.
  plan.failWriteAt = plan.writes + 1;
  EXPECT_EQ(CodeOf([&] { file->WriteFile(-1, kNone, 0); }), 10469);
  // WriteFile packs the content on its way to disk, yet after the failure the stream must still
  // hold it plain, so that the caller can simply try again.
  EXPECT_EQ(Content(*file), Text(3 * kDataSize));
  // 0 switches the fault off, and the same handle then writes without being reopened or filled
  // again.
  plan.failWriteAt = 0;
  file->WriteFile(-1, kNone, 0);
  EXPECT_EQ(Load(file->StartPageNo()), Text(3 * kDataSize));
}

}  // namespace
}  // namespace qlv
