// Stored blocks from an internal file, damaged at will. Unpacking answers
// true or false and never raises; a failure leaves the block either as
// stored or empty; a success holds no more than the stored size allows, and
// its data pack and unpack again; a spare block for the output changes
// nothing. The cipher-only form packs back to the
// very bytes, and a zlib block unpacks to what the library inflates.
#include <zlib.h>

#include <cstring>
#include <exception>
#include <optional>

#include "FuzzSupport.h"
#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "engine/compression/QLVBlockPacker.h"
#include "engine/compression/QLVCompression.h"
#include "engine/crypto/QLVBufferEncryption.h"

namespace qlv::fuzz {

namespace {

// None, and ciphers with a block-wise, a byte-wise and a whole-blocks-only
// mode.
TQLVCryptoInfo CipherFor(uint8_t choice) {
  TQLVCryptoInfo info;
  info.Password = "fuzz";
  switch (choice % 4) {
    case 1:
      info.CryptoAlgorithm = craRijndael_128;
      info.CryptoMode = acmCBC;
      break;
    case 2:
      info.CryptoAlgorithm = craBlowfish;
      info.CryptoMode = acmOFB8;
      break;
    case 3:
      info.CryptoAlgorithm = craDES_Single_8;
      info.CryptoMode = acmECB;
      break;
    default: break;
  }
  return info;
}

TQLVMemoryBlock BlockOf(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(static_cast<int64_t>(bytes.size()));
  std::memcpy(block.Data(), bytes.data(), bytes.size());
  return block;
}

Bytes BytesOf(const TQLVMemoryBlock& block, int32_t size) {
  return block.Empty() || size <= 0 ? Bytes{} : Bytes(block.Data(), block.Data() + size);
}

// What the library inflates from `in`, when the stream ends within `in` and
// gives at most `limit` bytes.
std::optional<Bytes> Inflated(std::span<const uint8_t> in, int32_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK) Fail("inflateInit2");
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  Bytes out(static_cast<size_t>(limit) + 1);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || out.size() > static_cast<size_t>(limit)) return std::nullopt;
  return out;
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  const std::string text = "ACSF the vault keeps entries in categories; each password expires after ninety days. ";
  std::string plain;
  for (int i = 0; i < 6; ++i) plain += text;
  for (uint8_t algorithm : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    for (uint8_t cipher = 0; cipher < 4; ++cipher) {
      if (algorithm == acaNone && cipher == 0) continue;
      // DES-ECB takes whole blocks of 8 only.
      const size_t size = cipher == 3 && algorithm == acaNone ? plain.size() / 8 * 8 : plain.size();
      TQLVMemoryBlock stored;
      int32_t storedSize = 0;
      try {
        PackBlock(CipherFor(cipher), algorithm, 1, plain.data(), static_cast<int32_t>(size), stored, storedSize);
      } catch (const std::exception&) {  // ECB and a compressed length it cannot take
        continue;
      }
      // Algorithm, cipher, the stored block.
      Bytes seed{algorithm, cipher};
      Put(seed, {stored.Data(), static_cast<size_t>(storedSize)});
      seeds.push_back(seed);
    }
  }
  // A zlib block claiming far more than it holds, and one too short.
  Bytes stream;
  CompressBuffer(acaZLIB, 1, std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), stream);
  Bytes claim{acaZLIB, 0};
  PutInt<int32_t>(claim, 1 << 30);
  Put(claim, stream);
  seeds.push_back(claim);
  seeds.push_back({acaZLIB, 1, 1, 2, 3, 4, 5, 6, 7, 8});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t algorithm = in.Byte() % 4;
  const uint8_t cipher = in.Byte();
  const TQLVCryptoInfo info = CipherFor(cipher);
  const bool enciphered = info.CryptoAlgorithm != craNone;
  const auto stored = in.Rest();
  const auto storedSize = static_cast<int32_t>(stored.size());

  TQLVMemoryBlock block = BlockOf(stored);
  int32_t size = storedSize;
  const bool ok = UnpackBlock(info, algorithm, 1, block, size);
  const Bytes out = BytesOf(block, size);
  Expect(size >= 0 && (block.Empty() == (size == 0)), "the size matches the block");

  // A spare block full of other bytes changes nothing of the outcome.
  TQLVMemoryBlock again = BlockOf(stored);
  int32_t againSize = storedSize;
  TQLVMemoryBlock spare = TQLVMemoryBlock::Allocate(1 << 16);
  std::memset(spare.Data(), 0xA5, 1 << 16);
  const bool againOk = UnpackBlock(info, algorithm, 1, again, againSize, &spare);
  Expect(againOk == ok && againSize == size && BytesOf(again, againSize) == out, "a spare block changes nothing");

  if (!ok) {
    Expect(block.Empty() || out == Bytes(stored.begin(), stored.end()), "a failure leaves the block or nothing");
    return;
  }
  if (stored.empty()) {
    Expect(block.Empty(), "an empty block unpacks to nothing");
    return;
  }
  Expect(size > 0, "a success holds data");
  if (algorithm == acaNone && !enciphered) {
    Expect(out == Bytes(stored.begin(), stored.end()), "a plain block stays as stored");
    return;
  }

  // The plain bytes after the CRC, as the packer wrote them.
  Bytes plain(stored.begin() + (enciphered ? 4 : 0), stored.end());
  if (enciphered) {
    DecryptBuffer(info, plain);
    Expect(DecodeFixed<uint32_t>(stored.data()) == CalcCRC32(0, plain.data(), static_cast<int32_t>(plain.size())),
           "only a block with its CRC unpacks");
  }
  if (algorithm == acaNone) {
    Expect(out == plain, "the cipher-only form unpacks to its deciphered bytes");
    TQLVMemoryBlock again;
    int32_t againSize = 0;
    PackBlock(info, algorithm, 1, out.data(), size, again, againSize);
    Expect(BytesOf(again, againSize) == Bytes(stored.begin(), stored.end()), "the cipher-only form packs back");
    return;
  }

  const int32_t claimed = DecodeFixed<int32_t>(plain.data());
  Expect(size <= claimed, "the stored size bounds the data");
  if (algorithm == acaZLIB) {
    const std::optional<Bytes> library = Inflated(std::span(plain).subspan(4), claimed);
    Expect(library && *library == out, "a zlib block unpacks to what the library inflates");
  }
  // The data pack and unpack again (bzip2 and PPM cost too much per run;
  // ECB refuses most lengths).
  if (algorithm == acaZLIB && info.CryptoMode != acmECB) {
    TQLVMemoryBlock again;
    int32_t againSize = 0;
    PackBlock(info, algorithm, 1, out.data(), size, again, againSize);
    Expect(UnpackBlock(info, algorithm, 1, again, againSize) && BytesOf(again, againSize) == out,
           "unpacked data pack and unpack again");
  }
}

}  // namespace qlv::fuzz
