/*
 * Evaluates the date and time functions of an expression tree. GetDataValue chooses by operator:
 * the clock functions fill the node's Value directly, while TODATE, TOSTRING and the date parts go
 * through a helper that evaluates child 0 and stores its result in Value. The caller gets a
 * pointer to that one Value, so the next evaluation overwrites it. GetDataType and GetDataSize
 * answer from the operator and the format alone, without evaluating the child.
 */
#include "engine/expressions/QLVExprNodeDateFunction.h"

#include <cmath>
#include <memory>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

// The range test depends on the order of the operator enumeration: whatever stands from doYEAR to
// doMSECOND counts as a date part. An operator added in between is accepted here and yields 0
// until EvaluateDatePart has a case for it.
bool IsDatePart(TQLVDataOperator op) {
  return (op >= doYEAR && op <= doMSECOND) || op == doDAYOFYEAR || op == doISOWEEK || op == doWEEK;
}

}  // namespace

TQLVExprNodeDateFunction::TQLVExprNodeDateFunction(TQLVExpression* parentExpr, TQLVDataOperator op,
                                                   TQLVExprNodePtr node, std::u16string_view formatStr)
    : TQLVExprNode(parentExpr, op, std::move(node), true, false), DateFormater(formatStr) {}

TQLVVariant* TQLVExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    // The moment is not kept in the node, so each evaluation asks for the time again.
    case doSYSDATE: Value.SetAsTDateTime(NowLocal()); break;
    case doCURRENT_DATE: Value.SetAsTDate(NowLocal()); break;
    case doCURRENT_TIME: Value.SetAsTTime(NowLocal()); break;
    case doTODATE: EvaluateToDate(); break;
    case doTOString: EvaluateToString(); break;
    default:
      if (!IsDatePart(Operator)) RaiseQLV(30130, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
      EvaluateDatePart();
      break;
  }
  return &Value;
}

void TQLVExprNodeDateFunction::EvaluateToDate() {
  // Every row starts from a date-time, whatever the last one became.
  Value.Clear(bftDateTime);
  if (Children.empty()) return;
  const TQLVVariant* arg = Children[0]->GetDataValue();
  if (arg->IsNull()) return;
  const double x = DateFormater.ToDate(arg->AsWideString());
  Value.SetAsTDateTime(x);
  // Only a time read gives a time, only a date a date.
  if (x != 0 && std::trunc(x) == 0) Value.Cast(bftTime);
  // 45000.0 becomes a date, 0.25 a time, and 45000.5 passes neither test and stays a date-time.
  // Zero is kept out of the first test and so ends as a date.
  if (x == std::trunc(x)) Value.Cast(bftDate);
}

void TQLVExprNodeDateFunction::EvaluateToString() {
  Value.SetNull();
  if (Children.empty()) return;
  const TQLVVariant* arg = Children[0]->GetDataValue();
  if (arg->IsNull()) return;
  // AppendString adds to the text, so the last row's characters must go first.
  FText.clear();
  DateFormater.AppendString(arg->AsTDateTime(), FText);
  // A text of plain ASCII is stored as 8-bit text straight away; any other
  // is made wide and narrowed only when every character fits, each row on
  // its own, so a row of other names is never squeezed into the last row's
  // 8-bit type.
  bool ascii = true;
  for (char16_t c : FText) ascii = ascii && c < 0x80;
  // An empty text takes the wide path below, although the loop leaves ascii true for it.
  if (ascii && !FText.empty()) {
    FNarrow.assign(FText.begin(), FText.end());
    // The length counts the terminating zero that c_str supplies.
    Value.SetData(FNarrow.c_str(), static_cast<int32_t>(FNarrow.size() + 1), bftChar, true);
    return;
  }
  Value.Clear(bftUnknown);
  Value.SetAsWideString(FText);
  Value.ConvertWideStringToAnsiStringIfNotUnicode();
}

void TQLVExprNodeDateFunction::EvaluateDatePart() {
  if (Children.empty()) RaiseQLV(11606, msg::SArgumentExpectedInFunction, {OperatorDisplayName(Operator)});
  const TQLVVariant* arg = Children[0]->GetDataValue();
  if (arg->IsNull()) {
    Value.SetNull();
    return;
  }
  const double dt = arg->AsTDateTime();
  int32_t year, month, day;
  // A value outside the calendar has no parts.
  if (!DecodeDate(dt, year, month, day)) {
    Value.SetNull();
    return;
  }
  int32_t hour, minute, second, msec;
  DecodeTime(dt, hour, minute, second, msec);
  int32_t r = 0;
  switch (Operator) {
    case doYEAR: r = year; break;
    // Integer division groups the months by three: month 3 gives 2 / 3 + 1 = 1, month 4 gives 3 /
    // 3 + 1 = 2.
    case doQUARTER: r = (month - 1) / 3 + 1; break;
    case doMONTH: r = month; break;
    case doDAY: r = day; break;
    case doWEEKDAY: r = DayOfWeekSundayFirst(dt); break;
    case doDAYOFWEEK: r = ISODayOfWeek(dt); break;
    // The names are text and return at once, past the numeric store at the end. Day and month
    // index their tables directly, so each table must follow the numbering of its number; the
    // month counts from 1.
    case doDAYNAME: Value.SetAsWideString(DayNames[static_cast<size_t>(DayOfWeekSundayFirst(dt))]); return;
    case doMONTHNAME: Value.SetAsWideString(MonthNames[static_cast<size_t>(month)]); return;
    case doHOUR: r = hour; break;
    case doMINUTE: r = minute; break;
    case doSECOND: r = second; break;
    case doMSECOND: r = msec; break;
    case doDAYOFYEAR: r = DayOfYearNumber(dt); break;
    case doISOWEEK: r = ISOWeekNumber(dt); break;
    case doWEEK: r = WeekOfYearMondayStart(dt); break;
    default: break;
  }
  // The numeric parts share one result type, matching the aftWord that GetDataType declares.
  Value.SetAsWord(static_cast<uint16_t>(r));
}

TQLVAdvancedFieldType TQLVExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE:
    case doCURRENT_DATE:
    case doCURRENT_TIME:
    // This is the declared type only; the value itself may be a plain date or a plain time once
    // evaluated.
    case doTODATE: return aftDateTime;
    case doTOString:
    case doDAYNAME:
    case doMONTHNAME: return aftString;
    default:
      if (!IsDatePart(Operator)) RaiseQLV(30287, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
      return aftWord;
  }
}

int32_t TQLVExprNodeDateFunction::GetDataSize() {
  switch (Operator) {
    case doTOString: return DateFormater.GetStringMaxSize();
    case doDAYNAME:
    // Wednesday and September, the longest English names, have nine letters.
    case doMONTHNAME: return 9;
    default: return 0;
  }
}

TQLVExprNodePtr TQLVExprNodeDateFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  // The node starts blank, with no operator, child or format; Assign brings the format later.
  return std::make_unique<TQLVExprNodeDateFunction>(parentExpr, doUNDEFINED, nullptr, std::u16string_view());
}

void TQLVExprNodeDateFunction::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  // The cast is unchecked, so the source must be a node of this class.
  DateFormater.Assign(&static_cast<const TQLVExprNodeDateFunction*>(source)->DateFormater);
}

}  // namespace qlv
