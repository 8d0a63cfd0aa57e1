/*
 * Tests the memory manager: ordinary blocks with guards, page blocks taken from pooled regions, an
 * optional limit, and totals that stay exact when threads share blocks. Most tests make their own
 * manager, so totals and counters start at zero and can be compared with plain numbers; the region
 * size is process-wide and is compared as a difference. Errors are checked by code and text, along
 * with whether the caller's pointer and the totals changed. The end covers the reference-counted
 * holder and the overlapping move.
 */
#include "engine/base/QLVMemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVException.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

// Runs `f`, expecting an engine error with `code` whose text contains `text`.
template <typename F>
void ExpectError(F f, int32_t code, const std::string& text) {
  // ExpectCode checks the code and hands back the message, which is then searched for the
  // fragment.
  const std::string what = ExpectCode(code, f);
  EXPECT_NE(what.find(text), std::string::npos) << what;
}

TEST(MemoryManagerTest, BlocksAreAlignedSizedAndCounted) {
  TQLVMemoryManager mm;
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  void* a = mm.GetMem(100);
  void* b = mm.AllocMem(200);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 100);
  EXPECT_EQ(mm.GetMemoryBufferSize(b), 200);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + 200),
            std::vector<uint8_t>(200, 0));
  std::memset(a, 0xEE, 100);  // the whole data area is the caller's
  // Totals count the sizes asked for, 100 + 200, without guards or rounding.
  EXPECT_EQ(mm.TotalMemAllocated(), 300);
  mm.FreeAndNilMem(a);
  mm.FreeAndNilMem(b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  // The peak outlasts the releases, while the current total has returned to 0.
  EXPECT_EQ(mm.MaxMemAllocated(), 300);
  EXPECT_EQ(mm.GetMemCallCount(), 1);
  EXPECT_EQ(mm.AllocMemCallCount(), 1);
  EXPECT_EQ(mm.FreeMemCallCount(), 2);
  EXPECT_EQ(mm.ReallocMemCallCount(), 0);
  void* none = nullptr;
  mm.FreeAndNilMem(none);  // callers may pass nil
  EXPECT_EQ(mm.FreeMemCallCount(), 2);
}

TEST(MemoryManagerTest, OneByteOverrunIsReportedAfterRelease) {
  TQLVMemoryManager mm;
  // 33 is not a multiple of 16, so the overrun is noticed only if the guard begins right after the
  // requested size and not at a rounded-up end.
  uint8_t* p = static_cast<uint8_t*>(mm.GetMem(33));
  p[33] = 0;
  // The error comes after the block has been given back: the pointer is already null and the total
  // 0, so a caller must not try to free it again.
  ExpectError([&] { mm.FreeAndNilMem(p); }, 30137, "Memory overrun detected - Native error: 30137");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ForeignPointersAreRefused) {
  TQLVMemoryManager mm;
  void* own = mm.GetMem(64);
  alignas(16) uint8_t stack[64] = {};
  void* heap = std::malloc(64);
  // Three kinds of pointer the manager never handed out: one into the stack, one from malloc, and
  // one 8 bytes into a live block.
  for (void* foreign : {static_cast<void*>(stack + 32), heap, static_cast<void*>(static_cast<uint8_t*>(own) + 8)}) {
    void* p = foreign;
    ExpectError([&] { mm.FreeAndNilMem(p); }, 30001, "Invalid pointer");
    EXPECT_EQ(p, foreign) << "nothing released";
    ExpectError([&] { mm.GetMemoryBufferSize(p); }, 30005, "Invalid pointer");
    // ReallocMem wraps the cause: the exception's own code is 30014, while the text still carries
    // the inner 30002.
    ExpectError([&] { mm.ReallocMem(p, 10); }, 30014, "ReallocMem error: Invalid pointer - Native error: 30002");
  }
  void* nil = nullptr;
  ExpectError([&] { mm.ReallocMem(nil, 10); }, 30014, "Native error: 30002");
  std::free(heap);
  // None of the refused calls touched the live block's 64 bytes.
  EXPECT_EQ(mm.TotalMemAllocated(), 64);
  mm.FreeAndNilMem(own);
}

TEST(MemoryManagerTest, SecondReleaseOfABlockIsRefused) {
  TQLVMemoryManager mm;
  void* p = mm.GetMem(40);
  // FreeAndNilMem clears the pointer it is given, so a second one is needed to attempt the second
  // release.
  void* copy = p;
  mm.FreeAndNilMem(p);
  ExpectError([&] { mm.FreeAndNilMem(copy); }, 30001, "Invalid pointer");
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  // Released blocks are reused, intact, for requests of their size.
  std::vector<void*> blocks;
  // Sizes run from 1 to 50 twice. After all are freed the same sequence is requested again, and
  // each block must report the new size and have intact guards at its final release.
  for (int i = 0; i < 100; ++i) blocks.push_back(mm.GetMem(1 + i % 50));
  for (void*& b : blocks) mm.FreeAndNilMem(b);
  for (int i = 0; i < 100; ++i) {
    void* b = mm.GetMem(1 + i % 50);
    EXPECT_EQ(mm.GetMemoryBufferSize(b), 1 + i % 50);
    std::memset(b, 0xAB, static_cast<size_t>(1 + i % 50));
    blocks[i] = b;
  }
  for (void*& b : blocks) mm.FreeAndNilMem(b);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, InvalidSizes) {
  TQLVMemoryManager mm;
  // A zero size has its own code, while negative sizes and those of 4 GiB share 30015. ReallocMem
  // reports all of them as 30014 with the inner text.
  struct Case {
    int64_t size;
    int32_t code;
    const char* text;
  } cases[] = {{0, 30286, "Cannot alocate 0 bytes"},
               {-1, 30015, "GetMem error: "},
               {int64_t{1} << 32, 30015, "GetMem error: "},
               {std::numeric_limits<int64_t>::min(), 30015, "GetMem error: "}};
  for (const auto& c : cases) {
    ExpectError([&] { mm.GetMem(c.size); }, c.code, c.text);
    ExpectError([&] { mm.AllocMem(c.size); }, c.code, c.text);
    void* p = mm.GetMem(8);
    ExpectError([&] { mm.ReallocMem(p, c.size); }, 30014, c.text);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 8) << "the block is kept";
    mm.FreeAndNilMem(p);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  // Each of the four cases makes one failing and one good GetMem call, 8 in all, and one failing
  // AllocMem call.
  EXPECT_EQ(mm.GetMemCallCount(), 8);  // failures count too
  EXPECT_EQ(mm.AllocMemCallCount(), 4);
}

TEST(MemoryManagerTest, ReallocKeepsDataClearsTailAndCountsOnce) {
  TQLVMemoryManager mm;
  uint8_t* p = static_cast<uint8_t*>(mm.GetMem(10));
  for (int i = 0; i < 10; ++i) p[i] = static_cast<uint8_t>(i + 1);
  // The flag zeroes just the added bytes, 10 to 19; the first ten keep their values 1 to 10.
  mm.ReallocMem(p, 20, true);
  ASSERT_EQ(mm.GetMemoryBufferSize(p), 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(p[i], 0);
  mm.ReallocMem(p, 4);
  ASSERT_EQ(mm.GetMemoryBufferSize(p), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], i + 1);
  mm.ReallocMem(p, 100000);  // large growth, then release must still see intact guards
  EXPECT_EQ(p[3], 4);
  EXPECT_EQ(mm.TotalMemAllocated(), 100000);
  EXPECT_EQ(mm.MaxMemAllocated(), 100000);
  mm.FreeAndNilMem(p);
  // Resizing counts only as a reallocation, never as a hidden allocation and release, although a
  // block may have to move to grow.
  EXPECT_EQ(mm.GetMemCallCount(), 1);
  EXPECT_EQ(mm.FreeMemCallCount(), 1);
  EXPECT_EQ(mm.ReallocMemCallCount(), 3);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// Blocks of several megabytes are placed and touched differently (huge
// pages); their bytes, guards and counts must not notice, on either side of
// that size and through growth across it.
TEST(MemoryManagerTest, MegabyteBlocksKeepTheirBytesAcrossSizesAndGrowth) {
  TQLVMemoryManager mm;
  // Exactly 4 MiB, one byte less, and an odd size well above it.
  for (const int64_t size : {int64_t{4} << 20, (int64_t{4} << 20) - 1, (int64_t{9} << 20) + 4093}) {
    auto* p = static_cast<uint8_t*>(mm.AllocMem(size));
    EXPECT_EQ(p[0] | p[size / 2] | p[size - 1], 0) << size;
    // A step of 4093 is just under a 4096-byte page, so every page is touched, at a slowly
    // shifting offset.
    for (int64_t i = 0; i < size; i += 4093) p[i] = static_cast<uint8_t>(i * 7);
    // For none of the three sizes does the step land on the last byte, so it gets its own mark,
    // which the loops neither overwrite nor check.
    p[size - 1] = 0xA5;
    mm.ReallocMem(p, size + (int64_t{3} << 20), true);
    for (int64_t i = 0; i < size; i += 4093) ASSERT_EQ(p[i], static_cast<uint8_t>(i * 7)) << size << " at " << i;
    EXPECT_EQ(p[size - 1], 0xA5);
    // The last byte of the added 3 MiB must be zero, as the flag asked.
    EXPECT_EQ(p[size + (int64_t{3} << 20) - 1], 0);
    mm.FreeAndNilMem(p);
  }
  uint8_t* q = static_cast<uint8_t*>(mm.GetMem(1000));
  std::memset(q, 0x3C, 1000);
  // Goes from a small block straight to one of several megabytes.
  mm.ReallocMem(q, int64_t{6} << 20);
  EXPECT_EQ(std::count(q, q + 1000, 0x3C), 1000);
  mm.FreeAndNilMem(q);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ReallocOfOverrunBlockReleasesIt) {
  TQLVMemoryManager mm;
  uint8_t* p = static_cast<uint8_t*>(mm.GetMem(16));
  // Flipping all bits changes the guard byte whatever its value is.
  p[16] ^= 0xFF;
  ExpectError([&] { mm.ReallocMem(p, 32); }, 30014, "Memory overrun detected - Native error: 30137");
  // Unlike a resize refused for its size, which keeps the block, a damaged block is given up and
  // the caller's pointer cleared.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// The limit itself may be reached but not passed: with 900 bytes live, 101 more would make 1001
// and is refused, while 100 more makes exactly 1000. A resize is judged by its difference, so
// growing 100 to 101 fails and shrinking to 50 works.
TEST(MemoryManagerTest, LimitRefusesWhatWouldPassIt) {
  TQLVMemoryManager mm(1000);
  void* live = mm.GetMem(900);
  ExpectError([&] { mm.GetMem(101); }, 30004, "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  EXPECT_EQ(mm.TotalMemAllocated(), 900) << "a refusal changes no total";
  void* fits = mm.GetMem(100);
  ExpectError([&] { mm.ReallocMem(fits, 101); }, 30014, "Native error: 30004");
  // Past the limit is the limit's error, even for a size no block can have.
  ExpectError([&] { mm.GetMem(int64_t{1} << 32); }, 30004, "Limit = 1000 bytes");
  ExpectError([&] { mm.ReallocMem(fits, int64_t{1} << 32); }, 30014, "Native error: 30004");
  // A negative size cannot pass the limit, so it gets the size error.
  ExpectError([&] { mm.GetMem(-5); }, 30015, "GetMem error: ");
  mm.ReallocMem(fits, 50);
  EXPECT_EQ(mm.TotalMemAllocated(), 950);
  EXPECT_EQ(mm.MaxMemAllocated(), 1000);
  EXPECT_EQ(mm.GetFreeMemorySize(), 1000) << "the limit caps the free size";
  mm.FreeAndNilMem(fits);
  mm.FreeAndNilMem(live);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ThreadsSharingBlocksKeepExactTotals) {
  TQLVMemoryManager mm;
  // This limit is far above anything allocated here, so nothing is refused, but the accounting
  // runs with a limit set.
  TQLVMemoryManager limited(int64_t{1} << 40);
  constexpr int kThreads = 4, kBlocks = 500;
  for (TQLVMemoryManager* m : {&mm, &limited}) {
    // Each thread frees the blocks its neighbour allocated, then ends; a
    // second round reuses the ended threads' counters.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::vector<void*>> blocks(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kBlocks; ++i) blocks[t].push_back(m->GetMem(1 + i % 64));
        });
      }
      // The threads must have ended before the totals are read and before a neighbour walks the
      // vectors they filled.
      for (auto& th : threads) th.join();
      threads.clear();
      // 2080 is the sum of 1 to 64. Of 500 blocks, 7 full cycles give 14560 and the remaining 52
      // give 52 * 53 / 2 = 1378, so a thread holds 15938 bytes and four hold 63752.
      EXPECT_EQ(m->TotalMemAllocated(), kThreads * (kBlocks / 64 * 2080 + (kBlocks % 64) * (kBlocks % 64 + 1) / 2));
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (void*& p : blocks[(t + 1) % kThreads]) m->FreeAndNilMem(p);
        });
      }
      for (auto& th : threads) th.join();
      EXPECT_EQ(m->TotalMemAllocated(), 0);
    }
    // Two rounds of 4 threads with 500 blocks each make 4000 calls.
    EXPECT_EQ(m->GetMemCallCount(), 2 * kThreads * kBlocks);
    EXPECT_EQ(m->FreeMemCallCount(), 2 * kThreads * kBlocks);
  }
}

TEST(MemoryManagerTest, PeakFollowsTheTotalAcrossThreads) {
  // Runs one step on another thread and waits for it, so the steps keep a fixed order and the
  // expected peak is exact.
  auto elsewhere = [](auto f) { std::thread(f).join(); };
  // The same steps run with 0, which sets no limit, and with a limit too high to matter.
  for (int64_t limit : {int64_t{0}, int64_t{1} << 30}) {
    TQLVMemoryManager mm(limit);
    // A thread whose own earlier high was larger reaches a new overall high.
    void* mine = mm.GetMem(100);
    mm.FreeAndNilMem(mine);
    void* theirs = nullptr;
    elsewhere([&] { theirs = mm.GetMem(100); });
    // The other thread's 100 bytes plus these 60 make 160, the highest total of the whole test.
    mine = mm.GetMem(60);
    EXPECT_EQ(mm.TotalMemAllocated(), 160);
    mm.FreeAndNilMem(mine);
    // Another thread's release must not leave a stale, higher total behind.
    void* small = mm.GetMem(10);
    elsewhere([&] { mm.FreeAndNilMem(theirs); });
    mine = mm.GetMem(140);
    mm.ReallocMem(mine, 145);
    // 10 + 145 = 155. With the 100 bytes released elsewhere still counted, the peak would wrongly
    // rise above 160.
    EXPECT_EQ(mm.TotalMemAllocated(), 155);
    mm.ReallocMem(mine, 20);
    mm.FreeAndNilMem(mine);
    mm.FreeAndNilMem(small);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    EXPECT_EQ(mm.MaxMemAllocated(), 160) << "limit " << limit;
  }
}

// Holds a block until its thread ends; made before the thread's first
// allocation, so it is destroyed after the manager's own per-thread state.
struct LateHolder {
  TQLVMemoryManager* mm = nullptr;
  void* block = nullptr;
  ~LateHolder() {
    // A thread that never filled its holder has nothing to release.
    if (mm != nullptr) {
      mm->FreeAndNilMem(block);
      // Allocating, and not just releasing, must also work and be counted this late in a thread's
      // life.
      void* again = mm->GetMem(24);
      mm->FreeAndNilMem(again);
    }
  }
};
// Each thread has its own holder, whose destructor runs as that thread ends.
thread_local LateHolder tLateHolder;

TEST(MemoryManagerTest, ReleaseFromThreadExitAfterOwnStateIsGone) {
  TQLVMemoryManager mm;
  for (int i = 0; i < 3; ++i) {
    std::thread t([&] {
      // Thread-local objects are destroyed in reverse order of construction, so touching the
      // holder before GetMem makes it outlive whatever the manager creates for this thread.
      tLateHolder.mm = nullptr;  // constructs the holder first
      tLateHolder.block = mm.GetMem(24);
      tLateHolder.mm = &mm;
    });
    // The join returns only after the thread's holder has been destroyed, so the manager is still
    // alive for its calls and the counts below are final.
    t.join();
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  // Each of the three threads releases its held block and the extra one.
  EXPECT_EQ(mm.FreeMemCallCount(), 6);
}

TEST(MemoryManagerTest, TypedPointersAreClearedToo) {
  TQLVMemoryManager mm;
  // A typed pointer can be passed directly and is updated in place by both resizing and release.
  auto* p = static_cast<uint32_t*>(mm.GetMem(8));
  mm.ReallocMem(p, 16);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 16);
  // After the resize, byte 16 is the first one past the end.
  reinterpret_cast<uint8_t*>(p)[16] = 1;
  EXPECT_THROW(mm.FreeAndNilMem(p), EQLVException);
  EXPECT_EQ(p, nullptr);
}

TEST(MemoryManagerPageTest, PageBlocksAreAlignedDistinctAndCountedLikeBlocks) {
  TQLVMemoryManager mm;
  int64_t peak = 0;
  // Pooled sizes, and sizes that fall back to ordinary blocks.
  for (int64_t size : {4096, 8192, 12288, 32768, 65536, 100, 4097, 131072}) {
    SCOPED_TRACE(size);
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) {
      // Every second block is asked for zeroed. As earlier rounds left filled memory behind, a
      // reused block has to be cleared on request.
      void* p = mm.GetPageMem(size, i % 2 == 0);
      if (TQLVMemoryManager::IsPooledPageSize(size)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
      }
      if (i % 2 == 0) {
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size),
                  std::vector<uint8_t>(static_cast<size_t>(size), 0));
      }
      // Each block is the caller's alone: a fill shows any overlap below.
      std::memset(p, i + 1, static_cast<size_t>(size));
      blocks.push_back(p);
    }
    EXPECT_EQ(mm.TotalMemAllocated(), 40 * size) << "the size asked for, as for GetMem";
    for (int i = 0; i < 40; ++i) {
      auto* b = static_cast<uint8_t*>(blocks[i]);
      // Block i was filled with i + 1, so checking its first and last byte shows whether a later
      // block ran into it.
      EXPECT_EQ(b[0], i + 1);
      EXPECT_EQ(b[size - 1], i + 1);
    }
    for (void*& p : blocks) mm.FreePageMem(p, size);
    EXPECT_EQ(blocks[0], nullptr);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    // The sizes do not only rise, so the largest total so far is tracked: after 65536 the round
    // with 100 must leave the peak alone.
    peak = std::max(peak, 40 * size);
    EXPECT_EQ(mm.MaxMemAllocated(), peak);
  }
  // Eight sizes with 20 plain and 20 zeroed requests each: page requests share the ordinary
  // counters, plain ones as GetMem and zeroed ones as AllocMem.
  EXPECT_EQ(mm.GetMemCallCount(), 8 * 20);
  EXPECT_EQ(mm.AllocMemCallCount(), 8 * 20);
  EXPECT_EQ(mm.FreeMemCallCount(), 8 * 40);
}

TEST(MemoryManagerPageTest, ReleasedBlocksServeTheNextRequestsAndAreZeroedOnRequest) {
  TQLVMemoryManager mm;
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(mm.GetPageMem(4096));
  // The addresses are kept here because FreePageMem clears the pointers in blocks.
  std::vector<void*> released = blocks;
  for (void*& p : blocks) {
    // Leaves a visible pattern, so a reused block that was not zeroed would be noticed.
    std::memset(p, 0xCD, 4096);
    mm.FreePageMem(p, 4096);
  }
  for (int i = 0; i < 8; ++i) {
    void* p = mm.GetPageMem(4096, true);
    EXPECT_NE(std::find(released.begin(), released.end(), p), released.end()) << "a released block is reused";
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + 4096),
              std::vector<uint8_t>(4096, 0));
    blocks[i] = p;
  }
  for (void*& p : blocks) mm.FreePageMem(p, 4096);
}

TEST(MemoryManagerPageTest, ForeignAndReleasedPointersAreRefused) {
  TQLVMemoryManager mm;
  void* live = mm.GetPageMem(8192);
  void* gone = mm.GetPageMem(8192);
  void* goneCopy = gone;
  mm.FreePageMem(gone, 8192);
  // Page alignment means the address cannot be refused for its alignment alone.
  alignas(4096) static uint8_t outside[4096];
  void* ordinary = mm.GetMem(8192);
  // In turn: a block already released, the second page inside a live block, memory outside the
  // manager, and an ordinary block that must go back through FreeAndNilMem.
  for (void* foreign : {goneCopy, static_cast<void*>(static_cast<uint8_t*>(live) + 4096),
                        static_cast<void*>(outside), ordinary}) {
    void* p = foreign;
    ExpectError([&] { mm.FreePageMem(p, 8192); }, 30001, "Invalid pointer");
    EXPECT_EQ(p, foreign) << "nothing released";
  }
  // The size passed on release has to match the request, and a mismatch leaves the block live.
  void* wrongSize = live;
  ExpectError([&] { mm.FreePageMem(wrongSize, 4096); }, 30001, "Invalid pointer");
  EXPECT_EQ(mm.TotalMemAllocated(), 2 * 8192);
  mm.FreePageMem(live, 8192);
  mm.FreeAndNilMem(ordinary);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// With a limit of 12288 bytes a second 8192 would make 16384 and is refused, while 4096 fills the
// limit exactly.
TEST(MemoryManagerPageTest, LimitAppliesToPageBlocks) {
  TQLVMemoryManager mm(3 * 4096);
  void* a = mm.GetPageMem(8192);
  ExpectError([&] { mm.GetPageMem(8192); }, 30004, "Limit = 12288 bytes");
  EXPECT_EQ(mm.TotalMemAllocated(), 8192) << "a refusal changes no total";
  void* b = mm.GetPageMem(4096);
  mm.FreePageMem(a, 8192);
  mm.FreePageMem(b, 4096);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.MaxMemAllocated(), 3 * 4096);
}

TEST(MemoryManagerPageTest, WhollyFreeRegionsGoBackToTheSystem) {
  TQLVMemoryManager mm;
  // Regions are counted for the whole process, and earlier tests may have left some, so only the
  // difference is compared.
  const int64_t before = TQLVMemoryManager::PageRegionBytes();
  // 64 MiB of 64 KiB blocks spans many regions.
  std::vector<void*> blocks;
  for (int i = 0; i < 1024; ++i) blocks.push_back(mm.GetPageMem(65536));
  EXPECT_GE(TQLVMemoryManager::PageRegionBytes() - before, 64 << 20);
  for (void*& p : blocks) mm.FreePageMem(p, 65536);
  // A few are kept for the next burst, no more.
  EXPECT_LE(TQLVMemoryManager::PageRegionBytes() - before, 4 << 20);
}

TEST(MemoryManagerPageTest, RegionsGivenBackServeTheNextBurstWithTheirOldBytesGone) {
  TQLVMemoryManager mm;
  const int64_t before = TQLVMemoryManager::PageRegionBytes();
  std::vector<void*> blocks;
  for (int i = 0; i < 1024; ++i) {
    blocks.push_back(mm.GetPageMem(65536));
    std::memset(blocks.back(), 0xCD, 65536);
  }
  for (void*& p : blocks) mm.FreePageMem(p, 65536);
  // Without regions really given back, the rest of the test would prove nothing about their
  // return.
  ASSERT_LE(TQLVMemoryManager::PageRegionBytes() - before, 4 << 20);
  // The regions given back may come again, still holding those bytes; a
  // fresh block of one is no zero block, and no block carries its old links.
  const std::vector<uint8_t> zero(65536, 0);
  for (void*& p : blocks) {
    p = mm.GetPageMem(65536, true);
    // Compares the block in one go and reports a single line, where a vector comparison could
    // print 64 KiB of bytes.
    if (std::memcmp(p, zero.data(), zero.size()) != 0) ADD_FAILURE() << "a block asked zeroed is not";
    std::memset(p, 0x5A, 65536);
  }
  EXPECT_GE(TQLVMemoryManager::PageRegionBytes() - before, 64 << 20);
  // After sorting, a block handed out twice would appear as two equal neighbours.
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end()) << "a block handed out twice";
  for (void*& p : blocks) mm.FreePageMem(p, 65536);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_LE(TQLVMemoryManager::PageRegionBytes() - before, 4 << 20);
}

TEST(MemoryManagerPageTest, ThreadsSharingPageBlocksKeepExactTotals) {
  TQLVMemoryManager mm;
  constexpr int kThreads = 4, kBlocks = 600;
  std::vector<std::vector<void*>> blocks(kThreads);
  std::vector<std::thread> threads;
  // Cycles through one, two and three pages; the release below recomputes the size from the same
  // index, so both sides must use this function.
  auto sizeOf = [](int i) { return int64_t{4096} * (1 + i % 3); };
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        // Mixes taking and releasing, so threads meet in the same regions.
        void* p = mm.GetPageMem(sizeOf(i));
        // Every block carries its thread's number, which the neighbour checks before freeing it.
        std::memset(p, t, static_cast<size_t>(sizeOf(i)));
        blocks[t].push_back(p);
        if (i % 4 == 3) {
          void* q = mm.GetPageMem(4096);
          mm.FreePageMem(q, 4096);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  // Each group of three blocks takes 1 + 2 + 3 = 6 pages, and 600 blocks make 200 groups: 1200
  // pages per thread, 19660800 bytes for four. The short-lived blocks must leave no trace in the
  // total.
  EXPECT_EQ(mm.TotalMemAllocated(), kThreads * int64_t{4096} * (kBlocks / 3) * 6);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread checks and frees the blocks its neighbour took.
      int owner = (t + 1) % kThreads;
      for (int i = 0; i < kBlocks; ++i) {
        auto* b = static_cast<uint8_t*>(blocks[owner][i]);
        if (b[0] != owner || b[sizeOf(i) - 1] != owner) ADD_FAILURE() << "block shared between threads";
        mm.FreePageMem(blocks[owner][i], sizeOf(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  // Each thread makes 600 lasting and 150 short-lived requests, so both counters should stand at
  // 3000.
  EXPECT_EQ(mm.FreeMemCallCount(), mm.GetMemCallCount());
}

#if defined(__SANITIZE_ADDRESS__)
TEST(MemoryManagerPageDeathTest, SanitizerSeesUseOfReleasedAndPastTheEnd) {
  // This style runs the dying statement in a freshly started process, which suits a test program
  // that has used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TQLVMemoryManager mm;
  // Through a volatile pointer the stores below cannot be optimised away before the sanitizer sees
  // them.
  auto* p = static_cast<volatile uint8_t*>(mm.GetPageMem(4096));
  auto* next = static_cast<uint8_t*>(mm.GetPageMem(4096));
  EXPECT_DEATH(p[4096] = 1, "AddressSanitizer");
  void* gone = const_cast<uint8_t*>(p);
  mm.FreePageMem(gone, 4096);
  EXPECT_DEATH(p[100] = 1, "AddressSanitizer");
  mm.FreePageMem(next, 4096);
}
#endif

// Init and Free must balance: the manager lives from the first Init to the last matching Free. A
// surplus Free is ignored and the count stays at 0, and InstanceOrCreate takes a reference itself
// when there is no manager yet.
TEST(MemoryManagerHolderTest, ReferenceCountAndBudget) {
  TQLVMemoryManagerHolder h;
  EXPECT_EQ(h.Instance(), nullptr);
  // The budget has a fixed starting value until Init derives one from the free system memory.
  EXPECT_EQ(h.TempPageBudget(), 1000);
  h.Init();
  TQLVMemoryManager* first = h.Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(h.TempPageBudget(), TempPageBudgetFor(first->FreeSystemMemorySize()));
  h.Init();
  EXPECT_EQ(h.Instance(), first);
  h.Free();
  EXPECT_EQ(h.Instance(), first);
  h.Free();
  EXPECT_EQ(h.Instance(), nullptr);
  EXPECT_EQ(h.RefCount(), 0);
  h.Free();
  EXPECT_EQ(h.RefCount(), 0);
  EXPECT_NE(&h.InstanceOrCreate(), nullptr);
  EXPECT_EQ(h.RefCount(), 1);

  // The result matches a division by 40960, rounded down: 2000000000 / 40960 = 48828.1 gives
  // 48828, and 40959 gives 0. Results too large for 32 bits are capped.
  EXPECT_EQ(TempPageBudgetFor(2'000'000'000), 48'828);
  EXPECT_EQ(TempPageBudgetFor(40'959), 0);
  EXPECT_EQ(TempPageBudgetFor(INT64_MAX), INT32_MAX);
  EXPECT_EQ(&SharedMemoryManager(), &SharedMemoryManager());
}

TEST(MemoryManagerTest, SafeMoveOverlaps) {
  uint8_t b[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The source comes first, then the destination. Copying upward byte by byte would overwrite
  // bytes 2 to 5 before they are read, so the first move needs the opposite direction from the
  // second.
  SafeMove(b, b + 2, 6);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 10), (std::vector<uint8_t>{0, 1, 0, 1, 2, 3, 4, 5, 8, 9}));
  SafeMove(b + 2, b, 6);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 10), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 4, 5, 8, 9}));
  // A null destination and a negative count both do nothing; had the last call copied, b[1] would
  // now be 0.
  SafeMove(b, nullptr, 5);
  SafeMove(b, b + 1, -3);
  EXPECT_EQ(b[1], 1);
}

}  // namespace
}  // namespace qlv
