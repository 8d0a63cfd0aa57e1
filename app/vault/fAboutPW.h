// The program's About window: the general one filled with this program's
// version, name, icon, credits, translators and the history the language
// file holds.
#pragma once

#include "app/vault/fAbout.h"

namespace qlv::vault {

class TfAboutPW : public TfAbout {
  Q_OBJECT

 public:
  // Texts from `sLangFile` (the main window's), which also holds the
  // history.
  TfAboutPW(QString programFolder, QString sLangFile, QWidget* parent = nullptr);
  ~TfAboutPW() override;

  // Fills the history from key "MsgHistCount" of `langFile` and the keys
  // "MsgHist1" to "MsgHist<count>"; shown only when the count is above 0.
  // A count that is no number, below 1 or above the language files' list
  // limit adds nothing.
  void History(const QString& langFile);

 private:
  const QString FLangFile;
};

}  // namespace qlv::vault
