// What the expression nodes need of the SQL layer, declared here and filled
// in by it: the relational operator a field node can read from, the join
// kinds, and the select-list record aliases are resolved against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/QLVFieldTypes.h"

namespace qlv {

class TQLVBaseSession;
class TQLVCursor;
class TQLVExpression;
class TQLVSQLParams;
class TQLVVariant;

enum TQLVJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

struct TQLVSelectListItem {
  std::u16string TableName;  // table name or alias; empty when not given
  bool AllFields = false;    // "*" or table.*
  std::u16string FieldName;
  bool IsExpression = false;            // a calculated value
  TQLVExpression* ValueExpr = nullptr;  // owned by the list holding the item
  std::u16string Pseudonym;             // the alias given with AS
};

// A relational operator of a query plan, as the expression nodes see it.
class TQLVAO {
 public:
  virtual ~TQLVAO() = default;

  // The number of result fields named `fieldName` (compared upper-cased;
  // "*" matches every field) that, for a non-empty `tableName`, belong to
  // that table or alias, the inputs included. Their numbers are appended to
  // `fieldNumbers` (when given) without repeats. `unhide` clears their
  // hidden mark (in the inputs only with `unhideChildrenOnly`).
  virtual int32_t FieldExists(std::u16string_view fieldName, std::u16string_view tableName, bool unhide,
                              std::vector<int32_t>* fieldNumbers, bool unhideChildrenOnly) = 0;
  // Declared type, size and precision of result field `fieldNo`: 10376,
  // 10377, 10378 outside the result fields.
  virtual TQLVAdvancedFieldType GetFieldType(int32_t fieldNo) = 0;
  virtual int32_t GetFieldSize(int32_t fieldNo) = 0;
  virtual int32_t GetFieldPrecision(int32_t fieldNo) = 0;
  // Result field `fieldNo` of the current record into `value`; 10307
  // outside the result fields.
  virtual void GetFieldValue(TQLVVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) = 0;
  // Takes `filterExpr` over as the operator's filter, freeing the previous
  // filter expression.
  virtual void SetFilter(TQLVExpression* filterExpr) = 0;
  // The kind of a join operator; nothing for every other operator.
  virtual std::optional<TQLVJoinType> JoinType() const { return std::nullopt; }
  // The cursor of the dataset a table operator reads; nullptr for every
  // other operator.
  virtual TQLVCursor* SourceCursor() const { return nullptr; }

  TQLVExpression* FilterExpr() const { return FFilterExpr; }
  TQLVAO* LeftAO() const { return FLeftAO; }
  TQLVAO* RightAO() const { return FRightAO; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  TQLVBaseSession* Session() const { return LSession; }
  TQLVSQLParams* Params() const { return LParams; }

 protected:
  TQLVExpression* FFilterExpr = nullptr;  // owned by the implementation
  TQLVAO* FLeftAO = nullptr;
  TQLVAO* FRightAO = nullptr;
  bool FCaseInsensitive = false;
  TQLVBaseSession* LSession = nullptr;
  TQLVSQLParams* LParams = nullptr;
};

}  // namespace qlv
