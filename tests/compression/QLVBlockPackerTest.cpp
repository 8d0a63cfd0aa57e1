/*
 * Checks PackBlock and UnpackBlock against known bytes, round trips, invalid parameters and
 * damaged input. Small helpers turn byte vectors into memory blocks and back, so a test can pack,
 * alter the stored bytes, unpack and compare. The stored form is built in layers: a four-byte
 * uncompressed size before compressed data, then, with a cipher, a four-byte CRC in the clear
 * before the enciphered rest. Several tests build or peel these layers by hand, so the format is
 * checked apart from the code that writes it.
 */
#include "engine/compression/QLVBlockPacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/compression/QLVCompression.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "support/CompressionTestData.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using testing::Bytes;
using testing::ReadCompressionFile;

// The password is fixed, so separate calls with the same arguments give settings that can decipher
// each other's output. The numbers are stored unchecked, which lets the parameter test pass
// invalid ones such as algorithm 13.
TQLVCryptoInfo Cipher(uint8_t algorithm = craRijndael_128, uint8_t mode = acmCBC) {
  TQLVCryptoInfo info;
  info.Password = "correct horse";
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = mode;
  return info;
}

// The default settings must mean no cipher: tests compare CryptoAlgorithm with craNone to decide
// whether a CRC is expected.
const TQLVCryptoInfo kNoCipher;

// The copy matters because UnpackBlock works on the block in place, while the tests still need the
// stored bytes for comparison.
TQLVMemoryBlock BlockOf(const Bytes& bytes) {
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(static_cast<int64_t>(bytes.size()));
  std::memcpy(block.Data(), bytes.data(), bytes.size());
  return block;
}

// The used size is passed apart from the block, since a block may be larger than its content. For
// an empty block the size is ignored; otherwise it must lie between 0 and the block's size.
Bytes BytesOf(const TQLVMemoryBlock& block, int32_t size) {
  return block.Empty() ? Bytes{} : Bytes(block.Data(), block.Data() + size);
}

// The stored form of `plain`, as bytes of its own.
Bytes Pack(const TQLVCryptoInfo& info, uint8_t algorithm, uint8_t mode, const Bytes& plain) {
  // PackBlock leaves this block empty when there is nothing to compress or encipher. The input is
  // then itself the stored form, so Pack returns a copy of it.
  TQLVMemoryBlock out;
  int32_t outSize = 0;
  PackBlock(info, algorithm, mode, plain.data(), static_cast<int32_t>(plain.size()), out, outSize);
  return out.Empty() ? plain : BytesOf(out, outSize);
}

// Ok alone can't tell the two kinds of failure apart: a block refused but left in place still has
// its stored bytes in Data, while a discarded one has Empty set.
struct TUnpacked {
  bool Ok;
  Bytes Data;
  bool Empty;  // the block, not the data
};

// Mode 1 is passed whatever mode packed the data. Tests pack with 5, 6 or 9 and still unpack here,
// so the result must not depend on it.
TUnpacked Unpack(const TQLVCryptoInfo& info, uint8_t algorithm, const Bytes& stored) {
  TQLVMemoryBlock block = stored.empty() ? TQLVMemoryBlock() : BlockOf(stored);
  int32_t size = static_cast<int32_t>(stored.size());
  // UnpackBlock changes both block and size, so the result is built from them only after the call.
  const bool ok = UnpackBlock(info, algorithm, 1, block, size);
  return {ok, BytesOf(block, size), block.Empty() && size == 0};
}

Bytes Abc() { return {'a', 'b', 'c'}; }

// ---- Known answers from Python ----

// struct.pack('<i', 3) + zlib.compress(b'abc', level): the engine's zlib
// settings are the library's defaults, so the stored form is Python's.
TEST(BlockPacker, ZlibBlockIsTheSizeThenPythonsStream) {
  // Each hex string has 15 bytes: 03000000 is the size 3 in little-endian order, followed by an
  // 11-byte zlib stream. Between the levels only the second header byte differs (01, 9c, da); the
  // deflate data and the closing checksum are the same.
  const struct {
    uint8_t mode;
    const char* hex;
  } cases[] = {{1, "0300000078014b4c4a0600024d0127"},
               {6, "03000000789c4b4c4a0600024d0127"},
               {9, "0300000078da4b4c4a0600024d0127"}};
  for (const auto& c : cases) {
    const Bytes stored = Pack(kNoCipher, acaZLIB, c.mode, Abc());
    EXPECT_EQ(stored, test::FromHex(c.hex)) << int{c.mode};
    const TUnpacked back = Unpack(kNoCipher, acaZLIB, stored);
    EXPECT_TRUE(back.Ok);
    EXPECT_EQ(back.Data, Abc());
  }
}

TEST(BlockPacker, PythonsZlibFilesUnpackAndRepack) {
  const Bytes plain = ReadCompressionFile("text.in");
  const struct {
    const char* file;
    uint8_t mode;
  } cases[] = {{"text.zlib1", 1}, {"text.zlib6", 6}};
  for (const auto& [file, mode] : cases) {
    // The files hold bare zlib streams, so the size field is put in front by hand to get the
    // stored form.
    Bytes stored(4);
    EncodeFixed<int32_t>(stored.data(), static_cast<int32_t>(plain.size()));
    const Bytes stream = ReadCompressionFile(file);
    stored.insert(stored.end(), stream.begin(), stream.end());
    const TUnpacked back = Unpack(kNoCipher, acaZLIB, stored);
    ASSERT_TRUE(back.Ok) << file;
    EXPECT_EQ(back.Data, plain);
    // Comparing bytes catches changed compressor settings, which a round trip alone would not
    // notice.
    EXPECT_EQ(Pack(kNoCipher, acaZLIB, mode, plain), stored) << file;
  }
}

// The CRC is taken over the plain bytes after it and stays readable:
// Python's reflected CRC-32 from 0 without inversion of
// 03 00 00 00 78 01 ... (zlib level 1 of "abc") is 0xC0D36391, of "abc"
// alone 0xCA6598D0.
TEST(BlockPacker, EncipheredFormsCarryTheCrcOfTheirPlainBytes) {
  const TQLVCryptoInfo info = Cipher();
  // With zlib the CRC also covers the size field, 15 bytes in all. Without compression there is no
  // size field, so it covers just the three data bytes.
  const struct {
    uint8_t algorithm;
    const char* plainHex;  // bytes 4.. before enciphering
    uint32_t crc;
  } cases[] = {{acaZLIB, "0300000078014b4c4a0600024d0127", 0xC0D36391}, {acaNone, "616263", 0xCA6598D0}};
  for (const auto& c : cases) {
    const Bytes stored = Pack(info, c.algorithm, 1, Abc());
    const Bytes plain = test::FromHex(c.plainHex);
    // Enciphering must not pad: 15 and 3 bytes don't fill a 16-byte cipher block, yet the stored
    // forms are exactly 19 and 7 bytes long.
    ASSERT_EQ(stored.size(), plain.size() + 4);
    EXPECT_EQ(DecodeFixed<uint32_t>(stored.data()), c.crc);
    Bytes sealed(stored.begin() + 4, stored.end());
    EXPECT_NE(sealed, plain);
    DecryptBuffer(info, sealed);
    EXPECT_EQ(sealed, plain);
    const TUnpacked back = Unpack(info, c.algorithm, stored);
    EXPECT_TRUE(back.Ok);
    EXPECT_EQ(back.Data, Abc());
  }
}

// ---- Round trips ----

TEST(BlockPacker, EveryFormRoundTrips) {
  // The lengths cover both whole and partial cipher blocks: 70000 is a multiple of 16, 5000 only
  // of 8, and 1 and 3001 of neither.
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {{"one byte", {0x5A}},
                {"text", testing::MakeText(5000)},
                {"binary", testing::MakeBinary(70000)},
                {"random", testing::MakeRandom(3001)}};
  // ECB is left out because it refuses lengths such as 1 or 3001; it has a test of its own.
  const TQLVCryptoInfo ciphers[] = {kNoCipher, Cipher(craRijndael_128, acmCBC), Cipher(craBlowfish, acmOFB8),
                                    Cipher(craDES_Triple_24, acmCTS)};
  for (const auto& input : inputs) {
    for (uint8_t algorithm : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
      for (const TQLVCryptoInfo& info : ciphers) {
        SCOPED_TRACE(std::string(input.name) + " algorithm " + std::to_string(algorithm) + " cipher " +
                     std::to_string(info.CryptoAlgorithm));
        const Bytes stored = Pack(info, algorithm, 5, input.data);
        const auto size = static_cast<int32_t>(input.data.size());
        // The outer layer is taken off by hand: drop the CRC, decipher the rest, then recompute
        // the CRC over the result. What remains has the same layout as a block stored without a
        // cipher.
        Bytes plain = stored;
        if (info.CryptoAlgorithm != craNone) {
          plain.erase(plain.begin(), plain.begin() + 4);
          DecryptBuffer(info, plain);
          EXPECT_EQ(DecodeFixed<uint32_t>(stored.data()),
                    CalcCRC32(0, plain.data(), static_cast<int32_t>(plain.size())));
        }
        if (algorithm == acaNone)
          EXPECT_EQ(plain, input.data);
        else
          EXPECT_EQ(DecodeFixed<int32_t>(plain.data()), size);
        const TUnpacked back = Unpack(info, algorithm, stored);
        EXPECT_TRUE(back.Ok);
        EXPECT_EQ(back.Data, input.data);
      }
    }
  }
}

TEST(BlockPacker, NothingToDoReturnsTheCallersOwnBytes) {
  const Bytes data = Abc();
  // The block and the size start with leftover values, so the checks show that PackBlock resets
  // them even when it has nothing to do.
  TQLVMemoryBlock out = TQLVMemoryBlock::Allocate(16);
  int32_t outSize = 99;
  PackBlock(kNoCipher, acaNone, 9, data.data(), 3, out, outSize);
  EXPECT_TRUE(out.Empty());
  EXPECT_EQ(outSize, 3);
  // No input at all, whatever the settings.
  for (int32_t size : {0, -5}) {
    // A negative size comes back as it was: -5 gives -5. UnpackBlock differs here and turns -1
    // into 0.
    PackBlock(Cipher(), acaZLIB, 1, data.data(), size, out, outSize);
    EXPECT_TRUE(out.Empty());
    EXPECT_EQ(outSize, size);
  }
  // A null pointer counts as no input even with a positive size, and that size is still handed
  // back.
  PackBlock(Cipher(), acaZLIB, 1, nullptr, 3, out, outSize);
  EXPECT_TRUE(out.Empty());
  EXPECT_EQ(outSize, 3);

  TQLVMemoryBlock block = BlockOf(data);
  // The same address afterwards proves that the block was neither copied nor replaced.
  const uint8_t* const before = block.Data();
  int32_t size = 3;
  EXPECT_TRUE(UnpackBlock(kNoCipher, acaNone, 0, block, size));
  EXPECT_EQ(block.Data(), before);
  EXPECT_EQ(size, 3);
}

// The stored size bounds the output at once: data that would need more are
// refused, not grown into.
TEST(BlockPacker, HighlyCompressibleBlocksStillUnpack) {
  // These are 3145728 zeros, so each stored form must stay below 6291 bytes. Deflate can reach
  // about 1032 to 1, which makes such a block valid, and the plausibility check on the stored size
  // must let it through.
  const Bytes zeros(3 << 20, 0);
  for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    const Bytes stored = Pack(kNoCipher, algorithm, 9, zeros);
    EXPECT_LT(stored.size(), zeros.size() / 500) << int{algorithm};
    const TUnpacked back = Unpack(kNoCipher, algorithm, stored);
    EXPECT_TRUE(back.Ok) << int{algorithm};
    EXPECT_EQ(back.Data.size(), zeros.size());
  }
}

// ---- Parameters ----

TEST(BlockPacker, ParametersAreCheckedBeforeAnythingElse) {
  // The rows follow the order of the checks: algorithm, mode, cipher, cipher mode. UnpackBlock
  // reports the same faults with codes four higher, so 12246 becomes 12250. A null text means that
  // only the code is compared.
  const struct {
    const char* name;
    uint8_t algorithm, mode, cipher, cipherMode;
    int32_t packCode;
    const char* text;
  } cases[] = {
      {"algorithm", 4, 1, 0, 0, 12246, "Error - invalid compression algorithm = 4 - Native error: 12246"},
      {"mode", 1, 10, 0, 0, 12247, "Error - invalid compression mode = 10 - Native error: 12247"},
      {"cipher", 1, 1, 13, 0, 12248, "Error - invalid crypto algorithm = 13 - Native error: 12248"},
      {"cipher mode", 1, 1, 1, 9, 12249, "Error - invalid crypto mode = 9 - Native error: 12249"},
      {"the first check wins", 255, 255, 255, 255, 12246, nullptr},
  };
  const Bytes data = Abc();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TQLVCryptoInfo info = Cipher(c.cipher, c.cipherMode);
    // The output starts out holding the data, so a call that cleared it before raising would show.
    TQLVMemoryBlock out = BlockOf(data);
    int32_t outSize = 3;
    const std::string text =
        test::ExpectCode(c.packCode, [&] { PackBlock(info, c.algorithm, c.mode, data.data(), 3, out, outSize); });
    if (c.text != nullptr) { EXPECT_EQ(text, c.text); }
    EXPECT_EQ(BytesOf(out, outSize), data) << "untouched";
    // Empty input is no excuse.
    test::ExpectCode(c.packCode + 4, [&] { UnpackBlock(info, c.algorithm, c.mode, out, outSize); });
    // With valid parameters an empty block unpacks successfully, so an error here proves that the
    // parameters are checked before that shortcut.
    int32_t none = 0;
    TQLVMemoryBlock empty;
    test::ExpectCode(c.packCode + 4, [&] { UnpackBlock(info, c.algorithm, c.mode, empty, none); });
    EXPECT_EQ(BytesOf(out, outSize), data) << "untouched";
  }
  // The highest values are taken.
  const Bytes stored = Pack(Cipher(kMaxCryptoAlgorithm, kMaxCryptoMode), acaPPM, 9, data);
  EXPECT_EQ(Unpack(Cipher(kMaxCryptoAlgorithm, kMaxCryptoMode), acaPPM, stored).Data, data);
}

TEST(BlockPacker, ACompressorWithoutOutputRaises) {
  // bzip2 and PPM have no mode 0.
  for (uint8_t algorithm : {acaBZIP, acaPPM}) {
    // Mode 0 passes the parameter check, so the error comes from the compression step, with a code
    // of its own.
    const Bytes data = Abc();
    TQLVMemoryBlock out;
    int32_t outSize = 0;
    EXPECT_EQ(test::ExpectCode(12254, [&] { PackBlock(kNoCipher, algorithm, 0, data.data(), 3, out, outSize); }),
              "Compress buffer failed. CompAlg = " + std::to_string(algorithm) +
                  ", CompMode = 0, InSize = 3, OutSize = 0 - Native error: 12254");
  }
}

// ---- Damaged blocks ----

TEST(BlockPacker, EveryChangedByteOfAnEncipheredBlockIsCaught) {
  const TQLVCryptoInfo info = Cipher(craTwofish_256, acmCFB);
  const Bytes plain = testing::MakeText(40);
  for (uint8_t algorithm : {acaZLIB, acaNone}) {
    const Bytes stored = Pack(info, algorithm, 1, plain);
    for (size_t i = 0; i < stored.size(); ++i) {
      Bytes damaged = stored;
      // Bytes 0 to 3 are the CRC itself, later ones the ciphertext. Either way the CRC of the
      // deciphered bytes no longer matches the stored one.
      damaged[i] ^= 0x01;
      const TUnpacked back = Unpack(info, algorithm, damaged);
      EXPECT_FALSE(back.Ok) << "algorithm " << int{algorithm} << " byte " << i;
      // A compressed block is gone once deciphered; the cipher-only form
      // stays as stored.
      if (algorithm == acaZLIB)
        EXPECT_TRUE(back.Empty);
      else
        EXPECT_EQ(back.Data, damaged);
    }
  }
}

TEST(BlockPacker, BlocksTooShortForTheirFormAreLeftInPlace) {
  // The limits are the header bytes of each form: 4 for the CRC plus 4 for the size make 8, and
  // either one alone makes 4. At least one byte must follow, so an enciphered zlib block of 9
  // bytes is the first to get past this check.
  const struct {
    uint8_t algorithm;
    bool enciphered;
    int32_t longestRefused;
  } cases[] = {{acaZLIB, true, 8}, {acaNone, true, 4}, {acaZLIB, false, 4}};
  for (const auto& c : cases) {
    const TQLVCryptoInfo info = c.enciphered ? Cipher() : kNoCipher;
    for (int32_t size = 1; size <= c.longestRefused; ++size) {
      const Bytes stored(static_cast<size_t>(size), 0x07);
      const TUnpacked back = Unpack(info, c.algorithm, stored);
      EXPECT_FALSE(back.Ok) << int{c.algorithm} << " size " << size;
      // The length is checked before the block is touched, so unlike data that fail to decompress,
      // these bytes are still there.
      EXPECT_EQ(back.Data, stored);
    }
    const TUnpacked empty = Unpack(info, c.algorithm, {});
    EXPECT_TRUE(empty.Ok);
    EXPECT_TRUE(empty.Empty);
  }
  // A size of 0 or less is an empty block, whatever the block holds.
  TQLVMemoryBlock block = BlockOf(Abc());
  int32_t size = -1;
  EXPECT_TRUE(UnpackBlock(Cipher(), acaZLIB, 1, block, size));
  EXPECT_TRUE(block.Empty());
  EXPECT_EQ(size, 0);
}

// The stored uncompressed size is the limit of the decompression, and one
// no data of that length could give is refused before anything is made.
TEST(BlockPacker, StoredSizeIsCheckedAndBoundsTheOutput) {
  const Bytes stream = test::FromHex("78014b4c4a0600024d0127");  // zlib of "abc", 11 bytes
  // The stored size is an upper limit and need not be exact: 11 * 1032 = 11352 is accepted
  // although only three bytes come out, and the size returned is then 3. One more, 11353, is
  // refused.
  const struct {
    int32_t storedSize;
    bool ok;
  } cases[] = {
      {3, true},
      {11 * 1032, true},  // deflate's most: 258 bytes from two bits
      {11 * 1032 + 1, false},
      {2, false},  // the data do not fit
      {0, false},
      {-1, false},
      {std::numeric_limits<int32_t>::min(), false},
      {std::numeric_limits<int32_t>::max(), false},
  };
  for (const TQLVCryptoInfo& info : {kNoCipher, Cipher()}) {
    for (const auto& c : cases) {
      Bytes stored(4);
      EncodeFixed<int32_t>(stored.data(), c.storedSize);
      stored.insert(stored.end(), stream.begin(), stream.end());
      if (info.CryptoAlgorithm != craNone) {
        Bytes sealed(4);
        // The CRC must be taken before EncryptBuffer overwrites the plain bytes. As it is correct
        // in each case, a refusal comes from the stored size and not from the CRC.
        EncodeFixed<uint32_t>(sealed.data(), CalcCRC32(0, stored.data(), static_cast<int32_t>(stored.size())));
        EncryptBuffer(info, stored);
        sealed.insert(sealed.end(), stored.begin(), stored.end());
        stored = sealed;
      }
      const TUnpacked back = Unpack(info, acaZLIB, stored);
      EXPECT_EQ(back.Ok, c.ok) << c.storedSize;
      if (c.ok)
        EXPECT_EQ(back.Data, Abc());
      else
        EXPECT_TRUE(back.Empty) << c.storedSize;
    }
  }
}

TEST(BlockPacker, DataThatDoNotDecompressGiveAnEmptyBlock) {
  const Bytes text = testing::MakeText(2000);
  for (uint8_t algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    Bytes stored = Pack(kNoCipher, algorithm, 1, text);
    // Cut short, and in a coder's own framing.
    for (Bytes damaged : {Bytes(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(stored.size() / 2)),
                          Bytes(stored.begin(), stored.begin() + 6)}) {
      // Six bytes are the size field and two bytes of the stream. That is more than the four bytes
      // refused for length alone, so the block is given up and not left in place.
      const TUnpacked back = Unpack(kNoCipher, algorithm, damaged);
      EXPECT_FALSE(back.Ok) << int{algorithm};
      EXPECT_TRUE(back.Empty);
    }
    // Another algorithm's stream.
    const TUnpacked wrong = Unpack(kNoCipher, algorithm == acaZLIB ? acaBZIP : acaZLIB, stored);
    // The stored form doesn't name its algorithm. The caller has to remember it, and a wrong one
    // shows only when the decompression fails.
    EXPECT_FALSE(wrong.Ok);
    EXPECT_TRUE(wrong.Empty);
  }
}

// ECB takes whole blocks only: such a length is damage on reading and an
// error of the cipher on writing.
TEST(BlockPacker, ACipherRefusingTheLengthIsDamage) {
  const TQLVCryptoInfo ecb = Cipher(craRijndael_128, acmECB);
  const Bytes whole(16, 0x41);
  const Bytes stored = Pack(ecb, acaNone, 0, whole);
  EXPECT_EQ(Unpack(ecb, acaNone, stored).Data, whole);
  // The 20 stored bytes are the CRC and one cipher block. Cutting one leaves 15 enciphered bytes,
  // which ECB refuses.
  const Bytes partial(stored.begin(), stored.end() - 1);
  const TUnpacked back = Unpack(ecb, acaNone, partial);
  EXPECT_FALSE(back.Ok);
  EXPECT_EQ(back.Data, partial);
  // Four CRC bytes and 17 others, one more than a cipher block. The CRC is computed over those 17
  // as they stand, so it would match if the refusing cipher left them unchanged.
  Bytes sealed(21, 0x41);
  EncodeFixed<uint32_t>(sealed.data(), CalcCRC32(0, sealed.data() + 4, 17));
  const TUnpacked compressed = Unpack(ecb, acaZLIB, sealed);
  EXPECT_FALSE(compressed.Ok);
  EXPECT_TRUE(compressed.Empty);
}

TEST(BlockPacker, ASizeBeyondTheBlockIsAnError) {
  TQLVMemoryBlock block = BlockOf(Abc());
  // A size beyond the block is a mistake of the caller and not damaged data, so it raises instead
  // of returning false.
  int32_t size = static_cast<int32_t>(block.Size()) + 1;
  EXPECT_THROW(UnpackBlock(kNoCipher, acaZLIB, 1, block, size), EQLVRangeError);
}

// ---- The caller's spare block ----

// A packed megabyte holds about its stored form: the room deflate's worst
// case needs is not kept (releasing it would fault in and wipe untouched
// memory).
TEST(BlockPacker, PackedBlockKeepsLittleUnusedRoom) {
  const Bytes text = testing::MakeText(1 << 20);
  for (const TQLVCryptoInfo& info : {kNoCipher, Cipher(craRijndael_256, acmCTS)}) {
    TQLVMemoryBlock out;
    int32_t outSize = 0;
    PackBlock(info, acaZLIB, 1, text.data(), static_cast<int32_t>(text.size()), out, outSize);
    // This bound gives the next check its force. With at most 524287 bytes of output, the block
    // may have 589823, well under the megabyte and more that deflate's worst case would take.
    ASSERT_LT(outSize, 1 << 19);
    EXPECT_LE(out.Size(), int64_t{outSize} + 64 * 1024);
    EXPECT_EQ(Unpack(info, acaZLIB, BytesOf(out, outSize)).Data, text);
  }
}

// The output goes into the spare only when it fits with the byte of room
// the size check needs; a spare too small, or one offered to a form that is
// not zlib or to damaged data, changes nothing of the result.
TEST(BlockPacker, UnpackingTakesASpareBlockThatFits) {
  const Bytes text = testing::MakeText(50000);
  // For the damaged row the taken column has no effect, as the loop moves on before comparing it.
  const struct {
    const char* name;
    uint8_t algorithm;
    int64_t spareSize;
    bool damaged;
    bool taken;
  } cases[] = {
      {"zlib, spare one byte larger", acaZLIB, 50001, false, true},
      {"zlib, spare larger", acaZLIB, 200000, false, true},
      {"zlib, spare of the exact size", acaZLIB, 50000, false, false},
      {"zlib, damaged", acaZLIB, 200000, true, false},
      {"bzip2", acaBZIP, 200000, false, false},
      {"no compression", acaNone, 200000, false, false},
  };
  for (const TQLVCryptoInfo& info : {kNoCipher, Cipher(craRijndael_256, acmCTS)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (info.CryptoAlgorithm == craNone ? ", plain" : ", enciphered"));
      // With neither compression nor cipher there is nothing to unpack, and the caller's block
      // simply stays.
      if (c.algorithm == acaNone && info.CryptoAlgorithm == craNone) continue;
      Bytes stored = Pack(info, c.algorithm, 1, text);
      // Half a block fails in both forms: the plain one ends in the middle of its stream, the
      // enciphered one no longer matches its CRC.
      if (c.damaged) stored.resize(stored.size() / 2);
      TQLVMemoryBlock block = BlockOf(stored);
      int32_t size = static_cast<int32_t>(stored.size());
      TQLVMemoryBlock spare = TQLVMemoryBlock::Allocate(c.spareSize);
      // The fill makes leftover bytes of the spare visible, should the output not cover them.
      std::memset(spare.Data(), 0x5A, static_cast<size_t>(c.spareSize));
      // The address is noted now because the spare gives up its memory when it is taken.
      const uint8_t* spareData = spare.Data();
      const bool ok = UnpackBlock(info, c.algorithm, 1, block, size, &spare);
      EXPECT_EQ(ok, !c.damaged);
      if (c.damaged) {
        // The spare may be gone with the failed output.
        EXPECT_TRUE(block.Empty());
        EXPECT_EQ(size, 0);
        continue;
      }
      EXPECT_EQ(spare.Empty(), c.taken);
      EXPECT_EQ(BytesOf(block, size), text);
      // Together with the emptied spare this shows that the memory itself moved into the block and
      // was not copied. A spare not taken stays with the caller.
      EXPECT_EQ(block.Data() == spareData, c.taken);
    }
  }
}

}  // namespace
}  // namespace qlv
