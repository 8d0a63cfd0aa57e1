// The journal file
// ================
//
// A journal is a sequence of frames, each a header and then records. All
// numbers are little-endian. An empty journal holds nothing to undo.
//
// Frame header (56 bytes)
//
//   offset size  field
//   0      8     signature "QLVJRNL\x1A"
//   8      4     version, 1
//   12     4     page size of the database
//   16     8     nonce: random per frame, mixed into every record checksum
//   24     8     the length a playback gives the database file: its
//                length when the frame began, or less where only zeros
//                written ahead of its growth lay past that
//   32     4     CRC-32 (QLVCRC32.h, from 0) of bytes 0..31, followed,
//                for a frame past the journal's start, by the nonce of
//                the frame before it
//   36     4     0
//   40     8     complete mark: the journal offset where the frame ends,
//                0 while the frame is open
//   48     4     CRC-32 of bytes 40..47 followed by the nonce
//   52     4     0
//
// Record (12 + n + 4 bytes)
//
//   0      8     offset in the database file
//   8      4     n, the number of bytes, 1..65536
//   12     n     the bytes at that offset before the frame changed them
//   12+n   4     CRC-32 of the n bytes, then offset (8), n (4), nonce (8)
//
// Why each field is there:
// - The header is written and flushed with the frame's first records,
//   before any database byte changes. A header that fails its checksum (or
//   has no signature) therefore belongs to a frame that changed nothing,
//   and it ends the journal.
// - A journal is emptied by spoiling the signature of the header at its
//   start (or of the frame that is undone), not by cutting the file: a
//   flush of bytes within the file's length is the cheap one. Old frames
//   may therefore lie past the last frame written since; the previous
//   nonce in each header's checksum keeps such a frame, found where a new
//   frame ends, from passing as its successor. A journal that grew past
//   kKeepLimit is cut instead, so it stays bounded.
// - Once that spoilt header is flushed, the rest of the emptied frames is
//   written over with zeros, unflushed: the journal keeps no old byte of the
//   database past the commit that changed it (a deleted row must not live on
//   there). Zeros torn in before the header is spoilt could end a frame
//   early that a crash would still play back, hence the order.
// - The nonce keeps records of an older frame that happen to lie where a
//   new frame writes (a device that did not zero freed space) from passing
//   as the new frame's.
// - The starting length is restored by a playback: bytes the frame added
//   past it need no before-image and simply go.
// - The complete mark is written without a flush when a frame ends
//   without a database flush; it says where the next frame begins. Its own
//   checksum stands in for a torn write: a bad mark reads as "open".
//
// What a reader must check (and this file does, where it reads):
// - the signature and header checksum; the version (another one is refused,
//   not ignored: it may need playback this code cannot do);
// - the page size against the database's, and the starting length against
//   the shortest the database can be: either mismatch means the journal is
//   another database's, and it is refused;
// - a complete mark within the journal and past its header;
// - each record's length against its limit and against what is left of
//   the frame (a cut-off record ends the frame), its checksum (a failing
//   one ends the frame: the rest never reached the disk), and its range
//   within the frame's starting length (a valid record outside it is
//   refused: this journal does not fit this file);
// - before a playback writes anything, that it will not lengthen the
//   database by more than the journal holds.
#include "engine/storage/QLVJournal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "engine/base/QLVByteRuns.h"
#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVDiskMessages.h"
#include "engine/storage/QLVJournalMessages.h"
#include "platform/os/QLVRandom.h"

namespace qlv {

namespace {

constexpr std::array<uint8_t, 8> kSignature = {'Q', 'L', 'V', 'J', 'R', 'N', 'L', 0x1A};
constexpr uint32_t kVersion = 1;
constexpr int64_t kHeaderSize = 56;
constexpr int64_t kMarkOffset = 40;
constexpr int64_t kRecordHeadSize = 12;
constexpr int64_t kRecordTailSize = 4;
constexpr uint32_t kMaxRecordLength = 65536;
// A journal of more frames than this is not one this code wrote.
constexpr size_t kMaxFrames = 65536;
// The longest database a frame may name (the in-page numbers of the
// engine reach far less).
constexpr int64_t kMaxStartLength = INT64_C(1) << 50;
// A journal emptied while longer than this is cut to nothing; a shorter
// one keeps its length (see above).
constexpr int64_t kKeepLimit = INT64_C(4) << 20;
// The new bytes a frame remembers, to skip their second comparison. Past
// them a range named with its new bytes is still compared, not remembered:
// a frame that large would remember them in memory the system maps afresh
// for it. Naming such a range again reads its uncovered bytes from the file
// again, which a commit avoids by naming its pages once (the writes of what
// it named pass the frame's serial). The buffer is kept from frame to
// frame.
constexpr int64_t kMaxPromisedBytes = INT64_C(1) << 20;
// Records gathered past this many bytes go to the journal at once,
// unflushed, so their buffer stays small and warm however large the frame.
constexpr size_t kPendingChunk = size_t{256} << 10;

uint32_t Crc(const uint8_t* bytes, size_t count, uint32_t from = 0) {
  return CalcCRC32(from, bytes, static_cast<int32_t>(count));
}

uint32_t RecordCrc(const uint8_t* data, uint32_t count, int64_t offset, uint64_t nonce) {
  uint8_t tail[20];
  EncodeFixed<int64_t>(tail, offset);
  EncodeFixed<uint32_t>(tail + 8, count);
  EncodeFixed<uint64_t>(tail + 12, nonce);
  return Crc(tail, sizeof tail, Crc(data, count));
}

// `pos`: where the frame lies in the journal; `previous`: the nonce of the
// frame before it (none at the start).
uint32_t HeaderCrc(const uint8_t* header, int64_t pos, uint64_t previous) {
  const uint32_t crc = Crc(header, 32);
  if (pos == 0) return crc;
  uint8_t chain[8];
  EncodeFixed<uint64_t>(chain, previous);
  return Crc(chain, sizeof chain, crc);
}

uint32_t MarkCrc(int64_t end, uint64_t nonce) {
  uint8_t bytes[16];
  EncodeFixed<int64_t>(bytes, end);
  EncodeFixed<uint64_t>(bytes + 8, nonce);
  return Crc(bytes, sizeof bytes);
}

void EncodeHeader(uint8_t* out, uint32_t pageSize, uint64_t nonce, int64_t startLength, int64_t pos,
                  uint64_t previous) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kSignature.data(), kSignature.size());
  EncodeFixed<uint32_t>(out + 8, kVersion);
  EncodeFixed<uint32_t>(out + 12, pageSize);
  EncodeFixed<uint64_t>(out + 16, nonce);
  EncodeFixed<int64_t>(out + 24, startLength);
  EncodeFixed<uint32_t>(out + 32, HeaderCrc(out, pos, previous));
  EncodeFixed<uint32_t>(out + 48, MarkCrc(0, nonce));
}

// A run of changed bytes ends at a stretch of equal ones longer than this:
// a record's own overhead.
constexpr uint32_t kRunGap = static_cast<uint32_t>(kRecordHeadSize + kRecordTailSize);

// The first index from `i` on, below `n`, where `a` and `b` differ; `n`
// when none does.
uint32_t FirstDifference(const uint8_t* a, const uint8_t* b, uint32_t i, uint32_t n) {
  return i + static_cast<uint32_t>(SharedBytes<false>(a + i, b + i, n - i));
}

// The end of the run of changed bytes that starts with a difference at
// `start`: every later difference within kRunGap equal bytes of the run's
// end so far joins it. A moved stretch of a page differs almost everywhere.
uint32_t RunEnd(const uint8_t* a, const uint8_t* b, uint32_t start, uint32_t n) {
  uint32_t end = start + 1;
  uint32_t j = end;
#if defined(__SSE2__)
  // Two differences within 16 bytes lie at most 14 equal bytes apart, so
  // a block joins the run whole once its first difference does.
  static_assert(kRunGap >= 14);
  for (; j + 16 <= n && j - end <= kRunGap; j += 16) {
    const uint32_t differ = DifferingBytes16(a + j, b + j);
    if (differ == 0) continue;
    if (j + static_cast<uint32_t>(std::countr_zero(differ)) - end > kRunGap) return end;
    end = j + 32 - static_cast<uint32_t>(std::countl_zero(differ));
  }
#endif
  for (; j < n && j - end <= kRunGap; ++j)
    if (a[j] != b[j]) end = j + 1;
  return end;
}

uint64_t NewNonce() {
  uint8_t bytes[8] = {};
  if (!OsRandomBytes(bytes)) {
    // Any value will do that differs from the last frame's.
    static uint64_t counter = 0;
    EncodeFixed<uint64_t>(bytes, ++counter ^ (static_cast<uint64_t>(RandomInt(INT32_MAX)) << 20));
  }
  return DecodeFixed<uint64_t>(bytes);
}

}  // namespace

struct TQLVJournal::TFrame {
  int64_t Start = 0;
  int64_t BodyEnd = 0;  // records lie in [Start + kHeaderSize, BodyEnd)
  int64_t StartLength = 0;
  uint64_t Nonce = 0;
  bool Complete = false;
};

// Reads the journal on demand: a journal is never loaded whole, so its
// size costs no memory.
class TQLVJournalReader {
 public:
  TQLVJournalReader(QLVFileHandle& handle, const std::string& path) : LHandle(&handle), LPath(&path) {
    if (!handle.GetSize(FSize)) Raise();
  }
  int64_t Size() const { return FSize; }
  // False when fewer than `count` bytes lie at `pos`.
  bool Read(int64_t pos, void* out, int64_t count) {
    if (pos < 0 || count < 0 || count > FSize - pos) return false;
    size_t done = 0;
    if (!LHandle->Read(pos, out, static_cast<size_t>(count), done)) Raise();
    return done == static_cast<size_t>(count);
  }

 private:
  [[noreturn]] void Raise() {
    const int error = LHandle->LastError();
    RaiseQLV(50362, msg::SJournalCannotRead, {*LPath, error, OsErrorMessage(error)});
  }
  QLVFileHandle* LHandle;
  const std::string* LPath;
  int64_t FSize = 0;
};

namespace {

struct TRecord {
  int64_t Offset = 0;
  uint32_t Length = 0;
  std::vector<uint8_t> Bytes;
};

// Reads the record at `pos` of a frame whose body ends at `end`; false at
// the frame's end, a cut-off record or a failing checksum.
bool ReadRecord(TQLVJournalReader& in, int64_t pos, int64_t end, uint64_t nonce, TRecord& record) {
  uint8_t head[kRecordHeadSize];
  if (end - pos < kRecordHeadSize + kRecordTailSize || !in.Read(pos, head, kRecordHeadSize)) return false;
  record.Offset = DecodeFixed<int64_t>(head);
  record.Length = DecodeFixed<uint32_t>(head + 8);
  if (record.Length == 0 || record.Length > kMaxRecordLength) return false;
  if (end - pos - kRecordHeadSize - kRecordTailSize < static_cast<int64_t>(record.Length)) return false;
  record.Bytes.resize(record.Length + kRecordTailSize);
  if (!in.Read(pos + kRecordHeadSize, record.Bytes.data(), record.Length + kRecordTailSize)) return false;
  const uint32_t stored = DecodeFixed<uint32_t>(record.Bytes.data() + record.Length);
  record.Bytes.resize(record.Length);
  return stored == RecordCrc(record.Bytes.data(), record.Length, record.Offset, nonce);
}

int64_t RecordSize(const TRecord& record) { return kRecordHeadSize + record.Length + kRecordTailSize; }

}  // namespace

TQLVJournal::TQLVJournal(QLVFileSystem& fileSystem) : LFileSystem(&fileSystem) {}

TQLVJournal::~TQLVJournal() { Close(); }

void TQLVJournal::Open(const std::string& path, bool readOnly, const std::function<int32_t()>& mode) {
  Close();
  FPath = path;
  FReadOnly = readOnly;
  int error = 0;
  auto refuse = [&] {
    FOpenError = error;
    // A link at the journal's name could send the database's old bytes
    // anywhere, or play back a file that is not its journal.
    if (error == ELOOP || error == EINVAL) RaiseQLV(50371, msg::SJournalNotAFile, {path});
    RaiseQLV(50360, msg::SJournalCannotOpen, {path, error, OsErrorMessage(error)});
  };
  if (readOnly) {
    FHandle = LFileSystem->OpenBeside(path, QLVFileAccess::ReadOnly, error);
    // No journal: nothing to play back.
    if (!FHandle && error != ENOENT) refuse();
    return;
  }
  // A journal once made is kept: a process that opens it while another
  // makes it must find the same file.
  for (int attempt = 0; attempt < 3 && !FHandle; ++attempt) {
    FHandle = LFileSystem->OpenBeside(path, QLVFileAccess::ReadWrite, error);
    if (FHandle || error != ENOENT) break;
    auto made = LFileSystem->CreateBeside(path, mode ? mode() : -1, error);
    if (!made) {
      if (error == EBUSY || error == EEXIST) continue;
      break;
    }
    made->Close();
    if (!LFileSystem->SyncFolderOf(path, error)) break;
  }
  if (!FHandle) refuse();
  // Whatever it holds is unknown: the first emptying zeros all of it.
  if (!FHandle->SizeAtOpen(FDirtyEnd)) FDirtyEnd = 0;
}

void TQLVJournal::Close() {
  FResumable = false;
  if (FFrameOpen) ReleaseFrameLocks();
  SetSoleWriter(false);
  LDatabase = nullptr;
  FKept.Clear();
  ForgetPromised();
  if (FHandle) FHandle->Close();
  FHandle.reset();
}

void TQLVJournal::RequireOpen() const {
  if (!FHandle || FReadOnly) {
    RaiseQLV(50360, msg::SJournalCannotOpen, {FPath, FReadOnly ? EROFS : EBADF, OsErrorMessage(FReadOnly ? EROFS : EBADF)});
  }
}

void TQLVJournal::RequireFrame() const {
  if (!FFrameOpen) RaiseQLV(50366, msg::SJournalNoFrame, {FPath});
}

void TQLVJournal::ReleaseFrameLocks() {
  FFrameOpen = false;
  FPending.clear();
  ForgetPromised();
  if (!FResumable) {
    LDatabase = nullptr;
    FKept.Clear();
  }
  if (FHandle) ReleaseWriter();
  FFrameMutex.unlock();
}

bool TQLVJournal::TakeWriter(QLVFileHandle& database) {
  if (!FWriterHeld) {
    if (!TryLockByte(kWriterByte)) return false;
    FWriterHeld = true;
  }
  if (FSoleWriter || LFrameByteHolder != nullptr) return true;
  if (database.LockRange(kFrameByte, 1)) {
    LFrameByteHolder = &database;
    return true;
  }
  // Still held by a writer whose journal went before its database.
  const int error = database.LastError();
  ReleaseWriter();
  if (error == EAGAIN) return false;
  RaiseQLV(50445, msg::SCannotLockFileRange, {1, kFrameByte, FPath, error, OsErrorMessage(error)});
}

void TQLVJournal::ReleaseWriter() {
  if (LFrameByteHolder != nullptr) std::exchange(LFrameByteHolder, nullptr)->UnlockRange(kFrameByte, 1);
  if (FSoleWriter || !FWriterHeld) return;
  FHandle->UnlockRange(kWriterByte, 1);
  FWriterHeld = false;
}

void TQLVJournal::SetSoleWriter(bool value) {
  std::lock_guard<std::mutex> frame(FFrameMutex);
  FSoleWriter = value;
  FEmptied = false;
  if (!value && FHandle) ReleaseWriter();
}

void TQLVJournal::WriteJournal(int64_t pos, const std::vector<uint8_t>& bytes) {
  WriteJournal(pos, bytes.data(), bytes.size());
}

void TQLVJournal::WriteJournal(int64_t pos, const uint8_t* bytes, size_t count) {
  FDirtyEnd = std::max(FDirtyEnd, pos + static_cast<int64_t>(count));
  size_t written = 0;
  const bool ok = FHandle->Write(pos, bytes, count, written);
  if (!ok || written != count) {
    const int error = ok ? EIO : FHandle->LastError();
    RaiseQLV(50361, msg::SJournalCannotWrite, {FPath, error, OsErrorMessage(error)});
  }
}

void TQLVJournal::TruncateJournal(int64_t length) {
  if (!FHandle->SetSize(length)) {
    const int error = FHandle->LastError();
    RaiseQLV(50361, msg::SJournalCannotWrite, {FPath, error, OsErrorMessage(error)});
  }
  FDirtyEnd = std::min(FDirtyEnd, length);
}

int64_t TQLVJournal::EmptyFrom(int64_t pos) {
  int64_t size = 0;
  if (!FHandle->GetSize(size)) {
    const int error = FHandle->LastError();
    RaiseQLV(50362, msg::SJournalCannotRead, {FPath, error, OsErrorMessage(error)});
  }
  if (pos >= size) return size;
  if (size > kKeepLimit) {
    TruncateJournal(pos);
    return pos;
  }
  // Only the signature changes: any part of it that reaches the disk ends
  // the journal there, and none leaves the frame whole.
  static constexpr std::array<uint8_t, kSignature.size()> kSpoilt{};
  WriteJournal(pos, kSpoilt.data(), kSpoilt.size());
  return size;
}

void TQLVJournal::Scrub(int64_t from, int64_t length) {
  static constexpr std::array<uint8_t, 16384> kZeros{};
  const int64_t end = std::min(FDirtyEnd, length);
  for (int64_t pos = from + static_cast<int64_t>(kSignature.size()); pos < end;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(end - pos, static_cast<int64_t>(kZeros.size())));
    size_t written = 0;
    // The commit is durable already: a failure here only leaves old bytes
    // for the next emptying to zero.
    if (!FHandle->Write(pos, kZeros.data(), n, written) || written != n) return;
    pos += static_cast<int64_t>(n);
  }
  FDirtyEnd = std::min(FDirtyEnd, from);
}

void TQLVJournal::FlushJournal() {
  if (!FHandle->FlushData()) {
    const int error = FHandle->LastError();
    RaiseQLV(50361, msg::SJournalCannotWrite, {FPath, error, OsErrorMessage(error)});
  }
  FUnflushed = false;
  ++FFlushCount;
}

std::vector<TQLVJournal::TFrame> TQLVJournal::ParseFrames(TQLVJournalReader& in, const TQLVJournalFit& fit,
                                                          int64_t from, uint64_t previous) const {
  std::vector<TFrame> frames;
  auto refuse = [this](const std::string& why) { RaiseQLV(50363, msg::SJournalDoesNotFit, {FPath, why}); };
  int64_t pos = from;
  while (true) {
    uint8_t header[kHeaderSize];
    if (!in.Read(pos, header, kHeaderSize)) break;
    if (std::memcmp(header, kSignature.data(), kSignature.size()) != 0) break;
    if (DecodeFixed<uint32_t>(header + 32) != HeaderCrc(header, pos, previous)) break;
    if (frames.size() == kMaxFrames) refuse("too many frames");
    TFrame frame;
    frame.Start = pos;
    frame.Nonce = DecodeFixed<uint64_t>(header + 16);
    frame.StartLength = DecodeFixed<int64_t>(header + 24);
    if (DecodeFixed<uint32_t>(header + 8) != kVersion) refuse("unknown version");
    if (DecodeFixed<uint32_t>(header + 12) != fit.PageSize) refuse("another page size");
    if (frame.StartLength < fit.MinFileLength || frame.StartLength > kMaxStartLength)
      refuse("a starting length the database cannot have");
    const int64_t end = DecodeFixed<int64_t>(header + kMarkOffset);
    frame.Complete = end >= pos + kHeaderSize && end <= in.Size() &&
                     DecodeFixed<uint32_t>(header + 48) == MarkCrc(end, frame.Nonce);
    frame.BodyEnd = frame.Complete ? end : in.Size();
    // Every record that passes its checksum must lie within the file the
    // frame started from; one that does not is no record of this file.
    TRecord record;
    for (int64_t at = pos + kHeaderSize; ReadRecord(in, at, frame.BodyEnd, frame.Nonce, record);
         at += RecordSize(record)) {
      if (record.Offset < 0 || record.Offset > frame.StartLength - record.Length)
        refuse("a record past the end of the file");
    }
    frames.push_back(frame);
    if (!frame.Complete) break;
    previous = frame.Nonce;
    pos = end;
  }
  return frames;
}

int64_t TQLVJournal::KnownEnd(TQLVJournalReader& in) const {
  if (FKnownEnd <= 0) return 0;
  uint8_t header[kHeaderSize];
  // An emptied journal keeps its length and its old frames: the frame at
  // its start tells whether it is still the one these frames belong to.
  if (FKnownStart > 0) {
    if (!in.Read(0, header, kHeaderSize)) return 0;
    if (std::memcmp(header, kSignature.data(), kSignature.size()) != 0) return 0;
    if (DecodeFixed<uint32_t>(header + 32) != HeaderCrc(header, 0, 0)) return 0;
    if (DecodeFixed<uint64_t>(header + 16) != FKnownFirst) return 0;
  }
  if (!in.Read(FKnownStart, header, kHeaderSize)) return 0;
  if (std::memcmp(header, kSignature.data(), kSignature.size()) != 0) return 0;
  if (DecodeFixed<uint32_t>(header + 32) != HeaderCrc(header, FKnownStart, FKnownPrevious)) return 0;
  if (DecodeFixed<uint64_t>(header + 16) != FKnownNonce) return 0;
  const int64_t end = DecodeFixed<int64_t>(header + kMarkOffset);
  if (end != FKnownEnd || end > in.Size() || DecodeFixed<uint32_t>(header + 48) != MarkCrc(end, FKnownNonce)) return 0;
  return end;
}

void TQLVJournal::NoteFrames(const std::vector<TFrame>& frames, int64_t from) {
  for (size_t i = frames.size(); i-- > 0;) {
    if (!frames[i].Complete) continue;
    if (from == 0) FKnownFirst = frames[0].Nonce;
    // Parsed from a known end, the frame before the first is the known one.
    FKnownPrevious = i > 0 ? frames[i - 1].Nonce : (from == 0 ? 0 : FKnownNonce);
    FKnownStart = frames[i].Start;
    FKnownNonce = frames[i].Nonce;
    FKnownEnd = frames[i].BodyEnd;
    return;
  }
}

void TQLVJournal::PlayBack(QLVFileHandle& database, TQLVJournalReader& in, const std::vector<TFrame>& frames,
                           size_t first, int64_t journalStart) {
  const int64_t target = frames[first].StartLength;
  int64_t current = 0;
  auto fail = [this](int error) {
    RaiseQLV(50365, msg::SJournalPlaybackFailed, {FPath, error, OsErrorMessage(error)});
  };
  if (!database.GetSize(current)) fail(database.LastError());
  // Records may lengthen the file again where a frame cut it, but never by
  // more than the journal holds.
  if (target > current && target - current > in.Size())
    RaiseQLV(50363, msg::SJournalDoesNotFit, {FPath, std::string("a length past the end of the file")});
  TRecord record;
  for (size_t i = frames.size(); i-- > first;) {
    const TFrame& frame = frames[i];
    for (int64_t at = frame.Start + kHeaderSize; ReadRecord(in, at, frame.BodyEnd, frame.Nonce, record);
         at += RecordSize(record)) {
      // What lies past the oldest frame's starting length goes anyway.
      if (record.Offset >= target) continue;
      const auto count = static_cast<size_t>(std::min<int64_t>(record.Length, target - record.Offset));
      size_t written = 0;
      const bool ok = database.Write(record.Offset, record.Bytes.data(), count, written);
      if (!ok || written != count) fail(ok ? EIO : database.LastError());
    }
  }
  if (!database.GetSize(current)) fail(database.LastError());
  if (current != target && !database.SetSize(target)) fail(database.LastError());
  if (!database.Flush()) fail(database.LastError());
  ++FPlaybackCount;
  FResumable = false;
  if (journalStart < FKnownEnd) ForgetKnown();
  // Frames another process wrote lie within what was read.
  FDirtyEnd = std::max(FDirtyEnd, in.Size());
  const int64_t length = EmptyFrom(journalStart);
  FlushJournal();
  Scrub(journalStart, length);
}

TQLVRecoverResult TQLVJournal::Recover(QLVFileHandle& database, const TQLVJournalFit& fit, bool alone) {
  // Not alone: no need to take W for complete frames only.
  const std::function<bool()> answer = alone ? std::function<bool()>([] { return true; }) : nullptr;
  return Recover(database, fit, answer);
}

TQLVRecoverResult TQLVJournal::Recover(QLVFileHandle& database, const TQLVJournalFit& fit,
                                       const std::function<bool()>& alone) {
  if (!FHandle) return TQLVRecoverResult::Nothing;
  // A journal without a frame header at its start holds no frame, hot or
  // kept, when this process knows of no frame further on: the answer R and
  // W would give is the same, alone or not (frames are only ever found
  // from the first header on), and each statement of a reader looks here,
  // with one read (an empty journal reads as no header). Read without R
  // and W: a frame's header is flushed before the frame changes any
  // database byte, a dead writer's stays as it is, and a torn read of a
  // live writer's fails its checksum (a frame that changed nothing yet, or
  // whose writer's locks keep the caller out of what it changes). A long
  // journal without a frame is left for the next frame's end to cut.
  if (FKnownEnd <= 0 && !FrameAtStart()) return TQLVRecoverResult::Nothing;
  int64_t size = -1;
  if (FHandle->GetSize(size) && size == 0) return TQLVRecoverResult::Nothing;
  if (!FHandle->LockRange(kReaderByte, 1)) return TQLVRecoverResult::Busy;
  // W is tried before the journal is read: a writer ends its frame (and
  // empties the journal) under W alone, so frames read without W may be
  // gone, and their old bytes stale, once W comes free.
  // A sole writer holds W already, with no frame open.
  const bool tookWriter = !FWriterHeld && FHandle->LockRange(kWriterByte, 1);
  const bool haveWriter = FWriterHeld || tookWriter;
  try {
    TQLVJournalReader in(*FHandle, FPath);
    if (in.Size() == 0) {
      if (tookWriter) FHandle->UnlockRange(kWriterByte, 1);
      FHandle->UnlockRange(kReaderByte, 1);
      return TQLVRecoverResult::Nothing;
    }
    // Complete frames already seen need no second look unless all are
    // played back.
    const int64_t from = KnownEnd(in);
    std::vector<TFrame> frames;
    if (from < in.Size()) frames = ParseFrames(in, fit, from, FKnownNonce);
    NoteFrames(frames, from);
    const bool hot = !frames.empty() && !frames.back().Complete;
    const bool kept = from > 0 || (!frames.empty() && frames.front().Complete);
    TQLVRecoverResult result = TQLVRecoverResult::Nothing;
    if (hot || (kept && alone)) {
      const bool all = haveWriter && alone && alone();
      if (!haveWriter) {
        // A writer whose frame goes on holds F; without it the frame's
        // writer is dying, its table locks gone already, or another
        // process is about to play the frame back.
        if (hot) result = database.IsRangeLocked(kFrameByte, 1) ? TQLVRecoverResult::LiveWriter : TQLVRecoverResult::Busy;
      } else if (FReadOnly) {
        if (hot) RaiseQLV(50364, msg::SJournalHotReadOnly, {FPath});
      } else if (hot || all) {
        if (all && from > 0) frames = ParseFrames(in, fit, 0, 0);
        const size_t first = all ? 0 : frames.size() - 1;
        PlayBack(database, in, frames, first, frames[first].Start);
        result = TQLVRecoverResult::PlayedBack;
      }
    } else if (frames.empty() && from == 0 && !FReadOnly && haveWriter && in.Size() > kKeepLimit) {
      // An emptied journal, or one whose only frame never got its header
      // out (it changed nothing): there is nothing to keep, and a long one
      // goes.
      FResumable = false;
      ForgetKnown();
      TruncateJournal(0);
      FlushJournal();
    }
    if (tookWriter) FHandle->UnlockRange(kWriterByte, 1);
    FHandle->UnlockRange(kReaderByte, 1);
    return result;
  } catch (...) {
    if (tookWriter) FHandle->UnlockRange(kWriterByte, 1);
    FHandle->UnlockRange(kReaderByte, 1);
    throw;
  }
}

bool TQLVJournal::MayHoldFrames() {
  if (!FHandle) return false;
  return FFrameOpen || FResumable || FKnownEnd > 0 || FrameAtStart();
}

bool TQLVJournal::FrameAtStart() {
  uint8_t header[kHeaderSize];
  size_t done = 0;
  // A failing read is for the locked way to report.
  if (!FHandle->Read(0, header, kHeaderSize, done)) return true;
  return done == kHeaderSize && std::memcmp(header, kSignature.data(), kSignature.size()) == 0 &&
         DecodeFixed<uint32_t>(header + 32) == HeaderCrc(header, 0, 0);
}

bool TQLVJournal::EnterAndCheckAlone() {
  if (!FHandle) return false;
  int32_t own = -1;
  for (int32_t i = 0; i < kPresenceSlots && own < 0; ++i)
    if (FHandle->LockRange(kPresenceByte + i, 1)) own = i;
  if (own < 0) return false;
  const bool before = own > 0 && FHandle->IsRangeLocked(kPresenceByte, own);
  const bool after = own + 1 < kPresenceSlots &&
                     FHandle->IsRangeLocked(kPresenceByte + own + 1, kPresenceSlots - own - 1);
  return !before && !after;
}

void TQLVJournal::Discard() {
  RequireOpen();
  FResumable = false;
  ForgetKnown();
  TruncateJournal(0);
  FlushJournal();
}

bool TQLVJournal::KeptFrameIsLast() {
  // Only a frame that reached the journal, marked complete, can be found
  // again; one that wrote nothing may have been written over.
  if (!FHeaderWritten || !FMarked || FKnownStart != FFrameStart || FKnownNonce != FNonce) return false;
  TQLVJournalReader in(*FHandle, FPath);
  // Emptied, cut or played back since: its header or mark is gone.
  if (KnownEnd(in) != FAppendPos) return false;
  // A frame of another process after it chains from its nonce.
  uint8_t header[kHeaderSize];
  if (!in.Read(FAppendPos, header, kHeaderSize)) return true;
  return std::memcmp(header, kSignature.data(), kSignature.size()) != 0 ||
         DecodeFixed<uint32_t>(header + 32) != HeaderCrc(header, FAppendPos, FNonce);
}

bool TQLVJournal::TryLockByte(int64_t offset) {
  if (FHandle->LockRange(offset, 1)) return true;
  // Only a lock held elsewhere is worth waiting for: a failing file would
  // keep every waiter spinning through its whole lock budget.
  const int error = FHandle->LastError();
  if (error == EAGAIN) return false;
  RaiseQLV(50445, msg::SCannotLockFileRange, {1, offset, FPath, error, OsErrorMessage(error)});
}

bool TQLVJournal::TryBeginFrame(QLVFileHandle& database, const TQLVJournalFit& fit, bool resume, bool othersWrite,
                                int64_t zerosFrom) {
  RequireOpen();
  if (FFrameOpen && FOwner == std::this_thread::get_id()) RaiseQLV(50367, msg::SJournalFrameOpen, {FPath});
  if (!FFrameMutex.try_lock()) return false;
  try {
    if (!TakeWriter(database)) {
      FFrameMutex.unlock();
      return false;
    }
  } catch (...) {
    FFrameMutex.unlock();
    throw;
  }
  bool resumed = false;
  try {
    // Nobody else writes this journal, or nobody did since: the kept frame
    // goes on.
    resumed = resume && FResumable && LDatabase == &database && (!othersWrite || KeptFrameIsLast());
  } catch (...) {
    FResumable = false;
    ReleaseWriter();
    FFrameMutex.unlock();
    throw;
  }
  if (resumed) {
    FEmptied = false;
    FWriteFailed = false;
    FOwner = std::this_thread::get_id();
    ++FFrameSerial;
    FFrameOpen = true;
    return true;
  }
  FResumable = false;
  // What this sole writer emptied nobody wrote since: nothing to look at.
  const bool emptied = FSoleWriter && FEmptied;
  FEmptied = false;
  try {
    if (!emptied && !TryLockByte(kReaderByte)) {
      ReleaseWriter();
      FFrameMutex.unlock();
      return false;
    }
  } catch (...) {
    ReleaseWriter();
    FFrameMutex.unlock();
    throw;
  }
  const uint64_t playbacks = FPlaybackCount;
  try {
    std::optional<TQLVJournalReader> reader;
    if (!emptied) reader.emplace(*FHandle, FPath);
    // The new frame goes after the complete frames; what lies past them
    // (an emptied journal's old frames) is written over or ignored.
    int64_t start = 0;
    uint64_t previous = 0;
    if (reader && reader->Size() > 0) {
      TQLVJournalReader& in = *reader;
      const int64_t from = KnownEnd(in);
      const uint64_t knownNonce = FKnownNonce;
      const std::vector<TFrame> frames =
          from < in.Size() ? ParseFrames(in, fit, from, knownNonce) : std::vector<TFrame>();
      NoteFrames(frames, from);
      start = from;
      previous = from > 0 ? knownNonce : 0;
      for (const TFrame& frame : frames) {
        if (!frame.Complete) {
          // We hold W, so the writer of this unfinished frame is gone.
          PlayBack(database, in, frames, frames.size() - 1, frame.Start);
          break;
        }
        start = frame.BodyEnd;
        previous = frame.Nonce;
      }
    }
    int64_t length = 0;
    if (!database.GetSize(length)) {
      const int error = database.LastError();
      RaiseQLV(50368, msg::SJournalReadDatabase, {FPath, error, OsErrorMessage(error)});
    }
    if (!emptied) FHandle->UnlockRange(kReaderByte, 1);
    LDatabase = &database;
    FFit = fit;
    FNonce = NewNonce();
    // A playback just now may have cut the file below what the caller saw.
    FStartLength = zerosFrom >= 0 && zerosFrom < length && FPlaybackCount == playbacks ? zerosFrom : length;
    FStartFileLength = length;
    FFrameStart = start;
    FPreviousNonce = previous;
    FAppendPos = start + kHeaderSize;
    FHeaderWritten = false;
    FMarked = false;
    FKept.Clear();
    ForgetPromised();
    FPending.clear();
    FWriteFailed = false;
    FOwner = std::this_thread::get_id();
    ++FFrameSerial;
    FFrameOpen = true;
    return true;
  } catch (...) {
    if (!emptied) FHandle->UnlockRange(kReaderByte, 1);
    ReleaseWriter();
    FFrameMutex.unlock();
    throw;
  }
}

void TQLVJournal::Protect(int64_t offset, int64_t count, const uint8_t* bytes) {
  RequireFrame();
  const int64_t begin = std::max<int64_t>(offset, 0);
  const int64_t end = count > FStartLength - offset ? FStartLength : offset + count;
  if (begin >= end) return;
  // The same bytes named again (a commit names its pages before it writes
  // each): what they change is kept already.
  auto promised = bytes != nullptr ? FPromised.find(offset) : FPromised.end();
  if (promised != FPromised.end() && promised->second.second == count &&
      std::memcmp(FPromisedBytes.data() + promised->second.first, bytes, static_cast<size_t>(count)) == 0) {
    return;
  }
  if (promised != FPromised.end()) FPromised.erase(promised);
  // Compared all the same: what the changes keep is the journal's size.
  const bool remember =
      bytes != nullptr && static_cast<int64_t>(FPromisedBytes.size()) + count <= kMaxPromisedBytes;
  // Keeps [from, to) of the database, read now: a byte no earlier range of
  // the frame covers still holds what it held when the frame began.
  auto keepRun = [this, bytes](int64_t from, const uint8_t* old, uint32_t n) {
    // A frame's first records go out with room for its header before them.
    if (FPending.empty() && !FHeaderWritten) FPending.resize(kHeaderSize);
    // Appended, not sized first: a frame's records are megabytes that
    // would be zeroed only to be overwritten.
    uint8_t head[kRecordHeadSize];
    EncodeFixed<int64_t>(head, from);
    EncodeFixed<uint32_t>(head + 8, n);
    uint8_t tail[kRecordTailSize];
    EncodeFixed<uint32_t>(tail, RecordCrc(old, n, from, FNonce));
    FPending.insert(FPending.end(), head, head + kRecordHeadSize);
    FPending.insert(FPending.end(), old, old + n);
    FPending.insert(FPending.end(), tail, tail + kRecordTailSize);
    if (bytes != nullptr) FKept.Add(from, from + n);
    if (FPending.size() >= kPendingChunk) {
      try {
        WritePending();
      } catch (...) {
        FWriteFailed = true;
        throw;
      }
    }
  };
  // With the new bytes known only the runs that change are kept, and only
  // they count as kept: a byte the write leaves as it was still holds its
  // old value afterwards, for a later write of this frame to keep if that
  // one changes it. A torn write leaves each byte old or new, and either
  // is the old one there.
  auto keep = [&](int64_t from, int64_t to) {
    while (from < to) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(to - from, kMaxRecordLength));
      const uint8_t* old = nullptr;
      uint32_t got = 0;
      if (from >= FWantStart && from < FWantEnd) LoadAhead(from);
      // Only a stretch read ahead whole, as its own read would give it:
      // the records stay those of reads of each range.
      if (from >= FAheadStart && from < FAheadEnd && (n <= FAheadEnd - from || FAheadToEnd)) {
        old = FAhead.data() + (from - FAheadStart);
        got = static_cast<uint32_t>(std::min<int64_t>(n, FAheadEnd - from));
      } else {
        FReadBuffer.resize(n);
        size_t done = 0;
        if (!LDatabase->Read(from, FReadBuffer.data(), n, done)) {
          const int error = LDatabase->LastError();
          RaiseQLV(50368, msg::SJournalReadDatabase, {FPath, error, OsErrorMessage(error)});
        }
        // The file may be shorter than it was: nothing past its end to keep.
        if (done == 0) return;
        old = FReadBuffer.data();
        got = static_cast<uint32_t>(done);
      }
      if (bytes == nullptr) {
        keepRun(from, old, got);
      } else {
        const uint8_t* now = bytes + (from - offset);
        for (uint32_t i = FirstDifference(old, now, 0, got); i < got;) {
          const uint32_t runEnd = RunEnd(old, now, i, got);
          keepRun(from + i, old + i, runEnd - i);
          i = FirstDifference(old, now, runEnd, got);
        }
      }
      from += got;
    }
  };
  // The gaps of [begin, end) that no earlier range of this frame covers,
  // taken before any run of them is marked.
  FGaps.clear();
  FKept.Gaps(begin, end, FGaps);
  for (const auto& [from, to] : FGaps) keep(from, to);
  if (bytes == nullptr) {
    // A range kept whole already, as a commit names its pages again, adds
    // nothing.
    if (!FGaps.empty()) FKept.Add(begin, end);
    return;
  }
  if (!remember) return;
  // Only the exact range is remembered; a write that overlaps it otherwise
  // compares with the file again. One buffer for all: a frame names many
  // pages.
  if (FPromisedBytes.capacity() < static_cast<size_t>(kMaxPromisedBytes)) {
    FPromisedBytes.reserve(static_cast<size_t>(kMaxPromisedBytes));
  }
  const size_t at = FPromisedBytes.size();
  FPromisedBytes.insert(FPromisedBytes.end(), bytes, bytes + count);
  FPromised[offset] = {at, count};
}

void TQLVJournal::ReadAhead(int64_t offset, int64_t count) {
  RequireFrame();
  EndReadAhead();
  const int64_t begin = std::max<int64_t>(offset, 0);
  const int64_t end = count > FStartLength - offset ? FStartLength : offset + count;
  if (begin >= end) return;
  FWantStart = begin;
  FWantEnd = begin + std::min(end - begin, kReadAheadLimit);
}

void TQLVJournal::EndReadAhead() {
  FWantEnd = FWantStart;
  FAheadEnd = FAheadStart;
}

void TQLVJournal::LoadAhead(int64_t from) {
  // Ranges named again, kept or promised already, read nothing: only the
  // first that needs old bytes reads, and from itself on.
  const auto n = static_cast<size_t>(FWantEnd - from);
  FWantEnd = FWantStart;
  FAheadEnd = FAheadStart;
  // Grown only: a resize zeroes what it adds, at every run length anew.
  if (FAhead.size() < n) FAhead.resize(n);
  size_t done = 0;
  // A failed read leaves each range to its own read, which reports it.
  if (!LDatabase->Read(from, FAhead.data(), n, done)) return;
  FAheadStart = from;
  FAheadEnd = from + static_cast<int64_t>(done);
  FAheadToEnd = done < n;
}

void TQLVJournal::ForgetPromised() {
  EndReadAhead();
  FPromised.clear();
  FPromisedBytes.clear();
}

void TQLVJournal::TKeptRanges::Clear() {
  FBlocks.clear();
  FLastBlock = -1;
  LLastRuns = nullptr;
}

void TQLVJournal::TKeptRanges::Add(int64_t from, int64_t to) {
  while (from < to) {
    const int64_t block = from >> kBlockShift;
    const int64_t base = block << kBlockShift;
    const auto a = static_cast<uint32_t>(from - base);
    const auto b = static_cast<uint32_t>(std::min(to - base, kBlockSize));
    if (block != FLastBlock) {
      LLastRuns = &FBlocks[block];
      FLastBlock = block;
    }
    TRuns& runs = *LLastRuns;
    if (runs.empty() || a > runs.back().second) {
      // The common case: past the last range of the block.
      runs.emplace_back(a, b);
    } else {
      // The first range that ends at or after `a`, and every one after it
      // that starts at or before `b`, become one.
      auto first = std::lower_bound(runs.begin(), runs.end(), a,
                                    [](const std::pair<uint32_t, uint32_t>& r, uint32_t v) { return r.second < v; });
      auto last = first;
      uint32_t lo = a;
      uint32_t hi = b;
      for (; last != runs.end() && last->first <= b; ++last) {
        lo = std::min(lo, last->first);
        hi = std::max(hi, last->second);
      }
      if (first == last) {
        runs.insert(first, {a, b});
      } else {
        *first = {lo, hi};
        runs.erase(first + 1, last);
      }
    }
    from = base + b;
  }
}

void TQLVJournal::TKeptRanges::Gaps(int64_t begin, int64_t end,
                                     std::vector<std::pair<int64_t, int64_t>>& gaps) const {
  int64_t pos = begin;
  for (auto it = FBlocks.lower_bound(begin >> kBlockShift); it != FBlocks.end() && (it->first << kBlockShift) < end;
       ++it) {
    const int64_t base = it->first << kBlockShift;
    const TRuns& runs = it->second;
    // The first range that ends past `pos`.
    auto r = std::upper_bound(runs.begin(), runs.end(), pos - base,
                              [](int64_t v, const std::pair<uint32_t, uint32_t>& run) { return v < run.second; });
    for (; r != runs.end(); ++r) {
      const int64_t runFrom = base + r->first;
      if (runFrom >= end) break;
      if (runFrom > pos) gaps.emplace_back(pos, runFrom);
      pos = std::max(pos, base + r->second);
      if (pos >= end) return;
    }
  }
  if (pos < end) gaps.emplace_back(pos, end);
}

void TQLVJournal::WritePending() {
  const size_t head = FHeaderWritten ? 0 : static_cast<size_t>(kHeaderSize);
  if (FPending.size() <= head) return;
  // Unflushed, these records are only a promise: no byte they keep is
  // overwritten before SyncPending flushed them.
  if (FHeaderWritten) {
    WriteJournal(FAppendPos, FPending);
  } else {
    EncodeHeader(FPending.data(), FFit.PageSize, FNonce, FStartLength, FFrameStart, FPreviousNonce);
    WriteJournal(FFrameStart, FPending);
    FHeaderWritten = true;
  }
  FUnflushed = true;
  if (FMarked) {
    // A resumed frame is open again until it ends: a crash within it
    // leaves it hot.
    if (FKnownStart == FFrameStart) ForgetKnown();
    WriteMark(0);
    FMarked = false;
  }
  FAppendPos += static_cast<int64_t>(FPending.size() - head);
  FPending.clear();
}

void TQLVJournal::SyncPending() {
  RequireFrame();
  try {
    WritePending();
    if (FUnflushed) FlushJournal();
  } catch (...) {
    FWriteFailed = true;
    throw;
  }
}

void TQLVJournal::EndFrame(bool databaseFlushed) {
  RequireFrame();
  FPending.clear();
  FResumable = false;
  try {
    if (databaseFlushed) {
      // The database's flush covers this frame and every complete one
      // before it, whoever wrote them.
      if (FHeaderWritten || FFrameStart > 0) {
        ForgetKnown();
        const int64_t length = EmptyFrom(0);
        FlushJournal();
        Scrub(0, length);
      }
      FEmptied = FSoleWriter;
    } else {
      if (FHeaderWritten) {
        // A resumed frame that wrote no records keeps the mark it has.
        if (!FMarked) WriteMark(FAppendPos);
        FMarked = true;
        if (FFrameStart == 0) FKnownFirst = FNonce;
        FKnownPrevious = FPreviousNonce;
        FKnownStart = FFrameStart;
        FKnownNonce = FNonce;
        FKnownEnd = FAppendPos;
      }
      FResumable = !FWriteFailed;
    }
  } catch (...) {
    FResumable = false;
    ReleaseFrameLocks();
    throw;
  }
  ReleaseFrameLocks();
}

void TQLVJournal::WriteMark(int64_t end) {
  uint8_t mark[12];
  EncodeFixed<int64_t>(mark, end);
  EncodeFixed<uint32_t>(mark + 8, MarkCrc(end, FNonce));
  WriteJournal(FFrameStart + kMarkOffset, std::vector<uint8_t>(mark, mark + sizeof mark));
}

void TQLVJournal::RollbackFrame() {
  RequireFrame();
  FPending.clear();
  FResumable = false;
  try {
    if (FHeaderWritten) {
      TQLVJournalReader in(*FHandle, FPath);
      // This frame fits whatever the file's length was when it began.
      const TQLVJournalFit fit{FFit.PageSize, std::min(FFit.MinFileLength, FStartLength)};
      // The frames before this one are none of its business.
      const std::vector<TFrame> frames = ParseFrames(in, fit, FFrameStart, FPreviousNonce);
      if (frames.empty() || frames.back().Start != FFrameStart)
        RaiseQLV(50363, msg::SJournalDoesNotFit, {FPath, std::string("the open frame is gone")});
      PlayBack(*LDatabase, in, frames, frames.size() - 1, FFrameStart);
    } else {
      // Nothing below the starting length changed: only what was added goes.
      int64_t length = 0;
      auto fail = [this] {
        const int error = LDatabase->LastError();
        RaiseQLV(50365, msg::SJournalPlaybackFailed, {FPath, error, OsErrorMessage(error)});
      };
      if (!LDatabase->GetSize(length)) fail();
      if (length != FStartLength && !LDatabase->SetSize(FStartLength)) fail();
      if (!LDatabase->Flush()) fail();
      ++FPlaybackCount;
    }
  } catch (...) {
    ReleaseFrameLocks();
    throw;
  }
  ReleaseFrameLocks();
}

}  // namespace qlv
