// Component field and foreign-key definitions: defaults, look-up by name
// ignoring case, deep copies, and the errors of deleting and storing.
#include "engine/components/QLVAdvFieldDefs.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/ErrorCodes.h"

namespace qlv {
namespace {

TEST(QLVAdvFieldDefsTest, AddKeepsTheOtherDefaultsAndNamesMatchIgnoringCase) {
  TQLVAdvFieldDefs defs;
  TQLVAdvFieldDef& a = defs.Add(u"A", aftString, 30, true);
  EXPECT_EQ(a.Size, 30);
  EXPECT_TRUE(a.Required);
  EXPECT_EQ(a.AutoincMaxValue, 9223372036854775807LL);
  EXPECT_EQ(a.AutoincIncrement, 1);
  EXPECT_EQ(a.BlobBlockSize, 102400);
  EXPECT_TRUE(a.DefaultValue().IsNull());
  defs.Add(u"Straße", aftInteger, 0, false);
  EXPECT_EQ(defs.IndexOf(u"a"), 0);
  EXPECT_EQ(defs.IndexOf(u"STRASSE"), -1);  // simple case mapping only
  EXPECT_EQ(defs.IndexOf(u"straße"), 1);
  EXPECT_EQ(defs.Find(u"b"), nullptr);
  // The answer follows the current list: true while the string field A is in it, false once the
  // integer field alone remains.
  EXPECT_TRUE(defs.IsVarcharExists());
  EXPECT_EQ(test::ExpectCode(30349, [&] { defs.DeleteFieldDef(u"x"); }), "Field 'x' not found - Native error: 30349");
  defs.DeleteFieldDef(u"a");
  EXPECT_EQ(defs.Count(), 1);
  EXPECT_FALSE(defs.IsVarcharExists());
  // One definition is left, so 1 is already past the end.
  EXPECT_THROW(defs.Items(1), std::out_of_range);
  EXPECT_THROW(defs.Items(-1), std::out_of_range);
}

TEST(QLVAdvFieldDefsTest, AnAssignedListOwnsCopiesOfTheValues) {
  TQLVAdvFieldDefs source;
  TQLVAdvFieldDef& def = source.Add(u"N", aftInteger, 0, false);
  def.DefaultValue().SetAsInteger(5);
  def.MinValue().SetAsInteger(1);
  def.MaxValue().SetAsInteger(9);
  def.AutoincCycled = true;
  TQLVAdvFieldDefs copy;
  // This entry must be gone after Assign, which replaces the list's content instead of appending
  // to it.
  copy.Add(u"old", aftString, 1, false);
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 1);
  // Changes to the copy are checked against the source: had the two lists shared value objects,
  // the source would now read 6 and null instead of 5 and 9.
  copy.Items(0).DefaultValue().SetAsInteger(6);
  copy.Items(0).MaxValue().SetNull();
  EXPECT_EQ(source.Items(0).DefaultValue().AsInt64(), 5);
  EXPECT_EQ(source.Items(0).MaxValue().AsInt64(), 9);
  EXPECT_EQ(copy.Items(0).MinValue().AsInt64(), 1);
  EXPECT_TRUE(copy.Items(0).AutoincCycled);
}

TEST(QLVAdvFieldDefsTest, StoringADefinitionReplacesOnlyAnotherOne) {
  TQLVAdvFieldDefs defs;
  TQLVAdvFieldDef& held = defs.Add(u"A", aftInteger, 0, false);
  defs.SetDef(0, &held);  // the one it holds: kept, not freed
  EXPECT_EQ(defs.Items(0).Name, u"A");
  // Allocated here and never deleted here, because SetDef hands the object over to the list.
  auto* other = new TQLVAdvFieldDef;
  other->Name = u"B";
  defs.SetDef(0, other);
  EXPECT_EQ(&defs.Items(0), other);
  TQLVAdvFieldDef outside;
  // The index has to be refused before the list takes the object, since this one lives on the
  // stack and must not be freed by the list.
  EXPECT_THROW(defs.SetDef(1, &outside), std::out_of_range);
}

TEST(QLVForeignKeyDefsTest, DeletesCheckTheirTargetAndReadsOutOfRangeAreNil) {
  TQLVForeignKeyDefs defs;
  defs.Add(u"FK_Owner", u"OwnerID", u"People", fkmtFull, fkaCascade, fkaSetNull);
  EXPECT_EQ(defs.IndexOf(u"fk_owner"), 0);
  // Unlike the field list, which throws, this list answers an index outside its range with null.
  EXPECT_EQ(defs.Items(1), nullptr);
  EXPECT_EQ(defs.Items(-1), nullptr);
  // Count() is 1, one past the last valid index 0, and both numbers appear in the message.
  EXPECT_EQ(test::ExpectCode(11397, [&] { defs.Delete(defs.Count()); }),
            "Invalid item number - ItemNo = 1, ItemCount = 1 - Native error: 11397");
  EXPECT_EQ(test::ExpectCode(11396, [&] { defs.DeleteForeignKeyDef(u"x"); }),
            "Cannot find foreign key 'x' - Native error: 11396");
  test::ExpectCode(11397, [&] { defs.SetDef(3, nullptr); });

  TQLVForeignKeyDefs copy;
  copy.Assign(defs);
  // The copy has its own definition objects, so renaming its columns leaves OwnerID in the source.
  copy.Items(0)->Columns = u"Other";
  EXPECT_EQ(defs.Items(0)->Columns, u"OwnerID");
  EXPECT_EQ(copy.Items(0)->DeleteAction, fkaCascade);
  EXPECT_EQ(copy.Items(0)->MatchType, fkmtFull);
  // Storing the object already held must not free it, or the name read next would come from
  // released memory.
  defs.SetDef(0, defs.Items(0));
  EXPECT_EQ(defs.Items(0)->Name, u"FK_Owner");
  defs.DeleteForeignKeyDef(u"FK_OWNER");
  EXPECT_EQ(defs.Count(), 0);
}

}  // namespace
}  // namespace qlv
