// Helpers shared by the schema, cursor and session tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/QLVFieldDefs.h"
#include "engine/streams/QLVMemoryStream.h"
#include "support/StreamBytes.h"

namespace qlv::schematest {

using namespace test;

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

// Appends a field of that name and type to `defs` and answers it.
inline TQLVFieldDef* AddField(TQLVFieldDefs& defs, std::u16string_view name, TQLVAdvancedFieldType type,
                              int32_t size = 0) {
  TQLVFieldDef* f = defs.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(type, size);
  return f;
}

// Little-endian bytes for writing expected streams by hand.
inline void Put(std::vector<uint8_t>& v, std::initializer_list<int> bytes) {
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
}

}  // namespace qlv::schematest
