// Text formats: byte strings to hexadecimal or base64 text and back.
//
// A format is used through its one shared instance; a null format pointer
// means TFormat_Copy (bytes unchanged). The formats are stateless and may be
// used from any thread.
//
// Decoding is lenient by design, because stored SQL and user input rely on
// it:
//   HEX     upper- or lower-case digits; the first "$" restarts the output
//           (later ones are ignored); a last lone digit is dropped; any
//           other character (blanks included) is refused with
//           ECryptFormatException (an ECryptException) "Input is not an
//           valid HEX format.".
//   MIME64  characters outside the base64 alphabet are skipped; the first
//           "=" ends the input; missing padding is fine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/QLVCryptException.h"

namespace qlv {

// Raised by a format that rejects its input; a kind of ECryptException. It
// carries only a message; the value layer turns it into an engine error of
// its own.
class ECryptFormatException : public ECryptException {
 public:
  explicit ECryptFormatException(const std::string& msg) : ECryptException(msg) {}
};

class TCryptFormat {
 public:
  virtual ~TCryptFormat() = default;

  // Bytes to text; empty for size <= 0.
  virtual std::string EncodeData(const void* value, int32_t size) const;
  // Text to bytes; empty for size <= 0.
  virtual std::string DecodeData(const void* value, int32_t size) const;
  // Whether the bytes are valid text of the format.
  virtual bool IsValidData(const void* value, int32_t size) const;
  // The short name used in messages ("HEX", "MIME64").
  virtual std::string_view ShortName() const { return ""; }

  std::string Encode(const void* value, int32_t size) const { return EncodeData(value, size); }
  std::string Encode(std::string_view value) const;
  // An empty `value` raises EQLVRangeError: callers test for empty input.
  std::string Decode(std::string_view value) const;
};

class TFormat_Copy : public TCryptFormat {
 public:
  static const TFormat_Copy& Instance();
  std::string EncodeData(const void* value, int32_t size) const override;
  std::string DecodeData(const void* value, int32_t size) const override;
  bool IsValidData(const void* value, int32_t size) const override;
  std::string_view ShortName() const override { return "Copy"; }
};

class TFormat_HEX : public TCryptFormat {
 public:
  static const TFormat_HEX& Instance();
  std::string EncodeData(const void* value, int32_t size) const override;
  std::string DecodeData(const void* value, int32_t size) const override;
  bool IsValidData(const void* value, int32_t size) const override;
  std::string_view ShortName() const override { return "HEX"; }
  // "0123456789ABCDEF" followed by "X" and "$".
  virtual std::string_view CharTable() const;
};

class TFormat_MIME64 : public TFormat_HEX {
 public:
  static const TFormat_MIME64& Instance();
  std::string EncodeData(const void* value, int32_t size) const override;
  std::string DecodeData(const void* value, int32_t size) const override;
  bool IsValidData(const void* value, int32_t size) const override;
  std::string_view ShortName() const override { return "MIME64"; }
  // The RFC 2045 base64 alphabet followed by "=".
  std::string_view CharTable() const override;
};

// `format`, or TFormat_Copy for null.
const TCryptFormat& FormatOrCopy(const TCryptFormat* format);

}  // namespace qlv
