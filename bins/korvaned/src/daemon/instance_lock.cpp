#include "daemon/instance_lock.hpp"

#include <system_error>

namespace korvaned::daemon {

namespace files = kr_sys::files;

void InstanceLock::close() {
  file_.close();
}

kr_core::Result<InstanceLock::Outcome, std::string> InstanceLock::acquire(
    const std::filesystem::path& run, InstanceLock& holder) {
  std::error_code ec;
  std::filesystem::create_directories(run, ec);
  if (ec) return kr_core::Err{run.string() + ": " + ec.message()};
  (void)files::set_mode(run, 0700);
  const std::filesystem::path path = run / "korvaned.lock";
  files::File file;
  if (auto failed = files::open_read_write(path, 0600, file)) {
    return kr_core::Err{path.string() + ": " + failed.message()};
  }
  if (auto failed = files::try_lock_exclusive(file)) {
    if (failed == std::errc::operation_would_block) return Outcome::already_running;
    return kr_core::Err{path.string() + ": " + failed.message()};
  }
  holder.file_ = std::move(file);
  return Outcome::acquired;
}

}  // namespace korvaned::daemon
