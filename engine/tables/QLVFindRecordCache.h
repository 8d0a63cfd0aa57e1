// The parsed Locate expressions of one table, kept while a cursor has the
// table open, so that repeated Locates over the same key fields skip the
// parser. An item is handed to one user at a time: its expression is bound
// to that user's cursor and takes that user's key values as parameters.
//
// Shared by the sessions of the table; every operation takes the cache's
// own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {

class TQLVCursor;
class TQLVExpression;
class TQLVPlatformVariant;
class TQLVTableData;

struct TQLVFindRecordCacheItem {
  // Hash of the upper-cased key-field list.
  uint32_t FieldNamesCRC = 0;
  std::u16string FieldNames;  // upper-cased; the hash alone may collide
  bool CaseInsensitive = false;
  bool PartialKey = false;
  std::unique_ptr<TQLVExpression> SearchExpression;
  uint32_t UseCount = 0;
};

class TQLVFindRecordCache {
 public:
  explicit TQLVFindRecordCache(TQLVTableData* aTableData);
  ~TQLVFindRecordCache();
  TQLVFindRecordCache(const TQLVFindRecordCache&) = delete;
  TQLVFindRecordCache& operator=(const TQLVFindRecordCache&) = delete;

  // An idle item for these key fields and flags, or a new one parsed for
  // Locate over `cursor` (a parse error passes through and nothing is
  // kept); either way bound to `cursor` and given `keyValues`.
  TQLVFindRecordCacheItem* GetCacheItem(TQLVCursor* cursor, std::u16string_view keyFields,
                                        const TQLVPlatformVariant& keyValues, bool caseInsensitive, bool partialKey);
  // Gives the item back; an item the cache does not hold changes nothing.
  void PutCacheItem(TQLVFindRecordCacheItem* item);
  // Frees every item (`clearAll`) or only those not in use.
  void Clear(bool clearAll);

  int32_t Count();
  TQLVTableData* TableData() const { return LTableData; }

 private:
  std::mutex FSync;
  std::vector<std::unique_ptr<TQLVFindRecordCacheItem>> FItems;  // guarded by FSync
  TQLVTableData* LTableData;
};

}  // namespace qlv
