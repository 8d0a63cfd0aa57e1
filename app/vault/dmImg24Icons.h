// The program's own 24-pixel images for its actions, menus and buttons,
// drawn at start-up: no image file to ship or to lose.
#pragma once

#include <QIcon>
#include <QObject>
#include <vector>

namespace qlv::vault {

enum class TImg24 { OK, Cancel, User, Key, Add, Edit, Delete, Reminder, Count };

class TdmImg24Icons : public QObject {
 public:
  explicit TdmImg24Icons(QObject* parent = nullptr);
  const QIcon& Icon(TImg24 image) const { return FIcons[static_cast<size_t>(image)]; }

 private:
  std::vector<QIcon> FIcons;
};

}  // namespace qlv::vault
