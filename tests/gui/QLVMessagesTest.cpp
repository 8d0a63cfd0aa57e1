/*
 * Shows real message boxes and checks what they display and what they answer. A watcher is set up
 * before each call, because the call returns only after its box was answered; the watcher presses
 * a button or closes the box and keeps what it saw for the checks that follow. The fixture gives
 * every test the same application title and afterwards resets title, language and help handler,
 * which outlive a single test. The last test also walks the shipped texts in German and English
 * and reads one saved picture back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "GuiTestSupport.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

using test::TBoxWatcher;

class MessagesTest : public testing::Test {
 protected:
  void SetUp() override { SetApplicationTitle("TAVRO Keldrin"); }
  // The help test's handler refers to a vector local to that test, so it has to be dropped here
  // before another test can open a box.
  void TearDown() override {
    SetQtLanguage({});
    SetApplicationTitle({});
    SetHelpHandler({});
  }
};

TEST_F(MessagesTest, EachBoxHasItsTypeButtonsAndTheProgramsCaption) {
  struct TCase {
    const char* Name;
    std::function<void()> Show;
    QMessageBox::Icon Icon;
    QString Text;
  };
  // Line breaks go in as "\r\n" and are expected as "\n". A routine name adds a first line
  // "Funktion: " plus the name; an empty name adds no line at all.
  const std::vector<TCase> cases = {
      {"info", [] { ShowInfo("saved"); }, QMessageBox::Information, "saved"},
      {"error", [] { ShowError("failed\r\nsecond line"); }, QMessageBox::Critical, "failed\nsecond line"},
      {"error in", [] { ShowErrorIn("dmZaDo.DB_Open", "_Es ist ein Fehler aufgetreten:\r\nno file"); },
       QMessageBox::Critical, "Funktion: dmZaDo.DB_Open\n_Es ist ein Fehler aufgetreten:\nno file"},
      {"error in no routine", [] { ShowErrorIn("", "just the text"); }, QMessageBox::Critical, "just the text"},
      {"warning", [] { ShowWarning("careful"); }, QMessageBox::Warning, "careful"},
  };
  for (const TCase& c : cases) {
    TBoxWatcher watcher;
    c.Show();
    // Stops here when no box came up, since the fields compared below would then describe nothing.
    ASSERT_TRUE(watcher.Seen().Shown) << c.Name;
    EXPECT_EQ(watcher.Seen().Caption, "TAVRO Keldrin") << c.Name;
    EXPECT_EQ(watcher.Seen().Icon, c.Icon) << c.Name;
    EXPECT_EQ(watcher.Seen().Text, c.Text) << c.Name;
    EXPECT_EQ(watcher.Seen().Buttons, QMessageBox::Ok) << c.Name;  // no Help at help context 0
  }
}

TEST_F(MessagesTest, AQuestionAnswersTheButtonPressed) {
  struct TCase {
    bool WithCancel;
    QMessageBox::StandardButton Press;  // NoButton: the box is closed
    int32_t Expected;
  };
  // Closing the box counts as the most cautious answer on offer: mrCancel where there is a Cancel
  // button, otherwise mrNo.
  const TCase cases[] = {{false, QMessageBox::Yes, mrYes},       {false, QMessageBox::No, mrNo},
                         {false, QMessageBox::NoButton, mrNo},   {true, QMessageBox::Yes, mrYes},
                         {true, QMessageBox::No, mrNo},          {true, QMessageBox::Cancel, mrCancel},
                         {true, QMessageBox::NoButton, mrCancel}};
  for (const TCase& c : cases) {
    TBoxWatcher watcher(c.Press);
    EXPECT_EQ(AskQuestion("Delete?", c.WithCancel), c.Expected) << c.WithCancel << " " << c.Press;
    EXPECT_EQ(watcher.Seen().Icon, QMessageBox::Question);
    EXPECT_EQ(watcher.Seen().Default, QMessageBox::Yes);
    EXPECT_EQ(watcher.Seen().Buttons, c.WithCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                                   : QMessageBox::Yes | QMessageBox::No);
  }
  // The cases above compare by name and would still pass after a renumbering, so the values
  // themselves are pinned here.
  EXPECT_EQ(mrYes, 6);
  EXPECT_EQ(mrNo, 7);
  EXPECT_EQ(mrCancel, 2);
}

TEST_F(MessagesTest, AChoiceAnswersTheIndexOfTheChoicePressedAndMinusOneForCancel) {
  const QStringList choices{"&Reload", "&Overwrite"};
  struct TCase {
    QString Press;  // empty: the box is closed
    int32_t Expected;
  };
  const TCase cases[] = {{"&Reload", 0}, {"&Overwrite", 1}, {"Cancel", -1}, {"", -1}};
  for (const TCase& c : cases) {
    // An empty Press becomes a text that none of the buttons carries, so the box gets closed and
    // must answer -1, just as Cancel does.
    TBoxWatcher watcher(c.Press.isEmpty() ? QString("no such button") : c.Press);
    EXPECT_EQ(AskChoice("Changed meanwhile.\r\nReload or overwrite?", choices), c.Expected) << c.Press.toStdString();
    EXPECT_EQ(watcher.Seen().Caption, "TAVRO Keldrin");
    EXPECT_EQ(watcher.Seen().Icon, QMessageBox::Question);
    EXPECT_EQ(watcher.Seen().Text, "Changed meanwhile.\nReload or overwrite?");
    // Two choices plus the Cancel button that AskChoice adds itself.
    EXPECT_EQ(watcher.Seen().ButtonTexts.size(), 3);
    EXPECT_TRUE(watcher.Seen().ButtonTexts.contains("&Reload"));
    EXPECT_EQ(watcher.Seen().StandardTexts.count(QMessageBox::Cancel), 1u);
  }
}

TEST_F(MessagesTest, AHelpContextAddsAHelpButtonThatKeepsTheBoxOpen) {
  std::vector<int32_t> topics;
  SetHelpHandler([&](int32_t context) { topics.push_back(context); });
  TBoxWatcher help(QMessageBox::Help);
  // Once the topic was shown, the box is back: answer it.
  QTimer yes;
  // AskQuestion blocks in the box's own event loop, where this timer keeps firing every 10 ms. Yes
  // is clicked only once a topic has arrived, so Help is proved to come first and to leave the box
  // open. A tick that finds no message box does nothing and leaves the work to the next one.
  QObject::connect(&yes, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box != nullptr && !topics.empty()) box->button(QMessageBox::Yes)->click();
  });
  yes.start(10);
  EXPECT_EQ(AskQuestion("Sure?", false, 4711), mrYes);
  EXPECT_EQ(help.Seen().Buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Help);
  // One element, not 4711 of them: the handler got the context passed to AskQuestion exactly once.
  EXPECT_EQ(topics, std::vector<int32_t>{4711});
}

TEST_F(MessagesTest, TheCaptionIsTheApplicationTitleAsItIsNow) {
  // Clears the title the fixture has set, so that a caption remembered from earlier would show up.
  SetApplicationTitle({});
  EXPECT_EQ(GetMessageCaption(), "");
  TBoxWatcher untitled;
  ShowInfo("x");
  EXPECT_EQ(untitled.Seen().Caption, "");
  SetApplicationTitle("TAVRO Keldrin");
  EXPECT_EQ(GetMessageCaption(), "TAVRO Keldrin");
}

// Pictures of every box with the shipped texts, in both languages; the
// buttons speak the language of the texts.
TEST_F(MessagesTest, BoxesInBothLanguagesRender) {
  using B = QMessageBox::StandardButton;
  struct TLanguage {
    const char* Code;
    // The expected label of each standard button. A box showing a button without an entry here
    // makes at() throw below, which fails the test.
    std::map<B, QString> Buttons;
  };
  const TLanguage languages[] = {
      {"DE", {{QMessageBox::Ok, "OK"}, {QMessageBox::Yes, "&Ja"}, {QMessageBox::No, "&Nein"},
              {QMessageBox::Cancel, "Abbrechen"}}},
      {"EN", {{QMessageBox::Ok, "OK"}, {QMessageBox::Yes, "&Yes"}, {QMessageBox::No, "&No"},
              {QMessageBox::Cancel, "Cancel"}}},
  };
  for (const TLanguage& language : languages) {
    const QString code = language.Code;
    // English is Qt's own: nothing to translate.
    EXPECT_TRUE(SetQtLanguage(code) || code == "EN") << language.Code;
    const QString file = test::ShippedFile(QString("TavroPW_%1.lng").arg(code));
    // Holds the file name by reference, as the box lambdas hold this one; all of them are run
    // within the same pass of the loop, while both still exist.
    auto text = [&](const char* key) { return GetLangMessage(key, file); };
    const QString prefix = QString("box_%1_").arg(code);
    const std::vector<std::pair<QString, std::function<void()>>> boxes = {
        {"info", [&] { ShowInfo(text("MsgLoginRegister1") + "O'Brien" + text("MsgLoginRegister2")); }},
        {"error",
         [&] {
           ShowError(text("MsgLoginUser1") + " 0 " + text("MsgLoginUser2") + "O'Brien" + text("MsgLoginUser3") +
                     "\r\n" + text("MsgLoginUser4"));
         }},
        {"error_in",
         [&] {
           ShowErrorIn("fMainPW.UpdateQuery",
                       text("MsgErrorGeneral") + "\r\nTable 'PW' not found - Native error: 11351");
         }},
        {"warning", [&] { ShowWarning(text("MsgLoginAllFields")); }},
        {"question", [&] { AskQuestion(text("MsgQuestionDelRec1") + "\r\n" + text("MsgQuestionDelRec2")); }},
        {"question_cancel", [&] { AskQuestion(text("MsgQuestionDelEntry"), true); }},
    };
    for (const auto& [name, show] : boxes) {
      // NoButton closes the box, and the second argument names its picture: "box_DE_" and
      // "error_in" give box_DE_error_in, the file read back at the end.
      TBoxWatcher w(QMessageBox::NoButton, prefix + name);
      show();
      ASSERT_EQ(w.Boxes(), 1) << language.Code << " " << name.toStdString();
      EXPECT_FALSE(w.Seen().Text.trimmed().isEmpty()) << language.Code << " " << name.toStdString();
      // With no buttons recorded, the loop below would pass without comparing anything.
      ASSERT_FALSE(w.Seen().StandardTexts.empty());
      for (const auto& [button, shown] : w.Seen().StandardTexts)
        EXPECT_EQ(shown, language.Buttons.at(button)) << language.Code << " " << name.toStdString();
    }
  }
  SetQtLanguage({});
  // QImage is null for a missing file as well as for one it cannot decode, so this one check
  // covers both.
  const QImage picture(QString(QLV_SCREENSHOT_DIR) + "/box_DE_error_in.png");
  ASSERT_FALSE(picture.isNull());
  EXPECT_GT(picture.width(), 100);
}

}  // namespace
}  // namespace qlv
