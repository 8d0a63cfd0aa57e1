// The undo log of a memory table's record store. The records live in one
// memory block, not in pages, so the table cache's cancel does not reach
// them: every change made since the last commit is logged here, undone in
// reverse order at a rollback and dropped at a commit.
//
// BLOB blocks a change would release (the values an update replaces, the
// values of a deleted record) stay alive, owned by the log, until the
// commit: a rollback puts them back intact.
//
// Entries and record bytes are kept in fixed-size chunks: a transaction of
// millions of changes grows the log without ever copying what it holds, and
// the log only ever holds its used chunks plus one spare of each.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

namespace qlv {

enum class TQLVRecordUndoKind : uint8_t { rukInsert, rukUpdate, rukDelete };

// The store's bookkeeping before a change.
struct TQLVRecordStoreState {
  int64_t RecordCount = 0;
  int32_t FirstRecordID = 0;
  int32_t LastRecordID = 0;
  bool NoRecordsDeleted = true;
};

struct TQLVRecordUndoEntry {
  TQLVRecordStoreState State;
  int32_t Slot = 0;
  TQLVRecordUndoKind Kind = TQLVRecordUndoKind::rukInsert;
  // The BLOB handles whose release waits for the commit: the last ones of
  // the handle pool while this entry is the last.
  uint32_t DeferredCount = 0;
  // Where the record's bytes before an update start in the byte pool's
  // last chunk while this entry is the last, or those of a deleted record
  // an insert wrote over; -1 for none (a delete leaves them in the slot).
  int32_t BytesOffset = -1;
  // The same bytes, where they stay until this entry is popped; null for
  // none.
  const uint8_t* Record = nullptr;
};

class TQLVMemoryRecordUndo {
 public:
  TQLVMemoryRecordUndo() = default;
  TQLVMemoryRecordUndo(const TQLVMemoryRecordUndo&) = delete;
  TQLVMemoryRecordUndo& operator=(const TQLVMemoryRecordUndo&) = delete;

  bool Empty() const { return FEntryCount == 0; }
  int64_t EntryCount() const { return FEntryCount; }

  // Logs a change; `record` (update, delete) is copied. Nothing is logged
  // when it throws.
  void Add(TQLVRecordUndoKind kind, int32_t slot, const TQLVRecordStoreState& state, std::span<const uint8_t> record);
  // The last logged change takes over the release of `handle`.
  void Defer(uint32_t handle);
  bool IsDeferred(uint32_t handle) const { return !FDeferredSet.empty() && FDeferredSet.contains(handle); }

  // Only while the log is not empty.
  const TQLVRecordUndoEntry& Last() const;
  // Entry `i`, 0 the oldest; only below EntryCount.
  const TQLVRecordUndoEntry& Entry(int64_t i) const {
    return FEntryChunks[static_cast<size_t>(i / kEntriesPerChunk)][i % kEntriesPerChunk];
  }
  // The bytes of the last entry, valid until it is popped.
  const uint8_t* Bytes(const TQLVRecordUndoEntry& entry) const;
  // Drops the last change; its deferred handles are no longer owned.
  void PopLast();
  // Every deferred handle; the log is emptied.
  std::vector<uint32_t> TakeDeferred();
  void Clear();

 private:
  static constexpr int64_t kEntriesPerChunk = 1024;
  static constexpr size_t kBytesPerChunk = size_t{1} << 16;

  struct TByteChunk {
    std::unique_ptr<uint8_t[]> Data;
    size_t Capacity = 0;
    size_t Used = 0;
  };

  // Entry i lives at FEntryChunks[i / kEntriesPerChunk]; a spare chunk past
  // the used ones is kept so that a log swinging across a chunk boundary
  // does not allocate on each crossing.
  std::vector<std::unique_ptr<TQLVRecordUndoEntry[]>> FEntryChunks;
  int64_t FEntryCount = 0;
  // Bytes are pushed and popped as a stack; the last chunk is the top.
  // A record never straddles two chunks.
  std::vector<TByteChunk> FByteChunks;
  TByteChunk FSpareBytes;
  std::vector<uint32_t> FDeferred;
  std::unordered_set<uint32_t> FDeferredSet;
};

}  // namespace qlv
