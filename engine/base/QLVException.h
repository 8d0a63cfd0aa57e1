// The one exception type of the engine.
//
// Every error the engine detects is raised as EQLVException with a numeric
// code chosen at the raise site. The text is fixed at construction: the
// message (formatted with its arguments), " - Native error: " and the code as
// at least five digits. No layer translates or renumbers it on the way up.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace qlv {

// One argument for a printf-style message placeholder: integers, 64-bit
// integers, floating point and texts (wide texts are taken as UTF-16).
class QLVFormatArg {
 public:
  QLVFormatArg(int32_t v) : FValue(static_cast<int64_t>(v)) {}
  QLVFormatArg(uint32_t v) : FValue(static_cast<int64_t>(v)) {}
  QLVFormatArg(int64_t v) : FValue(v) {}
  QLVFormatArg(double v) : FValue(v) {}
  QLVFormatArg(long double v) : FValue(static_cast<double>(v)) {}
  QLVFormatArg(const char* v) : FValue(std::string(v ? v : "")) {}
  QLVFormatArg(std::string_view v) : FValue(std::string(v)) {}
  QLVFormatArg(const std::string& v) : FValue(v) {}
  QLVFormatArg(std::u16string_view v);
  QLVFormatArg(const char16_t* v) : QLVFormatArg(std::u16string_view(v ? v : u"")) {}
  QLVFormatArg(const std::u16string& v) : QLVFormatArg(std::u16string_view(v)) {}

  const std::variant<int64_t, double, std::string>& Value() const { return FValue; }

 private:
  std::variant<int64_t, double, std::string> FValue;
};

// Formats `fmt` with printf-style placeholders (%d %u %x %s %f %e %g %n with
// optional "-", width and ".precision", "%%"). Returns false when a
// placeholder has no argument or an argument of the wrong kind.
bool FormatMessage(std::string_view fmt, std::initializer_list<QLVFormatArg> args, std::string& out);

class EQLVException : public std::exception {
 public:
  EQLVException(int32_t nativeError, std::string_view errorMsg);
  // Formatting failures never escape: the unformatted text gets
  // " Arguments are invalid!" appended and the code is kept.
  EQLVException(int32_t nativeError, std::string_view errorMsg, std::initializer_list<QLVFormatArg> args);

  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  int32_t NativeError() const noexcept { return FNativeError; }

 private:
  int32_t FNativeError;
  std::string FMessage;
};

// The raise-site helpers: construct and throw in one call.
[[noreturn]] void RaiseQLV(int32_t nativeError, std::string_view errorMsg);
[[noreturn]] void RaiseQLV(int32_t nativeError, std::string_view errorMsg, std::initializer_list<QLVFormatArg> args);

}  // namespace qlv
