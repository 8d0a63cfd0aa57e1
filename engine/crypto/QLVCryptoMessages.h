// Message texts of the cipher, hash and text-format layer. Grouped by the
// concern that raises them; add a text to its group, keep the group's order.
#pragma once

#include <string_view>

namespace qlv::msg {

// ---- Block-cipher framework and chaining modes ----
inline constexpr std::string_view SCipherPadded =
    "Cipher has already been padded, cannot process message";
inline constexpr std::string_view SCipherInvalidState =
    "Cipher is not in valid state for this action";
inline constexpr std::string_view SCipherMessageLength =
    "Message length for %s must be a multiple of %d bytes";

// ---- Hashes ----
inline constexpr std::string_view SHashNotInitialized = "Hash must be initialized";
inline constexpr std::string_view SHashTooManyBits = "Hash function have to many bits processed";

// ---- Buffer encryption, password check header, crypto parameters ----
inline constexpr std::string_view SUnknownCryptoAlgorithm = "Error - unknown crypto algorithm = %d";
inline constexpr std::string_view SUnknownCryptoMode = "Error - unknown crypto mode = %d";
inline constexpr std::string_view SInvalidCryptoKeySize =
    "Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d";
inline constexpr std::string_view SInvalidCryptoKeyIndex =
    "Error setting Key, invalid index = %d. Index should be >= 0 and < %d";
inline constexpr std::string_view SInvalidCryptoInitVectorIndex =
    "Error setting InitVector, invalid index = %d. Index should be >= 0 and < %d";

}  // namespace qlv::msg
