// A table T(A Integer, B Integer, S String(10)) over the search test table,
// opened by one cursor whose filters the tests parse from text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"
#include "support/SchemaTestSupport.h"
#include "support/SearchTestTable.h"

namespace qlv::searchtest {

using schematest::AddField;
using test::CodeOf;
using test::ExpectCode;
using test::TInertSession;
using test::TSearchCursor;
using test::TSearchTestTable;
using test::TProbedBTreeIndex;
using test::TTestDatabaseData;

// These are field positions, so they have to follow the order in which Create adds A, B, S and the
// optional D.
inline constexpr int32_t kA = 0;
inline constexpr int32_t kB = 1;
inline constexpr int32_t kS = 2;
inline constexpr int32_t kD = 3;

// An empty optional or a null S leaves that field null in the record built by Record. D has no
// member here, so records made from a TRow keep it null.
struct TRow {
  std::optional<int32_t> A;
  std::optional<int32_t> B;
  const char* S = nullptr;
};

class SearchFixture : public ::testing::Test {
 protected:
  struct TIndexSpec {
    std::u16string Name;
    std::vector<std::u16string> Columns;
    bool Unique = false;
  };

  // Makes T with these indexes and opens the cursor on it.
  void Create(const std::vector<TIndexSpec>& indexSpecs = {}) {
    AddField(fields, u"A", aftInteger);
    AddField(fields, u"B", aftInteger);
    AddField(fields, u"S", aftString, 10);
    // blobAlgorithm and blobBlockSize are read only here, so a test has to set them before it
    // calls Create. With algorithm 0 the mode is 0 too; a higher one gets mode 1.
    if (blobAlgorithm >= 0) {
      TQLVFieldDef* d = AddField(fields, u"D", aftBlob);
      d->FBLOBCompressionAlgorithm = static_cast<uint8_t>(blobAlgorithm);
      d->FBLOBCompressionMode = blobAlgorithm == 0 ? 0 : 1;
      d->FBLOBBlockSize = blobBlockSize;
    }
    for (const TIndexSpec& spec : indexSpecs) {
      TQLVIndexDef* def = indexes.AddCreated();
      def->SetName(spec.Name);
      def->SetColumnCount(static_cast<int32_t>(spec.Columns.size()));
      for (size_t c = 0; c < spec.Columns.size(); ++c) {
        def->GetIndexColumn(static_cast<int32_t>(c)).SetFieldName(spec.Columns[c]);
      }
      def->FUnique = spec.Unique ? 1 : 0;
    }
    table = new TSearchTestTable(&db);
    table->SetTableName(u"T");
    // The raw pointer is registered with db, and nothing in the fixture deletes it.
    db.AddTableData(table);
    // The factory has to be in place before CreateTable sets up the indexes, because Index and
    // Order cast whatever OpenIndex returns to TProbedBTreeIndex without a check.
    table->SetIndexFactory(test::ProbedBTreeIndexFactory());
    table->CreateTable(nullptr, &fields, &indexes, &constraints);
    table->InitCursorRecordLayout(&cursor);
    // FieldDefs hands out a const view, but the cursor shares the table's own definitions and
    // their FFieldNoReference has to be filled in, hence the cast.
    auto* tableFields = const_cast<TQLVFieldDefs*>(table->FieldDefs());
    // Every field visible, each standing for itself.
    for (int32_t i = 0; i < tableFields->Count(); ++i) tableFields->GetDef(i)->FFieldNoReference = i;
    cursor.SetDefs(tableFields, tableFields);
    // The cursor only receives the address inside this block. The fixture keeps the block in
    // current and gives it back in TearDown.
    current = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(current.Data());
    bitmap = std::make_unique<TQLVRecordBitmap>(table);
    cursor.SetRecordBitmap(bitmap.get());
    table->AddCursor(&cursor);
  }
  // The cursor lets go of its filters first, since filters is declared after cursor and its
  // expressions are therefore destroyed earlier. The record buffer is likewise detached before it
  // is freed. The table is still null when a test never called Create.
  void TearDown() override {
    cursor.SetFilterExpression(nullptr);
    cursor.SetSQLFilterExpression(nullptr);
    if (table != nullptr) table->CloseTable(&cursor);
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(current);
  }

  // Every field is first marked null and only the given values are written, so Record({}) yields a
  // record with all fields null.
  std::vector<uint8_t> Record(const TRow& row) const {
    const TQLVFieldDefs& defs = *table->FieldDefs();
    std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < defs.Count(); ++i) SetRecordNullBit(buffer.data(), i, true);
    if (row.A) SetRecordFieldData(kA, defs, &*row.A, buffer.data());
    if (row.B) SetRecordFieldData(kB, defs, &*row.B, buffer.data());
    if (row.S) SetRecordFieldData(kS, defs, row.S, buffer.data());
    return buffer;
  }
  TQLVRecordID Insert(const TRow& row) {
    return table->StoreRecord(Record(row).data());
  }
  // A key buffer with the leading columns set.
  uint8_t* Key(std::initializer_list<std::optional<int32_t>> values) {
    // Each key gets its own allocation, held in keys until the fixture goes, so a pointer returned
    // earlier stays valid while later calls add more keys.
    keys.push_back(std::make_unique<std::vector<uint8_t>>(Record({})));
    std::vector<uint8_t>& key = *keys.back();
    int32_t fieldNo = 0;
    // An empty value still uses up its position: Key({std::nullopt, 5}) leaves A null and sets B
    // to 5. Values are 32-bit integers, which suits only the first two fields.
    for (const auto& v : values) {
      if (v) {
        SetRecordFieldData(fieldNo, *table->FieldDefs(), &*v, key.data());
      }
      ++fieldNo;
    }
    return key.data();
  }
  // An unknown name gives -1, which is also the number Order takes for storage order.
  int32_t IndexID(std::u16string_view name) const {
    for (int32_t i = 0; i < table->IndexManager()->IndexDefs().Count(); ++i) {
      const TQLVIndexDef* def = table->IndexManager()->IndexDefs().GetIndexDef(i);
      if (def->Name() == name) return def->ObjectID();
    }
    return -1;
  }
  TProbedBTreeIndex& Index(std::u16string_view name) {
    return static_cast<TProbedBTreeIndex&>(*table->IndexManager()->OpenIndex(IndexID(name)));
  }
  // A filter parsed over the cursor; the fixture keeps it.
  TQLVExpression* Filter(std::u16string_view text) {
    filters.push_back(std::make_unique<TQLVExpression>());
    // Parsing does not install the filter; a test still has to hand the returned expression to the
    // cursor or the search.
    filters.back()->ParseForFilter(&cursor, text, false, false);
    return filters.back().get();
  }
  int64_t Reads() const { return table->Counting()->FReads; }
  // The record is looked up by page number alone. An empty result means either that no such record
  // is stored or that its A is null.
  std::optional<int32_t> A(const TQLVRecordID& id) const {
    const auto* record = table->Counting()->Record(id.PageNo);
    if (record == nullptr || IsRecordFieldNull(record->data(), kA)) return std::nullopt;
    int32_t v;
    GetRecordFieldData(kA, *table->FieldDefs(), &v, record->data());
    return v;
  }
  // The visible records of the bitmap, in its order.
  std::vector<int32_t> BitmapPages() const {
    std::vector<int32_t> pages;
    // Record numbers run from 1 up to and including the count.
    for (int64_t i = 1; i <= bitmap->GetRecordCount(); ++i) pages.push_back(bitmap->GetRecordIDByRecNo(i).PageNo);
    return pages;
  }
  // The stored records in storage order (-1) or an index's order.
  std::vector<TQLVRecordID> Order(int32_t indexID) {
    std::vector<TQLVRecordID> ids;
    if (indexID == -1) {
      table->Counting()->ForEach([&](const TQLVRecordID& id, const uint8_t*) { ids.push_back(id); });
    } else {
      ids = static_cast<TProbedBTreeIndex*>(table->IndexManager()->OpenIndex(indexID))->Order(1);
    }
    return ids;
  }
  // One record after another from the start, as Locate-next steps would.
  std::vector<int32_t> OneByOne(bool forward) {
    std::vector<int32_t> pages;
    TQLVRecordID found;
    // Only the first search restarts. Each later one continues from the record made current below,
    // so the position flags are cleared along with restart.
    bool restart = true;
    cursor.SetFirstPosition(forward);
    cursor.SetLastPosition(!forward);
    while (table->FindRecord(&cursor, nullptr, nullptr, restart, forward, &found, nullptr, false, false)) {
      pages.push_back(found.PageNo);
      cursor.SetCurrentRecordID(found);
      cursor.SetFirstPosition(false);
      cursor.SetLastPosition(false);
      restart = false;
      // A search that kept finding records without advancing would loop forever; this stops it
      // after 20,001 entries, and the comparison in the test then fails.
      if (pages.size() > 20000) break;
    }
    return pages;
  }

  // A BLOB field D (number 3) with this compression algorithm; -1: none.
  int32_t blobAlgorithm = -1;
  int32_t blobBlockSize = 4096;
  TTestDatabaseData db;
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
  // Declared before the cursor, which is built with its address and so must not outlive it.
  TInertSession session{1};
  TSearchCursor cursor{&session};
  TSearchTestTable* table = nullptr;
  TQLVMemoryBlock current;
  std::unique_ptr<TQLVRecordBitmap> bitmap;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> keys;
  std::vector<std::unique_ptr<TQLVExpression>> filters;
};

}  // namespace qlv::searchtest
