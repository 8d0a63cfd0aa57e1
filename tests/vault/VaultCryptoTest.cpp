/*
 * Checks the vault's password hash, the entry key derived with it and the sealing of secrets
 * against a second implementation, the Python script behind RunOracle. Hashes and sealed texts
 * made here are read there, and hashes made there are verified here. VerifyMasterPassword fills
 * the TEntryKey that sealing and opening take, so it has to come first in a test that seals.
 * Several tests share the one hash from PwHash and damage copies of it, never the hash itself.
 */
#include "app/vault/VaultCrypto.h"

#include <gtest/gtest.h>

#include "app/vault/SecretEncoding.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

using vaulttest::RunOracle;

// Writes the high half of a byte first, so 0x0a becomes "0a"; the text has to match the oracle's
// lower-case answer exactly.
std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// One hash for the tests of this file: each costs a full derivation.
const std::string& PwHash() {
  static const std::string hash = HashMasterPassword("pw");
  return hash;
}

TEST(VaultCryptoTest, PythonAcceptsTheHashForItsPasswordOnlyAndDerivesTheSameEntryKey) {
  const std::string& hash = PwHash();
  EXPECT_TRUE(IsMasterPasswordHash(hash));
  EXPECT_LE(hash.size(), 120u);
  EXPECT_EQ(RunOracle({"verify", "pw", hash}), "ok");
  EXPECT_EQ(RunOracle({"verify", "pW", hash}), "bad");
  TEntryKey key;
  ASSERT_TRUE(VerifyMasterPassword("pw", hash, &key));
  EXPECT_EQ(Hex(key.Bytes()), RunOracle({"entrykey", "pw", hash}));
  EXPECT_FALSE(VerifyMasterPassword("pW", hash));
  // A new salt each time.
  EXPECT_NE(HashMasterPassword("pw"), hash);
}

// A password longer than the digest's 64-byte block keys the HMAC by its
// digest; one of exactly 64 bytes keys it as it stands.
TEST(VaultCryptoTest, AHashMadeByPythonVerifies) {
  // In bytes these are 11, 64 and 72 long: below, at and above the block, the last letter of the
  // first and third taking two bytes.
  const std::string passwords[] = {"Kennwort \xc3\xa4", std::string(64, 'k'), std::string(70, 'k') + "\xc3\xa4"};
  for (const std::string& password : passwords) {
    const std::string hash = RunOracle({"hash", password, "009e604a6e419cd6a010ed980eea3d8a"});
    EXPECT_TRUE(VerifyMasterPassword(password, hash + "   ")) << password;
    std::string other = password;
    // Changes just the last byte, 'k' to 'j' or 0xa4 to 0xa5, so a check that cut long passwords
    // short would wrongly accept it.
    other.back() ^= 1;
    EXPECT_FALSE(VerifyMasterPassword(other, hash)) << password;
  }
}

TEST(VaultCryptoTest, DamagedHashesAreRefused) {
  const std::string& hash = PwHash();
  // The prefix takes 15 characters, the six-digit count 21 with it and the next '$' makes 22, so
  // substr(22) keeps salt and digest while the count before them varies.
  std::vector<std::string> damaged{
      hash.substr(0, hash.size() - 1),
      hash.substr(0, 40),
      "$pbkdf2-sha256$",
      "$pbkdf2-sha256$600000$$",
      "$pbkdf2-sha256$99999999999$" + hash.substr(22),
      "$pbkdf2-sha256$0600000$" + hash.substr(22),
      "$pbkdf2-sha256$-1$" + hash.substr(22),
      std::string(10000, '$'),
  };
  // Each refusal costs a derivation: a few places in each part.
  for (size_t i : {15u, 20u, 21u, 22u, 30u, 43u, 44u, 45u, 60u, 86u, 87u}) {
    std::string flipped = hash;
    // At 15 this turns the count's '6' into '7', at 21 its closing '$' into '%'; from 22 on it
    // hits what follows the count.
    flipped[i] ^= 1;
    damaged.push_back(flipped);
  }
  for (const std::string& d : damaged) EXPECT_FALSE(VerifyMasterPassword("pw", d)) << d;
}

TEST(VaultCryptoTest, OlderPasswordsCompareWithTheirTextForm) {
  EXPECT_TRUE(VerifyLegacyMasterPassword(u"pw", u"cHc"));
  // Blanks after the stored text are ignored, but one more real character, as in the "cHcA" below,
  // makes it another password.
  EXPECT_TRUE(VerifyLegacyMasterPassword(u"pw", u"cHc     "));
  EXPECT_FALSE(VerifyLegacyMasterPassword(u"pW", u"cHc"));
  EXPECT_FALSE(VerifyLegacyMasterPassword(u"pw", u"cHcA"));
  EXPECT_FALSE(VerifyLegacyMasterPassword(u"", u"cHc"));
  EXPECT_FALSE(IsMasterPasswordHash("cHc"));
}

TEST(VaultCryptoTest, SealedSecretsOpenInPythonAndOnlyInTheirRowAndColumn) {
  const std::string& hash = PwHash();
  TEntryKey key;
  ASSERT_TRUE(VerifyMasterPassword("pw", hash, &key));
  const std::string secret = "geheim \xe2\x82\xac 12345678901234567890";
  // The row's key has three trailing blanks here and none when the secret is opened: they must not
  // count in what ties a secret to its row.
  const std::string sealed = SealSecret(key, secret, "123456789012345_user1   ", "PW_PW");
  ASSERT_TRUE(sealed.starts_with("$1$"));
  EXPECT_LE(sealed.size(), 300u);
  EXPECT_EQ(RunOracle({"open", "pw", hash, sealed, "123456789012345_user1", "PW_PW"}), secret);
  EXPECT_EQ(OpenSecret(key, sealed + "  ", "123456789012345_user1", "PW_PW"), secret);
  // Equal input has to give different sealed texts, or equal secrets could be recognised in the
  // stored rows.
  EXPECT_NE(SealSecret(key, secret, "k", "PW_PW"), SealSecret(key, secret, "k", "PW_PW"));

  // An empty secret is stored as empty text without a seal, and opening that succeeds with "",
  // unlike the refusals below.
  EXPECT_EQ(SealSecret(key, "", "k", "PW_PW"), "");
  EXPECT_EQ(OpenSecret(key, "", "k", "PW_PW"), "");
  EXPECT_FALSE(OpenSecret(key, sealed, "123456789012345_user2", "PW_PW"));
  EXPECT_FALSE(OpenSecret(key, sealed, "123456789012345_user1", "PW_PIN"));
  TEntryKey other;
  // The same password hashed again has a new salt and so gives another key, which must not open
  // the secret.
  ASSERT_TRUE(VerifyMasterPassword("pw", HashMasterPassword("pw"), &other));
  EXPECT_FALSE(OpenSecret(other, sealed, "123456789012345_user1", "PW_PW"));
  // A key that was never filled refuses to open and throws on sealing, so nothing gets stored
  // under it.
  TEntryKey none;
  EXPECT_FALSE(OpenSecret(none, sealed, "123456789012345_user1", "PW_PW"));
  EXPECT_THROW(SealSecret(none, "x", "k", "PW_PW"), std::exception);

  std::vector<std::string> damaged{sealed.substr(0, sealed.size() - 1), sealed.substr(0, 10), "$1$", "$1$AAAA",
                                   "cHc", sealed.substr(3)};
  for (size_t i = 3; i < sealed.size(); ++i) {
    std::string flipped = sealed;
    // Writing 'B' where 'A' stood and 'A' elsewhere changes the text at every position after the
    // "$1$" mark.
    flipped[i] = flipped[i] == 'A' ? 'B' : 'A';
    damaged.push_back(flipped);
  }
  for (const std::string& d : damaged) EXPECT_FALSE(OpenSecret(key, d, "123456789012345_user1", "PW_PW")) << d;
}

TEST(VaultCryptoTest, ClearingTheEntryKeyWipesIt) {
  TEntryKey key;
  ASSERT_TRUE(VerifyMasterPassword("pw", PwHash(), &key));
  // Shows that the key was filled, so that finding it empty later is the work of Clear.
  EXPECT_FALSE(key.Empty());
  key.Clear();
  EXPECT_TRUE(key.Empty());
  for (uint8_t b : key.Bytes()) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace qlv::vault
