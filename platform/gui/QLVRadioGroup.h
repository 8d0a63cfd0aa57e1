// A group box of radio buttons made from a list of item texts, one of which
// may be selected.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

namespace qlv {

class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TRadioGroup(QWidget* parent = nullptr);

  QStringList Items() const;
  // Replaces the buttons; the selection is cleared.
  void SetItems(const QStringList& items);
  // -1 when no button is selected.
  int ItemIndex() const;
  // An index outside the items clears the selection.
  void SetItemIndex(int index);

 signals:
  // A button became the selected one, by the user or by SetItemIndex.
  void Changed(int index);

 private:
  QButtonGroup* FButtons;
};

}  // namespace qlv
