// Operating-system files for the engine: positional reads and writes at
// 64-bit offsets, length, flush, and the byte-range locks that serialise
// processes sharing a database file.
//
// Paths are native: UTF-8 bytes as the file system takes them. Names the
// engine holds as Windows-1252 or UTF-16 text go through PathFromAnsi or
// PathFromWide first.
//
// No call throws. A failed call returns false and leaves the errno value in
// the object's LastError() (or the `error` out-parameter of the free
// functions); OsErrorMessage turns it into text for the engine's messages.
//
// Byte-range locks
// ----------------
// Locks are Linux open-file-description locks (F_OFD_SETLK), so they belong
// to the handle: a second handle of the same file, in this process or
// another, is refused; a lock goes away when its handle is closed or its
// process dies; closing some other descriptor of the same file does not
// drop it (plain POSIX record locks would fail on both counts).
// Every lock is exclusive and refused at once, never waited for. A handle
// cannot lock a range that overlaps one it already holds, and an unlock must
// name exactly a range the handle locked.
//
// Exclusive locks need a descriptor opened for writing (ReadWrite or
// WriteOnly). A read-only handle therefore locks with a shared lock: that
// still keeps out, and is kept out by, every read-write handle, but two
// read-only handles do not exclude each other. A file nobody can write is a
// database nobody changes, so only read-only sessions meet there.
//
// Handles are closed on exec. A child made by fork without exec shares its
// parent's open descriptions, and with them their locks, until it exits;
// it must open a handle of its own to take locks of its own.
//
// Share modes
// -----------
// A handle may refuse other handles that read the file (DenyRead), that
// write it (DenyWrite) or both (Exclusive). Linux has no such modes, so
// every handle of this class announces itself on four bytes far beyond any
// data (from kShareLockOffset), each held with a shared lock:
//
//   kShareLockOffset + 0   the handle reads       (ReadOnly, ReadWrite)
//                    + 1   the handle writes      (WriteOnly, ReadWrite)
//                    + 2   it denies reading      (DenyRead, Exclusive)
//                    + 3   it denies writing      (DenyWrite, Exclusive)
//
// An open takes the bytes of its own access and share mode first, then
// fails with EBUSY, without touching the content, when another handle holds
// an opposite byte: a reader against a denier of reading, a denier of
// reading against a reader, and so for writing. As every handle takes
// before it looks, two opens that exclude each other cannot both succeed
// (at worst both fail). The locks are advisory: they keep apart the handles
// of this class in any process, never a program that opens the file some
// other way.
//
// Lockable handles
// ----------------
// Files that processes share through byte-range locks (databases) are
// opened with CreateLockable / OpenLockable instead. Their share mode is a
// whole-file flock: exclusive (LOCK_EX) or shared (LOCK_SH), refused at
// once with EBUSY. flock belongs to the open file description and works on
// read-only descriptors, so an exclusive handle keeps out every other
// lockable open of the file, in this process or another. They take no
// share bytes, and they tell the kernel to expect random access.
//
// A read-only lockable handle cannot hold an exclusive lock on the file, so
// it takes its byte locks, exclusively, on a sidecar lock file in the
// temporary folder named after the file's device and inode
// ("qlv-<dev>-<inode>.lck", hexadecimal), and a shared lock on the same
// bytes of the file itself. Read-only handles thus exclude one another
// through the sidecar, and read-write handles, which lock only the file,
// exclude them through the file. The sidecar is opened read-write (made
// readable and writable for every user, never through a symbolic link) and
// never deleted: a lock file that vanished could split two lockers. Only
// processes that see the same temporary folder see each other's sidecar
// locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qlv {

// WriteOnly is a writer for the share modes; its descriptor can still read,
// because the shared locks above need a readable one.
enum class QLVFileAccess { ReadOnly, ReadWrite, WriteOnly };
// Shared denies nothing, Exclusive denies reading and writing.
enum class QLVFileShare { Shared, Exclusive, DenyWrite, DenyRead };
// Whether an open goes through a symbolic link at the path's last name.
// Refuse answers ELOOP for a link there (dangling or not) and EINVAL for
// anything but a regular file (a FIFO, a device).
enum class QLVLinks { Follow, Refuse };

// One piece of a gathered write.
struct QLVWritePart {
  const void* Data;
  size_t Size;
};

// Bytes of an open file seen in place, as every process that writes the
// file leaves them: a load from Data() is a look at the file with no system
// call, and a store through WritableData() (a view asked for writable) is a
// write of it that every reader of the file sees at once, as a write call's
// would be. The range must stay inside the file while the view lives; a
// load or store beyond the file's end stops the process.
class QLVFileView {
 public:
  QLVFileView(void* base, size_t length, size_t skip, size_t size, bool writable = false)
      : FBase(base),
        FLength(length),
        FData(static_cast<volatile uint8_t*>(base) + skip),
        FSize(size),
        FWritable(writable) {}
  ~QLVFileView();
  QLVFileView(const QLVFileView&) = delete;
  QLVFileView& operator=(const QLVFileView&) = delete;
  const volatile uint8_t* Data() const { return FData; }
  // Null for a read-only view.
  volatile uint8_t* WritableData() const { return FWritable ? FData : nullptr; }
  size_t Size() const { return FSize; }

 private:
  void* FBase;
  size_t FLength;
  volatile uint8_t* FData;
  size_t FSize;
  bool FWritable;
};

class QLVFile {
 public:
  // The first of the four bytes whose locks carry access and share mode;
  // LockRange refuses ranges that reach them.
  static constexpr int64_t kShareLockOffset = INT64_C(0x7FFFFFFFFFFFFFFA);

  QLVFile() = default;
  // Closes an open handle and ignores any error of that close.
  ~QLVFile();
  QLVFile(const QLVFile&) = delete;
  QLVFile& operator=(const QLVFile&) = delete;
  QLVFile(QLVFile&& other) noexcept;
  QLVFile& operator=(QLVFile&& other) noexcept;

  // Creates the file, or empties an existing one, and opens it read-write.
  // A file held elsewhere against the share mode is left as it was.
  bool Create(const std::string& path, QLVFileShare share = QLVFileShare::Shared);
  // Creates a file that must not exist yet (EEXIST otherwise); read-write.
  bool CreateNew(const std::string& path, QLVFileShare share = QLVFileShare::Shared);
  // Opens an existing file; a directory is refused with EISDIR.
  bool Open(const std::string& path, QLVFileAccess access, QLVFileShare share = QLVFileShare::Shared);
  // Creates the file, or empties an existing one, read-write and exclusive
  // (see Lockable handles). The exclusive flock comes before the
  // truncation, so a file open elsewhere keeps its bytes (EBUSY).
  bool CreateLockable(const std::string& path);
  // Opens an existing file as a lockable handle; WriteOnly is refused
  // (EINVAL). A read-only handle whose sidecar cannot be opened fails.
  bool OpenLockable(const std::string& path, QLVFileAccess access, bool exclusive, QLVLinks links = QLVLinks::Follow);
  // Makes a file that must not exist yet (EEXIST, also for any symbolic
  // link at `path`) as an exclusive lockable handle, with exactly the
  // permission bits `mode` whatever the umask (negative: 0666 narrowed by
  // the umask, as any new file).
  bool CreateLockableNew(const std::string& path, int32_t mode);
  // The permission bits of the open file (07777 at most).
  bool GetPermissions(uint32_t& mode);
  // Closes the handle, releasing its locks. Closing a closed file succeeds.
  bool Close();

  bool IsOpen() const { return FFd >= 0; }
  QLVFileAccess Access() const { return FAccess; }
  QLVFileShare Share() const { return FShare; }
  const std::string& Path() const { return FPath; }
  // errno of the last failed call on this object; 0 before any failure.
  int LastError() const { return FLastError; }

  // Reads up to `count` bytes at `pos`; stops early only at the end of the
  // file. `bytesRead` gets the number read.
  bool Read(int64_t pos, void* buffer, size_t count, size_t& bytesRead);
  // Writes all `count` bytes at `pos`, lengthening the file when needed.
  bool Write(int64_t pos, const void* buffer, size_t count);
  // Writes the parts one after the other from `pos`, all of them, in as few
  // system calls as the kernel allows (pwritev).
  bool WriteParts(int64_t pos, std::span<const QLVWritePart> parts);
  bool GetSize(int64_t& size);
  // The length the open found (a truncating open's is 0), without a system
  // call: another handle may have changed it since. False for a file not
  // open.
  bool OpenedSize(int64_t& size) const;
  // Shortens or lengthens (with zeros) the file to `size` bytes.
  bool SetSize(int64_t size);
  // Forces the content to disk; `dataOnly` skips metadata not needed to
  // read the data back (fdatasync).
  bool Flush(bool dataOnly = false);

  // Exclusive lock on [offset, offset + length); false when anybody,
  // this handle included, holds a lock there (LastError EAGAIN) or the range
  // is invalid (EINVAL: length < 1, negative offset, reaching
  // kShareLockOffset).
  bool LockRange(int64_t offset, int64_t length);
  // Releases a range locked by LockRange with the same offset and length;
  // ENOLCK when this handle holds no such lock.
  bool UnlockRange(int64_t offset, int64_t length);
  // True when the range cannot be locked right now by this handle (somebody,
  // this handle included, holds a lock in it). Leaves no lock behind.
  bool IsRangeLocked(int64_t offset, int64_t length);
  // True when another handle, in this process or another, holds a lock in
  // the range; this handle's own locks do not count. One query of the
  // kernel (two for a read-only lockable handle), made after every write of
  // this thread before it has reached the other handles.
  bool IsRangeLockedElsewhere(int64_t offset, int64_t length);

  // A view of [pos, pos + count), which must lie inside the file; null
  // when the system refuses it. A writable view needs a read-write handle.
  std::unique_ptr<QLVFileView> MapView(int64_t pos, size_t count, bool writable = false);

  // The sidecar lock file of read-only lockable handles of `path`; empty
  // when `path` names no file.
  static std::string SidecarPathFor(const std::string& path);

 private:
  friend bool CreateTempFile(std::string_view folder, std::string_view prefix, std::string& path, QLVFile& file,
                             int* error);

  bool Fail(int err);
  enum class ShareBy { Bytes, Flock };
  bool OpenWith(const std::string& path, int flags, QLVFileAccess access, QLVFileShare share, bool truncate,
                ShareBy shareBy = ShareBy::Bytes, uint32_t mode = 0666);
  bool TakeShareLock();
  void CloseQuietly();

  int FFd = -1;
  QLVFileAccess FAccess = QLVFileAccess::ReadOnly;
  QLVFileShare FShare = QLVFileShare::Shared;
  std::string FPath;
  int FLastError = 0;
  int64_t FOpenedSize = 0;
  bool OpenSidecar();
  bool LockBoth(int64_t offset, int64_t length);
  // 1 when a lock lies in the range (this handle's own counted when
  // `ownCount`), 0 when none; `failAnswer` as 1 or 0 when the look fails.
  int LookAtLocks(int64_t offset, int64_t length, bool ownCount, bool failAnswer);
  bool UnlockBoth(int64_t offset, int64_t length);

  // Sidecar lock file of a read-only lockable handle; -1 otherwise.
  int FSidecarFd = -1;
  // Ranges this handle has locked (offset, length); never overlapping.
  std::vector<std::pair<int64_t, int64_t>> FHeld;
};

// True when `path` names an existing file that is not a directory.
bool FileExists(const std::string& path);
bool DeleteFile(const std::string& path, int* error = nullptr);
// Renames a file; fails with EEXIST rather than replace an existing target.
bool RenameFile(const std::string& oldPath, const std::string& newPath, int* error = nullptr);
// Gives `oldPath` the name `newPath` in one step, replacing a file that has
// it: at every instant `newPath` names the whole old file or the whole new
// one. Both names in one folder (one file system).
bool ReplaceFile(const std::string& oldPath, const std::string& newPath, int* error = nullptr);
// Swaps the names of two existing files in one step; EINVAL (or ENOSYS)
// where the file system cannot.
bool ExchangeFiles(const std::string& path1, const std::string& path2, int* error = nullptr);
// The names (not paths) of the entries of `folder`, "." and ".." left out.
bool ListFolder(const std::string& folder, std::vector<std::string>& names, int* error = nullptr);
// Makes the entry of `path` in its folder durable (fsync of the folder), so
// a file just created survives a crash.
bool SyncFolderOf(const std::string& path, int* error = nullptr);

// The system's text for an errno value.
std::string OsErrorMessage(int error);

// Native paths from the engine's text types.
std::string PathFromAnsi(std::string_view ansiName);
std::string PathFromWide(std::u16string_view wideName);
std::u16string WideFromPath(std::string_view path);

// The one path of the file `path` names, for telling whether two names
// denote one file: absolute, with ".", ".." and repeated separators gone and
// every symbolic link of the existing part resolved. The part that does not
// exist yet is kept as written, so a file about to be created has the path
// it will have. Letter case is kept: names that differ in case are different
// files here. Empty for an empty path.
std::string CanonicalFilePath(std::string_view path);
// Whether two paths name one file: for two existing files, one device and
// inode (hard links included); otherwise equal canonical paths.
bool IsSameFile(std::string_view pathA, std::string_view pathB);

}  // namespace qlv
