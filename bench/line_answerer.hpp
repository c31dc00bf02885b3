#pragma once

// For benchmarks of the local API: a Unix-socket listener on a thread of its own that answers
// every request line with one fixed answer line and closes.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace kr_bench {

namespace fs = std::filesystem;

// A listener that answers every request line with one fixed answer line.
class Answerer {
 public:
  // Listens in a fresh folder named after `prefix` and this process.
  Answerer(const std::string& prefix, std::string answer)
      : dir_(fs::temp_directory_path() / (prefix + std::to_string(::getpid()))),
        answer_(std::move(answer)) {
    fs::create_directories(dir_);
    sockaddr_un addr = address();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 64) != 0) {
      std::abort();
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Answerer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    fs::remove_all(dir_);
  }
  fs::path path() const { return dir_ / "korvane-bench"; }
  sockaddr_un address() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path().c_str(), sizeof addr.sun_path - 1);
    return addr;
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept(fd_, nullptr, nullptr);
      if (fd < 0) return;
      char buf[8192];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        if (std::memchr(buf, '\n', static_cast<std::size_t>(n))) break;
      }
      (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  fs::path dir_;
  std::string answer_;
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace kr_bench
