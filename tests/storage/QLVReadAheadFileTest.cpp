// Pages read a window at a time: neighbours come from the store once, every
// change through the layer (writes, cuts, a frame's undo) is what a later
// read sees, failures read the page alone, and sparse reads stay bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/QLVDatabaseFile.h"
#include "engine/storage/QLVReadAheadFile.h"
#include "platform/os/QLVSystem.h"
#include "support/FaultFileSystem.h"
#include "support/MemoryFileSystem.h"

namespace qlv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::FaultFileSystem;
using test::MemoryFileSystem;

constexpr int64_t kPage = 1024;
// A window of 1 KiB pages holds 8 of them.
constexpr int64_t kWindow = 8 * kPage;
const std::string kPath = "/m/ahead.db";

// Pages whose bytes tell their number and offset apart.
Bytes PagesImage(int64_t pages) {
  Bytes image(static_cast<size_t>(pages * kPage));
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i / kPage * 31 + i % 251);
  return image;
}

struct ReadResult {
  bool Ok = false;
  size_t Done = 0;
  Bytes Data;
  bool operator==(const ReadResult&) const = default;
};

ReadResult ReadWith(const std::function<bool(void*, size_t&)>& read) {
  ReadResult result;
  result.Data.assign(static_cast<size_t>(kPage), 0xEE);
  result.Ok = read(result.Data.data(), result.Done);
  result.Data.resize(result.Ok ? result.Done : 0);
  return result;
}

class QLVReadAheadFileTest : public ::testing::Test {
 protected:
  QLVReadAheadFileTest() : FFaults(FMemory) {}

  // The layer over a counting handle of a file of `pages` pages.
  std::unique_ptr<TQLVReadAheadFile> Open(int64_t pages) {
    FMemory.SetContent(kPath, PagesImage(pages));
    int error = 0;
    auto layer = std::make_unique<TQLVReadAheadFile>(FFaults.Open(kPath, QLVFileAccess::ReadWrite, true, error));
    layer->SetPageSize(kPage);
    return layer;
  }
  ReadResult ReadPage(TQLVReadAheadFile& file, int64_t page, int64_t shift = 0) {
    return ReadWith([&](void* buffer, size_t& done) {
      return file.ReadPage(page * kPage + shift, buffer, static_cast<size_t>(kPage), done);
    });
  }
  // What the file itself holds there, as a read of it answers.
  ReadResult FileHolds(int64_t page) {
    const Bytes content = FMemory.Content(kPath);
    ReadResult result{true, 0, {}};
    const auto from = static_cast<size_t>(page * kPage);
    if (from < content.size()) {
      const size_t n = std::min(content.size() - from, static_cast<size_t>(kPage));
      result.Data.assign(content.begin() + static_cast<ptrdiff_t>(from),
                         content.begin() + static_cast<ptrdiff_t>(from + n));
      result.Done = n;
    }
    return result;
  }
  std::vector<size_t>& Reads() { return FFaults.Plan().readSizes; }

  MemoryFileSystem FMemory;
  FaultFileSystem FFaults;
};

TEST_F(QLVReadAheadFileTest, NeighboursOfAColdPageComeWithItOnceEach) {
  auto file = Open(20);
  EXPECT_EQ(ReadPage(*file, 3), FileHolds(3));
  EXPECT_EQ(Reads(), std::vector<size_t>{kWindow}) << "pages 0-7 in one read";
  for (int64_t page : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(ReadPage(*file, page), FileHolds(page)) << page;
  EXPECT_EQ(Reads().size(), 1u);
  EXPECT_EQ(file->StoredBytes(), 0);

  // Taken once: asked again, a page goes to the file (with its window).
  EXPECT_EQ(ReadPage(*file, 5), FileHolds(5));
  EXPECT_EQ(Reads().size(), 2u);

  // The last window falls short at the end of the file: what is there is
  // kept, and a page past the end reads as the file answers.
  EXPECT_EQ(ReadPage(*file, 17), FileHolds(17));
  EXPECT_EQ(ReadPage(*file, 19), FileHolds(19));
  EXPECT_EQ(Reads().size(), 3u);
  EXPECT_EQ(ReadPage(*file, 20), FileHolds(20));

  // Other sizes, and pages out of the windows' phase, are read alone; a
  // plain read takes a stored page too.
  Reads().clear();
  const Bytes content = FMemory.Content(kPath);
  EXPECT_EQ(ReadPage(*file, 9, 100).Data, Bytes(content.begin() + 9 * kPage + 100, content.begin() + 10 * kPage + 100));
  Bytes header(100);
  size_t done = 0;
  ASSERT_TRUE(file->ReadPage(8 * kPage, header.data(), header.size(), done));
  EXPECT_EQ(Reads(), (std::vector<size_t>{kPage, 100}));
  EXPECT_EQ(ReadWith([&](void* b, size_t& d) { return file->Read(16 * kPage, b, kPage, d); }), FileHolds(16));
  EXPECT_EQ(Reads().size(), 2u);
  EXPECT_TRUE(file->Close());
}

// Many windows held at once, more pages than the store's index starts
// with room for: every neighbour still comes from the store with its own
// bytes, and a write across windows drops exactly the pages it reaches.
TEST_F(QLVReadAheadFileTest, ManyWindowsHeldAtOnceServeEachOfTheirPages) {
  constexpr int64_t kWindows = 40;
  auto file = Open(kWindows * 8);
  for (int64_t w = 0; w < kWindows; ++w) ASSERT_EQ(ReadPage(*file, w * 8), FileHolds(w * 8)) << w;
  EXPECT_EQ(Reads().size(), static_cast<size_t>(kWindows));
  EXPECT_EQ(file->StoredBytes(), kWindows * 7 * kPage);

  const Bytes ones(static_cast<size_t>(3 * kPage), 0x11);
  size_t written = 0;
  ASSERT_TRUE(file->Write(101 * kPage + 10, ones.data(), ones.size(), written));  // pages 101-104
  Reads().clear();
  for (int64_t page = 0; page < kWindows * 8; ++page) {
    if (page % 8 == 0) continue;
    ASSERT_EQ(ReadPage(*file, page), FileHolds(page)) << page;
  }
  // Only the written pages went back to the file: 101 with its window,
  // which brought 102 and 103 afresh (104, its window's first page, was
  // never stored).
  EXPECT_EQ(Reads(), std::vector<size_t>{kWindow});
  EXPECT_TRUE(file->Close());
}

// Each change through the layer, after pages 0-7 were read with page 3:
// every page of the window then reads as the file holds it.
TEST_F(QLVReadAheadFileTest, EveryChangeThroughTheLayerIsWhatLaterReadsSee) {
  const Bytes ones(static_cast<size_t>(3 * kPage), 0x11);
  struct Case {
    const char* name;
    std::function<bool(TQLVReadAheadFile&)> change;
  };
  const Case cases[] = {
      {"a whole page",
       [&](TQLVReadAheadFile& f) {
         size_t n;
         return f.Write(5 * kPage, ones.data(), kPage, n);
       }},
      {"across two pages",
       [&](TQLVReadAheadFile& f) {
         size_t n;
         return f.Write(2 * kPage - 10, ones.data(), 20, n);
       }},
      {"a page's last byte",
       [&](TQLVReadAheadFile& f) {
         size_t n;
         return f.Write(7 * kPage - 1, ones.data(), 1, n);
       }},
      {"gathered parts",
       [&](TQLVReadAheadFile& f) {
         const QLVWritePart parts[] = {{ones.data(), static_cast<size_t>(kPage + 7)}, {ones.data(), 9}};
         size_t n;
         return f.WriteParts(4 * kPage, parts, n);
       }},
      {"a cut", [&](TQLVReadAheadFile& f) { return f.SetSize(5 * kPage + 100); }},
      {"a cut, then zeros", [&](TQLVReadAheadFile& f) { return f.SetSize(kPage) && f.SetSize(20 * kPage); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Open(20);
    ASSERT_EQ(ReadPage(*file, 3), FileHolds(3));
    ASSERT_TRUE(c.change(*file));
    for (int64_t page : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(ReadPage(*file, page), FileHolds(page)) << page;
  }
}

TEST_F(QLVReadAheadFileTest, AFailingWindowReadsThePageAlone) {
  auto file = Open(20);
  FFaults.Plan().failReadsOver = kPage;
  EXPECT_EQ(ReadPage(*file, 3), FileHolds(3));
  EXPECT_EQ(Reads(), (std::vector<size_t>{kWindow, kPage}));
  EXPECT_EQ(file->StoredBytes(), 0);
  // The page alone failing too: its failure is the answer.
  FFaults.Plan().failReadsOver = 0;
  size_t done = 0;
  Bytes page(kPage);
  EXPECT_FALSE(file->ReadPage(4 * kPage, page.data(), page.size(), done));
  EXPECT_EQ(file->LastError(), EIO);
}

// A closed file's store goes to the next file opened, without its pages:
// the same positions of a file changed since are read from it again.
TEST_F(QLVReadAheadFileTest, AStoreLeftByAClosedFileHoldsNothingForTheNext) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto first = Open(20);
    ASSERT_EQ(ReadPage(*first, 3), FileHolds(3));
    ASSERT_GT(first->StoredBytes(), 0);
    ASSERT_TRUE(first->Close());
    first.reset();

    Bytes other = PagesImage(20);
    for (uint8_t& b : other) b = static_cast<uint8_t>(~b);
    FMemory.SetContent(kPath, other);
    int error = 0;
    TQLVReadAheadFile second(FFaults.Open(kPath, QLVFileAccess::ReadWrite, true, error));
    second.SetPageSize(kPage);
    Reads().clear();
    for (int64_t page : {5, 0, 7}) EXPECT_EQ(ReadPage(second, page), FileHolds(page)) << page;
    EXPECT_EQ(Reads(), std::vector<size_t>{kWindow});
    EXPECT_TRUE(second.Close());
  }
}

// A store starts small and grows each time its ring of windows has gone
// round: 250 windows of 8 pages pass three growths, and no page read ahead
// is pushed out or moved to another page's bytes meanwhile. A write and a
// cut after the growths reach the pages through the new index.
TEST_F(QLVReadAheadFileTest, AGrowingStoreKeepsEveryPageItReadAhead) {
  constexpr int64_t kPages = 2000;
  auto file = Open(kPages);
  const Bytes image = PagesImage(kPages);
  auto imagePage = [&](int64_t page) {
    return Bytes(image.begin() + page * kPage, image.begin() + (page + 1) * kPage);
  };
  for (int64_t page = 0; page < kPages; page += 8) ASSERT_EQ(ReadPage(*file, page).Data, imagePage(page)) << page;
  EXPECT_EQ(Reads(), std::vector<size_t>(kPages / 8, kWindow));
  EXPECT_EQ(file->StoredBytes(), (kPages - kPages / 8) * kPage);

  const Bytes ones(kPage, 0x11);
  size_t done = 0;
  ASSERT_TRUE(file->Write(1001 * kPage, ones.data(), ones.size(), done));
  ASSERT_TRUE(file->SetSize(1900 * kPage));
  Reads().clear();
  for (int64_t page = 0; page < 1900; ++page) {
    if (page % 8 == 0) continue;
    const ReadResult read = ReadPage(*file, page);
    ASSERT_TRUE(read.Ok) << page;
    ASSERT_EQ(read.Data, page == 1001 ? ones : imagePage(page)) << page;
  }
  EXPECT_EQ(Reads(), std::vector<size_t>{kWindow}) << "only page 1001, written, read again (with its window)";
  EXPECT_EQ(ReadPage(*file, 1903), FileHolds(1903)) << "cut off";
  EXPECT_TRUE(file->Close());
}

// Point reads spread over a file larger than the store: it never grows past
// its bound, and once its pages go unused the reads go single.
TEST_F(QLVReadAheadFileTest, SparseReadsStayBoundedAndStopReadingAhead) {
  const std::string dir = TempFolder() + "qlvahead-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  {
    int error = 0;
    FaultFileSystem faults;
    auto handle = faults.Create(dir + "/sparse.db", error);
    ASSERT_TRUE(handle && handle->SetSize(INT64_C(1) << 30));
    TQLVReadAheadFile file(std::move(handle));
    file.SetPageSize(kPage);
    Bytes page(kPage);
    int64_t most = 0;
    int64_t reads = 0;
    // Each read starts a new window: 1 page in 8 is asked for.
    for (auto& sizes = faults.Plan().readSizes;
         reads < 20000 && (sizes.empty() || sizes.back() != static_cast<size_t>(kPage)); ++reads) {
      size_t done = 0;
      ASSERT_TRUE(file.ReadPage(reads * kWindow, page.data(), page.size(), done));
      most = std::max(most, file.StoredBytes());
    }
    EXPECT_LT(reads, 20000) << "still reading ahead";
    EXPECT_LE(most, INT64_C(32) << 20);
    EXPECT_TRUE(file.Close());
  }
  std::filesystem::remove_all(dir);
}

// Through the database file: a frame's undo writes old bytes back under
// what the store holds, held-back writes read over stored pages, and a
// shared open reads every page alone.
TEST_F(QLVReadAheadFileTest, DatabaseFileReadsWhatItsFrameAndHeldWritesLeft) {
  FMemory.SetContent(kPath, PagesImage(16));
  TQLVDatabaseFile file(FFaults);
  TQLVAccessMode access = TQLVAccessMode::amReadWrite;
  TQLVShareMode share = TQLVShareMode::smExclusive;
  file.OpenFile(kPath, u"", access, share, false);
  file.OpenJournal(kPage, kPage, true, 1000);
  auto read = [&](int64_t page) {
    Bytes bytes(kPage);
    file.ReadBuffer(bytes.data(), kPage, page * kPage, 1);
    return bytes;
  };
  auto write = [&](int64_t page, uint8_t value) {
    const Bytes bytes(kPage, value);
    file.WriteBuffer(bytes.data(), kPage, page * kPage, 1);
  };
  const Bytes image = PagesImage(16);
  auto original = [&](int64_t page) { return Bytes(image.begin() + page * kPage, image.begin() + (page + 1) * kPage); };
  ASSERT_TRUE(file.TryBeginFrame());
  write(5, 0x22);
  Reads().clear();
  read(2);
  ASSERT_EQ(Reads(), std::vector<size_t>{kWindow}) << "page 5 as the frame wrote it is stored";
  file.AbortFrame();
  EXPECT_EQ(read(5), original(5)) << "undone in the file, not stored as the frame wrote it";

  file.HoldLoneWrites(true);
  write(14, 0x33);
  Reads().clear();
  EXPECT_EQ(read(13), original(13));
  EXPECT_EQ(read(14), Bytes(kPage, 0x33)) << "held back over a stored page";
  EXPECT_EQ(Reads(), std::vector<size_t>{kWindow});
  file.HoldLoneWrites(false);
  file.CloseFile();
  EXPECT_EQ(FileHolds(14).Data, Bytes(kPage, 0x33));

  share = TQLVShareMode::smShared;
  file.OpenFile(kPath, u"", access, share, false);
  file.OpenJournal(kPage, kPage, false, 1000);
  Reads().clear();
  EXPECT_EQ(read(14), Bytes(kPage, 0x33));
  EXPECT_EQ(read(13), original(13));
  EXPECT_EQ(Reads(), (std::vector<size_t>{kPage, kPage}));
  file.CloseFile();
}

}  // namespace
}  // namespace qlv
