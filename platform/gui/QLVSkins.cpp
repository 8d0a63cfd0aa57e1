/*
 * Resolves a skin name to a palette and an optional style sheet and puts both on the application.
 * ApplySkin drives this: SkinStyleSheet tries to read the named file, the outcome decides which
 * name is in force, and SkinPalette supplies the colours for that name. Grids are coloured
 * separately, view by view: SkinColours picks six colours from a palette and ApplyGridColours
 * writes them into the view's own style sheet.
 */
#include "platform/gui/QLVSkins.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableView>

namespace qlv {

namespace {

// The palettes below fill this by position, so a field added or moved here needs the same change
// in both of them.
struct TSkinPalette {
  QColor Window, WindowText, Base, AlternateBase, Text, Button, ButtonText, Highlight, HighlightedText, Mid;
  // Text of disabled controls: dimmed, yet readable on a button too.
  QColor DisabledText;
};

// clang-format off
const TSkinPalette kGPlus = {
  QColor(0xEE, 0xF2, 0xF7), QColor(0x1E, 0x2B, 0x3A), QColor(0xFF, 0xFF, 0xFF), QColor(0xF4, 0xF7, 0xFB),
  QColor(0x10, 0x18, 0x24), QColor(0xDD, 0xE6, 0xF0), QColor(0x1E, 0x2B, 0x3A), QColor(0x3A, 0x7B, 0xD5),
  QColor(0xFF, 0xFF, 0xFF), QColor(0xB8, 0xC6, 0xD6), QColor(0x7E, 0x8C, 0x9C)};
const TSkinPalette kGraphite = {
  QColor(0x3A, 0x3D, 0x41), QColor(0xE6, 0xE6, 0xE6), QColor(0x2B, 0x2D, 0x30), QColor(0x33, 0x36, 0x39),
  QColor(0xF0, 0xF0, 0xF0), QColor(0x4A, 0x4E, 0x53), QColor(0xF0, 0xF0, 0xF0), QColor(0xE0, 0x8A, 0x2C),
  QColor(0x10, 0x10, 0x10), QColor(0x5A, 0x5E, 0x63), QColor(0x9A, 0x9E, 0xA4)};
// clang-format on

QString StyleSheetPath(const QString& name, const QString& skinDir) {
  const QString folder = SkinFolder(skinDir);
  // A name with a path separator is turned away, which keeps the file directly inside the skin
  // folder.
  if (folder.isEmpty() || name.isEmpty() || name.contains('/') || name.contains('\\')) return {};
  return QDir(folder).filePath(name + ".qss");
}

}  // namespace

QString SkinFolder(const QString& setting) {
  const QString s = setting.trimmed();
  return s.isEmpty() || s.compare("C:\\", Qt::CaseInsensitive) == 0 ? QString() : s;
}

QStringList SkinNames(const QString& skinDir) {
  QStringList names{SkinGraphite, SkinGPlus};
  const QString folder = SkinFolder(skinDir);
  if (!folder.isEmpty()) {
    QStringList sheets;
    // completeBaseName cuts only the last suffix: "dark.v2.qss" is listed as "dark.v2", from which
    // StyleSheetPath builds the same file name again.
    for (const QFileInfo& f : QDir(folder).entryInfoList({"*.qss"}, QDir::Files | QDir::Readable, QDir::Name))
      sheets << f.completeBaseName();
    names << sheets;
  }
  return names;
}

QPalette SkinPalette(const QString& name) {
  const TSkinPalette& p = name == SkinGraphite ? kGraphite : kGPlus;
  QPalette palette;
  palette.setColor(QPalette::Window, p.Window);
  palette.setColor(QPalette::WindowText, p.WindowText);
  palette.setColor(QPalette::Base, p.Base);
  palette.setColor(QPalette::AlternateBase, p.AlternateBase);
  palette.setColor(QPalette::Text, p.Text);
  palette.setColor(QPalette::Button, p.Button);
  palette.setColor(QPalette::ButtonText, p.ButtonText);
  palette.setColor(QPalette::Highlight, p.Highlight);
  palette.setColor(QPalette::HighlightedText, p.HighlightedText);
  palette.setColor(QPalette::Mid, p.Mid);
  palette.setColor(QPalette::ToolTipBase, p.Base);
  palette.setColor(QPalette::ToolTipText, p.Text);
  palette.setColor(QPalette::PlaceholderText, p.Mid);
  // setColor without a group writes the active, inactive and disabled colours alike, so these
  // overrides must come after the general ones.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, p.DisabledText);
  palette.setColor(QPalette::Disabled, QPalette::Text, p.DisabledText);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, p.DisabledText);
  return palette;
}

QString SkinStyleSheet(const QString& name, const QString& skinDir) {
  // Built-in names are settled first, so a file of the same name in the skin folder is not read.
  if (name == SkinGPlus || name == SkinGraphite) return {};
  const QString path = StyleSheetPath(name, skinDir);
  if (path.isEmpty()) return {};
  QFile file(path);
  // A file of exactly 1048576 bytes still passes; one byte more is refused.
  if (!file.open(QIODevice::ReadOnly) || file.size() > MaxSkinFileSize) return {};
  return QString::fromUtf8(file.read(MaxSkinFileSize));
}

QString ApplySkin(const QString& name, const QString& skinDir) {
  const QString sheet = SkinStyleSheet(name, skinDir);
  // An empty sheet means a built-in, missing, refused or blank file, and all but graphite then
  // fall back to GPlus.
  const QString inForce = name == SkinGraphite || !sheet.isEmpty() ? name : SkinGPlus;
  QApplication::setPalette(SkinPalette(inForce));
  // An empty sheet is set as well, since it removes the one an earlier skin left behind.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(sheet);
  return inForce;
}

TSkinColours SkinColours(const QPalette& p) {
  return {p.color(QPalette::Window), p.color(QPalette::WindowText), p.color(QPalette::Base),
          p.color(QPalette::Text),   p.color(QPalette::Highlight),  p.color(QPalette::HighlightedText)};
}

void ApplyGridColours(QTableView& grid, const TSkinColours& c, bool cells) {
  // With the GPlus palette, grid lines and headers get #eef2f7 and the selection #3a7bd5. The rule
  // stays open here so that the cell colours can still join it.
  QString sheet = QString("QTableView { gridline-color: %1; selection-background-color: %2; selection-color: %3;")
                      .arg(c.Global.name(), c.Highlight.name(), c.HighlightFont.name());
  if (cells) sheet += QString(" background-color: %1; color: %2;").arg(c.ActiveEdit.name(), c.ActiveEditFont.name());
  sheet += QString(" }\nQHeaderView::section { background-color: %1; color: %2; }")
               .arg(c.Global.name(), c.GlobalFont.name());
  grid.setStyleSheet(sheet);
}

}  // namespace qlv
