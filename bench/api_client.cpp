// bench-deps: kr-api
// One status exchange through korvane's client (connect, owner check, request line, an answer
// of a few KiB read into a Status) beside a raw Unix-socket ping-pong of the same line and
// answer against the same listener; the ratio of the two is the client's own cost.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "kr_api/client/exchange.hpp"
#include "kr_api/envelope.hpp"
#include "line_answerer.hpp"
#include "status_answer.hpp"

namespace fs = std::filesystem;
using namespace kr_api;

namespace {

void ClientStatus(benchmark::State& state) {
  const std::string answer = answer_line(kr_bench::status_answer());
  kr_bench::Answerer answerer("kr-bench-client-", answer);
  for (auto _ : state) {
    auto got = client::exchange(answerer.path(), Request::Status{}, std::chrono::seconds(7));
    if (!got) std::abort();
    benchmark::DoNotOptimize(got);
  }
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(ClientStatus)->UseRealTime();

void RawPingPong(benchmark::State& state) {
  const std::string answer = answer_line(kr_bench::status_answer());
  const std::string request = request_line(Request::Status{});
  kr_bench::Answerer answerer("kr-bench-client-", answer);
  const sockaddr_un addr = answerer.address();
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) std::abort();
    char buf[8192];
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      got += static_cast<std::size_t>(n);
      if (buf[n - 1] == '\n') break;
    }
    ::close(fd);
    if (got != answer.size()) std::abort();
  }
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(RawPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
