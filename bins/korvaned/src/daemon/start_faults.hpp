#pragma once
// Faults that a test build of korvaned can be told to meet, so that tests see a real korvaned
// meet them: a system out of threads when the roster writer starts, and an engine that stops on
// an internal error. The program itself is never given any.

namespace korvaned::daemon {

struct StartFaults {
  bool roster_thread = false;  // the roster writer's thread cannot start
  bool engine = false;         // the engine task stops on an internal error as it begins
};

}  // namespace korvaned::daemon
