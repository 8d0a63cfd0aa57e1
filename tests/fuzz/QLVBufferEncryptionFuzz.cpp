// Buffer encryption under settings and bytes from the input. Encryption
// agrees with an independent model on Crypto++'s block ciphers (key or
// password digest, starting vector, the engine's chaining), decryption of
// any bytes is undone by encryption and the other way round, and settings
// outside the enumerations fail with their engine errors and leave the
// buffer alone.
#include <cryptopp/cryptlib.h>

#include <algorithm>
#include <optional>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/crypto/CryptObject.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "support/CryptoModel.h"

namespace qlv::fuzz {

namespace {

constexpr TCipherMode kChaining[] = {cmCTSx, cmCBCx, cmCFBx, cmOFBx, cmCFSx, cmECBx, cmCFB8, cmOFB8, cmOFB8};

// Settings from the input; the algorithm and mode run one past their
// enumerations, the key and vector sizes stay in their arrays.
TQLVCryptoInfo ReadInfo(TFuzzInput& in) {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = static_cast<uint8_t>(in.Byte() % (kMaxCryptoAlgorithm + 2));
  info.CryptoMode = static_cast<uint8_t>(in.Byte() % (kMaxCryptoMode + 2));
  const uint8_t flags = in.Byte();
  info.UseInitVector = (flags & 1) != 0;
  info.InitVectorSize = static_cast<uint16_t>(in.Byte() % (kMaxCryptoInitVectorSize + 1));
  const auto iv = in.Take(info.InitVectorSize);
  std::copy(iv.begin(), iv.end(), info.InitVector.begin());
  if ((flags & 2) != 0) {
    info.Password = std::string(Chars(in.Sized()));
  } else {
    info.KeyInfo.KeySize = static_cast<uint16_t>(in.Byte() % (kMaxCryptoKeySize + 1));
    const auto key = in.Take(info.KeyInfo.KeySize);
    std::copy(key.begin(), key.end(), info.KeyInfo.Key.begin());
  }
  return info;
}

Bytes Transformed(const TQLVCryptoInfo& info, Bytes data, bool encrypt) {
  if (encrypt)
    EncryptBuffer(info, data);
  else
    DecryptBuffer(info, data);
  return data;
}

// The model's encryption; nullopt where Crypto++ takes no such key.
std::optional<Bytes> ModelEncrypt(const TQLVCryptoInfo& info, const Bytes& plain) {
  const uint8_t alg = info.CryptoAlgorithm;
  const Bytes key = !info.Password.empty()
                        ? testing::ModelDigest(alg, info.Password)
                        : Bytes(info.KeyInfo.Key.begin(), info.KeyInfo.Key.begin() + info.KeyInfo.KeySize);
  try {
    const testing::ModelCipher cipher = testing::ModelFor(alg, key);
    Bytes start;
    if (info.UseInitVector && info.InitVectorSize > 0) {
      start.assign(cipher.size, 0xFF);
      std::copy_n(info.InitVector.begin(), std::min<size_t>(info.InitVectorSize, cipher.size), start.begin());
    } else {
      start = testing::ModelStartVector(cipher);
    }
    testing::ModelChain chain{cipher, kChaining[info.CryptoMode], start};
    return chain.Encrypt(plain);
  } catch (const CryptoPP::Exception&) { return std::nullopt; }
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  const std::string page = "page of a vault database: entries, categories, reminders";
  for (uint8_t alg : {craRijndael_256, craBlowfish, craDES_Triple_24, craSquare}) {
    Bytes b{alg, static_cast<uint8_t>(alg % (kMaxCryptoMode + 1)), 2, 0, 6};
    PutChars(b, "secret");
    PutChars(b, page);
    seeds.push_back(b);
  }
  Bytes raw{craTwofish_128, acmCFB8, 1, 3, 1, 2, 3, 16};
  for (uint8_t i = 0; i < 16; ++i) raw.push_back(i);
  PutChars(raw, page);
  seeds.push_back(raw);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const TQLVCryptoInfo info = ReadInfo(in);
  const auto rest = in.Rest();
  const Bytes input(rest.begin(), rest.end());

  if (info.CryptoAlgorithm == craNone) {
    Expect(Transformed(info, input, true) == input && Transformed(info, input, false) == input,
           "no cipher leaves the bytes alone");
    return;
  }
  if (info.CryptoAlgorithm > kMaxCryptoAlgorithm || info.CryptoMode > kMaxCryptoMode) {
    for (bool encrypt : {true, false}) {
      Bytes buffer = input;
      try {
        encrypt ? EncryptBuffer(info, buffer) : DecryptBuffer(info, buffer);
        Fail("unknown settings are refused");
      } catch (const EQLVException& e) {
        Expect(e.NativeError() == (info.CryptoAlgorithm > kMaxCryptoAlgorithm ? 10027 : 10028),
               "an unknown algorithm raises 10027, an unknown mode 10028");
      }
      Expect(buffer == input, "refused settings leave the buffer alone");
    }
    return;
  }

  Bytes encrypted, decrypted;
  try {
    encrypted = Transformed(info, input, true);
    decrypted = Transformed(info, input, false);
  } catch (const ECryptException&) {
    // ECB takes whole blocks only.
    Expect(info.CryptoMode == acmECB, "only ECB refuses a length");
    return;
  }
  Expect(encrypted.size() == input.size(), "encryption keeps the length");
  Expect(Transformed(info, encrypted, false) == input, "decryption undoes encryption");
  Expect(Transformed(info, decrypted, true) == input, "encryption undoes decryption");
  Expect(Transformed(info, input, true) == encrypted, "equal settings and bytes encrypt equally");
  if (const std::optional<Bytes> model = ModelEncrypt(info, input))
    Expect(encrypted == *model, "encryption agrees with the model");
}

}  // namespace qlv::fuzz
