// Date arithmetic on values: adding calendar units to a date and counting
// the unit boundaries between two dates (the SQL functions DATEADD and
// DATEDIFF).
//
// Both work on calendar parts (year, month, day, hour, minute, second,
// millisecond) of the proleptic Gregorian calendar, years 1 to 9999, with
// the results a calendar stepping one unit at a time would give: month ends
// are cut (31 January plus a month is the last day of February), a week
// boundary is the step from Saturday into Sunday. The results are computed
// in constant time, whatever the number of units.
//
// Neither operation raises: every failure (a value that cannot be read as a
// date, a null operand, a result outside years 1..9999, a count outside the
// 32-bit range) leaves `self` a null of type bftUnknown.
#pragma once

#include <cstdint>

#include "engine/values/QLVVariant.h"

namespace qlv {

enum TQLVDatePart : uint8_t {
  dpYEAR,
  dpQUARTER,
  dpMONTH,
  dpDAY,
  dpWEEK,
  dpHOUR,
  dpMINUTE,
  dpSECOND,
  dpMILLISECOND,
  dpUNDEFINED
};

// Adds `number` units of `datePart` to `self` (a negative number subtracts).
// A bftDate, bftTime or bftDateTime keeps its type (a bftTime keeps only the
// time of day); any other value is cast to bftDateTime first. Day counts
// above 28 are cut to the length of the resulting month for years,
// quarters and months. dpUNDEFINED does nothing.
void DateAdd(TQLVVariant& self, TQLVDatePart datePart, int32_t number);

// `self` becomes a bftSignedInt32: the number of `datePart` boundaries
// between `startDate` and `endDate`, negative when `startDate` is later.
// Operands that are not of a date or time type are cast to bftDateTime in
// place. dpUNDEFINED does nothing.
void DateDiff(TQLVVariant& self, TQLVDatePart datePart, TQLVVariant& startDate, TQLVVariant& endDate);

}  // namespace qlv
