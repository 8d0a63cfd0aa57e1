// The documents the program opens from its help commands: a quick start
// and a sheet of the main window's shortcuts, in each language, written
// as PDF when the program is built.
#pragma once

#include <QString>
#include <vector>

namespace qlv::vault {

// The quick start of language `code` ("DE", "EN"): "TavroVKT_QuickStart_"
// code ".pdf".
QString QuickStartFileName(const QString& code);
// The shortcut sheet: "TavroVKT_" code "_Short.pdf".
QString ShortcutSheetFileName(const QString& code);

struct THelpShortcut {
  QString Keys;     // as a user of the language reads them, e.g. "Strg+N"
  QString Caption;  // the command's caption
  QString Hint;     // what it does
};

// Every command of the main window that has a shortcut, in the window's
// order, with the texts of `langFile` (German when "DE" is the code).
// Needs the engine started and a QApplication.
std::vector<THelpShortcut> MainWindowShortcuts(const QString& programFolder, const QString& code);

// Writes the quick start from the page `html` (its first heading is the
// title) and the shortcut sheet of language `code` into `folder`. Raises
// std::runtime_error when a file cannot be written.
void WriteQuickStart(const QString& folder, const QString& code, const QString& html);
void WriteShortcutSheet(const QString& folder, const QString& code, const std::vector<THelpShortcut>& shortcuts);

}  // namespace qlv::vault
