/*
 * Tests the owning handle around a block from the shared memory manager: moving, resizing,
 * releasing, and what happens to the bytes on release. Effects are read from the manager's totals
 * and call counters, which belong to the whole process, so each test takes a starting value and
 * checks the difference. The last test looks into released memory to see whether it was zeroed,
 * which depends on the process-wide encryption flag and on the way of release.
 */
#include "engine/base/QLVMemoryBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVMemoryManager.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

TQLVMemoryManager& Mm() { return SharedMemoryManager(); }

std::vector<uint8_t> BlockBytes(const TQLVMemoryBlock& b) { return {b.Data(), b.Data() + b.Size()}; }

TEST(MemoryBlockTest, OwnershipMovesAndEndsWithTheLastOwner) {
  const int64_t before = Mm().TotalMemAllocated();
  const int64_t frees = Mm().FreeMemCallCount();
  {
    TQLVMemoryBlock a = TQLVMemoryBlock::Allocate(100);
    uint8_t* data = a.Data();
    EXPECT_EQ(a.Size(), 100);
    EXPECT_EQ(a.Span().data(), data);
    EXPECT_EQ(a.Span().size(), 100u);
    EXPECT_EQ(Mm().TotalMemAllocated(), before + 100);

    TQLVMemoryBlock b(std::move(a));
    // A moved-from block may still be queried: it reports itself empty with size 0.
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(a.Size(), 0);
    EXPECT_EQ(b.Data(), data);

    TQLVMemoryBlock c = TQLVMemoryBlock::Allocate(30);
    c = std::move(b);  // c's own 30 bytes go back at once
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(c.Data(), data);
    EXPECT_EQ(Mm().TotalMemAllocated(), before + 100);
    EXPECT_EQ(Mm().FreeMemCallCount(), frees + 1);

    // Moving a block onto itself must keep it; releasing the target first would lose the very
    // bytes being moved.
    auto& self = c;
    c = std::move(self);
    EXPECT_EQ(c.Data(), data);

    b.Release();  // empty: no call reaches the manager
    EXPECT_EQ(Mm().FreeMemCallCount(), frees + 1);
  }
  EXPECT_EQ(Mm().TotalMemAllocated(), before);
  // Two releases in all: the 30 bytes replaced by the assignment and the 100 bytes at the end of
  // the scope. The emptied owners a and b add none.
  EXPECT_EQ(Mm().FreeMemCallCount(), frees + 2);
}

TEST(MemoryBlockTest, AllocationsAreTheManagersOwnCalls) {
  const int64_t gets = Mm().GetMemCallCount();
  const int64_t allocs = Mm().AllocMemCallCount();
  TQLVMemoryBlock plain = TQLVMemoryBlock::Allocate(16);
  TQLVMemoryBlock zeroed = TQLVMemoryBlock::AllocateZeroed(40);
  // Allocate maps to one GetMem and AllocateZeroed to one AllocMem, with no extra calls behind
  // either.
  EXPECT_EQ(Mm().GetMemCallCount(), gets + 1);
  EXPECT_EQ(Mm().AllocMemCallCount(), allocs + 1);
  EXPECT_EQ(BlockBytes(zeroed), std::vector<uint8_t>(40, 0));
  EXPECT_EQ(Mm().GetMemoryBufferSize(plain.Data()), 16);
}

TEST(MemoryBlockTest, ResizeKeepsTheLeadingBytes) {
  TQLVMemoryBlock b = TQLVMemoryBlock::Allocate(4);
  std::memcpy(b.Data(), "\x01\x02\x03\x04", 4);
  const int64_t reallocs = Mm().ReallocMemCallCount();
  const int64_t before = Mm().TotalMemAllocated();

  // The flag asks for the added bytes to be zeroed. The growth to 3000 below goes without it, so
  // only the first four bytes are compared there.
  b.Resize(8, true);
  EXPECT_EQ(BlockBytes(b), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
  b.Resize(3000);
  EXPECT_EQ(b.Size(), 3000);
  EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  b.Resize(2);
  EXPECT_EQ(BlockBytes(b), (std::vector<uint8_t>{1, 2}));

  EXPECT_EQ(Mm().ReallocMemCallCount(), reallocs + 3);
  // The baseline was taken with 4 bytes held and the block now has 2, so the total is 2 lower.
  EXPECT_EQ(Mm().TotalMemAllocated(), before - 2);
}

TEST(MemoryBlockTest, ManagerErrorsReachTheCaller) {
  // A size of zero is the manager's own error, and resizing an empty owner fails as a
  // reallocation, so an owner must be given a block by Allocate before it can be resized.
  ExpectCode(30286, [] { (void)TQLVMemoryBlock::Allocate(0); });
  ExpectCode(30014, [] { TQLVMemoryBlock().Resize(8); });

  // A write past the end: the block is still returned and its owner empty.
  const int64_t before = Mm().TotalMemAllocated();
  TQLVMemoryBlock b = TQLVMemoryBlock::Allocate(33);
  // Index 33 is the first byte after the requested size, where the manager keeps its guard.
  b.Data()[33] = 0;
  ExpectCode(30137, [&] { b.Release(); });
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(Mm().TotalMemAllocated(), before);
}

// Reads a block's bytes after its release. The manager keeps small released
// blocks for reuse, so the memory is still there; the address sanitizer
// marks it unusable and must not report this look.
__attribute__((no_sanitize("address"))) std::vector<uint8_t> PeekReleased(const uint8_t* p, size_t n) {
  // The volatile access below makes the compiler really load each byte instead of assuming what
  // released memory holds.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = reinterpret_cast<const volatile uint8_t*>(p)[i];
  return v;
}

TEST(MemoryBlockTest, ReleasedBytesAreZeroedWhileEncryptionIsInUseUnlessInClear) {
  constexpr size_t kSize = 64;
  // The first 16 bytes of a released block may hold the allocator's links.
  constexpr size_t kLinks = 16;
  struct Way {
    const char* how;
    std::function<void(TQLVMemoryBlock&)> release;
    bool wipes;
  };
  // Each entry leaves b empty by another route and says whether that route zeroes the bytes while
  // encryption is in use. The destructor case moves the block into a local, which then dies.
  const Way releases[] = {
      {"Release", [](TQLVMemoryBlock& b) { b.Release(); }, true},
      {"destructor", [](TQLVMemoryBlock& b) { TQLVMemoryBlock gone(std::move(b)); }, true},
      {"assignment", [](TQLVMemoryBlock& b) { b = TQLVMemoryBlock(); }, true},
      {"ReleaseInClear", [](TQLVMemoryBlock& b) { b.ReleaseInClear(); }, false},
  };
  // The flag is shared by the whole process, so its value is put back at the end.
  const bool was = EncryptionInUse();
  for (bool encrypted : {true, false}) {
    SetEncryptionInUse(encrypted);
    for (const auto& [how, release, wipes] : releases) {
      SCOPED_TRACE(std::string(how) + (encrypted ? " encrypted" : " plain"));
      TQLVMemoryBlock b = TQLVMemoryBlock::Allocate(kSize);
      std::memset(b.Data(), 0xAB, kSize);
      // Taken before the release, since the owner no longer knows the address afterwards.
      const uint8_t* data = b.Data();
      release(b);
      ASSERT_TRUE(b.Empty());
      const std::vector<uint8_t> after = PeekReleased(data + kLinks, kSize - kLinks);
      // Zeros are expected only when encryption is in use and the route wipes; otherwise the 0xAB
      // pattern must still be there. The comparison covers the 48 bytes after the links.
      EXPECT_EQ(after, std::vector<uint8_t>(kSize - kLinks, encrypted && wipes ? 0x00 : 0xAB));
    }
  }
  SetEncryptionInUse(was);
}

}  // namespace
}  // namespace qlv
