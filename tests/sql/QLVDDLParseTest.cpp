// Column definitions and constraint clauses of CREATE TABLE as parsed,
// before any table is made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/sql/QLVDDLIndexStatements.h"
#include "engine/sql/QLVDDLTableStatements.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;

// Parses a whole statement the way the dispatch makes it: the lexer stands
// on the word after the first.
template <class T>
std::unique_ptr<T> DDLParse(std::u16string_view sql, std::unique_ptr<TQLVLexer>& lexer) {
  // The new lexer replaces whatever the caller's pointer held, and it is handed back by reference
  // because the command is built over its raw pointer. A caller that parses twice with one pointer
  // loses the first lexer, so from then on it should look only at what the first command has
  // already parsed.
  lexer = std::make_unique<TQLVLexer>(sql, nullptr);
  lexer->GetNextCommand();
  TToken second;
  // The token itself is not used. Reading it moves the lexer on to TABLE, INDEX or UNIQUE, where
  // the command starts to parse.
  lexer->GetNextToken(second);
  TQLVSQLDatabaseParams defaults;
  return TQLVSQLCommand::Create<T>(lexer.get(), defaults, nullptr);
}

// The text of the error parsing `sql` raises, with its code.
template <class T>
std::string DDLParseError(std::u16string_view sql) {
  // Declared outside the try so that the lexer outlives the command, which is a temporary gone at
  // the end of its statement.
  std::unique_ptr<TQLVLexer> lexer;
  try {
    DDLParse<T>(sql, lexer);
  } catch (const EQLVException& e) {
    // Only EQLVException becomes text; an exception of another type passes through to the calling
    // test.
    return e.what();
  }
  // A statement that parses gives this marker, so a comparison with an expected message fails with
  // something readable.
  return "no error";
}

// Every flagged property but the type, in the order of the grammar.
std::string DDLDescribeColumn(const TSQLFieldDef& d) {
  // The flags tell a property the column wrote from one that merely holds its initial value: `id
  // AUTOINC` gives an empty string, while `NOMINVALUE` inside AUTOINC gives " MINVALUE 0". The
  // parts come out in the order of the lines below, not in that of the SQL, so `DEFAULT NULL NOT
  // NULL` reads " NOT NULL DEFAULT NULL".
  std::string s;
  // A null variant becomes the word NULL, which keeps an explicit `DEFAULT NULL` or `NOMINVALUE`
  // apart from a property left out, which prints nothing.
  auto value = [](const TQLVVariant& v) { return v.IsNull() ? std::string("NULL") : v.AsString(); };
  if (d.newLength) s += "(" + std::to_string(d.Length) + ")";
  if (d.newRequired) s += d.Required ? " NOT NULL" : " NULL";
  if (d.newAutoincIncrement) s += " INCREMENT " + std::to_string(d.AutoincIncrement);
  if (d.newAutoincLastValue) s += " INITIALVALUE " + std::to_string(d.AutoincLastValue);
  if (d.newAutoincMinValue) s += " MINVALUE " + std::to_string(d.AutoincMinValue);
  if (d.newAutoincMaxValue) s += " MAXVALUE " + std::to_string(d.AutoincMaxValue);
  if (d.newAutoincCycled) s += d.AutoincCycled ? " CYCLED" : " NOCYCLED";
  if (d.newBlobBlockSize) s += " BLOCK " + std::to_string(d.BlobBlockSize);
  // The algorithm shows as its number. The cases expect 1 for ZLIB, 3 for ppm in lower case, and 0
  // for a name that is not known but ends the definition.
  if (d.newBlobCompressionAlgorithm) s += " ALGORITHM " + std::to_string(d.BlobCompressionAlgorithm);
  if (d.newBlobCompressionMode) s += " MODE " + std::to_string(d.BlobCompressionMode);
  if (d.newDefaultValue) s += " DEFAULT " + value(d.DefaultValue);
  if (d.newMinValue) s += " MIN " + value(d.MinValue);
  if (d.newMaxValue) s += " MAX " + value(d.MaxValue);
  // No direction is shown here, so `PRIMARY KEY DESC` and a bare `PRIMARY` both read " PK".
  if (d.newPrimaryKey) s += " PK";
  if (d.newUnique) s += " UNIQUE";
  return s;
}

// Fields are joined by commas in key order. DESC is put before NOCASE whatever the SQL wrote, so
// `b NOCASE DESC` reads "b DESC NOCASE".
std::string DDLDescribeKey(const std::vector<TQLVIndexField>& fields) {
  std::string s;
  for (const TQLVIndexField& f : fields)
    s += (s.empty() ? "" : ",") + WideToAnsi(f.FieldName) + (f.desc ? " DESC" : "") + (f.nocase ? " NOCASE" : "");
  return s;
}

// Each case puts one column into an otherwise minimal CREATE TABLE. Without a scale the precision
// picks the type: NUMERIC(2) gives a shortint, 3 a smallint, 9 an integer and 10 a largeint,
// whereas DECIMAL(10,2) becomes extended. A constant default is worked out while parsing, so `1 +
// 2 * 3` is held as 7.
TEST(QLVDDLParseTest, ColumnDefinitionsGiveTypesAndFlaggedProperties) {
  struct TCase {
    const char16_t* Column;
    TQLVAdvancedFieldType Type;
    // The text DDLDescribeColumn must return. It is empty for a column that wrote nothing but a
    // plain type; the DECIMAL and NUMERIC cases expect "(0)" because they flag a length of zero.
    const char* Rest;
  } cases[] = {
      {u"id AUTOINC(INCREMENT 1, INITIALVALUE 100, MAXVALUE 1000, CYCLED)", aftAutoInc,
       " INCREMENT 1 INITIALVALUE 100 MAXVALUE 1000 CYCLED"},
      {u"id AUTOINC(LARGEINT, INCREMENT 5)", aftAutoIncLargeint, " INCREMENT 5"},
      {u"id AUTOINC(SMALLINT)", aftAutoIncSmallint, ""},
      {u"id AUTOINC(AUTOINCWORD)", aftAutoIncWord, ""},
      {u"id AUTOINC(NOMINVALUE NOMAXVALUE NOCYCLED)", aftAutoInc,
       " MINVALUE 0 MAXVALUE 9223372036854775807 NOCYCLED"},
      {u"id AUTOINCLARGEINT(MINVALUE 9223372036854775807)", aftAutoIncLargeint, " MINVALUE 9223372036854775807"},
      {u"id AUTOINC", aftAutoInc, ""},
      {u"price DECIMAL(10,2)", aftExtended, "(0)"},
      {u"qty NUMERIC(3)", aftSmallint, "(0)"},
      {u"n DECIMAL", aftInteger, "(0)"},
      {u"n NUMERIC(2)", aftShortint, "(0)"},
      {u"n NUMERIC(9, 0)", aftInteger, "(0)"},
      {u"n NUMERIC(10)", aftLargeint, "(0)"},
      {u"uid GUID", aftChar, "(38)"},
      {u"name VARCHAR(40) NOT NULL", aftString, "(40) NOT NULL"},
      {u"w WIDECHAR(3) NULL", aftWideChar, "(3) NULL"},
      {u"a INTEGER CONSTRAINT c NOT NULL", aftInteger, " NOT NULL"},
      {u"a INTEGER NOT NULL CONSTRAINT c UNIQUE", aftInteger, " NOT NULL UNIQUE"},
      {u"a INTEGER CONSTRAINT c DEFAULT 5", aftInteger, " DEFAULT 5"},
      {u"a INTEGER DEFAULT 1 + 2 * 3", aftInteger, " DEFAULT 7"},
      {u"a LARGEINT DEFAULT '12'", aftLargeint, " DEFAULT 12"},
      {u"s VARCHAR(5) DEFAULT 'x' || 'y'", aftString, "(5) DEFAULT xy"},
      {u"a INTEGER DEFAULT NULL NOT NULL", aftInteger, " NOT NULL DEFAULT NULL"},
      {u"a LARGEINT MINVALUE 5 MAXVALUE 10", aftLargeint, " MIN 5 MAX 10"},
      {u"a INTEGER NOMINVALUE NOMAXVALUE", aftInteger, " MIN NULL MAX NULL"},
      {u"b BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9", aftBlob,
       " BLOCK 4096 ALGORITHM 1 MODE 9"},
      {u"b MEMO BLOBCOMPRESSIONALGORITHM ppm", aftMemo, " ALGORITHM 3"},
      {u"b BLOB BLOBCOMPRESSIONALGORITHM unheard", aftBlob, " ALGORITHM 0"},
      {u"a INTEGER PRIMARY KEY DESC", aftInteger, " PK"},
      {u"a INTEGER PRIMARY", aftInteger, " PK"},
      {u"[select] BOOLEAN UNIQUE", aftBoolean, " UNIQUE"},
      {u"`x y` [DATE]", aftDate, ""},
      {u"m WIDEMEMO", aftWideMemo, ""},
      {u"c money", aftCurrency, ""},
  };
  for (const TCase& c : cases) {
    // Declared before `create`, so the command is destroyed first and its lexer after it.
    std::unique_ptr<TQLVLexer> lexer;
    const std::u16string sql = u"CREATE TABLE t (" + std::u16string(c.Column) + u")";
    std::unique_ptr<TQLVDDLCreateTable> create;
    // Caught inside the loop so that a refused column is reported by its own text and the
    // remaining cases still run.
    try {
      create = DDLParse<TQLVDDLCreateTable>(sql, lexer);
    } catch (const EQLVException& e) {
      ADD_FAILURE() << WideToAnsi(c.Column) << ": " << e.what();
      continue;
    }
    // A fatal check, because GetDef(0) below needs a definition to refer to.
    ASSERT_EQ(create->SQLFieldDefs.GetCount(), 1) << WideToAnsi(c.Column);
    const TSQLFieldDef& def = create->SQLFieldDefs.GetDef(0);
    EXPECT_TRUE(def.newFieldType);
    EXPECT_EQ(def.FieldType, c.Type) << WideToAnsi(c.Column);
    EXPECT_EQ(DDLDescribeColumn(def), c.Rest) << WideToAnsi(c.Column);
  }
}

// One statement mixes columns, a named key and two foreign keys, so that names, order and options
// have to survive being interleaved. The checks then repeat on a copy and on a field definition
// filled from one column.
TEST(QLVDDLParseTest, KeysUniqueColumnsForeignKeysAndComment) {
  std::unique_ptr<TQLVLexer> lexer;
  auto create = DDLParse<TQLVDDLCreateTable>(
      u"CREATE TABLE IF NOT EXISTS MEMORY t (a INTEGER UNIQUE, b VARCHAR(9) NOT NULL UNIQUE, "
      u"CONSTRAINT pk PRIMARY KEY (a, b NOCASE DESC), c INTEGER, "
      u"FOREIGN KEY (a, b) REFERENCES t2 ON DELETE CASCADE ON UPDATE SET NULL, "
      u"CONSTRAINT fk FOREIGN KEY (c) REFERENCES [t 3] MATCH FULL ON UPDATE NO ACTION) COMMENT 'list of a'",
      lexer);
  EXPECT_TRUE(create->FIfNotExists);
  EXPECT_TRUE(create->IntoMemory);
  EXPECT_EQ(create->TableName, u"t");
  // The constraints written between the columns are not counted, so c has index 2 although it
  // follows the key. The checks further down rely on these positions.
  EXPECT_EQ(create->SQLFieldDefs.GetCount(), 3);
  // The name stays although further items follow the key.
  EXPECT_EQ(create->PrimaryIndexName, u"pk");
  EXPECT_EQ(DDLDescribeKey(create->PrimaryKeyFields), "a,b DESC NOCASE");
  // Each column marked UNIQUE is listed once, in column order. The primary key over the same two
  // columns adds no second entry.
  EXPECT_EQ(create->UniqueFields, (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(create->Comment(), u"list of a");
  // Both the pointer and the count are checked fatally before the items are read.
  ASSERT_NE(create->ForeignKeyDefs(), nullptr);
  ASSERT_EQ(create->ForeignKeyDefs()->Count(), 2);
  const TQLVForeignKeyDef& first = *create->ForeignKeyDefs()->Items(0);
  // The columns of a foreign key are kept in one string joined by semicolons, unlike the key
  // fields, which are a vector.
  EXPECT_EQ(first.Columns, u"a;b");
  EXPECT_EQ(first.ReferencedTableName, u"t2");
  EXPECT_EQ(first.DeleteAction, fkaCascade);
  EXPECT_EQ(first.UpdateAction, fkaSetNull);
  // This key has no MATCH clause, which is kept apart from a written `MATCH FULL` as in the second
  // key.
  EXPECT_EQ(first.MatchType, fkmtDefault);
  const TQLVForeignKeyDef& second = *create->ForeignKeyDefs()->Items(1);
  EXPECT_EQ(second.Name, u"fk");
  EXPECT_EQ(second.ReferencedTableName, u"t 3");
  EXPECT_EQ(second.MatchType, fkmtFull);
  EXPECT_EQ(second.UpdateAction, fkaNoAction);
  // An action left out is fkaDefault. It is not the same as a written `NO ACTION`, which the
  // update action of this key holds.
  EXPECT_EQ(second.DeleteAction, fkaDefault);

  // A copy made for another context carries every part.
  std::unique_ptr<TQLVSQLCommand> copy = create->MakeCopy(nullptr, nullptr);
  // Casting to a reference throws std::bad_cast when the copy is of another class, so a wrong copy
  // fails here instead of being read as the wrong type.
  auto& same = dynamic_cast<TQLVDDLCreateTable&>(*copy);
  EXPECT_TRUE(same.FIfNotExists);
  EXPECT_EQ(same.TableName, u"t");
  EXPECT_EQ(same.PrimaryIndexName, u"pk");
  EXPECT_EQ(DDLDescribeKey(same.PrimaryKeyFields), "a,b DESC NOCASE");
  ASSERT_EQ(same.SQLFieldDefs.GetCount(), 3);
  // Index 1 is b. Its text is built from the flags, so this shows that the flags are copied along
  // with the values.
  EXPECT_EQ(DDLDescribeColumn(same.SQLFieldDefs.GetDef(1)), "(9) NOT NULL UNIQUE");
  ASSERT_NE(same.ForeignKeyDefs(), nullptr);
  EXPECT_EQ(same.ForeignKeyDefs()->Items(1)->Name, u"fk");
  EXPECT_EQ(same.Comment(), u"list of a");

  // Only what a column wrote reaches its field definition.
  TQLVAdvFieldDef field;
  // Index 2 is c, which wrote nothing but INTEGER, so apart from name and type it should look like
  // a new field definition.
  TQLVDDLTableManipulation::AssignFieldDef(field, create->SQLFieldDefs.GetDef(2));
  EXPECT_EQ(field.Name, u"c");
  EXPECT_EQ(field.DataType, aftInteger);
  // Compared with a newly built definition rather than a fixed number, so the check follows a
  // changed default and fails only if the assignment itself touches the value.
  EXPECT_EQ(field.BlobBlockSize, TQLVAdvFieldDef().BlobBlockSize);
  EXPECT_EQ(field.AutoincMaxValue, TQLVAdvFieldDef().AutoincMaxValue);
}

TEST(QLVDDLParseTest, TenThousandColumnsParse) {
  std::u16string sql = u"CREATE TABLE t (";
  for (int32_t i = 0; i < 10000; ++i) {
    // The comma goes before every column but the first: "c0 VARCHAR(8)...", then ", c1
    // VARCHAR(8)...".
    const std::string column = (i ? ", c" : "c") + std::to_string(i) + " VARCHAR(8) NOT NULL DEFAULT 'v'";
    sql += AnsiToWide(column);
  }
  // The key names the last column first and the first one last, so a key sorted into column order
  // would show.
  sql += u", PRIMARY KEY (c9999 DESC, c0))";
  std::unique_ptr<TQLVLexer> lexer;
  auto create = DDLParse<TQLVDDLCreateTable>(sql, lexer);
  // Fatal on a wrong count, since index 9999 is read next.
  ASSERT_EQ(create->SQLFieldDefs.GetCount(), 10000);
  EXPECT_EQ(create->SQLFieldDefs.GetDef(9999).FieldName, u"c9999");
  EXPECT_EQ(DDLDescribeColumn(create->SQLFieldDefs.GetDef(9999)), "(8) NOT NULL DEFAULT v");
  EXPECT_EQ(DDLDescribeKey(create->PrimaryKeyFields), "c9999 DESC,c0");
}

// Columns count from 1 and point at the first character of the refused token. In the first case
// `CREATE TABLE t (` takes 16 and `id AUTOINC(` another 11, so DOUBLE starts at 28. Codes are
// padded to five digits, as in 02011. A number too large for its type is reported as if it were no
// number: 99999999999999999999 exceeds the signed 64-bit range and gives "Integer expected".
TEST(QLVDDLParseTest, BadDefinitionsNameTheTokenWithItsPosition) {
  struct TCase {
    const char16_t* Sql;
    // The whole message is compared, so a change of wording, quoting or spacing in the parser has
    // to be repeated here.
    const char* Text;
  } cases[] = {
      {u"CREATE TABLE t (id AUTOINC(DOUBLE))",
       "Unsupported Autoinc DataType (DOUBLE) found at line 1, column 28 - Native error: 30295"},
      {u"CREATE TABLE t (id AUTOINCINTEGER(LARGEINT))",
       "Unexpected token 'LARGEINT' found at line 1, column 35 - Native error: 30294"},
      {u"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)",
       "default value for column 'a' declared twice - Native error: 30299"},
      {u"CREATE TABLE t (a INTEGER NOT DEFAULT)",
       "'NULL' expected (for NOT NULL), but 'DEFAULT' found at line 1, column 31 - Native error: 02011"},
      {u"CREATE TABLE t (a INTEGER NOT 5)",
       "'NULL' expected (for NOT NULL), but '5' found at line 1, column 31 - Native error: 30237"},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES t2 ON DELETE RESTRICT)",
       "Token 'CASCADE or SET or NO' expected, but 'RESTRICT' found at line 1, column 68 - Native error: 11476"},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES t2 ON DELETE CASCADE ON DELETE CASCADE)",
       "Token 'UPDATE or DELETE' expected, but 'DELETE' found at line 1, column 79 - Native error: 11473"},
      {u"CREATE TABLE t (name VARCHAR)", "'(' symbol expected, but ')' found at line 1, column 29 - Native error: 30233"},
      {u"CREATE TABLE t (a FOO)", "Unknown field type 'FOO' at line 1, column 19 - Native error: 30232"},
      // A misspelt option would make no index.
      {u"CREATE TABLE t (a INTEGER UNIQE)",
       "')' or ',' symbol expected, but 'UNIQE' found at line 1, column 27 - Native error: 30229"},
      {u"CREATE TABLE t (b BLOB BLOBCOMPRESSIONALGORITHM PPMI)",
       "Unsupported BLOB compression algorithm 'PPMI' found at line 1, column 49 - Native error: 50571"},
      {u"CREATE TABLE t (id AUTOINC(INCREMENT 99999999999999999999))",
       "Integer expected, but '99999999999999999999' found at line 1, column 38 - Native error: 30291"},
      {u"CREATE TABLE t (a VARCHAR(99999999999))",
       "Decimal constant expected, but '99999999999' found at line 1, column 27 - Native error: 30235"},
      // Nothing may trail the statement, not even a single word.
      {u"CREATE TABLE t (a INTEGER) x", "Unexpected token 'x' found at line 1, column 28 - Native error: 30246"},
      {u"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) b)",
       "')' or ',' symbol expected, but 'b' found at line 1, column 44 - Native error: 30229"},
      {u"CREATE TABLE IF EXISTS t (a INTEGER)",
       "Token 'NOT EXISTS' expected, but 'EXISTS' found at line 1, column 17 - Native error: 12464"},
      {u"CREATE TABLE", "Blank SQL command - Native error: 30249"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DDLParseError<TQLVDDLCreateTable>(c.Sql), c.Text) << WideToAnsi(c.Sql);
}

// Only the code counts here, and it tells which place in the grammar refused the text. DECIMAL
// alone has four, 12517 to 12520: a bad precision, a bad token after it, a bad scale, and a bad
// token after that. Limits are tried one past the end: 2147483648 is just over a signed 32-bit
// integer and 256 just over a byte, and both give 30291.
TEST(QLVDDLParseTest, EachGrammarErrorHasItsCode) {
  struct TCase {
    const char16_t* Sql;
    int32_t Code;
  } cases[] = {
      {u"CREATE TABLE t ()", 30227},
      {u"CREATE TABLE t (a 'INTEGER')", 30228},
      {u"CREATE TABLE t a INTEGER", 30226},
      {u"CREATE TABLE t (a VARCHAR(x))", 30235},
      {u"CREATE TABLE t (a VARCHAR(4 x))", 30236},
      {u"CREATE TABLE t (a DECIMAL(x))", 12517},
      {u"CREATE TABLE t (a DECIMAL(10 x))", 12518},
      {u"CREATE TABLE t (a DECIMAL(10, x))", 12519},
      {u"CREATE TABLE t (a DECIMAL(10, 2 x))", 12520},
      {u"CREATE TABLE t (id AUTOINC(INCREMENT x))", 30292},
      {u"CREATE TABLE t (a INTEGER BLOBCOMPRESSIONMODE 256)", 30291},
      {u"CREATE TABLE t (a INTEGER BLOBBLOCKSIZE 2147483648)", 30291},
      {u"CREATE TABLE t (a INTEGER 5)", 30229},
      {u"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", 30327},
      {u"CREATE TABLE t (a INTEGER, PRIMARY KEY (,))", 30244},
      {u"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))", 30245},
      {u"CREATE TABLE t (a INTEGER, FOREIGN (a) REFERENCES t2)", 11467},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY k x)", 11468},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (5) REFERENCES t2)", 11469},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a b) REFERENCES t2)", 11470},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) t2)", 11477},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES 5)", 11478},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES t2 MATCH SOME)", 11471},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES t2 ON INSERT CASCADE)", 11472},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES t2 ON DELETE SET 5)", 11474},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES t2 ON DELETE NO WAY)", 11475},
      {u"CREATE TABLE t (a INTEGER) COMMENT ,", 11963},
      {u"CREATE TABLE t (a INTEGER) COMMENT 'c' x", 30246},
      {u"CREATE TABLE IF NOT t (a INTEGER)", 12465},
      {u"CREATE TABLE t (a INTEGER NOT", 30059},
      {u"CREATE TABLE t (a INTEGER DEFAULT)", 50572},
      {u"CREATE TABLE t (a INTEGER DEFAULT", 30059},
      // The lexer refuses a column list that the command ends in.
      {u"CREATE TABLE t (a INTEGER", 30059},
      {u"CREATE TABLE t (a INTEGER, PRIMARY KEY (a)", 30059},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TQLVLexer> lexer;
    // The parsed command is dropped at once; what matters is the code of the error that the lambda
    // raises.
    EXPECT_EQ(test::CodeOf([&] { DDLParse<TQLVDDLCreateTable>(c.Sql, lexer); }), c.Code) << WideToAnsi(c.Sql);
  }
}

// The commands here share one lexer pointer, so each new parse takes away the lexer of the command
// before it. The checks read parsed fields only.
TEST(QLVDDLParseTest, DropEmptyAndIndexStatements) {
  std::unique_ptr<TQLVLexer> lexer;
  auto drop = DDLParse<TQLVDDLDropTable>(u"DROP TABLE IF EXISTS t CASCADE", lexer);
  EXPECT_TRUE(drop->FCascade);
  EXPECT_EQ(drop->TableName, u"t");
  // RESTRICT is accepted and leaves the cascade flag off. The flag is read from a temporary
  // command, which lives until the end of this statement.
  EXPECT_FALSE(DDLParse<TQLVDDLDropTable>(u"DROP TABLE t RESTRICT", lexer)->FCascade);
  EXPECT_TRUE(DDLParse<TQLVDDLEmptyTable>(u"EMPTY TABLE IF EXISTS MEMORY t", lexer)->FIfExists);

  // The second word is UNIQUE here, not INDEX, so the command has to start from either of the two.
  auto index = DDLParse<TQLVDDLCreateIndex>(u"CREATE UNIQUE INDEX IF NOT EXISTS ix ON MEMORY t (name NOCASE, id DESC)",
                                            lexer);
  EXPECT_TRUE(index->Unique);
  EXPECT_TRUE(index->IfNotExists);
  EXPECT_TRUE(index->IntoMemory);
  EXPECT_EQ(index->IndexName, u"ix");
  EXPECT_EQ(index->TableName, u"t");
  EXPECT_EQ(DDLDescribeKey(index->QLVIndexFields), "name NOCASE,id DESC");
  // The copy is made without a lexer or other context, yet its key fields must keep their order,
  // direction and case option.
  auto copy = index->MakeCopy(nullptr, nullptr);
  EXPECT_EQ(DDLDescribeKey(dynamic_cast<TQLVDDLCreateIndex&>(*copy).QLVIndexFields), "name NOCASE,id DESC");

  // The index is named through its table as `t.ix`, and MEMORY comes before the pair.
  auto dropIndex = DDLParse<TQLVDDLDropIndex>(u"DROP INDEX IF EXISTS MEMORY t.ix", lexer);
  EXPECT_TRUE(dropIndex->IfExists);
  EXPECT_TRUE(dropIndex->IntoMemory);
  EXPECT_EQ(dropIndex->TableName, u"t");
  EXPECT_EQ(dropIndex->IndexName, u"ix");

  // A lone name is not enough, because the table is required. There is no later token to point at,
  // so the position is that of `ix` itself, which starts at column 12.
  EXPECT_EQ(DDLParseError<TQLVDDLDropIndex>(u"DROP INDEX ix"),
            "Unexpected end of SQL command found at line 1, column 12 - Native error: 30279");
  // The wording is that of the column list in CREATE TABLE, but an index has its own code, 50570
  // instead of 30229.
  EXPECT_EQ(DDLParseError<TQLVDDLCreateIndex>(u"CREATE UNIQUE INDEX ix ON t (name NOCASE foo)"),
            "')' or ',' symbol expected, but 'foo' found at line 1, column 42 - Native error: 50570");
  // Nothing may trail the index statements either.
  EXPECT_EQ(DDLParseError<TQLVDDLCreateIndex>(u"CREATE INDEX ix ON t (a) x"),
            "Unexpected token 'x' found at line 1, column 26 - Native error: 50510");
  // Both index statements use 50510 for a trailing word, whereas the table statements give 30246.
  EXPECT_EQ(DDLParseError<TQLVDDLDropIndex>(u"DROP INDEX t.ix x"),
            "Unexpected token 'x' found at line 1, column 17 - Native error: 50510");
  // The cases mix several kinds of statement. The class to parse with is not stored but worked out
  // from the first words in the loop below.
  struct TCase {
    const char16_t* Sql;
    int32_t Code;
  } cases[] = {
      {u"DROP TABLE", 30251},
      {u"DROP TABLE IF t", 12463},
      {u"DROP TABLE t x y", 30246},
      {u"EMPTY TABLE", 12461},
      {u"EMPTY TABLE IF t", 12462},
      {u"CREATE UNIQUE ix ON t (a)", 30267},
      {u"CREATE UNIQUE TABLE t (a)", 30268},
      {u"CREATE INDEX IF EXISTS ix ON t (a)", 11237},
      {u"CREATE INDEX IF NOT 5 ix ON t (a)", 11238},
      {u"CREATE INDEX IF NOT NULL ix ON t (a)", 11239},
      {u"CREATE INDEX (a)", 30269},
      {u"CREATE INDEX ix t (a)", 30270},
      {u"CREATE INDEX ix FROM t (a)", 30271},
      {u"CREATE INDEX ix ON (a)", 30272},
      {u"CREATE INDEX ix ON MEMORY (a)", 11301},
      {u"CREATE INDEX ix ON t a", 30273},
      {u"CREATE INDEX ix ON t (5)", 30274},
      {u"CREATE INDEX ix ON t (a DESC", 30059},
      {u"DROP INDEX", 30278},
      {u"DROP INDEX IF t.ix", 11241},
      {u"DROP INDEX IF NOT t.ix", 11242},
      {u"DROP INDEX IF EXISTS", 11243},
      {u"DROP INDEX MEMORY 5", 11302},
      {u"DROP INDEX ix x", 30280},
      {u"DROP INDEX t.", 30281},
  };
  for (const TCase& c : cases) {
    const int32_t code = test::CodeOf([&] {
      const std::u16string sql = c.Sql;
      // UNIQUE alone decides, so `CREATE UNIQUE TABLE` goes to the index class too and is refused
      // there with 30268.
      if (sql.starts_with(u"CREATE INDEX") || sql.starts_with(u"CREATE UNIQUE"))
        DDLParse<TQLVDDLCreateIndex>(sql, lexer);
      else if (sql.starts_with(u"DROP INDEX"))
        DDLParse<TQLVDDLDropIndex>(sql, lexer);
      else if (sql.starts_with(u"DROP"))
        DDLParse<TQLVDDLDropTable>(sql, lexer);
      else
        DDLParse<TQLVDDLEmptyTable>(sql, lexer);
    });
    EXPECT_EQ(code, c.Code) << WideToAnsi(c.Sql);
  }
}

}  // namespace
}  // namespace qlv
