// The vault's secrets against their references: generated passwords from
// the crypto library's random bytes beside a counter-seeded linear
// congruential generator drawing the same way; a master-password change
// over 1,000 entries (two derivations, every secret opened and sealed
// again) beside the same statements writing fixed texts.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/vault/AccountSecrets.h"
#include "app/vault/DataModule.h"
#include "app/vault/MasterPasswordChange.h"
#include "app/vault/PasswordGenerator.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "engine/startup/QLVEngine.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"

namespace qlv {
namespace {

constexpr int32_t kPasswords = 100000;
constexpr int32_t kLength = 50;

// ---------------------------------------------------------------- generator

// The reference: one 32-bit state, seed := seed * 134775813 + 1, a number
// below n the high half of seed * n; codes 1 to 127 drawn and tested
// against the checked classes in the order digits, specials, upper, lower.
class TLinearCongruential {
 public:
  explicit TLinearCongruential(uint32_t seed) : FSeed(seed) {}
  uint32_t Below(uint32_t n) {
    FSeed = FSeed * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(FSeed) * n) >> 32);
  }

 private:
  uint32_t FSeed;
};

bool IsSpecialCode(uint32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

std::string ReferencePassword(TLinearCongruential& random, int32_t length, const vault::TPasswordClasses& classes) {
  std::string password;
  for (int32_t i = 0; i < length; ++i) {
    for (;;) {
      const uint32_t c = random.Below(127) + 1;
      if ((classes.Digits && c >= '0' && c <= '9') || (classes.Specials && IsSpecialCode(c)) ||
          (classes.Upper && c >= 'A' && c <= 'Z') || (classes.Lower && c >= 'a' && c <= 'z')) {
        password += static_cast<char>(c);
        break;
      }
    }
  }
  return password;
}

vault::TPasswordClasses Classes(int64_t allClasses) {
  return allClasses ? vault::TPasswordClasses{} : vault::TPasswordClasses{true, false, false, false};
}

void Generated(benchmark::State& state) {
  const vault::TPasswordClasses classes = Classes(state.range(0));
  for (auto _ : state)
    for (int32_t i = 0; i < kPasswords; ++i) benchmark::DoNotOptimize(vault::GeneratePassword(kLength, classes));
}

void LinearCongruential(benchmark::State& state) {
  const vault::TPasswordClasses classes = Classes(state.range(0));
  TLinearCongruential random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (auto _ : state)
    for (int32_t i = 0; i < kPasswords; ++i) benchmark::DoNotOptimize(ReferencePassword(random, kLength, classes));
}

// ---------------------------------------------------------------- change

// Account "user1" changes its password back and forth; "user2", with the
// same number of entries, takes the fixed texts.
struct TChangeState {
  vault::TdmZaDo Dm;
  std::u16string Changing, Fixed;
  size_t Changes = 0;  // user1's password is "pw" after an even number
};
TChangeState* g = nullptr;

std::u16string StoredPassword(const std::u16string& key) {
  vault::RunQuery(*g->Dm.qryTmp, {u"SELECT OP_MPW FROM Options ", u"WHERE OP_KEY = :OP_KEY"}, true, {{"OP_KEY", key}});
  std::u16string stored = g->Dm.qryTmp->FieldByName("OP_MPW").AsWideString();
  g->Dm.qryTmp->Close();
  return stored;
}

void ChangePassword(benchmark::State& state) {
  const std::u16string passwords[] = {u"pw", u"another master password"};
  for (auto _ : state) {
    vault::TEntryKey key;
    const size_t turn = g->Changes++;
    if (!vault::ChangeMasterPassword(g->Dm, g->Changing, passwords[turn % 2], passwords[(turn + 1) % 2], key))
      std::abort();
  }
}

// The same transaction and statements: the stored password written again
// and every non-empty secret replaced by a sealed-looking text of the
// same length.
void FixedTexts(benchmark::State& state, bool withDerivations) {
  const std::u16string stored = StoredPassword(g->Fixed);
  vault::TEntryKey sealing;
  vault::HashMasterPassword("pw", &sealing);
  const std::string fixed = vault::SealSecret(sealing, WideToUtf8(vault::FixtureSecret(0)), "k", "PW_PW");
  for (auto _ : state) {
    if (withDerivations) {
      if (!vault::VerifyMasterPassword("pw", WideToUtf8(stored))) std::abort();
      benchmark::DoNotOptimize(vault::HashMasterPassword("pw"));
    }
    vault::ReplaceAccountPassword(g->Dm, g->Fixed, stored, stored,
                                  [&](std::u16string_view, std::string_view, std::string_view) { return fixed; });
  }
}

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  using namespace qlv;
  TQLVEngineScope engine;
  vault::InitSecureHeap();
  const std::u16string folder = Utf8ToWide(bench::BenchFolder("qlv-vault-secrets-").string() + "/");
  vault::MakeVault(folder + Utf8ToWide(vault::kVaultFileName), {2, 20, 1000});
  TChangeState state;
  g = &state;
  if (!state.Dm.DB_Open(folder)) return 1;
  state.Changing = state.Dm.AccountsNamed(u"user1").at(0).Key;
  state.Fixed = state.Dm.AccountsNamed(u"user2").at(0).Key;

  benchmark::RegisterBenchmark("GeneratePassword, 10^5 x 50", Generated)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("linear congruential, 10^5 x 50", LinearCongruential)
      ->Arg(1)
      ->Arg(0)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ChangeMasterPassword, 1,000 entries", ChangePassword)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("same UPDATEs, fixed texts", FixedTexts, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("two derivations and the same UPDATEs, fixed texts", FixedTexts, true)
      ->Unit(benchmark::kMillisecond);
  if (!bench::Initialize(argc, argv, 5)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.RatioBestAndMedian("GeneratePassword / linear congruential, all classes", "GeneratePassword, 10^5 x 50/1",
                              "linear congruential, 10^5 x 50/1", 3);
  reporter.RatioBestAndMedian("GeneratePassword / linear congruential, digits only", "GeneratePassword, 10^5 x 50/0",
                              "linear congruential, 10^5 x 50/0", 3);
  reporter.RatioBestAndMedian("ChangeMasterPassword / the same UPDATEs writing fixed texts",
                              "ChangeMasterPassword, 1,000 entries", "same UPDATEs, fixed texts", 1.3);
  reporter.RatioBestAndMedian("ChangeMasterPassword / two derivations and the same UPDATEs",
                              "ChangeMasterPassword, 1,000 entries", "two derivations and the same UPDATEs, fixed texts");
  benchmark::Shutdown();
  state.Dm.DB_Close();
  return 0;
}
