/*
 * Copies an action's state onto a button at binding and again on each change, and sends the
 * button's clicks back to the action.
 */
#include "platform/gui/QLVActionLink.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QToolButton>

namespace qlv {

namespace {

constexpr const char* kBoundAction = "qlvBoundAction";

void Mirror(QAbstractButton* button, const QAction* action) {
  button->setText(action->text());
  button->setToolTip(action->toolTip());
  button->setEnabled(action->isEnabled());
  button->setVisible(action->isVisible());
}

}  // namespace

void BindAction(QAbstractButton* button, QAction* action) {
  // The QPointer turns null when the action is destroyed, so BoundAction then answers nullptr.
  button->setProperty(kBoundAction, QVariant::fromValue(QPointer<QAction>(action)));
  Mirror(button, action);
  // With the button as context the connection ends with either object, so the captured pointers do
  // not dangle.
  QObject::connect(action, &QAction::changed, button, [button, action] { Mirror(button, action); });
  QObject::connect(button, &QAbstractButton::clicked, action, [action] { action->trigger(); });
}

QAction* BoundAction(const QWidget* button) {
  if (const auto* tool = qobject_cast<const QToolButton*>(button); tool != nullptr && tool->defaultAction() != nullptr)
    return tool->defaultAction();
  return button->property(kBoundAction).value<QPointer<QAction>>().data();
}

}  // namespace qlv
