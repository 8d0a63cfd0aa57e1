// CREATE VIEW and DROP VIEW: the stored query text and settings as parsed,
// and views created, read, refused and dropped through the query component
// over a MEMORY and an encrypted disk database, kept across reopening.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/sql/QLVDDLViewStatements.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"
#include "ParsedStatement.h"
#include "ShownRows.h"

namespace qlv {
namespace {

using test::CodeOf;

// ---------------------------------------------------------------- parsing

template <class T>
using TViewParsed = test::TParsedStatement<T>;

template <class T>
int32_t ViewParseCode(std::u16string_view sql) {
  // Parsing happens in the constructor of the parsed statement, so building the temporary and
  // dropping it is enough to raise the error. Nothing is executed here, and CodeOf turns the
  // exception into its number.
  return CodeOf([&] { TViewParsed<T> parsed(sql); });
}

// The stored text is put together again from tokens, not cut out of the source, so its spacing and
// quoting may differ: "a, b" becomes "a , b" and the parameter :p becomes :'p'. What must hold is
// that it parses again as the same query. For that reason the doubled quote in 'O''Brien' and the
// doubled backtick in `x``y` have to stay doubled.
TEST(DDLViewParseTest, StoresTheQueryWithoutCheckOptionAndCommentSoItReadsAsTheSameQuery) {
  // Text is the expected stored query, with the check option and the comment taken out. In the
  // second case WITH CHECK OPTION stands before WHERE, and the two halves around it are joined.
  struct TCase {
    std::u16string Sql;
    std::u16string Text;
    bool CheckOption;
    std::u16string Comment;
  };
  const std::vector<TCase> cases = {
      {u"CREATE VIEW v AS SELECT a, b FROM t WHERE a > 1 WITH CHECK OPTION COMMENT 'big a'",
       u"SELECT a , b FROM t WHERE a > 1", true, u"big a"},
      {u"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION WHERE a > 1", u"SELECT a FROM t WHERE a > 1", true, u""},
      {u"CREATE VIEW v AS SELECT a FROM t WHERE b = 'O''Brien'", u"SELECT a FROM t WHERE b = 'O''Brien'", false, u""},
      {u"CREATE VIEW v AS SELECT [my col], `x``y` FROM t WHERE a = :p",
       u"SELECT [my col] , `x``y` FROM t WHERE a = :'p'", false, u""},
      // WITH other than before CHECK OPTION stays in the text.
      {u"CREATE VIEW v AS SELECT a FROM t WITH x", u"SELECT a FROM t WITH x", false, u""},
      {u"CREATE VIEW v AS SELECT a FROM t WITH CHECK y", u"SELECT a FROM t WITH CHECK y", false, u""},
  };
  for (const TCase& c : cases) {
    // The statement is added to the message of a failure inside the loop, since the line number
    // alone would not tell which case failed.
    SCOPED_TRACE(WideToUtf8(c.Sql));
    TViewParsed<TQLVDDLCreateView> parsed(c.Sql);
    EXPECT_EQ(WideToUtf8(parsed.Command->SelectStatement()), WideToUtf8(c.Text));
    EXPECT_EQ(parsed.Command->WithCheckOption(), c.CheckOption);
    EXPECT_EQ(WideToUtf8(parsed.Command->Comment()), WideToUtf8(c.Comment));
    EXPECT_EQ(WideToUtf8(parsed.Command->TableName), "v");
  }
}

TEST(DDLViewParseTest, ColumnListsAndIfNotExists) {
  // One column name is bare and the other quoted, and the view name is bracketed. All of them are
  // stored without their quoting, and the list's text ends every name with CR LF, the last one
  // included.
  TViewParsed<TQLVDDLCreateView> named(u"CREATE VIEW IF NOT EXISTS [my v] (x, 'y') AS SELECT a, b FROM t");
  EXPECT_TRUE(named.Command->IfNotExists());
  EXPECT_EQ(WideToUtf8(named.Command->TableName), "my v");
  ASSERT_NE(named.Command->ColumnNames(), nullptr);
  EXPECT_EQ(WideToUtf8(named.Command->ColumnNames()->GetText()), "x\r\ny\r\n");

  // Empty parentheses give a null list, the same as no list would, so code that reads
  // ColumnNames() has to test the pointer before using it.
  TViewParsed<TQLVDDLCreateView> empty(u"CREATE VIEW v () AS SELECT a FROM t");
  EXPECT_EQ(empty.Command->ColumnNames(), nullptr);
  EXPECT_FALSE(empty.Command->IfNotExists());

  // A copy carries every part.
  std::unique_ptr<TQLVSQLCommand> copy = named.Command->CreateCopy();
  // The copy is filled by an explicit Assign after CreateCopy, and the checks below look at the
  // result of both steps together.
  copy->Assign(named.Command.get());
  // CreateCopy returns the base command type, so the cast is needed to reach the view's own
  // getters. It is valid because the copy was made from a TQLVDDLCreateView.
  const auto& copied = static_cast<const TQLVDDLCreateView&>(*copy);
  EXPECT_TRUE(copied.IfNotExists());
  EXPECT_EQ(copied.SelectStatement(), named.Command->SelectStatement());
  // ASSERT stops the test here on a null list, because the next line dereferences it.
  ASSERT_NE(copied.ColumnNames(), nullptr);
  EXPECT_EQ(copied.ColumnNames()->Count(), 2);
}

// RESTRICT sets no flag of its own: it parses to the same Cascade() == false as a statement with
// neither word. IF EXISTS is independent of both.
TEST(DDLViewParseTest, DropViewForms) {
  TViewParsed<TQLVDDLDropView> plain(u"DROP VIEW v");
  EXPECT_FALSE(plain.Command->Cascade());
  EXPECT_FALSE(plain.Command->IfExists());
  TViewParsed<TQLVDDLDropView> cascade(u"DROP VIEW v CASCADE");
  EXPECT_TRUE(cascade.Command->Cascade());
  TViewParsed<TQLVDDLDropView> restrict(u"DROP VIEW IF EXISTS v RESTRICT");
  EXPECT_FALSE(restrict.Command->Cascade());
  EXPECT_TRUE(restrict.Command->IfExists());
  EXPECT_EQ(WideToUtf8(restrict.Command->TableName), "v");
}

TEST(DDLViewParseTest, MalformedStatementsRaiseTheirCodes) {
  // Each code marks the point where parsing stopped. "IF v" fails for want of NOT (12586) and "IF
  // NOT v" for want of EXISTS (12587), while text that ends right after IF NOT gives 30161. A
  // complete statement with something left over, such as the x after the comment, gives 30246.
  const std::vector<std::pair<std::u16string, int32_t>> creates = {
      {u"CREATE VIEW", 12585},
      {u"CREATE VIEW IF v AS SELECT a FROM t", 12586},
      {u"CREATE VIEW IF NOT v AS SELECT a FROM t", 12587},
      {u"CREATE VIEW IF NOT", 30161},
      {u"CREATE VIEW 5 AS SELECT a FROM t", 12599},
      {u"CREATE VIEW v", 12600},
      // An unclosed list is the lexer's to refuse.
      {u"CREATE VIEW v (x,", 30059},
      {u"CREATE VIEW v (x y) AS SELECT a FROM t", 12591},
      {u"CREATE VIEW v (x)", 12592},
      {u"CREATE VIEW v SELECT * FROM t", 12593},
      {u"CREATE VIEW v AS", 12594},
      {u"CREATE VIEW v AS t", 12595},
      {u"CREATE VIEW v AS SELECT a FROM t WITH", 12596},
      {u"CREATE VIEW v AS SELECT a FROM t WITH CHECK", 12597},
      {u"CREATE VIEW v AS SELECT a FROM t COMMENT", 30161},
      {u"CREATE VIEW v AS SELECT a FROM t COMMENT 'c' x", 30246},
  };
  for (const auto& [sql, code] : creates) {
    SCOPED_TRACE(WideToUtf8(sql));
    EXPECT_EQ(ViewParseCode<TQLVDDLCreateView>(sql), code);
  }
  // The general codes are shared with CREATE VIEW: 30161 when the text ends after IF, and 30246
  // when RESTRICT follows an already complete CASCADE. The 126xx codes belong to DROP VIEW alone
  // in these tables.
  const std::vector<std::pair<std::u16string, int32_t>> drops = {
      {u"DROP VIEW", 12601},
      {u"DROP VIEW IF v", 12602},
      {u"DROP VIEW IF", 30161},
      {u"DROP VIEW 5", 12604},
      {u"DROP VIEW v CASCADE RESTRICT", 30246},
  };
  for (const auto& [sql, code] : drops) {
    SCOPED_TRACE(WideToUtf8(sql));
    EXPECT_EQ(ViewParseCode<TQLVDDLDropView>(sql), code);
  }
}

TEST(DDLViewParseTest, WithoutASessionNothingRuns) {
  // Both statements parse without error, so the codes below can come only from Exec, which is
  // called with no session attached to the command.
  TViewParsed<TQLVDDLCreateView> create(u"CREATE VIEW v AS SELECT a FROM t");
  EXPECT_EQ(CodeOf([&] { create.Exec(); }), 12598);
  TViewParsed<TQLVDDLDropView> drop(u"DROP VIEW v");
  EXPECT_EQ(CodeOf([&] { drop.Exec(); }), 12605);
}

// ---------------------------------------------------------------- running

class DDLViewRunTest : public test::TDiskTestFolder, public ::testing::WithParamInterface<bool> {
 protected:
  // The base class goes first because PathOf needs its folder. The component unit and both
  // factories are in place before the database is opened and the first statement runs.
  void SetUp() override {
    TDiskTestFolder::SetUp();
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    FForm = std::make_unique<TComponent>();
    // The form owns the database. FDatabase is a plain pointer that must not be deleted and is
    // dangling once FForm is reset.
    FDatabase = new TQLVDatabase(FForm.get());
    FDatabase->SetName("db");
    if (Disk()) {
      // The file name, lock settings and encryption are set before CreateDatabase, so the new file
      // is made with them. The tests can then close and reopen the same component without giving
      // the password again.
      FDatabase->SetDatabaseName("db");
      FDatabase->SetDatabaseFileNameAnsi(PathOf("views.qdb"));
      FDatabase->LockParams().SetLockParams(test::kDiskLockParams);
      FDatabase->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
      FDatabase->CryptoParams().SetCryptoMode(acmCTS);
      FDatabase->CryptoParams().SetPassword("x");
      FDatabase->CreateDatabase();
    } else {
      // The memory database is opened without a CreateDatabase call. Query() must use the same
      // name and the same in-memory flag to reach it.
      FDatabase->SetDatabaseName("MEMORY");
      FDatabase->SetInMemory(true);
    }
    FDatabase->Open();
    // Every test starts from these three rows. The second holds the text O'Brien, whose quote is
    // doubled in SQL, for the tests on quoting.
    Exec(u"CREATE TABLE t (a INTEGER, b VARCHAR(20))");
    Exec(u"INSERT INTO t (a, b) VALUES (1, 'x')");
    Exec(u"INSERT INTO t (a, b) VALUES (2, 'O''Brien')");
    Exec(u"INSERT INTO t (a, b) VALUES (3, 'z')");
  }
  // The form is destroyed, and the database with it, before the component unit stops. The base
  // class comes last, after the database on its folder is gone.
  void TearDown() override {
    SetSQLProcessorFactory(nullptr);
    SetAODatasetFactory(nullptr);
    FForm.reset();
    StopComponentsUnit();
    TDiskTestFolder::TearDown();
  }

  bool Disk() const { return GetParam(); }

  // The query has both the form as owner and the unique_ptr as holder, so the pointer has to be
  // released before the form is reset. Here queries live only within a helper or a statement, well
  // before TearDown.
  std::unique_ptr<TQLVQuery> Query(std::u16string_view sql) {
    auto query = std::make_unique<TQLVQuery>(FForm.get());
    query->SetDatabaseName(Disk() ? "db" : "MEMORY");
    query->SetInMemory(!Disk());
    query->SQL().SetText(sql);
    return query;
  }
  // The temporary query lives until the end of the full expression, so ExecSQL finishes before it
  // is destroyed.
  void Exec(std::u16string_view sql) { Query(sql)->ExecSQL(); }
  int32_t ExecCode(std::u16string_view sql) {
    return CodeOf([&] { Exec(sql); });
  }
  // Every row, columns joined by "|"; the names first.
  std::vector<std::string> Rows(std::u16string_view sql) {
    std::unique_ptr<TQLVQuery> query = Query(sql);
    query->Open();
    // The list starts with one empty string for the column names, so an empty result still has
    // size 1, and the three rows of t give size 4.
    std::vector<std::string> rows(1);
    // The separator is left out while the header is still empty: a and b give "a|b", with no
    // leading bar.
    for (TField* field : query->Fields()) rows[0] += (rows[0].empty() ? "" : "|") + field->FieldName();
    for (std::string& line : test::Shown(*query)) rows.push_back(std::move(line));
    return rows;
  }

  std::unique_ptr<TComponent> FForm;
  TQLVDatabase* FDatabase = nullptr;
};

// Covers the columns and rows a view returns, the refusals on creation, and names already taken.
// Of the rows 1, 2 and 3, the condition a > 1 lets 2 and 3 through.
TEST_P(DDLViewRunTest, AViewGivesItsQueryRowsUnderItsColumnNames) {
  Exec(u"CREATE VIEW v AS SELECT a, b FROM t WHERE a > 1 WITH CHECK OPTION COMMENT 'big a'");
  EXPECT_EQ(Rows(u"SELECT * FROM v ORDER BY a"), (std::vector<std::string>{"a|b", "2|O'Brien", "3|z"}));
  Exec(u"CREATE VIEW named (x, y) AS SELECT a, b FROM t WHERE a = 1");
  EXPECT_EQ(Rows(u"SELECT * FROM named"), (std::vector<std::string>{"x|y", "1|x"}));
  // Three names for a query of two columns are refused with their own code.
  EXPECT_EQ(ExecCode(u"CREATE VIEW three (x, y, z) AS SELECT a, b FROM t"), 12577);
  EXPECT_NE(ExecCode(u"CREATE VIEW nowhere AS SELECT a FROM missing"), 0);
  // A failed CREATE VIEW must leave nothing behind under its name, so reading it has to fail as
  // well.
  EXPECT_NE(CodeOf([&] { Rows(u"SELECT * FROM nowhere"); }), 0);
  // The name is taken, unless IF NOT EXISTS lets it be.
  EXPECT_NE(ExecCode(u"CREATE VIEW v AS SELECT a FROM t"), 0);
  Exec(u"CREATE VIEW IF NOT EXISTS v AS SELECT a FROM t");
  // A table's name counts as taken too, and IF NOT EXISTS passes over it without an error.
  Exec(u"CREATE VIEW IF NOT EXISTS t AS SELECT a FROM t");
  // The header still shows both columns. Had the second statement replaced v, it would be just
  // "a".
  EXPECT_EQ(Rows(u"SELECT * FROM v ORDER BY a").front(), "a|b");
}

TEST_P(DDLViewRunTest, DroppedViewsAreGoneAndIfExistsPassesOverAMissingOne) {
  Exec(u"CREATE VIEW v AS SELECT a FROM t");
  Exec(u"CREATE VIEW w AS SELECT a FROM t");
  Exec(u"DROP VIEW v");
  Exec(u"DROP VIEW w CASCADE");
  EXPECT_NE(CodeOf([&] { Rows(u"SELECT * FROM v"); }), 0);
  Exec(u"DROP VIEW IF EXISTS v RESTRICT");
  Exec(u"DROP VIEW IF EXISTS never");
  // A view that is not there is an error on every store, the dropped one too.
  for (const char16_t* sql : {u"DROP VIEW v", u"DROP VIEW never", u"DROP VIEW never CASCADE"})
    EXPECT_EQ(ExecCode(sql), 12624) << WideToAnsi(sql);
  // The table itself stays.
  EXPECT_EQ(Rows(u"SELECT a FROM t").size(), 4u);
}

// A table is no view: DROP VIEW of its name is refused on every store and
// takes neither the table nor the views over it, even with CASCADE; IF
// EXISTS passes over it.
TEST_P(DDLViewRunTest, DropViewOfATablesNameDropsNothing) {
  // The view over t gives CASCADE something to take, so the last check would notice if it did.
  Exec(u"CREATE VIEW v AS SELECT a FROM t");
  for (const char16_t* sql : {u"DROP VIEW t", u"DROP VIEW t CASCADE", u"DROP VIEW T RESTRICT"})
    EXPECT_EQ(ExecCode(sql), 12624) << WideToAnsi(sql);
  Exec(u"DROP VIEW IF EXISTS t CASCADE");
  // Four lines are the header and the three rows, so table and view are both complete.
  EXPECT_EQ(Rows(u"SELECT a FROM t").size(), 4u);
  EXPECT_EQ(Rows(u"SELECT a FROM v").size(), 4u);
}

// The query text is stored and parsed again when the view is read. If the doubled quote were lost
// on the way, 'O'Brien' would no longer be one literal, and the view could not be read after
// reopening.
TEST_P(DDLViewRunTest, AQuotedTextInTheQueryReadsTheSameAfterReopening) {
  Exec(u"CREATE VIEW irish AS SELECT a FROM t WHERE b = 'O''Brien'");
  EXPECT_EQ(Rows(u"SELECT * FROM irish"), (std::vector<std::string>{"a", "2"}));
  // Closing and opening the same component must keep the view on both stores, the memory one
  // included.
  FDatabase->Close();
  FDatabase->Open();
  EXPECT_EQ(Rows(u"SELECT * FROM irish"), (std::vector<std::string>{"a", "2"}));
}

// Runs each TEST_P twice, with false for memory and true for disk. The lambda puts the store's
// name at the end of the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Stores, DDLViewRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace qlv
