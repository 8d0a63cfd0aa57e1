// What the table list reports about each table: its name, comment, state
// and creation date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {

// The last operation recorded in a table's state.
enum TQLVLastTableOperation : uint8_t {
  ltoCreateTable,
  ltoInsert,
  ltoUpdate,
  ltoDelete,
  ltoCommit,
  ltoEmptyTable,
  ltoAddIndex,
  ltoDeleteIndex,
  ltoEmptyIndex,
  ltoAddForeignKey,
  ltoDropConstraint,
  ltoRenameReferencedTable,
  ltoRenameTable,
  ltoRenameField,
  ltoSetAutoIncValue,
  ltoCreateView,
};

// "CREATE TABLE" ... "CREATE VIEW"; "UNKNOWN OPERATION" above ltoCreateView.
std::string_view GetTableOperationName(uint8_t operation);
// Length of the longest operation name (23).
int32_t MaxTableOperationNameLength();

// A table's change state, stored in the table list's state slots. The
// counters are set and read by the table engine.
struct TQLVTableState {
  uint32_t TableState = 0;         // raised by every committed change
  uint8_t TableMetaDataState = 0;  // raised by every change of definitions
  uint16_t TableFailureFlags = 0;
  uint8_t LastTableOperation = 0;   // a TQLVLastTableOperation
  double LastModificationDate = 0;  // TDateTime
};

// The stored form of a TQLVTableState: in the table list's state slots and in
// every stream that carries a state.
inline constexpr int32_t kTableStateSize = 16;

struct TQLVTableInfo {
  std::u16string TableName;
  std::u16string Comment;
  TQLVTableState TableState;
  double CreationDate = 0;  // TDateTime
};

using TQLVTableInfoArray = std::vector<TQLVTableInfo>;

// Sorts entries lo..hi (inclusive) by TableName, case-insensitively in the
// locale order. Nothing happens for fewer than two entries. A range outside
// the array, or a partition that makes no progress (a comparison that is not
// a consistent order), raises 12131.
void SortTableInfoArray(TQLVTableInfoArray& info, int32_t lo, int32_t hi);

}  // namespace qlv
