// Compaction, repair, copy and change of settings of a disk database: the
// refusals before anything is made, the rebuilt file with the same tables,
// rows and keys, and a source that survives every failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/TableTestSupport.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVBackup.h"
#include "engine/base/QLVNameHash.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/streams/QLVTempFileStream.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVLocalSession.h"
#include "support/ChildProcessTestSupport.h"
#include "support/FaultFileSystem.h"

namespace qlv {
namespace {

// Passes every call on and keeps the paths of the files made or renamed to.
class TRebuildRecordingFileSystem : public QLVFileSystem {
 public:
  std::vector<std::string> Made;
  std::unique_ptr<QLVFileHandle> Create(const std::string& path, int& error) override {
    Made.push_back(path);
    return Default().Create(path, error);
  }
  std::unique_ptr<QLVFileHandle> CreateBeside(const std::string& path, int32_t mode, int& error) override {
    Made.push_back(path);
    return Default().CreateBeside(path, mode, error);
  }
  std::unique_ptr<QLVFileHandle> Open(const std::string& path, QLVFileAccess access, bool exclusive,
                                      int& error) override {
    return Default().Open(path, access, exclusive, error);
  }
  std::unique_ptr<QLVFileHandle> OpenBeside(const std::string& path, QLVFileAccess access, int& error) override {
    return Default().OpenBeside(path, access, error);
  }
  bool Exists(const std::string& path) override { return Default().Exists(path); }
  bool Delete(const std::string& path, int& error) override { return Default().Delete(path, error); }
  bool Rename(const std::string& oldPath, const std::string& newPath, int& error) override {
    Made.push_back(newPath);
    return Default().Rename(oldPath, newPath, error);
  }
  bool Replace(const std::string& oldPath, const std::string& newPath, int& error) override {
    Made.push_back(newPath);
    return Default().Replace(oldPath, newPath, error);
  }
  bool Exchange(const std::string& path1, const std::string& path2, int& error) override {
    Made.push_back(path1);
    Made.push_back(path2);
    return Default().Exchange(path1, path2, error);
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>& names, int& error) override {
    return Default().ListFolder(folder, names, error);
  }
};

// The device of the file system that holds `path`; 0 when it cannot be told.
dev_t RebuildDeviceOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

class QLVDatabaseRebuildTest : public componenttest::TTableTest {
 protected:
  void TearDown() override {
    TTableTest::TearDown();
    SetDiskDatabaseFileSystem(nullptr);
    SetBackupFileSystem(nullptr);
  }

  // "db" on db.qdb, exclusive: t(id, name, pad) with `rows` rows, every
  // other one deleted when `halve`; orders and lines with a key between
  // them.
  void MakeSource(int32_t rows, bool halve) {
    FDatabase = FileDatabase("db", "db.qdb");
    FDatabase->SetExclusive(true);
    FDatabase->CreateDatabase();
    FDatabase->Open();
    CreateTable(u"t", 200);
    Fill(rows);
    if (halve) DeleteRows([](int32_t id) { return id % 2 == 0; });
    CreateOrdersAndLines();
    FDatabase->Close();
  }
  // The files in the test folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FDir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<int32_t> RowsOf(const std::u16string& name, const std::string& databaseName = "db") {
    TQLVTable table;
    table.SetDatabaseName(databaseName);
    table.SetTableName(name);
    table.Open();
    std::vector<int32_t> ids = ShownIDs(table);
    table.Close();
    return ids;
  }
  // What the rebuilt database must hold: t's rows and lines' key on orders.
  void ExpectContent(const std::vector<int32_t>& ids, const std::string& databaseName = "db") {
    EXPECT_EQ(RowsOf(u"t", databaseName), ids);
    TQLVTable lines;
    lines.SetDatabaseName(databaseName);
    lines.SetTableName(u"lines");
    lines.Open();
    ASSERT_EQ(lines.ForeignKeyDefs().Count(), 1);
    EXPECT_EQ(lines.ForeignKeyDefs().Items(0)->Name, u"fk_order");
    EXPECT_EQ(lines.ForeignKeyDefs().Items(0)->ReferencedTableName, u"orders");
    lines.Close();
  }
  // Where table `name` of the open source's file keeps its definition: the
  // file position of its first metadata page and the page header's size.
  std::pair<int64_t, int32_t> MetadataAt(const std::u16string& name) {
    auto* session = dynamic_cast<TQLVLocalSession*>(FDatabase->Handle());
    auto* data = session != nullptr ? dynamic_cast<TQLVDiskDatabaseData*>(session->DatabaseData()) : nullptr;
    if (data == nullptr) {
      ADD_FAILURE() << "no disk database";
      return {0, 0};
    }
    TQLVTableListItem item;
    TQLVTableListLock lock(*data, false, 1);
    data->TableListFile()->Load();
    EXPECT_TRUE(data->GetTableItemIfExists(WideNameCRC(name, true), name, item));
    lock.Release(2);
    return {data->DiskPageManager()->GetPageFilePosition(item.MetaDataFilePageNo),
            data->DiskPageManager()->PageHeaderSize()};
  }
  // MakeSource with a further table "broken" whose definition cannot be
  // read (its metadata file's signature, past the page header, flipped);
  // answers the damaged file's bytes.
  std::string MakeSourceWithBrokenTable(int32_t rows) {
    MakeSource(rows, false);
    FDatabase->Open();
    CreateTable(u"broken");
    Fill(3, u"broken");
    const auto [metadataAt, headerSize] = MetadataAt(u"broken");
    FDatabase->Close();
    std::string byte = test::ReadFileBytes(PathOf("db.qdb")).substr(static_cast<size_t>(metadataAt + headerSize), 1);
    byte[0] = static_cast<char>(byte[0] ^ 0xA5);
    test::PatchFileBytes(PathOf("db.qdb"), metadataAt + headerSize, byte);
    return test::ReadFileBytes(PathOf("db.qdb"));
  }
  static std::vector<int32_t> Odd(int32_t rows) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= rows; id += 2) ids.push_back(id);
    return ids;
  }
};

TEST_F(QLVDatabaseRebuildTest, RefusalsComeBeforeAnyFile) {
  MakeSource(4, false);
  const std::vector<std::string> files = Files();
  FDatabase->SetExclusive(false);
  test::ExpectCode(10743, [&] { FDatabase->CompactDatabase(); });
  test::ExpectCode(10743, [&] { FDatabase->RepairDatabase(false); });
  test::ExpectCode(10743, [&] { FDatabase->ChangeDatabaseSettings(nullptr, nullptr); });
  EXPECT_EQ(Files(), files);

  TQLVDatabase* memory = new TQLVDatabase(FForm.get());
  memory->SetDatabaseName("MEMORY");
  memory->SetInMemory(true);
  test::ExpectCode(10740, [&] { memory->CompactDatabase(); });
  test::ExpectCode(10741, [&] { memory->RepairDatabase(false); });
  test::ExpectCode(50029, [&] { memory->ChangeDatabaseSettings(nullptr, nullptr); });
  EXPECT_EQ(Files(), files);
}

TEST_F(QLVDatabaseRebuildTest, CompactionShrinksTheFileAndKeepsTheContent) {
  constexpr int32_t kRows = 400;
  MakeSource(kRows, true);
  const auto before = std::filesystem::file_size(PathOf("db.qdb"));
  std::vector<double> progress;
  FDatabase->OnProgress = [&](TComponent&, double value, TQLVDatabaseOperation operation, bool&) {
    EXPECT_EQ(operation, dbopCompact);
    progress.push_back(value);
  };
  FDatabase->CompactDatabase();
  EXPECT_FALSE(FDatabase->Connected());
  EXPECT_LT(std::filesystem::file_size(PathOf("db.qdb")), before);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  // Nothing beside the database but its journal.
  EXPECT_EQ(Files(), (std::vector<std::string>{"db.qdb", "db.qdb-journal"}));
  FDatabase->Open();
  ExpectContent(Odd(kRows));
}

// The engine's temporary folder is on another file system than the
// database: the new file is still made beside the source, so the final
// move is a rename within its folder. The database goes to tmpfs, or to
// the working folder when the temporary folder is on tmpfs itself (the
// "compaction, temporary folder on tmpfs" ctest runs this with TMPDIR
// there).
TEST_F(QLVDatabaseRebuildTest, CompactionWorksBesideTheSourceAcrossFileSystems) {
  std::string folder;
  for (const std::string& candidate : {std::string("/dev/shm"), std::filesystem::current_path().string()}) {
    if (RebuildDeviceOf(candidate) == 0 || RebuildDeviceOf(candidate) == RebuildDeviceOf(EngineTempFolder())) continue;
    folder = candidate + "/qlvdb-XXXXXX";
    if (::mkdtemp(folder.data()) != nullptr) break;
    folder.clear();
  }
  if (folder.empty()) GTEST_SKIP() << "no folder beside " << EngineTempFolder() << " on another file system";
  std::filesystem::remove_all(FDir);
  FDir = folder + "/";
  constexpr int32_t kRows = 200;
  MakeSource(kRows, true);
  const auto before = std::filesystem::file_size(PathOf("db.qdb"));
  TRebuildRecordingFileSystem fs;
  SetDiskDatabaseFileSystem(&fs);
  FDatabase->CompactDatabase();
  SetDiskDatabaseFileSystem(nullptr);
  ASSERT_FALSE(fs.Made.empty());
  for (const std::string& path : fs.Made) EXPECT_TRUE(path.starts_with(FDir)) << path;
  EXPECT_LT(std::filesystem::file_size(PathOf("db.qdb")), before);
  EXPECT_EQ(Files(), (std::vector<std::string>{"db.qdb", "db.qdb-journal"}));
  FDatabase->Open();
  ExpectContent(Odd(kRows));
}

TEST_F(QLVDatabaseRebuildTest, AFailedSwapLeavesTheSourceAndNoNewFile) {
  MakeSource(20, false);
  // The one rename that replaces the source fails: the source stays.
  {
    test::FaultFileSystem fs;
    fs.Plan().failRenameAt = 1;
    SetDiskDatabaseFileSystem(&fs);
    const std::string text = test::ExpectCode(10739, [&] { FDatabase->CompactDatabase(); });
    EXPECT_NE(text.find("Cannot put the new file in place of database file"), std::string::npos) << text;
    SetDiskDatabaseFileSystem(nullptr);
    EXPECT_EQ(Files(), (std::vector<std::string>{"db.qdb", "db.qdb-journal"}));
    FDatabase->Open();
    ExpectContent({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    FDatabase->Close();
  }
}

TEST_F(QLVDatabaseRebuildTest, AnAbortAtTheStartLeavesNoNewFile) {
  MakeSource(4, false);
  const std::vector<std::string> files = Files();
  FDatabase->OnProgress = [&](TComponent&, double, TQLVDatabaseOperation operation, bool& abort) {
    EXPECT_EQ(operation, dbopCopy);
    abort = true;
  };
  std::string log;
  EXPECT_FALSE(FDatabase->CopyDatabase(log, PathOf("copy.qdb"), u""));
  EXPECT_TRUE(log.ends_with("\r\nOperation aborted")) << log;
  EXPECT_EQ(Files(), files);

  FDatabase->OnProgress = nullptr;
  EXPECT_TRUE(FDatabase->CopyDatabase(log, "", AnsiToWide(PathOf("copy.qdb")))) << log;
  TQLVDatabase* copy = FileDatabase("copy", "copy.qdb");
  copy->Open();
  ExpectContent({1, 2, 3, 4}, "copy");
  copy->Close();
  FDatabase->Open();
  ExpectContent({1, 2, 3, 4});
}

// What interrupted swaps left beside the database goes with the next
// compaction: new files and their journals, not a file a writer still holds
// nor names that only look alike.
TEST_F(QLVDatabaseRebuildTest, LeftoversOfInterruptedSwapsGoAndAHeldFileStays) {
  MakeSource(4, false);
  for (const char* name : {"db.qdb.new~0", "db.qdb.new~0-journal", "db.qdb.new~1", "db.qdb.new~7-journal",
                           "db.qdb.new~x", "db.qdb.old~0", "other.qdb.new~0"})
    test::WriteFileBytes(PathOf(name), "left");
  int error = 0;
  std::unique_ptr<QLVFileHandle> writer =
      QLVFileSystem::Default().Open(PathOf("db.qdb.new~1"), QLVFileAccess::ReadWrite, true, error);
  ASSERT_TRUE(writer) << error;
  FDatabase->CompactDatabase();
  EXPECT_EQ(Files(), (std::vector<std::string>{"db.qdb", "db.qdb-journal", "db.qdb.new~1", "db.qdb.new~x",
                                                "db.qdb.old~0", "other.qdb.new~0"}));
  writer->Close();
  FDatabase->Open();
  ExpectContent({1, 2, 3, 4});
}

// Repairs through the table driver (false) and with low-level access.
class QLVDatabaseRepairTest : public QLVDatabaseRebuildTest, public ::testing::WithParamInterface<bool> {};

// One table whose definition cannot be read: the repair leaves it out,
// names it, keeps every other table and the original file.
TEST_P(QLVDatabaseRepairTest, AnUnreadableTableIsLeftOutAndTheOriginalKept) {
  const std::string damaged = MakeSourceWithBrokenTable(10);

  std::string log;
  EXPECT_TRUE(FDatabase->RepairDatabase(log, GetParam())) << log;
  const std::string keptPrefix = "Tables left out: 'broken'; the original database file is kept as '";
  const size_t kept = log.find(keptPrefix);
  ASSERT_NE(kept, std::string::npos) << log;
  const size_t nameAt = kept + keptPrefix.size();
  const std::string keptPath = log.substr(nameAt, log.find('\'', nameAt) - nameAt);
  EXPECT_EQ(test::ReadFileBytes(keptPath), damaged);

  FDatabase->Open();
  std::vector<std::u16string> names;
  MakeTable().GetTableNames(names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"lines", u"orders", u"t"}));
  ExpectContent({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
}

INSTANTIATE_TEST_SUITE_P(Access, QLVDatabaseRepairTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LowLevel" : "TableDriver"; });

TEST_F(QLVDatabaseRebuildTest, NewSettingsKeepTablesRowsAndKeys) {
  MakeSource(30, false);
  TQLVOptionsEditor options;
  options.Assign(FDatabase->Options());
  options.SetPageSize(8192);
  EXPECT_TRUE(FDatabase->ChangeDatabaseSettings(&options, nullptr));
  FDatabase->Open();
  EXPECT_EQ(FDatabase->Options().PageSize(), 8192u);
  std::vector<int32_t> ids(30);
  for (int32_t i = 0; i < 30; ++i) ids[static_cast<size_t>(i)] = i + 1;
  ExpectContent(ids);
}

// A process killed at each step of a rebuild or restore, above all at
// each rename and delete of its swap: the path opens afterwards with every
// committed row, and what the killed processes left beside it is gone once
// the same operation has run again.
class QLVDatabaseKilledSwapTest : public QLVDatabaseRebuildTest {
 protected:
  using TFiles = std::map<std::string, std::string>;
  TFiles Snapshot() const {
    TFiles files;
    for (const std::string& name : Files()) files[name] = test::ReadFileBytes(PathOf(name));
    return files;
  }
  // Puts the snapshot's files back; others (what killed runs left) stay.
  void PutBack(const TFiles& files) {
    for (const auto& [name, bytes] : files) test::WriteFileBytes(PathOf(name), bytes);
  }
  // `operation` in a child whose file systems count events and kill it as
  // event `killAt` starts (INT_MAX: never); the events it counted when it
  // was not killed, -1 when it was.
  int RunInChild(const std::function<void()>& operation, int killAt) {
    test::TChild child([&](test::TChild& self) {
      test::FaultFileSystem fs;
      fs.Plan().killAt = killAt;
      SetDiskDatabaseFileSystem(&fs);
      SetBackupFileSystem(&fs);
      operation();
      self.Answer(std::to_string(fs.Plan().events));
      return 0;
    });
    EXPECT_TRUE(child.Started());
    const std::string reply = child.Reply();
    child.Wait();
    return reply.empty() ? -1 : std::stoi(reply);
  }
  // Kills `operation` at each of its last `tail` events and at some
  // earlier ones; after each kill `check` runs on the database at the path.
  void KillThroughout(const std::function<void()>& operation, const std::function<void()>& check, int tail) {
    const TFiles start = Snapshot();
    const int events = RunInChild(operation, INT_MAX);
    ASSERT_GT(events, 0);
    const int tailStart = std::max(1, events - tail);
    std::vector<int> kills;
    for (int k = 1; k < tailStart; k += std::max(1, tailStart / 2)) kills.push_back(k);
    for (int k = tailStart; k <= events; ++k) kills.push_back(k);
    for (int k : kills) {
      SCOPED_TRACE("killed at event " + std::to_string(k) + " of " + std::to_string(events));
      PutBack(start);
      EXPECT_EQ(RunInChild(operation, k), -1);
      FDatabase->Open();
      check();
      FDatabase->Close();
      if (HasFailure()) return;
    }
    PutBack(start);
    operation();
    for (const std::string& name : Files()) EXPECT_EQ(name.find(".new~"), std::string::npos) << name;
    FDatabase->Open();
    check();
    FDatabase->Close();
  }
  static std::vector<int32_t> All(int32_t rows) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= rows; ++id) ids.push_back(id);
    return ids;
  }
};

TEST_F(QLVDatabaseKilledSwapTest, CompactionAndSettingsChanges) {
  MakeSource(12, false);
  KillThroughout([&] { FDatabase->CompactDatabase(); }, [&] { ExpectContent(All(12)); }, 4);
  TQLVOptionsEditor options;
  options.Assign(FDatabase->Options());
  options.SetPageSize(8192);
  KillThroughout([&] { EXPECT_TRUE(FDatabase->ChangeDatabaseSettings(&options, nullptr)); },
                 [&] { ExpectContent(All(12)); }, 4);
}

TEST_F(QLVDatabaseKilledSwapTest, ARepairThatKeepsTheOriginal) {
  MakeSourceWithBrokenTable(12);
  KillThroughout(
      [&] {
        std::string log;
        EXPECT_TRUE(FDatabase->RepairDatabase(log, false)) << log;
      },
      [&] { ExpectContent(All(12)); }, 4);
}

TEST_F(QLVDatabaseKilledSwapTest, Restore) {
  MakeSource(12, false);
  FDatabase->Backup(PathOf("db.qbk"));
  KillThroughout([&] { FDatabase->Restore(PathOf("db.qbk")); }, [&] { ExpectContent(All(12)); }, 4);
}

}  // namespace
}  // namespace qlv
