/*
 * Checks the password generator window without a vault: the slider sets the length, four check
 * boxes choose the character classes, and the create and copy actions switch on and off with that
 * input. Creating fills the edit, and copying puts the edit's text on the clipboard and passes it
 * to a hook. The tests trigger the actions directly and read the result back from the widgets.
 */
#include "app/vault/fKey.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QSlider>

#include "gui/GuiTestSupport.h"
#include "support/TestPaths.h"

namespace qlv::vault {
namespace {

const QString kKeyLangDE = QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_DE.lng";
const QString kKeyLangEN = QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_EN.lng";

TEST(KeyWindowTest, OpensWithEveryClassAtTwelveCharactersInEitherLanguage) {
  struct {
    QString Lang, File, Title, Label, Digits, Shot;
  } cases[] = {{"DE", kKeyLangDE, "TAVRO Keldrin - Neues Passwort erzeugen", "12 Zeichen", "Ziffern", "key_de"},
               {"EN", kKeyLangEN, "TAVRO Keldrin - Create a new password", "12 characters", "Digits", "key_en"}};
  for (const auto& c : cases) {
    TfKey key(c.Lang, c.File);
    key.show();
    EXPECT_EQ(key.windowTitle(), c.Title);
    EXPECT_EQ(key.slblLength->text(), c.Label);
    EXPECT_EQ(key.sckbDigits->text(), c.Digits);
    // Zero is a valid slider position although nothing can be created at that length; the action
    // is disabled instead.
    EXPECT_EQ(key.strbLength->minimum(), 0);
    EXPECT_EQ(key.strbLength->maximum(), 50);
    EXPECT_EQ(key.sedtKey->maxLength(), 50);
    for (QCheckBox* box : {key.sckbSpecialSigns, key.sckbDigits, key.sckbUpperCase, key.sckbLowerCase})
      EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(key.actKeyCreate->isEnabled());
    EXPECT_FALSE(key.actKeyCopy->isEnabled());
    key.actKeyCreate->trigger();
    EXPECT_EQ(key.sedtKey->text().size(), 12);
    test::SaveScreenshot(key, c.Shot);
  }
}

TEST(KeyWindowTest, CreateNeedsALengthAndAClass) {
  TfKey key("EN", kKeyLangEN);
  key.strbLength->setValue(0);
  EXPECT_FALSE(key.actKeyCreate->isEnabled());
  EXPECT_EQ(key.slblLength->text(), "0 characters");
  key.strbLength->setValue(50);
  EXPECT_TRUE(key.actKeyCreate->isEnabled());
  // The boxes start checked, so one click on each leaves no class chosen, and the length of 50
  // alone does not enable the action.
  for (QCheckBox* box : {key.sckbSpecialSigns, key.sckbDigits, key.sckbUpperCase, key.sckbLowerCase}) box->click();
  EXPECT_FALSE(key.actKeyCreate->isEnabled());
  // Triggering a disabled action does nothing in Qt, so the edit must still be empty.
  key.actKeyCreate->trigger();
  EXPECT_TRUE(key.sedtKey->text().isEmpty());
  key.sckbDigits->click();
  EXPECT_TRUE(key.actKeyCreate->isEnabled());
  key.actKeyCreate->trigger();
  // With digits as the single class and the slider at 50, the result is exactly 50 digits.
  EXPECT_TRUE(QRegularExpression("^[0-9]{50}$").match(key.sedtKey->text()).hasMatch()) << key.sedtKey->text().toStdString();
}

TEST(KeyWindowTest, CopyPutsTheTextOnTheClipboardMarkedSecretAndCallsTheHook) {
  TfKey key("DE", kKeyLangDE);
  QString hooked;
  key.OnPasswordCopied = [&](const QString& copied) { hooked = copied; };
  key.sedtKey->setText("   ");
  EXPECT_FALSE(key.actKeyCopy->isEnabled()) << "blanks alone are nothing to copy";
  // The surrounding blanks have to survive: a text is copied as it stands, and blanks matter only
  // when there is nothing else.
  key.sedtKey->setText(" typed ");
  EXPECT_TRUE(key.actKeyCopy->isEnabled());
  key.actKeyCopy->trigger();
  const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), " typed ");
  // Clipboard managers that know this KDE hint leave such content out of their history.
  EXPECT_EQ(data->data("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(hooked, " typed ");
  EXPECT_FALSE(key.sedtKey->hasSelectedText());
  // A generated password takes the same path as a typed one, and the hook receives the new text.
  key.actKeyCreate->trigger();
  key.actKeyCopy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), key.sedtKey->text());
  EXPECT_EQ(hooked, key.sedtKey->text());
}

}  // namespace
}  // namespace qlv::vault
