// The routines every serialising class of the engine reads and writes with.
//
// Each takes the error code the caller wants reported: a shortfall raises
// EQLVException with that code and a text that names the position, the
// stream size, the byte count asked for and the count moved. Nothing is
// retried.
//
// Stream forms:
//   wide string  int32 byte count (2 x code units, little-endian), then that
//                many bytes of UTF-16LE text; "" is the count 0 alone.
//   Boolean      one byte, 0xFF for True and 0x00 for False; any non-zero
//                byte reads as True.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/QLVByteStream.h"

namespace qlv {

// Exactly `count` bytes or EQLVException(nativeErrorCode).
void WriteStreamBuffer(const void* buffer, int32_t count, TStream& stream, int32_t nativeErrorCode);
void ReadStreamBuffer(void* buffer, int32_t count, TStream& stream, int32_t nativeErrorCode);

void WriteStreamWideString(std::u16string_view text, TStream& stream, int32_t nativeErrorCode);
// The stored count is untrusted: a negative or odd count, or one larger than
// what the stream still holds, raises nativeErrorCode before any allocation
// of that size.
void ReadStreamWideString(std::u16string& text, TStream& stream, int32_t nativeErrorCode);
std::u16string ReadStreamWideString(TStream& stream, int32_t nativeErrorCode);

void WriteStreamBoolean(bool value, TStream& stream, int32_t nativeErrorCode);
bool ReadStreamBoolean(bool& value, TStream& stream, int32_t nativeErrorCode);

// Sets the position and reads it back; a different value raises
// nativeErrorCode ("Cannot set stream position to ...").
void SetStreamPosition(TStream& stream, int32_t nativeErrorCode, int64_t position);

// Little-endian integers through the routines above.
void WriteStreamByte(uint8_t value, TStream& stream, int32_t nativeErrorCode);
uint8_t ReadStreamByte(TStream& stream, int32_t nativeErrorCode);
void WriteStreamUInt16(uint16_t value, TStream& stream, int32_t nativeErrorCode);
uint16_t ReadStreamUInt16(TStream& stream, int32_t nativeErrorCode);
void WriteStreamInt32(int32_t value, TStream& stream, int32_t nativeErrorCode);
int32_t ReadStreamInt32(TStream& stream, int32_t nativeErrorCode);
void WriteStreamInt64(int64_t value, TStream& stream, int32_t nativeErrorCode);
int64_t ReadStreamInt64(TStream& stream, int32_t nativeErrorCode);

// A field of `width` bytes at `fieldPos` that was read but does not fit:
// nativeErrorCode with the stream read text, as a short read would give.
[[noreturn]] void RaiseStreamFieldRejected(TStream& stream, int32_t nativeErrorCode, int64_t fieldPos, int32_t width);

// The bytes still to read in `stream` (0 past its end); counts read from a
// stream are checked against it before anything is sized by them.
int64_t StreamBytesLeft(TStream& stream);

}  // namespace qlv
