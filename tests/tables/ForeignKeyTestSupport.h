// Tables with foreign keys for tests, driven through a local session the way
// datasets drive them: Integer columns, a primary key, keys to other tables;
// rows written and read through cursors of the session.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVTableData.h"
#include "support/SchemaTestSupport.h"
#include "tests/support/DiskDatabaseFiles.h"

namespace qlv::fktest {

using TRow = std::vector<std::optional<int32_t>>;

// A foreign key of the table being made.
struct TKeySpec {
  // Name the constraint gets in the table being made.
  std::u16string Name;
  std::u16string Parent;
  // Columns of the table being made, in key order. The spec has no place for the parent's own
  // columns, so a key names its parent by table alone.
  std::vector<std::u16string> Columns;
  TQLVConstraintForeignKeyAction OnDelete = cfkaDefault;
  TQLVConstraintForeignKeyAction OnUpdate = cfkaDefault;
  TQLVConstraintForeignKeyMatchType Match = cfkmtDefault;
};

// Copies a spec into a definition that the caller has already added to its list, so the list keeps
// ownership and the caller passes `*constraints.AddFK()`. Columns are appended, not replaced, so
// the definition should be a fresh one.
inline void FillKey(TQLVConstraintDefForeignKey& key, const TKeySpec& spec) {
  key.SetName(spec.Name);
  key.FReferencedTableName = spec.Parent;
  for (const std::u16string& column : spec.Columns) key.Columns.push_back({column, 0});
  key.FDeleteAction = spec.OnDelete;
  key.FUpdateAction = spec.OnUpdate;
  key.FMatchType = spec.Match;
}

// One session on a memory database of its own name, or on a database file.
class TKeyWorld {
 public:
  // In memory under `name`, or in the file at `path` (made when missing).
  static std::unique_ptr<TKeyWorld> Memory(const std::string& name) {
    // The constructor is private, which rules out make_unique. Worlds are made through Memory or
    // Disk, and both return them already connected.
    auto world = std::unique_ptr<TKeyWorld>(new TKeyWorld(true));
    world->FSession->SetInMemory(true);
    world->FSession->SetDatabaseName(name);
    world->FSession->SetDatabaseFileName(name);
    world->FSession->SetConnected(true);
    // Refusals come quickly: tests open tables another session holds.
    world->FSession->DatabaseData()->SetLockParams(test::kDiskLockParams);
    return world;
  }
  // `create` alone decides whether a file is made; nothing here checks whether one exists. Pass
  // true for a new path and false to connect again to a file that an earlier world left behind.
  static std::unique_ptr<TKeyWorld> Disk(const std::string& path, bool create) {
    auto world = std::unique_ptr<TKeyWorld>(new TKeyWorld(false));
    TQLVLocalSession& session = *world->FSession;
    session.SetDatabaseFileName(path);
    session.SetLockParams(test::kDiskLockParams);
    TQLVOptions options;
    options.MaxSessionCount = 5;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 10;
    session.SetOptions(options);
    // Comes after SetOptions, so the page size and the other options are already set on the
    // session when the file is made.
    if (create) session.CreateDatabase();
    session.SetConnected(true);
    return world;
  }
  ~TKeyWorld() {
    // Cursors go before the session disconnects, because each slot's destructor still calls its
    // cursor to detach and free the buffers.
    FCursors.clear();
    FSession->SetConnected(false);
  }

  TQLVLocalSession& Session() { return *FSession; }
  bool InMemory() const { return FInMemory; }

  // Integer columns (a name beginning with "S_" makes a String(10), "L_" a
  // String(20), "B_" a BLOB); the first `keyColumns` make the primary key
  // "PK_<table>", index and constraint (none: no key), its text columns
  // case-insensitive with `caseInsensitiveKey`. `defaults` gives columns a
  // default value.
  void Create(std::u16string_view name, std::vector<std::u16string> columns, int32_t keyColumns,
              const std::vector<TKeySpec>& keys = {}, const std::map<std::u16string, int32_t>& defaults = {},
              bool caseInsensitiveKey = false) {
    // Builds the definitions in three lists (fields, indexes, constraints) and hands them to a
    // short-lived cursor that makes the table. `keyColumns` must not exceed the number of columns.
    // With columns {A, B, S_C} and keyColumns 2, the key covers A and B, and S_C is a String(10)
    // outside it.
    TQLVFieldDefs fields;
    for (const std::u16string& column : columns) {
      TQLVFieldDef* field = nullptr;
      // rfind with position 0 can match only at the start, so this is a "begins with" test; a name
      // such as "IS_X" falls through to Integer.
      if (column.rfind(u"S_", 0) == 0) {
        field = schematest::AddField(fields, column, aftString, 10);
      } else if (column.rfind(u"L_", 0) == 0) {
        field = schematest::AddField(fields, column, aftString, 20);
      } else if (column.rfind(u"B_", 0) == 0) {
        field = schematest::AddField(fields, column, aftBlob);
        field->FBLOBBlockSize = 4096;
      } else {
        field = schematest::AddField(fields, column, aftInteger);
      }
      // Looked up by the exact column name, case included. An entry in `defaults` that matches no
      // column is ignored.
      auto found = defaults.find(column);
      if (found != defaults.end()) {
        field->FDefaultValue.SetDataType(bftSignedInt32);
        field->FDefaultValue.SetAsInteger(found->second);
      }
    }
    TQLVIndexDefs indexes;
    if (keyColumns > 0) {
      TQLVIndexDef* index = indexes.AddCreated();
      index->SetName(std::u16string(u"PK_") + std::u16string(name));
      index->SetColumnCount(keyColumns);
      for (int32_t c = 0; c < keyColumns; ++c) {
        index->GetIndexColumn(c).SetFieldName(columns[static_cast<size_t>(c)]);
        // Set on every key column, whatever its type, from the one flag.
        index->GetIndexColumn(c).FCaseInsensitive = caseInsensitiveKey ? 1 : 0;
      }
      index->FPrimary = 1;
      index->FUnique = 1;
    }
    TQLVConstraintDefs constraints;
    if (keyColumns > 0) {
      TQLVConstraintDefPrimary* primary = constraints.AddPK();
      // Must be the same name as the index made above, since FIndexName ties the constraint to
      // that index by name.
      primary->SetName(std::u16string(u"PK_") + std::u16string(name));
      primary->FIndexName = primary->Name();
      for (int32_t c = 0; c < keyColumns; ++c) primary->Columns.push_back({columns[static_cast<size_t>(c)], 0});
    }
    for (const TKeySpec& spec : keys) FillKey(*constraints.AddFK(), spec);
    std::unique_ptr<TQLVCursor> creator(FSession->CreateCursor(name, false));
    // Has to agree with the world's kind of database, as it does for each cursor this class
    // creates.
    creator->SetInMemory(FInMemory);
    creator->CreateTable(&fields, &indexes, &constraints);
  }

  // An open cursor of the session with a current and an edit buffer.
  TQLVLocalCursor& Open(std::u16string_view name, bool exclusive = false) {
    // The cast to the local cursor type gives the tests TableData(), which the row methods below
    // call directly.
    auto cursor = std::unique_ptr<TQLVLocalCursor>(static_cast<TQLVLocalCursor*>(FSession->CreateCursor(name, false)));
    cursor->SetInMemory(FInMemory);
    cursor->SetExclusive(exclusive);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // The slot is added only once the table has opened, so a failed open leaves FCursors
    // unchanged. A later Open may move the slots when the vector grows, but the cursor itself is
    // on the heap, so the returned reference holds until the slot is removed.
    auto& slot = FCursors.emplace_back();
    slot.Cursor = std::move(cursor);
    slot.Current = slot.Cursor->AllocateRecordBuffer();
    slot.Edit = slot.Cursor->AllocateRecordBuffer();
    // Only the current buffer is attached here. The edit buffer stays detached until Update needs
    // it.
    slot.Cursor->SetCurrentRecordBuffer(slot.Current.Data());
    return *slot.Cursor;
  }
  // Ends every cursor that Open returned; references to them must not be used afterwards.
  void CloseAll() { FCursors.clear(); }

  static void Fill(TQLVCursor& cursor, const TRow& row) {
    uint8_t* buffer = cursor.CurrentRecordBuffer();
    cursor.InternalInitRecord(buffer, true);
    // A short row is allowed: {1, nullopt} on three columns sets column 0 to 1, makes column 1
    // null and leaves column 2 as InternalInitRecord left it. So nullopt is not the same as
    // leaving a column out.
    for (size_t i = 0; i < row.size(); ++i) SetValue(cursor, static_cast<int32_t>(i), row[i]);
  }
  static void SetValue(TQLVCursor& cursor, int32_t fieldNo, std::optional<int32_t> value) {
    uint8_t* buffer = cursor.CurrentRecordBuffer();
    if (value) {
      int32_t v = *value;
      SetRecordFieldData(fieldNo, *cursor.FieldDefs(), &v, buffer);
      // The null flag is kept apart from the data, so it has to be cleared as well, or a column
      // that was null would still read as null.
      SetRecordNullBit(buffer, fieldNo, false);
    } else {
      SetRecordNullBit(buffer, fieldNo, true);
    }
  }
  static void SetText(TQLVCursor& cursor, int32_t fieldNo, const std::optional<std::string>& value) {
    uint8_t* buffer = cursor.CurrentRecordBuffer();
    if (value) {
      SetRecordFieldData(fieldNo, *cursor.FieldDefs(), value->c_str(), buffer);
      SetRecordNullBit(buffer, fieldNo, false);
    } else {
      SetRecordNullBit(buffer, fieldNo, true);
    }
  }
  // Raises what the table raises.
  static void Insert(TQLVLocalCursor& cursor, const TRow& row) {
    Fill(cursor, row);
    cursor.TableData()->InsertRecord(&cursor);
  }
  // Stands the cursor on the first row whose column 0 is `id`.
  static void Seek(TQLVCursor& cursor, int32_t id) {
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(grmNext) == grrOK) {
      // Value gives nullopt for a null column, which equals no id, so rows with a null first
      // column are passed over.
      if (Value(cursor, 0) == id) return;
    }
    // FAIL() returns from the enclosing function, which gtest allows only where that function
    // returns void.
    FAIL() << "no row " << id;
  }
  static std::optional<int32_t> Value(TQLVCursor& cursor, int32_t fieldNo) {
    const uint8_t* buffer = cursor.CurrentRecordBuffer();
    if (IsRecordFieldNull(buffer, fieldNo)) return std::nullopt;
    int32_t v = 0;
    GetRecordFieldData(fieldNo, *cursor.FieldDefs(), &v, buffer);
    return v;
  }
  void Delete(TQLVLocalCursor& cursor, int32_t id) {
    Seek(cursor, id);
    cursor.TableData()->DeleteRecord(&cursor);
  }
  // Column `fieldNo` of row `id` becomes `value`.
  void Update(TQLVLocalCursor& cursor, int32_t id, int32_t fieldNo, std::optional<int32_t> value) {
    // Seek leaves the row in the current buffer, and its copy in the edit buffer keeps the old
    // values. For row {1, 10}, Update(cursor, 1, 1, 20) gives UpdateRecord {1, 10} as the edit
    // buffer and {1, 20} as the current one. The copy must therefore precede SetValue. `cursor`
    // must be one that Open of this world returned, since the edit buffer is found through its
    // slot.
    Seek(cursor, id);
    uint8_t* edit = EditBufferOf(cursor);
    std::copy_n(cursor.CurrentRecordBuffer(), cursor.RecordBufferSize(), edit);
    cursor.SetEditRecordBuffer(edit);
    cursor.TableData()->EditRecord(&cursor);
    SetValue(cursor, fieldNo, value);
    try {
      cursor.TableData()->UpdateRecord(&cursor);
    } catch (...) {
      // A refused update leaves the row in edit, so the edit is cancelled and the buffer detached
      // before the error goes on to the test.
      cursor.TableData()->CancelRecord(&cursor, false);
      cursor.SetEditRecordBuffer(nullptr);
      throw;
    }
    cursor.SetEditRecordBuffer(nullptr);
  }

  // Every row of `name`, read through a new cursor of the session.
  std::vector<TRow> Rows(std::u16string_view name) {
    auto cursor = std::unique_ptr<TQLVCursor>(FSession->CreateCursor(name, false));
    cursor->SetInMemory(FInMemory);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    std::vector<TRow> rows;
    cursor->InternalFirst();
    const int32_t count = cursor->FieldDefs()->Count();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      TRow row;
      for (int32_t i = 0; i < count; ++i) row.push_back(Value(*cursor, i));
      rows.push_back(row);
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
    // Makes the result independent of the order in which the table yields its rows. Rows compare
    // column by column and null sorts before any number, so {1, null} comes before {1, 5}.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // "NAME:TYPE" of each constraint of `name` (FK, ACTION, PK ...), in order.
  std::vector<std::string> Constraints(std::u16string_view name) {
    TQLVLocalCursor& cursor = Open(name);
    std::vector<std::string> result;
    const TQLVConstraintDefs& defs = cursor.TableData()->ConstraintManager()->ConstraintDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const TQLVConstraintDef* def = defs.GetDef(i);
      std::string text(def->Name().begin(), def->Name().end());
      switch (def->ConstraintType()) {
        case ctFK: text += ":FK"; break;
        case ctFKAction: text += ":ACTION"; break;
        case ctPK: text += ":PK"; break;
        default: text += ":OTHER"; break;
      }
      // Keys and actions also show what they refer to: an action K on table T and key F reads
      // "K:ACTION>T.F".
      if (def->ConstraintType() == ctFK || def->ConstraintType() == ctFKAction) {
        const auto* key = static_cast<const TQLVConstraintDefForeignKeyAction*>(def);
        text += ">" + std::string(key->FReferencedTableName.begin(), key->FReferencedTableName.end()) + "." +
                std::string(key->FReferencedFKName.begin(), key->FReferencedFKName.end());
      }
      result.push_back(text);
    }
    // Removes the slot that Open added above, leaving cursors opened earlier alone. It must follow
    // the loop, which reads definitions reached through that cursor.
    FCursors.pop_back();
    return result;
  }

 private:
  explicit TKeyWorld(bool inMemory) : FSession(std::make_unique<TQLVLocalSession>()), FInMemory(inMemory) {}

  // A cursor with its two record buffers, released together.
  struct TSlot {
    std::unique_ptr<TQLVLocalCursor> Cursor;
    TQLVMemoryBlock Current;
    TQLVMemoryBlock Edit;
    ~TSlot() {
      // A slot that was moved from has no cursor, and its buffers now belong to the new slot.
      if (Cursor == nullptr) return;
      // The order matters: the cursor lets go of the buffers, then frees them, and is itself
      // destroyed last because FreeRecordBuffer is its method.
      Cursor->SetCurrentRecordBuffer(nullptr);
      Cursor->SetEditRecordBuffer(nullptr);
      Cursor->FreeRecordBuffer(Current);
      Cursor->FreeRecordBuffer(Edit);
      Cursor.reset();
    }
    TSlot() = default;
    // The destructor suppresses the implicit move constructor, and the vector needs one to grow
    // because the unique_ptr cannot be copied.
    TSlot(TSlot&&) = default;
  };
  // Finds the slot by the cursor's address; nullptr for a cursor that is not held in FCursors.
  uint8_t* EditBufferOf(TQLVCursor& cursor) {
    for (TSlot& slot : FCursors) {
      if (slot.Cursor.get() == &cursor) return slot.Edit.Data();
    }
    return nullptr;
  }

  std::unique_ptr<TQLVLocalSession> FSession;
  bool FInMemory;
  // Declared after FSession, so it is also destroyed before it.
  std::vector<TSlot> FCursors;
};

}  // namespace qlv::fktest
