/*
 * Wraps one index page for as long as the object lives: it checks the header, reads and changes
 * header fields and entries in the page's buffer, and gives the page back to the index when
 * destroyed. Work that differs between leaves and inner nodes goes to one of two controllers held
 * as members, which are given the object itself and the index. The block copies between pages and
 * the setting up of a new header are done here. None of these copying or header methods calls Mark
 * itself.
 */
#include "engine/btree/QLVBTreePage.h"

#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/btree/QLVBTreeKeyRef.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/btree/QLVBTreePageAccess.h"

namespace qlv {

// Takes over the duty to give `page` back, even on failure: when Validate raises, the page has
// already been returned by the time the caller sees the exception, so the caller must not return
// it again.
TQLVBTreePage::TQLVBTreePage(TQLVBTreePageAccess& bTreeIndex, TQLVPage* page, int32_t level, bool validate, bool keep)
    : TQLVPageController(page),
      FLeafController(this, &bTreeIndex),
      FNodeController(this, &bTreeIndex),
      FKeyRef(bTreeIndex.KeyRef()),
      FLeafReferenceSize(FKeyRef.ReferenceSize()),
      LBTreeIndex(bTreeIndex),
      FLevel(level),
      FKeep(keep) {
  if (!validate) return;
  try {
    Validate();
  } catch (...) {
    // No destructor runs for an object that was never made.
    LBTreeIndex.PutIndexPage(page);
    throw;
  }
}

TQLVBTreePage::~TQLVBTreePage() {
  // Only a page that was never marked through this object can be kept with its level; once Mark
  // has succeeded, a wish to keep it is ignored and it goes back by the ordinary way.
  if (FKeep && !FMarked) {
    LBTreeIndex.KeepNodePage(Page(), FLevel);
  } else {
    LBTreeIndex.PutIndexPage(Page());
  }
}

namespace {

// The raises of Validate apart, so that the checks of every page fetched
// need no frame for their arguments.
[[noreturn, gnu::noinline, gnu::cold]] void RaiseHeaderDamaged(int32_t pageNo, int32_t count) {
  RaiseQLV(20083, msg::SIndexPageHeaderDamaged, {pageNo, count});
}

[[noreturn, gnu::noinline, gnu::cold]] void RaiseRemovedPage(int32_t pageNo, int32_t pageCount) {
  // The removed page itself is reported as the invalid number, with -1 in the place of the page
  // that links to it, which is not known here.
  RaiseQLV(20084, msg::SIndexInvalidPageLink, {pageNo, -1, pageCount});
}

}  // namespace

void TQLVBTreePage::Validate() const {
  const TQLVPage* page = Page();
  const uint8_t* b = page->PageBuffer();
  const int32_t pageNo = page->PageNo();
  const int32_t count = DecodeFixed<uint16_t>(b + 14);
  const int32_t keySize = DecodeFixed<uint16_t>(b + 12);
  // Summed in 64 bits, since a damaged header may give 65535 entries of over 65535 bytes each,
  // which would overflow 32 bits and could pass as a small size. A node page with 5-byte keys,
  // 4-byte references, no suffixes, no prefix and 100 entries ends at 18 + 0 + 100 * 9 = 918.
  const int64_t entrySize =
      keySize + (b[1] != 0 ? FLeafReferenceSize : kBTreeNodeReferenceSize) + (b[11] != 0 ? kBTreeSuffixPtrSize : 0);
  const int64_t entriesEnd = kBTreePageHeaderSize + DecodeFixed<uint16_t>(b + 16) + count * entrySize;
  // The root flag must agree with the level, 0 being the root, and the stored key size with the
  // layout, because comparisons read entries at the layout's offsets.
  if (b[1] > 1 || (b[0] != 0) != (FLevel == 0) || keySize != FKeyRef.KeySize() || entriesEnd > page->PageSize())
    RaiseHeaderDamaged(pageNo, count);
  const int32_t left = DecodeFixed<int32_t>(b + 2);
  const int32_t right = DecodeFixed<int32_t>(b + 6);
  // -1 stands for no neighbour, as Init writes it, and is the one value not checked as a page
  // number.
  if (left != -1) LBTreeIndex.CheckPageNo(left, pageNo);
  if (right != -1) LBTreeIndex.CheckPageNo(right, pageNo);
  // A tree never reaches a page its session has removed; a damaged one
  // that does must not change it again.
  if (page->Deleted()) RaiseRemovedPage(pageNo, LBTreeIndex.PageCount());
}

void TQLVBTreePage::Mark(int32_t sessionID) {
  if (FMarked) return;
  TQLVPage* page = Page();
  // A page this session has already updated needs no second marking, but one updated under another
  // session does. FMarked is set after the call, so a failure leaves the page unmarked.
  if (!page->Updated() || page->SessionID() != sessionID) LBTreeIndex.MarkIndexPage(sessionID, page);
  FMarked = true;
}

void TQLVBTreePage::Init() {
  SetIsRoot(false);
  SetIsLeaf(false);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  SetHasKeys(false);
  SetHasSuffixes(false);
  SetKeyPrefixSize(0);
  SetEntryCount(0);
  SetPagePrefixSize(0);
}

void TQLVBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  // The field has 16 bits, so 65535 is the largest size it can record; 65536 would be stored as 0.
  // CheckKeySize refuses such layouts.
  SetKeyPrefixSize(static_cast<uint16_t>(FKeyRef.KeySize()));
}

void TQLVBTreePage::UpdateKey(int32_t position, const uint8_t* key) {
  // Only the key bytes are replaced; the entry's reference stays as it was.
  std::memcpy(GetPKey(position), key, KeyPrefixSize());
}

// Makes room in the buffer, which may thereby outgrow the page size Validate allows. The copying
// methods call it before they ask GetPKey for addresses, so that those point into the enlarged
// buffer.
void TQLVBTreePage::EnsureCapacity(int32_t entryCount) {
  const int64_t need = static_cast<int64_t>(EntriesOffset()) + static_cast<int64_t>(entryCount) * EntrySize();
  if (need > Page()->BufferSize()) EnlargePageBuffer(static_cast<int32_t>(need));
}

void TQLVBTreePage::CopyFrom(const TQLVBTreePage& source, int32_t startNo, int32_t count) {
  // The header and page prefix come first, because the entry offsets and sizes used below depend
  // on them. The root flag and neighbour links are copied too, so a caller that wants others must
  // set them afterwards.
  std::memcpy(PageBuffer(), source.PageBuffer(), static_cast<size_t>(source.EntriesOffset()));
  EnsureCapacity(count);
  std::memcpy(GetPKey(0), source.GetPKey(startNo), static_cast<size_t>(count) * source.EntrySize());
  SetEntryCount(count);
}

void TQLVBTreePage::AppendFrom(const TQLVBTreePage& source, int32_t startNo, int32_t count) {
  const int32_t have = EntryCount();
  EnsureCapacity(have + count);
  // The source range is measured with this page's entry size, so both pages must share one entry
  // layout.
  std::memcpy(GetPKey(have), source.GetPKey(startNo), static_cast<size_t>(count) * EntrySize());
  SetEntryCount(have + count);
}

void TQLVBTreePage::InsertFrom(const TQLVBTreePage& source, int32_t startNo, int32_t count) {
  const int32_t have = EntryCount();
  EnsureCapacity(have + count);
  // The old and new places may overlap, hence memmove. With 5 entries and 2 to insert, entries 0
  // to 4 move to 2 to 6, and the new ones then fill 0 and 1.
  std::memmove(GetPKey(count), GetPKey(0), static_cast<size_t>(have) * EntrySize());
  std::memcpy(GetPKey(0), source.GetPKey(startNo), static_cast<size_t>(count) * EntrySize());
  SetEntryCount(have + count);
}

void TQLVBTreePage::InsertLeafEntry(int32_t sessionID, const uint8_t* key, const TQLVSearchKey& searchKey,
                                    const uint8_t* reference, TQLVKeyPath& keyPath) {
  Controller().InsertLeafEntry(sessionID, key, searchKey, reference, keyPath);
}

bool TQLVBTreePage::DeleteLeafEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                                    TQLVKeyPath& keyPath) {
  return Controller().DeleteLeafEntry(sessionID, searchKey, reference, keyPath);
}

void TQLVBTreePage::DeleteLeafEntryAt(int32_t sessionID, int32_t position, TQLVKeyPath& keyPath) {
  if (!IsLeaf()) RaiseQLV(20020, msg::SInternalIndexError);
  FLeafController.DeleteLeafEntryAt(sessionID, position, keyPath);
}

void TQLVBTreePage::InsertLeafEntryAt(int32_t sessionID, const uint8_t* key, const uint8_t* reference, int32_t position,
                                      TQLVKeyPath& keyPath) {
  if (!IsLeaf()) RaiseQLV(20020, msg::SInternalIndexError);
  FLeafController.InsertLeafEntryAt(sessionID, key, reference, position, keyPath);
}

int32_t TQLVBTreePage::InsertPosition(const TQLVSearchKey& searchKey, bool& equal) const {
  return IsLeaf() ? FLeafController.InsertPosition(searchKey, equal) : FNodeController.InsertChild(searchKey, equal);
}

bool TQLVBTreePage::FindEntry(int32_t sessionID, const TQLVSearchKey* searchKey, const uint8_t* reference,
                              TQLVKeyPath& position) {
  return Controller().FindEntry(sessionID, searchKey, reference, position);
}

bool TQLVBTreePage::GetFirstPosition(int32_t sessionID, TQLVKeyPath& position) {
  return Controller().GetFirstPosition(sessionID, position);
}

bool TQLVBTreePage::GetLastPosition(int32_t sessionID, TQLVKeyPath& position) {
  return Controller().GetLastPosition(sessionID, position);
}

bool TQLVBTreePage::FindByCondition(int32_t sessionID, bool first, const TQLVSearchKey* searchKey,
                                    TQLVSearchCondition condition, TQLVKeyPath& position) {
  // An empty page has no entry that could meet a condition, so no controller is asked.
  if (EntryCount() == 0) return false;
  return Controller().FindByCondition(sessionID, first, searchKey, condition, position);
}

void TQLVBTreePage::FreeAllPages(int32_t sessionID, int32_t rootPageNo) {
  Controller().FreeAllPages(sessionID, rootPageNo);
}

void TQLVBTreePage::CheckIntegrity(int32_t sessionID, TQLVKeyPath& keyPath) {
  Controller().CheckIntegrity(sessionID, keyPath);
}

bool TQLVBTreePage::GetFirstKey(int32_t sessionID, uint8_t* key) { return Controller().GetFirstKey(sessionID, key); }

bool TQLVBTreePage::GetLastKey(int32_t sessionID, uint8_t* key) { return Controller().GetLastKey(sessionID, key); }

void TQLVBTreePage::InsertNodeEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                                    TQLVKeyPath& keyPath) {
  if (IsLeaf()) RaiseQLV(20020, msg::SInternalIndexError);
  FNodeController.InsertNodeEntry(sessionID, key, reference, keyPath);
}

void TQLVBTreePage::DeleteNodeEntry(int32_t sessionID, TQLVKeyPath& keyPath, bool mergeWithLeft) {
  // The code differs from the 20020 raised by InsertNodeEntry, so the two can be told apart though
  // their text is the same.
  if (IsLeaf()) RaiseQLV(20024, msg::SInternalIndexError);
  FNodeController.DeleteNodeEntry(sessionID, keyPath, mergeWithLeft);
}

}  // namespace qlv
