// The 6-bit text form of the vault: standard base64 without padding, over
// UTF-8. It hides nothing; the database password and values written by
// older versions are kept in it, and the vault's own ciphertexts use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlv::vault {

std::string EncodeBase64(std::span<const uint8_t> bytes);
// Decodes up to the first character outside the alphabet (a blank-padded
// column value decodes to the value); bits left over are dropped.
std::vector<uint8_t> DecodeBase64Prefix(std::string_view text);
// Every character in the alphabet and no bits left over, else nothing.
std::optional<std::vector<uint8_t>> DecodeBase64Exact(std::string_view text);

std::u16string EncodeSecret(std::u16string_view s);
std::u16string DecodeSecret(std::u16string_view t);

}  // namespace qlv::vault
