// The rows a cursor on a shared disk table reads ahead while it holds the
// table's lock for one move, handed out by its next moves without taking
// the lock again while nothing has changed. See QLVReadAhead.cpp for the
// protocol and why it keeps every read whole.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/containers/QLVRecordID.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/contracts/QLVRecordFetch.h"
#include "engine/schema/QLVTableInfo.h"
#include "engine/storage/QLVPlacedLook.h"

namespace qlv {

// What rows were read under: the table's state as this process holds it
// and the bytes of the state slot in the file; and where the slot was
// found in place, for the looks after.
struct TQLVReadAheadStamp {
  uint32_t TableState = 0;
  std::array<uint8_t, kTableStateSize> Stored{};
  TQLVPlacedLook Look;
};

// Where a run was read from and which way: a move goes on with the run only
// from the place the run's last handed-out row left the cursor, on the same
// table (a cursor's run outlives its table when the cursor is opened on
// another).
struct TQLVReadAheadPlace {
  const void* Table = nullptr;
  int32_t IndexID = -1;
  TQLVGetRecordMode Mode = grmNext;
  TQLVRecordID RecordID;
  bool operator==(const TQLVReadAheadPlace&) const = default;
};

// The runs of one table's cursors, each kept in its cursor's memo (the
// cursor's memo is the read-ahead's alone). A cursor is moved by one thread
// at a time and only that thread reads or changes its run, so no lock is
// taken here; the table's checks around a take are its own.
class TQLVReadAhead {
 public:
  // The length of the run to read for a move from `place`: longer each time
  // a whole run was handed out from there, up to `limit` rows.
  static int32_t NextLength(const TQLVCursor* cursor, const TQLVReadAheadPlace& place, int32_t limit);
  // Copies the run's next row into `buffer` (`size` bytes) and answers its
  // record when `cursor` has a row left in a run that goes on from `place`
  // and `holds(stamp)` says what the run was read under holds now (asked
  // only then; it may keep a new look in the stamp). False when there is no such row; a run whose stamp no
  // longer holds goes.
  template <typename Holds>
  static bool Take(TQLVCursor* cursor, const TQLVReadAheadPlace& place, uint8_t* buffer, int32_t size,
                   TQLVRecordID& recordID, Holds holds) {
    TRun* run = RunOf(cursor);
    if (run == nullptr) return false;
    // A spent run stays for NextLength.
    if (!(run->Place == place) || run->Next >= run->IDs.size()) return false;
    if (run->Size != size || !holds(run->Stamp)) {
      Forget(cursor);
      return false;
    }
    std::memcpy(buffer, run->Rows.data() + run->Next * static_cast<size_t>(size), static_cast<size_t>(size));
    recordID = run->IDs[run->Next++];
    run->Place.RecordID = recordID;
    return true;
  }
  // The rows buffer of the cursor's run once every row of it is handed
  // out (else empty), for the next run to fill: a fresh one would be zeroed
  // first, at every run.
  static std::vector<uint8_t> SpentRows(TQLVCursor* cursor);
  // A run read from `place`: `rows` holds ids.size() rows of `size` bytes
  // (and may go on past them).
  static void Keep(TQLVCursor* cursor, const TQLVReadAheadPlace& place, const TQLVReadAheadStamp& stamp,
                   std::vector<uint8_t> rows, std::vector<TQLVRecordID> ids, int32_t size);
  static void Forget(TQLVCursor* cursor);

 private:
  struct TRun : TQLVCursorMemo {
    TQLVReadAheadPlace Place;  // the cursor's place after the last row handed out
    TQLVReadAheadStamp Stamp;
    std::vector<uint8_t> Rows;
    std::vector<TQLVRecordID> IDs;
    int32_t Size = 0;
    size_t Next = 0;  // the next row to hand out
    int32_t Length = 0;
  };
  static TRun* RunOf(const TQLVCursor* cursor) { return static_cast<TRun*>(cursor->Memo()); }
};

}  // namespace qlv
