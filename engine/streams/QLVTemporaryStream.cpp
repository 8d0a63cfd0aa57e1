/*
 * Forwards each stream call to whichever inner stream exists, memory or file; position and size
 * live there, not here.
 */
#include "engine/streams/QLVTemporaryStream.h"

namespace qlv {

TQLVTemporaryStream::TQLVTemporaryStream() : FMemoryStream(std::make_unique<TQLVMemoryStream>()) {
  SetBlockSize(TQLVTempFileStream::kBlockSize);
}

TQLVTemporaryStream::~TQLVTemporaryStream() = default;

const std::u16string& TQLVTemporaryStream::FileName() const {
  static const std::u16string kNone;
  return InMemory() ? kNone : FFileStream->FileName();
}

TQLVStream& TQLVTemporaryStream::Inner() {
  if (InMemory()) return *FMemoryStream;
  return *FFileStream;
}

int32_t TQLVTemporaryStream::Read(void* buffer, int32_t count) { return Inner().Read(buffer, count); }

int32_t TQLVTemporaryStream::Write(const void* buffer, int32_t count) { return Inner().Write(buffer, count); }

int64_t TQLVTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) { return Inner().Seek(offset, origin); }

int64_t TQLVTemporaryStream::GetSize() { return Inner().GetSize(); }

void TQLVTemporaryStream::SetSize(int64_t newSize) {
  // With the default limit, a size of 1048576 stays in memory and 1048577 moves.
  if (InMemory() && newSize > FMemoryLimit) {
    // Built before the memory stream goes: if creating the file raises, FFileStream stays null and
    // the content remains in memory.
    FFileStream = std::make_unique<TQLVTempFileStream>(*FMemoryStream);
    FMemoryStream.reset();
  }
  Inner().SetSize(newSize);
  // Shrinking to 40 with the position at 70 leaves it at 40.
  if (Inner().Position() > Inner().GetSize()) Inner().Seek(Inner().GetSize(), soBeginning);
}

}  // namespace qlv
