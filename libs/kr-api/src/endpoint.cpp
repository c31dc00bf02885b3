#include "kr_api/endpoint.hpp"

#include <system_error>

#include "kr_sys/files.hpp"
#include "kr_sys/local_socket.hpp"
#include "kr_sys/process.hpp"

namespace kr_api {

std::string user_sid() {
  return std::to_string(kr_sys::this_process().user_id());
}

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
    kr_sys::close_descriptor(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Endpoint::~Endpoint() {
  kr_sys::close_descriptor(fd_);
}

kr_core::Result<Endpoint, ClientError> Endpoint::create(const std::filesystem::path& path) {
  const std::string name = path.string();
  auto taken = [&](const std::error_code& ec) {
    return ClientError::io(name + " is taken (" + ec.message() +
                           "): another korvaned, or another program, holds it");
  };
  if (!kr_sys::local_socket_path_fits(path)) {
    return kr_core::Err{taken(std::make_error_code(std::errc::filename_too_long))};
  }

  const std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return kr_core::Err{ClientError::io(folder.string() + ": " + ec.message())};
  if (auto failed = kr_sys::files::set_mode(folder, 0700)) {
    return kr_core::Err{ClientError::io(folder.string() + ": " + failed.message())};
  }

  // The folder is the owner's alone, so nobody else reaches the socket before its mode is set.
  auto listening = kr_sys::listen_local_stream(path, 0600);
  if (!listening) {
    const kr_sys::LocalListenError& failed = listening.error();
    if (failed.step == kr_sys::LocalListenError::Step::socket) {
      return kr_core::Err{ClientError::io(failed.code.message())};
    }
    return kr_core::Err{taken(failed.code)};
  }
  Endpoint ep;
  ep.fd_ = *listening;
  ep.path_ = path;
  return ep;
}

}  // namespace kr_api
