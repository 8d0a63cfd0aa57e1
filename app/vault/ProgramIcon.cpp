/*
 * Paints a shield with a keyhole as vector shapes, once for each icon size, and gathers the
 * pixmaps in one QIcon.
 */
#include "app/vault/ProgramIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qlv::vault {

QPixmap DrawProgramIcon(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap has undefined content, so it must be cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 64-unit square, scaled to the size asked for.
  p.scale(size / 64.0, size / 64.0);

  QPainterPath shield;
  shield.moveTo(32, 3);
  shield.cubicTo(42, 9, 50, 10, 58, 10);
  shield.cubicTo(58, 36, 50, 52, 32, 61);
  shield.cubicTo(14, 52, 6, 36, 6, 10);
  shield.cubicTo(14, 10, 22, 9, 32, 3);
  shield.closeSubpath();
  // Runs from top to bottom in the same 64 units as the shapes, so it scales with them.
  QLinearGradient blue(0, 0, 0, 64);
  blue.setColorAt(0, QColor(52, 110, 190));
  blue.setColorAt(1, QColor(22, 52, 110));
  p.setPen(QPen(QColor(14, 34, 74), 2.5));
  p.setBrush(blue);
  p.drawPath(shield);

  // The keyhole, in gold.
  QPainterPath keyhole;
  keyhole.addEllipse(QPointF(32, 26), 8, 8);
  QPainterPath slot;
  slot.moveTo(28.5, 30);
  slot.lineTo(35.5, 30);
  slot.lineTo(38, 47);
  slot.lineTo(26, 47);
  slot.closeSubpath();
  // The circle reaches down to 34 and the slot starts at 30; uniting them keeps the outline from
  // crossing the keyhole where they overlap.
  keyhole = keyhole.united(slot);
  p.setPen(QPen(QColor(120, 84, 10), 1.5));
  p.setBrush(QColor(236, 184, 48));
  p.drawPath(keyhole);
  return pixmap;
}

QIcon ProgramIcon() {
  QIcon icon;
  // Pen widths scale too: the shield's 2.5 units are 0.625 pixels at size 16.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawProgramIcon(size));
  return icon;
}

}  // namespace qlv::vault
