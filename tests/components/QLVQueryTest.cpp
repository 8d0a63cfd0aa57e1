// The query component over a recording processor: "?" markers, preparing
// and releasing the processor, the database flags it holds, ExecSQL and its
// row count, the event veto, the errors, parameters handed to the engine,
// and the master link that re-runs the query on every scroll of the master.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/TableTestSupport.h"
#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVSQLProcessor.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVDataSource.h"
#include "platform/dataset/QLVField.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;

// What the recording processor was asked, over all its instances.
struct TQueryProcLog {
  // Equal counts of made and freed processors show that no query still holds one.
  int32_t Made = 0;
  int32_t Freed = 0;
  // One entry a run: the text and each parameter as "name=value" (value
  // "null" for a null), ';'-joined.
  std::vector<std::string> Runs;
  bool LastRequestLive = false;
  // The engine parameters of the last run.
  std::vector<TQLVBaseFieldType> Types;
  std::vector<std::string> Values;
  // The database parameters the last processor was made with.
  std::string MadeWith;
  // Runs inside every run, as a statement would.
  std::function<void()> OnRun;
};

// The factory is a plain function without access to the fixture, so the processors report through
// this global; each SetUp resets it.
TQueryProcLog gQueryLog;

// A processor that shows table t of the query's database for a SELECT and
// counts 3 rows changed for anything else; "FAIL" raises 30146.
class TQueryRecordingProcessor : public TQLVSQLProcessor {
 public:
  TQueryRecordingProcessor(TQLVQuery* query, bool caseInsensitive) : TQLVSQLProcessor(query) {
    FCaseInsensitive = caseInsensitive;
    ++gQueryLog.Made;
  }
  ~TQueryRecordingProcessor() override { ++gQueryLog.Freed; }

  TQLVCursor* OpenQuery(TQLVWideStringList* tableNames) override {
    TQLVSQLProcessor::OpenQuery(tableNames);
    gQueryLog.LastRequestLive = FRequestLive;
    // Line ends at the tail are cut so that the expected runs can be written as single lines.
    // Blanks and a closing semicolon stay.
    std::string run = WideToAnsi(FSqlText);
    while (!run.empty() && (run.back() == '\n' || run.back() == '\r')) run.pop_back();
    gQueryLog.Types.clear();
    gQueryLog.Values.clear();
    for (int32_t i = 0; i < FSQLParams->Count(); ++i) {
      TQLVSQLParam& param = *FSQLParams->GetValue(i);
      const std::string value = param.IsNull() ? "null" : param.AsString();
      run += ";" + WideToAnsi(param.Name()) + "=" + value;
      gQueryLog.Types.push_back(param.DataType());
      gQueryLog.Values.push_back(value);
    }
    // The run is recorded before the hook and before the refusal below, so a failing statement
    // shows up in the log too.
    gQueryLog.Runs.push_back(run);
    FNeverOpened = false;
    // A prepared processor runs many times; the cursor of the previous run is freed before the
    // next statement does anything.
    FResult.reset();
    if (gQueryLog.OnRun) gQueryLog.OnRun();
    if (FSqlText.find(u"FAIL") != std::u16string::npos) RaiseQLV(30146, "refused");
    // This rfind tests for a prefix: the text must start with "SELECT" in capitals. Other
    // statements return no cursor, only the count of 3.
    if (FSqlText.rfind(u"SELECT", 0) != 0) {
      FRowsAffected = 3;
      return nullptr;
    }
    // The processor keeps ownership of the cursor, so the returned pointer is good until its next
    // run or its destruction.
    FResult = std::make_unique<TQLVLocalCursor>();
    FResult->SetTableName(u"t");
    // The cursor works on the query's own session, which is how it sees table t of the in-memory
    // database.
    FResult->SetSession(FQLVQuery->GetBaseSession());
    FResult->SetInMemory(FQLVQuery->InMemory());
    FResult->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // The processor's answer decides whether the dataset can be written: read-only unless a live
    // result was requested.
    FReadOnly = !FRequestLive;
    return FResult.get();
  }

  static std::unique_ptr<TQLVSQLProcessor> Make(TQLVQuery* query, bool caseInsensitive,
                                                const TQLVSQLDatabaseParams* params) {
    // The parameters are written out as text, flags as 0 or 1, so a test can compare them all in
    // one string. "own" and "params 1" mean that the processor got the query's own session and its
    // own parameter list, by address.
    gQueryLog.MadeWith = params == nullptr ? "none"
                                           : std::string(params->Session == query->GetBaseSession() ? "own" : "other") +
                                                 " session, set " + std::to_string(params->ParamsSet) + ", " +
                                                 params->DatabaseName + ", memory " + std::to_string(params->InMemory) +
                                                 ", live " + std::to_string(params->RequestLive) + ", params " +
                                                 std::to_string(params->Params == &query->Params());
    return std::make_unique<TQueryRecordingProcessor>(query, caseInsensitive);
  }

 private:
  std::unique_ptr<TQLVLocalCursor> FResult;
};

class QLVQueryTest : public componenttest::TTableTest {
 protected:
  void SetUp() override {
    TTableTest::SetUp();
    gQueryLog = {};
    // The factory must be in place before a query is prepared or run, since that is when a
    // processor is made.
    SetSQLProcessorFactory(&TQueryRecordingProcessor::Make);
    MakeDatabase(TDataStore::Memory);
    CreateTable();
    Fill(5);
  }
  void TearDown() override {
    // The queries go first, because their destruction may still release processors and the
    // database, which the base class takes down last.
    FQueries.clear();
    // The factory is global, so it is removed to keep recording processors out of other tests.
    SetSQLProcessorFactory(nullptr);
    TTableTest::TearDown();
  }

  // The returned reference stays good when more queries are added: the vector may move its
  // pointers, but not the queries they own. The default name matters, because component errors
  // start with "Q1: ".
  TQLVQuery& MakeQuery(const std::u16string& sql, const std::string& name = "Q1") {
    auto query = std::make_unique<TQLVQuery>(FForm.get());
    query->SetName(name);
    query->SetDatabaseName("MEMORY");
    query->SetInMemory(true);
    // An empty text is not assigned at all, which leaves a query that never had a statement.
    if (!sql.empty()) query->SQL().SetText(sql);
    FQueries.push_back(std::move(query));
    return *FQueries.back();
  }

  static std::vector<std::string> ParamNames(const TQLVQuery& query) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < query.Params().Count(); ++i) names.push_back(query.Params().Items(i).Name());
    return names;
  }

  // Freed before the form and the database component.
  std::vector<std::unique_ptr<TQLVQuery>> FQueries;
};

// ---------------------------------------------------------------- text and parameters

TEST_F(QLVQueryTest, QuestionMarksBecomeNumberedParametersAndAQuotedOneStays) {
  // The first two markers stand outside quotes and are numbered from 0; the third is text and must
  // not be counted.
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t WHERE id = ? AND name = ? AND name <> '?'");
  EXPECT_EQ(ParamNames(query), (std::vector<std::string>{"QLV_MS_Param0", "QLV_MS_Param1"}));
  EXPECT_EQ(query.ParamCount(), 2);
  // A rewritten statement is put together again by the scanner, so quotes come back as double ones
  // and a semicolon closes it.
  EXPECT_EQ(WideToAnsi(query.Text()),
            "SELECT * FROM t WHERE id = :QLV_MS_Param0 AND name = :QLV_MS_Param1 AND name <> \"?\" ; \r\n");

  // Named markers make parameters of their own; values of kept names stay.
  query.ParamByName("QLV_MS_Param1").SetAsString("x");
  // The list is rebuilt from the new markers: QLV_MS_Param0 is gone, QLV_MS_Param1 keeps its
  // value, and :k and :K are one parameter under its first spelling.
  query.SQL().SetText(u"SELECT * FROM t WHERE name = :QLV_MS_Param1 OR id = :k OR id = :K");
  EXPECT_EQ(ParamNames(query), (std::vector<std::string>{"QLV_MS_Param1", "k"}));
  EXPECT_EQ(query.ParamByName("QLV_MS_Param1").AsString(), "x");

  // Without ParamCheck the list stays as it was.
  query.SetParamCheck(false);
  // The new marker :other is left out and the two old parameters remain, though neither is in the
  // text any more.
  query.SQL().SetText(u"SELECT * FROM t WHERE id = :other");
  EXPECT_EQ(ParamNames(query), (std::vector<std::string>{"QLV_MS_Param1", "k"}));
}

// Text the scanner refuses is refused to whoever set it, with its error;
// the query takes the next text as if nothing had happened.
TEST_F(QLVQueryTest, TextTheScannerRefusesIsReportedAndTheQueryStaysUsable) {
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t WHERE id = :low");
  // Opening first shows that even a text that is then refused closes the dataset.
  query.Open();
  try {
    query.SQL().SetText(u"\"");
    ADD_FAILURE() << "an unterminated quote was taken";
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "Q1: Unterminated quoted text in '\"\r\n'"); }
  EXPECT_FALSE(query.Active());
  test::ExpectCode(30060, [&] { query.SQL().SetText(u") = ?"); });
  // Adding a line goes through the same scan as replacing the whole text and raises the same code.
  test::ExpectCode(30060, [&] { query.SQL().Add(u") ?"); });
  query.SQL().SetText(u"SELECT * FROM t WHERE id > ?");
  // Numbering starts again at 0; markers in the refused texts have used up no numbers.
  query.ParamByName("QLV_MS_Param0").SetAsInteger(3);
  query.Open();
  EXPECT_TRUE(query.Active());
  // The first semicolon closes the rewritten statement, the second is the log's separator before
  // the parameter.
  EXPECT_EQ(gQueryLog.Runs.back(), "SELECT * FROM t WHERE id > :QLV_MS_Param0 ; ;QLV_MS_Param0=3");
}

// A text read with the component is rewritten once (a quoted "?" survives
// the rewrite and must not start another), and its parameters come from
// the stored list, not from the text.
TEST_F(QLVQueryTest, ATextReadWithTheComponentIsRewrittenOnceAndMakesNoParameters) {
  TQLVQuery& query = MakeQuery(u"");
  query.BeginLoading();
  query.SQL().SetText(u"SELECT '?' FROM t WHERE id = ?");
  // The marker gets its number in the text even though no parameter of that name is created while
  // loading.
  EXPECT_EQ(WideToAnsi(query.Text()), "SELECT \"?\" FROM t WHERE id = :QLV_MS_Param0 ; \r\n");
  EXPECT_EQ(query.ParamCount(), 0);
  query.Loaded();
}

TEST_F(QLVQueryTest, ParametersReachTheEngineInTheirTypesAndNullsStayUntyped) {
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t WHERE id = :i AND name = :s OR name = :w OR :b IS NULL OR :n IS NULL");
  query.ParamByName("i").SetAsInteger(7);
  query.ParamByName("s").SetAsString("abc");
  query.ParamByName("w").SetAsWideString(u"wide");
  // The type is set before the bytes so that the value is handed on as a blob.
  query.ParamByName("b").SetDataType(ftBlob);
  query.ParamByName("b").SetAsBytes({1, 2, 3});
  query.Open();
  // The count is asserted because the lines below index into both vectors.
  ASSERT_EQ(gQueryLog.Types.size(), 5u);
  EXPECT_EQ(gQueryLog.Types[0], bftSignedInt32);
  EXPECT_EQ(gQueryLog.Values[0], "7");
  EXPECT_EQ(gQueryLog.Values[1], "abc");
  EXPECT_TRUE(IsStringBaseFieldType(gQueryLog.Types[1]));
  EXPECT_TRUE(IsWideStringBaseFieldType(gQueryLog.Types[2]));
  EXPECT_EQ(gQueryLog.Values[2], "wide");
  EXPECT_EQ(gQueryLog.Types[3], bftBlob);
  EXPECT_EQ(gQueryLog.Values[3], "\x01\x02\x03");
  // Parameter n was never given a value or a type, so the engine gets a null of unknown type, not
  // a guessed one.
  EXPECT_EQ(gQueryLog.Types[4], bftUnknown);
  EXPECT_EQ(gQueryLog.Values[4], "null");
}

// ---------------------------------------------------------------- preparing and flags

TEST_F(QLVQueryTest, OpenShowsTheResultAndCloseLetsTheProcessorAndDatabaseGo) {
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t");
  query.Open();
  EXPECT_EQ(ShownIDs(query), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(query.DBFlag(kDBFlagOpen));
  EXPECT_EQ(FDatabase->DataSetCount(), 1);
  EXPECT_NE(query.StmtHandle(), nullptr);
  // Nothing asked for a live result, so the processor was told no and the dataset is read-only.
  EXPECT_TRUE(query.ReadOnly());
  EXPECT_FALSE(gQueryLog.LastRequestLive);
  EXPECT_EQ(gQueryLog.MadeWith, "own session, set 1, MEMORY, memory 1, live 0, params 1");
  query.Close();
  // The query was never prepared explicitly, so closing it drops the flags, the processor and its
  // place in the database's count.
  EXPECT_EQ(query.DBFlags(), 0);
  EXPECT_EQ(FDatabase->DataSetCount(), 0);
  EXPECT_EQ(query.StmtHandle(), nullptr);
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(gQueryLog.Freed, gQueryLog.Made);

  // Live on request: the processor is told, and its answer makes the
  // dataset writable.
  query.SetRequestLive(true);
  // The processor was freed at the close, so this open makes a new one, which receives the changed
  // setting.
  query.Open();
  EXPECT_TRUE(gQueryLog.LastRequestLive);
  EXPECT_EQ(gQueryLog.MadeWith, "own session, set 1, MEMORY, memory 1, live 1, params 1");
  EXPECT_FALSE(query.ReadOnly());
}

TEST_F(QLVQueryTest, PrepareHoldsTheDatabaseAndAQueryWithParametersKeepsItsProcessor) {
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t WHERE id > :low");
  // Preparing already creates the processor and takes hold of the database, before a parameter has
  // a value or a statement has run.
  query.Prepare();
  EXPECT_TRUE(query.Prepared());
  EXPECT_TRUE(query.DBFlag(kDBFlagPrepared));
  // A count of -1 means that no statement has run yet.
  EXPECT_EQ(query.RowsAffected(), -1);
  TQLVSQLProcessor* processor = query.StmtHandle();
  // Opening twice with different values shows that the parameters are read at each run, not once
  // when preparing.
  for (int32_t low : {1, 3}) {
    query.ParamByName("low").SetAsInteger(low);
    query.Open();
    query.Close();
  }
  // One processor ran both, with each value.
  EXPECT_EQ(query.StmtHandle(), processor);
  // The count is the real proof of reuse, since a new processor could happen to get the address of
  // a freed one.
  EXPECT_EQ(gQueryLog.Made, 1);
  EXPECT_EQ(gQueryLog.Runs, (std::vector<std::string>{"SELECT * FROM t WHERE id > :low;low=1",
                                                      "SELECT * FROM t WHERE id > :low;low=3"}));
  // The dataset is closed, but the prepared flag still holds the database until UnPrepare.
  EXPECT_EQ(FDatabase->DataSetCount(), 1);
  query.UnPrepare();
  EXPECT_EQ(query.StmtHandle(), nullptr);
  EXPECT_EQ(query.DBFlags(), 0);
  EXPECT_EQ(FDatabase->DataSetCount(), 0);
}

TEST_F(QLVQueryTest, APreparedQueryWithoutParametersPreparesAgainAfterEachClose) {
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t");
  query.Prepare();
  for (int32_t i = 0; i < 2; ++i) {
    query.Open();
    EXPECT_EQ(ShownIDs(query).size(), 5u);
    query.Close();
    // Without parameters the close frees the processor, yet the query goes on reporting itself as
    // prepared, and the next open makes another.
    EXPECT_EQ(query.StmtHandle(), nullptr);
    EXPECT_TRUE(query.Prepared());
  }
  // Prepare makes the first processor and the first open uses it; the second open makes the
  // second. A third would mean that the prepared one was wasted.
  EXPECT_EQ(gQueryLog.Made, 2);
  EXPECT_EQ(query.RowsAffected(), -1);
}

TEST_F(QLVQueryTest, AnEqualTextKeepsTheQueryOpenAndAnotherClosesAndUnprepares) {
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t WHERE id > :low");
  query.Prepare();
  query.Open();
  // A separate list with the same line is used, so the comparison has to be by content, not by
  // object.
  TQLVWideStringList same;
  same.SetText(u"SELECT * FROM t WHERE id > :low");
  query.SetSQL(same);
  EXPECT_TRUE(query.Active());
  EXPECT_TRUE(query.Prepared());
  TQLVWideStringList other;
  other.SetText(u"SELECT * FROM t");
  // A different text closes the dataset, releases the processor and gives up the hold on the
  // database in one step.
  query.SetSQL(other);
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.DBFlags(), 0);
  // This statement has no "?", so it is kept as written, without the closing semicolon that the
  // rewrite adds.
  EXPECT_EQ(WideToAnsi(query.Text()), "SELECT * FROM t\r\n");
}

// A statement may drop the very database its query runs on: the component
// then closes its engine session without touching the object, and a later
// open connects afresh. While the object is there the component stays open.
TEST_F(QLVQueryTest, ASessionWhoseDatabaseWentAwayClosesWithoutIt) {
  // The form is passed as owner, and nothing in this test deletes the component.
  auto* component = new TQLVDatabase(FForm.get());
  component->SetName("x");
  component->SetInMemory(true);
  component->SetDatabaseName("X");
  TQLVQuery& query = MakeQuery(u"UPDATE t SET name = 'x'", "Q2");
  query.SetInMemory(true);
  query.SetDatabaseName("X");
  // The first run connects the component and leaves it connected, because its database object can
  // still be found afterwards.
  query.ExecSQL();
  EXPECT_TRUE(component->Connected());

  TQLVDatabaseData* dropped = nullptr;
  // Renaming the object during the run imitates a dropped database: when the query lets go, a
  // search for "X" finds nothing.
  gQueryLog.OnRun = [&] {
    dropped = FindDatabaseData(true, false, "X", u"");
    dropped->SetDatabaseNames("X dropped", u"");
  };
  query.ExecSQL();
  // The hook is cleared so that the last run below finds the new object undisturbed; it also
  // refers to a local variable that ends with this test.
  gQueryLog.OnRun = nullptr;
  EXPECT_FALSE(component->Connected());
  EXPECT_EQ(query.DBFlags(), 0);
  // Its session was never disconnected from the object it left.
  EXPECT_EQ(dropped->SessionsCount(), 1);
  query.ExecSQL();
  EXPECT_TRUE(component->Connected());
  // The later run connects to a new object under the old name, not to the renamed one.
  EXPECT_NE(FindDatabaseData(true, false, "X", u""), dropped);
}

// On a file the query finds its database object by the component's file
// name: letting go keeps the component's session as it was.
class QLVQueryDiskTest : public componenttest::TTableTest {
 protected:
  // No database is made here, unlike in the fixture above, because the test picks its own kind of
  // store.
  void SetUp() override {
    TTableTest::SetUp();
    gQueryLog = {};
    SetSQLProcessorFactory(&TQueryRecordingProcessor::Make);
  }
  void TearDown() override {
    SetSQLProcessorFactory(nullptr);
    TTableTest::TearDown();
  }
};

TEST_F(QLVQueryDiskTest, AnEncryptedFileDatabaseStaysConnectedAfterTheQueryLetsGo) {
  MakeDatabase(TDataStore::Encrypted);
  CreateTable();
  Fill(3);
  // A local query is destroyed when the test body ends, before TearDown takes the form and the
  // database away.
  TQLVQuery query(FForm.get());
  query.SetDatabaseName("db");
  query.SQL().SetText(u"SELECT * FROM t");
  // The second round proves that the connection is still usable after the first release, not
  // merely reported as open.
  for (int32_t i = 0; i < 2; ++i) {
    query.Open();
    EXPECT_EQ(ShownIDs(query), (std::vector<int32_t>{1, 2, 3}));
    query.Close();
    EXPECT_EQ(query.DBFlags(), 0);
    EXPECT_TRUE(FDatabase->Connected());
  }
  const TQLVDatabaseData* file = FindDatabaseData(false, false, FDatabase->DatabaseFileNameAnsi(), u"");
  ASSERT_NE(file, nullptr);
  // One session remains, the component's own; a second would mean that the query left one behind.
  // The cast is needed because SessionsCount cannot be called on a const object.
  EXPECT_EQ(const_cast<TQLVDatabaseData*>(file)->SessionsCount(), 1);
}

// ---------------------------------------------------------------- ExecSQL

TEST_F(QLVQueryTest, ExecSQLCountsTheRowsAndKeepsTheCountAfterRelease) {
  TQLVQuery& query = MakeQuery(u"UPDATE t SET name = 'x'");
  EXPECT_EQ(query.RowsAffected(), -1);
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 3);
  // The processor is already gone, so the query must have taken over the count before freeing it.
  EXPECT_EQ(query.StmtHandle(), nullptr);
  EXPECT_EQ(query.DBFlags(), 0);
  EXPECT_EQ(FDatabase->DataSetCount(), 0);

  // Prepared: -1 until it runs, then the processor's count, kept when it
  // goes.
  query.Prepare();
  // Preparing again resets the 3 of the earlier run to -1.
  EXPECT_EQ(query.RowsAffected(), -1);
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 3);
  // For a prepared query ExecSQL keeps the processor; UnPrepare then frees it and the count is
  // kept once more.
  EXPECT_NE(query.StmtHandle(), nullptr);
  query.UnPrepare();
  EXPECT_EQ(query.RowsAffected(), 3);

  // A failing run passes the processor's error on and leaves nothing held.
  query.SQL().SetText(u"UPDATE FAIL");
  EXPECT_EQ(test::CodeOf([&] { query.ExecSQL(); }), 30146);
  EXPECT_EQ(query.DBFlags(), 0);
  EXPECT_EQ(gQueryLog.Freed, gQueryLog.Made);
}

TEST_F(QLVQueryTest, ExecSQLOnAnOpenQueryRaisesAndRunsNothing) {
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t");
  query.Open();
  // The open itself was logged as a run, so the later comparison is against this number, not
  // against zero.
  const size_t runs = gQueryLog.Runs.size();
  EXPECT_EQ(DatabaseErrorOf([&] { query.ExecSQL(); }), "Q1: Cannot perform this operation on an open dataset");
  EXPECT_EQ(gQueryLog.Runs.size(), runs);
  EXPECT_TRUE(query.Active());
}

// ---------------------------------------------------------------- errors and events

TEST_F(QLVQueryTest, MissingTextOpenDatasetAndMissingProcessorAreReported) {
  TQLVQuery& query = MakeQuery(u"");
  // The same missing text has two codes: 20034 from Open and ExecSQL, 30142 from Prepare.
  EXPECT_EQ(test::ExpectCode(20034, [&] { query.Open(); }), "No SQL statement available - Native error: 20034");
  EXPECT_EQ(test::CodeOf([&] { query.ExecSQL(); }), 20034);
  EXPECT_EQ(test::ExpectCode(30142, [&] { query.Prepare(); }), "No SQL statement available - Native error: 30142");
  // Blanks and line breaks alone count as no statement.
  query.SQL().SetText(u"  \r\n ");
  EXPECT_EQ(test::CodeOf([&] { query.Prepare(); }), 30142);
  // A failed Prepare holds nothing.
  EXPECT_EQ(query.DBFlags(), 0);
  EXPECT_FALSE(query.Prepared());

  query.SQL().SetText(u"SELECT * FROM t");
  query.Open();
  EXPECT_EQ(test::ExpectCode(30141, [&] { query.Prepare(); }),
            "Cannot perform this operation on an open dataset - Native error: 30141");
  // UnPrepare is refused on an open dataset with the same code as Prepare, and the dataset stays
  // open.
  EXPECT_EQ(test::CodeOf([&] { query.UnPrepare(); }), 30141);
  EXPECT_TRUE(query.Active());
  query.Close();

  // Without a factory no processor can be made. The open fails and must give back the database
  // hold it may have taken on the way.
  SetSQLProcessorFactory(nullptr);
  EXPECT_EQ(DatabaseErrorOf([&] { query.Open(); }), "Error - SQL processor is switched off by compiler directives");
  EXPECT_EQ(query.DBFlags(), 0);
}

TEST_F(QLVQueryTest, BeforeExecuteSQLCanVetoTheRunAndAfterExecuteSQLFollowsIt) {
  TQLVQuery& query = MakeQuery(u"SELECT * FROM t");
  bool veto = true;
  std::vector<std::string> seen;
  // Both handlers refer to local variables of this test, so they must be removed before it ends;
  // the database component lives on into TearDown.
  FDatabase->BeforeExecuteSQL = [&](TComponent& sender, bool& abort) {
    seen.push_back("before " + sender.Name());
    abort = veto;
  };
  FDatabase->AfterExecuteSQL = [&](TComponent& sender) { seen.push_back("after " + sender.Name()); };
  EXPECT_EQ(DatabaseErrorOf([&] { query.Open(); }), "Q1: Execute SQL script is blocked by database event");
  EXPECT_EQ(DatabaseErrorOf([&] { query.ExecSQL(); }), "Q1: Execute SQL script is blocked by database event");
  // The event is asked before a processor is created, so a veto costs nothing and leaves nothing
  // to release.
  EXPECT_EQ(gQueryLog.Made, 0);
  EXPECT_EQ(query.DBFlags(), 0);
  veto = false;
  query.Open();
  // Three attempts give three calls before, but only the one that was allowed to run gives a call
  // after.
  EXPECT_EQ(seen, (std::vector<std::string>{"before Q1", "before Q1", "before Q1", "after Q1"}));
  FDatabase->BeforeExecuteSQL = nullptr;
  FDatabase->AfterExecuteSQL = nullptr;
}

// ---------------------------------------------------------------- master link

class QLVQueryMasterTest : public QLVQueryTest {
 protected:
  void SetUp() override {
    QLVQueryTest::SetUp();
    FMaster = &MakeTable(u"t", "Master");
    // The index puts the master in id order, so each Next moves to the next higher id and the
    // expected values are predictable.
    FMaster->SetIndexName(u"by_id");
    FMaster->Open();
    FSource = std::make_unique<TDataSource>(FForm.get());
    FSource->SetDataSet(FMaster);
  }
  void TearDown() override {
    // The detail query is linked to the source, so the queries are freed before it. The base class
    // clears the same vector again, which does nothing when it is empty.
    FQueries.clear();
    FSource.reset();
    QLVQueryTest::TearDown();
  }

  TQLVTable* FMaster = nullptr;
  std::unique_ptr<TDataSource> FSource;
};

TEST_F(QLVQueryMasterTest, EachScrollOfTheMasterRerunsTheDetailWithTheMastersValue) {
  TQLVQuery& detail = MakeQuery(u"SELECT * FROM t WHERE id = :id");
  // The link works by name: the parameter :id takes its value from the master's field id.
  detail.SetDataSource(FSource.get());
  detail.Prepare();
  detail.Open();
  // One run from the open and one from each of three scrolls make four, with the ids 1 to 4.
  for (int32_t i = 0; i < 3; ++i) FMaster->Next();
  EXPECT_EQ(gQueryLog.Runs,
            (std::vector<std::string>{"SELECT * FROM t WHERE id = :id;id=1", "SELECT * FROM t WHERE id = :id;id=2",
                                      "SELECT * FROM t WHERE id = :id;id=3", "SELECT * FROM t WHERE id = :id;id=4"}));
  // The master's value was lent, not given: the parameter stays unbound.
  EXPECT_FALSE(detail.ParamByName("id").Bound());
  std::vector<TField*> masterFields, detailFields;
  // The two lists run in parallel, so the master's field and the detail's field at one index
  // belong together.
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], FMaster->FindField("id"));
  EXPECT_EQ(detailFields, (std::vector<TField*>{detail.FindField("id")}));
}

TEST_F(QLVQueryMasterTest, AFieldChangeOrTheKeyStateOfTheMasterRerunsNothing) {
  TQLVQuery& detail = MakeQuery(u"SELECT * FROM t WHERE id = :id");
  detail.SetDataSource(FSource.get());
  detail.Open();
  FMaster->Edit();
  // The count is taken after Edit, so that only the effect of the field change is measured.
  const size_t runs = gQueryLog.Runs.size();
  FMaster->FieldByName("name").SetAsString("changed");
  EXPECT_EQ(gQueryLog.Runs.size(), runs);
  FMaster->Cancel();
  // Cancel may notify the detail in its own right, so the count is taken anew before the key state
  // is tested.
  const size_t afterCancel = gQueryLog.Runs.size();
  // In the key state the master's fields hold search values and not a record, so a change notice
  // must not send them to the detail.
  FMaster->SetKey();
  FMaster->DataEvent(deDataSetChange);
  EXPECT_EQ(gQueryLog.Runs.size(), afterCancel);
  FMaster->Cancel();
}

TEST_F(QLVQueryMasterTest, AnInactiveDetailStaysClosedAndACircularLinkIsRefused) {
  TQLVQuery& detail = MakeQuery(u"SELECT * FROM t WHERE id = :id");
  detail.SetDataSource(FSource.get());
  FMaster->Close();
  // Opening and scrolling the master must not open a detail that nobody opened.
  FMaster->Open();
  FMaster->Next();
  EXPECT_FALSE(detail.Active());
  EXPECT_TRUE(gQueryLog.Runs.empty());

  TDataSource own(FForm.get());
  // The source shows the detail itself; accepting it as the detail's master would make the query
  // re-run on its own scrolls.
  own.SetDataSet(&detail);
  EXPECT_EQ(DatabaseErrorOf([&] { detail.SetDataSource(&own); }), "Q1: Circular datalinks are not allowed");
  // The source is a local and the query outlives it, so the two are parted before the source goes.
  own.SetDataSet(nullptr);
}

}  // namespace
}  // namespace qlv
