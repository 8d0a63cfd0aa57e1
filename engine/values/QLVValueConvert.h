// The value conversion engine and the result-type matrix.
//
// GetCommonBaseFieldType decides in which base type two operands meet
// (arithmetic, comparison, key checks); ConvertBaseFieldTypeValue turns the
// bytes of a value of one base type into a new buffer of another. Both are
// pure. Value layouts are those of QLVFieldTypes.h.
#pragma once

#include <cstdint>
#include <span>

#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVValueBuffer.h"

namespace qlv {

// The type in which a first operand of type `a` and a second of type `b`
// meet; bftUnknown when they cannot be combined. Not symmetric: in mixed
// integer, currency and large-text pairs the operand order matters.
TQLVBaseFieldType GetCommonBaseFieldType(TQLVBaseFieldType a, TQLVBaseFieldType b);

// Base types a, b of `a`, `b`, c their common type: `a` when c == a, else `b`
// when c == b, else the advanced type of c.
TQLVAdvancedFieldType GetCommonAdvancedFieldType(TQLVAdvancedFieldType a, TQLVAdvancedFieldType b);

// Both 8-bit string types, or both wide string types (large texts included).
bool IsSameStringKind(TQLVBaseFieldType a, TQLVBaseFieldType b);

// Whether the engine converts from `from` to `to` at all (the supported
// pairs); a pair outside raises 30052 in ConvertBaseFieldTypeValue.
bool IsConvertibleBaseFieldType(TQLVBaseFieldType from, TQLVBaseFieldType to);

// Converts the value held in `source` (its data bytes; never read beyond
// them) from `fromType` to `toType` into `out`, which receives the new
// contents and size. Texts are read up to their first zero or the end of
// `source`, whichever comes first; a fixed-size source shorter than its type
// is read as if zero-extended. `source` may not overlap `out`.
// Raises 30051 "Cannot cast from '%s' to '%s'" (SQL names of the two types)
// when a supported conversion fails (unparsable text, out of range), and
// 30052 with the same text for an unsupported pair or an empty result. On
// error `out` is left empty.
void ConvertBaseFieldTypeValue(std::span<const uint8_t> source, TQLVBaseFieldType fromType, TQLVBaseFieldType toType,
                               TQLVValueBuffer& out);
// The same, answering the new buffer (its size is the buffer's).
TQLVValueBuffer ConvertBaseFieldTypeBuffer(std::span<const uint8_t> source, TQLVBaseFieldType fromType,
                                           TQLVBaseFieldType toType);

}  // namespace qlv
