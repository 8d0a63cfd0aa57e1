#include "engine/storage/QLVCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "engine/base/QLVMemoryManager.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "storage/CacheTestStore.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::CountingStore;
using test::ExpectCode;
using enum TQLVDBStateType;

// The caches of these tests are swept only when a test asks.
class NoBackgroundSweep : public ::testing::Environment {
 public:
  void SetUp() override {
    StopCacheManagerThread();
    SetCacheManagerThreadAutoStart(false);
  }
  void TearDown() override { StopCacheManagerThread(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NoBackgroundSweep);

constexpr uint32_t S = 7;

class CacheTest : public ::testing::Test {
 protected:
  // Commits `count` new pages, each filled with its number, and answers
  // their numbers.
  std::vector<int32_t> CommittedPages(int32_t count, uint32_t state = S) {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < count; ++i) {
      TQLVPage* page = cache.AddPage(1, dbstIndex, state, false);
      std::memset(page->PageBuffer(), static_cast<int>(page->PageNo() + 1), 4096);
      numbers.push_back(page->PageNo());
      cache.PutPage(page);
    }
    cache.ApplyChanges(state, dbstNone, 0);
    return numbers;
  }

  // Writes page `pageNo` of the store, every byte after the header
  // `mark`, as another process's commit would: past the cache.
  void WriteBehindTheCache(int32_t pageNo, uint8_t mark) {
    TQLVPage page(&store, nullptr);
    page.SetPageNo(pageNo);
    page.SetStateType(dbstIndex);
    page.AllocPageBuffer();
    std::memset(page.PageBuffer() + 21, mark, 4096 - 21);
    store.DirectWritePage(&page);
  }

  uint8_t* Block(int32_t pageNo) {
    TQLVPage probe(&store, nullptr);
    probe.SetPageNo(pageNo);
    store.InitPage(&probe);
    return probe.PageBuffer();
  }

  CountingStore store;
  TQLVCache& cache = store.Cache();
};

TEST_F(CacheTest, APageAskedTwiceIsOneObjectHeldTwice) {
  CommittedPages(1);
  cache.ClearAllSharedPages();
  TQLVPage* first = cache.GetPage(2, 0, dbstIndex, S, true, false, false);
  TQLVPage* second = cache.GetPage(3, 0, dbstIndex, S, true, false, false);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->UseCount(), 2);
  EXPECT_EQ(store.reads, 1);
  cache.PutPage(first);
  cache.PutPage(second);
  EXPECT_EQ(first->UseCount(), 0);
  cache.PutPage(first);  // one put too many changes nothing
  EXPECT_EQ(cache.PeekSharedPage(0), first);
  EXPECT_EQ(first->UseCount(), 0);
}

// A shared page whose stamp is not the one asked is read again: into a new
// object that takes the old one's place under the asked stamp, so that the
// next ask under that stamp reads nothing, while a holder of the old object
// keeps the bytes it was given. Every change behind the cache (another
// process's commit) comes with a new stamp and is read.
TEST_F(CacheTest, AStalePageIsReadOnceIntoANewObjectWhileItsHoldersKeepTheirs) {
  CommittedPages(1);
  TQLVPage* old = cache.GetPage(2, 0, dbstIndex, S, true, false, false);
  const std::vector<uint8_t> given(old->PageBuffer(), old->PageBuffer() + 4096);
  const int32_t before = store.reads;
  for (uint32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const uint8_t mark = static_cast<uint8_t>(0x50 + round);
    WriteBehindTheCache(0, mark);
    TQLVPage* fresh = cache.GetPage(3, 0, dbstIndex, S + round, true, false, false);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(store.reads, before + static_cast<int32_t>(round));
    EXPECT_EQ(fresh->State(), S + round);
    EXPECT_EQ(fresh->PageBuffer()[4095], mark);
    EXPECT_EQ(cache.PeekSharedPage(0), fresh);
    cache.PutPage(fresh);
    // Current now: asked again under that stamp, it is not read.
    TQLVPage* again = cache.GetPage(2, 0, dbstIndex, S + round, true, false, false);
    EXPECT_EQ(again, fresh);
    EXPECT_EQ(store.reads, before + static_cast<int32_t>(round));
    cache.PutPage(again);
  }
  EXPECT_EQ(old->State(), S);
  EXPECT_EQ(std::vector<uint8_t>(old->PageBuffer(), old->PageBuffer() + 4096), given);
  cache.PutPage(old);

  // Another state type counts as another stamp; without ReadPage nothing is
  // read.
  cache.PutPage(cache.GetPage(2, 0, dbstData, S + 3, true, false, false));
  EXPECT_EQ(store.reads, before + 4);
  cache.PutPage(cache.GetPage(2, 0, dbstIndex, S + 9, false, false, false));
  EXPECT_EQ(store.reads, before + 4);
}

// A re-read that fails takes the stale page out of the cache; its holders
// keep it, and the next ask reads the page anew.
TEST_F(CacheTest, AFailedReadAgainDropsTheStalePage) {
  CommittedPages(1);
  TQLVPage* held = cache.GetPage(2, 0, dbstIndex, S, true, false, false);
  store.failRead = store.reads + 1;
  ExpectCode(99002, [&] { cache.GetPage(3, 0, dbstIndex, S + 1, true, false, false); });
  EXPECT_EQ(cache.PeekSharedPage(0), nullptr);
  EXPECT_EQ(held->UseCount(), 1);
  EXPECT_EQ(held->PageNo(), 0);
  cache.PutPage(held);
  TQLVPage* page = cache.GetPage(3, 0, dbstIndex, S + 1, true, false, false);
  EXPECT_EQ(page->State(), S + 1);
  EXPECT_EQ(cache.PeekSharedPage(0), page);
  cache.PutPage(page);
}

TEST_F(CacheTest, InvalidParametersChangeNothing) {
  for (auto [session, update, copy] :
       {std::tuple{2, false, true}, std::tuple{-1, false, false}, std::tuple{-1, true, false}}) {
    std::string text = ExpectCode(11801, [&, session = session, update = update, copy = copy] {
      cache.GetPage(session, 4, dbstIndex, S, false, update, copy);
    });
    EXPECT_NE(text.find("Error in TQLVCache.GetPage - invalid parameters. PageNo = 4, SessionID = " +
                        std::to_string(session)),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(cache.ActiveSessionID(), -1);
}

TEST_F(CacheTest, OneSessionChangesAtATime) {
  TQLVPage* page = cache.AddPage(1, dbstIndex, 5, false);
  std::string text = ExpectCode(11828, [&] { cache.AddPage(2, dbstData, 9, false); });
  std::regex expected(
      "Error in TQLVCache - data modification already started\\. SessionID = 2, FActiveSessionID = 1, "
      "StateType = 3, State = 9, ClassName = TQLVDatabaseCache, Self = [0-9A-F]{8,16} - Native error: 11828");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_EQ(CodeOf([&] { cache.RemovePage(2, 0, dbstData, 9); }), 11828);
  EXPECT_EQ(CodeOf([&] { cache.GetPage(2, 0, dbstData, 9, false, true, false); }), 11828);
  cache.PutPage(page);
  cache.CancelChanges();

  // Two sessions starting at once: one wins, the other is refused.
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> refused{0};
    std::vector<std::thread> sessions;
    for (int32_t s = 1; s <= 2; ++s) {
      sessions.emplace_back([&, s] {
        try {
          cache.PutPage(cache.AddPage(s, dbstIndex, S, false));
        } catch (const EQLVException& e) {
          if (e.NativeError() == 11828) ++refused;
        }
      });
    }
    for (auto& t : sessions) t.join();
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(cache.UpdatedPageCount(), 1);
    cache.CancelChanges();
  }
}

TEST_F(CacheTest, FreedNumbersAreReusedWithinTheSession) {
  std::vector<int32_t> pages = CommittedPages(8);
  int32_t adds = store.adds;
  cache.RemovePage(1, 7, dbstIndex, S);
  TQLVPage* page = cache.AddPage(1, dbstIndex, S, false);
  EXPECT_EQ(page->PageNo(), 7);
  EXPECT_EQ(store.adds, adds);
  cache.PutPage(page);

  // A number whose page the session still holds is not reused.
  TQLVPage* held = cache.GetPage(1, 3, dbstIndex, S, true, true, false);
  cache.RemovePage(1, 3, dbstIndex, S);
  EXPECT_TRUE(held->Deleted());
  TQLVPage* other = cache.AddPage(1, dbstIndex, S, true);
  EXPECT_EQ(other->PageNo(), 8);
  cache.PutPage(held);  // the last hold frees the deleted page
  EXPECT_EQ(cache.UpdatedPageCount(), 2);

  std::string text = ExpectCode(11807, [&] { cache.RemovePage(1, 3, dbstIndex, S); });
  EXPECT_NE(text.find("Error - page already exists. PageNo = 3, index = 0"), std::string::npos) << text;

  TQLVPageArray list;
  for (int32_t n : {1, 2, 3}) list.Insert(n, false);
  EXPECT_EQ(CodeOf([&] { cache.RemovePages(list, 1, dbstIndex, S, 0); }), 11846);
  // Nothing of the list was freed before the refusal.
  cache.RemovePage(1, 1, dbstIndex, S);
  TQLVPageArray two;
  two.Insert(2, false);
  cache.RemovePages(two, 1, dbstIndex, S, 0);
  EXPECT_EQ(two.ItemCount(), 1);

  cache.ApplyChanges(S, dbstNone, 0);
  EXPECT_EQ(store.GetPageCount(), 6);  // 9 allocated, 1 to 3 released
  for (int32_t n : {1, 2, 3}) EXPECT_EQ(cache.PeekSharedPage(n), nullptr) << n;
  EXPECT_NE(cache.PeekSharedPage(8), nullptr);
  EXPECT_EQ(pages.size(), 8u);
}

TEST_F(CacheTest, AddPagesReusesFreedNumbersThenAllocates) {
  CommittedPages(4);
  cache.RemovePage(1, 1, dbstIndex, S);
  TQLVPage* held = cache.GetPage(1, 2, dbstIndex, S, true, true, false);
  cache.RemovePage(1, 2, dbstIndex, S);  // still held: not reusable yet
  int32_t adds = store.adds;

  TQLVPageArray pages;
  cache.AddPages(pages, 3, false, 1, dbstIndex, S, true);
  ASSERT_EQ(pages.ItemCount(), 3);
  EXPECT_EQ(pages.GetItem(0), 1);
  EXPECT_EQ(pages.GetItem(1), 4);
  EXPECT_EQ(pages.GetItem(2), 5);
  EXPECT_EQ(store.adds, adds + 2);

  // In consecutive order nothing is reused.
  TQLVPageArray run;
  cache.AddPages(run, 2, true, 1, dbstIndex, S, false);
  EXPECT_EQ(run.GetItem(0), 6);
  EXPECT_EQ(run.GetItem(1), 7);
  for (int32_t i = 0; i < run.ItemCount(); ++i) {
    // Held once by AddPages, once more by this lookup of the session's page.
    TQLVPage* page = cache.GetPage(1, run.GetItem(i), dbstIndex, S, false, false, false);
    EXPECT_EQ(page->UseCount(), 2);
    cache.PutPage(page);
    cache.PutPage(page);
  }
  cache.PutPage(held);
  cache.ApplyChanges(S, dbstNone, 0);
  EXPECT_EQ(store.GetPageCount(), 7);  // 8 allocated, 2 released
  EXPECT_EQ(cache.SharedPageCount(), 7);
}

TEST_F(CacheTest, CommitKeepsPagesOfTheStartedStateAndDropsTheRest) {
  CommittedPages(3, S);
  cache.ClearAllSharedPages();
  // Readers bring pages 1 (state S) and 2 (another state) into the cache.
  cache.PutPage(cache.GetPage(2, 1, dbstIndex, S, true, false, false));
  cache.PutPage(cache.GetPage(2, 2, dbstIndex, 50, true, false, false));

  // The change starts with state S and commits S + 1.
  cache.PutPage(cache.GetPage(1, 0, dbstIndex, S, true, true, false));
  const uint32_t next = S + 1;
  cache.ApplyChanges(next, dbstNone, 0);
  ASSERT_NE(cache.PeekSharedPage(0), nullptr);
  ASSERT_NE(cache.PeekSharedPage(1), nullptr);
  EXPECT_EQ(cache.PeekSharedPage(0)->State(), next);
  EXPECT_EQ(cache.PeekSharedPage(1)->State(), next);
  EXPECT_FALSE(cache.PeekSharedPage(0)->Updated());
  EXPECT_EQ(cache.PeekSharedPage(2), nullptr);
  EXPECT_EQ(cache.ActiveSessionID(), -1);

  // Table-metadata pages follow the second counter; a change of them alone
  // leaves the first counter at S, so page 0 (now S + 1) goes.
  TQLVPage* meta = cache.AddPage(1, dbstTableMetaData, 40, false);
  int32_t metaNo = meta->PageNo();
  cache.PutPage(meta);
  cache.ApplyChanges(next + 1, dbstTableMetaData, 41);
  ASSERT_NE(cache.PeekSharedPage(metaNo), nullptr);
  EXPECT_EQ(cache.PeekSharedPage(metaNo)->State(), 41u);
  EXPECT_EQ(cache.PeekSharedPage(0), nullptr);
}

// A table that commits every row keeps its stamp from one commit to the
// next, and such a commit leaves the shared pages alone; a page listed under
// another stamp since the last commit still goes, however it got there.
TEST_F(CacheTest, ACommitThatKeepsTheStampStillDropsAPageListedUnderAnother) {
  struct Case {
    const char* name;
    bool clearFirst;  // page 2 is missed, else it is listed under S and read again
  };
  for (const Case& c : {Case{"a miss", true}, Case{"a read again", false}}) {
    SCOPED_TRACE(c.name);
    CountingStore own;
    TQLVCache& commits = own.Cache();
    for (int32_t i = 0; i < 3; ++i) commits.PutPage(commits.AddPage(1, dbstIndex, S, false));
    commits.ApplyChanges(S, dbstNone, 0);
    // A commit with nothing stale in the list, then one with the same stamp.
    commits.PutPage(commits.GetPage(1, 0, dbstIndex, S, true, true, false));
    commits.ApplyChanges(S, dbstNone, 0);
    if (c.clearFirst) commits.ClearAllSharedPages();
    commits.PutPage(commits.GetPage(2, 1, dbstIndex, S, true, false, false));
    commits.PutPage(commits.GetPage(2, 2, dbstIndex, 50, true, false, false));
    ASSERT_NE(commits.PeekSharedPage(2), nullptr);

    commits.PutPage(commits.GetPage(1, 0, dbstIndex, S, true, true, false));
    commits.ApplyChanges(S, dbstNone, 0);
    EXPECT_EQ(commits.PeekSharedPage(2), nullptr);
    ASSERT_NE(commits.PeekSharedPage(0), nullptr);
    ASSERT_NE(commits.PeekSharedPage(1), nullptr);
    EXPECT_EQ(commits.PeekSharedPage(0)->State(), S);
    EXPECT_EQ(commits.PeekSharedPage(1)->State(), S);
    EXPECT_EQ(commits.SharedPageCount(), 2);
  }
}

// A page kept between calls is used again only while it is current for the
// asking session: exactly while GetPage would give that session the very
// object. Checked for every held object and both sessions after each kind
// of change the active session makes (a page moved to its changes, a copy
// taken past other holders or beside the shared one, a freed and an added
// number), after its rollback, and after a commit.
TEST_F(CacheTest, AHeldPageIsCurrentForASessionExactlyWhileGetPageGivesItThatObject) {
  CommittedPages(4);
  constexpr int32_t kWriter = 1;
  constexpr int32_t kReader = 2;
  std::vector<TQLVPage*> held;
  for (int32_t pageNo = 0; pageNo < 4; ++pageNo)
    held.push_back(cache.GetPage(kReader, pageNo, dbstIndex, S, true, false, false));
  const auto gives = [&](int32_t sessionID, const TQLVPage* page) {
    TQLVPage* now = nullptr;
    try {
      now = cache.GetPage(sessionID, page->PageNo(), dbstIndex, S, true, false, false);
    } catch (const EQLVException&) {
      return false;  // a number the session freed
    }
    cache.PutPage(now);
    return now == page;
  };
  int32_t currentForWriter = 0;
  const auto check = [&](const char* step) {
    currentForWriter = 0;
    for (const TQLVPage* page : held) {
      for (int32_t sessionID : {kWriter, kReader}) {
        const bool current = cache.IsCurrentForSession(page, sessionID, dbstIndex, S);
        EXPECT_EQ(current, gives(sessionID, page)) << step << ": page " << page->PageNo() << ", session " << sessionID;
        EXPECT_FALSE(cache.IsCurrentForSession(page, sessionID, dbstData, S)) << step;
        if (current && sessionID == kWriter) ++currentForWriter;
      }
    }
  };
  check("shared");
  EXPECT_EQ(currentForWriter, 4);

  cache.UpdatePage(kWriter, held[0], dbstIndex, S, false);
  held.push_back(cache.GetPage(kWriter, 1, dbstIndex, S, true, true, false));
  held.push_back(cache.GetPage(kWriter, 2, dbstIndex, S, true, true, true));
  cache.RemovePage(kWriter, 3, dbstIndex, S);
  held.push_back(cache.AddPage(kWriter, dbstIndex, S, false));
  check("changed");
  // Its own page 0, the copies of 1 and 2, the added page.
  EXPECT_EQ(currentForWriter, 4);

  cache.CancelChanges();
  check("rolled back");
  cache.UpdatePage(kWriter, held[3], dbstIndex, S, false);
  check("changed again");
  cache.ApplyChanges(S, dbstNone, 0);
  check("committed");
  EXPECT_TRUE(cache.IsCurrentForSession(held[3], kWriter, dbstIndex, S));
  EXPECT_FALSE(cache.IsCurrentForSession(held[3], kWriter, dbstIndex, S + 1));
  for (TQLVPage* page : held) cache.PutPage(page);
}

TEST_F(CacheTest, RollbackLeavesStoreAndSharedPagesAsBefore) {
  CommittedPages(2);
  TQLVPage* shared0 = cache.PeekSharedPage(0);
  std::vector<uint8_t> block0(Block(0), Block(0) + 4096);
  int32_t pageCount = store.GetPageCount();

  TQLVPage* page = cache.GetPage(1, 0, dbstIndex, S, true, true, true);
  std::memset(page->PageBuffer(), 0xEE, 4096);
  TQLVPage* added = cache.AddPage(1, dbstIndex, S, false);
  int32_t addedNo = added->PageNo();
  cache.PutPage(added);
  cache.RemovePage(1, addedNo, dbstIndex, S);  // allocated and freed again
  cache.PutPage(cache.AddPage(1, dbstIndex, S, false));
  cache.PutPage(page);
  cache.CancelChanges();

  EXPECT_EQ(store.GetPageCount(), pageCount);
  EXPECT_EQ(cache.PeekSharedPage(0), shared0);
  EXPECT_EQ(cache.SharedPageCount(), 2);
  EXPECT_EQ(std::vector<uint8_t>(Block(0), Block(0) + 4096), block0);
  EXPECT_EQ(cache.ActiveSessionID(), -1);
}

// A number the session freed is no page of its own any more: reading it is
// refused, so no object of it reaches the shared list, and after the
// rollback a damaged reference to it gets the store's refusal instead of a
// stale page that a later AddPage of the number would collide with.
TEST_F(CacheTest, ANumberTheSessionFreedIsRefusedAndGoesBackClean) {
  CommittedPages(1);
  TQLVPage* added = cache.AddPage(1, dbstIndex, S, false);
  const int32_t addedNo = added->PageNo();
  cache.PutPage(added);
  cache.RemovePage(1, addedNo, dbstIndex, S);
  TQLVPage* held = cache.GetPage(1, 0, dbstIndex, S, true, true, false);
  cache.RemovePage(1, 0, dbstIndex, S);  // freed while still held
  for (int32_t pageNo : {addedNo, 0}) {
    for (bool update : {false, true}) {
      std::string text = ExpectCode(11807, [&] { cache.GetPage(1, pageNo, dbstIndex, S, true, update, false); });
      EXPECT_NE(text.find("PageNo = " + std::to_string(pageNo)), std::string::npos) << text;
    }
  }
  EXPECT_EQ(cache.PeekSharedPage(addedNo), nullptr);
  // Other sessions still read the committed page until the commit.
  TQLVPage* other = cache.GetPage(2, 0, dbstIndex, S, true, false, false);
  EXPECT_NE(other, held);
  cache.PutPage(other);
  cache.PutPage(held);
  cache.CancelChanges();

  EXPECT_EQ(cache.PeekSharedPage(addedNo), nullptr);
  ExpectCode(10392, [&] { cache.GetPage(1, addedNo, dbstIndex, S, true, true, false); });
  cache.CancelChanges();
  TQLVPage* again = cache.AddPage(1, dbstIndex, S, false);
  EXPECT_EQ(again->PageNo(), addedNo);
  cache.PutPage(again);
  cache.ApplyChanges(S, dbstNone, 0);
  EXPECT_EQ(store.GetPageCount(), 2);
}

// Another session may read a number the active one allocated; the rollback
// that frees the number takes that object out of the shared list (its
// holder keeps it).
TEST_F(CacheTest, RollbackDropsSharedObjectsOfTheNumbersItFrees) {
  CommittedPages(1);
  TQLVPage* added = cache.AddPage(1, dbstIndex, S, false);
  const int32_t addedNo = added->PageNo();
  cache.PutPage(added);
  TQLVPage* seen = cache.GetPage(2, addedNo, dbstIndex, S, true, false, false);
  ASSERT_EQ(cache.PeekSharedPage(addedNo), seen);
  cache.CancelChanges();
  EXPECT_EQ(cache.PeekSharedPage(addedNo), nullptr);
  EXPECT_EQ(seen->PageNo(), addedNo);
  cache.PutPage(seen);
  ExpectCode(10392, [&] { cache.GetPage(2, addedNo, dbstIndex, S, true, false, false); });
  EXPECT_EQ(cache.SharedPageCount(), 1);
}

// A damaged store handing out a number the session has a page of already:
// the refused insert leaves every object in a list or freed, and the
// session goes on.
TEST_F(CacheTest, ARefusedInsertLeavesNoOrphan) {
  CommittedPages(1);
  cache.ClearAllSharedPages();
  TQLVPage* first = cache.AddPage(1, dbstIndex, S, false);
  store.repeatAdd = first->PageNo();
  EXPECT_EQ(CodeOf([&] { cache.AddPage(1, dbstIndex, S, false); }), 11802);
  TQLVPageArray pages;
  EXPECT_EQ(CodeOf([&] { cache.AddPages(pages, 1, true, 1, dbstIndex, S, false); }), 11802);
  store.repeatAdd = -1;
  EXPECT_EQ(cache.UpdatedPageCount(), 1);

  // A reader's object of page 0 beside the session's own page 0.
  TQLVPage* mine = cache.GetPage(1, 0, dbstIndex, S, true, true, false);
  TQLVPage* theirs = cache.GetPage(2, 0, dbstIndex, S, true, false, false);
  ASSERT_NE(mine, theirs);
  for (bool makeCopy : {false, true}) {
    EXPECT_NE(CodeOf([&] { cache.UpdatePage(1, theirs, dbstIndex, S, makeCopy); }), 0);
    EXPECT_EQ(cache.PeekSharedPage(0), theirs);
    EXPECT_FALSE(theirs->Updated());
  }
  cache.PutPage(theirs);
  cache.PutPage(mine);
  cache.PutPage(first);
  cache.ApplyChanges(S, dbstNone, 0);
  EXPECT_EQ(cache.SharedPageCount(), 2);
}

TEST_F(CacheTest, AFailedWriteStopsTheCommitWhereItFailed) {
  for (int i = 0; i < 4; ++i) cache.PutPage(cache.AddPage(1, dbstIndex, S, false));
  int32_t writes = store.writes;
  store.failWrite = writes + 3;
  EXPECT_EQ(CodeOf([&] { cache.ApplyChanges(S, dbstNone, 0); }), 99001);
  EXPECT_EQ(cache.ActiveSessionID(), 1);
  EXPECT_EQ(cache.SharedPageCount(), 2);
  EXPECT_EQ(cache.UpdatedPageCount(), 2);
  EXPECT_NE(cache.PeekSharedPage(0), nullptr);
  EXPECT_NE(cache.PeekSharedPage(1), nullptr);

  cache.ApplyChanges(S, dbstNone, 0);
  EXPECT_EQ(cache.SharedPageCount(), 4);
  EXPECT_EQ(cache.UpdatedPageCount(), 0);
  EXPECT_EQ(cache.ActiveSessionID(), -1);
  EXPECT_EQ(store.writes, writes + 5);
}

// The page order a commit asks for again follows the list as it is then:
// a page gone and another come in its place leave as many pages, yet not
// the same ones.
TEST_F(CacheTest, TheOrderOfChangedPagesFollowsTheListWhenOneIsSwappedForAnother) {
  CommittedPages(12);
  const auto change = [&](int32_t n) {
    TQLVPage* page = cache.GetPage(1, n, dbstIndex, S, true, true, false);
    page->PageBuffer()[100] = static_cast<uint8_t>(n ^ 0x5A);
    cache.PutPage(page);
  };
  for (int32_t n : {9, 3, 5}) change(n);
  EXPECT_EQ(cache.PagesToWrite(), (std::vector<int32_t>{3, 5, 9}));
  cache.RemovePage(1, 5, dbstIndex, S);
  change(7);
  EXPECT_EQ(cache.PagesToWrite(), (std::vector<int32_t>{3, 7, 9}));
  change(11);
  EXPECT_EQ(cache.PagesToWrite(), (std::vector<int32_t>{3, 7, 9, 11}));
  store.written.clear();
  cache.ApplyChanges(S, dbstNone, 0);
  EXPECT_EQ(store.written, (std::vector<int32_t>{3, 7, 9, 11}));
  // The next change starts from an empty list.
  change(2);
  EXPECT_EQ(cache.PagesToWrite(), (std::vector<int32_t>{2}));
  cache.ApplyChanges(S, dbstNone, 0);
}

// Pages are changed in random order; the commit still writes them in page
// order, and one that fails leaves exactly the later numbers with the
// session.
TEST_F(CacheTest, ACommitWritesInPageOrderWhateverTheOrderOfChanges) {
  std::vector<int32_t> pages = CommittedPages(64);
  std::shuffle(pages.begin(), pages.end(), std::mt19937(5));
  for (int32_t n : pages) {
    TQLVPage* page = cache.GetPage(1, n, dbstIndex, S, true, true, false);
    page->PageBuffer()[100] = static_cast<uint8_t>(n ^ 0x5A);
    cache.PutPage(page);
  }
  cache.RemovePage(1, 17, dbstIndex, S);
  cache.RemovePage(1, 40, dbstIndex, S);
  std::vector<int32_t> expected;
  for (int32_t n = 0; n < 64; ++n)
    if (n != 17 && n != 40) expected.push_back(n);
  EXPECT_EQ(cache.PagesToWrite(), expected);

  store.written.clear();
  store.failWrite = store.writes + 10;
  EXPECT_EQ(CodeOf([&] { cache.ApplyChanges(S, dbstNone, 0); }), 99001);
  EXPECT_EQ(store.written, std::vector<int32_t>(expected.begin(), expected.begin() + 9));
  EXPECT_EQ(cache.PagesToWrite(), std::vector<int32_t>(expected.begin() + 9, expected.end()));

  cache.ApplyChanges(S, dbstNone, 0);
  EXPECT_EQ(store.written, expected);
  EXPECT_EQ(cache.UpdatedPageCount(), 0);
  EXPECT_EQ(store.GetPageCount(), 62);
  for (int32_t n : expected) EXPECT_EQ(Block(n)[100], static_cast<uint8_t>(n ^ 0x5A)) << n;
}

// Every way a session gets its own page of a committed number starts it
// with exactly the committed bytes, and leaves the shared ones alone.
TEST_F(CacheTest, ASessionsOwnPageStartsWithTheCommittedBytes) {
  enum class Way { MissRead, MissCopy, HeldByOther, FoundCopy, UpdateCopy };
  const struct {
    const char* name;
    Way way;
  } ways[] = {
      {"not cached, read for the change", Way::MissRead},
      {"not cached, with a shared copy", Way::MissCopy},
      {"cached and held by another session", Way::HeldByOther},
      {"cached, with a shared copy", Way::FoundCopy},
      {"held, then changed with a shared copy", Way::UpdateCopy},
  };
  CommittedPages(1);
  TQLVPage* fill = cache.GetPage(1, 0, dbstIndex, S, true, true, false);
  for (int i = 0; i < 4096; ++i) fill->PageBuffer()[i] = static_cast<uint8_t>(i * 7 + 3);
  cache.PutPage(fill);
  cache.ApplyChanges(S, dbstNone, 0);
  const std::vector<uint8_t> committed(Block(0), Block(0) + 4096);

  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    // A released buffer of stale bytes, which the next page buffer may reuse.
    void* stale = SharedMemoryManager().GetMem(4096);
    std::memset(stale, 0xEE, 4096);
    SharedMemoryManager().FreeAndNilMem(stale);

    TQLVPage* other = nullptr;
    TQLVPage* mine = nullptr;
    switch (w.way) {
      case Way::MissRead:
      case Way::MissCopy:
        cache.ClearAllSharedPages();
        mine = cache.GetPage(1, 0, dbstIndex, S, true, true, w.way == Way::MissCopy);
        break;
      case Way::HeldByOther:
        other = cache.GetPage(2, 0, dbstIndex, S, true, false, false);
        mine = cache.GetPage(1, 0, dbstIndex, S, true, true, false);
        break;
      case Way::FoundCopy:
        cache.PutPage(cache.GetPage(2, 0, dbstIndex, S, true, false, false));
        mine = cache.GetPage(1, 0, dbstIndex, S, true, true, true);
        break;
      case Way::UpdateCopy:
        mine = cache.GetPage(1, 0, dbstIndex, S, true, false, false);
        cache.UpdatePage(1, mine, dbstIndex, S, true);
        break;
    }
    ASSERT_TRUE(mine->OwnBuffer());
    EXPECT_EQ(std::vector<uint8_t>(mine->PageBuffer(), mine->PageBuffer() + 4096), committed);
    std::memset(mine->PageBuffer(), 0x11, 4096);
    TQLVPage* reader = cache.GetPage(3, 0, dbstIndex, S, true, false, false);
    EXPECT_EQ(std::vector<uint8_t>(reader->PageBuffer(), reader->PageBuffer() + 4096), committed);
    cache.PutPage(reader);
    if (other) {
      EXPECT_EQ(std::vector<uint8_t>(other->PageBuffer(), other->PageBuffer() + 4096), committed);
      cache.PutPage(other);
    }
    cache.PutPage(mine);
    cache.CancelChanges();
    EXPECT_EQ(std::vector<uint8_t>(Block(0), Block(0) + 4096), committed);
  }
}

// The lists remember where a page's bytes were when it entered them, only
// to ask the processor for them early: a page whose buffer moved since is
// still found with the buffer it has now, and that is what a commit writes.
TEST_F(CacheTest, AChangedPageWhoseBufferMovedIsFoundWithItsNewBuffer) {
  enum class Way { Added, TakenForUpdate, Updated };
  const struct {
    const char* name;
    Way way;
  } ways[] = {
      {"a new page", Way::Added},
      {"taken for a change", Way::TakenForUpdate},
      {"read, then changed", Way::Updated},
  };
  CommittedPages(1);
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    TQLVPage* mine = nullptr;
    switch (w.way) {
      case Way::Added: mine = cache.AddPage(1, dbstIndex, S, false); break;
      case Way::TakenForUpdate: mine = cache.GetPage(1, 0, dbstIndex, S, true, true, false); break;
      case Way::Updated:
        mine = cache.GetPage(1, 0, dbstIndex, S, true, false, false);
        cache.UpdatePage(1, mine, dbstIndex, S, false);
        break;
    }
    const int32_t pageNo = mine->PageNo();
    const uint8_t* entered = mine->PageBuffer();
    // Both blocks live at once, so the buffer cannot move back in place.
    void* taken = SharedMemoryManager().GetPageMem(4096);
    mine->EnlargePageBuffer(8192);
    mine->TrimPageBuffer();
    mine->EnlargePageBuffer(12288);
    SharedMemoryManager().FreePageMem(taken, 4096);
    ASSERT_NE(mine->PageBuffer(), entered);
    std::memset(mine->PageBuffer(), 0x5C, 4096);
    cache.PutPage(mine);

    TQLVPage* again = cache.GetPage(1, pageNo, dbstIndex, S, true, false, false);
    EXPECT_EQ(again, mine);
    EXPECT_EQ(std::vector<uint8_t>(again->PageBuffer(), again->PageBuffer() + 4096), std::vector<uint8_t>(4096, 0x5C));
    again->TrimPageBuffer();
    cache.PutPage(again);
    cache.ApplyChanges(S, dbstNone, 0);
    EXPECT_EQ(std::vector<uint8_t>(Block(pageNo), Block(pageNo) + 4096), std::vector<uint8_t>(4096, 0x5C));
  }
}

TEST_F(CacheTest, SessionsSeeCommittedBytesOnly) {
  CommittedPages(2);
  std::vector<uint8_t> before(Block(1), Block(1) + 4096);

  // Session 1 changes page 1, without a shared copy.
  TQLVPage* mine = cache.GetPage(1, 1, dbstIndex, S, true, true, false);
  std::memset(mine->PageBuffer() + 100, 0xCC, 50);
  TQLVPage* theirs = cache.GetPage(2, 1, dbstIndex, S, true, false, false);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs->PageBuffer()[100], before[100]);
  EXPECT_EQ(std::vector<uint8_t>(Block(1), Block(1) + 4096), before);
  cache.PutPage(mine);

  // Session 2 still holds its page while session 1 commits a replacement.
  cache.ApplyChanges(S, dbstNone, 0);
  EXPECT_EQ(Block(1)[100], 0xCC);
  EXPECT_EQ(theirs->PageNo(), 1);
  EXPECT_EQ(theirs->UseCount(), 1);
  volatile uint8_t b = theirs->PageBuffer()[0];
  (void)b;
  cache.PutPage(theirs);  // frees the replaced object

  // A rollback after an UpdatePage leaves the block as it was.
  before.assign(Block(0), Block(0) + 4096);
  TQLVPage* held = cache.GetPage(1, 0, dbstIndex, S, true, false, false);
  cache.UpdatePage(1, held, dbstIndex, S, true);
  std::memset(held->PageBuffer(), 0x11, 4096);
  TQLVPage* reader = cache.GetPage(2, 0, dbstIndex, S, true, false, false);
  EXPECT_EQ(reader->PageBuffer()[500], before[500]);
  cache.PutPage(reader);
  cache.PutPage(held);
  cache.CancelChanges();
  EXPECT_EQ(std::vector<uint8_t>(Block(0), Block(0) + 4096), before);
}

// A reader holds page 0 while session 1 changes and commits it; the
// reader's bytes stay exactly the ones it was given.
TEST_F(CacheTest, AHolderKeepsItsBytesWhileACommitPublishesNewOnes) {
  struct Change {
    const char* name;
    bool makeCopy;
    bool readerFirst;  // the reader holds the page before the change starts
  };
  const Change changes[] = {
      {"reader first, without a shared copy", false, true},
      {"reader first, with a shared copy", true, true},
      {"reader during the change, without a shared copy", false, false},
      {"reader during the change, with a shared copy", true, false},
  };
  CommittedPages(1);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    TQLVPage* reader = c.readerFirst ? cache.GetPage(2, 0, dbstIndex, S, true, false, false) : nullptr;
    TQLVPage* mine = cache.GetPage(1, 0, dbstIndex, S, true, true, c.makeCopy);
    if (!reader) reader = cache.GetPage(2, 0, dbstIndex, S, true, false, false);
    ASSERT_NE(reader, mine);
    const uint8_t* seen = reader->PageBuffer();
    const std::vector<uint8_t> given(seen, seen + 4096);

    const uint8_t next = static_cast<uint8_t>(given[4095] + 1);
    std::memset(mine->PageBuffer() + 21, next, 4096 - 21);
    cache.PutPage(mine);
    cache.ApplyChanges(S, dbstNone, 0);

    EXPECT_EQ(reader->PageBuffer(), seen);
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + 4096), given);
    EXPECT_EQ(Block(0)[4095], next);
    TQLVPage* later = cache.GetPage(3, 0, dbstIndex, S, true, false, false);
    EXPECT_EQ(later->PageBuffer()[4095], next);
    cache.PutPage(later);
    cache.PutPage(reader);  // the last holder of the old bytes
  }
}

TEST_F(CacheTest, ClearDropsSharedPagesButNotTheirHolders) {
  CommittedPages(3);
  TQLVPage* held = cache.GetPage(2, 1, dbstIndex, S, true, false, false);
  cache.ClearAllSharedPages();
  EXPECT_EQ(cache.SharedPageCount(), 0);
  EXPECT_EQ(held->PageNo(), 1);
  cache.PutPage(held);
}

// The active session looks up its own pages while another thread's last
// PutPage takes pages the session freed out of the session's list: the
// list changes under the session's lookups, and with so many freed pages
// it also shrinks its slots, which must see their own pages only, whole
// (and the sanitizers no use of released memory).
TEST_F(CacheTest, TheActiveSessionsLookupsSeeItsPagesWhileAnotherThreadDropsFreedOnes) {
  constexpr int32_t kPages = 2400;  // past the slots a list keeps when it empties
  CommittedPages(kPages);
  for (int round = 0; round < 12; ++round) {
    std::vector<TQLVPage*> heldByOther;
    for (int32_t k = 8; k < kPages; ++k) {
      TQLVPage* other = cache.GetPage(2, k, dbstIndex, S, true, false, false);
      TQLVPage* mine = cache.GetPage(1, k, dbstIndex, S, true, false, false);
      ASSERT_EQ(mine, other);
      cache.UpdatePage(1, mine, dbstIndex, S, false);
      cache.RemovePage(1, k, dbstIndex, S);
      cache.PutPage(mine);
      heldByOther.push_back(other);
    }
    for (int32_t j = 0; j < 8; ++j) cache.PutPage(cache.GetPage(1, j, dbstIndex, S, true, true, false));
    ASSERT_EQ(cache.UpdatedPageCount(), kPages);

    std::atomic<bool> done{false};
    std::thread other([&] {
      for (TQLVPage* page : heldByOther) {
        cache.PutPage(page);  // the last hold of a freed page
      }
      done = true;
    });
    int wrong = 0;
    while (!done.load()) {
      for (int32_t j = 0; j < 8; ++j) {
        TQLVPage* page = cache.GetPage(1, j, dbstIndex, S, true, false, false);
        if (page->PageNo() != j || !page->Updated() || page->SessionID() != 1 ||
            page->PageBuffer()[100] != static_cast<uint8_t>(j + 1))
          ++wrong;
        cache.PutPage(page);
      }
    }
    other.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cache.UpdatedPageCount(), 8);
    cache.CancelChanges();
  }
}

// A table's cache takes its pages from the parent as they are asked for:
// the parent's objects themselves, and only its own table's. A change first
// takes all that are left, so a commit finds them where it always did; a
// drop of pages drops the parent's of those numbers too. At the close every
// page goes back, replacing the parent's object of that number.
TEST(TableCacheTest, MovesItsPagesFromAndToTheParent) {
  CountingStore store;
  TQLVDatabaseCache& parent = store.Cache();
  TQLVTableCache table(&store, &parent);
  EXPECT_EQ(CodeOf([&] { table.ImportPagesFromParent(); }), 11865);
  table.SetTableID(5);

  // Committed pages in the parent, come as a table's pages come there: pages
  // 0, 1 and 2 from table 5's cache, page 3 from table 7's, page 4 the
  // parent's own.
  for (auto [tableID, count] : {std::pair{5, 3}, std::pair{7, 1}}) {
    TQLVTableCache writer(&store, &parent);
    writer.SetTableID(tableID);
    for (int32_t i = 0; i < count; ++i) writer.PutPage(writer.AddPage(1, dbstIndex, S, false));
    writer.ApplyChanges(S, dbstNone, 0);
    writer.ExportPagesToParent();
  }
  parent.PutPage(parent.AddPage(1, dbstIndex, S, false));
  parent.ApplyChanges(S, dbstNone, 0);
  TQLVPage* tablePages[3];
  for (int32_t pageNo : {0, 1, 2}) {
    tablePages[pageNo] = parent.PeekSharedPage(pageNo);
    ASSERT_NE(tablePages[pageNo], nullptr);
    ASSERT_EQ(tablePages[pageNo]->TableID(), 5);
  }
  TQLVPage* otherTables = parent.PeekSharedPage(3);
  TQLVPage* parentsOwn = parent.PeekSharedPage(4);

  table.ImportPagesFromParent();
  EXPECT_EQ(parent.ChildCount(), 1);
  EXPECT_EQ(table.SharedPageCount(), 0);
  const int32_t reads = store.reads;
  TQLVPage* got = table.GetPage(3, 0, dbstIndex, S, true, false, false);
  EXPECT_EQ(got, tablePages[0]);
  table.PutPage(got);
  EXPECT_EQ(table.PeekSharedPage(0), tablePages[0]);
  EXPECT_EQ(parent.PeekSharedPage(0), nullptr);
  // Another table's page and the parent's own stay: the table reads its own.
  for (int32_t pageNo : {3, 4}) {
    got = table.GetPage(3, pageNo, dbstIndex, S, true, false, false);
    EXPECT_NE(got, pageNo == 3 ? otherTables : parentsOwn);
    table.PutPage(got);
  }
  EXPECT_EQ(store.reads, reads + 2);
  EXPECT_EQ(parent.PeekSharedPage(3), otherTables);
  EXPECT_EQ(parent.PeekSharedPage(4), parentsOwn);

  // Dropping page 1 drops the parent's.
  TQLVPageArray drop;
  drop.Append(1);
  table.DropSharedPages(drop);
  EXPECT_EQ(parent.PeekSharedPage(1), nullptr);
  EXPECT_EQ(table.PeekSharedPage(1), nullptr);

  // A change takes the rest (page 2) first; the table's new pages carry its ID.
  TQLVPage* added = table.AddPage(1, dbstIndex, S, false);
  EXPECT_EQ(table.PeekSharedPage(2), tablePages[2]);
  EXPECT_EQ(parent.PeekSharedPage(2), nullptr);
  EXPECT_EQ(added->TableID(), 5);
  table.PutPage(added);
  table.CancelChanges();

  // Back to the parent, replacing the parent's object of that number, which
  // its holder keeps.
  EXPECT_EQ(table.SharedPageCount(), 4);
  TQLVPage* stale = parent.GetPage(2, 0, dbstIndex, S, true, false, false);
  ASSERT_NE(stale, tablePages[0]);
  table.ExportPagesToParent();
  EXPECT_EQ(parent.ChildCount(), 0);
  EXPECT_EQ(parent.PeekSharedPage(0), tablePages[0]);
  EXPECT_EQ(parent.PeekSharedPage(2), tablePages[2]);
  EXPECT_EQ(table.SharedPageCount(), 0);
  EXPECT_EQ(stale->PageNo(), 0);
  EXPECT_EQ(stale->UseCount(), 1);
  parent.PutPage(stale);
  // Closed, the table takes nothing more from the parent.
  got = table.GetPage(3, 0, dbstIndex, S, true, false, false);
  EXPECT_NE(got, tablePages[0]);
  table.PutPage(got);
}

}  // namespace
}  // namespace qlv
