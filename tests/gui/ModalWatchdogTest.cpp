#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "ModalWatchdog.h"

namespace qlv::test {
namespace {

// Shortens the watchdog's limit for one test, so it fires within a second.
class ModalWatchdogTest : public testing::Test {
 protected:
  void SetUp() override { TModalWatchdog::LimitMs() = 600; }
  void TearDown() override { TModalWatchdog::LimitMs() = TModalWatchdog::kDefaultLimitMs; }
};

TEST_F(ModalWatchdogTest, AnUnansweredModalWindowIsClosedAndFailsTheTestWithItsText) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<QDialog>()> Make;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"question without an escape button",
       [] {
         return std::make_unique<QMessageBox>(QMessageBox::Question, "Vault", "Delete the entry?",
                                              QMessageBox::Yes | QMessageBox::No);
       },
       "\"Vault\": Delete the entry?"},
      {"error box",
       [] {
         auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, "Oops", "file not found", QMessageBox::Ok);
         box->setInformativeText("C:/x.dat");
         return box;
       },
       "\"Oops\": file not found | C:/x.dat"},
      {"dialog of the program's own",
       [] {
         auto dialog = std::make_unique<QDialog>();
         dialog->setWindowTitle("Unlock");
         auto* layout = new QVBoxLayout(dialog.get());
         layout->addWidget(new QLabel("Master password:"));
         return dialog;
       },
       "\"Unlock\": Master password:"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<QDialog> dialog = c.Make();
    QElapsedTimer took;
    took.start();
    int result = -1;
    EXPECT_NONFATAL_FAILURE(result = dialog->exec(), c.Expected);
    // The window was closed, so the test went on.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_GE(took.elapsed(), 600);
    EXPECT_NE(result, -1);
  }
}

TEST_F(ModalWatchdogTest, ABoxTheTestAnswersWithinTheLimitIsLeftToIt) {
  // A first box answered after a wait, then a second: each has a limit of its own.
  for (int i = 0; i < 2; ++i) {
    QMessageBox box(QMessageBox::Question, "Vault", "Delete?", QMessageBox::Yes | QMessageBox::No);
    QTimer::singleShot(400, &box, [&box] { box.button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(box.exec(), QMessageBox::Yes);
  }
  // A box answered by the watcher the tests use.
  TBoxWatcher watcher(QMessageBox::Ok);
  QMessageBox::information(nullptr, "Vault", "Saved");
  EXPECT_EQ(watcher.Texts(), QStringList{"Saved"});
}

}  // namespace
}  // namespace qlv::test
