// The table object: what cursors open and close, definition changes and
// the refusals while the table is open, name checks of a new table, the
// sequence block and the page calls it forwards to its cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVPageArray.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVFindRecordCache.h"
#include "engine/tables/QLVRecordBufferCache.h"
#include "engine/tables/QLVSequenceManager.h"
#include "support/RecordingIndex.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv::tabletest {
namespace {

using test::RecordingIndexFactory;

// Adds nothing of its own; it names the suite. Tables, sessions and the lists fields, indexes and
// constraints come from TableCoreTest. What a test puts into those lists before Create() is what
// the table starts with, and a test that adds no fields still finds ID, NAME and QTY after it.
class TableData : public TableCoreTest {};

// The same five calls run twice: first against a table that another session has open, where each
// must fail with its own code, then after that cursor is closed, where each must pass.
TEST_F(TableData, DefinitionChangesAreRefusedWhileACursorIsOpen) {
  Create();
  TQLVMemoryStream stream;
  struct Case {
    const char* what;
    int32_t code;
    std::function<void()> run;
  };
  // This cursor is only handed to the calls as the one asking. It is never added to the table, so
  // it does not count as an open dataset, not even in the second pass.
  TTestCursor caller(&session1);
  // The order matters in the second pass: load and save run after the rename, and the checks at
  // the end show that neither of them replaces the new name or the last operation.
  const Case cases[] = {
      {"delete", 20017, [&] { table.DeleteTable(&session1, true, false); }},
      {"empty", 10072, [&] { table.EmptyTable(&caller, false); }},
      {"rename", 10150, [&] { table.RenameTable(&caller, u"T2"); }},
      {"load", 10152, [&] { table.LoadTableFromStream(&caller, stream); }},
      {"save", 10153, [&] { table.SaveTableToStream(stream, acaNone, 0, 4096, false); }},
  };
  TTestCursor open(&session2);
  table.AddCursor(&open);
  // Taken after the cursor was added, so a difference found later can only come from the refused
  // calls.
  const TQLVTableState before = table.TableStateRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = ExpectCode(c.code, c.run);
    // The codes differ from call to call, but the table name and the reason in the text are the
    // same for all five.
    EXPECT_NE(text.find("'T'. Table is open by another dataset"), std::string::npos) << text;
  }
  EXPECT_EQ(table.TableName(), u"T");
  EXPECT_EQ(table.TableStateRecord().TableMetaDataState, before.TableMetaDataState);
  // Design mode deletes, and a save may skip the check.
  table.DeleteTable(&session1, true, true);
  // The last argument true skips the open check. It also leaves a saved table in the stream, which
  // the load of the second pass can read.
  table.SaveTableToStream(stream, acaNone, 0, 4096, true);

  table.CloseTable(&open);
  // No result is compared here: a call that still refuses throws, and the exception fails the
  // test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
  }
  EXPECT_EQ(table.TableName(), u"T2");
  // The stored hash ignores case: hashing the lower case t2 with true gives the value kept for T2.
  EXPECT_EQ(table.TableNameCRC(), WideNameCRC(u"t2", true));
  EXPECT_EQ(table.LastTableOperation(), ltoRenameTable);
  // A missing cursor has a code of its own and is refused even though nothing has the table open
  // any more.
  ExpectCode(11887, [&] { table.EmptyTable(nullptr, false); });
}

// The second argument of DeleteTable asks for the cascade. Without it, a foreign key that this
// table itself declares is enough for a refusal; no other table has to point here.
TEST_F(TableData, DeleteWithoutCascadeRefusesTablesInForeignKeys) {
  TQLVConstraintDefForeignKey* fk = constraints.AddFK();
  fk->SetName(u"FK_T");
  fk->FReferencedTableName = u"PARENT";
  fk->Columns.push_back({u"QTY", 0});
  Create();
  const std::string text = ExpectCode(11481, [&] { table.DeleteTable(&session1, false, false); });
  EXPECT_NE(text.find("Cannot delete table 'T' - foreign key constraint(s) violated"), std::string::npos);
  // Without a session no other table is reached (PARENT does not exist).
  table.DeleteTable(nullptr, true, false);
  // The cascade took the foreign key out of the definitions, so the call that raised 11481 above
  // now passes with the same arguments.
  EXPECT_FALSE(table.ConstraintManager()->ConstraintDefs().FForeignKeysExists);
  table.DeleteTable(&session1, false, false);
}

// Three refusals are provoked in the order in which RenameField tests for them: the field is
// missing, the new name is taken, an index uses the field. Names match in any case, and the
// messages repeat the caller's spelling, 'id' and 'qty', not the stored one.
TEST_F(TableData, RenameFieldChecksInOrder) {
  TQLVIndexDef* index = AddIndex(indexes, u"BY_QTY", {u"QTY"});
  // Even a temporary index blocks the rename of its column.
  index->FTemporary = 1;
  TQLVConstraintDefNotNull* notNull = constraints.AddNotNull();
  notNull->SetNames(u"NAME");
  Create();
  const uint8_t metaBefore = table.TableStateRecord().TableMetaDataState;
  // The new name X is free and no index contains MISSING, so only the absent field can cause this
  // code.
  ExpectCode(30343, [&] { table.RenameField(nullptr, u"MISSING", u"X"); });
  // A taken name is refused before the index is looked at.
  const std::string taken = ExpectCode(30344, [&] { table.RenameField(nullptr, u"QTY", u"id"); });
  EXPECT_NE(taken.find("Cannot rename field 'QTY'. Field 'id' already exists"), std::string::npos) << taken;
  const std::string indexed = ExpectCode(11489, [&] { table.RenameField(nullptr, u"qty", u"AMOUNT"); });
  EXPECT_NE(indexed.find("Cannot rename field 'qty' in table 'T' - index 'BY_QTY' includes this field"),
            std::string::npos)
      << indexed;
  // After three refusals the field must still answer to its old name, and the definition state
  // must not have moved.
  EXPECT_NE(table.FieldDefs()->GetFieldDefByName(u"QTY"), nullptr);
  EXPECT_EQ(table.TableStateRecord().TableMetaDataState, metaBefore);

  table.RenameField(nullptr, u"NAME", u"TITLE");
  EXPECT_EQ(table.FieldDefs()->GetDef(kName)->Name(), u"TITLE");
  EXPECT_EQ(table.TableStateRecord().TableMetaDataState, metaBefore + 1);
  EXPECT_EQ(table.LastTableOperation(), ltoRenameField);
  // The NOT NULL on the field still links after the rename.
  const auto* renamed =
      static_cast<const TQLVConstraintDefNotNull*>(table.ConstraintManager()->ConstraintDefs().GetDef(0));
  EXPECT_EQ(renamed->FColumnName, u"TITLE");
  // The check is that this does not throw; there is no result to compare.
  table.ConstraintManager()->LinkObjectIds();
}

// QTY is in no index here, so the refusal comes from the foreign key alone and carries a different
// code from the index case.
TEST_F(TableData, RenameFieldRefusesAFieldOfAForeignKey) {
  TQLVConstraintDefForeignKey* fk = constraints.AddFK();
  fk->SetName(u"FK_T");
  fk->FReferencedTableName = u"PARENT";
  fk->Columns.push_back({u"QTY", 0});
  Create();
  const std::string text = ExpectCode(11488, [&] { table.RenameField(nullptr, u"QTY", u"AMOUNT"); });
  EXPECT_NE(text.find("foreign key 'FK_T' includes this field"), std::string::npos) << text;
  // ID is in no key and no index, so the foreign key on QTY does not stop this rename.
  table.RenameField(nullptr, u"ID", u"KEY");
}

// A refused set of field definitions must leave the table with the set it had, and the same set
// must be accepted once its block size is corrected.
TEST_F(TableData, BLOBFieldWithoutBlockSizeIsRefused) {
  Create();
  // Kept as a pointer: comparing it after the failure shows that the very same definitions object
  // is still in use, not a rebuilt one.
  const TQLVFieldDefs* before = table.FieldDefs();
  TQLVFieldDefs blobs;
  AddField(blobs, u"ID", aftInteger);
  AddField(blobs, u"DATA", aftBlob)->FBLOBBlockSize = 0;
  const std::string text = ExpectCode(10421, [&] { table.CreateFieldManager(&blobs); });
  EXPECT_NE(text.find("BLOB block size should be > 0 for field DATA"), std::string::npos) << text;
  EXPECT_EQ(table.FieldDefs(), before);
  EXPECT_FALSE(table.BLOBFieldsPresent());
  blobs.GetDef(1)->FBLOBBlockSize = 4096;
  table.CreateFieldManager(&blobs);
  EXPECT_TRUE(table.BLOBFieldsPresent());
}

// Both caches appear with the first added cursor, stay until the last one is closed, and are sized
// anew at the next opening.
TEST_F(TableData, CachesLiveWhileCursorsAreOpen) {
  Create();
  // The record size can be asked for before any cursor is open; the cache must later use this same
  // number.
  const int32_t size = table.GetRecordBufferSize();
  TTestCursor first(&session1);
  TTestCursor second(&session2);
  // Constructing cursors is not enough: the caches wait for AddCursor.
  EXPECT_EQ(table.RecordBufferCache(), nullptr);
  table.AddCursor(&first);
  table.AddCursor(&second);
  ASSERT_NE(table.RecordBufferCache(), nullptr);
  ASSERT_NE(table.FindRecordCache(), nullptr);
  EXPECT_EQ(table.RecordBufferCache()->BufferSize(), size);
  EXPECT_TRUE(first.IsOpen());
  // Still 1 after both cursors were added, so the opening of the second one did not update the
  // first again.
  EXPECT_EQ(first.FTableDefinitionUpdates, 1);

  table.CloseTable(&first);
  EXPECT_NE(table.RecordBufferCache(), nullptr);
  table.CloseTable(&second);
  EXPECT_EQ(table.RecordBufferCache(), nullptr);
  EXPECT_EQ(table.FindRecordCache(), nullptr);
  EXPECT_FALSE(second.IsOpen());

  // The table is restructured while closed: the next open sizes for it.
  TQLVFieldDefs wider;
  AddTableFields(wider);
  AddField(wider, u"NOTE", aftString, 200);
  table.CreateFieldManager(&wider);
  table.AddCursor(&first);
  ASSERT_NE(table.RecordBufferCache(), nullptr);
  EXPECT_EQ(table.RecordBufferCache()->BufferSize(), table.GetRecordBufferSize());
  // The added string field of 200 characters must enlarge the buffer by more than 200, so a cache
  // that kept the old size could not pass the comparison above.
  EXPECT_GT(table.GetRecordBufferSize(), size + 200);
  table.CloseTable(&first);
}

// Closing a cursor that has no session raises an error, yet the cursor has left the list and the
// caches are gone by then. An entry left in the list would outlive the local cursor it points to.
TEST_F(TableData, CursorWithoutSessionIsRefusedOnCloseYetLeaves) {
  Create();
  TTestCursor orphan(nullptr);
  table.AddCursor(&orphan);
  ExpectCode(11631, [&] { table.CloseTable(&orphan); });
  EXPECT_TRUE(table.CursorList().empty());
  EXPECT_EQ(table.RecordBufferCache(), nullptr);
}

// Create() is left out, so the table has no field definitions and cannot be opened. The failed
// open must leave neither a list entry nor a cursor that believes it is open.
TEST_F(TableData, OpenWithoutFieldsKeepsNoCursor) {
  TTestCursor cursor(&session1);
  ExpectCode(10131, [&] { table.OpenTable(&cursor); });
  EXPECT_TRUE(table.CursorList().empty());
  EXPECT_FALSE(cursor.IsOpen());
}

// Two counts are followed at once: cursors per session, which decide when that session's index
// cache is cleared, and exclusive cursors, which decide whether the table stays exclusive.
TEST_F(TableData, CloseClearsTheSessionsIndexCacheAndKeepsExclusive) {
  // Set before Create(), so that the table's indexes are recording ones that write their calls to
  // log.
  table.SetIndexFactory(RecordingIndexFactory(log));
  AddIndex(indexes, u"BY_QTY", {u"QTY"});
  Create();
  const int32_t indexID = table.IndexDefs()->GetDef(0)->ObjectID();
  table.IndexManager()->OpenIndex(indexID);
  TTestCursor a1(&session1), a2(&session1), b(&session2);
  b.SetExclusive(true);
  // AddCursor accepts the exclusive cursor b beside two cursors of another session; the refusal is
  // a separate question, put to CheckCannotOpenExclusive.
  for (TTestCursor* c : {&a1, &a2, &b}) table.AddCursor(c);

  table.CloseTable(&a1);  // session 1 still has a2 open
  EXPECT_TRUE(log.Only("clear").empty());
  EXPECT_TRUE(table.Exclusive());
  table.CloseTable(&a2);
  // One entry exactly: the index ID followed by session 1. Closing a1 must not have written one,
  // and session 2 is still open.
  EXPECT_EQ(log.Only("clear"), std::vector<std::string>{"clear " + std::to_string(indexID) + " 1"});
  // b is the exclusive cursor and still open; the flag falls only when it closes.
  EXPECT_TRUE(table.Exclusive());
  table.CloseTable(&b);
  EXPECT_FALSE(table.Exclusive());
}

// The asking cursor is never added. An exclusive request is stopped by a cursor of another
// session, but not by one of its own session or by one without a session.
TEST_F(TableData, ExclusiveOpenIsRefusedOnlyAgainstOtherSessions) {
  Create();
  TTestCursor mine(&session1), theirs(&session2), orphan(nullptr), asking(&session1);
  table.AddCursor(&mine);
  table.AddCursor(&orphan);
  // Not exclusive yet, so there is nothing to refuse.
  EXPECT_FALSE(table.CheckCannotOpenExclusive(&asking));
  asking.SetExclusive(true);
  EXPECT_FALSE(table.CheckCannotOpenExclusive(&asking));
  table.AddCursor(&theirs);
  EXPECT_TRUE(table.CheckCannotOpenExclusive(&asking));
}

// Each case builds its own definitions and runs them through the three checks that precede the
// creation of a table.
TEST_F(TableData, NameChecksOfANewTable) {
  table.SetTableName(u"NEW");
  // A code of 0 means that the definitions must be accepted; text is then unused. Otherwise text
  // is a part that the message must contain.
  struct Case {
    const char* what;
    std::function<void(TQLVFieldDefs&, TQLVIndexDefs&, TQLVConstraintDefs&)> build;
    int32_t code;
    const char* text;
  };
  // Duplicate names are reported in upper case whatever the spelling: Id and iD give 'ID', ix and
  // IX give 'IX'.
  const Case cases[] = {
      {"no fields", [](auto&, auto&, auto&) {}, 11429, "Cannot create table 'NEW'. No fields were defined"},
      {"unnamed field", [](auto& f, auto&, auto&) { AddField(f, u"", aftInteger); }, 11432,
       "Cannot create table 'NEW'. Unnamed fields are not allowed"},
      {"duplicate field",
       [](auto& f, auto&, auto&) {
         AddField(f, u"Id", aftInteger);
         AddField(f, u"X", aftInteger);
         f.AddCreated()->SetName(u"iD");
       },
       11430, "Cannot create table 'NEW'. Duplicate field name 'ID'"},
      // The first field in order that has a namesake is named, before an
      // unnamed field further on.
      {"two repeated fields",
       [](auto& f, auto&, auto&) {
         // QTY, the third field, is the first repeat a scan would meet, but AMOUNT is expected:
         // the first field has its namesake in fourth place, and the order of the first holders
         // decides.
         AddField(f, u"Amount", aftInteger);
         AddField(f, u"Qty", aftInteger);
         AddField(f, u"QTY", aftInteger);
         AddField(f, u"aMOUNT", aftInteger);
         AddField(f, u"", aftInteger);
       },
       11430, "Cannot create table 'NEW'. Duplicate field name 'AMOUNT'"},
      // Narrow and wide tables are checked in two ways.
      {"wide table, repeated field",
       [](auto& f, auto&, auto&) {
         // Makes 80 different names from n % 26 and n / 26: 0 gives CAA, 26 gives CAB, 79 gives
         // CBD. The later cda repeats n = 3, whose letters are D and A.
         for (int n = 0; n < 80; ++n)
           AddField(f, u"C" + std::u16string(1, char16_t(u'A' + n % 26)) + std::u16string(1, char16_t(u'A' + n / 26)),
                    aftInteger);
         AddField(f, u"cda", aftInteger);
       },
       11430, "Cannot create table 'NEW'. Duplicate field name 'CDA'"},
      {"two names of one hash",
       [](auto& f, auto&, auto&) {
         // Two different names that share a hash must both be accepted, so equal hashes alone may
         // not count as a duplicate.
         AddField(f, u"JBCRUYLS", aftInteger);
         AddField(f, u"WODZEPLW", aftInteger);
       },
       0, ""},
      {"unnamed index", [](auto& f, auto& i, auto&) { AddTableFields(f), AddIndex(i, u"", {u"ID"}); }, 11433,
       "Cannot create table 'NEW'. Unnamed indexes are not allowed"},
      {"index without columns", [](auto& f, auto& i, auto&) { AddTableFields(f), AddIndex(i, u"EMPTY", {}); }, 11434,
       "Cannot create table 'NEW'. No fields defined in index 'EMPTY'"},
      {"duplicate index",
       [](auto& f, auto& i, auto&) {
         // The index cases need valid fields, because the field check runs first and would
         // otherwise raise its own code.
         AddTableFields(f);
         AddIndex(i, u"ix", {u"ID"});
         AddIndex(i, u"IX", {u"QTY"});
       },
       11428, "Cannot create table 'NEW'. Duplicate index name 'IX'"},
      {"two primaries",
       [](auto& f, auto& i, auto&) {
         AddTableFields(f);
         AddIndex(i, u"P1", {u"ID"}, true);
         AddIndex(i, u"P2", {u"QTY"}, true);
       },
       11427, "Cannot create table 'NEW'. Error in indexes definition - multiple primary indexes are not allowed"},
      {"duplicate constraint",
       [](auto& f, auto&, auto& c) {
         AddTableFields(f);
         // A NOT NULL and a CHECK constraint share one set of names, so C1 and c1 collide although
         // their kinds differ.
         c.AddNotNull()->SetName(u"C1");
         c.AddCheck()->SetName(u"c1");
       },
       11431, "Cannot create table 'NEW'. Duplicate constraint name 'C1'"},
      {"several unnamed constraints",
       [](auto& f, auto&, auto& c) {
         AddTableFields(f);
         // Neither constraint is given a name with SetName. Unlike fields and indexes they may go
         // unnamed, and they must not be taken for duplicates of each other.
         c.AddNotNull()->SetNames(u"ID");
         c.AddNotNull()->SetNames(u"QTY");
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVFieldDefs f;
    TQLVIndexDefs i;
    TQLVConstraintDefs k;
    c.build(f, i, k);
    // Runs in a fixed order and stops at the first exception, so a case for a later check has to
    // satisfy the earlier ones.
    auto check = [&] {
      table.CheckFieldDefsForCreate(&f);
      table.CheckIndexDefsForCreate(&i);
      table.CheckConstraintDefsForCreate(&k);
    };
    if (c.code == 0) {
      check();
      continue;
    }
    const std::string text = ExpectCode(c.code, check);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
  // The checks only judge the definitions passed to them. The table itself has received no fields,
  // so its record size is still refused.
  ExpectCode(10131, [&] { table.GetRecordBufferSize(); });
}

// Follows index changes through all that depends on them: the constraint of a unique index, the
// definitions held by an open cursor, the state counters and the last operation.
TEST_F(TableData, IndexChangesKeepConstraintsCursorsAndStates) {
  table.SetIndexFactory(RecordingIndexFactory(log));
  Create();
  TTestCursor open(&session1);
  table.AddCursor(&open);
  const TQLVTableState before = table.TableStateRecord();

  TQLVIndexDef unique;
  unique.SetName(u"U_NAME");
  unique.FUnique = 1;
  unique.SetColumnCount(1);
  unique.GetIndexColumn(0).SetFieldName(u"NAME");
  // The caller only asks for the changes. The cursor named open is the one in the table's list,
  // and its own index definitions have to follow.
  TTestCursor caller(&session1);
  table.AddIndex(&unique, &caller);
  // AddIndex writes the new object ID into the definition it was given, so it can be read from
  // there for the later delete.
  const int32_t indexID = unique.ObjectID();
  ASSERT_EQ(table.IndexDefs()->Count(), 1);
  ASSERT_EQ(table.ConstraintManager()->ConstraintDefs().Count(), 1);
  EXPECT_EQ(table.ConstraintManager()->ConstraintDefs().GetDef(0)->ConstraintType(), ctUnique);
  EXPECT_EQ(open.FOwnIndexDefs.Count(), 1);
  EXPECT_EQ(table.TableStateRecord().TableState, before.TableState + 1);
  EXPECT_EQ(table.TableStateRecord().TableMetaDataState, before.TableMetaDataState + 1);
  EXPECT_EQ(table.LastTableOperation(), ltoAddIndex);

  // A temporary index has no constraint.
  TQLVIndexDef temporary;
  temporary.SetName(u"TMP");
  temporary.FUnique = 1;
  temporary.FTemporary = 1;
  temporary.SetColumnCount(1);
  temporary.GetIndexColumn(0).SetFieldName(u"QTY");
  table.AddIndex(&temporary, &caller);
  EXPECT_EQ(table.ConstraintManager()->ConstraintDefs().Count(), 1);
  EXPECT_EQ(open.FOwnIndexDefs.Count(), 2);

  // Deleting needs a cursor, and the refusal must leave both indexes in place.
  ExpectCode(11888, [&] { table.DeleteIndex(indexID, nullptr); });
  EXPECT_EQ(table.IndexDefs()->Count(), 2);
  table.DeleteIndex(indexID, &caller);
  EXPECT_EQ(table.IndexDefs()->Count(), 1);
  // The unique constraint that came with the index goes with it.
  EXPECT_EQ(table.ConstraintManager()->ConstraintDefs().Count(), 0);
  EXPECT_EQ(open.FOwnIndexDefs.Count(), 1);
  EXPECT_EQ(table.LastTableOperation(), ltoDeleteIndex);
  // Two additions and one deletion make three steps; the refused delete was not counted.
  EXPECT_EQ(table.TableStateRecord().TableState, before.TableState + 3);

  const uint8_t meta = table.TableStateRecord().TableMetaDataState;
  // Emptying an index changes its content, not its definition, so the metadata state stays where
  // it was.
  table.EmptyIndex(temporary.ObjectID(), 1);
  EXPECT_EQ(table.LastTableOperation(), ltoEmptyIndex);
  EXPECT_EQ(table.TableStateRecord().TableMetaDataState, meta);
  // The temporary index, the only one left, is removed as well.
  table.DeleteAllIndexes(&caller);
  EXPECT_EQ(table.IndexDefs()->Count(), 0);
  table.CloseTable(&open);
}

// A unique index needs a key constraint. When that constraint fails, the index must not stay
// behind without it, and the table state must read as if nothing had been tried.
TEST_F(TableData, FailedKeyConstraintTakesItsIndexAway) {
  table.SetIndexFactory(RecordingIndexFactory(log));
  Create();
  TTestCursor caller(&session1);
  TQLVIndexDef index;
  index.SetName(u"U");
  index.FUnique = 1;
  index.SetColumnCount(1);
  index.GetIndexColumn(0).SetFieldName(u"NOPE");  // no such field: the key cannot link
  const TQLVTableState before = table.TableStateRecord();
  EXPECT_EQ(CodeOf([&] { table.AddIndex(&index, &caller); }), 30332);
  EXPECT_EQ(table.IndexDefs()->Count(), 0);
  EXPECT_EQ(table.ConstraintManager()->ConstraintDefs().Count(), 0);
  EXPECT_EQ(table.TableStateRecord().TableState, before.TableState);
}

// The three lists run in parallel, one entry per column. An empty case entry is accepted, and a
// column without an index gives an empty name instead of an error.
TEST_F(TableData, FindIndexAnswersANameOrNothing) {
  AddIndex(indexes, u"BY_QTY", {u"QTY"});
  Create();
  TQLVWideStringList names, directions, cases;
  names.Add(u"QTY");
  directions.Add(u"ASC");
  cases.Add(u"");
  EXPECT_EQ(table.FindIndex(nullptr, &names, &directions, &cases), u"BY_QTY");
  names.Clear();
  names.Add(u"NAME");
  EXPECT_EQ(table.FindIndex(nullptr, &names, &directions, &cases), u"");
}

// Starts with four constraints and takes them away in two successful calls, one without and one
// with the cascade, after two refusals that must remove nothing.
TEST_F(TableData, DeleteConstraint) {
  table.SetIndexFactory(RecordingIndexFactory(log));
  AddIndex(indexes, u"PK_T", {u"ID"}, true);
  TQLVConstraintDefUnique* pk = constraints.AddPK();
  pk->SetName(u"PK_T");
  pk->FIndexName = u"PK_T";
  pk->Columns.push_back({u"ID", 0});
  constraints.AddNotNull()->SetNames(u"NAME");
  // The table references itself: both halves live here.
  TQLVConstraintDefForeignKey* fk = constraints.AddFK();
  fk->SetName(u"FK_SELF");
  // Written in lower case on purpose: the reference must still be recognised as this table, whose
  // name is T.
  fk->FReferencedTableName = u"t";
  fk->FReferencedFKName = u"FK_SELF_Action";
  fk->Columns.push_back({u"QTY", 0});
  TQLVConstraintDefForeignKeyAction* action = constraints.AddFKAction();
  action->SetName(u"FK_SELF_Action");
  action->FReferencedTableName = u"T";
  action->FReferencedFKName = u"FK_SELF";
  Create();
  TTestCursor caller(&session1);
  const TQLVConstraintDefs& defs = table.ConstraintManager()->ConstraintDefs();

  const std::string missing = ExpectCode(11482, [&] { table.DeleteConstraint(&caller, u"NOPE", false, false); });
  EXPECT_NE(missing.find("Error - constraint 'NOPE' does not exist in table 'T'"), std::string::npos);
  // The key is found by the lower case pk_t, while the message gives its stored name PK_T.
  const std::string referenced = ExpectCode(11483, [&] { table.DeleteConstraint(&caller, u"pk_t", false, false); });
  EXPECT_NE(referenced.find("Cannot delete constraint primary key 'PK_T' in table 'T' - foreign key(s) referencing"),
            std::string::npos)
      << referenced;
  EXPECT_EQ(defs.Count(), 4);

  // The NOT NULL was given only its column; this is the name it goes by, formed from its kind and
  // NAME.
  table.DeleteConstraint(&caller, u"$C_NotNull$NAME", false, false);
  EXPECT_EQ(defs.Count(), 3);
  EXPECT_EQ(table.LastTableOperation(), ltoDropConstraint);

  // Dropping the key with cascade takes the action, its self-referencing
  // key, then the key's index.
  table.DeleteConstraint(&caller, u"PK_T", true, false);
  EXPECT_EQ(defs.Count(), 0);
  EXPECT_EQ(table.IndexDefs()->Count(), 0);
  // The drop of the index is the last step of the cascade, so it, not the constraint, is the last
  // operation recorded.
  EXPECT_EQ(table.LastTableOperation(), ltoDeleteIndex);
}

// Renaming a referenced table does two things in one call: it replaces the old table name in
// matching constraints and strips the temporary prefix from constraint names.
TEST_F(TableData, RenamingReferencesDropsTemporaryPrefixes) {
  TQLVConstraintDefForeignKey* fk = constraints.AddFK();
  // The prefix is recognised in either case, here and in the referenced name below, and 'old' has
  // to match OLD.
  fk->SetName(u"qlvfktnp_FK_A");
  fk->FReferencedTableName = u"old";
  fk->FReferencedFKName = u"QLVFKTNP_FK_A_Action";
  fk->Columns.push_back({u"QTY", 0});
  TQLVConstraintDefForeignKeyAction* other = constraints.AddFKAction();
  other->SetName(u"FK_B_Action");
  other->FReferencedTableName = u"ELSEWHERE";
  other->FReferencedFKName = u"FK_B";
  Create();
  table.RenameReferenceTableName(nullptr, u"OLD", u"NEW");
  const TQLVConstraintDefs& defs = table.ConstraintManager()->ConstraintDefs();
  const auto* renamed = static_cast<const TQLVConstraintDefForeignKey*>(defs.GetDef(0));
  EXPECT_EQ(renamed->Name(), u"FK_A");
  EXPECT_EQ(renamed->FReferencedFKName, u"FK_A_Action");
  EXPECT_EQ(renamed->FReferencedTableName, u"NEW");
  // A constraint that references another table keeps its reference.
  EXPECT_EQ(static_cast<const TQLVConstraintDefForeignKeyAction*>(defs.GetDef(1))->FReferencedTableName, u"ELSEWHERE");
  EXPECT_EQ(table.LastTableOperation(), ltoRenameReferencedTable);

  // Nothing is left of this name once the prefix is removed, which is an error. It is raised
  // although no constraint references X, so the names are examined regardless of the table asked
  // for.
  table.ConstraintManager()->ConstraintDefs().GetDef(1)->SetName(u"QLVFKTNP_");
  ExpectCode(11585, [&] { table.RenameReferenceTableName(nullptr, u"X", u"Y"); });
}

// Each autoincrement field gets a sequence when the table is created; the sequences are then
// written to a stream and read into a second table.
TEST_F(TableData, AutoincSequencesAndTheirStreamBlock) {
  AddField(fields, u"ID", aftAutoIncInteger)->FAutoincInitialValue = 10;
  AddField(fields, u"NAME", aftString, 20);
  TQLVFieldDef* counter = AddField(fields, u"N", aftAutoIncLargeint);
  counter->FAutoincIncrement = 5;
  counter->FAutoincCycled = 1;
  counter->FAutoincMaxValue = 1000;
  Create();
  const TQLVSequenceDefs& sequences = table.SequenceManager()->SequenceDefs();
  ASSERT_EQ(sequences.Count(), 2);
  EXPECT_EQ(sequences.GetDef(0)->Name(), u"$S_Autoinc$T$ID");
  // The sequence starts with the initial value 10 as its last value.
  EXPECT_EQ(sequences.GetDef(0)->FLastValue, 10);
  EXPECT_EQ(sequences.GetDef(1)->FIncrement, 5);
  EXPECT_EQ(sequences.GetDef(1)->FMaxValue, 1000);
  EXPECT_EQ(sequences.GetDef(1)->FDataType, bftSignedInt64);
  // NAME has no sequence, so field 2 belongs to sequence 1; the link goes by object ID, not by
  // position.
  EXPECT_EQ(table.FieldDefs()->GetDef(2)->FSequenceDefObjectId, sequences.GetDef(1)->ObjectID());

  TQLVMemoryStream stream;
  table.SaveSequencesToStream(stream);
  stream.SetPosition(0);
  EXPECT_EQ(ReadStreamInt32(stream, 1), 2);
  // Back to the start, since the loader reads the count itself.
  stream.SetPosition(0);
  TTestTableData& copy = db.NewTable(u"COPY");
  copy.LoadSequencesFromStream(stream);
  // The loader must consume the block exactly; a byte too few or too many would shift whatever
  // follows it in a stream.
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_EQ(copy.SequenceManager()->SequenceDefs().Count(), 2);
  EXPECT_EQ(copy.SequenceManager()->SequenceDefs().GetDef(1)->FIncrement, 5);
}

// The field manager refers to the sequence manager. Making a new one must update that reference,
// or the fields would go on using the earlier manager.
TEST_F(TableData, NewSequenceManagerIsTheOneTheFieldsDrawFrom) {
  AddField(fields, u"ID", aftAutoIncInteger);
  Create();
  table.CreateSequenceManager();
  EXPECT_EQ(table.FieldManager()->SequenceManager(), table.SequenceManager());
  EXPECT_EQ(table.FieldDefs()->GetDef(0)->Name(), u"ID");
}

// The start state is random, so 50 draws make a forbidden -1 more likely to show but cannot rule
// it out. For the metadata state only the call itself is exercised.
TEST_F(TableData, RandomStartStatesAndFailureFlag) {
  for (int i = 0; i < 50; ++i) {
    EXPECT_NE(static_cast<int32_t>(table.GetRandomTableState()), -1);
    table.GetRandomTableMetaDataState();
  }
  table.SetTableFailureFlag(true, false);
  EXPECT_EQ(table.TableStateRecord().TableFailureFlags, 1);
  // With the second argument true the flag stays at 1; with both false it is cleared.
  table.SetTableFailureFlag(false, true);
  EXPECT_EQ(table.TableStateRecord().TableFailureFlags, 1);
  table.SetTableFailureFlag(false, false);
  EXPECT_EQ(table.TableStateRecord().TableFailureFlags, 0);
}

// A page is added and committed, changed and cancelled, then read again, all through the table's
// own methods.
TEST_F(TableData, PageCallsReachTheTableCache) {
  using enum TQLVDBStateType;
  Create();
  const int32_t session = 1;
  const uint32_t state = table.TableState();
  TQLVPage* page = table.AddPage(session, dbstIndex, state, false);
  ASSERT_NE(page, nullptr);
  const int32_t pageNo = page->PageNo();
  std::memset(page->PageData(), 0x5A, 16);
  table.PutPage(page);
  // Commits the pattern. Without this the cancel further down would have no committed bytes to
  // return to.
  table.ApplyChanges(state, dbstNone, 0);

  // A change that is cancelled leaves the committed bytes.
  TQLVPage* changed = table.GetPage(session, pageNo, dbstIndex, state, true, true, false);
  // The change is announced before a byte of the page is written, and the page is given back
  // before the cancel.
  table.UpdatePage(session, changed, dbstIndex, state, false);
  changed->PageData()[0] = 0x11;
  table.PutPage(changed);
  table.CancelChanges();
  TQLVPage* again = table.GetPage(session, pageNo, dbstIndex, state, true, false, false);
  ASSERT_NE(again, nullptr);
  // Byte 0 had been overwritten with 0x11 and must be back; byte 15 was never touched.
  EXPECT_EQ(again->PageData()[0], 0x5A);
  EXPECT_EQ(again->PageData()[15], 0x5A);
  table.PutPage(again);
  EXPECT_EQ(table.PageSize(), table.GetPageManager()->PageSize());
  // The page number must lie below the count, as numbering starts at 0.
  EXPECT_GT(table.PageCount(), pageNo);

  TQLVPageArray pages(0, 1, 10);
  table.AddPages(pages, 3, false, session, dbstIndex, state, true);
  EXPECT_EQ(pages.ItemCount(), 3);
  table.RemovePages(pages, session, dbstIndex, state, 0);
  table.RemovePage(session, pageNo, dbstIndex, state);
  table.ApplyChanges(state, dbstNone, 0);
}

// Each page call made here must raise one common error that names the table instead of using the
// missing cache.
TEST_F(TableData, PageCallsWithoutCacheAreRefused) {
  class TNoCacheTable : public TTestTableData {
   public:
    using TTestTableData::TTestTableData;
    // FCache is reachable only from a derived class, hence this local one.
    void DropCache() { FCache.reset(); }
  };
  TNoCacheTable& bare = *new TNoCacheTable(&db);
  db.AddTableData(&bare);
  bare.DropCache();
  bare.SetTableName(u"BARE");
  TQLVPageArray pages(0, 1, 10);
  const std::string text = ExpectCode(50181, [&] { bare.AddPage(1, TQLVDBStateType::dbstIndex, 0, false); });
  EXPECT_NE(text.find("Table 'BARE' has no page cache"), std::string::npos) << text;
  ExpectCode(50181, [&] { bare.GetPage(1, 1, TQLVDBStateType::dbstIndex, 0, true, false, false); });
  ExpectCode(50181, [&] { bare.AddPages(pages, 1, false, 1, TQLVDBStateType::dbstIndex, 0, true); });
  ExpectCode(50181, [&] { bare.ApplyChanges(0, TQLVDBStateType::dbstIndex, 0); });
  ExpectCode(50181, [&] { bare.CancelChanges(); });
  ExpectCode(50181, [&] { bare.PageCount(); });
}

// Eight threads open and close cursors 300 times each while four others read the definitions. At
// the end no cursor and no cache may be left over.
TEST_F(TableData, CursorsComeAndGoWhileDefinitionsAreRead) {
  AddIndex(indexes, u"BY_QTY", {u"QTY"});
  Create();
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::unique_ptr<TInertSession>> sessions;
  for (int t = 0; t < kThreads; ++t) sessions.push_back(std::make_unique<TInertSession>(t + 1));
  std::atomic<bool> done{false};
  std::atomic<int64_t> reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // The cursor lives for one round only, so it has to be closed before the round ends.
        TTestCursor cursor(sessions[static_cast<size_t>(t)].get());
        // Rounds 0, 7, 14 and so on are exclusive, 43 of the 300.
        cursor.SetExclusive(r % 7 == 0);
        // The engines' discipline: the cursor list under its lock for writing.
        table.LockCursorList(true);
        table.OpenTable(&cursor);
        table.UnlockCursorList();
        // Asked without the list lock while other threads change the list. The answer depends on
        // timing and is ignored.
        table.CheckCannotOpenExclusive(&cursor);
        table.LockCursorList(true);
        table.CloseTable(&cursor);
        table.UnlockCursorList();
      }
    });
  }
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      TQLVWideStringList names, directions, cases;
      names.Add(u"QTY");
      directions.Add(u"");
      cases.Add(u"");
      while (!done.load()) {
        // False takes the lock for reading, so the readers can work side by side while they look
        // at several definitions together.
        table.LockThreadSync(false);
        int64_t sum = table.GetRecordBufferSize() + table.FieldDefs()->Count() + table.IndexDefs()->Count();
        sum += static_cast<int64_t>(table.FindIndex(nullptr, &names, &directions, &cases).size());
        table.UnlockThreadSync();
        reads.fetch_add(sum > 0 ? 1 : 0);
      }
    });
  }
  // The cursor threads are joined first and done is set after that; the readers loop until they
  // see it, so joining them earlier would never return.
  for (std::thread& t : threads) t.join();
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(table.CursorList().empty());
  EXPECT_EQ(table.RecordBufferCache(), nullptr);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace qlv::tabletest
