// The main window's stored geometry after OK on the options page, and the
// category editor and reminder list as they look in every language and
// built-in skin.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>

#include "app/vault/DataModule.h"
#include "app/vault/MainLists.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/fCat.h"
#include "app/vault/fMainPW.h"
#include "app/vault/fRemember.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVGridModel.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

// A date as the grids show it: the locale's short form with the full year.
QString LookShortDate(const QDate& date) {
  // The default locale is used so that the expected text follows the machine the test runs on.
  const QLocale locale;
  QString format = locale.dateFormat(QLocale::ShortFormat);
  // A format such as "dd.MM.yy" becomes "dd.MM.yyyy". Without the test, a format that already has
  // four letters would end up with eight.
  if (!format.contains("yyyy")) format.replace("yy", "yyyy");
  return locale.toString(date, format);
}

// Account "user1" of three categories and ten entries.
class MainWindowLookTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    SetApplicationTitle("TAVRO Keldrin");
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {1, 3, 10});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    FUser = FDM.AccountsNamed(u"user1").at(0).Key;
  }
  void TearDown() override {
    // The window works on FDM by reference, so it has to go before the database is closed.
    FWindow.reset();
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }
  TfMainPW& Open() {
    FWindow = std::make_unique<TfMainPW>(FDM, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
    // The account must be set before show(), because the first showing loads its options and
    // lists.
    FWindow->sUser = FUser;
    // Returning false means that no skin was chosen. The stub keeps a modal chooser from stopping
    // a test.
    FWindow->ChooseSkin = [](QString&, QString&) { return false; };
    FWindow->show();
    return *FWindow;
  }
  void Exec(const TSqlLines& lines) {
    // Closes the shared query, so that the next statement finds it free.
    ExecSql(*FDM.qryTmp, lines);
    FDM.qryTmp->Close();
  }

  TdmZaDo FDM;
  std::u16string FUser;
  std::unique_ptr<TfMainPW> FWindow;
};

TEST_F(MainWindowLookTest, OkAfterAChangePutsBackTheStoredGeometryAndOkWithoutOneKeepsTheWindowWhereItIs) {
  // Stored before Open, since the window reads its options when it is first shown.
  Exec({u"UPDATE Options SET OP_WindowMax = FALSE, OP_WindowLeft = 30, OP_WindowTop = 40, OP_WindowWidth = 900, "
        u"OP_WindowHeight = 600 WHERE OP_KEY = " + QuotedStr(FUser)});
  TfMainPW& w = Open();
  const QRect stored(30, 40, 900, 600);
  // Geometry takes effect through the event loop and the window system, so it is awaited instead
  // of being compared at once.
  ASSERT_TRUE(vaulttest::WaitUntil([&] { return w.geometry() == stored; })) << w.geometry().x() << "," << w.geometry().y();

  const QRect moved(120, 90, 1000, 700);
  w.setGeometry(moved);
  ASSERT_TRUE(vaulttest::WaitUntil([&] { return w.geometry() == moved; }));
  w.actOptions->trigger();
  w.actOptOK->trigger();
  // The wait is expected to run out: for 300 ms nothing may move the window, because OK without a
  // change leaves the geometry alone.
  EXPECT_FALSE(vaulttest::WaitUntil([&] { return w.geometry() != moved; }, 300));

  w.actOptions->trigger();
  // Any new value marks the options as changed; adding 5 to the fixture's value is enough. OK then
  // applies the stored options again, including the position saved before the window was moved.
  w.sspnedtTimer->setValue(w.sspnedtTimer->value() + 5);
  EXPECT_TRUE(w.bOptChanged);
  w.actOptOK->trigger();
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return w.geometry() == stored; }))
      << w.geometry().x() << "," << w.geometry().y() << " " << w.geometry().width() << "x" << w.geometry().height();
  EXPECT_EQ(w.sPageControl->currentIndex(), 0);
}

// Language code and built-in skin.
class MainWindowLookEveryWay : public MainWindowLookTest,
                               public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(MainWindowLookEveryWay, CategoryEditorAndReminderListShowDatesAsDates) {
  const auto [code, skin] = GetParam();
  // Builds a name for the picture files from the language and the first word of the skin: "DE" and
  // "graphite (internal)" give "de_graphite".
  const QString name = QString(code).toLower() + "_" + QString(skin).section(' ', 0, 0).toLower();
  // The language comes from the settings file and the skin from the account's row, so both are
  // prepared before the window opens.
  std::ofstream(PathOf("TavroPW.ini")) << "[GENERAL]\nLanguage=" << code << "\n[LANG]\nDE=Deutsch\nEN=English\n";
  Exec({u"UPDATE Options SET OP_Skin = " + QuotedStr(Utf8ToWide(skin)) + u" WHERE OP_KEY = " + QuotedStr(FUser)});
  // One entry that expired long ago, so the reminder list has exactly one row with a known date.
  Exec({u"UPDATE PW SET PW_Expiration = 1, PW_ExpirationDate = TODATE('2020-01-31', 'YYYY-MM-DD'), "
        u"PW_RememberExpireDate = 3 WHERE PW_Desc = 'Entry 2'"});
  const auto categories = vaulttest::DumpedRows(PathOf(kVaultFileName), "Category");
  // The first ten characters are the ISO date, whatever follows them in the cell.
  const QDate created = QDate::fromString(vaulttest::Cell(categories, 1, "CA_Created").left(10), Qt::ISODate);
  ASSERT_TRUE(created.isValid());

  TfMainPW& w = Open();
  EXPECT_EQ(w.sSkin, skin);
  EXPECT_EQ(w.sLang, code);
  test::SaveScreenshot(w, "main_" + name + "_entries");
  w.actOptions->trigger();
  test::SaveScreenshot(w, "main_" + name + "_options");
  w.actTabCat->trigger();
  // Every category of the fixture was made on the same day.
  ASSERT_EQ(w.FModelCat->rowCount(), 3);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(w.FModelCat->index(r, 2).data().toString(), LookShortDate(created));
  test::SaveScreenshot(w, "main_" + name + "_categories");

  w.ndbgCat->selectRow(0);
  // Registered before the action is triggered, because the trigger returns only after the modal
  // editor has closed. The init-capture gives the lambda a variable of its own for the structured
  // binding, which some compilers refuse to capture directly.
  vaulttest::OnNextDialog<TfCat>([&, code = code](TfCat& editor) {
    EXPECT_EQ(editor.sedtCreated->text(), LookShortDate(created));
    EXPECT_EQ(editor.windowTitle(), QString(code) == "DE" ? "TAVRO Keldrin - Kategorie bearbeiten"
                                                          : "TAVRO Keldrin - Edit Category");
    test::SaveScreenshot(editor, "category_editor_existing_" + name);
    // Closing the editor is what lets the trigger below return.
    editor.actCatCancel->trigger();
  });
  w.actOpenCat->trigger();

  vaulttest::OnNextDialog<TfRemember>([&](TfRemember& list) {
    ASSERT_EQ(list.FModel->rowCount(), 1);
    EXPECT_EQ(list.FModel->index(0, 1).data().toString(), LookShortDate(QDate(2020, 1, 31)));
    test::SaveScreenshot(list, "reminders_due_" + name);
    list.actRemClose->trigger();
  });
  // The window's own check (a second after it showed) offers the list; the
  // list opened before it ran would see the check's query take its rows.
  ASSERT_TRUE(vaulttest::WaitUntil([&] { return w.actReminder->isEnabled(); }));
  w.actReminder->trigger();
}

// Four runs: both languages, each with both skins.
INSTANTIATE_TEST_SUITE_P(LanguagesAndSkins, MainWindowLookEveryWay,
                         ::testing::Values(std::make_pair("DE", "GPlus (internal)"),
                                           std::make_pair("DE", "graphite (internal)"),
                                           std::make_pair("EN", "GPlus (internal)"),
                                           std::make_pair("EN", "graphite (internal)")));

}  // namespace
}  // namespace qlv::vault
