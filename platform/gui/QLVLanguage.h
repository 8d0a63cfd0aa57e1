// Language files: one INI section "MESSAGES" of texts by key, and one
// section per named object of a window ("fLogin.sbtnOK"; the window's own
// under its name alone) whose integer "Kind" says which Qt class the object
// is and which keys set its texts.
//
// Kind   class                          keys
//  1     QLabel                         CaptionCount (Caption, or Caption1..N joined by CR LF), HINT
//  2,29  QLineEdit                      Text (when not blank), HINT, BoundLabel
//  3     QFrame                         Caption (when it is a QLabel), HINT
//  4,20  QPushButton (not bound)        Caption, HINT
//  5     QCheckBox                      Caption, HINT
//  6     QRadioButton (not bound)       Caption, HINT
//  7     QGroupBox                      Caption, HINT
//  8     TRadioGroup                    Caption, HINT, ItemCount, Item1..N, ItemIndex
//  9     QAction or QMenu               Caption, HINT
// 10     QAction                        Caption, HINT
// 11     the window                     Caption (title), HINT
// 12     QWidget (a frame)              HINT
// 13     QPlainTextEdit                 HINT, RowCount, Row1..N, BoundLabel
// 14     QComboBox                      HINT, ItemCount, Item1..N, ItemIndex, BoundLabel
// 15     QListWidget                    HINT, ItemCount, Item1..N, BoundLabel
// 17     QTabWidget                     HINT
// 18     a page of a QTabWidget         Caption (tab text), HINT
// 19     QTreeWidget                    ColCount, COL1..N, RowCount, ROW0..N-2
// 21     QSpinBox                       HINT, BoundLabelCaption
// 22     QDoubleSpinBox                 Text, HINT, BoundLabelCaption
// 23,34  QFileDialog                    Caption (title)
// 25     QLineEdit (a folder edit)      DialogText (property "dialogText"), Hint
// 26     QSlider                        Hint
// 27     QToolButton (not bound)        Caption, Hint
// 28     QToolBar                       ItemCount, ItemCaption1..N, ItemHint1..N (each when not empty)
// 30     QCheckBox (an on/off slider)   Caption, CaptionOff, CaptionOn (properties), HINT, BoundLabel
// 31     a page of a QToolBox           Caption (item text), HINT
// 32,33  QAbstractItemView              ColumnCount, ColumnCaption1..N (each when not empty)
// 35     QWidget (a colour box)         BoundLabel
// 36     QTableWidget                   ColCount, COL1..N (row 0)
//
// A bound label is the QLabel whose buddy the widget is; a bound button is
// one BindAction tied to an action. Any other Kind is reported as not
// found. Counts above MaxLangListCount are refused as damaged input.
#pragma once

#include <QString>

class QWidget;

namespace qlv {

inline constexpr int32_t MaxLangListCount = 10000;

// The value of `key` in section "MESSAGES" of `langFile`, read from the disk
// at each call; empty when the key, the file or its reading fails. With
// `showErrors` such a failure shows an error box (a missing key does not).
QString GetLangMessage(const QString& key, const QString& langFile, bool showErrors = false);

// Sets the texts of every named object of `form` (depth first, each parent
// before its children, in the order each parent holds them), then of the
// form itself, from the sections `langFile` has for them; objects without a
// section keep their texts. A section of an unknown Kind is reported in an
// error box at once and the walk goes on; a Kind that does not fit its
// object, or a count out of range, ends the walk there. With `showErrors`
// the failures are shown once more at the end. Nothing happens without a
// form or an existing file.
void ApplyLangCaptions(QWidget* form, const QString& langFile, bool showErrors = false);

// Qt's own texts (the buttons of message boxes, the menus of edits, the
// calendar) in the language of `code` ("DE", "EN"), from Qt's translation
// files; a language they do not cover, or English, keeps Qt's English.
// Answers whether a translation is in use now.
bool SetQtLanguage(const QString& code);

}  // namespace qlv
