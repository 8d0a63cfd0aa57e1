/*
 * Stores the statement text and, on opening, calls UpdateParams if the parameter hash differs from
 * the stored one and FNeverOpened is unset; it returns no cursor.
 */
#include "engine/runtime/QLVSQLProcessor.h"

namespace qlv {

TQLVCursor* TQLVSQLProcessor::OpenQuery(TQLVWideStringList* tableNames) {
  (void)tableNames;
  FParamsChanged = false;
  if (ParamCount() > 0) {
    const uint32_t hash = ParamsHashValue();
    if (!FNeverOpened && hash != FParamsHash) UpdateParams();
    FParamsHash = hash;
  }
  FRowsAffected = 0;
  return nullptr;
}

void TQLVSQLProcessor::PrepareStatement(const char16_t* sqlText) {
  if (sqlText == nullptr)
    FSqlText.clear();
  else
    FSqlText.assign(sqlText);
}

}  // namespace qlv
