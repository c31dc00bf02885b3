// bench-deps: kr-link kr-core kr-rt kr_asio GTest::gtest PkgConfig::KR_XCB_BENCH kr-test-support
// Files between two whole computers, as the end-to-end tests build them (each a network
// namespace on one veth pair, korvaned run as the test user, paired with `korvane pair`), in one
// run: one 1 GiB file and then a folder of 20,000 files of 4 KiB, each sent with
// `korvane files send` on alpha and timed from the send to beta's `korvane files` showing it
// done. Beside them, across the same veth: one stream of a plain link connection kept full (as
// link_loopback measures the link's stream) and one TCP connection, each moving 1 GiB; and 1 GiB
// written into beta's home and flushed, the disk's own pace. Printed: each rate, the ratios
// files/link, files/TCP and files/disk, the small files per second, and the goal
// (files at least 0.8 of the link's stream). Needs root (network namespaces) and the test user
// korvane-test; says so and skips otherwise.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_link/quic/endpoint.hpp"
#include "kr_link/quic/tls_config.hpp"
#include "kr_link/quic/transport_settings.hpp"
#include "kr_test/files_desk.hpp"
#include "kr_test/quic_pair.hpp"

namespace {

namespace quic = kr_link::quic;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvane_e2e::TwoComputers;
using kr_link::testing::NetnsPair;

constexpr std::uint64_t kBigFile = std::uint64_t{1} << 30;
constexpr int kSmallFiles = 20'000;
constexpr std::uint64_t kSmallSize = 4096;
constexpr std::size_t kChunk = 64 << 10;
constexpr double kGoal = 0.8;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "files_desk: %s\n", why.c_str());
  std::exit(1);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What beta's korvaned spent on a transfer, in counts that do not depend on the machine's load
// as a rate does: its voluntary context switches (each a thread parking to wait) and its CPU
// seconds. Threads are sampled one by one, since a process's own count is its first thread's
// alone; a thread that ends between two samples loses its last few switches.
class ProcessLoad {
 public:
  explicit ProcessLoad(pid_t pid) : pid_(pid), cpu_start_(cpu()) { sample(); }

  // Reads every thread's count, and the CPU time so far.
  void sample() {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
      const std::string status = kr_test::read_file(t.path() / "status");
      constexpr std::string_view kKey = "\nvoluntary_ctxt_switches:";
      const auto at = status.find(kKey);
      if (at == std::string::npos) continue;
      const auto count = std::strtoull(status.c_str() + at + kKey.size(), nullptr, 10);
      auto [it, fresh] = seen_.try_emplace(t.path().filename().string(), Thread{count, count});
      // A thread started after the first sample counts from its start.
      if (fresh && started_) it->second.first = 0;
      it->second.last = count;
    }
    started_ = true;
    cpu_last_ = cpu();
    const std::string status = kr_test::read_file("/proc/" + std::to_string(pid_) + "/status");
    constexpr std::string_view kPeak = "\nVmHWM:";
    if (const auto at = status.find(kPeak); at != std::string::npos) {
      peak_kib_ = std::strtoull(status.c_str() + at + kPeak.size(), nullptr, 10);
    }
  }
  // The most memory the process held at once, in MiB.
  double peak_mib() const { return static_cast<double>(peak_kib_) / 1024; }
  std::uint64_t switches() const {
    std::uint64_t sum = 0;
    for (const auto& [tid, t] : seen_) sum += t.last - t.first;
    return sum;
  }
  double cpu_seconds() const { return cpu_last_ - cpu_start_; }

 private:
  struct Thread {
    std::uint64_t first = 0, last = 0;
  };
  // User and system time of the whole process, ended threads included.
  double cpu() const {
    const std::string stat = kr_test::read_file("/proc/" + std::to_string(pid_) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  pid_t pid_;
  double cpu_start_, cpu_last_ = 0;
  std::uint64_t peak_kib_ = 0;
  bool started_ = false;
  std::map<std::string, Thread> seen_;
};

// Sends `path` from alpha to beta with `korvane files send`; the seconds until beta lists the
// transfer done. `load`, when given, is sampled as the transfer goes.
double send_files(TwoComputers& net, const std::filesystem::path& path,
                  ProcessLoad* load = nullptr) {
  const std::string name = path.filename().string();
  const auto start = Clock::now();
  const auto sent = net.alpha.korvane({"files", "send", "beta", path.string()});
  if (sent.status != 0) die("korvane files send: " + sent.out + sent.err);
  const std::regex done("from alpha: " + name + " \\(.*\\): (done|failed|cancelled)");
  for (;;) {
    const auto listed = net.beta.korvane({"files"});
    if (load) load->sample();
    std::smatch m;
    if (std::regex_search(listed.out, m, done)) {
      if (m[1] != "done") die("the transfer ended " + m[1].str() + ":\n" + listed.out);
      return since(start);
    }
    if (since(start) > 600) die("no transfer was done in 600 s:\n" + listed.out + net.logs());
    std::this_thread::sleep_for(20ms);
  }
}

// One stream of a plain link connection from alpha's side of the veth to beta's, kept full
// until `bytes` arrived; the seconds it took.
double link_stream(const NetnsPair& ns, std::uint64_t bytes) {
  kr_test::IoThread loop;
  const auto tls_a = kr_test::open_tls(), tls_b = kr_test::open_tls();
  std::shared_ptr<quic::Endpoint> ea, eb;
  auto open = [&](int side, std::shared_ptr<quic::Endpoint>& ep) {
    ns.run_in(side, [&] {
      quic::EndpointOptions o;
      o.bind = asio::ip::make_address(NetnsPair::address(side));
      auto opened = quic::Endpoint::open(loop.io.get_executor(), o);
      if (!opened.ok()) die("cannot open a QUIC endpoint on the veth");
      ep = *opened;
    });
  };
  open(0, ea);
  open(1, eb);
  const auto settings = quic::link_transport(15s);
  auto scfg = *quic::server_config(tls_b, settings);
  auto ccfg =
      *quic::client_config(tls_a, quic::DialTarget::seat(tls_b.identity->public_key()), settings);
  auto ca = ea->connect(eb->local_endpoint(), ccfg);
  if (!ca.ok()) die("cannot dial across the veth");
  auto received = kr_test::run_awaitable(
      loop.io.get_executor(),
      [](std::shared_ptr<quic::Endpoint> eb, quic::ServerConfig scfg, quic::Connection ca,
         std::uint64_t bytes) -> asio::awaitable<double> {
        quic::Connection cb;
        for (;;) {
          auto in = co_await eb->accept();
          if (!in) die("no connection came");
          if (in->may_retry()) {
            in->retry();
            continue;
          }
          auto c = in->accept(scfg);
          if (!c.ok()) die("the connection was not accepted");
          cb = *c;
          break;
        }
        (void)co_await ca.handshake();
        (void)co_await cb.handshake();
        const auto start = Clock::now();
        auto s = ca.try_open_uni();
        if (!s.ok()) die("cannot open a stream");
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](quic::SendStream s, std::uint64_t bytes) -> asio::awaitable<void> {
              std::vector<std::uint8_t> chunk(kChunk, 0x5A);
              for (std::uint64_t sent = 0; sent < bytes; sent += chunk.size()) {
                if (!(co_await s.write(chunk)).ok()) co_return;
              }
              (void)s.finish();
            }(*s, bytes),
            asio::detached);
        auto r = co_await cb.accept_uni();
        if (!r) die("no stream came");
        std::vector<std::uint8_t> buf(kChunk);
        for (std::uint64_t got = 0; got < bytes;) {
          auto n = co_await r->read(buf);
          if (!n.ok() || *n == 0) die("the stream ended early");
          got += *n;
        }
        const double seconds = since(start);
        ca.close(0);
        co_return seconds;
      }(eb, scfg, *ca, bytes),
      std::chrono::seconds(600));
  ea->close(0);
  eb->close(0);
  return received;
}

// One TCP connection from alpha's side of the veth to beta's moving `bytes`; the seconds.
double tcp_copy(const NetnsPair& ns, std::uint64_t bytes) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, NetnsPair::address(1).c_str(), &addr.sin_addr);
  int l = -1, w = -1;
  ns.run_in(1, [&] {
    l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 1) != 0) {
      die("cannot listen on beta's side of the veth");
    }
    socklen_t len = sizeof addr;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  });
  ns.run_in(0, [&] { w = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  const auto start = Clock::now();
  if (::connect(w, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    die("cannot connect across the veth");
  }
  const int r = ::accept(l, nullptr, nullptr);
  std::thread writer([w, bytes] {
    std::vector<std::uint8_t> chunk(kChunk, 0x5A);
    for (std::uint64_t sent = 0; sent < bytes;) {
      const auto n = ::send(w, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::uint64_t>(n);
    }
  });
  std::vector<std::uint8_t> buf(kChunk);
  for (std::uint64_t got = 0; got < bytes;) {
    const auto n = ::recv(r, buf.data(), buf.size(), 0);
    if (n <= 0) die("the TCP connection ended early");
    got += static_cast<std::uint64_t>(n);
  }
  const double seconds = since(start);
  writer.join();
  ::close(w);
  ::close(r);
  ::close(l);
  return seconds;
}

// Writing `bytes` into a new file in `folder` and flushing it to the disk, as the receiver
// must before it says done; the seconds. The file is removed after.
double disk_write(const std::filesystem::path& folder, std::uint64_t bytes) {
  const auto path = folder / "disk-yardstick.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot write into " + folder.string());
  std::vector<std::uint8_t> chunk(kChunk * 4, 0x5A);
  const auto start = Clock::now();
  for (std::uint64_t done = 0; done < bytes;) {
    const auto n = ::write(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), bytes - done));
    if (n <= 0) die("a write into " + folder.string() + " failed");
    done += static_cast<std::uint64_t>(n);
  }
  if (::fsync(fd) != 0) die("cannot flush " + path.string());
  const double seconds = since(start);
  ::close(fd);
  std::filesystem::remove(path);
  return seconds;
}

double mb_per_s(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // "big" or "small" runs that half alone (to look at one with a profiler); both by default.
  const std::string only = argc > 1 ? argv[1] : "";
  const bool run_big = only != "small", run_small = only != "big";
  const auto user = kr_test::desk_bench_user("files_desk");
  if (!user) return 0;
  TwoComputers net(*user);
  korvane_e2e::paired_desk(net);
  if (::testing::Test::HasFatalFailure()) die("the two computers did not start and pair");

  korvane_e2e::SourceFolder src;
  if (run_big && !kr_test::write_pattern(src / "big.bin", kBigFile, 1)) {
    die("cannot write the big file");
  }
  std::filesystem::create_directories(src / "many");
  for (int i = 0; run_small && i < kSmallFiles; ++i) {
    if (!kr_test::write_pattern(src / ("many/" + std::to_string(i)), kSmallSize,
                                static_cast<std::uint8_t>(i))) {
      die("cannot write the small files");
    }
  }
  src.give_to(*user);

  const auto beta_pids = korvane_e2e::korvaned_pids(net.beta);
  if (beta_pids.size() != 1) die("beta's korvaned was not found");
  ProcessLoad beta_load(beta_pids.front());
  const double big = run_big ? send_files(net, src / "big.bin", &beta_load) : 0;
  const double many = run_small ? send_files(net, src / "many") : 0;
  const double link = link_stream(net.net, kBigFile);
  const double tcp = tcp_copy(net.net, kBigFile);
  // The disk beta's files go to: a floor no receiver that flushes what it took can beat.
  const double disk = disk_write(net.beta.home().dir(), kBigFile);

  const double files_rate = mb_per_s(kBigFile, big), link_rate = mb_per_s(kBigFile, link),
               tcp_rate = mb_per_s(kBigFile, tcp), disk_rate = mb_per_s(kBigFile, disk);
  if (run_big) {
    std::printf("across the veth, 1 GiB:\n");
    std::printf("  korvane files send  %8.1f MB/s  (%.2f s)\n", files_rate, big);
    std::printf("  link's own stream   %8.1f MB/s  (%.2f s)\n", link_rate, link);
    std::printf("  raw TCP             %8.1f MB/s  (%.2f s)\n", tcp_rate, tcp);
    std::printf("  beta's disk, 1 GiB written and flushed  %8.1f MB/s  (%.2f s)\n", disk_rate,
                disk);
    std::printf("  files/link %.2f (goal: at least %.1f, %s)  files/TCP %.3f\n",
                files_rate / link_rate, kGoal, files_rate / link_rate >= kGoal ? "met" : "not met",
                files_rate / tcp_rate);
    std::printf("  files/disk %.2f\n", files_rate / disk_rate);
    std::printf(
        "  beta's korvaned: %.0f voluntary context switches per GiB, %.2f CPU s, at most %.0f "
        "MiB held\n",
        static_cast<double>(beta_load.switches()), beta_load.cpu_seconds(), beta_load.peak_mib());
  }
  if (run_small) {
    std::printf("%d files of 4 KiB: %.2f s, %.0f files/s\n", kSmallFiles, many, kSmallFiles / many);
  }
  return 0;
}
