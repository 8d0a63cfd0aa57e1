// RIPEMD-128 and RIPEMD-256, the digests that turn a password into a cipher
// key. Both give exactly the published algorithms' digests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/crypto/CryptHash.h"

namespace qlv {

class THash_RipeMD128 : public THashBaseMD4 {
 public:
  // The 16-byte digest of BufferSize bytes (none for BufferSize <= 0),
  // encoded with Format (null: the raw bytes).
  static std::string CalcBuffer(const void* Buffer, int32_t BufferSize, const TCryptFormat* Format = nullptr);

 protected:
  void TransformBlock(const uint8_t* Block) override;
};

class THash_RipeMD256 : public THashBaseMD4 {
 public:
  // The 32-byte digest of BufferSize bytes, encoded with Format.
  static std::string CalcBuffer(const void* Buffer, int32_t BufferSize, const TCryptFormat* Format = nullptr);

  int32_t DigestSize() const override { return 32; }

 protected:
  void InitState() override;
  void TransformBlock(const uint8_t* Block) override;
};

}  // namespace qlv
