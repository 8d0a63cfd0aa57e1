// Shell open and the flush of typed-ahead keys.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include "GuiTestSupport.h"
#include "platform/gui/QLVKeyboardFlush.h"
#include "platform/gui/QLVShell.h"

// Receives the addresses the desktop is asked to open.
class TUrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Kept in order of arrival, which the test relies on when it compares by index.
  QList<QUrl> Opened;

 public slots:
  // QDesktopServices calls this slot by its name, so renaming it or dropping Q_OBJECT breaks
  // delivery at run time, not at compile time.
  void Open(const QUrl& url) { Opened << url; }
};

namespace qlv {
namespace {

TEST(ShellTest, AddressesAndFilesGoToTheDesktop) {
  TUrlCatcher catcher;
  // Handlers hold for the whole process; with them in place the addresses end in the catcher and
  // start no browser or mail program.
  for (const char* scheme : {"https", "mailto", "file"}) QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
  QTemporaryDir dir;
  const QString pdf = dir.filePath("TavroVKT_DE_Short.pdf");
  // The temporary QFile creates an empty file and closes it at the end of the statement, so the
  // path exists when it is opened below.
  QFile(pdf).open(QIODevice::WriteOnly);
  EXPECT_TRUE(ShellOpen("https://example.org/keldrin"));
  EXPECT_TRUE(ShellOpen("mailto:someone@example.org"));
  EXPECT_TRUE(ShellOpen(" " + pdf + " "));
  EXPECT_FALSE(ShellOpen(""));
  EXPECT_FALSE(ShellOpen("   "));
  // Done before the ASSERT, which leaves the test on failure: a handler must not outlive the
  // catcher on this stack.
  for (const char* scheme : {"https", "mailto", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  ASSERT_EQ(catcher.Opened.size(), 3);
  EXPECT_EQ(catcher.Opened[0].toString(), "https://example.org/keldrin");
  EXPECT_EQ(catcher.Opened[1].scheme(), "mailto");
  EXPECT_EQ(catcher.Opened[2], QUrl::fromLocalFile(pdf));
}

TEST(KeyboardFlushTest, QueuedKeysAreDroppedAndCountedOtherEventsRun) {
  QLineEdit edit;
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  // Lets the window appear and take the focus first, so that the counts below come from the posted
  // keys alone.
  QApplication::processEvents();
  EXPECT_EQ(FlushKeyboardMessages(), 0);
  for (const QChar c : QString("abc")) {
    // postEvent takes ownership, so the events have to come from new.
    QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, c.unicode(), Qt::NoModifier, c));
    QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyRelease, c.unicode(), Qt::NoModifier, c));
  }
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  // Three characters with a press and a release each make 6; the timer is not counted.
  EXPECT_EQ(FlushKeyboardMessages(), 6);
  EXPECT_EQ(edit.text(), "");
  EXPECT_TRUE(timerRan);
  // Afterwards keys arrive again.
  QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, 'z', Qt::NoModifier, "z"));
  QApplication::processEvents();
  EXPECT_EQ(edit.text(), "z");
}

TEST(KeyboardFlushTest, AClickQueuedBehindTheKeysArrivesAfterTheFlush) {
  QPushButton button("OK");
  button.resize(80, 30);
  button.show();
  QApplication::processEvents();
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
  // The native window exists only after show(). The mouse events are posted to it, not to the
  // button, and so take Qt's own way to the widget under the point.
  QWindow* window = button.windowHandle();
  ASSERT_NE(window, nullptr);
  const QPointF at(10, 10);
  QCoreApplication::postEvent(&button, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(
        window, new QMouseEvent(type, at, window->mapToGlobal(at), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
  EXPECT_EQ(FlushKeyboardMessages(), 1);
  // The flush neither counts nor delivers the click; it waits for the next round of events.
  EXPECT_EQ(clicks, 0);
  QApplication::processEvents();
  EXPECT_EQ(clicks, 1);
}

TEST(KeyboardFlushTest, KeysTypedOnTheDisplayAreDropped) {
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  QLineEdit edit;
  edit.setObjectName("typed");
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  QApplication::processEvents();
  // Typed while the program is busy: the keys wait in the display's queue.
  QProcess::execute("xdotool", {"type", "--window", QString::number(edit.winId()), "--delay", "1", "secret"});
  const int32_t dropped = FlushKeyboardMessages();
  // Run before the text is read, so that a key the flush had missed would show up in it.
  QApplication::processEvents();
  EXPECT_EQ(edit.text(), "");
  // Six characters give at least six presses; releases may add to the count.
  EXPECT_GE(dropped, 6);
}

}  // namespace
}  // namespace qlv

#include "QLVDesktopTest.moc"
