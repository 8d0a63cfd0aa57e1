// Database files driven as a program would: local sessions on a file and a
// table of items (ID, NAME, QTY) with a unique index on ID and one on NAME,
// found by key and changed through the session's cursor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/tables/TableCoreTestSupport.h"

namespace qlv::disktest {

inline std::unique_ptr<TQLVLocalSession> FileSession(const std::string& path, const std::string& password = {},
                                                     const TQLVLockParams& lockParams = test::kDiskLockParams) {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetDatabaseFileName(path);
  session->SetLockParams(lockParams);
  TQLVOptions options;
  options.MaxSessionCount = 40;
  options.PageSize = 4096;
  options.ExtentPageCount = 8;
  options.RandomSearchRetryCount = 10;
  session->SetOptions(options);
  if (!password.empty()) {
    session->CryptoParams()->Password = password;
    session->CryptoParams()->CryptoAlgorithm = craRijndael_256;
    session->CryptoParams()->CryptoMode = acmCTS;
  }
  return session;
}

// A cursor error as an exception: the cursor's code and the engine's code
// its message ends with (0 when it names none).
struct TCursorError : std::runtime_error {
  TCursorError(int32_t code, int32_t nativeError, const std::string& text)
      : std::runtime_error(text), Code(code), NativeError(nativeError) {}
  int32_t Code;
  int32_t NativeError;
};

inline void ThrowOnError(TQLVCursor& cursor, const char* what) {
  if (cursor.ErrorCode() == 0) return;
  const std::u16string& wide = cursor.ErrorMessage();
  const std::string text(wide.begin(), wide.end());
  constexpr std::string_view kNative = "Native error: ";
  const size_t at = text.rfind(kNative);
  const int32_t native = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + kNative.size());
  throw TCursorError(cursor.ErrorCode(), native,
                     std::string(what) + " " + std::to_string(cursor.ErrorCode()) + " " + text);
}

struct TItem {
  std::string Name;
  int32_t Qty = 0;
  friend bool operator==(const TItem&, const TItem&) = default;
};

// The session's cursor on an items table.
class TItemsCursor {
 public:
  TItemsCursor(TQLVLocalSession& session, std::u16string_view table) : FCursor(session.CreateCursor(table, false)) {
    FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    FCursor->SetIndexName(u"BY_ID");
    FBuffer = FCursor->AllocateRecordBuffer();
    FKey = FCursor->AllocateRecordBuffer();
    FOld = FCursor->AllocateRecordBuffer();
    FCursor->SetCurrentRecordBuffer(FBuffer.Data());
  }
  ~TItemsCursor() {
    FCursor->SetKeyBuffer(nullptr);
    FCursor->SetCurrentRecordBuffer(nullptr);
    FCursor->SetEditRecordBuffer(nullptr);
    FCursor->FreeRecordBuffer(FOld);
    FCursor->FreeRecordBuffer(FKey);
    FCursor->FreeRecordBuffer(FBuffer);
  }
  TItemsCursor(const TItemsCursor&) = delete;
  TItemsCursor& operator=(const TItemsCursor&) = delete;

  // Makes the items table `table` through `session`.
  static void CreateTable(TQLVLocalSession& session, std::u16string_view table) {
    std::unique_ptr<TQLVCursor> maker(session.CreateCursor(table, false));
    TQLVFieldDefs fields;
    tabletest::AddTableFields(fields);
    TQLVIndexDefs indexes;
    tabletest::AddIndex(indexes, u"BY_ID", {u"ID"}, false, true);
    tabletest::AddIndex(indexes, u"BY_NAME", {u"NAME"});
    maker->CreateTable(&fields, &indexes, nullptr);
  }

  void Insert(int32_t id, const std::string& name, int32_t qty) {
    FCursor->InternalInitRecord(FBuffer.Data(), true);
    Fill(id, name, qty);
    FCursor->InternalPost(true);
    ThrowOnError(*FCursor, "insert");
  }
  // Positions on the row with `id` without reading it; false when there is
  // none.
  bool Find(int32_t id) {
    FCursor->InternalInitRecord(FKey.Data(), true);
    SetRecordFieldData(tabletest::kID, *FCursor->FieldDefs(), &id, FKey.Data());
    FCursor->SetKeyBuffer(FKey.Data());
    FCursor->SetKeyFieldCount(1);
    const bool found = FCursor->FindKey(scEqual);
    FCursor->SetKeyBuffer(nullptr);
    return found;
  }
  // Positions on the row with `id` and reads it; false when there is none.
  bool Seek(int32_t id) { return Find(id) && FCursor->GetRecordBuffer(grmCurrent) == grrOK; }
  // A refused edit or post leaves no record lock behind.
  bool Update(int32_t id, const std::string& name, int32_t qty) {
    if (!Seek(id)) return false;
    // The row as it was, which the indexes need to move its entries.
    std::copy(FBuffer.Span().begin(), FBuffer.Span().end(), FOld.Data());
    FCursor->SetEditRecordBuffer(FOld.Data());
    try {
      FCursor->InternalEdit();
      ThrowOnError(*FCursor, "edit");
    } catch (...) {
      FCursor->SetEditRecordBuffer(nullptr);
      throw;
    }
    try {
      Fill(id, name, qty);
      FCursor->InternalPost(false);
      ThrowOnError(*FCursor, "update");
    } catch (...) {
      try {
        FCursor->InternalCancel(false);
      } catch (...) {}
      FCursor->SetEditRecordBuffer(nullptr);
      throw;
    }
    FCursor->SetEditRecordBuffer(nullptr);
    return true;
  }
  bool Delete(int32_t id) {
    if (!Seek(id)) return false;
    FCursor->InternalDelete();
    ThrowOnError(*FCursor, "delete");
    return true;
  }
  // Every row by ID.
  std::map<int32_t, TItem> ReadAll() {
    std::map<int32_t, TItem> rows;
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(tabletest::kID, *FCursor->FieldDefs(), &id, FBuffer.Data());
      rows[id] = Current();
    }
    return rows;
  }
  // The row with `id`, found by key; false when there is none.
  bool Get(int32_t id, TItem& item) {
    if (!Seek(id)) return false;
    item = Current();
    return true;
  }
  TQLVCursor& Cursor() { return *FCursor; }

 private:
  TItem Current() const {
    TItem item;
    GetRecordFieldData(tabletest::kQty, *FCursor->FieldDefs(), &item.Qty, FBuffer.Data());
    char name[64] = {};
    if (!IsRecordFieldNull(FBuffer.Data(), tabletest::kName))
      GetRecordFieldData(tabletest::kName, *FCursor->FieldDefs(), name, FBuffer.Data());
    item.Name = name;
    return item;
  }
  void Fill(int32_t id, const std::string& name, int32_t qty) {
    const TQLVFieldDefs& defs = *FCursor->FieldDefs();
    SetRecordFieldData(tabletest::kID, defs, &id, FBuffer.Data());
    SetRecordFieldData(tabletest::kName, defs, name.c_str(), FBuffer.Data());
    SetRecordFieldData(tabletest::kQty, defs, &qty, FBuffer.Data());
  }

  std::unique_ptr<TQLVCursor> FCursor;
  TQLVMemoryBlock FBuffer;
  TQLVMemoryBlock FKey;
  TQLVMemoryBlock FOld;
};

// A new file at `path` holding the items table "Items" with the rows
// 0 .. rows - 1, `row(id)` each, inserted in one transaction.
inline void MakeItemsFile(const std::string& path, int32_t rows,
                          const std::function<TItem(int32_t)>& row = [](int32_t) { return TItem(); }) {
  FileSession(path)->CreateDatabase();
  auto session = FileSession(path);
  session->SetConnected(true);
  TItemsCursor::CreateTable(*session, u"Items");
  if (rows > 0) {
    TItemsCursor items(*session, u"Items");
    session->StartTransaction();
    for (int32_t id = 0; id < rows; ++id) {
      const TItem item = row(id);
      items.Insert(id, item.Name, item.Qty);
    }
    session->Commit(false);
  }
  session->SetConnected(false);
}

}  // namespace qlv::disktest
