// vault-fixture <vault file> [accounts [categories [entries]]] [--legacy]
// Writes a vault file: without counts the empty vault the program ships
// with; with them, accounts "user1".. (master password "pw"), each with its
// categories and entries; --legacy in the widths and 6-bit text form of
// older versions. Exit code 2 with the usage, and nothing written, for
// --help or wrong arguments; 1 with the engine's message when the vault
// cannot be made (the file there, if any, is then left as it was).
#include <charconv>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/vault/VaultFixture.h"
#include "engine/startup/QLVEngine.h"
#include "platform/os/QLVText.h"

namespace {

std::string UsageText() {
  using qlv::vault::kMaxFixtureCount, qlv::vault::kMaxFixtureEntries;
  return "usage: vault-fixture <vault file> [accounts [categories [entries]]] [--legacy]\n"
         "Writes a vault file; a file of that name is replaced once the new one is complete.\n"
         "Without counts: the empty vault the program ships with. With them: the accounts\n"
         "user1, user2, ... (master password \"pw\"), each with its categories \"Category 1\", ...\n"
         "and its entries \"Entry 1\", ... (user name the account's, password \"Secret-\" and 13\n"
         "digits), spread over its categories. Each count 0 to " +
         std::to_string(kMaxFixtureCount) + ", at most " + std::to_string(kMaxFixtureEntries) +
         " entries in all.\n"
         "--legacy: the column widths and 6-bit text form of older versions; their entries\n"
         "need a category.\n";
}

// Decimal digits only: "1x", "-1" and "" are no count.
std::optional<int32_t> Count(std::string_view text) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text[0] == '-' || text[0] == '+' || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

int Usage(std::string_view problem = {}) {
  if (!problem.empty()) std::cerr << "vault-fixture: " << problem << '\n';
  std::cerr << UsageText();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (const std::string_view a : args)
    if (a == "--help" || a == "-h") {
      std::cout << UsageText();
      return 2;
    }
  qlv::vault::TVaultFixture fixture;
  std::vector<int32_t> counts;
  std::string path;
  for (const std::string_view a : args) {
    if (a == "--legacy") {
      fixture.Widths = qlv::vault::TVaultWidths::Legacy;
    } else if (a.starts_with('-')) {
      return Usage("unknown option " + std::string(a));
    } else if (path.empty()) {
      if (a.empty()) return Usage("the vault file's name is empty");
      path = a;
    } else if (const std::optional<int32_t> count = Count(a)) {
      counts.push_back(*count);
    } else {
      return Usage("not a count: " + std::string(a));
    }
  }
  if (path.empty()) return Usage("no vault file given");
  if (counts.size() > 3) return Usage("at most three counts");
  if (counts.size() > 0) fixture.Accounts = counts[0];
  if (counts.size() > 1) fixture.CategoriesPerAccount = counts[1];
  if (counts.size() > 2) fixture.EntriesPerAccount = counts[2];
  if (const std::string problem = qlv::vault::FixtureProblem(fixture); !problem.empty()) return Usage(problem);
  try {
    qlv::TQLVEngineScope engine;
    qlv::vault::WriteVault(qlv::Utf8ToWide(path), fixture);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
