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
  // Size <= 16 gives a 128-bit key, 17..24 a 192-bit and more a 256-bit
  // key, zero-padded; bytes past the 32nd are ignored.
  void SetupKey(const void* Key, int32_t Size) override;
  void EncodeBlock(const void* Source, void* Dest, int32_t Size) const override;
  void DecodeBlock(const void* Source, void* Dest, int32_t Size) const override;
  void EncodeBlocks(const uint8_t* Source, uint8_t* Dest, size_t Count) const override;
  void DecodeBlocks(const uint8_t* Source, uint8_t* Dest, size_t Count) const override;
  // CBC and CTS chaining with the feedback held in registers.
  void EncodeChain(TCipherMode Mode, const uint8_t* Source, uint8_t* Dest, size_t Count,
                   uint8_t* Feedback) const override;
};

}  // namespace qlv
