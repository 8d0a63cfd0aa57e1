/*
 * Runs a modal dialog in which a skin is picked from a list and its folder is typed or browsed
 * below. The list is rebuilt from the folder field, so a change of folder is followed by a refill
 * that tries to keep the current selection. The caller's variables change only after OK.
 */
#include "app/vault/SkinChooser.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/gui/QLVSkins.h"

namespace qlv::vault {

TSkinChooser::TSkinChooser(const QString& skin, const QString& skinDir, QWidget* parent) : QDialog(parent) {
  setObjectName("fSkinChooser");
  setWindowTitle("TAVRO Keldrin - Skin");
  slbSkins = new QListWidget(this);
  slbSkins->setObjectName("slbSkins");
  sedtSkinDir = new QLineEdit(SkinFolder(skinDir), this);
  sedtSkinDir->setObjectName("sedtSkinDir");
  auto* browse = new QPushButton("...", this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(new QLabel("Skin folder:", this));
  folderRow->addWidget(sedtSkinDir, 1);
  folderRow->addWidget(browse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(slbSkins, 1);
  layout->addLayout(folderRow);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(slbSkins, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(sedtSkinDir, &QLineEdit::editingFinished, this, [this] { Fill(Skin()); });
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), sedtSkinDir->text());
    if (folder.isEmpty()) return;
    sedtSkinDir->setText(folder);
    // setText does not emit editingFinished, so the list has to be refilled here. Skin() returns a
    // copy, taken before Fill clears the list it came from.
    Fill(Skin());
  });
  Fill(skin);
  resize(360, 320);
}

void TSkinChooser::Fill(const QString& selected) {
  slbSkins->clear();
  slbSkins->addItems(SkinNames(SkinDir()));
  const auto found = slbSkins->findItems(selected, Qt::MatchExactly);
  // A skin the new folder lacks gives way to the first row. With an empty list item(0) is null,
  // and Skin() then answers SkinGPlus.
  slbSkins->setCurrentItem(found.isEmpty() ? slbSkins->item(0) : found.first());
}

QString TSkinChooser::Skin() const {
  return slbSkins->currentItem() != nullptr ? slbSkins->currentItem()->text() : SkinGPlus;
}

QString TSkinChooser::SkinDir() const { return SkinFolder(sedtSkinDir->text().trimmed()); }

// On cancel both references keep their values.
bool TSkinChooser::Choose(QWidget* parent, QString& skin, QString& skinDir) {
  TSkinChooser chooser(skin, skinDir, parent);
  if (chooser.exec() != QDialog::Accepted) return false;
  skin = chooser.Skin();
  skinDir = chooser.SkinDir();
  return true;
}

}  // namespace qlv::vault
