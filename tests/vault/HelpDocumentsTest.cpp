#include "app/vault/HelpDocuments.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

// The program folder of the build, where the help commands look.
QString HelpProgramFolder() { return QFileInfo(QLV_VAULT_PROGRAM).absolutePath() + "/"; }

// The text pdftotext reads from `path`, its lines joined by blanks and its
// ligatures ("ff" drawn as one glyph) as letters; empty (and a failure)
// when the file is missing or no PDF.
QString HelpPdfText(const QString& path) {
  EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
  QProcess pdftotext;
  pdftotext.start("pdftotext", {"-enc", "UTF-8", path, "-"});
  EXPECT_TRUE(pdftotext.waitForFinished(60000));
  EXPECT_EQ(pdftotext.exitCode(), 0) << pdftotext.readAllStandardError().toStdString();
  return QString::fromUtf8(pdftotext.readAllStandardOutput()).normalized(QString::NormalizationForm_KC).simplified();
}

class HelpDocumentsTest : public vaulttest::TVaultFolderTest {};

TEST_F(HelpDocumentsTest, TheBuildWritesBothDocumentsInBothLanguagesWhereTheHelpCommandsLook) {
  struct TCase {
    const char* Code;
    const char* QuickStartTitle;
    const char* SheetTitle;
    QStringList Keys;  // as the language's readers know them
  };
  const TCase cases[] = {
      {"DE", "TAVRO Keldrin - Schnellstart", "TAVRO Keldrin - Tastenkürzel",
       {"Strg+N", "Strg+Umschalt+Entf", "Strg+Alt+C", "F1", "Strg+Q"}},
      {"EN", "TAVRO Keldrin - Quick start", "TAVRO Keldrin - Keyboard shortcuts",
       {"Ctrl+N", "Ctrl+Shift+Del", "Ctrl+Alt+C", "F1", "Ctrl+Q"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_TRUE(HelpPdfText(HelpProgramFolder() + QuickStartFileName(c.Code)).startsWith(c.QuickStartTitle));
    const QString sheet = HelpPdfText(HelpProgramFolder() + ShortcutSheetFileName(c.Code));
    EXPECT_TRUE(sheet.startsWith(c.SheetTitle)) << sheet.left(80).toStdString();
    for (const QString& keys : c.Keys) EXPECT_TRUE(sheet.contains(keys)) << keys.toStdString();
  }
}

TEST_F(HelpDocumentsTest, TheShortcutSheetListsEveryShortcutOfTheMainWindowWithItsCaption) {
  for (const char* code : {"DE", "EN"}) {
    SCOPED_TRACE(code);
    const std::vector<THelpShortcut> shortcuts = MainWindowShortcuts(QString(QLV_SOURCE_DIR) + "/app/files", code);
    ASSERT_GE(shortcuts.size(), 20u);
    const QString sheet = HelpPdfText(HelpProgramFolder() + ShortcutSheetFileName(code));
    for (const THelpShortcut& s : shortcuts) {
      EXPECT_TRUE(sheet.contains(s.Keys)) << s.Keys.toStdString();
      // The language's caption, not the window's placeholder.
      EXPECT_FALSE(s.Caption.startsWith('_')) << s.Caption.toStdString();
      EXPECT_TRUE(sheet.contains(s.Caption)) << s.Caption.toStdString();
    }
  }
}

}  // namespace
}  // namespace qlv::vault
