// Calls of the built-in functions: the node each builds and the errors of
// malformed calls, with their codes and exact texts.
#include <gtest/gtest.h>

#include <string>

#include "support/MemoryScratchTable.h"
#include "tests/expressions/ExprParserTestSupport.h"

namespace qlv::exprtest {
namespace {

// ExpectTrees compares a printed tree: the operator, its flags after a colon, then the children in
// order. COUNT(*) is an operator of its own without a child. DISTINCT may stand before or inside
// the parentheses, and DESC shows as a flag, while ASC leaves no trace because the tree without a
// flag stands for it.
TEST(QLVExprParserFunctionsTest, Aggregates) {
  ExpectTrees({
      {"COUNT(*)", "(COUNTALL)"},
      {"COUNT(DISTINCT a)", "(COUNT:distinct a)"},
      {"COUNT DISTINCT (a)", "(COUNT:distinct a)"},
      {"SUM(ASC a) + MAX(b)", "(ADD (SUM a) (MAX b))"},
      {"GROUP_CONCAT(DESC name, '; ')", "(GROUP_CONCAT:desc name '; ')"},
      {"STDDEV(a, b)", "(STDDEV a)"},
      {"STDEV(a)", "(STDDEV a)"},
  });
}

// RANDOM and PI stand without parentheses. Alternative names end in one operator, so a tree does
// not tell POW from POWER, CEIL from CEILING or LN(x) from a LOG with one argument. A sign in
// front of an operand becomes a SUB with a single child, as in ABS(-x).
TEST(QLVExprParserFunctionsTest, MathematicalFunctions) {
  ExpectTrees({
      {"RANDOM", "(RANDOM)"},
      {"PI * 2", "(MUL (PI) 2)"},
      {"RAND(5)", "(RANDOM 5)"},
      {"ROUND(x)", "(ROUND x)"},
      {"ROUND(x, 2)", "(ROUND x 2)"},
      {"TRUNC(x, 1)", "(TRUNCATE x 1)"},
      {"MOD(7, 2)", "(MOD 7 2)"},
      {"POW(2, 10) + CEIL(x) + SQUARE(y)", "(ADD (POWER 2 10) (CEILING x) (SQR y))"},
      {"LN(x) - LOG(x, 2)", "(SUB (LOG x) (LOG x 2))"},
      {"ATAN2(y, x)", "(ATAN2 y x)"},
      {"ABS(-x)", "(ABS (SUB x))"},
  });
}

// An IN directly inside POSITION divides its two arguments. Inside a further pair of parentheses
// it is the usual membership test, whether the pair only groups, as in ('a' IN ('a', 'b')), or
// belongs to a nested call such as UPPER(x IN (1)). A change to how the dividing IN is found has
// to keep both.
TEST(QLVExprParserFunctionsTest, PositionLengthLastAutoInc) {
  ExpectTrees({
      {"POSITION('a', s)", "(POS 'a' s)"},
      {"POS('a', s)", "(POS 'a' s)"},
      // IN separates the arguments of POSITION.
      {"POSITION('a' IN s)", "(POS 'a' s)"},
      {"POSITION(('a' IN ('a', 'b')) IN s)", "(POS (IN 'a' 'a' 'b') s)"},
      {"POSITION(UPPER(x IN (1)) IN s)", "(POS (UPPER (IN x 1)) s)"},
      {"LENGTH(name) > 3", "(GT (LENGTH name) 3)"},
  });
}

// Records what LASTAUTOINC asks of the table it opens.
struct TOpenedTable {
  // Owns its text, because the setters below receive views that need not outlive the call.
  std::string Database;
  bool InMemory = false;
  std::u16string Table;
};
// The table is made by the factory inside the parse and never reaches the test, so what it was
// told is left here. It keeps the last values, hence the reset before a parse whose values are
// checked.
TOpenedTable gOpened;

// Each setter notes its argument and then passes it on to the memory table, which still has to
// open the right table for the parse to succeed.
class TRecordingScratchTable : public test::TMemoryScratchTable {
 public:
  void SetDatabaseName(std::string_view name) override {
    gOpened.Database = name;
    TMemoryScratchTable::SetDatabaseName(name);
  }
  void SetInMemory(bool value) override {
    gOpened.InMemory = value;
    TMemoryScratchTable::SetInMemory(value);
  }
  void SetTableName(std::u16string_view name) override {
    gOpened.Table = name;
    TMemoryScratchTable::SetTableName(name);
  }
};

TEST(QLVExprParserFunctionsTest, LastAutoIncNamesItsTable) {
  // Replaces the factory for the whole process, not for this test alone, so the last line takes it
  // out again.
  SetScratchTableFactory(
      []() -> std::unique_ptr<TQLVScratchTable> { return std::make_unique<TRecordingScratchTable>(); });
  // LASTAUTOINC looks at the real table while parsing, so t must exist beforehand with an
  // auto-increment field named id.
  test::ScratchCatalog()[u"t"].fields = {{u"id", aftAutoInc}};
  TQLVExprParseContext context;
  // The database used when the call names none: LASTAUTOINC(t, id) opens its table in main, not in
  // memory.
  context.DatabaseName = "main";
  context.SessionName = "s1";
  gOpened = {};
  EXPECT_EQ(Parsed("LASTAUTOINC(t, id)", context), "(LASTAUTOINC)");
  EXPECT_EQ(gOpened.Database, "main");
  EXPECT_FALSE(gOpened.InMemory);
  // Without this reset the checks below could pass on values left from the first parse.
  gOpened = {};
  // MEMORY followed by a database name overrides the context: the table t is opened in db, with
  // the in-memory flag set.
  EXPECT_EQ(Parsed("LASTAUTOINC(MEMORY db t, id)", context), "(LASTAUTOINC)");
  EXPECT_EQ(gOpened.Database, "db");
  EXPECT_TRUE(gOpened.InMemory);
  EXPECT_EQ(gOpened.Table, u"t");
  // A failing parse comes back from Parsed as E and its code, so errors can be compared in the
  // same way as trees.
  EXPECT_EQ(Parsed("LASTAUTOINC(db t id)", context), "E30334");
  // The catalog is shared with other tests, so the table is removed once the last parse is done.
  test::ScratchCatalog().erase(u"t");
  SetScratchTableFactory(nullptr);
}

// IFNULL builds the COALESCE node, and empty places between commas are dropped: (a,,b) keeps two
// children and (a, ) one. A CASE prints its form and its number of WHEN branches, then its
// children in one flat list. The simple form has the compared value in front, so CASE x WHEN 1
// THEN 'a' END gives x 1 'a' with a count of 1.
TEST(QLVExprParserFunctionsTest, ConditionalFunctions) {
  ExpectTrees({
      {"ISNULL(x)", "(ISNULLFUNCTION x)"},
      {"ISNULL(x, 0)", "(ISNULLFUNCTION x 0)"},
      {"NULLIF(a, 0)", "(NULLIFFUNCTION a 0)"},
      {"COALESCE(a,,b)", "(TQLVExprNodeCoalesceFunction a b)"},
      {"IFNULL(a, b)", "(TQLVExprNodeCoalesceFunction a b)"},
      {"IFNULL(a, )", "(TQLVExprNodeCoalesceFunction a)"},
      {"CASE WHEN a THEN 1 ELSE 2 END", "(TQLVExprNodeCase:searched:1 a 1 2)"},
      {"CASE x WHEN 1 THEN 'a' END", "(TQLVExprNodeCase:simple:1 x 1 'a')"},
      {"CASE WHEN a = 1 THEN 'x' WHEN a = 2 THEN 'y' END", "(TQLVExprNodeCase:searched:2 (EQ a 1) 'x' (EQ a 2) 'y')"},
  });
}

// The number after TRIM is the trim type: LEADING gives 0 and BOTH gives 2, which is also what
// plain TRIM(s) gets. FROM and FOR serve as commas in SUBSTRING. A + or || is settled while
// parsing, from its operands: TRIM(s) + 1 becomes a CONCAT, whereas LENGTH(s) + POS('a', s) stays
// an ADD, and the || after it, with a number on both sides, becomes OR.
TEST(QLVExprParserFunctionsTest, StringFunctions) {
  ExpectTrees({
      {"TRIM(BOTH ' ' FROM s)", "(TRIM:2 ' ' s)"},
      {"TRIM(LEADING 'x' FROM s)", "(TRIM:0 'x' s)"},
      {"TRIM(s)", "(TRIM:2 s)"},
      {"SUBSTRING(s FROM 2 FOR 3)", "(SUBString s 2 3)"},
      {"SUBSTRING(s, 2, 3)", "(SUBString s 2 3)"},
      {"SUBSTRING(s, 2)", "(SUBString s 2)"},
      {"UPPER(a) || LOWER(b)", "(CONCAT (UPPER a) (LOWER b))"},
      {"CHAR(65) + CHR(66)", "(CONCAT (CHR 65) (CHR 66))"},
      {"CONCAT(a, b)", "(CONCAT a b)"},
      {"REPEAT(a FROM 3)", "(REPEAT a 3)"},
      {"REPLACE(s, 'a', 'b')", "(REPLACE s 'a' 'b')"},
      // A string function makes + a concatenation, but for the three that
      // answer numbers.
      {"ASCII(s) + 1", "(ADD (ASCII s) 1)"},
      {"LENGTH(s) + POS('a', s) || 0", "(OR (ADD (LENGTH s) (POS 'a' s)) 0)"},
      {"TRIM(s) + 1", "(CONCAT (TRIM:2 s) 1)"},
  });
}

// SYSDATE, NOW and CURRENT_TIMESTAMP build the same node, as do EXTRACT(YEAR FROM d) and YEAR(d).
// A format string is not a child, so TOSTRING(d, 'YYYY-MM-DD') prints d alone. DATEADD stores the
// date before the amount, the reverse of the order written. The number after the colon is the
// unit, 3 for DAY; FOO gets 9 and raises no error while parsing.
TEST(QLVExprParserFunctionsTest, DateFunctions) {
  ExpectTrees({
      {"SYSDATE", "(SYSDATE)"},
      {"NOW > CURRENT_DATE", "(GT (SYSDATE) (CURRENT_DATE))"},
      {"CURRENT_TIMESTAMP", "(SYSDATE)"},
      {"CURRENT_TIME", "(CURRENT_TIME)"},
      {"TOSTRING(d, 'YYYY-MM-DD')", "(TOString d)"},
      {"TODATE('2024-01-31', 'YYYY-MM-DD')", "(TODATE '2024-01-31')"},
      {"EXTRACT(YEAR FROM d)", "(YEAR d)"},
      {"EXTRACT(YEAR, d)", "(YEAR d)"},
      {"YEAR(d)", "(YEAR d)"},
      {"DAYNAME(d) + MONTHNAME(d)", "(CONCAT (DAYNAME d) (MONTHNAME d))"},
      {"DATEADD(DAY, 1, d)", "(TQLVExprNodeDateAddFunction:3 d 1)"},
      {"DATEADD(FOO, 1, d)", "(TQLVExprNodeDateAddFunction:9 d 1)"},
      {"DATEDIFF(MSECOND, a, b)", "(TQLVExprNodeDateDiffFunction:8 a b)"},
  });
}

// TOBLOB turns its literal into a value while parsing, so no child is printed. CAST takes a comma
// in place of AS, and a length such as the 20 of VARCHAR(20) becomes a second child, with VARCHAR
// itself shown under the type name STRING.
TEST(QLVExprParserFunctionsTest, BlobsAndCasts) {
  ExpectTrees({
      {"TOBLOB('QUJD')", "(TOBLOB)"},
      {"TOBLOB('414243', HEX)", "(TOBLOB)"},
      {"CAST(x AS INTEGER)", "(CAST:INTEGER x)"},
      {"CAST(x, VARCHAR(20))", "(CAST:STRING x 20)"},
  });
}

TEST(QLVExprParserFunctionsTest, MalformedCallsRaiseTheirCodes) {
  struct TErrorCase {
    const char* Text;
    int32_t Code;
  };
  // Most calls have a code for each place where they can break, so the code alone tells what was
  // wrong. For POS these are 30078 for the opening parenthesis, 30079 for a missing first
  // argument, 30080 for the comma, 30081 for the second argument and 30082 for the closing
  // parenthesis. COALESCE and CASE wrap many inner errors in one code, 12406 and 12409; there the
  // inner code appears in the message text.
  const TErrorCase cases[] = {
      {"RANDOM()", 11640},
      {"MOD(7)", 11641},
      {"ABS x", 11639},
      {"ABS(x y)", 11644},
      {"ROUND(x, )", 11643},
      {"POW(2, )", 11642},
      {"COUNT(*", 30059},
      {"COUNT(* a)", 30073},
      {"SUM a", 30074},
      {"SUM(a b)", 30075},
      {"SUM()", 30102},
      {"GROUP_CONCAT(a, )", 11769},
      {"POS()", 30079},
      {"POS('a' s)", 30080},
      {"POS('a', )", 30081},
      {"POS('a', s t)", 30082},
      {"POS 'a'", 30078},
      {"LENGTH 'a'", 30083},
      {"LENGTH('a' 'b')", 30084},
      {"LENGTH()", 30085},
      {"LASTAUTOINC t", 30086},
      {"LASTAUTOINC(t, id x)", 30089},
      {"ISNULL x", 11597},
      {"ISNULL()", 11598},
      {"ISNULL(x y)", 11599},
      {"NULLIF(a)", 12469},
      {"NULLIF()", 12468},
      {"NULLIF a", 12467},
      {"NULLIF(a, b c)", 12470},
      {"COALESCE a", 12403},
      {"COALESCE()", 12406},
      {"COALESCE(a b c)", 12406},
      {"CASE END", 12409},
      {"CASE WHEN a 1 END", 12409},
      {"CASE WHEN a THEN 1 ELSE 2 3 END", 12409},
      {"CASE WHEN a THEN 1 x END", 12409},
      {"TRIM(LEADING 'x' s)", 12454},
      {"TRIM(BOTH FROM s)", 12525},
      {"TRIM(BOTH 'x' FROM s t)", 12456},
      {"TRIM()", 30092},
      {"UPPER()", 30092},
      {"UPPER(a b)", 30091},
      {"UPPER a", 30090},
      {"TOSTRING(d, fmt)", 30096},
      {"TOSTRING d", 30093},
      {"TOSTRING()", 30094},
      {"TOSTRING(d 'x')", 30095},
      {"TOSTRING(d, 'YYYY' 'x')", 30097},
      {"CONCAT(a, )", 12477},
      {"SUBSTRING s", 30098},
      {"SUBSTRING()", 30099},
      {"SUBSTRING(s 2)", 30100},
      {"SUBSTRING(s, )", 30101},
      {"SUBSTRING(s, 2 3)", 30103},
      {"SUBSTRING(s, 2, 3 4)", 30104},
      {"REPLACE s", 12478},
      {"REPLACE()", 12479},
      {"REPLACE(s 'a')", 12480},
      {"REPLACE(s, )", 12481},
      {"REPLACE(s, 'a' 'b')", 12482},
      {"REPLACE(s, 'a', )", 12483},
      {"REPLACE(s, 'a', 'b' 'c')", 12484},
      {"TODATE x", 30105},
      {"TODATE('x', 'Y' 'z')", 30106},
      {"TODATE()", 30107},
      {"TODATE('x' 'y')", 30108},
      {"TODATE('x', y)", 30109},
      {"DATEADD DAY", 12439},
      {"DATEADD(DAY 1, d)", 12435},
      {"DATEADD(DAY, , d)", 12525},
      {"DATEADD(DAY, 1 d)", 12437},
      {"DATEADD(DAY, 1, d e)", 12440},
      {"DATEDIFF DAY", 12443},
      {"DATEDIFF(DAY a, b)", 12444},
      {"DATEDIFF(DAY, a b)", 12445},
      {"DATEDIFF(DAY, a, b c)", 12447},
      {"EXTRACT YEAR", 11601},
      {"EXTRACT(YEAR d)", 11602},
      {"YEAR d", 11603},
      {"YEAR()", 11604},
      {"YEAR(d e)", 11605},
      {"EXTRACT(MILLISECOND FROM d)", 12525},
      {"TOBLOB 'x'", 11345},
      {"TOBLOB(x)", 11346},
      {"TOBLOB('x', BIN)", 11347},
      {"TOBLOB('x' 'y')", 11348},
      {"CAST(x AS BLOB)", 30077},
      {"CAST(x AS NOSUCH)", 30077},
      {"CAST(x AS INTEGER y)", 30076},
      {"CAST(x AS VARCHAR())", 12466},
      {"CAST x", 12525},
  };
  for (const TErrorCase& c : cases) {
    // ParseOutcome hands back code, tree and message and does not throw, so one wrong case does
    // not end the loop.
    TParseOutcome outcome = ParseOutcome(std::string_view(c.Text));
    // Both tree and message are printed on failure, which covers a call that parsed by mistake as
    // well as one that failed with another code.
    EXPECT_EQ(outcome.Code, c.Code) << c.Text << " gave " << outcome.Tree << outcome.Message;
  }
}

// With its separator the call parses and takes its first value that is not
// null; doubled commas still separate.
TEST(QLVExprParserFunctionsTest, CoalesceWithSeparatorsTakesTheFirstValue) {
  for (std::u16string_view text : {u"COALESCE(NULL, 5)", u"IFNULL(NULL, 5)", u"COALESCE(NULL,, 5)"}) {
    // Constants alone need no cursor, so the call can be evaluated straight after parsing with
    // none given.
    TQLVExprNodePtr node = ParseFilterText(text, nullptr, {});
    // ASSERT ends the test here, before the next line would read through a null node.
    ASSERT_NE(node, nullptr);
    // The literal NULL is passed over and the 5 taken, also where the doubled comma leaves an
    // empty place between them.
    EXPECT_EQ(node->GetDataValue()->AsInt64(), 5) << WideToAnsi(text);
  }
}

TEST(QLVExprParserFunctionsTest, MessageTextsOfCalls) {
  struct TMessageCase {
    const char* Text;
    const char* Message;
  };
  // Columns count from 1 and point at the token that does not fit: in ABS(x y) the y is the
  // seventh character. Where an argument is missing, the closing parenthesis is named, as in SUM()
  // at column 5. Wrapped errors hold the inner message after a line break and end in two codes,
  // inner first: 12410 inside 12406 for COALESCE().
  const TMessageCase cases[] = {
      {"COUNT(* a)", "Token ')' expected, but 'a' found at line 1, column 9 - Native error: 30073"},
      {"SUM()", "Argument expected for function 'SUM' at line 1, column 5 - Native error: 30102"},
      {"ISNULL x", "'(' symbol expected, but 'x' found at line 1, column 8 - Native error: 11597"},
      {"ABS(x y)", "')' symbol expected, but 'y' found at line 1, column 7 - Native error: 11644"},
      {"ISNULL(x y)", "Missing symbol ')' at line 1, column 10 - Native error: 11599"},
      {"UPPER()",
       "String argument expected for function 'UPPER', but ')' found at line 1, column 7 - Native "
       "error: 30092"},
      {"DATEADD(DAY, (), d)", "Expression expected, but ')' found at line 1, column 15 - Native error: 12527"},
      {"CAST(x AS VARCHAR())",
       "Numeric argument expected for function 'CAST', but ')' found at line 1, column 19 - Native error: 12466"},
      {"TODATE('x', y)", "Const DateFormat string expected, but 'y' found at line 1, column 13 - Native error: 30109"},
      {"TOBLOB(x)",
       "Const BLOB value as quoted string expected, but 'x' found at line 1, column 8 - Native error: "
       "11346"},
      {"TOBLOB('x', BIN)", "BLOB value format expected, but 'BIN' found at line 1, column 13 - Native error: 11347"},
      {"EXTRACT(YEAR d)", "FROM or ',' expected, but 'd' found at line 1, column 14 - Native error: 11602"},
      {"CAST(x AS NOSUCH)", "Cannot convert an expression to specified type: 'Unknown' - Native error: 30077"},
      {"COALESCE()",
       "Error - cannot parse COALESCE parameters at line 1, column 10. Error: \r\nError - cannot parse COALESCE. "
       "Parameters missed at line 1, column 10. - Native error: 12410 - Native error: 12406"},
      // A missing separator is no separator and no argument either: the
      // token where a comma belongs is named with its column.
      {"COALESCE(NULL 5)",
       "Error - cannot parse COALESCE parameters at line 1, column 15. Error: \r\nUnexpected token '5' found at "
       "line 1, column 15 - Native error: 12547 - Native error: 12406"},
      {"IFNULL(1 2)",
       "Error - cannot parse COALESCE parameters at line 1, column 10. Error: \r\nUnexpected token '2' found at "
       "line 1, column 10 - Native error: 12547 - Native error: 12406"},
      {"COALESCE(a, b c)",
       "Error - cannot parse COALESCE parameters at line 1, column 15. Error: \r\nUnexpected token 'c' found at "
       "line 1, column 15 - Native error: 12547 - Native error: 12406"},
      {"SUBSTRING('abc' 1, 2)", "Token ',' or 'from' expected, but '1' found at line 1, column 17 - Native error: 30100"},
      {"NULLIF(1 2)", "Argument expected for function 'unknown' at line 1, column 10 - Native error: 12469"},
      {"REPLACE('a' 'b', 'c')", "Token ',' expected, but 'b' found at line 1, column 13 - Native error: 12480"},
      {"CASE END",
       "Error - cannot parse CASE operator at line 1, column 6. Error: \r\nError - cannot parse CASE. Parameters "
       "missed at line 1, column 6. - Native error: 12411 - Native error: 12409"},
      {"CASE WHEN a 1 END",
       "Error - cannot parse CASE operator at line 1, column 13. Error: \r\nToken 'THEN' expected, but '1' found at "
       "line 1, column 13 - Native error: 12418 - Native error: 12409"},
      {"(CASE)",
       "Error - cannot parse CASE operator at line 1, column 6. Error: \r\nNil pointer occured - Native error: "
       "12413 - Native error: 12409"},
      {"(CASE WHEN a THEN)",
       "Error - cannot parse CASE operator at line 1, column 18. Error: \r\nNil pointer occured - "
       "Native error: 12420 - Native error: 12409"},
      {"CASE WHEN (a) THEN () END",
       "Error - cannot parse CASE operator at line 1, column 21. Error: \r\nExpression expected, but ')' found at "
       "line 1, column 21 - Native error: 12527 - Native error: 12409"},
  };
  for (const TMessageCase& c : cases) {
    // The whole text is compared, including line breaks and the code at the end, so a change of
    // wording or spacing shows up here.
    EXPECT_EQ(ParseOutcome(std::string_view(c.Text)).Message, c.Message) << c.Text;
  }
}

}  // namespace
}  // namespace qlv::exprtest

namespace qlv::exprtest {
namespace {

TEST(QLVExprParserFunctionsTest, SQLTypeNamesBothWays) {
  // Names match without regard to case, but as a whole: VAR CHAR with a space is unknown, and so
  // is the short form int. Several names may share a type; guid, for instance, is stored as CHAR.
  const struct {
    const char* Name;
    TQLVAdvancedFieldType Type;
  } names[] = {{"varchar2", aftString}, {"Clob", aftMemo},   {"FLOAT", aftDouble}, {"timestamp", aftTimeStamp},
               {"guid", aftChar},       {"int", aftUnknown}, {"", aftUnknown},     {"VAR CHAR", aftUnknown}};
  for (const auto& n : names) EXPECT_EQ(SQLTypeNameToFieldType(n.Name), n.Type) << n.Name;
  // The first row of a type names it.
  const struct {
    TQLVAdvancedFieldType Type;
    const char* Name;
  } types[] = {{aftString, "STRING"}, {aftDouble, "FLOAT"}, {aftMemo, "MEMO"},
               {aftChar, "CHAR"},     {aftBlob, "BLOB"},    {aftUnknown, ""}};
  // The way back does not restore the name that was given: varchar2 becomes aftString, whose name
  // is STRING, and Clob comes back as MEMO. A type without a name gives the empty text, which the
  // first table maps to aftUnknown again.
  for (const auto& t : types) EXPECT_EQ(FieldTypeToSQLTypeName(t.Type), t.Name) << t.Name;
}

}  // namespace
}  // namespace qlv::exprtest
