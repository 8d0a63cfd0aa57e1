// The cipher settings every encrypting component carries: algorithm, chaining
// mode, raw key or password, optional starting vector. Sessions, page
// managers, temporary files, the block packer and backups copy the record as
// a whole and hand it to EncryptBuffer / DecryptBuffer (QLVBufferEncryption.h).
//
// The algorithm and mode numbers are stored in database and backup headers:
// never renumber them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qlv {

enum TQLVCryptoAlgorithm : uint8_t {
  craNone = 0,
  craRijndael_128 = 1,
  craRijndael_256 = 2,
  craBlowfish = 3,
  craTwofish_128 = 4,
  craTwofish_256 = 5,
  craSquare = 6,
  craDES_Single_8 = 7,
  craDES_Double_8 = 8,
  craDES_Double_16 = 9,
  craDES_Triple_8 = 10,
  craDES_Triple_16 = 11,
  craDES_Triple_24 = 12,
};
inline constexpr uint8_t kMaxCryptoAlgorithm = craDES_Triple_24;

enum TQLVCryptoMode : uint8_t {
  acmCTS = 0,
  acmCBC = 1,
  acmCFB = 2,
  acmOFB = 3,
  acmCFS = 4,
  acmECB = 5,
  acmCFB8 = 6,
  acmOFB8 = 7,
  acmCFS8 = 8,  // runs as acmOFB8: files written so depend on it
};
inline constexpr uint8_t kMaxCryptoMode = acmCFS8;

inline constexpr int32_t kMaxCryptoKeySize = 56;
inline constexpr int32_t kMaxCryptoInitVectorSize = 32;

struct TQLVCryptoKey {
  std::array<uint8_t, kMaxCryptoKeySize> Key{};
  uint16_t KeySize = 0;  // meaningful bytes of Key, 0..56
};

// The prepared cipher of one TQLVCryptoInfo: the password digest and the key
// schedule, built on first use and whenever the record's settings no longer
// match the current one. A prepared cipher never changes, so threads sharing
// the record use it at once without locking, each keeping the chaining state
// of its call on its own stack. One is kept per distinct setting the record
// has had, until Release. A copied record starts with an empty cache of its
// own, so copies changed independently never fight over one cache. Released
// key material is overwritten (0x55, 0xAA, 0xFF, 0x00).
class TQLVCryptoKeyCache {
 public:
  TQLVCryptoKeyCache() noexcept;
  ~TQLVCryptoKeyCache();
  TQLVCryptoKeyCache(const TQLVCryptoKeyCache&) noexcept;
  TQLVCryptoKeyCache& operator=(const TQLVCryptoKeyCache&) noexcept;

  // Drops the prepared ciphers now (the record keeps working; the next call
  // prepares again). Like a change of the record's settings, it must not
  // overlap a call that uses the record on another thread.
  void Release() noexcept;

  struct Entry;

 private:
  friend class TQLVCryptoKeyCacheAccess;
  // The entry matching the record's settings when last used; read without
  // the lock, so an entry it has pointed to stays alive until Release.
  std::atomic<const Entry*> FCurrent{nullptr};
  std::mutex FLock;  // guards FEntries and serialises preparing
  std::vector<std::unique_ptr<Entry>> FEntries;
};

// In memory only: never written to a file (the password is a string).
struct TQLVCryptoInfo {
  TQLVCryptoKey KeyInfo;  // used when Password is empty
  std::array<uint8_t, kMaxCryptoInitVectorSize> InitVector{};
  uint16_t InitVectorSize = 0;
  std::string Password;               // 8-bit bytes; non-empty replaces KeyInfo
  uint8_t CryptoAlgorithm = craNone;  // a TQLVCryptoAlgorithm value
  uint8_t CryptoMode = acmCTS;        // a TQLVCryptoMode value
  bool UseInitVector = false;
  mutable TQLVCryptoKeyCache Cache;
};

}  // namespace qlv
