// Session components and the session list: start-up, names, activation,
// the session lock across threads, and the open counts of the database
// components datasets open through a session.
#include "engine/components/QLVSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "components/ComponentsTestSupport.h"
#include "engine/components/QLVTable.h"
#include "engine/tables/QLVDatabaseData.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TStandInDataSet;

// Each test finds the components unit started, with its default session in place, and works on
// that session or on ones made by NewSession.
class QLVSessionTest : public componenttest::TComponentsUnitTest {
 protected:
  // A named session without owner; the list frees it at shut-down.
  TQLVSession* NewSession(const std::string& componentName, const std::string& sessionName = {}) {
    auto* session = new TQLVSession(nullptr);
    // The component name comes first because errors carry it as their prefix, as in "S2: Session
    // name missing". Without a second argument the session stays unnamed, which the tests of
    // missing names rely on.
    session->SetName(componentName);
    if (!sessionName.empty()) session->SetSessionName(sessionName);
    return session;
  }
};

TEST_F(QLVSessionTest, StartUpMakesAnInactiveDefaultAndThePredefinedDatabases) {
  // An empty name stands for the default session, and the search ignores case, as the lookup of
  // "DEFAULT" below shows.
  TQLVSession* session = Sessions()->FindSession("");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session, DefaultSession());
  EXPECT_EQ(session->SessionName(), "Default");
  EXPECT_TRUE(session->IsDefault());
  EXPECT_FALSE(session->Active());
  EXPECT_EQ(Sessions()->FindSession("DEFAULT"), session);
  EXPECT_EQ(test::ExpectCode(20002, [] { Sessions()->GetSessionByName("x"); }),
            "Invalid session name 'x' - Native error: 20002");
  // The first flag asks for an in-memory database, the second for a temporary one; both predefined
  // databases are there before a session is active.
  EXPECT_NE(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
  EXPECT_NE(FindDatabaseData(false, true, "TEMP", u""), nullptr);
}

TEST_F(QLVSessionTest, ShutDownFreesSessionsComponentsAndDatabaseObjects) {
  TQLVSession* session = NewSession("S2", "second");
  int32_t removed = 0;
  // The comparison adds 1 for a removal and 0 for other events, so the counter also shows a
  // component removed twice.
  session->OnDBNotify = [&](TQLVDatabaseEvent event, TQLVDatabase*) { removed += event == dbRemove; };
  TStandInDataSet dataSet;
  ASSERT_TRUE(dataSet.OpenOn(*session, "M1", true));
  EXPECT_NE(FindDatabaseData(true, false, "M1", u""), nullptr);
  // The dataset is a local that outlives the unit. Taking it off the component and clearing its
  // pointer keeps either from reaching the other after the component is freed.
  dataSet.FDatabase->RemoveDataset(&dataSet);
  dataSet.FDatabase = nullptr;  // the session frees its component at shut-down
  StopComponentsUnit();
  // After the stop both accessors give null, and the session pointer held above must not be used
  // any more.
  EXPECT_EQ(Sessions(), nullptr);
  EXPECT_EQ(DefaultSession(), nullptr);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(DatabaseDataList().Count(), 0);
  StartComponentsUnit();  // for the fixture's shut-down
}

TEST_F(QLVSessionTest, ActivatingASessionActivatesTheDefaultFirstAndNeedsAName) {
  TQLVSession* unnamed = NewSession("S2");
  // The missing name is found before the state changes, so the session stays inactive after the
  // error.
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed->SetActive(true); }), "S2: Session name missing");
  EXPECT_FALSE(unnamed->Active());

  TQLVSession* session = NewSession("S3", "third");
  int32_t startups = 0;
  session->OnStartup = [&](TComponent&) { ++startups; };
  session->Open();
  EXPECT_TRUE(session->Active());
  EXPECT_TRUE(DefaultSession()->Active());
  EXPECT_EQ(startups, 1);
  EXPECT_NE(session->Handle(), DefaultSession()->Handle());
  // A name in use returns the existing component instead of making a second one.
  EXPECT_EQ(Sessions()->OpenSession("third"), session);
  // The name is fixed while the session is active; it has to be closed before a rename.
  EXPECT_EQ(DatabaseErrorOf([&] { session->SetSessionName("other"); }),
            "S3: Cannot perform this operation on an active session");

  session->Close();
  EXPECT_FALSE(session->Active());
  // With the session closed, the current session is the default one again.
  EXPECT_EQ(Sessions()->CurrentSession(), DefaultSession());
  // A name nobody has makes a session without owner.
  TQLVSession* opened = Sessions()->OpenSession("fresh");
  EXPECT_TRUE(opened->Active());
  EXPECT_EQ(opened->Owner(), nullptr);
}

TEST_F(QLVSessionTest, NamesDifferingOnlyInCaseAreDuplicates) {
  NewSession("S1", "alpha");
  TQLVSession* second = NewSession("S2");
  // The case-insensitive comparison refuses "ALPHA" beside "alpha". The refused call leaves the
  // old name, here the empty one, so a free name can still be set afterwards.
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetSessionName("ALPHA"); }), "S2: Duplicate session name 'ALPHA'");
  EXPECT_EQ(second->SessionName(), "");
  second->SetSessionName("beta");
  std::vector<std::string> names;
  Sessions()->GetSessionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "alpha", "beta"}));
}

TEST_F(QLVSessionTest, AutomaticNamesTakeTheLowestFreeNumber) {
  // One form per session, since automatic names allow a single session for each owner. The forms
  // own the components made with new below, so nothing is deleted by hand.
  TComponent formA;
  TComponent formB;
  TComponent formC;
  auto* first = new TQLVSession(&formA);
  first->SetName("Session1");
  auto* dataSet = new TStandInDataSet(&formA);
  first->SetAutoSessionName(true);
  // The name is made of the component's name, an underscore and a number.
  EXPECT_EQ(first->SessionName(), "Session1_1");
  EXPECT_EQ(dataSet->SessionName(), "Session1_1");  // the owner's datasets follow
  EXPECT_EQ(DatabaseErrorOf([&] { first->SetSessionName("x"); }),
            "Session1: Cannot modify SessionName while AutoSessionName is enabled");

  auto* second = new TQLVSession(&formB);
  second->SetName("Other");
  second->SetAutoSessionName(true);
  // The number is unique across all sessions and not per component name: 1 is held by Session1_1,
  // so this one gets 2 although no "Other_1" exists.
  EXPECT_EQ(second->SessionName(), "Other_2");

  // Components added to the owner afterwards take the name too; those of
  // another owner do not.
  auto* table = new TQLVTable(&formA);
  EXPECT_EQ(table->SessionName(), "Session1_1");
  auto* database = new TQLVDatabase(&formA);
  EXPECT_EQ(database->SessionName(), "Session1_1");
  EXPECT_EQ(database->Session(), first);
  // Form C has no session yet, so its table keeps an empty session name and its database falls
  // back to the default session.
  EXPECT_EQ((new TQLVTable(&formC))->SessionName(), "");
  EXPECT_EQ((new TQLVDatabase(&formC))->Session(), DefaultSession());

  // Gives number 1 back while the second session keeps 2, so the third takes 1, the lowest free
  // number, and not 3.
  first->SetAutoSessionName(false);
  auto* third = new TQLVSession(&formC);
  third->SetName("Third");
  third->SetAutoSessionName(true);
  EXPECT_EQ(third->SessionName(), "Third_1");
  // Renaming the component renames the session.
  third->SetComponentName("Renamed");
  EXPECT_EQ(third->SessionName(), "Renamed_1");
}

TEST_F(QLVSessionTest, OwnerChecksRefuseSeveralSessionsWithAutomaticNames) {
  TComponent form;
  auto* first = new TQLVSession(&form);
  first->SetName("S1");
  auto* second = new TQLVSession(&form);
  second->SetName("S2");
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetAutoSessionName(true); }),
            "S2: Cannot enable AutoSessionName property with more than one session on a form or data-module");
  // Leaves the form with one session, which is what enabling automatic names requires.
  delete second;
  first->SetAutoSessionName(true);
  // The same rule seen from the other side: the constructor refuses to join an owner whose session
  // has automatic names. The count of 1 afterwards shows that the failed component is not left in
  // the form's list.
  EXPECT_EQ(DatabaseErrorOf([&] { new TQLVSession(&form); }),
            "Cannot add a session to the form or data-module while session 'S1' has AutoSessionName enabled");
  EXPECT_EQ(form.ComponentCount(), 1);
}

TEST_F(QLVSessionTest, ALockThreeDeepHoldsAnotherThreadUntilTheLastUnlock) {
  TQLVSession* session = NewSession("S2", "locked");
  // The lock is re-entrant: the same thread takes it three times without waiting, and the first
  // lock also activates the session.
  session->LockSession();
  session->LockSession();
  session->LockSession();
  EXPECT_TRUE(session->Active());
  EXPECT_EQ(session->LockCount(), 3);
  // Atomic because the other thread writes it while this one reads it.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    session->LockSession();
    entered = true;
    session->UnlockSession();
  });
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Uses EXPECT and not ASSERT while the thread runs: returning early would destroy a joinable
    // std::thread, which terminates the program.
    EXPECT_FALSE(entered);
    session->UnlockSession();
  }
  // Two of the three locks are gone by now and the other thread must still wait. The pauses only
  // give it time to enter too early; a slow machine cannot make a correct lock fail here.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  session->UnlockSession();
  // The join has to follow the last unlock, or both threads would wait for each other.
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(session->LockCount(), 0);
  // An unlock without a lock changes nothing.
  session->UnlockSession();
  EXPECT_EQ(session->LockCount(), 0);
}

TEST_F(QLVSessionTest, ALockOfASessionThatCannotStartIsReleased) {
  TQLVSession* unnamed = NewSession("S2");
  // Locking activates the session, and that fails for want of a name after the lock was requested,
  // so the count has to return to 0.
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed->LockSession(); }), "S2: Session name missing");
  EXPECT_EQ(unnamed->LockCount(), 0);
  // Needs a second thread: this one could enter again even if it still held the section, and the
  // test would show nothing.
  std::thread other([] {
    DefaultSession()->LockSession();
    DefaultSession()->UnlockSession();
  });
  other.join();  // would wait for ever on a section left held
}

TEST_F(QLVSessionTest, DatasetsReleaseTheirComponentAsItsSettingsSay) {
  TQLVSession* session = DefaultSession();
  TStandInDataSet a;
  TStandInDataSet b;
  // Made in memory by its name; found again as the in-memory component.
  ASSERT_TRUE(a.OpenOn(*session, "MEMORY"));
  ASSERT_TRUE(b.OpenOn(*session, "MEMORY", true));
  TQLVDatabase* memory = a.FDatabase;
  EXPECT_EQ(b.FDatabase, memory);
  EXPECT_TRUE(memory->InMemory());
  EXPECT_FALSE(memory->KeepConnection());
  // Two datasets share one component and each counts once. The first Disconnect leaves 1 and the
  // connection open; the second reaches 0 and closes it, while the component itself stays in the
  // session.
  EXPECT_EQ(memory->RefCount(), 2);
  a.Disconnect();
  EXPECT_TRUE(memory->Connected());
  b.Disconnect();
  EXPECT_FALSE(memory->Connected());  // made by the session: closed at 0
  EXPECT_EQ(session->DatabaseCount(), 1);

  // With the connection kept, a count of 0 no longer closes the database.
  memory->SetKeepConnection(true);
  ASSERT_TRUE(a.OpenOn(*session, "MEMORY", true));
  a.Disconnect();
  EXPECT_TRUE(memory->Connected());
  EXPECT_EQ(memory->RefCount(), 0);

  // A temporary component made for a dataset goes with its last dataset.
  int32_t removed = 0;
  session->OnDBNotify = [&](TQLVDatabaseEvent event, TQLVDatabase*) { removed += event == dbRemove; };
  ASSERT_TRUE(a.OpenOn(*session, "TEMP", false, true));
  EXPECT_TRUE(a.FDatabase->Temporary());
  EXPECT_EQ(session->DatabaseCount(), 2);
  // Unlike the in-memory component above, this one is freed at count 0: the session's count falls
  // from 2 to 1.
  a.Disconnect();
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(session->DatabaseCount(), 1);
}

TEST_F(QLVSessionTest, DropConnectionsFreesOnlyUnusedTemporaryComponents) {
  TQLVSession* session = DefaultSession();
  TStandInDataSet user;
  ASSERT_TRUE(user.OpenOn(*session, "TEMP", false, true));
  TQLVDatabase* used = user.FDatabase;
  // Three cases side by side: a temporary component in use, a temporary one without datasets and
  // one that is not temporary. Only the second meets both conditions for being dropped.
  auto* idle = new TQLVDatabase(session);
  idle->SetTemporary(true);
  auto* plain = new TQLVDatabase(session);
  EXPECT_EQ(session->DatabaseCount(), 3);
  session->DropConnections();
  ASSERT_EQ(session->DatabaseCount(), 2);
  EXPECT_EQ(session->GetDatabase(0), used);
  // The remaining components keep their order; plain moves up from index 2 to 1.
  EXPECT_EQ(session->GetDatabase(1), plain);
}

TEST_F(QLVSessionTest, ClosingATemporaryComponentFreesItOnlyAfterItsCloseEnds) {
  TQLVSession* session = DefaultSession();
  TStandInDataSet a;
  TStandInDataSet b;
  ASSERT_TRUE(a.OpenOn(*session, "TEMP", false, true));
  ASSERT_TRUE(b.OpenOn(*session, "TEMP", false, true));
  // Both datasets share this component. The pointer is dead once Close returns, so the checks
  // below use the datasets, the counters and the session only.
  TQLVDatabase* database = a.FDatabase;
  int32_t afterDisconnect = 0;
  int32_t removed = 0;
  database->AfterDisconnect = [&](TComponent&) { ++afterDisconnect; };
  session->OnDBNotify = [&](TQLVDatabaseEvent event, TQLVDatabase*) { removed += event == dbRemove; };
  // Both datasets let go while the component closes: the last release
  // would free it in the middle of its own Close.
  database->Close();
  EXPECT_EQ(a.FDisconnects, 1);
  EXPECT_EQ(b.FDisconnects, 1);
  // The event comes at the end of the close, so the component was still alive then; the removal is
  // counted once.
  EXPECT_EQ(afterDisconnect, 1);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(QLVSessionTest, FreeingATemporaryComponentWithDatasetsFreesItOnce) {
  TQLVSession* session = NewSession("S2", "second");
  TStandInDataSet a;
  TStandInDataSet b;
  ASSERT_TRUE(a.OpenOn(*session, "TEMP", false, true));
  ASSERT_TRUE(b.OpenOn(*session, "TEMP", false, true));
  int32_t removed = 0;
  session->OnDBNotify = [&](TQLVDatabaseEvent event, TQLVDatabase*) { removed += event == dbRemove; };
  // Stopping the session frees the component; its datasets let go of it
  // while it is being destroyed.
  session->Close();
  EXPECT_EQ(a.FDisconnects, 1);
  EXPECT_EQ(b.FDisconnects, 1);
  // The datasets' releases bring the count to 0 during destruction, and that must not start a
  // second free.
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(QLVSessionTest, ATemporaryComponentClosedByASetterWaitsForDropConnections) {
  TQLVSession* session = DefaultSession();
  TStandInDataSet dataSet;
  ASSERT_TRUE(dataSet.OpenOn(*session, "TEMP", false, true));
  TQLVDatabase* database = dataSet.FDatabase;
  // The setter goes on with the component after closing it.
  database->SetDatabaseFileNameAnsi("other");
  // The new name can be stored and read only because closing inside the setter did not free the
  // component.
  EXPECT_EQ(database->DatabaseFileNameAnsi(), "other");
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(dataSet.FDisconnects, 1);
  // The component is left idle with no dataset, and DropConnections is the call that clears it
  // away.
  ASSERT_EQ(session->DatabaseCount(), 1);
  session->DropConnections();
  EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(QLVSessionTest, StoppingASessionClosesAndFreesItsComponents) {
  TQLVSession* session = NewSession("S2", "second");
  TStandInDataSet temporary;
  ASSERT_TRUE(temporary.OpenOn(*session, "TEMP", false, true));
  // Taken off by hand, so that no dataset is attached to the temporary component when the session
  // stops.
  temporary.FDatabase->RemoveDataset(&temporary);
  temporary.FDatabase = nullptr;
  auto* kept = new TQLVDatabase(session);
  kept->SetDatabaseName("kept");
  kept->SetInMemory(true);
  kept->Open();
  // Stopping treats the two kinds differently: the temporary component is gone afterwards, while
  // the ordinary one is closed but stays listed under its name.
  session->Close();
  EXPECT_FALSE(kept->Connected());
  ASSERT_EQ(session->DatabaseCount(), 1);
  EXPECT_EQ(session->GetDatabase(0), kept);
  std::vector<std::string> names;
  session->GetDatabaseNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST_F(QLVSessionTest, TableNamesOfADatabaseLeaveItAsItWas) {
  TQLVSession* session = DefaultSession();
  // The old entry shows that the call empties the list before filling it.
  std::vector<std::u16string> list{u"stale"};
  session->GetTableNames("MEMORY", true, false, list);
  EXPECT_TRUE(list.empty());
  // The call made a component for the database to read its tables and left it in the session,
  // disconnected again.
  ASSERT_EQ(session->DatabaseCount(), 1);
  EXPECT_FALSE(session->GetDatabase(0)->Connected());
  // No such database: nothing, and no error.
  session->GetTableNames("missing", false, false, list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qlv
