/*
 * Parses INI text into sections held in file order and writes them back as a whole. Parsing,
 * lookup and writing fold names the same way, and each folded name maps to a position in a vector,
 * so order and spelling survive beside quick lookup. The constructor passes the file through
 * ReadTextFile to SetText; changes stay in memory until UpdateFile writes what Text builds.
 * Comments, ignored lines and repeated keys are not kept, so loading and saving a file drops them.
 */
#include "platform/gui/QLVIniFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The platform's INI files compare names in any letter case.
std::string Fold(std::string_view name) { return WideToUtf8(WideUpperCase(Utf8ToWide(name))); }

// Blanks and control characters at either end go, as in the platform's
// INI files.
std::string_view Trim(std::string_view s) {
  // Bytes compare as unsigned: with a signed char, the bytes of a non-ASCII UTF-8 letter would be
  // negative, count as blanks and be cut off.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string ReadTextFile(const std::string& fileName, int64_t maxSize) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EIniFileError("Cannot open file \"" + fileName + "\": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  // This is -1 when the position cannot be had. Both checks come before the buffer is allocated,
  // so an oversized file costs no memory.
  const std::streamoff size = in.tellg();
  if (size < 0) throw EIniFileError("Cannot read file \"" + fileName + "\"");
  if (size > maxSize)
    throw EIniFileError("File \"" + fileName + "\" is too large (" + std::to_string(size) + " bytes, at most " +
                        std::to_string(maxSize) + ")");
  in.seekg(0);
  std::string text(static_cast<size_t>(size), '\0');
  // A file that shrank under us reads as what was there.
  in.read(text.data(), size);
  // A short read sets eofbit and failbit but not badbit, so the test of bad() below lets it pass.
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) throw EIniFileError("Cannot read file \"" + fileName + "\"");
  return text;
}

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(FFileName, ec).type();
  if (type == std::filesystem::file_type::not_found) return;  // no file yet: empty
  if (type != std::filesystem::file_type::regular) throw EIniFileError("\"" + FFileName + "\" is no file");
  SetText(ReadTextFile(FFileName, MaxFileSize));
}

void TMemIniFile::Add(TSection& section, std::string key, std::string value) {
  // A repeated key fails to enter the index and its value is dropped: of a=1 and A=2 only a=1
  // remains. The position is taken before the append, so it is the new entry's.
  if (section.FIndex.emplace(Fold(key), section.Values.size()).second)
    section.Values.emplace_back(std::move(key), std::move(value));
}

void TMemIniFile::SetText(std::string_view raw) {
  FSections.clear();
  FIndex.clear();
  // Ill-formed bytes become U+FFFD once, here; every text handed out is UTF-8.
  const std::string text = WideToUtf8(Utf8ToWide(raw));
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  TSection* current = nullptr;
  while (!rest.empty()) {
    // Either character ends a line; CR LF gives an extra empty line, which the blank test skips.
    const size_t end = rest.find_first_of("\r\n");
    const std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string name(Trim(line.substr(1, line.size() - 2)));
      // A repeated header leads back to its first section, so later keys join that one. The
      // pointer is taken anew after push_back, which may move the sections.
      const auto [it, added] = FIndex.emplace(Fold(name), FSections.size());
      if (added) FSections.push_back({name, {}, {}});
      current = &FSections[it->second];
      continue;
    }
    // Only the first "=" splits, so "a=b=c" gives key a with value "b=c". A key line before the
    // first header has no section and is dropped.
    const size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    Add(*current, std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))));
  }
}

std::string TMemIniFile::Text() const {
  std::string out;
  for (const TSection& s : FSections) {
    out += '[' + s.Name + "]\n";
    for (const auto& [key, value] : s.Values) out += key + '=' + value + '\n';
    out += '\n';
  }
  return out;
}

// The result points into FSections and holds only until a section is added or SetText runs.
const TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view name) const {
  const auto it = FIndex.find(Fold(Trim(name)));
  return it == FIndex.end() ? nullptr : &FSections[it->second];
}

TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view name) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

bool TMemIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  return s != nullptr && s->FIndex.contains(Fold(Trim(key)));
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  if (const TSection* s = FindSection(section)) {
    const auto it = s->FIndex.find(Fold(Trim(key)));
    // A key present with an empty value gives the empty text, not the default.
    if (it != s->FIndex.end()) return s->Values[it->second].second;
  }
  return std::string(defaultValue);
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
  const std::string text = ReadString(section, key, {});
  std::string_view digits = text;
  bool negative = false;
  // The sign comes before the base prefix: "-$10" is -16. A second sign, as in "--5" or "$-5",
  // gives the default.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.starts_with('$')) {
    base = 16;
    digits.remove_prefix(1);
  } else if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits[0] == '-' || digits[0] == '+') return defaultValue;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // The digits must reach the end of the text: "12 px" stops early and gives the default, as does
  // a number too big for 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return defaultValue;
  // The negative side reaches one further: 2147483648 is refused, -2147483648 accepted. Negating
  // in 64 bits keeps that last value from overflowing.
  if (negative ? magnitude > uint64_t{1} << 31 : magnitude > INT32_MAX) return defaultValue;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

std::vector<std::pair<std::string, std::string>> TMemIniFile::ReadSectionValues(std::string_view section) const {
  const TSection* s = FindSection(section);
  return s != nullptr ? s->Values : std::vector<std::pair<std::string, std::string>>();
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view name = Trim(section), k = Trim(key);
  // Line breaks are looked for in the raw arguments, the other characters in the trimmed key, as
  // it would be read back. A key "[k" with the value "v]" would return as a section header.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || k.find('=') != k.npos || k.empty() ||
      k.starts_with(';') || k.starts_with('['))
    throw EIniFileError("Cannot write key \"" + std::string(key) + "\" of section \"" + std::string(section) +
                        "\": the file could not hold it");
  TSection* s = FindSection(name);
  if (s == nullptr) {
    FIndex.emplace(Fold(name), FSections.size());
    s = &FSections.emplace_back(TSection{std::string(name), {}, {}});
  }
  // An existing key keeps its spelling and place; only the value changes.
  const auto it = s->FIndex.find(Fold(k));
  if (it != s->FIndex.end())
    s->Values[it->second].second = std::string(Trim(value));
  else
    Add(*s, std::string(k), std::string(Trim(value)));
}

void TMemIniFile::UpdateFile() const {
  if (FFileName.empty()) throw EIniFileError("Cannot write a settings file without a name");
  const std::string temp = FFileName + ".new";
  const std::string text = Text();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing here makes a failed write, such as on a full disk, show in the stream state before
    // the rename. The end of the block closes the file.
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      throw EIniFileError("Cannot write file \"" + temp + "\"");
    }
  }
  if (std::rename(temp.c_str(), FFileName.c_str()) != 0) {
    // Saved first, since remove may change errno.
    const int error = errno;
    std::remove(temp.c_str());
    throw EIniFileError("Cannot write file \"" + FFileName + "\": " + std::strerror(error));
  }
}

}  // namespace qlv
