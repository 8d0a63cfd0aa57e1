// The process-wide pseudo-random generator behind the engine's RANDOM
// function and unique names, and the system's random source for seeds.
//
// The generator is the classic 32-bit linear congruential one
// (seed := seed * 134775813 + 1): cheap, seedable and repeatable, and
// therefore never used for keys. Its state is shared by all threads; each
// call advances it atomically.
#pragma once

#include <cstdint>
#include <span>

namespace qlv {

// Seeds from the system's random source (the tick count if that fails).
void Randomize();
void SetRandomSeed(uint32_t seed);
uint32_t RandomSeed();
// 0 <= result < range; 0 when range <= 0.
int32_t RandomInt(int32_t range);
// 0 <= result < 1, in steps of 2^-32.
double RandomDouble();

// Fills `out` from the kernel's random source (getrandom). False only when
// the source fails.
bool OsRandomBytes(std::span<uint8_t> out);

}  // namespace qlv
