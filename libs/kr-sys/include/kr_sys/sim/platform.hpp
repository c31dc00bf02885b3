#pragma once

// Every simulated backend in one value, to hand to choose_platform or to test with.

#include "kr_sys/platform.hpp"
#include "kr_sys/sim/clock.hpp"
#include "kr_sys/sim/files.hpp"
#include "kr_sys/sim/net.hpp"
#include "kr_sys/sim/process.hpp"
#include "kr_sys/sim/random.hpp"

namespace kr_sys::sim {

struct SimPlatform {
  SimFiles files;
  SimRandom random{1};
  SimClock clock;
  SimNet net;
  SimProcess process;

  Platform platform() { return Platform{&files, &random, &clock, &net, &process}; }
};

}  // namespace kr_sys::sim
