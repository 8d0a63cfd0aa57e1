/*
 * Hands out session numbers by locking single bytes of an internal file. OpenFile must come before
 * Connect, and the handle it keeps carries the locks that Disconnect gives back. The slot count is
 * read from the database header at each use.
 */
#include "engine/storage/QLVActiveSessionFile.h"

#include "engine/base/QLVException.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVInternalFileMessages.h"

namespace qlv {

namespace {

std::unique_ptr<TQLVInternalDBFile> NewHandle(TQLVDiskPageManager* pageManager) {
  return std::make_unique<TQLVInternalDBFile>(pageManager, static_cast<uint16_t>(TQLVPageTypeID::ptActiveSessions), -1,
                                              true, false, nullptr);
}

}  // namespace

TQLVActiveSessionFile::TQLVActiveSessionFile(TQLVDiskPageManager* pageManager, const TQLVLockParams& lockParams)
    : LPageManager(pageManager), FLockParams(lockParams) {}

TQLVActiveSessionFile::~TQLVActiveSessionFile() { CloseFile(); }

int32_t TQLVActiveSessionFile::MaxSessionCount() const {
  return static_cast<int32_t>(LPageManager->DBHeader().MaxSessionCount);
}

// The handle is local and goes on return: the caller passes the start page to OpenFile before
// connecting.
int32_t TQLVActiveSessionFile::CreateFile(int32_t maxSessionCount) {
  CloseFile();
  auto handle = NewHandle(LPageManager);
  handle->CreateFile(static_cast<uint32_t>(maxSessionCount), -1, TQLVDBStateType::dbstNone, 0);
  return handle->StartPageNo();
}

void TQLVActiveSessionFile::OpenFile(int32_t startPageNo) {
  CloseFile();
  auto handle = NewHandle(LPageManager);
  handle->OpenFile(startPageNo);
  handle->ReadFile(-1, TQLVDBStateType::dbstNone, 0);
  // Kept only after the open and the read succeed, so a failure leaves the object closed.
  FHandle = std::move(handle);
}

void TQLVActiveSessionFile::CloseFile() { FHandle.reset(); }

// A refused lock means the slot is taken, so the next is tried: with 0 and 1 locked elsewhere, the
// answer is 2. A closed file ends in 10842 as well.
int32_t TQLVActiveSessionFile::Connect() {
  const int32_t count = MaxSessionCount();
  if (FHandle) {
    for (int32_t i = 0; i < count; ++i) {
      if (FHandle->LockByte(i)) return i;
    }
  }
  RaiseQLV(10842, msg::SCannotConnectSession, {count});
}

void TQLVActiveSessionFile::Disconnect(int32_t sessionID) {
  if (!FHandle || !FHandle->UnlockByte(sessionID)) RaiseQLV(20095, msg::SCannotDisconnectSession);
}

bool TQLVActiveSessionFile::IsAnySessionConnected() {
  const int32_t count = MaxSessionCount();
  // A closed file answers false without looking at the locks.
  if (!FHandle || count <= 0) return false;
  return FHandle->IsRegionLocked(0, count);
}

}  // namespace qlv
