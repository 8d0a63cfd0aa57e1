// Helpers for checking concrete ciphers: single blocks through the ECB mode
// of the framework, known-answer files in both directions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KnownAnswerFile.h"
#include "engine/crypto/CryptCipher.h"

namespace qlv::testing {

inline std::string EcbEncode(TCryptCipher& c, const std::string& key, const std::string& pt) {
  c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0);
  c.SetMode(cmECBx);
  std::string out(pt.size(), '\0');
  c.Encode(pt.data(), out.data(), static_cast<int32_t>(pt.size()));
  return out;
}

inline std::string EcbDecode(TCryptCipher& c, const std::string& key, const std::string& ct) {
  c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0);
  c.SetMode(cmECBx);
  std::string out(ct.size(), '\0');
  c.Decode(ct.data(), out.data(), static_cast<int32_t>(ct.size()));
  return out;
}

// Every key=/pt=/ct= vector of `file` whose key length `accept` admits, in
// both directions, on a fresh cipher from `make`. Returns the number checked.
template <class Make, class Accept>
int CheckKnownAnswers(const std::string& file, Make make, Accept accept) {
  int checked = 0;
  for (const auto& v : ReadKnownAnswers(file)) {
    const std::string key = FromHex(v.at("key")), pt = FromHex(v.at("pt")), ct = FromHex(v.at("ct"));
    if (!accept(key.size())) continue;
    std::unique_ptr<TCryptCipher> c = make(key.size());
    EXPECT_EQ(ToHex(EcbEncode(*c, key, pt)), v.at("ct")) << file << " key " << v.at("key");
    EXPECT_EQ(ToHex(EcbDecode(*c, key, ct)), v.at("pt")) << file << " key " << v.at("key");
    ++checked;
  }
  return checked;
}

}  // namespace qlv::testing
