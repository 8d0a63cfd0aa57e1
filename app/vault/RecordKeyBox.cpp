// The record key as the windows take it, apart from the key itself so that
// the tools beside the program make keys without the window library.
#include <exception>

#include <QString>

#include "app/vault/RecordKey.h"
#include "platform/gui/QLVMessages.h"

namespace qlv::vault {

std::u16string cf_GetNewKey(std::u16string_view name, std::u16string_view prefix) {
  try {
    return NewRecordKey(name, prefix);
  } catch (const std::exception& e) {
    ShowErrorIn("cf_GetNewKey", QString("Es ist ein Fehler aufgetreten:\r\n") + QString::fromUtf8(e.what()));
    return {};
  }
}

}  // namespace qlv::vault
