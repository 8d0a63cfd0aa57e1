// The block packer: one buffer turned into its stored form and back,
// compressed with one of the engine's algorithms, enciphered with the
// database cipher, or both. The internal files of the page storage keep
// their content this way.
//
// Stored forms (all integers 32-bit little-endian):
//
//   compression  cipher  stored bytes
//   none         none    the data itself
//   yes          none    0: uncompressed size   4: compressed bytes
//   yes          yes     0: CRC   4: uncompressed size   8: compressed bytes
//   none         yes     0: CRC   4: the data
//
// The CRC is CalcCRC32 from 0 over the plain bytes from offset 4 to the end;
// it stays plain, everything after it is enciphered in place (same length).
// Neither the compression mode nor the algorithms are stored: the owner of
// the block keeps them and hands them back to UnpackBlock.
//
// A reader trusts nothing in a block: the stored uncompressed size is
// checked against what the compressed bytes could possibly give and then
// bounds the decompression, so a damaged block allocates no more than the
// data it really holds.
#pragma once

#include <cstdint>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/crypto/QLVCryptoInfo.h"

namespace qlv {

// Packs `inSize` bytes at `inBuffer`. Raises 12246 to 12249 for an
// algorithm above 3, a mode above 9, a cipher above 12 or a cipher mode
// above 8, before anything else.
//
// Without compression and cipher, or for no input (`inBuffer` null or
// `inSize` <= 0), the stored form is the input itself: `outBuffer` is left
// empty and `outSize` = `inSize`, nothing is copied. Otherwise `outBuffer`
// is a new engine block holding the stored form and `outSize` its length
// (the block may be larger). Whatever `outBuffer` held before is released on
// return; a raise leaves it alone.
//
// A compressor that gives no output raises 12254 instead of storing nothing;
// a stored form past 2 GB raises EQLVIntOverflow.
void PackBlock(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
               const void* inBuffer, int32_t inSize, TQLVMemoryBlock& outBuffer, int32_t& outSize);

// Unpacks the stored form in the first `size` bytes of `buffer` (`size` must
// not exceed the block), in place of the caller's block. Raises 12250 to
// 12253 for the parameters PackBlock checks; the mode is not used otherwise.
//
// True: `buffer` and `size` are the plain data; an empty block (size <= 0 or
// no block) gives an empty block and 0; without compression and cipher the
// block is left as it is. False: the block is damaged. Then
//  - a block too short for its form (compressed: 4 bytes or fewer; with a
//    cipher: 8 or fewer; cipher only: 4 or fewer) and every failure of the
//    cipher-only form leave the caller's block and size as they were;
//  - every other failure (wrong CRC, a stored size that is negative, zero or
//    beyond the compressed bytes, data that do not decompress within it)
//    leaves an empty block and size 0.
bool UnpackBlock(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                 TQLVMemoryBlock& buffer, int32_t& size);
// The same; zlib data may be decompressed into `spare` (a block of the
// caller's, its bytes of no further use) when it is large enough, and the
// block is taken then.
bool UnpackBlock(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                 TQLVMemoryBlock& buffer, int32_t& size, TQLVMemoryBlock* spare);

}  // namespace qlv
