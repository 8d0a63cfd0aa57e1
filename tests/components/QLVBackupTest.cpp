// Backup files: their bytes, read back by an outside script; restores of
// every packed form; and the promise that a failed, damaged or aborted
// operation leaves the earlier backup or the database as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "components/DataSetTestSupport.h"
#include "engine/base/QLVCoding.h"
#include "engine/components/QLVBackup.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVJournal.h"
#include "platform/os/QLVClock.h"
#include "support/FaultFileSystem.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;

// Gives the backup tests a filled, closed database in the test folder, plus the means to compare
// whole files and folder listings. Tests usually record the bytes before an operation and compare
// them afterwards. The component has to be closed for a backup, since Backup refuses an open one.
class QLVBackupTest : public componenttest::TDataSetTest {
 protected:
  void TearDown() override {
    // The file system set for backups outlives the test body, while the fault injectors handed to
    // it are locals of the tests. Resetting it here also covers a test that an ASSERT ended early.
    SetBackupFileSystem(nullptr);
    TDataSetTest::TearDown();
  }

  // "db" on t.qdb with t (`rows` rows) and u (empty), closed.
  TQLVDatabase& FilledDatabase(TDataStore store = TDataStore::Plain, int32_t rows = 300) {
    MakeDatabase(store);
    CreateTable(u"t");
    Fill(rows);
    CreateTable(u"u");
    // Closing comes last because Backup raises on an open database, and because the tests read the
    // file's bytes from disk afterwards.
    FDatabase->Close();
    return *FDatabase;
  }
  std::string DatabaseBytes() const { return test::ReadFileBytes(PathOf("t.qdb")); }
  // A set of bare names makes listings comparable whatever order the directory is read in, so a
  // temporary file or journal left over shows up as a difference.
  std::set<std::string> FolderFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FDir)) names.insert(entry.path().filename());
    return names;
  }
  // These parameters belong to the backup and are separate from the database's own CryptoParams,
  // so a plain database can have an encrypted backup and an encrypted database a backup under
  // another cipher.
  static void SetBackupCipher(TQLVDatabase& db, const std::string& password) {
    db.BackupParams().CryptoParams().SetCryptoAlgorithm(craTwofish_256);
    db.BackupParams().CryptoParams().SetCryptoMode(acmCBC);
    db.BackupParams().CryptoParams().SetPassword(password);
  }
  // Runs backup_file.py over `backup` and the database file.
  std::string RunBackupScript(const std::string& backup) {
    // Error output is folded into the result, so when the script fails its message appears in the
    // failed comparison.
    const std::string line = "python3 '" + std::string(QLV_TEST_DATA_DIR) + "/components/backup_file.py' '" +
                             backup + "' '" + PathOf("t.qdb") + "' 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // The trailing newlines of the script's output are gone by now, so the expected texts carry
    // none.
    return out;
  }
  // b.qbk made, then the database changed: what an operation that fails
  // must leave.
  struct TBackedUp {
    std::string Backup;
    std::string Database;
    std::set<std::string> Files;
  };
  // The ten rows added to u after the backup make the two states differ: a failed operation that
  // replaced either file would change its bytes. Database and Files are read after Close, when the
  // change is on disk.
  TBackedUp BackupThenChange(TQLVDatabase& db) {
    db.Backup(PathOf("b.qbk"));
    TBackedUp state;
    state.Backup = test::ReadFileBytes(PathOf("b.qbk"));
    db.Open();
    Fill(10, u"u");
    db.Close();
    state.Database = DatabaseBytes();
    state.Files = FolderFiles();
    return state;
  }
  // Keeps the order of the list, so a comparison checks the sequence of the names as well as their
  // presence.
  std::vector<std::u16string> Tables(TQLVDatabase& db) {
    TQLVWideStringList list;
    db.GetTablesList(&list);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.GetStrings(i));
    return names;
  }
};

TEST_F(QLVBackupTest, APlainBackupIsTheHeaderTheInfoBlockAndTheFileByteForByte) {
  TQLVDatabase& db = FilledDatabase();
  db.BackupParams().SetDescription(u"Nightly \u00e9");
  // Read before the backup so that the stored date can be bracketed between two readings of the
  // same clock.
  const double before = NowLocal();
  db.Backup(PathOf("b.qbk"));
  const std::string file = DatabaseBytes();
  const std::string backup = test::ReadFileBytes(PathOf("b.qbk"));
  // The fixed part takes 306 bytes. This has to be an ASSERT, because the decoding below reads at
  // fixed offsets and would run past a shorter file.
  ASSERT_GT(backup.size(), 306u);
  const auto* p = reinterpret_cast<const uint8_t*>(backup.data());
  EXPECT_EQ(backup.substr(0, 4), "QLVB");
  EXPECT_EQ(DecodeFixed<int32_t>(p + 4), 102400);
  // Bytes 8 and 9 hold the compression algorithm and its mode: 0 and 1 here, 1 and 6 in the ZLIB
  // test below.
  EXPECT_EQ(p[8], 0);
  EXPECT_EQ(p[9], 1);
  // The area for the cipher runs from byte 10 up to the date at 278 (10 + 268) and is all zero
  // when the backup has no cipher.
  EXPECT_EQ(backup.substr(10, 268), std::string(268, '\0'));
  EXPECT_GE(DecodeFixed<double>(p + 278), before - 1e-6);
  EXPECT_LE(DecodeFixed<double>(p + 278), NowLocal() + 1e-6);
  EXPECT_EQ(DecodeFixed<int64_t>(p + 286), static_cast<int64_t>(file.size()));
  EXPECT_EQ(DecodeFixed<int32_t>(p + 294), 2);
  // The description is counted in bytes, not characters: nine characters at two bytes make 18.
  EXPECT_EQ(DecodeFixed<int32_t>(p + 298), 18);
  // The lengths are given because the literals contain zero bytes, at which a plain conversion
  // would stop. The block is the description's size (4 bytes), its text (18) and the table names,
  // each ended by a line break (6), 28 in all.
  const std::string info = std::string("\x12\0\0\0", 4) + std::string("N\0i\0g\0h\0t\0l\0y\0 \0\xe9\0", 18) + "t\r\nu\r\n";
  ASSERT_EQ(DecodeFixed<int32_t>(p + 302), static_cast<int32_t>(info.size()));
  EXPECT_EQ(backup.substr(306, info.size()), info);
  // Without compression the database file follows directly, here at 306 + 28 = 334. Comparing
  // inside EXPECT_TRUE keeps a mismatch from printing both files.
  EXPECT_TRUE(backup.substr(306 + info.size()) == file);

  TQLVWideStringList tables;
  const TQLVBackupInfo got = db.GetBackupInfo(PathOf("b.qbk"), &tables);
  EXPECT_EQ(got.Description, u"Nightly \u00e9");
  EXPECT_EQ(got.TableCount, 2);
  EXPECT_EQ(got.FileSize, static_cast<int64_t>(file.size()));
  // Exact equality holds because the same stored double is read back, with no conversion through
  // text.
  EXPECT_EQ(got.Date, DecodeFixed<double>(p + 278));
  EXPECT_FALSE(got.Encrypted);
  EXPECT_EQ(tables.GetText(), u"t\r\nu\r\n");
  EXPECT_TRUE(db.IsQuendalBackupFile(PathOf("b.qbk")));
  // The path can come as the first argument or, with that one empty, as the second, wide one.
  EXPECT_TRUE(db.IsQuendalBackupFileCryptoParamsValid("", WideFromPath(PathOf("b.qbk"))));
  EXPECT_FALSE(db.Connected());
}

TEST_F(QLVBackupTest, ADatabaseWithoutTablesHasAFourByteInfoBlock) {
  MakeDatabase(TDataStore::Plain);
  FDatabase->Close();
  FDatabase->Backup("", WideFromPath(PathOf("b.qbk")));
  const std::string backup = test::ReadFileBytes(PathOf("b.qbk"));
  const auto* p = reinterpret_cast<const uint8_t*>(backup.data());
  EXPECT_EQ(DecodeFixed<int32_t>(p + 294), 0);
  EXPECT_EQ(DecodeFixed<int32_t>(p + 298), 0);
  // With no description and no tables the block shrinks to the description's size field alone, and
  // that field is zero.
  EXPECT_EQ(DecodeFixed<int32_t>(p + 302), 4);
  EXPECT_EQ(backup.substr(306, 4), std::string(4, '\0'));
  // The script reports blocks=0 because an uncompressed file is stored whole, not cut into blocks.
  EXPECT_EQ(RunBackupScript(PathOf("b.qbk")),
            "QLVB 102400 0 1 crypto=0 size=" + std::to_string(DatabaseBytes().size()) +
                " tables=0 description= names= blocks=0 equal=True");
}

TEST_F(QLVBackupTest, AnOutsideScriptInflatesAZlibBackupIntoTheFile) {
  TQLVDatabase& db = FilledDatabase(TDataStore::Plain, 3000);
  db.BackupParams().SetCompressionAlgorithm(caZLIB);
  db.BackupParams().SetCompressionMode(6);
  db.BackupParams().SetBlockSize(4096);
  db.BackupParams().SetDescription(u"z");
  db.Backup(PathOf("b.qbk"));
  const size_t size = DatabaseBytes().size();
  // The block count is the file size divided by 4096 and rounded up: 10000 bytes would give (10000
  // + 4095) / 4096 = 3, the last block being a short one.
  EXPECT_EQ(RunBackupScript(PathOf("b.qbk")), "QLVB 4096 1 6 crypto=0 size=" + std::to_string(size) +
                                                  " tables=2 description=z names=t,u blocks=" +
                                                  std::to_string((size + 4095) / 4096) + " equal=True");
  EXPECT_LT(test::ReadFileBytes(PathOf("b.qbk")).size(), size);
}

// One combination of compression, backup cipher and kind of database that a restore has to
// reproduce exactly.
struct TRestoreCase {
  TCompressionAlgorithm Algorithm;
  bool Cipher;
  TDataStore Store;
};

std::string BackupRestoreCaseName(const ::testing::TestParamInfo<TRestoreCase>& info) {
  // The algorithm's enum value is the index, so these names must follow the order of
  // TCompressionAlgorithm. A case reads, for example, PpmCipherEncrypted: algorithm, backup
  // cipher, database store.
  static const char* const kNames[] = {"None", "Zlib", "Bzip", "Ppm"};
  return std::string(kNames[info.param.Algorithm]) + (info.param.Cipher ? "Cipher" : "Plain") +
         componenttest::StoreName(info.param.Store);
}

class QLVBackupRestoreTest : public QLVBackupTest, public ::testing::WithParamInterface<TRestoreCase> {};

TEST_P(QLVBackupRestoreTest, RestoresTheFileByteForByte) {
  const TRestoreCase c = GetParam();
  TQLVDatabase& db = FilledDatabase(c.Store, 2000);
  db.BackupParams().SetCompressionAlgorithm(c.Algorithm);
  // PPM's largest model costs seconds under the sanitizers.
  db.BackupParams().SetCompressionMode(c.Algorithm == caPPM ? 2 : 9);
  db.BackupParams().SetBlockSize(10000);
  if (c.Cipher) SetBackupCipher(db, "secret");
  // Taken while the database is closed; the restored file is measured against these bytes.
  const std::string original = DatabaseBytes();
  std::vector<double> reports;
  db.OnProgress = [&](TComponent&, double progress, TQLVDatabaseOperation operation, bool&) {
    EXPECT_EQ(operation, dbopBackup);
    reports.push_back(progress);
  };
  db.Backup(PathOf("b.qbk"));
  // At least three reports mean that something comes between the opening 0 and the closing 100. It
  // also guards front() and back(), which need a list that isn't empty.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports.back(), 100);
  const std::string backup = test::ReadFileBytes(PathOf("b.qbk"));
  if (c.Cipher) {
    // Nothing of the description or the names is readable.
    EXPECT_EQ(backup.find("t\r\nu\r\n"), std::string::npos);
    // Byte 270 lies in the area from 10 to 277 that is all zero in a plain backup; here it names
    // the cipher.
    EXPECT_EQ(static_cast<uint8_t>(backup[270]), craTwofish_256);
  }

  // The database changes, then comes back as it was backed up.
  db.Open();
  FDatabase = &db;
  Fill(50, u"u");
  db.Close();
  // If the change had not reached the file, the comparison after the restore would pass without
  // proving anything, so the test stops here.
  ASSERT_NE(DatabaseBytes(), original);
  // The list still ends with the backup's 100 and has to be emptied before it collects the
  // restore's reports.
  reports.clear();
  std::vector<TQLVDatabaseOperation> operations;
  db.OnProgress = [&](TComponent&, double progress, TQLVDatabaseOperation operation, bool&) {
    reports.push_back(progress);
    operations.push_back(operation);
  };
  db.Restore(PathOf("b.qbk"));
  EXPECT_TRUE(DatabaseBytes() == original);
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_EQ(operations.front(), dbopRestore);
  // The exact set shows that the restore leaves neither a temporary copy nor a journal beside the
  // two files.
  EXPECT_EQ(FolderFiles(), (std::set<std::string>{"t.qdb", "b.qbk"}));
  EXPECT_EQ(Tables(db), (std::vector<std::u16string>{u"t", u"u"}));
}

// The last row alone has an encrypted database, so there the backup's cipher is laid over a file
// that is already encrypted with another one.
INSTANTIATE_TEST_SUITE_P(, QLVBackupRestoreTest,
                         ::testing::Values(TRestoreCase{caNone, false, TDataStore::Plain},
                                           TRestoreCase{caZLIB, false, TDataStore::Plain},
                                           TRestoreCase{caBZIP, false, TDataStore::Plain},
                                           TRestoreCase{caPPM, false, TDataStore::Plain},
                                           TRestoreCase{caNone, true, TDataStore::Plain},
                                           TRestoreCase{caZLIB, true, TDataStore::Plain},
                                           TRestoreCase{caBZIP, true, TDataStore::Plain},
                                           TRestoreCase{caPPM, true, TDataStore::Encrypted}),
                         BackupRestoreCaseName);

TEST_F(QLVBackupTest, TheBackupsOwnCipherIsUsedWithTheGivenPassword) {
  TQLVDatabase& db = FilledDatabase();
  db.BackupParams().SetCompressionAlgorithm(caZLIB);
  SetBackupCipher(db, "secret");
  db.BackupParams().SetDescription(u"hidden");
  db.Backup(PathOf("b.qbk"));
  const std::string original = DatabaseBytes();
  const std::string damaged = "not a database any more";
  // The target no longer holds a database. A refused restore must leave even this text alone, and
  // the successful one at the end shows that the old content need not be readable.
  test::WriteFileBytes(PathOf("t.qdb"), damaged);

  // Parameters naming no cipher: the backup's cipher and mode with the
  // given password.
  db.BackupParams().CryptoParams().SetCryptoAlgorithm(craNone);
  db.BackupParams().CryptoParams().SetPassword("wrong");
  EXPECT_FALSE(db.IsQuendalBackupFileCryptoParamsValid(PathOf("b.qbk")));
  // The text is compared after each attempt, so the password has to be checked before the database
  // file is touched.
  for (const char* password : {"wrong", ""}) {
    db.BackupParams().CryptoParams().SetPassword(password);
    EXPECT_EQ(test::ExpectCode(50641, [&] { db.Restore(PathOf("b.qbk")); }),
              "Error - invalid crypto parameters for the backup file - Native error: 50641");
    EXPECT_EQ(DatabaseBytes(), damaged);
  }
  // Without the right password a caller still learns that the backup is encrypted, and by a
  // password. The description, table count, size and date come back empty or zero instead of as
  // undecrypted bytes.
  const TQLVBackupInfo locked = db.GetBackupInfo(PathOf("b.qbk"), nullptr);
  EXPECT_TRUE(locked.Encrypted);
  EXPECT_TRUE(locked.EncryptedByPassword);
  EXPECT_EQ(locked.Description, u"");
  EXPECT_EQ(locked.TableCount, 0);
  EXPECT_EQ(locked.FileSize, 0);
  EXPECT_EQ(locked.Date, 0);

  db.BackupParams().CryptoParams().SetPassword("secret");
  EXPECT_TRUE(db.IsQuendalBackupFileCryptoParamsValid(PathOf("b.qbk")));
  const TQLVBackupInfo open = db.GetBackupInfo(PathOf("b.qbk"), nullptr);
  EXPECT_EQ(open.Description, u"hidden");
  EXPECT_EQ(open.TableCount, 2);
  EXPECT_EQ(open.FileSize, static_cast<int64_t>(original.size()));
  db.Restore(PathOf("b.qbk"));
  EXPECT_TRUE(DatabaseBytes() == original);
}

TEST_F(QLVBackupTest, ADamagedBackupRaisesAndLeavesTheDatabaseAsItWas) {
  TQLVDatabase& db = FilledDatabase(TDataStore::Plain, 2000);
  db.BackupParams().SetCompressionAlgorithm(caZLIB);
  db.BackupParams().SetBlockSize(8192);
  db.Backup(PathOf("z.qbk"));
  db.BackupParams().SetCompressionAlgorithm(caNone);
  db.Backup(PathOf("n.qbk"));
  const std::string zlib = test::ReadFileBytes(PathOf("z.qbk"));
  const std::string plain = test::ReadFileBytes(PathOf("n.qbk"));
  // The header is followed by an info block of 4 bytes for the empty description and 6 for the two
  // names, so the data starts at 316.
  const size_t dataStart = 306 + 4 + 6;
  // The database the restores must leave alone.
  db.Open();
  Fill(10, u"u");
  db.Close();
  // These bytes differ from what both backups hold, so a restore that went through in spite of the
  // damage would be noticed.
  const std::string current = DatabaseBytes();
  std::set<std::string> files = FolderFiles();
  // Each round writes bad.qbk before it lists the folder, so the expected set has to contain it.
  files.insert("bad.qbk");

  std::string flipped = zlib;
  // Skips the block's 8-byte header and goes 100 bytes into the packed data. XOR with a value
  // other than zero is certain to change the byte, whatever it was.
  flipped[dataStart + 8 + 100] = static_cast<char>(flipped[dataStart + 8 + 100] ^ 0x5A);
  std::string lyingSize = plain;
  // Offset 286 holds the size of the database file; 2^40 is far more than the backup contains.
  EncodeFixed(reinterpret_cast<uint8_t*>(lyingSize.data()) + 286, int64_t{1} << 40);
  // Keeps the header and the total length, so the sizes agree and the fault can be found only in
  // the content.
  std::string noDatabase = plain.substr(0, dataStart) + std::string(plain.size() - dataStart, 'x');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"zlib cut in a block", zlib.substr(0, zlib.size() / 2)},
      {"zlib cut in a block header", zlib.substr(0, dataStart + 4)},
      {"zlib byte flipped in a block", flipped},
      {"plain cut short", plain.substr(0, plain.size() - 1000)},
      {"plain with a false size", lyingSize},
      {"plain holding no database", noDatabase},
      {"header only", plain.substr(0, 306)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    test::WriteFileBytes(PathOf("bad.qbk"), bytes);
    // The cases break at different stages and need not raise the same error; what they share is
    // that the database and the folder stay as they were.
    EXPECT_ANY_THROW(db.Restore(PathOf("bad.qbk")));
    EXPECT_TRUE(DatabaseBytes() == current);
    EXPECT_EQ(FolderFiles(), files);
  }
  // A single missing byte is enough for the error of a short file. The next check has the full
  // length but no database inside, and gets a code of its own.
  test::ExpectCode(50632, [&] {
    test::WriteFileBytes(PathOf("bad.qbk"), plain.substr(0, plain.size() - 1));
    db.Restore(PathOf("bad.qbk"));
  });
  test::ExpectCode(50633, [&] {
    test::WriteFileBytes(PathOf("bad.qbk"), noDatabase);
    db.Restore(PathOf("bad.qbk"));
  });
}

TEST_F(QLVBackupTest, HostileHeaderValuesAreAnInvalidBackupFile) {
  TQLVDatabase& db = FilledDatabase();
  db.Backup(PathOf("b.qbk"));
  const std::string good = test::ReadFileBytes(PathOf("b.qbk"));
  const std::string current = DatabaseBytes();
  // Describes one header field to overwrite: where it starts, what to put there and whether it is
  // a 4-byte integer or a single byte.
  struct TCase {
    const char* Name;
    size_t Offset;
    int64_t Value;
    int Width;
  };
  const TCase cases[] = {
      {"info size negative", 302, -1, 4},
      {"info size past the end", 302, 0x7FFFFFFF, 4},
      {"description size negative", 298, -4, 4},
      {"description size past the block", 298, 0x7FFFFFFF, 4},
      {"block size zero", 4, 0, 4},
      {"block size negative", 4, -102400, 4},
      {"block size past the limit", 4, 0x7FFFFFFF, 4},
      {"unknown compression", 8, 9, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts from the intact backup again, so exactly one field is wrong in each round.
    std::string bytes = good;
    auto* p = reinterpret_cast<uint8_t*>(bytes.data()) + c.Offset;
    if (c.Width == 4)
      EncodeFixed(p, static_cast<int32_t>(c.Value));
    else
      *p = static_cast<uint8_t>(c.Value);
    test::WriteFileBytes(PathOf("bad.qbk"), bytes);
    test::ExpectCode(50640, [&] { db.Restore(PathOf("bad.qbk")); });
    EXPECT_TRUE(DatabaseBytes() == current);
    // Fields from 298 on give the sizes of the description and the info block, which GetBackupInfo
    // depends on too. For the block size and the compression byte the test checks Restore alone.
    if (c.Offset >= 298) {
      test::ExpectCode(50640, [&] { db.GetBackupInfo(PathOf("bad.qbk"), nullptr); });
    }
  }
  // A description count inside the block that lies: the short read.
  std::string bytes = good;
  // The info block repeats the description's size in its first four bytes. The header is still
  // consistent here, so the lie comes out while the block is being read, under a different code.
  EncodeFixed(reinterpret_cast<uint8_t*>(bytes.data()) + 306, int32_t{0x7FFFFFFF});
  test::WriteFileBytes(PathOf("bad.qbk"), bytes);
  test::ExpectCode(11357, [&] { db.GetBackupInfo(PathOf("bad.qbk"), nullptr); });
  // A table count is only a number.
  bytes = good;
  EncodeFixed(reinterpret_cast<uint8_t*>(bytes.data()) + 294, int32_t{0x7FFFFFFF});
  test::WriteFileBytes(PathOf("bad.qbk"), bytes);
  // The count is handed on as stored, without being checked against the names in the info block.
  EXPECT_EQ(db.GetBackupInfo(PathOf("bad.qbk"), nullptr).TableCount, 0x7FFFFFFF);
}

TEST_F(QLVBackupTest, ShortAndForeignFilesAreNoBackups) {
  TQLVDatabase& db = FilledDatabase();
  db.Backup(PathOf("b.qbk"));
  const std::string good = test::ReadFileBytes(PathOf("b.qbk"));
  // One byte less than the 306 of the fixed part.
  test::WriteFileBytes(PathOf("short.qbk"), good.substr(0, 305));
  EXPECT_FALSE(db.IsQuendalBackupFile(PathOf("short.qbk")));
  EXPECT_FALSE(db.IsQuendalBackupFileCryptoParamsValid(PathOf("short.qbk")));
  test::ExpectCode(50640, [&] { db.GetBackupInfo(PathOf("short.qbk"), nullptr); });
  test::ExpectCode(50640, [&] { db.Restore(PathOf("short.qbk")); });
  test::WriteFileBytes(PathOf("empty.qbk"), "");
  EXPECT_EQ(test::ExpectCode(50640, [&] { db.Restore(PathOf("empty.qbk")); }),
            "Error - invalid backup file - Native error: 50640");
  // The rest is a good backup, so the signature alone decides.
  test::WriteFileBytes(PathOf("other.qbk"), "QLVX" + good.substr(4));
  EXPECT_FALSE(db.IsQuendalBackupFile(PathOf("other.qbk")));
  test::ExpectCode(50640, [&] { db.GetBackupInfo(PathOf("other.qbk"), nullptr); });
  // For a missing file the two questions answer false, whereas GetBackupInfo and Restore raise an
  // error.
  EXPECT_FALSE(db.IsQuendalBackupFile(PathOf("missing.qbk")));
  EXPECT_FALSE(db.IsQuendalBackupFileCryptoParamsValid(PathOf("missing.qbk")));
  EXPECT_EQ(DatabaseErrorOf([&] { db.GetBackupInfo("", nullptr); }), "Error - backup file does not exists");
  EXPECT_EQ(DatabaseErrorOf([&] { db.Restore(PathOf("missing.qbk")); }), "Error - backup file does not exists");
}

TEST_F(QLVBackupTest, RefusalsComeBeforeAnyFileIsWritten) {
  TQLVDatabase& db = FilledDatabase();
  test::ExpectCode(11745, [&] { db.Backup(""); });
  test::ExpectCode(11746, [&] { db.Restore(""); });
  // The target is the database file itself, which the backup would overwrite while reading it.
  test::ExpectCode(50630, [&] { db.Backup(PathOf("t.qdb")); });
  // Both sides of the allowed range: zero, and one more than the maximum.
  for (int32_t blockSize : {0, kQLVMaxBackupBlockSize + 1}) {
    db.BackupParams().SetBlockSize(blockSize);
    test::ExpectCode(50638, [&] { db.Backup(PathOf("b.qbk")); });
  }
  // A valid size again, because the backup further down has to succeed.
  db.BackupParams().SetBlockSize(102400);
  EXPECT_FALSE(std::filesystem::exists(PathOf("b.qbk")));
  db.Open();
  EXPECT_EQ(DatabaseErrorOf([&] { db.Backup(PathOf("b.qbk")); }),
            "db: Cannot perform this operation on an open database 4");
  db.Close();
  db.Backup(PathOf("b.qbk"));
  const std::string current = DatabaseBytes();
  const std::set<std::string> files = FolderFiles();
  // Another component has the file open.
  TQLVDatabase* other = FileDatabase("other", "t.qdb");
  other->Open();
  // A restore replaces the whole file, so it is refused while another component has it open, even
  // though this one is closed.
  test::ExpectCode(50631, [&] { db.Restore(PathOf("b.qbk")); });
  other->Close();
  EXPECT_TRUE(DatabaseBytes() == current);
  EXPECT_EQ(FolderFiles(), files);
}

TEST_F(QLVBackupTest, AnAbortAtTheFirstReportLeavesTheEarlierFiles) {
  TQLVDatabase& db = FilledDatabase(TDataStore::Plain, 2000);
  // Small blocks cut the file into many steps, so a request to stop that was ignored would show as
  // more than one report.
  db.BackupParams().SetBlockSize(4096);
  const TBackedUp state = BackupThenChange(db);
  const std::string& older = state.Backup;
  const std::string& current = state.Database;
  const std::set<std::string>& files = state.Files;
  // Runs the abort through both the uncompressed and the compressed way of writing.
  for (TCompressionAlgorithm algorithm : {caNone, caZLIB}) {
    db.BackupParams().SetCompressionAlgorithm(algorithm);
    int reports = 0;
    db.OnProgress = [&](TComponent&, double, TQLVDatabaseOperation, bool& abort) {
      ++reports;
      abort = true;
    };
    // An abort is not an error: the call returns normally, and the single report shows that the
    // work stopped at once.
    db.Backup(PathOf("b.qbk"));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(test::ReadFileBytes(PathOf("b.qbk")) == older);
    reports = 0;
    // The backup aborted above left the older b.qbk in place, and that is the file this restore
    // begins to read.
    db.Restore(PathOf("b.qbk"));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(DatabaseBytes() == current);
    EXPECT_EQ(FolderFiles(), files);
  }
}

TEST_F(QLVBackupTest, AFailedWriteOrMoveLeavesTheEarlierFiles) {
  TQLVDatabase& db = FilledDatabase(TDataStore::Plain, 2000);
  db.BackupParams().SetBlockSize(4096);
  db.BackupParams().SetCompressionAlgorithm(caZLIB);
  const TBackedUp state = BackupThenChange(db);
  const std::string& older = state.Backup;
  const std::string& current = state.Database;
  const std::set<std::string>& files = state.Files;

  test::FaultFileSystem faults;
  SetBackupFileSystem(&faults);
  // The third write fails when part of the new backup has already been written. The older file can
  // survive that only if the new one is built under another name.
  faults.Plan().failWriteAt = 3;
  EXPECT_ANY_THROW(db.Backup(PathOf("b.qbk")));
  EXPECT_TRUE(test::ReadFileBytes(PathOf("b.qbk")) == older);
  // Assigning a fresh plan clears the write counter with the fault, so the next number counts from
  // the start of the restore.
  faults.Plan() = {};
  faults.Plan().failWriteAt = 2;
  EXPECT_ANY_THROW(db.Restore(PathOf("b.qbk")));
  EXPECT_TRUE(DatabaseBytes() == current);
  faults.Plan() = {};
  // Here all writes succeed and the flush fails, which must also stop the restore before it
  // replaces the database.
  faults.Plan().failFlush = true;
  EXPECT_ANY_THROW(db.Restore(PathOf("b.qbk")));
  EXPECT_TRUE(DatabaseBytes() == current);
  EXPECT_EQ(FolderFiles(), files);

  // A backup replaces the old file in one step (rename 1). A restore moves
  // the database's journal aside first (rename 1), then replaces the file
  // (rename 2); the journal comes back when that fails.
  ASSERT_TRUE(files.count("t.qdb-journal") != 0);
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    test::FaultFileSystem renames;
    renames.Plan().failRenameAt = failAt;
    SetBackupFileSystem(&renames);
    // A backup renames once, so a fault set for the second rename would let it succeed and replace
    // the older file.
    if (failAt == 1) {
      test::ExpectCode(50636, [&] { db.Backup(PathOf("b.qbk")); });
      EXPECT_TRUE(test::ReadFileBytes(PathOf("b.qbk")) == older);
    }
    // The failed backup has used up rename 1. Setting the counter back lets failAt count the
    // restore's own renames.
    renames.Plan().renames = 0;
    test::ExpectCode(50636, [&] { db.Restore(PathOf("b.qbk")); });
    EXPECT_TRUE(DatabaseBytes() == current);
    EXPECT_EQ(FolderFiles(), files);
    // The injector ends with this round of the loop, so the pointer to it has to be withdrawn
    // first.
    SetBackupFileSystem(nullptr);
  }
}

TEST_F(QLVBackupTest, ARestoreMakesAMissingDatabaseFile) {
  TQLVDatabase& db = FilledDatabase();
  db.Backup(PathOf("b.qbk"));
  const std::string original = DatabaseBytes();
  // With no file at the target there is nothing to move aside or replace; the restore has to
  // create it.
  std::filesystem::remove(PathOf("t.qdb"));
  db.Restore("", WideFromPath(PathOf("b.qbk")));
  EXPECT_TRUE(DatabaseBytes() == original);
  EXPECT_EQ(Tables(db), (std::vector<std::u16string>{u"t", u"u"}));
}

TEST_F(QLVBackupTest, ARestoreTakesTheOldJournalAway) {
  TQLVDatabase& db = FilledDatabase();
  db.Backup(PathOf("b.qbk"));
  const std::string original = DatabaseBytes();
  const std::string journal = TQLVJournal::PathFor(PathOf("t.qdb"));
  // Stands for a journal of the database being replaced. Left in place, it would sit beside a
  // restored file to which its content does not belong.
  test::WriteFileBytes(journal, std::string(4096, 'j'));
  db.Restore(PathOf("b.qbk"));
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_TRUE(DatabaseBytes() == original);
  EXPECT_EQ(Tables(db), (std::vector<std::u16string>{u"t", u"u"}));
}

}  // namespace
}  // namespace qlv
