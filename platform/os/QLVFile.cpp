#include "platform/os/QLVFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/os/QLVSystem.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Largest chunk handed to one pread/pwrite; the kernel caps single
// transfers near 2 GiB anyway.
constexpr size_t kMaxTransfer = size_t{1} << 30;

int OfdLock(int fd, int cmd, short type, int64_t offset, int64_t length, struct flock* out) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  int rc;
  do { rc = fcntl(fd, cmd, &fl); } while (rc != 0 && errno == EINTR);
  if (out) *out = fl;
  return rc;
}

// Named after the file's identity, not its name: every path and hard link
// of one file meets in one sidecar.
std::string SidecarPathOf(const struct stat& st) {
  char name[64];
  std::snprintf(name, sizeof name, "qlv-%llx-%llx.lck", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return TempFolder() + name;
}

bool Overlaps(int64_t aOff, int64_t aLen, int64_t bOff, int64_t bLen) {
  return aOff < bOff + bLen && bOff < aOff + aLen;
}

}  // namespace

QLVFile::~QLVFile() { CloseQuietly(); }

QLVFile::QLVFile(QLVFile&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)),
      FAccess(other.FAccess),
      FShare(other.FShare),
      FPath(std::move(other.FPath)),
      FLastError(other.FLastError),
      FOpenedSize(other.FOpenedSize),
      FSidecarFd(std::exchange(other.FSidecarFd, -1)),
      FHeld(std::move(other.FHeld)) {
  other.FHeld.clear();
}

QLVFile& QLVFile::operator=(QLVFile&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    FFd = std::exchange(other.FFd, -1);
    FAccess = other.FAccess;
    FShare = other.FShare;
    FPath = std::move(other.FPath);
    FLastError = other.FLastError;
    FOpenedSize = other.FOpenedSize;
    FSidecarFd = std::exchange(other.FSidecarFd, -1);
    FHeld = std::move(other.FHeld);
    other.FHeld.clear();
  }
  return *this;
}

bool QLVFile::Fail(int err) {
  FLastError = err;
  return false;
}

void QLVFile::CloseQuietly() {
  if (FFd >= 0) ::close(FFd);
  if (FSidecarFd >= 0) ::close(FSidecarFd);
  FFd = -1;
  FSidecarFd = -1;
  FHeld.clear();
}

bool QLVFile::Create(const std::string& path, QLVFileShare share) {
  // No O_TRUNC: the content must survive when the share lock is refused.
  return OpenWith(path, O_RDWR | O_CREAT, QLVFileAccess::ReadWrite, share, true);
}

bool QLVFile::CreateNew(const std::string& path, QLVFileShare share) {
  return OpenWith(path, O_RDWR | O_CREAT | O_EXCL, QLVFileAccess::ReadWrite, share, false);
}

bool QLVFile::Open(const std::string& path, QLVFileAccess access, QLVFileShare share) {
  const int flags = access == QLVFileAccess::ReadOnly ? O_RDONLY : O_RDWR;
  return OpenWith(path, flags, access, share, false);
}

bool QLVFile::CreateLockable(const std::string& path) {
  return OpenWith(path, O_RDWR | O_CREAT, QLVFileAccess::ReadWrite, QLVFileShare::Exclusive, true, ShareBy::Flock);
}

bool QLVFile::OpenLockable(const std::string& path, QLVFileAccess access, bool exclusive, QLVLinks links) {
  if (access == QLVFileAccess::WriteOnly) return Fail(EINVAL);
  int flags = access == QLVFileAccess::ReadOnly ? O_RDONLY : O_RDWR;
  // O_NONBLOCK: a FIFO planted under the name must not hang the open; it
  // is refused below.
  if (links == QLVLinks::Refuse) flags |= O_NOFOLLOW | O_NONBLOCK;
  return OpenWith(path, flags, access, exclusive ? QLVFileShare::Exclusive : QLVFileShare::Shared, false,
                  ShareBy::Flock);
}

bool QLVFile::CreateLockableNew(const std::string& path, int32_t mode) {
  const auto bits = static_cast<mode_t>(mode < 0 ? 0666 : mode & 07777);
  if (!OpenWith(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, QLVFileAccess::ReadWrite,
                QLVFileShare::Exclusive, false, ShareBy::Flock, bits)) {
    return false;
  }
  // The umask narrows what open() made; the bits asked for are the file's.
  if (mode >= 0 && ::fchmod(FFd, bits) != 0) {
    const int err = errno;
    CloseQuietly();
    ::unlink(path.c_str());
    return Fail(err);
  }
  return true;
}

bool QLVFile::GetPermissions(uint32_t& mode) {
  if (FFd < 0) return Fail(EBADF);
  struct stat st {};
  if (::fstat(FFd, &st) != 0) return Fail(errno);
  mode = static_cast<uint32_t>(st.st_mode & 07777);
  return true;
}

bool QLVFile::OpenWith(const std::string& path, int flags, QLVFileAccess access, QLVFileShare share, bool truncate,
                       ShareBy shareBy, uint32_t mode) {
  if (FFd >= 0) return Fail(EINVAL);
  int fd;
  do { fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)); } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return Fail(err);
  }
  // Who refuses links wants the plain file at that name, nothing else.
  if ((flags & O_NOFOLLOW) != 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(EINVAL);
  }
  FFd = fd;
  FAccess = access;
  FShare = share;
  // Truncated only once the share lock is held, so a refused open leaves
  // the content alone.
  bool shared;
  if (shareBy == ShareBy::Bytes) {
    shared = TakeShareLock();
  } else {
    const int op = (share == QLVFileShare::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do { rc = ::flock(FFd, op); } while (rc != 0 && errno == EINTR);
    shared = rc == 0 || Fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (shared && access == QLVFileAccess::ReadOnly) shared = OpenSidecar();
    // Only advice: a kernel that ignores it changes nothing but speed.
    if (shared) ::posix_fadvise(FFd, 0, 0, POSIX_FADV_RANDOM);
  }
  if (!shared || (truncate && !SetSize(0))) {
    const int err = FLastError;
    CloseQuietly();
    return Fail(err);
  }
  FPath = path;
  FOpenedSize = truncate ? 0 : static_cast<int64_t>(st.st_size);
  return true;
}

bool QLVFile::TakeShareLock() {
  enum : int64_t { kReads, kWrites, kDeniesReading, kDeniesWriting };
  const bool exclusive = FShare == QLVFileShare::Exclusive;
  const struct {
    bool held;
    int64_t own, opposite;
  } claims[] = {
      {FAccess != QLVFileAccess::WriteOnly, kReads, kDeniesReading},
      {FAccess != QLVFileAccess::ReadOnly, kWrites, kDeniesWriting},
      {exclusive || FShare == QLVFileShare::DenyRead, kDeniesReading, kReads},
      {exclusive || FShare == QLVFileShare::DenyWrite, kDeniesWriting, kWrites},
  };
  // All claims before any look: of two opens that exclude each other, the
  // later taker always sees the earlier one.
  for (const auto& c : claims) {
    if (c.held && OfdLock(FFd, F_OFD_SETLK, F_RDLCK, kShareLockOffset + c.own, 1, nullptr) != 0)
      return Fail((errno == EAGAIN || errno == EACCES) ? EBUSY : errno);
  }
  for (const auto& c : claims) {
    if (!c.held) continue;
    // Only other handles' locks conflict with a lock this handle could take.
    struct flock probe {};
    if (OfdLock(FFd, F_OFD_GETLK, F_WRLCK, kShareLockOffset + c.opposite, 1, &probe) != 0) return Fail(errno);
    if (probe.l_type != F_UNLCK) return Fail(EBUSY);
  }
  return true;
}

std::string QLVFile::SidecarPathFor(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? SidecarPathOf(st) : std::string();
}

bool QLVFile::OpenSidecar() {
  struct stat st {};
  if (::fstat(FFd, &st) != 0) return Fail(errno);
  const std::string path = SidecarPathOf(st);
  // O_NONBLOCK: a FIFO planted under that name must not hang the open.
  // An existing sidecar is opened without O_CREAT, which a sticky folder
  // refuses for another user's file (protected_regular); a new one with
  // O_EXCL, so two creators do not both believe they made it.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != ENOENT && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return Fail(errno);
  struct stat side {};
  if (::fstat(fd, &side) != 0 || !S_ISREG(side.st_mode)) {
    const int err = S_ISREG(side.st_mode) ? errno : EINVAL;
    ::close(fd);
    return Fail(err);
  }
  // The umask must not keep other users' read-only handles out.
  if (side.st_uid == ::geteuid() && (side.st_mode & 0666) != 0666) ::fchmod(fd, 0666);
  FSidecarFd = fd;
  return true;
}

bool QLVFile::OpenedSize(int64_t& size) const {
  if (FFd < 0) return false;
  size = FOpenedSize;
  return true;
}

bool QLVFile::Close() {
  if (FFd < 0) return true;
  const int fd = std::exchange(FFd, -1);
  if (FSidecarFd >= 0) ::close(std::exchange(FSidecarFd, -1));
  FHeld.clear();
  // The descriptor is gone after close() even when it reports an error, so
  // it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
  return true;
}

bool QLVFile::Read(int64_t pos, void* buffer, size_t count, size_t& bytesRead) {
  bytesRead = 0;
  if (FFd < 0) return Fail(EBADF);
  if (pos < 0) return Fail(EINVAL);
  auto* out = static_cast<uint8_t*>(buffer);
  while (bytesRead < count) {
    const size_t want = std::min(count - bytesRead, kMaxTransfer);
    const ssize_t n = ::pread(FFd, out + bytesRead, want, static_cast<off_t>(pos) + static_cast<off_t>(bytesRead));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) break;
    bytesRead += static_cast<size_t>(n);
  }
  return true;
}

bool QLVFile::Write(int64_t pos, const void* buffer, size_t count) {
  if (FFd < 0) return Fail(EBADF);
  if (pos < 0) return Fail(EINVAL);
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t want = std::min(count - done, kMaxTransfer);
    const ssize_t n = ::pwrite(FFd, in + done, want, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(EIO);
    done += static_cast<size_t>(n);
  }
  return true;
}

bool QLVFile::WriteParts(int64_t pos, std::span<const QLVWritePart> parts) {
  if (FFd < 0) return Fail(EBADF);
  if (pos < 0) return Fail(EINVAL);
  constexpr size_t kMaxParts = IOV_MAX < 1024 ? IOV_MAX : 1024;
  iovec vec[kMaxParts];
  size_t next = 0;    // first part not yet given to the kernel whole
  size_t offset = 0;  // bytes of that part already written
  int64_t at = pos;
  while (next < parts.size()) {
    size_t n = 0;
    size_t total = 0;
    for (size_t i = next; i < parts.size() && n < kMaxParts; ++i) {
      const size_t skip = i == next ? offset : 0;
      const size_t size = parts[i].Size - skip;
      if (size == 0) continue;
      if (total + size > kMaxTransfer) break;
      vec[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(parts[i].Data) + skip);
      vec[n].iov_len = size;
      total += size;
      ++n;
    }
    if (n == 0) {
      // Only empty parts left, or one part longer than a transfer.
      if (parts[next].Size - offset == 0) {
        ++next;
        offset = 0;
        continue;
      }
      const size_t want = std::min(parts[next].Size - offset, kMaxTransfer);
      vec[0].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(parts[next].Data) + offset);
      vec[0].iov_len = want;
      n = 1;
    }
    const ssize_t written = ::pwritev(FFd, vec, static_cast<int>(n), static_cast<off_t>(at));
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (written == 0) return Fail(EIO);
    at += written;
    // Past the parts the kernel took, into the one it stopped in.
    size_t left = static_cast<size_t>(written);
    while (left > 0) {
      const size_t rest = parts[next].Size - offset;
      if (left < rest) {
        offset += left;
        left = 0;
      } else {
        left -= rest;
        ++next;
        offset = 0;
      }
    }
  }
  return true;
}

bool QLVFile::GetSize(int64_t& size) {
  if (FFd < 0) return Fail(EBADF);
  // The length alone: a file system that stamps times finely once they
  // were asked for would give the next write a new time, and the flush
  // after it would write the file's inode too, a wait of its own. A commit
  // asks the lengths of the file and its journal each time.
  struct statx sx {};
  if (::statx(FFd, "", AT_EMPTY_PATH, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE) != 0) {
    size = static_cast<int64_t>(sx.stx_size);
    return true;
  }
  struct stat st {};
  if (::fstat(FFd, &st) != 0) return Fail(errno);
  size = static_cast<int64_t>(st.st_size);
  return true;
}

QLVFileView::~QLVFileView() { ::munmap(FBase, FLength); }

std::unique_ptr<QLVFileView> QLVFile::MapView(int64_t pos, size_t count, bool writable) {
  if (FFd < 0) {
    Fail(EBADF);
    return nullptr;
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pos < 0 || count == 0 || page <= 0) {
    Fail(EINVAL);
    return nullptr;
  }
  const int64_t start = pos - pos % page;
  const auto skip = static_cast<size_t>(pos - start);
  const size_t length = skip + count;
  void* base = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, FFd,
                      static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    Fail(errno);
    return nullptr;
  }
  return std::make_unique<QLVFileView>(base, length, skip, count, writable);
}

bool QLVFile::SetSize(int64_t size) {
  if (FFd < 0) return Fail(EBADF);
  if (size < 0) return Fail(EINVAL);
  int rc;
  do { rc = ::ftruncate(FFd, static_cast<off_t>(size)); } while (rc != 0 && errno == EINTR);
  return rc == 0 || Fail(errno);
}

bool QLVFile::Flush(bool dataOnly) {
  if (FFd < 0) return Fail(EBADF);
  int rc;
  do { rc = dataOnly ? ::fdatasync(FFd) : ::fsync(FFd); } while (rc != 0 && errno == EINTR);
  return rc == 0 || Fail(errno);
}

bool QLVFile::LockRange(int64_t offset, int64_t length) {
  if (FFd < 0) return Fail(EBADF);
  if (offset < 0 || length < 1 || offset > kShareLockOffset - length) return Fail(EINVAL);
  // The kernel merges locks of one description, so a second lock on our own
  // range would be granted; the handle must refuse it itself.
  for (const auto& [off, len] : FHeld) {
    if (Overlaps(offset, length, off, len)) return Fail(EAGAIN);
  }
  if (FSidecarFd >= 0) {
    if (!LockBoth(offset, length)) return false;
  } else {
    const short type = FAccess != QLVFileAccess::ReadOnly ? F_WRLCK : F_RDLCK;
    if (OfdLock(FFd, F_OFD_SETLK, type, offset, length, nullptr) != 0) return Fail(errno == EACCES ? EAGAIN : errno);
  }
  FHeld.emplace_back(offset, length);
  return true;
}

bool QLVFile::LockBoth(int64_t offset, int64_t length) {
  if (OfdLock(FSidecarFd, F_OFD_SETLK, F_WRLCK, offset, length, nullptr) != 0)
    return Fail(errno == EACCES ? EAGAIN : errno);
  if (OfdLock(FFd, F_OFD_SETLK, F_RDLCK, offset, length, nullptr) != 0) {
    const int err = errno;
    OfdLock(FSidecarFd, F_OFD_SETLK, F_UNLCK, offset, length, nullptr);
    return Fail(err == EACCES ? EAGAIN : err);
  }
  return true;
}

bool QLVFile::UnlockBoth(int64_t offset, int64_t length) {
  // Both are released even when one fails: a lock left on either side
  // would keep others out for good.
  const bool file = OfdLock(FFd, F_OFD_SETLK, F_UNLCK, offset, length, nullptr) == 0;
  const int err = errno;
  const bool side = OfdLock(FSidecarFd, F_OFD_SETLK, F_UNLCK, offset, length, nullptr) == 0;
  if (!file) return Fail(err);
  return side || Fail(errno);
}

bool QLVFile::UnlockRange(int64_t offset, int64_t length) {
  if (FFd < 0) return Fail(EBADF);
  const auto it = std::find(FHeld.begin(), FHeld.end(), std::make_pair(offset, length));
  if (it == FHeld.end()) return Fail(ENOLCK);
  if (FSidecarFd >= 0) {
    if (!UnlockBoth(offset, length)) return false;
  } else if (OfdLock(FFd, F_OFD_SETLK, F_UNLCK, offset, length, nullptr) != 0) {
    return Fail(errno);
  }
  FHeld.erase(it);
  return true;
}

bool QLVFile::IsRangeLocked(int64_t offset, int64_t length) { return LookAtLocks(offset, length, true, false) == 1; }

bool QLVFile::IsRangeLockedElsewhere(int64_t offset, int64_t length) {
  // A store through a shared view before this look must be seen by any
  // handle that locks the range after the look missed its lock.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return LookAtLocks(offset, length, false, true) != 0;
}

int QLVFile::LookAtLocks(int64_t offset, int64_t length, bool ownCount, bool failAnswer) {
  const int failed = failAnswer ? 1 : 0;
  if (FFd < 0) {
    Fail(EBADF);
    return failed;
  }
  if (offset < 0 || length < 1 || offset > kShareLockOffset - length) {
    Fail(EINVAL);
    return failed;
  }
  if (ownCount) {
    for (const auto& [off, len] : FHeld) {
      if (Overlaps(offset, length, off, len)) return 1;
    }
  }
  const short type = FAccess != QLVFileAccess::ReadOnly && FSidecarFd < 0 ? F_WRLCK : F_RDLCK;
  struct flock probe {};
  if (OfdLock(FFd, F_OFD_GETLK, type, offset, length, &probe) != 0) {
    Fail(errno);
    return failed;
  }
  if (probe.l_type != F_UNLCK || FSidecarFd < 0) return probe.l_type != F_UNLCK ? 1 : 0;
  if (OfdLock(FSidecarFd, F_OFD_GETLK, F_WRLCK, offset, length, &probe) != 0) {
    Fail(errno);
    return failed;
  }
  return probe.l_type != F_UNLCK ? 1 : 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path, int* error) {
  if (::unlink(path.c_str()) == 0) return true;
  if (error) *error = errno;
  return false;
}

bool SyncFolderOf(const std::string& path, int* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  int rc;
  do { rc = ::fsync(fd); } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (rc == 0) return true;
  if (error) *error = err;
  return false;
}

bool RenameFile(const std::string& oldPath, const std::string& newPath, int* error) {
  if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) { return true; }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without RENAME_NOREPLACE: a hard link fails on an
    // existing target just the same.
    if (::link(oldPath.c_str(), newPath.c_str()) == 0) {
      if (::unlink(oldPath.c_str()) == 0) return true;
      err = errno;
      ::unlink(newPath.c_str());
    } else {
      err = errno;
    }
  }
  if (error) *error = err;
  return false;
}

bool ReplaceFile(const std::string& oldPath, const std::string& newPath, int* error) {
  if (::rename(oldPath.c_str(), newPath.c_str()) == 0) return true;
  if (error) *error = errno;
  return false;
}

bool ExchangeFiles(const std::string& path1, const std::string& path2, int* error) {
  if (::renameat2(AT_FDCWD, path1.c_str(), AT_FDCWD, path2.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (error) *error = errno;
  return false;
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names, int* error) {
  names.clear();
  std::error_code code;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, code), end; !code && it != end;
       it.increment(code))
    names.push_back(it->path().filename().string());
  if (!code) return true;
  if (error) *error = code.value();
  return false;
}

std::string OsErrorMessage(int error) {
  char buf[256];
  return std::string(::strerror_r(error, buf, sizeof buf));
}

std::string PathFromAnsi(std::string_view ansiName) { return WideToUtf8(AnsiToWide(ansiName)); }

std::string PathFromWide(std::u16string_view wideName) { return WideToUtf8(wideName); }

std::u16string WideFromPath(std::string_view path) { return Utf8ToWide(path); }

std::string CanonicalFilePath(std::string_view path) {
  if (path.empty()) return {};
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) absolute = fs::path(path);
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  // An unreadable folder on the way: the lexical form still tells apart
  // every two names that are not links to one file.
  if (ec) canonical = absolute.lexically_normal();
  std::string result = canonical.string();
  // "/a/b/" and "/a/b" name one file.
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool IsSameFile(std::string_view pathA, std::string_view pathB) {
  if (pathA.empty() || pathB.empty()) return false;
  struct stat a {};
  struct stat b {};
  if (::stat(std::string(pathA).c_str(), &a) == 0 && ::stat(std::string(pathB).c_str(), &b) == 0)
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return CanonicalFilePath(pathA) == CanonicalFilePath(pathB);
}

}  // namespace qlv
