#include "platform/gui/QLVKeyboardFlush.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <memory>
#include <utility>
#include <vector>

namespace qlv {

namespace {

bool IsPointerInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove: return true;
    default: return false;
  }
}

class TKeyDropper : public QObject {
 public:
  int32_t Dropped = 0;
  // Pointer input held back, with the window it was for.
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> Deferred;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
      ++Dropped;
      return true;
    }
    // A key press first asks whether it is a shortcut: the same key again.
    if (type == QEvent::ShortcutOverride) return true;
    // Input reaches its window before any widget: held back there, no widget
    // sees it during the flush.
    if (IsPointerInput(type) && qobject_cast<QWindow*>(watched) != nullptr) {
      Deferred.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
      return true;
    }
    return false;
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
  for (auto& [window, event] : dropper.Deferred)
    if (!window.isNull()) QCoreApplication::postEvent(window, event.release());
  return dropper.Dropped;
}

}  // namespace qlv
