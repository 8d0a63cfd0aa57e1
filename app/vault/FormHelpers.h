// Small helpers the vault's windows share while they build themselves.
#pragma once

#include <QString>
#include <string>

#include "app/vault/NamedObject.h"

namespace qlv::vault {

inline QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
inline std::u16string W(const QString& s) { return s.toStdU16String(); }

// A folder with a final "/".
inline QString WithSlash(QString folder) {
  if (!folder.endsWith('/')) folder += '/';
  return folder;
}

}  // namespace qlv::vault
