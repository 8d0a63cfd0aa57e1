// The password check header. Any 268 bytes read as the fields of the
// layout and write back to themselves; the check of a header under any
// settings agrees with a model (the control block decrypted, verified by
// the Crypto++ encryption model, its CRC taken with zlib); a header made
// for settings passes their check and fails once a stored byte changes.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "FuzzSupport.h"
#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVException.h"
#include "engine/crypto/CryptObject.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoHeader.h"
#include "support/CryptoModel.h"

namespace qlv::fuzz {

namespace {

constexpr TCipherMode kChaining[] = {cmCTSx, cmCBCx, cmCFBx, cmOFBx, cmCFSx, cmECBx, cmCFB8, cmOFB8, cmOFB8};

// Settings as the header's reader would take them: algorithm and mode
// possibly unknown, a password or a raw key.
TQLVCryptoInfo ReadInfo(TFuzzInput& in) {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = static_cast<uint8_t>(in.Byte() % (kMaxCryptoAlgorithm + 2));
  info.CryptoMode = static_cast<uint8_t>(in.Byte() % (kMaxCryptoMode + 2));
  if ((in.Byte() & 1) != 0) {
    info.Password = std::string(Chars(in.Sized()));
  } else {
    info.KeyInfo.KeySize = static_cast<uint16_t>(in.Byte() % (kMaxCryptoKeySize + 1));
    const auto key = in.Take(info.KeyInfo.KeySize);
    std::copy(key.begin(), key.end(), info.KeyInfo.Key.begin());
  }
  return info;
}

// The engine's CRC-32 is the raw table step from 0, without zlib's
// inversions before and after.
uint32_t ModelCRC(std::span<const uint8_t> b) {
  return ~static_cast<uint32_t>(crc32(0xFFFFFFFFul, b.data(), static_cast<uInt>(b.size())));
}

// The check as the layout describes it; nullopt when the model has no
// such key.
std::optional<bool> ModelCheck(const TQLVCryptoHeader& header, const TQLVCryptoInfo& info) {
  const uint8_t alg = info.CryptoAlgorithm;
  const Bytes key = !info.Password.empty()
                        ? testing::ModelDigest(alg, info.Password)
                        : Bytes(info.KeyInfo.Key.begin(), info.KeyInfo.Key.begin() + info.KeyInfo.KeySize);
  Bytes plain(header.ControlBlock.Data.begin(), header.ControlBlock.Data.end());
  DecryptBuffer(info, plain);
  try {
    const testing::ModelCipher cipher = testing::ModelFor(alg, key);
    testing::ModelChain chain{cipher, kChaining[info.CryptoMode], testing::ModelStartVector(cipher)};
    const Bytes again = chain.Encrypt(plain);
    Expect(std::equal(again.begin(), again.end(), header.ControlBlock.Data.begin()),
           "the control block decrypts to what the model encrypts to it");
  } catch (const CryptoPP::Exception&) { return std::nullopt; }
  return ModelCRC(plain) == header.ControlBlockCRC;
}

// Runs `check`; false when the settings are refused (unknown algorithm or
// mode: 10027 / 10028; ECB on a block size that does not divide 256).
template <typename F>
bool Accepted(const TQLVCryptoInfo& info, F&& check) {
  try {
    check();
    return true;
  } catch (const EQLVException& e) {
    Expect(e.NativeError() == (info.CryptoAlgorithm > kMaxCryptoAlgorithm ? 10027 : 10028),
           "unknown settings raise 10027 or 10028");
    Expect(info.CryptoAlgorithm > kMaxCryptoAlgorithm || info.CryptoMode > kMaxCryptoMode,
           "known settings are not refused");
  } catch (const ECryptException&) {
    Expect(info.CryptoMode == acmECB && info.CryptoAlgorithm == craDES_Triple_24, "only ECB on 24 bytes fails");
  }
  return false;
}

}  // namespace

std::vector<Bytes> Seeds() {
  // Headers as MakeCryptoHeader lays them out, over a fixed control block
  // instead of a random one so that the seeds stay the same.
  std::vector<Bytes> seeds;
  for (uint8_t alg : {craRijndael_256, craBlowfish, craDES_Single_8, craTwofish_128}) {
    Bytes b{alg, static_cast<uint8_t>(alg % (kMaxCryptoMode + 1)), 1, 8};
    PutChars(b, "pass1234");
    TQLVCryptoInfo info;
    info.CryptoAlgorithm = alg;
    info.CryptoMode = b[1];
    info.Password = "pass1234";
    TQLVCryptoHeader header;
    for (size_t i = 0; i < kCryptoControlBlockSize; ++i)
      header.ControlBlock.Data[i] = static_cast<uint8_t>(i * 37 + alg);
    header.ControlBlockCRC = CalcCRC32(0, header.ControlBlock.Data.data(), kCryptoControlBlockSize);
    header.CryptoAlgorithm = alg;
    header.CryptoMode = info.CryptoMode;
    header.CryptoAskPassword = 1;
    EncryptBuffer(info, header.ControlBlock.Data);
    uint8_t stored[kCryptoHeaderSize];
    WriteCryptoHeader(header, stored);
    Put(b, stored);
    b.push_back(0);
    seeds.push_back(b);
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const TQLVCryptoInfo info = ReadInfo(in);
  uint8_t stored[kCryptoHeaderSize] = {};
  const auto given = in.Take(kCryptoHeaderSize);
  std::copy(given.begin(), given.end(), stored);
  const uint8_t changedByte = in.Byte();

  // The stored form, field by field.
  const TQLVCryptoHeader header = ReadCryptoHeader(stored);
  uint32_t crc;
  std::memcpy(&crc, stored + 256, 4);
  Expect(std::equal(header.ControlBlock.Data.begin(), header.ControlBlock.Data.end(), stored) &&
             header.ControlBlockCRC == crc && header.CryptoAlgorithm == stored[260] &&
             header.CryptoMode == stored[261] && header.CryptoAskPassword == stored[262] &&
             std::equal(header.Reserverd.begin(), header.Reserverd.end(), stored + 263),
         "a header reads the fields of its layout");
  uint8_t written[kCryptoHeaderSize];
  WriteCryptoHeader(header, written);
  Expect(std::equal(written, written + kCryptoHeaderSize, stored), "a header writes back its bytes");

  // The check of the stored header under the given settings.
  bool passed = false;
  if (Accepted(info, [&] { passed = CheckCryptoHeader(header, info); })) {
    if (info.CryptoAlgorithm == craNone)
      Expect(passed, "no cipher always passes");
    else if (const std::optional<bool> expected = ModelCheck(header, info))
      Expect(passed == *expected, "the check agrees with the model");
  }

  // A header made for the settings passes, and fails with a changed byte.
  TQLVCryptoHeader made;
  if (!Accepted(info, [&] { MakeCryptoHeader(info, made); })) return;
  Expect(CheckCryptoHeader(made, info), "a header passes the check of its settings");
  if (info.CryptoAlgorithm == craNone) return;
  Expect(made.CryptoAskPassword == (info.Password.empty() ? 0 : 1), "a header tells whether it asks a password");
  uint8_t madeStored[kCryptoHeaderSize];
  WriteCryptoHeader(made, madeStored);
  madeStored[changedByte % 260] ^= 0x01;
  Expect(!CheckCryptoHeader(ReadCryptoHeader(madeStored), info), "a changed byte fails the check");
}

}  // namespace qlv::fuzz
