// What the component-level fuzz targets share: the components' unit started
// once, an in-memory database component on a name of its own, and the
// tables the seeds are saved from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "platform/dataset/QLVDatabaseError.h"

namespace qlv::fuzz {

// Runs `step`: an engine error must carry its code; the dataset layer's
// own refusals (parameters, a post refused, a table another INTO made)
// must say something.
template <typename Step>
void Tolerated(Step&& step) {
  try {
    step();
  } catch (const EQLVException& e) {
    if (e.NativeError() <= 0) Fail("an error without a code: " + e.Message());
  } catch (const EDatabaseError& e) {
    Expect(e.what()[0] != '\0', "a database error without a text");
  }
}

inline void StartComponentsOnce() {
  static const bool started = [] {
    StartComponentsUnit();
    return true;
  }();
  (void)started;
}

// A component over the in-memory database `name`; the database goes with it.
class TFuzzMemoryDatabase {
 public:
  explicit TFuzzMemoryDatabase(const std::string& name) : FDatabase(std::make_unique<TQLVDatabase>()) {
    FDatabase->SetDatabaseName(name);
    FDatabase->SetInMemory(true);
  }
  ~TFuzzMemoryDatabase() {
    try {
      FDatabase->Close();
      FDatabase->DeleteDatabase();
    } catch (const EQLVException&) {}
  }
  TFuzzMemoryDatabase(const TFuzzMemoryDatabase&) = delete;
  TFuzzMemoryDatabase& operator=(const TFuzzMemoryDatabase&) = delete;
  TQLVDatabase& operator*() const { return *FDatabase; }
  TQLVDatabase* operator->() const { return FDatabase.get(); }

  // A table component of this database over `tableName`.
  std::unique_ptr<TQLVTable> Table(const std::u16string& tableName) const {
    auto table = std::make_unique<TQLVTable>();
    table->SetInMemory(true);
    table->SetDatabaseName(FDatabase->DatabaseName());
    table->SetTableName(tableName);
    return table;
  }

  // ITEMS(ID integer key, NAME string, NOTE memo) with `rows` rows, and
  // EMPTY(X float).
  void AddSeedTables(int32_t rows) const {
    std::unique_ptr<TQLVTable> items = Table(u"ITEMS");
    items->AdvFieldDefs().Add(u"ID", aftInteger, 0, true);
    items->AdvFieldDefs().Add(u"NAME", aftString, 12, false);
    items->AdvFieldDefs().Add(u"NOTE", aftMemo, 0, false).BlobBlockSize = 256;
    items->IndexDefs().Add({"PK", "ID", "", "", ixPrimary});
    items->SetMemoryTableAllocBy(4);
    items->CreateTable();
    items->Open();
    for (int32_t i = 1; i <= rows; ++i) {
      items->Append();
      items->FieldByName("ID").SetAsInteger(i);
      items->FieldByName("NAME").SetAsString("name " + std::to_string(i));
      if (i % 2 == 0) items->FieldByName("NOTE").SetAsString(std::string(static_cast<size_t>(i) * 40, 'n'));
      items->Post();
    }
    items->Close();
    std::unique_ptr<TQLVTable> empty = Table(u"EMPTY");
    empty->FieldDefs().Add("X", ftFloat);
    empty->SetMemoryTableAllocBy(4);
    empty->CreateTable();
  }

  std::unique_ptr<TQLVDatabase> FDatabase;
};

}  // namespace qlv::fuzz
