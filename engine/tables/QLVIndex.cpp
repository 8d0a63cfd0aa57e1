/*
 * Holds the part of an index that does not depend on how its entries are stored: binding to a
 * manager and table, copying the definition, and a prefix look-up. The look-up is built on the
 * virtual search operations, so an implementation gets it by supplying those.
 */
#include "engine/tables/QLVIndex.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/tables/QLVIndexManager.h"

namespace qlv {

TQLVIndex::TQLVIndex(TQLVBaseIndexManager* aIndexManager)
    : FIndexDef(std::make_unique<TQLVIndexDef>()),
      LIndexManager(aIndexManager),
      LTableData(aIndexManager != nullptr ? aIndexManager->TableData() : nullptr) {
  // The initialisers have already run and turned a null manager into a null table, so the manager
  // must be tested first to report the right code.
  if (aIndexManager == nullptr) RaiseQLV(11881, msg::SNilPointer);
  if (LTableData == nullptr) RaiseQLV(11882, msg::SNilPointer);
}

TQLVIndex::~TQLVIndex() = default;

void TQLVIndex::CreateIndex(TQLVCursor* /*cursor*/, TQLVIndexDef& aIndexDef) { FIndexDef->Assign(aIndexDef); }

void TQLVIndex::CreateIndex(int32_t /*sessionID*/, int32_t /*pageNo*/, TQLVIndexDef& aIndexDef) {
  FIndexDef->Assign(aIndexDef);
}

void TQLVIndex::OpenIndex(const TQLVIndexDef& aIndexDef) { FIndexDef->Assign(aIndexDef); }

bool TQLVIndex::HasKeyPrefix(int32_t sessionID, const uint8_t* keyRecordBuffer, int32_t keyFieldCount) {
  std::unique_ptr<TQLVIndexSearchInfo> search = CreateSearchInfo();
  const TQLVScanSearchCondition condition{scEqual, const_cast<uint8_t*>(keyRecordBuffer), keyFieldCount,
                                          FIndexDef->ObjectID(), nullptr};
  TQLVRecordID recordID;
  bool found = false;
  try {
    // One restarted step answers the question: with keyFieldCount 1 on a two-column index, the
    // first entry equal in column one is enough.
    found = FindRecord(sessionID, true, true, &condition, nullptr, nullptr, recordID, search.get());
  } catch (...) {
    FreeSearchInfo(search);
    throw;
  }
  FreeSearchInfo(search);
  return found;
}

void TQLVIndex::DeleteRecordNamingNeighbours(TQLVCursor& /*cursor*/, TQLVIndexNeighbours& /*neighbours*/) {
  RaiseQLV(20020, msg::SInternalIndexError);
}

}  // namespace qlv
