// A step that runs when a scope ends and whose error is not lost.
#pragma once

#include <exception>
#include <utility>

namespace qlv {

// Runs `step` as the scope ends, also by an exception. On a normal end the
// step's own error reaches the caller; while another error is already on its
// way out, the step's error is dropped so that the first one arrives. A step
// that tells others (change handlers, data-aware controls) may run their
// code, and their code may raise: the destructor lets that through rather
// than ending the process.
//
// Only for objects on the stack: a member or a container element of this
// type would make its owner's destructor raise.
template <typename Step>
class TScopeEnd {
 public:
  explicit TScopeEnd(Step step) : FStep(std::move(step)), FUnwinding(std::uncaught_exceptions()) {}
  ~TScopeEnd() noexcept(false) {
    if (std::uncaught_exceptions() > FUnwinding) {
      try {
        FStep();
      } catch (...) {
      }
      return;
    }
    FStep();
  }
  TScopeEnd(const TScopeEnd&) = delete;
  TScopeEnd& operator=(const TScopeEnd&) = delete;

 private:
  Step FStep;
  const int FUnwinding;
};

}  // namespace qlv
