#include "platform/os/QLVByteStream.h"

namespace qlv {

int64_t TStream::GetSize() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

}  // namespace qlv
