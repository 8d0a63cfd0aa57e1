// TCryptCipher: the block-cipher base class with its nine chaining modes.
//
// A concrete cipher supplies only its Context (block and schedule sizes),
// SetupKey and the transform of one block; the framework owns the key
// schedule memory, the starting vector, the chaining register and the
// partial-block state, so that a message may be processed in several calls.
//
// Typical use (one message):
//   TCipher_Rijndael c;             // or CreateCipher<TCipher_Rijndael>()
//   c.Init(key, keySize, nullptr, 0, 0xFF);   // vector = E(FF..FF)
//   c.SetMode(cmCTSx);
//   c.Encode(src, dst, n);          // output length always n
//   c.Done();                       // ready for the next message
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/crypto/CryptObject.h"

namespace qlv {

// What a cipher class needs from the framework. The base class answers all
// zero; every concrete cipher has a static Context() of its own.
struct TCipherContext {
  int32_t KeySize = 0;     // largest meaningful key in bytes
  int32_t BlockSize = 0;   // bytes one block call handles
  int32_t BufferSize = 0;  // size of the chaining registers (= BlockSize here)
  int32_t UserSize = 0;    // bytes of the key schedule area
  bool UserSave = false;   // keep a second copy of the schedule
};

enum TCipherState : int32_t {
  csNew = 0,
  csInitialized = 1,
  csEncode = 2,
  csDecode = 3,
  csPadded = 4,
  csDone = 5,
};

enum TCipherMode : int32_t {
  cmCTSx = 0,  // C := E(P xor F); F := F xor C; byte-wise CFS8 tail
  cmCBCx = 1,  // standard CBC on whole blocks; byte-wise CFB8 tail
  cmCFB8 = 2,  // standard 8-bit CFB
  cmCFBx = 3,  // full-block CFB, partial blocks continue across calls
  cmOFB8 = 4,  // 8-bit OFB
  cmOFBx = 5,  // full-block OFB, partial blocks continue across calls
  cmCFS8 = 6,  // 8-bit CFB with the feedback xored in
  cmCFSx = 7,  // full-block CFB with the feedback xored in
  cmECBx = 8,  // whole blocks only
};

class TCryptCipher : public TCryptObject {
 public:
  static TCipherContext Context() { return {}; }

  // Frees the registers after wiping them and the key schedule.
  ~TCryptCipher() override;

  // Keys the cipher. The key may have any length from 0 up; the concrete
  // cipher pads or truncates it. The vector is B bytes of `iFiller`; then
  // with `iVectorSize` 0 it is replaced by its own encryption, else the first
  // min(`iVectorSize`, B) bytes of `iVector` overwrite its start (a null
  // `iVector` or `iVectorSize` <= 0 counts as none). A partial block of an
  // earlier message is forgotten. State becomes csInitialized.
  void Init(const void* key, int32_t size, const void* iVector, int32_t iVectorSize, uint8_t iFiller = 0xFF);
  // The same with the bytes and lengths of 8-bit strings.
  void Init(std::string_view key, std::string_view iVector = {}, uint8_t iFiller = 0xFF);

  // Ends the message: the feedback returns to the vector so the next
  // Encode/Decode starts a new message with the same key. No-op when done.
  void Done();

  // Wipes the schedule and registers; the state becomes csNew.
  void Protect();

  // Encrypts/decrypts `dataSize` bytes (`source` and `dest` may be the same
  // buffer; otherwise they must not overlap). Encode is allowed in
  // csInitialized, csEncode and csDone, Decode in csInitialized, csDecode
  // and csDone; otherwise ECryptException. A `dataSize` <= 0 transforms
  // nothing. cmECBx raises ECryptException on a trailing partial block after
  // transforming the whole blocks before it.
  void Encode(const void* source, void* dest, int32_t dataSize);
  void Decode(const void* source, void* dest, int32_t dataSize);

  // Codes `size` bytes as a message of their own, in the current mode: the
  // same bytes as Done followed by Encode (Decode) of the whole buffer. The
  // chaining registers live on the caller's stack and the object is left
  // untouched, so one keyed cipher may serve any number of threads at once
  // while nobody calls its non-const members. Raises ECryptException when
  // the cipher is not keyed, and like Encode for cmECBx on a partial block.
  void EncodeMessage(const uint8_t* source, uint8_t* dest, size_t size) const;
  void DecodeMessage(const uint8_t* source, uint8_t* dest, size_t size) const;
  // Codes each of `count` buffers of `size` bytes as a message of its own,
  // sources[i] into dests[i] (the same or apart, never overlapping
  // otherwise): the same bytes as EncodeMessage of each, which the chained
  // modes reach faster by running the buffers side by side.
  void EncodeMessages(const uint8_t* const* sources, uint8_t* const* dests, size_t count, size_t size) const;

  TCipherMode Mode() const { return FMode; }
  // Changing the mode of an active cipher ends its message first (Done).
  void SetMode(TCipherMode value);

  TCipherState State() const { return FState; }
  int32_t InitVectorSize() const { return FBufferSize; }
  const uint8_t* InitVector() const { return FVector; }
  const uint8_t* Feedback() const { return FFeedback; }
  int32_t BlockSize() const { return FContext.BlockSize; }
  int32_t KeySize() const { return FContext.KeySize; }
  const TCipherContext& CipherContext() const { return FContext; }

 protected:
  // A concrete cipher passes its own static Context() here.
  explicit TCryptCipher(const TCipherContext& context);

  // Builds the key schedule in User() from `size` key bytes (any `size` >= 0;
  // `userKey` may be null when `size` is 0). The schedule area is all zero on entry.
  virtual void SetupKey(const void* userKey, int32_t size) = 0;
  // Transforms one block; `size` is always BlockSize() and `source` may equal
  // `dest`. These and the routines below only read the schedule: several
  // threads run them at once on one keyed cipher.
  virtual void EncodeBlock(const void* source, void* dest, int32_t size) const = 0;
  virtual void DecodeBlock(const void* source, void* dest, int32_t size) const = 0;

  // Count whole blocks, each transformed on its own (no chaining); `source`
  // may equal `dest`. The defaults loop over EncodeBlock/DecodeBlock; a
  // cipher that can work on several blocks at once overrides them.
  virtual void EncodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const;
  virtual void DecodeBlocks(const uint8_t* source, uint8_t* dest, size_t count) const;

  // Count whole blocks chained through `feedback` (B bytes, left holding the
  // register for the next block). `mode` is cmCBCx (C := E(P xor F); F := C)
  // or cmCTSx (C := E(P xor F); F := F xor C). `source` may equal `dest`. The
  // defaults work through EncodeBlock and DecodeBlocks; a cipher that keeps
  // its state in registers across blocks overrides them.
  virtual void EncodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                           uint8_t* feedback) const;
  virtual void DecodeChain(TCipherMode mode, const uint8_t* source, uint8_t* dest, size_t count,
                           uint8_t* feedback) const;
  // `count` separate messages of `blocks` whole blocks each, sources[i]
  // coded into dests[i] as EncodeChain does from a register starting as
  // `vector`. The default codes them one after the other.
  virtual void EncodeChains(TCipherMode mode, const uint8_t* const* sources, uint8_t* const* dests, size_t count,
                            size_t blocks, const uint8_t* vector) const;

  // The key schedule area, UserSize bytes, at least 8-byte aligned.
  uint8_t* User() const { return FUser; }
  template <class T>
  T* UserAs() const {
    return reinterpret_cast<T*>(FUser);
  }

 private:
  // What the register of an 8-bit mode takes in as its last byte.
  enum class ByteFeedback { Cipher, XorCipher, Keystream };  // CFB8, CFS8, OFB8

  // The registers of one message: the object's own for Encode and Decode,
  // the caller's stack for EncodeMessage and DecodeMessage.
  struct TRegisters {
    uint8_t* Feedback;  // B bytes
    uint8_t* Buffer;    // B bytes: keystream, or scratch of the 8-bit modes
    int32_t Index;      // bytes used of a partial block (CFBx, CFSx, OFBx)
  };

  // Largest block of any cipher here, for registers on the stack.
  static constexpr int32_t kMaxBufferSize = 32;

  void RequireState(bool encoding) const;
  [[noreturn]] void RaiseMessageLength() const;
  void CodeMessage(const void* source, void* dest, int32_t dataSize, bool encoding);
  void CodeWhole(const uint8_t* s, uint8_t* d, size_t size, bool encoding) const;
  // Runs the mode over n bytes; true when a partial block ended them (the
  // byte-wise tail of CTS and CBC, or the tail ECB refuses untouched).
  bool CodeWith(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n, bool encoding) const;
  bool CodeChained(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n, bool encoding) const;
  void CodeByteFeedback(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n, bool encoding, ByteFeedback rule) const;
  template <bool Encoding, ByteFeedback Rule>
  void CodeByteFeedbackAs(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n) const;
  // CFBx, or CFSx when `xorIn`.
  void CodeBlockFeedback(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n, bool encoding, bool xorIn) const;
  void CodeOFBx(TRegisters& r, const uint8_t* s, uint8_t* d, int32_t n) const;
  bool CodeECB(const uint8_t* s, uint8_t* d, int32_t n, bool encoding) const;

  const TCipherContext FContext;
  TCipherState FState = csNew;
  TCipherMode FMode = cmCTSx;
  uint8_t* FData = nullptr;
  int32_t FDataSize = 0;
  int32_t FBufferSize = 0;
  int32_t FBufferIndex = 0;
  int32_t FUserSize = 0;
  uint8_t* FBuffer = nullptr;
  uint8_t* FVector = nullptr;
  uint8_t* FFeedback = nullptr;
  uint8_t* FUser = nullptr;
  uint8_t* FUserSave = nullptr;
};

// The engine creates ciphers from a class reference; this is that reference.
using TCryptCipherClass = std::unique_ptr<TCryptCipher> (*)();

template <class T>
std::unique_ptr<TCryptCipher> CreateCipher() {
  return std::make_unique<T>();
}

}  // namespace qlv
