#pragma once

#include "daemon/start_faults.hpp"

namespace korvaned::daemon {

// The program: decides whether this process may run (arguments, root, folders, one instance
// per home), sets up the log and the crash hook, then runs the start-up sequence on the
// runtime and ends the process with its exit status. `faults` are a test build's only.
int main(int argc, char** argv, const StartFaults& faults);

}  // namespace korvaned::daemon
