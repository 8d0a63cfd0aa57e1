/*
 * Resolves the per-user folder that holds the vault and settings files, and fills it from the
 * program's folder.
 */
#include "app/vault/VaultFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/vault/DataModule.h"

namespace qlv::vault {

namespace {

QString WithSlash(QString folder) {
  if (!folder.endsWith('/')) folder += '/';
  return folder;
}

}  // namespace

QString VaultFolder() {
  const QString own = qEnvironmentVariable("QLV_VAULT_DIR");
  if (!own.isEmpty()) return WithSlash(own);
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  // Only an absolute path counts, as the base-directory rules say.
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + "/.local/share";
  return WithSlash(data) + "tavro-keldrin/";
}

bool PrepareVaultFolder(const QString& folder, const QString& programFolder) {
  if (!QDir().mkpath(folder)) return false;
  // A file already there is skipped, so a second call leaves the user's vault and settings alone.
  // QFile::copy carries the source's permissions over, hence the step that narrows a fresh copy to
  // reading and writing by its owner.
  for (const char* name : {kVaultFileName, kSettingsFileName}) {
    const QString target = WithSlash(folder) + name;
    if (QFileInfo::exists(target)) continue;
    if (QFile::copy(WithSlash(programFolder) + name, target))
      QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  return true;
}

}  // namespace qlv::vault
