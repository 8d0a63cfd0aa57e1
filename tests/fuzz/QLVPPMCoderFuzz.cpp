// The PPM coder, which has no outside reference. Any bytes decode within
// the room given and the same way through the dispatch; what they decode to
// encodes, under the header's order and memory, to a stream that decodes
// back to it; and any bytes encode, under any order, to a stream that
// decodes back to them.
//
// A run's time goes into clearing the model's memory, so streams here ask
// for 1 or 2 MiB (the header's memory field is taken modulo 2). Small
// memory is also where the model fills up and restarts.
#include <algorithm>

#include "FuzzSupport.h"
#include "engine/compression/QLVCompression.h"
#include "engine/compression/QLVPPMCoder.h"

namespace qlv::fuzz {

namespace {

constexpr int32_t kMemoryChoices = 2;

// The room an encoder gets: CompressBuffer's.
Bytes EncoderRoom(size_t n) { return Bytes(n + n / 20 + 50); }

Bytes Encoded(std::span<const uint8_t> data, int32_t memory, int32_t order) {
  Bytes packed = EncoderRoom(data.size());
  const int32_t m = PPMEncodeBuffer(data, packed, memory, order);
  packed.resize(m > 0 ? static_cast<size_t>(m) : 0);
  return packed;
}

void CheckDecode(std::span<const uint8_t> stream, size_t room) {
  Bytes input(stream.begin(), stream.end());
  if (input.size() >= 2) {
    const uint32_t memoryField = (input[0] >> 4 | input[1] << 4) & 0xFF;
    const uint32_t memory = memoryField % kMemoryChoices;
    input[0] = static_cast<uint8_t>((input[0] & 0x0F) | (memory & 0x0F) << 4);
    input[1] = static_cast<uint8_t>((input[1] & 0xF0) | memory >> 4);
  }
  Bytes out(room);
  const int32_t n = PPMDecodeBuffer(input, out);
  Expect(n >= 0 && static_cast<size_t>(n) <= room, "a stream decodes within its room");
  Bytes viaDispatch;
  int32_t size = static_cast<int32_t>(room);
  Expect(DecompressBuffer(acaPPM, input, viaDispatch, size) == (n > 0) && size == n &&
             std::equal(viaDispatch.begin(), viaDispatch.end(), out.begin()),
         "the dispatch decodes as the coder does");
  if (n <= 0) return;
  const int32_t order = (input[0] & 0x0F) + 1;
  const int32_t memory = ((input[0] >> 4 | input[1] << 4) & 0xFF) + 1;
  const std::span<const uint8_t> decoded(out.data(), static_cast<size_t>(n));
  const Bytes packed = Encoded(decoded, memory, order);
  if (packed.empty()) return;  // no room: PPM can expand
  Bytes back(decoded.size());
  Expect(PPMDecodeBuffer(packed, back) == n && back == Bytes(decoded.begin(), decoded.end()),
         "decoded bytes encode to a stream that decodes back to them");
}

void CheckEncode(std::span<const uint8_t> data, int32_t order, int32_t memory) {
  if (data.empty()) return;  // no data is no result for the dispatch
  const Bytes packed = Encoded(data, memory, order);
  if (packed.empty()) return;  // no room: PPM can expand
  Bytes back;
  int32_t size = static_cast<int32_t>(data.size());
  Expect(DecompressBuffer(acaPPM, packed, back, size) && back == Bytes(data.begin(), data.end()),
         "encoded data decodes back");
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  const std::string text = "abracadabra, the vault keeps entries; abracadabra, the vault keeps categories. ";
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (uint8_t mode : {1, 3, 5}) {
    Bytes packed;
    CompressBuffer(acaPPM, mode, bytes, packed);
    // Decode: the room, the stream.
    Bytes seed{0};
    PutInt<uint16_t>(seed, static_cast<uint16_t>(text.size()));
    Put(seed, packed);
    seeds.push_back(seed);
  }
  // Encode: order and memory, the data.
  Bytes encode{1, 0x1E};
  PutChars(encode, text);
  seeds.push_back(encode);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  if ((in.Byte() & 1) == 0) {
    const size_t room = in.Int<uint16_t>();
    CheckDecode(in.Rest(), room);
  } else {
    const uint8_t params = in.Byte();
    CheckEncode(in.Rest(), 2 + params % 15, 1 + (params >> 4) % kMemoryChoices);
  }
}

}  // namespace qlv::fuzz
