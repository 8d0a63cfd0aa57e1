// Where the vault file and the settings file live: QLV_VAULT_DIR when set
// (tests, a vault shared by several accounts), else
// $XDG_DATA_HOME/tavro-keldrin (by default ~/.local/share/tavro-keldrin).
#pragma once

#include <QString>

namespace qlv::vault {

inline constexpr const char* kSettingsFileName = "TavroPW.ini";

// The folder, with a final "/".
QString VaultFolder();
// Makes the folder when missing and copies the vault file and the settings
// file from `programFolder` for each that is missing there; answers false
// when the folder cannot be made (a file that cannot be copied is found
// missing when it is opened).
bool PrepareVaultFolder(const QString& folder, const QString& programFolder);

}  // namespace qlv::vault
