// Conversions between the framework's, the components' and the engine's
// definitions: types and sizes, the constraints they call for, index
// columns and their orders, foreign keys, and the names the framework's
// code page cannot hold.
#include "engine/components/QLVDefinitionConversions.h"

#include <gtest/gtest.h>

#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "platform/os/QLVLocale.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

// Copying the list into a vector lets one comparison check the count, the order and the text of
// the lines together.
std::vector<std::u16string> Lines(const TQLVWideStringList& list) {
  std::vector<std::u16string> lines;
  for (int32_t i = 0; i < list.Count(); ++i) lines.push_back(list.GetStrings(i));
  return lines;
}

TEST(QLVDefinitionConversionsTest, FieldListsSplitAtEitherSeparator) {
  TQLVWideStringList list;
  list.Add(u"stale");
  // The blanks beside the separators do not become part of the names, and the earlier "stale" line
  // is gone afterwards, so the split replaces the list and does not append to it.
  SplitFieldNames(&list, u"a, b ;c");
  EXPECT_EQ(Lines(list), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  // Pieces that are empty or blank are dropped, so a text of separators alone gives no names, not
  // a few empty ones.
  SplitFieldNames(&list, u" ; ,");
  EXPECT_EQ(list.Count(), 0);
  SplitFieldNames(nullptr, u"a");  // nothing to fill
}

TEST(QLVDefinitionConversionsTest, ComponentFieldsGiveEngineFieldsAndTheirConstraints) {
  TQLVAdvFieldDefs adv;
  // Size 0 is given on purpose: the engine definition must come out with length 20, while the memo
  // below keeps its 0. The required flag turns into a not-null constraint, not into a property of
  // the engine field.
  adv.Add(u"Name", aftString, 0, true);
  TQLVAdvFieldDef& age = adv.Add(u"Age", aftInteger, 0, false);
  // Only the lower bound is set. A bound of 0 must count as a value, unlike the upper bound, which
  // stays null and has to reach the check constraint as null.
  age.MinValue().SetAsInteger(0);
  adv.Add(u"Notes", aftMemo, 0, false).BlobCompressionAlgorithm = caZLIB;
  TQLVAdvFieldDef& id = adv.Add(u"ID", aftAutoInc, 0, false);
  id.AutoincIncrement = -1;
  id.AutoincInitialValue = 100;
  TQLVIndexDefs indexes;
  TQLVIndexDef* unique = indexes.AddCreated();
  unique->SetName(u"ByName");
  unique->FUnique = 1;
  unique->SetColumnCount(1);
  unique->GetIndexColumn(0).SetFieldName(u"Name");
  // With neither the unique nor the primary flag set, this index must leave no constraint behind.
  indexes.AddCreated()->SetName(u"Plain");
  TQLVIndexDef* primary = indexes.AddCreated();
  primary->SetName(u"PK");
  primary->FPrimary = 1;
  // Both flags are set, yet the index gives one constraint only, the primary key; a second one for
  // uniqueness would make the count 5.
  primary->FUnique = 1;

  TQLVFieldDefs fields;
  TQLVConstraintDefs constraints;
  AdvFieldDefsToEngineDefs(adv, fields, indexes, false, constraints);
  ASSERT_EQ(fields.Count(), 4);
  EXPECT_EQ(fields.GetDef(0)->FFieldSize, 20);  // a character column needs a length
  EXPECT_EQ(fields.GetDef(0)->FBaseFieldType, bftVarchar);
  EXPECT_EQ(fields.GetDef(2)->FFieldSize, 0);
  EXPECT_EQ(fields.GetDef(2)->FBLOBCompressionAlgorithm, acaZLIB);
  EXPECT_EQ(fields.GetDef(3)->FAutoincIncrement, -1);
  EXPECT_EQ(fields.GetDef(3)->FAutoincInitialValue, 100);
  // Constraints from fields come first, in field order, then those from indexes, in index order:
  // not null for Name, check for Age, unique for ByName, primary key for PK.
  ASSERT_EQ(constraints.Count(), 4);
  EXPECT_EQ(constraints.GetDef(0)->ConstraintType(), ctNotNull);
  EXPECT_EQ(static_cast<TQLVConstraintDefNotNull*>(constraints.GetDef(0))->FColumnName, u"Name");
  // The type is asserted before the cast below, because static_cast does not check it and a wrong
  // type would be read through the wrong class.
  ASSERT_EQ(constraints.GetDef(1)->ConstraintType(), ctCheck);
  auto* check = static_cast<TQLVConstraintDefCheck*>(constraints.GetDef(1));
  EXPECT_EQ(check->FColumnName, u"Age");
  EXPECT_EQ(check->MinValue().AsInt64(), 0);
  EXPECT_TRUE(check->MaxValue().IsNull());
  ASSERT_EQ(constraints.GetDef(2)->ConstraintType(), ctUnique);
  auto* key = static_cast<TQLVConstraintDefUnique*>(constraints.GetDef(2));
  EXPECT_EQ(key->Name(), u"ByName");
  EXPECT_EQ(key->FIndexName, u"ByName");
  ASSERT_EQ(key->Columns.size(), 1u);
  EXPECT_EQ(key->Columns[0].ColumnName, u"Name");
  EXPECT_EQ(constraints.GetDef(3)->ConstraintType(), ctPK);  // the plain index gave none

  // The same call with the flag true still fills the fields but leaves the constraint list empty,
  // so the four constraints of the first call are cleared, not kept.
  AdvFieldDefsToEngineDefs(adv, fields, indexes, true, constraints);
  EXPECT_EQ(fields.Count(), 4);
  EXPECT_EQ(constraints.Count(), 0);
}

TEST(QLVDefinitionConversionsTest, EngineConstraintsComeBackOnTheVisibleFields) {
  TQLVFieldDefs fields;
  for (const char16_t* name : {u"A", u"B"}) {
    TQLVFieldDef* def = fields.AddCreated();
    def->SetName(name);
    def->SetFieldDefDataType(aftInteger, 0);
  }
  // Constraints name their column by object ID, so the two fields need different IDs for the
  // matching to mean anything.
  fields.GetDef(0)->SetObjectID(11);
  fields.GetDef(1)->SetObjectID(12);
  // Only B is visible.
  TQLVFieldDefs visible;
  TQLVFieldDef* shown = visible.AddCreated();
  shown->Assign(*fields.GetDef(1));
  // B sits at index 1 of the full list but at index 0 of the visible one; this holds its place in
  // the full list.
  shown->FFieldNoReference = 1;
  TQLVConstraintDefs constraints;
  constraints.AddNotNull()->SetColumnObjectID(12);
  TQLVConstraintDefCheck* check = constraints.AddCheck();
  check->SetColumnObjectID(12);
  TQLVVariant bound;
  bound.SetAsInteger(7);
  check->SetMaxValue(bound);
  // ID 11 belongs to A, which is in the full list but not among the visible fields. Such a
  // constraint is passed over without an error and must not mark B.
  constraints.AddNotNull()->SetColumnObjectID(11);  // a hidden field

  TQLVAdvFieldDefs adv;
  EngineDefsToAdvFieldDefs(visible, fields, constraints, adv);
  ASSERT_EQ(adv.Count(), 1);
  EXPECT_EQ(adv.Items(0).Name, u"B");
  EXPECT_TRUE(adv.Items(0).Required);
  EXPECT_EQ(adv.Items(0).MaxValue().AsInt64(), 7);

  TFieldDefs platform;
  // This conversion is given the visible fields only, so it cannot tell a hidden column from an
  // unknown one; the constraint on 11 is skipped here as well.
  EngineDefsToFieldDefs(visible, constraints, platform);
  ASSERT_EQ(platform.Count(), 1);
  EXPECT_EQ(platform.Items(0).Name, "B");
  EXPECT_EQ(platform.Items(0).DataType, ftInteger);
  EXPECT_TRUE(platform.Items(0).Required);

  // ID 99 is in neither list, which is an error, unlike the hidden 11.
  constraints.AddNotNull()->SetColumnObjectID(99);
  EXPECT_EQ(test::ExpectCode(30032, [&] { EngineDefsToAdvFieldDefs(visible, fields, constraints, adv); }),
            "Field #99 not found - Native error: 30032");
  // A fresh list is needed, since the not-null constraint on 99 would raise its own code in the
  // old one. An unknown column of a check has a different code, 30031.
  TQLVConstraintDefs badCheck;
  badCheck.AddCheck()->SetColumnObjectID(98);
  test::ExpectCode(30031, [&] { EngineDefsToAdvFieldDefs(visible, fields, badCheck, adv); });
}

TEST(QLVDefinitionConversionsTest, FrameworkFieldTypesMapThroughTheTypeTable) {
  TFieldDefs platform;
  platform.Add("G", ftGuid, 0);
  platform.Add("S", ftString, 12, true);
  TQLVFieldDefs fields;
  FieldDefsToEngineFieldDefs(platform, fields);
  EXPECT_EQ(fields.GetDef(0)->FAdvancedFieldType, aftChar);
  // The definition came with size 0, so the 38 is supplied by the conversion: a GUID in braces has
  // 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(fields.GetDef(0)->FFieldSize, 38);
  EXPECT_EQ(fields.GetDef(1)->FAdvancedFieldType, aftString);
  TQLVAdvFieldDefs adv;
  FieldDefsToAdvFieldDefs(platform, adv);
  EXPECT_EQ(adv.Items(0).DataType, aftChar);
  EXPECT_EQ(adv.Items(0).Size, 38);
  EXPECT_TRUE(adv.Items(1).Required);
  TFieldDefs back;
  AdvFieldDefsToFieldDefs(adv, back);
  EXPECT_EQ(back.Items(1).DataType, ftString);
  EXPECT_EQ(back.Items(1).Size, 12);
  EXPECT_TRUE(back.Items(1).Required);
  // The field was added as "S", so the lookup ignores case.
  EXPECT_TRUE(FieldDefExists(back, "s"));
  EXPECT_FALSE(FieldDefExists(back, "x"));

  TFieldDefs unknown;
  unknown.Add("C", ftCursor, 0);
  // A cursor field has no engine type to map to, and the conversion raises instead of choosing a
  // substitute.
  test::ExpectCode(30289, [&] { FieldDefsToEngineFieldDefs(unknown, fields); });
}

TEST(QLVDefinitionConversionsTest, IndexFieldsAreCheckedAndOrderedAsListed) {
  TFieldDefs platform;
  platform.Add("a", ftInteger);
  TQLVAdvFieldDefs adv;
  // Field a is known only to the framework's list and b only to the component's, so an index on
  // both resolves only if the two lists are searched.
  adv.Add(u"b", aftInteger, 0, false);
  TQLVIndexDef index;
  EXPECT_EQ(test::ExpectCode(20048, [&] { FillEngineIndexDef(index, u"", u"a", &adv, &platform, u"", u"", 0); }),
            "Invalid index name '' - Native error: 20048");
  EXPECT_EQ(test::ExpectCode(20049, [&] { FillEngineIndexDef(index, u"I", u"", &adv, &platform, u"", u"", 0); }),
            "Cannot find index field '' - Native error: 20049");
  // The first field, a, is found, so the message must name the one that failed, not the whole
  // list.
  EXPECT_EQ(test::ExpectCode(20050, [&] { FillEngineIndexDef(index, u"I", u"a;zz", &adv, &platform, u"", u"", 0); }),
            "Cannot find index field 'zz' - Native error: 20050");

  FillEngineIndexDef(index, u"I", u"A;b", &adv, &platform, u"", u"B", ixUnique);
  ASSERT_EQ(index.ColumnCount(), 2);
  EXPECT_EQ(index.FUnique, 1);
  EXPECT_EQ(index.FPrimary, 0);
  // The lookup finds "a", but the column keeps the spelling of the index definition.
  EXPECT_EQ(index.GetIndexColumn(0).FieldName(), u"A");  // found ignoring case
  EXPECT_EQ(index.GetIndexColumn(1).FDescending, 0);     // "B" is not "b"
  // The descending option applies to both columns although the list of descending fields is empty.
  // The case-insensitive list works by column and marks only a.
  FillEngineIndexDef(index, u"I", u"a;b", &adv, &platform, u"a", u"", ixDescending);
  EXPECT_EQ(index.GetIndexColumn(0).FDescending, 1);
  EXPECT_EQ(index.GetIndexColumn(1).FDescending, 1);
  EXPECT_EQ(index.GetIndexColumn(0).FCaseInsensitive, 1);
  EXPECT_EQ(index.GetIndexColumn(1).FCaseInsensitive, 0);

  TIndexDefs indexes;
  indexes.Add({"Both", "a;b", "b", "", ixPrimary});
  TQLVIndexDefs engine;
  // The two field lists stand in the opposite order to FillEngineIndexDef, the framework's first.
  IndexDefsToEngineIndexDefs(indexes, engine, &platform, &adv);
  TIndexDefs back;
  EngineIndexDefsToIndexDefs(engine, back);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Items(0).Name, "Both");
  EXPECT_EQ(back.Items(0).Fields, "a;b");
  EXPECT_EQ(back.Items(0).DescFields, "b");
  EXPECT_EQ(back.Items(0).CaseInsFields, "");
  // One descending column out of two is reported through DescFields alone; the descending option
  // must not appear beside the primary one.
  EXPECT_EQ(back.Items(0).Options, ixPrimary);
}

TEST(QLVDefinitionConversionsTest, NamesOutsideTheCodePageAreRefusedNotReplaced) {
  TQLVFieldDefs fields;
  TQLVFieldDef* def = fields.AddCreated();
  def->SetName(u"Имя");
  def->SetFieldDefDataType(aftInteger, 0);
  TQLVConstraintDefs none;
  TFieldDefs platform;
  EXPECT_EQ(test::ExpectCode(kNameNotInCodePageCode, [&] { EngineDefsToFieldDefs(fields, none, platform); }),
            "Error - name 'Имя' cannot be written in the Windows-1252 code page - Native error: 50500");
  TQLVIndexDefs engine;
  TQLVIndexDef* index = engine.AddCreated();
  index->SetName(u"ByName");
  index->SetColumnCount(1);
  // The index name itself can be written, so the refusal below proves that column names are
  // checked too.
  index->GetIndexColumn(0).SetFieldName(u"Имя");
  TIndexDefs indexes;
  test::ExpectCode(kNameNotInCodePageCode, [&] { EngineIndexDefsToIndexDefs(engine, indexes); });
  // Latin-1 and the code page's own extras pass.
  def->SetName(u"Größe€");
  EngineDefsToFieldDefs(fields, none, platform);
  // The euro sign is byte 80 in Windows-1252, outside Latin-1. The literal is split because an "e"
  // right after \xDF would be read as one more hex digit.
  EXPECT_EQ(platform.Items(0).Name,
            "Gr\xF6\xDF"
            "e\x80");
}

TEST(QLVDefinitionConversionsTest, ForeignKeysTravelBothWays) {
  TQLVForeignKeyDefs keys;
  keys.Add(u"FK1", u"a, b;c", u"People", fkmtPartial, fkaCascade, fkaNoAction);
  keys.Add(u"FK2", u"d", u"people", fkmtDefault, fkaDefault, fkaSetDefault);
  // The table name is matched ignoring case, so "People" and "people" are both replaced.
  ReplaceReferencedTableName(u"PEOPLE", u"Persons", keys);
  EXPECT_EQ(keys.Items(0)->ReferencedTableName, u"Persons");
  EXPECT_EQ(keys.Items(1)->ReferencedTableName, u"Persons");

  TQLVConstraintDefs constraints;
  constraints.AddNotNull();
  // The keys are appended: the not-null constraint stays at index 0 and the two keys follow, three
  // in all.
  ForeignKeyDefsToConstraintDefs(keys, constraints);
  ASSERT_EQ(constraints.Count(), 3);
  auto* fk = static_cast<TQLVConstraintDefForeignKey*>(constraints.GetDef(1));
  // A definition carries names only, so the object IDs of the key and its columns stay at -1.
  EXPECT_EQ(fk->ObjectID(), -1);
  EXPECT_EQ(fk->FMatchType, cfkmtPartial);
  EXPECT_EQ(fk->FDeleteAction, cfkaCascade);
  EXPECT_EQ(fk->FUpdateAction, cfkaNoAction);
  ASSERT_EQ(fk->Columns.size(), 3u);
  EXPECT_EQ(fk->Columns[2].ColumnName, u"c");
  EXPECT_EQ(fk->Columns[2].ColumnObjectID, -1);

  TQLVForeignKeyDefs back;
  back.Add(u"old", u"x", u"T", fkmtDefault, fkaDefault, fkaDefault);
  // With true the old key is cleared first. The not-null constraint is passed over, so two keys
  // remain from three constraints.
  ConstraintDefsToForeignKeyDefs(constraints, back, true);
  ASSERT_EQ(back.Count(), 2);
  // Columns are joined again with plain semicolons, whatever separators and blanks the first
  // definition had.
  EXPECT_EQ(back.Items(0)->Columns, u"a;b;c");
  EXPECT_EQ(back.Items(1)->UpdateAction, fkaSetDefault);
  // With false the two keys are added to the two already there.
  ConstraintDefsToForeignKeyDefs(constraints, back, false);
  EXPECT_EQ(back.Count(), 4);

  TQLVForeignKeyDef empty;
  empty.Name = u"FK3";
  empty.ReferencedTableName = u"T";
  // The text is not empty but holds no name, so the check has to look at the split result, not at
  // the string.
  empty.Columns = u" ; ";
  TQLVConstraintDefForeignKey target;
  EXPECT_EQ(test::ExpectCode(11418, [&] { ForeignKeyDefToConstraintDef(empty, target); }),
            "Error - no columns specified in foreign key definition, key name = FK3, reference table name = T - "
            "Native error: 11418");
}

TEST(QLVDefinitionConversionsTest, SmallHelpers) {
  EXPECT_EQ(CompressionAlgorithmToEngine(caPPM), acaPPM);
  // A value outside the enumeration falls back to no compression and does not raise; the other
  // direction does the same below.
  EXPECT_EQ(CompressionAlgorithmToEngine(static_cast<TCompressionAlgorithm>(9)), acaNone);
  EXPECT_EQ(EngineToCompressionAlgorithm(acaBZIP), caBZIP);
  EXPECT_EQ(EngineToCompressionAlgorithm(static_cast<TQLVCompressionAlgorithm>(7)), caNone);
  // German writes a decimal comma, so this shows that the version keeps its point under any such
  // locale. The trailing blank belongs to the expected text.
  SetFormatLocale("de_DE");
  EXPECT_EQ(FormatEngineVersion(), "11.20 ");
  // The setting outlives this test, so it is changed back for the tests that run after it.
  SetFormatLocale("");
}

}  // namespace
}  // namespace qlv
