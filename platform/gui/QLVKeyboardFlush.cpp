#include "platform/gui/QLVKeyboardFlush.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

namespace qlv {

namespace {

class TKeyDropper : public QObject {
 public:
  int32_t Dropped = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
        // One key press asks first whether it is a shortcut: that is the
        // same key, not another.
        if (event->type() != QEvent::ShortcutOverride) ++Dropped;
        return true;
      default: return false;
    }
  }
};

}  // namespace

int32_t FlushKeyboardMessages() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return 0;
  TKeyDropper dropper;
  app->installEventFilter(&dropper);
  // A round trip to the window system first, so that every key it had
  // queued for us before the call is among the events dropped.
  if (qobject_cast<QGuiApplication*>(app) != nullptr)
    QGuiApplication::sync();
  else
    QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  app->removeEventFilter(&dropper);
  return dropper.Dropped;
}

}  // namespace qlv
