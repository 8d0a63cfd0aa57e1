#include "engine/base/QLVEncryptionFlag.h"

#include <atomic>
#include <cstring>

namespace qlv {

namespace {

// Bit 0 is the flag, the bits above it count the open databases with a
// cipher. One word, so that "clear unless one is open" is a single
// compare-and-swap and never races with an open or close.
std::atomic<uint32_t> gState{0};

constexpr uint32_t kFlag = 1;
constexpr uint32_t kOneDatabase = 2;

template <typename F>
void UpdateState(F next) noexcept {
  uint32_t cur = gState.load(std::memory_order_relaxed);
  while (!gState.compare_exchange_weak(cur, next(cur), std::memory_order_acq_rel, std::memory_order_relaxed)) {}
}

uint32_t ClearUnlessCounted(uint32_t s) { return s >= kOneDatabase ? s : 0; }

}  // namespace

bool EncryptionInUse() noexcept { return (gState.load(std::memory_order_acquire) & kFlag) != 0; }

void SetEncryptionInUse(bool value) noexcept {
  if (value) {
    // Buffer encryption calls this for every block: skip the write when set.
    if ((gState.load(std::memory_order_relaxed) & kFlag) == 0) { gState.fetch_or(kFlag, std::memory_order_acq_rel); }
    return;
  }
  UpdateState(ClearUnlessCounted);
}

void DatabaseFileOpened(bool hasCipher) noexcept {
  if (hasCipher) {
    UpdateState([](uint32_t s) { return (s + kOneDatabase) | kFlag; });
  } else {
    UpdateState(ClearUnlessCounted);
  }
}

void DatabaseFileClosed(bool hasCipher) noexcept {
  if (!hasCipher) return;
  UpdateState([](uint32_t s) { return s >= kOneDatabase ? s - kOneDatabase : s; });
}

int32_t EncryptedDatabasesOpen() noexcept { return static_cast<int32_t>(gState.load(std::memory_order_acquire) >> 1); }

void SecureFill(void* p, uint8_t value, size_t size) noexcept {
  if (p == nullptr || size == 0) return;
  std::memset(p, value, size);
  // Tells the compiler the bytes are read afterwards, so the fill survives.
  asm volatile("" : : "r"(p) : "memory");
}

bool WipeApplies(bool onlyWhenEncrypted) noexcept { return !onlyWhenEncrypted || EncryptionInUse(); }

void WipeAnsiString(std::string& s, bool onlyWhenEncrypted) {
  if (WipeApplies(onlyWhenEncrypted)) SecureFill(s.data(), 0xFF, s.size());
  std::string().swap(s);
}

void WipeWideString(std::u16string& s, bool onlyWhenEncrypted) {
  if (WipeApplies(onlyWhenEncrypted)) { SecureFill(s.data(), 0xFF, s.size() * sizeof(char16_t)); }
  std::u16string().swap(s);
}

void ZeroFillIfEncrypted(std::span<uint8_t> buffer) noexcept {
  if (EncryptionInUse()) SecureFill(buffer.data(), 0, buffer.size());
}

}  // namespace qlv
