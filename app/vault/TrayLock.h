// Locking the main window into the notification area: minimising it hides
// it behind the notification-area icon and wipes the key the account's
// secrets open with; the icon's open command brings it back only after
// the master password, which gives that key again. Without a notification
// area nothing is locked: the window minimises as any other.
#pragma once

#include <QObject>

namespace qlv::vault {

class TdmZaDo;
class TfMainPW;

class TTrayLock : public QObject {
  Q_OBJECT

 public:
  // Watches `window` (and becomes its child); runs its actTrayOpen.
  TTrayLock(TfMainPW& window, TdmZaDo& dm);
  ~TTrayLock() override;

  bool Locked() const { return FLocked; }
  // What actTrayOpen runs: the unlock dialog, and on the right password
  // the window back as it was.
  void Open();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Lock();
  // Undoes what locking changed of the application.
  void Release();

  TfMainPW& LWindow;
  TdmZaDo& LDM;
  bool FLocked = false;
  bool FOpening = false;
  bool FQuitOnLastWindowClosed = true;  // the application's, while locked
};

}  // namespace qlv::vault
