// The stream packer: the content of a stream cut into blocks of BlockSize
// bytes, each compressed, enciphered or both, as a backup keeps a database.
//
// Stored forms (integers 32-bit little-endian):
//
//   compression  cipher  per block
//   none         none    the bytes themselves (one copy of the content)
//   yes          any     CS (compressed size), OS (uncompressed size), then
//                        CS bytes: the compressed block, enciphered when a
//                        cipher is set; the 8-byte header stays plain
//   none         yes     the block enciphered, no header; the reader must
//                        cut the same BlockSize
//
// There is no CRC: a damaged compressed block is found by its header or by
// decompression; a damaged enciphered-only block reads back as other bytes.
#pragma once

#include <cstdint>

#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/streams/QLVStream.h"

namespace qlv {

// Packs `source` from its current position to its end into `dest` at its
// position. `source` takes `blockSize` and `onProgress`; the event gets
// `source` as sender, 0 first, the share read after each block, and 100 at
// the end unless it aborted, which stops after the current block.
//
// Raises 50162 for a block size of 0 or less (a packed form needs one),
// 11360 for a short read of the source, 11361 to 11363 for a short write,
// and 50160 when the compressor gives nothing for a block (a block stored
// as nothing could never be read back).
void PackStream(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                int32_t blockSize, TQLVStream& source, TStream& dest, TQLVProgressEvent onProgress);

// The inverse of PackStream: `source` from its position to its end into
// `dest` at its position (for the plain form `dest` is replaced by it).
//
// Every block header is checked before anything is sized by it: a
// compressed size that is not positive or beyond the bytes left raises 11367
// as a short read; an uncompressed size that is not positive or above the
// block size, or a block that does not decompress to exactly that size,
// raises 50161. Nothing is written for a block that fails. 50163 for a block
// size of 0 or less; 11364 to 11368 for short reads and writes.
void UnpackStream(const TQLVCryptoInfo& cryptoInfo, uint8_t compressionAlgorithm, uint8_t compressionMode,
                  int32_t blockSize, TStream& source, TQLVStream& dest, TQLVProgressEvent onProgress);

}  // namespace qlv
