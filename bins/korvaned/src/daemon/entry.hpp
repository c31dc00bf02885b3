#pragma once

namespace korvaned::daemon {

// The program: decides whether this process may run (arguments, root, folders, one instance
// per home), sets up the log and the crash hook, then runs the start-up sequence on the
// runtime and ends the process with its exit status.
int main(int argc, char** argv);

}  // namespace korvaned::daemon
