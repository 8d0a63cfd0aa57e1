#include "engine/storage/QLVDiskPageManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVMessages.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoHeader.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/storage/QLVDiskMessages.h"
#include "engine/storage/QLVJournal.h"
#include "engine/storage/QLVJournalMessages.h"
#include "engine/storage/QLVPage.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVRandom.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The shortest wait for a locked byte, whatever the lock parameters say.
constexpr int32_t kMinByteLockWaitMs = 10000;
constexpr int32_t kFSMByte = 0;
constexpr int32_t kTLByte = 1;
constexpr int32_t kSFMByte = 2;
// Pages of zeros written ahead when a commit lengthens an exclusive file
// with the journal on (TQLVDatabaseFile::PadGrowth).
constexpr int64_t kGrowthStepPages = 32;

std::atomic<bool> GJournalByDefault{true};

std::string JoinedNames(const std::string& fileName, const std::u16string& fileNameUnicode) {
  return PathFromAnsi(fileName) + WideToUtf8(fileNameUnicode);
}

// The byte a fresh encrypted page is filled with, so that its unused bytes
// are no known plain text. Drawn from the system's random source a block at
// a time per thread: a commit of many new pages makes one call of the
// source per block, and no thread waits for another.
uint8_t FreshPageFill() {
  constexpr size_t kPoolSize = 256;
  thread_local uint8_t pool[kPoolSize];
  thread_local size_t used = kPoolSize;
  if (used == kPoolSize) {
    if (!OsRandomBytes(pool)) return static_cast<uint8_t>(static_cast<uint32_t>(RandomInt(INT32_MAX)) ^ GetTickCount());
    used = 0;
  }
  return pool[used++];
}

}  // namespace

TQLVDiskPageManager::TQLVDiskPageManager(const TQLVLockParams& lockParams, QLVFileSystem& fileSystem)
    : TQLVPageManager(kDiskPageHeaderSize, kDiskPageHeaderSize, true),
      LFileSystem(&fileSystem),
      FDatabaseFile(fileSystem),
      FLockParams(lockParams),
      FTicks(GetTicks),
      FUseJournal(GJournalByDefault.load()) {}

void TQLVDiskPageManager::SetJournalByDefault(bool value) { GJournalByDefault.store(value); }

bool TQLVDiskPageManager::JournalByDefault() { return GJournalByDefault.load(); }

TQLVDiskPageManager::~TQLVDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
    // a refused lock at close leaves the file as it is
  }
  ReleaseDatabaseState();
  if (FDatabaseFile.IsOpened()) {
    try {
      FDatabaseFile.CloseFile();
    } catch (...) {
      // the handle is gone either way
    }
  }
  ReleaseCache();
  SecureFill(FCryptoInfo.Password.data(), 0, FCryptoInfo.Password.size());
  FCryptoInfo.Password.clear();
  SecureFill(FCryptoInfo.KeyInfo.Key.data(), 0, FCryptoInfo.KeyInfo.Key.size());
  SecureFill(FCryptoInfo.InitVector.data(), 0, FCryptoInfo.InitVector.size());
  FCryptoInfo.KeyInfo.KeySize = 0;
  FCryptoInfo.InitVectorSize = 0;
  FCryptoInfo.CryptoAlgorithm = craNone;
  FCryptoInfo.CryptoMode = acmCTS;
  FCryptoInfo.UseInitVector = false;
  FCryptoInfo.Cache.Release();
}

void TQLVDiskPageManager::ReleaseDatabaseState() noexcept {
  FDatabaseFreeSpaceManager.reset();
  if (FOpenCounted) {
    DatabaseFileClosed(FOpenCountedCipher);
    FOpenCounted = false;
  }
}

std::string TQLVDiskPageManager::NativePathOf(const std::string& fileName,
                                              const std::u16string& fileNameUnicode) const {
  return fileNameUnicode.empty() ? PathFromAnsi(fileName) : PathFromWide(fileNameUnicode);
}

std::u16string TQLVDiskPageManager::GetDatabaseFileName() const {
  return AnsiToWide(FDatabaseFile.FileName()) + FDatabaseFile.FileNameUnicode();
}

TQLVDatabaseFreeSpaceManager& TQLVDiskPageManager::RequireFreeSpaceManager(int32_t code) const {
  if (!FDatabaseFreeSpaceManager) RaiseQLV(code, msg::SDatabaseNotOpened);
  return *FDatabaseFreeSpaceManager;
}

void TQLVDiskPageManager::SetLayout(const TQLVDBLayout& layout) {
  FOffsetToFSMHeader = layout.FSMHeader;
  FOffsetToTLHeader = layout.TLHeader;
  FOffsetToSFMHeader = layout.SFMHeader;
  FOffsetToLockedBytes = layout.LockedBytes;
  FOffsetToFirstPage = layout.FirstPage;
}

// ---- Create, open, close ----

void TQLVDiskPageManager::InitDBHeader() {
  FDBHeader = TQLVDBHeader{};
  FDBHeader.Signature = QLVDBSignature;
  FDBHeader.Version = kDBVersion;
  FDBHeader.HeaderSize = kDBHeaderSize;
  FDBHeader.MaxSessionCount = 1;
  FDBHeader.ReservedSize = 0;
  FDBHeader.CryptoHeader.CryptoAlgorithm = craNone;
  FDBHeader.FSMHeaderSize = kFSMHeaderSize;
  FDBHeader.TLHeaderSize = kTLHeaderSize;
  FDBHeader.LockedBytesCount = kLockedBytesCount;
  FOffsetToDBHeader = 0;
  SetLayout(ComputeDBLayout(FDBHeader, 0, {}));
}

void TQLVDiskPageManager::CreateAndOpenDatabase(const std::string& fileName, const std::u16string& fileNameUnicode,
                                                uint32_t maxSessionCount, uint16_t pageSize, uint16_t extentPageCount,
                                                bool unicodeNames) {
  if (FDatabaseFile.IsOpened()) RaiseQLV(10461, msg::SDatabaseFileInUse, {PathFromAnsi(fileName)});
  // Refused before the disk is touched: a bad geometry leaves no file.
  CheckNewDBGeometry(maxSessionCount, pageSize, extentPageCount);
  FDatabaseFile.CreateAndOpenFile(fileName, fileNameUnicode);
  try {
    FReadOnly = false;
    FExclusive = true;
    InitDBHeader();
    FDBHeader.FUnicodeNames = unicodeNames ? 0xFF : 0;
    FDBHeader.MaxSessionCount = maxSessionCount;
    FDBHeader.PageSize = pageSize;
    FDBHeader.ExtentPageCount = extentPageCount;
    MakeCryptoHeader(FCryptoInfo, FDBHeader.CryptoHeader);
    CancelChanges();
    ClearCache();
    SetPageGeometry(pageSize, kDiskPageHeaderSize);
    // Whatever journal lies beside the name belonged to a file now gone.
    if (FUseJournal) FDatabaseFile.OpenJournal(pageSize, 0, true, ByteLockWaitTime(), true);
    FDatabaseFile.TryBeginFrame();
    WriteDBHeader();
    FDatabaseFreeSpaceManager = std::make_unique<TQLVDatabaseFreeSpaceManager>(this, FLockParams);
    FDatabaseFreeSpaceManager->CreateFreeSpaceManager();
    FDatabaseFile.EndFrame();
    FDatabaseFile.FlushFolder();
    if (FUseJournal) FDatabaseFile.SetGrowthStep(kGrowthStepPages * pageSize);
  } catch (...) {
    FDatabaseFreeSpaceManager.reset();
    try {
      CancelChanges();
      ClearCache();
    } catch (...) {
      // the pages go with the file
    }
    try {
      FDatabaseFile.CloseFile();
    } catch (...) {
      // deleted next either way
    }
    try {
      FDatabaseFile.DeleteFile();
    } catch (...) {
      // the first error is the one to report
    }
    throw;
  }
  FOpenCounted = true;
  FOpenCountedCipher = HasCipher();
  DatabaseFileOpened(FOpenCountedCipher);
}

void TQLVDiskPageManager::OpenDatabase(const std::string& fileName, const std::u16string& fileNameUnicode,
                                       bool& readOnly, bool exclusive, bool doNotCheckPassword) {
  // Checked before the flags change: they belong to the open file.
  if (FDatabaseFile.IsOpened()) RaiseQLV(10462, msg::SDatabaseFileInUse, {PathFromAnsi(FDatabaseFile.FileName())});
  FExclusive = exclusive;
  FReadOnly = readOnly;
  TQLVAccessMode access = FReadOnly ? TQLVAccessMode::amReadOnly : TQLVAccessMode::amReadWrite;
  TQLVShareMode share = FExclusive ? TQLVShareMode::smExclusive : TQLVShareMode::smShared;
  FDatabaseFile.OpenFile(fileName, fileNameUnicode, access, share, false);
  if (access == TQLVAccessMode::amReadOnly) {
    FReadOnly = true;
    readOnly = true;
  }
  const std::string nameText = PathFromAnsi(fileName);
  FOffsetToDBHeader = GetOffsetToDBHeader();
  if (FOffsetToDBHeader < 0) RaiseQLV(11289, msg::SSignatureNotFound, {nameText});
  {
    uint8_t bytes[kDBHeaderSize];
    if (FDatabaseFile.TakeCheckedHeader(FOffsetToDBHeader, bytes)) {
      FDBHeader = DecodeDBHeader(std::span<const uint8_t, kDBHeaderSize>(bytes, kDBHeaderSize));
    } else {
      ReadDBHeader();
    }
  }
  CheckDBHeader(FDBHeader, nameText);
  SetLayout(ComputeDBLayout(FDBHeader, FOffsetToDBHeader, nameText));
  // The page size and layout never change, so they may be read before a
  // crashed commit is undone; everything else is read again after.
  if (FUseJournal) {
    FDatabaseFile.OpenJournal(FDBHeader.PageSize, FOffsetToFirstPage + int64_t{3} * FDBHeader.PageSize, FExclusive,
                              ByteLockWaitTime());
    // Only a playback can have changed the header: it is written once, when
    // the file is made.
    const TQLVJournal* journal = FDatabaseFile.Journal();
    if (journal == nullptr || journal->PlaybackCount() != 0) {
      ReadDBHeader();
      CheckDBHeader(FDBHeader, nameText);
    }
    if (FExclusive && !FReadOnly) FDatabaseFile.SetGrowthStep(kGrowthStepPages * FDBHeader.PageSize);
  }
  {
    // Every database holds its first map pages; a shorter file is cut off
    // and would otherwise be lengthened with empty maps. The length seen
    // last (at the open, or after a playback) answers unless it is short.
    const int64_t needed = FOffsetToFirstPage + int64_t{3} * FDBHeader.PageSize;
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    int64_t size = FDatabaseFile.KnownSize();
    if (size < needed) size = FDatabaseFile.GetSize();
    if (size < needed) RaiseQLV(50115, msg::SDatabaseFileTruncated, {nameText, size, needed});
  }
  CancelChanges();
  ClearCache();
  SetPageGeometry(FDBHeader.PageSize, kDiskPageHeaderSize);
  FCryptoInfo.CryptoAlgorithm = FDBHeader.CryptoHeader.CryptoAlgorithm;
  FCryptoInfo.CryptoMode = FDBHeader.CryptoHeader.CryptoMode;
  if (FDBHeader.Signature != QLVDBSignature) {
    RaiseQLV(10470, msg::SInvalidSignature,
             {std::string(FDBHeader.Signature.data(), FDBHeader.Signature.size()), "QLV5"});
  }
  if (!(FDBHeader.Version >= kMinDBVersion && FDBHeader.Version <= kMaxDBVersion))
    RaiseQLV(10637, msg::SInvalidVersion, {FDBHeader.Version, kDBVersion});
  if (!doNotCheckPassword && !CheckCryptoHeader(FDBHeader.CryptoHeader, FCryptoInfo))
    RaiseQLV(10712, msg::SInvalidEncryptionKey, {JoinedNames(fileName, fileNameUnicode)});

  try {
    FDatabaseFreeSpaceManager = std::make_unique<TQLVDatabaseFreeSpaceManager>(this, FLockParams);
    if (FExclusive) ReadFSMHeader(FDatabaseFreeSpaceManager->Header());
    CutToMaps(12297, &nameText);
  } catch (...) {
    FDatabaseFreeSpaceManager.reset();
    throw;
  }
  FOpenCounted = true;
  FOpenCountedCipher = HasCipher();
  DatabaseFileOpened(FOpenCountedCipher);
}

void TQLVDiskPageManager::CloseDatabase() {
  if (FDatabaseFile.IsOpened()) {
    if (FOffsetToDBHeader >= 0 && FDatabaseFreeSpaceManager) {
      try {
        // Pages a session allocated and never committed go back first.
        CancelChanges();
      } catch (...) {
        // they stay allocated
      }
      CutToMaps(12298, nullptr);
    }
    FDatabaseFile.CloseFile();
  }
  ReleaseDatabaseState();
  {
    std::lock_guard<std::mutex> lock(FCipherRunMutex);
    FCipherRun.Release();
  }
  try {
    CancelChanges();
  } catch (...) {
    // nothing of the closed file is kept
  }
  ClearCache();
}

void TQLVDiskPageManager::RecoverKeptFrames(const std::function<bool()>& alone) {
  if (!FDatabaseFile.IsOpened() || FExclusive || FReadOnly || !FDatabaseFile.HasJournal()) return;
  // `alone` looks at byte locks through this object, which takes the file
  // lock itself.
  if (!FDatabaseFile.RecoverKeptFrames(alone)) return;
  CancelChanges();
  ReloadAfterPlayback();
}

void TQLVDiskPageManager::BeginChangeFrame() {
  if (!FDatabaseFile.IsOpened() || FReadOnly) return;
  const uint32_t wait = ByteLockWaitTime();
  const uint32_t start = FTicks();
  TQLVJournal* journal = FDatabaseFile.Journal();
  const uint64_t playbacks = journal != nullptr ? journal->PlaybackCount() : 0;
  for (;;) {
    bool begun = false;
    {
      TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
      begun = FDatabaseFile.TryBeginFrame();
    }
    if (begun) {
      // A frame a dead writer left was undone first: what was cached of
      // the pages it wrote is stale.
      if (journal != nullptr && journal->PlaybackCount() != playbacks) Cache().ClearEverySharedPage();
      return;
    }
    if (TicksElapsed(FTicks(), start) > wait) {
      RaiseQLV(50370, msg::SJournalBusy, {TQLVJournal::PathFor(PathFromAnsi(FDatabaseFile.FileName()))});
    }
    std::this_thread::yield();
  }
}

void TQLVDiskPageManager::EndChangeFrame() {
  if (!FDatabaseFile.IsOpened() || FReadOnly) return;
  TQLVJournal* journal = FDatabaseFile.Journal();
  try {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.EndFrame();
  } catch (...) {
    // An end that failed undid the frame, or left it for the next look to
    // undo: what it published in the caches is not the file's to keep.
    if (journal != nullptr) {
      try {
        ReloadAfterPlayback();
      } catch (...) {
        // the failure of the end is the one to report
      }
    }
    throw;
  }
}

bool TQLVDiskPageManager::AbortChangeFrame() noexcept {
  if (!FDatabaseFile.IsOpened() || FReadOnly) return false;
  TQLVJournal* journal = FDatabaseFile.Journal();
  const uint64_t playbacks = journal != nullptr ? journal->PlaybackCount() : 0;
  try {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.AbortFrame();
  } catch (...) {
    // the file refuses writes from now on
  }
  if (journal == nullptr || journal->PlaybackCount() == playbacks) return false;
  try {
    ReloadAfterPlayback();
  } catch (...) {
    // a shared file reads the header again at its next lock
  }
  return true;
}

void TQLVDiskPageManager::ReloadAfterPlayback() {
  // The file is back where the played frames began: the map pages and
  // header held in memory may count what they allocated or freed.
  Cache().ClearEverySharedPage();
  if (FDatabaseFreeSpaceManager) {
    TQLVThreadSyncGuard fsm(FFSMThreadSync, true);
    ReadFSMHeader(FDatabaseFreeSpaceManager->Header());
  }
}

void TQLVDiskPageManager::PrepareWrites(std::span<const int32_t> pageNos, std::span<const TQLVPagePart> parts) {
  ProtectPages(pageNos, parts, {});
}

uint64_t TQLVDiskPageManager::PrepareWrites(std::span<TQLVPage* const> pages, std::span<const TQLVPagePart> parts) {
  if (!FDatabaseFile.IsOpened() || FReadOnly || !FDatabaseFile.HasJournal()) return 0;
  std::vector<TQLVFileRange> ranges;
  ranges.reserve(pages.size() + parts.size());
  const int32_t size = PageSize();
  for (TQLVPage* page : pages) {
    if (page == nullptr || page->PageNo() < 0) continue;
    // A page written as it is in memory: the journal compares it with the
    // file and keeps only what changes. An encrypted page changes whole.
    const bool plain = page->PageBuffer() != nullptr && page->PageSize() == size &&
                       (!HasCipher() || IsUnencryptedPage(page));
    ranges.push_back({GetPageFilePosition(page->PageNo()), size, plain ? page->PageBuffer() : nullptr});
  }
  return ProtectRanges(ranges, parts);
}

bool TQLVDiskPageManager::NamedFrameOpen(uint64_t named) {
  if (named == 0 || !FDatabaseFile.IsOpened()) return false;
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  const TQLVJournal* journal = FDatabaseFile.Journal();
  return journal != nullptr && journal->FrameOpen() && journal->FrameSerial() == named;
}

void TQLVDiskPageManager::PrepareFSMWriteOut() {
  if (FOffsetToFSMHeader < 0) return;
  const TQLVFileRange header{FOffsetToFSMHeader, kFSMHeaderSize};
  ProtectPages(Cache().PagesToWrite(), {}, {&header, 1});
}

void TQLVDiskPageManager::HoldMapWrites(bool value) {
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.HoldLoneWrites(value);
}

void TQLVDiskPageManager::ProtectPages(std::span<const int32_t> pageNos, std::span<const TQLVPagePart> parts,
                                       std::span<const TQLVFileRange> extra) {
  if (!FDatabaseFile.IsOpened() || FReadOnly || !FDatabaseFile.HasJournal()) return;
  std::vector<TQLVFileRange> ranges(extra.begin(), extra.end());
  ranges.reserve(ranges.size() + pageNos.size() + parts.size());
  const int32_t size = PageSize();
  // Only a hint: a range that makes no sense is left to its write to refuse.
  for (int32_t pageNo : pageNos)
    if (pageNo >= 0) ranges.push_back({GetPageFilePosition(pageNo), size});
  ProtectRanges(ranges, parts);
}

uint64_t TQLVDiskPageManager::ProtectRanges(std::vector<TQLVFileRange>& ranges, std::span<const TQLVPagePart> parts) {
  const int32_t size = PageSize();
  for (const TQLVPagePart& part : parts) {
    if (part.PageNo < 0 || part.Offset < 0 || part.Count <= 0 || part.Offset > size - part.Count) continue;
    ranges.push_back({GetPageFilePosition(part.PageNo) + part.Offset, part.Count});
  }
  if (ranges.empty()) return 0;
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.ProtectRanges(ranges);
}

void TQLVDiskPageManager::FlushFileBuffers() {
  if (!FDatabaseFile.IsOpened() || FReadOnly) return;
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.FlushFileBuffers();
}

int64_t TQLVDiskPageManager::GetOffsetToDBHeader() {
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.GetOffsetToSignature(QLVDBSignature, 0);
}

bool TQLVDiskPageManager::IsQuendalDatabaseFile(const std::string& fileName, const std::u16string& fileNameUnicode) {
  if (FDatabaseFile.IsOpened()) {
    // A name left empty names nothing: only a name given and equal counts.
    const bool same = (!fileName.empty() && fileName == FDatabaseFile.FileName()) ||
                      (!fileNameUnicode.empty() && fileNameUnicode == FDatabaseFile.FileNameUnicode());
    if (!same) {
      RaiseQLV(11296, msg::SInvalidDatabaseFileParameter,
               {JoinedNames(fileName, fileNameUnicode), PathFromAnsi(FDatabaseFile.FileName())});
    }
    return true;
  }
  if ((fileName.empty() && fileNameUnicode.empty()) || !LFileSystem->Exists(NativePathOf(fileName, fileNameUnicode)))
    return false;
  TQLVDatabaseFile file(*LFileSystem);
  try {
    TQLVAccessMode access = TQLVAccessMode::amReadWrite;
    TQLVShareMode share = TQLVShareMode::smShared;
    file.OpenFile(fileName, fileNameUnicode, access, share, true);
    const bool found = file.GetOffsetToSignature(QLVDBSignature, 0) >= 0;
    file.CloseFile();
    return found;
  } catch (...) {
    return false;  // the file object closes an open handle as it goes
  }
}

void TQLVDiskPageManager::RemoveDatabaseFromExe(const std::string& fileName, const std::u16string& fileNameUnicode) {
  if (FDatabaseFile.IsOpened()) RaiseQLV(11832, msg::SDatabaseFileInUse, {JoinedNames(fileName, fileNameUnicode)});
  if ((fileName.empty() && fileNameUnicode.empty()) || !LFileSystem->Exists(NativePathOf(fileName, fileNameUnicode)))
    return;
  TQLVAccessMode access = TQLVAccessMode::amReadWrite;
  TQLVShareMode share = TQLVShareMode::smExclusive;
  FDatabaseFile.OpenFile(fileName, fileNameUnicode, access, share, true);
  try {
    FOffsetToDBHeader = GetOffsetToDBHeader();
    if (FOffsetToDBHeader >= 0) FDatabaseFile.SetSize(FOffsetToDBHeader);
    FDatabaseFile.CloseFile();
  } catch (...) {
    if (FDatabaseFile.IsOpened()) {
      try {
        FDatabaseFile.CloseFile();
      } catch (...) {
        // the first error is the one to report
      }
    }
    throw;
  }
}

int32_t TQLVDiskPageManager::GetTotalPageCount() {
  if (!FDatabaseFile.IsOpened()) RaiseQLV(11778, msg::SDatabaseNotOpened);
  TQLVDatabaseFreeSpaceManager& fsm = RequireFreeSpaceManager(11778);
  if (!LockFreeSpaceManager(false)) RaiseQLV(12299, msg::SErrorLockingFSM, {PathFromAnsi(FDatabaseFile.FileName())});
  const int32_t count = fsm.Header().TotalPageCount;
  UnlockFreeSpaceManager();
  return count;
}

int32_t TQLVDiskPageManager::GetFreePageCount() {
  if (!FDatabaseFile.IsOpened()) RaiseQLV(11779, msg::SDatabaseNotOpened);
  TQLVDatabaseFreeSpaceManager& fsm = RequireFreeSpaceManager(11779);
  if (!LockFreeSpaceManager(false)) RaiseQLV(12300, msg::SErrorLockingFSM, {PathFromAnsi(FDatabaseFile.FileName())});
  const int32_t count = fsm.Header().FreePageCount;
  UnlockFreeSpaceManager();
  return count;
}

int32_t TQLVDiskPageManager::GetPageCount() { return GetTotalPageCount(); }

int32_t TQLVDiskPageManager::PageNumberLimit() {
  if (FExclusive || !FDatabaseFile.IsOpened()) return GetTotalPageCount();
  RequireFreeSpaceManager(11778);
  // The byte keeps out a writer of the header; the copy in memory belongs
  // to the free-space lock's holder.
  if (!WaitForLockedByte(kFSMByte)) RaiseQLV(12299, msg::SErrorLockingFSM, {PathFromAnsi(FDatabaseFile.FileName())});
  TQLVFSMHeader header;
  try {
    ReadFSMHeader(header);
  } catch (...) {
    ReleaseByte(FOffsetToLockedBytes + kFSMByte);
    throw;
  }
  ReleaseByte(FOffsetToLockedBytes + kFSMByte);
  return header.TotalPageCount;
}

int32_t TQLVDiskPageManager::PageCountCovering(int32_t pageNo) {
  const int32_t known = FKnownPageCount.load(std::memory_order_relaxed);
  if (pageNo < known) return known;
  const int32_t count = PageNumberLimit();
  FKnownPageCount.store(count, std::memory_order_relaxed);
  return count;
}

// ---- Headers ----

void TQLVDiskPageManager::ReadDBHeader() {
  if (!FDatabaseFile.IsOpened()) RaiseQLV(10459, msg::SDatabaseFileNotOpened);
  uint8_t bytes[kDBHeaderSize];
  {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.ReadBuffer(bytes, kDBHeaderSize, FOffsetToDBHeader, 10464);
  }
  FDBHeader = DecodeDBHeader(std::span<const uint8_t, kDBHeaderSize>(bytes, kDBHeaderSize));
}

void TQLVDiskPageManager::WriteDBHeader() {
  if ((FReadOnly && !FExclusive) || !FDatabaseFile.IsOpened()) return;
  uint8_t bytes[kDBHeaderSize];
  EncodeDBHeader(FDBHeader, std::span<uint8_t, kDBHeaderSize>(bytes, kDBHeaderSize));
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.WriteBuffer(bytes, kDBHeaderSize, FOffsetToDBHeader, 10462);
}

void TQLVDiskPageManager::ReadFSMHeader(TQLVFSMHeader& header) {
  uint8_t bytes[kFSMHeaderSize];
  {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.ReadBuffer(bytes, kFSMHeaderSize, FOffsetToFSMHeader, 11780);
  }
  const TQLVFSMHeader read = DecodeFSMHeader(std::span<const uint8_t, kFSMHeaderSize>(bytes, kFSMHeaderSize));
  CheckFSMHeader(read, PathFromAnsi(FDatabaseFile.FileName()));
  header = read;
  FKnownPageCount.store(read.TotalPageCount, std::memory_order_relaxed);
}

void TQLVDiskPageManager::WriteFSMHeader(const TQLVFSMHeader& header) {
  uint8_t bytes[kFSMHeaderSize];
  EncodeFSMHeader(header, std::span<uint8_t, kFSMHeaderSize>(bytes, kFSMHeaderSize));
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.WriteBuffer(bytes, kFSMHeaderSize, FOffsetToFSMHeader, 11781);
}

void TQLVDiskPageManager::ReadTLHeader(TQLVTLHeader& header) {
  uint8_t bytes[kTLHeaderSize];
  {
    // Read under the table-list lock, which every writer of the header
    // holds: looked at in place, no writer is midway.
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.LookAt(bytes, kTLHeaderSize, FOffsetToTLHeader, 11782);
  }
  header = DecodeTLHeader(std::span<const uint8_t, kTLHeaderSize>(bytes, kTLHeaderSize));
}

void TQLVDiskPageManager::WriteTLHeader(const TQLVTLHeader& header) {
  uint8_t bytes[kTLHeaderSize];
  EncodeTLHeader(header, std::span<uint8_t, kTLHeaderSize>(bytes, kTLHeaderSize));
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.WriteBuffer(bytes, kTLHeaderSize, FOffsetToTLHeader, 11783);
}

void TQLVDiskPageManager::ReadSFMHeader(TQLVSFMHeader& header) {
  if (FOffsetToSFMHeader < 0) return;
  uint8_t bytes[kSFMHeaderSize];
  {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.ReadBuffer(bytes, kSFMHeaderSize, FOffsetToSFMHeader, 12173);
  }
  header = DecodeSFMHeader(std::span<const uint8_t, kSFMHeaderSize>(bytes, kSFMHeaderSize));
}

void TQLVDiskPageManager::WriteSFMHeader(const TQLVSFMHeader& header) {
  if (FOffsetToSFMHeader < 0) return;
  uint8_t bytes[kSFMHeaderSize];
  EncodeSFMHeader(header, std::span<uint8_t, kSFMHeaderSize>(bytes, kSFMHeaderSize));
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.WriteBuffer(bytes, kSFMHeaderSize, FOffsetToSFMHeader, 12174);
}

// ---- Positions and the file length ----

int64_t TQLVDiskPageManager::GetPageFilePosition(int32_t pageNo) const {
  // Any negative number would address the headers in front of page 0.
  if (pageNo < 0) RaiseQLV(10471, msg::SInvalidPageNo, {pageNo});
  int64_t position = 0;
  if (__builtin_add_overflow(FOffsetToFirstPage, int64_t{pageNo} * PageSize(), &position))
    RaiseQLV(10471, msg::SInvalidPageNo, {pageNo});
  return position;
}

void TQLVDiskPageManager::CheckMapsInFile(const std::string& nameText, int64_t size) {
  // Map pages are written before the header that counts their pages, so
  // the map pages of the last counted page are in the file whatever crash
  // came between; data pages beyond the end may be missing. A count beyond
  // that is damage, and would make the file huge and the walks endless.
  const TQLVDatabaseFreeSpaceManager& fsm = *FDatabaseFreeSpaceManager;
  const int32_t total = FDatabaseFreeSpaceManager->Header().TotalPageCount;
  const int32_t last = total - 1;
  const int32_t lastMapPage = std::max(last - last % fsm.PagePerPFSPage(), last - last % fsm.PagePerExt() + 2);
  const int64_t needed = FOffsetToFirstPage + (int64_t{lastMapPage} + 1) * PageSize();
  if (size < needed) RaiseQLV(50108, msg::SInvalidFSMHeaderField, {nameText, "TotalPageCount", total});
}

int64_t TQLVDiskPageManager::FileSize() {
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.GetSize();
}

bool TQLVDiskPageManager::MayCut() const {
  return FDatabaseFile.IsOpened() && FOffsetToDBHeader >= 0 && !FReadOnly &&
         FDatabaseFile.AccessMode() != TQLVAccessMode::amReadOnly && FDatabaseFreeSpaceManager;
}

int64_t TQLVDiskPageManager::LengthToCut(int64_t size) {
  if (!MayCut()) return -1;
  const int64_t length = FOffsetToFirstPage + int64_t{FDatabaseFreeSpaceManager->Header().TotalPageCount} * PageSize();
  return size != length ? length : -1;
}

void TQLVDiskPageManager::TrimFile() {
  if (!MayCut()) return;
  const int64_t length = LengthToCut(FileSize());
  if (length < 0) return;
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.SetSize(length);
}

void TQLVDiskPageManager::CutToMaps(int32_t lockErrorCode, const std::string* checkName) {
  // A shared file is looked at under the plain byte first: the map frame a
  // cut needs (the journal's writer lock, a nonce, a flush at the close) is
  // taken only when the file's length differs from the maps', and then the
  // maps are read again under it.
  for (bool framed : {FExclusive, true}) {
    if (!LockFreeSpaceManager(framed)) {
      RaiseQLV(lockErrorCode, msg::SErrorLockingFSM, {PathFromAnsi(FDatabaseFile.FileName())});
    }
    bool cut = false;
    try {
      // One look at the length serves both: the lock keeps the maps still.
      const int64_t size = checkName != nullptr || MayCut() ? FileSize() : 0;
      if (checkName != nullptr) CheckMapsInFile(*checkName, size);
      const int64_t length = LengthToCut(size);
      cut = length >= 0;
      if (cut && framed) {
        TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
        FDatabaseFile.SetSize(length);
      }
    } catch (...) {
      UnlockFreeSpaceManager();
      throw;
    }
    UnlockFreeSpaceManager();
    if (!cut || framed) return;
  }
}

// ---- Whole pages ----

void TQLVDiskPageManager::InitPage(TQLVPage* aPage) {
  if (HasCipher()) {
    // Filled whole at once: a cleared buffer would be written twice.
    aPage->AllocPageBufferForRead();
    std::memset(aPage->PageBuffer(), FreshPageFill(), static_cast<size_t>(aPage->PageSize()));
  } else {
    aPage->AllocPageBuffer();
  }
  uint8_t* buffer = aPage->PageBuffer();
  std::memcpy(buffer, kPageSignature, sizeof kPageSignature);
  EncodeFixed<int32_t>(buffer + 4, -1);
  EncodeFixed<int32_t>(buffer + 8, -1);
  EncodeFixed<uint16_t>(buffer + 16, static_cast<uint16_t>(TQLVPageTypeID::ptDiskPage));
}

bool TQLVDiskPageManager::IsUnencryptedPage(const TQLVPage* aPage) const {
  const TQLVDBStateType type = aPage->StateType();
  if (type == TQLVDBStateType::dbstFreeSpaceManager || type == TQLVDBStateType::dbstTableLockFile) return true;
  const uint8_t* buffer = aPage->PageBuffer();
  if (buffer == nullptr || aPage->PageSize() < kDiskPageHeaderSize) return false;
  const auto pageType = static_cast<TQLVPageTypeID>(DecodeFixed<uint16_t>(buffer + 16));
  return pageType == TQLVPageTypeID::ptActiveSessions || pageType == TQLVPageTypeID::ptTableLockFile;
}

void TQLVDiskPageManager::InternalReadPage(TQLVPage* aPage) {
  if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
  const int32_t size = PageSize();
  // A page object made for another geometry would be overrun.
  if (aPage->PageSize() != size) RaiseQLV(10466, msg::SInvalidPageOffset, {aPage->PageSize(), size});
  const int64_t position = GetPageFilePosition(aPage->PageNo());
  if (!HasCipher() || IsUnencryptedPage(aPage)) {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.ReadBuffer(aPage->PageBuffer(), size, position, 10466);
    return;
  }
  if (aPage->UseCount() <= 1) {
    // Nobody else sees the buffer: decrypted in place (a page whose read
    // fails is dropped by its cache).
    {
      TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
      FDatabaseFile.ReadBuffer(aPage->PageBuffer(), size, position, 10716);
    }
    DecryptBuffer(FCryptoInfo, {aPage->PageBuffer(), static_cast<size_t>(size)});
    return;
  }
  // A shared page read again while others hold it never shows them cipher
  // text.
  TQLVMemoryBlock copy = TQLVMemoryBlock::Allocate(size);
  {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.ReadBuffer(copy.Data(), size, position, 10716);
  }
  DecryptBuffer(FCryptoInfo, {copy.Data(), static_cast<size_t>(size)});
  std::memcpy(aPage->PageBuffer(), copy.Data(), static_cast<size_t>(size));
}

void TQLVDiskPageManager::InternalWritePage(TQLVPage* aPage) {
  if (!aPage) RaiseQLV(12290, msg::SNilPointer);
  if (aPage->IsHeaderCorrupted()) {
    RaiseQLV(12291, msg::SPageHeaderCorrupted,
             {aPage->PageNo(), static_cast<int32_t>(aPage->StateType()), "TQLVDiskPageManager", AddressText(this)});
  }
  const int32_t size = PageSize();
  if (aPage->PageSize() != size) RaiseQLV(10469, msg::SInvalidPageOffset, {aPage->PageSize(), size});
  const int64_t position = GetPageFilePosition(aPage->PageNo());
  if (!HasCipher() || IsUnencryptedPage(aPage)) {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.WriteBuffer(aPage->PageBuffer(), size, position, 10469);
    return;
  }
  TQLVMemoryBlock copy = TQLVMemoryBlock::Allocate(size);
  const uint8_t* source = aPage->PageBuffer();
  uint8_t* dest = copy.Data();
  EncryptBuffers(FCryptoInfo, {&source, 1}, {&dest, 1}, static_cast<size_t>(size));
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.WriteBuffer(copy.Data(), size, position, 10715);
}

void TQLVDiskPageManager::DirectWritePages(std::span<TQLVPage* const> pages, size_t& written, uint64_t named) {
  written = 0;
  const int32_t size = PageSize();
  for (TQLVPage* page : pages) {
    if (!page) RaiseQLV(11870, msg::SNilPointer);
    if (!page->PageBuffer()) RaiseQLV(11871, msg::SNilPointer);
    if (page->IsHeaderCorrupted()) {
      RaiseQLV(12291, msg::SPageHeaderCorrupted,
               {page->PageNo(), static_cast<int32_t>(page->StateType()), "TQLVDiskPageManager", AddressText(this)});
    }
    if (page->PageSize() != size) RaiseQLV(10469, msg::SInvalidPageOffset, {page->PageSize(), size});
  }
  const auto plain = [&](const TQLVPage* page) { return !HasCipher() || IsUnencryptedPage(page); };
  // Every page is a message of its own: all encrypted pages of the call are
  // coded side by side, straight from the cache's buffers, whether their
  // numbers follow each other or not; the cipher's lanes then stay full
  // when a commit changed scattered pages.
  TQLVMemoryBlock cipher;
  if (HasCipher()) {
    // Nothing is taken for a call of plain pages only: the free space map
    // writes its pages (never encrypted) at every page it hands out.
    std::vector<const uint8_t*> sources;
    for (TQLVPage* page : pages) {
      if (plain(page)) continue;
      if (sources.empty()) sources.reserve(pages.size());
      sources.push_back(page->PageBuffer());
    }
    if (!sources.empty()) {
      // The copy of the last call is taken over: a commit writes many.
      {
        std::lock_guard<std::mutex> lock(FCipherRunMutex);
        cipher = std::move(FCipherRun);
      }
      const int64_t bytes = static_cast<int64_t>(sources.size()) * size;
      if (cipher.Size() < bytes) cipher = TQLVMemoryBlock::Allocate(bytes);
      std::vector<uint8_t*> dests;
      dests.reserve(sources.size());
      for (size_t i = 0; i < sources.size(); ++i) dests.push_back(cipher.Data() + static_cast<int64_t>(i) * size);
      EncryptBuffers(FCryptoInfo, sources, dests, static_cast<size_t>(size));
    }
  }
  std::vector<QLVWritePart> parts;
  parts.reserve(pages.size());
  const uint8_t* coded = cipher.Data();
  for (size_t from = 0; from < pages.size();) {
    // A run: pages of one kind, each next to the one before, one write.
    const bool runPlain = plain(pages[from]);
    size_t to = from + 1;
    while (to < pages.size() && plain(pages[to]) == runPlain && pages[to]->PageNo() == pages[to - 1]->PageNo() + 1)
      ++to;
    parts.clear();
    if (runPlain) {
      for (size_t i = from; i < to; ++i) parts.push_back({pages[i]->PageBuffer(), static_cast<size_t>(size)});
    } else {
      // The run's pages lie one after another in the copy too.
      const size_t bytes = (to - from) * static_cast<size_t>(size);
      parts.push_back({coded, bytes});
      coded += bytes;
    }
    {
      TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
      FDatabaseFile.WriteParts(parts, GetPageFilePosition(pages[from]->PageNo()), runPlain ? 10469 : 10715, named);
    }
    written = to;
    from = to;
  }
  // The cipher writes only cipher text into it, so it is kept unwiped. A
  // failed write never gets here: the copy is wiped on the way out.
  if (!cipher.Empty()) {
    std::lock_guard<std::mutex> lock(FCipherRunMutex);
    if (FCipherRun.Empty()) FCipherRun = std::move(cipher);
  }
}

// ---- Parts of pages and raw ranges ----

void TQLVDiskPageManager::ReadFromPage(void* buffer, int32_t pageNo, int32_t offset, int32_t count, bool noCrypt) {
  if (offset < 0 || count < 0 || int64_t{offset} + count > PageSize())
    RaiseQLV(10476, msg::SInvalidPageOffset, {int64_t{offset} + count, PageSize()});
  const int64_t position = GetPageFilePosition(pageNo) + offset;
  if (!HasCipher() || noCrypt) {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.ReadBuffer(buffer, count, position, 10474);
    return;
  }
  {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.ReadBuffer(buffer, count, position, 10724);
  }
  DecryptBuffer(FCryptoInfo, {static_cast<uint8_t*>(buffer), static_cast<size_t>(count)});
}

void TQLVDiskPageManager::LookAtPage(void* buffer, int32_t pageNo, int32_t offset, int32_t count,
                                     TQLVPlacedLook* place) {
  if (offset < 0 || count < 0 || int64_t{offset} + count > PageSize())
    RaiseQLV(10476, msg::SInvalidPageOffset, {int64_t{offset} + count, PageSize()});
  const int64_t position = GetPageFilePosition(pageNo) + offset;
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.LookAt(buffer, count, position, 10474, place);
}

void TQLVDiskPageManager::WriteToPage(const void* buffer, int32_t pageNo, int32_t offset, int32_t count, bool noCrypt) {
  if (offset < 0 || count < 0 || int64_t{offset} + count > PageSize())
    RaiseQLV(10477, msg::SInvalidPageOffset, {int64_t{offset} + count, PageSize()});
  const int64_t position = GetPageFilePosition(pageNo) + offset;
  if (!HasCipher() || noCrypt) {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    FDatabaseFile.WriteBuffer(buffer, count, position, 10475);
    return;
  }
  if (count == 0) return;
  TQLVMemoryBlock copy = TQLVMemoryBlock::Allocate(count);
  std::memcpy(copy.Data(), buffer, static_cast<size_t>(count));
  EncryptBuffer(FCryptoInfo, {copy.Data(), static_cast<size_t>(count)});
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.WriteBuffer(copy.Data(), count, position, 10725);
}

void TQLVDiskPageManager::ReadFileBuffer(void* buffer, int32_t errorCode, int64_t pos, int32_t count) {
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.ReadBuffer(buffer, count, pos, errorCode);
}

void TQLVDiskPageManager::WriteFileBuffer(const void* buffer, int32_t errorCode, int64_t pos, int32_t count) {
  // The live bytes of lock files: never rolled back, so never journaled.
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.WriteLive(buffer, count, pos, errorCode);
}

// ---- Byte locks ----

bool TQLVDiskPageManager::IsRegionLocked(int64_t offset, int32_t count) {
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.IsRegionLocked(offset, count);
}

bool TQLVDiskPageManager::IsRegionLockedElsewhere(int64_t offset, int32_t count) {
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.IsRegionLockedElsewhere(offset, count);
}

bool TQLVDiskPageManager::LockPageByte(int32_t pageNo, uint16_t offset, bool exclusive) {
  const int64_t position = GetPageFilePosition(pageNo) + offset;
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.LockByte(position, 1, exclusive);
}

bool TQLVDiskPageManager::UnlockPageByte(int32_t pageNo, uint16_t offset, bool exclusive) {
  const int64_t position = GetPageFilePosition(pageNo) + offset;
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.UnlockByte(position, 1, exclusive);
}

bool TQLVDiskPageManager::IsPageByteLocked(int32_t pageNo, uint16_t offset) {
  const int64_t position = GetPageFilePosition(pageNo) + offset;
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.IsByteLocked(position);
}

bool TQLVDiskPageManager::TryLockByte(int64_t offset) {
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile.LockByte(offset, 1, true);
}

bool TQLVDiskPageManager::ReleaseByte(int64_t offset) {
  try {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    return FDatabaseFile.UnlockByte(offset, 1, true);
  } catch (const EQLVException&) {
    return false;  // a closed file holds no lock
  }
}

uint32_t TQLVDiskPageManager::ByteLockWaitTime() const {
  return static_cast<uint32_t>(std::max(GetMaxLockWaitTime(FLockParams), kMinByteLockWaitMs));
}

bool TQLVDiskPageManager::WaitForLockedByte(int32_t byteNo) {
  const uint32_t wait = ByteLockWaitTime();
  const int64_t offset = FOffsetToLockedBytes + byteNo;
  const uint32_t start = FTicks();
  for (;;) {
    if (TryLockByte(offset)) return true;
    if (TicksElapsed(FTicks(), start) > wait) return false;
    std::this_thread::yield();
  }
}

bool TQLVDiskPageManager::LockFreeSpaceManager(bool exclusive) {
  if (FExclusive) {
    FFSMThreadSync.Lock(exclusive);
    return true;
  }
  TQLVDatabaseFreeSpaceManager& fsm = RequireFreeSpaceManager(12297);
  auto endQuietly = [this] {
    try {
      EndMapFrame();
    } catch (const EQLVException&) {
      // kept as a failed write's frame; the first error is the one to report
    }
  };
  // A change of the maps opens its frame, and so takes the journal's writer
  // lock, under the byte only when that lock is free at once: a commit
  // holds it for its whole frame and takes the byte within it, so waiting
  // for it with the byte held would let two processes each wait for what
  // the other holds. Busy, the byte goes back, the frame is waited for
  // holding nothing, and the byte taken again. The frame's start also
  // undoes what a dead writer left, before anything is read.
  bool framed = false;
  bool tryFrame = exclusive;
  for (;;) {
    try {
      if (!WaitForLockedByte(kFSMByte)) {
        endQuietly();
        return false;
      }
    } catch (...) {
      endQuietly();
      throw;
    }
    if (!tryFrame) break;
    bool busy = false;
    try {
      framed = BeginMapFrame(false, busy);
    } catch (...) {
      ReleaseByte(FOffsetToLockedBytes + kFSMByte);
      throw;
    }
    if (!busy) break;
    ReleaseByte(FOffsetToLockedBytes + kFSMByte);
    framed = BeginMapFrame(true, busy);
    tryFrame = false;
  }
  try {
    if (!framed) CheckJournal();
  } catch (...) {
    ReleaseByte(FOffsetToLockedBytes + kFSMByte);
    throw;
  }
  try {
    FFSMThreadSync.Lock(exclusive);
  } catch (...) {
    endQuietly();
    ReleaseByte(FOffsetToLockedBytes + kFSMByte);
    throw;
  }
  try {
    // Another process may have changed the maps since.
    ReadFSMHeader(fsm.Header());
  } catch (...) {
    endQuietly();
    ReleaseByte(FOffsetToLockedBytes + kFSMByte);
    FFSMThreadSync.Unlock();
    throw;
  }
  return true;
}

bool TQLVDiskPageManager::BeginMapFrame(bool wait, bool& busy) {
  busy = false;
  if (FReadOnly || !FDatabaseFile.HasJournal()) return false;
  // A commit of this thread takes the maps' writes in.
  {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    if (FDatabaseFile.FrameDepth() > 0) return false;
  }
  const TQLVJournal* journal = FDatabaseFile.Journal();
  const uint64_t playbacks = journal->PlaybackCount();
  // One thread's map frame at a time: the frame is the thread's that
  // opened it, and its end belongs to that thread's unlock.
  std::unique_lock<std::mutex> mapFrame(FMapFrameMutex, std::defer_lock);
  if (wait) {
    mapFrame.lock();
  } else if (!mapFrame.try_lock()) {
    busy = true;
    return false;
  }
  bool begun = false;
  {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    begun = FDatabaseFile.HoldLoneWrites(true, wait ? nullptr : &busy);
  }
  if (begun) {
    mapFrame.release();
    FMapFrameOwner = std::this_thread::get_id();
  }
  // Pages read from the torn file may carry the very state numbers the
  // next commits give again.
  if (journal->PlaybackCount() != playbacks) Cache().ClearEverySharedPage();
  return begun;
}

void TQLVDiskPageManager::EndMapFrame() {
  if (FMapFrameOwner.load() != std::this_thread::get_id()) return;
  FMapFrameOwner = std::thread::id();
  std::unique_lock<std::mutex> mapFrame(FMapFrameMutex, std::adopt_lock);
  TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile.HoldLoneWrites(false);
}

bool TQLVDiskPageManager::CheckJournal(uint32_t writerWaitMs) {
  if (!FDatabaseFile.IsOpened() || FExclusive) return false;
  bool changed = false;
  {
    TQLVThreadSyncGuard guard(FDatabaseFileThreadSync, true);
    changed = FDatabaseFile.CheckJournal(writerWaitMs);
  }
  // Pages read from the torn file may carry the very state numbers the
  // next commits give again.
  if (changed) Cache().ClearEverySharedPage();
  return changed;
}

bool TQLVDiskPageManager::UnlockFreeSpaceManager() {
  // The maps' frame ends before another process may take the byte; a
  // failure to end it leaves the frame kept, as a failed write does.
  bool result = true;
  try {
    EndMapFrame();
  } catch (const EQLVException&) {
    result = false;
  }
  // What this process changed under the lock is the count it knows now.
  if (FDatabaseFreeSpaceManager)
    FKnownPageCount.store(FDatabaseFreeSpaceManager->Header().TotalPageCount, std::memory_order_relaxed);
  result = (FExclusive || ReleaseByte(FOffsetToLockedBytes + kFSMByte)) && result;
  FFSMThreadSync.Unlock();
  return result;
}

bool TQLVDiskPageManager::LockTableList(bool exclusive) {
  if (FExclusive) {
    FTLThreadSync.Lock(exclusive);
    return true;
  }
  if (!WaitForLockedByte(kTLByte)) return false;
  try {
    CheckJournal();
  } catch (...) {
    ReleaseByte(FOffsetToLockedBytes + kTLByte);
    throw;
  }
  try {
    FTLThreadSync.Lock(exclusive);
  } catch (...) {
    ReleaseByte(FOffsetToLockedBytes + kTLByte);
    throw;
  }
  return true;
}

bool TQLVDiskPageManager::UnlockTableList() {
  const bool result = FExclusive || ReleaseByte(FOffsetToLockedBytes + kTLByte);
  FTLThreadSync.Unlock();
  return result;
}

bool TQLVDiskPageManager::LockStoredFunctionManager(bool) {
  if (FExclusive) return true;
  return WaitForLockedByte(kSFMByte);
}

bool TQLVDiskPageManager::UnlockStoredFunctionManager() {
  if (FExclusive) return true;
  return ReleaseByte(FOffsetToLockedBytes + kSFMByte);
}

// ---- Allocation ----

int32_t TQLVDiskPageManager::DirectAddPage() {
  TQLVDatabaseFreeSpaceManager& fsm = RequireFreeSpaceManager(50113);
  const int32_t pageNo = fsm.GetPage();
  if (pageNo == -1 || pageNo >= fsm.Header().TotalPageCount) RaiseQLV(10707, msg::SInvalidPageNo, {pageNo});
  return pageNo;
}

void TQLVDiskPageManager::InternalAddPage(TQLVPage* aPage) {
  aPage->SetPageNo(DirectAddPage());
  InitPage(aPage);
}

void TQLVDiskPageManager::InternalRemovePage(int32_t pageNo) { RequireFreeSpaceManager(50113).FreePage(pageNo); }

void TQLVDiskPageManager::InternalAddPages(TQLVPageArray& pages, int32_t count, bool consecutiveOrder) {
  if (count <= 0) return;
  RequireFreeSpaceManager(50113).GetPages(pages, static_cast<uint32_t>(count), consecutiveOrder);
}

void TQLVDiskPageManager::InternalRemovePages(TQLVPageArray& pages, int32_t numPagesFromEnd) {
  RequireFreeSpaceManager(50113).FreePages(&pages, static_cast<uint32_t>(std::max(numPagesFromEnd, 0)));
}

bool TQLVDiskPageManager::IsSystemPage(int32_t pageNo) {
  return pageNo >= 0 && pageNo < (HasSFMHeader(FDBHeader.Version) ? 7 : 6);
}

}  // namespace qlv
