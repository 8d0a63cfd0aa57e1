// A file handle over another that reads a cold page together with its
// neighbours, for a file nobody else can change (an exclusive open).
//
// A page read through ReadPage that the store does not hold reads the
// aligned window of pages around it with one call and keeps the other
// pages' raw bytes; a later read of exactly such a page is served from the
// store and takes it out: a page is asked from the file once, then its
// reader's cache holds it. Every write, gathered write and length change
// through this handle drops the stored pages it reaches before it goes on,
// so a read never sees bytes older than the file's; the close drops them
// all. Nothing else may change the file meanwhile.
//
// The store starts small and doubles each time its ring of windows has gone
// round, up to a bound (then the oldest pages go first); a run of pages that
// leave it unused switches the windows off for a while: sparse reads of a
// large file read single pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/os/QLVFileSystem.h"

namespace qlv {

class TQLVReadAheadFile final : public QLVFileHandle {
 public:
  explicit TQLVReadAheadFile(std::unique_ptr<QLVFileHandle> file) : FFile(std::move(file)) {}
  ~TQLVReadAheadFile() override { Release(); }
  TQLVReadAheadFile(const TQLVReadAheadFile&) = delete;
  TQLVReadAheadFile& operator=(const TQLVReadAheadFile&) = delete;

  // Reads of `pageSize` bytes through ReadPage come with their window; 0
  // drops the store and reads every page alone.
  void SetPageSize(int64_t pageSize);
  // Read, with a window for a page-sized read that the store misses. A
  // window that fails or falls short of the page is read again as the page
  // alone, whose result and error are the answer.
  bool ReadPage(int64_t pos, void* buffer, size_t count, size_t& bytesRead);
  int64_t StoredBytes() const { return int64_t{FStored} * FPageSize; }

  bool Read(int64_t pos, void* buffer, size_t count, size_t& bytesRead) override;
  bool Write(int64_t pos, const void* buffer, size_t count, size_t& written) override;
  bool WriteParts(int64_t pos, std::span<const QLVWritePart> parts, size_t& written) override;
  bool GetSize(int64_t& size) override { return FFile->GetSize(size); }
  bool SizeAtOpen(int64_t& size) override { return FFile->SizeAtOpen(size); }
  bool SetSize(int64_t size) override;
  bool Flush() override { return FFile->Flush(); }
  bool FlushData() override { return FFile->FlushData(); }
  bool LockRange(int64_t offset, int64_t length) override { return FFile->LockRange(offset, length); }
  bool UnlockRange(int64_t offset, int64_t length) override { return FFile->UnlockRange(offset, length); }
  bool IsRangeLocked(int64_t offset, int64_t length) override { return FFile->IsRangeLocked(offset, length); }
  bool IsRangeLockedElsewhere(int64_t offset, int64_t length) override {
    return FFile->IsRangeLockedElsewhere(offset, length);
  }
  bool GetPermissions(uint32_t& mode) override { return FFile->GetPermissions(mode); }
  bool Close() override;
  int LastError() const override { return FFile->LastError(); }

 private:
  static constexpr int64_t kNoPage = -1;
  // Copies a stored page at exactly `pos` out and forgets it.
  bool Take(int64_t pos, void* buffer, size_t count);
  // Forgets every stored page that reaches into [pos, pos + count).
  void Drop(int64_t pos, int64_t count);
  // ---- The index: page position -> slot, open addressing ----
  size_t Home(int64_t pos) const;
  int32_t Find(int64_t pos) const;
  void Insert(int64_t pos, int32_t slot);
  void Erase(int64_t pos);
  // Frees a slot and its index entry.
  void Forget(int32_t slot);
  // First slot of the next window, its pages pushed out; -1 without memory.
  int32_t NextWindow();
  // The slots of the largest store.
  int32_t MostSlots() const;
  // Doubles the store, its pages kept in their slots; false at its bound or
  // without memory.
  bool Grow();
  void Release();

  std::unique_ptr<QLVFileHandle> FFile;
  int64_t FPageSize = 0;
  // Pages a window holds; below 2 no window is read.
  int64_t FWindowPages = 0;
  // Windows start where pages do: at this remainder of the page size.
  int64_t FPhase = -1;
  // Slots of the store, a window's pages side by side, reused in turn
  // (oldest window first) once the store has its full size; taken at the
  // first window, from a closed file where the process kept one. FSlotsSize
  // is the region's size, which may hold more slots than are in use.
  uint8_t* FSlots = nullptr;
  size_t FSlotsSize = 0;
  int32_t FSlotCount = 0;
  int32_t FNextWindow = 0;
  // Per slot: the position of the page it holds, or kNoPage.
  std::vector<int64_t> FSlotPage;
  struct TEntry {
    int64_t Pos = kNoPage;
    int32_t Slot = 0;
  };
  std::vector<TEntry> FIndex;
  int32_t FStored = 0;
  // Since the last judgement: stored pages asked for, and pushed out unused.
  int64_t FAsked = 0;
  int64_t FUnused = 0;
  // Page reads left that go without a window.
  int64_t FPausedReads = 0;
};

}  // namespace qlv
