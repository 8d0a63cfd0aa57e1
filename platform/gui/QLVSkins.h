// Skins: two built in as palettes, "GPlus (internal)" (the default) and
// "graphite (internal)", and the style sheets of a skin folder: the file
// "<name>.qss" is the skin <name>, drawn over the GPlus palette. A name that
// is neither shows as GPlus.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

class QTableView;

namespace qlv {

inline const QString SkinGPlus = QStringLiteral("GPlus (internal)");
inline const QString SkinGraphite = QStringLiteral("graphite (internal)");
// Style sheets larger than this are refused as damaged.
inline constexpr qint64 MaxSkinFileSize = 1 << 20;

// The colours the grids take from the skin in force.
struct TSkinColours {
  QColor Global, GlobalFont;          // window and its text: headers, grid lines
  QColor ActiveEdit, ActiveEditFont;  // an input field and its text: cells
  QColor Highlight, HighlightFont;    // the selection and its text
};

// The skin folder a setting names: blank, or the platform default "C:\",
// is no folder.
QString SkinFolder(const QString& setting);
// The built-in skins, then the style sheets of `skinDir` by name.
QStringList SkinNames(const QString& skinDir);
// The palette a skin is drawn with.
QPalette SkinPalette(const QString& name);
// The skin's style sheet: empty for a built-in skin or one without a
// readable file of at most MaxSkinFileSize bytes in `skinDir`.
QString SkinStyleSheet(const QString& name, const QString& skinDir);
// Puts the skin on the whole application and answers the name in force
// (GPlus for a name that is no skin).
QString ApplySkin(const QString& name, const QString& skinDir);
TSkinColours SkinColours(const QPalette& palette);
// Colours a grid: headers, grid lines and selection always; the cells too
// when `cells` (the entry grid; the category grid keeps its own).
void ApplyGridColours(QTableView& grid, const TSkinColours& colours, bool cells);

}  // namespace qlv
