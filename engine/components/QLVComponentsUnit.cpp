/*
 * Registers the two built-in databases before the session unit starts, and at shut-down stops the
 * sessions before freeing what the registry still holds. The unique_ptr guards each object only
 * until its release hands it to the registry.
 */
#include "engine/components/QLVComponentsUnit.h"

#include <memory>
#include <vector>

#include "engine/base/QLVMemoryManager.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVSession.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVTemporaryDatabaseData.h"

namespace qlv {

void StartComponentsUnit() {
  InitMemoryManager();
  ClearQLVDesignMode();
  auto memory = std::make_unique<TQLVMemoryDatabaseData>();
  memory->SetDatabaseNames("MEMORY", u"");
  DatabaseDataList().Add(memory.release());
  auto temporary = std::make_unique<TQLVTemporaryDatabaseData>();
  temporary->SetDatabaseNames("TEMP", u"");
  DatabaseDataList().Add(temporary.release());
  StartSessionUnit();
}

void StopComponentsUnit() noexcept {
  StopSessionUnit();
  // Each object leaves the registry as it is freed.
  for (;;) {
    TQLVDatabaseData* last = nullptr;
    {
      std::vector<TQLVDatabaseData*>& list = DatabaseDataList().LockList();
      if (!list.empty()) last = list.back();
      DatabaseDataList().UnlockList();
    }
    if (last == nullptr) break;
    // Deleted after UnlockList and outside the loop's locked part, because the object's departure
    // changes the same list. Taking the last entry anew each round copes with that.
    delete last;
  }
  FreeMemoryManager();
}

}  // namespace qlv
