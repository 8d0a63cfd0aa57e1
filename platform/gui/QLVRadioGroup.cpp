/*
 * Shows one radio button per item text and uses the item's index as the button's id, so selection,
 * lookup and the Changed signal all work on plain indexes. The constructor creates the layout that
 * SetItems later fills.
 */
#include "platform/gui/QLVRadioGroup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qlv {

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), FButtons(new QButtonGroup(this)) {
  new QVBoxLayout(this);
  connect(FButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // Moving the selection toggles two buttons, the old one off and the new one on; only the
    // latter is reported, so clearing emits nothing.
    if (checked) emit Changed(id);
  });
}

QStringList TRadioGroup::Items() const {
  QStringList items;
  for (const QAbstractButton* b : FButtons->buttons()) items << b->text();
  return items;
}

void TRadioGroup::SetItems(const QStringList& items) {
  // buttons() returns a separate list, so removing from the group does not disturb the loop.
  for (QAbstractButton* b : FButtons->buttons()) {
    FButtons->removeButton(b);
    delete b;
  }
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    FButtons->addButton(b, i);
    layout()->addWidget(b);
  }
}

int TRadioGroup::ItemIndex() const { return FButtons->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* b = FButtons->button(index)) {
    b->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked; lift that to clear it.
  if (QAbstractButton* checked = FButtons->checkedButton()) {
    FButtons->setExclusive(false);
    checked->setChecked(false);
    FButtons->setExclusive(true);
  }
}

}  // namespace qlv
