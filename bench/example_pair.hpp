#pragma once

// ngtcp2's own example server and client (Debian's gtlsserver and gtlsclient, on GnuTLS as the
// link is), as a yardstick for the link's throughput: the server serves one file of a set size
// over HTTP/3 on loopback and the client fetches it into a folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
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
    if (pid_ <= 0) return ended_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whether it is still running; an ended program is reaped and its status kept for `wait`.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int ended_ = -1;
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
      if (const auto hello = fetch("hello"); hello && hello->bytes == 6) {
        ready_ = true;
        break;
      }
    }
  }
  bool ready() const { return ready_; }

  struct Fetched {
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point started;  // the client's start
    // When the first byte of the body reached the client (it writes each piece to the file as
    // it arrives).
    std::chrono::steady_clock::time_point first_byte;
    std::chrono::steady_clock::time_point done;  // the client's exit
  };

  // Fetches `name` once; the bytes that came and when the first came, or none when the client
  // failed.
  std::optional<Fetched> fetch(const std::string& name) {
    const fs::path& dir = tmp_.path();
    const fs::path got = dir / "got" / name;
    std::error_code ec;
    fs::remove(got, ec);
    // The first byte received is the first write to the download: the client writes each
    // piece of the body to the file with write(2) as it takes it from the connection, without
    // a buffer of its own, so inotify's first modification of the file, with the file no longer
    // empty, marks it. Its standard output carries nothing with -q, and without -q a debug
    // trace of every packet would slow the client down.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, (dir / "got").c_str(), IN_MODIFY) < 0) {
      if (watch >= 0) ::close(watch);
      return std::nullopt;
    }
    Fetched out;
    out.started = std::chrono::steady_clock::now();
    Spawned client({"gtlsclient", "-q", "--exit-on-all-streams-close",
                    "--download=" + (dir / "got").string(), "127.0.0.1", std::to_string(port_),
                    "https://127.0.0.1:" + std::to_string(port_) + "/" + name});
    while (!first_write(watch, name, got)) {
      // An ended client that wrote nothing leaves the loop; one still running is waited for.
      if (!client.running()) break;
    }
    out.first_byte = std::chrono::steady_clock::now();
    ::close(watch);
    if (client.wait() != 0) return std::nullopt;
    out.done = std::chrono::steady_clock::now();
    out.bytes = fs::file_size(got, ec);
    if (ec) return std::nullopt;
    return out;
  }

 private:
  // Waits up to 100 ms on `watch` for a modification of the file `name`; true once `got` holds
  // a byte.
  static bool first_write(int watch, const std::string& name, const fs::path& got) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return false;
    alignas(inotify_event) char buf[4096];
    bool modified = false;
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && name == e->name) modified = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    std::error_code ec;
    return modified && fs::file_size(got, ec) > 0 && !ec;
  }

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
