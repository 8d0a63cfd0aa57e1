// Table streams of memory tables: header, identity, compressed data part,
// definitions, store state and records. A stream either loads or raises
// EQLVException; what loads is a store whose navigation, record numbers and
// slots agree, whose BLOB values come back as blocks that are released
// with it, and it saves to bytes that load and save back unchanged.
#include <cstring>
#include <memory>

#include "FuzzStreams.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVTableStream.h"
#include "support/SchemaTestSupport.h"
#include "support/TestTableData.h"

namespace qlv::fuzz {

namespace {

// Loads arbitrary bytes into a memory table, walks the resulting store, then saves it, loads that
// into a second table and compares the two saved forms. Records hold just a number for each BLOB
// value, while the blocks themselves sit in the shared TQLVBLOBBlocks instance. ReleaseBLOBs
// therefore has to run while a table's records still exist, and the live block count taken at the
// start of FuzzOne shows whether any were left behind. Seeds builds its streams through the same
// table class and saving helper.
class TFuzzTable : public test::TTestTableData {
 public:
  explicit TFuzzTable(TQLVDatabaseData* db) : TTestTableData(db) {}
  void CreateRecordManager() override {
    FRecordManager.reset();
    SetRecordManager(std::make_unique<TQLVMemoryRecordManager>(this, GetRecordBufferSize(), 16));
  }
  // The table object's own release: BLOB values are blocks here.
  void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override {
    TQLVTableData::ClearBLOBFieldInRecordBuffer(recordBuffer, fieldNo);
  }
  // The unchecked cast relies on CreateRecordManager having installed the store, so a table must
  // be created or loaded before this is called.
  TQLVMemoryRecordManager& Mem() const { return *static_cast<TQLVMemoryRecordManager*>(RecordManager()); }
};

TFuzzTable& NewTable(test::TTestDatabaseData& db) {
  auto* table = new TFuzzTable(&db);
  table->SetTableName(u"F");
  db.AddTableData(table);
  return *table;
}

Bytes SaveBytes(TQLVTableData& table, TQLVCompressionAlgorithm algorithm, uint8_t mode) {
  return Saved([&](TStream& s) { SaveTableStream(table, s, algorithm, mode, 0); });
}

// The store's walk, record numbers and slots agree with each other.
void CheckStore(TQLVMemoryRecordManager& store) {
  std::vector<uint8_t> buffer(static_cast<size_t>(store.RecordBufferSize()));
  TQLVNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buffer.data();
  int64_t seen = 0;
  // Starting below zero lets slot 0 pass the first ascending check.
  int32_t previous = -1;
  for (;;) {
    store.GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) break;
    Expect(nav.RecordID.PageNo > previous, "slots ascend");
    previous = nav.RecordID.PageNo;
    // This lookup counts from 0 and the reverse one below from 1, which is why seen is raised
    // between them. With slots 0, 5 and 6 deleted, slot 7 is found by number 4 and reports number
    // 5.
    Expect(store.GetRecordIDByRecordNo(seen) == previous, "record number to slot");
    ++seen;
    Expect(store.GetRecordNoByRecordID(previous) == seen, "slot to record number");
  }
  Expect(seen == store.GetRecordCount(), "the walk meets every record");
}

// Releases the BLOB blocks of the table's records.
void ReleaseBLOBs(TFuzzTable& table) {
  // A load may stop before a record manager exists, and Mem() would then have nothing to return.
  if (table.RecordManager() == nullptr || !table.BLOBFieldsPresent()) return;
  TQLVMemoryRecordManager& store = table.Mem();
  std::vector<uint8_t> buffer(static_cast<size_t>(store.RecordBufferSize()));
  TQLVNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buffer.data();
  for (;;) {
    store.GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) break;
    table.ClearBLOBFieldsInRecordBuffer(buffer.data());
  }
  // The loop released blocks through copies in the buffer, so the stored records still carry
  // numbers of blocks that are gone. Emptying the store drops them before anything can use or
  // release them again.
  store.Empty(1);
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  test::TTestDatabaseData db;
  TFuzzTable& table = NewTable(db);
  TQLVFieldDefs fields;
  schematest::AddField(fields, u"ID", aftInteger);
  schematest::AddField(fields, u"NAME", aftString, 12);
  schematest::AddField(fields, u"DOC", aftBlob)->FBLOBBlockSize = 512;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
  table.CreateTable(nullptr, &fields, &indexes, &constraints);
  table.SetComment(u"seed");
  seeds.push_back(SaveBytes(table, acaNone, 1));
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordBufferSize()), 0);
  // Field 2 is DOC. It is marked null because the zeroed bytes in its place are not the number of
  // a block.
  SetRecordNullBit(record.data(), 2, true);
  for (int32_t i = 0; i < 12; ++i) {
    record[1] = static_cast<uint8_t>(i);
    TQLVRecordID id;
    table.Mem().AddRecord(record.data(), id, 1);
  }
  // Removes the first slot, two neighbours in the middle and the last of twelve, so the saved
  // store has gaps of different shapes and eight records left.
  for (int32_t slot : {0, 5, 6, 11}) {
    TQLVRecordID id{slot, 0};
    table.Mem().DeleteRecord(id, 1);
  }
  seeds.push_back(SaveBytes(table, acaNone, 1));
  // Two values in the BLOB field: items follow their records.
  const TQLVFieldDef& doc = *table.FieldDefs()->GetDef(2);
  for (const char* text : {"first value", "second, a little longer value"}) {
    const size_t size = std::strlen(text);
    TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(static_cast<int64_t>(size) + kBLOBBlockHeaderBytes);
    // The block starts with an Int32 and then, at byte 4, the Int64 length of the text, 11 for
    // "first value"; the text follows the header.
    EncodeFixed<int32_t>(block.Data(), 1);
    EncodeFixed<int64_t>(block.Data() + 4, static_cast<int64_t>(size));
    std::memcpy(block.Data() + kBLOBBlockHeaderBytes, text, size);
    // The block moves into the shared instance and the record keeps the 32-bit number that Add
    // returns. The null bit is cleared next, so the field counts as holding a value.
    EncodeFixed<uint32_t>(record.data() + doc.FMemoryOffset, TQLVBLOBBlocks::Instance().Add(std::move(block)));
    SetRecordNullBit(record.data(), 2, false);
    TQLVRecordID id;
    table.Mem().AddRecord(record.data(), id, 1);
  }
  seeds.push_back(SaveBytes(table, acaNone, 1));
  // The same table is saved again under three compression algorithms, so changed inputs start
  // close to valid data for each decompressor.
  seeds.push_back(SaveBytes(table, acaZLIB, 6));
  seeds.push_back(SaveBytes(table, acaBZIP, 1));
  seeds.push_back(SaveBytes(table, acaPPM, 2));
  ReleaseBLOBs(table);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  const int64_t blocksBefore = TQLVBLOBBlocks::Instance().LiveCount();
  TQLVMemoryStream in;
  Fill(in, data);
  std::u16string name;
  // This call stands outside any handler, so reading the name must cope with arbitrary bytes
  // without raising.
  ReadTableNameFromStream(in, name);
  Expect(in.Position() == 0, "reading the name keeps the position");

  test::TTestDatabaseData db;
  TFuzzTable& table = NewTable(db);
  try {
    LoadTableStream(table, in);
  } catch (const EQLVException&) {
    // The tests run in this order so that the record count is asked for only when a manager
    // exists.
    Expect(table.FieldDefs()->Count() == 0 || table.RecordManager() == nullptr ||
               table.RecordManager()->GetRecordCount() == 0,
           "a failed load leaves no records");
    Expect(TQLVBLOBBlocks::Instance().LiveCount() == blocksBefore, "a failed load keeps no BLOB block");
    return;
  }
  Expect(static_cast<size_t>(in.Position()) <= data.size(), "a load reads no more than the stream holds");
  CheckStore(table.Mem());

  Bytes saved;
  try {
    // A table that loaded may still be refused by the save. Its blocks are then released before
    // leaving, as the table's records still refer to them.
    saved = SaveBytes(table, acaNone, 1);
  } catch (const EQLVException&) {
    ReleaseBLOBs(table);
    return;
  }
  test::TTestDatabaseData db2;
  TFuzzTable& again = NewTable(db2);
  TQLVMemoryStream second;
  Fill(second, saved);
  // No handler here: bytes the engine has just saved must load, so an exception is a finding.
  LoadTableStream(again, second);
  // Compared with the first save, not with the input, which may use another compression. Both
  // saves use the same algorithm and mode, so equal tables must give equal bytes.
  Expect(SaveBytes(again, acaNone, 1) == saved, "a saved table loads and saves back unchanged");
  ReleaseBLOBs(table);
  // The second load made blocks of its own, so the count returns to its starting value only after
  // both tables are released.
  ReleaseBLOBs(again);
  Expect(TQLVBLOBBlocks::Instance().LiveCount() == blocksBefore, "every loaded BLOB block released");
}

}  // namespace qlv::fuzz
