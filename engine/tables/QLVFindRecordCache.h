// The Locate results of one table, kept while a cursor has the table open.
// Its items (parsed search expressions by key-field list) come with Locate;
// until then the table object only makes and frees it with its cursors.
#pragma once

namespace qlv {

class TQLVTableData;

class TQLVFindRecordCache {
 public:
  explicit TQLVFindRecordCache(TQLVTableData* aTableData) : LTableData(aTableData) {}
  TQLVFindRecordCache(const TQLVFindRecordCache&) = delete;
  TQLVFindRecordCache& operator=(const TQLVFindRecordCache&) = delete;

  TQLVTableData* TableData() const { return LTableData; }

 private:
  TQLVTableData* LTableData;
};

}  // namespace qlv
