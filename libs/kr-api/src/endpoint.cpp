#include "kr_api/endpoint.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kr_api {
namespace {

std::string sys_text(int err) { return std::system_category().message(err); }

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Whether a program listens on the socket at `path`.
bool answers(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return up;
}

}  // namespace

std::string user_sid() { return std::to_string(::getuid()); }

std::filesystem::path endpoint_path(const std::filesystem::path& run, const std::string& sid) {
  std::string name = "korvane-";
  for (char c : sid) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += keep ? c : '_';
  }
  return run / name;
}

Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Endpoint::~Endpoint() {
  if (fd_ >= 0) ::close(fd_);
}

kr_core::Result<Endpoint, ClientError> Endpoint::create(const std::filesystem::path& path) {
  const std::string name = path.string();
  auto taken = [&](int err) {
    return ClientError::io(name + " is taken (" + sys_text(err) +
                           "): another korvaned, or another program, holds it");
  };
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return kr_core::Err{taken(ENAMETOOLONG)};

  const std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return kr_core::Err{ClientError::io(folder.string() + ": " + ec.message())};
  if (::chmod(folder.c_str(), 0700) != 0) {
    return kr_core::Err{ClientError::io(folder.string() + ": " + sys_text(errno))};
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kr_core::Err{ClientError::io(sys_text(errno))};
  Endpoint ep;
  ep.fd_ = fd;
  ep.path_ = path;

  // The folder is the owner's alone, so nobody else reaches the socket before its mode is set.
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  if (rc != 0 && err == EADDRINUSE && !answers(addr)) {
    ::unlink(name.c_str());  // left by a program that is gone
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    err = errno;
  }
  if (rc != 0) return kr_core::Err{taken(err)};
  if (::chmod(name.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    err = errno;
    ::unlink(name.c_str());
    return kr_core::Err{taken(err)};
  }
  return ep;
}

}  // namespace kr_api
