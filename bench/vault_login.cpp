// The vault's login and opening against their floors: a login's check is
// one PBKDF2 derivation and little else, whether the name exists or not;
// opening the vault is the database component's connect and little else.
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <string>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "engine/startup/QLVEngine.h"
#include "platform/os/QLVText.h"

namespace qlv {
namespace {

// The closing slash is needed because callers append the vault's file name directly. main creates
// the vault here and the benchmarks open it again, so repeated calls have to lead to the same
// folder.
std::u16string Folder() { return Utf8ToWide(bench::BenchFolder("qlv-vault-bench-").string() + "/"); }

// The vault is opened before the loop and closed after it, leaving only the password check in the
// figure. A vault that won't open ends the program, since no figure could be trusted after that.
void CheckLogin(benchmark::State& state, const char16_t* name) {
  vault::TdmZaDo dm;
  if (!dm.DB_Open(Folder())) std::abort();
  vault::TEntryKey key;
  for (auto _ : state) benchmark::DoNotOptimize(vault::CheckAccountPassword(dm, name, u"pw", key).Verified);
  dm.DB_Close();
}

// The floor uses the same two-letter password as CheckLogin. The salt is 1, 2, 3 followed by 13
// zero bytes; it is fixed, as only the time matters here.
void BarePbkdf2(benchmark::State& state) {
  const std::array<uint8_t, 16> salt{1, 2, 3};
  std::array<uint8_t, 32> out;
  for (auto _ : state) {
    // The iteration count is the vault's own constant, so the floor moves with it, while the
    // 600,000 in the registered name is plain text and must be changed by hand. OpenSSL answers 1
    // on success.
    if (PKCS5_PBKDF2_HMAC("pw", 2, salt.data(), salt.size(), vault::kMasterIterations, EVP_sha256(), out.size(),
                          out.data()) != 1)
      std::abort();
    benchmark::DoNotOptimize(out);
  }
}

// Opening and closing are both timed, and each round closes the vault so that the next one starts
// from a closed state.
void OpenClose(benchmark::State& state) {
  vault::TdmZaDo dm;
  for (auto _ : state) {
    if (!dm.DB_Open(Folder())) std::abort();
    dm.DB_Close();
  }
}

// Reference for OpenClose: a database component set up once by hand on the same vault file, then
// only connected and disconnected.
void ComponentConnect(benchmark::State& state) {
  TComponent form;
  auto* database = new TQLVDatabase(&form);
  database->SetName("bare");
  vault::ConfigureVaultDatabase(*database);
  database->SetDatabaseName("qlvBare");
  database->SetDatabaseFileName(Folder() + Utf8ToWide(vault::kVaultFileName));
  for (auto _ : state) {
    // The password is set again before each connect, inside the loop, so its cost is part of the
    // reference.
    vault::SetVaultDatabasePassword(*database);
    database->SetConnected(true);
    database->SetConnected(false);
  }
}

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  using namespace qlv;
  // Declared first, so the engine is up before MakeVault writes the vault and stays up until main
  // returns.
  TQLVEngineScope engine;
  // One account with 1,000 entries in 10 categories.
  vault::MakeVault(Folder() + Utf8ToWide(vault::kVaultFileName), {1, 10, 1000});
  benchmark::RegisterBenchmark("check login, known name", CheckLogin, u"user1");
  // The vault holds a single account, user1, so this name finds none and takes the path for
  // unknown names.
  benchmark::RegisterBenchmark("check login, unknown name", CheckLogin, u"nobody");
  benchmark::RegisterBenchmark("PKCS5_PBKDF2_HMAC, 600,000 iterations", BarePbkdf2);
  benchmark::RegisterBenchmark("DB_Open+DB_Close, 1,000 entries", OpenClose);
  benchmark::RegisterBenchmark("component connect+disconnect, 1,000 entries", ComponentConnect);
  if (!bench::Initialize(argc, argv, 3)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both names must match the registered ones letter for letter. The first is divided by the
  // second: 105 ms over 100 ms gives 1.05.
  reporter.Ratio("check login, known name / bare PBKDF2", "check login, known name",
                 "PKCS5_PBKDF2_HMAC, 600,000 iterations", 1.1);
  // A ratio near 1 means the time taken doesn't tell whether an account name exists.
  reporter.Ratio("check login: unknown name / known name", "check login, unknown name", "check login, known name",
                 1.1);
  reporter.Ratio("DB_Open+DB_Close / component connect+disconnect", "DB_Open+DB_Close, 1,000 entries",
                 "component connect+disconnect, 1,000 entries", 1.05);
  benchmark::Shutdown();
  return 0;
}
