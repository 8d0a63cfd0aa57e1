// Random passwords from chosen character classes: each character is drawn
// uniformly from the union of the classes (codes 1 to 127 by rejection,
// randomness from the crypto library).
#pragma once

#include <cstdint>
#include <string>

namespace qlv::vault {

inline constexpr int32_t kMaxPasswordLength = 50;

struct TPasswordClasses {
  bool Digits = true;
  bool Specials = true;  // the printable punctuation of ASCII, no blank
  bool Upper = true;
  bool Lower = true;
};

// Whether `c` belongs to one of the chosen classes.
bool PasswordClassesAccept(const TPasswordClasses& classes, char c);

// Whether a password can be made: some class chosen, a length of 1 to
// kMaxPasswordLength.
bool CanGeneratePassword(int32_t length, const TPasswordClasses& classes);

// A password of `length` characters; raises (std::invalid_argument) when
// CanGeneratePassword is false, and when the random source fails.
std::string GeneratePassword(int32_t length, const TPasswordClasses& classes);

}  // namespace qlv::vault
