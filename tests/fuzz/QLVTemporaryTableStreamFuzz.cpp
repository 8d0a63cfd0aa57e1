// A temporary table's stream as the table loads it: field and index
// definitions, the record store and the BLOB stream. The record budget is
// small, so longer inputs also reach the spill file. A load either raises an
// engine error or gives a table whose records all read back and whose saved
// stream loads again into the same saved stream.
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/streams/QLVTemporaryStream.h"
#include "engine/tables/QLVTemporaryDatabaseData.h"
#include "engine/tables/QLVTemporaryRecordManager.h"
#include "engine/tables/QLVTemporaryTableData.h"
#include "tests/support/InertSession.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/support/TestTableData.h"

namespace qlv::fuzz {

namespace {

// Only buffers of a few small records fit in memory (a stream that asks for
// small buffers); the rest of the records spill to the file.
constexpr int64_t kBudget = 4 * 64;

TQLVTemporaryTableData& NewTable(TQLVTemporaryDatabaseData& db, test::TTestCursor& cursor) {
  return static_cast<TQLVTemporaryTableData&>(*db.CreateTableData(cursor));
}

Bytes SavedTable(TQLVTemporaryTableData& table) {
  return Saved([&](TStream& s) { table.SaveTableToStream(s, TQLVCompressionAlgorithm{}, 0, 0, true); });
}

// T, with a memo field when `withBLOB`, holding `count` records.
Bytes SeedTable(int32_t count, bool withBLOB) {
  TQLVTemporaryDatabaseData db(kBudget);
  test::TInertSession session;
  db.ConnectSession(session);
  test::TTestCursor cursor(&session);
  TQLVTemporaryTableData& table = NewTable(db, cursor);
  TQLVFieldDefs fields;
  schematest::AddField(fields, u"ID", aftInteger);
  schematest::AddField(fields, u"NAME", aftString, 20);
  schematest::AddField(fields, u"QTY", aftInteger);
  if (withBLOB) schematest::AddField(fields, u"NOTE", aftMemo);
  table.CreateTable(&cursor, &fields, nullptr, nullptr);
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordBufferSize()));
  for (int32_t i = 0; i < count; ++i) {
    std::memset(record.data(), 0x41 + i, record.size());
    cursor.SetCurrentRecordBuffer(record.data());
    table.InsertRecord(&cursor);
  }
  cursor.SetCurrentRecordBuffer(nullptr);
  if (withBLOB) table.BLOBFile()->Write("a BLOB item", 11);
  Bytes bytes = SavedTable(table);
  db.DisconnectSession(session);
  return bytes;
}

}  // namespace

std::vector<Bytes> Seeds() { return {SeedTable(0, false), SeedTable(3, false), SeedTable(9, true)}; }

void FuzzOne(std::span<const uint8_t> data) {
  TQLVTemporaryDatabaseData db(kBudget);
  test::TInertSession session;
  db.ConnectSession(session);
  test::TTestCursor cursor(&session);
  TQLVTemporaryTableData& table = NewTable(db, cursor);
  TQLVMemoryStream stream;
  Fill(stream, data);
  try {
    table.LoadTableFromStream(&cursor, stream);
  } catch (const EQLVException&) {
    db.DisconnectSession(session);
    return;
  }
  TQLVTemporaryRecordManager& store = *table.TemporaryRecordManager();
  std::vector<uint8_t> record(static_cast<size_t>(store.RecordBufferSize()));
  for (int64_t k = 0; k < store.GetRecordCount(); ++k) {
    if (!store.ReadRecord(k, record.data())) Fail("a loaded record does not read back");
  }
  const Bytes saved = SavedTable(table);
  test::TTestCursor other(&session);
  TQLVTemporaryTableData& again = NewTable(db, other);
  TQLVMemoryStream second;
  Fill(second, saved);
  again.LoadTableFromStream(&other, second);
  if (SavedTable(again) != saved) Fail("a saved table stream loads into another stream");
  db.DisconnectSession(session);
}

}  // namespace qlv::fuzz
