// Rijndael through the processor's AES instructions (x86 AES-NI). Internal
// to the crypto folder: TCipher_Rijndael calls these only after
// RijndaelHardwarePresent() said yes. Round keys are the byte sequences of
// TCipher_Rijndael's schedule: `rounds` + 1 keys of 16 bytes each (rounds
// 10, 12 or 14), for decoding those of the equivalent inverse cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlv {

bool RijndaelHardwarePresent();

// Blocks per instruction the processor can do: 1, or 2 or 4 with VAES on
// 256- or 512-bit registers; 0 without AES instructions.
int32_t RijndaelHardwareWidth();

// Every function taking a `width` codes that many blocks per instruction
// (1, 2 or 4, at most RijndaelHardwareWidth()): the same bytes at any width.

// `count` independent blocks; `source` may equal `dest`.
void RijndaelHardwareEncode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                            size_t count, int32_t width);
void RijndaelHardwareDecode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                            size_t count, int32_t width);

// `count` blocks chained through the 16-byte register `feedback`, which is
// updated: C := E(P xor F), then F := C, or F := F xor C when `cts`.
// `source` may equal `dest`. A single chain has no independent blocks to
// pair, so it takes no width.
void RijndaelHardwareEncodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                                 size_t count, uint8_t* feedback, bool cts);
// `count` messages of `blocks` blocks each, sources[i] coded into dests[i]
// (the same buffer or apart) as EncodeChain does from a register starting as
// `vector`. Above width 1 the chains go two per 256-bit register at either
// width.
void RijndaelHardwareEncodeChains(const uint8_t* roundKeys, int32_t rounds, const uint8_t* const* sources,
                                  uint8_t* const* dests, size_t count, size_t blocks, const uint8_t* vector, bool cts,
                                  int32_t width);
// The inverse: P := D(C) xor F, then F := C, or F := F xor C when `cts`.
void RijndaelHardwareDecodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                                 size_t count, uint8_t* feedback, bool cts, int32_t width);

}  // namespace qlv
