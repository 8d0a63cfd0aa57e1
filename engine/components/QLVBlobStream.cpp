/*
 * Reads, writes, seeks and size calls go through Live, which first has StillWrapped check that the
 * inner stream still belongs to this wrapper, then forwards the call. Write and SetSize raise the
 * engine stream's modified flag. Finish reads that flag, detaches, has the dataset close the BLOB
 * and only then sends the change event. The constructor enters the wrapper in the dataset's
 * FBlobStreams and Detach takes it out, so a non-null LDataSet and an entry in that list go
 * together.
 */
#include "engine/components/QLVBlobStream.h"

#include <algorithm>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDataSet.h"
#include "engine/tables/QLVLocalBLOBStream.h"
#include "engine/tables/QLVLocalCursor.h"

namespace qlv {

TQLVBlobStream::TQLVBlobStream(TBlobField& field, TBlobStreamMode mode) : FMode(mode) {
  TDataSet* owner = field.DataSet();
  // Tested before the cast, so a write mode on a read-only dataset of another kind gives 10106,
  // not 11633. A field without a dataset passes here and fails below with 11633.
  if (mode != bmRead && owner != nullptr && !owner->CanModify()) RaiseQLV(10106, msg::SDataSetReadOnly);
  auto* dataSet = dynamic_cast<TQLVDataSet*>(owner);
  if (dataSet == nullptr) RaiseQLV(11633, msg::SNotQLVDataSet);
  FFieldName = field.FieldName();
  TField& named = dataSet->FieldByName(field.FieldName());
  if (dataSet->Handle() != nullptr) dataSet->Handle()->SetCurrentRecordBuffer(dataSet->GetActiveRecordBuffer());
  TStream* stream = dataSet->CreateCursorBlobStream(named, mode);
  if (stream == nullptr) RaiseQLV(10108, msg::SNilPointer);
  LDataSet = dataSet;
  LField = &field;
  LBlobStream = stream;
  // Field numbers start at 1 in the field and at 0 here: field 1 is kept as 0, the number Finish
  // passes to CloseBlobOf.
  FFieldNo = named.FieldNo() - 1;
  LLocalStream = dynamic_cast<TQLVLocalBLOBStream*>(stream);
  if (auto* engineStream = dynamic_cast<TQLVStream*>(stream)) {
    SetBlockSize(engineStream->BlockSize());
    engineStream->SetModified(false);
  }
  if (LLocalStream != nullptr) LLocalStream->SetUserBLOBStream(this);
  dataSet->FBlobStreams.push_back(this);
  if (mode != bmWrite) return;
  try {
    // Goes through SetSize, which marks an engine stream modified, so a bmWrite stream freed
    // without a single Write still reports a change.
    Truncate();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the entry in FBlobStreams must be
    // taken back here.
    try {
      Finish();
    } catch (...) {
      // The truncation's error is the one to report.
    }
    throw;
  }
}

TQLVBlobStream::~TQLVBlobStream() {
  try {
    Finish();
  } catch (...) {
    // A stream going cannot report: the field keeps what the cursor holds.
  }
}

bool TQLVBlobStream::StillWrapped() const {
  if (LDataSet == nullptr || LDataSet->Handle() == nullptr) return false;
  const auto* cursor = dynamic_cast<const TQLVLocalCursor*>(LDataSet->Handle());
  if (cursor == nullptr) return true;
  // Addresses only: a stream the cursor dropped must not be touched.
  const std::vector<TStream*>& streams = cursor->BLOBStreams();
  if (std::find(streams.begin(), streams.end(), LBlobStream) == streams.end()) return false;
  // The cursor may have given the same stream to a later wrapper; the back reference tells whose
  // it is now.
  return LLocalStream == nullptr || LLocalStream->UserBLOBStream() == this;
}

TStream& TQLVBlobStream::Live() {
  if (!StillWrapped()) {
    Detach(false);
    RaiseQLV(50480, msg::SBlobStreamDetached, {FFieldName});
  }
  return *LBlobStream;
}

int32_t TQLVBlobStream::Read(void* buffer, int32_t count) { return Live().Read(buffer, count); }

int32_t TQLVBlobStream::Write(const void* buffer, int32_t count) {
  TStream& stream = Live();
  const int32_t written = stream.Write(buffer, count);
  if (written > 0)
    if (auto* engineStream = dynamic_cast<TQLVStream*>(&stream)) engineStream->SetModified(true);
  return written;
}

int64_t TQLVBlobStream::Seek(int64_t offset, TSeekOrigin origin) { return Live().Seek(offset, origin); }

void TQLVBlobStream::SetSize(int64_t newSize) {
  TStream& stream = Live();
  stream.SetSize(newSize);
  if (stream.Size() == newSize)
    if (auto* engineStream = dynamic_cast<TQLVStream*>(&stream)) engineStream->SetModified(true);
}

int64_t TQLVBlobStream::GetSize() { return Live().GetSize(); }

void TQLVBlobStream::Detach(bool streamAlive) {
  if (LDataSet == nullptr) return;
  if (streamAlive && LLocalStream != nullptr && LLocalStream->UserBLOBStream() == this)
    LLocalStream->SetUserBLOBStream(nullptr);
  std::vector<TQLVBlobStream*>& streams = LDataSet->FBlobStreams;
  streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
  LDataSet = nullptr;
  LField = nullptr;
  LBlobStream = nullptr;
  LLocalStream = nullptr;
}

void TQLVBlobStream::Finish() {
  if (LDataSet == nullptr) return;
  if (!StillWrapped()) {
    Detach(false);
    return;
  }
  TQLVDataSet& dataSet = *LDataSet;
  TBlobField& field = *LField;
  auto* engineStream = dynamic_cast<TQLVStream*>(LBlobStream);
  // Read before Detach and CloseBlobOf, after which the stream may be gone.
  const bool modified = engineStream != nullptr && engineStream->Modified();
  Detach(true);
  dataSet.CloseBlobOf(FFieldNo);
  if (!modified) return;
  field.SetModified(true);
  try {
    dataSet.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
  } catch (...) {
    // The BLOB is already closed here, so a failing change handler is reported to the application
    // instead of undoing anything.
    ApplicationHandleException(std::current_exception());
  }
}

}  // namespace qlv
