// Settings and language files: INI text in UTF-8, held in memory.
//
// A line is a section header ("[name]"), a key line ("key=value") or
// ignored (blank, ";" comment, no "="). Names and values are trimmed of
// blanks; section and key names match without regard to case; the first
// section and the first key of a name win, as with the platform's INI files.
// A value is one line, so a written value may hold no line break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qlv {

// A settings or language file that cannot be read or written.
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMemIniFile {
 public:
  // Far above any settings or language file; a larger file is refused
  // before it is read.
  static constexpr int64_t MaxFileSize = 16 << 20;

  TMemIniFile() = default;
  // Reads `fileName`; a missing file gives an empty one. Raises
  // EIniFileError when the file exists but cannot be read or is too large.
  explicit TMemIniFile(std::string fileName);

  const std::string& FileName() const { return FFileName; }
  // Replaces the contents by `text`. Bytes that are no UTF-8 read as U+FFFD;
  // a leading byte-order mark is dropped.
  void SetText(std::string_view text);
  // The contents as they would be written.
  std::string Text() const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // A decimal number (or "$" / "0x" hexadecimal) within 32 bits; anything
  // else, a number out of that range included, gives `defaultValue`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
  // The key lines of `section` in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;

  // Raises EIniFileError for a line break in any part, an empty key or one
  // with "=" or a leading ";" or "[": the file could not give them back.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Writes the whole file: to a new file beside it, then renamed over it,
  // so a failure leaves the old file whole. Raises EIniFileError.
  void UpdateFile() const;

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
    std::unordered_map<std::string, size_t> FIndex;  // folded key -> first value of that key
  };
  const TSection* FindSection(std::string_view name) const;
  TSection* FindSection(std::string_view name);

  void Add(TSection& section, std::string key, std::string value);

  std::string FFileName;
  std::vector<TSection> FSections;
  std::unordered_map<std::string, size_t> FIndex;  // folded name -> first section of that name
};

// Reads a whole file of at most `maxSize` bytes. Raises EIniFileError when
// it is missing, larger or unreadable.
std::string ReadTextFile(const std::string& fileName, int64_t maxSize);

}  // namespace qlv
