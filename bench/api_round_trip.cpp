// bench-deps: kr-api
// One status request through the local API server (read, queue, engine stand-in, answer of a
// few KiB) beside a raw Unix-socket exchange of the same bytes; the ratio of the two is the
// server's own cost.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kr_api/envelope.hpp"
#include "kr_api/server.hpp"
#include "line_answerer.hpp"
#include "status_answer.hpp"

namespace fs = std::filesystem;
using namespace kr_api;

namespace {

const std::string kRequest = "{\"api\":8,\"build\":\"0.9.0\",\"body\":{\"op\":\"status\"}}\n";

int connect_to(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// One exchange: the request out, everything back until the other side closes.
std::size_t exchange(const fs::path& path) {
  const int fd = connect_to(path);
  if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) < 0) std::abort();
  char buf[65536];
  std::size_t got = 0;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
  ::close(fd);
  return got;
}

fs::path fresh(const char* name) {
  return fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
}

void ThroughServer(benchmark::State& state) {
  const fs::path dir = fresh("kr-bench-api-");
  auto endpoint = Endpoint::create(dir / "korvane-bench");
  if (!endpoint) std::abort();
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  auto [tx, rx] = kr_rt::make_queue<RequestItem>(kRequestQueueRoom);
  server::spawn(io.get_executor(), std::move(*endpoint), std::move(tx), [](const std::string&) {});
  std::thread runner([&] { io.run(); });
  const Response answer = kr_bench::status_answer();
  std::atomic<bool> done{false};
  std::thread engine([&] {
    while (!done) {
      auto item = rx.recv_for(std::chrono::milliseconds(50));
      if (item) (void)item->reply.send(answer);
    }
  });
  std::size_t bytes = 0;
  for (auto _ : state) bytes = exchange(dir / "korvane-bench");
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  done = true;
  engine.join();
  io.stop();
  runner.join();
  fs::remove_all(dir);
}
BENCHMARK(ThroughServer)->UseRealTime();

void RawEcho(benchmark::State& state) {
  kr_bench::Answerer echo("kr-bench-raw-", answer_line(kr_bench::status_answer()));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = exchange(echo.path());
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(RawEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
