// Repair of disk tables: what can be read is copied into a new table that
// takes the damaged one's place, nothing is dropped without a log line,
// and tables that need no repair are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/tables/QLVTableRepair.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/tables/ForeignKeyTestSupport.h"
#include "tests/tables/MaintenanceTestSupport.h"
#include "tests/tables/MemoryDatabaseTestSupport.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using mainttest::CursorOn;
using mainttest::FileSession;
using mainttest::Insert;
using mainttest::MakeTable;
using mainttest::Rows;
using mainttest::SetBLOB;
using mainttest::SetInt;
using mainttest::SetText;
using mainttest::TableNames;
using schematest::AddField;
using tabletest::AddIndex;
using test::CodeOf;
using test::ExpectCode;

constexpr int32_t kRepairPageSize = 4096;
// Byte position of page 0 in a file of five sessions: file header,
// free-space, table-list and stored-function headers, locked bytes.
constexpr int64_t kFirstPage = 298 + 12 + 12 + 8 + 3;

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class TableRepairTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FPath = PathOf("repair.qdb");
    FSession = FileSession(FPath, true);
  }
  void TearDown() override {
    FSession.reset();
    TDiskTestFolder::TearDown();
  }

  // R(ID autoinc with `increment`, NAME fixed text not null (a few rows to
// a page), NOTE memo),
  // primary key on ID; rows 1..count named "row<i>" and every third with a
  // note; then `deleted` rows go (by position).
  void MakeR(int32_t count, int64_t increment = 1, const std::vector<int32_t>& deleted = {}) {
    TQLVFieldDefs fields;
    AddField(fields, u"ID", aftAutoIncInteger)->FAutoincIncrement = increment;
    if (increment < 0) fields.GetDef(0)->FAutoincMinValue = -1000000;
    AddField(fields, u"NAME", aftChar, 300);
    AddField(fields, u"NOTE", aftMemo)->FBLOBBlockSize = 512;
    TQLVIndexDefs indexes;
    AddIndex(indexes, u"PK", {u"ID"}, true);
    TQLVConstraintDefs constraints;
    constraints.AddNotNull()->SetNames(u"NAME");
    auto cursor = MakeTable(*FSession, u"R", fields, &indexes, &constraints);
    for (int32_t i = 1; i <= count; ++i) {
      Insert(*cursor, [&](TQLVCursor& c) {
        SetText(c, 1, u"row" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                          std::u16string(100, u'.') + AnsiToWide(std::to_string(i)));
        if (i % 3 == 0) SetBLOB(c, 2, "note " + std::to_string(i));
      });
    }
    if (!deleted.empty()) {
      TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
      cursor->SetCurrentRecordBuffer(buffer.Data());
      for (int32_t position : deleted) {
        cursor->SetRecNo(position);
        ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
        cursor->InternalDelete();
        ASSERT_EQ(cursor->ErrorCode(), 0);
      }
      cursor->SetCurrentRecordBuffer(nullptr);
    }
  }

  std::vector<std::string> RowsOf(TQLVLocalSession& session, std::u16string_view table) {
    auto cursor = CursorOn(session, table);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return Rows(*cursor);
  }

  // The autoincrement value a new row of R gets.
  int64_t NextID(TQLVLocalSession& session) {
    auto cursor = CursorOn(session, u"R");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    Insert(*cursor, [](TQLVCursor& c) { SetText(c, 1, u"new"); });
    std::vector<std::string> rows = Rows(*cursor);
    for (const std::string& row : rows) {
      if (row.find("|new|") != std::string::npos) return std::stoll(row.substr(0, row.find('|')));
    }
    ADD_FAILURE() << "the new row is not there";
    return 0;
  }

  bool Repair(std::string& log, TQLVBaseSession* into = nullptr, TQLVConstraintDefs* keys = nullptr) {
    auto cursor = CursorOn(*FSession, u"R", true);
    return cursor->RepairTable(log, into, keys);
  }

  std::string FPath;
  std::unique_ptr<TQLVLocalSession> FSession;
};

TEST_F(TableRepairTest, MemoryAndTemporaryTablesNeedNoRepair) {
  mainttest::TMemoryDatabaseScope scope(mainttest::TestDatabaseName());
  auto memory = mainttest::MemorySession(scope.Name());
  TQLVFieldDefs fields;
  AddField(fields, u"A", aftInteger);
  auto table = MakeTable(*memory, u"M", fields);
  Insert(*table, [](TQLVCursor& c) { SetInt(c, 0, 4); });
  table->CloseTable();

  std::string log = "kept";
  auto cursor = CursorOn(*memory, u"M");  // not even exclusive
  EXPECT_TRUE(cursor->RepairTable(log, nullptr, nullptr));
  auto temporary = CursorOn(*FSession, u"NOSUCH");
  temporary->SetTemporary(true);
  EXPECT_TRUE(temporary->RepairTable(log, nullptr, nullptr));
  EXPECT_EQ(log, "kept");
  EXPECT_EQ(TableNames(*memory), std::vector<std::u16string>{u"M"});
  EXPECT_EQ(RowsOf(*memory, u"M"), std::vector<std::string>{"4"});
}

TEST_F(TableRepairTest, RefusedUnlessExclusiveAndFalseForATableThatCannotOpen) {
  MakeR(2);
  std::string log;
  auto shared = CursorOn(*FSession, u"R", false);
  EXPECT_EQ(ExpectCode(11165, [&] { shared->RepairTable(log, nullptr, nullptr); }),
            "Error - table 'R' is not opened in exclusive mode - Native error: 11165");
  auto missing = CursorOn(*FSession, u"NOSUCH", true);
  EXPECT_FALSE(missing->RepairTable(log, nullptr, nullptr));
  EXPECT_EQ(log, "");
  EXPECT_EQ(TableNames(*FSession), std::vector<std::u16string>{u"R"});
}

TEST_F(TableRepairTest, IntactTableKeepsNameDefinitionsRowsAndCounters) {
  struct Case {
    const char* name;
    int64_t increment;
    int64_t next;
  };
  // Rows 2 and 5 (of 6) deleted: the copy keeps the gaps and the values.
  const Case cases[] = {{"ascending", 1, 7}, {"descending", -1, -7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    MakeR(6, c.increment, {5, 2});
    const std::vector<std::string> before = RowsOf(*FSession, u"R");
    ASSERT_EQ(before.size(), 4u);
    std::string log;
    EXPECT_TRUE(Repair(log));
    EXPECT_EQ(log, "");
    EXPECT_EQ(TableNames(*FSession), std::vector<std::u16string>{u"R"});
    EXPECT_EQ(Sorted(RowsOf(*FSession, u"R")), Sorted(before));

    auto cursor = CursorOn(*FSession, u"R");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(WideToUtf8(cursor->ExportTableToSQL(true, false, true, false, false, true, false, false)),
              "CREATE TABLE R (\r\n\tID  AUTOINC (AUTOINCINTEGER INITIALVALUE 0 INCREMENT " +
                  std::to_string(c.increment) + (c.increment < 0 ? " MINVALUE -1000000" : " NOMINVALUE") +
                  " NOMAXVALUE NOCYCLED),\r\n\tNAME CHAR (300) NOT NULL,\r\n"
                  "\tNOTE MEMO BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\r\n"
                  "PRIMARY KEY PK (ID)\r\n);\r\n");
    cursor->CloseTable();
    EXPECT_EQ(NextID(*FSession), c.next);
  }
}

TEST_F(TableRepairTest, IntoAnotherSessionTheDamagedTableStays) {
  MakeR(4);
  const std::vector<std::string> before = RowsOf(*FSession, u"R");
  auto other = FileSession(PathOf("other.qdb"), true);
  std::string log;
  EXPECT_TRUE(Repair(log, other.get()));
  EXPECT_EQ(log, "");
  EXPECT_EQ(TableNames(*FSession), std::vector<std::u16string>{u"R"});
  EXPECT_EQ(RowsOf(*FSession, u"R"), before);
  EXPECT_EQ(TableNames(*other), std::vector<std::u16string>{u"R"});
  EXPECT_EQ(Sorted(RowsOf(*other, u"R")), Sorted(before));
  EXPECT_EQ(NextID(*other), 5);
}

// P(ID) and R(ID, PID) with R's foreign key FK_R to P, rows 11 -> 1 and
// 12 -> 2.
class TableRepairKeysTest : public TableRepairTest {
 protected:
  void MakeParentAndChild(TQLVLocalSession& session, bool withKey) {
    TQLVFieldDefs parentFields;
    AddField(parentFields, u"ID", aftInteger);
    TQLVIndexDefs parentIndexes;
    AddIndex(parentIndexes, u"PK_P", {u"ID"}, true);
    auto parent = MakeTable(session, u"P", parentFields, &parentIndexes);
    for (int32_t id : {1, 2}) Insert(*parent, [&](TQLVCursor& c) { SetInt(c, 0, id); });
    parent->CloseTable();
    TQLVFieldDefs fields;
    AddField(fields, u"ID", aftInteger);
    AddField(fields, u"PID", aftInteger);
    TQLVConstraintDefs constraints;
    if (withKey) fktest::FillKey(*constraints.AddFK(), {u"FK_R", u"P", {u"PID"}, cfkaCascade});
    auto child = MakeTable(session, u"R", fields, nullptr, &constraints);
    for (int32_t id : {1, 2}) {
      Insert(*child, [&](TQLVCursor& c) {
        SetInt(c, 0, 10 + id);
        SetInt(c, 1, id);
      });
    }
    child->CloseTable();
  }
  static int32_t ForeignKeyCount(TQLVLocalSession& session, std::u16string_view table) {
    auto cursor = CursorOn(session, table);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    int32_t count = 0;
    const TQLVConstraintDefs& defs = *cursor->ConstraintDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) count += defs.GetDef(i)->ConstraintType() == ctFK ? 1 : 0;
    return count;
  }
};

// Into another database with a list, as a database is rebuilt table by
// table: the copy comes without its foreign keys, which move into the list
// for the caller to add once every table is there.
TEST_F(TableRepairKeysTest, IntoAnotherDatabaseForeignKeysMoveIntoTheList) {
  MakeParentAndChild(*FSession, true);
  auto other = FileSession(PathOf("rebuilt.qdb"), true);
  MakeParentAndChild(*other, false);
  auto cursor = CursorOn(*other, u"R", true);
  cursor->DeleteTable(false);

  std::string log;
  TQLVConstraintDefs keys;
  EXPECT_TRUE(Repair(log, other.get(), &keys));
  EXPECT_EQ(log, "");
  EXPECT_EQ(ForeignKeyCount(*FSession, u"R"), 1) << "the source keeps its key";
  EXPECT_EQ(ForeignKeyCount(*other, u"R"), 0);
  ASSERT_EQ(keys.Count(), 1);
  auto* key = dynamic_cast<TQLVConstraintDefForeignKey*>(keys.GetDef(0));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Name(), u"FK_R");
  EXPECT_EQ(key->FReferencedTableName, u"P");
  EXPECT_EQ(key->FDeleteAction, cfkaCascade);

  // Added back, the key acts in the rebuilt database.
  auto rebuilt = CursorOn(*other, u"R", true);
  rebuilt->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  rebuilt->AddForeignKey(key);
  rebuilt->CloseTable();
  auto parent = CursorOn(*other, u"P");
  parent->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryBlock buffer = parent->AllocateRecordBuffer();
  parent->SetCurrentRecordBuffer(buffer.Data());
  parent->InternalFirst();
  ASSERT_EQ(parent->GetRecordBuffer(grmNext), grrOK);
  parent->InternalDelete();
  EXPECT_EQ(parent->ErrorCode(), 0) << WideToUtf8(parent->ErrorMessage());
  parent->SetCurrentRecordBuffer(nullptr);
  parent->CloseTable();
  EXPECT_EQ(RowsOf(*other, u"R"), std::vector<std::string>{"12|2"}) << "the delete cascaded";
}

// In place, a table with a foreign key cannot be deleted without cascade:
// the repair raises, and the damaged table and the full copy both stay.
TEST_F(TableRepairKeysTest, InPlaceATableWithAForeignKeyStaysBesideItsCopy) {
  MakeParentAndChild(*FSession, true);
  std::string log;
  EXPECT_EQ(CodeOf([&] { Repair(log); }), 11481);
  EXPECT_EQ(log, "");
  std::vector<std::u16string> names = TableNames(*FSession);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], u"P");
  EXPECT_EQ(names[1], u"R");
  EXPECT_EQ(names[2].rfind(u"R_REPAIRED_", 0), 0u);
  EXPECT_EQ(RowsOf(*FSession, u"R"), (std::vector<std::string>{"11|1", "12|2"}));
  EXPECT_EQ(Sorted(RowsOf(*FSession, names[2])), (std::vector<std::string>{"11|1", "12|2"}));
}

// One row page in the middle gets a wrong page type: the rows before it
// come from the forward pass, those after it from the backward pass, and
// the log says where reading stopped and how many rows are lost.
TEST_F(TableRepairTest, FlippedRowPageKeepsTheReadableRowsAndLogsTheLoss) {
  MakeR(120);
  std::vector<int32_t> pages;
  std::vector<std::string> all;
  {
    auto cursor = CursorOn(*FSession, u"R");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) pages.push_back(cursor->CurrentRecordID().PageNo);
    cursor->SetCurrentRecordBuffer(nullptr);
    all = Rows(*cursor);
  }
  std::vector<int32_t> distinct = pages;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  ASSERT_GE(distinct.size(), 3u) << "the rows must span several pages";
  const int32_t damaged = distinct[distinct.size() / 2];
  std::set<std::string> kept;
  for (size_t i = 0; i < all.size(); ++i) {
    if (pages[i] != damaged) kept.insert(all[i]);
  }
  const size_t lost = all.size() - kept.size();
  FSession.reset();
  uint8_t type[2];
  EncodeFixed<uint16_t>(type, 10);
  test::PatchFileBytes(FPath, kFirstPage + int64_t{damaged} * kRepairPageSize + 16, std::string(type, type + 2));
  FSession = FileSession(FPath, false);

  // A script of the damaged table refuses to end its rows early.
  {
    auto cursor = CursorOn(*FSession, u"R");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(CodeOf([&] { cursor->ExportTableToSQL(false, false, false, false, true, true, false, false); }), 50340);
  }

  std::string log;
  EXPECT_TRUE(Repair(log));
  const std::vector<std::string> repaired = RowsOf(*FSession, u"R");
  EXPECT_EQ(std::set<std::string>(repaired.begin(), repaired.end()), kept);
  EXPECT_EQ(repaired.size(), kept.size()) << "no row twice";
  EXPECT_NE(log.find("Error during table repairing. Cannot get records from first, table: R\r\n"
                     "Error during table repairing. Cannot get record, PageNo = "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error during table repairing. Cannot get records from last, table: R\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Error during table repairing. Records not copied: " + std::to_string(lost) + " of " +
                     std::to_string(all.size()) + ", table: R\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(TableNames(*FSession), std::vector<std::u16string>{u"R"});
  EXPECT_EQ(NextID(*FSession), 121);
}

// The copy itself, between two memory tables whose definitions differ: a
// record the new table refuses is logged, never dropped unseen, and the
// counter follows only the records copied.
TEST(CopyTableRecords, RefusedRecordsAreLoggedWithTheirMessage) {
  mainttest::TMemoryDatabaseScope scope(mainttest::TestDatabaseName());
  auto session = mainttest::MemorySession(scope.Name());
  TQLVFieldDefs fields;
  AddField(fields, u"ID", aftAutoIncInteger);
  AddField(fields, u"CODE", aftInteger);
  auto source = MakeTable(*session, u"S", fields);
  for (int32_t code : {1, 2, 0, 3}) {
    Insert(*source, [&](TQLVCursor& c) {
      if (code != 0) SetInt(c, 1, code);
    });
  }
  TQLVConstraintDefs notNull;
  notNull.AddNotNull()->SetNames(u"CODE");
  auto dest = MakeTable(*session, u"D", fields, nullptr, &notNull);
  dest->SetDirectSetAutoInc(true);
  std::string log;
  CopyTableRecords(*source, *dest, log);
  EXPECT_EQ(Rows(*source), (std::vector<std::string>{"1|1", "2|2", "3|-", "4|3"}));
  EXPECT_EQ(Rows(*dest), (std::vector<std::string>{"1|1", "2|2", "4|3"}));
  EXPECT_EQ(log.rfind("Error during table repairing. Record refused, table: S\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("Error adding record, table name = D"), std::string::npos) << log;
  EXPECT_NE(log.find("Error during table repairing. Records not copied: 1 of 4, table: S\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(dest->LastAutoincValue(0), 4);
}

// A BLOB value the source cannot read leaves the record with an empty value
// and a log line; a field the new table cannot take skips the record with
// a line naming that field.
TEST(CopyTableRecords, UnreadableValuesAndRefusedFieldsAreLoggedByField) {
  mainttest::TMemoryDatabaseScope scope(mainttest::TestDatabaseName());
  auto session = mainttest::MemorySession(scope.Name());
  TQLVFieldDefs fields;
  tabletest::AddTableFields(fields);
  AddField(fields, u"DOC", aftBlob)->FBLOBBlockSize = 4096;
  auto source = MakeTable(*session, u"S", fields);
  Insert(*source, [](TQLVCursor& c) {
    SetInt(c, 0, 1);
    SetBLOB(c, 3, "readable");
  });
  // Row 2's value block claims three blocks and a kilobyte in two bytes.
  {
    auto& table = *dynamic_cast<TQLVMemoryTableData*>(source->TableData());
    const TQLVFieldDefs& defs = *table.FieldDefs();
    std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < defs.Count(); ++i) SetRecordNullBit(record.data(), i, true);
    const int32_t id = 2;
    SetRecordFieldData(0, defs, &id, record.data());
    EncodeFixed<uint32_t>(record.data() + defs.GetDef(3)->FMemoryOffset, tabletest::MakeBLOBBlock(3, 1000, "xy"));
    SetRecordNullBit(record.data(), 3, false);
    TQLVRecordID at;
    ASSERT_TRUE(table.MemoryRecordManager()->AddRecord(record.data(), at, 1));
  }
  auto dest = MakeTable(*session, u"D", fields);
  std::string log;
  CopyTableRecords(*source, *dest, log);
  EXPECT_EQ(Rows(*dest), (std::vector<std::string>{"1|-|-|readable", "2|-|-|-"}));
  EXPECT_EQ(log.rfind("Error during table repairing. Cannot read BLOB values, field: DOC.S\r\n", 0), 0u) << log;
  EXPECT_EQ(log.find("Error during table repairing.", 10), std::string::npos) << "one line only: " << log;

  // DOC is no BLOB field in this copy: each record with DOC is skipped.
  TQLVFieldDefs plain;
  tabletest::AddTableFields(plain);
  AddField(plain, u"DOC", aftInteger);
  auto other = MakeTable(*session, u"P", plain);
  log.clear();
  CopyTableRecords(*source, *other, log);
  EXPECT_EQ(Rows(*other), std::vector<std::string>{});
  EXPECT_EQ(log.rfind("Error during table repairing. Cannot insert recird, field :DOC.S\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("Error during table repairing. Records not copied: 2 of 2, table: S\r\n"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace qlv
