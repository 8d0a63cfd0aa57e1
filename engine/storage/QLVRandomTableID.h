// Random numbers that name tables and seed their state counters.
#pragma once

#include <cstdint>

namespace qlv {

// Two draws of the process's pseudo-random generator mixed with the tick
// count, so that processes seeded alike still differ. Never -1: that value
// stands for "no table" wherever a table ID is kept.
int32_t NewRandomTableID();

}  // namespace qlv
