#pragma once

#include <filesystem>
#include <string>

#include "kr_api/client_error.hpp"
#include "kr_core/result.hpp"

namespace kr_api {

// The user's identity as the endpoint's name carries it: the numeric uid as text.
std::string user_sid();

// "korvane-" followed by the user's id, every character other than an ASCII letter or digit
// replaced by "_", in the run folder.
std::filesystem::path endpoint_path(const std::filesystem::path& run, const std::string& sid);

// The local API's listening socket: a Unix stream socket of mode 0600 in a run folder of mode
// 0700, so that only this user reaches it.
class Endpoint {
 public:
  Endpoint() = default;
  Endpoint(Endpoint&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
  }
  Endpoint& operator=(Endpoint&& other) noexcept;
  ~Endpoint();

  // Creates the endpoint. A socket file left by a program that no longer listens is replaced;
  // one that answers is "taken".
  static kr_core::Result<Endpoint, ClientError> create(const std::filesystem::path& path);

  int native_handle() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Hands the listening socket over (to the server's accept loop).
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace kr_api
