// The temporary streams against a byte vector: writes (past the end, the
// gap reads as zeros), reads, seeks and size changes on a temporary stream
// whose small memory limit sends it to a temporary file, or on a temporary
// file stream made from a memory stream; encrypted or not, as the input
// sets the encryption flag.
#include <algorithm>
#include <memory>

#include "FuzzStreams.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/streams/QLVTempFileStream.h"
#include "engine/streams/QLVTemporaryStream.h"

namespace qlv::fuzz {

namespace {

// Sizes reach a few of the file's 32 KiB blocks.
constexpr int64_t kLargestSize = 3 * TQLVTempFileStream::kBlockSize + 1000;

void Run(TFuzzInput& in, TQLVStream& stream, Bytes model, int64_t position, bool temporary) {
  for (int op = 0; op < 16 && in.Left() > 0; ++op) {
    const uint8_t kind = in.Byte() % 4;
    // Mostly small amounts: large ones cost the run its speed.
    const uint32_t raw = in.Int<uint32_t>();
    const int64_t amount = raw >> 28 == 0 ? raw % (kLargestSize + 1) : raw % 1024;
    switch (kind) {
      case 0: {
        // A run of one byte value, or bytes from the input.
        Bytes data;
        if (in.Flag()) {
          data.assign(static_cast<size_t>(amount), in.Byte());
        } else {
          const auto given = in.Sized(true);
          data.assign(given.begin(), given.end());
        }
        Expect(stream.Write(data.data(), static_cast<int32_t>(data.size())) == static_cast<int32_t>(data.size()),
               "a write writes all");
        if (!data.empty()) {
          if (model.size() < static_cast<size_t>(position) + data.size())
            model.resize(static_cast<size_t>(position) + data.size(), 0);
          std::copy(data.begin(), data.end(), model.begin() + position);
          position += static_cast<int64_t>(data.size());
        }
        break;
      }
      case 1: {
        Bytes got(static_cast<size_t>(amount));
        const int32_t n = stream.Read(got.data(), static_cast<int32_t>(got.size()));
        const int64_t expected = std::clamp<int64_t>(static_cast<int64_t>(model.size()) - position, 0, amount);
        Expect(n == expected && (n == 0 || std::equal(got.begin(), got.begin() + n, model.begin() + position)),
               "a read gives the bytes written there");
        position += n;
        break;
      }
      case 2:
        position = amount;
        Expect(stream.Seek(position, soBeginning) == position, "a seek goes where it is told");
        break;
      default:
        stream.SetSize(amount);
        model.resize(static_cast<size_t>(amount), 0);
        if (temporary) {
          position = std::min(position, amount);
          Expect(stream.Position() == position, "a cut moves a position beyond the end to it");
        } else {
          Expect(stream.Seek(position, soBeginning) == position, "a seek goes where it is told");
        }
    }
    Expect(stream.Size() == static_cast<int64_t>(model.size()), "a stream has the vector's size");
  }
  Bytes all(model.size());
  stream.Seek(0, soBeginning);
  Expect(stream.Read(all.data(), static_cast<int32_t>(all.size())) == static_cast<int32_t>(all.size()) && all == model,
         "a stream holds the vector's bytes");
}

}  // namespace

std::vector<Bytes> Seeds() {
  // Flags (which stream, encrypted), memory limit or start content; then
  // ops of a kind, an amount and their data.
  auto op = [](Bytes& b, uint8_t kind, uint32_t amount) {
    b.push_back(kind);
    PutInt<uint32_t>(b, amount);
  };
  Bytes temporary{0};
  PutInt<uint16_t>(temporary, 4000);
  op(temporary, 0, 3000);
  temporary.push_back(1);
  temporary.push_back('x');
  op(temporary, 3, 40000);
  op(temporary, 2, 2990);
  op(temporary, 1, 100);
  op(temporary, 3, 10);
  Bytes file{3};
  PutInt<uint16_t>(file, 500);
  op(file, 2, 70000);
  op(file, 0, 0);
  file.push_back(0);
  PutInt<uint16_t>(file, 5);
  PutChars(file, "vault");
  op(file, 2, 32766);
  op(file, 1, 10);
  return {temporary, file};
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t flags = in.Byte();
  SetEncryptionInUse((flags & 2) != 0);
  const int32_t sizeOrLimit = in.Int<uint16_t>();
  if ((flags & 1) == 0) {
    TQLVTemporaryStream stream;
    stream.SetMemoryLimit(sizeOrLimit);
    Run(in, stream, {}, 0, true);
    return;
  }
  // A file stream starting with the content of a memory stream, at its
  // position.
  Bytes start(static_cast<size_t>(sizeOrLimit));
  for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<uint8_t>(i * 7);
  TQLVMemoryStream source;
  Fill(source, start);
  const int64_t position = in.Int<uint16_t>() % (start.size() + 1);
  source.SetPosition(position);
  TQLVTempFileStream stream(source);
  Expect(stream.Position() == position && stream.Encrypting() == ((flags & 2) != 0),
         "a file stream starts where its source is, encrypted while the flag is set");
  Run(in, stream, start, position, false);
}

}  // namespace qlv::fuzz
