/*
 * Builds the text of an engine error and throws it. RaiseQLV constructs an EQLVException, whose
 * constructor stores the code, expands the placeholders through FormatMessage when arguments are
 * given, and puts the code suffix last. FormatMessage reports a bad placeholder by returning
 * false, so a mistake in a message does not hide the error being raised.
 */
#include "engine/base/QLVException.h"

#include <algorithm>
#include <cstdio>

#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The precision pads with zeros to five digits: 42 gives 00042, while 30137 stays as it is.
std::string NativeSuffix(int32_t code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " - Native error: %.5d", code);
  return buf;
}

}  // namespace

QLVFormatArg::QLVFormatArg(std::u16string_view v) : FValue(WideToUtf8(v)) {}

// Arguments are consumed left to right, one per placeholder, and surplus ones are ignored. On
// false, `out` keeps the text built so far, so the caller must discard it.
bool FormatMessage(std::string_view fmt, std::initializer_list<QLVFormatArg> args, std::string& out) {
  out.clear();
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= fmt.size()) return false;
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    // Collect flags, width and precision, then the conversion letter.
    std::string directive = "%";
    if (fmt[i] == '-') directive += fmt[i++];
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') directive += fmt[i++];
    if (i < fmt.size() && fmt[i] == '.') {
      directive += fmt[i++];
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') directive += fmt[i++];
    }
    if (i >= fmt.size()) return false;
    char conv = static_cast<char>(fmt[i] | 0x20);  // letters are case-insensitive
    if (next == args.end()) return false;
    const auto& value = next->Value();
    ++next;
    char buf[512];
    int n = 0;
    switch (conv) {
      case 'd':
      case 'u':
      case 'x': {
        if (!std::holds_alternative<int64_t>(value)) return false;
        int64_t v = std::get<int64_t>(value);
        // Integers are held as 64 bits, so snprintf needs the ll length modifier: %.5d becomes
        // %.5lld.
        directive += "ll";
        directive += conv == 'x' ? 'X' : (conv == 'u' ? 'u' : 'd');
        n = std::snprintf(buf, sizeof buf, directive.c_str(), static_cast<long long>(v));
        break;
      }
      case 'f':
      case 'e':
      case 'g':
      case 'n': {
        if (!std::holds_alternative<double>(value)) return false;
        const double v = std::get<double>(value);
        // Without a precision, f, e and n get two decimals, so 1.5 prints as 1.50 under %f; g
        // keeps the C default.
        if (directive.find('.') == std::string::npos && conv != 'g') directive += ".2";
        directive += conv == 'n' ? 'f' : conv;
        n = std::snprintf(buf, sizeof buf, directive.c_str(), v);
        break;
      }
      case 's': {
        if (!std::holds_alternative<std::string>(value)) return false;
        directive += 's';
        const std::string& s = std::get<std::string>(value);
        // A plain %s bypasses `buf`, so long texts are kept whole; with a width or precision the
        // result is cut at 511 bytes.
        if (directive == "%s") {
          out += s;
          continue;
        }
        n = std::snprintf(buf, sizeof buf, directive.c_str(), s.c_str());
        break;
      }
      default: return false;
    }
    if (n < 0) return false;
    // snprintf returns the untruncated length, which may exceed what `buf` holds.
    out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
  }
  return true;
}

EQLVException::EQLVException(int32_t nativeError, std::string_view errorMsg)
    : FNativeError(nativeError), FMessage(std::string(errorMsg) + NativeSuffix(nativeError)) {}

EQLVException::EQLVException(int32_t nativeError, std::string_view errorMsg, std::initializer_list<QLVFormatArg> args)
    : FNativeError(nativeError) {
  try {
    // The assignment also replaces any partial output of the failed FormatMessage.
    if (!FormatMessage(errorMsg, args, FMessage)) { FMessage = std::string(errorMsg) + " Arguments are invalid!"; }
  } catch (...) { FMessage = std::string(errorMsg) + " Arguments are invalid!"; }
  FMessage += NativeSuffix(nativeError);
}

void RaiseQLV(int32_t nativeError, std::string_view errorMsg) { throw EQLVException(nativeError, errorMsg); }

void RaiseQLV(int32_t nativeError, std::string_view errorMsg, std::initializer_list<QLVFormatArg> args) {
  throw EQLVException(nativeError, errorMsg, args);
}

}  // namespace qlv
