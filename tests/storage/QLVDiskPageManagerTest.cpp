/*
 * Tests a disk page manager against real database files, from creation through allocation,
 * encryption, caching and locking to removal. Pages come from the maps through InternalAddPage,
 * are filled in memory, written alone or in runs, and read back through the store or the cache.
 * Where the stored form matters, the raw file bytes are compared with offsets and cipher output
 * worked out independently of the manager. Failures are provoked by patched headers, a
 * fault-injecting file system or a second file handle, and then matched by error code. Raw bytes
 * are compared after the manager has let go of the file or finished its writes.
 */
#include "engine/storage/QLVDiskPageManager.h"

#include <cryptopp/aes.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/storage/QLVPage.h"
#include "storage/DiskTestSupport.h"
#include "support/ErrorCodes.h"
#include "support/FaultFileSystem.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::ReadFileBytes;
using test::RunDbFileTool;

constexpr TQLVLockParams kLockParams{10, 10};

// Returns the digest as hex text, so two states of a whole file can be compared without a mismatch
// printing the file itself.
std::string Sha256(const std::string& bytes) {
  std::string digest;
  CryptoPP::SHA256 hash;
  // With true as its second argument the source pumps the whole input through the chain in its
  // constructor, so digest is complete when this statement ends. Each filter owns the one attached
  // to it, which is why the bare new calls need no delete.
  CryptoPP::StringSource(bytes, true,
                         new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest))));
  return digest;
}

// The settings carry a password and no raw key; the test that needs a known key fills KeyInfo
// itself. The caller has to assign the result to CryptoInfo() before the file is created or
// opened.
TQLVCryptoInfo PasswordInfo(const std::string& password, uint8_t algorithm = craRijndael_256, uint8_t mode = acmCTS) {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = mode;
  info.Password = password;
  return info;
}

// A new page with its number from the maps, its data area filled, written.
int32_t WriteNewPage(TQLVDiskPageManager& manager, uint8_t fill) {
  TQLVPage page(&manager, nullptr);
  // This call must come first: it gives the page both its number and the buffer that PageData
  // points into.
  manager.InternalAddPage(&page);
  // Only the data area is filled. The header in front of it must survive, because DirectWritePage
  // refuses a data page whose signature is damaged with 12291.
  std::memset(page.PageData(), fill, static_cast<size_t>(page.PageDataSize()));
  manager.DirectWritePage(&page);
  return page.PageNo();
}

// Reads through a page object of its own and not through the cache, so the result shows what the
// file holds after deciphering. The string covers the whole page, so the data area starts at index
// 21. The bytes are copied out before the page and its buffer go away.
std::string ReadPageBytes(TQLVDiskPageManager& manager, int32_t pageNo) {
  TQLVPage page(&manager, nullptr);
  page.SetPageNo(pageNo);
  manager.InternalReadPage(&page);
  return {reinterpret_cast<const char*>(page.PageBuffer()), static_cast<size_t>(page.PageSize())};
}

// Gives each test a folder through PathOf, a way to make a finished file and a short way to open
// one. The tests create their managers themselves, because many need two managers, a failing file
// system or a particular moment of closing.
class QLVDiskPageManagerTest : public test::TDiskTestFolder {
 protected:
  // A closed file made with these settings.
  std::string MakeDatabase(const std::string& name, const TQLVCryptoInfo& crypto = {}, uint16_t pageSize = 4096,
                           uint16_t extentPageCount = 8) {
    TQLVDiskPageManager manager(kLockParams);
    // The crypto settings have to be in place before the file is created, since pages written
    // later are encoded according to them.
    manager.CryptoInfo() = crypto;
    manager.CreateAndOpenDatabase(PathOf(name), u"", 5, pageSize, extentPageCount, true);
    manager.CloseDatabase();
    return PathOf(name);
  }
  static void Open(TQLVDiskPageManager& manager, const std::string& path, bool exclusive = true,
                   bool readOnly = false) {
    // OpenDatabase takes readOnly by reference and may turn it to true when the file can only be
    // read. Here that changes just this function's copy, so a test that cares about the fallback
    // calls OpenDatabase directly.
    manager.OpenDatabase(path, u"", readOnly, exclusive, false);
  }
};

// ---- The file format ------------------------------------------------------

TEST_F(QLVDiskPageManagerTest, NewFileHasTheExactLayout) {
  TQLVDiskPageManager manager(kLockParams);
  manager.CreateAndOpenDatabase(PathOf("new.db"), u"", 5, 4096, 8, true);
  EXPECT_EQ(manager.OffsetToLockedBytes(), 330);
  // Three locked bytes lie between the headers and page 0, at 330, 331 and 332, so the pages start
  // at 330 + 3 = 333. Page n then starts at 333 + n * 4096, for example 8525 for page 2.
  EXPECT_EQ(manager.GetPageFilePosition(0), 333);
  EXPECT_EQ(manager.GetPageFilePosition(2), 333 + 2 * 4096);
  EXPECT_EQ(manager.GetTotalPageCount(), 3);
  EXPECT_EQ(manager.GetFreePageCount(), 0);
  // System pages are told by number alone: 6 counts as one although the new file has only pages 0
  // to 2.
  EXPECT_TRUE(manager.IsSystemPage(6));
  EXPECT_FALSE(manager.IsSystemPage(7));
  // The file is open exclusively, so it is closed before the outside tool looks at it.
  manager.CloseDatabase();
  EXPECT_EQ(RunDbFileTool("check-new", PathOf("new.db")), "ok");

  // The table-list and stored-function headers sit at 310 and 322.
  {
    TQLVDiskPageManager writer(kLockParams);
    Open(writer, PathOf("new.db"));
    // The value 0x01020304 has four different bytes, so a wrong byte order would show: the file
    // must hold 04 03 02 01. In the next call -2 becomes FE FF FF FF for the same reason.
    writer.WriteTLHeader({0x01020304, 5, 6});
    writer.WriteSFMHeader({-2, 0xA0B0C0D0});
    TQLVTLHeader tl;
    writer.ReadTLHeader(tl);
    EXPECT_EQ(tl.StatePageCount, 6u);
  }
  const std::string bytes = ReadFileBytes(PathOf("new.db"));
  // The lengths 12 and 8 are passed explicitly because the expected text contains zero bytes, at
  // which a string built from the literal alone would end. The writer has gone out of scope by
  // now, so its file is closed.
  EXPECT_EQ(bytes.substr(310, 12), std::string("\x04\x03\x02\x01\x05\0\0\0\x06\0\0\0", 12));
  EXPECT_EQ(bytes.substr(322, 8), std::string("\xFE\xFF\xFF\xFF\xD0\xC0\xB0\xA0", 8));
  // Clears the made-up values again, 12 bytes of the first header and 8 of the second, before the
  // file is opened once more.
  test::PatchFileBytes(PathOf("new.db"), 310, std::string(20, '\0'));

  // The header reads back as written, and the file settings win.
  TQLVDiskPageManager reader(kLockParams);
  Open(reader, PathOf("new.db"));
  EXPECT_EQ(reader.DBHeader().MaxSessionCount, 5u);
  EXPECT_EQ(reader.DBHeader().ExtentPageCount, 8);
  EXPECT_EQ(reader.PageSize(), 4096);
  // A page header takes 21 bytes, which leaves 4096 - 21 = 4075 for data. Many numbers further
  // down follow from this one.
  EXPECT_EQ(reader.PageDataSize(), 4075);
  EXPECT_DOUBLE_EQ(reader.DBHeader().Version, 11.2);
}

// An older layout moves what comes after the missing header: without its 8 bytes the locked bytes
// start at 330 - 8 = 322 and page 0 at 325. Code that hard-codes the newer offsets would lock and
// write in the wrong place.
TEST_F(QLVDiskPageManagerTest, VersionFiveFileHasNoStoredFunctionHeader) {
  const std::string path = PathOf("v50.db");
  ASSERT_EQ(RunDbFileTool("make-v50", path), "ok");
  TQLVDiskPageManager manager(kLockParams);
  // Opened shared, because a second handle has to open the same file below and byte locks are not
  // taken while a manager is exclusive.
  Open(manager, path, false);
  EXPECT_EQ(manager.OffsetToLockedBytes(), 322);
  EXPECT_EQ(manager.GetPageFilePosition(0), 325);
  EXPECT_TRUE(manager.IsSystemPage(5));
  EXPECT_FALSE(manager.IsSystemPage(6));
  // The 7 and 9 are markers: if the read filled the structure with zeros or with bytes from
  // another place, Count would change.
  TQLVSFMHeader sfm{7, 9};
  manager.ReadSFMHeader(sfm);  // none in this file: untouched
  EXPECT_EQ(sfm.Count, 7);

  // The free-space byte of this layout is 322: another handle sees it held.
  TQLVDatabaseFile other;
  TQLVAccessMode access = TQLVAccessMode::amReadWrite;
  TQLVShareMode share = TQLVShareMode::smShared;
  other.OpenFile(path, u"", access, share, false);
  ASSERT_TRUE(manager.LockFreeSpaceManager(true));
  EXPECT_TRUE(other.IsByteLocked(322));
  EXPECT_FALSE(other.IsByteLocked(330));
  manager.UnlockFreeSpaceManager();
  EXPECT_FALSE(other.IsByteLocked(322));
  other.CloseFile();

  // Pages 0 to 2 are in use already, so the first page handed out is 3. The tool then checks that
  // the counters in the header still agree with the maps after this allocation.
  EXPECT_EQ(manager.DirectAddPage(), 3);
  manager.CloseDatabase();
  EXPECT_EQ(RunDbFileTool("recount", path), "ok");
}

TEST_F(QLVDiskPageManagerTest, RefusedGeometriesLeaveNoFile) {
  struct Case {
    uint32_t sessions;
    uint16_t pageSize;
    uint16_t extent;
    int32_t code;
  };
  // Each row breaks one rule. 70000 does not fit the 16-bit session count, and 0 sessions is
  // refused too. With 21 header bytes a page of 21 bytes has no data area. An extent of 16 fails
  // because 4075 * 8 = 32600 pages per map page is not a multiple of 16, and 65535 with 256 fails
  // the same way: 65514 * 8 = 524112 leaves a remainder.
  const Case cases[] = {
      {70000, 4096, 8, 50112}, {0, 4096, 8, 50112}, {5, 4096, 16, 50111},   {5, 4096, 3, 50028},
      {5, 21, 8, 50110},       {5, 20, 8, 50110},   {5, 65535, 256, 50111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TQLVDiskPageManager manager(kLockParams);
    ExpectCode(c.code, [&] {
      manager.CreateAndOpenDatabase(PathOf("refused.db"), u"", c.sessions, c.pageSize, c.extent, true);
    });
    // The geometry must be refused without leaving a half-made file or an open manager behind; a
    // leftover file would also disturb the next row, which uses the same name.
    EXPECT_FALSE(std::filesystem::exists(PathOf("refused.db")));
    EXPECT_FALSE(manager.IsDatabaseOpened());
  }
  // At 4 KB the extents that divide a PFS page's 32,600 pages.
  std::vector<int> accepted;
  // Tries each extent instead of trusting the formula. An accepted one leaves a file, which is
  // closed and removed so that the next try starts from the same state.
  for (int extent = 4; extent <= 256; ++extent) {
    TQLVDiskPageManager manager(kLockParams);
    if (CodeOf([&] {
          manager.CreateAndOpenDatabase(PathOf("g.db"), u"", 1, 4096, static_cast<uint16_t>(extent), false);
        }) == 0) {
      accepted.push_back(extent);
      manager.CloseDatabase();
      std::filesystem::remove(PathOf("g.db"));
    }
  }
  // These are the divisors of 32600 = 8 * 25 * 163 from 4 to 200; the next larger one, 326, is
  // beyond the range tried. 163 is the odd one out that a check for round numbers would miss.
  EXPECT_EQ(accepted, (std::vector<int>{4, 5, 8, 10, 20, 25, 40, 50, 100, 163, 200}));
  // The largest session count the header keeps.
  TQLVDiskPageManager manager(kLockParams);
  manager.CreateAndOpenDatabase(PathOf("max.db"), u"", 65535, 4096, 8, false);
  EXPECT_EQ(manager.DBHeader().MaxSessionCount, 65535u);
}

TEST_F(QLVDiskPageManagerTest, CreateOverAnOpenManagerOrAFailingDiskIsRefused) {
  TQLVDiskPageManager manager(kLockParams);
  manager.CreateAndOpenDatabase(PathOf("a.db"), u"", 1, 4096, 8, false);
  // Creating and opening on a busy manager are separate checks with separate codes, 10461 and
  // 10462, and both must leave a.db open.
  ExpectCode(10461, [&] { manager.CreateAndOpenDatabase(PathOf("b.db"), u"", 1, 4096, 8, false); });
  bool readOnly = false;
  ExpectCode(10462, [&] { manager.OpenDatabase(PathOf("b.db"), u"", readOnly, false, false); });
  // The open database keeps its mode: no byte locks while exclusive.
  EXPECT_TRUE(manager.Exclusive());
  manager.CloseDatabase();

  // A write failing during the layout deletes the new file again.
  test::FaultFileSystem faults;
  // The second write is chosen so that the file already exists and holds something when the
  // failure comes. The plan has to be set before the manager starts writing.
  faults.Plan().failWriteAt = 2;
  TQLVDiskPageManager failing(kLockParams, faults);
  EXPECT_NE(CodeOf([&] { failing.CreateAndOpenDatabase(PathOf("c.db"), u"", 1, 4096, 8, false); }), 0);
  EXPECT_FALSE(std::filesystem::exists(PathOf("c.db")));
}

// ---- Encryption -------------------------------------------------------------

TEST_F(QLVDiskPageManagerTest, MapPagesStayPlainAndDataPagesAreEncrypted) {
  const std::string path = PathOf("enc.db");
  int32_t pageNo = -1;
  std::string written;
  {
    TQLVDiskPageManager manager(kLockParams);
    manager.CryptoInfo() = PasswordInfo("x");
    manager.CreateAndOpenDatabase(path, u"", 1, 4096, 8, false);
    pageNo = WriteNewPage(manager, 0x5A);
    written = ReadPageBytes(manager, pageNo);
    manager.CloseDatabase();
  }
  const std::string file = ReadFileBytes(path);
  // The first three pages are maps and must be readable without the key, so their signature stands
  // in the file as it is. Page 3, the first data page, must not show it.
  for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(file.substr(333 + n * 4096, 4), "ACSP") << n;
  ASSERT_EQ(pageNo, 3);
  const std::string stored = file.substr(333 + 3 * 4096, 4096);
  EXPECT_NE(stored.substr(0, 4), "ACSP");
  EXPECT_EQ(stored.find(std::string(64, '\x5A')), std::string::npos);

  TQLVDiskPageManager reader(kLockParams);
  reader.CryptoInfo() = PasswordInfo("x");
  Open(reader, path, false);
  EXPECT_EQ(reader.CryptoInfo().CryptoAlgorithm, craRijndael_256);
  EXPECT_EQ(ReadPageBytes(reader, pageNo), written);
  EXPECT_EQ(written.substr(0, 4), "ACSP");
  reader.CloseDatabase();

  // A wrong password: refused before the free-space state is touched.
  const std::string before = Sha256(ReadFileBytes(path));
  TQLVDiskPageManager wrong(kLockParams);
  wrong.CryptoInfo() = PasswordInfo("y");
  // The key is checked while opening, before a free-space manager exists, hence the null pointer
  // expected below. A later check would risk reading or changing pages with the wrong key.
  const std::string text = ExpectCode(10712, [&] { Open(wrong, path); });
  EXPECT_NE(text.find("invalid encryption key"), std::string::npos);
  EXPECT_EQ(wrong.FreeSpaceManager(), nullptr);
  // Closing comes before the second hash, so a write made by the refused open or by closing after
  // it would be noticed.
  wrong.CloseDatabase();
  EXPECT_EQ(Sha256(ReadFileBytes(path)), before);
}

// A write of many neighbouring pages codes them together: every page must
// still be stored as the page encrypted on its own (each from the starting
// vector), and read back.
TEST_F(QLVDiskPageManagerTest, PagesWrittenTogetherAreEachEncryptedOnTheirOwn) {
  const std::string path = PathOf("run.db");
  const TQLVCryptoInfo info = PasswordInfo("run");
  constexpr int32_t kCount = 13;
  std::vector<std::unique_ptr<TQLVPage>> pages;
  std::vector<TQLVPage*> run;
  std::vector<std::string> plain;
  {
    TQLVDiskPageManager manager(kLockParams);
    manager.CryptoInfo() = info;
    manager.CreateAndOpenDatabase(path, u"", 1, 4096, 8, false);
    for (int32_t i = 0; i < kCount; ++i) {
      pages.push_back(std::make_unique<TQLVPage>(&manager, nullptr));
      TQLVPage& page = *pages.back();
      manager.InternalAddPage(&page);
      // The pattern differs within a page and between pages: byte 0 is 0 in page 0, 31 in page 1
      // and 62 in page 2. Pages stored in swapped order, or enciphered with state carried over
      // from the neighbour, could not match.
      for (int32_t k = 0; k < page.PageDataSize(); ++k) page.PageData()[k] = static_cast<uint8_t>(k * 7 + i * 31);
      run.push_back(&page);
      plain.emplace_back(reinterpret_cast<const char*>(page.PageBuffer()), static_cast<size_t>(page.PageSize()));
    }
    // The test is about one run, and only neighbouring numbers make one. If allocation ever left
    // gaps, this stops the test instead of letting it pass without checking anything.
    for (int32_t i = 1; i < kCount; ++i) ASSERT_EQ(run[i]->PageNo(), run[i - 1]->PageNo() + 1);
    size_t written = 0;
    manager.DirectWritePages(run, written);
    ASSERT_EQ(written, run.size());
    // Reading back alone would miss an error made alike in both directions, such as chaining over
    // page borders. That is why the raw file is compared with separately enciphered pages as well.
    for (int32_t i = 0; i < kCount; ++i) EXPECT_EQ(ReadPageBytes(manager, run[i]->PageNo()), plain[i]) << i;
    manager.CloseDatabase();
  }
  const std::string file = ReadFileBytes(path);
  for (int32_t i = 0; i < kCount; ++i) {
    std::string expected = plain[i];
    // EncryptBuffer works in place, so expected starts as a copy of the plain page, header
    // included, and ends as the bytes the file must hold.
    EncryptBuffer(info, {reinterpret_cast<uint8_t*>(expected.data()), expected.size()});
    EXPECT_EQ(file.substr(333 + static_cast<size_t>(run[i]->PageNo()) * 4096, 4096), expected) << "page " << i;
  }
}

// The coding copy is kept from one write to the next, also across threads:
// a shorter run after a longer one must store only its own pages, and two
// threads writing at once must never code in the same copy.
TEST_F(QLVDiskPageManagerTest, RunsOfChangingLengthsAndThreadsStoreEachPageEncrypted) {
  const std::string path = PathOf("runs.db");
  const TQLVCryptoInfo info = PasswordInfo("runs");
  constexpr int32_t kCount = 24;
  std::vector<std::unique_ptr<TQLVPage>> pages;
  std::vector<std::string> plain(kCount);
  // Changes the page and records its new plain bytes together, so plain[i] is what the file must
  // hold after the latest write of page i. Two threads may call this at once only for different
  // indexes, as neither the pages nor the strings are locked.
  const auto fill = [&](int32_t i, int32_t seed) {
    TQLVPage& page = *pages[static_cast<size_t>(i)];
    for (int32_t k = 0; k < page.PageDataSize(); ++k) page.PageData()[k] = static_cast<uint8_t>(k * 13 + i * 7 + seed);
    plain[static_cast<size_t>(i)].assign(reinterpret_cast<const char*>(page.PageBuffer()),
                                         static_cast<size_t>(page.PageSize()));
  };
  const auto write = [&](int32_t from, int32_t count, int32_t seed, TQLVDiskPageManager& manager) {
    std::vector<TQLVPage*> run;
    for (int32_t i = from; i < from + count; ++i) {
      fill(i, seed);
      run.push_back(pages[static_cast<size_t>(i)].get());
    }
    size_t written = 0;
    manager.DirectWritePages(run, written);
    // A failed assertion returns from this lambda only. The caller goes on with its next run, and
    // the comparison with the file at the end still takes place.
    ASSERT_EQ(written, run.size());
  };
  {
    TQLVDiskPageManager manager(kLockParams);
    manager.CryptoInfo() = info;
    manager.CreateAndOpenDatabase(path, u"", 1, 4096, 8, false);
    for (int32_t i = 0; i < kCount; ++i) {
      pages.push_back(std::make_unique<TQLVPage>(&manager, nullptr));
      manager.InternalAddPage(pages.back().get());
      if (i > 0) {
        ASSERT_EQ(pages[i]->PageNo(), pages[i - 1]->PageNo() + 1);
      }
    }
    struct Step {
      int32_t from, count, seed;
    };
    // The lengths go 24, 4, 1, 12, 4. Each drop leaves the kept copy longer than the new run, so
    // stale pages from an earlier step would be available to be written by mistake; each step also
    // has its own seed to make such bytes visible.
    for (const Step& step : {Step{0, kCount, 1}, Step{3, 4, 2}, Step{10, 1, 3}, Step{5, 12, 4}, Step{20, 4, 5}})
      write(step.from, step.count, step.seed, manager);
    for (int32_t i = 0; i < kCount; ++i) EXPECT_EQ(ReadPageBytes(manager, pages[i]->PageNo()), plain[i]) << i;

    // Each thread its own half, split into two runs that change length.
    constexpr int32_t kHalf = kCount / 2;
    std::vector<std::thread> writers;
    for (int32_t t = 0; t < 2; ++t) {
      writers.emplace_back([&, t] {
        for (int32_t round = 0; round < 200; ++round) {
          // The split runs from 1 to 11 and starts over, so neither run is empty: round 0 writes 1
          // and 11 pages, round 10 writes 11 and 1, round 11 is back at 1 and 11. Thread 0 stays
          // in pages 0 to 11 and thread 1 in 12 to 23.
          const int32_t split = 1 + round % (kHalf - 1);
          write(t * kHalf, split, 16 * round + t, manager);
          write(t * kHalf + split, kHalf - split, 16 * round + t, manager);
        }
      });
    }
    // The threads use pages, plain and the manager by reference, so they must end before the
    // manager is closed and before plain is compared with the file.
    for (std::thread& writer : writers) writer.join();
    manager.CloseDatabase();
  }
  const std::string file = ReadFileBytes(path);
  for (int32_t i = 0; i < kCount; ++i) {
    std::string expected = plain[i];
    EncryptBuffer(info, {reinterpret_cast<uint8_t*>(expected.data()), expected.size()});
    EXPECT_EQ(file.substr(333 + static_cast<size_t>(pages[i]->PageNo()) * 4096, 4096), expected) << "page " << i;
  }
}

// A commit of scattered changed pages (runs of one to three, one of a page
// kind stored plain) fails at each of its writes in turn. The pages written
// before the failure leave the session and hold their new bytes in the
// file; the others stay with it, unchanged in the file, and the next try
// writes them. Every page ends up stored as if encrypted on its own.
TEST_F(QLVDiskPageManagerTest, AFailedWriteAmongScatteredPagesKeepsExactlyTheUnwrittenOnes) {
  const TQLVCryptoInfo info = PasswordInfo("gaps");
  constexpr int32_t kCount = 40;
  // By index this gives eight runs: 1, 4-5, 9, 13-15, 20, 27, 33-34 and 39.
  const std::vector<int32_t> changed{1, 4, 5, 9, 13, 14, 15, 20, 27, 33, 34, 39};
  // Index 14 sits in the middle of the run 13 to 15, so a single run mixes enciphered and plain
  // pages and has to treat each by its own kind.
  constexpr int32_t kPlainIndex = 14;
  // Works out the stored form of a page independently of the manager; bytes is taken by value, so
  // enciphering it in place leaves the caller's string alone.
  const auto stored = [&](std::string bytes, bool plain) {
    if (!plain) EncryptBuffer(info, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
  };
  int partial = 0;
  // There is no fixed number of rounds. Each one uses a new file and lets a later write fail,
  // until failAt lies beyond the last write of the commit; the commit then succeeds and the loop
  // ends.
  for (int failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    const std::string path = PathOf("gaps" + std::to_string(failAt) + ".db");
    test::FaultFileSystem faults;
    TQLVDiskPageManager manager(kLockParams, faults);
    manager.CryptoInfo() = info;
    manager.CreateAndOpenDatabase(path, u"", 1, 4096, 8, false);
    std::vector<int32_t> numbers;
    // The old contents are the bytes 0 to 39, and the changes below use 0xA0 + index, at most
    // 0xC7, so old and new data cannot be mistaken for each other.
    for (int32_t i = 0; i < kCount; ++i) numbers.push_back(WriteNewPage(manager, static_cast<uint8_t>(i)));
    const std::string before = ReadFileBytes(path);
    const auto fileAt = [&](const std::string& file, int32_t pageNo) {
      return file.substr(static_cast<size_t>(manager.OffsetToFirstPage()) + static_cast<size_t>(pageNo) * 4096, 4096);
    };

    TQLVTableCache table(&manager, &manager.Cache());
    std::map<int32_t, std::string> expected;
    for (int32_t index : changed) {
      TQLVPage* page = table.GetPage(1, numbers[index], TQLVDBStateType::dbstData, 0, true, true, false);
      std::memset(page->PageData(), 0xA0 + index, static_cast<size_t>(page->PageDataSize()));
      if (index == kPlainIndex)
        EncodeFixed<uint16_t>(page->PageBuffer() + 16, static_cast<uint16_t>(TQLVPageTypeID::ptActiveSessions));
      // Taken while the page is still held and after its type field may have been changed, because
      // that field decides whether the page is stored plain.
      expected[page->PageNo()] =
          stored(std::string(reinterpret_cast<const char*>(page->PageBuffer()), static_cast<size_t>(page->PageSize())),
                 index == kPlainIndex);
      table.PutPage(page);
    }
    // The plan counts writes from the start of this file system, including those that created the
    // file and its 40 pages. Adding the count so far makes failAt = 1 the first write of the
    // commit.
    faults.Plan().failWriteAt = faults.Plan().writes + failAt;
    if (CodeOf([&] { table.ApplyChanges(0, TQLVDBStateType::dbstNone, 0); }) == 0) {
      // Guards the test itself: without several rounds that stopped partway, the checks below
      // would have seen only commits that wrote nothing or everything.
      EXPECT_GT(partial, 3);
      manager.CloseDatabase();
      break;
    }
    const std::vector<int32_t> left = table.PagesToWrite();
    std::vector<int32_t> all;
    for (const auto& [pageNo, bytes] : expected) all.push_back(pageNo);
    ASSERT_LE(left.size(), all.size());
    // The map yields page numbers in ascending order, and the commit writes in that order too.
    // What is left must therefore be a tail of the list: if 5 of 12 pages remain, they are the
    // last 5.
    EXPECT_TRUE(std::equal(left.begin(), left.end(), all.end() - static_cast<std::ptrdiff_t>(left.size())));
    if (!left.empty() && left.size() < all.size()) ++partial;
    const std::string file = ReadFileBytes(path);
    for (const auto& [pageNo, bytes] : expected) {
      const bool written = std::find(left.begin(), left.end(), pageNo) == left.end();
      // new bytes exactly where written, the old ones elsewhere
      EXPECT_TRUE(fileAt(file, pageNo) == (written ? bytes : fileAt(before, pageNo))) << pageNo << " " << written;
    }

    // Zero switches the fault off. The second commit has only the kept pages to write, and
    // afterwards the file must look as if no write had failed.
    faults.Plan().failWriteAt = 0;
    table.ApplyChanges(0, TQLVDBStateType::dbstNone, 0);
    EXPECT_TRUE(table.PagesToWrite().empty());
    manager.CloseDatabase();
    const std::string after = ReadFileBytes(path);
    for (const auto& [pageNo, bytes] : expected) EXPECT_TRUE(fileAt(after, pageNo) == bytes) << pageNo;
  }
}

// Checks the stored form without the project's own cipher code, so a mistake shared by its
// encoding and decoding would show. The key is given as raw bytes, which leaves no password
// derivation in between.
TEST_F(QLVDiskPageManagerTest, RawKeyEcbPageDecryptsWithAnIndependentCipher) {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = craRijndael_256;
  info.CryptoMode = acmECB;
  for (int i = 0; i < 32; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(i * 7 + 1);
  info.KeyInfo.KeySize = 32;
  const std::string path = PathOf("ecb.db");
  {
    TQLVDiskPageManager manager(kLockParams);
    manager.CryptoInfo() = info;
    manager.CreateAndOpenDatabase(path, u"", 1, 4096, 8, false);
    EXPECT_EQ(WriteNewPage(manager, 0x11), 3);
  }
  std::string stored = ReadFileBytes(path).substr(333 + 3 * 4096, 4096);
  CryptoPP::AES::Decryption aes(info.KeyInfo.Key.data(), 32);
  // In ECB mode each 16-byte block is enciphered alone, so 256 separate block calls restore the
  // 4096-byte page in place without any chaining.
  for (size_t at = 0; at < stored.size(); at += 16) aes.ProcessBlock(reinterpret_cast<uint8_t*>(stored.data() + at));
  EXPECT_EQ(stored.substr(0, 4), "ACSP");
  // The offsets pin down the header: signature at 0, a field holding -1 at 4, the type at 16, and
  // data from 21 on.
  EXPECT_EQ(DecodeFixed<uint16_t>(reinterpret_cast<const uint8_t*>(stored.data()) + 16), 1);
  EXPECT_EQ(DecodeFixed<int32_t>(reinterpret_cast<const uint8_t*>(stored.data()) + 4), -1);
  EXPECT_EQ(stored.substr(21, 100), std::string(100, '\x11'));
}

TEST_F(QLVDiskPageManagerTest, PlainPageTypesAndStatesSkipTheCipher) {
  TQLVDiskPageManager manager(kLockParams);
  manager.CryptoInfo() = PasswordInfo("x");
  manager.CreateAndOpenDatabase(PathOf("types.db"), u"", 1, 4096, 8, false);
  TQLVPage page(&manager, nullptr);
  // Without a buffer there is no type field to read, so the answer must be false and not a crash.
  // InitPage supplies the buffer for the rows below.
  EXPECT_FALSE(manager.IsUnencryptedPage(&page));  // no buffer yet
  manager.InitPage(&page);
  struct Case {
    TQLVDBStateType state;
    uint16_t type;
    bool plain;
  };
  // Either the state or the type can make a page plain. In the data state types 6 and 9 do while 7
  // does not; in the free-space state even type 1 is plain; index pages with type 0 are
  // enciphered.
  const Case cases[] = {
      {TQLVDBStateType::dbstData, 1, false},
      {TQLVDBStateType::dbstData, 6, true},
      {TQLVDBStateType::dbstData, 9, true},
      {TQLVDBStateType::dbstData, 7, false},
      {TQLVDBStateType::dbstFreeSpaceManager, 1, true},
      {TQLVDBStateType::dbstTableLockFile, 12, true},
      {TQLVDBStateType::dbstIndex, 0, false},
  };
  for (const Case& c : cases) {
    page.SetStateType(c.state);
    EncodeFixed<uint16_t>(page.PageBuffer() + 16, c.type);
    EXPECT_EQ(manager.IsUnencryptedPage(&page), c.plain) << static_cast<int>(c.state) << " " << c.type;
  }
}

// A fresh page's bytes outside the header fields: zeros in a plain file; in
// an encrypted one a single byte that changes from page to page, so no
// stretch of a new page is known plain text. Each page takes the buffer of
// the one before, left dirty, so a fill that misses a byte shows.
TEST_F(QLVDiskPageManagerTest, FreshPagesAreZeroedOrFilledWithAChangingByte) {
  for (const bool encrypted : {false, true}) {
    TQLVDiskPageManager manager(kLockParams);
    if (encrypted) manager.CryptoInfo() = PasswordInfo("x");
    manager.CreateAndOpenDatabase(PathOf(encrypted ? "fresh-enc.db" : "fresh.db"), u"", 1, 4096, 8, false);
    std::set<uint8_t> fills;
    for (int32_t i = 0; i < 64; ++i) {
      TQLVPage page(&manager, nullptr);
      manager.InitPage(&page);
      const uint8_t* buffer = page.PageBuffer();
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffer), 4), "ACSP");
      EXPECT_EQ(DecodeFixed<int32_t>(buffer + 4), -1);
      EXPECT_EQ(DecodeFixed<int32_t>(buffer + 8), -1);
      EXPECT_EQ(DecodeFixed<uint16_t>(buffer + 16), static_cast<uint16_t>(TQLVPageTypeID::ptDiskPage));
      // Byte 12 lies outside the header fields and so shows the fill. The comparison covers bytes
      // 12 to 15 and 18 to the end, 4 + 4078 = 4082 bytes; it skips 0 to 11 and 16 to 17, which
      // hold checked values.
      const uint8_t fill = buffer[12];
      std::string rest(reinterpret_cast<const char*>(buffer + 12), 4);
      rest.append(reinterpret_cast<const char*>(buffer + 18), static_cast<size_t>(page.PageSize() - 18));
      ASSERT_EQ(rest, std::string(rest.size(), static_cast<char>(fill))) << encrypted << " page " << i;
      if (!encrypted) {
        EXPECT_EQ(fill, 0);
      }
      fills.insert(fill);
      std::memset(page.PageBuffer(), 0xEE, static_cast<size_t>(page.PageSize()));
    }
    // 64 draws of a random byte all alike: about one chance in 2^500.
    if (encrypted) {
      EXPECT_GT(fills.size(), 1u);
    }
    manager.CloseDatabase();
  }
}

// A page the cache makes for a read gets the file's bytes whatever its
// buffer held before: plain and enciphered, by readers and by the session
// that changes it, for a page kept plain (the maps) and a data page.
TEST_F(QLVDiskPageManagerTest, PagesReadThroughTheCacheHoldTheFileBytes) {
  for (bool cipher : {false, true}) {
    const std::string path = PathOf(cipher ? "read-enc.db" : "read.db");
    TQLVDiskPageManager manager(kLockParams);
    if (cipher) manager.CryptoInfo() = PasswordInfo("x");
    manager.CreateAndOpenDatabase(path, u"", 1, 4096, 8, false);
    const int32_t dataNo = WriteNewPage(manager, 0x3C);
    // The store alone, into a set-up page of the same kind.
    auto direct = [&](int32_t pageNo, TQLVDBStateType state) {
      // Sets the state before InitPage and the read, so the page goes through the same choice
      // between plain and enciphered as the cached one it is compared with.
      TQLVPage page(&manager, nullptr);
      page.SetPageNo(pageNo);
      page.SetStateType(state);
      manager.InitPage(&page);
      manager.InternalReadPage(&page);
      return std::string(reinterpret_cast<const char*>(page.PageBuffer()), 4096);
    };
    const std::string data = direct(dataNo, TQLVDBStateType::dbstData);
    const std::string map = direct(1, TQLVDBStateType::dbstFreeSpaceManager);
    EXPECT_EQ(data.substr(21, 8), std::string(8, '\x3C'));
    EXPECT_EQ(map.substr(0, 4), "ACSP");
    struct Case {
      int32_t pageNo;
      TQLVDBStateType state;
      // A reference is enough here, as data and map outlive the loop over the cases.
      const std::string& bytes;
    };
    for (const Case& c :
         {Case{dataNo, TQLVDBStateType::dbstData, data}, Case{1, TQLVDBStateType::dbstFreeSpaceManager, map}}) {
      for (bool update : {false, true}) {
        // Emptying the cache forces GetPage to make the page and read the file. Without it the
        // second round could be served from memory and would prove nothing about the read.
        manager.ClearCache();
        TQLVPage* page = manager.GetPage(2, c.pageNo, c.state, 0, true, update, false);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(page->PageBuffer()), 4096) == c.bytes)
            << cipher << " " << c.pageNo << " " << update;
        manager.PutPage(page);
        // The round with update leaves the page with the changing session. Cancelling drops it, so
        // the next round starts clean and nothing is written to the file.
        manager.CancelChanges();
      }
    }
    manager.CloseDatabase();
  }
}

// ---- Opening damaged and unusual files ------------------------------------

TEST_F(QLVDiskPageManagerTest, DamagedHeadersRaiseTheirOwnErrorsAndLeaveTheFile) {
  const std::string pristine = ReadFileBytes(MakeDatabase("good.db"));
  // Both helpers copy the bytes into the string before their parameter goes away, in the byte
  // order of the machine.
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  double v49 = 4.9;
  struct Case {
    const char* what;
    int64_t at;
    std::string bytes;
    int32_t code;
    const char* text;  // in the message
  };
  // Some expected numbers are derived. 65535-byte pages give 65514 * 8 = 524112 pages per map
  // page, and times 4100 that is 2148859200, past 2^31. A reserved size of 2147483647 plus the
  // 12621 bytes of the file makes 2147496268. 32601 is one page more than the first PFS page
  // covers.
  const Case cases[] = {
      {"signature", 1, "X", 11289, "signature not found"},
      {"version 4.9", 4, std::string(reinterpret_cast<const char*>(&v49), 8), 11289, "signature not found"},
      {"PageSize 21", 12, u16(21), 50100, "PageSize = 21"},
      {"PageSize 0", 12, u16(0), 50100, "PageSize = 0"},
      {"ExtentPageCount 3", 16, u16(3), 50101, "ExtentPageCount = 3"},
      {"ExtentPageCount 0", 16, u16(0), 50101, "ExtentPageCount = 0"},
      {"group of 2^31 pages", 12, u16(65535) + u16(298) + u16(4100), 50102, "PagePerExt = 2148859200"},
      {"HeaderSize 297", 14, u16(297), 50103, "HeaderSize = 297"},
      {"FSMHeaderSize 13", 294, "\x0D", 50104, "FSMHeaderSize = 13"},
      {"TLHeaderSize 0", 295, std::string(1, '\0'), 50105, "TLHeaderSize = 0"},
      {"LockedBytesCount 2", 296, "\x02", 50106, "LockedBytesCount = 2"},
      {"ReservedSize beyond the file", 22, i32(0x7FFFFFFF), 50115, "size of the first pages = 2147496268"},
      {"TotalPageCount 2", 298, i32(2), 50108, "TotalPageCount = 2"},
      {"TotalPageCount -5", 298, i32(-5), 50108, "TotalPageCount = -5"},
      {"FreePageCount -1", 302, i32(-1), 50109, "FreePageCount = -1"},
      {"FreePageCount above TotalPageCount", 302, i32(4), 50109, "FreePageCount = 4"},
      {"TotalPageCount beyond the maps in the file", 298, i32(989855753), 50108, "TotalPageCount = 989855753"},
      {"TotalPageCount past the first PFS page", 298, i32(32601), 50108, "TotalPageCount = 32601"},
  };
  for (const Case& c : cases) {
    // Exclusive and shared opening must give the same error, whether or not byte locks are in use.
    for (bool exclusive : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (exclusive ? " exclusive" : " shared"));
      const std::string path = PathOf("damaged.db");
      test::WriteFileBytes(path, pristine);
      test::PatchFileBytes(path, c.at, c.bytes);
      // The reference is taken after the patch: the damage itself must stay as it is, neither
      // repaired nor made worse by the refused open.
      const std::string before = ReadFileBytes(path);
      TQLVDiskPageManager manager(kLockParams);
      const std::string text = ExpectCode(c.code, [&] { Open(manager, path, exclusive); });
      manager.CloseDatabase();
      EXPECT_EQ(ReadFileBytes(path), before);
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
  }
  {
    // Pages counted but never written (a crash before a commit): their map
    // page is in the file, so the file opens and is lengthened to them.
    const std::string path = PathOf("unwritten.db");
    test::WriteFileBytes(path, pristine);
    // 32600 is exactly what the first PFS page can describe, 4075 * 8, so this count is accepted,
    // while 32601 in the table above is refused.
    test::PatchFileBytes(path, 298, i32(32600));
    TQLVDiskPageManager manager(kLockParams);
    Open(manager, path);
    EXPECT_EQ(std::filesystem::file_size(path), 333u + 32600u * 4096);
  }
  // Cut inside page 1: too short for the maps.
  const std::string path = PathOf("cut.db");
  // The maps take pages 0 to 2, and this leaves page 0 and 100 bytes of page 1. Unlike missing
  // data pages, missing maps cannot be made up by lengthening the file.
  test::WriteFileBytes(path, pristine.substr(0, 333 + 4096 + 100));
  TQLVDiskPageManager manager(kLockParams);
  ExpectCode(50115, [&] { Open(manager, path); });
  manager.CloseDatabase();
  EXPECT_EQ(ReadFileBytes(path).size(), 333u + 4096 + 100);
}

TEST_F(QLVDiskPageManagerTest, LaterSignatureAndVersionChecksKeepTheirCodes) {
  // The scan finds a valid header at 0; a second, damaged one is never read.
  // Both checks stay for a header that changed between the scan and the read,
  // which a test cannot time: their texts are checked through the scan's
  // refusal instead.
  const std::string path = MakeDatabase("v.db");
  double v100 = 100.0;
  // A version that is too high is treated like one that is too low: the scan does not accept the
  // header, so the message speaks of the signature and not of the version.
  test::PatchFileBytes(path, 4, std::string(reinterpret_cast<const char*>(&v100), 8));
  TQLVDiskPageManager manager(kLockParams);
  const std::string text = ExpectCode(11289, [&] { Open(manager, path); });
  EXPECT_NE(text.find("Quendal signature not found"), std::string::npos);
}

TEST_F(QLVDiskPageManagerTest, ReadOnlyOpenNeverChangesTheLength) {
  const std::string path = MakeDatabase("ro.db");
  std::string bytes = ReadFileBytes(path);
  bytes += std::string(1000, '\x01');  // a tail past the last page
  test::WriteFileBytes(path, bytes);
  {
    TQLVDiskPageManager manager(kLockParams);
    // The flag is a variable because OpenDatabase can write to it; the next block relies on that
    // to learn that the file was opened for reading after all.
    bool readOnly = true;
    manager.OpenDatabase(path, u"", readOnly, false, false);
    EXPECT_EQ(manager.GetTotalPageCount(), 3);
    manager.CloseDatabase();
  }
  EXPECT_EQ(ReadFileBytes(path), bytes);
  {
    // A file the system opens only for reading falls back, and allocating
    // there fails without a change.
    test::FaultFileSystem faults;
    faults.Plan().refuseReadWriteOpen = true;
    TQLVDiskPageManager manager(kLockParams, faults);
    bool readOnly = false;
    manager.OpenDatabase(path, u"", readOnly, true, false);
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(manager.ReadOnly());
    // Any error code will do here. What counts is that the page count stays at 3 and that the file
    // is unchanged afterwards.
    EXPECT_NE(CodeOf([&] { manager.DirectAddPage(); }), 0);
    EXPECT_EQ(manager.GetTotalPageCount(), 3);
    manager.CloseDatabase();
  }
  EXPECT_EQ(ReadFileBytes(path), bytes);
  {
    // A read-write open cuts it back to the pages the maps count.
    TQLVDiskPageManager manager(kLockParams);
    Open(manager, path, false);
  }
  // 333 + 3 * 4096 = 12621, so the 1000 extra bytes are gone.
  EXPECT_EQ(ReadFileBytes(path).size(), 12621u);
}

TEST_F(QLVDiskPageManagerTest, DatabaseBehindAPrefixOpensAndCanBeCutOff) {
  std::string prefix(10000, '\0');
  // The prefix is a varied pattern in which a value equal to 'Q' is replaced by 'q'. With no 'Q'
  // before the database, the header found at 10000 cannot be confused with something in the
  // prefix.
  for (size_t i = 0; i < prefix.size(); ++i)
    prefix[i] = static_cast<char>((i * 131 + 7) % 251 == 'Q' ? 'q' : (i * 131 + 7) % 251);
  const std::string database = ReadFileBytes(MakeDatabase("plain.db"));
  const std::string path = PathOf("program.exe");
  test::WriteFileBytes(path, prefix + database);
  {
    TQLVDiskPageManager manager(kLockParams);
    Open(manager, path);
    EXPECT_EQ(manager.OffsetToDBHeader(), 10000);
    // Page positions count from the start of the file and not from the header, so the prefix
    // length is added: 10000 + 333.
    EXPECT_EQ(manager.GetPageFilePosition(0), 10333);
    EXPECT_EQ(WriteNewPage(manager, 0x33), 3);
    EXPECT_EQ(ReadPageBytes(manager, 3).substr(21, 4), std::string(4, '\x33'));
    // Removal is refused while this manager has a database open, since it would cut off the file
    // under it.
    ExpectCode(11832, [&] { manager.RemoveDatabaseFromExe(path, u""); });
    manager.CloseDatabase();
  }
  // The prefix, the headers and now four pages: the new page was appended behind the others and
  // the prefix kept its length.
  EXPECT_EQ(ReadFileBytes(path).size(), 10000u + 333 + 4 * 4096);
  EXPECT_EQ(RunDbFileTool("recount", path), "ok");
  TQLVDiskPageManager manager(kLockParams);
  manager.RemoveDatabaseFromExe(path, u"");
  EXPECT_EQ(ReadFileBytes(path), prefix);
  manager.RemoveDatabaseFromExe(PathOf("missing.exe"), u"");  // nothing to do
  // A file that holds only a database becomes empty.
  manager.RemoveDatabaseFromExe(PathOf("plain.db"), u"");
  EXPECT_EQ(ReadFileBytes(PathOf("plain.db")), "");
}

// A closed manager examines whatever file it is given and stays closed. An open one answers only
// for its own file and raises 11296 for another name, even the empty one, instead of returning
// false.
TEST_F(QLVDiskPageManagerTest, IsQuendalDatabaseFileAnswersForClosedAndOpenManagers) {
  const std::string db = MakeDatabase("q.db");
  test::WriteFileBytes(PathOf("noise.bin"), std::string(5000, 'x'));
  TQLVDiskPageManager manager(kLockParams);
  EXPECT_TRUE(manager.IsQuendalDatabaseFile(db, u""));
  EXPECT_FALSE(manager.IsQuendalDatabaseFile(PathOf("noise.bin"), u""));
  EXPECT_FALSE(manager.IsQuendalDatabaseFile(PathOf("missing.db"), u""));
  EXPECT_FALSE(manager.IsDatabaseOpened());
  Open(manager, db, false);
  EXPECT_TRUE(manager.IsQuendalDatabaseFile(db, u""));
  const std::string text = ExpectCode(11296, [&] { manager.IsQuendalDatabaseFile(PathOf("noise.bin"), u""); });
  EXPECT_NE(
      text.find("Invalid parameter DatabaseFileName = " + PathOf("noise.bin") + ", FDatabaseFile.FileName = " + db),
      std::string::npos)
      << text;
  // A name left empty does not make another file the open one.
  ExpectCode(11296, [&] { manager.IsQuendalDatabaseFile("", u""); });
}

// ---- Page I/O bounds --------------------------------------------------------

TEST_F(QLVDiskPageManagerTest, PageRangesAndHeadersAreChecked) {
  TQLVDiskPageManager manager(kLockParams);
  manager.CreateAndOpenDatabase(PathOf("io.db"), u"", 1, 4096, 8, false);
  const int32_t pageNo = WriteNewPage(manager, 0x42);
  // One byte larger than a page, so the calls below that ask for 4001 or 4097 bytes still name a
  // real buffer and only the range check is under test.
  std::vector<uint8_t> buffer(4097);
  // 96 + 4000 = 4096 ends exactly at the page border and is allowed. One byte more gives the 4097
  // reported in the message below.
  manager.ReadFromPage(buffer.data(), pageNo, 96, 4000, true);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(buffer[3999], 0x42);
  // The last byte of a page can be written alone: offset 4095 plus 1 is still within 4096.
  manager.WriteToPage(buffer.data(), pageNo, 4095, 1, true);
  const std::string text = ExpectCode(10476, [&] { manager.ReadFromPage(buffer.data(), pageNo, 96, 4001, true); });
  EXPECT_NE(text.find("Error - invalid page offset = 4097, page size = 4096"), std::string::npos) << text;
  ExpectCode(10477, [&] { manager.WriteToPage(buffer.data(), pageNo, 0, 4097, true); });
  ExpectCode(10476, [&] { manager.ReadFromPage(buffer.data(), pageNo, -1, 10, true); });
  ExpectCode(10471, [&] { manager.GetPageFilePosition(-1); });
  ExpectCode(10471, [&] { manager.GetPageFilePosition(-2); });
  // Past the end of the file: the file's own error, nothing read.
  EXPECT_NE(CodeOf([&] { ReadPageBytes(manager, 50); }), 0);

  TQLVPage page(&manager, nullptr);
  manager.InternalAddPage(&page);
  // Spoils the signature in memory only. The write has to notice it before anything reaches the
  // file.
  page.PageBuffer()[0] = 'X';
  const std::string corrupted = ExpectCode(12291, [&] { manager.DirectWritePage(&page); });
  EXPECT_EQ(corrupted,
            "Error - cannot write page. Page header is corrupted, pageNo = " + std::to_string(page.PageNo()) +
                ", StateType = 3, PageManager.ClassName = TQLVDiskPageManager, PageManager = " + AddressText(&manager) +
                " - Native error: 12291");
  // For index pages the number decides: this page is still among the system pages, whose last
  // number is 6, so a signature is required. Renumbered to 10, the same damaged buffer is written
  // without complaint.
  page.SetStateType(TQLVDBStateType::dbstIndex);
  ExpectCode(12291, [&] { manager.DirectWritePage(&page); });  // a system page needs one all the same
  page.SetPageNo(10);
  manager.DirectWritePage(&page);  // other index pages carry no header
  ExpectCode(12290, [&] { manager.InternalWritePage(nullptr); });
}

TEST_F(QLVDiskPageManagerTest, ClosedManagerRaisesItsCodes) {
  TQLVDiskPageManager manager(kLockParams);
  // Each entry point has its own code for a closed database, so the code alone tells which call
  // was made too early. Closing, by contrast, is allowed and does nothing.
  EXPECT_EQ(ExpectCode(11778, [&] { manager.GetTotalPageCount(); }), "Database is not opened - Native error: 11778");
  ExpectCode(11779, [&] { manager.GetFreePageCount(); });
  ExpectCode(10459, [&] { manager.ReadDBHeader(); });
  ExpectCode(50113, [&] { manager.DirectAddPage(); });
  manager.CloseDatabase();  // nothing to close
}

// ---- Locks between processes and threads ----------------------------------

TEST_F(QLVDiskPageManagerTest, FreeSpaceByteHeldElsewhereTimesOut) {
  const std::string path = MakeDatabase("held.db");
  TQLVDiskPageManager manager(kLockParams);
  Open(manager, path, false);
  uint32_t now = 0;
  manager.SetTickSource([&] { return now += 4000; });  // 10 s pass in three tries
  TQLVDatabaseFile other;
  TQLVAccessMode access = TQLVAccessMode::amReadWrite;
  TQLVShareMode share = TQLVShareMode::smShared;
  other.OpenFile(path, u"", access, share, false);
  // The second handle plays the part of another process that holds the free-space byte, the first
  // of the three locked bytes.
  ASSERT_TRUE(other.LockByte(330, 1, true));
  const std::string text = ExpectCode(11808, [&] { manager.DirectAddPage(); });
  EXPECT_EQ(text, "Error locking FreeSpaceManager in database '" + path + "' - Native error: 11808");
  // Even reading a counter needs the free-space byte while the file is shared, and each caller
  // reports the timeout with its own code.
  ExpectCode(12299, [&] { manager.GetTotalPageCount(); });
  ExpectCode(12300, [&] { manager.GetFreePageCount(); });
  EXPECT_TRUE(manager.LockTableList(true));  // byte 331 is free, 330 is not
  EXPECT_TRUE(manager.UnlockTableList());
  ASSERT_TRUE(other.LockByte(332, 1, true));
  EXPECT_FALSE(manager.LockStoredFunctionManager(true));
  other.UnlockByte(332, 1, true);
  EXPECT_TRUE(manager.LockStoredFunctionManager(true));
  EXPECT_TRUE(other.IsByteLocked(332));
  EXPECT_TRUE(manager.UnlockStoredFunctionManager());
  // Closing needs the free-space byte as well. The failed attempt must leave the manager open,
  // because the lines below go on using it.
  ExpectCode(12298, [&] { manager.CloseDatabase(); });
  other.UnlockByte(330, 1, true);
  // Still 3: the attempt that timed out took no page.
  EXPECT_EQ(manager.DirectAddPage(), 3);
  manager.CloseDatabase();
  other.CloseFile();
}

// Two paths meet here: the table cache allocates and commits through the page manager while a
// reader goes through the database cache to the same file. If they took their locks in opposite
// orders, the threads would block each other and the test would hang.
TEST_F(QLVDiskPageManagerTest, TableCacheAllocatesWhileAThreadReadsThroughTheDatabaseCache) {
  TQLVDiskPageManager manager(kLockParams);
  manager.CreateAndOpenDatabase(PathOf("order.db"), u"", 1, 4096, 8, false);
  std::vector<int32_t> readable;
  for (int i = 0; i < 8; ++i) readable.push_back(WriteNewPage(manager, static_cast<uint8_t>(i)));
  manager.CloseDatabase();
  Open(manager, PathOf("order.db"), false);

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (int32_t pageNo : readable) {
        TQLVPage* page = manager.GetPage(7, pageNo, TQLVDBStateType::dbstData, 0, true, false, false);
        // Page readable[0] was filled with 0, the next with 1 and so on, so the distance from the
        // first number is the expected byte.
        EXPECT_EQ(page->PageData()[0], static_cast<uint8_t>(pageNo - readable[0]));
        manager.PutPage(page);
        manager.ClearCache();  // every read goes to the file again
        ++reads;
      }
    }
  });
  std::set<int32_t> allocated;
  {
    TQLVTableCache table(&manager, &manager.Cache());
    for (int i = 0; i < 200; ++i) {
      TQLVPage* page = table.AddPage(1, TQLVDBStateType::dbstData, 0, false);
      EXPECT_TRUE(allocated.insert(page->PageNo()).second);
      table.PutPage(page);
      // Commits after each ten pages, 20 times in all, so allocation, writing and the reader's
      // file access keep overlapping.
      if (i % 10 == 9) table.ApplyChanges(0, TQLVDBStateType::dbstNone, 0);
    }
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  // Three maps, eight pages written beforehand and 200 allocated ones: 211. A lost update of the
  // counter would show here, and a page handed out twice at the insert above.
  EXPECT_EQ(manager.GetTotalPageCount(), 3 + 8 + 200);
  EXPECT_EQ(allocated.count(3), 0u);
}

// Reads with an empty cache on four threads while a fifth drops the shared
// pages over and over, on an encrypted file: every page object and buffer
// is made, decrypted in place and released again and again. A reader holds
// each page while it looks at it twice: a page dropped from the cache while
// held, or its buffer or object handed to another read, shows other bytes
// (and the address sanitizer a use after release).
TEST_F(QLVDiskPageManagerTest, ReadersKeepTheirPagesWhileTheCacheDropsAndRereadsThem) {
  TQLVDiskPageManager manager(kLockParams);
  manager.CryptoInfo() = PasswordInfo("x");
  manager.CreateAndOpenDatabase(PathOf("churn.db"), u"", 8, 4096, 8, false);
  std::vector<int32_t> pages;
  for (int i = 0; i < 24; ++i) pages.push_back(WriteNewPage(manager, static_cast<uint8_t>(0x40 + i)));
  manager.CloseDatabase();
  Open(manager, PathOf("churn.db"), false);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  std::atomic<int64_t> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        // 7 and 24 have no common divisor, so a thread visits all 24 pages before it repeats one.
        // The threads start at 0, 5, 10 and 15 and therefore mostly hold different pages at any
        // moment.
        const size_t which = (i * 7 + static_cast<uint32_t>(t) * 5) % pages.size();
        TQLVPage* page = manager.GetPage(2 + t, pages[which], TQLVDBStateType::dbstData, 0, true, false, false);
        const uint8_t fill = static_cast<uint8_t>(0x40 + which);
        for (int look = 0; look < 2; ++look) {
          const uint8_t* data = page->PageData();
          // Checks the number, the signature and all 4075 data bytes, so a buffer reused for
          // another page is noticed even when only part of it has been overwritten.
          if (page->PageNo() != pages[which] || std::memcmp(page->PageHeader(), "ACSP", 4) != 0 ||
              std::count(data, data + page->PageDataSize(), fill) != page->PageDataSize()) {
            ++wrong;
          }
          // Gives the clearing thread a chance to run between the two looks, while the page is
          // still held.
          std::this_thread::yield();
        }
        manager.PutPage(page);
        ++reads;
      }
    });
  }
  while (reads.load() < 4) std::this_thread::yield();
  for (int round = 0; round < 400; ++round) {
    manager.ClearCache();
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_GT(reads.load(), 0);
  // The readers only count mismatches, and the count is judged here after they have been joined,
  // so one fault does not flood the output with a message per read.
  EXPECT_EQ(wrong.load(), 0);
  manager.CloseDatabase();
}

}  // namespace
}  // namespace qlv
