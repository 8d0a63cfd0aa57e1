// Index pages as a damaged store may hold them: one page of a small tree is
// overwritten with the input, then the tree is verified, searched, scanned,
// changed and emptied. Every failure is an engine error, every page got is
// put back, and the rollback leaves the committed tree intact.
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/btree/QLVBTree.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "support/BTreeTestSource.h"

namespace qlv::fuzz {

namespace {

constexpr int32_t kSession = 1;
constexpr int32_t kEntries = 1500;

// A tree of 32-bit keys (even numbers, every tenth NULL) a few pages wide,
// committed once for all inputs.
struct Tree {
  Tree() {
    SetCacheManagerThreadAutoStart(false);
    TQLVFieldDef* f = source.fieldDefs.AddCreated();
    f->SetName(u"K");
    f->SetFieldDefDataType(aftInteger, 0);
    source.fieldDefs.RecalcFieldOffsets();
    def.SetColumnCount(1);
    def.GetIndexColumn(0).SetFieldName(u"K");
    tree.CreateIndex(kSession, def);
    for (int32_t i = 0; i < kEntries; ++i) tree.InsertEntry(kSession, Key(i % 10 == 0 ? -1 : 2 * i), {1, 1});
    source.Commit();
    for (int32_t p = 0; p < source.StorePages(); ++p) committed.push_back(Page(p));
  }
  const uint8_t* Key(int32_t value) {
    key.assign(5, 0);
    if (value < 0) {
      key[0] = 1;
    } else {
      EncodeFixed<int32_t>(key.data() + 1, value);
    }
    return key.data();
  }
  std::vector<uint8_t> Page(int32_t pageNo) {
    TQLVPage* page =
        source.cache.GetPage(kSession, pageNo, TQLVDBStateType::dbstIndex, source.state, true, false, false);
    std::vector<uint8_t> bytes(page->PageBuffer(), page->PageBuffer() + page->PageSize());
    source.cache.PutPage(page);
    return bytes;
  }

  test::MemoryBTreeSource source;
  TQLVBTree tree{source};
  TQLVIndexDef def;
  std::vector<uint8_t> key;
  std::vector<std::vector<uint8_t>> committed;  // every page as committed
};

Tree& TheTree() {
  static Tree* tree = new Tree;
  return *tree;
}

template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const EQLVException&) {
    // a damaged page or tree, reported as such
  }
}

}  // namespace

// Input: the page to overwrite, the operations' key, then the page image
// (bytes past the input keep the page's own).
std::vector<Bytes> Seeds() {
  Tree& t = TheTree();
  std::vector<Bytes> seeds;
  for (int32_t pageNo : {t.tree.RootPageNo(), 1, 2}) {
    Bytes seed{static_cast<uint8_t>(pageNo), 77};
    const std::vector<uint8_t> page = t.Page(pageNo);
    seed.insert(seed.end(), page.begin(), page.begin() + 200);
    seeds.push_back(seed);
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  Tree& t = TheTree();
  TFuzzInput in(data);
  const int32_t pageNo = static_cast<int32_t>(in.Range(0, t.source.PageCount() - 1));
  const int32_t value = static_cast<int32_t>(in.Byte()) * 12;
  const std::span<const uint8_t> image = in.Take(4096);
  Guarded([&] {
    TQLVPage* page =
        t.source.cache.GetPage(kSession, pageNo, TQLVDBStateType::dbstIndex, t.source.state, true, true, false);
    std::memcpy(page->PageBuffer(), image.data(), image.size());
    t.source.cache.PutPage(page);
  });
  TQLVKeyPath path;
  Guarded([&] { t.tree.CheckIntegrity(kSession); });
  Guarded([&] { t.tree.ForEachLeaf(kSession, [](const TQLVBTreePage&) {}); });
  for (TQLVSearchCondition c : {scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
    Guarded([&] { t.tree.FindByCondition(kSession, true, t.Key(value), c, path); });
    Guarded([&] { t.tree.FindByCondition(kSession, false, t.Key(value), c, path); });
  }
  Guarded([&] { t.tree.FindEntry(kSession, t.Key(value), {1, 1}, path); });
  Guarded([&] {
    if (t.tree.GetLastPosition(kSession, path)) t.tree.ReadReference(kSession, path);
  });
  Guarded([&] {
    for (int32_t i = 0; i < 400; ++i) t.tree.InsertEntry(kSession, t.Key(value + i), {2, 2});
  });
  Guarded([&] {
    for (int32_t i = 0; i < 600; ++i) t.tree.DeleteEntry(kSession, t.Key(2 * ((value / 2 + i) % kEntries)), {1, 1});
  });
  Guarded([&] { t.tree.DropIndex(kSession, true); });
  Expect(t.source.Balanced(), "every page got is put back");
  t.source.Rollback();
  for (int32_t p = 0; p < static_cast<int32_t>(t.committed.size()); ++p)
    Expect(t.Page(p) == t.committed[static_cast<size_t>(p)], "the rollback restores every committed page");
  try {
    t.tree.CheckIntegrity(kSession);
  } catch (const EQLVException&) { Fail("the rollback leaves the committed tree intact"); }
}

}  // namespace qlv::fuzz
