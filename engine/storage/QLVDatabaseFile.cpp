#include "engine/storage/QLVDatabaseFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVLockWait.h"
#include "engine/base/QLVMessages.h"
#include "engine/storage/QLVDiskMessages.h"
#include "engine/storage/QLVJournalMessages.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The signature search reads the file in blocks of this size.
constexpr int64_t kScanBlockSize = 4096;
constexpr double kMinDBVersion = 5.0;
constexpr double kMaxDBVersion = 99.999999;
// Frames kept without a flush of the file pile up in the journal until a
// commit's flush covers them; past this length the write that ends one
// flushes the file itself, so the journal, and each look at it, stay short.
constexpr int64_t kKeptFramesLimit = INT64_C(1) << 20;
// Writes an exclusive file holds back in memory; past this many bytes they
// go to the file in a frame of their own.
constexpr int64_t kDeferredLimit = INT64_C(1) << 20;

}  // namespace

TQLVDatabaseFile::TQLVDatabaseFile(QLVFileSystem& fileSystem) : LFileSystem(&fileSystem) {}

TQLVDatabaseFile::~TQLVDatabaseFile() {
  // An open frame stays in the journal, hot once its W lock goes.
  FJournal.reset();
  if (FHandle) FHandle->Close();
}

std::string TQLVDatabaseFile::NativePath() const {
  return FFileNameUnicode.empty() ? PathFromAnsi(FFileName) : PathFromWide(FFileNameUnicode);
}

void TQLVDatabaseFile::Adopt(std::unique_ptr<QLVFileHandle> handle, bool exclusive) {
  LReadAhead = nullptr;
  if (handle && exclusive) {
    auto layer = std::make_unique<TQLVReadAheadFile>(std::move(handle));
    LReadAhead = layer.get();
    handle = std::move(layer);
  }
  DropViews();
  FViewsRefused = false;
  FHandle = std::move(handle);
}

std::string TQLVDatabaseFile::AnsiNameText() const { return PathFromAnsi(FFileName); }

void TQLVDatabaseFile::CheckOpened(const char* operation) const {
  if (!FIsOpened) RaiseQLV(30376, msg::SOperationOnClosedFile, {operation});
}

void TQLVDatabaseFile::CheckClosed(const char* operation) const {
  if (FIsOpened) RaiseQLV(30377, msg::SOperationOnOpenedFile, {operation});
}

void TQLVDatabaseFile::CreateAndOpenFile(const std::string& fileName, const std::u16string& fileNameUnicode) {
  CheckClosed("CreateFile");
  if (fileName.empty() && fileNameUnicode.empty()) RaiseQLV(30374, msg::SBlankFileName);
  FFileName = fileName;
  FFileNameUnicode = fileNameUnicode;
  FAccessMode = TQLVAccessMode::amReadWrite;
  FShareMode = TQLVShareMode::smExclusive;
  int error = 0;
  Adopt(LFileSystem->Create(NativePath(), error), true);
  if (!FHandle) RaiseQLV(30361, msg::SCannotCreateDBFile, {AnsiNameText(), error, OsErrorMessage(error)});
  FIsOpened = true;
  FPosition = 0;
  FSize = 0;
}

void TQLVDatabaseFile::OpenFile(const std::string& fileName, const std::u16string& fileNameUnicode,
                                TQLVAccessMode& accessMode, TQLVShareMode& shareMode, bool skipExistsCheck) {
  CheckClosed("OpenFile");
  FFileName = fileName;
  FFileNameUnicode = fileNameUnicode;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  if (FAccessMode != TQLVAccessMode::amReadOnly && FAccessMode != TQLVAccessMode::amReadWrite)
    RaiseQLV(30366, msg::SUnknownAccessMode, {static_cast<int32_t>(FAccessMode)});
  if (FShareMode != TQLVShareMode::smExclusive && FShareMode != TQLVShareMode::smShared)
    RaiseQLV(30367, msg::SUnknownShareMode, {static_cast<int32_t>(FShareMode)});
  const std::string path = NativePath();
  const bool exclusive = FShareMode == TQLVShareMode::smExclusive;
  auto access = [](TQLVAccessMode mode) {
    return mode == TQLVAccessMode::amReadOnly ? QLVFileAccess::ReadOnly : QLVFileAccess::ReadWrite;
  };
  int error = 0;
  std::unique_ptr<QLVFileHandle> handle = LFileSystem->Open(path, access(FAccessMode), exclusive, error);
  if (!handle && FAccessMode == TQLVAccessMode::amReadWrite) {
    FAccessMode = TQLVAccessMode::amReadOnly;
    handle = LFileSystem->Open(path, access(FAccessMode), exclusive, error);
  }
  Adopt(std::move(handle), exclusive);
  if (!FHandle) {
    // A missing file is told apart only when the open fails: the open
    // itself answers for a file that is there.
    const std::string bothNames = AnsiNameText() + WideToUtf8(FFileNameUnicode);
    if (!skipExistsCheck && !LFileSystem->Exists(path)) RaiseQLV(11351, msg::SDatabaseFileNotExists, {bothNames});
    RaiseQLV(30364, msg::SCannotOpenDBFile, {bothNames, error, OsErrorMessage(error)});
  }
  int64_t size = 0;
  if (!FHandle->SizeAtOpen(size)) {
    error = FHandle->LastError();
    FHandle->Close();
    FHandle.reset();
    LReadAhead = nullptr;
    RaiseQLV(30371, msg::SCannotGetFileSize, {AnsiNameText(), error, OsErrorMessage(error)});
  }
  FIsOpened = true;
  FPosition = 0;
  FSize = size;
  accessMode = FAccessMode;
  shareMode = FShareMode;
}

void TQLVDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  if (FrameDepth() > 0) AbortFrame();
  if (FJournalOpen && FRefusal == 0 && FAccessMode == TQLVAccessMode::amReadWrite) {
    // A clean close leaves nothing to undo: what the kept frames cover is
    // flushed and the journal emptied, unless another writer is in a frame.
    // A shared file's journal that holds no frame and no held writes has
    // nothing to cover: every commit flushed its own writes, and the bytes
    // written beside frames (lock and session bytes) outlive no process.
    const bool nothingKept = FShareMode == TQLVShareMode::smShared && !Shadowing() && !FJournal->MayHoldFrames();
    try {
      if (!nothingKept && FJournal->TryBeginFrame(*FHandle, FJournalFit)) {
        if (Shadowing()) SyncFrame();
        FlushBeforeEmptying();
        FJournal->EndFrame(true);
      }
    } catch (const EQLVException&) {
      // the kept frames stay, and a frame cut off while it wrote the held
      // writes is hot: the next open plays them back
    }
  }
  ClearDeferred();
  FCheckedHeaderAt = -1;
  FJournal.reset();
  FJournalOpen = false;
  FGrowthStep = 0;
  FZerosFrom = -1;
  FRefusal = 0;
  DropViews();
  const bool closed = FHandle->Close();
  const int error = FHandle->LastError();
  FHandle.reset();
  LReadAhead = nullptr;
  FIsOpened = false;
  if (!closed) RaiseQLV(30365, msg::SCannotCloseDBFile, {AnsiNameText(), error, OsErrorMessage(error)});
}

void TQLVDatabaseFile::DeleteFile() {
  CheckClosed("DeleteFile");
  const std::string path = NativePath();
  int error = 0;
  if (!LFileSystem->Delete(path, error))
    RaiseQLV(30362, msg::SCannotDeleteDBFile, {path, error, OsErrorMessage(error)});
}

void TQLVDatabaseFile::RenameFile(const std::string& oldFileName, const std::string& newFileName) {
  int error = 0;
  if (!LFileSystem->Rename(PathFromAnsi(oldFileName), PathFromAnsi(newFileName), error)) {
    RaiseQLV(30378, msg::SCannotRenameFile,
             {PathFromAnsi(oldFileName), PathFromAnsi(newFileName), error, OsErrorMessage(error)});
  }
}

void TQLVDatabaseFile::Seek(int64_t position, int32_t errorCode) {
  if (position < 0) {
    RaiseQLV(errorCode != 0 ? errorCode : 30372, msg::SCannotSetFilePosition,
             {position, AnsiNameText(), FPosition, KnownSize()});
  }
  FPosition = position;
}

int64_t TQLVDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  return FPosition;
}

void TQLVDatabaseFile::SetPosition(int64_t position) {
  CheckOpened("SetPosition");
  Seek(position, 30372);
}

const QLVFileView* TQLVDatabaseFile::ViewOf(int64_t pos, int32_t count) {
  const int64_t start = pos >= 0 ? pos - pos % kViewSpan : -1;
  if (FViewsRefused || start < 0 || count <= 0 || pos + count > start + kViewSpan ||
      (Shadowing() && HoldsAny(pos, count))) {
    return nullptr;
  }
  // A scan looks at one state slot row after row: the last view first.
  if (FLastView != nullptr && FLastViewStart == start) return FLastView;
  TLookedSpan& span = FViews[start];
  if (span.View == nullptr) {
    // The first looks at a span, and live writes to it, go by a read or a
    // write: a view costs a size check, a mapping, a page fault and an
    // unmapping at the close, some five reads, and pays only for a span
    // used again and again. An open and its first lookup use each of a few
    // spans a few times.
    if (++span.Looks < kLooksBeforeView) return nullptr;
    // A view is made only of bytes the file holds: a load beyond its end
    // would stop the process.
    int64_t size = 0;
    if (!FHandle->GetSize(size) || start + kViewSpan > size) return nullptr;
    // Writable where the handle writes, so the live bytes of lock files go
    // through the view too (WriteLive).
    std::unique_ptr<QLVFileView> view =
        FHandle->MapView(start, static_cast<size_t>(kViewSpan), FAccessMode == TQLVAccessMode::amReadWrite);
    if (view == nullptr) {
      FViewsRefused = true;
      return nullptr;
    }
    span.View = std::move(view);
  }
  FLastViewStart = start;
  FLastView = span.View.get();
  FLastSpan = &span;
  return FLastView;
}

void TQLVDatabaseFile::DropViews() {
  // Before anything is unmapped: a placed look checks it before each copy.
  FViewsEpoch.fetch_add(1, std::memory_order_acq_rel);
  FLastView = nullptr;
  FLastSpan = nullptr;
  FViews.clear();
  FKeptViews.clear();
}

void TQLVDatabaseFile::DropViewsPast(int64_t size) {
  FLastView = nullptr;
  FLastSpan = nullptr;
  bool placed = false;
  for (auto it = FViews.begin(); it != FViews.end();) {
    if (it->first + kViewSpan <= size) {
      ++it;
      continue;
    }
    if (it->second.Placed && it->second.View != nullptr) {
      FKeptViews.push_back(std::move(it->second.View));
      placed = true;
    }
    it = FViews.erase(it);
  }
  // A placed look into bytes past the end would stop the process at its
  // next copy: placed looks from before fail, and look again.
  if (placed) FViewsEpoch.fetch_add(1, std::memory_order_acq_rel);
}

void TQLVDatabaseFile::AfterPlayback() {
  GetSize();
  DropViewsPast(FSize);
}

void TQLVDatabaseFile::LookAt(void* buffer, int32_t count, int64_t pos, int32_t errorCode, TQLVPlacedLook* place) {
  CheckOpened("LookAt");
  if (place != nullptr) *place = {};
  const QLVFileView* view = ViewOf(pos, count);
  if (view == nullptr) {
    ReadBuffer(buffer, count, pos, errorCode);
    return;
  }
  if (place != nullptr && FShareMode == TQLVShareMode::smShared) {
    FLastSpan->Placed = true;
    *place = {view->Data() + (pos % kViewSpan), &FViewsEpoch, FViewsEpoch.load(std::memory_order_acquire), count};
  }
  // Each call loads afresh (the view is shared with the processes that
  // write the file); a torn copy is the caller's to judge, as a read's is.
  std::atomic_thread_fence(std::memory_order_acquire);
  std::memcpy(buffer, const_cast<const uint8_t*>(view->Data()) + (pos % kViewSpan), static_cast<size_t>(count));
}

void TQLVDatabaseFile::WriteLive(const void* buffer, int32_t count, int64_t pos, int32_t errorCode) {
  CheckOpened("WriteBuffer");
  // Held writes are shadowed by a write, which the plain write handles.
  const QLVFileView* view = Shadowing() ? nullptr : ViewOf(pos, count);
  volatile uint8_t* to = view != nullptr ? view->WritableData() : nullptr;
  if (to == nullptr) {
    WriteBuffer(buffer, count, pos, errorCode, false, false);
    return;
  }
  std::memcpy(const_cast<uint8_t*>(to) + (pos % kViewSpan), buffer, static_cast<size_t>(count));
  // Stored before the lock call that follows lets another process look.
  std::atomic_thread_fence(std::memory_order_release);
  int error = 0;
  SettleWrite(pos, count, true, static_cast<size_t>(count), error);
}

int64_t TQLVDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  int64_t size = 0;
  if (!FHandle->GetSize(size)) {
    const int error = FHandle->LastError();
    RaiseQLV(30371, msg::SCannotGetFileSize, {AnsiNameText(), error, OsErrorMessage(error)});
  }
  FSize = size;
  return Shadowing() ? std::max(size, FDeferredEnd) : size;
}

void TQLVDatabaseFile::SetSize(int64_t size) {
  CheckOpened("SetSize");
  // A view inside the new length stays good; one reaching past it would
  // stop the process at a load.
  DropViewsPast(size);
  Seek(size, 30372);
  if (FJournalOpen) {
    CheckWritable();
    // The cut comes after the writes held back, as it did in time.
    if (Shadowing()) {
      if (FJournal->FrameOpen()) {
        SyncFrame();
      } else {
        MaterializeDeferred();
      }
    }
    const int64_t current = GetSize();
    ProtectRange(size, current - size, nullptr);
  }
  FZerosFrom = -1;
  if (!FHandle->SetSize(size)) {
    const int error = FHandle->LastError();
    if (FImplicitFrame) EndJournalFrame(false);
    RaiseQLV(30370, msg::SCannotTruncateFile, {AnsiNameText(), size, error, OsErrorMessage(error)});
  }
  FSize = size;
  FUnflushed = true;
  if (FImplicitFrame) EndJournalFrame(true);
}

void TQLVDatabaseFile::ReadBuffer(void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool /*doLock*/) {
  CheckOpened("ReadBuffer");
  // Only a read that reaches a held write, or past the file's end, needs
  // them.
  if (Shadowing() && pos >= 0 && count > 0 && count <= INT64_MAX - pos &&
      (pos + count > FSize || HoldsAny(pos, count))) {
    ReadShadowed(buffer, count, pos, errorCode);
    return;
  }
  ReadPlain(buffer, count, pos, errorCode);
}

void TQLVDatabaseFile::ReadPlain(void* buffer, int64_t count, int64_t pos, int32_t errorCode) {
  // Another process may have lengthened the file since its length was
  // last seen, so a range past that length looks again before refusing.
  if (pos >= 0 && count > FSize - pos) GetSize();
  if (pos >= 0 && count > FSize - pos) RaiseQLV(11673, msg::SReadBeyondEOF, {pos, count, FSize});
  if (count < 0) {
    RaiseQLV(errorCode, msg::SCannotReadFromFile,
             {AnsiNameText(), pos, count, FPosition, KnownSize(), EINVAL, OsErrorMessage(EINVAL)});
  }
  Seek(pos, errorCode);
  size_t done = 0;
  bool ok = LReadAhead != nullptr ? LReadAhead->ReadPage(pos, buffer, static_cast<size_t>(count), done)
                                  : FHandle->Read(pos, buffer, static_cast<size_t>(count), done);
  int error = ok ? 0 : FHandle->LastError();
  FPosition = pos + static_cast<int64_t>(done);
  if (ok && done != static_cast<size_t>(count)) {
    // The file shrank under us: the length changed since it was checked.
    int64_t size = 0;
    if (FHandle->GetSize(size)) FSize = size;
    if (count > FSize - pos) RaiseQLV(11673, msg::SReadBeyondEOF, {pos, count, FSize});
    ok = false;
    error = EIO;
  }
  if (!ok) {
    RaiseQLV(errorCode, msg::SCannotReadFromFile,
             {AnsiNameText(), pos, count, FPosition, KnownSize(), error, OsErrorMessage(error)});
  }
}

void TQLVDatabaseFile::WriteBuffer(const void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool /*doLock*/,
                                   bool journaled) {
  CheckOpened("WriteBuffer");
  if (count < 0) {
    RaiseQLV(errorCode, msg::SCannotWriteToFile,
             {AnsiNameText(), pos, count, FPosition, KnownSize(), EINVAL, OsErrorMessage(EINVAL)});
  }
  Seek(pos, errorCode);
  if (journaled && FJournalOpen) {
    CheckWritable();
    // A lone write over held bytes is held too, or reads would miss it.
    if (DefersWrites() && !FJournal->FrameOpen() && (FHoldLoneWrites || HoldsAny(pos, count))) {
      Defer(buffer, count, pos, errorCode);
      return;
    }
    ProtectRange(pos, count, static_cast<const uint8_t*>(buffer));
  } else if (Shadowing()) {
    // A live byte is never held back, but a read must see it over a held
    // write of the same bytes.
    PatchDeferred(buffer, count, pos);
  }
  size_t written = 0;
  const bool ok = FHandle->Write(pos, buffer, static_cast<size_t>(count), written);
  int error = 0;
  if (!SettleWrite(pos, count, ok, written, error)) {
    if (FImplicitFrame) EndJournalFrame(false);
    RaiseQLV(errorCode, msg::SCannotWriteToFile,
             {AnsiNameText(), pos, count, FPosition, KnownSize(), error, OsErrorMessage(error)});
  }
  if (FImplicitFrame) EndJournalFrame(true);
}

bool TQLVDatabaseFile::SettleWrite(int64_t pos, int64_t count, bool ok, size_t written, int& error) {
  error = ok ? 0 : FHandle->LastError();
  written = std::min(written, static_cast<size_t>(count));
  FPosition = pos + static_cast<int64_t>(written);
  FSize = std::max(FSize, FPosition);
  FUnflushed = true;
  // A failed write may have reached any of its bytes.
  NoteWritten(pos + count);
  if (ok && written != static_cast<size_t>(count)) {
    // A device that took only part has failed all the same.
    error = EIO;
    return false;
  }
  return ok;
}

void TQLVDatabaseFile::WriteParts(std::span<const QLVWritePart> parts, int64_t pos, int32_t errorCode,
                                  uint64_t named) {
  CheckOpened("WriteBuffer");
  // Lone writes and writes shadowing held ones keep the single write's
  // rules, one part at a time.
  const bool merged = FJournalOpen ? FJournal->FrameOpen() : !Shadowing();
  // Named in this frame with these bytes: naming them again would only
  // compare them with the file once more.
  const bool kept = merged && FJournalOpen && named != 0 && FJournal->FrameSerial() == named;
  if ((parts.size() <= 1 && !kept) || !merged) {
    int64_t at = pos;
    for (const QLVWritePart& part : parts) {
      WriteBuffer(part.Data, static_cast<int64_t>(part.Size), at, errorCode);
      at += static_cast<int64_t>(part.Size);
    }
    return;
  }
  Seek(pos, errorCode);
  if (FJournalOpen) CheckWritable();
  int64_t count = 0;
  for (const QLVWritePart& part : parts) {
    if (FJournalOpen && !kept)
      ProtectRange(pos + count, static_cast<int64_t>(part.Size), static_cast<const uint8_t*>(part.Data));
    count += static_cast<int64_t>(part.Size);
  }
  size_t written = 0;
  const bool ok = FHandle->WriteParts(pos, parts, written);
  int error = 0;
  if (!SettleWrite(pos, count, ok, written, error)) {
    RaiseQLV(errorCode, msg::SCannotWriteToFile,
             {AnsiNameText(), pos, count, FPosition, KnownSize(), error, OsErrorMessage(error)});
  }
}

void TQLVDatabaseFile::FlushFileBuffers(bool dataOnly) {
  CheckOpened("FlushFileBuffers");
  // Every commit ends with a flush of the file: one asked to be durable
  // right after is already, unless this handle wrote since. What another
  // process wrote its own commits make durable.
  if (FJournalOpen && !FUnflushed) return;
  Flush(dataOnly);
}

void TQLVDatabaseFile::Flush(bool dataOnly) {
  if (!(dataOnly ? FHandle->FlushData() : FHandle->Flush())) {
    const int error = FHandle->LastError();
    RaiseQLV(30379, msg::SCannotFlushFile, {AnsiNameText(), error, OsErrorMessage(error)});
  }
  FUnflushed = false;
}

void TQLVDatabaseFile::FlushBeforeEmptying() {
  // The journal is emptied of every complete frame with the open one: in
  // a shared file those of other processes too, whose writes only a flush
  // makes safe to forget, whether or not this handle wrote since.
  if (FShareMode == TQLVShareMode::smExclusive && !FUnflushed) return;
  Flush(true);
}

void TQLVDatabaseFile::PadGrowth() {
  // A flush that follows a lengthening also writes the file system's maps
  // and the file's length: a file that grows by a page or two at each
  // commit would pay that at each. Zeros written ahead let the next commits
  // overwrite instead. They lie past the frame's starting length, so a
  // playback cuts them; the close trims the file to its pages. Only an
  // exclusive file: nobody else may write past the end meanwhile.
  if (FGrowthStep <= 0 || FShareMode != TQLVShareMode::smExclusive || !FJournal->FrameOpen()) return;
  const int64_t start = FJournal->StartFileLength();
  if (FSize <= start) return;
  int64_t size = 0;
  if (!FHandle->GetSize(size) || size <= start || size - start >= FGrowthStep) return;
  FSize = size;
  FZerosFrom = size;
  FZerosPlaybacks = FJournal->PlaybackCount();
  constexpr int64_t kBlock = 4096;
  const int64_t target = (size + FGrowthStep + kBlock - 1) / kBlock * kBlock;
  static constexpr std::array<uint8_t, 65536> kZeros{};
  for (int64_t pos = size; pos < target;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(target - pos, static_cast<int64_t>(kZeros.size())));
    size_t written = 0;
    // Only an aid: a file system that refuses them gets the writes as they come.
    if (!FHandle->Write(pos, kZeros.data(), n, written) || written != n) return;
    pos += static_cast<int64_t>(n);
    FSize = pos;
    FUnflushed = true;
  }
}

void TQLVDatabaseFile::FlushFolder() {
  int error = 0;
  if (!LFileSystem->SyncFolderOf(NativePath(), error))
    RaiseQLV(30380, msg::SCannotFlushFolder, {AnsiNameText(), error, OsErrorMessage(error)});
}

// ---- The journal ----

void TQLVDatabaseFile::OpenJournal(uint32_t pageSize, int64_t minFileLength, bool alone, uint32_t waitMs,
                                   bool discard) {
  CheckOpened("OpenJournal");
  FJournalFit = {pageSize, minFileLength};
  FJournalWaitMs = waitMs;
  FRefusal = 0;
  const std::string path = TQLVJournal::PathFor(NativePath());
  FJournal = std::make_unique<TQLVJournal>(*LFileSystem);
  const bool readOnly = FAccessMode == TQLVAccessMode::amReadOnly;
  // The journal holds the database's bytes: whoever may not read the one
  // may not read the other.
  const auto mode = [this] {
    uint32_t permissions = 0;
    return FHandle->GetPermissions(permissions) ? static_cast<int32_t>(permissions & 0777) : -1;
  };
  try {
    FJournal->Open(path, readOnly, mode);
  } catch (const EQLVException& e) {
    if (readOnly || e.NativeError() != 50360) throw;
    // The file stays readable; a journal already there is still looked at.
    FRefusal = 50360;
    FRefusalPath = path;
    FRefusalError = FJournal->OpenError();
    FJournal->Open(path, true);
  }
  FJournalOpen = true;
  // Pages of a file nobody else changes may be read a window at a time.
  if (LReadAhead != nullptr) LReadAhead->SetPageSize(pageSize);
  // Nobody else opens an exclusive file, so nobody else touches its journal.
  const bool sole = !readOnly && FRefusal == 0 && FShareMode == TQLVShareMode::smExclusive;
  if (discard) {
    if (FRefusal == 0) FJournal->Discard();
    if (sole) FJournal->SetSoleWriter(true);
    return;
  }
  // A shared open may still be the only one (the first after a crash of
  // the machine): then the complete frames go back with a hot one.
  if (!alone) alone = FJournal->EnterAndCheckAlone();
  const uint32_t start = GetTicks();
  const uint64_t playbacks = FJournal->PlaybackCount();
  while (FJournal->Recover(*FHandle, FJournalFit, alone) == TQLVRecoverResult::Busy) {
    if (TicksElapsed(GetTicks(), start) > FJournalWaitMs) RaiseQLV(50370, msg::SJournalBusy, {path});
    std::this_thread::yield();
  }
  if (sole) FJournal->SetSoleWriter(true);
  // The length seen at the open stands unless a playback cut or lengthened
  // the file.
  if (FJournal->PlaybackCount() != playbacks) AfterPlayback();
}

bool TQLVDatabaseFile::CheckJournal(uint32_t writerWaitMs) {
  if (!FJournalOpen || FJournal->FrameOpen() || FRefusal != 0) return false;
  const uint32_t start = GetTicks();
  for (;;) {
    const TQLVRecoverResult result = FJournal->Recover(*FHandle, FJournalFit, false);
    if (result == TQLVRecoverResult::PlayedBack) break;
    if (result == TQLVRecoverResult::Nothing) return false;
    const uint32_t elapsed = TicksElapsed(GetTicks(), start);
    if (result == TQLVRecoverResult::Busy) {
      // A dead writer's frame not played back yet, or being played back,
      // and under slow flushes that outlasts any wait: going on would read
      // the frame's torn pages and keep them under the very table states
      // the next commits give again.
      if (elapsed > std::max(writerWaitMs, FJournalWaitMs)) RaiseQLV(50370, msg::SJournalBusy, {FJournal->Path()});
    } else if (elapsed > writerWaitMs) {
      // A live writer's frame: it holds locks that keep the caller's pages
      // out of it.
      return false;
    }
    std::this_thread::yield();
  }
  AfterPlayback();
  return true;
}

bool TQLVDatabaseFile::RecoverKeptFrames(const std::function<bool()>& alone) {
  if (!FJournalOpen || FJournal->FrameOpen() || FRefusal != 0) return false;
  TQLVRecoverResult result;
  const uint32_t start = GetTicks();
  while ((result = FJournal->Recover(*FHandle, FJournalFit, alone)) == TQLVRecoverResult::Busy) {
    if (TicksElapsed(GetTicks(), start) > FJournalWaitMs) RaiseQLV(50370, msg::SJournalBusy, {FJournal->Path()});
    std::this_thread::yield();
  }
  if (result != TQLVRecoverResult::PlayedBack) return false;
  AfterPlayback();
  return true;
}

void TQLVDatabaseFile::CheckWritable() {
  if (FRefusal == 50360) {
    RaiseQLV(50360, msg::SJournalCannotOpen, {FRefusalPath, FRefusalError, OsErrorMessage(FRefusalError)});
  }
  if (FRefusal != 0) RaiseQLV(FRefusal, msg::SJournalWritesRefused, {AnsiNameText(), FRefusalPath});
}

bool TQLVDatabaseFile::BeginJournalFrame(bool wait) {
  const uint32_t start = GetTicks();
  const uint64_t playbacks = FJournal->PlaybackCount();
  // Writes outside commits share one frame: for an exclusive file always,
  // for a shared one while no other process wrote since, so the ranges of
  // the maps and headers kept once need no second journal flush.
  const bool shared = FShareMode == TQLVShareMode::smShared;
  while (!FJournal->TryBeginFrame(*FHandle, FJournalFit, true, shared)) {
    if (!wait) return false;
    if (TicksElapsed(GetTicks(), start) > FJournalWaitMs) RaiseQLV(50370, msg::SJournalBusy, {FJournal->Path()});
    std::this_thread::yield();
  }
  if (FJournal->PlaybackCount() != playbacks) AfterPlayback();
  return true;
}

void TQLVDatabaseFile::EndJournalFrame(bool succeeded) {
  const bool implicit = FImplicitFrame;
  FImplicitFrame = false;
  // A commit's frame (its depth already back to 0) is undone whole.
  if (!succeeded && !implicit) {
    try {
      FJournal->RollbackFrame();
    } catch (const EQLVException&) {
      FRefusal = 50369;
      FRefusalPath = FJournal->Path();
    }
    FrameEndedForDeferred(false);
    // Undone or not, the file may be shorter now; a length unknown keeps
    // no view.
    int64_t size = 0;
    const bool known = FHandle->GetSize(size);
    if (known) FSize = size;
    DropViewsPast(known ? size : 0);
    return;
  }
  // A write outside a commit costs no flush of the file: its frame stays
  // complete in the journal until a commit's flush, or the close, covers
  // it. One that failed is kept too: undoing the frame would undo the
  // writes before it that the maps in memory already count.
  if (succeeded && FJournal->FrameEndPos() > kKeptFramesLimit) {
    try {
      FlushBeforeEmptying();
      FJournal->EndFrame(true);
      return;
    } catch (const EQLVException&) {
      // kept as any other: a commit's flush reports the file's failure
    }
  }
  if (FJournal->FrameOpen()) FJournal->EndFrame(false);
}

void TQLVDatabaseFile::ProtectRange(int64_t pos, int64_t count, const uint8_t* bytes) {
  if (count <= 0) return;
  if (!FJournal->FrameOpen()) {
    BeginJournalFrame();
    FImplicitFrame = true;
  }
  try {
    FJournal->Protect(pos, count, bytes);
    SyncFrame();
  } catch (...) {
    if (FImplicitFrame) EndJournalFrame(false);
    throw;
  }
}

void TQLVDatabaseFile::SyncFrame() {
  // A lone write's own frame leaves the held writes for the next commit.
  if (!FImplicitFrame) ProtectDeferred();
  FJournal->SyncPending();
  WriteDeferred();
}

bool TQLVDatabaseFile::TryBeginFrame() {
  CheckOpened("BeginFrame");
  if (!FJournalOpen) return true;
  CheckWritable();
  if (FrameDepth() > 0) {
    ++FFrameDepth;
    return true;
  }
  if (FJournal->FrameOpen()) return false;
  const uint64_t playbacks = FJournal->PlaybackCount();
  const bool zeros = FZerosFrom >= 0 && FZerosPlaybacks == playbacks && FShareMode == TQLVShareMode::smExclusive;
  if (!FJournal->TryBeginFrame(*FHandle, FJournalFit, false, false, zeros ? FZerosFrom : -1)) return false;
  if (FJournal->PlaybackCount() != playbacks) AfterPlayback();
  FFrameOwner = std::this_thread::get_id();
  FFrameDepth = 1;
  FFrameDoomed = false;
  return true;
}

uint64_t TQLVDatabaseFile::ProtectRanges(std::span<const TQLVFileRange> ranges) {
  CheckOpened("ProtectRanges");
  if (!FJournalOpen) return 0;
  CheckWritable();
  auto protect = [&] {
    {
      // Ranges in file order (a commit's pages) have their old bytes read
      // at once, not a read each; a short stretch between two is read
      // along, cheaper than a read of its own.
      constexpr int64_t kBridged = 16384;
      struct TAheadScope {
        TQLVJournal& Journal;
        ~TAheadScope() { Journal.EndReadAhead(); }
      } ahead{*FJournal};
      for (size_t i = 0; i < ranges.size();) {
        size_t next = i + 1;
        int64_t end = ranges[i].Pos + std::max<int64_t>(ranges[i].Count, 0);
        while (next < ranges.size() && ranges[next].Pos >= end && ranges[next].Pos - end <= kBridged &&
               ranges[next].Count >= 0 &&
               ranges[next].Pos + ranges[next].Count - ranges[i].Pos <= TQLVJournal::kReadAheadLimit) {
          end = ranges[next].Pos + ranges[next].Count;
          ++next;
        }
        if (next - i > 1) FJournal->ReadAhead(ranges[i].Pos, end - ranges[i].Pos);
        for (; i < next; ++i)
          if (ranges[i].Count > 0) FJournal->Protect(ranges[i].Pos, ranges[i].Count, ranges[i].Bytes);
      }
    }
    SyncFrame();
  };
  if (FrameDepth() > 0 || FLoneFrame) {
    if (!FJournal->FrameOpen()) return 0;
    protect();
    return FJournal->FrameSerial();
  }
  // Outside a frame only an exclusive file gains: its lone writes resume
  // one kept frame, which then holds these ranges already (writes held
  // back need nothing yet). A shared file starts every lone write's frame
  // afresh.
  if (FShareMode != TQLVShareMode::smExclusive || FJournal->FrameOpen() || FHoldLoneWrites) return 0;
  BeginJournalFrame();
  FImplicitFrame = true;
  try {
    protect();
  } catch (...) {
    EndJournalFrame(false);
    throw;
  }
  EndJournalFrame(true);
  return 0;
}

bool TQLVDatabaseFile::HoldLoneWrites(bool value, bool* busy) {
  FHoldLoneWrites = value;
  if (FShareMode != TQLVShareMode::smShared || !FJournalOpen) return false;
  if (!value) {
    if (FLoneDepth == 0 || --FLoneDepth > 0) return false;
    FLoneFrame = false;
    EndJournalFrame(true);
    return false;
  }
  if (FLoneDepth > 0) {
    ++FLoneDepth;
    return true;
  }
  // Inside a commit's frame the writes are the commit's.
  if (FJournal->FrameOpen() || FRefusal != 0 || FAccessMode != TQLVAccessMode::amReadWrite) return false;
  if (!BeginJournalFrame(busy == nullptr)) {
    *busy = true;
    return false;
  }
  FLoneFrame = true;
  FLoneDepth = 1;
  return true;
}

void TQLVDatabaseFile::EndFrame() {
  if (!FJournalOpen || FrameDepth() == 0) return;
  if (--FFrameDepth > 0) return;
  FFrameOwner = std::thread::id();
  if (FFrameDoomed) {
    FFrameDoomed = false;
    if (FJournal->FrameOpen()) EndJournalFrame(false);
    RaiseQLV(50650, msg::SJournalFrameUndone, {AnsiNameText()});
  }
  try {
    // A frame that wrote nothing itself still takes the held writes in.
    if (Shadowing()) SyncFrame();
    PadGrowth();
    FlushBeforeEmptying();
    FJournal->EndFrame(true);
  } catch (...) {
    if (FJournal->FrameOpen()) {
      EndJournalFrame(false);
    } else {
      // Flushed, and only the journal's emptying failed: the frame is still
      // whole there, and hot. It is played back at once, so this process,
      // which reports the commit failed, does not read it on; when that
      // fails too, the next look of any process undoes it, and nothing may
      // build on it meanwhile.
      FrameEndedForDeferred(true);
      bool undone = false;
      try {
        undone = FJournal->Recover(*FHandle, FJournalFit, false) == TQLVRecoverResult::PlayedBack;
      } catch (const EQLVException&) {
        // refused below
      }
      if (undone) {
        AfterPlayback();
      } else {
        FRefusal = 50369;
        FRefusalPath = FJournal->Path();
      }
    }
    throw;
  }
  FrameEndedForDeferred(true);
}

void TQLVDatabaseFile::AbortFrame() {
  if (!FJournalOpen || FrameDepth() == 0) return;
  if (FFrameDepth > 1) {
    --FFrameDepth;
    FFrameDoomed = true;
    return;
  }
  FFrameDoomed = false;
  FFrameDepth = 0;
  FFrameOwner = std::thread::id();
  if (FJournal->FrameOpen()) EndJournalFrame(false);
}

// ---- Writes held back ----

bool TQLVDatabaseFile::DefersWrites() const {
  return FJournalOpen && FRefusal == 0 && FShareMode == TQLVShareMode::smExclusive &&
         FAccessMode == TQLVAccessMode::amReadWrite;
}

bool TQLVDatabaseFile::HoldsAny(int64_t pos, int64_t count) const {
  if (!Shadowing() || count <= 0 || count > INT64_MAX - pos) return false;
  auto next = FDeferred.lower_bound(pos + count);
  if (next == FDeferred.begin()) return false;
  --next;
  return next->first + static_cast<int64_t>(next->second.Bytes.size()) > pos;
}

void TQLVDatabaseFile::Defer(const void* buffer, int64_t count, int64_t pos, int32_t errorCode) {
  if (count <= 0) return;
  if (count > INT64_MAX - pos) {
    RaiseQLV(errorCode, msg::SCannotWriteToFile,
             {AnsiNameText(), pos, count, FPosition, KnownSize(), EINVAL, OsErrorMessage(EINVAL)});
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int64_t from = pos;
  int64_t to = pos + count;
  auto it = FDeferred.upper_bound(from);
  if (it != FDeferred.begin()) {
    auto before = std::prev(it);
    const int64_t end = before->first + static_cast<int64_t>(before->second.Bytes.size());
    if (end >= to) {
      // The common case: the same page or header written again.
      std::memcpy(before->second.Bytes.data() + (from - before->first), bytes, static_cast<size_t>(count));
      FPosition = to;
      return;
    }
    if (end >= from) it = before;
  }
  // Merged with every held range it overlaps or touches.
  int32_t code = errorCode;
  if (it != FDeferred.end() && it->first < from) from = it->first;
  auto last = it;
  while (last != FDeferred.end() && last->first <= to) {
    to = std::max(to, last->first + static_cast<int64_t>(last->second.Bytes.size()));
    ++last;
  }
  TDeferredWrite merged;
  merged.Bytes.resize(static_cast<size_t>(to - from));
  for (auto at = it; at != last; ++at) {
    std::memcpy(merged.Bytes.data() + (at->first - from), at->second.Bytes.data(), at->second.Bytes.size());
    FDeferredBytes -= static_cast<int64_t>(at->second.Bytes.size());
    code = at->second.ErrorCode;
  }
  FDeferred.erase(it, last);
  std::memcpy(merged.Bytes.data() + (pos - from), bytes, static_cast<size_t>(count));
  merged.ErrorCode = code;
  FDeferredBytes += to - from;
  FDeferredEnd = std::max(FDeferredEnd, to);
  FDeferred.emplace(from, std::move(merged));
  FPosition = pos + count;
  if (FDeferredBytes > kDeferredLimit) MaterializeDeferred();
}

template <typename Visit>
void TQLVDatabaseFile::ForEachHeldOverlap(int64_t pos, int64_t count, Visit&& visit) {
  if (count <= 0 || count > INT64_MAX - pos) return;
  auto it = FDeferred.upper_bound(pos);
  if (it != FDeferred.begin()) --it;
  for (; it != FDeferred.end() && it->first < pos + count; ++it) {
    const int64_t end = it->first + static_cast<int64_t>(it->second.Bytes.size());
    const int64_t from = std::max(pos, it->first);
    const int64_t to = std::min(pos + count, end);
    if (from < to) visit(it->second.Bytes.data() + (from - it->first), from - pos, static_cast<size_t>(to - from));
  }
}

void TQLVDatabaseFile::PatchDeferred(const void* buffer, int64_t count, int64_t pos) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  ForEachHeldOverlap(pos, count, [&](uint8_t* held, int64_t at, size_t n) { std::memcpy(held, bytes + at, n); });
}

void TQLVDatabaseFile::ReadShadowed(void* buffer, int64_t count, int64_t pos, int32_t errorCode) {
  // Which bytes the file itself holds must be known exactly.
  if (count > FSize - pos) GetSize();
  const int64_t end = std::max(FSize, FDeferredEnd);
  if (count > end - pos) RaiseQLV(11673, msg::SReadBeyondEOF, {pos, count, end});
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t inFile = std::clamp<int64_t>(FSize - pos, 0, count);
  if (inFile > 0) ReadPlain(out, inFile, pos, errorCode);
  // A file written past its end reads zeros in the gap.
  if (inFile < count) std::memset(out + inFile, 0, static_cast<size_t>(count - inFile));
  ForEachHeldOverlap(pos, count, [&](const uint8_t* held, int64_t at, size_t n) { std::memcpy(out + at, held, n); });
  FPosition = pos + count;
}

void TQLVDatabaseFile::ProtectDeferred() {
  if (!Shadowing() || FDeferredProtected || !FJournal->FrameOpen()) return;
  for (const auto& [pos, held] : FDeferred)
    FJournal->Protect(pos, static_cast<int64_t>(held.Bytes.size()), held.Bytes.data());
  FDeferredProtected = true;
}

void TQLVDatabaseFile::WriteDeferred() {
  if (!FDeferredProtected || FDeferredInFile) return;
  for (const auto& [pos, held] : FDeferred) {
    const auto count = held.Bytes.size();
    size_t written = 0;
    bool ok = FHandle->Write(pos, held.Bytes.data(), count, written);
    int error = ok ? 0 : FHandle->LastError();
    FUnflushed = true;
    NoteWritten(pos + static_cast<int64_t>(count));
    if (ok) FSize = std::max(FSize, pos + static_cast<int64_t>(count));
    if (ok && written != count) {
      ok = false;
      error = EIO;
    }
    if (!ok) {
      RaiseQLV(
          held.ErrorCode, msg::SCannotWriteToFile,
          {AnsiNameText(), pos, static_cast<int64_t>(count), FPosition, KnownSize(), error, OsErrorMessage(error)});
    }
  }
  FDeferredInFile = true;
}

void TQLVDatabaseFile::MaterializeDeferred() {
  if (!Shadowing()) return;
  BeginJournalFrame();
  FImplicitFrame = true;
  try {
    ProtectDeferred();
    SyncFrame();
  } catch (...) {
    // Kept like any failed lone write; the held writes still shadow what
    // part of them reached the file.
    EndJournalFrame(false);
    FrameEndedForDeferred(false);
    throw;
  }
  EndJournalFrame(true);
  FrameEndedForDeferred(true);
}

void TQLVDatabaseFile::FrameEndedForDeferred(bool kept) {
  if (kept && FDeferredInFile) {
    ClearDeferred();
    return;
  }
  FDeferredProtected = false;
  FDeferredInFile = false;
}

void TQLVDatabaseFile::ClearDeferred() {
  FDeferred.clear();
  FDeferredBytes = 0;
  FDeferredEnd = 0;
  FDeferredProtected = false;
  FDeferredInFile = false;
}

bool TQLVDatabaseFile::LockByte(int64_t offset, int32_t count, bool /*exclusive*/) {
  CheckOpened("LockByte");
  if (FShareMode == TQLVShareMode::smExclusive) return true;
  if (FHandle->LockRange(offset, count)) return true;
  // Only a lock held elsewhere is worth waiting for: a failing file would
  // keep every waiter spinning through its whole lock budget.
  const int error = FHandle->LastError();
  if (error == EAGAIN) return false;
  RaiseQLV(50445, msg::SCannotLockFileRange, {count, offset, AnsiNameText(), error, OsErrorMessage(error)});
}

bool TQLVDatabaseFile::UnlockByte(int64_t offset, int32_t count, bool /*exclusive*/) {
  CheckOpened("UnlockByte");
  if (FShareMode == TQLVShareMode::smExclusive) return true;
  return FHandle->UnlockRange(offset, count);
}

bool TQLVDatabaseFile::TryLock(int64_t offset, int64_t count) {
  if (FShareMode == TQLVShareMode::smExclusive) return false;
  return FHandle->IsRangeLocked(offset, count);
}

bool TQLVDatabaseFile::IsByteLocked(int64_t offset) {
  CheckOpened("IsByteLocked");
  return TryLock(offset, 1);
}

bool TQLVDatabaseFile::IsRegionLocked(int64_t offset, int32_t count) {
  CheckOpened("IsRegionLocked");
  return TryLock(offset, count);
}

bool TQLVDatabaseFile::IsRegionLockedElsewhere(int64_t offset, int32_t count) {
  CheckOpened("IsRegionLockedElsewhere");
  if (FShareMode == TQLVShareMode::smExclusive) return false;
  return FHandle->IsRangeLockedElsewhere(offset, count);
}

bool TQLVDatabaseFile::IsDBHeaderValid(int64_t offset) {
  // The length seen last serves where it holds the header; only a shorter
  // one is looked at again.
  int64_t size = FSize;
  if (offset < 0 || offset >= size - QLVDBHeaderSize) size = GetSize();
  // One byte beyond the header at least: a header alone is no database.
  if (offset < 0 || offset >= size - QLVDBHeaderSize) return false;
  uint8_t* const header = FCheckedHeader.data();
  FCheckedHeaderAt = -1;
  ReadBuffer(header, QLVDBHeaderSize, offset, 11295);
  FCheckedHeaderAt = offset;
  if (std::memcmp(header, QLVDBSignature.data(), QLVDBSignature.size()) != 0) return false;
  const double version = DecodeFixed<double>(header + 4);
  return version >= kMinDBVersion && version <= kMaxDBVersion;
}

bool TQLVDatabaseFile::TakeCheckedHeader(int64_t offset, std::span<uint8_t> bytes) {
  const bool kept = FCheckedHeaderAt >= 0 && FCheckedHeaderAt == offset && bytes.size() == FCheckedHeader.size();
  FCheckedHeaderAt = -1;
  if (kept) std::copy(FCheckedHeader.begin(), FCheckedHeader.end(), bytes.begin());
  return kept;
}

int64_t TQLVDatabaseFile::GetOffsetToSignature(const TQLVSignature& sgn, int64_t startOffset) {
  const bool isDB = sgn == QLVDBSignature;
  if (isDB && IsDBHeaderValid(startOffset)) return 0;
  const int64_t size = GetSize();
  SetPosition(startOffset);
  // Blocks overlap by the signature's length less one, so a signature cut
  // by a block's end is whole in the next block; the scan keeps its own
  // position, so a header check reading elsewhere moves nothing.
  constexpr int64_t kOverlap = std::tuple_size_v<TQLVSignature> - 1;
  uint8_t block[kScanBlockSize];
  const auto first = static_cast<uint8_t>(sgn[0]);
  int64_t blockStart = startOffset;
  while (blockStart < size) {
    const int64_t count = std::min(kScanBlockSize, size - blockStart);
    ReadBuffer(block, count, blockStart, 11293);
    // Starts of a whole signature inside this block.
    const int64_t starts = std::max<int64_t>(count - kOverlap, 0);
    const uint8_t* const end = block + starts;
    for (const uint8_t* p = block; p < end; ++p) {
      p = static_cast<const uint8_t*>(std::memchr(p, first, static_cast<size_t>(end - p)));
      if (p == nullptr) break;
      if (std::memcmp(p + 1, sgn.data() + 1, kOverlap) != 0) continue;
      const int64_t found = blockStart + (p - block);
      if (!isDB || IsDBHeaderValid(found)) return found - startOffset;
    }
    if (blockStart + count >= size) break;
    blockStart += count - kOverlap;
  }
  return -1;
}

}  // namespace qlv
