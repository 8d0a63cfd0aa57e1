// Hexadecimal and base64 text. Any text decodes as decoders written here
// from the formats' rules say (or is refused where they refuse it), any
// bytes encode to valid text of the format's length that decodes back to
// them, and the canonical text of decoded bytes decodes to them again.
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVCryptFormat.h"

namespace qlv::fuzz {

namespace {

// HEX: digits of either case; the first "$" starts the output again and
// later ones are skipped; a last lone digit is dropped; anything else is
// refused.
std::optional<std::string> ModelHex(std::string_view text) {
  std::string digits;
  bool dollarSeen = false;
  for (char c : text) {
    if (c == '$') {
      if (!dollarSeen) digits.clear();
      dollarSeen = true;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      digits.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(value(digits[i]) << 4 | value(digits[i + 1])));
  return out;
}

// MIME64: the alphabet's characters up to the first "=", everything else
// skipped; k characters carry the first floor(6k / 8) bytes of their bits.
std::string ModelBase64(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> sextets;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = kAlphabet.find(c);
    if (v != std::string_view::npos) sextets.push_back(static_cast<uint8_t>(v));
  }
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (uint8_t s : sextets) {
    bits = bits << 6 | s;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

void CheckEncoding(const TCryptFormat& format, std::string_view bytes, size_t expectedLength) {
  const std::string text = format.Encode(bytes);
  Expect(text.size() == expectedLength, "encoded text has the format's length");
  Expect(format.IsValidData(text.data(), static_cast<int32_t>(text.size())), "encoded text is valid text");
  if (!text.empty()) Expect(format.Decode(text) == bytes, "encoded bytes decode back");
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  const std::string bytes = "\x00\x01\xFE\xFFvault";
  for (uint8_t kind = 0; kind < 2; ++kind) {
    const TCryptFormat& format =
        kind == 0 ? static_cast<const TCryptFormat&>(TFormat_HEX::Instance()) : TFormat_MIME64::Instance();
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, bytes.size()}) {
      Bytes seed{kind};
      PutChars(seed, format.Encode(bytes.substr(0, n)));
      seeds.push_back(seed);
    }
  }
  seeds.push_back({0, '1', 'x', '$', 'a', 'B', '$', 'c'});
  seeds.push_back({1, 'Q', 'U', '\r', '\n', 'J', '=', 'D'});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const bool hex = (in.Byte() & 1) == 0;
  const std::string_view input = Chars(in.Rest());
  const TCryptFormat& format = hex ? static_cast<const TCryptFormat&>(TFormat_HEX::Instance())
                                   : static_cast<const TCryptFormat&>(TFormat_MIME64::Instance());

  // The input as bytes to encode.
  CheckEncoding(format, input, hex ? 2 * input.size() : (input.size() + 2) / 3 * 4);

  // The input as text to decode.
  if (input.empty()) return;
  const std::optional<std::string> expected = hex ? ModelHex(input) : std::optional(ModelBase64(input));
  std::optional<std::string> decoded;
  try {
    decoded = format.Decode(input);
  } catch (const std::exception&) {
    // The refusal's class is the format's business; that it refuses is the
    // model's.
  }
  Expect(decoded.has_value() == expected.has_value(), "a text is refused exactly where the format refuses it");
  if (!decoded) return;
  Expect(*decoded == *expected, "a text decodes as the format's rules say");
  Expect(!hex || format.IsValidData(input.data(), static_cast<int32_t>(input.size())), "decodable HEX is valid");
  // Decoded bytes in canonical text decode to the same bytes.
  if (!decoded->empty()) Expect(format.Decode(format.Encode(*decoded)) == *decoded, "decoded bytes encode back");
}

}  // namespace qlv::fuzz
