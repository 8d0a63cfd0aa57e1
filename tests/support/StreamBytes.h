// Test helpers for the engine streams: a memory stream's bytes in and out.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/streams/QLVMemoryStream.h"
#include "support/ErrorCodes.h"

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

}  // namespace qlv::test
