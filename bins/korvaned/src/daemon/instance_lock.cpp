#include "daemon/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvaned::daemon {

InstanceLock::~InstanceLock() { close(); }

void InstanceLock::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

kr_core::Result<InstanceLock::Outcome, std::string> InstanceLock::acquire(
    const std::filesystem::path& run, InstanceLock& holder) {
  std::error_code ec;
  std::filesystem::create_directories(run, ec);
  if (ec) return kr_core::Err{run.string() + ": " + ec.message()};
  ::chmod(run.c_str(), 0700);
  const std::filesystem::path path = run / "korvaned.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return kr_core::Err{path.string() + ": " + std::system_category().message(errno)};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Outcome::already_running;
    return kr_core::Err{path.string() + ": " + std::system_category().message(err)};
  }
  holder.fd_ = fd;
  return Outcome::acquired;
}

}  // namespace korvaned::daemon
