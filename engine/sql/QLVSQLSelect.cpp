/*
 * Parses SELECT, and GET TABLES as a special form of it, into lists and expressions, then builds
 * the operator tree that yields the rows. Token is the look-ahead shared by the parse methods: one
 * stops at the first token it does not take, and the next starts there. BuildAOTree works in a
 * fixed order: FROM items become table, derived-table or join operators, WHERE parts go into them,
 * then grouping, TOP, result fields, HAVING and ORDER BY follow. It works on copies of the
 * conditions and select-list expressions, so the tree can be built again. Select-list expressions
 * are raw pointers owned by SelectList.
 */
#include "engine/sql/QLVSQLSelect.h"

#include <limits>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVAODerivedTable.h"
#include "engine/sql/QLVAOGroupBy.h"
#include "engine/sql/QLVAOJoin.h"
#include "engine/sql/QLVAOTable.h"
#include "engine/sql/QLVExprNodeSubQuery.h"
#include "engine/sql/QLVSQLMessages.h"
#include "platform/dataset/QLVParams.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Reserved words are let in where the position alone shows that a name must follow, as after AS in
// the select list or after INTO.
constexpr TTokenMask kNameOrWord = kNameTokens | TokenMask({tktReservedWord});
constexpr TTokenMask kFromItemStart = kNameOrWord | TokenMask({tktLeftParenthesis});

// Tells ParseJoins whether another join follows. ON and USING are not listed: they belong to a
// join already begun, and ParseJoins reads them itself.
bool IsJoinWord(const TToken& token) {
  if (token.TokenType != tktReservedWord) return false;
  switch (token.ReservedWord) {
    case rwCROSS:
    case rwNATURAL:
    case rwINNER:
    case rwLEFT:
    case rwRIGHT:
    case rwFULL:
    case rwOUTER:
    case rwJOIN:
      return true;
    default:
      return false;
  }
}

// Counts one level of FROM nesting (or one join) against the limit the
// expression parser keeps for its own nesting.
class TNestingGuard {
 public:
  TNestingGuard(int32_t& level, const TToken& token) : FLevel(level) {
    if (++FLevel > kMaxExpressionDepth) {
      // A constructor that throws gets no destructor call, so the level is taken back by hand
      // before the error is raised.
      --FLevel;
      RaiseQLV(12548, msg::SExpressionTooDeep, {token.LineNum, token.ColumnNum});
    }
  }
  ~TNestingGuard() { --FLevel; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  // A reference to the statement's own counter: nested guards share it, and it returns to its old
  // value as they go out of scope.
  int32_t& FLevel;
};

// The qualifier that names a FROM item: its alias, else its table's name
// (a joined item keeps its leftmost table's).
std::u16string NameGoneBy(const TQLVTableReference& from) {
  // For `orders o` the result is o, for plain `orders` it is orders.
  return from.Pseudonym.empty() ? from.TableName : from.Pseudonym;
}

// Adds the names the FROM item `from` and the items joined in it go by.
void AddNamesGoneBy(const TQLVTableReference& from, std::vector<std::u16string>& names) {
  // A joined item adds no name of its own; the walk goes down to the tables and sub-queries at its
  // ends, left before right.
  if (from.TableType == attJoinedTable) {
    if (from.LeftTable != nullptr) AddNamesGoneBy(*from.LeftTable, names);
    if (from.RightTable != nullptr) AddNamesGoneBy(*from.RightTable, names);
    return;
  }
  names.push_back(NameGoneBy(from));
}

bool ContainsName(const std::vector<std::u16string>& names, std::u16string_view name) {
  for (const std::u16string& n : names)
    if (CompareWideStrings(n, name, false) == 0) return true;
  return false;
}

void HandNamesToSubQueries(TQLVExprNode* node, const std::vector<std::u16string>& names) {
  if (node == nullptr) return;
  // Only sub-queries that are SELECT statements take the names. Such a sub-query passes them
  // further down when it builds its own tree, since HandTableNamesToSubQueries starts from
  // FOuterTableNames.
  if (auto* subQuery = dynamic_cast<TQLVExprNodeSubQuery*>(node))
    if (auto* select = dynamic_cast<TQLVSQLSelect*>(subQuery->Query())) select->SetOuterTableNames(names);
  for (int32_t i = 0; i < node->ChildrenCount(); ++i) HandNamesToSubQueries(node->Child(i), names);
}

void HandNamesToSubQueries(const TQLVExpression* expression, const std::vector<std::u16string>& names) {
  if (expression != nullptr) HandNamesToSubQueries(expression->RootExprNode(), names);
}

void HandNamesToSubQueries(const TQLVTableReference& from, const std::vector<std::u16string>& names) {
  // ON conditions can hold sub-queries too, at each level of a join, so the walk visits this
  // node's condition and then both sides.
  HandNamesToSubQueries(from.SearchCondition.get(), names);
  if (from.LeftTable != nullptr) HandNamesToSubQueries(*from.LeftTable, names);
  if (from.RightTable != nullptr) HandNamesToSubQueries(*from.RightTable, names);
}

}  // namespace

TQLVSQLSelect::TQLVSQLSelect(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                             TQLVStoredFunction* storedFunction, bool doNotParseOrderBy, bool subQuery)
    : TQLVSQLCursorCommand(lexer, databaseParams, storedFunction), FDoNotParseOrderBy(doNotParseOrderBy || subQuery) {
  // Besides turning ORDER BY parsing off through the initializer above, this flag is passed to
  // ApplyFilterParts when BuildAOTree places the WHERE and HAVING parts.
  FSubQuery = subQuery;
}

TQLVSQLSelect::~TQLVSQLSelect() {
  SearchCondition.reset();
  HavingCondition.reset();
  ClearSelectList();
  FromTables.clear();
}

void TQLVSQLSelect::ClearSelectList() noexcept {
  // The items hold raw pointers, so clearing the vector alone would leak the expressions. The
  // pointer is nulled as it is deleted, which leaves no item with a dangling one.
  for (TQLVSelectListItem& item : SelectList) delete std::exchange(item.ValueExpr, nullptr);
  SelectList.clear();
}

// ---- Parsing ----

void TQLVSQLSelect::Parse() {
  // The clauses are tested in the one order the grammar allows. A clause that is absent costs
  // nothing: its test fails and Token stays for the next one.
  if (!ReadCurrentToken()) RaiseQLV(30155, msg::SBlankSQLCommand);
  if (IsReservedWord(Token, rwGET)) {
    ParseGetTables();
    return;
  }
  if (!IsReservedWord(Token, rwSELECT)) RaiseAtToken(30156, msg::SSQLTokenExpected);
  // The mask 0 names no token kind; the code after such a call tests the token itself.
  ExpectNextToken(0, 30161, {});
  if (IsReservedWord(Token, rwALL) || IsReservedWord(Token, rwDISTINCT)) {
    // ALL is accepted and leaves Distinct false, the same as writing neither word.
    Distinct = IsReservedWord(Token, rwDISTINCT);
    ExpectNextToken(0, 30161, {});
  }
  if (IsReservedWord(Token, rwTOP)) ParseTop();
  ParseSelectList();
  if (IsReservedWord(Token, rwINTO)) ParseInto();
  ParseFrom();
  // INTO is read before FROM only. Found here it gets an error of its own, instead of being left
  // over as an unexpected token.
  if (IsReservedWord(Token, rwINTO)) RaiseQLV(11337, msg::SIntoBeforeFrom, {Token.LineNum, Token.ColumnNum});
  // ParseCondition is called with Token still on the keyword and steps over it, which is why
  // WHERE, HAVING and ON need no separate step.
  if (IsReservedWord(Token, rwWHERE)) SearchCondition = ParseCondition();
  if (IsReservedWord(Token, rwGROUP)) {
    ExpectNextToken(0, 30161, {});
    if (!IsReservedWord(Token, rwBY)) RaiseTokenExpected(30185, "BY", Token);
    ExpectNextToken(0, 30161, {});
    ParseFieldList(GroupByFields);
  }
  // The check below must come after the select list and GROUP BY have been read, because
  // GroupingNeeded looks at both. `SELECT a FROM t HAVING a > 1` has neither a GROUP BY field nor
  // an aggregate, so it raises 12428.
  if (IsReservedWord(Token, rwHAVING)) HavingCondition = ParseCondition();
  // A HAVING nothing groups for would be dropped unseen: refuse it.
  if (HavingCondition != nullptr && !GroupingNeeded()) RaiseQLV(12428, msg::SSearchConditionNotApplicable);
  // Where ORDER BY is not parsed, as in a sub-query, the word ORDER simply remains the current
  // token.
  if (!FDoNotParseOrderBy) ParseOrderBy();
}

void TQLVSQLSelect::ParseGetTables() {
  if (!IsReservedWord(Token, rwGET)) RaiseAtToken(11979, msg::SSQLTokenExpected);
  ExpectNextToken(0, 30161, {});
  if (!IsReservedWord(Token, rwTABLES)) RaiseTokenExpected(11978, "TABLES", Token);
  // From here GET TABLES is filled in like `SELECT *` from a system table with an ORDER BY, so
  // BuildAOTree needs no special case for it.
  AllFields = true;
  auto tables = std::make_unique<TQLVTableReference>();
  tables->TableName = u"TABLES";
  tables->SystemTable = true;
  tables->InMemory = GetInMemory();
  tables->DatabaseName = GetDatabaseName();
  tables->SessionName = GetSessionName();
  FromTables.push_back(std::move(tables));
  TQLVSortSpecification byColumn;
  // The order is by the first column unless a number follows: GET TABLES 2 orders by the second.
  byColumn.ColumnNumber = 1;
  // Only a column number is taken: anything else is left for the end check.
  if (ReadNextToken() && Token.TokenType == tktInt) {
    const int32_t value = IntegerTokenValue(Token);
    // A number past every column stays past them.
    byColumn.ColumnNumber = value < 0 ? std::numeric_limits<int32_t>::max() : value;
    ReadNextToken();
  }
  OrderBySpecs.push_back(byColumn);
}

void TQLVSQLSelect::ParseTop() {
  // The numbers must fit: a wrapped TOP would return all rows or none.
  ExpectNextToken(TokenMask({tktInt}), 30158, msg::SIntegerExpected);
  // A negative value stands for a number that does not fit and is refused. Zero passes, and
  // BuildAOTree treats it as a real limit, since it tests for TopRowCount >= 0.
  TopRowCount = IntegerTokenValue(Token);
  if (TopRowCount < 0) RaiseAtToken(30158, msg::SIntegerExpected);
  ExpectNextToken(0, 30161, {});
  // The second number is optional. TOP 10, 5 sets TopRowCount to 10 and FirstRowNo to 5; TOP 10
  // leaves FirstRowNo at its initial value.
  if (Token.TokenType != tktComma) return;
  ExpectNextToken(TokenMask({tktInt}), 30159, msg::SIntegerExpected);
  FirstRowNo = IntegerTokenValue(Token);
  if (FirstRowNo < 0) RaiseAtToken(30159, msg::SIntegerExpected);
  ExpectNextToken(0, 30161, {});
}

std::unique_ptr<TQLVExpression> TQLVSQLSelect::NewExpression() {
  // The expression gets the session, parameters and stored function of this statement from the
  // start. UpdateExpressionParams has to set the same three again when they change.
  auto expression = std::make_unique<TQLVExpression>(DatabaseParams().Session, Params(), nullptr, this,
                                                     StoredFunction());
  expression->SetDatabaseParams(GetInMemory(), GetDatabaseName(), GetSessionName());
  expression->SetCaseInsensitive(DatabaseParams().CaseInsensitive);
  if (DatabaseParams().Params != nullptr) expression->SetDatasetParams(DatabaseParams().Params);
  return expression;
}

std::u16string TQLVSQLSelect::ParseAlias(TTokenMask nameKinds, int32_t code) {
  std::u16string alias;
  // After AS a name must follow, and `nameKinds` says which tokens count as one. Without AS only a
  // plain name is taken, so that in `FROM t WHERE` the word WHERE is not read as an alias. An
  // empty result means no alias.
  if (IsReservedWord(Token, rwAS)) {
    ExpectNextToken(nameKinds, code, msg::SFieldPseudonymExpected);
    alias = Token.Text;
    ReadNextToken();
  } else if (IsNameToken(Token)) {
    alias = Token.Text;
    ReadNextToken();
  }
  return alias;
}

void TQLVSQLSelect::ParseSelectList() {
  // A bare star leaves SelectList empty, and AllFields speaks for it. A qualified star goes
  // through the expression parser below and marks only its own item.
  if (IsOperatorToken(Token, u"*")) {
    AllFields = true;
    ReadNextToken();
    return;
  }
  for (;;) {
    std::unique_ptr<TQLVExpression> expression = NewExpression();
    expression->ParseForValueExpression(*LLex);
    // The expression parser has moved the lexer but not this statement's Token, so Token is read
    // afresh before it is tested.
    ReadCurrentToken();
    if (expression->IsEmpty()) RaiseAtToken(30160, msg::SExpressionExpected);
    TQLVSelectListItem item;
    // In the select list a reserved word may be an alias even without AS. FROM and INTO are the
    // exceptions, since they start the next clause: otherwise `SELECT a FROM t` would name the
    // column FROM.
    if (IsReservedWord(Token, rwAS)) {
      item.Pseudonym = ParseAlias(kNameOrWord, 30162);
    } else if (IsNameToken(Token) ||
               (Token.TokenType == tktReservedWord && !IsReservedWord(Token, rwFROM) && !IsReservedWord(Token, rwINTO))) {
      item.Pseudonym = Token.Text;
      ReadNextToken();
    }
    // For a plain column the names are enough: the expression is dropped at the end of the turn
    // and ValueExpr stays null. Code that walks the list must therefore expect null there.
    if (expression->IsField()) {
      expression->GetFieldInfo(item.TableName, item.FieldName);
      item.AllFields = item.FieldName == u"*";
    } else {
      item.IsExpression = true;
      // Ownership passes to the raw pointer; ClearSelectList deletes it.
      item.ValueExpr = expression.release();
    }
    SelectList.push_back(std::move(item));
    if (Token.TokenType != tktComma) return;
    ExpectNextToken(0, 30161, {});
  }
}

void TQLVSQLSelect::ParseInto() {
  // ParseTableName leaves its result in these shared members. They are emptied first so that
  // nothing from before ends up in IntoTable or IntoDatabase.
  TableName.clear();
  DatabaseName.clear();
  IntoMemory = false;
  ExpectNextToken(kNameOrWord, 30165, msg::STableNameExpected);
  ParseTableName();
  IntoTable = TableName;
  IntoDatabase = DatabaseName;
}

void TQLVSQLSelect::ParseFrom() {
  if (!IsReservedWord(Token, rwFROM)) RaiseTokenExpected(30184, "FROM", Token);
  ExpectNextToken(kFromItemStart, 30180, msg::STableNameExpected);
  // Null asks for a new entry in FromTables. `FROM a, b JOIN c` makes two entries, a and the join
  // of b and c, which BuildFromTree joins later.
  if (!ParseTableReference(nullptr)) RaiseAtToken(30183, msg::STableNameExpected);
  while (Token.TokenType == tktComma) {
    ExpectNextToken(kFromItemStart, 30181, msg::STableNameExpected);
    if (!ParseTableReference(nullptr)) RaiseAtToken(30182, msg::STableNameExpected);
  }
}

std::unique_ptr<TQLVExpression> TQLVSQLSelect::ParseCondition() {
  ExpectNextToken(0, 30161, {});
  std::unique_ptr<TQLVExpression> condition = NewExpression();
  condition->ParseForBooleanExpression(*LLex);
  // Select-list aliases used in the condition are resolved against the finished list, so
  // conditions have to be parsed after ParseSelectList. With a bare star there is no list to look
  // in.
  if (!AllFields) condition->ReplacePseudonyms(SelectList);
  ReadCurrentToken();
  return condition;
}

bool TQLVSQLSelect::ParseTableReference(TQLVTableReference* reference) {
  TNestingGuard nesting(FFromDepth, Token);
  // Creates the FromTables entry on first use. A token that starts no table thus returns false
  // without leaving an empty entry behind, and the caller raises the error code of its own
  // position.
  auto target = [&]() -> TQLVTableReference& {
    if (reference == nullptr) {
      FromTables.push_back(std::make_unique<TQLVTableReference>());
      reference = FromTables.back().get();
    }
    return *reference;
  };
  if (IsNameToken(Token) || Token.TokenType == tktReservedWord) {
    bool inMemory = GetInMemory();
    std::string database = GetDatabaseName();
    if (IsReservedWord(Token, rwMEMORY)) {
      inMemory = true;
      database = "MEMORY";
      ExpectNextToken(0, 30161, {});
    }
    std::u16string tableName = Token.Text;
    // A dot shows that the word just read was the database. `sales.orders o` gives database sales,
    // table orders and alias o; without the dot the statement's default database stays.
    if (ReadNextToken() && Token.TokenType == tktDot) {
      database = WideToAnsi(tableName);
      ExpectNextToken(0, 30161, {});
      tableName = Token.Text;
      ReadNextToken();
    }
    std::u16string alias = ParseAlias(kNameTokens, 30177);
    TQLVTableReference& table = target();
    table.TableType = attTable;
    table.DatabaseName = std::move(database);
    table.TableName = std::move(tableName);
    table.Pseudonym = std::move(alias);
    table.SessionName = GetSessionName();
    table.InMemory = inMemory;
  } else if (Token.TokenType == tktLeftParenthesis) {
    ExpectNextToken(0, 30161, {});
    if (IsReservedWord(Token, rwSELECT)) {
      ParseSubQueryText(target());
    } else {
      // Parentheses add no node: the inner reference fills the same one. In `(a JOIN b ON ...)
      // JOIN c` it holds the join of a and b first, and ParseJoins below then puts c beside it.
      TQLVTableReference& inner = target();
      if (!ParseTableReference(&inner)) RaiseAtToken(30179, msg::SFieldNameExpected);
      if (Token.TokenType == tktRightParenthesis) ReadNextToken();
    }
  } else {
    return false;
  }
  ParseJoins(*reference);
  return true;
}

void TQLVSQLSelect::ParseSubQueryText(TQLVTableReference& reference) {
  // A derived table is kept as text and not parsed here; BuildReferenceAO hands the text to its
  // operator. SELECT is written in advance because its token has already been read.
  std::u16string text = u"SELECT";
  if (!ReadNextToken()) RaiseQLV(11656, msg::SInvalidSubQuery, {text});
  reference.TableType = attSubQuery;
  reference.DatabaseName = GetDatabaseName();
  reference.SessionName = GetSessionName();
  const TParams* defaults = DatabaseParams().Params;
  // The sub-query gets its own copy of the dataset parameters, or an empty set, so the member is
  // not null for this kind of reference.
  reference.Params = defaults != nullptr && defaults->Count() > 0 ? CopyParams(*defaults) : std::make_unique<TParams>();
  // Starts at 1 for the parenthesis already taken. In `(SELECT a FROM t WHERE (b = 1)) d` it goes
  // to 2, back to 1 and then to 0, so the inner pair enters the text and the closing one does not.
  int32_t depth = 1;
  for (;;) {
    // The end of the command shows up as this token kind. Without the test an unclosed sub-query
    // would keep the loop running.
    if (Token.TokenType == tktNone) RaiseQLV(11657, msg::SMissingRightParen, {Token.LineNum, Token.ColumnNum});
    if (Token.TokenType == tktRightParenthesis && --depth == 0) break;
    if (Token.TokenType == tktLeftParenthesis) ++depth;
    // The blank keeps neighbouring tokens from running together when the text is parsed again.
    text += u' ';
    AppendTokenText(text, Token);
    ReadNextToken();
  }
  reference.SubQuerySQL = std::move(text);
  ReadNextToken();
  reference.Pseudonym = ParseAlias(kNameTokens, 11659);
}

void TQLVSQLSelect::ParseJoins(TQLVTableReference& reference) {
  bool joinWordSeen = false;
  auto expectWord = [&](int32_t code) {
    joinWordSeen = true;
    ExpectNextToken(TokenMask({tktReservedWord}), code, msg::SUnexpectedToken);
  };
  while (IsJoinWord(Token)) {
    TQLVJoinType joinType = ajtInner;
    bool natural = false;
    if (IsReservedWord(Token, rwCROSS)) {
      joinType = ajtCross;
      expectWord(30168);
    } else {
      // NATURAL stands before the join type and combines with the types below it, but not with
      // CROSS, which has its own branch.
      if (IsReservedWord(Token, rwNATURAL)) {
        natural = true;
        expectWord(30169);
      }
      if (IsReservedWord(Token, rwINNER)) {
        expectWord(30170);
      } else if (IsReservedWord(Token, rwLEFT) || IsReservedWord(Token, rwRIGHT) || IsReservedWord(Token, rwFULL)) {
        const TReservedWord side = Token.ReservedWord;
        joinType = side == rwLEFT ? ajtLeftOuter : side == rwRIGHT ? ajtRightOuter : ajtFullOuter;
        expectWord(side == rwLEFT ? 30171 : side == rwRIGHT ? 30172 : 30173);
        // OUTER adds nothing after a side: LEFT JOIN and LEFT OUTER JOIN give the same type.
        if (IsReservedWord(Token, rwOUTER)) expectWord(30174);
      } else if (IsReservedWord(Token, rwOUTER)) {
        expectWord(30174);
      }
    }
    if (!IsReservedWord(Token, rwJOIN)) {
      if (!joinWordSeen) return;
      RaiseTokenExpected(30175, "JOIN", Token);
    }
    // Joins with ON grow a left-deep tree that later walks recurse through.
    if (++FJoinCount > kMaxExpressionDepth) RaiseQLV(12548, msg::SExpressionTooDeep, {Token.LineNum, Token.ColumnNum});
    ExpectNextToken(0, 30161, {});
    auto right = std::make_unique<TQLVTableReference>();
    // The right side reads its own joins before this one looks for ON. So in `a JOIN b JOIN c ON
    // ...` the ON belongs to the join of b and c, and that join becomes the right side of a.
    if (!ParseTableReference(right.get())) RaiseAtToken(30176, msg::STableNameExpected);
    std::unique_ptr<TQLVExpression> onCondition;
    std::unique_ptr<TQLVWideStringList> usingFields;
    if (IsReservedWord(Token, rwON)) {
      onCondition = ParseCondition();
    } else if (IsReservedWord(Token, rwUSING)) {
      ExpectNextToken(0, 30161, {});
      if (Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(30167, "(", Token);
      ExpectNextToken(0, 30161, {});
      ParseNameList(usingFields);
      if (Token.TokenType == tktRightParenthesis) ReadNextToken();
    }
    // The reference itself becomes the join, with its former content as the left side. The next
    // turn therefore wraps it again: `a JOIN b ON ... JOIN c ON ...` becomes the join of (a, b)
    // with c.
    reference.MakeJoin(std::move(right), joinType, natural, std::move(usingFields), std::move(onCondition));
  }
}

// ---- Operator tree ----

bool TQLVSQLSelect::GroupingNeeded() {
  // An aggregate without GROUP BY needs grouping too. A bare star has no items to examine, so it
  // needs grouping only through GROUP BY. Parse uses the same test to refuse a HAVING, so the two
  // places agree.
  if (GroupByFields.ItemCount() > 0) return true;
  if (AllFields) return false;
  for (const TQLVSelectListItem& item : SelectList)
    if (item.ValueExpr != nullptr && item.ValueExpr->IsAggregated()) return true;
  return false;
}

std::unique_ptr<TQLVRelationalAO> TQLVSQLSelect::BuildFromTree(TQLVBaseSession* session, TQLVSQLParams* params,
                                                              TQLVExpression* where) {
  if (FromTables.empty()) RaiseQLV(12551, msg::SOperatorNotAvailable, {"cross join"});
  std::unique_ptr<TQLVRelationalAO> root =
      BuildReferenceAO(*FromTables.front(), session, params, where, nullptr, nullptr);
  // Further FROM items join the result so far, left-deep: on the WHERE
  // equalities between the two, else as a cross join.
  for (size_t i = 1; i < FromTables.size(); ++i) {
    std::unique_ptr<TQLVRelationalAO> next =
        BuildReferenceAO(*FromTables[i], session, params, where, nullptr, nullptr);
    // The lists run in step: entry i of `list1` is matched with entry i of `list2`. For `FROM a, b
    // WHERE a.id = b.id AND a.x > 1` one pair is found and an inner join is built; the test on a.x
    // stays in `where`.
    TQLVFields list1, list2;
    const bool paired = where != nullptr && where->ExtractJoinConditions(root.get(), next.get(), list1, list2) > 0;
    auto join = std::make_unique<TQLVAOJoin>(session, params, std::move(root), std::move(next),
                                             paired ? ajtInner : ajtCross, false, false, &list1, &list2);
    join->SetCaseInsensitive(DatabaseParams().CaseInsensitive);
    root = std::move(join);
  }
  return root;
}

std::unique_ptr<TQLVRelationalAO> TQLVSQLSelect::BuildReferenceAO(TQLVTableReference& from, TQLVBaseSession* session,
                                                                 TQLVSQLParams* params, TQLVExpression* where,
                                                                 std::unique_ptr<TQLVExpression>* pendingOn,
                                                                 TQLVExpression* enclosingOn) {
  if (from.TableType == attJoinedTable) return BuildJoinAO(from, session, params, where, pendingOn, enclosingOn);
  // A derived table gets the statement's parameters and parses its own text, so the enclosing
  // WHERE and ON conditions are not passed to it.
  if (from.TableType == attSubQuery) {
    auto derived = std::make_unique<TQLVAODerivedTable>(session, params, from.SubQuerySQL, from.Pseudonym,
                                                        DatabaseParams(), StoredFunction());
    derived->SetCaseInsensitive(DatabaseParams().CaseInsensitive);
    return derived;
  }
  struct FreeParams {
    TQLVTableReference& reference;
    ~FreeParams() { reference.Params.reset(); }
  } freeParams{from};
  auto table = std::make_unique<TQLVAOTable>(session, params,
                                             from.DatabaseName.empty() ? GetDatabaseName() : from.DatabaseName,
                                             from.SessionName, from.TableName, from.Pseudonym, from.InMemory,
                                             FRequestLive, from.SystemTable);
  table->SetCaseInsensitive(DatabaseParams().CaseInsensitive);
  // The alias hides the name only where something else goes by it, so
  // that a lone aliased table still answers to its name.
  if (!from.Pseudonym.empty() && ContainsName(FScopeTableNames, from.TableName)) table->HideTableName();
  return table;
}

std::unique_ptr<TQLVRelationalAO> TQLVSQLSelect::BuildJoinAO(TQLVTableReference& reference, TQLVBaseSession* session,
                                                            TQLVSQLParams* params, TQLVExpression* where,
                                                            std::unique_ptr<TQLVExpression>* pendingOn,
                                                            TQLVExpression* enclosingOn) {
  // ON parts a nested join could not evaluate (they name a table outside
  // it) come up here with this join's own ON.
  std::unique_ptr<TQLVExpression> on =
      reference.SearchCondition != nullptr ? CopyExpression(*reference.SearchCondition) : nullptr;
  const TQLVJoinType joinType = reference.JoinType;
  // An inner join nested in an inner join may take its pairs from the
  // enclosing ON (a JOIN b JOIN c ON a.x = b.x AND b.y = c.y).
  TQLVExpression* onForChildren = joinType == ajtInner ? on.get() : nullptr;
  // Filled by either child with the ON parts it could not place. Both children must be built
  // before the lists are filled, as they may still hand conditions up.
  std::unique_ptr<TQLVExpression> childrenOn;
  std::unique_ptr<TQLVRelationalAO> left =
      BuildReferenceAO(*reference.LeftTable, session, params, where, &childrenOn, onForChildren);
  std::unique_ptr<TQLVRelationalAO> right =
      BuildReferenceAO(*reference.RightTable, session, params, where, &childrenOn, onForChildren);
  // In `a JOIN b JOIN c ON a.x = b.x AND b.y = c.y` the ON sits at the join of b and c. There b.y
  // = c.y becomes a pair, while a.x = b.x names a and comes up here, where it serves as the ON of
  // the join with a.
  if (childrenOn != nullptr) {
    if (on == nullptr)
      on = std::move(childrenOn);
    else
      on->AddJoinCondition(childrenOn.get());
  }
  // Natural and cross joins go on with empty lists; a natural join is marked by the flag given to
  // the operator.
  const bool byLists = !reference.NaturalJoin && joinType != ajtCross;
  const bool isUsing = reference.UsingFields != nullptr && reference.UsingFields->Count() > 0;
  TQLVFields list1, list2;
  if (byLists && isUsing) {
    // The same column is qualified once for each side: `a JOIN b USING (id)` pairs a.id with b.id.
    // If a side is itself a join, its leftmost table's name is used.
    for (int32_t i = 0; i < reference.UsingFields->Count(); ++i) {
      TQLVSelectListItem item1, item2;
      item1.FieldName = item2.FieldName = reference.UsingFields->GetStrings(i);
      item1.TableName = NameGoneBy(*reference.LeftTable);
      item2.TableName = NameGoneBy(*reference.RightTable);
      list1.Append(item1);
      list2.Append(item2);
    }
  } else if (byLists) {
    // The pairs come from this join's own ON first, then from the enclosing ON, then from WHERE.
    // This has to happen while `left` and `right` still hold the inputs, since building the join
    // below moves them away.
    if (on != nullptr) on->ExtractJoinConditions(left.get(), right.get(), list1, list2);
    if (enclosingOn != nullptr && joinType == ajtInner)
      enclosingOn->ExtractJoinConditions(left.get(), right.get(), list1, list2);
    // Taking a WHERE equality into an outer join would bring back the rows
    // it removes, null-extended: only an inner join takes them.
    if (where != nullptr && joinType == ajtInner) where->ExtractJoinConditions(left.get(), right.get(), list1, list2);
  }
  // An outer join whose ON holds no pair matches by the rest of ON alone.
  auto join = std::make_unique<TQLVAOJoin>(session, params, std::move(left), std::move(right), joinType,
                                           reference.NaturalJoin, isUsing, &list1, &list2, on != nullptr);
  join->SetCaseInsensitive(DatabaseParams().CaseInsensitive);
  // An aggregate has no row of the join to be evaluated on.
  if (on != nullptr && on->IsAggregated()) RaiseQLV(12230, msg::SSearchConditionNotApplicable);
  if (on != nullptr && !on->IsEmpty()) {
    // An outer join keeps every row of its preserved side whatever the ON
    // condition says of it: only the parts of the null-supplying side may
    // filter an input; the join evaluates the rest while it matches.
    std::unique_ptr<TQLVExpression> beyond;
    // In `a LEFT JOIN b ON a.id = b.id AND b.x = 1 AND a.y = 2` the test on b.x may filter b
    // beforehand. The test on a.y must stay with the join: filtering a by it would lose rows that
    // a left join has to return. A full join filters neither input.
    if (joinType == ajtLeftOuter)
      on->ApplyFilterParts(join->RightAO(), false, false, false, false);
    else if (joinType == ajtRightOuter)
      on->ApplyFilterParts(join->LeftAO(), false, false, false, false);
    else if (joinType != ajtFullOuter)
      on->ApplyFilterParts(join.get(), false, true, false, false);
    // For an outer join the parts naming foreign tables are split off first, because
    // SetOnCondition takes the rest away. For an inner join whatever the join could not apply is
    // handed up whole.
    if (join->OuterJoin()) {
      beyond = on->ExtractConditionsBeyondAO(join.get());
      if (!on->IsEmpty()) join->SetOnCondition(std::move(on));
    } else if (!on->IsEmpty()) {
      beyond = std::move(on);
    }
    if (beyond != nullptr) {
      // A column of a table outside the join goes up to the join that has it.
      if (pendingOn == nullptr) RaiseQLV(12230, msg::SSearchConditionNotApplicable);
      // Both children of a join write to the same place, so a second leftover is added to the
      // first instead of replacing it.
      if (*pendingOn != nullptr)
        (*pendingOn)->AddJoinCondition(beyond.get());
      else
        *pendingOn = std::move(beyond);
    }
  }
  return join;
}

void TQLVSQLSelect::HandTableNamesTo(const TQLVExpression* expression) const {
  // Relies on the list that HandTableNamesToSubQueries fills at the start of BuildAOTree.
  HandNamesToSubQueries(expression, FScopeTableNames);
}

void TQLVSQLSelect::HandTableNamesToSubQueries() {
  // Rebuilt from the outer names at each call, so a second build does not pile up duplicates.
  // `FROM emp e, emp` adds e and emp; because emp is in the list, BuildReferenceAO hides the table
  // name of the first item behind its alias.
  FScopeTableNames = FOuterTableNames;
  for (const auto& from : FromTables) AddNamesGoneBy(*from, FScopeTableNames);
  for (const TQLVSelectListItem& item : SelectList) HandNamesToSubQueries(item.ValueExpr, FScopeTableNames);
  HandNamesToSubQueries(SearchCondition.get(), FScopeTableNames);
  HandNamesToSubQueries(HavingCondition.get(), FScopeTableNames);
  for (const auto& from : FromTables) HandNamesToSubQueries(*from, FScopeTableNames);
}

std::unique_ptr<TQLVRelationalAO> TQLVSQLSelect::BuildAOTree(TQLVBaseSession* session, TQLVSQLParams* params) {
  // Must come before the operators are built, as BuildReferenceAO consults the collected names for
  // its aliases.
  HandTableNamesToSubQueries();
  // The operators take the select list's expressions and the WHERE parts
  // they evaluate: they work on copies, so that the statement can build its
  // tree again (a run from scratch, a failed lock) with every clause.
  std::vector<TQLVSelectListItem> selectList = SelectList;
  // The working list holds raw pointers, so expressions still in it at the end are deleted here;
  // the vector's own destructor would not free them.
  struct FreeUntaken {
    std::vector<TQLVSelectListItem>& items;
    ~FreeUntaken() {
      for (TQLVSelectListItem& item : items) delete std::exchange(item.ValueExpr, nullptr);
    }
  } freeUntaken{selectList};
  for (TQLVSelectListItem& item : selectList)
    if (item.ValueExpr != nullptr) item.ValueExpr = CopyExpression(*item.ValueExpr).release();
  std::unique_ptr<TQLVExpression> where =
      SearchCondition != nullptr ? CopyExpression(*SearchCondition) : std::unique_ptr<TQLVExpression>();

  // The joins come first and may take equalities out of `where` as their pairs. The filter pass
  // after it sees what is left, and it runs before grouping so that rows are dropped before they
  // are counted into a group.
  std::unique_ptr<TQLVRelationalAO> root = BuildFromTree(session, params, where.get());
  if (where != nullptr) FCorrelated = where->ApplyFilterParts(root.get(), false, false, FSubQuery, true);
  const bool grouping = GroupingNeeded();
  if (grouping) {
    auto groupBy = std::make_unique<TQLVAOGroupBy>(session, params, std::move(root), &GroupByFields);
    groupBy->SetCaseInsensitive(DatabaseParams().CaseInsensitive);
    root = std::move(groupBy);
  }
  // A negative count means that no TOP was given; TOP 0 does set a limit.
  if (TopRowCount >= 0) root->SetTopRowCount(FirstRowNo, TopRowCount);
  root->SetResultFields(selectList, Distinct);
  // HAVING is applied to the grouped tree after the result fields are set.
  if (grouping && HavingCondition != nullptr && !HavingCondition->IsEmpty()) {
    std::unique_ptr<TQLVExpression> having = CopyExpression(*HavingCondition);
    // Once FCorrelated is true the result of this call is not stored, so a HAVING without outer
    // references cannot turn it back to false.
    if (FCorrelated)
      having->ApplyFilterParts(root.get(), true, false, true, false);
    else
      FCorrelated = having->ApplyFilterParts(root.get(), true, false, FSubQuery, true);
    // Whatever is left could not be evaluated by the tree. The check of field names goes first, so
    // that an error it raises takes precedence over the general one.
    if (!having->IsEmpty()) {
      having->CheckInvalidFieldNames();
      RaiseQLV(12428, msg::SSearchConditionNotApplicable);
    }
  }
  ApplyOrderBy(*root);
  // Second pass for the WHERE parts that the FROM tree alone did not take, now against the
  // finished tree. Anything still left raises an error instead of being silently ignored.
  if (where != nullptr && !where->IsEmpty()) {
    if (FCorrelated)
      where->ApplyFilterParts(root.get(), false, false, true, false);
    else
      FCorrelated = where->ApplyFilterParts(root.get(), false, false, FSubQuery, false);
    if (!where->IsEmpty()) {
      where->CheckInvalidFieldNames();
      RaiseQLV(30144, msg::SSearchConditionNotApplicable);
    }
  }
  return root;
}

std::unique_ptr<TQLVExpression> TQLVSQLSelect::CopyExpression(const TQLVExpression& source) const {
  auto copy = std::make_unique<TQLVExpression>();
  // The caller owns the copy; for a select-list item it is released into the raw ValueExpr.
  copy->Assign(source, true);
  copy->SetDatabaseParams(source.InMemory(), source.DatabaseName(), source.SessionName());
  return copy;
}

// ---- Copying ----

std::unique_ptr<TQLVSQLCommand> TQLVSQLSelect::CreateCopy() const {
  // Gives an empty statement with the same settings and no lexer, so it cannot parse; its content
  // comes from Assign.
  return std::make_unique<TQLVSQLSelect>(nullptr, DatabaseParams(), StoredFunction(), FDoNotParseOrderBy, FSubQuery);
}

void TQLVSQLSelect::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCursorCommand::Assign(source);
  if (source == nullptr) return;
  // The cast is unchecked: the source must be a TQLVSQLSelect. It must also be another object,
  // since this statement's own lists are emptied before the source's are read.
  const auto& select = static_cast<const TQLVSQLSelect&>(*source);
  Distinct = select.Distinct;
  TopRowCount = select.TopRowCount;
  FirstRowNo = select.FirstRowNo;
  AllFields = select.AllFields;
  ClearSelectList();
  for (const TQLVSelectListItem& item : select.SelectList) {
    TQLVSelectListItem copy = item;
    // The member-wise copy has taken over the source's raw pointer. It is dropped before a
    // separate expression is made, otherwise both statements would delete the same one.
    copy.ValueExpr = nullptr;
    if (item.ValueExpr != nullptr) copy.ValueExpr = CopyExpression(*item.ValueExpr).release();
    SelectList.push_back(std::move(copy));
  }
  FromTables.clear();
  for (const auto& reference : select.FromTables) {
    auto copy = std::make_unique<TQLVTableReference>();
    copy->Assign(reference.get());
    FromTables.push_back(std::move(copy));
  }
  auto copyCondition = [&](const std::unique_ptr<TQLVExpression>& condition) {
    return condition != nullptr ? CopyExpression(*condition) : std::unique_ptr<TQLVExpression>();
  };
  SearchCondition = copyCondition(select.SearchCondition);
  HavingCondition = copyCondition(select.HavingCondition);
  GroupByFields.Clear();
  GroupByFields.Assign(&select.GroupByFields);
  FDoNotParseOrderBy = select.FDoNotParseOrderBy;
  // FScopeTableNames is not copied, because BuildAOTree works it out again from these names and
  // the FROM items.
  FOuterTableNames = select.FOuterTableNames;
}

void TQLVSQLSelect::UpdateExpressionParams() {
  auto update = [&](TQLVExpression* expression) {
    // Select items that are plain columns have no expression, and WHERE and HAVING may be absent,
    // so null is normal here.
    if (expression == nullptr) return;
    // The function, session and parameters are set first, so that the expression's own update
    // works with the new ones and not with those of an earlier run.
    expression->SetStoredFunction(StoredFunction());
    expression->SetSession(DatabaseParams().Session);
    expression->SetParams(Params());
    expression->UpdateExpressionParams();
  };
  for (TQLVSelectListItem& item : SelectList) update(item.ValueExpr);
  update(SearchCondition.get());
  update(HavingCondition.get());
  // The FROM items pass the same three on themselves, as their conditions are not reachable
  // through the members updated above.
  for (const auto& reference : FromTables)
    reference->UpdateExpressionParams(StoredFunction(), DatabaseParams().Session, Params());
  GroupByFields.UpdateExpressionParams(StoredFunction(), DatabaseParams().Session, Params());
}

}  // namespace qlv
