/*
 * Drives a block transform through nine chaining modes and keeps the state of a message between
 * calls. One allocation holds the vector, feedback register, keystream buffer and key schedule;
 * Init fills them, and Done restores the feedback from the vector. Encode and Decode work on the
 * object's own registers and track the state, while EncodeMessage and DecodeMessage start from the
 * vector with registers on the stack. Both routes meet in CodeWith, which picks the routine for
 * the current mode. Coding before Init raises an exception.
 */
#include "engine/crypto/CryptCipher.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "engine/base/QLVException.h"
#include "engine/crypto/QLVCryptoMessages.h"

namespace qlv {

namespace {

// Memory from the aligned operator new must be released with the same alignment, so the
// constructor and destructor share this constant.
constexpr std::align_val_t kDataAlign{64};
// Blocks decoded at once in CBC and CTS; sized so the saved ciphertext of
// the largest block (24 bytes) stays small on the stack.
constexpr size_t kChunkBlocks = 16;

// F[0..B-2] := F[1..B-1]; F[B-1] keeps its value.
inline void ShiftLeft(uint8_t* f, int32_t b) { std::memmove(f, f + 1, static_cast<size_t>(b - 1)); }

// Cipher routines take 32-bit lengths; a longer message goes in pieces whose
// length is a multiple of every block size (8, 16, 24), which every mode
// continues seamlessly.
constexpr size_t kMaxPiece = size_t{24} << 25;

}  // namespace

TCryptCipher::TCryptCipher(const TCipherContext& context)
    : FContext(context), FBufferSize(context.BufferSize), FUserSize(context.UserSize) {
  assert(FBufferSize <= kMaxBufferSize);
  // Three registers, the schedule and, if requested, its copy. With 16-byte registers and a
  // 4256-byte schedule and no copy this is 48 + 4256 = 4304 bytes.
  FDataSize = 3 * FBufferSize + FUserSize + (FContext.UserSave ? FUserSize : 0);
  FData = static_cast<uint8_t*>(::operator new(static_cast<size_t>(std::max(FDataSize, 1)), kDataAlign));
  FVector = FData;
  FFeedback = FVector + FBufferSize;
  FBuffer = FFeedback + FBufferSize;
  FUser = FBuffer + FBufferSize;
  FUserSave = FContext.UserSave ? FUser + FUserSize : nullptr;
  // Zeroes the fresh memory, so the registers are defined even before the first Init.
  Protect();
}

TCryptCipher::~TCryptCipher() {
  // The wipe needs FData, so it must come before the memory is released.
  Protect();
  ::operator delete(FData, kDataAlign);
  FData = FVector = FFeedback = FBuffer = FUser = FUserSave = nullptr;
}

// Setting csNew along with the wipe keeps Encode and Decode from running on a zeroed schedule,
// since RequireState rejects that state.
void TCryptCipher::Protect() {
  FState = csNew;
  OverwriteBuffer(FData, FDataSize);
}

void TCryptCipher::Init(const void* key, int32_t size, const void* iVector, int32_t iVectorSize, uint8_t iFiller) {
  // Gives SetupKey the zeroed schedule it is promised. The state stays csNew until the last line,
  // so an exception from SetupKey leaves the cipher unusable instead of half keyed.
  Protect();
  // A partial block left over from an earlier message would otherwise let
  // the next call use the wiped (all-zero) keystream bytes.
  FBufferIndex = 0;
  SetupKey(key, std::max(size, 0));
  // Taken before any block is coded, so that Init and Done can bring back the schedule exactly as
  // SetupKey left it.
  if (FContext.UserSave) std::memcpy(FUserSave, FUser, static_cast<size_t>(FUserSize));
  std::memset(FVector, iFiller, static_cast<size_t>(FBufferSize));
  if (iVectorSize <= 0 || iVector == nullptr) {
    // Without a given vector, the starting value depends on the key: it is the encryption of a
    // block of filler bytes. This needs the finished schedule, hence the place after SetupKey.
    EncodeBlock(FVector, FVector, FContext.BlockSize);
    if (FContext.UserSave) std::memcpy(FUser, FUserSave, static_cast<size_t>(FUserSize));
  } else {
    // A given vector is used as it is, without encryption. Four bytes for a 16-byte register leave
    // bytes 4..15 at the filler; bytes beyond the register size are ignored.
    std::memcpy(FVector, iVector, static_cast<size_t>(std::min(iVectorSize, FBufferSize)));
  }
  std::memcpy(FFeedback, FVector, static_cast<size_t>(FBufferSize));
  FState = csInitialized;
}

void TCryptCipher::Init(std::string_view key, std::string_view iVector, uint8_t iFiller) {
  Init(key.data(), static_cast<int32_t>(key.size()), iVector.data(), static_cast<int32_t>(iVector.size()), iFiller);
}

void TCryptCipher::Done() {
  // A cipher that was never keyed stays unusable rather than becoming
  // "done" and encrypting under an empty schedule.
  if (FState == csDone || FState == csNew) return;
  FState = csDone;
  // Makes the next call begin a new keystream block instead of continuing the partial one of the
  // finished message.
  FBufferIndex = 0;
  EncodeBlock(FFeedback, FBuffer, FContext.BlockSize);
  // The next message starts from the same vector, so equal input under the same key and mode gives
  // equal output.
  std::memcpy(FFeedback, FVector, static_cast<size_t>(FBufferSize));
  if (FContext.UserSave) std::memcpy(FUser, FUserSave, static_cast<size_t>(FUserSize));
}

void TCryptCipher::SetMode(TCipherMode value) {
  // A merely initialized or finished cipher has no open message, so it just takes the new mode.
  // Setting the same mode again changes nothing, and in particular does not release a padded
  // cipher.
  if (value != FMode && (FState == csEncode || FState == csDecode || FState == csPadded)) Done();
  FMode = value;
}

// An open message may continue only in the direction it began. After a byte-wise tail or a refused
// ECB tail the cipher is csPadded and takes no more data until Done, Init or a change of mode.
void TCryptCipher::RequireState(bool encoding) const {
  const TCipherState active = encoding ? csEncode : csDecode;
  if (FState == csInitialized || FState == active || FState == csDone) return;
  if (FState == csPadded) RaiseCrypt(msg::SCipherPadded);
  RaiseCrypt(msg::SCipherInvalidState);
}

void TCryptCipher::EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  const auto b = static_cast<size_t>(FBufferSize);
  // The register size serves as both stride and block length, which relies on BufferSize being
  // equal to BlockSize.
  for (size_t i = 0; i < count; ++i) EncodeBlock(source + i * b, dest + i * b, FBufferSize);
}

void TCryptCipher::DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const {
  const auto b = static_cast<size_t>(FBufferSize);
  for (size_t i = 0; i < count; ++i) DecodeBlock(source + i * b, dest + i * b, FBufferSize);
}

void TCryptCipher::Encode(const void* source, void* dest, int32_t dataSize) {
  CodeMessage(source, dest, dataSize, true);
}

void TCryptCipher::Decode(const void* source, void* dest, int32_t dataSize) {
  CodeMessage(source, dest, dataSize, false);
}

void TCryptCipher::EncodeMessage(const uint8_t* source, uint8_t* dest, size_t size) const {
  CodeWhole(source, dest, size, true);
}

void TCryptCipher::DecodeMessage(const uint8_t* source, uint8_t* dest, size_t size) const {
  CodeWhole(source, dest, size, false);
}

void TCryptCipher::EncodeMessages(const uint8_t* const* sources, uint8_t* const* dests, size_t count,
                                  size_t size) const {
  // Checked here because EncodeChains does not look at the state itself.
  if (FState == csNew) RaiseCrypt(msg::SCipherInvalidState);
  const auto step = static_cast<size_t>(FBufferSize);
  // EncodeChains handles whole blocks alone, so messages with a tail, empty messages and the other
  // modes take the one-by-one path below.
  if ((FMode == cmCTSx || FMode == cmCBCx) && size > 0 && size % step == 0) {
    EncodeChains(FMode, sources, dests, count, size / step, FVector);
    return;
  }
  for (size_t i = 0; i < count; ++i) CodeWhole(sources[i], dests[i], size, true);
}

void TCryptCipher::CodeMessage(const void* source, void* dest, int32_t dataSize, bool encoding) {
  RequireState(encoding);
  // The pointers refer to the object's own memory, so register changes persist by themselves.
  // Index is a copy and has to be written back after the call.
  TRegisters r{FFeedback, FBuffer, FBufferIndex};
  const bool partial =
      CodeWith(r, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), std::max(dataSize, 0), encoding);
  FBufferIndex = r.Index;
  if (partial) {
    // Set before the ECB error is raised, so a caller that catches it finds the cipher padded.
    FState = csPadded;
    if (FMode == cmECBx) RaiseMessageLength();
  } else if (FMode != cmECBx) {
    FState = encoding ? csEncode : csDecode;
  }
}

void TCryptCipher::CodeWhole(const uint8_t* s, uint8_t* d, size_t size, bool encoding) const {
  if (FState == csNew) RaiseCrypt(msg::SCipherInvalidState);
  alignas(16) uint8_t feedback[kMaxBufferSize];
  alignas(16) uint8_t buffer[kMaxBufferSize];
  // Starts from the vector rather than FFeedback, so a message open on the object neither affects
  // this one nor is disturbed by it.
  std::memcpy(feedback, FVector, static_cast<size_t>(FBufferSize));
  TRegisters r{feedback, buffer, 0};
  bool partial = false;
  size_t done = 0;
  // An empty message still makes one pass with n = 0, which gives partial a result.
  do {
    // A full piece is 24 * 2^25 = 805306368 bytes, which fits int32_t. It ends on a block
    // boundary, so a tail can occur only in the last piece and the final value of partial holds
    // for the whole message.
    const size_t n = std::min(size - done, kMaxPiece);
    partial = CodeWith(r, s + done, d + done, static_cast<int32_t>(n), encoding);
    done += n;
  } while (done < size);
  // The wipes come before the raise, which does not return.
  OverwriteBuffer(feedback, sizeof feedback);
  OverwriteBuffer(buffer, sizeof buffer);
  if (partial && FMode == cmECBx) RaiseMessageLength();
}

// The feedback modes accept any length and report no partial block; they carry an unfinished one
// in r.Index or have none to carry.
bool TCryptCipher::CodeWith(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n, bool encoding) const {
  switch (FMode) {
    case cmCTSx:
    case cmCBCx: return CodeChained(r, s, d, n, encoding);
    case cmCFB8: CodeByteFeedback(r, s, d, n, encoding, ByteFeedback::Cipher); break;
    case cmCFBx: CodeBlockFeedback(r, s, d, n, encoding, false); break;
    case cmOFB8: CodeByteFeedback(r, s, d, n, encoding, ByteFeedback::Keystream); break;
    case cmOFBx: CodeOFBx(r, s, d, n); break;
    case cmCFS8: CodeByteFeedback(r, s, d, n, encoding, ByteFeedback::XorCipher); break;
    case cmCFSx: CodeBlockFeedback(r, s, d, n, encoding, true); break;
    case cmECBx: return CodeECB(s, d, n, encoding);
  }
  return false;
}

// ---- whole-block chaining with a byte-wise tail ----

void TCryptCipher::EncodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                               uint8_t* feedback) const {
  const int32_t b = FBufferSize;
  const auto step = static_cast<size_t>(b);
  if (mode == cmCTSx) {
    for (size_t i = 0; i < count; ++i, source += step, dest += step) {
      XorBytes(source, feedback, b, dest);
      EncodeBlock(dest, dest, b);
      // The xor into the register follows the encryption because it needs the ciphertext, which
      // dest now holds.
      XorBytes(feedback, dest, b, feedback);
    }
    return;
  }
  // The feedback is read from the output and copied back once at the end.
  const uint8_t* prev = feedback;
  for (size_t i = 0; i < count; ++i, source += step, dest += step) {
    XorBytes(source, prev, b, dest);
    EncodeBlock(dest, dest, b);
    prev = dest;
  }
  // With count 0, prev still points at feedback and there is nothing to copy.
  if (prev != feedback) std::memcpy(feedback, prev, step);
}

void TCryptCipher::EncodeChains(TCipherMode mode, const uint8_t* const* sources, uint8_t* const* dests, size_t count,
                                size_t blocks, const uint8_t* vector) const {
  alignas(16) uint8_t feedback[kMaxBufferSize];
  for (size_t i = 0; i < count; ++i) {
    // Reloading the vector for each message keeps them independent; otherwise the second would
    // chain on from the first.
    std::memcpy(feedback, vector, static_cast<size_t>(FBufferSize));
    EncodeChain(mode, sources[i], dests[i], blocks, feedback);
  }
  OverwriteBuffer(feedback, sizeof feedback);
}

void TCryptCipher::DecodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                               uint8_t* feedback) const {
  const int32_t b = FBufferSize;
  const auto step = static_cast<size_t>(b);
  uint8_t saved[kChunkBlocks * 24];
  // The buffer is 384 bytes, so a chunk is 48 blocks of 8 bytes, 24 of 16 or 16 of 24.
  const size_t chunk = sizeof(saved) / step;
  while (count > 0) {
    const size_t blocks = std::min(count, chunk);
    const size_t len = blocks * step;
    // In place, the ciphertext is still needed after its block is overwritten.
    const uint8_t* c = source;
    // Detects exact in-place use only; buffers that overlap at different addresses are not
    // covered.
    if (source == dest) {
      std::memcpy(saved, c, len);
      c = saved;
    }
    DecodeBlocks(c, dest, blocks);
    if (mode == cmCTSx) {
      // Each register value depends on the one before it, so this has to go block by block, unlike
      // the CBC branch.
      for (size_t i = 0; i < len; i += step) {
        XorBytes(dest + i, feedback, b, dest + i);
        XorBytes(feedback, c + i, b, feedback);
      }
    } else {
      // The first block takes the register left by the previous chunk. Each later one takes the
      // ciphertext block before it, so one xor shifted by a block covers the rest; for a single
      // block its length is 0.
      XorBytes(dest, feedback, b, dest);
      XorBytes(dest + step, c, static_cast<int32_t>(len - step), dest + step);
      std::memcpy(feedback, c + len - step, step);
    }
    source += len;
    dest += len;
    count -= blocks;
  }
}

bool TCryptCipher::CodeChained(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n, bool encoding) const {
  // For n = 20 and 16-byte blocks, whole is 16 and the last 4 bytes go through the byte-wise code,
  // starting from the register the chain left.
  const int32_t whole = n / FBufferSize * FBufferSize;
  if (whole > 0) {
    const auto blocks = static_cast<size_t>(n / FBufferSize);
    if (encoding) {
      EncodeChain(FMode, s, d, blocks, r.Feedback);
    } else {
      DecodeChain(FMode, s, d, blocks, r.Feedback);
    }
  }
  if (whole == n) return false;
  // The tail goes byte-wise: CTS continues as CFS8, CBC as CFB8.
  CodeByteFeedback(r, s + whole, d + whole, n - whole, encoding,
                   FMode == cmCTSx ? ByteFeedback::XorCipher : ByteFeedback::Cipher);
  return true;
}

// ---- byte-wise modes: one block encryption per byte, the register
// shifted left by one byte each time ----

// The loop is instantiated per direction and rule: it runs a block
// encryption per byte, and a choice made inside it costs measurably. So does
// the order of the steps: decoding feeds the input byte back before it
// waits for the keystream byte, so consecutive bytes overlap.
template <bool Encoding, TCryptCipher::ByteFeedback Rule>
void TCryptCipher::CodeByteFeedbackAs(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n) const {
  const int32_t b = FBufferSize;
  uint8_t* f = r.Feedback;
  uint8_t* k = r.Buffer;
  const auto feed = [f, b](uint8_t c) {
    if constexpr (Rule == ByteFeedback::XorCipher) {
      // Works because ShiftLeft leaves the old last byte in place: the new byte is mixed into it.
      // Clearing that byte in ShiftLeft would break CFS8 and the CTS tail.
      f[b - 1] ^= c;
    } else {
      f[b - 1] = c;
    }
  };
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t in = s[i];  // read before d[i] is written: Source may equal Dest
    EncodeBlock(f, k, b);
    if constexpr (Rule == ByteFeedback::Keystream) {
      ShiftLeft(f, b);
      // The keystream byte itself is fed back, so the register never depends on the data and both
      // directions run the same steps.
      f[b - 1] = k[0];
      d[i] = in ^ k[0];
    } else if constexpr (Encoding) {
      const uint8_t c = in ^ k[0];
      ShiftLeft(f, b);
      feed(c);
      d[i] = c;
    } else {
      ShiftLeft(f, b);
      // When decoding, the input is the ciphertext, so the register takes in the same byte as it
      // did while encoding.
      feed(in);
      d[i] = in ^ k[0];
    }
  }
}

void TCryptCipher::CodeByteFeedback(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n, bool encoding,
                                    ByteFeedback rule) const {
  switch (rule) {
    case ByteFeedback::Cipher:
      encoding ? CodeByteFeedbackAs<true, ByteFeedback::Cipher>(r, s, d, n)
               : CodeByteFeedbackAs<false, ByteFeedback::Cipher>(r, s, d, n);
      break;
    case ByteFeedback::XorCipher:
      encoding ? CodeByteFeedbackAs<true, ByteFeedback::XorCipher>(r, s, d, n)
               : CodeByteFeedbackAs<false, ByteFeedback::XorCipher>(r, s, d, n);
      break;
    case ByteFeedback::Keystream:  // the same in both directions
      // The Encoding argument has no effect here, because the loop tests for the keystream rule
      // first.
      CodeByteFeedbackAs<true, ByteFeedback::Keystream>(r, s, d, n);
      break;
  }
}

// ---- full-block feedback modes; a partial last block continues in the
// next call at r.Index ----

void TCryptCipher::CodeBlockFeedback(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n, bool encoding,
                                     bool xorIn) const {
  const int32_t b = FBufferSize;
  uint8_t* f = r.Feedback;
  uint8_t* k = r.Buffer;
  // Byte j of a block: keystream byte k[j]; register byte f[j] takes the
  // ciphertext byte (CFB) or has it xored in (CFS).
  auto codeByte = [&](uint8_t in, int32_t j) {
    const uint8_t out = in ^ k[j];
    const uint8_t c = encoding ? out : in;
    f[j] = xorIn ? static_cast<uint8_t>(f[j] ^ c) : c;
    return out;
  };
  int32_t pos = 0;
  // Finishes the block an earlier call began, using the keystream still in k. With 16-byte blocks,
  // a call of 5 bytes leaves Index 5; a following call of 20 uses k[5..15] for 11 bytes, then
  // starts a new block for the other 9 and leaves Index 9.
  if (r.Index > 0 && r.Index < b && n > 0) {
    const int32_t m = std::min(b - r.Index, n);
    for (int32_t j = 0; j < m; ++j) d[j] = codeByte(s[j], r.Index + j);
    r.Index += m;
    pos = m;
    if (r.Index < b) return;
    r.Index = 0;
  }
  // The comparison is strict, so a last full block goes through the tail code and leaves Index
  // equal to b. The next call then fails the Index < b test and starts a new block.
  while (n - pos > b) {
    EncodeBlock(f, k, b);
    const uint8_t* in = s + pos;
    uint8_t* out = d + pos;
    // In place, decoding reads the ciphertext block before overwriting it.
    if (encoding) {
      XorBytes(in, k, b, out);
      if (xorIn) {
        XorBytes(f, out, b, f);
      } else {
        std::memcpy(f, out, static_cast<size_t>(b));
      }
    } else if (xorIn) {
      XorBytes(f, in, b, f);
      XorBytes(in, k, b, out);
    } else {
      std::memcpy(f, in, static_cast<size_t>(b));
      // The register already holds the ciphertext, so the xor reads it from there.
      XorBytes(f, k, b, out);
    }
    pos += b;
  }
  if (pos < n) {
    const int32_t m = n - pos;
    EncodeBlock(f, k, b);
    for (int32_t j = 0; j < m; ++j) d[pos + j] = codeByte(s[pos + j], j);
    r.Index = m;
  }
}

// The register doubles as the keystream, so r.Buffer is not used and r.Index is an offset into the
// register. Data never enters it, which is why no direction is passed.
void TCryptCipher::CodeOFBx(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n) const {
  const int32_t b = FBufferSize;
  uint8_t* f = r.Feedback;
  int32_t pos = 0;
  if (r.Index > 0 && r.Index < b && n > 0) {
    const int32_t m = std::min(b - r.Index, n);
    XorBytes(s, f + r.Index, m, d);
    r.Index += m;
    pos = m;
    if (r.Index < b) return;
    r.Index = 0;
  }
  while (n - pos > b) {
    // Encrypting the register in place yields the next keystream block, so it must happen exactly
    // once per block; the resume path above therefore skips it.
    EncodeBlock(f, f, b);
    XorBytes(s + pos, f, b, d + pos);
    pos += b;
  }
  if (pos < n) {
    EncodeBlock(f, f, b);
    XorBytes(s + pos, f, n - pos, d + pos);
    r.Index = n - pos;
  }
}

bool TCryptCipher::CodeECB(const uint8_t* s, uint8_t* d, int32_t n, bool encoding) const {
  const int32_t b = FContext.BlockSize;
  const int32_t blocks = n / b;
  if (blocks > 0) {
    if (encoding) {
      EncodeBlocks(s, d, static_cast<size_t>(blocks));
    } else {
      DecodeBlocks(s, d, static_cast<size_t>(blocks));
    }
  }
  // A trailing partial block is neither read nor written, just reported; the callers raise the
  // error once their own state is settled.
  return n % b != 0;
}

void TCryptCipher::RaiseMessageLength() const {
  std::string text;
  // Both callers test for ECB first, so the mode number in the text is always 8.
  FormatMessage(msg::SCipherMessageLength, {std::to_string(static_cast<int>(cmECBx)), FContext.BlockSize}, text);
  RaiseCrypt(text);
}

}  // namespace qlv
