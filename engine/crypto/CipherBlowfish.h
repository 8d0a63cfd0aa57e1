// TCipher_Blowfish: Blowfish with 16 rounds on 8-byte blocks, each block
// read and written as two big-endian 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/crypto/CryptCipher.h"

namespace qlv {

class TCipher_Blowfish : public TCryptCipher {
 public:
  TCipher_Blowfish() : TCryptCipher(Context()) {}

  // Key up to 56 meaningful bytes; schedule P[18] then S[4][256].
  static TCipherContext Context() { return {56, 8, 8, 4168, false}; }

 protected:
  // The standard schedule, the key bytes repeated cyclically over the 18
  // subkeys; every length is taken as it is (a 0-byte key leaves the
  // subkeys at their initial values before the schedule's encryptions).
  void SetupKey(const void* userKey, int32_t size) override;
  void EncodeBlock(const void* source, void* dest, int32_t size) const override;
  void DecodeBlock(const void* source, void* dest, int32_t size) const override;
  void EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const override;
  void DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const override;
  // CBC and CTS chaining with the feedback held in registers.
  void EncodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                   uint8_t* feedback) const override;
};

}  // namespace qlv
