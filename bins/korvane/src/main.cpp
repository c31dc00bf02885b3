#include "entry.hpp"

#ifdef KORVANE_TEST_PROGRAM_FOLDERS
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kr_api/firewall.hpp"

namespace {

// The folders KORVANE_TEST_PROGRAM_FOLDERS names (joined by ":"), where the firewall's
// administrator programs are then taken from in place of the system's own. Only a test build
// reads it.
void program_folders_from_environment() {
  const char* value = std::getenv("KORVANE_TEST_PROGRAM_FOLDERS");
  if (!value) return;
  std::vector<std::filesystem::path> folders;
  std::string_view rest = value;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (colon != 0) folders.emplace_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  kr_api::firewall::use_program_folders(std::move(folders));
}

}  // namespace

int main(int argc, char** argv) {
  program_folders_from_environment();
  return korvane::main(argc, argv, kr_ddc::session::Platform{});
}
#else
int main(int argc, char** argv) {
  return korvane::main(argc, argv, kr_ddc::session::Platform{});
}
#endif
