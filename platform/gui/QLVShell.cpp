/*
 * Decides whether a target is an existing file or an address, turns it into a URL and passes that
 * to the desktop.
 */
#include "platform/gui/QLVShell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace qlv {

bool ShellOpen(const QString& target) {
  const QString t = target.trimmed();
  if (t.isEmpty()) return false;
  const QFileInfo file(t);
  const QUrl url = file.exists() ? QUrl::fromLocalFile(file.absoluteFilePath()) : QUrl::fromUserInput(t);
  return url.isValid() && QDesktopServices::openUrl(url);
}

}  // namespace qlv
