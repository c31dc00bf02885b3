// A helper program that the monitor configuration tests run as real processes.
//
//   save PATH a|b   saves sample configuration a or b at PATH again and again until its standard
//                   input ends; exits 0 when every save succeeded, 1 at the first failure.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sample_configs.hpp"

namespace {

// Whether standard input has ended (the test closed its end), looked at without waiting.
bool input_ended() {
  pollfd p{0, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::read(0, &c, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "save") {
    std::fprintf(stderr, "usage: %s save PATH a|b\n", argv[0]);
    return 2;
  }
  const auto config = kr_ddc::config::testing::sample_config(argv[3][0]);
  // Bounded even if the test never closes its end.
  for (int i = 0; i < 1000000 && !input_ended(); ++i) {
    auto saved = config.save_to(argv[2]);
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().full().c_str());
      return 1;
    }
  }
  return 0;
}
