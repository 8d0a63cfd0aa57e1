// Buffer encryption: every encrypted byte the engine stores (database pages,
// temporary-file blocks, packed system-file blocks, backup blocks) goes
// through EncryptBuffer and DecryptBuffer.
//
// What makes these bytes part of the file format:
//  - the cipher class and the password digest per algorithm: RIPEMD-128 for
//    craRijndael_128 and craTwofish_128, RIPEMD-256 for all others, over the
//    password's 8-bit bytes; without a password the first KeySize bytes of
//    KeyInfo.Key;
//  - the starting vector: with UseInitVector and InitVectorSize n > 0 a block
//    of 0xFF bytes whose first n bytes are InitVector's; otherwise the
//    encryption of a block of 0xFF bytes under the key;
//  - every buffer starts from that vector: equal plaintexts with the same
//    settings give equal ciphertexts, so any page can be read on its own;
//  - acmCFS8 runs the 8-bit OFB mode, exactly like acmOFB8.
// The output length always equals the input length (partial blocks use the
// mode's byte-wise tail rule), except that acmECB refuses a partial block.
#pragma once

#include <cstdint>
#include <span>

#include "engine/crypto/QLVCryptoInfo.h"

namespace qlv {

// Encrypts `buffer` in place. craNone leaves it alone and does not touch
// the encryption-in-use flag; any other algorithm value sets the flag first,
// then raises 10027 for an unknown algorithm or 10028 for an unknown mode
// (buffer unchanged). acmECB on a length that is not a multiple of the block
// size raises the cipher's ECryptException after transforming the whole
// blocks. Thread-safe for different buffers, also with one shared `info`.
void EncryptBuffer(const TQLVCryptoInfo& info, std::span<uint8_t> buffer);

// EncryptBuffer of each of the buffers, `size` bytes each (a page write of
// several pages): the same bytes, the chained modes coding the buffers side
// by side.
void EncryptBuffers(const TQLVCryptoInfo& info, std::span<uint8_t* const> buffers, size_t size);

// The same, leaving the plain text where it is: sources[i] coded into
// dests[i] (as many of each; a destination never overlaps another buffer).
// A copy to code in place costs as much again as the coding.
void EncryptBuffers(const TQLVCryptoInfo& info, std::span<const uint8_t* const> sources,
                    std::span<uint8_t* const> dests, size_t size);

// The exact inverse of EncryptBuffer with the same settings and length.
void DecryptBuffer(const TQLVCryptoInfo& info, std::span<uint8_t> buffer);

}  // namespace qlv
