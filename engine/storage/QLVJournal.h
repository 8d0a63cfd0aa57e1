// The rollback journal beside a database file ("<file>-journal"): before
// bytes of the database are overwritten within a commit, their old content
// goes to the journal and the journal is flushed; after the commit's last
// write the database is flushed and the journal emptied. A commit cut off
// by a crash is undone from the journal by the next process to look, so
// every commit is in the file wholly or not at all. The byte layout is
// described at the top of QLVJournal.cpp.
//
// Frames. One commit is one frame. A frame begins with TryBeginFrame,
// each range of the database is handed to Protect before it is overwritten
// or cut off, SyncPending makes what Protect gathered durable (one journal
// flush per batch) and must come before the first of those bytes is
// overwritten. EndFrame(true), after the caller flushed the database,
// empties the journal (its first header spoilt, its length kept while it
// is short). EndFrame(false) keeps the frame, marked complete, without a
// flush of the database: for changes that must not cost a database sync
// (page allocation outside a commit); a later EndFrame(true) covers it. RollbackFrame undoes an open
// frame in place after a failed write.
//
// Locks on the journal file (byte-range locks of its handle):
//   W (kWriterByte)  held by the writer for the whole frame; it dies with
//                    its process, so an unfinished frame whose W is free
//                    is hot: its writer is gone.
//   R (kReaderByte)  held while a frame is started or a journal is checked
//                    and played back, never while waiting for W.
//   F (kFrameByte)   on the database's handle, held with W for a frame
//                    (not a playback) of a shared file. All of a process's
//                    locks on one handle go at once when it dies, but its
//                    handles close one after another: a table lock may
//                    come free while W is still held. W held without F is
//                    therefore a writer that is gone or about to play
//                    back, never one whose frame goes on.
// Order: W, then R. Within one process the frame mutex comes first. Every
// lock is tried, never waited for: a busy answer lets the caller wait
// within its own lock budget; a frame's lock call that fails otherwise
// raises 50445 at once.
//
// States of a frame (who moves it):
//   none --TryBeginFrame--> open --EndFrame(true)-->  none (journal empty)
//                           open --EndFrame(false)--> complete, kept
//                           open --RollbackFrame-->   none (frame undone)
//   hot (open, W free) --Recover or TryBeginFrame--> played back
//   open, W held, F free: its writer is gone; Recover answers Busy
//   complete --Recover(alone)--> played back
// A complete frame is played back only when no other process uses the
// file (`alone`): a live process may already use the pages it allocated.
//
// Everything read from the journal is untrusted: frames that do not fit
// the database (another page size, lengths or offsets past the file) are
// refused with 50363 and never played back; records are played back up to
// the first that fails its checksum.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/QLVFileSystem.h"

namespace qlv {

class TQLVJournalReader;

// What a journal must agree with before it is played back.
struct TQLVJournalFit {
  uint32_t PageSize = 0;
  // The shortest length the database can have (its header and first
  // pages); a frame that started shorter belongs to another file.
  int64_t MinFileLength = 0;
};

enum class TQLVRecoverResult {
  Nothing,      // no frame to play back (or only complete ones, kept)
  PlayedBack,   // frames were played back into the database
  LiveWriter,   // an unfinished frame whose writer still runs: left alone
  Busy,         // another process is starting a frame or playing back, or
                // the writer of an unfinished frame is dying
};

class TQLVJournal {
 public:
  static constexpr int64_t kWriterByte = INT64_C(0x4000000000);
  static constexpr int64_t kReaderByte = kWriterByte + 1;
  // Each open of the database holds one of these bytes while its journal
  // is open, so an open can tell whether another process has the file.
  static constexpr int64_t kPresenceByte = kWriterByte + 16;
  static constexpr int32_t kPresenceSlots = 1024;
  // Past every byte a database's pages and their locks can reach.
  static constexpr int64_t kFrameByte = INT64_C(1) << 56;

  explicit TQLVJournal(QLVFileSystem& fileSystem = QLVFileSystem::Default());
  // Closes the journal; an open frame is left as it is (hot once W goes).
  ~TQLVJournal();
  TQLVJournal(const TQLVJournal&) = delete;
  TQLVJournal& operator=(const TQLVJournal&) = delete;

  static std::string PathFor(const std::string& databasePath) { return databasePath + "-journal"; }

  // Opens the journal at `path`. A read-write open makes it when missing,
  // with the permission bits `mode` gives (the database's; negative or no
  // `mode`: the system's default; asked only then), and makes its folder
  // entry durable; 50360 names the path when it can be neither opened nor
  // made. A symbolic link at `path`, dangling or not, or anything but a
  // plain file there, is never followed nor touched: 50371. A read-only
  // open of a missing journal succeeds with no file: there is nothing to
  // play back.
  void Open(const std::string& path, bool readOnly, const std::function<int32_t()>& mode = {});
  void Close();
  // errno of the last open that raised 50360.
  int OpenError() const { return FOpenError; }
  bool IsOpen() const { return FHandle != nullptr; }
  const std::string& Path() const { return FPath; }

  // Checks the journal against `database` and plays back what must be:
  // a hot frame always, complete frames too when `alone`. A read-only
  // journal with a hot frame raises 50364 (complete frames alone cost a
  // reader nothing: they only move pages between free and used); one that
  // does not fit raises 50363 and is left untouched. `database` is flushed
  // before the journal is emptied.
  TQLVRecoverResult Recover(QLVFileHandle& database, const TQLVJournalFit& fit, bool alone);
  // The same, with `alone` asked only when a frame is there and while W
  // and R are held, so no process can start a frame between the answer and
  // the playback; an empty `alone` means not alone.
  TQLVRecoverResult Recover(QLVFileHandle& database, const TQLVJournalFit& fit, const std::function<bool()>& alone);

  // Whether the journal may hold a frame: one open, kept or known to this
  // object, or a whole frame header at the journal's start, read without
  // R and W as Recover's first look is (a frame whose header is not out
  // yet has changed nothing in the database). False: nothing for a close
  // to flush or empty.
  bool MayHoldFrames();

  // Takes a presence byte for this open and answers whether no other open
  // holds one: then no other process may use what the complete frames
  // allocated, and they must be played back with a hot one (after a power
  // cut their writes may be lost while a later frame saw them). False when
  // every byte is held or there is no journal file.
  bool EnterAndCheckAlone();

  // Empties the journal of a database made anew: what it held belonged to
  // a file that is gone.
  void Discard();

  // The database is open in this process alone (an exclusive open), so no
  // other process reads or writes the journal: W stays held from one frame
  // to the next, and a frame that follows an emptying begins without
  // looking at the journal again.
  void SetSoleWriter(bool value);

  // ---- Frames ----
  // Starts a frame over `database`: takes the frame mutex, W and R (false,
  // holding nothing, when one is busy), plays back a hot frame a dead
  // writer left, and notes the database's length. On true the caller owns
  // the frame until EndFrame or RollbackFrame.
  // `resume` goes on with the frame the last EndFrame(false) kept, when
  // nothing came between: its ranges stay kept, so writes outside commits
  // flush the journal only for ranges new to it. `othersWrite`: other
  // processes write the file, so the journal is looked at first (under W):
  // the kept frame goes on only while it is still the journal's last,
  // neither emptied nor played back nor followed by another's frame.
  // `zerosFrom`, when not negative: the database holds only zeros written
  // ahead of its growth from there on, so a new frame starts from that
  // length: they need no before-image and a playback cuts them.
  bool TryBeginFrame(QLVFileHandle& database, const TQLVJournalFit& fit, bool resume = false, bool othersWrite = false,
                     int64_t zerosFrom = -1);
  bool FrameOpen() const { return FFrameOpen; }
  // Tells the frames begun in this process apart (a resumed one counts as
  // new); meaningful while one is open.
  uint64_t FrameSerial() const { return FFrameSerial; }
  // The database file's length when the open frame began.
  int64_t StartFileLength() const { return FStartFileLength; }
  // Gathers the old content of [offset, offset + count) of the database
  // for the next SyncPending: only bytes below the frame's starting length
  // that no earlier Protect of this frame covered. `bytes`, when given, is
  // what the range will hold: then only the bytes that differ are kept
  // (in runs), and the others stay uncovered for a later Protect, since
  // the write leaves them as they were. The first MiB of such ranges in a
  // frame is remembered, so naming one again with the same bytes costs
  // nothing; one named past it is compared with the file again. A large
  // batch goes to the journal in parts as it is gathered, unflushed.
  void Protect(int64_t offset, int64_t count, const uint8_t* bytes = nullptr);
  // The ranges the next Protect calls name lie within [offset, offset +
  // count) (up to kReadAheadLimit bytes), in order: the old bytes they
  // need come from one read of the database, made at the first that needs
  // any, until EndReadAhead. Only while nothing writes the database in
  // between.
  static constexpr int64_t kReadAheadLimit = int64_t{1} << 20;
  void ReadAhead(int64_t offset, int64_t count);
  void EndReadAhead();
  // Appends what Protect gathered and flushes the journal; does nothing
  // when nothing waits.
  void SyncPending();
  // Where the open frame ends in the journal so far: a writer that lets
  // kept frames pile up ends one with a database flush past some length.
  int64_t FrameEndPos() const { return FAppendPos; }
  // Ends the frame. `databaseFlushed`: the caller flushed the database
  // after its last write, so the journal is emptied and flushed. Otherwise
  // the frame stays, marked complete, unflushed.
  void EndFrame(bool databaseFlushed);
  // Undoes the open frame in the database (its records and its starting
  // length), flushes the database and drops the frame from the journal.
  // On failure the frame stays in the journal, hot once W goes.
  void RollbackFrame();

  // How often this object played frames back (at Recover or when a frame
  // began); a caller compares to learn whether its caches are stale.
  uint64_t PlaybackCount() const { return FPlaybackCount; }
  // Journal flushes made by this object.
  uint64_t FlushCount() const { return FFlushCount; }

 private:
  struct TFrame;
  void RequireOpen() const;
  void RequireFrame() const;
  void ReleaseFrameLocks();
  // Takes W unless this object holds it, and F on `database` for a shared
  // file; false when another holds either.
  bool TakeWriter(QLVFileHandle& database);
  // Lets F go, and W unless a sole writer keeps it.
  void ReleaseWriter();
  // False when another holds the byte; 50445 when the lock call fails.
  bool TryLockByte(int64_t offset);
  // With W held: the frame last kept is still the journal's last, as this
  // object left it.
  bool KeptFrameIsLast();
  void WriteMark(int64_t end);
  // Reads the bytes ReadAhead announced, from `from` (among them) on.
  void LoadAhead(int64_t from);
  void ForgetPromised();
  void WriteJournal(int64_t pos, const std::vector<uint8_t>& bytes);
  void WriteJournal(int64_t pos, const uint8_t* bytes, size_t count);
  // Appends what Protect gathered, the frame's header first, unflushed.
  void WritePending();
  void TruncateJournal(int64_t length);
  // Ends the journal at `pos` (a frame's start), unflushed: spoils the
  // header there and keeps the file's length, or cuts a long journal.
  // Answers the journal's length after.
  int64_t EmptyFrom(int64_t pos);
  // Zeros what the frames from `from` on left past their spoilt header, so
  // no old byte of the database outlives the commit in the journal. Only
  // after the flush that made the spoilt header durable; unflushed itself.
  void Scrub(int64_t from, int64_t length);
  void FlushJournal();
  // Parses the journal's frames from `from` (0 or a frame boundary, where
  // `previous` is the nonce of the frame that ends there); raises 50363 for
  // one that does not fit.
  std::vector<TFrame> ParseFrames(TQLVJournalReader& in, const TQLVJournalFit& fit, int64_t from,
                                  uint64_t previous) const;
  // Where the complete frames this object last saw end, when they are
  // still there unchanged: parsing goes on from there, so a shared file's
  // writes outside commits do not read the whole journal again each time.
  // 0 when unknown.
  int64_t KnownEnd(TQLVJournalReader& in) const;
  // Whether the journal starts with a whole frame header (read without locks).
  bool FrameAtStart();
  // `from`: where ParseFrames began.
  void NoteFrames(const std::vector<TFrame>& frames, int64_t from);
  void ForgetKnown() { FKnownEnd = 0; }
  // Plays back frames[first..] newest first, flushes the database and cuts
  // the journal to frames[first]'s start, flushed.
  void PlayBack(QLVFileHandle& database, TQLVJournalReader& in, const std::vector<TFrame>& frames, size_t first,
                int64_t journalStart);

  QLVFileSystem* LFileSystem;
  std::string FPath;
  std::unique_ptr<QLVFileHandle> FHandle;
  bool FReadOnly = false;
  int FOpenError = 0;
  uint64_t FPlaybackCount = 0;
  uint64_t FFlushCount = 0;

  // One frame at a time in this process; the members below belong to the
  // thread that holds it.
  std::mutex FFrameMutex;
  bool FSoleWriter = false;
  bool FWriterHeld = false;
  // The database handle F is held on, while it is.
  QLVFileHandle* LFrameByteHolder = nullptr;
  // A sole writer's journal is as its last emptying left it: no frame.
  bool FEmptied = false;
  // Read without the mutex to refuse a second frame on the same thread.
  std::atomic<bool> FFrameOpen = false;
  std::atomic<std::thread::id> FOwner;
  QLVFileHandle* LDatabase = nullptr;
  TQLVJournalFit FFit;
  uint64_t FNonce = 0;
  uint64_t FFrameSerial = 0;
  int64_t FStartLength = 0;   // the length a playback restores
  int64_t FStartFileLength = 0;  // the database's length when the frame began
  int64_t FFrameStart = 0;    // where the frame's header goes in the journal
  uint64_t FPreviousNonce = 0;  // the nonce of the frame before it
  int64_t FAppendPos = 0;     // where the next record goes
  // Past this the journal holds only zeros, as far as this object knows.
  int64_t FDirtyEnd = 0;
  bool FHeaderWritten = false;
  // The frame ended kept and may be resumed; FMarked: its complete mark is
  // written and must be taken back before it grows.
  bool FResumable = false;
  bool FMarked = false;
  // A write or flush of the frame's records failed: what Protect counted
  // as kept may not be in the journal, so the frame is never resumed.
  bool FWriteFailed = false;
  // The last complete frame this object saw: its start, nonce and end. A
  // frame there with that nonce proves the journal before it unchanged
  // (nonces are random, and the journal is only ever cut at frame starts).
  // FKnownFirst: the nonce of the journal's first frame then, which tells
  // an emptied and refilled journal from the one seen; FKnownPrevious: the
  // nonce before the known frame's.
  int64_t FKnownStart = 0;
  uint64_t FKnownNonce = 0;
  uint64_t FKnownPrevious = 0;
  uint64_t FKnownFirst = 0;
  int64_t FKnownEnd = 0;
  // Byte ranges of the database, by 64 KiB block of the file: a large
  // frame keeps the changed runs of thousands of pages, hundreds of
  // thousands of ranges, named in file order for the most part, and asks
  // for the gaps of one page at a time.
  class TKeptRanges {
   public:
    void Clear();
    // Adds [from, to), merged with the ranges it overlaps or touches.
    void Add(int64_t from, int64_t to);
    // Appends to `gaps` the parts of [begin, end) no range covers, in
    // order.
    void Gaps(int64_t begin, int64_t end, std::vector<std::pair<int64_t, int64_t>>& gaps) const;

   private:
    static constexpr int kBlockShift = 16;
    static constexpr int64_t kBlockSize = int64_t{1} << kBlockShift;
    // [from, to) within the block: sorted, neither overlapping nor touching.
    using TRuns = std::vector<std::pair<uint32_t, uint32_t>>;
    std::map<int64_t, TRuns> FBlocks;
    // The block the last Add reached.
    int64_t FLastBlock = -1;
    TRuns* LLastRuns = nullptr;
  };
  // Ranges of the database already kept in this frame.
  TKeptRanges FKept;
  std::vector<std::pair<int64_t, int64_t>> FGaps;
  std::vector<uint8_t> FPending;
  // Records of the frame written since the journal's last flush.
  bool FUnflushed = false;
  // Old bytes read by Protect, kept between calls.
  std::vector<uint8_t> FReadBuffer;
  // Bytes announced by ReadAhead, not read yet: [FWantStart, FWantEnd).
  int64_t FWantStart = 0;
  int64_t FWantEnd = 0;
  // What was read ahead: the database's bytes [FAheadStart, FAheadEnd).
  std::vector<uint8_t> FAhead;
  int64_t FAheadStart = 0;
  int64_t FAheadEnd = 0;
  // The read ahead stopped short: the database ends at FAheadEnd.
  bool FAheadToEnd = false;
  // Ranges Protect compared with their new bytes, by their start: where
  // those bytes lie in FPromisedBytes, and how many. Named again unchanged,
  // they need no second look at the file. Forgetting one is always safe.
  std::map<int64_t, std::pair<size_t, int64_t>> FPromised;
  std::vector<uint8_t> FPromisedBytes;
};

}  // namespace qlv
