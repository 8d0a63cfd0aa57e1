// TQLVAODerivedTable: a sub-query written in FROM, read as a table under
// its alias. It parses the sub-query's text as a query expression of its
// own, builds that statement's tree as its one input and offers the
// input's result columns, named by their result names, as its fields.
//
// The sub-query's statement lives as long as the operator: the input's
// expressions were made in its context.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/sql/QLVRelationalAO.h"

namespace qlv {

class TQLVLexer;
struct TQLVSQLDatabaseParams;
class TQLVSQLCommand;
class TQLVStoredFunction;

class TQLVAODerivedTable : public TQLVRelationalAO {
 public:
  // Parses `sql` with `databaseParams` and builds its tree for `session`
  // and `params`; errors of the sub-query pass unchanged.
  TQLVAODerivedTable(TQLVBaseSession* session, TQLVSQLParams* params, std::u16string_view sql,
                     std::u16string_view alias, const TQLVSQLDatabaseParams& databaseParams,
                     TQLVStoredFunction* storedFunction);
  ~TQLVAODerivedTable() override;

  // As a table: only its own columns, and only under its alias when a
  // table name is given.
  int32_t FieldExists(std::u16string_view fieldName, std::u16string_view tableName, bool unhide,
                      std::vector<int32_t>* fieldNumbers, bool unhideChildrenOnly) override;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  int64_t InternalGetRecordCount() override;

 private:
  std::unique_ptr<TQLVLexer> FLexer;
  std::unique_ptr<TQLVSQLCommand> FQuery;
};

}  // namespace qlv
