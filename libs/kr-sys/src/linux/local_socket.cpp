#include "kr_sys/local_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
  // The socket is made ready under a name of its own in the same folder and only then renamed
  // into place, so a client never finds the file before it takes connections.
  const std::string staged =
      (path.parent_path() / (".kr-" + std::to_string(::getpid()) + ".new")).string();
  sockaddr_un addr{};
  sockaddr_un staged_addr{};
  if (!fill_address(name, addr) || !fill_address(staged, staged_addr)) {
    return kr_core::Err{
        LocalListenError{Step::name, std::make_error_code(std::errc::filename_too_long)}};
  }
  if (answers(addr)) {
    return kr_core::Err{
        LocalListenError{Step::name, std::make_error_code(std::errc::address_in_use)}};
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kr_core::Err{LocalListenError{Step::socket, last_error()}};

  ::unlink(staged.c_str());  // left by an earlier process of the same id
  auto fail = [&](bool bound) {
    const int err = errno;
    if (bound) ::unlink(staged.c_str());
    ::close(fd);
    return kr_core::Err{LocalListenError{Step::name, {err, std::system_category()}}};
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&staged_addr), sizeof staged_addr) != 0) {
    return fail(false);
  }
  if (::listen(fd, SOMAXCONN) != 0 || ::chmod(staged.c_str(), static_cast<mode_t>(mode)) != 0) {
    return fail(true);
  }
  // Replaces a socket file left by a program that is gone.
  if (::rename(staged.c_str(), name.c_str()) != 0) return fail(true);
  return fd;
}

kr_core::Result<int, std::error_code> connect_local_stream(const std::filesystem::path& path) {
  sockaddr_un addr{};
  if (!fill_address(path.string(), addr)) {
    return kr_core::Err{std::make_error_code(std::errc::filename_too_long)};
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kr_core::Err{last_error()};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const std::error_code failed = last_error();
    ::close(fd);
    return kr_core::Err{failed};
  }
  return fd;
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace kr_sys
