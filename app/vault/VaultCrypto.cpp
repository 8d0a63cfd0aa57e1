// The digest's own state (SHA256_CTX), marked deprecated since OpenSSL 3.0
// and still in it, is the one form of it the library copies without an
// allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "app/vault/VaultCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/vault/VaultText.h"
#include "app/vault/SecretEncoding.h"

namespace qlv::vault {

namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Bounds the work one stored value can ask for, at nearly 17 times kMasterIterations.
constexpr uint32_t kMaxIterations = 10000000;

using TKeyBytes = std::array<uint8_t, TEntryKey::kSize>;

// Wipes its bytes when it goes.
struct TWipedKey {
  TKeyBytes Bytes{};
  // OPENSSL_cleanse, since a plain fill of memory about to go may be optimised away.
  ~TWipedKey() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

// Throws rather than return, so no salt or nonce is used with bytes that were not filled.
void RandomBytes(uint8_t* out, size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error("No random bytes from the crypto library");
}

// PBKDF2 with HMAC-SHA-256 (RFC 8018), the keyed inner and outer digest
// states set up once and copied for each iteration: the library's
// PKCS5_PBKDF2_HMAC sets up and frees a digest context twice an iteration,
// most of a derivation's time and nearly all of it under a memory checker.
void DeriveMaster(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations, TWipedKey& m) {
  static_assert(TEntryKey::kSize == SHA256_DIGEST_LENGTH, "one block of the derivation");
  std::array<uint8_t, SHA256_CBLOCK> pad{};
  const auto* p = reinterpret_cast<const unsigned char*>(password.data());
  // HMAC's rule for keys: one longer than the 64-byte block is replaced by its digest, so 65 bytes
  // become 32 and the rest of the pad stays zero.
  if (password.size() > pad.size()) {
    SHA256(p, password.size(), pad.data());
  } else {
    std::copy(p, p + password.size(), pad.begin());
  }
  SHA256_CTX inner, outer, c;
  for (uint8_t& b : pad) b ^= 0x36;
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad.data(), pad.size());
  // Turns the inner pad into the outer one without the password at hand: a byte b ^ 0x36 becomes b
  // ^ 0x5C.
  for (uint8_t& b : pad) b ^= 0x36 ^ 0x5C;
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad.data(), pad.size());
  // U1 = HMAC(salt || INT(1)), Un = HMAC(Un-1); the key is U1 ^ ... ^ Uc.
  TWipedKey u;
  static constexpr uint8_t kFirstBlock[4] = {0, 0, 0, 1};
  c = inner;
  SHA256_Update(&c, salt.data(), salt.size());
  SHA256_Update(&c, kFirstBlock, sizeof kFirstBlock);
  SHA256_Final(u.Bytes.data(), &c);
  c = outer;
  // u serves as input and then output: Update has taken in the inner digest before Final
  // overwrites it with the outer one.
  SHA256_Update(&c, u.Bytes.data(), u.Bytes.size());
  SHA256_Final(u.Bytes.data(), &c);
  m.Bytes = u.Bytes;
  // U1 is already in m, so the loop starts at 1: a count of 600000 runs it 599999 times. A count
  // of 0 would give the same key as 1; the parser refuses 0.
  for (uint32_t i = 1; i < iterations; ++i) {
    c = inner;
    SHA256_Update(&c, u.Bytes.data(), u.Bytes.size());
    SHA256_Final(u.Bytes.data(), &c);
    c = outer;
    SHA256_Update(&c, u.Bytes.data(), u.Bytes.size());
    SHA256_Final(u.Bytes.data(), &c);
    for (size_t k = 0; k < m.Bytes.size(); ++k) m.Bytes[k] ^= u.Bytes[k];
  }
  // The pad and the digest states can stand in for the password in a derivation, so they are wiped
  // too; u wipes itself.
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&c, sizeof c);
}

// Derives a separate 32-byte value from M for each label. The verifier is stored in the open, and
// the different label keeps it from giving the entry key away.
void Hmac(const TWipedKey& key, std::string_view label, TWipedKey& out) {
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.Bytes.data(), static_cast<int>(key.Bytes.size()),
           reinterpret_cast<const unsigned char*>(label.data()), label.size(), out.Bytes.data(), &size) == nullptr ||
      size != out.Bytes.size())
    throw std::runtime_error("HMAC failed");
}

// Seal and open must build the same bytes, hence the trimming of a key that may come back padded.
// The 0 byte keeps the parts apart: "AB" with "C" differs from "A" with "BC".
std::string AssociatedData(std::string_view pwKey, std::string_view column) {
  std::string data = TrimBlanks(pwKey);
  data.push_back('\0');
  data.append(column);
  return data;
}

// Frees the context on every way out, the throws in SealSecret included.
struct TCipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, TCipherContextFree>;

}  // namespace

TEntryKey::TEntryKey() : FBytes(static_cast<uint8_t*>(OPENSSL_secure_zalloc(kSize))) {
  if (FBytes == nullptr) throw std::bad_alloc();
}

TEntryKey::~TEntryKey() { OPENSSL_secure_clear_free(FBytes, kSize); }

// Keeps the allocation, so the same object can take a key again through Assign, as when the locked
// window is opened.
void TEntryKey::Clear() {
  OPENSSL_cleanse(FBytes, kSize);
  FSet = false;
}

void TEntryKey::Assign(std::span<const uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), FBytes);
  FSet = true;
}

// Must run before the first TEntryKey is made, as earlier allocations come from the ordinary heap.
// The smallest block is 32 bytes, just one key, so 16384 bytes hold at most 512.
void InitSecureHeap() {
  if (CRYPTO_secure_malloc_initialized() == 0) CRYPTO_secure_malloc_init(16384, 32);
}

std::optional<TMasterPasswordHash> ParseMasterPasswordHash(std::string_view stored) {
  if (!IsMasterPasswordHash(stored)) return std::nullopt;
  std::string_view rest = stored.substr(kMasterHashPrefix.size());
  const size_t d1 = rest.find('$');
  if (d1 == std::string_view::npos) return std::nullopt;
  const size_t d2 = rest.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  TMasterPasswordHash parsed;
  const std::string_view count = rest.substr(0, d1);
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), parsed.Iterations);
  // from_chars stops at the first character that is no digit, so "600000x" is caught by the end
  // check, and 4294967296 by the range error. The test for an empty count must stay ahead of
  // count[0].
  if (error != std::errc() || end != count.data() + count.size() || count.empty() || count[0] == '0' ||
      parsed.Iterations > kMaxIterations)
    return std::nullopt;
  // A further "$" would land in the verifier part and fail there, being outside the base64
  // alphabet.
  auto salt = DecodeBase64Exact(rest.substr(d1 + 1, d2 - d1 - 1));
  auto verifier = DecodeBase64Exact(rest.substr(d2 + 1));
  if (!salt || !verifier || salt->size() != kSaltSize || verifier->size() != TEntryKey::kSize) return std::nullopt;
  parsed.Salt = std::move(*salt);
  parsed.Verifier = std::move(*verifier);
  return parsed;
}

// Looks at the prefix only; a value that passes may still fail to parse.
bool IsMasterPasswordHash(std::string_view stored) { return stored.starts_with(kMasterHashPrefix); }

// One derivation yields both the verifier and the entry key. The result has 88 characters at the
// present count: 15 of prefix, 6 digits, 22 of salt, 43 of verifier and two "$".
std::string HashMasterPassword(std::string_view password, TEntryKey* entryKey) {
  std::array<uint8_t, kSaltSize> salt;
  RandomBytes(salt.data(), salt.size());
  TWipedKey m, verifier;
  DeriveMaster(password, salt, kMasterIterations, m);
  Hmac(m, "verify", verifier);
  if (entryKey != nullptr) {
    TWipedKey key;
    Hmac(m, "entries", key);
    entryKey->Assign(key.Bytes);
  }
  return std::string(kMasterHashPrefix) + std::to_string(kMasterIterations) + "$" + EncodeBase64(salt) + "$" +
         EncodeBase64(verifier.Bytes);
}

bool VerifyMasterPassword(std::string_view password, std::string_view stored, TEntryKey* entryKey) {
  const std::optional<TMasterPasswordHash> parsed = ParseMasterPasswordHash(TrimBlanks(stored));
  if (!parsed) {
    SpendMasterDerivation(password);
    return false;
  }
  TWipedKey m, verifier;
  // Uses the count stored with the hash, so hashes made with another count still verify after
  // kMasterIterations changes.
  DeriveMaster(password, parsed->Salt, parsed->Iterations, m);
  Hmac(m, "verify", verifier);
  // The entry key is derived only past this point; after a wrong password the caller's key object
  // is as it was.
  if (CRYPTO_memcmp(verifier.Bytes.data(), parsed->Verifier.data(), verifier.Bytes.size()) != 0) return false;
  if (entryKey != nullptr) {
    TWipedKey key;
    Hmac(m, "entries", key);
    entryKey->Assign(key.Bytes);
  }
  return true;
}

void SpendMasterDerivation(std::string_view password) {
  static constexpr std::array<uint8_t, kSaltSize> kNoSalt{};
  TWipedKey m;
  DeriveMaster(password, kNoSalt, kMasterIterations, m);
}

bool VerifyLegacyMasterPassword(std::u16string_view password, std::u16string_view stored) {
  // The column may hand the value back padded with blanks.
  const std::u16string expected = EncodeSecret(password);
  const std::u16string actual = TrimBlanks(stored);
  // CRYPTO_memcmp takes one length for both sides, so the sizes must agree first; it counts bytes,
  // hence the factor for char16_t.
  if (expected.size() != actual.size()) return false;
  return CRYPTO_memcmp(expected.data(), actual.data(), expected.size() * sizeof(char16_t)) == 0;
}

std::string SealSecret(const TEntryKey& key, std::string_view plain, std::string_view pwKey, std::string_view column) {
  // Comes before the key check, so an empty field can be saved without a key; OpenSecret likewise
  // gives an empty value back without one.
  if (plain.empty()) return {};
  if (key.Empty()) throw std::runtime_error("No entry key");
  const std::string aad = AssociatedData(pwKey, column);
  // Nonce, ciphertext and tag in one buffer: 20 bytes of text make 12 + 20 + 16 = 48, which is 64
  // characters of base64 and 67 with the prefix.
  std::vector<uint8_t> out(kNonceSize + plain.size() + kTagSize);
  // A fresh nonce for each call: GCM loses its protection when one is used twice with the same
  // key. Equal texts therefore give different stored values.
  RandomBytes(out.data(), kNonceSize);
  TCipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The order matters: cipher, nonce length, then key and nonce; the associated data (null output)
  // before the text; the tag only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes().data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + plain.size()) != 1)
    throw std::runtime_error("Encryption failed");
  return std::string(kSecretPrefix) + EncodeBase64(out);
}

std::optional<std::string> OpenSecret(const TEntryKey& key, std::string_view stored, std::string_view pwKey,
                                      std::string_view column) {
  const std::string value = TrimBlanks(stored);
  // Points the view at the trimmed copy, which has to live as long as `stored` is read.
  stored = value;
  if (stored.empty()) return std::string();
  // Nothing means "cannot be opened" and must not be taken for the empty string returned above.
  if (key.Empty() || !stored.starts_with(kSecretPrefix)) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = DecodeBase64Exact(stored.substr(kSecretPrefix.size()));
  // Keeps the subtraction below from wrapping around; exactly 28 bytes leave a text of length 0.
  if (!bytes || bytes->size() < kNonceSize + kTagSize) return std::nullopt;
  const std::string aad = AssociatedData(pwKey, column);
  const size_t size = bytes->size() - kNonceSize - kTagSize;
  std::string plain(size, '\0');
  uint8_t* tag = bytes->data() + kNonceSize + size;
  TCipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // Follows the order of SealSecret, except that the tag is handed in before the final step, which
  // checks it. Until that succeeds `plain` holds unverified text, so on failure it is wiped and
  // not returned.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes().data(), bytes->data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                              bytes->data() + kNonceSize, static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace qlv::vault
