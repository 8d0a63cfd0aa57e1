// Foreign keys between tables of one database, in memory and in a file:
// the check of child rows, the actions on them when a parent row goes or
// changes its key, and the definition changes that reach the other table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "support/CatalogStandIn.h"
#include "tests/support/ErrorCodes.h"
#include "tests/tables/ForeignKeyTestSupport.h"
#include "tests/tables/LocalCursorTestSupport.h"

namespace qlv {
namespace {

using fktest::TKeySpec;
using fktest::TKeyWorld;
using TKeyRow = fktest::TRow;
using test::CodeOf;
using test::ExpectCode;

constexpr std::nullopt_t null = std::nullopt;

std::string UniqueMemoryName() {
  static std::atomic<int32_t> counter{0};
  return "FKMEM" + std::to_string(counter++);
}

// Each test runs against a memory database and a database file.
class ForeignKeys : public test::TDiskTestFolder, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    if (Disk()) {
      FPath = PathOf("keys.qdb");
      world = TKeyWorld::Disk(FPath, true);
    } else {
      FMemoryName = UniqueMemoryName();
      world = TKeyWorld::Memory(FMemoryName);
    }
  }
  // Another session on the same database.
  std::unique_ptr<TKeyWorld> SecondSession() {
    return Disk() ? TKeyWorld::Disk(FPath, false) : TKeyWorld::Memory(FMemoryName);
  }
  void TearDown() override {
    world.reset();
    TDiskTestFolder::TearDown();
  }
  bool Disk() const { return GetParam(); }
  // A database file is read again from the file; a memory one stays.
  void Reopen() {
    if (!Disk()) return;
    world.reset();
    world = TKeyWorld::Disk(FPath, false);
  }

  std::unique_ptr<TKeyWorld> world;
  std::string FPath;
  std::string FMemoryName;
};

INSTANTIATE_TEST_SUITE_P(Engines, ForeignKeys, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

// ---- The check of a child row ----

TEST_P(ForeignKeys, NullsAndMatchTypesDecideBeforeAParentIsLookedFor) {
  world->Create(u"P", {u"A", u"B"}, 2);
  TQLVLocalCursor& parent = world->Open(u"P");
  TKeyWorld::Insert(parent, {1, 1});
  const TQLVConstraintForeignKeyMatchType types[] = {cfkmtDefault, cfkmtFull, cfkmtPartial};
  for (int32_t t = 0; t < 3; ++t) {
    const std::u16string name = u"C" + std::u16string(1, static_cast<char16_t>(u'0' + t));
    world->Create(name, {u"ID", u"A", u"B"}, 1,
                  {{u"FK_" + name, u"P", {u"A", u"B"}, cfkaDefault, cfkaDefault, types[t]}});
  }
  struct TCase {
    int32_t Type;
    std::optional<int32_t> A, B;
    int32_t Code;  // 0: stored
  };
  const TCase cases[] = {
      {0, 1, 1, 0},    {0, 2, 2, 11420},    {0, null, 5, 0},     {0, 5, null, 0},    {0, null, null, 0},
      {1, 1, 1, 0},    {1, 1, null, 11420}, {1, null, 1, 11420}, {1, null, null, 0}, {1, 2, 2, 11420},
      {2, 1, null, 0}, {2, null, 1, 0},     {2, 2, null, 11420}, {2, null, null, 0}, {2, 1, 2, 11420},
  };
  int32_t id = 0;
  for (const TCase& c : cases) {
    const std::u16string name = u"C" + std::u16string(1, static_cast<char16_t>(u'0' + c.Type));
    TQLVLocalCursor& child = world->Open(name);
    ++id;
    const int32_t code = CodeOf([&] { TKeyWorld::Insert(child, {id, c.A, c.B}); });
    EXPECT_EQ(code, c.Code) << "match type " << c.Type << " row " << (c.A ? *c.A : -1) << "," << (c.B ? *c.B : -1);
  }
  // A refused row is not there.
  const std::string text = ExpectCode(11420, [&] { TKeyWorld::Insert(world->Open(u"C0"), {99, 3, 3}); });
  EXPECT_NE(text.find("Constraint foreign key 'FK_C0' violated in table 'C0'"), std::string::npos) << text;
  for (const TKeyRow& row : world->Rows(u"C0")) EXPECT_NE(row[0], 99);
}

// Each row is checked twice: with its parent held open by a cursor of the
// session (the parent's primary index is sought directly) and with no
// cursor on the parent (a constraint cursor opens it and searches).
TEST_P(ForeignKeys, TextAndMultiColumnKeysFindTheirParentAsStored) {
  world->Create(u"P", {u"A", u"S_B"}, 2);
  world->Create(u"PI", {u"A", u"S_B"}, 2, {}, {}, true);
  world->Create(u"C", {u"ID", u"A", u"S_B"}, 1, {{u"C_P", u"P", {u"A", u"S_B"}}});
  // A longer text column than the parent's: no prefix of it may match.
  world->Create(u"CL", {u"ID", u"A", u"L_B"}, 1, {{u"CL_P", u"P", {u"A", u"L_B"}}});
  world->Create(u"CI", {u"ID", u"A", u"S_B"}, 1, {{u"CI_PI", u"PI", {u"A", u"S_B"}}});
  const auto insertParent = [&](std::u16string_view table, int32_t a, const std::string& b) {
    TQLVLocalCursor& cursor = world->Open(table);
    TKeyWorld::Fill(cursor, {a});
    TKeyWorld::SetText(cursor, 1, b);
    cursor.TableData()->InsertRecord(&cursor);
  };
  insertParent(u"P", 1, "abc");
  insertParent(u"P", 2, "ABC");
  insertParent(u"P", 3, "abcdefghij");
  insertParent(u"PI", 1, "abc");
  world->CloseAll();

  struct TCase {
    const char16_t* Child;
    bool CaseInsensitiveCursor;
    std::optional<int32_t> A;
    std::optional<std::string> B;
    int32_t Code;  // 0: stored; -1: whatever the search answers, the seek answers the same
  };
  const TCase cases[] = {
      {u"C", false, 1, "abc", 0},
      {u"C", false, 1, "ABC", 11420},
      {u"C", false, 2, "ABC", 0},
      {u"C", false, 2, "abc", 11420},
      {u"C", false, 1, "ab", 11420},
      {u"C", false, 1, "abcd", 11420},
      {u"C", false, 4, "abc", 11420},
      {u"C", false, 1, std::nullopt, 0},
      {u"C", false, std::nullopt, "zzz", 0},
      {u"CL", false, 1, "abc", 0},
      {u"CL", false, 3, "abcdefghij", 0},
      {u"CL", false, 3, "abcdefghijk", 11420},
      {u"CI", true, 1, "ABC", 0},
      {u"CI", true, 1, "abd", 11420},
      {u"CI", false, 1, "ABC", -1},
      {u"C", true, 1, "ABC", -1},
      {u"C", true, 2, "abc", -1},
  };
  const std::u16string parents[] = {u"P", u"PI"};
  int32_t id = 0;
  for (const TCase& c : cases) {
    int32_t codes[2] = {0, 0};
    for (int32_t held = 0; held < 2; ++held) {
      world->CloseAll();
      if (held == 1) {
        for (const std::u16string& parent : parents) world->Open(parent);
      }
      TQLVLocalCursor& child = world->Open(c.Child);
      child.SetCaseInsensitive(c.CaseInsensitiveCursor);
      const int32_t rowID = ++id;
      codes[held] = CodeOf([&] {
        TKeyWorld::Fill(child, {rowID, c.A});
        TKeyWorld::SetText(child, 2, c.B);
        child.TableData()->InsertRecord(&child);
      });
    }
    const std::string label = std::string(c.Child, c.Child + std::char_traits<char16_t>::length(c.Child)) + " " +
                              (c.A ? std::to_string(*c.A) : "null") + "," + c.B.value_or("null") +
                              (c.CaseInsensitiveCursor ? " (case-insensitive cursor)" : "");
    EXPECT_EQ(codes[1], codes[0]) << label;
    if (c.Code >= 0) {
      EXPECT_EQ(codes[1], c.Code) << label;
    }
  }
}

TEST_P(ForeignKeys, TheParentLookupFollowsRowsTransactionsAndDefinitions) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"Q", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  // The parents stay open wherever a row is checked, unless a change needs
  // them closed.
  const auto hold = [&] {
    world->Open(u"P");
    world->Open(u"Q");
  };
  const auto insert = [&](std::u16string_view table, const TKeyRow& row) {
    return CodeOf([&] { TKeyWorld::Insert(world->Open(table), row); });
  };
  hold();
  EXPECT_EQ(insert(u"P", {1}), 0);
  EXPECT_EQ(insert(u"C", {1, 1}), 0);
  EXPECT_EQ(insert(u"C", {2, 2}), 11420);

  // A parent row that comes and goes.
  EXPECT_EQ(insert(u"P", {2}), 0);
  EXPECT_EQ(insert(u"C", {2, 2}), 0);
  world->Delete(world->Open(u"C"), 2);
  world->Delete(world->Open(u"P"), 2);
  EXPECT_EQ(insert(u"C", {3, 2}), 11420);

  // A parent row of a transaction rolled back is gone for the check.
  world->Session().StartTransaction();
  EXPECT_EQ(insert(u"P", {5}), 0);
  EXPECT_EQ(insert(u"C", {5, 5}), 0);
  world->Session().Rollback();
  EXPECT_EQ(insert(u"C", {6, 5}), 11420);
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{1, 1}}));

  // A parent row another session stored.
  {
    std::unique_ptr<TKeyWorld> other = SecondSession();
    TKeyWorld::Insert(other->Open(u"P"), {7});
  }
  EXPECT_EQ(insert(u"C", {7, 7}), 0);

  // The key moved to another parent: checked against that one only.
  world->CloseAll();
  world->Open(u"C", true).DeleteConstraint(u"C_P", false, false);
  world->CloseAll();
  hold();
  EXPECT_EQ(insert(u"C", {8, 99}), 0);
  world->Delete(world->Open(u"C"), 8);
  EXPECT_EQ(insert(u"Q", {1}), 0);
  EXPECT_EQ(insert(u"Q", {7}), 0);
  EXPECT_EQ(insert(u"Q", {50}), 0);
  world->CloseAll();
  TQLVConstraintDefForeignKey toQ;
  fktest::FillKey(toQ, {u"C_Q", u"Q", {u"P"}});
  world->Open(u"C", true).AddForeignKey(&toQ);
  world->CloseAll();
  hold();
  EXPECT_EQ(insert(u"C", {9, 50}), 0);
  EXPECT_EQ(insert(u"C", {10, 2}), 11420);
  EXPECT_EQ(insert(u"P", {60}), 0);
  EXPECT_EQ(insert(u"C", {10, 60}), 11420);

  // The parent table made again under its name, with other rows.
  world->CloseAll();
  {
    std::unique_ptr<TQLVCursor> dropper(world->Session().CreateCursor(u"Q", false));
    dropper->SetInMemory(!Disk());
    dropper->DeleteTable(true);
  }
  world->Create(u"Q", {u"ID"}, 1);
  world->Open(u"C", true).EmptyTable();
  world->CloseAll();
  EXPECT_EQ(insert(u"Q", {61}), 0);
  world->CloseAll();
  world->Open(u"C", true).AddForeignKey(&toQ);
  world->CloseAll();
  hold();
  EXPECT_EQ(insert(u"C", {11, 50}), 11420);
  EXPECT_EQ(insert(u"C", {12, 61}), 0);

  // The parent's primary index dropped: the keys on it go too, and with
  // them the check.
  world->CloseAll();
  world->Open(u"Q", true).DeleteConstraint(u"PK_Q", true, false);
  world->CloseAll();
  hold();
  EXPECT_EQ(insert(u"C", {13, 12345}), 0);
}

// Another session's parent rows and deletes count for a check from their
// commit on, never before; its own checks see its transaction's rows. The
// two sessions add children to tables of their own, so that neither's
// transaction holds the table the other writes.
TEST_P(ForeignKeys, AnotherSessionsParentChangesCountFromTheirCommit) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  world->Create(u"D", {u"ID", u"P"}, 1, {{u"D_P", u"P", {u"P"}}});
  TKeyWorld::Insert(world->Open(u"P"), {1});
  TKeyWorld::Insert(world->Open(u"P"), {2});
  world->CloseAll();
  std::unique_ptr<TKeyWorld> other = SecondSession();
  TQLVLocalCursor& otherParents = other->Open(u"P");
  TQLVLocalCursor& otherChildren = other->Open(u"C");

  // The code of a child of `parent` added by this session, asked with the
  // parent held open by a cursor of the session (its index is sought) and
  // without (a constraint cursor searches); a stored child goes again.
  int32_t id = 0;
  const auto check = [&](int32_t parent) {
    int32_t codes[2] = {0, 0};
    for (int32_t held = 0; held < 2; ++held) {
      world->CloseAll();
      if (held == 1) world->Open(u"P");
      TQLVLocalCursor& children = world->Open(u"D");
      const int32_t rowID = ++id;
      codes[held] = CodeOf([&] { TKeyWorld::Insert(children, {rowID, parent}); });
      if (codes[held] == 0) world->Delete(children, rowID);
    }
    EXPECT_EQ(codes[0], codes[1]) << "parent " << parent;
    return codes[1];
  };

  // Looked up (and so anything kept warm) before the other session adds.
  EXPECT_EQ(check(7), 11420);
  other->Session().StartTransaction();
  TKeyWorld::Insert(otherParents, {7});
  EXPECT_EQ(check(7), 11420);
  // The writer's own check sees its row; the next check of this session
  // is back on the committed rows.
  TKeyWorld::Insert(otherChildren, {1, 7});
  EXPECT_EQ(check(7), 11420);
  other->Session().Rollback();
  EXPECT_EQ(check(7), 11420);
  EXPECT_TRUE(other->Rows(u"C").empty());

  other->Session().StartTransaction();
  TKeyWorld::Insert(otherParents, {7});
  other->Session().Commit(false);
  EXPECT_EQ(check(7), 0);

  // A delete committed between two checks.
  EXPECT_EQ(check(2), 0);
  other->Delete(otherParents, 2);
  EXPECT_EQ(check(2), 11420);

  // Inside a transaction of this session begun before the other's commit.
  world->Session().StartTransaction();
  TKeyWorld::Insert(otherParents, {8});
  EXPECT_EQ(check(8), 0);
  EXPECT_EQ(check(2), 11420);
  world->Session().Commit(false);
  EXPECT_EQ(world->Rows(u"D"), (std::vector<TKeyRow>{}));
  EXPECT_EQ(other->Rows(u"P"), (std::vector<TKeyRow>{{1}, {7}, {8}}));
}

// A transaction finds the parent it checked against again for its later
// checks. What other sessions do still counts: until the transaction ends
// its checks hold the parent table against their writes and exclusive
// opens; a parent no cursor holds any more is still found; the next
// transaction sees the parent rows as they are then, its own rolled-back
// ones gone.
TEST_P(ForeignKeys, ATransactionsLaterChecksFollowWhatHappensToTheParent) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  for (int32_t id : {1, 2, 3, 4}) TKeyWorld::Insert(world->Open(u"P"), {id});
  world->CloseAll();
  std::unique_ptr<TKeyWorld> other = SecondSession();
  TQLVLocalCursor& children = world->Open(u"C");
  int32_t id = 0;
  const auto insert = [&](int32_t parent) {
    const int32_t rowID = ++id;
    return CodeOf([&] { TKeyWorld::Insert(children, {rowID, parent}); });
  };
  const auto openExclusively = [&] {
    std::unique_ptr<TKeyWorld> third = SecondSession();
    return CodeOf([&] { third->Open(u"P", true); });
  };

  // The other session holds the parent open: the checks seek its index.
  other->Open(u"P");
  world->Session().StartTransaction();
  EXPECT_EQ(insert(1), 0);
  EXPECT_EQ(CodeOf([&] { other->Delete(other->Open(u"P"), 3); }), 11898);
  EXPECT_EQ(insert(3), 0);
  other->CloseAll();
  EXPECT_EQ(openExclusively(), Disk() ? 10799 : 11912);
  EXPECT_EQ(insert(2), 0);
  other->Open(u"P");
  EXPECT_EQ(insert(2), 0);
  EXPECT_EQ(insert(9), 11420);
  world->Session().Commit(false);
  other->CloseAll();
  EXPECT_EQ(openExclusively(), 0);

  // The other session's delete, committed between two transactions.
  other->Delete(other->Open(u"P"), 4);
  world->Session().StartTransaction();
  EXPECT_EQ(insert(1), 0);
  EXPECT_EQ(insert(4), 11420);
  // A parent row of this transaction, then rolled back.
  TKeyWorld::Insert(world->Open(u"P"), {7});
  EXPECT_EQ(insert(7), 0);
  world->Session().Rollback();
  world->Session().StartTransaction();
  EXPECT_EQ(insert(7), 11420);
  EXPECT_EQ(insert(3), 0);
  world->Session().Commit(false);
  world->CloseAll();
  EXPECT_EQ(other->Rows(u"P"), (std::vector<TKeyRow>{{1}, {2}, {3}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{1, 1}, {2, 3}, {3, 2}, {4, 2}, {10, 3}}));
}

// A parent of many index leaves, looked up key after key as a run of
// inserts does, so that most lookups land in the leaf of the one before:
// keys between two stored ones and beyond either end are missing, and the
// parent's own rows changing between two checks in that leaf count at once,
// as do a rollback and another session's commit.
TEST_P(ForeignKeys, LookupsAlongTheLeavesOfALargeParentFollowItsRows) {
  constexpr int32_t kLast = 4000;  // the even keys 0..kLast
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  TQLVLocalCursor& parents = world->Open(u"P");
  world->Session().StartTransaction();
  for (int32_t id = 0; id <= kLast; id += 2) TKeyWorld::Insert(parents, {id});
  world->Session().Commit(false);
  TQLVLocalCursor& children = world->Open(u"C");
  int32_t rowID = 0;
  const auto check = [&](int32_t parent) {
    const int32_t id = ++rowID;
    return CodeOf([&] { TKeyWorld::Insert(children, {id, parent}); });
  };

  world->Session().StartTransaction();
  for (int32_t key = -3; key <= kLast + 3; ++key) {
    const bool stored = key >= 0 && key <= kLast && key % 2 == 0;
    ASSERT_EQ(check(key), stored ? 0 : 11420) << key;
  }
  // Between two checks in one leaf: a new parent row, one that goes.
  TKeyWorld::Insert(parents, {1001});
  TKeyWorld::Insert(parents, {1003});
  EXPECT_EQ(check(1002), 0);
  EXPECT_EQ(check(1001), 0);
  world->Delete(parents, 1003);
  EXPECT_EQ(check(1003), 11420);
  world->Session().Rollback();

  world->Session().StartTransaction();
  EXPECT_EQ(check(1000), 0);
  EXPECT_EQ(check(1001), 11420);
  world->Session().Commit(false);
  {
    std::unique_ptr<TKeyWorld> other = SecondSession();
    TKeyWorld::Insert(other->Open(u"P"), {1005});
  }
  world->Session().StartTransaction();
  EXPECT_EQ(check(1005), 0);
  EXPECT_EQ(check(1007), 11420);
  world->Session().Commit(false);
  EXPECT_EQ(world->Rows(u"C").size(), 2u);
}

// No cursor holds the parent between the checks of a transaction: the
// transaction still holds it against other sessions, and its checks see
// its own parent rows come and go; the next transaction sees them as
// rolled back.
TEST_P(ForeignKeys, ChecksAgainstAParentNoCursorHoldsFollowTheTransaction) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  world->Create(u"D", {u"ID", u"P"}, 1, {{u"D_P", u"P", {u"P"}}});
  for (int32_t id : {1, 2}) TKeyWorld::Insert(world->Open(u"P"), {id});
  world->CloseAll();
  std::unique_ptr<TKeyWorld> other = SecondSession();
  int32_t id = 0;
  const auto insert = [&](int32_t parent) {
    const int32_t rowID = ++id;
    return CodeOf([&] { TKeyWorld::Insert(world->Open(u"C"), {rowID, parent}); });
  };

  world->Session().StartTransaction();
  EXPECT_EQ(insert(1), 0);
  EXPECT_EQ(insert(1), 0);
  EXPECT_EQ(insert(3), 11420);
  EXPECT_EQ(CodeOf([&] { TKeyWorld::Insert(other->Open(u"P"), {3}); }), 11897);
  other->CloseAll();
  EXPECT_EQ(CodeOf([&] { other->Open(u"P", true); }), Disk() ? 10799 : 11912);
  other->CloseAll();
  EXPECT_EQ(insert(3), 11420);
  // The transaction's own parent rows, their cursor closed again.
  TKeyWorld::Insert(world->Open(u"P"), {5});
  world->CloseAll();
  // Another session's checks between see the committed rows; this
  // transaction's see its own again.
  EXPECT_EQ(CodeOf([&] { TKeyWorld::Insert(other->Open(u"D"), {1, 5}); }), 11420);
  EXPECT_EQ(CodeOf([&] { TKeyWorld::Insert(other->Open(u"D"), {2, 1}); }), 0);
  other->CloseAll();
  EXPECT_EQ(insert(5), 0);
  world->Delete(world->Open(u"P"), 2);
  world->CloseAll();
  EXPECT_EQ(insert(2), 11420);
  world->Session().Rollback();

  world->Session().StartTransaction();
  EXPECT_EQ(insert(5), 11420);
  EXPECT_EQ(insert(2), 0);
  world->Session().Commit(false);
  world->CloseAll();
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{8, 2}}));
  EXPECT_EQ(other->Rows(u"D"), (std::vector<TKeyRow>{{2, 1}}));
  EXPECT_EQ(other->Rows(u"P"), (std::vector<TKeyRow>{{1}, {2}}));
}

// A transaction whose first check found the parent held exclusively by
// its own session joined the parent without IRW; once that cursor is gone
// its next check takes IRW as any first one does, so another session's
// transaction that writes the parent meanwhile keeps it from looking, and
// after that session's commit the row is there.
TEST_P(ForeignKeys, AParentHeldExclusivelyAtTheFirstCheckIsLockedAtTheNext) {
  // A memory table's exclusive cursor leaves the table's own lock to the
  // check, which takes IRW there at once.
  if (!Disk()) GTEST_SKIP() << "an exclusive memory table is joined with IRW";
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  TKeyWorld::Insert(world->Open(u"P"), {1});
  world->CloseAll();
  std::unique_ptr<TKeyWorld> other = SecondSession();

  world->Session().StartTransaction();
  world->Open(u"P", true);
  TKeyWorld::Insert(world->Open(u"C"), {1, 1});
  world->CloseAll();
  other->Session().StartTransaction();
  TKeyWorld::Insert(other->Open(u"P"), {7});
  EXPECT_EQ(CodeOf([&] { TKeyWorld::Insert(world->Open(u"C"), {2, 7}); }), 11894);
  other->Session().Commit(false);
  EXPECT_EQ(CodeOf([&] { TKeyWorld::Insert(world->Open(u"C"), {3, 7}); }), 0);
  EXPECT_EQ(CodeOf([&] { TKeyWorld::Insert(world->Open(u"C"), {4, 9}); }), 11420);
  world->Session().Commit(false);
  world->CloseAll();
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{1, 1}, {3, 7}}));
}

TEST_P(ForeignKeys, AParentNamedInAnotherCaseIsTheSameTable) {
  world->Create(u"Parent", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"PARENT", {u"P"}}});
  TKeyWorld::Insert(world->Open(u"Parent"), {1});
  TQLVLocalCursor& child = world->Open(u"C");
  TKeyWorld::Insert(child, {1, 1});
  ExpectCode(11420, [&] { TKeyWorld::Insert(child, {2, 2}); });
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{1, 1}}));
}

TEST_P(ForeignKeys, AParentAnotherSessionHoldsExclusivelyRefusesTheCheck) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  TKeyWorld::Insert(world->Open(u"P"), {1});
  world->CloseAll();
  std::unique_ptr<TKeyWorld> other = SecondSession();
  other->Open(u"P", true);
  ExpectCode(11423, [&] { TKeyWorld::Insert(world->Open(u"C"), {1, 1}); });
  other.reset();
  TKeyWorld::Insert(world->Open(u"C"), {1, 1});
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{1, 1}}));
}

// ---- Actions on delete ----

TEST_P(ForeignKeys, RestrictKeepsEverythingAndCascadeReachesGrandchildren) {
  world->Create(u"A", {u"ID"}, 1);
  world->Create(u"B", {u"ID", u"A"}, 1, {{u"B_A", u"A", {u"A"}, cfkaCascade}});
  world->Create(u"C", {u"ID", u"B"}, 1, {{u"C_B", u"B", {u"B"}, cfkaCascade}});
  world->Create(u"R", {u"ID", u"A"}, 1, {{u"R_A", u"A", {u"A"}}});
  TQLVLocalCursor& a = world->Open(u"A");
  for (int32_t id : {1, 2, 3}) TKeyWorld::Insert(a, {id});
  TQLVLocalCursor& b = world->Open(u"B");
  for (auto [id, parent] : {std::pair{10, 1}, {11, 1}, {20, 2}}) TKeyWorld::Insert(b, {id, parent});
  TQLVLocalCursor& c = world->Open(u"C");
  for (auto [id, parent] : {std::pair{100, 10}, {101, 11}, {200, 20}}) TKeyWorld::Insert(c, {id, parent});
  TKeyWorld::Insert(world->Open(u"R"), {5, 2});

  world->Delete(a, 1);
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TKeyRow>{{2}, {3}}));
  EXPECT_EQ(world->Rows(u"B"), (std::vector<TKeyRow>{{20, 2}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{200, 20}}));

  const std::string text = ExpectCode(11455, [&] { world->Delete(a, 2); });
  EXPECT_NE(text.find("Cannot delete record(s) in table 'A' - constraint foreign key 'R_A' in table 'R' violated"),
            std::string::npos)
      << text;
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TKeyRow>{{2}, {3}}));
  EXPECT_EQ(world->Rows(u"B"), (std::vector<TKeyRow>{{20, 2}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{200, 20}}));
  EXPECT_EQ(world->Rows(u"R"), (std::vector<TKeyRow>{{5, 2}}));
  // A parent nobody references goes alone.
  world->Delete(world->Open(u"A"), 3);
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TKeyRow>{{2}}));
}

TEST_P(ForeignKeys, CascadeFailingAtTheGrandchildLeavesAllThreeTablesAsBefore) {
  world->Create(u"A", {u"ID"}, 1);
  // S's action runs first and succeeds: its change must go too.
  world->Create(u"S", {u"ID", u"A"}, 1, {{u"S_A", u"A", {u"A"}, cfkaCascade}});
  world->Create(u"B", {u"ID", u"A"}, 1, {{u"B_A", u"A", {u"A"}, cfkaCascade}});
  world->Create(u"C", {u"ID", u"B"}, 1, {{u"C_B", u"B", {u"B"}}});
  TKeyWorld::Insert(world->Open(u"A"), {1});
  TKeyWorld::Insert(world->Open(u"S"), {7, 1});
  TQLVLocalCursor& b = world->Open(u"B");
  TKeyWorld::Insert(b, {10, 1});
  TKeyWorld::Insert(b, {11, 1});
  TKeyWorld::Insert(world->Open(u"C"), {100, 11});

  const std::string text = ExpectCode(11455, [&] { world->Delete(world->Open(u"A"), 1); });
  EXPECT_NE(text.find("Cannot delete record(s) in table 'B' - constraint foreign key 'C_B' in table 'C' violated"),
            std::string::npos)
      << text;
  EXPECT_FALSE(world->Session().GetInTransaction());
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TKeyRow>{{1}}));
  EXPECT_EQ(world->Rows(u"S"), (std::vector<TKeyRow>{{7, 1}}));
  EXPECT_EQ(world->Rows(u"B"), (std::vector<TKeyRow>{{10, 1}, {11, 1}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{100, 11}}));

  // Nothing stays locked: with the grandchild gone the cascade goes through.
  world->Delete(world->Open(u"C"), 100);
  world->Delete(world->Open(u"A"), 1);
  world->CloseAll();
  Reopen();
  EXPECT_TRUE(world->Rows(u"A").empty());
  EXPECT_TRUE(world->Rows(u"S").empty());
  EXPECT_TRUE(world->Rows(u"B").empty());
}

TEST_P(ForeignKeys, CascadeFailingInsideATransactionKeepsItFromCommitting) {
  world->Create(u"A", {u"ID"}, 1);
  world->Create(u"B", {u"ID", u"A"}, 1, {{u"B_A", u"A", {u"A"}, cfkaCascade}});
  world->Create(u"C", {u"ID", u"B"}, 1, {{u"C_B", u"B", {u"B"}}});
  TKeyWorld::Insert(world->Open(u"A"), {1});
  TKeyWorld::Insert(world->Open(u"B"), {10, 1});
  TKeyWorld::Insert(world->Open(u"C"), {100, 10});
  world->Session().StartTransaction();
  ExpectCode(11455, [&] { world->Delete(world->Open(u"A"), 1); });
  EXPECT_TRUE(world->Session().GetInTransaction());
  ExpectCode(50211, [&] { world->Session().Commit(false); });
  world->Session().Rollback();
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TKeyRow>{{1}}));
  EXPECT_EQ(world->Rows(u"B"), (std::vector<TKeyRow>{{10, 1}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{100, 10}}));
  // A cascade that goes through is the transaction's until it commits.
  world->Delete(world->Open(u"C"), 100);
  world->Session().StartTransaction();
  world->Delete(world->Open(u"A"), 1);
  world->Session().Commit(false);
  world->CloseAll();
  Reopen();
  EXPECT_TRUE(world->Rows(u"A").empty());
  EXPECT_TRUE(world->Rows(u"B").empty());
}

// One session deletes parents (their children cascade) while another adds
// children: the delete reaches the child table while the insert's check
// reaches the parent table. Neither may hold up the other beyond the
// other's own operation, and no child outlives its parent.
TEST_P(ForeignKeys, ACascadeAndAChildCheckOfTwoSessionsDoNotWaitForEachOther) {
  // Long enough that a wait of one operation on another never runs out
  // here, short against the watchdog.
  const TQLVLockParams patient{200, 10};
  world->Session().DatabaseData()->SetLockParams(patient);
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}, cfkaCascade}});
  TKeyWorld::Insert(world->Open(u"P"), {0});
  std::unique_ptr<TKeyWorld> other = SecondSession();
  TQLVLocalCursor& parents = world->Open(u"P");
  TQLVLocalCursor& children = other->Open(u"C");
  // The child session holds the parent open too: its checks seek the
  // parent's index directly, the other way of looking a parent up.
  other->Open(u"P");

  std::atomic<bool> stop{false};
  std::atomic<int32_t> lastParent{0};
  struct TOutcome {
    std::atomic<int32_t> Done{0};
    std::string Failure;
  };
  TOutcome deleter;
  TOutcome inserter;
  // Both run on past the deadline until each has made a step: a loaded
  // machine may not schedule one of them in time; one that never gets
  // through is the watchdog's to find.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  const auto running = [&] {
    return std::chrono::steady_clock::now() < deadline || deleter.Done == 0 || inserter.Done == 0;
  };
  const auto run = [&](TOutcome& outcome, auto step) {
    try {
      while (!stop && running()) {
        step();
        ++outcome.Done;
      }
    } catch (const std::exception& e) {
      outcome.Failure = e.what();
    }
    stop = true;
  };
  std::thread deleting([&] {
    run(deleter, [&] {
      const int32_t id = deleter.Done + 1;
      TKeyWorld::Insert(parents, {id});
      lastParent = id;
      world->Delete(parents, id);
    });
  });
  std::thread inserting([&] {
    run(inserter, [&] {
      const int32_t id = inserter.Done + 1;
      // Every other child names a parent that may be going this moment.
      const int32_t parent = id % 2 == 0 ? 0 : lastParent.load();
      try {
        TKeyWorld::Insert(children, {id, parent});
      } catch (const EQLVException& e) {
        if (e.NativeError() != 11420 || parent == 0) throw;
      }
    });
  });
  {
    // A failure rather than a hung run: the threads cannot be stopped from
    // outside, so the process ends.
    std::mutex mutex;
    std::condition_variable finished;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!finished.wait_for(lock, std::chrono::seconds(20), [&] { return stop.load(); })) {
        std::fprintf(stderr, "FAILED: the two sessions are still waiting for each other after 20 s\n");
        std::_Exit(1);
      }
    });
    deleting.join();
    inserting.join();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    finished.notify_all();
    watchdog.join();
  }
  EXPECT_EQ(deleter.Failure, "");
  EXPECT_EQ(inserter.Failure, "");
  EXPECT_GT(deleter.Done.load(), 0);
  EXPECT_GT(inserter.Done.load(), 0);
  world->CloseAll();
  other->CloseAll();
  std::vector<TKeyRow> remaining = world->Rows(u"P");
  for (const TKeyRow& child : world->Rows(u"C")) {
    EXPECT_TRUE(std::find(remaining.begin(), remaining.end(), TKeyRow{child[1]}) != remaining.end())
        << "child " << child[0].value_or(-1) << " of parent " << child[1].value_or(-1);
  }
}

// ---- Actions on update ----

TEST_P(ForeignKeys, UpdateActionsFollowTheKeyOnlyWhenItChanges) {
  struct TCase {
    TQLVConstraintForeignKeyAction Action;
    std::vector<int32_t> Parents;  // parent keys before; the update makes 1 into 5
    int32_t Column;                // 0 changes the key, 1 another column
    int32_t Code;
    std::optional<int32_t> ChildKey;  // afterwards, when stored
  };
  const TCase cases[] = {
      {cfkaCascade, {1}, 0, 0, 5},
      {cfkaSetNull, {1}, 0, 0, null},
      {cfkaSetDefault, {1, 99}, 0, 0, 99},
      // No parent has the default: the children are checked like any row.
      {cfkaSetDefault, {1}, 0, 11420, 1},
      {cfkaDefault, {1}, 0, 11454, 1},
      // The key stays: no action runs, not even restrict.
      {cfkaDefault, {1}, 1, 0, 1},
      {cfkaNoAction, {1}, 0, 0, 1},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    const std::u16string suffix(1, static_cast<char16_t>(u'A' + n++));
    const std::u16string parentName = u"P" + suffix;
    const std::u16string childName = u"K" + suffix;
    world->Create(parentName, {u"ID", u"V"}, 1);
    world->Create(childName, {u"ID", u"P"}, 1, {{u"FK_" + childName, parentName, {u"P"}, cfkaDefault, c.Action}},
                  {{u"P", 99}});
    TQLVLocalCursor& parent = world->Open(parentName);
    for (int32_t key : c.Parents) TKeyWorld::Insert(parent, {key, 0});
    TQLVLocalCursor& child = world->Open(childName);
    TKeyWorld::Insert(child, {1, 1});
    TKeyWorld::Insert(child, {2, 1});
    const int32_t code = CodeOf([&] { world->Update(parent, 1, c.Column, 5); });
    EXPECT_EQ(code, c.Code) << "case " << n;
    const std::vector<TKeyRow> children = world->Rows(childName);
    EXPECT_EQ(children, (std::vector<TKeyRow>{{1, c.ChildKey}, {2, c.ChildKey}})) << "case " << n;
    const std::vector<TKeyRow> parents = world->Rows(parentName);
    const bool keyMoved = c.Code == 0 && c.Column == 0;
    EXPECT_EQ(parents.front(), (keyMoved ? TKeyRow{5, 0} : TKeyRow{1, c.Column == 1 ? 5 : 0})) << "case " << n;
  }
}

TEST_P(ForeignKeys, DeleteActionsSetNullOrDefaultInTheChildren) {
  struct TCase {
    TQLVConstraintForeignKeyAction Action;
    std::vector<int32_t> Parents;  // the delete takes parent 1
    int32_t Code;
    std::optional<int32_t> ChildKey;
  };
  const TCase cases[] = {
      {cfkaSetNull, {1}, 0, null},
      {cfkaSetDefault, {1, 99}, 0, 99},
      {cfkaSetDefault, {1}, 11420, 1},
      // No action leaves the children as they are.
      {cfkaNoAction, {1}, 0, 1},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    const std::u16string suffix(1, static_cast<char16_t>(u'A' + n++));
    const std::u16string parentName = u"P" + suffix;
    const std::u16string childName = u"K" + suffix;
    world->Create(parentName, {u"ID"}, 1);
    world->Create(childName, {u"ID", u"P"}, 1, {{u"FK_" + childName, parentName, {u"P"}, c.Action}}, {{u"P", 99}});
    TQLVLocalCursor& parent = world->Open(parentName);
    for (int32_t key : c.Parents) TKeyWorld::Insert(parent, {key});
    TKeyWorld::Insert(world->Open(childName), {1, 1});
    EXPECT_EQ(CodeOf([&] { world->Delete(parent, 1); }), c.Code) << "case " << n;
    EXPECT_EQ(world->Rows(childName), (std::vector<TKeyRow>{{1, c.ChildKey}})) << "case " << n;
    std::vector<TKeyRow> parentsLeft;
    for (int32_t key : c.Parents) {
      if (key != 1 || c.Code != 0) parentsLeft.push_back({key});
    }
    EXPECT_EQ(world->Rows(parentName), parentsLeft) << "case " << n;
  }
}

// Definitions read from a damaged file can hold values no engine writes:
// they are refused with their codes when they are used, and change nothing.
TEST_P(ForeignKeys, ImpossibleActionsAndMatchTypesAreRefusedWhenUsed) {
  // A database file's loader refuses such definitions already (11401).
  if (Disk()) GTEST_SKIP();
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"M", {u"ID", u"P"}, 1,
                {{u"M_P", u"P", {u"P"}, cfkaCascade, cfkaCascade, static_cast<TQLVConstraintForeignKeyMatchType>(5)}});
  world->Create(u"C", {u"ID", u"P"}, 1);
  TKeyWorld::Insert(world->Open(u"P"), {1});
  const std::string match = ExpectCode(11421, [&] { TKeyWorld::Insert(world->Open(u"M"), {1, 1}); });
  EXPECT_NE(match.find("Error checking constraint foreign key 'M_P' in table 'M' - invalid match type = 5"),
            std::string::npos)
      << match;
  TKeyWorld::Insert(world->Open(u"C"), {1, 1});
  world->CloseAll();
  TQLVConstraintDefForeignKey key;
  fktest::FillKey(key, {u"C_P", u"P", {u"P"}, static_cast<TQLVConstraintForeignKeyAction>(7)});
  world->Open(u"C", true).AddForeignKey(&key);
  world->CloseAll();
  const std::string action = ExpectCode(11456, [&] { world->Delete(world->Open(u"P"), 1); });
  EXPECT_NE(
      action.find("Error - invalid foreign key action (7) in table 'P' referencing foreign key 'C_P' in table 'C'"),
      std::string::npos)
      << action;
  EXPECT_EQ(world->Rows(u"P"), (std::vector<TKeyRow>{{1}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{1, 1}}));
}

// ---- One table on itself ----

TEST_P(ForeignKeys, SelfReferenceKeepsBothHalvesAndCascadesWithinTheTable) {
  world->Create(u"EMP", {u"ID", u"BOSS"}, 1);
  TQLVLocalCursor& emp = world->Open(u"EMP", true);
  for (TKeyRow row : {TKeyRow{1, null}, TKeyRow{2, 1}, TKeyRow{3, 2}, TKeyRow{4, null}}) TKeyWorld::Insert(emp, row);
  TQLVConstraintDefForeignKey key;
  fktest::FillKey(key, {u"EMP_BOSS", u"EMP", {u"BOSS"}, cfkaCascade});
  emp.AddForeignKey(&key);
  EXPECT_EQ(world->Constraints(u"EMP"), (std::vector<std::string>{"PK_EMP:PK", "EMP_BOSS_Action:ACTION>EMP.EMP_BOSS",
                                                                  "EMP_BOSS:FK>EMP.EMP_BOSS_Action"}));
  ExpectCode(11420, [&] { TKeyWorld::Insert(emp, {5, 77}); });
  world->Delete(emp, 1);
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Rows(u"EMP"), (std::vector<TKeyRow>{{4, null}}));
  // Dropping the key takes its action constraint from the same table.
  TQLVLocalCursor& again = world->Open(u"EMP", true);
  again.DeleteConstraint(u"EMP_BOSS", false, false);
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Constraints(u"EMP"), (std::vector<std::string>{"PK_EMP:PK"}));
  TKeyWorld::Insert(world->Open(u"EMP"), {5, 77});
}

// ---- Adding a key to a table with rows ----

TEST_P(ForeignKeys, AddingAKeyChecksEverythingBeforeEitherTableChanges) {
  world->Create(u"P", {u"ID", u"S_NAME"}, 1);
  world->Create(u"Q", {u"ID"}, 0);
  world->Create(u"C", {u"ID", u"P", u"B_DOC"}, 1);
  TKeyWorld::Insert(world->Open(u"P"), {1});
  world->CloseAll();
  TQLVLocalCursor& c = world->Open(u"C", true);
  TKeyWorld::Insert(c, {1, 7});
  const std::vector<std::string> parentBefore = world->Constraints(u"P");
  const std::vector<std::string> childBefore = world->Constraints(u"C");
  struct TCase {
    TKeySpec Key;
    int32_t Code;
    const char* Text;
  };
  const TCase cases[] = {
      {{u"PK_C", u"P", {u"P"}},
       11588,
       "Cannot create foreign key 'PK_C' in table 'C' - constraint with such name already exists"},
      {{u"K", u"P", {u"NOPE"}}, 11587, "Cannot create foreign key 'K' - column 'NOPE' does not exist in table 'C'"},
      {{u"K", u"Q", {u"P"}},
       11442,
       "Invalid foreign key 'K' definition in table 'C' - referenced table 'Q' has no primary key"},
      {{u"K", u"P", {u"P", u"ID"}},
       11443,
       "Invalid foreign key 'K' definition in table 'C' - referenced table 'P' has primary key that does not "
       "correspond foreign key by number of fields"},
      {{u"K", u"P", {u"B_DOC"}},
       11446,
       "Invalid foreign key 'K' definition in table 'C' - types of foreign key field 'B_DOC' and primary key field "
       "'ID' of the referenced table 'P' mismatches"},
      // Row 1 points at a parent that is not there.
      {{u"K", u"P", {u"P"}}, 11586, "Constraint foreign key 'K' violated in table 'C'"},
  };
  for (const TCase& test : cases) {
    TQLVConstraintDefForeignKey key;
    fktest::FillKey(key, test.Key);
    const std::string text = ExpectCode(test.Code, [&] { c.AddForeignKey(&key); });
    EXPECT_NE(text.find(test.Text), std::string::npos) << text;
    EXPECT_EQ(world->Constraints(u"P"), parentBefore);
    EXPECT_EQ(world->Constraints(u"C"), childBefore);
  }
  // A parent that does not exist is refused by its open, before anything.
  TQLVConstraintDefForeignKey missing;
  fktest::FillKey(missing, {u"K", u"NOPE", {u"P"}});
  EXPECT_NE(CodeOf([&] { c.AddForeignKey(&missing); }), 0);
  EXPECT_EQ(world->Constraints(u"C"), childBefore);
  // The cursor still stands where it stood and reads its rows.
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TKeyRow>{{1, 7, null}}));
  TKeyWorld::Insert(world->Open(u"P"), {7});
  world->CloseAll();
  TQLVLocalCursor& child = world->Open(u"C", true);
  TQLVConstraintDefForeignKey key;
  fktest::FillKey(key, {u"K", u"P", {u"P"}});
  child.AddForeignKey(&key);
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Constraints(u"P"), (std::vector<std::string>{"PK_P:PK", "K_Action:ACTION>C.K"}));
  EXPECT_EQ(world->Constraints(u"C"), (std::vector<std::string>{"PK_C:PK", "K:FK>P.K_Action"}));
  ExpectCode(11420, [&] { TKeyWorld::Insert(world->Open(u"C"), {2, 8}); });
}

TEST_P(ForeignKeys, AddingAKeyNeedsTheParentToThisSessionAlone) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1);
  TQLVLocalCursor& c = world->Open(u"C", true);
  std::unique_ptr<TKeyWorld> other = SecondSession();
  other->Open(u"P");
  TQLVConstraintDefForeignKey key;
  fktest::FillKey(key, {u"K", u"P", {u"P"}});
  // The parent's exclusive open is refused while another session has it.
  EXPECT_NE(CodeOf([&] { c.AddForeignKey(&key); }), 0);
  other.reset();
  EXPECT_EQ(world->Constraints(u"C"), (std::vector<std::string>{"PK_C:PK"}));
  c.AddForeignKey(&key);
  EXPECT_EQ(world->Constraints(u"C"), (std::vector<std::string>{"PK_C:PK", "K:FK>P.K_Action"}));
}

// ---- New tables, dropped keys and tables, renamed parents ----

TEST_P(ForeignKeys, ANewTableLinksAllItsKeysOrNone) {
  world->Create(u"P1", {u"ID"}, 1);
  world->Create(u"P2", {u"ID"}, 0);
  const std::string text = ExpectCode(11442, [&] {
    world->Create(u"C", {u"ID", u"A", u"B"}, 1, {{u"C_A", u"P1", {u"A"}}, {u"C_B", u"P2", {u"B"}}});
  });
  EXPECT_EQ(world->Constraints(u"P1"), (std::vector<std::string>{"PK_P1:PK"}));
  EXPECT_FALSE(world->Session().TableExists(u"C"));
  world->Create(u"C", {u"ID", u"A"}, 1, {{u"C_A", u"P1", {u"A"}}, {u"C_SELF", u"C", {u"A"}, cfkaSetNull}});
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Constraints(u"P1"), (std::vector<std::string>{"PK_P1:PK", "C_A_Action:ACTION>C.C_A"}));
  EXPECT_EQ(world->Constraints(u"C"),
            (std::vector<std::string>{"PK_C:PK", "C_A:FK>P1.C_A_Action", "C_SELF:FK>C.C_SELF_Action",
                                      "C_SELF_Action:ACTION>C.C_SELF"}));
}

TEST_P(ForeignKeys, DroppingAReferencedPrimaryKeyTakesEveryReferenceAlong) {
  world->Create(u"P", {u"ID"}, 1);
  for (const char16_t* child : {u"C1", u"C2", u"C3"}) {
    world->Create(child, {u"ID", u"P"}, 1, {{std::u16string(child) + u"_P", u"P", {u"P"}}});
  }
  TQLVLocalCursor& p = world->Open(u"P", true);
  const std::string text = ExpectCode(11483, [&] { p.DeleteConstraint(u"PK_P", false, false); });
  EXPECT_NE(text.find("Cannot delete constraint primary key 'PK_P' in table 'P' - foreign key(s) referencing this "
                      "table exists"),
            std::string::npos)
      << text;
  EXPECT_EQ(world->Constraints(u"P").size(), 4u);
  {
    // The third child is busy: the first two, reached already, get their
    // keys back and P keeps its key and actions.
    std::unique_ptr<TKeyWorld> other = SecondSession();
    other->Open(u"C3");
    EXPECT_NE(CodeOf([&] { p.DeleteConstraint(u"PK_P", true, false); }), 0);
  }
  EXPECT_EQ(world->Constraints(u"P").size(), 4u);
  for (const char16_t* child : {u"C1", u"C2", u"C3"}) EXPECT_EQ(world->Constraints(child).size(), 2u);
  ExpectCode(11420, [&] { TKeyWorld::Insert(world->Open(u"C1"), {1, 1}); });
  p.DeleteConstraint(u"PK_P", true, false);
  world->CloseAll();
  Reopen();
  EXPECT_TRUE(world->Constraints(u"P").empty());
  TQLVLocalCursor& reopened = world->Open(u"P");
  EXPECT_EQ(reopened.TableData()->IndexDefs()->Count(), 0);
  for (const char16_t* child : {u"C1", u"C2", u"C3"}) {
    EXPECT_EQ(world->Constraints(child), (std::vector<std::string>{"PK_" + std::string(child, child + 2) + ":PK"}));
  }
}

TEST_P(ForeignKeys, DeletingATableTakesItsCounterpartsAlongOrNothing) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  TKeyWorld::Insert(world->Open(u"P"), {1});
  TKeyWorld::Insert(world->Open(u"C"), {1, 1});
  world->CloseAll();
  std::unique_ptr<TQLVCursor> dropper(world->Session().CreateCursor(u"P", false));
  dropper->SetInMemory(!Disk());
  const std::string text = ExpectCode(11481, [&] { dropper->DeleteTable(false); });
  EXPECT_NE(text.find("Cannot delete table 'P' - foreign key constraint(s) violated"), std::string::npos) << text;
  dropper.reset();
  Reopen();
  EXPECT_TRUE(world->Session().TableExists(u"P"));
  EXPECT_EQ(world->Rows(u"P"), (std::vector<TKeyRow>{{1}}));
  // The child goes with its key; its parent loses the action constraint.
  std::unique_ptr<TQLVCursor> child(world->Session().CreateCursor(u"C", false));
  child->SetInMemory(!Disk());
  child->DeleteTable(true);
  child.reset();
  Reopen();
  EXPECT_FALSE(world->Session().TableExists(u"C"));
  EXPECT_EQ(world->Constraints(u"P"), (std::vector<std::string>{"PK_P:PK"}));
  world->CloseAll();
  std::unique_ptr<TQLVCursor> parent(world->Session().CreateCursor(u"P", false));
  parent->SetInMemory(!Disk());
  parent->DeleteTable(false);
}

TEST_P(ForeignKeys, DeletingATableWhileAParentIsBusyChangesNothing) {
  world->Create(u"P1", {u"ID"}, 1);
  world->Create(u"P2", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"A", u"B"}, 1, {{u"C_A", u"P1", {u"A"}}, {u"C_B", u"P2", {u"B"}}});
  TKeyWorld::Insert(world->Open(u"P1"), {1});
  world->CloseAll();
  {
    std::unique_ptr<TKeyWorld> other = SecondSession();
    other->Open(u"P2");
    std::unique_ptr<TQLVCursor> dropper(world->Session().CreateCursor(u"C", false));
    dropper->SetInMemory(!Disk());
    EXPECT_NE(CodeOf([&] { dropper->DeleteTable(true); }), 0);
  }
  Reopen();
  EXPECT_TRUE(world->Session().TableExists(u"C"));
  EXPECT_EQ(world->Constraints(u"P1"), (std::vector<std::string>{"PK_P1:PK", "C_A_Action:ACTION>C.C_A"}));
  EXPECT_EQ(world->Constraints(u"P2"), (std::vector<std::string>{"PK_P2:PK", "C_B_Action:ACTION>C.C_B"}));
  EXPECT_EQ(world->Constraints(u"C").size(), 3u);
}

TEST_P(ForeignKeys, DroppingAKeyTakesItsActionFromTheParent) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  world->Open(u"C", true).DeleteConstraint(u"C_P", false, false);
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Constraints(u"P"), (std::vector<std::string>{"PK_P:PK"}));
  EXPECT_EQ(world->Constraints(u"C"), (std::vector<std::string>{"PK_C:PK"}));
  TKeyWorld::Insert(world->Open(u"C"), {1, 42});
}

TEST_P(ForeignKeys, RenamingAParentRenamesItsReferencesWithoutTemporaryPrefixes) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"QLVFKTNP_C_P", u"P", {u"P"}}});
  world->CloseAll();
  std::unique_ptr<TQLVCursor> renamer(world->Session().CreateCursor(u"P", false));
  renamer->SetInMemory(!Disk());
  renamer->RenameTable(u"P2");
  renamer.reset();
  Reopen();
  EXPECT_EQ(world->Constraints(u"C"), (std::vector<std::string>{"PK_C:PK", "C_P:FK>P2.C_P_Action"}));
  EXPECT_EQ(world->Constraints(u"P2"), (std::vector<std::string>{"PK_P:PK", "C_P_Action:ACTION>C.C_P"}));
  TKeyWorld::Insert(world->Open(u"P2"), {1});
  TKeyWorld::Insert(world->Open(u"C"), {1, 1});
  ExpectCode(11420, [&] { TKeyWorld::Insert(world->Open(u"C"), {2, 2}); });
}

TEST_P(ForeignKeys, EmptyingAReferencedTableIsRefused) {
  world->Create(u"P", {u"ID"}, 1);
  world->Create(u"C", {u"ID", u"P"}, 1, {{u"C_P", u"P", {u"P"}}});
  TKeyWorld::Insert(world->Open(u"P"), {1});
  world->CloseAll();
  std::unique_ptr<TQLVCursor> emptier(world->Session().CreateCursor(u"P", false));
  emptier->SetInMemory(!Disk());
  const std::string text = ExpectCode(Disk() ? 11493 : 11494, [&] { emptier->EmptyTable(); });
  EXPECT_NE(text.find("Cannot empty table 'P' - foreign key(s) with delete action referencing this table exists"),
            std::string::npos)
      << text;
  emptier.reset();
  EXPECT_EQ(world->Rows(u"P"), (std::vector<TKeyRow>{{1}}));
}

// A session that cannot hold a transaction cannot keep a parent's change
// with its children's: the change is refused before anything happens.
TEST(ForeignKeyScope, ASessionWithoutTransactionsCannotRunActions) {
  TQLVMemoryDatabaseData db(std::make_unique<test::TCatalogStandIn>());
  test::TInertSession session{1};
  auto cursorOn = [&](std::u16string_view name) {
    auto cursor = std::make_unique<cursortest::TBoundCursor>(&session, &db);
    cursor->SetInMemory(true);
    cursor->SetTableName(name);
    return cursor;
  };
  auto make = [&](std::u16string_view name, bool child) {
    TQLVFieldDefs fields;
    schematest::AddField(fields, u"ID", aftInteger);
    if (child) schematest::AddField(fields, u"P", aftInteger);
    TQLVIndexDefs indexes;
    TQLVIndexDef* index = indexes.AddCreated();
    index->SetName(u"PK");
    index->SetColumnCount(1);
    index->GetIndexColumn(0).SetFieldName(u"ID");
    index->FPrimary = 1;
    index->FUnique = 1;
    TQLVConstraintDefs constraints;
    if (child) fktest::FillKey(*constraints.AddFK(), {u"C_P", u"P", {u"P"}, cfkaCascade});
    cursorOn(name)->CreateTable(&fields, &indexes, &constraints);
  };
  make(u"P", false);
  make(u"C", true);
  auto parent = cursorOn(u"P");
  auto child = cursorOn(u"C");
  for (TQLVLocalCursor* cursor :
       {static_cast<TQLVLocalCursor*>(parent.get()), static_cast<TQLVLocalCursor*>(child.get())}) {
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  }
  TQLVMemoryBlock parentBuffer = parent->AllocateRecordBuffer();
  TQLVMemoryBlock childBuffer = child->AllocateRecordBuffer();
  parent->SetCurrentRecordBuffer(parentBuffer.Data());
  child->SetCurrentRecordBuffer(childBuffer.Data());
  TKeyWorld::Insert(*parent, {1});
  TKeyWorld::Insert(*child, {10, 1});
  TKeyWorld::Seek(*parent, 1);
  ExpectCode(50320, [&] { parent->TableData()->DeleteRecord(parent.get()); });
  EXPECT_EQ(parent->TableData()->InternalGetRecordCount(), 1);
  EXPECT_EQ(child->TableData()->InternalGetRecordCount(), 1);
  parent->SetCurrentRecordBuffer(nullptr);
  child->SetCurrentRecordBuffer(nullptr);
  parent->FreeRecordBuffer(parentBuffer);
  child->FreeRecordBuffer(childBuffer);
}

TEST(ForeignKeyNames, TheTemporaryPrefixGoesExactlyOnce) {
  EXPECT_EQ(TQLVTableData::RemoveForeignKeyTemporaryPrefix(u"QLVFKTNP_AB"), u"AB");
  EXPECT_EQ(TQLVTableData::RemoveForeignKeyTemporaryPrefix(u"qlvfktnp_QLVFKTNP_X"), u"QLVFKTNP_X");
  EXPECT_EQ(TQLVTableData::RemoveForeignKeyTemporaryPrefix(u"QLVFKTNP"), u"QLVFKTNP");
  EXPECT_EQ(TQLVTableData::RemoveForeignKeyTemporaryPrefix(u"FK_1"), u"FK_1");
  const std::string text = ExpectCode(11585, [] { TQLVTableData::RemoveForeignKeyTemporaryPrefix(u"QLVFKTNP_"); });
  EXPECT_NE(text.find("Invalid foreign key tempoaray name = QLVFKTNP_"), std::string::npos) << text;
}

}  // namespace
}  // namespace qlv
