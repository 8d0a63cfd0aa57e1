// Rijndael through the processor's AES instructions (x86 AES-NI). Internal
// to the crypto folder: TCipher_Rijndael calls these only after
// RijndaelHardwarePresent() said yes. Round keys are the byte sequences of
// TCipher_Rijndael's schedule: `rounds` + 1 keys of 16 bytes each, for
// decoding those of the equivalent inverse cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlv {

bool RijndaelHardwarePresent();

// Count independent blocks; Source may equal Dest.
void RijndaelHardwareEncode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* Source,
                            uint8_t* Dest, size_t Count);
void RijndaelHardwareDecode(const uint8_t* roundKeys, int32_t rounds, const uint8_t* Source,
                            uint8_t* Dest, size_t Count);

}  // namespace qlv
