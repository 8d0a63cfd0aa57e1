// Helpers shared by the runtime tests: stream bytes in and out, hex text,
// and the error code a call raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/QLVException.h"
#include "engine/runtime/QLVMemoryStream.h"

namespace qlv::test {

// Everything `s` holds, whatever its position.
inline std::vector<uint8_t> StreamBytes(const TQLVMemoryStream& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.Buffer());
  return std::vector<uint8_t>(p, p + s.StreamSize());
}

// Makes `s` hold exactly `bytes`, positioned at 0.
inline void FillStream(TQLVMemoryStream& s, std::string_view bytes) {
  s.Reset();
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}
inline void FillStream(TQLVMemoryStream& s, const std::vector<uint8_t>& bytes) {
  FillStream(s, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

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
  } catch (const EQLVException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace qlv::test
