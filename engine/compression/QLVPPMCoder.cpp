/*
 * Compresses and restores byte buffers with an adaptive model that predicts a byte from those
 * before it and drives a range coder. For each byte the model starts at its current context,
 * escapes to shorter ones until the byte is found, codes each step as a slice of the range, then
 * updates counts and contexts. Encoder and decoder must make the same updates in the same order,
 * as the decoder rebuilds the model from what it has decoded. A model needs Alloc, then Init,
 * before its first symbol; when memory runs out it restarts, at the same byte on both sides.
 */
#include "engine/compression/QLVPPMCoder.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "engine/base/QLVCoding.h"

namespace qlv {

namespace {

// ---- Model constants (variant G; stored streams depend on each) ----
constexpr uint32_t kUnitSize = 12;
constexpr unsigned kNumIndexes = 38;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr uint32_t kInterval = 1u << kIntBits;
constexpr uint32_t kBinScale = 1u << kTotBits;
constexpr uint32_t kReserveUnits = 16384;
constexpr uint32_t kVariantG = 'G' - 'A';
// The header's fields bound both: 4 bits of order, 8 bits of memory.
constexpr int32_t kMinOrder = 1;
constexpr int32_t kMaxOrder = 16;
constexpr int32_t kMaxMemoryMiB = 256;
// Keeps every unit off offset 0, which means "none" in the model's links.
constexpr uint32_t kAlignOffset = kUnitSize;

constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

constexpr TQLVPPMParams kModeParams[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 30},
                                          {8, 30}, {10, 45}, {13, 100}, {16, 100}};

// ---- Range coder: 32-bit, carry-less ----
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

// Holds the current interval as FLow and FRange and narrows it, for each symbol, to the slice that
// begins at start and is size parts of total wide.
class RangeEncoder {
 public:
  explicit RangeEncoder(std::span<uint8_t> out) : FOut(out) {}

  // False when the interval collapses or the output is full.
  bool Encode(uint32_t start, uint32_t size, uint32_t total) {
    FRange /= total;
    if (FRange == 0 || size == 0) return false;
    FLow += start * FRange;
    FRange *= size;
    return Normalize();
  }
  bool EncodeBit(uint32_t start, uint32_t size) {
    FRange >>= kTotBits;
    FLow += start * FRange;
    FRange *= size;
    return Normalize();
  }
  bool Flush() {
    for (int i = 0; i < 4; ++i) {
      if (!Put(static_cast<uint8_t>(FLow >> 24))) return false;
      FLow <<= 8;
    }
    return true;
  }
  size_t Count() const { return FPos; }

 private:
  bool Put(uint8_t b) {
    if (FPos >= FOut.size()) return false;
    FOut[FPos++] = b;
    return true;
  }
  // Shifts out the top byte once both ends of the interval agree on it. If they differ and FRange
  // is under 2^15, the range is cut at the next multiple of 2^15, so no carry can reach a byte
  // already written: FLow 0x00FFFFF0 with FRange 0x100 is cut to 0x10, then shifted to 0x1000. The
  // agreement test must come first: the cut then happens only when FLow is no multiple of 2^15,
  // and never leaves a zero range.
  bool Normalize() {
    while ((FLow ^ (FLow + FRange)) < kTop || (FRange < kBot && ((FRange = (0u - FLow) & (kBot - 1)), true))) {
      if (!Put(static_cast<uint8_t>(FLow >> 24))) return false;
      FRange <<= 8;
      FLow <<= 8;
    }
    return true;
  }

  std::span<uint8_t> FOut;
  size_t FPos = 0;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

// Follows the encoder's interval and finds where the code lies in it. Threshold and BitThreshold
// already scale FRange, so one Decode with the found symbol's bounds must follow before the next
// call.
class RangeDecoder {
 public:
  explicit RangeDecoder(std::span<const uint8_t> in) : FIn(in) {
    for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | Next();
  }

  // False when the interval collapses (damaged data).
  bool Threshold(uint32_t total, uint32_t& count) {
    FRange /= total;
    if (FRange == 0 || FFailed) return false;
    count = (FCode - FLow) / FRange;
    return true;
  }
  bool Failed() const { return FFailed; }
  uint32_t BitThreshold() {
    FRange >>= kTotBits;
    return (FCode - FLow) / FRange;
  }
  // An empty interval (damaged data) would stall the normalisation; it marks
  // the decoder failed instead.
  void Decode(uint32_t start, uint32_t size) {
    FLow += start * FRange;
    FRange *= size;
    if (FRange == 0) {
      FFailed = true;
      FRange = 1u << 31;
      return;
    }
    while ((FLow ^ (FLow + FRange)) < kTop || (FRange < kBot && ((FRange = (0u - FLow) & (kBot - 1)), true))) {
      FCode = (FCode << 8) | Next();
      FRange <<= 8;
      FLow <<= 8;
    }
  }

 private:
  // A byte past the end reads as -1, which fills the code register with ones.
  uint32_t Next() { return FPos < FIn.size() ? FIn[FPos++] : 0xFFFFFFFFu; }

  std::span<const uint8_t> FIn;
  size_t FPos = 0;
  bool FFailed = false;
  uint32_t FCode = 0;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

// ---- Model memory layout ----
// States (6 bytes) and contexts (12 bytes, one unit) live in one block and
// refer to each other by 32-bit offsets from its start. A context with one
// symbol keeps that symbol's state inside itself, over SummFreq and Stats.
struct [[gnu::may_alias]] State {
  uint8_t Symbol;
  uint8_t Freq;
  // The offset is split into 16-bit halves so that a State needs only 2-byte alignment and stays 6
  // bytes long; a 32-bit field would make it 8 bytes, too long to lie over SummFreq and Stats.
  uint16_t SuccessorLow;
  uint16_t SuccessorHigh;
};
struct [[gnu::may_alias]] Context {
  uint16_t NumStats;
  // Sum of the symbols' frequencies plus a share for the escape; the coder gives the escape
  // whatever the symbols leave over.
  uint16_t SummFreq;
  uint32_t Stats;
  uint32_t Suffix;
};
static_assert(sizeof(State) == 6 && sizeof(Context) == kUnitSize);

// Adaptive estimate of the escape frequency, kept in Summ scaled up by 2^Shift. Mean takes one
// average share out; a caller that escapes adds the whole total back, so escapes raise the
// estimate and hits let it decay.
struct See {
  uint16_t Summ;
  uint8_t Shift;
  uint8_t Count;

  uint32_t Mean() {
    const uint32_t r = Summ >> Shift;
    Summ = static_cast<uint16_t>(Summ - r);
    return r + (r == 0);
  }
  // Called on hits. From Shift 3 and Count 3, the third call doubles Summ, sets Count to 3 << 3 =
  // 24 and Shift to 4, so the average stays the same but adapts more slowly. At Shift 7 this
  // stops.
  void Update() {
    if (Shift < kPeriodBits && --Count == 0) {
      Summ = static_cast<uint16_t>(Summ << 1);
      Count = static_cast<uint8_t>(3 << Shift++);
    }
  }
};

uint32_t Successor(const State* s) { return s->SuccessorLow | (static_cast<uint32_t>(s->SuccessorHigh) << 16); }
void SetSuccessor(State* s, uint32_t v) {
  s->SuccessorLow = static_cast<uint16_t>(v);
  s->SuccessorHigh = static_cast<uint16_t>(v >> 16);
}
State* OneState(Context* c) { return reinterpret_cast<State*>(&c->SummFreq); }
// Rounded 1/128 of a 14-bit probability. A hit adds 128 less this, a miss subtracts it, which
// keeps the value between 95 and 16,352: at 16,352 the mean is 128 and at 95 it is 0, so neither
// the symbol nor the escape gets an empty slice.
uint32_t BinMean(uint32_t prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

// The model memory this thread's last model gave back, kept for its next:
// blocks of a value are coded one after another, each with a model of
// megabytes, and taking that much anew each time costs more than coding a
// small block. The model writes every byte before it reads it, so the
// memory needs no clearing. Kept only up to a bound, to hold little idle.
struct PPMKeptMemory {
  static constexpr size_t kMaxKeptBytes = size_t{32} << 20;
  uint8_t* Base = nullptr;
  size_t Size = 0;
  ~PPMKeptMemory() { std::free(Base); }
};
thread_local PPMKeptMemory tKeptMemory;

class PPMModel {
 public:
  PPMModel() = default;
  PPMModel(const PPMModel&) = delete;
  PPMModel& operator=(const PPMModel&) = delete;
  ~PPMModel() {
    PPMKeptMemory& kept = tKeptMemory;
    // After the swap FBase holds the smaller block kept before, which is then freed. A 31 MiB
    // model fits under the bound, while one of 32 MiB is 12 bytes over.
    if (FBase != nullptr && FCapacity <= PPMKeptMemory::kMaxKeptBytes && FCapacity > kept.Size) {
      std::swap(FBase, kept.Base);
      kept.Size = FCapacity;
    }
    std::free(FBase);
  }

  // Model memory of `saSize` MiB, the kept one when it is large enough.
  bool Alloc(int32_t saSize) {
    FSize = static_cast<uint32_t>(saSize) << 20;
    const size_t needed = kAlignOffset + size_t{FSize};
    PPMKeptMemory& kept = tKeptMemory;
    if (kept.Base != nullptr && kept.Size >= needed) {
      // Taking the block empties the thread's slot, so a second live model gets its own memory. A
      // larger block changes nothing in the output, as the layout follows FSize alone.
      FBase = std::exchange(kept.Base, nullptr);
      FCapacity = std::exchange(kept.Size, 0);
      return true;
    }
    FBase = static_cast<uint8_t*>(std::malloc(needed));
    FCapacity = needed;
    return FBase != nullptr;
  }
  void Init(int32_t maxOrder);

  bool EncodeSymbol(RangeEncoder& rc, int symbol);
  // 0..255, -1 for the end of data, -2 for damaged data.
  int DecodeSymbol(RangeDecoder& rc);

 private:
  uint32_t Ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - FBase); }
  Context* Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(FBase + ref); }
  State* Stats(const Context* c) const { return reinterpret_cast<State*>(FBase + c->Stats); }
  unsigned I2U(unsigned indx) const { return FIndx2Units[indx]; }
  unsigned U2I(unsigned nu) const { return FUnits2Indx[nu - 1]; }

  void InsertNode(void* node, unsigned indx);
  void* RemoveNode(unsigned indx);
  void SplitBlock(void* ptr, unsigned oldIndx, unsigned newIndx);
  void* AllocUnitsRare(unsigned indx);
  void* AllocUnits(unsigned indx);
  void* ShrinkUnits(void* oldPtr, unsigned oldNU, unsigned newNU);

  void RestartModel();
  Context* CreateSuccessors(bool skip);
  void UpdateModel();
  void Rescale();
  See* MakeEscFreq(unsigned numMasked, uint32_t& escFreq);
  uint16_t* BinProb();
  void NextContext();
  void Update1();
  void Update1_0();
  void UpdateBin();
  void Update2();

  uint8_t* FBase = nullptr;
  size_t FCapacity = 0;
  uint32_t FSize = 0;
  // From FBase up lie the text, the unit area and the reserve. FText grows upward towards
  // FUnitsStart; symbol arrays are taken upward from FLoUnit and contexts downward from FHiUnit
  // until the two meet.
  uint8_t* FText = nullptr;
  uint8_t* FUnitsStart = nullptr;
  uint8_t* FLoUnit = nullptr;
  uint8_t* FHiUnit = nullptr;
  uint8_t* FReserve = nullptr;
  bool FReserveUsed = false;
  // Heads of the free lists by size class, as offsets; 0 ends a list, and the first four bytes of
  // a free block hold the next offset.
  uint32_t FFreeList[kNumIndexes] = {};

  // FMaxContext is where coding of a symbol starts; FMinContext moves down the suffix links with
  // each escape. Between symbols they are equal.
  Context* FMinContext = nullptr;
  Context* FMaxContext = nullptr;
  State* FFoundState = nullptr;
  int32_t FMaxOrder = 0;
  // How many orders the current context is below FMaxOrder: an escape step raises it, a step to a
  // longer context lowers it.
  int32_t FOrderFall = 0;
  uint32_t FInitEsc = 0;
  uint32_t FPrevSuccess = 0;

  uint8_t FIndx2Units[kNumIndexes] = {};
  uint8_t FUnits2Indx[128] = {};
  uint8_t FNs2Indx[256] = {};
  uint8_t FNs2BSIndx[256] = {};
  uint16_t FBinSumm[128][16] = {};
  See FSee[43][8] = {};
  See FDummySee = {};
};

void PPMModel::Init(int32_t maxOrder) {
  // Size classes go up by 1 unit to 4, by 2 to 12, by 3 to 24 and by 4 to 128. U2I rounds up: 5
  // units fall in class 4, which holds 6.
  for (unsigned i = 0, k = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do { FUnits2Indx[k++] = static_cast<uint8_t>(i); } while (--step);
    FIndx2Units[i] = static_cast<uint8_t>(k);
  }
  // Binary-table column by the suffix's symbol count (index count - 1).
  for (unsigned n = 1; n <= 256; ++n)
    FNs2BSIndx[n - 1] = static_cast<uint8_t>(n <= 6 ? 2 * (n - 1) : (n <= 50 ? 12 : 14));
  // Escape-estimation row.
  for (unsigned n = 0; n < 256; ++n)
    FNs2Indx[n] = static_cast<uint8_t>(n < 4 ? n : n < 12 ? n / 2 + 2 : n < 44 ? n / 4 + 5 : (n - 44) / 8 + 16);
  FMaxOrder = maxOrder;
  RestartModel();
  FDummySee.Shift = kPeriodBits;
  FDummySee.Summ = 0;
  FDummySee.Count = 64;
}

void PPMModel::InsertNode(void* node, unsigned indx) {
  std::memcpy(node, &FFreeList[indx], sizeof(uint32_t));
  FFreeList[indx] = Ref(node);
}

void* PPMModel::RemoveNode(unsigned indx) {
  uint8_t* node = FBase + FFreeList[indx];
  std::memcpy(&FFreeList[indx], node, sizeof(uint32_t));
  return node;
}

// Frees the units beyond the new size. If no class fits them exactly, they become two blocks:
// cutting 15 units down to 1 leaves 14, freed as 12 and 2. The second part has 1 to 3 units, where
// the class number is units minus 1.
void PPMModel::SplitBlock(void* ptr, unsigned oldIndx, unsigned newIndx) {
  const unsigned nu = I2U(oldIndx) - I2U(newIndx);
  uint8_t* p = static_cast<uint8_t*>(ptr) + I2U(newIndx) * kUnitSize;
  unsigned i = U2I(nu);
  if (I2U(i) != nu) {
    const unsigned k = I2U(--i);
    InsertNode(p + k * kUnitSize, nu - k - 1);
  }
  InsertNode(p, i);
}

// Out of room between the unit areas: split a larger free block, then hand
// over the reserve once, then take units from the top of the text area.
void* PPMModel::AllocUnitsRare(unsigned indx) {
  for (;;) {
    for (unsigned i = indx + 1; i < kNumIndexes; ++i) {
      if (FFreeList[i] != 0) {
        void* block = RemoveNode(i);
        SplitBlock(block, i, indx);
        return block;
      }
    }
    if (FReserveUsed) break;
    FReserveUsed = true;
    for (uint32_t k = kReserveUnits / 128; k-- > 0;) InsertNode(FReserve + k * 128 * kUnitSize, kNumIndexes - 1);
    // A request of the reserve's own size takes a reserve block whole; the
    // split loop above only looks at larger classes.
    if (FFreeList[indx] != 0) return RemoveNode(indx);
  }
  const uint32_t numBytes = I2U(indx) * kUnitSize;
  if (static_cast<uint32_t>(FUnitsStart - FText) > numBytes) {
    FUnitsStart -= numBytes;
    return FUnitsStart;
  }
  return nullptr;
}

void* PPMModel::AllocUnits(unsigned indx) {
  if (FFreeList[indx] != 0) return RemoveNode(indx);
  const uint32_t numBytes = I2U(indx) * kUnitSize;
  if (numBytes <= static_cast<uint32_t>(FHiUnit - FLoUnit)) {
    void* r = FLoUnit;
    FLoUnit += numBytes;
    return r;
  }
  return AllocUnitsRare(indx);
}

// Reuses a free block of the smaller class if there is one, otherwise frees the tail in place, so
// the caller must store the returned pointer.
void* PPMModel::ShrinkUnits(void* oldPtr, unsigned oldNU, unsigned newNU) {
  const unsigned i0 = U2I(oldNU);
  const unsigned i1 = U2I(newNU);
  if (i0 == i1) return oldPtr;
  if (FFreeList[i1] != 0) {
    void* ptr = RemoveNode(i1);
    std::memmove(ptr, oldPtr, newNU * kUnitSize);
    InsertNode(oldPtr, i0);
    return ptr;
  }
  SplitBlock(oldPtr, i0, i1);
  return oldPtr;
}

// Forgets all statistics and lays the memory out anew. Allocation failures also end here, which
// makes FSize part of the format: both sides must run out at the same symbol.
void PPMModel::RestartModel() {
  std::memset(FFreeList, 0, sizeof(FFreeList));
  FReserveUsed = false;
  const uint32_t textSize = FSize - kReserveUnits * kUnitSize;
  FText = FBase + kAlignOffset;
  FHiUnit = FText + textSize;
  FReserve = FHiUnit;
  // Seven eighths of the space before the reserve go to units, rounded to whole units. With 1 MiB,
  // textSize is 851,968, the units get 745,416 bytes and the text 106,552.
  FLoUnit = FUnitsStart = FHiUnit - textSize / 8 / kUnitSize * 7 * kUnitSize;

  FOrderFall = FMaxOrder;
  FPrevSuccess = 0;

  FHiUnit -= kUnitSize;
  FMinContext = FMaxContext = reinterpret_cast<Context*>(FHiUnit);
  FMinContext->Suffix = 0;
  FMinContext->NumStats = 256;
  // Each of the 256 symbols counts 1, and the extra 1 is the escape.
  FMinContext->SummFreq = 256 + 1;
  FFoundState = reinterpret_cast<State*>(FLoUnit);
  FLoUnit += (256 / 2) * kUnitSize;
  FMinContext->Stats = Ref(FFoundState);
  for (unsigned i = 0; i < 256; ++i) {
    State* s = &FFoundState[i];
    s->Symbol = static_cast<uint8_t>(i);
    s->Freq = 1;
    SetSuccessor(s, 0);
  }
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 16; ++k) FBinSumm[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (unsigned i = 0; i < 43; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      See& s = FSee[i][k];
      s.Shift = kPeriodBits - 4;
      s.Summ = static_cast<uint16_t>((4 * i + 10) << s.Shift);
      s.Count = 3;
    }
}

// Turns a pointer into the text into real contexts. It walks the suffix links, collecting states
// that share the same text pointer, then builds one-symbol contexts from the shortest up, each the
// suffix of the next. With skip set, the caller links FFoundState itself. Null means memory ran
// out, and the caller must restart the model.
Context* PPMModel::CreateSuccessors(bool skip) {
  Context* c = FMinContext;
  const uint32_t upBranch = Successor(FFoundState);
  State* ps[64];  // one per context level, and the model is at most 16 deep
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = FFoundState;
  while (c->Suffix) {
    c = Ctx(c->Suffix);
    State* s;
    if (c->NumStats != 1) {
      for (s = Stats(c); s->Symbol != FFoundState->Symbol; ++s) {}
    } else {
      s = OneState(c);
    }
    const uint32_t successor = Successor(s);
    if (successor != upBranch) {
      c = Ctx(successor);
      if (numPs == 0) return c;
      break;
    }
    ps[numPs++] = s;
  }

  State upState;
  upState.Symbol = FBase[upBranch];
  SetSuccessor(&upState, upBranch + 1);
  if (c->NumStats == 1) {
    upState.Freq = OneState(c)->Freq;
  } else {
    State* s;
    for (s = Stats(c); s->Symbol != upState.Symbol; ++s) {}
    // Scales the byte's frequency in the shorter context to a start value. With Freq 4, SummFreq
    // 11 and 4 symbols, cf is 3 and s0 is 11 - 4 - 3 = 4, so the new Freq is 1 + (6 + 12 - 1) / 8
    // = 3.
    const uint32_t cf = s->Freq - 1u;
    const uint32_t s0 = c->SummFreq - c->NumStats - cf;
    upState.Freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  do {
    Context* c1;
    if (FHiUnit != FLoUnit) {
      FHiUnit -= kUnitSize;
      c1 = reinterpret_cast<Context*>(FHiUnit);
    } else if (FFreeList[0] != 0) {
      c1 = static_cast<Context*>(RemoveNode(0));
    } else {
      c1 = static_cast<Context*>(AllocUnitsRare(0));
      if (!c1) return nullptr;
    }
    c1->NumStats = 1;
    *OneState(c1) = upState;
    c1->Suffix = Ref(c);
    SetSuccessor(ps[--numPs], Ref(c1));
    c = c1;
  } while (numPs != 0);
  return c;
}

// Adds the coded symbol to the contexts that escaped and moves to the next context. The symbol's
// own count has been raised already. A failed allocation or a full text area restarts the model
// and drops the rest of the step.
void PPMModel::UpdateModel() {
  uint32_t fSuccessor = Successor(FFoundState);
  if (FFoundState->Freq < kMaxFreq / 4 && FMinContext->Suffix != 0) {
    Context* c = Ctx(FMinContext->Suffix);
    if (c->NumStats == 1) {
      State* s = OneState(c);
      if (s->Freq < 32) s->Freq++;
    } else {
      State* s = Stats(c);
      if (s->Symbol != FFoundState->Symbol) {
        do { ++s; } while (s->Symbol != FFoundState->Symbol);
        if (s[0].Freq >= s[-1].Freq) {
          std::swap(s[0], s[-1]);
          --s;
        }
      }
      if (s->Freq < kMaxFreq - 9) {
        s->Freq += 2;
        c->SummFreq += 2;
      }
    }
  }

  if (FOrderFall == 0) {
    FMinContext = FMaxContext = CreateSuccessors(true);
    if (FMinContext == nullptr) {
      RestartModel();
      return;
    }
    SetSuccessor(FFoundState, Ref(FMinContext));
    return;
  }

  *FText++ = FFoundState->Symbol;
  uint32_t successor = Ref(FText);
  if (FText >= FUnitsStart) {
    RestartModel();
    return;
  }

  if (fSuccessor) {
    if (fSuccessor <= successor) {  // still a pointer into the text: make the context
      Context* cs = CreateSuccessors(false);
      if (cs == nullptr) {
        RestartModel();
        return;
      }
      fSuccessor = Ref(cs);
    }
    if (--FOrderFall == 0) {
      // The next context has full order, so the new states link straight to it and, when some
      // context escaped, the byte just stored is taken back.
      successor = fSuccessor;
      FText -= (FMaxContext != FMinContext);
    }
  } else {
    SetSuccessor(FFoundState, successor);
    fSuccessor = Ref(FMinContext);
  }

  const unsigned ns = FMinContext->NumStats;
  const uint32_t s0 = FMinContext->SummFreq - ns - (FFoundState->Freq - 1u);

  for (Context* c = FMaxContext; c != FMinContext; c = Ctx(c->Suffix)) {
    const unsigned ns1 = c->NumStats;
    if (ns1 != 1) {
      // Two states fit in a unit, so an even count means the last unit is full. Growing from 8
      // symbols moves 4 units into a 6-unit block; growing from 10 stays in place, as 5 and 6
      // units share a class.
      if ((ns1 & 1) == 0) {
        const unsigned oldNU = ns1 >> 1;
        const unsigned i = U2I(oldNU);
        if (i != U2I(oldNU + 1)) {
          void* ptr = AllocUnits(i + 1);
          if (!ptr) {
            RestartModel();
            return;
          }
          void* oldPtr = Stats(c);
          std::memcpy(ptr, oldPtr, oldNU * kUnitSize);
          InsertNode(oldPtr, i);
          c->Stats = Ref(ptr);
        }
      }
      c->SummFreq =
          static_cast<uint16_t>(c->SummFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (c->SummFreq <= 8 * ns1)));
    } else {
      State* s = static_cast<State*>(AllocUnits(0));
      if (!s) {
        RestartModel();
        return;
      }
      *s = *OneState(c);
      c->Stats = Ref(s);
      if (s->Freq < kMaxFreq / 4 - 1)
        s->Freq = static_cast<uint8_t>(s->Freq << 1);
      else
        s->Freq = kMaxFreq - 4;
      c->SummFreq = static_cast<uint16_t>(s->Freq + FInitEsc + (ns > 3));
    }
    // The new symbol starts at 1 to 7, according to its share where it was found. With Freq 4, s0
    // 30 and SummFreq 10, cf is 2 x 4 x 16 = 128 and sf is 40, so it gets 2 and SummFreq grows by
    // 3.
    uint32_t cf = 2 * static_cast<uint32_t>(FFoundState->Freq) * (c->SummFreq + 6u);
    const uint32_t sf = s0 + c->SummFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->SummFreq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->SummFreq = static_cast<uint16_t>(c->SummFreq + cf);
    }
    State* s = Stats(c) + ns1;
    SetSuccessor(s, successor);
    s->Symbol = FFoundState->Symbol;
    s->Freq = static_cast<uint8_t>(cf);
    c->NumStats = static_cast<uint16_t>(ns1 + 1);
  }
  FMaxContext = FMinContext = Ctx(fSuccessor);
}

// Halves the counts in FMinContext once one exceeds kMaxFreq, so Freq stays within its byte. The
// found state goes to the front first, the others are re-sorted as they are halved, and
// FFoundState is set anew because the states move.
void PPMModel::Rescale() {
  State* stats = Stats(FMinContext);
  State* s = FFoundState;
  {
    const State tmp = *s;
    for (; s != stats; --s) s[0] = s[-1];
    *s = tmp;
  }
  uint32_t escFreq = FMinContext->SummFreq - s->Freq;
  s->Freq += 4;
  // Below full order the halving rounds up, so a count of 1 stays 1; at full order it becomes 0
  // and the symbol is dropped below.
  const unsigned adder = (FOrderFall != 0);
  s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
  uint32_t sumFreq = s->Freq;

  unsigned i = FMinContext->NumStats - 1;
  do {
    escFreq -= (++s)->Freq;
    s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
    sumFreq += s->Freq;
    if (s[0].Freq > s[-1].Freq) {
      State* s1 = s;
      const State tmp = *s1;
      do { s1[0] = s1[-1]; } while (--s1 != stats && tmp.Freq > s1[-1].Freq);
      *s1 = tmp;
    }
  } while (--i);

  if (s->Freq == 0) {
    const unsigned numStats = FMinContext->NumStats;
    do { ++i; } while ((--s)->Freq == 0);
    escFreq += i;
    FMinContext->NumStats = static_cast<uint16_t>(FMinContext->NumStats - i);
    if (FMinContext->NumStats == 1) {
      // Copied out before the array goes to the free list, since InsertNode writes into it. The
      // count is halved along with the escape share: 64 with escFreq 4 becomes 16.
      State tmp = *stats;
      do {
        tmp.Freq = static_cast<uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      InsertNode(stats, U2I((numStats + 1) >> 1));
      *(FFoundState = OneState(FMinContext)) = tmp;
      return;
    }
    const unsigned n0 = (numStats + 1) >> 1;
    const unsigned n1 = (FMinContext->NumStats + 1u) >> 1;
    if (n0 != n1) FMinContext->Stats = Ref(ShrinkUnits(stats, n0, n1));
  }
  FMinContext->SummFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
  FFoundState = Stats(FMinContext);
}

// Picks the estimate by the number of symbols not yet masked and three yes-or-no facts about the
// context. That number is at least 1, as the callers pass over contexts that add no symbol.
See* PPMModel::MakeEscFreq(unsigned numMasked, uint32_t& escFreq) {
  const unsigned ns = FMinContext->NumStats;
  if (ns != 256) {
    const unsigned nonMasked = ns - numMasked;
    const unsigned suffixNs = Ctx(FMinContext->Suffix)->NumStats;
    See* see = FSee[FNs2Indx[nonMasked - 1]] + (nonMasked + ns < suffixNs) +
               2 * static_cast<unsigned>(FMinContext->SummFreq < 11 * ns) +
               4 * static_cast<unsigned>(numMasked > nonMasked);
    escFreq = see->Mean();
    return see;
  }
  escFreq = 1;
  return &FDummySee;
}

// UpdateBin stops Freq at 128, which keeps the row within the table. FNs2BSIndx gives even columns
// up to 14, and FPrevSuccess adds 0 or 1.
uint16_t* PPMModel::BinProb() {
  const State* s = OneState(FMinContext);
  return &FBinSumm[s->Freq - 1][FPrevSuccess + FNs2BSIndx[Ctx(FMinContext->Suffix)->NumStats - 1]];
}

void PPMModel::NextContext() {
  const uint32_t c = Successor(FFoundState);
  if (FOrderFall == 0 && c > Ref(FText))
    FMinContext = FMaxContext = Ctx(c);
  else
    UpdateModel();
}

void PPMModel::Update1() {
  State* s = FFoundState;
  s->Freq += 4;
  FMinContext->SummFreq += 4;
  // Needs a predecessor, so Update1_0 handles the first state. Rescale is checked only after a
  // swap: otherwise Freq is no higher than its neighbour's, which is within kMaxFreq already.
  if (s[0].Freq > s[-1].Freq) {
    std::swap(s[0], s[-1]);
    FFoundState = --s;
    if (s->Freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void PPMModel::Update1_0() {
  FPrevSuccess = (2u * FFoundState->Freq > FMinContext->SummFreq);
  FMinContext->SummFreq += 4;
  if ((FFoundState->Freq += 4) > kMaxFreq) Rescale();
  NextContext();
}

void PPMModel::UpdateBin() {
  FFoundState->Freq = static_cast<uint8_t>(FFoundState->Freq + (FFoundState->Freq < 128 ? 1 : 0));
  FPrevSuccess = 1;
  NextContext();
}

void PPMModel::Update2() {
  State* s = FFoundState;
  s->Freq += 4;
  FMinContext->SummFreq += 4;
  if (s->Freq > kMaxFreq) Rescale();
  UpdateModel();
}

// Codes one symbol and updates the model. The end mark -1 equals no state, so it escapes from
// every context down to the root and returns there.
bool PPMModel::EncodeSymbol(RangeEncoder& rc, int symbol) {
  uint8_t charMask[256];
  if (FMinContext->NumStats != 1) {
    State* s = Stats(FMinContext);
    if (s->Symbol == symbol) {
      if (!rc.Encode(0, s->Freq, FMinContext->SummFreq)) return false;
      FFoundState = s;
      Update1_0();
      return true;
    }
    FPrevSuccess = 0;
    uint32_t sum = s->Freq;
    unsigned i = FMinContext->NumStats - 1;
    do {
      if ((++s)->Symbol == symbol) {
        if (!rc.Encode(sum, s->Freq, FMinContext->SummFreq)) return false;
        FFoundState = s;
        Update1();
        return true;
      }
      sum += s->Freq;
    } while (--i);
    // Symbols of a context just left cannot be the one coded, so their mask is 0 and they take no
    // share of later totals.
    std::memset(charMask, 0xFF, sizeof(charMask));
    charMask[s->Symbol] = 0;
    i = FMinContext->NumStats - 1;
    do { charMask[(--s)->Symbol] = 0; } while (--i);
    if (!rc.Encode(sum, FMinContext->SummFreq - sum, FMinContext->SummFreq)) return false;
  } else {
    uint16_t* prob = BinProb();
    State* s = OneState(FMinContext);
    if (s->Symbol == symbol) {
      if (!rc.EncodeBit(0, *prob)) return false;
      *prob = static_cast<uint16_t>(*prob + kInterval - BinMean(*prob));
      FFoundState = s;
      UpdateBin();
      return true;
    }
    if (!rc.EncodeBit(*prob, kBinScale - *prob)) return false;
    *prob = static_cast<uint16_t>(*prob - BinMean(*prob));
    FInitEsc = kExpEscape[*prob >> 10];
    std::memset(charMask, 0xFF, sizeof(charMask));
    charMask[s->Symbol] = 0;
    FPrevSuccess = 0;
  }
  for (;;) {
    // A shorter context also holds the symbols masked so far, so an equal count means it has
    // nothing new and is passed over without coding an escape.
    const unsigned numMasked = FMinContext->NumStats;
    do {
      ++FOrderFall;
      if (!FMinContext->Suffix) return true;  // the end symbol left the root
      FMinContext = Ctx(FMinContext->Suffix);
    } while (FMinContext->NumStats == numMasked);

    uint32_t escFreq;
    See* see = MakeEscFreq(numMasked, escFreq);
    State* s = Stats(FMinContext);
    uint32_t sum = 0;
    unsigned i = FMinContext->NumStats;
    do {
      const int cur = s->Symbol;
      if (cur == symbol) {
        const uint32_t low = sum;
        State* s1 = s;
        // The rest of the list is still summed, as the slice needs the full unmasked total.
        do {
          sum += (s->Freq & charMask[s->Symbol]);
          ++s;
        } while (--i);
        if (!rc.Encode(low, s1->Freq, sum + escFreq)) return false;
        see->Update();
        FFoundState = s1;
        Update2();
        return true;
      }
      sum += (s->Freq & charMask[cur]);
      charMask[cur] = 0;
      ++s;
    } while (--i);
    if (!rc.Encode(sum, escFreq, sum + escFreq)) return false;
    see->Summ = static_cast<uint16_t>(see->Summ + sum + escFreq);
  }
}

// Mirrors EncodeSymbol step by step; an update changed in one must change in the other.
int PPMModel::DecodeSymbol(RangeDecoder& rc) {
  uint8_t charMask[256];
  if (FMinContext->NumStats != 1) {
    State* s = Stats(FMinContext);
    const uint32_t total = FMinContext->SummFreq;
    uint32_t count;
    if (!rc.Threshold(total, count)) return -2;
    uint32_t hiCnt = s->Freq;
    if (count < hiCnt) {
      rc.Decode(0, s->Freq);
      FFoundState = s;
      // Read before the update, which may move or overwrite the state.
      const int symbol = s->Symbol;
      Update1_0();
      return symbol;
    }
    FPrevSuccess = 0;
    unsigned i = FMinContext->NumStats - 1;
    do {
      if ((hiCnt += (++s)->Freq) > count) {
        rc.Decode(hiCnt - s->Freq, s->Freq);
        FFoundState = s;
        const int symbol = s->Symbol;
        Update1();
        return symbol;
      }
    } while (--i);
    if (count >= total) return -2;
    rc.Decode(hiCnt, total - hiCnt);
    std::memset(charMask, 0xFF, sizeof(charMask));
    charMask[s->Symbol] = 0;
    i = FMinContext->NumStats - 1;
    do { charMask[(--s)->Symbol] = 0; } while (--i);
  } else {
    uint16_t* prob = BinProb();
    State* s = OneState(FMinContext);
    if (rc.BitThreshold() < *prob) {
      rc.Decode(0, *prob);
      *prob = static_cast<uint16_t>(*prob + kInterval - BinMean(*prob));
      FFoundState = s;
      const int symbol = s->Symbol;
      UpdateBin();
      return symbol;
    }
    rc.Decode(*prob, kBinScale - *prob);
    *prob = static_cast<uint16_t>(*prob - BinMean(*prob));
    FInitEsc = kExpEscape[*prob >> 10];
    std::memset(charMask, 0xFF, sizeof(charMask));
    charMask[s->Symbol] = 0;
    FPrevSuccess = 0;
  }
  State* ps[256];
  for (;;) {
    const unsigned numMasked = FMinContext->NumStats;
    do {
      ++FOrderFall;
      if (!FMinContext->Suffix) return -1;
      FMinContext = Ctx(FMinContext->Suffix);
    } while (FMinContext->NumStats == numMasked);

    uint32_t escFreq;
    See* see = MakeEscFreq(numMasked, escFreq);
    uint32_t hiCnt = 0;
    unsigned n = 0;
    State* s = Stats(FMinContext);
    for (unsigned i = FMinContext->NumStats; i != 0; --i, ++s) {
      if (charMask[s->Symbol]) {
        hiCnt += s->Freq;
        ps[n++] = s;
      }
    }
    const uint32_t total = hiCnt + escFreq;
    uint32_t count;
    if (!rc.Threshold(total, count)) return -2;
    if (count < hiCnt) {
      unsigned k = 0;
      uint32_t cum = ps[0]->Freq;
      while (cum <= count) cum += ps[++k]->Freq;
      s = ps[k];
      rc.Decode(cum - s->Freq, s->Freq);
      see->Update();
      FFoundState = s;
      const int symbol = s->Symbol;
      Update2();
      return symbol;
    }
    if (count >= total) return -2;
    rc.Decode(hiCnt, escFreq);
    see->Summ = static_cast<uint16_t>(see->Summ + total);
    for (unsigned k = 0; k < n; ++k) charMask[ps[k]->Symbol] = 0;
  }
}

}  // namespace

TQLVPPMParams PPMParamsForMode(int32_t mode) {
  if (mode < 1 || mode > 9) return {0, 0};
  return kModeParams[mode - 1];
}

int32_t PPMEncodeBuffer(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t saSize, int32_t maxOrder) {
  if (maxOrder < kMinOrder || maxOrder > kMaxOrder || saSize < 1 || saSize > kMaxMemoryMiB) return 0;
  if (out.size() < 4 || in.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  // Order 8 with 30 MiB packs to 7 + (29 << 4) + (6 << 12) = 0x61D7; both values are stored less
  // one so that 16 and 256 fit.
  const uint32_t header =
      static_cast<uint32_t>(maxOrder - 1) | (static_cast<uint32_t>(saSize - 1) << 4) | (kVariantG << 12);
  EncodeFixed<uint32_t>(out.data(), header);

  auto model = std::make_unique<PPMModel>();
  if (!model->Alloc(saSize)) return 0;
  model->Init(maxOrder);
  RangeEncoder rc(out.subspan(4));
  for (size_t i = 0; i <= in.size(); ++i) {
    const int symbol = i < in.size() ? in[i] : -1;
    if (!model->EncodeSymbol(rc, symbol)) return 0;
  }
  if (!rc.Flush()) return 0;
  const size_t total = 4 + rc.Count();
  if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int32_t>(total);
}

// Returns the bytes written, or 0 for failure; a stream holding just the end mark gives 0 as well.
// The model must use the header's order and memory size, as other values would lead it to other
// predictions.
int32_t PPMDecodeBuffer(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() < 4) return 0;
  const uint32_t header = DecodeFixed<uint32_t>(in.data());
  if ((header >> 12) != kVariantG) return 0;
  // Every order and memory size the header can name is decoded, the modes'
  // or not: order 1..16, 1..256 MiB.
  const int32_t maxOrder = static_cast<int32_t>(header & 0x0F) + 1;
  const int32_t saSize = static_cast<int32_t>((header >> 4) & 0xFF) + 1;

  auto model = std::make_unique<PPMModel>();
  if (!model->Alloc(saSize)) return 0;
  model->Init(maxOrder);
  RangeDecoder rc(in.subspan(4));
  size_t produced = 0;
  for (;;) {
    const int symbol = model->DecodeSymbol(rc);
    if (rc.Failed()) return 0;
    if (symbol == -1) break;
    // A byte that finds the output full fails the whole call, so the result is never cut short.
    if (symbol < 0 || produced >= out.size()) return 0;
    out[produced++] = static_cast<uint8_t>(symbol);
  }
  if (produced > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int32_t>(produced);
}

}  // namespace qlv
