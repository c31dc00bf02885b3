#pragma once

#include <filesystem>
#include <string>

#include "kr_core/result.hpp"
#include "kr_sys/files.hpp"

namespace korvaned::daemon {

// The single-instance marker: an exclusive flock on "korvaned.lock" in the run folder, held
// until the process ends, so one korvaned runs per home folder.
class InstanceLock {
 public:
  enum class Outcome { acquired, already_running };

  // Creates the run folder (mode 0700) and takes the lock without waiting. The error is the
  // system's text.
  static kr_core::Result<Outcome, std::string> acquire(const std::filesystem::path& run,
                                                       InstanceLock& holder);

  InstanceLock() = default;
  // Lets go of the marker (just before the process ends).
  void close();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  kr_sys::files::File file_;
};

}  // namespace korvaned::daemon
