// The clipboard as a holder of secrets: what the program put there is
// remembered only as a hash, and overwritten later only while the
// clipboard (or the X11 selection) still holds it, so that a text another
// program put there since is left alone.
#pragma once

#include <QByteArray>
#include <QString>

namespace qlv {

class TClipboardHolder {
 public:
  // The text that replaces a secret.
  static inline const QString Overwritten = QStringLiteral("xxxxxxxxxx");

  // Puts the secret `text` on the clipboard as plain text marked for
  // password managers and clipboard histories to keep away from.
  void Put(const QString& text);
  // Takes over a secret another window put on the clipboard.
  void Hold(const QString& text);
  // Puts a text that is no secret on the clipboard; it is never
  // overwritten.
  static void PutPlain(const QString& text);
  // Replaces the clipboard's and the selection's text by Overwritten where
  // it is still the last text put; answers how many of the two it replaced.
  int Overwrite();

 private:
  QByteArray FHash;
};

}  // namespace qlv
