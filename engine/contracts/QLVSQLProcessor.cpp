/*
 * Does the bookkeeping around a query run and creates processors through a replaceable function
 * pointer. OpenQuery only compares parameter hashes and resets state, so an override supplies the
 * cursor.
 */
#include "engine/contracts/QLVSQLProcessor.h"

#include <atomic>

#include "engine/values/QLVSQLParams.h"

namespace qlv {

namespace {

// Set at start-up and only read afterwards; atomic so that a session made
// on another thread sees it.
std::atomic<TQLVSQLProcessorFactory> gSQLProcessorFactory{nullptr};

}  // namespace

TQLVSQLProcessor::TQLVSQLProcessor() : FSQLParams(std::make_unique<TQLVSQLParams>()) {}

TQLVSQLProcessor::TQLVSQLProcessor(TQLVQuery* query) : TQLVSQLProcessor() { FQLVQuery = query; }

// Defined here because the unique_ptr needs the complete TQLVSQLParams, which the header only
// forward-declares.
TQLVSQLProcessor::~TQLVSQLProcessor() = default;

TQLVCursor* TQLVSQLProcessor::OpenQuery(TQLVWideStringList* tableNames) {
  (void)tableNames;
  // Cleared before the comparison, so the flag reflects this open alone.
  FParamsChanged = false;
  if (FSQLParams != nullptr && FSQLParams->Count() > 0) {
    const uint32_t hash = FSQLParams->GetHashValue();
    // With hashes 5, 5, 9 over three opens after FNeverOpened is cleared, only the third calls
    // UpdateParams.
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

void SetSQLProcessorFactory(TQLVSQLProcessorFactory factory) {
  gSQLProcessorFactory.store(factory, std::memory_order_release);
}

std::unique_ptr<TQLVSQLProcessor> CreateSQLProcessor(TQLVQuery* query, bool caseInsensitive,
                                                     const TQLVSQLDatabaseParams* databaseParams) {
  // Loaded once, so the null test and the call use the same pointer.
  const TQLVSQLProcessorFactory factory = gSQLProcessorFactory.load(std::memory_order_acquire);
  if (factory == nullptr) return nullptr;
  return factory(query, caseInsensitive, databaseParams);
}

}  // namespace qlv
