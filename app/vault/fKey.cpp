/*
 * Offers a random password built from a length and four character classes, and copies it on
 * request. Each change of the slider or of a box asks CanGeneratePassword whether the choice can
 * be met and switches the create action to match. A created password goes into the edit field,
 * whose text in turn decides whether copying is possible. The copy puts the text on the clipboard
 * marked as a secret and then tells the owner through OnPasswordCopied.
 */
#include "app/vault/fKey.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <exception>

#include "app/vault/NamedObject.h"
#include "app/vault/PasswordGenerator.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"

namespace qlv::vault {

TfKey::TfKey(QString sLang, QString sLangFile, QWidget* parent) : QDialog(parent), FLangFile(std::move(sLangFile)) {
  setObjectName("fKey");
  sckbSpecialSigns = Named(new QCheckBox("_Sonderzeichen", this), "sckbSpecialSigns");
  sckbDigits = Named(new QCheckBox("_Ziffern", this), "sckbDigits");
  sckbUpperCase = Named(new QCheckBox("_Großbuchstaben", this), "sckbUpperCase");
  sckbLowerCase = Named(new QCheckBox("_Kleinbuchstaben", this), "sckbLowerCase");
  strbLength = Named(new QSlider(Qt::Horizontal, this), "strbLength");
  // The slider reaches down to 0; whether a length will do is left to CanGeneratePassword.
  strbLength->setRange(0, kMaxPasswordLength);
  slblLength = Named(new QLabel(this), "slblLength");
  sedtKey = Named(new QLineEdit(this), "sedtKey");
  // The same limit as the slider's, so the field never cuts a password of the greatest length.
  sedtKey->setMaxLength(kMaxPasswordLength);
  sedtKey->setMinimumWidth(360);
  sbtnKeyCreate = Named(new QPushButton(this), "sbtnKeyCreate");
  sbtnKeyCopy = Named(new QPushButton(this), "sbtnKeyCopy");
  sbtnKeyCancel = Named(new QPushButton(this), "sbtnKeyCancel");
  actKeyCreate = Named(new QAction("_Erzeugen", this), "actKeyCreate");
  actKeyCopy = Named(new QAction("_Kopieren", this), "actKeyCopy");
  actKeyCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  actKeyCopy->setEnabled(false);
  actKeyCancel = Named(new QAction("_Schließen", this), "actKeyCancel");
  actKeyCancel->setShortcut(Qt::Key_Escape);
  addActions({actKeyCopy, actKeyCancel});
  BindAction(sbtnKeyCreate, actKeyCreate);
  BindAction(sbtnKeyCopy, actKeyCopy);
  BindAction(sbtnKeyCancel, actKeyCancel);
  for (QCheckBox* box : {sckbSpecialSigns, sckbDigits, sckbUpperCase, sckbLowerCase}) {
    box->setChecked(true);
    // `clicked` comes only from the user, not from setChecked. Code that sets a box itself must
    // call UpdateCreateEnabled afterwards.
    connect(box, &QCheckBox::clicked, this, &TfKey::UpdateCreateEnabled);
  }
  connect(strbLength, &QSlider::valueChanged, this, &TfKey::LengthChanged);
  // The field can be typed into as well, so copying depends on its text and not on a password
  // having been created.
  connect(sedtKey, &QLineEdit::textChanged, this,
          [this](const QString& text) { actKeyCopy->setEnabled(!text.trimmed().isEmpty()); });
  connect(actKeyCreate, &QAction::triggered, this, &TfKey::KeyCreate);
  connect(actKeyCopy, &QAction::triggered, this, &TfKey::KeyCopy);
  connect(actKeyCancel, &QAction::triggered, this, &QDialog::reject);

  auto* classes = new QGridLayout;
  classes->addWidget(sckbSpecialSigns, 0, 0);
  classes->addWidget(sckbDigits, 0, 1);
  classes->addWidget(sckbUpperCase, 1, 0);
  classes->addWidget(sckbLowerCase, 1, 1);
  auto* length = new QHBoxLayout;
  length->addWidget(strbLength, 1);
  length->addWidget(slblLength);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(sbtnKeyCreate);
  buttons->addWidget(sbtnKeyCopy);
  buttons->addWidget(sbtnKeyCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(classes);
  layout->addLayout(length);
  layout->addWidget(sedtKey);
  layout->addLayout(buttons);

  setWindowTitle(sLang == "DE" ? "TAVRO Keldrin - Neues Passwort erzeugen" : "TAVRO Keldrin - Create a new password");
  if (QFileInfo::exists(FLangFile)) ApplyLangCaptions(this, FLangFile);
  strbLength->setValue(12);
  // valueChanged fires only when the value really changes; the direct call fills the label and
  // sets the create action in any case.
  LengthChanged(strbLength->value());
}

TfKey::~TfKey() = default;

void TfKey::closeEvent(QCloseEvent* event) {
  // The password goes with the window.
  sedtKey->clear();
  QDialog::closeEvent(event);
}

// The values are matched by position: digits, special signs, upper case, lower case. That is not
// the order of the boxes in the window, and as all four are bool, the compiler would not notice a
// swap.
TPasswordClasses TfKey::Classes() const {
  return {sckbDigits->isChecked(), sckbSpecialSigns->isChecked(), sckbUpperCase->isChecked(),
          sckbLowerCase->isChecked()};
}

void TfKey::UpdateCreateEnabled() {
  actKeyCreate->setEnabled(CanGeneratePassword(strbLength->value(), Classes()));
}

// The slider's position is the password length itself: at 12 the label reads "12" followed by the
// MsgKeyChars text.
void TfKey::LengthChanged(int position) {
  slblLength->setText(QString::number(position) + " " + GetLangMessage("MsgKeyChars", FLangFile));
  UpdateCreateEnabled();
}

void TfKey::KeyCreate() {
  const TPasswordClasses classes = Classes();
  // Asked again here, so that GeneratePassword isn't called with a choice that can't be met,
  // however the action was triggered.
  if (!CanGeneratePassword(strbLength->value(), classes)) return;
  try {
    // Setting the text fires textChanged, which switches the copy action on. If the generator
    // throws, the previous text stays in the field.
    sedtKey->setText(QString::fromLatin1(GeneratePassword(strbLength->value(), classes)));
  } catch (const std::exception& e) {
    ShowErrorIn("TfKey.actKeyCreateExecute",
                GetLangMessage("MsgErrorGeneral", FLangFile) + "\r\n" + QString::fromUtf8(e.what()));
  }
}

void TfKey::KeyCopy() {
  const QString text = sedtKey->text();
  // Trimming serves this test only; the text is copied with any blanks it has.
  if (text.trimmed().isEmpty()) return;
  sedtKey->selectAll();
  // Password managers and clipboard histories keep away from a text marked
  // as a secret.
  auto* data = new QMimeData;
  data->setText(text);
  // The hint travels in the same data object as the text, so both reach the clipboard in one step.
  data->setData("x-kde-passwordManagerHint", "secret");
  // The clipboard takes ownership of `data`; it must not be deleted or used after this.
  QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  sedtKey->deselect();
  // Called last, when the clipboard already holds the text, and with exactly that text, so the
  // owner can later recognise it.
  if (OnPasswordCopied) OnPasswordCopied(text);
}

}  // namespace qlv::vault
