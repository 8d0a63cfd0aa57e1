// A file system that passes every call to another one but can fail some:
// the n-th write (a gathered one counts once) fails or takes only half, a flush fails, reads of more than
// a given size fail, a read-write open is refused (permission bits refuse nothing to root), the n-th
// rename (a replace or an exchange counts as one) fails; it can also
// kill its process at the n-th write, size change, flush, rename or delete, and make flushes slow; it can call a test
// back after each write and whenever a look finds a range locked elsewhere, so a test can hold a process between two
// of its writes or act once another process is seen waiting. It counts reads and
// writes and keeps the size of each read and write, so a test can tell whether a
// call touched the file at all.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/QLVFileSystem.h"

namespace qlv::test {

struct FaultPlan {
  int failWriteAt = 0;   // 1-based number of the write that fails with EIO
  int shortWriteAt = 0;  // 1-based number of the write that writes only half
  bool failFlush = false;
  int failFlushAt = 0;  // 1-based number of the flush that fails with EIO
  bool refuseReadWriteOpen = false;
  size_t failReadsOver = SIZE_MAX;  // reads of more bytes fail with EIO
  // A process killed within its work: while set, writes, size changes,
  // flushes, renames of any kind and deletes count in `events`, and the process sends itself SIGKILL as
  // event number `killAt` (1-based) starts; what it wrote stays, as after
  // a real kill.
  int killAt = 0;
  int events = 0;
  // Each flush takes this long first, as on a disk busy with others' writes.
  int flushDelayMs = 0;
  int failRenameAt = 0;  // 1-based number of the rename (of any kind) that fails with EIO
  // After each write that went through: where it wrote and what.
  std::function<void(int64_t pos, std::span<const uint8_t> bytes)> afterWrite;
  // When a look at a range (IsRangeLocked) finds it locked by another process.
  std::function<void(int64_t offset, int64_t length)> seenLocked;

  int writes = 0;
  int flushes = 0;
  int renames = 0;
  std::vector<size_t> readSizes;
  std::vector<size_t> writeSizes;
  // Per write: whether it wrote zeros only.
  std::vector<bool> zeroWrites;
};

class FaultFileHandle final : public QLVFileHandle {
 public:
  FaultFileHandle(std::unique_ptr<QLVFileHandle> base, FaultPlan& plan) : FBase(std::move(base)), LPlan(&plan) {}

  bool Read(int64_t pos, void* buffer, size_t count, size_t& bytesRead) override {
    LPlan->readSizes.push_back(count);
    if (count > LPlan->failReadsOver) {
      bytesRead = 0;
      FError = EIO;
      return false;
    }
    return Base().Read(pos, buffer, count, bytesRead);
  }
  bool Write(int64_t pos, const void* buffer, size_t count, size_t& written) override {
    Event();
    const int n = ++LPlan->writes;
    LPlan->writeSizes.push_back(count);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    LPlan->zeroWrites.push_back(std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; }));
    if (n == LPlan->failWriteAt) {
      written = 0;
      FError = EIO;
      return false;
    }
    if (n == LPlan->shortWriteAt) return Base().Write(pos, buffer, count / 2, written);
    const bool done = Base().Write(pos, buffer, count, written);
    if (done && LPlan->afterWrite) LPlan->afterWrite(pos, {bytes, written});
    return done;
  }
  // A gathered write is one write: the failing one writes none of its
  // parts, the short one the first half of their bytes.
  bool WriteParts(int64_t pos, std::span<const QLVWritePart> parts, size_t& written) override {
    return WriteJoined(pos, parts, written);
  }
  bool GetSize(int64_t& size) override { return Base().GetSize(size); }
  bool SetSize(int64_t size) override {
    Event();
    return Base().SetSize(size);
  }
  bool Flush() override {
    Event();
    if (LPlan->flushDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(LPlan->flushDelayMs));
    if (LPlan->failFlush || ++LPlan->flushes == LPlan->failFlushAt) {
      FError = EIO;
      return false;
    }
    return Base().Flush();
  }
  bool LockRange(int64_t offset, int64_t length) override { return Base().LockRange(offset, length); }
  bool UnlockRange(int64_t offset, int64_t length) override { return Base().UnlockRange(offset, length); }
  bool IsRangeLocked(int64_t offset, int64_t length) override {
    const bool locked = Base().IsRangeLocked(offset, length);
    if (locked && LPlan->seenLocked) LPlan->seenLocked(offset, length);
    return locked;
  }
  bool IsRangeLockedElsewhere(int64_t offset, int64_t length) override {
    const bool locked = Base().IsRangeLockedElsewhere(offset, length);
    if (locked && LPlan->seenLocked) LPlan->seenLocked(offset, length);
    return locked;
  }
  bool GetPermissions(uint32_t& mode) override { return Base().GetPermissions(mode); }
  bool Close() override { return Base().Close(); }
  int LastError() const override { return FError != 0 ? FError : FBase->LastError(); }

 private:
  void Event() {
    if (LPlan->killAt > 0 && ++LPlan->events == LPlan->killAt) ::kill(::getpid(), SIGKILL);
  }
  // A call passed on answers for itself: an earlier injected error is over.
  QLVFileHandle& Base() {
    FError = 0;
    return *FBase;
  }

  std::unique_ptr<QLVFileHandle> FBase;
  FaultPlan* LPlan;
  int FError = 0;
};

class FaultFileSystem final : public QLVFileSystem {
 public:
  explicit FaultFileSystem(QLVFileSystem& base = QLVFileSystem::Default()) : LBase(&base) {}

  FaultPlan& Plan() { return FPlan; }

  std::unique_ptr<QLVFileHandle> Create(const std::string& path, int& error) override {
    return Wrap(LBase->Create(path, error));
  }
  std::unique_ptr<QLVFileHandle> Open(const std::string& path, QLVFileAccess access, bool exclusive,
                                      int& error) override {
    if (FPlan.refuseReadWriteOpen && access != QLVFileAccess::ReadOnly) {
      error = EACCES;
      return nullptr;
    }
    return Wrap(LBase->Open(path, access, exclusive, error));
  }
  std::unique_ptr<QLVFileHandle> OpenBeside(const std::string& path, QLVFileAccess access, int& error) override {
    if (FPlan.refuseReadWriteOpen && access != QLVFileAccess::ReadOnly) {
      error = EACCES;
      return nullptr;
    }
    return Wrap(LBase->OpenBeside(path, access, error));
  }
  std::unique_ptr<QLVFileHandle> CreateBeside(const std::string& path, int32_t mode, int& error) override {
    return Wrap(LBase->CreateBeside(path, mode, error));
  }
  bool SyncFolderOf(const std::string& path, int& error) override { return LBase->SyncFolderOf(path, error); }
  bool Exists(const std::string& path) override { return LBase->Exists(path); }
  bool Delete(const std::string& path, int& error) override {
    Event();
    return LBase->Delete(path, error);
  }
  bool Rename(const std::string& oldPath, const std::string& newPath, int& error) override {
    if (Renaming(error)) return false;
    return LBase->Rename(oldPath, newPath, error);
  }
  bool Replace(const std::string& oldPath, const std::string& newPath, int& error) override {
    if (Renaming(error)) return false;
    return LBase->Replace(oldPath, newPath, error);
  }
  bool Exchange(const std::string& path1, const std::string& path2, int& error) override {
    if (Renaming(error)) return false;
    return LBase->Exchange(path1, path2, error);
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>& names, int& error) override {
    return LBase->ListFolder(folder, names, error);
  }

 private:
  // A rename of any kind (Rename, Replace, Exchange) is an event and counts
  // in `renames`; true when it is the one to fail.
  bool Renaming(int& error) {
    Event();
    if (++FPlan.renames != FPlan.failRenameAt) return false;
    error = EIO;
    return true;
  }
  void Event() {
    if (FPlan.killAt > 0 && ++FPlan.events == FPlan.killAt) ::kill(::getpid(), SIGKILL);
  }
  std::unique_ptr<QLVFileHandle> Wrap(std::unique_ptr<QLVFileHandle> handle) {
    if (!handle) return nullptr;
    return std::make_unique<FaultFileHandle>(std::move(handle), FPlan);
  }

  QLVFileSystem* LBase;
  FaultPlan FPlan;
};

}  // namespace qlv::test
