/*
 * Makes an HTML page from a grid's query and shows it in a modal browser window. PrintList loads
 * the template, lets ReadPrintRows collect the cells, fills the placeholders and passes the
 * finished page on. The rows come from the query the grid itself uses, so printing moves its
 * current record. Since cells can hold opened passwords, the strings of each stage are blanked
 * once the next stage has what it needs.
 */
#include "app/vault/PrintList.h"

#include <QApplication>
#include <QFile>
#include <exception>
#include <string>

#include "app/vault/DataModule.h"
#include "app/vault/FormHelpers.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultText.h"
#include "app/vault/fBrowser.h"
#include "app/vault/fMainPW.h"
#include "engine/components/QLVQuery.h"
#include "platform/dataset/QLVDataSet.h"
#include "platform/dataset/QLVField.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

QString Text(TQLVQuery& query, const char* field) { return Q(TrimBlanks(query.FieldByName(field).AsWideString())); }

// The secret is opened with the entry's own key and the column name beside the account's key. On
// failure the message names the entry by its description, as PrintList shows it to the user.
QString OpenedPassword(TQLVQuery& query, const TEntryKey& key) {
  const std::string stored = WideToUtf8(TrimBlanks(query.FieldByName("PW_PW").AsWideString()));
  const std::string pwKey = WideToUtf8(TrimBlanks(query.FieldByName("PW_KEY").AsWideString()));
  const std::optional<std::string> plain = OpenSecret(key, stored, pwKey, "PW_PW");
  if (!plain)
    throw TPrintSecretError("The password of the entry \"" +
                            WideToUtf8(TrimBlanks(query.FieldByName("PW_Desc").AsWideString())) +
                            "\" cannot be opened");
  return QString::fromUtf8(*plain);
}

// Blanks a text that held secrets before its memory goes back.
void Wipe(QString& s) {
  s.fill(QChar(0));
  s.clear();
}

// The template's bytes; nothing when it is missing, unreadable or too large.
std::optional<QByteArray> ReadTemplate(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPrintTemplateSize) return std::nullopt;
  // Asking for one byte more than the limit reveals a file that has grown since its size was
  // tested.
  QByteArray bytes = file.read(kMaxPrintTemplateSize + 1);
  if (bytes.size() > kMaxPrintTemplateSize || file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<TPrintRow> ReadPrintRows(TQLVQuery& query, TPrintVariant variant, const TEntryKey* entryKey) {
  // This comes before the test for an open query, so a password list without a key raises even
  // when there would be no rows.
  if (variant == TPrintVariant::Passwords && (entryKey == nullptr || entryKey->Empty()))
    throw TPrintSecretError("No key to open the passwords with");
  std::vector<TPrintRow> rows;
  if (!query.Active()) return rows;
  const TControlsDisabled still(query);
  for (query.First(); !query.Eof(); query.Next()) {
    TPrintRow& row = rows.emplace_back();
    if (variant == TPrintVariant::Categories) {
      const TField& created = query.FieldByName("CA_Created");
      // A category without a date gets an empty cell, which keeps the number of cells per row the
      // same.
      row << Text(query, "CA_Name") << (created.IsNull() ? QString() : PrintDateText(created.AsDateTime()));
      continue;
    }
    // The order of the cells is fixed: three for the short list, these plus address and notes for
    // the detailed one, and these plus the password for the password list.
    row << Text(query, "PW_Desc") << Text(query, "PW_Desc2") << Text(query, "CA_Name");
    if (variant == TPrintVariant::Detailed) row << Text(query, "PW_URL1") << Text(query, "PW_Text");
    if (variant == TPrintVariant::Passwords) row << OpenedPassword(query, *entryKey);
  }
  return rows;
}

void PrintList(TdmZaDo& dm, TfMainPW& window, TPrintVariant variant, const TEntryKey* entryKey) {
  // The destructor clears the flag on the early returns and on exceptions alike; the other
  // variants leave it untouched.
  struct TPrintEnd {
    TfMainPW& Window;
    bool Passwords;
    ~TPrintEnd() {
      if (Passwords) Window.bPrint = false;
    }
  } end{window, variant == TPrintVariant::Passwords};
  const TPrintKeys& keys = PrintKeys(variant);
  const QString routine = QString::fromLatin1(keys.Routine);
  const QString templatePath = window.sPath + kPrintTemplate;
  // The template is checked before the query is touched, so a missing or unusable one leaves the
  // grid on its record.
  const std::optional<QByteArray> templateText = ReadTemplate(templatePath);
  if (!templateText) {
    ShowErrorIn(routine, window.Msg("MsgErrorPrint"));
    return;
  }
  QStringList lines = TemplateLines(*templateText);
  if (lines.isEmpty()) {
    ShowErrorIn(routine, window.Msg("MsgErrorPrintTemplate"));
    return;
  }
  TQLVQuery& query = variant == TPrintVariant::Categories ? *dm.qryCat : *dm.qryPW;
  std::vector<TPrintRow> rows;
  QString page;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Qt keeps override cursors on a stack, so a second restore could take away someone else's. The
  // flag lets the handlers call stopWaiting again when an error comes after the first call, for
  // instance from the view.
  bool waiting = true;
  const auto stopWaiting = [&waiting] {
    if (waiting) QApplication::restoreOverrideCursor();
    waiting = false;
  };
  try {
    rows = ReadPrintRows(query, variant, entryKey);
    TPrintPlaceholders texts = PrintPlaceholders(variant, rows, QDateTime::currentDateTime(),
                                                 [&](const char* key) { return window.Msg(key); });
    FillPlaceholders(lines, texts);
    page = PrintPageText(lines);
    // The page now holds the whole text, so the table, the template lines and the cells are no
    // longer needed.
    Wipe(texts.Table);
    for (QString& line : lines) Wipe(line);
    for (TPrintRow& row : rows)
      for (QString& value : row) Wipe(value);
    stopWaiting();
    TfBrowser view(window.sLang, window.sLangFile, &window);
    view.ShowPage(page, templatePath);
    // Blanked before exec, which does not return until the user closes the view.
    Wipe(page);
    view.exec();
  } catch (const TPrintSecretError& e) {
    stopWaiting();
    ShowErrorIn(routine, window.Msg("MsgErrorGeneral") + "\r\n" + QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    stopWaiting();
    // The short list has always put a blank before the line break.
    ShowErrorIn(routine, window.Msg("MsgErrorPrintData") + (variant == TPrintVariant::Short ? " \r\n" : "\r\n") +
                             QString::fromUtf8(e.what()));
  }
  // Reached after errors too: a throw between reading the rows and showing the page skips the
  // wiping above. After a normal run the strings are already empty and nothing happens.
  for (TPrintRow& row : rows)
    for (QString& value : row) Wipe(value);
  Wipe(page);
}

}  // namespace qlv::vault
