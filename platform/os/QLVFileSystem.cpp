/*
 * Puts the operating system's files behind the interfaces that database code talks to. The file
 * system object opens or creates a local QLVFile and, once that succeeds, moves it into a
 * heap-allocated handle, which then owns the file and passes each call on to it. If the open
 * fails, the errno value is read from the local QLVFile before it goes out of scope, and the
 * caller gets null. Calls that work on names alone go straight to free functions.
 */
#include "platform/os/QLVFileSystem.h"

#include <utility>

namespace qlv {

namespace {

class QLVOsFileHandle final : public QLVFileHandle {
 public:
  explicit QLVOsFileHandle(QLVFile&& file) : FFile(std::move(file)) {}

  bool Read(int64_t pos, void* buffer, size_t count, size_t& bytesRead) override {
    return FFile.Read(pos, buffer, count, bytesRead);
  }
  bool Write(int64_t pos, const void* buffer, size_t count, size_t& written) override {
    // QLVFile writes all or fails.
    const bool ok = FFile.Write(pos, buffer, count);
    // On failure `written` is 0, so it is either `count` or 0 here, and a true answer never comes
    // with a short count.
    written = ok ? count : 0;
    return ok;
  }
  bool WriteParts(int64_t pos, std::span<const QLVWritePart> parts, size_t& written) override {
    const bool ok = FFile.WriteParts(pos, parts);
    // The total is summed here because QLVFile's call reports only success: parts of 16 and 4096
    // bytes give 4112, a failure gives 0.
    written = 0;
    if (ok)
      for (const QLVWritePart& part : parts) written += part.Size;
    return ok;
  }
  bool GetSize(int64_t& size) override { return FFile.GetSize(size); }
  bool SizeAtOpen(int64_t& size) override { return FFile.OpenedSize(size); }
  bool SetSize(int64_t size) override { return FFile.SetSize(size); }
  bool Flush() override { return FFile.Flush(); }
  bool FlushData() override { return FFile.Flush(true); }
  bool LockRange(int64_t offset, int64_t length) override { return FFile.LockRange(offset, length); }
  bool UnlockRange(int64_t offset, int64_t length) override { return FFile.UnlockRange(offset, length); }
  // One query of the kernel instead of a lock and its release.
  bool IsRangeLocked(int64_t offset, int64_t length) override { return FFile.IsRangeLocked(offset, length); }
  bool IsRangeLockedElsewhere(int64_t offset, int64_t length) override {
    return FFile.IsRangeLockedElsewhere(offset, length);
  }
  bool GetPermissions(uint32_t& mode) override { return FFile.GetPermissions(mode); }
  std::unique_ptr<QLVFileView> MapView(int64_t pos, size_t count, bool writable) override {
    return FFile.MapView(pos, count, writable);
  }
  bool Close() override { return FFile.Close(); }
  int LastError() const override { return FFile.LastError(); }

 private:
  QLVFile FFile;
};

class QLVOsFileSystem final : public QLVFileSystem {
 public:
  std::unique_ptr<QLVFileHandle> Create(const std::string& path, int& error) override {
    QLVFile file;
    if (!file.CreateLockable(path)) {
      error = file.LastError();
      return nullptr;
    }
    return std::make_unique<QLVOsFileHandle>(std::move(file));
  }
  std::unique_ptr<QLVFileHandle> Open(const std::string& path, QLVFileAccess access, bool exclusive,
                                      int& error) override {
    QLVFile file;
    if (!file.OpenLockable(path, access, exclusive)) {
      error = file.LastError();
      return nullptr;
    }
    return std::make_unique<QLVOsFileHandle>(std::move(file));
  }
  std::unique_ptr<QLVFileHandle> OpenBeside(const std::string& path, QLVFileAccess access, int& error) override {
    QLVFile file;
    // QLVLinks::Refuse is what this override adds; the base class's default is a plain shared
    // Open.
    if (!file.OpenLockable(path, access, false, QLVLinks::Refuse)) {
      error = file.LastError();
      return nullptr;
    }
    return std::make_unique<QLVOsFileHandle>(std::move(file));
  }
  std::unique_ptr<QLVFileHandle> CreateBeside(const std::string& path, int32_t mode, int& error) override {
    QLVFile file;
    // The base class's default calls Exists and then Create, and another process can make the file
    // between the two; it also ignores `mode`. Here a single QLVFile call gets both path and mode.
    if (!file.CreateLockableNew(path, mode)) {
      error = file.LastError();
      return nullptr;
    }
    return std::make_unique<QLVOsFileHandle>(std::move(file));
  }
  bool Exists(const std::string& path) override { return FileExists(path); }
  bool Delete(const std::string& path, int& error) override { return DeleteFile(path, &error); }
  bool Rename(const std::string& oldPath, const std::string& newPath, int& error) override {
    return RenameFile(oldPath, newPath, &error);
  }
  bool Replace(const std::string& oldPath, const std::string& newPath, int& error) override {
    return ReplaceFile(oldPath, newPath, &error);
  }
  bool Exchange(const std::string& path1, const std::string& path2, int& error) override {
    return ExchangeFiles(path1, path2, &error);
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>& names, int& error) override {
    // The qualifier is needed: inside the class, the plain name finds this method, which hides the
    // namespace's function.
    return qlv::ListFolder(folder, names, &error);
  }
};

}  // namespace

QLVFileSystem& QLVFileSystem::Default() {
  // Built on the first call, which C++ makes thread-safe for a local static. The object has no
  // fields, so callers share no state through it.
  static QLVOsFileSystem system;
  return system;
}

}  // namespace qlv
