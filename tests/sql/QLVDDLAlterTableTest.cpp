// ALTER TABLE and RENAME TABLE: what each form parses into, the errors of
// bad forms, and the changes run end to end over a MEMORY and an encrypted
// disk database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/sql/QLVDDLAlterTable.h"
#include "engine/sql/QLVSQLCommandTable.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::CodeOf;

// The statement as the dispatch makes it: ALTER's parser starts at TABLE,
// RENAME's at the table's name; other statements at their second word.
std::unique_ptr<TQLVSQLCommand> AlterTestStatement(TQLVLexer& lexer, const TQLVSQLDatabaseParams& defaults) {
  // The lexer has to load a command before it has a current token. What follows decides how far to
  // advance, because each parser expects to start at a particular word.
  lexer.GetNextCommand();
  TToken first, token;
  lexer.GetCurrentToken(first);
  // INSERT leaves before the advance below, so its parser starts with the lexer still on the word
  // INSERT.
  if (IsReservedWord(first, rwINSERT)) return SQLCommandMaker(TQLVSQLCommandKind::Insert)(&lexer, defaults, nullptr);
  lexer.GetNextToken(token);
  TQLVSQLCommandKind kind = TQLVSQLCommandKind::AlterTable;
  if (IsReservedWord(first, rwRENAME)) {
    // In RENAME TABLE t TO u the second word is TABLE, so one more step reaches t. In RENAME t TO
    // u the second word is already the name and no step is taken.
    if (IsReservedWord(token, rwTABLE)) lexer.GetNextToken(token);
    kind = TQLVSQLCommandKind::RenameTable;
  } else if (IsReservedWord(first, rwCREATE)) {
    kind = TQLVSQLCommandKind::CreateTable;
  } else if (IsReservedWord(first, rwDROP)) {
    kind = TQLVSQLCommandKind::DropTable;
  }
  return SQLCommandMaker(kind)(&lexer, defaults, nullptr);
}

// Parses with empty defaults and never executes, so no database is needed. The cast to
// TQLVDDLAlterTable is unchecked: pass only ALTER or RENAME statements, as the dispatch makes
// other kinds for INSERT, CREATE and DROP.
std::unique_ptr<TQLVDDLAlterTable> ParsedAlter(std::u16string_view sql) {
  TQLVLexer lexer(sql, nullptr);
  std::unique_ptr<TQLVSQLCommand> command = AlterTestStatement(lexer, TQLVSQLDatabaseParams{});
  // A copy holds everything parsed, and outlives the lexer.
  auto copy = std::unique_ptr<TQLVDDLAlterTable>(static_cast<TQLVDDLAlterTable*>(command->CreateCopy().release()));
  copy->Assign(command.get());
  // The copy must be of the same class as the parsed command, not merely some command with the
  // same fields.
  EXPECT_STREQ(copy->ClassName(), command->ClassName());
  return copy;
}

// Gives the error's whole text, or "no error" when the statement parses. Only EQLVException is
// caught; another exception type escapes and fails the test.
std::string AlterParseError(std::u16string_view sql) {
  try {
    ParsedAlter(sql);
  } catch (const EQLVException& e) {
    return e.what();
  }
  return "no error";
}

// The list's text ends each item with CR LF, the last one too, so the names a and b are expected
// as "a\r\nb\r\n".
std::string Joined(const TQLVWideStringList& list) { return WideToAnsi(list.GetText()); }

TEST(QLVDDLAlterParseTest, EachActionParsesIntoItsFields) {
  auto add = ParsedAlter(u"ALTER TABLE t ADD (c INTEGER, d VARCHAR(10))");
  EXPECT_EQ(add->AlterType, atAdd);
  EXPECT_EQ(add->TableName, u"t");
  ASSERT_EQ(add->SQLFieldDefs.GetCount(), 2);
  EXPECT_EQ(add->SQLFieldDefs.GetDef(1).FieldName, u"d");
  EXPECT_EQ(add->SQLFieldDefs.GetDef(1).Length, 10);
  // COLUMN may stand before the parenthesis or just inside it; both spellings must give the same
  // single definition.
  for (const char16_t* sql : {u"ALTER TABLE t ADD COLUMN (c INTEGER)", u"ALTER TABLE t ADD ( COLUMN c INTEGER )"}) {
    auto one = ParsedAlter(sql);
    EXPECT_EQ(one->AlterType, atAdd);
    ASSERT_EQ(one->SQLFieldDefs.GetCount(), 1);
    EXPECT_EQ(one->SQLFieldDefs.GetDef(0).FieldName, u"c");
  }

  // Five spellings, one result: COLUMN is optional, may be inside or outside the parentheses, and
  // the parentheses themselves are optional.
  for (const char16_t* sql : {u"ALTER TABLE t DROP COLUMN a, b", u"ALTER TABLE t DROP (a, b)",
                              u"ALTER TABLE t DROP ( COLUMN a, b )", u"ALTER TABLE t DROP COLUMN (a, b)",
                              u"ALTER TABLE t DROP a, b"}) {
    auto drop = ParsedAlter(sql);
    EXPECT_EQ(drop->AlterType, atDrop) << WideToAnsi(sql);
    EXPECT_EQ(Joined(*drop->DropColumnNamesList), "a\r\nb\r\n") << WideToAnsi(sql);
  }

  auto modify = ParsedAlter(u"ALTER TABLE t MODIFY (a VARCHAR(80))");
  EXPECT_EQ(modify->AlterType, atModify);
  EXPECT_FALSE(modify->FModifyComment);
  ASSERT_EQ(modify->SQLFieldDefs.GetCount(), 1);
  // These flags record which properties the statement wrote. VARCHAR(80) states a length, so
  // newLength is set; nothing is said about NULL or NOT NULL, so newRequired stays false.
  EXPECT_TRUE(modify->SQLFieldDefs.GetDef(0).newLength);
  EXPECT_FALSE(modify->SQLFieldDefs.GetDef(0).newRequired);
  EXPECT_EQ(ParsedAlter(u"ALTER TABLE t ALTER COLUMN (a INTEGER)")->AlterType, atModify);
  // COMMENT in the place of a column list sets the table's comment, even after ALTER COLUMN.
  // FModifyComment is what tells this form from a change of columns.
  for (const char16_t* sql : {u"ALTER TABLE t ALTER COLUMN COMMENT 'prices'", u"ALTER TABLE t MODIFY COMMENT 'prices'"}) {
    auto comment = ParsedAlter(sql);
    EXPECT_TRUE(comment->FModifyComment);
    EXPECT_EQ(comment->Comment(), u"prices");
  }

  for (const char16_t* sql : {u"ALTER TABLE t RENAME COLUMN a TO b", u"ALTER TABLE t RENAME a TO b"}) {
    auto rename = ParsedAlter(sql);
    EXPECT_EQ(rename->AlterType, atRenameColumn);
    EXPECT_EQ(Joined(*rename->RenameColumnOldNamesList), "a\r\n");
    EXPECT_EQ(Joined(*rename->RenameColumnNewNamesList), "b\r\n");
  }
  // TO directly after RENAME, or a statement that begins with RENAME, means the table itself. With
  // a name between RENAME and TO, as in the loop above, it is a column.
  for (const char16_t* sql : {u"ALTER TABLE t RENAME TO u", u"RENAME TABLE t TO u", u"RENAME t TO u"}) {
    auto rename = ParsedAlter(sql);
    EXPECT_EQ(rename->AlterType, atRenameTable);
    EXPECT_EQ(rename->TableName, u"t");
    EXPECT_EQ(rename->NewTableName, u"u");
  }

  auto cascade = ParsedAlter(u"ALTER TABLE t DROP CONSTRAINT fk1 CASCADE");
  EXPECT_EQ(cascade->AlterType, atDropConstraint);
  EXPECT_EQ(cascade->DropConstraintName, u"fk1");
  EXPECT_TRUE(cascade->DropConstraintCascade);
  // RESTRICT and no word at all give the same result: the cascade flag is set only when CASCADE is
  // written.
  for (const char16_t* sql : {u"ALTER TABLE t DROP CONSTRAINT fk1 RESTRICT", u"ALTER TABLE t DROP (CONSTRAINT fk1)"}) {
    auto restrict = ParsedAlter(sql);
    EXPECT_EQ(restrict->AlterType, atDropConstraint);
    EXPECT_FALSE(restrict->DropConstraintCascade);
  }

  for (const char16_t* sql : {u"ALTER TABLE t ADD PRIMARY KEY pk (id)", u"ALTER TABLE t ADD (PRIMARY KEY pk (id))"}) {
    auto key = ParsedAlter(sql);
    EXPECT_EQ(key->AlterType, atAddConstraintPrimaryKey);
    EXPECT_EQ(key->PrimaryIndexName, u"pk");
    ASSERT_EQ(key->PrimaryKeyFields.size(), 1u);
    EXPECT_EQ(key->PrimaryKeyFields[0].FieldName, u"id");
  }
  // The constraint's name may follow CONSTRAINT or FOREIGN KEY, and both end up in the same Name.
  for (const char16_t* sql : {u"ALTER TABLE t ADD CONSTRAINT fk1 FOREIGN KEY (c) REFERENCES u",
                              u"ALTER TABLE t ADD (FOREIGN KEY fk1 (c) REFERENCES u)"}) {
    auto fk = ParsedAlter(sql);
    EXPECT_EQ(fk->AlterType, atAddConstraintForeignKey);
    // ASSERT rather than EXPECT, because the lines below read item 0 and must not run when the
    // list is empty.
    ASSERT_EQ(fk->ForeignKeyDefs()->Count(), 1);
    EXPECT_EQ(fk->ForeignKeyDefs()->Items(0)->Name, u"fk1");
    EXPECT_EQ(fk->ForeignKeyDefs()->Items(0)->ReferencedTableName, u"u");
  }
}

TEST(QLVDDLAlterParseTest, BadFormsNameTheTokenWithItsPosition) {
  // Columns count from 1: in the first statement 'c' is the 26th character. When the text ends too
  // early, the position is the start of the last token read, so "RENAME a TO" reports column 24,
  // where TO begins. An unclosed parenthesis is reported where it was opened, column 19 in the
  // last case. A wrong word and a wrong number after the table's name share a text but have
  // different codes, 30252 and 30253.
  const struct {
    const char16_t* Sql;
    const char* Text;
  } cases[] = {
      {u"ALTER TABLE t ADD COLUMN c INTEGER",
       "Token '(' expected, but 'c' found at line 1, column 26 - Native error: 30226"},
      {u"ALTER TABLE t DROP CONSTRAINT fk1 NOW",
       "Token 'CASCADE or RESTRICT' expected, but 'NOW' found at line 1, column 35 - Native error: 11496"},
      {u"ALTER TABLE t SET x", "ADD, DROP or ALTER keyword expected, but 'SET' found at line 1, column 15 - Native error: 30252"},
      {u"ALTER TABLE t 5", "ADD, DROP or ALTER keyword expected, but '5' found at line 1, column 15 - Native error: 30253"},
      {u"ALTER TABLE", "Blank SQL command - Native error: 30261"},
      {u"ALTER TABLE t", "Unexpected end of SQL command found at line 1, column 13 - Native error: 30161"},
      {u"ALTER TABLE t DROP CONSTRAINT 5",
       "Constraint name expected, but '5' found at line 1, column 31 - Native error: 11495"},
      {u"ALTER TABLE t RENAME a b", "Token 'TO' expected, but 'b' found at line 1, column 24 - Native error: 30352"},
      {u"ALTER TABLE t RENAME a TO", "Unexpected end of SQL command found at line 1, column 24 - Native error: 30161"},
      {u"ALTER TABLE t RENAME TO", "Unexpected end of SQL command found at line 1, column 22 - Native error: 30161"},
      // The table's name may take an alias, as everywhere.
      {u"RENAME TABLE t x y", "Token 'TO' expected, but 'y' found at line 1, column 18 - Native error: 30355"},
      {u"RENAME TABLE t TO", "Unexpected end of SQL command found at line 1, column 16 - Native error: 30161"},
      {u"ALTER TABLE t DROP (a b)", "Token ')' expected, but 'b' found at line 1, column 23 - Native error: 50600"},
      {u"ALTER TABLE t ADD (PRIMARY KEY (id) x)", "Token ')' expected, but 'x' found at line 1, column 37 - Native error: 50600"},
      {u"ALTER TABLE t ADD (c INTEGER", "Missing symbol ')' at line 1, column 19 - Native error: 30059"},
  };
  // The whole message is compared, so a change to the wording, the position or the code shows up
  // here.
  for (const auto& c : cases) EXPECT_EQ(AlterParseError(c.Sql), c.Text) << WideToAnsi(c.Sql);

  // Nothing may trail the statement: the rename must not run as one to u.
  for (const char16_t* sql : {u"ALTER TABLE t RENAME TO u v", u"RENAME TABLE t TO u v",
                              u"ALTER TABLE t ADD (c INTEGER) x", u"ALTER TABLE t DROP CONSTRAINT fk1 CASCADE x",
                              u"ALTER TABLE t DROP (a) b", u"ALTER TABLE t RENAME a TO b c"})
    EXPECT_EQ(CodeOf([&] { ParsedAlter(sql); }), 30246) << WideToAnsi(sql);
}

TEST(QLVDDLAlterParseTest, EveryTruncatedFormRaisesAnError) {
  const std::u16string statements[] = {
      u"ALTER TABLE t ADD (c INTEGER, d VARCHAR(10))", u"ALTER TABLE t ADD ( PRIMARY KEY pk (id) )",
      u"ALTER TABLE t ADD CONSTRAINT fk1 FOREIGN KEY (c) REFERENCES u", u"ALTER TABLE t DROP ( CONSTRAINT fk1 )",
      u"ALTER TABLE t DROP COLUMN (a, b)", u"ALTER TABLE t RENAME COLUMN a TO b", u"RENAME TABLE t TO u",
      u"ALTER TABLE t MODIFY COMMENT 'x'"};
  for (const std::u16string& sql : statements) {
    // The full statement must parse first; otherwise its shortened forms could be refused for a
    // reason that has nothing to do with the cut.
    EXPECT_EQ(AlterParseError(sql), "no error") << WideToAnsi(sql);
    // Cut after each word: the statement is either whole or refused.
    for (size_t cut = sql.find(u' ', 12); cut != std::u16string::npos; cut = sql.find(u' ', cut + 1)) {
      // The search for a space starts at index 12, past the one that follows ALTER TABLE, so the
      // first part tried there is "ALTER TABLE t". In RENAME TABLE t TO u the space at index 12 is
      // the one after TABLE, so the table's name is missing from the first part.
      const std::u16string part = sql.substr(0, cut);
      int32_t opened = 0;
      // Counts parentheses still open at the cut. "DROP COLUMN (a," ends at 1 and is skipped;
      // "FOREIGN KEY (c)" is back at 0, so the parser itself has to notice that REFERENCES is
      // missing.
      for (char16_t c : part) opened += c == u'(' ? 1 : c == u')' ? -1 : 0;
      if (opened != 0) continue;  // the lexer refuses an open parenthesis by itself
      EXPECT_NE(AlterParseError(part), "no error") << WideToAnsi(part);
    }
  }
}

// ---------------------------------------------------------------- run

class QLVDDLAlterRunTest : public test::TTableOperatorTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The base SetUp has to run first, since it provides the FDatabase that the memory runs use. The
  // disk runs open a database of their own, and FTarget hides the difference from the tests.
  void SetUp() override {
    TTableOperatorTest::SetUp();
    FTarget = Disk() ? EncryptedDiskDatabase("disk", "alter.qdb") : FDatabase;
  }

  // The test parameter: true runs on disk, false in memory, matching the suffixes given at the end
  // of the file.
  bool Disk() const { return GetParam(); }

  // The test statements name no database, so these defaults decide where they run. The session
  // handle comes from FTarget, and the name and InMemory must both describe that same database.
  TQLVSQLDatabaseParams Defaults() const {
    TQLVSQLDatabaseParams defaults;
    defaults.Session = FTarget->Handle();
    defaults.ParamsSet = true;
    defaults.DatabaseName = Disk() ? "disk" : "MEMORY";
    defaults.InMemory = !Disk();
    return defaults;
  }
  // Parses and runs one statement, letting errors through to the caller. The lexer is declared
  // before the command, so it is still alive when the command is destroyed.
  void Exec(std::u16string_view sql) {
    TQLVLexer lexer(sql, nullptr);
    std::unique_ptr<TQLVSQLCommand> command = AlterTestStatement(lexer, Defaults());
    bool readOnly = false;
    command->ExecSQL(true, false, readOnly);
  }
  // For tests that need the message as well as the code. An error raised while running often wraps
  // an inner one, and both numbers then appear in the text.
  std::string ExecError(std::u16string_view sql) {
    try {
      Exec(sql);
    } catch (const EQLVException& e) {
      return e.what();
    }
    return "no error";
  }

  // Returns the table unopened, so a caller can ask whether it exists or set it exclusive before
  // opening it.
  std::unique_ptr<TQLVTable> Table(const std::u16string& name) {
    auto table = std::make_unique<TQLVTable>();
    table->SetDatabaseName(Disk() ? "disk" : "MEMORY");
    table->SetInMemory(!Disk());
    table->SetTableName(name);
    return table;
  }
  // The column names, then each row as "v1|v2|…" with NULL for null.
  std::vector<std::string> Contents(const std::u16string& name) {
    // A new component each time, so what is read is the table as stored and not the state of one
    // opened earlier. The header makes the result one longer than the row count: an empty table
    // gives size 1, two rows give size 3.
    auto table = Table(name);
    table->Open();
    std::vector<std::string> out;
    std::string header;
    for (TField* field : table->Fields()) header += (header.empty() ? "" : "|") + field->FieldName();
    out.push_back(header);
    TQLVVariant v;
    for (table->First(); !table->Eof(); table->Next()) {
      std::string row;
      for (size_t f = 0; f < table->Fields().size(); ++f) {
        table->GetFieldValue(v, static_cast<int32_t>(f), false, true);
        row += (f == 0 ? "" : "|") + (v.IsNull() ? std::string("NULL") : v.AsString());
      }
      out.push_back(row);
    }
    return out;
  }
  // Reopens the table to read the comment, so it shows what the statement stored.
  std::u16string CommentOf(const std::u16string& name) {
    auto table = Table(name);
    table->Open();
    return table->Comment();
  }
  // t(id, a, b) with rows (1, 'x', 10) and (2, 'y', NULL); u(k) keyed.
  void MakeTables() {
    // The row 10 in u matters: it matches the 10 in column b of t, and the other b is NULL, so a
    // foreign key from b to u holds for the rows t starts with.
    Exec(u"CREATE TABLE u (k INTEGER NOT NULL, PRIMARY KEY (k))");
    Exec(u"INSERT INTO u VALUES (10)");
    MakeTablesNamed(u"t");
  }
  // The NULL in the second row is relied on elsewhere: it is the value that a change to NOT NULL
  // cannot copy. Tests also call this directly for further tables, without making u again.
  void MakeTablesNamed(const std::u16string& name) {
    Exec(u"CREATE TABLE " + name + u" (id INTEGER NOT NULL, a VARCHAR(10), b INTEGER)");
    Exec(u"INSERT INTO " + name + u" VALUES (1, 'x', 10)");
    Exec(u"INSERT INTO " + name + u" VALUES (2, 'y', NULL)");
  }

  // The database under test, set in SetUp. It is a plain pointer, and nothing in this class
  // deletes it.
  TQLVDatabase* FTarget = nullptr;
};

TEST_P(QLVDDLAlterRunTest, RenamesKeepTheRows) {
  MakeTables();
  // The steps build on each other: the column is renamed once, then the table three times, and the
  // rows are compared again only at the end, under the name t4.
  Exec(u"ALTER TABLE t RENAME COLUMN a TO c");
  EXPECT_EQ(Contents(u"t"), (std::vector<std::string>{"id|c|b", "1|x|10", "2|y|NULL"}));
  Exec(u"ALTER TABLE t RENAME TO t2");
  EXPECT_FALSE(Table(u"t")->Exists());
  Exec(u"RENAME TABLE t2 TO t3");
  Exec(u"RENAME t3 TO t4");
  EXPECT_EQ(Contents(u"t4"), (std::vector<std::string>{"id|c|b", "1|x|10", "2|y|NULL"}));

  // A refused statement changes nothing.
  EXPECT_EQ(CodeOf([&] { Exec(u"ALTER TABLE t4 RENAME TO t5 v"); }), 30246);
  // The trailing word is refused while parsing, so t4 must still exist and no t5 may have
  // appeared.
  EXPECT_TRUE(Table(u"t4")->Exists());
  EXPECT_FALSE(Table(u"t5")->Exists());
  // The message carries the cause in its middle, so only its start and end are compared. The last
  // number is that of the outer error, 30265, whatever went wrong inside.
  const std::string missing = ExecError(u"ALTER TABLE nowhere RENAME TO t6");
  EXPECT_TRUE(missing.starts_with("Error altering teble: '")) << missing;
  EXPECT_TRUE(missing.ends_with("Native error: 30265")) << missing;
  EXPECT_EQ(CodeOf([&] { Exec(u"ALTER TABLE t4 RENAME COLUMN nothere TO z"); }), 30265);
}

TEST_P(QLVDDLAlterRunTest, CommentGoesThroughTheSession) {
  MakeTables();
  Exec(u"ALTER TABLE t ALTER COLUMN COMMENT 'prices'");
  EXPECT_EQ(CommentOf(u"t"), u"prices");
  Exec(u"ALTER TABLE t MODIFY COMMENT 'costs'");
  EXPECT_EQ(CommentOf(u"t"), u"costs");
  // Setting the comment must leave the columns and rows as they were.
  EXPECT_EQ(Contents(u"t"), (std::vector<std::string>{"id|a|b", "1|x|10", "2|y|NULL"}));

  // Exec would supply a session, so this command is built by hand without one. It still parses;
  // the missing session is only noticed when it runs, as error 12100.
  TQLVSQLDatabaseParams noSession = Defaults();
  noSession.Session = nullptr;
  TQLVLexer lexer(u"ALTER TABLE t MODIFY COMMENT 'lost'", nullptr);
  std::unique_ptr<TQLVSQLCommand> command = AlterTestStatement(lexer, noSession);
  bool readOnly = false;
  EXPECT_EQ(CodeOf([&] { command->ExecSQL(true, false, readOnly); }), 12100);
  // The failed statement must not have stored 'lost': the table still has the comment from the
  // last one that ran.
  EXPECT_EQ(CommentOf(u"t"), u"costs");
}

TEST_P(QLVDDLAlterRunTest, ForeignKeysAreAddedAndDropped) {
  MakeTables();
  Exec(u"ALTER TABLE t ADD CONSTRAINT fk1 FOREIGN KEY (b) REFERENCES u");
  // Row 3 references no row of u.
  EXPECT_ANY_THROW(Exec(u"INSERT INTO t VALUES (3, 'z', 99)"));
  // The header and the two original rows: the refused row 3 left nothing behind.
  EXPECT_EQ(Contents(u"t").size(), 3u);
  EXPECT_EQ(CodeOf([&] { Exec(u"ALTER TABLE t DROP CONSTRAINT nothere"); }), 30265);
  Exec(u"ALTER TABLE t DROP CONSTRAINT fk1 CASCADE");
  // The very insert that was refused above now passes, which shows that the constraint has gone
  // from the table and not just from its definition list.
  Exec(u"INSERT INTO t VALUES (3, 'z', 99)");
  EXPECT_EQ(Contents(u"t").size(), 4u);
}

// The date a table was made, as GET TABLES shows it: a copy made by a
// restructure is a new table.
TEST_P(QLVDDLAlterRunTest, ActionsInPlaceKeepTheCreationDate) {
  MakeTables();
  // Looks the table up by name among those of the target database. If it is missing, the test is
  // marked failed and 0 is returned, a value the ASSERT below turns away for the starting date.
  auto created = [&](const std::u16string& name) {
    for (const TQLVTableInfo& info : FTarget->GetTablesInfo(true))
      if (info.TableName == name) return info.CreationDate;
    ADD_FAILURE() << "no table " << WideToAnsi(name);
    return 0.0;
  };
  // Dates a few milliseconds apart differ, so a copy would show.
  auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  const double date = created(u"t");
  ASSERT_GT(date, 0);
  // The order is part of the test. Each statement works on what the one before left: the
  // constraint is added before it is dropped, and the table goes to t2 and back. Table is the name
  // it has after the statement.
  const struct {
    const char16_t* Sql;
    const char16_t* Table;
  } cases[] = {
      {u"ALTER TABLE t ALTER COLUMN COMMENT 'prices'", u"t"},
      {u"ALTER TABLE t RENAME COLUMN a TO c", u"t"},
      {u"ALTER TABLE t ADD CONSTRAINT fk1 FOREIGN KEY (b) REFERENCES u", u"t"},
      {u"ALTER TABLE t DROP CONSTRAINT fk1 CASCADE", u"t"},
      {u"ALTER TABLE t RENAME TO t2", u"t2"},
      {u"RENAME TABLE t2 TO t", u"t"},
  };
  for (const auto& c : cases) {
    later();
    Exec(c.Sql);
    EXPECT_EQ(created(c.Table), date) << WideToAnsi(c.Sql);
  }
  EXPECT_EQ(Contents(u"t"), (std::vector<std::string>{"id|c|b", "1|x|10", "2|y|NULL"}));
  // The counter-check: adding a column does restructure, so the date must move forward. Without
  // this, a date that never changed would pass every case above.
  later();
  Exec(u"ALTER TABLE t ADD (d INTEGER)");
  EXPECT_GT(created(u"t"), date);
}

TEST_P(QLVDDLAlterRunTest, KeysInsideAnAddedColumnListAreRefusedBeforeAnyChange) {
  MakeTables();
  // A plain column list is accepted and so is ADD PRIMARY KEY on its own, but a key within a list
  // of new columns is refused. Table u exists, so the foreign key is not refused for want of its
  // target.
  for (const char16_t* sql : {u"ALTER TABLE t ADD (c INTEGER PRIMARY KEY)", u"ALTER TABLE t ADD (c INTEGER, PRIMARY KEY (c))",
                              u"ALTER TABLE t ADD (c INTEGER, FOREIGN KEY (c) REFERENCES u)"})
    EXPECT_EQ(ExecError(sql), "Not implemented yet - Native error: 30350") << WideToAnsi(sql);
  // Column c must be missing here: a statement that added it first and then stopped at the key
  // would show it in the header.
  EXPECT_EQ(Contents(u"t"), (std::vector<std::string>{"id|a|b", "1|x|10", "2|y|NULL"}));
}

TEST_P(QLVDDLAlterRunTest, AddedColumnsAreNullInOldRows) {
  MakeTables();
  Exec(u"ALTER TABLE t ADD (c INTEGER, d VARCHAR(10))");
  EXPECT_EQ(Contents(u"t"), (std::vector<std::string>{"id|a|b|c|d", "1|x|10|NULL|NULL", "2|y|NULL|NULL|NULL"}));
  Exec(u"ALTER TABLE t ADD COLUMN (e INTEGER)");
  // The values go in by position, so this also checks that new columns follow the old ones in the
  // order they were added: id, a, b, c, d, e.
  Exec(u"INSERT INTO t VALUES (3, 'z', 30, 4, 'w', 5)");
  EXPECT_EQ(Contents(u"t").back(), "3|z|30|4|w|5");
  // Nothing is left under a temporary name.
  std::vector<std::u16string> names;
  // Lists the tables of the same database as t, where a copy left behind by the restructure would
  // be found.
  Table(u"t")->GetTableNames(names);
  for (const std::u16string& name : names) EXPECT_FALSE(name.starts_with(u"TEMP_TABLE_")) << WideToAnsi(name);

  const std::string text = ExecError(u"ALTER TABLE t ADD (a INTEGER)");
  EXPECT_TRUE(text.starts_with("Error altering teble: '")) << text;
  // The inner error, 30351, says which name clashed; it sits inside the outer message, which ends
  // with 30265.
  EXPECT_NE(text.find("Field by name 'a' already exists - Native error: 30351"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("Native error: 30265")) << text;
  // The header and three rows: the refused column cost the table nothing.
  EXPECT_EQ(Contents(u"t").size(), 4u);
}

TEST_P(QLVDDLAlterRunTest, DroppedColumnsGoWithTheirValues) {
  MakeTables();
  Exec(u"ALTER TABLE t DROP COLUMN a, b");
  EXPECT_EQ(Contents(u"t"), (std::vector<std::string>{"id", "1", "2"}));
  MakeTablesNamed(u"t2");
  Exec(u"ALTER TABLE t2 DROP (a, b)");
  EXPECT_EQ(Contents(u"t2"), (std::vector<std::string>{"id", "1", "2"}));
  // One unknown name is enough to refuse the statement, and the remaining column keeps its values.
  EXPECT_EQ(CodeOf([&] { Exec(u"ALTER TABLE t2 DROP COLUMN nothere"); }), 30265);
  EXPECT_EQ(Contents(u"t2"), (std::vector<std::string>{"id", "1", "2"}));
}

TEST_P(QLVDDLAlterRunTest, ModifyChangesOnlyWhatIsWritten) {
  // The default and NOT NULL are there to be kept: the MODIFY below writes only a new length.
  Exec(u"CREATE TABLE m (id INTEGER, a VARCHAR(10) DEFAULT 'dflt' NOT NULL)");
  Exec(u"INSERT INTO m VALUES (1, 'x')");
  Exec(u"ALTER TABLE m MODIFY (a VARCHAR(80))");
  // Names only id, so column a takes its default. The row "2|dflt" in the result shows that the
  // default outlived the change.
  Exec(u"INSERT INTO m (id) VALUES (2)");
  // Sixty characters exceed the old length of 10 and fit the new one of 80, so the row reads back
  // whole only if the length really changed.
  Exec(u"INSERT INTO m VALUES (3, '" + std::u16string(60, u'q') + u"')");
  EXPECT_EQ(Contents(u"m"), (std::vector<std::string>{"id|a", "1|x", "2|dflt", "3|" + std::string(60, 'q')}));
  // NOT NULL was not mentioned in the MODIFY either, so it must still refuse a NULL.
  EXPECT_ANY_THROW(Exec(u"INSERT INTO m VALUES (4, NULL)"));
  const std::string unknown = ExecError(u"ALTER TABLE m MODIFY (nothere INTEGER)");
  // The inner error names the column together with its table and has the code 30259; the outer
  // 30265 comes last.
  EXPECT_NE(unknown.find("'m.nothere'"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("Native error: 30259"), std::string::npos) << unknown;
  EXPECT_TRUE(unknown.ends_with("Native error: 30265")) << unknown;
}

TEST_P(QLVDDLAlterRunTest, ARestructureThatCannotCopyLeavesTheTable) {
  MakeTables();
  // The second row has NULL in b, so it cannot be copied into a column that is NOT NULL. The
  // failure comes in the middle of the copy, after the first row.
  const std::string text = ExecError(u"ALTER TABLE t MODIFY (b INTEGER NOT NULL)");
  EXPECT_TRUE(text.starts_with("Error altering teble: 'Restructure table error: 'Error - restructure table 't' failed. "
                               "Cannot copy data due to error: \r\n"))
      << text;
  // The message carries the record's number, counted from 1, so the row at fault can be found.
  // Three errors are nested here, with 30347 inside 30265.
  EXPECT_NE(text.find("Record #2 was not imported due to error"), std::string::npos) << text;
  EXPECT_NE(text.find("Native error: 30347"), std::string::npos) << text;
  EXPECT_EQ(Contents(u"t"), (std::vector<std::string>{"id|a|b", "1|x|10", "2|y|NULL"}));
  // The copy was abandoned part-way, so its temporary table has to be gone as well.
  std::vector<std::u16string> names;
  Table(u"t")->GetTableNames(names);
  for (const std::u16string& name : names) EXPECT_FALSE(name.starts_with(u"TEMP_TABLE_")) << WideToAnsi(name);
  // Still a plain nullable column.
  Exec(u"INSERT INTO t VALUES (3, 'z', NULL)");
}

TEST_P(QLVDDLAlterRunTest, AddedPrimaryKeyRestructures) {
  MakeTables();
  Exec(u"ALTER TABLE t ADD PRIMARY KEY pk (id)");
  auto table = Table(u"t");
  table->Open();
  // The definitions are brought up to date from the open table before they are counted.
  table->IndexDefs().Update();
  ASSERT_EQ(table->IndexDefs().Count(), 1);
  EXPECT_EQ(table->IndexDefs().Items(0).Name, "pk");
  // Options is a set of bits, so the primary bit is tested by itself and others may be set beside
  // it.
  EXPECT_NE(table->IndexDefs().Items(0).Options & ixPrimary, 0);
  table->Close();
  // Row 1 already exists, so this insert shows that the key is enforced and not only listed.
  EXPECT_ANY_THROW(Exec(u"INSERT INTO t VALUES (1, 'again', 1)"));

  MakeTablesNamed(u"t2");
  Exec(u"ALTER TABLE t2 ADD PRIMARY KEY (id)");
  auto t2 = Table(u"t2");
  t2->Open();
  t2->IndexDefs().Update();
  ASSERT_EQ(t2->IndexDefs().Count(), 1);
  // With no name in the statement one is made up, starting with "C_PK$id". That prefix has 7
  // characters, so a size above 7 means that something follows it.
  EXPECT_TRUE(t2->IndexDefs().Items(0).Name.starts_with("C_PK$id")) << t2->IndexDefs().Items(0).Name;
  EXPECT_GT(t2->IndexDefs().Items(0).Name.size(), 7u);
  t2->Close();

  // A duplicate id fails the copy and leaves the table without the key.
  MakeTablesNamed(u"t3");
  Exec(u"INSERT INTO t3 VALUES (1, 'dup', 5)");
  EXPECT_EQ(CodeOf([&] { Exec(u"ALTER TABLE t3 ADD PRIMARY KEY (id)"); }), 30265);
  // The header, the two original rows and the duplicate: the failed copy dropped none of them.
  EXPECT_EQ(Contents(u"t3").size(), 4u);
}

TEST_P(QLVDDLAlterRunTest, KeysOfOtherTablesFollowTheRestructure) {
  MakeTables();
  // Two tables refer to u, not one, so a restructure that carried over only the first reference
  // would be caught.
  Exec(u"CREATE TABLE r1 (x INTEGER, CONSTRAINT fr1 FOREIGN KEY (x) REFERENCES u ON DELETE CASCADE)");
  Exec(u"CREATE TABLE r2 (y INTEGER, CONSTRAINT fr2 FOREIGN KEY (y) REFERENCES u ON DELETE CASCADE)");
  Exec(u"INSERT INTO r1 VALUES (10)");
  Exec(u"INSERT INTO r2 VALUES (10)");
  auto u = Table(u"u");
  // Exclusive access is set before opening. The table is opened and closed once, and the
  // restructure is then called on the closed table with no changes to make.
  u->SetExclusive(true);
  u->Open();
  u->Close();
  // The log starts with text of its own, to show that a restructure that succeeds neither clears
  // it nor adds to it.
  std::string log = "kept\r\n";
  EXPECT_TRUE(u->RestructureTable(log));
  EXPECT_EQ(log, "kept\r\n");
  for (const char16_t* name : {u"r1", u"r2"}) {
    auto r = Table(name);
    r->Open();
    // Both tables must still hold their own constraint, pointing at u by its own name and not at a
    // temporary one.
    ASSERT_EQ(r->ForeignKeyDefs().Count(), 1) << WideToAnsi(name);
    EXPECT_EQ(r->ForeignKeyDefs().Items(0)->Name, name == std::u16string(u"r1") ? u"fr1" : u"fr2");
    EXPECT_EQ(r->ForeignKeyDefs().Items(0)->ReferencedTableName, u"u");
  }
  EXPECT_EQ(Contents(u"u"), (std::vector<std::string>{"k", "10"}));
  EXPECT_ANY_THROW(Exec(u"INSERT INTO r1 VALUES (11)"));
  // Deleting the referenced row still cascades into both tables.
  u->Open();
  u->First();
  // Removes the only row of u, the 10 that r1 and r2 both refer to. Each is then down to its
  // header, hence the size of 1 below.
  u->Delete();
  u->Close();
  EXPECT_EQ(Contents(u"r1").size(), 1u);
  EXPECT_EQ(Contents(u"r2").size(), 1u);
}

// SQLite runs the same statements on the same rows: the tables read alike.
TEST_P(QLVDDLAlterRunTest, RenamesAndADroppedColumnAgreeWithSQLite) {
  // Only statements that both engines accept, with no mention of the database. The last insert has
  // two values, which fits only after column b is gone.
  const std::vector<std::u16string> script = {
      u"CREATE TABLE t (id INTEGER NOT NULL, a VARCHAR(10), b INTEGER)",
      u"INSERT INTO t VALUES (1, 'x', 10)",
      u"INSERT INTO t VALUES (2, 'y', NULL)",
      u"ALTER TABLE t RENAME COLUMN a TO c",
      u"ALTER TABLE t DROP COLUMN b",
      u"ALTER TABLE t RENAME TO u",
      u"INSERT INTO u VALUES (3, 'z')"};
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const std::u16string& sql : script) {
    // Each statement runs in both engines before the next, so a failure is reported at the step
    // where it happens.
    Exec(sql);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, WideToAnsi(sql).c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    // SQLite allocates the error text and leaves it to the caller to free. After a success the
    // pointer is null, and freeing that does nothing.
    sqlite3_free(error);
  }
  std::vector<std::string> expected;
  sqlite3_stmt* statement = nullptr;
  // Sorted by id here, while Contents reads in the table's own order; the two agree because the
  // rows were inserted with rising ids.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM u ORDER BY id", -1, &statement, nullptr), SQLITE_OK);
  std::string header;
  for (int c = 0; c < sqlite3_column_count(statement); ++c)
    header += (c == 0 ? "" : "|") + std::string(sqlite3_column_name(statement, c));
  expected.push_back(header);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      // SQLite returns a null pointer for a NULL value, and a std::string may not be built from
      // one, so that case is written out as NULL, as Contents does.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      row += (c == 0 ? "" : "|") + (text == nullptr ? std::string("NULL") : std::string(text));
    }
    expected.push_back(row);
  }
  // The statement is finalized before the connection is closed, since sqlite3_close refuses while
  // a statement is still open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  EXPECT_EQ(Contents(u"u"), expected);
  // The header and three rows. It guards the comparison above, which two equally empty results
  // would also pass.
  EXPECT_EQ(expected.size(), 4u);
}

// Runs each test of the class twice, with false and then true; the function gives the runs
// readable names instead of numbers.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, QLVDDLAlterRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace qlv
