/*
 * Puts the engine's stream interface on an operating-system file, keeping the position in
 * FPosition and passing it with each read and write. Both constructors turn a mode word into
 * access and sharing, by different rules, and end in Open, which raises when the file can't be
 * had. Transfers report failure by their count and seeks by a negative result, while resizing
 * throws. The functions at the end test for files by name and load or save any stream through a
 * temporary file stream.
 */
#include "engine/streams/QLVFileStream.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

TQLVFileStream::TQLVFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName), FMode(mode) {
  if (mode == fmCreate) {
    Open(PathFromAnsi(fileName), true, QLVFileAccess::ReadWrite, QLVFileShare::Exclusive, fileName);
    return;
  }
  const int access = mode & 3;
  const int share = mode >> 4;
  // Keeps both table lookups below in range. Mode 0x22 gives access 2 and share 2, so ReadWrite
  // with DenyWrite; 0x50 gives share 5 and is refused.
  if (access == 3 || share > 4) RaiseQLV(10105, msg::SCannotOpenFile, {fileName, static_cast<int32_t>(mode)});
  constexpr QLVFileAccess kAccess[] = {QLVFileAccess::ReadOnly, QLVFileAccess::WriteOnly, QLVFileAccess::ReadWrite};
  // Compatibility mode shares nothing.
  constexpr QLVFileShare kShare[] = {QLVFileShare::Exclusive, QLVFileShare::Exclusive, QLVFileShare::DenyWrite,
                                     QLVFileShare::DenyRead, QLVFileShare::Shared};
  Open(PathFromAnsi(fileName), false, kAccess[access], kShare[share], fileName);
}

TQLVFileStream::TQLVFileStream(const std::u16string& fileName, uint16_t mode)
    : FUnicodeFileName(fileName), FMode(mode) {
  // By single bits, as the wide-name open reads them: the create mode reads,
  // writes and shares both.
  const bool create = mode == fmCreate;
  // Bit 0x02 is tested first, so a mode ending in 3 opens for reading and writing here, where the
  // narrow-name constructor refuses it.
  const QLVFileAccess access = create || (mode & 0x02) != 0 ? QLVFileAccess::ReadWrite
                               : (mode & 0x01) != 0         ? QLVFileAccess::WriteOnly
                                                            : QLVFileAccess::ReadOnly;
  // With no share bit set the file is shared, while the narrow-name constructor makes share 0
  // exclusive.
  const QLVFileShare share = create               ? QLVFileShare::Shared
                             : (mode & 0x10) != 0 ? QLVFileShare::Exclusive
                             : (mode & 0x20) != 0 ? QLVFileShare::DenyWrite
                                                  : QLVFileShare::Shared;
  Open(PathFromWide(fileName), create, access, share, WideToUtf8(fileName));
}

void TQLVFileStream::Open(const std::string& path, bool create, QLVFileAccess access, QLVFileShare share,
                          const std::string& displayName) {
  if (create) {
    if (!FFile.Create(path, share)) RaiseQLV(10104, msg::SCannotCreateFile, {displayName});
  } else if (!FFile.Open(path, access, share)) {
    RaiseQLV(10105, msg::SCannotOpenFile, {displayName, static_cast<int32_t>(FMode)});
  }
}

int32_t TQLVFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  size_t bytesRead = 0;
  // A failed read answers 0 and leaves the position, so a caller can't tell it from a read that
  // got nothing.
  if (!FFile.Read(FPosition, buffer, static_cast<size_t>(count), bytesRead)) return 0;
  FPosition += static_cast<int64_t>(bytesRead);
  return static_cast<int32_t>(bytesRead);
}

int32_t TQLVFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (!FFile.Write(FPosition, buffer, static_cast<size_t>(count))) return 0;
  FPosition += count;
  return count;
}

int64_t TQLVFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The file's size costs a system call: asked for only when it is the origin.
  int64_t size = 0;
  if (origin == soEnd && !FFile.GetSize(size)) return -1;
  const int64_t target = SeekTarget(offset, origin, FPosition, size);
  // A negative target is returned to the caller but never stored, so a refused seek leaves the
  // position as it was.
  if (target >= 0) FPosition = target;
  return target;
}

void TQLVFileStream::SetSize(int64_t newSize) {
  if (!FFile.SetSize(newSize)) throw std::system_error(FFile.LastError(), std::generic_category(), FFile.Path());
  // Shrinking pulls the position back to the new end: at 100, a cut to 40 leaves it at 40.
  FPosition = std::min(FPosition, newSize);
}

void TQLVFileStream::ZeroFill() {
  const int64_t size = Size();
  std::vector<uint8_t> zeros(4096, 0);
  FPosition = 0;
  while (FPosition < size) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(4096, size - FPosition));
    // Write moves FPosition, which drives the loop: 10000 bytes go as 4096, 4096 and 1808. A
    // failed write doesn't move it, so without the break the loop would not end.
    if (Write(zeros.data(), count) != count) break;
  }
}

bool AnsiFileExists(const std::string& fileName) { return !fileName.empty() && FileExists(PathFromAnsi(fileName)); }

bool WideFileExists(const std::u16string& fileName) { return !fileName.empty() && FileExists(PathFromWide(fileName)); }

bool FileExistsAnsiOrUnicode(const std::string& fileNameAnsi, const std::u16string& fileNameUnicode) {
  // A wide name decides alone; the narrow one is not tried when the wide one isn't found.
  if (!fileNameUnicode.empty()) return WideFileExists(fileNameUnicode);
  return AnsiFileExists(fileNameAnsi);
}

void TQLVStream::LoadFromFile(const std::string& fileName) {
  TQLVFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TQLVStream::SaveToFile(const std::string& fileName) {
  TQLVFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

}  // namespace qlv
