// RIPEMD-128 and RIPEMD-256, the digests that turn a password into a cipher
// key. Both give exactly the published algorithms' digests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/crypto/CryptHash.h"

namespace qlv {

class THash_RipeMD128 : public THashBaseMD4 {
 public:
  // The 16-byte digest of `bufferSize` bytes (none for `bufferSize` <= 0),
  // encoded with `format` (null: the raw bytes).
  static std::string CalcBuffer(const void* buffer, int32_t bufferSize, const TCryptFormat* format = nullptr);

 protected:
  void TransformBlock(const uint8_t* block) override;
};

class THash_RipeMD256 : public THashBaseMD4 {
 public:
  // The 32-byte digest of `bufferSize` bytes, encoded with `format`.
  static std::string CalcBuffer(const void* buffer, int32_t bufferSize, const TCryptFormat* format = nullptr);

  int32_t DigestSize() const override { return 32; }

 protected:
  void InitState() override;
  void TransformBlock(const uint8_t* block) override;
};

}  // namespace qlv
