// vault-fixture <new vault file> [accounts [categories [entries]]] [--legacy]
// Writes a vault file: without counts the empty vault the program ships
// with; with them, accounts "user1".. (master password "pw"), each with its
// categories and entries; --legacy in the widths and 6-bit text form of
// older versions.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/vault/VaultFixture.h"
#include "engine/startup/QLVEngine.h"
#include "platform/os/QLVText.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qlv::vault::TVaultFixture fixture;
  std::vector<int32_t> counts;
  std::string path;
  for (const std::string& a : args) {
    if (a == "--legacy")
      fixture.Widths = qlv::vault::TVaultWidths::Legacy;
    else if (path.empty())
      path = a;
    else
      counts.push_back(static_cast<int32_t>(std::strtol(a.c_str(), nullptr, 10)));
  }
  if (path.empty() || counts.size() > 3) {
    std::cerr << "usage: vault-fixture <new vault file> [accounts [categories [entries]]] [--legacy]\n";
    return 2;
  }
  if (counts.size() > 0) fixture.Accounts = counts[0];
  if (counts.size() > 1) fixture.CategoriesPerAccount = counts[1];
  if (counts.size() > 2) fixture.EntriesPerAccount = counts[2];
  try {
    qlv::TQLVEngineScope engine;
    qlv::vault::MakeVault(qlv::Utf8ToWide(path), fixture);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
