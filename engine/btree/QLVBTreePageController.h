// The tree algorithms of one index page: search, insert with splits, delete
// with merges and separator repair, condition searches, first and last
// positions and keys, freeing and verification.
//
// Shape of a tree:
//   1. Leaf entries hold (key, record ID) in ascending key order; equal keys
//      are allowed and keep the order insertion gave them.
//   2. Node entry i >= 1 holds (separator, child): the keys of child i - 1
//      are not above the separator, those of child i not below it. The key
//      of entry 0 is never compared (zero in an entry a root split made).
//   3. The pages of a level are linked both ways in key order, -1 at both
//      ends, across parents.
//   4. The root keeps its page number; IsRoot is 1 there only.
//   5. At most kMaxKeyPathItems levels.
//
// Every operation starts at the root and records the node levels it passes
// in a key path, through which splits and merges reach the parent and the
// ancestors. A page is marked as changed before its first change, so that a
// failure part-way (a page that cannot be added during a split) leaves
// nothing in the shared pages that a rollback cannot undo.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/btree/QLVKeyPath.h"
#include "engine/schema/QLVSearchCondition.h"

namespace qlv {

class TQLVBTreePage;
class TQLVBTreePageAccess;
class TQLVBTreeKeyRef;
class TQLVSearchKey;

// Which of several equal entries a page search answers.
enum class TQLVSearchMode : uint8_t { First, Last, Any };

class TQLVBTreePageController {
 public:
  TQLVBTreePageController(TQLVBTreePage* aPage, TQLVBTreePageAccess* aTableData)
      : FPage(aPage), LTableData(aTableData) {}
  virtual ~TQLVBTreePageController() = default;
  TQLVBTreePageController(const TQLVBTreePageController&) = delete;
  TQLVBTreePageController& operator=(const TQLVBTreePageController&) = delete;

  virtual void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const TQLVSearchKey& searchKey,
                               const uint8_t* reference, TQLVKeyPath& keyPath) = 0;
  // A nil `searchKey` finds the entry by its reference alone.
  virtual bool DeleteLeafEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                               TQLVKeyPath& keyPath) = 0;
  virtual void FreeAllPages(int32_t sessionID, int32_t rootPageNo) = 0;
  virtual void CheckIntegrity(int32_t sessionID, TQLVKeyPath& keyPath) = 0;
  virtual bool FindEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                         TQLVKeyPath& position) = 0;
  virtual bool GetFirstPosition(int32_t sessionID, TQLVKeyPath& position) = 0;
  virtual bool GetLastPosition(int32_t sessionID, TQLVKeyPath& position) = 0;
  virtual bool FindByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey,
                               TQLVSearchCondition condition, TQLVKeyPath& position) = 0;
  // Copy the first or last key of the subtree into `key`; False (and
  // nothing copied) when the subtree holds no entry.
  virtual bool GetFirstKey(int32_t sessionID, uint8_t* key) = 0;
  virtual bool GetLastKey(int32_t sessionID, uint8_t* key) = 0;

  uint8_t* GetPKey(int32_t keyPosition) const;
  uint8_t* GetPReference(int32_t refPosition) const;
  // The root splits in place; any other page gives its upper half to a new
  // right neighbour and a separator to its parent. `insertedAt` is where the
  // entry that overflowed the page went: the last page of a level that took
  // it last (keys arriving in order) keeps all the others and gives only it.
  void Split(int32_t sessionID, TQLVKeyPath& keyPath, int32_t insertedAt);
  // True when the entry at `keyPosition` satisfies `condition` against
  // `searchKey` (scNone: always).
  bool KeyMatch(int32_t keyPosition, const uint8_t* searchKey, TQLVSearchCondition condition) const;

 protected:
  const TQLVBTreeKeyRef& KeyRef() const;

  bool HasFreeSpace() const;
  bool IsOverflow() const;
  bool IsUnderflow() const;
  bool CanMergeWith(const TQLVBTreePage& other) const;
  int32_t CompareWithEntry(const uint8_t* key, int32_t position) const;
  bool ReferenceEquals(const uint8_t* reference, int32_t position) const;
  // The position of `key` from `low` on, and whether it is on an equal
  // entry, before the first greater one, or the page is empty.
  int32_t SearchEntry(const uint8_t* key, int32_t low, TQLVSearchMode mode, TQLVKeyPathPosition& kind) const;
  // The same with the key prepared once for every page of a descent.
  int32_t SearchEntry(const TQLVSearchKey& searchKey, int32_t low, TQLVSearchMode mode,
                      TQLVKeyPathPosition& kind) const;
  void InsertEntryAt(const uint8_t* key, const uint8_t* reference, int32_t position);
  // 20025 on a page without entries.
  void DeleteEntryAt(int32_t position);
  void SplitRoot(int32_t sessionID, TQLVKeyPath& keyPath);
  void SplitPage(int32_t sessionID, TQLVKeyPath& keyPath, int32_t insertedAt);
  bool TryMerge(int32_t sessionID, TQLVKeyPath& keyPath);
  bool MergeWithSibling(int32_t sessionID, int32_t siblingPageNo, TQLVKeyPath& keyPath);
  void MergeIntoLeft(int32_t sessionID, TQLVBTreePage& left, TQLVKeyPath& keyPath);
  void MergeIntoRight(int32_t sessionID, TQLVBTreePage& right, TQLVKeyPath& keyPath);
  // The (key, reference) entry, the key prepared as `searchKey`; -1 when
  // none. A nil key tests every entry by its reference alone.
  int32_t FindEntryPosition(const TQLVSearchKey* searchKey, const uint8_t* reference) const;
  // The lowest or highest position satisfying the condition; -1 when none.
  int32_t FindFirstByCondition(const TQLVSearchKey* searchKey, TQLVSearchCondition condition) const;
  int32_t FindLastByCondition(const TQLVSearchKey* searchKey, TQLVSearchCondition condition) const;
  // The parent of this page, reached through the path's current level.
  int32_t ParentLevelPageNo(const TQLVKeyPath& keyPath) const;

  TQLVBTreePage* FPage;
  TQLVBTreePageAccess* LTableData;
};

class TQLVBTreeLeafController : public TQLVBTreePageController {
 public:
  using TQLVBTreePageController::TQLVBTreePageController;

  void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const TQLVSearchKey& searchKey, const uint8_t* reference,
                       TQLVKeyPath& keyPath) override;
  bool DeleteLeafEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                       TQLVKeyPath& keyPath) override;
  void FreeAllPages(int32_t sessionID, int32_t rootPageNo) override;
  void CheckIntegrity(int32_t sessionID, TQLVKeyPath& keyPath) override;
  bool FindEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                 TQLVKeyPath& position) override;
  bool GetFirstPosition(int32_t sessionID, TQLVKeyPath& position) override;
  bool GetLastPosition(int32_t sessionID, TQLVKeyPath& position) override;
  bool FindByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey, TQLVSearchCondition condition,
                       TQLVKeyPath& position) override;
  bool GetFirstKey(int32_t sessionID, uint8_t* key) override;
  bool GetLastKey(int32_t sessionID, uint8_t* key) override;

  // Removes entry `position`, then merges on underflow; `keyPath` holds the
  // node levels above, as a descent to this page leaves them.
  void DeleteLeafEntryAt(int32_t sessionID, int32_t position, TQLVKeyPath& keyPath);
  // Puts the entry at `position`, then splits on overflow; `keyPath` as for
  // DeleteLeafEntryAt.
  void InsertLeafEntryAt(int32_t sessionID, const uint8_t* key, const uint8_t* reference, int32_t position,
                         TQLVKeyPath& keyPath);
  // Where InsertLeafEntry puts `key` (an equal entry's place, else before
  // the first greater one), and whether an entry equal to it is here.
  int32_t InsertPosition(const TQLVSearchKey& searchKey, bool& equal) const;
};

class TQLVBTreeNodeController : public TQLVBTreePageController {
 public:
  using TQLVBTreePageController::TQLVBTreePageController;

  void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const TQLVSearchKey& searchKey, const uint8_t* reference,
                       TQLVKeyPath& keyPath) override;
  bool DeleteLeafEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                       TQLVKeyPath& keyPath) override;
  void FreeAllPages(int32_t sessionID, int32_t rootPageNo) override;
  void CheckIntegrity(int32_t sessionID, TQLVKeyPath& keyPath) override;
  bool FindEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                 TQLVKeyPath& position) override;
  bool GetFirstPosition(int32_t sessionID, TQLVKeyPath& position) override;
  bool GetLastPosition(int32_t sessionID, TQLVKeyPath& position) override;
  bool FindByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey, TQLVSearchCondition condition,
                       TQLVKeyPath& position) override;
  bool GetFirstKey(int32_t sessionID, uint8_t* key) override;
  bool GetLastKey(int32_t sessionID, uint8_t* key) override;

  // The child InsertLeafEntry descends to, and whether a separator equal
  // to `key` decided it (equal keys may then lie left of that child too).
  int32_t InsertChild(const TQLVSearchKey& searchKey, bool& equal) const;

  // A separator behind the entry of the child that split (the path's
  // current level); may split this node in turn.
  void InsertNodeEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference, TQLVKeyPath& keyPath);
  // Drops the entry of a child merged into a neighbour, keeps the
  // separators above right, and merges this node when it underflows.
  void DeleteNodeEntry(int32_t sessionID, TQLVKeyPath& keyPath, bool mergeWithLeft);

 private:
  // The children a search with `condition` must visit (inclusive).
  std::pair<int32_t, int32_t> GetChildRange(const TQLVSearchKey* searchKey, TQLVSearchCondition condition) const;
  // The children an equality search visits left to right, one binary
  // search for the first: a later child only when the earlier ones did not
  // answer and its separator equals the key (every child for a nil key).
  int32_t FirstEqualChild(const TQLVSearchKey* searchKey) const;
  bool NextEqualChild(const TQLVSearchKey* searchKey, int32_t child) const;
  bool ScanChildrenByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey,
                               TQLVSearchCondition condition, TQLVKeyPath& position);
  int32_t ChildPageNo(int32_t position) const;
};

}  // namespace qlv
