#include "engine/tables/QLVLocalSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVTemporaryDatabaseData.h"
#include "engine/tables/QLVTransaction.h"
#include "platform/os/QLVText.h"
#include "support/CatalogStandIn.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"
#include "tables/LocalSessionTestSupport.h"
#include "tables/MemoryDatabaseTestSupport.h"
#include "tables/LockTestSupport.h"

namespace qlv {
namespace {

using sessiontest::TSessionDatabase;
using sessiontest::TStandInAnswer;
using sessiontest::TStandInSQL;
using test::CodeOf;
using test::ExpectCode;

// A session on the in-memory database of that name, not connected.
std::unique_ptr<TQLVLocalSession> MemorySession(std::string_view name) {
  // Setting these properties looks nothing up and registers nothing. The database is searched for
  // when the session connects or is asked something that needs it, so a test may create the
  // database object after the session.
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetInMemory(true);
  session->SetDatabaseName(name);
  session->SetDatabaseFileName(name);
  return session;
}

// The list is shared by the whole process, so tests take this count first and compare against it
// later instead of expecting a fixed number.
int32_t Registered() { return DatabaseDataList().Count(); }

// ---- Connecting ----

TEST(QLVLocalSessionConnect, SessionsOfOneDatabaseShareItsObjectAndGetTheirOwnNumbers) {
  TSessionDatabase database(true, false, "SHOP");
  auto first = MemorySession("SHOP");
  auto second = MemorySession("shop");  // names match whatever the letter case
  EXPECT_FALSE(first->GetConnected());
  // -1 is the number of a session that is not connected. Attaching without connecting leaves it at
  // -1 too.
  EXPECT_EQ(first->SessionID(), -1);

  first->SetConnected(true);
  second->SetConnected(true);
  EXPECT_TRUE(first->GetConnected());
  EXPECT_EQ(first->DatabaseData(), &database);
  EXPECT_EQ(second->DatabaseData(), &database);
  EXPECT_EQ(database.SessionsCount(), 2);
  EXPECT_EQ(first->SessionID(), 1);
  EXPECT_EQ(second->SessionID(), 2) << "two sessions of one thread must not share a number";

  first->SetConnected(true);
  // The count of 2 comes from the two sessions above. A repeated connect that reached the database
  // would make it 3 and would also risk giving the session a second number.
  EXPECT_EQ(database.FConnects, 2) << "connecting a connected session does nothing";

  first->SetConnected(false);
  EXPECT_FALSE(first->GetConnected());
  EXPECT_EQ(first->DatabaseData(), nullptr);
  EXPECT_EQ(database.SessionsCount(), 1);
  first->SetConnected(false);
  // The second disconnect finds nothing to let go of, so the database has heard of one disconnect,
  // not two.
  EXPECT_EQ(database.FDisconnects, 1);

  second.reset();  // destroying a session disconnects it
  EXPECT_EQ(database.SessionsCount(), 0);
  EXPECT_EQ(database.FDisconnects, 2);
}

TEST(QLVLocalSessionConnect, TheLastSessionLetsADiskLikeObjectFreeItself) {
  const int32_t before = Registered();
  bool destroyed = false;
  auto* database = new TSessionDatabase(true, false, "LASTONE");
  // With this flag the object deletes itself once its last session has gone, so the test holds a
  // plain pointer and never deletes it. The destroyed flag lives outside the object because it is
  // read after the object no longer exists.
  database->FFreeWhenUnused = true;
  database->FDestroyed = &destroyed;
  auto first = MemorySession("LASTONE");
  auto second = MemorySession("LASTONE");
  first->SetConnected(true);
  second->SetConnected(true);
  first->SetConnected(false);
  // One of two sessions has left, so the object must still be there for the other. Freeing it now
  // would leave the second session pointing at released memory.
  EXPECT_FALSE(destroyed);
  second->SetConnected(false);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(Registered(), before);
}

TEST(QLVLocalSessionConnect, AFailedConnectLeavesTheSessionDetachedAndTheErrorUnchanged) {
  TSessionDatabase database(true, false, "REFUSING");
  database.FFailConnect = true;
  auto session = MemorySession("REFUSING");
  // ExpectCode checks the code raised and hands back the message, so the text can be checked as
  // well. The error must be the one the database raised, not one replaced during the clean-up.
  const std::string text = ExpectCode(50278, [&] { session->SetConnected(true); });
  EXPECT_NE(text.find("connect refused"), std::string::npos);
  EXPECT_FALSE(session->GetConnected());
  EXPECT_EQ(session->DatabaseData(), nullptr);
  // After the failure the session asks the object once whether it may be freed. This is what lets
  // an object go that was made just for a connect that then failed.
  EXPECT_EQ(database.FFreeChecks, 1);

  // A failed connect leaves no lasting mark, so the same session can simply try again.
  database.FFailConnect = false;
  session->SetConnected(true);
  EXPECT_TRUE(session->GetConnected());
}

TEST(QLVLocalSessionConnect, ATemporarySessionTakesTheRegisteredTempObjectAndNeverMakesOne) {
  const int32_t before = Registered();
  auto session = std::make_unique<TQLVLocalSession>();
  // For a temporary session the names do not matter: "whatever" is registered nowhere, yet the
  // connect below succeeds as soon as a temporary object is in the list.
  session->SetTemporary(true);
  session->SetDatabaseName("whatever");
  session->SetDatabaseFileName("whatever");
  // A memory session would create a missing database object at this point. A temporary one raises
  // 50277 instead and leaves the list as it was.
  ExpectCode(50277, [&] { session->SetConnected(true); });
  EXPECT_EQ(Registered(), before);
  EXPECT_FALSE(session->GetDatabaseExists());

  TQLVTemporaryDatabaseData temp;
  DatabaseDataList().Add(&temp);
  session->SetConnected(true);
  EXPECT_EQ(session->DatabaseData(), &temp);
  // Numbers start at 0 on the temporary database, while the memory databases in these tests start
  // at 1. Code that tests for a connected session must therefore compare with -1, not with 0.
  EXPECT_EQ(session->SessionID(), 0);
  EXPECT_TRUE(session->GetDatabaseExists());
  EXPECT_EQ(Registered(), before + 1);
  // The disconnect has to come before the end of the test. Locals are destroyed in reverse order,
  // so temp goes before session, and a session still connected would then hold a pointer to a
  // destroyed object.
  session->SetConnected(false);
}

TEST(QLVLocalSessionConnect, CloseWithoutDatabaseForgetsTheObject) {
  TSessionDatabase database(true, false, "GONE");
  auto* session = MemorySession("GONE").release();
  session->SetConnected(true);
  session->CloseLocalSessionWithoutDatabase();
  // The call drops the pointer without telling the database: it reports no disconnect and asks for
  // no free check. It is meant for the case where the database object is already on its way out.
  EXPECT_EQ(database.FDisconnects, 0);
  EXPECT_EQ(database.FFreeChecks, 0);
  database.RemoveSession(session);  // as the object's own end would

  // A transaction open then names tables that went with the database.
  auto* database2 = new TSessionDatabase(true, false, "GONE2");
  auto* tables = new locktest::TFlushCountingDatabase;
  locktest::TTransactionTestTable& table = tables->NewTransactionTable(u"T");
  session = MemorySession("GONE2").release();
  session->SetConnected(true);
  session->StartTransaction();
  session->Transaction()->AddTableData(&table);
  ASSERT_TRUE(table.UseInTransaction(session->SessionID(), true, 1));
  database2->RemoveSession(session);
  // The tables and the database are deleted before the session is closed, while its transaction is
  // still open and still lists the table. The close must therefore drop the transaction without
  // touching the table or the database, since both are already freed.
  delete tables;
  delete database2;
  session->CloseLocalSessionWithoutDatabase();
}

// ---- Attached without a connection ----

TEST(QLVLocalSessionAttach, QueriesThatAttachDoNotConnect) {
  struct Case {
    const char* name;
    std::function<void(TQLVLocalSession&)> call;
  };
  TQLVMemoryStream stream;
  // Each entry is a query that needs a database object but no session number. The lambdas for the
  // stream cases capture the stream by reference, which is why it is declared ahead of the table.
  const Case cases[] = {
      {"GetFormatVersion", [](TQLVLocalSession& s) { EXPECT_EQ(s.GetFormatVersion(), 11.2); }},
      {"GetTotalPageCount", [](TQLVLocalSession& s) { s.GetTotalPageCount(); }},
      {"GetFreePageCount", [](TQLVLocalSession& s) { s.GetFreePageCount(); }},
      {"TableExists", [](TQLVLocalSession& s) { EXPECT_FALSE(s.TableExists(u"T")); }},
      {"LoadDatabaseFromStream", [&](TQLVLocalSession& s) { s.LoadDatabaseFromStream(stream); }},
      {"SaveDatabaseToStream", [&](TQLVLocalSession& s) { s.SaveDatabaseToStream(stream, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so the counters start from zero and can be compared with exact
    // numbers. It is declared before the session, so if a case ends early the session is still
    // destroyed first.
    TSessionDatabase database(true, false, "ATTACH");
    auto session = MemorySession("ATTACH");
    c.call(*session);
    EXPECT_EQ(session->DatabaseData(), &database);
    EXPECT_FALSE(session->GetConnected());
    EXPECT_EQ(session->SessionID(), -1);
    EXPECT_EQ(database.FConnects, 0);

    // Disconnecting what never connected only lets go of the object.
    session->SetConnected(false);
    EXPECT_EQ(session->DatabaseData(), nullptr);
    EXPECT_EQ(database.FDisconnects, 0);
    EXPECT_EQ(database.SessionsCount(), 0);

    // Connecting after an attaching query connects.
    c.call(*session);
    // The session already holds a database object here, so a connect that took a non-null pointer
    // as proof of being connected would return early. FConnects must go from 0 to 1.
    session->SetConnected(true);
    EXPECT_TRUE(session->GetConnected());
    EXPECT_EQ(database.FConnects, 1);
    EXPECT_EQ(database.SessionsCount(), 1);
    session.reset();
    EXPECT_EQ(database.SessionsCount(), 0);
    EXPECT_EQ(database.FDisconnects, 1);
  }
}

TEST(QLVLocalSessionAttach, AnAttachingQueryKeepsTheConnectedObject) {
  TSessionDatabase database(true, false, "KEEP");
  auto session = MemorySession("KEEP");
  session->SetConnected(true);
  session->SetDatabaseName("OTHER");  // would find another object
  // The query needs a database object and already has one, so it must not search again by the new
  // name. A new search would take the session off the object that still counts it as connected.
  EXPECT_FALSE(session->TableExists(u"T"));
  EXPECT_EQ(session->DatabaseData(), &database);
  EXPECT_TRUE(session->GetConnected());
}

TEST(QLVLocalSessionAttach, PassingQueriesLeaveTheAttachmentAsTheyFoundIt) {
  TSessionDatabase database(true, false, "PASS");
  auto session = MemorySession("PASS");
  EXPECT_TRUE(session->IsDatabaseEncrypted());
  // The database was asked on behalf of this session, yet the session holds no pointer afterwards.
  // Unlike the attaching queries above, these borrow the object for one call and then give it
  // back.
  EXPECT_EQ(database.FAskedBy, session.get());
  EXPECT_EQ(session->DatabaseData(), nullptr);
  EXPECT_FALSE(session->GetConnected());
  EXPECT_EQ(database.FConnects, 0);

  session->SetConnected(true);
  // The same query on a connected session must not give the object back at the end, or it would
  // cut the connection.
  EXPECT_TRUE(session->IsDatabaseEncrypted());
  EXPECT_EQ(session->DatabaseData(), &database);
  EXPECT_TRUE(session->GetConnected());
}

// ---- Answers and errors without a database ----

TEST(QLVLocalSessionDetached, EmptyAnswers) {
  // No object is registered under this name, and the calls below must neither create one nor raise
  // an error. They answer with empty lists, zeros or null.
  auto session = MemorySession("NOWHERE");
  EXPECT_TRUE(session->GetTablesInfo(true).empty());
  const TQLVTableState state = session->GetTableState(u"T");
  EXPECT_EQ(state.TableState, 0u);
  EXPECT_EQ(state.TableMetaDataState, 0);
  EXPECT_EQ(state.TableFailureFlags, 0);
  EXPECT_EQ(state.LastTableOperation, 0);
  EXPECT_EQ(state.LastModificationDate, 0);
  EXPECT_EQ(session->GetTableComment(u"T"), u"");
  EXPECT_EQ(session->FindView(u"V"), nullptr);
  TQLVWideStringList list;
  session->GetTablesList(&list);
  EXPECT_EQ(list.Count(), 0);
  // These two return nothing to compare. They pass by returning without an error while no database
  // is attached.
  session->RemoveAllLocks();
  session->ClearCache();
  EXPECT_FALSE(session->GetInTransaction());
  EXPECT_FALSE(session->GetDatabaseExists());
}

TEST(QLVLocalSessionDetached, EachOperationRaisesItsCodeWithTheNilPointerText) {
  auto session = MemorySession("NOWHERE");
  TQLVLocalSession& s = *session;
  std::u16string text;
  std::vector<std::string> names;
  TQLVWideStringList wideNames;
  struct Case {
    int32_t code;
    std::function<void()> call;
  };
  // Every operation has its own code, so an error report shows which call was made without a
  // database. The two CreateStoredFunction overloads differ as well: 12000 for the one taking the
  // script alone and 12104 for the one taking a routine and a script.
  const Case cases[] = {
      {11235, [&] { s.FlushFileBuffers(); }},
      {11969, [&] { s.SetTableComment(u"T", u"c"); }},
      {10813, [&] { s.StartTransaction(); }},
      {10815, [&] { s.Commit(false); }},
      {10817, [&] { s.Rollback(); }},
      {12000, [&] { s.CreateStoredFunction(u"CREATE FUNCTION F"); }},
      {12104, [&] { s.CreateStoredFunction(nullptr, u"x"); }},
      {12001, [&] { s.DropStoredFunction(u"F"); }},
      {12209, [&] { s.AlterStoredFunction(u"F", u"x"); }},
      {12223, [&] { s.AlterStoredFunctionRename(u"F", u"G"); }},
      {12002, [&] { s.ExecuteStoredFunction(u"F", nullptr, nullptr); }},
      {12003, [&] { s.FindStoredFunction(u"F"); }},
      {12475, [&] { s.GetStoredFunctionByName(u"F"); }},
      {12004, [&] { s.GetStoredFunctions(&names, nullptr, false); }},
      {12005, [&] { s.GetStoredFunctions(&wideNames, nullptr, false); }},
      {12139, [&] { s.ExportStoredFunctionsToSQL(text); }},
      {12565, [&] { s.CreateView(u"V", u"SELECT * FROM T", nullptr, false, u""); }},
      {12566, [&] { s.DropView(u"V", false); }},
  };
  for (const Case& c : cases) {
    const std::string message = ExpectCode(c.code, c.call);
    // Searching backwards from position 0 can match at the very start and nowhere else, so the
    // result is 0 when the message begins with the text and npos otherwise. What follows the
    // prefix is left unchecked.
    EXPECT_EQ(message.rfind("Nil pointer occured", 0), 0u) << message;
  }
}

// ---- Creating a database ----

TEST(QLVLocalSessionCreateDatabase, RefusedWhileOpenAndNotAttachedAfterwards) {
  TSessionDatabase database(true, false, "OPEN");
  auto session = MemorySession("OPEN");
  // This session never connected. A registered object of the same name is enough for the database
  // to count as open, and the refusal comes before the object's own create is reached.
  const std::string text = ExpectCode(20092, [&] { session->CreateDatabase(); });
  EXPECT_EQ(text.rfind("Cannot create database. Database is already open", 0), 0u);
  EXPECT_EQ(database.FCreates, 0);
  EXPECT_EQ(session->DatabaseData(), nullptr);
}

// ---- Memory databases ----

// Memory database objects stay registered when their sessions go; each
// test takes away the ones it made.
class QLVLocalSessionMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { FBefore = Registered(); }
  void TearDown() override {
    // Runs after the test body, when the sessions local to it are already gone. A name the test
    // never used gives a null pointer, which delete accepts, and deleting an object also takes it
    // off the list, as the count below confirms.
    for (const char* name : {"MEMA", "MEMB"}) delete FindDatabaseData(true, false, name, u"");
    EXPECT_EQ(Registered(), FBefore);
  }
  int32_t FBefore = 0;
};

TEST_F(QLVLocalSessionMemoryTest, TheFirstConnectRegistersTheObjectOthersShareIt) {
  auto first = MemorySession("MEMA");
  auto second = MemorySession("mema");
  auto elsewhere = MemorySession("MEMB");
  EXPECT_FALSE(first->GetDatabaseExists());
  first->SetConnected(true);
  // The second session is still detached and sees the database through the list. For a memory
  // database, existing means being registered.
  EXPECT_TRUE(second->GetDatabaseExists());
  second->SetConnected(true);
  elsewhere->SetConnected(true);
  ASSERT_NE(dynamic_cast<TQLVMemoryDatabaseData*>(first->DatabaseData()), nullptr);
  EXPECT_EQ(first->DatabaseData(), second->DatabaseData());
  EXPECT_NE(first->DatabaseData(), elsewhere->DatabaseData());
  // Three sessions make two objects, because "MEMA" and "mema" are one name.
  EXPECT_EQ(Registered(), FBefore + 2);
  EXPECT_EQ(first->DatabaseData()->DatabaseName(), "MEMA");
  // Numbers are per database object, not per thread.
  EXPECT_EQ(first->SessionID(), 1);
  EXPECT_EQ(second->SessionID(), 2);
  EXPECT_EQ(elsewhere->SessionID(), 1);

  first->SetConnected(false);
  second->SetConnected(false);
  EXPECT_TRUE(first->GetDatabaseExists()) << "a memory database outlives its sessions";
  first->SetConnected(true);
  // Both earlier sessions have left, so number 1 is free and is given out again. A session number
  // identifies a session just for as long as it is connected.
  EXPECT_EQ(first->SessionID(), 1);
  first->StartTransaction();  // memory databases take transactions
  EXPECT_TRUE(first->GetInTransaction());
  first->Commit(false);
}

TEST_F(QLVLocalSessionMemoryTest, AskingADetachedSessionRegistersNothing) {
  auto session = MemorySession("MEMA");
  EXPECT_FALSE(session->IsDatabaseEncrypted());
  // The answers of these two calls do not matter here. What counts is that asking leaves no object
  // behind, although connecting under this name would have registered one.
  session->IsDatabaseEncryptedByPassword();
  session->IsCryptoParamsValid();
  EXPECT_EQ(session->DatabaseData(), nullptr);
  EXPECT_EQ(Registered(), FBefore);
}

TEST_F(QLVLocalSessionMemoryTest, CreateDatabaseRegistersAnEmptyDatabaseOnce) {
  auto session = MemorySession("MEMA");
  session->CreateDatabase();
  EXPECT_EQ(session->DatabaseData(), nullptr);
  EXPECT_EQ(Registered(), FBefore + 1);
  // The object registered by the first call is still in the list, so the database counts as open
  // even though no session is connected to it.
  ExpectCode(20092, [&] { session->CreateDatabase(); });
  session->SetConnected(true);
  TQLVWideStringList tables;
  session->GetTablesList(&tables);
  EXPECT_EQ(tables.Count(), 0);

  // Creating another database keeps the session on the one it is on.
  TQLVDatabaseData* connected = session->DatabaseData();
  // Changing the name affects the next lookup, not the object in use. CreateDatabase registers
  // MEMB beside MEMA and puts the session back on MEMA, so that the later disconnect reaches the
  // database that counts it.
  session->SetDatabaseName("MEMB");
  session->CreateDatabase();
  EXPECT_EQ(Registered(), FBefore + 2);
  EXPECT_EQ(session->DatabaseData(), connected);
  EXPECT_TRUE(session->GetConnected());
  session->SetConnected(false);
  EXPECT_EQ(connected->SessionsCount(), 0);
}

TEST_F(QLVLocalSessionMemoryTest, AViewOfAMemoryDatabaseOpensAsACursorWithItsColumnNames) {
  // Stands in for the SQL layer while it exists and answers statements with the table T and the
  // columns ID and NAME. The view's names A and B are laid over those two columns.
  TStandInSQL sql({{u"T"}, {u"ID", u"NAME"}});
  auto session = MemorySession("MEMA");
  session->SetConnected(true);
  TQLVWideStringList columns;
  columns.Add(u"A");
  columns.Add(u"B");
  tabletest::MakeMemoryTable(*dynamic_cast<TQLVMemoryDatabaseData*>(session->DatabaseData()), u"T");
  session->CreateView(u"V", u"SELECT ID, NAME FROM T", &columns, false, u"");
  TQLVWideStringList tables;
  session->GetTablesList(&tables);
  ASSERT_EQ(tables.Count(), 2);
  EXPECT_EQ(tables.GetStrings(0), u"T");
  EXPECT_EQ(tables.GetStrings(1), u"V") << "tables first, then views";
  EXPECT_TRUE(session->TableExists(u"V"));
  std::unique_ptr<TQLVCursor> cursor(session->CreateCursor(u"V", true));
  EXPECT_TRUE(cursor->IsView());
  EXPECT_EQ(cursor->ViewColumns(), u"A,B");
  // Index 1 is the second column, NAME in the statement's result, which the view shows as B.
  EXPECT_EQ(cursor->VisibleFieldDefs()->GetDef(1)->Name(), u"B");
  session->DropView(u"V", false);
  EXPECT_EQ(session->FindView(u"V"), nullptr);
}

TEST_F(QLVLocalSessionMemoryTest, SessionsConnectingAtOnceFindOneObjectAndDistinctNumbers) {
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<TQLVLocalSession>> sessions;
  for (int i = 0; i < kThreads; ++i) sessions.push_back(MemorySession("MEMA"));
  std::vector<std::thread> threads;
  // Each thread captures a reference to its own vector element. That holds because the vector is
  // not resized once the threads have started, and no two threads touch the same session.
  for (auto& session : sessions) threads.emplace_back([&session] { session->SetConnected(true); });
  for (std::thread& thread : threads) thread.join();
  // The set drops duplicates, so two sessions sharing a number would leave fewer than eight
  // entries. The sessions are read after the joins, so no thread is still connecting.
  std::set<int32_t> ids;
  for (auto& session : sessions) {
    EXPECT_EQ(session->DatabaseData(), sessions[0]->DatabaseData());
    ids.insert(session->SessionID());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(Registered(), FBefore + 1);
  EXPECT_EQ(sessions[0]->DatabaseData()->SessionsCount(), kThreads);
}

// A catalog that notes which session called which operation on what.
class TLoggingCatalog : public test::TCatalogStandIn {
 public:
  // The log is held by reference because the catalog itself is handed over to the database, and
  // the test still has to read what was noted.
  explicit TLoggingCatalog(std::vector<std::string>& log) : FLog(log) {}
  void CreateStoredFunction(TQLVBaseSession& session, std::u16string_view sqlScript) override {
    Note(session, "create", sqlScript);
  }
  void ParseStoredFunction(TQLVBaseSession& session, TQLVLexer&, TToken&, TQLVStoredFunction*&,
                           std::u16string& sqlScript) override {
    Note(session, "parse", sqlScript);
  }
  void DropStoredFunction(TQLVBaseSession& session, std::u16string_view name) override { Note(session, "drop", name); }
  void AlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view name,
                                 std::u16string_view newName) override {
    Note(session, "rename", std::u16string(name) + u">" + std::u16string(newName));
  }
  bool ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view name, TQLVVariant*,
                             TQLVSQLParams*) override {
    Note(session, "execute", name);
    return true;
  }
  // No session is passed to this call, so there is none to note. The returned text shows by itself
  // that the request arrived with the right name.
  std::u16string FindStoredFunction(std::u16string_view name) override { return u"text of " + std::u16string(name); }
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view name, TQLVBaseSession& session) override {
    Note(session, "byname", name);
    return nullptr;
  }

 private:
  // Builds one line from the operation, the session's number and the text, for example "drop 2 F"
  // when session 2 drops F. An empty text leaves a trailing space, as in "parse 2 ".
  void Note(TQLVBaseSession& session, const char* what, std::u16string_view text) {
    FLog.push_back(std::string(what) + " " + std::to_string(session.SessionID()) + " " + WideToAnsi(text));
  }
  std::vector<std::string>& FLog;
};

TEST_F(QLVLocalSessionMemoryTest, StoredFunctionCallsReachTheCatalogForThisSession) {
  std::vector<std::string> log;
  // The object is made by hand so that the logging catalog can be put into it. It needs its name
  // before the sessions look for it, and TearDown finds it by that same name and deletes it.
  auto* database = new TQLVMemoryDatabaseData(std::make_unique<TLoggingCatalog>(log));
  database->SetDatabaseNames("MEMA", {});
  DatabaseDataList().Add(database);
  auto other = MemorySession("MEMA");
  auto session = MemorySession("MEMA");
  other->SetConnected(true);
  session->SetConnected(true);
  // The other session connects first and takes number 1. With number 2 here, the log can tell this
  // session's calls from those of whichever session came first.
  ASSERT_EQ(session->SessionID(), 2);

  session->CreateStoredFunction(u"CREATE FUNCTION F");
  session->DropStoredFunction(u"F");
  session->AlterStoredFunctionRename(u"F", u"G");
  EXPECT_TRUE(session->ExecuteStoredFunction(u"G", nullptr, nullptr));
  EXPECT_EQ(session->GetStoredFunctionByName(u"G"), nullptr);
  EXPECT_EQ(session->FindStoredFunction(u"G"), u"text of G");
  // Filled on purpose: the catalog logs the script as it receives it, and the expected "parse 2 "
  // shows that the session empties it first.
  std::u16string script = u"left over";
  TQLVStoredFunction* routine = nullptr;
  TQLVLexer lexer(u"", nullptr);
  TToken token;
  session->ParseStoredFunction(lexer, token, routine, script);
  EXPECT_EQ(log, (std::vector<std::string>{"create 2 CREATE FUNCTION F", "drop 2 F", "rename 2 F>G", "execute 2 G",
                                           "byname 2 G", "parse 2 "}));
}

// ---- Disk databases ----

class QLVLocalSessionDiskTest : public test::TDiskTestFolder {
 protected:
  // All disk sessions carry the database name "DB", so whether two of them share an object depends
  // on the file path alone.
  std::unique_ptr<TQLVLocalSession> DiskSession(const std::string& path) {
    auto session = std::make_unique<TQLVLocalSession>();
    session->SetDatabaseName("DB");
    session->SetDatabaseFileName(path);
    session->SetLockParams(test::kDiskLockParams);
    session->SetOptions(TQLVOptions{5, 4096, 8, 0});
    return session;
  }
};

TEST_F(QLVLocalSessionDiskTest, CreateLeavesNothingOpenAndTwoNamesOfOneFileShareOneObject) {
  const int32_t before = Registered();
  const std::string path = PathOf("shop.qdb");
  auto creator = DiskSession(path);
  EXPECT_FALSE(creator->GetDatabaseExists());
  // Creating opens the file for the duration of the call and closes it again, so the creator ends
  // up detached and the list is back at its old count.
  creator->CreateDatabase();
  EXPECT_TRUE(creator->GetDatabaseExists());
  EXPECT_EQ(creator->DatabaseData(), nullptr);
  EXPECT_FALSE(creator->GetConnected());
  EXPECT_EQ(Registered(), before);

  auto first = DiskSession(path);
  // The same file spelled differently. Were paths compared as plain text, there would be two
  // objects for one file, each unaware of the other's sessions.
  auto second = DiskSession(FDir + "./shop.qdb");
  first->SetConnected(true);
  second->SetConnected(true);
  ASSERT_NE(first->DatabaseData(), nullptr);
  EXPECT_EQ(first->DatabaseData(), second->DatabaseData());
  EXPECT_EQ(Registered(), before + 1);
  EXPECT_NE(first->SessionID(), second->SessionID());
  EXPECT_GE(first->SessionID(), 0);

  ExpectCode(20092, [&] { creator->CreateDatabase(); });
  EXPECT_EQ(creator->DatabaseData(), nullptr);

  first->SetConnected(false);
  EXPECT_EQ(Registered(), before + 1);
  second->SetConnected(false);
  EXPECT_EQ(Registered(), before) << "the last session lets the disk object go";
}

TEST_F(QLVLocalSessionDiskTest, AFailedConnectOrCreateLeavesNothingRegistered) {
  const int32_t before = Registered();
  auto session = DiskSession(PathOf("missing.qdb"));
  // Any error will do, since the point is what remains: connecting to a missing file must take the
  // object it had made back off the list.
  EXPECT_NE(CodeOf([&] { session->SetConnected(true); }), 0);
  EXPECT_FALSE(session->GetConnected());
  EXPECT_EQ(session->DatabaseData(), nullptr);
  EXPECT_EQ(Registered(), before);

  auto nowhere = DiskSession(PathOf("no/such/folder/x.qdb"));
  EXPECT_NE(CodeOf([&] { nowhere->CreateDatabase(); }), 0);
  EXPECT_EQ(nowhere->DatabaseData(), nullptr);
  EXPECT_EQ(Registered(), before);
}

TEST_F(QLVLocalSessionDiskTest, PassingQueriesOnADetachedSessionLeaveNothingRegistered) {
  const int32_t before = Registered();
  const std::string path = PathOf("probe.qdb");
  // The unnamed session is destroyed at the end of this statement, so the file is left on disk
  // with no session holding it.
  DiskSession(path)->CreateDatabase();
  auto session = DiskSession(path);
  EXPECT_FALSE(session->IsDatabaseEncrypted());
  EXPECT_TRUE(session->IsQuendalDatabaseFile());
  EXPECT_EQ(session->DatabaseData(), nullptr);
  EXPECT_EQ(Registered(), before);

  // Asked while another session has the file open, the open object answers.
  auto other = DiskSession(path);
  other->SetConnected(true);
  EXPECT_FALSE(session->IsDatabaseEncrypted());
  EXPECT_EQ(Registered(), before + 1);
  // The question was answered by the object the other session has open, and the asking session was
  // not added to its count. Giving the object back must not free it either, because the other
  // session still needs it.
  EXPECT_EQ(other->DatabaseData()->SessionsCount(), 1);
  other->SetConnected(false);
  EXPECT_EQ(Registered(), before);
}

TEST_F(QLVLocalSessionDiskTest, AFormatQueryAttachesUntilDisconnect) {
  const int32_t before = Registered();
  const std::string path = PathOf("version.qdb");
  DiskSession(path)->CreateDatabase();
  auto session = DiskSession(path);
  EXPECT_GT(session->GetFormatVersion(), 0.0);
  EXPECT_NE(session->DatabaseData(), nullptr);
  EXPECT_FALSE(session->GetConnected());
  EXPECT_EQ(session->SessionID(), -1);
  // The query leaves its object registered and the session attached, although the session has no
  // number. The disconnect below is what frees the object, since nobody else uses it.
  EXPECT_EQ(Registered(), before + 1);
  session->SetConnected(false);
  EXPECT_EQ(session->DatabaseData(), nullptr);
  EXPECT_EQ(Registered(), before);

  // Goes from attached to connected without a disconnect in between. Destroying the session
  // afterwards must still remove the object, so the earlier attachment may not leave an extra hold
  // on it.
  session->GetFormatVersion();
  session->SetConnected(true);
  EXPECT_TRUE(session->GetConnected());
  EXPECT_GE(session->SessionID(), 0);
  session.reset();
  EXPECT_EQ(Registered(), before);
}

TEST_F(QLVLocalSessionDiskTest, AnObjectFreedByItsLastConnectedSessionIsForgottenByOnesOnlyAttached) {
  const int32_t before = Registered();
  const std::string path = PathOf("shared.qdb");
  DiskSession(path)->CreateDatabase();
  auto asking = DiskSession(path);
  // The asking session holds the object's pointer but is not counted among its sessions, so it
  // cannot keep the object alive.
  asking->GetFormatVersion();
  ASSERT_NE(asking->DatabaseData(), nullptr);
  {
    auto working = DiskSession(path);
    working->SetConnected(true);
    EXPECT_EQ(working->DatabaseData(), asking->DatabaseData());
  }  // the working session was the only one the object counted
  EXPECT_EQ(Registered(), before);
  // When the object is freed, sessions that were merely attached have their pointer cleared. From
  // then on this one behaves as if it had never attached: empty answers, and code 11235 from the
  // flush.
  EXPECT_EQ(asking->DatabaseData(), nullptr);
  EXPECT_TRUE(asking->GetTablesInfo(false).empty());
  ExpectCode(11235, [&] { asking->FlushFileBuffers(); });
  EXPECT_GT(asking->GetFormatVersion(), 0.0);  // attaches afresh
  asking->SetConnected(false);
  EXPECT_EQ(Registered(), before);
  // Attaches once more and is then destroyed without a disconnect, so the destructor has to let go
  // of an object that was attached but never connected.
  asking->GetTotalPageCount();
  asking.reset();
  EXPECT_EQ(Registered(), before);
}

// ---- Transactions ----

class QLVLocalSessionTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDatabase = std::make_unique<TSessionDatabase>(true, false, "TXDB");
    FSession = MemorySession("TXDB");
    FSession->SetConnected(true);
  }

  // Members are destroyed in reverse order, so the session, declared second, disconnects while the
  // database still exists. Swapping the two lines would break that.
  std::unique_ptr<TSessionDatabase> FDatabase;
  std::unique_ptr<TQLVLocalSession> FSession;
};

TEST_F(QLVLocalSessionTransactionTest, StartCommitAndRollbackCheckTheirState) {
  // Connected but without a transaction gives 10816 here and 10818 for the rollback. Without a
  // connection the same calls give 10815 and 10817.
  std::string text = ExpectCode(10816, [&] { FSession->Commit(false); });
  EXPECT_EQ(text.rfind("Transaction is not started in database 'TXDB'", 0), 0u) << text;
  text = ExpectCode(10818, [&] { FSession->Rollback(); });
  EXPECT_EQ(text.rfind("Transaction is not started in database 'TXDB'", 0), 0u) << text;

  FSession->StartTransaction();
  EXPECT_TRUE(FSession->GetInTransaction());
  ASSERT_NE(FSession->Transaction(), nullptr);
  EXPECT_EQ(FSession->Transaction()->SessionID(), FSession->SessionID());
  EXPECT_EQ(FSession->Transaction()->DatabaseData(), FDatabase.get());
  // The refused second start leaves the first transaction in place, as the commit that follows
  // shows.
  text = ExpectCode(10814, [&] { FSession->StartTransaction(); });
  EXPECT_EQ(text.rfind("Transaction already started in database 'TXDB'", 0), 0u) << text;

  FSession->Commit(false);
  EXPECT_FALSE(FSession->GetInTransaction());
  FSession->StartTransaction();
  FSession->Rollback();
  EXPECT_FALSE(FSession->GetInTransaction());
}

TEST_F(QLVLocalSessionTransactionTest, DisconnectingRollsTheTransactionBack) {
  locktest::TFlushCountingDatabase plain;  // owns the transactional table
  locktest::TTransactionTestTable& table = plain.NewTransactionTable(u"ACCOUNTS");
  FSession->StartTransaction();
  FSession->Transaction()->AddTableData(&table);
  ASSERT_TRUE(table.UseInTransaction(FSession->SessionID(), true, 42));
  FSession->SetConnected(false);
  // The disconnect must undo the work through the table itself: one rollback, no commit, nothing
  // pending and no writer. The rollback needs the session's number, so it has to happen before the
  // number is given up.
  EXPECT_EQ(table.FRollbacks, 1);
  EXPECT_EQ(table.FCommits, 0);
  EXPECT_EQ(table.FPending, 0);
  EXPECT_EQ(table.FWriter, -1);
  EXPECT_FALSE(FSession->GetInTransaction());
  EXPECT_EQ(FDatabase->SessionsCount(), 0);
}

TEST_F(QLVLocalSessionTransactionTest, AFailedCommitKeepsTheTransactionUntilRollback) {
  locktest::TFlushCountingDatabase plain;
  locktest::TTransactionTestTable& table = plain.NewTransactionTable(u"ACCOUNTS");
  FSession->StartTransaction();
  FSession->Transaction()->AddTableData(&table);
  ASSERT_TRUE(table.UseInTransaction(FSession->SessionID(), true, 7));
  table.FFailCommit = true;
  ExpectCode(50299, [&] { FSession->Commit(false); });
  // The transaction stays open after the failure, so the caller can still undo its changes. Ending
  // it here would leave the table's pending work with no way to roll it back.
  EXPECT_TRUE(FSession->GetInTransaction());
  EXPECT_EQ(table.FCommitted, 0);
  FSession->Rollback();
  EXPECT_FALSE(FSession->GetInTransaction());
  FSession->StartTransaction();  // a new one may start
  FSession->Commit(false);
}

TEST(QLVLocalSessionTransaction, RefusedOnTheTemporaryDatabaseAndWithoutAConnection) {
  TQLVTemporaryDatabaseData temp;
  DatabaseDataList().Add(&temp);
  TQLVLocalSession session;
  session.SetTemporary(true);
  session.SetConnected(true);
  // The session is connected, so the refusal comes from the kind of database and has its own code,
  // 10831, instead of the 10813 for a missing connection.
  const std::string text = ExpectCode(10831, [&] { session.StartTransaction(); });
  EXPECT_EQ(text.rfind("Cannot start transaction. Only disk databases are allowed for this", 0), 0u);
  EXPECT_FALSE(session.GetInTransaction());
  session.SetConnected(false);

  TSessionDatabase database(true, false, "ATTACHONLY");
  auto attached = MemorySession("ATTACHONLY");
  attached->GetFormatVersion();
  // An attached session does have a database object, but without a session number it cannot own a
  // transaction. It gets the same code as a session with no object at all.
  ExpectCode(10813, [&] { attached->StartTransaction(); });
}

// ---- Tables inside transactions ----

// Three sessions on one memory database with table T(ID, NAME, QTY) holding
// rows 1 and 2; the lock budget is small so that refusals come quickly.
class QLVLocalSessionTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* session : {&FS1, &FS2, &FS3}) {
      *session = MemorySession("TXTABLES");
      (*session)->SetConnected(true);
    }
    // The three sessions use one name and so share one object, and taking it from the first
    // session serves them all.
    FDatabase = dynamic_cast<TQLVMemoryDatabaseData*>(FS1->DatabaseData());
    ASSERT_NE(FDatabase, nullptr);
    FDatabase->SetLockParams(TQLVLockParams{2, 1});
    FTable = &tabletest::MakeMemoryTable(*FDatabase, u"T");
    tabletest::AddRow(*FTable, 1, "one");
    tabletest::AddRow(*FTable, 2, "two");
  }
  void TearDown() override {
    // The order matters. A record buffer is freed by the cursor that allocated it, the cursors go
    // before their sessions, and the sessions go before the database object, which a memory
    // database does not delete by itself.
    for (auto& [cursor, buffer] : FCursors) {
      cursor->SetCurrentRecordBuffer(nullptr);
      cursor->FreeRecordBuffer(buffer);
      cursor.reset();
    }
    FS1.reset();
    FS2.reset();
    FS3.reset();
    delete FindDatabaseData(true, false, "TXTABLES", u"");
  }

  // An open cursor of the session on T, with a record buffer.
  TQLVLocalCursor& Cursor(TQLVLocalSession& session) {
    std::unique_ptr<TQLVLocalCursor> cursor(dynamic_cast<TQLVLocalCursor*>(session.CreateCursor(u"T", true)));
    EXPECT_NE(cursor, nullptr);
    cursor->SetInMemory(true);
    cursor->SetTableName(u"T");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    // The vector may move its pairs as it grows, but the cursor object stays where it is on the
    // heap, so references returned earlier remain valid. The cursor already holds the buffer's
    // address, so moving the block must not move its memory.
    FCursors.emplace_back(std::move(cursor), std::move(buffer));
    return *FCursors.back().first;
  }
  // The IDs the cursor reads from the first record on.
  static std::vector<int32_t> IDs(TQLVLocalCursor& cursor) {
    std::vector<int32_t> ids;
    // Places the cursor before the first record, so the first step forward reads row 1. The loop
    // stops at any result other than grrOK, while a refused lock is raised as an error and passes
    // out of this function.
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(tabletest::kID, *cursor.FieldDefs(), &id, cursor.CurrentRecordBuffer());
      ids.push_back(id);
    }
    return ids;
  }
  // Posts row (id, "n", id * 10); answers the cursor's error code.
  static int32_t Post(TQLVLocalCursor& cursor, int32_t id) {
    // Uses the same buffer that reading fills, so a post overwrites the record last read. For id 3
    // the row becomes 3, "n", 30. A failed post does not throw: the error is kept in the cursor
    // and its code returned, 0 meaning success.
    uint8_t* buffer = cursor.CurrentRecordBuffer();
    cursor.InternalInitRecord(buffer, true);
    const int32_t qty = id * 10;
    SetRecordFieldData(tabletest::kID, *cursor.FieldDefs(), &id, buffer);
    SetRecordFieldData(tabletest::kName, *cursor.FieldDefs(), "n", buffer);
    SetRecordFieldData(tabletest::kQty, *cursor.FieldDefs(), &qty, buffer);
    cursor.InternalPost(true);
    return cursor.ErrorCode();
  }

  std::unique_ptr<TQLVLocalSession> FS1, FS2, FS3;
  TQLVMemoryDatabaseData* FDatabase = nullptr;
  TQLVMemoryTableData* FTable = nullptr;
  std::vector<std::pair<std::unique_ptr<TQLVLocalCursor>, TQLVMemoryBlock>> FCursors;
};

TEST_F(QLVLocalSessionTablesTest, ReadingInATransactionKeepsOtherTransactionsOutButNotOutsideReaders) {
  TQLVLocalCursor& c1 = Cursor(*FS1);
  TQLVLocalCursor& c2 = Cursor(*FS2);
  TQLVLocalCursor& c3 = Cursor(*FS3);
  FS1->StartTransaction();
  // The read takes a lock that stays until the transaction ends. That is why the second
  // transaction is refused with 11896, although the first one changed nothing.
  EXPECT_EQ(IDs(c1), (std::vector<int32_t>{1, 2}));
  FS2->StartTransaction();
  const std::string refused = ExpectCode(11896, [&] { IDs(c2); });
  EXPECT_NE(refused.find("'IRW'"), std::string::npos) << refused;
  EXPECT_EQ(IDs(c3), (std::vector<int32_t>{1, 2})) << "a session outside transactions still reads";
  FS2->Rollback();
  FS1->Commit(false);
  // Both transactions are over, so the cursor that was refused reads the two rows. The failed
  // attempt left nothing behind that would block it.
  EXPECT_EQ(IDs(c2), (std::vector<int32_t>{1, 2}));
}

TEST_F(QLVLocalSessionTablesTest, ASecondWritingTransactionFailsAndCommitWritesOnce) {
  TQLVLocalCursor& c1 = Cursor(*FS1);
  TQLVLocalCursor& c2 = Cursor(*FS2);
  TQLVLocalCursor& c3 = Cursor(*FS3);
  const uint32_t before = FTable->TableState();
  FS1->StartTransaction();
  ASSERT_EQ(Post(c1, 3), 0) << WideToAnsi(c1.ErrorMessage());
  ASSERT_EQ(Post(c1, 4), 0);
  // The two posted rows are held by the transaction, and the table's state number stays as it was
  // until the commit.
  EXPECT_EQ(FTable->TableState(), before) << "nothing is written before the commit";

  FS2->StartTransaction();
  EXPECT_NE(Post(c2, 9), 0);
  const std::string message = WideToAnsi(c2.ErrorMessage());
  // The second writer can be stopped at either of two points, and the message names the lock in
  // one case and code 11943 in the other. Both count as a refusal.
  EXPECT_TRUE(message.find("'IRW'") != std::string::npos || message.find("11943") != std::string::npos) << message;
  FS2->Rollback();

  FS1->Commit(false);
  // Two rows were posted but the state goes up by 1, not 2. It counts commits inside transactions,
  // not rows.
  EXPECT_EQ(FTable->TableState(), before + 1) << "one commit raises the state once";
  EXPECT_EQ(FTable->LastTableOperation(), ltoCommit);
  EXPECT_EQ(IDs(c3), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(QLVLocalSessionTablesTest, DisconnectingInsideATransactionDropsItsChanges) {
  TQLVLocalCursor& c1 = Cursor(*FS1);
  TQLVLocalCursor& c2 = Cursor(*FS2);
  const uint32_t before = FTable->TableState();
  FS1->StartTransaction();
  ASSERT_EQ(Post(c1, 3), 0) << WideToAnsi(c1.ErrorMessage());
  // While a transaction is writing, the table remembers the number of the session behind it. The
  // disconnect has to set this back to -1, or later writers would find the table taken.
  EXPECT_EQ(FTable->TransactionSessionID(), FS1->SessionID());
  FS1->SetConnected(false);
  EXPECT_FALSE(FS1->GetInTransaction());
  EXPECT_EQ(FTable->TransactionSessionID(), -1);
  EXPECT_EQ(FTable->TransactionCount(), 0u);
  EXPECT_EQ(FTable->TableState(), before) << "nothing was committed";
  // The table is free again for another writing transaction.
  FS2->StartTransaction();
  ASSERT_EQ(Post(c2, 5), 0) << WideToAnsi(c2.ErrorMessage());
  FS2->Commit(false);
  // The rise of 1 belongs to the second session's commit. Row 3, posted by the session that
  // disconnected, added nothing.
  EXPECT_EQ(FTable->TableState(), before + 1);
}

// ---- Views and cursors ----

class QLVLocalSessionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDatabase = std::make_unique<TSessionDatabase>(true, false, "VIEWS");
    FSession = MemorySession("VIEWS");
    // The session name and the case setting are given values here so that a later test can check
    // that they are passed on to the SQL processor.
    FSession->SetSessionName("S1");
    FSession->SetCaseInsensitive(true);
    FSession->SetConnected(true);
  }
  std::unique_ptr<TQLVWideStringList> Columns(std::initializer_list<std::u16string_view> names) {
    auto list = std::make_unique<TQLVWideStringList>();
    for (std::u16string_view name : names) list->Add(name);
    return list;
  }

  std::unique_ptr<TSessionDatabase> FDatabase;
  std::unique_ptr<TQLVLocalSession> FSession;
};

TEST_F(QLVLocalSessionViewTest, CreateViewChecksTablesAndColumnCount) {
  TStandInSQL sql({{u"T"}, {u"ID", u"NAME"}});
  const std::u16string select = u"SELECT ID, NAME FROM T";

  // Three names for a query with two columns are refused, and the message gives both counts.
  // Nothing may be stored in the database after that.
  auto three = Columns({u"A", u"B", u"C"});
  std::string text = ExpectCode(12577, [&] { FSession->CreateView(u"V", select, three.get(), false, u""); });
  EXPECT_EQ(text.rfind("Error - cannot create view 'V'. Invalid columns count specified ( 3 ), query returns 2 "
                       "columns, SQL statement: \r\nSELECT ID, NAME FROM T",
                       0),
            0u)
      << text;
  EXPECT_TRUE(FDatabase->FViews.empty());

  // Fewer names than columns are allowed: one name for two columns is stored as given, not filled
  // up to two.
  auto one = Columns({u"A"});
  FSession->CreateView(u"V", select, one.get(), true, u"just ids");
  ASSERT_EQ(FDatabase->FViews.count(u"V"), 1u);
  const TQLVViewDef& def = *FDatabase->FViews[u"V"];
  EXPECT_EQ(def.FSelectStatement, select);
  EXPECT_TRUE(def.FWithCheckOption);
  EXPECT_EQ(def.FComment, u"just ids");
  ASSERT_EQ(def.FChildrenNames.Count(), 1);
  EXPECT_EQ(def.FChildrenNames.GetString(0), u"T");
  EXPECT_EQ(def.FColumnNames.Count(), 1);
  EXPECT_EQ(sql.FLog.Processors, 0);
  EXPECT_EQ(sql.FLog.CursorsAlive, 0) << "the processor frees the result it kept";

  // The processor runs for this session, live.
  ASSERT_FALSE(sql.FLog.DatabaseParams.empty());
  // Each run adds an entry, so the last one belongs to the CreateView that succeeded and not to
  // the one refused before it.
  const TQLVSQLDatabaseParams& params = sql.FLog.DatabaseParams.back();
  EXPECT_EQ(params.Session, FSession.get());
  EXPECT_EQ(params.DatabaseName, "VIEWS");
  EXPECT_EQ(params.SessionName, "S1");
  EXPECT_TRUE(params.InMemory);
  EXPECT_TRUE(params.CaseInsensitive);
  EXPECT_TRUE(sql.FLog.RequestLive.back());
  EXPECT_EQ(sql.FLog.Statements.back(), select);

  // The answer now names no tables. A view has to read from at least one, so a statement such as
  // SELECT 1 is refused with 12570.
  sql.FAnswer.Tables.clear();
  text = ExpectCode(12570, [&] { FSession->CreateView(u"W", u"SELECT 1", nullptr, false, u""); });
  EXPECT_EQ(text.rfind("Error - cannot create view 'W'. Invalid SQL statement - no tables returned: \r\nSELECT 1", 0),
            0u)
      << text;
}

TEST_F(QLVLocalSessionViewTest, StatementsNeedTextAndAnSQLLayer) {
  ExpectCode(50276, [&] { FSession->CreateView(u"V", u"SELECT * FROM T", nullptr, false, u""); });
  TStandInSQL sql({{u"T"}, {u"ID"}});
  // Spaces, tabs and line breaks alone count as no text. The refusal comes before the statement
  // reaches the SQL layer, so the log stays empty.
  for (std::u16string_view blank : {u"", u"  \r\n\t"}) ExpectCode(50275, [&] {
      FSession->CreateView(u"V", blank, nullptr, false, u"");
    });
  EXPECT_TRUE(sql.FLog.Statements.empty());
}

TEST_F(QLVLocalSessionViewTest, AViewCursorTakesTheViewsColumnNamesAndOutlivesItsProcessor) {
  TStandInSQL sql({{u"T"}, {u"ID", u"NAME", u"EXTRA"}});
  auto columns = Columns({u"A", u"B"});
  FSession->CreateView(u"V", u"SELECT ID, NAME, EXTRA FROM T", columns.get(), true, u"note");

  std::unique_ptr<TQLVCursor> cursor(FSession->CreateCursor(u"V", true));
  ASSERT_NE(cursor, nullptr);
  // The processor is gone while its cursor lives on: the cursor has been handed over to the
  // caller, who must free it. Had the processor kept ownership, the checks below would read a
  // destroyed object.
  EXPECT_EQ(sql.FLog.Processors, 0);
  EXPECT_EQ(sql.FLog.CursorsAlive, 1);
  EXPECT_TRUE(cursor->IsView());
  EXPECT_TRUE(cursor->IsViewWithCheckOption());
  EXPECT_EQ(cursor->ViewName(), u"V");
  EXPECT_EQ(cursor->Comment(), u"note");
  EXPECT_EQ(cursor->ViewSelect(), u"SELECT ID, NAME, EXTRA FROM T");
  EXPECT_EQ(cursor->ViewColumns(), u"A,B");
  EXPECT_EQ(cursor->TableName(), u"V");
  EXPECT_EQ(cursor->Session(), FSession.get());
  const TQLVFieldDefs* visible = cursor->VisibleFieldDefs();
  ASSERT_NE(visible, nullptr);
  EXPECT_EQ(visible->GetDef(0)->Name(), u"A");
  EXPECT_EQ(visible->GetDef(1)->Name(), u"B");
  // The view names two of the three columns. The names are applied from the left, so the third
  // column keeps the name the statement gave it.
  EXPECT_EQ(visible->GetDef(2)->Name(), u"EXTRA");
  cursor.reset();
  EXPECT_EQ(sql.FLog.CursorsAlive, 0);

  // The statement now gives fewer columns than the view names.
  sql.FAnswer.Fields = {u"ID"};
  cursor.reset(FSession->CreateCursor(u"V", true));
  EXPECT_EQ(cursor->VisibleFieldDefs()->GetDef(0)->Name(), u"A");
  EXPECT_EQ(cursor->ViewColumns(), u"A,B");
  cursor.reset();

  sql.FAnswer.NoCursor = true;
  // The error comes up before reset receives a value, so the cursor stays empty. The processor
  // must be freed on this path too, as the count at the end shows.
  const std::string text = ExpectCode(12574, [&] { cursor.reset(FSession->CreateCursor(u"V", true)); });
  EXPECT_EQ(text.rfind("Error - cannot create view 'V'. Invalid SQL statement - no cursor returned: \r\nSELECT ID, "
                       "NAME, EXTRA FROM T",
                       0),
            0u)
      << text;
  EXPECT_EQ(sql.FLog.Processors, 0);
}

TEST_F(QLVLocalSessionViewTest, WithoutAViewTheCursorIsALocalOne) {
  TStandInSQL sql({{u"T"}, {u"ID"}});
  FSession->CreateView(u"V", u"SELECT ID FROM T", nullptr, false, u"");
  // Covers both ways to a local cursor. With false, V is treated as a table name although a view V
  // exists; with true, the view lookup finds no view named T and falls back to the table.
  for (bool openView : {false, true}) {
    const std::u16string name = openView ? u"T" : u"V";
    std::unique_ptr<TQLVCursor> cursor(FSession->CreateCursor(name, openView));
    EXPECT_NE(dynamic_cast<TQLVLocalCursor*>(cursor.get()), nullptr);
    EXPECT_FALSE(cursor->IsView());
    EXPECT_EQ(cursor->TableName(), name);
    EXPECT_EQ(cursor->Session(), FSession.get());
  }
  EXPECT_EQ(sql.FLog.Statements.size(), 1u) << "only the view's creation ran a statement";
}

}  // namespace
}  // namespace qlv
