// Foreign keys between tables of one database, in memory and in a file:
// the check of child rows, the actions on them when a parent row goes or
// changes its key, and the definition changes that reach the other table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/tables/QLVIndexManager.h"
#include "tests/support/ErrorCodes.h"
#include "tests/tables/ForeignKeyTestSupport.h"

namespace qlv {
namespace {

using fktest::TKeySpec;
using fktest::TKeyWorld;
using fktest::TRow;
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
      world = TKeyWorld::Memory(UniqueMemoryName());
    }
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
    world->Create(name, {u"ID", u"A", u"B"}, 1, {{u"FK_" + name, u"P", {u"A", u"B"}, cfkaDefault, cfkaDefault, types[t]}});
  }
  struct TCase {
    int32_t Type;
    std::optional<int32_t> A, B;
    int32_t Code;  // 0: stored
  };
  const TCase cases[] = {
      {0, 1, 1, 0},         {0, 2, 2, 11420},       {0, null, 5, 0},        {0, 5, null, 0},
      {0, null, null, 0},   {1, 1, 1, 0},           {1, 1, null, 11420},    {1, null, 1, 11420},
      {1, null, null, 0},   {1, 2, 2, 11420},       {2, 1, null, 0},        {2, null, 1, 0},
      {2, 2, null, 11420},  {2, null, null, 0},     {2, 1, 2, 11420},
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
  for (const TRow& row : world->Rows(u"C0")) EXPECT_NE(row[0], 99);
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
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TRow>{{2}, {3}}));
  EXPECT_EQ(world->Rows(u"B"), (std::vector<TRow>{{20, 2}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TRow>{{200, 20}}));

  const std::string text = ExpectCode(11455, [&] { world->Delete(a, 2); });
  EXPECT_NE(text.find("Cannot delete record(s) in table 'A' - constraint foreign key 'R_A' in table 'R' violated"),
            std::string::npos)
      << text;
  world->CloseAll();
  Reopen();
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TRow>{{2}, {3}}));
  EXPECT_EQ(world->Rows(u"B"), (std::vector<TRow>{{20, 2}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TRow>{{200, 20}}));
  EXPECT_EQ(world->Rows(u"R"), (std::vector<TRow>{{5, 2}}));
  // A parent nobody references goes alone.
  world->Delete(world->Open(u"A"), 3);
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TRow>{{2}}));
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
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TRow>{{1}}));
  EXPECT_EQ(world->Rows(u"S"), (std::vector<TRow>{{7, 1}}));
  EXPECT_EQ(world->Rows(u"B"), (std::vector<TRow>{{10, 1}, {11, 1}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TRow>{{100, 11}}));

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
  EXPECT_EQ(world->Rows(u"A"), (std::vector<TRow>{{1}}));
  EXPECT_EQ(world->Rows(u"B"), (std::vector<TRow>{{10, 1}}));
  EXPECT_EQ(world->Rows(u"C"), (std::vector<TRow>{{100, 10}}));
}

}  // namespace
}  // namespace qlv
