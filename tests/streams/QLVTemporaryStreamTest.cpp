#include "engine/streams/QLVTemporaryStream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVTempFileStream.h"
#include "platform/os/QLVFile.h"
#include "support/CompressionTestData.h"

namespace qlv {
namespace {

using testing::Bytes;

// Sets the process-wide flag for one test and restores it afterwards.
class EncryptionFlag {
 public:
  explicit EncryptionFlag(bool value) : saved_(EncryptionInUse()) { SetEncryptionInUse(value); }
  ~EncryptionFlag() { SetEncryptionInUse(saved_); }

 private:
  bool saved_;
};

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes FileBytes(const std::u16string& name) {
  std::ifstream in(PathFromWide(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ReadAt(TStream& s, int64_t position, int32_t count) {
  Bytes out(static_cast<size_t>(count));
  s.Seek(position, soBeginning);
  out.resize(static_cast<size_t>(std::max(0, s.Read(out.data(), count))));
  return out;
}

std::unique_ptr<TQLVTempFileStream> FileStreamWith(const Bytes& content) {
  TQLVMemoryStream source;
  source.Write(content.data(), static_cast<int32_t>(content.size()));
  return std::make_unique<TQLVTempFileStream>(source);
}

// True when one of 40 runs of 16 bytes spread over `plain` appears in `file`.
bool HoldsPlaintext(const Bytes& file, const Bytes& plain) {
  const size_t step = std::max<size_t>(plain.size() / 40, 1);
  for (size_t i = 0; i + 16 <= plain.size(); i += step) {
    const std::boyer_moore_horspool_searcher searcher(plain.begin() + i, plain.begin() + i + 16);
    if (std::search(file.begin(), file.end(), searcher) != file.end()) return true;
  }
  return false;
}

TEST(TemporaryStream, OnlySettingTheSizeMovesItToAFile) {
  EncryptionFlag flag(false);
  const Bytes piece = testing::MakeText(100);
  std::u16string fileName;
  {
    TQLVTemporaryStream stream;
    for (int i = 0; i < 50000; ++i) ASSERT_EQ(stream.Write(piece.data(), 100), 100);
    EXPECT_TRUE(stream.InMemory());
    EXPECT_EQ(stream.Size(), 5000000);
    EXPECT_EQ(stream.BlockSize(), 32768);

    stream.SetSize(2000000);
    EXPECT_FALSE(stream.InMemory());
    EXPECT_EQ(stream.MemoryStream(), nullptr);
    EXPECT_EQ(stream.Size(), 2000000);
    EXPECT_EQ(stream.Position(), 2000000);
    fileName = stream.FileName();
    const std::string path = PathFromWide(fileName);
    EXPECT_EQ(path.rfind(EngineTempFolder() + "QLV", 0), 0u) << path;
    EXPECT_TRUE(FileExists(path));
    for (int64_t at : {int64_t{0}, int64_t{1234500}, int64_t{1999900}}) EXPECT_EQ(ReadAt(stream, at, 100), piece) << at;
    EXPECT_TRUE(ReadAt(stream, 2000000, 100).empty());
    stream.SetSize(10);  // the move is never undone
    EXPECT_FALSE(stream.InMemory());
  }
  EXPECT_FALSE(FileExists(PathFromWide(fileName)));
}

TEST(TemporaryStream, SizeJustAboveTheLimit) {
  TQLVTemporaryStream stream;
  stream.SetSize(1048576);
  EXPECT_TRUE(stream.InMemory());
  stream.SetSize(1048577);
  EXPECT_FALSE(stream.InMemory());
  ASSERT_NE(stream.FileStream(), nullptr);
  EXPECT_EQ(stream.FileStream()->Size(), 1048577);
}

// Writes never move the content; setting a size above the caller's limit
// does, keeping what fits.
TEST(TemporaryStream, MemoryLimitSetByTheCaller) {
  EncryptionFlag flag(false);
  const Bytes data = testing::MakeText(6000);
  TQLVTemporaryStream stream;
  stream.SetMemoryLimit(4096);
  ASSERT_EQ(stream.Write(data.data(), 6000), 6000);
  EXPECT_TRUE(stream.InMemory());
  stream.SetSize(4096);
  EXPECT_TRUE(stream.InMemory());
  stream.SetSize(4097);
  EXPECT_FALSE(stream.InMemory());
  Bytes expected(data.begin(), data.begin() + 4096);
  expected.push_back(0);
  EXPECT_EQ(ReadAt(stream, 0, 5000), expected);
}

// The folder is taken once; a later change of TMPDIR does not move new
// temporary files.
TEST(TemporaryStream, FolderIsFixedWhenTheEngineStarts) {
  const std::string folder = EngineTempFolder();
  std::string other = folder + "qlvtmpdirXXXXXX";
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", other.c_str(), 1);
  std::string path;
  {
    TQLVTemporaryStream stream;
    stream.SetSize(TQLVTemporaryStream::kDefaultMemoryLimit + 1);
    path = PathFromWide(stream.FileName());
  }
  if (saved)
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ::rmdir(other.c_str());
  EXPECT_EQ(EngineTempFolder(), folder);
  EXPECT_EQ(path.rfind(folder + "QLV", 0), 0u) << path;
}

class TempFileStreamTest : public ::testing::TestWithParam<bool> {};

TEST_P(TempFileStreamTest, ReadsAndWritesInPlace) {
  EncryptionFlag flag(GetParam());
  const Bytes data = testing::MakeBinary(100000);
  auto s = FileStreamWith(data);
  EXPECT_EQ(s->Encrypting(), GetParam());
  EXPECT_EQ(ReadAt(*s, 99900, 200), Bytes(data.end() - 100, data.end()));

  const Bytes ten(10, 0x5A);
  s->Seek(0, soBeginning);
  ASSERT_EQ(s->Write(ten.data(), 10), 10);
  EXPECT_EQ(s->Size(), 100000);
  Bytes expected = data;
  std::copy(ten.begin(), ten.end(), expected.begin());
  EXPECT_EQ(ReadAt(*s, 0, 100000), expected);

  s->SetSize(s->Size());  // writes the pending block back
  const Bytes file = FileBytes(s->FileName());
  ASSERT_EQ(file.size(), 100000u);
  EXPECT_EQ(file == expected, !GetParam());
}

// Grown bytes read as zeros: after a seek past the end, after growing, and
// after shrinking and growing again.
TEST_P(TempFileStreamTest, GrownBytesReadAsZeros) {
  EncryptionFlag flag(GetParam());
  const Bytes data = testing::MakeText(40000);
  auto s = FileStreamWith(data);
  s->SetSize(100010);
  EXPECT_EQ(ReadAt(*s, 39990, 20), Bytes(data.end() - 10, data.end()) + Bytes(10, 0));
  s->SetSize(30000);
  s->SetSize(70000);
  EXPECT_EQ(ReadAt(*s, 29990, 20), Bytes(data.begin() + 29990, data.begin() + 30000) + Bytes(10, 0));
  const Bytes tail = testing::MakeRandom(50);
  s->Seek(150000, soBeginning);
  ASSERT_EQ(s->Write(tail.data(), 50), 50);
  EXPECT_EQ(s->Size(), 150050);
  EXPECT_EQ(ReadAt(*s, 69990, 20), Bytes(20, 0));
  EXPECT_EQ(ReadAt(*s, 149990, 60), Bytes(10, 0) + tail);
}

// Random operations against a plain byte vector, with block-crossing sizes.
TEST_P(TempFileStreamTest, AgreesWithAByteVector) {
  EncryptionFlag flag(GetParam());
  std::mt19937 rng(GetParam() ? 7 : 8);
  Bytes model = testing::MakeText(50000);
  auto s = FileStreamWith(model);
  for (int step = 0; step < 300; ++step) {
    const int op = static_cast<int>(rng() % 10);
    const int64_t at = rng() % (model.size() + 40000);
    const int32_t count = static_cast<int32_t>(rng() % (op == 0 ? 100000 : 3000));
    if (op < 5) {
      const Bytes chunk = testing::MakeRandom(static_cast<size_t>(count), static_cast<uint32_t>(step));
      s->Seek(at, soBeginning);
      ASSERT_EQ(s->Write(chunk.data(), count), count);
      if (at + count > static_cast<int64_t>(model.size())) model.resize(static_cast<size_t>(at + count), 0);
      std::copy(chunk.begin(), chunk.end(), model.begin() + at);
    } else if (op < 8) {
      const int64_t end = std::min<int64_t>(at + count, static_cast<int64_t>(model.size()));
      const Bytes want = at < end ? Bytes(model.begin() + at, model.begin() + end) : Bytes();
      ASSERT_EQ(ReadAt(*s, at, count), want) << "step " << step;
    } else {
      s->SetSize(at);
      model.resize(static_cast<size_t>(at), 0);
    }
    ASSERT_EQ(s->Size(), static_cast<int64_t>(model.size()));
  }
  EXPECT_EQ(ReadAt(*s, 0, static_cast<int32_t>(model.size())), model);
}

// Overwrites that cover blocks whole (whose old bytes need not be read)
// next to ones that leave some of a block's stored bytes standing, on a
// stream of three full blocks and a short one of 5,000 bytes.
TEST_P(TempFileStreamTest, OverwritesOfWholeAndPartialBlocks) {
  EncryptionFlag flag(GetParam());
  constexpr int64_t B = TQLVTempFileStream::kBlockSize;
  const struct {
    int64_t at;
    int32_t count;
  } cases[] = {
      {B, B},                  // one block exactly
      {0, 2 * B},              // two blocks
      {3 * B, 5000},           // the short last block up to its end
      {3 * B, 4000},           // the start of the short block only
      {3 * B, 6000},           // the short block and beyond the end
      {2 * B, B - 1},          // all of a block but its last byte
      {1, 2 * B - 1},          // a block from its second byte, then a whole one
      {3 * B - 100, 200},      // across the end of a full block into the short one
      {2 * B + 10000, 30000},  // a full block's end and beyond the old end
  };
  const Bytes data = testing::MakeRandom(static_cast<size_t>(3 * B + 5000), 3);
  for (const auto& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.at) + " count " + std::to_string(c.count));
    auto s = FileStreamWith(data);
    const Bytes chunk = testing::MakeRandom(static_cast<size_t>(c.count), static_cast<uint32_t>(c.at));
    s->Seek(c.at, soBeginning);
    ASSERT_EQ(s->Write(chunk.data(), c.count), c.count);
    Bytes model = data;
    if (c.at + c.count > static_cast<int64_t>(model.size())) model.resize(static_cast<size_t>(c.at + c.count));
    std::copy(chunk.begin(), chunk.end(), model.begin() + c.at);
    ASSERT_EQ(s->Size(), static_cast<int64_t>(model.size()));
    // Reading from the start writes the pending block back and reads every
    // block from the file again.
    EXPECT_EQ(ReadAt(*s, 0, static_cast<int32_t>(model.size())), model);
    EXPECT_EQ(ReadAt(*s, c.at, c.count), chunk);
  }
}

INSTANTIATE_TEST_SUITE_P(Encrypting, TempFileStreamTest, ::testing::Bool());

TEST(TempFileStream, EncryptedFileHoldsNoPlaintextAndKeysDiffer) {
  const Bytes data = testing::MakeText(100000);
  EncryptionFlag flag(true);
  auto a = FileStreamWith(data);
  auto b = FileStreamWith(data);
  a->SetSize(a->Size());
  b->SetSize(b->Size());
  const Bytes fa = FileBytes(a->FileName());
  const Bytes fb = FileBytes(b->FileName());
  ASSERT_EQ(fa.size(), data.size());
  EXPECT_FALSE(HoldsPlaintext(fa, data));
  EXPECT_NE(fa, fb);  // a random key per stream
  EXPECT_EQ(ReadAt(*a, 0, 100000), data);
}

// Each block is encrypted on its own from the same starting vector, as one
// buffer of its stored length: equal blocks give equal bytes, and a short
// last block (of a length that is no multiple of the cipher block) differs
// from a full one where the length shows.
TEST(TempFileStream, BlocksAreEncryptedSeparately) {
  EncryptionFlag flag(true);
  const Bytes block = testing::MakeRandom(32768);
  Bytes data = block + block + block;
  data.insert(data.end(), block.begin(), block.begin() + 1701);
  auto s = FileStreamWith(data);
  s->SetSize(s->Size());
  Bytes file = FileBytes(s->FileName());
  ASSERT_EQ(file.size(), 100005u);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 32768, file.begin() + 32768));
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 1600, file.begin() + 3 * 32768));
  EXPECT_FALSE(std::equal(file.begin(), file.begin() + 1701, file.begin() + 3 * 32768));
  EXPECT_FALSE(std::equal(block.begin(), block.begin() + 64, file.begin()));

  s->SetSize(100015);
  s->SetSize(s->Size());
  file = FileBytes(s->FileName());
  ASSERT_GE(file.size(), 100015u);
  EXPECT_EQ(ReadAt(*s, 0, 100015), data + Bytes(10, 0));
}

TEST(TempFileStream, FlagIsTakenAtCreation) {
  const Bytes data = testing::MakeText(70000);
  std::unique_ptr<TQLVTempFileStream> plain;
  {
    EncryptionFlag off(false);
    plain = FileStreamWith(Bytes());
  }
  EncryptionFlag on(true);
  ASSERT_EQ(plain->Write(data.data(), 70000), 70000);
  plain->SetSize(plain->Size());
  EXPECT_FALSE(plain->Encrypting());
  EXPECT_EQ(FileBytes(plain->FileName()), data);
}

TEST(TemporaryStream, EncryptedSpillHoldsNoPlaintext) {
  EncryptionFlag flag(true);
  const Bytes data = testing::MakeText(3000000);
  TQLVTemporaryStream stream;
  ASSERT_EQ(stream.Write(data.data(), 3000000), 3000000);
  stream.SetSize(2500000);
  ASSERT_FALSE(stream.InMemory());
  const Bytes more = testing::MakeText(100000, 9);
  ASSERT_EQ(stream.Write(more.data(), 100000), 100000);
  stream.SetSize(stream.Size());
  const Bytes file = FileBytes(stream.FileName());
  EXPECT_FALSE(HoldsPlaintext(file, data));
  EXPECT_FALSE(HoldsPlaintext(file, more));
  EXPECT_EQ(ReadAt(stream, 2500000, 100000), more);
}

}  // namespace
}  // namespace qlv
