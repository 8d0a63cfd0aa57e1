// An engine stream over an operating-system file.
//
// Open modes keep the platform's values: fmCreate creates (or empties) the
// file; otherwise the low two bits give the access (0 read, 1 write, 2 read
// and write) and bits 4-7 the sharing (0 compatibility, 0x10 exclusive,
// 0x20 deny write, 0x30 deny read, 0x40 deny none). An open that another
// file stream's sharing refuses, or whose own sharing refuses a file stream
// already open, fails with 10105 (10104 for fmCreate). The sharing holds
// between the engine's own handles in every process (see QLVFile.h), not
// against other programs. A write-only stream can still read.
#pragma once

#include <cstdint>
#include <string>

#include "engine/streams/QLVStream.h"
#include "platform/os/QLVFile.h"

namespace qlv {

inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TQLVFileStream : public TQLVStream {
 public:
  // By a Windows-1252 name / by a Unicode name. Raise 10104 when the file
  // cannot be created, 10105 when it cannot be opened.
  TQLVFileStream(const std::string& fileName, uint16_t mode);
  TQLVFileStream(const std::u16string& fileName, uint16_t mode);
  ~TQLVFileStream() override = default;

  // A failed read or write counts as 0 bytes moved.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Answers -1 (position unchanged) for a target before the start; beyond
  // the end is allowed.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Keeps the position unless it lies beyond the new end. A failure of the
  // file system raises std::system_error.
  void SetSize(int64_t newSize) override;

  // Overwrites the whole file with zero bytes; the position ends at the end.
  void ZeroFill();

  QLVFile& File() { return FFile; }
  const std::string& FileName() const { return FFileName; }
  const std::u16string& UnicodeFileName() const { return FUnicodeFileName; }
  uint16_t Mode() const { return FMode; }

 private:
  void Open(const std::string& path, bool create, QLVFileAccess access, QLVFileShare share,
            const std::string& displayName);

  QLVFile FFile;
  int64_t FPosition = 0;
  std::string FFileName;
  std::u16string FUnicodeFileName;
  uint16_t FMode;
};

// The platform's file-exists test (links followed) by a Windows-1252 name /
// by a Unicode name; an empty name does not exist.
bool AnsiFileExists(const std::string& fileName);
bool WideFileExists(const std::u16string& fileName);
// By the Unicode name when it is not empty, else by the Ansi name; false
// when both are empty.
bool FileExistsAnsiOrUnicode(const std::string& fileNameAnsi, const std::u16string& fileNameUnicode);

}  // namespace qlv
