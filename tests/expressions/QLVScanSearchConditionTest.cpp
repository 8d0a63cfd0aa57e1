/*
 * Checks how an array of scan search conditions takes in whole expressions and single index
 * conditions, and how comparisons lent out by an expression find their way back to it. A fake
 * expression plays the lender: extraction appends its conditions to the array and puts one record
 * for each into an info list, holding the key buffer, the node and the owner. Returning the list
 * must hand the nodes to their owners in order, empty the list and free the buffers, which memory
 * totals taken before and after confirm.
 */
#include "engine/expressions/QLVScanSearchCondition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/QLVMemoryManager.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVIndexDefs.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

// Nodes are only handed around here, never looked into.
TQLVExprNode* Node(intptr_t n) { return reinterpret_cast<TQLVExprNode*>(n); }

// Stands for an expression tree: lends out the comparisons in `served` as
// index conditions on index 7, and records what it is given back.
class FakeExpression : public TQLVExpression {
 public:
  void AddNode(TQLVExprNode* node) override { returned.push_back(node); }
  void ExtractIndexScanConditions(const TQLVIndexDefs* indexDefs, TQLVScanSearchConditionArray& scanConditions,
                                  TQLVExtractedConditionsInfo& info) override {
    extractedWith.push_back(indexDefs);
    for (TQLVExprNode* node : served) {
      TQLVExtractedConditionInfo record;
      // The record owns the key block and the condition below only borrows its address, so the
      // condition's key is usable only while the record lives. Moving the record into `info` must
      // leave that address as it was; the second test compares the two.
      record.KeyRecordBuffer = TQLVMemoryBlock::Allocate(16);
      TQLVScanSearchCondition c;
      c.Condition = scEqual;
      c.KeyRecordBuffer = record.KeyRecordBuffer.Data();
      c.KeyFieldCount = 1;
      c.IndexID = 7;
      scanConditions.AddCondition(c);
      record.ComparisonNode = node;
      record.Expression = this;
      info.push_back(std::move(record));
    }
  }
  std::vector<TQLVExprNode*> served;
  std::vector<TQLVExprNode*> returned;
  std::vector<const TQLVIndexDefs*> extractedWith;
};

TEST(ScanConditions, AddDeleteAndReturn) {
  TQLVScanSearchConditionArray a;
  FakeExpression expr;
  a.AddExpression(&expr);
  EXPECT_EQ(a[0].IndexID, -1);
  EXPECT_EQ(a[0].Condition, scNone);
  // Still without an index, so the array refuses it. The count of 1 in the message is the
  // expression entry already there.
  TQLVScanSearchCondition c;
  EXPECT_EQ(ExpectCode(10388, [&] { a.AddCondition(c); }),
            "Invalid scan condition - indexID = -1, count = 1 - Native error: 10388");
  c.IndexID = 4;
  c.Condition = scGreaterEqual;
  c.KeyFieldCount = 1;
  a.AddCondition(c);
  EXPECT_EQ(a[1].Condition, scGreaterEqual);
  // Two entries make 0 and 1 the valid positions, so 2 is the first one past the end.
  ExpectCode(10413, [&] { a.Delete(2); });
  ExpectCode(10413, [&] { a.Delete(-1); });
  a.Delete(1);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 0);

  // Taken before the three blocks are allocated, so an equal total afterwards shows that returning
  // the records released them.
  const int64_t before = SharedMemoryManager().TotalMemAllocated();
  TQLVExtractedConditionsInfo info;
  for (int i = 1; i <= 3; ++i) {
    TQLVExtractedConditionInfo& r = info.emplace_back();
    r.KeyRecordBuffer = TQLVMemoryBlock::Allocate(64);
    r.ComparisonNode = Node(i);
    r.Expression = &expr;
  }
  a.ReturnConditionsToExpressions(info);
  EXPECT_TRUE(info.empty());
  EXPECT_EQ(SharedMemoryManager().TotalMemAllocated(), before);
  EXPECT_EQ(expr.returned, (std::vector<TQLVExprNode*>{Node(1), Node(2), Node(3)}));

  // Each round leaves out one part of the record: 0 the expression, 1 the node, 2 the key buffer.
  // The error code tells which one was missed.
  const std::pair<int, int32_t> missing[] = {{0, 20060}, {1, 20061}, {2, 20062}};
  for (const auto& [which, code] : missing) {
    TQLVExtractedConditionsInfo bad;
    TQLVExtractedConditionInfo& r = bad.emplace_back();
    if (which != 2) r.KeyRecordBuffer = TQLVMemoryBlock::Allocate(8);
    r.ComparisonNode = which == 1 ? nullptr : Node(1);
    r.Expression = which == 0 ? nullptr : &expr;
    EXPECT_EQ(ExpectCode(code, [&] { a.ReturnConditionsToExpressions(bad); }),
              "Pointer is nil - Native error: " + std::to_string(code));
  }
  EXPECT_EQ(expr.returned.size(), 3u);  // a refused record gives nothing back
}

TEST(ScanConditions, ExtractedComparisonsGoBackToTheirOwnExpressions) {
  // Left empty, since the fake only stores the pointer and the test compares nothing but its
  // identity.
  TQLVIndexDefs indexes;
  FakeExpression first, second, none;
  first.served = {Node(1), Node(2)};
  second.served = {Node(3)};
  TQLVScanSearchConditionArray a;
  a.AddExpression(&first);
  TQLVScanSearchCondition byIndex;
  byIndex.IndexID = 4;
  a.AddCondition(byIndex);
  a.AddExpression(&second);
  a.AddExpression(&none);

  const int64_t before = SharedMemoryManager().TotalMemAllocated();
  TQLVExtractedConditionsInfo info;
  a.ExtractConditionsFromExpressions(&indexes, info);
  // Each expression once, with the table's indexes.
  for (const FakeExpression* e : {&first, &second, &none})
    EXPECT_EQ(e->extractedWith, (std::vector<const TQLVIndexDefs*>{&indexes}));
  // Four entries were added by hand and three are lent: the two of `first` land at 4 and 5, the
  // one of `second` at 6. Hand-added entries have no record, so a[6] pairs with info[2].
  ASSERT_EQ(a.Count(), 7);
  EXPECT_EQ(a[4].IndexID, 7);
  EXPECT_EQ(a[6].KeyRecordBuffer, info[2].KeyRecordBuffer.Data());
  ASSERT_EQ(info.size(), 3u);

  a.ReturnConditionsToExpressions(info);
  EXPECT_TRUE(info.empty());
  EXPECT_EQ(first.returned, (std::vector<TQLVExprNode*>{Node(1), Node(2)}));
  EXPECT_EQ(second.returned, (std::vector<TQLVExprNode*>{Node(3)}));
  EXPECT_TRUE(none.returned.empty());
  EXPECT_EQ(SharedMemoryManager().TotalMemAllocated(), before);
}

}  // namespace
}  // namespace qlv
