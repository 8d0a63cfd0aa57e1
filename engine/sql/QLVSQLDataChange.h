// Steps the data-changing statements (INSERT, UPDATE, DELETE) share:
// value expressions in a statement's context, their parameter nodes, the
// rewrite into the query of their rows and the live result a change works
// on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/QLVLexer.h"
#include "platform/dataset/QLVDataSet.h"

namespace qlv {

class TQLVBaseSession;
class TQLVDataSet;
class TQLVExpression;
class TQLVExpressions;
class TQLVExprNode;
class TQLVSQLCommand;
class TQLVSQLCursorCommand;
class TQLVSQLSelect;

// Appends an expression in `command`'s context to `values` and parses one
// value from the current token; the token after it is current afterwards.
// An empty expression raises `emptyCode` naming the token it stopped at.
// The expression's parameter nodes join the command's list, when it keeps
// one.
TQLVExpression& ParseValueExpression(TQLVSQLCommand& command, TQLVExpressions& values, int32_t emptyCode);

// Hands the values (and the query, when there is one) the stored function,
// parameters and session of `command`.
void UpdateValueParams(TQLVSQLCommand& command, TQLVExpressions& values, TQLVSQLCursorCommand* query);

// A list for the parameter nodes of `command` when its database parameters
// carry parameters (the statement may then run again with new values);
// handed to the command, which borrows it.
std::unique_ptr<std::vector<TQLVExprNode*>> StartParamNodeList(TQLVSQLCommand& command);


// The result table of a change's internal query, which must be the live
// table itself: a copy (sorted without an index, grouped, joined) cannot be
// changed and raises 12431 with `word` and the statement's table.
TQLVDataSet& LiveResultDataset(TQLVSQLCursorCommand& query, const char* word, const std::u16string& tableName);
// A grouped query is a copy whatever its tree: 12431 as soon as it is
// parsed, before its select list is checked against the grouping.
void CheckNotGrouped(const TQLVSQLSelect& query, const char* word, const std::u16string& tableName);

// Replaces tokens [0, `from`) of the lexer's command with "select *" (and
// "from" with `withFrom`) followed by tokens [`keepFrom`, `keepTo`), and
// returns the lexer to its first token: UPDATE and DELETE become the query
// of their rows.
void RewriteAsSelect(TQLVLexer& lexer, bool withFrom, int32_t keepFrom, int32_t keepTo, int32_t from);

// The session whose tables `dataset` changes; nullptr when it has none.
TQLVBaseSession* SessionOf(TQLVDataSet& dataset);

// The bookmarks of every row of `dataset`, from its first: a change that
// moves or removes rows still visits each row once.
std::vector<TBookmark> CollectBookmarks(TDataSet& dataset);

}  // namespace qlv
