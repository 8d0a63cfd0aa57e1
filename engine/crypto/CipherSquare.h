// TCipher_Square: the Square block cipher (128-bit block and key, 8 rounds),
// as its designers' reference implementation defines it.
//
// Only the first 16 key bytes count; a shorter key is padded with zero
// bytes. The schedule area holds nine encryption round keys followed by
// nine decryption round keys.
#pragma once

#include <cstdint>

#include "engine/crypto/CryptCipher.h"

namespace qlv {

class TCipher_Square : public TCryptCipher {
 public:
  TCipher_Square() : TCryptCipher(Context()) {}

  static TCipherContext Context() {
    return {.KeySize = 16, .BlockSize = 16, .BufferSize = 16, .UserSize = 288, .UserSave = false};
  }

 protected:
  void SetupKey(const void* userKey, int32_t size) override;
  void EncodeBlock(const void* source, void* dest, int32_t size) const override;
  void DecodeBlock(const void* source, void* dest, int32_t size) const override;
  void EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const override;
  void DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const override;
};

}  // namespace qlv
