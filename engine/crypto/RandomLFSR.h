// The engine's source of unpredictable bytes: control blocks of password
// check headers, random keys of temporary files, random keys and vectors of
// crypto parameters. All of them go through FillRandomBuffer, which seeds a
// fresh byte-oriented linear feedback shift register per call.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qlv {

// Mixes `buffer` into an LCG seed: per byte, the seed's low byte is xored
// with it, the seed steps (x 134775813 + 1, mod 2^32) and the byte is
// replaced by the new seed's top byte. Returns the final seed; an empty
// buffer returns `seed` unchanged.
int32_t LcgMixBuffer(int32_t seed, std::span<uint8_t> buffer) noexcept;

// UTC milliseconds since midnight xored with both 32-bit halves of the
// high-resolution counter.
int32_t TimeOfDaySeed() noexcept;

// Base of the random generators: the byte count produced so far, the
// register size in bits and the basic seed that enters every seeding.
class TRandom {
 public:
  virtual ~TRandom();
  TRandom(const TRandom&) = delete;
  TRandom& operator=(const TRandom&) = delete;

  int32_t Count() const { return FCount; }
  int32_t Size() const { return FSize; }
  int32_t BasicSeed() const { return FBasicSeed; }

  virtual void SetSize(int32_t value) = 0;
  // A non-empty `buffer` replaces the state; an empty one resets the
  // generator to its fixed basic-seed state.
  virtual void Seed(std::span<const uint8_t> buffer) = 0;
  // Mixes the time seed and the byte count into the current state, so the
  // earlier seeding still counts.
  virtual void SeedFromTime() = 0;
  // Fills `buffer`; the first byte generated lands in its last position.
  virtual void Buffer(std::span<uint8_t> buffer) = 0;

 protected:
  explicit TRandom(std::string password);

  std::string FPassword;  // seed text; wiped on release
  int32_t FCount = 0;
  int32_t FSize = -1;
  int32_t FBasicSeed;
};

// LFSR generator over a register of 32 to 2032 bits, each size with a
// feedback polynomial of its own (34 sizes). The engine always uses 2032
// bits.
class TRandom_LFSR final : public TRandom {
 public:
  // Picks the register for `size` (see SetSize); when `size` > 0 seeds from
  // the time (`randomize`) or from the bytes of `password`.
  TRandom_LFSR(std::string password, int32_t size, bool randomize);
  // Leaves the fixed basic-seed state behind, not the secret one.
  ~TRandom_LFSR() override;

  // The largest register of at most `value` bits (`value` < 1 counts as
  // 128; none that small gives 128), then resets the state.
  void SetSize(int32_t value) override;
  void Seed(std::span<const uint8_t> buffer) override;
  void SeedFromTime() override;
  void Buffer(std::span<uint8_t> buffer) override;

  // Index of the polynomial row in use.
  int32_t Row() const { return FRow; }
  // The 256-byte register; only the first Size()/8 bytes are shifted.
  const std::array<uint8_t, 256>& Register() const { return FRegister; }
  const std::array<uint16_t, 256>& Table() const { return FTable; }

 private:
  int32_t FRow = -1;
  int32_t FPtr = 0;
  int32_t FLast = 0;
  std::array<uint16_t, 256> FTable{};
  std::array<uint8_t, 256> FRegister{};
};

inline constexpr size_t kRandomSeedTextLength = 100;
inline constexpr size_t kRandomSeedEntropySize = 4 * kRandomSeedTextLength;

// The seed text of FillRandomBuffer: per character ((R xor T xor O) mod 255)
// + 1 as Windows-1252 ('?' where the code page has no byte), R from the
// runtime generator, T the tick count, O four bytes of `entropy`. The runtime
// numbers and the tick are guessable on their own; the system's entropy is
// what makes the text unpredictable.
std::string MakeRandomSeedText(std::span<const uint8_t, kRandomSeedEntropySize> entropy);

// Fills `buffer` with random bytes from a freshly seeded 2032-bit LFSR.
// The seed takes the runtime generator, the tick count, the time of day and
// operating-system entropy; no state survives the call.
void FillRandomBuffer(std::span<uint8_t> buffer);

}  // namespace qlv
