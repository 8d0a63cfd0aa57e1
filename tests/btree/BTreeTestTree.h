// A B-tree over a memory store for the tests: the index definition, keys
// made by hand, and a page walker that reads the raw page bytes on its own
// to check a tree's shape.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/btree/QLVBTree.h"
#include "engine/schema/QLVIndexDef.h"
#include "support/BTreeTestSource.h"

namespace qlv::btreetest {

using test::MemoryBTreeSource;

constexpr int32_t kSession = 1;

struct Column {
  std::u16string name;
  TQLVAdvancedFieldType type;
  int32_t size = 0;
  bool descending = false;
  bool caseInsensitive = false;
};

// The raw header and entries of one page, read without the tree's code.
struct RawPage {
  int32_t pageNo = -1;
  bool isRoot = false;
  bool isLeaf = false;
  int32_t left = -1;
  int32_t right = -1;
  int32_t keySize = 0;
  int32_t count = 0;
  std::vector<std::vector<uint8_t>> keys;
  std::vector<std::vector<uint8_t>> references;

  int32_t Child(int32_t i) const { return DecodeFixed<int32_t>(references.at(static_cast<size_t>(i)).data()); }
  TQLVRecordID Record(int32_t i) const { return DecodeRecordID(references.at(static_cast<size_t>(i)).data()); }
};

class TestTree {
 public:
  // A table with `columns` and one index over all of them.
  explicit TestTree(const std::vector<Column>& columns) {
    def.SetName(u"IX");
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      TQLVFieldDef* f = source.fieldDefs.AddCreated();
      f->SetName(columns[i].name);
      f->SetFieldDefDataType(columns[i].type, columns[i].size);
      TQLVIndexColumn& c = def.GetIndexColumn(static_cast<int32_t>(i));
      c.SetFieldName(columns[i].name);
      c.FDescending = columns[i].descending;
      c.FCaseInsensitive = columns[i].caseInsensitive;
    }
    source.fieldDefs.RecalcFieldOffsets();
  }

  void Create() { tree.CreateIndex(kSession, def); }

  const TQLVBTreeKeyRef& KeyRef() const { return tree.KeyRef(); }

  // A key of the layout: each part given as its value bytes, or nullopt-like
  // empty vector with `null` for NULL.
  struct Part {
    std::vector<uint8_t> bytes;
    bool null = false;
  };
  std::vector<uint8_t> Key(const std::vector<Part>& parts) const {
    std::vector<uint8_t> key(static_cast<size_t>(KeyRef().KeySize()), 0);
    for (size_t i = 0; i < parts.size(); ++i) {
      const TQLVKeyPart& p = KeyRef().Part(static_cast<int32_t>(i));
      uint8_t* out = key.data() + p.OffsetInKeyBuffer;
      out[0] = parts[i].null ? 1 : 0;
      if (!parts[i].null && !parts[i].bytes.empty())
        std::memcpy(out + 1, parts[i].bytes.data(), std::min<size_t>(parts[i].bytes.size(), p.Size - 1));
    }
    return key;
  }

  void Insert(const std::vector<uint8_t>& key, TQLVRecordID rid) { tree.InsertEntry(kSession, key.data(), rid); }
  bool Delete(const std::vector<uint8_t>& key, TQLVRecordID rid) { return tree.DeleteEntry(kSession, key.data(), rid); }

  // With another session: the committed page, whatever kSession changed.
  RawPage Read(int32_t pageNo, int32_t sessionID = kSession) {
    TQLVPage* page =
        source.cache.GetPage(sessionID, pageNo, TQLVDBStateType::dbstIndex, source.state, true, false, false);
    const uint8_t* b = page->PageBuffer();
    RawPage r;
    r.pageNo = pageNo;
    r.isRoot = b[0] != 0;
    r.isLeaf = b[1] != 0;
    r.left = DecodeFixed<int32_t>(b + 2);
    r.right = DecodeFixed<int32_t>(b + 6);
    r.keySize = DecodeFixed<uint16_t>(b + 12);
    r.count = DecodeFixed<uint16_t>(b + 14);
    const int32_t refSize = r.isLeaf ? 6 : 4;
    const int32_t entrySize = r.keySize + refSize;
    for (int32_t i = 0; i < r.count; ++i) {
      const uint8_t* e = b + 18 + i * entrySize;
      r.keys.emplace_back(e, e + r.keySize);
      r.references.emplace_back(e + r.keySize, e + entrySize);
    }
    source.cache.PutPage(page);
    return r;
  }

  // Writes a page's bytes by hand (as a damaged store would hold them).
  template <class F>
  void Patch(int32_t pageNo, F&& change) {
    TQLVPage* page =
        source.cache.GetPage(kSession, pageNo, TQLVDBStateType::dbstIndex, source.state, true, true, false);
    change(page->PageBuffer());
    source.cache.PutPage(page);
  }

  // Walks the whole tree from the raw pages and checks its shape: key order
  // in the leaves, separators against both children, links of every level
  // (across parents), IsRoot at the root only, all leaves on one level, no
  // empty node. Answers the leaf entries in order.
  struct Entry {
    std::vector<uint8_t> key;
    TQLVRecordID rid;
    int32_t pageNo = -1;
    int32_t entryNo = -1;
  };
  std::vector<Entry> Walk() {
    std::vector<Entry> entries;
    FBounds.clear();
    std::vector<int32_t> level{tree.RootPageNo()};
    bool first = true;
    while (!level.empty()) {
      std::vector<int32_t> next;
      bool leaves = false;
      for (size_t i = 0; i < level.size(); ++i) {
        RawPage p = Read(level[i]);
        EXPECT_EQ(p.isRoot, first) << "page " << p.pageNo;
        EXPECT_EQ(p.keySize, KeyRef().KeySize());
        EXPECT_EQ(p.left, i == 0 ? -1 : level[i - 1]) << "page " << p.pageNo;
        EXPECT_EQ(p.right, i + 1 == level.size() ? -1 : level[i + 1]) << "page " << p.pageNo;
        if (i == 0) leaves = p.isLeaf;
        EXPECT_EQ(p.isLeaf, leaves) << "leaves on different levels, page " << p.pageNo;
        if (p.isLeaf) {
          for (int32_t k = 0; k < p.count; ++k) {
            if (k > 0) { EXPECT_LE(Cmp(p.keys[k - 1], p.keys[k]), 0) << "page " << p.pageNo << " entry " << k; }
            entries.push_back({p.keys[k], p.Record(k), p.pageNo, k});
          }
          continue;
        }
        EXPECT_GT(p.count, 0) << "empty node " << p.pageNo;
        for (int32_t k = 0; k < p.count; ++k) {
          next.push_back(p.Child(k));
          if (k == 0) continue;
          if (k > 1) { EXPECT_LE(Cmp(p.keys[k - 1], p.keys[k]), 0) << "separators, page " << p.pageNo; }
          auto [lowLeft, highLeft] = Bounds(p.Child(k - 1));
          auto [lowRight, highRight] = Bounds(p.Child(k));
          if (!highLeft.empty()) { EXPECT_LE(Cmp(highLeft, p.keys[k]), 0) << "page " << p.pageNo << " sep " << k; }
          if (!lowRight.empty()) { EXPECT_GE(Cmp(lowRight, p.keys[k]), 0) << "page " << p.pageNo << " sep " << k; }
        }
      }
      first = false;
      level = std::move(next);
    }
    return entries;
  }

  // The lowest and highest key of a subtree (empty when it holds none).
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Bounds(int32_t pageNo) {
    if (auto it = FBounds.find(pageNo); it != FBounds.end()) return it->second;
    RawPage p = Read(pageNo);
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> result;
    if (p.count > 0 && p.isLeaf) {
      result = {p.keys.front(), p.keys.back()};
    } else {
      for (int32_t k = 0; k < p.count && result.first.empty(); ++k) result.first = Bounds(p.Child(k)).first;
      for (int32_t k = p.count - 1; k >= 0 && result.second.empty(); --k) result.second = Bounds(p.Child(k)).second;
    }
    FBounds.emplace(pageNo, result);
    return result;
  }

  int32_t Cmp(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return KeyRef().CompareKeys(a.data(), b.data());
  }

  MemoryBTreeSource source;
  TQLVBTree tree{source};
  TQLVIndexDef def;

 private:
  std::map<int32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> FBounds;  // of one walk
};

// A 64-bit integer key's value bytes.
inline std::vector<uint8_t> I64(int64_t v) {
  std::vector<uint8_t> b(8);
  EncodeFixed<int64_t>(b.data(), v);
  return b;
}
inline std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> b(4);
  EncodeFixed<int32_t>(b.data(), v);
  return b;
}
inline std::vector<uint8_t> Text(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace qlv::btreetest
