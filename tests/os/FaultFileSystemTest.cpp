// The fault-injecting file system reports its own failure only for the call
// it failed: a later failure of the file beneath it tells its own error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "support/FaultFileSystem.h"
#include "support/MemoryFileSystem.h"

namespace qlv {
namespace {

TEST(FaultFileSystemTest, AnInjectedErrorLastsUntilTheNextCallOnly) {
  test::MemoryFileSystem memory;
  test::FaultFileSystem faults(memory);
  memory.SetContent("/m/f", std::vector<uint8_t>(64, 1));
  int error = 0;
  auto file = faults.Open("/m/f", QLVFileAccess::ReadWrite, false, error);
  ASSERT_NE(file, nullptr);
  uint8_t byte = 0;
  size_t done = 0;

  faults.Plan().failFlush = true;
  EXPECT_FALSE(file->Flush());
  EXPECT_EQ(file->LastError(), EIO);
  EXPECT_FALSE(file->Read(-1, &byte, 1, done));
  EXPECT_EQ(file->LastError(), EINVAL);

  faults.Plan().failReadsOver = 0;
  EXPECT_FALSE(file->Read(0, &byte, 1, done));
  EXPECT_EQ(file->LastError(), EIO);
  EXPECT_FALSE(file->UnlockRange(0, 1));
  EXPECT_EQ(file->LastError(), ENOLCK);
}

}  // namespace
}  // namespace qlv
