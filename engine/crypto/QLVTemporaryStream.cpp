/*
 * Keeps a stream in memory until SetSize asks for more than FMemoryLimit, then moves it to a
 * temporary file; shrinking does not bring it back. All other calls go through Inner() to the
 * current stream.
 */
#include "engine/crypto/QLVTemporaryStream.h"

namespace qlv {

TQLVTemporaryStream::TQLVTemporaryStream() : FMemoryStream(std::make_unique<TQLVMemoryStream>()) {
  SetBlockSize(TQLVTempFileStream::kBlockSize);
}

TQLVTemporaryStream::~TQLVTemporaryStream() = default;

TQLVStream& TQLVTemporaryStream::Inner() {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

int32_t TQLVTemporaryStream::Read(void* buffer, int32_t count) { return Inner().Read(buffer, count); }

int32_t TQLVTemporaryStream::Write(const void* buffer, int32_t count) { return Inner().Write(buffer, count); }

int64_t TQLVTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) { return Inner().Seek(offset, origin); }

int64_t TQLVTemporaryStream::GetSize() { return Inner().GetSize(); }

void TQLVTemporaryStream::SetSize(int64_t newSize) {
  if (FInMemory && newSize > FMemoryLimit) {
    // Built from the memory stream, which may be dropped only afterwards; if this throws, the
    // memory stream is still the current one.
    auto file = std::make_unique<TQLVTempFileStream>(*FMemoryStream);
    FFileName = file->FileName();
    FFileStream = std::move(file);
    FMemoryStream.reset();
    FInMemory = false;
  }
  Inner().SetSize(newSize);
  // After shrinking from 100 to 40 bytes, a position of 70 becomes 40.
  if (Inner().Position() > Inner().GetSize()) Inner().Seek(Inner().GetSize(), soBeginning);
}

}  // namespace qlv
