#include "engine/storage/QLVPage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/base/QLVMessages.h"
#include "engine/storage/QLVPageManager.h"

namespace qlv {

void SetUpPageHeader(uint8_t* buffer) {
  std::memcpy(buffer, kPageSignature, sizeof kPageSignature);
  EncodeFixed<int32_t>(buffer + 4, -1);   // NextPageNo
  EncodeFixed<int32_t>(buffer + 8, -1);   // ObjectID
  EncodeFixed<uint32_t>(buffer + 12, 0);  // CRC32
  EncodeFixed<uint16_t>(buffer + 16, 0);  // PageType
  buffer[18] = 0;                         // CRCType
  buffer[19] = 0;                         // CipherType
  buffer[20] = 0;                         // Reserved
}

std::string AddressText(const void* p) {
  char text[2 * sizeof(uintptr_t) + 1];
  std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

namespace {

TQLVPageManager* RequireStore(TQLVPageManager* pageManager) {
  if (!pageManager) RaiseQLV(11867, msg::SNilPointer);
  return pageManager;
}

// The owner behind a shared block. It exists before it takes the block, so
// that a failure to make it loses nothing.
struct BlockOwner {
  uint8_t* data = nullptr;
  int32_t size = 0;
  bool pageBlock = true;
  BlockOwner() = default;
  BlockOwner(const BlockOwner&) = delete;
  BlockOwner& operator=(const BlockOwner&) = delete;
  ~BlockOwner() {
    if (!data) return;
    try {
      ZeroFillIfEncrypted({data, static_cast<size_t>(size)});
      if (pageBlock) {
        SharedMemoryManager().FreePageMem(data, size);
      } else {
        SharedMemoryManager().FreeAndNilMem(data);
      }
    } catch (...) {
      // a damaged block is released all the same; nobody is left to tell
    }
  }
};

}  // namespace

TQLVSharedBlock NewSharedBlock(int32_t size) {
  auto owner = std::make_shared<BlockOwner>();
  owner->data = static_cast<uint8_t*>(SharedMemoryManager().GetPageMem(size));
  owner->size = size;
  return TQLVSharedBlock(owner, owner->data);
}

namespace {

// The blocks of page objects this thread released lately, for its next
// ones: a cache drops pages by the dozen (clear, sweep, rollback) and reads
// as many again, and the heap serves a burst of equal blocks slowly once its
// small per-size store is spent. Kept blocks are poisoned for the address
// sanitizer, so a use after release is still reported.
struct KeptPageBlocks {
  static constexpr int kMax = 64;
  void* blocks[kMax];
  int count = 0;
  ~KeptPageBlocks();
};
thread_local KeptPageBlocks tKeptPageBlocks;
// Set once this thread's blocks are gone: objects released by later
// thread-local destructors go straight to the heap.
thread_local bool tKeptPageBlocksGone = false;

constexpr std::size_t kPageBlockSize = sizeof(TQLVPage) + alignof(TQLVPage);

inline void PoisonBlock([[maybe_unused]] void* block) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(block, kPageBlockSize);
#endif
}
inline void UnpoisonBlock([[maybe_unused]] void* block) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(block, kPageBlockSize);
#endif
}

KeptPageBlocks::~KeptPageBlocks() {
  tKeptPageBlocksGone = true;
  while (count > 0) {
    void* block = blocks[--count];
    UnpoisonBlock(block);
    std::free(block);
  }
}

}  // namespace

// The object sits at the first aligned address past the block's start, and
// the block's own address in the word just before it: the heap's blocks are
// aligned to 16 bytes, so that word is always inside the block.
void* TQLVPage::operator new(std::size_t size, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  void* raw = nullptr;
  const bool kept = size + alignment == kPageBlockSize && !tKeptPageBlocksGone && tKeptPageBlocks.count > 0;
  if (kept) {
    raw = tKeptPageBlocks.blocks[--tKeptPageBlocks.count];
    UnpoisonBlock(raw);
  } else {
    raw = std::malloc(size + alignment);
    if (!raw) throw std::bad_alloc();
  }
  const auto at = (reinterpret_cast<std::uintptr_t>(raw) + alignment) & ~(std::uintptr_t{alignment} - 1);
  std::memcpy(reinterpret_cast<void*>(at - sizeof(void*)), &raw, sizeof(void*));
  return reinterpret_cast<void*>(at);
}

void TQLVPage::operator delete(void* p, std::size_t size, std::align_val_t align) noexcept {
  if (!p) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(p) - sizeof(void*), sizeof(void*));
  if (size + static_cast<std::size_t>(align) == kPageBlockSize && !tKeptPageBlocksGone &&
      tKeptPageBlocks.count < KeptPageBlocks::kMax) {
    PoisonBlock(raw);
    tKeptPageBlocks.blocks[tKeptPageBlocks.count++] = raw;
    return;
  }
  std::free(raw);
}

TQLVPage::TQLVPage(TQLVPageManager* pageManager, TQLVCache* cache)
    : LPageManager(RequireStore(pageManager)),
      FPageHeaderSize(pageManager->PageHeaderSize()),
      FPageSize(pageManager->PageSize()),
      LCache(cache) {}

TQLVPage::~TQLVPage() { ReleaseOwnBuffer(); }

void TQLVPage::ReleaseLink(TQLVPage* page) {
  if (page->FRefs.fetch_and(~kInList, std::memory_order_acq_rel) == kInList) delete page;
}

bool TQLVPage::DropHold(TQLVPage* page) {
  uint64_t refs = page->FRefs.load(std::memory_order_acquire);
  do {
    if ((refs & kHolds) == 0) return false;
  } while (!page->FRefs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel));
  if (refs == 1) delete page;
  return true;
}

void TQLVPage::SetUseCount(int32_t value) {
  uint64_t refs = FRefs.load(std::memory_order_acquire);
  while (!FRefs.compare_exchange_weak(refs, (refs & kInList) | static_cast<uint32_t>(std::max(value, 0)),
                                      std::memory_order_acq_rel)) {}
}

void TQLVPage::ReleaseOwnBuffer() {
  if (FPageBuffer && FOwnBuffer) {
    ZeroFillIfEncrypted({FPageBuffer, static_cast<size_t>(FBufferSize)});
    if (FPageBlock) {
      SharedMemoryManager().FreePageMem(FPageBuffer, FBufferSize);
    } else {
      SharedMemoryManager().FreeAndNilMem(FPageBuffer);
    }
  }
  FPageBuffer = nullptr;
  FBufferSize = 0;
  FOwnBuffer = true;
  FPageBlock = false;
  FBlock.reset();
}

void TQLVPage::AllocPageBuffer() {
  // A page size always holds the header: disk pages are far larger, memory
  // and temporary pages are 4096 bytes.
  auto* buffer = static_cast<uint8_t*>(SharedMemoryManager().GetPageMem(FPageSize, true));
  SetUpPageHeader(buffer);
  ReleaseOwnBuffer();
  FPageBuffer = buffer;
  FBufferSize = FPageSize;
  FOwnBuffer = true;
  FPageBlock = true;
}

void TQLVPage::AllocPageBufferForRead() {
  auto* buffer = static_cast<uint8_t*>(SharedMemoryManager().GetPageMem(FPageSize));
  // The store looks at the header to choose how to read.
  SetUpPageHeader(buffer);
  ReleaseOwnBuffer();
  FPageBuffer = buffer;
  FBufferSize = FPageSize;
  FOwnBuffer = true;
  FPageBlock = true;
}

void TQLVPage::FreeAndNilPageBuffer() { ReleaseOwnBuffer(); }

void TQLVPage::ClearPageBuffer() {
  if (FPageBuffer) std::memset(FPageBuffer, 0, static_cast<size_t>(FPageSize));
}

void TQLVPage::EnlargePageBuffer(int32_t newSize) {
  if (!FPageBuffer) RaiseQLV(20038, msg::SPageBufferIsNil);
  if (newSize < FPageSize) RaiseQLV(20039, msg::SInvalidPageModification);
  if (FOwnBuffer && !FPageBlock) {
    SharedMemoryManager().ReallocMem(FPageBuffer, newSize);
  } else if (FOwnBuffer) {
    // A page block cannot grow: move to an ordinary block, which can.
    auto* buffer = static_cast<uint8_t*>(SharedMemoryManager().GetMem(newSize));
    std::memcpy(buffer, FPageBuffer, static_cast<size_t>(FBufferSize));
    ZeroFillIfEncrypted({FPageBuffer, static_cast<size_t>(FBufferSize)});
    SharedMemoryManager().FreePageMem(FPageBuffer, FBufferSize);
    FPageBuffer = buffer;
    FPageBlock = false;
  } else {
    auto* buffer = static_cast<uint8_t*>(SharedMemoryManager().AllocMem(newSize));
    std::memcpy(buffer, FPageBuffer, static_cast<size_t>(FPageSize));
    FPageBuffer = buffer;
    FOwnBuffer = true;
  }
  FBufferSize = newSize;
}

void TQLVPage::TrimPageBuffer() {
  if (!FPageBuffer || !FOwnBuffer || FBufferSize <= FPageSize) return;
  // The tail given up is wiped first; the heap shrinks a block in place.
  ZeroFillIfEncrypted({FPageBuffer + FPageSize, static_cast<size_t>(FBufferSize - FPageSize)});
  SharedMemoryManager().ReallocMem(FPageBuffer, FPageSize);
  FBufferSize = FPageSize;
}

void TQLVPage::BorrowBuffer(uint8_t* block) {
  ReleaseOwnBuffer();
  FPageBuffer = block;
  FBufferSize = block ? FPageSize : 0;
  FOwnBuffer = false;
}

void TQLVPage::BorrowBuffer(TQLVSharedBlock block) {
  ReleaseOwnBuffer();
  FPageBuffer = block.get();
  FBufferSize = FPageBuffer ? FPageSize : 0;
  FOwnBuffer = false;
  FBlock = std::move(block);
}

TQLVSharedBlock TQLVPage::ShareBuffer() {
  if (!FPageBuffer || !FOwnBuffer || FBufferSize != FPageSize) return nullptr;
  auto owner = std::make_shared<BlockOwner>();
  owner->data = FPageBuffer;
  owner->size = FPageSize;
  owner->pageBlock = FPageBlock;
  FOwnBuffer = false;
  FPageBlock = false;
  FBlock = TQLVSharedBlock(owner, FPageBuffer);
  return FBlock;
}

void TQLVPage::MakeBufferOwn() {
  if (!FPageBuffer || FOwnBuffer) return;
  auto* buffer = static_cast<uint8_t*>(SharedMemoryManager().GetPageMem(FPageSize));
  std::memcpy(buffer, FPageBuffer, static_cast<size_t>(FPageSize));
  FPageBuffer = buffer;
  FBufferSize = FPageSize;
  FOwnBuffer = true;
  FPageBlock = true;
}

bool TQLVPage::IsHeaderCorrupted() const {
  if (!FPageBuffer) return true;
  if (FStateType == TQLVDBStateType::dbstIndex && !LPageManager->IsSystemPage(FPageNo)) return false;
  if (FPageSize >= 4 && std::memcmp(FPageBuffer, kPageSignature, sizeof kPageSignature) == 0) return false;
  return true;
}

}  // namespace qlv
