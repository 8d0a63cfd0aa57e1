// The rows a cursor on a shared disk table reads ahead while it holds the
// table's lock for one move, handed out by its next moves without taking
// the lock again while nothing has changed. See QLVReadAhead.cpp for the
// protocol and why it keeps every read whole.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/containers/QLVRecordID.h"
#include "engine/contracts/QLVRecordFetch.h"
#include "engine/schema/QLVTableInfo.h"

namespace qlv {

class TQLVCursor;

// What rows were read under: the table's state as this process holds it
// and the bytes of the state slot in the file.
struct TQLVReadAheadStamp {
  uint32_t TableState = 0;
  std::array<uint8_t, kTableStateSize> Stored{};
  bool operator==(const TQLVReadAheadStamp&) const = default;
};

// Where a run was read from and which way: a move goes on with the run only
// from the place the run's last handed-out row left the cursor.
struct TQLVReadAheadPlace {
  int32_t IndexID = -1;
  TQLVGetRecordMode Mode = grmNext;
  TQLVRecordID RecordID;
  bool operator==(const TQLVReadAheadPlace&) const = default;
};

// The runs of one table's cursors. Each cursor is moved by one thread at a
// time; the map is shared by the table's cursors, hence its mutex.
class TQLVReadAhead {
 public:
  // The length of the run to read for a move from `place`: longer each time
  // a whole run was handed out from there, up to `limit` rows.
  int32_t NextLength(const TQLVCursor* cursor, const TQLVReadAheadPlace& place, int32_t limit);
  // Copies the run's next row into `buffer` (`size` bytes) and answers its
  // record when `cursor` has a row left in a run that goes on from `place`
  // and `holds(stamp)` says what the run was read under holds now (asked
  // only then). False when there is no such row; a run whose stamp no
  // longer holds goes.
  template <typename Holds>
  bool Take(const TQLVCursor* cursor, const TQLVReadAheadPlace& place, uint8_t* buffer, int32_t size,
            TQLVRecordID& recordID, Holds holds) {
    std::lock_guard guard(FSync);
    auto it = FRuns.find(cursor);
    if (it == FRuns.end()) return false;
    TRun& run = it->second;
    // A spent run stays for NextLength.
    if (!(run.Place == place) || run.Next >= run.IDs.size()) return false;
    if (run.Size != size || !holds(run.Stamp)) {
      FRuns.erase(it);
      return false;
    }
    std::memcpy(buffer, run.Rows.data() + run.Next * static_cast<size_t>(size), static_cast<size_t>(size));
    recordID = run.IDs[run.Next++];
    run.Place.RecordID = recordID;
    return true;
  }
  // A run read from `place`: `rows` holds ids.size() rows of `size` bytes.
  void Keep(const TQLVCursor* cursor, const TQLVReadAheadPlace& place, const TQLVReadAheadStamp& stamp,
            std::vector<uint8_t> rows, std::vector<TQLVRecordID> ids, int32_t size);
  void Forget(const TQLVCursor* cursor);
  void ForgetAll();

 private:
  struct TRun {
    TQLVReadAheadPlace Place;  // the cursor's place after the last row handed out
    TQLVReadAheadStamp Stamp;
    std::vector<uint8_t> Rows;
    std::vector<TQLVRecordID> IDs;
    int32_t Size = 0;
    size_t Next = 0;  // the next row to hand out
    int32_t Length = 0;
  };
  std::mutex FSync;
  std::unordered_map<const TQLVCursor*, TRun> FRuns;
};

}  // namespace qlv
