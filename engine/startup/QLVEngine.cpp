#include "engine/startup/QLVEngine.h"

#include <mutex>

#include "engine/components/QLVComponentsUnit.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVScratchTable.h"
#include "engine/sql/QLVAODataset.h"
#include "engine/sql/QLVComponentScratchTable.h"
#include "engine/sql/QLVDiskStoredFunctionManager.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVStoredFunctionManager.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/streams/QLVTempFileStream.h"

namespace qlv {

namespace {

std::mutex GEngineLock;
int GEngineStarts = 0;  // guarded by GEngineLock

// Every upward call the lower layers make is wired here and nowhere else,
// so a program that links the start-up links every layer it calls.
void SetFactories() {
  SetAODatasetFactory(CreateTableAODataset);
  SetScratchTableFactory(CreateComponentScratchTable);
  SetSQLProcessorFactory(CreateLocalSQLProcessor);
  InstallSQLExprParserHost();
}

// Before the components unit makes the predefined MEMORY and TEMP
// databases, which take their catalogs from the factory.
void SetCatalogFactories() {
  SetMemoryStoredFunctionCatalogFactory(CreateStoredFunctionManager);
  SetDiskStoredFunctionCatalogFactory(CreateDiskStoredFunctionManager);
}

void UnsetFactories() {
  SetDiskStoredFunctionCatalogFactory(nullptr);
  SetMemoryStoredFunctionCatalogFactory(nullptr);
  SetExprParserHost(nullptr);
  SetSQLProcessorFactory(nullptr);
  SetScratchTableFactory(nullptr);
  SetAODatasetFactory(nullptr);
}

}  // namespace

void StartEngine() {
  std::lock_guard<std::mutex> guard(GEngineLock);
  if (GEngineStarts++ > 0) return;
  try {
    EngineTempFolder();
    SetCatalogFactories();
    StartComponentsUnit();
    SetFactories();
  } catch (...) {
    GEngineStarts = 0;
    throw;
  }
}

void StopEngine() noexcept {
  std::lock_guard<std::mutex> guard(GEngineLock);
  if (GEngineStarts == 0 || --GEngineStarts > 0) return;
  UnsetFactories();
  StopComponentsUnit();
  StopCacheManagerThread();
}

bool EngineStarted() {
  std::lock_guard<std::mutex> guard(GEngineLock);
  return GEngineStarts > 0;
}

}  // namespace qlv
