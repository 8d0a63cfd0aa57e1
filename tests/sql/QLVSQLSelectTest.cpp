/*
 * Checks how SELECT and GET TABLES text is parsed, without executing any statement. Each test
 * hands text to a lexer, advances it to the first command, lets TQLVSQLCommand::Create build the
 * TQLVSQLSelect, and then reads the parsed fields directly. FROM trees are compared as text
 * through Print, and failures by native code or by the full message. The fixture owns the lexer of
 * the latest parse, so each new parse replaces the one before it. The later tests cover nesting
 * limits, deep copies that outlive their source, and random token input.
 */
#include "engine/sql/QLVSQLSelect.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExpression.h"
#include "platform/dataset/QLVParams.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// Defaults for a reference that names no database of its own. The tests look for "db0" and "S0" in
// the parsed references, so changing either value here breaks those expectations.
TQLVSQLDatabaseParams SelectDefaults() {
  TQLVSQLDatabaseParams p;
  p.ParamsSet = true;
  p.DatabaseName = "db0";
  p.SessionName = "S0";
  return p;
}

// A FROM tree as text: joins in parentheses with their kind, ON and USING
// marked, sub-queries by their text.
std::string Print(const TQLVTableReference& r) {
  // The recursion follows LeftTable and RightTable, so both must be set on a joined reference.
  // Database names are not printed, so a test that cares about them has to read DatabaseName
  // itself.
  switch (r.TableType) {
    case attTable:
      // The alias is added only when there is one: "A x" for an aliased table, plain "A"
      // otherwise.
      return WideToUtf8(r.TableName) + (r.Pseudonym.empty() ? "" : " " + WideToUtf8(r.Pseudonym));
    case attSubQuery:
      return "{" + WideToUtf8(r.SubQuerySQL) + "}" + (r.Pseudonym.empty() ? "" : " " + WideToUtf8(r.Pseudonym));
    case attJoinedTable: {
      // Indexed by JoinType, so the order of these words must match the numeric order of the join
      // kinds. A kind added or moved there needs the same change here, or trees print the wrong
      // word.
      static const char* const kKinds[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
      // Each join wraps itself in parentheses, which makes the nesting visible: A joined to the
      // pair B, C prints as "(A INNER (B INNER C))", while the pair A, B joined to C prints as
      // "((A INNER B) INNER C)".
      std::string s = "(" + Print(*r.LeftTable) + (r.NaturalJoin ? " NATURAL " : " ") + kKinds[r.JoinType] +
                      " " + Print(*r.RightTable);
      // Only the presence of a condition is shown, not its text. Two trees that differ just in
      // what follows ON print alike.
      if (r.SearchCondition != nullptr) s += " ON";
      if (r.UsingFields != nullptr) {
        s += " USING";
        // Field names follow USING in list order, each after a space, so USING (m, n) prints as "
        // USING m n".
        for (int32_t i = 0; i < r.UsingFields->Count(); ++i) s += " " + WideToUtf8(r.UsingFields->GetStrings(i));
      }
      return s + ")";
    }
  }
  // Reached only for a TableType outside the three cases; the odd text then fails the comparison
  // instead of passing unnoticed.
  return "?";
}

// Fixture that turns statement text into a parsed TQLVSQLSelect, a printed FROM clause or an error
// message.
class SQLSelectTest : public ::testing::Test {
 protected:
  // Replaces the fixture's lexer before parsing, so a statement kept from an earlier call no
  // longer has its lexer alive. Tests may still read the fields of such a statement, but must not
  // parse further with it.
  std::unique_ptr<TQLVSQLSelect> Parsed(std::u16string_view sql,
                                        const TQLVSQLDatabaseParams& params = SelectDefaults()) {
    lexer = std::make_unique<TQLVLexer>(sql, nullptr);
    lexer->GetNextCommand();
    return TQLVSQLCommand::Create<TQLVSQLSelect>(lexer.get(), params, nullptr);
  }
  // Prints the comma-separated FROM items in order. A join chain counts as one item, so "A RIGHT
  // JOIN B ON a = b, C" gives "(A RIGHT B ON), C".
  std::string From(std::u16string_view sql) {
    auto s = Parsed(sql);
    std::string out;
    for (const auto& r : s->FromTables) out += (out.empty() ? "" : ", ") + Print(*r);
    return out;
  }
  // Returns the message as a string copied before the exception dies. A statement that parses
  // after all yields "no error", which then shows up in the failed comparison. Exceptions other
  // than EQLVException pass through and fail the test.
  std::string ErrorOf(std::u16string_view sql) {
    try {
      Parsed(sql);
    } catch (const EQLVException& e) {
      return e.what();
    }
    return "no error";
  }

  // Kept as a member so that it outlives Parsed and is still there while the returned statement is
  // examined.
  std::unique_ptr<TQLVLexer> lexer;
};

// The three ways a reference gets its database: the word MEMORY sets InMemory and the name
// "MEMORY", a prefix such as db1. is taken as written, and a bare name falls back to the default
// db0. An alias is accepted with or without AS.
TEST_F(SQLSelectTest, TableReferences) {
  auto s = Parsed(u"SELECT * FROM MEMORY t, db1.u x, v AS y");
  ASSERT_EQ(s->FromTablesCount(), 3);
  const TQLVTableReference& t = *s->FromTables[0];
  EXPECT_TRUE(t.InMemory);
  EXPECT_EQ(t.DatabaseName, "MEMORY");
  EXPECT_EQ(t.TableName, u"t");
  EXPECT_EQ(t.SessionName, "S0");
  EXPECT_EQ(s->FromTables[1]->DatabaseName, "db1");
  EXPECT_EQ(s->FromTables[1]->TableName, u"u");
  EXPECT_EQ(s->FromTables[1]->Pseudonym, u"x");
  EXPECT_FALSE(s->FromTables[1]->InMemory);
  EXPECT_EQ(s->FromTables[2]->DatabaseName, "db0");
  EXPECT_EQ(s->FromTables[2]->Pseudonym, u"y");
}

// Pins the shape of the join tree and the kind given to each spelling. OUTER is optional after
// LEFT, and NATURAL OUTER JOIN without a side comes out as an inner join.
TEST_F(SQLSelectTest, JoinTrees) {
  struct Case {
    std::u16string_view sql;
    std::string tree;
  };
  const Case cases[] = {
      // A chain without ON nests right; joins that each carry ON grow left.
      {u"SELECT * FROM A JOIN B JOIN C", "(A INNER (B INNER C))"},
      {u"SELECT * FROM A JOIN B ON a = b JOIN C ON c = a", "((A INNER B ON) INNER C ON)"},
      {u"SELECT * FROM A LEFT OUTER JOIN B ON a = b", "(A LEFT B ON)"},
      {u"SELECT * FROM A LEFT JOIN B ON a = b", "(A LEFT B ON)"},
      {u"SELECT * FROM A RIGHT JOIN B ON a = b, C", "(A RIGHT B ON), C"},
      {u"SELECT * FROM A FULL OUTER JOIN B USING (k)", "(A FULL B USING k)"},
      {u"SELECT * FROM A CROSS JOIN B", "(A CROSS B)"},
      {u"SELECT * FROM A NATURAL JOIN B", "(A NATURAL INNER B)"},
      {u"SELECT * FROM A NATURAL OUTER JOIN B", "(A NATURAL INNER B)"},
      {u"SELECT * FROM A x INNER JOIN B y", "(A x INNER B y)"},
      // Both USING lists reach their joins.
      {u"SELECT * FROM A JOIN B USING (k) JOIN C USING (m, n)", "((A INNER B USING k) INNER C USING m n)"},
      // A parenthesised join is continued by the join after it.
      {u"SELECT * FROM (A JOIN B ON a = b) JOIN C ON c = a", "((A INNER B ON) INNER C ON)"},
      {u"SELECT * FROM ((A)) WHERE a = 1", "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(From(c.sql), c.tree) << WideToUtf8(c.sql);

  // A joined table keeps the names of its leftmost table.
  auto s = Parsed(u"SELECT * FROM A x JOIN B ON a = b");
  EXPECT_EQ(s->FromTables[0]->TableName, u"A");
  EXPECT_EQ(s->FromTables[0]->Pseudonym, u"x");
  EXPECT_EQ(s->FromTables[0]->LeftTable->Pseudonym, u"x");
}

// The sub-query is kept as text put together again from its tokens, so spacing may change while
// the meaning stays: "IN (1, 2)" comes back as "IN ( 1 , 2 )", and :p as :'p'. The enclosing
// parentheses are not part of the text.
TEST_F(SQLSelectTest, SubQueryText) {
  EXPECT_EQ(From(u"SELECT * FROM (SELECT a FROM s WHERE b = 'it''s' AND c IN (1, 2)) q"),
            "{SELECT a FROM s WHERE b = 'it''s' AND c IN ( 1 , 2 )} q");
  // Nested sub-queries keep their parentheses; names and parameters keep
  // their quoting.
  EXPECT_EQ(From(u"SELECT * FROM (SELECT [x y], `b``q` FROM (SELECT * FROM t) u WHERE a = :p) AS q"),
            "{SELECT [x y] , `b``q` FROM ( SELECT * FROM t ) u WHERE a = :'p'} q");

  // The sub-query takes its own copy of the statement's parameters.
  TParams params;
  params.CreateParam(ftInteger, "p").SetAsInteger(7);
  TQLVSQLDatabaseParams defaults = SelectDefaults();
  defaults.Params = &params;
  auto s = Parsed(u"SELECT * FROM (SELECT * FROM t WHERE a = :p) q", defaults);
  const TQLVTableReference& q = *s->FromTables[0];
  EXPECT_EQ(q.TableType, attSubQuery);
  EXPECT_EQ(q.DatabaseName, "db0");
  ASSERT_NE(q.Params, nullptr);
  ASSERT_EQ(q.Params->Count(), 1);
  // Comparing addresses proves a separate parameter object; equal names alone would also hold for
  // a shared one.
  EXPECT_NE(&q.Params->Items(0), &params.Items(0));
  EXPECT_EQ(q.Params->Items(0).Name(), "p");
}

// Each position in a join has its own code, so a wrong token can be traced to the place that
// refused it. After CROSS, a table name gives 30168 but another join word gives 30175. Input that
// ends too early gives 30161 whichever clause was open.
TEST_F(SQLSelectTest, FromErrors) {
  struct Case {
    std::u16string_view sql;
    int32_t code;
  };
  const Case cases[] = {
      {u"SELECT * FROM A JOIN B USING k", 30167},
      {u"SELECT * FROM A CROSS B", 30168},
      {u"SELECT * FROM A CROSS INNER B", 30175},
      {u"SELECT * FROM A CROSS (B)", 30168},
      {u"SELECT * FROM A NATURAL (B)", 30169},
      {u"SELECT * FROM A INNER (B)", 30170},
      {u"SELECT * FROM A LEFT (B)", 30171},
      {u"SELECT * FROM A RIGHT (B)", 30172},
      {u"SELECT * FROM A FULL (B)", 30173},
      {u"SELECT * FROM A LEFT OUTER (B)", 30174},
      {u"SELECT * FROM A JOIN , B", 30176},
      {u"SELECT * FROM A AS ,", 30177},
      {u"SELECT * FROM (, A)", 30179},
      {u"SELECT * FROM (SELECT * FROM t) AS ,", 11659},
      {u"SELECT * FROM A JOIN", 30161},
      {u"SELECT * FROM MEMORY", 30161},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf([&] { Parsed(c.sql); }), c.code) << WideToUtf8(c.sql);
  EXPECT_EQ(ErrorOf(u"SELECT * FROM A INNER OUTER JOIN B"),
            "Token 'JOIN' expected, but 'OUTER' found at line 1, column 23 - Native error: 30175");
}

// Covers three ways to grow deep: nested parentheses, a chain without ON, which nests to the
// right, and a chain with ON, which grows to the left. The last two can use different paths in the
// parser, so a limit on one need not protect the other.
TEST_F(SQLSelectTest, DeepFromNestingIsRefused) {
  // Deep nesting and long join chains end in an error, not a stack overflow.
  std::u16string parens = u"SELECT * FROM " + std::u16string(5000, u'(') + u"t" + std::u16string(5000, u')');
  EXPECT_EQ(CodeOf([&] { Parsed(parens); }), 12548);
  std::u16string chain = u"SELECT * FROM t0";
  for (int i = 1; i < 10000; ++i) chain += u" JOIN t" + Utf8ToWide(std::to_string(i));
  EXPECT_EQ(CodeOf([&] { Parsed(chain); }), 12548);
  std::u16string onChain = u"SELECT * FROM t0";
  for (int i = 1; i < 10000; ++i) onChain += u" JOIN t" + Utf8ToWide(std::to_string(i)) + u" ON a = b";
  EXPECT_EQ(CodeOf([&] { Parsed(onChain); }), 12548);
  // Well inside the limit a chain parses.
  std::u16string shortChain = u"SELECT * FROM t0";
  // Builds 99 joins; the whole chain is still a single FROM item, hence the count of 1.
  for (int i = 1; i < 100; ++i) shortChain += u" JOIN t" + Utf8ToWide(std::to_string(i)) + u" ON a = b";
  EXPECT_EQ(Parsed(shortChain)->FromTablesCount(), 1);
}

// Assign must duplicate the whole tree, including sub-queries, USING lists and conditions. The
// statement joins twice so that the copy has to go below the top level.
TEST_F(SQLSelectTest, ReferencesCopyDeeply) {
  auto s = Parsed(u"SELECT * FROM A x JOIN (SELECT * FROM t) q USING (k) JOIN C ON a = c");
  TQLVTableReference copy;
  copy.Assign(s->FromTables[0].get());
  EXPECT_EQ(Print(copy), Print(*s->FromTables[0]));
  EXPECT_NE(copy.SearchCondition.get(), s->FromTables[0]->SearchCondition.get());
  // Needed besides the pointer comparison above, which would also hold if the copy had no
  // condition at all.
  ASSERT_NE(copy.SearchCondition, nullptr);
  EXPECT_NE(copy.SearchCondition->RootExprNode(), s->FromTables[0]->SearchCondition->RootExprNode());
  s.reset();  // the copy stands alone
  // Printing after the source is gone walks every table node and USING list of the copy, so a node
  // still shared with the source would be read after it was freed.
  EXPECT_EQ(Print(copy), "((A x INNER {SELECT * FROM t} q USING k) INNER C ON)");

  // Differs from its base only in ClassName, which is enough for Assign to refuse it and to name
  // both classes in the message.
  class TOtherReference : public TQLVTableReference {
    const char* ClassName() const override { return "TOtherReference"; }
  } other;
  EXPECT_EQ(ExpectCode(12189, [&] { copy.Assign(nullptr); }), "Nil pointer occured - Native error: 12189");
  EXPECT_EQ(ExpectCode(12190, [&] { copy.Assign(&other); }),
            "Error in Assign method - invalid source class. Self.ClassName = TQLVTableReference, "
            "Source.ClassName = TOtherReference - Native error: 12190");
}

// One statement carries nearly every clause at once, so the test also shows that each clause stops
// where the next begins.
TEST_F(SQLSelectTest, Clauses) {
  auto s = Parsed(u"SELECT DISTINCT TOP 10, 5 a, t.b, u.x, a + 1 AS s, b x, c ORDER INTO MEMORY r FROM t "
                  u"WHERE a > 1 GROUP BY a, t.b HAVING a > 2 ORDER BY 2 DESC, t.name NOCASE, c ASC NOCASE");
  EXPECT_TRUE(s->Distinct);
  // TOP takes the row count first and the number of the first row second: TOP 10, 5 asks for ten
  // rows starting at row 5, that is rows 5 to 14.
  EXPECT_EQ(s->TopRowCount, 10);
  EXPECT_EQ(s->FirstRowNo, 5);
  EXPECT_FALSE(s->AllFields);
  ASSERT_EQ(s->SelectListCount(), 6);
  EXPECT_EQ(s->SelectList[0].FieldName, u"a");
  // A plain column keeps only its names and has no ValueExpr; an item such as a + 1 is flagged as
  // an expression and carries a tree.
  EXPECT_FALSE(s->SelectList[0].IsExpression);
  EXPECT_EQ(s->SelectList[0].ValueExpr, nullptr);
  EXPECT_EQ(s->SelectList[1].TableName, u"t");
  EXPECT_EQ(s->SelectList[1].FieldName, u"b");
  EXPECT_EQ(s->SelectList[2].TableName, u"u");
  EXPECT_TRUE(s->SelectList[3].IsExpression);
  ASSERT_NE(s->SelectList[3].ValueExpr, nullptr);
  EXPECT_EQ(s->SelectList[3].Pseudonym, u"s");
  EXPECT_EQ(s->SelectList[4].Pseudonym, u"x");
  // A reserved word right after an item is its alias, unless FROM or INTO.
  EXPECT_EQ(s->SelectList[5].Pseudonym, u"ORDER");
  EXPECT_TRUE(s->IntoMemory);
  EXPECT_EQ(s->IntoTable, u"r");
  ASSERT_NE(s->SearchCondition, nullptr);
  EXPECT_EQ(s->GroupByFields.ItemCount(), 2);
  EXPECT_EQ(s->GroupByFields.Items(1).TableName, u"t");
  ASSERT_NE(s->HavingCondition, nullptr);
  ASSERT_EQ(s->OrderBySpecs.size(), 3u);
  EXPECT_EQ(s->OrderBySpecs[0].ColumnNumber, 2);
  EXPECT_TRUE(s->OrderBySpecs[0].Descending);
  EXPECT_EQ(s->OrderBySpecs[1].TableName, u"t");
  EXPECT_EQ(s->OrderBySpecs[1].ColumnName, u"name");
  // A sort item given by name has column number -1; one given by position, such as 2 DESC, has the
  // number instead.
  EXPECT_EQ(s->OrderBySpecs[1].ColumnNumber, -1);
  EXPECT_TRUE(s->OrderBySpecs[1].CaseInsensitive);
  EXPECT_FALSE(s->OrderBySpecs[1].Descending);
  EXPECT_TRUE(s->OrderBySpecs[2].CaseInsensitive);
  // No token is left, so the whole statement was consumed.
  EXPECT_EQ(s->Token.TokenType, tktNone);

  s = Parsed(u"SELECT ALL TOP 2147483647 * FROM t");
  EXPECT_FALSE(s->Distinct);
  EXPECT_TRUE(s->AllFields);
  EXPECT_EQ(s->TopRowCount, 2147483647);
  // -1 marks a number that was not given. For the row count this keeps a missing TOP apart from
  // TOP 0, which asks for no rows.
  EXPECT_EQ(s->FirstRowNo, -1);
  s = Parsed(u"SELECT * FROM t");
  EXPECT_EQ(s->TopRowCount, -1);

  // The sort item ends at NOCASE: DESC is left for the caller to refuse.
  s = Parsed(u"SELECT * FROM t ORDER BY name NOCASE DESC");
  EXPECT_TRUE(s->OrderBySpecs[0].CaseInsensitive);
  EXPECT_FALSE(s->OrderBySpecs[0].Descending);
  EXPECT_TRUE(IsReservedWord(s->Token, rwDESC));
  s = Parsed(u"SELECT * FROM t ORDER BY INDEX ByName");
  EXPECT_EQ(s->OrderByIndex, u"ByName");
  EXPECT_TRUE(s->OrderBySpecs.empty());

  // A sub-query, and a SELECT after a set operator, leave ORDER BY alone.
  lexer = std::make_unique<TQLVLexer>(u"SELECT * FROM t ORDER BY a", nullptr);
  lexer->GetNextCommand();
  auto sub = TQLVSQLCommand::Create<TQLVSQLSelect>(lexer.get(), SelectDefaults(), nullptr, false, true);
  EXPECT_TRUE(sub->OrderBySpecs.empty());
  // ORDER is still the current token, so whoever owns the outer statement can read the clause from
  // here.
  EXPECT_TRUE(IsReservedWord(sub->Token, rwORDER));
}

// GET TABLES is parsed into an ordinary select of all fields from the system table TABLES, sorted
// by column 1 unless a number follows.
TEST_F(SQLSelectTest, GetTables) {
  auto s = Parsed(u"GET TABLES");
  EXPECT_TRUE(s->AllFields);
  ASSERT_EQ(s->FromTablesCount(), 1);
  EXPECT_EQ(s->FromTables[0]->TableName, u"TABLES");
  EXPECT_TRUE(s->FromTables[0]->SystemTable);
  EXPECT_EQ(s->FromTables[0]->DatabaseName, "db0");
  ASSERT_EQ(s->OrderBySpecs.size(), 1u);
  EXPECT_EQ(s->OrderBySpecs[0].ColumnNumber, 1);
  EXPECT_EQ(Parsed(u"GET TABLES 2")->OrderBySpecs[0].ColumnNumber, 2);
  // A word after TABLES is no column number: it stays for the end check.
  auto word = Parsed(u"GET TABLES x");
  EXPECT_EQ(word->OrderBySpecs[0].ColumnNumber, 1);
  EXPECT_EQ(word->Token.Text, u"x");
  // A number too large for 32 bits is capped at 2147483647 here, whereas TOP refuses it.
  EXPECT_EQ(Parsed(u"GET TABLES 99999999999")->OrderBySpecs[0].ColumnNumber, 2147483647);
  EXPECT_EQ(ErrorOf(u"GET x"), "Token 'TABLES' expected, but 'x' found at line 1, column 5 - Native error: 11978");
}

// Compares whole messages, so the reported token and its position are pinned too; columns count
// from 1. In "SELECT a b c" the b is taken as an alias, so the complaint is about c at column 12.
TEST_F(SQLSelectTest, ClauseErrors) {
  struct Case {
    std::u16string_view sql;
    std::string error;
  };
  const Case cases[] = {
      {u"SELECT a b c", "Token 'FROM' expected, but 'c' found at line 1, column 12 - Native error: 30184"},
      {u"SELECT a FROM t INTO r", "INTO clause should be before FROM, line 1, column 17 - Native error: 11337"},
      {u"SELECT TOP x * FROM t", "Integer expected, but 'x' found at line 1, column 12 - Native error: 30158"},
      {u"SELECT * FROM t ORDER BY INDEX WHERE",
       "Unexpected token 'WHERE' found at line 1, column 32 - Native error: 11244"},
      {u"UPDATE t", "SQL token expected, but 'UPDATE' found at line 1, column 1 - Native error: 30156"},
      {u"SELECT a AS , FROM t",
       "Field pseudonym expected, but ',' found at line 1, column 13 - Native error: 30162"},
      {u"SELECT a INTO , FROM t", "Table name expected, but ',' found at line 1, column 15 - Native error: 30165"},
      {u"SELECT a FROM , t", "Table name expected, but ',' found at line 1, column 15 - Native error: 30180"},
      {u"SELECT a FROM t, , u", "Table name expected, but ',' found at line 1, column 18 - Native error: 30181"},
      {u"SELECT a FROM t GROUP a", "Token 'BY' expected, but 'a' found at line 1, column 23 - Native error: 30185"},
      {u"SELECT * FROM t ORDER a", "Token 'BY' expected, but 'a' found at line 1, column 23 - Native error: 30188"},
      {u"SELECT * FROM t ORDER BY ,", "Field name expected, but ',' found at line 1, column 26 - Native error: 30187"},
      {u"SELECT * FROM t ORDER BY a, ,", "Unexpected token ',' found at line 1, column 29 - Native error: 30189"},
      {u"SELECT * FROM t ORDER BY t.,", "Unexpected token ',' found at line 1, column 28 - Native error: 30186"},
      {u"SELECT a FROM t HAVING a > 1", "Search condition is not applicable - Native error: 12428"},
      {u"SELECT", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30161"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.sql), c.error) << WideToUtf8(c.sql);

  // TOP numbers beyond a 32-bit integer are refused, never wrapped.
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT TOP 2147483648 * FROM t"); }), 30158);
  // 4294967296 is 2 to the power 32 and would wrap to 0, turning the statement into a silent TOP
  // 0. The value above, 2147483648, would wrap to a negative count.
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT TOP 4294967296 * FROM t"); }), 30158);
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT TOP 1, 3000000000 * FROM t"); }), 30159);
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT TOP 1, x * FROM t"); }), 30159);
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT TOP -1 * FROM t"); }), 30158);
  // A missing item is named by the expression parser.
  EXPECT_EQ(ErrorOf(u"SELECT , a FROM t"), "Expression expected, but ',' found at line 1, column 8 - Native error: 12525");

  // A blank command.
  lexer = std::make_unique<TQLVLexer>(u"", nullptr);
  lexer->GetNextCommand();
  EXPECT_EQ(ExpectCode(30155, [&] { TQLVSQLCommand::Create<TQLVSQLSelect>(lexer.get(), SelectDefaults(), nullptr); }),
            "Blank SQL command - Native error: 30155");

  // HAVING applies wherever rows are grouped.
  EXPECT_NE(Parsed(u"SELECT a FROM t GROUP BY a HAVING a > 1")->HavingCondition, nullptr);
  // An aggregate in the select list groups the rows even without GROUP BY, so HAVING is accepted
  // here, while the same clause after a plain column gives 12428.
  EXPECT_NE(Parsed(u"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1")->HavingCondition, nullptr);
}

// MakeCopy must duplicate what the statement owns. Expression pointers are compared for being
// different, and the copy is used after its source is destroyed.
TEST_F(SQLSelectTest, CopiesStandAlone) {
  auto s = Parsed(u"SELECT DISTINCT TOP 3 a, a + 1 AS s FROM t JOIN u ON t.k = u.k "
                  u"WHERE a > 1 GROUP BY a HAVING a > 0 ORDER BY 2 DESC");
  std::unique_ptr<TQLVSQLCommand> copy = s->MakeCopy(nullptr, nullptr);
  // MakeCopy returns the base class, so the cast also checks that the copy is a select. The raw
  // pointer is only a view; copy keeps ownership.
  auto* c = dynamic_cast<TQLVSQLSelect*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Distinct);
  EXPECT_EQ(c->TopRowCount, 3);
  ASSERT_EQ(c->SelectListCount(), 2);
  ASSERT_NE(c->SelectList[1].ValueExpr, nullptr);
  EXPECT_NE(c->SelectList[1].ValueExpr, s->SelectList[1].ValueExpr);
  ASSERT_NE(c->SearchCondition, nullptr);
  EXPECT_NE(c->SearchCondition.get(), s->SearchCondition.get());
  ASSERT_NE(c->HavingCondition, nullptr);
  EXPECT_EQ(c->GroupByFields.ItemCount(), 1);
  ASSERT_EQ(c->OrderBySpecs.size(), 1u);
  EXPECT_TRUE(c->OrderBySpecs[0].Descending);
  // Both the source and its lexer go before the last check, so the copied FROM tree may lean on
  // neither.
  s.reset();
  lexer.reset();
  EXPECT_EQ(Print(*c->FromTables[0]), "(t INNER u ON)");
}

// Random token sequences over the statement's words either parse or raise
// an engine error with a code; cut-off clauses, stray parentheses and huge
// numbers among them.
TEST_F(SQLSelectTest, RandomTokenSequencesParseOrRaise) {
  // Some entries hold several tokens, such as "a = 1", so that valid clauses turn up often enough;
  // others, such as "db.", are cut off on purpose.
  static constexpr std::u16string_view kTokens[] = {
      u"SELECT", u"GET",    u"TABLES", u"DISTINCT", u"ALL",   u"TOP",     u"10",   u"4294967296", u",",
      u"*",      u"a",      u"t.b",    u"AS",       u"x",     u"INTO",    u"MEMORY", u"FROM",     u"t",
      u"(",      u")",      u"JOIN",   u"LEFT",     u"OUTER", u"NATURAL", u"CROSS", u"ON",        u"USING",
      u"WHERE",  u"a = 1",  u"AND",    u"GROUP",    u"BY",    u"HAVING",  u"ORDER", u"DESC",      u"NOCASE",
      u"INDEX",  u":p",     u"'s'",    u"COUNT(*)", u"+",     u"db.",     u".",     u"1"};
  // The fixed seed, with plain remainders instead of a library distribution, gives the same
  // statements on every run and platform, so a failure can be repeated.
  std::mt19937 random(61);
  int32_t parsed = 0;
  for (int32_t round = 0; round < 3000; ++round) {
    // Odd rounds start with SELECT to get past the first check. Even rounds start with whatever is
    // drawn, or stay blank when the length is 0.
    std::u16string sql = round % 2 ? u"SELECT " : u"";
    const int32_t length = static_cast<int32_t>(random() % 16);
    for (int32_t i = 0; i < length; ++i) {
      sql += kTokens[random() % std::size(kTokens)];
      sql += u' ';
    }
    try {
      Parsed(sql);
      ++parsed;
    } catch (const EQLVException& e) {
      // An engine error must carry a positive code. Any other exception type is not caught and
      // fails the test.
      EXPECT_GT(e.NativeError(), 0) << WideToUtf8(sql);
    }
  }
  // Without this the test would also pass if every round raised an error and no statement was ever
  // parsed.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace qlv
