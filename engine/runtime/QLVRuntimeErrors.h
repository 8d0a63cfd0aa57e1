// The runtime's own error kinds: the range error of date conversions and the
// integer-overflow error of checked size and value arithmetic. They are kept
// apart from EQLVException on purpose: the layers that meet them (the
// conversion engine, date arithmetic) catch them and decide themselves which
// engine error, if any, they become.
#pragma once

#include <stdexcept>

namespace qlv {

class EQLVRangeError : public std::range_error {
 public:
  EQLVRangeError() : std::range_error("Range check error") {}
};

class EQLVIntOverflow : public std::overflow_error {
 public:
  EQLVIntOverflow() : std::overflow_error("Integer overflow") {}
};

}  // namespace qlv
