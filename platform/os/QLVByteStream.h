// The abstract byte stream every stream of the engine derives from.
//
// A stream has a 64-bit size and position. Read and Write move as many bytes
// as they can and answer how many; they never raise for a short transfer, so
// the callers that need an exact count (ReadStreamBuffer and friends) decide
// what a shortfall means. Seek answers the new position, or -1 when the
// stream refuses the move (the position then stays where it was). Every
// stream refuses a target before 0 and one no 64-bit position can hold.
#pragma once

#include <cstdint>

namespace qlv {

enum TSeekOrigin : int32_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Moves at most `count` bytes; 0 for count <= 0 or at the end.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t newSize) = 0;
  // By default found by seeking to the end and back.
  virtual int64_t GetSize();

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  int64_t Size() { return GetSize(); }

 protected:
  // The position `offset` from `origin` names for a stream at `position`
  // holding `size` bytes, or -1: for a target before 0, for an offset that
  // carries the sum past the largest position, and for an unknown origin.
  // A target beyond the end is not refused here; each stream decides that.
  static int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size);
};

}  // namespace qlv
