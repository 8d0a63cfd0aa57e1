// The batch move: records of a source dataset appended, updated, deleted
// or copied into a destination table in transactions of CommitCount
// records, with its counters, side tables and error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/TableTestSupport.h"
#include "engine/components/QLVBatchMove.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;

// Each test calls MakeTables first, sets options on FMove, runs Execute and then checks the
// counters and the ids left in the destination. The ids are read through a separate table
// component, so the check does not rest on the position or state of FDest. The source stays open
// while moves run, and FDest starts closed, so a test that needs an index on it can still name
// one.
class QLVBatchMoveTest : public componenttest::TTableTest, public ::testing::WithParamInterface<TDataStore> {
 protected:
  // src with ids 1 .. rows, open in id order; the empty destination t.
  void MakeTables(int32_t rows) {
    MakeDatabase(GetParam());
    CreateTable(u"src");
    CreateTable(u"t");
    Fill(rows, u"src");
    TQLVTable& source = MakeTable(u"src", "Src");
    source.SetIndexName(u"by_id");
    source.Open();
    FSource = &source;
    FDest = &MakeTable(u"t", "Dest");
    FMove = std::make_unique<TQLVBatchMove>(FForm.get());
    FMove->SetName("BM");
    FMove->SetSource(FSource);
    FMove->SetDestination(FDest);
  }
  void TearDown() override {
    // The move was built with FForm as its owner and points at the tables, so it is released
    // before the base teardown runs.
    FMove.reset();
    TTableTest::TearDown();
  }
  // Field 0 of every record of `table` in id order.
  std::vector<int32_t> IDs(const std::u16string& table) {
    // The size of FTables goes into the component name to keep several readers made in one test
    // apart.
    TQLVTable& reader = MakeTable(table, "R" + std::to_string(FTables.size()));
    reader.SetIndexName(u"by_id");
    reader.Open();
    std::vector<int32_t> ids = ShownIDs(reader);
    reader.Close();
    return ids;
  }
  static std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> ids;
    // Both ends belong to the result: Range(5, 14) gives ten ids. With from above to the list is
    // empty.
    for (int32_t i = from; i <= to; ++i) ids.push_back(i);
    return ids;
  }
  // Renames every source record "x<id>".
  void RenameSource() {
    for (FSource->First(); !FSource->Eof(); FSource->Next()) {
      FSource->Edit();
      // The id stays as it was, so posting does not shift the record in the id order and Next goes
      // on to the following one.
      FSource->FieldByName("name").SetAsString("x" + std::to_string(FSource->FieldByName("id").AsInteger()));
      FSource->Post();
    }
    // The loop ends at Eof; the source goes back to its first record for the move that follows.
    FSource->First();
  }

  TQLVTable* FSource = nullptr;
  TQLVTable* FDest = nullptr;
  std::unique_ptr<TQLVBatchMove> FMove;
};

TEST_P(QLVBatchMoveTest, CommitsEveryCommitCountRecordsAndAtTheEnd) {
  MakeTables(2500);
  FMove->CommitCount = 1000;
  std::vector<int64_t> outside;  // records after which no transaction was open
  int64_t calls = 0;
  FMove->OnProgress = [&](TComponent&, double progress, TQLVTableOperation operation, bool&) {
    ++calls;
    EXPECT_EQ(operation, tbopBatchAppend);
    // Progress is a fraction of the whole, reported once per record: 1/2500 = 0.0004 at the first
    // call and 1.0 at the last.
    EXPECT_DOUBLE_EQ(progress, static_cast<double>(calls) / 2500);
    if (!FDest->Database()->InTransaction()) outside.push_back(calls);
  };
  FMove->Execute();
  // The calls at 1000 and 2000 come just after a commit, before the next transaction starts. At
  // call 2500 the last 500 records are still uncommitted, so that number is missing here although
  // all of them arrive.
  EXPECT_EQ(outside, (std::vector<int64_t>{1000, 2000}));
  EXPECT_EQ(FMove->MovedCount(), 2500);
  // Execute opened the destination itself and closes it again.
  EXPECT_FALSE(FDest->Active());
  EXPECT_EQ(IDs(u"t"), Range(1, 2500));
  // The source was open: back on its record.
  EXPECT_EQ(ShownInt(*FSource, 0), 1);
}

TEST_P(QLVBatchMoveTest, ARecordCountStartsAtTheSourcesRecord) {
  MakeTables(20);
  FSource->MoveBy(4);
  ASSERT_EQ(ShownInt(*FSource, 0), 5);
  // Ten records from id 5 on are ids 5 to 14. The source then returns to 5, not to its first
  // record.
  FMove->RecordCount = 10;
  FMove->Execute();
  EXPECT_EQ(IDs(u"t"), Range(5, 14));
  EXPECT_EQ(ShownInt(*FSource, 0), 5);
}

TEST_P(QLVBatchMoveTest, ParametersAreChecked) {
  MakeTables(3);
  // FDest has no index name yet, and an update needs an index to find the record that matches each
  // source record.
  FMove->Mode = batUpdate;
  EXPECT_EQ(DatabaseErrorOf([&] { FMove->Execute(); }),
            "BM: Invalid batch move - destination table should have active index for this mode");
  EXPECT_EQ(FMove->MovedCount(), 0);
  EXPECT_TRUE(IDs(u"t").empty());
  EXPECT_FALSE(FDest->Active());
  // The mode is still batUpdate without an index, so getting the commit count error shows that
  // this check comes before the index check.
  FMove->CommitCount = 0;
  EXPECT_EQ(DatabaseErrorOf([&] { FMove->Execute(); }), "BM: Invalid batch move commit count");
  // CommitCount is still 0 here: a missing destination is reported ahead of it.
  FMove->SetDestination(nullptr);
  EXPECT_EQ(DatabaseErrorOf([&] { FMove->Execute(); }), "BM: Invalid batch move parameters");
}

TEST_P(QLVBatchMoveTest, ATooLongTextIsAProblem) {
  MakeTables(12);
  // short(id, name string(8)); the names of records 10 to 12 do not fit.
  for (FSource->First(); !FSource->Eof(); FSource->Next()) {
    // Names such as n9 fit into 8 characters; the 13 characters written below do not.
    if (FSource->FieldByName("id").AsInteger() < 10) continue;
    FSource->Edit();
    FSource->FieldByName("name").SetAsString("much too long");
    FSource->Post();
  }
  FSource->First();
  TQLVTable& shortTable = MakeTable(u"short", "Short");
  shortTable.FieldDefs().Add("id", ftInteger);
  shortTable.FieldDefs().Add("name", ftString, 8);
  shortTable.IndexDefs().Add({"by_id", "id", "", "", ixUnique});
  shortTable.CreateTable();
  FMove->SetDestination(&shortTable);
  // Ids 1 to 5 are committed. Ids 6 to 9 are in the second transaction when record 10 fails, so
  // they are rolled back and five remain.
  FMove->CommitCount = 5;
  EXPECT_EQ(DatabaseErrorOf([&] { FMove->Execute(); }),
            "BM: Batch move aborted due to problem with fields trimming in destination table");
  // Rolled back to the last commit, the counters with it.
  EXPECT_EQ(IDs(u"short"), Range(1, 5));
  EXPECT_EQ(FMove->MovedCount(), 5);
  EXPECT_FALSE(shortTable.Database() != nullptr && shortTable.Database()->InTransaction());

  shortTable.EmptyTable();
  // Now a text that does not fit is counted and its record goes to the problem table, while the
  // move carries on: 12 records give 9 moved and 3 problems.
  FMove->AbortOnProblem = false;
  FMove->ProblemTableName = u"problems";
  FMove->Execute();
  EXPECT_EQ(FMove->MovedCount(), 9);
  EXPECT_EQ(FMove->ProblemCount(), 3);
  EXPECT_EQ(IDs(u"short"), Range(1, 9));
  TQLVTable& problems = MakeTable(u"problems", "P");
  problems.Open();
  EXPECT_EQ(ShownIDs(problems), Range(10, 12));
}

TEST_P(QLVBatchMoveTest, AnAbortAtTheFirstRecordMovesNothing) {
  MakeTables(5);
  // Setting abort ends Execute without an exception, and nothing of the record in progress is kept
  // or counted.
  FMove->OnProgress = [](TComponent&, double, TQLVTableOperation, bool& abort) { abort = true; };
  FMove->Execute();
  EXPECT_EQ(FMove->MovedCount(), 0);
  EXPECT_TRUE(IDs(u"t").empty());
}

TEST_P(QLVBatchMoveTest, MappedFieldsLandByName) {
  MakeTables(3);
  // m(label string(20), code integer): the other order, other names.
  TQLVTable& mapped = MakeTable(u"m", "M");
  mapped.FieldDefs().Add("label", ftString, 20);
  mapped.FieldDefs().Add("code", ftInteger);
  mapped.CreateTable();
  FMove->SetDestination(&mapped);
  // The destination field stands left of the equals sign and the source field right of it, so
  // record 1 arrives as code 1 and label n1.
  FMove->Mappings = {"code=id", "label=name"};
  FMove->Execute();
  EXPECT_EQ(FMove->MovedCount(), 3);
  mapped.Open();
  std::vector<std::string> rows;
  for (mapped.First(); !mapped.Eof(); mapped.Next())
    rows.push_back(mapped.FieldByName("label").AsString() + "/" + mapped.FieldByName("code").AsString());
  // The table m has no index, so the rows are sorted before the comparison rather than trusting
  // their order.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"n1/1", "n2/2", "n3/3"}));
  mapped.Close();
  FMove->Mappings = {"code=nothere"};
  EXPECT_THROW(FMove->Execute(), EDatabaseError);
}

TEST_P(QLVBatchMoveTest, UpdatesDeletesAndKeyViolationsGoByTheIndex) {
  MakeTables(5);
  FMove->Execute();  // t: 1 .. 5 as n<id>
  TQLVTable& trimmer = MakeTable(u"t", "Trim");
  trimmer.SetIndexName(u"by_id");
  trimmer.Open();
  // In id order the last record is 5, then 4. Without them, source records 4 and 5 have no match
  // in t.
  trimmer.Last();
  trimmer.Delete();
  trimmer.Last();
  trimmer.Delete();
  trimmer.Close();
  RenameSource();
  FDest->SetIndexName(u"by_id");

  FMove->Mode = batUpdate;
  FMove->ChangedTableName = u"before";
  FMove->Execute();
  // Five source records are read but three find their key. The other two are passed over and not
  // added, as the ids below show.
  EXPECT_EQ(FMove->MovedCount(), 3);
  EXPECT_EQ(FMove->ChangedCount(), 3);
  EXPECT_EQ(IDs(u"t"), Range(1, 3));
  TQLVTable& before = MakeTable(u"before", "B");
  before.Open();
  EXPECT_EQ(before.RecordCount(), 3);
  // The changed table keeps the values from before the update, n1, while t itself now has x1.
  EXPECT_EQ(before.FieldByName("name").AsString(), "n1");
  before.Close();
  FDest->Open();
  EXPECT_EQ(FDest->FieldByName("name").AsString(), "x1");
  FDest->Close();

  FMove->ChangedTableName.clear();
  FMove->Mode = batAppend;
  FMove->AbortOnKeyViol = false;
  FMove->KeyViolTableName = u"refused";
  // Ids 1 to 3 already exist and go to the refused table; 4 and 5 are new and are appended.
  FMove->Execute();
  EXPECT_EQ(FMove->MovedCount(), 2);
  EXPECT_EQ(FMove->KeyViolCount(), 3);
  EXPECT_EQ(IDs(u"t"), Range(1, 5));
  TQLVTable& refused = MakeTable(u"refused", "K");
  refused.Open();
  EXPECT_EQ(refused.RecordCount(), 3);
  refused.Close();

  // All five ids are in t by now, so the first record already collides. The engine's own message
  // follows the fixed text, which is why the prefix alone is compared.
  FMove->AbortOnKeyViol = true;
  EXPECT_TRUE(DatabaseErrorOf([&] {
                FMove->Execute();
              }).starts_with("BM: Batch move aborted due to key violation in destination table. Error message: "));

  FMove->Mode = batDelete;
  FSource->First();
  FSource->Next();
  // The source stands on id 2, so ids 2 and 3 are looked up through by_id and deleted.
  FMove->RecordCount = 2;
  FMove->Execute();
  EXPECT_EQ(FMove->MovedCount(), 2);
  EXPECT_EQ(IDs(u"t"), (std::vector<int32_t>{1, 4, 5}));
}

TEST_P(QLVBatchMoveTest, CopyMakesTheDestinationFromTheSource) {
  MakeTables(4);
  TQLVTable& copy = MakeTable(u"copy", "C");
  FMove->SetDestination(&copy);
  // The table behind copy was never created; batCopy makes it. IDs reads it through by_id, so the
  // index has to come across with the fields.
  FMove->Mode = batCopy;
  FMove->Execute();
  EXPECT_EQ(FMove->MovedCount(), 4);
  EXPECT_EQ(IDs(u"copy"), Range(1, 4));
  // A dataset cannot be moved into itself. The next line uses the same table method with another
  // source and gets the moved count back.
  EXPECT_THROW(FSource->BatchMove(*FSource, batAppend), EDatabaseError);
  EXPECT_EQ(FDest->BatchMove(*FSource, batAppend), 4);
  EXPECT_EQ(IDs(u"t"), Range(1, 4));
}

INSTANTIATE_TEST_SUITE_P(Stores, QLVBatchMoveTest, ::testing::Values(TDataStore::Memory, TDataStore::Plain),
                         [](const auto& info) { return componenttest::StoreName(info.param); });

}  // namespace
}  // namespace qlv
