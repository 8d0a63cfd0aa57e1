// A journal of any content beside a database of any length, checked and
// played back at an open, or met by a writer starting a frame. Only engine
// errors may come out; a refused journal leaves the database as it was, and
// a playback never lengthens the database by more than the journal holds.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVJournal.h"
#include "support/MemoryFileSystem.h"

namespace qlv::fuzz {

namespace {

const std::string kDb = "/fuzz/j.db";
const std::string kJournal = TQLVJournal::PathFor(kDb);
constexpr TQLVJournalFit kFit{256, 64};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

// Header: flags, database length (two bytes); then the journal.
Bytes Input(uint8_t flags, uint16_t dbLength, const Bytes& journal) {
  Bytes out = {flags};
  PutInt<uint16_t>(out, dbLength);
  Put(out, journal);
  return out;
}

// The journal frames of `frames` leave behind, the last one unfinished;
// the frame `committed` (if any) ends with a flush, emptying the journal.
Bytes JournalOf(const std::vector<std::vector<std::pair<int64_t, int64_t>>>& frames, size_t committed = SIZE_MAX) {
  test::MemoryFileSystem fs;
  fs.SetContent(kDb, Pattern(2048));
  {
    int error = 0;
    auto db = fs.Open(kDb, QLVFileAccess::ReadWrite, false, error);
    TQLVJournal journal(fs);
    journal.Open(kJournal, false);
    for (size_t f = 0; f < frames.size(); ++f) {
      journal.TryBeginFrame(*db, kFit);
      for (const auto& [offset, count] : frames[f]) {
        journal.Protect(offset, count);
        journal.SyncPending();
        Bytes junk(static_cast<size_t>(count), static_cast<uint8_t>(f + 0xA0));
        size_t written = 0;
        db->Write(offset, junk.data(), junk.size(), written);
      }
      if (f == committed) {
        db->Flush();
        journal.EndFrame(true);
      } else if (f + 1 < frames.size()) {
        journal.EndFrame(false);
      }
    }
  }
  return fs.Content(kJournal);
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  const Bytes one = JournalOf({{{100, 50}, {1000, 300}, {2040, 100}}});
  seeds.push_back(Input(0, 2048, one));
  seeds.push_back(Input(1, 2048, one));  // alone
  seeds.push_back(Input(2, 2048, one));  // read-only
  seeds.push_back(Input(4, 2048, one));  // a writer begins
  seeds.push_back(Input(1, 2048, JournalOf({{{0, 64}}, {{500, 10}, {64, 200}}, {{1500, 548}}})));
  seeds.push_back(Input(0, 700, one));   // the database is shorter now
  seeds.push_back(Input(1, 2048, Bytes(one.begin(), one.begin() + 100)));
  // Emptied in place and written again: old frames lie past the new ones.
  const Bytes reused = JournalOf({{{0, 64}}, {{100, 900}, {1200, 800}}, {{0, 64}}, {{70, 10}}}, 1);
  seeds.push_back(Input(0, 2048, reused));
  seeds.push_back(Input(1, 2048, reused));
  seeds.push_back(Input(4, 2048, reused));
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t flags = in.Byte();
  const uint16_t dbLength = in.Int<uint16_t>();
  const std::span<const uint8_t> journal = in.Rest();
  const bool alone = flags & 1, readOnly = flags & 2, begin = flags & 4;

  test::MemoryFileSystem fs;
  const Bytes image = Pattern(dbLength);
  fs.SetContent(kDb, image);
  fs.SetContent(kJournal, Bytes(journal.begin(), journal.end()));
  int error = 0;
  auto db = fs.Open(kDb, readOnly ? QLVFileAccess::ReadOnly : QLVFileAccess::ReadWrite, false, error);
  Expect(db != nullptr, "the database opens");
  TQLVJournal j(fs);
  int32_t code = 0;
  try {
    j.Open(kJournal, readOnly && !begin);
    if (begin) {
      if (j.TryBeginFrame(*db, kFit)) {
        j.Protect(0, 100);
        j.SyncPending();
        j.RollbackFrame();
      }
    } else {
      j.Recover(*db, kFit, alone);
    }
  } catch (const EQLVException& e) {
    code = e.NativeError();
  }
  const Bytes after = fs.Content(kDb);
  Expect(after.size() <= image.size() + journal.size(), "a playback adds no more than the journal holds");
  // A writer may have emptied a journal of no valid frame before refusing.
  if ((code == 50363 || code == 50364) && !begin) {
    Expect(after == image, "a refused journal leaves the database as it was");
    Expect(fs.Content(kJournal) == Bytes(journal.begin(), journal.end()), "a refused journal is kept");
  }
  if (code == 50363 && begin) Expect(after == image, "a refused journal leaves the database as it was");
}

}  // namespace qlv::fuzz
