/*
 * Walks the source from its first record to its end, inserting, filling and posting one
 * destination record for each. CopyRules pairs the fields once before the loop, and CopiesRaw
 * settles for each pair whether bytes or a converted value go over. Two scope objects hold what
 * must be undone on every exit: TSourcePlace the source's position, TAutoIncTracker the cursor's
 * autoincrement mode. The tracker must exist before the rules, which take their definitions from
 * it. A failing value or post becomes a log line and the loop goes on, while a failing insert
 * unwinds through both objects.
 */
#include "engine/components/QLVRecordCopier.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVTable.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/values/QLVFieldTypes.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Rethrows the stored error to get at its type. An error not derived from std::exception has no
// text to give and yields an empty string.
std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

std::u16string LogLine(std::string_view format, std::initializer_list<QLVFormatArg> args) {
  return Utf8ToWide(FormatText(format, args));
}

// The error being handled, as a line of its own: its text ends in its code.
// Called inside a handler only.
std::u16string ReasonLine() { return Utf8ToWide(CurrentErrorText()) + u"\r\n"; }

// The highest and lowest autoincrement value copied into each destination
// field, and the destination cursor's direct-autoincrement mode for the
// copy.
class TAutoIncTracker {
 public:
  // Tracks nothing without a destination.
  explicit TAutoIncTracker(TQLVDataSet* dest) : LCursor(dest != nullptr ? dest->Handle() : nullptr) {
    // Without a cursor the vectors stay empty and DefOf answers nullptr, so Note and Finish do
    // nothing.
    if (LCursor == nullptr) return;
    LDefs = &dest->AdvFieldDefs();
    const auto count = static_cast<size_t>(LDefs->Count());
    FHighest.assign(count, 0);
    FLowest.assign(count, 0);
    FSeen.assign(count, false);
    // Switched on last: the destructor does not run for a constructor that raised, so a failed
    // allocation above must not leave the mode on.
    LCursor->SetDirectSetAutoInc(true);
  }
  ~TAutoIncTracker() {
    try {
      Finish();
    } catch (...) {
      // The copy is unwinding with its own error.
    }
  }
  TAutoIncTracker(const TAutoIncTracker&) = delete;
  TAutoIncTracker& operator=(const TAutoIncTracker&) = delete;

  TQLVAdvFieldDef* DefOf(int32_t index) const {
    return LCursor != nullptr && index >= 0 && index < LDefs->Count() ? &LDefs->Items(index) : nullptr;
  }

  void Note(const TQLVFieldCopyRecord& rule) {
    // A rule has no definition when nothing is tracked, so this test also keeps the index below
    // within the vectors.
    if (rule.AdvFldDef == nullptr || !IsAutoIncAdvancedFieldType(rule.AdvFldDef->DataType)) return;
    const auto index = static_cast<size_t>(rule.Index);
    // Read back from the destination field, so the value noted is the one left after conversion to
    // that field's type.
    const int64_t value = rule.Dest->DataType() == ftLargeint ? rule.Dest->AsLargeInt() : rule.Dest->AsInteger();
    // The first value seeds both extremes, so the initial 0 never takes part: after -5 and -3 the
    // highest is -3, not 0.
    FHighest[index] = FSeen[index] ? std::max(FHighest[index], value) : value;
    FLowest[index] = FSeen[index] ? std::min(FLowest[index], value) : value;
    FSeen[index] = true;
  }

  // Generated values again, continuing past every value copied: the
  // table's last value is never moved back.
  void Finish() {
    // Taking the cursor out makes a second call do nothing, so the destructor can follow the
    // explicit call at the end of the copy.
    TQLVCursor* cursor = std::exchange(LCursor, nullptr);
    if (cursor == nullptr) return;
    cursor->SetDirectSetAutoInc(false);
    for (int32_t i = 0; i < static_cast<int32_t>(FSeen.size()); ++i) {
      const auto index = static_cast<size_t>(i);
      if (!FSeen[index]) continue;
      const int64_t last = cursor->LastAutoincValue(i);
      // With increment 1 and a last value of 10, copied values 3 and 25 give 25, while a last
      // value of 40 stays. With increment -1, a last value of -10 and a lowest copied of -25 give
      // -25.
      const int64_t value = LDefs->Items(i).AutoincIncrement >= 0 ? std::max(last, FHighest[index])
                                                                  : std::min(last, FLowest[index]);
      if (value != last) cursor->SetLastAutoincValue(value, i);
    }
  }

 private:
  TQLVCursor* LCursor;
  TQLVAdvFieldDefs* LDefs = nullptr;
  std::vector<int64_t> FHighest;
  std::vector<int64_t> FLowest;
  std::vector<bool> FSeen;
};

// The source's record when the copy began, gone back to however it ends.
class TSourcePlace {
 public:
  explicit TSourcePlace(TDataSet& source) : LSource(source), FBookmark(source.GetBookmark()) {}
  ~TSourcePlace() {
    try {
      if (!FBookmark.empty()) LSource.GotoBookmark(FBookmark);
    } catch (...) {
      // The record may be gone; the source stays where the copy left it.
    }
  }
  TSourcePlace(const TSourcePlace&) = delete;
  TSourcePlace& operator=(const TSourcePlace&) = delete;

 private:
  TDataSet& LSource;
  TBookmark FBookmark;
};

// At most one rule per destination field.
std::vector<TQLVFieldCopyRecord> CopyRules(TDataSet& source, TDataSet& dest, bool byName,
                                           TQLVWideStringList* fieldNames, const TAutoIncTracker& tracker) {
  std::vector<TQLVFieldCopyRecord> rules;
  const std::vector<TField*>& destFields = dest.Fields();
  // The first source field to claim a destination keeps it; a later one that leads to the same
  // field is left out of the copy.
  auto add = [&](TField* src, TField* target, int32_t index) {
    for (const TQLVFieldCopyRecord& rule : rules)
      if (rule.Dest == target) return;
    rules.push_back({src, target, index, tracker.DefOf(index)});
  };
  const std::vector<TField*>& sourceFields = source.Fields();
  for (size_t i = 0; i < sourceFields.size(); ++i) {
    TField* src = sourceFields[i];
    if (byName) {
      // The index comes from the field definitions, since the tracker's vectors are numbered by
      // them, and the field itself is looked up by name.
      const int32_t index = dest.FieldDefs().IndexOf(src->FieldName());
      if (TField* target = index >= 0 ? dest.FindField(src->FieldName()) : nullptr) add(src, target, index);
      continue;
    }
    // Starts as the source position and is replaced while names last. With two names and three
    // source fields, the first two go where the names point and the third goes to destination
    // position 2. An index outside the destination's fields drops the source field.
    auto index = static_cast<int32_t>(i);
    if (fieldNames != nullptr && fieldNames->Count() > index)
      index = dest.FieldDefs().IndexOf(WideToAnsi(fieldNames->GetStrings(index)));
    if (index >= 0 && static_cast<size_t>(index) < destFields.size())
      add(src, destFields[static_cast<size_t>(index)], index);
  }
  return rules;
}

// A value of the same type and size goes over as its bytes, without the
// detour through a variant and its allocations that a conversion needs.
bool CopiesRaw(const TField& src, const TField& dest) {
  if (src.DataType() != dest.DataType() || src.Size() != dest.Size()) return false;
  // Types not listed here go through CopyValue even when type and size agree.
  switch (dest.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftLargeint:
    case ftFloat: return true;
    default: return false;
  }
}

// False for a null. A text ends at its terminator with zeros after it, as a
// copy through the text leaves it.
bool ReadRaw(const TField& src, std::vector<uint8_t>& buffer) {
  // One buffer serves all fields, so it is resized and zeroed here to keep bytes of the previous
  // field out of this value.
  buffer.assign(static_cast<size_t>(src.DataSize()), 0);
  if (!src.GetData(buffer)) return false;
  if (src.DataType() == ftString || src.DataType() == ftFixedChar) {
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    // The search stops at Size, so a text that fills the field needs no terminator. With Size 5
    // and the bytes a, b, 0, x, y the length is 2, and x and y become zeros.
    const size_t length = strnlen(text, static_cast<size_t>(src.Size()));
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), 0);
  }
  return true;
}

void CopyValue(const TQLVFieldCopyRecord& rule) {
  TField& dest = *rule.Dest;
  if (dest.DataType() == ftLargeint)
    dest.SetAsLargeInt(rule.src->AsLargeInt());
  else if (dest.DataType() == ftBytes)
    dest.SetAsString(rule.src->AsString());
  else
    dest.SetAsVariant(rule.src->AsVariant());
}

}  // namespace

void CopyDataSetRecords(TDataSet& source, TDataSet& dest, bool progressBySource, TQLVTableOperation operation,
                        bool byName, TQLVWideStringList* fieldNames, std::u16string& log) {
  log.clear();
  // The number of the current record, counted from 1 and used in the log; n - 1 records are
  // finished.
  int64_t n = 1;
  source.CheckBrowseMode();
  const int32_t total = source.RecordCount();
  // Only a table component reports progress.
  auto* reporter = dynamic_cast<TQLVTable*>(progressBySource ? &source : &dest);
  auto report = [&](double progress) {
    bool abort = false;
    if (reporter != nullptr) reporter->DoProgress(progress, operation, abort);
    return abort;
  };
  // An abort here comes before the source has moved and before the statement begins, so there is
  // nothing to restore.
  if (report(0)) {
    log = AnsiToWide(msg::SCopyOperationAborted);
    return;
  }
  auto* engineTarget = dynamic_cast<TQLVDataSet*>(&dest);
  TQLVBaseSession* session =
      engineTarget != nullptr && engineTarget->Handle() != nullptr ? engineTarget->Handle()->Session() : nullptr;
  RunAsOneStatement(session, [&] {
    // Made before the tracker and so destroyed after it: on an error the autoincrement mode is
    // reset first, then the source moves back.
    TSourcePlace place(source);
    const bool tracking = operation == tbopImport || operation == tbopRestructure || operation == tbopRepair;
    auto* engineDest = tracking ? dynamic_cast<TQLVDataSet*>(&dest) : nullptr;
    TAutoIncTracker tracker(engineDest);
    bool atFirst = true;
    try {
      source.First();
    } catch (...) {
      log += AnsiToWide(msg::SCopyNoFirstRecord) + u"\r\n" + ReasonLine();
      atFirst = false;
    }
    if (atFirst) {
      const std::vector<TQLVFieldCopyRecord> rules = CopyRules(source, dest, byName, fieldNames, tracker);
      std::vector<bool> raw;
      for (const TQLVFieldCopyRecord& rule : rules) raw.push_back(CopiesRaw(*rule.src, *rule.Dest));
      std::vector<uint8_t> bytes;
      int64_t lastReported = 0;
      while (!source.Eof()) {
        dest.Insert();
        for (size_t i = 0; i < rules.size(); ++i) {
          const TQLVFieldCopyRecord& rule = rules[i];
          // ReadRaw does two jobs here: it tests for null and leaves the value in the buffer for
          // SetData.
          if (raw[i] ? !ReadRaw(*rule.src, bytes) : rule.src->IsNull()) {
            rule.Dest->Clear();
            continue;
          }
          try {
            if (raw[i])
              rule.Dest->SetData(bytes.data());
            else
              CopyValue(rule);
            tracker.Note(rule);
          } catch (...) {
            log += LogLine(msg::SCopyFieldNulled,
                           {n, WideToUtf8(AnsiToWide(rule.src->FieldName())), MessageOf(std::current_exception())});
          }
        }
        try {
          dest.Post();
        } catch (...) {
          log += LogLine(msg::SCopyRecordDropped, {n, MessageOf(std::current_exception())});
          // Leaves the refused insert, so that the next Insert does not meet the same pending
          // record again. The dropped record still counts in n.
          dest.Cancel();
        }
        // Raised before Next, so if that fails n is the record that could not be reached and n - 1
        // the last one handled.
        ++n;
        try {
          source.Next();
        } catch (...) {
          log += u"\r\n" + LogLine(msg::SCopyNextRecordFailed, {n, n - 1}) + ReasonLine();
          break;
        }
        // A count of 0 (the answer to any failure) or records added meanwhile
        // keep the percentage at 100 at most.
        const double progress =
            total > 0 ? std::min(100.0, static_cast<double>(n - 1) * 100.0 / total) : 100.0;
        const auto whole = static_cast<int64_t>(std::floor(progress));
        // Reports once for each new whole percent: of 1000 records the 10th gives 1.0 and reports,
        // the 15th gives 1.5 and stays silent.
        if (whole > lastReported) {
          if (report(progress)) {
            log += u"\r\n" + AnsiToWide(msg::SCopyOperationAborted);
            break;
          }
          lastReported = whole;
        }
      }
    }
    // Called here and not left to the destructor, which would swallow an error from setting the
    // last value.
    tracker.Finish();
  });
  report(100);
}

}  // namespace qlv
