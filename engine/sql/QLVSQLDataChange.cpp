/*
 * Free functions that take a data-changing statement from its tokens to the rows it changes. While
 * parsing, StartParamNodeList opens the list in which ParseValueExpression gathers parameter
 * nodes, and RewriteAsSelect turns the command's tokens into those of a query. Before a further
 * run, UpdateValueParams passes on new parameters. Once the query has run, LiveResultDataset
 * yields the table to change and CollectBookmarks fixes the rows to visit. The functions keep no
 * state of their own; it lives in the command, the lexer and the lists passed in.
 */
#include "engine/sql/QLVSQLDataChange.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVDataSet.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/sql/QLVSQLSelect.h"
#include "platform/dataset/QLVParams.h"

namespace qlv {

TQLVExpression& ParseValueExpression(TQLVSQLCommand& command, TQLVExpressions& values, int32_t emptyCode) {
  const TQLVSQLDatabaseParams& defaults = command.DatabaseParams();
  values.AddCreated(defaults.Session, command.Params());
  const int32_t index = values.Count() - 1;
  // Replaces the expression AddCreated just put in the last slot with one that also knows the
  // command and its stored function.
  values.SetValue(index, std::make_unique<TQLVExpression>(defaults.Session, command.Params(), nullptr, &command,
                                                          command.StoredFunction()));
  TQLVExpression& expression = *values.GetValue(index);
  expression.SetDatabaseParams(command.GetInMemory(), command.GetDatabaseName(), command.GetSessionName());
  expression.SetCaseInsensitive(defaults.CaseInsensitive);
  if (defaults.Params != nullptr) expression.SetDatasetParams(defaults.Params);
  expression.ParseForValueExpression(*command.Lexer());
  // The expression read from the lexer directly, so the command's own token is stale until this
  // call; the error below reports the refreshed one.
  command.ReadCurrentToken();
  if (expression.IsEmpty())
    RaiseQLV(emptyCode, msg::SErrorParsingParameter,
             {command.Token.Text, command.Token.LineNum, command.Token.ColumnNum});
  // The list only borrows these nodes, which stay part of the expression in `values`.
  if (command.ParamExprNodes() != nullptr) expression.ExtractAllParameterNodes(*command.ParamExprNodes());
  return expression;
}

void UpdateValueParams(TQLVSQLCommand& command, TQLVExpressions& values, TQLVSQLCursorCommand* query) {
  for (int32_t i = 0; i < values.Count(); ++i) {
    TQLVExpression* expression = values.GetValue(i);
    // Function, parameters and session go in first, so that UpdateExpressionParams works with the
    // new ones.
    expression->SetStoredFunction(command.StoredFunction());
    expression->SetParams(command.Params());
    expression->SetSession(command.DatabaseParams().Session);
    expression->UpdateExpressionParams();
  }
  if (query == nullptr) return;
  query->SetParams(command.Params());
  query->UpdateExpressionParams();
}

std::unique_ptr<std::vector<TQLVExprNode*>> StartParamNodeList(TQLVSQLCommand& command) {
  // Without parameters the result is null and the command's list is left as it was. Otherwise the
  // command holds a bare pointer, so the caller must keep the list alive until it is detached.
  const TParams* params = command.DatabaseParams().Params;
  if (params == nullptr || params->Count() == 0) return nullptr;
  auto nodes = std::make_unique<std::vector<TQLVExprNode*>>();
  command.SetParamExprNodes(nodes.get());
  return nodes;
}

TQLVDataSet& LiveResultDataset(TQLVSQLCursorCommand& query, const char* word, const std::u16string& tableName) {
  // Call this after the query has run. A missing tree, a missing or temporary result and a dataset
  // of another class all end as a null `dataset`, and so in the one error below.
  TQLVAODataset* result = query.RootAO() != nullptr ? query.RootAO()->ResultDataset() : nullptr;
  auto* dataset = result != nullptr && !result->IsTemporaryTable()
                      ? dynamic_cast<TQLVDataSet*>(query.GetResultDataset())
                      : nullptr;
  if (dataset == nullptr) RaiseQLV(12431, msg::SReadOnlyDatasetReturned, {word, tableName});
  return *dataset;
}

void CheckNotGrouped(const TQLVSQLSelect& query, const char* word, const std::u16string& tableName) {
  if (query.GroupByFields.ItemCount() > 0) RaiseQLV(12431, msg::SReadOnlyDatasetReturned, {word, tableName});
}

// Example: UPDATE t SET a = 1 WHERE b = 2 with `withFrom`, keepFrom 1, keepTo 2 and from 6 becomes
// select * from t WHERE b = 2. Tokens are moved out, so the kept range must end at or before
// `from`.
void RewriteAsSelect(TQLVLexer& lexer, bool withFrom, int32_t keepFrom, int32_t keepTo, int32_t from) {
  TTokenArray& tokens = lexer.MutableCurrentCommand().Tokens;
  // A copy, taken before any token is moved; the inserted words carry its position, so messages
  // about them still point at the start of the statement.
  const TToken first = tokens.empty() ? TToken() : tokens.front();
  auto word = [&](TTokenType type, TReservedWord reserved, std::u16string text) {
    TToken token;
    token.TokenType = type;
    token.ReservedWord = reserved;
    token.Text = std::move(text);
    token.LineNum = first.LineNum;
    token.ColumnNum = first.ColumnNum;
    return token;
  };
  TTokenArray rewritten;
  rewritten.push_back(word(tktReservedWord, rwSELECT, u"select"));
  rewritten.push_back(word(tktString, rwNone, u"*"));
  if (withFrom) rewritten.push_back(word(tktReservedWord, rwFROM, u"from"));
  for (int32_t i = keepFrom; i < keepTo; ++i) rewritten.push_back(std::move(tokens[static_cast<size_t>(i)]));
  for (size_t i = static_cast<size_t>(from); i < tokens.size(); ++i) rewritten.push_back(std::move(tokens[i]));
  tokens.swap(rewritten);
  lexer.SetCurrentTokenNo(0);
}

TQLVBaseSession* SessionOf(TQLVDataSet& dataset) {
  return dataset.Handle() != nullptr ? dataset.Handle()->Session() : nullptr;
}

std::vector<TBookmark> CollectBookmarks(TDataSet& dataset) {
  std::vector<TBookmark> bookmarks;
  // Leaves the dataset at its end; an empty one gives an empty list.
  for (dataset.First(); !dataset.Eof(); dataset.Next()) bookmarks.push_back(dataset.GetBookmark());
  return bookmarks;
}

}  // namespace qlv
