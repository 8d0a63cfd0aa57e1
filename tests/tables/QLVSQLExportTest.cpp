// SQL scripts of tables and databases: the statements byte for byte, and
// read back by the SQL tokenizer to the values that were written.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/QLVLexer.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVSQLExport.h"
#include "engine/values/QLVValueText.h"
#include "support/CheckBounds.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVLocale.h"
#include "tests/support/CatalogStandIn.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/InertCursor.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/tables/ForeignKeyTestSupport.h"
#include "tests/tables/MaintenanceTestSupport.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using mainttest::Insert;
using mainttest::MakeTable;
using mainttest::MemorySession;
using mainttest::SetBLOB;
using mainttest::SetDouble;
using mainttest::SetInt;
using mainttest::SetText;
using schematest::AddField;
using tabletest::AddIndex;

// What the tokenizer makes of a script: its commands, and every quoted
// text in order.
struct TTokenized {
  // One is added for each command the lexer reaches, whether or not it holds quoted texts or
  // floats.
  int32_t Commands = 0;
  std::vector<std::u16string> Quoted;
  std::vector<std::u16string> Floats;
};

// The outer loop steps from command to command and the inner one drains the tokens of the current
// command. Each text is stored as the lexer returns it, with its escaping undone, so a script's
// 'O''Brien' arrives in Quoted as O'Brien.
TTokenized Tokenize(const std::u16string& script) {
  TTokenized out;
  TQLVLexer lexer(script, nullptr);
  while (lexer.GetNextCommand()) {
    ++out.Commands;
    TToken token;
    while (lexer.GetNextToken(token)) {
      // Other token types are dropped. A whole number such as 4096 therefore appears in neither
      // list, which matters when working out the expected Floats.
      if (token.TokenType == tktQuotedString) out.Quoted.push_back(token.Text);
      if (token.TokenType == tktFloat) out.Floats.push_back(token.Text);
    }
  }
  return out;
}

// The assertions need a void function, and a failed one leaves only this helper: the calling test
// runs on with the field unset.
void SetDateTime(TQLVCursor& cursor, int32_t fieldNo, int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi,
                 int32_t s, int32_t ms) {
  double date = 0;
  double time = 0;
  ASSERT_TRUE(TryEncodeDate(y, mo, d, date));
  ASSERT_TRUE(TryEncodeTime(h, mi, s, ms, time));
  TQLVVariant value;
  // The date counts whole days and the time is a fraction of a day, so their sum is one moment.
  // For 7:08:09.010 the fraction is about 0.297.
  value.SetAsTDateTime(date + time);
  cursor.SetFieldValue(value, fieldNo, true);
}

// ITEMS(ID autoinc, NAME wide string default 'x' not null, AT datetime, PRICE
// float default 1.5 between 0.5 and 99.5, DOC blob), primary key PK (ID),
// unique index BYNAME (NAME descending); O'Brien with every value, Ω with
// the defaults and nulls.
class SQLExportTest : public ::testing::Test {
 protected:
  // Leaves FItems open on the new table, so a test can export at once. Both rows leave ID unset
  // and take 1 and 2 from the automatic increment.
  void MakeItems(TQLVLocalSession& session) {
    TQLVFieldDefs fields;
    AddField(fields, u"ID", aftAutoInc);
    AddField(fields, u"NAME", aftWideString, 20)->FDefaultValue.SetAsString("x");
    AddField(fields, u"AT", aftDateTime);
    AddField(fields, u"PRICE", aftDouble)->FDefaultValue.SetAsDouble(1.5);
    AddField(fields, u"DOC", aftBlob)->FBLOBBlockSize = 4096;
    TQLVIndexDefs indexes;
    AddIndex(indexes, u"PK", {u"ID"}, true);
    // The first flag marks the primary key and the second a unique index. The direction is set on
    // the column afterwards, and this has to be done before MakeTable reads the definitions.
    AddIndex(indexes, u"BYNAME", {u"NAME"}, false, true)->GetIndexColumn(0).FDescending = 1;
    TQLVConstraintDefs constraints;
    constraints.AddNotNull()->SetNames(u"NAME");
    // The two bounds of this check come out as MINVALUE and MAXVALUE inside the column's own line,
    // not as a separate constraint.
    TQLVConstraintDefCheck* price = constraints.AddCheck();
    price->SetNames(u"PRICE");
    test::SetCheckMin(*price, [](TQLVVariant& v) { v.SetAsDouble(0.5); });
    test::SetCheckMax(*price, [](TQLVVariant& v) { v.SetAsDouble(99.5); });
    FItems = MakeTable(session, u"ITEMS", fields, &indexes, &constraints);
    // Field numbers count from 0, so 1 is NAME and 4 is DOC. Field 0, the ID, is skipped on
    // purpose: setting it would bypass the generated value.
    Insert(*FItems, [](TQLVCursor& c) {
      SetText(c, 1, u"O'Brien");
      SetDateTime(c, 2, 2024, 3, 5, 7, 8, 9, 10);
      SetDouble(c, 3, 2.25);
      SetBLOB(c, 4, "hi");
    });
    // With NAME alone set, the exported row shows what the table filled in: ID 2, PRICE 1.5 from
    // its default, and NULL for AT and DOC.
    Insert(*FItems, [](TQLVCursor& c) { SetText(c, 1, u"\u03A9"); });
  }

  // The order of these members matters. The session is opened by the name the scope holds, and
  // destruction runs backwards: first the cursor, then the session, then the database scope.
  mainttest::TMemoryDatabaseScope FDatabase{mainttest::TestDatabaseName()};
  std::unique_ptr<TQLVLocalSession> FSession = MemorySession(FDatabase.Name());
  std::unique_ptr<TQLVLocalCursor> FItems;
};

// The bytes count here, down to the two spaces after ID and the missing tab before PRIMARY KEY.
// The primary key belongs to this statement, while BYNAME gets a statement of its own.
const std::u16string kItemsCreate =
    u"CREATE TABLE MEMORY ITEMS (\r\n"
    u"\tID  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\r\n"
    u"\tNAME WIDESTRING (20) DEFAULT 'x' NOT NULL,\r\n"
    u"\tAT DATETIME,\r\n"
    u"\tPRICE FLOAT DEFAULT 1.5 MINVALUE 0.5 MAXVALUE 99.5,\r\n"
    u"\tDOC BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\r\n"
    u"PRIMARY KEY PK (ID)\r\n"
    u");\r\n";

// Two options govern this text: one writes the CREATE and the other puts the DROP in front of it.
// PK is absent because CREATE TABLE already declares it.
const std::u16string kItemsIndex =
    u"DROP INDEX IF EXISTS MEMORY ITEMS.BYNAME;\r\n"
    u"CREATE UNIQUE INDEX BYNAME ON MEMORY ITEMS (\r\n"
    u"\tNAME DESC\r\n"
    u");\r\n";

// Date parts carry no leading zeros, so 2024-03-05 07:08:09.010 becomes 3/5/2024 7:8:9:10. The
// quote in O'Brien is doubled, and the two bytes "hi" become aGk= in Base64.
const std::u16string kItemsRows =
    u"INSERT INTO MEMORY ITEMS VALUES (\r\n"
    u"\t1,\r\n"
    u"\t'O''Brien',\r\n"
    u"\tTODATE('3/5/2024 7:8:9:10','M/D/YYYY H24:N:S:Z'),\r\n"
    u"\t2.25,\r\n"
    u"\tTOBLOB ('aGk=',MIME64)\r\n"
    u");\r\n"
    u"INSERT INTO MEMORY ITEMS VALUES (\r\n"
    u"\t2,\r\n"
    u"\t'\u03A9',\r\n"
    u"\tNULL,\r\n"
    u"\t1.5,\r\n"
    u"\tNULL\r\n"
    u");\r\n";

TEST_F(SQLExportTest, WholeTableScriptIsExactAndTokenizesBackToItsValues) {
  MakeItems(*FSession);
  // The key is added straight to the open cursor's definitions. No table PARENTS is ever made, so
  // the export must work from the definition alone.
  TQLVConstraintDefForeignKey* key = FItems->ConstraintDefs()->AddFK();
  key->SetName(u"FK_P");
  key->Columns.push_back({u"NAME", 0});
  key->FReferencedTableName = u"PARENTS";
  // The update action is left as it was created, and the expected statement has no ON UPDATE
  // clause.
  key->FDeleteAction = cfkaCascade;

  // The flags stand for structure, drop table, indexes, drop index, data, BLOBs, brackets and
  // foreign keys, in that order. Only brackets are off here, so each kind of statement appears.
  const std::u16string script = FItems->ExportTableToSQL(true, true, true, true, true, true, false, true);
  const std::u16string expected = u"DROP TABLE MEMORY ITEMS CASCADE;\r\n\r\n" + kItemsCreate + kItemsIndex + kItemsRows +
                                  u"ALTER TABLE MEMORY ITEMS ADD FOREIGN KEY FK_P (NAME) REFERENCES PARENTS ON DELETE "
                                  u"CASCADE;";
  EXPECT_EQ(WideToUtf8(script), WideToUtf8(expected));

  const TTokenized tokens = Tokenize(script);
  // The seven are DROP TABLE, CREATE TABLE, DROP INDEX, CREATE INDEX, two INSERTs and ALTER TABLE.
  EXPECT_EQ(tokens.Commands, 7);
  // The first text is the default of NAME in CREATE TABLE and the rest come from the rows. A NULL
  // leaves no entry, so the second row adds only its name.
  EXPECT_EQ(tokens.Quoted, (std::vector<std::u16string>{u"x", u"O'Brien", u"3/5/2024 7:8:9:10", u"M/D/YYYY H24:N:S:Z",
                                                        u"aGk=", u"\u03A9"}));
  // The first three are the default and the bounds of PRICE, and the last two are the PRICE of
  // each row.
  EXPECT_EQ(tokens.Floats, (std::vector<std::u16string>{u"1.5", u"0.5", u"99.5", u"2.25", u"1.5"}));
  // The rows are read afresh each time: the cursor's own position stays.
  EXPECT_EQ(FItems->ExportTableToSQL(false, false, false, false, true, true, false, false), kItemsRows);
}

TEST_F(SQLExportTest, OptionsChooseTheStatementsAndTheirNames) {
  MakeItems(*FSession);
  struct Case {
    const char* name;
    // Same order as the parameters of ExportTableToSQL, which the loop relies on when it passes
    // them along. The eighth flag is fixed at true there and adds nothing, since ITEMS has no
    // foreign key.
    bool structure, dropTable, indexes, dropIndex, data, blobs, brackets;
    std::u16string expected;
  };
  // Each case turns on a different part. The BLOB flag has no effect unless rows are exported, and
  // without BLOBs the INSERT must name its columns because it no longer gives a value for every
  // one.
  const Case cases[] = {
      {"indexes only", false, false, true, false, false, true, false,
       u"CREATE UNIQUE INDEX BYNAME ON MEMORY ITEMS (\r\n\tNAME DESC\r\n);\r\n"},
      {"brackets", false, false, true, true, false, true, true,
       u"DROP INDEX IF EXISTS MEMORY [ITEMS].[BYNAME];\r\n"
       u"CREATE UNIQUE INDEX [BYNAME] ON MEMORY [ITEMS] (\r\n\t[NAME] DESC\r\n);\r\n"},
      {"rows without BLOBs", false, false, false, false, true, false, false,
       u"INSERT INTO MEMORY ITEMS (ID, NAME, AT, PRICE) VALUES (\r\n"
       u"\t1,\r\n\t'O''Brien',\r\n\tTODATE('3/5/2024 7:8:9:10','M/D/YYYY H24:N:S:Z'),\r\n\t2.25\r\n);\r\n"
       u"INSERT INTO MEMORY ITEMS (ID, NAME, AT, PRICE) VALUES (\r\n"
       u"\t2,\r\n\t'\u03A9',\r\n\tNULL,\r\n\t1.5\r\n);\r\n"},
      {"create alone", true, false, false, false, false, true, false, kItemsCreate},
  };
  // All cases export through the same cursor, so an export that disturbed its state would show up
  // in a later case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideToUtf8(FItems->ExportTableToSQL(c.structure, c.dropTable, c.indexes, c.dropIndex, c.data, c.blobs,
                                                  c.brackets, true)),
              WideToUtf8(c.expected));
  }
}

// DOC is field 0 here, so a separator chosen by field number would put a stray comma before A, the
// first column really written.
TEST_F(SQLExportTest, BLOBFirstFieldLeavesNoEmptyEntryWithoutBLOBs) {
  TQLVFieldDefs fields;
  AddField(fields, u"DOC", aftMemo)->FBLOBBlockSize = 512;
  AddField(fields, u"A", aftInteger);
  auto cursor = MakeTable(*FSession, u"NOTES", fields);
  Insert(*cursor, [](TQLVCursor& c) {
    SetBLOB(c, 0, "memo");
    SetInt(c, 1, 7);
  });
  EXPECT_EQ(WideToUtf8(cursor->ExportTableToSQL(false, false, false, false, true, false, false, false)),
            "INSERT INTO MEMORY NOTES (A) VALUES (\r\n\t7\r\n);\r\n");
  // A memo is written like a BLOB, as Base64 inside TOBLOB: "memo" gives bWVtbw==. With every
  // column present, the column list is dropped.
  EXPECT_EQ(WideToUtf8(cursor->ExportTableToSQL(false, false, false, false, true, true, false, false)),
            "INSERT INTO MEMORY NOTES VALUES (\r\n\tTOBLOB ('bWVtbw==',MIME64),\r\n\t7\r\n);\r\n");
}

// Under a locale with a decimal comma the numbers keep their point, and
// nothing the process uses for numbers is changed by the export.
TEST_F(SQLExportTest, CommaLocaleKeepsThePointAndIsLeftAsItWas) {
  // Both go back however the test ends: later tests read numbers too.
  struct TCommaLocale {
    // A null locale argument only asks for the current setting. The answer is copied into a string
    // because a later setlocale call may overwrite the buffer it points to. This initializer runs
    // before the constructor body changes the locale.
    std::string Before = std::setlocale(LC_NUMERIC, nullptr);
    TCommaLocale() {
      // The C library's numeric locale and the engine's format locale are separate settings, so
      // both are switched.
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
      SetFormatLocale("de_DE");
    }
    ~TCommaLocale() {
      SetFormatLocale("");
      std::setlocale(LC_NUMERIC, Before.c_str());
    }
  } comma;
  // Without a comma in effect the checks below would pass and prove nothing, so the test stops
  // here instead.
  ASSERT_EQ(FloatToText(1.5L), "1,5") << "the test needs a locale with a decimal comma";
  MakeItems(*FSession);
  const std::u16string script = FItems->ExportTableToSQL(true, false, false, false, true, true, false, false);
  EXPECT_NE(script.find(u"PRICE FLOAT DEFAULT 1.5 MINVALUE 0.5 MAXVALUE 99.5"), std::u16string::npos);
  EXPECT_NE(script.find(u"\t2.25,"), std::u16string::npos);
  EXPECT_EQ(script.find(u','), script.find(u",\r\n")) << "no comma other than the separators";
  EXPECT_NE(script.find(u"'\u03A9'"), std::u16string::npos);
  // The comma is still in force after the export, so the script did not get its points by leaving
  // the format locale switched.
  EXPECT_EQ(FloatToText(1.5L), "1,5");
}

TEST_F(SQLExportTest, DatabaseScriptHasEveryTableThenTheForeignKeyText) {
  TQLVFieldDefs childFields;
  AddField(childFields, u"PID", aftInteger);
  // C is made before P, and the script lists the tables in that same order.
  auto child = MakeTable(*FSession, u"C", childFields);
  TQLVFieldDefs parentFields;
  AddField(parentFields, u"ID", aftInteger);
  TQLVIndexDefs parentIndexes;
  AddIndex(parentIndexes, u"PPK", {u"ID"}, true);
  auto parent = MakeTable(*FSession, u"P", parentFields, &parentIndexes);
  Insert(*parent, [](TQLVCursor& c) { SetInt(c, 0, 1); });
  // Both cursors are closed before the session exports, as in the other database tests here: the
  // database script opens the tables itself.
  parent->CloseTable();
  child->CloseTable();

  // The blank line is written in front of each table after the first, so it belongs to the start
  // of P's text and not to the end of C's.
  const std::u16string tables =
      u"CREATE TABLE MEMORY C (\r\n\tPID INTEGER\r\n);\r\n"
      u"\r\nCREATE TABLE MEMORY P (\r\n\tID INTEGER,\r\nPRIMARY KEY PPK (ID)\r\n);\r\n";
  // Only P has a row. The data flag adds nothing for the empty table C.
  const std::u16string row = u"INSERT INTO MEMORY P VALUES (\r\n\t1\r\n);\r\n";
  // With foreign keys asked for, their (here empty) text follows a CRLF.
  const std::u16string script =
      FSession->ExportDatabaseToSQL(true, false, false, false, true, false, false, true, false, false);
  EXPECT_EQ(WideToUtf8(script), WideToUtf8(tables + row + u"\r\n"));
  // Two CREATE TABLEs and one INSERT. The CRLF at the end does not count as a command.
  EXPECT_EQ(Tokenize(script).Commands, 3);
  EXPECT_EQ(FSession->ExportDatabaseToSQL(true, false, false, false, false, false, false, false, false, false), tables);
}

TEST_F(SQLExportTest, DatabaseForeignKeysComeAfterEveryTable) {
  TQLVFieldDefs parentFields;
  AddField(parentFields, u"ID", aftInteger);
  TQLVIndexDefs parentIndexes;
  AddIndex(parentIndexes, u"PPK", {u"ID"}, true);
  MakeTable(*FSession, u"P", parentFields, &parentIndexes)->CloseTable();
  TQLVFieldDefs childFields;
  AddField(childFields, u"PID", aftInteger);
  AddField(childFields, u"QID", aftInteger);
  TQLVConstraintDefs childConstraints;
  // The action before the last two values is for delete and the next for update. An action left at
  // cfkaDefault writes no clause, so FK_C shows only ON UPDATE, whereas cfkaNoAction is spelled
  // out in FK_D.
  fktest::FillKey(*childConstraints.AddFK(), {u"FK_C", u"P", {u"PID"}, cfkaDefault, cfkaSetNull, cfkmtFull});
  fktest::FillKey(*childConstraints.AddFK(), {u"FK_D", u"P", {u"QID"}, cfkaNoAction, cfkaDefault});
  MakeTable(*FSession, u"C", childFields, nullptr, &childConstraints)->CloseTable();
  TQLVFieldDefs lastFields;
  AddField(lastFields, u"X", aftInteger);
  // Z follows the table that owns the keys. Keys written right after their own table would land
  // before Z and fail the comparison.
  MakeTable(*FSession, u"Z", lastFields)->CloseTable();

  const std::u16string script =
      FSession->ExportDatabaseToSQL(true, false, false, false, false, false, true, true, false, false);
  // The two spaces between MATCH FULL and ON UPDATE are part of the expected bytes. Brackets reach
  // the key, its columns and the referenced table.
  EXPECT_EQ(WideToUtf8(script),
            "CREATE TABLE MEMORY [P] (\r\n\t[ID] INTEGER,\r\nPRIMARY KEY [PPK] ([ID])\r\n);\r\n"
            "\r\nCREATE TABLE MEMORY [C] (\r\n\t[PID] INTEGER,\r\n\t[QID] INTEGER\r\n);\r\n"
            "\r\nCREATE TABLE MEMORY [Z] (\r\n\t[X] INTEGER\r\n);\r\n"
            "\r\nALTER TABLE MEMORY [C] ADD FOREIGN KEY [FK_C] ([PID]) REFERENCES [P] MATCH FULL  ON UPDATE SET NULL;"
            "\r\nALTER TABLE MEMORY [C] ADD FOREIGN KEY [FK_D] ([QID]) REFERENCES [P] ON DELETE NO ACTION;"
            "\r\n");
  // Three CREATE TABLEs and two ALTER TABLEs.
  EXPECT_EQ(Tokenize(script).Commands, 5);
}

// A catalog whose script is one statement.
class TScriptCatalog : public test::TCatalogStandIn {
 public:
  // Appending keeps whatever the string already holds; an assignment would discard it.
  void ExportStoredFunctionsToSQL(std::u16string& sql) override { sql += u"CREATE FUNCTION F;\r\n"; }
};

TEST(SQLExportStoredFunctions, EmptyDatabaseGivesEmptyTextElseFunctionsComeLast) {
  mainttest::TMemoryDatabaseScope scope(mainttest::TestDatabaseName());
  auto* database = new TQLVMemoryDatabaseData(std::make_unique<TScriptCatalog>());
  database->SetDatabaseNames(scope.Name(), {});
  // The database has to be in the list before a session is opened under its name. That is how the
  // session comes to export from this catalog.
  DatabaseDataList().Add(database);
  auto session = MemorySession(scope.Name());
  // Every option is on and the catalog has a function to offer, yet a database without tables
  // gives no text at all.
  EXPECT_EQ(session->ExportDatabaseToSQL(true, true, true, true, true, true, true, true, true, true), u"");

  TQLVFieldDefs fields;
  AddField(fields, u"A", aftInteger);
  MakeTable(*session, u"T", fields)->CloseTable();
  // The eighth flag asks for foreign keys and the ninth for stored functions. With no keys to
  // write, the former leaves only the CRLF that stands before CREATE FUNCTION.
  EXPECT_EQ(WideToUtf8(session->ExportDatabaseToSQL(true, false, false, false, false, false, false, true, true, false)),
            "CREATE TABLE MEMORY T (\r\n\tA INTEGER\r\n);\r\n\r\nCREATE FUNCTION F;\r\n");
  EXPECT_EQ(WideToUtf8(session->ExportDatabaseToSQL(true, false, false, false, false, false, false, false, false, false)),
            "CREATE TABLE MEMORY T (\r\n\tA INTEGER\r\n);\r\n");
}

class DiskSQLExportTest : public test::TDiskTestFolder {};

TEST_F(DiskSQLExportTest, UniqueDescendingIndexOfADiskTable) {
  auto session = mainttest::FileSession(PathOf("export.qdb"), true);
  TQLVFieldDefs fields;
  AddField(fields, u"A", aftInteger);
  TQLVIndexDefs indexes;
  AddIndex(indexes, u"I", {u"A"}, false, true)->GetIndexColumn(0).FDescending = 1;
  auto cursor = MakeTable(*session, u"T", fields, &indexes);
  const std::u16string script = cursor->ExportTableToSQL(true, false, true, false, true, true, false, true);
  // For a table in a file the word MEMORY is missing from the statements. Data is asked for as
  // well, but the table is empty, so no INSERT follows.
  EXPECT_EQ(WideToUtf8(script),
            "CREATE TABLE T (\r\n\tA INTEGER\r\n);\r\n"
            "CREATE UNIQUE INDEX I ON T (\r\n\tA DESC\r\n);\r\n");
  EXPECT_EQ(Tokenize(script).Commands, 2);
  cursor->CloseTable();
  // The database script opens the table by its name from the file's list.
  EXPECT_EQ(session->ExportDatabaseToSQL(true, false, true, false, true, true, false, true, false, true),
            script + u"\r\n");
}

TEST(SQLExportView, ViewScriptHasItsColumnsCheckOptionAndComment) {
  test::TInertCursor view;
  view.SetIsView(true);
  view.SetViewName(u"V");
  // The column list and the SELECT go into the script as they are given. The bracket option
  // therefore changes the view's name but leaves A,B alone.
  view.SetViewColumns(u"A,B");
  view.SetViewSelect(u"SELECT A, B FROM T");
  view.SetIsViewWithCheckOption(true);
  view.SetComment(u"it's");
  TQLVSQLExportOptions options;
  // For a view the same option writes DROP VIEW in place of DROP TABLE.
  options.AddDropTableCommand = true;
  options.UseBracketsForNames = true;
  std::u16string result;
  std::u16string keys;
  // Foreign key text is gathered in its own string, apart from the main script, which lets a
  // caller place it after other tables. A view leaves it empty.
  ExportTableSQL(view, result, keys, options);
  EXPECT_EQ(WideToUtf8(result),
            "DROP VIEW [V] CASCADE;\r\n\r\n"
            "CREATE VIEW [V] (A,B) AS\r\nSELECT A, B FROM T\r\nWITH CHECK OPTION COMMENT 'it''s';\r\n");
  EXPECT_EQ(Tokenize(result).Commands, 2);
  EXPECT_EQ(Tokenize(result).Quoted, std::vector<std::u16string>{u"it's"});
  EXPECT_EQ(keys, u"");
}

TEST(SQLValueText, ValuesOfEachKind) {
  // A variant that was never given a value stands for null.
  TQLVVariant null;
  TQLVVariant date;
  double day = 0;
  ASSERT_TRUE(TryEncodeDate(1999, 12, 31, day));
  // A date without a time still gets the full format, with zeros for the time parts.
  date.SetAsTDate(day);
  TQLVVariant wide;
  // Both quotes in the text are doubled. The literal ends in three: two for the last character and
  // one to close.
  wide.SetAsWideString(u"a'\u4E2D'");
  TQLVVariant big;
  // One above the lowest 64-bit value, to show that large whole numbers keep all their digits.
  big.SetAsInt64(-9223372036854775807LL);
  struct Case {
    const TQLVVariant* value;
    std::u16string expected;
  } cases[] = {
      {&null, u"NULL"},
      {&date, u"TODATE('12/31/1999 0:0:0:0','M/D/YYYY H24:N:S:Z')"},
      {&wide, u"'a''\u4E2D'''"},
      {&big, u"-9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToUtf8(SQLValueText(*c.value)), WideToUtf8(c.expected));
}

}  // namespace
}  // namespace qlv
