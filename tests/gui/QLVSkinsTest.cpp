/*
 * Checks how skins are found, read and applied, using a temporary folder of style sheets beside
 * the two built-in skins. A folder skin is a style sheet laid over the GPlus palette, and GPlus is
 * also what comes into force when a skin cannot be loaded.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "GuiTestSupport.h"
#include "platform/gui/QLVSkins.h"

namespace qlv {
namespace {

// ASSERT_TRUE needs a void function and leaves only this helper, so the calling test runs on after
// a failure. The file is closed on return, its bytes then ready to be read.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(SkinsTest, TheDefaultFolderOfTheSettingsIsNoFolder) {
  for (const char* none : {"", "   ", "C:\\", "c:\\"}) EXPECT_EQ(SkinFolder(none), "") << none;
  EXPECT_EQ(SkinFolder(" /usr/share/skins "), "/usr/share/skins");
  EXPECT_EQ(SkinNames("C:\\"), (QStringList{SkinGraphite, SkinGPlus}));
}

TEST(SkinsTest, AFoldersStyleSheetsAreSkinsDrawnOverGPlus) {
  QTemporaryDir dir;
  WriteFile(dir.filePath("Ocean.qss"), "QPushButton { color: #0000ff; }");
  WriteFile(dir.filePath("Desert.qss"), "QWidget { background: #ffcc88; }");
  WriteFile(dir.filePath("notes.txt"), "no skin");
  // One byte over the limit: the name is still listed, but applying it below ends in GPlus.
  WriteFile(dir.filePath("Huge.qss"), QByteArray(MaxSkinFileSize + 1, ' '));
  // Built-in skins come first, then the folder's in alphabetical order, though Ocean was written
  // before Desert.
  EXPECT_EQ(SkinNames(dir.path()), (QStringList{SkinGraphite, SkinGPlus, "Desert", "Huge", "Ocean"}));
  EXPECT_EQ(SkinStyleSheet("Ocean", dir.path()), "QPushButton { color: #0000ff; }");
  EXPECT_EQ(SkinStyleSheet("Ocean", "C:\\"), "");
  EXPECT_EQ(SkinStyleSheet("../Ocean", dir.path()), "");
  EXPECT_EQ(SkinStyleSheet(SkinGPlus, dir.path()), "");

  struct TCase {
    QString Name;
    QString InForce;
    QString Sheet;
  };
  // Nothing is reset between cases, so each must undo the one before: Ocean has to replace the
  // Graphite palette, and Huge has to clear Ocean's sheet. The last case leaves GPlus without a
  // sheet.
  const TCase cases[] = {
      {SkinGraphite, SkinGraphite, ""}, {"Ocean", "Ocean", "QPushButton { color: #0000ff; }"},
      {"Huge", SkinGPlus, ""},  // too large: refused
      {"Missing", SkinGPlus, ""},       {"", SkinGPlus, ""},
      {SkinGPlus, SkinGPlus, ""},
  };
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const TCase& c : cases) {
    EXPECT_EQ(ApplySkin(c.Name, dir.path()), c.InForce) << c.Name.toStdString();
    EXPECT_EQ(app->styleSheet(), c.Sheet) << c.Name.toStdString();
    const QString palette = c.InForce == SkinGraphite ? SkinGraphite : SkinGPlus;
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), SkinPalette(palette).color(QPalette::Window));
  }
}

TEST(SkinsTest, TheTwoBuiltInSkinsDiffer) {
  const TSkinColours plus = SkinColours(SkinPalette(SkinGPlus));
  const TSkinColours graphite = SkinColours(SkinPalette(SkinGraphite));
  EXPECT_NE(plus.Global, graphite.Global);
  EXPECT_NE(plus.ActiveEdit, graphite.ActiveEdit);
  // Text stays readable on its own background in both.
  for (const TSkinColours& c : {plus, graphite}) {
    // Lightness runs from 0 to 255; the absolute difference accepts dark text on light as well as
    // light on dark.
    EXPECT_GT(std::abs(c.GlobalFont.lightness() - c.Global.lightness()), 100);
    EXPECT_GT(std::abs(c.ActiveEditFont.lightness() - c.ActiveEdit.lightness()), 100);
    EXPECT_GT(std::abs(c.HighlightFont.lightness() - c.Highlight.lightness()), 60);
  }
  EXPECT_EQ(SkinPalette("anything else").color(QPalette::Base), SkinPalette(SkinGPlus).color(QPalette::Base));
}

}  // namespace
}  // namespace qlv
