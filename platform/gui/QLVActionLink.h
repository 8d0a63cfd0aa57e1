// Buttons bound to an action take its text, hint and enabled state and
// trigger it when clicked; the language loader leaves such buttons to their
// action's own section.
#pragma once

class QAbstractButton;
class QAction;
class QWidget;

namespace qlv {

// Binds `button` to `action` (neither owns the other); the binding ends
// when either goes. A tool button's default action counts as bound too.
void BindAction(QAbstractButton* button, QAction* action);
// The action `button` is bound to, or nullptr.
QAction* BoundAction(const QWidget* button);

}  // namespace qlv
