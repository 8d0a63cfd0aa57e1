// A disk database made and opened the way its owner does: the page store,
// the system directory at page 3, the active-session file, and the table
// list and stored-function files (empty internal files of types 7 and 17).
#pragma once

#include <memory>
#include <string>

#include "engine/storage/QLVActiveSessionFile.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "storage/DiskTestSupport.h"

namespace qlv::test {

inline constexpr TQLVLockParams kDatabaseLockParams{10, 10};

struct DiskDatabaseSettings {
  uint32_t MaxSessionCount = 5;
  uint16_t PageSize = 4096;
  uint16_t ExtentPageCount = 8;
  TQLVCryptoInfo Crypto{};
};

// One open database: what its owner keeps.
struct OpenDiskDatabase {
  std::unique_ptr<TQLVDiskPageManager> Manager;
  std::unique_ptr<TQLVSystemDirectory> Directory;
  std::unique_ptr<TQLVActiveSessionFile> Sessions;
  std::unique_ptr<TQLVInternalDBFile> TableList;

  ~OpenDiskDatabase() {
    TableList.reset();
    Sessions.reset();
    Directory.reset();
    Manager.reset();
  }
};

inline int32_t CreateEmptySystemFile(TQLVDiskPageManager& manager, TQLVPageTypeID type) {
  TQLVInternalDBFile file(&manager, static_cast<uint16_t>(type), -1, false, false, nullptr);
  file.CreateFile(0, -1, TQLVDBStateType::dbstNone, 0);
  return file.StartPageNo();
}

// Creates the database at `path` and closes it.
inline void CreateDiskDatabase(const std::string& path, const DiskDatabaseSettings& settings = {}) {
  TQLVDiskPageManager manager(kDatabaseLockParams);
  manager.CryptoInfo() = settings.Crypto;
  manager.CreateAndOpenDatabase(path, u"", settings.MaxSessionCount, settings.PageSize, settings.ExtentPageCount, true);
  TQLVSystemDirectory directory(&manager);
  TQLVActiveSessionFile sessions(&manager, kDatabaseLockParams);
  directory.CreateDirectory();
  directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(static_cast<int32_t>(settings.MaxSessionCount)));
  directory.CreateFile(dbftTablesList, CreateEmptySystemFile(manager, TQLVPageTypeID::ptTableList));
  directory.CreateFile(dbftStoredFunctionManager, CreateEmptySystemFile(manager, TQLVPageTypeID::ptStoredFunctions));
  directory.SaveDirectory();
  manager.FlushFileBuffers();
  manager.CloseDatabase();
}

// Opens the database at `path`: the directory first, then the files it names.
inline std::unique_ptr<OpenDiskDatabase> OpenDiskDatabaseAt(const std::string& path, bool exclusive,
                                                            const TQLVCryptoInfo& crypto = {}) {
  auto db = std::make_unique<OpenDiskDatabase>();
  db->Manager = std::make_unique<TQLVDiskPageManager>(kDatabaseLockParams);
  db->Manager->CryptoInfo() = crypto;
  bool readOnly = false;
  db->Manager->OpenDatabase(path, u"", readOnly, exclusive, false);
  db->Directory = std::make_unique<TQLVSystemDirectory>(db->Manager.get());
  db->Directory->LoadDirectory();
  db->Sessions = std::make_unique<TQLVActiveSessionFile>(db->Manager.get(), kDatabaseLockParams);
  db->Sessions->OpenFile(db->Directory->GetFileFirstPageNo(dbftActiveSessionsList));
  db->TableList = std::make_unique<TQLVInternalDBFile>(
      db->Manager.get(), static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, false, false, nullptr);
  db->TableList->OpenFile(db->Directory->GetFileFirstPageNo(dbftTablesList));
  return db;
}

}  // namespace qlv::test
