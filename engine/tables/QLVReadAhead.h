// The rows a cursor on a shared disk table reads ahead while it holds the
// table's lock for one move, handed out by its next moves without taking
// the lock again while nothing has changed. See QLVReadAhead.cpp for the
// protocol and why it keeps every read whole.
#pragma once

#include <array>
#include <cstdint>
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
  // Whether `cursor` has a row left in a run that goes on from `place`.
  bool Ready(const TQLVCursor* cursor, const TQLVReadAheadPlace& place);
  // Copies the run's next row into `buffer` (`size` bytes) and answers its
  // record when the run goes on from `place` and was read under `now`;
  // otherwise the run goes and the answer is false.
  bool Take(const TQLVCursor* cursor, const TQLVReadAheadPlace& place, const TQLVReadAheadStamp& now,
            uint8_t* buffer, int32_t size, TQLVRecordID& recordID);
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
