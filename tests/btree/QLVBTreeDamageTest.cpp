// Trees damaged by hand: the verification names each fault, and every
// operation on a damaged tree raises an engine error instead of reading
// past a page, looping or crashing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "btree/BTreeTestTree.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using btreetest::kSession;
using btreetest::RawPage;
using btreetest::TestTree;
using btreetest::Text;
using test::CodeOf;

// The one text column gives both sizes: 992 characters, a terminator and a NULL flag make a key of
// 994 bytes. A leaf entry carries a 6-byte record ID where a node entry has its child number,
// hence 1000. With 4096 - 18 bytes for entries, either kind of page holds four.
constexpr int32_t kNodeEntry = 998;  // key 994 + child 4
constexpr int32_t kLeafEntry = 1000;

// Builds an intact, committed tree before each test and keeps its page numbers by level. A test
// then overwrites bytes under kSession, and a rollback brings the intact pages back.
class DamagedTree : public ::testing::Test {
 protected:
  // The wide column keeps pages down to four entries, so 200 keys need at least 50 leaves, 13
  // parents, 4 nodes above those and a root.
  DamagedTree() : t({{u"T", aftString, 992}}) {}
  void SetUp() override {
    t.Create();
    // 7919 shares no factor with 200, so the remainders visit 0 to 199 once each in scattered
    // order: 10000, 10119, 10038 and so on. Five digits throughout keep text order equal to number
    // order.
    for (int i = 0; i < 200; ++i) t.Insert(K(std::to_string(10000 + (i * 7919) % 200)), {1, 1});
    t.source.Commit();
    // Throws if the tree is bad before it is damaged, so a later error code can be laid to the
    // damage.
    t.tree.CheckIntegrity(kSession);
    // The pages level by level.
    std::vector<int32_t> level{t.tree.RootPageNo()};
    // Children are appended left to right, so levels[0] holds the root and levels.back() the
    // leaves in key order. The tests pick pages by these positions.
    while (!level.empty()) {
      levels.push_back(level);
      std::vector<int32_t> next;
      for (int32_t p : level) {
        RawPage page = t.Read(p);
        if (!page.isLeaf) {
          for (int32_t i = 0; i < page.count; ++i) next.push_back(page.Child(i));
        }
      }
      level = next;
    }
    // The ancestor test needs a page two levels below the root that still has children. A fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_GE(levels.size(), 4u);
  }
  std::vector<uint8_t> K(const std::string& s) { return t.Key({{Text(s)}}); }
  // A node of `level` with at least `count` entries.
  RawPage NodeWith(size_t level, int32_t count) {
    for (int32_t p : levels[level]) {
      RawPage page = t.Read(p);
      if (page.count >= count) return page;
    }
    // ASSERT macros return void and cannot stand in a function with a result, so the failure is
    // recorded and an empty page numbered -1 is returned.
    ADD_FAILURE() << "no node with " << count << " entries";
    return {};
  }
  void SetKey(int32_t pageNo, int32_t entry, int32_t entrySize, const std::vector<uint8_t>& key) {
    // Only the key is overwritten; the child number or record ID behind it stays. entrySize must
    // match the kind of page: entry 1 begins at 18 + 998 = 1016 in a node, but at 1018 in a leaf.
    t.Patch(pageNo, [&](uint8_t* b) { std::copy(key.begin(), key.end(), b + 18 + entry * entrySize); });
  }
  void SetInt(int32_t pageNo, int32_t offset, int32_t value) {
    t.Patch(pageNo, [&](uint8_t* b) { EncodeFixed<int32_t>(b + offset, value); });
  }
  // Every operation: only engine errors, every page put back.
  void EveryOperationFailsCleanly() {
    // These run in order on one tree, so a later one also sees what an earlier one changed.
    // DropIndex comes last because the others need the index. Key 10199 is the highest inserted
    // and leads down the right edge.
    const std::vector<std::function<void()>> operations = {
        [&] { t.tree.CheckIntegrity(kSession); },
        [&] { t.tree.ForEachLeaf(kSession, [](const TQLVBTreePage&) {}); },
        [&] {
          t.Insert(K("10050"), {2, 2});
        },
        [&] {
          t.Delete(K("10050"), {1, 1});
        },
        [&] {
          t.Delete(K("10199"), {1, 1});
        },
        [&] {
          TQLVKeyPath p;
          t.tree.FindEntry(kSession, K("10100").data(), {1, 1}, p);
        },
        [&] {
          TQLVKeyPath p;
          for (TQLVSearchCondition c : {scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
            for (bool first : {true, false}) { t.tree.FindByCondition(kSession, first, K("10100").data(), c, p); }
          }
        },
        [&] {
          TQLVKeyPath p;
          t.tree.GetFirstPosition(kSession, p);
          t.tree.GetLastPosition(kSession, p);
        },
        [&] { t.tree.DropIndex(kSession, true); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
      // An operation may also succeed, when the damage lies off its path. Anything but an
      // EQLVException escapes and fails the test; the balance is checked after either outcome.
      try {
        operations[i]();
      } catch (const EQLVException&) {}
      EXPECT_TRUE(t.source.Balanced()) << "operation " << i;
    }
  }

  TestTree t;
  std::vector<std::vector<int32_t>> levels;
};

TEST_F(DamagedTree, LeafKeysOutOfOrderRaise20028) {
  RawPage leaf = t.Read(levels.back()[0]);
  SetKey(leaf.pageNo, 0, kLeafEntry, leaf.keys[1]);
  SetKey(leaf.pageNo, 1, kLeafEntry, leaf.keys[0]);
  EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), 20028);
}

TEST_F(DamagedTree, SeparatorsOutOfOrderRaise20029) {
  RawPage node = NodeWith(1, 3);
  // Entry 0 is left alone because its key separates nothing: Walk, too, compares separators from
  // entry 1 on. So the node needs three entries to have two separators to swap.
  SetKey(node.pageNo, 1, kNodeEntry, node.keys[2]);
  SetKey(node.pageNo, 2, kNodeEntry, node.keys[1]);
  EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), 20029);
}

TEST_F(DamagedTree, ASeparatorBelowItsLeftChildRaises20030) {
  RawPage node = NodeWith(levels.size() - 2, 3);
  RawPage left = t.Read(node.Child(0));
  // Below the left child's last key, above its first.
  SetKey(node.pageNo, 1, kNodeEntry, left.keys[static_cast<size_t>(left.count - 1)]);
  std::vector<uint8_t> lower = left.keys[static_cast<size_t>(left.count - 1)];
  // Byte 0 is the NULL flag and bytes 1 to 5 are the digits, so this changes the last digit, as
  // from 10037 to 10036. A separator equal to the left child's last key would still be in order.
  lower[5] = static_cast<uint8_t>(lower[5] - 1);
  SetKey(node.pageNo, 1, kNodeEntry, lower);
  EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), 20030);
}

TEST_F(DamagedTree, ASeparatorAboveItsRightChildRaises20031) {
  RawPage node = NodeWith(levels.size() - 2, 3);
  RawPage right = t.Read(node.Child(1));
  ASSERT_GE(right.count, 2);
  // The right child's first key is now below its separator, while the separator still lies above
  // the whole left child, so just one rule is broken.
  SetKey(node.pageNo, 1, kNodeEntry, right.keys[1]);
  EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), 20031);
}

TEST_F(DamagedTree, APageThatIsItsOwnAncestorRaises20032) {
  // A: the root's last child; B: A's first child. B's first child becomes
  // A, with A's right link made to fit where B's checks look.
  RawPage root = t.Read(t.tree.RootPageNo());
  RawPage a = t.Read(root.Child(root.count - 1));
  RawPage b = t.Read(a.Child(0));
  ASSERT_FALSE(b.isLeaf);
  ASSERT_GE(b.count, 2);
  // Entry 0's child number sits at 18 + 994 = 1012, right behind its key. From here the way down
  // runs root, A, B, A and round again.
  t.Patch(b.pageNo, [&](uint8_t* bytes) { EncodeFixed<int32_t>(bytes + 18 + 994, a.pageNo); });
  SetInt(a.pageNo, 6, b.Child(1));
  EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), 20032);
  EveryOperationFailsCleanly();
}

TEST_F(DamagedTree, WrongLinksBetweenChildrenRaise20033And20034) {
  RawPage root = t.Read(t.tree.RootPageNo());
  ASSERT_GE(root.count, 2);
  // The first leaf is a page that exists, so the number itself is acceptable and only the link is
  // wrong.
  const int32_t elsewhere = levels.back()[0];
  SetInt(root.Child(1), 2, elsewhere);
  EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), 20033);
  t.source.Rollback();
  SetInt(root.Child(0), 6, elsewhere);
  EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), 20034);
}

// Damaged page images: each is refused by the page checks (or, for a chain
// in a circle, by the link checks), and no operation reads past a page.
TEST_F(DamagedTree, DamagedPagesRaiseIntegrityErrors) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    int32_t code;
  };
  const int32_t root = t.tree.RootPageNo();
  const int32_t leaf = levels.back()[1];
  const int32_t lastLeaf = levels.back().back();
  const int32_t node = levels[1][0];
  // Five leaf entries would need 18 + 5 * 1000 = 5018 bytes of a 4096-byte page. A prefix of 3100
  // leaves 4078 - 3100 = 978 bytes, too few for one entry.
  const std::vector<Case> cases = {
      {"EntryCount past capacity", [&] { t.Patch(leaf, [](uint8_t* b) { EncodeFixed<uint16_t>(b + 14, 5); }); }, 20083},
      {"EntryCount 65535", [&] { t.Patch(node, [](uint8_t* b) { EncodeFixed<uint16_t>(b + 14, 65535); }); }, 20083},
      {"KeyPrefixSize wrong", [&] { t.Patch(leaf, [](uint8_t* b) { EncodeFixed<uint16_t>(b + 12, 993); }); }, 20083},
      {"PagePrefixSize pushing entries out",
       [&] { t.Patch(leaf, [](uint8_t* b) { EncodeFixed<uint16_t>(b + 16, 3100); }); }, 20083},
      {"IsLeaf 2", [&] { t.Patch(leaf, [](uint8_t* b) { b[1] = 2; }); }, 20083},
      {"IsRoot below the root", [&] { t.Patch(node, [](uint8_t* b) { b[0] = 1; }); }, 20083},
      {"root without IsRoot", [&] { t.Patch(root, [](uint8_t* b) { b[0] = 0; }); }, 20083},
      {"child -5", [&] { t.Patch(root, [](uint8_t* b) { EncodeFixed<int32_t>(b + 18 + 994, -5); }); }, 20084},
      {"child past the store", [&] { t.Patch(root, [](uint8_t* b) { EncodeFixed<int32_t>(b + 18 + 994, 1 << 30); }); },
       20084},
      {"child the page itself", [&] { t.Patch(node, [&](uint8_t* b) { EncodeFixed<int32_t>(b + 18 + 994, node); }); },
       20084},
      {"sibling the page itself", [&] { SetInt(leaf, 6, leaf); }, 20084},
      {"sibling past the store", [&] { SetInt(leaf, 2, 1 << 30); }, 20084},
      {"sibling chain in a circle", [&] { SetInt(lastLeaf, 6, levels.back()[0]); }, 20033},
  };
  for (const Case& c : cases) {
    c.damage();
    EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), c.code) << c.what;
    EveryOperationFailsCleanly();
    t.source.Rollback();
    // The operations may have changed more pages than the damage did, so the restored tree is
    // proved before the next case builds on it.
    ASSERT_NO_THROW(t.tree.CheckIntegrity(kSession)) << c.what;
  }
}

// A tree of 33 levels, made by hand: one node per level over the next.
TEST(DeepTree, ThirtyThreeLevelsAreRefused) {
  TestTree t({{u"N", aftInteger}});
  t.tree.OpenIndex(t.def, -1);
  std::vector<int32_t> pages;
  // The pages are added before they are filled, because a node must name the page below it and
  // that number is known only once the page exists.
  for (int i = 0; i < 33; ++i) {
    TQLVPage* page = t.source.cache.AddPage(kSession, TQLVDBStateType::dbstIndex, t.source.state, false);
    pages.push_back(page->PageNo());
    t.source.cache.PutPage(page);
  }
  for (int i = 0; i < 33; ++i) {
    t.Patch(pages[i], [&](uint8_t* b) {
      // 64 zero bytes cover the header and one entry, 9 bytes in a node or 11 in the leaf, and
      // leave a key that is not NULL and has the value 0. The child number follows the 5-byte key,
      // at 18 + 5 = 23.
      std::fill(b, b + 64, 0);
      b[0] = i == 0 ? 1 : 0;
      b[1] = i == 32 ? 1 : 0;
      EncodeFixed<int32_t>(b + 2, -1);
      EncodeFixed<int32_t>(b + 6, -1);
      EncodeFixed<uint16_t>(b + 12, 5);
      EncodeFixed<uint16_t>(b + 14, 1);
      if (i < 32) EncodeFixed<int32_t>(b + 18 + 5, pages[i + 1]);
    });
  }
  t.tree.OpenIndex(t.def, pages[0]);
  const std::vector<uint8_t> key = t.Key({{btreetest::I32(5)}});
  EXPECT_EQ(CodeOf([&] { t.tree.CheckIntegrity(kSession); }), 20085);
  EXPECT_EQ(CodeOf([&] { t.Insert(key, {1, 1}); }), 20085);
  TQLVKeyPath p;
  EXPECT_EQ(CodeOf([&] { t.tree.GetFirstPosition(kSession, p); }), 20085);
  EXPECT_EQ(CodeOf([&] { t.tree.FindByCondition(kSession, true, key.data(), scGreaterEqual, p); }), 20085);
  EXPECT_EQ(CodeOf([&] { t.tree.ForEachLeaf(kSession, [](const TQLVBTreePage&) {}); }), 20085);
  EXPECT_EQ(CodeOf([&] { t.tree.DropIndex(kSession, true); }), 20085);
  EXPECT_TRUE(t.source.Balanced());
}

}  // namespace
}  // namespace qlv
