// Temporary files: the engine's temporary folder, unique temporary file
// names, and the stream over a temporary file.
//
// A temporary file is touched only in whole blocks of 32,768 bytes; block k
// holds stream bytes k x 32768 .. k x 32768 + 32767 at the same file offset.
// A stream created while the encryption-in-use flag is set encrypts every
// block, for its whole life, as one buffer of the block's stored length with
// Blowfish in CTS mode under a 56-byte random key that exists only in this
// object. At rest every block but the last holds 32,768 bytes and the last
// holds the rest of the size; a change of a block's length re-encrypts it
// whole. The file is deleted with the stream and unreadable without it.
//
// File layout (no header, nothing describes itself):
//
//   file offset   length                          content
//   k x 32768     min(32768, size - k x 32768)    block k: plain, or as
//                                                 EncryptBuffer made it
//
// Only this object writes and reads the file, so the size it keeps is the
// authority: a block is read at exactly its length at rest, and a short
// read is a failure (11697), never a shorter block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/streams/QLVFileStream.h"
#include "engine/streams/QLVStream.h"

namespace qlv {

// The temporary folder (with its trailing separator), read once when the
// engine starts; temporary files are made there even if TMPDIR changes.
const std::string& EngineTempFolder();

// Creates a new empty file "QLV..." in the engine's temporary folder and
// returns its name. Raises 10104 when no file can be created there.
std::u16string MakeTemporaryFileName();

class TQLVTempFileStream : public TQLVStream {
 public:
  static constexpr int32_t kBlockSize = 32768;

  // A new temporary file holding the whole content of `source`, positioned
  // where `source` is. Raises 10104 when the file cannot be created.
  explicit TQLVTempFileStream(TStream& source);
  // Closes and deletes the file; a block still waiting in the cache is
  // dropped, never written.
  ~TQLVTempFileStream() override;

  // A failure to read a block ends the call with 0 (callers that need the
  // bytes raise their own error).
  int32_t Read(void* buffer, int32_t count) override;
  // Grows the stream first when writing past the end; the bytes between the
  // old end and the write read as zeros. A failure ends the call with 0.
  int32_t Write(const void* buffer, int32_t count) override;
  // Refuses a target before 0 (-1, position unchanged); beyond the end is
  // allowed. Touches neither file nor cache.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Raises 11697 / 11698 when a block cannot be read / written.
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override { return FSize; }

  bool Encrypting() const { return FEncrypting; }
  const std::u16string& FileName() const { return FFileStream->UnicodeFileName(); }

 private:
  // Makes block `k` the cached block, writing back a different pending one
  // first; `load` reads it from the file, otherwise it starts empty.
  void TakeBlock(int64_t k, bool load);
  void WriteCachedBlock();
  void Flush();

  std::unique_ptr<TQLVFileStream> FFileStream;
  std::vector<uint8_t> FCachedBlock;
  int64_t FCachedBlockNo = -1;
  int64_t FCachedBytes = 0;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FWriteCacheBlockNo = -1;
  const bool FEncrypting;
  TQLVCryptoInfo FCryptoInfo;
  std::vector<uint8_t> FTempBlock;
};

}  // namespace qlv
