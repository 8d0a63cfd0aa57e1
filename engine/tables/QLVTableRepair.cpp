/*
 * Rebuilds a damaged disk table inside a second table and swaps the two at the end. RepairTable
 * opens the table from its field definitions, creates the copy and passes both cursors to
 * CopyTableRecords, where TRecordCopier drives the work. Each record read goes through a shared
 * row buffer, an insert, its BLOB streams and a post. Trouble with one value or one record becomes
 * a log line and copying continues, while a read failure ends only the current pass. The old table
 * is deleted or the copy renamed only once copying has ended without an exception and both cursors
 * are closed.
 */
#include "engine/tables/QLVTableRepair.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/streams/QLVStream.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalCursorMessages.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableMaintenanceMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

constexpr std::string_view kCRLF = "\r\n";

std::string MessageOf(const std::exception& e) {
  if (const auto* qlvError = dynamic_cast<const EQLVException*>(&e)) return qlvError->Message();
  return e.what();
}

// One log entry: the line's text and the names it carries (built in UTF-16,
// kept 8-bit), then the error's message.
void LogLine(std::string& log, std::string_view text, std::u16string_view names, std::string_view message) {
  log += text;
  log += WideToAnsi(names);
  log += kCRLF;
  log += message;
  log += kCRLF;
}

// Kept holds the furthest value posted so far in the counter's own direction, and stays empty
// until a non-null value arrives, so a field without values leaves the new table's counter alone.
struct TAutoincTrack {
  int32_t FieldNo;
  bool Descending;
  std::optional<int64_t> Kept;
};

class TRecordCopier {
 public:
  TRecordCopier(TQLVLocalCursor& source, TQLVLocalCursor& dest, std::string& log)
      : FSource(source), FDest(dest), FLog(log), FTableName(source.TableName()) {
    const TQLVFieldDefs& fields = *source.FieldDefs();
    if (!fields.FAutoIncFieldsExists) return;
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TQLVFieldDef& field = *fields.GetDef(i);
      // A cycled counter is left out: once it has wrapped, its furthest value no longer tells
      // where it stands.
      if (!IsAutoIncAdvancedFieldType(field.FAdvancedFieldType) || field.FAutoincCycled != 0) continue;
      FAutoinc.push_back({i, field.FAutoincIncrement < 0, std::nullopt});
    }
  }

  // Both cursors need a current record buffer before the first read or insert, and repair mode
  // covers the source only for the length of the run.
  void Run() {
    TQLVMemoryBlock sourceBuffer = FSource.AllocateRecordBuffer();
    TQLVMemoryBlock destBuffer = FDest.AllocateRecordBuffer();
    FSource.SetCurrentRecordBuffer(sourceBuffer.Data());
    FDest.SetCurrentRecordBuffer(destBuffer.Data());
    SetRepairMode(true);
    // Runs on success and on failure alike. The cursors let go of the buffers before these are
    // freed, so neither is left pointing at released memory.
    const auto finish = [&] {
      SetRepairMode(false);
      FSource.SetCurrentRecordBuffer(nullptr);
      FDest.SetCurrentRecordBuffer(nullptr);
      FSource.FreeRecordBuffer(sourceBuffer);
      FDest.FreeRecordBuffer(destBuffer);
    };
    try {
      // With -1 the test against FCopied, which starts at 0, can never succeed, so an unknown
      // count logs nothing.
      int64_t expected = -1;
      try {
        expected = FSource.GetRecordCount();
      } catch (const std::exception&) {
        // A count the damaged table cannot give only leaves the tally out.
      }
      CopyBothWays();
      if (expected > FCopied) LogNotCopied(expected);
      for (const TAutoincTrack& track : FAutoinc) {
        if (track.Kept) FDest.SetLastAutoincValue(*track.Kept, track.FieldNo);
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }

 private:
  void SetRepairMode(bool on) {
    FSource.SetRepair(on);
    if (TQLVTableData* table = FSource.TableData()) table->SetRepair(on);
  }

  // CopyRecord handles its own standard exceptions, so what the two catch blocks here see comes
  // from positioning and reading. Reaching the end in the forward pass returns at once and the
  // backward pass is not run.
  void CopyBothWays() {
    try {
      FSource.SetFirstPosition(true);
      FSource.SetLastPosition(false);
      for (;;) {
        const TQLVGetRecordResult got = FSource.GetRecordBuffer(grmNext);
        if (got == grrEOF) return;
        if (got == grrOK) {
          CopyRecord();
        } else if (got == grrError) {
          RaiseCannotGetRecord(11167);
        }
      }
    } catch (const std::exception& e) {
      LogLine(FLog, msg::SRepairLogFromFirst, FTableName, MessageOf(e));
    }
    // Both values must be taken before the flags are changed for the backward pass. If the cursor
    // stopped on record 4 of 10, the second pass copies 10 down to 5 and returns on meeting 4. If
    // it never left the start, there is no such boundary and the pass runs to the beginning of the
    // table.
    const TQLVRecordID stoppedAt = FSource.CurrentRecordID();
    const bool atStart = FSource.FirstPosition();
    try {
      FSource.SetFirstPosition(false);
      FSource.SetLastPosition(true);
      for (;;) {
        const TQLVGetRecordResult got = FSource.GetRecordBuffer(grmPrior);
        if (got == grrBOF) return;
        if (got == grrError) RaiseCannotGetRecord(11168);
        // The forward pass copied everything from the start up to here.
        if (!atStart && FSource.CurrentRecordID() == stoppedAt) return;
        if (got == grrOK) CopyRecord();
      }
    } catch (const std::exception& e) {
      LogLine(FLog, msg::SRepairLogFromLast, FTableName, MessageOf(e));
    }
  }

  // Refused and skipped records count as missing too, since FCopied grows only after an accepted
  // post: 100 expected and 97 copied gives "3 of 100".
  void LogNotCopied(int64_t expected) {
    FLog += msg::SRepairLogNotCopied;
    FLog += std::to_string(expected - FCopied) + " of " + std::to_string(expected) + ", table: ";
    FLog += WideToAnsi(FTableName);
    FLog += kCRLF;
  }

  // The exception is caught by the pass that raised it and ends up in the log; the code tells a
  // forward failure (11167) from a backward one (11168).
  [[noreturn]] void RaiseCannotGetRecord(int32_t code) {
    const TQLVRecordID at = FSource.CurrentRecordID();
    RaiseQLV(code, msg::SRepairCannotGetRecord, {at.PageNo, int32_t{at.PageItemNo}, FTableName});
  }

  // A failure here skips the record with a log line; the pass goes on.
  void CopyRecord() {
    const TQLVFieldDefs& fields = *FSource.FieldDefs();
    // Names the field being worked on, so that the catch below can log it; it is empty while the
    // failure concerns the whole record.
    std::u16string fieldName;
    try {
      // The smaller size keeps the copy within both buffers should their lengths differ.
      const int32_t size = std::min(FSource.RecordBufferSize(), FDest.RecordBufferSize());
      std::memcpy(FDest.CurrentRecordBuffer(), FSource.CurrentRecordBuffer(), static_cast<size_t>(size));
      FDest.InternalInsert();
      bool copiedBLOB = false;
      // The flag is also set for varchar fields, so each field's type still has to be tested.
      if (fields.FVarcharOrBLOBFieldsExists) {
        for (int32_t i = 0; i < fields.Count(); ++i) {
          const TQLVFieldDef& field = *fields.GetDef(i);
          if (!IsBLOBBaseFieldType(field.FBaseFieldType)) continue;
          fieldName = field.Name();
          CopyBLOB(i, field.Name());
          copiedBLOB = true;
        }
      }
      // Cleared so that an exception from the post is not blamed on the last BLOB field.
      fieldName.clear();
      FDest.InternalPost(true);
      if (FDest.ErrorCode() != 0) {
        // Refused by the new table: kept in the log rather than lost unseen.
        LogLine(FLog, msg::SRepairLogRefused, FTableName, WideToAnsi(FDest.ErrorMessage()));
      } else {
        ++FCopied;
        TrackAutoinc(fieldName);
      }
      if (copiedBLOB) FSource.ClearBLOBStreams(false);
    } catch (const std::exception& e) {
      LogLine(FLog, msg::SRepairLogInsert, fieldName + u"." + FTableName, MessageOf(e));
      try {
        FDest.ClearBLOBStreams(false);
        FSource.ClearBLOBStreams(false);
      } catch (...) {
        // The next record starts with fresh streams either way.
      }
    }
  }

  // A failure on the reading side costs only this value: the record is still posted, with an empty
  // BLOB. A missing target stream is raised to CopyRecord instead, which skips the record.
  void CopyBLOB(int32_t fieldNo, const std::u16string& fieldName) {
    auto* target = dynamic_cast<TQLVStream*>(FDest.InternalCreateBlobStream(true, fieldNo, bomWrite));
    if (target == nullptr) RaiseQLV(50341, msg::SNilPointer);
    try {
      TStream* read = FSource.InternalCreateBlobStream(false, fieldNo, bomRead);
      if (read == nullptr) RaiseQLV(50341, msg::SNilPointer);
      try {
        read->SetPosition(0);
        target->LoadFromStream(*read);
        target->SetModified(true);
      } catch (...) {
        // The source stream is closed here before the error travels on, because the outer handler
        // deals only with the target.
        FSource.InternalCloseBLOB(fieldNo);
        throw;
      }
      FSource.InternalCloseBLOB(fieldNo);
    } catch (const std::exception& e) {
      // Drops whatever part was loaded before the failure, so the new table gets an empty value
      // and not a truncated one.
      target->SetSize(0);
      target->SetModified(true);
      LogLine(FLog, msg::SRepairLogBLOB, fieldName + u"." + FTableName, MessageOf(e));
    }
    FDest.InternalCloseBLOB(fieldNo);
  }

  // Reads the values back from the posted record. Posting 5, 9, 7 keeps 9 for a rising counter;
  // -1, -3, -2 keeps -3 for a falling one. The caller's fieldName is set on the way so that a
  // failure here is logged with its field.
  void TrackAutoinc(std::u16string& fieldName) {
    TQLVVariant value;
    for (TAutoincTrack& track : FAutoinc) {
      fieldName = FDest.FieldDefs()->GetDef(track.FieldNo)->Name();
      FDest.GetFieldValue(value, track.FieldNo, true, true);
      if (value.IsNull()) continue;
      const int64_t v = value.AsInt64();
      if (!track.Kept || (track.Descending ? v < *track.Kept : v > *track.Kept)) track.Kept = v;
    }
    fieldName.clear();
  }

  TQLVLocalCursor& FSource;
  TQLVLocalCursor& FDest;
  std::string& FLog;
  const std::u16string FTableName;
  std::vector<TAutoincTrack> FAutoinc;
  int64_t FCopied = 0;
};

}  // namespace

void CopyTableRecords(TQLVLocalCursor& source, TQLVLocalCursor& dest, std::string& log) {
  TRecordCopier(source, dest, log).Run();
}

// Returns true without any work for in-memory and temporary tables, and false when the table
// cannot be opened or the copy cannot be created. Lack of exclusive access and a failed copy are
// raised as exceptions.
bool TQLVLocalCursor::RepairTable(std::string& log, TQLVBaseSession* newSession, TQLVConstraintDefs* constraintDefs) {
  if (FInMemory || FTemporary) return true;
  if (!FExclusive) RaiseQLV(11165, msg::SCursorNotExclusive, {FTableName});
  try {
    OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    InternalInitFieldDefs();
  } catch (const std::exception&) {
    return false;
  }

  auto copy = std::make_unique<TQLVLocalCursor>();
  // Lets the copied rows keep their own autoincrement values instead of being numbered again.
  copy->SetDirectSetAutoInc(true);
  copy->SetInMemory(false);
  copy->SetTemporary(false);
  copy->SetExclusive(true);
  copy->SetSession(newSession != nullptr ? newSession : FSession);
  TQLVBaseSession* copySession = copy->Session();
  std::u16string copyName;
  // Tries names until the copy's session knows no table by that name; without a session the first
  // one is taken.
  do {
    copyName = AnsiToWide(MakeUniqueObjectName(WideToAnsi(FTableName) + "_REPAIRED_"));
  } while (copySession != nullptr && copySession->TableExists(copyName));
  copy->SetTableName(copyName);

  try {
    // The copy's create marks index roots afresh: it works on copies.
    TQLVIndexDefs indexes;
    if (TQLVIndexDefs* own = GetIndexDefs()) indexes.Assign(*own);
    TQLVConstraintDefs constraints;
    if (FConstraintDefs != nullptr) constraints.Assign(*FConstraintDefs);
    if (constraintDefs != nullptr) constraints.ExtractForeignKeys(constraintDefs);
    copy->CreateTable(FFieldDefs, &indexes, &constraints);
    copy->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    copy->InternalInitFieldDefs();
  } catch (const std::exception&) {
    log += msg::SRepairLogCannotCreate;
    log += WideToAnsi(copyName);
    log += kCRLF;
    return false;
  }

  // The exception is held back so that both tables get closed before it is thrown again.
  std::exception_ptr copyFailure;
  try {
    CopyTableRecords(*this, *copy, log);
  } catch (...) {
    copyFailure = std::current_exception();
  }
  copy->CloseTable();
  CloseTable();
  // Nothing is lost on a failed copy: the damaged table and the partial
  // copy (under its own name) both stay.
  if (copyFailure) std::rethrow_exception(copyFailure);
  // Deleting comes first because the rename takes over the same name. When the caller supplies a
  // session for the copy, the damaged table is left in place.
  if (newSession == nullptr) DeleteTable(false);
  copy->RenameTable(FTableName);
  return true;
}

}  // namespace qlv
