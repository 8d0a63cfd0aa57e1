// The dataset components' answers to a multi-tier provider, asked by a
// stand-in provider: its statements with " @ "-quoted names run through a
// query, transactions hold flag 10, OnUpdateRecord decides an update, and
// the table answers with its name, keys, order and parameter ranges.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TableOperatorFixture.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVProviderSupport.h"
#include "engine/components/QLVQuery.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "platform/dataset/QLVParams.h"

namespace qlv {
namespace {

// What a provider does with a dataset, through the hooks only.
class TProviderStandIn {
 public:
  explicit TProviderStandIn(TDataSet& dataSet) : LDataSet(dataSet) {}
  // The statement with every name quoted the dataset's way.
  std::string Quoted(const std::string& name) const {
    return LDataSet.PSGetQuoteChar() + name + LDataSet.PSGetQuoteChar();
  }
  int32_t Run(const std::string& sql, TParams* params) {
    std::unique_ptr<TDataSet> none;
    return LDataSet.PSExecuteStatement(sql, params, none);
  }
  // One update: the dataset's handler first; else the provider's own
  // statement, inside a transaction.
  bool Apply(TUpdateKind kind, TDataSet& delta, const std::string& sql, TParams* params) {
    LDataSet.PSStartTransaction();
    try {
      if (!LDataSet.PSUpdateRecord(kind, &delta)) Run(sql, params);
    } catch (...) {
      LDataSet.PSEndTransaction(false);
      throw;
    }
    LDataSet.PSEndTransaction(true);
    return true;
  }

 private:
  TDataSet& LDataSet;
};

class QLVProviderTest : public test::TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    MakeT(5);  // a 1..5, b = 10 a
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    FTable = Component(u"t");
  }
  void TearDown() override {
    FTable.reset();
    SetSQLProcessorFactory(nullptr);
    TTableOperatorTest::TearDown();
  }
  int32_t BOf(int32_t a) {
    auto reader = Component(u"t");
    reader->Open();
    for (reader->First(); !reader->Eof(); reader->Next())
      if (reader->FieldByName("a").AsInteger() == a) return reader->FieldByName("b").AsInteger();
    return -1;
  }
  std::unique_ptr<TQLVTable> FTable;
};

TEST(QLVProviderStatementTest, QuotedNamesBecomeBracketedNames) {
  EXPECT_EQ(ConvertProviderStatement(u"SELECT * FROM @ T @ WHERE @ A @ = :P"),
            u"SELECT * FROM [T] WHERE [A] = :P ;\r\n");
  EXPECT_EQ(ConvertProviderStatement(u"DELETE FROM @ T @ WHERE s = 'it''s';UPDATE @ U @ SET a=1"),
            u"DELETE FROM [T] WHERE s = \"it's\" ;\r\nUPDATE [U] SET a = 1 ;\r\n");
  // The text ends inside a pair: the command ends there.
  EXPECT_EQ(ConvertProviderStatement(u"SELECT a FROM @ T"), u"SELECT a FROM [T] ;\r\n");
  EXPECT_EQ(ConvertProviderStatement(u""), u"");
}

TEST_F(QLVProviderTest, AStatementRunsWithItsParametersAndLeavesFlagTenClear) {
  TProviderStandIn provider(*FTable);
  EXPECT_EQ(FTable->PSGetQuoteChar(), " @ ");
  EXPECT_TRUE(FTable->PSIsSQLBased());
  EXPECT_TRUE(FTable->PSIsSQLSupported());
  TParams params;
  params.CreateParam(ftInteger, "NEWB").SetAsInteger(77);
  params.CreateParam(ftInteger, "KEY").SetAsInteger(2);
  const std::string sql = "UPDATE " + provider.Quoted("t") + " SET " + provider.Quoted("b") + " = :B WHERE " +
                          provider.Quoted("a") + " = :A";
  EXPECT_EQ(provider.Run(sql, &params), 1);
  EXPECT_EQ(BOf(2), 77);
  EXPECT_FALSE(FTable->DBFlag(kDBFlagProviderTransaction));
  EXPECT_EQ(FTable->DBFlags(), 0);
  // Without a result set of its own, a query the caller hands in is used
  // and left to it.
  std::unique_ptr<TDataSet> result;
  EXPECT_EQ(FTable->PSExecuteStatement("DELETE FROM t WHERE a = 5", nullptr, result), 1);
  EXPECT_EQ(BOf(5), -1);
  EXPECT_EQ(result, nullptr);
  EXPECT_THROW(FTable->PSExecuteStatement("DELETE FROM nothere", nullptr), EDatabaseError);
  EXPECT_THROW(provider.Run("SELECT FROM", nullptr), EQLVException);
  EXPECT_EQ(FTable->DBFlags(), 0);
}

TEST_F(QLVProviderTest, UpdatesGoThroughTheHandlerOrTheStatement) {
  TProviderStandIn provider(*FTable);
  auto delta = Component(u"t");
  TUpdateKind seen = ukInsert;
  bool held = false;
  bool inTransaction = false;
  FTable->OnUpdateRecord = [&](TDataSet&, TUpdateKind kind, TUpdateAction& action) {
    seen = kind;
    EXPECT_EQ(action, uaFail);
    held = FTable->DBFlag(kDBFlagProviderTransaction);
    inTransaction = FTable->PSInTransaction();
  };
  EXPECT_FALSE(FTable->PSUpdateRecord(ukModify, delta.get()));
  EXPECT_EQ(seen, ukModify);
  EXPECT_FALSE(held);
  // The handler leaves uaFail: the provider's own statement runs.
  EXPECT_TRUE(provider.Apply(ukDelete, *delta, "DELETE FROM t WHERE a = 1", nullptr));
  EXPECT_EQ(seen, ukDelete);
  EXPECT_TRUE(held);
  EXPECT_TRUE(inTransaction);
  EXPECT_EQ(BOf(1), -1);
  EXPECT_FALSE(FTable->DBFlag(kDBFlagProviderTransaction));
  EXPECT_FALSE(FTable->PSInTransaction());

  FTable->OnUpdateRecord = [](TDataSet&, TUpdateKind, TUpdateAction& action) { action = uaApplied; };
  EXPECT_TRUE(provider.Apply(ukDelete, *delta, "DELETE FROM t WHERE a = 2", nullptr));
  EXPECT_EQ(BOf(2), 20);

  // A failed statement rolls the provider's transaction back.
  FTable->OnUpdateRecord = nullptr;
  EXPECT_FALSE(FTable->PSUpdateRecord(ukModify, delta.get()));
  EXPECT_THROW(provider.Apply(ukModify, *delta, "UPDATE t SET nothere = 1", nullptr), std::exception);
  EXPECT_FALSE(FTable->DBFlag(kDBFlagProviderTransaction));
  EXPECT_FALSE(FTable->PSInTransaction());
}

TEST_F(QLVProviderTest, TheTableAnswersWithItsNameKeysOrderAndRanges) {
  auto keyed = Component(u"k");
  keyed->FieldDefs().Add("id", ftInteger, 0, true);
  keyed->FieldDefs().Add("v", ftInteger);
  keyed->IndexDefs().Add({"ByV", "v", "", "", 0});
  keyed->IndexDefs().Add({"Pk", "id", "", "", ixPrimary | ixUnique});
  keyed->CreateTable();
  keyed->Open();
  for (int32_t i = 1; i <= 6; ++i) {
    keyed->Append();
    keyed->FieldByName("id").SetAsInteger(i);
    keyed->FieldByName("v").SetAsInteger(i % 3);
    keyed->Post();
  }
  keyed->Close();

  EXPECT_EQ(keyed->PSGetTableName(), u"k");
  EXPECT_EQ(keyed->PSGetKeyFields(), "id");
  EXPECT_EQ(keyed->PSGetIndexDefs(ixPrimary)->Count(), 1);
  EXPECT_EQ(keyed->PSGetIndexDefs(0)->Count(), 2);
  std::unique_ptr<TIndexDef> order = keyed->PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Name, "Pk");
  keyed->SetIndexName(u"ByV");
  EXPECT_EQ(keyed->PSGetDefaultOrder()->Name, "ByV");

  // Parameters open the table on their range: unnamed by index position.
  TParams params;
  params.CreateParam(ftInteger, "").SetAsInteger(2);
  keyed->PSSetParams(params);
  EXPECT_TRUE(keyed->Active());
  EXPECT_EQ(keyed->RecordCount(), 2);
  TParams none;
  keyed->PSSetParams(none);
  EXPECT_EQ(keyed->RecordCount(), 6);
  keyed->Close();

  keyed->PSSetCommandText(u"");
  EXPECT_EQ(keyed->PSGetTableName(), u"k");
  keyed->PSSetCommandText(u"t");
  EXPECT_EQ(keyed->PSGetTableName(), u"t");
  EXPECT_EQ(keyed->PSGetKeyFields(), "");
  EXPECT_EQ(keyed->PSGetDefaultOrder(), nullptr);
}

}  // namespace
}  // namespace qlv
