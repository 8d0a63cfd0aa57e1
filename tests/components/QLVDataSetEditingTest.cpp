// The dataset base's changes: inserts, edits and deletes through the engine
// cursor with the database component's record events and their vetoes,
// the texts of the cursor's failures, and the set-wide delete.
#include <gtest/gtest.h>

#include <cstring>

#include "components/DataSetTestSupport.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/values/QLVVariant.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;
using componenttest::TTestDataSet;

// The tests write and read fields through the engine cursor, directly in the dataset's active
// record buffer, with field 0 as the id and field 1 as the name. The dataset then carries that
// buffer to the table on Post or drops it on Cancel. Tests taking the store as a parameter cover
// the plain course of changes; the derived fixture further down adds events, refusals and set-wide
// changes on a store each test picks itself.
class QLVDataSetEditingTest : public componenttest::TDataSetTest,
                              public ::testing::WithParamInterface<TDataStore> {
 protected:
  // Writes id and name into the record being inserted or edited.
  static void Write(TQLVDataSet& dataSet, int32_t id, const std::string& name) {
    // The dataset must already be in edit or insert mode, since what is written here reaches the
    // table through a later Post.
    TQLVCursor& cursor = *dataSet.Handle();
    cursor.SetFieldData(0, reinterpret_cast<const uint8_t*>(&id), dataSet.GetActiveRecordBuffer());
    // The name is handed over as text ending in a zero, with no length beside it.
    cursor.SetFieldData(1, reinterpret_cast<const uint8_t*>(name.c_str()), dataSet.GetActiveRecordBuffer());
  }
  static std::string ShownName(TQLVDataSet& dataSet) {
    // The array starts as zeroes, so a call that writes nothing gives an empty string. Names used
    // in these tests must stay shorter than 32 characters.
    char name[32] = {};
    dataSet.Handle()->GetFieldData(1, reinterpret_cast<uint8_t*>(name), dataSet.GetActiveRecordBuffer());
    return name;
  }
  static void Insert(TQLVDataSet& dataSet, int32_t id, const std::string& name) {
    dataSet.Insert();
    Write(dataSet, id, name);
    dataSet.Post();
  }
};

TEST_P(QLVDataSetEditingTest, InsertsEditsAndDeletesReachTheTable) {
  TTestDataSet& dataSet = OpenByID(GetParam(), 5, 3);
  Insert(dataSet, 10, "ten");
  // The posted record is shown with the place the cursor gave it.
  EXPECT_EQ(ShownID(dataSet), 10);
  // Ids 1 to 5 were there before, so 10 sorts last and its record number is 6.
  EXPECT_EQ(dataSet.RecordCount(), 6);
  EXPECT_EQ(dataSet.RecNo(), 6);
  const TBookmark posted = dataSet.GetBookmark();
  EXPECT_TRUE(dataSet.BookmarkValid(posted));

  // The ids have no gaps up to here, so record number 2 is id 2. After the edit Next must reach 3,
  // which shows that posting kept the position.
  dataSet.SetRecNo(2);
  dataSet.Edit();
  Write(dataSet, 2, "two");
  dataSet.Post();
  EXPECT_EQ(ShownName(dataSet), "two");
  dataSet.Next();
  EXPECT_EQ(ShownID(dataSet), 3);

  // The dataset moves on to the record after the deleted one, so 4 is shown without a call to
  // Next, and 6 records become 5.
  dataSet.Delete();
  EXPECT_EQ(ShownID(dataSet), 4);
  EXPECT_EQ(dataSet.RecordCount(), 5);

  // Seen again from a fresh open.
  dataSet.Close();
  dataSet.Open();
  std::vector<int32_t> ids;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(ShownID(dataSet));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 4, 5, 10}));
  dataSet.SetRecNo(2);
  EXPECT_EQ(ShownName(dataSet), "two");
}

TEST_P(QLVDataSetEditingTest, ClosingDuringAnEditCancelsIt) {
  TTestDataSet& dataSet = OpenByID(GetParam(), 3, 1);
  dataSet.Edit();
  Write(dataSet, 1, "changed");
  // Close neither posts the pending change nor raises an error over it; the reopened table still
  // shows n1.
  dataSet.Close();
  dataSet.Open();
  EXPECT_EQ(ShownName(dataSet), "n1");
  // The same holds for a pending insert: id 7 is never added and the count stays 3.
  dataSet.Insert();
  Write(dataSet, 7, "seven");
  dataSet.Close();
  dataSet.Open();
  EXPECT_EQ(dataSet.RecordCount(), 3);
}

TEST_P(QLVDataSetEditingTest, AFailedInsertReportsTheCursorsText) {
  TTestDataSet& dataSet = OpenByID(GetParam(), 3, 1);
  dataSet.Insert();
  Write(dataSet, 2, "again");  // by_id is unique
  const std::string text = DatabaseErrorOf([&] { dataSet.Post(); });
  // The message prints true as -1 and false as 0. The plain and the encrypted store both give 0.
  const std::string inMemory = GetParam() == TDataStore::Memory ? "-1" : "0";
  // Searching with rfind from position 0 can match at the start alone, so this is a prefix test.
  // The engine's reason after the line break is left open.
  EXPECT_EQ(text.rfind("Error adding record, table name = t, InMemory = " + inMemory + ", Temporary = 0\r\n", 0), 0u)
      << text;
  // The record stays in insert mode; cancelled, nothing was added.
  EXPECT_EQ(dataSet.State(), dsInsert);
  dataSet.Cancel();
  EXPECT_EQ(dataSet.RecordCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(Stores, QLVDataSetEditingTest,
                         ::testing::Values(TDataStore::Memory, TDataStore::Plain, TDataStore::Encrypted),
                         [](const ::testing::TestParamInfo<TDataStore>& info) {
                           return std::string(componenttest::StoreName(info.param));
                         });

// These tests use TEST_F, so no parameter exists for them: GetParam must not be called here, and
// each test names its store in OpenByID or MakeDatabase.
class QLVDataSetRecordEventsTest : public QLVDataSetEditingTest {};

TEST_F(QLVDataSetRecordEventsTest, AVetoedInsertLeavesTheTableAndTheNextHandlerStartsUnvetoed) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 3, 1);
  std::vector<bool> abortOnEntry;
  std::u16string tableName;
  FDatabase->BeforeInsertRecord = [&](TComponent& sender, const std::u16string& table, TQLVFieldValues values,
                                      bool& abort) {
    EXPECT_EQ(&sender, &dataSet);
    // The flag is noted as it arrives, before the handler sets it, to see whether an earlier veto
    // leaks into the next call.
    abortOnEntry.push_back(abort);
    tableName = table;
    EXPECT_EQ(values[0]->AsInteger(), 9);
    abort = true;
  };
  dataSet.Insert();
  Write(dataSet, 9, "nine");
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Post(); }), "DS1: Insert record is blocked by database event");
  // The record is still pending after the first veto, so Post can be tried again. The handler runs
  // afresh and again finds abort false.
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Post(); }), "DS1: Insert record is blocked by database event");
  EXPECT_EQ(abortOnEntry, (std::vector<bool>{false, false}));
  EXPECT_EQ(tableName, u"t");
  // The values read for the event are gone again.
  for (const auto& value : dataSet.NewFieldValues()) EXPECT_TRUE(value->IsNull());
  dataSet.Cancel();
  EXPECT_EQ(dataSet.RecordCount(), 3);

  int32_t afterID = 0;
  // An empty handler is skipped, so the same id 9 now goes in and the count rises from 3 to 4.
  FDatabase->BeforeInsertRecord = nullptr;
  FDatabase->AfterInsertRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues values) {
    afterID = values[0]->AsInteger();
  };
  Insert(dataSet, 9, "nine");
  EXPECT_EQ(afterID, 9);
  EXPECT_EQ(dataSet.RecordCount(), 4);
}

TEST_F(QLVDataSetRecordEventsTest, UpdateHandlersSeeOldAndNewValuesAndAWriteOfTheirs) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Plain, 3, 1);
  std::string seenOld, seenNew, afterNew;
  FDatabase->BeforeUpdateRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues oldValues,
                                      TQLVFieldValues newValues, bool&) {
    seenOld = oldValues[1]->AsString();
    seenNew = newValues[1]->AsString();
    // The handler changes the record it is shown.
    Write(dataSet, 1, "by handler");
    // Write goes straight into the record buffer, past the value list read for this event. Marking
    // the values as changed makes the dataset take the handler's text: the name goes from n1 to
    // edited to by handler, and the last one is stored and shown to AfterUpdateRecord.
    dataSet.MarkValuesChanged();
  };
  FDatabase->AfterUpdateRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues oldValues,
                                     TQLVFieldValues newValues) {
    EXPECT_EQ(oldValues[1]->AsString(), "n1");
    afterNew = newValues[1]->AsString();
  };
  dataSet.Edit();
  Write(dataSet, 1, "edited");
  dataSet.Post();
  EXPECT_EQ(seenOld, "n1");
  EXPECT_EQ(seenNew, "edited");
  EXPECT_EQ(afterNew, "by handler");
  EXPECT_EQ(ShownName(dataSet), "by handler");
  for (const auto& value : dataSet.OldFieldValues()) EXPECT_TRUE(value->IsNull());

  // AfterUpdateRecord is still set and expects the old name n1. The record is now called by
  // handler, so a call to it after this veto would fail the test.
  FDatabase->BeforeUpdateRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues, TQLVFieldValues,
                                      bool& abort) { abort = true; };
  dataSet.Edit();
  Write(dataSet, 1, "refused");
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Post(); }), "DS1: Update record is blocked by database event");
  dataSet.Cancel();
  EXPECT_EQ(ShownName(dataSet), "by handler");
}

TEST_F(QLVDataSetRecordEventsTest, DeleteHandlersSeeTheRecordAndCanKeepIt) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 3, 1);
  int32_t vetoed = 0;
  int32_t deleted = 0;
  FDatabase->BeforeDeleteRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues values, bool& abort) {
    vetoed = values[0]->AsInteger();
    // The veto falls on id 1 alone, so one handler serves both the refused and the permitted
    // delete.
    abort = vetoed == 1;
  };
  FDatabase->AfterDeleteRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues values) {
    deleted = values[0]->AsInteger();
  };
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Delete(); }), "DS1: Delete record is blocked by database event");
  EXPECT_EQ(vetoed, 1);
  EXPECT_EQ(dataSet.RecordCount(), 3);
  // The vetoed delete left the dataset on id 1. Next leads to id 2, whose removal brings up id 3.
  dataSet.Next();
  dataSet.Delete();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(ShownID(dataSet), 3);
  EXPECT_EQ(dataSet.RecordCount(), 2);
}

TEST_F(QLVDataSetRecordEventsTest, ReadOnlyRefusesPostAndDeleteWithTheirCodes) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 3, 1);
  dataSet.Edit();
  Write(dataSet, 1, "late");
  // The switch comes while an edit is pending, so Edit can no longer catch it and Post has to
  // check for itself. Cancel still works in read-only mode.
  dataSet.SetReadOnly(true);
  EXPECT_EQ(test::ExpectCode(10032, [&] { dataSet.Post(); }), "Dataset is in read only mode - Native error: 10032");
  dataSet.Cancel();
  EXPECT_EQ(ShownName(dataSet), "n1");
  // Each operation has its own code for the same refusal: 10032 for Post, 10069 for Delete and
  // 11305 for the set-wide delete.
  test::ExpectCode(10069, [&] { dataSet.Delete(); });
  EXPECT_THROW(dataSet.Edit(), EDatabaseError);
  test::ExpectCode(11305, [&] { dataSet.DeleteVisibleRecords(); });
  EXPECT_EQ(dataSet.RecordCount(), 3);
  dataSet.Close();
  // The dataset is still read-only as well as closed. Code 11304 instead of 11305 shows that being
  // closed is checked first.
  test::ExpectCode(11304, [&] { dataSet.DeleteVisibleRecords(); });
  // The closed state is reported before the missing name list matters.
  test::ExpectCode(11463, [&] { dataSet.UpdateVisibleRecords(nullptr, {}); });
}

TEST_F(QLVDataSetRecordEventsTest, DeleteVisibleRecordsRemovesExactlyTheFilteredRowsWithoutEvents) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  Fill(10);
  TTestDataSet& dataSet = MakeDataSet();
  dataSet.IndexName = u"by_id";
  dataSet.SetFilter("id > 5");
  dataSet.SetFiltered(true);
  // The handler takes note but does not veto, so a stray call would show up in the flag and not as
  // a refused delete.
  bool anyEvent = false;
  FDatabase->BeforeDeleteRecord = [&](TComponent&, const std::u16string&, TQLVFieldValues, bool&) {
    anyEvent = true;
  };
  dataSet.Open();
  EXPECT_EQ(ShownID(dataSet), 6);
  // Ids 6 to 10 pass the filter and are removed in one call, without the per-record events that
  // Delete raises.
  dataSet.DeleteVisibleRecords();
  EXPECT_FALSE(anyEvent);
  dataSet.Close();
  // The filter would hide ids 1 to 5, so it is switched off before checking that they survived.
  dataSet.SetFiltered(false);
  dataSet.Open();
  std::vector<int32_t> ids;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(ShownID(dataSet));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(QLVDataSetRecordEventsTest, EveryRefusalOfTheCursorIsReportedAndChangesNothing) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 3, 1);
  struct TCase {
    int32_t Code;
    const char* Text;
  };
  // Codes() makes the cursor answer with a chosen result, so refusals can be tested without a
  // second process. Code -9 has a fixed text, while -2 gets the cursor's own message, here
  // refused, added to it.
  const TCase edits[] = {{-9, "Cannot update record in temporary mode"}, {-2, "Error editing record: refused"}};
  for (const TCase& c : edits) {
    dataSet.Codes()->EditCode = c.Code;
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Edit(); }), c.Text);
    // A refused Edit must leave the dataset browsing, or the next round of the loop would start
    // inside an edit.
    EXPECT_EQ(dataSet.State(), dsBrowse);
  }
  dataSet.Codes()->EditCode = 0;
  // Codes -10, -5 and -7 have texts of their own; -3 and -4 share one that ends with the cursor's
  // message.
  const TCase deletes[] = {{-10, "Cannot delete record in temporary mode"},
                           {-3, "Error deleting record: refused"},
                           {-5, "Error deleting record - record was modified by other process"},
                           {-7, "Error deleting record - record was deleted by other process"},
                           {-4, "Error deleting record: refused"}};
  for (const TCase& c : deletes) {
    dataSet.Codes()->DeleteCode = c.Code;
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Delete(); }), c.Text);
    // A refused delete must not move the dataset either; it stays on id 1 for each case.
    EXPECT_EQ(ShownID(dataSet), 1);
  }
  // With the forced code gone the same Delete succeeds, so the refusals left the dataset usable.
  dataSet.Codes()->DeleteCode = 0;
  EXPECT_EQ(dataSet.RecordCount(), 3);
  dataSet.Delete();
  EXPECT_EQ(dataSet.RecordCount(), 2);
}

TEST_F(QLVDataSetRecordEventsTest, AddRecordPostsItsBufferAndWordsAFailedInsertItself) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 3, 1);
  // The dataset is browsing here, and AddRecord refuses to work outside insert mode. After each
  // refusal below the insert stays pending, which is why one Insert serves them all.
  test::ExpectCode(10076, [&] { dataSet.AddRecord(dataSet.GetActiveRecordBuffer()); });
  dataSet.Insert();
  Write(dataSet, 2, "two again");
  // The engine's refusal comes with the cursor's own text.
  const std::string refused = DatabaseErrorOf([&] { dataSet.AddRecord(dataSet.GetActiveRecordBuffer()); });
  EXPECT_EQ(refused.rfind("Error adding record, table name = t, InMemory = -1, Temporary = 0\r\nConstraint", 0), 0u)
      << refused;
  // A bare -1 gets the dataset's text, other codes the cursor's message.
  dataSet.Codes()->PostCode = -1;
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.AddRecord(dataSet.GetActiveRecordBuffer()); }),
            "Error adding record, table name = t, InMemory = -1, Temporary = 0");
  dataSet.Codes()->PostCode = -8;
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.AddRecord(dataSet.GetActiveRecordBuffer()); }), "refused");
  // With code -8 Post reports the same text as AddRecord did.
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Post(); }), "refused");
  dataSet.Codes()->PostCode = 0;
  FDatabase->BeforeInsertRecord = [](TComponent&, const std::u16string&, TQLVFieldValues, bool& abort) {
    abort = true;
  };
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.AddRecord(dataSet.GetActiveRecordBuffer()); }),
            "DS1: Insert record is blocked by database event");
  FDatabase->BeforeInsertRecord = nullptr;
  // The pending record still holds id 2, which would break the unique index again, so it gets a
  // free id first.
  Write(dataSet, 4, "four");
  dataSet.AddRecord(dataSet.GetActiveRecordBuffer());
  // AddRecord stores the buffer but does not end insert mode. Cancel ends it without taking back
  // the added record, so the count is 4.
  dataSet.Cancel();
  EXPECT_EQ(dataSet.RecordCount(), 4);
}

TEST_F(QLVDataSetRecordEventsTest, UpdateVisibleRecordsChangesTheFilteredRowsOnly) {
  MakeDatabase(TDataStore::Plain);
  CreateTable();
  Fill(6);
  TTestDataSet& dataSet = MakeDataSet();
  dataSet.IndexName = u"by_id";
  dataSet.SetFilter("id <= 2");
  dataSet.SetFiltered(true);
  dataSet.Open();
  TQLVWideStringList names;
  names.Add(u"name");
  TQLVVariant value;
  value.SetAsWideString(u"same");
  // The one name and the one value go together: name becomes same in ids 1 and 2, which pass the
  // filter, and the other four rows keep theirs.
  dataSet.UpdateVisibleRecords(&names, {&value});
  dataSet.Close();
  dataSet.SetFiltered(false);
  dataSet.Open();
  std::vector<std::string> shown;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) shown.push_back(ShownName(dataSet));
  EXPECT_EQ(shown, (std::vector<std::string>{"same", "same", "n3", "n4", "n5", "n6"}));
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

// A temporary table lives as long as a cursor has it open, under the unique
// name it got when made: a dataset reaches it by that name while its maker
// keeps it open.
TEST_F(QLVDataSetRecordEventsTest, ATemporaryTableRefusesEditsAndDeletesOfItsRecords) {
  // The form is given as owner, so the test does not delete the database itself.
  auto* database = new TQLVDatabase(FForm.get());
  database->SetName("tempdb");
  database->SetDatabaseName("TEMP");
  database->SetTemporary(true);
  database->Open();
  FDatabase = database;

  TQLVFieldDefs fields;
  TQLVFieldDef* id = fields.AddCreated();
  id->SetName(u"id");
  id->SetFieldDefDataType(aftInteger, 0);
  // This cursor creates the table and then stays open through the first part of the test, because
  // the table goes when its last cursor does.
  std::unique_ptr<TQLVCursor> maker(database->Handle()->CreateCursor(u"t", false));
  maker->SetTemporary(true);
  maker->CreateTable(&fields, nullptr, nullptr);
  maker->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  // Creating the table replaced the requested name t with a generated one, so code that wants the
  // table has to ask the maker for its name.
  ASSERT_NE(maker->TableName(), u"t");
  TQLVMemoryBlock buffer = maker->AllocateRecordBuffer();
  maker->SetCurrentRecordBuffer(buffer.Data());
  for (int32_t value : {1, 2}) {
    // The buffer is reused for both records, so it is set up as a new record in each round before
    // the id is written.
    maker->InternalInitRecord(buffer.Data(), true);
    maker->SetFieldData(0, reinterpret_cast<const uint8_t*>(&value), buffer.Data());
    maker->InternalPost(true);
    // InternalPost does not return its result; a failure is read from ErrorCode.
    ASSERT_EQ(maker->ErrorCode(), 0);
  }

  TTestDataSet& dataSet = MakeDataSet("DS1", "TEMP");
  dataSet.SetTemporary(true);
  dataSet.TableName = maker->TableName();
  dataSet.Open();
  EXPECT_EQ(dataSet.RecordCount(), 2);
  // Here the engine itself refuses, with no forced code, and the texts are the ones expected for
  // codes -9 and -10 above.
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Edit(); }), "Cannot update record in temporary mode");
  EXPECT_EQ(dataSet.State(), dsBrowse);
  EXPECT_EQ(DatabaseErrorOf([&] { dataSet.Delete(); }), "Cannot delete record in temporary mode");
  EXPECT_EQ(dataSet.RecordCount(), 2);
  dataSet.Close();

  // The cursor must let go of the buffer before it is freed, or it would keep a pointer to
  // released memory.
  maker->SetCurrentRecordBuffer(nullptr);
  maker->FreeRecordBuffer(buffer);
  // The name is copied because the cursor that knows it is destroyed on the next line. The dataset
  // was closed above, which leaves the maker as the last one holding the table.
  const std::u16string name = maker->TableName();
  maker.reset();
  // Its last cursor gone, the table is gone with it.
  dataSet.TableName = name;
  // Opening by the old name now fails with code 12434, and the failed open leaves the dataset
  // inactive.
  test::ExpectCode(12434, [&] { dataSet.Open(); });
  EXPECT_FALSE(dataSet.Active());
}

}  // namespace
}  // namespace qlv
