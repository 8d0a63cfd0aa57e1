#include "engine/contracts/QLVSQLProcessor.h"

#include "engine/values/QLVSQLParams.h"

namespace qlv {

TQLVSQLProcessor::TQLVSQLProcessor() : FSQLParams(std::make_unique<TQLVSQLParams>()) {}

TQLVSQLProcessor::TQLVSQLProcessor(void* query) : TQLVSQLProcessor() { FQLVQuery = query; }

TQLVSQLProcessor::~TQLVSQLProcessor() = default;

TQLVCursor* TQLVSQLProcessor::OpenQuery(TQLVWideStringList* tableNames) {
  (void)tableNames;
  FParamsChanged = false;
  if (FSQLParams != nullptr && FSQLParams->Count() > 0) {
    const uint32_t hash = FSQLParams->GetHashValue();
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
