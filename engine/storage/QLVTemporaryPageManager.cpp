#include "engine/storage/QLVTemporaryPageManager.h"

#include <algorithm>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/base/QLVMessages.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/streams/QLVTemporaryStream.h"

namespace qlv {

static_assert(kTemporaryPageSize == kMemoryPageSize, "the inner store holds pages of the same size");

namespace {

// Whether the inner store has `pageNo` in use: only its read tells.
bool InnerHolds(TQLVMemoryPageManager& inner, TQLVPage& probe, int32_t pageNo) {
  probe.SetPageNo(pageNo);
  try {
    inner.InternalReadPage(&probe);
  } catch (const EQLVException&) { return false; }
  return true;
}

}  // namespace

TQLVTemporaryPageManager::TQLVTemporaryPageManager() : TQLVTemporaryPageManager(TempPageBudget()) {}

TQLVTemporaryPageManager::TQLVTemporaryPageManager(int32_t maxMemoryPageCount)
    : TQLVPageManager(kTemporaryPageSize, 0, false),
      FMaxMemoryPageCount(std::max(maxMemoryPageCount, 0)),
      FMemoryPageManager(std::make_unique<TQLVMemoryPageManager>()) {}

TQLVTemporaryPageManager::~TQLVTemporaryPageManager() {
  // The cache gives its numbers back through this store while it goes, and
  // its shared pages borrow the inner store's blocks.
  ReleaseCache();
}

void TQLVTemporaryPageManager::Release() {
  if (GetPageCount() > 0) RaiseQLV(20036, msg::SIndexPagesNotReleased);
  // The cache calls back into the store: outside its lock.
  CancelChanges();
  ClearCache();
  std::lock_guard<std::mutex> lock(FSync);
  // Nothing is in use, so the inner store's own check has nothing to report.
  FMemoryPageManager->Release();
  FTempPageFile.reset();
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageCount = 0;
}

int32_t TQLVTemporaryPageManager::GetPageCount() {
  std::lock_guard<std::mutex> lock(FSync);
  return FPageCount;
}

int32_t TQLVTemporaryPageManager::AllocatedPageCount() {
  std::lock_guard<std::mutex> lock(FSync);
  return FAllocatedPageCount;
}

int32_t TQLVTemporaryPageManager::MaxMemoryPageCount() {
  std::lock_guard<std::mutex> lock(FSync);
  return FMaxMemoryPageCount;
}

TQLVTemporaryStream* TQLVTemporaryPageManager::TempPageFile() {
  std::lock_guard<std::mutex> lock(FSync);
  return FTempPageFile.get();
}

TQLVMemoryPageManager& TQLVTemporaryPageManager::MemoryPageManager() {
  std::lock_guard<std::mutex> lock(FSync);
  return *FMemoryPageManager;
}

bool TQLVTemporaryPageManager::InUse(int32_t pageNo) const {
  return pageNo >= 0 && pageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(pageNo);
}

int64_t TQLVTemporaryPageManager::FileOffset(int32_t pageNo) const {
  return (static_cast<int64_t>(pageNo) - FMaxMemoryPageCount) * kTemporaryPageSize;
}

void TQLVTemporaryPageManager::Reach(int32_t pageNo) {
  if (pageNo < FAllocatedPageCount) return;
  FAllocatedPageCount = pageNo + 1;
  FAllocatedPageMap.SetSize(FAllocatedPageCount);
}

TQLVTemporaryStream& TQLVTemporaryPageManager::PageFile() {
  if (!FTempPageFile) FTempPageFile = std::make_unique<TQLVTemporaryStream>();
  return *FTempPageFile;
}

int32_t TQLVTemporaryPageManager::DirectAddPage() {
  std::lock_guard<std::mutex> lock(FSync);
  int32_t bitNo;
  if (FAllocatedPageCount < FMaxMemoryPageCount) {
    bitNo = FMemoryPageManager->DirectAddPage();
  } else {
    bitNo = FAllocatedPageCount;
    PageFile();
  }
  Reach(bitNo);
  FAllocatedPageMap.SetBit(bitNo, true);
  ++FPageCount;
  return bitNo;
}

void TQLVTemporaryPageManager::InitPage(TQLVPage* aPage) {
  std::lock_guard<std::mutex> lock(FSync);
  if (InMemoryPart(aPage->PageNo())) {
    FMemoryPageManager->InitPage(aPage);
  } else {
    aPage->AllocPageBuffer();
  }
}

void TQLVTemporaryPageManager::InternalAddPage(TQLVPage* aPage) {
  std::lock_guard<std::mutex> lock(FSync);
  if (FAllocatedPageCount < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalAddPage(aPage);
    Reach(aPage->PageNo());
  } else {
    aPage->SetPageNo(FAllocatedPageCount);
    Reach(FAllocatedPageCount);
    PageFile();
    if (!aPage->OwnBuffer() || !aPage->PageBuffer()) aPage->AllocPageBuffer();
  }
  FAllocatedPageMap.SetBit(aPage->PageNo(), true);
  ++FPageCount;
}

void TQLVTemporaryPageManager::InternalRemovePage(int32_t pageNo) {
  std::lock_guard<std::mutex> lock(FSync);
  // Releasing a number twice would count one page twice.
  if (!InUse(pageNo)) return;
  FAllocatedPageMap.SetBit(pageNo, false);
  --FPageCount;
  if (InMemoryPart(pageNo)) FMemoryPageManager->InternalRemovePage(pageNo);
}

void TQLVTemporaryPageManager::InternalReadPage(TQLVPage* aPage) {
  std::lock_guard<std::mutex> lock(FSync);
  const int32_t pageNo = aPage->PageNo();
  if (!InUse(pageNo)) RaiseQLV(10396, msg::SNotReleasedPageAllocated);
  if (InMemoryPart(pageNo)) {
    FMemoryPageManager->InternalReadPage(aPage);
    return;
  }
  TQLVTemporaryStream& file = PageFile();
  const int64_t offset = FileOffset(pageNo);
  const int64_t size = file.Size();
  // Checked first, so that a failed read leaves a held buffer as it was.
  if (offset + kTemporaryPageSize > size) {
    RaiseQLV(10396, msg::SCannotReadFromStream,
             {offset, size, kTemporaryPageSize,
              static_cast<int32_t>(std::clamp<int64_t>(size - offset, 0, kTemporaryPageSize))});
  }
  if (!aPage->OwnBuffer() || !aPage->PageBuffer()) aPage->AllocPageBuffer();
  SetStreamPosition(file, 10396, offset);
  ReadStreamBuffer(aPage->PageBuffer(), kTemporaryPageSize, file, 10396);
}

void TQLVTemporaryPageManager::InternalWritePage(TQLVPage* aPage) {
  if (!aPage) RaiseQLV(12292, msg::SNilPointer);
  if (aPage->IsHeaderCorrupted()) {
    RaiseQLV(
        12293, msg::SPageHeaderCorrupted,
        {aPage->PageNo(), static_cast<int32_t>(aPage->StateType()), "TQLVTemporaryPageManager", AddressText(this)});
  }
  std::lock_guard<std::mutex> lock(FSync);
  const int32_t pageNo = aPage->PageNo();
  if (!InUse(pageNo)) RaiseQLV(10397, msg::SNotReleasedPageAllocated);
  if (InMemoryPart(pageNo)) {
    FMemoryPageManager->InternalWritePage(aPage);
    return;
  }
  TQLVTemporaryStream& file = PageFile();
  const int64_t offset = FileOffset(pageNo);
  // Growing by setting the size is what moves the content to a file once it
  // outgrows memory; a write alone would keep it there.
  if (offset + kTemporaryPageSize > file.Size()) file.SetSize(offset + kTemporaryPageSize);
  SetStreamPosition(file, 10397, offset);
  WriteStreamBuffer(aPage->PageBuffer(), kTemporaryPageSize, file, 10397);
}

void TQLVTemporaryPageManager::SaveToStream(TStream& stream) {
  std::lock_guard<std::mutex> lock(FSync);
  FMemoryPageManager->SaveToStream(stream);
  FAllocatedPageMap.SaveToStream(stream);
  WriteStreamInt32(FAllocatedPageCount, stream, 11196);
  WriteStreamInt32(FMaxMemoryPageCount, stream, 11197);
  WriteStreamUInt16(static_cast<uint16_t>(PageSize()), stream, 11198);
  WriteStreamUInt16(static_cast<uint16_t>(PageHeaderSize()), stream, 11199);
  WriteStreamInt32(FPageCount, stream, 11200);
  const int64_t fileLength = FTempPageFile ? FTempPageFile->Size() : 0;
  WriteStreamInt64(fileLength, stream, 11201);
  if (fileLength > 0) FTempPageFile->SaveToStream(stream);
}

void TQLVTemporaryPageManager::LoadFromStream(TStream& stream) {
  // Everything is read into new parts first: a damaged stream leaves the
  // store as it was.
  auto inner = std::make_unique<TQLVMemoryPageManager>();
  inner->LoadFromStream(stream);
  TQLVBitsArray map;
  map.LoadFromStream(stream);

  int64_t pos = stream.Position();
  const int32_t allocatedPageCount = ReadStreamInt32(stream, 11202);
  if (allocatedPageCount < 0 || allocatedPageCount != map.Size()) RaiseStreamFieldRejected(stream, 11202, pos, 4);
  pos = stream.Position();
  const int32_t maxMemoryPageCount = ReadStreamInt32(stream, 11203);
  if (maxMemoryPageCount < 0) RaiseStreamFieldRejected(stream, 11203, pos, 4);
  pos = stream.Position();
  if (ReadStreamUInt16(stream, 11204) != PageSize()) RaiseStreamFieldRejected(stream, 11204, pos, 2);
  pos = stream.Position();
  if (ReadStreamUInt16(stream, 11205) != PageHeaderSize()) RaiseStreamFieldRejected(stream, 11205, pos, 2);
  pos = stream.Position();
  const int32_t pageCount = ReadStreamInt32(stream, 11206);
  if (pageCount < 0 || pageCount != map.NonZeroBitCount()) RaiseStreamFieldRejected(stream, 11206, pos, 4);
  // The memory part of the map and the inner store name the same pages: the
  // same count, and every page of the map in use in the inner store.
  const int32_t memoryPart = std::min(allocatedPageCount, maxMemoryPageCount);
  int32_t memoryPages = 0;
  {
    TQLVPage probe(inner.get(), nullptr);
    for (int32_t i = 0; i < memoryPart; ++i) {
      if (!map.GetBit(i)) continue;
      ++memoryPages;
      if (!InnerHolds(*inner, probe, i)) RaiseStreamFieldRejected(stream, 11206, pos, 4);
    }
  }
  if (memoryPages != inner->GetPageCount()) RaiseStreamFieldRejected(stream, 11206, pos, 4);

  pos = stream.Position();
  const int64_t fileLength = ReadStreamInt64(stream, 11207);
  // The file holds whole pages of the file part and nothing beyond them,
  // and all of it must still be in the stream.
  const int64_t filePart = static_cast<int64_t>(allocatedPageCount - memoryPart) * kTemporaryPageSize;
  if (fileLength < 0 || fileLength > filePart || fileLength % kTemporaryPageSize != 0 ||
      fileLength > StreamBytesLeft(stream))
    RaiseStreamFieldRejected(stream, 11207, pos, 8);

  std::unique_ptr<TQLVTemporaryStream> file;
  if (allocatedPageCount > maxMemoryPageCount) {
    file = std::make_unique<TQLVTemporaryStream>();
    // Sized first, so that a file beyond the memory limit goes straight to
    // a temporary file instead of passing through memory.
    file->SetSize(fileLength);
    const int64_t start = stream.Position();
    file->LoadFromStreamWithPosition(stream, start, fileLength);
    stream.SetPosition(start + fileLength);
  }

  // Cached pages borrow the blocks that are about to go; the cache calls
  // back into the store, so outside its lock.
  CancelChanges();
  ClearCache();
  std::lock_guard<std::mutex> lock(FSync);
  FMemoryPageManager = std::move(inner);
  FTempPageFile = std::move(file);
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(allocatedPageCount);
  for (int32_t i = 0; i < allocatedPageCount; ++i)
    if (map.GetBit(i)) FAllocatedPageMap.SetBit(i, true);
  FAllocatedPageCount = allocatedPageCount;
  FMaxMemoryPageCount = maxMemoryPageCount;
  FPageCount = pageCount;
}

}  // namespace qlv
