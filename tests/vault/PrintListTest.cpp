/*
 * Tests the print lists from the menu command to the finished sheet. Most tests open the main
 * window on a generated vault and trigger a print command, which blocks in a modal view; a
 * timer-driven watcher inspects that view and closes it so that the command can return. Whatever a
 * test wants to check is therefore copied out, or printed to PDF, inside the watcher's callback.
 * Other tests make the template, the query or the key fail and expect one message box and no view.
 * The last two build a TfBrowser themselves to test links, loading and page breaks.
 */
#include "app/vault/PrintList.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>

#include "app/vault/DataModule.h"
#include "app/vault/FormHelpers.h"
#include "app/vault/MainLists.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/fBrowser.h"
#include "app/vault/fMainPW.h"
#include "engine/components/QLVQuery.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

// Expected texts come from the shipped language file, so the tests follow its wording and not a
// copy of it.
QString PrintMsg(const char* lang, const char* key) {
  return GetLangMessage(key, test::ShippedFile(QString("TavroPW_%1.lng").arg(lang)));
}

// Runs `inspect` on every print view shown while it lives, then closes
// the view as its Esc key does.
class TPrintViewWatcher {
 public:
  // The command under test does not return while its view is open, so the view is found by
  // polling: the timer keeps firing in the modal event loop. The watcher must be created before
  // the command is triggered and live until it returns.
  explicit TPrintViewWatcher(std::function<void(TfBrowser&)> inspect = {}) : FInspect(std::move(inspect)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* view = qobject_cast<TfBrowser*>(QApplication::activeModalWidget());
      if (view == nullptr || view == FSeen) return;
      // Marked as seen before `inspect` runs, because events processed during the inspection can
      // fire the timer again while the same view is active.
      FSeen = view;
      ++FViews;
      if (FInspect) FInspect(*view);
      // Ends the modal loop and lets the triggering call return; without it the test would hang.
      view->actBrowserCancel->trigger();
    });
    FTimer.start(20);
  }
  int Views() const { return FViews; }

 private:
  std::function<void(TfBrowser&)> FInspect;
  QTimer FTimer;
  // Turns null when the view is destroyed, so a later view at the same address still counts as
  // new.
  QPointer<TfBrowser> FSeen;
  int FViews = 0;
};

// The rows of the first table the view shows; -1 without a table.
int PrintTableRows(const TfBrowser& view) {
  // Looks only at frames directly below the root, so a table nested in another one is not found.
  for (QTextFrame* frame : view.EmbeddedWB1->document()->rootFrame()->childFrames())
    if (auto* table = qobject_cast<QTextTable*>(frame)) return table->rows();
  return -1;
}

QString RunTool(const QString& tool, const QStringList& args) {
  QProcess process;
  process.start(tool, args);
  // A timeout or a failing tool marks the test as failed, but the function still returns whatever
  // was printed. The tools must be found on the search path.
  EXPECT_TRUE(process.waitForFinished(60000)) << tool.toStdString();
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Prints the view through its print command to a PDF file in place of a
// printer, and answers its text and whether its first sheet stands upright;
// with `picture`, the first sheet is saved among the screenshots.
struct TPrintedPdf {
  QString Text;
  int Pages = 0;
  bool Portrait = false;
};
TPrintedPdf PrintToPdf(TfBrowser& view, const QString& path, const QString& picture = {}) {
  // Stands in for the printer dialog: it sets up the printer and answers true to go on. False
  // means the user cancelled.
  view.ChoosePrinter = [path](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    return true;
  };
  view.actBrowserPrint->trigger();
  if (!picture.isEmpty()) {
    QDir().mkpath(QLV_SCREENSHOT_DIR);
    RunTool("pdftoppm", {"-png", "-r", "60", "-singlefile", path, QString(QLV_SCREENSHOT_DIR) + "/" + picture});
  }
  TPrintedPdf pdf;
  // Ligatures ("ﬁ") read as their letters.
  pdf.Text = RunTool("pdftotext", {"-layout", path, "-"}).normalized(QString::NormalizationForm_KC);
  const QString info = RunTool("pdfinfo", {path});
  // The width comes first, then the height: an A4 sheet of about 595 x 842 points counts as
  // portrait because 595 < 842. Without a match both read as 0, which gives Portrait false and
  // fails the check above it.
  const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+)").match(info);
  const QRegularExpressionMatch pages = QRegularExpression("Pages:\\s+([0-9]+)").match(info);
  EXPECT_TRUE(size.hasMatch() && pages.hasMatch()) << info.toStdString();
  pdf.Portrait = size.captured(1).toDouble() < size.captured(2).toDouble();
  pdf.Pages = pages.captured(1).toInt();
  return pdf;
}

// Two accounts of three categories and ten entries each; the program
// folder is the test's own copy of the shipped files, so that its template
// can go or change.
class PrintListTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    // Set two seconds back so that a file written right after the start still counts as recent
    // when the file system keeps coarse times.
    FStart = QDateTime::currentDateTime().addSecs(-2);
    SetApplicationTitle("TAVRO Keldrin");
    FProgram = QString::fromStdString(FDir) + "program/";
    // The Templates folder has to be there first, since QFile::copy creates no folders.
    ASSERT_TRUE(QDir().mkpath(FProgram + "Templates"));
    for (const char* name : {"TavroPW_DE.lng", "TavroPW_EN.lng", "Templates/Template_Print.html"})
      ASSERT_TRUE(QFile::copy(test::ShippedFile(name), FProgram + name));
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {2, 3, 10});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    const TAccountRow a = FDM.AccountsNamed(u"user1").at(0);
    A = a.Key;
    // Besides checking the password this fills FKeyA, the key that opens the account's entries.
    ASSERT_TRUE(VerifyMasterPassword("pw", WideToUtf8(a.StoredPassword), &FKeyA));
  }
  void TearDown() override {
    // The window refers to FDM, so it goes before the database is closed, and the folder is
    // removed last.
    FWindow.reset();
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }
  TfMainPW& Open(const std::u16string& user, const char* lang = "DE") {
    // The language file choice is read from here, so it is written before the window is built.
    std::ofstream(PathOf("TavroPW.ini")) << "[GENERAL]\nLanguage=" << lang << "\n";
    // A second call destroys the window of the first one; references and actions taken from that
    // window must not be used afterwards.
    FWindow = std::make_unique<TfMainPW>(FDM, FProgram, QString::fromStdString(FDir));
    FWindow->sUser = user;
    // Answers for the skin chooser that nothing was chosen.
    FWindow->ChooseSkin = [](QString&, QString&) { return false; };
    FWindow->show();
    return *FWindow;
  }
  // The text runs as it stands, so callers put their values through QuotedStr.
  void Exec(const std::u16string& sql) {
    ExecSql(*FDM.qryTmp, {sql});
    FDM.qryTmp->Close();
  }
  QString TemplatePath() const { return FProgram + "Templates/Template_Print.html"; }
  // Every file below `folder` (those changed since the test began, with
  // `recentOnly`) that holds `secret` in UTF-8 or UTF-16.
  QStringList FilesHolding(const QString& folder, const QString& secret, bool recentOnly) const {
    const QByteArray utf8 = secret.toUtf8();
    // A UTF-16 unit takes two bytes, hence the doubled size; the bytes are in the machine's own
    // order.
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo info(it.next());
      // Passes over files above 64 MiB (64 << 20 = 67,108,864 bytes) and, with `recentOnly`, those
      // last changed before FStart.
      if (info.size() > (64 << 20) || (recentOnly && info.lastModified() < FStart)) continue;
      QFile file(info.filePath());
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = file.readAll();
      if (bytes.contains(utf8) || bytes.contains(utf16)) found << info.filePath();
    }
    return found;
  }

  TdmZaDo FDM;
  std::u16string A;
  TEntryKey FKeyA;
  QString FProgram;
  QDateTime FStart;
  std::unique_ptr<TfMainPW> FWindow;
};

TEST_F(PrintListTest, EachCommandShowsOneRowPerEntryOrCategoryAndWritesNoFile) {
  TfMainPW& w = Open(A);
  const QStringList before = QDir(FProgram).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  // The short list has ten entries and one head row, which makes 11; the category list has a row
  // for each of the three categories.
  struct {
    QAction* Command;
    const char* Title;
    int Rows;  // with the heads; the category list's stand outside any row
  } cases[] = {{w.actPrint, "MsgPrintPrint1", 11},
               {w.actPrintDetailed, "MsgPrintPrintDT1", 32},
               {w.actPrintCat, "MsgPrintPrintCat1", 3}};
  for (const auto& c : cases) {
    int rows = 0;
    QString title, address, status;
    {
      // The values are copied out here because the view is closed as soon as the callback ends.
      TPrintViewWatcher watcher([&](TfBrowser& view) {
        rows = PrintTableRows(view);
        title = view.EmbeddedWB1->documentTitle();
        address = view.sTmp;
        status = view.sStatusBar1->currentMessage();
      });
      c.Command->trigger();
      EXPECT_EQ(watcher.Views(), 1) << c.Title;
    }
    EXPECT_EQ(rows, c.Rows) << c.Title;
    EXPECT_EQ(title, PrintMsg("DE", c.Title));
    EXPECT_EQ(address, TemplatePath());
    EXPECT_EQ(status, TemplatePath());
  }
  // Nothing was written beside the program, and the template is still there.
  EXPECT_EQ(QDir(FProgram).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  EXPECT_TRUE(QFileInfo::exists(TemplatePath()));
  // The walk through the rows leaves the grid on its last row.
  EXPECT_EQ(w.sStatusBarPW[1]->text(), "10 / 10");

  // An account without entries prints the header, the date and no table.
  FDM.AddAccount(u"999999999999999_new", u"new", u"x");
  // Replaces the first window, so `w` and the commands in `cases` are dead from here on.
  TfMainPW& empty = Open(u"999999999999999_new");
  // The short list is switched off without entries, while the detailed command below still opens
  // its view.
  EXPECT_FALSE(empty.actPrint->isEnabled());
  QString text;
  int rows = 0;
  {
    TPrintViewWatcher watcher([&](TfBrowser& view) {
      text = view.EmbeddedWB1->toPlainText();
      rows = PrintTableRows(view);
    });
    empty.actPrintDetailed->trigger();
  }
  // Only a view without a table gives -1; had the callback not run, the value would still be 0.
  EXPECT_EQ(rows, -1);
  EXPECT_TRUE(text.contains(PrintMsg("DE", "MsgPrintPrintDT2"))) << text.toStdString();
  EXPECT_TRUE(text.contains(PrintMsg("DE", "MsgPrintPrintDT3") + " ")) << text.toStdString();
}

TEST_F(PrintListTest, MarkupAndScriptsInEveryFieldAppearAsTextOnScreenAndOnPaper) {
  // The condition looks for the name that the update itself replaces, so all four columns are set
  // in one statement.
  const std::u16string where = u" WHERE OP_KEY = " + QuotedStr(A) + u" AND PW_Desc = 'Entry 1'";
  Exec(
      u"UPDATE PW SET PW_Desc = '<b>x</b> & Co', PW_Desc2 = '<script>alert(1)</script>', "
      u"PW_URL1 = '<a href=\"file:///etc/passwd\">link</a>', PW_Text = '<img src=\"file:///etc/hostname\"> &amp;'" +
      where);
  Exec(u"UPDATE Category SET CA_Name = '<i>Cat</i>' WHERE CA_Name = 'Category 1' AND OP_KEY = " + QuotedStr(A));
  // Opened after the updates, so that the window reads the changed rows.
  TfMainPW& w = Open(A);
  QString text;
  TPrintedPdf pdf;
  {
    TPrintViewWatcher watcher([&](TfBrowser& view) {
      EXPECT_EQ(view.windowTitle(), "TAVRO Keldrin - Drucken");
      EXPECT_EQ(view.sbtnPrint->text(), "Drucken");
      text = view.EmbeddedWB1->toPlainText();
      test::SaveScreenshot(view, "print_de");
      // Printing has to happen inside the callback, while the view and its document still exist.
      pdf = PrintToPdf(view, QString::fromStdString(PathOf("list.pdf")), "print_de_sheet");
    });
    w.actPrintDetailed->trigger();
  }
  for (const char* shown : {"<b>x</b> & Co", "<script>alert(1)</script>", "<a href=\"file:///etc/passwd\">link</a>",
                            "<img src=\"file:///etc/hostname\"> &amp;", "<i>Cat</i>"}) {
    // The markup must come out letter by letter, "&amp;" included: had it been interpreted, the
    // tags would be missing and "&amp;" would read "&".
    EXPECT_TRUE(text.contains(shown)) << shown << "\n" << text.toStdString();
    EXPECT_TRUE(pdf.Text.contains(shown)) << shown << "\n" << pdf.Text.toStdString();
  }
  EXPECT_TRUE(pdf.Text.contains(PrintMsg("DE", "MsgPrintPrintDT1"))) << pdf.Text.toStdString();
  EXPECT_TRUE(pdf.Text.contains("Seite 1 von 1")) << pdf.Text.toStdString();
  // The end of the path is enough to recognise the template in the footer.
  EXPECT_TRUE(pdf.Text.contains(TemplatePath().right(40))) << pdf.Text.toStdString();
  // Starts at 2 because the first entry was renamed above.
  for (int i = 2; i <= 10; ++i) EXPECT_TRUE(pdf.Text.contains(QString("Entry %1").arg(i))) << i;
  EXPECT_EQ(pdf.Pages, 1);
  EXPECT_TRUE(pdf.Portrait);
}

TEST_F(PrintListTest, TheEnglishViewPrintsTheCategories) {
  // The language is taken from the ini file that Open writes, not from the system.
  TfMainPW& w = Open(A, "EN");
  QString text;
  {
    TPrintViewWatcher watcher([&](TfBrowser& view) {
      EXPECT_EQ(view.windowTitle(), "TAVRO Keldrin - Print");
      EXPECT_EQ(view.sbtnPrint->text(), "Print");
      EXPECT_EQ(view.actBrowserCancel->text(), "Close");
      text = view.EmbeddedWB1->toPlainText();
      test::SaveScreenshot(view, "print_en");
    });
    w.actPrintCat->trigger();
  }
  for (const char* shown : {"List of the categories", "Category", "Created on", "Category 1", "Category 3"})
    EXPECT_TRUE(text.contains(shown)) << shown << "\n" << text.toStdString();
}

TEST_F(PrintListTest, AMissingEmptyOrHugeTemplateShowsItsBoxAndNoView) {
  TfMainPW& w = Open(A);
  // The cases build on each other and must stay in this order: the second relies on the template
  // removed by the first, the third puts a folder there, and the fourth clears that folder away
  // before writing an empty file.
  struct {
    const char* What;
    std::function<void()> Prepare;
    QAction* Command;
    const char* Routine;
    const char* Message;
  } cases[] = {
      {"missing", [&] { QFile::remove(TemplatePath()); }, w.actPrint, "actPrintExecute", "MsgErrorPrint"},
      {"missing, categories", [] {}, w.actPrintCat, "actPrintCatExecute", "MsgErrorPrint"},
      {"a folder in its place", [&] { QDir().mkpath(TemplatePath()); }, w.actPrint, "actPrintExecute", "MsgErrorPrint"},
      {"empty",
       [&] {
         QDir(TemplatePath()).removeRecursively();
         QFile file(TemplatePath());
         // A failed ASSERT inside a lambda leaves only the lambda; the loop goes on with the case.
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       },
       w.actPrintDetailed, "actPrintExecute", "MsgErrorPrintTemplate"},
      {"huge",
       [&] {
         QFile file(TemplatePath());
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // One byte more than the limit, the smallest size that has to be refused.
         file.write(QByteArray(kMaxPrintTemplateSize + 1, 'x'));
       },
       w.actPrintCat, "actPrintCatExecute", "MsgErrorPrint"},
  };
  for (const auto& c : cases) {
    c.Prepare();
    // Both watchers start after the preparation and before the command, which may block in a view
    // or a box.
    TPrintViewWatcher views;
    test::TBoxWatcher boxes;
    c.Command->trigger();
    EXPECT_EQ(views.Views(), 0) << c.What;
    // Comparing the whole list also demands that there was exactly one box.
    EXPECT_EQ(boxes.Texts(), QStringList{"Funktion: " + QString(c.Routine) + "\n" + PrintMsg("DE", c.Message)})
        << c.What;
  }
}

TEST_F(PrintListTest, AFailureWhileTheRowsAreReadShowsTheDataBox) {
  TfMainPW& w = Open(A);
  struct {
    TPrintVariant Variant;
    QString Break;  // the short list has always put a blank before it
  } cases[] = {{TPrintVariant::Short, " \n"}, {TPrintVariant::Detailed, "\n"}};
  for (const auto& c : cases) {
    // A grid query without the columns printed.
    OpenSql(*FDM.qryPW, {u"SELECT PW_KEY FROM PW WHERE OP_KEY = " + QuotedStr(A)});
    // The query was opened again just before this, so each variant meets the missing columns
    // itself.
    TPrintViewWatcher views;
    test::TBoxWatcher boxes;
    PrintList(FDM, w, c.Variant);
    EXPECT_EQ(views.Views(), 0);
    // Only the beginning is compared, as the text that follows depends on the error raised.
    EXPECT_TRUE(boxes.Seen().Text.startsWith("Funktion: actPrintExecute\n" + PrintMsg("DE", "MsgErrorPrintData") +
                                             c.Break))
        << boxes.Seen().Text.toStdString();
    EXPECT_GT(boxes.Seen().Text.size(), 60);
  }
  // A wait cursor set during printing must be gone even after a failure.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PrintListTest, TheListWithPasswordsShowsThemOpenedAndLeavesNoFileHoldingOne) {
  // A temporary folder of this test's own: other programs on the machine
  // write theirs into the shared one.
  const QString tmp = QString::fromStdString(FDir) + "tmp";
  ASSERT_TRUE(QDir().mkpath(tmp));
  // Remembers TMPDIR before it is changed and puts it back when the test ends, also when an ASSERT
  // leaves early. `Was` tells an unset variable from an empty one, so that an unset one is unset
  // again.
  struct TTmpDir {
    const bool Was = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray Saved = qgetenv("TMPDIR");
    ~TTmpDir() {
      if (Was)
        qputenv("TMPDIR", Saved);
      else
        qunsetenv("TMPDIR");
    }
  } restore;
  qputenv("TMPDIR", tmp.toUtf8());
  // Makes sure Qt really uses the new folder; otherwise the search below would look in the wrong
  // place.
  ASSERT_EQ(QDir::tempPath(), tmp);
  TfMainPW& w = Open(A);
  // PrintList has to clear this flag again, which is checked below.
  w.bPrint = true;
  QString text;
  {
    TPrintViewWatcher watcher([&](TfBrowser& view) {
      text = view.EmbeddedWB1->toPlainText();
      test::SaveScreenshot(view, "print_pw_de");
    });
    // Returns only after the watcher has closed the view, so the file searches further down run
    // when printing is over.
    PrintList(FDM, w, TPrintVariant::Passwords, &FKeyA);
    EXPECT_EQ(watcher.Views(), 1);
  }
  EXPECT_FALSE(w.bPrint);
  EXPECT_TRUE(text.contains(PrintMsg("DE", "MsgPrintPrintPW3"))) << text.toStdString();
  // The account's entries are the fixture's first ten.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(text.contains(Q(FixtureSecret(i)))) << i;
  // Numbers from 10 on belong to the other account, whose passwords must not appear.
  EXPECT_FALSE(text.contains(Q(FixtureSecret(10))));
  for (int i = 0; i < 10; ++i) {
    const QString secret = Q(FixtureSecret(i));
    EXPECT_EQ(FilesHolding(FProgram, secret, false), QStringList{}) << i;
    // The search goes through all subfolders and takes in the vault file as well, so the stored
    // passwords must not be readable there either.
    EXPECT_EQ(FilesHolding(QString::fromStdString(FDir), secret, false), QStringList{}) << i;
    EXPECT_EQ(FilesHolding(tmp, secret, false), QStringList{}) << i;
    // The test program's home is its own too.
    EXPECT_EQ(FilesHolding(QDir::homePath(), secret, true), QStringList{}) << i;
  }
}

TEST_F(PrintListTest, APasswordThatDoesNotOpenReleasesNothing) {
  TEntryKey otherKey;
  // Called for the key it fills in, which belongs to a different password.
  HashMasterPassword("other", &otherKey);
  // Left empty on purpose: a key object without content has to be refused just like a null
  // pointer.
  TEntryKey noKey;
  TfMainPW& w = Open(A);
  // Damage done by one case stays in the vault for the next, so the two cases with the right key
  // come last.
  struct {
    const char* What;
    const TEntryKey* Key;
    std::function<void()> Prepare;
  } cases[] = {
      {"another account's key", &otherKey, [] {}},
      {"no key", nullptr, [] {}},
      {"an empty key", &noKey, [] {}},
      {"one password with a flipped character", &FKeyA,
       [&] {
         FDM.qryPW->First();
         FDM.qryPW->Next();
         std::u16string stored = FDM.qryPW->FieldByName("PW_PW").AsWideString();
         // The new character always differs from the old one, and the length stays the same.
         stored[10] = stored[10] == u'A' ? u'B' : u'A';
         const std::u16string key = FDM.qryPW->FieldByName("PW_KEY").AsWideString();
         Exec(u"UPDATE PW SET PW_PW = " + QuotedStr(stored) + u" WHERE PW_KEY = " + QuotedStr(key));
         // Runs the grid's query again so that it holds the damaged value.
         w.UpdateQuery();
       }},
      {"one password cut off", &FKeyA,
       [&] {
         Exec(u"UPDATE PW SET PW_PW = '$1$AAAA' WHERE PW_Desc = 'Entry 7' AND OP_KEY = " + QuotedStr(A));
         Exec(u"UPDATE PW SET PW_PW = '' WHERE PW_Desc = 'Entry 2' AND OP_KEY = " + QuotedStr(A));
         w.UpdateQuery();
       }},
  };
  for (const auto& c : cases) {
    c.Prepare();
    // Set anew for each case, because every call is expected to clear it, also when it fails.
    w.bPrint = true;
    TPrintViewWatcher views;
    test::TBoxWatcher boxes;
    PrintList(FDM, w, TPrintVariant::Passwords, c.Key);
    EXPECT_EQ(views.Views(), 0) << c.What;
    ASSERT_EQ(boxes.Boxes(), 1) << c.What;
    EXPECT_TRUE(boxes.Seen().Text.startsWith("Funktion: actPrintExecute\n" + PrintMsg("DE", "MsgErrorGeneral") + "\n"))
        << c.What << ": " << boxes.Seen().Text.toStdString();
    // The error text must not carry any password, not even one that opened before the failure.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(boxes.Seen().Text.contains(Q(FixtureSecret(i)))) << c.What;
    EXPECT_FALSE(w.bPrint) << c.What;
  }
}

TEST_F(PrintListTest, TheViewFollowsNoLinkAndLoadsNothing) {
  const QString probe = QString::fromStdString(PathOf("probe.png"));
  QImage(8, 8, QImage::Format_RGB32).save(probe);
  const QUrl image = QUrl::fromLocalFile(probe);
  // A document of its own would read the picture: the view's must not.
  QTextDocument plain;
  // The control for the checks below: a plain document does load this file, so a null resource in
  // the view comes from the view and not from a bad picture or path.
  ASSERT_FALSE(plain.resource(QTextDocument::ImageResource, image).isNull());

  TfBrowser view("DE", FProgram + "TavroPW_DE.lng");
  // The same existing file is named as style sheet, link target and picture, so all three ways of
  // loading are tried.
  view.ShowPage("<html><head><link rel=\"stylesheet\" href=\"" + image.toString() +
                    "\"></head><body>"
                    "<p><a href=\"" +
                    image.toString() + "\">Weiter</a></p><img src=\"" + image.toString() + "\"></body></html>",
                "Seite");
  view.show();
  // Lets the page be laid out before positions in it are asked for.
  QApplication::processEvents();
  EXPECT_TRUE(view.EmbeddedWB1->document()->resource(QTextDocument::ImageResource, image).isNull());
  EXPECT_TRUE(view.EmbeddedWB1->document()->resource(QTextDocument::StyleSheetResource, image).isNull());
  const QString shown = view.EmbeddedWB1->toPlainText();
  QSignalSpy clicked(view.EmbeddedWB1, &QTextBrowser::anchorClicked);
  const QTextCursor link = view.EmbeddedWB1->document()->find("Weiter");
  ASSERT_FALSE(link.isNull());
  // The found cursor stands at the end of the word, so 8 pixels to the left lands on the link's
  // last letters.
  const QPoint at = view.EmbeddedWB1->cursorRect(link).center() - QPoint(8, 0);
  QTest::mousePress(view.EmbeddedWB1->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(view.EmbeddedWB1->viewport(), Qt::LeftButton, {}, at);
  // The click must reach the link exactly once; only then do the unchanged source and text below
  // show that it was not followed.
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_TRUE(view.EmbeddedWB1->source().isEmpty());
  EXPECT_EQ(view.EmbeddedWB1->toPlainText(), shown);
  EXPECT_EQ(view.EmbeddedWB1->contextMenuPolicy(), Qt::NoContextMenu);
  // A print the user cancels writes nothing.
  view.ChoosePrinter = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(PathOf("cancelled.pdf")));
    // The printer is fully set up before the refusal, so a print that ignored the answer would
    // leave the file behind.
    return false;
  };
  view.actBrowserPrint->trigger();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("cancelled.pdf"))));
  QTest::keyClick(view.EmbeddedWB1, Qt::Key_Escape);
  EXPECT_FALSE(view.isVisible());
  EXPECT_TRUE(view.EmbeddedWB1->toPlainText().isEmpty()) << "what was shown goes with the view";
  EXPECT_TRUE(QFileInfo::exists(probe));
}

TEST_F(PrintListTest, ALongListPrintsHeaderAndFooterOnEverySheet) {
  std::vector<TPrintRow> rows;
  // Long and odd values among them: control characters, 10,000 characters.
  rows.push_back({"odd\x01\x07\x1b", "tab\tend", "", "", QString(10000, 'w')});
  // Enough rows to run over several sheets.
  for (int i = 1; i <= 60; ++i) rows.push_back({QString("Row %1").arg(i), "second", "category", "address", "notes"});
  QFile shipped(test::ShippedFile("Templates/Template_Print.html"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  // Goes through the same steps as a print list, but with rows made up here: split the template,
  // fill in the placeholders, join the page text. No vault data is needed.
  QStringList lines = TemplateLines(shipped.readAll());
  FillPlaceholders(lines, PrintPlaceholders(TPrintVariant::Detailed, rows, QDateTime::currentDateTime(),
                                            [](const char* key) { return PrintMsg("DE", key); }));
  TfBrowser view("DE", FProgram + "TavroPW_DE.lng");
  // The second argument is only shown as the address; no such file has to exist.
  view.ShowPage(PrintPageText(lines), "/programm/Vorlage.html");
  const TPrintedPdf pdf = PrintToPdf(view, QString::fromStdString(PathOf("long.pdf")));
  // With three sheets or more there is one between the first and the last.
  ASSERT_GT(pdf.Pages, 2);
  EXPECT_TRUE(pdf.Portrait);
  // The total is part of the pattern, so each sheet must give the right number of sheets, and
  // matches must equal sheets.
  EXPECT_EQ(pdf.Text.count(QRegularExpression("Seite [0-9]+ von " + QString::number(pdf.Pages))), pdf.Pages)
      << pdf.Text.toStdString();
  // Equal counts mean that the title stands once on each sheet and is not repeated in the body.
  EXPECT_EQ(pdf.Text.count(PrintMsg("DE", "MsgPrintPrintDT1")), pdf.Pages);
  EXPECT_EQ(pdf.Text.count("/programm/Vorlage.html"), pdf.Pages);
  // Both markers are replaced by the same number, so this looks for the last sheet, such as "Seite
  // 4 von 4".
  EXPECT_TRUE(pdf.Text.contains(QString("Seite %1 von %1").arg(pdf.Pages)));
  EXPECT_TRUE(pdf.Text.contains("Row 60"));
}

}  // namespace
}  // namespace qlv::vault
