#pragma once

// For benchmarks of the local API: a status answer of a few KiB, six computers and six problems.

#include <string>

#include "kr_api/response.hpp"

namespace kr_bench {

inline kr_api::Response status_answer() {
  using namespace kr_api;
  Status s;
  s.version = "0.9.0";
  s.seat = "desk-1";
  s.fingerprint = "aaaa-bbbb-cccc-dddd";
  s.input = InputView::Home{false};
  s.audio.now = AudioNow::Idle{};
  for (int i = 0; i < 6; ++i) {
    s.peers.push_back(PeerView{"desk-" + std::to_string(i), std::nullopt, "ab12-cd34-ef56-7890",
                               kr_core::Platform::Linux, true, "192.168.1.20:4711", true, true,
                               true, true, 100, false, "0.9.0", false, false});
    s.problems.push_back("problem number " + std::to_string(i) + " with a sentence of some length");
  }
  return s;
}

}  // namespace kr_bench
