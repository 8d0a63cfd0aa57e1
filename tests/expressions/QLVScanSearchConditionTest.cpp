#include "engine/expressions/QLVScanSearchCondition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/QLVMemoryManager.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

std::vector<std::pair<TQLVExpression*, void*>> gReturned;

TEST(ScanConditions, AddDeleteAndReturn) {
  TQLVScanSearchConditionArray a;
  auto* expr = reinterpret_cast<TQLVExpression*>(0x1000);
  a.AddExpression(expr);
  EXPECT_EQ(a[0].IndexID, -1);
  EXPECT_EQ(a[0].Condition, scNone);
  TQLVScanSearchCondition c;
  EXPECT_EQ(ExpectCode(10388, [&] { a.AddCondition(c); }),
            "Invalid scan condition - indexID = -1, count = 1 - Native error: 10388");
  c.IndexID = 4;
  c.Condition = scGreaterEqual;
  c.KeyFieldCount = 1;
  a.AddCondition(c);
  EXPECT_EQ(a[1].Condition, scGreaterEqual);
  ExpectCode(10413, [&] { a.Delete(2); });
  a.Items[1].reset();
  ExpectCode(10414, [&] { a.Delete(1); });
  a.Items[1] = std::make_unique<TQLVScanSearchCondition>(c);
  a.Delete(1);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 0);

  TQLVScanConditionServices services;
  services.AddNode = [](TQLVExpression& e, void* node) { gReturned.emplace_back(&e, node); };
  SetScanConditionServices(services);
  const int64_t before = SharedMemoryManager().TotalMemAllocated();
  TQLVExtractedConditionsInfo info;
  for (int i = 1; i <= 3; ++i) {
    auto r = std::make_unique<TQLVExtractedConditionInfo>();
    r->KeyRecordBuffer = TQLVMemoryBlock::Allocate(64);
    r->ComparisonNode = reinterpret_cast<void*>(static_cast<intptr_t>(i));
    r->Expression = expr;
    info.push_back(std::move(r));
  }
  a.ReturnConditionsToExpressions(info);
  EXPECT_TRUE(info.empty());
  EXPECT_EQ(SharedMemoryManager().TotalMemAllocated(), before);
  ASSERT_EQ(gReturned.size(), 3u);
  EXPECT_EQ(gReturned[2].second, reinterpret_cast<void*>(3));

  const std::pair<int, int32_t> missing[] = {{0, 20060}, {1, 20061}, {2, 20062}};
  for (const auto& [which, code] : missing) {
    TQLVExtractedConditionsInfo bad;
    auto r = std::make_unique<TQLVExtractedConditionInfo>();
    if (which != 2) r->KeyRecordBuffer = TQLVMemoryBlock::Allocate(8);
    r->ComparisonNode = which == 1 ? nullptr : reinterpret_cast<void*>(1);
    r->Expression = which == 0 ? nullptr : expr;
    bad.push_back(std::move(r));
    EXPECT_EQ(ExpectCode(code, [&] { a.ReturnConditionsToExpressions(bad); }),
              "Pointer is nil - Native error: " + std::to_string(code));
  }
  SetScanConditionServices(TQLVScanConditionServices{});
}

}  // namespace
}  // namespace qlv
