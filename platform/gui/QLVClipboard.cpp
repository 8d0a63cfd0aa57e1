/*
 * Puts texts on the clipboard and, for those stored or taken over as secrets, later compares
 * hashes to decide whether to replace them.
 */
#include "platform/gui/QLVClipboard.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>

namespace qlv {

namespace {

QByteArray HashOf(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

}  // namespace

void TClipboardHolder::Put(const QString& text) {
  FHash = HashOf(text);
  auto* data = new QMimeData;
  data->setText(text);
  data->setData("x-kde-passwordManagerHint", "secret");
  // The clipboard takes ownership of `data`, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void TClipboardHolder::Hold(const QString& text) { FHash = HashOf(text); }

void TClipboardHolder::PutPlain(const QString& text) {
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

int TClipboardHolder::Overwrite() {
  if (FHash.isEmpty()) return 0;
  QClipboard* clipboard = QGuiApplication::clipboard();
  int replaced = 0;
  for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
    if (mode == QClipboard::Selection && !clipboard->supportsSelection()) continue;
    // Each mode is checked separately, as clipboard and selection can hold different texts.
    if (HashOf(clipboard->text(mode)) != FHash) continue;
    clipboard->setText(Overwritten, mode);
    ++replaced;
  }
  // Forgotten even when nothing matched, so a second call answers 0.
  FHash.clear();
  return replaced;
}

}  // namespace qlv
