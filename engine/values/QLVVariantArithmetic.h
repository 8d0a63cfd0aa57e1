// Value arithmetic and the numeric functions of the SQL dialect.
//
// Every operation works in place, the way the expression engine evaluates
// an operator or function node: `self` holds the first operand (a copy or a
// link of it) and becomes the result; the second operand is only read
// unless its parameter is non-const, in which case it may be cast in place.
// Operands are read through the typed getters of TQLVVariant (a null
// operand read by a getter raises 30016) and results are stored through the
// typed setters, so a result lands in `self`'s own type.
//
// Integers are computed in their own width: 32- and 64-bit values wrap
// around in Add, Sub and Mul, 8- and 16-bit results must fit their type.
// Floating-point work is done in extended precision and narrowed when
// stored. Rounding to an integer is to nearest with ties to even,
// truncation is toward zero.
//
// Besides EQLVException these operations raise the runtime errors of
// QLVRuntimeErrors.h: EQLVRangeError, EQLVIntOverflow, EQLVDivByZero and the
// floating-point faults EQLVZeroDivide, EQLVInvalidOp, EQLVOverflow.
// Division alone turns them into EQLVException 30128. A failing operation
// may leave `self` already cast to the operands' common type.
#pragma once

#include <cstdint>

#include "engine/values/QLVVariant.h"

namespace qlv {

enum TQLVHexStringFormat : uint8_t { ahexfDefault, ahexfDollar, ahexfCPP };

inline constexpr long double kQLVPi = 3.1415926535897932385L;

// ---- Operators ----
// + (and text concatenation when either operand is a text: NULL + x is x,
// x + NULL is NULL), -, *, /. Null rules: a null `value` makes `self` null;
// a null `self` stays null except in Add, where it takes a copy of `value`.
// A type without the operation raises 30124..30127 "Not numeric argument in
// numeric operator '%s'" with the sign. Date-times combine their day and
// millisecond parts separately; the time of day is then brought back into
// 0..86,399,999, its whole days carried into the date (also when negative).
// bftLogical gives the OR in all four.
void Add(TQLVVariant& self, const TQLVVariant& value);
void Sub(TQLVVariant& self, const TQLVVariant& value);
void Mul(TQLVVariant& self, const TQLVVariant& value);
// The quick form of taking `left` into `self` and then Add, Sub or Mul
// with `right`, for two present integers that meet in bftSignedInt32 or
// bftSignedInt64 (columns and constants mostly do): `self` becomes the
// result and true comes back. For any other pair false, and `self` is left
// alone.
bool AddIntegers(TQLVVariant& self, const TQLVVariant& left, const TQLVVariant& right);
bool SubIntegers(TQLVVariant& self, const TQLVVariant& left, const TQLVVariant& right);
bool MulIntegers(TQLVVariant& self, const TQLVVariant& left, const TQLVVariant& right);
// Integer types divide truncating. Any runtime error becomes 30128
// "Division error: %s" with the runtime error's text; engine errors pass.
void Division(TQLVVariant& self, const TQLVVariant& value);

// Unary minus; nothing for null. 30123 for a type without a negation.
void InvertValue(TQLVVariant& self);

// ---- Numeric functions ----
// ABS (11651) and SIGN (11652); nothing for null.
void AbsData(TQLVVariant& self);
void SignData(TQLVVariant& self);
// x * x through a wider carrier, converted back to the value's type;
// 12511 for non-numeric types.
void SqrData(TQLVVariant& self);
// A null or non-numeric value becomes null; otherwise a bftSignedInt32
// (range error when the result leaves it).
void CeilingData(TQLVVariant& self);
void FloorData(TQLVVariant& self);
// Null when `self` is null or an operand is not numeric. Both are cast to
// bftSignedInt64 (`value` in place); the remainder has the dividend's sign.
void ModData(TQLVVariant& self, TQLVVariant& value);
// Null as for ModData. Two integers: bftSignedInt64, the power truncated;
// otherwise both become bftExtended.
void PowerData(TQLVVariant& self, TQLVVariant& value);
// `value` nullptr or `self` null: a bftExtended in [0, 1); otherwise
// `value` is cast to bftSignedInt32 and `self` becomes a bftSignedInt32 in
// 0..n-1. Draws from the process-wide generator of platform/QLVRandom.h.
void RandomData(TQLVVariant& self, TQLVVariant* value);
// Without `decimals` (nullptr): a bftSignedInt64, rounded (ties to even) or
// truncated. With it: a bftVarchar holding the number with exactly that
// many decimals (at most 18; fewer than 0 count as 0) and the locale's
// decimal separator. `decimals` is cast to bftSignedInt64 in place.
void RoundData(TQLVVariant& self, TQLVVariant* decimals);
void TruncateData(TQLVVariant& self, TQLVVariant* decimals);

// ---- Bit operators ----
// A null `value` clears `self` to a null of its type. Integers combine in
// their type's width; shifts count modulo 32 (64 for bftSignedInt64), and a
// shifted 8- or 16-bit value must still fit its type. bftLogical takes AND,
// OR, XOR and NOT. Codes: AND 11645, OR 11646, NOT 11647, SHL 11648,
// SHR 11649, XOR 11650.
void AndData(TQLVVariant& self, const TQLVVariant& value);
void OrData(TQLVVariant& self, const TQLVVariant& value);
void XorData(TQLVVariant& self, const TQLVVariant& value);
void ShlData(TQLVVariant& self, const TQLVVariant& value);
void ShrData(TQLVVariant& self, const TQLVVariant& value);
void NotData(TQLVVariant& self);

// Texts and integers become upper-case hexadecimal text in a bftWideChar
// (texts byte by byte, integers with 2/4/8/16 digits by width, negative
// values as their two's complement); other present values become a null
// bftChar. A null value is left alone.
void HexData(TQLVVariant& self, TQLVHexStringFormat format);

// ---- Mathematical functions ----
// Nothing for null. x is read as extended and the result stored by the
// value's own type: integers rounded (range error when it does not fit),
// floating types narrowed; other types raise EQLVException with the
// function's code and name. Floating-point faults raise the runtime errors.
void ExpData(TQLVVariant& self);                           // 12488
void LogData(TQLVVariant& self, const TQLVVariant* base);  // 12489; base e when absent or null
void Log10Data(TQLVVariant& self);                         // 12490
void CosData(TQLVVariant& self);                           // 12491
void SinData(TQLVVariant& self);                           // 12492
void AcosData(TQLVVariant& self);                          // 12495
void AsinData(TQLVVariant& self);                          // 12496
void AtanData(TQLVVariant& self);                          // 12502
// atan2(self, yCoord); nothing unless both are present.
void Atan2Data(TQLVVariant& self, const TQLVVariant& yCoord);  // 12503
void CotData(TQLVVariant& self);                               // 12506
void TanData(TQLVVariant& self);                               // 12507
void SqrtData(TQLVVariant& self);                              // 12512
void DegreesData(TQLVVariant& self);                           // 12513
void RadiansData(TQLVVariant& self);                           // 12514
// `self` receives pi through SetAsExtended, whatever it held.
void PiData(TQLVVariant& self);

}  // namespace qlv
