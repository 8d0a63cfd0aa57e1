// The operating-system file under a disk database: create, open, close,
// delete and rename it; read and write byte ranges at 64-bit positions;
// length and flush; byte-range locks that other handles and processes see;
// and the search for a database that lies inside a larger file (one
// appended to a program), by its signature.
//
// Every failure raises EQLVException with a code, the file name and, for a
// failing system call, errno and its text. A refused byte lock is no error:
// LockByte answers false and the caller retries; a lock call that fails
// otherwise raises 50445.
//
// Sharing: an exclusive open keeps out every other open of the file and
// takes no byte locks (LockByte and UnlockByte answer true, IsByteLocked
// false). Shared opens lock bytes per handle (see QLVFile, lockable
// handles): exclusive, never waiting, refused to a second lock of the same
// handle, released when the handle closes or its process dies.
//
// The journal: once OpenJournal ran, every write and cut of the file goes
// through the rollback journal beside it (QLVJournal.h), inside a frame.
// BeginFrame/EndFrame nest; the outermost pair is one commit: its End
// flushes the file and empties the journal. A write outside any frame of a
// shared file is a frame of its own, its old bytes flushed to the journal
// first, kept complete there with no flush of the file until a later flush
// of the file covers it; the next such write goes on with that frame while
// no other process wrote the journal since, so bytes it kept already cost
// no second flush. An exclusive file holds such writes back in
// memory instead while asked to (HoldLoneWrites), where its reads see
// them, and the next frame takes them in: nobody else reads the file, and
// a crash would undo them all the same (an open alone plays kept frames
// back). Writes that must never be undone (the live bytes of lock files)
// pass `journaled` false. The close flushes the file and empties the
// journal; for a shared file only when the journal may hold a frame
// (TQLVJournal::MayHoldFrames) or writes are held back: otherwise it takes
// no journal lock and makes no flush.
//
// Reading ahead: once the journal of an exclusive file is open, a page read
// that misses brings its neighbours along (QLVReadAheadFile.h); every
// write, cut and playback reaches the file through that layer.
//
// No lock of its own: the caller serialises all calls (copies from a
// placed look, QLVPlacedLook.h, are no calls).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/QLVJournal.h"
#include "engine/storage/QLVPlacedLook.h"
#include "engine/storage/QLVReadAheadFile.h"
#include "platform/os/QLVFileSystem.h"

namespace qlv {

enum class TQLVAccessMode : int32_t { amReadOnly, amReadWrite };
enum class TQLVShareMode : int32_t { smExclusive, smShared };

using TQLVSignature = std::array<char, 4>;
// What marks the start of a database header.
inline constexpr TQLVSignature QLVDBSignature = {'Q', 'L', 'V', '5'};
// Bytes of the database header that IsDBHeaderValid reads.
inline constexpr int64_t QLVDBHeaderSize = 298;

// A byte range of a database file; `Bytes`, when set, what it will hold
// (only the bytes that change need keeping in the journal).
struct TQLVFileRange {
  int64_t Pos = 0;
  int64_t Count = 0;
  const uint8_t* Bytes = nullptr;
};

class TQLVDatabaseFile {
 public:
  explicit TQLVDatabaseFile(QLVFileSystem& fileSystem = QLVFileSystem::Default());
  // Closes an open file and ignores any error of that close.
  ~TQLVDatabaseFile();
  TQLVDatabaseFile(const TQLVDatabaseFile&) = delete;
  TQLVDatabaseFile& operator=(const TQLVDatabaseFile&) = delete;

  // Creates the file, or empties an existing one, and opens it read-write
  // and exclusive. The UTF-16 name is used when not empty, else the 8-bit
  // (Windows-1252) one. A file open elsewhere is refused and keeps its bytes.
  void CreateAndOpenFile(const std::string& fileName, const std::u16string& fileNameUnicode);
  // Opens an existing file. A read-write open that the system refuses is
  // tried once more read-only; `accessMode` tells which one succeeded.
  void OpenFile(const std::string& fileName, const std::u16string& fileNameUnicode, TQLVAccessMode& accessMode,
                TQLVShareMode& shareMode, bool skipExistsCheck);
  void CloseFile();
  // Deletes the one file the stored names name (the UTF-16 one when set).
  void DeleteFile();
  // Renames by 8-bit names; never replaces an existing file.
  void RenameFile(const std::string& oldFileName, const std::string& newFileName);

  // Reads exactly `count` bytes at `pos`; a range past the end of the file
  // raises 11673 before any read, any other failure `errorCode`.
  void ReadBuffer(void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool doLock = false);
  // Writes all `count` bytes at `pos`, lengthening the file when needed;
  // a failed or partial write raises `errorCode`.
  void WriteBuffer(const void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool doLock = false,
                   bool journaled = true);
  // The parts one after the other from `pos`, kept by the journal as
  // WriteBuffer keeps each, then written with one call when a frame is open
  // (else part by part). A failed or partial write raises `errorCode`.
  // `named`: what ProtectRanges answered for ranges that held exactly these
  // parts, unchanged since; while that frame is still open the journal has
  // what they change already and is not asked again.
  void WriteParts(std::span<const QLVWritePart> parts, int64_t pos, int32_t errorCode, uint64_t named = 0);
  // Reads `count` bytes at `pos` as the file holds them now, written by
  // any process: through a view of the file (QLVFileView) kept while the
  // file stays open, with no system call, where the handle gives one and
  // nothing this object holds back covers them; else, and at the first few
  // looks at the view's span, as ReadBuffer does.
  // For a few bytes that other processes rewrite in place, inside a part
  // of the file that never shrinks away while any process has it open.
  // `place`, when given, is set where the look went through a view that
  // stays in place (shared files only: an exclusive one may hold writes
  // back), else cleared.
  void LookAt(void* buffer, int32_t count, int64_t pos, int32_t errorCode, TQLVPlacedLook* place = nullptr);
  // Writes as WriteBuffer with `journaled` false does, the live bytes of
  // lock files, which other processes look at in place: through the view
  // LookAt reads where the handle gives a writable one and no held write
  // lies under, with no system call; else, and while the span has no view
  // yet, with WriteBuffer.
  void WriteLive(const void* buffer, int32_t count, int64_t pos, int32_t errorCode);
  int64_t GetPosition();
  void SetPosition(int64_t position);
  int64_t GetSize();
  // The length as last seen (the open's, a size look's, this handle's own
  // writes'), without a system call; another process may have changed it.
  int64_t KnownSize() const { return FSize; }
  // Shortens or lengthens the file.
  void SetSize(int64_t size);
  // `dataOnly`: the bytes and the length, which is all a journal's frame
  // needs durable before it ends. With the journal, a file this handle
  // has not written since its last flush is not flushed again: every
  // commit's end flushed it.
  void FlushFileBuffers(bool dataOnly = false);
  // Makes the file's entry in its folder durable, for a file just created.
  void FlushFolder();

  bool LockByte(int64_t offset, int32_t count, bool exclusive);
  // False when this handle holds no lock of exactly that range.
  bool UnlockByte(int64_t offset, int32_t count, bool exclusive);
  // True when somebody, this handle included, holds a lock there; never
  // releases a lock this handle holds.
  bool IsByteLocked(int64_t offset);
  bool IsRegionLocked(int64_t offset, int32_t count);
  // True when a handle other than this one holds a lock there, looked at
  // after this handle's writes through its views reached the others.
  bool IsRegionLockedElsewhere(int64_t offset, int32_t count);

  // True when a database header starts at `offset`: the signature and a
  // version from 5.0 to 99.999999, with at least one byte after the header.
  bool IsDBHeaderValid(int64_t offset);
  // Offset of `sgn` at or after `startOffset`, counted from `startOffset`;
  // -1 when there is none. For the database signature only a valid header
  // counts.
  int64_t GetOffsetToSignature(const TQLVSignature& sgn, int64_t startOffset);
  // The header bytes the last IsDBHeaderValid read, when it read them at
  // `offset`, into `bytes` (QLVDBHeaderSize of them), once; false otherwise.
  // For an open that decodes the header it has just checked, before it
  // writes or plays anything back.
  bool TakeCheckedHeader(int64_t offset, std::span<uint8_t> bytes);

  // ---- The journal ----
  // Opens "<file>-journal" and plays back what a crash left, before the
  // caller reads anything: a hot frame always, complete frames too when
  // `alone` or when no other open of the file holds a presence byte of the
  // journal (QLVJournal.h). A read-only file with a hot journal raises 50364. A journal
  // that cannot be made leaves the file readable and every write refused
  // with 50360, which names the journal's path. A symbolic link at the
  // journal's path is refused (50371), never followed. A journal this open
  // makes gets the file's permission bits. `waitMs` bounds the wait
  // for another process's frame.
  // `discard` empties the journal of a file made anew instead.
  void OpenJournal(uint32_t pageSize, int64_t minFileLength, bool alone, uint32_t waitMs, bool discard = false);
  bool HasJournal() const { return FJournalOpen; }
  // Looks again for a frame a dead writer of another process left, and
  // plays it back; true when the file changed, so what was read is stale.
  // `writerWaitMs` bounds a wait for a frame whose writer still runs. A
  // frame whose writer is dying (a killed process lets its locks go one
  // handle at a time, so the lock a caller just got may be free before the
  // journal's), or a look or playback of another process, still there after
  // the lock wait raises 50370: the file may be torn or half played back,
  // and nothing read from it then may be trusted.
  bool CheckJournal(uint32_t writerWaitMs = 0);
  // Plays back the complete frames too when `alone` answers, asked under
  // the journal's locks, that no other process uses the file: frames of
  // writes outside commits whose process is gone. True when the file
  // changed.
  bool RecoverKeptFrames(const std::function<bool()>& alone);
  // Opens a frame, or nests in this thread's; false (nothing held) when
  // another thread or process holds the journal.
  bool TryBeginFrame();
  // Keeps the old content of every range in the journal with one journal
  // flush, so that the writes of this frame that follow flush nothing.
  // Outside a frame nothing happens: each write keeps its own, or is held
  // back. Answers the open frame's serial when it kept them in one (else 0),
  // for WriteParts.
  uint64_t ProtectRanges(std::span<const TQLVFileRange> ranges);
  // Ends the outermost frame: flushes the file, then empties the journal.
  // When a frame nested in it was aborted, undoes it instead and raises
  // 50650.
  void EndFrame();
  // Ends the outermost frame by undoing it in the file. A failed undo
  // leaves the journal hot and refuses every later write (50369). A nested
  // frame's abort undoes nothing yet: it dooms the outermost one, so what
  // its caller writes on is undone with the rest, never kept alone.
  void AbortFrame();
  // While set, writes outside any frame of an exclusive file are held back
  // for the next frame (see above). A lone write over held bytes is held
  // whatever the setting. A shared file instead opens one frame for the
  // writes until the setting is cleared, kept like a lone write's: its
  // ranges go to the journal with one flush (ProtectRanges), and the frame
  // goes on with the next such frame while no other process wrote. The
  // settings nest there; true answers that this call's frame is open: it
  // holds the journal's writer lock, having played back what a dead
  // writer left. With `busy` given, a writer lock held elsewhere is not
  // waited for: false, and *busy set.
  bool HoldLoneWrites(bool value, bool* busy = nullptr);
  // Zeros written ahead of an exclusive file's growth, at most `bytes` at
  // a time; 0 writes none (see PadGrowth).
  void SetGrowthStep(int64_t bytes) { FGrowthStep = bytes; }
  // Frames this thread holds open (0 when another thread holds one).
  int32_t FrameDepth() const { return FFrameOwner == std::this_thread::get_id() ? FFrameDepth.load() : 0; }
  TQLVJournal* Journal() { return FJournal.get(); }

  // Calls are serialised by the caller; these exist for its convenience.
  void Lock() {}
  void Unlock() {}

  const std::string& FileName() const { return FFileName; }
  const std::u16string& FileNameUnicode() const { return FFileNameUnicode; }
  TQLVAccessMode AccessMode() const { return FAccessMode; }
  TQLVShareMode ShareMode() const { return FShareMode; }
  bool IsOpened() const { return FIsOpened; }

 private:
  std::string NativePath() const;
  // LookAt's view of [pos, pos + count), made at the span's
  // kLooksBeforeView-th use (a look or a live write); null before, and when
  // the range spans two views, lies past the file's end or under held
  // writes, or the handle gives none.
  const QLVFileView* ViewOf(int64_t pos, int32_t count);
  // Unmaps every view, the last one answered too, and every view kept.
  void DropViews();
  // Before the file is cut to `size`, or after a playback cut it: the views
  // reaching past it go, and those a placed look was handed out for are
  // kept mapped till the close, the placed looks failing from then on.
  void DropViewsPast(int64_t size);
  // After the journal played frames back through the handle, which may cut
  // the file: the length again, and no view past it.
  void AfterPlayback();
  // Takes a handle just opened; an exclusive one gets the read-ahead layer.
  void Adopt(std::unique_ptr<QLVFileHandle> handle, bool exclusive);
  std::string AnsiNameText() const;
  void CheckOpened(const char* operation) const;
  void CheckClosed(const char* operation) const;
  void Seek(int64_t position, int32_t errorCode);
  bool TryLock(int64_t offset, int64_t count);
  void CheckWritable();
  void Flush(bool dataOnly);
  // The flush before the journal is emptied.
  void FlushBeforeEmptying();
  // At the end of a commit that lengthened the file by less than the
  // growth step: zeros one step past the new end.
  void PadGrowth();
  // Journals [pos, pos + count) before it changes to `bytes` (nil: to
  // anything, a cut).
  void ProtectRange(int64_t pos, int64_t count, const uint8_t* bytes);
  // The open frame's journal flush, with the held writes around it.
  void SyncFrame();
  void ReadPlain(void* buffer, int64_t count, int64_t pos, int32_t errorCode);
  // Position and size after a write of `count` bytes at `pos` that took
  // `written`; false, with the error, when it failed or fell short.
  bool SettleWrite(int64_t pos, int64_t count, bool ok, size_t written, int& error);
  // False, with nothing held, when the journal is busy and `wait` is not
  // set.
  bool BeginJournalFrame(bool wait = true);
  void EndJournalFrame(bool flushFile);
  // ---- Writes held back (exclusive files, outside frames) ----
  bool DefersWrites() const;
  // Whether a held write reaches into [pos, pos + count).
  bool HoldsAny(int64_t pos, int64_t count) const;
  // Whether reads must look at the held writes: they are not in the file.
  bool Shadowing() const { return !FDeferred.empty() && !FDeferredInFile; }
  void Defer(const void* buffer, int64_t count, int64_t pos, int32_t errorCode);
  // Calls visit(heldBytes, offsetInRange, count) for each part of
  // [pos, pos + count) that a held write covers, in file order.
  template <typename Visit>
  void ForEachHeldOverlap(int64_t pos, int64_t count, Visit&& visit);
  // A write never held back lands on held bytes too.
  void PatchDeferred(const void* buffer, int64_t count, int64_t pos);
  void ClearDeferred();
  // Reads [pos, pos + count) as the held writes make it: bytes past the
  // file's end that no held write covers read as zeros.
  void ReadShadowed(void* buffer, int64_t count, int64_t pos, int32_t errorCode);
  // In the open frame: gathers the held writes' old bytes for its next
  // journal flush, once per frame.
  void ProtectDeferred();
  // After a journal flush of the open frame: the held writes go to the
  // file, once per frame.
  void WriteDeferred();
  // Outside a frame: the held writes go to the file in a frame of their
  // own, kept like any lone write's.
  void MaterializeDeferred();
  // The frame that took the held writes in ended: kept, they are gone
  // from memory; undone, they shadow the file again.
  void FrameEndedForDeferred(bool kept);

  std::string FFileName;
  std::u16string FFileNameUnicode;
  TQLVAccessMode FAccessMode = TQLVAccessMode::amReadWrite;
  TQLVShareMode FShareMode = TQLVShareMode::smShared;
  std::unique_ptr<QLVFileHandle> FHandle;
  // The layer over FHandle of an exclusive open; nil for a shared one,
  // which other processes may change under it.
  TQLVReadAheadFile* LReadAhead = nullptr;
  // LookAt's views, each of kViewSpan bytes from a multiple of it, by
  // their start, with the uses of spans still without one; they go with
  // the handle.
  static constexpr int64_t kViewSpan = 4096;
  static constexpr uint32_t kLooksBeforeView = 4;
  struct TLookedSpan {
    std::unique_ptr<QLVFileView> View;
    uint32_t Looks = 0;
    bool Placed = false;  // a placed look points into View
  };
  std::map<int64_t, TLookedSpan> FViews;
  // Views cut away from FViews that placed looks may still point into.
  std::vector<std::unique_ptr<QLVFileView>> FKeptViews;
  // Raised whenever views are unmapped or set aside past a cut: placed
  // looks from before fail.
  std::atomic<uint64_t> FViewsEpoch{0};
  // The view ViewOf answered last, one of FViews, its span and its start.
  const QLVFileView* FLastView = nullptr;
  TLookedSpan* FLastSpan = nullptr;
  int64_t FLastViewStart = 0;
  // What IsDBHeaderValid read last, and where (-1: nothing kept).
  std::array<uint8_t, QLVDBHeaderSize> FCheckedHeader{};
  int64_t FCheckedHeaderAt = -1;
  bool FViewsRefused = false;
  bool FIsOpened = false;
  // Position the next read or write would use without one of its own.
  int64_t FPosition = 0;
  // Length as last seen; another process may have lengthened the file
  // since, so reads past it look again before refusing.
  int64_t FSize = 0;
  QLVFileSystem* LFileSystem;

  std::unique_ptr<TQLVJournal> FJournal;
  int64_t FGrowthStep = 0;
  // Where the zeros PadGrowth wrote begin while no write of this object
  // reached them, no cut and no playback came since (FZerosPlaybacks: the
  // journal's playbacks then); -1 when unknown.
  int64_t FZerosFrom = -1;
  uint64_t FZerosPlaybacks = 0;
  // A write of [.., end) of the file: the zeros begin past it at least.
  void NoteWritten(int64_t end) {
    if (FZerosFrom >= 0 && end > FZerosFrom) FZerosFrom = end;
  }
  bool FJournalOpen = false;
  TQLVJournalFit FJournalFit;
  uint32_t FJournalWaitMs = 0;
  // Why writes are refused: 50360 (no journal) or 50369 (a failed undo).
  int32_t FRefusal = 0;
  std::string FRefusalPath;
  int FRefusalError = 0;
  // Frames nest on the thread that opened the outermost one; a frame of
  // another thread is waited for.
  std::atomic<int32_t> FFrameDepth = 0;
  std::atomic<std::thread::id> FFrameOwner;
  // A frame of one write, opened by the write itself.
  bool FImplicitFrame = false;
  // A nested frame was aborted: the outermost frame can only be undone.
  bool FFrameDoomed = false;
  // The frame HoldLoneWrites opened on a shared file, and how deep its
  // settings nest.
  bool FLoneFrame = false;
  int32_t FLoneDepth = 0;

  bool FHoldLoneWrites = false;
  // Writes held back: position -> bytes and the write's error code; the
  // ranges neither overlap nor touch.
  struct TDeferredWrite {
    std::vector<uint8_t> Bytes;
    int32_t ErrorCode = 0;
  };
  std::map<int64_t, TDeferredWrite> FDeferred;
  int64_t FDeferredBytes = 0;
  // Where the last held range ends.
  int64_t FDeferredEnd = 0;
  // The open frame has gathered their old bytes, and written them.
  bool FDeferredProtected = false;
  bool FDeferredInFile = false;
  // Bytes written or a length changed since the last flush of the file.
  bool FUnflushed = false;
};

}  // namespace qlv
