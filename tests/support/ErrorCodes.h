// Test helpers of every library: the error code a call raises, hex text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVException.h"

namespace qlv::test {

// "0aFF" -> {0x0A, 0xFF}; a trailing odd digit is ignored.
inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Runs `f`, expects EQLVException with `code` and returns its text.
template <class F>
std::string ExpectCode(int32_t code, F&& f) {
  try {
    f();
  } catch (const EQLVException& e) {
    EXPECT_EQ(e.NativeError(), code) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no EQLVException " << code;
  return {};
}

// The code of the EQLVException `f` raises; 0 when it raises none.
template <class F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const EQLVException& e) { return e.NativeError(); }
  return 0;
}

}  // namespace qlv::test
