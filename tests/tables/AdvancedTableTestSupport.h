// A test engine under the transactional table: records kept one per page of
// the table's own cache, so that a session's changes stay pending until they
// are applied and a cancel drops them, as in the real engines; a stored
// table state standing in for the file's; and a session double that holds a
// transaction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/tables/QLVAdvancedTableData.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVTablePageMapsManager.h"
#include "engine/tables/QLVTransaction.h"
#include "tests/support/InertSession.h"
#include "tests/support/TestTableData.h"

namespace qlv::advtest {

// The code the injected store failures raise.
inline constexpr int32_t kInjectedFailure = 59999;

// Records over the table's pages: a list page holding the count and the
// sorted page numbers of the records, and one page per record. Reads go
// through the calling session's view of the pages.
class TPagedRecordStore : public TQLVBaseRecordManager {
 public:
  // The empty list page is built under session 0 and its number kept in FListPage, where all later
  // calls find the list. A record is copied whole into one page body, so recordBufferSize must fit
  // in what remains of a page after kBodyOffset.
  TPagedRecordStore(TQLVTableData* table, int32_t recordBufferSize) : LTable(table) {
    FRecordBufferSize = recordBufferSize;
    TQLVPage* page = LTable->AddPage(0, kType, LTable->TableState(), false);
    FListPage = page->PageNo();
    EncodeFixed<int32_t>(Body(page), 0);
    LTable->PutPage(page);
    // Applied at once, so the empty list is not left as a pending change of session 0 that a
    // cancel could drop.
    LTable->ApplyChanges(LTable->TableState(), TQLVDBStateType::dbstNone, 0);
  }

  // The interface passes no session here, so the count comes from the view ViewSession() picks and
  // includes the active session's pending adds and deletes.
  int64_t GetRecordCount() override { return static_cast<int64_t>(ReadList(ViewSession()).size()); }
  void Empty(int32_t sessionID) override {
    // ReadList returns a copy, so pages can be removed while looping over it. The list page itself
    // stays and is rewritten with a count of zero.
    for (int32_t pageNo : ReadList(sessionID)) LTable->RemovePage(sessionID, pageNo, kType, LTable->TableState());
    WriteList(sessionID, {});
    ++FEmptyCalls;
  }
  // The new page's number becomes the record's ID. An injected failure comes after both the record
  // page and the list are written, so the caller is left with pending changes to cancel and
  // recordID is not set.
  bool AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) override {
    std::vector<int32_t> list = ReadList(sessionID);
    TQLVPage* page = LTable->AddPage(sessionID, kType, LTable->TableState(), false);
    const int32_t pageNo = page->PageNo();
    std::memcpy(Body(page), recordBuffer, static_cast<size_t>(FRecordBufferSize));
    LTable->PutPage(page);
    // Inserted in order, because the binary searches in the other methods need an ascending list:
    // adding page 5 to {3, 8} gives {3, 5, 8}.
    list.insert(std::upper_bound(list.begin(), list.end(), pageNo), pageNo);
    WriteList(sessionID, list);
    if (FFailAddAfterWrite || Poisoned(recordBuffer)) {
      // Cleared before raising, so the flag fails one add only. A poisoned record fails each time
      // it is added.
      FFailAddAfterWrite = false;
      RaiseQLV(kInjectedFailure, "injected failure after the record was written");
    }
    recordID = {pageNo, 0};
    return true;
  }
  bool UpdateRecord(const uint8_t* recordBuffer, const TQLVRecordID& recordID, int32_t sessionID) override {
    const std::vector<int32_t> list = ReadList(sessionID);
    // Unknown records return before the counter below, so FUpdateCalls counts only updates of
    // listed records.
    if (!std::binary_search(list.begin(), list.end(), recordID.PageNo)) return false;
    // The failing call is counted too, and nothing has been written yet: with FFailUpdateOnCall at
    // 2 the first update passes and the second raises with its page untouched. Zero never matches,
    // as the count is already 1 at the first comparison.
    if (++FUpdateCalls == FFailUpdateOnCall) RaiseQLV(kInjectedFailure, "injected update failure");
    TQLVHeldPage page(LTable,
                      LTable->GetPage(sessionID, recordID.PageNo, kType, LTable->TableState(), true, false, false));
    // The page is reported as changed before its bytes are overwritten, the same order WriteList
    // keeps.
    LTable->UpdatePage(sessionID, page.get(), kType, LTable->TableState(), false);
    std::memcpy(Body(page), recordBuffer, static_cast<size_t>(FRecordBufferSize));
    // Unlike the counted failure above, this one leaves the new bytes in the session's page, which
    // tests undoing a half-done update.
    if (Poisoned(recordBuffer)) RaiseQLV(kInjectedFailure, "injected failure after the record was rewritten");
    return true;
  }
  bool DeleteRecord(TQLVRecordID& recordID, int32_t sessionID) override {
    std::vector<int32_t> list = ReadList(sessionID);
    auto it = std::lower_bound(list.begin(), list.end(), recordID.PageNo);
    // lower_bound stops at the first page number not below the wanted one, so equality must still
    // be checked before erasing.
    if (it == list.end() || *it != recordID.PageNo) return false;
    list.erase(it);
    WriteList(sessionID, list);
    LTable->RemovePage(sessionID, recordID.PageNo, kType, LTable->TableState());
    ++FDeleteCalls;
    return true;
  }
  bool IsRecordExists(TQLVRecordID& recordID, int32_t sessionID) override {
    const std::vector<int32_t> list = ReadList(sessionID);
    return std::binary_search(list.begin(), list.end(), recordID.PageNo);
  }
  // Steps by comparing page numbers, not by a remembered index, so it works even if the current
  // record has been deleted. With {3, 8} left after 5 was removed, next from 5 gives 8 and prior
  // gives 3.
  void GetRecordBuffer(TQLVNavigationInfo& nav) override {
    const std::vector<int32_t> list = ReadList(nav.SessionID);
    auto deliver = [&](int32_t pageNo) {
      nav.RecordID = {pageNo, 0};
      // A null buffer asks for the position only; the record page is then not fetched.
      if (nav.RecordBuffer != nullptr) ReadRecord(nav.SessionID, pageNo, nav.RecordBuffer);
      nav.GetRecordResult = grrOK;
    };
    // The result starts as the failure that fits the mode, and only deliver() turns it into grrOK,
    // so each path that finds nothing can simply fall through.
    nav.GetRecordResult = nav.GetRecordMode == grmCurrent ? grrError : (nav.GetRecordMode == grmNext ? grrEOF : grrBOF);
    if (nav.GetRecordMode == grmCurrent) {
      if (std::binary_search(list.begin(), list.end(), nav.RecordID.PageNo)) deliver(nav.RecordID.PageNo);
    } else if (nav.GetRecordMode == grmNext) {
      // FirstPosition means before the first record, so next starts at the beginning; LastPosition
      // means past the last, so next stays at grrEOF. The prior branch mirrors this.
      auto it = nav.FirstPosition ? list.begin() : std::upper_bound(list.begin(), list.end(), nav.RecordID.PageNo);
      if (!nav.LastPosition && it != list.end()) deliver(*it);
    } else {
      auto it = nav.LastPosition ? list.end() : std::lower_bound(list.begin(), list.end(), nav.RecordID.PageNo);
      if (!nav.FirstPosition && it != list.begin()) deliver(*std::prev(it));
    }
  }
  int64_t GetApproximateRecNo(const TQLVRecordID& recordID, int32_t sessionID) override {
    const std::vector<int32_t> list = ReadList(sessionID);
    // Counts from 1. A missing ID gets the place it would take: in {3, 5, 8}, page 5 answers 2,
    // page 6 answers 3 and page 9 answers 4.
    return std::lower_bound(list.begin(), list.end(), recordID.PageNo) - list.begin() + 1;
  }

  // The record bytes as `sessionID` sees them.
  std::vector<uint8_t> Record(int32_t sessionID, int32_t pageNo) {
    std::vector<uint8_t> out(static_cast<size_t>(FRecordBufferSize));
    ReadRecord(sessionID, pageNo, out.data());
    return out;
  }
  std::vector<int32_t> ReadList(int32_t sessionID) {
    TQLVHeldPage page(LTable, LTable->GetPage(sessionID, FListPage, kType, LTable->TableState(), true, false, false));
    const uint8_t* data = Body(page);
    const int32_t count = DecodeFixed<int32_t>(data);
    std::vector<int32_t> list(static_cast<size_t>(count));
    // The count takes the first four body bytes and entry i sits at 4 + 4 * i, so the third page
    // number is at offset 12. WriteList must keep the same layout.
    for (int32_t i = 0; i < count; ++i) list[static_cast<size_t>(i)] = DecodeFixed<int32_t>(data + 4 + 4 * i);
    return list;
  }

  // A record whose Int32 at this offset holds kPoison fails its add or
  // update once its pages are written; -1: none.
  static constexpr int32_t kPoison = -1;
  int32_t FPoisonOffset = -1;
  bool FFailAddAfterWrite = false;
  int32_t FFailUpdateOnCall = 0;  // 1-based; 0 never
  int32_t FUpdateCalls = 0;
  int32_t FDeleteCalls = 0;
  int32_t FEmptyCalls = 0;

 private:
  static constexpr TQLVDBStateType kType = TQLVDBStateType::dbstNone;
  // The page store checks the page signature at the start of every page.
  static constexpr int32_t kBodyOffset = 24;
  static uint8_t* Body(TQLVPage* page) { return page->PageData() + kBodyOffset; }
  static uint8_t* Body(const TQLVHeldPage& page) { return Body(page.get()); }

  bool Poisoned(const uint8_t* recordBuffer) const {
    // A negative offset switches the check off before anything is decoded. Otherwise the offset
    // must leave room for four bytes inside the record buffer.
    return FPoisonOffset >= 0 && DecodeFixed<int32_t>(recordBuffer + FPoisonOffset) == kPoison;
  }
  // Reads without a session see the changing session's pages, if any.
  int32_t ViewSession() const {
    const int32_t active = LTable->Cache()->ActiveSessionID();
    return active >= 0 ? active : 0;
  }
  void WriteList(int32_t sessionID, const std::vector<int32_t>& list) {
    TQLVHeldPage page(LTable, LTable->GetPage(sessionID, FListPage, kType, LTable->TableState(), true, false, false));
    LTable->UpdatePage(sessionID, page.get(), kType, LTable->TableState(), false);
    // Four bytes for the count plus four per record must fit in the body. If the page data were
    // 4096 bytes, 4072 would remain, enough for 1017 records. Entries beyond a shrunken list are
    // not erased; the count hides them.
    if (4 + 4 * static_cast<int64_t>(list.size()) > page->PageDataSize() - kBodyOffset)
      RaiseQLV(kInjectedFailure, "store full");
    uint8_t* data = Body(page);
    EncodeFixed<int32_t>(data, static_cast<int32_t>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) EncodeFixed<int32_t>(data + 4 + 4 * i, list[i]);
  }
  void ReadRecord(int32_t sessionID, int32_t pageNo, uint8_t* out) {
    TQLVHeldPage page(LTable, LTable->GetPage(sessionID, pageNo, kType, LTable->TableState(), true, false, false));
    std::memcpy(out, Body(page), static_cast<size_t>(FRecordBufferSize));
  }

  TQLVTableData* LTable;
  int32_t FListPage = -1;
};

// The transactional table over the paged store, in memory, with its own
// page store and a stored state that plays the file's.
class TAdvancedTestTable : public TQLVAdvancedTableData {
 public:
  explicit TAdvancedTestTable(TQLVDatabaseData* aDatabaseData, bool fileServer = false)
      : TQLVAdvancedTableData(aDatabaseData) {
    FPageStore = std::make_unique<TQLVMemoryPageManager>();
    FCache = std::make_unique<TQLVTableCache>(FPageStore.get(), nullptr);
    FInMemory = true;
    FLockManager = std::make_unique<TQLVTableLockManager>(this, fileServer);
  }
  // FPageStore is a member of this class, so it would be destroyed before the inherited managers
  // and cache. Resetting those here reverses that order.
  ~TAdvancedTestTable() override {
    // The managers and the cache reach the page store while they go.
    FIndexManager.reset();
    FRecordManager.reset();
    FCache.reset();
  }

  // The cast is unchecked and relies on CreateRecordManager installing this type; before that call
  // the result is null.
  TPagedRecordStore* Store() const { return static_cast<TPagedRecordStore*>(FRecordManager.get()); }
  void SetIndexFactory(TQLVIndexFactory factory) {
    FIndexFactory = std::move(factory);
    // Covers a factory set after the index manager exists; CreateIndexManager covers one set
    // earlier.
    if (FIndexManager != nullptr) FIndexManager->SetIndexFactory(FIndexFactory);
  }

  // ---- The stored state, as another process would read it ----
  TQLVTableState LoadTableState() override { return FStoredState; }
  void SaveTableState() override {
    FStoredState = FTableState;
    // Keeps the flags of each save in order, so a test can check the sequence and not just the
    // last value.
    FSavedFlags.push_back(FTableState.TableFailureFlags);
  }
  void LoadMostUpdatedData(int32_t sessionID) override {
    ++FMUDLoads;
    TQLVAdvancedTableData::LoadMostUpdatedData(sessionID);
  }
  void SaveMostUpdatedData(int32_t) override { ++FMUDSaves; }
  void ClearAllRecords(int32_t sessionID) override {
    ++FClearAllCalls;
    FRecordManager->Empty(sessionID);
  }

  TQLVPageManager* GetPageManager() override { return FPageStore.get(); }
  void CreateRecordManager() override {
    // Dropped first, because the argument below is evaluated before SetRecordManager runs and the
    // old store would otherwise still exist while the new one adds its list page.
    FRecordManager.reset();
    SetRecordManager(std::make_unique<TPagedRecordStore>(this, GetRecordBufferSize()));
  }
  void CreateIndexManager(TQLVIndexDefs* indexDefs) override {
    TQLVTableData::CreateIndexManager(indexDefs);
    if (FIndexFactory) FIndexManager->SetIndexFactory(FIndexFactory);
  }
  void CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                   TQLVConstraintDefs* constraintDefs) override {
    CreateSequenceManager();
    CreateFieldManager(fieldDefs);
    CreateIndexManager(indexDefs);
    CreateConstraintManager(constraintDefs);
    CreateAutoincSequences();
    CreateRecordManager();
    // Copied after the record manager is built, since its constructor applies changes to the
    // table.
    FStoredState = FTableState;
    if (cursor != nullptr) InitCursorRecordLayout(cursor);
  }
  void OpenTable(TQLVCursor* cursor) override {
    TQLVTableData::OpenTable(cursor);
    FIsTableOpened = true;
  }
  void CloseTable(TQLVCursor* cursor) override {
    TQLVTableData::CloseTable(cursor);
    // Read after the base call, so the table counts as open while cursors remain in the list.
    FIsTableOpened = !CursorList().empty();
  }
  void AddForeignKey(TQLVCursor*, TQLVConstraintDefForeignKey*) override {}
  TQLVConstraintDefForeignKeyAction* AddForeignKeyAction(TQLVCursor*, TQLVConstraintDefForeignKey*, std::u16string_view,
                                                         int32_t) override {
    return nullptr;
  }
  // The page number alone identifies a record, as the second part of its ID is 0 throughout, so it
  // also serves as the bitmap number and converts back without loss.
  int64_t GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) override { return recordID.PageNo; }
  TQLVRecordID GetRecordIDByBitmapRecNo(int64_t recordNo) override { return {static_cast<int32_t>(recordNo), 0}; }
  int32_t CompareRecordID(const TQLVRecordID& a, const TQLVRecordID& b) override {
    return a.PageNo < b.PageNo ? -1 : (a.PageNo > b.PageNo ? 1 : 0);
  }
  void InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) override {
    const std::vector<int32_t> list = Store()->ReadList(SessionOf(cursor));
    // Record numbers start at 1: in {3, 5, 8}, number 2 selects page 5. Numbers outside the list,
    // such as 0 or 4, leave the cursor where it was.
    if (recNo >= 1 && recNo <= static_cast<int64_t>(list.size())) {
      cursor->SetCurrentRecordID({list[static_cast<size_t>(recNo - 1)], 0});
    }
  }
  int64_t InternalGetRecNo(TQLVCursor* cursor) override {
    return Store()->GetApproximateRecNo(cursor->CurrentRecordID(), SessionOf(cursor));
  }

  TQLVTableState FStoredState;
  std::vector<uint16_t> FSavedFlags;
  int32_t FMUDLoads = 0;
  int32_t FMUDSaves = 0;
  int32_t FClearAllCalls = 0;

 private:
  static int32_t SessionOf(const TQLVCursor* cursor) {
    // A missing cursor or session falls back to session 0, the one the store's constructor uses.
    return cursor != nullptr && cursor->Session() != nullptr ? cursor->Session()->SessionID() : 0;
  }

  std::unique_ptr<TQLVMemoryPageManager> FPageStore;
  TQLVIndexFactory FIndexFactory;
};

// A session that can hold a transaction over one database object.
class TTransactionSession : public test::TInertSession, public TQLVTransactionSession {
 public:
  TTransactionSession(int32_t sessionID, TQLVDatabaseData* databaseData)
      : TInertSession(sessionID), LDatabaseData(databaseData) {}

  TQLVTransaction* SessionTransaction() override { return FTransaction.get(); }
  bool GetInTransaction() const override { return FTransaction != nullptr; }
  void StartTransaction() override { FTransaction = std::make_unique<TQLVTransaction>(this, LDatabaseData); }
  void Commit(bool flushFileBuffers) override {
    // Moved out first, so GetInTransaction() is already false while the commit runs and stays
    // false if it raises. The local then destroys the transaction either way. Call only while a
    // transaction is held.
    std::unique_ptr<TQLVTransaction> transaction = std::move(FTransaction);
    transaction->Commit(flushFileBuffers);
  }
  void Rollback() override {
    std::unique_ptr<TQLVTransaction> transaction = std::move(FTransaction);
    transaction->Rollback();
  }

 private:
  TQLVDatabaseData* LDatabaseData;
  std::unique_ptr<TQLVTransaction> FTransaction;
};

// A database object that owns its transactional test tables.
class TAdvancedTestDatabase : public test::TTestDatabaseData {
 public:
  TAdvancedTestTable& NewAdvancedTable(std::u16string_view name) {
    auto* table = new TAdvancedTestTable(this);
    table->SetTableName(name);
    // The table is handed over as a raw pointer; the returned reference is good only as long as
    // the database keeps the table.
    AddTableData(table);
    return *table;
  }
};

}  // namespace qlv::advtest
