// What the database component does to the database itself (create, delete,
// rename) and the requests it passes to its engine session, open or closed.
#include <gtest/gtest.h>

#include <filesystem>

#include "components/ComponentsTestSupport.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVJournal.h"
#include "engine/tables/QLVDatabaseData.h"
#include "platform/os/QLVText.h"
#include "tests/support/ChildProcessTestSupport.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TStandInDataSet;

// Lets components act on database files and in-memory databases and checks the answers, the error
// codes and what is left on disk or in the registry. A closed component may open for a question
// and close again, while requests that need a running session fail with a database error. For
// delete and rename, a test first holds the database through another component, a dataset or a
// child process, sees the request refused, then releases it and repeats the delete. Some refused
// renames raise nothing, so those tests look at the file name and the folder instead.
class QLVDatabaseOperationsTest : public componenttest::TComponentsUnitTest {
 protected:
  // Creates the file but leaves the component closed, so a test that needs a connection calls Open
  // itself.
  TQLVDatabase* CreatedFile(const std::string& componentName, const std::string& file) {
    TQLVDatabase* database = FileDatabase(componentName, file);
    database->CreateDatabase();
    return database;
  }
};

TEST_F(QLVDatabaseOperationsTest, AClosedComponentAnswersWithoutStayingOpen) {
  TQLVDatabase* db = CreatedFile("DB1", "a.qdb");
  EXPECT_DOUBLE_EQ(db->FormatVersion(), 11.2);
  // The page figures are 0 while closed, although the file exists and has pages; they are no sign
  // of an empty database.
  EXPECT_EQ(db->TotalPageCount(), 0);
  EXPECT_EQ(db->Density(), 0);
  EXPECT_TRUE(db->IsStoredFunctionManagerExists());
  TQLVWideStringList tables;
  db->GetTablesList(&tables);
  EXPECT_EQ(tables.Count(), 0);
  // The list came from the database, yet the component is closed again: it opened only for the
  // length of the call.
  EXPECT_FALSE(db->Connected());
  EXPECT_FALSE(db->TableExists(u"people"));
  EXPECT_FALSE(db->Connected());
  // A bare nullptr would fit both overloads; the casts pick one each, and each has its own code
  // for a missing list.
  test::ExpectCode(10877, [&] { db->GetTablesList(static_cast<TQLVWideStringList*>(nullptr)); });
  test::ExpectCode(11952, [&] { db->GetTablesList(static_cast<std::vector<std::string>*>(nullptr)); });
  EXPECT_EQ(DatabaseErrorOf([&] { db->CreateStoredFunction(u"CREATE FUNCTION f() BEGIN END"); }),
            "DB1: Database is not opened");
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), "DB1: Database is not opened");
  db->RemoveAllLocks();  // nothing on a closed component
  db->ClearCache();

  TQLVDatabase* missing = FileDatabase("DB2", "missing.qdb");
  // A file that does not exist makes the answer false instead of raising.
  EXPECT_FALSE(missing->TableExists(u"people"));
  EXPECT_FALSE(missing->Connected());
}

TEST_F(QLVDatabaseOperationsTest, AnOpenComponentPassesRequestsToItsSession) {
  TQLVDatabase* db = CreatedFile("DB1", "a.qdb");
  db->Open();
  EXPECT_GT(db->FormatVersion(), 5.1);
  EXPECT_GT(db->TotalPageCount(), 0);
  // The three figures must agree with one another: used and free pages add up to the total.
  EXPECT_EQ(db->UsedPageCount(), db->TotalPageCount() - db->FreePageCount());
  // The file's catalog comes with the SQL layer; without it every
  // stored-function request says so.
  const std::string text = test::ExpectCode(12006, [&] { db->CreateStoredFunction(u"CREATE FUNCTION f() BEGIN END"); });
  EXPECT_EQ(text,
            "Error - Stored Function Manager is not created. Probably you are using old database format (before "
            "v.5.10). Try to repair the database file. ClassName = TQLVDiskDatabaseData, DatabaseName = '" +
                PathOf("a.qdb") + "', DatabaseNameUnicode = '', InMemory = False - Native error: 12006");
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  // A second start is refused and leaves the first transaction running, so one Rollback ends it.
  test::ExpectCode(10814, [&] { db->StartTransaction(); });
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db->SendMessage(std::string("hello")); }), "Error - operation is not supported");
  db->Close();
  // Closed, the same kind of request fails for want of a connection, before the question whether
  // it is supported comes up.
  EXPECT_EQ(DatabaseErrorOf([&] { db->SendMessage(std::u16string(u"hello")); }), "DB1: Database is not opened");
}

TEST_F(QLVDatabaseOperationsTest, DeletingAMemoryDatabaseNeedsItUnused) {
  TQLVSession* session = DefaultSession();
  TStandInDataSet memory;
  ASSERT_TRUE(memory.OpenOn(*session, "MEMORY"));
  EXPECT_TRUE(memory.FDatabase->InMemory());
  // A name alone makes a disk component: "M1" opens only while the
  // registry holds a database in memory of that name.
  TStandInDataSet user;
  EXPECT_FALSE(user.OpenOn(*session, "M1"));
  auto* m1 = new TQLVDatabase(FForm.get());
  m1->SetName("DBM");
  m1->SetDatabaseName("M1");
  m1->SetInMemory(true);
  // Opening puts "M1" into the registry, which is why the same OpenOn that failed above now
  // succeeds.
  m1->Open();
  ASSERT_TRUE(user.OpenOn(*session, "M1"));
  EXPECT_TRUE(user.FDatabase->InMemory());

  auto* deleter = new TQLVDatabase(FForm.get());
  deleter->SetDatabaseName("M1");
  deleter->SetInMemory(true);
  deleter->SetSkipDatabaseNameCheck(true);  // no escape for a used database
  EXPECT_EQ(test::ExpectCode(11945, [&] { deleter->DeleteDatabase(); }),
            "Error - database 'M1' is used by other sessions, count = 2 - Native error: 11945");
  user.Disconnect();
  // Both users must be gone before the delete can pass. The flag is put back as well, so the
  // success does not depend on it.
  m1->Close();
  deleter->SetSkipDatabaseNameCheck(false);
  deleter->DeleteDatabase();
  EXPECT_EQ(FindDatabaseData(true, false, "M1", u""), nullptr);
  EXPECT_FALSE(deleter->Exists());

  // "MEMORY" comes back after its object was deleted.
  memory.Disconnect();
  auto* dropMemory = new TQLVDatabase(FForm.get());
  dropMemory->SetDatabaseName("MEMORY");
  dropMemory->SetInMemory(true);
  dropMemory->DeleteDatabase();
  EXPECT_EQ(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
  // Opening by this name makes the database anew, unlike "M1", which needed a component marked as
  // in memory.
  ASSERT_TRUE(memory.OpenOn(*session, "MEMORY"));
  EXPECT_TRUE(memory.FDatabase->Connected());

  auto* temporary = new TQLVDatabase(FForm.get());
  temporary->SetTemporary(true);
  EXPECT_EQ(test::ExpectCode(12167, [&] { temporary->DeleteDatabase(); }),
            "Error - operation is not supported - Native error: 12167");
}

TEST_F(QLVDatabaseOperationsTest, AFileInUseIsNeitherDeletedNorMoved) {
  CreatedFile("Maker", "a.qdb");
  const std::string path = PathOf("a.qdb");
  const std::string before = test::ReadFileBytes(path);
  // Another process keeps it connected.
  test::TChild child([&](test::TChild& self) {
    TQLVDatabase db(nullptr);
    db.SetDatabaseFileNameAnsi(path);
    db.Open();
    // Answers only after Open, so the parent goes on once the file is really held. Receive then
    // blocks until the parent's "close", which keeps it held during the delete and the rename.
    self.Answer("open");
    self.Receive();
    db.Close();
    return 0;
  });
  ASSERT_TRUE(child.Started());
  // An ASSERT, because without the child's connection the delete below would succeed and the rest
  // would mean nothing.
  ASSERT_EQ(child.Reply(), "open");
  TQLVDatabase* db = FileDatabase("DB1", "a.qdb");
  EXPECT_EQ(test::ExpectCode(12166, [&] { db->DeleteDatabase(); }),
            "Error - cannot delete database file '" + path +
                "'. It is probably opened by other sessions - Native error: 12166");
  // The refused rename raises nothing; it shows only in the unchanged name and the missing target
  // file.
  db->RenameDatabase(PathOf("b.qdb"), u"");
  EXPECT_EQ(db->DatabaseFileNameAnsi(), path);
  EXPECT_FALSE(std::filesystem::exists(PathOf("b.qdb")));
  child.Send("close");
  EXPECT_EQ(child.Wait(), 0);
  // Compared after the child has ended, so its closing is covered along with the refused requests.
  EXPECT_EQ(test::ReadFileBytes(path), before);

  // In use by this process: refused at once as well.
  TQLVDatabase* open = FileDatabase("DB2", "a.qdb");
  open->Open();
  test::ExpectCode(12166, [&] { db->DeleteDatabase(); });
  open->Close();
  // With the last user closed, the same component that was refused twice can delete the file.
  db->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(db->Exists());
}

TEST_F(QLVDatabaseOperationsTest, TheJournalGoesWithItsFile) {
  TQLVDatabase* db = CreatedFile("DB1", "a.qdb");
  const std::string journal = TQLVJournal::PathFor(PathOf("a.qdb"));
  // Recognisable bytes in the journal's place let the test tell a journal that was moved from one
  // newly made.
  test::WriteFileBytes(journal, "kept frames");
  db->RenameDatabase(PathOf("b.qdb"), u"");
  EXPECT_EQ(db->DatabaseFileNameAnsi(), PathOf("b.qdb"));
  EXPECT_FALSE(std::filesystem::exists(journal));
  // The journal must follow the file under its new name: left behind, it would no longer be found
  // beside the database it belongs to.
  EXPECT_EQ(test::ReadFileBytes(TQLVJournal::PathFor(PathOf("b.qdb"))), "kept frames");
  db->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(PathOf("b.qdb")));
  EXPECT_FALSE(std::filesystem::exists(TQLVJournal::PathFor(PathOf("b.qdb"))));
}

TEST_F(QLVDatabaseOperationsTest, RenamingOntoAnExistingFileKeepsBoth) {
  TQLVDatabase* db = CreatedFile("DB1", "a.qdb");
  test::WriteFileBytes(PathOf("b.qdb"), "other");
  const std::string before = test::ReadFileBytes(PathOf("a.qdb"));
  // An existing target is never overwritten here: the component keeps its old name, and both files
  // keep their bytes.
  db->RenameDatabase(PathOf("b.qdb"), u"");
  EXPECT_EQ(db->DatabaseFileNameAnsi(), PathOf("a.qdb"));
  EXPECT_EQ(test::ReadFileBytes(PathOf("a.qdb")), before);
  EXPECT_EQ(test::ReadFileBytes(PathOf("b.qdb")), "other");
  // By the wide name; the 8-bit one stays as it was.
  db->RenameDatabase("", AnsiToWide(PathOf("c.qdb")));
  EXPECT_EQ(db->DatabaseFileNameUnicode(), AnsiToWide(PathOf("c.qdb")));
  EXPECT_TRUE(std::filesystem::exists(PathOf("c.qdb")));
  // Opening after the rename shows that the component finds its file by the new wide name.
  db->Open();
  EXPECT_TRUE(db->Connected());
  // Unlike a file in use elsewhere, the component's own open connection makes the rename raise.
  EXPECT_EQ(DatabaseErrorOf([&] { db->RenameDatabase(PathOf("d.qdb"), u""); }),
            "DB1: Cannot perform this operation on an open database 2");
}

}  // namespace
}  // namespace qlv
