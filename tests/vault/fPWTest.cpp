/*
 * Drives the vault's entry editor end to end against a real vault file: each test starts the main
 * window for account A, opens the editor on a new or the currently selected entry, changes its
 * widgets and triggers its actions. Results are then checked in two ways: in the widgets, and in
 * rows dumped from the file, whose sealed secrets an outside oracle opens. The query behind the
 * main list is shared state: its current row decides which existing entry the editor loads, so a
 * test refreshes it after changing the table and selects again before opening an editor. Modal
 * boxes and dialogs block the triggering call, so their watcher or handler has to be in place
 * before the trigger.
 */
#include "app/vault/fPW.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/vault/DataModule.h"
#include "app/vault/EntryStatements.h"
#include "app/vault/MainLists.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/VaultText.h"
#include "app/vault/fCat.h"
#include "app/vault/fKey.h"
#include "app/vault/fMainPW.h"
#include "app/vault/fRemember.h"
#include "engine/components/QLVQuery.h"
#include "gui/GuiTestSupport.h"
#include "platform/dataset/QLVField.h"
#include "platform/gui/QLVGridModel.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/gui/QLVRadioGroup.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

// Focus comes to `edit` as a click or Tab would bring it.
void Enter(QWidget* edit) {
  // The event is sent directly rather than through setFocus(), so it does not depend on the window
  // system making the window active. sendEvent() returns only after the edit and its event filters
  // have handled it, so a test can check the result on the next line.
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(edit, &in);
}

// Two accounts, A ("user1") and B ("user2"), each of three categories and
// ten entries; the main window runs for A with A's entry key.
class EntryEditorTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    SetApplicationTitle("TAVRO Keldrin");
    // Other tests count on these numbers: three categories plus the all-categories item make 4
    // combo entries, and ten entries plus one new one make 11 list rows.
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {2, 3, 10});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    // Fetches the account rows for their keys and A's stored master password, which serves twice:
    // here it yields A's entry key, and later the oracle needs it to open secrets. The assertions
    // in this method matter, because a fatal failure in SetUp() keeps the test body from running
    // without a key.
    const TAccountRow a = FDM.AccountsNamed(u"user1").at(0);
    A = a.Key;
    B = FDM.AccountsNamed(u"user2").at(0).Key;
    FStoredA = WideToUtf8(a.StoredPassword);
    ASSERT_TRUE(VerifyMasterPassword("pw", FStoredA, &FKeyA));
  }
  void TearDown() override {
    // The expiry test changes the process-wide default locale; resetting it here keeps that from
    // reaching later tests, even when that test stops early.
    QLocale::setDefault(QLocale::c());
    // The window works on FDM, so it goes before the database is closed, and the base class cleans
    // up last, in the reverse order of SetUp().
    FWindow.reset();
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }
  TfMainPW& Main(const char* lang = "DE") {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the window is constructed below with the same folder.
    std::ofstream(PathOf("TavroPW.ini")) << "[GENERAL]\nLanguage=" << lang << "\n[LANG]\nDE=Deutsch\nEN=English\n";
    // A second call in the same test builds the new window first and then destroys the old one, as
    // the assignment happens last. Editors made for the old window must be gone by then; in the
    // looping tests they end with the round.
    FWindow = std::make_unique<TfMainPW>(FDM, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
    FWindow->sUser = A;
    FWindow->ChooseSkin = [](QString&, QString&) { return false; };
    FWindow->show();
    // Login is bypassed: the account is set directly in sUser and the key copied in here. Without
    // this step an editor could not seal or open secrets, which is the state a later test creates
    // by clearing the key.
    FWindow->EntryKey().Assign(FKeyA.Bytes());
    return *FWindow;
  }
  // An editor shown without a modal loop, as its opener would set it up.
  std::unique_ptr<TfPW> Editor(TfMainPW& w, bool isNew, bool fromReminders = false) {
    // Both flags are set before show(), because showing the editor is what loads the entry: a
    // secret that fails to open raises its box inside this call. A test that expects a box while
    // opening therefore needs its watcher before calling this helper.
    auto editor = std::make_unique<TfPW>(FDM, w, w.EntryKey(), &w);
    editor->bPWNew = isNew;
    editor->bRem = fromReminders;
    editor->show();
    return editor;
  }
  // Moves the entry list to the entry described `desc`.
  void SelectEntry(const QString& desc) {
    // Leaves the query's cursor on the match, which is how the entry reaches an editor opened with
    // isNew false. FAIL() ends only this helper, not the calling test, so a missing entry is
    // reported here and the test goes on with the cursor past the end.
    TQLVQuery& query = *FDM.qryPW;
    for (query.First(); !query.Eof(); query.Next())
      if (QString::fromStdU16String(query.FieldByName("PW_Desc").AsWideString()).trimmed() == desc) return;
    FAIL() << "no entry " << desc.toStdString();
  }
  // Reads the file afresh on each call, so a result taken before a save does not show it. Row 0
  // holds the column names; entries start at row 1.
  std::vector<QStringList> Entries() { return vaulttest::DumpedRows(PathOf(kVaultFileName), "PW"); }
  // The dumped row of the entry described `desc`; 0 when there is none.
  size_t EntryRow(const std::vector<QStringList>& rows, const QString& desc) {
    // Starting at 1 skips the header row, which frees 0 to mean not found. The first match wins
    // whatever its account, and both accounts hold entries named "Entry 1" to "Entry 10", so a
    // test that deletes A's row has to compare OP_KEY as well.
    for (size_t r = 1; r < rows.size(); ++r)
      if (vaulttest::Cell(rows, r, "PW_Desc").trimmed() == desc) return r;
    return 0;
  }
  // The stored secret as the outside oracle opens it.
  std::string Opened(const std::vector<QStringList>& rows, size_t row, const char* column) {
    // A secret is bound to its row and column: the oracle needs the row's PW_KEY and the column
    // name besides the master password and the sealed text. The stored password is always A's, so
    // the row must belong to A.
    return vaulttest::RunOracle({"open", "pw", FStoredA, vaulttest::Cell(rows, row, column).trimmed().toStdString(),
                                 vaulttest::Cell(rows, row, "PW_KEY").toStdString(), column});
  }
  int32_t Exec(const TSqlLines& lines) {
    // Returns the number of rows the statement touched, which tests compare with 1 or 0 to prove
    // that a WHERE clause hit what they meant. It runs on qryTmp so that the main list's query
    // keeps its place.
    const int32_t n = ExecSql(*FDM.qryTmp, lines);
    FDM.qryTmp->Close();
    return n;
  }

  TdmZaDo FDM;
  std::u16string A, B;
  std::string FStoredA;
  TEntryKey FKeyA;
  // Declared after FDM so that it is destroyed first, should the window outlive TearDown().
  std::unique_ptr<TfMainPW> FWindow;
};

TEST_F(EntryEditorTest, ANewLoginEntryIsSavedWithItsPasswordSealedAndItsQuotesIntact) {
  TfMainPW& w = Main();
  auto e = Editor(w, true);
  EXPECT_EQ(e->windowTitle(), "TAVRO Keldrin - Passwort bearbeiten");
  EXPECT_EQ(e->spcPW->currentWidget(), e->stbsPW);
  EXPECT_TRUE(e->sckbCP->isEnabled());
  EXPECT_EQ(e->sedtPW->echoMode(), QLineEdit::Normal) << "a new entry's secrets are typed in plain view";
  EXPECT_FALSE(e->actPWShowPW->isVisible());
  EXPECT_FALSE(e->actPWSave->isEnabled());
  // The three fixture categories plus the all-categories item, which sits at index 0 and stands
  // for no category when saved.
  EXPECT_EQ(e->scbCat->count(), 4);
  EXPECT_EQ(e->scbCat->currentIndex(), 0);
  EXPECT_FALSE(e->sdedtExpire->isEnabled());

  // Typed key by key, unlike the fields below, to show that real input switches Save on. The
  // quotes of both kinds here, the doubled quote, the "?" and the SQL text in the notes would each
  // break a statement that did not quote its values properly.
  QTest::keyClicks(e->sedtDesc, "Bob's \"bank\"");
  EXPECT_TRUE(e->actPWSave->isEnabled());
  e->sedtDesc2->setText("second ''");
  e->scbCat->setCurrentIndex(2);
  e->sedtURL->setText("https://bank.example/?a='1'");
  e->sedtMail->setText("o'brien@bank.example");
  e->smemText->setPlainText("line 1\nit's line 2; DROP TABLE PW; --");
  e->sedtUserName->setText("o'brien");
  // A generated password of the longest length, every class.
  const QString password = "aB3$'\"%&/()=?x9Zq!#*+,-.:;<>@[]^_`{|}~kLmNoPqRsTuV";
  ASSERT_EQ(password.size(), 50);
  e->sedtPW->setText(password);
  // A PIN typed on the other page and left there is not kept.
  e->sckbCP->click();
  e->sedtPINCP->setText("9999");
  e->sckbCP->click();
  EXPECT_EQ(e->spcPW->currentWidget(), e->stbsPW);
  e->actPWSave->trigger();
  EXPECT_FALSE(e->isVisible());

  const auto rows = Entries();
  // The width of the header row is the number of columns in the table, so a column added to or
  // dropped from PW shows up here.
  EXPECT_EQ(rows.at(0).size(), 21);
  const size_t r = EntryRow(rows, "Bob's \"bank\"");
  ASSERT_NE(r, 0u);
  EXPECT_EQ(vaulttest::Cell(rows, r, "OP_KEY").trimmed(), QString::fromStdU16String(A));
  // The list items have the form name=key. The key is taken after the last "=", since a name may
  // itself contain one, and combo index 2 corresponds to item 2 of the list.
  EXPECT_EQ(vaulttest::Cell(rows, r, "CA_KEY").trimmed(), w.slCat[2].section('=', -1));
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Desc2").trimmed(), "second ''");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Username").trimmed(), "o'brien");
  // A "?" in a statement makes the query rewrite its text, with CR LF
  // breaks; the editor shows either alike.
  EXPECT_TRUE(QStringList({"line 1\\nit's line 2; DROP TABLE PW; --", "line 1\\r\\nit's line 2; DROP TABLE PW; --"})
                  .contains(vaulttest::Cell(rows, r, "PW_Text")))
      << vaulttest::Cell(rows, r, "PW_Text").toStdString();
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_URL1").trimmed(), "https://bank.example/?a='1'");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Mail1").trimmed(), "o'brien@bank.example");
  // The dump writes NULL as \N. An unused text column may hold either NULL or an empty string, and
  // the test accepts both.
  for (const char* empty : {"PW_URL2", "PW_Mail2", "PW_Attach1", "PW_Attach2"})
    EXPECT_TRUE(QStringList({"", "\\N"}).contains(vaulttest::Cell(rows, r, empty).trimmed())) << empty;
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_CP"), "FALSE");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Expiration"), "0");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_ExpirationDate"), "\\N");
  // The prefix alone shows only that the value has the sealed form; the next check has the oracle
  // open it and compares all 50 characters.
  EXPECT_TRUE(vaulttest::Cell(rows, r, "PW_PW").startsWith("$1$"));
  EXPECT_EQ(Opened(rows, r, "PW_PW"), password.toStdString());
  for (const char* empty : {"PW_PIN", "PW_PUK", "PW_PUK2"})
    EXPECT_TRUE(QStringList({"", "\\N"}).contains(vaulttest::Cell(rows, r, empty).trimmed())) << empty;
}

TEST_F(EntryEditorTest, AMobilePhoneEntryStoresNoLoginDataAndItsSecretsSealed) {
  TfMainPW& w = Main();
  auto e = Editor(w, true);
  e->sedtDesc->setText("Phone");
  e->sedtUserName->setText("typed first");
  e->sedtPW->setText("then given up");
  QSignalSpy saveEnabled(e->actPWSave, &QAction::changed);
  // Typing the description has already enabled Save. It is switched off by hand so that the page
  // change that follows would be caught if it switched Save on again.
  e->actPWSave->setEnabled(false);
  e->sckbCP->click();
  EXPECT_EQ(e->spcPW->currentWidget(), e->stbsCP);
  EXPECT_FALSE(e->actPWSave->isEnabled()) << "switching the page changes no data";
  e->sedtPINCP->setText("1234");
  e->sedtPUKCP->setText("12345678");
  // The longest secret, of three UTF-8 bytes a character.
  const QString puk2(kMaxSecretLength, QChar(0x20AC));
  // Three characters beyond the limit are offered and must be cut off by the edit itself. The
  // limit counts characters, not bytes, so the value that gets sealed is 3 * kMaxSecretLength
  // bytes of UTF-8.
  e->sedtPUK2CP->setText(puk2 + "cut");
  EXPECT_EQ(e->sedtPUK2CP->text(), puk2);
  e->actPWSave->trigger();

  const auto rows = Entries();
  const size_t r = EntryRow(rows, "Phone");
  ASSERT_NE(r, 0u);
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_CP"), "TRUE");
  // The user name and password typed before the switch must not reach the file: the kind chosen at
  // the moment of saving decides which fields are stored.
  for (const char* empty : {"PW_Username", "PW_PW"})
    EXPECT_TRUE(QStringList({"", "\\N"}).contains(vaulttest::Cell(rows, r, empty).trimmed())) << empty;
  EXPECT_EQ(Opened(rows, r, "PW_PIN"), "1234");
  EXPECT_EQ(Opened(rows, r, "PW_PUK"), "12345678");
  EXPECT_EQ(QString::fromStdString(Opened(rows, r, "PW_PUK2")), puk2);
  EXPECT_TRUE(vaulttest::Cell(rows, r, "CA_KEY") == "\\N" || vaulttest::Cell(rows, r, "CA_KEY").trimmed().isEmpty());
}

TEST_F(EntryEditorTest, AnExpiryDateIsSavedAsTheSameDayWhateverTheLocale) {
  // The same day typed in two orders: 31 01 2027 for the German format and 01 31 2027 for the
  // American one. Both must be stored as 2027-01-31, so the format affects only what is shown and
  // typed.
  struct {
    const char* Locale;
    const char* Typed;
    const char* Shown;
  } const cases[] = {{"de_DE", "31012027", "31.01.2027"}, {"en_US", "01312027", "01/31/2027"}};
  for (const auto& c : cases) {
    // Set before the window and editor are built, so that the date edit takes its display format
    // from this locale.
    QLocale::setDefault(QLocale(c.Locale));
    TfMainPW& w = Main();
    auto e = Editor(w, true);
    const QString desc = QString("Expires ") + c.Locale;
    e->sedtDesc->setText(desc);
    // Item 1 means the entry expires and item 0 that it never does; choosing 1 enables the date
    // and the number of days for the reminder.
    e->srgPW->SetItemIndex(1);
    EXPECT_TRUE(e->sdedtExpire->isEnabled());
    EXPECT_TRUE(e->sspnedtExpire->isEnabled());
    // Typed over a date whose month has 31 days, section by section.
    e->sdedtExpire->setDate(QDate(2000, 1, 1));
    e->sdedtExpire->setFocus();
    // Puts the cursor in the leftmost section, the day in one locale and the month in the other.
    // From there the date edit moves on by itself once a section is full, so the eight digits need
    // no separators.
    e->sdedtExpire->setCurrentSectionIndex(0);
    e->sdedtExpire->setSelectedSection(e->sdedtExpire->sectionAt(0));
    QTest::keyClicks(e->sdedtExpire, c.Typed);
    EXPECT_EQ(e->sdedtExpire->text(), c.Shown) << c.Locale;
    e->sspnedtExpire->setValue(7);
    e->actPWSave->trigger();
    const auto rows = Entries();
    const size_t r = EntryRow(rows, desc);
    ASSERT_NE(r, 0u) << c.Locale;
    EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Expiration"), "1");
    EXPECT_EQ(vaulttest::Cell(rows, r, "PW_ExpirationDate"), "2027-01-31") << c.Locale;
    EXPECT_EQ(vaulttest::Cell(rows, r, "PW_RememberExpireDate"), "7");
  }
}

TEST_F(EntryEditorTest, NeverSavesNoDateEvenWhenOneWasTyped) {
  TfMainPW& w = Main();
  SelectEntry("Entry 3");
  auto e = Editor(w, false);
  e->srgPW->SetItemIndex(1);
  e->sdedtExpire->setDate(QDate(2030, 5, 6));
  e->sspnedtExpire->setValue(4);
  e->actPWSave->trigger();
  auto rows = Entries();
  size_t r = EntryRow(rows, "Entry 3");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_ExpirationDate"), "2030-05-06");

  // The save went to the table, not to the row the query holds, so the list is read again before
  // the entry is reopened. Otherwise the second editor would start from the old values.
  w.UpdateQuery();
  SelectEntry("Entry 3");
  e = Editor(w, false);
  EXPECT_EQ(e->srgPW->ItemIndex(), 1);
  EXPECT_EQ(e->sdedtExpire->date(), QDate(2030, 5, 6));
  EXPECT_EQ(e->sspnedtExpire->value(), 4);
  EXPECT_TRUE(e->sdedtExpire->isEnabled());
  // Choosing never again only disables the date edit, which still holds 2030-05-06. The save has
  // to go by the choice: the date becomes NULL, while the reminder days keep their 4.
  e->srgPW->SetItemIndex(0);
  EXPECT_FALSE(e->sdedtExpire->isEnabled());
  EXPECT_FALSE(e->sspnedtExpire->isEnabled());
  e->actPWSave->trigger();
  rows = Entries();
  r = EntryRow(rows, "Entry 3");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Expiration"), "0");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_ExpirationDate"), "\\N");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_RememberExpireDate"), "4");
}

TEST_F(EntryEditorTest, AnExistingEntryOpensMaskedWithItsKindFixedAndSaveWaitsForAChange) {
  TfMainPW& w = Main();
  SelectEntry("Entry 5");
  const QString category = QString::fromStdU16String(FDM.qryPW->FieldByName("CA_Name").AsWideString()).trimmed();
  auto e = Editor(w, false);
  EXPECT_EQ(e->sedtDesc->text(), "Entry 5");
  EXPECT_EQ(e->scbCat->currentText(), category);
  EXPECT_EQ(e->sedtUserName->text(), "user1");
  // Fixture secrets are numbered from 0 and entries from 1, so "Entry 5" holds secret 4.
  EXPECT_EQ(e->sedtPW->text(), QString::fromStdU16String(FixtureSecret(4)));
  EXPECT_EQ(e->sedtPW->echoMode(), QLineEdit::Password);

  // The kind of a stored entry cannot be changed, so the box that switches pages is disabled; only
  // a new entry may use it.
  EXPECT_FALSE(e->sckbCP->isEnabled());
  EXPECT_TRUE(e->actPWShowPW->isEnabled());
  EXPECT_TRUE(e->actPWCopyPW->isEnabled());
  EXPECT_FALSE(e->actPWURL->isEnabled());
  // iKind tells which secret the editor's commands apply to: 0 is the password and 2 the PUK,
  // while -1 means none is chosen. Changing the category sets it to -1, and entering a secret's
  // edit sets it again, as the steps below show.
  EXPECT_EQ(e->iKind, 0);
  EXPECT_FALSE(e->actPWSave->isEnabled());
  EXPECT_EQ(e->focusWidget(), e->sedtDesc);

  const int index = e->scbCat->currentIndex();
  // Picks an index that surely differs from the current one: 2 when it is 1, otherwise 1. Setting
  // the same index again would emit no change and prove nothing.
  e->scbCat->setCurrentIndex(index == 1 ? 2 : 1);
  e->scbCat->setCurrentIndex(index);
  EXPECT_TRUE(e->actPWSave->isEnabled()) << "a change back and forth still counts";
  EXPECT_EQ(e->iKind, -1);
  Enter(e->sedtPW);
  EXPECT_EQ(e->iKind, 0);
  // Blanks count as no secret, so there is nothing to show or copy.
  e->sedtPW->setText("   ");
  EXPECT_FALSE(e->actPWShowPW->isEnabled());
  EXPECT_FALSE(e->actPWCopyPW->isEnabled());
  e->sedtURL->setText("x");
  EXPECT_TRUE(e->actPWURL->isEnabled());
  // StoredSecret() answers from the entry as saved. The edit now holds three blanks, so a result
  // read from the edit would differ at once. The PIN, number 1, was never stored and comes back
  // empty.
  EXPECT_EQ(e->StoredSecret(0), FixtureSecret(4)) << "the stored value, not the edit's";
  EXPECT_EQ(e->StoredSecret(1), std::u16string());
  e->actPWCancel->trigger();
  EXPECT_FALSE(e->isVisible());
  EXPECT_TRUE(e->sedtPW->text().isEmpty()) << "the secrets go with the window";
  EXPECT_EQ(Opened(Entries(), EntryRow(Entries(), "Entry 5"), "PW_PW"), WideToUtf8(FixtureSecret(4)))
      << "Cancel writes nothing";
}

TEST_F(EntryEditorTest, AnEntryWithoutACategoryOpensWithNoneSelectedAndKeepsNone) {
  // Run before the window exists, so its first read of the list already sees the NULL. The
  // statement names no account and therefore clears the category of "Entry 6" in both.
  Exec({u"UPDATE PW SET CA_KEY = NULL WHERE PW_Desc = 'Entry 6'"});
  TfMainPW& w = Main();
  SelectEntry("Entry 6");
  auto e = Editor(w, false);
  // No selection at all, not the all-categories item at index 0. Saving without touching the combo
  // must then leave the NULL in place.
  EXPECT_EQ(e->scbCat->currentIndex(), -1);
  e->sedtDesc2->setText("still none");
  e->actPWSave->trigger();
  auto rows = Entries();
  size_t r = EntryRow(rows, "Entry 6");
  EXPECT_EQ(vaulttest::Cell(rows, r, "CA_KEY"), "\\N");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Desc2").trimmed(), "still none");
  // The all-categories item means none too.
  w.UpdateQuery();
  SelectEntry("Entry 7");
  e = Editor(w, false);
  e->scbCat->setCurrentIndex(0);
  e->actPWSave->trigger();
  rows = Entries();
  EXPECT_EQ(vaulttest::Cell(rows, EntryRow(rows, "Entry 7"), "CA_KEY"), "\\N");
}

TEST_F(EntryEditorTest, AnExistingMobileEntryReopensWithItsSecretsAndKeepsThemWhenSaved) {
  TfMainPW& w = Main();
  auto e = Editor(w, true);
  e->sedtDesc->setText("Handy");
  e->sckbCP->click();
  // A PIN of zeros must survive as text; handled as a number it would come back as 0. The PUK is
  // left out on purpose, so that an empty secret lies between two stored ones and any mix-up of
  // their order would show.
  e->sedtPINCP->setText("0000");
  e->sedtPUK2CP->setText("99");
  e->actPWSave->trigger();
  w.UpdateQuery();
  SelectEntry("Handy");
  e = Editor(w, false);
  EXPECT_EQ(e->spcPW->currentWidget(), e->stbsCP);
  EXPECT_TRUE(e->sckbCP->isChecked());
  EXPECT_FALSE(e->sckbCP->isEnabled());
  EXPECT_EQ(e->sedtPINCP->text(), "0000");
  EXPECT_EQ(e->sedtPUKCP->text(), "");
  EXPECT_EQ(e->sedtPUK2CP->text(), "99");
  EXPECT_EQ(e->sedtPINCP->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(e->actPWShowPIN->isEnabled());
  EXPECT_FALSE(e->actPWShowPUK->isEnabled());
  // The PUK is empty and its Show command is disabled, yet entering its edit still makes it the
  // current kind.
  Enter(e->sedtPUKCP);
  EXPECT_EQ(e->iKind, 2);
  e->sedtDesc2->setText("changed");
  e->actPWSave->trigger();
  const auto rows = Entries();
  const size_t r = EntryRow(rows, "Handy");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Desc2").trimmed(), "changed");
  EXPECT_EQ(vaulttest::Cell(rows, r, "PW_CP"), "TRUE");
  EXPECT_EQ(Opened(rows, r, "PW_PIN"), "0000");
  EXPECT_EQ(Opened(rows, r, "PW_PUK2"), "99");
}

// Expected texts are read from the shipped German file, so rewording a message there does not
// break the tests, as long as its key stays.
QString TextDE(const char* key) { return GetLangMessage(key, test::ShippedFile("TavroPW_DE.lng")); }

// Another window (here statements of the test's own, as another program on
// the file runs them) changes a column of the entry while this editor has
// it open: whichever column it is, the save finds the change and asks;
// closed without a choice, the box leaves both edits as they are.
TEST_F(EntryEditorTest, ASaveFindsAChangeMadeMeanwhileInAnyColumnOfTheEntry) {
  TfMainPW& w = Main();
  SelectEntry("Entry 2");
  // Key and category are remembered now because the rounds below delete and recreate the row. The
  // same PW_KEY has to be used again, since the secret is sealed for that key.
  const std::u16string pwKey = TrimBlanks(FDM.qryPW->FieldByName("PW_KEY").AsWideString());
  const std::u16string category = TrimBlanks(FDM.qryPW->FieldByName("CA_KEY").AsWideString());
  // A valid secret for this very row and column, so that the save meets a changed password and not
  // a damaged one.
  const std::u16string sealed = SealEntrySecret(FKeyA, u"theirs", pwKey, "PW_PW");
  // Limited to A, as B has an "Entry 2" too; the checks for exactly one touched row rely on it.
  const std::u16string where = u" WHERE PW_Desc = 'Entry 2' AND OP_KEY = " + QuotedStr(A);
  const std::u16string changes[] = {
      u"PW_Desc2 = 'theirs'",
      u"PW_Text = 'their notes'",
      u"PW_PW = " + QuotedStr(sealed),
      u"CA_KEY = NULL",
      u"PW_Username = 'them'",
      u"PW_Expiration = 1, PW_ExpirationDate = TODATE('2031-01-31', 'YYYY-MM-DD'), PW_RememberExpireDate = 3",
      u"PW_URL2 = 'x'",
  };
  const QString changed = TextDE("MsgEntryChanged") + "\n" + TextDE("MsgChangedChoice");
  for (const std::u16string& change : changes) {
    // Read again in each round, so that the editor starts from the restored row and the only
    // difference at save time is the one change made after it opened.
    w.UpdateQuery();
    SelectEntry("Entry 2");
    auto e = Editor(w, false);
    e->sedtDesc2->setText("mine");
    ASSERT_EQ(Exec({u"UPDATE PW SET " + change + where}), 1);
    // Taken after the other change and before the save. Comparing the whole table afterwards
    // proves that the refused save wrote to no row and no column, not merely that PW_Desc2 was
    // spared.
    const auto theirs = Entries();
    // The save waits inside the modal box, so the watcher has to exist before the trigger.
    // NoButton closes the box without a choice, which must count as a refusal.
    test::TBoxWatcher box(QMessageBox::NoButton);
    e->actPWSave->trigger();
    EXPECT_EQ(box.Boxes(), 1) << WideToUtf8(change);
    EXPECT_EQ(box.Seen().Text, changed);
    EXPECT_TRUE(e->isVisible()) << "the edit stays";
    EXPECT_EQ(e->sedtDesc2->text(), "mine");
    EXPECT_EQ(Entries(), theirs) << "their change stays";
    e->actPWCancel->trigger();
    // Back as the fixture made it.
    Exec({u"DELETE FROM PW" + where});
    TEntryForm form;
    form.Desc = u"Entry 2";
    form.UserName = u"user1";
    form.Category = category;
    form.Secrets = {SealEntrySecret(FKeyA, FixtureSecret(1), pwKey, "PW_PW"), u"", u"", u""};
    Exec(InsertEntrySql(A, pwKey, form));
  }
  // Without a change meanwhile the save goes through at once.
  w.UpdateQuery();
  SelectEntry("Entry 2");
  auto e = Editor(w, false);
  e->sedtDesc2->setText("mine");
  test::TBoxWatcher none;
  e->actPWSave->trigger();
  EXPECT_EQ(none.Boxes(), 0);
  EXPECT_FALSE(e->isVisible());
  const auto rows = Entries();
  EXPECT_EQ(vaulttest::Cell(rows, EntryRow(rows, "Entry 2"), "PW_Desc2").trimmed(), "mine");
  EXPECT_EQ(Opened(rows, EntryRow(rows, "Entry 2"), "PW_PW"), WideToUtf8(FixtureSecret(1)));
}

// What the entry held when it was opened, in whatever stored form, is no
// change: blanks, quotes, notes of several lines saved with a "?" in the
// statement, long notes, dates, an entry without category.
TEST_F(EntryEditorTest, StoredFormsOfTheSameValuesAreNoChange) {
  TfMainPW& w = Main();
  const std::u16string where = u" WHERE PW_Desc = 'Entry 3' AND OP_KEY = " + QuotedStr(A);
  // The values are chosen for ways in which reading, showing and comparing could alter them:
  // blanks against an empty text, LF mixed with CR LF, a note of 5000 characters, zero reminder
  // days beside a date, and NULL where the editor shows an empty field.
  const std::u16string states[] = {
      u"PW_Desc2 = '   '",
      u"PW_Desc2 = 'it''s', PW_URL1 = 'https://bank.example/?q=''1'''",
      u"PW_Text = 'line 1\nline 2\r\nline 3'",
      u"PW_Text = 'line 1\nline 2', PW_URL2 = '?'",
      u"PW_Text = '" + std::u16string(5000, u'n') + u"'",
      u"PW_Expiration = 1, PW_ExpirationDate = TODATE('2030-12-31', 'YYYY-MM-DD'), PW_RememberExpireDate = 0",
      u"CA_KEY = NULL, PW_Username = NULL",
  };
  int round = 0;
  // The states pile up, because nothing resets the entry between rounds: each one is stored on top
  // of the last save. PW_Desc is never touched, so the WHERE clause keeps finding the row.
  for (const std::u16string& state : states) {
    ASSERT_EQ(Exec({u"UPDATE PW SET " + state + where}), 1) << WideToUtf8(state);
    w.UpdateQuery();
    SelectEntry("Entry 3");
    auto e = Editor(w, false);
    // A "?" in the saved statement makes the query rewrite its text.
    e->sedtURL->setText(QString("https://example.org/?round=%1").arg(++round));
    test::TBoxWatcher none;
    e->actPWSave->trigger();
    // Only the first 80 characters go into the failure message, which keeps the 5000-character
    // state readable.
    EXPECT_EQ(none.Boxes(), 0) << WideToUtf8(state.substr(0, 80)) << " " << none.Texts().join("|").toStdString();
    EXPECT_FALSE(e->isVisible());
    const auto rows = Entries();
    EXPECT_EQ(vaulttest::Cell(rows, EntryRow(rows, "Entry 3"), "PW_URL1").trimmed(),
              QString("https://example.org/?round=%1").arg(round));
  }
}

// The user's choices when the entry was changed meanwhile: reload shows
// the other window's version (and a save after it goes through), overwrite
// stores this one, Cancel keeps both.
TEST_F(EntryEditorTest, AChangedEntryIsReloadedOverwrittenOrKeptForFurtherEditingAsTheUserChooses) {
  TfMainPW& w = Main();
  const std::u16string where = u" WHERE PW_Desc = 'Entry 4' AND OP_KEY = " + QuotedStr(A);
  struct TCase {
    const char* Press;
    bool StaysOpen;
    const char* Shown;   // in the editor after the box
    const char* Stored;  // PW_Desc2 after the box
  };
  // Reload has to come first. Its round expects empty notes after reloading, but the overwriting
  // round stores "my notes" along with the rest, and the reset at the top of the loop clears only
  // PW_Desc2.
  const TCase cases[] = {{"&Neu laden", true, "theirs", "theirs"},
                         {"&Überschreiben", false, "", "mine"},
                         {"Abbrechen", true, "mine", "theirs"}};
  for (const TCase& c : cases) {
    Exec({u"UPDATE PW SET PW_Desc2 = NULL" + where});
    w.UpdateQuery();
    SelectEntry("Entry 4");
    auto e = Editor(w, false);
    e->sedtDesc2->setText("mine");
    e->smemText->setPlainText("my notes");
    // Made after the editor has loaded the entry and while it holds unsaved text, so the row in
    // the file now differs from what the editor read.
    Exec({u"UPDATE PW SET PW_Desc2 = 'theirs'" + where});
    test::TBoxWatcher box(QString::fromUtf8(c.Press), QString("entry_changed_box_de"));
    e->actPWSave->trigger();
    ASSERT_EQ(box.Boxes(), 1) << c.Press;
    EXPECT_EQ(box.Seen().ButtonTexts.size(), 3);
    for (const char* button : {"&Neu laden", "&Überschreiben", "Abbrechen"})
      EXPECT_TRUE(box.Seen().ButtonTexts.contains(QString::fromUtf8(button))) << button;
    EXPECT_EQ(e->isVisible(), c.StaysOpen) << c.Press;
    if (c.StaysOpen) {
      EXPECT_EQ(e->sedtDesc2->text(), c.Shown) << c.Press;
    }
    auto rows = Entries();
    size_t r = EntryRow(rows, "Entry 4");
    EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Desc2").trimmed(), c.Stored) << c.Press;
    // None of the choices may harm the password, which neither side changed. "Entry 4" holds
    // fixture secret 3.
    EXPECT_EQ(Opened(rows, r, "PW_PW"), WideToUtf8(FixtureSecret(3))) << c.Press;
    // After a reload the editor is in the state of a freshly opened entry: notes typed before are
    // gone, Save waits for a change, and the comparison values are those of the other version.
    // That is why the next save finds no conflict and raises no box.
    if (QString::fromUtf8(c.Press) == "&Neu laden") {
      EXPECT_EQ(e->smemText->toPlainText(), "") << "the reloaded entry, not the edit";
      EXPECT_FALSE(e->actPWSave->isEnabled());
      EXPECT_EQ(e->sedtPW->text(), QString::fromStdU16String(FixtureSecret(3)));
      e->sedtDesc2->setText("theirs and mine");
      test::TBoxWatcher none;
      e->actPWSave->trigger();
      EXPECT_EQ(none.Boxes(), 0);
      EXPECT_FALSE(e->isVisible());
      rows = Entries();
      r = EntryRow(rows, "Entry 4");
      EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Desc2").trimmed(), "theirs and mine");
      EXPECT_EQ(Opened(rows, r, "PW_PW"), WideToUtf8(FixtureSecret(3)));
    }
    e.reset();
  }
}

// An entry deleted by another window while it is edited here: the save
// says it is gone and stores it as a new one when asked; otherwise the
// editor stays open and nothing is written.
TEST_F(EntryEditorTest, AnEntryDeletedMeanwhileIsStoredAsANewOneOnlyWhenTheUserSaysSo) {
  TfMainPW& w = Main();
  const std::u16string where = u" WHERE PW_Desc = 'Entry 8' AND OP_KEY = " + QuotedStr(A);
  // The refusing round comes first, as it leaves no entry behind and restores it; the accepting
  // round then ends with an entry under a new key.
  for (const bool yes : {false, true}) {
    w.UpdateQuery();
    SelectEntry("Entry 8");
    const QString oldKey = QString::fromStdU16String(FDM.qryPW->FieldByName("PW_KEY").AsWideString()).trimmed();
    auto e = Editor(w, false);
    e->sedtDesc2->setText("kept");
    ASSERT_EQ(Exec({u"DELETE FROM PW" + where}), 1);
    test::TBoxWatcher box(yes ? QMessageBox::Yes : QMessageBox::No);
    e->actPWSave->trigger();
    ASSERT_EQ(box.Boxes(), 1);
    EXPECT_EQ(box.Seen().Text, TextDE("MsgEntryGone"));
    EXPECT_EQ(box.Seen().StandardTexts.at(QMessageBox::Yes), "&Ja");
    EXPECT_EQ(e->isVisible(), !yes);
    // A's "Entry 8" (B has one too).
    const auto rows = Entries();
    // Matches description and account, since EntryRow() would find B's "Entry 8" after A's was
    // deleted and report a row where none is left.
    size_t r = 0;
    for (size_t i = 1; i < rows.size(); ++i)
      if (vaulttest::Cell(rows, i, "PW_Desc").trimmed() == "Entry 8" &&
          vaulttest::Cell(rows, i, "OP_KEY").trimmed() == QString::fromStdU16String(A))
        r = i;
    if (!yes) {
      EXPECT_EQ(r, 0u);
      // Put back for the second round.
      TEntryForm form;
      form.Desc = u"Entry 8";
      // The old key is needed for both the sealing and the insert; with differing keys the
      // password could not be opened in the next round.
      const std::u16string key = oldKey.toStdU16String();
      form.Secrets = {SealEntrySecret(FKeyA, FixtureSecret(7), key, "PW_PW"), u"", u"", u""};
      Exec(InsertEntrySql(A, key, form));
      continue;
    }
    ASSERT_NE(r, 0u);
    // The entry comes back under a key of its own. As secrets are bound to the key of their row,
    // the old sealed text would not open there, so the password has to be sealed again, which the
    // last check of this round confirms.
    EXPECT_NE(vaulttest::Cell(rows, r, "PW_KEY").trimmed(), oldKey);
    EXPECT_EQ(vaulttest::Cell(rows, r, "OP_KEY").trimmed(), QString::fromStdU16String(A));
    EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Desc2").trimmed(), "kept");
    EXPECT_EQ(Opened(rows, r, "PW_PW"), WideToUtf8(FixtureSecret(7))) << "sealed anew under its new key";
  }
}

TEST_F(EntryEditorTest, TheUpdateNamesTheAccountSoBsKeyChangesNothingOfAs) {
  Main();
  SelectEntry("Entry 2");
  const std::u16string pwKey = TrimBlanks(FDM.qryPW->FieldByName("PW_KEY").AsWideString());
  TEntryForm form;
  form.Desc = u"taken over";
  for (auto& secret : form.Secrets) secret = u"";
  const auto rowsBefore = vaulttest::AccountAndEntryRows(PathOf(kVaultFileName));
  // The entry's key is right but the account is B's, so no row may match. The same form with A's
  // account then changes exactly one row, which shows that the first call failed because of the
  // account and not because of a wrong key.
  EXPECT_EQ(Exec(UpdateEntrySql(B, pwKey, form)), 0);
  EXPECT_EQ(vaulttest::AccountAndEntryRows(PathOf(kVaultFileName)), rowsBefore);
  EXPECT_EQ(Exec(UpdateEntrySql(A, pwKey, form)), 1);
  EXPECT_NE(EntryRow(Entries(), "taken over"), 0u);
}

// What the UPDATE leaves alone: the kind, and a secret that would not open
// and was not typed anew.
TEST_F(EntryEditorTest, ASecretThatWillNotOpenShowsABoxReleasesNothingAndIsKeptWhenSaved) {
  TfMainPW& w = Main();
  SelectEntry("Entry 1");
  const std::u16string key1 = TrimBlanks(FDM.qryPW->FieldByName("PW_KEY").AsWideString());
  const std::u16string stored = TrimBlanks(FDM.qryPW->FieldByName("PW_PW").AsWideString());
  SelectEntry("Entry 2");
  const std::u16string key2 = TrimBlanks(FDM.qryPW->FieldByName("PW_KEY").AsWideString());
  std::u16string flipped = stored;
  // Swaps one character for another that surely differs: an A becomes B and anything else becomes
  // A. Index 10 lies behind the three characters of "$1$", so the prefix stays intact and the
  // damage is in the sealed part.
  flipped[10] = flipped[10] == u'A' ? u'B' : u'A';
  TEntryKey keyB;
  ASSERT_TRUE(VerifyMasterPassword("pw", WideToUtf8(FDM.AccountsNamed(u"user2").at(0).StoredPassword), &keyB));
  // Each value fails for its own reason: five characters missing at the end, altered contents, a
  // sound secret made with A's key but for the key of "Entry 2", no sealed form at all, and a
  // prefix with nothing after it.
  struct {
    const char* What;
    std::u16string Value;
  } const cases[] = {
      {"cut off", stored.substr(0, stored.size() - 5)},
      {"a flipped bit", flipped},
      {"another row's", Utf8ToWide(SealSecret(FKeyA, "other", WideToUtf8(key2), "PW_PW"))},
      {"plain text", u"not sealed"},
      {"of an empty key", u"$1$"},
  };
  for (const auto& c : cases) {
    Exec({u"UPDATE PW SET PW_PW = " + QuotedStr(c.Value) + u" WHERE PW_KEY = " + QuotedStr(key1)});
    w.UpdateQuery();
    SelectEntry("Entry 1");
    // The watcher comes before the editor because the box appears while the entry is being loaded.
    test::TBoxWatcher boxes;
    auto e = Editor(w, false);
    EXPECT_EQ(boxes.Boxes(), 1) << c.What;
    EXPECT_EQ(boxes.Seen().Text, w.Msg("MsgErrorGeneral")) << c.What;
    EXPECT_EQ(e->sedtPW->text(), "") << c.What;
    EXPECT_FALSE(e->actPWShowPW->isEnabled()) << c.What;
    // Another field is changed so that there is something to save, while the password edit stays
    // empty and untouched. The damaged value must then remain in the file character for character;
    // writing the empty edit back would destroy what might still be recovered.
    e->sedtDesc2->setText(QString("saved over ") + c.What);
    e->actPWSave->trigger();
    const auto rows = Entries();
    const size_t r = EntryRow(rows, "Entry 1");
    EXPECT_EQ(vaulttest::Cell(rows, r, "PW_Desc2").trimmed(), QString("saved over ") + c.What);
    EXPECT_EQ(vaulttest::Cell(rows, r, "PW_PW").trimmed(), QString::fromStdU16String(c.Value)) << c.What;
  }
  // A password typed anew replaces the damaged value.
  w.UpdateQuery();
  SelectEntry("Entry 1");
  {
    // The value is still damaged at this point, so opening raises the box once more and the
    // watcher answers it. Typing in the edit marks the password as new, and only then is the
    // stored value replaced.
    test::TBoxWatcher boxes;
    auto e = Editor(w, false);
    e->sedtPW->setText("new one");
    e->actPWSave->trigger();
  }
  const auto rows = Entries();
  EXPECT_EQ(Opened(rows, EntryRow(rows, "Entry 1"), "PW_PW"), "new one");
}

TEST_F(EntryEditorTest, AnEntryThatCannotBeReadShowsABoxAndClosesTheEditorUnsaved) {
  TfMainPW& w = Main();
  const auto before = vaulttest::AccountAndEntryRows(PathOf(kVaultFileName));
  // With the query closed the editor has no current row to read, so loading fails as soon as it is
  // shown.
  FDM.qryPW->Close();
  test::TBoxWatcher boxes;
  auto e = Editor(w, false);
  // The editor may close itself only once events are processed, so the loop runs them until it is
  // hidden. The limit of 5 seconds turns an editor that never closes into a failed check instead
  // of a hang.
  QElapsedTimer timer;
  timer.start();
  while (e->isVisible() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(boxes.Boxes(), 1);
  EXPECT_TRUE(boxes.Seen().Text.contains("fPW.FormActivate")) << boxes.Seen().Text.toStdString();
  EXPECT_FALSE(e->isVisible());
  EXPECT_EQ(vaulttest::AccountAndEntryRows(PathOf(kVaultFileName)), before);
}

TEST_F(EntryEditorTest, WithoutAnEntryKeyNothingIsSealedOrWritten) {
  TfMainPW& w = Main();
  // Cleared before the editor is made, as the editor is handed the window's key. Saving a password
  // then has to fail as a whole: a row without the password, or one holding it in plain text,
  // would both show in the comparison at the end.
  w.EntryKey().Clear();
  const auto before = vaulttest::AccountAndEntryRows(PathOf(kVaultFileName));
  test::TBoxWatcher boxes;
  auto e = Editor(w, true);
  e->sedtDesc->setText("no key");
  e->sedtPW->setText("secret");
  e->actPWSave->trigger();
  EXPECT_EQ(boxes.Boxes(), 1);
  EXPECT_TRUE(boxes.Seen().Text.contains(w.Msg("MsgErrorGeneral"))) << boxes.Seen().Text.toStdString();
  EXPECT_TRUE(boxes.Seen().Text.contains("fPW.actPWSaveExecute")) << boxes.Seen().Text.toStdString();
  EXPECT_FALSE(e->isVisible()) << "the editor closes after the box";
  EXPECT_EQ(vaulttest::AccountAndEntryRows(PathOf(kVaultFileName)), before);
}

// Long and control-character texts in every edit: saved as the edits held
// them and opened again, or, for a NUL the statement cannot carry, one box
// and nothing written.
TEST_F(EntryEditorTest, LongAndControlCharacterTextsInEveryEditSaveWholeOrShowOneBox) {
  // The literal is split before the last "b" because a hex escape takes in all hex digits that
  // follow it, and b is one of them. DEL, a letter outside ASCII and a quote are added behind it,
  // ten characters in all.
  const QString controls = QString("a\x01\x02\t\x1b" "b") + QChar(0x7F) + QChar(0xE9) + "'d";
  struct {
    const char* What;
    QString Text;
    // Tells whether the text can be stored. The NUL text is put together from pieces, since a
    // string built from a plain literal would end at the NUL and test nothing.
    bool Saved;
  } const cases[] = {{"10,000 characters", QString(10000, 'x'), true},
                     {"control characters", controls, true},
                     {"a NUL", QString("a") + QChar(0) + "b", false}};
  for (const auto& c : cases) {
    TfMainPW& w = Main();
    // Counts the header row as well, which does no harm because only the difference is used.
    const size_t entriesBefore = Entries().size();
    test::TBoxWatcher boxes;
    auto e = Editor(w, true);
    for (QLineEdit* edit : {e->sedtDesc, e->sedtDesc2, e->sedtURL, e->sedtMail, e->sedtUserName, e->sedtPW})
      edit->setText(c.Text);
    e->smemText->setPlainText(c.Text);
    EXPECT_LE(e->sedtPW->text().size(), kMaxSecretLength);
    EXPECT_LE(e->sedtDesc->text().size(), 100);
    // Read back from the edits, which cut the long text to their own limits: of 10,000 characters
    // the description keeps at most 100. They are read before saving, because the editor empties
    // its secrets when it closes. The notes have no such limit and are compared with the full
    // text.
    const QString desc = e->sedtDesc->text(), user = e->sedtUserName->text(), password = e->sedtPW->text();
    e->actPWSave->trigger();
    EXPECT_FALSE(e->isVisible()) << c.What;
    if (!c.Saved) {
      EXPECT_EQ(boxes.Boxes(), 1) << c.What;
      // The box alone would not prove that nothing was stored, so the row count must be unchanged
      // too.
      EXPECT_EQ(Entries().size(), entriesBefore) << c.What;
      continue;
    }
    EXPECT_EQ(boxes.Boxes(), 0) << c.What << ": " << boxes.Texts().join("|").toStdString();
    EXPECT_EQ(Entries().size(), entriesBefore + 1) << c.What;
    // Opened again, the editor shows what was typed.
    w.UpdateQuery();
    SelectEntry(desc);
    auto again = Editor(w, false);
    EXPECT_EQ(again->sedtDesc->text(), desc) << c.What;
    EXPECT_EQ(again->sedtUserName->text(), user) << c.What;
    EXPECT_EQ(again->sedtPW->text(), password) << c.What;
    EXPECT_EQ(again->smemText->toPlainText(), c.Text) << c.What;
    EXPECT_EQ(boxes.Boxes(), 0) << c.What;
  }
}

TEST_F(EntryEditorTest, NewCategoryAddsItAndSelectsItACancelledOneKeepsTheEntrysCategory) {
  TfMainPW& w = Main();
  SelectEntry("Entry 1");
  auto e = Editor(w, false);
  const QString category = e->scbCat->currentText();
  // The handler is registered first, since the trigger returns only after the category dialog has
  // closed. The name is chosen to be awkward: it holds the "=" that separates name and key in the
  // list, and a "?".
  vaulttest::OnNextDialog<TfCat>([](TfCat& editor) {
    EXPECT_TRUE(editor.bCatNew);
    editor.sedtCat->setText("Brand=new (why?)");
    editor.actCatSave->trigger();
  });
  e->actPWNewCat->trigger();
  EXPECT_EQ(e->scbCat->currentText(), "Brand=new (why?)");
  // One more than the four items of the fixture, so the new category was added to the list rather
  // than replacing one.
  EXPECT_EQ(e->scbCat->count(), 5);
  EXPECT_TRUE(e->actPWSave->isEnabled());
  vaulttest::OnNextDialog<TfCat>([](TfCat& editor) {
    editor.sedtCat->setText("Category 1");
    editor.actCatCancel->trigger();
  });
  // Goes back to the entry's own category first, so that the cancelled dialog has something to
  // preserve other than the category just added.
  e->scbCat->setCurrentIndex(e->scbCat->findText(category));
  e->actPWNewCat->trigger();
  EXPECT_EQ(e->scbCat->currentText(), category);
  // A category whose name holds "=" is saved by its own key.
  e->scbCat->setCurrentIndex(e->scbCat->findText("Brand=new (why?)"));
  e->actPWSave->trigger();
  w.UpdateQuery();
  SelectEntry("Entry 1");
  EXPECT_EQ(QString::fromStdU16String(FDM.qryPW->FieldByName("CA_Name").AsWideString()).trimmed(), "Brand=new (why?)");
}

TEST_F(EntryEditorTest, TheMainWindowsCommandsOpenTheEditor) {
  TfMainPW& w = Main("EN");
  // Counts the dialogs that really ran. The checks inside a handler say nothing when its dialog
  // never opens, so the counter is tested after each command.
  int shown = 0;
  vaulttest::OnNextDialog<TfPW>([&](TfPW& e) {
    ++shown;
    EXPECT_TRUE(e.bPWNew);
    EXPECT_EQ(e.windowTitle(), "TAVRO Keldrin - Edit Password");
    e.sedtDesc->setText("from New");
    e.actPWSave->trigger();
  });
  w.actNew->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(w.FModelPW->rowCount(), 11) << "the list was rebuilt";

  SelectEntry("Entry 7");
  // SelectEntry() moves only the query; the grid's selection is brought to the same row here,
  // because the Return key sent below goes to the grid.
  w.ndbgMain->selectRow(w.FModelPW->CurrentRow());
  vaulttest::OnNextDialog<TfPW>([&](TfPW& e) {
    ++shown;
    EXPECT_FALSE(e.bPWNew);
    EXPECT_FALSE(e.bRem);
    EXPECT_EQ(e.sedtDesc->text(), "Entry 7");
    e.sedtDesc->setText("Entry 7 edited");
    e.actPWSave->trigger();
  });
  w.ndbgMain->setFocus();
  QTest::keyClick(w.ndbgMain, Qt::Key_Return);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(QString::fromStdU16String(FDM.qryPW->FieldByName("PW_Desc").AsWideString()).trimmed(), "Entry 7 edited")
      << "the edited entry is selected again";

  // From the reminder list: its entry, whatever row the main list has.
  Exec({u"UPDATE PW SET PW_Expiration = 1, PW_ExpirationDate = TODATE('2020-01-01', 'YYYY-MM-DD'), "
        u"PW_RememberExpireDate = 3 WHERE PW_Desc = 'Entry 9'"});
  // The main list is deliberately put on another entry. An editor that took the main list's row
  // would show "Entry 1" instead of "Entry 9".
  SelectEntry("Entry 1");
  vaulttest::OnNextDialog<TfRemember>([&](TfRemember& list) {
    // Dialogs nest here: the handler for the editor is registered from within the one for the
    // reminder list, just before the list's open command blocks on it. Cancelling the editor
    // returns to the list, which is then closed so that the outer trigger can return.
    vaulttest::OnNextDialog<TfPW>([&](TfPW& e) {
      ++shown;
      EXPECT_TRUE(e.bRem);
      EXPECT_EQ(e.sedtDesc->text(), "Entry 9");
      EXPECT_EQ(e.sedtPW->text(), QString::fromStdU16String(FixtureSecret(8)));
      EXPECT_EQ(e.sdedtExpire->date(), QDate(2020, 1, 1));
      e.actPWCancel->trigger();
    });
    list.actRemOpen->trigger();
    list.actRemClose->trigger();
  });
  // The window's own check, firing while the list shows, would close the
  // query the list reads.
  w.tmRemember->stop();
  // Triggering a disabled action does nothing, and the reminder command may be disabled at this
  // point, so it is enabled first.
  w.actReminder->setEnabled(true);
  w.actReminder->trigger();
  EXPECT_EQ(shown, 3);
}

TEST_F(EntryEditorTest, TheGeneratorButtonRunsTheMainWindowsGeneratorCommand) {
  TfMainPW& w = Main();
  auto e = Editor(w, true);
  // Watches the main window's action and not the editor's button, so the test fails if the button
  // opened a generator of its own. The handler rejects the dialog, without which the click would
  // not return.
  QSignalSpy generator(w.actPWCreate, &QAction::triggered);
  bool shown = false;
  vaulttest::OnNextDialog<TfKey>([&](TfKey& key) {
    shown = true;
    key.reject();
  });
  e->sbbtnPWCreate->click();
  EXPECT_EQ(generator.count(), 1);
  EXPECT_TRUE(shown);
}

// The editor's own Show button reaches the stored secret, not the edit.
TEST_F(EntryEditorTest, TheShowButtonShowsTheStoredSecretThoughTheEditChanged) {
  TfMainPW& w = Main();
  SelectEntry("Entry 5");
  auto e = Editor(w, false);
  e->sedtPW->setText("typed, not saved");
  // Stays empty when no box appears, so the comparison at the end also fails if the command showed
  // nothing.
  QString shown;
  vaulttest::OnNextDialog<QInputDialog>([&](QInputDialog& box) {
    shown = box.textValue();
    box.accept();
  });
  e->actPWShowPW->trigger();
  // Both settings of the option are covered: with it on, the trigger only opens the panel and the
  // box follows after the master password is confirmed; with it off, the box has already been
  // answered by now.
  if (e->spnPW->isVisible()) {  // the option asks for the master password first
    e->sedtMPW->setText("pw");
    e->actPWOK->trigger();
  }
  EXPECT_EQ(shown, QString::fromStdU16String(FixtureSecret(4)));
}

// Every text the editor asks for is in both shipped files, and each file
// applies without a box; pictures of both pages in both languages.
TEST_F(EntryEditorTest, BothLanguageFilesHoldTheEditorsTextsAndBothPagesRender) {
  for (const char* code : {"DE", "EN"}) {
    TfMainPW& w = Main(code);
    SelectEntry("Entry 4");
    auto e = Editor(w, false);
    const QString file = test::ShippedFile(QString("TavroPW_%1.lng").arg(code));
    const TMemIniFile ini(file.toStdString());
    EXPECT_TRUE(ini.SectionExists("fPW")) << code;
    // Only the actions that belong to the editor itself are checked. A full search would also find
    // actions that child widgets such as line edits create for themselves, and those have no
    // section in the language files.
    for (QAction* action : e->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
      EXPECT_TRUE(ini.SectionExists("fPW." + action->objectName().toStdString()))
          << code << " " << action->objectName().toStdString();
    for (QLabel* label : e->findChildren<QLabel*>()) {
      const QString name = label->objectName();
      if (name == "slblCancel") continue;
      EXPECT_TRUE(ini.SectionExists("fPW." + name.toStdString())) << code << " " << name.toStdString();
    }
    // These widgets are not labels, so the search above does not reach them and they are named one
    // by one.
    for (const char* other : {"sckbCP", "srgPW", "sbbtnPWCreate"})
      EXPECT_TRUE(ini.SectionExists(std::string("fPW.") + other)) << code << " " << other;
    for (const char* key : {"MsgErrorGeneral", "MsgCatAll"}) EXPECT_TRUE(ini.ValueExists("MESSAGES", key));
    {
      test::TBoxWatcher boxes;
      // Applied once more under a watcher, so that a caption the file cannot supply shows up as a
      // box in the count below.
      ApplyLangCaptions(e.get(), file, true);
      EXPECT_EQ(boxes.Boxes(), 0) << code;
    }
    // A caption that still begins with "_" counts as one the language file did not replace. Labels
    // and buttons are looked at here, as both carry their text in the widget.
    for (QWidget* named : e->findChildren<QWidget*>()) {
      if (auto* label = qobject_cast<QLabel*>(named)) {
        EXPECT_FALSE(label->text().startsWith("_")) << code << " " << label->objectName().toStdString();
      } else if (auto* button = qobject_cast<QAbstractButton*>(named)) {
        EXPECT_FALSE(button->text().startsWith("_")) << code << " " << button->objectName().toStdString();
      }
    }
    // Choosing expiry enables the date and reminder fields, so the picture shows them in their
    // active state.
    e->srgPW->SetItemIndex(1);
    const QString lang = QString(code).toLower();
    test::SaveScreenshot(*e, "entry_" + lang + "_login");
    e->reject();
    // The picture of the mobile page needs a new entry, because the page of a stored login entry
    // cannot be switched.
    auto m = Editor(w, true);
    m->sckbCP->click();
    m->sedtPINCP->setText("1234");
    test::SaveScreenshot(*m, "entry_" + lang + "_mobile");
    m->reject();
  }
}

}  // namespace
}  // namespace qlv::vault
