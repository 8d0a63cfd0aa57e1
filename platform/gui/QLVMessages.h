// The application's message boxes: information, error, error in a named
// routine, warning and question, all modal, all with the application's
// title as caption. A help context other than 0 adds a Help button.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace qlv {

// The buttons AskQuestion answers.
inline constexpr int32_t mrYes = 6;
inline constexpr int32_t mrNo = 7;
inline constexpr int32_t mrCancel = 2;

// The application's title, which every box takes as its caption (empty
// until set).
void SetApplicationTitle(const QString& title);
QString GetMessageCaption();

void ShowInfo(const QString& text, int32_t helpContext = 0);
void ShowError(const QString& text, int32_t helpContext = 0);
// With a routine name, "Funktion: ", the name and a line break come first.
void ShowErrorIn(const QString& routineName, const QString& text, int32_t helpContext = 0);
void ShowWarning(const QString& text, int32_t helpContext = 0);
// mrYes, mrNo or (with Cancel offered) mrCancel; a box closed without a
// button answers mrCancel with Cancel offered, else mrNo.
int32_t AskQuestion(const QString& text, bool withCancel = false, int32_t helpContext = 0);
// A question whose answers are `choices` (the first the default), then
// Cancel: the index of the choice pressed, or -1 for Cancel and for a box
// closed without a button.
int32_t AskChoice(const QString& text, const QStringList& choices);

// Shows the help topic of a box's Help button; the box stays open. Nothing
// by default: the program has no help viewer of its own.
using THelpHandler = std::function<void(int32_t helpContext)>;
void SetHelpHandler(THelpHandler handler);

}  // namespace qlv
