// Settings and language files as the INI reader sees them. Whatever the
// bytes, the file reads without failing; what it holds writes out as text
// that reads back the same; every value is one line of UTF-8 and is what a
// lookup of its section and key answers (the first key of a name wins);
// an integer read is the value's decimal number or the default.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/gui/QLVIniFile.h"

namespace qlv::fuzz {

namespace {

// The section names of a file in the form Text() writes it.
std::vector<std::string> SectionNames(const std::string& text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
      names.emplace_back(line.substr(1, line.size() - 2));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return names;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  TMemIniFile settings;
  settings.WriteString("GENERAL", "Language", "EN");
  settings.WriteString("GENERAL", "SkinDir", "C:\\");
  settings.WriteString("LANG", "DE", "Deutsch");
  settings.WriteString("LANG", "EN", "English");
  Bytes s;
  PutChars(s, settings.Text());
  seeds.push_back(s);
  Bytes lang;
  PutChars(lang,
           "\xEF\xBB\xBF; language file\r\n[MESSAGES]\r\nMsgLoginAllFields=Bitte f\xC3\xBCllen Sie alle Felder aus.\r\n"
           "[fLogin.slblInfo]\r\nKind=1\r\nCaptionCount=3\r\nCaption1=a\r\nCaption2=b\r\nCaption3=c\r\n"
           "[fLogin.srgSort]\r\nKind=8\r\nItemCount=2\r\nItem1=x\r\nItem2=y\r\nItemIndex=$1\r\n"
           "[fLogin]\r\nKind=0x0B\r\nCaption=TAVRO Keldrin - Anmelden\r\n[fLogin]\r\nkind=-2147483648\r\n");
  seeds.push_back(lang);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TMemIniFile ini;
  ini.SetText(Chars(data));
  const std::string text = ini.Text();
  Expect(ValidUtf8(text), "what a file holds is UTF-8");

  TMemIniFile again;
  again.SetText(text);
  Expect(again.Text() == text, "a written file reads back the same");

  for (const std::string& section : SectionNames(text)) {
    Expect(ini.SectionExists(section), "every section written is found");
    for (const auto& [key, value] : ini.ReadSectionValues(section)) {
      Expect(value.find_first_of("\r\n") == std::string::npos, "a value is one line");
      Expect(ini.ValueExists(section, key), "every key read is found");
      Expect(ini.ReadString(section, key, "\x01") == value, "a lookup answers the key's value");
      const int32_t number = ini.ReadInteger(section, key, -7);
      int64_t decimal = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), decimal);
      if (ec == std::errc() && end == value.data() + value.size() && value[0] != '+')
        Expect(decimal >= INT32_MIN && decimal <= INT32_MAX ? number == decimal : number == -7,
               "an integer is the decimal number, or the default beyond 32 bits");
    }
  }
}

}  // namespace qlv::fuzz
