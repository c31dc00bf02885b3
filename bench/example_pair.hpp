#pragma once

// ngtcp2's own example server and client (Debian's gtlsserver and gtlsclient, on GnuTLS as the
// link is), as a yardstick for the link's throughput: the server serves one file of a set size
// over HTTP/3 on loopback and the client fetches it into a folder.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/temp_dir.hpp"

extern char** environ;

namespace kr_bench {

namespace fs = std::filesystem;

// A program run with its output thrown away; waited for by `wait`, killed if still running
// when the value goes.
class Spawned {
 public:
  explicit Spawned(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Spawned() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status, or -1 when it ended by a signal or could not be started.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// A temporary folder holding the server's file, key and certificate and the client's
// downloads; the server runs while the value lives.
class ExamplePair {
 public:
  explicit ExamplePair(std::uint64_t file_bytes) {
    std::mt19937_64 rng{std::random_device{}()};
    const fs::path& dir = tmp_.path();
    fs::create_directories(dir / "htdocs");
    fs::create_directories(dir / "got");
    // A file of random bytes, so nothing on the way can shrink it.
    {
      std::ofstream out(dir / "htdocs" / "blob", std::ios::binary);
      std::vector<std::uint64_t> block(1 << 16);
      for (std::uint64_t left = file_bytes; left > 0;) {
        for (auto& w : block) w = rng();
        const auto n = std::min<std::uint64_t>(left, block.size() * sizeof block[0]);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    std::ofstream(dir / "htdocs" / "hello") << "hello\n";
    Spawned cert({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                  "-nodes", "-days", "1", "-subj", "/CN=localhost", "-keyout",
                  (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()});
    if (cert.wait() != 0) return;
    port_ = free_udp_port();
    server_.emplace(std::vector<std::string>{
        "gtlsserver", "-q", "-d", (dir / "htdocs").string(), "127.0.0.1", std::to_string(port_),
        (dir / "key.pem").string(), (dir / "cert.pem").string()});
    // Ready once a small fetch goes through.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      if (fetch("hello") == 6) {
        ready_ = true;
        break;
      }
    }
  }
  bool ready() const { return ready_; }

  // Fetches `name` once; the bytes that came, or none when the client failed.
  std::optional<std::uint64_t> fetch(const std::string& name) {
    const fs::path& dir = tmp_.path();
    const fs::path got = dir / "got" / name;
    std::error_code ec;
    fs::remove(got, ec);
    Spawned client({"gtlsclient", "-q", "--exit-on-all-streams-close",
                    "--download=" + (dir / "got").string(), "127.0.0.1", std::to_string(port_),
                    "https://127.0.0.1:" + std::to_string(port_) + "/" + name});
    if (client.wait() != 0) return std::nullopt;
    const auto size = fs::file_size(got, ec);
    if (ec) return std::nullopt;
    return size;
  }

 private:
  static std::uint16_t free_udp_port() {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    return s.local_endpoint().port();
  }

  kr_test::TempDir tmp_{"kr-example-pair"};  // outlives the server, which goes first
  std::uint16_t port_ = 0;
  std::optional<Spawned> server_;
  bool ready_ = false;
};

}  // namespace kr_bench
