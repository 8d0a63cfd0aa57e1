// Inputs shared by the compression, temporary-stream and BLOB-stream tests:
// the checked-in files of tests/data/compression and generated data of the
// three kinds that matter to a coder (text, structured binary, random).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/TestPaths.h"

namespace qlv::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadCompressionFile(const std::string& name) {
  const std::string path = std::string(QLV_TEST_DATA_DIR) + "/compression/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Word text with line breaks, like memo fields.
inline Bytes MakeText(size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {"the ",   "vault ",    "keeps ",    "entries ", "in ",     "categories ",
                                       "and ",   "each ",     "password ", "expires ", "after ",  "ninety ",
                                       "days, ", "reminder ", "login ",    "user ",    "master ", "\n"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* w = kWords[rng() % std::size(kWords)];
    while (*w) out.push_back(static_cast<uint8_t>(*w++));
  }
  out.resize(size);
  return out;
}

// Little-endian records with counters and small fields, like table pages.
inline Bytes MakeBinary(size_t size, uint32_t seed = 2) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 16);
  for (uint32_t i = 0; out.size() < size; ++i) {
    const uint32_t v[4] = {i, i * 7 + 3, static_cast<uint32_t>(rng() % 100), 0};
    for (uint32_t x : v)
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(x >> (8 * k)));
  }
  out.resize(size);
  return out;
}

inline Bytes MakeRandom(size_t size, uint32_t seed = 3) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace qlv::testing
