// vault-dump <vault file>: prints the vault's tables, tab-separated, and
// changes nothing. Exit code 1 with the engine's message when it cannot;
// 2 with the usage for --help or wrong arguments.
#include <exception>
#include <iostream>
#include <string_view>

#include "app/vault/VaultDump.h"
#include "engine/startup/QLVEngine.h"
#include "platform/os/QLVText.h"

namespace {

constexpr std::string_view kUsage =
    "usage: vault-dump <vault file>\n"
    "Prints every table of the vault (Options, Category, PW), tab-separated, and changes nothing.\n";

}  // namespace

int main(int argc, char** argv) {
  // An option is never taken for a file name ("./-name" names such a file).
  const bool help = argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    (help ? std::cout : std::cerr) << kUsage;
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
