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
  void SetupKey(const void* Key, int32_t Size) override;
  void EncodeBlock(const void* Source, void* Dest, int32_t Size) const override;
  void DecodeBlock(const void* Source, void* Dest, int32_t Size) const override;
  void EncodeBlocks(const uint8_t* Source, uint8_t* Dest, size_t Count) const override;
  void DecodeBlocks(const uint8_t* Source, uint8_t* Dest, size_t Count) const override;
};

}  // namespace qlv
