#include <cryptopp/crc.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/crypto/CryptObject.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoHeader.h"
#include "support/CryptoModel.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using testing::PasswordInfo;

// The stored CRC starts from 0 without inversions; by linearity it equals
// the standard CRC-32 of the data xored with that of as many zero bytes.
uint32_t ReferenceCRC(const std::array<uint8_t, 256>& data) {
  auto standard = [](const uint8_t* p, size_t n) {
    CryptoPP::CRC32 crc;
    crc.Update(p, n);
    std::array<uint8_t, 4> d{};
    crc.Final(d.data());
    return static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 | static_cast<uint32_t>(d[2]) << 16 |
           static_cast<uint32_t>(d[3]) << 24;
  };
  const std::array<uint8_t, 256> zeros{};
  return standard(data.data(), data.size()) ^ standard(zeros.data(), zeros.size());
}

std::array<uint8_t, kCryptoHeaderSize> Stored(const TQLVCryptoHeader& h) {
  std::array<uint8_t, kCryptoHeaderSize> out{};
  WriteCryptoHeader(h, out);
  return out;
}

TEST(CryptoHeaderTest, ChecksTrueWithSameKeyFalseWithAnother) {
  for (uint8_t alg = craRijndael_128; alg <= craDES_Triple_24; ++alg) {
    for (uint8_t mode : {uint8_t{acmCTS}, uint8_t{acmCBC}, uint8_t{acmCFB8}, uint8_t{acmCFS}}) {
      const TQLVCryptoInfo info = PasswordInfo(alg, mode, "master");
      TQLVCryptoHeader header;
      header.Reserverd = {1, 2, 3, 4, 5};
      MakeCryptoHeader(info, header);
      const auto before = Stored(header);

      EXPECT_TRUE(CheckCryptoHeader(header, info)) << int(alg) << "/" << int(mode);
      EXPECT_TRUE(CheckCryptoHeader(header, PasswordInfo(alg, mode, "master")));
      EXPECT_FALSE(CheckCryptoHeader(header, PasswordInfo(alg, mode, "Master")));
      EXPECT_EQ(Stored(header), before) << "the check changed the header";

      EXPECT_EQ(header.CryptoAlgorithm, alg);
      EXPECT_EQ(header.CryptoMode, mode);
      EXPECT_EQ(header.CryptoAskPassword, 1);
      EXPECT_EQ(header.Reserverd, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));

      // The CRC is over the plain random bytes.
      TQLVCryptoControlBlock plain = header.ControlBlock;
      DecryptBuffer(info, plain.Data);
      EXPECT_EQ(header.ControlBlockCRC, ReferenceCRC(plain.Data));
    }
  }
}

TEST(CryptoHeaderTest, RawKeyHeaderAndFreshControlBlocks) {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = craBlowfish;
  info.KeyInfo.KeySize = 56;
  for (size_t i = 0; i < 56; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(i * 3);
  TQLVCryptoHeader a, b;
  MakeCryptoHeader(info, a);
  MakeCryptoHeader(info, b);
  EXPECT_EQ(a.CryptoAskPassword, 0);
  EXPECT_NE(a.ControlBlock.Data, b.ControlBlock.Data);
  EXPECT_TRUE(CheckCryptoHeader(a, info));
  TQLVCryptoInfo other = info;
  other.KeyInfo.Key[55] ^= 1;
  EXPECT_FALSE(CheckCryptoHeader(a, other));
}

TEST(CryptoHeaderTest, NoneWritesOnlyTheAlgorithmByte) {
  SetEncryptionInUse(false);
  std::array<uint8_t, kCryptoHeaderSize> pattern{};
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  TQLVCryptoHeader header = ReadCryptoHeader(pattern);
  MakeCryptoHeader(PasswordInfo(craNone, acmCBC, "pw"), header);
  std::array<uint8_t, kCryptoHeaderSize> expected = pattern;
  expected[260] = 0;
  EXPECT_EQ(Stored(header), expected);
  // Any header passes for a record without a cipher.
  EXPECT_TRUE(CheckCryptoHeader(ReadCryptoHeader(pattern), PasswordInfo(craNone, 0, "")));
  EXPECT_FALSE(EncryptionInUse());

  // With a cipher, making or checking a header switches the flag on.
  MakeCryptoHeader(PasswordInfo(craSquare, acmCTS, "pw"), header);
  EXPECT_TRUE(EncryptionInUse());
  SetEncryptionInUse(false);
  EXPECT_TRUE(CheckCryptoHeader(header, PasswordInfo(craSquare, acmCTS, "pw")));
  EXPECT_TRUE(EncryptionInUse());
  SetEncryptionInUse(false);
}

TEST(CryptoHeaderTest, StoredLayoutIsLittleEndianFieldByField) {
  TQLVCryptoHeader h;
  for (size_t i = 0; i < 256; ++i) h.ControlBlock.Data[i] = static_cast<uint8_t>(255 - i);
  h.ControlBlockCRC = 0x11223344;
  h.CryptoAlgorithm = craRijndael_256;
  h.CryptoMode = acmOFB8;
  h.CryptoAskPassword = 1;
  h.Reserverd = {9, 8, 7, 6, 5};
  const auto bytes = Stored(h);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[255], 0);
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 256, bytes.end())),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 2, 7, 1, 9, 8, 7, 6, 5}));
  EXPECT_EQ(Stored(ReadCryptoHeader(bytes)), bytes);
}

TEST(CryptoHeaderTest, DamagedHeaderOrBadSettingsNeverCrash) {
  const TQLVCryptoInfo info = PasswordInfo(craRijndael_256, acmCTS, "vault");
  TQLVCryptoHeader header;
  MakeCryptoHeader(info, header);
  const auto good = Stored(header);
  // Any flipped bit of the control block or its CRC fails the check.
  for (size_t pos : {size_t{0}, size_t{100}, size_t{255}, size_t{256}, size_t{259}}) {
    auto bad = good;
    bad[pos] ^= 0x10;
    EXPECT_FALSE(CheckCryptoHeader(ReadCryptoHeader(bad), info)) << pos;
  }
  // The header's own algorithm and mode bytes are not what the check uses.
  auto other = good;
  other[260] = 200;
  other[261] = 200;
  EXPECT_TRUE(CheckCryptoHeader(ReadCryptoHeader(other), info));

  // Unknown settings copied from a damaged header raise the engine's codes.
  for (auto [alg, mode, code] : {std::tuple{200, 0, 10027}, std::tuple{2, 200, 10028}}) {
    try {
      CheckCryptoHeader(header, PasswordInfo(static_cast<uint8_t>(alg), static_cast<uint8_t>(mode), "vault"));
      ADD_FAILURE() << "no error";
    } catch (const EQLVException& e) { EXPECT_EQ(e.NativeError(), code); }
    TQLVCryptoHeader made;
    EXPECT_THROW(MakeCryptoHeader(PasswordInfo(static_cast<uint8_t>(alg), static_cast<uint8_t>(mode), "x"), made),
                 EQLVException);
  }
  SetEncryptionInUse(false);
}

TEST(CryptoHeaderTest, EcbWithWideBlocksCannotMakeAHeader) {
  TQLVCryptoHeader header;
  EXPECT_THROW(MakeCryptoHeader(PasswordInfo(craDES_Triple_24, acmECB, "pw"), header), ECryptException);
  TQLVCryptoHeader ok;
  MakeCryptoHeader(PasswordInfo(craDES_Triple_16, acmECB, "pw"), ok);
  EXPECT_TRUE(CheckCryptoHeader(ok, PasswordInfo(craDES_Triple_16, acmECB, "pw")));
  SetEncryptionInUse(false);
}

// A stored header that names ECB with 24-byte blocks cannot have been made:
// opening it is checking with the settings it names, and that gives the
// engine's error. The same settings chosen by the caller against another
// header stay the caller's mistake and keep the cipher's error.
TEST(CryptoHeaderTest, StoredSettingsNoCipherCouldUseAreDamage) {
  std::array<uint8_t, kCryptoHeaderSize> stored{};
  stored[260] = craDES_Triple_24;
  stored[261] = acmECB;
  const TQLVCryptoHeader damaged = ReadCryptoHeader(stored);
  TQLVCryptoInfo fromHeader = PasswordInfo(damaged.CryptoAlgorithm, damaged.CryptoMode, "vault");
  EXPECT_EQ(test::ExpectCode(10031, [&] { CheckCryptoHeader(damaged, fromHeader); }),
            "Error - invalid crypto header. CryptoAlgorithm = 12, CryptoMode = 5 - Native error: 10031");
  fromHeader.Password.clear();  // a raw key fails the same way
  test::ExpectCode(10031, [&] { CheckCryptoHeader(damaged, fromHeader); });

  TQLVCryptoHeader made;
  MakeCryptoHeader(PasswordInfo(craDES_Triple_24, acmCBC, "vault"), made);
  EXPECT_THROW(CheckCryptoHeader(made, PasswordInfo(craDES_Triple_24, acmECB, "vault")), ECryptException);
  SetEncryptionInUse(false);
}

}  // namespace
}  // namespace qlv
