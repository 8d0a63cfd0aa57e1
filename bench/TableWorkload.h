// The rows and probe keys of the table benchmarks, ours and SQLite's alike:
// (integer key, 40-character text), the text in an order unrelated to the key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace qlv::bench {

// Row i: key i * 7 (so lookups also miss between keys), text of 40 digits.
inline int32_t RowKey(int32_t i) { return i * 7; }

inline void RowText(int32_t i, char (&text)[41]) {
  std::snprintf(text, sizeof text, "%040u", static_cast<uint32_t>(i) * 2654435761u);
}

// Keys to look up and delete: every (rows / probes)-th row, shuffled.
inline std::vector<int32_t> ProbeKeys(int32_t rows, int32_t probes) {
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < rows; i += rows / probes) keys.push_back(RowKey(i));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(29));
  return keys;
}

}  // namespace qlv::bench
