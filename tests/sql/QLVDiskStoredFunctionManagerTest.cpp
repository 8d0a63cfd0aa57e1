/*
 * Checks that a stored-function catalog kept in an encrypted or plain disk database file stays
 * right when several views of that file change it. Each view has its own page store and in-memory
 * catalog, so the views share nothing but the file. A change stores the routines and moves the
 * State number in a small header, and another view compares that State with the one it loaded to
 * decide whether to read the catalog file again. The tests drive two views in turn, then patch
 * bytes, hold the lock byte, run threads and fork a child, checking results, error codes and raw
 * header bytes.
 */
#include "engine/sql/QLVDiskStoredFunctionManager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVDatabaseFile.h"
#include "engine/streams/QLVMemoryStream.h"
#include "sql/TestCatalog.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"

namespace qlv {
namespace {

using test::ExpectCode;
using TDiskCatalog = test::TTestCatalog<TQLVDiskStoredFunctionManager>;
using test::kF;
using test::kG;

// Eight bytes, two little-endian 32-bit numbers: the count of routines at 322 and State at 326.
// After one create and one drop they read 0 and 2, since a drop lowers the count but still moves
// State on.
constexpr int64_t kSFMHeaderAt = 322;
// Lies past the header's last byte (322 + 8 = 330), so a lock on it covers none of the header's
// bytes.
constexpr int64_t kSFMByteAt = 332;  // the third locked byte

// One process's view of a database: its page store and its catalog.
struct TProcess {
  // Declared before Catalog because the catalog works through a raw pointer to this object's page
  // manager and must not outlive it.
  std::unique_ptr<test::TDiskDatabase> Db;
  std::unique_ptr<TDiskCatalog> Catalog;

  // The database must already list a stored-function file in its directory, as MakeDatabase
  // arranges. The catalog is opened, not created, and reads no routines yet: NotLoaded() holds
  // until a first call needs them.
  explicit TProcess(const std::string& path) : Db(test::OpenDiskDatabaseFile(path)) {
    int32_t startPageNo = Db->Directory->GetFileFirstPageNo(dbftStoredFunctionManager);
    Catalog = std::make_unique<TDiskCatalog>(Db->Manager.get(), false, startPageNo);
  }
  ~TProcess() { Catalog.reset(); }

  // Listing goes through the catalog's own look at the header, so this can reload it. Several
  // tests call it as much to bring a view up to date as to get the names.
  std::vector<std::u16string> Names() {
    TQLVWideStringList names;
    Catalog->GetStoredFunctions(&names, nullptr, false);
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < names.Count(); ++i) out.push_back(names.GetStrings(i));
    return out;
  }
  // The catalog file as stored now.
  uint32_t FileSize() {
    // Reads through a file object of its own rather than the catalog, so asking for the size
    // leaves the catalog's loaded state as it was.
    TQLVInternalDBFile file(Db->Manager.get(), static_cast<uint16_t>(TQLVPageTypeID::ptStoredFunctions), -1, false,
                            false, nullptr);
    file.OpenFile(Db->Directory->GetFileFirstPageNo(dbftStoredFunctionManager));
    file.ReadFile(-1, TQLVDBStateType::dbstNone, 0);
    return file.Size();
  }
};

class DiskStoredFunctionsTest : public test::TDiskTestFolder {
 protected:
  // A new database, its catalog made as the database object makes it.
  std::string MakeDatabase(const std::string& name) {
    const std::string path = PathOf(name);
    test::CreateDiskDatabaseFile(path, [](TQLVDiskPageManager& manager, TQLVSystemDirectory& directory) {
      // Junk where the header goes: creation must write it.
      TQLVSFMHeader junk{5, 9};
      manager.WriteSFMHeader(junk);
      // The creating catalog sets this to the page it starts its file on. The directory entry made
      // from it below is what lets a later TProcess find the file, so the catalog has to be built
      // first.
      int32_t startPageNo = -1;
      TDiskCatalog catalog(&manager, true, startPageNo);
      EXPECT_FALSE(catalog.NotLoaded());
      directory.CreateFile(dbftStoredFunctionManager, startPageNo);
    });
    return path;
  }

  // Taken from the file's bytes and not from a page manager, so it shows what was really stored
  // and not what one view remembers.
  std::string HeaderBytes(const std::string& path) { return test::ReadFileBytes(path).substr(kSFMHeaderAt, 8); }

  test::TInertSession FSession;
};

// The junk count 5 and State 9 put in by MakeDatabase must be gone, and the catalog file, though
// present in the directory, has size 0. An empty listing still counts as a load.
TEST_F(DiskStoredFunctionsTest, NewDatabaseHasAZeroHeaderAndAnEmptyFile) {
  const std::string path = MakeDatabase("new.db");
  EXPECT_EQ(HeaderBytes(path), std::string(8, '\0'));
  TProcess a(path);
  EXPECT_TRUE(a.Catalog->NotLoaded());
  EXPECT_EQ(a.FileSize(), 0u);
  EXPECT_TRUE(a.Names().empty());
  EXPECT_FALSE(a.Catalog->NotLoaded());
  EXPECT_TRUE(TQLVDiskStoredFunctionManager::HasStoredFunctionFile(*a.Db->Manager, *a.Db->Directory));
}

// State moves by one with each change, whichever view makes it: A's create, drop, create, drop,
// create give 1 to 5, and B's create gives 6.
TEST_F(DiskStoredFunctionsTest, AnotherProcessFindsANewFunctionAtItsNextCall) {
  const std::string path = MakeDatabase("two.db");
  TProcess a(path), b(path);
  EXPECT_TRUE(b.Names().empty());  // B has loaded once
  const uint64_t before = b.Catalog->Generation();

  a.Catalog->CreateStoredFunction(FSession, kF);
  EXPECT_EQ(HeaderBytes(path), std::string("\x01\0\0\0\x01\0\0\0", 8));
  EXPECT_GT(a.FileSize(), 0u);

  // Executing sees the header's new State and reloads.
  TQLVVariant result;
  EXPECT_TRUE(b.Catalog->ExecuteStoredFunction(FSession, u"f", &result, nullptr));
  EXPECT_EQ(result.AsInteger(), 1);
  EXPECT_EQ(b.Catalog->LoadedState(), 1u);
  EXPECT_NE(b.Catalog->Generation(), before);
  EXPECT_EQ(b.Catalog->FindStoredFunction(u"F"), kF);

  // A drop there is a missing routine here, for every kind of lookup.
  a.Catalog->DropStoredFunction(FSession, u"f");
  EXPECT_EQ(b.Catalog->GetStoredFunctionByName(u"f", FSession), nullptr);
  a.Catalog->CreateStoredFunction(FSession, kF);
  // No other call on B comes between the two readings of Generation(), so the number must move on
  // account of A's drop alone. Anything keyed to it would otherwise go on using a routine that is
  // gone.
  const uint64_t seen = b.Catalog->Generation();
  a.Catalog->DropStoredFunction(FSession, u"f");
  EXPECT_NE(b.Catalog->Generation(), seen);
  EXPECT_FALSE(b.Catalog->ExecuteStoredFunction(FSession, u"f", &result, nullptr));
  a.Catalog->CreateStoredFunction(FSession, kF);
  // LoadedState() tells what B last loaded and does not look at the file: the header is at 5 by
  // now, while B's last look was the failed execution at 4.
  EXPECT_EQ(b.Catalog->LoadedState(), 4u);  // the last create not looked at yet

  // B's change builds on A's: both routines, State 6.
  b.Catalog->CreateStoredFunction(FSession, kG);
  EXPECT_EQ(a.Names(), (std::vector<std::u16string>{u"f", u"g"}));
  std::u16string sql;
  a.Catalog->ExportStoredFunctionsToSQL(sql);
  EXPECT_EQ(sql, kF + u"\r\n" + kG);

  // A fresh open loads lazily what the file holds.
  TProcess c(path);
  EXPECT_TRUE(c.Catalog->NotLoaded());
  EXPECT_TRUE(c.Catalog->ExecuteStoredFunction(FSession, u"g", &result, nullptr));
  EXPECT_EQ(result.AsInteger(), 2);
  EXPECT_EQ(c.Catalog->LoadedState(), 6u);
}

// A rename also rewrites the name inside the stored text, so f's altered body comes back as CREATE
// FUNCTION h(). Create, alter and rename make State 3 while the count stays 1.
TEST_F(DiskStoredFunctionsTest, RenameAndAlterReachTheOtherProcess) {
  const std::string path = MakeDatabase("alter.db");
  TProcess a(path), b(path);
  a.Catalog->CreateStoredFunction(FSession, kF);
  EXPECT_EQ(b.Catalog->FindStoredFunction(u"f"), kF);
  const std::u16string f3 = u"CREATE FUNCTION f(): INTEGER;BEGIN RESULT := 3;END;";
  a.Catalog->AlterStoredFunction(FSession, u"f", f3);
  a.Catalog->AlterStoredFunctionRename(FSession, u"f", u"h");
  EXPECT_EQ(b.Names(), std::vector<std::u16string>{u"h"});
  EXPECT_EQ(b.Catalog->FindStoredFunction(u"h"), u"CREATE FUNCTION h(): INTEGER;BEGIN RESULT := 3;END;");
  TQLVVariant result;
  EXPECT_TRUE(b.Catalog->ExecuteStoredFunction(FSession, u"h", &result, nullptr));
  EXPECT_EQ(result.AsInteger(), 3);
  EXPECT_EQ(HeaderBytes(path), std::string("\x01\0\0\0\x03\0\0\0", 8));
}

TEST_F(DiskStoredFunctionsTest, DroppingTheLastEmptiesFileAndCatalogEverywhere) {
  const std::string path = MakeDatabase("drop.db");
  TProcess a(path), b(path);
  a.Catalog->CreateStoredFunction(FSession, kF);
  TQLVVariant result;
  EXPECT_TRUE(b.Catalog->ExecuteStoredFunction(FSession, u"f", &result, nullptr));
  a.Catalog->DropStoredFunction(FSession, u"f");
  EXPECT_EQ(HeaderBytes(path), std::string("\0\0\0\0\x02\0\0\0", 8));
  EXPECT_EQ(a.FileSize(), 0u);
  EXPECT_TRUE(b.Names().empty());
  // The dropped routine no longer runs in B.
  EXPECT_FALSE(b.Catalog->ExecuteStoredFunction(FSession, u"f", &result, nullptr));
}

// B knows a long chain; A drops everything and gives the pages back. B's
// next save must not resize the chain it read before.
TEST_F(DiskStoredFunctionsTest, SaveAfterAnotherProcessEmptiedTheFileUsesTheCurrentChain) {
  const std::string path = MakeDatabase("chain.db");
  TProcess a(path), b(path);
  // 5000 UTF-16 units are 10,000 bytes, so the three routines together bring some 30,000 bytes of
  // text, far more than the single routine saved at the end.
  const std::u16string body(5000, u'x');
  for (const char16_t* name : {u"a", u"b", u"c"})
    a.Catalog->CreateStoredFunction(FSession, u"CREATE FUNCTION " + std::u16string(name) + u"();BEGIN END; -- " + body);
  EXPECT_EQ(b.Names().size(), 3u);
  for (const char16_t* name : {u"a", u"b", u"c"}) a.Catalog->DropStoredFunction(FSession, name);
  // Both counts are taken after the last drop. A save by B that grew or shrank the chain it
  // remembers would move the free count or the total, so both must stay equal.
  const int32_t freeAfterDrop = a.Db->Manager->GetFreePageCount();
  const int32_t totalAfterDrop = a.Db->Manager->GetTotalPageCount();

  b.Catalog->CreateStoredFunction(FSession, kF);  // fits the start page
  EXPECT_EQ(a.Db->Manager->GetFreePageCount(), freeAfterDrop);
  EXPECT_EQ(a.Db->Manager->GetTotalPageCount(), totalAfterDrop);
  EXPECT_EQ(a.Names(), std::vector<std::u16string>{u"f"});
}

// A second handle on the same file holds the lock byte, so each operation has to give up waiting.
// The three changes to an existing routine and the create have a code each, while find, list and
// export share 12300.
TEST_F(DiskStoredFunctionsTest, HeldByteRaisesTheOperationsCodeAndMarksNotLoaded) {
  const std::string path = MakeDatabase("held.db");
  TProcess a(path);
  a.Catalog->CreateStoredFunction(FSession, kF);
  uint32_t now = 0;
  // Every reading of the clock moves it on by 4000, so the lock's time limit runs out without real
  // waiting.
  a.Db->Manager->SetTickSource([&] { return now += 4000; });  // the wait passes in a few tries

  TQLVDatabaseFile other;
  TQLVAccessMode access = TQLVAccessMode::amReadWrite;
  TQLVShareMode share = TQLVShareMode::smShared;
  other.OpenFile(path, u"", access, share, false);
  ASSERT_TRUE(other.LockByte(kSFMByteAt, 1, true));

  struct Case {
    const char* what;
    int32_t code;
    std::function<void()> call;
  };
  TQLVWideStringList names;
  std::u16string sql;
  const Case cases[] = {
      {"create", 12301, [&] { a.Catalog->CreateStoredFunction(FSession, kG); }},
      {"drop", 12302, [&] { a.Catalog->DropStoredFunction(FSession, u"f"); }},
      {"alter", 12303, [&] { a.Catalog->AlterStoredFunction(FSession, u"f", kG); }},
      {"rename", 12304, [&] { a.Catalog->AlterStoredFunctionRename(FSession, u"f", u"g"); }},
      {"find", 12300, [&] { a.Catalog->FindStoredFunction(u"f"); }},
      {"list", 12300, [&] { a.Catalog->GetStoredFunctions(&names, nullptr, false); }},
      {"export", 12300, [&] { a.Catalog->ExportStoredFunctionsToSQL(sql); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each refused call leaves the catalog not loaded, so it is loaded again here; otherwise only
    // the first case would prove that its own failure did the marking. This load succeeds while
    // the byte is held, so it does not depend on that lock.
    a.Catalog->LoadIfChanged(false, true);
    ASSERT_FALSE(a.Catalog->NotLoaded());
    const std::string text = ExpectCode(c.code, c.call);
    EXPECT_EQ(text, "Error - cannot lock Stored Function Manager, database file name = " + path +
                        " - Native error: " + std::to_string(c.code));
    EXPECT_TRUE(a.Catalog->NotLoaded());
  }
  // Executing while not loaded must look too.
  ExpectCode(12300, [&] { a.Catalog->ExecuteStoredFunction(FSession, u"f", nullptr, nullptr); });

  other.UnlockByte(kSFMByteAt, 1, true);
  // With the byte free, a create works straight from the not-loaded state. The list f, g then
  // shows that the refused drop and rename left nothing behind.
  a.Catalog->CreateStoredFunction(FSession, kG);
  EXPECT_FALSE(a.Catalog->NotLoaded());
  EXPECT_EQ(a.Names(), (std::vector<std::u16string>{u"f", u"g"}));
  other.CloseFile();
}

// The second create of f fails as a duplicate after the catalog was loaded. Memory is given up
// rather than trusted, and the header still reads count 1, State 1, so the failed change was not
// counted.
TEST_F(DiskStoredFunctionsTest, FailedChangeReloadsOnTheNextRead) {
  const std::string path = MakeDatabase("fail.db");
  TProcess a(path);
  a.Catalog->CreateStoredFunction(FSession, kF);
  ExpectCode(12175, [&] { a.Catalog->CreateStoredFunction(FSession, kF); });
  EXPECT_TRUE(a.Catalog->NotLoaded());
  TQLVVariant result;
  EXPECT_TRUE(a.Catalog->ExecuteStoredFunction(FSession, u"f", &result, nullptr));
  EXPECT_FALSE(a.Catalog->NotLoaded());
  EXPECT_EQ(HeaderBytes(path), std::string("\x01\0\0\0\x01\0\0\0", 8));
}

// Only the header is patched and the stored routine stays intact. A refused load leaves the
// catalog not loaded, so the next call tries again, and the right count of 1 is enough to bring f
// back.
TEST_F(DiskStoredFunctionsTest, DamagedHeaderOrFileIsRefusedAndRetried) {
  const std::string path = MakeDatabase("bad.db");
  {
    TProcess a(path);
    a.Catalog->CreateStoredFunction(FSession, kF);
  }
  // A header claiming a billion routines over a file holding one.
  test::PatchFileBytes(path, kSFMHeaderAt, std::string("\x00\xCA\x9A\x3B\x07\0\0\0", 8));
  TProcess b(path);
  ExpectCode(12471, [&] { b.Catalog->FindStoredFunction(u"f"); });
  EXPECT_TRUE(b.Catalog->NotLoaded());
  // A count of 2 over a file that holds one routine: small enough to pass the check that refused
  // the billion, but caught while the entries are read.
  test::PatchFileBytes(path, kSFMHeaderAt, std::string("\x02\0\0\0\x08\0\0\0", 8));
  ExpectCode(12015, [&] { b.Catalog->FindStoredFunction(u"f"); });  // the headers run into the names
  test::PatchFileBytes(path, kSFMHeaderAt, std::string("\x01\0\0\0\x09\0\0\0", 8));
  EXPECT_EQ(b.Catalog->FindStoredFunction(u"f"), kF);
}

// While State stays, a look at the catalog reads the 8-byte header and not
// the file: a damaged file goes unnoticed until State moves.
TEST_F(DiskStoredFunctionsTest, UnchangedStateReadsOnlyTheHeader) {
  const std::string path = MakeDatabase("state.db");
  TProcess a(path);
  a.Catalog->CreateStoredFunction(FSession, kF);
  // The signature is the first thing in the file's data, right after the header of its start page.
  // The assertion below confirms the position before anything is overwritten there.
  const int64_t signatureAt =
      a.Db->Manager->GetPageFilePosition(a.Db->Directory->GetFileFirstPageNo(dbftStoredFunctionManager)) +
      a.Db->Manager->PageHeaderSize();
  ASSERT_EQ(test::ReadFileBytes(path).substr(signatureAt, 4), "ACSF");
  test::PatchFileBytes(path, signatureAt, "XXXX");
  EXPECT_EQ(a.Catalog->FindStoredFunction(u"f"), kF);
  // Offset 4 is the low byte of State, so this turns 1 into 2 and leaves the count alone. That
  // alone makes the next look read the file and meet the damaged signature.
  test::PatchFileBytes(path, kSFMHeaderAt + 4, std::string("\x02", 1));
  ExpectCode(11847, [&] { a.Catalog->FindStoredFunction(u"f"); });
  EXPECT_TRUE(a.Catalog->NotLoaded());
}

// Making a catalog in the old format is refused with 50151, and the start page number stays -1, so
// the caller is not handed a page that was never set up.
TEST_F(DiskStoredFunctionsTest, OldFormatHasNoStoredFunctionFile) {
  const std::string path = PathOf("v50.db");
  ASSERT_EQ(test::RunDbFileTool("make-v50", path), "ok");
  auto db = test::OpenDiskDatabaseFile(path, false);
  EXPECT_FALSE(TQLVDiskStoredFunctionManager::HasStoredFunctionFile(*db->Manager, *db->Directory));
  int32_t startPageNo = -1;
  ExpectCode(50151, [&] { TDiskCatalog catalog(db->Manager.get(), true, startPageNo); });
  EXPECT_EQ(startPageNo, -1);

  // A current database without the file has none either.
  const std::string plain = PathOf("plain.db");
  test::CreateDiskDatabaseFile(plain);
  auto current = test::OpenDiskDatabaseFile(plain);
  EXPECT_FALSE(TQLVDiskStoredFunctionManager::HasStoredFunctionFile(*current->Manager, *current->Directory));
}

// Threads of one process share the catalog: creations from two threads and
// listings from a third all land, and the header counts each change once.
TEST_F(DiskStoredFunctionsTest, ThreadsShareOneCatalog) {
  // The names are x or y followed by a letter from a to o, 30 in all with no duplicates, so no
  // create may fail. Both header numbers must end at 30 (0x1e): a lost update would leave one of
  // them lower.
  const std::string path = MakeDatabase("threads.db");
  TProcess a(path);
  constexpr int kPerThread = 15;
  auto create = [&](char16_t prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::u16string name = std::u16string(1, prefix) + static_cast<char16_t>(u'a' + i);
      a.Catalog->CreateStoredFunction(FSession, u"CREATE FUNCTION " + name + u"();BEGIN END;");
    }
  };
  std::atomic<bool> done{false};
  // The reader can meet the catalog at any point between creations, so only the upper bound of 30
  // is certain. It runs until both creators are joined, which keeps listings going alongside all
  // their changes.
  std::thread reader([&] {
    while (!done) EXPECT_LE(a.Names().size(), size_t{2 * kPerThread});
  });
  std::thread first(create, u'x'), second(create, u'y');
  first.join();
  second.join();
  done = true;
  reader.join();
  EXPECT_EQ(a.Names().size(), size_t{2 * kPerThread});
  TProcess b(path);
  EXPECT_EQ(b.Names().size(), size_t{2 * kPerThread});
  EXPECT_EQ(HeaderBytes(path), std::string("\x1e\0\0\0\x1e\0\0\0", 8));
}

// A real second process: the child creates, the parent finds.
TEST_F(DiskStoredFunctionsTest, ChildProcessCreatesParentFinds) {
  const std::string path = MakeDatabase("fork.db");
  TProcess parent(path);
  EXPECT_TRUE(parent.Names().empty());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child opens the file for itself instead of using the parent's inherited view. Exceptions
  // are turned into an exit code, because one that escaped would carry the child on into the test
  // runner, and _exit skips the exit handlers and static destructors copied from the parent.
  if (pid == 0) {
    int code = 0;
    try {
      TProcess child(path);
      child.Catalog->CreateStoredFunction(FSession, kG);
    } catch (...) { code = 1; }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The parent had loaded the empty catalog at State 0, so finding g proves it noticed the child's
  // change through the file alone.
  EXPECT_EQ(parent.Catalog->FindStoredFunction(u"g"), kG);
  EXPECT_EQ(parent.Catalog->LoadedState(), 1u);
}

}  // namespace
}  // namespace qlv
