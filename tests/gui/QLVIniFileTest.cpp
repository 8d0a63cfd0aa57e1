/*
 * Checks the INI file class that settings and language files are read with. Most tests parse a
 * text held in memory and look at what the read methods return: names match in any case, the first
 * of several equal keys wins, and a value that cannot be read as asked gives the caller's default.
 * The others go through real files in a temporary folder, where WriteString() changes the object
 * and UpdateFile() saves it. Input the format cannot hold and files that cannot be read or written
 * raise EIniFileError.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "platform/gui/QLVIniFile.h"

namespace qlv {
namespace {

TMemIniFile IniOf(std::string_view text) {
  TMemIniFile ini;
  ini.SetText(text);
  return ini;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file on return.
void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(IniFileTest, ReadsSectionsAndKeysAsThePlatformDoes) {
  // Mixes the three line endings \r\n, \n and a lone \r, and starts with a UTF-8 byte order mark
  // that must not hide the comment sign.
  const TMemIniFile ini = IniOf(
      "\xEF\xBB\xBF; comment\r\n"
      "[GENERAL]\r\n"
      "  Language = EN  \r\n"
      "Skin=GPlus (internal)\n"
      "no equals sign here\r"
      "[lang]\n"
      "DE=Deutsch\n"
      "EN=English\n"
      "DE=second wins nothing\n"
      "[General]\n"
      "Language=FR\n"
      "SkinDir=C:\\\n");
  // Spaces around key and value are cut off, and the FR of the later [General] does not replace
  // EN.
  EXPECT_EQ(ini.ReadString("general", "LANGUAGE", "DE"), "EN");
  EXPECT_EQ(ini.ReadString("GENERAL", "Skin", ""), "GPlus (internal)");
  // A later section of the same name adds its new keys only.
  EXPECT_EQ(ini.ReadString("GENERAL", "SkinDir", ""), "C:\\");
  EXPECT_EQ(ini.ReadString("GENERAL", "Missing", "fallback"), "fallback");
  EXPECT_EQ(ini.ReadString("Nowhere", "Language", "DE"), "DE");
  EXPECT_TRUE(ini.SectionExists("LANG"));
  EXPECT_FALSE(ini.SectionExists("MESSAGES"));
  EXPECT_TRUE(ini.ValueExists("LANG", "en"));
  using TLines = std::vector<std::pair<std::string, std::string>>;
  // The list keeps the file's order and holds DE once, with its first value.
  EXPECT_EQ(ini.ReadSectionValues("LANG"), (TLines{{"DE", "Deutsch"}, {"EN", "English"}}));
  EXPECT_TRUE(ini.ReadSectionValues("None").empty());
}

TEST(IniFileTest, NamesMatchInAnyCaseBeyondAscii) {
  const TMemIniFile ini = IniOf("[Übersicht]\nGröße=groß\n");
  EXPECT_EQ(ini.ReadString("ÜBERSICHT", "GRÖSSE", "-"), "-");  // no special casing: ß stays ß
  EXPECT_EQ(ini.ReadString("übersicht", "GRÖßE", "-"), "groß");
}

TEST(IniFileTest, IntegersOutside32BitsGiveTheDefault) {
  struct TCase {
    const char* Value;
    int32_t Expected;
  };
  // 4294967312 is 2^32 + 16 and would read as 16 if it were cut to 32 bits; the default of -1
  // shows that it is refused instead.
  const TCase cases[] = {{"16", 16},
                         {" -7 ", -7},
                         {"+3", 3},
                         {"$1F", 31},
                         {"0x10", 16},
                         {"2147483647", INT32_MAX},
                         {"-2147483648", INT32_MIN},
                         {"2147483648", -1},
                         {"4294967312", -1},
                         {"-2147483649", -1},
                         {"99999999999999999999999", -1},
                         {"", -1},
                         {"12a", -1},
                         {"--1", -1},
                         {"0x", -1},
                         {"$-1", -1},
                         {"1.5", -1},
                         {"\xFF\xFE", -1}};
  for (const TCase& c : cases) {
    const TMemIniFile ini = IniOf(std::string("[S]\nKind=") + c.Value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "Kind", -1), c.Expected) << c.Value;
  }
}

TEST(IniFileTest, BytesThatAreNoUtf8ReadAsReplacementCharacters) {
  // The length is given because the text holds a zero byte; its 15 bytes end at the z, so the last
  // line has no line break.
  const TMemIniFile ini = IniOf(std::string("[S]\nKey=a\xFF\xC3(b\x00z\n", 15));
  // \xFF can never occur in UTF-8 and \xC3 lacks its second byte: each becomes the three bytes of
  // U+FFFD, while the bracket and the zero byte stay. That makes 1 + 3 + 3 + 4 = 11 bytes.
  EXPECT_EQ(ini.ReadString("S", "Key", ""), std::string("a\xEF\xBF\xBD\xEF\xBF\xBD(b\0z", 11));
}

TEST(IniFileTest, AHugeLineIsOneValue) {
  const std::string value(4 << 20, 'x');
  const TMemIniFile ini = IniOf("[S]\nKey=" + value + "\nNext=1\n");
  EXPECT_EQ(ini.ReadString("S", "Key", ""), value);
  EXPECT_EQ(ini.ReadInteger("S", "Next", 0), 1);
}

TEST(IniFileTest, ManyKeysLoadInLinearTime) {
  std::string text = "[S]\n";
  // Repeats one key 200000 times; comparing each line with all lines before it would take
  // quadratic time.
  for (int i = 0; i < 200000; ++i) text += "K=" + std::to_string(i) + "\n";
  const TMemIniFile ini = IniOf(text);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "0");
  EXPECT_EQ(ini.ReadSectionValues("S").size(), 1u);
}

TEST(IniFileTest, WritesTheWholeFileAndReadsItBack) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("TavroPW.ini").toStdString();
  {
    TMemIniFile ini(path);  // no file yet: empty
    EXPECT_FALSE(ini.SectionExists("GENERAL"));
    ini.WriteString("GENERAL", "Language", "EN");
    ini.WriteString("GENERAL", "Skin", "graphite (internal)");
    ini.WriteString("LANG", "DE", "Deutsch");
    ini.WriteString("general", "LANGUAGE", "DE");  // the existing key, in place
    ini.UpdateFile();
  }
  const TMemIniFile again(path);
  EXPECT_EQ(again.ReadString("GENERAL", "Language", ""), "DE");
  EXPECT_EQ(again.ReadString("GENERAL", "Skin", ""), "graphite (internal)");
  // Section and key keep the spelling they were first written with, and a blank line closes each
  // section.
  EXPECT_EQ(again.Text(), "[GENERAL]\nLanguage=DE\nSkin=graphite (internal)\n\n[LANG]\nDE=Deutsch\n\n");
  EXPECT_FALSE(QFile::exists(dir.filePath("TavroPW.ini.new")));
}

TEST(IniFileTest, RefusesWhatTheFileCouldNotGiveBack) {
  TMemIniFile ini;
  // Read back, a line break would end the value or the name, "=" would split the key, and a
  // leading ";" or "[" would turn the line into a comment or a section.
  for (const auto& [section, key, value] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"S", "K", "two\r\nlines"},
                                                                      {"S\n", "K", "v"},
                                                                      {"S", "a=b", "v"},
                                                                      {"S", "", "v"},
                                                                      {"S", ";K", "v"},
                                                                      {"S", "[K]", "v"}}) {
    EXPECT_THROW(ini.WriteString(section, key, value), EIniFileError) << key << " " << value;
  }
  // A refused write must not leave an empty section behind.
  EXPECT_FALSE(ini.SectionExists("S"));
}

TEST(IniFileTest, AFileTooLargeOrUnreadableIsAnError) {
  QTemporaryDir dir;
  const std::string big = dir.filePath("big.ini").toStdString();
  // One byte over the limit.
  WriteBytes(big, std::string(TMemIniFile::MaxFileSize + 1, 'x'));
  EXPECT_THROW(TMemIniFile{big}, EIniFileError);
  // A folder where the file should be.
  EXPECT_THROW(TMemIniFile{dir.path().toStdString()}, EIniFileError);
  // A path that does not exist is no error when loading; it becomes one when saving.
  TMemIniFile unwritable(dir.filePath("no/such/folder/TavroPW.ini").toStdString());
  unwritable.WriteString("GENERAL", "Language", "DE");
  EXPECT_THROW(unwritable.UpdateFile(), EIniFileError);
}

}  // namespace
}  // namespace qlv
