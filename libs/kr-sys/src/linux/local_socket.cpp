#include "kr_sys/local_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kr_sys {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

bool fill_address(const std::string& text, sockaddr_un& addr) {
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Whether a program listens on the socket at `addr`.
bool answers(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return up;
}

}  // namespace

bool local_socket_path_fits(const std::filesystem::path& path) {
  return path.string().size() < sizeof(sockaddr_un::sun_path);
}

kr_core::Result<int, LocalListenError> listen_local_stream(const std::filesystem::path& path,
                                                           std::uint32_t mode) {
  using Step = LocalListenError::Step;
  const std::string name = path.string();
  sockaddr_un addr{};
  if (!fill_address(name, addr)) {
    return kr_core::Err{
        LocalListenError{Step::name, std::make_error_code(std::errc::filename_too_long)}};
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kr_core::Err{LocalListenError{Step::socket, last_error()}};

  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  if (rc != 0 && err == EADDRINUSE && !answers(addr)) {
    ::unlink(name.c_str());  // left by a program that is gone
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    err = errno;
  }
  if (rc != 0) {
    ::close(fd);
    return kr_core::Err{LocalListenError{Step::name, {err, std::system_category()}}};
  }
  if (::chmod(name.c_str(), static_cast<mode_t>(mode)) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    err = errno;
    ::unlink(name.c_str());
    ::close(fd);
    return kr_core::Err{LocalListenError{Step::name, {err, std::system_category()}}};
  }
  return fd;
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace kr_sys
