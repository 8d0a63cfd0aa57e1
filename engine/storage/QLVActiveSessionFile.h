// Session numbers of a shared database: slot i is byte i of a direct-access
// internal file of MaxSessionCount bytes (page type 6, stored in plain), and
// a session holds its slot by a byte-range lock on that byte in the database
// file, so the slots are shared by every process that opens the file. The
// bytes themselves are never read or written.
//
// An exclusively opened file grants every byte lock, so it does not use
// this file.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/QLVLockWait.h"

namespace qlv {

class TQLVDiskPageManager;
class TQLVInternalDBFile;

class TQLVActiveSessionFile {
 public:
  TQLVActiveSessionFile(TQLVDiskPageManager* pageManager, const TQLVLockParams& lockParams);
  ~TQLVActiveSessionFile();
  TQLVActiveSessionFile(const TQLVActiveSessionFile&) = delete;
  TQLVActiveSessionFile& operator=(const TQLVActiveSessionFile&) = delete;

  // A new file of `maxSessionCount` slots; answers its start page.
  int32_t CreateFile(int32_t maxSessionCount);
  void OpenFile(int32_t startPageNo);
  void CloseFile();

  // The lowest slot free in every process; 10842 when none is. Never waits.
  int32_t Connect();
  // 20095 when the slot is not held here.
  void Disconnect(int32_t sessionID);
  bool IsAnySessionConnected();

 private:
  int32_t MaxSessionCount() const;

  TQLVDiskPageManager* const LPageManager;
  std::unique_ptr<TQLVInternalDBFile> FHandle;
  TQLVLockParams FLockParams;
};

}  // namespace qlv
