#pragma once

// The platform: one backend per facility, chosen once when the program starts. Every library
// reaches the system through the backend chosen here: the Linux one unless a program or a test
// chose the simulated one (kr_sys/sim/platform.hpp) before the first use.

namespace kr_sys {

class Files;
class Random;
class Clock;
class Net;
class Process;

struct Platform {
  Files* files;
  Random* random;
  Clock* clock;
  Net* net;
  Process* process;
};

// The backends of this run. The first call without an earlier choose_platform settles on the
// Linux ones.
const Platform& platform();

// Chooses the backends for the rest of the run; they must outlive every use. Refused (false)
// once a choice was made or the platform was used, so one run never mixes backends.
bool choose_platform(const Platform& chosen);

// The Linux backends, each made once and kept for the run.
Platform linux_platform();

}  // namespace kr_sys
