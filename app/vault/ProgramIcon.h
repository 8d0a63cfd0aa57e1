// The program's icon ("TavroVKT"): a shield with a keyhole, drawn by the
// program itself at every size asked for, so there is no image file to
// ship or to lose.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace qlv::vault {

// The icon at `size` × `size` pixels on a transparent ground.
QPixmap DrawProgramIcon(int size);
// The icon at the sizes the desktop asks for (16 to 256 pixels).
QIcon ProgramIcon();

}  // namespace qlv::vault
