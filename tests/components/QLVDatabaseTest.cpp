// The database component: its settings editors, connecting to encrypted
// files and to databases in memory, open counts, shared and handed-in
// engine sessions, and the name and state checks.
#include "engine/components/QLVDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "components/ComponentsTestSupport.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/os/QLVText.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TStandInDataSet;

// Gives each test two shortcuts: one builds a component on an in-memory database, the other leaves
// an encrypted file on disk for a test to open through a fresh component. File-based components
// come from FileDatabase in the base fixture, so both kinds can be mixed in one test.
class QLVDatabaseTest : public componenttest::TComponentsUnitTest {
 protected:
  // The session, when given, becomes the owner of the new component; otherwise the fixture's form
  // does. That is why the tests do not delete what this returns. The component name matters as
  // well, since the error texts checked below start with it, as in "DB1: ...".
  TQLVDatabase* MemoryDatabase(const std::string& componentName, const std::string& name,
                               TQLVSession* session = nullptr) {
    auto* database = new TQLVDatabase(session != nullptr ? static_cast<TComponent*>(session) : FForm.get());
    database->SetName(componentName);
    database->SetDatabaseName(name);
    database->SetInMemory(true);
    return database;
  }
  // Writes a file with an 8192 page size, Rijndael 256 in CTS mode and the password "x".
  // CreateDatabase leaves the maker closed, and deleting it means a test can learn these settings
  // solely by opening the file with a component of its own.
  void CreateEncrypted(const std::string& file) {
    TQLVDatabase* maker = FileDatabase("Maker", file);
    maker->Options().SetPageSize(8192);
    maker->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    maker->CryptoParams().SetCryptoMode(acmCTS);
    maker->CryptoParams().SetPassword("x");
    maker->CreateDatabase();
    EXPECT_FALSE(maker->Connected());
    delete maker;
  }
};

TEST(QLVDatabaseEditorsTest, SettersClampAndRecordsCopyAsTheyAre) {
  TQLVOptionsEditor options;
  EXPECT_EQ(options.MaxSessionCount(), 405u);
  struct TCase {
    void (TQLVOptionsEditor::*Set)(uint32_t);
    uint32_t (TQLVOptionsEditor::*Get)() const;
    uint32_t Value;
    uint32_t Stored;
  };
  // Each row sends a value through one setter and names what the getter must return: a page size
  // of 100 is raised to 128 and 70000 is cut to 65535, while 8192 lies inside the range and passes
  // through.
  const TCase cases[] = {
      {&TQLVOptionsEditor::SetPageSize, &TQLVOptionsEditor::PageSize, 100, 128},
      {&TQLVOptionsEditor::SetPageSize, &TQLVOptionsEditor::PageSize, 70000, 65535},
      {&TQLVOptionsEditor::SetPageSize, &TQLVOptionsEditor::PageSize, 8192, 8192},
      {&TQLVOptionsEditor::SetMaxSessionCount, &TQLVOptionsEditor::MaxSessionCount, 0, 1},
      {&TQLVOptionsEditor::SetMaxSessionCount, &TQLVOptionsEditor::MaxSessionCount, 2000000, 1000000},
      {&TQLVOptionsEditor::SetRandomSearchRetryCount, &TQLVOptionsEditor::RandomSearchRetryCount, 0, 1},
      {&TQLVOptionsEditor::SetRandomSearchRetryCount, &TQLVOptionsEditor::RandomSearchRetryCount, 500, 100},
  };
  for (const TCase& c : cases) {
    (options.*c.Set)(c.Value);
    EXPECT_EQ((options.*c.Get)(), c.Stored) << c.Value;
  }
  // The extent page count is held between 4 and 256, so 2 becomes 4 and 300 becomes 256.
  options.SetExtentPageCount(2);
  EXPECT_EQ(options.ExtentPageCount(), 4);
  options.SetExtentPageCount(300);
  EXPECT_EQ(options.ExtentPageCount(), 256);
  // Copying a whole record bypasses the limits of the single setters: the same 100 that
  // SetPageSize turned into 128 stays 100 here.
  TQLVOptions raw = options.GetOptions();
  raw.PageSize = 100;
  options.SetOptions(raw);
  EXPECT_EQ(options.PageSize(), 100u);

  TQLVLockParamsEditor lock;
  // A retry count of 0 is replaced by 1000 rather than by the nearest small value, and a delay of
  // -5 becomes 1. The record route below keeps the 0.
  lock.SetRetryCount(0);
  lock.SetDelay(-5);
  EXPECT_EQ(lock.RetryCount(), 1000);
  EXPECT_EQ(lock.Delay(), 1);
  lock.SetLockParams({0, -5});
  EXPECT_EQ(lock.RetryCount(), 0);

  TQLVBackupParamsEditor backup;
  EXPECT_EQ(backup.BlockSize(), 102400);
  EXPECT_EQ(backup.CompressionMode(), 1);
  // Assign has to carry the nested crypto settings too, which is why the password is compared
  // along with the plain fields.
  TQLVBackupParamsEditor copy;
  backup.SetDescription(u"nightly");
  backup.SetCompressionAlgorithm(caBZIP);
  backup.CryptoParams().SetPassword("p");
  copy.Assign(backup);
  EXPECT_EQ(copy.Description(), u"nightly");
  EXPECT_EQ(copy.CompressionAlgorithm(), caBZIP);
  EXPECT_EQ(copy.CryptoParams().Password(), "p");
}

TEST_F(QLVDatabaseTest, AnEncryptedFileShowsItsOwnSettingsOnceConnected) {
  CreateEncrypted("secret.qdb");
  TQLVDatabase* db = FileDatabase("DB1", "secret.qdb");
  // Deliberately different from the 8192 in the file: after connecting, the getter must show the
  // file's value, not the one set here.
  db->Options().SetPageSize(4096);
  db->CryptoParams().SetPassword("x");
  int32_t opened = 0;
  // Adds 1 for dbOpen and 0 for any other event, so a total of 1 means exactly one open notice
  // came through the session.
  DefaultSession()->OnDBNotify = [&](TQLVDatabaseEvent event, TQLVDatabase*) { opened += event == dbOpen; };
  db->SetConnected(true);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(db->RefCount(), 1);
  EXPECT_EQ(db->Options().PageSize(), 8192u);
  EXPECT_EQ(db->CryptoParams().CryptoAlgorithm(), craRijndael_256);
  EXPECT_EQ(db->CryptoParams().CryptoMode(), acmCTS);
  EXPECT_TRUE(DefaultSession()->Active());

  // While open: the closed-only operations and the setters refuse.
  EXPECT_EQ(DatabaseErrorOf([&] { db->CreateDatabase(); }), "DB1: Cannot perform this operation on an open database 2");
  EXPECT_EQ(DatabaseErrorOf([&] { db->SetSessionName("other"); }),
            "DB1: Cannot perform this operation on an open database 4");
  // Another component of that file cannot create it while it is open.
  TQLVDatabase* other = FileDatabase("DB2", "secret.qdb");
  // The component DB2 is itself closed, so its own state check does not apply; the refusal comes
  // as a numbered error because DB1 holds the file.
  test::ExpectCode(20092, [&] { other->CreateDatabase(); });
  db->Close();
  EXPECT_EQ(db->RefCount(), 0);
}

TEST_F(QLVDatabaseTest, AWrongPasswordOrAMissingFileLeaveTheComponentClosed) {
  CreateEncrypted("secret.qdb");
  TQLVDatabase* db = FileDatabase("DB1", "secret.qdb");
  db->CryptoParams().SetPassword("y");
  const std::string text = test::ExpectCode(10712, [&] { db->Open(); });
  // The text is checked in two pieces because the path between them depends on where the fixture
  // puts its files. Searching with rfind from position 0 can match just at the start, so a result
  // of 0 means "begins with".
  EXPECT_EQ(text.rfind("Error opening database file '", 0), 0u) << text;
  EXPECT_NE(text.find("', invalid encryption key - Native error: 10712"), std::string::npos) << text;
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->Handle(), nullptr);
  EXPECT_EQ(db->RefCount(), 0);

  TQLVDatabase* missing = FileDatabase("DB2", "missing.qdb");
  test::ExpectCode(11351, [&] { missing->Open(); });
  EXPECT_EQ(missing->Handle(), nullptr);
  EXPECT_FALSE(missing->Exists());

  // An owner still being created hears nothing of it.
  TComponent form;
  // While the owner is being created, a failed open is swallowed instead of raised. The caller
  // therefore has to look at Connected: the count stays 0 and AfterConnect does not run.
  form.SetCreating(true);
  auto* onForm = new TQLVDatabase(&form);
  onForm->SetDatabaseFileNameAnsi(PathOf("missing.qdb"));
  int32_t afterConnect = 0;
  onForm->AfterConnect = [&](TComponent&) { ++afterConnect; };
  EXPECT_NO_THROW(onForm->Open());
  EXPECT_FALSE(onForm->Connected());
  EXPECT_EQ(onForm->RefCount(), 0);
  EXPECT_EQ(afterConnect, 0);
}

TEST_F(QLVDatabaseTest, TheSessionLimitOfAFileReachesTheCallerUnchanged) {
  TQLVDatabase* maker = FileDatabase("Maker", "small.qdb");
  // The limit is stored in the file when it is created, so both later components meet it without
  // setting it themselves.
  maker->Options().SetMaxSessionCount(1);
  maker->CreateDatabase();
  TQLVDatabase* first = FileDatabase("DB1", "small.qdb");
  first->Open();
  EXPECT_EQ(first->Options().MaxSessionCount(), 1u);
  TQLVDatabase* second = FileDatabase("DB2", "small.qdb");
  // Any of three codes is accepted for the refused second session; what counts is that the code
  // reaches the caller and the component stays closed.
  const int32_t code = test::CodeOf([&] { second->Open(); });
  EXPECT_TRUE(code == 10842 || code == 10843 || code == 11334) << code;
  EXPECT_FALSE(second->Connected());
  first->Close();
  // Alone on the file, an exclusive open shows what the header holds.
  second->SetExclusive(true);
  second->Open();
  EXPECT_EQ(second->Options().MaxSessionCount(), 1u);
  EXPECT_FALSE(second->ReadOnly());
}

TEST_F(QLVDatabaseTest, StreamedSettingsTakeEffectOnceLoaded) {
  auto* session = new TQLVSession(nullptr);
  session->SetSessionName("streamed");
  // Between BeginLoading and Loaded, SetActive and SetConnected just record the wish. The session
  // is finished first, so it is already active when the database's Loaded call makes the
  // connection.
  session->BeginLoading();
  session->SetActive(true);
  EXPECT_FALSE(session->Active());
  auto* db = new TQLVDatabase(session);
  db->BeginLoading();
  db->SetDatabaseName("M1");
  db->SetInMemory(true);
  db->SetSessionName("streamed");
  db->SetConnected(true);
  EXPECT_FALSE(db->Connected());
  session->Loaded();
  EXPECT_TRUE(session->Active());
  db->Loaded();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->RefCount(), 1);
}

TEST_F(QLVDatabaseTest, ForeignOrTruncatedFilesRaiseTheEnginesErrorAndLeaveNoSession) {
  CreateEncrypted("secret.qdb");
  const std::string whole = test::ReadFileBytes(PathOf("secret.qdb"));
  struct TCase {
    const char* File;
    std::string Bytes;
  };
  // Four kinds of damage: content that was never a database, no content, the first 200 bytes of a
  // real file, and half of a real file. The last two start with genuine bytes, so they get further
  // than a plain mismatch at the start.
  const TCase cases[] = {
      {"foreign.qdb", std::string(5000, 'x')},
      {"empty.qdb", std::string()},
      {"header-only.qdb", whole.substr(0, 200)},
      {"half.qdb", whole.substr(0, whole.size() / 2)},
  };
  for (const TCase& c : cases) {
    test::WriteFileBytes(PathOf(c.File), c.Bytes);
    // The distance of the row from the start of the table gives its index, so the components are
    // named DB_0 to DB_3 and do not clash.
    TQLVDatabase* db = FileDatabase(std::string("DB_") + std::to_string(&c - cases), c.File);
    db->CryptoParams().SetPassword("x");
    EXPECT_NE(test::CodeOf([&] { db->Open(); }), 0) << c.File;
    EXPECT_FALSE(db->Connected()) << c.File;
    // A null result shows that the failed open left no entry for the file behind in the engine's
    // list.
    EXPECT_EQ(FindDatabaseData(false, false, PathOf(c.File), u""), nullptr) << c.File;
  }
}

TEST_F(QLVDatabaseTest, ANonLatinFileNameIsCreatedOpenedMovedAndDeleted) {
  auto* db = new TQLVDatabase(FForm.get());
  db->SetName("DB1");
  // The name mixes the fixture's directory, widened from its narrow form, with Cyrillic letters,
  // so each step below has to work through the wide file name.
  const std::u16string name = AnsiToWide(PathOf("")) + u"База.qdb";
  db->SetDatabaseFileName(name);
  db->CreateDatabase();
  db->Open();
  EXPECT_TRUE(db->Connected());
  db->Close();
  const std::u16string moved = AnsiToWide(PathOf("")) + u"Сейф.qdb";
  // Renaming also updates the component's own file name; the Exists and DeleteDatabase calls that
  // follow rely on that.
  db->RenameDatabase("", moved);
  EXPECT_EQ(db->DatabaseFileName(), moved);
  EXPECT_TRUE(db->Exists());
  db->DeleteDatabase();
  EXPECT_FALSE(db->Exists());
}

TEST_F(QLVDatabaseTest, AComponentMovesToTheSessionItNames) {
  auto* session = new TQLVSession(nullptr);
  session->SetSessionName("second");
  TQLVDatabase* db = FileDatabase("DB1", "a.qdb");
  EXPECT_EQ(db->SessionName(), "Default");
  // Naming another session moves the component at once: the count of the new session rises to 1
  // and that of the default one falls to 0.
  db->SetSessionName("second");
  EXPECT_EQ(db->Session(), session);
  EXPECT_EQ(session->DatabaseCount(), 1);
  EXPECT_EQ(DefaultSession()->DatabaseCount(), 0);
  // Gone with its session: the component forgets it.
  delete session;
  EXPECT_EQ(db->Session(), nullptr);
  EXPECT_EQ(db->SessionName(), "");
}

TEST_F(QLVDatabaseTest, WithoutTheEngineUnitNothingStarts) {
  StopComponentsUnit();
  EXPECT_EQ(test::CodeOf([] { TQLVSession session; }), 20007);
  {
    // A component can still be built while the unit is stopped; it simply has no session, and the
    // error waits until Open. The block destroys it before the unit is started again.
    TQLVDatabase db(nullptr);
    db.SetInMemory(true);
    EXPECT_EQ(db.Session(), nullptr);
    EXPECT_EQ(test::ExpectCode(20007, [&] { db.Open(); }), "Database Engine is not initialized - Native error: 20007");
  }
  // Started again so that whatever runs after this test body finds the unit as the fixture set it
  // up.
  StartComponentsUnit();
}

TEST_F(QLVDatabaseTest, DesignTimeConnectErrorsGoToTheApplicationHandler) {
  std::string reported;
  // The handler receives the error as an exception_ptr, so it must rethrow it to get at the text.
  SetApplicationExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) { reported = e.what(); }
  });
  TComponent form;
  form.SetDesigning(true);
  auto* db = new TQLVDatabase(&form);
  db->SetDatabaseFileNameAnsi(PathOf("missing.qdb"));
  EXPECT_NO_THROW(db->SetConnected(true));
  // The handler refers to a local string, so it is taken out before that string goes away.
  SetApplicationExceptionHandler({});
  EXPECT_NE(reported.find("Native error: 11351"), std::string::npos) << reported;
  EXPECT_TRUE(QLVDesignMode());
  // At design time a change that needs a closed component closes it.
  auto* memory = new TQLVDatabase(&form);
  memory->SetDatabaseName("M1");
  memory->SetInMemory(true);
  memory->Open();
  // The trailing space makes this a different name from "Default", so it counts as a change. An
  // ordinary component refuses such a change while open; at design time it closes instead.
  memory->SetSessionName("Default ");
  EXPECT_FALSE(memory->Connected());
}

TEST_F(QLVDatabaseTest, OpensAreCountedAndKeepConnectionActsAtZero) {
  TQLVDatabase* db = MemoryDatabase("DB1", "M1");
  db->Open();
  db->Open();
  EXPECT_EQ(db->RefCount(), 2);
  // With two opens outstanding this changes nothing yet. The next single Close then takes the
  // count from 2 straight to 0 and disconnects, rather than stopping at 1.
  db->SetKeepConnection(false);
  EXPECT_TRUE(db->Connected());
  db->Close();
  EXPECT_EQ(db->RefCount(), 0);
  EXPECT_FALSE(db->Connected());
  // Closed, KeepConnection off at 0: nothing to do. Connected again, off
  // then on then off at 0 closes.
  db->SetKeepConnection(true);
  db->Open();
  // Releasing the open through the session leaves the component connected because KeepConnection
  // is on; switching it off afterwards is what ends the connection.
  DefaultSession()->CloseDatabase(db);
  EXPECT_TRUE(db->Connected());
  db->SetKeepConnection(false);
  EXPECT_FALSE(db->Connected());
}

TEST_F(QLVDatabaseTest, TwoThreadsOpeningOneClosedComponentBuildOneEngineSession) {
  TQLVDatabase* db = MemoryDatabase("DB1", "M1");
  // Neither thread can go on to connect until both are inside BeforeConnect, which forces the
  // race. It also means BeforeConnect must run once per thread: if one thread skipped it, the
  // other would wait forever.
  std::barrier bothBefore(2);
  std::atomic<int32_t> afterConnect{0};
  db->BeforeConnect = [&](TComponent&) { bothBefore.arrive_and_wait(); };
  db->AfterConnect = [&](TComponent&) { ++afterConnect; };
  std::thread first([&] { db->Open(); });
  std::thread second([&] { db->Open(); });
  first.join();
  second.join();
  // Both opens are counted, but just one thread does the connecting: AfterConnect runs once and
  // the engine holds one session for M1.
  EXPECT_EQ(afterConnect, 1);
  EXPECT_EQ(db->RefCount(), 2);
  EXPECT_EQ(FindDatabaseData(true, false, "M1", u"")->SessionsCount(), 1);
}

TEST_F(QLVDatabaseTest, SharedHandlesAndHandedInSessions) {
  TQLVDatabase* a = MemoryDatabase("DB1", "M1");
  TQLVDatabase* b = MemoryDatabase("B2", "M1");
  // With both components marked as shared and naming the same database, the second Open takes over
  // the session of the first instead of making its own.
  a->SetHandleShared(true);
  b->SetHandleShared(true);
  a->Open();
  b->Open();
  EXPECT_EQ(a->Handle(), b->Handle());
  b->Close();  // only forgets the borrowed session
  EXPECT_TRUE(a->Handle()->Connected());

  // A session component's own engine session may be handed to another of
  // its components; one of another session may not.
  TQLVDatabase* c = MemoryDatabase("DB3", "M3");
  // The handed-in session stays the property of DB1, so closing DB3 must leave DB1 connected.
  c->SetHandle(a->Handle());
  EXPECT_EQ(c->Handle(), a->Handle());
  c->Close();
  EXPECT_TRUE(a->Connected());
  auto* session = new TQLVSession(nullptr);
  session->SetSessionName("second");
  TQLVDatabase* d = MemoryDatabase("DB4", "M4", session);
  d->Open();
  TQLVDatabase* e = MemoryDatabase("DB2", "M5");
  // DB4 lives under the session "second" and DB2 under the default one, so the handle is refused
  // and DB2 keeps none.
  EXPECT_EQ(DatabaseErrorOf([&] { e->SetHandle(d->Handle()); }), "DB2: Database handle owned by a different session");
  EXPECT_EQ(e->Handle(), nullptr);
}

TEST_F(QLVDatabaseTest, TheNameOfAnOpenComponentIsRefused) {
  TQLVDatabase* open = MemoryDatabase("DB1", "M1");
  open->Open();
  TQLVDatabase* other = MemoryDatabase("DB2", "M2");
  // "m1" collides with the open "M1", so names are compared without regard to case.
  const std::string text = DatabaseErrorOf([&] { other->SetDatabaseName("m1"); });
  char expected[256];
  // Both addresses are cut to their low 32 bits and printed as eight hex digits. Database is the
  // open component that holds the name, and Self is the one being refused.
  std::snprintf(expected, sizeof expected,
                "Cannot perform this operation on an open database 3\r\nTemporary = False\r\nRefCount = 1\r\n"
                "Name = m1\r\nDatabase = %08X\r\nSelf = %08X",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(open)),
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(other)));
  EXPECT_EQ(text, expected);
  EXPECT_EQ(other->DatabaseName(), "M2");
  // Components sharing their engine session may share the name.
  open->SetHandleShared(true);
  other->SetHandleShared(true);
  other->SetDatabaseName("m1");
  EXPECT_EQ(other->DatabaseName(), "m1");
  // A name the check never sees.
  other->SetSkipDatabaseNameCheck(true);
  other->SetDatabaseName("");
  other->SetSkipDatabaseNameCheck(false);
  EXPECT_EQ(DatabaseErrorOf([&] { other->Open(); }), "DB2: Database name missing");
}

TEST_F(QLVDatabaseTest, FileNamesKeepOneFormAndAnUnknownSessionIsReported) {
  auto* fresh = new TQLVDatabase(FForm.get());
  EXPECT_EQ(fresh->DatabaseName().rfind("QuendalDB_", 0), 0u) << fresh->DatabaseName();
  EXPECT_TRUE(fresh->KeepConnection());
  EXPECT_EQ(fresh->SessionName(), "Default");
  TQLVDatabase* db = FileDatabase("DB1", "a.qdb");
  // The narrow and the wide file name exclude each other: setting one clears the other, so there
  // is never a question of which applies.
  db->SetDatabaseFileName(u"b.qdb");
  EXPECT_EQ(db->DatabaseFileNameAnsi(), "");
  EXPECT_EQ(db->DatabaseFileNameUnicode(), u"b.qdb");
  db->SetDatabaseFileNameAnsi("c.qdb");
  EXPECT_EQ(db->DatabaseFileNameUnicode(), u"");
  // An unknown session name is accepted without an error and the component stays with the default
  // session. The failure comes at Open, as code 20002.
  db->SetSessionName("nobody");
  EXPECT_EQ(db->Session(), DefaultSession());
  EXPECT_EQ(test::ExpectCode(20002, [&] { db->Open(); }), "Invalid session name 'nobody' - Native error: 20002");
}

TEST_F(QLVDatabaseTest, ACaseInsensitiveComponentTellsItsSessionAndDatasets) {
  TQLVSession* session = DefaultSession();
  TStandInDataSet dataSet;
  // Asserted rather than expected, because the lines below use the database component that this
  // call provides.
  ASSERT_TRUE(dataSet.OpenOn(*session, "MEMORY"));
  TQLVDatabase* db = dataSet.FDatabase;
  // One setter has to reach in two directions: to the dataset that uses the component and to the
  // engine session behind its handle.
  db->SetCaseInsensitive(true);
  EXPECT_TRUE(dataSet.FCaseInsensitive);
  EXPECT_TRUE(db->Handle()->CaseInsensitive());
}

TEST_F(QLVDatabaseTest, EventRoutinesClearAbortAndNeedAHandler) {
  TQLVDatabase* db = MemoryDatabase("DB1", "M1");
  // Starts as true so that the false afterwards proves the routine cleared it, even with no
  // handler set.
  bool abort = true;
  db->DoBeforeInsertRecord(*db, u"T", {}, abort);
  EXPECT_FALSE(abort);
  std::u16string seen;
  db->BeforeDeleteRecord = [&](TComponent&, const std::u16string& table, TQLVFieldValues, bool& a) {
    seen = table;
    a = true;
  };
  db->DoBeforeDeleteRecord(*db, u"People", {}, abort);
  EXPECT_TRUE(abort);
  EXPECT_EQ(seen, u"People");
  // Starts with a different operation, so dbopBackup can come from nothing but the handler being
  // called.
  TQLVDatabaseOperation reported = dbopCompact;
  db->OnProgress = [&](TComponent&, double, TQLVDatabaseOperation operation, bool&) { reported = operation; };
  db->DoProgress(50, dbopBackup, abort);
  EXPECT_EQ(reported, dbopBackup);
}

}  // namespace
}  // namespace qlv
