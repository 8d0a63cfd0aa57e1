/*
 * Turns HTML into the PDF help documents: both writers end in WritePdf, where a QTextDocument lays
 * the page out and a QPdfWriter prints it. The rows of the shortcut sheet are read from the
 * actions of a main window built just for that, so the sheet follows the commands the window has.
 * A caller passes the result of MainWindowShortcuts to WriteShortcutSheet with the same language
 * code, as the key names are already translated by then.
 */
#include "app/vault/HelpDocuments.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <stdexcept>

#include "app/vault/DataModule.h"
#include "app/vault/fMainPW.h"
#include "platform/gui/QLVLanguage.h"

namespace qlv::vault {

namespace {

// The comparison is exact: "de" counts as another language and gets the English texts.
bool German(const QString& code) { return code == "DE"; }

// The keys as a German keyboard labels them; other languages read Qt's
// portable names.
QString KeysText(const QKeySequence& keys, const QString& code) {
  QString text = keys.toString(QKeySequence::PortableText);
  if (!German(code)) return text;
  // "Ctrl+Shift+N" becomes "Strg+Umschalt+N". A key that is itself a plus survives: "Ctrl++"
  // splits into "Ctrl" and two empty parts and joins again as "Strg++".
  QStringList parts = text.split('+');
  for (QString& part : parts) {
    if (part == "Ctrl") part = "Strg";
    else if (part == "Shift") part = "Umschalt";
    else if (part == "Del") part = "Entf";
  }
  return parts.join('+');
}

QString Escaped(const QString& s) { return s.toHtmlEscaped(); }

// Drops the accelerator marks of a caption ("&New" -> "New", "&&" -> "&").
QString PlainCaption(QString caption) {
  // Doubled marks wait as a private-use character while the single ones are removed, so "A && &B"
  // ends as "A & B".
  caption.replace("&&", QString(QChar(0xE000)));
  caption.remove('&');
  caption.replace(QChar(0xE000), '&');
  return caption;
}

void WritePdf(const QString& path, const QString& title, const QString& html) {
  // An older file goes first, so that its size is not taken for that of a new one in the check
  // below.
  QFile::remove(path);
  {
    // The inner block destroys the writer, and with it closes the file, before the size is read.
    QPdfWriter pdf(path);
    pdf.setTitle(title);
    pdf.setCreator("TAVRO Keldrin");
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                  QPageLayout::Millimeter));
    QTextDocument document;
    document.setHtml(html);
    document.print(&pdf);
  }
  // QFileInfo gives size 0 for a missing file too, so one test covers a file never created and one
  // left empty.
  if (QFileInfo(path).size() <= 0) throw std::runtime_error("Cannot write " + path.toStdString());
}

}  // namespace

QString QuickStartFileName(const QString& code) { return "TavroVKT_QuickStart_" + code + ".pdf"; }
QString ShortcutSheetFileName(const QString& code) { return "TavroVKT_" + code + "_Short.pdf"; }

std::vector<THelpShortcut> MainWindowShortcuts(const QString& programFolder, const QString& code) {
  // The window holds the one table of commands and their keys; it is made,
  // never shown, and the language's texts put on it.
  TdmZaDo dm;
  // The window is given dm and so is declared after it, which makes it go first when the function
  // ends.
  TfMainPW window(dm, programFolder, programFolder);
  ApplyLangCaptions(&window, programFolder + "/TavroPW_" + code + ".lng");
  std::vector<THelpShortcut> shortcuts;
  for (QAction* action : window.actions()) {
    if (action->shortcut().isEmpty()) continue;
    shortcuts.push_back({KeysText(action->shortcut(), code), PlainCaption(action->text()), action->toolTip()});
  }
  return shortcuts;
}

void WriteQuickStart(const QString& folder, const QString& code, const QString& html) {
  // The page is parsed here only for the title in its HTML head; WritePdf parses it again to print
  // it.
  QTextDocument page;
  page.setHtml(html);
  const QString title = page.metaInformation(QTextDocument::DocumentTitle);
  WritePdf(folder + "/" + QuickStartFileName(code), title, html);
}

void WriteShortcutSheet(const QString& folder, const QString& code, const std::vector<THelpShortcut>& shortcuts) {
  const bool german = German(code);
  const QString title = german ? "TAVRO Keldrin - Tastenkürzel" : "TAVRO Keldrin - Keyboard shortcuts";
  QString html = "<html><head><title>" + Escaped(title) + "</title></head><body><h1>" + Escaped(title) + "</h1><p>" +
                 (german ? "Diese Tasten wirken im Hauptfenster, sobald die Einträge angezeigt werden."
                         : "These keys work in the main window once the entries are shown.") +
                 "</p><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\"><tr><th>" +
                 (german ? "Tasten" : "Keys") + "</th><th>" + (german ? "Befehl" : "Command") + "</th><th>" +
                 (german ? "Wirkung" : "What it does") + "</th></tr>";
  // Keys, captions and hints are plain text and may hold "<" or "&", so each is escaped before it
  // enters the table.
  for (const THelpShortcut& s : shortcuts)
    html += "<tr><td><b>" + Escaped(s.Keys) + "</b></td><td>" + Escaped(s.Caption) + "</td><td>" + Escaped(s.Hint) +
            "</td></tr>";
  html += "</table></body></html>";
  WritePdf(folder + "/" + ShortcutSheetFileName(code), title, html);
}

}  // namespace qlv::vault
