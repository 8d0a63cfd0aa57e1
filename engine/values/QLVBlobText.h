// BLOB values as text: base64 for SQL export (TOBLOB('...', MIME64)) and
// the hexadecimal and base64 texts the TOBLOB function decodes. The formats
// are those of QLVCryptFormat.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/values/QLVValueBuffer.h"

namespace qlv {

// The `size` bytes at `buffer` as base64 text; empty for size <= 0.
std::u16string EncodeMIME64(const void* buffer, int32_t size);

// `text`, narrowed to Windows-1252, decoded as hexadecimal or base64 into a
// new buffer whose Size() is the number of bytes; an empty buffer when
// nothing is decoded. Text the format refuses raises its
// ECryptFormatException.
TQLVValueBuffer DecodeHexToBuffer(std::u16string_view text);
TQLVValueBuffer DecodeMIME64ToBuffer(std::u16string_view text);

}  // namespace qlv
