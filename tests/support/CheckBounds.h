// CHECK bounds set the way the definitions take them: as copies of values.
#pragma once

#include <cstdint>

#include "engine/schema/QLVConstraintDef.h"
#include "engine/values/QLVVariant.h"

namespace qlv::test {

// The bound becomes a copy of the value `fill` writes into an empty one,
// e.g. SetCheckMin(check, [](TQLVVariant& v) { v.SetAsDouble(0.5); }).
template <class Fill>
void SetCheckMin(TQLVConstraintDefCheck& check, Fill fill) {
  TQLVVariant value;
  fill(value);
  check.SetMinValue(value);
}

template <class Fill>
void SetCheckMax(TQLVConstraintDefCheck& check, Fill fill) {
  TQLVVariant value;
  fill(value);
  check.SetMaxValue(value);
}

inline void SetCheckRange(TQLVConstraintDefCheck& check, int32_t low, int32_t high) {
  SetCheckMin(check, [&](TQLVVariant& v) { v.SetAsInteger(low); });
  SetCheckMax(check, [&](TQLVVariant& v) { v.SetAsInteger(high); });
}

}  // namespace qlv::test
