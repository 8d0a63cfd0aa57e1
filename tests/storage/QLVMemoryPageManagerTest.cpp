#include "engine/storage/QLVMemoryPageManager.h"

#include "engine/storage/QLVCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/ErrorCodes.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::FromHex;

// Adds a page of the store and hands it out borrowed from its block.
struct PageOf {
  explicit PageOf(TQLVMemoryPageManager& store) : page(&store, nullptr) { store.InternalAddPage(&page); }
  TQLVPage page;
};

TEST(QLVMemoryPageManagerTest, HandsOutNumbersAndReusesFreedOnesWithTheirBytes) {
  TQLVMemoryPageManager store;
  EXPECT_EQ(store.DirectAddPage(), 0);
  EXPECT_EQ(store.DirectAddPage(), 1);
  EXPECT_EQ(store.DirectAddPage(), 2);
  EXPECT_EQ(store.GetPageCount(), 3);
  EXPECT_EQ(store.AllocatedPageCount(), 50);

  TQLVPage page(&store, nullptr);
  page.SetPageNo(1);
  store.InitPage(&page);
  page.PageBuffer()[30] = 0x77;

  store.InternalRemovePage(1);
  store.InternalRemovePage(1);  // twice counts once
  EXPECT_EQ(store.GetPageCount(), 2);
  // Page 2 is still in use above the count: links to it are sound.
  EXPECT_GT(store.PageNumberLimit(), 2);
  EXPECT_EQ(store.DirectAddPage(), 1);
  TQLVPage again(&store, nullptr);
  again.SetPageNo(1);
  store.InitPage(&again);
  EXPECT_EQ(again.PageBuffer()[30], 0x77);
  EXPECT_EQ(store.GetLastAllocatedPageNo(), 2);

  // The map grows in steps of 50.
  for (int32_t i = 3; i < 51; ++i) EXPECT_EQ(store.DirectAddPage(), i);
  EXPECT_EQ(store.AllocatedPageCount(), 100);
  for (int32_t i = 0; i < 51; ++i) store.InternalRemovePage(i);
}

TEST(QLVMemoryPageManagerTest, RefusesPagesNotInUseNilAndCorruptedHeaders) {
  TQLVMemoryPageManager store;
  PageOf a(store);
  PageOf b(store);
  store.InternalRemovePage(b.page.PageNo());
  EXPECT_EQ(CodeOf([&] { store.DirectReadPage(&b.page); }), 10392);
  EXPECT_EQ(CodeOf([&] { store.DirectWritePage(&b.page); }), 10393);
  EXPECT_EQ(CodeOf([&] { store.InternalWritePage(nullptr); }), 12294);

  a.page.PageBuffer()[0] = 'X';
  std::string text = ExpectCode(12295, [&] { store.DirectWritePage(&a.page); });
  EXPECT_EQ(text.rfind("Error - cannot write page. Page header is corrupted, pageNo = 0, StateType = 3, "
                       "PageManager.ClassName = TQLVMemoryPageManager, PageManager = ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" - Native error: 12295"), std::string::npos);
  // An index page needs no signature.
  a.page.SetStateType(TQLVDBStateType::dbstIndex);
  store.DirectWritePage(&a.page);
  store.InternalRemovePage(0);
}

// The bytes a page borrows from the store, as a fresh borrower sees them.
std::vector<uint8_t> StoredBytes(TQLVMemoryPageManager& store, int32_t pageNo) {
  TQLVPage probe(&store, nullptr);
  probe.SetPageNo(pageNo);
  store.InitPage(&probe);
  return {probe.PageBuffer(), probe.PageBuffer() + 4096};
}

TEST(QLVMemoryPageManagerTest, AWritePublishesNewBytesAndLeavesBorrowedOnesAsTheyWere) {
  TQLVMemoryPageManager store;
  PageOf reader(store);
  const uint8_t* borrowed = reader.page.PageBuffer();
  const std::vector<uint8_t> before(borrowed, borrowed + 4096);

  // A changed page with its own buffer: the buffer itself becomes the block.
  TQLVPage writer(&store, nullptr);
  writer.SetPageNo(0);
  store.InitPage(&writer);
  writer.MakeBufferOwn();
  uint8_t* own = writer.PageBuffer();
  std::memset(own + 21, 0x42, 4096 - 21);
  store.DirectWritePage(&writer);
  EXPECT_FALSE(writer.OwnBuffer());
  EXPECT_EQ(writer.PageBuffer(), own);
  EXPECT_EQ(StoredBytes(store, 0), std::vector<uint8_t>(own, own + 4096));
  EXPECT_EQ(std::vector<uint8_t>(borrowed, borrowed + 4096), before);

  // An enlarged buffer cannot be the block: a copy of its page is.
  writer.EnlargePageBuffer(6000);
  writer.PageBuffer()[4095] = 0x43;
  writer.PageBuffer()[4096] = 0x44;
  store.DirectWritePage(&writer);
  EXPECT_TRUE(writer.OwnBuffer());
  EXPECT_EQ(StoredBytes(store, 0)[4095], 0x43);
  EXPECT_EQ(StoredBytes(store, 0)[50], 0x42);

  // A page on the block itself has written it already.
  TQLVPage direct(&store, nullptr);
  direct.SetPageNo(0);
  store.InitPage(&direct);
  direct.PageBuffer()[60] = 0x45;
  store.DirectWritePage(&direct);
  EXPECT_EQ(StoredBytes(store, 0)[60], 0x45);

  // A read refreshes a page in place; one on an older block copies the new
  // bytes into an own buffer and leaves the old block alone.
  uint8_t* mine = writer.PageBuffer();
  store.DirectReadPage(&writer);
  EXPECT_EQ(writer.PageBuffer(), mine);
  EXPECT_EQ(mine[60], 0x45);
  store.DirectReadPage(&reader.page);
  EXPECT_TRUE(reader.page.OwnBuffer());
  EXPECT_EQ(reader.page.PageBuffer()[60], 0x45);
  EXPECT_EQ(std::vector<uint8_t>(borrowed, borrowed + 4096), before);
  store.InternalRemovePage(0);
}

TEST(QLVMemoryPageManagerTest, ReleaseReportsPagesStillInUse) {
  TQLVMemoryPageManager store;
  PageOf held(store);
  held.page.PageBuffer()[30] = 0x77;
  std::string text = ExpectCode(20023, [&] { store.Release(); });
  // A page that borrowed a released block keeps it.
  EXPECT_EQ(held.page.PageBuffer()[30], 0x77);
  EXPECT_NE(text.find("Index pages are not released"), std::string::npos);
  EXPECT_EQ(store.GetPageCount(), 0);
  store.Release();  // now empty: no error
  // The store starts over.
  TQLVPage* page = store.Cache().AddPage(1, TQLVDBStateType::dbstIndex, 0, false);
  EXPECT_EQ(page->PageNo(), 0);
  store.PutPage(page);
  store.CancelChanges();
  EXPECT_EQ(store.GetPageCount(), 0);
  {
    TQLVMemoryPageManager dropped;
    dropped.DirectAddPage();
  }  // the destructor only releases
}

TEST(QLVMemoryPageManagerTest, StreamFormRoundTrips) {
  TQLVMemoryPageManager store;
  PageOf a(store);
  PageOf b(store);
  a.page.PageBuffer()[21] = 0xA1;
  b.page.PageBuffer()[4095] = 0xB2;

  TQLVMemoryStream stream;
  store.SaveToStream(stream);
  std::vector<uint8_t> bytes = test::StreamBytes(stream);
  ASSERT_EQ(bytes.size(), 20u + 15u + 50u * 4096u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 35), FromHex("3200000001000000320000000010000002000000"
                                                                             "320000000200000003000000000000"));
  EXPECT_EQ(bytes[35], 'A');
  EXPECT_EQ(bytes[35 + 21], 0xA1);
  EXPECT_EQ(bytes[35 + 4096 + 4095], 0xB2);

  TQLVMemoryPageManager loaded;
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.GetPageCount(), 2);
  EXPECT_EQ(loaded.AllocatedPageCount(), 50);
  EXPECT_EQ(loaded.GetLastAllocatedPageNo(), 1);
  TQLVMemoryStream again;
  loaded.SaveToStream(again);
  EXPECT_EQ(test::StreamBytes(again), bytes);
  EXPECT_EQ(loaded.DirectAddPage(), 2);

  for (TQLVMemoryPageManager* s : {&store, &loaded})
    for (int32_t i = 0; i < s->AllocatedPageCount(); ++i) s->InternalRemovePage(i);
}

// A number gets its block lazily; until then every way of reaching it
// must see a new page, and a page made for a change must never write into
// bytes another page borrows.
TEST(QLVMemoryPageManagerTest, ANumberNotWrittenYetReadsAsANewPage) {
  TQLVMemoryPageManager store;
  std::vector<uint8_t> fresh(4096, 0);
  SetUpPageHeader(fresh.data());
  const int32_t a = store.DirectAddPage();
  const int32_t b = store.DirectAddPage();

  TQLVPage own(&store, nullptr);
  own.SetPageNo(a);
  store.InitOwnPage(&own);
  ASSERT_TRUE(own.OwnBuffer());
  EXPECT_EQ(std::vector<uint8_t>(own.PageBuffer(), own.PageBuffer() + 4096), fresh);
  own.PageBuffer()[100] = 0x5C;

  // Another page of the number, borrowed or read, still sees a new page.
  TQLVPage borrowed(&store, nullptr);
  borrowed.SetPageNo(a);
  store.InitPage(&borrowed);
  EXPECT_FALSE(borrowed.OwnBuffer());
  EXPECT_EQ(std::vector<uint8_t>(borrowed.PageBuffer(), borrowed.PageBuffer() + 4096), fresh);
  TQLVPage read(&store, nullptr);
  read.SetPageNo(b);
  read.AllocPageBuffer();
  read.PageBuffer()[7] = 0x11;
  store.InternalReadPage(&read);
  EXPECT_EQ(std::vector<uint8_t>(read.PageBuffer(), read.PageBuffer() + 4096), fresh);

  // Once the number has a block, a page made for a change copies it.
  store.InternalWritePage(&own);
  TQLVPage second(&store, nullptr);
  second.SetPageNo(a);
  store.InitOwnPage(&second);
  EXPECT_TRUE(second.OwnBuffer());
  EXPECT_EQ(second.PageBuffer()[100], 0x5C);
  second.PageBuffer()[100] = 0x6D;
  TQLVPage reader(&store, nullptr);
  reader.SetPageNo(a);
  store.InitPage(&reader);
  EXPECT_EQ(reader.PageBuffer()[100], 0x5C);
  EXPECT_EQ(borrowed.PageBuffer()[100], 0);  // the holder of the old bytes keeps them

  // Unwritten numbers save as new pages, as blocks made at once did.
  TQLVMemoryStream stream;
  store.SaveToStream(stream);
  std::vector<uint8_t> bytes = test::StreamBytes(stream);
  ASSERT_EQ(bytes.size(), 20u + 15u + 50u * 4096u);
  EXPECT_EQ(bytes[35 + 100], 0x5C);
  for (int32_t n : {b, 49}) {
    const size_t at = 35 + static_cast<size_t>(n) * 4096;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 4096), fresh) << n;
  }
  ExpectCode(10392, [&] {
    TQLVPage outside(&store, nullptr);
    outside.SetPageNo(50);
    store.InitOwnPage(&outside);
  });
  store.InternalRemovePage(a);
  store.InternalRemovePage(b);
}

TEST(QLVMemoryPageManagerTest, DamagedStreamsRaiseTheirFieldsCodes) {
  TQLVMemoryPageManager store;
  PageOf a(store);
  TQLVMemoryStream stream;
  store.SaveToStream(stream);
  const std::vector<uint8_t> good = test::StreamBytes(stream);
  store.InternalRemovePage(0);

  struct Case {
    const char* name;
    size_t offset;
    std::vector<uint8_t> patch;
    int32_t code;
  };
  const Case cases[] = {
      {"negative page count", 0, FromHex("ffffffff"), 10369},
      {"page count beyond the bytes", 0, FromHex("ffffff7f"), 10375},
      {"last page beyond the count", 4, FromHex("32000000"), 10370},
      {"zero growth step", 8, FromHex("00000000"), 10371},
      {"growth step of 4 GiB of blocks", 8, FromHex("00001000"), 10371},
      {"other page size", 12, FromHex("0020"), 10372},
      {"a page header", 14, FromHex("1500"), 10373},
      {"more pages in use than blocks", 16, FromHex("33000000"), 10374},
      {"in-use count against the map", 16, FromHex("02000000"), 10374},
      {"map of another size", 20, FromHex("31000000"), 10374},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    std::copy(c.patch.begin(), c.patch.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    test::FillStream(stream, bytes);
    TQLVMemoryPageManager loaded;
    EXPECT_EQ(CodeOf([&] { loaded.LoadFromStream(stream); }), c.code);
    EXPECT_EQ(loaded.GetPageCount(), 0);
  }

  // Every truncation raises; none loads.
  for (size_t cut = 0; cut < good.size(); cut += (cut < 64 ? 1 : 997)) {
    test::FillStream(stream, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)));
    TQLVMemoryPageManager loaded;
    EXPECT_NE(CodeOf([&] { loaded.LoadFromStream(stream); }), 0) << cut;
  }

  // Random bytes in the fields load or raise; nothing else happens.
  std::mt19937 random(14);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    for (int k = 0; k < 3; ++k) bytes[random() % 40] = static_cast<uint8_t>(random());
    test::FillStream(stream, bytes);
    TQLVMemoryPageManager loaded;
    try {
      loaded.LoadFromStream(stream);
      for (int32_t i = 0; i < loaded.AllocatedPageCount(); ++i) loaded.InternalRemovePage(i);
    } catch (const EQLVException&) {}
  }
}

}  // namespace
}  // namespace qlv
