/*
 * Runs one set of seek checks over each kind of stream, so that they all treat positions alike. A
 * table pairs a label with a factory that builds a stream already holding kBytes; the loop makes
 * one stream at a time, runs the shared cases on it and then a refused seek followed by a read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/streams/QLVFileStream.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVTempFileStream.h"
#include "engine/streams/QLVTemporaryStream.h"
#include "support/SeekCases.h"

namespace qlv {
namespace {

using test::kSeekSize;

constexpr char kBytes[kSeekSize + 1] = "abcdefgh";

// A void helper because ASSERT_EQ returns without a value, which the factories below, returning a
// stream, could not compile.
void WriteBytes(TStream& s) { ASSERT_EQ(s.Write(kBytes, kSeekSize), kSeekSize); }

class StreamSeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("qlv_seek_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// Every stream of the library, holding the same bytes.
TEST_F(StreamSeekTest, EveryStreamRefusesTargetsBeforeZeroAndOverflows) {
  const std::string fileName = (dir_ / "seek.bin").string();
  const std::pair<const char*, std::function<std::unique_ptr<TStream>()>> streams[] = {
      {"memory",
       [] {
         auto s = std::make_unique<TQLVMemoryStream>();
         WriteBytes(*s);
         return s;
       }},
      {"file",
       [&] {
         auto s = std::make_unique<TQLVFileStream>(fileName, fmCreate);
         WriteBytes(*s);
         return s;
       }},
      {"temp file",
       [] {
         TQLVMemoryStream source;
         WriteBytes(source);
         return std::make_unique<TQLVTempFileStream>(source);
       }},
      {"temporary in memory",
       [] {
         auto s = std::make_unique<TQLVTemporaryStream>();
         WriteBytes(*s);
         return s;
       }},
      {"temporary in a file",
       [] {
         auto s = std::make_unique<TQLVTemporaryStream>();
         // The limit must be below kSeekSize: writing leaves the bytes in memory, and setting the
         // unchanged size, now above the limit, moves them to a file.
         s->SetMemoryLimit(kSeekSize / 2);
         WriteBytes(*s);
         s->SetSize(kSeekSize);
         EXPECT_FALSE(s->InMemory());
         return s;
       }},
  };
  for (const auto& [name, make] : streams) {
    SCOPED_TRACE(name);
    const std::unique_ptr<TStream> s = make();
    test::ExpectSeekCases(*s);
    // A refused seek leaves the stream usable where it was.
    s->Seek(2, soBeginning);
    // From position 2, three back would be -1, so the seek is refused; the read then still gets
    // kBytes[2], 'c'.
    EXPECT_EQ(s->Seek(-3, soCurrent), -1);
    char c = 0;
    ASSERT_EQ(s->Read(&c, 1), 1);
    EXPECT_EQ(c, 'c');
  }
}

}  // namespace
}  // namespace qlv
