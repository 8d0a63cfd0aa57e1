// TCipher_Twofish: Twofish with 16 rounds on 16-byte blocks and keys of
// 128, 192 or 256 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/crypto/CryptCipher.h"

namespace qlv {

class TCipher_Twofish : public TCryptCipher {
 public:
  TCipher_Twofish() : TCryptCipher(Context()) {}

  // Schedule: the 40 round subkeys, then four 256-entry tables that fold
  // the key-dependent S-boxes and the MDS matrix together.
  static TCipherContext Context() { return {32, 16, 16, 4256, false}; }

 protected:
  // `size` <= 16 gives a 128-bit key, 17..24 a 192-bit and more a 256-bit
  // key, zero-padded; bytes past the 32nd are ignored.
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
