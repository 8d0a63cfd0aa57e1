/*
 * Exercises a process-wide flag that says whether encryption is in use, together with the count of
 * open encrypted databases that can hold it on. Opening, closing and direct setting are the
 * events; the order they come in decides the flag while the count is zero, and a count above zero
 * keeps it set. The last tests cover the wiping helpers that consult the flag. Because the state
 * is global, the fixture resets it around each test.
 */
#include "engine/base/QLVEncryptionFlag.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qlv {
namespace {

// The flag is process-wide: every test starts and ends from the start-up
// state (clear, no encrypted database open).
class EncryptionFlagTest : public ::testing::Test {
 protected:
  // The count has to reach zero first, because clearing the flag has no effect while an encrypted
  // database is open.
  static void Reset() {
    while (EncryptedDatabasesOpen() > 0) DatabaseFileClosed(true);
    SetEncryptionInUse(false);
  }
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
};

TEST_F(EncryptionFlagTest, LastEventDecidesWhenNoEncryptedDatabaseIsOpen) {
  EXPECT_FALSE(EncryptionInUse());
  SetEncryptionInUse(true);  // a buffer was encrypted with a cipher
  EXPECT_TRUE(EncryptionInUse());
  DatabaseFileOpened(false);
  EXPECT_FALSE(EncryptionInUse());
  DatabaseFileOpened(true);
  EXPECT_TRUE(EncryptionInUse());
  DatabaseFileClosed(true);
  EXPECT_TRUE(EncryptionInUse()) << "closing alone does not clear the flag";
  DatabaseFileOpened(false);
  EXPECT_FALSE(EncryptionInUse());
}

TEST_F(EncryptionFlagTest, PlainOpenKeepsFlagWhileEncryptedDatabaseIsOpen) {
  DatabaseFileOpened(true);
  DatabaseFileOpened(true);
  DatabaseFileOpened(false);
  EXPECT_TRUE(EncryptionInUse());
  // Even a direct request to clear is overruled while the count is 2.
  SetEncryptionInUse(false);
  EXPECT_TRUE(EncryptionInUse());
  DatabaseFileClosed(true);
  DatabaseFileOpened(false);
  EXPECT_TRUE(EncryptionInUse()) << "one encrypted database is still open";
  DatabaseFileClosed(false);  // plain closes do not touch the count
  DatabaseFileClosed(true);
  EXPECT_EQ(EncryptedDatabasesOpen(), 0);
  DatabaseFileOpened(false);
  EXPECT_FALSE(EncryptionInUse());
}

// Had the count gone to -1, the following encrypted open would only bring it back to 0 and the
// plain open would then clear the flag.
TEST_F(EncryptionFlagTest, UnbalancedCloseDoesNotUnderflow) {
  DatabaseFileClosed(true);
  EXPECT_EQ(EncryptedDatabasesOpen(), 0);
  DatabaseFileOpened(true);
  DatabaseFileOpened(false);
  EXPECT_TRUE(EncryptionInUse());
}

// Each thread checks the flag while its own encrypted open is counted, so plain opens from the
// other threads must never make it read false.
TEST_F(EncryptionFlagTest, ConcurrentOpensAndClosesKeepTheCount) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        DatabaseFileOpened(true);
        if (t % 2 == 0) DatabaseFileOpened(false);
        EXPECT_TRUE(EncryptionInUse());
        DatabaseFileClosed(true);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(EncryptedDatabasesOpen(), 0);
}

// Overwriting applies unless it is asked for only when encrypted and the flag is clear. The
// strings end up empty with their memory released in all four cases, so callers may rely on that
// part whatever the flag says.
TEST_F(EncryptionFlagTest, WipeRule) {
  struct Case {
    bool flag, onlyWhenEncrypted, applies;
  } cases[] = {{false, false, true}, {false, true, false}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SetEncryptionInUse(c.flag);
    EXPECT_EQ(WipeApplies(c.onlyWhenEncrypted), c.applies) << c.flag << c.onlyWhenEncrypted;
    std::string a(100, 'p');
    std::u16string w(100, u'p');
    WipeAnsiString(a, c.onlyWhenEncrypted);
    WipeWideString(w, c.onlyWhenEncrypted);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(a.capacity(), std::string().capacity()) << "memory is released";
  }
}

TEST_F(EncryptionFlagTest, ZeroFillOnlyWhileInUse) {
  std::vector<uint8_t> buf(64, 0xAB);
  ZeroFillIfEncrypted(buf);
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0xAB));
  SetEncryptionInUse(true);
  ZeroFillIfEncrypted(buf);
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0));
  ZeroFillIfEncrypted({});  // empty span is fine
  // A null pointer is tolerated even with a nonzero length.
  SecureFill(nullptr, 0xFF, 10);
}

}  // namespace
}  // namespace qlv
