// Disk databases for the tests of the layers above storage: a folder of
// their own, a new database laid out the way its owner makes one (page
// store, system directory at page 3, active-session file, empty table list,
// then whatever files the caller adds), whole-file bytes, and the outside
// maker of old-format files (tests/data/storage/db_file.py).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "engine/storage/QLVActiveSessionFile.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVSystem.h"
#include "support/TestPaths.h"

namespace qlv::test {

inline constexpr TQLVLockParams kDiskLockParams{10, 10};

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void PatchFileBytes(const std::string& path, int64_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs db_file.py and answers its output ("ok" when it passed).
inline std::string RunDbFileTool(const std::string& command, const std::string& path, const std::string& extra = {}) {
  const std::string line = "python3 '" + std::string(QLV_TEST_DATA_DIR) + "/storage/db_file.py' " + command + " '" +
                           path + "'" + (extra.empty() ? "" : " '" + extra + "'") + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// One open database: the page store and the directory its owner keeps.
struct TDiskDatabase {
  std::unique_ptr<TQLVDiskPageManager> Manager;
  std::unique_ptr<TQLVSystemDirectory> Directory;

  ~TDiskDatabase() {
    Directory.reset();
    Manager.reset();
  }
};

using TAddSystemFiles = std::function<void(TQLVDiskPageManager&, TQLVSystemDirectory&)>;

// Creates the database at `path` and closes it; `addFiles` registers
// further system files before the directory is saved.
inline void CreateDiskDatabaseFile(const std::string& path, const TAddSystemFiles& addFiles = {}) {
  TQLVDiskPageManager manager(kDiskLockParams);
  manager.CreateAndOpenDatabase(path, u"", 5, 4096, 8, true);
  TQLVSystemDirectory directory(&manager);
  TQLVActiveSessionFile sessions(&manager, kDiskLockParams);
  directory.CreateDirectory();
  directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(5));
  TQLVInternalDBFile tableList(&manager, static_cast<uint16_t>(TQLVPageTypeID::ptTableList), -1, false, false, nullptr);
  tableList.CreateFile(0, -1, TQLVDBStateType::dbstNone, 0);
  directory.CreateFile(dbftTablesList, tableList.StartPageNo());
  if (addFiles) addFiles(manager, directory);
  directory.SaveDirectory();
  manager.FlushFileBuffers();
  manager.CloseDatabase();
}

// Opens the database at `path` (shared) and loads its directory; no
// directory is loaded when `loadDirectory` is false.
inline std::unique_ptr<TDiskDatabase> OpenDiskDatabaseFile(const std::string& path, bool loadDirectory = true,
                                                           bool exclusive = false) {
  auto db = std::make_unique<TDiskDatabase>();
  db->Manager = std::make_unique<TQLVDiskPageManager>(kDiskLockParams);
  bool readOnly = false;
  db->Manager->OpenDatabase(path, u"", readOnly, exclusive, false);
  db->Directory = std::make_unique<TQLVSystemDirectory>(db->Manager.get());
  if (loadDirectory) db->Directory->LoadDirectory();
  return db;
}

class TDiskTestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = TempFolder() + "qlvdb-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl + "/";
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(FDir)) fs::remove(QLVFile::SidecarPathFor(entry.path()));
    fs::remove_all(FDir);
  }
  std::string PathOf(const std::string& name) const { return FDir + name; }

  std::string FDir;
};

}  // namespace qlv::test
