// Disk tables for tests: a disk database object with look-ups for the
// tests, sessions that create or connect to a database file, and cursors to
// drive the tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/QLVNameHash.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/storage/QLVTableListFile.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVDiskTableData.h"
#include "engine/values/QLVFieldTypes.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/InertSession.h"
#include "tests/support/TestTableData.h"

namespace qlv::test {

// A disk database object with what the tests ask of it.
class TDiskTestDatabase : public TQLVDiskDatabaseData {
 public:
  TQLVDiskTableData* Table(TQLVCursor& cursor) {
    return static_cast<TQLVDiskTableData*>(FindOrCreateTableData(cursor));
  }
  // The item as the stored list holds it.
  bool StoredItem(std::u16string_view name, TQLVTableListItem& item) {
    TQLVTableListLock lock(*this, false, 1);
    TableListFile()->Load();
    const bool found = GetTableItemIfExists(WideNameCRC(name, true), name, item);
    lock.Release(2);
    return found;
  }
};

// A session whose transaction flag and password the test sets.
class TDiskTestSession : public TInertSession {
 public:
  TDiskTestSession(const std::string& path, bool exclusive) : TInertSession(-1) {
    FCryptoParams = &FCrypto;
    SetDatabaseFileName(path);
    SetLockParams(kDiskLockParams);
    SetExclusive(exclusive);
    TQLVOptions options;
    options.MaxSessionCount = 5;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 10;
    SetOptions(options);
  }
  ~TDiskTestSession() override { FCryptoParams = nullptr; }
  bool GetInTransaction() const override { return FInTransaction; }
  void UsePassword(const std::string& password) {
    FCrypto.Password = password;
    FCrypto.CryptoAlgorithm = craRijndael_256;
    FCrypto.CryptoMode = acmCTS;
  }

  bool FInTransaction = false;
  TQLVCryptoInfo FCrypto;
};

// A cursor of `session` on table `name`.
inline std::unique_ptr<TTestCursor> DiskCursor(TQLVBaseSession* session, std::u16string_view name,
                                               bool exclusive = false) {
  auto cursor = std::make_unique<TTestCursor>(session);
  cursor->SetTableName(name);
  cursor->SetExclusive(exclusive);
  return cursor;
}

}  // namespace qlv::test
