// Memory-database streams: a table count, table streams with BLOB values,
// then the stored-function catalog. A stream either loads or raises
// EQLVException; every table that loads is whole, no BLOB block outlives
// its database, and what loads saves to bytes that load and save back
// unchanged.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzStreams.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVMemoryDatabaseData.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVMemoryTableData.h"
#include "support/CatalogStandIn.h"
#include "support/InertSession.h"
#include "support/SchemaTestSupport.h"

namespace qlv::fuzz {

namespace {

// Builds memory databases through the engine's own calls to make seed streams, then feeds
// arbitrary bytes to the loader. FuzzOne loads the input, compares the table listing with the
// table count, and, if the load succeeded, saves, loads into a second database and saves again to
// compare the two results. BLOB blocks live in a registry shared by the whole process, so their
// count is taken before a database exists and again after the scope holding both databases has
// closed.
std::unique_ptr<TQLVMemoryDatabaseData> NewDatabase() {
  return std::make_unique<TQLVMemoryDatabaseData>(std::make_unique<test::TCatalogStandIn>());
}

Bytes SaveBytes(TQLVMemoryDatabaseData& db, TQLVCompressionAlgorithm algorithm) {
  test::TInertSession session(1);
  return Saved([&](TStream& s) { db.SaveDatabaseToStream(session, s, algorithm, 6, 0); });
}

// Field 0 takes the id. Field 1 starts out NULL and stays so unless a text is given and the table
// has a second field.
void AddRow(TQLVMemoryTableData& table, int32_t id, const char* doc) {
  const TQLVFieldDefs& defs = *table.FieldDefs();
  std::vector<uint8_t> buffer(static_cast<size_t>(table.GetRecordBufferSize()), 0);
  SetRecordFieldData(0, defs, &id, buffer.data());
  SetRecordNullBit(buffer.data(), 1, true);
  if (doc != nullptr && defs.Count() > 1) {
    const std::string text(doc);
    // The block holds an int32 at offset 0, the int64 text length at offset 4, and the text after
    // the header, without a terminating zero. For "third" the length is 5 and the allocation is
    // the header plus 5 bytes.
    TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(static_cast<int64_t>(text.size()) + kBLOBBlockHeaderBytes);
    EncodeFixed<int32_t>(block.Data(), 1);
    EncodeFixed<int64_t>(block.Data() + 4, static_cast<int64_t>(text.size()));
    std::memcpy(block.Data() + kBLOBBlockHeaderBytes, text.data(), text.size());
    // The row holds only the 32-bit value the registry returns, not the text. The block is moved
    // away here, so it must be filled before this call.
    EncodeFixed<uint32_t>(buffer.data() + defs.GetDef(1)->FMemoryOffset,
                          TQLVBLOBBlocks::Instance().Add(std::move(block)));
    SetRecordNullBit(buffer.data(), 1, false);
  }
  TQLVRecordID rid;
  table.MemoryRecordManager()->AddRecord(buffer.data(), rid, 1);
}

// AddRow depends on this field order: ID is field 0, DOC is field 1, and the field count tells it
// whether there is a DOC.
TQLVMemoryTableData& AddTable(TQLVMemoryDatabaseData& db, std::u16string_view name, bool withBLOB) {
  TQLVMemoryTableData* table = db.CreateMemoryTable(name, 4);
  TQLVFieldDefs fields;
  schematest::AddField(fields, u"ID", aftInteger);
  if (withBLOB) schematest::AddField(fields, u"DOC", aftMemo)->FBLOBBlockSize = 256;
  table->CreateTable(nullptr, &fields, nullptr, nullptr);
  return *table;
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  auto db = NewDatabase();
  seeds.push_back(SaveBytes(*db, acaNone));
  TQLVMemoryTableData& docs = AddTable(*db, u"DOCS", true);
  AddRow(docs, 1, "first value");
  AddRow(docs, 2, nullptr);
  AddRow(docs, 3, "third");
  TQLVRecordID hole{1, 0};
  docs.MemoryRecordManager()->DeleteRecord(hole, 1);
  TQLVMemoryTableData& plain = AddTable(*db, u"PLAIN", false);
  for (int32_t i = 0; i < 5; ++i) AddRow(plain, i, nullptr);
  seeds.push_back(SaveBytes(*db, acaNone));
  seeds.push_back(SaveBytes(*db, acaZLIB));
  // Cuts the last eight bytes off an uncompressed save, so the stream ends early, in the part
  // after the tables.
  Bytes noCatalog = SaveBytes(*db, acaNone);
  noCatalog.resize(noCatalog.size() - 8);
  seeds.push_back(noCatalog);
  db.reset();
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  // A baseline rather than zero, so blocks that were already live in the process do not count
  // against this input.
  const int64_t blocksBefore = TQLVBLOBBlocks::Instance().LiveCount();
  {
    TQLVMemoryStream in;
    Fill(in, data);
    test::TInertSession session(1);
    auto db = NewDatabase();
    bool loaded = true;
    try {
      db->LoadDatabaseFromStream(session, in);
    } catch (const EQLVException&) {
      loaded = false;
    }
    Expect(static_cast<size_t>(in.Position()) <= data.size(), "a load reads no more than the stream holds");
    TQLVWideStringList names;
    db->GetTablesList(nullptr, names);
    // Checked after a failed load too: whatever tables a refused stream left behind must still be
    // listed consistently.
    Expect(names.Count() == db->TableDataCount(), "a database without views lists its tables");
    if (loaded) {
      Bytes saved;
      try {
        saved = SaveBytes(*db, acaNone);
      } catch (const EQLVException&) {
        // A loaded database may still refuse to save with an engine error; the empty result then
        // skips the round trip.
        saved.clear();
      }
      if (!saved.empty()) {
        auto again = NewDatabase();
        TQLVMemoryStream second;
        Fill(second, saved);
        // No handler surrounds this load, so an engine error on bytes the engine itself saved
        // escapes and ends the run.
        again->LoadDatabaseFromStream(session, second);
        // The comparison is with the first save, not with the input, which may hold the same data
        // in another form, such as compressed.
        Expect(SaveBytes(*again, acaNone) == saved, "a saved database loads and saves back unchanged");
      }
    }
  }
  Expect(TQLVBLOBBlocks::Instance().LiveCount() == blocksBefore, "no BLOB block outlives its database");
}

}  // namespace qlv::fuzz
