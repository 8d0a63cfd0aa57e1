/*
 * Moves integers, booleans and UTF-16 text between memory and a stream, turning a short transfer
 * into an exception. The typed routines go through WriteStreamBuffer and ReadStreamBuffer, which
 * compare the count moved with the count asked for and raise the caller's error code on a
 * difference. Multi-byte integers pass through a local byte array, and a wide string is an Int32
 * byte count followed by its text. Nothing is kept between calls except the stream's own position,
 * so fields must be read in the order they were written.
 */
#include "engine/streams/QLVStreamRoutines.h"

#include <algorithm>
#include <string>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

namespace {

[[noreturn]] void RaiseShortRead(TStream& stream, int32_t nativeErrorCode, int64_t position, int32_t count,
                                 int32_t bytesRead) {
  RaiseQLV(nativeErrorCode, msg::SCannotReadFromStream, {position, stream.Size(), count, bytesRead});
}

}  // namespace

void WriteStreamBuffer(const void* buffer, int32_t count, TStream& stream, int32_t nativeErrorCode) {
  const int32_t written = stream.Write(buffer, count);
  if (written != count) {
    // The position the write began at, worked back from where it stopped:
    // a successful write pays no virtual call for the message.
    const int64_t position = stream.Position() - std::max(written, 0);
    // If 3 of 8 bytes went out and the stream stands at 103, the reported position is 100. A
    // negative result counts as 0 in that sum but is reported unchanged.
    RaiseQLV(nativeErrorCode, msg::SCannotWriteToStream, {position, stream.Size(), count, written});
  }
}

void ReadStreamBuffer(void* buffer, int32_t count, TStream& stream, int32_t nativeErrorCode) {
  // Taken before the read, because a short read may already have moved the stream. That move is
  // not undone when the error is raised.
  const int64_t position = stream.Position();
  const int32_t bytesRead = stream.Read(buffer, count);
  if (bytesRead != count) RaiseShortRead(stream, nativeErrorCode, position, count, bytesRead);
}

void WriteStreamWideString(std::u16string_view text, TStream& stream, int32_t nativeErrorCode) {
  // Counts bytes, not code units: "abc" stores 6 and takes 10 bytes with its count field.
  const int32_t count = static_cast<int32_t>(text.size() * 2);
  WriteStreamInt32(count, stream, nativeErrorCode);
  if (count <= 0) return;
  if constexpr (kStoredFormIsNative) {
    WriteStreamBuffer(text.data(), count, stream, nativeErrorCode);
  } else {
    // Encoding into one buffer first keeps the text a single write, as in the native case.
    std::string bytes(static_cast<size_t>(count), '\0');
    auto* out = reinterpret_cast<uint8_t*>(bytes.data());
    for (size_t i = 0; i < text.size(); ++i) EncodeFixed(out + 2 * i, text[i]);
    WriteStreamBuffer(bytes.data(), count, stream, nativeErrorCode);
  }
}

void ReadStreamWideString(std::u16string& text, TStream& stream, int32_t nativeErrorCode) {
  const int32_t count = ReadStreamInt32(stream, nativeErrorCode);
  if (count == 0) {
    text.clear();
    return;
  }
  // Taken after the count field, so errors below name the first byte of the text.
  const int64_t position = stream.Position();
  // An odd count must stop here: 7 would size the string for 3 units, 6 bytes, while the read
  // below asks for 7.
  if (count < 0 || (count & 1) != 0) RaiseShortRead(stream, nativeErrorCode, position, count, 0);
  // A damaged count must not cost memory the stream cannot fill.
  const int64_t available = StreamBytesLeft(stream);
  // The cast cannot lose anything, since available is below an int32 count here.
  if (available < count) RaiseShortRead(stream, nativeErrorCode, position, count, static_cast<int32_t>(available));
  // Filled apart from the caller's string, so a failed read leaves text as it was.
  std::u16string result(static_cast<size_t>(count / 2), u'\0');
  ReadStreamBuffer(result.data(), count, stream, nativeErrorCode);
  if constexpr (!kStoredFormIsNative) {
    for (char16_t& c : result) c = ByteSwap(c);
  }
  text = std::move(result);
}

std::u16string ReadStreamWideString(TStream& stream, int32_t nativeErrorCode) {
  std::u16string text;
  ReadStreamWideString(text, stream, nativeErrorCode);
  return text;
}

void WriteStreamBoolean(bool value, TStream& stream, int32_t nativeErrorCode) {
  const uint8_t b = value ? 0xFF : 0x00;
  WriteStreamBuffer(&b, 1, stream, nativeErrorCode);
}

bool ReadStreamBoolean(bool& value, TStream& stream, int32_t nativeErrorCode) {
  uint8_t b = 0;
  ReadStreamBuffer(&b, 1, stream, nativeErrorCode);
  value = b != 0;
  return value;
}

void SetStreamPosition(TStream& stream, int32_t nativeErrorCode, int64_t position) {
  const int64_t before = stream.Position();
  stream.SetPosition(position);
  // A refused seek shows only as a different position, hence the read-back.
  if (stream.Position() != position) {
    RaiseQLV(nativeErrorCode, msg::SCannotSetStreamPosition, {position, before, stream.Size()});
  }
}

void WriteStreamByte(uint8_t value, TStream& stream, int32_t nativeErrorCode) {
  WriteStreamBuffer(&value, 1, stream, nativeErrorCode);
}

uint8_t ReadStreamByte(TStream& stream, int32_t nativeErrorCode) {
  uint8_t value = 0;
  ReadStreamBuffer(&value, 1, stream, nativeErrorCode);
  return value;
}

void WriteStreamUInt16(uint16_t value, TStream& stream, int32_t nativeErrorCode) {
  uint8_t bytes[2];
  EncodeFixed(bytes, value);
  WriteStreamBuffer(bytes, 2, stream, nativeErrorCode);
}

uint16_t ReadStreamUInt16(TStream& stream, int32_t nativeErrorCode) {
  uint8_t bytes[2];
  ReadStreamBuffer(bytes, 2, stream, nativeErrorCode);
  return DecodeFixed<uint16_t>(bytes);
}

void RaiseStreamFieldRejected(TStream& stream, int32_t nativeErrorCode, int64_t fieldPos, int32_t width) {
  // Passing width twice reports a complete read, such as 4 of 4 bytes.
  RaiseShortRead(stream, nativeErrorCode, fieldPos, width, width);
}

void WriteStreamInt32(int32_t value, TStream& stream, int32_t nativeErrorCode) {
  uint8_t bytes[4];
  EncodeFixed(bytes, value);
  WriteStreamBuffer(bytes, 4, stream, nativeErrorCode);
}

int32_t ReadStreamInt32(TStream& stream, int32_t nativeErrorCode) {
  uint8_t bytes[4];
  ReadStreamBuffer(bytes, 4, stream, nativeErrorCode);
  return DecodeFixed<int32_t>(bytes);
}

void WriteStreamInt64(int64_t value, TStream& stream, int32_t nativeErrorCode) {
  uint8_t bytes[8];
  EncodeFixed(bytes, value);
  WriteStreamBuffer(bytes, 8, stream, nativeErrorCode);
}

int64_t ReadStreamInt64(TStream& stream, int32_t nativeErrorCode) {
  uint8_t bytes[8];
  ReadStreamBuffer(bytes, 8, stream, nativeErrorCode);
  return DecodeFixed<int64_t>(bytes);
}

int64_t StreamBytesLeft(TStream& stream) {
  // Negative when the position lies past the end: size 10 at position 14 gives -4, answered as 0.
  const int64_t left = stream.Size() - stream.Position();
  return left > 0 ? left : 0;
}

}  // namespace qlv
