// TCipher_Rijndael: AES (128-bit block; 128-, 192- or 256-bit key).
//
// Key lengths: up to 16 bytes give AES-128, 17..24 AES-192, more AES-256;
// a short key is padded with zero bytes, of a longer one only the first 32
// bytes count. The schedule area holds the encryption round keys followed by
// the decryption keys of the equivalent inverse cipher. Blocks go through
// the processor's AES instructions where it has them, else through tables.
#pragma once

#include <cstdint>

#include "engine/crypto/CryptCipher.h"

namespace qlv {

class TCipher_Rijndael : public TCryptCipher {
 public:
  TCipher_Rijndael() : TCryptCipher(Context()) {}

  static TCipherContext Context() {
    return {.KeySize = 32, .BlockSize = 16, .BufferSize = 16, .UserSize = 480, .UserSave = false};
  }

  // Round count of the current key: 10, 12 or 14 (0 before Init).
  int32_t Rounds() const { return FRounds; }

  // Whether this processor has the AES instructions.
  static bool HardwareAvailable();
  // Whether ciphers keyed from now on use them (default: where available).
  // Switching it off forces the table code, so both paths can be checked.
  static void SetHardwareEnabled(bool enabled);
  static bool HardwareEnabled();
  // Blocks per AES instruction the processor can do: 1 (128-bit registers),
  // 2 or 4 (VAES on 256- or 512-bit registers); 0 without AES instructions.
  static int32_t WidestAvailable();
  // The most blocks per instruction that ciphers keyed from now on use
  // (default: no limit); a lower limit forces the narrower code.
  static void SetWidthLimit(int32_t blocks);
  static int32_t WidthLimit();

 protected:
  void SetupKey(const void* userKey, int32_t size) override;
  void EncodeBlock(const void* source, void* dest, int32_t size) const override;
  void DecodeBlock(const void* source, void* dest, int32_t size) const override;
  void EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const override;
  void DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const override;
  void EncodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                   uint8_t* feedback) const override;
  void DecodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                   uint8_t* feedback) const override;
  void EncodeChains(TCipherMode mode, const uint8_t* const* sources, uint8_t* const* dests, size_t count,
                    size_t blocks, const uint8_t* vector) const override;

 private:
  int32_t FRounds = 0;
  bool FHardware = false;
  int32_t FWidth = 0;  // blocks per AES instruction, when FHardware
};

}  // namespace qlv
