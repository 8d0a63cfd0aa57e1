// Engine memory streams over fuzz bytes, and the bytes a save writes.
#pragma once

#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "engine/streams/QLVMemoryStream.h"

namespace qlv::fuzz {

// Makes `s` hold exactly `bytes`, positioned at 0.
inline void Fill(TQLVMemoryStream& s, std::span<const uint8_t> bytes) {
  s.Reset();
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}

// Everything `s` holds, whatever its position.
inline Bytes StreamBytes(const TQLVMemoryStream& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.Buffer());
  return Bytes(p, p + s.StreamSize());
}

// The bytes `save(stream)` writes into an empty stream.
template <typename F>
Bytes Saved(F&& save) {
  TQLVMemoryStream s;
  save(s);
  return StreamBytes(s);
}

}  // namespace qlv::fuzz
