// Builders of small expression trees and doubles of a cursor and of a
// relational operator, shared by the expression node tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVAO.h"
#include "engine/expressions/QLVExprNodeBoolean.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/streams/QLVMemoryStream.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "support/InertCursor.h"

namespace qlv::exprtest {

using namespace test;
using P = TQLVExprNodePtr;

// Builds constant, boolean and comparison nodes as owning pointers, so a test can write a whole
// tree as one nested call. The literal helpers fill a variant and pass it to ConstOf; the operator
// helpers move their operands in, which leaves the caller's pointers empty. FakeCursor hands out
// one reusable BLOB stream, and FakeAO resolves names against a fixed list whose index then serves
// as the field number in its getters.
inline P ConstOf(const TQLVVariant& v) {
  auto n = std::make_unique<TQLVExprNodeConst>(nullptr, false, false);
  n->SetDataValue(v, true);
  return n;
}
inline P Int(int32_t x) {
  TQLVVariant v;
  v.SetAsInteger(x);
  return ConstOf(v);
}
inline P Dbl(double x) {
  TQLVVariant v;
  v.SetAsDouble(x);
  return ConstOf(v);
}
inline P Str(std::string_view s) {
  TQLVVariant v(bftVarchar);
  v.SetAsString(s);
  return ConstOf(v);
}
inline P WStr(std::u16string_view s) {
  TQLVVariant v(bftWideVarchar);
  v.SetAsWideString(s);
  return ConstOf(v);
}
// A variant given a type but no value is null, so `t` decides only the type the null carries.
inline P Null(TQLVBaseFieldType t = bftUnknown) { return ConstOf(TQLVVariant(t)); }
// A logical constant, or a null one.
inline P Logic(std::optional<bool> b) {
  TQLVVariant v(bftLogical);
  if (b) v.SetAsBoolean(*b);
  return ConstOf(v);
}

// Operands left out arrive as null pointers: Bool(doNOT, x) passes just `a`.
inline P Bool(TQLVDataOperator op, P a, P b = nullptr, P c = nullptr, bool ci = false) {
  return std::make_unique<TQLVExprNodeBoolean>(nullptr, op, std::move(a), std::move(b), std::move(c), ci, false);
}
// [NOT] IN: `v` then each list value.
template <class... Ps>
P In(bool negated, bool ci, P v, Ps... list) {
  // The comma fold below runs left to right, so In(false, false, v, a, b) appends a and then b
  // behind v.
  auto n = std::make_unique<TQLVExprNodeBoolean>(nullptr, negated ? doNOTIN : doIN, std::move(v), ci, false);
  (n->AddChild(std::move(list)), ...);
  return n;
}
// Returns the concrete node type instead of P; it still converts to P when passed on as an
// operand.
inline std::unique_ptr<TQLVExprNodeComparison> Cmp(TQLVDataOperator op, P a, P b, bool threeValued = true,
                                                   bool ci = false, bool partialKey = false) {
  return std::make_unique<TQLVExprNodeComparison>(nullptr, op, std::move(a), std::move(b), threeValued, ci, partialKey);
}

// The three-valued answer of GetDataValue: 0 False, 1 True, -1 null.
inline int Tri(TQLVExprNode& n) {
  const TQLVVariant* v = n.GetDataValue();
  // Null is tested first, otherwise it would be reported as whatever AsBoolean answers for it.
  return v->IsNull() ? -1 : v->AsBoolean() ? 1 : 0;
}

// A cursor over definitions and buffers the test lays out; BLOBs come from
// `blobs` by table field number, read from whatever record is current.
class FakeCursor : public test::TInertCursor {
 public:
  TStream* CreateTableFieldBlobStream(bool, int32_t fieldNo, TQLVBLOBOpenMode) override {
    // Noted before the failure below, so a test can see which record was current even when the
    // read raises.
    blobReadFrom = CurrentRecordBuffer();
    if (failBlobs) RaiseQLV(10146, "Cannot read BLOB");
    // One stream serves all calls, so the text of the previous BLOB has to go before the new one
    // is written.
    blob.SetSize(0);
    blob.SetPosition(0);
    // The index is not checked: `fieldNo` must lie in 0..15 with the default vector.
    const std::string& text = blobs[fieldNo];
    if (!text.empty()) blob.Write(text.data(), static_cast<int32_t>(text.size()));
    // The stream remains a member of the cursor; the next call overwrites what an earlier caller
    // still holds.
    return &blob;
  }

  std::vector<std::string> blobs = std::vector<std::string>(16);
  bool failBlobs = false;
  uint8_t* blobReadFrom = nullptr;
  TQLVMemoryStream blob;
};

struct AOField {
  std::u16string table, name;
  TQLVAdvancedFieldType type = aftInteger;
  int32_t size = 0;
  int32_t value = 0;
};

// An operator with a fixed list of result fields, each holding one integer.
class FakeAO : public TQLVAO {
 public:
  explicit FakeAO(std::vector<AOField> fields = {}) : FFields(std::move(fields)) {}
  // Counts the matches, ignoring case; an empty table name matches any table. With T1.ID and T2.ID
  // listed, "id" alone gives 2 and appends 0 and 1 to `numbers`, which is not cleared first.
  int32_t FieldExists(std::u16string_view fieldName, std::u16string_view tableName, bool, std::vector<int32_t>* numbers,
                      bool) override {
    int32_t n = 0;
    for (size_t i = 0; i < FFields.size(); ++i) {
      const AOField& f = FFields[i];
      if (WideUpperCase(f.name) != WideUpperCase(fieldName)) continue;
      if (!tableName.empty() && WideUpperCase(f.table) != WideUpperCase(tableName)) continue;
      ++n;
      if (numbers) numbers->push_back(static_cast<int32_t>(i));
    }
    return n;
  }
  TQLVAdvancedFieldType GetFieldType(int32_t no) override { return FFields.at(static_cast<size_t>(no)).type; }
  int32_t GetFieldSize(int32_t no) override { return FFields.at(static_cast<size_t>(no)).size; }
  int32_t GetFieldPrecision(int32_t) override { return 0; }
  void GetFieldValue(TQLVVariant& value, int32_t no, bool, bool) override {
    // The value is an integer whatever `type` the field declares.
    value.Clear(bftSignedInt32);
    value.SetAsInteger(FFields.at(static_cast<size_t>(no)).value);
  }
  void SetFilter(TQLVExpression*) override {}

  std::vector<AOField> FFields;
};

}  // namespace qlv::exprtest
