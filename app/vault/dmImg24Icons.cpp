/*
 * Paints the program's icons into memory once, when the TdmImg24Icons object is made, and keeps
 * them in a vector indexed by TImg24. Draw supplies a clear square and a round-ended pen, and a
 * lambda for each image adds the strokes in pixel coordinates. Icon then only reads the vector.
 */
#include "app/vault/dmImg24Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace qlv::vault {

namespace {

constexpr int kSize = 24;

QIcon Draw(const QColor& colour, const std::function<void(QPainter&)>& paint) {
  QPixmap pixmap(kSize, kSize);
  // A new pixmap's content is undefined, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  paint(p);
  return QIcon(pixmap);
}

}  // namespace

TdmImg24Icons::TdmImg24Icons(QObject* parent) : QObject(parent) {
  setObjectName("dmImg24Icons");
  const QColor green(46, 139, 87), red(190, 50, 50), blue(40, 90, 170), gold(200, 150, 30), grey(90, 90, 90);
  // Count stands last in TImg24 and so gives the vector's size. An image added before it without a
  // set call below would be an empty icon.
  FIcons.resize(static_cast<size_t>(TImg24::Count));
  auto set = [&](TImg24 id, QIcon icon) { FIcons[static_cast<size_t>(id)] = std::move(icon); };
  set(TImg24::OK, Draw(green, [](QPainter& p) { p.drawPolyline(QPolygonF({{4, 13}, {10, 19}, {20, 5}})); }));
  set(TImg24::Cancel, Draw(red, [](QPainter& p) {
        p.drawLine(5, 5, 19, 19);
        p.drawLine(19, 5, 5, 19);
      }));
  set(TImg24::User, Draw(blue, [](QPainter& p) {
        p.drawEllipse(QPointF(12, 8), 4, 4);
        // QPainter counts angles in sixteenths of a degree, so 180 * 16 is a half turn: the upper
        // half of the ellipse, which forms the shoulders. The rectangle reaches down to 28, but
        // the part drawn stays above 21.
        p.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
      }));
  set(TImg24::Key, Draw(gold, [](QPainter& p) {
        p.drawEllipse(QPointF(7, 12), 4, 4);
        p.drawLine(11, 12, 21, 12);
        p.drawLine(18, 12, 18, 16);
        p.drawLine(21, 12, 21, 15);
      }));
  set(TImg24::Add, Draw(green, [](QPainter& p) {
        p.drawLine(12, 4, 12, 20);
        p.drawLine(4, 12, 20, 12);
      }));
  set(TImg24::Edit, Draw(blue, [](QPainter& p) {
        p.drawLine(5, 19, 18, 6);
        p.drawLine(4, 20, 7, 20);
      }));
  set(TImg24::Delete, Draw(red, [](QPainter& p) {
        p.drawRect(QRectF(7, 8, 10, 12));
        p.drawLine(5, 6, 19, 6);
      }));
  set(TImg24::Reminder, Draw(grey, [](QPainter& p) {
        p.drawEllipse(QPointF(12, 12), 8, 8);
        p.drawPolyline(QPolygonF({{12, 7}, {12, 12}, {16, 14}}));
      }));
}

}  // namespace qlv::vault
