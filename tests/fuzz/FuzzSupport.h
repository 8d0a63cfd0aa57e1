// What every fuzz target shares: the two functions a target defines, the
// check that stops a run, and a reader that turns the fuzzer's bytes into
// choices, numbers and slices.
//
// A target is one file that defines Seeds() and FuzzOne(). FuzzMain.cpp
// holds libFuzzer's entry points; run with --write-seeds=DIR, a target
// writes its seeds there and exits (scripts/fuzz.sh seeds).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlv::fuzz {

using Bytes = std::vector<uint8_t>;

// The inputs a run starts from, made from objects the engine itself writes.
std::vector<Bytes> Seeds();
// Runs one input. Engine errors a loader documents are caught inside; a
// failed Expect, any other exception or a sanitizer report ends the run and
// libFuzzer keeps the input.
void FuzzOne(std::span<const uint8_t> data);

// Reports `what` and aborts.
[[noreturn]] void Fail(std::string_view what);
inline void Expect(bool ok, std::string_view what) {
  if (!ok) Fail(what);
}

// Reads the input front to back. Past the end every number is 0 and every
// slice empty, so a short input is an ordinary input.
class TFuzzInput {
 public:
  explicit TFuzzInput(std::span<const uint8_t> data) : FData(data) {}

  size_t Left() const { return FData.size() - FPos; }
  uint8_t Byte() { return FPos < FData.size() ? FData[FPos++] : 0; }
  bool Flag() { return (Byte() & 1) != 0; }
  // Little-endian, from as many bytes as are left.
  template <typename T>
  T Int() {
    T v{};
    const size_t n = std::min(sizeof(T), Left());
    std::memcpy(&v, FData.data() + FPos, n);
    FPos += n;
    return v;
  }
  // A value in lo..hi (inclusive), from one or four bytes.
  int64_t Range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    const uint64_t raw = span <= 256 ? Byte() : Int<uint32_t>();
    return lo + static_cast<int64_t>(raw % span);
  }
  // At most `n` bytes.
  std::span<const uint8_t> Take(size_t n) {
    n = std::min(n, Left());
    const auto s = FData.subspan(FPos, n);
    FPos += n;
    return s;
  }
  // A slice whose length comes first (one byte, or two when `wide`).
  std::span<const uint8_t> Sized(bool wide = false) { return Take(wide ? Int<uint16_t>() : Byte()); }
  std::span<const uint8_t> Rest() { return Take(Left()); }

 private:
  std::span<const uint8_t> FData;
  size_t FPos = 0;
};

inline std::string_view Chars(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::u16string WideChars(std::span<const uint8_t> b) {
  std::u16string s(b.size() / 2, u'\0');
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Little-endian appenders for building seeds.
inline void Put(Bytes& out, std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
template <typename T>
void PutInt(Bytes& out, T v) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}
inline void PutChars(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The SQL text a text fuzzer runs, decided by the mode bits of `mode`:
// 4 spells every byte as one of `tokens`, 1 reads the bytes as UTF-16LE,
// otherwise each byte is one character; 8 repeats the text (1 + 4 times the
// high nibble), up to about `maxLength` characters.
inline std::u16string FuzzSQLText(uint8_t mode, std::span<const uint8_t> data,
                                  std::span<const std::string_view> tokens, size_t maxLength) {
  std::u16string text;
  if (mode & 4) {
    for (uint8_t byte : data) {
      const std::string_view token = tokens[byte % tokens.size()];
      text.append(token.begin(), token.end());
      text.push_back(u' ');
    }
  } else if (mode & 1) {
    text.resize(data.size() / 2);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  } else {
    text.assign(data.begin(), data.end());
  }
  if (mode & 8) {
    const std::u16string once = text;
    const size_t times = 1 + (mode >> 4) * 4;
    for (size_t i = 1; i < times && text.size() < maxLength; ++i) text += once;
  }
  return text;
}

}  // namespace qlv::fuzz
