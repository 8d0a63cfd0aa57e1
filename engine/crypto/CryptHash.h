// TCryptHash: the base of the engine's message digests, and THashBaseMD4, the
// Merkle-Damgard padding shared by the MD4 family (RIPEMD-128/256 here).
//
// The base buffers partial blocks and counts message bits; a concrete hash
// supplies the compression of one block and its initial chaining values.
//
// Typical use, which is all the engine needs:
//   std::string key = THash_RipeMD256::CalcBuffer(pwd.data(), pwd.size());
// or, in pieces:
//   THash_RipeMD128 h;
//   h.Init(); h.Calc(p, n); h.Calc(q, m); h.Done();
//   std::string digest = h.DigestStr();   // DigestSize() raw bytes
//   std::string text = h.DigestStr(&TFormat_HEX::Instance());
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/QLVCryptFormat.h"
#include "engine/crypto/CryptObject.h"

namespace qlv {

class TCryptHash : public TCryptObject {
 public:
  TCryptHash() = default;
  // Wipes the chaining state and any pending bytes.
  ~TCryptHash() override;

  // Starts a new message: a fresh, zeroed block buffer, bit count 0 and the
  // initial chaining values.
  void Init();

  // Hashes `dataSize` bytes. Nothing happens for `dataSize` <= 0. Raises
  // ECryptException when Init has not been called (or after Done), and when
  // the 256-bit bit counter would overflow.
  virtual void Calc(const void* data, int32_t dataSize);

  // Pads and compresses the last block; the digest is then at Digest().
  // The block buffer is wiped and released: Calc needs a new Init. Raises
  // ECryptException when there is no message (no Init, or Done twice) and
  // when the message had 2^64 bits or more.
  void Done();

  // The digest bytes (DigestSize() of them), valid after Done; null in the
  // base class.
  virtual const uint8_t* Digest() const { return nullptr; }
  // The digest encoded with `format`; null means TFormat_Copy (raw bytes).
  std::string DigestStr(const TCryptFormat* format = nullptr) const;

  virtual int32_t DigestSize() const { return 0; }
  virtual int32_t BlockSize() const { return 0; }

  // The first padding byte; 0 (the default) means 0x80.
  uint8_t PaddingByte() const { return FPaddingByte; }
  void SetPaddingByte(uint8_t value) { FPaddingByte = value; }

 protected:
  // Compresses one BlockSize() block.
  virtual void TransformBlock(const uint8_t* block) = 0;
  // Loads the initial chaining values.
  virtual void InitState() {}
  // Pads the pending bytes and compresses the last block(s).
  virtual void FinishState() {}

  // Init, Calc, Done on `hash` and its raw digest: the body of every
  // concrete class's CalcBuffer.
  static std::string CalcWith(TCryptHash& hash, const void* buffer, int32_t bufferSize, const TCryptFormat* format);

  // Number of message bits hashed so far, least significant word first.
  uint32_t FCount[8] = {};
  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FBufferSize = 0;
  int32_t FBufferIndex = 0;
  uint8_t FPaddingByte = 0;
};

// MD4-family padding: the padding byte, zeros, and the low 64 bits of the
// bit count little-endian in the last 8 bytes of a 64-byte block. The digest
// is the chaining state read as little-endian words.
class THashBaseMD4 : public TCryptHash {
 public:
  ~THashBaseMD4() override;

  const uint8_t* Digest() const override;
  int32_t DigestSize() const override { return 16; }
  int32_t BlockSize() const override { return 64; }

 protected:
  void InitState() override;
  // Raises ECryptException when the message had 2^64 bits or more.
  void FinishState() override;

  uint32_t FDigest[10] = {};
};

}  // namespace qlv
