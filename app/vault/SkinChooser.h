// The skin chooser: the built-in skins and the style sheets of a skin
// folder, the folder chosen beside the list.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QListWidget;

namespace qlv::vault {

class TSkinChooser : public QDialog {
  Q_OBJECT

 public:
  TSkinChooser(const QString& skin, const QString& skinDir, QWidget* parent = nullptr);

  QString Skin() const;
  QString SkinDir() const;

  // Shows the chooser; on OK puts the choice into `skin` and `skinDir`.
  static bool Choose(QWidget* parent, QString& skin, QString& skinDir);

  QListWidget* slbSkins;
  QLineEdit* sedtSkinDir;

 private:
  void Fill(const QString& selected);
};

}  // namespace qlv::vault
