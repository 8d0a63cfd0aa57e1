/*
 * Checks the stored directory that says on which page each system file starts. The tests cover a
 * new database, an encrypted one, damaged content and a directory that cannot get its fixed page.
 * Each test that uses the helpers sets FPath first, since both work on that path. Results are
 * looked at from two sides: as raw bytes of the file, and through a TQLVSystemDirectory loaded by
 * a page manager. RewriteDirectory opens and drops a manager of its own, so a test then loads the
 * changed content through a fresh one.
 */
#include "engine/storage/QLVSystemDirectory.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/QLVCoding.h"
#include "engine/streams/QLVMemoryStream.h"
#include "storage/DiskDatabaseFixture.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;
using test::ReadFileBytes;

class QLVSystemDirectoryTest : public test::TDiskTestFolder {
 protected:
  // Reads the file itself, not through the manager, and skips the page header, so the answer is
  // the content in the form it is stored.
  std::string RawPageData(const TQLVDiskPageManager& manager, int32_t pageNo, size_t count) {
    return ReadFileBytes(FPath).substr(static_cast<size_t>(manager.GetPageFilePosition(pageNo)) + kDiskPageHeaderSize, count);
  }
  // Rewrites the directory's content in place (whole-page, as it is kept).
  void RewriteDirectory(const std::string& content) {
    // Declared before the internal file, which works through it and so must be destroyed first.
    TQLVDiskPageManager manager(test::kDatabaseLockParams);
    bool readOnly = false;
    manager.OpenDatabase(FPath, u"", readOnly, true, false);
    TQLVInternalDBFile file(&manager, static_cast<uint16_t>(TQLVPageTypeID::ptSystemDirectory), -1, false, true,
                            nullptr);
    file.OpenFile(kSystemDirectoryPageNo);
    file.ReadFile(-1, TQLVDBStateType::dbstNone, 0);
    // The old content is dropped before the new is written, so that shorter content, down to none
    // at all, is stored at its own length.
    file.DataStream()->Reset();
    file.DataStream()->Write(content.data(), static_cast<int32_t>(content.size()));
    file.WriteFile(-1, TQLVDBStateType::dbstNone, 0);
  }

  std::string FPath;
};

TEST_F(QLVSystemDirectoryTest, NewDatabaseListsItsSystemFiles) {
  FPath = PathOf("new.db");
  test::CreateDiskDatabase(FPath);
  // The directory on page 3 holds items of five bytes, a little-endian page number and a type
  // byte: 04 00 00 00 02 is page 4 with type 2. Three items make the 15 bytes that 0F in the ten
  // bytes before them matches.
  auto db = test::OpenDiskDatabaseAt(FPath, true);
  // Sessions at 4, table list at 5, stored functions at 6.
  EXPECT_EQ(RawPageData(*db->Manager, 3, 25),
            std::string("ACSF\x0F\0\0\0\0\0", 10) + std::string("\x04\0\0\0\x02\x05\0\0\0\x01\x06\0\0\0\x03", 15));
  // Pages 0 to 6 are in use: three map pages and four system files.
  EXPECT_EQ(RawPageData(*db->Manager, 0, 2), std::string("\x7F\0", 2));
  EXPECT_EQ(db->Directory->GetFileFirstPageNo(dbftActiveSessionsList), 4);
  EXPECT_EQ(db->Directory->GetFileFirstPageNo(dbftTablesList), 5);
  EXPECT_EQ(db->Directory->GetFileFirstPageNo(dbftStoredFunctionManager), 6);
  // A type that is not listed answers -1 and raises nothing.
  EXPECT_EQ(db->Directory->GetFileFirstPageNo(dbftUnknown), -1);
  db->TableList->ReadFile(-1, TQLVDBStateType::dbstNone, 0);
  EXPECT_EQ(db->TableList->Size(), 0u);
  // The same seven pages as in the map byte 0x7F, one bit a page from the lowest up.
  EXPECT_EQ(db->Manager->GetTotalPageCount(), 7);
}

TEST_F(QLVSystemDirectoryTest, EncryptedDatabaseOpensThroughItsDirectory) {
  FPath = PathOf("secret.db");
  test::DiskDatabaseSettings settings;
  settings.Crypto.CryptoAlgorithm = craRijndael_256;
  settings.Crypto.CryptoMode = acmCTS;
  settings.Crypto.Password = "pw";
  settings.PageSize = 1024;
  test::CreateDiskDatabase(FPath, settings);
  auto db = test::OpenDiskDatabaseAt(FPath, true, settings.Crypto);
  // The directory page is encrypted as well, so this number is right only if the page was
  // decrypted on the way.
  EXPECT_EQ(db->Directory->GetFileFirstPageNo(dbftStoredFunctionManager), 6);
  // Only the session file is stored in plain.
  const std::string all = ReadFileBytes(FPath);
  // Had the directory on page 3 been stored in plain, its mark would be found first, ahead of page
  // 4. A second hit would mean that another system file is readable.
  const size_t first = all.find("ACSF");
  EXPECT_EQ(first, static_cast<size_t>(db->Manager->GetPageFilePosition(4)) + kDiskPageHeaderSize);
  EXPECT_EQ(all.find("ACSF", first + 1), std::string::npos);
}

TEST_F(QLVSystemDirectoryTest, DamagedDirectories) {
  FPath = PathOf("damaged.db");
  test::CreateDiskDatabase(FPath);
  struct Case {
    const char* name;
    std::string content;
    int32_t code;
  };
  // Items take five bytes, so 9 bytes hold one whole item and 12 hold two with a tail of 2.
  // Loading asks for at least two whole items and ignores the tail.
  const std::string two("\x04\0\0\0\x02\x05\0\0\0\x01", 10);
  for (const Case& c : {Case{"one item", two.substr(0, 5), 10633}, Case{"nine bytes", two.substr(0, 9), 10633},
                        Case{"empty", "", 10633}, Case{"two items and a tail", two + "\x07\x07", 0}}) {
    SCOPED_TRACE(c.name);
    RewriteDirectory(c.content);
    TQLVDiskPageManager manager(test::kDatabaseLockParams);
    bool readOnly = false;
    manager.OpenDatabase(FPath, u"", readOnly, true, false);
    TQLVSystemDirectory directory(&manager);
    EXPECT_EQ(CodeOf([&] { directory.LoadDirectory(); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(directory.FileList().size(), 2u);
      EXPECT_EQ(directory.GetFileFirstPageNo(dbftTablesList), 5);
    }
  }
  // Loaded once more for the text of the error: five bytes are counted as one file.
  RewriteDirectory(two.substr(0, 5));
  TQLVDiskPageManager manager(test::kDatabaseLockParams);
  bool readOnly = false;
  manager.OpenDatabase(FPath, u"", readOnly, true, false);
  TQLVSystemDirectory directory(&manager);
  EXPECT_EQ(ExpectCode(10633, [&] { directory.LoadDirectory(); }),
            "Error loading system directory, files count - 1, PageNo = 3 - Native error: 10633");
}

TEST_F(QLVSystemDirectoryTest, DirectoryMustTakePageThree) {
  FPath = PathOf("late.db");
  TQLVDiskPageManager manager(test::kDatabaseLockParams);
  manager.CreateAndOpenDatabase(FPath, u"", 5, 4096, 8, true);
  // The map takes pages 0 to 2, so this page becomes number 3 and the directory can only get 4.
  // The message names the page it got, then the one it must have.
  manager.DirectAddPage();
  TQLVSystemDirectory directory(&manager);
  EXPECT_EQ(ExpectCode(30392, [&] { directory.CreateDirectory(); }),
            "Error Creating SystemDirectory. SystemDirectoryPageNo=4. Real PageNo=3. - Native error: 30392");
}

}  // namespace
}  // namespace qlv
