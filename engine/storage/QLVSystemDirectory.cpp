/*
 * Keeps a list of start pages by file type in memory and converts it to packed 5-byte records and
 * back. CreateDirectory or LoadDirectory has to come first, since they create or open the handle
 * that SaveDirectory writes through. CreateFile and GetFileFirstPageNo work on the list alone, so
 * a new item reaches the disk only with the next SaveDirectory, which rewrites the whole content.
 */
#include "engine/storage/QLVSystemDirectory.h"

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVInternalFileMessages.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

TQLVSystemDirectory::TQLVSystemDirectory(TQLVDiskPageManager* pageManager)
    : FHandle(std::make_unique<TQLVInternalDBFile>(
          pageManager, static_cast<uint16_t>(TQLVPageTypeID::ptSystemDirectory), -1, false, true, nullptr)) {}

TQLVSystemDirectory::~TQLVSystemDirectory() = default;

void TQLVSystemDirectory::CreateDirectory() {
  FHandle->CreateFile(0, 0, TQLVDBStateType::dbstNone, 0);
  // LoadDirectory opens this fixed page number without searching, so a directory that starts
  // elsewhere could not be found again.
  if (FHandle->StartPageNo() != kSystemDirectoryPageNo) {
    RaiseQLV(30392, msg::SErrorCreatingSystemDirectory, {FHandle->StartPageNo(), kSystemDirectoryPageNo});
  }
  FFileList.clear();
}

void TQLVSystemDirectory::LoadDirectory() {
  FHandle->OpenFile(kSystemDirectoryPageNo);
  FHandle->ReadFile(-1, TQLVDBStateType::dbstNone, 0);
  TQLVMemoryStream& stream = *FHandle->DataStream();
  // 13 bytes give 13 / 5 = 2 items, just enough to pass the check below.
  const int64_t count = stream.GetSize() / kSystemDirectoryItemSize;
  if (count < 2) RaiseQLV(10633, msg::SErrorLoadingSystemDirectory, {count, kSystemDirectoryPageNo});
  // The items go into a local list first, so a read that throws leaves FFileList as it was.
  std::vector<TQLVSystemDirectoryListItem> items(static_cast<size_t>(count));
  stream.SetPosition(0);
  for (TQLVSystemDirectoryListItem& item : items) {
    uint8_t bytes[kSystemDirectoryItemSize];
    ReadStreamBuffer(bytes, kSystemDirectoryItemSize, stream, 11833);
    item.FirstPageNo = DecodeFixed<int32_t>(bytes);
    item.FileID = bytes[4];
  }
  FFileList = std::move(items);
}

void TQLVSystemDirectory::SaveDirectory() {
  TQLVMemoryStream& stream = *FHandle->DataStream();
  stream.Reset();
  for (const TQLVSystemDirectoryListItem& item : FFileList) {
    uint8_t bytes[kSystemDirectoryItemSize];
    EncodeFixed<int32_t>(bytes, item.FirstPageNo);
    bytes[4] = item.FileID;
    WriteStreamBuffer(bytes, kSystemDirectoryItemSize, stream, 11834);
  }
  FHandle->WriteFile(-1, TQLVDBStateType::dbstNone, 0);
}

void TQLVSystemDirectory::CreateFile(TQLVDBFileType fileType, int32_t firstPageNo) {
  FFileList.push_back({firstPageNo, fileType});
}

// If a type is listed twice the earlier item wins, since CreateFile appends without looking for
// duplicates.
int32_t TQLVSystemDirectory::GetFileFirstPageNo(TQLVDBFileType fileType) const {
  for (const TQLVSystemDirectoryListItem& item : FFileList) {
    if (item.FileID == fileType) return item.FirstPageNo;
  }
  return -1;
}

}  // namespace qlv
