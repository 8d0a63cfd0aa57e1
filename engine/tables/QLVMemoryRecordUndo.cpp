/*
 * Keeps the changes made to a memory table's records so that they can be undone latest first.
 * Entries, saved record bytes and deferred BLOB handles are three stacks that grow in Add and
 * Defer and shrink together in PopLast, so an entry's handle count and byte offset are enough to
 * find its share of the other two. Popping from the end serves a rollback; TakeDeferred hands over
 * the handles at once and empties the log.
 */
#include "engine/tables/QLVMemoryRecordUndo.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qlv {

const TQLVRecordUndoEntry& TQLVMemoryRecordUndo::Last() const { return Entry(FEntryCount - 1); }

// Works only for the last entry, and only when its BytesOffset is not -1: the offset counts from
// the start of the top chunk, while an older entry's bytes may lie in a chunk below.
const uint8_t* TQLVMemoryRecordUndo::Bytes(const TQLVRecordUndoEntry& entry) const {
  return FByteChunks.back().Data.get() + entry.BytesOffset;
}

void TQLVMemoryRecordUndo::Add(TQLVRecordUndoKind kind, int32_t slot, const TQLVRecordStoreState& state,
                               std::span<const uint8_t> record) {
  // Everything that may throw comes first, so a failure leaves the log as
  // it was.
  const auto chunk = static_cast<size_t>(FEntryCount / kEntriesPerChunk);
  if (chunk == FEntryChunks.size()) {
    FEntryChunks.push_back(std::make_unique_for_overwrite<TQLVRecordUndoEntry[]>(kEntriesPerChunk));
  }
  uint8_t* bytes = nullptr;
  if (!record.empty()) {
    if (FByteChunks.empty() || FByteChunks.back().Capacity - FByteChunks.back().Used < record.size()) {
      // Room first: a failed growth must leave the spare where it is.
      if (FByteChunks.size() == FByteChunks.capacity()) FByteChunks.reserve(2 * FByteChunks.size() + 1);
      if (FSpareBytes.Capacity < record.size()) {
        // A record above 65536 bytes gets a chunk of its own size, since its bytes must lie in one
        // piece.
        const size_t capacity = std::max(kBytesPerChunk, record.size());
        FSpareBytes.Data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        FSpareBytes.Capacity = capacity;
      }
      FSpareBytes.Used = 0;
      FByteChunks.push_back(std::move(FSpareBytes));
      FSpareBytes = {};
    }
    TByteChunk& top = FByteChunks.back();
    bytes = top.Data.get() + top.Used;
  }
  TQLVRecordUndoEntry& entry = FEntryChunks[chunk][FEntryCount % kEntriesPerChunk];
  entry.State = state;
  entry.Slot = slot;
  entry.Kind = kind;
  entry.DeferredCount = 0;
  entry.BytesOffset = -1;
  entry.Record = bytes;
  if (bytes != nullptr) {
    TByteChunk& top = FByteChunks.back();
    // With 100 bytes used, a 40-byte record gets offset 100 and leaves Used at 140; PopLast sets
    // Used back to 100.
    entry.BytesOffset = static_cast<int32_t>(top.Used);
    std::memcpy(bytes, record.data(), record.size());
    top.Used += record.size();
  }
  ++FEntryCount;
}

// Needs a logged entry to count the handle on. The vector and the set must hold the same handles,
// as IsDeferred asks the set and PopLast cuts the vector; hence the undo when the insert throws.
void TQLVMemoryRecordUndo::Defer(uint32_t handle) {
  FDeferred.push_back(handle);
  try {
    FDeferredSet.insert(handle);
  } catch (...) {
    FDeferred.pop_back();
    throw;
  }
  const int64_t i = FEntryCount - 1;
  ++FEntryChunks[static_cast<size_t>(i / kEntriesPerChunk)][i % kEntriesPerChunk].DeferredCount;
}

void TQLVMemoryRecordUndo::PopLast() {
  const TQLVRecordUndoEntry entry = Last();
  --FEntryCount;
  // One empty chunk stays as the spare.
  const auto usedChunks = static_cast<size_t>((FEntryCount + kEntriesPerChunk - 1) / kEntriesPerChunk);
  // Going from 1025 entries to 1024 leaves one chunk used and the second as the spare; a third
  // would be freed.
  if (FEntryChunks.size() > usedChunks + 1) FEntryChunks.pop_back();

  const size_t deferredBegin = FDeferred.size() - entry.DeferredCount;
  for (size_t i = deferredBegin; i < FDeferred.size(); ++i) FDeferredSet.erase(FDeferred[i]);
  FDeferred.resize(deferredBegin);

  if (entry.BytesOffset >= 0) {
    FByteChunks.back().Used = static_cast<size_t>(entry.BytesOffset);
    if (entry.BytesOffset == 0) {
      // An emptied chunk becomes the spare; the one below is the top again.
      if (FByteChunks.back().Capacity >= FSpareBytes.Capacity) FSpareBytes = std::move(FByteChunks.back());
      FByteChunks.pop_back();
    }
  }
}

std::vector<uint32_t> TQLVMemoryRecordUndo::TakeDeferred() {
  std::vector<uint32_t> handles = std::move(FDeferred);
  // A moved-from vector has unspecified contents, so it is cleared before it is used again.
  FDeferred.clear();
  Clear();
  return handles;
}

void TQLVMemoryRecordUndo::Clear() {
  // A small log keeps its memory for the next change; a large transaction's
  // log gives it back.
  constexpr size_t kKeptHandles = 1024;
  FEntryCount = 0;
  FEntryChunks.resize(std::min<size_t>(FEntryChunks.size(), 1));
  FEntryChunks.shrink_to_fit();
  if (!FByteChunks.empty() && FByteChunks.front().Capacity >= FSpareBytes.Capacity) {
    FSpareBytes = std::move(FByteChunks.front());
  }
  FByteChunks.clear();
  FByteChunks.shrink_to_fit();
  FDeferred.clear();
  FDeferredSet.clear();
  if (FDeferred.capacity() > kKeptHandles) std::vector<uint32_t>().swap(FDeferred);
  if (FDeferredSet.bucket_count() > kKeptHandles) std::unordered_set<uint32_t>().swap(FDeferredSet);
}

}  // namespace qlv
