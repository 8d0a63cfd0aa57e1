// The disk page store over its journal: a commit cut off by a power cut at
// any write or flush is wholly in the file or not at all once the file is
// opened again, and the journal of an encrypted file holds only ciphertext.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDatabaseFile.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVJournal.h"
#include "engine/storage/QLVPage.h"
#include "storage/DiskDatabaseFixture.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"
#include "support/FaultFileSystem.h"
#include "support/JournalBytes.h"
#include "support/MemoryFileSystem.h"

namespace qlv {
namespace {

using test::ExpectCode;
using test::MemoryFileSystem;
using test::PowerCutMode;
using Bytes = std::vector<uint8_t>;

constexpr TQLVLockParams kJournalLockParams{1, 1};
const std::string kDb = "/m/j.db";
const std::string kJournal = TQLVJournal::PathFor(kDb);
constexpr uint16_t kPageSize = 1024;
constexpr char kSecret[] = "PLAINTEXT-ROW-";

void Fill(TQLVPage& page, uint8_t tag) {
  uint8_t* data = page.PageData();
  const size_t n = static_cast<size_t>(page.PageDataSize());
  data[0] = tag;
  for (size_t i = 1; i < n; ++i) data[i] = static_cast<uint8_t>(kSecret[i % (sizeof kSecret - 1)]);
  data[n - 1] = tag;
}

// The tag a page's data was filled with; -1 for anything else.
int TagOf(TQLVDiskPageManager& manager, int32_t pageNo) {
  TQLVPage page(&manager, nullptr);
  page.SetPageNo(pageNo);
  manager.InternalReadPage(&page);
  const uint8_t tag = page.PageData()[0];
  TQLVPage expected(&manager, nullptr);
  expected.AllocPageBuffer();
  Fill(expected, tag);
  return std::memcmp(page.PageData(), expected.PageData(), static_cast<size_t>(page.PageDataSize())) == 0 ? tag : -1;
}

void WritePage(TQLVDiskPageManager& manager, int32_t pageNo, uint8_t tag) {
  TQLVPage page(&manager, nullptr);
  page.SetPageNo(pageNo);
  manager.InitPage(&page);
  Fill(page, tag);
  manager.DirectWritePage(&page);
}

void Prepare(TQLVDiskPageManager& manager, bool encrypted) {
  manager.SetUseJournal(true);
  if (!encrypted) return;
  manager.CryptoInfo().CryptoAlgorithm = craRijndael_256;
  manager.CryptoInfo().CryptoMode = acmCTS;
  manager.CryptoInfo().Password = "secret";
}

// Opens the database read-write, journaled.
void Open(TQLVDiskPageManager& manager, bool encrypted = false, bool exclusive = true) {
  Prepare(manager, encrypted);
  bool readOnly = false;
  manager.OpenDatabase(kDb, u"", readOnly, exclusive, false);
}

void OpenShared(TQLVDiskPageManager& manager) { Open(manager, false, false); }

// A memory file system holding a database image, and a page store open on
// it.
struct MemoryDatabase {
  MemoryFileSystem fs;
  TQLVDiskPageManager manager{kJournalLockParams, fs};
  explicit MemoryDatabase(const Bytes& image, bool exclusive = true) {
    fs.SetContent(kDb, image);
    Open(manager, false, exclusive);
  }
};

struct Made {
  Bytes Image;
  std::vector<int32_t> Pages;
};

// A closed database of `pageCount` pages tagged 1.
Made MakeDatabase(bool encrypted, int pageCount = 6) {
  MemoryFileSystem fs;
  Made made;
  {
    TQLVDiskPageManager manager(kJournalLockParams, fs);
    Prepare(manager, encrypted);
    manager.CreateAndOpenDatabase(kDb, u"", 4, kPageSize, 8, true);
    for (int i = 0; i < pageCount; ++i) {
      TQLVPage page(&manager, nullptr);
      manager.InternalAddPage(&page);
      Fill(page, 1);
      manager.DirectWritePage(&page);
      made.Pages.push_back(page.PageNo());
    }
    EXPECT_TRUE(test::JournalHoldsNoFrame(fs.Content(kJournal))) << "an exclusive file holds lone writes back";
    manager.CloseDatabase();
  }
  // A clean close writes and flushes what was held back and leaves the
  // journal empty.
  EXPECT_TRUE(test::JournalHoldsNoFrame(fs.Content(kJournal)));
  made.Image = fs.Content(kDb);
  return made;
}

// Runs `script` on the database `image` once for each power cut: at each
// of the script's `events` events and one past them, in each mode. `check`
// gets the file system after the restart and whether the script returned;
// the first fatal failure ends the loop. `seed` varies the tearing.
template <typename Script, typename Check>
void ForEachPowerCut(const Bytes& image, int64_t events, uint32_t seed, Script script, Check check) {
  for (auto mode : {PowerCutMode::LoseAll, PowerCutMode::TornPrefix, PowerCutMode::Scramble}) {
    for (int64_t cut = 1; cut <= events + 1; ++cut) {
      SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << " cut " << cut << " of " << events);
      MemoryFileSystem fs;
      fs.SetContent(kDb, image);
      fs.ArmPowerCut(cut, mode, static_cast<uint32_t>(cut * seed + static_cast<int>(mode)));
      bool returned = false;
      try {
        script(fs);
        returned = true;
      } catch (const EQLVException&) {
      }
      if (!fs.PowerIsOff()) fs.CutPowerNow(mode, seed);
      fs.Restart();
      check(fs, returned);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// How a commit reaches the file: page by page straight to the store, or
// through a table cache, whose write-out names all its pages at once; a
// sparse one changes only every third page, with untouched pages between.
enum class Writer { PageByPage, Cache, SparseCache };

bool Changes(Writer writer, size_t pageIndex) { return writer != Writer::SparseCache || pageIndex % 3 == 0; }

// Every page tagged 2 and eight new pages, so the file grows.
void WriteCommit(TQLVDiskPageManager& manager, const Made& made, Writer writer) {
  if (writer == Writer::PageByPage) {
    for (int32_t pageNo : made.Pages) {
      TQLVPage page(&manager, nullptr);
      page.SetPageNo(pageNo);
      manager.InitPage(&page);
      Fill(page, 2);
      manager.DirectWritePage(&page);
    }
    for (int i = 0; i < 8; ++i) {
      TQLVPage page(&manager, nullptr);
      manager.InternalAddPage(&page);
      Fill(page, 2);
      manager.DirectWritePage(&page);
    }
    return;
  }
  TQLVTableCache table(&manager, &manager.Cache());
  try {
    for (size_t i = 0; i < made.Pages.size(); ++i) {
      if (!Changes(writer, i)) continue;
      TQLVPage* page = table.GetPage(1, made.Pages[i], TQLVDBStateType::dbstData, 0, true, true, false);
      Fill(*page, 2);
      table.PutPage(page);
    }
    // One allocation, as a table takes its pages: one write-out of the maps.
    TQLVPageArray added;
    table.AddPages(added, 8, true, 1, TQLVDBStateType::dbstData, 0, true);
    for (int32_t i = 0; i < added.ItemCount(); ++i) {
      TQLVPage* page = table.GetPage(1, added.GetItem(i), TQLVDBStateType::dbstData, 0, false, false, false);
      Fill(*page, 2);
      table.PutPage(page);
    }
    table.ApplyChanges(0, TQLVDBStateType::dbstNone, 0);
  } catch (...) {
    table.CancelChanges();
    throw;
  }
}

// One commit (WriteCommit). `beforeEnd` sees the files just before the
// commit ends.
template <class F>
void RunCommit(QLVFileSystem& fs, const Made& made, bool encrypted, Writer writer, F&& beforeEnd) {
  TQLVDiskPageManager manager(kJournalLockParams, fs);
  Open(manager, encrypted);
  manager.BeginChangeFrame();
  try {
    WriteCommit(manager, made, writer);
    beforeEnd();
  } catch (...) {
    manager.AbortChangeFrame();
    throw;
  }
  manager.EndChangeFrame();
  manager.CloseDatabase();
}

// The tag all pages `writer` changes carry after an open; -1 when they
// disagree or a page it leaves alone lost its tag 1.
int TagAfterOpen(MemoryFileSystem& fs, const Made& made, bool encrypted, Writer writer = Writer::Cache) {
  TQLVDiskPageManager manager(kJournalLockParams, fs);
  Open(manager, encrypted);
  int tag = TagOf(manager, made.Pages[0]);
  for (size_t i = 0; i < made.Pages.size(); ++i)
    if (TagOf(manager, made.Pages[i]) != (Changes(writer, i) ? tag : 1)) tag = -1;
  manager.CloseDatabase();
  return tag;
}

TEST(QLVDiskJournalTest, PowerCutAtEveryEventOfACommitLeavesItWhollyInOrOut) {
  struct Case {
    bool encrypted;
    Writer writer;
    int pageCount;
  };
  for (const Case& c : {Case{false, Writer::PageByPage, 6}, Case{true, Writer::PageByPage, 6},
                        Case{false, Writer::Cache, 100}, Case{true, Writer::Cache, 20},
                        Case{false, Writer::SparseCache, 60}}) {
    const bool encrypted = c.encrypted;
    const Made made = MakeDatabase(encrypted, c.pageCount);
    int64_t events = 0;
    {
      MemoryFileSystem probe;
      probe.SetContent(kDb, made.Image);
      RunCommit(probe, made, encrypted, c.writer, [] {});
      events = probe.Events();
      // A clean close leaves nothing an open would undo.
      EXPECT_TRUE(test::JournalHoldsNoFrame(probe.Content(kJournal)));
      EXPECT_EQ(TagAfterOpen(probe, made, encrypted, c.writer), 2);
    }
    ASSERT_GT(events, 5);
    SCOPED_TRACE(::testing::Message() << "encrypted " << encrypted << " writer " << static_cast<int>(c.writer));
    ForEachPowerCut(
        made.Image, events, 31, [&](MemoryFileSystem& fs) { RunCommit(fs, made, encrypted, c.writer, [] {}); },
        [&](MemoryFileSystem& fs, bool returned) {
          const int tag = TagAfterOpen(fs, made, encrypted, c.writer);
          if (returned) {
            ASSERT_EQ(tag, 2);
          } else {
            ASSERT_TRUE(tag == 1 || tag == 2) << tag;
          }
        });
    if (HasFatalFailure()) return;
  }
}

// Commits that lengthen an exclusive file by a page write zeros ahead, so
// the next ones overwrite instead of lengthening it again; a power cut at
// any event of them leaves each commit wholly in or out, the zeros never
// pass for a page, and the close trims the file to its pages.
TEST(QLVDiskJournalTest, SmallGrowthOfAnExclusiveFileIsPaddedAheadAndTrimmedAtClose) {
  const Made made = MakeDatabase(false);
  // Three commits, each adding one page tagged 3, 4, 5; `sizes` gets the
  // file's length after each.
  auto script = [&](MemoryFileSystem& fs, std::vector<int32_t>& pages, std::vector<size_t>& sizes) {
    TQLVDiskPageManager manager(kJournalLockParams, fs);
    Open(manager);
    for (uint8_t tag = 3; tag <= 5; ++tag) {
      manager.BeginChangeFrame();
      TQLVPage page(&manager, nullptr);
      manager.InternalAddPage(&page);
      Fill(page, tag);
      manager.DirectWritePage(&page);
      manager.EndChangeFrame();
      pages.push_back(page.PageNo());
      sizes.push_back(fs.Content(kDb).size());
    }
    manager.CloseDatabase();
  };
  std::vector<int32_t> pages;
  int64_t events = 0;
  {
    MemoryFileSystem fs;
    fs.SetContent(kDb, made.Image);
    std::vector<size_t> sizes;
    script(fs, pages, sizes);
    events = fs.Events();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_GE(sizes[0], made.Image.size() + 2 * kPageSize) << "zeros written ahead of the first new page";
    EXPECT_EQ(sizes[1], sizes[0]) << "the next page lands in them";
    EXPECT_EQ(sizes[2], sizes[0]);
    EXPECT_EQ(fs.Content(kDb).size(), made.Image.size() + 3 * kPageSize) << "trimmed to the pages at the close";
    TQLVDiskPageManager manager(kJournalLockParams, fs);
    Prepare(manager, false);
    bool readOnly = true;
    manager.OpenDatabase(kDb, u"", readOnly, true, false);
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(TagOf(manager, pages[i]), static_cast<int>(3 + i));
    manager.CloseDatabase();
  }
  std::vector<int32_t> got;
  ForEachPowerCut(
      made.Image, events, 17,
      [&](MemoryFileSystem& fs) {
        got.clear();
        std::vector<size_t> sizes;
        script(fs, got, sizes);
      },
      [&](MemoryFileSystem& fs, bool) {
        TQLVDiskPageManager manager(kJournalLockParams, fs);
        Open(manager);
        const int32_t total = manager.GetTotalPageCount();
        for (size_t i = 0; i < pages.size(); ++i) {
          // A returned commit's page is there; the interrupted one's, if
          // counted, holds its page or nothing of it.
          if (i < got.size()) {
            ASSERT_EQ(TagOf(manager, pages[i]), static_cast<int>(3 + i));
          } else if (pages[i] < total) {
            const int tag = TagOf(manager, pages[i]);
            ASSERT_TRUE(tag == -1 || tag == 0 || tag == static_cast<int>(3 + i)) << tag;
          }
        }
        for (int32_t pageNo : made.Pages) ASSERT_EQ(TagOf(manager, pageNo), 1);
        manager.CloseDatabase();
      });
}

TEST(QLVDiskJournalTest, CommitThroughACacheFlushesTheJournalForTheBatchNotPerPage) {
  const Made made = MakeDatabase(false, 100);
  MemoryDatabase db(made.Image);
  const int64_t journalBefore = db.fs.FlushesOf("-journal");
  const int64_t databaseBefore = db.fs.Flushes() - journalBefore;
  const uint64_t countedBefore = db.manager.DatabaseFile().Journal()->FlushCount();
  db.manager.BeginChangeFrame();
  WriteCommit(db.manager, made, Writer::Cache);
  db.manager.EndChangeFrame();
  const int64_t journalFlushes = db.fs.FlushesOf("-journal") - journalBefore;
  const int64_t databaseFlushes = db.fs.Flushes() - db.fs.FlushesOf("-journal") - databaseBefore;
  // The maps and free-space header of the allocation, the pages, the
  // emptying: one flush each, however many pages.
  EXPECT_LE(journalFlushes, 3);
  EXPECT_EQ(db.manager.DatabaseFile().Journal()->FlushCount() - countedBefore, static_cast<uint64_t>(journalFlushes));
  EXPECT_EQ(databaseFlushes, 1);
  EXPECT_TRUE(test::JournalHoldsNoFrame(db.fs.Content(kJournal)));
  db.manager.CloseDatabase();
  EXPECT_EQ(TagAfterOpen(db.fs, made, false), 2);
}

// A commit of more pages than the journal remembers the new bytes of
// (1 MiB): the journal still keeps only what changes, each page is compared
// with the file once, in windows as it is named, and not again as it is
// written; pages named ahead by PrepareWrites are not named again. A page
// taken for a change after that naming is named again, and an undone commit
// gives every byte back.
TEST(QLVDiskJournalTest, ACommitPastTheRememberedBytesKeepsOnlyChangesAndReadsEachPageOnce) {
  const Made made = MakeDatabase(false, 1200);
  struct Case {
    bool namedAhead;
    bool changedAfter;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "named ahead " << c.namedAhead << " changed after " << c.changedAfter);
    MemoryDatabase db(made.Image);
    TQLVTableCache table(&db.manager, &db.manager.Cache());
    db.manager.BeginChangeFrame();
    // Fill changes a page's first and last data bytes only.
    for (int32_t pageNo : made.Pages) {
      TQLVPage* page = table.GetPage(1, pageNo, TQLVDBStateType::dbstData, 0, true, true, false);
      Fill(*page, 2);
      table.PutPage(page);
    }
    if (c.namedAhead) table.PrepareWrites();
    if (c.changedAfter) {
      TQLVPage* page = table.GetPage(1, made.Pages[7], TQLVDBStateType::dbstData, 0, true, true, false);
      page->PageData()[kPageSize / 2] ^= 0xFF;
      table.PutPage(page);
    }
    const int64_t readsBefore = db.fs.ReadsOf("j.db");
    table.ApplyChanges(0, TQLVDBStateType::dbstNone, 0);
    const int64_t reads = db.fs.ReadsOf("j.db") - readsBefore;
    if (c.namedAhead && !c.changedAfter) {
      EXPECT_EQ(reads, 0) << "named once, ahead";
    } else {
      EXPECT_LT(reads, 10) << "read in windows, never page by page";
    }
    EXPECT_LT(db.fs.Content(kJournal).size(), made.Pages.size() * 64) << "changed bytes only, not whole pages";
    EXPECT_TRUE(db.manager.AbortChangeFrame());
    db.manager.CloseDatabase();
    EXPECT_EQ(db.fs.Content(kDb), made.Image) << "the undone commit left every byte as it was";
  }
}

// A commit through a cache writes its runs of consecutive pages with one
// write each. That write failing, or taking only part of its bytes, fails
// the commit, and the file is as the last commit left it.
TEST(QLVDiskJournalTest, AGatheredWriteThatFailsOrFallsShortLeavesTheLastCommit) {
  for (const bool encrypted : {false, true}) {
    const Made made = MakeDatabase(encrypted, 100);
    int writes = 0;
    // Writes up to the commit's end: its pages are among them.
    int commitWrites = 0;
    std::vector<size_t> sizes;
    {
      MemoryFileSystem memory;
      memory.SetContent(kDb, made.Image);
      test::FaultFileSystem faults(memory);
      RunCommit(faults, made, encrypted, Writer::Cache, [&] { commitWrites = faults.Plan().writes; });
      writes = faults.Plan().writes;
      sizes = faults.Plan().writeSizes;
      EXPECT_EQ(TagAfterOpen(memory, made, encrypted), 2);
    }
    // 108 pages of a file and its journal in far fewer writes, the pages in
    // runs of many.
    EXPECT_LT(writes, 40) << encrypted;
    EXPECT_GE(*std::max_element(sizes.begin(), sizes.end()), size_t{100} * kPageSize) << encrypted;
    for (const bool shortWrite : {false, true}) {
      for (int at = 1; at <= writes; ++at) {
        SCOPED_TRACE(::testing::Message() << "encrypted " << encrypted << " short " << shortWrite << " at " << at);
        MemoryFileSystem memory;
        memory.SetContent(kDb, made.Image);
        test::FaultFileSystem faults(memory);
        (shortWrite ? faults.Plan().shortWriteAt : faults.Plan().failWriteAt) = at;
        bool returned = false;
        try {
          RunCommit(faults, made, encrypted, Writer::Cache, [] {});
          returned = true;
        } catch (const EQLVException&) {
        }
        // A fault past the pages (the journal's emptying, the close) may
        // leave the commit in; one in a run of pages never does.
        const int tag = TagAfterOpen(memory, made, encrypted);
        if (returned) {
          ASSERT_EQ(tag, 2);
        } else if (at <= commitWrites && sizes[static_cast<size_t>(at - 1)] > kPageSize) {
          ASSERT_EQ(tag, 1);
        } else {
          ASSERT_TRUE(tag == 1 || tag == 2) << tag;
        }
      }
    }
  }
}

int32_t UsedPages(TQLVDiskPageManager& manager) {
  return manager.GetTotalPageCount() - manager.GetFreePageCount();
}

// Pages an exclusive file allocates outside a commit (as a cursor makes its
// pages before it posts) publish nothing at once: the maps' writes wait for
// the next commit and go with its frame, which then costs one journal flush
// for its batch and one to empty the journal. A power cut anywhere leaves
// the commit and those allocations together, or neither.
TEST(QLVDiskJournalTest, AllocationsBeforeACommitOfAnExclusiveFileGoWithItsFrame) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const Made made = MakeDatabase(encrypted);
    int32_t usedBefore = 0;
    {
      MemoryFileSystem fs;
      fs.SetContent(kDb, made.Image);
      TQLVDiskPageManager manager(kJournalLockParams, fs);
      Open(manager, encrypted);
      usedBefore = UsedPages(manager);
    }
    // Allocates 8 pages, then commits them and the old pages tagged 2.
    auto run = [&](MemoryFileSystem& fs, std::vector<int32_t>& added, bool probe) {
      TQLVDiskPageManager manager(kJournalLockParams, fs);
      Open(manager, encrypted);
      const int64_t events = fs.Events();
      for (int i = 0; i < 8; ++i) added.push_back(manager.DirectAddPage());
      if (probe) {
        EXPECT_EQ(fs.Events(), events) << "an allocation outside a commit touches no file";
        EXPECT_EQ(UsedPages(manager), usedBefore + 8);
      }
      const int64_t journalFlushes = fs.FlushesOf("-journal");
      manager.BeginChangeFrame();
      try {
        // Named first, as a cache's write-out names its pages.
        std::vector<int32_t> pages = made.Pages;
        pages.insert(pages.end(), added.begin(), added.end());
        manager.PrepareWrites(pages, {});
        for (int32_t pageNo : pages) WritePage(manager, pageNo, 2);
      } catch (...) {
        manager.AbortChangeFrame();
        throw;
      }
      manager.EndChangeFrame();
      if (probe) {
        EXPECT_EQ(fs.FlushesOf("-journal") - journalFlushes, 2);
      }
      manager.CloseDatabase();
    };
    std::vector<int32_t> added;
    int64_t events = 0;
    {
      MemoryFileSystem probe;
      probe.SetContent(kDb, made.Image);
      run(probe, added, true);
      events = probe.Events();
    }
    ForEachPowerCut(
        made.Image, events, 17,
        [&](MemoryFileSystem& fs) {
          std::vector<int32_t> pages;
          run(fs, pages, false);
        },
        [&](MemoryFileSystem& fs, bool returned) {
          TQLVDiskPageManager manager(kJournalLockParams, fs);
          Open(manager, encrypted);
          int tag = TagOf(manager, made.Pages[0]);
          for (int32_t pageNo : made.Pages)
            if (TagOf(manager, pageNo) != tag) tag = -1;
          if (returned) {
            ASSERT_EQ(tag, 2);
          }
          ASSERT_TRUE(tag == 1 || tag == 2) << tag;
          if (tag == 1) {
            ASSERT_EQ(UsedPages(manager), usedBefore) << "the allocations outlived their commit";
          } else {
            ASSERT_EQ(UsedPages(manager), usedBefore + 8);
            for (int32_t pageNo : added) ASSERT_EQ(TagOf(manager, pageNo), 2) << pageNo;
          }
          manager.CloseDatabase();
        });
  }
}

// A commit undone in place takes back its own writes only: pages an
// exclusive file allocated before it, still held back, stay allocated and
// are never handed out again.
TEST(QLVDiskJournalTest, AnUndoneCommitKeepsTheAllocationsMadeBeforeIt) {
  const Made made = MakeDatabase(false);
  MemoryFileSystem fs;
  fs.SetContent(kDb, made.Image);
  int32_t used = 0;
  int32_t before = 0;
  {
    TQLVDiskPageManager manager(kJournalLockParams, fs);
    Open(manager);
    used = UsedPages(manager);
    before = manager.DirectAddPage();
    manager.BeginChangeFrame();
    WritePage(manager, made.Pages[0], 2);
    WritePage(manager, before, 2);
    const int32_t within = manager.DirectAddPage();
    EXPECT_TRUE(manager.AbortChangeFrame());
    EXPECT_EQ(TagOf(manager, made.Pages[0]), 1);
    EXPECT_EQ(UsedPages(manager), used + 1);
    const int32_t next = manager.DirectAddPage();
    EXPECT_NE(next, before);
    EXPECT_EQ(next, within) << "the undone commit's page is free again";
    manager.CloseDatabase();
  }
  TQLVDiskPageManager manager(kJournalLockParams, fs);
  Open(manager);
  EXPECT_EQ(UsedPages(manager), used + 2) << "the close makes what was held back durable";
  manager.CloseDatabase();
}

// What an exclusive file holds back reads as if it were written: over the
// file, past its end (a gap reads zeros), under a live byte written at once;
// a cut of the length comes after it, as it did in time; a frame, or the
// close, puts it in the file.
TEST(QLVDiskJournalTest, HeldBackWritesReadAsIfWritten) {
  MemoryFileSystem fs;
  TQLVDatabaseFile file(fs);
  file.CreateAndOpenFile(kDb, u"");
  Bytes expected(4096, 1);
  file.WriteBuffer(expected.data(), 4096, 0, 1);
  file.OpenJournal(kPageSize, kPageSize, true, 1000, true);
  file.HoldLoneWrites(true);
  const int64_t events = fs.Events();
  auto write = [&](int64_t pos, int64_t count, uint8_t value, bool journaled = true) {
    const Bytes bytes(static_cast<size_t>(count), value);
    file.WriteBuffer(bytes.data(), count, pos, 1, false, journaled);
    if (static_cast<int64_t>(expected.size()) < pos + count) expected.resize(static_cast<size_t>(pos + count), 0);
    std::fill_n(expected.begin() + pos, count, value);
  };
  auto readAll = [&] {
    Bytes read(static_cast<size_t>(file.GetSize()));
    file.ReadBuffer(read.data(), static_cast<int64_t>(read.size()), 0, 1);
    return read;
  };
  write(1000, 100, 2);
  write(6000, 10, 3);
  write(1050, 100, 4);
  write(990, 20, 5);
  write(1020, 2, 6, false);
  EXPECT_EQ(fs.Events(), events + 1) << "only the live bytes reached the file";
  EXPECT_EQ(file.GetSize(), 6010);
  EXPECT_EQ(readAll(), expected);
  Bytes part(30);
  ExpectCode(11673, [&] { file.ReadBuffer(part.data(), 30, 5990, 1); });

  file.SetSize(5000);
  expected.resize(5000);
  EXPECT_EQ(readAll(), expected);
  EXPECT_EQ(fs.Content(kDb), expected);

  write(3000, 10, 7);
  write(5500, 10, 8);
  ASSERT_TRUE(file.TryBeginFrame());
  file.EndFrame();
  EXPECT_EQ(fs.Content(kDb), expected);
  EXPECT_TRUE(test::JournalHoldsNoFrame(fs.Content(kJournal)));

  write(100, 10, 9);
  file.CloseFile();
  EXPECT_EQ(fs.Content(kDb), expected);
  EXPECT_TRUE(test::JournalHoldsNoFrame(fs.Content(kJournal)));
}

TEST(QLVDiskJournalTest, JournalOfAnEncryptedFileHoldsNoPlaintextAndReadOnlyOpensRefuseItHot) {
  const Made made = MakeDatabase(true);
  MemoryFileSystem fs;
  fs.SetContent(kDb, made.Image);
  Bytes journal, changed;
  try {
    RunCommit(fs, made, true, Writer::PageByPage, [&] {
      journal = fs.Content(kJournal);
      changed = fs.Content(kDb);
      throw std::runtime_error("the process dies here");
    });
  } catch (const std::runtime_error&) {
  }
  ASSERT_GT(journal.size(), 6u * kPageSize) << "every old page is in the journal";
  const std::string secret(kSecret);
  EXPECT_EQ(std::search(journal.begin(), journal.end(), secret.begin(), secret.end()), journal.end());

  // The dead writer's frame, as a crash would leave it.
  MemoryFileSystem crashed;
  crashed.SetContent(kDb, changed);
  crashed.SetContent(kJournal, journal);
  {
    TQLVDiskPageManager manager(kJournalLockParams, crashed);
    Prepare(manager, true);
    bool readOnly = true;
    ExpectCode(50364, [&] { manager.OpenDatabase(kDb, u"", readOnly, false, false); });
  }
  EXPECT_EQ(crashed.Content(kDb), changed);
  EXPECT_EQ(TagAfterOpen(crashed, made, true), 1);
  EXPECT_TRUE(test::JournalHoldsNoFrame(crashed.Content(kJournal)));
}

// An encrypted file's commit names a page stored plain with its new bytes,
// so the journal keeps only the bytes that change; an encrypted page it
// keeps whole. Entries without a page, a buffer or a number between them
// change neither, and an undone commit puts every byte back.
TEST(QLVDiskJournalTest, AnEncryptedFilesPlainPagesAreJournaledByTheirChangesOnly) {
  const Made made = MakeDatabase(true, 2);
  const int32_t coded = made.Pages[0];
  const int32_t plainNo = made.Pages[1];
  MemoryFileSystem fs;
  fs.SetContent(kDb, made.Image);
  auto init = [](TQLVDiskPageManager& manager, TQLVPage& page, int32_t pageNo, uint8_t tag) {
    page.SetPageNo(pageNo);
    manager.InitPage(&page);
    Fill(page, tag);
  };
  Bytes stored(kPageSize);
  {
    // The second page becomes one kept plain: an active-session page.
    TQLVDiskPageManager manager(kJournalLockParams, fs);
    Open(manager, true);
    TQLVPage page(&manager, nullptr);
    init(manager, page, plainNo, 3);
    EncodeFixed<uint16_t>(page.PageBuffer() + 16, static_cast<uint16_t>(TQLVPageTypeID::ptActiveSessions));
    manager.DirectWritePage(&page);
    manager.ReadFromPage(stored.data(), plainNo, 0, kPageSize, true);
    ASSERT_EQ(std::memcmp(stored.data(), page.PageBuffer(), kPageSize), 0) << "stored as it is";
    manager.CloseDatabase();
  }
  const Bytes image = fs.Content(kDb);
  constexpr size_t kChanged = 4;
  constexpr int64_t kRecordOverhead = 12 + 4;

  // The journal's length once the pages are named, and the file after the
  // commit is undone.
  auto journaled = [&](bool withPlain) {
    fs.SetContent(kDb, image);
    TQLVDiskPageManager manager(kJournalLockParams, fs);
    Open(manager, true);
    TQLVPage encrypted(&manager, nullptr);
    init(manager, encrypted, coded, 2);
    TQLVPage plain(&manager, nullptr);
    plain.SetPageNo(plainNo);
    plain.AllocPageBuffer();
    std::memcpy(plain.PageBuffer(), stored.data(), kPageSize);
    for (size_t i = 0; i < kChanged; ++i) plain.PageData()[100 + i] ^= 0xFF;
    TQLVPage bufferless(&manager, nullptr);
    bufferless.SetPageNo(coded);
    TQLVPage unnumbered(&manager, nullptr);
    unnumbered.SetPageNo(-1);
    unnumbered.AllocPageBuffer();
    std::vector<TQLVPage*> named{nullptr, &encrypted, &bufferless, &unnumbered};
    if (withPlain) named.push_back(&plain);
    manager.BeginChangeFrame();
    manager.PrepareWrites(std::span<TQLVPage* const>(named), {});
    const auto length = static_cast<int64_t>(fs.Content(kJournal).size());
    std::vector<TQLVPage*> written{&encrypted};
    if (withPlain) written.push_back(&plain);
    size_t count = 0;
    manager.DirectWritePages(written, count);
    EXPECT_EQ(count, written.size());
    EXPECT_TRUE(manager.AbortChangeFrame());
    manager.CloseDatabase();
    EXPECT_EQ(fs.Content(kDb), image) << "the undone commit left every byte as it was";
    return length;
  };
  const int64_t encryptedOnly = journaled(false);
  EXPECT_GE(encryptedOnly, kPageSize + kRecordOverhead) << "the encrypted page whole";
  EXPECT_EQ(journaled(true) - encryptedOnly, static_cast<int64_t>(kChanged) + kRecordOverhead);
}

// A write outside a commit stays in the journal as a complete frame, the
// file unflushed; a commit over the same page then journals what that
// write made. A power cut can lose both writes: the first shared open must
// undo the complete frame with the hot one, or the hot frame's old content
// (never durable) lands in the file. While another open has the file, the
// complete frame is its and stays.
TEST(QLVDiskJournalTest, FirstSharedOpenAfterAPowerCutUndoesCompleteFramesWithTheHotOne) {
  const Made made = MakeDatabase(false);
  MemoryFileSystem fs;
  fs.SetContent(kDb, made.Image);
  {
    TQLVDiskPageManager writer(kJournalLockParams, fs);
    OpenShared(writer);
    WritePage(writer, made.Pages[0], 3);
    // Open until the power goes: its close would flush what the frame covers.
    TQLVDiskPageManager other(kJournalLockParams, fs);
    OpenShared(other);
    EXPECT_EQ(TagOf(other, made.Pages[0]), 3) << "a complete frame of a live open is played back";
    writer.BeginChangeFrame();
    WritePage(writer, made.Pages[0], 2);
    fs.CutPowerNow(PowerCutMode::LoseAll, 1);
  }
  fs.Restart();
  TQLVDiskPageManager manager(kJournalLockParams, fs);
  OpenShared(manager);
  // What the database does once it finds no session slot held elsewhere.
  manager.RecoverKeptFrames([] { return true; });
  EXPECT_EQ(TagOf(manager, made.Pages[0]), 1);
}

// What two processes did to one shared file: pages taken in turn, one
// released, a commit of one of them, more pages taken after it, then both
// closed (a clean close flushes the file: it makes allocations durable as a
// commit does).
struct TakeScript {
  int32_t UsedBefore = 0;
  int32_t UsedAtCommit = -1;  // set once the commit returned
  int32_t UsedAtEnd = -1;     // set before the closes
  bool Closed = false;        // the first close returned with the power on
  int64_t JournalFlushesOfARun = 0;
};

void RunTakeScript(MemoryFileSystem& fs, TakeScript& out) {
  TQLVDiskPageManager a(kJournalLockParams, fs);
  TQLVDiskPageManager b(kJournalLockParams, fs);
  OpenShared(a);
  OpenShared(b);
  out.UsedBefore = UsedPages(a);
  std::set<int32_t> held;
  auto take = [&](TQLVDiskPageManager& manager, int count) {
    for (int i = 0; i < count; ++i) {
      const int32_t pageNo = manager.DirectAddPage();
      EXPECT_TRUE(held.insert(pageNo).second) << "page " << pageNo << " taken twice";
    }
  };
  take(a, 3);
  take(b, 2);
  const int64_t flushes = fs.FlushesOf("-journal");
  take(a, 40);
  out.JournalFlushesOfARun = fs.FlushesOf("-journal") - flushes;
  a.InternalRemovePage(*held.begin());
  held.erase(held.begin());
  take(b, 1);
  // Its flush of the file makes every allocation before it durable.
  a.BeginChangeFrame();
  WritePage(a, *held.rbegin(), 5);
  a.EndChangeFrame();
  out.UsedAtCommit = UsedPages(a);
  take(b, 20);
  take(a, 2);
  out.UsedAtEnd = UsedPages(a);
  a.CloseDatabase();
  // A close reports no failure of its flush.
  out.Closed = !fs.PowerIsOff();
  b.CloseDatabase();
}

// Processes that take pages of a shared file in turn never take the same
// page; a run of allocations flushes the journal for the map ranges new to
// its writer's frame, not per page (the frame goes on while no other
// process wrote). A power cut anywhere leaves the maps as the last commit
// made them once the first open alone undid the frames kept since.
TEST(QLVDiskJournalTest, PagesTakenByTwoProcessesOfASharedFileSurviveAPowerCutAsLastCommitted) {
  const Made made = MakeDatabase(false);
  TakeScript probe;
  int64_t events = 0;
  {
    MemoryFileSystem fs;
    fs.SetContent(kDb, made.Image);
    RunTakeScript(fs, probe);
    events = fs.Events();
  }
  ASSERT_GE(probe.UsedAtCommit, probe.UsedBefore + 45);
  ASSERT_EQ(probe.UsedAtEnd, probe.UsedAtCommit + 22);
  EXPECT_LE(probe.JournalFlushesOfARun, 4) << "40 pages taken";
  TakeScript run;
  ForEachPowerCut(
      made.Image, events, 17,
      [&](MemoryFileSystem& fs) {
        run = TakeScript{};
        RunTakeScript(fs, run);
      },
      [&](MemoryFileSystem& fs, bool) {
        TQLVDiskPageManager manager(kJournalLockParams, fs);
        OpenShared(manager);
        manager.RecoverKeptFrames([] { return true; });
        const int32_t used = UsedPages(manager);
        if (run.Closed) {
          ASSERT_EQ(used, probe.UsedAtEnd);
        } else if (run.UsedAtCommit >= 0) {
          ASSERT_TRUE(used == probe.UsedAtCommit || (run.UsedAtEnd >= 0 && used == probe.UsedAtEnd)) << used;
        } else {
          ASSERT_TRUE(used == probe.UsedBefore || used == probe.UsedAtCommit) << used;
        }
      });
}

// The bound a shared store gives page numbers read from pages is the file's
// count as of now, whoever took or dropped pages since its own last look.
TEST(QLVDiskJournalTest, PageNumberBoundOfASharedFileFollowsOtherProcesses) {
  const Made made = MakeDatabase(false);
  MemoryFileSystem fs;
  fs.SetContent(kDb, made.Image);
  TQLVDiskPageManager a(kJournalLockParams, fs);
  TQLVDiskPageManager b(kJournalLockParams, fs);
  OpenShared(a);
  OpenShared(b);
  const int32_t start = b.PageNumberLimit();
  EXPECT_EQ(start, a.GetTotalPageCount());
  std::vector<int32_t> taken;
  for (int i = 0; i < 20; ++i) taken.push_back(a.DirectAddPage());
  EXPECT_EQ(b.PageNumberLimit(), start + 20);
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) a.InternalRemovePage(*it);
  EXPECT_EQ(b.PageNumberLimit(), start) << "the free pages at the end dropped";
  b.DirectAddPage();
  EXPECT_EQ(a.PageNumberLimit(), start + 1);
  b.CloseDatabase();
  a.CloseDatabase();
}

// A lock call that fails for any other reason than a holder (here: the
// power is gone) raises at once instead of waiting out the lock budget.
TEST(QLVDiskJournalTest, ALockCallThatFailsRaisesAtOnce) {
  const Made made = MakeDatabase(false);
  MemoryDatabase db(made.Image, false);
  uint32_t now = 0;
  int ticks = 0;
  db.manager.SetTickSource([&] {
    ++ticks;
    return now += 1000;
  });
  db.fs.CutPowerNow(PowerCutMode::LoseAll, 1);
  ExpectCode(50445, [&] { db.manager.LockFreeSpaceManager(true); });
  EXPECT_LT(ticks, 3);
}

TEST(QLVDiskJournalTest, FolderThatCannotHoldTheJournalLeavesTheFileReadableAndRefusesChanges) {
  const Made made = MakeDatabase(false);
  MemoryFileSystem fs;
  fs.SetContent(kDb, made.Image);
  fs.RefuseCreate(kJournal);
  TQLVDiskPageManager manager(kJournalLockParams, fs);
  Open(manager);
  EXPECT_EQ(TagOf(manager, made.Pages[0]), 1);
  TQLVPage page(&manager, nullptr);
  page.SetPageNo(made.Pages[0]);
  manager.InitPage(&page);
  Fill(page, 2);
  const std::string text = ExpectCode(50360, [&] { manager.DirectWritePage(&page); });
  EXPECT_NE(text.find(kJournal), std::string::npos) << text;
  ExpectCode(50360, [&] { manager.BeginChangeFrame(); });
  EXPECT_EQ(fs.Content(kDb), made.Image);
}

// The journal's folder entry is made durable with the journal: a power
// cut right after the open that made it leaves it there.
TEST(QLVDiskJournalTest, AJournalMadeAtOpenOutlivesAPowerCutRightAfter) {
  const Made made = MakeDatabase(false);
  MemoryFileSystem fs;
  fs.SetContent(kDb, made.Image);
  {
    TQLVDiskPageManager manager(kJournalLockParams, fs);
    OpenShared(manager);
    ASSERT_TRUE(fs.Exists(kJournal));
    fs.CutPowerNow(PowerCutMode::LoseAll, 1);
  }
  fs.Restart();
  EXPECT_TRUE(fs.Exists(kJournal));
}

// Over real files: what the system gives the journal, and what it refuses
// to take for one.
class QLVDiskJournalFileTest : public test::TDiskTestFolder {
 protected:
  // A closed database at `name`, its journal gone.
  std::string MakeDatabaseFile(const std::string& name) {
    const std::string path = PathOf(name);
    {
      TQLVDiskPageManager manager(kJournalLockParams);
      manager.SetUseJournal(true);
      manager.CreateAndOpenDatabase(path, u"", 4, kPageSize, 8, true);
      manager.CloseDatabase();
    }
    ::unlink(TQLVJournal::PathFor(path).c_str());
    return path;
  }
};

// A commit whose flush of the file fails is undone in place, and the pages
// it published in the caches go with it: a read after it finds the file's.
TEST_F(QLVDiskJournalFileTest, ACommitWhoseFlushFailsLeavesNoPageOfItCached) {
  test::FaultFileSystem faults;
  TQLVDiskPageManager manager(kJournalLockParams, faults);
  manager.SetUseJournal(true);
  manager.CreateAndOpenDatabase(PathOf("flush.db"), u"", 4, kPageSize, 8, true);
  const int32_t pageNo = manager.DirectAddPage();
  manager.BeginChangeFrame();
  WritePage(manager, pageNo, 1);
  manager.EndChangeFrame();
  // A table's cache, as a table opens it.
  TQLVTableCache table(&manager, &manager.Cache());
  table.SetTableID(1);
  table.ImportPagesFromParent();
  manager.BeginChangeFrame();
  TQLVPage* page = table.GetPage(1, pageNo, TQLVDBStateType::dbstData, 0, true, true, false);
  Fill(*page, 2);
  table.PutPage(page);
  table.ApplyChanges(0, TQLVDBStateType::dbstNone, 0);
  faults.Plan().failFlushAt = faults.Plan().flushes + 1;
  ExpectCode(30379, [&] { manager.EndChangeFrame(); });
  EXPECT_EQ(TagOf(manager, pageNo), 1) << "the file";
  page = table.GetPage(1, pageNo, TQLVDBStateType::dbstData, 0, true, false, false);
  EXPECT_EQ(page->PageData()[0], 1) << "the cache";
  table.PutPage(page);
  manager.CloseDatabase();
}

// The journal holds the database's bytes: nobody the database's bits keep
// out may read it either.
TEST_F(QLVDiskJournalFileTest, AJournalTakesTheDatabasesPermissionBits) {
  for (const mode_t bits : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    SCOPED_TRACE(std::to_string(bits));
    const std::string db = MakeDatabaseFile("p" + std::to_string(bits) + ".db");
    ASSERT_EQ(::chmod(db.c_str(), bits), 0);
    // Whatever the umask would give a new file.
    const mode_t old = ::umask(bits == 0664 ? 077 : 002);
    TQLVDiskPageManager manager(kJournalLockParams);
    manager.SetUseJournal(true);
    bool readOnly = false;
    manager.OpenDatabase(db, u"", readOnly, false, false);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(TQLVJournal::PathFor(db).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, bits);
    manager.CloseDatabase();
  }
}

// A link at the journal's path could send the database's old bytes to any
// file, or play one back that is no journal: it is refused, read-write or
// read-only, made anew or opened, and what it points at stays as it was.
TEST_F(QLVDiskJournalFileTest, ALinkAtTheJournalsPathIsRefusedNeverFollowed) {
  const std::string db = MakeDatabaseFile("l.db");
  const std::string journal = TQLVJournal::PathFor(db);
  const std::string image = test::ReadFileBytes(db);
  const std::string target = PathOf("elsewhere");
  const std::string nothing = PathOf("nothing");
  test::WriteFileBytes(target, "not a journal");
  const struct {
    const char* Name;
    std::string PointsAt;
  } links[] = {{"link to a file", target}, {"dangling link", nothing}};
  for (const auto& link : links) {
    SCOPED_TRACE(link.Name);
    ::unlink(journal.c_str());
    ASSERT_EQ(::symlink(link.PointsAt.c_str(), journal.c_str()), 0);
    for (const bool readOnlyOpen : {false, true}) {
      SCOPED_TRACE(readOnlyOpen ? "read-only" : "read-write");
      TQLVDiskPageManager manager(kJournalLockParams);
      manager.SetUseJournal(true);
      bool readOnly = readOnlyOpen;
      const std::string text = ExpectCode(50371, [&] { manager.OpenDatabase(db, u"", readOnly, false, false); });
      EXPECT_NE(text.find(journal), std::string::npos) << text;
    }
    {
      const std::string made = PathOf("c.db");
      const std::string madeJournal = TQLVJournal::PathFor(made);
      ASSERT_EQ(::symlink(link.PointsAt.c_str(), madeJournal.c_str()), 0);
      TQLVDiskPageManager manager(kJournalLockParams);
      manager.SetUseJournal(true);
      ExpectCode(50371, [&] { manager.CreateAndOpenDatabase(made, u"", 4, kPageSize, 8, true); });
      ::unlink(madeJournal.c_str());
    }
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_symlink(journal, error));
    EXPECT_EQ(test::ReadFileBytes(target), "not a journal");
    EXPECT_FALSE(std::filesystem::exists(nothing, error));
  }
  EXPECT_EQ(test::ReadFileBytes(db), image);
}

// Two processes of one shared file, each about its own work: one commits
// transactions that take and release pages (its frame holds the journal's
// writer lock and wants the free-space lock inside), the other takes and
// releases pages outside any commit (its maps' writes want a frame of their
// own). Neither may wait for the one lock while holding the other: every
// call returns well within the lock budget and none is refused.
TEST_F(QLVDiskJournalFileTest, CommitsAndAllocationsOfTwoProcessesNeverStallEachOther) {
  const std::string path = MakeDatabaseFile("two.db");
  constexpr size_t kHeld = 6;
  auto open = [&](TQLVDiskPageManager& manager) {
    manager.SetUseJournal(true);
    bool readOnly = false;
    manager.OpenDatabase(path, u"", readOnly, false, false);
  };
  int32_t usedBefore = 0;
  {
    TQLVDiskPageManager manager(kJournalLockParams);
    open(manager);
    usedBefore = UsedPages(manager);
    manager.CloseDatabase();
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
  // Answers a failure's text, empty when the process kept going to the end.
  auto work = [&](bool commits) -> std::string {
    TQLVDiskPageManager manager(kJournalLockParams);
    open(manager);
    const auto budget = std::chrono::milliseconds(manager.ByteLockWaitTime());
    std::vector<int32_t> held;
    int rounds = 0;
    // Enough rounds to be back at kHeld pages also when a loaded machine
    // starts this process late.
    while (rounds < static_cast<int>(kHeld) || Clock::now() < deadline) {
      const auto start = Clock::now();
      try {
        if (commits) manager.BeginChangeFrame();
        held.push_back(manager.DirectAddPage());
        held.push_back(manager.DirectAddPage());
        if (commits) WritePage(manager, held.back(), static_cast<uint8_t>(rounds));
        while (held.size() > kHeld) {
          manager.InternalRemovePage(held.front());
          held.erase(held.begin());
        }
        if (commits) manager.EndChangeFrame();
      } catch (const EQLVException& e) {
        if (commits) manager.AbortChangeFrame();
        return (commits ? "committer, round " : "allocator, round ") + std::to_string(rounds) + ": " + e.what();
      }
      if (Clock::now() - start > budget / 2)
        return (commits ? "committer" : "allocator") + std::string(" waited out the lock budget");
      ++rounds;
    }
    manager.CloseDatabase();
    return held.size() == kHeld ? "" : "kept " + std::to_string(held.size()) + " pages";
  };
  // The opens too take the maps' lock.
  auto run = [&](bool commits) -> std::string {
    try {
      return work(commits);
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const std::string failure = run(true);
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    ::_exit(failure.empty() ? 0 : 1);
  }
  const std::string failure = run(false);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the committing process failed";
  // Each kept its last pages; every other one went back.
  TQLVDiskPageManager manager(kJournalLockParams);
  open(manager);
  EXPECT_EQ(UsedPages(manager), usedBefore + 2 * static_cast<int32_t>(kHeld));
}

// A commit that fails is undone at once in the running process, not left
// for the next open: the pages, the length and the maps in memory are back
// where the commit began.
TEST(QLVDiskJournalTest, AbortedCommitIsUndoneInPlace) {
  const Made made = MakeDatabase(false);
  MemoryDatabase db(made.Image);
  const int32_t total = db.manager.GetTotalPageCount();
  const int32_t free = db.manager.GetFreePageCount();
  const size_t length = db.fs.Content(kDb).size();
  db.manager.BeginChangeFrame();
  for (int32_t pageNo : made.Pages) {
    TQLVPage page(&db.manager, nullptr);
    page.SetPageNo(pageNo);
    db.manager.InitPage(&page);
    Fill(page, 2);
    db.manager.DirectWritePage(&page);
  }
  std::vector<int32_t> added;
  for (int i = 0; i < 20; ++i) added.push_back(db.manager.DirectAddPage());
  ASSERT_GT(db.manager.GetTotalPageCount(), total) << "the commit must grow the file";
  EXPECT_TRUE(db.manager.AbortChangeFrame());
  for (int32_t pageNo : made.Pages) EXPECT_EQ(TagOf(db.manager, pageNo), 1) << pageNo;
  EXPECT_EQ(db.fs.Content(kDb).size(), length);
  EXPECT_EQ(db.manager.GetTotalPageCount(), total);
  EXPECT_EQ(db.manager.GetFreePageCount(), free);
  EXPECT_TRUE(test::JournalHoldsNoFrame(db.fs.Content(kJournal)));
  // The maps hand out the same numbers again: none is counted as taken.
  EXPECT_EQ(db.manager.DirectAddPage(), added.front());
  EXPECT_FALSE(db.manager.AbortChangeFrame()) << "no frame open";
}

// A nested frame that is aborted undoes nothing on its own: what its
// caller writes after it stays in the outer frame, and the outer frame can
// then only be undone, by its abort or, raising 50650, by its end.
TEST(QLVDiskJournalTest, ANestedAbortDoomsTheOuterFrame) {
  for (bool endOuter : {false, true}) {
    SCOPED_TRACE(endOuter ? "the outer frame ended" : "the outer frame aborted");
    const Made made = MakeDatabase(false);
    ASSERT_GE(made.Pages.size(), 3u);
    MemoryDatabase db(made.Image);
    db.manager.BeginChangeFrame();
    WritePage(db.manager, made.Pages[0], 2);
    db.manager.BeginChangeFrame();
    WritePage(db.manager, made.Pages[1], 2);
    EXPECT_FALSE(db.manager.AbortChangeFrame()) << "nothing is undone yet";
    WritePage(db.manager, made.Pages[2], 2);
    if (endOuter) {
      ExpectCode(50650, [&] { db.manager.EndChangeFrame(); });
    } else {
      EXPECT_TRUE(db.manager.AbortChangeFrame());
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(TagOf(db.manager, made.Pages[i]), 1) << i;
    EXPECT_TRUE(test::JournalHoldsNoFrame(db.fs.Content(kJournal)));
    // The next frame is a frame of its own again.
    db.manager.BeginChangeFrame();
    WritePage(db.manager, made.Pages[0], 3);
    db.manager.EndChangeFrame();
    EXPECT_EQ(TagOf(db.manager, made.Pages[0]), 3);
  }
}

// Writes outside a commit (page allocation publishing the maps at once)
// do not flush the file; their frames pile up only to a bound, past which
// one flush of the file covers them all. Their old bytes are flushed to the
// journal before they change (a torn write of the maps or the header must
// be undone), so only an exclusive file, which holds the maps' writes back
// for the next commit and whose lone writes share one frame keeping each
// range once, spares those flushes too.
TEST(QLVDiskJournalTest, WritesOutsideACommitKeepTheJournalShort) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const Made made = MakeDatabase(false);
    MemoryDatabase db(made.Image, exclusive);
    const int64_t journalFlushes = db.fs.FlushesOf("-journal");
    const int64_t fileFlushes = db.fs.FlushesOf(".db");
    constexpr int kPages = 1500;
    size_t longest = 0;
    for (int i = 0; i < kPages; ++i) {
      // Each page written twice: the second write overwrites file bytes,
      // so its old content goes to the journal.
      TQLVPage page(&db.manager, nullptr);
      db.manager.InternalAddPage(&page);
      Fill(page, 3);
      db.manager.DirectWritePage(&page);
      Fill(page, 4);
      db.manager.DirectWritePage(&page);
      if (i % 100 == 99) longest = std::max(longest, db.fs.Content(kJournal).size());
    }
    // The pages are new to the exclusive file's one frame: with the maps
    // held back, it has no old bytes to keep.
    EXPECT_EQ(test::JournalHoldsNoFrame(db.fs.Content(kJournal)), exclusive);
    EXPECT_LE(longest, size_t{1} << 21);
    // A flush of the file per megabyte of kept frames at most, never one
    // per write.
    if (exclusive) {
      EXPECT_LE(db.fs.FlushesOf("-journal") - journalFlushes, 16);
    }
    EXPECT_LE(db.fs.FlushesOf(".db") - fileFlushes, 16);
    db.manager.CloseDatabase();
    EXPECT_TRUE(test::JournalHoldsNoFrame(db.fs.Content(kJournal)));
  }
}

// A flush asked for right after a commit of a shared file (Commit(true))
// costs nothing more: the commit's end flushed the file. A write since is
// flushed. A frame's end flushes even when it wrote nothing itself: it
// empties the journal of another process's kept frame, whose write must be
// in the file first.
TEST(QLVDiskJournalTest, AFlushAfterACommitOfASharedFileFlushesOnlyWhatCameSince) {
  MemoryFileSystem fs;
  fs.SetContent(kDb, Bytes(8 * kPageSize, 1));
  auto open = [&](TQLVDatabaseFile& file) {
    TQLVAccessMode access = TQLVAccessMode::amReadWrite;
    TQLVShareMode share = TQLVShareMode::smShared;
    file.OpenFile(kDb, u"", access, share, false);
    file.OpenJournal(kPageSize, kPageSize, false, 1000);
  };
  TQLVDatabaseFile mine(fs);
  TQLVDatabaseFile other(fs);
  open(mine);
  open(other);
  const Bytes bytes(100, 7);
  const auto flushes = [&] { return fs.FlushesOf(".db"); };
  ASSERT_TRUE(mine.TryBeginFrame());
  mine.WriteBuffer(bytes.data(), 100, 0, 30368);
  int64_t before = flushes();
  mine.EndFrame();
  EXPECT_EQ(flushes(), before + 1) << "the commit's end";
  mine.FlushFileBuffers();
  mine.FlushFileBuffers(true);
  EXPECT_EQ(flushes(), before + 1) << "nothing written since";
  mine.WriteBuffer(bytes.data(), 100, 200, 30368);  // outside a commit: kept, unflushed
  EXPECT_EQ(flushes(), before + 1);
  mine.FlushFileBuffers();
  EXPECT_EQ(flushes(), before + 2);

  other.WriteBuffer(bytes.data(), 100, 1000, 30368);
  EXPECT_FALSE(test::JournalHoldsNoFrame(fs.Content(kJournal)));
  before = flushes();
  ASSERT_TRUE(mine.TryBeginFrame());
  mine.EndFrame();
  EXPECT_EQ(flushes(), before + 1) << "the other's write, before its frame goes";
  EXPECT_TRUE(test::JournalHoldsNoFrame(fs.Content(kJournal)));
  other.CloseFile();
  mine.CloseFile();
}

// The open and close of a shared file that nobody changed flush nothing;
// a close still flushes the file and empties the journal when another
// process kept a frame there, and bytes past the maps' pages are still cut
// at the open and at the close.
TEST(QLVDiskJournalTest, AClosedSharedFileFlushesOnlyForAFrameAndIsCutToItsPages) {
  const Made made = MakeDatabase(false);
  const Bytes stray(3 * kPageSize, 9);
  struct TCase {
    const char* what;
    bool otherKeepsAFrame;
    bool strayBytes;
  } const cases[] = {
      {"read only", false, false},
      {"another's kept frame", true, false},
      {"bytes past the pages", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    Bytes image = made.Image;
    if (c.strayBytes) image.insert(image.end(), stray.begin(), stray.end());
    fs.SetContent(kDb, image);
    TQLVDiskPageManager other(kJournalLockParams, fs);
    OpenShared(other);
    ASSERT_EQ(fs.Content(kDb).size(), made.Image.size()) << "cut at the open";
    fs.SetContent(kDb, image);
    const int64_t before = fs.FlushesOf(".db");
    {
      TQLVDiskPageManager mine(kJournalLockParams, fs);
      OpenShared(mine);
      if (c.otherKeepsAFrame) {
        TQLVPage page(&other, nullptr);
        other.InternalAddPage(&page);
        Fill(page, 3);
        other.DirectWritePage(&page);
        ASSERT_FALSE(test::JournalHoldsNoFrame(fs.Content(kJournal)));
      }
      EXPECT_EQ(TagOf(mine, made.Pages[0]), 1);
      mine.CloseDatabase();
    }
    EXPECT_EQ(fs.FlushesOf(".db") - before, c.otherKeepsAFrame || c.strayBytes ? 1 : 0);
    EXPECT_TRUE(test::JournalHoldsNoFrame(fs.Content(kJournal)));
    EXPECT_EQ(fs.Content(kDb).size(), made.Image.size() + (c.otherKeepsAFrame ? kPageSize : 0));
    other.CloseDatabase();
  }
}

class QLVDiskJournalAloneTest : public test::TDiskTestFolder {};

// Frames a crashed process kept (writes outside its commits) are played
// back at an open only when no other process holds a session slot: a live
// one may already use the pages they allocated.
TEST_F(QLVDiskJournalAloneTest, KeptFramesArePlayedBackOnlyWhenNoSlotIsHeld) {
  const std::string path = PathOf("alone.db");
  const std::string journal = TQLVJournal::PathFor(path);
  test::CreateDiskDatabase(path);
  auto used = [](test::OpenDiskDatabase& db) {
    return db.Manager->GetTotalPageCount() - db.Manager->GetFreePageCount();
  };
  int32_t usedBefore = 0;
  std::string crashedDb, crashedJournal;
  {
    auto writer = test::OpenDiskDatabaseAt(path, false);
    usedBefore = used(*writer);
    for (int i = 0; i < 5; ++i) writer->Manager->DirectAddPage();
    // What a killed writer leaves: its writes, and its kept frames.
    crashedDb = test::ReadFileBytes(path);
    crashedJournal = test::ReadFileBytes(journal);
  }
  ASSERT_FALSE(crashedJournal.empty());
  // The other process was there before the crash: it opened the file while
  // the journal held nothing.
  test::WriteFileBytes(journal, "");
  auto other = test::OpenDiskDatabaseAt(path, false);
  const int32_t slot = other->Sessions->Connect();
  test::WriteFileBytes(path, crashedDb);
  test::WriteFileBytes(journal, crashedJournal);
  auto opener = test::OpenDiskDatabaseAt(path, false);
  auto alone = [&] { return !opener->Sessions->IsAnySessionConnected(); };
  opener->Manager->RecoverKeptFrames(alone);
  EXPECT_EQ(used(*opener), usedBefore + 5) << "another process holds a slot";
  EXPECT_EQ(test::ReadFileBytes(journal), crashedJournal);

  other->Sessions->Disconnect(slot);
  opener->Manager->RecoverKeptFrames(alone);
  EXPECT_EQ(used(*opener), usedBefore);
  EXPECT_TRUE(test::JournalHoldsNoFrame(test::ReadFileBytes(journal)));
}

}  // namespace
}  // namespace qlv
