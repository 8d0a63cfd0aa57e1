// Packed streams as a backup file holds them, damaged at will. Unpacking
// either raises an engine error or gives data no larger than the blocks the
// headers may claim; a compressed stream that unpacks packs and unpacks
// again to the same data.
#include <exception>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/compression/QLVCompression.h"
#include "engine/compression/QLVStreamPacker.h"
#include "engine/streams/QLVMemoryStream.h"

namespace qlv::fuzz {

namespace {

constexpr int32_t kBlockSize = 512;

TQLVCryptoInfo CipherFor(uint8_t choice) {
  TQLVCryptoInfo info;
  if (choice % 2 == 1) {
    info.Password = "fuzz";
    info.CryptoAlgorithm = craRijndael_128;
    info.CryptoMode = acmCTS;
  }
  return info;
}

void Fill(TQLVMemoryStream& stream, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

Bytes Content(TQLVMemoryStream& stream) {
  const auto* data = reinterpret_cast<const uint8_t*>(stream.Buffer());
  return Bytes(data, data + stream.Size());
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  std::string text;
  while (text.size() < 1500) text += "the vault keeps entries in categories; each password expires. ";
  for (uint8_t algorithm : {acaZLIB, acaBZIP}) {
    for (uint8_t cipher = 0; cipher < 2; ++cipher) {
      TQLVMemoryStream source, packed;
      Fill(source, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      PackStream(CipherFor(cipher), algorithm, 1, kBlockSize, source, packed, {});
      Bytes seed{algorithm, cipher};
      Put(seed, Content(packed));
      seeds.push_back(seed);
    }
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t algorithm = in.Byte() % 3;
  const TQLVCryptoInfo info = CipherFor(in.Byte());
  const auto stored = in.Rest();

  TQLVMemoryStream source, out;
  Fill(source, stored);
  try {
    UnpackStream(info, algorithm, 1, kBlockSize, source, out, {});
  } catch (const EQLVException&) {
    return;
  }
  const Bytes plain = Content(out);
  if (algorithm == acaNone) {
    Expect(plain.size() == stored.size(), "a headerless form keeps its length");
    return;
  }
  // Each block needs at least a header and one byte and gives at most a block.
  Expect(plain.size() <= stored.size() / 9 * kBlockSize, "no block gives more than the block size");
  if (plain.empty()) return;
  TQLVMemoryStream again, packed, back;
  Fill(again, plain);
  PackStream(info, algorithm, 1, kBlockSize, again, packed, {});
  packed.SetPosition(0);
  UnpackStream(info, algorithm, 1, kBlockSize, packed, back, {});
  Expect(Content(back) == plain, "unpacked data pack and unpack again");
}

}  // namespace qlv::fuzz
