/*
 * Opens the About window with the shipped German and English language files and with altered
 * copies, and checks its texts, history, translations panel, ways of closing and web addresses.
 * The window takes its texts from the language file given to its constructor, so a test chooses
 * them by choosing the file. Links are followed by emitting their signals. Where the main window
 * opens About modally, a timer closes it from inside its own event loop.
 */
#include "app/vault/fAboutPW.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <functional>
#include <memory>

#include "app/vault/DataModule.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/WebLinks.h"
#include "app/vault/fMainPW.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

const QString kAboutLangDE = QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_DE.lng";
const QString kAboutLangEN = QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_EN.lng";
const QString kAboutProgram = QString(QLV_SOURCE_DIR) + "/app/files";

class AboutWindowTest : public vaulttest::TVaultFolderTest {
 protected:
  // A language file of the shipped English texts with `messages` lines
  // added to (or replacing keys of) its MESSAGES section.
  QString LangFileWith(const std::string& messages) {
    std::string text = vaulttest::ReadWholeFile(kAboutLangEN.toStdString());
    // Removes the shipped history so that `messages` alone decides it. The search begins with a
    // line break, so a key matches only at the start of a line, and the erase runs from the key
    // through the line's own break. Both keys have to be in the shipped file.
    for (const char* key : {"MsgHistCount=", "MsgHist1="}) {
      const size_t at = text.find(std::string("\n") + key);
      text.erase(at + 1, text.find('\n', at + 1) - at);
    }
    // "[MESSAGES]\n" is 11 characters long, so the new lines come first in the section. `messages`
    // must end with a line break, or its last line would run into the next shipped one.
    text.insert(text.find("[MESSAGES]\n") + 11, messages);
    const std::string path = PathOf("TavroPW_XX.lng");
    std::ofstream(path, std::ios::binary) << text;
    return QString::fromStdString(path);
  }
};

TEST_F(AboutWindowTest, ShowsTheProgramsTextsInEitherLanguageUnderOneTitle) {
  struct {
    QString File, Shot;
  } cases[] = {{kAboutLangDE, "about_de"}, {kAboutLangEN, "about_en"}};
  for (const auto& c : cases) {
    // The expected texts are read from the same file the window uses, so one set of checks serves
    // both languages.
    const auto msg = [&c](const char* key) { return GetLangMessage(key, c.File); };
    TfAboutPW about(kAboutProgram, c.File);
    about.show();
    EXPECT_EQ(about.windowTitle(), "TAVRO Keldrin - Info");
    EXPECT_EQ(about.slblProgname->text(), msg("MsgAboutCaption1") + "\n" + msg("MsgAboutCaption2") + "\n" +
                                              msg("MsgAboutCaption3") + "\n" + msg("MsgAboutCaption4"));
    EXPECT_TRUE(about.slblVersionLizenz->text().startsWith("Version "));
    EXPECT_TRUE(about.slblTestversion->text().isEmpty());
    EXPECT_FALSE(about.ievAbout->pixmap().isNull());
    EXPECT_EQ(about.slblHistory->text(), msg("MsgAboutHist"));
    EXPECT_EQ(about.sgbThanks->title(), msg("MsgAboutThanks"));
    EXPECT_EQ(about.slvCompo->headerItem()->text(0), msg("MsgAboutCompo1"));
    EXPECT_EQ(about.slvCompo->headerItem()->text(1), msg("MsgAboutCompo2"));
    ASSERT_GT(about.slvCompo->topLevelItemCount(), 0);
    EXPECT_TRUE(about.slvCompo->topLevelItem(0)->text(1).startsWith("https://"));
    EXPECT_TRUE(about.swlblTrans->text().contains(msg("MsgAboutTransLink")));
    EXPECT_FALSE(about.slblHint->text().isEmpty());
    EXPECT_FALSE(about.slblHint2->isVisible());
    EXPECT_FALSE(about.spnTrans->isVisible());
    // Each language, its translator indented, a blank line; the heading
    // of the translations after the first.
    const QStringList translations = about.smemTranslations->toPlainText().split('\n');
    // Splitting gives Deutsch, its translator, a blank, the heading, a blank, English, its
    // translator and the empty part after the last line break: eight.
    ASSERT_EQ(translations.size(), 8);
    EXPECT_EQ(translations[0], "Deutsch");
    EXPECT_TRUE(translations[1].startsWith("    "));
    EXPECT_EQ(translations[3], msg("MsgAboutTrans1"));
    EXPECT_EQ(translations[5], "English");
    for (int i : {2, 4, 7}) EXPECT_EQ(translations[i], "");
    EXPECT_EQ(about.focusWidget(), about.sbtnOK);
    // The shipped history shows.
    EXPECT_TRUE(about.smemHistory->isVisible());
    // The shipped history is a single line, so the whole box equals MsgHist1.
    EXPECT_EQ(about.smemHistory->toPlainText(), msg("MsgHist1"));
    test::SaveScreenshot(about, c.Shot);
    test::TBoxWatcher boxes;
    // The watcher counts message boxes: applying the captions to the open window must not bring
    // one up.
    ApplyLangCaptions(&about, c.File, true);
    EXPECT_EQ(boxes.Boxes(), 0);
    emit about.swlblTrans->linkActivated("#");
    EXPECT_TRUE(about.spnTrans->isVisible());
    test::SaveScreenshot(about, c.Shot + "_translations");
  }
}

TEST_F(AboutWindowTest, TheHistoryListsItsCountOfLinesInNumberOrder) {
  // The count decides how many lines show: MsgHist4 lies past a count of 3 and stays out, and a
  // missing line keeps its place as an empty one. Blanks round the number are accepted. Text,
  // hexadecimal, zero, negative and too large values hide the history; 2000000000 is refused
  // although it fits into 32 bits.
  struct {
    const char* What;
    std::string Messages;
    QStringList Lines;  // empty: no history shown
  } cases[] = {
      {"three, written out of order", "MsgHist3=third\nMsgHistCount=3\nMsgHist2=second\nMsgHist1=first\nMsgHist4=no\n",
       {"first", "second", "third"}},
      {"a count with blanks round it", "MsgHistCount= 2 \nMsgHist1=first\nMsgHist2=second\n", {"first", "second"}},
      {"a line missing", "MsgHistCount=2\nMsgHist2=second\n", {"", "second"}},
      {"not a number", "MsgHistCount=three\nMsgHist1=first\n", {}},
      {"a hexadecimal count", "MsgHistCount=0x2\nMsgHist1=first\n", {}},
      {"zero", "MsgHistCount=0\nMsgHist1=first\n", {}},
      {"below zero", "MsgHistCount=-3\nMsgHist1=first\n", {}},
      {"past 32 bits", "MsgHistCount=99999999999\nMsgHist1=first\n", {}},
      {"past what a language file may list", "MsgHistCount=2000000000\nMsgHist1=first\n", {}},
      {"no count", "MsgHist1=first\n", {}},
  };
  for (const auto& c : cases) {
    TfAboutPW about(kAboutProgram, LangFileWith(c.Messages));
    about.show();
    EXPECT_EQ(about.smemHistory->isVisible(), !c.Lines.isEmpty()) << c.What;
    EXPECT_EQ(about.slblHistory->isVisible(), !c.Lines.isEmpty()) << c.What;
    const QString text = about.smemHistory->toPlainText();
    // Splitting an empty text gives one empty part and not an empty list, so the cases without
    // history compare an empty list here and check the text separately below.
    EXPECT_EQ(c.Lines.isEmpty() ? QStringList() : text.split('\n'), c.Lines) << c.What;
    if (c.Lines.isEmpty()) {
      EXPECT_EQ(text, "") << c.What;
    }
  }
  // Without a language file, nothing.
  TfAboutPW about(kAboutProgram, QString::fromStdString(PathOf("missing.lng")));
  about.show();
  EXPECT_FALSE(about.smemHistory->isVisible());
  // The title stays the same without a language file, so it can't depend on one.
  EXPECT_EQ(about.windowTitle(), "TAVRO Keldrin - Info");
}

TEST_F(AboutWindowTest, EscHidesTheTranslationsFirstAndClosesOnTheSecondPress) {
  TfAboutPW about(kAboutProgram, kAboutLangEN);
  about.show();
  emit about.swlblTrans->linkActivated("#");
  ASSERT_TRUE(about.spnTrans->isVisible());
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_FALSE(about.spnTrans->isVisible());
  EXPECT_TRUE(about.isVisible());
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_FALSE(about.isVisible());
  // Esc ends the window as accepted, where a plain QDialog would answer Rejected.
  EXPECT_EQ(about.result(), QDialog::Accepted);

  // The link shows and hides the panel; "X " hides it; with the panel
  // shut the OK button closes at once.
  TfAboutPW again(kAboutProgram, kAboutLangEN);
  again.show();
  emit again.swlblTrans->linkActivated("#");
  emit again.swlblTrans->linkActivated("#");
  EXPECT_FALSE(again.spnTrans->isVisible());
  emit again.swlblTrans->linkActivated("#");
  QTest::mouseClick(again.slblESC, Qt::LeftButton);
  EXPECT_FALSE(again.spnTrans->isVisible());
  // Hiding the panel must leave the window itself open.
  EXPECT_TRUE(again.isVisible());
  again.sbtnOK->click();
  EXPECT_FALSE(again.isVisible());
}

// The main window's About command opens the window modally.
TEST_F(AboutWindowTest, TheMainWindowsAboutCommandOpensIt) {
  // One account without categories or entries is enough. DB_Open below gets only the folder, so
  // the file must have the name it looks for.
  MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {1, 0, 0});
  TdmZaDo dm;
  ASSERT_TRUE(dm.DB_Open(Utf8ToWide(FDir)));
  {
    // The main window works on `dm`, so the inner block destroys it before DB_Close.
    TfMainPW w(dm, kAboutProgram, QString::fromStdString(FDir));
    // The account in use is set by hand, before the window shows.
    w.sUser = dm.AccountsNamed(u"user1").at(0).Key;
    w.show();
    QString title;
    QTimer poll;
    // Triggering the command below returns only once the modal window has closed. The timer runs
    // in that window's event loop, notes the title and closes it; without it the test would hang.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* about = qobject_cast<TfAboutPW*>(QApplication::activeModalWidget())) {
        title = about->windowTitle();
        about->actAboutClose->trigger();
      }
    });
    poll.start(20);
    w.actAbout->trigger();
    // An empty title would mean that no About window ever came up.
    EXPECT_EQ(title, "TAVRO Keldrin - Info");
  }
  dm.DB_Close();
}

// The maker's address and each credit's open through the vault's check of
// addresses, which lets every one of them through; the icon's row, without
// an address, opens nothing.
TEST_F(AboutWindowTest, CreditsAndTheMakersAddressOpenThroughTheVaultsCheck) {
  TfAboutPW about(kAboutProgram, kAboutLangEN);
  QStringList opened;
  // Replaces the opening of addresses, so the test records them and starts no browser.
  about.OpenAddress = [&opened](const QString& address) { opened << address; };
  about.show();
  QStringList expected;
  for (int row = 0; row < about.slvCompo->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = about.slvCompo->topLevelItem(row);
    // The row without an address gets its double click too: anything it opened would make `opened`
    // longer than `expected`.
    emit about.slvCompo->itemDoubleClicked(item, 0);
    if (item->text(1).isEmpty()) continue;
    expected << item->text(1);
    EXPECT_TRUE(WebAddress(item->text(1)).isValid()) << item->text(1).toStdString();
  }
  EXPECT_EQ(about.slvCompo->topLevelItem(about.slvCompo->topLevelItemCount() - 1)->text(1), "");
  ASSERT_TRUE(about.slblURL->text().contains("https://www.tavro-keldrin.example"));
  emit about.slblURL->linkActivated("https://www.tavro-keldrin.example");
  expected << "https://www.tavro-keldrin.example";
  EXPECT_TRUE(WebAddress(expected.back()).isValid());
  // Compares the order as well: the credits from top to bottom, then the maker's address.
  EXPECT_EQ(opened, expected);
}

}  // namespace
}  // namespace qlv::vault
