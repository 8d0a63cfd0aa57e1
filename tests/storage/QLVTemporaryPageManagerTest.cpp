/*
 * Checks a temporary page store that keeps page numbers below a budget in an inner memory store
 * and puts the higher ones in a page file. The first tests drive the store directly through
 * AddedPage and ReadBack, and one fixture saves it to a stream, patches the bytes and loads them
 * again. A second fixture goes through the store's cache, where added, changed and removed pages
 * stay pending until ApplyChanges commits them or CancelChanges drops them. Stores are mostly
 * emptied before they go, because releasing one with pages in use raises an error. The last test
 * looks at the page file on disk with encryption off and on.
 */
#include "engine/storage/QLVTemporaryPageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/streams/QLVTemporaryStream.h"
#include "platform/os/QLVFile.h"
#include "support/ErrorCodes.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::FromHex;
using enum TQLVDBStateType;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kPage = kTemporaryPageSize;
// Goes to the cache with each add, remove, get and commit, except in the reader threads, which ask
// with one more. The asker's own number is the first argument: 1 for the side that makes changes,
// 2 and up for the other readers.
constexpr uint32_t kSession = 3;

// The bytes a test puts in page `pageNo`, varied by `tag`.
Bytes Pattern(int32_t pageNo, uint8_t tag) {
  // Sums are cut to a byte, so the pattern repeats every 256 bytes. Pattern(2, 2) starts with 2 *
  // 7 + 2 = 16 and Pattern(3, 3) with 24. As 7 is odd, two pages fewer than 256 apart never share
  // a pattern under the same tag, so a mixed-up page shows.
  Bytes bytes(kPage);
  for (int32_t i = 0; i < kPage; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + pageNo * 7 + tag);
  return bytes;
}

Bytes Contents(const TQLVPage& page) { return Bytes(page.PageBuffer(), page.PageBuffer() + kPage); }

// A page the store hands out on its own, outside any cache.
struct AddedPage {
  // The state is set to index because a data page must carry a valid header to be written, and
  // these pages hold nothing but pattern bytes. InternalAddPage then gives the page its number.
  explicit AddedPage(TQLVTemporaryPageManager& store) : page(&store, nullptr) {
    page.SetStateType(dbstIndex);
    store.InternalAddPage(&page);
  }
  // Goes straight to the store, past the cache, so the bytes count at once without a commit.
  void Write(TQLVTemporaryPageManager& store, uint8_t tag) {
    Bytes bytes = Pattern(page.PageNo(), tag);
    std::copy(bytes.begin(), bytes.end(), page.PageBuffer());
    store.DirectWritePage(&page);
  }
  TQLVPage page;
};

// Page `pageNo` as the store reads it into a fresh page object.
Bytes ReadBack(TQLVTemporaryPageManager& store, int32_t pageNo) {
  // The number is set first because both store calls act on it. A number not in use, or a file
  // page never written, makes the read raise, so callers either know the page is there or catch
  // the exception.
  TQLVPage page(&store, nullptr);
  page.SetPageNo(pageNo);
  store.InitPage(&page);
  store.DirectReadPage(&page);
  return Contents(page);
}

// Moves the one position the file has, so it must not run while other threads use the store.
Bytes FileBytes(TQLVTemporaryStream& file, int64_t position, int32_t count) {
  Bytes out(static_cast<size_t>(count));
  file.Seek(position, soBeginning);
  EXPECT_EQ(file.Read(out.data(), count), count);
  return out;
}

// Runs to the high-water mark and not to the page count, as freed numbers leave gaps: with pages 0
// and 3 in use the count is 2, yet page 3 has to go too. Numbers already freed can be removed
// again without harm to the count.
void RemoveAll(TQLVTemporaryPageManager& store) {
  for (int32_t i = 0; i < store.AllocatedPageCount(); ++i) store.InternalRemovePage(i);
}

TEST(QLVTemporaryPageManagerTest, TheBudgetIsTheEnginesAtTheMomentTheStoreIsMade) {
  TQLVTemporaryPageManager store;
  EXPECT_EQ(store.MaxMemoryPageCount(), TempPageBudget());
  EXPECT_EQ(store.PageSize(), 4096);
  EXPECT_EQ(store.PageHeaderSize(), 0);
  // A negative budget becomes 0, which sends every page to the page file.
  EXPECT_EQ(TQLVTemporaryPageManager(-5).MaxMemoryPageCount(), 0);
}

TEST(QLVTemporaryPageManagerTest, PagesBelowTheBudgetLiveInMemoryTheRestInThePageFile) {
  TQLVTemporaryPageManager store(2);
  AddedPage p0(store), p1(store), p2(store), p3(store);
  EXPECT_EQ(std::vector<int32_t>({p0.page.PageNo(), p1.page.PageNo(), p2.page.PageNo(), p3.page.PageNo()}),
            std::vector<int32_t>({0, 1, 2, 3}));
  EXPECT_EQ(store.GetPageCount(), 4);
  EXPECT_EQ(store.AllocatedPageCount(), 4);
  // Just pages 0 and 1 lie below the budget of 2, so the inner store knows nothing of 2 and 3.
  EXPECT_EQ(store.MemoryPageManager().GetPageCount(), 2);

  // Memory pages work on the inner store's blocks; file pages on their own.
  EXPECT_FALSE(p0.page.OwnBuffer());
  EXPECT_TRUE(p2.page.OwnBuffer());
  p0.Write(store, 1);
  // Reading page 0 through the inner store itself proves that the write landed there and not in
  // the page file.
  TQLVPage inner(&store.MemoryPageManager(), nullptr);
  inner.SetPageNo(0);
  store.MemoryPageManager().InternalReadPage(&inner);
  EXPECT_EQ(Contents(inner), Pattern(0, 1));

  // Page 3 is written before page 2 to show that the place in the file comes from the number, not
  // from the order of writes. The offset is (pageNo - budget) * kPage, so page 2 lands at 0 and
  // page 3 at 4096.
  p3.Write(store, 3);
  p2.Write(store, 2);
  ASSERT_NE(store.TempPageFile(), nullptr);
  TQLVTemporaryStream& file = *store.TempPageFile();
  EXPECT_EQ(file.Size(), 2 * kPage);
  EXPECT_EQ(FileBytes(file, 0, kPage), Pattern(2, 2));
  EXPECT_EQ(FileBytes(file, kPage, kPage), Pattern(3, 3));

  // Later pages leave the earlier ones as they were written.
  std::vector<std::unique_ptr<AddedPage>> more;
  // These get numbers 4 to 8. The file then holds pages 2 to 8, which makes its size seven pages.
  for (int i = 0; i < 5; ++i) {
    more.push_back(std::make_unique<AddedPage>(store));
    more.back()->Write(store, 9);
  }
  EXPECT_EQ(more.back()->page.PageNo(), 8);
  EXPECT_EQ(file.Size(), 7 * kPage);
  EXPECT_EQ(ReadBack(store, 2), Pattern(2, 2));
  EXPECT_EQ(ReadBack(store, 3), Pattern(3, 3));
  EXPECT_EQ(ReadBack(store, 0), Pattern(0, 1));
  EXPECT_EQ(ReadBack(store, 8), Pattern(8, 9));

  // A read refreshes an own buffer in place, so its holders keep it.
  uint8_t* own = p2.page.PageBuffer();
  // Spoils one byte in the buffer alone, so the bytes match again only if the read really fetches
  // them from the file.
  own[100] ^= 0xFF;
  store.DirectReadPage(&p2.page);
  EXPECT_EQ(p2.page.PageBuffer(), own);
  EXPECT_EQ(Contents(p2.page), Pattern(2, 2));
  RemoveAll(store);
  EXPECT_EQ(store.GetPageCount(), 0);
}

TEST(QLVTemporaryPageManagerTest, NumbersFreedOnceTheBudgetIsReachedAreNotHandedOutAgain) {
  // Below the budget the inner store reuses a freed number.
  TQLVTemporaryPageManager below(3);
  // With two of three budget pages handed out the store is still below its budget, so the freed 1
  // comes back and the count stays 2.
  EXPECT_EQ(below.DirectAddPage(), 0);
  EXPECT_EQ(below.DirectAddPage(), 1);
  below.InternalRemovePage(1);
  EXPECT_EQ(below.DirectAddPage(), 1);
  EXPECT_EQ(below.GetPageCount(), 2);

  // From the budget on, neither a memory number nor a file number returns.
  TQLVTemporaryPageManager store(2);
  // Numbers 0 and 1 are memory pages, 2 and 3 file pages; one of each kind is freed next.
  for (int32_t expected : {0, 1, 2, 3}) EXPECT_EQ(store.DirectAddPage(), expected);
  store.InternalRemovePage(1);
  store.InternalRemovePage(2);
  store.InternalRemovePage(2);  // twice counts once
  EXPECT_EQ(store.GetPageCount(), 2);
  // Page 3 is still in use above the count: links to it are sound.
  EXPECT_EQ(store.PageNumberLimit(), 4);
  // The next number continues from the high-water mark of 4, although 1 and 2 are free.
  EXPECT_EQ(store.DirectAddPage(), 4);
  TQLVPage page(&store, nullptr);
  store.InternalAddPage(&page);
  EXPECT_EQ(page.PageNo(), 5);
  EXPECT_EQ(store.GetPageCount(), 4);
  // Of the pages in use, 0, 3, 4 and 5, just page 0 is in memory: the place of the freed page 1 is
  // not filled again.
  EXPECT_EQ(store.MemoryPageManager().GetPageCount(), 1);
  RemoveAll(store);
  RemoveAll(below);
  EXPECT_EQ(store.GetPageCount(), 0);
  EXPECT_EQ(store.MemoryPageManager().GetPageCount(), 0);
}

TEST(QLVTemporaryPageManagerTest, RefusesPagesNotInUseNilAndCorruptedHeaders) {
  TQLVTemporaryPageManager store(2);
  // The numbers follow the order of declaration: 0 and 1 in memory, 2 and 3 in the file. The case
  // table below relies on that for its freed pages 1 and 3.
  AddedPage memory(store), freedMemory(store), file(store), freedFile(store);
  store.InternalRemovePage(freedMemory.page.PageNo());
  store.InternalRemovePage(freedFile.page.PageNo());
  struct Case {
    const char* name;
    int32_t pageNo;
  };
  for (const Case& c : {Case{"freed memory page", 1}, Case{"freed file page", 3}, Case{"never handed out", 40},
                        Case{"no number", -1}}) {
    SCOPED_TRACE(c.name);
    TQLVPage page(&store, nullptr);
    page.SetStateType(dbstIndex);
    // With a buffer and an index state, the number is all that is wrong with the page. Reads and
    // writes refuse it with different codes.
    page.AllocPageBuffer();
    page.SetPageNo(c.pageNo);
    EXPECT_EQ(CodeOf([&] { store.DirectReadPage(&page); }), 10396);
    EXPECT_EQ(CodeOf([&] { store.DirectWritePage(&page); }), 10397);
  }
  EXPECT_EQ(CodeOf([&] { store.InternalWritePage(nullptr); }), 12292);

  // A file page handed out but never written lies beyond the file's end.
  std::string text = ExpectCode(10396, [&] { store.DirectReadPage(&file.page); });
  EXPECT_NE(text.find("Cannot read from stream. Position = 0, Stream size = 0, Block size = 4096, Bytes Read = 0"),
            std::string::npos)
      << text;

  // The header check has to hold for both kinds of page, so the same steps run on one in memory
  // and one in the file.
  for (AddedPage* p : {&memory, &file}) {
    SCOPED_TRACE(p->page.PageNo());
    p->page.SetStateType(dbstData);
    p->page.PageBuffer()[0] = 'X';
    text = ExpectCode(12293, [&] { store.DirectWritePage(&p->page); });
    // Searching backwards from position 0 can match just at the start, so this tests a prefix. It
    // stops after "PageManager = " because what follows differs from run to run.
    EXPECT_EQ(
        text.rfind("Error - cannot write page. Page header is corrupted, pageNo = " + std::to_string(p->page.PageNo()) +
                       ", StateType = 3, PageManager.ClassName = TQLVTemporaryPageManager, PageManager = ",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find(" - Native error: 12293"), std::string::npos);
    // An index page needs no signature.
    p->page.SetStateType(dbstIndex);
    // Writes the very bytes refused a moment ago; an exception here would fail the test.
    store.DirectWritePage(&p->page);
  }
  RemoveAll(store);
}

// Field offsets of the saved form of a store with budget 2 and pages 0 to 3
// in use: the inner store's form (20 + 15 + 50 pages), then the store's map.
constexpr size_t kInnerForm = 35 + 50 * kPage;
// Two 4-byte values and one byte of bits, enough for pages 0 to 3.
constexpr size_t kMapEnd = kInnerForm + 9;
// Skips the fields before the length: 4 + 4 + 2 + 2 + 4 bytes.
constexpr size_t kFileLengthAt = kMapEnd + 16;
constexpr size_t kFileAt = kFileLengthAt + 8;

class TemporaryStreamFormTest : public ::testing::Test {
 protected:
  // The budget of 2 puts pages 0 and 1 in the inner store and 2 and 3 in the page file, so the
  // saved form has both parts. Each page has its own tag, 0x40 plus its number.
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      pages.push_back(std::make_unique<AddedPage>(store));
      pages.back()->Write(store, static_cast<uint8_t>(0x40 + i));
    }
    store.SaveToStream(stream);
    saved = test::StreamBytes(stream);
  }
  void TearDown() override { RemoveAll(store); }

  // Declared before the pages, which point to it, so that they are destroyed first.
  TQLVTemporaryPageManager store{2};
  std::vector<std::unique_ptr<AddedPage>> pages;
  TQLVMemoryStream stream;
  // An intact copy of the saved form. Tests patch or cut copies of it and refill the stream from
  // them.
  Bytes saved;
};

TEST_F(TemporaryStreamFormTest, SavesTheInnerStoreThenItsFieldsThenThePageFile) {
  ASSERT_EQ(saved.size(), kFileAt + 2 * kPage);
  auto at = [&](size_t from, size_t count) {
    return Bytes(saved.begin() + static_cast<ptrdiff_t>(from), saved.begin() + static_cast<ptrdiff_t>(from + count));
  };
  // Numbers are stored with the low byte first: 32000000 is 50 and 0010 is 4096. The last seven
  // bytes, from offset 28, are the inner store's page bits, where 03 marks pages 0 and 1.
  EXPECT_EQ(at(0, 35), FromHex("32000000"
                               "01000000"
                               "32000000"
                               "0010"
                               "0000"
                               "02000000"
                               "32000000"
                               "02000000"
                               "03000000000000"));
  EXPECT_EQ(at(35, kPage), Pattern(0, 0x40));
  EXPECT_EQ(at(35 + kPage, kPage), Pattern(1, 0x41));
  // The map covers pages of both kinds: 0f sets the bits of pages 0 to 3.
  EXPECT_EQ(at(kInnerForm, 9), FromHex("04000000"
                                       "04000000"
                                       "0f"));
  EXPECT_EQ(at(kMapEnd, 24), FromHex("04000000"             // AllocatedPageCount
                                     "02000000"             // MaxMemoryPageCount
                                     "0010"                 // PageSize
                                     "0000"                 // PageHeaderSize
                                     "04000000"             // PageCount
                                     "0020000000000000"));  // page file length
  // The page file follows as it stands, so page 2 comes first. Its length above, 0x2000, is 8192
  // bytes or two pages.
  EXPECT_EQ(at(kFileAt, kPage), Pattern(2, 0x42));
  EXPECT_EQ(at(kFileAt + kPage, kPage), Pattern(3, 0x43));
}

TEST_F(TemporaryStreamFormTest, LoadsBackTheSamePagesCountsAndMapWhateverTheNewStoresBudget) {
  // Leaves a gap below the high-water mark, so that the count, 3, and the allocated count, 4,
  // differ and cannot be mistaken for each other.
  store.InternalRemovePage(1);
  stream.Reset();
  store.SaveToStream(stream);
  saved = test::StreamBytes(stream);

  // The budget of 50 must give way to the saved 2. The budget decides where a page is looked for,
  // and with 50 pages 2 and 3 would be sought in memory.
  TQLVTemporaryPageManager loaded(50);
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  // The load has to end exactly where the saved form ends, with nothing left over.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(loaded.MaxMemoryPageCount(), 2);
  EXPECT_EQ(loaded.AllocatedPageCount(), 4);
  EXPECT_EQ(loaded.GetPageCount(), 3);
  for (int32_t pageNo : {0, 2, 3})
    EXPECT_EQ(ReadBack(loaded, pageNo), Pattern(pageNo, static_cast<uint8_t>(0x40 + pageNo)));
  TQLVPage freed(&loaded, nullptr);
  freed.SetPageNo(1);
  freed.AllocPageBuffer();
  EXPECT_EQ(CodeOf([&] { loaded.DirectReadPage(&freed); }), 10396);

  TQLVMemoryStream again;
  loaded.SaveToStream(again);
  // Saving the loaded store must give the same bytes, which also covers state that no getter
  // shows.
  EXPECT_EQ(test::StreamBytes(again), saved);
  // The high-water mark came along: freed numbers stay retired.
  EXPECT_EQ(loaded.DirectAddPage(), 4);
  RemoveAll(loaded);
}

TEST_F(TemporaryStreamFormTest, WithoutAPageFileTheLengthIsZeroAndNothingFollows) {
  // With a budget of 5 both pages stay in memory and no page file comes into being.
  TQLVTemporaryPageManager small(5);
  AddedPage a(small), b(small);
  TQLVMemoryStream out;
  small.SaveToStream(out);
  Bytes bytes = test::StreamBytes(out);
  ASSERT_EQ(bytes.size(), kInnerForm + 9 + 24);
  // The last 33 bytes are the 9 of the map and the 24 of the fields. The map byte 03 marks pages 0
  // and 1, and the file length is zero.
  EXPECT_EQ(Bytes(bytes.end() - 33, bytes.end()), FromHex("02000000"
                                                          "02000000"
                                                          "03"
                                                          "02000000"
                                                          "05000000"
                                                          "0010"
                                                          "0000"
                                                          "02000000"
                                                          "0000000000000000"));
  TQLVTemporaryPageManager loaded(1);
  out.SetPosition(0);
  loaded.LoadFromStream(out);
  // A length of zero creates no file at all, not an empty one.
  EXPECT_EQ(loaded.TempPageFile(), nullptr);
  EXPECT_EQ(loaded.GetPageCount(), 2);
  EXPECT_EQ(loaded.DirectAddPage(), 2);
  RemoveAll(loaded);
  RemoveAll(small);
}

TEST_F(TemporaryStreamFormTest, DamagedStreamsRaiseTheirFieldsCodesAndLeaveTheStoreAsItWas) {
  struct Case {
    const char* name;
    size_t offset;
    Bytes patch;
    int32_t code;
  };
  // Each patch overwrites bytes of a sound form, low byte first. A budget of 3 turns page 2 into a
  // memory page, which the inner store lacks. Inner bits 05 mean pages 0 and 2, so page 1 is
  // missing. A file length of 0x3000 is three pages where numbers 2 and 3 allow two, and 0x1001 is
  // one byte more than a page.
  const Case cases[] = {
      {"map bit count beyond the stream", kInnerForm, FromHex("ffffff7f"), 10402},
      {"negative high-water mark", kMapEnd, FromHex("ffffffff"), 11202},
      {"high-water mark against the map", kMapEnd, FromHex("05000000"), 11202},
      {"negative budget", kMapEnd + 4, FromHex("ffffffff"), 11203},
      {"other page size", kMapEnd + 8, FromHex("0020"), 11204},
      {"a page header", kMapEnd + 10, FromHex("1500"), 11205},
      {"page count against the map", kMapEnd + 12, FromHex("03000000"), 11206},
      {"memory part beyond the inner store", kMapEnd + 4, FromHex("03000000"), 11206},
      {"map page not in the inner store", 28, FromHex("05"), 11206},
      {"negative file length", kFileLengthAt, FromHex("ffffffffffffffff"), 11207},
      {"file beyond the stream", kFileLengthAt, FromHex("0000000000000040"), 11207},
      {"file beyond the file part", kFileLengthAt, FromHex("0030000000000000"), 11207},
      {"part of a page", kFileLengthAt, FromHex("0110000000000000"), 11207},
  };
  // A store with content of its own, which a failed load must not touch.
  TQLVTemporaryPageManager target(1);
  AddedPage kept(target);
  kept.Write(target, 0x77);
  // The same target serves all cases, so each load also meets the store as the failed one before
  // left it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = saved;
    std::copy(c.patch.begin(), c.patch.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    test::FillStream(stream, bytes);
    EXPECT_EQ(CodeOf([&] { target.LoadFromStream(stream); }), c.code);
    EXPECT_EQ(target.GetPageCount(), 1);
    EXPECT_EQ(target.MaxMemoryPageCount(), 1);
    EXPECT_EQ(ReadBack(target, 0), Pattern(0, 0x77));
  }

  // Every cut raises; none loads. The store's own fields and file are cut
  // at every byte, the inner store's form at a sample.
  for (size_t cut = 0; cut < saved.size(); cut += (cut < 40 || cut >= kInnerForm - 8 ? 1 : 4093)) {
    if (cut > kFileAt + 8 && cut < saved.size() - 8) cut = saved.size() - 8;
    test::FillStream(stream, Bytes(saved.begin(), saved.begin() + static_cast<ptrdiff_t>(cut)));
    // A new store for each cut, so a count of 0 shows that the failed load left no pages behind.
    TQLVTemporaryPageManager loaded(1);
    EXPECT_NE(CodeOf([&] { loaded.LoadFromStream(stream); }), 0) << cut;
    EXPECT_EQ(loaded.GetPageCount(), 0);
  }

  // Random bytes in the fields load or raise an engine error; a store that
  // loads reads every page it counts.
  std::mt19937 random(19);
  const size_t fields[] = {0, 35, kInnerForm, kFileLengthAt};
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = saved;
    for (int k = 0; k < 3; ++k) {
      const size_t base = fields[random() % std::size(fields)];
      // Reaches up to 33 bytes past its base, which stays inside the saved form. From kInnerForm
      // that covers the map, the fields and the first byte of the page file; from 35 it hits only
      // page content, so such a change alone need not stop the load.
      bytes[base + random() % 34] = static_cast<uint8_t>(random());
    }
    test::FillStream(stream, bytes);
    TQLVTemporaryPageManager loaded(1);
    // A refused load ends the round. An exception of another type is not caught and fails the
    // test.
    try {
      loaded.LoadFromStream(stream);
    } catch (const EQLVException&) { continue; }
    int32_t readable = 0;
    for (int32_t i = 0; i < loaded.AllocatedPageCount(); ++i) {
      try {
        ReadBack(loaded, i);
        ++readable;
      } catch (const EQLVException&) {}
    }
    // A number that reads must be in use, so there can be no more of them than the count. The
    // reverse is not asked, since a page in use raises too when the file has no bytes for it.
    EXPECT_LE(readable, loaded.GetPageCount());
    RemoveAll(loaded);
    EXPECT_EQ(loaded.GetPageCount(), 0);
  }
  RemoveAll(target);
}

// Pages in use by the store's account: committed pages, plus the numbers
// the active session allocated; a removal counts only from the commit.
class TemporaryCacheTest : public ::testing::Test {
 protected:
  // Compares the store with the test's own sets. Pages in removed are not taken off, because until
  // the commit they still count and still read.
  void ExpectInUse() {
    std::set<int32_t> expected = committed;
    expected.insert(added.begin(), added.end());
    // A fatal failure leaves just this helper, so the caller has to look for it and stop.
    ASSERT_EQ(store.GetPageCount(), static_cast<int32_t>(expected.size()));
    for (int32_t i = 0; i < store.AllocatedPageCount(); ++i) {
      TQLVPage probe(&store, nullptr);
      probe.SetPageNo(i);
      probe.AllocPageBuffer();
      // A file page not yet written is in use but not readable.
      const int32_t code = CodeOf([&] { store.DirectReadPage(&probe); });
      // Committed pages must read and numbers outside the sets must raise. Pages merely added are
      // checked neither way, as a memory page may read before the commit while a file page does
      // not.
      if (expected.count(i) && committed.count(i)) {
        EXPECT_EQ(code, 0) << i;
      } else if (!expected.count(i)) {
        EXPECT_EQ(code, 10396) << i;
      }
    }
  }

  // A small budget, so that the tests soon work with memory pages and file pages together.
  TQLVTemporaryPageManager store{3};
  TQLVCache& cache = store.Cache();
  // The test's model of the store: numbers in use since the last commit, numbers new in this
  // session, and numbers whose removal is waiting for the commit.
  std::set<int32_t> committed, added, removed;
};

TEST_F(TemporaryCacheTest, AddRemoveCommitAndRollbackKeepThePageCountToThePagesInUse) {
  std::mt19937 random(7);
  std::map<int32_t, uint8_t> content;  // committed page -> its tag
  // Tags of pages filled since the last commit; they move to content at a commit and are dropped
  // at a rollback.
  std::map<int32_t, uint8_t> pending;
  for (int step = 0; step < 400; ++step) {
    // Of ten values four add a page, three remove one, two commit and one rolls back.
    const uint32_t choice = random() % 10;
    if (choice < 4) {
      TQLVPage* page = cache.AddPage(1, dbstIndex, kSession, false);
      const int32_t pageNo = page->PageNo();
      const uint8_t tag = static_cast<uint8_t>(random());
      Bytes bytes = Pattern(pageNo, tag);
      std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
      cache.PutPage(page);
      pending[pageNo] = tag;
      // The cache may hand back a number removed in this same session. It is then in committed or
      // added already, so it just stops being removed; any other number is new.
      if (removed.erase(pageNo) == 0) added.insert(pageNo);
    } else if (choice < 7) {
      std::vector<int32_t> candidates;
      for (int32_t n : committed)
        if (!removed.count(n)) candidates.push_back(n);
      for (int32_t n : added)
        if (!removed.count(n)) candidates.push_back(n);
      if (candidates.empty()) continue;
      const int32_t pageNo = candidates[random() % candidates.size()];
      cache.RemovePage(1, pageNo, dbstIndex, kSession);
      removed.insert(pageNo);
      // A removed page has no bytes to commit, so its tag must not reach content.
      pending.erase(pageNo);
    } else if (choice < 9) {
      cache.ApplyChanges(kSession, dbstNone, 0);
      // Added numbers go in before the removed ones come out, so a page both added and removed in
      // one session ends up free.
      committed.insert(added.begin(), added.end());
      for (int32_t n : removed) {
        committed.erase(n);
        content.erase(n);
      }
      for (auto [n, tag] : pending) content[n] = tag;
      added.clear();
      removed.clear();
      pending.clear();
    } else {
      // Committed and content stay as they are, since a rollback returns to the last commit.
      cache.CancelChanges();
      added.clear();
      removed.clear();
      pending.clear();
    }
    SCOPED_TRACE(step);
    ExpectInUse();
    // Stops at the first step where the counts part, since each later step would fail as a result.
    if (HasFatalFailure()) return;
  }
  cache.ApplyChanges(kSession, dbstNone, 0);
  for (auto [n, tag] : content) EXPECT_EQ(ReadBack(store, n), Pattern(n, tag)) << n;
  EXPECT_GT(store.AllocatedPageCount(), 10);
  for (int32_t n : committed) cache.RemovePage(1, n, dbstIndex, kSession);
  cache.ApplyChanges(kSession, dbstNone, 0);
  EXPECT_EQ(store.GetPageCount(), 0);
}

TEST_F(TemporaryCacheTest, ASessionsChangeReachesThePagesOnlyAtItsCommit) {
  // Page 0 in memory, page 3 in the page file.
  for (int i = 0; i < 4; ++i) {
    TQLVPage* page = cache.AddPage(1, dbstIndex, kSession, false);
    Bytes bytes = Pattern(page->PageNo(), 0xA0);
    std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
    cache.PutPage(page);
  }
  cache.ApplyChanges(kSession, dbstNone, 0);
  // A second holder of page 0's block in the inner store, taken before any change. It shows
  // whether a change is made in place in that block.
  TQLVPage block(&store.MemoryPageManager(), nullptr);
  block.SetPageNo(0);
  store.MemoryPageManager().InitPage(&block);

  // Changes one page of each kind without a commit, so that the caller decides between commit and
  // rollback.
  auto change = [&](uint8_t tag) {
    for (int32_t pageNo : {0, 3}) {
      TQLVPage* page = cache.GetPage(1, pageNo, dbstIndex, kSession, true, true, false);
      Bytes bytes = Pattern(pageNo, tag);
      std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
      cache.PutPage(page);
    }
  };
  // Asks as number 2 and not as 1, which made the changes, and copies the bytes before the page
  // goes back to the cache.
  auto seenByAnother = [&](int32_t pageNo) {
    TQLVPage* page = cache.GetPage(2, pageNo, dbstIndex, kSession, true, false, false);
    Bytes bytes = Contents(*page);
    cache.PutPage(page);
    return bytes;
  };

  change(0xB0);
  for (int32_t pageNo : {0, 3}) {
    SCOPED_TRACE(pageNo);
    EXPECT_EQ(seenByAnother(pageNo), Pattern(pageNo, 0xA0));
    EXPECT_EQ(ReadBack(store, pageNo), Pattern(pageNo, 0xA0));
  }
  // The pending 0xB0 bytes are not in the shared block either, so the rollback has nothing to
  // restore there.
  EXPECT_EQ(Contents(block), Pattern(0, 0xA0));
  cache.CancelChanges();
  EXPECT_EQ(Contents(block), Pattern(0, 0xA0));
  EXPECT_EQ(ReadBack(store, 3), Pattern(3, 0xA0));
  EXPECT_EQ(store.GetPageCount(), 4);

  change(0xC0);
  cache.ApplyChanges(kSession, dbstNone, 0);
  // The commit publishes a new block; a holder of the old one keeps its bytes.
  EXPECT_EQ(Contents(block), Pattern(0, 0xA0));
  // A page set up after the commit finds the new block, while the older holder above still sees
  // 0xA0.
  TQLVPage published(&store.MemoryPageManager(), nullptr);
  published.SetPageNo(0);
  store.MemoryPageManager().InitPage(&published);
  EXPECT_EQ(Contents(published), Pattern(0, 0xC0));
  for (int32_t pageNo : {0, 3}) {
    EXPECT_EQ(seenByAnother(pageNo), Pattern(pageNo, 0xC0));
    EXPECT_EQ(ReadBack(store, pageNo), Pattern(pageNo, 0xC0));
  }
  for (int32_t pageNo : {0, 1, 2, 3}) cache.RemovePage(1, pageNo, dbstIndex, kSession);
  cache.ApplyChanges(kSession, dbstNone, 0);
  EXPECT_EQ(store.GetPageCount(), 0);
}

TEST_F(TemporaryCacheTest, ReleaseWithAPageInUseRaisesAndKeepsTheStore) {
  TQLVPage* page = cache.AddPage(1, dbstIndex, kSession, false);
  Bytes bytes = Pattern(0, 0x11);
  std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
  cache.PutPage(page);
  cache.ApplyChanges(kSession, dbstNone, 0);

  // The refusal must come before anything is let go: the lines below read the page from the store
  // and the cache, then add and commit another.
  std::string text = ExpectCode(20036, [&] { store.Release(); });
  EXPECT_EQ(text, "Index pages are not released - Native error: 20036");
  EXPECT_EQ(store.GetPageCount(), 1);
  EXPECT_EQ(ReadBack(store, 0), bytes);
  page = cache.GetPage(1, 0, dbstIndex, kSession, true, false, false);
  EXPECT_EQ(Contents(*page), bytes);
  cache.PutPage(page);
  cache.PutPage(cache.AddPage(1, dbstIndex, kSession, false));
  cache.ApplyChanges(kSession, dbstNone, 0);
  EXPECT_EQ(store.GetPageCount(), 2);

  cache.RemovePage(1, 0, dbstIndex, kSession);
  cache.RemovePage(1, 1, dbstIndex, kSession);
  cache.ApplyChanges(kSession, dbstNone, 0);
  store.Release();
  EXPECT_EQ(store.AllocatedPageCount(), 0);
  // A release that succeeds also resets the high-water mark, so numbering starts at 0 again.
  EXPECT_EQ(store.DirectAddPage(), 0);
  store.InternalRemovePage(0);

  // A store going with pages in use and a session active only lets go.
  TQLVTemporaryPageManager dropped(1);
  dropped.Cache().AddPage(1, dbstIndex, kSession, true);
  // No check follows. The store is destroyed at the end of the scope with these pages still out,
  // and an exception leaving its destructor would end the program.
  dropped.DirectAddPage();
}

TEST_F(TemporaryCacheTest, ReadersOfDifferentPagesAtOnceEachGetTheirOwnBytes) {
  // Enough pages for the page file to have moved to a temporary file.
  constexpr int32_t kPages = 300;
  for (int32_t i = 0; i < kPages; ++i) {
    TQLVPage* page = cache.AddPage(1, dbstIndex, kSession, false);
    Bytes bytes = Pattern(page->PageNo(), 0x5A);
    std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
    cache.PutPage(page);
  }
  cache.ApplyChanges(kSession, dbstNone, 0);
  // Asked with another state, a shared page is read again on every ask,
  // under its own lock only: the readers of different pages meet in the
  // store, whose page file has one position for all.
  std::vector<std::thread> readers;
  // The threads only count mismatches; the verdict falls after the join, in the test's own thread.
  std::atomic<int32_t> wrong{0};
  for (int32_t t = 0; t < 4; ++t) {
    // The thread number is copied, as the loop goes on changing it. The rest is taken by
    // reference, which holds because all threads are joined before those variables go.
    readers.emplace_back([&, t] {
      for (int32_t round = 0; round < 300; ++round) {
        // Since 300 is a multiple of 4, thread t keeps to the pages that leave t when divided by
        // 4, and no two threads ask for the same page. Thread 1 reads 1, 5, 9 up to 297, starts
        // over after 75 rounds and so makes four passes.
        const int32_t pageNo = (round * 4 + t) % kPages;
        TQLVPage* page = cache.GetPage(t + 2, pageNo, dbstIndex, kSession + 1, true, false, false);
        // Compared while the page is still held; after PutPage the buffer is no longer this
        // thread's to read.
        if (Contents(*page) != Pattern(pageNo, 0x5A)) ++wrong;
        cache.PutPage(page);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  for (int32_t i = 0; i < kPages; ++i) cache.RemovePage(1, i, dbstIndex, kSession);
  cache.ApplyChanges(kSession, dbstNone, 0);
}

TEST(QLVTemporaryPageManagerTest, ThePageFileHoldsNoPlaintextWhileEncryptionIsInUse) {
  // Enough pages to take the page file out of memory.
  constexpr int32_t kPages = TQLVTemporaryStream::kDefaultMemoryLimit / kPage + 20;
  const std::string marker = "secret index key #";
  // The flag outlives the test, so the destructor puts it back even when an ASSERT leaves early.
  struct RestoreFlag {
    bool saved = EncryptionInUse();
    ~RestoreFlag() { SetEncryptionInUse(saved); }
  } restore;
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    // Set before the store exists, so all that its page file receives is written under this
    // setting.
    SetEncryptionInUse(encrypted);
    // A budget of 0 keeps no page in memory, so each marker has to pass through the page file.
    TQLVTemporaryPageManager store(0);
    std::vector<Bytes> written;
    for (int32_t i = 0; i < kPages; ++i) {
      TQLVPage* page = store.Cache().AddPage(1, dbstIndex, kSession, false);
      Bytes bytes(kPage);
      // The marker has 18 characters and the number at most 5, so each text fits its 24-byte slot.
      // A page takes 170 slots, and its last 16 bytes stay zero.
      for (int32_t at = 0; at + 24 <= kPage; at += 24) {
        std::string text = marker + std::to_string(i % 100000);
        std::copy(text.begin(), text.end(), bytes.begin() + at);
      }
      std::copy(bytes.begin(), bytes.end(), page->PageBuffer());
      written.push_back(bytes);
      store.Cache().PutPage(page);
    }
    store.Cache().ApplyChanges(kSession, dbstNone, 0);
    // Fatal, because the file must be on disk under a name for the search below to mean anything.
    ASSERT_FALSE(store.TempPageFile()->InMemory());
    // The reads also send the last block written to the file.
    for (int32_t i : {0, kPages / 2, kPages - 1}) EXPECT_EQ(ReadBack(store, i), written[static_cast<size_t>(i)]);
    // Opened by name beside the store, whose own reads give back the plain bytes. Binary mode
    // keeps the bytes and their number unchanged.
    std::ifstream in(PathFromWide(store.TempPageFile()->FileName()), std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(onDisk.size(), static_cast<size_t>(kPages) * kPage);
    // The round without encryption must find the marker, which proves that the search works; only
    // then does its absence in the other round say something.
    EXPECT_EQ(onDisk.find(marker) != std::string::npos, !encrypted);
    for (int32_t i = 0; i < kPages; ++i) store.Cache().RemovePage(1, i, dbstIndex, kSession);
    store.Cache().ApplyChanges(kSession, dbstNone, 0);
  }
}

}  // namespace
}  // namespace qlv
