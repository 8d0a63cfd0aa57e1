// vault-help <files folder> <program folder>
// Writes the quick start and the shortcut sheet of each language as PDF
// into the program folder, where the help commands open them: the quick
// start from the files folder's help/QuickStart_<code>.html, the sheet from
// the main window's commands with the language file's texts.
#include <QApplication>
#include <QFile>
#include <exception>
#include <iostream>

#include "app/vault/HelpDocuments.h"
#include "engine/startup/QLVEngine.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vault-help <files folder> <program folder>\n";
    return 2;
  }
  // No window is shown: any display will do, none at all too.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString files = QString::fromLocal8Bit(argv[1]), program = QString::fromLocal8Bit(argv[2]);
  try {
    qlv::TQLVEngineScope engine;
    QApplication application(argc, argv);
    for (const QString code : {"DE", "EN"}) {
      QFile page(files + "/help/QuickStart_" + code + ".html");
      if (!page.open(QIODevice::ReadOnly)) throw std::runtime_error("Cannot read " + page.fileName().toStdString());
      qlv::vault::WriteQuickStart(program, code, QString::fromUtf8(page.readAll()));
      qlv::vault::WriteShortcutSheet(program, code, qlv::vault::MainWindowShortcuts(files, code));
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
