// Helpers shared by the schema, cursor and session tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/runtime/QLVException.h"
#include "engine/runtime/QLVMemoryStream.h"

namespace qlv::schematest {

inline std::vector<uint8_t> StreamBytes(TQLVMemoryStream& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.Buffer());
  return std::vector<uint8_t>(p, p + s.StreamSize());
}

// A stream holding `bytes`, positioned at 0.
inline void FillStream(TQLVMemoryStream& s, const std::vector<uint8_t>& bytes) {
  s.Reset();
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}

// What `obj.SaveToStream` writes.
template <class T>
std::vector<uint8_t> Saved(const T& obj) {
  TQLVMemoryStream s;
  obj.SaveToStream(s);
  return StreamBytes(s);
}

// Loads `obj` from `bytes`, expecting every byte to be consumed.
template <class T>
void LoadAll(T& obj, const std::vector<uint8_t>& bytes) {
  TQLVMemoryStream s;
  FillStream(s, bytes);
  obj.LoadFromStream(s);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size()));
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

// Little-endian pieces for writing expected streams by hand.
inline void Put(std::vector<uint8_t>& v, std::initializer_list<int> bytes) {
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
}

}  // namespace qlv::schematest
