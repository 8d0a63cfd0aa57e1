/*
 * Encrypts and decrypts caller buffers with the algorithm, mode and key settings held in a
 * TQLVCryptoInfo. A call checks the settings with Select, gets a keyed cipher from the record's
 * cache and runs the data through it; PrepareCipher does the keying only when the cache has no
 * entry for these settings. Entries are not changed once published, so threads share them through
 * const calls. They live until the cache is released, assigned from another or destroyed.
 */
#include "engine/crypto/QLVBufferEncryption.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherRijndael.h"
#include "engine/crypto/CipherSquare.h"
#include "engine/crypto/CipherTwofish.h"
#include "engine/crypto/CryptCipher.h"
#include "engine/crypto/CryptObject.h"
#include "engine/crypto/HashRipeMD.h"
#include "engine/crypto/QLVCryptoMessages.h"

namespace qlv {

namespace {

constexpr int32_t kErrUnknownAlgorithm = 10027;
constexpr int32_t kErrUnknownMode = 10028;

enum class PasswordDigest { RipeMD128, RipeMD256 };

// The digest sets the key length for passwords: RipeMD128 gives 16 bytes and RipeMD256 gives 32,
// which is the sole difference between the two Rijndael entries and between the two Twofish ones.
struct AlgorithmEntry {
  TCryptCipherClass create;
  PasswordDigest digest;
};

// Indexed by TQLVCryptoAlgorithm; entry 0 (craNone) is never used.
const AlgorithmEntry kAlgorithms[] = {
    {nullptr, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_Rijndael>, PasswordDigest::RipeMD128},
    {&CreateCipher<TCipher_Rijndael>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_Blowfish>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_Twofish>, PasswordDigest::RipeMD128},
    {&CreateCipher<TCipher_Twofish>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_Square>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_1DES>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_2DES>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_2DDES>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_3DES>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_3DDES>, PasswordDigest::RipeMD256},
    {&CreateCipher<TCipher_3TDES>, PasswordDigest::RipeMD256},
};
// One entry per value from 0 to the maximum, so the range check in Select is enough for indexing.
static_assert(std::size(kAlgorithms) == kMaxCryptoAlgorithm + 1);

// Indexed by TQLVCryptoMode. acmCFS8 maps to the 8-bit OFB mode: files
// were written that way, so it stays.
constexpr TCipherMode kModes[] = {cmCTSx, cmCBCx, cmCFBx, cmOFBx, cmCFSx, cmECBx, cmCFB8, cmOFB8, cmOFB8};
static_assert(std::size(kModes) == kMaxCryptoMode + 1);

// The validated choices of one call; raises the engine's errors otherwise.
struct Selection {
  const AlgorithmEntry* algorithm;
  TCipherMode mode;
};

// craNone passes the range check and would yield a null factory, so both callers return before
// this point for craNone.
Selection Select(const TQLVCryptoInfo& info) {
  if (info.CryptoAlgorithm > kMaxCryptoAlgorithm) {
    RaiseQLV(kErrUnknownAlgorithm, msg::SUnknownCryptoAlgorithm, {static_cast<int32_t>(info.CryptoAlgorithm)});
  }
  if (info.CryptoMode > kMaxCryptoMode) {
    RaiseQLV(kErrUnknownMode, msg::SUnknownCryptoMode, {static_cast<int32_t>(info.CryptoMode)});
  }
  return {&kAlgorithms[info.CryptoAlgorithm], kModes[info.CryptoMode]};
}

// Wipes the digest string however the scope is left.
struct DigestGuard {
  std::string digest;
  ~DigestGuard() { OverwriteByteString(digest); }
};

std::unique_ptr<TCryptCipher> PrepareCipher(const TQLVCryptoInfo& info, const Selection& sel) {
  std::unique_ptr<TCryptCipher> cipher = sel.algorithm->create();
  cipher->SetMode(sel.mode);
  // A stored size above the array's capacity is cut to it, so Init is not given a length that runs
  // past the vector.
  const int32_t ivSize = info.UseInitVector ? std::min<int32_t>(info.InitVectorSize, kMaxCryptoInitVectorSize) : 0;
  // A password takes precedence: KeyInfo supplies the key only when the password is empty.
  if (!info.Password.empty()) {
    DigestGuard key;
    const int32_t pwdSize =
        static_cast<int32_t>(std::min<size_t>(info.Password.size(), static_cast<size_t>(INT32_MAX)));
    key.digest = sel.algorithm->digest == PasswordDigest::RipeMD128
                     ? THash_RipeMD128::CalcBuffer(info.Password.data(), pwdSize)
                     : THash_RipeMD256::CalcBuffer(info.Password.data(), pwdSize);
    cipher->Init(key.digest.data(), static_cast<int32_t>(key.digest.size()), info.InitVector.data(), ivSize, 0xFF);
  } else {
    const int32_t keySize = std::min<int32_t>(info.KeyInfo.KeySize, kMaxCryptoKeySize);
    cipher->Init(info.KeyInfo.Key.data(), keySize, info.InitVector.data(), ivSize, 0xFF);
  }
  return cipher;
}

}  // namespace

// The prepared cipher and the settings it was made from. Everything here
// is key material and is overwritten on release.
struct TQLVCryptoKeyCache::Entry {
  TQLVCryptoKey keyInfo;
  std::array<uint8_t, kMaxCryptoInitVectorSize> initVector{};
  uint16_t initVectorSize = 0;
  std::string password;
  uint8_t algorithm = craNone;
  uint8_t mode = acmCTS;
  bool useInitVector = false;
  std::unique_ptr<const TCryptCipher> cipher;

  Entry(const TQLVCryptoInfo& info, const Selection& sel)
      : keyInfo(info.KeyInfo),
        initVector(info.InitVector),
        initVectorSize(info.InitVectorSize),
        password(info.Password),
        algorithm(info.CryptoAlgorithm),
        mode(info.CryptoMode),
        useInitVector(info.UseInitVector),
        cipher(PrepareCipher(info, sel)) {}

  ~Entry() {
    OverwriteBuffer(&keyInfo, sizeof keyInfo);
    OverwriteBuffer(initVector.data(), static_cast<int32_t>(initVector.size()));
    OverwriteByteString(password);
  }

  // Must cover every setting PrepareCipher reads, or a cipher made for other settings would be
  // handed out. It also compares bytes that have no effect, such as the vector while UseInitVector
  // is false; a difference there costs another entry, not a wrong result.
  bool Matches(const TQLVCryptoInfo& info) const {
    return algorithm == info.CryptoAlgorithm && mode == info.CryptoMode && useInitVector == info.UseInitVector &&
           initVectorSize == info.InitVectorSize && keyInfo.KeySize == info.KeyInfo.KeySize &&
           keyInfo.Key == info.KeyInfo.Key && initVector == info.InitVector && password == info.Password;
  }
};

TQLVCryptoKeyCache::TQLVCryptoKeyCache() noexcept = default;
TQLVCryptoKeyCache::~TQLVCryptoKeyCache() = default;
// A copy starts with no entries and its own lock, and prepares its ciphers anew on first use.
TQLVCryptoKeyCache::TQLVCryptoKeyCache(const TQLVCryptoKeyCache&) noexcept {}

TQLVCryptoKeyCache& TQLVCryptoKeyCache::operator=(const TQLVCryptoKeyCache& other) noexcept {
  if (this != &other) Release();
  return *this;
}

void TQLVCryptoKeyCache::Release() noexcept {
  // Declared before the guard, so it is destroyed after the unlock and the entries are wiped
  // outside the lock. No other thread may still be using a cipher from this cache, since the
  // reference Acquire gave it would dangle.
  std::vector<std::unique_ptr<Entry>> old;
  std::lock_guard<std::mutex> guard(FLock);
  FCurrent.store(nullptr, std::memory_order_relaxed);
  old.swap(FEntries);
}

class TQLVCryptoKeyCacheAccess {
 public:
  // The prepared cipher for the settings `info` holds now. The common case
  // reads one pointer and compares: threads sharing a record write nothing
  // shared, so they do not slow each other down.
  static const TCryptCipher& Acquire(const TQLVCryptoInfo& info, const Selection& sel) {
    using Entry = TQLVCryptoKeyCache::Entry;
    TQLVCryptoKeyCache& cache = info.Cache;
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // entry behind it.
    const Entry* current = cache.FCurrent.load(std::memory_order_acquire);
    if (current != nullptr && current->Matches(info)) return *current->cipher;
    std::lock_guard<std::mutex> guard(cache.FLock);
    // A replaced entry stays alive: another thread may still be comparing
    // with it. Settings the record had before are found again.
    const Entry* found = nullptr;
    // The search runs under the lock because another thread may have added the same settings while
    // this one waited.
    for (const std::unique_ptr<Entry>& e : cache.FEntries) {
      if (e->Matches(info)) found = e.get();
    }
    if (found == nullptr) {
      // Growth of the vector moves its pointers but not the entries, so FCurrent and the
      // references handed out remain valid. If the constructor throws, the cache is unchanged.
      cache.FEntries.push_back(std::make_unique<Entry>(info, sel));
      found = cache.FEntries.back().get();
    }
    // Settings used in the order A, B, A leave two entries: the third call finds the first entry
    // and publishes it again.
    cache.FCurrent.store(found, std::memory_order_release);
    return *found->cipher;
  }
};

namespace {

void Transform(const TQLVCryptoInfo& info, std::span<uint8_t> buffer, bool encoding) {
  if (info.CryptoAlgorithm == craNone) return;
  SetEncryptionInUse(true);
  const TCryptCipher& cipher = TQLVCryptoKeyCacheAccess::Acquire(info, Select(info));
  if (encoding) {
    cipher.EncodeMessage(buffer.data(), buffer.data(), buffer.size());
  } else {
    cipher.DecodeMessage(buffer.data(), buffer.data(), buffer.size());
  }
}

}  // namespace

void EncryptBuffer(const TQLVCryptoInfo& info, std::span<uint8_t> buffer) { Transform(info, buffer, true); }

void DecryptBuffer(const TQLVCryptoInfo& info, std::span<uint8_t> buffer) { Transform(info, buffer, false); }

void EncryptBuffers(const TQLVCryptoInfo& info, std::span<uint8_t* const> buffers, size_t size) {
  // Passing the same pointers as sources and destinations makes the call work in place.
  EncryptBuffers(info, std::span<const uint8_t* const>(buffers.data(), buffers.size()), buffers, size);
}

void EncryptBuffers(const TQLVCryptoInfo& info, std::span<const uint8_t* const> sources,
                    std::span<uint8_t* const> dests, size_t size) {
  // One count, taken from `sources`, serves both lists, so `dests` must be just as long.
  assert(sources.size() == dests.size());
  if (info.CryptoAlgorithm == craNone || sources.empty()) return;
  SetEncryptionInUse(true);
  const TCryptCipher& cipher = TQLVCryptoKeyCacheAccess::Acquire(info, Select(info));
  cipher.EncodeMessages(sources.data(), dests.data(), sources.size(), size);
}

}  // namespace qlv
