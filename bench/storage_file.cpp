// The database file against the bare system calls it stands on: 4,096-byte
// reads and writes at random positions against pread/pwrite, a byte lock
// and unlock against a bare open-file-description lock (the read-only
// handle's sidecar pair beside it), and the signature search over a
// 100 MB prefix against memmem over the same bytes read in 4,096-byte
// blocks. Ratios are our best time divided by the reference's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "engine/base/QLVCoding.h"
#include "engine/storage/QLVDatabaseFile.h"
#include "platform/os/QLVSystem.h"

namespace {

using qlv::TQLVAccessMode;
using qlv::TQLVDatabaseFile;
using qlv::TQLVShareMode;

constexpr size_t kPage = 4096;
// A whole number of 1 MiB blocks, since the fill loop writes full blocks until it gets here; 64
// MiB is 16,384 pages of kPage bytes.
constexpr int64_t kDataSize = int64_t{64} << 20;
// Also a whole number of 1 MiB blocks, so that the header lands at exactly this offset,
// 104,857,600, which both search benchmarks compare their result with.
constexpr int64_t kPrefixSize = int64_t{100} << 20;

// One data file and one file with a database behind a 100 MB prefix, made
// once and removed at exit.
struct Files {
  std::string data;
  std::string prefixed;
  // Page-aligned offsets into data, walked in the same order by the read and write benchmarks, so
  // an engine call and its system call meet the same sequence.
  std::vector<int64_t> positions;

  Files() {
    data = qlv::TempFolder() + "qlv-bench-data-" + std::to_string(::getpid());
    prefixed = qlv::TempFolder() + "qlv-bench-prefixed-" + std::to_string(::getpid());
    // The fixed seed gives the same file bytes and the same positions on each run.
    std::mt19937_64 gen(42);
    std::vector<char> block(1 << 20);
    const int fd = ::open(data.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int64_t done = 0; done < kDataSize; done += static_cast<int64_t>(block.size())) {
      for (auto& b : block) b = static_cast<char>(gen());
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    }
    ::close(fd);
    const int pf = ::open(prefixed.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int64_t done = 0; done < kPrefixSize; done += static_cast<int64_t>(block.size())) {
      for (auto& b : block) {
        b = static_cast<char>(gen());
        // With no 'Q' in the prefix, "QLV5" cannot begin there, so the first match is the header
        // written after it.
        if (b == 'Q') b = 'q';
      }
      if (::write(pf, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    }
    // 400 bytes follow the prefix: the signature at 0 to 3, the double 11.2 at 4 to 11 and zeros
    // after that. The file is then 104,858,000 bytes long.
    std::vector<uint8_t> header(400, 0);
    std::memcpy(header.data(), "QLV5", 4);
    qlv::EncodeFixed<double>(header.data() + 4, 11.2);
    if (::write(pf, header.data(), header.size()) != static_cast<ssize_t>(header.size())) std::abort();
    ::close(pf);
    // 67,108,864 / 4,096 - 1 is 16,383, so the page index runs from 0 to 16,382. The highest
    // offset is 67,100,672 and its page ends at 67,104,768, inside the file, so a transfer at any
    // position can be a full one.
    for (int i = 0; i < 4096; ++i)
      positions.push_back(static_cast<int64_t>(gen() % (kDataSize / kPage - 1)) * static_cast<int64_t>(kPage));
  }
  ~Files() {
    ::unlink(data.c_str());
    ::unlink(prefixed.c_str());
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void Open(TQLVDatabaseFile& file, const std::string& path, TQLVAccessMode access) {
  TQLVShareMode share = TQLVShareMode::smShared;
  file.OpenFile(path, u"", access, share, false);
}

void BM_Pread(benchmark::State& state) {
  const Files& f = TheFiles();
  const int fd = ::open(f.data.c_str(), O_RDONLY | O_CLOEXEC);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  char buf[kPage];
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps after 4,096 positions. A short read aborts the run, so it can't be timed as
    // a full page.
    if (::pread(fd, buf, kPage, f.positions[i++ % f.positions.size()]) != static_cast<ssize_t>(kPage)) std::abort();
    benchmark::DoNotOptimize(buf);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

void BM_ReadBuffer(benchmark::State& state) {
  const Files& f = TheFiles();
  TQLVDatabaseFile file;
  Open(file, f.data, TQLVAccessMode::amReadOnly);
  char buf[kPage];
  size_t i = 0;
  for (auto _ : state) {
    file.ReadBuffer(buf, kPage, f.positions[i++ % f.positions.size()], 1);
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

// Overwrites pages of the shared data file in place; none of the benchmarks compares its contents,
// and its length stays the same.
void BM_Pwrite(benchmark::State& state) {
  const Files& f = TheFiles();
  const int fd = ::open(f.data.c_str(), O_RDWR | O_CLOEXEC);
  char buf[kPage];
  std::memset(buf, 0x5A, kPage);
  size_t i = 0;
  for (auto _ : state) {
    if (::pwrite(fd, buf, kPage, f.positions[i++ % f.positions.size()]) != static_cast<ssize_t>(kPage)) std::abort();
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

void BM_WriteBuffer(benchmark::State& state) {
  const Files& f = TheFiles();
  TQLVDatabaseFile file;
  Open(file, f.data, TQLVAccessMode::amReadWrite);
  char buf[kPage];
  std::memset(buf, 0x5A, kPage);
  size_t i = 0;
  for (auto _ : state) file.WriteBuffer(buf, kPage, f.positions[i++ % f.positions.size()], 1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}

void BM_OfdLockUnlock(benchmark::State& state) {
  const int fd = ::open(TheFiles().data.c_str(), O_RDWR | O_CLOEXEC);
  // Zeroing matters: F_OFD_SETLK requires l_pid to be 0 and fails with EINVAL otherwise.
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = 330;
  fl.l_len = 1;
  for (auto _ : state) {
    fl.l_type = F_WRLCK;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) std::abort();
    fl.l_type = F_UNLCK;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) std::abort();
  }
  ::close(fd);
}

void LockUnlock(benchmark::State& state, TQLVAccessMode access) {
  TQLVDatabaseFile file;
  Open(file, TheFiles().data, access);
  for (auto _ : state) {
    // The unlock names the same byte as the lock, and || keeps it from running when the lock was
    // refused.
    if (!file.LockByte(330, 1, true) || !file.UnlockByte(330, 1, true)) std::abort();
  }
}
void BM_LockUnlockByte(benchmark::State& state) { LockUnlock(state, TQLVAccessMode::amReadWrite); }
void BM_LockUnlockByteReadOnly(benchmark::State& state) { LockUnlock(state, TQLVAccessMode::amReadOnly); }

void BM_MemmemBlocks(benchmark::State& state) {
  const Files& f = TheFiles();
  const int fd = ::open(f.prefixed.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  char buf[kPage];
  for (auto _ : state) {
    int64_t found = -1;
    // Steps by 4,093, so neighbouring blocks share 3 bytes and a 4-byte signature split by one
    // block's end is whole in the next.
    for (off_t pos = 0; pos < size && found < 0; pos += kPage - 3) {
      const ssize_t n = ::pread(fd, buf, kPage, pos);
      if (n <= 0) break;
      // The search comes before the short-read test because the match lies in the short last
      // block: the one at 104,854,474 returns 3,526 bytes, the hit is at 3,126 in it, and the sum
      // is 104,857,600.
      if (const void* hit = ::memmem(buf, static_cast<size_t>(n), "QLV5", 4))
        found = pos + (static_cast<const char*>(hit) - buf);
      if (n < static_cast<ssize_t>(kPage)) break;
    }
    if (found != kPrefixSize) std::abort();
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kPrefixSize);
}

void BM_GetOffsetToSignature(benchmark::State& state) {
  TQLVDatabaseFile file;
  Open(file, TheFiles().prefixed, TQLVAccessMode::amReadOnly);
  for (auto _ : state) {
    // One open handle serves all passes, so opening isn't timed, and each pass must find the same
    // offset as the memmem loop.
    if (file.GetOffsetToSignature(qlv::QLVDBSignature, 0) != kPrefixSize) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * kPrefixSize);
}

// The function names become the benchmark names that main passes to Ratio, so the two must be
// renamed together.
BENCHMARK(BM_Pread);
BENCHMARK(BM_ReadBuffer);
BENCHMARK(BM_Pwrite);
BENCHMARK(BM_WriteBuffer);
BENCHMARK(BM_OfdLockUnlock);
BENCHMARK(BM_LockUnlockByte);
BENCHMARK(BM_LockUnlockByteReadOnly);
BENCHMARK(BM_MemmemBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetOffsetToSignature)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  qlv::bench::RatioReporter reporter;
  // Writes both files before any benchmark starts, so the 164 MiB of setup doesn't fall to the
  // first one that asks for them.
  TheFiles();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("ReadBuffer 4 KiB at random positions / pread", "BM_ReadBuffer", "BM_Pread", 1.1);
  reporter.Ratio("WriteBuffer 4 KiB at random positions / pwrite", "BM_WriteBuffer", "BM_Pwrite", 1.1);
  reporter.Ratio("LockByte + UnlockByte / bare OFD lock and unlock", "BM_LockUnlockByte", "BM_OfdLockUnlock", 1.3);
  reporter.Ratio("the same, read-only handle (sidecar) / bare OFD lock and unlock", "BM_LockUnlockByteReadOnly",
                 "BM_OfdLockUnlock");
  reporter.Ratio("GetOffsetToSignature over 100 MB / memmem over 4 KiB blocks", "BM_GetOffsetToSignature",
                 "BM_MemmemBlocks", 1.5);
  benchmark::Shutdown();
  return 0;
}
