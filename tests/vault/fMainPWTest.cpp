/*
 * Tests the main window as a user meets it: entry and category lists, deletes, the category
 * editor, reminders, options, clipboard, links, shortcuts, skins and language files. The fixture
 * holds one data module and at most one window; Open connects the vault if needed, sets the
 * account and shows the window, which loads that account's data. Changes go in through actions or,
 * to imitate another program, through SQL on the module's query. Results are read from the widgets
 * and from dumps of the vault file. Modal dialogs and boxes need their handler set up before the
 * action that opens them.
 */
#include "app/vault/fMainPW.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <stdexcept>

#include "app/vault/DataModule.h"
#include "app/vault/MainLists.h"
#include "app/vault/SkinChooser.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/fCat.h"
#include "app/vault/fPW.h"
#include "app/vault/fRemember.h"
#include "engine/components/QLVQuery.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVClipboard.h"
#include "platform/gui/QLVGridModel.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

// Expected texts are read from the shipped language files, so a changed wording there does not
// break the tests.
QString MainDE(const char* key) { return GetLangMessage(key, test::ShippedFile("TavroPW_DE.lng")); }
QString MainEN(const char* key) { return GetLangMessage(key, test::ShippedFile("TavroPW_EN.lng")); }

// Keeps serving events while it waits, so that timers fire and windows repaint; a plain sleep
// would hold them back.
void WaitMs(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

using vaulttest::OnNextDialog;

// Two accounts, A ("user1") and B ("user2"), each of three categories and
// ten entries spread over them.
class MainWindowTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    SetApplicationTitle("TAVRO Keldrin");
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {2, 3, 10});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    // The statements in the tests select rows by account key, so the keys are looked up once here.
    A = FDM.AccountsNamed(u"user1").at(0).Key;
    B = FDM.AccountsNamed(u"user2").at(0).Key;
  }
  void TearDown() override {
    // The window uses FDM, so it is destroyed before the database closes.
    FWindow.reset();
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }
  TfMainPW& Open(const std::u16string& user) {
    // Closing a window also closes the vault, so a second Open within one test has to connect
    // again.
    if (!FDM.DBqlvPW->Connected()) FDM.DB_Open(Utf8ToWide(FDir));
    FWindow = std::make_unique<TfMainPW>(FDM, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
    FWindow->sUser = user;
    // Reports that no skin was chosen, so no modal chooser appears unless a test sets its own
    // function.
    FWindow->ChooseSkin = [](QString&, QString&) { return false; };
    FWindow->show();
    return *FWindow;
  }
  int32_t Exec(const TSqlLines& lines) {
    const int32_t n = ExecSql(*FDM.qryTmp, lines);
    // The query is shared by the helpers here and has to be free for the next statement.
    FDM.qryTmp->Close();
    return n;
  }
  std::string Dump() {
    QProcess dump;
    // A separate process writes out the whole vault, so two equal dumps show that nothing stored
    // has changed in between, in whichever table.
    dump.start(QLV_VAULT_DUMP, {QString::fromStdString(PathOf(kVaultFileName))});
    EXPECT_TRUE(dump.waitForFinished(120000));
    return dump.readAllStandardOutput().toStdString();
  }
  // How many of account A's entries the category `key` holds.
  int EntriesOf(const QString& key) {
    OpenSql(*FDM.qryTmp, {u"SELECT PW_KEY FROM PW WHERE OP_KEY = " + QuotedStr(A) + u" AND CA_KEY = " +
                              QuotedStr(key.toStdU16String())});
    int entries = 0;
    for (FDM.qryTmp->First(); !FDM.qryTmp->Eof(); FDM.qryTmp->Next()) ++entries;
    FDM.qryTmp->Close();
    return entries;
  }
  // The column `field` of the entry grid, top to bottom.
  QStringList EntryColumn(TfMainPW& w, const QString& field) {
    QStringList values;
    // The names stand in the order of the grid's columns, so the position in this list is the
    // column number: "CA_Name" gives 2. A name that is not listed gives -1, and a reordered grid
    // needs this list changed too.
    const int column = static_cast<int>(QStringList{"PW_Desc", "PW_Desc2", "CA_Name", "PW_Text", "PW_URL1"}.indexOf(field));
    for (int r = 0; r < w.FModelPW->rowCount(); ++r) values << w.FModelPW->index(r, column).data().toString().trimmed();
    return values;
  }

  TdmZaDo FDM;
  std::u16string A, B;
  std::unique_ptr<TfMainPW> FWindow;
};

TEST_F(MainWindowTest, ANewAccountStartsWithEmptyListsAndOneReminderCheck) {
  // Adds an account straight to the table, with no categories or entries, so the lists have
  // nothing to show.
  FDM.AddAccount(u"999999999999999_new", u"new", u"x");
  TfMainPW& w = Open(u"999999999999999_new");
  // bStart is true until the first activation has done its work, which show() has brought about
  // here.
  EXPECT_FALSE(w.bStart);
  EXPECT_GE(w.width(), 875);
  EXPECT_GE(w.height(), 550);
  // The one line is the entry for all categories, which is there even when the account has none.
  ASSERT_EQ(w.slbCat->count(), 1);
  EXPECT_EQ(w.slbCat->item(0)->text(), MainDE("MsgCatAll"));
  EXPECT_EQ(w.sStatusBarPW[1]->text(), "0 / 0");
  for (QAction* action : {w.actOpen, w.actDelete, w.actPrint}) EXPECT_FALSE(action->isEnabled());
  EXPECT_FALSE(w.ndbgMain->isEnabled());
  EXPECT_TRUE(w.sQrySort.isEmpty());
  // Matches the default that registering writes: category sort column 1.
  EXPECT_EQ(w.ndbgCat->horizontalHeader()->sortIndicatorSection(), 1);
  EXPECT_EQ(w.ndbgCat->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(w.sspnedtTimer->value(), 60);
  EXPECT_TRUE(w.sckbMasterPWforCopyShow->isChecked());
  EXPECT_EQ(w.sStatusBar1[1]->text(), MainDE("MsgUser") + " new");
  // The check is armed by the first showing and runs once. With nothing due, the action stays
  // hidden after it.
  EXPECT_TRUE(w.tmRemember->isActive());
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return !w.tmRemember->isActive(); }));
  EXPECT_FALSE(w.actReminder->isVisible());
}

// The window keeps its categories as lines of the form name=key, so a name that contains "=" could
// be split at the wrong place and look up a key that does not exist.
TEST_F(MainWindowTest, ACategoryNameHoldingAnEqualsSignListsItsEntries) {
  TfMainPW& w = Open(A);
  // Gives -1 for a name that is not in the list, which the assertion below catches before the row
  // is used.
  const auto rowOf = [&w](const QString& name) {
    const QList<QListWidgetItem*> items = w.slbCat->findItems(name, Qt::MatchExactly);
    return items.isEmpty() ? -1 : w.slbCat->row(items.first());
  };
  w.slbCat->setCurrentRow(rowOf("Category 3"));
  w.UpdateQuery();
  // The count before the rename is the expected one, since renaming a category moves no entry.
  const int entries = w.FModelPW->rowCount();
  ASSERT_GT(entries, 0);
  Exec({u"UPDATE Category SET CA_Name = 'a=b' WHERE CA_Name = 'Category 3' AND OP_KEY = " + QuotedStr(A)});
  // The rename went past the window, so its list has to be rebuilt before the new name can be
  // found.
  w.CreateCat(0);
  ASSERT_GE(rowOf("a=b"), 0);
  w.slbCat->setCurrentRow(rowOf("a=b"));
  w.UpdateQuery();
  EXPECT_EQ(w.FModelPW->rowCount(), entries);
}

TEST_F(MainWindowTest, AccountAListsItsOwnEntriesByCategoryAndInTheClickedOrder) {
  TfMainPW& w = Open(A);
  ASSERT_EQ(w.slbCat->count(), 4);
  EXPECT_EQ(w.FModelPW->rowCount(), 10);
  EXPECT_EQ(w.sStatusBarPW[1]->text(), "1 / 10");
  // Of two categories named alike, either line lists the first one's entries.
  Exec({u"UPDATE Category SET CA_Name = 'Category 1' WHERE CA_Name = 'Category 2' AND OP_KEY = " + QuotedStr(A)});
  w.CreateCat(0);
  ASSERT_EQ(w.slbCat->item(1)->text(), "Category 1");
  ASSERT_EQ(w.slbCat->item(2)->text(), "Category 1");
  // Takes what follows the first "=", which is the key as long as the name holds none, as here.
  const int firstsEntries = EntriesOf(w.slCat[1].section('=', 1));
  // The two categories have to differ in size; otherwise the counts below could not tell whose
  // entries are listed.
  EXPECT_NE(firstsEntries, EntriesOf(w.slCat[2].section('=', 1)));
  w.slbCat->setCurrentRow(2);
  w.UpdateQuery();
  EXPECT_EQ(w.FModelPW->rowCount(), firstsEntries);
  w.slbCat->setCurrentRow(1);
  w.UpdateQuery();
  EXPECT_EQ(w.FModelPW->rowCount(), firstsEntries);
  w.slbCat->setCurrentRow(0);
  w.UpdateQuery();

  QHeaderView* header = w.ndbgMain->horizontalHeader();
  // Clicks 20 pixels into the column, since a click on its very edge would grab the resize handle
  // instead of sorting.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 20, 10));
  // The first click on a column sorts ascending, and the second one on the same column reverses
  // it.
  EXPECT_TRUE(w.bAsc);
  EXPECT_EQ(w.sQrySort, "PW_Desc");
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 20, 10));
  EXPECT_FALSE(w.bAsc);
  QStringList descending = EntryColumn(w, "PW_Desc");
  QStringList expected = descending;
  // The order is that of text, not of numbers: descending, "Entry 2" comes before "Entry 10".
  std::sort(expected.begin(), expected.end(), std::greater<>());
  EXPECT_EQ(descending, expected);
  EXPECT_EQ(w.sStatusBarPW[0]->text(), MainDE("MsgGridSort") + " " + w.FModelPW->headerData(0, Qt::Horizontal).toString() +
                                           " / " + MainDE("MsgGridSortDesc"));
  // The notes do not order.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(3) + 20, 10));
  EXPECT_EQ(w.sQrySort, "PW_Desc");
  // Panel 1 follows the current row.
  w.ndbgMain->selectRow(2);
  // Row index 2 is shown as 3, because the panel counts from one.
  EXPECT_EQ(w.sStatusBarPW[1]->text(), "3 / 10");
  test::SaveScreenshot(w, "main_de_entries");
  w.actTabCat->trigger();
  test::SaveScreenshot(w, "main_de_categories");
  w.actOptions->trigger();
  test::SaveScreenshot(w, "main_de_options");
}

TEST_F(MainWindowTest, DeletesAskFirstAndACategoryTakesItsEntriesAlongInOneStep) {
  TfMainPW& w = Open(A);
  {
    // The action asks first; answering No must leave all ten rows in place.
    test::TBoxWatcher no(QMessageBox::No);
    w.actDelete->trigger();
    EXPECT_EQ(no.Texts(), QStringList{MainDE("MsgQuestionDelEntry")});
  }
  EXPECT_EQ(w.FModelPW->rowCount(), 10);
  {
    test::TBoxWatcher yes(QMessageBox::Yes);
    w.actDelete->trigger();
  }
  EXPECT_EQ(w.FModelPW->rowCount(), 9);
  EXPECT_EQ(vaulttest::DumpedRows(PathOf(kVaultFileName), "PW").size(), 20u);  // header and 19

  // A failure between the delete and the release keeps both.
  w.actTabCat->trigger();
  w.ndbgCat->selectRow(0);
  // The reference for the failure below, covering categories and entries alike.
  const std::string before = Dump();
  // The hook runs after the category is deleted and before its entries are released. An exception
  // there has to undo the delete, or entries would point to a category that is gone.
  w.BeforeEntriesReleased = [] { throw std::runtime_error("injected"); };
  {
    test::TBoxWatcher yes(QMessageBox::Yes);
    w.actDeleteCat->trigger();
    // The first box is the question and the second reports the error.
    ASSERT_EQ(yes.Texts().size(), 2);
    EXPECT_TRUE(yes.Texts()[1].contains("injected"));
  }
  EXPECT_EQ(Dump(), before);
  // Removed again, so that the next delete can run to its end.
  w.BeforeEntriesReleased = nullptr;

  w.ndbgCat->selectRow(0);
  // Read before the delete, while the query still stands on the selected category.
  const QString key = QString::fromStdU16String(FDM.qryCat->FieldByName("CA_KEY").AsWideString()).trimmed();
  {
    test::TBoxWatcher yes(QMessageBox::Yes);
    w.actDeleteCat->trigger();
    ASSERT_EQ(yes.Texts().size(), 2);
    // The category holds three entries at this point, and the second box names that number.
    EXPECT_EQ(yes.Texts()[1], MainDE("MsgRecRef1") + " 3 " + MainDE("MsgRecRef2"));
  }
  // The line for all categories and the two that remain.
  EXPECT_EQ(w.slbCat->count(), 3);
  const auto entries = vaulttest::DumpedRows(PathOf(kVaultFileName), "PW");
  int released = 0;
  // Row 0 is the header. The loop covers both accounts: no entry may still carry the deleted key,
  // and exactly three may be without a category.
  for (size_t r = 1; r < entries.size(); ++r) {
    EXPECT_NE(vaulttest::Cell(entries, r, "CA_KEY"), key);
    // The comparison adds 1 for each NULL, which the dump writes as \N.
    released += vaulttest::Cell(entries, r, "CA_KEY") == "\\N";
  }
  EXPECT_EQ(released, 3);
  // An empty category goes without a box.
  Exec({u"DELETE FROM PW WHERE OP_KEY = " + QuotedStr(A)});
  w.ndbgCat->selectRow(0);
  {
    test::TBoxWatcher yes(QMessageBox::Yes);
    w.actDeleteCat->trigger();
    EXPECT_EQ(yes.Boxes(), 1);
  }
  EXPECT_EQ(w.slbCat->count(), 2);
}

TEST_F(MainWindowTest, TheCategoryEditorRefusesDuplicatesWithinTheAccount) {
  TfMainPW& w = Open(A);
  // Runs the editor once with the given name and box and returns the texts of the boxes shown. The
  // handler has to be registered first, since the action blocks until the editor closes. It takes
  // its values by copy, so it does not depend on the parameters when it runs.
  const auto create = [&](const QString& name, bool mobile) {
    OnNextDialog<TfCat>([name, mobile](TfCat& editor) {
      editor.sedtCat->setText(name);
      editor.sckbCP->setChecked(mobile);
      editor.actCatSave->trigger();
    });
    test::TBoxWatcher ok;
    w.actNewCat->trigger();
    return ok.Texts();
  };
  const QStringList refused{MainDE("MsgErrorCat1")};
  EXPECT_TRUE(create("Bank", false).isEmpty());
  // Names are compared without regard to case, within the account.
  EXPECT_EQ(create("bank", false), refused);
  EXPECT_TRUE(create("O'Neil's", false).isEmpty());
  // The apostrophe must be quoted in the lookup as well as in the insert; otherwise this would end
  // in an SQL error instead of the refusal.
  EXPECT_EQ(create("o'neil's", false), refused);
  EXPECT_TRUE(create("Phones", true).isEmpty());
  // The name is new, but an account may have one category with this box set, and "Phones" already
  // has it.
  EXPECT_EQ(create("Phones 2", true), refused);
  // The line for all categories, three from the fixture and the three accepted above; the refused
  // ones added nothing.
  EXPECT_EQ(w.slbCat->count(), 7);
  // Blanks cannot be saved.
  OnNextDialog<TfCat>([](TfCat& editor) {
    editor.sedtCat->setText("   ");
    EXPECT_FALSE(editor.actCatSave->isEnabled());
    test::SaveScreenshot(editor, "category_editor_de");
    editor.actCatCancel->trigger();
  });
  w.actNewCat->trigger();

  // Renaming onto another name is accepted; the box changes nothing.
  w.actTabCat->trigger();
  // Sorting by name puts a known category in row 0.
  w.SortCategories(1, "CA_Name", true);
  w.ndbgCat->selectRow(0);
  const std::string before = Dump();
  OnNextDialog<TfCat>([](TfCat& editor) {
    editor.sckbCP->setChecked(!editor.sckbCP->isChecked());
    // Loading leaves Save off; a touched name turns it on.
    const QString name = editor.sedtCat->text();
    editor.sedtCat->setText(name + "x");
    editor.sedtCat->setText(name);
    editor.actCatSave->trigger();
  });
  w.actOpenCat->trigger();
  EXPECT_EQ(Dump(), before);
  OnNextDialog<TfCat>([](TfCat& editor) {
    // Another category already has this name; unlike a new one, a renamed category may share it.
    editor.sedtCat->setText("Category 2");
    editor.actCatSave->trigger();
  });
  w.actOpenCat->trigger();

  // B still makes its own "Bank"; its phone category does not block A's.
  w.close();
  FWindow.reset();
  TfMainPW& b = Open(B);
  // Account B sees its own three categories and the line for all, none of those added to A.
  EXPECT_EQ(b.slbCat->count(), 4);
  OnNextDialog<TfCat>([](TfCat& editor) {
    editor.sedtCat->setText("Bank");
    editor.sckbCP->setChecked(true);
    editor.actCatSave->trigger();
  });
  test::TBoxWatcher none;
  b.actNewCat->trigger();
  EXPECT_EQ(none.Boxes(), 0);
  EXPECT_EQ(b.slbCat->count(), 5);
  // Created today, as ISO text.
  const auto categories = vaulttest::DumpedRows(PathOf(kVaultFileName), "Category");
  bool found = false;
  for (size_t r = 1; r < categories.size(); ++r)
    if (vaulttest::Cell(categories, r, "CA_Name").trimmed() == "O'Neil's") {
      found = true;
      // Looks for the year alone, which leaves the rest of the stored form open.
      EXPECT_TRUE(vaulttest::Cell(categories, r, "CA_Created").contains(QDate::currentDate().toString("yyyy")));
    }
  EXPECT_TRUE(found);
}

// A category renamed in another window (or deleted there) while it is
// renamed here: the save finds it, and the user reloads, overwrites, goes
// on editing, or stores it anew; nothing is lost unasked.
TEST_F(MainWindowTest, ARenameThatMeetsAChangeMadeMeanwhileLetsTheUserDecide) {
  TfMainPW& w = Open(A);
  w.actTabCat->trigger();
  const std::u16string mine = QuotedStr(A);
  // One case: what the other window does, which button is pressed, whether the editor stays open,
  // and what is stored afterwards.
  struct TCase {
    const char* Other;  // the other window's statement over "Category 1"
    QString Press;      // a button's text; empty: the box is closed
    bool StaysOpen;
    const char* Shown;                // the editor's name after the box
    std::vector<const char*> Stored;  // A's category names afterwards, sorted
  };
  const TCase cases[] = {
      {"UPDATE Category SET CA_Name = 'Theirs'", "&Neu laden", true, "Theirs", {"Category 2", "Category 3", "Theirs"}},
      {"UPDATE Category SET CA_Name = 'Theirs'", QString::fromUtf8("&Überschreiben"), false, "",
       {"Category 2", "Category 3", "Mine"}},
      {"UPDATE Category SET CA_Name = 'Theirs'", "", true, "Mine", {"Category 2", "Category 3", "Theirs"}},
      {"DELETE FROM Category", "&Ja", false, "", {"Category 2", "Category 3", "Mine"}},
      {"DELETE FROM Category", "&Nein", true, "Mine", {"Category 2", "Category 3"}},
  };
  for (const TCase& c : cases) {
    // Brings account A back to the same three categories before each case, whatever the previous
    // one left behind. "Category 1" is inserted with a fixed key and sorts first, so row 0 selects
    // it.
    Exec({u"DELETE FROM Category WHERE CA_Name <> 'Category 2' AND CA_Name <> 'Category 3' AND OP_KEY = " + mine});
    Exec(InsertCategorySql(A, u"99_user1", u"Category 1", u"2020-01-01", false));
    w.SortCategories(1, "CA_Name", true);
    w.ndbgCat->selectRow(0);
    // Built directly instead of through the action, because the action would block and leave no
    // chance to change the row between loading and saving.
    TfCat editor(FDM, w, &w);
    // Set before show(), so that the editor loads the selected category instead of starting a new
    // one.
    editor.bCatNew = false;
    editor.show();
    ASSERT_EQ(editor.sedtCat->text(), "Category 1");
    editor.sedtCat->setText("Mine");
    // Changes or deletes the row after the editor has read it, as a second window would. The save
    // must notice that the stored row is no longer the one it loaded.
    Exec({QString::fromUtf8(c.Other).toStdU16String() + u" WHERE CA_Name = 'Category 1' AND OP_KEY = " + mine});
    // A text that no button carries makes the watcher close the box, which stands for a user who
    // does not decide. The name typed must then still be in the editor.
    test::TBoxWatcher box(c.Press.isEmpty() ? QString("no such button") : c.Press, "category_changed_box_de");
    editor.actCatSave->trigger();
    ASSERT_EQ(box.Boxes(), 1) << c.Other << " " << c.Press.toStdString();
    // Only the first line identifies the message; the lines after it hold the choice.
    EXPECT_EQ(box.Seen().Text.section('\n', 0, 0),
              MainDE(QString::fromUtf8(c.Other).startsWith("DELETE") ? "MsgCatGone" : "MsgCatChanged"));
    EXPECT_EQ(editor.isVisible(), c.StaysOpen) << c.Other << " " << c.Press.toStdString();
    if (c.StaysOpen) {
      EXPECT_EQ(editor.sedtCat->text(), c.Shown);
    }
    QStringList names;
    const auto rows = vaulttest::DumpedRows(PathOf(kVaultFileName), "Category");
    for (size_t r = 1; r < rows.size(); ++r)
      if (vaulttest::Cell(rows, r, "OP_KEY").trimmed() == QString::fromStdU16String(A))
        names << vaulttest::Cell(rows, r, "CA_Name").trimmed();
    names.sort();
    QStringList expected;
    for (const char* name : c.Stored) expected << name;
    // With Overwrite, "Theirs" is replaced by "Mine". With Reload or a closed box, "Theirs" stays.
    // After a delete, Yes stores "Mine" as a category again and No leaves two.
    EXPECT_EQ(names, expected) << c.Other << " " << c.Press.toStdString();
  }
}

TEST_F(MainWindowTest, RemindersCountDueEntriesWithNoticeAndListEveryDueOne) {
  // Sets an entry's expiry in days from today and its notice in days. An entry is due once the
  // expiry date less the notice is today or earlier: 10 with a notice of 10 is due today, 10 with
  // 9 is due tomorrow. With expiration 0 the date is ignored.
  const auto due = [&](const char16_t* desc, const std::u16string& user, int expiresIn, int notice, int expiration) {
    const std::u16string date = QDate::currentDate().addDays(expiresIn).toString(Qt::ISODate).toStdU16String();
    Exec({u"UPDATE PW SET PW_Expiration = " + Utf8ToWide(std::to_string(expiration)) +
          u", PW_ExpirationDate = TODATE('" + date + u"', 'YYYY-MM-DD'), PW_RememberExpireDate = " +
          Utf8ToWide(std::to_string(notice)) + u" WHERE PW_Desc = '" + desc + u"' AND OP_KEY = " + QuotedStr(user)});
  };
  due(u"Entry 1", A, 10, 10, 1);   // due today
  due(u"Entry 2", A, 10, 9, 1);    // tomorrow
  due(u"Entry 3", A, -5, 0, 1);    // expired, no notice: listed, not counted
  due(u"Entry 4", A, -5, 3, 0);    // never expires
  due(u"Entry 1", B, 1, 5, 1);     // B's
  TfMainPW& w = Open(A);
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return w.actReminder->isVisible(); }));
  // One entry is counted, "Entry 1", and a single one has a text of its own without a number.
  EXPECT_EQ(w.actReminder->text(), MainDE("MsgReminder3"));
  // Expires today with one day of notice, so it has been due since yesterday and raises the count
  // to 2.
  due(u"Entry 5", A, 0, 1, 1);
  // An entry without a category must still be counted and listed, so the queries may not depend on
  // a matching category.
  Exec({u"UPDATE PW SET CA_KEY = NULL WHERE PW_Desc = 'Entry 5' AND OP_KEY = " + QuotedStr(A)});
  // Starts the check again by hand, since it runs once and does not repeat by itself.
  w.tmRemember->start();
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return !w.tmRemember->isActive(); }));
  EXPECT_EQ(w.actReminder->text(), MainDE("MsgReminder1") + " 2 " + MainDE("MsgReminder2"));

  OnNextDialog<TfRemember>([](TfRemember& list) {
    QStringList shown;
    for (int r = 0; r < list.FModel->rowCount(); ++r) shown << list.FModel->index(r, 2).data().toString().trimmed();
    // Ordered by expiry date: five days ago, today, in ten days. "Entry 3" appears here although
    // it has no notice and is left out of the count.
    EXPECT_EQ(shown, (QStringList{"Entry 3", "Entry 5", "Entry 1"}));
    EXPECT_EQ(list.windowTitle(), "TAVRO Keldrin - Erinnerungen");
    test::SaveScreenshot(list, "reminders_de");
    list.actRemClose->trigger();
  });
  w.actReminder->trigger();
  // The list's query must be closed again once the list is gone.
  EXPECT_FALSE(FDM.qryReminder->Active());
}

TEST_F(MainWindowTest, OptionsAreWrittenOnlyWhenChangedAndTheCloseSavesTheRest) {
  // The shipped settings file brings the list of languages that the combo box offers.
  std::filesystem::copy_file(test::ShippedFile("TavroPW.ini").toStdString(), PathOf("TavroPW.ini"));
  {
    TfMainPW& w = Open(A);
    const std::string before = Dump();
    w.actOptions->trigger();
    w.actOptOK->trigger();
    EXPECT_EQ(w.sPageControl->currentIndex(), 0);
    // OK without a change must not write to the vault at all.
    EXPECT_EQ(Dump(), before);

    w.actOptions->trigger();
    w.sspnedtTimer->setValue(300);  // kept within 5 to 240
    EXPECT_EQ(w.sspnedtTimer->value(), 240);
    w.sckbMasterPWforCopyShow->click();
    w.sedtPathEBook1->setText("/nowhere/book.epub");
    w.move(w.x() + 40, w.y() + 40);
    w.actOptOK->trigger();
    const auto options = vaulttest::DumpedRows(PathOf(kVaultFileName), "Options");
    // The order of the two accounts in the dump is not assumed; the name decides which row is
    // read.
    const int row = vaulttest::Cell(options, 1, "OP_User") == "user1" ? 1 : 2;
    EXPECT_EQ(vaulttest::Cell(options, row, "OP_Timer"), "240");
    EXPECT_EQ(vaulttest::Cell(options, row, "OP_MPWCopyShow"), "FALSE");
    EXPECT_EQ(vaulttest::Cell(options, row, "OP_EBK"), "/nowhere/book.epub");
    EXPECT_TRUE(w.actEBK->isEnabled());

    // The language switch writes the settings file and renews the texts.
    w.slbCat->setCurrentRow(0);
    ASSERT_EQ(w.scbSprache->count(), 2);
    // Setting the index does not emit activated, which Qt sends for a choice made by the user, so
    // the signal is emitted by hand.
    w.scbSprache->setCurrentIndex(1);
    emit w.scbSprache->activated(1);
    EXPECT_EQ(w.sLang, "EN");
    EXPECT_EQ(w.slbCat->item(0)->text(), MainEN("MsgCatAll"));
    // The list is refilled with the new texts, and the selection made above is dropped.
    EXPECT_EQ(w.slbCat->currentRow(), -1);
    w.actOptions->trigger();
    test::SaveScreenshot(w, "main_en_options");
    w.actTabPW->trigger();
    test::SaveScreenshot(w, "main_en_entries");
    // Changes the order after the last OK, so only the close can have stored it.
    w.SortEntries(2, "CA_Name", false);
    w.close();
  }
  // Read after the window has closed, when both the settings file and the account's row are final.
  const TMemIniFile ini(PathOf("TavroPW.ini"));
  EXPECT_EQ(ini.ReadString("GENERAL", "Language", ""), "EN");
  EXPECT_EQ(ini.ReadString("GENERAL", "Skin", ""), "GPlus (internal)");
  const auto options = vaulttest::DumpedRows(PathOf(kVaultFileName), "Options");
  const int row = vaulttest::Cell(options, 1, "OP_User") == "user1" ? 1 : 2;
  EXPECT_EQ(vaulttest::Cell(options, row, "OP_QrySortS"), "CA_Name");
  EXPECT_EQ(vaulttest::Cell(options, row, "OP_QryAsc"), "FALSE");
  // A language without its file is stored and changes no text.
  std::ofstream(PathOf("TavroPW.ini")) << "[GENERAL]\nLanguage=DE\n[LANG]\nDE=Deutsch\nXX=Nowhere\n";
  TfMainPW& w = Open(A);
  // Index 1 is now XX, for which no language file exists.
  emit w.scbSprache->activated(1);
  EXPECT_EQ(TMemIniFile(PathOf("TavroPW.ini")).ReadString("GENERAL", "Language", ""), "XX");
  EXPECT_EQ(w.slbCat->item(0)->text(), MainDE("MsgCatAll"));
  // The stored order comes back.
  EXPECT_EQ(w.sQrySort, "CA_Name");
  EXPECT_FALSE(w.bAsc);
}

// A number below the range typed into the seconds field becomes the least
// allowed one when the field is left (Tab), not the value it had before;
// OK stores what the field shows.
TEST_F(MainWindowTest, TheSecondsFieldTakesTheNearestAllowedValueWhenLeft) {
  TfMainPW& w = Open(A);
  w.activateWindow();
  // A widget gets keyboard focus only in an active window, and the test depends on the field
  // gaining and losing it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.actOptions->trigger();
  struct TCase {
    const char* Typed;
    int Shown;
  };
  // The range is 5 to 240. Values below it rise to 5, and values inside it or on its upper end
  // stay as typed.
  const TCase cases[] = {{"0", 5}, {"4", 5}, {"90", 90}, {"240", 240}, {"1", 5}};
  for (const TCase& c : cases) {
    // Starts from 60, so a field that fell back to its previous value would show 60 and fail.
    w.sspnedtTimer->setValue(60);
    w.sspnedtTimer->setFocus();
    ASSERT_TRUE(w.sspnedtTimer->hasFocus());
    // The typed digits have to replace the old number; otherwise "4" would be added to it.
    w.sspnedtTimer->selectAll();
    QTest::keyClicks(w.sspnedtTimer, c.Typed);
    QTest::keyClick(w.sspnedtTimer, Qt::Key_Tab);
    EXPECT_FALSE(w.sspnedtTimer->hasFocus()) << c.Typed;
    EXPECT_EQ(w.sspnedtTimer->value(), c.Shown) << c.Typed;
    // Value and text are compared separately, because the field could show something other than
    // what it holds.
    EXPECT_EQ(w.sspnedtTimer->text(), QString::number(c.Shown)) << c.Typed;
  }
  test::SaveScreenshot(w, "main_de_options_seconds");
  w.actOptOK->trigger();
  // The last case typed "1", so 5 is both in use and stored.
  EXPECT_EQ(w.iTimer, 5);
  const auto options = vaulttest::DumpedRows(PathOf(kVaultFileName), "Options");
  const int row = vaulttest::Cell(options, 1, "OP_User") == "user1" ? 1 : 2;
  EXPECT_EQ(vaulttest::Cell(options, row, "OP_Timer"), "5");
}

TEST_F(MainWindowTest, DamagedOptionsLeaveAUsableWindowOnTheScreen) {
  // Gives the window coordinates far off the screen, a negative and a huge size, an unknown skin,
  // SQL text as the sort column and NULL where values are expected. Each of these has to be
  // replaced or ignored when the options are loaded.
  Exec({u"UPDATE Options SET OP_WindowTop = -100000, OP_WindowLeft = 99999999, OP_WindowWidth = -5, "
        u"OP_WindowHeight = 2000000000, OP_Skin = 'no such skin', OP_QrySortS = 'PW_Desc; DELETE FROM PW', "
        u"OP_QrySortCatS = NULL, OP_Timer = NULL, OP_Splitter1Left = -3 WHERE OP_KEY = " + QuotedStr(A)});
  // The settings file has no section at all, so the window must fall back on its defaults.
  std::ofstream(PathOf("TavroPW.ini")) << "no sections at all\n" << std::string(10000, 'x') << "\n";
  test::TBoxWatcher boxes;
  TfMainPW& w = Open(A);
  EXPECT_EQ(boxes.Boxes(), 0);
  // Ten rows show that the text stored as the sort column was not run as SQL; it is dropped as an
  // unknown column below.
  EXPECT_EQ(w.FModelPW->rowCount(), 10);
  EXPECT_TRUE(w.sQrySort.isEmpty());
  const QRect screen = w.screen()->availableGeometry();
  // Part of the window must lie on the screen, so that the user can reach it in spite of the
  // stored position.
  EXPECT_TRUE(screen.intersects(w.geometry()));
  EXPECT_GE(w.width(), 875);
  EXPECT_EQ(w.sStatusBar1[3]->text(), "Skin: GPlus (internal)");
}

// Reads a selection through xclip while this process serves it.
QString ReadSelection(const char* selection) {
  // xclip asks the owner of the selection for the text, and that is often this very process. The
  // wait is cut into slices of 20 ms with events served in between, since a plain wait would leave
  // the request unanswered. After ten seconds the loop gives up and whatever has arrived is
  // returned.
  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", selection});
  QElapsedTimer timer;
  timer.start();
  while (!xclip.waitForFinished(20) && timer.elapsed() < 10000) QApplication::processEvents();
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

// The reminder check armed by the first activation must not fire over the
// vault the close has shut (it would raise a box over no window).
TEST_F(MainWindowTest, TheCloseStopsTheReminderCheck) {
  TfMainPW& w = Open(A);
  QElapsedTimer timer;
  timer.start();
  while (!w.tmRemember->isActive() && timer.elapsed() < 5000) WaitMs(10);
  ASSERT_TRUE(w.tmRemember->isActive());
  w.close();
  ASSERT_FALSE(w.tmRemember->isActive());
  ASSERT_FALSE(w.tmClear->isActive());
  // Longer than the second the check waits, so a timer that was still running would have fired by
  // now.
  WaitMs(1300);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, TheCloseOverwritesOurSecretButNotAnotherProgramsText) {
  TfMainPW& w = Open(A);
  w.CopyToClipboard("Secret-0000000000001");
  EXPECT_EQ(ReadSelection("clipboard"), "Secret-0000000000001");
  // Selected somewhere in the program, the secret is in PRIMARY too.
  QApplication::clipboard()->setText("Secret-0000000000001", QClipboard::Selection);
  w.close();
  EXPECT_EQ(ReadSelection("clipboard"), TClipboardHolder::Overwritten);
  EXPECT_EQ(ReadSelection("primary"), TClipboardHolder::Overwritten);
  EXPECT_FALSE(FDM.DBqlvPW->Connected());

  TfMainPW& again = Open(A);
  again.CopyToClipboard("Secret-0000000000002");
  QProcess xclip;
  // Another program takes over the clipboard. xclip offers the text only after its input has
  // ended, hence the closed channel and the loop that waits for the new text.
  xclip.start("xclip", {"-i", "-selection", "clipboard"});
  xclip.write("someone else's text");
  xclip.closeWriteChannel();
  QElapsedTimer timer;
  timer.start();
  while (ReadSelection("clipboard") != "someone else's text" && timer.elapsed() < 10000) WaitMs(50);
  again.close();
  // The clipboard no longer holds the copied secret, so the close has to leave it alone.
  EXPECT_EQ(ReadSelection("clipboard"), "someone else's text");
  xclip.kill();
  xclip.waitForFinished();
  // The vault is free again: another component opens it alone.
  TdmZaDo other;
  // An exclusive open fails while any other connection exists, so success shows that the closed
  // windows released the vault.
  other.DBqlvPW->SetExclusive(true);
  EXPECT_TRUE(other.DB_Open(Utf8ToWide(FDir)));
  other.DB_Close();
}

// Links go to a fake xdg-open that writes down what it was asked.
class MainWindowLinkTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // Qt looks for the desktop's opener once a process and keeps its path:
    // the stand-in lies in one folder for the whole program and writes to
    // the log of the case that runs.
    static const QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const std::string opener = bin.filePath("xdg-open").toStdString();
    // The script is written for the first case and reused by the later ones, since the folder
    // lasts as long as the process.
    if (!std::filesystem::exists(opener)) {
      // Appends its first argument as one line per call; the path of the log is read from the
      // environment at that moment.
      std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> \"$QLV_OPENED_LOG\"\n";
      std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    }
    qputenv("QLV_OPENED_LOG", QByteArray::fromStdString(PathOf("opened.log")));
    FSavedPath = qgetenv("PATH");
    // Placed in front, so that this opener is found before an installed one. The old value is kept
    // for TearDown.
    qputenv("PATH", bin.path().toLocal8Bit() + ":" + FSavedPath);
  }
  void TearDown() override {
    qputenv("PATH", FSavedPath);
    qunsetenv("QLV_OPENED_LOG");
    MainWindowTest::TearDown();
  }
  // The opener runs as a separate process, so the log is polled for up to five seconds. When the
  // time runs out, the lines found so far are returned and the caller's size check fails.
  QStringList Opened(int expected) {
    QElapsedTimer timer;
    timer.start();
    QStringList lines;
    while (timer.elapsed() < 5000) {
      lines = QString::fromStdString(vaulttest::ReadWholeFile(PathOf("opened.log"))).split('\n', Qt::SkipEmptyParts);
      if (lines.size() >= expected) break;
      WaitMs(50);
    }
    return lines;
  }
  QByteArray FSavedPath;
};

TEST_F(MainWindowLinkTest, DocumentsMailAndWebAddressesReachTheDesktopOnlyWhenSafe) {
  std::ofstream(PathOf("TavroPW.ini")) << "[GENERAL]\nLanguage=EN\n[LANG]\nDE=Deutsch\nEN=English\n";
  TfMainPW& w = Open(A);
  // Points the window at the test folder, where the document written below is found in place of an
  // installed one.
  w.sPath = QString::fromStdString(PathOf(""));
  std::ofstream(PathOf("TavroVKT_QuickStart_DE.pdf")) << "%PDF";
  w.actHelp->trigger();
  w.actSupportMail->trigger();
  EXPECT_FALSE(w.actEBK->isEnabled());
  // The action is disabled and must do nothing, so two lines are expected in the log and not
  // three.
  w.actEBK->trigger();
  QStringList opened = Opened(2);
  ASSERT_EQ(opened.size(), 2);
  EXPECT_TRUE(opened[0].endsWith("TavroVKT_QuickStart_DE.pdf"));
  EXPECT_TRUE(opened[1].startsWith("mailto:"));
  EXPECT_TRUE(opened[1].endsWith("?subject=TAVRO%20VKT"));

  // An address is opened only as a web address. Blanks have their own message, while file paths
  // and other schemes get the general one. The last case has no scheme and contains a blank, and
  // is still opened.
  const struct {
    const char16_t* Address;
    const char* Box;  // empty: opened
  } cases[] = {{u"   ", "MsgErrorURLEmpty"},
               {u"file:/etc/passwd", "MsgErrorGeneral"},
               {u"/etc/passwd", "MsgErrorGeneral"},
               {u"javascript:alert(1)", "MsgErrorGeneral"},
               {u"www.example.org/a b", ""}};
  int expected = 2;
  for (const auto& c : cases) {
    // Sets the address on all of the account's entries, so it does not matter which one is current
    // after the reload.
    Exec({u"UPDATE PW SET PW_URL1 = " + QuotedStr(c.Address) + u" WHERE OP_KEY = " + QuotedStr(A)});
    w.UpdateQuery();
    test::TBoxWatcher boxes;
    w.actURL->trigger();
    if (*c.Box) {
      EXPECT_EQ(boxes.Texts(), QStringList{MainEN(c.Box)}) << WideToUtf8(c.Address);
    } else {
      ++expected;
      EXPECT_EQ(boxes.Boxes(), 0);
    }
  }
  // Checked after the loop: an address that was refused with a box but opened all the same would
  // add a line here.
  opened = Opened(expected);
  ASSERT_EQ(opened.size(), expected);
  // The missing scheme is filled in as http, and the blank is encoded as %20.
  EXPECT_EQ(opened.back(), "http://www.example.org/a%20b");
}

TEST_F(MainWindowLinkTest, EveryShortcutTriggersItsAction) {
  TfMainPW& w = Open(A);
  // Set in the row and in the window, since the action is enabled only when a document is stored.
  Exec({u"UPDATE Options SET OP_EBK = '/nowhere.pdf' WHERE OP_KEY = " + QuotedStr(A)});
  w.sEBK = "/nowhere.pdf";
  w.actEBK->setEnabled(true);
  w.tmRemember->stop();  // the check would hide it again
  w.actReminder->setEnabled(true);
  w.actReminder->setVisible(true);
  QApplication::setActiveWindow(&w);
  // Modal windows the actions open are closed again at once.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      if (auto* box = qobject_cast<QMessageBox*>(dialog))
        box->button(box->buttons().first() != nullptr ? box->standardButton(box->buttons().first())
                                                      : QMessageBox::NoButton)
            ->click();
      else
        dialog->reject();
    }
  });
  closer.start(20);
  test::TBoxWatcher boxes(QMessageBox::No);
  int tried = 0;
  for (QAction* action : w.actions()) {
    // The closing action is left for the end, because no other shortcut could be tried after it.
    if (action->shortcut().isEmpty() || action == w.actCloseProggi) continue;
    // Each shortcut starts from the entries page, wherever the action before it has led.
    w.actTabPW->trigger();
    // A dialog an action opened took the activation with it.
    QApplication::setActiveWindow(&w);
    w.ndbgMain->setFocus();
    QSignalSpy spy(action, &QAction::triggered);
    QTest::keySequence(&w, action->shortcut());
    WaitMs(30);
    EXPECT_EQ(spy.count(), 1) << action->objectName().toStdString();
    ++tried;
  }
  // The number of shortcuts besides the closing one. It guards against shortcuts that disappear
  // unnoticed and has to be adjusted when one is added or removed.
  EXPECT_EQ(tried, 20);
  QApplication::setActiveWindow(&w);
  QTest::keySequence(&w, w.actCloseProggi->shortcut());
  EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, TheSkinChooserOffersTheBuiltInSkinsAndRecoloursBothGrids) {
  TfMainPW& w = Open(A);
  const QString before = w.ndbgCat->styleSheet();
  // Shows the real chooser without waiting for a user, checks that it offers at least two skins,
  // and then answers with a fixed one.
  w.ChooseSkin = [](QString& skin, QString& skinDir) {
    TSkinChooser chooser(skin, skinDir);
    chooser.show();
    EXPECT_GE(chooser.slbSkins->count(), 2);
    test::SaveScreenshot(chooser, "skin_chooser");
    skin = "graphite (internal)";
    return true;
  };
  w.actSkin->trigger();
  EXPECT_EQ(w.sSkin, "graphite (internal)");
  EXPECT_NE(w.ndbgCat->styleSheet(), before);
  test::SaveScreenshot(w, "main_de_entries_graphite");
  // The choice is written twice, to the settings file and to the account's row.
  EXPECT_EQ(TMemIniFile(PathOf("TavroPW.ini")).ReadString("GENERAL", "Skin", ""), "graphite (internal)");
  const auto options = vaulttest::DumpedRows(PathOf(kVaultFileName), "Options");
  const int row = vaulttest::Cell(options, 1, "OP_User") == "user1" ? 1 : 2;
  EXPECT_EQ(vaulttest::Cell(options, row, "OP_Skin"), "graphite (internal)");
  // Ends on the skin that a new account gets, so the test does not finish in graphite.
  w.ChooseSkin = [](QString& skin, QString&) {
    skin = "GPlus (internal)";
    return true;
  };
  w.actSkin->trigger();
}

}  // namespace
}  // namespace qlv::vault

namespace qlv::vault {
namespace {

// Every text the main window and its editors ask for is in both shipped
// files, and each file applies without a box.
TEST_F(MainWindowTest, BothLanguageFilesHoldEveryKeyTheWindowsAskFor) {
  // The message keys that the loop looks up in both files. A key newly used by one of these
  // windows has to be added here to be covered.
  const char* messages[] = {"MsgCatAll",      "MsgErrorGeneral",     "MsgErrorURLEmpty",   "MsgErrorPrintPW",
                            "MsgGridSort",    "MsgGridSortAsc",      "MsgGridSortDesc",    "MsgLiz",
                            "MsgUser",        "MsgUserKey1",         "MsgUserKey2",        "MsgUserKey3",
                            "MsgUserKey4",    "MsgQuestionDelEntry", "MsgQuestionDelRec1", "MsgQuestionDelRec2",
                            "MsgRecRef1",     "MsgRecRef2",          "MsgReminder1",       "MsgReminder2",
                            "MsgReminder3",   "MsgErrorCat1",        "MsgEntryChanged",    "MsgCatChanged",
                            "MsgChangedChoice", "MsgEntryGone",      "MsgCatGone",         "MsgReload",
                            "MsgOverwrite"};
  TfMainPW& w = Open(A);
  TfCat editor(FDM, w);
  TfRemember reminders(FDM, w);
  for (const char* code : {"DE", "EN"}) {
    const QString file = test::ShippedFile(QString("TavroPW_%1.lng").arg(code));
    const TMemIniFile ini(file.toStdString());
    for (const char* key : messages) EXPECT_TRUE(ini.ValueExists("MESSAGES", key)) << code << " " << key;
    for (QWidget* form : std::initializer_list<QWidget*>{&w, &editor, &reminders}) {
      // Sections in the language file are named after the form's object name, and those of its
      // parts after form and part joined by a dot.
      const std::string prefix = form->objectName().toStdString();
      EXPECT_TRUE(ini.SectionExists(prefix)) << code << " " << prefix;
      // Direct children only, because widgets inside the form can own actions that have no place
      // in the language files.
      for (QAction* action : form->findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
        if (action->objectName().isEmpty()) continue;
        EXPECT_TRUE(ini.SectionExists(prefix + "." + action->objectName().toStdString()))
            << code << " " << prefix << "." << action->objectName().toStdString();
      }
      for (QLabel* label : form->findChildren<QLabel*>()) {
        const QString name = label->objectName();
        // Labels named this way are left out of the check; any other label whose name starts with
        // "slbl" needs a section in both files.
        if (!name.startsWith("slbl") || name.startsWith("slblTitle") || name == "slblSkinName" || name == "slblPWClose") continue;
        EXPECT_TRUE(ini.SectionExists(prefix + "." + name.toStdString())) << code << " " << prefix << "." << name.toStdString();
      }
      test::TBoxWatcher boxes;
      // Applying the file has to go through without a box for each form in each language.
      ApplyLangCaptions(form, file, true);
      EXPECT_EQ(boxes.Boxes(), 0) << code << " " << prefix;
    }
    // A caption that still starts with "_", or a column header that still shows a field name,
    // would mean that the text was not replaced.
    EXPECT_FALSE(w.actDelete->text().startsWith("_")) << code;
    EXPECT_FALSE(w.FModelPW->headerData(0, Qt::Horizontal).toString().startsWith("PW_")) << code;
  }
}

}  // namespace
}  // namespace qlv::vault

namespace qlv::vault {
namespace {

TEST_F(MainWindowTest, KeysTypedBeforeTheFirstActivationGoNowhere) {
  // Built without Open, which would show the window at once; the keys have to arrive before that.
  TfMainPW w(FDM, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
  w.sUser = A;
  QSignalSpy opened(w.actOpen, &QAction::triggered);
  // Keys sent to the hidden window must be dropped, or something typed during the login would end
  // up in a field or open an entry.
  QTest::keyClicks(w.sedtPathEBook1, "typed ahead");
  QTest::keyClick(w.ndbgMain, Qt::Key_Return);
  EXPECT_EQ(w.sedtPathEBook1->text(), "");
  EXPECT_EQ(opened.count(), 0);
  w.show();
  EXPECT_FALSE(w.bStart);
  // The same field accepts keys after the first activation, so the block ends there.
  QTest::keyClicks(w.sedtPathEBook1, "now");
  EXPECT_EQ(w.sedtPathEBook1->text(), "now");
  // Without the account's entry key the editor shows a box for the secret.
  test::TBoxWatcher boxes;
  // Registered before Return is pressed, because the editor opens modally and has to be closed for
  // the test to go on.
  OnNextDialog<TfPW>([](TfPW& editor) { editor.reject(); });
  QTest::keyClick(w.ndbgMain, Qt::Key_Return);
  EXPECT_EQ(opened.count(), 1);
  w.close();
}

// Pictures of the windows in English and in the graphite skin.
TEST_F(MainWindowTest, WindowsRenderInEnglishAndInTheGraphiteSkin) {
  std::ofstream(PathOf("TavroPW.ini")) << "[GENERAL]\nLanguage=EN\n[LANG]\nDE=Deutsch\nEN=English\n";
  Exec({u"UPDATE Options SET OP_Skin = 'graphite (internal)' WHERE OP_KEY = " + QuotedStr(A)});
  // Makes one entry overdue, so that the reminder action is offered and its list has one row.
  Exec({u"UPDATE PW SET PW_Expiration = 1, PW_ExpirationDate = TODATE('2020-01-01', 'YYYY-MM-DD'), "
        u"PW_RememberExpireDate = 3 WHERE PW_Desc = 'Entry 2'"});
  TfMainPW& w = Open(A);
  EXPECT_EQ(w.sSkin, "graphite (internal)");
  EXPECT_EQ(w.slbCat->item(0)->text(), MainEN("MsgCatAll"));
  test::SaveScreenshot(w, "main_en_entries_graphite");
  w.actTabCat->trigger();
  test::SaveScreenshot(w, "main_en_categories_graphite");
  w.actOptions->trigger();
  test::SaveScreenshot(w, "main_en_options_graphite");
  OnNextDialog<TfCat>([](TfCat& editor) {
    EXPECT_EQ(editor.windowTitle(), "TAVRO Keldrin - Edit Category");
    test::SaveScreenshot(editor, "category_editor_en_graphite");
    editor.actCatCancel->trigger();
  });
  w.actNewCat->trigger();
  OnNextDialog<TfRemember>([](TfRemember& list) {
    EXPECT_EQ(list.windowTitle(), "TAVRO Keldrin - Reminder");
    EXPECT_EQ(list.FModel->rowCount(), 1);
    test::SaveScreenshot(list, "reminders_en_graphite");
    list.actRemClose->trigger();
  });
  // Offered by the window's own check once it has run: the check firing
  // while the list shows would close the query the list reads.
  ASSERT_TRUE(vaulttest::WaitUntil([&] { return w.actReminder->isEnabled(); }));
  w.actReminder->trigger();
  // Returns to the default skin once the pictures have been taken.
  w.ChooseSkin = [](QString& skin, QString&) {
    skin = "GPlus (internal)";
    return true;
  };
  w.actSkin->trigger();
}

}  // namespace
}  // namespace qlv::vault

namespace qlv::vault {
namespace {

TEST_F(MainWindowTest, ACopiedSecretIsOverwrittenAfterTheDelayUnlessTheDelayIsOff) {
  TfMainPW& w = Open(A);
  // One second instead of the default 60, which keeps the wait short.
  w.iTimer = 1;
  w.CopyToClipboard("Secret-0000000000003");
  // Copying alone does not start the countdown; it is a separate call.
  w.StartTimer();
  EXPECT_TRUE(w.tmClear->isActive());
  // The timer stops once it has fired, so its end marks the moment when the clipboard must have
  // been overwritten.
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return !w.tmClear->isActive(); }));
  EXPECT_EQ(ReadSelection("clipboard"), TClipboardHolder::Overwritten);
  w.iTimer = 0;  // a stored 0 still switches it off
  w.CopyToClipboard("Secret-0000000000004");
  w.StartTimer();
  EXPECT_FALSE(w.tmClear->isActive());
  // With a delay of 0 no timer runs, and the copied text stays on the clipboard.
  EXPECT_EQ(ReadSelection("clipboard"), "Secret-0000000000004");
}

}  // namespace
}  // namespace qlv::vault
