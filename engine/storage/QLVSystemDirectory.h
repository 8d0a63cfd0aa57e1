// The table of contents of a disk database: where each database-wide system
// file starts. It is an internal file of its own at page 3, the first page
// after the three map pages of a new file. Its content is 5-byte items back
// to back, little-endian:
//
//   offset  width  field
//   0       4      FirstPageNo: start page of the system file
//   4       1      FileID: TQLVDBFileType
//
// The item count is the size div 5; trailing bytes are ignored. A database
// has at least the session and table-list items.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qlv {

class TQLVDiskPageManager;
class TQLVInternalDBFile;

enum TQLVDBFileType : uint8_t {
  dbftUnknown = 0,
  dbftTablesList = 1,
  dbftActiveSessionsList = 2,
  dbftStoredFunctionManager = 3,
};

struct TQLVSystemDirectoryListItem {
  int32_t FirstPageNo = -1;
  uint8_t FileID = dbftUnknown;
};

inline constexpr int32_t kSystemDirectoryPageNo = 3;
inline constexpr int32_t kSystemDirectoryItemSize = 5;

class TQLVSystemDirectory {
 public:
  explicit TQLVSystemDirectory(TQLVDiskPageManager* pageManager);
  ~TQLVSystemDirectory();
  TQLVSystemDirectory(const TQLVSystemDirectory&) = delete;
  TQLVSystemDirectory& operator=(const TQLVSystemDirectory&) = delete;

  // The empty directory of a new database; 30392 unless it lands on page 3.
  void CreateDirectory();
  // 10633 for fewer than two items.
  void LoadDirectory();
  void SaveDirectory();
  // Appends an item in memory; SaveDirectory makes it durable.
  void CreateFile(TQLVDBFileType fileType, int32_t firstPageNo);
  // The start page of the first item of that type; -1 without one.
  int32_t GetFileFirstPageNo(TQLVDBFileType fileType) const;

  const std::vector<TQLVSystemDirectoryListItem>& FileList() const { return FFileList; }

 private:
  std::unique_ptr<TQLVInternalDBFile> FHandle;
  std::vector<TQLVSystemDirectoryListItem> FFileList;
};

}  // namespace qlv
