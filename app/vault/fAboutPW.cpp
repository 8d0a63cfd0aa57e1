/*
 * Fills the general About window with this program's version, credits, translators and history.
 * The base constructor has already built the widgets, so this one only sets texts, taken from the
 * language file or from the constants here. Captions from the file are applied first, and the
 * texts set afterwards replace them where both concern the same widget. History reads its lines
 * from the same file and reveals the parts the base class hides.
 */
#include "app/vault/fAboutPW.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTreeWidget>
#include <exception>

#include "app/vault/ProgramIcon.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/gui/QLVLanguage.h"

namespace qlv::vault {

namespace {

constexpr const char* kProgramVersion = "1.0";
constexpr const char* kMakerAddress = "https://www.tavro-keldrin.example";
constexpr const char* kOurTranslators = "The TAVRO Keldrin developers";

// What the program is built with, and where each comes from.
struct TCredit {
  // Name and Address become columns 0 and 1 of the credits list, and the base class opens column 1
  // on a double click. An empty Address, as for the icon, therefore makes a row that opens
  // nothing.
  const char* Name;
  const char* Address;
};
constexpr TCredit kCredits[] = {
    {"Qt 6 (LGPL 3)", "https://www.qt.io"},
    {"OpenSSL (Apache 2.0)", "https://www.openssl.org"},
    {"ICU (Unicode licence)", "https://icu.unicode.org"},
    {"zlib (zlib licence)", "https://zlib.net"},
    {"bzip2 (BSD-style licence)", "https://sourceware.org/bzip2/"},
    {"Program icon: drawn by the TAVRO Keldrin developers", ""},
};

}  // namespace

TfAboutPW::TfAboutPW(QString programFolder, QString sLangFile, QWidget* parent)
    : TfAbout(std::move(programFolder), parent), FLangFile(std::move(sLangFile)) {
  setObjectName("fAboutPW");
  const bool haveTexts = QFileInfo::exists(FLangFile);
  // Captions are applied only when the file exists; the messages below are asked for in either
  // case.
  if (haveTexts) ApplyLangCaptions(this, FLangFile);
  const auto msg = [this](const char* key) { return GetLangMessage(key, FLangFile); };

  setWindowTitle("TAVRO Keldrin - Info");
  slblVersionLizenz->setText("Version " + QString(kProgramVersion) + "\n" + msg("MsgAboutLiz") +
                             ": Freeware\n© 2026 " + kOurTranslators);
  slblProgname->setText(
      QStringList{msg("MsgAboutCaption1"), msg("MsgAboutCaption2"), msg("MsgAboutCaption3"), msg("MsgAboutCaption4")}
          .join("\n"));
  ievAbout->setPixmap(DrawProgramIcon(64));
  SetURL(kMakerAddress);
  slblHistory->setText(msg("MsgAboutHist"));
  sgbThanks->setTitle(msg("MsgAboutThanks"));
  slvCompo->setHeaderLabels({msg("MsgAboutCompo1"), msg("MsgAboutCompo2")});
  for (const TCredit& credit : kCredits)
    slvCompo->addTopLevelItem(new QTreeWidgetItem(QStringList{credit.Name, credit.Address}));
  smemTranslations->setPlainText(QStringList{"Deutsch", QString("    ") + kOurTranslators, "", msg("MsgAboutTrans1"), "",
                                             "English", QString("    ") + kOurTranslators, ""}
                                     .join("\n"));
  History(FLangFile);
  // The "#" only makes the text a link: the base class ignores the address and toggles the
  // translators' panel.
  swlblTrans->setText("<a href=\"#\">" + msg("MsgAboutTransLink").toHtmlEscaped() + "</a>");
  slblHint2->hide();
  // This program has no trial version: the line takes no room.
  slblTestversion->setVisible(!slblTestversion->text().isEmpty());
}

TfAboutPW::~TfAboutPW() = default;

// Widgets are touched only after the reading is done, so an error on the way leaves the history
// hidden as the base class made it. An empty file name does the same.
void TfAboutPW::History(const QString& langFile) {
  if (langFile.isEmpty()) return;
  try {
    // Read once: the file may ask for many lines.
    const TMemIniFile ini(langFile.toStdString());
    // A missing count reads as empty text and ends the method.
    const QString countText = QString::fromStdString(ini.ReadString("MESSAGES", "MsgHistCount", {}));
    if (countText.isEmpty()) return;
    bool number = false;
    // A count of "3" reads MsgHist1 to MsgHist3, and a missing one among them leaves an empty
    // line. Text that is no number counts as 0, and a negative number passes the check but runs no
    // loop, so in both cases nothing is shown.
    int count = countText.trimmed().toInt(&number, 10);
    // A count past what a language file may list is damage, not history.
    if (!number || count > MaxLangListCount) count = 0;
    QStringList lines;
    for (int i = 1; i <= count; ++i)
      lines << QString::fromStdString(ini.ReadString("MESSAGES", "MsgHist" + std::to_string(i), {}));
    if (!lines.isEmpty()) smemHistory->setPlainText(lines.join('\n'));
    if (count > 0) {
      slblHistory->show();
      smemHistory->show();
    }
  } catch (const std::exception&) {
    // An unreadable file shows no history; the window's other texts tell
    // the same story.
  }
}

}  // namespace qlv::vault
