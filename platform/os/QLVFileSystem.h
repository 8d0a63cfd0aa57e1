// What a database file needs of the system, as one small interface: tests
// put a fault-injecting layer between the file object and the real files.
//
// Calls do not throw. A failed call answers false (or a null handle) and
// hands back the errno value; OsErrorMessage (QLVFile.h) gives its text.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/os/QLVFile.h"

namespace qlv {

// One open, lockable file (see QLVFile: lockable handles).
class QLVFileHandle {
 public:
  virtual ~QLVFileHandle() = default;

  // Reads up to `count` bytes at `pos`; fewer only at the end of the file.
  virtual bool Read(int64_t pos, void* buffer, size_t count, size_t& bytesRead) = 0;
  // Writes `count` bytes at `pos`. A device may take only part and still
  // answer true: `written` says how much, and the caller must check it.
  virtual bool Write(int64_t pos, const void* buffer, size_t count, size_t& written) = 0;
  // The parts one after the other from `pos`, as one write: `written` says
  // how many bytes of them in all, and the caller must check it. By default
  // a Write per part, stopping at the first that fails or falls short.
  virtual bool WriteParts(int64_t pos, std::span<const QLVWritePart> parts, size_t& written) {
    written = 0;
    for (const QLVWritePart& part : parts) {
      size_t done = 0;
      const bool ok = Write(pos + static_cast<int64_t>(written), part.Data, part.Size, done);
      written += std::min(done, part.Size);
      if (!ok || done < part.Size) return ok;
    }
    return true;
  }
  virtual bool GetSize(int64_t& size) = 0;
  // The length the file had when this handle was opened, for a caller that
  // would ask right after the open; by default a look now.
  virtual bool SizeAtOpen(int64_t& size) { return GetSize(size); }
  virtual bool SetSize(int64_t size) = 0;
  virtual bool Flush() = 0;
  // Makes the written bytes and the length durable, not necessarily the
  // other metadata (times). A layer that models power cuts may keep the
  // default: a full flush.
  virtual bool FlushData() { return Flush(); }
  // Byte-range locks with QLVFile's rules: exclusive, never waiting, one
  // handle never locks a range twice; false when refused.
  virtual bool LockRange(int64_t offset, int64_t length) = 0;
  virtual bool UnlockRange(int64_t offset, int64_t length) = 0;
  // Whether any handle, this one included, holds a lock in the range; leaves
  // no lock behind. By default a lock attempt and its release.
  virtual bool IsRangeLocked(int64_t offset, int64_t length) {
    if (!LockRange(offset, length)) return true;
    UnlockRange(offset, length);
    return false;
  }
  // Whether a handle other than this one holds a lock in the range, seen
  // after this thread's writes through a view reached the others. A layer
  // that cannot tell its own locks apart answers true: the caller then
  // goes the way that assumes another handle.
  virtual bool IsRangeLockedElsewhere(int64_t /*offset*/, int64_t /*length*/) { return true; }
  // The permission bits of the file; false when the system keeps none.
  virtual bool GetPermissions(uint32_t& /*mode*/) { return false; }
  // A view of [pos, pos + count) that sees other processes' writes without
  // a system call, and when `writable` takes writes that they see
  // (QLVFileView); null when this kind of file has none.
  virtual std::unique_ptr<QLVFileView> MapView(int64_t /*pos*/, size_t /*count*/, bool /*writable*/) {
    return nullptr;
  }
  // Releases the handle and its locks; the handle is closed afterwards
  // even when this answers false.
  virtual bool Close() = 0;
  // errno of the last failed call.
  virtual int LastError() const = 0;

 protected:
  // The parts joined into one buffer and handed to Write as one event, for
  // layers that model a gathered write the way the kernel takes it: torn
  // or failed as a whole, not part by part.
  bool WriteJoined(int64_t pos, std::span<const QLVWritePart> parts, size_t& written) {
    std::vector<uint8_t> bytes;
    for (const QLVWritePart& part : parts) {
      const auto* data = static_cast<const uint8_t*>(part.Data);
      bytes.insert(bytes.end(), data, data + part.Size);
    }
    return Write(pos, bytes.data(), bytes.size(), written);
  }
};

class QLVFileSystem {
 public:
  virtual ~QLVFileSystem() = default;

  // Creates `path`, or empties it, read-write and exclusive; a file open
  // elsewhere is refused (EBUSY) and keeps its bytes.
  virtual std::unique_ptr<QLVFileHandle> Create(const std::string& path, int& error) = 0;
  // Opens an existing file; `exclusive` keeps every other open out.
  virtual std::unique_ptr<QLVFileHandle> Open(const std::string& path, QLVFileAccess access, bool exclusive,
                                              int& error) = 0;
  // For a file kept beside a database (its journal), which must never be
  // reached through a symbolic link: Open (shared) that refuses a link at
  // `path` (ELOOP) and anything but a regular file (EINVAL).
  virtual std::unique_ptr<QLVFileHandle> OpenBeside(const std::string& path, QLVFileAccess access, int& error) {
    return Open(path, access, false, error);
  }
  // Makes such a file, exclusive, when nothing is at `path` yet (EEXIST
  // otherwise, a link included), with exactly the permission bits `mode`
  // (negative: the system's default for new files).
  virtual std::unique_ptr<QLVFileHandle> CreateBeside(const std::string& path, int32_t /*mode*/, int& error) {
    if (Exists(path)) {
      error = EEXIST;
      return nullptr;
    }
    return Create(path, error);
  }
  virtual bool Exists(const std::string& path) = 0;
  virtual bool Delete(const std::string& path, int& error) = 0;
  // Never replaces an existing `newPath` (EEXIST).
  virtual bool Rename(const std::string& oldPath, const std::string& newPath, int& error) = 0;
  // Gives `oldPath` the name `newPath` in one step, replacing what has it:
  // at every instant `newPath` names the whole old or the whole new file.
  virtual bool Replace(const std::string& oldPath, const std::string& newPath, int& error) = 0;
  // Swaps the names of two existing files in one step (EINVAL where the
  // file system cannot).
  virtual bool Exchange(const std::string& path1, const std::string& path2, int& error) = 0;
  // The names of the entries of `folder` ("" for the working folder).
  virtual bool ListFolder(const std::string& folder, std::vector<std::string>& names, int& error) = 0;
  // Makes the folder entry of `path` durable.
  virtual bool SyncFolderOf(const std::string& path, int& error) { return qlv::SyncFolderOf(path, &error); }

  // The real files of this machine.
  static QLVFileSystem& Default();
};

}  // namespace qlv
