#include "engine/tables/QLVMemoryRecordUndo.h"

#include <utility>

namespace qlv {

void TQLVMemoryRecordUndo::Add(TQLVRecordUndoKind kind, int32_t slot, const TQLVRecordStoreState& state,
                               std::span<const uint8_t> record) {
  TQLVRecordUndoEntry entry;
  entry.Kind = kind;
  entry.Slot = slot;
  entry.State = state;
  entry.DeferredBegin = static_cast<int64_t>(FDeferred.size());
  if (!record.empty()) entry.BytesOffset = static_cast<int64_t>(FBytes.size());
  FEntries.push_back(entry);
  try {
    FBytes.insert(FBytes.end(), record.begin(), record.end());
  } catch (...) {
    FEntries.pop_back();
    throw;
  }
}

void TQLVMemoryRecordUndo::Defer(uint32_t handle) {
  FDeferred.push_back(handle);
  try {
    FDeferredSet.insert(handle);
  } catch (...) {
    FDeferred.pop_back();
    throw;
  }
  ++FEntries.back().DeferredCount;
}

void TQLVMemoryRecordUndo::PopLast() {
  const TQLVRecordUndoEntry entry = FEntries.back();
  FEntries.pop_back();
  for (int64_t i = 0; i < entry.DeferredCount; ++i) {
    FDeferredSet.erase(FDeferred[static_cast<size_t>(entry.DeferredBegin + i)]);
  }
  FDeferred.resize(static_cast<size_t>(entry.DeferredBegin));
  if (entry.BytesOffset >= 0) FBytes.resize(static_cast<size_t>(entry.BytesOffset));
}

std::vector<uint32_t> TQLVMemoryRecordUndo::TakeDeferred() {
  std::vector<uint32_t> handles = std::move(FDeferred);
  Clear();
  return handles;
}

void TQLVMemoryRecordUndo::Clear() {
  // A small log keeps its memory for the next change; a large transaction's
  // log gives it back.
  constexpr size_t kKeptEntries = 1024;
  constexpr size_t kKeptBytes = 1 << 20;
  FEntries.clear();
  FBytes.clear();
  FDeferred.clear();
  FDeferredSet.clear();
  if (FEntries.capacity() > kKeptEntries) std::vector<TQLVRecordUndoEntry>().swap(FEntries);
  if (FBytes.capacity() > kKeptBytes) std::vector<uint8_t>().swap(FBytes);
  if (FDeferred.capacity() > kKeptEntries) std::vector<uint32_t>().swap(FDeferred);
  if (FDeferredSet.bucket_count() > kKeptEntries) std::unordered_set<uint32_t>().swap(FDeferredSet);
}

}  // namespace qlv
