#include "engine/storage/QLVMemoryPageManager.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

namespace {

// The largest growth step a stream may set: 4 MiB of blocks.
constexpr int32_t kMaxAllocateBy = 1024;

// What a page number reads as before its first write.
const uint8_t* NewPageImage() {
  static const auto image = [] {
    std::array<uint8_t, kMemoryPageSize> bytes{};
    SetUpPageHeader(bytes.data());
    return bytes;
  }();
  return image.data();
}

// A page gets the bytes of a number not written yet: its own buffer, set
// up as new.
void GiveNewImage(TQLVPage* aPage) {
  if (!aPage->PageBuffer()) {
    aPage->AllocPageBuffer();
    return;
  }
  aPage->MakeBufferOwn();
  std::memcpy(aPage->PageBuffer(), NewPageImage(), kMemoryPageSize);
}

}  // namespace

TQLVMemoryPageManager::TQLVMemoryPageManager() : TQLVPageManager(kMemoryPageSize, 0, false) {}

TQLVMemoryPageManager::~TQLVMemoryPageManager() {
  ReleaseCache();
  ReleaseBlocks();
}

void TQLVMemoryPageManager::Release() {
  // The cached pages borrow the blocks that go; the cache itself stays.
  CancelChanges();
  ClearCache();
  ReleaseBlocks();
  int32_t inUse = FPageCount;
  FPageCount = 0;
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageCount = 0;
  LastAllocatedPageNo = 0;
  if (inUse > 0) RaiseQLV(20023, msg::SIndexPagesNotReleased);
}

void TQLVMemoryPageManager::ReleaseBlocks() noexcept {
  // Blocks that held pages still borrow go with the last of them.
  FDataPtrs.clear();
}

bool TQLVMemoryPageManager::InUse(int32_t pageNo) const {
  return pageNo >= 0 && pageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(pageNo);
}

int32_t TQLVMemoryPageManager::DirectAddPage() {
  TQLVThreadSyncGuard lock(FThreadSync, true);
  int32_t bitNo;
  if (!FAllocatedPageMap.Find(false, bitNo)) {
    bitNo = FAllocatedPageCount == 0 ? 0 : LastAllocatedPageNo + 1;
    while (bitNo >= FAllocatedPageCount) {
      FAllocatedPageCount += FAllocateBy;
      FAllocatedPageMap.SetSize(FAllocatedPageCount);
    }
  }
  if (FAllocatedPageMap.GetBit(bitNo)) RaiseQLV(20037, msg::SNotReleasedPageAllocated);
  if (static_cast<size_t>(bitNo) >= FDataPtrs.size()) {
    size_t newSize = std::max(static_cast<size_t>(bitNo) + 1, FDataPtrs.size() + static_cast<size_t>(FAllocateBy));
    // Grown by half at least: a reserve of just the next step would copy
    // every block pointer again on each step of a growing store.
    if (newSize > FDataPtrs.capacity()) {
      FDataPtrs.reserve(std::max(newSize, FDataPtrs.capacity() + FDataPtrs.capacity() / 2));
    }
    // A number gets its block with its first write: until then its pages
    // work on buffers of their own, which that write takes over.
    FDataPtrs.resize(newSize);
  }
  FAllocatedPageMap.SetBit(bitNo, true);
  ++FPageCount;
  LastAllocatedPageNo = std::max(LastAllocatedPageNo, bitNo);
  return bitNo;
}

void TQLVMemoryPageManager::InitPage(TQLVPage* aPage) {
  int32_t pageNo = aPage->PageNo();
  {
    TQLVThreadSyncGuard lock(FThreadSync, false);
    if (pageNo < 0 || static_cast<size_t>(pageNo) >= FDataPtrs.size())
      RaiseQLV(10392, msg::SNotReleasedPageAllocated);
    if (const TQLVSharedBlock& block = FDataPtrs[static_cast<size_t>(pageNo)]) {
      aPage->BorrowBuffer(block);
      return;
    }
  }
  TQLVThreadSyncGuard lock(FThreadSync, true);
  if (pageNo < 0 || static_cast<size_t>(pageNo) >= FDataPtrs.size()) RaiseQLV(10392, msg::SNotReleasedPageAllocated);
  TQLVSharedBlock& block = FDataPtrs[static_cast<size_t>(pageNo)];
  if (!block) {
    block = NewSharedBlock(kMemoryPageSize);
    std::memcpy(block.get(), NewPageImage(), kMemoryPageSize);
  }
  aPage->BorrowBuffer(block);
}

void TQLVMemoryPageManager::InitOwnPage(TQLVPage* aPage) {
  {
    TQLVThreadSyncGuard lock(FThreadSync, false);
    int32_t pageNo = aPage->PageNo();
    if (pageNo < 0 || static_cast<size_t>(pageNo) >= FDataPtrs.size())
      RaiseQLV(10392, msg::SNotReleasedPageAllocated);
    if (!FDataPtrs[static_cast<size_t>(pageNo)]) {
      GiveNewImage(aPage);
      return;
    }
  }
  InitPage(aPage);
  aPage->MakeBufferOwn();
}

void TQLVMemoryPageManager::InternalAddPage(TQLVPage* aPage) {
  aPage->SetPageNo(DirectAddPage());
  InitPage(aPage);
}

void TQLVMemoryPageManager::InternalRemovePage(int32_t pageNo) {
  TQLVThreadSyncGuard lock(FThreadSync, true);
  // Releasing a number twice would count one page twice.
  if (!InUse(pageNo)) return;
  FAllocatedPageMap.SetBit(pageNo, false);
  --FPageCount;
}

void TQLVMemoryPageManager::InternalReadPage(TQLVPage* aPage) {
  TQLVThreadSyncGuard lock(FThreadSync, false);
  int32_t pageNo = aPage->PageNo();
  if (!InUse(pageNo) || static_cast<size_t>(pageNo) >= FDataPtrs.size())
    RaiseQLV(10392, msg::SNotReleasedPageAllocated);
  const TQLVSharedBlock& block = FDataPtrs[static_cast<size_t>(pageNo)];
  if (!block) {
    GiveNewImage(aPage);
    return;
  }
  if (aPage->PageBuffer() == block.get()) return;
  if (!aPage->PageBuffer()) {
    aPage->BorrowBuffer(block);
    return;
  }
  // The page may be in a holder's hands: its buffer is refreshed in place,
  // never swapped, and a block it borrowed stays alive with it.
  aPage->MakeBufferOwn();
  std::memcpy(aPage->PageBuffer(), block.get(), kMemoryPageSize);
}

void TQLVMemoryPageManager::InternalWritePage(TQLVPage* aPage) {
  if (!aPage) RaiseQLV(12294, msg::SNilPointer);
  if (aPage->IsHeaderCorrupted()) {
    RaiseQLV(12295, msg::SPageHeaderCorrupted,
             {aPage->PageNo(), static_cast<int32_t>(aPage->StateType()), "TQLVMemoryPageManager", AddressText(this)});
  }
  TQLVThreadSyncGuard lock(FThreadSync, true);
  int32_t pageNo = aPage->PageNo();
  if (!InUse(pageNo) || static_cast<size_t>(pageNo) >= FDataPtrs.size())
    RaiseQLV(10393, msg::SNotReleasedPageAllocated);
  TQLVSharedBlock& block = FDataPtrs[static_cast<size_t>(pageNo)];
  // A page working on the block itself has written it already.
  if (aPage->PageBuffer() == block.get()) return;
  TQLVSharedBlock written = aPage->ShareBuffer();
  // Borrowers hold the block itself and only take it under the lock held
  // here, so a block nobody borrows takes the bytes in place.
  if (!written && block && block.use_count() == 1) {
    std::memcpy(block.get(), aPage->PageBuffer(), kMemoryPageSize);
    return;
  }
  if (!written) {
    written = NewSharedBlock(kMemoryPageSize);
    std::memcpy(written.get(), aPage->PageBuffer(), kMemoryPageSize);
  }
  block = std::move(written);
}

void TQLVMemoryPageManager::SaveToStream(TStream& stream) {
  TQLVThreadSyncGuard lock(FThreadSync, false);
  WriteStreamInt32(FAllocatedPageCount, stream, 10362);
  WriteStreamInt32(LastAllocatedPageNo, stream, 10363);
  WriteStreamInt32(FAllocateBy, stream, 10364);
  WriteStreamUInt16(static_cast<uint16_t>(PageSize()), stream, 10365);
  WriteStreamUInt16(static_cast<uint16_t>(PageHeaderSize()), stream, 10366);
  WriteStreamInt32(FPageCount, stream, 10367);
  FAllocatedPageMap.SaveToStream(stream);
  static const uint8_t kZeroPage[kMemoryPageSize] = {};
  for (int32_t i = 0; i < FAllocatedPageCount; ++i) {
    const uint8_t* block = kZeroPage;
    if (static_cast<size_t>(i) < FDataPtrs.size()) {
      block = FDataPtrs[static_cast<size_t>(i)] ? FDataPtrs[static_cast<size_t>(i)].get() : NewPageImage();
    }
    WriteStreamBuffer(block, kMemoryPageSize, stream, 10368);
  }
}

void TQLVMemoryPageManager::LoadFromStream(TStream& stream) {
  // Cached pages borrow the blocks that are about to go.
  ClearCache();
  TQLVThreadSyncGuard lock(FThreadSync, true);

  int64_t pos = stream.Position();
  int32_t allocatedPageCount = ReadStreamInt32(stream, 10369);
  if (allocatedPageCount < 0) RaiseStreamFieldRejected(stream, 10369, pos, 4);
  pos = stream.Position();
  int32_t lastAllocated = ReadStreamInt32(stream, 10370);
  if (lastAllocated < 0 || (allocatedPageCount > 0 && lastAllocated >= allocatedPageCount) ||
      (allocatedPageCount == 0 && lastAllocated != 0))
    RaiseStreamFieldRejected(stream, 10370, pos, 4);
  pos = stream.Position();
  int32_t allocateBy = ReadStreamInt32(stream, 10371);
  // A step of 0 would never make room for a new page; the next new page
  // allocates a whole step of blocks, so a large one would cost gigabytes.
  if (allocateBy <= 0 || allocateBy > kMaxAllocateBy) RaiseStreamFieldRejected(stream, 10371, pos, 4);
  pos = stream.Position();
  if (ReadStreamUInt16(stream, 10372) != PageSize()) RaiseStreamFieldRejected(stream, 10372, pos, 2);
  pos = stream.Position();
  if (ReadStreamUInt16(stream, 10373) != PageHeaderSize()) RaiseStreamFieldRejected(stream, 10373, pos, 2);
  pos = stream.Position();
  int32_t pageCount = ReadStreamInt32(stream, 10374);
  if (pageCount < 0 || pageCount > allocatedPageCount) RaiseStreamFieldRejected(stream, 10374, pos, 4);
  // The images must all be there before the map and blocks are sized by
  // the count.
  int64_t imageBytes = static_cast<int64_t>(allocatedPageCount) * kMemoryPageSize;
  if (imageBytes > StreamBytesLeft(stream)) RaiseStreamFieldRejected(stream, 10375, stream.Position(), kMemoryPageSize);

  TQLVBitsArray map;
  map.LoadFromStream(stream);
  pos = stream.Position();
  if (map.Size() != allocatedPageCount || map.NonZeroBitCount() != pageCount)
    RaiseStreamFieldRejected(stream, 10374, pos, 4);
  if (imageBytes > StreamBytesLeft(stream)) RaiseStreamFieldRejected(stream, 10375, pos, kMemoryPageSize);

  std::vector<TQLVSharedBlock> blocks;
  blocks.reserve(static_cast<size_t>(allocatedPageCount));
  for (int32_t i = 0; i < allocatedPageCount; ++i) {
    blocks.push_back(NewSharedBlock(kMemoryPageSize));
    ReadStreamBuffer(blocks.back().get(), kMemoryPageSize, stream, 10375);
  }

  ReleaseBlocks();
  FDataPtrs = std::move(blocks);
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(allocatedPageCount);
  for (int32_t i = 0; i < allocatedPageCount; ++i)
    if (map.GetBit(i)) FAllocatedPageMap.SetBit(i, true);
  FAllocatedPageCount = allocatedPageCount;
  LastAllocatedPageNo = lastAllocated;
  FAllocateBy = allocateBy;
  FPageCount = pageCount;
}

}  // namespace qlv
