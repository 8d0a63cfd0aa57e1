/*
 * Decides which typed addresses may go to the desktop, and picks the documents and pages that suit
 * a language.
 */
#include "app/vault/WebLinks.h"

#include <QFileInfo>

#include "platform/gui/QLVShell.h"

namespace qlv::vault {

QString InfoPageAddress(const QString& lang) {
  return lang == "DE" ? QStringLiteral("https://www.tavro-keldrin.example/de/")
                      : QStringLiteral("https://www.tavro-keldrin.example/en/");
}

QUrl WebAddress(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  // A host name typed without a scheme gets one here and passes, while an absolute path becomes a
  // file address, which the list of schemes below refuses.
  const QUrl url = QUrl::fromUserInput(trimmed);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || !(scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto")) return {};
  return url;
}

bool OpenWebAddress(const QString& text) {
  const QUrl url = WebAddress(text);
  return url.isValid() && ShellOpen(url.toString(QUrl::FullyEncoded));
}

// The German name is returned without a look at the disk, so the result may still name a file that
// does not exist.
QString LocalizedDocument(const QString& folder, const QString& prefix, const QString& lang, const QString& suffix) {
  const QString own = folder + prefix + lang + suffix;
  return QFileInfo::exists(own) ? own : folder + prefix + "DE" + suffix;
}

}  // namespace qlv::vault
