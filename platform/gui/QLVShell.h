// Opening documents, web addresses and mail links with the desktop's own
// programs.
#pragma once

#include <QString>

namespace qlv {

// Hands `target` to the desktop: a path (absolute or relative to the
// working folder) that exists opens as a file, anything else as an address
// ("https://...", "mailto:..."). False when the desktop refused it or the
// target is blank.
bool ShellOpen(const QString& target);

}  // namespace qlv
