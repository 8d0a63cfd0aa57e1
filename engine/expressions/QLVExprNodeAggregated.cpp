/*
 * Computes the aggregate of a group in steps: Init empties the running state, Accumulate folds
 * argument values into it, and GetDataValue turns it into the result. SUM, MIN and MAX run
 * directly in Value, AVG keeps a sum beside a count, and the counting operators need the count
 * alone. Distinct aggregates, STDDEV and GROUP_CONCAT also use a scratch table indexed by value,
 * which serves as duplicate test and as ordered source for a later scan. Init has to come first
 * for every group, since it is what drops the values of the group before.
 */
#include "engine/expressions/QLVExprNodeAggregated.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/values/QLVVariantArithmetic.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

constexpr std::u16string_view kExprField = u"Expr";
constexpr std::u16string_view kIndexName = u"Index";

bool IsFloatAdvanced(TQLVAdvancedFieldType t) {
  return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency;
}

// A value's text appended; texts of the same width straight from their
// bytes (up to the terminator), others through their conversion.
void AppendAnsi(std::string& out, const TQLVVariant& v) {
  if (v.IsNull()) return;
  if (v.IsStringDataType() && !v.IsWideStringDataType()) {
    const auto d = v.Data();
    const char* p = reinterpret_cast<const char*>(d.data());
    out.append(p, strnlen(p, d.size()));
    return;
  }
  // Reached by numbers, dates and UTF-16 texts, which have no narrow bytes to append directly.
  out += v.AsString();
}

void AppendWide(std::u16string& out, const TQLVVariant& v) {
  if (v.IsNull()) return;
  if (v.IsWideStringDataType()) {
    const auto d = v.Data();
    // Counts bytes, two per character, and stops at a pair that is zero in both: the letter a is
    // stored as 61 00, so one zero byte alone ends nothing. The bytes 61 00 62 00 00 00 give n =
    // 4, so two characters are appended. The bound n + 1 keeps the pair inside the data when no
    // terminator is there.
    size_t n = 0;
    while (n + 1 < d.size() && (d[n] != 0 || d[n + 1] != 0)) n += 2;
    const size_t at = out.size();
    out.resize(at + n / 2);
    std::memcpy(out.data() + at, d.data(), n);
    return;
  }
  out += v.AsWideString();
}

}  // namespace

// AvgSum is allocated whatever the operator is, because Assign copies it without testing either
// side for null.
TQLVExprNodeAggregated::TQLVExprNodeAggregated(TQLVExpression* parentExpr, TQLVDataOperator op)
    : TQLVExprNode(parentExpr, op, true, false), AvgSum(std::make_unique<TQLVVariant>()) {}

TQLVExprNodeAggregated::TQLVExprNodeAggregated(TQLVExpression* parentExpr, TQLVDataOperator op, bool aDistinct,
                                               TQLVExprNodePtr node, bool aDesc)
    : TQLVExprNode(parentExpr, op, std::move(node), true, false),
      distinct(aDistinct),
      desc(aDesc),
      AvgSum(std::make_unique<TQLVVariant>()) {}

TQLVExprNodeAggregated::TQLVExprNodeAggregated(TQLVExpression* parentExpr, TQLVDataOperator op, bool aDistinct,
                                               TQLVExprNodePtr node1, TQLVExprNodePtr node2, bool aDesc)
    : TQLVExprNode(parentExpr, op, std::move(node1), std::move(node2), true, false),
      distinct(aDistinct),
      desc(aDesc),
      AvgSum(std::make_unique<TQLVVariant>()) {}

TQLVExprNodeAggregated::~TQLVExprNodeAggregated() = default;

// Resets the group's state but keeps a separator already worked out, so the separator child is
// evaluated for the first group and its text serves the later ones. A separator that comes out
// empty is evaluated again at the next Init.
void TQLVExprNodeAggregated::Init() {
  count = 0;
  Value.SetNull();
  if (Operator == doAVG) AvgSum->SetNull();
  if (Operator == doGROUP_CONCAT && FGroupConcatSeparatorAnsi.empty() && FGroupConcatSeparatorWide.empty()) {
    FGroupConcatSeparatorAnsi.assign(1, ',');
    FGroupConcatSeparatorWide.assign(1, u',');
    if (ChildrenCount() > 1) {
      const TQLVVariant* sep = Child(1)->GetDataValue();
      FGroupConcatSeparatorAnsi = sep->AsString();
      FGroupConcatSeparatorWide = sep->AsWideString();
    }
  }
  // Value is null here and no text is pending, so a GROUP_CONCAT read before a value arrives
  // answers null without a scan.
  FConcatStale = false;
  if (distinct || Operator == doGROUP_CONCAT || Operator == doSTDDEV) MakeTempTable();
}

// Replaces the scratch table by an empty one under a name not yet in use. The definitions must be
// complete before CreateTable, and the index is selected before Open because both the lookup in
// IsNew and the scan in BuildGroupConcat go by it.
void TQLVExprNodeAggregated::MakeTempTable() {
  if (ChildrenCount() == 0) RaiseQLV(11338, msg::SNoChildrenInNode);
  FTempTable.reset();
  FTempTable = CreateScratchTable();
  FTempTable->SetTemporary(true);
  do {
    FTempTable->SetTableName(AnsiToWide(MakeUniqueObjectName("TEMPORARY_TABLE_")));
  } while (FTempTable->GetExists());
  FTempTable->ClearDefinitions();
  // STDDEV stores doubles whatever its argument's type, matching the cast in Accumulate. Its
  // running sum starts over together with the table, as the two must describe the same values.
  if (Operator == doSTDDEV) {
    FTempTable->AddFieldDef(kExprField, aftDouble, 0);
    xm = 0;
  } else {
    FTempTable->AddFieldDef(kExprField, Child(0)->GetDataType(), Child(0)->GetDataSize());
  }
  // The index direction decides the order of the joined text: b, a, c reads as a,b,c ascending and
  // as c,b,a with desc set.
  FTempTable->AddIndexDef(kIndexName, kExprField, desc);
  FTempTable->CreateTable();
  FTempTable->SetIndexName(kIndexName);
  FTempTable->Open();
}

// Looks the value up through the index: SetKey begins a search key, the field write fills it, and
// GotoKey tells whether a record matches. Call it before AddToTable, since afterwards the value
// would find itself.
bool TQLVExprNodeAggregated::IsNew(const TQLVVariant& v) {
  if (FTempTable->IsEmpty()) return true;
  FTempTable->SetKey();
  FTempTable->SetFieldValue(v, 0);
  return !FTempTable->GotoKey();
}

void TQLVExprNodeAggregated::AddToTable(const TQLVVariant& v) {
  FTempTable->Insert();
  FTempTable->SetFieldValue(v, 0);
  FTempTable->Post();
}

// A 32-bit sum would wrap long before the 64-bit result type it declares.
void TQLVExprNodeAggregated::AddToSum(TQLVVariant& sum, const TQLVVariant& v) {
  // Widening the first integer is enough, as the sum keeps its type from then on: 2000000000 twice
  // gives 4000000000, past the 32-bit limit of 2147483647. Other first values go to Add, which
  // takes the right operand when the left is null.
  if (sum.IsNull() && v.IsIntegerDataType()) {
    sum.Assign(&v, true);
    sum.Cast(bftSignedInt64);
    return;
  }
  Add(sum, v);
}

void TQLVExprNodeAggregated::Accumulate(int32_t increment) {
  // The argument, or a typed null when any value under it is null. A
  // column is read once: its value is null or it is the argument.
  TQLVExprNode* arg = ChildrenCount() > 0 ? Child(0) : nullptr;
  const TQLVVariant* column = dynamic_cast<TQLVExprNodeField*>(arg) != nullptr ? arg->GetDataValue() : nullptr;
  if (column != nullptr && !column->IsNull()) {
    // A width of 0 lets Assign take the new value's own text width instead of the one left from
    // the record before.
    FArg.SetMaxStrLen(0);
    FArg.Assign(column, false);
  } else if (column == nullptr && arg != nullptr && !arg->HasNullValues()) {
    FArg.SetMaxStrLen(0);
    FArg.Assign(arg->GetDataValue(), false);
  } else {
    // The null carries the argument's type because SUM chooses the type of its zero by it.
    FArg.Clear(ChildrenCount() > 0 ? AdvancedToBaseFieldType(Child(0)->GetDataType()) : bftUnknown);
  }
  const TQLVVariant& v = FArg;
  // A caller that skipped Init still gets a table to keep the values in.
  if (!FTempTable && (distinct || Operator == doGROUP_CONCAT || Operator == doSTDDEV)) MakeTempTable();
  switch (Operator) {
    case doSUM:
      if (!v.IsNull() && !v.IsNumericDataType()) RaiseQLV(30132, msg::SNotNumericArgument, {"SUM"});
      if (!v.IsNull()) {
        if (!distinct) {
          AddToSum(Value, v);
        } else if (IsNew(v)) {
          AddToSum(Value, v);
          AddToTable(v);
        }
      } else if (Value.IsNull()) {
        // A null adds nothing, but it turns an unset sum into 0. A group of nulls therefore sums
        // to 0, while a group without records stays null as Init left it.
        if (v.IsIntegerDataType()) {
          Value.Clear(bftSignedInt64);
          Value.SetAsInt64(0);
        } else {
          Value.Clear(bftExtended);
          Value.SetAsExtended(0);
        }
      }
      break;
    case doAVG:
      if (!v.IsNull() && !v.IsNumericDataType()) RaiseQLV(30133, msg::SNotNumericArgument, {"AVG"});
      if (!v.IsNull() && (!distinct || IsNew(v))) {
        AddToSum(*AvgSum, v);
        count += increment;
        if (distinct) AddToTable(v);
      }
      break;
    case doMIN:
    case doMAX:
      // The first value is taken even when null, which gives the result its type; the next present
      // value replaces it. On a tie the earlier value stays.
      if (Value.IsNull()) {
        Value.Assign(&v, true);
      } else if (!v.IsNull()) {
        const TQLVCompareResult c = v.Compare(Value, false, FCaseInsensitive, false);
        if ((Operator == doMIN && c == cmprLower) || (Operator == doMAX && c == cmprGreater)) Value.Assign(&v, true);
      }
      break;
    case doCOUNT:
      if (!v.IsNull() && (!distinct || IsNew(v))) {
        count += increment;
        if (distinct) AddToTable(v);
      }
      break;
    case doCOUNTALL: count += increment; break;
    case doGROUP_CONCAT:
      if (!v.IsNull() && (!distinct || IsNew(v))) {
        AddToTable(v);
        FConcatStale = true;
      }
      break;
    case doSTDDEV:
      if (!v.IsNull()) {
        // The cast comes before the distinct test so that the key has the type of the table's
        // column. It changes v as well, which refers to FArg.
        FArg.Cast(bftDouble);
        if (!distinct || IsNew(FArg)) {
          AddToTable(FArg);
          xm += FArg.AsDouble();
          ++count;
        }
      }
      break;
    default: RaiseQLV(30134, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
  }
}

// One pass over the table in index order: linear in the group's size.
void TQLVExprNodeAggregated::BuildGroupConcat() {
  FConcatStale = false;
  const TQLVBaseFieldType t = AdvancedToBaseFieldType(GetDataType());
  const bool wide = IsWideStringBaseFieldType(t);
  Value.Clear(IsStringBaseFieldType(t) ? t : bftWideVarchar);
  if (!FTempTable) return;
  // Kept between reads: a group read again after more values reuses them.
  std::string& ansi = FConcatAnsi;
  std::u16string& text = FConcatWide;
  ansi.clear();
  text.clear();
  bool first = true;
  for (FTempTable->First(); !FTempTable->Eof(); FTempTable->Next()) {
    FTempTable->GetFieldValue(FRead, 0);
    if (wide) {
      if (!first) text += FGroupConcatSeparatorWide;
      AppendWide(text, FRead);
    } else {
      if (!first) ansi += FGroupConcatSeparatorAnsi;
      AppendAnsi(ansi, FRead);
    }
    first = false;
  }
  if (first) return;
  if (wide)
    Value.SetAsWideString(text);
  else
    Value.SetAsString(ansi);
}

// Sample deviation in a second pass, since the mean is known only once all values are in. For 2, 4
// and 6 the sum xm is 12, the mean 4 and the squares add up to 8; 8 / 2 is 4, and the result is 2.
// One value gives 0, none gives null.
void TQLVExprNodeAggregated::StdDev() {
  if (count == 0) {
    Value.Clear(bftDouble);
    return;
  }
  double result = 0;
  if (count > 1 && FTempTable) {
    const double m = xm / count;
    double s = 0;
    for (FTempTable->First(); !FTempTable->Eof(); FTempTable->Next()) {
      FTempTable->GetFieldValue(FRead, 0);
      const double d = FRead.AsDouble() - m;
      s += d * d;
    }
    result = std::sqrt(s / (count - 1));
  }
  Value.Clear(bftDouble);
  Value.SetAsDouble(result);
}

// Derives the result without using up the state, so it can be read repeatedly or between records.
// AVG divides a copy of its sum for that reason, and GROUP_CONCAT rescans its table only after new
// values.
TQLVVariant* TQLVExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      if (Value.DataType() != bftSignedInt32) Value.Clear(bftSignedInt32);
      Value.SetAsInteger(count);
      break;
    case doAVG:
      if (count == 0) {
        Value.Clear(bftExtended);
        break;
      } else {
        // The quotient in the sum's type: an integer sum gives an integer.
        Value.Assign(AvgSum.get(), true);
        TQLVVariant n(bftSignedInt32);
        n.SetAsInteger(count);
        n.Cast(AvgSum->DataType());
        Division(Value, n);
      }
      break;
    case doSTDDEV: StdDev(); break;
    case doGROUP_CONCAT:
      if (FConcatStale) BuildGroupConcat();
      break;
    default: break;
  }
  return &Value;
}

// Declared to agree with the running value: a SUM that is not floating point is a 64-bit integer,
// as AddToSum makes it.
TQLVAdvancedFieldType TQLVExprNodeAggregated::GetDataType() {
  const bool hasArg = ChildrenCount() > 0;
  const TQLVAdvancedFieldType arg = hasArg ? Child(0)->GetDataType() : aftUnknown;
  switch (Operator) {
    case doSUM:
      if (!hasArg) return aftUnknown;
      return IsFloatAdvanced(arg) ? arg : aftLargeint;
    case doAVG:
    case doSTDDEV: return aftDouble;
    case doMIN:
    case doMAX: return arg;
    case doCOUNT:
    case doCOUNTALL: return aftInteger;
    case doGROUP_CONCAT:
      if (!hasArg) return aftUnknown;
      return IsStringAdvancedFieldType(arg) ? arg : aftWideChar;
    default: return aftUnknown;
  }
}

TQLVExprNodePtr TQLVExprNodeAggregated::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  return std::make_unique<TQLVExprNodeAggregated>(parentExpr, doUNDEFINED);
}

// The base Assign goes first because it raises 12192 for a source of another class, which the cast
// below relies on. Without a table the copy starts collecting values anew.
void TQLVExprNodeAggregated::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  const auto* s = static_cast<const TQLVExprNodeAggregated*>(source);
  count = s->count;
  distinct = s->distinct;
  desc = s->desc;
  AvgSum->Assign(s->AvgSum.get(), true);
  FGroupConcatSeparatorAnsi = s->FGroupConcatSeparatorAnsi;
  FGroupConcatSeparatorWide = s->FGroupConcatSeparatorWide;
  FTempTable.reset();
  FConcatStale = false;
}

}  // namespace qlv
