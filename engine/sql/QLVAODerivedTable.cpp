/*
 * Parses the sub-query's text, builds its operator tree and passes First, Next, the end test and
 * the record count straight through to that tree. The constructor copies the input's result
 * columns into plain, hidden field links; FieldExists finds them by name and unhides them on
 * request. The statement object stays alive beside the tree, and the destructor releases the tree
 * first.
 */
#include "engine/sql/QLVAODerivedTable.h"

#include <algorithm>

#include "engine/base/QLVStringRoutines.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVSQLUnion.h"

namespace qlv {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return CompareWideStrings(a, b, false) == 0; }

}  // namespace

TQLVAODerivedTable::TQLVAODerivedTable(TQLVBaseSession* session, TQLVSQLParams* params, std::u16string_view sql,
                                       std::u16string_view alias, const TQLVSQLDatabaseParams& databaseParams,
                                       TQLVStoredFunction* storedFunction)
    : TQLVRelationalAO(session, params, nullptr, nullptr, alias, alias) {
  FLexer = std::make_unique<TQLVLexer>(sql, params);
  FLexer->GetNextCommand();
  TQLVSQLDatabaseParams queryParams = databaseParams;
  queryParams.RequestLive = false;
  auto query = std::make_unique<TQLVSQLUnion>(FLexer.get(), queryParams, storedFunction);
  query->SetParams(params);
  query->Parse();
  query->CheckCommandEnd();
  std::unique_ptr<TQLVRelationalAO> input = query->BuildAOTree(session, params);
  FQuery = std::move(query);
  TQLVRelationalAO& root = *input;
  FLeftAO = input.release();
  // p is the position in the result, fieldNo the input's own number: with an order of {2, 0} the
  // first field added reads input field 2 and the second reads input field 0.
  for (int32_t p = 0; p < root.ResultFieldCount(); ++p) {
    const int32_t fieldNo = root.ResultFieldsOrder()[static_cast<size_t>(p)];
    TQLVFieldLink link = root.FieldLink(fieldNo);
    link.FieldName = root.GetResultFieldName(fieldNo);
    link.DisplayName.clear();
    link.OriginalFieldName = link.FieldName;
    link.TableName = FTableName;
    link.TableAlias = FTableAlias;
    link.AO = &root;
    link.Dataset = nullptr;
    link.FieldNo = fieldNo;
    link.IsHidden = true;
    // The input computes its own expressions and aggregates; seen from here each result column is
    // a plain field.
    link.IsExpression = false;
    link.IsAggregate = false;
    link.Expr = nullptr;
    AddField(std::move(link));
  }
}

TQLVAODerivedTable::~TQLVAODerivedTable() {
  // The input's expressions go before the statement they were made in.
  ReleaseInputs(true);
}

int32_t TQLVAODerivedTable::FieldExists(std::u16string_view fieldName, std::u16string_view tableName, bool unhide,
                                        std::vector<int32_t>* fieldNumbers, bool unhideChildrenOnly) {
  // The constructor gives the base class the alias for both names, so a table name from inside the
  // sub-query finds nothing.
  if (!tableName.empty() && !SameName(tableName, FTableName)) return 0;
  const bool all = fieldName == u"*";
  int32_t count = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TQLVFieldLink& link = FieldLink(i);
    if (!all && !SameName(link.FieldName, fieldName) && !SameName(link.DisplayName, fieldName)) continue;
    if (fieldNumbers != nullptr && std::find(fieldNumbers->begin(), fieldNumbers->end(), i) == fieldNumbers->end())
      fieldNumbers->push_back(i);
    ++count;
    if (unhide && !unhideChildrenOnly) MutableFieldLink(i).IsHidden = false;
    // A name stops at its first match, so it counts 0 or 1 even if two result columns share it;
    // only * counts them all.
    if (!all) break;
  }
  return count;
}

void TQLVAODerivedTable::InternalFirst() { Left()->First(); }

void TQLVAODerivedTable::InternalNext() { Left()->Next(); }

bool TQLVAODerivedTable::InternalGetEof() { return Left()->ReadEof(); }

int64_t TQLVAODerivedTable::InternalGetRecordCount() { return Left()->GetRecordCount(); }

}  // namespace qlv
