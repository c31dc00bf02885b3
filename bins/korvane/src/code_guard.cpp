#include "code_guard.hpp"

#include <cstddef>

namespace korvane {

bool holds_pairing_code(const std::vector<std::string>& args) {
  if (args.empty() || args.front() != "pair") return false;
  bool after_to = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (after_to) {
      after_to = false;
      continue;
    }
    if (arg == "--to") {
      after_to = true;
      continue;
    }
    if (arg.empty() || arg.front() != '-') return true;
  }
  return false;
}

}  // namespace korvane
