/*
 * Checks how ApplyLangCaptions() puts the texts of a language file on a window's objects, and how
 * GetLangMessage() looks up a single message. A section named window.object holds the texts of
 * that object, and its Kind says which class they are meant for: an unknown Kind is reported and
 * passed over, one that does not fit the object ends the walk. The tests write small files into
 * the fixture's folder, apply them and read the widgets afterwards, while a TBoxWatcher answers
 * and records the message boxes. The last test looks at the shipped files themselves.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolBox>
#include <QToolButton>
#include <QTreeWidget>
#include <concepts>
#include <set>

#include "GuiTestSupport.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/gui/QLVRadioGroup.h"

namespace qlv {
namespace {

using test::TBoxWatcher;

// Gives an object the name its section refers to and puts it under the window, which then also
// deletes it. Returns the object with its own type, so that creating, naming and storing fit in
// one line.
template <typename T>
T* Named(QWidget* parent, const char* name, T* object) {
  object->setObjectName(name);
  // An object that already has a parent keeps it: a menu's item stays with its menu.
  if (object->parent() == nullptr) {
    // QWidget hides QObject::setParent() behind its own version, which takes a widget; objects
    // that are no widgets need the one of QObject.
    if constexpr (std::derived_from<T, QWidget>)
      object->setParent(parent);
    else
      static_cast<QObject*>(object)->setParent(parent);
  }
  return object;
}

// A window with one object of each kind, named as the language file names
// them.
struct TAllKindsForm {
  // Held by value and owner of the objects below through Qt's parent links; the pointers only
  // refer to them and must not be deleted.
  QWidget Form;
  QLabel* Label;
  QLineEdit* Edit;
  QLabel* EditLabel;
  QLabel* Panel;
  QPushButton* Button;
  QPushButton* BoundButton;
  QAction* Action;
  QCheckBox* Check;
  QRadioButton* Radio;
  QGroupBox* Group;
  TRadioGroup* RadioGroup;
  QMenu* Menu;
  QAction* MenuItem;
  QWidget* Frame;
  QPlainTextEdit* Memo;
  QLabel* MemoLabel;
  QComboBox* Combo;
  QListWidget* List;
  QTabWidget* Tabs;
  QWidget* Page;
  QTreeWidget* Tree;
  QSpinBox* Spin;
  QLabel* SpinLabel;
  QDoubleSpinBox* DecimalSpin;
  QFileDialog* Dialog;
  QLineEdit* FolderEdit;
  QSlider* Slider;
  QToolButton* SpeedButton;
  QToolBar* TitleBar;
  QCheckBox* Switch;
  QToolBox* Bands;
  QWidget* Band;
  QTableWidget* Grid;
  QTableWidget* StringGrid;

  TAllKindsForm() {
    QWidget* f = &Form;
    f->setObjectName("fTest");
    Label = Named(f, "slblInfo", new QLabel("design"));
    Edit = Named(f, "sedtName", new QLineEdit("typed"));
    EditLabel = Named(f, "slblName", new QLabel);
    // The buddy link ties the label to its field: the BoundLabel text in the field's section lands
    // on this label.
    EditLabel->setBuddy(Edit);
    Panel = Named(f, "spnTop", new QLabel);
    Button = Named(f, "sbtnHelp", new QPushButton("design"));
    Action = Named(f, "actOK", new QAction("design", f));
    BoundButton = Named(f, "sbtnOK", new QPushButton);
    // From here on the button shows the action's texts, so the caption in its own section must
    // have no effect.
    BindAction(BoundButton, Action);
    Check = Named(f, "sckbShow", new QCheckBox);
    Radio = Named(f, "srbOne", new QRadioButton);
    Group = Named(f, "sgbOptions", new QGroupBox);
    RadioGroup = Named(f, "srgSort", new TRadioGroup);
    // The big file of the first test has no section for this group or for the combo box; their
    // items and selection have a test of their own.
    RadioGroup->SetItems({"a", "b", "c"});
    Menu = Named(f, "mnuFile", new QMenu);
    // addAction() makes the menu the parent, so the item is a grandchild of the window and the
    // walk has to find it there.
    MenuItem = Named(f, "mnuExit", Menu->addAction("design"));
    Frame = Named(f, "frmPart", new QWidget);
    Memo = Named(f, "smemNotes", new QPlainTextEdit("old"));
    MemoLabel = Named(f, "slblNotes", new QLabel);
    MemoLabel->setBuddy(Memo);
    Combo = Named(f, "scbLang", new QComboBox);
    Combo->addItems({"x", "y"});
    Combo->setCurrentIndex(1);
    List = Named(f, "slbChoice", new QListWidget);
    Tabs = Named(f, "spgMain", new QTabWidget);
    // Named by hand, since addTab() gives the page its parent. The caption belongs to the tab
    // widget, though the file lists it under the page's name.
    Page = new QWidget;
    Page->setObjectName("stsEntries");
    Tabs->addTab(Page, "design");
    Tree = Named(f, "slvList", new QTreeWidget);
    Tree->setColumnCount(2);
    Spin = Named(f, "sspnTimer", new QSpinBox);
    SpinLabel = Named(f, "slblTimer", new QLabel);
    SpinLabel->setBuddy(Spin);
    DecimalSpin = Named(f, "sdspnAmount", new QDoubleSpinBox);
    // Gets its parent in the constructor, as QWidget::setParent() would clear the flags that make
    // a dialog a window of its own.
    Dialog = Named(f, "sdlgOpen", new QFileDialog(f));
    FolderEdit = Named(f, "sdeSkins", new QLineEdit);
    Slider = Named(f, "stbLength", new QSlider);
    SpeedButton = Named(f, "ssbtnCopy", new QToolButton);
    TitleBar = Named(f, "stbTitle", new QToolBar);
    // Two actions, so that the file can leave the first caption empty and change the second.
    TitleBar->addAction("one");
    TitleBar->addAction("two");
    Switch = Named(f, "ssldOn", new QCheckBox);
    Bands = Named(f, "sspBands", new QToolBox);
    // Like the tab page, the band gets its parent from its container, which also holds its
    // caption.
    Band = new QWidget;
    Band->setObjectName("sspBand1");
    Bands->addItem(Band, "design");
    Grid = Named(f, "gridEntries", new QTableWidget(3, 2));
    StringGrid = Named(f, "sgridPrint", new QTableWidget(2, 3));
  }
};

class LanguageTest : public testing::Test {
 protected:
  // Writes a file into the test's own folder and returns its path. The file is closed on return,
  // so it can be read at once; a second call with the same name replaces the content. The check is
  // an EXPECT because ASSERT cannot be used in a function that returns a value.
  QString WriteFile(const QString& name, const QByteArray& text) {
    const QString path = FDir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }
  // Deleted with its files when the test ends.
  QTemporaryDir FDir;
};

TEST_F(LanguageTest, EveryKindSetsTheTextsOfItsClass) {
  TAllKindsForm t;
  // One section for nearly each object of the form. Texts such as "never shown" and ROW2=never are
  // there to be ignored; the checks below would notice them.
  const QString file = WriteFile("all.lng", R"([fTest.slblInfo]
Kind=1
Caption=Info
HINT=info hint
[fTest.sedtName]
Kind=2
Text=Name
BoundLabel=&Name:
[fTest.spnTop]
Kind=3
Caption=Top
[fTest.sbtnHelp]
Kind=4
Caption=Help
HINT=help hint
[fTest.sbtnOK]
Kind=4
Caption=never shown
[fTest.actOK]
Kind=10
Caption=OK
HINT=ok hint
[fTest.sckbShow]
Kind=5
Caption=Show
[fTest.srbOne]
Kind=6
Caption=One
[fTest.sgbOptions]
Kind=7
Caption=Options
[fTest.mnuFile]
Kind=9
Caption=&Datei
[fTest.mnuExit]
Kind=9
Caption=&Beenden
[fTest.frmPart]
Kind=12
HINT=frame hint
[fTest.smemNotes]
Kind=13
RowCount=2
Row1=first
Row2=second
BoundLabel=Notes
[fTest.slbChoice]
Kind=15
ItemCount=2
Item1=p
Item2=q
[fTest.spgMain]
Kind=17
HINT=pages
[fTest.stsEntries]
Kind=18
Caption=Entries
[fTest.slvList]
Kind=19
ColCount=2
COL1=Name
COL2=Value
RowCount=3
ROW0=r0
ROW1=r1
ROW2=never
[fTest.sspnTimer]
Kind=21
BoundLabelCaption=Seconds
[fTest.sdspnAmount]
Kind=22
Text=12
[fTest.sdlgOpen]
Kind=23
Caption=Open e-book
[fTest.sdeSkins]
Kind=25
DialogText=Pick a folder
Hint=folder hint
[fTest.stbLength]
Kind=26
Hint=length
[fTest.ssbtnCopy]
Kind=27
Caption=Copy
[fTest.stbTitle]
Kind=28
ItemCount=2
ItemCaption1=
ItemHint1=first hint
ItemCaption2=Second
[fTest.ssldOn]
Kind=30
Caption=Switch
[fTest.sspBand1]
Kind=31
Caption=Band
[fTest.gridEntries]
Kind=33
ColumnCount=2
ColumnCaption1=Description
ColumnCaption2=
[fTest.sgridPrint]
Kind=36
ColCount=2
COL1=A
COL2=B
[fTest]
Kind=11
Caption=Test window
)");
  // Created before the call, so that a box would be answered and counted and would not block the
  // test.
  TBoxWatcher watcher;
  ApplyLangCaptions(&t.Form, file);
  EXPECT_EQ(watcher.Boxes(), 0);
  EXPECT_EQ(t.Label->text(), "Info");
  EXPECT_EQ(t.Label->toolTip(), "info hint");
  EXPECT_EQ(t.Edit->text(), "Name");
  // The ampersand that marks the shortcut letter is kept and left for Qt to interpret.
  EXPECT_EQ(t.EditLabel->text(), "&Name:");
  EXPECT_EQ(t.Panel->text(), "Top");
  EXPECT_EQ(t.Button->text(), "Help");
  EXPECT_EQ(t.Button->toolTip(), "help hint");
  // A bound button shows its action's texts, not its own section's.
  EXPECT_EQ(t.BoundButton->text(), "OK");
  EXPECT_EQ(t.BoundButton->toolTip(), "ok hint");
  EXPECT_EQ(t.Check->text(), "Show");
  EXPECT_EQ(t.Radio->text(), "One");
  EXPECT_EQ(t.Group->title(), "Options");
  EXPECT_EQ(t.Menu->title(), "&Datei");
  EXPECT_EQ(t.MenuItem->text(), "&Beenden");
  EXPECT_EQ(t.Frame->toolTip(), "frame hint");
  // Rows are numbered from 1 here and joined with line breaks.
  EXPECT_EQ(t.Memo->toPlainText(), "first\nsecond");
  EXPECT_EQ(t.MemoLabel->text(), "Notes");
  EXPECT_EQ(t.List->count(), 2);
  EXPECT_EQ(t.List->item(1)->text(), "q");
  EXPECT_EQ(t.Tabs->toolTip(), "pages");
  EXPECT_EQ(t.Tabs->tabText(0), "Entries");
  // Columns are numbered from 1, so COL2 is the header text at index 1.
  EXPECT_EQ(t.Tree->headerItem()->text(1), "Value");
  ASSERT_EQ(t.Tree->topLevelItemCount(), 2);  // RowCount 3: ROW0 and ROW1
  // Tree rows are numbered from 0, unlike the columns: ROW1 is the second item.
  EXPECT_EQ(t.Tree->topLevelItem(1)->text(0), "r1");
  // This kind names its label text BoundLabelCaption, where edit and memo use BoundLabel.
  EXPECT_EQ(t.SpinLabel->text(), "Seconds");
  // The file's Text is turned into the number the spin box holds.
  EXPECT_EQ(t.DecimalSpin->value(), 12.0);
  EXPECT_EQ(t.Dialog->windowTitle(), "Open e-book");
  // A line edit has no place for this text, so it is kept as a dynamic property on it.
  EXPECT_EQ(t.FolderEdit->property("dialogText").toString(), "Pick a folder");
  EXPECT_EQ(t.FolderEdit->toolTip(), "folder hint");
  EXPECT_EQ(t.Slider->toolTip(), "length");
  EXPECT_EQ(t.SpeedButton->text(), "Copy");
  EXPECT_EQ(t.TitleBar->actions()[0]->text(), "one");  // an empty caption keeps the old one
  EXPECT_EQ(t.TitleBar->actions()[0]->toolTip(), "first hint");
  EXPECT_EQ(t.TitleBar->actions()[1]->text(), "Second");
  EXPECT_EQ(t.Switch->text(), "Switch");
  // The file gives no texts for the two states, so these are the loader's defaults.
  EXPECT_EQ(t.Switch->property("captionOff").toString(), "Off");
  EXPECT_EQ(t.Switch->property("captionOn").toString(), "On");
  EXPECT_EQ(t.Bands->itemText(0), "Band");
  EXPECT_EQ(t.Grid->model()->headerData(0, Qt::Horizontal).toString(), "Description");
  EXPECT_NE(t.Grid->model()->headerData(1, Qt::Horizontal).toString(), "");  // empty caption: unchanged
  // For this kind the captions go into the cells of the first row, not into the header as for
  // gridEntries above.
  EXPECT_EQ(t.StringGrid->item(0, 1)->text(), "B");
  EXPECT_EQ(t.Form.windowTitle(), "Test window");
}

TEST_F(LanguageTest, ALabelJoinsItsNumberedCaptionsWithLineBreaks) {
  struct TCase {
    const char* Section;
    const char* Expected;
  };
  // The numbered captions are used from a count of 2 on; with 1 or a negative count the plain
  // Caption is taken. A number missing in between leaves an empty line: one, nothing, three.
  const TCase cases[] = {
      {"CaptionCount=3\nCaption1=one\nCaption2=two\nCaption3=three\nCaption=plain", "one\r\ntwo\r\nthree"},
      {"CaptionCount=3\nCaption1=one\nCaption3=three", "one\r\n\r\nthree"},
      {"CaptionCount=1\nCaption1=one\nCaption=plain", "plain"},
      {"Caption=plain", "plain"},
      {"CaptionCount=-5\nCaption=plain", "plain"},
      {"HINT=only a hint", ""},  // a missing key sets the text empty
  };
  for (const TCase& c : cases) {
    // A new window for each case, so that no text of the case before can pass for a result.
    QWidget form;
    form.setObjectName("fLabel");
    auto* label = Named(&form, "slbl", new QLabel("design"));
    ApplyLangCaptions(&form, WriteFile("label.lng", QByteArray("[fLabel.slbl]\nKind=1\n") + c.Section));
    EXPECT_EQ(label->text(), c.Expected) << c.Section;
  }
}

TEST_F(LanguageTest, ItemListsKeepTheirSelectionOrTakeTheFilesIndex) {
  const QString file = WriteFile("items.lng", R"([fItems.srgSort]
Kind=8
Caption=Order
ItemCount=2
Item1=by name
Item2=by date
ItemIndex=0
[fItems.scbLang]
Kind=14
ItemCount=3
Item1=Deutsch
Item2=English
Item3=Français
ItemIndex=2
)");
  // Runs once with nothing selected and once with the second item selected.
  for (const int before : {-1, 1}) {
    QWidget form;
    form.setObjectName("fItems");
    auto* group = Named(&form, "srgSort", new TRadioGroup);
    group->SetItems({"a", "b"});
    group->SetItemIndex(before);
    auto* combo = Named(&form, "scbLang", new QComboBox);
    combo->addItems({"x", "y"});
    combo->setCurrentIndex(before);
    ApplyLangCaptions(&form, file);
    // The items are replaced as a whole, not added to the old ones.
    EXPECT_EQ(group->Items(), (QStringList{"by name", "by date"}));
    EXPECT_EQ(group->title(), "Order");
    EXPECT_EQ(combo->count(), 3);
    // A selection made before wins: with 1 it stays 1, with -1 the file's ItemIndex of 0 applies.
    EXPECT_EQ(group->ItemIndex(), before >= 0 ? before : 0) << before;
    // The same rule with another index in the file: -1 becomes 2, while 1 stays.
    EXPECT_EQ(combo->currentIndex(), before >= 0 ? before : 2) << before;
  }
}

TEST_F(LanguageTest, AnUnknownKindIsReportedAtOnceAndTheWalkGoesOn) {
  QWidget form;
  form.setObjectName("fWalk");
  auto* first = Named(&form, "slblFirst", new QLabel("design"));
  auto* second = Named(&form, "slblSecond", new QLabel("design"));
  Named(&form, "slblThird", new QLabel("design"));
  // Three ways to have no usable kind: a number that is not in use, one past 32 bits and none at
  // all. 4294967297 is 2^32 + 1 and would pass for 1, the kind of a label, if it were cut to 32
  // bits.
  const QString file = WriteFile("walk.lng", R"([fWalk.slblFirst]
Kind=16
Caption=never
[fWalk.slblSecond]
Kind=4294967297
[fWalk.slblThird]
Caption=no kind at all
[fWalk]
Kind=11
Caption=Walked
)");
  {
    // The block ends this watcher before the next one starts, so that the two counts stay apart.
    TBoxWatcher watcher;
    ApplyLangCaptions(&form, file);
    // One box for each section, in this order, although the caller did not ask for errors.
    EXPECT_EQ(watcher.Texts(),
              (QStringList{"fWalk.slblFirst not found", "fWalk.slblSecond not found", "fWalk.slblThird not found"}));
  }
  EXPECT_EQ(first->text(), "design");
  EXPECT_EQ(second->text(), "design");
  // The window's own section is still reached after the three failures.
  EXPECT_EQ(form.windowTitle(), "Walked");
  // Asked to, the loader shows them once more, together, at the end.
  TBoxWatcher watcher;
  ApplyLangCaptions(&form, file, true);
  // Three boxes at once as before, and the fourth with the collected list.
  ASSERT_EQ(watcher.Boxes(), 4);
  EXPECT_EQ(watcher.Texts().back(), "fWalk.slblFirst not found\nfWalk.slblSecond not found\nfWalk.slblThird not found");
}

TEST_F(LanguageTest, AKindThatDoesNotFitItsObjectEndsTheWalk) {
  QWidget form;
  form.setObjectName("fStop");
  auto* before = Named(&form, "slblBefore", new QLabel("design"));
  auto* wrong = Named(&form, "slblWrong", new QLabel("design"));
  auto* after = Named(&form, "slblAfter", new QLabel("design"));
  // Kind 5 is a check box, but slblWrong is a label; the sections around it are correct and show
  // how far the walk gets.
  const QString file = WriteFile("stop.lng", R"([fStop.slblBefore]
Kind=1
Caption=set
[fStop.slblWrong]
Kind=5
Caption=a check box caption
[fStop.slblAfter]
Kind=1
Caption=not reached
[fStop]
Kind=11
Caption=not reached
)");
  {
    TBoxWatcher silent;
    ApplyLangCaptions(&form, file);
    // Unlike an unknown kind, this one is not reported unless the caller asks for errors.
    EXPECT_EQ(silent.Boxes(), 0);
  }
  // What was set before the failure stays; nothing is rolled back.
  EXPECT_EQ(before->text(), "set");
  EXPECT_EQ(wrong->text(), "design");
  EXPECT_EQ(after->text(), "design");
  // The window's title comes last in the walk and is therefore not reached either.
  EXPECT_EQ(form.windowTitle(), "");
  TBoxWatcher watcher;
  ApplyLangCaptions(&form, file, true);
  ASSERT_EQ(watcher.Boxes(), 1);
  // The box starts with a fixed prefix; the object's name in the text is what leads to the wrong
  // section.
  EXPECT_TRUE(watcher.Seen().Text.startsWith("FEHLER: \n")) << watcher.Seen().Text.toStdString();
  EXPECT_TRUE(watcher.Seen().Text.contains("slblWrong")) << watcher.Seen().Text.toStdString();
}

TEST_F(LanguageTest, MissingFilesAndKeysGiveEmptyTextsSilently) {
  const QString file = WriteFile("msg.lng", "[MESSAGES]\nMsgHello=Hallo Welt\n");
  QWidget form;
  form.setObjectName("fNone");
  form.setWindowTitle("kept");
  {
    TBoxWatcher silent;
    EXPECT_EQ(GetLangMessage("MsgHello", file), "Hallo Welt");
    // The key is trimmed and compared without regard to case.
    EXPECT_EQ(GetLangMessage(" msghello ", file), "Hallo Welt");
    EXPECT_EQ(GetLangMessage("MsgMissing", file), "");
    EXPECT_EQ(GetLangMessage("MsgHello", FDir.filePath("none.lng")), "");
    EXPECT_EQ(GetLangMessage("MsgHello", ""), "");
    // A key of nothing but spaces counts as no key.
    EXPECT_EQ(GetLangMessage("   ", file), "");
    ApplyLangCaptions(&form, FDir.filePath("none.lng"));
    // A null window is ignored without a box.
    ApplyLangCaptions(nullptr, file);
    // With no file there is nothing to apply, so the title is not emptied, unlike a text whose key
    // is missing from an existing section.
    EXPECT_EQ(form.windowTitle(), "kept");
    EXPECT_EQ(silent.Boxes(), 0);
  }
  // Only a caller asking for errors sees them; a missing key is no error.
  TBoxWatcher shown;
  // The file is there and only the key is missing, so no box appears even when errors are asked
  // for.
  EXPECT_EQ(GetLangMessage("MsgMissing", file, true), "");
  EXPECT_EQ(GetLangMessage("MsgHello", FDir.filePath("none.lng"), true), "");
  ApplyLangCaptions(&form, "", true);
  // Two boxes for three calls: one for the file that does not exist, one for the empty file name.
  // Both functions use the same text.
  EXPECT_EQ(shown.Texts(), (QStringList{"FEHLER: ungültige Parameter bei Suche nach Message",
                                        "FEHLER: ungültige Parameter bei Suche nach Message"}));
}

TEST_F(LanguageTest, DamagedFilesNeitherCrashNorHang) {
  QWidget form;
  form.setObjectName("fBad");
  auto* list = Named(&form, "slb", new QListWidget);
  auto* label = Named(&form, "slbl", new QLabel("design"));
  QByteArray binary;
  // 131 is odd, so i * 131 runs through all 256 byte values before it repeats, 16 times in 4096
  // bytes. Zero bytes, line breaks and brackets all occur, and the data is the same in each run.
  for (int i = 0; i < 4096; ++i) binary.append(static_cast<char>((i * 131) & 0xFF));
  // 8 MiB in one line, which still loads as it is below the size limit.
  const QByteArray huge(8 << 20, 'x');
  struct TCase {
    const char* Name;
    QByteArray Text;
    QString Label;  // the label's text afterwards
    int Boxes;      // shown without ShowErrors
  };
  // 4294967299 is 2^32 + 3 and would ask for three numbered captions if cut to 32 bits; it is
  // refused, and Caption applies. A count of 2147483647 fits 32 bits but must not start a loop of
  // that length. With the huge item count the walk ends at the list, so the label behind it keeps
  // its old text.
  const TCase cases[] = {
      {"binary", binary, "design", 0},
      {"binary in a value", QByteArray("[fBad.slbl]\nKind=1\nCaption=a\xFF\xFE\x00z\n", 30), "a\uFFFD\uFFFD", 0},
      {"huge line", "[fBad.slbl]\nKind=1\nCaption=" + huge + "\n", QString(huge), 0},
      {"kind past 2^31", "[fBad.slbl]\nKind=2147483648\nCaption=x\n", "design", 1},
      {"kind far past 2^31", "[fBad.slbl]\nKind=18446744073709551617\n", "design", 1},
      {"negative kind", "[fBad.slbl]\nKind=-1\n", "design", 1},
      {"caption count past 2^31", "[fBad.slbl]\nKind=1\nCaptionCount=4294967299\nCaption=kept\n", "kept", 0},
      {"huge caption count", "[fBad.slbl]\nKind=1\nCaptionCount=2147483647\n", "design", 0},
      {"huge item count", "[fBad.slb]\nKind=15\nItemCount=2000000000\n[fBad.slbl]\nKind=1\nCaption=after\n", "design",
       0},
  };
  for (const TCase& c : cases) {
    // Window and label serve all cases, so the text is set back before each.
    label->setText("design");
    TBoxWatcher watcher;
    ApplyLangCaptions(&form, WriteFile("bad.lng", c.Text));
    // Comparing the first 40 characters keeps the report of a failure readable for the huge line.
    EXPECT_EQ(label->text().left(40), c.Label.left(40)) << c.Name;
    EXPECT_EQ(watcher.Boxes(), c.Boxes) << c.Name;
    // Holds for the huge item count too: no empty items are added before the loader gives up.
    EXPECT_EQ(list->count(), 0) << c.Name;
  }
  // The message lookup copes with the same files.
  EXPECT_EQ(GetLangMessage("MsgX", WriteFile("bad.lng", binary)), "");
  // Compares the lengths, which shows that the long value arrives uncut.
  EXPECT_EQ(GetLangMessage("MsgX", WriteFile("bad.lng", "[MESSAGES]\nMsgX=" + huge)).size(), huge.size());
}

TEST_F(LanguageTest, AFileTooLargeIsAnErrorNotALoad) {
  QWidget form;
  form.setObjectName("fBig");
  // One byte over the limit, so the file is refused for its size before its content matters.
  const QString file = WriteFile("big.lng", QByteArray(TMemIniFile::MaxFileSize + 1, '['));
  TBoxWatcher watcher;
  EXPECT_EQ(GetLangMessage("MsgX", file, true), "");
  ApplyLangCaptions(&form, file, true);
  // One box from each of the two calls, as both ask for errors.
  ASSERT_EQ(watcher.Boxes(), 2);
  EXPECT_TRUE(watcher.Texts()[0].startsWith("FEHLER: \n")) << watcher.Texts()[0].toStdString();
  EXPECT_TRUE(watcher.Texts()[0].contains("too large"));
}

// The message keys the program's windows ask for.
const char* const kMessageKeys[] = {"MsgCatAll",
                                    "MsgErrorGeneral",
                                    "MsgErrorURLEmpty",
                                    "MsgErrorMPW",
                                    "MsgErrorPrintPW",
                                    "MsgGridSort",
                                    "MsgGridSortAsc",
                                    "MsgGridSortDesc",
                                    "MsgLiz",
                                    "MsgUser",
                                    "MsgUserKey1",
                                    "MsgUserKey2",
                                    "MsgUserKey3",
                                    "MsgUserKey4",
                                    "MsgNoMobile",
                                    "MsgQuestionDelEntry",
                                    "MsgQuestionDelRec1",
                                    "MsgQuestionDelRec2",
                                    "MsgRecRef1",
                                    "MsgRecRef2",
                                    "MsgReminder1",
                                    "MsgReminder2",
                                    "MsgReminder3",
                                    "MsgErrorPrint",
                                    "MsgErrorPrintData",
                                    "MsgErrorPrintTemplate",
                                    "MsgPrintPrint1",
                                    "MsgPrintPrint2",
                                    "MsgPrintPrint3",
                                    "MsgPrintPrint4",
                                    "MsgPrintPrint5",
                                    "MsgPrintPrint6",
                                    "MsgPrintPrintDT1",
                                    "MsgPrintPrintDT2",
                                    "MsgPrintPrintDT3",
                                    "MsgPrintPrintDT4",
                                    "MsgPrintPrintDT5",
                                    "MsgPrintPrintDT6",
                                    "MsgPrintPrintDT7",
                                    "MsgPrintPrintDT8",
                                    "MsgPrintPrintCat1",
                                    "MsgPrintPrintCat2",
                                    "MsgPrintPrintCat3",
                                    "MsgPrintPrintCat4",
                                    "MsgPrintPrintCat5",
                                    "MsgPrintPrintPW1",
                                    "MsgPrintPrintPW2",
                                    "MsgPrintPrintPW3",
                                    "MsgPrintPrintPW4",
                                    "MsgPrintPrintPW5",
                                    "MsgPrintPrintPW6",
                                    "MsgPrintPrintPW7",
                                    "MsgPrintPrintPW8",
                                    "MsgLoginAllFields",
                                    "MsgLoginPWIdentical",
                                    "MsgLoginUser1",
                                    "MsgLoginUser2",
                                    "MsgLoginUser3",
                                    "MsgLoginUser4",
                                    "MsgLoginRegister1",
                                    "MsgLoginRegister2",
                                    "MsgLoginRegister3",
                                    "MsgLoginRegister4",
                                    "MsgLoginRegister5",
                                    "MsgPWReal",
                                    "MsgPWReal2",
                                    "MsgPWPIN",
                                    "MsgPWPIN2",
                                    "MsgPWPUK",
                                    "MsgPWPUK2",
                                    "MsgPWPUK_2",
                                    "MsgPWPUK_22",
                                    "MsgPWTip",
                                    "MsgErrorPWNotYours",
                                    "MsgKeyChars",
                                    "MsgErrorCat1",
                                    "MsgErrorPWNotIdentical",
                                    "MsgAboutCaption1",
                                    "MsgAboutCaption2",
                                    "MsgAboutCaption3",
                                    "MsgAboutCaption4",
                                    "MsgAboutCompo1",
                                    "MsgAboutCompo2",
                                    "MsgAboutHist",
                                    "MsgAboutLiz",
                                    "MsgAboutThanks",
                                    "MsgAboutTrans1",
                                    "MsgAboutTransLink",
                                    "MsgHistCount"};

TEST_F(LanguageTest, TheShippedFilesHoldTheSameKeysEachWithAText) {
  const TMemIniFile de(test::ShippedFile("TavroPW_DE.lng").toStdString());
  const TMemIniFile en(test::ShippedFile("TavroPW_EN.lng").toStdString());
  // Sets, because the two files may list their keys in different order.
  std::set<std::string> deKeys, enKeys;
  for (const auto& [key, value] : de.ReadSectionValues("MESSAGES")) {
    deKeys.insert(key);
    EXPECT_FALSE(value.empty()) << "DE " << key;
  }
  for (const auto& [key, value] : en.ReadSectionValues("MESSAGES")) {
    enKeys.insert(key);
    EXPECT_FALSE(value.empty()) << "EN " << key;
  }
  // Printed as whole sets on failure, so a key missing in one language can be found by comparing
  // them.
  EXPECT_EQ(deKeys, enKeys);
  // Two empty sets would be equal as well, so this is also what fails when the files yield no
  // messages. A new key has to be added to both files and to the list above.
  for (const char* key : kMessageKeys) EXPECT_TRUE(deKeys.contains(key)) << key;
  // The default of -1 makes a missing or unreadable count fail the next check, where 0 would pass
  // as an empty history.
  const int32_t history = de.ReadInteger("MESSAGES", "MsgHistCount", -1);
  ASSERT_GE(history, 0);
  // The entries are numbered from 1 without gaps: a count of 3 needs MsgHist1, MsgHist2 and
  // MsgHist3. The English file is covered by the equal key sets and the equal count.
  for (int32_t i = 1; i <= history; ++i) EXPECT_TRUE(deKeys.contains("MsgHist" + std::to_string(i)));
  EXPECT_EQ(en.ReadInteger("MESSAGES", "MsgHistCount", -1), history);
  // The German texts are German.
  EXPECT_EQ(GetLangMessage("MsgLoginAllFields", test::ShippedFile("TavroPW_DE.lng")),
            "Bitte füllen Sie alle Felder aus.");
  EXPECT_EQ(GetLangMessage("MsgLoginAllFields", test::ShippedFile("TavroPW_EN.lng")), "Please fill in every field.");

  const TMemIniFile settings(test::ShippedFile("TavroPW.ini").toStdString());
  using TLines = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(settings.ReadSectionValues("LANG"), (TLines{{"DE", "Deutsch"}, {"EN", "English"}}));
  // The code is part of the file name: DE needs TavroPW_DE.lng. A language added to the settings
  // without its file fails here.
  for (const auto& [code, name] : settings.ReadSectionValues("LANG"))
    EXPECT_TRUE(QFile::exists(test::ShippedFile(QString::fromStdString("TavroPW_" + code + ".lng")))) << code;
}

}  // namespace
}  // namespace qlv
