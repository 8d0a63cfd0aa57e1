// The undo log of a memory table's record store. The records live in one
// memory block, not in pages, so the table cache's cancel does not reach
// them: every change made since the last commit is logged here, undone in
// reverse order at a rollback and dropped at a commit.
//
// BLOB blocks a change would release (the values an update replaces, the
// values of a deleted record) stay alive, owned by the log, until the
// commit: a rollback puts them back intact.
#pragma once

#include <cstdint>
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
  TQLVRecordUndoKind Kind = TQLVRecordUndoKind::rukInsert;
  int32_t Slot = 0;
  TQLVRecordStoreState State;
  // The record's bytes before an update or a delete, in the log's byte pool.
  int64_t BytesOffset = -1;
  // The BLOB handles whose release waits for the commit, in the handle pool.
  int64_t DeferredBegin = 0;
  int64_t DeferredCount = 0;
};

class TQLVMemoryRecordUndo {
 public:
  bool Empty() const { return FEntries.empty(); }
  int64_t EntryCount() const { return static_cast<int64_t>(FEntries.size()); }

  // Logs a change; `record` (update, delete) is copied.
  void Add(TQLVRecordUndoKind kind, int32_t slot, const TQLVRecordStoreState& state, std::span<const uint8_t> record);
  // The last logged change takes over the release of `handle`.
  void Defer(uint32_t handle);
  bool IsDeferred(uint32_t handle) const { return !FDeferredSet.empty() && FDeferredSet.contains(handle); }

  const TQLVRecordUndoEntry& Last() const { return FEntries.back(); }
  const uint8_t* Bytes(const TQLVRecordUndoEntry& entry) const { return FBytes.data() + entry.BytesOffset; }
  // Drops the last change; its deferred handles are no longer owned.
  void PopLast();
  // Every deferred handle; the log is emptied.
  std::vector<uint32_t> TakeDeferred();
  void Clear();

 private:
  std::vector<TQLVRecordUndoEntry> FEntries;
  std::vector<uint8_t> FBytes;
  std::vector<uint32_t> FDeferred;
  std::unordered_set<uint32_t> FDeferredSet;
};

}  // namespace qlv
