/*
 * Converts between bytes and wide text through narrow strings: encoding widens the format's
 * output, while both decoders narrow their text first and share one helper that copies the decoded
 * bytes into a value buffer.
 */
#include "engine/values/QLVBlobText.h"

#include <cstring>

#include "engine/base/QLVCryptFormat.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

TQLVValueBuffer DecodeToBuffer(const TCryptFormat& format, std::u16string_view text) {
  TQLVValueBuffer out;
  if (text.empty()) return out;
  const std::string bytes = format.Decode(WideToAnsi(text));
  // Text that decodes to no bytes skips the allocation and returns the buffer as constructed.
  if (!bytes.empty()) std::memcpy(out.Allocate(static_cast<int32_t>(bytes.size())), bytes.data(), bytes.size());
  return out;
}

}  // namespace

std::u16string EncodeMIME64(const void* buffer, int32_t size) {
  if (size <= 0 || buffer == nullptr) return {};
  return AnsiToWide(TFormat_MIME64::Instance().Encode(buffer, size));
}

TQLVValueBuffer DecodeHexToBuffer(std::u16string_view text) { return DecodeToBuffer(TFormat_HEX::Instance(), text); }

TQLVValueBuffer DecodeMIME64ToBuffer(std::u16string_view text) {
  return DecodeToBuffer(TFormat_MIME64::Instance(), text);
}

}  // namespace qlv
