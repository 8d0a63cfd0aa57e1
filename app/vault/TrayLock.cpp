#include "app/vault/TrayLock.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/vault/ProgramIcon.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/fLogin2.h"
#include "app/vault/fMainPW.h"

namespace qlv::vault {

TTrayLock::TTrayLock(TfMainPW& window, TdmZaDo& dm) : QObject(&window), LWindow(window), LDM(dm) {
  setObjectName("TrayLock");
  if (LWindow.TrayIcon1->icon().isNull()) LWindow.TrayIcon1->setIcon(ProgramIcon());
  LWindow.installEventFilter(this);
  connect(LWindow.actTrayOpen, &QAction::triggered, this, &TTrayLock::Open);
  // While locked no window of the program's counts as its last: exit from
  // the icon's menu (after the window's own close, connected first) ends
  // the program here.
  connect(LWindow.actCloseProggi, &QAction::triggered, this, [this] {
    if (!FLocked) return;
    Release();
    QCoreApplication::quit();
  });
}

TTrayLock::~TTrayLock() {
  if (FLocked) Release();
}

void TTrayLock::Release() {
  FLocked = false;
  QGuiApplication::setQuitOnLastWindowClosed(FQuitOnLastWindowClosed);
}

bool TTrayLock::eventFilter(QObject* watched, QEvent* event) {
  // Hiding a window while its state changes upsets some window managers:
  // the lock follows once the change is through.
  if (watched == &LWindow && event->type() == QEvent::WindowStateChange && LWindow.isMinimized() && !FLocked)
    QTimer::singleShot(0, this, &TTrayLock::Lock);
  return QObject::eventFilter(watched, event);
}

void TTrayLock::Lock() {
  if (FLocked || !LWindow.isMinimized() || !LWindow.isVisible() || LWindow.bStart) return;
  // With no notification area to come back from, a hidden window could
  // never be reached again.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  // A window opened from this one (an editor holding a secret, say) would
  // stay on the screen, and its edits would be lost if it were closed.
  if (QApplication::activeModalWidget() != nullptr) return;
  FLocked = true;
  // The unlock dialog, the only window shown while locked, would end the
  // program as it closes.
  FQuitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  LWindow.EntryKey().Clear();
  LWindow.hide();
  LWindow.TrayIcon1->show();
}

void TTrayLock::Open() {
  if (!FLocked || FOpening) return;
  FOpening = true;
  TfLogin2 dialog(LDM, LWindow.sUser, LWindow.EntryKey(), LWindow.sLang, LWindow.sLangFile, &LWindow);
  dialog.exec();
  FOpening = false;
  if (!dialog.bOK) return;
  Release();
  LWindow.TrayIcon1->hide();
  LWindow.setWindowState(LWindow.windowState() & ~Qt::WindowMinimized);
  LWindow.show();
  LWindow.raise();
  LWindow.activateWindow();
}

}  // namespace qlv::vault
