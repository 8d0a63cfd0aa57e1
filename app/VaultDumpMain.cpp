// vault-dump <vault file>: prints the vault's tables, tab-separated, and
// changes nothing. Exit code 1 with the engine's message when it cannot.
#include <exception>
#include <iostream>

#include "app/vault/VaultDump.h"
#include "engine/startup/QLVEngine.h"
#include "platform/os/QLVText.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vault-dump <vault file>\n";
    return 2;
  }
  try {
    qlv::TQLVEngineScope engine;
    qlv::vault::DumpVault(qlv::Utf8ToWide(argv[1]), std::cout);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
