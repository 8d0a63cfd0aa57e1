// A memory store that counts its calls, fails a chosen page read or write and can
// hand out a number twice, for the cache tests.
#pragma once

#include <atomic>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVMemoryPageManager.h"

namespace qlv::test {

class CountingStore : public TQLVMemoryPageManager {
 public:
  int32_t DirectAddPage() override {
    ++adds;
    if (repeatAdd >= 0) return repeatAdd;
    return TQLVMemoryPageManager::DirectAddPage();
  }
  void InternalReadPage(TQLVPage* aPage) override {
    if (++reads == failRead) RaiseQLV(99002, "read failed");
    TQLVMemoryPageManager::InternalReadPage(aPage);
  }
  void InternalWritePage(TQLVPage* aPage) override {
    if (++writes == failWrite) RaiseQLV(99001, "write failed");
    TQLVMemoryPageManager::InternalWritePage(aPage);
    written.push_back(aPage->PageNo());
  }

  std::atomic<int32_t> adds{0};
  std::atomic<int32_t> reads{0};
  std::atomic<int32_t> writes{0};
  std::vector<int32_t> written;  // page numbers in the order they were written
  int32_t failWrite = 0;   // the write number that fails, 0 for none
  int32_t failRead = 0;    // the read number that fails, 0 for none
  int32_t repeatAdd = -1;  // a number handed out again (a damaged store), -1 for none
};

}  // namespace qlv::test
