// Reads without a held lock on a shared file
// ==========================================
//
// A cursor move outside a transaction and outside any lock the session
// holds is one read of its own: it takes the table's S lock among
// processes (the lock file's bytes), looks at the stored table state and
// the journal, reads, and lets the lock go. That costs a dozen system calls
// per row, where what the row depends on changes only when some process
// commits the table. So a move that takes the lock also reads ahead: the
// next rows in the same order and direction, up to a run's length, into
// memory kept with the cursor. The next moves of that cursor
// hand them out one by one, each after one cheap look that nothing has
// changed; the lock is taken again only when something did, or when the run
// is spent.
//
// A search by key that finds a record works the same way for the look at
// the current record that nearly always follows it (a lookup by key is a
// search and a look): under the search's lock it also reads the record
// found, as a run of one row for a look from that record, which the look
// takes after the same checks; a lookup then takes the lock once.
//
// The look. Every commit of a table, from any process, writes the table's
// state slot (16 bytes in the table list, never enciphered) before it
// writes any page of the commit: the slot carries the failure flag and the
// state counter the commit raises (PrepareCommitWrites and the commit's
// first SaveTableState). It writes it while it holds the table's write
// lock, and lets that lock go only once the commit is whole. A run
// remembers the slot's bytes as they were under the S lock of its read, and
// the table's state as this process holds it. A move hands out the run's
// next row only when:
//   - the cursor stands where the run's last row left it, on the same index,
//     moving the same way, with no filter or range;
//   - inside this process no operation holds the table, no transaction has
//     joined it, the table's state is the run's, and the view of readers
//     outside a transaction is loaded (all seen under FSessionsSync, which
//     every record operation of this process holds);
//   - and one look at the slot's bytes in the file (no lock) gives the
//     run's bytes.
//
// Why such a row is whole and current. The row came from a read under the
// S lock, so it belongs to the last commit finished before that read. When
// the slot still holds the run's bytes, no commit has finished since: a
// commit that finished wrote other bytes there (its counter) and nothing
// but that commit's own playback writes the old ones back, and a playback
// undoes the whole commit. A commit under way that has not yet reached the
// slot has changed nothing in the file; one that has reached it makes the
// bytes differ. Either way the row handed out is what a read taking the
// lock at the moment of the look could have returned: the lock would have
// shown the same commit, or waited for one not yet finished. No byte of the
// file is read without the lock but the slot itself, whose 16 bytes a
// reader compares and never trusts: a torn read of them differs from the
// run's or equals the old bytes, and either answer is safe.
//
// The look costs no system call where the file allows: the database file
// keeps a read-only view of the slot's part of the file, shared with every
// process that writes it (TQLVDatabaseFile::LookAt), so a load from it sees
// each write the moment its call has returned, as a read would. A view is
// made only of bytes inside the file, and a slot's page stays inside it
// while any process has the file open: the file grows with the pages it
// hands out and never gives them back (a trim cuts only beyond the last
// page handed out; a journal's playback cuts back to the length before its
// commit, which held every page a commit before it had made; a compaction
// or restore puts a new file under the name and leaves the open one as it
// is). A file system that gives no view (the tests' layers) reads the bytes
// instead, as do bytes this process holds back from the file.
//
// Nor a lock of this process: the run keeps where the slot lies in the view
// (TQLVPlacedLook, taken under the file's lock by the read that filled the
// run), and a look copies from there after one load that says the view is
// still mapped. Views go only when the file closes or is opened afresh
// (which that load shows), not when this process cuts the file (its own
// cut, or a journal's playback): a view the cut reaches past is kept
// mapped till the close, so another thread's commit never unmaps what a
// reader is about to load, and from then on that first load says no: the
// reader looks again (a read, which fails for a slot past the end) instead
// of copying bytes past the file's end.
//
// What is not changed: the lock protocol between processes, what another
// process sees and when, and the file's bytes. The journal is looked at
// with the lock as before: a dead writer's hot journal belongs to a commit
// that reached the slot, so the next move takes the lock and plays it back.
// A transaction of the reader's session, a lock the session holds (a
// statement), an exclusive file, a memory table, filters and ranges all go
// the way they went: none of them reads ahead.
#include "engine/tables/QLVReadAhead.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace qlv {

namespace {
// The first run after a move of another kind is short: a grid showing a
// page of rows or a single Next should not pay for more.
constexpr int32_t kFirstLength = 16;
}  // namespace

int32_t TQLVReadAhead::NextLength(const TQLVCursor* cursor, const TQLVReadAheadPlace& place, int32_t limit) {
  const TRun* run = RunOf(cursor);
  int32_t length = kFirstLength;
  if (run != nullptr && run->Place == place && run->Next == run->IDs.size()) length = run->Length * 2;
  return std::max(1, std::min(length, limit));
}

void TQLVReadAhead::Keep(TQLVCursor* cursor, const TQLVReadAheadPlace& place, const TQLVReadAheadStamp& stamp,
                         std::vector<uint8_t> rows, std::vector<TQLVRecordID> ids, int32_t size) {
  TRun* run = RunOf(cursor);
  if (run == nullptr) {
    auto made = std::make_unique<TRun>();
    run = made.get();
    cursor->SetMemo(std::move(made));
  }
  run->Length = std::max<int32_t>(kFirstLength, static_cast<int32_t>(ids.size()));
  run->Place = place;
  run->Stamp = stamp;
  run->Rows = std::move(rows);
  run->IDs = std::move(ids);
  run->Size = size;
  run->Next = 0;
}

std::vector<uint8_t> TQLVReadAhead::SpentRows(TQLVCursor* cursor) {
  TRun* run = RunOf(cursor);
  // A spent run hands out no row: its buffer is free.
  if (run == nullptr || run->Next < run->IDs.size()) return {};
  return std::move(run->Rows);
}

void TQLVReadAhead::Forget(TQLVCursor* cursor) { cursor->SetMemo(nullptr); }

}  // namespace qlv
