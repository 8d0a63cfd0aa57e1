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
  EQLVRangeError() : std::range_error("Fehler bei Bereichsprüfung") {}
};

class EQLVIntOverflow : public std::overflow_error {
 public:
  EQLVIntOverflow() : std::overflow_error("Integerüberlauf") {}
};

// The division and floating-point faults of value arithmetic (the faults a
// processor would trap under default floating-point settings; underflow and
// precision loss are not faults). Division turns them into 30128, the other
// operations let them through.
class EQLVDivByZero : public std::runtime_error {
 public:
  EQLVDivByZero() : std::runtime_error("Division durch Null") {}
};

class EQLVZeroDivide : public std::runtime_error {
 public:
  EQLVZeroDivide() : std::runtime_error("Gleitkommadivision durch Null") {}
};

class EQLVInvalidOp : public std::runtime_error {
 public:
  EQLVInvalidOp() : std::runtime_error("Ungültige Gleitkommaoperation") {}
};

class EQLVOverflow : public std::overflow_error {
 public:
  EQLVOverflow() : std::overflow_error("Gleitkommaüberlauf") {}
};

}  // namespace qlv
