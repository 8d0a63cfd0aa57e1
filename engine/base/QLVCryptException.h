// The exception of the cipher, hash and text-format layer.
//
// It lives here, below the ciphers, because the text formats of this folder
// raise it too: one `catch (ECryptException&)` sees every refusal of the
// layer, whichever library raised it.
#pragma once

#include <stdexcept>
#include <string>

namespace qlv {

// Misuse of a cipher or hash (wrong state, bad message length), or text a
// format refuses. It carries only a message; engine-facing callers translate
// it into EQLVException.
class ECryptException : public std::runtime_error {
 public:
  explicit ECryptException(const std::string& msg) : std::runtime_error(msg) {}
};

}  // namespace qlv
