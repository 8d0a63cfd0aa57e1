#include "engine/tables/QLVIndex.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/tables/QLVIndexManager.h"

namespace qlv {

TQLVIndex::TQLVIndex(TQLVBaseIndexManager* aIndexManager)
    : FIndexDef(std::make_unique<TQLVIndexDef>()),
      LIndexManager(aIndexManager),
      LTableData(aIndexManager != nullptr ? aIndexManager->TableData() : nullptr) {
  if (aIndexManager == nullptr) RaiseQLV(11881, msg::SNilPointer);
  if (LTableData == nullptr) RaiseQLV(11882, msg::SNilPointer);
}

TQLVIndex::~TQLVIndex() = default;

void TQLVIndex::CreateIndex(TQLVCursor* /*cursor*/, TQLVIndexDef& aIndexDef) { FIndexDef->Assign(aIndexDef); }

void TQLVIndex::CreateIndex(int32_t /*sessionID*/, int32_t /*pageNo*/, TQLVIndexDef& aIndexDef) {
  FIndexDef->Assign(aIndexDef);
}

void TQLVIndex::OpenIndex(const TQLVIndexDef& aIndexDef) { FIndexDef->Assign(aIndexDef); }

void TQLVIndex::DeleteRecordNamingNeighbours(TQLVCursor& /*cursor*/, TQLVIndexNeighbours& /*neighbours*/) {
  RaiseQLV(20020, msg::SInternalIndexError);
}

}  // namespace qlv
