/*
 * Finds a stream's size by seeking, and turns an offset and origin into an absolute target.
 */
#include "platform/os/QLVByteStream.h"

namespace qlv {

int64_t TStream::GetSize() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  // Without this step, asking for the size would leave the stream at its end.
  Seek(pos, soBeginning);
  return size;
}

int64_t TStream::SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  int64_t base;
  switch (origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = position; break;
    case soEnd: base = size; break;
    default: return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  return target;
}

}  // namespace qlv
