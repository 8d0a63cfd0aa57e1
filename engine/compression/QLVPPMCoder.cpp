#include "engine/compression/QLVPPMCoder.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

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

class RangeEncoder {
 public:
  explicit RangeEncoder(std::span<uint8_t> out) : out_(out) {}

  // False when the interval collapses or the output is full.
  bool Encode(uint32_t start, uint32_t size, uint32_t total) {
    range_ /= total;
    if (range_ == 0 || size == 0) return false;
    low_ += start * range_;
    range_ *= size;
    return Normalize();
  }
  bool EncodeBit(uint32_t start, uint32_t size) {
    range_ >>= kTotBits;
    low_ += start * range_;
    range_ *= size;
    return Normalize();
  }
  bool Flush() {
    for (int i = 0; i < 4; ++i) {
      if (!Put(static_cast<uint8_t>(low_ >> 24))) return false;
      low_ <<= 8;
    }
    return true;
  }
  size_t Count() const { return pos_; }

 private:
  bool Put(uint8_t b) {
    if (pos_ >= out_.size()) return false;
    out_[pos_++] = b;
    return true;
  }
  bool Normalize() {
    while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBot && ((range_ = (0u - low_) & (kBot - 1)), true))) {
      if (!Put(static_cast<uint8_t>(low_ >> 24))) return false;
      range_ <<= 8;
      low_ <<= 8;
    }
    return true;
  }

  std::span<uint8_t> out_;
  size_t pos_ = 0;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

class RangeDecoder {
 public:
  explicit RangeDecoder(std::span<const uint8_t> in) : in_(in) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  // False when the interval collapses (damaged data).
  bool Threshold(uint32_t total, uint32_t& count) {
    range_ /= total;
    if (range_ == 0 || failed_) return false;
    count = (code_ - low_) / range_;
    return true;
  }
  bool Failed() const { return failed_; }
  uint32_t BitThreshold() {
    range_ >>= kTotBits;
    return (code_ - low_) / range_;
  }
  // An empty interval (damaged data) would stall the normalisation; it marks
  // the decoder failed instead.
  void Decode(uint32_t start, uint32_t size) {
    low_ += start * range_;
    range_ *= size;
    if (range_ == 0) {
      failed_ = true;
      range_ = 1u << 31;
      return;
    }
    while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBot && ((range_ = (0u - low_) & (kBot - 1)), true))) {
      code_ = (code_ << 8) | Next();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  // A byte past the end reads as -1, which fills the code register with ones.
  uint32_t Next() { return pos_ < in_.size() ? in_[pos_++] : 0xFFFFFFFFu; }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  bool failed_ = false;
  uint32_t code_ = 0;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

// ---- Model memory layout ----
// States (6 bytes) and contexts (12 bytes, one unit) live in one block and
// refer to each other by 32-bit offsets from its start. A context with one
// symbol keeps that symbol's state inside itself, over SummFreq and Stats.
struct [[gnu::may_alias]] State {
  uint8_t Symbol;
  uint8_t Freq;
  uint16_t SuccessorLow;
  uint16_t SuccessorHigh;
};
struct [[gnu::may_alias]] Context {
  uint16_t NumStats;
  uint16_t SummFreq;
  uint32_t Stats;
  uint32_t Suffix;
};
static_assert(sizeof(State) == 6 && sizeof(Context) == kUnitSize);

struct See {
  uint16_t Summ;
  uint8_t Shift;
  uint8_t Count;

  uint32_t Mean() {
    const uint32_t r = Summ >> Shift;
    Summ = static_cast<uint16_t>(Summ - r);
    return r + (r == 0);
  }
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
uint32_t BinMean(uint32_t prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

class PPMModel {
 public:
  PPMModel() = default;
  PPMModel(const PPMModel&) = delete;
  PPMModel& operator=(const PPMModel&) = delete;
  ~PPMModel() { std::free(base_); }

  // Zero-filled model memory of `saSize` MiB from the ordinary heap.
  bool Alloc(int32_t saSize) {
    size_ = static_cast<uint32_t>(saSize) << 20;
    base_ = static_cast<uint8_t*>(std::calloc(kAlignOffset + size_, 1));
    return base_ != nullptr;
  }
  void Init(int32_t maxOrder);

  bool EncodeSymbol(RangeEncoder& rc, int symbol);
  // 0..255, -1 for the end of data, -2 for damaged data.
  int DecodeSymbol(RangeDecoder& rc);

 private:
  uint32_t Ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }
  Context* Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(base_ + ref); }
  State* Stats(const Context* c) const { return reinterpret_cast<State*>(base_ + c->Stats); }
  unsigned I2U(unsigned indx) const { return indx2Units_[indx]; }
  unsigned U2I(unsigned nu) const { return units2Indx_[nu - 1]; }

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

  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  uint8_t* text_ = nullptr;
  uint8_t* unitsStart_ = nullptr;
  uint8_t* loUnit_ = nullptr;
  uint8_t* hiUnit_ = nullptr;
  uint8_t* reserve_ = nullptr;
  bool reserveUsed_ = false;
  uint32_t freeList_[kNumIndexes] = {};

  Context* minContext_ = nullptr;
  Context* maxContext_ = nullptr;
  State* foundState_ = nullptr;
  int32_t maxOrder_ = 0;
  int32_t orderFall_ = 0;
  uint32_t initEsc_ = 0;
  uint32_t prevSuccess_ = 0;

  uint8_t indx2Units_[kNumIndexes] = {};
  uint8_t units2Indx_[128] = {};
  uint8_t ns2Indx_[256] = {};
  uint8_t ns2BSIndx_[256] = {};
  uint16_t binSumm_[128][16] = {};
  See see_[43][8] = {};
  See dummySee_ = {};
};

void PPMModel::Init(int32_t maxOrder) {
  for (unsigned i = 0, k = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do { units2Indx_[k++] = static_cast<uint8_t>(i); } while (--step);
    indx2Units_[i] = static_cast<uint8_t>(k);
  }
  // Binary-table column by the suffix's symbol count (index count - 1).
  for (unsigned n = 1; n <= 256; ++n)
    ns2BSIndx_[n - 1] = static_cast<uint8_t>(n <= 6 ? 2 * (n - 1) : (n <= 50 ? 12 : 14));
  // Escape-estimation row.
  for (unsigned n = 0; n < 256; ++n)
    ns2Indx_[n] = static_cast<uint8_t>(n < 4 ? n : n < 12 ? n / 2 + 2 : n < 44 ? n / 4 + 5 : (n - 44) / 8 + 16);
  maxOrder_ = maxOrder;
  RestartModel();
  dummySee_.Shift = kPeriodBits;
  dummySee_.Summ = 0;
  dummySee_.Count = 64;
}

void PPMModel::InsertNode(void* node, unsigned indx) {
  std::memcpy(node, &freeList_[indx], sizeof(uint32_t));
  freeList_[indx] = Ref(node);
}

void* PPMModel::RemoveNode(unsigned indx) {
  uint8_t* node = base_ + freeList_[indx];
  std::memcpy(&freeList_[indx], node, sizeof(uint32_t));
  return node;
}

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
      if (freeList_[i] != 0) {
        void* block = RemoveNode(i);
        SplitBlock(block, i, indx);
        return block;
      }
    }
    if (reserveUsed_) break;
    reserveUsed_ = true;
    for (uint32_t k = kReserveUnits / 128; k-- > 0;) InsertNode(reserve_ + k * 128 * kUnitSize, kNumIndexes - 1);
    // A request of the reserve's own size takes a reserve block whole; the
    // split loop above only looks at larger classes.
    if (freeList_[indx] != 0) return RemoveNode(indx);
  }
  const uint32_t numBytes = I2U(indx) * kUnitSize;
  if (static_cast<uint32_t>(unitsStart_ - text_) > numBytes) {
    unitsStart_ -= numBytes;
    return unitsStart_;
  }
  return nullptr;
}

void* PPMModel::AllocUnits(unsigned indx) {
  if (freeList_[indx] != 0) return RemoveNode(indx);
  const uint32_t numBytes = I2U(indx) * kUnitSize;
  if (numBytes <= static_cast<uint32_t>(hiUnit_ - loUnit_)) {
    void* r = loUnit_;
    loUnit_ += numBytes;
    return r;
  }
  return AllocUnitsRare(indx);
}

void* PPMModel::ShrinkUnits(void* oldPtr, unsigned oldNU, unsigned newNU) {
  const unsigned i0 = U2I(oldNU);
  const unsigned i1 = U2I(newNU);
  if (i0 == i1) return oldPtr;
  if (freeList_[i1] != 0) {
    void* ptr = RemoveNode(i1);
    std::memmove(ptr, oldPtr, newNU * kUnitSize);
    InsertNode(oldPtr, i0);
    return ptr;
  }
  SplitBlock(oldPtr, i0, i1);
  return oldPtr;
}

void PPMModel::RestartModel() {
  std::memset(freeList_, 0, sizeof(freeList_));
  reserveUsed_ = false;
  const uint32_t textSize = size_ - kReserveUnits * kUnitSize;
  text_ = base_ + kAlignOffset;
  hiUnit_ = text_ + textSize;
  reserve_ = hiUnit_;
  loUnit_ = unitsStart_ = hiUnit_ - textSize / 8 / kUnitSize * 7 * kUnitSize;

  orderFall_ = maxOrder_;
  prevSuccess_ = 0;

  hiUnit_ -= kUnitSize;
  minContext_ = maxContext_ = reinterpret_cast<Context*>(hiUnit_);
  minContext_->Suffix = 0;
  minContext_->NumStats = 256;
  minContext_->SummFreq = 256 + 1;
  foundState_ = reinterpret_cast<State*>(loUnit_);
  loUnit_ += (256 / 2) * kUnitSize;
  minContext_->Stats = Ref(foundState_);
  for (unsigned i = 0; i < 256; ++i) {
    State* s = &foundState_[i];
    s->Symbol = static_cast<uint8_t>(i);
    s->Freq = 1;
    SetSuccessor(s, 0);
  }
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 16; ++k) binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (unsigned i = 0; i < 43; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      See& s = see_[i][k];
      s.Shift = kPeriodBits - 4;
      s.Summ = static_cast<uint16_t>((4 * i + 10) << s.Shift);
      s.Count = 3;
    }
}

Context* PPMModel::CreateSuccessors(bool skip) {
  Context* c = minContext_;
  const uint32_t upBranch = Successor(foundState_);
  State* ps[64];  // one per context level, and the model is at most 16 deep
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = foundState_;
  while (c->Suffix) {
    c = Ctx(c->Suffix);
    State* s;
    if (c->NumStats != 1) {
      for (s = Stats(c); s->Symbol != foundState_->Symbol; ++s) {}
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
  upState.Symbol = base_[upBranch];
  SetSuccessor(&upState, upBranch + 1);
  if (c->NumStats == 1) {
    upState.Freq = OneState(c)->Freq;
  } else {
    State* s;
    for (s = Stats(c); s->Symbol != upState.Symbol; ++s) {}
    const uint32_t cf = s->Freq - 1u;
    const uint32_t s0 = c->SummFreq - c->NumStats - cf;
    upState.Freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  do {
    Context* c1;
    if (hiUnit_ != loUnit_) {
      hiUnit_ -= kUnitSize;
      c1 = reinterpret_cast<Context*>(hiUnit_);
    } else if (freeList_[0] != 0) {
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

void PPMModel::UpdateModel() {
  uint32_t fSuccessor = Successor(foundState_);
  if (foundState_->Freq < kMaxFreq / 4 && minContext_->Suffix != 0) {
    Context* c = Ctx(minContext_->Suffix);
    if (c->NumStats == 1) {
      State* s = OneState(c);
      if (s->Freq < 32) s->Freq++;
    } else {
      State* s = Stats(c);
      if (s->Symbol != foundState_->Symbol) {
        do { ++s; } while (s->Symbol != foundState_->Symbol);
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

  if (orderFall_ == 0) {
    minContext_ = maxContext_ = CreateSuccessors(true);
    if (minContext_ == nullptr) {
      RestartModel();
      return;
    }
    SetSuccessor(foundState_, Ref(minContext_));
    return;
  }

  *text_++ = foundState_->Symbol;
  uint32_t successor = Ref(text_);
  if (text_ >= unitsStart_) {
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
    if (--orderFall_ == 0) {
      successor = fSuccessor;
      text_ -= (maxContext_ != minContext_);
    }
  } else {
    SetSuccessor(foundState_, successor);
    fSuccessor = Ref(minContext_);
  }

  const unsigned ns = minContext_->NumStats;
  const uint32_t s0 = minContext_->SummFreq - ns - (foundState_->Freq - 1u);

  for (Context* c = maxContext_; c != minContext_; c = Ctx(c->Suffix)) {
    const unsigned ns1 = c->NumStats;
    if (ns1 != 1) {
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
      c->SummFreq = static_cast<uint16_t>(s->Freq + initEsc_ + (ns > 3));
    }
    uint32_t cf = 2 * static_cast<uint32_t>(foundState_->Freq) * (c->SummFreq + 6u);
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
    s->Symbol = foundState_->Symbol;
    s->Freq = static_cast<uint8_t>(cf);
    c->NumStats = static_cast<uint16_t>(ns1 + 1);
  }
  maxContext_ = minContext_ = Ctx(fSuccessor);
}

void PPMModel::Rescale() {
  State* stats = Stats(minContext_);
  State* s = foundState_;
  {
    const State tmp = *s;
    for (; s != stats; --s) s[0] = s[-1];
    *s = tmp;
  }
  uint32_t escFreq = minContext_->SummFreq - s->Freq;
  s->Freq += 4;
  const unsigned adder = (orderFall_ != 0);
  s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
  uint32_t sumFreq = s->Freq;

  unsigned i = minContext_->NumStats - 1;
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
    const unsigned numStats = minContext_->NumStats;
    do { ++i; } while ((--s)->Freq == 0);
    escFreq += i;
    minContext_->NumStats = static_cast<uint16_t>(minContext_->NumStats - i);
    if (minContext_->NumStats == 1) {
      State tmp = *stats;
      do {
        tmp.Freq = static_cast<uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      InsertNode(stats, U2I((numStats + 1) >> 1));
      *(foundState_ = OneState(minContext_)) = tmp;
      return;
    }
    const unsigned n0 = (numStats + 1) >> 1;
    const unsigned n1 = (minContext_->NumStats + 1u) >> 1;
    if (n0 != n1) minContext_->Stats = Ref(ShrinkUnits(stats, n0, n1));
  }
  minContext_->SummFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
  foundState_ = Stats(minContext_);
}

See* PPMModel::MakeEscFreq(unsigned numMasked, uint32_t& escFreq) {
  const unsigned ns = minContext_->NumStats;
  if (ns != 256) {
    const unsigned nonMasked = ns - numMasked;
    const unsigned suffixNs = Ctx(minContext_->Suffix)->NumStats;
    See* see = see_[ns2Indx_[nonMasked - 1]] + (nonMasked + ns < suffixNs) +
               2 * static_cast<unsigned>(minContext_->SummFreq < 11 * ns) +
               4 * static_cast<unsigned>(numMasked > nonMasked);
    escFreq = see->Mean();
    return see;
  }
  escFreq = 1;
  return &dummySee_;
}

uint16_t* PPMModel::BinProb() {
  const State* s = OneState(minContext_);
  return &binSumm_[s->Freq - 1][prevSuccess_ + ns2BSIndx_[Ctx(minContext_->Suffix)->NumStats - 1]];
}

void PPMModel::NextContext() {
  const uint32_t c = Successor(foundState_);
  if (orderFall_ == 0 && c > Ref(text_))
    minContext_ = maxContext_ = Ctx(c);
  else
    UpdateModel();
}

void PPMModel::Update1() {
  State* s = foundState_;
  s->Freq += 4;
  minContext_->SummFreq += 4;
  if (s[0].Freq > s[-1].Freq) {
    std::swap(s[0], s[-1]);
    foundState_ = --s;
    if (s->Freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void PPMModel::Update1_0() {
  prevSuccess_ = (2u * foundState_->Freq > minContext_->SummFreq);
  minContext_->SummFreq += 4;
  if ((foundState_->Freq += 4) > kMaxFreq) Rescale();
  NextContext();
}

void PPMModel::UpdateBin() {
  foundState_->Freq = static_cast<uint8_t>(foundState_->Freq + (foundState_->Freq < 128 ? 1 : 0));
  prevSuccess_ = 1;
  NextContext();
}

void PPMModel::Update2() {
  State* s = foundState_;
  s->Freq += 4;
  minContext_->SummFreq += 4;
  if (s->Freq > kMaxFreq) Rescale();
  UpdateModel();
}

bool PPMModel::EncodeSymbol(RangeEncoder& rc, int symbol) {
  uint8_t charMask[256];
  if (minContext_->NumStats != 1) {
    State* s = Stats(minContext_);
    if (s->Symbol == symbol) {
      if (!rc.Encode(0, s->Freq, minContext_->SummFreq)) return false;
      foundState_ = s;
      Update1_0();
      return true;
    }
    prevSuccess_ = 0;
    uint32_t sum = s->Freq;
    unsigned i = minContext_->NumStats - 1;
    do {
      if ((++s)->Symbol == symbol) {
        if (!rc.Encode(sum, s->Freq, minContext_->SummFreq)) return false;
        foundState_ = s;
        Update1();
        return true;
      }
      sum += s->Freq;
    } while (--i);
    std::memset(charMask, 0xFF, sizeof(charMask));
    charMask[s->Symbol] = 0;
    i = minContext_->NumStats - 1;
    do { charMask[(--s)->Symbol] = 0; } while (--i);
    if (!rc.Encode(sum, minContext_->SummFreq - sum, minContext_->SummFreq)) return false;
  } else {
    uint16_t* prob = BinProb();
    State* s = OneState(minContext_);
    if (s->Symbol == symbol) {
      if (!rc.EncodeBit(0, *prob)) return false;
      *prob = static_cast<uint16_t>(*prob + kInterval - BinMean(*prob));
      foundState_ = s;
      UpdateBin();
      return true;
    }
    if (!rc.EncodeBit(*prob, kBinScale - *prob)) return false;
    *prob = static_cast<uint16_t>(*prob - BinMean(*prob));
    initEsc_ = kExpEscape[*prob >> 10];
    std::memset(charMask, 0xFF, sizeof(charMask));
    charMask[s->Symbol] = 0;
    prevSuccess_ = 0;
  }
  for (;;) {
    const unsigned numMasked = minContext_->NumStats;
    do {
      ++orderFall_;
      if (!minContext_->Suffix) return true;  // the end symbol left the root
      minContext_ = Ctx(minContext_->Suffix);
    } while (minContext_->NumStats == numMasked);

    uint32_t escFreq;
    See* see = MakeEscFreq(numMasked, escFreq);
    State* s = Stats(minContext_);
    uint32_t sum = 0;
    unsigned i = minContext_->NumStats;
    do {
      const int cur = s->Symbol;
      if (cur == symbol) {
        const uint32_t low = sum;
        State* s1 = s;
        do {
          sum += (s->Freq & charMask[s->Symbol]);
          ++s;
        } while (--i);
        if (!rc.Encode(low, s1->Freq, sum + escFreq)) return false;
        see->Update();
        foundState_ = s1;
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

int PPMModel::DecodeSymbol(RangeDecoder& rc) {
  uint8_t charMask[256];
  if (minContext_->NumStats != 1) {
    State* s = Stats(minContext_);
    const uint32_t total = minContext_->SummFreq;
    uint32_t count;
    if (!rc.Threshold(total, count)) return -2;
    uint32_t hiCnt = s->Freq;
    if (count < hiCnt) {
      rc.Decode(0, s->Freq);
      foundState_ = s;
      const int symbol = s->Symbol;
      Update1_0();
      return symbol;
    }
    prevSuccess_ = 0;
    unsigned i = minContext_->NumStats - 1;
    do {
      if ((hiCnt += (++s)->Freq) > count) {
        rc.Decode(hiCnt - s->Freq, s->Freq);
        foundState_ = s;
        const int symbol = s->Symbol;
        Update1();
        return symbol;
      }
    } while (--i);
    if (count >= total) return -2;
    rc.Decode(hiCnt, total - hiCnt);
    std::memset(charMask, 0xFF, sizeof(charMask));
    charMask[s->Symbol] = 0;
    i = minContext_->NumStats - 1;
    do { charMask[(--s)->Symbol] = 0; } while (--i);
  } else {
    uint16_t* prob = BinProb();
    State* s = OneState(minContext_);
    if (rc.BitThreshold() < *prob) {
      rc.Decode(0, *prob);
      *prob = static_cast<uint16_t>(*prob + kInterval - BinMean(*prob));
      foundState_ = s;
      const int symbol = s->Symbol;
      UpdateBin();
      return symbol;
    }
    rc.Decode(*prob, kBinScale - *prob);
    *prob = static_cast<uint16_t>(*prob - BinMean(*prob));
    initEsc_ = kExpEscape[*prob >> 10];
    std::memset(charMask, 0xFF, sizeof(charMask));
    charMask[s->Symbol] = 0;
    prevSuccess_ = 0;
  }
  State* ps[256];
  for (;;) {
    const unsigned numMasked = minContext_->NumStats;
    do {
      ++orderFall_;
      if (!minContext_->Suffix) return -1;
      minContext_ = Ctx(minContext_->Suffix);
    } while (minContext_->NumStats == numMasked);

    uint32_t escFreq;
    See* see = MakeEscFreq(numMasked, escFreq);
    uint32_t hiCnt = 0;
    unsigned n = 0;
    State* s = Stats(minContext_);
    for (unsigned i = minContext_->NumStats; i != 0; --i, ++s) {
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
      foundState_ = s;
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
    if (symbol < 0 || produced >= out.size()) return 0;
    out[produced++] = static_cast<uint8_t>(symbol);
  }
  if (produced > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int32_t>(produced);
}

}  // namespace qlv
