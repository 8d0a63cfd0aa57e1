// START TRANSACTION, COMMIT and ROLLBACK over the session of a MEMORY
// database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataChangeFixture.h"
#include "engine/sql/QLVSQLTransaction.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;
using TransactionRows = std::vector<std::string>;

// Runs transaction statements through a session and then checks both the stored rows and the
// database's InTransaction() flag. SetUp gives each test a table t holding the row 1|10|x and an
// empty table u. Tests send several statements at once with Script, or a single one with Exec
// where its error matters. A transaction opened in one call is still open in the next, so the
// order of calls within a test counts.
class SQLTransactionTest : public test::TDataChangeTest {
 protected:
  void SetUp() override {
    TDataChangeTest::SetUp();
    MakeT(1);
    auto u = Component(u"u");
    u->FieldDefs().Add("k", ftInteger);
    // The unique key on k is what makes a second INSERT of 1 into u fail.
    u->IndexDefs().Add({"ByK", "k", "", "", ixPrimary | ixUnique});
    u->CreateTable();
  }
};

TEST_F(SQLTransactionTest, RollbackLeavesTheTableAsItWas) {
  Script(u"START TRANSACTION; INSERT INTO t VALUES (2, 20, 'y'); UPDATE t SET s = 'z'; DELETE FROM t WHERE a = 1;"
         u"ROLLBACK");
  EXPECT_EQ(TableRows(), (TransactionRows{"1|10|x"}));
  EXPECT_FALSE(FDatabase->InTransaction());
}

TEST_F(SQLTransactionTest, CommitKeepsTheChanges) {
  Script(u"START TRANSACTION; INSERT INTO t VALUES (2, 20, 'y'); COMMIT WORK");
  Script(u"START TRANSACTION; UPDATE t SET s = 'z' WHERE a = 1; COMMIT FLUSH");
  EXPECT_EQ(TableRows(), (TransactionRows{"1|10|z", "2|20|y"}));
  EXPECT_FALSE(FDatabase->InTransaction());
}

// A refused row fails its statement only: the transaction stays open and
// its other rows commit.
TEST_F(SQLTransactionTest, RefusedInsertLeavesTheTransactionOpen) {
  Script(u"START TRANSACTION; INSERT INTO u VALUES (1)");
  EXPECT_ANY_THROW(Exec(u"INSERT INTO u VALUES (1)"));
  EXPECT_TRUE(FDatabase->InTransaction());
  Script(u"INSERT INTO u VALUES (2); COMMIT");
  EXPECT_EQ(TableRows(u"u"), (TransactionRows{"1", "2"}));
}

TEST_F(SQLTransactionTest, Errors) {
  EXPECT_EQ(ExpectCode(10846, [&] { Exec(u"START WORK"); }),
            "SQL token expected, but 'WORK' found at line 1, column 7 - Native error: 10846");
  // With nothing after START the code is 10845; a wrong word there gives 10846 and names the word.
  ExpectCode(10845, [&] { Exec(u"START"); });
  // COMMIT and ROLLBACK must run here, before any transaction is open, to raise their codes.
  ExpectCode(10816, [&] { Exec(u"COMMIT"); });
  ExpectCode(10818, [&] { Exec(u"ROLLBACK"); });
  Exec(u"START TRANSACTION");
  ExpectCode(10814, [&] { Exec(u"START TRANSACTION"); });
  Exec(u"ROLLBACK");
  // This comes last because the flag stays set: from here on all three statements fail with 50563.
  withoutSession = true;
  for (const char16_t* sql : {u"START TRANSACTION", u"COMMIT", u"ROLLBACK"}) {
    SCOPED_TRACE(WideToAnsi(sql));
    ExpectCode(50563, [&] { Exec(sql); });
  }
}

TEST_F(SQLTransactionTest, CommitCopiesItsFlush) {
  TQLVLexer lexer(u"COMMIT FLUSH", nullptr);
  lexer.GetNextCommand();
  auto commit = TQLVSQLCommand::Create<TQLVCommit>(&lexer, Defaults(), nullptr);
  EXPECT_TRUE(commit->FlushFileBuffers());
  auto copy = commit->MakeCopy(nullptr, nullptr);
  EXPECT_TRUE(static_cast<TQLVCommit&>(*copy).FlushFileBuffers());
}

}  // namespace
}  // namespace qlv
