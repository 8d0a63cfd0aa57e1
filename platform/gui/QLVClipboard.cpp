#include "platform/gui/QLVClipboard.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>

namespace qlv {

namespace {

QByteArray HashOf(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

}  // namespace

void TClipboardHolder::Put(const QString& text) {
  FHash = HashOf(text);
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

int TClipboardHolder::Overwrite() {
  if (FHash.isEmpty()) return 0;
  QClipboard* clipboard = QGuiApplication::clipboard();
  int replaced = 0;
  for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
    if (mode == QClipboard::Selection && !clipboard->supportsSelection()) continue;
    if (HashOf(clipboard->text(mode)) != FHash) continue;
    clipboard->setText(Overwritten, mode);
    ++replaced;
  }
  FHash.clear();
  return replaced;
}

}  // namespace qlv
