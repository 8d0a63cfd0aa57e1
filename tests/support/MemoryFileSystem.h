// Files in memory with a power switch. Every write, size change and flush
// of any file counts as one event; a test arms a power cut at an event
// number, and when that event comes the machine "loses power" before it
// completes: each file keeps what its last completed flush made durable,
// plus, by the cut's mode, none, a prefix (the next write torn at a random
// sector) or a random choice of sectors of what was written since. From
// then on every call fails with EIO, like a process that no longer runs,
// until Restart() turns the surviving images into the files' content and
// forgets every handle and lock.
//
// Handles follow QLVFile's lockable rules closely enough for the engine:
// an exclusive open keeps out every other open, byte-range locks are
// exclusive per handle, refused at once, and go with their handle. A file
// made by Create survives a cut only once SyncFolderOf has named its
// folder. Sizes stop at kMaxFileSize (EFBIG), so a hostile length cannot
// make a test allocate without bound.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/os/QLVFileSystem.h"

namespace qlv::test {

enum class PowerCutMode {
  LoseAll,    // nothing written since the last flush survives
  TornPrefix, // writes survive in order up to one torn at a sector boundary
  Scramble,   // any sector written since the last flush may or may not survive
};

// A file's bytes in chunks that copies share until one of them writes
// there: a flush, a power cut's image and a restart copy pointers, not
// the file (the crash tests make thousands of such copies of megabytes).
class SharedImage {
 public:
  static constexpr size_t kChunk = 16384;

  SharedImage() = default;
  explicit SharedImage(const std::vector<uint8_t>& bytes) { Write(0, bytes.data(), bytes.size()); }

  size_t size() const { return FSize; }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    out.reserve(FSize);
    for (size_t pos = 0; pos < FSize; pos += kChunk) {
      const size_t n = std::min(kChunk, FSize - pos);
      if (const auto& chunk = FChunks[pos / kChunk])
        out.insert(out.end(), chunk->begin(), chunk->begin() + static_cast<ptrdiff_t>(n));
      else
        out.insert(out.end(), n, 0);
    }
    return out;
  }
  // `pos` + `count` within the size.
  void Read(size_t pos, uint8_t* out, size_t count) const {
    while (count > 0) {
      const size_t at = pos % kChunk, n = std::min(count, kChunk - at);
      if (const auto& chunk = FChunks[pos / kChunk])
        std::memcpy(out, chunk->data() + at, n);
      else
        std::memset(out, 0, n);
      pos += n, out += n, count -= n;
    }
  }
  void Write(size_t pos, const uint8_t* in, size_t count) {
    if (pos + count > FSize) Resize(pos + count);
    while (count > 0) {
      const size_t at = pos % kChunk, n = std::min(count, kChunk - at);
      std::memcpy(Own(pos / kChunk) + at, in, n);
      pos += n, in += n, count -= n;
    }
  }
  // New bytes are zeros: past the size a chunk holds only zeros.
  void Resize(size_t size) {
    if (size < FSize && size % kChunk != 0 && FChunks[size / kChunk]) {
      const size_t end = std::min(FSize - size / kChunk * kChunk, kChunk);
      std::memset(Own(size / kChunk) + size % kChunk, 0, end - size % kChunk);
    }
    FChunks.resize((size + kChunk - 1) / kChunk);
    FSize = size;
  }

 private:
  using Chunk = std::array<uint8_t, kChunk>;
  // The chunk made this image's own; a missing one holds zeros.
  uint8_t* Own(size_t index) {
    std::shared_ptr<Chunk>& chunk = FChunks[index];
    if (!chunk)
      chunk = std::make_shared<Chunk>();
    else if (chunk.use_count() > 1)
      chunk = std::make_shared<Chunk>(*chunk);
    return chunk->data();
  }

  std::vector<std::shared_ptr<Chunk>> FChunks;
  size_t FSize = 0;
};

class MemoryFileSystem final : public QLVFileSystem {
 public:
  static constexpr int64_t kSectorSize = 512;
  static constexpr int64_t kMaxFileSize = int64_t{256} << 20;

  MemoryFileSystem() = default;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // ---- Test control ----
  // Cuts the power when event number `event` (1-based) starts; 0 disarms.
  void ArmPowerCut(int64_t event, PowerCutMode mode, uint32_t seed) {
    FCutAt = event;
    FMode = mode;
    FRandom.seed(seed);
  }
  void CutPowerNow(PowerCutMode mode, uint32_t seed) {
    FMode = mode;
    FRandom.seed(seed);
    Cut();
  }
  bool PowerIsOff() const { return FPowerOff; }
  int64_t Events() const { return FEvents; }
  int64_t Flushes() const { return FFlushes; }
  // Flushes of files whose path ends with `suffix`.
  int64_t FlushesOf(const std::string& suffix) const {
    int64_t n = 0;
    for (const auto& [path, file] : FFiles)
      if (EndsWith(path, suffix)) n += file->FlushCount;
    return n;
  }
  // Reads of files whose path ends with `suffix`.
  int64_t ReadsOf(const std::string& suffix) const {
    int64_t n = 0;
    for (const auto& [path, file] : FFiles)
      if (EndsWith(path, suffix)) n += file->ReadCount;
    return n;
  }
  // Power back on: the files are what survived, no handle is open.
  void Restart() {
    FPowerOff = false;
    FCutAt = 0;
    ++FGeneration;
    for (auto& [path, file] : FFiles) {
      file->Opens = 0;
      file->ExclusiveOpen = false;
      file->Locks.clear();
    }
  }
  // The live content of a file (what a read would see); empty when missing.
  std::vector<uint8_t> Content(const std::string& path) const {
    auto it = FFiles.find(path);
    return it == FFiles.end() ? std::vector<uint8_t>{} : it->second->Live.Bytes();
  }
  // Sets a file's content as durable, making the file when missing.
  void SetContent(const std::string& path, const std::vector<uint8_t>& bytes) {
    auto& file = FFiles[path];
    if (!file) file = std::make_shared<File>();
    file->Live = SharedImage(bytes);
    file->Durable = file->Live;
    file->Pending.clear();
    file->EntryDurable = true;
  }

  // Creating `path` fails with EACCES from now on, as in a folder the
  // process may not write.
  void RefuseCreate(const std::string& path) { FRefused.push_back(path); }

  // ---- QLVFileSystem ----
  std::unique_ptr<QLVFileHandle> Create(const std::string& path, int& error) override {
    if (Dead(error)) return nullptr;
    if (std::find(FRefused.begin(), FRefused.end(), path) != FRefused.end()) {
      error = EACCES;
      return nullptr;
    }
    auto& file = FFiles[path];
    if (!file) {
      file = std::make_shared<File>();
    } else if (file->Opens > 0) {
      error = EBUSY;
      return nullptr;
    } else {
      file->Pending.push_back({Op::Size, 0, {}});
      file->Live.Resize(0);
    }
    return Handle(file, true, false, error);
  }
  std::unique_ptr<QLVFileHandle> Open(const std::string& path, QLVFileAccess access, bool exclusive,
                                      int& error) override {
    if (Dead(error)) return nullptr;
    auto it = FFiles.find(path);
    if (it == FFiles.end()) {
      error = ENOENT;
      return nullptr;
    }
    if (access == QLVFileAccess::WriteOnly) {
      error = EINVAL;
      return nullptr;
    }
    if (it->second->ExclusiveOpen || (exclusive && it->second->Opens > 0)) {
      error = EBUSY;
      return nullptr;
    }
    return Handle(it->second, exclusive, access == QLVFileAccess::ReadOnly, error);
  }
  bool Exists(const std::string& path) override { return FFiles.count(path) != 0; }
  bool Delete(const std::string& path, int& error) override {
    if (Dead(error)) return false;
    if (FFiles.erase(path) == 0) {
      error = ENOENT;
      return false;
    }
    return true;
  }
  bool Rename(const std::string& oldPath, const std::string& newPath, int& error) override {
    if (Dead(error)) return false;
    auto it = FFiles.find(oldPath);
    if (it == FFiles.end()) {
      error = ENOENT;
      return false;
    }
    if (FFiles.count(newPath) != 0) {
      error = EEXIST;
      return false;
    }
    auto file = it->second;
    FFiles.erase(it);
    FFiles[newPath] = std::move(file);
    return true;
  }
  bool Replace(const std::string& oldPath, const std::string& newPath, int& error) override {
    if (Dead(error)) return false;
    auto it = FFiles.find(oldPath);
    if (it == FFiles.end()) {
      error = ENOENT;
      return false;
    }
    auto file = it->second;
    FFiles.erase(it);
    FFiles[newPath] = std::move(file);
    return true;
  }
  bool Exchange(const std::string& path1, const std::string& path2, int& error) override {
    if (Dead(error)) return false;
    auto first = FFiles.find(path1);
    auto second = FFiles.find(path2);
    if (first == FFiles.end() || second == FFiles.end()) {
      error = ENOENT;
      return false;
    }
    std::swap(first->second, second->second);
    return true;
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>& names, int& error) override {
    if (Dead(error)) return false;
    names.clear();
    for (const auto& entry : FFiles)
      if (FolderOf(entry.first) == folder)
        names.push_back(folder.empty() ? entry.first : entry.first.substr(folder.size() + 1));
    return true;
  }
  bool SyncFolderOf(const std::string& path, int& error) override {
    if (Dead(error)) return false;
    const std::string folder = FolderOf(path);
    for (auto& [name, file] : FFiles)
      if (FolderOf(name) == folder) file->EntryDurable = true;
    return true;
  }

 private:
  enum class Op { Write, Size };
  struct PendingOp {
    Op Kind;
    int64_t Pos;  // write position, or the new size
    std::vector<uint8_t> Bytes;
  };
  struct LockRange {
    uint64_t Owner;
    int64_t Offset, Length;
  };
  struct File {
    SharedImage Live, Durable;
    std::vector<PendingOp> Pending;
    bool EntryDurable = false;
    int Opens = 0;
    bool ExclusiveOpen = false;
    std::vector<LockRange> Locks;
    int64_t FlushCount = 0;
    int64_t ReadCount = 0;
  };

  class MemoryHandle final : public QLVFileHandle {
   public:
    MemoryHandle(MemoryFileSystem& fs, std::shared_ptr<File> file, bool exclusive, bool readOnly, uint64_t id)
        : LFs(&fs), FFile(std::move(file)), FExclusive(exclusive), FReadOnly(readOnly), FId(id),
          FGeneration(fs.FGeneration) {}
    ~MemoryHandle() override { Close(); }

    bool Read(int64_t pos, void* buffer, size_t count, size_t& bytesRead) override {
      bytesRead = 0;
      if (!Alive()) return false;
      if (pos < 0) return Fail(EINVAL);
      ++FFile->ReadCount;
      const auto& live = FFile->Live;
      if (pos >= static_cast<int64_t>(live.size())) return true;
      bytesRead = std::min(count, live.size() - static_cast<size_t>(pos));
      live.Read(static_cast<size_t>(pos), static_cast<uint8_t*>(buffer), bytesRead);
      return true;
    }
    bool Write(int64_t pos, const void* buffer, size_t count, size_t& written) override {
      written = 0;
      if (!Alive()) return false;
      if (FReadOnly) return Fail(EBADF);
      if (pos < 0) return Fail(EINVAL);
      if (pos + static_cast<int64_t>(count) > kMaxFileSize) return Fail(EFBIG);
      if (!LFs->Event()) return Fail(EIO);
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      FFile->Pending.push_back({Op::Write, pos, std::vector<uint8_t>(bytes, bytes + count)});
      Apply(FFile->Live, FFile->Pending.back());
      written = count;
      return true;
    }
    // One event, as the kernel takes a gathered write: a power cut tears it
    // anywhere, not only between its parts.
    bool WriteParts(int64_t pos, std::span<const QLVWritePart> parts, size_t& written) override {
      return WriteJoined(pos, parts, written);
    }
    bool GetSize(int64_t& size) override {
      if (!Alive()) return false;
      size = static_cast<int64_t>(FFile->Live.size());
      return true;
    }
    bool SetSize(int64_t size) override {
      if (!Alive()) return false;
      if (FReadOnly) return Fail(EBADF);
      if (size < 0) return Fail(EINVAL);
      if (size > kMaxFileSize) return Fail(EFBIG);
      if (!LFs->Event()) return Fail(EIO);
      FFile->Pending.push_back({Op::Size, size, {}});
      Apply(FFile->Live, FFile->Pending.back());
      return true;
    }
    bool Flush() override {
      if (!Alive()) return false;
      if (!LFs->Event()) return Fail(EIO);
      ++LFs->FFlushes;
      ++FFile->FlushCount;
      FFile->Durable = FFile->Live;
      FFile->Pending.clear();
      return true;
    }
    bool LockRange(int64_t offset, int64_t length) override {
      if (!Alive()) return false;
      if (length < 1 || offset < 0) return Fail(EINVAL);
      for (const auto& l : FFile->Locks)
        if (l.Offset < offset + length && offset < l.Offset + l.Length) return Fail(EAGAIN);
      FFile->Locks.push_back({FId, offset, length});
      return true;
    }
    bool UnlockRange(int64_t offset, int64_t length) override {
      if (!Alive()) return false;
      auto& locks = FFile->Locks;
      for (auto it = locks.begin(); it != locks.end(); ++it) {
        if (it->Owner == FId && it->Offset == offset && it->Length == length) {
          locks.erase(it);
          return true;
        }
      }
      return Fail(ENOLCK);
    }
    bool Close() override {
      if (FClosed) return true;
      FClosed = true;
      if (FGeneration != LFs->FGeneration) return true;
      --FFile->Opens;
      if (FExclusive) FFile->ExclusiveOpen = false;
      std::erase_if(FFile->Locks, [this](const auto& l) { return l.Owner == FId; });
      return true;
    }
    int LastError() const override { return FError; }

   private:
    bool Alive() {
      if (FClosed) return Fail(EBADF);
      if (LFs->FPowerOff || FGeneration != LFs->FGeneration) return Fail(EIO);
      return true;
    }
    bool Fail(int error) {
      FError = error;
      return false;
    }

    MemoryFileSystem* LFs;
    std::shared_ptr<File> FFile;
    const bool FExclusive, FReadOnly;
    const uint64_t FId;
    const uint64_t FGeneration;
    bool FClosed = false;
    int FError = 0;
  };

  static bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  static std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  static void Apply(SharedImage& image, const PendingOp& op) {
    if (op.Kind == Op::Size) {
      image.Resize(static_cast<size_t>(op.Pos));
      return;
    }
    image.Write(static_cast<size_t>(op.Pos), op.Bytes.data(), op.Bytes.size());
  }
  // The sectors of a write, each as a write of its own: where it starts
  // within the write's bytes and how many.
  struct Sector {
    size_t From, Count;
  };
  static std::vector<Sector> Sectors(const PendingOp& op) {
    std::vector<Sector> parts;
    int64_t pos = op.Pos;
    const int64_t end = op.Pos + static_cast<int64_t>(op.Bytes.size());
    while (pos < end) {
      const int64_t next = std::min(end, (pos / kSectorSize + 1) * kSectorSize);
      parts.push_back({static_cast<size_t>(pos - op.Pos), static_cast<size_t>(next - pos)});
      pos = next;
    }
    return parts;
  }
  static void ApplySector(SharedImage& image, const PendingOp& op, const Sector& part) {
    image.Write(static_cast<size_t>(op.Pos) + part.From, op.Bytes.data() + part.From, part.Count);
  }

  std::unique_ptr<QLVFileHandle> Handle(const std::shared_ptr<File>& file, bool exclusive, bool readOnly, int&) {
    ++file->Opens;
    if (exclusive) file->ExclusiveOpen = true;
    return std::make_unique<MemoryHandle>(*this, file, exclusive, readOnly, ++FNextHandleId);
  }
  bool Dead(int& error) {
    if (!FPowerOff) return false;
    error = EIO;
    return true;
  }
  // Counts one event; false when the power went off at it.
  bool Event() {
    if (FPowerOff) return false;
    if (++FEvents == FCutAt) {
      Cut();
      return false;
    }
    return true;
  }
  void Cut() {
    FPowerOff = true;
    for (auto it = FFiles.begin(); it != FFiles.end();) {
      File& file = *it->second;
      if (!file.EntryDurable) {
        it = FFiles.erase(it);
        continue;
      }
      SharedImage image = file.Durable;
      if (FMode == PowerCutMode::TornPrefix) {
        const size_t kept = std::uniform_int_distribution<size_t>(0, file.Pending.size())(FRandom);
        for (size_t i = 0; i < kept; ++i) Apply(image, file.Pending[i]);
        if (kept < file.Pending.size() && file.Pending[kept].Kind == Op::Write) {
          const auto parts = Sectors(file.Pending[kept]);
          const size_t torn = std::uniform_int_distribution<size_t>(0, parts.size())(FRandom);
          for (size_t i = 0; i < torn; ++i) ApplySector(image, file.Pending[kept], parts[i]);
        }
      } else if (FMode == PowerCutMode::Scramble) {
        for (const auto& op : file.Pending) {
          if (op.Kind == Op::Size) {
            if (FRandom() & 1) Apply(image, op);
            continue;
          }
          for (const Sector& part : Sectors(op))
            if (FRandom() & 1) ApplySector(image, op, part);
        }
      }
      file.Live = image;
      file.Durable = std::move(image);
      file.Pending.clear();
      ++it;
    }
  }

  std::map<std::string, std::shared_ptr<File>> FFiles;
  std::vector<std::string> FRefused;
  int64_t FEvents = 0;
  int64_t FFlushes = 0;
  int64_t FCutAt = 0;
  PowerCutMode FMode = PowerCutMode::LoseAll;
  std::mt19937 FRandom;
  bool FPowerOff = false;
  uint64_t FGeneration = 0;
  uint64_t FNextHandleId = 0;
};

}  // namespace qlv::test
