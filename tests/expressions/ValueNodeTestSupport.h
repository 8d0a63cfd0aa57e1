// Builders for the value node tests: constants of every width, a node
// standing for a column of a declared type, and a short text of a result
// ("null", or its kind and text) so that tables of cases read at a glance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/expressions/QLVExprNodeArithmetic.h"
#include "engine/expressions/QLVExprNodeStringFunction.h"
#include "tests/expressions/ExprTestSupport.h"

namespace qlv::exprtest {

inline P Big(int64_t x) {
  TQLVVariant v;
  v.SetAsInt64(x);
  return ConstOf(v);
}
inline P Ext(long double x) {
  TQLVVariant v;
  v.SetAsExtended(x);
  return ConstOf(v);
}
inline P NullInt() { return Null(bftSignedInt32); }

// A column: a value of a declared type and size that the test sets.
class ColumnNode : public TQLVExprNode {
 public:
  ColumnNode(TQLVAdvancedFieldType type, int32_t size) : TQLVExprNode(nullptr, false, false), FType(type), FSize(size) {
    Value.Clear(AdvancedToBaseFieldType(type));
  }
  TQLVVariant* GetDataValue() override { return &Value; }
  TQLVAdvancedFieldType GetDataType() override { return FType; }
  int32_t GetDataSize() override { return FSize; }
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression*) const override {
    return std::make_unique<ColumnNode>(FType, FSize);
  }
  TQLVVariant& Set() { return Value; }
  void SetNull() { Value.Clear(AdvancedToBaseFieldType(FType)); }

 private:
  TQLVAdvancedFieldType FType;
  int32_t FSize;
};

inline std::unique_ptr<ColumnNode> Column(TQLVAdvancedFieldType type, int32_t size = 0) {
  return std::make_unique<ColumnNode>(type, size);
}

template <class... Ps>
std::unique_ptr<TQLVExprNodeArithmetic> Arith(TQLVDataOperator op, Ps... operands) {
  auto n = std::make_unique<TQLVExprNodeArithmetic>(nullptr, op, nullptr);
  (n->AddChild(std::move(operands)), ...);
  return n;
}

template <class... Ps>
std::unique_ptr<TQLVExprNodeStringFunction> StrFn(TQLVDataOperator op, Ps... operands) {
  auto n = std::make_unique<TQLVExprNodeStringFunction>(nullptr, op, nullptr, nullptr, attBoth, false, false);
  (n->AddChild(std::move(operands)), ...);
  return n;
}

// "null", or the kind of the value ("i8".."i64", "u8".."u32", "f", "s",
// "w" for UTF-16 text, "d" for dates, "b" logical) and its text.
inline std::string Show(const TQLVVariant& v) {
  if (v.IsNull()) return "null";
  std::string kind;
  switch (v.DataType()) {
    case bftSignedInt8: kind = "i8"; break;
    case bftSignedInt16: kind = "i16"; break;
    case bftSignedInt32: kind = "i32"; break;
    case bftSignedInt64: kind = "i64"; break;
    case bftUnsignedInt8: kind = "u8"; break;
    case bftUnsignedInt16: kind = "u16"; break;
    case bftUnsignedInt32: kind = "u32"; break;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: kind = "f"; break;
    case bftChar:
    case bftVarchar:
    case bftClob: kind = "s"; break;
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: kind = "w"; break;
    case bftLogical: kind = "b"; break;
    default: kind = "?"; break;
  }
  if (kind != "w") return kind + ":" + v.AsString();
  // UTF-16 texts shown as UTF-8, so that tables can spell them.
  std::string out = kind + ":";
  for (char16_t c : v.AsWideString()) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::string Eval(TQLVExprNode& n) { return Show(*n.GetDataValue()); }

}  // namespace qlv::exprtest
