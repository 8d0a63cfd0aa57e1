// The DES family: single DES, two- and three-key triple DES (EDE) on 8-byte
// blocks, and the engine's own 16- and 24-byte block forms, which run the
// EDE stages over two or three DES blocks and exchange words between the
// halves after each stage so that every output byte depends on every input
// byte.
//
// Every DES block is read and written as two big-endian 32-bit words. Keys
// are zero-padded or truncated to 8, 16 or 24 bytes (parity bits are
// ignored); no length is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/crypto/CryptCipher.h"

namespace qlv {

// Single DES, and the base of the whole family: every class differs only in
// its Context, whose KeySize picks the stages (8: one DES; 16: two-key EDE;
// 24: three-key EDE) and whose BlockSize the width (8: the stages cascade
// on one DES block; 16 or 24: they run over two or three DES blocks with the
// word exchanges between them). The block routines here serve them all.
//
// Schedule: the encryption then the decryption schedule of the key, 32
// words each.
class TCipher_1DES : public TCryptCipher {
 public:
  TCipher_1DES() : TCryptCipher(Context()) {}

  static TCipherContext Context() { return {8, 8, 8, 256, false}; }

 protected:
  explicit TCipher_1DES(const TCipherContext& context) : TCryptCipher(context) {}

  // Builds the schedules of the whole DES family: KeySize() bytes of key,
  // zero-padded, as 8-byte keys K1, K2, K3, laid out as below for each class.
  void SetupKey(const void* userKey, int32_t size) override;
  void EncodeBlock(const void* source, void* dest, int32_t size) const override;
  void DecodeBlock(const void* source, void* dest, int32_t size) const override;
  void EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const override;
  void DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const override;
  // CBC and CTS chaining with the feedback held in registers for 8-byte
  // blocks; the wide forms use the framework's chaining.
  void EncodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                   uint8_t* feedback) const override;
};

// C = E_K1(D_K2(E_K1(P))). Schedules: E K1, D K2, D K1, E K2.
class TCipher_2DES : public TCipher_1DES {
 public:
  TCipher_2DES() : TCipher_1DES(Context()) {}

  static TCipherContext Context() { return {16, 8, 8, 512, false}; }

 protected:
  explicit TCipher_2DES(const TCipherContext& context) : TCipher_1DES(context) {}
};

// C = E_K3(D_K2(E_K1(P))). Schedules: E K1, D K2, E K3, D K3, E K2, D K1.
class TCipher_3DES : public TCipher_1DES {
 public:
  TCipher_3DES() : TCipher_1DES(Context()) {}

  static TCipherContext Context() { return {24, 8, 8, 768, false}; }

 protected:
  explicit TCipher_3DES(const TCipherContext& context) : TCipher_1DES(context) {}
};

// Two-key EDE on a 16-byte block: stages E_K1, D_K2, E_K1 on both 8-byte
// halves, with words 1 and 2 exchanged between stages.
class TCipher_2DDES : public TCipher_2DES {
 public:
  TCipher_2DDES() : TCipher_2DES(Context()) {}

  static TCipherContext Context() { return {16, 16, 16, 512, false}; }
};

// Three-key EDE on a 16-byte block: stages E_K1, D_K2, E_K3 on both halves,
// with words 1 and 2 exchanged between stages.
class TCipher_3DDES : public TCipher_3DES {
 public:
  TCipher_3DDES() : TCipher_3DES(Context()) {}

  static TCipherContext Context() { return {24, 16, 16, 768, false}; }
};

// Three-key EDE on a 24-byte block: stages E_K1, D_K2, E_K3 on all three
// 8-byte parts, with words 1 and 2, then 3 and 4, exchanged between stages.
class TCipher_3TDES : public TCipher_3DES {
 public:
  TCipher_3TDES() : TCipher_3DES(Context()) {}

  static TCipherContext Context() { return {24, 24, 24, 768, false}; }
};

}  // namespace qlv
