// What guards the vault's secrets: the master password is kept as a salted
// PBKDF2-HMAC-SHA256 hash; its derived key M gives a verifier
// HMAC-SHA256(M, "verify") and the entry key HMAC-SHA256(M, "entries"),
// with which the secret columns of an entry are sealed by AES-256-GCM.
//
// Stored master password (base64 without padding):
//   $pbkdf2-sha256$<iterations>$<16-byte salt>$<32-byte verifier>
// Stored secret (empty stays empty):
//   $1$<12-byte nonce, ciphertext, 16-byte tag>
// The sealed data is the UTF-8 text; the associated data is the row's
// trimmed PW_KEY, a 0 byte and the column's name, so a value moved to
// another row or column no longer opens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlv::vault {

inline constexpr uint32_t kMasterIterations = 600000;
inline constexpr std::string_view kMasterHashPrefix = "$pbkdf2-sha256$";
inline constexpr std::string_view kSecretPrefix = "$1$";

// The 32-byte entry key in the crypto library's locked heap (when the
// program set one up), wiped when it goes.
class TEntryKey {
 public:
  static constexpr size_t kSize = 32;
  TEntryKey();
  ~TEntryKey();
  TEntryKey(const TEntryKey&) = delete;
  TEntryKey& operator=(const TEntryKey&) = delete;

  bool Empty() const { return !FSet; }
  void Clear();
  std::span<const uint8_t, kSize> Bytes() const { return std::span<const uint8_t, kSize>(FBytes, kSize); }
  void Assign(std::span<const uint8_t, kSize> bytes);

 private:
  uint8_t* FBytes;
  bool FSet = false;
};

// Sets aside the locked heap the entry keys live in; once, at start-up.
void InitSecureHeap();

// A new salt each time; `entryKey` (when given) receives the entry key of
// the same derivation.
std::string HashMasterPassword(std::string_view password, TEntryKey* entryKey = nullptr);
// The parts of a stored hash; nothing unless every part is in form (16-byte
// salt, 32-byte verifier, 1 to 10,000,000 iterations without a leading 0).
struct TMasterPasswordHash {
  uint32_t Iterations = 0;
  std::vector<uint8_t> Salt, Verifier;
};
std::optional<TMasterPasswordHash> ParseMasterPasswordHash(std::string_view stored);

// Whether `stored` has the hash's form (else it is a value of an older
// version, in the 6-bit text form).
bool IsMasterPasswordHash(std::string_view stored);
// True when `password` gives the stored verifier (compared in constant
// time); then `entryKey` (when given) receives the entry key. A stored
// value out of form, or an iteration count beyond 10,000,000, is false
// after the same single derivation.
bool VerifyMasterPassword(std::string_view password, std::string_view stored, TEntryKey* entryKey = nullptr);
// One derivation whose answer is dropped: what a check of an unknown name
// costs, so the time does not tell names apart.
void SpendMasterDerivation(std::string_view password);

// Checks the typed password of an older version's row against its stored
// 6-bit text in constant time.
bool VerifyLegacyMasterPassword(std::u16string_view password, std::u16string_view stored);

std::string SealSecret(const TEntryKey& key, std::string_view plain, std::string_view pwKey, std::string_view column);
// Nothing when the value is out of form, cut off or changed, or belongs to
// another row, column or key.
std::optional<std::string> OpenSecret(const TEntryKey& key, std::string_view stored, std::string_view pwKey,
                                      std::string_view column);

}  // namespace qlv::vault
