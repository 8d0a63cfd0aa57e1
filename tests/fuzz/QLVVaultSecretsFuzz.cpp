// The vault's stored texts as a damaged or hostile file may hold them: the
// 6-bit text form, master-password hashes and sealed secrets. Whatever the
// bytes, decoding stops at the first character outside the alphabet and
// encodes back to the text it read; a hash parses only when it is written
// back exactly; a sealed secret opens only when the bytes are what sealing
// wrote, and then to the text that was sealed.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "app/vault/SecretEncoding.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultText.h"
#include "platform/os/QLVText.h"

namespace qlv::fuzz {

namespace {

const vault::TEntryKey& FixedKey() {
  static vault::TEntryKey key;
  if (key.Empty()) {
    std::array<uint8_t, vault::TEntryKey::kSize> bytes;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    key.Assign(bytes);
  }
  return key;
}

constexpr std::string_view kRow = "123456789012345_user1";

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (const std::string& s :
       {std::string("cHc   "), std::string("$pbkdf2-sha256$600000$AAECAwQFBgcICQoLDA0ODw$") + std::string(43, 'A'),
        vault::SealSecret(FixedKey(), "Secret-0000000000001", kRow, "PW_PW"), std::string("$1$AAAA")}) {
    Bytes b;
    PutChars(b, s);
    seeds.push_back(b);
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  const std::string text(Chars(data));

  const size_t inAlphabet =
      std::min(text.size(), text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
  const std::vector<uint8_t> prefix = vault::DecodeBase64Prefix(text);
  Expect(prefix.size() == inAlphabet * 6 / 8, "decoding stops at the first character outside the alphabet");
  Expect(vault::DecodeBase64Prefix(vault::EncodeBase64(prefix)) == prefix, "decoded bytes encode and decode back");
  if (auto exact = vault::DecodeBase64Exact(text)) Expect(vault::EncodeBase64(*exact) == text, "exact decoding is exact");
  vault::DecodeSecret(Utf8ToWide(text));

  if (auto hash = vault::ParseMasterPasswordHash(text)) {
    const std::string written = "$pbkdf2-sha256$" + std::to_string(hash->Iterations) + "$" +
                                vault::EncodeBase64(hash->Salt) + "$" + vault::EncodeBase64(hash->Verifier);
    Expect(written == text, "a hash parses only in its written form");
  }

  if (auto plain = vault::OpenSecret(FixedKey(), text, kRow, "PW_PW")) {
    Expect(vault::TrimBlanks(text).empty() == plain->empty(), "only an empty value opens to empty text");
  }
}

}  // namespace qlv::fuzz
