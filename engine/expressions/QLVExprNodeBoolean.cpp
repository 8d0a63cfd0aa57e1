/*
 * Evaluates logical operators and predicates over the child nodes along two routes. GetDataValue
 * writes a True, False or null result into the node's value, while GetBooleanValue returns a plain
 * bool and leaves that value alone. Both share the Evaluate helpers, whose NOT forms are a
 * negation of the finished answer. Apart from evaluation, a BETWEEN can hand its range to an index
 * scan as two conditions, using the bound and key routines of TQLVExprNodeComparison.
 */
#include "engine/expressions/QLVExprNodeBoolean.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/values/QLVLike.h"
#include "engine/values/QLVValueConvert.h"

namespace qlv {

namespace {

bool IsAnsiText(TQLVBaseFieldType t) { return t == bftChar || t == bftVarchar || t == bftClob; }

// The value as 8-bit text: read in place when it is held as such.
std::string_view AnsiView(const TQLVVariant& v, std::string& scratch) {
  if (IsAnsiText(v.DataType())) {
    const int32_t n = v.StrLen();
    // The view refers to the value's own bytes or to `scratch`, so both must stay unchanged while
    // it is in use. A length of zero or less gives an empty view.
    return {reinterpret_cast<const char*>(v.PData()), static_cast<size_t>(n > 0 ? n : 0)};
  }
  scratch = v.AsString();
  return scratch;
}

// The same, but for a text held as such all of its data: for the match,
// which ends a text at its first zero itself.
std::string_view AnsiMatchView(const TQLVVariant& v, std::string& scratch) {
  if (IsAnsiText(v.DataType())) {
    const std::span<const uint8_t> d = v.Data();
    return {reinterpret_cast<const char*>(d.data()), d.size()};
  }
  return AnsiView(v, scratch);
}

// The value as UTF-16 text. Wide text in a record buffer need not be
// aligned for char16_t, so it is copied into storage that is.
std::u16string_view WideView(const TQLVVariant& v, std::u16string& scratch) {
  if (IsWideStringBaseFieldType(v.DataType())) {
    const int32_t n = v.StrLen();
    scratch.resize(static_cast<size_t>(n > 0 ? n : 0));
    // StrLen counts UTF-16 units here, two bytes each: 3 units copy 6 bytes.
    if (n > 0) std::memcpy(scratch.data(), v.PData(), static_cast<size_t>(n) * 2);
  } else {
    scratch = v.AsWideString();
  }
  return scratch;
}

bool IsLikeType(TQLVBaseFieldType t) {
  switch (t) {
    case bftChar:
    case bftWideChar:
    case bftVarchar:
    case bftWideVarchar:
    case bftClob:
    case bftWideClob: return true;
    default: return false;
  }
}

}  // namespace

void TQLVExprNodeBoolean::RaiseUnknownOperator() const {
  RaiseQLV(30116, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
}

TQLVVariant* TQLVExprNodeBoolean::GetDataValue() {
  switch (Operator) {
    case doNOT: {
      const TQLVVariant* v = Children.empty() ? nullptr : Children[0]->GetDataValue();
      if (v == nullptr || v->IsNull())
        SetLogicalNull();
      else
        SetLogicalValue(!v->AsBoolean());
      break;
    }
    case doAND:
    case doOR: {
      // AND stops at the first False, OR at the first True; a null met on
      // the way leaves null unless that value follows.
      const bool stopAt = Operator == doOR;
      bool sawNull = false;
      // Starts from the answer that holds if no operand decides: True for AND, False for OR, which
      // is also the result without operands.
      bool result = !stopAt;
      for (auto& c : Children) {
        const TQLVVariant* v = c->GetDataValue();
        if (v == nullptr || v->IsNull()) {
          sawNull = true;
        } else if (v->AsBoolean() == stopAt) {
          result = stopAt;
          // A deciding value cancels a null met earlier. For AND over null, True, False the null
          // sets sawNull, True changes nothing, and False sets the result and clears the flag,
          // giving False; without the last operand the result is null. Operands after the deciding
          // one are not evaluated.
          sawNull = false;
          break;
        }
      }
      if (sawNull)
        SetLogicalNull();
      else
        SetLogicalValue(result);
      break;
    }
    case doIN: SetLogicalValue(EvaluateIn()); break;
    case doNOTIN: SetLogicalValue(!EvaluateIn()); break;
    case doBETWEEN: SetLogicalValue(EvaluateBetween()); break;
    case doNOTBETWEEN: SetLogicalValue(!EvaluateBetween()); break;
    case doLIKE: SetLogicalValue(EvaluateLike()); break;
    case doNOTLIKE: SetLogicalValue(!EvaluateLike()); break;
    case doISNULL:
    case doISNOTNULL: {
      const TQLVVariant* v = Children.empty() ? nullptr : Children[0]->GetDataValue();
      const bool isNull = v == nullptr || v->IsNull();
      SetLogicalValue(Operator == doISNULL ? isNull : !isNull);
      break;
    }
    default: RaiseUnknownOperator();
  }
  return &Value;
}

bool TQLVExprNodeBoolean::GetBooleanValue() {
  switch (Operator) {
    // The child answers in two-valued form, so NOT over a null operand is True here where
    // GetDataValue gives null. The two routes are therefore not interchangeable under NOT.
    case doNOT: return Children.empty() || !Children[0]->GetBooleanValue();
    case doAND:
      // A null operand already reads as False and ends the AND, so NULL AND x never evaluates x on
      // this route, while GetDataValue goes on to look for a False.
      for (auto& c : Children)
        if (!c->GetBooleanValue()) return false;
      return true;
    case doOR:
      for (auto& c : Children)
        if (c->GetBooleanValue()) return true;
      return false;
    case doIN: return EvaluateIn();
    case doNOTIN: return !EvaluateIn();
    case doBETWEEN: return EvaluateBetween();
    case doNOTBETWEEN: return !EvaluateBetween();
    case doLIKE: return EvaluateLike();
    case doNOTLIKE: return !EvaluateLike();
    case doISNULL:
    case doISNOTNULL: {
      const TQLVVariant* v = Children.empty() ? nullptr : Children[0]->GetDataValue();
      const bool isNull = v == nullptr || v->IsNull();
      return Operator == doISNULL ? isNull : !isNull;
    }
    // RaiseUnknownOperator is declared noreturn, so no return value is needed after the switch.
    default: RaiseUnknownOperator();
  }
}

bool TQLVExprNodeBoolean::EvaluateIn() {
  if (Children.empty()) return false;
  const TQLVVariant* v = Children[0]->GetDataValue();
  // A null operand ends the test before any list item is evaluated.
  if (v == nullptr || v->IsNull()) return false;
  for (size_t i = 1; i < Children.size(); ++i) {
    const TQLVVariant* item = Children[i]->GetDataValue();
    // The flags are those of the comparison node: null logic, case-insensitive and partial key,
    // all off for IN.
    if (item != nullptr && v->Compare(*item, false, false, false) == cmprEqual) return true;
  }
  return false;
}

bool TQLVExprNodeBoolean::EvaluateBetween() {
  if (Children.size() < 3) return false;
  const TQLVVariant* v = Children[0]->GetDataValue();
  const TQLVVariant* lo = Children[1]->GetDataValue();
  const TQLVVariant* hi = Children[2]->GetDataValue();
  if (v == nullptr || lo == nullptr || hi == nullptr || v->IsNull() || lo->IsNull() || hi->IsNull()) return false;
  const TQLVCompareResult low = v->Compare(*lo, false, FCaseInsensitive, false);
  // Only the accepted results pass; whatever else Compare returns counts as outside. With bounds 1
  // and 10, 5 is Greater than the first and Lower than the second, so it passes; 0 is Lower than
  // the first and fails here. Bounds are not reordered: BETWEEN 10 AND 1 holds for no number.
  if (low != cmprEqual && low != cmprGreater) return false;
  const TQLVCompareResult high = v->Compare(*hi, false, FCaseInsensitive, false);
  return high == cmprEqual || high == cmprLower;
}

bool TQLVExprNodeBoolean::AddBetweenAsScanConditions(const TQLVIndexDefs& indexDefs,
                                                     TQLVScanSearchConditionArray& scanConditions,
                                                     TQLVExtractedConditionsInfo& info, TQLVExpression* expression) {
  // NOT BETWEEN is left to row-by-row evaluation: its rows lie on both sides of the range, which
  // one lower and one upper bound cannot express.
  if (Operator != doBETWEEN || FPartialKey || Children.size() != 3) return false;
  TQLVExprNode* column = Children[0].get();
  TQLVExprNode* low = Children[1].get();
  TQLVExprNode* high = Children[2].get();
  const TQLVIndexDef* index = TQLVExprNodeComparison::IndexForBound(indexDefs, column, low, FCaseInsensitive);
  // Both searches pick the first index that leads with the column, so they differ only if the
  // upper value does not fit the column. For a signed 8-bit column, BETWEEN 1 AND 300 finds an
  // index for 1 but null for 300, and the node is refused before anything is appended.
  if (index == nullptr || TQLVExprNodeComparison::IndexForBound(indexDefs, column, high, FCaseInsensitive) != index)
    return false;
  // The cast holds because IndexForBound returns an index only when `column` is a field node.
  auto& field = static_cast<TQLVExprNodeField&>(*column);
  const size_t before = info.size();
  try {
    // Only this first record names the node; the second passes null, so the pair stands for one
    // node. Each bound has its own key buffer because both keys are in use during the same scan.
    TQLVExprNodeComparison::AppendBoundCondition(scanConditions, *index, info, expression, this, field, *low,
                                                 scGreaterEqual, FBoundKeys[0]);
    TQLVExprNodeComparison::AppendBoundCondition(scanConditions, *index, info, expression, nullptr, field, *high,
                                                 scLowerEqual, FBoundKeys[1]);
  } catch (...) {
    // The lower bound alone would stand for the whole node: it goes.
    if (info.size() > before) {
      // AppendBoundCondition removes its own condition when it fails, so the last record here
      // belongs to the lower bound. The condition holds a bare pointer into that record's key
      // buffer, so it must be deleted before the resize frees the buffer. Counting down keeps the
      // remaining positions valid after a Delete.
      const uint8_t* key = info.back().KeyRecordBuffer.Data();
      for (int32_t i = scanConditions.Count() - 1; i >= 0; --i)
        if (scanConditions[i].KeyRecordBuffer == key) scanConditions.Delete(i);
      info.resize(before);
    }
    throw;
  }
  return true;
}

bool TQLVExprNodeBoolean::EvaluateLike() {
  if (Children.size() < 2) return false;
  const TQLVVariant* v = Children[0]->GetDataValue();
  const TQLVVariant* pattern = Children[1]->GetDataValue();
  if (v == nullptr || pattern == nullptr || v->IsNull() || pattern->IsNull()) return false;
  const TQLVVariant* escape = Children.size() > 2 ? Children[2]->GetDataValue() : nullptr;
  // An ESCAPE that was written but is null makes the predicate False; an absent one just means
  // matching without an escape character.
  if (Children.size() > 2 && (escape == nullptr || escape->IsNull())) return false;

  // Two 8-bit texts, the usual pair, meet in 8-bit text.
  const bool ansi = IsAnsiText(v->DataType()) && IsAnsiText(pattern->DataType());
  // The common type of the two operands sets the width of the match; a pair whose common type is
  // not text raises 30120.
  const TQLVBaseFieldType common = ansi ? bftVarchar : GetCommonBaseFieldType(v->DataType(), pattern->DataType());
  if (!IsLikeType(common)) RaiseQLV(30120, msg::SNotStringArgument, {"LIKE"});
  if (IsWideStringBaseFieldType(common)) {
    std::optional<char16_t> esc;
    if (escape != nullptr) {
      const std::u16string_view e = WideView(*escape, FWideScratch[2]);
      // The escape must be exactly one UTF-16 unit: an empty text raises, and so does a character
      // outside the basic plane, which takes two units.
      if (e.size() != 1) RaiseQLV(30122, msg::SInvalidEscapeCharacter, {"LIKE"});
      esc = e[0];
    }
    // Text, pattern and escape use scratch slots 0, 1 and 2. The views point into these strings,
    // so a shared slot would be overwritten before the match runs.
    const std::u16string_view s = WideView(*v, FWideScratch[0]);
    return MatchWideLikePattern(s, WideView(*pattern, FWideScratch[1]), FCaseInsensitive, esc);
  }
  std::optional<char> esc;
  if (escape != nullptr) {
    // The escape is read by its string length, not its whole data as the other two are, because
    // its size is checked.
    const std::string_view e = AnsiView(*escape, FAnsiScratch[2]);
    if (e.size() != 1) RaiseQLV(30122, msg::SInvalidEscapeCharacter, {"LIKE"});
    esc = e[0];
  }
  const std::string_view s = AnsiMatchView(*v, FAnsiScratch[0]);
  return MatchAnsiLikePattern(s, AnsiMatchView(*pattern, FAnsiScratch[1]), FCaseInsensitive, esc);
}

TQLVExprNodePtr TQLVExprNodeBoolean::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeBoolean>(parentExpr, true, false);
}

}  // namespace qlv
