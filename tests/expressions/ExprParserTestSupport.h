// Parsing texts in tests: a tree in a printed form that shows its grouping,
// or the error a text raises with its code, line and column.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVExprNodeAggregated.h"
#include "engine/expressions/QLVExprNodeBLOBFunction.h"
#include "engine/expressions/QLVExprNodeCase.h"
#include "engine/expressions/QLVExprNodeCast.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeDateArithmetic.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExprNodeStringFunction.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/values/QLVFieldTypes.h"
#include "platform/os/QLVText.h"

namespace qlv::exprtest {

// The enumeration's names without "do".
inline constexpr std::string_view kOperatorNames[] = {
    "UNDEFINED",
    "EQ",
    "NE",
    "GT",
    "LT",
    "GE",
    "LE",
    "NOT",
    "AND",
    "OR",
    "IN",
    "NOTIN",
    "BETWEEN",
    "NOTBETWEEN",
    "LIKE",
    "NOTLIKE",
    "ISNULLFUNCTION",
    "ISNULL",
    "ISNOTNULL",
    "TRUE",
    "FALSE",
    "ADD",
    "SUB",
    "MUL",
    "DIV",
    "CONCAT",
    "UPPER",
    "LOWER",
    "TRIM",
    "LTRIM",
    "RTRIM",
    "LENGTH",
    "POS",
    "SUBString",
    "SUM",
    "AVG",
    "MIN",
    "MAX",
    "COUNT",
    "COUNTALL",
    "SYSDATE",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "TODATE",
    "TOString",
    "YEAR",
    "QUARTER",
    "MONTH",
    "DAY",
    "WEEKDAY",
    "DAYOFWEEK",
    "DAYNAME",
    "MONTHNAME",
    "HOUR",
    "MINUTE",
    "SECOND",
    "MSECOND",
    "ABS",
    "CEILING",
    "FLOOR",
    "MOD",
    "POWER",
    "RANDOM",
    "ROUND",
    "SIGN",
    "TRUNCATE",
    "BitwiseNOT",
    "BitwiseAND",
    "BitwiseOR",
    "SHL",
    "SHR",
    "XOR",
    "HEX",
    "CAST",
    "LASTAUTOINC",
    "TOBLOB",
    "CUMSUM",
    "CUMPROD",
    "GROUP_CONCAT",
    "NULLIFFUNCTION",
    "SubQuery",
    "SubQueryIN",
    "SubQueryEXISTS",
    "SubQueryANY",
    "SubQueryALL",
    "DAYOFYEAR",
    "ISOWEEK",
    "WEEK",
    "STDDEV",
    "ASCII",
    "CHR",
    "REPEAT",
    "REPLACE",
    "EXP",
    "LOG",
    "LOG10",
    "COS",
    "SIN",
    "ACOS",
    "ASIN",
    "ATAN",
    "ATAN2",
    "COT",
    "TAN",
    "SQR",
    "SQRT",
    "DEGREES",
    "RADIANS",
    "PI",
};
// PrintTree indexes this table by operator, so a new operator without a name must stop the build.
// The count can't detect two names in the wrong order.
static_assert(std::size(kOperatorNames) == kQLVDataOperatorCount);

// Fields by name, constants by value ('text', NULL, TRUE), every other node
// as (OPERATOR children...), with the marks that tell its variant apart.
inline std::string PrintTree(const TQLVExprNode* node) {
  if (node == nullptr) return "nil";
  // Fields and constants return at once with a name or value. Every other node goes on to the
  // parenthesised form below.
  if (const auto* field = dynamic_cast<const TQLVExprNodeField*>(node)) {
    const std::string name = WideToAnsi(field->FieldName());
    return field->TableName().empty() ? name : WideToAnsi(field->TableName()) + "." + name;
  }
  if (const auto* constant = dynamic_cast<const TQLVExprNodeConst*>(node)) {
    TQLVVariant* v = const_cast<TQLVExprNodeConst*>(constant)->GetDataValue();
    // A colon marks a parameter, so a null parameter prints as :NULL and differs from the literal.
    std::string out = constant->IsParameter() ? ":" : "";
    // Tested before the type, so a null text prints NULL and not ''.
    if (v->IsNull()) return out + "NULL";
    if (v->DataType() == bftLogical) return out + (v->AsBoolean() ? "TRUE" : "FALSE");
    if (v->IsStringDataType()) return out + "'" + v->AsString() + "'";
    return out + v->AsString();
  }
  std::string out = "(";
  // Node classes that carry no operator are told apart by their class name.
  if (node->DataOperator() != doUNDEFINED) {
    out += kOperatorNames[node->DataOperator()];
  } else {
    out += node->ClassName();
  }
  // The marks from here on attach to the operator without a space, as in (SUM:distinct A), so they
  // can't be mistaken for children.
  if (const auto* aggregate = dynamic_cast<const TQLVExprNodeAggregated*>(node)) {
    if (aggregate->Distinct()) out += ":distinct";
    if (aggregate->Desc()) out += ":desc";
  }
  // The children follow as one flat list; the form and the number of WHENs tell how to read it.
  if (const auto* c = dynamic_cast<const TQLVExprNodeCase*>(node)) {
    out += c->SimpleForm() ? ":simple" : ":searched";
    out += ":" + std::to_string(c->NumWhen());
  }
  // Other string functions share this class, so the trim type is printed for doTRIM alone. It
  // appears as the enumeration's number, as do the date parts below, so reordering those
  // enumerations changes the expected trees.
  if (const auto* s = dynamic_cast<const TQLVExprNodeStringFunction*>(node);
      s != nullptr && s->DataOperator() == doTRIM) {
    out += ":" + std::to_string(static_cast<int>(s->TrimType()));
  }
  if (const auto* a = dynamic_cast<const TQLVExprNodeDateAddFunction*>(node)) {
    out += ":" + std::to_string(static_cast<int>(a->DatePart()));
  }
  if (const auto* d = dynamic_cast<const TQLVExprNodeDateDiffFunction*>(node)) {
    out += ":" + std::to_string(static_cast<int>(d->DatePart()));
  }
  if (const auto* cast = dynamic_cast<const TQLVExprNodeCast*>(node)) {
    out += ":" + std::string(AdvancedFieldTypeToSQLName(cast->CastType()));
  }
  // Nesting shows the grouping: a - b - c prints as (SUB (SUB a b) c), while a chain held in one
  // node prints as (ADD a b c).
  for (int32_t i = 0; i < node->ChildrenCount(); ++i) out += " " + PrintTree(node->Child(i));
  return out + ")";
}

// Code decides which half is valid: 0 means that Tree holds the result, anything else that Message
// explains the failure.
struct TParseOutcome {
  std::string Tree;     // empty on an error
  int32_t Code = 0;     // 0 without error
  std::string Message;  // the error's text
};

// ParseFilterText of `text`; a lexer error counts as the outcome too.
inline TParseOutcome ParseOutcome(std::u16string_view text, const TQLVExprParseContext& context = {},
                                  const TQLVSQLParams* params = nullptr) {
  TParseOutcome outcome;
  // The tree is printed inside the try as well, so an EQLVException raised while reading a
  // constant also becomes the outcome and leaves Tree empty. Exceptions of other types pass
  // through to the test.
  try {
    TQLVExprNodePtr node = ParseFilterText(text, params, context);
    outcome.Tree = PrintTree(node.get());
  } catch (const EQLVException& e) {
    outcome.Code = e.NativeError();
    outcome.Message = e.Message();
  }
  return outcome;
}

inline TParseOutcome ParseOutcome(std::string_view text, const TQLVExprParseContext& context = {},
                                  const TQLVSQLParams* params = nullptr) {
  // The widened temporary lives until the end of this full expression, so the view stays valid
  // during the call. The explicit view type selects the overload above.
  return ParseOutcome(std::u16string_view(AnsiToWide(text)), context, params);
}

// The tree, or "E<code>" for an error.
inline std::string Parsed(std::string_view text, const TQLVExprParseContext& context = {}) {
  // Tests can thus state a tree or an error as one string: an error with code 30016 reads E30016.
  TParseOutcome outcome = ParseOutcome(text, context);
  return outcome.Code != 0 ? "E" + std::to_string(outcome.Code) : outcome.Tree;
}

// Each text parses to the printed tree.
struct TTreeCase {
  const char* Text;
  const char* Tree;
};

// A failing case doesn't stop the others. A text that raises has an empty tree, so it fails the
// comparison, and the output adds its code and message.
inline void ExpectTrees(std::initializer_list<TTreeCase> cases) {
  for (const TTreeCase& c : cases) {
    TParseOutcome outcome = ParseOutcome(std::string_view(c.Text));
    EXPECT_EQ(outcome.Tree, c.Tree) << c.Text << " raised " << outcome.Code << " " << outcome.Message;
  }
}

}  // namespace qlv::exprtest
