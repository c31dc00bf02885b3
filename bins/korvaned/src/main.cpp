#include "daemon/entry.hpp"
#include "daemon/start_faults.hpp"

#ifdef KORVANED_TEST_FAULTS
#include <cstdlib>
#include <string_view>

namespace {

// The faults KORVANE_TEST_FAULTS names, each word ("roster-thread", "engine") in a list joined
// by ","; other words are ignored. Only a test build reads it.
korvaned::daemon::StartFaults faults_from_environment() {
  korvaned::daemon::StartFaults faults;
  const char* value = std::getenv("KORVANE_TEST_FAULTS");
  std::string_view rest = value ? value : "";
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view word = rest.substr(0, comma);
    if (word == "roster-thread") faults.roster_thread = true;
    if (word == "engine") faults.engine = true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  return korvaned::daemon::main(argc, argv, faults_from_environment());
}
#else
int main(int argc, char** argv) {
  return korvaned::daemon::main(argc, argv, {});
}
#endif
