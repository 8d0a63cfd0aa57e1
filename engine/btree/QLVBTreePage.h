// One index page, as the tree sees it. Index pages carry no page header of
// the page layer: the layout starts at byte 0 of the page buffer.
//
//   offset        width  field           meaning
//   0             1      IsRoot          1 on the root page only
//   1             1      IsLeaf          1: entries refer to records; 0: to
//                                        child pages
//   2             4      LeftPageNo      previous page of the level, -1 none
//   6             4      RightPageNo     next page of the level, -1 none
//   10            1      HasKeys         1 on every page; not consulted
//   11            1      HasSuffixes     0; else a 6-byte suffix follows
//                                        every reference
//   12            2      KeyPrefixSize   key bytes per entry: the KeySize
//   14            2      EntryCount
//   16            2      PagePrefixSize  bytes between header and entries: 0
//   18 + prefix   ...    entries         entry i at 18 + PagePrefixSize +
//                                        i x EntrySize
//
// An entry is the key, then the reference (a leaf: the 6-byte record ID,
// page number Int32 and item number UInt16; a node: the child's page number,
// Int32), then the suffix pointer when HasSuffixes is set. Every page is
// written with fixed-size, uncompressed entries, but a reader takes the
// entry size and the entries' start from the header.
//
// A page read from the store is checked before any use (Validate): IsLeaf 0
// or 1, IsRoot exactly at the root, KeyPrefixSize equal to the index's key
// size, the entries inside the page, the links inside the store and not to
// the page itself. Child numbers are checked where the tree descends.
#pragma once

#include <cstdint>

#include "engine/base/QLVCoding.h"
#include "engine/btree/QLVBTreeKeyRef.h"
#include "engine/btree/QLVBTreePageController.h"
#include "engine/storage/QLVPage.h"

namespace qlv {

class TQLVBTreePageAccess;

inline constexpr int32_t kBTreeSuffixPtrSize = 6;

// A page got from the index's table, held while this object lives: the
// destructor puts it back. Short-lived, one per page and operation step.
class TQLVBTreePage : public TQLVPageController {
 public:
  // Takes over one hold of `page`; with `validate`, checks the page first
  // and puts it back when it fails. With `keep` (a root or node page
  // current for the reader) the hold goes to the access object's kept pages
  // at the end, unless the page was marked meanwhile.
  TQLVBTreePage(TQLVBTreePageAccess& bTreeIndex, TQLVPage* page, int32_t level, bool validate, bool keep = false);
  ~TQLVBTreePage();
  TQLVBTreePage(const TQLVBTreePage&) = delete;
  TQLVBTreePage& operator=(const TQLVBTreePage&) = delete;

  // The checks above; 20083 for the header, 20084 for a link.
  void Validate() const;
  // Marks the page as one of the session's changes; to be called before
  // the first change (the buffer may move).
  void Mark(int32_t sessionID);

  bool IsRoot() const { return PageBuffer()[0] != 0; }
  void SetIsRoot(bool value) { PageBuffer()[0] = value ? 1 : 0; }
  bool IsLeaf() const { return PageBuffer()[1] != 0; }
  void SetIsLeaf(bool value) { PageBuffer()[1] = value ? 1 : 0; }
  int32_t LeftPageNo() const { return DecodeFixed<int32_t>(PageBuffer() + 2); }
  void SetLeftPageNo(int32_t value) { EncodeFixed<int32_t>(PageBuffer() + 2, value); }
  int32_t RightPageNo() const { return DecodeFixed<int32_t>(PageBuffer() + 6); }
  void SetRightPageNo(int32_t value) { EncodeFixed<int32_t>(PageBuffer() + 6, value); }
  bool HasKeys() const { return PageBuffer()[10] != 0; }
  void SetHasKeys(bool value) { PageBuffer()[10] = value ? 1 : 0; }
  bool HasSuffixes() const { return PageBuffer()[11] != 0; }
  void SetHasSuffixes(bool value) { PageBuffer()[11] = value ? 1 : 0; }
  uint16_t KeyPrefixSize() const { return DecodeFixed<uint16_t>(PageBuffer() + 12); }
  void SetKeyPrefixSize(uint16_t value) { EncodeFixed<uint16_t>(PageBuffer() + 12, value); }
  int32_t EntryCount() const { return DecodeFixed<uint16_t>(PageBuffer() + 14); }
  void SetEntryCount(int32_t value) { EncodeFixed<uint16_t>(PageBuffer() + 14, static_cast<uint16_t>(value)); }
  uint16_t PagePrefixSize() const { return DecodeFixed<uint16_t>(PageBuffer() + 16); }
  void SetPagePrefixSize(uint16_t value) { EncodeFixed<uint16_t>(PageBuffer() + 16, value); }

  int32_t EntrySize() const { return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? kBTreeSuffixPtrSize : 0); }
  int32_t ReferenceSize() const { return IsLeaf() ? FLeafReferenceSize : kBTreeNodeReferenceSize; }
  int32_t EntriesOffset() const { return 18 + PagePrefixSize(); }
  // Whether this page, the root aside, would be less than half full holding
  // `entryCount` entries: a merge with a sibling is then tried.
  bool UnderflowsAt(int32_t entryCount) const {
    return !IsRoot() && entryCount * EntrySize() < (PageSize() - kBTreePageHeaderSize - PagePrefixSize()) / 2;
  }
  static int32_t SuffixPtrSize() { return kBTreeSuffixPtrSize; }
  // The page's depth in its tree: 0 at the root.
  int32_t Level() const { return FLevel; }

  void Init();
  // An empty tree: a leaf root without entries.
  void InitAsRoot();
  uint8_t* GetPKey(int32_t keyPosition) const { return PageBuffer() + EntriesOffset() + keyPosition * EntrySize(); }
  uint8_t* GetPReference(int32_t refPosition) const { return GetPKey(refPosition) + KeyPrefixSize(); }
  void UpdateKey(int32_t position, const uint8_t* key);
  // Source's header (page prefix included), then its entries startNo ..
  // startNo + count - 1 to the front of this page.
  void CopyFrom(const TQLVBTreePage& source, int32_t startNo, int32_t count);
  // Source's entries behind this page's; the header stays but EntryCount.
  void AppendFrom(const TQLVBTreePage& source, int32_t startNo, int32_t count);
  // Source's entries in front of this page's; the header stays but
  // EntryCount.
  void InsertFrom(const TQLVBTreePage& source, int32_t startNo, int32_t count);
  // Grows the buffer (beyond the page size while a split is due) so that
  // `entryCount` entries fit.
  void EnsureCapacity(int32_t entryCount);

  // The tree operations, passed to the leaf or the node controller.
  // `searchKey` is `key` prepared once for every page of the descent (nil
  // for a nil key).
  void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const TQLVSearchKey& searchKey, const uint8_t* reference,
                       TQLVKeyPath& keyPath);
  bool DeleteLeafEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                       TQLVKeyPath& keyPath);
  // Leaf pages only (20020 on a node): see TQLVBTreeLeafController.
  void DeleteLeafEntryAt(int32_t sessionID, int32_t position, TQLVKeyPath& keyPath);
  void InsertLeafEntryAt(int32_t sessionID, const uint8_t* key, const uint8_t* reference, int32_t position,
                         TQLVKeyPath& keyPath);
  // Where InsertLeafEntry takes `key` on this page: the child of a node,
  // the entry of a leaf; `equal` when an equal separator or entry decided.
  int32_t InsertPosition(const TQLVSearchKey& searchKey, bool& equal) const;
  bool FindEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference, TQLVKeyPath& position);
  bool GetFirstPosition(int32_t sessionID, TQLVKeyPath& position);
  bool GetLastPosition(int32_t sessionID, TQLVKeyPath& position);
  // False at once on a page without entries.
  bool FindByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey, TQLVSearchCondition condition,
                       TQLVKeyPath& position);
  void FreeAllPages(int32_t sessionID, int32_t rootPageNo);
  void CheckIntegrity(int32_t sessionID, TQLVKeyPath& keyPath);
  bool GetFirstKey(int32_t sessionID, uint8_t* key);
  bool GetLastKey(int32_t sessionID, uint8_t* key);
  // Node pages only: 20020 and 20024 on a leaf.
  void InsertNodeEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference, TQLVKeyPath& keyPath);
  void DeleteNodeEntry(int32_t sessionID, TQLVKeyPath& keyPath, bool mergeWithLeft);

  const TQLVBTreeKeyRef& KeyRef() const { return FKeyRef; }
  TQLVBTreePageAccess& BTreeIndex() const { return LBTreeIndex; }

 private:
  TQLVBTreePageController& Controller() {
    return IsLeaf() ? static_cast<TQLVBTreePageController&>(FLeafController) : FNodeController;
  }

  TQLVBTreeLeafController FLeafController;
  TQLVBTreeNodeController FNodeController;
  const TQLVBTreeKeyRef& FKeyRef;
  const int32_t FLeafReferenceSize;
  TQLVBTreePageAccess& LBTreeIndex;
  const int32_t FLevel;
  bool FMarked = false;
  const bool FKeep;
};

}  // namespace qlv
