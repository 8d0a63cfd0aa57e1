/*
 * Produces random bytes from a byte-wise linear feedback shift register whose state is scrambled
 * by a linear congruential generator at seeding. FillRandomBuffer turns system entropy into a seed
 * text, builds a generator whose constructor selects register and table and seeds from that text,
 * then mixes in the time and draws the output. The order matters: Seed clears the register first,
 * while SeedFromTime stirs what is already there. On destruction the register is reset before the
 * base class wipes the text.
 */
#include "engine/crypto/RandomLFSR.h"

#include <cmath>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVRandom.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Any fixed value serves; it only has to be the same for every generator.
constexpr int32_t kBasicSeed = 0x2E8A51C7;

constexpr uint32_t kLcgMultiplier = 134775813u;  // $08088405

struct LfsrPolynomial {
  int32_t bits;
  uint8_t poly;
};

// Register sizes with a maximal-length feedback polynomial each; the
// generator picks the largest that fits the requested size.
constexpr std::array<LfsrPolynomial, 34> kLfsrPolynomials = {{
    {32, 0xF5},  {40, 0x9C},  {48, 0xED},  {56, 0xA9},   {64, 0xD8},   {72, 0xFA},   {80, 0xF5},
    {96, 0xBB},  {120, 0xE7}, {128, 0xE1}, {144, 0xA9},  {152, 0xB2},  {160, 0xB4},  {176, 0xBD},
    {200, 0xB4}, {216, 0xD1}, {304, 0xFC}, {320, 0xD8},  {336, 0xC9},  {352, 0xBD},  {400, 0xB4},
    {408, 0xFA}, {440, 0xD8}, {480, 0xBB}, {488, 0xD8},  {504, 0xFA},  {536, 0x95},  {672, 0xF6},
    {712, 0x9C}, {728, 0xB8}, {824, 0xFC}, {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3},
}};
constexpr int32_t kDefaultRow = 9;  // 128 bits

constexpr int32_t kEngineRegisterBits = 2032;

// Mirrors the byte: 0xF5 (11110101) becomes 0xAF (10101111).
uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) { r = static_cast<uint8_t>((r << 1) | ((b >> i) & 1)); }
  return r;
}

}  // namespace

// With seed 0 and the single byte 1, the state becomes 134775814 (0x08088406) and the byte becomes
// 0x08. The state runs forward only, so a byte affects its own position and later ones, not
// earlier ones.
int32_t LcgMixBuffer(int32_t seed, std::span<uint8_t> buffer) noexcept {
  uint32_t s = static_cast<uint32_t>(seed);
  for (uint8_t& b : buffer) {
    s ^= b;
    s = s * kLcgMultiplier + 1;
    b = static_cast<uint8_t>(s >> 24);
  }
  return static_cast<int32_t>(s);
}

int32_t TimeOfDaySeed() noexcept {
  double now = NowUTC();
  double msOfDay = std::round((now - std::floor(now)) * 86400000.0);
  // Rounding just before midnight can give 86400000, which the remainder folds back to 0.
  uint32_t ms = static_cast<uint32_t>(msOfDay) % 86400000u;
  uint64_t counter = static_cast<uint64_t>(PerformanceCounter());
  return static_cast<int32_t>(ms ^ static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32));
}

TRandom::TRandom(std::string password) : FPassword(std::move(password)), FBasicSeed(kBasicSeed) {}

TRandom::~TRandom() { WipeAnsiString(FPassword, false); }

TRandom_LFSR::TRandom_LFSR(std::string password, int32_t size, bool randomize) : TRandom(std::move(password)) {
  SetSize(size);
  if (size > 0) {
    if (randomize) {
      SeedFromTime();
    } else {
      Seed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(FPassword.data()), FPassword.size()));
    }
  }
}

TRandom_LFSR::~TRandom_LFSR() { Seed({}); }

void TRandom_LFSR::SetSize(int32_t value) {
  if (value < 1) value = 128;
  // Asking for the current register size keeps the state. The comparison uses the size chosen, not
  // the one requested: 100 selects 96 bits, so a second request for 100 resets the state again.
  if (FSize == value) return;
  int32_t row = kDefaultRow;
  for (int32_t i = static_cast<int32_t>(kLfsrPolynomials.size()) - 1; i >= 0; --i) {
    if (kLfsrPolynomials[i].bits <= value) {
      row = i;
      break;
    }
  }
  FRow = row;
  FSize = kLfsrPolynomials[row].bits;
  FLast = FSize / 8 - 1;
  // Carry-less product of every byte with the bit-reversed polynomial,
  // top bit of the byte first.
  const uint16_t q = ReverseBits(kLfsrPolynomials[row].poly);
  // Entry 1 is q and entry 3 is (q << 1) ^ q. A product of two 8-bit factors needs at most 15
  // bits, so it fits the 16-bit entry.
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t t = 0;
    for (int bit = 7; bit >= 0; --bit) {
      t = static_cast<uint16_t>(t << 1);
      if ((i >> bit) & 1) t ^= q;
    }
    FTable[i] = t;
  }
  Seed({});
}

void TRandom_LFSR::Seed(std::span<const uint8_t> buffer) {
  FPtr = 0;
  FRegister.fill(0);
  const size_t len = static_cast<size_t>(FSize / 8);
  // Input longer than the register wraps round and is added modulo 256 to what is there, so a long
  // text is not cut off.
  for (size_t i = 0; i < buffer.size(); ++i) {
    FRegister[i % len] = static_cast<uint8_t>(FRegister[i % len] + buffer[i]);
  }
  LcgMixBuffer(FBasicSeed, FRegister);
}

void TRandom_LFSR::SeedFromTime() {
  FPtr = 0;
  // The byte count alters the seed between calls, with unsigned arithmetic so that overflow wraps.
  LcgMixBuffer(static_cast<int32_t>(static_cast<uint32_t>(TimeOfDaySeed()) + static_cast<uint32_t>(FCount) + 1u),
               FRegister);
  LcgMixBuffer(FBasicSeed, FRegister);
}

void TRandom_LFSR::Buffer(std::span<uint8_t> buffer) {
  if (buffer.empty()) return;
  const int32_t len = FLast + 1;
  int32_t p = FPtr;
  for (size_t i = buffer.size(); i-- > 0;) {
    const uint8_t out = FRegister[p];
    const uint16_t t = FTable[out];
    // The low half of the product replaces the consumed byte and the high half goes into its
    // predecessor in the ring. The smallest register has 4 bytes, so the two positions always
    // differ.
    FRegister[p] = static_cast<uint8_t>(t);
    const int32_t prev = p == 0 ? len - 1 : p - 1;
    FRegister[prev] ^= static_cast<uint8_t>(t >> 8);
    p = p + 1 == len ? 0 : p + 1;
    buffer[i] = out;
  }
  FPtr = p;
  FCount = static_cast<int32_t>(static_cast<uint32_t>(FCount) + static_cast<uint32_t>(buffer.size()));
}

std::string MakeRandomSeedText(std::span<const uint8_t, kRandomSeedEntropySize> entropy) {
  std::string seedText(kRandomSeedTextLength, '\0');
  for (size_t i = 0; i < kRandomSeedTextLength; ++i) {
    const uint32_t r = static_cast<uint32_t>(RandomInt(2147483647));
    const uint32_t t = GetTickCount();
    const uint32_t o = DecodeFixed<uint32_t>(entropy.data() + i * 4);
    // The remainder is 0 to 254, so adding 1 keeps the NUL character out: a mixed value of 255
    // gives 1, and 254 gives 255.
    const char16_t c = static_cast<char16_t>(((r ^ t ^ o) % 255u) + 1u);
    char a;
    seedText[i] = WideCharToAnsi(c, a) ? a : '?';
  }
  return seedText;
}

void FillRandomBuffer(std::span<uint8_t> buffer) {
  if (buffer.empty()) return;
  // Should the system source fail, the runtime numbers, the tick and the
  // time still seed the generator.
  std::array<uint8_t, kRandomSeedEntropySize> entropy{};
  if (!OsRandomBytes(entropy)) entropy.fill(0);
  std::string seedText = MakeRandomSeedText(entropy);
  SecureFill(entropy.data(), 0, sizeof entropy);
  TRandom_LFSR generator(std::move(seedText), kEngineRegisterBits, false);
  generator.SeedFromTime();
  generator.Buffer(buffer);
}

}  // namespace qlv
