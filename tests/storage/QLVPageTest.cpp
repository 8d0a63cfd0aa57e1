/*
 * Checks how a page gets, enlarges, trims and gives up its buffer, and how the store behind it
 * lends blocks and takes them back. InternalAddPage or InitPage puts a page on a block borrowed
 * from the store, MakeBufferOwn or EnlargePageBuffer moves it to a private buffer, and
 * DirectWritePage turns a page-sized private buffer into the stored block. The tests follow these
 * moves by comparing bytes, buffer addresses and the shared memory counter. The rest covers
 * refusals by error code, lists of page numbers and the controller that reaches a page.
 */
#include "engine/storage/QLVPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/QLVMemoryManager.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/storage/QLVPageArray.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;
using test::FromHex;

// The 21 header bytes of a new page; the content checks therefore start at offset 21.
const std::vector<uint8_t> kFreshHeader = FromHex("41435350ffffffffffffffff000000000000000000");

std::vector<uint8_t> Head(const uint8_t* buffer, size_t n) { return {buffer, buffer + n}; }

// The range is half-open: the byte at to is not read.
bool AllZero(const uint8_t* from, const uint8_t* to) {
  return std::all_of(from, to, [](uint8_t b) { return b == 0; });
}

// A store whose page numbers 0 and 1 are system pages, to see the header
// check of index pages.
class SystemPagesStore : public TQLVMemoryPageManager {
 public:
  bool IsSystemPage(int32_t pageNo) override { return pageNo < 2; }
};

TEST(QLVPageTest, NewBuffersStartWithTheHeaderSetUpThenZeros) {
  TQLVMemoryPageManager store;
  TQLVPage page(&store, nullptr);
  EXPECT_EQ(page.PageNo(), -1);
  EXPECT_EQ(page.PageBuffer(), nullptr);
  EXPECT_EQ(page.StateType(), TQLVDBStateType::dbstData);
  EXPECT_EQ(page.TableID(), -1);
  EXPECT_EQ(page.PageHeaderSize(), 0);
  page.AllocPageBuffer();
  ASSERT_TRUE(page.OwnBuffer());
  EXPECT_EQ(Head(page.PageBuffer(), 21), kFreshHeader);
  EXPECT_TRUE(AllZero(page.PageBuffer() + 21, page.PageBuffer() + page.PageSize()));

  // The store's own blocks, as a page borrows them, start the same way.
  TQLVPage memoryPage(&store, nullptr);
  store.InternalAddPage(&memoryPage);
  EXPECT_FALSE(memoryPage.OwnBuffer());
  EXPECT_EQ(Head(memoryPage.PageBuffer(), 21), kFreshHeader);
  EXPECT_TRUE(AllZero(memoryPage.PageBuffer() + 21, memoryPage.PageBuffer() + 4096));
  store.InternalRemovePage(memoryPage.PageNo());
}

TEST(QLVPageTest, BuffersCountInTheMemoryFigureByTheirSizeThroughEveryChange) {
  // The cache sweep reads this figure: each buffer counts the bytes it
  // holds, whichever way it came and went.
  TQLVMemoryManager& mm = SharedMemoryManager();
  // The counter is shared beyond this test, so only differences from this starting value mean
  // anything.
  const int64_t base = mm.TotalMemAllocated();
  {
    TQLVMemoryPageManager store;
    TQLVPage page(&store, nullptr);
    page.AllocPageBuffer();
    EXPECT_EQ(mm.TotalMemAllocated() - base, 4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page.PageBuffer()) % 4096, 0u) << "a page spans one system page";
    // The figure stays at 4096 rather than reaching 8192 because the replaced buffer is given
    // back.
    page.AllocPageBufferForRead();  // replaces the buffer
    EXPECT_EQ(mm.TotalMemAllocated() - base, 4096);
    page.PageBuffer()[4000] = 0x42;
    page.EnlargePageBuffer(6000);
    EXPECT_EQ(mm.TotalMemAllocated() - base, 6000);
    EXPECT_EQ(page.PageBuffer()[4000], 0x42);
    page.TrimPageBuffer();
    EXPECT_EQ(mm.TotalMemAllocated() - base, 4096);
    page.EnlargePageBuffer(7000);
    page.TrimPageBuffer();
    page.FreeAndNilPageBuffer();
    EXPECT_EQ(mm.TotalMemAllocated(), base);
    // Borrowed from the store, made own, then published back: the store's
    // blocks count once, however many pages hold them.
    store.InternalAddPage(&page);
    // Taken as a reading, with only a lower bound checked, because the store may hold more than
    // this page's block.
    const int64_t stored = mm.TotalMemAllocated() - base;
    EXPECT_GE(stored, 4096);
    page.MakeBufferOwn();
    EXPECT_EQ(mm.TotalMemAllocated() - base, stored + 4096);
    store.DirectWritePage(&page);
    // The private buffer becomes the block and the old block, which no other page borrows, is
    // freed: stored + 4096 - 4096.
    EXPECT_EQ(mm.TotalMemAllocated() - base, stored);
    store.InternalRemovePage(page.PageNo());
  }
  // Page and store are both gone here, so a buffer counted with one size and released with another
  // would show as a difference.
  EXPECT_EQ(mm.TotalMemAllocated(), base);
}

TEST(QLVPageTest, NeedsAStore) {
  std::string text = ExpectCode(11867, [] { TQLVPage page(nullptr, nullptr); });
  EXPECT_NE(text.find("Nil pointer occured"), std::string::npos);
}

TEST(QLVPageTest, EnlargeKeepsContentAndMakesABorrowedBufferOwn) {
  TQLVMemoryPageManager store;
  TQLVPage page(&store, nullptr);
  // The page has no buffer yet, so there is nothing to enlarge; this has its own code, apart from
  // the one for a size below the page.
  ExpectCode(20038, [&] { page.EnlargePageBuffer(8192); });

  store.InternalAddPage(&page);
  uint8_t* block = page.PageBuffer();
  block[100] = 0x5A;
  ExpectCode(20039, [&] { page.EnlargePageBuffer(4095); });
  page.EnlargePageBuffer(6000);
  EXPECT_TRUE(page.OwnBuffer());
  EXPECT_NE(page.PageBuffer(), block);
  EXPECT_EQ(page.PageBuffer()[100], 0x5A);
  // Only the bytes past the old 4096 are new, and they must be zeroed rather than left with
  // whatever the allocation held.
  EXPECT_TRUE(AllZero(page.PageBuffer() + 4096, page.PageBuffer() + 6000));
  EXPECT_EQ(page.PageSize(), 4096);
  EXPECT_EQ(page.BufferSize(), 6000);
  // The block is the store's and stays as it was.
  page.PageBuffer()[100] = 0x11;
  EXPECT_EQ(block[100], 0x5A);

  // The second enlargement starts from the private buffer, so it must carry over 0x11 and not the
  // 0x5A still in the block.
  page.EnlargePageBuffer(9000);
  EXPECT_EQ(page.PageBuffer()[100], 0x11);
  store.InternalRemovePage(page.PageNo());
}

TEST(QLVPageTest, TrimKeepsThePageBytesAndLetsTheBufferBecomeTheBlock) {
  TQLVMemoryPageManager store;
  TQLVPage page(&store, nullptr);
  store.InternalAddPage(&page);
  page.MakeBufferOwn();
  // Starts after the header, which DirectWritePage checks on a data page. The pattern differs
  // between neighbouring bytes, for example 147 at 21 and 154 at 22, so a shifted copy would show.
  for (int32_t i = 21; i < 4096; ++i) page.PageBuffer()[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> bytes = Head(page.PageBuffer(), 4096);
  page.TrimPageBuffer();  // a page-sized buffer stays as it is
  EXPECT_EQ(page.BufferSize(), 4096);
  EXPECT_EQ(Head(page.PageBuffer(), 4096), bytes);

  page.EnlargePageBuffer(5000);
  page.PageBuffer()[4500] = 0x99;
  // An enlarged buffer cannot be shared as a block, because blocks are exactly one page long.
  EXPECT_EQ(page.ShareBuffer(), nullptr);
  page.TrimPageBuffer();
  EXPECT_TRUE(page.OwnBuffer());
  EXPECT_EQ(page.BufferSize(), 4096);
  EXPECT_EQ(Head(page.PageBuffer(), 4096), bytes);

  // Page-sized again, the buffer itself is what the store publishes.
  uint8_t* own = page.PageBuffer();
  store.DirectWritePage(&page);
  EXPECT_FALSE(page.OwnBuffer());
  EXPECT_EQ(page.PageBuffer(), own);
  TQLVPage reader(&store, nullptr);
  reader.SetPageNo(page.PageNo());
  store.InitPage(&reader);
  // Equal addresses prove that the write handed the buffer over without copying it.
  EXPECT_EQ(reader.PageBuffer(), own);
  store.InternalRemovePage(page.PageNo());
}

TEST(QLVPageTest, HeaderCheck) {
  SystemPagesStore store;
  struct Case {
    const char* name;
    bool buffer;
    bool signature;
    TQLVDBStateType type;
    int32_t pageNo;
    bool corrupted;
  };
  // Page 5 is an ordinary page of this store and page 1 a system page. A data page needs the
  // signature everywhere, an index page only on a system page, and a missing buffer counts as
  // corrupted before any signature is looked at.
  const Case cases[] = {
      {"no buffer", false, true, TQLVDBStateType::dbstData, 5, true},
      {"signed data page", true, true, TQLVDBStateType::dbstData, 5, false},
      {"unsigned data page", true, false, TQLVDBStateType::dbstData, 5, true},
      {"unsigned index page", true, false, TQLVDBStateType::dbstIndex, 5, false},
      {"unsigned index page on a system page", true, false, TQLVDBStateType::dbstIndex, 1, true},
      {"signed index page on a system page", true, true, TQLVDBStateType::dbstIndex, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLVPage page(&store, nullptr);
    page.SetPageNo(c.pageNo);
    page.SetStateType(c.type);
    if (c.buffer) {
      page.AllocPageBuffer();
      // AllocPageBuffer has just written a valid header, so overwriting its first byte is enough
      // to spoil the signature.
      if (!c.signature) page.PageBuffer()[0] = 'X';
    }
    EXPECT_EQ(page.IsHeaderCorrupted(), c.corrupted);
  }
}

TEST(QLVPageManagerTest, DirectReadAndWriteRefuseNilPagesAndBuffers) {
  TQLVMemoryPageManager store;
  TQLVPage page(&store, nullptr);
  EXPECT_EQ(test::CodeOf([&] { store.DirectReadPage(nullptr); }), 11868);
  // The page still has number -1, yet the code is the one for the missing buffer: that check comes
  // before the one for numbers not in use.
  EXPECT_EQ(test::CodeOf([&] { store.DirectReadPage(&page); }), 11869);
  EXPECT_EQ(test::CodeOf([&] { store.DirectWritePage(nullptr); }), 11870);
  EXPECT_EQ(test::CodeOf([&] { store.DirectWritePage(&page); }), 11871);
}

TEST(QLVPageManagerTest, AddsAndRemovesListsOfPages) {
  TQLVMemoryPageManager store;
  TQLVPageArray pages;
  // An entry already in the list, never allocated in this store, shows that new numbers are
  // appended after it and that the removal below does not reach it.
  pages.Insert(40, false);
  store.InternalAddPages(pages, 3, false);
  EXPECT_EQ(pages.ItemCount(), 4);
  EXPECT_EQ(pages.GetItem(1), 0);
  EXPECT_EQ(pages.GetItem(3), 2);
  EXPECT_EQ(store.GetPageCount(), 3);

  // The last two go; the list itself stays.
  store.InternalRemovePages(pages, 2);
  EXPECT_EQ(store.GetPageCount(), 1);
  EXPECT_EQ(pages.ItemCount(), 4);
  EXPECT_EQ(store.DirectAddPage(), 1);
  store.DirectRemovePage(0);
  store.DirectRemovePage(1);
  EXPECT_EQ(store.GetPageCount(), 0);
}

TEST(QLVPageControllerTest, ReachesThePageThroughItsAccessors) {
  TQLVMemoryPageManager store;
  TQLVPage page(&store, nullptr);
  store.InternalAddPage(&page);
  TQLVPageController controller(&page);
  EXPECT_EQ(controller.PageNo(), 0);
  EXPECT_EQ(controller.PageSize(), 4096);
  EXPECT_EQ(controller.PageManager(), &store);
  EXPECT_FALSE(controller.OwnBuffer());
  controller.EnlargePageBuffer(5000);
  EXPECT_TRUE(controller.OwnBuffer());
  // Enlarging replaced the buffer, so both sides are asked again; a pointer taken before the call
  // would no longer be the page's buffer.
  EXPECT_EQ(controller.PageBuffer(), page.PageBuffer());
  store.InternalRemovePage(0);
}

}  // namespace
}  // namespace qlv
