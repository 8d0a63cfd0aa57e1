// Query expressions as parsed: the tree of set operations, where ORDER BY
// and INTO land, errors, and copies.
#include "engine/sql/QLVSQLUnion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVSQLCommandTable.h"
#include "engine/sql/QLVSQLSelect.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// A query tree as text: each SELECT by its first table, each set operation
// in parentheses with its words.
std::string PrintQueryTree(const TQLVQueryExprNode& node) {
  // A leaf ends the recursion. It prints only its first table's name, so a lone SELECT yields text
  // without spaces or parentheses.
  if (node.NodeType == qetSelect) return WideToUtf8(node.SelectCommand->FromTables.front()->TableName);
  // NodeType indexes this array, so the words must stay in the order of the enum's values. The
  // first entry only holds the place of qetSelect, which has already returned above.
  static const char* const kWords[] = {"SELECT", "UNION", "EXCEPT", "INTERSECT"};
  std::string s = "(" + PrintQueryTree(*node.Left) + " " + kWords[node.NodeType];
  if (node.All) s += " ALL";
  if (node.Corresponding) s += " CORRESPONDING";
  // A null list means CORRESPONDING came without BY. The names follow BY with no brackets or
  // commas and run straight on to the right operand: BY (x, y) before table b prints as "BY x y
  // b".
  if (node.CorrespondingFields != nullptr) {
    s += " BY";
    for (int32_t i = 0; i < node.CorrespondingFields->Count(); ++i)
      s += " " + WideToUtf8(node.CorrespondingFields->GetStrings(i));
  }
  return s + " " + PrintQueryTree(*node.Right) + ")";
}

class SQLUnionParseTest : public ::testing::Test {
 protected:
  // Parses one query expression and returns it unexecuted. GetNextCommand has to run first so that
  // Create finds the command's first token. The lexer is kept in the fixture and outlives this
  // call, but the next call replaces it.
  std::unique_ptr<TQLVSQLUnion> Parsed(std::u16string_view sql) {
    lexer = std::make_unique<TQLVLexer>(sql, nullptr);
    lexer->GetNextCommand();
    TQLVSQLDatabaseParams params;
    params.ParamsSet = true;
    params.DatabaseName = "db0";
    return TQLVSQLCommand::Create<TQLVSQLUnion>(lexer.get(), params, nullptr);
  }
  std::string Tree(std::u16string_view sql) { return PrintQueryTree(*Parsed(sql)->RootNode()); }

  std::unique_ptr<TQLVLexer> lexer;
};

// INTERSECT binds tighter than UNION and EXCEPT, and operators of equal rank group from the left.
// So a UNION b INTERSECT c gives (a UNION (b INTERSECT c)), while a EXCEPT b UNION c gives ((a
// EXCEPT b) UNION c). Parentheses override this, and MINUS parses to the same node as EXCEPT.
TEST_F(SQLUnionParseTest, PrecedenceAndGrouping) {
  const struct {
    const char16_t* sql;
    const char* tree;
  } cases[] = {
      {u"SELECT * FROM a", "a"},
      {u"(SELECT * FROM a)", "a"},
      {u"SELECT * FROM a UNION SELECT * FROM b INTERSECT SELECT * FROM c", "(a UNION (b INTERSECT c))"},
      {u"SELECT * FROM a EXCEPT SELECT * FROM b UNION SELECT * FROM c", "((a EXCEPT b) UNION c)"},
      {u"SELECT * FROM a MINUS SELECT * FROM b", "(a EXCEPT b)"},
      {u"SELECT * FROM a INTERSECT SELECT * FROM b INTERSECT SELECT * FROM c", "((a INTERSECT b) INTERSECT c)"},
      {u"SELECT * FROM a INTERSECT SELECT * FROM b UNION SELECT * FROM c", "((a INTERSECT b) UNION c)"},
      {u"SELECT * FROM a UNION (SELECT * FROM b EXCEPT SELECT * FROM c)", "(a UNION (b EXCEPT c))"},
      {u"SELECT * FROM a INTERSECT (SELECT * FROM b UNION SELECT * FROM c)", "(a INTERSECT (b UNION c))"},
      {u"(SELECT * FROM a UNION ALL SELECT * FROM b)", "(a UNION ALL b)"},
      {u"SELECT * FROM a UNION ALL CORRESPONDING SELECT * FROM b", "(a UNION ALL CORRESPONDING b)"},
      {u"SELECT * FROM a EXCEPT CORRESPONDING BY (x, y) SELECT * FROM b", "(a EXCEPT CORRESPONDING BY x y b)"},
      {u"GET TABLES 1 UNION SELECT * FROM b", "(TABLES UNION b)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.sql));
    std::unique_ptr<TQLVSQLUnion> query;
    // The ASSERT form stops the test on a parse error, since query would still be null in the
    // checks below.
    ASSERT_NO_THROW(query = Parsed(c.sql));
    EXPECT_EQ(PrintQueryTree(*query->RootNode()), c.tree);
    // A space in the expected text appears only when there is a set operation, so it tells whether
    // IsUnion() must be true.
    EXPECT_EQ(query->IsUnion(), std::string(c.tree).find(' ') != std::string::npos);
    // The command is read to its end.
    EXPECT_EQ(query->Token.TokenType, tktNone);
  }
}

TEST_F(SQLUnionParseTest, OrderByBelongsToTheWholeExpression) {
  // A single SELECT keeps its own ORDER BY.
  auto single = Parsed(u"SELECT a FROM t ORDER BY a");
  EXPECT_TRUE(single->OrderBySpecs.empty());
  EXPECT_EQ(single->RootNode()->SelectCommand->OrderBySpecs.size(), 1u);

  // After a set operator the SELECTs leave ORDER BY to the expression.
  auto byNumber = Parsed(u"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 DESC");
  ASSERT_EQ(byNumber->OrderBySpecs.size(), 1u);
  EXPECT_EQ(byNumber->OrderBySpecs[0].ColumnNumber, 1);
  EXPECT_TRUE(byNumber->OrderBySpecs[0].Descending);
  EXPECT_TRUE(byNumber->RootNode()->Right->SelectCommand->OrderBySpecs.empty());
  EXPECT_EQ(byNumber->Token.TokenType, tktNone);

  // The first SELECT reads its ORDER BY before any set operator is seen.
  auto first = Parsed(u"SELECT a FROM t ORDER BY a UNION SELECT a FROM u");
  EXPECT_EQ(first->RootNode()->Left->SelectCommand->OrderBySpecs.size(), 1u);
  EXPECT_EQ(PrintQueryTree(*first->RootNode()), "(t UNION u)");

  // A parenthesised expression's ORDER BY gives way to a later one.
  auto nested = Parsed(u"(SELECT a FROM t UNION SELECT a FROM u ORDER BY a) UNION SELECT a FROM v ORDER BY 1, 2");
  // The inner ORDER BY has one column and the outer one two. A count of 2 shows that the later
  // list replaces the earlier; appending would give 3.
  EXPECT_EQ(nested->OrderBySpecs.size(), 2u);
}

TEST_F(SQLUnionParseTest, IntoComesFromTheFirstSelectThatHasOne) {
  // The first SELECT has no INTO, so the search goes on to the second, which supplies both the
  // name r and the MEMORY flag. The third SELECT's INTO s is passed over.
  auto second = Parsed(u"SELECT a FROM t UNION SELECT a INTO MEMORY r FROM u UNION SELECT a INTO s FROM v");
  EXPECT_EQ(second->IntoTable, u"r");
  EXPECT_TRUE(second->IntoMemory);
  auto leaf = Parsed(u"SELECT a INTO r FROM t");
  EXPECT_EQ(leaf->IntoTable, u"r");
  // An EXCEPT or INTERSECT writes into no table.
  EXPECT_TRUE(Parsed(u"SELECT a INTO r FROM t EXCEPT SELECT a FROM u")->IntoTable.empty());
  EXPECT_TRUE(Parsed(u"SELECT a INTO r FROM t INTERSECT SELECT a FROM u")->IntoTable.empty());
}

TEST_F(SQLUnionParseTest, Errors) {
  // Columns count from 1: "SELECT a FROM t UNION " takes 22 characters, so foo starts at 23.
  EXPECT_EQ(ExpectCode(30194, [&] { Parsed(u"SELECT a FROM t UNION foo"); }),
            "Token 'SELECT' expected, but 'foo' found at line 1, column 23 - Native error: 30194");
  EXPECT_EQ(ExpectCode(30193, [&] { Parsed(u"SELECT a FROM t UNION CORRESPONDING BY a SELECT a FROM u"); }),
            "Token '(' expected, but 'a' found at line 1, column 40 - Native error: 30193");
  // Text that ends where more is required gives 30161, whereas a wrong token in the place of
  // SELECT gives 30194, as the closing parenthesis of "()" does below.
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT a FROM t UNION"); }), 30161);
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT a FROM t UNION ALL"); }), 30161);
  EXPECT_EQ(CodeOf([&] { Parsed(u"()"); }), 30194);
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT a FROM t UNION SELECT a"); }), 30161);
  // The SELECT's own errors pass unchanged.
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT a b c UNION SELECT a FROM u"); }), 30184);
  // The parentheses after BY are present but hold no column, which has its own code, unlike the
  // missing parenthesis above.
  EXPECT_EQ(CodeOf([&] { Parsed(u"SELECT a FROM t UNION CORRESPONDING BY () SELECT a FROM u"); }), 10408);
}

// A query expression that is the whole command is read to its end.
TEST_F(SQLUnionParseTest, WholeCommandEndsWithTheExpression) {
  // Goes through the command table's maker instead of Create, because the check for leftover
  // tokens is tested on that path. The codes 50510 below come from text that remains after a
  // complete expression.
  const auto whole = [&](std::u16string_view sql) {
    lexer = std::make_unique<TQLVLexer>(sql, nullptr);
    lexer->GetNextCommand();
    TQLVSQLDatabaseParams params;
    params.ParamsSet = true;
    return SQLCommandMaker(TQLVSQLCommandKind::QueryExpression)(lexer.get(), params, nullptr);
  };
  std::unique_ptr<TQLVSQLCommand> command;
  ASSERT_NO_THROW(command = whole(u"SELECT a FROM t UNION (SELECT a FROM u) ORDER BY 1"));
  EXPECT_STREQ(command->ClassName(), "TQLVSQLUnion");
  // The x after u is accepted, so the error falls on y at column 41.
  EXPECT_EQ(ExpectCode(50510, [&] { whole(u"SELECT a FROM t UNION SELECT a FROM u x y"); }),
            "Unexpected token 'y' found at line 1, column 41 - Native error: 50510");
  // With no set operator, an ORDER BY after the closing parenthesis is left over and refused. The
  // UNION above accepts one in the same place.
  EXPECT_EQ(CodeOf([&] { whole(u"(SELECT a FROM t) ORDER BY a"); }), 50510);
  EXPECT_EQ(CodeOf([&] { whole(u"SELECT a FROM t UNION SELECT a FROM u ORDER BY a b"); }), 50510);
}

// Deep trees are walked recursively: their size is bounded, not the stack.
TEST_F(SQLUnionParseTest, NestingIsBounded) {
  std::u16string many = u"SELECT a FROM t";
  // Operators of equal rank group from the left, so each UNION puts the tree so far under a new
  // node. A long flat chain therefore becomes as deep as it is long, without any parentheses.
  for (int i = 0; i < 10000; ++i) many += u" UNION SELECT a FROM t";
  EXPECT_EQ(CodeOf([&] { Parsed(many); }), 12548);
  // Here the depth comes from parentheses alone, around a single SELECT, and meets the same error
  // code.
  std::u16string deep = std::u16string(10000, u'(') + u"SELECT a FROM t" + std::u16string(10000, u')');
  EXPECT_EQ(CodeOf([&] { Parsed(deep); }), 12548);
  std::u16string fine = u"SELECT a FROM t";
  // A hundred levels must still parse, so the bound may not be lowered beneath what this query
  // needs.
  for (int i = 0; i < 100; ++i) fine += u" UNION (SELECT a FROM t)";
  EXPECT_NO_THROW(Parsed(fine));
}

// Differs from its base only in class and reported name, which is enough for Assign to refuse it
// as a source.
class OtherQueryExprNode : public TQLVQueryExprNode {
 public:
  const char* ClassName() const override { return "OtherQueryExprNode"; }
};

TEST_F(SQLUnionParseTest, CopiesAreDeep) {
  // Declared outside the block so that the copy outlives its source. The source is destroyed at
  // the closing brace, and any node or list still shared with it would dangle when the tree is
  // printed below.
  std::unique_ptr<TQLVSQLCommand> copy;
  {
    auto source = Parsed(u"SELECT a FROM t UNION ALL (SELECT a FROM u INTERSECT CORRESPONDING BY (a) "
                         u"SELECT a FROM v) ORDER BY 1");
    copy = source->MakeCopy(nullptr, nullptr);
  }
  auto& query = static_cast<TQLVSQLUnion&>(*copy);
  // The expected text covers ALL, the nested INTERSECT and its column list, so a copy that dropped
  // one of them would fail here.
  EXPECT_EQ(PrintQueryTree(*query.RootNode()), "(t UNION ALL (u INTERSECT CORRESPONDING BY a v))");
  EXPECT_TRUE(query.IsUnion());
  EXPECT_EQ(query.OrderBySpecs.size(), 1u);

  TQLVQueryExprNode node;
  // A null source raises an error; it does not clear the node.
  EXPECT_EQ(ExpectCode(12194, [&] { node.Assign(nullptr); }), "Nil pointer occured - Native error: 12194");
  OtherQueryExprNode other;
  EXPECT_EQ(ExpectCode(12195, [&] { node.Assign(&other); }),
            "Error in Assign method - invalid source class. Self.ClassName = TQLVQueryExprNode, "
            "Source.ClassName = OtherQueryExprNode - Native error: 12195");
}

}  // namespace
}  // namespace qlv
