// Reads the known-answer files of QLV_VECTORS_DIR: one vector per line of
// space-separated name=value fields, '#' comments and blank lines skipped.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/TestPaths.h"

namespace qlv::testing {

using KnownAnswer = std::map<std::string, std::string>;

// All vectors of a file; throws when the file is missing so that a renamed
// file cannot pass silently with zero vectors.
inline std::vector<KnownAnswer> ReadKnownAnswers(const std::string& fileName) {
  const std::string path = std::string(QLV_VECTORS_DIR) + "/" + fileName;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<KnownAnswer> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    KnownAnswer fields;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      const std::string field = line.substr(pos, end - pos);
      const size_t eq = field.find('=');  // base64 values may end in '='
      if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
      pos = end + 1;
    }
    if (!fields.empty()) out.push_back(std::move(fields));
  }
  if (out.empty()) throw std::runtime_error("no vectors in " + path);
  return out;
}

inline std::string FromHex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("bad hex digit");
  };
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace qlv::testing
