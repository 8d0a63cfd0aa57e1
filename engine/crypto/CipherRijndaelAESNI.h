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

// `count` independent blocks; `source` may equal `dest`.
void RijndaelHardwareEncode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                            size_t count);
void RijndaelHardwareDecode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                            size_t count);

// `count` blocks chained through the 16-byte register `feedback`, which is
// updated: C := E(P xor F), then F := C, or F := F xor C when `cts`.
// `source` may equal `dest`.
void RijndaelHardwareEncodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                                 size_t count, uint8_t* feedback, bool cts);
// `count` messages of `blocks` blocks each, sources[i] coded into dests[i]
// (the same buffer or apart) as EncodeChain does from a register starting as
// `vector`.
void RijndaelHardwareEncodeChains(const uint8_t* roundKeys, int32_t rounds, const uint8_t* const* sources,
                                  uint8_t* const* dests, size_t count, size_t blocks, const uint8_t* vector, bool cts);
// The inverse: P := D(C) xor F, then F := C, or F := F xor C when `cts`.
void RijndaelHardwareDecodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                                 size_t count, uint8_t* feedback, bool cts);

// Blocks per instruction the processor can do: 1 (the functions above), 2
// or 4 (VAES on 256- or 512-bit registers, the functions below); 0 without
// AES instructions.
int32_t RijndaelHardwareWidth();

// The same on `width` (2 or 4, at most RijndaelHardwareWidth()) blocks per
// instruction; same contracts, same bytes. A single chain's encoding has no
// independent blocks to pair, so it keeps RijndaelHardwareEncodeChain, and
// chains side by side go two per 256-bit register at either width.
void RijndaelWideEncode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest, size_t count,
                        int32_t width);
void RijndaelWideDecode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest, size_t count,
                        int32_t width);
void RijndaelWideEncodeChains(const uint8_t* roundKeys, int32_t rounds, const uint8_t* const* sources,
                              uint8_t* const* dests, size_t count, size_t blocks, const uint8_t* vector, bool cts);
void RijndaelWideDecodeChain(const uint8_t* roundKeys, int32_t rounds, const uint8_t* source, uint8_t* dest,
                             size_t count, uint8_t* feedback, bool cts, int32_t width);

}  // namespace qlv
