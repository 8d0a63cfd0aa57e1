// The page store of a database file: creates and opens the file, finds and
// checks its header (QLVDBHeader.h) and the password, turns page numbers
// into file positions, reads and writes whole pages through the page cipher
// and parts of pages and raw ranges for the system files, holds the three
// locked bytes that serialise processes, and hands page allocation to the
// free-space maps (QLVDatabaseFreeSpaceManager.h).
//
// Encryption: one key and starting vector for every page; the whole page,
// header included, is one unit. The free-space maps, the active-session
// pages (type 6) and the table lock files (type 9) are stored in plain, so
// other processes can read them without the key. The cached page always
// stays in plain text; a page is encrypted on a copy.
//
// Locks, outer first (a lock is never taken while an inner one is held):
//   1. a table cache's own locks (its active session and lists)
//   1a. the journal's writer lock, a commit's frame or a map change's
//      (between processes; FMapFrameMutex first between threads); under
//      the free-space byte it is only tried, never waited for
//   2. the free-space locked byte of the file (between processes; the same
//      handle refuses it to a second thread too)
//   3. FFSMThreadSync, the free-space lock between threads
//   4. the database cache's locks (map pages are read and written there)
//   5. FDatabaseFileThreadSync, the file lock, around each physical read,
//      write, size change or byte-lock call
//   6. FCipherRunMutex, only around taking or giving back FCipherRun
// The table-list byte and FTLThreadSync stand beside 2 and 3. An
// exclusively opened file takes no byte locks at all.
//
// Every change of the file goes through its rollback journal
// ("<file>-journal", QLVJournal.h): a crash leaves each commit wholly in the
// file or not at all. The journal is played back at open, before the file
// is read, and, for a shared file, whenever the free-space or table-list
// lock is taken. A page count wanted only as a bound for page numbers read
// from pages is no such look: PageNumberLimit takes the free-space byte
// without the journal, and PageCountCovering takes nothing while a count
// this process saw covers the number. The open and the close of a shared
// file compare its length with the maps' under the plain free-space byte
// and take a map frame only to cut the file. Creation also makes the new
// file's folder entry durable.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/storage/QLVDBHeader.h"
#include "engine/storage/QLVDatabaseFile.h"
#include "engine/storage/QLVPageManager.h"

namespace qlv {

class TQLVDatabaseFreeSpaceManager;

class TQLVDiskPageManager final : public TQLVPageManager {
 public:
  explicit TQLVDiskPageManager(const TQLVLockParams& lockParams, QLVFileSystem& fileSystem = QLVFileSystem::Default());
  // Closes the database (errors ignored) and wipes the key and password.
  ~TQLVDiskPageManager() override;

  // Creates the file anew, exclusive and read-write, writes the header and
  // lays out pages 0 to 2. Refuses a bad geometry before touching the disk
  // (CheckNewDBGeometry); a failure after that deletes the file again.
  void CreateAndOpenDatabase(const std::string& fileName, const std::u16string& fileNameUnicode,
                             uint32_t maxSessionCount, uint16_t pageSize, uint16_t extentPageCount, bool unicodeNames);
  // `readOnly` becomes true when the file could only be opened so. A
  // failure leaves the file open and no free-space maps; CloseDatabase then
  // closes it without touching it.
  void OpenDatabase(const std::string& fileName, const std::u16string& fileNameUnicode, bool& readOnly, bool exclusive,
                    bool doNotCheckPassword);
  // Cuts or lengthens the file to its pages (unless read-only) and closes it.
  void CloseDatabase();
  void FlushFileBuffers() override;
  // Frames over the journal beside the file (QLVDatabaseFile.h); a writer
  // of another process is waited for within ByteLockWaitTime.
  // Whether creates and opens from now on keep a journal (off: writes in
  // place, as files were written before the journal). New page stores take
  // the process-wide default.
  void SetUseJournal(bool value) { FUseJournal = value; }
  static void SetJournalByDefault(bool value);
  static bool JournalByDefault();
  bool UseJournal() const { return FUseJournal; }
  // For a shared open, once the owner can tell whether another process
  // holds a session slot: plays back the frames a process that is gone
  // kept (writes outside its commits) when `alone` answers, under the
  // journal's locks, that none does. Called without the file lock held,
  // before the open is used.
  void RecoverKeptFrames(const std::function<bool()>& alone);
  void BeginChangeFrame() override;
  // Plays back what a writer of another process left unfinished and then
  // drops every page cached from the file (the tables' too); true when the
  // file changed. Called before reading what another process may have
  // written. `writerWaitMs` bounds the wait for a writer that still holds
  // its journal lock.
  bool CheckJournal(uint32_t writerWaitMs = 0);
  void EndChangeFrame() override;
  bool AbortChangeFrame() noexcept override;
  void PrepareWrites(std::span<const int32_t> pageNos, std::span<const TQLVPagePart> parts) override;
  uint64_t PrepareWrites(std::span<TQLVPage* const> pages, std::span<const TQLVPagePart> parts) override;
  bool NamedFrameOpen(uint64_t named) override;
  // Before the free-space maps are written out: their pages in the cache
  // and the free-space header, kept with one journal flush.
  void PrepareFSMWriteOut();
  // Around the maps' write-out. Outside a commit an exclusive file holds
  // those writes back for the next commit's frame (QLVDatabaseFile.h): an
  // allocation costs no flush, and a crash before that commit leaves the
  // maps as the commit before left them.
  void HoldMapWrites(bool value);
  int64_t GetOffsetToDBHeader();
  bool IsQuendalDatabaseFile(const std::string& fileName, const std::u16string& fileNameUnicode);
  // Cuts an appended database off a copy of a program.
  void RemoveDatabaseFromExe(const std::string& fileName, const std::u16string& fileNameUnicode);
  int32_t GetTotalPageCount();
  int32_t GetFreePageCount();
  // The page count as a bound for page numbers read from pages. A shared
  // file reads the free-space header under its lock but does not look at
  // the journal first: a frame a dead writer left unfinished can only have
  // counted pages it took (a looser bound) or dropped free pages at the
  // end, which no table but the one it changed uses, and that table is
  // read only after its own look at the journal played the frame back.
  int32_t PageNumberLimit() override;
  // The bound for one page number read from a page, without a lock call
  // while the number lies below the count this process last saw (read
  // under the free-space lock or left by its own change under it); else
  // PageNumberLimit, which becomes the count seen. A count seen before
  // can only be too high after another process cut free pages off the
  // end: a number that passes it then fails as a read past the end of the
  // file (11673).
  int32_t PageCountCovering(int32_t pageNo) override;

  // ---- For the free-space maps and the system files ----
  void InitDBHeader();
  void ReadDBHeader();
  void WriteDBHeader();
  void ReadFSMHeader(TQLVFSMHeader& header);
  void WriteFSMHeader(const TQLVFSMHeader& header);
  void ReadTLHeader(TQLVTLHeader& header);
  void WriteTLHeader(const TQLVTLHeader& header);
  // Nothing without a stored-function header.
  void ReadSFMHeader(TQLVSFMHeader& header);
  void WriteSFMHeader(const TQLVSFMHeader& header);
  bool IsDatabaseOpened() const { return FDatabaseFile.IsOpened(); }
  // 10471 for a negative page number.
  int64_t GetPageFilePosition(int32_t pageNo) const;
  // The 8-bit name followed by the UTF-16 name, for messages.
  std::u16string GetDatabaseFileName() const;
  void TrimFile();
  void LockDatabaseFile() { FDatabaseFileThreadSync.WaitAndLockForWrite(); }
  void UnlockDatabaseFile() { FDatabaseFileThreadSync.Unlock(); }
  void ReadFromPage(void* buffer, int32_t pageNo, int32_t offset, int32_t count, bool noCrypt);
  // Plain bytes of a page as the file holds them now, without a system
  // call where the file allows (TQLVDatabaseFile::LookAt, which sets
  // `place`).
  void LookAtPage(void* buffer, int32_t pageNo, int32_t offset, int32_t count, TQLVPlacedLook* place = nullptr);
  void WriteToPage(const void* buffer, int32_t pageNo, int32_t offset, int32_t count, bool noCrypt);
  void ReadFileBuffer(void* buffer, int32_t errorCode, int64_t pos, int32_t count);
  void WriteFileBuffer(const void* buffer, int32_t errorCode, int64_t pos, int32_t count);
  bool IsRegionLocked(int64_t offset, int32_t count);
  bool IsRegionLockedElsewhere(int64_t offset, int32_t count);
  bool LockPageByte(int32_t pageNo, uint16_t offset, bool exclusive);
  bool UnlockPageByte(int32_t pageNo, uint16_t offset, bool exclusive);
  bool IsPageByteLocked(int32_t pageNo, uint16_t offset);
  bool LockFreeSpaceManager(bool exclusive);
  bool UnlockFreeSpaceManager();
  bool LockTableList(bool exclusive);
  bool UnlockTableList();
  bool LockStoredFunctionManager(bool exclusive);
  bool UnlockStoredFunctionManager();
  bool IsUnencryptedPage(const TQLVPage* aPage) const;

  // ---- The page store ----
  int32_t GetPageCount() override;
  int32_t DirectAddPage() override;
  void InitPage(TQLVPage* aPage) override;
  void InternalAddPages(TQLVPageArray& pages, int32_t count, bool consecutiveOrder) override;
  void InternalRemovePages(TQLVPageArray& pages, int32_t numPagesFromEnd) override;
  void InternalAddPage(TQLVPage* aPage) override;
  void InternalRemovePage(int32_t pageNo) override;
  void InternalReadPage(TQLVPage* aPage) override;
  void InternalWritePage(TQLVPage* aPage) override;
  // One write per run of consecutive pages alike in their encryption.
  void DirectWritePages(std::span<TQLVPage* const> pages, size_t& written, uint64_t named) override;
  using TQLVPageManager::DirectWritePages;
  bool WritesPagesTogether() const override { return true; }
  bool IsSystemPage(int32_t pageNo) override;

  // The cipher settings: set by the owner before a create or open; after an
  // open the algorithm and mode are the file's.
  TQLVCryptoInfo& CryptoInfo() { return FCryptoInfo; }
  const TQLVDBHeader& DBHeader() const { return FDBHeader; }
  TQLVDatabaseFreeSpaceManager* FreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
  TQLVDatabaseFile& DatabaseFile() { return FDatabaseFile; }
  int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  // The clock of the byte-lock waits (tests drive it); the waits yield
  // between attempts.
  void SetTickSource(std::function<uint32_t()> ticks) { FTicks = std::move(ticks); }
  uint32_t TickCount() const { return FTicks(); }
  // How long a wait for a locked byte lasts, in milliseconds.
  uint32_t ByteLockWaitTime() const;

 private:
  // After frames were played back into the file: drops the cache and reads
  // the free-space header again.
  void ReloadAfterPlayback();
  void SetLayout(const TQLVDBLayout& layout);
  // 50108 when the header counts pages whose map pages are not in the file
  // of `size` bytes.
  void CheckMapsInFile(const std::string& nameText, int64_t size);
  int64_t FileSize();
  // Whether the file is open for writing with its maps, so may be cut.
  bool MayCut() const;
  // The length the maps give the file, when the file has another than
  // `size` and may be cut; -1 otherwise.
  int64_t LengthToCut(int64_t size);
  // The file cut to its maps' length under the free-space lock (failing to
  // take it raises lockErrorCode); with checkName, CheckMapsInFile first.
  void CutToMaps(int32_t lockErrorCode, const std::string* checkName);
  // The wait for one of the locked bytes, with the file lock around each
  // attempt.
  bool WaitForLockedByte(int32_t byteNo);
  bool TryLockByte(int64_t offset);
  // A change of the maps of a shared file: the frame its writes go to
  // (false when none opened: the journal is looked at instead), closed
  // before the free-space byte goes. Without `wait`, a frame busy elsewhere
  // is not waited for: false, `busy` set.
  bool BeginMapFrame(bool wait, bool& busy);
  void EndMapFrame();
  bool ReleaseByte(int64_t offset);
  std::string NativePathOf(const std::string& fileName, const std::u16string& fileNameUnicode) const;
  void ReleaseDatabaseState() noexcept;
  TQLVDatabaseFreeSpaceManager& RequireFreeSpaceManager(int32_t code) const;
  bool HasCipher() const { return FCryptoInfo.CryptoAlgorithm != craNone; }
  void ProtectPages(std::span<const int32_t> pageNos, std::span<const TQLVPagePart> parts,
                    std::span<const TQLVFileRange> extra);
  uint64_t ProtectRanges(std::vector<TQLVFileRange>& ranges, std::span<const TQLVPagePart> parts);

  TQLVReadWriteThreadSyncBySingleCriticalSection FDatabaseFileThreadSync;
  TQLVReadWriteThreadSyncByCriticalSections FFSMThreadSync{this, "TQLVDiskPageManager", "FreeSpaceManager"};
  TQLVReadWriteThreadSyncByCriticalSections FTLThreadSync{this, "TQLVDiskPageManager", "TablesList"};
  std::unique_ptr<TQLVDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  QLVFileSystem* LFileSystem;
  TQLVDatabaseFile FDatabaseFile;
  TQLVDBHeader FDBHeader;
  int64_t FOffsetToDBHeader = -1;
  int64_t FOffsetToFSMHeader = -1;
  int64_t FOffsetToTLHeader = -1;
  int64_t FOffsetToSFMHeader = -1;
  int64_t FOffsetToLockedBytes = -1;
  int64_t FOffsetToFirstPage = -1;
  TQLVLockParams FLockParams;
  TQLVCryptoInfo FCryptoInfo;
  std::function<uint32_t()> FTicks;
  // Whether this open was counted by DatabaseFileOpened, and with a cipher.
  bool FUseJournal = false;
  // The thread whose map frame is open holds the mutex until its end.
  std::mutex FMapFrameMutex;
  std::atomic<std::thread::id> FMapFrameOwner;
  // The free-space header's page count as this process last saw it.
  std::atomic<int32_t> FKnownPageCount{0};
  bool FOpenCounted = false;
  bool FOpenCountedCipher = false;
  // The encrypted copy of the pages DirectWritePages wrote last, for the
  // next call; a concurrent call meanwhile codes in a block of its own.
  std::mutex FCipherRunMutex;
  TQLVMemoryBlock FCipherRun;
};

}  // namespace qlv
